/*
 * ORQ_API.h: the C interface of libORQ.so (installed as <orq/ORQ_API.h>).
 *
 * Life cycle and settings, kernel objects, component catalogues and objects,
 * projects and measurements, and the GUI entries. Plain C (C99 or C++); it
 * includes only the headers beside it: ORQ_APIVersion.h (ORQ_VERSION_MAJOR,
 * _MINOR, _PATCH), ORQ_Export.h (the export marker) and ORQ_ReturnCodes.h
 * (eReturnCodes).
 *
 * Results
 * - Every function returns an eReturnCodes value: 0 success, 1 failed,
 *   2 not initialised, 4 input invalid, 5 locking data failed, 6 object not
 *   opened, 7 object not writable, 8 not running, 9 time-out, 10 cancelled,
 *   11 failed to open the kernel database, 12 failed to load the kernel
 *   module. Each function's comment says what its results mean for it;
 *   these hold for all:
 * - Before gORQ_Init (and after the last gORQ_Release) every call but
 *   gORQ_Init gives 2.
 * - A null pointer, a capacity of 0 or a code outside its enumeration
 *   gives 4. A handle that is not open (never opened, or closed)
 *   gives 6; a handle of another kind of object than the call expects gives
 *   4. Writes need a handle opened with orq_OpenReadWrite, else 7. 5 when
 *   the kernel refuses a lock.
 * - 1 when the library or its kernel cannot do what was asked for a reason
 *   of its own: a file that is no project or cannot be read or written, a
 *   project that exists already, a measurement that failed.
 * - 11 when a change of the catalogue cannot be written to the kernel
 *   database (a full disk): the change is not kept, and the log names the
 *   database file and the system's reason.
 * - No exception ever leaves a call: it gives 1.
 * - No call gives the text of what went wrong: the log does. Every failed
 *   call that is not plain bad input writes a line naming the call and the
 *   reason to the log; so does bad input to gORQ_Object_Open and _Close,
 *   the catalogue's calls, the names and descriptions of components, the
 *   template writes and the measurement reads (the argument and what is
 *   wrong with it). The log: ORQ.log in the application-data folder
 *   ($ORQ_APPDATA_DIR, default ~/.local/share/ORQ), information and above,
 *   unless an ORQ.logger file (log4cxx properties) in that folder
 *   configures the logging otherwise.
 *
 * Text
 * - Text is NUL-terminated wchar_t (UTF-32 on Linux). Capacities count
 *   characters, the terminating NUL included.
 * - Text the host hands in must end within its limit: an argument within
 *   its documented length, a record's text field within the field (the
 *   field's last element may be the NUL at the latest). Longer text gives 4
 *   and nothing is written.
 * - Text the library hands out into a buffer argument never goes beyond the
 *   capacity and is always terminated; when it had to be cut the call gives
 *   4 (the buffer then holds the cut text). Text the library writes into a
 *   record's field (names, descriptions, identifiers of lists) is cut to
 *   the field and terminated without a result of its own.
 *
 * Numbers, indices and units
 * - Indices (cameraIndex, imageIndex, adapterIndex) count from 0, in the
 *   order the kernel keeps: cameras in the order of the template's
 *   components, images in the order they were added, adapters in the
 *   order of the template's components. Point numbers are the kernel's
 *   numbers of the points (coded targets their code, uncoded points from
 *   iFirstUncodedPointNumber on), not indices.
 * - Lists never receive more elements than the capacity given; a list read
 *   writes the first elements in the kernel's order. Ask the matching count
 *   first.
 * - Lengths are in the working unit (gORQ_SetWorkingUnit; millimetres while
 *   the kernel default is in force). Angles are in the library's angle unit,
 *   the setting "GUI/AngleUnit" of the user's settings (1 degree, the
 *   default; 2 gon; 3 radian), which the GUI's settings page changes and no
 *   call reads or sets. Image coordinates are pixels from the top-left
 *   corner. Times are seconds since 1970 (UTC).
 * - Files the exports write have lengths in millimetres and angles in
 *   radians, whatever the working and angle units.
 * - DBL_MAX in a double (and ORQ_UNDEFINED_INT in an int) means "no value":
 *   the kernel holds none, or the host sets none.
 *
 * Threads
 * - gORQ_Init makes the Qt application object when the host has none, on
 *   the calling thread; the GUI entries (gORQ_Project_MeasureWithGUI,
 *   gORQ_GUI_ShowComponentGallery, gORQ_GUI_ShowAddImages) run on that
 *   thread only (1 on any other). Every other call may come from any
 *   thread: the library runs them one after the other (a wait for a
 *   measurement does not hold the others up). gORQ_ThreadInit and
 *   gORQ_ThreadRelease announce a further host thread to the kernel.
 * - The progress callback runs on a thread of the kernel, never the host's.
 *
 * Ownership
 * - Handles (gORQ_Object_Open) belong to the host until gORQ_Object_Close;
 *   the last gORQ_Release closes what is left open. Arrays a record points
 *   to (pItems, pPoints, piResults, pMatchPnts, ...) belong to the caller:
 *   the library only reads or fills them during the call and keeps no
 *   pointer. The library hands out no memory the host would have to free.
 *
 * Files and folders (README, "Using libORQ.so from a host")
 * - Settings: $XDG_CONFIG_HOME/Velmar Optics/ORQ.conf (default
 *   ~/.config/...). gORQ_SetProjectDirectory and the GUI write to it.
 * - Application data: $ORQ_APPDATA_DIR, default $XDG_DATA_HOME/ORQ
 *   (~/.local/share/ORQ): ORQ.log, ORQ.logger, fonts, the camera model,
 *   crash reports, and the kernel database (ORQ.mxpk) unless
 *   $ZEPH_DATA_DIR or the setting "Kernel/DataFolder" names another folder.
 *   Hosts running at once on one data folder share the catalogue: once
 *   another has changed it, a change of this one is refused (11, the log
 *   says why) rather than written over the other's; start again
 *   (gORQ_Release, gORQ_Init) to take the other's changes up.
 * - Projects: ORQ-Projects (each measurement a folder <name>/ with
 *   <name>.xpk and its images) and ORQ-Backup in $ORQ_DOCUMENTS_DIR,
 *   default ~/Documents, unless gORQ_SetProjectDirectory moved them.
 *   Hosts that load one project at once share its folder: once another
 *   has saved it, a save of this one (a change, a run's end, the close) is
 *   refused (1, the log says why) rather than written over the other's;
 *   start again (gORQ_Release, gORQ_Init) and load it to take that up.
 *
 * Measuring photographs (examples/measure_photographs.c builds every step;
 * examples/minimal_host.c the first and the third)
 * 1. A camera (gORQ_Components_CreateCamera, or gORQ_Components_Import of
 *    an IOR file): the photographs' resolution in pixels, the sensor size
 *    and the principal distance in the working unit; a calibration given in
 *    pixels converts as "camera model and camera files" below shows.
 * 2. A reference set (gORQ_Components_Import of an OBC file of "number X Y
 *    Z" lines, or gORQ_Components_CreateReference): points of known
 *    coordinates, each marked by the coded target of its number. Each
 *    photograph is oriented from the reference points it shows: at least 4
 *    in every image (spread over it, not on one line), and at least 3 in
 *    the oriented images together. Without one no image is oriented and
 *    the measurement fails.
 * 3. A template (gORQ_Components_CreateTemplate) holding the camera and
 *    the reference set, with the default settings of sORQ_TemplateSettings:
 *    bLoadTargetsFromFile false has the photographs' pixels searched for
 *    the targets (true expects an <image>.zobs file of target coordinates
 *    beside each image). iMeasureCode and the code range must name the
 *    coded targets printed (their ring segments), and iMeasureColor their
 *    colour (1 for white or retro-reflective targets).
 * 4. For each measurement: gORQ_Project_UseTemplate, gORQ_Project_SetName,
 *    gORQ_Project_AddImage once per photograph (JPEG, PNG, ...), then
 *    gORQ_Project_StartMeasureNoGUI and gORQ_Project_WaitForMeasurementNoGUI;
 *    or gORQ_Project_MeasureWithGUI, whose dialog measures the images
 *    added and lets the user add more unless orq_MeasureFlag_NoAdditionalImages
 *    is given. Photographs added later to a measured project: its
    identifier from gORQ_Project_LoadMeasurement (or the first start) in
    id, gORQ_Project_AddImage, then gORQ_Project_StartMeasureNoGUI with that
    id (no template). A failed measurement's line in the log gives what the run
 *    found (reference points, coded targets read, images oriented), the
 *    first images' reasons, the setting to check, and where the whole
 *    protocol is.
 * 5. gORQ_Object_Open on the identifier; the gORQ_Project_Get... reads give
 *    the points, poses, calibrated cameras and quality figures.
 */
#ifndef ORQ_API_H
#define ORQ_API_H

#include "ORQ_APIVersion.h"
#include "ORQ_Export.h"
#include "ORQ_ReturnCodes.h"

#include <stddef.h>
#include <wchar.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- enumerations -------------------------------------------------------- */

/* Length units of gORQ_SetWorkingUnit. */
typedef enum eWorkingUnits {
    orq_WorkingUnit_default = 0,
    orq_WorkingUnit_mm = 1,
    orq_WorkingUnit_cm = 2,
    orq_WorkingUnit_dm = 3,
    orq_WorkingUnit_m = 4,
    orq_WorkingUnit_km = 5,
    orq_WorkingUnit_inch = 6,
    orq_WorkingUnit_feet = 7,
    orq_WorkingUnit_yard = 8
} eWorkingUnits;

/* How gORQ_Object_Open locks the object. */
typedef enum eOpenModes { orq_OpenRead = 0, orq_OpenReadWrite = 1 } eOpenModes;

/* Kinds of catalogue items (the kind arguments and iType of list items). */
typedef enum eComponents {
    orq_Cmp_Template = 0,
    orq_Cmp_Camera = 1,
    orq_Cmp_Reference = 2,
    orq_Cmp_Scales = 3,
    orq_Cmp_Adapter = 4,
    orq_Cmp_AdapterGroup = 5
} eComponents;

/* File formats of gORQ_Components_Import: OBC (lines "number X Y Z") and OCN
   (lines "name X Y Z") for reference sets, IOR for cameras. In each (and in
   the <image>.zobs files) a line ends at LF, CRLF or a lone CR. */
typedef enum eFileFormats { orq_FormatOBC = 0, orq_FormatOCN = 1, orq_FormatIOR = 2 } eFileFormats;

/* Bits of sORQ_Point.iValidValues. */
typedef enum eValidComponents {
    orq_ValidNumber = 1,
    orq_ValidName = 2,
    orq_ValidState = 4,
    orq_ValidCoordinate = 8,
    orq_ValidDeviation = 16,
    orq_ValidRays = 32
} eValidComponents;

/* sORQ_ComponentListItem.iSubType of adapters. */
typedef enum eComponentSubtype {
    orq_CmpST_None = 0,
    orq_CmpST_AdapterTwoPnt = 1,
    orq_CmpST_AdapterMulti = 2
} eComponentSubtype;

/* The mode of gORQ_Project_MeasureWithGUI: how much of the measurement
   dialog the user sees, from a progress page only (Minimal) to every panel
   (Advanced). */
typedef enum eUserInterfaceMode {
    orq_UserInterfaceMode_Minimal = 0,
    orq_UserInterfaceMode_Reduced = 1,
    orq_UserInterfaceMode_Medium = 2,
    orq_UserInterfaceMode_Advanced = 3
} eUserInterfaceMode;

/* The flags of gORQ_Project_MeasureWithGUI and
   gORQ_Project_StartMeasureNoGUI, any combination (0 to 32767). 0 runs
   every step on the images given and, with the GUI, lets the user add more.
   Dialog flags (GUI only):
   - NoAdditionalImages: the dialog asks for no further images; it measures
     the images of gORQ_Project_AddImage (and those the template's cameras
     deliver). Without it the dialog opens its add-images page after the
     start: the host's images are in the project already and listed there,
     OK measures them, and the user may add more first.
   - CloseAfterMeasurement: the dialog closes itself (accepted) once the
     measurement has ended; the minimal mode then shows no OK and Cancel.
   - SkipProjectDialog: no start page: the dialog starts the measurement
     with the name and template set before (gORQ_Project_SetName and
     _UseTemplate, else the ones used last) when it is shown.
   - SkipToResult: opens the measurement's result without computing again
     (no step runs, the point assignment is kept); for an existing
     measurement named in id.
   - Silent: the progress pages show no message boxes.
   - 16384 (no name): the dialog closes itself (accepted) when the overall
     quality verdict is "passed" (orq_QualityState_PassedGreen).
   Step flags (with and without the GUI):
   - NoImageMeasurement, NoImageOrientation, NoPointAssignment,
     NoFinalAdjustment, NoAdapterSearch: the step is skipped; so is a step
     the template's settings switch off (sORQ_TemplateSettings, bExec...).
     A run without the point assignment adjusts the points of the last
     assignment.
   - ReMeasureAllImages, ReOrientAllImages: a further run measures
     (orients) every image again, not only those it has not measured
     (oriented) yet. Flag and template combine so: a template with
     bMeasureOnlyNewImages (bOrientOnlyNewImages) true keeps every further
     run to the new images whatever the flag says; false (a new template's
     default) leaves it to the flag, so the redo dialog's "New images only"
     decides.
   - KeepPointAssignment: a run that assigns keeps the last assignment:
     every uncoded target keeps its point number and every point its
     targets; the other targets (of images added since) join those points
     or make new ones, numbered past the highest. Without it, or with the
     template's bClearOldAssignments, every target is assigned afresh.
   - NoImageSort: carried to the kernel, which orients the images in the
     order they were added either way: it has no effect.
   Without the GUI the dialog flags are ignored (a measurement without GUI
   never asks for further images and never shows anything). */
typedef enum eMeasureFlag {
    orq_MeasureFlag_Default = 0,
    orq_MeasureFlag_NoAdditionalImages = 1,
    orq_MeasureFlag_CloseAfterMeasurement = 2,
    orq_MeasureFlag_SkipProjectDialog = 4,
    orq_MeasureFlag_NoImageMeasurement = 8,
    orq_MeasureFlag_NoImageOrientation = 16,
    orq_MeasureFlag_NoPointAssignment = 32,
    orq_MeasureFlag_NoFinalAdjustment = 64,
    orq_MeasureFlag_ReMeasureAllImages = 128,
    orq_MeasureFlag_ReOrientAllImages = 256,
    orq_MeasureFlag_KeepPointAssignment = 512,
    orq_MeasureFlag_SkipToResult = 1024,
    orq_MeasureFlag_NoAdapterSearch = 2048,
    orq_MeasureFlag_NoImageSort = 4096,
    /* One bit of its own: 8092 would set nine of the flags above. */
    orq_MeasureFlag_Silent = 8192
} eMeasureFlag;

/* Which measured points gORQ_Project_GetCoordinate(Count|s) take. */
typedef enum ePointTypes {
    orq_PointType_All = 0,
    orq_PointType_Coded = 1,
    orq_PointType_NonCoded = 2,
    orq_PointType_AdapterTargets = 3,
    orq_PointType_AdapterMatch = 4
} ePointTypes;

/* The verdicts of sORQ_MagicNumbers. */
typedef enum eQualityState {
    orq_QualityState_NotChecked = 0,
    orq_QualityState_PassedGreen = 1,
    orq_QualityState_PassedYellow = 2,
    orq_QualityState_Failed = 3
} eQualityState;

/* Indices of sORQ_MagicNumbers.iCheckResults. */
typedef enum eQualityCheckIndex {
    orq_QualityCheck_Sigma0 = 0,
    orq_QualityCheck_MedianRMS = 1,
    orq_QualityCheck_Scale = 2,
    orq_QualityCheck_Adapter = 3,
    orq_QualityCheck_CodedTargets = 4,
    orq_QualityCheck_UncodedTargets = 5
} eQualityCheckIndex;

/* Start page of the component gallery: the library takes the page as a
   one-bit value, which these names carry; any other value opens the first
   page. (The managed bridge's enumeration of the same name numbers the
   pages 0 to 6 and 8 and passes its values unchanged, so there 1, 2, 4 and
   8 open the pages of these bits.) */
typedef enum eComponentPages {
    orq_CmpPg_Template = 1,
    orq_CmpPg_Camera = 2,
    orq_CmpPg_Reference = 4,
    orq_CmpPg_Scales = 8,
    orq_CmpPg_Adapter = 16,
    orq_CmpPg_Settings = 32,
    orq_CmpPg_About = 64,
    orq_CmpPg_Codemaker = 256
} eComponentPages;

/* A native window id of the host (an X11 window id; 0 = none): the
   library's dialogs are centred on it and stay above it. */
typedef void* ORQ_WindowHandle;

/* ---- records ------------------------------------------------------------- */

/* Sizes of the records' text fields, in characters with the terminating
   NUL, and of the scale residuals. */
#define ORQ_NAME_LENGTH 256
#define ORQ_POINT_NAME_LENGTH 128
#define ORQ_DESCRIPTION_LENGTH 1024
#define ORQ_MAX_SCALE_RESIDUALS 64

/* One 3D point. iValidValues (eValidComponents) says which fields hold
   values; a read sets it, a write honours it (the number is always taken).
   iNum is the point number; iState the kernel's state bits (0x400 coded,
   0x80 adapter target, 0x10000 adapter match point); dX, dY, dZ the
   coordinates and dSx, dSy, dSz their standard deviations (working unit);
   iRays the number of images the point was measured in. */
typedef struct sORQ_Point {
    int iValidValues;
    int iNum;
    wchar_t sName[ORQ_POINT_NAME_LENGTH];
    int iState;
    double dX, dY, dZ;
    double dSx, dSy, dSz;
    /* Not used by this library: written as 0 on reads, ignored on writes. */
    double adReserved[4];
    int iRays;
} sORQ_Point;

/* A pose: position (working unit) and angles omega, phi, kappa (angle unit)
   with their standard deviations. iNum is the image's (or adapter pose's)
   number. Valid bits: 1 number, 2 name, 8 position, 16 angles, 32 position
   deviations, 64 angle deviations. */
typedef struct sORQ_6DoF {
    int iValidValues;
    int iNum;
    wchar_t sName[ORQ_POINT_NAME_LENGTH];
    double dX, dY, dZ;
    double dOm, dPh, dKa;
    double dSx, dSy, dSz;
    double dSom, dSph, dSka;
} sORQ_6DoF;

/* One catalogue item: identifier and name, kind (eComponents), adapter
   subtype (eComponentSubtype), and in a template the number of times the
   template uses it (uAmount; 0 counts as 1 on writes). */
typedef struct sORQ_ComponentListItem {
    wchar_t sID[ORQ_NAME_LENGTH];
    wchar_t sName[ORQ_NAME_LENGTH];
    int iType;        /* eComponents */
    int iSubType;     /* eComponentSubtype */
    unsigned int uAmount;
} sORQ_ComponentListItem;

/* The name of a measurement project in the project directory. */
typedef struct sORQ_ProjectInfo {
    wchar_t sName[ORQ_NAME_LENGTH];
} sORQ_ProjectInfo;

/* What the adapter search found for one adapter: its name and the numbers
   of the points it assigned, at most uCapacity of them into piResults. */
typedef struct sORQ_AdapterResult {
    wchar_t sName[ORQ_NAME_LENGTH];
    int* piResults;            /* owned by the caller */
    unsigned int uCapacity;
} sORQ_AdapterResult;

/* A reference point set: the points of known coordinates that orient the
   images and give the measurement its coordinate system. */
typedef struct sORQ_Reference {
    wchar_t sName[ORQ_NAME_LENGTH];
    unsigned int uPointCapacity; /* points in pPoints (reads: at most this many) */
    sORQ_Point* pPoints;         /* owned by the caller */
    long long iCreationTime;     /* seconds since 1970 */
    long long iChangedTime;
    wchar_t sDescription[ORQ_DESCRIPTION_LENGTH];
} sORQ_Reference;

/* The measurement settings of a template, field by field: meaning; unit;
   range (what the template editor offers; the library stores what it is
   given); the default of a new template, which is what a host should start
   from (examples/minimal_host.c fills a record with them).
   The five bExec... switches and the start's flags act together: a stage
   runs only when neither the template switches it off nor the start's
   orq_MeasureFlag_No... flag does; the bundle protocol names every stage
   the template switched off. A run without assignment adjusts the points
   of the project's last assignment.
   - bExecMeasureProc: measure the images (find the targets). true.
   - bExecOrientProc: orient the images from the reference points. true.
   - bExecAssignProc: assign the uncoded targets to 3D points. true.
   - bExecAdapterProc: search the adapters among the 3D points after
     measuring (automatic adapter correction). true.
   - bExecBundleProc: final bundle adjustment. true.
   - bAutoCloseDialog: the measurement dialog closes itself when the
     measurement ends, as with orq_MeasureFlag_CloseAfterMeasurement (GUI
     only; a measurement opened with orq_MeasureFlag_SkipToResult stays
     open). false.
   - bSkipAddImageDlg: the measurement dialog starts without asking for
     images, as with orq_MeasureFlag_NoAdditionalImages (GUI only). false.
   - bLoadTargetsFromFile: "Image coordinates from file": true reads each
     image's targets from the sidecar <image>.zobs beside it; false searches
     the image's pixels for circular and coded targets. false.
   - bMeasureOnlyNewImages: true: a further run of the project measures
     only the images not measured before, even when the start asks for
     orq_MeasureFlag_ReMeasureAllImages; false: the start's flag decides
     (without it only new images are measured). false.
   - bAcceptPointlessImage: an image without measured targets counts as
     measured (true) or as unmeasured (false). false.
   - bPreprocessNoisyImage: filter noisy images before the target search.
     false.
   - iMeasureCode: the coded-target set: 0 "147" (12 ring segments, codes
     1 to 147), 1 "516" (14 segments, 1 to 516), 2 "10000" and 3 "2600"
     (both 20 segments). The two 20-segment sets share one code table of
     which only the numbers 1 to 650 are known and read: a 20-segment
     target of a higher number is not recognised as a coded target, and
     the coded-target sheets of these sets stop at 650. 1.
   - iMeasureColor: target colour: 1 white targets, 2 white and black,
     0 (or any other) black. 1.
   - iCodeRangeBegin, iCodeRangeEnd: the code numbers in use; coded targets
     outside are left out (the bundle protocol names them). 1 to the set's
     highest number (147, 516, 10000, 2600; for the last two the template
     editor offers the full range, but numbers above 650 are never read).
     1 and 516.
   - dTargetDiameterMM: inner diameter of the coded targets; working unit;
     0 to 1000. 5 mm. It acts only together with dTargetDiameter: when both
     are given and dTargetDiameterMM / dTargetDiameter lies between 1.2 and
     8, the code ring is read at that ratio of the dot's size; otherwise
     (dTargetDiameter DBL_MAX, the default) it changes nothing and the ring
     is found from the image.
   - bAllowTinyTargets: accept very small targets. false.
   - dTargetDiameter: diameter of the uncoded targets; working unit; DBL_MAX
     for none (the template editor does not show it). DBL_MAX.
   - iTargetDiameterMinPix, iTargetDiameterMaxPix: the smallest and largest
     target diameter searched for; pixels; 0 to 1000. 5 and 100. Both are
     compared with the target ellipse's major axis (the circle's diameter,
     which a tilt keeps).
   - iEdgeOperator: edge operator of the target search: 0 Sobel, 1 Canny,
     2 sub-pixel. 0.
   - iContrastOfEdge: least contrast of a target's edge; grey values 0 to
     255. 30.
   - iEllipsenEdges: search rays to detect ellipses: 0 8 rays, 1 16, 2 32,
     3 64. 1.
   - dEllipsenMaxStdDev: largest deviation of an edge from its ellipse;
     pixels; 0 to 1000. 0.1.
   - dMaxDiameterRatio: largest ratio of an ellipse's axes; 1 to 1000. 3.
   - iSizeOfReference: size of the reference in the images: 0 small,
     1 medium, 2 large. Carried, not acted on: the orientation finds the
     reference in the images whatever its size. 1.
   - bOrientOnlyNewImages: true: a further run orients only the images not
     oriented before, even when the start asks for
     orq_MeasureFlag_ReOrientAllImages; false: the start's flag decides
     (without it only new images are oriented). false.
   - bClearOldAssignments ("Delete old point assignment"): true: a run that
     assigns assigns every target afresh, even with
     orq_MeasureFlag_KeepPointAssignment (the protocol says so). false.
   - iFirstUncodedPointNumber: the number of the first uncoded point (the
     next ones count up from it); 0 to 1000000. 10000. A number at or below
     a coded or reference point number in use is raised past the highest of
     them, and the protocol says so.
   - iAssignAccuracy: how far the assignment searches for each target's
     point. Above 0 ("Fast", the editor offers 40 to 400 in steps of 40):
     the search of a target ends at the first image beside it that gives a
     candidate held in four fifths of its images, or after that many
     candidates; the first comes long before 40 candidates on every scene
     tried, so 40, 80, 200 and 400 give the same assignment. 0
     ("Complete"): every candidate of every image beside it is weighed
     (slower; the assignment may differ where a target's first well held
     candidate is not its best). 200.
     The field carries the raw value (0, 40 to 400), not the value divided
     by 40: send 200 for 200 candidates (5 would mean 5 candidates, not
     200).
   - iBundleMinRayCnt: least number of images a target must be measured in
     to take part in the adjustment; 2 to 10000000 (less counts as 2). 3.
   - dBundleSigma0Border: the adjustment ends once sigma 0 changes by less;
     millimetres (the template editor shows it times 1000); 0 to 1. 0.0001.
   - dBundleWeightOfCodedTargets, dBundleWeightOfUncodedTargets,
     dBundleWeightOfManualTargets: relative weights of the observations of
     coded, uncoded and manually measured targets; above 0 (0 or less counts
     as 1). 1 each. The weight of manual targets is carried, not acted on:
     targets added by hand weigh as the coded or uncoded targets they are.
   - dBundleWarnSigma0Border: sigma 0 above which the overall quality
     verdict is at best a warning, whether the sigma 0 check is on or not;
     millimetres; DBL_MAX for none. DBL_MAX.
   - bAcceptAdapterOnlyWithCodedPnt: "Coded target is required": an adapter
     counts as found only with a coded point among the points found of it.
     true.
   - iFirstUncodedAdapterNumber, dAdapterDistToleranceFactor: carried, not
     acted on (the adapter search finds an adapter's points by their
     numbers): the number of the first uncoded adapter target point, 0 to
     10000000, 20000; tolerance of the adapter point assignment, 3 (strict)
     to 9 (loose), 5.
   The template editor shows the same settings as the columns of the
   kernel's page Template_Settings, with some the record does not carry;
   by column: 0-4 the bExec... switches (0 measure, 1 orient, 2 assign, 3
   bundle, 4 adapters); 5 bAutoCloseDialog; 6 bSkipAddImageDlg; 7
   bMeasureOnlyNewImages; 8 iMeasureCode; 9 iMeasureColor; 10, 11 the code
   range; 12 dTargetDiameterMM; 13 bAllowTinyTargets; 14 dTargetDiameter;
   15 bLoadTargetsFromFile; 16 bPreprocessNoisyImage; 17 iContrastOfEdge;
   18, 19 the target diameters; 20 iEdgeOperator; 21 iEllipsenEdges; 22
   dEllipsenMaxStdDev; 23 dMaxDiameterRatio; 24 iSizeOfReference (carried,
   not acted on); 25 bAcceptPointlessImage; 26 bOrientOnlyNewImages; 27
   bClearOldAssignments; 28 iFirstUncodedPointNumber; 29 iAssignAccuracy;
   30 the largest distance of a coded scale bar point to the uncoded point
   taken for it nearby; 31 iBundleMinRayCnt; 32 dBundleSigma0Border; 33,
   34 the weights of coded and uncoded targets; 35
   dBundleWeightOfManualTargets (carried, not acted on); 36
   bAcceptAdapterOnlyWithCodedPnt; 37 iFirstUncodedAdapterNumber (carried,
   not acted on); 38 dBundleWarnSigma0Border; 39-43 the quality checks
   (sigma 0, RMS and median, scale deviations, adapter completeness,
   number of points); 44, 45 the sigma 0 thresholds green and red; 46 the
   scale deviation threshold green; 47, 48 the least numbers of coded and
   uncoded points; 49 the check of the number of scales; 50 the least
   number of scales; 51 the least distance of two points (the
   assignment makes no point closer to one found); 52 the scale deviation threshold red; 53
   dAdapterDistToleranceFactor (carried, not acted on); 54 the limit of
   the fixed reference points' assignment by geometry; 55 "Additional
   assignment from reference" (carried, not acted on). */
typedef struct sORQ_TemplateSettings {
    bool bExecMeasureProc;
    bool bExecOrientProc;
    bool bExecAssignProc;
    bool bExecAdapterProc;
    bool bExecBundleProc;
    bool bAutoCloseDialog;
    bool bSkipAddImageDlg;
    bool bLoadTargetsFromFile;
    bool bMeasureOnlyNewImages;
    bool bAcceptPointlessImage;
    bool bPreprocessNoisyImage;
    int iMeasureCode;
    int iMeasureColor;
    int iCodeRangeBegin;
    int iCodeRangeEnd;
    double dTargetDiameterMM;
    bool bAllowTinyTargets;
    double dTargetDiameter;
    int iTargetDiameterMinPix;
    int iTargetDiameterMaxPix;
    int iEdgeOperator;
    int iContrastOfEdge;
    int iEllipsenEdges;
    double dEllipsenMaxStdDev;
    double dMaxDiameterRatio;
    int iSizeOfReference;
    bool bOrientOnlyNewImages;
    bool bClearOldAssignments;
    int iFirstUncodedPointNumber;
    int iAssignAccuracy;
    int iBundleMinRayCnt;
    double dBundleSigma0Border;
    double dBundleWeightOfCodedTargets;
    double dBundleWeightOfUncodedTargets;
    double dBundleWeightOfManualTargets;
    double dBundleWarnSigma0Border;
    bool bAcceptAdapterOnlyWithCodedPnt;
    int iFirstUncodedAdapterNumber;
    double dAdapterDistToleranceFactor;
} sORQ_TemplateSettings;

/* A measurement template: the components a measurement uses (cameras, a
   reference set, scale bars, adapters; pItems) and its settings. */
typedef struct sORQ_Template {
    wchar_t sName[ORQ_NAME_LENGTH];
    unsigned int uItemCount;        /* items in pItems (reads: the capacity) */
    sORQ_ComponentListItem* pItems; /* owned by the caller */
    sORQ_TemplateSettings cSettings;
    long long iCreationTime;
    long long iChangedTime;
    wchar_t sDescription[ORQ_DESCRIPTION_LENGTH];
} sORQ_Template;

/* A scale bar: the point numbers of its two ends (iPoint1, iPoint2) and its
   length (dDistance, working unit). After a measurement: the point numbers
   measured for its ends, the measured length and the ends' coordinates.
   bUseNonCodedPointsNearby takes the uncoded points next to the coded end
   points as the ends.
   How a bar weighs against the reference points: in the adjustment a bar
   is a distance known to 0.01 mm, a reference point without deviations of
   its own a position known to 1 mm (a reference set that holds its points
   fixed takes no bars). So with a bar the bar gives the scale, and the
   reference points the position, the orientation and the shape. The bundle
   protocol lists each reference point's residual (adjusted minus given)
   and the scale they show against the result; when that scale moves them
   more than three times what is left after it (0.005 mm at the least), the
   bar and the reference points disagree, the protocol warns and the verdict
   is at best orq_QualityState_PassedYellow. */
typedef struct sORQ_Scale {
    wchar_t sName[ORQ_NAME_LENGTH];
    int iPoint1;
    int iPoint2;
    int iMeasuredPoint1;
    int iMeasuredPoint2;
    double dDistance;
    double dMeasuredDistance;
    bool bUseNonCodedPointsNearby;
    double dX1, dY1, dZ1;
    double dX2, dY2, dZ2;
    long long iCreationTime;
    long long iChangedTime;
    wchar_t sDescription[ORQ_DESCRIPTION_LENGTH];
} sORQ_Scale;

/* The distortion model of a camera: principal point offset dXh, dYh
   (working unit), radial A1 to A3, decentring B1, B2, affinity and shear
   C1, C2. A calibrate flag set means the value is estimated by the bundle;
   clear means it is held fixed. */
typedef struct sORQ_CameraDistortion {
    double dXh;
    bool bCalibXh;
    double dYh;
    bool bCalibYh;
    bool bVariantPrincipalPoint;
    double dA1;
    bool bCalibA1;
    double dA2;
    bool bCalibA2;
    double dA3;
    bool bCalibA3;
    double dB1;
    bool bCalibB1;
    double dB2;
    bool bCalibB2;
    double dC1;
    bool bCalibC1;
    double dC2;
    bool bCalibC2;
} sORQ_CameraDistortion;

/* A camera: image size in pixels (above 0), sensor size and principal
   distance dCK (working unit), the distortion model. Images added for the
   camera must have its resolution (either orientation). */
typedef struct sORQ_Camera {
    wchar_t sName[ORQ_NAME_LENGTH];
    int iResolutionX;
    int iResolutionY;
    double dSensorWidth;
    double dSensorHeight;
    double dCK;
    bool bCalibCK;
    int iCameraType;                          /* the kernel's camera type */
    wchar_t sCameraId[ORQ_POINT_NAME_LENGTH]; /* the kernel's camera id */
    sORQ_CameraDistortion cDistortion;
    long long iCreationTime;
    long long iChangedTime;
    wchar_t sDescription[ORQ_DESCRIPTION_LENGTH];
    int iTransferMode;
    wchar_t sTransferPath[ORQ_NAME_LENGTH];
} sORQ_Camera;

/* ---- camera model and camera files ----------------------------------------

   How sORQ_Camera maps an object point to a pixel (the kernel's model; the
   bundle adjustment estimates the parameters whose bCalib flag is set).

   Axes. The object frame is right-handed. A camera at projection centre X0
   with the angles omega, phi, kappa (sORQ_6DoF, radians in files) has
   R = Rx(omega) Ry(phi) Rz(kappa), the rotation from camera axes to object
   axes. In the camera frame x points right and y up in the image, and the
   camera looks along -z: an object point X is p = R^T (X - X0), and a
   point in front of the camera has p.z < 0.

   Principal distance. ck is negative (the image plane lies at z = ck); a
   positive dCK is taken as its negative and read back as it was given.
   ck, dXh, dYh, dSensorWidth and dSensorHeight are lengths (the working
   unit in the records, millimetres in files).

   Image coordinates in millimetres, origin at the image centre, x right,
   y up:
     x = ck p.x / p.z        y = ck p.y / p.z        r^2 = x^2 + y^2
     dx = x (A1 r^2 + A2 r^4 + A3 r^6) + B1 (r^2 + 2 x^2) + 2 B2 x y
          + C1 x + C2 y
     dy = y (A1 r^2 + A2 r^4 + A3 r^6) + B2 (r^2 + 2 y^2) + 2 B1 x y
     x' = Xh + x + dx        y' = Yh + y + dy
   Pixels (column right, row down, 0,0 the centre of the top-left pixel;
   pixel size w = dSensorWidth / iResolutionX, h = dSensorHeight /
   iResolutionY):
     column = x' / w + (iResolutionX - 1) / 2
     row    = (iResolutionY - 1) / 2 - y' / h
   Units of the distortion parameters: they always act on image
   millimetres, whatever the working unit: A1 mm^-2, A2 mm^-4, A3 mm^-6,
   B1 and B2 mm^-1, C1 and C2 none (affinity and shear).

   A calibration in pixels (f, cx, cy, k1 of the model
   u = f xn (1 + k1 rn^2) + cx, v = f yn (1 + k1 rn^2) + cy with
   xn = X/Z, yn = Y/Z, rn^2 = xn^2 + yn^2 in a camera frame with y down
   and z forward, 0,0 the centre of the top-left pixel) converts with the
   pixel size w (take the sensor's; any value gives the same pixels as long
   as dSensorWidth = w iResolutionX and dSensorHeight = h iResolutionY):
     dCK = -f w      dXh = (cx - (iResolutionX - 1) / 2) w
     dYh = ((iResolutionY - 1) / 2 - cy) h      dA1 = k1 / dCK^2
   and all other parameters 0 (square pixels: h = w). The lengths are
   millimetres here: with another working unit give dCK, dXh, dYh and the
   sensor size in it, but take dA1 from dCK in millimetres. Worked example:
   4000 x 3000 pixels on a 16 x 12 mm sensor (w = h = 0.004 mm), f = 6000,
   cx = 2010.5, cy = 1490.5, k1 = -0.12 give dCK = -24 mm,
   dXh = (2010.5 - 1999.5) 0.004 = 0.044 mm,
   dYh = (1499.5 - 1490.5) 0.004 = 0.036 mm and
   dA1 = -0.12 / 576 = -2.0833e-4 mm^-2. A pose of that calibration
   (rotation Rc from object to camera axes, y down, z forward) is
   R = Rc^T diag(1, -1, -1) here.

   Camera files (IOR: gORQ_Components_Import with orq_FormatIOR,
   gORQ_Camera_Obj_ExportIOR, gORQ_Project_ExportIor). UTF-8 text (a byte
   order mark before it is skipped), lines ending at LF, CRLF or a lone CR;
   blank lines and lines
   starting with # are skipped. The first line
   is "ZEPH-IOR 1", then one "key = value" per line, each key at most once:
     name = "text"            required; quoted (escapes \" \\ \n \r \t)
     description = "text"
     type = integer           the kernel's camera type
     resolution_x = integer   required, above 0 (pixels)
     resolution_y = integer   required, above 0
     sensor_width = number    millimetres
     sensor_height = number   millimetres
     ck = number              required; millimetres
     xh, yh = number          millimetres
     a1, a2, a3, b1, b2, c1, c2 = number   as above
     pp_variant = 0 or 1      bVariantPrincipalPoint
     lock_ck, lock_xh, lock_yh, lock_a1 ... lock_c2 = 0 or 1
                              1 holds the parameter (bCalib... false),
                              0 lets the adjustment estimate it
     transfer_mode = integer  iTransferMode
     transfer_folder = "text" sTransferPath
     camera_id = "text"       sCameraId
   Numbers are decimal ("undefined" for no value); a file with an unknown
   key, a key twice or a fault is refused as a whole, naming the line. */

/* A two-point adapter: three source point numbers and the distances
   between points 1-2 and 2-3 (working unit).
   iType of both adapter records: 0 on creation takes the default kind;
   reads give the kernel's kind (4, 5 multi-point; 6, 7 two-point). */
typedef struct sORQ_AdapterTwo {
    wchar_t sName[ORQ_NAME_LENGTH];
    int iType;
    int iSourcePoint1;
    int iSourcePoint2;
    int iSourcePoint3;
    double dSourceDist12;
    double dSourceDist23;
    long long iCreationTime;
    long long iChangedTime;
    wchar_t sDescription[ORQ_DESCRIPTION_LENGTH];
} sORQ_AdapterTwo;

/* A multi-point adapter: its match points (found among the measured
   points), its target points (placed by the match) and its poses; the
   least fraction of match points that must be found and the largest
   distance of a match (working unit). */
typedef struct sORQ_AdapterMulti {
    wchar_t sName[ORQ_NAME_LENGTH];
    int iType;
    double dMinPntFrac;
    double dMaxPntDistance;
    unsigned int uMatchPntCount;   /* elements of each array (reads: capacity) */
    sORQ_Point* pMatchPnts;
    unsigned int uTargetPntCount;
    sORQ_Point* pTargetPnts;
    unsigned int u6DoFCount;
    sORQ_6DoF* p6DoFs;
    long long iCreationTime;
    long long iChangedTime;
    wchar_t sDescription[ORQ_DESCRIPTION_LENGTH];
} sORQ_AdapterMulti;

/* The quality figures of a measurement: sigma 0 of the bundle, medians and
   RMS of the point deviations, scale bar residuals (working unit), adapters
   found of those expected, coded and uncoded targets, and the verdicts.
   A check gives a verdict only when the template switches it on (the
   quality settings of the template editor); the others stay
   orq_QualityState_NotChecked. iOverallResults is the worst verdict given;
   with no check switched on it is orq_QualityState_NotChecked, except that
   many observations rejected as gross errors (more than 5 %) or points
   missing from the result (more than 1 % of the uncoded points) or scale
   bars the reference points disagree with (sORQ_Scale) or an image that
   could not be oriented (the protocol names it and why) still make it
   orq_QualityState_PassedYellow, and a failed adjustment
   orq_QualityState_Failed. */
typedef struct sORQ_MagicNumbers {
    double dBundleSigma0;
    double dMedianRMS[6];  /* median X, Y, Z, RMS X, Y, Z */
    double dScaleRes[ORQ_MAX_SCALE_RESIDUALS];
    int iScaleResCount;    /* never above 64 */
    int iAdapterFound;
    int iAdapterCnt;
    int iCodedTargets;
    int iUncodedTargets;
    int iOverallResults;   /* eQualityState */
    int iCheckResults[6];  /* eQualityState, indexed by eQualityCheckIndex */
} sORQ_MagicNumbers;

/* Progress of a measurement without GUI, each 0 to 100 (per cent). */
typedef struct sORQ_NoGUIProgressInfo {
    double dOverallProgress;
    double dMeasureProgress;
    double dOrientProgress;
    double dAssignProgress;
} sORQ_NoGUIProgressInfo;

/* Called on the kernel's thread; the result is ignored. info is valid only
   during the call. The callback may call the library (also gORQ_Release);
   it must not wait for the measurement it reports on. */
typedef int (*tORQ_NoGUIProgressCallback)(sORQ_NoGUIProgressInfo* info, unsigned long long userValue);

/* ---- life cycle and settings --------------------------------------------- */

/* Starts the library, or counts one more user when it runs already (each
   Init needs its Release). language: 0 the one of the setting
   "Settings/Language", 1 English, 2 German, 3 French, 4 Italian,
   5 Japanese, 6 Spanish, 7 Polish, 8 Russian, 9 Chinese, 10 Korean; any
   other value gives 4 and starts nothing. 11 (kernel database), 1 (kernel
   login), 12 (kernel module) when the kernel cannot start; a failed start
   leaves nothing behind. 11 too, after waiting 5 s, while another program
   keeps the kernel's data folder locked (a host stopped in a write, a
   backup tool): the log names the folder. Hosts started together on a
   new, empty data folder all start.
   A host without a Qt application object gets one made by the first Init,
   on the calling thread: call it on the thread that will show the
   library's windows (the GUI entries give 1 on any other thread), best the
   main thread. If that thread ends, the library stays usable without its
   windows and the object is left to the end of the process.
   Writes: the application-data folder with the log, fonts and camera
   model, the kernel database, missing settings ("Kernel/..."), and the
   project and backup folders (created when missing). */
ORQ_API int gORQ_Init(int language);
/* Counts one user down; the last one closes the handles the host left
   open, ends a measurement without GUI that still runs (its waiters get 2),
   stops the kernel session and frees what Init made (the engine stays until
   the process ends). Loaded measurements are not saved by it: close them
   with gORQ_Project_CloseMeasurement first. 2 when the library is not
   initialised. Not while a GUI entry runs. Unloaded (dlclose), the library
   takes its Qt message handlers off (the one of Qt's messages to its log,
   the image reader's), each putting back the one it replaced. A handler the
   host installed after them stays on top, and they stay under it (a handler
   cannot be taken from the middle of the chain): once the library is gone,
   that handler must not hand messages on to the one it replaced. */
ORQ_API int gORQ_Release(void);
/* 0 when initialised, else 2. */
ORQ_API int gORQ_IsInitialized(void);
/* Announces a host thread (other than the one that called gORQ_Init) that
   calls the library, to the kernel; pair it with gORQ_ThreadRelease on the
   same thread before the thread ends. 1 when the kernel refuses. */
ORQ_API int gORQ_ThreadInit(void);
/* Ends what gORQ_ThreadInit announced for the calling thread. */
ORQ_API int gORQ_ThreadRelease(void);
/* The library's version as text, "MAJOR.MINOR.PATCH" ("1.0.0"; the
   headers' version macros give the same at compile time), cut to capacity
   characters (4 when cut or capacity < 1). */
ORQ_API int gORQ_GetVersionInfo(wchar_t* buffer, int capacity);
/* Sets the unit of every length the calls take and give (eWorkingUnits);
   0 returns to the kernel default (millimetres). For this process only:
   nothing is written. 4 for a value outside 0 to 8. */
ORQ_API int gORQ_SetWorkingUnit(int unit);
/* The folder in which measurements are created and loaded (an absolute
   path, without a trailing slash). */
ORQ_API int gORQ_GetProjectDirectory(wchar_t* buffer, unsigned int capacity);
/* Moves the project folder to path, an absolute path of an existing folder
   (else 4), for this and every later process: it is written to the user's
   settings ("Settings/ProjectPath" in ORQ.conf). Measurements already
   created stay where they are. */
ORQ_API int gORQ_SetProjectDirectory(const wchar_t* path);
/* Sets the callback that reports the progress of measurements without GUI
   and the value handed to it; null removes the callback. Always 0 once
   initialised. The callback runs on the kernel's thread after each progress
   event (see tORQ_NoGUIProgressCallback). */
ORQ_API int gORQ_SetNoGUIProgressCallback(tORQ_NoGUIProgressCallback callback, unsigned long long userValue);

/* ---- kernel objects ------------------------------------------------------ */

/* Opens a component (its identifier, "/catalog/<kind>/<item>.obj") or a
   loaded measurement (its identifier, "/projects/<name>/project.obj") for
   reading (0) or reading and writing (1) and writes the handle; the object
   stays locked for this handle until gORQ_Object_Close: while it is open,
   deleting the component or closing the measurement gives 5. 4 for an
   unknown identifier or one that names neither a component nor a
   measurement, 5 when another holder keeps the object locked (a write lock
   excludes every other holder, a read lock other writers). *handle is null
   on failure. */
ORQ_API int gORQ_Object_Open(const wchar_t* id, int mode, void** handle);
/* Closes the handle and releases its lock; the handle is invalid after
   (6 for a handle that is not open, 4 for NULL). */
ORQ_API int gORQ_Object_Close(void* handle);

/* ---- component catalogues ------------------------------------------------ */

/* The number of catalogue items of a kind (eComponents). */
ORQ_API int gORQ_Components_GetItemCount(int kind, unsigned int* count);
/* The first capacity items of a kind, in catalogue order (identifier, name,
   kind, subtype; uAmount 0). */
ORQ_API int gORQ_Components_GetItemList(int kind, sORQ_ComponentListItem* items, unsigned int capacity);
/* The number of items of a kind whose name equals name exactly (name at
   most 255 characters; case-sensitive). */
ORQ_API int gORQ_Components_GetNamedItemCount(int kind, const wchar_t* name, unsigned int* count);
/* The first capacity items of a kind whose name equals name exactly. */
ORQ_API int gORQ_Components_GetNamedItemList(int kind, const wchar_t* name, sORQ_ComponentListItem* items,
                                             unsigned int capacity);
/* Reads file into a new catalogue item of the kind and writes its
   identifier: format (eFileFormats) OBC or OCN for reference sets
   (orq_Cmp_Reference), IOR for cameras (orq_Cmp_Camera); other pairs give 4.
   name (at most 255 characters) names the item; an empty name keeps the
   one the file gives. 4 for a file the kernel cannot read (missing, no
   regular file, not in the format); the log says which, and for a file
   not in the format the line and what is wrong there; 11 when the kernel
   database cannot be written. A failure leaves no item behind. Writes: the
   kernel database. */
ORQ_API int gORQ_Components_Import(int kind, const wchar_t* name, const wchar_t* file, int format,
                                   wchar_t* newId, unsigned int capacity);
/* Deletes the item with identifier id from the catalogue of its kind. 4 when
   the kind has no such item, 1 while a template uses it (it is kept), 5
   while it is open or being edited. Writes: the kernel database. */
ORQ_API int gORQ_Components_Delete(int kind, const wchar_t* id);
/* Copies the item id into a new item of the same kind and writes the new
   identifier (4 when the kind has no such item, or the identifier does not
   fit newId: no copy is left then). Writes: the kernel database. */
ORQ_API int gORQ_Components_Duplicate(int kind, const wchar_t* id, wchar_t* newId, unsigned int capacity);
/* Creates a camera from the record (every field but the times) and writes
   its identifier. Like every Create call: an empty name is refused (4, the
   log says so), as a rename to it is; a failure leaves no item behind
   (also when newId is too small for the identifier: 4); writes the kernel
   database. */
ORQ_API int gORQ_Components_CreateCamera(const sORQ_Camera* camera, wchar_t* newId, unsigned int capacity);
/* Creates a reference set from the record: name, description and the
   uPointCapacity points of pPoints (a null pPoints with a capacity of 0
   makes an empty set). Point numbers are above 0, each at most once in a
   set (4 otherwise), here and wherever points are written. */
ORQ_API int gORQ_Components_CreateReference(const sORQ_Reference* reference, wchar_t* newId, unsigned int capacity);
/* Creates a scale bar from the record: name, description, iPoint1, iPoint2,
   dDistance and bUseNonCodedPointsNearby. */
ORQ_API int gORQ_Components_CreateScale(const sORQ_Scale* scale, wchar_t* newId, unsigned int capacity);
/* Creates a template from the record: name, description, settings and the
   uItemCount components of pItems (identifiers of catalogue items, each
   used uAmount times; 4 for an identifier the catalogue does not have). */
ORQ_API int gORQ_Components_CreateTemplate(const sORQ_Template* templ, wchar_t* newId, unsigned int capacity);
/* Creates a two-point adapter from the record. */
ORQ_API int gORQ_Components_CreateAdapterTwo(const sORQ_AdapterTwo* adapter, wchar_t* newId, unsigned int capacity);
/* Creates a multi-point adapter from the record and its three arrays. */
ORQ_API int gORQ_Components_CreateAdapterMulti(const sORQ_AdapterMulti* adapter, wchar_t* newId,
                                               unsigned int capacity);

/* ---- component objects --------------------------------------------------- */

/* The UpdateName and UpdateDescription calls below change the name (at
   most 255 characters, not empty, else 4 and the name is kept; another
   item's name may be taken: items are told apart by identifier, and
   gORQ_Components_Duplicate gives the copy its original's name) or the
   description (at most 1023) of a component opened for writing with
   gORQ_Object_Open (7 when opened for reading, 4 for a handle of another
   kind). Writes: the kernel database. */

/* Renames the reference set of the handle. */
ORQ_API int gORQ_References_Obj_UpdateName(void* handle, const wchar_t* name);
/* Changes the description of the reference set of the handle. */
ORQ_API int gORQ_References_Obj_UpdateDescription(void* handle, const wchar_t* description);
/* Renames the template of the handle. */
ORQ_API int gORQ_Template_Obj_UpdateName(void* handle, const wchar_t* name);
/* Changes the description of the template of the handle. */
ORQ_API int gORQ_Template_Obj_UpdateDescription(void* handle, const wchar_t* description);
/* Renames the scale bar of the handle. */
ORQ_API int gORQ_Scale_Obj_UpdateName(void* handle, const wchar_t* name);
/* Changes the description of the scale bar of the handle. */
ORQ_API int gORQ_Scale_Obj_UpdateDescription(void* handle, const wchar_t* description);
/* Renames the camera of the handle. */
ORQ_API int gORQ_Camera_Obj_UpdateName(void* handle, const wchar_t* name);
/* Changes the description of the camera of the handle. */
ORQ_API int gORQ_Camera_Obj_UpdateDescription(void* handle, const wchar_t* description);
/* Renames the adapter of the handle. */
ORQ_API int gORQ_Adapter_Obj_UpdateName(void* handle, const wchar_t* name);
/* Changes the description of the adapter of the handle. */
ORQ_API int gORQ_Adapter_Obj_UpdateDescription(void* handle, const wchar_t* description);
/* Renames the adapter group of the handle. */
ORQ_API int gORQ_AdapterGroup_Obj_UpdateName(void* handle, const wchar_t* name);
/* Changes the description of the adapter group of the handle. */
ORQ_API int gORQ_AdapterGroup_Obj_UpdateDescription(void* handle, const wchar_t* description);

/* The number of points of the reference set of the handle. */
ORQ_API int gORQ_References_Obj_GetPointCount(void* handle, unsigned int* count);
/* Name, description, times and at most uPointCapacity points (point names
   are left empty); uPointCapacity is not changed. A null pPoints or a
   capacity of 0 reads no points. */
ORQ_API int gORQ_References_Obj_GetData(void* handle, sORQ_Reference* reference);
/* Replaces every point of the reference set (handle opened for writing)
   with the count points given (numbers, coordinates and, where valid,
   deviations). Writes: the kernel database. */
ORQ_API int gORQ_References_Obj_UpdatePoints(void* handle, const sORQ_Point* points, unsigned int count);

/* Writes the number of the template's components into uItemCount. */
ORQ_API int gORQ_Template_Obj_GetCount(void* handle, sORQ_Template* templ);
/* Name, description, times, settings and at most uItemCount components
   (uItemCount then holds how many were written; iSubType is not written). */
ORQ_API int gORQ_Template_Obj_GetData(void* handle, sORQ_Template* templ);
/* Name (not empty), description, settings and the components listed
   (uAmount 0 counts as 1); components not listed are taken out. Handle
   opened for writing. 4, and the template kept whole, for an empty name or
   a component the catalogue does not have. Writes: the kernel database. */
ORQ_API int gORQ_Template_Obj_UpdateData(void* handle, const sORQ_Template* templ);
/* Imports an old template file (*.datx, *.dat) at path as a new template
   (no handle). 4 for a file the kernel cannot read (missing, no regular
   file, not in the format) and for a template that uses components the
   catalogue does not have (a file of another copy of the system names
   that copy's items): no template is made, and the log names the file and
   why (the line and what is wrong there, or the components missing).
   Writes: the kernel database. */
ORQ_API int gORQ_Template_Obj_ImportOld(const wchar_t* path);
/* Adds the catalogue item id to the template (handle opened for writing);
   4 for an identifier the catalogue does not have. */
ORQ_API int gORQ_Template_Obj_AddComponent(void* handle, const wchar_t* id);
/* Takes the component id out of the template (handle opened for writing);
   the catalogue item stays. 4 for an identifier the catalogue does not
   have; an item of the catalogue that the template does not hold stays
   out (0). */
ORQ_API int gORQ_Template_Obj_RemoveComponent(void* handle, const wchar_t* id);

/* The scale bar of the handle: name, description, times, end points and
   length; the measured fields are ORQ_UNDEFINED_INT and DBL_MAX (a
   catalogue bar has none). */
ORQ_API int gORQ_Scale_Obj_GetData(void* handle, sORQ_Scale* scale);
/* Sets the end point numbers (two different ones, above 0), the length
   (working unit, above 0, or DBL_MAX while not known) and the nearby-point
   option of the scale bar (handle opened for writing). */
ORQ_API int gORQ_Scale_Obj_UpdateData(void* handle, int point1, int point2, double distance, bool useNonCodedNearby);

/* The camera of the handle: every field of the record. */
ORQ_API int gORQ_Camera_Obj_GetData(void* handle, sORQ_Camera* camera);
/* Every field of the record except the times (handle opened for writing). */
ORQ_API int gORQ_Camera_Obj_UpdateData(void* handle, const sORQ_Camera* camera);
/* Only the distortion model of the camera (handle opened for writing). */
ORQ_API int gORQ_Camera_Obj_UpdateDistortion(void* handle, const sORQ_CameraDistortion* distortion);
/* Writes the camera's interior orientation as an IOR file at path (lengths
   in millimetres); an existing file is replaced, through a new temporary
   file beside it. 4 for a target that is a symbolic link, a FIFO, a device,
   a folder or a read-only file, or that lies in no folder, and 1 for a file
   that cannot be written: nothing is written then, an earlier file is left
   as it was, and the log names the file and why. */
ORQ_API int gORQ_Camera_Obj_ExportIOR(void* handle, const wchar_t* path);

/* The numbers of match points, target points and poses of the multi-point
   adapter of the handle (4 for a two-point adapter). Counts are written as
   0 first, so they hold 0 on every failure. */
ORQ_API int gORQ_Adapter_Obj_GetCounts(void* handle, unsigned int* matchPoints, unsigned int* targetPoints,
                                       unsigned int* poses);
/* A multi-point adapter: name, description, times, type, the two limits and
   at most the record's three capacities of points and poses (4 for a
   two-point adapter). */
ORQ_API int gORQ_Adapter_Obj_GetDataMulti(void* handle, sORQ_AdapterMulti* adapter);
/* A two-point adapter: every field of the record (4 for a multi-point
   adapter). */
ORQ_API int gORQ_Adapter_Obj_GetDataTwo(void* handle, sORQ_AdapterTwo* adapter);
/* Replaces the match points, target points and poses of a multi-point
   adapter (handle opened for writing). */
ORQ_API int gORQ_Adapter_Obj_UpdateDataMulti(void* handle, const sORQ_Point* match, unsigned int matchCount,
                                             const sORQ_Point* targets, unsigned int targetCount,
                                             const sORQ_6DoF* poses, unsigned int poseCount);
/* Sets the three source point numbers (three different ones, above 0) and
   the two distances (working unit, above 0) of a two-point adapter (handle
   opened for writing). */
ORQ_API int gORQ_Adapter_Obj_UpdateDataTwo(void* handle, int point1, int point2, int point3, double dist12,
                                           double dist23);

/* ---- projects and measurements ------------------------------------------- */

/* The next measurement (with or without GUI) uses the template templateId.
   mandatory: the measurement dialog shows the template without letting the
   user choose another (a measurement without GUI always takes it). The
   choice holds for one measurement: the next start takes and clears it. The
   identifier is checked when the measurement starts (a measurement without
   GUI answers 4 for one the catalogue does not hold; the dialog selects the
   catalogue's first template instead); the log names one the catalogue
   does not hold at once, and again when the dialog replaces it. Nothing is
   written. */
ORQ_API int gORQ_Project_UseTemplate(const wchar_t* templateId, bool mandatory);
/* The next measurement is called name (at most 255 characters; a folder of
   that name is made in the project directory). mandatory (0 or 1): the
   measurement dialog does not let the user change it. Without a name a
   measurement without GUI is called "Measurement <date> <time>". Holds for
   one measurement. Nothing is written. */
ORQ_API int gORQ_Project_SetName(const wchar_t* name, int mandatory);
/* Adds an image file (JPEG, PNG, BMP, PGM; TIFF of 8- or 16-bit grey or
   colour, striped or tiled, uncompressed or LZW, Deflate, PackBits or
   JPEG, of a multi-page TIFF its first image, which must be its largest
   and not marked a reduced-resolution preview, the log naming the images
   left; a path in any characters) for the camera cameraIndex (from 0, in
   the order of the template's cameras) to the next measurement; images
   keep the order they were added in. Its resolution must be the camera's
   (else the start fails): a photograph turned a quarter (the camera's
   height by its width) is refused too, with that reason, since the
   camera's interior orientation does not fit it; turn it back first.
   Pixels are measured as they are stored: a JPEG's EXIF orientation or a
   TIFF's Orientation tag does not turn them. A file given by the same path
   as an image of the measurement, still the photograph copied then, is
   refused ("the photograph is image N of the project already"): its rays
   would count twice; so is, where the targets are searched in the pixels,
   a copy of an image's file under another name ("the photograph holds the
   same pixels as image N of the project (<its name>, added from <its
   file>)"). When the
   template's "Image coordinates from file" (bLoadTargetsFromFile) is on, a
   sidecar <image>.zobs beside the image gives its targets; otherwise the
   image's pixels are searched for circular and coded targets. The file is
   only named here: the start copies it into the project, and the
   measurement reads that copy, so a later change of the file does not
   reach the project. 4 for a negative index or a path longer than 4095
   characters. */
ORQ_API int gORQ_Project_AddImage(int cameraIndex, const wchar_t* file);

/* The measurement dialog, modal on the thread of gORQ_Init, on top of
   parent; returns when the user closes it: 0 accepted, 10 cancelled.
   mode: eUserInterfaceMode; flags: eMeasureFlag. It takes what
   gORQ_Project_UseTemplate, _SetName and _AddImage set. A text in id
   (ending within capacity) names a measurement to open; 4, with nothing
   shown, when it does not end within the buffer, is longer than a path or
   names no measurement. Afterwards id holds the measurement's identifier
   (also when cancelled). 1 on a thread other than gORQ_Init's, and 1 when
   the dialog was closed after a further run of a measured project that
   failed (no adjustment result, images unmeasured), ended with fewer
   points, or was stopped once it began to measure images, orient or assign
   and before its adjustment ended (the project keeps its results from before the run, in memory
   and in its file; the log says why) or after a start the kernel refused
   (the log says why: also a reference set or adapter of the project that
   the catalogue no longer holds; a reference set changed in the catalogue
   is used as it is now). 1 too when the dialog was accepted but the
   kernel refused images of gORQ_Project_AddImage (a resolution that does not fit the camera, a
   file that is no image, ...; a photograph the measurement holds already
   does not count, as it is measured): the dialog measured the others, told its
   user which files it did not take and why (unless Silent), and the log
   names each; id holds the measurement's identifier as after success.
   1 too when the last run's results could not be saved (a full disk; a
   second host saved the project since it was loaded): they stay loaded,
   the log says why, and closing the measurement tries again (and answers
   1 while it still cannot), as gORQ_Project_WaitForMeasurementNoGUI
   answers. A first run's failures show in the dialog's verdict and the log. Writes: the measurement's folder in the project
   directory. */
ORQ_API int gORQ_Project_MeasureWithGUI(wchar_t* id, unsigned int capacity, int mode, int flags,
                                        ORQ_WindowHandle parent);
/* Starts a measurement on the kernel's threads and writes its identifier:
   a new project from the template of gORQ_Project_UseTemplate (required:
   4 without), named by gORQ_Project_SetName, with the images of
   gORQ_Project_AddImage; flags (eMeasureFlag) switch steps off.
   Without a template set, a measured project is measured again when id
   holds its identifier ("/projects/<name>/project.obj", as
   gORQ_Project_LoadMeasurement and an earlier start wrote it; with a
   template the start makes a new measurement whatever id holds): the measurement is opened (loaded from the project directory when
   it is not), the images of gORQ_Project_AddImage are added to it, and
   the run follows the flags and the settings of the template stored with
   the project, as the dialog's further run does: only the images not
   measured (oriented) yet unless ReMeasureAllImages (ReOrientAllImages),
   the assignment made afresh unless KeepPointAssignment. A run that fails,
   ends with fewer points or is stopped midway leaves the project's
   results and file as they were before it (the wait answers 1). 4 when
   the identifier does not end within capacity, names no measurement, or
   comes with a name set (a further run keeps the project's name); an image refused then answers 1 and measures nothing, and
   the images added before it stay in the project (its file lists them)
   for its next run. A refused further run leaves id as it was. Returns at
   once; wait with gORQ_Project_WaitForMeasurementNoGUI, follow it with the
   progress callback. 5 while another measurement runs (one at a time), 1
   when the project cannot be made, an image cannot be added (the log
   names each refused file and why), or the template's settings switch off
   every stage the flags ask for, so that the run would measure nothing
   (the log names the switches); nothing is left running and no project
   is left behind. Every start, also a refused one, takes the template,
   name and images set before it: nothing is left for the next. Writes:
   the project's folder <project directory>/<name>/ (project file, copies
   of the images). The warnings that make the quality verdict "passed with
   warnings" (a scale bar that disagrees with the reference points, points
   missing, ...) go to the log as well as into the protocol. */
ORQ_API int gORQ_Project_StartMeasureNoGUI(wchar_t* id, unsigned int capacity, int flags);
/* Waits for the measurement id (empty: the one started last) to end, from
   any thread. milliseconds < 0 waits without limit. 0 when it ended, 10
   when it was stopped; 9 on time-out (it goes on), 8 when no measurement
   runs or its end was waited for already, 2 when the library is released
   (by any thread or the progress callback) before the measurement ended;
   1 when it failed: the adjustment found no result, an image went
   unmeasured because the project's copy of it did not read whole (the
   verdict iOverallResults is then failed), or the project file could not
   be written at its end (the log says why; closing the measurement tries
   again). A failed run of a project that held measured points, or one that
   ends with fewer points than it held, leaves the project as it was
   before the run. The results stay loaded: open the identifier with
   gORQ_Object_Open. */
ORQ_API int gORQ_Project_WaitForMeasurementNoGUI(const wchar_t* id, int milliseconds);
/* Loads a project file: a project's own file (<folder>/<name>/<name>.xpk)
   where it lies, any other (an exported XPK) into the project directory.
   0 and the measurement's identifier in id; 4 for a path that is no regular
   file; 1 when the file holds no project, or a project of its name is
   loaded already (by an earlier load or import: close it first) or has its
   folder in the project directory (nothing is overwritten); 5 while that
   project is measured or held open. The loaded measurement becomes the
   active one. An image whose photograph is lost (the project's copy of its
   file missing, the file it was added from gone or changed) is named in
   the log: it cannot be measured again, shown or exported until the file
   is back. */
ORQ_API int gORQ_Project_LoadMeasurement(const wchar_t* file, wchar_t* id, unsigned int capacity);
/* The identifier of the active measurement: the one loaded or started
   last and not closed since. 8 when there is none (id then empty). */
ORQ_API int gORQ_Project_GetActiveMeasurement(wchar_t* id, unsigned int capacity);
/* Saves the measurement id into its project file and unloads it. 5 while it
   is measured (without GUI: until gORQ_Project_WaitForMeasurementNoGUI
   would answer its end, which may come a little after the kernel's work)
   or a handle holds it open, 4 when no such measurement is
   loaded. 1 when it cannot be saved (the log says why; it stays loaded):
   also when the project's copy of an image file is missing and the file it
   was added from is not the one it was then (its size and CRC-32, recorded
   when the copy was made, differ) or does not read. A photograph lost
   before (its copy and the file it was added from both gone) is not lost
   by the close: it closes (the load named the image in the log).
   Writes: <project directory>/<name>/<name>.xpk and its images. */
ORQ_API int gORQ_Project_CloseMeasurement(const wchar_t* id);
/* Adds measured image points (uncoded targets) to the image imageIndex
   (from 0) of a loaded measurement: count point numbers, and xy with an x,
   y pair (pixels) for each (finite; count at most 1000000). Writes: the
   measurement's project file, before the call returns (1, and nothing
   changed, when it cannot be written). */
ORQ_API int gORQ_Project_AddImagePoints(const wchar_t* measurementId, int imageIndex, const int* numbers,
                                        const double* xy, unsigned int count);

/* The number of projects in the project directory. */
ORQ_API int gORQ_Project_GetProjectCount(unsigned int* count);
/* The names of the first capacity projects of the project directory (4 when
   no name could be read). */
ORQ_API int gORQ_Project_GetProjectList(sORQ_ProjectInfo* projects, unsigned int capacity);

/* Reads of a measurement opened with gORQ_Object_Open (4 for a handle of a
   component). Lengths in the working unit, angles in the angle unit. */
/* The measurement's name. */
ORQ_API int gORQ_Project_GetName(void* handle, wchar_t* name, unsigned int capacity);
/* The number of adapters of the measurement's template. */
ORQ_API int gORQ_Project_GetAdapterCount(void* handle, unsigned int* count);
/* The number of cameras of the measurement (indices 0 to count - 1). */
ORQ_API int gORQ_Project_GetCameraCount(void* handle, unsigned int* count);
/* The number of images of the measurement (indices 0 to count - 1). */
ORQ_API int gORQ_Project_GetImageCount(void* handle, unsigned int* count);
/* The number of scale bars of the measurement. */
ORQ_API int gORQ_Project_GetScaleCount(void* handle, unsigned int* count);
/* The number of point numbers the adapter search assigned to the adapter
   adapterIndex (from 0); 4 for an index beyond the adapters. */
ORQ_API int gORQ_Project_GetAdapterResultCount(void* handle, int adapterIndex, unsigned int* count);
/* The number of measured points of a type (ePointTypes). */
ORQ_API int gORQ_Project_GetCoordinateCount(void* handle, unsigned int* count, int pointType);
/* The number of measured points whose number is one of the filterCount
   numbers of filter. */
ORQ_API int gORQ_Project_GetFilteredCoordinateCount(void* handle, unsigned int* count, const int* filter,
                                                    unsigned int filterCount);
/* The first capacity measured points of a type (ePointTypes), in the
   kernel's order, with their valid bits. A capacity of 0 gives 4, as for
   every list read: gORQ_Project_GetCoordinateCount gives the count. */
ORQ_API int gORQ_Project_GetCoordinates(void* handle, sORQ_Point* points, unsigned int capacity, int pointType);
/* The first capacity measured points whose number is one of the
   filterCount numbers of filter. */
ORQ_API int gORQ_Project_GetFilteredCoordinates(void* handle, sORQ_Point* points, unsigned int capacity,
                                                const int* filter, unsigned int filterCount);
/* The first capacity scale bars of the measurement with their measured
   lengths and end points. */
ORQ_API int gORQ_Project_GetScales(void* handle, sORQ_Scale* scales, unsigned int capacity);
/* The exterior orientation (pose) of the image imageIndex (from 0): its
   number and name, position and angles where oriented (valid bits); 4 for
   an index beyond the images. */
ORQ_API int gORQ_Project_GetEor(void* handle, sORQ_6DoF* pose, int imageIndex);
/* The calibrated camera cameraIndex (from 0) of the measurement: the
   values the bundle adjustment estimated; its calibration flags say which
   parameters the measurement's runs adjust (see gORQ_Project_GetCamera). */
ORQ_API int gORQ_Project_GetIor(void* handle, sORQ_Camera* camera, int cameraIndex);
/* The camera cameraIndex (from 0) as the measurement started with it
   (before calibration): name, transfer mode, principal distance,
   distortion, resolution and sensor as the project took them from the
   catalogue and keeps them in its file, whatever the catalogue's camera
   became since, and so are its calibration flags (every further run of the
   measurement adjusts the parameters flagged, whatever the catalogue's
   locks became); the rest (type, transfer folder, identifier, description)
   as the catalogue holds it now. A project file written before projects
   kept their camera answers the catalogue's camera as it is now, one
   written before they kept its flags the catalogue's flags (and its runs
   adjust those). */
ORQ_API int gORQ_Project_GetCamera(void* handle, sORQ_Camera* camera, int cameraIndex);
/* The quality figures and verdicts of the measurement (DBL_MAX and
   orq_QualityState_NotChecked before a bundle adjustment ran). */
ORQ_API int gORQ_Project_GetMagicNumbers(void* handle, sORQ_MagicNumbers* numbers);
/* The adapter adapterIndex (from 0): its name and at most uCapacity point
   numbers the adapter search assigned. */
ORQ_API int gORQ_Project_GetAdapterResult(void* handle, int adapterIndex, sORQ_AdapterResult* result);
/* Activates (true) or deactivates the measured points with the count
   numbers given (handle opened for writing: 7 otherwise; 4, and nothing
   changed, when one of them is no point of the measurement); a deactivated
   point stays but takes no part in the next adjustment. Writes: the
   project file, before the call returns (1, and nothing changed, when it
   cannot be written). */
ORQ_API int gORQ_Project_SetPointActive(void* handle, const unsigned int* numbers, unsigned int count, bool active);
/* Deletes the measured points with the count numbers given (handle opened
   for writing); 4, and nothing changed, when one of them is no point of
   the measurement (the log names it). Their uncoded targets are left
   without a point (gORQ_Project_Export2dPoints labels them); coded targets
   keep their code. Writes: the project file, before the call returns (1,
   and nothing changed, when it cannot be written). */
ORQ_API int gORQ_Project_DeletePoint(void* handle, const unsigned int* numbers, unsigned int count);

/* Imports and exports read regular files only (4 for a FIFO, a device or a
   folder). An export writes through a new temporary file beside its target
   and refuses (4) a target that is a symbolic link, a FIFO, a device, a
   folder or a read-only file; an export of nothing (no point in the range,
   no target in the image, no oriented image) gives 4 and writes no file. An existing target file is replaced. The
   measurement must be loaded (4 otherwise). */
/* Imports an exported project file into the project directory and loads
   it; its results are those of gORQ_Project_LoadMeasurement. Writes: the
   project's folder in the project directory. */
ORQ_API int gORQ_Project_ImportXPK(const wchar_t* path);
/* Writes the measurement as one project file at path (images inside), for
   gORQ_Project_ImportXPK elsewhere. */
ORQ_API int gORQ_Project_ExportXPK(const wchar_t* measurementId, const wchar_t* path);
/* Writes the measured points numbered beginPointNumber to endPointNumber
   (both included; 0 and 0: every point) as an OBC text file: one line per
   point, "number X Y Z" and, where known, " Sx Sy Sz", in millimetres,
   separated by spaces. 4 when end < begin (other than 0, 0). */
ORQ_API int gORQ_Project_Export3dPoints(const wchar_t* measurementId, const wchar_t* path, int beginPointNumber,
                                        int endPointNumber);
/* Writes the targets measured in the image imageIndex (from 0) in the
   sidecar layout (<image>.zobs: point number, x, y in pixels, coded flag).
   Targets of a point carry its number. Uncoded targets without a point
   follow the line "# uncoded targets without a point; their numbers are
   labels of this image" and carry labels above every point number of the
   measurement: a label never equals a point's number, so a host joining
   the files by number tells them apart by that line or by the labels lying
   above gORQ_Project_GetCoordinates' numbers. An image measured and never
   oriented (a run of the measuring stage alone) gives its targets as
   found: coded ones by their code, the uncoded ones as targets without a
   point. */
ORQ_API int gORQ_Project_Export2dPoints(const wchar_t* measurementId, const wchar_t* path, int imageIndex);
/* Writes every image of the measurement as <image name>.png (the name
   without its extension; of images whose names differ only there, each
   after the first as <image name>_<image number>.png) into the folder
   path (made when missing; a refused export takes back the folders it
   made), every one or none: a picture's name that a folder, a link, a
   FIFO, a device or a read-only file holds in the folder refuses the
   export (4) before any file is written. Other files in the folder are
   left as they are. An export cut off (the process killed while its
   pictures go in) leaves the earlier pictures it had set aside in a hidden
   folder beside them; the next export into that folder puts each back
   whose name is free, keeps the others there, and the log names each. */
ORQ_API int gORQ_Project_ExportImages(const wchar_t* measurementId, const wchar_t* path);
/* Writes the poses of the oriented images as an EOR text file (number,
   name, X Y Z in millimetres, omega phi kappa in radians). */
ORQ_API int gORQ_Project_ExportEor(const wchar_t* measurementId, const wchar_t* path);
/* Writes the measurement's calibrated first camera (index 0) as an IOR
   file: gORQ_Project_ExportCameraIor with cameraIndex 0. */
ORQ_API int gORQ_Project_ExportIor(const wchar_t* measurementId, const wchar_t* path);
/* Writes the calibrated camera cameraIndex (from 0, as gORQ_Project_GetIor
   counts) of the measurement as an IOR file; 4 for a negative index or one
   beyond the measurement's cameras, and 4 while the measurement holds no
   adjustment result (none ran, or the first one failed: its cameras hold
   their start values) (no file is written). */
ORQ_API int gORQ_Project_ExportCameraIor(const wchar_t* measurementId, const wchar_t* path, int cameraIndex);

/* ---- GUI ----------------------------------------------------------------- */

/* The component gallery, modal on the thread of gORQ_Init, on top of
   parent. Mode 3 shows the component pages besides settings and about;
   page: see eComponentPages. 0 once the gallery was shown, 1 on another
   thread. Writes: the kernel database and the user's settings, as the
   user changes them. */
ORQ_API int gORQ_GUI_ShowComponentGallery(ORQ_WindowHandle parent, int mode, int page);
/* The add-images dialog, modal on the thread of gORQ_Init: the images the
   user picks are added as by gORQ_Project_AddImage. 0 once it was shown,
   1 on another thread. */
ORQ_API int gORQ_GUI_ShowAddImages(ORQ_WindowHandle parent);

#ifdef __cplusplus
}
#endif

#endif
