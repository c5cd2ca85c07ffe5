#include "cORQ_ComponentPages.h"

#include "ZEPH_Kernel.h"
#include "cORQ_ApiSupport.h"
#include "qORQ_BaseDI.h"

#include <QMap>

#include <cmath>
#include <cstddef>
#include <functional>

#include <cstring>

namespace orqapi {

namespace {

const sKindInfo kKinds[] = {
    {orq_Cmp_Template, zeph::ZEPH_DI_TEMPLATE_CATALOG, zeph::ZEPH_PAGE_TEMPLATE_CATALOG, zeph::ZEPH_PAGE_TEMPLATE_DEFAULT},
    {orq_Cmp_Camera, zeph::ZEPH_DI_CAMERA_CATALOG, zeph::ZEPH_PAGE_CAMERA_CATALOG, zeph::ZEPH_PAGE_CAMERA_DEFAULT},
    {orq_Cmp_Reference, zeph::ZEPH_DI_REFERENCE_CATALOG, zeph::ZEPH_PAGE_REFERENCE_CATALOG,
     zeph::ZEPH_PAGE_REFERENCE_DEFAULT},
    {orq_Cmp_Scales, zeph::ZEPH_DI_SCALE_CATALOG, zeph::ZEPH_PAGE_SCALE_CATALOG, zeph::ZEPH_PAGE_SCALE_DEFAULT},
    {orq_Cmp_Adapter, zeph::ZEPH_DI_ADAPTER_CATALOG, zeph::ZEPH_PAGE_ADAPTER_CATALOG, zeph::ZEPH_PAGE_ADAPTER_DEFAULT},
    {orq_Cmp_AdapterGroup, zeph::ZEPH_DI_ADAPTER_CATALOG, zeph::ZEPH_PAGE_ADAPTER_CATALOG,
     zeph::ZEPH_PAGE_ADAPTERGROUP_DEFAULT},
};

QString Page(const wchar_t* name)
{
    return QString::fromWCharArray(name);
}

// Camera_Default: the value column of each distortion parameter; its lock
// flag is the column before it. A calibrated parameter is one not locked.
enum eCameraColumn {
    kCamType = 4, kCamResX = 5, kCamResY = 6, kCamSensorW = 7, kCamSensorH = 8, kCamLockCK = 9, kCamCK = 10,
    kCamPPVariant = 11, kCamXH = 13, kCamYH = 15, kCamA1 = 17, kCamA2 = 19, kCamA3 = 21, kCamB1 = 23,
    kCamB2 = 25, kCamC1 = 27, kCamC2 = 29, kCamTransferMode = 30, kCamTransferDir = 31, kCamId = 32
};

struct sDistortionField {
    int column;
    double sORQ_CameraDistortion::*value;
    bool sORQ_CameraDistortion::*calibrate;
};
const sDistortionField kDistortion[] = {
    {kCamXH, &sORQ_CameraDistortion::dXh, &sORQ_CameraDistortion::bCalibXh},
    {kCamYH, &sORQ_CameraDistortion::dYh, &sORQ_CameraDistortion::bCalibYh},
    {kCamA1, &sORQ_CameraDistortion::dA1, &sORQ_CameraDistortion::bCalibA1},
    {kCamA2, &sORQ_CameraDistortion::dA2, &sORQ_CameraDistortion::bCalibA2},
    {kCamA3, &sORQ_CameraDistortion::dA3, &sORQ_CameraDistortion::bCalibA3},
    {kCamB1, &sORQ_CameraDistortion::dB1, &sORQ_CameraDistortion::bCalibB1},
    {kCamB2, &sORQ_CameraDistortion::dB2, &sORQ_CameraDistortion::bCalibB2},
    {kCamC1, &sORQ_CameraDistortion::dC1, &sORQ_CameraDistortion::bCalibC1},
    {kCamC2, &sORQ_CameraDistortion::dC2, &sORQ_CameraDistortion::bCalibC2},
};

// Template_Settings: the kernel column of each record field, in record order.
enum eSettingKind { kBool, kInt, kDouble };
struct sSettingField {
    int column;
    eSettingKind kind;
    std::size_t offset;
};
#define ORQ_SETTING(field, column, kind) {column, kind, offsetof(sORQ_TemplateSettings, field)}
const sSettingField kSettings[] = {
    ORQ_SETTING(bExecMeasureProc, 0, kBool),
    ORQ_SETTING(bExecOrientProc, 1, kBool),
    ORQ_SETTING(bExecAssignProc, 2, kBool),
    ORQ_SETTING(bExecAdapterProc, 4, kBool),
    ORQ_SETTING(bExecBundleProc, 3, kBool),
    ORQ_SETTING(bAutoCloseDialog, 5, kBool),
    ORQ_SETTING(bSkipAddImageDlg, 6, kBool),
    ORQ_SETTING(bLoadTargetsFromFile, 15, kBool),
    ORQ_SETTING(bMeasureOnlyNewImages, 7, kBool),
    ORQ_SETTING(bAcceptPointlessImage, 25, kBool),
    ORQ_SETTING(bPreprocessNoisyImage, 16, kBool),
    ORQ_SETTING(iMeasureCode, 8, kInt),
    ORQ_SETTING(iMeasureColor, 9, kInt),
    ORQ_SETTING(iCodeRangeBegin, 10, kInt),
    ORQ_SETTING(iCodeRangeEnd, 11, kInt),
    ORQ_SETTING(dTargetDiameterMM, 12, kDouble),
    ORQ_SETTING(bAllowTinyTargets, 13, kBool),
    ORQ_SETTING(dTargetDiameter, 14, kDouble),
    ORQ_SETTING(iTargetDiameterMinPix, 18, kInt),
    ORQ_SETTING(iTargetDiameterMaxPix, 19, kInt),
    ORQ_SETTING(iEdgeOperator, 20, kInt),
    ORQ_SETTING(iContrastOfEdge, 17, kInt),
    ORQ_SETTING(iEllipsenEdges, 21, kInt),
    ORQ_SETTING(dEllipsenMaxStdDev, 22, kDouble),
    ORQ_SETTING(dMaxDiameterRatio, 23, kDouble),
    ORQ_SETTING(iSizeOfReference, 24, kInt),
    ORQ_SETTING(bOrientOnlyNewImages, 26, kBool),
    ORQ_SETTING(bClearOldAssignments, 27, kBool),
    ORQ_SETTING(iFirstUncodedPointNumber, 28, kInt),
    ORQ_SETTING(iAssignAccuracy, 29, kInt),
    ORQ_SETTING(iBundleMinRayCnt, 31, kInt),
    ORQ_SETTING(dBundleSigma0Border, 32, kDouble),
    ORQ_SETTING(dBundleWeightOfCodedTargets, 33, kDouble),
    ORQ_SETTING(dBundleWeightOfUncodedTargets, 34, kDouble),
    ORQ_SETTING(dBundleWeightOfManualTargets, 35, kDouble),
    ORQ_SETTING(dBundleWarnSigma0Border, 38, kDouble),
    ORQ_SETTING(bAcceptAdapterOnlyWithCodedPnt, 36, kBool),
    ORQ_SETTING(iFirstUncodedAdapterNumber, 37, kInt),
    ORQ_SETTING(dAdapterDistToleranceFactor, 53, kDouble),
};
#undef ORQ_SETTING

int SelectSettingsPage(qORQ_BaseDI* di, const wchar_t* page)
{
    int r = di->SelectPage(Page(page));
    if (r != 0)
        return r == zeph::ZEPH_E_NOT_FOUND ? orq_InputInvalid : Code(r);
    return Code(di->Begin());
}

int ReplaceRows(qORQ_BaseDI* di, const wchar_t* page, unsigned count, const std::function<int(unsigned)>& write)
{
    int r = SelectSettingsPage(di, page);
    if (r == 0)
        r = DeleteAllRows(di);
    for (unsigned i = 0; i < count && r == 0; ++i) {
        r = Code(di->AppendRow());
        if (r == 0)
            r = write(i);
    }
    return r;
}

} // namespace

const sKindInfo* KindInfo(int kind)
{
    for (const sKindInfo& k : kKinds) {
        if (k.kind == kind)
            return &k;
    }
    return nullptr;
}

int AdapterSubtype(int kernelKind)
{
    switch (kernelKind) {
    case zeph::ZEPH_KIND_ADAPTER_MULTI:
    case zeph::ZEPH_KIND_ADAPTER_MULTI_POSES: return orq_CmpST_AdapterMulti;
    case zeph::ZEPH_KIND_ADAPTER_TWO:
    case zeph::ZEPH_KIND_ADAPTER_TWO_ALT: return orq_CmpST_AdapterTwoPnt;
    default: return orq_CmpST_None;
    }
}

int ComponentOfKernelKind(int kernelKind)
{
    switch (kernelKind) {
    case zeph::ZEPH_KIND_REFERENCE: return orq_Cmp_Reference;
    case zeph::ZEPH_KIND_CAMERA: return orq_Cmp_Camera;
    case zeph::ZEPH_KIND_SCALE: return orq_Cmp_Scales;
    case zeph::ZEPH_KIND_ADAPTER_MULTI:
    case zeph::ZEPH_KIND_ADAPTER_MULTI_POSES:
    case zeph::ZEPH_KIND_ADAPTER_TWO:
    case zeph::ZEPH_KIND_ADAPTER_TWO_ALT: return orq_Cmp_Adapter;
    case zeph::ZEPH_KIND_ADAPTER_GROUP: return orq_Cmp_AdapterGroup;
    case zeph::ZEPH_KIND_TEMPLATE: return orq_Cmp_Template;
    default: return -1;
    }
}

double ReadNumber(qORQ_BaseDI* di, int column)
{
    sORQ_DataValue v;
    if (di->GetData(column, &v) != 0)
        return sORQ_DataValue::kUndefinedDouble;
    switch (v.iType) {
    case sORQ_DataValue::eDouble: return v.dValue;
    case sORQ_DataValue::eInt: return v.iValue == sORQ_DataValue::kUndefinedInt ? sORQ_DataValue::kUndefinedDouble : v.iValue;
    case sORQ_DataValue::eInt64:
        return v.llValue == int64_t(sORQ_DataValue::kUndefinedInt) ? sORQ_DataValue::kUndefinedDouble : double(v.llValue);
    case sORQ_DataValue::eFlag: return v.bValue ? 1.0 : 0.0;
    default: return sORQ_DataValue::kUndefinedDouble;
    }
}

int ReadInt(qORQ_BaseDI* di, int column)
{
    const double v = ReadNumber(di, column);
    if (v == sORQ_DataValue::kUndefinedDouble || v > 2147483647.0 || v < -2147483648.0)
        return ORQ_UNDEFINED_INT;
    return int(std::lround(v));
}

int ReadMeta(qORQ_BaseDI* di, const wchar_t* page, wchar_t* name, unsigned nameCapacity, long long* created,
             long long* changed, wchar_t* description)
{
    int r = SelectSettingsPage(di, page);
    if (r != 0)
        return r;
    CopyToField(di->GetString(0), name, nameCapacity);
    CopyToField(di->GetString(1), description, ORQ_DESCRIPTION_LENGTH);
    *created = di->GetInt64(2);
    *changed = di->GetInt64(3);
    return orq_Success;
}

bool IsCameraValid(const sORQ_Camera& camera)
{
    // A camera of no pixels takes no image (its camera files refuse it too).
    return camera.iResolutionX > 0 && camera.iResolutionY > 0 &&
           FieldLength(camera.sCameraId, ORQ_POINT_NAME_LENGTH) < ORQ_POINT_NAME_LENGTH &&
           FieldLength(camera.sTransferPath, ORQ_NAME_LENGTH) < ORQ_NAME_LENGTH &&
           FieldLength(camera.sName, ORQ_NAME_LENGTH) < ORQ_NAME_LENGTH &&
           FieldLength(camera.sDescription, ORQ_DESCRIPTION_LENGTH) < ORQ_DESCRIPTION_LENGTH;
}

int ReadCamera(qORQ_BaseDI* di, sORQ_Camera* camera)
{
    std::memset(camera, 0, sizeof(*camera));
    int r = ReadMeta(di, zeph::ZEPH_PAGE_CAMERA_DEFAULT, camera->sName, ORQ_NAME_LENGTH, &camera->iCreationTime,
                     &camera->iChangedTime, camera->sDescription);
    if (r != 0)
        return r;
    camera->iCameraType = ReadInt(di, kCamType);
    camera->iResolutionX = ReadInt(di, kCamResX);
    camera->iResolutionY = ReadInt(di, kCamResY);
    camera->dSensorWidth = ReadNumber(di, kCamSensorW);
    camera->dSensorHeight = ReadNumber(di, kCamSensorH);
    camera->dCK = ReadNumber(di, kCamCK);
    camera->bCalibCK = !di->GetBool(kCamLockCK);
    camera->cDistortion.bVariantPrincipalPoint = di->GetBool(kCamPPVariant);
    for (const sDistortionField& f : kDistortion) {
        camera->cDistortion.*f.value = ReadNumber(di, f.column);
        camera->cDistortion.*f.calibrate = !di->GetBool(f.column - 1);
    }
    camera->iTransferMode = ReadInt(di, kCamTransferMode);
    CopyToField(di->GetString(kCamTransferDir), camera->sTransferPath, ORQ_NAME_LENGTH);
    CopyToField(di->GetString(kCamId), camera->sCameraId, ORQ_POINT_NAME_LENGTH);
    return orq_Success;
}

int WriteDistortion(qORQ_BaseDI* di, const sORQ_CameraDistortion& d)
{
    int r = SelectSettingsPage(di, zeph::ZEPH_PAGE_CAMERA_DEFAULT);
    if (r == 0)
        r = PutFlag(di, kCamPPVariant, d.bVariantPrincipalPoint);
    for (const sDistortionField& f : kDistortion) {
        if (r == 0)
            r = PutNumber(di, f.column, d.*f.value);
        if (r == 0)
            r = PutFlag(di, f.column - 1, !(d.*f.calibrate));
    }
    return r;
}

int WriteCamera(qORQ_BaseDI* di, const sORQ_Camera& camera, bool withDistortion)
{
    int r = SelectSettingsPage(di, zeph::ZEPH_PAGE_CAMERA_DEFAULT);
    if (r == 0) r = PutText(di, 0, QString::fromWCharArray(camera.sName));
    if (r == 0) r = PutText(di, 1, QString::fromWCharArray(camera.sDescription));
    if (r == 0) r = PutNumber(di, kCamType, camera.iCameraType);
    if (r == 0) r = PutNumber(di, kCamResX, camera.iResolutionX);
    if (r == 0) r = PutNumber(di, kCamResY, camera.iResolutionY);
    if (r == 0) r = PutNumber(di, kCamSensorW, camera.dSensorWidth);
    if (r == 0) r = PutNumber(di, kCamSensorH, camera.dSensorHeight);
    if (r == 0) r = PutNumber(di, kCamCK, camera.dCK);
    if (r == 0) r = PutFlag(di, kCamLockCK, !camera.bCalibCK);
    if (r == 0) r = PutNumber(di, kCamTransferMode, camera.iTransferMode);
    if (r == 0) r = PutText(di, kCamTransferDir, QString::fromWCharArray(camera.sTransferPath));
    if (r == 0) r = PutText(di, kCamId, QString::fromWCharArray(camera.sCameraId));
    if (r == 0 && withDistortion)
        r = WriteDistortion(di, camera.cDistortion);
    return r;
}

int WriteReferencePoints(qORQ_BaseDI* di, const sORQ_Point* points, unsigned count)
{
    return ReplaceRows(di, zeph::ZEPH_PAGE_REFERENCE_POINTS, count,
                       [&](unsigned i) { return WritePoint(di, points[i]); });
}

namespace {
// Above 0, or not known yet.
bool IsComponentLengthValid(double length)
{
    return std::isfinite(length) && (length > 0 || length == sORQ_DataValue::kUndefinedDouble);
}
} // namespace

bool IsScaleValid(int point1, int point2, double distance)
{
    // Two points apart at a distance above 0 (or the distance not known yet).
    return point1 > 0 && point2 > 0 && point1 != point2 && IsComponentLengthValid(distance);
}

bool IsAdapterTwoValid(int point1, int point2, int point3, double dist12, double dist23)
{
    // Three points, each its own, at distances a scale bar could have.
    return point1 > 0 && point2 > 0 && point3 > 0 && point1 != point2 && point2 != point3 && point1 != point3 &&
           IsComponentLengthValid(dist12) && IsComponentLengthValid(dist23);
}

int WriteScale(qORQ_BaseDI* di, int point1, int point2, double distance, bool nearby)
{
    if (!IsScaleValid(point1, point2, distance))
        return orq_InputInvalid;
    int r = SelectSettingsPage(di, zeph::ZEPH_PAGE_SCALE_DEFAULT);
    if (r == 0) r = PutNumber(di, 4, point1);
    if (r == 0) r = PutNumber(di, 5, point2);
    if (r == 0) r = PutNumber(di, 6, distance);
    if (r == 0) r = PutFlag(di, 7, nearby);
    return r;
}

bool AreTemplateItemsValid(const sORQ_Template& templ)
{
    if (templ.uItemCount > 0 && !templ.pItems)
        return false;
    for (unsigned i = 0; i < templ.uItemCount; ++i) {
        if (FieldLength(templ.pItems[i].sID, ORQ_NAME_LENGTH) >= ORQ_NAME_LENGTH || templ.pItems[i].sID[0] == 0)
            return false;
    }
    return true;
}

int ReadTemplateSettings(qORQ_BaseDI* di, sORQ_TemplateSettings* s)
{
    int r = SelectSettingsPage(di, zeph::ZEPH_PAGE_TEMPLATE_SETTINGS);
    if (r != 0)
        return r;
    char* base = reinterpret_cast<char*>(s);
    for (const sSettingField& f : kSettings) {
        switch (f.kind) {
        case kBool: *reinterpret_cast<bool*>(base + f.offset) = di->GetBool(f.column); break;
        case kInt: *reinterpret_cast<int*>(base + f.offset) = ReadInt(di, f.column); break;
        case kDouble: *reinterpret_cast<double*>(base + f.offset) = ReadNumber(di, f.column); break;
        }
    }
    return orq_Success;
}

namespace {

int WriteTemplateSettings(qORQ_BaseDI* di, const sORQ_TemplateSettings& s)
{
    int r = SelectSettingsPage(di, zeph::ZEPH_PAGE_TEMPLATE_SETTINGS);
    const char* base = reinterpret_cast<const char*>(&s);
    for (const sSettingField& f : kSettings) {
        if (r != 0)
            break;
        switch (f.kind) {
        case kBool: r = PutFlag(di, f.column, *reinterpret_cast<const bool*>(base + f.offset)); break;
        case kInt: {
            const int v = *reinterpret_cast<const int*>(base + f.offset);
            r = PutNumber(di, f.column, v == ORQ_UNDEFINED_INT ? sORQ_DataValue::kUndefinedDouble : double(v));
            break;
        }
        case kDouble: r = PutNumber(di, f.column, *reinterpret_cast<const double*>(base + f.offset)); break;
        }
    }
    return r;
}

} // namespace

int WriteTemplate(qORQ_BaseDI* di, const sORQ_Template& templ)
{
    int r = SelectSettingsPage(di, zeph::ZEPH_PAGE_TEMPLATE_DEFAULT);
    if (r == 0) r = PutText(di, 0, QString::fromWCharArray(templ.sName));
    if (r == 0) r = PutText(di, 1, QString::fromWCharArray(templ.sDescription));
    if (r == 0) r = WriteTemplateSettings(di, templ.cSettings);
    if (r != 0)
        return r;

    QMap<QString, unsigned> amounts;
    for (unsigned i = 0; i < templ.uItemCount; ++i)
        amounts[QString::fromWCharArray(templ.pItems[i].sID)] = templ.pItems[i].uAmount ? templ.pItems[i].uAmount : 1;
    r = SelectSettingsPage(di, zeph::ZEPH_PAGE_TEMPLATE_COMPONENTS);
    if (r == 0)
        r = Code(di->ExecCommand(zeph::ZEPH_CMD_FILL));
    unsigned rows = 0;
    if (r == 0)
        r = Code(di->GetRowCount(&rows));
    int found = 0;
    for (unsigned row = 0; row < rows && r == 0; ++row) {
        r = Code(di->MoveTo(row));
        if (r != 0)
            break;
        auto it = amounts.constFind(di->GetString(zeph::ZEPH_COL_COMP_HANDLE));
        const unsigned amount = it == amounts.constEnd() ? 0u : *it;
        found += it == amounts.constEnd() ? 0 : 1;
        if (unsigned(ReadInt(di, zeph::ZEPH_COL_COMP_AMOUNT)) != amount)
            r = PutNumber(di, zeph::ZEPH_COL_COMP_AMOUNT, amount);
    }
    // A component the catalogue does not have cannot be part of a template.
    if (r == 0 && found != amounts.size())
        r = orq_InputInvalid;
    return r;
}

int WriteAdapterTwo(qORQ_BaseDI* di, int point1, int point2, int point3, double dist12, double dist23)
{
    if (!IsAdapterTwoValid(point1, point2, point3, dist12, dist23))
        return orq_InputInvalid;
    int r = SelectSettingsPage(di, zeph::ZEPH_PAGE_ADAPTER_TWO_POINTS);
    if (r == 0) r = PutNumber(di, 0, point1);
    if (r == 0) r = PutNumber(di, 1, point2);
    if (r == 0) r = PutNumber(di, 2, point3);
    if (r == 0) r = PutNumber(di, 3, dist12);
    if (r == 0) r = PutNumber(di, 4, dist23);
    return r;
}

int WriteAdapterLimits(qORQ_BaseDI* di, double maxDistance, double minFraction)
{
    int r = SelectSettingsPage(di, zeph::ZEPH_PAGE_ADAPTER_DEFAULT);
    if (r == 0) r = PutNumber(di, 5, maxDistance);
    if (r == 0) r = PutNumber(di, 6, minFraction);
    return r;
}

int WriteAdapterPoints(qORQ_BaseDI* di, const sORQ_Point* match, unsigned matchCount, const sORQ_Point* targets,
                       unsigned targetCount, const sORQ_6DoF* poses, unsigned poseCount)
{
    int r = ReplaceRows(di, zeph::ZEPH_PAGE_ADAPTER_SOURCE_PNTS, matchCount,
                        [&](unsigned i) { return WritePoint(di, match[i]); });
    if (r == 0)
        r = ReplaceRows(di, zeph::ZEPH_PAGE_ADAPTER_TARGET_PNTS, targetCount,
                        [&](unsigned i) { return WritePoint(di, targets[i]); });
    if (r == 0)
        r = ReplaceRows(di, zeph::ZEPH_PAGE_ADAPTER_TARGET_EORS, poseCount,
                        [&](unsigned i) { return WritePose(di, poses[i]); });
    return r;
}

} // namespace orqapi
