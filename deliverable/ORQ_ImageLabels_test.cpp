// The numbers the image dialog's view writes beside the targets of real
// photographs, as a host gets them: libORQ.so loaded at run time, the
// photographs of the real panel (testdata/real-panel) measured from their
// pixels, the dialog reached through Qt's object tree on the offscreen
// platform and its view's pictures read. On every image the user reaches
// (opened from its tile, the previous, next and last buttons) no two
// numbers run together and none leaves the picture, and zooming in with the
// wheel numbers more of the targets the view shows.
#include "ORQ_API.h"
#include "ORQ_DialogScript_test.h"
#include "ORQ_RealPanelData_test.h"
#include "ORQ_ShippedScene_test.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPushButton>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

using sImageLabelsApi = OrqShippedScene::sMeasureFirstApi;

using OrqDialogScript::ChildOf;
using OrqDialogScript::cScript;
using OrqDialogScript::Modal;
using OrqDialogScript::ModalIs;
using OrqDialogScript::ShowTabOf;
using OrqDialogScript::ViewFrame;
constexpr int kImageLabelsLimitMs = 180000;
// Of the panel's photographs: with eight most plain dots meet enough rays to
// become points, so most targets have a number to show.
constexpr int kImageLabelsPhotographs = 8;

// The pixels that are true in `mask` (w x h) joined into groups of
// neighbours no more than `reachX` columns and `reachY` rows apart; the
// bounding box of each group.
std::vector<QRect> ImageLabelsGroups(const std::vector<char>& mask, int w, int h, int reachX, int reachY)
{
    std::vector<int> parent(mask.size());
    std::iota(parent.begin(), parent.end(), 0);
    std::function<int(int)> root = [&](int i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!mask[size_t(y) * w + x])
                continue;
            for (int dy = 0; dy <= reachY; ++dy)
                for (int dx = -reachX; dx <= reachX; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if ((dy == 0 && dx <= 0) || nx < 0 || nx >= w || ny >= h || !mask[size_t(ny) * w + nx])
                        continue;
                    parent[root(y * w + x)] = root(ny * w + nx);
                }
        }
    std::vector<QRect> boxes;
    std::vector<int> boxOf(mask.size(), -1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!mask[size_t(y) * w + x])
                continue;
            const int r = root(y * w + x);
            if (boxOf[r] < 0) {
                boxOf[r] = int(boxes.size());
                boxes.emplace_back(x, y, 1, 1);
            } else {
                boxes[boxOf[r]] |= QRect(x, y, 1, 1);
            }
        }
    return boxes;
}

// What one picture of the view shows: the numbers (each the box of the
// pixels that only the numbers drew, their digits joined), the height of
// their digits, the targets (the green and red outlines with their dots)
// and the pixels of the numbers that lie beside the photograph.
struct sImageLabelsScan {
    std::vector<QRect> labels;
    int digitHeight = 0;
    std::vector<QRect> targets;
    int besidePicture = 0;
};

bool ImageLabelsTargetColour(QRgb c)
{
    const int r = qRed(c), g = qGreen(c), b = qBlue(c);
    const bool green = g > r + 40 && g > b + 50;
    const bool red = r > g + 90 && r > b + 90;
    return green || red;
}

// `on` with the numbers shown, `off` the same view without them; the view's
// background is `background`.
sImageLabelsScan ImageLabelsScan(const QImage& on, const QImage& off, QRgb background)
{
    sImageLabelsScan scan;
    const int w = on.width(), h = on.height();
    std::vector<char> text(size_t(w) * h, 0), targets(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb a = on.pixel(x, y), b = off.pixel(x, y);
            const int diff =
                std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            const bool number = diff > 120 && qGray(a) > qGray(b);
            text[size_t(y) * w + x] = number;
            scan.besidePicture += number && b == background;
            targets[size_t(y) * w + x] = ImageLabelsTargetColour(b);
        }
    // The digits one by one first: all of them are as high. Then the digits
    // of a number, which stand less than half a digit's height apart.
    std::vector<QRect> digits = ImageLabelsGroups(text, w, h, 1, 1);
    std::vector<int> heights;
    for (const QRect& d : digits)
        heights.push_back(d.height());
    if (!heights.empty()) {
        std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2), heights.end());
        scan.digitHeight = heights[heights.size() / 2];
    }
    scan.labels = ImageLabelsGroups(text, w, h, 1 + (scan.digitHeight + 1) / 2, 1);
    // An outline and the dot inside it are one target.
    std::vector<QRect> parts = ImageLabelsGroups(targets, w, h, 1, 1);
    for (const QRect& p : parts)
        if (std::none_of(parts.begin(), parts.end(),
                         [&](const QRect& q) { return q != p && q.contains(p) && q.width() > p.width(); }))
            scan.targets.push_back(p);
    return scan;
}

// What is wrong with the numbers of a scan: numbers that run into each other
// (a group of digits higher than one line or wider than the longest number,
// five digits), or written beside the photograph; empty when nothing is.
QString ImageLabelsFault(const sImageLabelsScan& scan)
{
    if (scan.besidePicture > 3)
        return QString("%1 pixels of numbers beside the photograph").arg(scan.besidePicture);
    const int h = scan.digitHeight;
    for (const QRect& r : scan.labels)
        if (r.height() > 1.5 * h || r.width() > 4.5 * h)
            return QString("numbers run together: %1 x %2 pixels at %3, %4 (digits %5 high)")
                .arg(r.width())
                .arg(r.height())
                .arg(r.x())
                .arg(r.y())
                .arg(h);
    return QString();
}

// The share of the targets in the picture that carry a number.
double ImageLabelsShare(const sImageLabelsScan& scan)
{
    return scan.targets.empty() ? 0 : double(scan.labels.size()) / double(scan.targets.size());
}

class ImageLabelsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&s_dir, &s_api));
        std::wstring templateId;
        ASSERT_NO_FATAL_FAILURE(OrqRealPanel::CreateTemplate(*s_api, 1, &templateId));
        QStringList images;
        ASSERT_NO_FATAL_FAILURE(OrqRealPanel::Images(&images));
        ASSERT_EQ(s_api->useTemplate(templateId.c_str(), true), orq_Success);
        ASSERT_EQ(s_api->setName(L"Panel photographs", 1), orq_Success);
        for (int k = 0; k < kImageLabelsPhotographs; ++k)
            ASSERT_EQ(s_api->addImage(0, images[k].toStdWString().c_str()), orq_Success);
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->startMeasureNoGui(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        ASSERT_EQ(s_api->waitForMeasurement(id, 600000), orq_Success);
        s_measurement = id;
    }
    static void TearDownTestSuite() { OrqShippedScene::StopLibrary(&s_dir, &s_api); }
    void SetUp() override
    {
        if (s_measurement.empty())
            GTEST_SKIP() << "no measured project";
    }

    static QTemporaryDir* s_dir;
    static sImageLabelsApi* s_api;
    static std::wstring s_measurement;
};

QTemporaryDir* ImageLabelsTest::s_dir = nullptr;
sImageLabelsApi* ImageLabelsTest::s_api = nullptr;
std::wstring ImageLabelsTest::s_measurement;

// Plays the view's states one after the other, each from the last: an
// image opened from its tile in the measurement dialog, or what a button of
// the image dialog or wheel steps bring. Each is scanned once the view
// settled, with and without its numbers.
class cImageLabelsWalk {
public:
    using tBring = std::function<void(QWidget* dialog, QWidget* view)>;
    struct sState {
        std::string what;
        int tile = -1; // opened from this tile (from 0), or brought by `bring`
        tBring bring;
        sImageLabelsScan scan;
    };
    explicit cImageLabelsWalk(std::vector<sState> states) : m_states(std::move(states)) {}

    // The script's steps from the main dialog on.
    std::vector<cScript::Step> Steps()
    {
        std::vector<cScript::Step> steps;
        for (size_t k = 0; k < m_states.size(); ++k) {
            if (m_states[k].tile >= 0) {
                steps.push_back(OpenFromTile(m_states[k].tile));
                steps.push_back({ModalIs("cORQ_DlgMeaImageInfo"), [this] {
                                     m_dialog = Modal("cORQ_DlgMeaImageInfo");
                                     m_dialog->resize(900, 700);
                                     m_view = m_dialog->findChild<QWidget*>("ImageView");
                                     ASSERT_NE(m_view, nullptr);
                                     ShowTabOf(m_view);
                                 }});
            } else {
                steps.push_back({[this] { return m_view != nullptr; },
                                 [this, k] { m_states[k].bring(m_dialog, m_view); }});
            }
            // The view centres the image 300 ms after it came.
            steps.push_back({[this] { return Settled(); },
                             [this] {
                                 m_on = m_last;
                                 NumbersShown(false);
                             }});
            steps.push_back({[this] { return Settled() && m_last != m_on; },
                             [this, k] {
                                 // Seen at the fit first: the view's colour
                                 // in its corner, beside the photograph.
                                 if (k == 0)
                                     m_background = m_last.pixel(0, 0);
                                 m_states[k].scan = ImageLabelsScan(m_on, m_last, m_background);
                                 NumbersShown(true);
                             }});
        }
        return steps;
    }
    const sImageLabelsScan& Scan(size_t k) const { return m_states[k].scan; }
    const std::string& What(size_t k) const { return m_states[k].what; }
    size_t Count() const { return m_states.size(); }

private:
    // Closes the image dialog that is open and opens the one of `tile`'s
    // image from its Details button, once the run has finished.
    cScript::Step OpenFromTile(int tile)
    {
        return {[this, tile] {
                    if (QDialog* open = qobject_cast<QDialog*>(Modal("cORQ_DlgMeaImageInfo")))
                        open->reject();
                    m_view = nullptr;
                    QWidget* dialog = Modal("cORQ_DlgMeaMain");
                    int index = 0;
                    QPushButton* details = nullptr;
                    for (QWidget* w : dialog ? dialog->findChildren<QWidget*>() : QList<QWidget*>())
                        if (w->inherits("cORQ_WgMeaImageData") && index++ == tile)
                            details = w->findChild<QPushButton*>();
                    if (!details || !details->isEnabled())
                        return false;
                    ShowTabOf(details);
                    QMetaObject::invokeMethod(details, "click", Qt::QueuedConnection);
                    return true;
                },
                [] {}};
    }
    // The same picture for ten ticks.
    bool Settled()
    {
        const QImage frame = ViewFrame(m_view);
        if (frame == m_last) {
            ++m_same;
        } else {
            m_same = 0;
            m_last = frame;
        }
        return m_same >= 10;
    }
    void NumbersShown(bool on)
    {
        m_same = 0;
        for (QAction* action : m_view->findChildren<QAction*>())
            if (action->toolTip() == "Show point numbers" && action->isChecked() != on)
                action->trigger();
    }

    std::vector<sState> m_states;
    QWidget* m_dialog = nullptr;
    QWidget* m_view = nullptr;
    QImage m_last, m_on;
    QRgb m_background = 0;
    int m_same = 0;
};

cImageLabelsWalk::tBring ImageLabelsButton(const char* tip)
{
    return [tip](QWidget* dialog, QWidget*) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->toolTip() == tip)
                button->click();
    };
}

cImageLabelsWalk::tBring ImageLabelsWheel(int steps)
{
    return [steps](QWidget*, QWidget* view) {
        const QPoint centre(view->width() / 2, view->height() / 2);
        for (int k = 0; k < steps; ++k) {
            QWheelEvent wheel(centre, view->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &wheel);
        }
    };
}

// The image dialog opened on the first image, then the next, the last and
// the previous one, zoomed in on that one by three and six wheel steps, and
// the third image opened from its tile: on each no two numbers run
// together and none is written beside the photograph; the digits stay as
// high on the screen as at the fit (laid out again for each zoom, not grown
// with the image); and zoomed in, more of the targets the view shows
// carry their number.
TEST_F(ImageLabelsTest, NumbersStayApartOnEveryImageAndMoreShowWhenZoomedIn)
{
    enum { kOpened, kNext, kLast, kPrevious, kZoom3, kZoom6, kFromTile };
    cImageLabelsWalk walk({
        {"opened from its tile", 0, {}, {}},
        {"next", -1, ImageLabelsButton("Next"), {}},
        {"last", -1, ImageLabelsButton("Last"), {}},
        {"previous", -1, ImageLabelsButton("Previous"), {}},
        {"three wheel steps in", -1, ImageLabelsWheel(3), {}},
        {"six wheel steps in", -1, ImageLabelsWheel(3), {}},
        {"the third image from its tile", 2, {}, {}},
    });
    OrqDialogScript::PlayInMeasurementDialog(
        s_api->measureWithGui, s_measurement, walk.Steps(),
        orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_NoImageMeasurement | orq_MeasureFlag_Silent,
        kImageLabelsLimitMs);
    ASSERT_EQ(walk.Count(), size_t(kFromTile + 1));
    const int fitDigits = walk.Scan(kOpened).digitHeight;
    ASSERT_GT(fitDigits, 2) << "no numbers on the first image";
    for (size_t k = 0; k < walk.Count(); ++k) {
        const sImageLabelsScan& scan = walk.Scan(k);
        EXPECT_GE(scan.labels.size(), 10u) << walk.What(k) << ": of " << scan.targets.size() << " targets";
        EXPECT_EQ(ImageLabelsFault(scan).toStdString(), "") << walk.What(k);
        EXPECT_LE(scan.digitHeight, 2 * fitDigits) << walk.What(k) << ": the numbers grew with the image";
    }
    const double fit = ImageLabelsShare(walk.Scan(kPrevious));
    EXPECT_GT(ImageLabelsShare(walk.Scan(kZoom6)), fit + 0.05)
        << "zoomed in, " << walk.Scan(kZoom6).labels.size() << " numbers of " << walk.Scan(kZoom6).targets.size()
        << " targets; at the fit " << walk.Scan(kPrevious).labels.size() << " of "
        << walk.Scan(kPrevious).targets.size();
}

} // namespace
