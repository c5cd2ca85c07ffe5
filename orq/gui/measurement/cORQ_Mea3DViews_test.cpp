// A measurement of a synthetic scene run through the measurement dialog on
// the kernel stand-in, looked at in the dialog's 3D views on Mesa's software
// rasteriser: the measured points with their numbers, the cameras and the
// scale bars at their projected pixels, the rays of a clicked point, the
// kernel's values in the tool tips (also by hovering), a camera's image
// information on a double click, a reference point paired with a measured
// point by one click in each view of the fixed reference page, and the camera
// check's image in the image view.
#include "cORQ_3DImageWg.h"
#include "cORQ_3DMeasurementWg.h"
#include "cORQ_DlgCheckCamera.h"
#include "cORQ_DlgMeaImageInfo.h"
#include "cORQ_DlgMeaMain.h"
#include "cORQ_WgFixedPoints3DViews.h"
#include "cORQ_WgFixedReferencePoints.h"
#include "cORQ_WgMea3DView.h"

#include "GuiTestSupport.h"
#include "ORQ_API.h"
#include "VelmarView/View_EventDispatcher.h"
#include "Zat/cZat_CameraControl.h"
#include "Zat/cZat_Window.h"
#include "cORQ_Instance.h"
#include "qMod_CommonCheckCameraK5Settings.h"
#include "qMod_CommonMeaMain.h"
#include "qORQ_BaseDI.h"
#include "testing/SyntheticTemplate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLocale>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace {

bool Mea3DWaitUntil(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

QPoint Mea3DProjected(cORQ_3DBaseWg* view, const double xyz[3])
{
    const float world[3] = {float(xyz[0]), float(xyz[1]), float(xyz[2])};
    float px = -1, py = -1;
    view->Window()->MainCamera()->Project(world, px, py);
    return QPoint(int(std::lround(px)), int(std::lround(py)));
}

template <typename Pred>
bool Mea3DColourNear(const QImage& image, QPoint p, int radius, Pred pred)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint q = p + QPoint(dx, dy);
            if (image.rect().contains(q) && pred(image.pixel(q)))
                return true;
        }
    return false;
}

// Differs clearly from the background colour.
bool Mea3DDrawn(QRgb c, QRgb background)
{
    return std::abs(qRed(c) - qRed(background)) + std::abs(qGreen(c) - qGreen(background)) +
               std::abs(qBlue(c) - qBlue(background)) >
           45;
}
bool Mea3DPurple(QRgb c)
{
    return qBlue(c) > qRed(c) + 30 && qBlue(c) > qGreen(c) + 60 && qRed(c) > qGreen(c) + 10;
}
bool Mea3DCameraBlue(QRgb c)
{
    return qRed(c) < 60 && qBlue(c) > 100 && qGreen(c) > 60;
}
// Green rays (observations whose state bit 0 is set) or red ones.
bool Mea3DRay(QRgb c)
{
    return (qGreen(c) > qRed(c) + 30 && qGreen(c) > qBlue(c) + 40) ||
           (qRed(c) > qGreen(c) + 80 && qRed(c) > qBlue(c) + 70);
}

class Mea3DViewsTest : public OrqGuiTesting::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qputenv("ORQ_APPDATA_DIR", (privateFolder() + "/appdata").toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", (privateFolder() + "/documents").toLocal8Bit());
        qputenv("ZEPH_DATA_DIR", (privateFolder() + "/kernel").toLocal8Bit());
        qunsetenv("ZEPH_FAIL");
        ASSERT_EQ(gORQ_Init(1), orq_Success);
        // The shipped library's start-up makes the views' dispatcher and
        // starts the engine; this program has the views without it.
        cView_EventDispatcher::Create();
        velmar_view::InitializeEngine();
        m_instance = cORQ_Instance::Get();
        ASSERT_NE(m_instance, nullptr);
        const QString projects = privateFolder() + "/projects";
        ASSERT_TRUE(QDir().mkpath(projects));
        ASSERT_EQ(gORQ_SetProjectDirectory(projects.toStdWString().c_str()), orq_Success);
        ASSERT_NE(m_instance->CreateEventHandler(), nullptr);

        zeph::compute::SynthOptions options;
        options.images = 4;
        options.reference = 10;
        options.coded = 6;
        options.uncoded = 4;
        options.scaleBars = 1;
        options.noise = 0.05;
        options.seed = 11;
        OrqTesting::sSyntheticScene made;
        ASSERT_NO_FATAL_FAILURE(OrqTesting::WriteSyntheticScene(options, privateFolder() + "/scene", &made));
        m_synth = made.synth;
        m_scene = made.folder;
        m_images = made.images;
        OrqTesting::sSyntheticTemplate ids;
        ASSERT_NO_FATAL_FAILURE(OrqTesting::CreateSyntheticTemplate(m_synth, &ids));
        m_template = QString::fromStdWString(ids.templateId);
    }

    // Makes the scene's reference set one of fixed reference points (mode
    // 1), so that the measurement dialog shows its fixed reference page.
    void UseFixedReferencePoints()
    {
        sORQ_ComponentListItem items[4];
        std::memset(items, 0, sizeof(items));
        unsigned count = 0;
        ASSERT_EQ(gORQ_Components_GetItemCount(orq_Cmp_Reference, &count), orq_Success);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(gORQ_Components_GetItemList(orq_Cmp_Reference, items, 4), orq_Success);
        auto di = qORQ_BaseDI::Create(m_instance->GetConduit(), QString::fromWCharArray(items[0].sID));
        ASSERT_TRUE(di);
        cORQ_DILockScope lock(di.get(), true);
        ASSERT_TRUE(lock.IsLocked());
        ASSERT_EQ(di->SelectPage("Reference_Default"), 0);
        ASSERT_EQ(di->BeginEdit(), 0);
        ASSERT_EQ(di->MoveTo(0), 0);
        ASSERT_EQ(di->SetData(5, sORQ_DataValue::Int(1)), 0);
        ASSERT_EQ(di->Post(), 0);
    }
    void TearDown() override
    {
        if (m_instance && m_instance->GetEventHandler())
            m_instance->DestroyEventHandler();
        while (gORQ_IsInitialized() == orq_Success)
            gORQ_Release();
        cORQ_Instance::DestroyInstance();
        qunsetenv("ZEPH_DATA_DIR");
        GuiTest::TearDown();
    }

    // Runs the scene's measurement through the dialog, shown, until it has
    // finished; false when it did not.
    bool Measure(cORQ_DlgMeaMain& dlg, const QString& name)
    {
        dlg.PresetProjectName(name, 0);
        dlg.PresetTemplate(m_template, false);
        std::map<int, QStringList> images{{0, m_images}};
        dlg.PresetImages(images);
        dlg.resize(1000, 760);
        dlg.show();
        dlg.OnClickStart();
        return Mea3DWaitUntil([&] { return dlg.MeasurementState() == 4; }, 240000);
    }

    // The measured points as the C API reads them.
    std::vector<sORQ_Point> MeasuredPoints(const QString& id)
    {
        std::vector<sORQ_Point> points;
        void* h = nullptr;
        const std::wstring wide = id.toStdWString();
        if (gORQ_Object_Open(wide.c_str(), orq_OpenRead, &h) != orq_Success)
            return points;
        unsigned count = 0;
        if (gORQ_Project_GetCoordinateCount(h, &count, orq_PointType_All) == orq_Success && count > 0) {
            points.resize(count);
            if (gORQ_Project_GetCoordinates(h, points.data(), count, orq_PointType_All) != orq_Success)
                points.clear();
        }
        gORQ_Object_Close(h);
        return points;
    }

    // Starts the view's engine; false (and a failure when OpenGL is
    // required) when there is none.
    static bool ViewReady(cORQ_3DBaseWg* view)
    {
        if (view->RenderFrame().isNull() || !view->IsViewReady()) {
            if (std::getenv("ORQ_REQUIRE_GL"))
                ADD_FAILURE() << "no OpenGL view on this machine";
            return false;
        }
        return true;
    }

    static QImage Settled(cORQ_3DBaseWg* view)
    {
        for (int i = 0; i < 6; ++i) {
            view->ProcessEngineMessages(1);
            QApplication::processEvents();
        }
        return view->RenderFrame();
    }

    // Clicks without modifier (the view waits for a possible double click
    // first) and lets the pick come back.
    static void Click(cORQ_3DBaseWg* view, QPoint at)
    {
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
        QTest::qWait(QApplication::doubleClickInterval() + 150);
        view->ProcessEngineMessages(3);
        QApplication::processEvents();
    }
    // The same until what the click does has happened: the view acts on a
    // single click only once the double-click interval has passed on its own
    // timer, which a fixed wait on a busy machine does not always see fire.
    static bool ClickUntil(cORQ_3DBaseWg* view, QPoint at, const std::function<bool()>& done)
    {
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
        return Mea3DWaitUntil(
            [&] {
                view->ProcessEngineMessages(1);
                return done();
            },
            60000);
    }

    template <typename Page>
    static Page* FindTab(cORQ_DlgMeaMain& dlg, int* index = nullptr)
    {
        for (int i = 0; i < dlg.Tabs()->count(); ++i)
            if (auto* page = qobject_cast<Page*>(dlg.Tabs()->widget(i))) {
                if (index)
                    *index = i;
                return page;
            }
        return nullptr;
    }

    cORQ_Instance* m_instance = nullptr;
    zeph::compute::SynthScene m_synth;
    QString m_scene;
    QStringList m_images;
    QString m_template;
};

TEST_F(Mea3DViewsTest, MeasurementDialogShowsPointsNumbersCamerasScaleBarsAndRaysAndReadsTheKernelForToolTips)
{
    cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced, orq_MeasureFlag_NoAdditionalImages);
    ASSERT_TRUE(Measure(dlg, "View3D")) << "the measurement did not finish";
    int tab = -1;
    auto* page = FindTab<cORQ_WgMea3DView>(dlg, &tab);
    ASSERT_NE(page, nullptr);
    dlg.Tabs()->setCurrentIndex(tab);
    QApplication::processEvents();
    cORQ_3DMeasurementWg* view = page->View();
    if (!ViewReady(view))
        GTEST_SKIP() << "no OpenGL";
    ASSERT_EQ(view->CameraObjects().size(), m_images.size());
    ASSERT_EQ(view->ScaleObjects().size(), int(m_synth.scene.scales.size()));
    view->SetPointSize(6);
    const QImage frame = Settled(view);
    OrqGuiTesting::SavePicture(frame, "mea3d_dialog_view");
    ASSERT_GT(frame.width(), 300);

    // Every measured point where it projects.
    const std::vector<sORQ_Point> points = MeasuredPoints(dlg.MeasurementId());
    ASSERT_GE(points.size(), 10u);
    const QRgb background = frame.pixel(frame.width() - 3, 3);
    auto drawnPixel = [background](QRgb c) { return Mea3DDrawn(c, background); };
    int drawn = 0;
    for (const sORQ_Point& p : points) {
        const double xyz[3] = {p.dX, p.dY, p.dZ};
        drawn += Mea3DColourNear(frame, Mea3DProjected(view, xyz), 2, drawnPixel);
    }
    EXPECT_EQ(drawn, int(points.size()));
    // The cameras at the images' projection centres.
    for (const auto& pose : m_synth.poses) {
        const double centre[3] = {pose.x, pose.y, pose.z};
        EXPECT_TRUE(Mea3DColourNear(frame, Mea3DProjected(view, centre), 4, Mea3DCameraBlue))
            << "camera at " << pose.x << ", " << pose.y << ", " << pose.z;
    }
    // The scale bars between their end points.
    for (const auto& bar : m_synth.scene.scales) {
        const auto& a = m_synth.points.at(bar.point1);
        const auto& b = m_synth.points.at(bar.point2);
        for (double t : {0.3, 0.5, 0.7}) {
            const double at[3] = {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
            EXPECT_TRUE(Mea3DColourNear(frame, Mea3DProjected(view, at), 3, Mea3DPurple)) << bar.name << " at " << t;
        }
    }

    // A reference point (not the end of a scale bar, whose body would be
    // picked instead).
    sORQ_Point first;
    int firstRow = 0;
    for (; firstRow < int(points.size()); ++firstRow)
        if (view->GetMeaPointData(view->MeasurementModel(), firstRow, &first) && first.iNum < 100)
            break;
    ASSERT_LT(firstRow, int(points.size()));
    // A point's rays go to the cameras that saw it; a click into empty space
    // takes them away.
    const double p0[3] = {first.dX, first.dY, first.dZ};
    EXPECT_TRUE(view->ShowPointRays(firstRow));
    ASSERT_TRUE(view->GreenRayLayer() >= 0 || view->RedRayLayer() >= 0) << "no rays";
    const QImage rays = Settled(view);
    OrqGuiTesting::SavePicture(rays, "mea3d_dialog_rays");
    int raysSeen = 0;
    for (const auto& pose : m_synth.poses) {
        const double mid[3] = {(p0[0] + pose.x) / 2, (p0[1] + pose.y) / 2, (p0[2] + pose.z) / 2};
        raysSeen += Mea3DColourNear(rays, Mea3DProjected(view, mid), 2, Mea3DRay);
    }
    EXPECT_GE(raysSeen, 2);
    Click(view, QPoint(3, 3));
    const QImage cleared = Settled(view);
    for (const auto& pose : m_synth.poses) {
        const double mid[3] = {(p0[0] + pose.x) / 2, (p0[1] + pose.y) / 2, (p0[2] + pose.z) / 2};
        EXPECT_FALSE(Mea3DColourNear(cleared, Mea3DProjected(view, mid), 1, Mea3DRay));
    }
    // A ctrl-click toggles the point's selection as the kernel holds it,
    // also right after a selection made through the model that the view has
    // not drawn yet.
    auto stateOf = [&](int number) {
        for (const sORQ_Point& p : MeasuredPoints(dlg.MeasurementId()))
            if (p.iNum == number)
                return p.iState;
        return -1;
    };
    view->MeasurementModel()->DoSelection(eSelect_All);
    ASSERT_NE(stateOf(first.iNum) & 0x100, 0);
    QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, Mea3DProjected(view, p0));
    QTest::qWait(QApplication::doubleClickInterval() + 150);
    view->ProcessEngineMessages(3);
    EXPECT_EQ(stateOf(first.iNum) & 0x100, 0) << "the click toggled a stale state";
    view->MeasurementModel()->DoSelection(eSelect_None);
    // Rays of an image: one per measured point it observed.
    EXPECT_TRUE(view->AddRayFromImage(view->MeasurementModel(), 1));
    EXPECT_FALSE(view->AddRayFromImage(view->MeasurementModel(), 4711));
    EXPECT_FALSE(view->AddRayFromPoint(nullptr, first.iNum));
    // Tool tips read the kernel's pages.
    const QString pointTip = view->GetPointToolTip(firstRow, QString(), true);
    EXPECT_TRUE(pointTip.contains("Number:") && pointTip.contains("X:") && pointTip.contains("Rays:"))
        << pointTip.toStdString();
    EXPECT_EQ(first.iValidValues & (1 | 8 | 32), 1 | 8 | 32);
    EXPECT_TRUE(pointTip.contains(QString(">%1<").arg(first.iNum)));
    EXPECT_GE(first.iRays, 2);
    // Images are numbered from 1 in the kernel; the tip shows the number + 1.
    const QString imageTip = view->GetImageToolTip(1);
    EXPECT_TRUE(imageTip.contains(">2<") && imageTip.contains("Om:")) << imageTip.toStdString();
    const QString scaleTip = view->GetScaleToolTip(0);
    EXPECT_TRUE(scaleTip.contains(QString::fromStdString(m_synth.scene.scales[0].name)) &&
                scaleTip.contains("Nominal length:"))
        << scaleTip.toStdString();
    EXPECT_TRUE(view->GetPointToolTip(int(points.size()) + 5, QString(), true).isEmpty());
    EXPECT_TRUE(view->GetImageToolTip(999).isEmpty());

    // Hovering shows the tip of what is under the cursor: the point's values,
    // a camera's image, nothing over empty space.
    // Qt hides a tip 300 ms after it is told to: each hover starts once the
    // last one's tip is gone, or a quick hover would read that tip again.
    auto hover = [view](QPoint at) {
        QToolTip::hideText();
        Mea3DWaitUntil([] { return !QToolTip::isVisible(); }, 5000);
        QHelpEvent help(QEvent::ToolTip, at, view->mapToGlobal(at));
        QApplication::sendEvent(view, &help);
        view->ProcessEngineMessages(3);
        QApplication::processEvents();
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    const QString pointHover = hover(Mea3DProjected(view, p0));
    EXPECT_TRUE(pointHover.contains(QString(">%1<").arg(first.iNum)) && pointHover.contains("Rays:"))
        << pointHover.toStdString();
    // A pixel of the first image's camera, as the view shows it now.
    auto findCamera = [&] {
        const QImage now = Settled(view);
        const double c0[3] = {m_synth.poses[0].x, m_synth.poses[0].y, m_synth.poses[0].z};
        const QPoint centre = Mea3DProjected(view, c0);
        // Inside the camera's body: the pixel and its neighbours are its colour.
        auto inside = [&](QPoint p) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (!now.rect().contains(p + QPoint(dx, dy)) || !Mea3DCameraBlue(now.pixel(p + QPoint(dx, dy))))
                        return false;
            return true;
        };
        for (int r = 0; r <= 12; ++r)
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx)
                    if (inside(centre + QPoint(dx, dy)))
                        return centre + QPoint(dx, dy);
        return QPoint(-1, -1);
    };
    const QPoint onCamera = findCamera();
    ASSERT_GE(onCamera.x(), 0);
    const QString cameraHover = hover(onCamera);
    EXPECT_TRUE(cameraHover.contains("Image") && cameraHover.contains("Om:")) << cameraHover.toStdString();
    EXPECT_TRUE(hover(QPoint(3, 3)).isEmpty());

    // A double click on a camera opens the information of its image, but not
    // while the view is not interactive.
    QString opened;
    int openedRow = -1;
    QTimer closer;
    closer.setInterval(30);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* info = qobject_cast<cORQ_DlgMeaImageInfo*>(modal)) {
            opened = info->metaObject()->className();
            openedRow = info->CurrentIndex();
            info->reject();
        }
    });
    closer.start();
    // As a mouse delivers it: press, release, double click, release.
    auto doubleClick = [view](QPoint at) {
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at);
        QTest::qWait(QApplication::doubleClickInterval() + 150);
        view->ProcessEngineMessages(3);
        QTest::qWait(200);
    };
    view->SetInteractive(false);
    doubleClick(onCamera);
    EXPECT_TRUE(opened.isEmpty());
    view->SetInteractive(true);
    // The double click also centres the view there.
    const QPoint cameraNow = findCamera();
    ASSERT_GE(cameraNow.x(), 0);
    doubleClick(cameraNow);
    // The dialog opens once the pick is back, which a busy machine delays.
    EXPECT_TRUE(Mea3DWaitUntil(
        [&] {
            view->ProcessEngineMessages(3);
            return !opened.isEmpty();
        },
        5000));
    EXPECT_EQ(opened, "cORQ_DlgMeaImageInfo");
    EXPECT_EQ(openedRow, 0);

    dlg.reject();
}

TEST_F(Mea3DViewsTest, ReferencePointIsPairedByAClickInEachViewOfTheFixedReferencePage)
{
    ASSERT_NO_FATAL_FAILURE(UseFixedReferencePoints());
    cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced, orq_MeasureFlag_NoAdditionalImages);
    ASSERT_TRUE(Measure(dlg, "Pairing")) << "the measurement did not finish";
    int tab = -1;
    auto* page = FindTab<cORQ_WgFixedReferencePoints>(dlg, &tab);
    ASSERT_NE(page, nullptr) << "no fixed reference page";
    dlg.Tabs()->setCurrentIndex(tab);
    // The reference points come from a file, as the page's import brings them.
    ASSERT_EQ(page->TableModel()->ImportFile(m_scene + "/reference.obc", 0), 0);
    page->RefView()->ReloadPoints();
    page->TableView()->reset();
    QApplication::processEvents();
    cORQ_WgFixedPointsRef3D* refView = page->RefView()->View();
    cORQ_WgFixedPointsMea3D* meaView = page->MeaView()->View();
    if (!ViewReady(refView) || !ViewReady(meaView))
        GTEST_SKIP() << "no OpenGL";
    refView->SetPointSize(12);
    meaView->SetPointSize(12);
    Settled(refView);
    Settled(meaView);

    QList<sORQ_FixedRefPnt> fixed;
    auto* model = meaView->MeasurementModel();
    ASSERT_NE(model, nullptr);
    model->GetFixedRefPnts(&fixed);
    ASSERT_GE(fixed.size(), 3);
    // The third reference point, clicked in the reference view, becomes the
    // row a manual pick writes to.
    const int row = 2;
    const double refAt[3] = {fixed[row].dX, fixed[row].dY, fixed[row].dZ};
    ClickUntil(refView, Mea3DProjected(refView, refAt), [&] { return page->TargetRow() == row; });
    ASSERT_EQ(page->TargetRow(), row);
    EXPECT_EQ(page->TableView()->currentIndex().row(), row);
    // Its tool tip tells the reference point of that row: number and
    // coordinates from the reference table, no rays (those belong to
    // measured points).
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const QString refTip = refView->GetPointToolTip(row, QString(), true);
    EXPECT_TRUE(refTip.contains(QString(">%1<").arg(fixed[row].iNumber))) << refTip.toStdString();
    EXPECT_TRUE(refTip.contains(locale.toString(fixed[row].dX, 'f', m_instance->GetDataDecimalPlaces())) &&
                refTip.contains(locale.toString(fixed[row].dZ, 'f', m_instance->GetDataDecimalPlaces())))
        << refTip.toStdString();
    EXPECT_FALSE(refTip.contains("Rays:")) << "the measured point of the row: " << refTip.toStdString();

    // A measured point other than its namesake, clicked in the measurement
    // view, is assigned to it.
    const std::vector<sORQ_Point> points = MeasuredPoints(dlg.MeasurementId());
    const sORQ_Point* other = nullptr;
    for (const sORQ_Point& p : points)
        if (p.iNum != fixed[row].iNumber && p.iNum < 100) {
            other = &p;
            break;
        }
    ASSERT_NE(other, nullptr);
    const double meaAt[3] = {other->dX, other->dY, other->dZ};
    QList<sORQ_FixedRefPnt> after;
    ClickUntil(meaView, Mea3DProjected(meaView, meaAt), [&] {
        model->GetFixedRefPnts(&after);
        return after.size() > row && after[row].iAssigned == other->iNum;
    });
    model->GetFixedRefPnts(&after);
    ASSERT_EQ(after.size(), fixed.size());
    EXPECT_EQ(after[row].iAssigned, other->iNum);
    for (int i = 0; i < after.size(); ++i)
        if (i != row) {
            EXPECT_NE(after[i].iAssigned, other->iNum) << "row " << i;
        }
    dlg.reject();
}

// The camera check shows a memory-card camera's check image in the image
// view of the measurement dialogs, and the pixel under the mouse, which that
// view reports, fills the information panel.
TEST_F(Mea3DViewsTest, CameraCheckDrawsItsCheckImageAndReportsThePixelUnderTheMouse)
{
    sORQ_Camera cam;
    std::memset(&cam, 0, sizeof(cam));
    std::wcsncpy(cam.sName, L"Card camera", ORQ_NAME_LENGTH - 1);
    cam.iResolutionX = 64;
    cam.iResolutionY = 48;
    cam.dSensorWidth = 6.4;
    cam.dSensorHeight = 4.8;
    cam.dCK = 8;
    cam.iTransferMode = 0;
    sORQ_ComponentListItem item;
    std::memset(&item, 0, sizeof(item));
    ASSERT_EQ(gORQ_Components_CreateCamera(&cam, item.sID, ORQ_NAME_LENGTH), orq_Success);
    sORQ_Template tpl;
    std::memset(&tpl, 0, sizeof(tpl));
    std::wcsncpy(tpl.sName, L"Card check", ORQ_NAME_LENGTH - 1);
    tpl.uItemCount = 1;
    tpl.pItems = &item;
    wchar_t id[256] = {0};
    ASSERT_EQ(gORQ_Components_CreateTemplate(&tpl, id, 256), orq_Success);

    cORQ_DlgCheckCamera dlg(QString::fromWCharArray(id), false);
    dlg.resize(800, 500);
    dlg.show();
    cORQ_3DImageWg* view = dlg.ImageView();
    if (!ViewReady(view))
        GTEST_SKIP() << "no OpenGL";
    // Dark on the left, orange on the right.
    QImage check(64, 48, QImage::Format_RGB888);
    check.fill(QColor(200, 100, 0));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 32; ++x)
            check.setPixelColor(x, y, QColor(20, 20, 20));
    const QString file = privateFolder() + "/card.bmp";
    ASSERT_TRUE(check.save(file));
    dlg.Model()->SetCheckImageFile(file);
    ASSERT_TRUE(Mea3DWaitUntil([&] { return dlg.ShownImage() != nullptr; }, 20000));
    // The kernel may hand the image on in colour or grey: bright right, dark
    // left, once the engine's loader thread has taken its texture in.
    Mea3DWaitUntil(
        [&] {
            view->ProcessEngineMessages(1);
            return qGray(view->RenderFrame().pixel(view->ImageToWidget(48, 24))) > 90;
        },
        20000);
    const QImage frame = Settled(view);
    EXPECT_GT(qGray(frame.pixel(view->ImageToWidget(48, 24))), 90);
    EXPECT_LT(qGray(frame.pixel(view->ImageToWidget(16, 24))), 40);

    const QPoint over = view->ImageToWidget(48, 24);
    EXPECT_TRUE(Mea3DWaitUntil(
        [&] {
            QTest::mouseMove(view, over + QPoint(1, 0));
            QTest::mouseMove(view, over);
            view->ProcessEngineMessages(1);
            return dlg.InfoBrowser()->toPlainText().contains("X [px]:4");
        },
        20000))
        << dlg.InfoBrowser()->toPlainText().toStdString();
    const QRegularExpressionMatch grey =
        QRegularExpression("Gray:\\s*(\\d+)").match(dlg.InfoBrowser()->toPlainText());
    ASSERT_TRUE(grey.hasMatch());
    EXPECT_GT(grey.captured(1).toInt(), 90);
}

} // namespace
