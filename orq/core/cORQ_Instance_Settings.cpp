// The instance's folders, units and texts.
#include "cORQ_Instance.h"

#include "ORQ_Log.h"
#include "ORQ_Settings.h"
#include "ORQ_Version.h"
#include "ORQ_WideText.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include <algorithm>
#include <cfloat>

namespace {

ORQ_LOGGER("velmar.ORQ.Instance")

} // namespace

// --- folders ------------------------------------------------------------------------------

std::wstring cORQ_Instance::GetProjectDirectory() const
{
    std::lock_guard<std::mutex> lock(m_folderMutex);
    return m_projectDirectory;
}

void cORQ_Instance::SetProjectDirectory(const std::wstring& path)
{
    {
        std::lock_guard<std::mutex> lock(m_folderMutex);
        m_projectDirectory = path;
    }
    QSettings store = ORQ_Settings();
    if (store.isWritable())
        store.setValue("Settings/ProjectPath", QString::fromStdWString(path));
    const QString failure = ORQ_SettingsWriteFailure(store);
    if (!failure.isEmpty())
        ORQ_LOG_WARN("Settings/ProjectPath: " << failure.toStdString());
}

std::wstring cORQ_Instance::GetImageBackupDirectory() const
{
    std::lock_guard<std::mutex> lock(m_folderMutex);
    return m_imageBackupDirectory;
}

bool cORQ_Instance::IsImageBackupActive() const
{
    std::lock_guard<std::mutex> lock(m_folderMutex);
    return m_imageBackupActive;
}

void cORQ_Instance::SetImageBackupActive(bool active)
{
    {
        std::lock_guard<std::mutex> lock(m_folderMutex);
        m_imageBackupActive = active;
    }
    QSettings store = ORQ_Settings();
    if (store.isWritable())
        store.setValue("Settings/ImageBackupActive", active ? 1 : 0);
    const QString failure = ORQ_SettingsWriteFailure(store);
    if (!failure.isEmpty())
        ORQ_LOG_WARN("Settings/ImageBackupActive: " << failure.toStdString());
}

void cORQ_Instance::SetImageBackupPath(const std::wstring& path)
{
    {
        std::lock_guard<std::mutex> lock(m_folderMutex);
        m_imageBackupDirectory = path;
    }
    QSettings store = ORQ_Settings();
    if (store.isWritable())
        store.setValue("Settings/ImageBackupPath", QString::fromStdWString(path));
    const QString failure = ORQ_SettingsWriteFailure(store);
    if (!failure.isEmpty())
        ORQ_LOG_WARN("Settings/ImageBackupPath: " << failure.toStdString());
}

// --- units --------------------------------------------------------------------------------

void cORQ_Instance::SetDataUnit(int unit)
{
    m_dataUnit = unit;
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    if (m_eventHandler)
        m_eventHandler->InsertEvent(new cORQ_Event(eORQ_EventType_GlobalUnitChanged, unit, m_angleUnit));
}

int cORQ_Instance::SetWorkingUnit(int unit)
{
    if (unit < 0 || unit > 8)
        return orq_InputInvalid;
    if (unit == 0) {
        m_dataUnitFixedByHost = false;
        SetDataUnit(ORQ_UNDEFINED_INT);
    } else {
        m_dataUnitFixedByHost = true;
        SetDataUnit(unit);
    }
    return orq_Success;
}

double cORQ_Instance::ConvertLengthUnit(int fromUnit, int toUnit, double value)
{
    if (fromUnit == toUnit || value == DBL_MAX)
        return value;
    return value * cORQ_Event::LengthFactor(fromUnit) / cORQ_Event::LengthFactor(toUnit);
}

// --- texts --------------------------------------------------------------------------------

QString cORQ_Instance::GetText(const QString& id, const QString& defaultText) const
{
    {
        std::shared_lock<std::shared_mutex> lock(m_textMutex);
        auto it = m_texts.constFind(id);
        if (it != m_texts.constEnd() && !it->isEmpty())
            return *it;
    }
    return defaultText.isEmpty() ? id : defaultText;
}

QString cORQ_Instance::GetMonitorInfo()
{
    static std::mutex mutex;
    static QString cached;
    static bool known = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (known)
        return cached;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QString();
    QStringList sizes;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect r = screen->geometry();
        sizes << QString("%1x%2").arg(qAbs(r.right() + 1 - r.left())).arg(qAbs(r.bottom() + 1 - r.top()));
    }
    cached = sizes.join(" - ");
    known = true;
    return cached;
}

void cORQ_Instance::GetVersionInfo(wchar_t* buffer, int capacity, bool withProductName) const
{
    ORQ_LOG_INFO("GetVersionInfo() startet.");
    if (!buffer || capacity < 1)
        return;
    QString text = QString::fromLatin1(ORQ_VERSION_STRING);
    if (withProductName)
        text = "ORQ Crest " + text;
    gORQ_CopyText(text.trimmed(), buffer, unsigned(capacity));
}

void cORQ_Instance::GetCopyright(wchar_t* buffer, int capacity) const
{
    ORQ_LOG_INFO("GetCopyright() startet.");
    if (!buffer || capacity < 1)
        return;
    const QString text = QString::fromUtf8(ORQ_COPYRIGHT) + " " + QString::fromUtf8(ORQ_COMPANY_NAME);
    gORQ_CopyText(text.trimmed(), buffer, unsigned(capacity));
}
