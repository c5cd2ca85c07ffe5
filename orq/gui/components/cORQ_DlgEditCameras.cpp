#include "cORQ_DlgEditCameras.h"

#include "ORQ_Settings.h"
#include "cORQ_CompFileDialogs.h"
#include "cORQ_DlgComponentImExport.h"
#include "cORQ_DlgListImExport.h"
#include "cORQ_GuiServices.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_ThemeHandler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleValidator>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cfloat>

namespace {

const char* const kGeometryKey = "EditCamerasPosition";
const char* const kPage = "Camera_Default";
const char* const kFactory = "kernel:Camera_FI";

// Columns of row 0 of the camera's default page.
const int kEditColumn[] = {0, 1, 32, 5, 6, 7, 8, 10, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31};
const int kLockColumn[] = {9, 12, 14, 16, 18, 20, 22, 24, 26, 28};
const int kColType = 4;
const int kColVariant = 11;
const int kColTransferMode = 30;
const int kMillimetre = 1;

cORQ_Instance* instance()
{
    return cORQ_Instance::Get();
}

QString text(const QString& id)
{
    return instance() ? instance()->GetText(id) : id;
}

} // namespace

const std::map<int, sORQ_CameraTypePreset>& gORQ_CameraTypePresets()
{
    static const std::map<int, sORQ_CameraTypePreset> presets = [] {
        auto tr = [](const char* s) { return QCoreApplication::translate("cORQ_DlgEditCameras", s); };
        std::map<int, sORQ_CameraTypePreset> table;
        table[0] = {tr("User defined"), QString(), 0, 0, 0.0, 0.0, 0.0};
        table[1] = {tr("K5 - 50 Megapixel"), QString(), 8688, 5792, 35.968, 23.979, -28.0};
        table[2] = {tr("K5 - 22 Megapixel"), QString(), 5760, 3840, 35.968, 23.979, -28.0};
        table[3] = {tr("K5 - 12 Megapixel"), QString(), 4320, 2880, 35.968, 23.979, -28.0};
        return table;
    }();
    return presets;
}

QString cORQ_DlgEditCameras::FormatValue(double value, bool useWorkingDecimals)
{
    if (value == DBL_MAX)
        return QString();
    const int decimals = useWorkingDecimals ? (instance() ? instance()->GetDataDecimalPlaces() : 3) : 12;
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals);
}

// The dialog's grid, filled row by row in ten columns.
struct cORQ_DlgEditCameras::CameraGrid {
    QWidget* owner;
    QGridLayout* grid;
    int row = 0;

    QLabel* label(const QString& s) const
    {
        auto* l = new QLabel(s, owner);
        l->setProperty("depth", 1);
        return l;
    }
    void header(const QString& s)
    {
        auto* h = label(s);
        h->setObjectName(QStringLiteral("Header2"));
        grid->addWidget(h, row++, 0, 1, 10);
        auto* line = new QFrame(owner);
        line->setObjectName(QStringLiteral("Separator"));
        line->setProperty("depth", 1);
        line->setFrameShape(QFrame::HLine);
        grid->addWidget(line, row++, 0, 1, 10);
    }
    // Parameter rows: label, lock box and edit in the groups 1-3, 4-6, 7-9.
    void param(int group, const QString& name, QCheckBox* lock, QLineEdit* edit)
    {
        const int col = 1 + group * 3;
        grid->addWidget(label(name), row, col);
        if (lock)
            grid->addWidget(lock, row, col + 1);
        grid->addWidget(edit, row, col + 2);
    }
};

struct cORQ_DlgEditCameras::DialogButtons {
    QPushButton* import;
    QPushButton* exportButton;
    QPushButton* ok;
    QPushButton* cancel;
};

cORQ_DlgEditCameras::cORQ_DlgEditCameras(bool newCamera, const QString& itemPath, QWidget* parent,
                                         Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags), m_model(this), m_itemPath(itemPath)
{
    setProperty("depth", 0);
    RestoreWindowGeometry(QString::fromLatin1(kGeometryKey));
    SetDialogTitle(newCamera ? tr("Create new camera") : tr("Edit camera"));
    m_model.Init(instance() ? instance()->GetConduit() : nullptr, itemPath, 3);
    const QString unit = m_model.GetUnitText();

    auto* grid = new QGridLayout;
    CameraGrid rows{this, grid};
    CreateEditsAndLocks();
    BuildCameraDataPage(rows, unit);
    BuildCalibrationPage(rows, unit);
    BuildTransferPage(rows);
    const DialogButtons buttons = BuildButtonRow(rows);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);

    UpdateFields();
    ConnectControls(buttons);
}

void cORQ_DlgEditCameras::CreateEditsAndLocks()
{
    static const char* const editNames[] = {"Name", "Description", "CameraId", "ResX", "ResY", "SizeX", "SizeY",
                                            "CK", "XH", "YH", "A1", "A2", "A3", "B1", "B2", "C1", "C2",
                                            "TransferDir"};
    for (int e = 0; e < EditCount; ++e) {
        m_edits[e] = new QLineEdit(this);
        m_edits[e]->setObjectName(QString::fromLatin1(editNames[e]));
        m_edits[e]->setProperty("depth", 1);
        if (e >= ResX && e <= C2) {
            m_edits[e]->setMinimumWidth(100);
            if (e == ResX || e == ResY) {
                m_edits[e]->setValidator(new QIntValidator(0, 10000, m_edits[e]));
            } else {
                auto* v = new QDoubleValidator(0, 10000, 8, m_edits[e]);
                v->setNotation(QDoubleValidator::StandardNotation);
                m_edits[e]->setValidator(v);
            }
        }
    }
    static const char* const lockNames[] = {"LockCK", "LockXH", "LockYH", "LockA1", "LockA2",
                                            "LockA3", "LockB1", "LockB2", "LockC1", "LockC2"};
    for (int l = 0; l < LockCount; ++l) {
        m_locks[l] = new QCheckBox(this);
        m_locks[l]->setObjectName(QString::fromLatin1(lockNames[l]));
        m_locks[l]->setProperty("depth", 1);
    }

}

void cORQ_DlgEditCameras::BuildCameraDataPage(CameraGrid& rows, const QString& unit)
{
    QGridLayout* grid = rows.grid;
    rows.header(tr("Camera data"));
    grid->addWidget(rows.label(tr("Camera name:")), rows.row, 0);
    grid->addWidget(m_edits[Name], rows.row++, 1, 1, 6);
    grid->addWidget(rows.label(tr("Camera description:")), rows.row, 0);
    grid->addWidget(m_edits[Description], rows.row++, 1, 1, 6);
    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("CameraType"));
    m_type->setProperty("depth", 1);
    cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler();
    for (const auto& entry : gORQ_CameraTypePresets()) {
        if (!entry.second.sIconName.isEmpty() && theme)
            m_type->addItem(theme->GetButtonIcon(entry.second.sIconName, 16), entry.second.sDisplayName, entry.first);
        else
            m_type->addItem(entry.second.sDisplayName, entry.first);
    }
    grid->addWidget(rows.label(tr("Camera type:")), rows.row, 0);
    grid->addWidget(m_type, rows.row++, 1, 1, 6);
    m_cameraIdLabel = rows.label(tr("Camera ID:"));
    grid->addWidget(m_cameraIdLabel, rows.row, 0);
    grid->addWidget(m_edits[CameraId], rows.row++, 1, 1, 6);
    grid->addWidget(rows.label(tr("Resolution [px]:")), rows.row, 0);
    rows.param(0, tr("Width:"), nullptr, m_edits[ResX]);
    rows.param(1, tr("Height:"), nullptr, m_edits[ResY]);
    ++rows.row;
    grid->addWidget(rows.label(tr("Sensor size%1:").arg(unit)), rows.row, 0);
    rows.param(0, tr("Width:"), nullptr, m_edits[SizeX]);
    rows.param(1, tr("Height:"), nullptr, m_edits[SizeY]);
    ++rows.row;
    grid->addWidget(rows.label(tr("Focal length%1:").arg(unit)), rows.row, 0);
    grid->addWidget(m_locks[LockCK], rows.row, 2);
    grid->addWidget(m_edits[CK], rows.row++, 3);
}

void cORQ_DlgEditCameras::BuildCalibrationPage(CameraGrid& rows, const QString& unit)
{
    QGridLayout* grid = rows.grid;
    rows.header(tr("Calibration data"));
    grid->addWidget(rows.label(tr("Principal point%1:").arg(unit)), rows.row, 0);
    rows.param(0, tr("Xh:"), m_locks[LockXH], m_edits[XH]);
    rows.param(1, tr("Yh:"), m_locks[LockYH], m_edits[YH]);
    m_variant = new QCheckBox(tr("Variant principal point"), this);
    m_variant->setObjectName(QStringLiteral("VariantPP"));
    m_variant->setProperty("depth", 1);
    grid->addWidget(m_variant, rows.row++, 7);
    grid->addWidget(rows.label(tr("Radial symmetry:")), rows.row, 0);
    rows.param(0, tr("A1:"), m_locks[LockA1], m_edits[A1]);
    rows.param(1, tr("A2:"), m_locks[LockA2], m_edits[A2]);
    rows.param(2, tr("A3:"), m_locks[LockA3], m_edits[A3]);
    ++rows.row;
    grid->addWidget(rows.label(tr("Asymmetry:")), rows.row, 0);
    rows.param(0, tr("B1:"), m_locks[LockB1], m_edits[B1]);
    rows.param(1, tr("B2:"), m_locks[LockB2], m_edits[B2]);
    ++rows.row;
    grid->addWidget(rows.label(tr("Affinity / orthogonality:")), rows.row, 0);
    rows.param(0, tr("C1:"), m_locks[LockC1], m_edits[C1]);
    rows.param(1, tr("C2:"), m_locks[LockC2], m_edits[C2]);
    ++rows.row;
}

void cORQ_DlgEditCameras::BuildTransferPage(CameraGrid& rows)
{
    QGridLayout* grid = rows.grid;
    rows.header(tr("Image transfer"));
    m_transferMode = new QComboBox(this);
    m_transferMode->setObjectName(QStringLiteral("TransferMode"));
    m_transferMode->setProperty("depth", 1);
    m_transferMode->addItem(tr("Memory card"), 0);
    m_transferMode->addItem(tr("WiFi: Transfer directory"), 1);
    m_transferMode->addItem(tr("WiFi: K5"), 2);
    grid->addWidget(rows.label(tr("Transfer mode:")), rows.row, 0);
    grid->addWidget(m_transferMode, rows.row++, 1, 1, 6);
    m_transferDirLabel = rows.label(tr("Transfer directory:"));
    grid->addWidget(m_transferDirLabel, rows.row, 0);
    grid->addWidget(m_edits[TransferDir], rows.row, 1, 1, 6);
    m_transferDirButton = new cORQ_PushButton(QStringLiteral("SelectDir"), true, 1, this);
    m_transferDirButton->setObjectName(QStringLiteral("SelectDir"));
    grid->addWidget(m_transferDirButton, rows.row++, 7);
}

cORQ_DlgEditCameras::DialogButtons cORQ_DlgEditCameras::BuildButtonRow(CameraGrid& rows)
{
    auto button = [this](const QString& name, const QString& s) {
        auto* b = new cORQ_PushButton(QString(), false, 1, this);
        b->setObjectName(name);
        b->setText(s);
        return b;
    };
    auto* import = button(QStringLiteral("Import"), tr("Import"));
    auto* exportButton = button(QStringLiteral("Export"), tr("Export"));
    auto* ok = button(QStringLiteral("OK"), tr("OK"));
    auto* cancel = button(QStringLiteral("Cancel"), tr("Cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(import);
    buttons->addWidget(exportButton);
    buttons->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    rows.grid->addLayout(buttons, rows.row++, 0, 1, 10);
    return {import, exportButton, ok, cancel};
}

void cORQ_DlgEditCameras::ConnectControls(const DialogButtons& buttons)
{
    connect(buttons.ok, &QPushButton::clicked, this, &cORQ_DlgEditCameras::accept);
    connect(buttons.cancel, &QPushButton::clicked, this, &cORQ_DlgEditCameras::reject);
    connect(buttons.exportButton, &QPushButton::clicked, this, &cORQ_DlgEditCameras::OnExport);
    connect(buttons.import, &QPushButton::clicked, this, &cORQ_DlgEditCameras::OnImport);
    connect(m_transferDirButton, &QPushButton::clicked, this, &cORQ_DlgEditCameras::OnSelectTransferDir);
    using EditSlot = void (cORQ_DlgEditCameras::*)();
    static const EditSlot editSlots[] = {
        &cORQ_DlgEditCameras::OnNameChanged, &cORQ_DlgEditCameras::OnDescriptionChanged,
        &cORQ_DlgEditCameras::OnCameraIdChanged, &cORQ_DlgEditCameras::OnResXChanged,
        &cORQ_DlgEditCameras::OnResYChanged, &cORQ_DlgEditCameras::OnSizeXChanged,
        &cORQ_DlgEditCameras::OnSizeYChanged, &cORQ_DlgEditCameras::OnCKChanged,
        &cORQ_DlgEditCameras::OnXHChanged, &cORQ_DlgEditCameras::OnYHChanged,
        &cORQ_DlgEditCameras::OnA1Changed, &cORQ_DlgEditCameras::OnA2Changed,
        &cORQ_DlgEditCameras::OnA3Changed, &cORQ_DlgEditCameras::OnB1Changed,
        &cORQ_DlgEditCameras::OnB2Changed, &cORQ_DlgEditCameras::OnC1Changed,
        &cORQ_DlgEditCameras::OnC2Changed, &cORQ_DlgEditCameras::OnTransferDirChanged};
    for (int e = 0; e < EditCount; ++e)
        connect(m_edits[e], &QLineEdit::editingFinished, this, editSlots[e]);
    using LockSlot = void (cORQ_DlgEditCameras::*)(int);
    static const LockSlot lockSlots[] = {
        &cORQ_DlgEditCameras::OnCKLockStateChanged, &cORQ_DlgEditCameras::OnXHLockStateChanged,
        &cORQ_DlgEditCameras::OnYHLockStateChanged, &cORQ_DlgEditCameras::OnA1LockStateChanged,
        &cORQ_DlgEditCameras::OnA2LockStateChanged, &cORQ_DlgEditCameras::OnA3LockStateChanged,
        &cORQ_DlgEditCameras::OnB1LockStateChanged, &cORQ_DlgEditCameras::OnB2LockStateChanged,
        &cORQ_DlgEditCameras::OnC1LockStateChanged, &cORQ_DlgEditCameras::OnC2LockStateChanged};
    for (int l = 0; l < LockCount; ++l)
        connect(m_locks[l], &QCheckBox::stateChanged, this, lockSlots[l]);
    connect(m_variant, &QCheckBox::stateChanged, this, &cORQ_DlgEditCameras::OnPPVariantStateChanged);
    connect(m_type, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &cORQ_DlgEditCameras::OnCameraTypeChanged);
    connect(m_transferMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &cORQ_DlgEditCameras::OnTransferModeChanged);
}

cORQ_DlgEditCameras::~cORQ_DlgEditCameras()
{
    SaveWindowGeometry(QString::fromLatin1(kGeometryKey));
}

void cORQ_DlgEditCameras::UpdateFields()
{
    m_model.SelectPage(QString::fromLatin1(kPage));
    for (int e = 0; e < EditCount; ++e)
        m_edits[e]->setText(m_model.GetValueText(0, kEditColumn[e]));

    bool ok = false;
    const int type = m_model.GetValueText(0, kColType).toInt(&ok);
    const int typeIndex = ok ? m_type->findData(type) : -1;
    {
        // The combos' own signals would write what was just read.
        const QSignalBlocker block(m_type);
        m_type->setCurrentIndex(typeIndex);
    }
    OnCameraTypeChanged(typeIndex);
    const int mode = m_model.GetValueText(0, kColTransferMode).toInt(&ok);
    const int modeIndex = ok ? m_transferMode->findData(mode) : -1;
    {
        const QSignalBlocker block(m_transferMode);
        m_transferMode->setCurrentIndex(modeIndex);
    }
    OnTransferModeChanged(modeIndex);

    for (int l = 0; l < LockCount; ++l) {
        const QSignalBlocker block(m_locks[l]);
        m_locks[l]->setChecked(m_model.GetValueText(0, kLockColumn[l]) == QLatin1String("1"));
    }
    const QSignalBlocker block(m_variant);
    m_variant->setChecked(m_model.GetValueText(0, kColVariant) == QLatin1String("1"));
}

void cORQ_DlgEditCameras::accept()
{
    m_model.Commit();
    cORQ_DlgBase::accept();
}

void cORQ_DlgEditCameras::reject()
{
    m_model.Rollback();
    cORQ_DlgBase::reject();
}

void cORQ_DlgEditCameras::WriteEdit(eEdit edit)
{
    m_model.SetValueText(0, kEditColumn[edit], m_edits[edit]->text());
}

void cORQ_DlgEditCameras::WriteLock(int column, int state)
{
    m_model.SetValueText(0, column, state == Qt::Checked ? QStringLiteral("1") : QStringLiteral("0"));
}

void cORQ_DlgEditCameras::OnCameraTypeChanged(int index)
{
    if (!m_type || index < 0)
        return;
    const int key = m_type->itemData(index).toInt();
    const auto& presets = gORQ_CameraTypePresets();
    const auto found = presets.find(key);
    if (key < 1 || found == presets.end()) {
        m_model.SetValueText(0, kColType, QStringLiteral("0"));
        for (eEdit e : {ResX, ResY, SizeX, SizeY, CK})
            m_edits[e]->setEnabled(true);
        m_cameraIdLabel->setEnabled(false);
        m_edits[CameraId]->setEnabled(false);
        return;
    }
    const sORQ_CameraTypePreset& preset = found->second;
    const int unit = instance() ? instance()->GetDataUnit() : kMillimetre;
    auto toUnit = [unit](double mm) { return cORQ_Instance::ConvertLengthUnit(kMillimetre, unit, mm); };
    m_model.SetValueText(0, kColType, QString::number(key));
    m_edits[ResX]->setEnabled(false);
    m_edits[ResX]->setText(QString::number(preset.iWidthPx));
    m_edits[ResY]->setEnabled(false);
    m_edits[ResY]->setText(QString::number(preset.iHeightPx));
    WriteEdit(ResX);
    WriteEdit(ResY);
    m_edits[SizeX]->setEnabled(false);
    m_edits[SizeX]->setText(FormatValue(toUnit(preset.dSensorWidthMm), true));
    m_edits[SizeY]->setEnabled(false);
    m_edits[SizeY]->setText(FormatValue(toUnit(preset.dSensorHeightMm), true));
    m_model.SetValueText(0, kEditColumn[SizeX], FormatValue(toUnit(preset.dSensorWidthMm), false));
    m_model.SetValueText(0, kEditColumn[SizeY], FormatValue(toUnit(preset.dSensorHeightMm), false));
    if (preset.dFocalLengthMm != 0.0) {
        m_edits[CK]->setEnabled(false);
        m_edits[CK]->setText(FormatValue(toUnit(preset.dFocalLengthMm), true));
        m_model.SetValueText(0, kEditColumn[CK], FormatValue(toUnit(preset.dFocalLengthMm), false));
    } else {
        m_edits[CK]->setEnabled(true);
    }
    m_cameraIdLabel->setEnabled(true);
    m_edits[CameraId]->setEnabled(true);
}

void cORQ_DlgEditCameras::OnTransferModeChanged(int index)
{
    if (!m_transferMode || index < 0)
        return;
    const int mode = m_transferMode->itemData(index).toInt();
    m_model.SetValueText(0, kColTransferMode, QString::number(mode));
    const bool directory = mode == 1;
    m_transferDirLabel->setEnabled(directory);
    m_edits[TransferDir]->setEnabled(directory);
    m_transferDirButton->setEnabled(directory);
}

void cORQ_DlgEditCameras::OnSelectTransferDir()
{
    QSettings settings = ORQ_Settings();
    const QString start = settings.value(QStringLiteral("GUI/LastSelectedImageDir")).toString();
    const QString dir = gORQ_AskComponentDir(this, tr("Select Dir"), start);
    m_edits[TransferDir]->setText(QDir::toNativeSeparators(dir));
    WriteEdit(TransferDir);
}

void cORQ_DlgEditCameras::OnImport()
{
    m_model.Commit();
    ImportExport(true);
    UpdateFields();
}

void cORQ_DlgEditCameras::OnExport()
{
    m_model.Commit();
    ImportExport(false);
    m_model.SelectPage(QString::fromLatin1(kPage));
}

void cORQ_DlgEditCameras::ImportExport(bool import)
{
    const QString componentFormat = text(QStringLiteral("ids_FileFormat_Components"));
    QStringList texts{componentFormat};
    QStringList ids;
    m_model.GetFactoryDataChoices(QString::fromLatin1(kFactory), 0, import, &ids);
    for (const QString& id : ids)
        texts << text(id);
    const sORQ_FileChoice choice =
        gORQ_AskComponentFile(this, import, import ? tr("Import") : tr("Export"), texts.join(QStringLiteral(";;")));
    if (choice.file.isEmpty() || choice.filter.isEmpty())
        return;
    const int at = texts.indexOf(choice.filter);
    if (at < 0)
        return;
    if (at == 0) {
        cORQ_DlgComponentImExport dlg(this, import, choice.file, false);
        dlg.exec();
    } else if (import) {
        cORQ_DlgListImExport dlg(this, QString::fromLatin1(kFactory), m_itemPath, choice.file, at - 1, 1);
        dlg.exec();
    } else {
        m_model.ExportWithFactory(QString::fromLatin1(kFactory), choice.file, m_itemPath, at - 1);
    }
}

void cORQ_DlgEditCameras::OnNameChanged() { WriteEdit(Name); }
void cORQ_DlgEditCameras::OnDescriptionChanged() { WriteEdit(Description); }
void cORQ_DlgEditCameras::OnCameraIdChanged() { WriteEdit(CameraId); }
void cORQ_DlgEditCameras::OnResXChanged() { WriteEdit(ResX); }
void cORQ_DlgEditCameras::OnResYChanged() { WriteEdit(ResY); }
void cORQ_DlgEditCameras::OnSizeXChanged() { WriteEdit(SizeX); }
void cORQ_DlgEditCameras::OnSizeYChanged() { WriteEdit(SizeY); }
void cORQ_DlgEditCameras::OnCKChanged() { WriteEdit(CK); }
void cORQ_DlgEditCameras::OnXHChanged() { WriteEdit(XH); }
void cORQ_DlgEditCameras::OnYHChanged() { WriteEdit(YH); }
void cORQ_DlgEditCameras::OnA1Changed() { WriteEdit(A1); }
void cORQ_DlgEditCameras::OnA2Changed() { WriteEdit(A2); }
void cORQ_DlgEditCameras::OnA3Changed() { WriteEdit(A3); }
void cORQ_DlgEditCameras::OnB1Changed() { WriteEdit(B1); }
void cORQ_DlgEditCameras::OnB2Changed() { WriteEdit(B2); }
void cORQ_DlgEditCameras::OnC1Changed() { WriteEdit(C1); }
void cORQ_DlgEditCameras::OnC2Changed() { WriteEdit(C2); }
void cORQ_DlgEditCameras::OnTransferDirChanged() { WriteEdit(TransferDir); }
void cORQ_DlgEditCameras::OnCKLockStateChanged(int state) { WriteLock(kLockColumn[LockCK], state); }
void cORQ_DlgEditCameras::OnC2LockStateChanged(int state) { WriteLock(kLockColumn[LockC2], state); }
void cORQ_DlgEditCameras::OnC1LockStateChanged(int state) { WriteLock(kLockColumn[LockC1], state); }
void cORQ_DlgEditCameras::OnB2LockStateChanged(int state) { WriteLock(kLockColumn[LockB2], state); }
void cORQ_DlgEditCameras::OnB1LockStateChanged(int state) { WriteLock(kLockColumn[LockB1], state); }
void cORQ_DlgEditCameras::OnA3LockStateChanged(int state) { WriteLock(kLockColumn[LockA3], state); }
void cORQ_DlgEditCameras::OnA2LockStateChanged(int state) { WriteLock(kLockColumn[LockA2], state); }
void cORQ_DlgEditCameras::OnA1LockStateChanged(int state) { WriteLock(kLockColumn[LockA1], state); }
void cORQ_DlgEditCameras::OnYHLockStateChanged(int state) { WriteLock(kLockColumn[LockYH], state); }
void cORQ_DlgEditCameras::OnXHLockStateChanged(int state) { WriteLock(kLockColumn[LockXH], state); }
void cORQ_DlgEditCameras::OnPPVariantStateChanged(int state) { WriteLock(kColVariant, state); }
