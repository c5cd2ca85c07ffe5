#include "cORQ_CompFileDialogs.h"

#include <QFileDialog>

namespace {

tORQ_FileAsker& fileAsker()
{
    static tORQ_FileAsker asker;
    return asker;
}

tORQ_DirAsker& dirAsker()
{
    static tORQ_DirAsker asker;
    return asker;
}

} // namespace

sORQ_FileChoice gORQ_AskComponentFile(QWidget* parent, bool open, const QString& title, const QString& filter,
                                      const QString& selectedFilter)
{
    if (fileAsker())
        return fileAsker()(parent, open, title, filter, selectedFilter);
    sORQ_FileChoice choice;
    choice.filter = selectedFilter;
    choice.file = open ? QFileDialog::getOpenFileName(parent, title, QString(), filter, &choice.filter)
                       : QFileDialog::getSaveFileName(parent, title, QString(), filter, &choice.filter);
    return choice;
}

QString gORQ_AskComponentDir(QWidget* parent, const QString& title, const QString& startDir)
{
    if (dirAsker())
        return dirAsker()(parent, title, startDir);
    return QFileDialog::getExistingDirectory(parent, title, startDir);
}

void gORQ_SetComponentFileAsker(tORQ_FileAsker asker)
{
    fileAsker() = std::move(asker);
}

void gORQ_SetComponentDirAsker(tORQ_DirAsker asker)
{
    dirAsker() = std::move(asker);
}
