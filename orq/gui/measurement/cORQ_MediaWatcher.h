#pragma once

#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QTimer;

// Notices removable media as they are mounted and unmounted: it compares the
// mounted volumes below the removable-media folders ("/media", "/run/media")
// between two polls. Volumes mounted before the watcher started are not
// announced, so opening a dialog does not re-import a card already present.
class cORQ_MediaWatcher : public QObject {
    Q_OBJECT
public:
    // Root path and whether it is writable.
    typedef QPair<QString, bool> tVolume;
    typedef std::function<QList<tVolume>()> tVolumeSource;

    explicit cORQ_MediaWatcher(QObject* parent = nullptr);

    // Replaces the mounted-volume lookup (tests); takes a baseline at once.
    void SetVolumeSource(tVolumeSource source);
    // Starts polling every interval milliseconds (after a baseline).
    void Start(int intervalMs = 1000);
    void Stop();
    bool IsRunning() const;

    // Whether the root lies below one of the removable-media folders.
    static bool IsRemovableRoot(const QString& root);
    static QList<tVolume> MountedVolumes();

public slots:
    // One comparison with the previous poll; emits the differences.
    void Poll();

signals:
    // A new volume appeared (the root path ends in a separator).
    void VolumeAdded(QString root, bool writable);
    void VolumeRemoved(QString root);

private:
    QSet<QString> Current() const;

    tVolumeSource m_source;
    QSet<QString> m_known;
    QTimer* m_timer;
};
