#include "cORQ_3DMeasurementWg.h"

#include "cORQ_GuiServices.h"
#include "cORQ_StyledControls.h"
#include "cORQ_ThemeHandler.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

cORQ_3DMeasurementWg::cORQ_3DMeasurementWg(QWidget* parent, int mode, const QString& settingsName)
    : cORQ_3DBaseWg(mode, settingsName, parent)
{
    auto make = [this](const QString& text, const QString& tip, bool checkable, bool checked) {
        auto* action = new QAction(text, this);
        action->setToolTip(tip);
        action->setCheckable(checkable);
        if (checkable)
            action->setChecked(checked);
        return action;
    };
    pActShowNumbers = make(tr("Show point &numbers"), tr("Show point numbers"), true, bShowNumbers);
    connect(pActShowNumbers, &QAction::triggered, this, &cORQ_3DBaseWg::OnShowPointNumbers);
    pActShowCameras = make(tr("Show &cameras"), tr("Show camera positions"), true, bShowCameras);
    connect(pActShowCameras, &QAction::triggered, this, &cORQ_3DBaseWg::OnShowCameras);
    pActShowScales = make(tr("Show &scales"), tr("Show scale objects"), true, bShowScales);
    connect(pActShowScales, &QAction::triggered, this, &cORQ_3DBaseWg::OnShowScales);
    pActShowAdapterSource =
        make(tr("Show adapter &source points"), tr("Show adapter source points"), true, (iAdapterBits & 2) != 0);
    connect(pActShowAdapterSource, &QAction::triggered, this, &cORQ_3DMeasurementWg::OnShowAdapterSource);
    pActShowAdapterTarget =
        make(tr("Show adapter &target points"), tr("Show adapter target points"), true, (iAdapterBits & 1) != 0);
    connect(pActShowAdapterTarget, &QAction::triggered, this, &cORQ_3DMeasurementWg::OnShowAdapterTarget);
    pActToggleAdapter = make(tr("Toggle a&dapter"), tr("Switch adapter points"), false, false);
    connect(pActToggleAdapter, &QAction::triggered, this, &cORQ_3DMeasurementWg::OnToggleAdapterPoints);
    pActCenterAll = make(tr("Center &all"), tr("Center on all visible objects"), false, false);
    connect(pActCenterAll, &QAction::triggered, this, &cORQ_3DBaseWg::OnCenterAll);
    pActRotate = make(tr("Change &rotation"), tr("Toggle X/Y -> X/Z -> Y/Z rotation"), false, false);
    connect(pActRotate, &QAction::triggered, this, &cORQ_3DBaseWg::OnRotate);
    pActDeactivate = make(tr("Deactivate selected points"), tr("Deactivate selected points"), false, false);
    connect(pActDeactivate, &QAction::triggered, this, &cORQ_3DBaseWg::OnDeactivateSelected);
    pActSelectAll = make(tr("Select &all"), tr("Select all points"), false, false);
    connect(pActSelectAll, &QAction::triggered, this, [this] { OnSelectAll(); });
    pActDeselectAll = make(tr("Deselect &all"), tr("Deselect all points"), false, false);
    connect(pActDeselectAll, &QAction::triggered, this, [this] { OnDeselectAll(); });
    pActInvertSelection = make(tr("Invert selection"), tr("Inverts the selection"), false, false);
    connect(pActInvertSelection, &QAction::triggered, this, [this] { OnInvertSelection(); });
    pActSelectCoded = make(tr("Select coded points"), tr("Select all coded points"), false, false);
    connect(pActSelectCoded, &QAction::triggered, this, [this] { OnSelectCoded(); });
    pActSelectUncoded = make(tr("Select uncoded points"), tr("Select all uncoded points"), false, false);
    connect(pActSelectUncoded, &QAction::triggered, this, [this] { OnSelectUncoded(); });
    pActSelectSource = make(tr("Select adapter source points"), tr("Select all adapter source points"), false, false);
    connect(pActSelectSource, &QAction::triggered, this, [this] { OnSelectAdapterSourcePnts(); });
    pActSelectTarget = make(tr("Select adapter target points"), tr("Select all adapter target points"), false, false);
    connect(pActSelectTarget, &QAction::triggered, this, [this] { OnSelectAdapterTargetPnts(); });
    OnThemeChanged();
}

cORQ_3DMeasurementWg::~cORQ_3DMeasurementWg() = default;

void cORQ_3DMeasurementWg::SetInteractive(bool on)
{
    cORQ_3DBaseWg::SetInteractive(on);
    const bool source =
        hNumbers[AdapterSource] != velmar_view::kView_NoHandle && hPoints[AdapterSource] != velmar_view::kView_NoHandle;
    const bool target =
        hNumbers[AdapterTarget] != velmar_view::kView_NoHandle && hPoints[AdapterTarget] != velmar_view::kView_NoHandle;
    pActShowAdapterSource->setEnabled(source);
    pActShowAdapterTarget->setEnabled(target);
    pActToggleAdapter->setEnabled(source || target);
    pActDeactivate->setEnabled(on);
}

void cORQ_3DMeasurementWg::applyAdapterSource()
{
    SetObjectVisible(hNumbers[AdapterSource], bShowNumbers && (iAdapterBits & 2) != 0);
    SetObjectVisible(hPoints[AdapterSource], (iAdapterBits & 2) != 0);
}

void cORQ_3DMeasurementWg::applyAdapterTarget()
{
    SetObjectVisible(hNumbers[AdapterTarget], bShowNumbers && (iAdapterBits & 1) != 0);
    SetObjectVisible(hPoints[AdapterTarget], (iAdapterBits & 1) != 0);
}

void cORQ_3DMeasurementWg::OnShowAdapterSource(bool bChecked)
{
    iAdapterBits = bChecked ? (iAdapterBits | 2) : (iAdapterBits & ~2);
    applyAdapterSource();
}

void cORQ_3DMeasurementWg::OnShowAdapterTarget(bool bChecked)
{
    iAdapterBits = bChecked ? (iAdapterBits | 1) : (iAdapterBits & ~1);
    applyAdapterTarget();
}

void cORQ_3DMeasurementWg::OnToggleAdapterPoints(bool)
{
    // Target only, source only, both, none.
    iAdapterBits = (iAdapterBits + 1) % 4;
    pActShowAdapterSource->setChecked((iAdapterBits & 2) != 0);
    pActShowAdapterTarget->setChecked((iAdapterBits & 1) != 0);
    applyAdapterSource();
    applyAdapterTarget();
}

void cORQ_3DMeasurementWg::CreateActionButtons()
{
    if (!overlayButtons.isEmpty())
        return;
    for (QAction* action :
         {pActShowNumbers, pActShowCameras, pActShowScales, pActToggleAdapter, pActCenterAll, pActRotate}) {
        auto* button = new cORQ_ActionButton(this);
        button->setAction(action);
        button->show();
        overlayButtons.append(button);
    }
}

void cORQ_3DMeasurementWg::ShowContextMenu(QContextMenuEvent* event)
{
    QMenu menu(parentWidget());
    menu.addAction(pActShowNumbers);
    menu.addAction(pActShowCameras);
    menu.addAction(pActShowScales);
    menu.addAction(pActShowAdapterSource);
    menu.addAction(pActShowAdapterTarget);
    menu.addSeparator();
    menu.addAction(pActCenterAll);
    menu.addAction(pActRotate);
    // The sub-menus are made once and kept by the view.
    menu.addMenu(PointSizeMenu(100));
    menu.addSeparator();
    if (!pSelectionMenu) {
        pSelectionMenu = new QMenu(tr("Selection"), this);
        pSelectionMenu->addAction(pActSelectAll);
        pSelectionMenu->addAction(pActDeselectAll);
        pSelectionMenu->addAction(pActInvertSelection);
        pSelectionMenu->addSeparator();
        pSelectionMenu->addAction(pActSelectCoded);
        pSelectionMenu->addAction(pActSelectUncoded);
        pSelectionMenu->addAction(pActSelectSource);
        pSelectionMenu->addAction(pActSelectTarget);
    }
    menu.addMenu(pSelectionMenu);
    if (iUserInterfaceMode >= 2)
        menu.addAction(pActDeactivate);
    menu.exec(event->globalPos());
}

void cORQ_3DMeasurementWg::OnThemeChanged()
{
    if (cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler()) {
        pActShowNumbers->setIcon(theme->GetToggleIcon("Tag"));
        pActShowCameras->setIcon(theme->GetToggleIcon("Cameras"));
        pActShowScales->setIcon(theme->GetToggleIcon("Scales"));
        pActCenterAll->setIcon(theme->GetIcon("ScaleToFit"));
        pActToggleAdapter->setIcon(theme->GetButtonIcon("AdapterMultiPnts"));
        pActRotate->setIcon(theme->GetIcon("Rotate"));
    }
    cORQ_3DBaseWg::OnThemeChanged();
}
