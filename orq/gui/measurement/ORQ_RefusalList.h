#pragma once

#include <QString>
#include <QStringList>

// The lines of a list of refused files for a message box, one a line: a
// long list is cut after ten with a line saying how many more the log holds,
// so the box stays on the screen.
QString OrqRefusalLines(const QStringList& refusals);
