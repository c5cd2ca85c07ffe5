// The images page fed with image and state events; target counts re-read
// from a project of the kernel stand-in.
#include "cORQ_WgMeaImages.h"

#include "MeaTestSupport.h"
#include "ORQ_API.h"
#include "cORQ_Event.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "qMod_CommonMeaMain.h"
#include "tORQ_ImageBuffer.h"

#include "ZEPH_Codes.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class ScriptedImages : public cORQ_WgMeaImages {
public:
    using cORQ_WgMeaImages::cORQ_WgMeaImages;
    QList<int> opened;

protected:
    void RunImageInfo(qMod_CommonMeaMain*, int index) override { opened << index; }
};

// A thumbnail block of 3-byte pixels, all one grey value.
std::vector<unsigned char> Thumb(int w, int h, unsigned char value)
{
    std::vector<unsigned char> b(16 + std::size_t(3 * w) * h, value);
    int32_t header[4] = {3, w, h, 3 * w};
    std::memcpy(b.data(), header, 16);
    return b;
}

sORQ_EventImageEntry Entry(int row, int number, int64_t state, int coded, const std::vector<unsigned char>* thumb)
{
    sORQ_EventImageEntry e;
    e.iRow = row;
    e.iNumber = number;
    e.iState = state;
    e.iCoded = coded;
    e.iUncoded = coded == ORQ_UNDEFINED_INT ? coded : coded + 1;
    e.sName = QString("img%1.jpg").arg(number);
    if (thumb)
        e.SetThumbnail(thumb->data(), thumb->size());
    return e;
}

class ImagesPageTest : public OrqGuiTesting::GuiTest {
protected:
    void TearDown() override
    {
        MeaTest::StopInstance();
        GuiTest::TearDown();
    }
};

TEST_F(ImagesPageTest, TheFirstEventMakesATilePerImageAndEntriesFillOnlyTheirOwnTiles)
{
    ScriptedImages page(1, nullptr);
    const auto grey = Thumb(8, 6, 100);
    const auto white = Thumb(8, 6, 255);
    cORQ_EventImageMeasured event;
    event.iImageCount = 12;
    event.liImages.push_back(Entry(2, 4, 0x1 | 0x20, 7, &grey));
    event.liImages.push_back(Entry(40, 9, 0x1, 1, nullptr)); // beyond the tiles: ignored
    page.OnReceivedEventImageMeasuredData(&event);
    ASSERT_EQ(page.Tiles().size(), 12);
    cORQ_WgMeaImageData* tile = page.Tiles()[2];
    EXPECT_EQ(tile->TitleLabel()->text(), "4: img4.jpg"); // the kernel's own number
    EXPECT_EQ(tile->CodedEdit()->text(), "7");
    EXPECT_EQ(tile->UncodedEdit()->text(), "8");
    EXPECT_EQ(tile->SeparatorLabel()->objectName(), "SeparatorSuccess");
    EXPECT_EQ(tile->ShownThumbnailNumber(), 4);
    EXPECT_EQ(page.Tiles()[0]->CodedEdit()->text(), "- - -");
    EXPECT_TRUE(page.Tiles()[0]->TitleLabel()->text().isEmpty());
    EXPECT_EQ(page.Tiles()[0]->SeparatorLabel()->objectName(), "Separator");

    // The same image again with another thumbnail keeps the first picture;
    // bit 0 without bits 4 and 5 is not oriented; undefined counts read as empty.
    const QImage before = tile->ImageLabel()->pixmap(Qt::ReturnByValue).toImage();
    cORQ_EventImageOriented again;
    again.iImageCount = 12;
    again.liImages.push_back(Entry(2, 4, 0x1 | 0x2, ORQ_UNDEFINED_INT, &white));
    page.OnReceivedEventImageOrientedData(&again);
    EXPECT_EQ(tile->SeparatorLabel()->objectName(), "SeparatorFailed");
    EXPECT_EQ(tile->ImageLabel()->pixmap(Qt::ReturnByValue).toImage(), before);
    EXPECT_EQ(tile->CodedEdit()->text(), "- - -");
    EXPECT_EQ(page.Tiles().size(), 12);

    // Thumbnails whose rows cannot hold their pixels are not read.
    auto broken = Thumb(8, 6, 10);
    int32_t stride = 5;
    std::memcpy(broken.data() + 12, &stride, 4);
    tORQ_ImageBuffer* header = reinterpret_cast<tORQ_ImageBuffer*>(broken.data());
    page.Tiles()[3]->SetThumbnail(9, header);
    EXPECT_EQ(page.Tiles()[3]->ShownThumbnailNumber(), -1);

    // Details: off until a finished measurement; left double-clicks only.
    QTest::mouseDClick(tile, Qt::LeftButton);
    EXPECT_TRUE(page.opened.isEmpty());
    for (int state : {2, 3, 5, 6, 7}) {
        cORQ_EventMeasurementState s(state);
        page.OnReceivedEventMeasurementStateData(&s);
    }
    EXPECT_FALSE(tile->DetailsButton()->isEnabled());
    cORQ_EventMeasurementState finished(4);
    page.OnReceivedEventMeasurementStateData(&finished);
    EXPECT_TRUE(tile->DetailsButton()->isEnabled());
    QTest::mouseDClick(tile, Qt::RightButton);
    EXPECT_TRUE(page.opened.isEmpty());
    QTest::mouseDClick(tile, Qt::LeftButton);
    tile->DetailsButton()->click();
    EXPECT_EQ(page.opened, (QList<int>{2, 2}));
    cORQ_EventMeasurementState started(1);
    page.OnReceivedEventMeasurementStateData(&started);
    EXPECT_FALSE(page.Tiles()[11]->IsDetailsEnabled());
    page.resize(800, 500);
    page.show();
    grab(&page, "ImagesPageDark");
}

TEST_F(ImagesPageTest, AFinishedMeasurementReReadsTheCountsOfEveryTile)
{
    ASSERT_NO_FATAL_FAILURE(MeaTest::StartInstance(privateFolder()));
    ASSERT_NO_FATAL_FAILURE(MeaTest::UseProjectFolder(privateFolder()));
    qMod_CommonMeaMain model;
    ASSERT_NO_FATAL_FAILURE(MeaTest::StartProject(&model, L"Images"));
    QImage img(40, 30, QImage::Format_Grayscale8);
    img.fill(0);
    for (int i = 0; i < 2; ++i) {
        const QString file = privateFolder() + QString("/%1.bmp").arg(i);
        img.scanLine(0)[0] = uchar(i); // a photograph of its own: a copy of an image's file is refused
        ASSERT_TRUE(img.save(file));
        model.AddImages(0, {file});
    }
    ASSERT_EQ(model.GetImageFileNames(0).size(), 2);

    ScriptedImages page(1, &model);
    cORQ_EventImageMeasured event;
    event.iImageCount = 3;
    event.liImages.push_back(Entry(0, 0, 0, 55, nullptr));
    page.OnReceivedEventImageMeasuredData(&event);
    ASSERT_EQ(page.Tiles().size(), 3);
    cORQ_EventMeasurementState finished(4);
    page.OnReceivedEventMeasurementStateData(&finished);
    // Rows of the page replace what the events said; the third tile has no row.
    EXPECT_NE(page.Tiles()[0]->CodedEdit()->text(), "55");
    EXPECT_NE(page.Tiles()[1]->CodedEdit()->text(), "- - -");
    EXPECT_EQ(page.Tiles()[2]->CodedEdit()->text(), "- - -");
}

} // namespace
