#include "cORQ_DlgEditReferences.h"

#include "cORQ_3DReferenceWg.h"
#include "cORQ_CompDialogParts.h"
#include "ORQ_ModFormat.h"
#include "cORQ_CompFileDialogs.h"
#include "cORQ_DlgPointSelection.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_WgMetaReference.h"
#include "qMod_ImportPnts.h"
#include "qView_TableBase.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const char* const kGeometryKey = "EditReferencesPosition";
const char* const kCreateInterface = "kernel:Reference_CreateDI";

} // namespace

cORQ_DlgEditReferences::cORQ_DlgEditReferences(bool newItem, const QString& itemPath, bool pointsView,
                                               QWidget* parent, Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags), m_model(this)
{
    setProperty("depth", 0);
    RestoreWindowGeometry(QString::fromLatin1(kGeometryKey));
    SetDialogTitle(newItem ? tr("Create new reference") : tr("Edit reference"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    gORQ_AddDialogHeader(layout, tr("Reference data"), this);
    layout->addLayout(new QHBoxLayout);

    m_tabs = new QTabWidget(this);
    m_tabs->setProperty("depth", 1);
    m_tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(m_tabs);

    cORQ_Instance* instance = cORQ_Instance::Get();
    const int unit = instance ? instance->GetDataUnit() : 1;
    m_model.Init(instance ? instance->GetConduit() : nullptr, itemPath, unit, unit);

    m_meta = new cORQ_WgMetaReference(this);
    m_meta->SetModel(&m_model);
    m_tabs->addTab(m_meta, tr("Details"));
    m_points = new qView_Reference(pointsView, this);
    m_points->setProperty("depth", 2);
    m_points->SetModel(&m_model);
    m_points->SetShowNewRow(true);
    m_tabs->addTab(m_points, tr("Points"));
    m_view3d = new cORQ_3DReferenceWg(this, 3);
    m_view3d->SetReferenceModel(&m_model);
    m_view3d->setObjectName(QStringLiteral("View3D"));
    m_view3d->setProperty("depth", 2);
    m_tabs->addTab(m_view3d, tr("3D"));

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
    connect(cancel, &QPushButton::clicked, this, &cORQ_DlgEditReferences::reject);
    connect(ok, &QPushButton::clicked, this, &cORQ_DlgEditReferences::accept);
    connect(exportButton, &QPushButton::clicked, this, &cORQ_DlgEditReferences::OnExport);
    connect(import, &QPushButton::clicked, this, &cORQ_DlgEditReferences::OnImport);
    connect(m_tabs, &QTabWidget::currentChanged, this, &cORQ_DlgEditReferences::OnTabChanged);

    m_meta->LoadData();
}

cORQ_DlgEditReferences::~cORQ_DlgEditReferences()
{
    m_points->SetModel(nullptr);
    m_meta->SetModel(nullptr);
    SaveWindowGeometry(QString::fromLatin1(kGeometryKey));
}

void cORQ_DlgEditReferences::accept()
{
    m_points->Commit();
    cORQ_DlgBase::accept();
}

void cORQ_DlgEditReferences::reject()
{
    m_points->Rollback();
    cORQ_DlgBase::reject();
}

void cORQ_DlgEditReferences::OnTabChanged(int index)
{
    if (index == 0)
        m_meta->LoadData();
    else if (index == 1)
        m_points->SelectPage(QStringLiteral("Reference_Points"));
    else if (index == 2)
        m_view3d->SetReferencePage(QStringLiteral("Reference_Points"));
}

void cORQ_DlgEditReferences::OnImport()
{
    ImportExport(true);
}

void cORQ_DlgEditReferences::OnExport()
{
    ImportExport(false);
}

void cORQ_DlgEditReferences::ImportExport(bool import)
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    const QStringList ids = gORQ_GetColumnChoices(instance ? instance->GetConduit() : nullptr,
                                                  QString::fromLatin1(kCreateInterface),
                                                  QStringLiteral("Reference_Import"), 3);
    QStringList texts;
    for (const QString& id : ids)
        texts << (instance ? instance->GetText(id) : id);
    const sORQ_FileChoice choice =
        gORQ_AskComponentFile(this, import, import ? tr("Import reference") : tr("Export reference"),
                              texts.join(QStringLiteral(";;")));
    if (choice.file.isEmpty())
        return;
    // A filter that is none of the offered formats names no format: the
    // kernel is not handed an index past its list.
    const int format = texts.indexOf(choice.filter);
    if (format < 0)
        return;
    if (import) {
        QString path = m_model.GetItemPath();
        m_model.Commit();
        if (!path.contains(QLatin1String("stor:")))
            path.prepend(QLatin1String("stor:"));
        qMod_ImportPntsReference points;
        {
            cORQ_DlgPointSelection dlg(this, &points, QString::fromLatin1(kCreateInterface), path, choice.file,
                                       format, 0, 0, 4);
            dlg.exec();
        }
        m_model.Reload();
        m_meta->LoadData();
    } else if (m_points) {
        if (m_points->ImportExportFile(false, choice.file, format) != 0)
            QMessageBox::information(this, QString(), tr("The export failed"));
    }
}
