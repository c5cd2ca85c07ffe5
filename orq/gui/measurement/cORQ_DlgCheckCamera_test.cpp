// The camera check, its exposure limits dialog and the camera profile dialog
// over the kernel stand-in's camera pages.
#include "cORQ_3DImageWg.h"
#include "cORQ_DlgCheckCamera.h"
#include "cORQ_DlgCheckCameraColoredImages.h"
#include "cORQ_DlgCheckCameraK5Settings.h"

#include "MeaTestSupport.h"
#include "ORQ_API.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "qMod_CommonCheckCameraK5Settings.h"
#include "qORQ_BaseDI.h"
#include "tORQ_ImageBuffer.h"

#include "ZEPH_Kernel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

QSettings Settings()
{
    return QSettings("Velmar Optics", "ORQ");
}

bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// A record of w x h pixels of the given format, all bytes `fill`.
struct Record {
    std::vector<unsigned char> bytes;
    Record(int format, int w, int h, int stride, unsigned char fill = 0) : bytes(16 + std::size_t(stride) * h, fill)
    {
        auto* r = get();
        r->iFormat = format;
        r->iWidth = w;
        r->iHeight = h;
        r->iBytesPerRow = stride;
    }
    tORQ_ImageBuffer* get() { return reinterpret_cast<tORQ_ImageBuffer*>(bytes.data()); }
    // Pixel (x, y) counted from the top: rows are stored bottom-up.
    unsigned char* at(int x, int y) { return get()->Pixels() + (get()->iHeight - 1 - y) * get()->iBytesPerRow + 3 * x; }
};

TEST(CheckCameraPixels, ColourReadsAndExposurePaintingStayInsideTheRecord)
{
    Record rgb(3, 2, 2, 8);
    unsigned char* a = rgb.at(0, 0);
    a[0] = 200, a[1] = 100, a[2] = 0;
    unsigned char* b = rgb.at(1, 1);
    b[0] = b[1] = b[2] = 77;
    auto p = cORQ_DlgCheckCamera::GetPixelValues(rgb.get(), QPointF(0.7, 0.2));
    EXPECT_EQ(p.red, 200);
    EXPECT_EQ(p.blue, 0);
    EXPECT_EQ(p.Grey(), 119);
    EXPECT_EQ(cORQ_DlgCheckCamera::GetPixelValues(rgb.get(), QPointF(1, 1)).Grey(), 77);
    for (QPointF outside : {QPointF(-1, 0), QPointF(2, 0), QPointF(0, 2), QPointF(0, -0.5 - 1)})
        EXPECT_EQ(cORQ_DlgCheckCamera::GetPixelValues(rgb.get(), outside).Grey(), 0);
    EXPECT_EQ(cORQ_DlgCheckCamera::GetPixelValues(nullptr, QPointF()).Grey(), 0);

    // Grey records read as grey; records whose rows cannot hold 3-byte
    // pixels are neither read as colour nor painted.
    Record grey(1, 3, 1, 3, 42);
    EXPECT_EQ(cORQ_DlgCheckCamera::GetPixelValues(grey.get(), QPointF(2, 0)).Grey(), 42);
    Record narrow(3, 4, 1, 4, 255);
    EXPECT_EQ(cORQ_DlgCheckCamera::GetPixelValues(narrow.get(), QPointF(3, 0)).Grey(), 0);
    cORQ_DlgCheckCamera::PaintExposure(narrow.get(), 50, 200);
    cORQ_DlgCheckCamera::PaintExposure(grey.get(), 50, 200);
    EXPECT_EQ(narrow.bytes.back(), 255);
    EXPECT_EQ(grey.bytes.back(), 42);

    struct Case {
        unsigned char in;
        int low, high;
        unsigned char out[3];
    } cases[] = {{255, 50, 200, {227, 58, 64}}, {0, 50, 200, {0, 151, 186}}, {128, 50, 200, {128, 128, 128}},
                 {100, 150, 90, {0, 151, 186}}, {0, 0, 0, {0, 151, 186}}, {1, 0, 0, {227, 58, 64}}};
    for (const Case& c : cases) {
        Record r(3, 1, 1, 3, c.in);
        cORQ_DlgCheckCamera::PaintExposure(r.get(), c.low, c.high);
        EXPECT_EQ(std::vector<unsigned char>(r.bytes.begin() + 16, r.bytes.end()),
                  std::vector<unsigned char>(c.out, c.out + 3))
            << int(c.in) << " " << c.low << " " << c.high;
    }
}

class CheckCameraTest : public MeaTest::InstanceTest {
protected:
    // A template whose first camera has the transfer mode; its id.
    QString MakeTemplate(int transferMode)
    {
        sORQ_Camera cam;
        std::memset(&cam, 0, sizeof(cam));
        std::wcsncpy(cam.sName, L"Check camera", ORQ_NAME_LENGTH - 1);
        cam.iResolutionX = 64;
        cam.iResolutionY = 48;
        cam.dSensorWidth = 6.4;
        cam.dSensorHeight = 4.8;
        cam.dCK = 8;
        cam.iTransferMode = transferMode;
        sORQ_ComponentListItem item;
        std::memset(&item, 0, sizeof(item));
        EXPECT_EQ(gORQ_Components_CreateCamera(&cam, item.sID, ORQ_NAME_LENGTH), orq_Success);
        m_camera = QString::fromWCharArray(item.sID);
        sORQ_Template tpl;
        std::memset(&tpl, 0, sizeof(tpl));
        std::wcsncpy(tpl.sName, L"Check", ORQ_NAME_LENGTH - 1);
        tpl.uItemCount = 1;
        tpl.pItems = &item;
        wchar_t id[256] = {0};
        EXPECT_EQ(gORQ_Components_CreateTemplate(&tpl, id, 256), orq_Success);
        return QString::fromWCharArray(id);
    }

    QString m_camera;
};

class ScriptedCheck : public cORQ_DlgCheckCamera {
public:
    using cORQ_DlgCheckCamera::cORQ_DlgCheckCamera;
    QString pick;
    QString lastStart;
    std::function<void(QDialog*)> colored;

protected:
    QString PickCheckImage(const QString& start) override
    {
        lastStart = start;
        return pick;
    }
    void RunColoredImages(QDialog* dialog) override
    {
        if (colored)
            colored(dialog);
    }
};

TEST_F(CheckCameraTest, AMemoryCardCameraTakesItsCheckImageFromAFileAndShowsColourAndExposure)
{
    ScriptedCheck dlg(MakeTemplate(0), false);
    EXPECT_EQ(dlg.Model()->GetCheckPage(), "Camera_SDCheck");
    EXPECT_EQ(dlg.StatusLabel(), nullptr);
    EXPECT_EQ(dlg.K5SettingsButton(), nullptr);
    EXPECT_FALSE(dlg.AddImageButton()->isHidden());
    // Before the first image: size 0, position 0, grey 0, no colour rows.
    QString text = dlg.InfoBrowser()->toPlainText();
    EXPECT_TRUE(text.contains("Width [px]:0")) << text.toStdString();
    EXPECT_TRUE(text.contains("Gray:")) << text.toStdString();
    EXPECT_FALSE(text.contains("Red:"));

    QImage check(64, 48, QImage::Format_RGB888);
    check.fill(QColor(200, 100, 0));
    check.setPixelColor(0, 0, QColor(255, 255, 255));
    const QString file = privateFolder() + "/check.bmp";
    ASSERT_TRUE(check.save(file));
    Settings().setValue("ORQ_CheckActive", false);
    dlg.pick = file;
    dlg.AddImageButton()->click();
    EXPECT_EQ(Settings().value("GUI/LastSelectedCheckImageDir").toString(), file);
    ASSERT_TRUE(WaitUntil([&] { return dlg.ShownImage() != nullptr; }));
    // The image view of the measurement dialogs shows it, narrowed for live
    // images: Center all is its only button action.
    EXPECT_EQ(dlg.ImageView()->ImageWidth(), 64);
    EXPECT_TRUE(dlg.ImageView()->IsCameraCheckMode());
    EXPECT_EQ(dlg.ShownImage()->iWidth, 64);
    dlg.AddImageButton()->click();
    EXPECT_EQ(dlg.lastStart, file); // the next file dialog opens at the file

    dlg.OnMouseOnImageMoved(QPointF(10, 10));
    text = dlg.InfoBrowser()->toPlainText();
    const bool colour = dlg.ShownImage()->iFormat == 3;
    if (colour) {
        EXPECT_TRUE(text.contains(QRegularExpression("Red:\\s*200"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QRegularExpression("Gray:\\s*119"))) << text.toStdString();
    }
    EXPECT_TRUE(text.contains("X [px]:10")) << text.toStdString();

    // The limits dialog: switched on, the image is painted at once.
    dlg.colored = [&](QDialog* d) {
        auto* limits = static_cast<cORQ_DlgCheckCameraColoredImages*>(d);
        limits->Switch()->setChecked(true);
        limits->DarkSlider()->setValue(50);
        limits->BrightSlider()->setValue(200);
    };
    dlg.ColorButton()->click();
    EXPECT_TRUE(Settings().value("ORQ_CheckActive").toBool());
    {
        // Painted in colour, grey images included; the value image stays unpainted.
        const tORQ_ImageBuffer* shown = dlg.ShownImage();
        ASSERT_EQ(shown->iFormat, 3);
        int over = 0, under = 0;
        for (int y = 0; y < shown->iHeight; ++y)
            for (int x = 0; x < shown->iWidth; ++x) {
                const unsigned char* p = shown->Pixels() + y * shown->iBytesPerRow + 3 * x;
                over += p[0] == 227 && p[1] == 58 && p[2] == 64;
                under += p[0] == 0 && p[1] == 151 && p[2] == 186;
            }
        EXPECT_EQ(over, 1);
        EXPECT_EQ(under, 0);
        std::vector<int> greys;
        for (QPointF at : {QPointF(0, 0), QPointF(0, 47)}) {
            dlg.OnMouseOnImageMoved(at);
            greys.push_back(dlg.InfoBrowser()->toPlainText().contains(QRegularExpression("Gray:\\s*255")));
        }
        EXPECT_EQ(greys[0] + greys[1], 1);
    }
    dlg.resize(800, 500);
    grab(&dlg, "CheckCameraDark");
}

TEST_F(CheckCameraTest, ADirectlyConnectedCameraFollowsItsConnectionAndOpensItsProfiles)
{
    const QString tpl = MakeTemplate(2);
    ScriptedCheck dlg(tpl, true);
    ASSERT_NE(dlg.K5SettingsButton(), nullptr);
    ASSERT_NE(dlg.StatusLabel(), nullptr);
    EXPECT_TRUE(dlg.AddImageButton()->isHidden());
    EXPECT_FALSE(dlg.K5SettingsButton()->isEnabled());
    ASSERT_NE(dlg.Model()->GetDataInterface(), nullptr);
    ASSERT_EQ(zeph::gZEPH_Simulate_CameraEvent(dlg.Model()->GetDataInterface()->GetHandle(), 1, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return dlg.K5SettingsButton()->isEnabled(); }));
    dlg.OnCameraConection(false);
    EXPECT_FALSE(dlg.K5SettingsButton()->isEnabled());
    dlg.OnCameraConection(true);
    dlg.K5SettingsButton()->click();
    auto profiles = dlg.findChildren<cORQ_DlgCheckCameraK5Settings*>();
    ASSERT_EQ(profiles.size(), 1);
    // Images were measured: aperture and profile are fixed.
    EXPECT_FALSE(profiles[0]->ApertureBox()->isEnabled());
    EXPECT_FALSE(profiles[0]->ProfileBox()->isEnabled());
    EXPECT_TRUE(profiles[0]->ExposureBox()->isEnabled());
    profiles[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.findChildren<cORQ_DlgCheckCameraK5Settings*>().isEmpty());
}

TEST_F(CheckCameraTest, TheLimitsAreStoredAsTheyChangeAndOnlyLuminanceValuesAreTaken)
{
    Settings().remove("ORQ_CheckActive");
    Settings().remove("ORQ_CheckLowBorder");
    Settings().remove("ORQ_CheckHighBorder");
    cORQ_DlgCheckCameraColoredImages dlg;
    // Nothing stored: both limits 0, the bright slider at its lowest.
    EXPECT_EQ(dlg.BrightEdit()->text(), "0");
    EXPECT_EQ(dlg.BrightSlider()->value(), 130);
    EXPECT_FALSE(dlg.DarkSlider()->isEnabled());
    QSignalSpy borders(&dlg, &cORQ_DlgCheckCameraColoredImages::sig_BorderValuesChanged);
    QSignalSpy shown(&dlg, &cORQ_DlgCheckCameraColoredImages::sig_ShowColorValue);
    dlg.EmitBorderValues();
    EXPECT_EQ(borders.count(), 0); // off: nothing sent
    dlg.Switch()->setChecked(true);
    ASSERT_EQ(shown.count(), 1);
    EXPECT_TRUE(shown[0][0].toBool());
    EXPECT_TRUE(dlg.BrightEdit()->isEnabled());

    dlg.show();
    // 300 cannot be typed as a limit; the edit keeps a value in range.
    dlg.BrightEdit()->selectAll();
    QTest::keyClicks(dlg.BrightEdit(), "300");
    QTest::keyClick(dlg.BrightEdit(), Qt::Key_Return);
    EXPECT_LE(dlg.BrightEdit()->text().toInt(), 255);
    dlg.BrightEdit()->setText("240");
    emit dlg.BrightEdit()->editingFinished();
    EXPECT_EQ(dlg.BrightSlider()->value(), 240);
    EXPECT_EQ(Settings().value("ORQ_CheckHighBorder").toInt(), 240);
    dlg.DarkSlider()->setValue(60);
    EXPECT_EQ(borders.last()[0].toInt(), 60);
    EXPECT_EQ(borders.last()[1].toInt(), 240);
    grab(&dlg, "ColoredImagesDark");
    dlg.reject(); // Cancel keeps what was set
    EXPECT_EQ(Settings().value("ORQ_CheckLowBorder").toInt(), 60);
    EXPECT_TRUE(Settings().value("ORQ_CheckActive").toBool());
}

class ScriptedProfiles : public cORQ_DlgCheckCameraK5Settings {
public:
    using cORQ_DlgCheckCameraK5Settings::cORQ_DlgCheckCameraK5Settings;
    QStringList asked;
    bool answer = false;

protected:
    bool Ask(const QString& title, const QString&) override
    {
        asked << title;
        return answer;
    }
    void Inform(const QString& title, const QString&) override { asked << "info:" + title; }
};

TEST_F(CheckCameraTest, ProfilesFollowTheCameraStoreOnlyAfterConsentAndTheCardIsClearedOnlyOnYes)
{
    MakeTemplate(2);
    qMod_CommonCheckCameraK5Settings model;
    ASSERT_EQ(model.Init(cORQ_Instance::Get()->GetConduit(), m_camera, 2), 0);
    model.SaveToCamera(17, 45, 11); // "4", "1/60", "400": no profile has these
    {
        ScriptedProfiles dlg(&model, false);
        EXPECT_EQ(dlg.ProfileBox()->currentText(), "Current camera setting");
        EXPECT_EQ(dlg.ApertureBox()->currentText(), "4");
        EXPECT_EQ(dlg.ExposureBox()->currentText(), "1/60");
        EXPECT_EQ(dlg.IsoBox()->currentText(), "400");
        dlg.ProfileBox()->setCurrentIndex(0); // "Default standard targets"
        EXPECT_EQ(dlg.ApertureBox()->currentText(), "11");
        EXPECT_EQ(dlg.ExposureBox()->currentText(), "1/200");
        EXPECT_EQ(dlg.IsoBox()->currentText(), "800");

        // A new name is added and selected; an existing one asks first.
        dlg.ProfileBox()->setEditText("Mine");
        dlg.OnStoreProfile();
        EXPECT_TRUE(dlg.asked.isEmpty());
        EXPECT_EQ(dlg.ProfileBox()->currentText(), "Mine");
        EXPECT_EQ(dlg.ProfileBox()->count(), 4); // two defaults, Mine, the camera's own setting
        EXPECT_EQ(model.GetProfiles()->size(), 3);
        dlg.IsoBox()->setCurrentIndex(dlg.IsoBox()->findText("200"));
        dlg.ProfileBox()->setEditText("Mine");
        dlg.OnStoreProfile();
        EXPECT_EQ(dlg.asked, QStringList{"Existing Profile"});
        int iso = 0;
        for (const auto& p : *model.GetProfiles())
            if (p.sName == "Mine")
                iso = p.iISO;
        EXPECT_EQ(iso, 14); // not overwritten on No
        dlg.answer = true;
        dlg.OnStoreProfile();
        for (const auto& p : *model.GetProfiles())
            if (p.sName == "Mine")
                iso = p.iISO;
        EXPECT_EQ(iso, 8);

        dlg.asked.clear();
        dlg.answer = false;
        dlg.OnFormatMemCard();
        EXPECT_EQ(dlg.asked, QStringList{"Clear memory card"});
        grab(&dlg, "K5SettingsDark");
    }
    // The camera now matches a stored profile: it opens selected.
    model.SaveToCamera(28, 52, 14);
    ScriptedProfiles again(&model, false);
    EXPECT_EQ(again.ProfileBox()->currentText(), "Default standard targets");
    EXPECT_EQ(again.ProfileBox()->findText("Current camera setting"), -1);
    // Typing a new name changes none of the values.
    again.ProfileBox()->setEditText("Typed");
    EXPECT_EQ(again.ApertureBox()->currentText(), "11");
    model.Release();
}

} // namespace
