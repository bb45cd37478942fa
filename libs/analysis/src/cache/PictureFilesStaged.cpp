/*
 * Stages picture cache files in the order their payloads arrive, either on the writer's thread or
 * on a few stager threads. add() fills an open batch; when it is full, handOverOpenBatch() stages
 * it at once or queues it with a sequence number and a reserved staged_ entry. Stagers take queued
 * batches in order, stage them outside the lock and report through recordStaged(). finish() drains
 * the queue and commits every batch's files in sequence order.
 */
#include "cache/PictureFilesStaged.h"

#include "cache/CacheErrorAt.h"

#include "WorkBeside.h"

#include <algorithm>
#include <array>
#include <span>

namespace vexilo::analysis {
namespace {

constexpr const char* kPictureFileNotStaged = "picture cache file could not be staged";

// Any exception from the hook or from staging becomes this file's error, so neither a stager
// thread nor the writer sees a throw.
OptionalCacheError stageOneFile(StagedCacheFiles& files, const std::filesystem::path& path,
                                const PicturePayloadBytes& payload, std::uint64_t checksum,
                                const CacheWriteOptions& options, std::optional<std::uint64_t>& budget) noexcept
{
    try {
        if (options.beforeStagingPictureFile) {
            options.beforeStagingPictureFile(path);
        }
        return files.stage(path, kPictureMagic, payload.bytes, checksum, options, budget);
    } catch (...) {
        return errorOfCurrentException(path, kPictureFileNotStaged);
    }
}

}  // namespace

void PendingPictureFiles::add(std::filesystem::path path, PicturePayloadBytes payload)
{
    pending_.push_back({std::move(path), std::move(payload)});
}

std::uint64_t PendingPictureFiles::payloadBytes() const noexcept
{
    std::uint64_t bytes = 0;
    for (const Pending& file : pending_) {
        bytes += file.payload.bytes.size();
    }
    return bytes;
}

OptionalCacheError PendingPictureFiles::stageInto(StagedCacheFiles& files, const CacheWriteOptions& options,
                                                  std::optional<std::uint64_t>& budget)
{
    // Payloads without a checksum are gathered so that fnv1a64Each sums them together; with the
    // batch sizes emptyBatch() uses, the fixed arrays always fit.
    std::array<std::span<const std::uint8_t>, kMostFiles> unsummed{};
    std::array<std::uint64_t, kMostFiles> checksums{};
    std::size_t unsummedCount = 0;
    for (const Pending& file : pending_) {
        if (!file.payload.checksum) {
            unsummed[unsummedCount++] = file.payload.bytes;
        }
    }
    fnv1a64Each(std::span(unsummed).first(unsummedCount), checksums);
    OptionalCacheError error;
    std::size_t nextSum = 0;
    for (std::size_t index = 0; index < pending_.size() && !error; ++index) {
        const Pending& file = pending_[index];
        // Only files without a checksum consume sums, in order: if the second and fourth of four
        // carry one, the first takes checksums[0] and the third takes checksums[1].
        const std::uint64_t checksum = file.payload.checksum ? *file.payload.checksum : checksums[nextSum++];
        error = stageOneFile(files, file.path, file.payload, checksum, options, budget);
    }
    // Cleared even after a failure, so the payloads after the failing file are released too;
    // callers count their bytes before this call.
    pending_.clear();
    return error;
}

PictureFilesStaged::PictureFilesStaged(StagedCacheFiles& files, const CacheWriteOptions& options,
                                       std::optional<std::uint64_t>& budget, PayloadsLetGo letGo, Batching batching)
    : files_(files), options_(options), budget_(budget), letGo_(std::move(letGo)), batching_(batching),
      open_(emptyBatch())
{
    // A simulated disk-full budget is charged file after file, in order, by one thread.
    const std::size_t stagers = std::min(budget_ ? std::size_t{1} : kMaxStagers, usableCores() - 1);
    // Without any stager the writer stages.
    startThreadsBeside(threads_, stagers, [this] { stageWhileWanted(); });
}

// Stagers leave as soon as stopping_ is set, even with batches still waiting; only finish() drains
// the queue.
PictureFilesStaged::~PictureFilesStaged()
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

OptionalCacheError PictureFilesStaged::add(std::filesystem::path path, PicturePayloadBytes payload)
{
    open_.add(std::move(path), std::move(payload));
    if (!open_.full()) {
        return std::nullopt;
    }
    return handOverOpenBatch();
}

OptionalCacheError PictureFilesStaged::finish()
{
    if (auto error = handOverOpenBatch()) {
        return error;
    }
    std::unique_lock lock(mutex_);
    // Waits until every queued batch has been taken and each stager has recorded its result, so
    // staged_ no longer changes.
    changed_.wait(lock, [&] { return waiting_.empty() && staging_ == 0; });
    if (!failure_) {
        // The map is ordered by sequence, so files are committed in hand-over order; after any
        // failure, none are committed.
        for (auto& [sequence, staged] : staged_) {
            files_.takeFrom(staged);
        }
        staged_.clear();
    }
    return failureLocked();
}

PendingPictureFiles PictureFilesStaged::emptyBatch() const
{
    return PendingPictureFiles(batching_ == Batching::eachAtOnce ? 1 : PendingPictureFiles::kMostFiles);
}

OptionalCacheError PictureFilesStaged::handOverOpenBatch()
{
    const std::uint64_t bytes = open_.payloadBytes();
    // With no stagers, the batch goes straight into the shared files on this thread and needs no
    // sequence or staged_ entry.
    if (threads_.empty()) {
        OptionalCacheError error = open_.stageInto(files_, options_, budget_);
        letGoOf(bytes);
        return error;
    }
    if (open_.empty()) {
        const std::lock_guard lock(mutex_);
        return failureLocked();
    }
    std::unique_lock lock(mutex_);
    // With 3 stagers, at most 6 batches wait, so the writer blocks here and the payloads held in
    // memory stay bounded; a failure also releases it.
    changed_.wait(lock,
                  [&] { return waiting_.size() < kWaitingBatchesPerStager * threads_.size() || failure_; });
    if (!failure_) {
        // std::map entries keep their address as others are added, so the pointer stays valid
        // while a stager fills it outside the lock.
        StagedCacheFiles& staged = staged_[nextSequence_];
        waiting_.push_back({nextSequence_, std::exchange(open_, emptyBatch()), &staged});
        ++nextSequence_;
        changed_.notify_all();
        return std::nullopt;
    }
    // Dropped with the staging that failed. The batches before the failing one may still fail first.
    open_ = emptyBatch();
    // Batches still being staged may have a lower sequence and fail too, replacing the failure, so
    // it is read only once they are done.
    changed_.wait(lock, [&] { return staging_ == 0; });
    OptionalCacheError failure = failureLocked();
    lock.unlock();
    letGoOf(bytes);
    return failure;
}

void PictureFilesStaged::stageWhileWanted()
{
    while (std::optional<Batch> batch = nextBatch()) {
        const std::uint64_t bytes = batch->files.payloadBytes();
        OptionalCacheError error = batch->files.stageInto(*batch->staged, options_, budget_);
        letGoOf(bytes);
        recordStaged(batch->sequence, std::move(error));
    }
}

std::optional<PictureFilesStaged::Batch> PictureFilesStaged::nextBatch()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !waiting_.empty() || stopping_; });
    if (stopping_) {
        return std::nullopt;
    }
    std::optional<Batch> batch(std::move(waiting_.front()));
    waiting_.pop_front();
    ++staging_;
    return batch;
}

void PictureFilesStaged::recordStaged(std::size_t sequence, OptionalCacheError error)
{
    std::uint64_t dropped = 0;
    {
        const std::lock_guard lock(mutex_);
        --staging_;
        if (error) {
            // The earliest batch's failure is kept whatever order stagers finish in: sequence 2
            // failing after sequence 5 replaces it.
            if (!failure_ || sequence < failure_->first) {
                failure_.emplace(sequence, std::move(*error));
            }
            for (const Batch& batch : waiting_) {
                dropped += batch.files.payloadBytes();
            }
            waiting_.clear();
        }
        changed_.notify_all();
    }
    // Called after the lock is released, so the callback never runs while mutex_ is held.
    letGoOf(dropped);
}

void PictureFilesStaged::letGoOf(std::uint64_t payloadBytes) const
{
    if (letGo_ && payloadBytes != 0) {
        letGo_(payloadBytes);
    }
}

OptionalCacheError PictureFilesStaged::failureLocked() const
{
    return failure_ ? OptionalCacheError(failure_->second) : std::nullopt;
}

}  // namespace vexilo::analysis
