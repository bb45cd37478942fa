// The pictures of a stream as the ffmpeg program decodes them, to hold Vexilo's frames against.
// The samples stay in the decoder's own format: asked for another, ffmpeg would convert them,
// and a full-range stream's "yuvj420p" would come back scaled to limited range.
#pragma once

#include "vexilo/domain/VideoFrame.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <map>
#include <set>
#include <vector>

namespace vexilo::test {

// Every picture ffmpeg writes with `arguments` between its input and its raw output, decoded on
// one thread, each `pictureBytes` long; empty when ffmpeg fails.
inline std::vector<QByteArray> ffmpegRawPictures(const std::filesystem::path& clip, qsizetype pictureBytes,
                                                 const QStringList& arguments)
{
    constexpr int kFfmpegTimeoutMs = 60000;
    QStringList command{
        QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),           QStringLiteral("-threads"),
        QStringLiteral("1"),  QStringLiteral("-i"),    QString::fromStdString(clip.string())};
    command << arguments << QStringLiteral("-vsync") << QStringLiteral("passthrough") << QStringLiteral("-f")
            << QStringLiteral("rawvideo") << QStringLiteral("-");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), command);
    if (!ffmpeg.waitForFinished(kFfmpegTimeoutMs) || ffmpeg.exitCode() != 0 || pictureBytes < 1) {
        return {};
    }
    const QByteArray samples = ffmpeg.readAllStandardOutput();
    std::vector<QByteArray> pictures;
    for (qsizetype at = 0; at + pictureBytes <= samples.size(); at += pictureBytes) {
        pictures.push_back(samples.mid(at, pictureBytes));
    }
    return pictures;
}

// The first `count` pictures (every picture when `count` is 0), in display order.
inline std::vector<QByteArray> ffmpegProgramPictures(const std::filesystem::path& clip, qsizetype pictureBytes,
                                                     int count = 0)
{
    const QStringList firstPictures =
        count > 0 ? QStringList{QStringLiteral("-frames:v"), QString::number(count)} : QStringList{};
    return ffmpegRawPictures(clip, pictureBytes, firstPictures);
}

// The pictures at those display indices only, by index; empty when ffmpeg fails.
inline std::map<int, QByteArray> ffmpegProgramPicturesAt(const std::filesystem::path& clip, qsizetype pictureBytes,
                                                         const std::set<int>& displayIndices)
{
    QStringList chosen;
    for (const int index : displayIndices) {
        chosen << QStringLiteral("eq(n\\,%1)").arg(index);
    }
    // Once it has written the last of them, ffmpeg stops decoding.
    const std::vector<QByteArray> pictures =
        ffmpegRawPictures(clip, pictureBytes,
                          {QStringLiteral("-vf"), QStringLiteral("select=%1").arg(chosen.join(QLatin1Char('+'))),
                           QStringLiteral("-frames:v"), QString::number(displayIndices.size())});
    if (pictures.size() != displayIndices.size()) {
        return {};
    }
    std::map<int, QByteArray> byIndex;
    auto picture = pictures.begin();
    for (const int index : displayIndices) {
        byIndex.emplace(index, *picture++);
    }
    return byIndex;
}

// A frame's samples as the ffmpeg program writes them: its planes one after the other.
inline QByteArray frameSamples(const domain::VideoFrame& frame)
{
    QByteArray samples;
    for (const domain::VideoPlane& plane : frame.planes) {
        samples.append(reinterpret_cast<const char*>(plane.samples.data()),
                       static_cast<qsizetype>(plane.samples.size()));
    }
    return samples;
}

} // namespace vexilo::test
