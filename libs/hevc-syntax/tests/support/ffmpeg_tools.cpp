/*
 * Runs the ffmpeg command-line program through QProcess, so that tests get expectations from
 * outside the library's own parsers. Each public function builds an argument list and hands it to
 * runFfmpeg, which puts -hide_banner and -nostdin in front, waits up to a minute and returns what
 * one output channel printed. The callers then read that text in their own way: a regex over the
 * trace_headers log, the raw error log, a count of framemd5 lines, or, for the muxer, the size of
 * the file it wrote. An empty result stands for a program that did not end.
 */
#include "ffmpeg_tools.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace vexilo::hevc::test {
namespace {

constexpr int kFfmpegTimeoutMs = 60000;

// What the program printed on its standard error, or on its standard output with `printed`; empty
// when it did not end.
QString runFfmpeg(const QStringList& arguments, QProcess::ProcessChannel printed = QProcess::StandardError)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin")} + arguments);
    // waitForFinished also returns false when the program cannot be started, so a missing ffmpeg
    // looks the same as one that ran past the timeout: both give an empty string.
    if (!ffmpeg.waitForFinished(kFfmpegTimeoutMs)) {
        return {};
    }
    // Both channels are buffered separately; the read channel picks which one readAll drains, and
    // the other is dropped.
    ffmpeg.setReadChannel(printed);
    return QString::fromUtf8(ffmpeg.readAll());
}

QString pathText(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

} // namespace

std::optional<std::int64_t> ffmpegTracedValue(const std::filesystem::path& stream, const std::string& element)
{
    // A line of the trace: "[trace_headers @ 0x...] 156  bit_depth_luma_minus8   0001001 = 8".
    const QString log = runFfmpeg({QStringLiteral("-i"), pathText(stream), QStringLiteral("-c"), QStringLiteral("copy"),
                                   QStringLiteral("-bsf:v"), QStringLiteral("trace_headers"), QStringLiteral("-f"),
                                   QStringLiteral("null"), QStringLiteral("-")});
    // The element name is escaped so that it matches literally. match() stops at the first line
    // that fits, so for a stream with several parameter sets only the first traced value comes
    // back. For "bit_depth_luma_minus8" and the example line above, group 1 captures "8".
    const QRegularExpression line(QStringLiteral("\\] +\\d+ +%1 +[01]+ = (-?\\d+)")
                                      .arg(QRegularExpression::escape(QString::fromStdString(element))));
    const QRegularExpressionMatch match = line.match(log);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toLongLong();
}

std::string ffmpegDecodeLog(const std::filesystem::path& stream)
{
    return runFfmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), pathText(stream),
                      QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")})
        .toStdString();
}

std::optional<std::size_t> ffmpegOneThreadPictureCount(const std::filesystem::path& file, std::size_t videoTrack)
{
    // One line per frame, behind a header of lines that begin with '#'.
    const QString frames =
        runFfmpeg({QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-threads"), QStringLiteral("1"),
                   QStringLiteral("-i"), pathText(file), QStringLiteral("-map"),
                   QStringLiteral("0:v:%1").arg(videoTrack), QStringLiteral("-vsync"), QStringLiteral("passthrough"),
                   QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-")},
                  QProcess::StandardOutput);
    // Only output that is empty gives nullopt. A run that prints just the '#' header lines counts
    // as 0 pictures.
    if (frames.isEmpty()) {
        return std::nullopt;
    }
    std::size_t pictures = 0;
    // SkipEmptyParts drops the empty piece after the last newline, so it is not counted as a
    // frame.
    for (const QString& line : frames.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1Char('#'))) {
            ++pictures;
        }
    }
    return pictures;
}

bool writeMp4Copy(const std::filesystem::path& stream, const std::filesystem::path& target)
{
    std::error_code ignored;
    // The old target is removed first, so a file left by an earlier run cannot make a failed mux
    // look like a success.
    std::filesystem::remove(target, ignored);
    // Placed before -i, "-r 25" sets the frame rate ffmpeg assumes for the raw Annex-B input.
    runFfmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-r"), QStringLiteral("25"),
               QStringLiteral("-i"), pathText(stream), QStringLiteral("-c"), QStringLiteral("copy"),
               QStringLiteral("-tag:v"), QStringLiteral("hev1"), QStringLiteral("-use_editlist"), QStringLiteral("0"),
               QStringLiteral("-f"), QStringLiteral("mp4"),
               pathText(target)});
    // With an error_code, file_size returns the all-ones value on failure, which is greater than
    // 0, so the check on `ignored` is what catches a missing file.
    return std::filesystem::file_size(target, ignored) > 0 && !ignored;
}

} // namespace vexilo::hevc::test
