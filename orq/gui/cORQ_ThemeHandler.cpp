#include "cORQ_ThemeHandler.h"

#include "ORQ_Settings.h"
#include "cORQ_GuiServices.h"
#include "cORQ_IniFile.h"
#include "ORQ_Resources.h"

#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QWidget>

namespace {

// Placeholders in substitution order: a key always comes before any key that
// is its prefix, so "@BackgroundDepth4Alpha40" is never cut by "@BackgroundDepth4".
struct Placeholder { const char* group; const char* key; };
const Placeholder kPlaceholders[] = {
    {"Colors", "BackgroundDepth5"}, {"Colors", "BackgroundDepth4Alpha60"}, {"Colors", "BackgroundDepth4Alpha40"},
    {"Colors", "BackgroundDepth4"}, {"Colors", "BackgroundDepth3Alpha60"}, {"Colors", "BackgroundDepth3Alpha40"},
    {"Colors", "BackgroundDepth3"}, {"Colors", "BackgroundDepth2"}, {"Colors", "BackgroundDepth1"},
    {"Colors", "TextDepth1Alpha60"}, {"Colors", "TextDepth1"}, {"Colors", "TextDepth2"},
    {"Colors", "GoodColor"}, {"Colors", "WarnColor"}, {"Colors", "ErrorColor"},
    {"Colors", "AccentColor1Alpha60"}, {"Colors", "AccentColor1"},
    {"Icons", "EditGood"}, {"Icons", "EditWarn"}, {"Icons", "EditError"}, {"Icons", "Magnify"},
    {"Icons", "ChevronDown"}, {"Icons", "ChevronUp"}, {"Icons", "CheckMark"}, {"Icons", "MenuRight"},
    {"Icons", "MenuDown"},
    {"Font", "MainFont"}, {"Font", "AuxFont"}, {"Font", "FontSizeDefault"}, {"Font", "FontSizeHeader1"},
    {"Font", "FontSizeHeader2"}, {"Font", "FontSizeHeader3"},
};

QPixmap fadedCopy(const QPixmap& scaled, double opacity)
{
    QPixmap faded(scaled.size());
    faded.fill(Qt::transparent);
    QPainter p(&faded);
    p.setOpacity(opacity);
    p.drawPixmap(0, 0, scaled);
    return faded;
}

} // namespace

cORQ_ThemeHandler::cORQ_ThemeHandler()
    : sTemplatePath(QStringLiteral(":/ORQ/Styles/ORQ.qss")),
      sDarkThemeFilePath(QStringLiteral(":/ORQ/Styles/ORQ_Dark.ini")),
      sLightThemeFilePath(QStringLiteral(":/ORQ/Styles/ORQ_Light.ini")),
      currentTheme(std::make_unique<cORQ_IniFile>()),
      darkTheme(std::make_unique<cORQ_IniFile>())
{
    gORQ_InitResources();
    darkTheme->Load(sDarkThemeFilePath);
    QSettings settings = ORQ_Settings();
    iTheme = settings.value(QStringLiteral("Settings/Theme"), 0).toInt();
    ApplyThemeTable();
    emit OnThemeChanged();
}

cORQ_ThemeHandler::~cORQ_ThemeHandler() = default;

void cORQ_ThemeHandler::ApplyThemeTable()
{
    switch (iTheme) {
    case 1:
        sCurrentTemplatePath = sTemplatePath;
        sCurrentThemeFilePath = sLightThemeFilePath;
        break;
    case 2:
        sCurrentTemplatePath = sTemplatePathNone;
        sCurrentThemeFilePath = sThemeFilePathNone;
        break;
    default:
        sCurrentTemplatePath = sTemplatePath;
        sCurrentThemeFilePath = sDarkThemeFilePath;
        break;
    }
    currentTheme->Load(sCurrentThemeFilePath);  // no file for theme 2: stays empty
}

void cORQ_ThemeHandler::SetCustomIniFolder(const QString& folder)
{
    const QString path = folder + QStringLiteral("/custom.ini");
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        sCustomFilePath = path;
}

void cORQ_ThemeHandler::SetTheme(int theme)
{
    iTheme = theme;
    ApplyThemeTable();
    emit OnThemeChanged();
}

QString cORQ_ThemeHandler::BuildStyleSheet() const
{
    QFile file(sCurrentTemplatePath);
    if (sCurrentTemplatePath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    QString sheet = QString::fromUtf8(bytes);

    // The current theme file only, no fallback to the dark file here.
    for (const Placeholder& ph : kPlaceholders) {
        const QString key = QLatin1String(ph.key);
        sheet.replace(QLatin1Char('@') + key, currentTheme->Value(QLatin1String(ph.group), key), Qt::CaseSensitive);
    }
    return sheet;
}

void cORQ_ThemeHandler::ApplyStyleSheet(QWidget* widget) const
{
    if (!widget)
        return;
    const QString sheet = BuildStyleSheet();
    if (sheet.isNull())
        return;
    // Qt keeps the rules it worked out for a widget that is not yet shown;
    // a new sheet set then (a theme change while a dialog is being built)
    // would show the old colours. Clearing first drops them.
    if (!widget->styleSheet().isEmpty() && !widget->isVisible())
        widget->setStyleSheet(QString());
    widget->setStyleSheet(sheet);
}

QString cORQ_ThemeHandler::ReadThemeValue(const QString& group, const QString& key) const
{
    if (currentTheme->Contains(group, key))
        return currentTheme->Value(group, key);
    if (darkTheme->Contains(group, key))
        return darkTheme->Value(group, key);
    return QString();
}

QString cORQ_ThemeHandler::GetIconPath(const QString& name) const
{
    return ReadThemeValue(QStringLiteral("Icons"), name);
}

QIcon cORQ_ThemeHandler::GetIcon(const QString& name) const
{
    const QString path = GetIconPath(name);
    QPixmap pixmap;
    if (!path.isEmpty() && pixmap.load(path))
        pixmap = pixmap.scaledToWidth(ORQ_Dpi::SystemIconWidth(), Qt::SmoothTransformation);
    return QIcon(pixmap);
}

QIcon cORQ_ThemeHandler::GetButtonIcon(const QString& name, int width) const
{
    const QString path = GetIconPath(name);
    QPixmap source;
    if (path.isEmpty() || !source.load(path))
        return QIcon();
    if (width < 1)
        width = ORQ_Dpi::SystemIconWidth();
    const QPixmap scaled = source.scaledToWidth(width, Qt::SmoothTransformation);
    QIcon icon;
    icon.addPixmap(scaled, QIcon::Normal, QIcon::Off);
    icon.addPixmap(fadedCopy(scaled, 0.1), QIcon::Disabled, QIcon::Off);
    return icon;
}

QIcon cORQ_ThemeHandler::GetToggleIcon(const QString& name) const
{
    const QString path = GetIconPath(name);
    QPixmap source;
    if (path.isEmpty() || !source.load(path))
        return QIcon();
    const QPixmap scaled = source.scaledToWidth(ORQ_Dpi::SystemIconWidth(), Qt::SmoothTransformation);
    QIcon icon;
    icon.addPixmap(scaled, QIcon::Normal, QIcon::On);
    icon.addPixmap(fadedCopy(scaled, 0.3), QIcon::Normal, QIcon::Off);
    const QPixmap disabled = fadedCopy(scaled, 0.05);
    icon.addPixmap(disabled, QIcon::Disabled, QIcon::On);
    icon.addPixmap(disabled, QIcon::Disabled, QIcon::Off);
    return icon;
}

bool cORQ_ThemeHandler::GetShowPushButtonText() const
{
    if (sCustomFilePath.isEmpty())
        return false;
    cORQ_IniFile custom;
    custom.Load(sCustomFilePath);
    return custom.BoolValue(QStringLiteral("GUI"), QStringLiteral("ShowPushButtonText"), false);
}

int cORQ_ThemeHandler::GetHiddenComponents() const
{
    if (sCustomFilePath.isEmpty())
        return 0;
    cORQ_IniFile custom;
    custom.Load(sCustomFilePath);
    static const std::pair<const char*, int> switches[] = {
        {"HideComponentTemplate", 1}, {"HideComponentCameras", 2}, {"HideComponentReferences", 4},
        {"HideComponentScales", 8}, {"HideComponentAdapters", 16}, {"HideComponentSettings", 32},
        {"HideComponentAbout", 64}, {"HideComponentCodemaker", 256},
    };
    int mask = 0;
    int all = 0;
    for (const auto& [key, bit] : switches) {
        all |= bit;
        if (custom.BoolValue(QStringLiteral("GUI"), QLatin1String(key), false))
            mask |= bit;
    }
    return mask == all ? 0 : mask;  // hiding every page hides none
}
