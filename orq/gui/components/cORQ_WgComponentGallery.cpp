#include "cORQ_WgComponentGallery.h"

#include "cORQ_GuiServices.h"
#include "cORQ_ThemeHandler.h"
#include "cORQ_WgAbout.h"
#include "cORQ_WgAdapters.h"
#include "cORQ_WgBackstageMenu.h"
#include "cORQ_WgCameras.h"
#include "cORQ_WgCodeMaker.h"
#include "cORQ_WgGlobalSettings.h"
#include "cORQ_WgReferences.h"
#include "cORQ_WgScales.h"
#include "cORQ_WgTemplates.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QStackedWidget>

#include <functional>
#include <vector>

namespace {
constexpr int kAdvancedMode = 3;
}

cORQ_WgComponentGallery::cORQ_WgComponentGallery(int depth, int startPage, bool connectClose, int mode,
                                                 QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), depth(depth)
{
    setContentsMargins(0, 0, 0, 0);
    auto* box = new QHBoxLayout(this);
    box->setSpacing(0);
    box->setContentsMargins(0, 0, 0, 0);
    menu = new cORQ_WgBackstageMenu(depth, this);
    stack = new QStackedWidget(this);
    box->addWidget(menu);
    box->addWidget(stack);
    connect(menu, &QListWidget::currentRowChanged, this, &cORQ_WgComponentGallery::OnMenuItemActivated);

    const int hidden = cORQ_GuiServices::Get().GetThemeHandler()->GetHiddenComponents();

    struct Page {
        int bit;
        QString title;
        std::function<QWidget*()> make;
    };
    std::vector<Page> pages;
    const bool advanced = mode == kAdvancedMode;
    if (advanced) {
        pages.push_back({eCompPage_Templates, tr("Templates"), [&] { return new cORQ_WgTemplates(depth, connectClose); }});
        pages.push_back({eCompPage_Cameras, tr("Cameras"), [&] { return new cORQ_WgCameras(depth, connectClose); }});
        pages.push_back({eCompPage_References, tr("References"),
                         [&] { return new cORQ_WgReferences(depth, connectClose); }});
        pages.push_back({eCompPage_Scales, tr("Scales"), [&] { return new cORQ_WgScales(depth, connectClose); }});
        pages.push_back({eCompPage_Adapters, tr("Adapters"), [&] { return new cORQ_WgAdapters(depth, connectClose); }});
        pages.push_back({eCompPage_CodeMaker, tr("CodeMaker"),
                         [&] { return new cORQ_WgCodeMaker(depth, connectClose); }});
    }
    pages.push_back({eCompPage_Settings, tr("Settings"),
                     [&] { return new cORQ_WgGlobalSettings(depth, connectClose, advanced); }});
    pages.push_back({eCompPage_About, tr("About ORQ Crest"), [&] { return new cORQ_WgAbout(depth, connectClose); }});

    int startRow = 0;
    for (const Page& page : pages) {
        if (hidden & page.bit)
            continue;
        QWidget* widget = page.make();
        if (connectClose) {
            // Every page class declares CloseDialog(); connect by name so the
            // pages need no common base.
            connect(widget, SIGNAL(CloseDialog()), this, SIGNAL(CloseDialog()));
        }
        stack->addWidget(widget);
        if ((page.bit == eCompPage_CodeMaker || page.bit == eCompPage_Settings) && menu->count() > 0)
            menu->AddSeparator();
        const int row = menu->AddPage(page.title, widget);
        if (page.bit == startPage)
            startRow = row;
    }
    if (menu->count() > 0)
        menu->setCurrentItem(menu->item(startRow), QItemSelectionModel::Select);
}

void cORQ_WgComponentGallery::OnMenuItemActivated(int row)
{
    if (QWidget* page = menu->PageOfRow(row))
        stack->setCurrentWidget(page);
}
