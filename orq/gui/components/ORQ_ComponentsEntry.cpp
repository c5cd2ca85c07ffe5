#include "ORQ_ComponentsEntry.h"

#include "QWinWidget.h"
#include "cORQ_DlgComponentGallery.h"

#include <memory>

int gORQ_ShowComponentGalleryDialog(unsigned long long parentWindow, int mode, int startPage)
{
    QWinWidget host(static_cast<WId>(parentWindow));
    host.showCentered();
    {
        auto dialog = std::make_unique<cORQ_DlgComponentGallery>(mode, startPage, &host);
        dialog->exec();
    }
    return 0;
}
