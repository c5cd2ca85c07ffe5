#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "ORQ_Export.h"

class QIcon;
class QWidget;
class cORQ_IniFile;

// The library's one theme object: selects the dark, light or no theme, builds
// a widget's style sheet from the template and the theme file, serves the
// theme's icons by name, reads the administrator switches of custom.ini and
// announces every theme change.
class cORQ_ThemeHandler : public QObject {
    Q_OBJECT
public:
    cORQ_ThemeHandler();
    ~cORQ_ThemeHandler() override;

    // Looks for custom.ini in the folder (no trailing separator); remembered
    // only when it exists now.
    void SetCustomIniFolder(const QString& folder);

    // 0 dark, 1 light, 2 none; other values are kept but use the dark files.
    void SetTheme(int theme);
    int GetTheme() const { return iTheme; }

    void ApplyStyleSheet(QWidget* widget) const;
    // The style sheet that ApplyStyleSheet would set; null string for theme 2
    // or a template that cannot be read.
    QString BuildStyleSheet() const;

    QString ReadThemeValue(const QString& group, const QString& key) const;
    QString GetIconPath(const QString& name) const;
    QIcon GetIcon(const QString& name) const;
    QIcon GetButtonIcon(const QString& name, int width = 0) const;
    QIcon GetToggleIcon(const QString& name) const;

    bool GetShowPushButtonText() const;
    int GetHiddenComponents() const;

    QString GetCustomFilePath() const { return sCustomFilePath; }

signals:
    void OnThemeChanged();

private:
    void ApplyThemeTable();

    int iTheme = 0;
    QString sCurrentTemplatePath;
    QString sCurrentThemeFilePath;
    const QString sTemplatePath;
    const QString sDarkThemeFilePath;
    const QString sLightThemeFilePath;
    const QString sTemplatePathNone;
    const QString sThemeFilePathNone;
    QString sCustomFilePath;
    // The theme files are embedded resources and cannot change while the
    // process runs: each is parsed once, the current one when its theme is
    // selected. custom.ini, a file on disk, is read at every query.
    std::unique_ptr<cORQ_IniFile> currentTheme;
    std::unique_ptr<cORQ_IniFile> darkTheme;
};
