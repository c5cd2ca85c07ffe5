// The engine-hosting widget on Mesa's software rasteriser: objects sent as
// view events appear at their projected pixels, and clicks come back as
// selections of the object and element under the pointer.
#include "VelmarView/View_EventDispatcher.h"
#include "VelmarView/kTerra_QTWidget.h"
#include "Zat/cZat_CameraControl.h"
#include "Zat/cZat_DynamicMeshLayer.h"
#include "Zat/cZat_Window.h"
#include "Tarv/EngineLog.h"

#include "qt/QtTestFixture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmar_view;

namespace {

class ProbeView : public kTerra_QTWidget {
public:
    void ShowToolTip(sView_Info& info) override { toolTips.push_back(info); }
    void SelectedObject(std::vector<sView_Info>& list) override { selections.push_back(list); }
    void OnMeshPick(sView_Info& info) override { meshPicks.push_back(info); }

    std::vector<sView_Info> toolTips;
    std::vector<std::vector<sView_Info>> selections;
    std::vector<sView_Info> meshPicks;
};

class ViewWindowTest : public OrqTesting::QtTest {
protected:
    void SetUp() override
    {
        OrqTesting::QtTest::SetUp();
        // What the library's start-up does before any view exists.
        cView_EventDispatcher::Create();
        velmar_view::InitializeEngine();
        MakeView(false);
    }
    void MakeView(bool flat)
    {
        view = std::make_unique<ProbeView>();
        view->resize(kW, kH);
        view->SetBackColor(0, 0, 0);
        if (flat)
            view->Set2DMode(true);
        if (view->RenderFrame().isNull() || !view->IsViewReady()) {
            if (std::getenv("ORQ_REQUIRE_GL"))
                FAIL() << "no OpenGL view on this machine";
            GTEST_SKIP() << "no OpenGL view on this machine";
        }
    }
    void TearDown() override
    {
        CloseFontWatch();
        view.reset();
        OrqTesting::QtTest::TearDown();
    }

    // Looks from +z at the origin: x to the right, y up.
    void LookFromAbove(float distance)
    {
        const float eye[3] = {0, 0, distance}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
        view->Window()->MainCamera()->LookAtOriented(eye, target, up);
    }

    // The labels' font is an empty file (its load fails and the view
    // settles), watched for being opened: the engine opening it shows that
    // the load has started. The engine refuses files that are no regular
    // file, so a pipe cannot stand in for a slow font any more.
    void UseWatchedEmptyFont(const QTemporaryDir& folder)
    {
        const QByteArray font = (folder.path() + "/OpenSans-Regular.ttf").toLocal8Bit();
        const int fd = ::open(font.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        fontWatch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(fontWatch_, 0);
        ASSERT_GE(inotify_add_watch(fontWatch_, font.constData(), IN_OPEN), 0);
        view->SetFontFolder(folder.path() + "/");
    }
    // Whether the font was opened since the last call, waiting up to
    // tries x 5 ms.
    bool FontOpened(int tries)
    {
        alignas(inotify_event) char events[4096];
        for (int i = 0; i < tries; ++i) {
            if (::read(fontWatch_, events, sizeof events) > 0)
                return true;
            QTest::qWait(5);
        }
        return false;
    }
    void CloseFontWatch()
    {
        if (fontWatch_ >= 0)
            ::close(fontWatch_);
        fontWatch_ = -1;
    }
    int fontWatch_ = -1;

    // Pixel (x from the left, y from the top) of a point in the z = 0 plane.
    QPoint Project(float x, float y, float distance) const
    {
        const float t = std::tan(22.5f * 3.14159265f / 180.0f) * distance;
        const float r = t * float(kW) / float(kH);
        return QPoint(int(std::lround((x / r + 1) / 2 * kW)), int(std::lround((1 - y / t) / 2 * kH)));
    }

    uint64_t AddPoints(const std::vector<float>& xyz, const std::vector<uint32_t>& ids, float size)
    {
        auto* data = new cView_VertexData(eView_PointMesh, xyz.data(), xyz.size() / 3, true);
        data->elementIds = ids;
        data->colorIndices.assign(ids.size(), 3); // red
        auto* event = new cView_DataEvent(eView_Add, data);
        event->properties = std::make_unique<sView_Properties>();
        event->properties->SetPointSize(size, size);
        const sView_Info info = cView_EventDispatcher::Send(event, view->GetEventId());
        return info.handle;
    }

    static constexpr int kW = 320, kH = 240;
    std::unique_ptr<ProbeView> view;
};

// Writes a frame to $ORQ_GRAB_DIR/<name>.png when set, for looking at it.
void SaveFrame(const QImage& image, const char* name)
{
    if (const char* dir = std::getenv("ORQ_GRAB_DIR"))
        image.save(QString("%1/%2.png").arg(dir, name));
}

bool IsReddish(QRgb c)
{
    return qRed(c) > 150 && qGreen(c) < 110 && qBlue(c) < 110;
}

// A 5 x 5 neighbourhood holds a pixel of the colour.
bool RedNear(const QImage& image, QPoint p)
{
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const QPoint q = p + QPoint(dx, dy);
            if (image.rect().contains(q) && IsReddish(image.pixel(q)))
                return true;
        }
    return false;
}

TEST_F(ViewWindowTest, PointMeshIsDrawnAtItsProjectedPixelsAndNowhereElse)
{
    LookFromAbove(200);
    const uint64_t handle = AddPoints({40, 30, 0, -40, 30, 0, 40, -30, 0}, {0, 1, 2}, 8);
    ASSERT_NE(handle, kView_NoHandle);
    EXPECT_GE(view->GetLayerId(handle), 2); // after the axes' ids
    view->ProcessEngineMessages(3);
    const QImage frame = view->RenderFrame();
    SaveFrame(frame, "points");
    for (QPoint p : {Project(40, 30, 200), Project(-40, 30, 200), Project(40, -30, 200)})
        EXPECT_TRUE(RedNear(frame, p)) << p.x() << "," << p.y();
    EXPECT_FALSE(RedNear(frame, Project(-40, -30, 200)));
    EXPECT_FALSE(RedNear(frame, Project(0, 60, 200)));
}

TEST_F(ViewWindowTest, ClickOnAPointReportsItsObjectAndElementAndEmptySpaceReportsNothing)
{
    LookFromAbove(200);
    const uint64_t handle = AddPoints({40, 30, 0, -40, 30, 0}, {5, 9}, 12);
    view->ProcessEngineMessages(3);
    const QPoint p = Project(-40, 30, 200);
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ControlModifier, p);
    view->ProcessEngineMessages(3);
    ASSERT_FALSE(view->selections.empty());
    const auto& hit = view->selections.back();
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0].handle, handle);
    EXPECT_EQ(hit[0].layerId, view->GetLayerId(handle));
    EXPECT_EQ(hit[0].elementIds, (std::vector<int32_t>{9}));
    EXPECT_TRUE(hit[0].addToSelection);

    view->selections.clear();
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ControlModifier, Project(0, -60, 200));
    view->ProcessEngineMessages(3);
    ASSERT_EQ(view->selections.size(), 1u);
    ASSERT_EQ(view->selections[0].size(), 1u);
    EXPECT_EQ(view->selections[0][0].layerId, -1);
    EXPECT_EQ(view->selections[0][0].handle, kView_NoHandle);
}

TEST_F(ViewWindowTest, UpdatesReplaceAndDestroyRemovesTheObject)
{
    LookFromAbove(200);
    const uint64_t handle = AddPoints({40, 30, 0}, {0}, 8);
    // An update moves the point.
    float moved[3] = {-40, -30 + 60, 0};
    auto* data = new cView_VertexData(eView_PointMesh, moved, 1, false);
    data->elementIds = {0};
    data->colorIndices = {3};
    auto* update = new cView_DataEvent(eView_Update, data);
    update->handle = handle;
    cView_EventDispatcher::Post(update, view->GetEventId());
    view->ProcessEngineMessages(3);
    QImage frame = view->RenderFrame();
    EXPECT_TRUE(RedNear(frame, Project(-40, 30, 200)));
    EXPECT_FALSE(RedNear(frame, Project(40, 30, 200)));

    auto* destroy = new cView_Event(eView_Destroy, handle);
    cView_EventDispatcher::Post(destroy, view->GetEventId());
    EXPECT_EQ(view->GetLayerId(handle), -1);
    frame = view->RenderFrame();
    EXPECT_FALSE(RedNear(frame, Project(-40, 30, 200)));
}

TEST_F(ViewWindowTest, AddEventsAreRejectedForKnownHandlesAndMissingTargets)
{
    const uint64_t id = view->GetEventId();
    auto* event = new cView_DataEvent(eView_Add, new cView_GeometricData(3));
    event->targetLayer = 99;
    zatm::cZat_Window* window = view->Window();
    EXPECT_EQ(window->OnViewEvent(event), zatm::eZat_Rejected);
    delete event;
    // A kind without a layer is accepted without showing anything.
    const sView_Info none = cView_EventDispatcher::Send(new cView_DataEvent(eView_Add, new cView_GeometricData(3)), id);
    EXPECT_EQ(view->GetLayerId(none.handle), -1);
    // Cylinders: a body layer with a box around it.
    const double a[3] = {0, 0, 0}, b[3] = {0, 0, 10};
    const sView_Info cyl = cView_EventDispatcher::Send(CreateCylinderEvent(eView_Add, a, b, 1, 1, 12, 3, 4), id);
    ASSERT_GE(cyl.layerId, 0);
    float mn[3], mx[3];
    auto* layer = dynamic_cast<zatm::cZat_DynamicMeshLayer*>(window->FindLayer(cyl.layerId));
    ASSERT_NE(layer, nullptr);
    ASSERT_TRUE(layer->GetBoundingBox(mn, mx));
    EXPECT_NEAR(mn[2], 0, 1e-4);
    EXPECT_NEAR(mx[2], 10, 1e-4);
    EXPECT_NEAR(mx[0], 1, 1e-4);
}

TEST_F(ViewWindowTest, ImagesAreTexturedRectanglesAndPicksOnThemReportPixels)
{
    MakeView(true);
    view->SetBackColor(0, 0, 1);
    // A 64 x 48 grey image with a white square at columns 40..47, rows 8..15.
    std::vector<uint8_t> pixels(64 * 48, 40);
    for (int y = 8; y < 16; ++y)
        for (int x = 40; x < 48; ++x)
            pixels[y * 64 + x] = 255;
    auto* image = new cView_ImageData(64, 48, 12, pixels.data(), false);
    const sView_Info info = cView_EventDispatcher::Send(new cView_DataEvent(eView_Add, image), view->GetEventId());
    ASSERT_GE(info.layerId, 0);
    auto* layer = dynamic_cast<zatm::cZat_DynamicMeshLayer*>(view->Window()->FindLayer(info.layerId));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->ImageHeight(), 48);
    const std::vector<uint8_t> buffer = layer->ImageBufferCopy();
    ASSERT_EQ(buffer.size(), 16u + 64 * 48 * 3); // grey goes out as RGB
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "mTex");
    view->CenterAll();
    for (int i = 0; i < 20; ++i) {
        view->ProcessEngineMessages(1);
        QApplication::processEvents();
    }
    const QImage frame = view->RenderFrame();
    SaveFrame(frame, "image");
    // The image fills the view's middle; its bright square lies in the upper right.
    int bright = 0, grey = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int g = qGreen(frame.pixel(x, y));
            bright += g > 200;
            grey += g > 25 && g < 60;
        }
    EXPECT_GT(grey, 1000);
    EXPECT_GT(bright, 50);
    QPoint brightAt;
    for (int y = 0; y < kH && brightAt.isNull(); ++y)
        for (int x = 0; x < kW; ++x)
            if (qGreen(frame.pixel(x, y)) > 200) {
                brightAt = QPoint(x, y);
                break;
            }
    EXPECT_GT(brightAt.x(), kW / 2);
    EXPECT_LT(brightAt.y(), kH / 2);

    // Hovering over the square reports its image pixel.
    QMouseEvent move(QEvent::MouseMove, brightAt + QPoint(3, 3), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &move);
    view->ProcessEngineMessages(3);
    ASSERT_FALSE(view->meshPicks.empty());
    const sView_Info& pick = view->meshPicks.back();
    EXPECT_EQ(pick.kind, eView_Image);
    ASSERT_EQ(pick.elementIds.size(), 2u);
    EXPECT_NEAR(pick.elementIds[0], 43, 2);
    EXPECT_NEAR(pick.elementIds[1], 11, 2);
}


// Engine log lines of level error, from the test's thread.
std::vector<std::string>& WindowTestErrors()
{
    static std::vector<std::string> lines;
    return lines;
}

void WindowTestLogSink(int level, const char* text)
{
    if (level >= Tarv::LogError)
        WindowTestErrors().push_back(text ? text : "");
}

TEST_F(ViewWindowTest, FittingTheViewUsesTheLayersBoxesAndLogsNoError)
{
    LookFromAbove(500);
    // Points (a dynamic mesh) from (100, 50, 0) to (140, 80, 0), their number
    // labels (a feature layer) at the same places, and a cylinder beside them.
    const uint64_t pointsHandle = AddPoints({100, 50, 0, 140, 80, 0}, {0, 1}, 8);
    std::vector<float> xyz = {100, 50, 0, 140, 80, 0};
    auto* labels = new cView_VertexData(eView_Points, xyz.data(), 2, true);
    labels->elementIds = {0, 1};
    labels->labels = {7, 8};
    auto* labelEvent = new cView_DataEvent(eView_Add, labels);
    labelEvent->properties = std::make_unique<sView_Properties>();
    labelEvent->properties->labelMode = 2;
    labelEvent->properties->SetTextSize(16);
    const sView_Info labelInfo = cView_EventDispatcher::Send(labelEvent, view->GetEventId());
    ASSERT_GE(labelInfo.layerId, 0);
    const double a[3] = {120, 60, 0}, b[3] = {120, 60, 20};
    cView_EventDispatcher::Send(CreateCylinderEvent(eView_Add, a, b, 1, 1, 12, 3, 4), view->GetEventId());
    view->ProcessEngineMessages(2);

    WindowTestErrors().clear();
    Tarv::setLogCallback(WindowTestLogSink);
    view->CenterAll();
    view->AutoView();
    view->CenterView();
    Tarv::setLogCallback(nullptr);
    EXPECT_TRUE(WindowTestErrors().empty()) << WindowTestErrors().front();

    // The camera looks at the middle of everything drawn: the axes at the
    // origin, the points and the cylinder.
    float mn[3], mx[3];
    ASSERT_TRUE(view->Window()->GetVisibleBounds(mn, mx));
    EXPECT_LE(mn[0], 0.0f);
    EXPECT_NEAR(mx[0], 140, 1e-3); // the points reach farthest in x and y
    EXPECT_NEAR(mx[1], 80, 1e-3);
    EXPECT_GE(mx[2], 20.0f);
    // The points' own box, without an engine query.
    float pmn[3], pmx[3];
    ASSERT_TRUE(view->Window()->GetBoundingBox(view->GetLayerId(pointsHandle), pmn, pmx));
    EXPECT_FLOAT_EQ(pmn[0], 100);
    EXPECT_FLOAT_EQ(pmx[1], 80);
    // The labels' feature layer answers through the engine's box query.
    ASSERT_TRUE(view->Window()->GetBoundingBox(labelInfo.layerId, pmn, pmx));
    EXPECT_NEAR(pmn[0], 100, 1e-3);
    EXPECT_NEAR(pmx[0], 140, 1e-3);
    float eye[3], target[3], up[3];
    view->Window()->MainCamera()->GetCamera(eye, target, up);
    EXPECT_NEAR(target[0], (mn[0] + mx[0]) / 2, 1e-2);
    EXPECT_NEAR(target[1], (mn[1] + mx[1]) / 2, 1e-2);
    EXPECT_NEAR(target[2], (mn[2] + mx[2]) / 2, 1e-2);
    // Every point is in the picture.
    const QImage frame = view->RenderFrame();
    for (const float* p : {&xyz[0], &xyz[3]}) {
        float px = -1, py = -1;
        view->Window()->MainCamera()->Project(p, px, py);
        EXPECT_TRUE(frame.rect().contains(QPoint(int(px), int(py))));
        EXPECT_TRUE(RedNear(frame, QPoint(int(std::lround(px)), int(std::lround(py)))));
    }
}

} // namespace

namespace {

// An "add" event of numbered points (number = index + 1) on a grid of
// perRow columns, spacing apart from (x0, y0), drawn as labels only.
cView_DataEvent* NumberedPointsEvent(int count, int perRow, float spacing, float x0, float y0)
{
    std::vector<float> xyz;
    std::vector<uint32_t> ids;
    std::vector<int32_t> numbers;
    for (int i = 0; i < count; ++i) {
        xyz.insert(xyz.end(), {float(i % perRow) * spacing + x0, float(i / perRow) * spacing + y0, 0});
        ids.push_back(uint32_t(i));
        numbers.push_back(i + 1);
    }
    auto* labels = new cView_VertexData(eView_Points, xyz.data(), uint64_t(count), true);
    labels->elementIds = ids;
    labels->labels = numbers;
    auto* event = new cView_DataEvent(eView_Add, labels);
    event->properties = std::make_unique<sView_Properties>();
    event->properties->labelMode = 2;
    event->properties->SetPointSize(0, 0);
    return event;
}

TEST_F(ViewWindowTest, PointNumbersAreDrawnAsTextAboveTheirPoints)
{
    view->SetFontFolder("/usr/share/fonts/truetype/open-sans/");
    LookFromAbove(200);
    std::vector<float> xyz = {-40, 0, 0, 40, 0, 0};
    auto* labels = new cView_VertexData(eView_Points, xyz.data(), 2, true);
    labels->elementIds = {0, 1};
    labels->labels = {1234, 5678};
    auto* event = new cView_DataEvent(eView_Add, labels);
    event->properties = std::make_unique<sView_Properties>();
    event->properties->labelMode = 2;
    event->properties->SetTextSize(16);
    event->properties->SetPointSize(0, 0);
    const sView_Info info = cView_EventDispatcher::Send(event, view->GetEventId());
    ASSERT_GE(info.layerId, 0);
    for (int i = 0; i < 10; ++i) {
        view->ProcessEngineMessages(1);
        QApplication::processEvents();
        QTest::qWait(20);
    }
    const QImage frame = view->RenderFrame();
    SaveFrame(frame, "labels");
    // Light text in the band above each point, none below it.
    auto textPixels = [&](float x, int fromDy, int toDy) {
        const QPoint at = Project(x, 0, 200);
        int n = 0;
        for (int dy = fromDy; dy <= toDy; ++dy)
            for (int dx = -30; dx <= 30; ++dx) {
                const QPoint q = at + QPoint(dx, dy);
                const QRgb c = frame.pixel(q);
                n += frame.rect().contains(q) && qRed(c) > 100 && qGreen(c) > 100 && qBlue(c) > 100;
            }
        return n;
    };
    for (float x : {-40.0f, 40.0f}) {
        EXPECT_GT(textPixels(x, -60, -8), 30) << "no number above the point at " << x;
        EXPECT_EQ(textPixels(x, 8, 40), 0) << x;
    }
}

// The frame the labels' loading report asks for (and any frame asked for
// while nothing changed) leaves the last picture standing instead of drawing
// it again; a pick still gets its frame; the same camera set again draws the
// same picture, another camera a new one.
TEST_F(ViewWindowTest, FramesAskedForWhileNothingChangedDrawNothing)
{
    view->SetFontFolder("/usr/share/fonts/truetype/open-sans/");
    LookFromAbove(200);
    // Labels once, so that their font is in before the labels measured here.
    const sView_Info first = cView_EventDispatcher::Send(NumberedPointsEvent(4, 2, 40, -20, -20), view->GetEventId());
    ASSERT_GE(first.layerId, 0);
    for (int i = 0; i < 10; ++i) {
        view->ProcessEngineMessages(1);
        QApplication::processEvents();
        QTest::qWait(20);
    }
    const uint64_t before = view->Window()->FramesDrawn();
    const sView_Info labels = cView_EventDispatcher::Send(NumberedPointsEvent(4, 2, 40, -20, 20), view->GetEventId());
    ASSERT_GE(labels.layerId, 0);
    int asked = 0;
    for (; view->Window()->FrameDue() && asked < 8; ++asked)
        view->RenderFrame();
    EXPECT_FALSE(view->Window()->FrameDue());
    EXPECT_GE(asked, 2) << "the adding and the loading report each ask for a frame";
    EXPECT_LT(view->Window()->FramesDrawn() - before, uint64_t(asked));
    const QImage kept = view->RenderFrame();

    const uint64_t settled = view->Window()->FramesDrawn();
    view->Window()->MarkFrameDue();
    EXPECT_EQ(view->RenderFrame(), kept);
    EXPECT_EQ(view->Window()->FramesDrawn(), settled) << "a frame asked for with nothing changed";
    // A pick after a kept frame still gets the frame that answers it.
    ASSERT_FALSE(view->Window()->FrameDue());
    view->Window()->OnToolTip(kW / 2, kH / 2);
    EXPECT_TRUE(view->Window()->FrameDue());
    view->RenderFrame();
    EXPECT_EQ(view->Window()->FramesDrawn(), settled + 1);
    for (int i = 0; i < 4 && view->Window()->FrameDue(); ++i)
        view->RenderFrame();
    const uint64_t picked = view->Window()->FramesDrawn();

    LookFromAbove(200);
    const QImage again = view->RenderFrame();
    EXPECT_EQ(view->Window()->FramesDrawn(), picked + 1);
    EXPECT_EQ(again, kept) << "the picture left standing is the one a new frame draws";

    LookFromAbove(150);
    const QImage closer = view->RenderFrame();
    EXPECT_EQ(view->Window()->FramesDrawn(), picked + 2);
    EXPECT_NE(closer, kept);
    SaveFrame(kept, "kept");
}

// Loading point labels takes work in proportion to their number: the
// engine asks the window once per label for its style id and builds one
// style for all of them, not one per label (counted, not timed: the
// engine's worker threads make timings of this path vary too much).
TEST_F(ViewWindowTest, PointLabelsLoadWithWorkLinearInTheirNumberAndOneStyleForAllOfThem)
{
    view->SetFontFolder("/usr/share/fonts/truetype/open-sans/");
    LookFromAbove(2000);
    struct Work {
        uint64_t styleIds, styles;
    };
    auto load = [&](int count) {
        cView_DataEvent* event = NumberedPointsEvent(count, 64, 20, -640, -640);
        const uint64_t ids0 = view->Window()->StyleIdsAnswered(), styles0 = view->Window()->StylesAnswered();
        // The engine styles the labels as they are added.
        const sView_Info info = cView_EventDispatcher::Send(event, view->GetEventId());
        EXPECT_GE(info.layerId, 0);
        const Work work{view->Window()->StyleIdsAnswered() - ids0, view->Window()->StylesAnswered() - styles0};
        cView_EventDispatcher::Post(new cView_Event(eView_Destroy, info.handle), view->GetEventId());
        return work;
    };
    const Work small = load(1000), large = load(4000);
    EXPECT_EQ(small.styleIds, 1000u);
    EXPECT_EQ(large.styleIds, 4000u);
    EXPECT_LE(small.styles, 1u);
    EXPECT_LE(large.styles, 1u);
}

// Point labels whose font is on its way: the view draws the frames that the
// adding and the loading reports ask for and then settles instead of drawing
// the same picture again and again. The font file is empty, so its load
// fails.
TEST_F(ViewWindowTest, PointLabelsWaitingForTheirFontDrawNoFramesInBetween)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    UseWatchedEmptyFont(folder);
    LookFromAbove(400);
    const sView_Info info = cView_EventDispatcher::Send(NumberedPointsEvent(16, 4, 40, -60, -60), view->GetEventId());
    ASSERT_GE(info.layerId, 0);
    // The adding, the loading reports and the failed font's report each ask
    // for a frame (how many of them fall into one frame depends on when the
    // reader gets there); a view that draws again and again reaches the cap.
    int frames = 0;
    while (view->Window()->FrameDue() && frames < 8) {
        view->RenderFrame();
        ++frames;
    }
    EXPECT_LT(frames, 8);
    EXPECT_FALSE(view->Window()->FrameDue());
    // The reader's thread may be slow to get there on a busy machine, so
    // the wait is generous.
    EXPECT_TRUE(FontOpened(6000)) << "the font was never read";
    CloseFontWatch();
    for (int i = 0; i < 20 && view->Window()->FrameDue(); ++i)
        view->RenderFrame();
    cView_EventDispatcher::Send(new cView_Event(eView_Destroy, info.handle), view->GetEventId());
    view->RenderFrame();
}

// The labels' font is asked for as the labels are added, so that the frame
// after the adding already starts reading it (the engine starts loads at the
// start of a frame): the labels are then drawn one frame earlier than when
// the font was first asked for by that frame. The font file is watched: its
// being opened shows the load has started.
TEST_F(ViewWindowTest, PointLabelsFontIsReadFromTheFirstFrameAfterTheLabelsAreAdded)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    UseWatchedEmptyFont(folder);
    LookFromAbove(400);
    const sView_Info info = cView_EventDispatcher::Send(NumberedPointsEvent(4, 2, 40, -20, -20), view->GetEventId());
    ASSERT_GE(info.layerId, 0);
    // Frames one at a time until the engine opens the font; a reader that
    // does not come within a while after a frame waits for the next one.
    int frames = 0;
    bool opened = false;
    while (!opened && frames < 3) {
        view->RenderFrame();
        ++frames;
        opened = FontOpened(600);
    }
    EXPECT_EQ(frames, 1);
    EXPECT_TRUE(opened) << "the font was never read";
    CloseFontWatch();
    for (int i = 0; i < 20 && view->Window()->FrameDue(); ++i)
        view->RenderFrame();
    cView_EventDispatcher::Send(new cView_Event(eView_Destroy, info.handle), view->GetEventId());
    view->RenderFrame();
}

} // namespace

namespace {

// A drag as a mouse delivers it: press, four moves with the button and the
// modifiers held, release; then the frames that bring the engine's answers.
void WindowTestDrag(QWidget* w, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint from, QPoint to)
{
    auto send = [w](QEvent::Type type, QPoint at, Qt::MouseButton b, Qt::MouseButtons held,
                    Qt::KeyboardModifiers m) {
        QMouseEvent e(type, at, w->mapToGlobal(at), b, held, m);
        QApplication::sendEvent(w, &e);
    };
    send(QEvent::MouseButtonPress, from, button, button, modifiers);
    for (int i = 1; i <= 4; ++i)
        send(QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, button, modifiers);
    send(QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
    // A release without modifier is handled once no double click can follow.
    // qWait may return straight after a sleep that outlasted its deadline,
    // with the widget's timer due but not yet delivered: deliver it.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QCoreApplication::processEvents();
}

double WindowTestAngle(QPointF p, QPointF centre)
{
    return std::atan2(p.y() - centre.y(), p.x() - centre.x()) * 180.0 / 3.14159265358979;
}

double WindowTestDistance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

// Each pointer gesture from the same start (looking down at three points),
// judged by where the point (40, 30, 0) is drawn afterwards.
TEST_F(ViewWindowTest, PointerGesturesPanOrbitTurnAndZoomTheScene)
{
    struct Gesture {
        const char* name;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        QPoint from, to;
        int wheel;
        std::function<void(QPointF before, QPointF after)> check;
    };
    const QPointF centre(kW / 2.0, kH / 2.0);
    auto following = [](QPointF before, QPointF after) {
        // The scene follows the pointer 40 pixels to the right (0.625 units a
        // pixel at this distance, 1.45 pixels a unit).
        EXPECT_NEAR(after.x() - before.x(), 36, 6);
        EXPECT_NEAR(after.y(), before.y(), 2);
    };
    const Gesture gestures[] = {
        {"pan with shift", Qt::LeftButton, Qt::ShiftModifier, {160, 120}, {200, 120}, 0, following},
        {"pan with the middle button", Qt::MiddleButton, Qt::NoModifier, {160, 120}, {200, 120}, 0, following},
        {"orbit", Qt::LeftButton, Qt::NoModifier, {160, 120}, {200, 120}, 0,
         [&](QPointF before, QPointF after) {
             // 20 degrees about the view's vertical axis: the point leaves
             // the plane, its row stays nearly the same.
             EXPECT_GT(WindowTestDistance(before, after), 3);
             EXPECT_NEAR(after.y(), before.y(), 6);
         }},
        {"turn", Qt::RightButton, Qt::NoModifier, {160, 120}, {200, 120}, 0,
         [&](QPointF before, QPointF after) {
             EXPECT_NEAR(WindowTestDistance(after, centre), WindowTestDistance(before, centre), 3);
             EXPECT_NEAR(std::fabs(WindowTestAngle(after, centre) - WindowTestAngle(before, centre)), 20, 4);
         }},
        {"drag zoom out", Qt::RightButton, Qt::NoModifier, {160, 100}, {160, 140}, 0,
         [&](QPointF before, QPointF after) {
             // 40 units further away.
             EXPECT_NEAR(WindowTestDistance(after, centre) / WindowTestDistance(before, centre), 200.0 / 240.0, 0.05);
         }},
        {"wheel in", Qt::NoButton, Qt::NoModifier, {160, 120}, {160, 120}, 120,
         [&](QPointF before, QPointF after) {
             EXPECT_GT(WindowTestDistance(after, centre), WindowTestDistance(before, centre) + 2);
         }},
    };
    const uint64_t handle = AddPoints({40, 30, 0, -40, 30, 0, 40, -30, 0}, {0, 1, 2}, 8);
    ASSERT_NE(handle, kView_NoHandle);
    const float world[3] = {40, 30, 0};
    auto where = [&] {
        float x = -1, y = -1;
        view->Window()->MainCamera()->Project(world, x, y);
        return QPointF(x, y);
    };
    for (const Gesture& g : gestures) {
        SCOPED_TRACE(g.name);
        LookFromAbove(200);
        view->ProcessEngineMessages(2);
        const QPointF before = where();
        if (g.wheel != 0) {
            QWheelEvent wheel(QPointF(g.from), QPointF(view->mapToGlobal(g.from)), QPoint(), QPoint(0, g.wheel),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view.get(), &wheel);
        } else {
            WindowTestDrag(view.get(), g.button, g.modifiers, g.from, g.to);
        }
        view->ProcessEngineMessages(2);
        const QPointF after = where();
        g.check(before, after);
        // The frame agrees with the camera.
        EXPECT_TRUE(RedNear(view->RenderFrame(), after.toPoint())) << after.x() << "," << after.y();
    }
}

// A rubber band drawn with Ctrl over two of three points reports those two.
TEST_F(ViewWindowTest, RubberBandPicksThePointsInsideIt)
{
    LookFromAbove(200);
    const uint64_t handle = AddPoints({40, 30, 0, -40, 30, 0, 40, -30, 0}, {0, 1, 2}, 8);
    view->ProcessEngineMessages(3);
    const QPoint a = Project(40, 30, 200), b = Project(40, -30, 200);
    view->selections.clear();
    WindowTestDrag(view.get(), Qt::LeftButton, Qt::ControlModifier, a + QPoint(-15, -15), b + QPoint(15, 15));
    view->ProcessEngineMessages(3);
    ASSERT_FALSE(view->selections.empty());
    std::set<int32_t> picked;
    for (const sView_Info& info : view->selections.back())
        if (info.handle == handle)
            picked.insert(info.elementIds.begin(), info.elementIds.end());
    EXPECT_EQ(picked, (std::set<int32_t>{0, 2}));
}

// Alt + drag zooms onto the points inside the rectangle: the camera looks at
// their middle from closer by the rectangle's share of the view. A rectangle
// over empty space changes nothing and leaves no zoom waiting.
TEST_F(ViewWindowTest, AltDragZoomsOntoThePointsInsideTheRectangle)
{
    LookFromAbove(200);
    AddPoints({40, 70, 0, -40, 70, 0, 40, 30, 0}, {0, 1, 2}, 8);
    view->ProcessEngineMessages(3);
    zatm::cZat_CameraControl* camera = view->Window()->MainCamera();
    float eye[3], target[3], up[3];

    WindowTestDrag(view.get(), Qt::LeftButton, Qt::AltModifier, Project(-40, -40, 200) + QPoint(-15, -15),
                   Project(-40, -40, 200) + QPoint(15, 15));
    view->ProcessEngineMessages(3);
    EXPECT_FALSE(camera->IsRectangleActive());
    EXPECT_NEAR(camera->Distance(), 200, 0.01);
    // Alt + click on a point spans no rectangle.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::AltModifier, Project(40, 70, 200));
    view->ProcessEngineMessages(3);
    EXPECT_FALSE(camera->IsRectangleActive());
    EXPECT_NEAR(camera->Distance(), 200, 0.01);

    const QPoint a = Project(40, 70, 200) + QPoint(-15, -15), b = Project(40, 30, 200) + QPoint(15, 15);
    WindowTestDrag(view.get(), Qt::LeftButton, Qt::AltModifier, a, b);
    view->ProcessEngineMessages(3);
    EXPECT_FALSE(camera->IsRectangleActive());
    camera->GetCamera(eye, target, up);
    EXPECT_NEAR(target[0], 40, 0.5);
    EXPECT_NEAR(target[1], 50, 0.5);
    // Taller than wide: the height's share of the view.
    EXPECT_NEAR(camera->Distance(), 200.0 * (b.y() - a.y()) / kH, 1.0);
    // The upper point, 20 units above the new target, where it is drawn.
    const QPoint expected = Project(0, 20, camera->Distance());
    const float corner[3] = {40, 70, 0};
    float x = -1, y = -1;
    ASSERT_TRUE(camera->Project(corner, x, y));
    EXPECT_NEAR(x, expected.x(), 2);
    EXPECT_NEAR(y, expected.y(), 2);
    EXPECT_TRUE(RedNear(view->RenderFrame(), expected));
}

// The engine answers a hover's picks over the next frames, so an answer to
// an earlier hover can arrive after the pointer has moved on: it must not
// show its element's tip at the new place. Only the point or small box of
// the hover now pending answers it.
TEST_F(ViewWindowTest, AToolTipTakesOnlyTheAnswersToItsOwnPlace)
{
    const sView_Info points = cView_EventDispatcher::Send(NumberedPointsEvent(4, 2, 40, -20, -20), view->GetEventId());
    ASSERT_GE(points.layerId, 0);
    zatm::cZat_Window* window = view->Window();
    auto answer = [&](const std::string& place) {
        return "{\"action\": \"elementClicked\", \"hit-records\": [{\"layer-id\": " + std::to_string(points.layerId) +
               ", " + place + ", \"hits\": [{\"id\": 1}]}]}";
    };
    auto box = [&](int x, int y) {
        return answer("\"x0\": " + std::to_string(x - 1) + ", \"y0\": " + std::to_string(y - 1) +
                      ", \"x1\": " + std::to_string(x + 1) + ", \"y1\": " + std::to_string(y + 1));
    };
    auto point = [&](int x, int y) { return answer("\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y)); };
    struct Case {
        const char* name;
        std::string message;
        bool shown;
    };
    // The hover below asks at (10, 10) in the widget: (10, kH - 10) for the engine.
    const Case cases[] = {
        {"the earlier hover's box", box(kW / 2, kH / 2), false},
        {"the earlier hover's point", point(kW / 2, kH / 2), false},
        {"a selection rectangle around the place", answer("\"x0\": 0, \"y0\": 0, \"x1\": 100, \"y1\": 100"), false},
        {"this hover's point", point(10, kH - 10), true},
        {"this hover's box", box(10, kH - 10), true},
    };
    for (const Case& c : cases) {
        window->OnToolTip(10, 10);
        view->toolTips.clear();
        window->OnCallback(window->CompositeId(), c.message);
        window->OnFrame();
        const bool shown = !view->toolTips.empty() && view->toolTips.back().layerId == points.layerId;
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}
