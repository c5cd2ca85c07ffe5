#pragma once

// For the tests that change a project file as a user's edit would, between
// two runs, without going through the library.
#include "ORQ_HostFiles_test.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace OrqShippedScene {

// Deletes image `number` from a project file as a user deletes the image's
// row from the project's image list: its row of Project_Images goes, its
// object and its copy stay in the project's folder, listed nowhere. False
// when the file holds no such row or cannot be written.
inline bool DeleteImageRowFromProjectFile(const QString& file, int number)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    f.close();
    static const QRegularExpression header("^page \"Project_Images\" (\\d+)$");
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch page = header.match(lines[i]);
        if (!page.hasMatch())
            continue;
        const int rows = page.captured(1).toInt();
        for (int r = i + 1; r <= i + rows && r < lines.size(); ++r) {
            if (!lines[r].startsWith(QString("row i:%1 ").arg(number)))
                continue;
            lines.removeAt(r);
            lines[i] = QString("page \"Project_Images\" %1").arg(rows - 1);
            const QByteArray bytes = lines.join('\n').toUtf8();
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
        }
    }
    return false;
}

// Cuts the project's copy of image 1 to half its bytes: it no longer reads
// whole, and a run that reads it again fails.
inline bool CutFirstCopy(const QString& projectFile)
{
    const QString copy = QFileInfo(projectFile).path() + "/img/1.pgm";
    const QByteArray pixels = OrqHostFiles::Bytes(copy);
    return !pixels.isEmpty() && OrqHostFiles::Write(copy, pixels.left(pixels.size() / 2));
}

} // namespace OrqShippedScene
