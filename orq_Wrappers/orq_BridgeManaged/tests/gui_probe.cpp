// Test helper for the bridge tests: watches, on the host's GUI thread, for
// the next modal dialog a GUI entry opens, notes which page it shows and
// closes it again. Sees the library only through Qt's object model.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QStackedWidget>
#include <QTimer>

#include <cstring>
#include <string>

namespace {

std::string gShown;

void Watch(QElapsedTimer clock)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
        // Gives up after a while, so that a missing dialog cannot keep
        // timers alive for later tests.
        if (clock.elapsed() < 30000)
            QTimer::singleShot(20, [clock] { Watch(clock); });
        return;
    }
    auto* stack = modal->findChild<QStackedWidget*>();
    gShown = std::string(modal->metaObject()->className()) + "/" +
             (stack && stack->currentWidget() ? stack->currentWidget()->metaObject()->className() : "");
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
}

} // namespace

extern "C" {

// Arms the watch; 1 when there is no application object to run it.
__attribute__((visibility("default"))) int orqProbe_CloseNextDialog()
{
    if (!QApplication::instance())
        return 1;
    gShown.clear();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(20, [clock] { Watch(clock); });
    return 0;
}

// "<dialog class>/<class of the page shown>" of the last dialog closed,
// empty when none was; cut to the capacity and always terminated.
__attribute__((visibility("default"))) void orqProbe_LastShown(char* text, int capacity)
{
    if (!text || capacity <= 0)
        return;
    std::strncpy(text, gShown.c_str(), std::size_t(capacity) - 1);
    text[capacity - 1] = 0;
}

} // extern "C"
