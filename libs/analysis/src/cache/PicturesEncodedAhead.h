#pragma once

#include "vexilo/analysis/StreamAnalysis.h"
#include "vexilo/analysis/cache/CacheWriter.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vexilo::analysis {

// At most this many threads encode picture documents split from a finished analysis beside a
// cache write, and only as many as the cores the process may run on leave beside the writer's own.
inline constexpr std::size_t kMaxPictureEncoders = 3;
// Pictures made one at a time are made and encoded beside the writer: making them is most of
// a long stream's write, so they get as many threads as the cores left beside the writer's,
// up to this many.
inline constexpr std::size_t kMaxPictureMakers = 6;

// Fewer pictures than this are encoded by the writer alone: threads would cost more than they save.
inline constexpr std::size_t kPicturesWorthEncodersBeside = 8;

// Picture documents made and encoded on threads beside the writer, so that the writer only takes
// each payload, in picture order, and writes it. A picture the encoders do not take on the common
// road (no blocks of its own, too large, refused) is left to the writer, which takes it the
// careful way on its own thread. The threads run at most a few pictures ahead of the writer, so
// that the documents and payloads in flight stay few in memory.
//
// With a memory limit, everything the pictures on their way to disk hold counts against it: a
// picture being made (its weight), a payload from the moment it is made until it is written
// (whichever thread made it), and the capacity each thread's document keeps for the next picture.
// A thread keeps that capacity only while it fits, and a picture is made only when its weight
// fits beside what is counted, or when nothing else is counted: one heavier than the limit is
// still made, alone.
class PicturesEncodedAhead {
public:
    // Encodes a picture document on the common road; nothing when the writer must take it.
    using Encode = std::function<std::optional<std::vector<std::uint8_t>>(StreamAnalysis& document)>;
    // Fills `document` with the index-th picture's; false for a picture that is the writer's to
    // take (it has no blocks of its own). Called once per picture, several pictures at once.
    using Make = std::function<bool(std::size_t index, StreamAnalysis& document)>;

    // What the writer takes of one picture.
    struct Picture {
        // Made on the common road, with its checksum (fnv1a64) when it was made beside the
        // writer: the writer sums the payloads it makes itself a few at a time, side by side.
        // It stays counted until payloadsWritten() is told of it.
        std::optional<std::vector<std::uint8_t>> payload;
        std::optional<std::uint64_t> checksum;
        // A picture made once and left to the writer, as it was made.
        std::unique_ptr<StreamAnalysis> document;
    };

    // Pictures split from a finished analysis: one left to the writer is split again by it.
    // Starts `encoders` threads (fewer when no more can be had; none leaves every picture to
    // the writer). `split` and `encode` must outlive this object.
    PicturesEncodedAhead(const PictureDocumentSplit& split, Encode encode, std::size_t encoders);
    // `count` pictures that can be made only once: one left to the writer comes to it as made,
    // and what making a picture threw is thrown to the writer when it takes that picture.
    // Without threads the writer makes and encodes each picture as it takes it.
    PicturesEncodedAhead(std::size_t count, Make make, Encode encode, std::size_t encoders,
                         PicturesInFlightMemory memory = {});
    // Stops the threads after the picture each is on, and joins them.
    ~PicturesEncodedAhead();

    PicturesEncodedAhead(const PicturesEncodedAhead&) = delete;
    PicturesEncodedAhead& operator=(const PicturesEncodedAhead&) = delete;

    // Picture `index`, waiting for it if it is being made or encoded, or for the memory to make
    // it in. Pictures are taken once each, in ascending order.
    [[nodiscard]] Picture take(std::size_t index);

    // Whether the pictures in flight are held to a memory limit.
    [[nodiscard]] bool boundsMemory() const noexcept { return static_cast<bool>(memory_.weigh); }
    // A payload the writer made itself, counted until it is written. It never waits: what the
    // writer holds must not wait for pictures that wait for the writer.
    void holdPayload(std::uint64_t bytes);
    // Payloads written or dropped: their memory is free for the pictures still to be made. From
    // any thread.
    void payloadsWritten(std::uint64_t bytes);

private:
    enum class Making : bool { repeatable, once };

    struct Slot {
        bool done = false;
        Picture picture;
        std::exception_ptr failure;
        // Counted for it: its weight while it is made, then its payload until written, or the
        // document it is left to the writer with until taken.
        std::uint64_t bytes = 0;
    };

    // A thread that makes pictures: its document, refilled picture after picture so that its
    // collections keep their capacity, and that capacity as counted.
    struct Maker {
        StreamAnalysis document;
        std::uint64_t heldBytes = 0;
    };

    PicturesEncodedAhead(std::size_t count, Make make, Encode encode, std::size_t encoders, Making making,
                         PicturesInFlightMemory memory);

    void encodeWhileWanted();
    [[nodiscard]] std::optional<std::size_t> claimNext(Maker& maker);
    [[nodiscard]] Slot makeOnTheWritersThread(std::size_t index);
    // Counts the index-th picture's weight for `maker` when it fits; drops what the maker holds
    // to make it fit. Nothing when it cannot be made yet.
    [[nodiscard]] std::optional<std::uint64_t> reserveLocked(std::size_t index, Maker& maker);
    [[nodiscard]] std::uint64_t weightOf(std::size_t index) const;
    // The made picture's reservation gives way to what it leaves counted and to the capacity
    // the maker keeps, when that fits.
    void settleLocked(Slot& slot, std::uint64_t reserved, Maker& maker, std::uint64_t capacity);
    void dropHeldLocked(Maker& maker);
    // `document` is the calling thread's, refilled picture after picture so that its
    // collections keep their capacity; it goes with a picture handed to the writer as made.
    [[nodiscard]] Slot makeAndEncode(std::size_t index, StreamAnalysis& document, bool beside) noexcept;
    void publish(std::size_t index, Slot slot, Maker& maker);

    Make make_;
    Encode encode_;
    Making making_;
    std::size_t count_ = 0;
    std::size_t window_ = 0;  // pictures the threads may be ahead of the writer
    PicturesInFlightMemory memory_;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Without threads, the writer's own, refilled picture after picture as each thread's is.
    Maker writer_;
    std::vector<Slot> slots_;  // by picture
    std::size_t nextToClaim_ = 0;
    std::size_t nextToTake_ = 0;
    std::uint64_t bytesInFlight_ = 0;
    bool stopping_ = false;

    std::vector<std::thread> threads_;  // last: joined before the state above goes
};

// Threads a cache write can have beside it on the cores this process may use: encoders of
// pictures split from a finished analysis, or makers of pictures made one at a time.
[[nodiscard]] std::size_t pictureEncodersBesideTheWriter(std::size_t pictures);
[[nodiscard]] std::size_t pictureMakersBesideTheWriter(std::size_t pictures);

}  // namespace vexilo::analysis
