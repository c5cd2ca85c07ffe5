#pragma once

#include <QString>

#include <functional>

class QWidget;

// The file and folder questions of the component dialogs. They go through
// replaceable askers so that the dialogs can be driven without a user (tests,
// scripted demos); by default the platform's file dialogs ask.

struct sORQ_FileChoice {
    QString file;   // empty: cancelled
    QString filter; // the chosen filter text
};

using tORQ_FileAsker = std::function<sORQ_FileChoice(QWidget* parent, bool open, const QString& title,
                                                     const QString& filter, const QString& selectedFilter)>;
using tORQ_DirAsker = std::function<QString(QWidget* parent, const QString& title, const QString& startDir)>;

// An open-file (open) or save-file dialog with an empty start directory.
sORQ_FileChoice gORQ_AskComponentFile(QWidget* parent, bool open, const QString& title, const QString& filter,
                                      const QString& selectedFilter = QString());
QString gORQ_AskComponentDir(QWidget* parent, const QString& title, const QString& startDir);

// An empty function restores the platform dialog.
void gORQ_SetComponentFileAsker(tORQ_FileAsker asker);
void gORQ_SetComponentDirAsker(tORQ_DirAsker asker);
