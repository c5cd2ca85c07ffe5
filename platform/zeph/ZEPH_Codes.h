/*
 * Codes of the ZEPH kernel: value types, results, commands, events, lock
 * modes, units, interface and page names and the column indices that callers
 * rely on. Shared by the kernel and every caller, so both agree on one list.
 * README.md in this folder explains each choice.
 */
#ifndef ZEPH_CODES_H
#define ZEPH_CODES_H

#include <cfloat>

namespace zeph {

// --- undefined values --------------------------------------------------------
// A column that holds no value answers these instead of failing.
constexpr int ZEPH_UNDEFINED_INT = static_cast<int>(0xFEDCDCEFu);
constexpr long long ZEPH_UNDEFINED_INT64 = static_cast<long long>(ZEPH_UNDEFINED_INT);
constexpr double ZEPH_UNDEFINED_DOUBLE = DBL_MAX;

// The most points, poses or scale bars one item holds and one import reads
// (reference sets, adapters, point files); more are refused as bad input.
constexpr unsigned ZEPH_MAX_ITEM_POINTS = 100000;

// --- value types (sZEPH_Value::iType, sZEPH_DataInfo::iType) -----------------
enum eZEPH_ValueType : int {
  ZEPH_TYPE_NONE = 0,
  ZEPH_TYPE_INT = 1,          // int
  ZEPH_TYPE_DOUBLE = 2,       // double
  ZEPH_TYPE_WSTRING = 4,      // wide string
  ZEPH_TYPE_FLAG = 5,         // bool
  ZEPH_TYPE_INT_LIST = 6,     // list of int
  ZEPH_TYPE_WSTRING_LIST = 9, // list of wide strings
  ZEPH_TYPE_INT64 = 16,       // 64-bit int (times in seconds, state bit sets)
  ZEPH_TYPE_BLOB = 32,        // bytes: uint64 byte count, then the bytes
  ZEPH_TYPE_DOUBLE_LIST = 64, // list of double
};

// --- unit kinds of a column (sZEPH_DataInfo::iUnitKind) ----------------------
enum eZEPH_UnitKind : int {
  ZEPH_UNITKIND_NONE = 0,
  ZEPH_UNITKIND_LENGTH = 1, // stored in millimetres
  ZEPH_UNITKIND_ANGLE = 2,  // stored in radians
};

// --- length units (SetUnits) -------------------------------------------------
enum eZEPH_LengthUnit : int {
  ZEPH_LENGTH_MM = 1, ZEPH_LENGTH_CM = 2, ZEPH_LENGTH_DM = 3, ZEPH_LENGTH_M = 4,
  ZEPH_LENGTH_KM = 5, ZEPH_LENGTH_INCH = 6, ZEPH_LENGTH_FEET = 7, ZEPH_LENGTH_YARD = 8,
};
// --- angle units (SetUnits) --------------------------------------------------
enum eZEPH_AngleUnit : int { ZEPH_ANGLE_DEGREE = 1, ZEPH_ANGLE_GON = 2, ZEPH_ANGLE_RAD = 3 };

// --- results of every gZEPH_* function and session method -------------------
enum eZEPH_Result : int {
  ZEPH_OK = 0,
  ZEPH_E_FAILED = 1,        // anything not listed below
  ZEPH_E_ARGUMENT = 2,      // null pointer, value out of range
  ZEPH_E_HANDLE = 3,        // unknown or destroyed session / interface handle
  ZEPH_E_NOT_FOUND = 4,     // no such interface name, object path or page
  ZEPH_E_NO_PAGE = 5,       // no page selected
  ZEPH_E_COLUMN = 6,        // column index out of range
  ZEPH_E_TYPE = 7,          // value type does not match the column
  ZEPH_E_LOCKED = 8,        // another interface holds a conflicting lock
  ZEPH_E_NOT_EDITING = 9,   // write without an open edit (command 1 or 2)
  ZEPH_E_NO_ROW = 10,       // cursor at the end, or row index out of range
  ZEPH_E_READ_ONLY = 11,    // column or page cannot be written
  ZEPH_E_DATABASE = 12,     // kernel database cannot be read or written
  ZEPH_E_MODULE = 13,       // module not loaded or not started
  ZEPH_E_LOGIN = 14,        // not logged in, or wrong user or password
  ZEPH_E_COMMAND = 15,      // command not available on this page or state
  ZEPH_E_IN_USE = 16,       // item used by a template: kept
  ZEPH_E_FILTER = 17,       // filter text malformed: filter unchanged
  ZEPH_E_BUFFER = 18,       // output buffer too small: truncated, terminated
  ZEPH_E_UNSUPPORTED = 19,  // not offered by this interface
  ZEPH_E_TIMEOUT = 20,
};

// --- commands (gZEPH_DataInterface_ExecCommand) -------------------------------
// Powers of two, so a command-state word holds one bit per command.
enum eZEPH_Command : unsigned {
  ZEPH_CMD_EDIT = 1,          // begin edit; on command pages also a new command row
  ZEPH_CMD_NEW = 2,           // new row / new catalogue item (opens the edit)
  ZEPH_CMD_DUPLICATE = 8,     // duplicate the current row / item (opens the edit)
  ZEPH_CMD_DELETE = 16,       // delete the current row / item (opens the edit)
  ZEPH_CMD_COMMIT = 128,      // apply the edit, persist, fire events; ends the edit
  ZEPH_CMD_ROLLBACK = 256,    // discard the edit; ends the edit
  ZEPH_CMD_FILL = 2048,       // Template_Components, AdapterGroup_Adapter: list every item again
  ZEPH_CMD_EXECUTE = 8192,    // command pages: run the committed command row
  ZEPH_CMD_END_EDIT = 16384,  // leave the edit state; an uncommitted edit is discarded
};

// --- lock modes (gZEPH_DataInterface_GetLockMode) ----------------------------
enum eZEPH_LockMode : int { ZEPH_LOCK_NONE = 0, ZEPH_LOCK_READ = 1, ZEPH_LOCK_WRITE = 2 };

// --- filter modes and sort orders --------------------------------------------
enum eZEPH_FilterMode : int { ZEPH_FILTER_FREETEXT = 0, ZEPH_FILTER_EXACT = 1 };
enum eZEPH_SortOrder : int { ZEPH_SORT_NONE = 0, ZEPH_SORT_ASCENDING = 1, ZEPH_SORT_DESCENDING = 2 };

// --- events ------------------------------------------------------------------
// Session callback classes (cZEPH_Conduit::SetEventCB).
enum eZEPH_EventClass : int {
  ZEPH_CLASS_INSTANCE = 3, // catalogue changes (138)
  ZEPH_CLASS_MODELS = 20,  // catalogue changes (138) and object changes (139)
};
// Event ids (sZEPH_Event::iEvent).
enum eZEPH_Event : int {
  ZEPH_EVENT_MEASURE = 133,           // interface event with a sub-code below
  ZEPH_EVENT_CATALOG_CHANGED = 138,   // a catalogue item was added, changed or deleted
  ZEPH_EVENT_OBJECT_CHANGED = 139,    // a commit changed an object (path in the event)
};
// Sub-codes of event 133 (0xE0100 + n where the kernel defines them).
enum eZEPH_SubCode : int {
  ZEPH_SUB_IMAGE_ARRIVED_0 = 0,
  ZEPH_SUB_IMAGE_ARRIVED_1 = 1,
  ZEPH_SUB_IMAGE_ARRIVED_5 = 5,
  ZEPH_SUB_MEASURE_START = 917761,      // start / all images oriented
  ZEPH_SUB_MEASURE_FINISHED = 917762,
  ZEPH_SUB_RUN_START_A = 917764,
  ZEPH_SUB_RUN_START_B = 917765,
  ZEPH_SUB_IMAGE_MEASURED = 917768,
  ZEPH_SUB_BUNDLE_START = 917775,
  ZEPH_SUB_BUNDLE_FINISHED = 917776,
  ZEPH_SUB_ORIENT_START = 917781,
  ZEPH_SUB_ORIENT_FINISHED = 917782,
  ZEPH_SUB_CAMERA_SEARCH = 917784,
  ZEPH_SUB_CAMERA_CONNECTED = 917785,
  ZEPH_SUB_RESOLUTION_MISMATCH = 917786,
  // Chosen by the kernel (not fixed elsewhere).
  ZEPH_SUB_PROGRESS = 917790,
  ZEPH_SUB_POINTS_3D = 917791,
  ZEPH_SUB_SCALES = 917792,
  ZEPH_SUB_MAGIC_NUMBERS = 917793,
  ZEPH_SUB_CAMERA_EVENT = 917794, // sZEPH_Event::llValue: camera event 1..4
};
// Bits of sZEPH_Event::llValue of ZEPH_SUB_MEASURE_FINISHED (0: the run
// ended and its results are saved).
enum eZEPH_FinishedBits : int {
  ZEPH_FINISHED_STOPPED = 1, // stopped before its last step
  ZEPH_FINISHED_UNSAVED = 2, // the project file could not be written (the
                             // reason is on the measure command's row);
                             // the results stay loaded
  ZEPH_FINISHED_UNMEASURED = 4, // images were left unmeasured because their
                                // pixels did not read (each with its reason
                                // on the measure command's row)
  ZEPH_FINISHED_KEPT = 8,       // the run failed, ended with fewer points
                                // than the project held, or was stopped
                                // after it began to measure images, orient
                                // or assign and before its adjustment
                                // ended: the project keeps
                                // its results from before the run (the
                                // reason is on the measure command's row)
};

// --- component kinds (catalogue column 5, Template_Components column 2) ------
enum eZEPH_ComponentKind : int {
  ZEPH_KIND_REFERENCE = 1,
  ZEPH_KIND_CAMERA = 2,
  ZEPH_KIND_SCALE = 3,
  ZEPH_KIND_ADAPTER_MULTI = 4,
  ZEPH_KIND_ADAPTER_MULTI_POSES = 5,
  ZEPH_KIND_ADAPTER_TWO = 6,
  ZEPH_KIND_ADAPTER_TWO_ALT = 7,
  ZEPH_KIND_ADAPTER_GROUP = 8,
  ZEPH_KIND_TEMPLATE = 9,
};

// --- modules -----------------------------------------------------------------
constexpr const wchar_t* ZEPH_MODULE_ORQ = L"orq";
constexpr const char* ZEPH_MODULE_ORQ_EL = "orqEL";
constexpr const char* ZEPH_MODULE_DEMO_EL = "DemoEL";

// --- login defaults ------------------------------------------------------------
// The kernel accepts the user and password configured for it (environment
// ZEPH_KERNEL_USER / ZEPH_KERNEL_PASSWORD); these are the defaults of both
// sides, changeable on both sides, never logged.
constexpr const wchar_t* ZEPH_DEFAULT_USER = L"orq";
constexpr const wchar_t* ZEPH_DEFAULT_PASSWORD = L"orq-kernel";

// --- interface names (cZEPH_Conduit::CreateDI / CreateFI) --------------------
constexpr const wchar_t* ZEPH_DI_CAMERA_CATALOG = L"kernel:Camera_Catalog";
constexpr const wchar_t* ZEPH_DI_TEMPLATE_CATALOG = L"kernel:Template_Catalog";
constexpr const wchar_t* ZEPH_DI_SCALE_CATALOG = L"kernel:Scale_Catalog";
constexpr const wchar_t* ZEPH_DI_REFERENCE_CATALOG = L"kernel:Reference_Catalog";
constexpr const wchar_t* ZEPH_DI_ADAPTER_CATALOG = L"kernel:Adapter_Catalog";
constexpr const wchar_t* ZEPH_DI_REFERENCE_CREATE = L"kernel:Reference_CreateDI";
constexpr const wchar_t* ZEPH_DI_ADAPTER_CMD = L"kernel:Adapter_CmdDI";
constexpr const wchar_t* ZEPH_DI_TEMPLATE_CMD = L"kernel:Template_CmdDI";
constexpr const wchar_t* ZEPH_DI_PROJECT_CMD = L"kernel:Project_CmdDI";
constexpr const wchar_t* ZEPH_DI_ADD_IMAGES = L"kernel:AddImages";
constexpr const wchar_t* ZEPH_PATH_GLOBALS = L"/globals.obj";
constexpr const wchar_t* ZEPH_FI_CAMERA = L"kernel:Camera_FI";
constexpr const wchar_t* ZEPH_FI_SCALE = L"kernel:Scale_FI";
constexpr const wchar_t* ZEPH_FI_REFERENCE = L"kernel:Reference_FI";
constexpr const wchar_t* ZEPH_FI_TEMPLATE = L"kernel:Template_FI";
constexpr const wchar_t* ZEPH_FI_ADAPTER = L"kernel:Adapter_FI";
constexpr const wchar_t* ZEPH_FI_POINTCLOUD = L"kernel:PointCloud_FI";

// --- page names ----------------------------------------------------------------
constexpr const wchar_t* ZEPH_PAGE_CAMERA_CATALOG = L"CameraCatalog_Items";
constexpr const wchar_t* ZEPH_PAGE_TEMPLATE_CATALOG = L"TemplateCatalog_Items";
constexpr const wchar_t* ZEPH_PAGE_SCALE_CATALOG = L"ScaleCatalog_Items";
constexpr const wchar_t* ZEPH_PAGE_REFERENCE_CATALOG = L"ReferenceCatalog_Items";
constexpr const wchar_t* ZEPH_PAGE_ADAPTER_CATALOG = L"AdapterCatalog_Items";
constexpr const wchar_t* ZEPH_PAGE_CAMERA_DEFAULT = L"Camera_Default";
constexpr const wchar_t* ZEPH_PAGE_SCALE_DEFAULT = L"Scale_Default";
constexpr const wchar_t* ZEPH_PAGE_REFERENCE_DEFAULT = L"Reference_Default";
constexpr const wchar_t* ZEPH_PAGE_REFERENCE_POINTS = L"Reference_Points";
constexpr const wchar_t* ZEPH_PAGE_REFERENCE_IMPORT = L"Reference_Import";
constexpr const wchar_t* ZEPH_PAGE_ADAPTER_DEFAULT = L"Adapter_Default";
constexpr const wchar_t* ZEPH_PAGE_ADAPTER_SOURCE_PNTS = L"Adapter_SourcePnts";
constexpr const wchar_t* ZEPH_PAGE_ADAPTER_TARGET_PNTS = L"Adapter_TargetPnts";
constexpr const wchar_t* ZEPH_PAGE_ADAPTER_TARGET_EORS = L"Adapter_TargetEors";
constexpr const wchar_t* ZEPH_PAGE_ADAPTER_TWO_POINTS = L"Adapter_TwoPoints";
constexpr const wchar_t* ZEPH_PAGE_ADAPTER_TARGET_DISTANCES = L"Adapter_TargetDistances";
constexpr const wchar_t* ZEPH_PAGE_ADAPTER_COMMAND = L"Adapter_Command";
constexpr const wchar_t* ZEPH_PAGE_ADAPTERGROUP_DEFAULT = L"AdapterGroup_Default";
constexpr const wchar_t* ZEPH_PAGE_ADAPTERGROUP_ADAPTER = L"AdapterGroup_Adapter";
constexpr const wchar_t* ZEPH_PAGE_TEMPLATE_DEFAULT = L"Template_Default";
constexpr const wchar_t* ZEPH_PAGE_TEMPLATE_COMPONENTS = L"Template_Components";
constexpr const wchar_t* ZEPH_PAGE_TEMPLATE_SETTINGS = L"Template_Settings";
constexpr const wchar_t* ZEPH_PAGE_TEMPLATE_COMMAND = L"Template_Command";
constexpr const wchar_t* ZEPH_PAGE_GLOBALS_K5PROFILES = L"Globals_K5Profiles";
constexpr const wchar_t* ZEPH_PAGE_POINTCLOUD_POINTS = L"PointCloud_Points";

// --- columns of the catalogue pages (<Kind>Catalog_Items) ---------------------
enum eZEPH_CatalogColumn : int {
  ZEPH_COL_CAT_NAME = 0,        // wide string
  ZEPH_COL_CAT_DESCRIPTION = 1, // wide string
  ZEPH_COL_CAT_CREATED = 2,     // int64 seconds since 1970 (read-only)
  ZEPH_COL_CAT_MODIFIED = 3,    // int64 seconds since 1970 (read-only)
  ZEPH_COL_CAT_PATH = 4,        // wide string, the item's object path (read-only)
  ZEPH_COL_CAT_KIND = 5,        // int eZEPH_ComponentKind (adapter kinds writable on a new row)
  ZEPH_COL_CAT_REFTYPE = 6,     // int reference point type 0/1/2 (reference catalogue)
};

// --- columns of Template_Components / Project_Components --------------------
enum eZEPH_ComponentColumn : int {
  ZEPH_COL_COMP_HANDLE = 0, // wide string, the component's object path
  ZEPH_COL_COMP_HEADER = 1, // wide string, the component's name
  ZEPH_COL_COMP_KIND = 2,   // int eZEPH_ComponentKind
  ZEPH_COL_COMP_AMOUNT = 3, // int; 0 = not used by the template
};


// --- columns of Project_Cameras ------------------------------------------------
// 5 to 18 (ck, Xh, Yh, A1-C2, resolution, sensor) hold what the last bundle
// adjustment left; the fourteen columns from ZEPH_COL_PROJECT_CAMERA_START on
// hold them in the same order as the project took them from its camera
// (read-only; empty in a project file written before they were kept).
// ZEPH_COL_PROJECT_CAMERA_LOCKS holds the camera's lock flags as the project
// took them, bit k for parameter k of ck, Xh, Yh, A1-A3, B1, B2, C1, C2
// (read-only int; the runs adjust the parameters whose bit is clear; empty
// in a project file written before they were kept, whose runs take the
// catalogue camera's flags).
enum eZEPH_ProjectCameraColumn : int {
  ZEPH_COL_PROJECT_CAMERA_START = 19,
  ZEPH_COL_PROJECT_CAMERA_START_COUNT = 14,
  ZEPH_COL_PROJECT_CAMERA_LOCKS = 33,
  ZEPH_PROJECT_CAMERA_PARAMETERS = 10,
};

// --- Project_Command (column 2) ------------------------------------------------
// 0, 2, 6, 9 and 12 are the kernel's; the others serve the library's C API.
// Arguments by column: README.md ("Projects").
enum eZEPH_ProjectCommand : int {
  ZEPH_PROJECT_CREATE = 0,
  ZEPH_PROJECT_MEASURE = 2,
  ZEPH_PROJECT_ADD_IMAGES = 6,
  ZEPH_PROJECT_OPEN = 9,
  ZEPH_PROJECT_IMPORT_FIXED_REFERENCE = 12,
  ZEPH_PROJECT_CLOSE = 20,
  ZEPH_PROJECT_LOAD_FILE = 21,
  ZEPH_PROJECT_IMPORT_XPK = 22,
  ZEPH_PROJECT_EXPORT_XPK = 23,
  ZEPH_PROJECT_EXPORT_3D_POINTS = 24,
  ZEPH_PROJECT_EXPORT_2D_POINTS = 25,
  ZEPH_PROJECT_EXPORT_IMAGES = 26,
  ZEPH_PROJECT_EXPORT_EOR = 27,
  ZEPH_PROJECT_EXPORT_IOR = 28,
  ZEPH_PROJECT_ADD_IMAGE_POINTS = 29,
  ZEPH_PROJECT_DELETE_POINTS = 30,
  ZEPH_PROJECT_SET_POINTS_ACTIVE = 31,
  ZEPH_PROJECT_DISCARD = 32,
};
// Columns of Project_Command beyond the ones hosts know (0 name, 1 template,
// 2 command, 5 camera, 6 paths, 7-14 and 24-25 steps, 21 folder, 23 overwrite,
// 26 file, 27 format).
enum eZEPH_ProjectCommandColumn : int {
  ZEPH_COL_PCMD_NUMBER1 = 28,  // int: first point number, image or camera index
  ZEPH_COL_PCMD_NUMBER2 = 29,  // int: last point number
  ZEPH_COL_PCMD_NUMBERS = 30,  // int list: point numbers
  ZEPH_COL_PCMD_ACTIVE = 31,   // flag: activate (true) or deactivate
  ZEPH_COL_PCMD_RESULT = 32,   // int, read-only: eZEPH_Result of the last run of the row
  ZEPH_COL_PCMD_REASON = 33,   // wide string, read-only: why it failed
  ZEPH_COL_PCMD_POINTS = 34,   // double list: x, y pairs (pixels) of added image points
  ZEPH_COL_PCMD_OUTCOMES = 35, // int list, read-only: an add-images row's eZEPH_AddImageOutcome a path
};
// What became of each path of an add-images row (ZEPH_COL_PCMD_OUTCOMES);
// the reason column says why in words.
enum eZEPH_AddImageOutcome : int {
  ZEPH_ADD_ADDED = 0,
  ZEPH_ADD_REFUSED = 1,       // any refusal not below (no image, no camera, the command refused)
  ZEPH_ADD_MISFIT = 2,        // its resolution does not fit the camera
  ZEPH_ADD_HELD_ALREADY = 3,  // the photograph is one of the project's images already
};
// Project_FixReferencePnts column 10: written and committed, it runs.
enum eZEPH_FixedReferenceCommand : int {
  ZEPH_FIXREF_ASSIGN_BY_NUMBER = 1,
  ZEPH_FIXREF_ASSIGN_BY_GEOMETRY = 2,
  ZEPH_FIXREF_APPLY = 3,
};
// Project_Progress column 12 (the host's control value).
enum eZEPH_MeasureControl : int { ZEPH_CONTROL_CONTINUE = 0, ZEPH_CONTROL_ACQUISITION_FINISHED = 2, ZEPH_CONTROL_STOP = 3 };
// Project_Progress column 0 (the run's state).
enum eZEPH_MeasureState : int { ZEPH_MEASURE_IDLE = 0, ZEPH_MEASURE_RUNNING = 1, ZEPH_MEASURE_DONE = 2, ZEPH_MEASURE_STOPPED = 3 };

// --- project, image and camera-check pages ----------------------------------------
constexpr const wchar_t* ZEPH_PAGE_PROJECT_COMMAND = L"Project_Command";
constexpr const wchar_t* ZEPH_PAGE_PROJECT_DEFAULT = L"Project_Default";
constexpr const wchar_t* ZEPH_PAGE_PROJECT_SETTINGS = L"Project_Settings";
constexpr const wchar_t* ZEPH_PAGE_PROJECT_COMPONENTS = L"Project_Components";
constexpr const wchar_t* ZEPH_PAGE_PROJECT_PROGRESS = L"Project_Progress";
constexpr const wchar_t* ZEPH_PAGE_PROJECT_IMAGES = L"Project_Images";
constexpr const wchar_t* ZEPH_PAGE_PROJECT_CAMERAS = L"Project_Cameras";
constexpr const wchar_t* ZEPH_PAGE_PROJECT_MEASURED_3D = L"Project_Measured3dPnts";
constexpr const wchar_t* ZEPH_PAGE_PROJECT_TARGETS = L"Project_TargetPnts";
constexpr const wchar_t* ZEPH_PAGE_PROJECT_PROJECTED = L"Project_ProjectedPnts";
constexpr const wchar_t* ZEPH_PAGE_PROJECT_SCALES = L"Project_Scales";
constexpr const wchar_t* ZEPH_PAGE_PROJECT_MAGIC_NUMBERS = L"Project_MagicNumbers";
constexpr const wchar_t* ZEPH_PAGE_PROJECT_BUNDLE = L"Project_Bundle";
constexpr const wchar_t* ZEPH_PAGE_PROJECT_FIXED_REFERENCE = L"Project_FixReferencePnts";
constexpr const wchar_t* ZEPH_PAGE_PROJECT_ADAPTER_RESULTS = L"Project_AdapterResults";
constexpr const wchar_t* ZEPH_PAGE_IMAGE_DEFAULT = L"Image_Default";
constexpr const wchar_t* ZEPH_PAGE_IMAGE_OBSERVATIONS = L"Image_Observations";
// Image_Default: read past the page's columns (GetDataCnt leaves it out,
// nothing stores it), the reason the pixels (column 1) read empty, as a wide
// string: the file that is missing, changed or does not read. Empty when
// they read.
constexpr int ZEPH_COL_IMAGE_PIXELS_FAILURE = 10;
constexpr const wchar_t* ZEPH_PAGE_CAMERA_SD_CHECK = L"Camera_SDCheck";
constexpr const wchar_t* ZEPH_PAGE_CAMERA_FTP_CHECK = L"Camera_FTPCheck";
constexpr const wchar_t* ZEPH_PAGE_CAMERA_K5_CHECK = L"Camera_K5Check";

// Camera events (ZEPH_SUB_CAMERA_EVENT, sZEPH_Event::llValue).
enum eZEPH_CameraEvent : int {
  ZEPH_CAMERA_CONNECTED = 1, ZEPH_CAMERA_DISCONNECTED = 2, ZEPH_CAMERA_IMAGES_WAITING = 3, ZEPH_CAMERA_NO_IMAGES = 4,
};

} // namespace zeph

#endif
