/*
 * A host program of libORQ.so that uses nothing but the C API (ORQ_API.h):
 * it creates a camera, a reference point set, scale bars and a template,
 * has the kernel's generator make a synthetic scene photographed from all
 * around (no observation files: the kernel finds and decodes the targets in
 * the pictures' pixels), adds its images,
 * measures without GUI while printing the progress, prints the results
 * against the scene's truth and exports them into its output folder, and has
 * the library's measurement 3D view drawn offscreen into a picture there
 * (results/measurement-3d.png, by the helper orq-demo-view). It ends with 0
 * only when the measurement is good (the coded points within 0.5 mm of the
 * truth and the overall verdict "passed" or, with no check switched on, "not
 * checked") and the picture was written.
 *
 *   orq-demo [output folder]     (default: ./orq-demo-output; relative
 *                                 folders are taken from the current one)
 *
 * Everything the library and the kernel keep (settings, kernel database,
 * projects) goes into the output folder, so the demo leaves the user's own
 * data alone.
 */
#define _POSIX_C_SOURCE 200809L
#define _XOPEN_SOURCE 700 /* realpath */

#include "ORQ_API.h"

#include <errno.h>
#include <float.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#ifndef ORQ_DEMO_SYNTH
#define ORQ_DEMO_SYNTH "zeph_synth"
#endif
#ifndef ORQ_DEMO_VIEW
#define ORQ_DEMO_VIEW "orq-demo-view"
#endif

enum { kImages = 10, kMaxPoints = 4096, kMaxScales = 16, kPathMax = 4096 };

typedef struct {
    int resolutionX, resolutionY;
    double sensorWidth, sensorHeight;
    double param[10]; /* ck, xh, yh, A1, A2, A3, B1, B2, C1, C2 */
} sCamera;

typedef struct {
    int number;
    double xyz[3];
} sTruePoint;

typedef struct {
    wchar_t name[ORQ_NAME_LENGTH];
    int point1, point2;
    double distance;
} sBar;

static sCamera gCamera;
static sTruePoint gTruth[kMaxPoints];
static int gTruthCount;
static sORQ_Point gReference[kMaxPoints];
static int gReferenceCount;
static sBar gBars[kMaxScales];
static int gBarCount;

/* ---- small helpers --------------------------------------------------------- */

static int Check(int result, const char* what)
{
    if (result != orq_Success)
        fprintf(stderr, "orq-demo: %s failed with result %d\n", what, result);
    return result == orq_Success;
}

static void ToWide(const char* text, wchar_t* out, size_t capacity)
{
    size_t n = mbstowcs(out, text, capacity - 1);
    if (n == (size_t)-1)
        n = 0;
    out[n < capacity ? n : capacity - 1] = 0;
}

/* folder/name into buffer (kPathMax); 0 when it does not fit. */
static int Join(char* buffer, const char* folder, const char* name)
{
    int n = snprintf(buffer, kPathMax, "%s/%s", folder, name);
    return n > 0 && n < kPathMax;
}

static int MakeFolder(const char* path)
{
    return mkdir(path, 0755) == 0 || errno == EEXIST;
}

/* Runs a program with its arguments, without a shell. */
static int Run(char* const argv[])
{
    pid_t pid = fork();
    int status = 0;
    if (pid < 0)
        return 0;
    if (pid == 0) {
        execv(argv[0], argv);
        _exit(127);
    }
    if (waitpid(pid, &status, 0) < 0)
        return 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* ---- the generator's files ------------------------------------------------ */

static int ReadTruth(const char* folder)
{
    char path[kPathMax], line[1024];
    FILE* f;
    if (!Join(path, folder, "truth.txt") || !(f = fopen(path, "r")))
        return 0;
    while (fgets(line, sizeof line, f)) {
        sCamera* c = &gCamera;
        sTruePoint p;
        int coded;
        if (sscanf(line, "camera %d %d %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &c->resolutionX,
                   &c->resolutionY, &c->sensorWidth, &c->sensorHeight, &c->param[0], &c->param[1], &c->param[2],
                   &c->param[3], &c->param[4], &c->param[5], &c->param[6], &c->param[7], &c->param[8],
                   &c->param[9]) == 14)
            continue;
        if (sscanf(line, "point %d %lf %lf %lf %d", &p.number, &p.xyz[0], &p.xyz[1], &p.xyz[2], &coded) == 5 &&
            gTruthCount < kMaxPoints)
            gTruth[gTruthCount++] = p;
    }
    fclose(f);
    return gCamera.resolutionX > 0 && gTruthCount > 0;
}

static int ReadReference(const char* folder)
{
    char path[kPathMax], line[1024];
    FILE* f;
    if (!Join(path, folder, "reference.obc") || !(f = fopen(path, "r")))
        return 0;
    while (fgets(line, sizeof line, f) && gReferenceCount < kMaxPoints) {
        sORQ_Point* p = &gReference[gReferenceCount];
        memset(p, 0, sizeof *p);
        if (line[0] == '#' || sscanf(line, "%d %lf %lf %lf", &p->iNum, &p->dX, &p->dY, &p->dZ) != 4)
            continue;
        p->iValidValues = orq_ValidNumber | orq_ValidCoordinate;
        ++gReferenceCount;
    }
    fclose(f);
    return gReferenceCount > 0;
}

static int ReadScales(const char* folder)
{
    char path[kPathMax], line[1024], name[256];
    FILE* f;
    if (!Join(path, folder, "scales.txt") || !(f = fopen(path, "r")))
        return 0;
    while (fgets(line, sizeof line, f) && gBarCount < kMaxScales) {
        sBar* b = &gBars[gBarCount];
        if (line[0] == '#' || sscanf(line, "\"%255[^\"]\" %d %d %lf", name, &b->point1, &b->point2, &b->distance) != 4)
            continue;
        ToWide(name, b->name, ORQ_NAME_LENGTH);
        ++gBarCount;
    }
    fclose(f);
    return 1;
}

static const sTruePoint* TruthOf(int number)
{
    int i;
    for (i = 0; i < gTruthCount; ++i) {
        if (gTruth[i].number == number)
            return &gTruth[i];
    }
    return NULL;
}

/* ---- components ----------------------------------------------------------- */

static void SetText(wchar_t* field, size_t capacity, const wchar_t* text)
{
    wmemset(field, 0, capacity);
    wcsncpy(field, text, capacity - 1);
}

static sORQ_TemplateSettings WorkingSettings(void)
{
    sORQ_TemplateSettings s;
    memset(&s, 0, sizeof s);
    s.bExecMeasureProc = s.bExecOrientProc = s.bExecAssignProc = s.bExecAdapterProc = s.bExecBundleProc = true;
    s.iMeasureCode = 1;
    s.iMeasureColor = 1;
    s.iCodeRangeBegin = 1;
    s.iCodeRangeEnd = 516;
    s.dTargetDiameterMM = 5.0;
    s.dTargetDiameter = DBL_MAX;
    /* The 5 mm dots are 11 px across, some seen at 55 degrees. */
    s.iTargetDiameterMinPix = 4;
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
    s.dBundleWeightOfCodedTargets = s.dBundleWeightOfUncodedTargets = s.dBundleWeightOfManualTargets = 1.0;
    s.dBundleWarnSigma0Border = DBL_MAX;
    s.bAcceptAdapterOnlyWithCodedPnt = true;
    s.iFirstUncodedAdapterNumber = 20000;
    s.dAdapterDistToleranceFactor = 5.0;
    return s;
}

/* Creates camera, reference set, scale bars and template; the template's
   identifier in templateId. */
static int CreateComponents(wchar_t* templateId)
{
    static sORQ_ComponentListItem items[2 + kMaxScales];
    sORQ_Camera camera;
    sORQ_Reference reference;
    sORQ_Template templ;
    double* distortion[9];
    int i, k;

    memset(&camera, 0, sizeof camera);
    SetText(camera.sName, ORQ_NAME_LENGTH, L"Demo camera");
    SetText(camera.sDescription, ORQ_DESCRIPTION_LENGTH, L"The synthetic scene's camera, calibrated");
    camera.iResolutionX = gCamera.resolutionX;
    camera.iResolutionY = gCamera.resolutionY;
    camera.dSensorWidth = gCamera.sensorWidth;
    camera.dSensorHeight = gCamera.sensorHeight;
    camera.dCK = fabs(gCamera.param[0]);
    distortion[0] = &camera.cDistortion.dXh;
    distortion[1] = &camera.cDistortion.dYh;
    distortion[2] = &camera.cDistortion.dA1;
    distortion[3] = &camera.cDistortion.dA2;
    distortion[4] = &camera.cDistortion.dA3;
    distortion[5] = &camera.cDistortion.dB1;
    distortion[6] = &camera.cDistortion.dB2;
    distortion[7] = &camera.cDistortion.dC1;
    distortion[8] = &camera.cDistortion.dC2;
    for (k = 0; k < 9; ++k)
        *distortion[k] = gCamera.param[k + 1];
    memset(items, 0, sizeof items);
    if (!Check(gORQ_Components_CreateCamera(&camera, items[0].sID, ORQ_NAME_LENGTH), "creating the camera"))
        return 0;

    memset(&reference, 0, sizeof reference);
    SetText(reference.sName, ORQ_NAME_LENGTH, L"Demo reference frame");
    reference.uPointCapacity = (unsigned)gReferenceCount;
    reference.pPoints = gReference;
    if (!Check(gORQ_Components_CreateReference(&reference, items[1].sID, ORQ_NAME_LENGTH), "creating the reference set"))
        return 0;

    for (i = 0; i < gBarCount; ++i) {
        sORQ_Scale scale;
        memset(&scale, 0, sizeof scale);
        SetText(scale.sName, ORQ_NAME_LENGTH, gBars[i].name);
        scale.iPoint1 = gBars[i].point1;
        scale.iPoint2 = gBars[i].point2;
        scale.dDistance = gBars[i].distance;
        if (!Check(gORQ_Components_CreateScale(&scale, items[2 + i].sID, ORQ_NAME_LENGTH), "creating a scale bar"))
            return 0;
    }

    memset(&templ, 0, sizeof templ);
    SetText(templ.sName, ORQ_NAME_LENGTH, L"Demo template");
    templ.uItemCount = (unsigned)(2 + gBarCount);
    templ.pItems = items;
    templ.cSettings = WorkingSettings();
    if (!Check(gORQ_Components_CreateTemplate(&templ, templateId, ORQ_NAME_LENGTH), "creating the template"))
        return 0;
    printf("Created a camera, a reference set of %d points, %d scale bars and a template.\n", gReferenceCount,
           gBarCount);
    return 1;
}

/* ---- measuring -------------------------------------------------------------- */

static int OnProgress(sORQ_NoGUIProgressInfo* info, unsigned long long user)
{
    (void)user;
    if (info)
        printf("\rMeasuring: %5.1f %%  (images %5.1f %%, orientation %5.1f %%, assignment %5.1f %%)",
               info->dOverallProgress, info->dMeasureProgress, info->dOrientProgress, info->dAssignProgress);
    fflush(stdout);
    return 0;
}

/* The largest distance of a measured coded point from the scene's truth that
   still counts as a good measurement. */
#define kMaxDifferenceMm 0.5

/* Prints the results and judges them: true when coded points were measured,
   each within kMaxDifferenceMm of the truth, and the overall verdict is
   "passed" or "not checked". */
static int PrintResults(void* handle)
{
    static sORQ_Point points[kMaxPoints];
    sORQ_MagicNumbers magic;
    sORQ_Scale scales[kMaxScales];
    unsigned count = 0, bars = 0, i;
    int shown = 0, good = 1;
    double worst = 0;

    if (Check(gORQ_Project_GetCoordinateCount(handle, &count, orq_PointType_All), "counting the points")) {
        if (count > kMaxPoints)
            count = kMaxPoints;
        if (count > 0 && Check(gORQ_Project_GetCoordinates(handle, points, count, orq_PointType_All), "reading the points")) {
            printf("Measured points: %u\n", count);
            printf("  %6s %12s %12s %12s   %s\n", "number", "X [mm]", "Y [mm]", "Z [mm]", "difference to the truth");
            for (i = 0; i < count; ++i) {
                const sTruePoint* t = TruthOf(points[i].iNum);
                double dx, dy, dz, dist;
                if (!t || !(points[i].iValidValues & orq_ValidCoordinate))
                    continue;
                dx = points[i].dX - t->xyz[0];
                dy = points[i].dY - t->xyz[1];
                dz = points[i].dZ - t->xyz[2];
                dist = sqrt(dx * dx + dy * dy + dz * dz);
                if (dist > worst)
                    worst = dist;
                if (shown++ < 5)
                    printf("  %6d %12.4f %12.4f %12.4f   %.4f mm\n", points[i].iNum, points[i].dX, points[i].dY,
                           points[i].dZ, dist);
            }
            printf("  ... %d coded points compared with the truth (uncoded points get new numbers), largest difference %.4f mm\n", shown, worst);
        }
    }
    if (shown == 0 || worst > kMaxDifferenceMm) {
        fprintf(stderr, "orq-demo: %d points compared with the truth, largest difference %.4f mm (at most %.1f mm expected)\n",
                shown, worst, kMaxDifferenceMm);
        good = 0;
    }
    if (Check(gORQ_Project_GetMagicNumbers(handle, &magic), "reading the quality figures")) {
        printf("sigma 0: %.6f mm, overall result %d (0 not checked, 1 passed, 2 with warnings, 3 failed)\n",
               magic.dBundleSigma0, magic.iOverallResults);
        /* The demo's template switches no check on: a verdict that is neither
           "not checked" nor "passed" is a finding of its own (rejections,
           points missing from the result). */
        if (magic.iOverallResults != orq_QualityState_NotChecked &&
            magic.iOverallResults != orq_QualityState_PassedGreen) {
            fprintf(stderr, "orq-demo: the overall result is %d, neither 0 (not checked) nor 1 (passed)\n",
                    magic.iOverallResults);
            good = 0;
        }
    } else {
        good = 0;
    }
    if (Check(gORQ_Project_GetScaleCount(handle, &bars), "counting the scale bars") && bars > 0) {
        if (bars > kMaxScales)
            bars = kMaxScales;
        if (Check(gORQ_Project_GetScales(handle, scales, bars), "reading the scale bars")) {
            for (i = 0; i < bars; ++i) {
                if (scales[i].dMeasuredDistance == DBL_MAX)
                    printf("Scale bar %ls: not measured\n", scales[i].sName);
                else
                    printf("Scale bar %ls: nominal %.4f mm, measured %.4f mm, deviation %+.4f mm\n", scales[i].sName,
                           scales[i].dDistance, scales[i].dMeasuredDistance,
                           scales[i].dMeasuredDistance - scales[i].dDistance);
            }
        }
    }
    return good;
}

static int Export(const wchar_t* id, const char* out)
{
    char path[kPathMax];
    wchar_t wide[kPathMax];
    int ok = 1;
    if (!Join(path, out, "points.obc"))
        return 0;
    ToWide(path, wide, kPathMax);
    ok &= Check(gORQ_Project_Export3dPoints(id, wide, 0, 0), "exporting the 3D points");
    if (!Join(path, out, "orientations.eor"))
        return 0;
    ToWide(path, wide, kPathMax);
    ok &= Check(gORQ_Project_ExportEor(id, wide), "exporting the orientations");
    if (!Join(path, out, "camera.ior"))
        return 0;
    ToWide(path, wide, kPathMax);
    ok &= Check(gORQ_Project_ExportIor(id, wide), "exporting the interior orientation");
    if (!Join(path, out, "project.xpk"))
        return 0;
    ToWide(path, wide, kPathMax);
    ok &= Check(gORQ_Project_ExportXPK(id, wide), "exporting the project file");
    if (ok)
        printf("Exported points.obc, orientations.eor, camera.ior and project.xpk into %s\n", out);
    return ok;
}

/* Has orq-demo-view load the measured project <projects>/<name>/<name>.xpk
   and draw the measurement's 3D view into <results>/measurement-3d.png. */
static int DrawPicture(const char* projects, const char* name, const char* results)
{
    char folder[kPathMax], file[kPathMax], picture[kPathMax], xpk[kPathMax];
    char* view[] = {(char*)ORQ_DEMO_VIEW, (char*)projects, file, picture, NULL};
    if (!name[0]) {
        fprintf(stderr, "orq-demo: the measurement has no project name, so no picture\n");
        return 0;
    }
    if (snprintf(xpk, sizeof xpk, "%s.xpk", name) >= (int)sizeof xpk || !Join(folder, projects, name) ||
        !Join(file, folder, xpk) || !Join(picture, results, "measurement-3d.png")) {
        fprintf(stderr, "orq-demo: the project's path is too long for a picture\n");
        return 0;
    }
    if (!Run(view)) {
        fprintf(stderr, "orq-demo: the measurement's 3D view could not be drawn (%s)\n", ORQ_DEMO_VIEW);
        return 0;
    }
    return 1;
}

/* ---- main ------------------------------------------------------------------------ */

int main(int argc, char** argv)
{
    const char* given = argc > 1 ? argv[1] : "orq-demo-output";
    char* out = NULL;
    char scene[kPathMax], results[kPathMax], projects[kPathMax], place[kPathMax], images[8];
    wchar_t wide[kPathMax], version[128], templateId[ORQ_NAME_LENGTH], id[ORQ_NAME_LENGTH];
    char stamp[32], project[kPathMax / 2] = "";
    int ok = 1, have_scene, i;
    time_t now = time(NULL);

    setlocale(LC_CTYPE, ""); /* paths convert to wide text in the user's encoding */
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (!MakeFolder(given)) {
        fprintf(stderr, "orq-demo: cannot make the folder %s\n", given);
        return 1;
    }
    /* The library takes absolute paths only: a relative folder is made
       absolute here. */
    out = realpath(given, NULL);
    if (!out) {
        fprintf(stderr, "orq-demo: cannot find the folder %s\n", given);
        return 1;
    }
    /* The library's and the kernel's data live in the output folder. */
    if (strlen(out) > kPathMax / 2) {
        fprintf(stderr, "orq-demo: the folder name is too long\n");
        free(out);
        return 1;
    }
    if (Join(place, out, "appdata"))
        setenv("ORQ_APPDATA_DIR", place, 0);
    if (Join(place, out, "documents"))
        setenv("ORQ_DOCUMENTS_DIR", place, 0);
    if (Join(place, out, "kernel"))
        setenv("ZEPH_DATA_DIR", place, 0);
    if (Join(place, out, "config"))
        setenv("XDG_CONFIG_HOME", place, 0);

    if (!Check(gORQ_Init(1), "gORQ_Init")) {
        free(out);
        return 1;
    }
    if (gORQ_GetVersionInfo(version, 128) == orq_Success)
        printf("ORQ %ls\n", version);

    Join(projects, out, "projects");
    Join(results, out, "results");
    Join(scene, out, "scene");
    MakeFolder(projects);
    MakeFolder(results);
    MakeFolder(scene);
    ToWide(projects, wide, kPathMax);
    ok &= Check(gORQ_SetProjectDirectory(wide), "setting the project folder");

    /* The synthetic scene: photographs of its targets (blurred, with
       noise), truth, reference points and scale bars. */
    snprintf(images, sizeof images, "%d", kImages);
    {
        char* synth[] = {(char*)ORQ_DEMO_SYNTH, (char*)"--out", scene, (char*)"--images", images,
                         (char*)"--seed", (char*)"4", (char*)"--photo", (char*)"--bits", (char*)"14", NULL};
        printf("Generating a synthetic scene of %d images in %s ...\n", kImages, scene);
        fflush(stdout);
        have_scene = Run(synth) && ReadTruth(scene) && ReadReference(scene) && ReadScales(scene);
    }
    if (!have_scene) {
        printf("Skipped: no synthetic scene (the generator %s did not run), so no measurement.\n", ORQ_DEMO_SYNTH);
        gORQ_Release();
        free(out);
        return 1;
    }

    ok = ok && CreateComponents(templateId);
    if (ok) {
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", localtime(&now));
        snprintf(place, sizeof place, "Demo %s", stamp);
        ToWide(place, wide, kPathMax);
        ok &= Check(gORQ_Project_UseTemplate(templateId, true), "choosing the template");
        ok &= Check(gORQ_Project_SetName(wide, 0), "naming the project");
        for (i = 1; i <= kImages && ok; ++i) {
            char file[32];
            snprintf(file, sizeof file, "view_%02d.pgm", i);
            if (!Join(place, scene, file))
                break;
            ToWide(place, wide, kPathMax);
            ok &= Check(gORQ_Project_AddImage(0, wide), "adding an image");
        }
    }
    if (ok) {
        int result;
        gORQ_SetNoGUIProgressCallback(OnProgress, 0);
        ok = Check(gORQ_Project_StartMeasureNoGUI(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), "starting the measurement");
        if (ok) {
            result = gORQ_Project_WaitForMeasurementNoGUI(id, -1);
            gORQ_SetNoGUIProgressCallback(NULL, 0);
            printf("\n");
            ok = Check(result, "the measurement");
        }
    }
    if (ok) {
        void* handle = NULL;
        printf("Measurement %ls finished.\n", id);
        if (Check(gORQ_Object_Open(id, orq_OpenRead, &handle), "opening the measurement")) {
            wchar_t name[ORQ_NAME_LENGTH];
            size_t n;
            ok = PrintResults(handle);
            if (gORQ_Project_GetName(handle, name, ORQ_NAME_LENGTH) == orq_Success &&
                (n = wcstombs(project, name, sizeof project - 1)) != (size_t)-1)
                project[n] = 0;
            else
                project[0] = 0;
            gORQ_Object_Close(handle);
        } else {
            ok = 0;
        }
        ok = Export(id, results) && ok;
    }
    gORQ_Release();
    /* The picture is drawn by a process of its own once the library has
       written the project and let go of the kernel's data. */
    if (ok)
        ok = DrawPicture(projects, project, results);
    printf(ok ? "Done.\n" : "Finished with errors.\n");
    free(out);
    return ok ? 0 : 1;
}
