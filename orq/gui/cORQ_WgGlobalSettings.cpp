#include "cORQ_WgGlobalSettings.h"

#include "ORQ_Log.h"
#include "ORQ_Settings.h"
#include "cORQ_DlgBase.h"
#include "cORQ_GuiServices.h"
#include "cORQ_StyledControls.h"
#include "cORQ_ThemeHandler.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

ORQ_LOGGER("velmar.ORQ.GlobalSettings")

QSettings orq() { return ORQ_Settings(); }
QSettings k5() { return QSettings(QStringLiteral("Velmar Optics"), QStringLiteral("K5")); }
cORQ_GuiServices& services() { return cORQ_GuiServices::Get(); }

QHBoxLayout* leftAligned(QWidget* w)
{
    auto* row = new QHBoxLayout();
    row->addWidget(w);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    return row;
}

} // namespace

// The scrolled grid the sections fill row by row: a label in column 0, its
// control in column 1.
struct cORQ_WgGlobalSettings::SettingsGrid {
    QWidget* content;
    QGridLayout* grid;
    int depth;
    int row = 0;

    void header(const QString& text)
    {
        auto* label = new QLabel(text, content);
        label->setObjectName(QStringLiteral("Header3"));
        grid->addWidget(label, row++, 0, 1, 2);
        auto* line = new QFrame(content);
        line->setFrameShape(QFrame::HLine);
        line->setObjectName(QStringLiteral("Separator"));
        grid->addWidget(line, row++, 0, 1, 2);
    }
    void label(const QString& text) { grid->addWidget(new QLabel(text, content), row, 0); }
    void pathRow(QLineEdit*& field, cORQ_PushButton*& select, cORQ_PushButton*& reset)
    {
        auto* box = new QHBoxLayout();
        field = new QLineEdit(content);
        select = new cORQ_PushButton(QStringLiteral("SelectDir"), true, depth, content);
        select->setMaximumWidth(24);
        select->setToolTip(tr("Select directory"));
        reset = new cORQ_PushButton(QStringLiteral("Reset"), true, depth, content);
        reset->setMaximumWidth(24);
        reset->setToolTip(tr("Reset to default"));
        box->addWidget(field);
        box->addWidget(select);
        box->addWidget(reset);
        grid->addLayout(box, row++, 1);
    }
    QComboBox* decimalsBox()
    {
        auto* box = new QComboBox(content);
        box->setProperty("depth", depth);
        for (int i = 0; i <= 6; ++i)
            box->addItem(QString::number(i), i);
        grid->addLayout(leftAligned(box), row++, 1);
        return box;
    }
};

cORQ_WgGlobalSettings::cORQ_WgGlobalSettings(int depth, bool withCloseButton, bool advancedMode, QWidget* parent,
                                             Qt::WindowFlags f)
    : QWidget(parent, f)
{
    cORQ_ThemeHandler* theme = services().GetThemeHandler();
    auto* page = new QVBoxLayout(this);
    auto* title = new QLabel(tr("Settings"), this);
    title->setObjectName(QStringLiteral("Header1"));
    page->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("ScrollContent"));
    content->setProperty("depth", depth);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    SettingsGrid rows{content, grid, depth};
    BuildCommonSection(rows, theme, advancedMode);
    BuildUnitsSection(rows, advancedMode);
    BuildBackupSection(rows);
    scroll->setWidget(content);
    page->addWidget(scroll);
    BuildButtonRow(page, depth, withCloseButton);
    ShowCurrentValues(advancedMode);
    ConnectControls(theme);
}

void cORQ_WgGlobalSettings::BuildCommonSection(SettingsGrid& rows, cORQ_ThemeHandler* theme, bool advancedMode)
{
    QGridLayout* grid = rows.grid;
    QWidget* content = rows.content;
    rows.header(tr("Common settings"));
    BuildLanguageRow(rows, theme);

    // Theme.
    rows.label(tr("Theme:"));
    pThemeBox = new QComboBox(content);
    pThemeBox->setProperty("depth", rows.depth);
    pThemeBox->addItem(tr("Dark"), 0);
    pThemeBox->addItem(tr("Light"), 1);
    connect(pThemeBox, SIGNAL(currentIndexChanged(int)), this, SLOT(OnThemeComboChanged(int)));
    grid->addLayout(leftAligned(pThemeBox), rows.row++, 1);

    // Project path.
    rows.label(tr("Project path:"));
    cORQ_PushButton* projectSelect = nullptr;
    cORQ_PushButton* projectReset = nullptr;
    rows.pathRow(pProjectPath, projectSelect, projectReset);
    connect(projectSelect, SIGNAL(clicked()), this, SLOT(OnSelectProjectDir()));
    connect(projectReset, SIGNAL(clicked()), this, SLOT(OnResetProjectDir()));
    pProjectPath->setText(services().GetProjectDirectory());

    rows.label(tr("If project already exists:"));
    pOverwriteGroup = new QButtonGroup(this);
    auto* ask = new QRadioButton(tr("Show message"), content);
    auto* overwrite = new QRadioButton(tr("Always overwrite"), content);
    pOverwriteGroup->addButton(ask, 0);
    pOverwriteGroup->addButton(overwrite, 1);
    auto* radios = new QHBoxLayout();
    radios->addWidget(ask);
    radios->addWidget(overwrite);
    radios->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    grid->addLayout(radios, rows.row++, 1);

    if (advancedMode) {
        rows.label(tr("K5 Crest:"));
        pUserLockBox = new QCheckBox(tr("Lock user interface"), content);
        grid->addWidget(pUserLockBox, rows.row++, 1);
    }
    grid->addWidget(new QLabel(QStringLiteral(" "), content), rows.row++, 0);
}

// Language: fixed by the host, or chosen here and taking effect after a
// restart (the note says so once the choice differs).
void cORQ_WgGlobalSettings::BuildLanguageRow(SettingsGrid& rows, cORQ_ThemeHandler* theme)
{
    QWidget* content = rows.content;
    rows.label(tr("Language:"));
    pLanguageBox = new QComboBox(content);
    pLanguageBox->setProperty("depth", rows.depth);
    const char* const languages[] = {QT_TR_NOOP("English"), QT_TR_NOOP("German"), QT_TR_NOOP("French"),
                                     QT_TR_NOOP("Italian"), QT_TR_NOOP("Japanese"), QT_TR_NOOP("Spanish"),
                                     QT_TR_NOOP("Polish"), QT_TR_NOOP("Russian"), QT_TR_NOOP("Chinese"),
                                     QT_TR_NOOP("Korean")};
    for (int i = 0; i < 10; ++i)
        pLanguageBox->addItem(tr(languages[i]), i + 1);
    rows.grid->addLayout(leftAligned(pLanguageBox), rows.row++, 1);
    iLanguageAtOpening = orq().value(QStringLiteral("Settings/Language"), 1).toInt();
    connect(pLanguageBox, SIGNAL(currentIndexChanged(int)), this, SLOT(OnLanguageChanged(int)));
    const int initLanguage = services().GetInitLanguage();
    if (initLanguage != 0) {
        const int index = pLanguageBox->findData(initLanguage);
        if (index >= 0)
            pLanguageBox->setCurrentIndex(index);
        pLanguageBox->setEnabled(false);
    } else {
        pRestartNote = new QWidget(content);
        auto* note = new QHBoxLayout(pRestartNote);
        note->setContentsMargins(0, 0, 0, 0);
        pNoteIcon = new QLabel(pRestartNote);
        const int side = int(ORQ_Dpi::SystemIconWidth() * 0.5);
        pNoteIcon->setPixmap(theme->GetIcon(QStringLiteral("Information")).pixmap(side, side));
        note->addWidget(pNoteIcon);
        note->addWidget(new QLabel(tr("To change the language you have to restart ORQ Crest."), pRestartNote));
        note->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        pRestartNote->hide();
        rows.grid->addWidget(pRestartNote, rows.row++, 1);
        const int index = pLanguageBox->findData(iLanguageAtOpening);
        if (index >= 0)
            pLanguageBox->setCurrentIndex(index);
    }
}

void cORQ_WgGlobalSettings::BuildUnitsSection(SettingsGrid& rows, bool advancedMode)
{
    QGridLayout* grid = rows.grid;
    QWidget* content = rows.content;
    rows.header(tr("Units and decimal places"));
    rows.label(tr("Data unit:"));
    pDataUnitBox = new QComboBox(content);
    pDataUnitBox->setProperty("depth", rows.depth);
    const std::pair<int, const char*> units[] = {{1, "dfi_Unit_MM"}, {2, "dfi_Unit_CM"}, {3, "dfi_Unit_DM"}, {4, "dfi_Unit_M"},
                                                 {6, "dfi_Unit_Inch"}, {7, "dfi_Unit_Feet"}, {8, "dfi_Unit_Yard"}};
    for (const auto& [unit, id] : units)
        pDataUnitBox->addItem(services().GetText(QLatin1String(id)), unit);
    grid->addLayout(leftAligned(pDataUnitBox), rows.row++, 1);
    rows.label(tr("Angle unit:"));
    pAngleUnitBox = new QComboBox(content);
    pAngleUnitBox->setProperty("depth", rows.depth);
    pAngleUnitBox->addItem(tr("Degree"), 1);
    pAngleUnitBox->addItem(tr("Gon"), 2);
    pAngleUnitBox->addItem(tr("Rad"), 3);
    grid->addLayout(leftAligned(pAngleUnitBox), rows.row++, 1);
    rows.label(tr("Decimals of data:"));
    pDataDecimalsBox = rows.decimalsBox();
    pDataDecimalsBox->setObjectName(QStringLiteral("DataDecimals"));
    rows.label(tr("Decimals of angles:"));
    pAngleDecimalsBox = rows.decimalsBox();
    pAngleDecimalsBox->setObjectName(QStringLiteral("AngleDecimals"));
    if (advancedMode) {
        rows.label(tr("Show target diameters:"));
        pTargetDiameterBox = new QCheckBox(content);
        grid->addWidget(pTargetDiameterBox, rows.row++, 1);
    }
}

void cORQ_WgGlobalSettings::BuildBackupSection(SettingsGrid& rows)
{
    rows.header(tr("Backup"));
    rows.label(tr("Backup measurement images:"));
    pBackupBox = new QCheckBox(rows.content);
    rows.grid->addWidget(pBackupBox, rows.row++, 1);
    connect(pBackupBox, SIGNAL(stateChanged(int)), this, SLOT(OnActiveImageBackupChanged(int)));
    rows.label(tr("Image backup path:"));
    rows.pathRow(pBackupPath, pBackupDirButton, pBackupResetButton);
    connect(pBackupDirButton, SIGNAL(clicked()), this, SLOT(OnSelectImageBackupDir()));
    connect(pBackupResetButton, SIGNAL(clicked()), this, SLOT(OnResetImageBackupDir()));
    rows.grid->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding), rows.row++, 0);
}

void cORQ_WgGlobalSettings::BuildButtonRow(QVBoxLayout* page, int depth, bool withCloseButton)
{
    auto* bottom = new QHBoxLayout();
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (withCloseButton) {
        auto* ok = new cORQ_PushButton(QStringLiteral("OK"), false, depth, this);
        ok->setToolTip(tr("Close the dialog"));
        bottom->addWidget(ok);
        connect(ok, SIGNAL(clicked()), this, SIGNAL(CloseDialog()));
    }
    page->addLayout(bottom);
}

void cORQ_WgGlobalSettings::ShowCurrentValues(bool advancedMode)
{
    // Units and decimals show the instance's current values.
    const int dataIndex = pDataUnitBox->findData(services().GetDataUnit());
    if (dataIndex >= 0)
        pDataUnitBox->setCurrentIndex(dataIndex);
    pDataUnitBox->setEnabled(!services().IsWorkingUnitFixed());
    const int angleIndex = pAngleUnitBox->findData(services().GetAngleUnit());
    if (angleIndex >= 0)
        pAngleUnitBox->setCurrentIndex(angleIndex);
    if (services().GetDataDecimals() >= 0 && services().GetDataDecimals() <= 6)
        pDataDecimalsBox->setCurrentIndex(services().GetDataDecimals());
    if (services().GetAngleDecimals() >= 0 && services().GetAngleDecimals() <= 6)
        pAngleDecimalsBox->setCurrentIndex(services().GetAngleDecimals());

    // Backup path.
    pBackupPath->setText(services().GetImageBackupDirectory());

    // Theme (already connected: a stored Light theme is applied once more).
    iThemeAtOpening = orq().value(QStringLiteral("Settings/Theme"), 0).toInt();
    const int themeIndex = pThemeBox->findData(iThemeAtOpening);
    if (themeIndex >= 0)
        pThemeBox->setCurrentIndex(themeIndex);

    // Overwrite mode; anything but 0 or 1 is repaired to 0.
    const unsigned mode = orq().value(QStringLiteral("Settings/OverwriteMode"), 0).toUInt();
    if (mode == 1) {
        pOverwriteGroup->button(1)->setChecked(true);
    } else {
        pOverwriteGroup->button(0)->setChecked(true);
        if (mode != 0)
            cORQ_DlgBase::WriteSetting(orq(), QStringLiteral("Settings/OverwriteMode"), 0);
    }

    // Advanced rows.
    if (advancedMode) {
        pUserLockBox->setChecked(k5().value(QStringLiteral("UserLock"), false).toBool());
        pTargetDiameterBox->setChecked(orq().value(QStringLiteral("Settings/ShowTargetDiameter"), false).toBool());
        connect(pTargetDiameterBox, SIGNAL(stateChanged(int)), this, SLOT(OnShowTargetDiameterChanged(int)));
    }

    // Backup switch and its row.
    pBackupBox->setChecked(orq().value(QStringLiteral("Settings/ImageBackupActive"), 0).toBool());
    OnActiveImageBackupChanged(pBackupBox->checkState());
}

// The connections not made while the page was built.
void cORQ_WgGlobalSettings::ConnectControls(cORQ_ThemeHandler* theme)
{
    connect(theme, SIGNAL(OnThemeChanged()), this, SLOT(OnThemeChanged()));
    connect(pDataUnitBox, SIGNAL(currentIndexChanged(int)), this, SLOT(OnDataUnitComboChanged(int)));
    connect(pAngleUnitBox, SIGNAL(currentIndexChanged(int)), this, SLOT(OnAngleUnitComboChanged(int)));
    connect(pDataDecimalsBox, SIGNAL(currentIndexChanged(int)), this, SLOT(OnDataDeciPlacesComboChanged(int)));
    connect(pAngleDecimalsBox, SIGNAL(currentIndexChanged(int)), this, SLOT(OnAngleDeciPlacesComboChanged(int)));
    connect(pOverwriteGroup, SIGNAL(buttonClicked(int)), this, SLOT(OnOverwriteRadClicked(int)));
}

cORQ_WgGlobalSettings::~cORQ_WgGlobalSettings()
{
    if (pUserLockBox)
        cORQ_DlgBase::WriteSetting(k5(), QStringLiteral("UserLock"), pUserLockBox->isChecked());
    QSettings s = orq();
    s.setValue(QStringLiteral("Settings/Language"), pLanguageBox->currentData().toInt());
    s.setValue(QStringLiteral("Settings/Theme"), pThemeBox->currentData().toInt());
    s.setValue(QStringLiteral("Settings/ProjectPath"), pProjectPath->text());
    if (pTargetDiameterBox)
        s.setValue(QStringLiteral("Settings/ShowTargetDiameter"), pTargetDiameterBox->isChecked());
    // The page is gone by now: the log says what was not kept.
    const QString failure = ORQ_SettingsWriteFailure(s);
    if (!failure.isEmpty())
        ORQ_LOG_WARN("Global settings: " << failure.toStdString());
    const QString project = pProjectPath->text();
    if (!project.isEmpty() && !QDir(project).exists())
        QDir().mkdir(project);  // one level; a missing parent is not reported
    services().SetProjectDirectory(project);
    services().SetImageBackupActive(pBackupBox->isChecked());
    services().SetImageBackupPath(pBackupPath->text());
}

void cORQ_WgGlobalSettings::OnLanguageChanged(int iIndex)
{
    if (pLanguageBox->itemData(iIndex).toInt() != iLanguageAtOpening && pRestartNote)
        pRestartNote->show();
}

void cORQ_WgGlobalSettings::OnThemeComboChanged(int iIndex)
{
    services().GetThemeHandler()->SetTheme(pThemeBox->itemData(iIndex).toInt());
}

void cORQ_WgGlobalSettings::OnThemeChanged()
{
    if (!pNoteIcon)
        return;
    const int side = int(ORQ_Dpi::SystemIconWidth() * 0.5);
    pNoteIcon->setPixmap(services().GetThemeHandler()->GetIcon(QStringLiteral("Information")).pixmap(side, side));
}

void cORQ_WgGlobalSettings::OnSelectProjectDir()
{
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Select project directory"), pProjectPath->text(),
                                                          QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty())  // a cancelled chooser keeps the previous folder
        pProjectPath->setText(QDir::toNativeSeparators(dir));
}

void cORQ_WgGlobalSettings::OnResetProjectDir()
{
    pProjectPath->setText(QDir::toNativeSeparators(services().GetDocumentsFolder() + QStringLiteral("/ORQ-Projects")));
}

void cORQ_WgGlobalSettings::OnOverwriteRadClicked(int iButton)
{
    cORQ_DlgBase::WriteSetting(orq(), QStringLiteral("Settings/OverwriteMode"), iButton);
}

void cORQ_WgGlobalSettings::OnActiveImageBackupChanged(int state)
{
    const bool on = state == Qt::Checked;
    pBackupPath->setEnabled(on);
    pBackupDirButton->setEnabled(on);
    pBackupResetButton->setEnabled(on);
}

void cORQ_WgGlobalSettings::OnSelectImageBackupDir()
{
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Select image backup directory"), pBackupPath->text(),
                                                          QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty())
        pBackupPath->setText(QDir::toNativeSeparators(dir));
}

void cORQ_WgGlobalSettings::OnResetImageBackupDir()
{
    pBackupPath->setText(QDir::toNativeSeparators(services().GetDocumentsFolder() + QStringLiteral("/ORQ-Backup")));
}

void cORQ_WgGlobalSettings::OnDataUnitComboChanged(int iIndex)
{
    if (!services().HasInstance())
        return;
    const int unit = pDataUnitBox->itemData(iIndex).toInt();
    services().SetDataUnit(unit);
    cORQ_DlgBase::WriteSetting(orq(), QStringLiteral("GUI/DataUnit"), unit);
}

void cORQ_WgGlobalSettings::OnAngleUnitComboChanged(int iIndex)
{
    if (!services().HasInstance())
        return;
    const int unit = pAngleUnitBox->itemData(iIndex).toInt();
    services().SetAngleUnit(unit);
    cORQ_DlgBase::WriteSetting(orq(), QStringLiteral("GUI/AngleUnit"), unit);
    services().PostGlobalUnitChanged(services().GetDataUnit(), services().GetAngleUnit());
}

void cORQ_WgGlobalSettings::OnDataDeciPlacesComboChanged(int iIndex)
{
    if (!services().HasInstance())
        return;
    services().SetDataDecimals(iIndex);
    cORQ_DlgBase::WriteSetting(orq(), QStringLiteral("GUI/DataDecimalPlaces"), iIndex);
}

void cORQ_WgGlobalSettings::OnAngleDeciPlacesComboChanged(int iIndex)
{
    if (!services().HasInstance())
        return;
    services().SetAngleDecimals(iIndex);
    cORQ_DlgBase::WriteSetting(orq(), QStringLiteral("GUI/AngelDecimalPlaces"), iIndex);
}

void cORQ_WgGlobalSettings::OnShowTargetDiameterChanged(int state)
{
    if (pTargetDiameterBox)
        cORQ_DlgBase::WriteSetting(orq(), QStringLiteral("Settings/ShowTargetDiameter"), state == Qt::Checked);
}
