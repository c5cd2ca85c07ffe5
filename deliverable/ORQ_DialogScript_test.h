// For the test programs that drive the shipped library's dialogs as a host
// would: a script of steps run from whatever dialog's event loop is running,
// and lookups of the modal dialog and its children by class name.
#pragma once

#include "ORQ_API.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRegion>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstddef>
#include <cwchar>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace OrqDialogScript {

// Each step waits until its condition holds, then acts. Past the time limit
// every open dialog is rejected, so a missing dialog or picture fails the
// test instead of hanging it.
class cScript {
public:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    explicit cScript(std::vector<Step> steps, int limitMs = 30000) : m_steps(std::move(steps)), m_limitMs(limitMs)
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_clock.start();
        m_timer.start();
    }
    bool Finished() const { return m_next == m_steps.size() && !m_timedOut; }
    std::size_t StepsDone() const { return m_next; }

private:
    void Tick()
    {
        if (m_next >= m_steps.size()) {
            m_timer.stop();
            return;
        }
        if (m_clock.elapsed() > m_limitMs) {
            m_timedOut = true;
            m_timer.stop();
            while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
            return;
        }
        if (!m_steps[m_next].ready())
            return;
        // Counted first: an action may run a nested dialog, whose event loop
        // brings the next ticks.
        Step& step = m_steps[m_next++];
        step.act();
    }

    std::vector<Step> m_steps;
    int m_limitMs;
    std::size_t m_next = 0;
    bool m_timedOut = false;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

inline QWidget* Modal(const char* className)
{
    QWidget* w = QApplication::activeModalWidget();
    return w && w->inherits(className) ? w : nullptr;
}

inline std::function<bool()> ModalIs(const char* className)
{
    return [className] { return Modal(className) != nullptr; };
}

template <typename T = QWidget> T* ChildOf(QObject* parent, const char* className)
{
    if (!parent)
        return nullptr;
    for (T* child : parent->findChildren<T*>())
        if (child->inherits(className))
            return child;
    return nullptr;
}

// Brings the page that holds `widget` to the front of its tab widget.
inline void ShowTabOf(QWidget* widget)
{
    for (QWidget* w = widget; w && w->parentWidget(); w = w->parentWidget())
        if (auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget()))
            if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget()))
                tabs->setCurrentWidget(w);
}

// What a view itself draws, on black: its overlay buttons and other child
// widgets left out.
inline QImage ViewFrame(QWidget* view)
{
    QImage frame(view->size(), QImage::Format_RGB32);
    frame.fill(Qt::black);
    view->render(&frame, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return frame;
}

inline void Reject(const char* className)
{
    if (auto* dialog = qobject_cast<QDialog*>(Modal(className)))
        dialog->reject();
}

// The component gallery's step that opens the first entry of one of its
// pages (by the page's class, e.g. "cORQ_WgReferences") in its editor.
inline cScript::Step EditFirstInGallery(const char* pageClass)
{
    return {ModalIs("cORQ_DlgComponentGallery"), [pageClass] {
                QWidget* page = ChildOf(Modal("cORQ_DlgComponentGallery"), pageClass);
                ASSERT_NE(page, nullptr);
                auto* view = page->findChild<QAbstractItemView*>();
                ASSERT_NE(view, nullptr);
                ASSERT_GE(view->model()->rowCount(), 1);
                view->setCurrentIndex(view->model()->index(0, 0));
                QMetaObject::invokeMethod(page, "OnEdit", Qt::QueuedConnection);
            }};
}

// Opens the measurement dialog on the measured project `measurement` through
// the host's gORQ_Project_MeasureWithGUI with `flags`, sized 1000 x 760, and
// plays `steps` in it; every dialog still open at the end is closed.
template <typename MeasureWithGui>
void PlayInMeasurementDialog(MeasureWithGui measureWithGui, const std::wstring& measurement,
                             std::vector<cScript::Step> steps, int flags, int limitMs)
{
    steps.insert(steps.begin(), {ModalIs("cORQ_DlgMeaMain"), [] {
                                     Modal("cORQ_DlgMeaMain")->resize(1000, 760);
                                 }});
    steps.push_back({[] { return QApplication::activeModalWidget() != nullptr; }, [] {
                         while (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                             modal->reject();
                     }});
    cScript script(std::move(steps), limitMs);
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    std::wcsncpy(id, measurement.c_str(), ORQ_NAME_LENGTH - 1);
    const int shown = measureWithGui(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Advanced, flags, nullptr);
    EXPECT_TRUE(shown == orq_Success || shown == orq_Canceled) << shown;
    EXPECT_TRUE(script.Finished()) << "stopped after step " << script.StepsDone();
}

} // namespace OrqDialogScript
