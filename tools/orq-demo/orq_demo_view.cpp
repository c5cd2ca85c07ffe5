// The host demo's picture of its result, drawn by the library itself: loads
// libORQ.so at run time as a host does, loads the measured project through
// the C API, opens the measurement dialog on it and, once the dialog's 3D
// view shows the measurement, writes that view's pixels as a PNG.
//
//   orq-demo-view <project folder> <project file> <picture.png>
//
// The environment (kernel folders) is the caller's; ORQ_LIBRARY names the
// library to load when it is not the one this program was built with. It
// ends with 0 when the picture was written and shows drawn content, 2 when
// there is no OpenGL view on this machine, 1 on any other failure (nothing
// is written then).
#include "DemoPicture.h"
#include "ORQ_API.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QSaveFile>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#ifndef ORQ_DEMO_LIBRARY
#define ORQ_DEMO_LIBRARY "libORQ.so"
#endif

namespace {

constexpr int kPictureW = 1024, kPictureH = 768;
// Time for the dialog to bring the measurement's results into its views.
constexpr qint64 kDemoViewPatienceMs = 300000;

// The C API entries this host uses, looked up in the loaded library.
struct sDemoViewApi {
    decltype(&gORQ_Init) init = nullptr;
    decltype(&gORQ_Release) release = nullptr;
    decltype(&gORQ_SetProjectDirectory) setProjectDirectory = nullptr;
    decltype(&gORQ_Project_LoadMeasurement) loadMeasurement = nullptr;
    decltype(&gORQ_Project_MeasureWithGUI) measureWithGui = nullptr;

    bool Load(void* library)
    {
        auto find = [library](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
            if (!entry)
                std::fprintf(stderr, "orq-demo-view: the library has no %s\n", name);
            return entry != nullptr;
        };
        return find(init, "gORQ_Init") && find(release, "gORQ_Release") &&
               find(setProjectDirectory, "gORQ_SetProjectDirectory") &&
               find(loadMeasurement, "gORQ_Project_LoadMeasurement") &&
               find(measureWithGui, "gORQ_Project_MeasureWithGUI");
    }
};

std::wstring DemoViewWide(const char* text)
{
    return QString::fromLocal8Bit(text).toStdWString();
}

// Watches the modal dialog from its own event loop: shows the 3D page at the
// picture's size, grabs the view until the measurement is complete in it,
// then closes the dialog.
class cDemoViewWatcher {
public:
    cDemoViewWatcher()
    {
        m_timer.setInterval(250);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_clock.start();
        m_timer.start();
    }
    const QImage& Picture() const { return m_picture; }
    bool Complete() const { return m_complete; }
    // From the start of the watch to the first picture showing the whole
    // measurement.
    qint64 ShownAfterMs() const { return m_shownAfterMs; }

private:
    static QDialog* MeasurementDialog()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("cORQ_DlgMeaMain"))
                return qobject_cast<QDialog*>(w);
        return nullptr;
    }
    void Tick()
    {
        QDialog* dialog = MeasurementDialog();
        if (!dialog)
            return;
        QTabWidget* tabs = nullptr;
        int tab = -1;
        QWidget* view = DemoPicture::Find3DView(dialog, &tabs, &tab);
        if (view) {
            if (tabs->currentIndex() != tab)
                tabs->setCurrentIndex(tab);
            const QSize lack = QSize(kPictureW, kPictureH) - view->size();
            if (lack.width() > 0 || lack.height() > 0) {
                // The dialog grows until the view has the picture's size.
                dialog->resize(dialog->size() + lack.expandedTo(QSize(0, 0)));
                return;
            }
            m_picture = view->grab(QRect(0, 0, kPictureW, kPictureH)).toImage().convertToFormat(QImage::Format_RGB32);
            m_complete = DemoPicture::Count(m_picture).ShowsMeasurement();
            if (m_complete)
                m_shownAfterMs = m_clock.elapsed();
        }
        if (m_complete || m_clock.elapsed() > kDemoViewPatienceMs) {
            m_timer.stop();
            DemoPicture::Close(dialog);
        }
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    QImage m_picture;
    bool m_complete = false;
    qint64 m_shownAfterMs = -1;
};

int DemoViewDraw(const sDemoViewApi& api, const char* projectFolder, const char* projectFile, const char* picture)
{
    if (api.init(1) != orq_Success) {
        std::fprintf(stderr, "orq-demo-view: the library did not start\n");
        return 1;
    }
    struct Release {
        const sDemoViewApi& api;
        ~Release() { api.release(); }
    } release{api};
    if (api.setProjectDirectory(DemoViewWide(projectFolder).c_str()) != orq_Success) {
        std::fprintf(stderr, "orq-demo-view: the project folder %s is refused\n", projectFolder);
        return 1;
    }
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    if (api.loadMeasurement(DemoViewWide(projectFile).c_str(), id, ORQ_NAME_LENGTH) != orq_Success) {
        std::fprintf(stderr, "orq-demo-view: the project %s could not be loaded\n", projectFile);
        return 1;
    }
    cDemoViewWatcher watcher;
    // The dialog shows the project's stored results (its points, cameras and
    // scale bars) without computing anything again.
    const int shown = api.measureWithGui(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Advanced,
                                         orq_MeasureFlag_SkipToResult, nullptr);
    if (shown != orq_Success && shown != orq_Canceled) {
        std::fprintf(stderr, "orq-demo-view: the measurement dialog did not open (%d)\n", shown);
        return 1;
    }
    const QImage& frame = watcher.Picture();
    if (frame.isNull()) {
        std::fprintf(stderr, "orq-demo-view: the dialog showed no 3D view\n");
        return 1;
    }
    const DemoPicture::Counts counts = DemoPicture::Count(frame);
    if (counts.points + counts.cameras + counts.scaleBars == 0) {
        std::fprintf(stderr, "orq-demo-view: the 3D view stayed empty (no OpenGL view on this machine?)\n");
        return 2;
    }
    QSaveFile file(QString::fromLocal8Bit(picture));
    if (!file.open(QIODevice::WriteOnly) || !frame.save(&file, "PNG") || !file.commit()) {
        std::fprintf(stderr, "orq-demo-view: %s could not be written\n", picture);
        return 1;
    }
    std::printf("The library's measurement dialog drew its 3D view into %s (%ld pixels of points, %ld of cameras, "
                "%ld of scale bars)",
                picture, counts.points, counts.cameras, counts.scaleBars);
    if (watcher.Complete())
        std::printf("; it showed the measurement %.1f s after the dialog was asked for\n",
                    double(watcher.ShownAfterMs()) / 1000.0);
    else
        std::printf("; the measurement was not complete in it\n");
    return 0;
}

} // namespace

// Read by the address sanitizer at start-up when it is linked in: its record
// of dynamic TLS goes stale when Mesa's driver is unloaded and loaded again,
// and the leak check at exit then crashes reading the freed block.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: orq-demo-view <project folder> <project file> <picture.png>\n");
        return 1;
    }
    // The picture needs no screen: the view draws through its own context.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray name = qEnvironmentVariableIsEmpty("ORQ_LIBRARY") ? QByteArray(ORQ_DEMO_LIBRARY)
                                                                        : qgetenv("ORQ_LIBRARY");
    // Kept loaded until the process ends: the library's engine outlives any
    // release.
    void* library = dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "orq-demo-view: %s could not be loaded: %s\n", name.constData(), dlerror());
        return 1;
    }
    sDemoViewApi api;
    if (!api.Load(library))
        return 1;
    return DemoViewDraw(api, argv[1], argv[2], argv[3]);
}
