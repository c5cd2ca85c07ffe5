#pragma once

#include <QSettings>
#include <QString>

// The application's settings (organisation "Velmar Optics", application
// "ORQ"). Opened anew for every read or write, so that values written
// elsewhere (another dialog, the host) are seen at once.
inline QSettings ORQ_Settings()
{
    return QSettings(QStringLiteral("Velmar Optics"), QStringLiteral("ORQ"));
}
