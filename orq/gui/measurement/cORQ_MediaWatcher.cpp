#include "cORQ_MediaWatcher.h"

#include <QStorageInfo>
#include <QTimer>

namespace {
QString WithSeparator(QString root)
{
    if (!root.endsWith('/'))
        root += '/';
    return root;
}
} // namespace

cORQ_MediaWatcher::cORQ_MediaWatcher(QObject* parent)
    : QObject(parent), m_source(&cORQ_MediaWatcher::MountedVolumes), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &cORQ_MediaWatcher::Poll);
    m_known = Current();
}

void cORQ_MediaWatcher::SetVolumeSource(tVolumeSource source)
{
    m_source = source ? std::move(source) : tVolumeSource(&cORQ_MediaWatcher::MountedVolumes);
    m_known = Current();
}

void cORQ_MediaWatcher::Start(int intervalMs)
{
    m_known = Current();
    m_timer->start(qMax(50, intervalMs));
}

void cORQ_MediaWatcher::Stop()
{
    m_timer->stop();
}

bool cORQ_MediaWatcher::IsRunning() const
{
    return m_timer->isActive();
}

bool cORQ_MediaWatcher::IsRemovableRoot(const QString& root)
{
    const QString r = WithSeparator(root);
    return (r.startsWith(QLatin1String("/media/")) && r.size() > 7) ||
           (r.startsWith(QLatin1String("/run/media/")) && r.size() > 11);
}

QList<cORQ_MediaWatcher::tVolume> cORQ_MediaWatcher::MountedVolumes()
{
    QList<tVolume> volumes;
    for (const QStorageInfo& info : QStorageInfo::mountedVolumes()) {
        if (!info.isValid() || !info.isReady())
            continue;
        volumes.append(tVolume(info.rootPath(), !info.isReadOnly()));
    }
    return volumes;
}

QSet<QString> cORQ_MediaWatcher::Current() const
{
    QSet<QString> roots;
    for (const tVolume& v : m_source())
        if (IsRemovableRoot(v.first))
            roots.insert(WithSeparator(v.first));
    return roots;
}

void cORQ_MediaWatcher::Poll()
{
    QHash<QString, bool> writable;
    QSet<QString> now;
    for (const tVolume& v : m_source()) {
        if (!IsRemovableRoot(v.first))
            continue;
        const QString root = WithSeparator(v.first);
        now.insert(root);
        writable.insert(root, v.second);
    }
    const QSet<QString> before = m_known;
    m_known = now;
    QStringList removed = (before - now).values();
    QStringList added = (now - before).values();
    removed.sort();
    added.sort();
    for (const QString& root : removed)
        emit VolumeRemoved(root);
    for (const QString& root : added)
        emit VolumeAdded(root, writable.value(root));
}
