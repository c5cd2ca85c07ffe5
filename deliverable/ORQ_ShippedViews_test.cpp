// The views of the measurement dialog as a host gets them: libORQ.so loaded
// at run time (dlopen) and driven through its C entries only, on Qt's
// offscreen platform. The dialog's widgets are reached through Qt's object
// tree once the library shows them; what is checked is what a user sees:
// the pixels the views draw and the text of their tool tips.
//
// One measured project serves every case: a synthetic scene of the kernel's
// generator whose images are 16-bit grey, with its reference set switched to
// fixed reference points in the component gallery.
#include "ORQ_API.h"
#include "ORQ_DialogScript_test.h"
#include "ORQ_ShippedScene_test.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QImage>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QToolTip>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The grey of the scene's 16-bit images: high byte 0xA0, low byte 0x5A, so
// that a view showing the low byte, or nothing, is told apart.
constexpr quint16 kShippedGrey16 = 0xA05A;
constexpr int kShippedGrey8 = 0xA0;
// The fixed reference points differ from the measured ones in numbers and
// place: a tool tip of the measured point of the same row shows otherwise.
constexpr int kFixedNumberOffset = 900;
constexpr double kFixedShiftX = 500.0;

// The C entries this host uses, looked up in the loaded library.
using sShippedApi = OrqShippedScene::sMeasureFirstApi;

using OrqDialogScript::ChildOf;
using OrqDialogScript::cScript;
using OrqDialogScript::Modal;
using OrqDialogScript::ModalIs;
using OrqDialogScript::Reject;
using OrqDialogScript::ShowTabOf;
using OrqDialogScript::ViewFrame;
constexpr int kShippedScriptLimitMs = 120000;

// The most frequent colour of the picture: the view's background.
QRgb ShippedBackground(const QImage& image)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (const auto& [colour, n] : counts)
        if (n > most) {
            most = n;
            best = colour;
        }
    return best;
}

bool ShippedDiffers(QRgb c, QRgb background)
{
    return std::abs(qRed(c) - qRed(background)) + std::abs(qGreen(c) - qGreen(background)) +
               std::abs(qBlue(c) - qBlue(background)) >
           45;
}

int ShippedCount(const QImage& image, const std::function<bool(QRgb)>& pred)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += pred(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// The projected points' purple, dimmed by smoothing.
bool ShippedPurple(QRgb c)
{
    return qBlue(c) > qRed(c) + 20 && qBlue(c) > qGreen(c) + 50 && qRed(c) > qGreen(c) + 10;
}

using sShippedPoint = OrqShippedScene::sPoint;

std::wstring ShippedWide(const QString& text)
{
    return text.toStdWString();
}

// The value in the tool tip's row of `label` ("Number:", "X:" ...).
QString ShippedTipValue(const QString& tip, const QString& label)
{
    const QRegularExpression row(QRegularExpression::escape(label) + "\\s*</td>\\s*<td[^>]*>\\s*([^<]*)<");
    const QRegularExpressionMatch m = row.match(tip);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

// Hovers the spots a view draws, one after the other, until one answers
// with a point's tool tip. The spots are the view's light, colourless pixels
// (points and their numbers; the coloured axes are left out), taken again
// from a fresh frame whenever all were tried, so that points still to come
// are found too.
class cShippedHover {
public:
    // For a step's condition: true once a tip showed.
    bool Tick(QWidget* view)
    {
        if (!view)
            return false;
        if (QToolTip::isVisible() && QToolTip::text().contains("Number:")) {
            m_tip = QToolTip::text();
            QToolTip::hideText();
            return true;
        }
        const QImage frame = ViewFrame(view); // a pick's answer comes with a frame
        if (m_ticks++ % 4 != 0)
            return false;
        if (m_next >= m_spots.size()) {
            m_spots = Spots(frame);
            m_next = 0;
            if (m_spots.empty())
                return false;
        }
        const QPoint at = m_spots[m_next++];
        ++m_tried;
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, at, view->mapToGlobal(at));
        QApplication::sendEvent(view, &help);
        return false;
    }
    const QString& Tip() const { return m_tip; }
    std::size_t Tried() const { return m_tried; }

private:
    static std::vector<QPoint> Spots(const QImage& frame)
    {
        const QRgb background = ShippedBackground(frame);
        std::vector<QPoint> spots;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const QRgb c = frame.pixel(x, y);
                const int spread = std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)});
                if (!ShippedDiffers(c, background) || spread > 40 || qGray(c) < qGray(background))
                    continue;
                bool near = false;
                for (const QPoint& s : spots)
                    near = near || (QPoint(x, y) - s).manhattanLength() < 6;
                if (!near && spots.size() < 120)
                    spots.emplace_back(x, y);
            }
        return spots;
    }

    std::vector<QPoint> m_spots;
    std::size_t m_next = 0;
    std::size_t m_tried = 0;
    int m_ticks = 0;
    QString m_tip;
};

class ShippedViewsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&s_dir, &s_api));
        ASSERT_NO_FATAL_FAILURE(MakeScene());
        ASSERT_NO_FATAL_FAILURE(CreateComponents());
        ASSERT_NO_FATAL_FAILURE(MakeReferenceFixedInTheGallery());
        ASSERT_NO_FATAL_FAILURE(Measure());
    }
    static void TearDownTestSuite() { OrqShippedScene::StopLibrary(&s_dir, &s_api); }
    void SetUp() override
    {
        if (s_measurement.empty())
            GTEST_SKIP() << "no measured project";
    }

    // The generator's scene with 16-bit grey images of the camera's size.
    static void MakeScene()
    {
        const QString scene = s_dir->filePath("scene");
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::Generate(
            scene, {"--images", "4", "--reference", "10", "--coded", "6", "--uncoded", "4", "--scales", "1", "--noise",
                    "0.05", "--seed", "11"},
            &s_scene));
        const sORQ_Camera& camera = s_scene.camera;
        QImage grey(camera.iResolutionX, camera.iResolutionY, QImage::Format_Grayscale16);
        ASSERT_FALSE(grey.isNull());
        for (int y = 0; y < grey.height(); ++y) {
            auto* row = reinterpret_cast<quint16*>(grey.scanLine(y));
            std::fill(row, row + grey.width(), kShippedGrey16);
        }
        const QString file = scene + "/grey16.png";
        ASSERT_TRUE(grey.save(file, "PNG"));
        // The observations lie beside view_NN.pgm; the images are links to
        // the one grey file.
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::LinkViewsTo(scene, file, 4, &s_images));
        s_reference = s_scene.reference;
        // The fixed reference points: the reference set renumbered and moved.
        QFile fixed(scene + "/fixed.obc");
        ASSERT_TRUE(fixed.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream out(&fixed);
        out << "# number X Y Z\n";
        for (const sShippedPoint& p : s_reference) {
            sShippedPoint f = p;
            f.number += kFixedNumberOffset;
            f.xyz[0] += kFixedShiftX;
            s_fixed.push_back(f);
            out << f.number << ' ' << QString::number(f.xyz[0], 'f', 6) << ' ' << QString::number(f.xyz[1], 'f', 6)
                << ' ' << QString::number(f.xyz[2], 'f', 6) << '\n';
        }
    }

    static void CreateComponents()
    {
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::CreateComponents(s_api->components, s_scene, &s_template));
    }

    // The user picks "Fixed" as the reference set's type in its editor.
    static void MakeReferenceFixedInTheGallery()
    {
        QString chosen;
        cScript script({
            OrqDialogScript::EditFirstInGallery("cORQ_WgReferences"),
            {ModalIs("cORQ_DlgEditReferences"),
             [&] {
                 QWidget* editor = Modal("cORQ_DlgEditReferences");
                 auto* type = ChildOf(editor, "cORQ_WgMetaReference")->findChild<QComboBox*>();
                 ASSERT_NE(type, nullptr);
                 ASSERT_GE(type->count(), 2);
                 type->setCurrentIndex(1);
                 chosen = type->currentText();
                 QMetaObject::invokeMethod(editor, "accept", Qt::QueuedConnection);
             }},
            {ModalIs("cORQ_DlgComponentGallery"), [] { Reject("cORQ_DlgComponentGallery"); }},
        }, kShippedScriptLimitMs);
        EXPECT_EQ(s_api->showGallery(nullptr, orq_UserInterfaceMode_Advanced, 4), orq_Success);
        ASSERT_TRUE(script.Finished()) << "stopped after step " << script.StepsDone();
        EXPECT_TRUE(chosen.contains("Fixed", Qt::CaseInsensitive)) << chosen.toStdString();
    }

    static void Measure()
    {
        ASSERT_EQ(s_api->useTemplate(s_template.c_str(), true), orq_Success);
        ASSERT_EQ(s_api->setName(L"Hall 9", 1), orq_Success);
        for (const QString& image : s_images)
            ASSERT_EQ(s_api->addImage(0, ShippedWide(image).c_str()), orq_Success);
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->startMeasureNoGui(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        ASSERT_EQ(s_api->waitForMeasurement(id, 240000), orq_Success);
        s_measurement = id;
    }

    // Opens the measurement dialog on the measured project, which runs its
    // orientation and bundle again, and plays the steps in it.
    static void InMeasurementDialog(std::vector<cScript::Step> steps)
    {
        OrqDialogScript::PlayInMeasurementDialog(
            s_api->measureWithGui, s_measurement, std::move(steps),
            orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_NoImageMeasurement | orq_MeasureFlag_Silent,
            kShippedScriptLimitMs);
    }

    static QTemporaryDir* s_dir;
    static sShippedApi* s_api;
    static OrqShippedScene::sScene s_scene;
    static QStringList s_images;
    static std::vector<sShippedPoint> s_reference;
    static std::vector<sShippedPoint> s_fixed;
    static std::wstring s_template;
    static std::wstring s_measurement;
};

QTemporaryDir* ShippedViewsTest::s_dir = nullptr;
sShippedApi* ShippedViewsTest::s_api = nullptr;
OrqShippedScene::sScene ShippedViewsTest::s_scene;
QStringList ShippedViewsTest::s_images;
std::vector<sShippedPoint> ShippedViewsTest::s_reference;
std::vector<sShippedPoint> ShippedViewsTest::s_fixed;
std::wstring ShippedViewsTest::s_template;
std::wstring ShippedViewsTest::s_measurement;

// The fixed reference page: the points that each view draws answer a hover
// with their tool tip, the measured points in the measurement view and the
// fixed reference points in the reference view, whose tip tells the number
// and coordinates as the reference table holds them (not the measured point
// of the same row).
TEST_F(ShippedViewsTest, FixedReferencePageDrawsBothViewsAndTipsTheReferencePoint)
{
    QWidget* refView = nullptr;
    QWidget* meaView = nullptr;
    cShippedHover meaHover, refHover;
    InMeasurementDialog({
        {[&] {
             QWidget* page = ChildOf(Modal("cORQ_DlgMeaMain"), "cORQ_WgFixedReferencePoints");
             if (!page)
                 return false;
             refView = ChildOf(page->findChild<QWidget*>("FixedPointsRef3DView"), "cORQ_WgFixedPointsRef3D");
             meaView = ChildOf(page->findChild<QWidget*>("FixedPointsMea3DView"), "cORQ_WgFixedPointsMea3D");
             if (!refView || !meaView)
                 return false;
             ShowTabOf(page);
             return true;
         },
         [] {}},
        // The measured points come with the dialog's run.
        {[&] { return meaHover.Tick(meaView); },
         [&] {
             QWidget* page = ChildOf(Modal("cORQ_DlgMeaMain"), "cORQ_WgFixedReferencePoints");
             for (QPushButton* button : page->findChildren<QPushButton*>())
                 if (button->toolTip() == "Import fix reference points")
                     QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
         }},
        {ModalIs("QFileDialog"),
         [&] {
             auto* files = qobject_cast<QFileDialog*>(Modal("QFileDialog"));
             files->selectFile(s_dir->filePath("scene/fixed.obc"));
             QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
         }},
        {[&] { return Modal("cORQ_DlgMeaMain") && refHover.Tick(refView); }, [] {}},
    });
    // A measured point of the scene.
    const QString meaTip = meaHover.Tip();
    ASSERT_FALSE(meaTip.isEmpty()) << "no measured point answers a hover in the measurement view ("
                                   << meaHover.Tried() << " spots tried)";
    const int measured = ShippedTipValue(meaTip, "Number:").toInt();
    EXPECT_TRUE(measured > 0 && (measured < kFixedNumberOffset || measured >= 10000)) << meaTip.toStdString();
    EXPECT_TRUE(meaTip.contains("Rays:")) << meaTip.toStdString();

    const QString tip = refHover.Tip();
    ASSERT_FALSE(tip.isEmpty()) << "no reference point answers a hover in the reference view ("
                                << refHover.Tried() << " spots tried)";
    const int number = ShippedTipValue(tip, "Number:").toInt();
    const sShippedPoint* fixed = nullptr;
    for (const sShippedPoint& p : s_fixed)
        if (p.number == number)
            fixed = &p;
    ASSERT_NE(fixed, nullptr) << "not a fixed reference point: " << tip.toStdString();
    const QLocale locale;
    const char* axes[3] = {"X:", "Y:", "Z:"};
    for (int k = 0; k < 3; ++k) {
        bool ok = false;
        const double shown = locale.toDouble(ShippedTipValue(tip, axes[k]), &ok);
        EXPECT_TRUE(ok) << tip.toStdString();
        EXPECT_NEAR(shown, fixed->xyz[k], 0.0015) << axes[k] << " of point " << number;
    }
    EXPECT_FALSE(tip.contains("Rays:")) << "a measured point's tip: " << tip.toStdString();
}

// The image information dialog's image view: the project's 16-bit image
// shows in its grey, and "Project measured points" shows the measured points
// over it and takes them away again. (The kernel reports no target ellipses
// for images whose targets it read from observation files, so the detected
// targets have no outline to show here.)
TEST_F(ShippedViewsTest, ImageViewShowsTheSixteenBitImageAndSwitchesItsOverlays)
{
    QWidget* view = nullptr;
    QPushButton* project = nullptr;
    double imageShare = 0;
    int before = 0, projected = 0, after = 0;
    auto centreGreyShare = [](const QImage& frame) {
        int grey = 0, all = 0;
        for (int y = frame.height() / 4; y < 3 * frame.height() / 4; y += 2)
            for (int x = frame.width() / 4; x < 3 * frame.width() / 4; x += 2, ++all) {
                const QRgb c = frame.pixel(x, y);
                grey += std::abs(qGray(c) - kShippedGrey8) <= 12 && std::abs(qRed(c) - qBlue(c)) <= 12;
            }
        return all ? double(grey) / all : 0.0;
    };
    int settle = 0;
    InMeasurementDialog({
        // The details of the first image, once its measurement is known.
        {[] {
             QWidget* dialog = Modal("cORQ_DlgMeaMain");
             if (!dialog)
                 return false;
             for (QWidget* tile : dialog->findChildren<QWidget*>())
                 if (tile->inherits("cORQ_WgMeaImageData"))
                     for (QPushButton* details : tile->findChildren<QPushButton*>())
                         if (details->isEnabled()) {
                             ShowTabOf(tile);
                             QMetaObject::invokeMethod(details, "click", Qt::QueuedConnection);
                             return true;
                         }
             return false;
         },
         [] {}},
        {ModalIs("cORQ_DlgMeaImageInfo"),
         [&] {
             QWidget* dialog = Modal("cORQ_DlgMeaImageInfo");
             dialog->resize(900, 700);
             view = dialog->findChild<QWidget*>("ImageView");
             ASSERT_NE(view, nullptr);
             ShowTabOf(view);
         }},
        {[&] {
             if (!view)
                 return true;
             const QImage frame = ViewFrame(view);
             // The view makes its buttons once it has started.
             for (QPushButton* button : view->findChildren<QPushButton*>())
                 if (button->toolTip() == "Project the measured 3D points into the image")
                     project = button;
             imageShare = centreGreyShare(frame);
             before = ShippedCount(frame, ShippedPurple);
             // Centred 300 ms after the image came: a few frames more.
             return project && imageShare > 0.5 && ++settle > 20;
         },
         [&] {
             if (project)
                 project->click();
         }},
        {[&] {
             const QImage frame = ViewFrame(view);
             projected = ShippedCount(frame, ShippedPurple);
             return projected > before + 20;
         },
         [&] { project->click(); }},
        {[&] {
             after = ShippedCount(ViewFrame(view), ShippedPurple);
             return after < projected / 10;
         },
         [] {}},
    });
    ASSERT_NE(view, nullptr) << "no image view in the image information dialog";
    ASSERT_NE(project, nullptr) << "no button that projects the measured points";
    EXPECT_GT(imageShare, 0.5) << "the 16-bit image does not show in its grey";
    EXPECT_LT(before, 20) << "projected points show before they are switched on";
    EXPECT_GT(projected, before + 20) << "the projected points do not show";
    EXPECT_LT(after, projected / 10) << "the projected points stay after switching them off";
}

} // namespace
