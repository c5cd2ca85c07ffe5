#include "ORQ_RefusalList.h"

#include <QCoreApplication>

QString OrqRefusalLines(const QStringList& refusals)
{
    constexpr int kListedRefusals = 10;
    QStringList lines = refusals.mid(0, kListedRefusals);
    if (refusals.size() > kListedRefusals)
        lines << QCoreApplication::translate("ORQ_RefusalList", "... and %1 more (ORQ.log lists them all)")
                     .arg(refusals.size() - kListedRefusals);
    return lines.join('\n');
}
