#include "cORQ_DlgListImExport.h"

#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "qMod_ImExport.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

zeph::cZEPH_Conduit* session()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetConduit() : nullptr;
}

const char* const kGeometryKey = "ListImExportPosition";

} // namespace

cORQ_DlgListImExport::cORQ_DlgListImExport(QWidget* parent, const QString& factoryInterface, const QString& itemPath,
                                           const QString& filePath, int formatIndex, int sourceMode,
                                           Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags), m_filePath(filePath), m_import(formatIndex < 2), m_sourceMode(sourceMode)
{
    setProperty("depth", 0);
    RestoreWindowGeometry(QString::fromLatin1(kGeometryKey));
    SetDialogTitle(m_import ? tr("Select for import") : tr("Select for export"));

    auto* layout = new QVBoxLayout(this);
    m_list = new qView_ListImExport(this);
    m_list->setProperty("depth", 1);
    m_list->Init(session(), factoryInterface, itemPath, filePath, formatIndex, sourceMode);
    layout->addWidget(m_list);

    auto* buttons = new QHBoxLayout;
    buttons->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* ok = new cORQ_PushButton(QString(), false, 1, this);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setText(tr("OK"));
    ok->setDefault(true);
    auto* cancel = new cORQ_PushButton(QString(), false, 1, this);
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->setText(tr("Cancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &cORQ_DlgListImExport::OnImExportData);
    connect(cancel, &QPushButton::clicked, this, &cORQ_DlgListImExport::reject);
}

cORQ_DlgListImExport::~cORQ_DlgListImExport()
{
    SaveWindowGeometry(QString::fromLatin1(kGeometryKey));
}

void cORQ_DlgListImExport::OnImExportData()
{
    if (!m_filePath.isEmpty() && m_list && m_list->RunImExport(m_sourceMode, m_filePath) == 0) {
        accept();
        return;
    }
    QMessageBox failed(QMessageBox::Warning, m_import ? tr("Import") : tr("Export"),
                       m_import ? tr("The import failed") : tr("The export failed"), QMessageBox::Ok, this);
    failed.setObjectName(QStringLiteral("FailureMessage"));
    failed.exec();
    accept();
}
