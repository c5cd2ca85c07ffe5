#include "cORQ_DlgEditScales.h"

#include "ORQ_Settings.h"
#include "cORQ_CompDialogParts.h"
#include "cORQ_CompFileDialogs.h"
#include "cORQ_DlgBase.h"
#include "cORQ_DlgListImExport.h"
#include "cORQ_GuiServices.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace {

const char* const kGeometryKey = "EditScalesPosition";
const char* const kPage = "Scale_Default";
const char* const kFactory = "kernel:Scale_FI";

enum eScaleColumn { ColName = 0, ColDescription = 1, ColCreated = 2, ColModified = 3, ColPoint1 = 4,
                    ColPoint2 = 5, ColDistance = 6, ColUseUncoded = 7 };

QSettings settings()
{
    return ORQ_Settings();
}

} // namespace

cORQ_DlgEditScales::cORQ_DlgEditScales(bool newItem, const QString& itemPath, QWidget* parent,
                                       Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags), m_model(this), m_itemPath(itemPath)
{
    setProperty("depth", 0);
    RestoreWindowGeometry(QString::fromLatin1(kGeometryKey));
    cORQ_Instance* instance = cORQ_Instance::Get();
    m_model.Init(instance ? instance->GetConduit() : nullptr, itemPath, 3);
    SetDialogTitle(newItem ? tr("Create new scale") : tr("Edit scale"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    gORQ_AddDialogHeader(layout, tr("Scale data"), this);

    const double scale = ORQ_Dpi::LogicalDpiX(this) / 96.0;
    auto lineEdit = [this](const QString& name) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setProperty("depth", 1);
        return edit;
    };
    m_name = lineEdit(QStringLiteral("ScaleName"));
    m_point1 = lineEdit(QStringLiteral("Point1"));
    m_point1->setMaximumWidth(int(100 * scale));
    m_point2 = lineEdit(QStringLiteral("Point2"));
    m_point2->setMaximumWidth(int(100 * scale));
    m_distance = lineEdit(QStringLiteral("Distance"));
    m_distance->setMaximumWidth(int(200 * scale));
    m_useUncoded = new QCheckBox(this);
    m_useUncoded->setObjectName(QStringLiteral("UseUncoded"));
    m_useUncoded->setProperty("depth", 1);
    m_description = new QTextEdit(this);
    m_description->setObjectName(QStringLiteral("Description"));
    m_description->setProperty("depth", 1);
    m_description->setAcceptRichText(false);
    m_created = lineEdit(QStringLiteral("Created"));
    m_created->setReadOnly(true);
    m_modified = lineEdit(QStringLiteral("Modified"));
    m_modified->setReadOnly(true);

    auto* form = new QFormLayout;
    form->addRow(tr("Scale name:"), m_name);
    form->addRow(tr("Point 1:"), m_point1);
    form->addRow(tr("Point 2:"), m_point2);
    form->addRow(tr("Distance%1:").arg(m_model.GetUnitText()), m_distance);
    form->addRow(tr("Use uncoded points nearby:"), m_useUncoded);
    form->addItem(new QSpacerItem(10, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    form->addRow(tr("Description:"), m_description);
    form->addRow(tr("Created:"), m_created);
    form->addRow(tr("Modified:"), m_modified);
    form->addItem(new QSpacerItem(10, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    auto* import = gORQ_MakeDialogButton(QStringLiteral("Import"), tr("Import"), this);
    auto* exportButton = gORQ_MakeDialogButton(QStringLiteral("Export"), tr("Export"), this);
    auto* ok = gORQ_MakeDialogButton(QStringLiteral("OK"), tr("OK"), this);
    auto* cancel = gORQ_MakeDialogButton(QStringLiteral("Cancel"), tr("Cancel"), this);
    buttons->addWidget(import);
    buttons->addWidget(exportButton);
    buttons->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    UpdateFields();

    connect(cancel, &QPushButton::clicked, this, &cORQ_DlgEditScales::reject);
    connect(ok, &QPushButton::clicked, this, &cORQ_DlgEditScales::accept);
    connect(exportButton, &QPushButton::clicked, this, &cORQ_DlgEditScales::OnExport);
    connect(import, &QPushButton::clicked, this, &cORQ_DlgEditScales::OnImport);
    connect(m_description, &QTextEdit::textChanged, this, &cORQ_DlgEditScales::OnDescriptionChanged);
    connect(m_name, &QLineEdit::editingFinished, this, &cORQ_DlgEditScales::OnNameEditingFinished);
    connect(m_point1, &QLineEdit::editingFinished, this, &cORQ_DlgEditScales::OnPoint1EditingFinished);
    connect(m_point2, &QLineEdit::editingFinished, this, &cORQ_DlgEditScales::OnPoint2EditingFinished);
    connect(m_distance, &QLineEdit::editingFinished, this, &cORQ_DlgEditScales::OnDistanceEditingFinished);
    connect(m_useUncoded, &QCheckBox::stateChanged, this, &cORQ_DlgEditScales::OnUseUncoStateChanged);
}

cORQ_DlgEditScales::~cORQ_DlgEditScales()
{
    SaveWindowGeometry(QString::fromLatin1(kGeometryKey));
}

void cORQ_DlgEditScales::UpdateFields()
{
    m_model.SelectPage(QString::fromLatin1(kPage));
    // Loading shows the item; it must not write it back.
    const QSignalBlocker b1(m_description), b2(m_useUncoded);
    m_name->setText(m_model.GetValueText(0, ColName));
    m_description->setPlainText(m_model.GetValueText(0, ColDescription));
    m_created->setText(m_model.GetValueText(0, ColCreated));
    m_modified->setText(m_model.GetValueText(0, ColModified));
    m_point1->setText(m_model.GetValueText(0, ColPoint1));
    m_point2->setText(m_model.GetValueText(0, ColPoint2));
    m_distance->setText(m_model.GetValueText(0, ColDistance));
    m_useUncoded->setChecked(m_model.GetValueText(0, ColUseUncoded) == QLatin1String("1"));
}

void cORQ_DlgEditScales::accept()
{
    bool ok = false;
    double distance = QLocale::system().toDouble(m_distance->text(), &ok);
    if (!ok)
        distance = 0.0;
    double whole = 0.0;
    if (distance == 0.0 || std::modf(distance, &whole) == 0.0) {
        cORQ_Instance* instance = cORQ_Instance::Get();
        const int decimals = instance ? instance->GetDataDecimalPlaces() : 3;
        const QString shown = QString::number(distance, 'f', decimals);
        m_distance->setText(shown);
        const auto answer = QMessageBox::question(this, tr("Store scale"),
                                                  tr("The scale distance is %1. Is this a valid distance?").arg(shown),
                                                  QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    m_model.Commit();
    cORQ_DlgBase::accept();
}

void cORQ_DlgEditScales::reject()
{
    m_model.Rollback();
    cORQ_DlgBase::reject();
}

void cORQ_DlgEditScales::OnImport()
{
    m_model.Commit();
    ImportExport(true);
    UpdateFields();
}

void cORQ_DlgEditScales::OnExport()
{
    m_model.Commit();
    ImportExport(false);
    m_model.SelectPage(QString::fromLatin1(kPage));
}

void cORQ_DlgEditScales::ImportExport(bool import)
{
    QStringList ids;
    m_model.GetFactoryDataChoices(QString::fromLatin1(kFactory), 0, import, &ids);
    cORQ_Instance* instance = cORQ_Instance::Get();
    // Offered newest first: the factory lists its formats oldest first.
    QStringList texts;
    QList<int> positions;
    for (int i = ids.size() - 1; i >= 0; --i) {
        texts << (instance ? instance->GetText(ids[i]) : ids[i]);
        positions << i;
    }
    const QString last = settings().value(QStringLiteral("LastScaleImportExt")).toString();
    const sORQ_FileChoice choice = gORQ_AskComponentFile(this, import, import ? tr("Import") : tr("Export"),
                                                         texts.join(QStringLiteral(";;")), last);
    if (choice.file.isEmpty() || choice.filter.isEmpty())
        return;
    cORQ_DlgBase::WriteSetting(settings(), QStringLiteral("LastScaleImportExt"), choice.filter);
    const int at = texts.indexOf(choice.filter);
    if (at < 0)
        return;
    if (import) {
        cORQ_DlgListImExport dlg(this, QString::fromLatin1(kFactory), m_itemPath, choice.file, positions[at], 1);
        dlg.exec();
    } else {
        m_model.ExportWithFactory(QString::fromLatin1(kFactory), choice.file, m_itemPath, positions[at]);
    }
}

void cORQ_DlgEditScales::OnPoint1EditingFinished()
{
    m_model.SetValueText(0, ColPoint1, m_point1->text());
}

void cORQ_DlgEditScales::OnPoint2EditingFinished()
{
    m_model.SetValueText(0, ColPoint2, m_point2->text());
}

void cORQ_DlgEditScales::OnDistanceEditingFinished()
{
    m_model.SetValueText(0, ColDistance, m_distance->text());
}

void cORQ_DlgEditScales::OnUseUncoStateChanged(int state)
{
    m_model.SetValueText(0, ColUseUncoded, state == Qt::Checked ? QStringLiteral("1") : QStringLiteral("0"));
}

void cORQ_DlgEditScales::OnDescriptionChanged()
{
    m_model.SetValueText(0, ColDescription, m_description->toPlainText());
}

void cORQ_DlgEditScales::OnNameEditingFinished()
{
    m_model.SetValueText(0, ColName, m_name->text());
}
