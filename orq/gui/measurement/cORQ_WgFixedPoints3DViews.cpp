#include "cORQ_WgFixedPoints3DViews.h"

#include "cORQ_EventHandler.h"
#include "cORQ_GuiServices.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_ThemeHandler.h"
#include "qMod_CommonMeaMain.h"
#include "qMod_MeaTables.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QLocale>
#include <QMenu>

namespace {

ivector fixedPointsIndices(const QList<int>& rows)
{
    return ivector(rows.begin(), rows.end());
}

void fixedPointsConnectMeasured(QWidget* container, const char* slot)
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    if (cORQ_EventHandler* handler = instance ? instance->GetEventHandler() : nullptr)
        QObject::connect(handler, SIGNAL(receivedEventMeasured3dPntsData(cORQ_EventMeasured3dPnts*)), container,
                         slot);
}

} // namespace

cORQ_WgFixedPointsMea3D::cORQ_WgFixedPointsMea3D(int mode, QWidget* parent)
    : cORQ_3DMeasurementWg(parent, mode, "FixedPointsRef3D_")
{
}

void cORQ_WgFixedPointsMea3D::OnElementsSelected(const QList<int>& rows)
{
    emit sigFixedPointsMeaSelected(fixedPointsIndices(rows));
}

cORQ_WgFixedPointsMea3DView::cORQ_WgFixedPointsMea3DView(int mode, qMod_CommonMeaMain* model, QWidget* parent,
                                                         Qt::WindowFlags flags)
    : QWidget(parent, flags), pModel(model)
{
    auto* layout = new QGridLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    p3DView = new cORQ_WgFixedPointsMea3D(mode, this);
    p3DView->SetMeasurementModel(model);
    fixedPointsConnectMeasured(this, SLOT(OnReceivedEventMeasured3dPntsData(cORQ_EventMeasured3dPnts*)));
    layout->addWidget(p3DView);
    connect(p3DView, &cORQ_WgFixedPointsMea3D::sigFixedPointsMeaSelected, this,
            &cORQ_WgFixedPointsMea3DView::OnSigFixedPointsMeaSelected);
    setLayout(layout);
}

void cORQ_WgFixedPointsMea3DView::SetModel(qMod_CommonMeaMain* model)
{
    pModel = model;
    if (p3DView)
        p3DView->SetMeasurementModel(model);
}

void cORQ_WgFixedPointsMea3DView::OnReceivedEventMeasured3dPntsData(cORQ_EventMeasured3dPnts* pData)
{
    if (p3DView)
        p3DView->UpdateMeasuredPoints(pData);
}

void cORQ_WgFixedPointsMea3DView::OnSigFixedPointsMeaSelected(ivector ivSelPntIdx)
{
    emit sigFixedPointsMeaSelected(ivSelPntIdx);
}

cORQ_WgFixedPointsRef3D::cORQ_WgFixedPointsRef3D(QWidget* parent, int mode)
    : cORQ_3DBaseWg(mode, "FixedPointsRef3D_", parent)
{
    cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler();
    auto make = [&](const QString& text, const QString& tip, const char* icon, bool toggle) {
        auto* action = new QAction(text, this);
        action->setToolTip(tip);
        if (theme && icon)
            action->setIcon(toggle ? theme->GetToggleIcon(icon) : theme->GetIcon(icon));
        actions.append(action);
        return action;
    };
    QAction* numbers = make(tr("Show point &numbers"), tr("Show point numbers"), "Tag", true);
    numbers->setCheckable(true);
    numbers->setChecked(bShowNumbers);
    connect(numbers, &QAction::triggered, this, &cORQ_3DBaseWg::OnShowPointNumbers);
    connect(make(tr("Center &all"), tr("Center on all visible objects"), "ScaleToFit", false), &QAction::triggered,
            this, &cORQ_3DBaseWg::OnCenterAll);
    connect(make(tr("Change &rotation"), tr("Toggle X/Y -> X/Z -> Y/Z rotation"), "Rotate", false),
            &QAction::triggered, this, &cORQ_3DBaseWg::OnRotate);
    connect(make(tr("Select &all"), tr("Select all points"), nullptr, false), &QAction::triggered, this,
            &cORQ_3DBaseWg::OnSelectAll);
    connect(make(tr("Deselect &all"), tr("Deselect all points"), nullptr, false), &QAction::triggered, this,
            &cORQ_3DBaseWg::OnDeselectAll);
    connect(make(tr("Invert selection"), tr("Inverts the selection"), nullptr, false), &QAction::triggered, this,
            &cORQ_3DBaseWg::OnInvertSelection);
    connect(make(tr("Select coded points"), tr("Select all coded points"), nullptr, false), &QAction::triggered,
            this, &cORQ_3DBaseWg::OnSelectCoded);
    connect(make(tr("Select uncoded points"), tr("Select all uncoded points"), nullptr, false), &QAction::triggered,
            this, &cORQ_3DBaseWg::OnSelectUncoded);
}

void cORQ_WgFixedPointsRef3D::CreateActionButtons()
{
    if (!overlayButtons.isEmpty())
        return;
    for (int i = 0; i < 3 && i < actions.size(); ++i) {
        auto* button = new cORQ_ActionButton(this);
        button->setAction(actions[i]);
        button->show();
        overlayButtons.append(button);
    }
}

void cORQ_WgFixedPointsRef3D::ShowContextMenu(QContextMenuEvent* event)
{
    QMenu menu(parentWidget());
    menu.addAction(actions[0]);
    menu.addSeparator();
    menu.addAction(actions[1]);
    menu.addAction(actions[2]);
    menu.addMenu(PointSizeMenu(100, 5));
    menu.addSeparator();
    // Made once and kept by the view, like the point size menu.
    if (!pSelectionMenu) {
        pSelectionMenu = new QMenu(tr("Selection"), this);
        pSelectionMenu->addAction(actions[3]);
        pSelectionMenu->addAction(actions[4]);
        pSelectionMenu->addAction(actions[5]);
        pSelectionMenu->addSeparator();
        pSelectionMenu->addAction(actions[6]);
        pSelectionMenu->addAction(actions[7]);
    }
    menu.addMenu(pSelectionMenu);
    menu.exec(event->globalPos());
}

void cORQ_WgFixedPointsRef3D::OnThemeChanged()
{
    if (cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler()) {
        actions[0]->setIcon(theme->GetToggleIcon("Tag"));
        actions[1]->setIcon(theme->GetIcon("ScaleToFit"));
        actions[2]->setIcon(theme->GetIcon("Rotate"));
    }
    cORQ_3DBaseWg::OnThemeChanged();
}

void cORQ_WgFixedPointsRef3D::applyAdapterBits()
{
    const bool source = (iAdapterBits & 2) != 0, target = (iAdapterBits & 1) != 0;
    SetObjectVisible(hPoints[AdapterSource], source);
    SetObjectVisible(hNumbers[AdapterSource], source && bShowNumbers);
    SetObjectVisible(hPoints[AdapterTarget], target);
    SetObjectVisible(hNumbers[AdapterTarget], target && bShowNumbers);
}

void cORQ_WgFixedPointsRef3D::OnShowAdapterSource(bool bChecked)
{
    iAdapterBits = bChecked ? (iAdapterBits | 2) : (iAdapterBits & ~2);
    applyAdapterBits();
}

void cORQ_WgFixedPointsRef3D::OnShowAdapterTarget(bool bChecked)
{
    iAdapterBits = bChecked ? (iAdapterBits | 1) : (iAdapterBits & ~1);
    applyAdapterBits();
}

void cORQ_WgFixedPointsRef3D::OnToggleAdapterPoints(bool)
{
    iAdapterBits = (iAdapterBits + 1) % 4;
    applyAdapterBits();
}

bool cORQ_WgFixedPointsRef3D::GetPointInfo(QAbstractItemModel* model, int row, sORQ_Point* point)
{
    if (!point)
        return false;
    point->iValidValues = 0;
    if (!model || row < 0 || row >= model->rowCount())
        return false;
    bool ok = false;
    point->iNum = model->data(model->index(row, 0), Qt::DisplayRole).toString().toInt(&ok);
    point->iValidValues |= ok ? 1 : 0;
    double xyz[3] = {0, 0, 0};
    bool all = pRefModel != nullptr && row < pRefModel->rowCount();
    const QLocale system = QLocale::system();
    for (int k = 0; k < 3 && all; ++k) {
        const QString text = pRefModel->data(pRefModel->index(row, 3 + k), Qt::DisplayRole).toString();
        xyz[k] = system.toDouble(text, &all);
        if (!all)
            xyz[k] = text.toDouble(&all);
    }
    if (all) {
        point->dX = xyz[0], point->dY = xyz[1], point->dZ = xyz[2];
        point->iValidValues |= 8;
    }
    return true;
}

void cORQ_WgFixedPointsRef3D::OnElementsSelected(const QList<int>& rows)
{
    emit sigFixedPointsRefSelected(fixedPointsIndices(rows));
}

cORQ_WgFixedPointsRef3DView::cORQ_WgFixedPointsRef3DView(int mode, qMod_CommonMeaMain* model, QWidget* parent,
                                                         Qt::WindowFlags flags)
    : QWidget(parent, flags), pModel(model)
{
    auto* layout = new QGridLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    p3DView = new cORQ_WgFixedPointsRef3D(this, mode);
    p3DView->SetMeasurementModel(model);
    fixedPointsConnectMeasured(this, SLOT(OnReceivedEventMeasured3dPntsData(cORQ_EventMeasured3dPnts*)));
    layout->addWidget(p3DView);
    connect(p3DView, &cORQ_WgFixedPointsRef3D::sigFixedPointsRefSelected, this,
            &cORQ_WgFixedPointsRef3DView::OnSigFixedPointsRefSelected);
    setLayout(layout);
    ReloadPoints();
}

void cORQ_WgFixedPointsRef3DView::SetTableModel(qMod_TableFixedReferencePoints3d* model)
{
    pTable = model;
    // The rows the view draws are the table's: its tool tips and rays read
    // the reference points there.
    if (p3DView)
        p3DView->SetReferenceModel(model);
}

void cORQ_WgFixedPointsRef3DView::ReloadPoints()
{
    if (!pModel || !p3DView)
        return;
    QList<sORQ_FixedRefPnt> points;
    pModel->GetFixedRefPnts(&points);
    p3DView->SetFixedReferencePoints(points);
    bPointsLoaded = true;
}

void cORQ_WgFixedPointsRef3DView::OnReceivedEventMeasured3dPntsData(cORQ_EventMeasured3dPnts*)
{
    // The reference points come from the project; load them once they exist.
    if (!bPointsLoaded)
        ReloadPoints();
}

void cORQ_WgFixedPointsRef3DView::OnSigFixedPointsRefSelected(ivector ivSelPntIdx)
{
    emit sigFixedPointsRefSelected(ivSelPntIdx);
}
