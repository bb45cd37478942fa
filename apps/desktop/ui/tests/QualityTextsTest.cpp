/*
 * Tests the functions that turn quality metrics into display text: status names, per-plane lines,
 * VMAF lines, a whole side block and the A-versus-B winner summary. Two helpers build an Available
 * plane with fixed SSIM, MSE and sample count, and a frame in which only the total plane is set,
 * so each test varies just the field it checks. The expected strings pin the exact formatting:
 * PSNR at two decimals, SSIM at four, MSE at six, VMAF at three, infinity as "inf" and absent
 * values as "N/A".
 */
#include "QualityTexts.h"

#include "vexilo/test/QtTestRegistry.h"

#include <QTest>

#include <limits>

using namespace vexilo;
using application::QualityGap;
using media::QualityMetricStatus;

namespace {

// Infinite PSNR models identical pictures; the expected texts show it printed as inf, and two
// infinite totals count as a tie.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Only PSNR varies here; SSIM 0.987654 rounds to 0.9877 and MSE 1.5 prints as 1.500000 in the
// expected strings.
media::PlaneQualityMetrics availablePlane(std::optional<double> psnr) {
    media::PlaneQualityMetrics plane;
    plane.status = QualityMetricStatus::Available;
    plane.psnr = psnr;
    plane.ssim = 0.987654;
    plane.mse = 1.5;
    plane.sampleCount = 3110400;
    return plane;
}

// Y, U and V stay default, which writesSides shows print as compute error, so these metrics only
// feed the total PSNR the winner summary reads.
std::optional<media::FrameQualityMetrics> metricsWithPsnr(std::optional<double> psnr) {
    media::FrameQualityMetrics metrics;
    metrics.all = availablePlane(psnr);
    return metrics;
}

}  // namespace

class QualityTextsTest : public QObject {
    Q_OBJECT

private slots:
    void namesEveryStatus() {
        // Status 200 lies outside the listed values and must still read as compute error, so
        // unknown values fall back to that text.
        const std::pair<int, const char*> expected[] = {
            {0, "available"},          {1, "Backend unavailable"}, {2, "no reference"},
            {3, "missing reference frame"}, {4, "missing encoded frame"}, {5, "format mismatch"},
            {6, "unsupported layout"}, {7, "compute error"},        {8, "pending"},
            {200, "compute error"},
        };
        for (const auto& [status, text] : expected) {
            QCOMPARE(qualityStatusText(static_cast<QualityMetricStatus>(status)), QString::fromLatin1(text));
        }
    }

    void writesPlanes() {
        // 38.456 rounds to 38.46 at two decimals.
        QCOMPARE(planeQualityText(QStringLiteral("Y"), availablePlane(38.456)),
                 QStringLiteral("Y: PSNR=38.46 dB  SSIM=0.9877  MSE=1.500000  samples=3110400"));
        media::PlaneQualityMetrics identical = availablePlane(kInfinity);
        // Clearing mse checks the N/A path separately from the infinite PSNR.
        identical.mse.reset();
        QCOMPARE(planeQualityText(QStringLiteral("All"), identical),
                 QStringLiteral("All: PSNR=inf dB  SSIM=0.9877  MSE=N/A  samples=3110400"));
        media::PlaneQualityMetrics failed;
        failed.status = QualityMetricStatus::FormatMismatch;
        QCOMPARE(planeQualityText(QStringLiteral("U"), failed), QStringLiteral("U: format mismatch"));
        // The message is appended after " - " only once it is set; the line above shows the bare
        // status without it.
        failed.message = "reference is 4:2:2";
        QCOMPARE(planeQualityText(QStringLiteral("U"), failed), QStringLiteral("U: format mismatch - reference is 4:2:2"));
    }

    void writesVmaf() {
        media::VmafQualityMetrics vmaf;
        vmaf.status = QualityMetricStatus::BackendUnavailable;
        vmaf.message = "libvmaf.so.3 not found";
        QCOMPARE(vmafQualityText(vmaf, QualityGap::Measuring),
                 QStringLiteral("VMAF: Backend unavailable - libvmaf.so.3 not found"));

        // Pending only while the run that scores it goes on.
        vmaf.status = QualityMetricStatus::Pending;
        vmaf.message = "VMAF is scored once the whole stream is decoded";
        QCOMPARE(vmafQualityText(vmaf, QualityGap::Measuring),
                 QStringLiteral("VMAF: pending - VMAF is scored once the whole stream is decoded"));
        // The same Pending status reads as not computed when the gap says the run was cancelled,
        // and the stored message is replaced.
        QCOMPARE(vmafQualityText(vmaf, QualityGap::RunCanceled),
                 QStringLiteral("VMAF: not computed - the quality analysis was cancelled before it was scored"));

        vmaf = {};
        vmaf.status = QualityMetricStatus::Available;
        // Available with no score still prints N/A rather than a status name.
        QCOMPARE(vmafQualityText(vmaf, QualityGap::NotMeasured), QStringLiteral("VMAF=N/A"));
        vmaf.score = 93.12345;
        vmaf.modelVersion = "vmaf_v0.6.1";
        vmaf.backendVersion = "3.0.0";
        // motion2 has no value and is left out of the feature list; 0.98765 rounds to 0.9877 and
        // infinity prints as inf.
        vmaf.features = {{"adm2", 0.98765, {}}, {"motion2", std::nullopt, "absent"}, {"vif_scale0", kInfinity, {}}};
        QCOMPARE(vmafQualityText(vmaf, QualityGap::NotMeasured),
                 QStringLiteral("VMAF=93.123  model=vmaf_v0.6.1  lib=3.0.0  features: adm2=0.9877  vif_scale0=inf"));
    }

    void writesSides() {
        // With the second argument false, the result is only the missing-picture line, even though
        // no metrics are given.
        QCOMPARE(sideQualityText(QStringLiteral("B"), false, std::nullopt, QualityGap::Measuring, true),
                 QStringLiteral("B: missing picture"));
        media::FrameQualityMetrics metrics;
        metrics.y = availablePlane(40.0);
        metrics.all = availablePlane(41.0);
        // The block puts a "vs Ref" heading over Y, U, V, All and VMAF lines, each indented two
        // spaces; unset planes and the default VMAF show compute error.
        QCOMPARE(sideQualityText(QStringLiteral("A"), true, metrics, QualityGap::NotMeasured, true),
                 QStringLiteral("A vs Ref\n"
                                "  Y: PSNR=40.00 dB  SSIM=0.9877  MSE=1.500000  samples=3110400\n"
                                "  U: compute error\n"
                                "  V: compute error\n"
                                "  All: PSNR=41.00 dB  SSIM=0.9877  MSE=1.500000  samples=3110400\n"
                                "  VMAF: compute error"));
    }

    void choosesTheWinner_data() {
        QTest::addColumn<std::optional<double>>("psnrA");  // nullopt: side without usable metrics
        QTest::addColumn<std::optional<double>>("psnrB");
        QTest::addColumn<QString>("text");
        QTest::newRow("neither") << std::optional<double>() << std::optional<double>() << QStringLiteral("Winner: N/A");
        QTest::newRow("only B") << std::optional<double>() << std::optional<double>(30.0) << QStringLiteral("Winner: B only");
        QTest::newRow("only A") << std::optional<double>(30.0) << std::optional<double>() << QStringLiteral("Winner: A only");
        // 40.004 against 40.0 differs by 0.004 dB and counts as a tie, while the 0.01 dB in the
        // next row is enough to win.
        QTest::newRow("within the tolerance") << std::optional<double>(40.004) << std::optional<double>(40.0)
                                              << QStringLiteral("Winner: Tie");
        QTest::newRow("A by a hundredth") << std::optional<double>(40.01) << std::optional<double>(40.0)
                                          << QStringLiteral("Winner: A better by 0.01 dB");
        // B leads 40.0 to 39.5, so the margin prints as 0.50 with two decimals.
        QTest::newRow("B by half a dB") << std::optional<double>(39.5) << std::optional<double>(40.0)
                                        << QStringLiteral("Winner: B better by 0.50 dB");
        QTest::newRow("both identical") << std::optional<double>(kInfinity) << std::optional<double>(kInfinity)
                                        << QStringLiteral("Winner: Tie");
    }

    void choosesTheWinner() {
        QFETCH(std::optional<double>, psnrA);
        QFETCH(std::optional<double>, psnrB);
        QFETCH(QString, text);
        // An absent PSNR gives no metrics at all, matching the nullopt meaning noted on the
        // columns.
        const auto side = [](std::optional<double> psnr) {
            return psnr ? metricsWithPsnr(psnr) : std::optional<media::FrameQualityMetrics>();
        };
        QCOMPARE(winnerSummaryText(side(psnrA), side(psnrB)), text);
    }

    void aSideCountsOnlyWithAnAvailableTotalPsnr() {
        auto failed = metricsWithPsnr(45.0);
        // A total plane that is not Available drops the side, even though its PSNR of 45 beats B's
        // 30.
        failed->all.status = QualityMetricStatus::MissingEncodedFrame;
        QCOMPARE(winnerSummaryText(failed, metricsWithPsnr(30.0)), QStringLiteral("Winner: B only"));
        // An Available total plane with no PSNR value also drops the side.
        QCOMPARE(winnerSummaryText(metricsWithPsnr(30.0), metricsWithPsnr(std::nullopt)), QStringLiteral("Winner: A only"));
    }
};

// The moc include below is needed because the class declaring Q_OBJECT lives in this .cpp file.
VEXILO_QT_TEST(QualityTextsTest)
#include "QualityTextsTest.moc"
