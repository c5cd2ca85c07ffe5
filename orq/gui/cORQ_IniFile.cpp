#include "cORQ_IniFile.h"

#include <QFile>

void cORQ_IniFile::Parse(const char* data, const char* end)
{
    entries_.clear();
    if (!data || !end || end <= data)
        return;
    const QString text = QString::fromUtf8(data, int(std::min<std::ptrdiff_t>(end - data, 64 * 1024 * 1024)));
    QString group = QStringLiteral("General");
    const QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
    for (QStringRef raw : lines) {
        const QStringRef line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const int close = line.indexOf(QLatin1Char(']'));
            if (close > 1)
                group = line.mid(1, close - 1).trimmed().toString();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed().toString();
        if (key.isEmpty())
            continue;
        QString value = line.mid(eq + 1).trimmed().toString();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        entries_.emplace(MakeKey(group, key), value);  // the first entry of a key wins
    }
}

bool cORQ_IniFile::Load(const QString& path)
{
    entries_.clear();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    Parse(bytes.constData(), bytes.constData() + bytes.size());
    return true;
}

QString cORQ_IniFile::MakeKey(const QString& group, const QString& key)
{
    return group.toCaseFolded() + QLatin1Char('/') + key.toCaseFolded();
}

bool cORQ_IniFile::Contains(const QString& group, const QString& key) const
{
    return entries_.count(MakeKey(group, key)) != 0;
}

QString cORQ_IniFile::Value(const QString& group, const QString& key) const
{
    const auto it = entries_.find(MakeKey(group, key));
    return it == entries_.end() ? QString() : it->second;
}

bool cORQ_IniFile::BoolValue(const QString& group, const QString& key, bool defaultValue) const
{
    const auto it = entries_.find(MakeKey(group, key));
    if (it == entries_.end())
        return defaultValue;
    const QString v = it->second.trimmed().toLower();
    if (v == QLatin1String("true"))
        return true;
    if (v == QLatin1String("false") || v.isEmpty())
        return false;
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d != 0.0 : defaultValue;
}
