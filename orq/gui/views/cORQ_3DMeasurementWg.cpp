#include "cORQ_3DMeasurementWg.h"

#include "cORQ_GuiServices.h"
#include "cORQ_StyledControls.h"
#include "cORQ_ThemeHandler.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QWidgetAction>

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
    pActShowCameras = make(tr("Show &cameras"), tr("Show cameras"), true, bShowCameras);
    connect(pActShowCameras, &QAction::triggered, this, &cORQ_3DBaseWg::OnShowCameras);
    pActShowScales = make(tr("Show &scales"), tr("Show scales"), true, bShowScales);
    connect(pActShowScales, &QAction::triggered, this, &cORQ_3DBaseWg::OnShowScales);
    pActToggleAdapter = make(tr("Toggle &adapter"), tr("Toggle adapter source and target points"), false, false);
    connect(pActToggleAdapter, &QAction::triggered, this, &cORQ_3DMeasurementWg::OnToggleAdapterPoints);
    pActCenterAll = make(tr("Center &all"), tr("Center on all visible objects"), false, false);
    connect(pActCenterAll, &QAction::triggered, this, &cORQ_3DBaseWg::OnCenterAll);
    pActRotate = make(tr("Change &rotation"), tr("Toggle X/Y -> X/Z -> Y/Z rotation"), false, false);
    connect(pActRotate, &QAction::triggered, this, &cORQ_3DBaseWg::OnRotate);
    OnThemeChanged();
}

cORQ_3DMeasurementWg::~cORQ_3DMeasurementWg() = default;

void cORQ_3DMeasurementWg::SetInteractive(bool on)
{
    cORQ_3DBaseWg::SetInteractive(on);
    pActToggleAdapter->setEnabled(on);
}

void cORQ_3DMeasurementWg::OnToggleAdapterPoints(bool)
{
    // Target only, source only, both, none.
    iAdapterBits = iAdapterBits == 1 ? 2 : iAdapterBits == 2 ? 3 : iAdapterBits == 3 ? 0 : 1;
    SetObjectVisible(hPoints[AdapterSource], (iAdapterBits & 2) != 0);
    SetObjectVisible(hNumbers[AdapterSource], (iAdapterBits & 2) != 0 && bShowNumbers);
    SetObjectVisible(hPoints[AdapterTarget], (iAdapterBits & 1) != 0);
    SetObjectVisible(hNumbers[AdapterTarget], (iAdapterBits & 1) != 0 && bShowNumbers);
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
    menu.addSeparator();
    menu.addAction(pActCenterAll);
    menu.addAction(pActRotate);
    menu.addSeparator();
    auto* slider = new cORQ_Slider(this);
    slider->setOrientation(Qt::Horizontal);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    slider->setRange(2, 30);
    slider->setValue(iPointSize);
    slider->setFixedSize(int(Dpi() / 96 * 100), int(Dpi() / 96 * 25));
    connect(slider, &QSlider::valueChanged, this, &cORQ_3DBaseWg::OnPointSize);
    auto* sliderAction = new QWidgetAction(this);
    sliderAction->setDefaultWidget(slider);
    auto* sizeMenu = new QMenu(tr("Point size"), this);
    sizeMenu->addAction(sliderAction);
    menu.addMenu(sizeMenu);
    menu.addSeparator();
    auto* selection = new QMenu(tr("Selection"), this);
    selection->addAction(tr("Select all"), this, &cORQ_3DBaseWg::OnSelectAll);
    selection->addAction(tr("Deselect all"), this, &cORQ_3DBaseWg::OnDeselectAll);
    selection->addAction(tr("Invert selection"), this, &cORQ_3DBaseWg::OnInvertSelection);
    selection->addSeparator();
    selection->addAction(tr("Select coded points"), this, &cORQ_3DBaseWg::OnSelectCoded);
    selection->addAction(tr("Select uncoded points"), this, &cORQ_3DBaseWg::OnSelectUncoded);
    selection->addAction(tr("Select adapter source points"), this, &cORQ_3DBaseWg::OnSelectAdapterSourcePnts);
    selection->addAction(tr("Select adapter target points"), this, &cORQ_3DBaseWg::OnSelectAdapterTargetPnts);
    menu.addMenu(selection);
    if (iUserInterfaceMode >= 2)
        menu.addAction(tr("Deactivate selected points"), this, [this] { OnDeactivateSelected(false); });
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
