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
#include <vector>

namespace vexilo::test {

// The first `count` pictures (every picture when `count` is 0) decoded on one thread, in display
// order, each `pictureBytes` long; empty when ffmpeg fails.
inline std::vector<QByteArray> ffmpegProgramPictures(const std::filesystem::path& clip, qsizetype pictureBytes,
                                                     int count = 0)
{
    constexpr int kFfmpegTimeoutMs = 60000;
    QStringList arguments{
        QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),           QStringLiteral("-threads"),
        QStringLiteral("1"),  QStringLiteral("-i"),    QString::fromStdString(clip.string())};
    if (count > 0) {
        arguments << QStringLiteral("-frames:v") << QString::number(count);
    }
    arguments << QStringLiteral("-vsync") << QStringLiteral("passthrough") << QStringLiteral("-f")
              << QStringLiteral("rawvideo") << QStringLiteral("-");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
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

// The frame's planes one after the other, as the ffmpeg program writes a picture.
inline QByteArray planesOf(const domain::VideoFrame& frame)
{
    QByteArray samples;
    for (const domain::VideoPlane& plane : frame.planes) {
        samples.append(reinterpret_cast<const char*>(plane.samples.data()), static_cast<qsizetype>(plane.samples.size()));
    }
    return samples;
}

} // namespace vexilo::test
