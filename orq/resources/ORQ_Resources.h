#pragma once

class QString;
class QStringList;

// Registers the embedded resource tree ":/ORQ/". Static linking drops the
// generated resource code unless something calls into it, so every user of
// the resources calls this once (repeated calls are harmless).
void gORQ_InitResources();

// The translation files of a language number (1 English, 2 German, 3 French,
// 4 Italian, 5 Japanese, 6 Spanish, 7 Polish, 8 Russian, 9 Chinese,
// 10 Korean): the library's own texts in the resources, then Qt's own
// translation of the same language from the system's Qt translations folder
// when present. An unknown number gives an empty list.
QStringList gORQ_TranslationFiles(int language);

// Locale name of a language number ("de", "zh_CN"); empty when unknown.
QString gORQ_LanguageCode(int language);
