#include "cORQ_WgTemplatesComponents.h"

#include "cORQ_StyledControls.h"
#include "cORQ_WgTemplateComponentDetails.h"
#include "qMod_ListTemplatesComponents.h"
#include "qView_ListBase.h"

#include "ORQ_Log.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSpacerItem>

namespace {
ORQ_LOGGER("velmar.ORQ.WgTemplatesComponents")
}

cORQ_WgTemplatesComponents::cORQ_WgTemplatesComponents(int depth, bool projectMode, QWidget* parent,
                                                       Qt::WindowFlags flags)
    : cORQ_WgBase(depth, parent, flags)
{
    singularName = tr("Component");
    pluralName = tr("Components");
    grid = new QGridLayout(this);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 1);

    auto* searchRow = new QHBoxLayout();
    auto* search = new QLineEdit(this);
    search->setObjectName("SearchBox");
    search->setProperty("depth", "1");
    auto* listStyle = new cORQ_PushButton("ListStyle", true, depth, this);
    auto* iconStyle = new cORQ_PushButton("IconStyle", true, depth, this);
    searchRow->addWidget(search);
    searchRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    searchRow->addWidget(listStyle);
    searchRow->addWidget(iconStyle);
    grid->addLayout(searchRow, 1, 0);

    auto* components = new qView_ListTemplatesComponents(depth, this);
    components->Init(Session());
    components->setProperty("depth", "1");
    view = components;
    grid->addWidget(view, 2, 0);
    details = new cORQ_WgTemplateComponentDetails(projectMode, this);
    grid->addWidget(details, 2, 1);
    SetProjectMode(projectMode);

    connect(listStyle, &QPushButton::clicked, view, &qView_ListBase::OnViewModeList);
    connect(iconStyle, &QPushButton::clicked, view, &qView_ListBase::OnViewModeIcon);
    connect(search, &QLineEdit::textChanged, this, &cORQ_WgBase::OnFilterTextChanged);
    connect(view, &qView_ListBase::CurrentChanged, this,
            QOverload<int>::of(&cORQ_WgTemplatesComponents::OnSelectionChanged));
    connect(details, &cORQ_WgTemplateComponentDetails::DeleteButtonClicked, this,
            &cORQ_WgTemplatesComponents::RemoveComponentFromTemplate);
    connect(details, &cORQ_WgTemplateComponentDetails::OnAdapterCntChanged, this,
            &cORQ_WgTemplatesComponents::OnAdapterCountChanged);

    if (view->model() && view->model()->rowCount() > 0)
        view->setCurrentIndex(view->model()->index(0, 0));
}

qView_ListTemplatesComponents* cORQ_WgTemplatesComponents::GetComponentsView() const
{
    return static_cast<qView_ListTemplatesComponents*>(view);
}

void cORQ_WgTemplatesComponents::SetProjectMode(bool projectMode)
{
    GetComponentsView()->SetProjectMode(projectMode);
}

void cORQ_WgTemplatesComponents::SetModel(qMod_ListTemplatesComponents* model)
{
    componentsModel = model;
    GetComponentsView()->SetModel(model);
    if (view->model() && view->model()->rowCount() > 0)
        view->setCurrentIndex(view->model()->index(0, 0));
}

void cORQ_WgTemplatesComponents::RemoveSelected()
{
    GetComponentsView()->RemoveRows(GetSelectedRows());
}

void cORQ_WgTemplatesComponents::RemoveComponentFromTemplate()
{
    RemoveSelected();
}

void cORQ_WgTemplatesComponents::OnSelectionChanged(int iNewSelectionIndex)
{
    OnCurrentChanged(iNewSelectionIndex);
    qView_ListTemplatesComponents* components = GetComponentsView();
    const int kind = components->GetKind(iNewSelectionIndex);
    const QString header = components->GetHeader(iNewSelectionIndex);
    const QString handle = components->GetHandle(iNewSelectionIndex);
    const int amount = components->GetAmount(iNewSelectionIndex);
    ORQ_LOG_DEBUG(QString("Selected TemplateHandel: %1").arg(handle).toStdString());
    if (details) {
        details->SetHeader(header);
        details->SetKind(kind);
        details->ShowComponent(kind, handle, amount);
    }
}

void cORQ_WgTemplatesComponents::OnAdapterCountChanged(int iNewCount)
{
    GetComponentsView()->SetAmount(currentRow, iNewCount);
}
