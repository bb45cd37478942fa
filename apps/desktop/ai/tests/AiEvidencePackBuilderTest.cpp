// moc cannot parse the standard <concepts> header that the analysis records pull in.
#ifndef Q_MOC_RUN
#include "vexilo/ai/AiEvidencePackBuilder.h"
#endif
#include "vexilo/test/QtTestRegistry.h"

#include <QtTest>

using vexilo::ai::AiEvidencePackBuilder;
using vexilo::ai::AiEvidenceSnapshot;

namespace {

const QString kMarker = QStringLiteral("\n[truncated: evidence exceeded configured context limit]");

// Builds the pack with whatever character limit the snapshot carries.
QString render(AiEvidenceSnapshot snapshot)
{
    return AiEvidencePackBuilder(std::move(snapshot)).build();
}

QString renderUnlimited(AiEvidenceSnapshot snapshot)
{
    // The test at 348 shows that a limit of zero disables the cut entirely.
    snapshot.contextCharacterLimit = 0;
    return render(std::move(snapshot));
}

// Sets only the id, display index and type; every other field keeps its default.
vexilo::domain::PictureInfo picture(vexilo::domain::PictureId id, std::int64_t display,
                                    vexilo::domain::PictureType type)
{
    vexilo::domain::PictureInfo info;
    info.id = id;
    info.displayIndex = display;
    info.pictureType = type;
    return info;
}

}  // namespace

class AiEvidencePackBuilderTest : public QObject {
    Q_OBJECT

private slots:
    void defaultSnapshotSaysEverythingIsUnavailable()
    {
        AiEvidenceSnapshot snapshot;
        // This limit leaves the default pack whole, so every line can be compared.
        snapshot.contextCharacterLimit = 12000;
        const QStringList expected{
            "Vexilo AI Evidence Pack v1",
            "status: N/A",
            "data policy: no decoded pixels or source bitstream bytes are included",
            "[decoded stream]",
            "stream: unavailable",
            "decoded pictures: 0",
            "picture type distribution: I=0 P=0 B=0 Unknown=0",
            "[stream analysis]",
            "stream analysis: unavailable",
            "[selected-picture evidence]",
            "selected picture: unavailable",
            "[frame-size evidence]",
            "per-picture byte sizes: unavailable; run Analyze Stream with analyzer metadata",
            "[reference YUV]",
            "reference YUV: unavailable",
            "[quality-drop evidence]",
            "quality metrics: unavailable; attach Reference YUV and run Quality Detect",
            "[A/B quality-difference evidence]",
            "compare pair count: 0",
            "sampled compare pairs: unavailable",
            "A/B PSNR deltas: unavailable; compute quality metrics for both streams",
        };
        const QString pack = render(snapshot);
        // Checks the pack line by line, which also fixes the order of the sections.
        QCOMPARE(pack.split(QLatin1Char('\n')), expected);
        QVERIFY(!pack.endsWith(QLatin1Char('\n')));
        // A default-constructed snapshot renders exactly the same pack, so its default limit cuts
        // nothing here.
        QCOMPARE(render(AiEvidenceSnapshot{}), pack);
    }

    void statusLineIsTrimmed()
    {
        // The third case shows that a `%1` in the status is copied literally rather than treated
        // as a placeholder.
        const QList<QPair<QString, QString>> cases{
            {QStringLiteral("    "), QStringLiteral("status: N/A")},
            {QStringLiteral("  Ready  "), QStringLiteral("status: Ready")},
            {QStringLiteral("Decoding 50%1"), QStringLiteral("status: Decoding 50%1")},
        };
        for (const auto& [status, line] : cases) {
            AiEvidenceSnapshot snapshot;
            snapshot.statusText = status;
            QCOMPARE(render(snapshot).split(QLatin1Char('\n')).at(1), line);
        }
    }

    void decodedStreamAndAnalysisCounts()
    {
        AiEvidenceSnapshot snapshot;
        vexilo::domain::StreamInfo info;
        info.sourcePath = "/media/clips/take%1.hevc";
        info.codecName = "hevc";
        info.width = 1920;
        info.height = 1080;
        info.bitDepth = 10;
        info.pixelFormatName = "yuv420p10le";
        // A frame count of -1 is shown as "none read from the container".
        info.frameCount = -1;
        snapshot.streamInfo = info;
        snapshot.pictures = {picture(1, 0, vexilo::domain::PictureType::I),
                             picture(2, 1, vexilo::domain::PictureType::B)};
        vexilo::analysis::StreamAnalysis document;
        document.width = 1920;
        document.bitDepth = 10;
        document.nalUnits.resize(3);
        document.slices.resize(2);
        // The document's error records are not what the window counts: a note of blocks left for
        // want of memory is none, and a picture's own come with its document.
        document.errors.resize(3);
        // A null picture id is reported against the stream. Id 2 matches a snapshot picture, so
        // its display index and type are shown. Id 7 matches none, so only its id appears.
        snapshot.analysisErrors = {{std::nullopt, QStringLiteral("analyzer.packet_rejected: FFmpeg rejected it")},
                                   {2, QStringLiteral("analyzer.picture_reference_missing: gone (poc=8)")},
                                   {7, QStringLiteral("analyzer.picture_incomplete: cut")}};
        document.referencePictures.resize(5);  // not counted
        // Blocks are known for two pictures of three: the stream's document counts them in its
        // summaries, its own block collections stay empty.
        document.pictures.resize(3);
        // Picture 1 gets no block counts, which makes it the one of three without known blocks.
        for (const std::size_t known : {std::size_t{0}, std::size_t{2}}) {
            document.pictures[known].ctuCount = 510;
            // The sums use the leaf counts rather than these: CUs come to 600+602=1202 and TUs to
            // 850*2=1700, while CTUs are 510*2=1020 and PUs 800*2=1600.
            document.pictures[known].cuCount = 700 + known;
            document.pictures[known].puCount = 800;
            document.pictures[known].tuCount = 900;
            // The CU and TU records count the split nodes of their trees too; the units are the leaves.
            document.pictures[known].leafCuCount = 600 + known;
            document.pictures[known].leafTuCount = 850;
        }
        snapshot.streamAnalysis = std::make_shared<const vexilo::analysis::StreamAnalysis>(document);

        const QStringList lines = render(snapshot).split(QLatin1Char('\n'));
        const QStringList expected{
            "[decoded stream]",
            "source file: take%1.hevc",
            "codec: hevc",
            "resolution: 1920 x 1080",
            "bit depth: 10",
            "pixel format: yuv420p10le",
            "container picture count: none read from the container",
            "decoded pictures: 2",
            "picture type distribution: I=1 P=0 B=1 Unknown=0",
            "[stream analysis]",
            "schema_version=1 minimum_reader_version=1",
            "analysis dimensions: 1920 x N/A bit_depth=10",
            "NALs=3 parameter_sets=0 SEI=0 slices=2 pictures=3 errors=3",
            "pictures with known blocks: 2 of 3",
            "blocks in pictures with known blocks: CTUs=1020 CUs=1202 PUs=1600 TUs=1700",
            "analysis errors, as the window counts them:",
            "- stream: analyzer.packet_rejected: FFmpeg rejected it",
            "- picture display=1 id=2 type=B poc=N/A: analyzer.picture_reference_missing: gone (poc=8)",
            "- picture id=7: analyzer.picture_incomplete: cut",
        };
        // Index 3 is the "[decoded stream]" header, following the pack title, status and
        // data-policy lines.
        QCOMPARE(lines.mid(3, expected.size()), expected);

        // A picture whose summary an older cache wrote has no unit counts: the sums cannot be told.
        document.pictures[2].leafCuCount.reset();
        document.pictures[2].leafTuCount.reset();
        snapshot.streamAnalysis = std::make_shared<const vexilo::analysis::StreamAnalysis>(document);
        // The index is 3+19-5=17, which is the block-sum line. If one known picture lacks leaf
        // counts, the CU and TU sums show N/A while the other sums stay.
        QCOMPARE(render(snapshot).split(QLatin1Char('\n')).at(3 + expected.size() - 5),
                 QStringLiteral("blocks in pictures with known blocks: CTUs=1020 CUs=N/A PUs=1600 TUs=N/A"));

        info.frameCount = 24;
        snapshot.streamInfo = info;
        for (auto& picture : document.pictures) {
            picture.ctuCount.reset();
        }
        snapshot.streamAnalysis = std::make_shared<const vexilo::analysis::StreamAnalysis>(document);
        const QStringList withoutBlocks = render(snapshot).split(QLatin1Char('\n'));
        // Once the frame count is positive it is printed as is, at index 3+6.
        QCOMPARE(withoutBlocks.at(9), QStringLiteral("container picture count: 24"));
        // With every `ctuCount` cleared, no picture counts as having known blocks, and the sum
        // line becomes "unavailable".
        QCOMPARE(withoutBlocks.mid(16, 2), QStringList({"pictures with known blocks: 0 of 3",
                                                        "blocks in pictures with known blocks: unavailable"}));
    }

    void picturesWithoutStreamInfoStillCount()
    {
        AiEvidenceSnapshot snapshot;
        snapshot.pictures = {picture(1, 0, vexilo::domain::PictureType::P),
                             picture(2, 1, static_cast<vexilo::domain::PictureType>(7))};
        const QStringList lines = render(snapshot).split(QLatin1Char('\n'));
        QCOMPARE(lines.mid(4, 3), QStringList({"stream: unavailable", "decoded pictures: 2",
                                               "picture type distribution: I=0 P=1 B=0 Unknown=1"}));
    }

    // Only a picture document is set, with no stream analysis. The selected-picture and frame-size
    // sections are still filled from it.
    void pictureDocumentServesBothSectionsWithoutStreamAnalysis()
    {
        AiEvidenceSnapshot snapshot;
        snapshot.pictures = {picture(4, 0, vexilo::domain::PictureType::I)};
        snapshot.selectedPictureId = 4;
        vexilo::analysis::StreamAnalysis document;
        vexilo::analysis::NalUnitInfo unit;
        unit.pictureId = 4;
        unit.byteSize = 321;
        document.nalUnits.push_back(unit);
        snapshot.pictureAnalysis = std::make_shared<const vexilo::analysis::StreamAnalysis>(document);
        // This matches `selectedPictureId`, so the document is read as belonging to the selected
        // picture.
        snapshot.pictureAnalysisPictureId = 4;
        const QString pack = render(snapshot);
        QVERIFY(pack.contains(QStringLiteral("[stream analysis]\nstream analysis: unavailable\n")));
        QVERIFY(pack.contains(QStringLiteral("analysis picture summary: unavailable")));
        QVERIFY(!pack.contains(QStringLiteral("syntax analysis: unavailable")));
        // The one NAL unit of 321 bytes gives the only ranked entry, joined to picture 4 by its
        // id.
        QVERIFY(pack.contains(QStringLiteral("- rank=1 bytes=321 display=0 id=4 type=I")));
    }

    void sizeLimitCutsToExactlyTheLimit()
    {
        AiEvidenceSnapshot snapshot;
        snapshot.statusText = QString(500, QLatin1Char('s'));
        const QString full = renderUnlimited(snapshot);
        const auto fullSize = static_cast<std::uint64_t>(full.size());

        // A limit equal to the full size cuts nothing.
        snapshot.contextCharacterLimit = fullSize;
        QCOMPARE(render(snapshot), full);

        // One character too few forces a cut. The result is exactly the limit long, marker
        // included, so the kept prefix shrinks by the marker's length plus one.
        snapshot.contextCharacterLimit = fullSize - 1;
        const QString cut = render(snapshot);
        QCOMPARE(static_cast<std::uint64_t>(cut.size()), fullSize - 1);
        QVERIFY(cut.endsWith(kMarker));
        QCOMPARE(cut, full.left(full.size() - 1 - kMarker.size()) + kMarker);

        // A very long status is cut to exactly 12000 characters, with the marker at the end.
        snapshot.contextCharacterLimit = 12000;
        snapshot.statusText = QString(20000, QLatin1Char('s'));
        const QString main = render(snapshot);
        QCOMPARE(main.size(), 12000);
        QVERIFY(main.endsWith(kMarker));

        // Here the result is the first 40 characters plus the whole marker, so it runs past the
        // limit by the marker's length.
        snapshot.contextCharacterLimit = 40;
        QCOMPARE(render(snapshot), renderUnlimited(snapshot).left(40) + kMarker);

        // Zero means no limit, so the pack is neither cut nor marked.
        snapshot.contextCharacterLimit = 0;
        QCOMPARE(render(snapshot).size(), renderUnlimited(snapshot).size());
        QVERIFY(!render(snapshot).contains(kMarker));
    }

    void cutNeverSplitsASurrogatePair()
    {
        AiEvidenceSnapshot snapshot;
        // The status puts one character that needs a surrogate pair between ASCII text.
        snapshot.statusText = QStringLiteral("abc") + QString::fromUtf8("\xF0\x9F\x8E\xAC") + QStringLiteral("def");
        const QString full = renderUnlimited(snapshot);
        // For example, the title takes 26 characters plus a newline and "status: abc" follows, so
        // `high` is 27+8+3=38.
        const qsizetype high = full.indexOf(QString::fromUtf8("\xF0\x9F\x8E\xAC"));
        QVERIFY(full.at(high).isHighSurrogate());
        // Cutting after the high half would keep high + 1 units; the cut backs off to the pair's start.
        snapshot.contextCharacterLimit = static_cast<std::uint64_t>(high + 1 + kMarker.size());
        // With `high` at 38 the limit allows 39 units before the marker, but the cut keeps only 38
        // so that the pair is not split.
        const QString cut = render(snapshot);
        QCOMPARE(cut, full.left(high) + kMarker);
        QVERIFY(!cut.at(cut.size() - kMarker.size() - 1).isHighSurrogate());
        // A cut right after the whole pair keeps it.
        snapshot.contextCharacterLimit = static_cast<std::uint64_t>(high + 2 + kMarker.size());
        // Allowing two more units keeps both halves of the pair.
        QCOMPARE(render(snapshot), full.left(high + 2) + kMarker);
    }
};

VEXILO_QT_TEST(AiEvidencePackBuilderTest)
#include "AiEvidencePackBuilderTest.moc"
