#pragma once

// For the host tests that read and write files beside the shipped library: a
// file's bytes, a folder copied, and the library's log as it grows.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <thread>

namespace OrqHostFiles {

// The file's bytes; empty when it does not read.
inline QByteArray Bytes(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes `bytes` over the file; false when it is not written whole.
inline bool Write(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Copies the folder `from`, its subfolders with it, to `to`.
inline bool CopyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QFileInfo& e : QDir(from).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        const QString target = to + "/" + e.fileName();
        if (e.isDir() ? !CopyFolder(e.filePath(), target) : !QFile::copy(e.filePath(), target))
            return false;
    }
    return true;
}

// The library's log (ORQ.log in the host's application-data folder).
inline QString LogFile() { return QString::fromLocal8Bit(qgetenv("ORQ_APPDATA_DIR")) + "/ORQ.log"; }

// The library's log from its character `from` on, once that holds `text`
// (or after five seconds: its appender writes on a thread of its own).
inline QString LogWith(const QString& text, int from = 0)
{
    const QString file = LogFile();
    QString log;
    for (int n = 0; n < 100 && !log.contains(text); ++n) {
        if (n)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = QString::fromUtf8(Bytes(file)).mid(from);
    }
    return log;
}

// The log's length in characters, where a later LogWith starts reading.
inline int LogSize() { return QString::fromUtf8(Bytes(LogFile())).size(); }

} // namespace OrqHostFiles
