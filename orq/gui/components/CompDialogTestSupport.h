#pragma once
// Shared set-up of the component dialog tests: a started instance over a
// private kernel with the usual catalogue, and a watcher that answers the
// message boxes a dialog runs modally.

#include "qMod_TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <memory>

namespace CompTest {

// One message box seen: its title, text and button labels.
struct SeenBox {
    QString title;
    QString text;
    QStringList buttons;
};

// Answers every message box that opens while it lives by clicking the
// button labelled with the next answer (the last answer repeats).
class BoxAnswerer {
public:
    explicit BoxAnswerer(QStringList answers) : m_answers(std::move(answers))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }
    const QList<SeenBox>& Seen() const { return m_seen; }

private:
    void Poll()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || box->property("answered").toBool())
                continue;
            SeenBox seen{box->windowTitle(), box->text(), {}};
            QAbstractButton* chosen = nullptr;
            const QString answer = m_answers.isEmpty() ? QString() : m_answers.value(qMin(m_seen.size(), m_answers.size() - 1));
            for (QAbstractButton* b : box->buttons()) {
                seen.buttons << b->text();
                if (b->text() == answer)
                    chosen = b;
            }
            m_seen << seen;
            box->setProperty("answered", true);
            if (chosen)
                chosen->click();
            else
                box->reject();
        }
    }

    QStringList m_answers;
    QList<SeenBox> m_seen;
    QTimer m_timer;
};

// Closes (rejects) every dialog of the given class that is shown modally
// while it lives, and keeps their window titles.
class DialogCloser {
public:
    explicit DialogCloser(const char* className, std::function<void(QDialog*)> look = {})
        : m_className(className), m_look(std::move(look))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dlg = qobject_cast<QDialog*>(w);
                if (dlg && dlg->isVisible() && dlg->inherits(m_className) && !dlg->property("closedByTest").toBool()) {
                    dlg->setProperty("closedByTest", true);
                    m_titles << dlg->windowTitle();
                    if (m_look)
                        m_look(dlg);
                    dlg->reject();
                }
            }
        });
        m_timer.start();
    }
    const QStringList& Titles() const { return m_titles; }

private:
    const char* m_className;
    std::function<void(QDialog*)> m_look;
    QStringList m_titles;
    QTimer m_timer;
};

class DialogTest : public ModTest::KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        FillCatalogue();
    }
};

} // namespace CompTest
