#pragma once

// Runs the add-images dialog over the host window (native id, 0 = none) for
// the instance's open measurement project. 0 whatever the dialog's result;
// 1 when it cannot run (no instance, no event handler, no kernel session or
// no application object).
int gORQ_ShowAddImagesDialog(unsigned long long parentWindow);
