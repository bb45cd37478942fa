#include "cache/PicturesEncodedAhead.h"

#include "vexilo/analysis/cache/CacheContainer.h"

#include "WorkBeside.h"

#include <algorithm>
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

// What a picture document's collections take of memory, capacity included: what a thread that
// refills it keeps between pictures.
std::uint64_t heldBytesOf(const StreamAnalysis& document) noexcept
{
    // The texts some records carry are a few per picture and left out.
    const auto capacityOf = [](const auto& records) -> std::uint64_t {
        return records.capacity() * sizeof(records.front());
    };
    return capacityOf(document.nalUnits) + capacityOf(document.parameterSets) + capacityOf(document.seiMessages) +
           capacityOf(document.slices) + capacityOf(document.referencePictures) + capacityOf(document.pictures) +
           capacityOf(document.ctus) + capacityOf(document.cus) + capacityOf(document.pus) +
           capacityOf(document.tus) + capacityOf(document.motionVectors) + capacityOf(document.errors) +
           capacityOf(document.shortTermReferencePictures) + capacityOf(document.longTermReferencePictures) +
           capacityOf(document.dpbSnapshotEntries);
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
    startThreadsBeside(threads_, encoders, [this] { encodeWhileWanted(); });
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
        slot = makeOnTheWritersThread(index);
    } else {
        std::unique_lock lock(mutex_);
        nextToTake_ = index + 1;
        changed_.notify_all();  // the window moved on
        changed_.wait(lock, [&] { return slots_[index].done; });
        slot = std::move(slots_[index]);
        if (!slot.picture.payload) {
            // A document left to the writer is the writer's own from here.
            bytesInFlight_ -= slot.bytes;
            changed_.notify_all();
        }
    }
    if (slot.failure) {
        std::rethrow_exception(slot.failure);
    }
    return std::move(slot.picture);
}

void PicturesEncodedAhead::holdPayload(std::uint64_t bytes)
{
    const std::lock_guard lock(mutex_);
    bytesInFlight_ += bytes;
}

void PicturesEncodedAhead::payloadsWritten(std::uint64_t bytes)
{
    {
        const std::lock_guard lock(mutex_);
        bytesInFlight_ -= bytes;
    }
    changed_.notify_all();
}

void PicturesEncodedAhead::encodeWhileWanted()
{
    Maker maker;
    while (const std::optional<std::size_t> index = claimNext(maker)) {
        publish(*index, makeAndEncode(*index, maker.document, true), maker);
    }
    {
        const std::lock_guard lock(mutex_);
        bytesInFlight_ -= maker.heldBytes;  // its document goes with the thread
    }
    changed_.notify_all();
}

PicturesEncodedAhead::Slot PicturesEncodedAhead::makeOnTheWritersThread(std::size_t index)
{
    std::unique_lock lock(mutex_);
    std::optional<std::uint64_t> reserved;
    while (!(reserved = reserveLocked(index, writer_))) {
        changed_.wait(lock);  // for the stagers to write what the writer handed them
    }
    lock.unlock();
    Slot slot = makeAndEncode(index, writer_.document, false);
    const std::uint64_t capacity = heldBytesOf(writer_.document);
    lock.lock();
    settleLocked(slot, *reserved, writer_, capacity);
    if (!slot.picture.payload) {
        bytesInFlight_ -= slot.bytes;  // the document is the writer's own at once
    }
    return slot;
}

PicturesEncodedAhead::Slot PicturesEncodedAhead::makeAndEncode(std::size_t index, StreamAnalysis& document,
                                                               bool beside) noexcept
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
        try {
            slot.picture.document = std::make_unique<StreamAnalysis>(std::move(document));
        } catch (...) {
            slot.failure = std::current_exception();
        }
    }
    return slot;
}

std::optional<std::size_t> PicturesEncodedAhead::claimNext(Maker& maker)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_ || nextToClaim_ == count_) {
            return std::nullopt;
        }
        if (nextToClaim_ < nextToTake_ + window_) {
            if (const std::optional<std::uint64_t> reserved = reserveLocked(nextToClaim_, maker)) {
                slots_[nextToClaim_].bytes = *reserved;
                return nextToClaim_++;
            }
        }
        changed_.wait(lock);
    }
}

std::optional<std::uint64_t> PicturesEncodedAhead::reserveLocked(std::size_t index, Maker& maker)
{
    for (;;) {
        // The picture is made in the maker's document, whose capacity it takes over.
        const std::uint64_t weight = std::max(weightOf(index), maker.heldBytes);
        const std::uint64_t others = bytesInFlight_ - maker.heldBytes;
        if (!boundsMemory() || others == 0 || others + weight <= memory_.limitBytes) {
            bytesInFlight_ = others + weight;
            maker.heldBytes = 0;
            return weight;
        }
        if (maker.heldBytes == 0) {
            return std::nullopt;
        }
        dropHeldLocked(maker);
    }
}

std::uint64_t PicturesEncodedAhead::weightOf(std::size_t index) const
{
    if (!memory_.weigh) {
        return 0;
    }
    try {
        return memory_.weigh(index);
    } catch (...) {
        return memory_.limitBytes;  // a picture whose weight cannot be told is made alone
    }
}

void PicturesEncodedAhead::settleLocked(Slot& slot, std::uint64_t reserved, Maker& maker, std::uint64_t capacity)
{
    bytesInFlight_ -= reserved;
    if (slot.picture.payload) {
        slot.bytes = slot.picture.payload->size();
    } else {
        slot.bytes = slot.picture.document ? reserved : 0;
    }
    bytesInFlight_ += slot.bytes;
    if (!boundsMemory() || bytesInFlight_ + capacity <= memory_.limitBytes) {
        maker.heldBytes = capacity;
        bytesInFlight_ += capacity;
    } else {
        maker.document = StreamAnalysis();
    }
}

void PicturesEncodedAhead::dropHeldLocked(Maker& maker)
{
    maker.document = StreamAnalysis();
    bytesInFlight_ -= maker.heldBytes;
    maker.heldBytes = 0;
    changed_.notify_all();
}

void PicturesEncodedAhead::publish(std::size_t index, Slot slot, Maker& maker)
{
    const std::uint64_t capacity = heldBytesOf(maker.document);
    {
        const std::lock_guard lock(mutex_);
        settleLocked(slot, slots_[index].bytes, maker, capacity);
        slot.done = true;
        slots_[index] = std::move(slot);
    }
    changed_.notify_all();
}

}  // namespace vexilo::analysis
