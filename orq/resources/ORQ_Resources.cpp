#include "ORQ_Resources.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

void gORQ_InitResources()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(ORQ); });
}

QString gORQ_LanguageCode(int language)
{
    static const char* const codes[] = {"en", "de", "fr", "it", "ja", "es", "pl", "ru", "zh_CN", "ko"};
    if (language < 1 || language > 10)
        return QString();
    return QString::fromLatin1(codes[language - 1]);
}

QStringList gORQ_TranslationFiles(int language)
{
    const QString code = gORQ_LanguageCode(language);
    if (code.isEmpty())
        return {};
    gORQ_InitResources();
    QStringList files{QStringLiteral(":/ORQ/Translations/orq_%1.qm").arg(code)};
    const QString qt = QLibraryInfo::location(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_%1.qm").arg(code);
    if (QFileInfo::exists(qt))
        files << qt;
    return files;
}
