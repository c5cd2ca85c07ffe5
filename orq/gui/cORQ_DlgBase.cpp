#include "cORQ_DlgBase.h"

#include "ORQ_Log.h"
#include "ORQ_Settings.h"
#include "cORQ_GuiServices.h"
#include "cORQ_ThemeHandler.h"

#include <QIcon>
#include <QKeyEvent>
#include <QScreen>
#include <QSettings>
#include <QVariant>

#include <atomic>

namespace {

ORQ_LOGGER("velmar.ORQ.Gui.Dialog")

// Set once a geometry write failed and was logged; cleared by one that
// succeeds.
std::atomic<bool> gDlgGeometryFailureLogged{false};
// The same for the other settings the library's windows write.
std::atomic<bool> gDlgSettingFailureLogged{false};

} // namespace

cORQ_DlgBase::cORQ_DlgBase(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags & ~Qt::WindowContextHelpButtonHint)
{
    // QDialog adds the help button hint itself; the library's dialogs have none.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/ORQ/ORQ.png")));
    cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler();
    connect(theme, &cORQ_ThemeHandler::OnThemeChanged, this, &cORQ_DlgBase::OnThemeChanged);
    theme->ApplyStyleSheet(this);
}

cORQ_DlgBase::~cORQ_DlgBase() = default;

QString cORQ_DlgBase::GeometryKey(const QString& key)
{
    return QStringLiteral("GUI/") + cORQ_GuiServices::Get().GetMonitorInfo() + QLatin1Char('/') + key;
}

void cORQ_DlgBase::SaveWindowGeometry(const QString& key)
{
    QSettings settings = ORQ_Settings();
    settings.setValue(GeometryKey(key), saveGeometry());
    WriteGeometrySettings(settings);
}

void cORQ_DlgBase::WriteGeometrySettings(QSettings& settings)
{
    const QString failure = ORQ_SettingsWriteFailure(settings);
    if (failure.isEmpty())
        gDlgGeometryFailureLogged = false;
    else if (!gDlgGeometryFailureLogged.exchange(true))
        ORQ_LOG_WARN("Window geometry: " << failure.toStdString());
}

void cORQ_DlgBase::WriteSetting(QSettings& settings, const QString& key, const QVariant& value)
{
    settings.setValue(key, value);
    const QString failure = ORQ_SettingsWriteFailure(settings);
    if (failure.isEmpty())
        gDlgSettingFailureLogged = false;
    else if (!gDlgSettingFailureLogged.exchange(true))
        ORQ_LOG_WARN("Setting " << key.toStdString() << ": " << failure.toStdString());
}

bool cORQ_DlgBase::RestoreWindowGeometry(const QString& key)
{
    QSettings settings = ORQ_Settings();
    const QByteArray geometry = settings.value(GeometryKey(key)).toByteArray();
    // An unreadable value leaves the geometry as it is.
    return !geometry.isEmpty() && restoreGeometry(geometry);
}

void cORQ_DlgBase::ResizeToSizeHint()
{
    QSize size = sizeHint();
    if (const QScreen* display = screen())
        size = size.boundedTo(display->availableGeometry().size());
    resize(size.expandedTo(minimumSizeHint()));
}

void cORQ_DlgBase::SetDialogTitle(const QString& title) { setWindowTitle(title); }

void cORQ_DlgBase::OnThemeChanged() { cORQ_GuiServices::Get().GetThemeHandler()->ApplyStyleSheet(this); }

void cORQ_DlgBase::keyPressEvent(QKeyEvent* event)
{
    // Keys reaching the dialog stop here: Escape does not close it and
    // Return does not press a default button.
    switch (event->key()) {
    case Qt::Key_F10:
        cORQ_GuiServices::Get().GetThemeHandler()->SetTheme(0);
        break;
    case Qt::Key_F11:
        cORQ_GuiServices::Get().GetThemeHandler()->SetTheme(1);
        break;
    case Qt::Key_Delete:
        OnDeleteKey();
        break;
    default:
        break;
    }
    event->accept();
}

void cORQ_DlgBase::OnDeleteKey() {}
