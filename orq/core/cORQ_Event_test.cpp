#include "cORQ_Event.h"
#include "cORQ_Instance.h"
#include "tORQ_ImageBuffer.h"

#include "qt/QtTestFixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kUndefined = static_cast<int>(0xFEDCDCEFu);

TEST(Event, UnitFactors)
{
    const struct {
        int unit;
        double mm;
    } lengths[] = {{1, 1}, {2, 10}, {3, 100}, {4, 1000}, {5, 1e6}, {6, 25.4}, {7, 304.8}, {8, 914.4}, {0, 1}, {9, 1}, {kUndefined, 1}};
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.unit);
        const cORQ_Event e(eORQ_EventType_PointChanged, c.unit, 3);
        EXPECT_DOUBLE_EQ(e.GetLengthFactor(), c.mm);
        EXPECT_EQ(e.GetLengthUnit(), c.unit);
    }
    EXPECT_DOUBLE_EQ(cORQ_Event::AngleFactor(1), M_PI / 180);
    EXPECT_DOUBLE_EQ(cORQ_Event::AngleFactor(2), M_PI / 200);
    EXPECT_DOUBLE_EQ(cORQ_Event::AngleFactor(3), 1.0);
    EXPECT_DOUBLE_EQ(cORQ_Event::AngleFactor(42), 1.0);
}

TEST(Event, KindsCarryTheirTypeIdsAndUndefinedDefaults)
{
    const cORQ_EventProgress progress(1, 3);
    EXPECT_EQ(progress.GetType(), 1);
    EXPECT_EQ(progress.iImageCount, kUndefined);
    EXPECT_EQ(progress.iImagesToReceive, kUndefined);
    EXPECT_EQ(progress.dSigma0, DBL_MAX);
    EXPECT_EQ(cORQ_EventMeasured3dPnts(1, 3).GetType(), 2);
    EXPECT_EQ(cORQ_EventImageOriented(1, 3).GetType(), 3);
    EXPECT_EQ(cORQ_EventScalesUpdated(1, 3).GetType(), 4);
    EXPECT_EQ(cORQ_EventImageMeasured(1, 3).GetType(), 5);
    EXPECT_EQ(cORQ_EventMeasurementState(4, 1, 3).GetType(), 6);
    const cORQ_EventMagicNumbers magic;
    EXPECT_EQ(magic.GetType(), 7);
    EXPECT_EQ(magic.GetLengthUnit(), 1);
    EXPECT_EQ(magic.GetAngleUnit(), 3);
    EXPECT_EQ(magic.iOverallResult, kUndefined);
    EXPECT_FALSE(magic.pMedianRms);
    const cORQ_EventPointChanged changed(2);
    EXPECT_EQ(changed.GetType(), 8);
    EXPECT_EQ(changed.iPhase, 2);
    EXPECT_EQ(changed.GetLengthUnit(), 1);
    EXPECT_EQ(changed.GetAngleUnit(), 3);
    EXPECT_EQ(cORQ_EventCameraEvent(3, 1, 3).GetType(), 10);

    const sORQ_EventImageEntry entry;
    EXPECT_EQ(entry.iNumber, kUndefined);
    EXPECT_EQ(entry.iState, kUndefined);
    EXPECT_EQ(entry.pThumbnail, nullptr);
    EXPECT_TRUE(entry.sName.isEmpty());
}

TEST(Event, MeasurementStateFromKernelSubCodes)
{
    const struct {
        int subCode;
        int state;
    } cases[] = {{917761, 1}, {917764, 1}, {917765, 1}, {917775, 2}, {917776, 3}, {917762, 4},
                 {917781, 5}, {917782, 6}, {917786, 7}, {917768, 0}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(cORQ_EventMeasurementState::StateFromSubCode(c.subCode), c.state) << c.subCode;
}

TEST(Event, OrientedStatisticsUseOrientedImagesOnly)
{
    cORQ_EventImageOriented event(1, 3);
    EXPECT_TRUE(cORQ_EventImageMeasured::IsOriented(1 | 16));
    EXPECT_TRUE(cORQ_EventImageMeasured::IsOriented(1 | 32));
    EXPECT_FALSE(cORQ_EventImageMeasured::IsOriented(16 | 32));
    EXPECT_FALSE(cORQ_EventImageMeasured::IsOriented(1 | 2));

    event.ComputeOrientedStatistics();
    EXPECT_EQ(event.iOrientedCount, 0);
    EXPECT_EQ(event.dMedianSigma, DBL_MAX);

    for (double sigma : {0.5, 0.1, 9.0, 0.3}) {
        sORQ_EventOrientation o;
        o.bOriented = sigma < 5;
        o.dSigma = sigma;
        event.liOrientations.push_back(o);
    }
    event.ComputeOrientedStatistics();
    EXPECT_EQ(event.iOrientedCount, 3);
    EXPECT_DOUBLE_EQ(event.dMedianSigma, 0.3); // sorted 0.1 0.3 0.5, element 3/2
}

TEST(Event, ScaleValuesUndefinedInTheKernelBecomeLargestFloat)
{
    EXPECT_EQ(sORQ_EventScale::FromKernel(DBL_MAX), double(FLT_MAX));
    EXPECT_EQ(sORQ_EventScale::FromKernel(12.5), 12.5);
    const sORQ_EventScale scale;
    EXPECT_EQ(scale.dMeasured, 3.4028234663852886e38);
}

std::vector<unsigned char> imageBlock(int32_t format, int32_t width, int32_t height, int32_t stride, std::size_t pixelBytes)
{
    std::vector<unsigned char> block(16 + pixelBytes, 0x5A);
    const int32_t header[4] = {format, width, height, stride};
    std::memcpy(block.data(), header, sizeof header);
    return block;
}

TEST(Event, ThumbnailHeaderIsCheckedBeforeCopying)
{
    const struct {
        const char* what;
        int32_t format, width, height, stride;
        std::size_t bytes;
        bool ok;
    } cases[] = {
        {"grey, exact", 1, 4, 3, 4, 12, true},
        {"rgb, padded rows", 3, 5, 2, 16, 32, true},
        {"more bytes than rows", 4, 2, 2, 8, 100, true},
        {"stride below width", 3, 5, 2, 14, 28, false},
        {"rows past the end", 1, 4, 3, 4, 11, false},
        {"unknown format", 5, 4, 3, 20, 60, false},
        {"zero format", 0, 4, 3, 4, 12, false},
        {"negative width", 1, -4, 3, 4, 12, false},
        {"zero height", 1, 4, 0, 4, 0, false},
        {"huge stride", 1, 4, 0x7fffffff, 0x7fffffff, 64, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<unsigned char> block = imageBlock(c.format, c.width, c.height, c.stride, c.bytes);
        sORQ_EventImageEntry entry;
        EXPECT_EQ(entry.SetThumbnail(block.data(), block.size()), c.ok);
        if (c.ok) {
            ASSERT_NE(entry.pThumbnail, nullptr);
            EXPECT_EQ(entry.pThumbnail->iWidth, c.width);
            EXPECT_EQ(entry.iThumbnailSize, 16 + int64_t(c.stride) * c.height);
            EXPECT_EQ(entry.pThumbnail->Pixels()[0], 0x5A);
        } else {
            EXPECT_EQ(entry.pThumbnail, nullptr);
        }
    }
    sORQ_EventImageEntry entry;
    EXPECT_FALSE(entry.SetThumbnail(nullptr, 100));
    const std::vector<unsigned char> shortHeader(10, 0);
    EXPECT_FALSE(entry.SetThumbnail(shortHeader.data(), shortHeader.size()));
}

TEST(Event, ImageEntriesMoveTheirThumbnail)
{
    const std::vector<unsigned char> block = imageBlock(1, 2, 2, 2, 4);
    std::vector<sORQ_EventImageEntry> entries(1);
    ASSERT_TRUE(entries[0].SetThumbnail(block.data(), block.size()));
    tORQ_ImageBuffer* thumbnail = entries[0].pThumbnail;
    for (int i = 0; i < 20; ++i)
        entries.emplace_back(); // reallocation moves the first entry
    EXPECT_EQ(entries[0].pThumbnail, thumbnail);
    sORQ_EventImageEntry other;
    other = std::move(entries[0]);
    EXPECT_EQ(other.pThumbnail, thumbnail);
    EXPECT_EQ(entries[0].pThumbnail, nullptr);
}

class EventUnitsTest : public OrqTesting::QtTest {
protected:
    void SetUp() override
    {
        QtTest::SetUp();
        qputenv("ORQ_APPDATA_DIR", (privateFolder() + "/appdata").toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", (privateFolder() + "/documents").toLocal8Bit());
    }
    void TearDown() override
    {
        cORQ_Instance::DestroyInstance();
        QtTest::TearDown();
    }
};

TEST_F(EventUnitsTest, EventsTakeTheInstancesWorkingUnits)
{
    const cORQ_EventProgress before;
    EXPECT_EQ(before.GetLengthUnit(), 1);
    EXPECT_EQ(before.GetAngleUnit(), 3);

    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    instance->SetDataUnit(4);
    instance->SetAngleUnit(2);
    const cORQ_EventMeasured3dPnts points;
    EXPECT_EQ(points.GetLengthUnit(), 4);
    EXPECT_DOUBLE_EQ(points.GetLengthFactor(), 1000.0);
    EXPECT_EQ(points.GetAngleUnit(), 2);
    EXPECT_DOUBLE_EQ(points.GetAngleFactor(), M_PI / 200);
    // Point-changed events always use mm and radians.
    EXPECT_EQ(cORQ_EventPointChanged(1).GetLengthUnit(), 1);
}

} // namespace
