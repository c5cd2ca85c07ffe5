/* Compiled as C: the public header must stand on its own in a C host. The
   layout figures let the C++ side check that both languages agree. */
#include "ORQ_API.h"

#include <stddef.h>

size_t gCapiTest_CLayout(int which)
{
    switch (which) {
    case 0: return sizeof(sORQ_Point);
    case 1: return sizeof(sORQ_6DoF);
    case 2: return sizeof(sORQ_ComponentListItem);
    case 3: return sizeof(sORQ_Reference);
    case 4: return sizeof(sORQ_Template);
    case 5: return sizeof(sORQ_Scale);
    case 6: return sizeof(sORQ_Camera);
    case 7: return sizeof(sORQ_AdapterTwo);
    case 8: return sizeof(sORQ_AdapterMulti);
    case 9: return sizeof(sORQ_MagicNumbers);
    case 10: return offsetof(sORQ_Point, iRays);
    case 11: return offsetof(sORQ_Template, cSettings) + offsetof(sORQ_TemplateSettings, dAdapterDistToleranceFactor);
    case 12: return offsetof(sORQ_Camera, sTransferPath);
    case 13: return offsetof(sORQ_MagicNumbers, iCheckResults);
    case 14: return sizeof(sORQ_NoGUIProgressInfo);
    case 15: return offsetof(sORQ_CameraDistortion, bCalibC2);
    default: return 0;
    }
}

/* A C host's calls: every export is declared with a C prototype. */
int gCapiTest_CHostCalls(void)
{
    wchar_t version[64];
    unsigned int count = 0;
    void* handle = NULL;
    int r = 0;
    r |= gORQ_IsInitialized() == orq_NotInitialized ? 0 : 1;
    r |= gORQ_GetVersionInfo(version, 64) == orq_NotInitialized ? 0 : 2;
    r |= gORQ_Components_GetItemCount(orq_Cmp_Camera, &count) == orq_NotInitialized ? 0 : 4;
    r |= gORQ_Object_Open(L"/catalog/camera/x.obj", orq_OpenRead, &handle) == orq_NotInitialized ? 0 : 8;
    r |= orq_MeasureFlag_Silent == 8192 ? 0 : 16;
    return r;
}
