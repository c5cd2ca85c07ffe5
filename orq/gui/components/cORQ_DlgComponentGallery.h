#pragma once

#include "cORQ_DlgBase.h"

class cORQ_WgComponentGallery;

// The modal component gallery; accepted when a page's close button is used.
class cORQ_DlgComponentGallery : public cORQ_DlgBase {
    Q_OBJECT
public:
    cORQ_DlgComponentGallery(int mode, int startPage, QWidget* parent = nullptr,
                             Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgComponentGallery() override;

    cORQ_WgComponentGallery* GetGallery() const { return gallery; }

private:
    cORQ_WgComponentGallery* gallery = nullptr;
};
