#include "cORQ_DlgComponentGallery.h"

#include "cORQ_WgComponentGallery.h"

#include <QGridLayout>

namespace {
const char* const kGeometryKey = "ComponentGalleryPosition";
}

cORQ_DlgComponentGallery::cORQ_DlgComponentGallery(int mode, int startPage, QWidget* parent, Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags | Qt::WindowMinMaxButtonsHint)
{
    const bool restored = RestoreWindowGeometry(kGeometryKey);
    setWindowTitle(tr("Component gallery"));
    setContentsMargins(0, 0, 0, 0);
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    gallery = new cORQ_WgComponentGallery(0, startPage, true, mode, nullptr);
    grid->addWidget(gallery, 0, 0);
    connect(gallery, &cORQ_WgComponentGallery::CloseDialog, this, &QDialog::accept);
    // Its pages' rows show whole from the first opening on, where the
    // screen has room for them.
    if (!restored)
        ResizeToSizeHint();
}

cORQ_DlgComponentGallery::~cORQ_DlgComponentGallery()
{
    SaveWindowGeometry(kGeometryKey);
}
