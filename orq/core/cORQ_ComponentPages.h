#pragma once

// Where the C API's component records live on the kernel's item pages, and
// the copies both ways. Writers run inside an open edit of the item.

#include "ORQ_API.h"

class qORQ_BaseDI;

namespace orqapi {

struct sKindInfo {
    int kind; // eComponents
    const wchar_t* catalogInterface;
    const wchar_t* catalogPage;
    const wchar_t* defaultPage; // name, description, times
};
// Null for a code outside eComponents.
const sKindInfo* KindInfo(int kind);
// eComponentSubtype of a kernel component kind.
int AdapterSubtype(int kernelKind);
// eComponents of a kernel component kind; -1 for none.
int ComponentOfKernelKind(int kernelKind);

// A number of any numeric column (int, int64, double, flag), DBL_MAX when
// the cell holds none.
double ReadNumber(qORQ_BaseDI* di, int column);
int ReadInt(qORQ_BaseDI* di, int column);

// Name, description and times of the default page (selected by the call).
int ReadMeta(qORQ_BaseDI* di, const wchar_t* page, wchar_t* name, unsigned nameCapacity, long long* created,
             long long* changed, wchar_t* description);

// Whether a camera record can be written: its texts end within their
// fields and it has pixels.
bool IsCameraValid(const sORQ_Camera& camera);
int ReadCamera(qORQ_BaseDI* di, sORQ_Camera* camera);
int WriteCamera(qORQ_BaseDI* di, const sORQ_Camera& camera, bool withDistortion);
int WriteDistortion(qORQ_BaseDI* di, const sORQ_CameraDistortion& d);

int WriteReferencePoints(qORQ_BaseDI* di, const sORQ_Point* points, unsigned count);
// Whether a scale bar's points and distance make sense.
bool IsScaleValid(int point1, int point2, double distance);
// The same for a two-point adapter's three points and two distances.
bool IsAdapterTwoValid(int point1, int point2, int point3, double dist12, double dist23);
int WriteScale(qORQ_BaseDI* di, int point1, int point2, double distance, bool nearby);

bool AreTemplateItemsValid(const sORQ_Template& templ);
int ReadTemplateSettings(qORQ_BaseDI* di, sORQ_TemplateSettings* s);
int WriteTemplate(qORQ_BaseDI* di, const sORQ_Template& templ);

int WriteAdapterTwo(qORQ_BaseDI* di, int point1, int point2, int point3, double dist12, double dist23);
int WriteAdapterLimits(qORQ_BaseDI* di, double maxDistance, double minFraction);
int WriteAdapterPoints(qORQ_BaseDI* di, const sORQ_Point* match, unsigned matchCount, const sORQ_Point* targets,
                       unsigned targetCount, const sORQ_6DoF* poses, unsigned poseCount);

} // namespace orqapi
