#include "cache/PicturesEncodedAhead.h"

#include "vexilo/analysis/cache/CacheContainer.h"

#include "WorkBeside.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace vexilo::analysis {
namespace {

// Pictures each thread may be ahead of the writer: enough that none waits for the writer
// while it writes a file, few enough that the payloads waiting stay a handful.
constexpr std::size_t kPicturesAheadPerEncoder = 2;

std::size_t threadsBesideTheWriter(std::size_t pictures, std::size_t most)
{
    if (pictures < kPicturesWorthEncodersBeside) {
        return 0;
    }
    return std::min(most, usableCores() - 1);
}

}  // namespace

std::size_t pictureEncodersBesideTheWriter(std::size_t pictures)
{
    return threadsBesideTheWriter(pictures, kMaxPictureEncoders);
}

std::size_t pictureMakersBesideTheWriter(std::size_t pictures)
{
    return threadsBesideTheWriter(pictures, kMaxPictureMakers);
}

PicturesEncodedAhead::PicturesEncodedAhead(const PictureDocumentSplit& split, Encode encode, std::size_t encoders)
    : PicturesEncodedAhead(
          split.size(),
          [&split](std::size_t index, StreamAnalysis& document) {
              if (!split.hasBlockStructure(index)) {
                  return false;
              }
              split.fill(index, document);
              return true;
          },
          std::move(encode), encoders, Making::repeatable, {})
{
}

PicturesEncodedAhead::PicturesEncodedAhead(std::size_t count, Make make, Encode encode, std::size_t encoders,
                                           PicturesInFlightMemory memory)
    : PicturesEncodedAhead(count, std::move(make), std::move(encode), encoders, Making::once, std::move(memory))
{
}

PicturesEncodedAhead::PicturesEncodedAhead(std::size_t count, Make make, Encode encode, std::size_t encoders,
                                           Making making, PicturesInFlightMemory memory)
    : make_(std::move(make)), encode_(std::move(encode)), making_(making), count_(count),
      window_(encoders * kPicturesAheadPerEncoder), memory_(std::move(memory)), slots_(encoders == 0 ? 0 : count)
{
    for (std::size_t started = 0; started < encoders; ++started) {
        try {
            threads_.emplace_back([this] { encodeWhileWanted(); });
        } catch (const std::system_error&) {
            break;  // the threads already started do the work
        }
    }
}

PicturesEncodedAhead::~PicturesEncodedAhead()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

PicturesEncodedAhead::Picture PicturesEncodedAhead::take(std::size_t index)
{
    Slot slot;
    if (threads_.empty()) {
        if (making_ == Making::repeatable) {
            return {};
        }
        slot = makeAndEncode(index, writersDocument_, false);
    } else {
        std::unique_lock lock(mutex_);
        nextToTake_ = index + 1;
        changed_.notify_all();  // the window moved on
        changed_.wait(lock, [&] { return slots_[index].done; });
        slot = std::move(slots_[index]);
        bytesInFlight_ -= slot.bytes;
        changed_.notify_all();  // the memory it took is free for the next
    }
    if (slot.failure) {
        std::rethrow_exception(slot.failure);
    }
    return std::move(slot.picture);
}

void PicturesEncodedAhead::encodeWhileWanted()
{
    StreamAnalysis document;
    while (const std::optional<std::size_t> index = claimNext()) {
        publish(*index, makeAndEncode(*index, document, true));
    }
}

PicturesEncodedAhead::Slot PicturesEncodedAhead::makeAndEncode(std::size_t index, StreamAnalysis& document,
                                                               bool beside)
{
    Slot slot;
    bool made = false;
    try {
        made = make_(index, document);
    } catch (...) {
        // A picture split again by the writer meets the same shortage there, which is then
        // reported; one that cannot be made again reports this one.
        if (making_ == Making::once) {
            slot.failure = std::current_exception();
        }
        return slot;
    }
    if (made) {
        try {
            if (std::optional<std::vector<std::uint8_t>> bytes = encode_(document)) {
                if (beside) {
                    slot.picture.checksum = fnv1a64(*bytes);
                }
                slot.picture.payload = std::move(bytes);
                return slot;
            }
        } catch (...) {
            // Out of memory here leaves the picture to the writer, whose own failure is reported.
        }
    }
    if (making_ == Making::once) {
        slot.picture.document = std::make_unique<StreamAnalysis>(std::move(document));
    }
    return slot;
}

std::optional<std::size_t> PicturesEncodedAhead::claimNext()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_ || nextToClaim_ == count_) {
            return std::nullopt;
        }
        if (nextToClaim_ < nextToTake_ + window_) {
            const std::uint64_t bytes = bytesOf(nextToClaim_);
            if (bytesInFlight_ == 0 || bytesInFlight_ + bytes <= memory_.limitBytes) {
                bytesInFlight_ += bytes;
                slots_[nextToClaim_].bytes = bytes;
                return nextToClaim_++;
            }
        }
        changed_.wait(lock);
    }
}

std::uint64_t PicturesEncodedAhead::bytesOf(std::size_t index) const
{
    return memory_.weigh ? memory_.weigh(index) : 0;
}

void PicturesEncodedAhead::publish(std::size_t index, Slot slot)
{
    const std::lock_guard lock(mutex_);
    slot.done = true;
    slot.bytes = slots_[index].bytes;
    slots_[index] = std::move(slot);
    changed_.notify_all();
}

}  // namespace vexilo::analysis
