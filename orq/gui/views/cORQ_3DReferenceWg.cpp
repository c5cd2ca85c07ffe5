#include "cORQ_3DReferenceWg.h"

#include "cORQ_GuiServices.h"
#include "cORQ_StyledControls.h"
#include "cORQ_ThemeHandler.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QWidgetAction>

cORQ_3DReferenceWg::cORQ_3DReferenceWg(QWidget* parent, int mode) : cORQ_3DBaseWg(mode, QString(), parent)
{
    pActShowNumbers = new QAction(tr("Show point &numbers"), this);
    pActShowNumbers->setToolTip(tr("Show point numbers"));
    pActShowNumbers->setCheckable(true);
    pActShowNumbers->setChecked(bShowNumbers);
    connect(pActShowNumbers, &QAction::triggered, this, &cORQ_3DBaseWg::OnShowPointNumbers);
    pActCenterAll = new QAction(tr("Center &all"), this);
    pActCenterAll->setToolTip(tr("Center on all visible objects"));
    connect(pActCenterAll, &QAction::triggered, this, &cORQ_3DBaseWg::OnCenterAll);
    pActRotate = new QAction(tr("Change &rotation"), this);
    pActRotate->setToolTip(tr("Toggle X/Y -> X/Z -> Y/Z rotation"));
    connect(pActRotate, &QAction::triggered, this, &cORQ_3DBaseWg::OnRotate);
    OnThemeChanged();
}

cORQ_3DReferenceWg::~cORQ_3DReferenceWg() = default;

void cORQ_3DReferenceWg::CreateActionButtons()
{
    if (!overlayButtons.isEmpty())
        return;
    for (QAction* action : {pActShowNumbers, pActCenterAll, pActRotate}) {
        auto* button = new cORQ_ActionButton(this);
        button->setAction(action);
        button->show();
        overlayButtons.append(button);
    }
}

void cORQ_3DReferenceWg::ShowContextMenu(QContextMenuEvent* event)
{
    QMenu menu(parentWidget());
    menu.addAction(pActShowNumbers);
    menu.addSeparator();
    menu.addAction(pActCenterAll);
    menu.addAction(pActRotate);
    menu.addSeparator();
    // The sub-menu is made once and kept by the view.
    menu.addMenu(PointSizeMenu(120));
    menu.exec(event->globalPos());
}

void cORQ_3DReferenceWg::OnThemeChanged()
{
    if (cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler()) {
        pActShowNumbers->setIcon(theme->GetToggleIcon("Tag"));
        pActCenterAll->setIcon(theme->GetIcon("ScaleToFit"));
        pActRotate->setIcon(theme->GetIcon("Rotate"));
    }
    cORQ_3DBaseWg::OnThemeChanged();
}
