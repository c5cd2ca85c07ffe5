#pragma once

#include <QDir>
#include <QSettings>
#include <QString>

// The application's settings (organisation "Velmar Optics", application
// "ORQ"). Opened anew for every read or write, so that values written
// elsewhere (another dialog, the host) are seen at once.
inline QSettings ORQ_Settings()
{
    return QSettings(QStringLiteral("Velmar Optics"), QStringLiteral("ORQ"));
}

// Writes what was set in `store` to its file now; empty when that worked,
// else what the log says: the file and why it was not written. The file is
// replaced whole or not at all (a full disk leaves the earlier settings).
inline QString ORQ_SettingsWriteFailure(QSettings& store)
{
    store.sync();
    switch (store.status()) {
    case QSettings::NoError: return QString();
    case QSettings::FormatError:
        return QStringLiteral("could not write %1: the file is not in the settings format")
            .arg(QDir::toNativeSeparators(store.fileName()));
    default:
        return QStringLiteral("could not write %1: the file cannot be written (a full disk, a read-only "
                              "file or folder); the setting holds for this session only")
            .arg(QDir::toNativeSeparators(store.fileName()));
    }
}
