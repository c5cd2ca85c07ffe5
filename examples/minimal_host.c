/*
 * A minimal host of libORQ.so: starts the library, reads its version and
 * project folder, creates a camera and a measurement template with the
 * settings a host should start from, reads the template back, removes both
 * again and releases the library. Ends with 0 when every call succeeded.
 *
 * To measure photographs from here on (ORQ_API.h, "Measuring photographs"):
 * give the camera the photographs' resolution and its sensor size and
 * principal distance; create a reference set of the points of known
 * coordinates the photographs show (every image is oriented from them: at
 * least 4 in each, spread over it), e.g. from an OBC file,
 *   gORQ_Components_Import(orq_Cmp_Reference, L"Frame", L"/path/frame.obc",
 *                          orq_FormatOBC, referenceId, ORQ_NAME_LENGTH);
 * or from records (gORQ_Components_CreateReference); put the camera and
 * the reference set into the template (two pItems; a template without a
 * reference set orients no image and the measurement fails), keep it, then
 *   gORQ_Project_UseTemplate(templateId, true);
 *   gORQ_Project_SetName(L"My measurement", 0);
 *   gORQ_Project_AddImage(0, L"/path/IMG_0001.JPG");   (one call per photo)
 *   gORQ_Project_StartMeasureNoGUI(id, ORQ_NAME_LENGTH, 0);
 *   gORQ_Project_WaitForMeasurementNoGUI(id, -1);
 * and read the points through gORQ_Object_Open(id, orq_OpenRead, &handle).
 * Photographs taken later: gORQ_Project_AddImage each, then
 * gORQ_Project_StartMeasureNoGUI with the identifier still in id (loaded
 * again with gORQ_Project_LoadMeasurement in a later session) and no
 * template: the measurement is measured again with them.
 *
 * Build against an installed ORQ (README, "Using libORQ.so from a host"):
 *   cc minimal_host.c $(pkg-config --cflags --libs orq) -o minimal_host
 * or with CMake: find_package(ORQ) and target_link_libraries(... ORQ::ORQ)
 * (examples/CMakeLists.txt builds this file both ways).
 */
#include <orq/ORQ_API.h>

#include <float.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

/* Fills a fixed-size text field of a record: cut to fit, terminated. */
static void SetText(wchar_t* field, size_t capacity, const wchar_t* text)
{
    wmemset(field, 0, capacity);
    wcsncpy(field, text, capacity - 1);
}

/* Prints a failed call's result; the log (ORQ.log in the application-data
   folder) says why. */
static int Check(int result, const char* what)
{
    if (result != orq_Success)
        fprintf(stderr, "%s failed: %d\n", what, result);
    return result == orq_Success;
}

/* The template settings a host should start from (the defaults ORQ_API.h
   gives for each field): every processing step on, coded targets of the
   516-code set, white on black, 5 mm inner diameter, and the photographs'
   pixels searched for the targets (bLoadTargetsFromFile false; true would
   read each image's targets from an <image>.zobs file beside it instead). */
static sORQ_TemplateSettings StartingSettings(void)
{
    sORQ_TemplateSettings s;
    memset(&s, 0, sizeof s);
    s.bExecMeasureProc = s.bExecOrientProc = s.bExecAssignProc = true;
    s.bExecAdapterProc = s.bExecBundleProc = true;
    s.bLoadTargetsFromFile = false;
    s.iMeasureCode = 1;
    s.iMeasureColor = 1;
    s.iCodeRangeBegin = 1;
    s.iCodeRangeEnd = 516;
    s.dTargetDiameterMM = 5.0;
    s.dTargetDiameter = DBL_MAX;
    s.iTargetDiameterMinPix = 5;
    s.iTargetDiameterMaxPix = 100;
    s.iEdgeOperator = 0;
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

/* Creates the camera and the template, reads the template back and removes
   both again. */
static int Run(void)
{
    wchar_t text[512];
    wchar_t expected[32];
    wchar_t cameraId[ORQ_NAME_LENGTH];
    wchar_t templateId[ORQ_NAME_LENGTH];
    sORQ_Camera camera;
    sORQ_ComponentListItem item;
    sORQ_Template templ;
    sORQ_ComponentListItem readItems[4];
    sORQ_Template read;
    unsigned int templates = 0;
    void* handle = NULL;
    int created, ok;

    if (!Check(gORQ_GetVersionInfo(text, 512), "gORQ_GetVersionInfo"))
        return 0;
    printf("library: %ls\n", text);
    /* The library loaded must be the one the headers describe. */
    swprintf(expected, 32, L"%d.%d.%d", ORQ_VERSION_MAJOR, ORQ_VERSION_MINOR, ORQ_VERSION_PATCH);
    if (wcscmp(text, expected) != 0) {
        fprintf(stderr, "the library is %ls, the headers %ls\n", text, expected);
        return 0;
    }
    if (!Check(gORQ_GetProjectDirectory(text, 512), "gORQ_GetProjectDirectory"))
        return 0;
    printf("projects are kept in %ls\n", text);

    /* A 12-megapixel camera with a 24 mm lens; lengths in millimetres. */
    memset(&camera, 0, sizeof camera);
    SetText(camera.sName, ORQ_NAME_LENGTH, L"Example camera");
    camera.iResolutionX = 4000;
    camera.iResolutionY = 3000;
    camera.dSensorWidth = 23.5;
    camera.dSensorHeight = 15.6;
    camera.dCK = 24.0;
    camera.bCalibCK = true;
    if (!Check(gORQ_Components_CreateCamera(&camera, cameraId, ORQ_NAME_LENGTH), "gORQ_Components_CreateCamera"))
        return 0;
    printf("camera %ls\n", cameraId);

    memset(&item, 0, sizeof item);
    SetText(item.sID, ORQ_NAME_LENGTH, cameraId);
    item.uAmount = 1;
    memset(&templ, 0, sizeof templ);
    SetText(templ.sName, ORQ_NAME_LENGTH, L"Example template");
    SetText(templ.sDescription, ORQ_DESCRIPTION_LENGTH, L"Made by the minimal host");
    templ.uItemCount = 1;
    templ.pItems = &item;
    templ.cSettings = StartingSettings();
    created = Check(gORQ_Components_CreateTemplate(&templ, templateId, ORQ_NAME_LENGTH),
                    "gORQ_Components_CreateTemplate");
    ok = created;
    if (ok) {
        printf("template %ls\n", templateId);
        ok = Check(gORQ_Object_Open(templateId, orq_OpenRead, &handle), "gORQ_Object_Open");
    }
    if (ok) {
        memset(&read, 0, sizeof read);
        read.uItemCount = 4;
        read.pItems = readItems;
        ok = Check(gORQ_Template_Obj_GetData(handle, &read), "gORQ_Template_Obj_GetData");
        Check(gORQ_Object_Close(handle), "gORQ_Object_Close");
    }
    if (ok) {
        ok = read.uItemCount == 1 && wcscmp(read.pItems[0].sID, cameraId) == 0 &&
             read.cSettings.iCodeRangeEnd == 516 && read.cSettings.dTargetDiameterMM == 5.0 &&
             wcscmp(read.sName, L"Example template") == 0;
        if (!ok)
            fprintf(stderr, "the template read back differs from the one created\n");
    }
    if (ok && Check(gORQ_Components_GetItemCount(orq_Cmp_Template, &templates), "gORQ_Components_GetItemCount"))
        printf("%u template(s) in the catalogue\n", templates);
    else
        ok = 0;

    /* The catalogue is the user's: leave it as it was. */
    if (created && !Check(gORQ_Components_Delete(orq_Cmp_Template, templateId), "deleting the template"))
        ok = 0;
    if (!Check(gORQ_Components_Delete(orq_Cmp_Camera, cameraId), "deleting the camera"))
        ok = 0;
    return ok;
}

int main(void)
{
    int ok;
    printf("ORQ headers %d.%d.%d\n", ORQ_VERSION_MAJOR, ORQ_VERSION_MINOR, ORQ_VERSION_PATCH);
    /* 1: English. Call it on the thread that is to show the library's windows. */
    if (!Check(gORQ_Init(1), "gORQ_Init"))
        return 1;
    ok = Run();
    if (!Check(gORQ_Release(), "gORQ_Release"))
        ok = 0;
    return ok ? 0 : 1;
}
