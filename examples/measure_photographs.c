/*
 * Measures photographs as ORQ_API.h ("Measuring photographs") describes:
 *
 *   measure_photographs CAMERA.ior REFERENCE.obc IMAGE... [options]
 *
 * CAMERA.ior: the camera's start values (an IOR file, see "camera model and
 * camera files" in ORQ_API.h). REFERENCE.obc: the reference set, lines
 * "number X Y Z" in millimetres: points of known coordinates, each marked
 * by the coded target of its number, at least 4 of them seen in every
 * photograph ("none" measures without one, which fails: each image is
 * oriented from the reference points it sees). IMAGE: the photographs as
 * the camera wrote them. Options change the template's settings from the
 * defaults a host starts from:
 *   --codes N       iMeasureCode: 0 12-segment codes, 1 14-segment (the
 *                   default), 2 and 3 20-segment
 *   --black         iMeasureColor 0: black targets on a light ground (the
 *                   default is white targets, retro-reflective or printed
 *                   white on black)
 *   --name NAME     the measurement's name (default "Photographs")
 *
 * Prints the images oriented, the points measured and sigma 0, and writes
 * the points to NAME.obc in the current folder. Ends with 0 when the
 * measurement succeeded; otherwise the library's log (ORQ.log in the
 * application-data folder) says why. The catalogue items it made (camera,
 * reference set, template) are removed again; the measurement stays in the
 * project folder.
 */
#include <orq/ORQ_API.h>

#include <float.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define MAX_IMAGES 1000

/* A narrow command-line text as the library's wide text (cut to capacity). */
static void Widen(const char* text, wchar_t* out, size_t capacity)
{
    size_t n = mbstowcs(out, text, capacity - 1);
    if (n == (size_t)-1)
        n = 0;
    out[n < capacity ? n : capacity - 1] = 0;
}

static int Check(int result, const char* what)
{
    if (result != orq_Success)
        fprintf(stderr, "%s failed: %d (ORQ.log says why)\n", what, result);
    return result == orq_Success;
}

/* The defaults of sORQ_TemplateSettings (ORQ_API.h gives each field's). */
static sORQ_TemplateSettings DefaultSettings(void)
{
    sORQ_TemplateSettings s;
    memset(&s, 0, sizeof s);
    s.bExecMeasureProc = s.bExecOrientProc = s.bExecAssignProc = true;
    s.bExecAdapterProc = s.bExecBundleProc = true;
    s.iMeasureCode = 1;
    s.iMeasureColor = 1;
    s.iCodeRangeBegin = 1;
    s.iCodeRangeEnd = 516;
    s.dTargetDiameterMM = 5.0;
    s.dTargetDiameter = DBL_MAX;
    s.iTargetDiameterMinPix = 5;
    s.iTargetDiameterMaxPix = 100;
    s.iContrastOfEdge = 30;
    s.iEllipsenEdges = 1;
    s.dEllipsenMaxStdDev = 0.1;
    s.dMaxDiameterRatio = 3.0;
    s.iSizeOfReference = 1;
    s.iFirstUncodedPointNumber = 10000;
    s.iAssignAccuracy = 200;
    s.iBundleMinRayCnt = 3;
    s.dBundleSigma0Border = 0.0001;
    s.dBundleWeightOfCodedTargets = 1.0;
    s.dBundleWeightOfUncodedTargets = 1.0;
    s.dBundleWeightOfManualTargets = 1.0;
    s.dBundleWarnSigma0Border = DBL_MAX;
    s.bAcceptAdapterOnlyWithCodedPnt = true;
    s.iFirstUncodedAdapterNumber = 20000;
    s.dAdapterDistToleranceFactor = 5.0;
    return s;
}

struct Arguments {
    const char* camera;
    const char* reference; /* NULL: none */
    const char* images[MAX_IMAGES];
    int imageCount;
    int codes;
    int black;
    const char* name;
};

static int ReadArguments(int argc, char** argv, struct Arguments* a)
{
    int i;
    memset(a, 0, sizeof *a);
    a->codes = 1;
    a->name = "Photographs";
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--codes") == 0 && i + 1 < argc)
            a->codes = atoi(argv[++i]);
        else if (strcmp(argv[i], "--black") == 0)
            a->black = 1;
        else if (strcmp(argv[i], "--name") == 0 && i + 1 < argc)
            a->name = argv[++i];
        else if (!a->camera)
            a->camera = argv[i];
        else if (!a->reference && a->imageCount == 0 && strcmp(argv[i], "none") != 0 && strstr(argv[i], ".obc"))
            a->reference = argv[i];
        else if (strcmp(argv[i], "none") == 0 && a->imageCount == 0)
            continue;
        else if (a->imageCount < MAX_IMAGES)
            a->images[a->imageCount++] = argv[i];
    }
    if (!a->camera || a->imageCount == 0) {
        fprintf(stderr, "usage: measure_photographs CAMERA.ior REFERENCE.obc|none IMAGE... "
                        "[--codes 0-3] [--black] [--name NAME]\n");
        return 0;
    }
    return 1;
}

/* Reads the finished measurement: images oriented, points, sigma 0; writes
   the points to <name>.obc. */
static int Report(const wchar_t* id, const char* name)
{
    void* handle = NULL;
    unsigned int images = 0, points = 0, coded = 0, oriented = 0, k;
    sORQ_MagicNumbers magic;
    wchar_t file[512];
    char narrow[512];
    if (!Check(gORQ_Object_Open(id, orq_OpenRead, &handle), "gORQ_Object_Open"))
        return 0;
    gORQ_Project_GetImageCount(handle, &images);
    for (k = 0; k < images; ++k) {
        sORQ_6DoF pose;
        memset(&pose, 0, sizeof pose);
        if (gORQ_Project_GetEor(handle, &pose, (int)k) == orq_Success && (pose.iValidValues & 8))
            ++oriented;
    }
    gORQ_Project_GetCoordinateCount(handle, &points, orq_PointType_All);
    gORQ_Project_GetCoordinateCount(handle, &coded, orq_PointType_Coded);
    memset(&magic, 0, sizeof magic);
    gORQ_Project_GetMagicNumbers(handle, &magic);
    gORQ_Object_Close(handle);
    printf("%u of %u images oriented\n", oriented, images);
    printf("%u points (%u coded), sigma 0 %.4f mm\n", points, coded, magic.dBundleSigma0);
    snprintf(narrow, sizeof narrow, "%s.obc", name);
    Widen(narrow, file, 512);
    if (!Check(gORQ_Project_Export3dPoints(id, file, 0, 0), "gORQ_Project_Export3dPoints"))
        return 0;
    printf("points written to %s\n", narrow);
    return points > 0;
}

static int Measure(const struct Arguments* a)
{
    wchar_t path[4096], id[ORQ_NAME_LENGTH], name[ORQ_NAME_LENGTH];
    sORQ_ComponentListItem items[2];
    sORQ_Template templ;
    wchar_t templateId[ORQ_NAME_LENGTH];
    int i, ok, started;

    /* 1. The camera, 2. the reference set, 3. a template of both. */
    memset(items, 0, sizeof items);
    templateId[0] = 0;
    Widen(a->camera, path, 4096);
    if (!Check(gORQ_Components_Import(orq_Cmp_Camera, L"", path, orq_FormatIOR, items[0].sID, ORQ_NAME_LENGTH),
               "importing the camera"))
        return 0;
    items[0].uAmount = 1;
    ok = 1;
    if (a->reference) {
        Widen(a->reference, path, 4096);
        ok = Check(gORQ_Components_Import(orq_Cmp_Reference, L"Reference points", path, orq_FormatOBC, items[1].sID,
                                          ORQ_NAME_LENGTH),
                   "importing the reference set");
        items[1].uAmount = 1;
    }
    memset(&templ, 0, sizeof templ);
    templ.uItemCount = a->reference ? 2 : 1;
    templ.pItems = items;
    wcsncpy(templ.sName, L"Photographs", ORQ_NAME_LENGTH - 1);
    templ.cSettings = DefaultSettings();
    templ.cSettings.iMeasureCode = a->codes;
    templ.cSettings.iCodeRangeEnd = a->codes == 0 ? 147 : a->codes == 1 ? 516 : a->codes == 2 ? 10000 : 2600;
    templ.cSettings.iMeasureColor = a->black ? 0 : 1;
    ok = ok && Check(gORQ_Components_CreateTemplate(&templ, templateId, ORQ_NAME_LENGTH), "creating the template");

    /* 4. The measurement: template, name, photographs; start and wait. */
    started = 0;
    if (ok) {
        Widen(a->name, name, ORQ_NAME_LENGTH);
        ok = Check(gORQ_Project_UseTemplate(templateId, true), "gORQ_Project_UseTemplate") &&
             Check(gORQ_Project_SetName(name, 1), "gORQ_Project_SetName");
        for (i = 0; ok && i < a->imageCount; ++i) {
            Widen(a->images[i], path, 4096);
            ok = Check(gORQ_Project_AddImage(0, path), a->images[i]);
        }
        ok = ok && Check(gORQ_Project_StartMeasureNoGUI(id, ORQ_NAME_LENGTH, 0), "gORQ_Project_StartMeasureNoGUI");
        started = ok;
        ok = ok && Check(gORQ_Project_WaitForMeasurementNoGUI(id, -1), "the measurement");
    }
    /* 5. The results. */
    if (ok)
        ok = Report(id, a->name);
    if (started)
        Check(gORQ_Project_CloseMeasurement(id), "gORQ_Project_CloseMeasurement");

    /* The catalogue is the user's: the items made here go again. */
    if (templateId[0])
        gORQ_Components_Delete(orq_Cmp_Template, templateId);
    gORQ_Components_Delete(orq_Cmp_Camera, items[0].sID);
    if (a->reference && items[1].sID[0])
        gORQ_Components_Delete(orq_Cmp_Reference, items[1].sID);
    return ok;
}

int main(int argc, char** argv)
{
    static struct Arguments arguments;
    int ok;
    setlocale(LC_CTYPE, ""); /* paths in the user's characters */
    if (!ReadArguments(argc, argv, &arguments))
        return 2;
    if (!Check(gORQ_Init(1), "gORQ_Init"))
        return 1;
    ok = Measure(&arguments);
    if (!Check(gORQ_Release(), "gORQ_Release"))
        ok = 0;
    return ok ? 0 : 1;
}
