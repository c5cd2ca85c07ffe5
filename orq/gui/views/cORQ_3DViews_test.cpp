// The application's 3D views on Mesa's software rasteriser: what they are fed
// appears at its projected pixels, picks come back as point rows, and views
// without data stay empty and usable.
#include "cORQ_3DImageWg.h"
#include "cORQ_3DMeasurementWg.h"
#include "cORQ_3DReferenceWg.h"
#include "cORQ_ImageLabelLayout.h"
#include "sORQ_DataValue.h"

#include "GuiTestSupport.h"
#include "VelmarView/View_EventDispatcher.h"
#include "Zat/cZat_CameraControl.h"
#include "Zat/cZat_Window.h"
#include "cORQ_Event.h"
#include "qMod_CommonMeaMain.h"
#include "tORQ_ImageBuffer.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QSlider>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kViewW = 320, kViewH = 240;

void SaveViewFrame(const QImage& image, const char* name)
{
    if (const char* dir = std::getenv("ORQ_GRAB_DIR"))
        image.save(QString("%1/%2.png").arg(dir, name));
}

// A pixel of the colour within `radius` of p.
template <typename Pred>
bool ColourNear(const QImage& image, QPoint p, int radius, Pred pred)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint q = p + QPoint(dx, dy);
            if (image.rect().contains(q) && pred(image.pixel(q)))
                return true;
        }
    return false;
}

bool IsWhite(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
}
bool IsPurple(QRgb c)
{
    return qBlue(c) > qRed(c) + 40 && qBlue(c) > qGreen(c) + 60 && qRed(c) > qGreen(c) + 10;
}
bool IsCameraBlue(QRgb c)
{
    return qRed(c) < 60 && qBlue(c) > 100 && qGreen(c) > 60;
}
// The image labels' white, dimmed at the edges of their small glyphs;
// neither the photograph's grey nor the targets' green.
bool IsLabelWhite(QRgb c)
{
    return qGray(c) > 120 && std::abs(qRed(c) - qGreen(c)) < 24 && std::abs(qGreen(c) - qBlue(c)) < 24;
}

class ViewsTest : public OrqGuiTesting::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // What the library's start-up does before any view exists.
        cView_EventDispatcher::Create();
        velmar_view::InitializeEngine();
    }
    template <typename View>
    bool Ready(View& view)
    {
        view.resize(kViewW, kViewH);
        if (view.RenderFrame().isNull() || !view.IsViewReady()) {
            if (std::getenv("ORQ_REQUIRE_GL"))
                ADD_FAILURE() << "no OpenGL view on this machine";
            return false;
        }
        return true;
    }

    // Frames drawn until image pixel (x, y) no longer shows the grey it
    // showed before (the view's background, 51, before the first image):
    // the engine's loader thread takes an image's texture in on its own
    // time, later on a loaded machine. Bounded by a count of frames; the
    // test's own checks then tell whether the image showed.
    static void DrawUntilImageShows(cORQ_3DImageWg& view, int x, int y, int greyBefore = 51)
    {
        for (int i = 0; i < 2000; ++i) {
            view.ProcessEngineMessages(1);
            QApplication::processEvents();
            if (std::abs(qGreen(view.RenderFrame().pixel(view.ImageToWidget(x, y))) - greyBefore) > 6)
                return;
            QThread::yieldCurrentThread();
        }
    }

    // Ten frames drawn and their events handled: enough for the labels of
    // an image just set or zoomed to be laid out and drawn.
    static void DrawTenFrames(cORQ_3DImageWg& view)
    {
        for (int i = 0; i < 10; ++i) {
            view.ProcessEngineMessages(1);
            QApplication::processEvents();
        }
    }

    static QPoint Projected(cORQ_3DBaseWg& view, double x, double y, double z)
    {
        const float world[3] = {float(x), float(y), float(z)};
        float px = -1, py = -1;
        view.Window()->MainCamera()->Project(world, px, py);
        return QPoint(int(std::lround(px)), int(std::lround(py)));
    }

    // A small scene: four points on a plate, two cameras above it, one scale bar.
    static std::unique_ptr<cORQ_EventMeasured3dPnts> Points()
    {
        auto e = std::make_unique<cORQ_EventMeasured3dPnts>(1, 3);
        e->liCoordinates = {-60, -40, 0, 60, -40, 0, 60, 40, 0, -60, 40, 0};
        e->liNumbers = {1, 2, 3, 4};
        e->liStates = {1, 1, 1, 1};
        e->liColours = {0, 0, 0, 0}; // white
        return e;
    }
    static std::unique_ptr<cORQ_EventImageOriented> Cameras()
    {
        auto e = std::make_unique<cORQ_EventImageOriented>(1, 3);
        const float centres[2][3] = {{-40, 0, 150}, {40, 0, 150}};
        for (int i = 0; i < 2; ++i) {
            sORQ_EventImageEntry image;
            image.iNumber = i;
            image.iRow = i;
            e->liImages.push_back(std::move(image));
            sORQ_EventOrientation o;
            o.bHasPose = true;
            o.bOriented = true;
            std::memcpy(o.fPose, centres[i], sizeof(centres[i]));
            e->liOrientations.push_back(o);
        }
        return e;
    }
    static std::unique_ptr<cORQ_EventScalesUpdated> Scales()
    {
        auto e = std::make_unique<cORQ_EventScalesUpdated>(1, 3);
        sORQ_EventScale s;
        s.sName = "Bar";
        s.iRow = 0;
        const double a[3] = {-50, -20, 0}, b[3] = {50, -20, 0};
        std::memcpy(s.dP1, a, sizeof(a));
        std::memcpy(s.dP2, b, sizeof(b));
        e->liScales.push_back(s);
        return e;
    }
};

TEST_F(ViewsTest, MeasurementViewShowsPointsCamerasAndScaleBarsWhereTheyProject)
{
    cORQ_3DMeasurementWg view(nullptr, 3);
    if (!Ready(view))
        GTEST_SKIP() << "no OpenGL";
    view.SetPointSize(6);
    view.UpdateMeasuredPoints(Points().get());
    view.AddCameraPositions(Cameras().get());
    view.UpdateScales(Scales().get());
    EXPECT_EQ(view.CameraObjects().size(), 2u);
    EXPECT_EQ(view.ScaleObjects().size(), 1);
    view.SetStandardView(0); // from above
    view.ProcessEngineMessages(3);
    const QImage frame = view.RenderFrame();
    SaveViewFrame(frame, "measurement_view");
    const auto points = Points();
    for (int i = 0; i < 4; ++i) {
        const float* p = &points->liCoordinates[size_t(3 * i)];
        EXPECT_TRUE(ColourNear(frame, Projected(view, p[0], p[1], p[2]), 2, IsWhite)) << "point " << i + 1;
    }
    EXPECT_TRUE(ColourNear(frame, Projected(view, -25, -20, 0), 2, IsPurple)) << "scale bar";
    EXPECT_TRUE(ColourNear(frame, Projected(view, 25, -20, 0), 2, IsPurple)) << "scale bar";
    EXPECT_FALSE(ColourNear(frame, Projected(view, 0, 30, 0), 2, IsPurple));
    for (float x : {-40.0f, 40.0f})
        EXPECT_TRUE(ColourNear(frame, Projected(view, x, 0, 150), 4, IsCameraBlue)) << "camera at " << x;

    // Hiding scales and cameras takes them off the picture.
    view.OnShowScales(false);
    view.OnShowCameras(false);
    const QImage hidden = view.RenderFrame();
    EXPECT_FALSE(ColourNear(hidden, Projected(view, 25, -20, 0), 2, IsPurple));
    EXPECT_FALSE(ColourNear(hidden, Projected(view, 40, 0, 150), 4, IsCameraBlue));
    view.OnShowScales(true);
    view.OnShowCameras(true);
}

TEST_F(ViewsTest, ClickingAPointReportsItsRowAndTableSelectionsAreHighlighted)
{
    cORQ_3DMeasurementWg view(nullptr, 3);
    if (!Ready(view))
        GTEST_SKIP() << "no OpenGL";
    view.SetPointSize(10);
    view.UpdateMeasuredPoints(Points().get());
    view.SetStandardView(0);
    view.ProcessEngineMessages(3);
    QSignalSpy picked(&view, &cORQ_3DBaseWg::sigPointsSelected);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, Projected(view, 60, 40, 0));
    view.ProcessEngineMessages(3);
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.takeFirst().at(0).value<QList<int>>(), QList<int>{2});

    // Rows selected elsewhere show in the selection colour.
    view.HighlightRows({0});
    const QImage frame = view.RenderFrame();
    auto blueGreen = [](QRgb c) { return qRed(c) < 40 && qGreen(c) > 120 && qBlue(c) > 150; };
    EXPECT_TRUE(ColourNear(frame, Projected(view, -60, -40, 0), 2, blueGreen));
    EXPECT_FALSE(ColourNear(frame, Projected(view, 60, 40, 0), 2, blueGreen));

    // A view that is not interactive (a measurement runs) reports nothing.
    view.SetSelectionEnabled(false);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, Projected(view, 60, 40, 0));
    view.ProcessEngineMessages(3);
    EXPECT_EQ(picked.count(), 0);
}

// Later orientation events update the cameras they made; an image oriented
// only later gets its camera then. Points in inches arrive in millimetres.
TEST_F(ViewsTest, OrientationEventsUpdateTheirCamerasAndPointsArriveInMillimetres)
{
    cORQ_3DMeasurementWg view(nullptr, 3);
    if (!Ready(view))
        GTEST_SKIP() << "no OpenGL";
    auto first = Cameras();
    first->liOrientations[1].bOriented = false;
    view.AddCameraPositions(first.get());
    ASSERT_EQ(view.CameraObjects().size(), 1u);
    const uint64_t camera0 = view.CameraObjects().at(0);
    view.AddCameraPositions(Cameras().get());
    ASSERT_EQ(view.CameraObjects().size(), 2u);
    EXPECT_EQ(view.CameraObjects().at(0), camera0);
    view.AddCameraPositions(Cameras().get());
    EXPECT_EQ(view.CameraObjects().size(), 2u);

    view.SetPointSize(6);
    auto inches = std::make_unique<cORQ_EventMeasured3dPnts>(6, 3);
    inches->liCoordinates = {50.0f / 25.4f, 20.0f / 25.4f, 0};
    inches->liNumbers = {5};
    view.UpdateMeasuredPoints(inches.get());
    view.SetStandardView(0);
    view.ProcessEngineMessages(3);
    const QImage frame = view.RenderFrame();
    EXPECT_TRUE(ColourNear(frame, Projected(view, 50, 20, 0), 2, IsWhite));
    EXPECT_FALSE(ColourNear(frame, Projected(view, 50 / 25.4, 20 / 25.4, 0), 2, IsWhite));
}

// The context menus by view and mode; opening one again and again leaves
// nothing further behind in the view, and its slider shows the point size.
TEST_F(ViewsTest, ContextMenusShowTheirEntriesAndLeaveNothingBehind)
{
    const QStringList measurement = {"Show point &numbers", "Show &cameras", "Show &scales",
                                     "Show adapter &source points", "Show adapter &target points", "Center &all",
                                     "Change &rotation", "Point size", "Selection"};
    const QStringList reference = {"Show point &numbers", "Center &all", "Change &rotation", "Point size"};
    struct sMenuCase {
        bool referenceView;
        int mode;
        QStringList entries;
    } cases[] = {{false, 3, measurement + QStringList{"Deactivate selected points"}},
                 {false, 2, measurement + QStringList{"Deactivate selected points"}},
                 {false, 1, measurement},
                 {true, 3, reference}};
    for (const sMenuCase& c : cases) {
        std::unique_ptr<cORQ_3DBaseWg> view;
        if (c.referenceView)
            view = std::make_unique<cORQ_3DReferenceWg>(nullptr, c.mode);
        else
            view = std::make_unique<cORQ_3DMeasurementWg>(nullptr, c.mode);
        view->resize(kViewW, kViewH);
        view->SetPointSize(7);
        QStringList shown;
        int sliderValue = -1;
        auto open = [&] {
            shown.clear();
            QTimer closer;
            closer.setInterval(30);
            QObject::connect(&closer, &QTimer::timeout, [&] {
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    for (QAction* action : menu->actions())
                        if (!action->isSeparator())
                            shown << action->text();
                    if (auto* slider = view->findChild<QSlider*>())
                        sliderValue = slider->value();
                    menu->close();
                }
            });
            closer.start();
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), view->mapToGlobal(QPoint(5, 5)));
            view->ShowContextMenu(&event);
        };
        const std::string what = std::string(view->metaObject()->className()) + " mode " + std::to_string(c.mode);
        open();
        EXPECT_EQ(shown, c.entries) << what;
        EXPECT_EQ(sliderValue, 7) << what;
        const int children = view->findChildren<QObject*>().size();
        view->SetPointSize(9);
        open();
        open();
        EXPECT_EQ(view->findChildren<QObject*>().size(), children) << what;
        EXPECT_EQ(sliderValue, 9) << what;
    }
}

// The adapter switches step their display bits and check their actions
// without adapter objects; with adapter target points only, their switches
// are enabled, and hiding them takes them off the picture.
TEST_F(ViewsTest, AdapterSwitchesFollowTheirBitsAndTheAdapterObjectsThatExist)
{
    cORQ_3DMeasurementWg view(nullptr, 3);
    ASSERT_EQ(view.AdapterBits(), 1); // target points shown, source points hidden
    const int expected[] = {2, 3, 0, 1};
    for (int bits : expected) {
        view.OnToggleAdapterPoints();
        EXPECT_EQ(view.AdapterBits(), bits);
        EXPECT_EQ(view.ShowAdapterSourceAction()->isChecked(), (bits & 2) != 0) << bits;
        EXPECT_EQ(view.ShowAdapterTargetAction()->isChecked(), (bits & 1) != 0) << bits;
    }
    view.SetInteractive(true);
    EXPECT_FALSE(view.ShowAdapterSourceAction()->isEnabled());
    EXPECT_FALSE(view.ShowAdapterTargetAction()->isEnabled());
    EXPECT_FALSE(view.ToggleAdapterAction()->isEnabled());
    EXPECT_TRUE(view.DeactivateAction()->isEnabled());
    view.SetInteractive(false);
    EXPECT_FALSE(view.DeactivateAction()->isEnabled());

    if (!Ready(view))
        GTEST_SKIP() << "no OpenGL";
    view.SetPointSize(8);
    auto points = Points();
    points->liStates = {1, 1, 1, 1 | 0x80}; // the fourth point is an adapter target point
    view.UpdateMeasuredPoints(points.get());
    view.SetInteractive(true);
    EXPECT_FALSE(view.ShowAdapterSourceAction()->isEnabled());
    EXPECT_TRUE(view.ShowAdapterTargetAction()->isEnabled());
    EXPECT_TRUE(view.ToggleAdapterAction()->isEnabled());
    view.SetStandardView(0);
    view.ProcessEngineMessages(3);
    const QPoint target = Projected(view, -60, 40, 0);
    auto drawn = [](QRgb c) { return qRed(c) + qGreen(c) + qBlue(c) > 300; };
    EXPECT_TRUE(ColourNear(view.RenderFrame(), target, 2, drawn));
    view.OnShowAdapterTarget(false);
    EXPECT_EQ(view.AdapterBits(), 0);
    EXPECT_FALSE(ColourNear(view.RenderFrame(), target, 2, drawn));
    EXPECT_TRUE(ColourNear(view.RenderFrame(), Projected(view, 60, 40, 0), 2, drawn));
}

TEST_F(ViewsTest, ViewsWithoutDataOrWithEmptyEventsStayEmptyAndUsable)
{
    cORQ_3DMeasurementWg view(nullptr, 3);
    if (!Ready(view))
        GTEST_SKIP() << "no OpenGL";
    view.UpdateMeasuredPoints(nullptr);
    view.AddCameraPositions(nullptr);
    view.UpdateScales(nullptr);
    cORQ_EventMeasured3dPnts empty(1, 3);
    view.UpdateMeasuredPoints(&empty);
    cORQ_EventImageOriented noImages(1, 3);
    view.AddCameraPositions(&noImages);
    // Undefined poses and scale ends are skipped.
    auto cameras = Cameras();
    cameras->liOrientations[0].fPose[0] = FLT_MAX;
    cameras->liOrientations[1].bOriented = false;
    view.AddCameraPositions(cameras.get());
    EXPECT_TRUE(view.CameraObjects().empty());
    auto scales = Scales();
    scales->liScales[0].dP1[0] = FLT_MAX;
    view.UpdateScales(scales.get());
    EXPECT_TRUE(view.ScaleObjects().isEmpty());
    EXPECT_EQ(view.PointsObject(cORQ_3DBaseWg::Normal), velmar_view::kView_NoHandle);
    view.OnSelectAll(); // no model: nothing to select
    view.OnRotate();
    view.OnCenterAll();
    EXPECT_FALSE(view.RenderFrame().isNull());

    cORQ_3DReferenceWg reference(nullptr, 3);
    reference.UpdateReferencePoints(); // no model
    reference.SetReferencePage("Reference_Points");
    if (Ready(reference))
        EXPECT_EQ(reference.PointsObject(cORQ_3DBaseWg::Normal), velmar_view::kView_NoHandle);
}

TEST_F(ViewsTest, ReferenceViewDrawsFixedReferencePoints)
{
    cORQ_3DReferenceWg view(nullptr, 3);
    if (!Ready(view))
        GTEST_SKIP() << "no OpenGL";
    view.SetPointSize(6);
    QList<sORQ_FixedRefPnt> points;
    const double xyz[3][3] = {{-40, -30, 0}, {100, -30, 0}, {-40, 80, 0}};
    for (int i = 0; i < 3; ++i) {
        sORQ_FixedRefPnt p;
        p.iNumber = i + 1;
        p.dX = xyz[i][0];
        p.dY = xyz[i][1];
        p.dZ = xyz[i][2];
        points.append(p);
    }
    view.SetFixedReferencePoints(points);
    view.SetStandardView(0);
    const QImage frame = view.RenderFrame();
    for (const auto& p : xyz)
        EXPECT_TRUE(ColourNear(frame, Projected(view, p[0], p[1], p[2]), 2, IsWhite));
    EXPECT_EQ(view.RowOfNumber(3), 2);
}

TEST_F(ViewsTest, ImageViewOffersBrighteningToItsOwnerKeepsItsLineWidthAndNarrowsForTheCameraCheck)
{
    cORQ_3DImageWg view(nullptr, 3);
    const QList<QAction*> actions = view.Actions();
    ASSERT_EQ(actions.size(), 8);
    QAction* brighten = actions[5];
    ASSERT_EQ(brighten->text(), "Brighten");
    QSignalSpy asked(&view, &cORQ_3DImageWg::sig_BrightenUpImage);
    brighten->trigger();
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.at(0).at(0).toBool(), brighten->isChecked());
    QMenu menu;
    view.FillContextMenu(&menu);
    EXPECT_TRUE(menu.actions().contains(brighten));
    EXPECT_TRUE(menu.actions().contains(view.LineWidthMenu()->menuAction()));

    view.setLineWidth(4);
    EXPECT_FLOAT_EQ(cORQ_3DImageWg(nullptr, 3).LineWidth(), view.LineWidth());
    EXPECT_GT(view.LineWidth(), 3.0f);

    view.SetCameraCheckMode(true);
    for (int hidden : {0, 5, 6, 7})
        EXPECT_FALSE(actions[hidden]->isVisible()) << actions[hidden]->text().toStdString();
    EXPECT_TRUE(actions[4]->isVisible()); // Center all
    EXPECT_FALSE(view.LineWidthMenu()->menuAction()->isVisible());
}

TEST_F(ViewsTest, ImageViewDrawsDetectedAndProjectedTargetsAtTheirImagePixels)
{
    cORQ_3DImageWg view(nullptr, 3);
    if (!Ready(view))
        GTEST_SKIP() << "no OpenGL";
    // A dark 200 x 150 grey image.
    std::vector<unsigned char> block(sizeof(tORQ_ImageBuffer) + 200 * 150, 30);
    auto* image = reinterpret_cast<tORQ_ImageBuffer*>(block.data());
    image->iFormat = 1;
    image->iWidth = 200;
    image->iHeight = 150;
    image->iBytesPerRow = 200;
    // Targets before the image wait for it.
    auto* targets = new QList<sORQ_ImageTargetData*>;
    auto target = [](int number, int flags, double x, double y) {
        auto* t = new sORQ_ImageTargetData;
        t->iNumber = number;
        t->iFlags = flags;
        t->dX = x;
        t->dY = y;
        t->dEllipse[0] = 1;
        t->dEllipse[1] = 0;
        t->dEllipse[2] = 8;
        t->dEllipse[3] = 5;
        return t;
    };
    targets->append(target(1, 1, 40, 30));   // green
    targets->append(target(2, 0, 150, 110)); // red
    view.SetImageTargetData(targets);
    ASSERT_TRUE(view.SetImage(image));
    auto* projected = new QList<sORQ_ProjectedTargetData*>;
    auto point = [](int number, int flags, double x, double y) {
        auto* p = new sORQ_ProjectedTargetData;
        p->iNumber = number;
        p->iFlags = flags;
        p->dX = x;
        p->dY = y;
        return p;
    };
    projected->append(point(7, 1, 100, 40));         // purple
    projected->append(point(8, 1 | 0x80, 60, 120));  // orange (adapter target)
    projected->append(point(9, 0, 170, 20));         // not drawn
    view.SetProjectedTargetData(projected);
    DrawUntilImageShows(view, 120, 75);
    // Points are drawn smoothed: the colours are dimmer than their tables'.
    auto green = [](QRgb c) { return qGreen(c) > qRed(c) + 30 && qGreen(c) > qBlue(c) + 40; };
    auto red = [](QRgb c) { return qRed(c) > qGreen(c) + 80 && qRed(c) > qBlue(c) + 70; };
    auto orange = [](QRgb c) { return qRed(c) > 150 && qGreen(c) > qBlue(c) + 50 && qRed(c) > qGreen(c) + 40; };
    // The detected targets show first; the projected points wait for their switch.
    ASSERT_FALSE(view.ShowsProjectedPoints());
    const QImage frame = view.RenderFrame();
    SaveViewFrame(frame, "image_view");
    // Ellipse outlines run through centre + a along the axis.
    EXPECT_TRUE(ColourNear(frame, view.ImageToWidget(48, 30), 2, green));
    EXPECT_TRUE(ColourNear(frame, view.ImageToWidget(40, 30), 1, green)); // centre dot
    EXPECT_TRUE(ColourNear(frame, view.ImageToWidget(40, 35), 2, green));  // end of the b axis
    EXPECT_FALSE(ColourNear(frame, view.ImageToWidget(44, 30), 0, green)); // an outline, not filled
    EXPECT_TRUE(ColourNear(frame, view.ImageToWidget(158, 110), 2, red));
    EXPECT_FALSE(ColourNear(frame, view.ImageToWidget(150, 30), 3, red));
    EXPECT_FALSE(ColourNear(frame, view.ImageToWidget(100, 40), 2, IsPurple));
    // The image itself is where it should be: dark grey in its middle.
    const QRgb middle = frame.pixel(view.ImageToWidget(120, 75));
    EXPECT_NEAR(qGreen(middle), 30, 12);

    // "Project measured points" shows them instead of the detected targets,
    // and the choice is kept for the next view.
    QAction* project = view.Actions().at(7);
    ASSERT_EQ(project->text(), "Project measured points");
    project->trigger();
    const QImage on = view.RenderFrame();
    EXPECT_TRUE(ColourNear(on, view.ImageToWidget(100, 40), 2, IsPurple));
    EXPECT_TRUE(ColourNear(on, view.ImageToWidget(60, 120), 2, orange));
    EXPECT_FALSE(ColourNear(on, view.ImageToWidget(170, 20), 3, IsPurple));
    EXPECT_FALSE(ColourNear(on, view.ImageToWidget(48, 30), 2, green));
    EXPECT_FALSE(ColourNear(on, view.ImageToWidget(158, 110), 2, red));
    EXPECT_TRUE(cORQ_3DImageWg(nullptr, 3).ShowsProjectedPoints());
    // Adapter target points follow their switch.
    view.OnShowAdapterTarget(false);
    EXPECT_FALSE(ColourNear(view.RenderFrame(), view.ImageToWidget(60, 120), 2, orange));
    project->trigger();
    const QImage off = view.RenderFrame();
    EXPECT_FALSE(ColourNear(off, view.ImageToWidget(100, 40), 2, IsPurple));
    EXPECT_TRUE(ColourNear(off, view.ImageToWidget(48, 30), 2, green));
    // A wider line restyles the green ellipses and keeps their colour.
    view.setLineWidth(5);
    EXPECT_TRUE(ColourNear(view.RenderFrame(), view.ImageToWidget(48, 30), 2, green));
    view.setLineWidth(2);
    // The next image's targets replace these; an image without targets
    // leaves none of the old ones.
    auto* next = new QList<sORQ_ImageTargetData*>;
    next->append(target(3, 0, 100, 75));
    view.SetImageTargetData(next);
    const QImage replaced = view.RenderFrame();
    EXPECT_TRUE(ColourNear(replaced, view.ImageToWidget(108, 75), 2, red));
    EXPECT_FALSE(ColourNear(replaced, view.ImageToWidget(48, 30), 3, green));
    EXPECT_FALSE(ColourNear(replaced, view.ImageToWidget(158, 110), 3, red));
    view.SetImageTargetData(new QList<sORQ_ImageTargetData*>);
    EXPECT_FALSE(ColourNear(view.RenderFrame(), view.ImageToWidget(108, 75), 3, red));

    // A 16-bit image (two bytes a pixel, low byte first) shows its grey.
    std::vector<unsigned char> wide(sizeof(tORQ_ImageBuffer) + 200 * 150 * 2, 0x50);
    auto* wideImage = reinterpret_cast<tORQ_ImageBuffer*>(wide.data());
    wideImage->iFormat = 2;
    wideImage->iWidth = 200;
    wideImage->iHeight = 150;
    wideImage->iBytesPerRow = 400;
    const int greyBefore = qGreen(view.RenderFrame().pixel(view.ImageToWidget(120, 75)));
    ASSERT_TRUE(view.SetImage(wideImage));
    DrawUntilImageShows(view, 120, 75, greyBefore);
    EXPECT_NEAR(qGreen(view.RenderFrame().pixel(view.ImageToWidget(120, 75))), 0x50, 12);

    // A broken buffer is refused.
    image->iBytesPerRow = 10;
    EXPECT_FALSE(view.SetImage(image));
}

// A measurement with ten cameras shown in the view costs one frame for the
// whole batch of points, cameras and scale bar (not one per camera), and Qt
// asking the view to paint again while nothing changed costs none.
// A photograph many times the view's size, fitted to the view: the number
// beside a target is as tall on the screen as text is meant to be, not a
// few pixels.
TEST_F(ViewsTest, PointLabelsOfALargeImageAreReadableAtTheFit)
{
    const QString fonts = "/usr/share/fonts/truetype/open-sans/";
    if (!QFile::exists(fonts + "OpenSans-Regular.ttf"))
        GTEST_SKIP() << "no label font";
    cORQ_3DImageWg view(nullptr, 3);
    if (!Ready(view))
        GTEST_SKIP() << "no OpenGL";
    view.SetFontFolder(fonts);
    const int w = kViewW * 6, h = kViewH * 6;
    std::vector<unsigned char> block(sizeof(tORQ_ImageBuffer) + size_t(w) * h, 20);
    auto* image = reinterpret_cast<tORQ_ImageBuffer*>(block.data());
    image->iFormat = 1;
    image->iWidth = w;
    image->iHeight = h;
    image->iBytesPerRow = w;
    auto* targets = new QList<sORQ_ImageTargetData*>;
    auto* t = new sORQ_ImageTargetData;
    t->iNumber = 888;
    t->iFlags = 1;
    t->dX = w / 2.0;
    t->dY = h / 2.0;
    t->dEllipse[0] = 1;
    t->dEllipse[1] = 0;
    t->dEllipse[2] = 6;
    t->dEllipse[3] = 6;
    targets->append(t);
    view.SetImageTargetData(targets);
    ASSERT_TRUE(view.SetImage(image));
    DrawUntilImageShows(view, w / 4, h / 4);
    const QImage frame = view.RenderFrame();
    SaveViewFrame(frame, "image_view_large_labels");
    // The white label's rows near the target, on the dark image.
    const QPoint at = view.ImageToWidget(w / 2.0, h / 2.0);
    int top = frame.height(), bottom = -1;
    for (int y = std::max(0, at.y() - 60); y < std::min(frame.height(), at.y() + 60); ++y)
        for (int x = std::max(0, at.x() - 80); x < std::min(frame.width(), at.x() + 80); ++x)
            if (qGray(frame.pixel(x, y)) > 160) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(bottom, 0) << "no label drawn";
    EXPECT_GE(bottom - top + 1, 8) << "label rows " << top << " to " << bottom;
}

// The layout of target numbers alone: the readable size where targets lie
// apart, smaller where they crowd; labels that would leave the image,
// cover another label or target, or name no number are left out.
TEST(ImageLabelLayoutTest, ShrinksToTheSpacingAndLabelsOnlyWhatFits)
{
    const QSizeF image(2000, 1333);
    const int undefined = sORQ_DataValue::kUndefinedInt;
    auto grid = [](double pitch, int columns, int rows, double x0, double y0, double radius = 10) {
        std::vector<sORQ_ImageLabelSpot> spots;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                spots.push_back(
                    {x0 + c * pitch, y0 + r * pitch, radius, 5001 + r * columns + c, uint32_t(spots.size())});
        return spots;
    };
    // Apart: the readable size, every target labelled.
    const sORQ_ImageLabelLayout apart = gORQ_LayOutImageLabels(grid(400, 4, 3, 200, 200), image, 40, 20);
    EXPECT_EQ(apart.textSize, 40);
    EXPECT_EQ(apart.labels.size(), 12u);
    // A dense panel: smaller text, and still most targets labelled.
    const sORQ_ImageLabelLayout dense = gORQ_LayOutImageLabels(grid(66, 20, 12, 200, 200), image, 40, 20);
    EXPECT_LT(dense.textSize, 40);
    EXPECT_GE(dense.textSize, 20);
    EXPECT_GE(dense.labels.size(), 200u);
    // Denser than the smallest size allows: labels only where they fit.
    const sORQ_ImageLabelLayout crowded = gORQ_LayOutImageLabels(grid(20, 20, 12, 200, 200, 2), image, 40, 20);
    EXPECT_EQ(crowded.textSize, 20);
    EXPECT_GT(crowded.labels.size(), 0u);
    EXPECT_LT(crowded.labels.size(), 240u / 4);

    struct sCase {
        const char* what;
        sORQ_ImageLabelSpot spot;
        bool labelled;
    };
    const sCase cases[] = {
        {"inside", {1400, 900, 10, 17, 0}, true},
        {"at the top edge", {1000, 30, 10, 18, 1}, false},
        {"at the left edge", {5, 600, 10, 19, 2}, false},
        {"undefined number", {1400, 600, 10, undefined, 3}, false},
        {"number 0", {600, 600, 10, 0, 4}, false},
        {"whose label covers the next", {1000, 600, 10, 20, 5}, false},
        {"just above it", {1000, 560, 4, 21, 6}, true},
    };
    std::vector<sORQ_ImageLabelSpot> spots;
    for (const sCase& c : cases)
        spots.push_back(c.spot);
    const sORQ_ImageLabelLayout one = gORQ_LayOutImageLabels(spots, image, 30, 15);
    for (const sCase& c : cases) {
        const bool found = std::any_of(one.labels.begin(), one.labels.end(),
                                       [&](const sORQ_ImageLabel& l) { return l.id == c.spot.id; });
        EXPECT_EQ(found, c.labelled) << c.what;
    }
}

// A panel photographed at 2000 x 1333 pixels with its targets about 66
// pixels apart, fitted to the view: the numbers do not cover each other,
// stay inside the picture (not over the view's tool buttons above it), and
// a target whose number was not delivered has none. The white of the text
// in the drawn frame lies within the rectangles the view laid out.
TEST_F(ViewsTest, TargetNumbersOfADensePanelStayApartAndInsideThePicture)
{
    const QString fonts = "/usr/share/fonts/truetype/open-sans/";
    if (!QFile::exists(fonts + "OpenSans-Regular.ttf"))
        GTEST_SKIP() << "no label font";
    cORQ_3DImageWg view(nullptr, 3);
    if (!Ready(view))
        GTEST_SKIP() << "no OpenGL";
    view.SetFontFolder(fonts);
    view.resize(720, 480);
    QApplication::processEvents();
    const int w = 2000, h = 1333;
    const double pitch = 66;
    std::vector<unsigned char> block(sizeof(tORQ_ImageBuffer) + size_t(w) * h, 20);
    auto* image = reinterpret_cast<tORQ_ImageBuffer*>(block.data());
    image->iFormat = 1;
    image->iWidth = w;
    image->iHeight = h;
    image->iBytesPerRow = w;
    // Dark grey dots (never as bright as the labels' white) from the picture's
    // top edge down; numbers as a panel's: coded ones and uncoded ones.
    auto* targets = new QList<sORQ_ImageTargetData*>;
    const int undefined = sORQ_DataValue::kUndefinedInt;
    QPointF undefinedAt;
    for (double y = 20; y < h - 10; y += pitch)
        for (double x = 30; x < w - 10; x += pitch) {
            for (int dy = -9; dy <= 9; ++dy)
                for (int dx = -9; dx <= 9; ++dx)
                    if (dx * dx + dy * dy <= 81)
                        image->Pixels()[size_t(y + dy) * size_t(w) + size_t(x + dx)] = 70;
            auto* t = new sORQ_ImageTargetData;
            const int k = targets->size();
            t->iNumber = k % 7 == 0 ? 1 + k / 7 : 5001 + k;
            t->iFlags = 1;
            t->dX = x;
            t->dY = y;
            t->dEllipse[0] = 1;
            t->dEllipse[1] = 0;
            t->dEllipse[2] = 10;
            t->dEllipse[3] = 10;
            if (k == 200) {
                t->iNumber = undefined;
                undefinedAt = QPointF(x, y);
            }
            targets->append(t);
        }
    const int count = targets->size();
    view.SetImageTargetData(targets);
    ASSERT_TRUE(view.SetImage(image));
    DrawTenFrames(view);
    const sORQ_ImageLabelLayout& layout = view.TargetLabels();
    const std::vector<sORQ_ImageLabel>& labels = layout.labels;
    ASSERT_GT(int(labels.size()), count / 2) << "of " << count;
    const QRectF picture(0, 0, w, h);
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_TRUE(picture.contains(labels[i].rect)) << labels[i].number;
        EXPECT_NE(labels[i].number, undefined);
        for (size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE(labels[i].rect.intersects(labels[j].rect)) << labels[i].number << " " << labels[j].number;
    }
    // Readable still: at least 7 screen pixels high.
    const double screenPerImage = double(view.ImageToWidget(w, 0).x() - view.ImageToWidget(0, 0).x()) / w;
    EXPECT_GE(layout.textSize * screenPerImage, 7.0);

    const QImage frame = view.RenderFrame();
    SaveViewFrame(frame, "image_view_dense_panel");
    std::vector<QRect> onScreen;
    int drawn = 0;
    for (const sORQ_ImageLabel& l : labels) {
        const QRect r = QRect(view.ImageToWidget(l.rect.left(), l.rect.top()),
                              view.ImageToWidget(l.rect.right(), l.rect.bottom()))
                            .normalized()
                            .adjusted(-2, -2, 2, 2);
        onScreen.push_back(r);
        bool any = false;
        for (int y = std::max(0, r.top()); !any && y <= std::min(frame.height() - 1, r.bottom()); ++y)
            for (int x = std::max(0, r.left()); !any && x <= std::min(frame.width() - 1, r.right()); ++x)
                any = IsLabelWhite(frame.pixel(x, y));
        drawn += any ? 1 : 0;
    }
    EXPECT_GE(drawn, int(labels.size()) * 9 / 10) << "labels laid out but not drawn";
    int stray = 0;
    QPoint firstStray;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (IsLabelWhite(frame.pixel(x, y)) &&
                std::none_of(onScreen.begin(), onScreen.end(), [&](const QRect& r) { return r.contains(x, y); })) {
                if (stray++ == 0)
                    firstStray = QPoint(x, y);
            }
    EXPECT_EQ(stray, 0) << "text outside the laid-out labels, first at " << firstStray.x() << ", " << firstStray.y();
    // Where the undefined number's label would be: nothing but the picture.
    const QRectF none = gORQ_ImageLabelRect(undefinedAt.x(), undefinedAt.y(), 8888, layout.textSize);
    const QRect noneOnScreen(view.ImageToWidget(none.left(), none.top()), view.ImageToWidget(none.right(), none.bottom()));
    EXPECT_FALSE(ColourNear(frame, noneOnScreen.center(), noneOnScreen.width() / 2 - 1, IsLabelWhite));
}

// A panel photograph of w x h pixels, dark, with a grid of grey dots `pitch`
// apart, and its targets (numbers from `first`); the caller owns both.
struct sViewsPanel {
    std::vector<unsigned char> block;
    QList<sORQ_ImageTargetData*>* targets = nullptr;
    tORQ_ImageBuffer* Image() { return reinterpret_cast<tORQ_ImageBuffer*>(block.data()); }
};
sViewsPanel ViewsPanel(int w, int h, double pitch, int first)
{
    sViewsPanel panel;
    panel.block.assign(sizeof(tORQ_ImageBuffer) + size_t(w) * h, 20);
    tORQ_ImageBuffer* image = panel.Image();
    image->iFormat = 1;
    image->iWidth = w;
    image->iHeight = h;
    image->iBytesPerRow = w;
    panel.targets = new QList<sORQ_ImageTargetData*>;
    for (double y = 20; y < h - 10; y += pitch)
        for (double x = 30; x < w - 10; x += pitch) {
            for (int dy = -6; dy <= 6; ++dy)
                for (int dx = -6; dx <= 6; ++dx)
                    if (dx * dx + dy * dy <= 36)
                        image->Pixels()[size_t(y + dy) * size_t(w) + size_t(x + dx)] = 70;
            auto* t = new sORQ_ImageTargetData;
            t->iNumber = first + panel.targets->size();
            t->iFlags = 1;
            t->dX = x;
            t->dY = y;
            t->dEllipse[0] = 1;
            t->dEllipse[1] = 0;
            t->dEllipse[2] = 7;
            t->dEllipse[3] = 7;
            panel.targets->append(t);
        }
    return panel;
}

// What is wrong with the labels the view laid out and drew: two that
// overlap, one outside the picture, text drawn outside every laid-out label
// (the engine drawing another size than the layout's), or a label whose text
// stands more than a pixel higher or lower than laid out; empty when nothing
// is.
QString ViewsLabelFault(cORQ_3DImageWg& view, const QImage& frame)
{
    const std::vector<sORQ_ImageLabel>& labels = view.TargetLabels().labels;
    const QRectF picture(0, 0, view.ImageWidth(), view.ImageHeight());
    for (size_t i = 0; i < labels.size(); ++i) {
        if (!picture.contains(labels[i].rect))
            return QString("label %1 leaves the picture").arg(labels[i].number);
        for (size_t j = i + 1; j < labels.size(); ++j)
            if (labels[i].rect.intersects(labels[j].rect))
                return QString("labels %1 and %2 overlap").arg(labels[i].number).arg(labels[j].number);
    }
    // Each label's text centred on its rectangle (those the view shows
    // whole, below its tool buttons in the top rows).
    for (const sORQ_ImageLabel& l : labels) {
        const QRectF r = QRectF(QPointF(view.ImageToWidget(l.rect.left(), l.rect.top())),
                                QPointF(view.ImageToWidget(l.rect.right(), l.rect.bottom())))
                             .normalized();
        if (r.top() < 40 || r.bottom() >= frame.height() || r.left() < 0 || r.right() >= frame.width())
            continue;
        int top = -1, bottom = -1;
        for (int y = int(r.top()); y <= int(r.bottom()); ++y)
            for (int x = int(r.left()); x <= int(r.right()); ++x)
                if (IsLabelWhite(frame.pixel(x, y))) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
        if (top >= 0 && std::fabs((top + bottom + 1) / 2.0 - r.center().y()) > 1.0)
            return QString("label %1 is drawn at rows %2 to %3, laid out centred on %4")
                .arg(l.number)
                .arg(top)
                .arg(bottom)
                .arg(r.center().y());
    }
    std::vector<QRect> onScreen;
    for (const sORQ_ImageLabel& l : labels)
        onScreen.push_back(QRect(view.ImageToWidget(l.rect.left(), l.rect.top()),
                                 view.ImageToWidget(l.rect.right(), l.rect.bottom()))
                               .normalized()
                               .adjusted(-2, -2, 2, 2));
    int stray = 0;
    QPoint first;
    // The view's tool buttons lie in its top rows.
    for (int y = 40; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (IsLabelWhite(frame.pixel(x, y)) &&
                std::none_of(onScreen.begin(), onScreen.end(), [&](const QRect& r) { return r.contains(x, y); }))
                if (stray++ == 0)
                    first = QPoint(x, y);
    return stray > 20 ? QString("%1 text pixels outside the labels, first at %2, %3").arg(stray).arg(first.x()).arg(first.y())
                      : QString();
}

// The image view as the image dialog drives it: a panel, the next image of
// the same size with its targets denser (as the previous and next buttons
// bring it), and the user zooming in with the wheel. On each, no two
// numbers overlap, none leaves the picture, the engine draws them at the
// size and the place they were laid out for, and zooming in labels more
// targets.
TEST_F(ViewsTest, TargetNumbersStayApartOnTheNextImageAndMoreShowWhenZoomedIn)
{
    const QString fonts = "/usr/share/fonts/truetype/open-sans/";
    if (!QFile::exists(fonts + "OpenSans-Regular.ttf"))
        GTEST_SKIP() << "no label font";
    cORQ_3DImageWg view(nullptr, 3);
    if (!Ready(view))
        GTEST_SKIP() << "no OpenGL";
    view.SetFontFolder(fonts);
    view.resize(720, 480);
    QApplication::processEvents();
    const int w = 2000, h = 1333;
    sViewsPanel first = ViewsPanel(w, h, 90, 5001);
    view.SetImageTargetData(first.targets);
    ASSERT_TRUE(view.SetImage(first.Image()));
    view.FitImage();
    DrawTenFrames(view);
    const int firstSize = view.TargetLabels().textSize;
    EXPECT_EQ(ViewsLabelFault(view, view.RenderFrame()).toStdString(), "") << "the first image";

    sViewsPanel next = ViewsPanel(w, h, 60, 7001);
    const int targets = next.targets->size();
    view.SetImageTargetData(next.targets);
    ASSERT_TRUE(view.SetImage(next.Image()));
    view.FitImage();
    DrawTenFrames(view);
    const sORQ_ImageLabelLayout fit = view.TargetLabels();
    ASSERT_GT(fit.labels.size(), 0u);
    EXPECT_LT(fit.textSize, firstSize) << "the denser image's numbers are laid out smaller";
    const QImage nextFrame = view.RenderFrame();
    SaveViewFrame(nextFrame, "image_view_next_image");
    EXPECT_EQ(ViewsLabelFault(view, nextFrame).toStdString(), "") << "the next image, at the fit";

    const QPoint centre(view.width() / 2, view.height() / 2);
    for (int step = 0; step < 20; ++step) {
        QWheelEvent wheel(centre, view.mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &wheel);
    }
    DrawTenFrames(view);
    const sORQ_ImageLabelLayout zoomed = view.TargetLabels();
    EXPECT_GT(zoomed.labels.size(), fit.labels.size()) << "zoomed in, of " << targets;
    EXPECT_LT(zoomed.textSize, fit.textSize);
    const QImage zoomedFrame = view.RenderFrame();
    SaveViewFrame(zoomedFrame, "image_view_zoomed");
    EXPECT_EQ(ViewsLabelFault(view, zoomedFrame).toStdString(), "") << "zoomed in";
}

// A flat object opens face on, seen from the side its cameras are on, not
// along one of the world's axes: a panel tilted about x, a square panel
// upright in the x-z plane (whose extents in x and z are equal), and a
// panel that carries a raised block, its points off the plane as much as
// those of a real panel with a block on it are (a twentieth of the variance
// of its narrower side).
TEST_F(ViewsTest, AFlatObjectOpensFaceOnFromItsCamerasSide)
{
    struct sPanel {
        const char* what;
        double u[3], v[3]; // the panel's sides
        double normal[3];  // towards its cameras
        double block;      // height of the four middle points
    };
    const sPanel panels[] = {
        {"tilted", {1, 0, 0}, {0, 0.8, 0.6}, {0, -0.6, 0.8}, 0},
        {"upright, cameras behind", {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0},
        {"with a raised block", {1.5, 0, 0}, {0, 1, 0}, {0, 0, 1}, 65},
    };
    for (const sPanel& p : panels) {
        cORQ_3DMeasurementWg view(nullptr, 3);
        if (!Ready(view))
            GTEST_SKIP() << "no OpenGL";
        auto points = std::make_unique<cORQ_EventMeasured3dPnts>(1, 3);
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) {
                const double raised = (i == 1 || i == 2) && (j == 1 || j == 2) ? p.block : 0;
                for (int k = 0; k < 3; ++k)
                    points->liCoordinates.push_back(float((-150 + 75 * i) * p.u[k] + (-150 + 75 * j) * p.v[k] +
                                                          raised * p.normal[k]));
                points->liNumbers.push_back(1 + 5 * i + j);
                points->liStates.push_back(1);
                points->liColours.push_back(0);
            }
        view.UpdateMeasuredPoints(points.get());
        auto cameras = std::make_unique<cORQ_EventImageOriented>(1, 3);
        for (int i = 0; i < 2; ++i) {
            sORQ_EventImageEntry image;
            image.iNumber = i;
            image.iRow = i;
            cameras->liImages.push_back(std::move(image));
            sORQ_EventOrientation o;
            o.bHasPose = true;
            o.bOriented = true;
            for (int k = 0; k < 3; ++k)
                o.fPose[k] = float(500 * p.normal[k] + (i ? 60 : -60) * p.u[k]);
            cameras->liOrientations.push_back(o);
        }
        view.AddCameraPositions(cameras.get());
        QApplication::processEvents();
        float eye[3], target[3], up[3];
        view.Window()->MainCamera()->GetCamera(eye, target, up);
        const double d[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        ASSERT_GT(len, 0) << p.what;
        const double along = (d[0] * p.normal[0] + d[1] * p.normal[1] + d[2] * p.normal[2]) / len;
        EXPECT_GT(along, 0.999) << p.what;
    }
}

TEST_F(ViewsTest, AShownProjectWithTenCamerasIsDrawnInOneOrTwoFrames)
{
    cORQ_3DMeasurementWg view(nullptr, 3);
    if (!Ready(view))
        GTEST_SKIP() << "no OpenGL";
    view.show();
    auto settle = [] {
        for (int i = 0; i < 6; ++i)
            QApplication::processEvents();
    };
    settle();
    auto cameras = std::make_unique<cORQ_EventImageOriented>(1, 3);
    for (int i = 0; i < 10; ++i) {
        sORQ_EventImageEntry image;
        image.iNumber = i;
        image.iRow = i;
        cameras->liImages.push_back(std::move(image));
        sORQ_EventOrientation o;
        o.bHasPose = true;
        o.bOriented = true;
        o.fPose[0] = float(-90 + 20 * i);
        o.fPose[2] = 150;
        cameras->liOrientations.push_back(o);
    }
    const uint64_t before = view.Window()->FramesDrawn();
    view.UpdateMeasuredPoints(Points().get());
    view.AddCameraPositions(cameras.get());
    view.UpdateScales(Scales().get());
    settle();
    const uint64_t frames = view.Window()->FramesDrawn() - before;
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, 2u);
    ASSERT_EQ(view.CameraObjects().size(), 10u);
    // What the view painted shows every camera.
    const QImage shown = view.LastFrame();
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(ColourNear(shown, Projected(view, -90 + 20 * i, 0, 150), 4, IsCameraBlue)) << "camera " << i;
    const uint64_t drawn = view.Window()->FramesDrawn();
    view.repaint();
    settle();
    EXPECT_EQ(view.Window()->FramesDrawn(), drawn);
    // A change draws again.
    view.OnShowCameras(false);
    settle();
    EXPECT_EQ(view.Window()->FramesDrawn(), drawn + 1);
    EXPECT_FALSE(ColourNear(view.LastFrame(), Projected(view, -10, 0, 150), 4, IsCameraBlue));
}

} // namespace
