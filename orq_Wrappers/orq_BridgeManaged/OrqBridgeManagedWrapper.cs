// One static method per wrapped export. Each converts its arguments, calls
// the export and hands its result back unchanged; by-reference outputs are
// written only on success, lists are appended to, and every native buffer
// lives only for the call.
using System;
using System.Collections.Generic;

namespace OrqBridgeManaged
{
    public unsafe class OrqBridgeManagedWrapper
    {
        public enum eReturnCodes
        {
            orq_Success = 0,
            orq_Failed = 1,
            orq_NotInitialized = 2,
            orq_InputInvalid = 4,
            orq_LockingDataFailed = 5,
            orq_ObjectNotOpened = 6,
            orq_ObjectNotWritable = 7,
            orq_NotRunning = 8,
            orq_Timeout = 9,
            orq_Canceled = 10,
            orq_FailedToOpenDatabase = 11,
            orq_FailedToLoadSubsystem = 12
        }

        // Holding the delegate here keeps it reachable while the library may
        // call back.
        public static delORQ_NoGUIProgressCallback m_OnORQ_NoGUIProgressCallback = null;

        // The native entry the library calls; kept alive for the process.
        static readonly tORQ_NoGUIProgressCallback s_NativeProgress = ProgressCallback;

        const int IdLength = NativeLength.Name;

        public OrqBridgeManagedWrapper() { }

        static IntPtr H(long handle) { return new IntPtr(handle); }
        static uint R(int result) { return unchecked((uint)result); }
        static bool Ok(int result) { return result == 0; }

        // ---- no conversion -----------------------------------------------

        public static uint ORQ_Init(int iLanguage)
        {
            int r = NativeMethods.gORQ_Init(iLanguage);
            KeepLibraryLoaded();
            return R(r);
        }

        // The runtime unloads the native libraries it loaded when it shuts
        // down, before the process's exit handlers run; the library's
        // instance and the logging it set up would then be torn down from
        // code that is gone. Pinned, the library ends with the process, as it
        // does in a native host.
        static bool s_Pinned;
        static void KeepLibraryLoaded()
        {
            if (s_Pinned)
                return;
            try {
                s_Pinned = NativeMethods.dlopen(NativeMethods.LibrarySoname, NativeMethods.RTLD_LAZY
                                                | NativeMethods.RTLD_NOLOAD | NativeMethods.RTLD_NODELETE) != IntPtr.Zero;
            } catch (Exception) {
                // No loader to ask (another platform): nothing to pin.
                s_Pinned = true;
            }
        }
        public static uint ORQ_Release() { return R(NativeMethods.gORQ_Release()); }
        public static uint ORQ_IsInitialized() { return R(NativeMethods.gORQ_IsInitialized()); }

        public static uint ORQ_SetWorkingUnit(eWorkingUnits iWorkingUnit)
        {
            return R(NativeMethods.gORQ_SetWorkingUnit((int)iWorkingUnit));
        }

        public static uint ORQ_Object_Close(long hObjectHandle)
        {
            return R(NativeMethods.gORQ_Object_Close(H(hObjectHandle)));
        }

        public static uint ORQ_Scale_Obj_UpdateData(long hObjectHandle, int iPoint1, int iPoint2, double dDistance,
                                                    bool bUseUncodedNearby)
        {
            return R(NativeMethods.gORQ_Scale_Obj_UpdateData(H(hObjectHandle), iPoint1, iPoint2, dDistance,
                                                            Marshaller.Bool(bUseUncodedNearby)));
        }

        public static uint ORQ_Adapter_Obj_UpdateDataTwo(long hObjectHandle, int iPoint1, int iPoint2, int iPoint3,
                                                         double dDist12, double dDist23)
        {
            return R(NativeMethods.gORQ_Adapter_Obj_UpdateDataTwo(H(hObjectHandle), iPoint1, iPoint2, iPoint3, dDist12,
                                                                 dDist23));
        }

        public static uint ORQ_GUI_ShowComponentGallery(long hParentWnd, eUserInterfaceMode iUserInterfaceMode,
                                                        eComponentPages iActivePage)
        {
            return R(NativeMethods.gORQ_GUI_ShowComponentGallery(H(hParentWnd), (int)iUserInterfaceMode,
                                                                (int)iActivePage));
        }

        public static uint ORQ_GUI_ShowAddImages(long hParentWnd)
        {
            return R(NativeMethods.gORQ_GUI_ShowAddImages(H(hParentWnd)));
        }

        // ---- strings in ----------------------------------------------------

        public static uint ORQ_SetProjectDirectory(string sProjectDir)
        {
            fixed (int* p = Marshaller.GetTString(sProjectDir))
                return R(NativeMethods.gORQ_SetProjectDirectory(p));
        }

        public static uint ORQ_Components_Delete(eComponents iType, string sID)
        {
            fixed (int* p = Marshaller.GetTString(sID))
                return R(NativeMethods.gORQ_Components_Delete((int)iType, p));
        }

        public static uint ORQ_References_Obj_UpdateName(long hObjectHandle, string sNewName)
        {
            fixed (int* p = Marshaller.GetTString(sNewName))
                return R(NativeMethods.gORQ_References_Obj_UpdateName(H(hObjectHandle), p));
        }

        public static uint ORQ_Template_Obj_UpdateName(long hObjectHandle, string sNewName)
        {
            fixed (int* p = Marshaller.GetTString(sNewName))
                return R(NativeMethods.gORQ_Template_Obj_UpdateName(H(hObjectHandle), p));
        }

        public static uint ORQ_Scale_Obj_UpdateName(long hObjectHandle, string sNewName)
        {
            fixed (int* p = Marshaller.GetTString(sNewName))
                return R(NativeMethods.gORQ_Scale_Obj_UpdateName(H(hObjectHandle), p));
        }

        public static uint ORQ_Camera_Obj_UpdateName(long hObjectHandle, string sNewName)
        {
            fixed (int* p = Marshaller.GetTString(sNewName))
                return R(NativeMethods.gORQ_Camera_Obj_UpdateName(H(hObjectHandle), p));
        }

        public static uint ORQ_Adapter_Obj_UpdateName(long hObjectHandle, string sNewName)
        {
            fixed (int* p = Marshaller.GetTString(sNewName))
                return R(NativeMethods.gORQ_Adapter_Obj_UpdateName(H(hObjectHandle), p));
        }

        public static uint ORQ_AdapterGroup_Obj_UpdateName(long hObjectHandle, string sNewName)
        {
            fixed (int* p = Marshaller.GetTString(sNewName))
                return R(NativeMethods.gORQ_AdapterGroup_Obj_UpdateName(H(hObjectHandle), p));
        }

        public static uint ORQ_References_Obj_UpdateDescription(long hObjectHandle, string sDescription)
        {
            fixed (int* p = Marshaller.GetTString(sDescription))
                return R(NativeMethods.gORQ_References_Obj_UpdateDescription(H(hObjectHandle), p));
        }

        public static uint ORQ_Template_Obj_UpdateDescription(long hObjectHandle, string sDescription)
        {
            fixed (int* p = Marshaller.GetTString(sDescription))
                return R(NativeMethods.gORQ_Template_Obj_UpdateDescription(H(hObjectHandle), p));
        }

        public static uint ORQ_Scale_Obj_UpdateDescription(long hObjectHandle, string pDescription)
        {
            fixed (int* p = Marshaller.GetTString(pDescription))
                return R(NativeMethods.gORQ_Scale_Obj_UpdateDescription(H(hObjectHandle), p));
        }

        public static uint ORQ_Camera_Obj_UpdateDescription(long hObjectHandle, string sDescription)
        {
            fixed (int* p = Marshaller.GetTString(sDescription))
                return R(NativeMethods.gORQ_Camera_Obj_UpdateDescription(H(hObjectHandle), p));
        }

        public static uint ORQ_Adapter_Obj_UpdateDescription(long hObjectHandle, string sDescription)
        {
            fixed (int* p = Marshaller.GetTString(sDescription))
                return R(NativeMethods.gORQ_Adapter_Obj_UpdateDescription(H(hObjectHandle), p));
        }

        public static uint ORQ_AdapterGroup_Obj_UpdateDescription(long hObjectHandle, string sDescription)
        {
            fixed (int* p = Marshaller.GetTString(sDescription))
                return R(NativeMethods.gORQ_AdapterGroup_Obj_UpdateDescription(H(hObjectHandle), p));
        }

        public static uint ORQ_Template_Obj_ImportOld(string sPath)
        {
            fixed (int* p = Marshaller.GetTString(sPath))
                return R(NativeMethods.gORQ_Template_Obj_ImportOld(p));
        }

        public static uint ORQ_Template_Obj_AddComponent(long hObjectHandle, string sItemID)
        {
            fixed (int* p = Marshaller.GetTString(sItemID))
                return R(NativeMethods.gORQ_Template_Obj_AddComponent(H(hObjectHandle), p));
        }

        public static uint ORQ_Project_UseTemplate(string sTemplateID, bool bMandatory)
        {
            fixed (int* p = Marshaller.GetTString(sTemplateID))
                return R(NativeMethods.gORQ_Project_UseTemplate(p, Marshaller.Bool(bMandatory)));
        }

        public static uint ORQ_Project_SetName(string sProjectName, bool bMandatory)
        {
            fixed (int* p = Marshaller.GetTString(sProjectName))
                return R(NativeMethods.gORQ_Project_SetName(p, bMandatory ? 1 : 0));
        }

        public static uint ORQ_Project_AddImage(int iCameraIdx, string sImageFile)
        {
            fixed (int* p = Marshaller.GetTString(sImageFile))
                return R(NativeMethods.gORQ_Project_AddImage(iCameraIdx, p));
        }

        public static uint ORQ_Project_WaitForMeasurementNoGUI(string sMeasurementID, int iWaitTimeMS)
        {
            fixed (int* p = Marshaller.GetTString(sMeasurementID))
                return R(NativeMethods.gORQ_Project_WaitForMeasurementNoGUI(p, iWaitTimeMS));
        }

        public static uint ORQ_Project_CloseMeasurement(string sMeasurementID)
        {
            fixed (int* p = Marshaller.GetTString(sMeasurementID))
                return R(NativeMethods.gORQ_Project_CloseMeasurement(p));
        }

        public static uint ORQ_Project_ImportXPK(string sPath)
        {
            fixed (int* p = Marshaller.GetTString(sPath))
                return R(NativeMethods.gORQ_Project_ImportXPK(p));
        }

        public static uint ORQ_Project_ExportXPK(string pMeasureID, string sPath)
        {
            fixed (int* id = Marshaller.GetTString(pMeasureID))
            fixed (int* path = Marshaller.GetTString(sPath))
                return R(NativeMethods.gORQ_Project_ExportXPK(id, path));
        }

        // The library's export takes no filter: iFilter changes nothing.
        public static uint ORQ_Project_Export3dPoints(string sMeasureID, string sPath, int iBeginPointNumber,
                                                      int iEndPointNumber, int iFilter)
        {
            fixed (int* id = Marshaller.GetTString(sMeasureID))
            fixed (int* path = Marshaller.GetTString(sPath))
                return R(NativeMethods.gORQ_Project_Export3dPoints(id, path, iBeginPointNumber, iEndPointNumber));
        }

        public static uint ORQ_Project_Export2dPoints(string sMeasureID, string sPath, int iImageIndex)
        {
            fixed (int* id = Marshaller.GetTString(sMeasureID))
            fixed (int* path = Marshaller.GetTString(sPath))
                return R(NativeMethods.gORQ_Project_Export2dPoints(id, path, iImageIndex));
        }

        public static uint ORQ_Project_ExportImages(string sMeasureID, string sPath)
        {
            fixed (int* id = Marshaller.GetTString(sMeasureID))
            fixed (int* path = Marshaller.GetTString(sPath))
                return R(NativeMethods.gORQ_Project_ExportImages(id, path));
        }

        // ---- text or handle out ----------------------------------------------

        public static uint ORQ_GetVersionInfo(ref string sVersionInfo)
        {
            int[] buffer = new int[IdLength];
            int r;
            fixed (int* p = buffer)
                r = NativeMethods.gORQ_GetVersionInfo(p, buffer.Length);
            if (Ok(r))
                sVersionInfo = Marshaller.GetManagedString(buffer);
            return R(r);
        }

        public static uint ORQ_GetProjectDirectory(ref string sProjectDir)
        {
            int[] buffer = new int[NativeLength.Path];
            int r;
            fixed (int* p = buffer)
                r = NativeMethods.gORQ_GetProjectDirectory(p, (uint)buffer.Length);
            if (Ok(r))
                sProjectDir = Marshaller.GetManagedString(buffer);
            return R(r);
        }

        public static uint ORQ_Object_Open(string sID, eOpenModes eMode, ref long hObjectHandle)
        {
            IntPtr handle = IntPtr.Zero;
            int r;
            fixed (int* p = Marshaller.GetTString(sID))
                r = NativeMethods.gORQ_Object_Open(p, (int)eMode, &handle);
            if (Ok(r))
                hObjectHandle = handle.ToInt64();
            return R(r);
        }

        public static uint ORQ_Components_Import(eComponents iType, string sName, string sFileName,
                                                 eFileFormats iFileType, ref string sNewItemID)
        {
            int[] buffer = new int[IdLength];
            int r;
            fixed (int* name = Marshaller.GetTString(sName))
            fixed (int* file = Marshaller.GetTString(sFileName))
            fixed (int* id = buffer)
                r = NativeMethods.gORQ_Components_Import((int)iType, name, file, (int)iFileType, id, (uint)buffer.Length);
            if (Ok(r))
                sNewItemID = Marshaller.GetManagedString(buffer);
            return R(r);
        }

        public static uint ORQ_Components_Duplicate(eComponents iType, string sID, ref string sNewItemID)
        {
            int[] buffer = new int[IdLength];
            int r;
            fixed (int* p = Marshaller.GetTString(sID))
            fixed (int* id = buffer)
                r = NativeMethods.gORQ_Components_Duplicate((int)iType, p, id, (uint)buffer.Length);
            if (Ok(r))
                sNewItemID = Marshaller.GetManagedString(buffer);
            return R(r);
        }

        // The buffer goes out empty: this always starts a new measurement.
        public static uint ORQ_Project_MeasureWithGUI(ref string sMeasurementID, eUserInterfaceMode eUserInterfaceMode,
                                                      eMeasureFlag eMeasureFlag, long hParentWnd)
        {
            int[] buffer = new int[IdLength];
            int r;
            fixed (int* id = buffer)
                r = NativeMethods.gORQ_Project_MeasureWithGUI(id, (uint)buffer.Length, (int)eUserInterfaceMode,
                                                             (int)eMeasureFlag, H(hParentWnd));
            if (Ok(r))
                sMeasurementID = Marshaller.GetManagedString(buffer);
            return R(r);
        }

        public static uint ORQ_Project_StartMeasureNoGUI(ref string sMeasurementID, eMeasureFlag eMeasureFlag)
        {
            int[] buffer = new int[IdLength];
            int r;
            fixed (int* id = buffer)
                r = NativeMethods.gORQ_Project_StartMeasureNoGUI(id, (uint)buffer.Length, (int)eMeasureFlag);
            if (Ok(r))
                sMeasurementID = Marshaller.GetManagedString(buffer);
            return R(r);
        }

        public static uint ORQ_Project_LoadMeasurement(string sProjectFileName, ref string sMeasurementID)
        {
            int[] buffer = new int[IdLength];
            int r;
            fixed (int* file = Marshaller.GetTString(sProjectFileName))
            fixed (int* id = buffer)
                r = NativeMethods.gORQ_Project_LoadMeasurement(file, id, (uint)buffer.Length);
            if (Ok(r))
                sMeasurementID = Marshaller.GetManagedString(buffer);
            return R(r);
        }

        public static uint ORQ_Project_GetActiveMeasurement(ref string sMeasurementID)
        {
            int[] buffer = new int[IdLength];
            int r;
            fixed (int* id = buffer)
                r = NativeMethods.gORQ_Project_GetActiveMeasurement(id, (uint)buffer.Length);
            if (Ok(r))
                sMeasurementID = Marshaller.GetManagedString(buffer);
            return R(r);
        }

        public static uint ORQ_Project_GetName(long hObjectHandle, ref string sProjectName)
        {
            int[] buffer = new int[IdLength];
            int r;
            fixed (int* name = buffer)
                r = NativeMethods.gORQ_Project_GetName(H(hObjectHandle), name, (uint)buffer.Length);
            if (Ok(r))
                sProjectName = Marshaller.GetManagedString(buffer);
            return R(r);
        }

        // ---- counts ----------------------------------------------------------

        public static uint ORQ_Components_GetItemCount(eComponents iType, ref uint iAmount)
        {
            uint count = 0;
            int r = NativeMethods.gORQ_Components_GetItemCount((int)iType, &count);
            if (Ok(r))
                iAmount = count;
            return R(r);
        }

        public static uint ORQ_References_Obj_GetPointCount(long hObjectHandle, ref uint uPointAmount)
        {
            uint count = 0;
            int r = NativeMethods.gORQ_References_Obj_GetPointCount(H(hObjectHandle), &count);
            if (Ok(r))
                uPointAmount = count;
            return R(r);
        }

        public static uint ORQ_Template_Obj_GetCount(long hObjectHandle, ref cORQ_Template pTemplate)
        {
            Conversions.Need(pTemplate);
            sORQ_Template t = new sORQ_Template();
            int r = NativeMethods.gORQ_Template_Obj_GetCount(H(hObjectHandle), &t);
            if (Ok(r))
                pTemplate.uItemCount = t.uItemCount;
            return R(r);
        }

        public static uint ORQ_Adapter_Obj_GetCounts(long hObjectHandle, ref uint pMatchPntsAmount,
                                                     ref uint pTargetPntsAmount, ref uint p6DoFAmount)
        {
            uint match = 0, target = 0, poses = 0;
            int r = NativeMethods.gORQ_Adapter_Obj_GetCounts(H(hObjectHandle), &match, &target, &poses);
            pMatchPntsAmount = match;
            pTargetPntsAmount = target;
            p6DoFAmount = poses;
            return R(r);
        }

        public static uint ORQ_Project_GetProjectCount(ref uint iProjectCount)
        {
            uint count = 0;
            int r = NativeMethods.gORQ_Project_GetProjectCount(&count);
            iProjectCount = count;
            return R(r);
        }

        public static uint ORQ_Project_GetAdapterCount(long hObjectHandle, ref uint iAdapterCount)
        {
            uint count = 0;
            int r = NativeMethods.gORQ_Project_GetAdapterCount(H(hObjectHandle), &count);
            if (Ok(r))
                iAdapterCount = count;
            return R(r);
        }

        public static uint ORQ_Project_GetCameraCount(long hObjectHandle, ref uint iCameraCount)
        {
            uint count = 0;
            int r = NativeMethods.gORQ_Project_GetCameraCount(H(hObjectHandle), &count);
            if (Ok(r))
                iCameraCount = count;
            return R(r);
        }

        public static uint ORQ_Project_GetImageCount(long hObjectHandle, ref uint iImageCount)
        {
            uint count = 0;
            int r = NativeMethods.gORQ_Project_GetImageCount(H(hObjectHandle), &count);
            if (Ok(r))
                iImageCount = count;
            return R(r);
        }

        public static uint ORQ_Project_GetScaleCount(long hObjectHandle, ref uint iScaleCount)
        {
            uint count = 0;
            int r = NativeMethods.gORQ_Project_GetScaleCount(H(hObjectHandle), &count);
            if (Ok(r))
                iScaleCount = count;
            return R(r);
        }

        public static uint ORQ_Project_GetAdapterResultCount(long hObjectHandle, int iAdapterIndex,
                                                             ref uint iResultCount)
        {
            uint count = 0;
            int r = NativeMethods.gORQ_Project_GetAdapterResultCount(H(hObjectHandle), iAdapterIndex, &count);
            if (Ok(r))
                iResultCount = count;
            return R(r);
        }

        public static uint ORQ_Project_GetCoordinateCount(long hObjectHandle, ref uint iCoordinateCount,
                                                          ePointTypes ePointType)
        {
            uint count = 0;
            int r = NativeMethods.gORQ_Project_GetCoordinateCount(H(hObjectHandle), &count, (int)ePointType);
            if (Ok(r))
                iCoordinateCount = count;
            return R(r);
        }

        public static uint ORQ_Project_GetFilteredCoordinateCount(long hMeasure, ref uint iCoordinateCount,
                                                                  List<int> liFilter)
        {
            Conversions.Need(liFilter);
            int[] filter = liFilter.ToArray();
            uint count = 0;
            int r;
            fixed (int* f = filter)
                r = NativeMethods.gORQ_Project_GetFilteredCoordinateCount(H(hMeasure), &count, f, (uint)filter.Length);
            if (Ok(r))
                iCoordinateCount = count;
            return R(r);
        }

        // ---- list reads --------------------------------------------------------

        public static uint ORQ_Components_GetItemList(eComponents iType, List<cORQ_ComponentListItem> list)
        {
            Conversions.Need(list);
            uint count = 0;
            int r = NativeMethods.gORQ_Components_GetItemCount((int)iType, &count);
            if (count == 0)
                return R(r);
            sORQ_ComponentListItem[] items = new sORQ_ComponentListItem[count];
            fixed (sORQ_ComponentListItem* a = items) {
                r = NativeMethods.gORQ_Components_GetItemList((int)iType, a, count);
                if (Ok(r)) {
                    for (uint i = 0; i < count; ++i) {
                        cORQ_ComponentListItem m = new cORQ_ComponentListItem();
                        m.sName = Marshaller.GetManagedString(a[i].sName, NativeLength.Name);
                        m.sID = Marshaller.GetManagedString(a[i].sID, NativeLength.Name);
                        m.iType = a[i].iType;
                        m.iSubType = a[i].iSubType;
                        m.uAmount = a[i].uAmount;
                        list.Add(m);
                    }
                }
            }
            return R(r);
        }

        public static uint ORQ_Project_GetProjectList(ref List<cORQ_ProjectInfo> cProjectList)
        {
            Conversions.Need(cProjectList);
            uint count = 0;
            NativeMethods.gORQ_Project_GetProjectCount(&count);
            sORQ_ProjectInfo[] projects = new sORQ_ProjectInfo[count];
            int r;
            fixed (sORQ_ProjectInfo* a = projects) {
                r = NativeMethods.gORQ_Project_GetProjectList(a, count);
                if (Ok(r)) {
                    for (uint i = 0; i < count; ++i) {
                        cORQ_ProjectInfo m = new cORQ_ProjectInfo();
                        m.sName = Marshaller.GetManagedString(a[i].sName, NativeLength.Name);
                        cProjectList.Add(m);
                    }
                }
            }
            return R(r);
        }

        public static uint ORQ_Project_GetCoordinates(long hObjectHandle, ref List<cORQ_Point> liCoordinates,
                                                      ePointTypes ePointType)
        {
            Conversions.Need(liCoordinates);
            uint count = 0;
            int r = NativeMethods.gORQ_Project_GetCoordinateCount(H(hObjectHandle), &count, (int)ePointType);
            if (!Ok(r))
                return R(r);
            sORQ_Point[] points = new sORQ_Point[count];
            fixed (sORQ_Point* a = points) {
                r = NativeMethods.gORQ_Project_GetCoordinates(H(hObjectHandle), a, count, (int)ePointType);
                if (Ok(r))
                    for (uint i = 0; i < count; ++i)
                        liCoordinates.Add(Conversions.FromNative(a + i));
            }
            return R(r);
        }

        public static uint ORQ_Project_GetFilteredCoordinates(long hMeasure, ref List<cORQ_Point> liCoordinates,
                                                              List<int> liFilter)
        {
            Conversions.Need(liCoordinates); Conversions.Need(liFilter);
            int[] filter = liFilter.ToArray();
            uint count = 0;
            int r;
            fixed (int* f = filter) {
                r = NativeMethods.gORQ_Project_GetFilteredCoordinateCount(H(hMeasure), &count, f, (uint)filter.Length);
                if (!Ok(r))
                    return R(r);
                sORQ_Point[] points = new sORQ_Point[count];
                fixed (sORQ_Point* a = points) {
                    r = NativeMethods.gORQ_Project_GetFilteredCoordinates(H(hMeasure), a, count, f,
                                                                          (uint)filter.Length);
                    if (Ok(r))
                        for (uint i = 0; i < count; ++i)
                            liCoordinates.Add(Conversions.FromNative(a + i));
                }
            }
            return R(r);
        }

        public static uint ORQ_Project_GetScales(long hObjectHandle, ref List<cORQ_Scale> liScales)
        {
            Conversions.Need(liScales);
            uint count = 0;
            int r = NativeMethods.gORQ_Project_GetScaleCount(H(hObjectHandle), &count);
            if (!Ok(r))
                return R(r);
            sORQ_Scale[] scales = new sORQ_Scale[count];
            fixed (sORQ_Scale* a = scales) {
                r = NativeMethods.gORQ_Project_GetScales(H(hObjectHandle), a, count);
                if (Ok(r)) {
                    for (uint i = 0; i < count; ++i) {
                        cORQ_Scale m = new cORQ_Scale();
                        Conversions.FromNative(a + i, m);
                        liScales.Add(m);
                    }
                }
            }
            return R(r);
        }

        // ---- record reads ------------------------------------------------------

        public static uint ORQ_References_Obj_GetData(long hObjectHandle, ref cORQ_ReferenceCS pReference)
        {
            Conversions.Check(pReference);
            uint count = 0;
            NativeMethods.gORQ_References_Obj_GetPointCount(H(hObjectHandle), &count);
            sORQ_Point[] points = new sORQ_Point[count];
            sORQ_Reference rec = new sORQ_Reference();
            int r;
            fixed (sORQ_Point* a = points) {
                rec.uPointCapacity = count;
                rec.pPoints = a;
                r = NativeMethods.gORQ_References_Obj_GetData(H(hObjectHandle), &rec);
                if (Ok(r)) {
                    pReference.sName = Marshaller.GetManagedString(rec.sName, NativeLength.Name);
                    for (uint i = 0; i < count; ++i)
                        pReference.liPoints.Add(Conversions.FromNative(a + i));
                    pReference.cMetaData.iCreationTime = rec.iCreationTime;
                    pReference.cMetaData.iChangedTime = rec.iChangedTime;
                    pReference.cMetaData.sDescription =
                        Marshaller.GetManagedString(rec.sDescription, NativeLength.Description);
                }
            }
            return R(r);
        }

        public static uint ORQ_Template_Obj_GetData(long hObjectHandle, ref cORQ_Template cTemplate)
        {
            Conversions.Check(cTemplate);
            uint capacity = cTemplate.uItemCount;
            sORQ_ComponentListItem[] items = new sORQ_ComponentListItem[capacity];
            sORQ_Template rec = new sORQ_Template();
            int r;
            fixed (sORQ_ComponentListItem* a = items) {
                rec.uItemCount = capacity;
                rec.pItems = a;
                r = NativeMethods.gORQ_Template_Obj_GetData(H(hObjectHandle), &rec);
                if (Ok(r)) {
                    cTemplate.sName = Marshaller.GetManagedString(rec.sName, NativeLength.Name);
                    // Never read past the items handed to the library, whatever
                    // count comes back.
                    uint written = Math.Min(rec.uItemCount, capacity);
                    cTemplate.uItemCount = written;
                    for (uint i = 0; i < written; ++i) {
                        cORQ_ComponentListItem m = new cORQ_ComponentListItem();
                        m.sID = Marshaller.GetManagedString(a[i].sID, NativeLength.Name);
                        m.sName = Marshaller.GetManagedString(a[i].sName, NativeLength.Name);
                        m.iType = a[i].iType;
                        m.uAmount = a[i].uAmount;
                        cTemplate.pItems.Add(m);
                    }
                    Conversions.FromNative(&rec.cSettings, cTemplate.cSettings);
                    cTemplate.cMetaData.iCreationTime = rec.iCreationTime;
                    cTemplate.cMetaData.iChangedTime = rec.iChangedTime;
                    cTemplate.cMetaData.sDescription =
                        Marshaller.GetManagedString(rec.sDescription, NativeLength.Description);
                }
            }
            return R(r);
        }

        public static uint ORQ_Scale_Obj_GetData(long hObjectHandle, ref cORQ_Scale cScale)
        {
            Conversions.Check(cScale);
            sORQ_Scale rec = new sORQ_Scale();
            int r = NativeMethods.gORQ_Scale_Obj_GetData(H(hObjectHandle), &rec);
            if (Ok(r))
                Conversions.FromNative(&rec, cScale);
            return R(r);
        }

        public static uint ORQ_Camera_Obj_GetData(long hObjectHandle, ref cORQ_CameraCS cCamera)
        {
            Conversions.Check(cCamera);
            sORQ_Camera rec = new sORQ_Camera();
            int r = NativeMethods.gORQ_Camera_Obj_GetData(H(hObjectHandle), &rec);
            if (Ok(r))
                Conversions.FromNative(&rec, cCamera);
            return R(r);
        }

        public static uint ORQ_Project_GetIor(long hObjectHandle, ref cORQ_CameraCS cIor, int iCameraIndex)
        {
            Conversions.Check(cIor);
            sORQ_Camera rec = new sORQ_Camera();
            int r = NativeMethods.gORQ_Project_GetIor(H(hObjectHandle), &rec, iCameraIndex);
            if (Ok(r))
                Conversions.FromNative(&rec, cIor);
            return R(r);
        }

        public static uint ORQ_Project_GetEor(long hObjectHandle, ref cORQ_6DoF cEor, int iImageIndex)
        {
            Conversions.Need(cEor);
            sORQ_6DoF rec = new sORQ_6DoF();
            int r = NativeMethods.gORQ_Project_GetEor(H(hObjectHandle), &rec, iImageIndex);
            if (Ok(r))
                Conversions.FromNative(&rec, cEor);
            return R(r);
        }

        public static uint ORQ_Adapter_Obj_GetDataTwo(long hObjectHandle, ref cORQ_AdapterTwo cAdapter)
        {
            Conversions.Check(cAdapter);
            sORQ_AdapterTwo rec = new sORQ_AdapterTwo();
            int r = NativeMethods.gORQ_Adapter_Obj_GetDataTwo(H(hObjectHandle), &rec);
            if (Ok(r)) {
                cAdapter.sName = Marshaller.GetManagedString(rec.sName, NativeLength.Name);
                cAdapter.iType = rec.iType;
                cAdapter.iSourcePoint1 = rec.iSourcePoint1;
                cAdapter.iSourcePoint2 = rec.iSourcePoint2;
                cAdapter.iSourcePoint3 = rec.iSourcePoint3;
                cAdapter.dSourceDist12 = rec.dSourceDist12;
                cAdapter.dSourceDist23 = rec.dSourceDist23;
                cAdapter.cMetaData.iCreationTime = rec.iCreationTime;
                cAdapter.cMetaData.iChangedTime = rec.iChangedTime;
                cAdapter.cMetaData.sDescription = Marshaller.GetManagedString(rec.sDescription, NativeLength.Description);
            }
            return R(r);
        }

        public static uint ORQ_Adapter_Obj_GetDataMulti(long hObjectHandle, ref cORQ_AdapterMulti cAdapter)
        {
            Conversions.Check(cAdapter);
            uint nMatch = 0, nTarget = 0, nPoses = 0;
            NativeMethods.gORQ_Adapter_Obj_GetCounts(H(hObjectHandle), &nMatch, &nTarget, &nPoses);
            sORQ_Point[] match = new sORQ_Point[nMatch];
            sORQ_Point[] target = new sORQ_Point[nTarget];
            sORQ_6DoF[] poses = new sORQ_6DoF[nPoses];
            sORQ_AdapterMulti rec = new sORQ_AdapterMulti();
            int r;
            fixed (sORQ_Point* m = match)
            fixed (sORQ_Point* t = target)
            fixed (sORQ_6DoF* p = poses) {
                rec.uMatchPntCount = nMatch;
                rec.pMatchPnts = m;
                rec.uTargetPntCount = nTarget;
                rec.pTargetPnts = t;
                rec.u6DoFCount = nPoses;
                rec.p6DoFs = p;
                r = NativeMethods.gORQ_Adapter_Obj_GetDataMulti(H(hObjectHandle), &rec);
                if (Ok(r)) {
                    cAdapter.sName = Marshaller.GetManagedString(rec.sName, NativeLength.Name);
                    cAdapter.iType = rec.iType;
                    cAdapter.dMinPntFrac = rec.dMinPntFrac;
                    cAdapter.dMaxPntDistance = rec.dMaxPntDistance;
                    for (uint i = 0; i < nMatch; ++i)
                        cAdapter.liMatchPnts.Add(Conversions.FromNative(m + i));
                    for (uint i = 0; i < nTarget; ++i)
                        cAdapter.liTargetPnts.Add(Conversions.FromNative(t + i));
                    for (uint i = 0; i < nPoses; ++i) {
                        cORQ_6DoF pose = new cORQ_6DoF();
                        Conversions.FromNative(p + i, pose);
                        cAdapter.liEors.Add(pose);
                    }
                    cAdapter.cMetaData.iCreationTime = rec.iCreationTime;
                    cAdapter.cMetaData.iChangedTime = rec.iChangedTime;
                    cAdapter.cMetaData.sDescription =
                        Marshaller.GetManagedString(rec.sDescription, NativeLength.Description);
                }
            }
            return R(r);
        }

        public static uint ORQ_Project_GetAdapterResult(long hObjectHandle, int iAdapterIndex,
                                                        ref cORQ_AdapterResult liAdapterResult)
        {
            Conversions.Check(liAdapterResult);
            uint count = 0;
            int r = NativeMethods.gORQ_Project_GetAdapterResultCount(H(hObjectHandle), iAdapterIndex, &count);
            if (!Ok(r))
                return R(r);
            int[] results = new int[count];
            sORQ_AdapterResult rec = new sORQ_AdapterResult();
            fixed (int* a = results) {
                rec.piResults = a;
                rec.uCapacity = count;
                r = NativeMethods.gORQ_Project_GetAdapterResult(H(hObjectHandle), iAdapterIndex, &rec);
                if (Ok(r)) {
                    liAdapterResult.sName = Marshaller.GetManagedString(rec.sName, NativeLength.Name);
                    for (uint i = 0; i < count; ++i)
                        liAdapterResult.liResultArray.Add(a[i]);
                }
            }
            return R(r);
        }

        public static uint ORQ_Project_GetMagicNumbers(long hObjectHandle, ref cORQ_MagicNumbersCS cMagicNumbers)
        {
            Conversions.Check(cMagicNumbers);
            sORQ_MagicNumbers rec = new sORQ_MagicNumbers();
            int r = NativeMethods.gORQ_Project_GetMagicNumbers(H(hObjectHandle), &rec);
            if (Ok(r)) {
                cMagicNumbers.dBundleSigma0 = rec.dBundleSigma0;
                for (int i = 0; i < 6; ++i)
                    cMagicNumbers.liMedianRMS.Add(rec.dMedianRMS[i]);
                // The record holds 64 residuals, whatever count it states.
                int scales = Math.Max(0, Math.Min(rec.iScaleResCount, NativeLength.MaxScaleResiduals));
                for (int i = 0; i < scales; ++i)
                    cMagicNumbers.liScaleRes.Add(rec.dScaleRes[i]);
                cMagicNumbers.iAdapterFound = rec.iAdapterFound;
                cMagicNumbers.iAdapterCnt = rec.iAdapterCnt;
                cMagicNumbers.iCodedTargets = rec.iCodedTargets;
                cMagicNumbers.iUncodedTargets = rec.iUncodedTargets;
                cMagicNumbers.iOverallResults = rec.iOverallResults;
                for (int i = 0; i < 6; ++i)
                    cMagicNumbers.liCheckResults.Add(rec.iCheckResults[i]);
            }
            return R(r);
        }

        // ---- record writes -----------------------------------------------------

        public static uint ORQ_References_Obj_UpdatePoints(long hObjectHandle, List<cORQ_Point> liPnts)
        {
            Conversions.CheckElements(liPnts);
            sORQ_Point[] points = new sORQ_Point[liPnts.Count];
            fixed (sORQ_Point* a = points) {
                Conversions.FillPoints(liPnts, a);
                return R(NativeMethods.gORQ_References_Obj_UpdatePoints(H(hObjectHandle), a, (uint)points.Length));
            }
        }

        public static uint ORQ_Components_CreateReference(cORQ_ReferenceCS cNewReference, ref string sNewItemID)
        {
            Conversions.Check(cNewReference); Conversions.CheckElements(cNewReference.liPoints);
            sORQ_Point[] points = new sORQ_Point[cNewReference.liPoints.Count];
            sORQ_Reference rec = new sORQ_Reference();
            int[] buffer = new int[IdLength];
            int r;
            fixed (sORQ_Point* a = points)
            fixed (int* id = buffer) {
                Marshaller.CopyToField(cNewReference.sName, rec.sName, NativeLength.Name);
                Conversions.FillPoints(cNewReference.liPoints, a);
                rec.uPointCapacity = (uint)points.Length;
                rec.pPoints = a;
                rec.iCreationTime = cNewReference.cMetaData.iCreationTime;
                rec.iChangedTime = cNewReference.cMetaData.iChangedTime;
                Marshaller.CopyToField(cNewReference.cMetaData.sDescription, rec.sDescription, NativeLength.Description);
                r = NativeMethods.gORQ_Components_CreateReference(&rec, id, (uint)buffer.Length);
            }
            if (Ok(r))
                sNewItemID = Marshaller.GetManagedString(buffer);
            return R(r);
        }

        // Sends uItemCount items, but never more than the list holds.
        static int SendTemplate(cORQ_Template t, long hObjectHandle, int[] newId)
        {
            int n = (int)Math.Min((long)t.uItemCount, (long)t.pItems.Count);
            for (int i = 0; i < n; ++i)
                Conversions.Need(t.pItems[i]);
            sORQ_ComponentListItem[] items = new sORQ_ComponentListItem[n];
            sORQ_Template rec = new sORQ_Template();
            fixed (sORQ_ComponentListItem* a = items) {
                Marshaller.CopyToField(t.sName, rec.sName, NativeLength.Name);
                for (int i = 0; i < n; ++i)
                    Conversions.ToNative(t.pItems[i], a + i);
                rec.uItemCount = (uint)n;
                rec.pItems = a;
                Conversions.ToNative(t.cSettings, &rec.cSettings);
                rec.iCreationTime = t.cMetaData.iCreationTime;
                rec.iChangedTime = t.cMetaData.iChangedTime;
                Marshaller.CopyToField(t.cMetaData.sDescription, rec.sDescription, NativeLength.Description);
                if (newId == null)
                    return NativeMethods.gORQ_Template_Obj_UpdateData(H(hObjectHandle), &rec);
                fixed (int* id = newId)
                    return NativeMethods.gORQ_Components_CreateTemplate(&rec, id, (uint)newId.Length);
            }
        }

        public static uint ORQ_Template_Obj_UpdateData(long hObjectHandle, cORQ_Template pNewTemplate)
        {
            Conversions.Check(pNewTemplate);
            return R(SendTemplate(pNewTemplate, hObjectHandle, null));
        }

        public static uint ORQ_Components_CreateTemplate(cORQ_Template pNewTemplate, ref string sNewItemID)
        {
            Conversions.Check(pNewTemplate);
            int[] buffer = new int[IdLength];
            int r = SendTemplate(pNewTemplate, 0, buffer);
            if (Ok(r))
                sNewItemID = Marshaller.GetManagedString(buffer);
            return R(r);
        }

        public static uint ORQ_Components_CreateScale(cORQ_Scale cNewScale, ref string sNewItemID)
        {
            Conversions.Check(cNewScale);
            sORQ_Scale rec = new sORQ_Scale();
            Conversions.ToNative(cNewScale, &rec);
            int[] buffer = new int[IdLength];
            int r;
            fixed (int* id = buffer)
                r = NativeMethods.gORQ_Components_CreateScale(&rec, id, (uint)buffer.Length);
            if (Ok(r))
                sNewItemID = Marshaller.GetManagedString(buffer);
            return R(r);
        }

        public static uint ORQ_Camera_Obj_UpdateData(long hObjectHandle, cORQ_CameraCS cNewCamera)
        {
            Conversions.Check(cNewCamera);
            sORQ_Camera rec = new sORQ_Camera();
            Conversions.ToNative(cNewCamera, &rec);
            return R(NativeMethods.gORQ_Camera_Obj_UpdateData(H(hObjectHandle), &rec));
        }

        public static uint ORQ_Components_CreateCamera(cORQ_CameraCS cNewCamera, ref string sNewItemID)
        {
            Conversions.Check(cNewCamera);
            sORQ_Camera rec = new sORQ_Camera();
            Conversions.ToNative(cNewCamera, &rec);
            int[] buffer = new int[IdLength];
            int r;
            fixed (int* id = buffer)
                r = NativeMethods.gORQ_Components_CreateCamera(&rec, id, (uint)buffer.Length);
            if (Ok(r))
                sNewItemID = Marshaller.GetManagedString(buffer);
            return R(r);
        }

        public static uint ORQ_Camera_Obj_UpdateDistortion(long hObjectHandle, cORQ_CameraDistortion cNewDistortion)
        {
            Conversions.Need(cNewDistortion);
            sORQ_CameraDistortion rec = new sORQ_CameraDistortion();
            Conversions.ToNative(cNewDistortion, &rec);
            return R(NativeMethods.gORQ_Camera_Obj_UpdateDistortion(H(hObjectHandle), &rec));
        }

        public static uint ORQ_Adapter_Obj_UpdateDataMulti(long hObjectHandle, List<cORQ_Point> liMatchPnts,
                                                           List<cORQ_Point> liTargetPnts, List<cORQ_6DoF> liTargetEor)
        {
            Conversions.CheckElements(liMatchPnts); Conversions.CheckElements(liTargetPnts); Conversions.CheckElements(liTargetEor);
            sORQ_Point[] match = new sORQ_Point[liMatchPnts.Count];
            sORQ_Point[] target = new sORQ_Point[liTargetPnts.Count];
            sORQ_6DoF[] poses = new sORQ_6DoF[liTargetEor.Count];
            fixed (sORQ_Point* m = match)
            fixed (sORQ_Point* t = target)
            fixed (sORQ_6DoF* p = poses) {
                Conversions.FillPoints(liMatchPnts, m);
                Conversions.FillPoints(liTargetPnts, t);
                Conversions.Fill6DoFs(liTargetEor, p);
                return R(NativeMethods.gORQ_Adapter_Obj_UpdateDataMulti(H(hObjectHandle), m, (uint)match.Length, t,
                                                                       (uint)target.Length, p, (uint)poses.Length));
            }
        }

        public static uint ORQ_Components_CreateAdapterMulti(cORQ_AdapterMulti cNewAdapter, ref string sNewItemID)
        {
            Conversions.Check(cNewAdapter); Conversions.CheckElements(cNewAdapter.liMatchPnts); Conversions.CheckElements(cNewAdapter.liTargetPnts); Conversions.CheckElements(cNewAdapter.liEors);
            sORQ_Point[] match = new sORQ_Point[cNewAdapter.liMatchPnts.Count];
            sORQ_Point[] target = new sORQ_Point[cNewAdapter.liTargetPnts.Count];
            sORQ_6DoF[] poses = new sORQ_6DoF[cNewAdapter.liEors.Count];
            sORQ_AdapterMulti rec = new sORQ_AdapterMulti();
            int[] buffer = new int[IdLength];
            int r;
            fixed (sORQ_Point* m = match)
            fixed (sORQ_Point* t = target)
            fixed (sORQ_6DoF* p = poses)
            fixed (int* id = buffer) {
                Marshaller.CopyToField(cNewAdapter.sName, rec.sName, NativeLength.Name);
                rec.iType = cNewAdapter.iType;
                rec.dMinPntFrac = cNewAdapter.dMinPntFrac;
                rec.dMaxPntDistance = cNewAdapter.dMaxPntDistance;
                Conversions.FillPoints(cNewAdapter.liMatchPnts, m);
                Conversions.FillPoints(cNewAdapter.liTargetPnts, t);
                Conversions.Fill6DoFs(cNewAdapter.liEors, p);
                rec.uMatchPntCount = (uint)match.Length;
                rec.pMatchPnts = m;
                rec.uTargetPntCount = (uint)target.Length;
                rec.pTargetPnts = t;
                rec.u6DoFCount = (uint)poses.Length;
                rec.p6DoFs = p;
                rec.iCreationTime = cNewAdapter.cMetaData.iCreationTime;
                rec.iChangedTime = cNewAdapter.cMetaData.iChangedTime;
                Marshaller.CopyToField(cNewAdapter.cMetaData.sDescription, rec.sDescription, NativeLength.Description);
                r = NativeMethods.gORQ_Components_CreateAdapterMulti(&rec, id, (uint)buffer.Length);
            }
            if (Ok(r))
                sNewItemID = Marshaller.GetManagedString(buffer);
            return R(r);
        }

        public static uint ORQ_Components_CreateAdapterTwo(cORQ_AdapterTwo cNewAdapter, ref string sNewItemID)
        {
            Conversions.Check(cNewAdapter);
            sORQ_AdapterTwo rec = new sORQ_AdapterTwo();
            Marshaller.CopyToField(cNewAdapter.sName, rec.sName, NativeLength.Name);
            rec.iType = cNewAdapter.iType;
            rec.iSourcePoint1 = cNewAdapter.iSourcePoint1;
            rec.iSourcePoint2 = cNewAdapter.iSourcePoint2;
            rec.iSourcePoint3 = cNewAdapter.iSourcePoint3;
            rec.dSourceDist12 = cNewAdapter.dSourceDist12;
            rec.dSourceDist23 = cNewAdapter.dSourceDist23;
            rec.iCreationTime = cNewAdapter.cMetaData.iCreationTime;
            rec.iChangedTime = cNewAdapter.cMetaData.iChangedTime;
            Marshaller.CopyToField(cNewAdapter.cMetaData.sDescription, rec.sDescription, NativeLength.Description);
            int[] buffer = new int[IdLength];
            int r;
            fixed (int* id = buffer)
                r = NativeMethods.gORQ_Components_CreateAdapterTwo(&rec, id, (uint)buffer.Length);
            if (Ok(r))
                sNewItemID = Marshaller.GetManagedString(buffer);
            return R(r);
        }

        public static uint ORQ_Project_SetPointActive(long hObjectHandle, List<int> liPointNumber, bool bActive)
        {
            Conversions.Need(liPointNumber);
            uint[] numbers = new uint[liPointNumber.Count];
            for (int i = 0; i < numbers.Length; ++i)
                numbers[i] = unchecked((uint)liPointNumber[i]);
            fixed (uint* a = numbers)
                return R(NativeMethods.gORQ_Project_SetPointActive(H(hObjectHandle), a, (uint)numbers.Length,
                                                                  Marshaller.Bool(bActive)));
        }

        // ---- progress ----------------------------------------------------------

        public static uint ORQ_SetNoGUIProgressCallback(delORQ_NoGUIProgressCallback ORQ_NoGUIProgressCallback)
        {
            m_OnORQ_NoGUIProgressCallback = ORQ_NoGUIProgressCallback;
            if (ORQ_NoGUIProgressCallback != null)
                return R(NativeMethods.gORQ_SetNoGUIProgressCallback(s_NativeProgress, 0));
            return R(NativeMethods.gORQ_SetNoGUIProgressCallback(null, 0));
        }

        // Runs on the library's kernel thread. An exception must not travel
        // back into native code (it would end the process): the host's
        // delegate failing counts as result 1, which the library ignores.
        internal static int ProgressCallback(sORQ_NoGUIProgressInfo* ptData, ulong userValue)
        {
            try {
                if (ptData == null)
                    return 1;
                cORQ_NoGUIProgressInfo info = new cORQ_NoGUIProgressInfo();
                info.dAssignProgress = ptData->dAssignProgress;
                info.dOrientProgress = ptData->dOrientProgress;
                info.dMeasureProgress = ptData->dMeasureProgress;
                info.dOverallProgress = ptData->dOverallProgress;
                delORQ_NoGUIProgressCallback callback = m_OnORQ_NoGUIProgressCallback;
                if (callback == null)
                    return 1;
                return callback(info);
            } catch (Exception) {
                return 1;
            }
        }
    }
}
