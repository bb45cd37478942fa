/*
 * Scores reference/encoded frame pairs as one libvmaf sequence through a VmafApi function table.
 * add feeds each pair under a caller key, finish flushes libvmaf, and result returns the score or
 * failure for a key. The Session creates the libvmaf context and model lazily, at the first pair
 * that passes checkVmafPair. A failure while starting or reading is kept in broken_ and applied to
 * every later pair. Fed keys map to contiguous libvmaf picture indices, while refused keys keep
 * their own failure; scores become available only after finish.
 */
#include "vexilo/media/VmafSequence.h"

#include "QualityMetricsDetail.h"
#include "VmafBackendDetail.h"

#include <filesystem>
#include <map>
#include <optional>
#include <utility>

namespace vexilo::media {
namespace {

using vmaf_abi::VmafPicture;

constexpr std::string_view kModelFileNotAvailable = "VMAF model file is not available";
constexpr std::string_view kPictureMappingFailed = "Unable to map Vexilo frame planes into libvmaf picture buffers";
constexpr std::string_view kPairNotInSequence = "VMAF pair was not part of the scored sequence";
constexpr const char* kModelConfigurationName = "Vexilo VMAF";

// Logging is off; subsampling and the CPU/GPU masks are left at zero.
vmaf_abi::VmafConfiguration vmafConfiguration(std::uint32_t threadCount) {
    vmaf_abi::VmafConfiguration configuration{};
    configuration.log_level = vmaf_abi::VmafLogLevelNone;
    configuration.n_threads = threadCount;
    configuration.n_subsample = 0;
    configuration.cpumask = 0;
    configuration.gpumask = 0;
    return configuration;
}

// The bytes are treated as UTF-8 through u8string, so non-ASCII paths convert the same way
// whatever the locale.
std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool isRegularFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(pathOf(path), error);
}

std::string fileNameOf(const std::string& path) {
    const std::u8string name = pathOf(path).filename().u8string();
    return std::string(name.begin(), name.end());
}

// A picture the backend still owns; libvmaf takes it with the read call.
class OwnedPicture {
public:
    explicit OwnedPicture(const VmafApi& api) : api_(api) {}
    OwnedPicture(const OwnedPicture&) = delete;
    OwnedPicture& operator=(const OwnedPicture&) = delete;
    // Releases the picture only while it is still held; after handOver libvmaf owns it, and
    // releasing it here would do so twice.
    ~OwnedPicture() {
        if (held_) {
            api_.pictureUnref(&picture_);
        }
    }

    [[nodiscard]] bool fill(const domain::VideoFrame& frame) {
        held_ = fillVmafPicture(api_, frame, picture_);
        return held_;
    }
    VmafPicture* handOver() {
        held_ = false;
        return &picture_;
    }

private:
    const VmafApi& api_;
    VmafPicture picture_{};
    bool held_ = false;
};

}  // namespace

// The libvmaf context and model of one sequence, made at the first scorable pair and
// released (model, then context) with the sequence.
class VmafSequence::Session {
public:
    // runtime is kept by reference and must outlive the session.
    Session(const VmafRuntime& runtime, std::string modelPath, VmafOptions options)
        : runtime_(runtime), api_(runtime.api), modelPath_(std::move(modelPath)), options_(std::move(options)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The model is destroyed before the context is closed.
    ~Session() {
        if (model_ != nullptr) {
            api_.modelDestroy(model_);
        }
        if (context_ != nullptr) {
            api_.close(context_);
        }
    }

    void add(std::int64_t key, const domain::VideoFrame& reference, const domain::VideoFrame& encoded) {
        // Pairs added after finish cannot be scored, so they are stored as refused.
        if (finished_) {
            refused_.insert_or_assign(key, makeVmafFailure(QualityMetricStatus::ComputeError, kPairNotInSequence));
            return;
        }
        // The pair is checked before any context exists, so a first pair that fails the check does
        // not start libvmaf.
        if (std::optional<VmafQualityMetrics> fault = checkVmafPair(runtime_, reference, encoded)) {
            refused_.insert_or_assign(key, *std::move(fault));
            return;
        }
        // start runs only once: either the context exists afterwards, or broken_ holds the failure
        // that refuses every later pair.
        if (!broken_ && context_ == nullptr) {
            broken_ = start();
        }
        if (broken_) {
            refused_.insert_or_assign(key, *broken_);
            return;
        }
        read(key, reference, encoded);
    }

    void finish() {
        if (finished_) {
            return;
        }
        finished_ = true;
        if (context_ != nullptr && !broken_) {
            // Null pictures ask libvmaf to flush. A flush error is kept for all fed pairs rather
            // than for any single key.
            if (const int code = api_.readPictures(context_, nullptr, nullptr, 0); code != 0) {
                flushFailure_ = vmafComputeError("vmaf_read_pictures flush", code);
            }
        }
    }

    [[nodiscard]] VmafQualityMetrics result(std::int64_t key) const {
        // A refusal takes precedence, so a key refused after it was fed reports the refusal.
        if (const auto refused = refused_.find(key); refused != refused_.end()) {
            return refused->second;
        }
        const auto fed = fed_.find(key);
        if (fed == fed_.end()) {
            return makeVmafFailure(QualityMetricStatus::ComputeError, kPairNotInSequence);
        }
        if (!finished_) {
            return makeVmafFailure(QualityMetricStatus::Pending, kVmafPendingMessage);
        }
        if (flushFailure_) {
            return *flushFailure_;
        }
        return scoreAt(fed->second);
    }

private:
    // Context, model and features; the first failure, which then holds for every pair.
    std::optional<VmafQualityMetrics> start() {
        if (const int code = api_.init(&context_, vmafConfiguration(options_.threadCount));
            code != 0 || context_ == nullptr) {
            return vmafComputeError("vmaf_init", code);
        }
        if (std::optional<VmafQualityMetrics> fault = loadModel()) {
            return fault;
        }
        if (const int code = api_.useFeaturesFromModel(context_, model_); code != 0) {
            return vmafComputeError("vmaf_use_features_from_model", code);
        }
        return std::nullopt;
    }

    std::optional<VmafQualityMetrics> loadModel() {
        vmaf_abi::VmafModelConfig configuration{kModelConfigurationName, 0};
        int code = 0;
        // With no model path, the built-in model is loaded by version string and that string is
        // reported as the model version. A model loaded from a file reports the file name instead.
        if (modelPath_.empty()) {
            code = api_.modelLoad(&model_, &configuration, options_.modelVersion.c_str());
            modelVersion_ = options_.modelVersion;
        } else {
            if (!isRegularFile(modelPath_)) {
                return vmafBackendUnavailable(kModelFileNotAvailable);
            }
            code = api_.modelLoadFromPath(&model_, &configuration, modelPath_.c_str());
            modelVersion_ = fileNameOf(modelPath_);
        }
        if (code != 0 || model_ == nullptr) {
            return vmafComputeError("vmaf_model_load", code);
        }
        return std::nullopt;
    }

    void read(std::int64_t key, const domain::VideoFrame& reference, const domain::VideoFrame& encoded) {
        // Both pictures exist before either is filled, so if only one fill succeeds, that picture
        // is still released when it goes out of scope.
        OwnedPicture referencePicture(api_);
        OwnedPicture encodedPicture(api_);
        const bool referenceFilled = referencePicture.fill(reference);
        const bool encodedFilled = encodedPicture.fill(encoded);
        if (!referenceFilled || !encodedFilled) {
            refused_.insert_or_assign(key,
                                      makeVmafFailure(QualityMetricStatus::UnsupportedLayout, kPictureMappingFailed));
            return;
        }
        // handOver clears both held flags before the call, so neither picture is released here
        // whatever the call returns.
        const int code = api_.readPictures(context_, referencePicture.handOver(), encodedPicture.handOver(), nextIndex_);
        if (code != 0) {
            // libvmaf's state after a refused read is unknown, so nothing more goes in.
            broken_ = vmafComputeError("vmaf_read_pictures", code);
            refused_.insert_or_assign(key, *broken_);
            return;
        }
        // nextIndex_ advances only after a successful read, so fed pairs occupy indices 0, 1, 2
        // and so on, with no gaps.
        fed_.insert_or_assign(key, nextIndex_);
        ++nextIndex_;
    }

    [[nodiscard]] VmafQualityMetrics scoreAt(unsigned index) const {
        double score = 0.0;
        if (const int code = api_.scoreAtIndex(context_, model_, &score, index); code != 0) {
            return vmafComputeError("vmaf_score_at_index", code);
        }
        VmafQualityMetrics result;
        result.status = QualityMetricStatus::Available;
        result.score = score;
        result.modelVersion = modelVersion_;
        const char* backendVersion = api_.version();
        // A null version string from the backend is reported as empty.
        result.backendVersion = backendVersion != nullptr ? std::string(backendVersion) : std::string();
        result.message = std::string(kAvailable);
        collectFeatureScores(index, result);
        return result;
    }

    void collectFeatureScores(unsigned index, VmafQualityMetrics& result) const {
        const auto scoreFeature = [&](std::string_view label, const std::string& featureName) {
            double value = 0.0;
            // A feature whose score cannot be read is left out of the list without an error.
            if (api_.featureScoreAtIndex(context_, featureName.c_str(), &value, index) == 0) {
                result.features.push_back(VmafFeatureScore{std::string(label), value, std::string(kAvailable)});
            }
        };
        // With no requested features, the default set is scored under its labels. Otherwise each
        // requested name serves as both the label and the libvmaf feature name.
        if (options_.features.empty()) {
            for (const VmafFeatureDefinition& feature : defaultVmafFeatures) {
                scoreFeature(feature.label, std::string(feature.featureName));
            }
            return;
        }
        for (const std::string& name : options_.features) {
            scoreFeature(name, name);
        }
    }

    const VmafRuntime& runtime_;
    const VmafApi& api_;
    std::string modelPath_;
    VmafOptions options_;
    vmaf_abi::VmafContext* context_ = nullptr;
    vmaf_abi::VmafModel* model_ = nullptr;
    std::string modelVersion_;
    std::optional<VmafQualityMetrics> broken_;
    std::optional<VmafQualityMetrics> flushFailure_;
    std::map<std::int64_t, unsigned> fed_;
    std::map<std::int64_t, VmafQualityMetrics> refused_;
    unsigned nextIndex_ = 0;
    bool finished_ = false;
};

VmafSequence::VmafSequence(VmafOptions options)
    : VmafSequence(vmafRuntime(), vmafDefaultModelPath(), std::move(options)) {}

VmafSequence::VmafSequence(const VmafRuntime& runtime, std::string defaultModelPath, VmafOptions options) {
    // A model path in the options overrides the default path. Only when it is empty is
    // defaultModelPath used, and an empty result means the built-in model chosen by version.
    std::string modelPath = options.modelPath.empty() ? std::move(defaultModelPath) : options.modelPath;
    session_ = std::make_unique<Session>(runtime, std::move(modelPath), std::move(options));
}

VmafSequence::~VmafSequence() = default;

void VmafSequence::add(std::int64_t key, const domain::VideoFrame& reference, const domain::VideoFrame& encoded) {
    session_->add(key, reference, encoded);
}

void VmafSequence::finish() {
    session_->finish();
}

VmafQualityMetrics VmafSequence::result(std::int64_t key) const {
    return session_->result(key);
}

}  // namespace vexilo::media
