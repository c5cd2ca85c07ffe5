#pragma once

// Shows the modal component gallery over the host window (native id, 0 =
// none); mode 3 shows the component pages, startPage is one page bit (1
// templates, 2 cameras, 4 references, 8 scales, 16 adapters, 32 settings,
// 64 about, 256 coded targets). 0 once the gallery was shown, however it
// was closed.
int gORQ_ShowComponentGalleryDialog(unsigned long long parentWindow, int mode, int startPage);
