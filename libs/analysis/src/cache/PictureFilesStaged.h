#pragma once

#include "vexilo/analysis/cache/CacheContainer.h"
#include "vexilo/analysis/cache/CacheError.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vexilo::analysis {

// A picture's payload, with its checksum when an encoder beside the writer worked it out.
struct PicturePayloadBytes {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint64_t> checksum;
};

// Picture payloads wait here a few at a time, so that the checksums the writer works out are
// worked side by side; they are staged in the order they came, as if each had been staged at once.
class PendingPictureFiles {
public:
    static constexpr std::size_t kMostFiles = 4;

    explicit PendingPictureFiles(std::size_t batch = kMostFiles) : batch_(batch) {}

    void add(std::filesystem::path path, PicturePayloadBytes payload);
    [[nodiscard]] bool full() const noexcept { return pending_.size() >= batch_; }
    [[nodiscard]] bool empty() const noexcept { return pending_.empty(); }
    // What the payloads waiting here take.
    [[nodiscard]] std::uint64_t payloadBytes() const noexcept;

    // Stages the files in order until one fails, then lets go of every payload. What staging a
    // file throws is that file's failure.
    [[nodiscard]] OptionalCacheError stageInto(StagedCacheFiles& files, const CacheWriteOptions& options,
                                               std::optional<std::uint64_t>& budget);

private:
    struct Pending {
        std::filesystem::path path;
        PicturePayloadBytes payload;
    };
    std::size_t batch_;
    std::vector<Pending> pending_;
};

// Stages the picture files in the order their payloads come, a batch at a time. With cores beside
// the writer's the batches are written on threads of their own, several at once, so that the
// writer goes on making pictures while the system copies the last ones; the files are committed
// in the order they came. The first failure in that order ends the staging and is what finish()
// reports, as it would have been reported had each batch been staged at once; what a stager
// throws is such a failure, never the end of the process.
class PictureFilesStaged {
public:
    // Told the bytes of the payloads let go of (written, or dropped after a failure), on the
    // thread that lets go of them, so that memory counted elsewhere follows them.
    using PayloadsLetGo = std::function<void(std::uint64_t payloadBytes)>;
    // In batches, or each payload handed over as it comes, so that the writer never holds one
    // back while pictures not yet made wait for the memory it takes.
    enum class Batching : bool { inBatches, eachAtOnce };

    PictureFilesStaged(StagedCacheFiles& files, const CacheWriteOptions& options, std::optional<std::uint64_t>& budget,
                       PayloadsLetGo letGo = {}, Batching batching = Batching::inBatches);
    ~PictureFilesStaged();

    PictureFilesStaged(const PictureFilesStaged&) = delete;
    PictureFilesStaged& operator=(const PictureFilesStaged&) = delete;

    // A failure of the files staged so far, which ends the write.
    [[nodiscard]] OptionalCacheError add(std::filesystem::path path, PicturePayloadBytes payload);

    // Stages what is still waiting; the first failure of the whole staging.
    [[nodiscard]] OptionalCacheError finish();

private:
    static constexpr std::size_t kMaxStagers = 3;
    static constexpr std::size_t kWaitingBatchesPerStager = 2;

    struct Batch {
        std::size_t sequence = 0;
        PendingPictureFiles files;
        // Its place in staged_, made when it is handed over: a stager then needs no memory of
        // its own to keep what it staged.
        StagedCacheFiles* staged = nullptr;
    };

    [[nodiscard]] PendingPictureFiles emptyBatch() const;
    OptionalCacheError handOverOpenBatch();
    void stageWhileWanted();
    [[nodiscard]] std::optional<Batch> nextBatch();
    void recordStaged(std::size_t sequence, OptionalCacheError error);
    void letGoOf(std::uint64_t payloadBytes) const;
    [[nodiscard]] OptionalCacheError failureLocked() const;

    StagedCacheFiles& files_;
    const CacheWriteOptions& options_;
    std::optional<std::uint64_t>& budget_;
    PayloadsLetGo letGo_;
    Batching batching_;
    PendingPictureFiles open_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> waiting_;
    std::size_t nextSequence_ = 0;
    std::size_t staging_ = 0;
    bool stopping_ = false;
    // The files of each batch staged, by its place in the order, until they are handed over. A
    // stager fills its batch's entry outside the lock; entries are only ever added meanwhile.
    std::map<std::size_t, StagedCacheFiles> staged_;
    std::optional<std::pair<std::size_t, CacheError>> failure_;
    std::vector<std::thread> threads_;  // last: started once everything it uses is there
};

}  // namespace vexilo::analysis
