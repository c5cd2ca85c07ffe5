// The library's exports that the wrapper calls, bound by name when the
// assembly loads them. Text goes as zero-terminated UTF-32 arrays.
using System;
using System.Runtime.InteropServices;

namespace OrqBridgeManaged
{
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal unsafe delegate int tORQ_NoGUIProgressCallback(sORQ_NoGUIProgressInfo* info, ulong userValue);

    internal static unsafe class NativeMethods
    {
        const string Lib = "ORQ";
        const CallingConvention CC = CallingConvention.Cdecl;

        // ---- life cycle and settings
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Init(int language);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Release();
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_IsInitialized();
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_GetVersionInfo(int* buffer, int capacity);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_SetWorkingUnit(int unit);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_GetProjectDirectory(int* buffer, uint capacity);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_SetProjectDirectory(int* path);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_SetNoGUIProgressCallback(tORQ_NoGUIProgressCallback callback, ulong userValue);

        // ---- kernel objects
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Object_Open(int* id, int mode, IntPtr* handle);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Object_Close(IntPtr handle);

        // ---- component catalogues
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Components_GetItemCount(int kind, uint* count);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Components_GetItemList(int kind, sORQ_ComponentListItem* items, uint capacity);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Components_Import(int kind, int* name, int* file, int format, int* newId, uint capacity);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Components_Delete(int kind, int* id);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Components_Duplicate(int kind, int* id, int* newId, uint capacity);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Components_CreateCamera(sORQ_Camera* camera, int* newId, uint capacity);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Components_CreateReference(sORQ_Reference* reference, int* newId, uint capacity);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Components_CreateScale(sORQ_Scale* scale, int* newId, uint capacity);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Components_CreateTemplate(sORQ_Template* templ, int* newId, uint capacity);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Components_CreateAdapterTwo(sORQ_AdapterTwo* adapter, int* newId, uint capacity);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Components_CreateAdapterMulti(sORQ_AdapterMulti* adapter, int* newId, uint capacity);

        // ---- component objects
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_References_Obj_UpdateName(IntPtr handle, int* text);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_References_Obj_UpdateDescription(IntPtr handle, int* text);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Template_Obj_UpdateName(IntPtr handle, int* text);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Template_Obj_UpdateDescription(IntPtr handle, int* text);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Scale_Obj_UpdateName(IntPtr handle, int* text);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Scale_Obj_UpdateDescription(IntPtr handle, int* text);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Camera_Obj_UpdateName(IntPtr handle, int* text);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Camera_Obj_UpdateDescription(IntPtr handle, int* text);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Adapter_Obj_UpdateName(IntPtr handle, int* text);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Adapter_Obj_UpdateDescription(IntPtr handle, int* text);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_AdapterGroup_Obj_UpdateName(IntPtr handle, int* text);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_AdapterGroup_Obj_UpdateDescription(IntPtr handle, int* text);

        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_References_Obj_GetPointCount(IntPtr handle, uint* count);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_References_Obj_GetData(IntPtr handle, sORQ_Reference* reference);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_References_Obj_UpdatePoints(IntPtr handle, sORQ_Point* points, uint count);

        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Template_Obj_GetCount(IntPtr handle, sORQ_Template* templ);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Template_Obj_GetData(IntPtr handle, sORQ_Template* templ);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Template_Obj_UpdateData(IntPtr handle, sORQ_Template* templ);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Template_Obj_ImportOld(int* path);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Template_Obj_AddComponent(IntPtr handle, int* id);

        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Scale_Obj_GetData(IntPtr handle, sORQ_Scale* scale);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Scale_Obj_UpdateData(IntPtr handle, int point1, int point2, double distance, byte useNonCodedNearby);

        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Camera_Obj_GetData(IntPtr handle, sORQ_Camera* camera);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Camera_Obj_UpdateData(IntPtr handle, sORQ_Camera* camera);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Camera_Obj_UpdateDistortion(IntPtr handle, sORQ_CameraDistortion* distortion);

        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Adapter_Obj_GetCounts(IntPtr handle, uint* matchPoints, uint* targetPoints, uint* poses);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Adapter_Obj_GetDataMulti(IntPtr handle, sORQ_AdapterMulti* adapter);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Adapter_Obj_GetDataTwo(IntPtr handle, sORQ_AdapterTwo* adapter);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Adapter_Obj_UpdateDataMulti(IntPtr handle, sORQ_Point* match, uint matchCount, sORQ_Point* targets, uint targetCount, sORQ_6DoF* poses, uint poseCount);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Adapter_Obj_UpdateDataTwo(IntPtr handle, int point1, int point2, int point3, double dist12, double dist23);

        // ---- projects and measurements
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_UseTemplate(int* templateId, byte mandatory);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_SetName(int* name, int mandatory);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_AddImage(int cameraIndex, int* file);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_MeasureWithGUI(int* id, uint capacity, int mode, int flags, IntPtr parent);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_StartMeasureNoGUI(int* id, uint capacity, int flags);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_WaitForMeasurementNoGUI(int* id, int milliseconds);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_LoadMeasurement(int* file, int* id, uint capacity);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetActiveMeasurement(int* id, uint capacity);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_CloseMeasurement(int* id);

        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetProjectCount(uint* count);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetProjectList(sORQ_ProjectInfo* projects, uint capacity);

        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetName(IntPtr handle, int* name, uint capacity);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetAdapterCount(IntPtr handle, uint* count);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetCameraCount(IntPtr handle, uint* count);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetImageCount(IntPtr handle, uint* count);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetScaleCount(IntPtr handle, uint* count);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetAdapterResultCount(IntPtr handle, int adapterIndex, uint* count);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetCoordinateCount(IntPtr handle, uint* count, int pointType);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetFilteredCoordinateCount(IntPtr handle, uint* count, int* filter, uint filterCount);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetCoordinates(IntPtr handle, sORQ_Point* points, uint capacity, int pointType);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetFilteredCoordinates(IntPtr handle, sORQ_Point* points, uint capacity, int* filter, uint filterCount);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetScales(IntPtr handle, sORQ_Scale* scales, uint capacity);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetEor(IntPtr handle, sORQ_6DoF* pose, int imageIndex);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetIor(IntPtr handle, sORQ_Camera* camera, int cameraIndex);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetMagicNumbers(IntPtr handle, sORQ_MagicNumbers* numbers);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_GetAdapterResult(IntPtr handle, int adapterIndex, sORQ_AdapterResult* result);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_SetPointActive(IntPtr handle, uint* numbers, uint count, byte active);

        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_ImportXPK(int* path);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_ExportXPK(int* measurementId, int* path);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_Export3dPoints(int* measurementId, int* path, int beginPointNumber, int endPointNumber);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_Export2dPoints(int* measurementId, int* path, int imageIndex);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_Project_ExportImages(int* measurementId, int* path);

        // ---- the process's loader
        [DllImport("libdl.so.2", EntryPoint = "dlopen")] public static extern IntPtr dlopen(string file, int mode);
        public const int RTLD_LAZY = 0x0001;
        public const int RTLD_NOLOAD = 0x0004;
        public const int RTLD_NODELETE = 0x1000;
        public const string LibrarySoname = "libORQ.so.1";

        // ---- GUI
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_GUI_ShowComponentGallery(IntPtr parent, int mode, int page);
        [DllImport(Lib, CallingConvention = CC)] public static extern int gORQ_GUI_ShowAddImages(IntPtr parent);
    }
}
