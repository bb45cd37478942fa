// Damage as disks, links and broken muxers leave it, made at test time from the test streams:
// MP4/MOV boxes with one field changed (sample sizes, a fragment's run, the hvcC record, the edit
// list, a sample-to-chunk run) or a track added, and Annex-B streams with one NAL unit changed or
// added. Every road that opens a file is held against the same table of damaged copies, and
// against what `ffmpeg -threads 1` decodes of each, of the track the roads open
// (ffmpegOneThreadPictureCount, ffmpeg_tools.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace vexilo::hevc::test {

using FileBytes = std::vector<std::uint8_t>;

// One box of an MP4/MOV file: where it begins, its header and whole size, and the boxes it lies in.
struct Mp4Box {
    std::size_t begin = 0;
    std::size_t headerBytes = 0;
    std::uint64_t size = 0;
    std::string type;
    std::vector<std::size_t> ancestorBegins;

    [[nodiscard]] std::size_t payload() const noexcept { return begin + headerBytes; }
    [[nodiscard]] std::size_t end() const noexcept { return begin + static_cast<std::size_t>(size); }
};

// Every box of the file, parents before their children, down through the boxes that hold boxes
// (sample entries and the sample description included).
std::vector<Mp4Box> mp4Boxes(std::span<const std::uint8_t> file);

// The boxes of `type` inside the file's video track (or inside its fragments of that track), in
// file order.
std::vector<Mp4Box> videoTrackBoxes(std::span<const std::uint8_t> file, const std::string& type);

// The sizes the video track's sample size box (stsz) lists, in sample order.
std::vector<std::uint32_t> mp4SampleSizes(std::span<const std::uint8_t> file);

// The file with the `sample`-th size the stsz box lists (from 0) set to `size`.
FileBytes withMp4SampleSize(FileBytes file, std::size_t sample, std::uint32_t size);

// The file with the `sample`-th sample size of the `run`-th track fragment run (trun, from 0, in
// file order) set to `size`.
FileBytes withFragmentSampleSize(FileBytes file, std::size_t run, std::size_t sample, std::uint32_t size);

// The file with its hvcC record cut to its first `bytes` bytes, the boxes around it shrunk with
// it and every chunk offset behind it moved.
FileBytes withHvcCCutTo(FileBytes file, std::size_t bytes);

// The file with the media time of its video track's first edit set to `mediaTime`.
FileBytes withFirstEditMediaTime(FileBytes file, std::int64_t mediaTime);

// The file with the samples per chunk of its video track's first sample-to-chunk run (stsc) set to
// `samples`.
FileBytes withFirstSamplesPerChunk(FileBytes file, std::uint32_t samples);

// The file with a second copy of its video track ahead of it, under a track ID of its own, reading
// a copy of the file's media data appended to it: the copy is the file's first video track.
FileBytes withVideoTrackDoubled(FileBytes file);

// The Annex-B stream with an end of sequence (36) or end of bitstream (37) NAL unit inserted right
// behind its `vps`-th VPS NAL unit (from 0), before the rest of that access unit.
FileBytes withEndUnitAfterVps(FileBytes stream, std::size_t vps, std::uint8_t endNalUnitType);

// Where an end of sequence NAL unit goes in an MP4/MOV video track, at every IRAP sample but the
// first: as the last unit of the sample before it, or behind the IRAP sample's first unit (a VPS,
// as muxers write them), ahead of the rest of that sample.
enum class EndOfSequencePlace { EndOfSampleBefore, BehindFirstUnit };
FileBytes withEndsOfSequenceAtIrapSamples(FileBytes file, EndOfSequencePlace place);

// The Annex-B stream with first_slice_segment_in_pic_flag cleared in the slice segment that begins
// its `picture`-th picture (from 0, in decoding order): the picture seems to go on the one before.
FileBytes withFirstSliceFlagCleared(FileBytes stream, std::size_t picture);

// The Annex-B stream with nuh_temporal_id_plus1 set to 0, which no NAL unit may carry, in the slice
// segment that begins its `picture`-th picture: FFmpeg's decoder refuses the header, its parser
// still reads the type.
FileBytes withTemporalIdPlusOneZero(FileBytes stream, std::size_t picture);

// The Annex-B stream with a NAL unit of `nalUnitType` (an access unit delimiter, an end of
// sequence) inserted right before a later slice segment of its `picture`-th picture, the
// `laterSliceSegment`-th after the first (from 0: the second of the picture), which it cuts: the
// picture's slice segments from there on are cut off it.
FileBytes withUnitBeforeLaterSliceSegment(FileBytes stream, std::size_t picture, std::uint8_t nalUnitType,
                                          std::size_t laterSliceSegment = 0);

// The same with a prefix SEI NAL unit before the end of sequence: the end still cuts the picture.
FileBytes withPrefixSeiAndEndBeforeLaterSliceSegment(FileBytes stream, std::size_t picture);

// The Annex-B stream with an end of sequence NAL unit as the last unit of the access unit before
// its `picture`-th picture (from 0, in decoding order).
FileBytes withEndOfSequenceBeforePicture(FileBytes stream, std::size_t picture);

// The first picture from the `from`-th on (in decoding order) that is not IRAP.
std::size_t firstTrailingPictureFrom(std::span<const std::uint8_t> stream, std::size_t from);

// What the header of a picture's first slice segment says when its first_slice_segment_in_pic_flag
// is cleared and it is read as a later slice segment of the picture before.
enum class ClearedHeaderReading { BreaksBeforeItsPoc, GivesItsPoc, BreaksAfterItsPoc };

// The first picture from the `from`-th on, of the NAL unit type of the picture before it, whose
// first slice segment header is read so once its flag is cleared.
std::size_t pictureWhoseClearedHeader(std::span<const std::uint8_t> stream, std::size_t from,
                                      ClearedHeaderReading reading);

// The Annex-B stream without its first SPS NAL unit, as a recording cut in after it leaves it: the
// pictures up to the next SPS cannot be decoded.
FileBytes withoutFirstSps(FileBytes stream);

// The same without its first PPS NAL unit: the pictures up to the next PPS cannot be decoded.
FileBytes withoutFirstPps(FileBytes stream);

// The Annex-B stream with its PPS (and, with `prefixSei`, the prefix SEI before its picture)
// repeated right before every slice segment that does not begin a picture: legal, as H.265 lets a
// parameter set repeat the active one between the slice segments of a picture.
FileBytes withUnitsRepeatedBetweenSliceSegments(FileBytes stream, bool prefixSei);

// Copies H.265 allows of a test stream with several slice segments a picture, whose later slice
// segment headers are long (extension data, many entry points) or have a parameter set or a
// prefix SEI between them: each decodes to the pictures of the stream it is made from, whole,
// with no record of damage, on every road.
struct LegalSliceVariant {
    const char* name;
    // The test-media file it is made from.
    const char* clip;
    FileBytes (*make)(FileBytes stream);
};
inline void PrintTo(const LegalSliceVariant& variant, std::ostream* out) { *out << variant.name; }

std::vector<LegalSliceVariant> legalSliceVariants();

// Writes the variant of `variant.clip` (from `mediaDirectory`) as `directory`/<name>.hevc and
// returns its path.
std::filesystem::path writeLegalSliceVariant(const LegalSliceVariant& variant,
                                             const std::filesystem::path& mediaDirectory,
                                             const std::filesystem::path& directory);

// Streams a decode may enter at a random-access picture in their middle, whose access unit
// carries no parameter sets: each is its clip twice (twiceWithParameterSetsOnce), with the slice
// segments of a legal slice variant, or with a PPS changed between the slice segments of the
// picture decoded right after that random-access picture (withPpsBetweenSliceSegments), in the
// Annex-B stream or in an MP4 made of it. A decode entered there reads each picture after it as a
// decode from the start does.
struct RandomAccessVariant {
    const char* name;
    // The test-media file it is made from.
    const char* clip;
    FileBytes (*make)(FileBytes twice);
    // The picture (from 0, in decoding order) the changed PPS cuts short: what no slice segment
    // decoded of it holds what the decoder's buffers held, which differs from one decode to
    // another, and so do the pictures decoded after it that refer to it.
    std::optional<std::size_t> cutPicture;
    bool inMp4 = false;
};
inline void PrintTo(const RandomAccessVariant& variant, std::ostream* out) { *out << variant.name; }

std::vector<RandomAccessVariant> randomAccessVariants();

// Writes the variant of `variant.clip` (from `mediaDirectory`) as `directory`/<name>.hevc, or
// .mp4, and returns its path.
std::filesystem::path writeRandomAccessVariant(const RandomAccessVariant& variant,
                                               const std::filesystem::path& mediaDirectory,
                                               const std::filesystem::path& directory);

// What a damaged copy holds against its source.
enum class DamageKind {
    ZeroSizeSample, // one stsz entry 0: the demuxer gives an empty packet
    SampleSizeReadError, // a fragment's sample of 0xffffffff bytes: av_read_frame fails mid-file
    OverlappingSamples, // one sample runs over the next one's bytes
    HugeSample, // one stsz entry far beyond the file: the demuxer stops early
    ShortHvcC, // a 22-byte hvcC record: its numOfArrays byte is missing
    EndOfSequenceAfterVps,
    EndOfBitstreamAfterVps,
    FirstSliceFlagCleared,
    // first_slice_segment_in_pic_flag cleared in the second picture, the CRA picture of the
    // reference stream with RASL pictures: FFmpeg decodes its leading pictures without it.
    CraFirstSliceFlagCleared,
    TemporalIdPlusOneZero,
    DelimiterInsidePicture, // an access unit delimiter before a picture's second slice segment
    TwoDelimitersInsidePicture, // one before its second and one before its third
    EndOfSequenceInsidePicture, // an end of sequence there
    FirstSpsMissing,
    // The first PPS missing from a stream whose PPS changes between the slice segments of its
    // first picture: the changed one, now the stream's first, cuts that picture short, which is
    // lost with its first slice segment.
    FirstPpsMissingBeforeAChange,
    // One stsz entry smaller than its sample: the sample's last NAL unit length no longer fits it,
    // and FFmpeg's decoder refuses the sample whole.
    SmallerSampleSize,
    // An end of sequence that ends the access unit before a picture that is not IRAP: the pictures
    // after it lose their references.
    EndOfSequenceBeforeTrailingPicture,
    // A prefix SEI and an end of sequence before the second slice segment of the first picture.
    PrefixSeiThenEndInsidePicture,
    // first_slice_segment_in_pic_flag cleared in a picture of the type of the one before it, whose
    // header, read as a later slice segment's, breaks before its POC: the picture is lost, the one
    // before it whole.
    FirstSliceFlagClearedHeaderBreaksBeforePoc,
    // A PPS of the id in use with other bytes between two pictures, which H.265 allows, and the
    // later picture's first_slice_segment_in_pic_flag cleared: that picture is lost, and the PPS
    // changed nothing of the picture before it.
    FirstSliceLostAfterPpsUpdate,
    // An end of bitstream behind a prefix SEI inside a picture with several slice segments whose
    // next picture is a CRA picture: the end does not begin FFmpeg's packet, so the CRA picture
    // keeps the pictures before it for output, the cut picture among them.
    EndOfBitstreamBehindSeiInsidePictureBeforeCra,
    // The same inside a later picture, behind a prefix SEI.
    SeiThenEndInsidePictureBeforeCra,
    // A bare end there begins FFmpeg's packet: the CRA picture after it empties the pictures
    // decoded before it without output, and each is named.
    EndInsidePictureBeforeCra,
    // Several samples in a row each smaller than its NAL unit lengths say: each is refused whole
    // and each costs its picture.
    SmallerSampleSizes,
    // Several samples in a row too short for a NAL unit length field: FFmpeg passes over each
    // without a word, and each costs its picture.
    SamplesShorterThanALengthField,
    // first_slice_segment_in_pic_flag cleared in a picture of the type of the one before it, whose
    // header, read as a later slice segment's, gives another POC and then breaks.
    FirstSliceFlagClearedHeaderBreaksAfterPoc,
    // alignment_bit_equal_to_one cleared in the slice segment header of a reference picture:
    // FFmpeg's decoder skips the bit and decodes the picture, the syntax walk refuses the header.
    // The pictures predicted from it lose no reference.
    ReferencePictureAlignmentBitCleared,
    NothingDecodes, // an edit list that starts past the track's last sample
    ZeroSamplesPerChunk, // an stsc run of 0 samples per chunk: FFmpeg reads one sample of the chunk
    // Two HEVC tracks, the first with every sample 0 bytes long: FFmpeg opens the second.
    FirstOfTwoTracksEmpty,
};

// One damaged copy of a test stream: a name for test output, the test-media file it is made from
// and the damage.
struct DamagedCopy {
    const char* name;
    const char* clip;
    DamageKind kind;
    // Whether the damage costs a packet, a picture or the rest of the input, which every road
    // must record where it lies.
    bool leavesErrorRecord;
    // Intact pictures that FFmpeg's own packets join to the damage before them, where its decoder
    // then loses them; every road keeps them.
    std::size_t intactPicturesFfmpegLoses = 0;
    // Where it loses one, how many of the first pictures in output order come before the damage
    // and are FFmpeg's, sample for sample (after them, pictures that refer to the damaged or lost
    // one differ).
    std::size_t picturesBeforeTheDamage = std::numeric_limits<std::size_t>::max();
    // The video track (from 0, among the file's video tracks) that FFmpeg opens, and so every road
    // decodes; `ffmpeg` maps the first of tracks alike in size, and is told this one.
    std::size_t openedVideoTrack = 0;
};
inline void PrintTo(const DamagedCopy& copy, std::ostream* out) { *out << copy.name; }

// The table every road is tested against.
std::vector<DamagedCopy> damagedCopies();

// What `ffmpeg` maps to decode the track every road decodes of the copy ("0:v:N").
std::string ffmpegVideoMap(const DamagedCopy& copy);

// The pictures every road lists of the damaged copy written at `path`: those `ffmpeg -threads 1`
// puts out of the track the roads open, and the intact ones its packets lose; empty when the
// program does not end.
std::optional<std::size_t> expectedPictureCount(const DamagedCopy& copy, const std::filesystem::path& path);

// How many of the first pictures every road decodes of the copy are those of `ffmpeg -threads 1`,
// sample for sample: all of them, or where FFmpeg's packets lose an intact picture, those before
// the damage (after it, pictures that refer to the one FFmpeg lost differ).
std::size_t picturesAlikeWithFfmpeg(const DamagedCopy& copy, std::size_t ffmpegPictures);

// Writes the damaged copy of `copy.clip` (from `mediaDirectory`) into `directory` and returns its
// path; the copy keeps the clip's extension, so that it opens as the clip does.
std::filesystem::path writeDamagedCopy(const DamagedCopy& copy, const std::filesystem::path& mediaDirectory,
                                       const std::filesystem::path& directory);

} // namespace vexilo::hevc::test
