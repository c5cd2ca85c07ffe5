#pragma once

#include <QString>

#include <map>

// A read-only INI file as the theme files and custom.ini use it: sections,
// "key=value" lines, values in double quotes read without them, blanks around
// keys and values dropped, and keys matched without regard to letter case
// (as the registry-backed reader of the original platform did). Comment
// lines start with ';' or '#'. Keys before the first section belong to
// "General".
class cORQ_IniFile {
public:
    // Parses the bytes [data, end) as UTF-8 text; never fails, unreadable
    // lines are skipped. The first entry of a key wins.
    void Parse(const char* data, const char* end);

    // Reads and parses a file or resource; false when it cannot be opened
    // (the object is then empty).
    bool Load(const QString& path);

    // "Group/Key" or (group, key); an empty string when absent.
    bool Contains(const QString& group, const QString& key) const;
    QString Value(const QString& group, const QString& key) const;

    // A bool as QSettings reads one: "true"/"1"/non-zero numbers are true.
    bool BoolValue(const QString& group, const QString& key, bool defaultValue) const;

    bool IsEmpty() const { return entries_.empty(); }

private:
    static QString MakeKey(const QString& group, const QString& key);
    std::map<QString, QString> entries_;
};
