// The wrapper against the library: life cycle, components created through
// the bridge and read back, lists appended to, outputs left alone on
// failure, text cut to its native field, and bad input.
using System;
using System.Collections.Generic;
using System.IO;
using NUnit.Framework;
using OrqBridgeManaged;
using W = OrqBridgeManaged.OrqBridgeManagedWrapper;
using RC = OrqBridgeManaged.OrqBridgeManagedWrapper.eReturnCodes;

namespace OrqBridgeManaged.Tests
{
    [TestFixture]
    public class LifeCycleTest : LibraryTest
    {
        [Test]
        public void VersionAndProjectDirectory()
        {
            Assert.AreEqual(Success, W.ORQ_IsInitialized());
            string version = "unset";
            Assert.AreEqual(Success, W.ORQ_GetVersionInfo(ref version));
            StringAssert.Contains("1.0", version);
            string dir = Folder("projects");
            Directory.CreateDirectory(dir);
            Assert.AreEqual(Success, W.ORQ_SetProjectDirectory(dir));
            string read = null;
            Assert.AreEqual(Success, W.ORQ_GetProjectDirectory(ref read));
            Assert.AreEqual(dir, read);
            Assert.AreEqual(Success, W.ORQ_SetWorkingUnit(eWorkingUnits.orq_WorkingUnit_default));
        }

        [Test]
        public void AfterTheLastReleaseEveryCallGivesNotInitialisedAndWritesNothing()
        {
            Assert.AreEqual(Success, W.ORQ_Release());
            Assert.AreEqual(Code(RC.orq_NotInitialized), W.ORQ_IsInitialized());
            string version = "kept";
            Assert.AreEqual(Code(RC.orq_NotInitialized), W.ORQ_GetVersionInfo(ref version));
            Assert.AreEqual("kept", version);
            uint count = 7;
            Assert.AreEqual(Code(RC.orq_NotInitialized), W.ORQ_Components_GetItemCount(eComponents.orq_Cmp_Camera, ref count));
            Assert.AreEqual(7u, count);
            // The always-written counts are 0 even then.
            uint projects = 7;
            Assert.AreEqual(Code(RC.orq_NotInitialized), W.ORQ_Project_GetProjectCount(ref projects));
            Assert.AreEqual(0u, projects);
        }
    }

    [TestFixture]
    public class ComponentTest : LibraryTest
    {
        static cORQ_CameraCS MakeCamera(string name)
        {
            cORQ_CameraCS c = new cORQ_CameraCS();
            c.sName = name;
            c.cData.iResolutionX = 4000;
            c.cData.iResolutionY = 3000;
            c.cData.dSensorWidth = 23.6;
            c.cData.dSensorHeight = 15.7;
            c.cData.dCK = 24.5;
            c.cData.bCalibCK = true;
            c.cDistortion.dXh = 0.125;
            c.cDistortion.bCalibYh = false;
            c.cDistortion.dA1 = 1e-4;
            c.cDistortion.dC2 = 3e-6;
            c.cDistortion.bCalibC2 = true;
            c.cMetaData.sDescription = "A test camera \u00e4\U0001F600";
            c.cTransferData.iTransferMode = 1;
            c.cTransferData.sPath = "/tmp/transfer";
            return c;
        }

        static cORQ_Point MakePoint(int number, double x, double y, double z)
        {
            cORQ_Point p = new cORQ_Point();
            p.iValidValues = eValidComponents.orq_ValidNumber | eValidComponents.orq_ValidCoordinate
                             | eValidComponents.orq_ValidDeviation;
            p.iNum = number;
            p.dX = x;
            p.dY = y;
            p.dZ = z;
            p.dSx = p.dSy = p.dSz = 0.01;
            return p;
        }

        static long Open(string id, eOpenModes mode)
        {
            long h = 0;
            Assert.AreEqual(Success, W.ORQ_Object_Open(id, mode, ref h));
            Assert.AreNotEqual(0, h);
            return h;
        }

        [Test]
        public void CameraCreatedThroughTheBridgeReadsBackField_ForField()
        {
            cORQ_CameraCS made = MakeCamera("Bridge camera");
            string id = "unset";
            Assert.AreEqual(Success, W.ORQ_Components_CreateCamera(made, ref id));
            StringAssert.StartsWith("/catalog/", id);

            long h = Open(id, eOpenModes.orq_OpenReadWrite);
            cORQ_CameraCS read = new cORQ_CameraCS();
            Assert.AreEqual(Success, W.ORQ_Camera_Obj_GetData(h, ref read));
            Assert.AreEqual("Bridge camera", read.sName);
            Assert.AreEqual(4000, read.cData.iResolutionX);
            Assert.AreEqual(3000, read.cData.iResolutionY);
            Assert.AreEqual(23.6, read.cData.dSensorWidth, 1e-9);
            Assert.AreEqual(15.7, read.cData.dSensorHeight, 1e-9);
            Assert.AreEqual(24.5, read.cData.dCK, 1e-9);
            Assert.IsTrue(read.cData.bCalibCK);
            Assert.AreEqual(0.125, read.cDistortion.dXh, 1e-12);
            Assert.IsFalse(read.cDistortion.bCalibYh);
            Assert.AreEqual(0.02, read.cDistortion.dA2, 1e-12);
            Assert.AreEqual(3e-6, read.cDistortion.dC2, 1e-15);
            Assert.IsTrue(read.cDistortion.bCalibC2);
            Assert.IsFalse(read.cDistortion.bCalibB1);
            Assert.AreEqual(made.cMetaData.sDescription, read.cMetaData.sDescription);
            Assert.AreEqual(1, read.cTransferData.iTransferMode);
            Assert.AreEqual("/tmp/transfer", read.cTransferData.sPath);

            cORQ_CameraDistortion d = new cORQ_CameraDistortion();
            d.dA3 = -2e-7;
            d.bCalibA3 = false;
            Assert.AreEqual(Success, W.ORQ_Camera_Obj_UpdateDistortion(h, d));
            Assert.AreEqual(Success, W.ORQ_Camera_Obj_UpdateName(h, "Renamed"));
            Assert.AreEqual(Success, W.ORQ_Camera_Obj_UpdateDescription(h, null));
            cORQ_CameraCS again = new cORQ_CameraCS();
            Assert.AreEqual(Success, W.ORQ_Camera_Obj_GetData(h, ref again));
            Assert.AreEqual("Renamed", again.sName);
            Assert.AreEqual("", again.cMetaData.sDescription);
            Assert.AreEqual(-2e-7, again.cDistortion.dA3, 1e-18);
            Assert.IsFalse(again.cDistortion.bCalibA3);
            Assert.AreEqual(0.0, again.cDistortion.dXh);

            again.cData.iResolutionX = 6000;
            Assert.AreEqual(Success, W.ORQ_Camera_Obj_UpdateData(h, again));
            cORQ_CameraCS third = new cORQ_CameraCS();
            Assert.AreEqual(Success, W.ORQ_Camera_Obj_GetData(h, ref third));
            Assert.AreEqual(6000, third.cData.iResolutionX);
            Assert.AreEqual(Success, W.ORQ_Object_Close(h));
            // A closed handle is no object any more; the record keeps its values.
            Assert.AreEqual(Code(RC.orq_ObjectNotOpened), W.ORQ_Camera_Obj_GetData(h, ref third));
            Assert.AreEqual(6000, third.cData.iResolutionX);
        }

        [Test]
        public void TextLongerThanItsNativeFieldIsCutToTheField()
        {
            cORQ_CameraCS c = MakeCamera(new string('n', 300));
            c.cMetaData.sDescription = new string('d', 2000);
            string id = null;
            Assert.AreEqual(Success, W.ORQ_Components_CreateCamera(c, ref id));
            long h = Open(id, eOpenModes.orq_OpenRead);
            cORQ_CameraCS read = new cORQ_CameraCS();
            Assert.AreEqual(Success, W.ORQ_Camera_Obj_GetData(h, ref read));
            Assert.AreEqual(new string('n', 255), read.sName);
            Assert.AreEqual(new string('d', 1023), read.cMetaData.sDescription);
            W.ORQ_Object_Close(h);
            // Text passed as an argument goes whole: the library refuses what
            // does not fit its field and keeps the old name.
            h = Open(id, eOpenModes.orq_OpenReadWrite);
            Assert.AreEqual(Code(RC.orq_InputInvalid), W.ORQ_Camera_Obj_UpdateName(h, new string('m', 300)));
            Assert.AreEqual(Success, W.ORQ_Camera_Obj_GetData(h, ref read));
            Assert.AreEqual(new string('n', 255), read.sName);
            W.ORQ_Object_Close(h);

            cORQ_ReferenceCS r = new cORQ_ReferenceCS();
            r.sName = "Long point names";
            cORQ_Point p = MakePoint(1, 1, 2, 3);
            p.cName = new string('p', 500);
            r.liPoints.Add(p);
            Assert.AreEqual(Success, W.ORQ_Components_CreateReference(r, ref id));
        }

        [Test]
        public void ReferenceSetRoundTripAppendsPointsWithTheLibrarysValidMask()
        {
            cORQ_ReferenceCS r = new cORQ_ReferenceCS();
            r.sName = "Frame";
            r.cMetaData.sDescription = "Reference description";
            for (int i = 1; i <= 5; ++i)
                r.liPoints.Add(MakePoint(100 + i, i, 2 * i, -i));
            r.liPoints[0].cName = null;  // sent as an empty name
            string id = null;
            Assert.AreEqual(Success, W.ORQ_Components_CreateReference(r, ref id));

            long h = Open(id, eOpenModes.orq_OpenReadWrite);
            uint count = 0;
            Assert.AreEqual(Success, W.ORQ_References_Obj_GetPointCount(h, ref count));
            Assert.AreEqual(5u, count);
            cORQ_ReferenceCS read = new cORQ_ReferenceCS();
            Assert.AreEqual(Success, W.ORQ_References_Obj_GetData(h, ref read));
            Assert.AreEqual("Frame", read.sName);
            Assert.AreEqual("Reference description", read.cMetaData.sDescription);
            Assert.AreEqual(5, read.liPoints.Count);
            cORQ_Point third = read.liPoints.Find(q => q.iNum == 103);
            Assert.IsNotNull(third);
            Assert.AreEqual(3.0, third.dX, 1e-9);
            Assert.AreEqual(6.0, third.dY, 1e-9);
            Assert.AreEqual(-3.0, third.dZ, 1e-9);
            Assert.AreEqual(0.01, third.dSx, 1e-9);
            Assert.IsTrue((third.iValidValues & eValidComponents.orq_ValidCoordinate) != 0,
                          "a read point says which of its values hold");
            Assert.IsTrue((third.iValidValues & eValidComponents.orq_ValidNumber) != 0);

            // A second read appends: the list is the caller's.
            Assert.AreEqual(Success, W.ORQ_References_Obj_GetData(h, ref read));
            Assert.AreEqual(10, read.liPoints.Count);

            List<cORQ_Point> replaced = new List<cORQ_Point>();
            replaced.Add(MakePoint(7, 0.5, 0.5, 0.5));
            Assert.AreEqual(Success, W.ORQ_References_Obj_UpdatePoints(h, replaced));
            Assert.AreEqual(Success, W.ORQ_References_Obj_GetPointCount(h, ref count));
            Assert.AreEqual(1u, count);
            Assert.AreEqual(Success, W.ORQ_References_Obj_UpdateName(h, "Frame 2"));
            Assert.AreEqual(Success, W.ORQ_References_Obj_UpdateDescription(h, new string('x', 1000)));
            cORQ_ReferenceCS after = new cORQ_ReferenceCS();
            Assert.AreEqual(Success, W.ORQ_References_Obj_GetData(h, ref after));
            Assert.AreEqual("Frame 2", after.sName);
            Assert.AreEqual(1000, after.cMetaData.sDescription.Length, "a reference keeps up to 1023 characters");
            Assert.AreEqual(7, after.liPoints[0].iNum);
            Assert.AreEqual(Success, W.ORQ_Object_Close(h));
        }

        [Test]
        public void ScaleRoundTripAndUpdate()
        {
            cORQ_Scale s = new cORQ_Scale();
            s.sName = "Bar A";
            s.iPoint1 = 11;
            s.iPoint2 = 12;
            s.dDistance = 999.5;
            s.bUseNonCodedPointsNearby = true;
            s.cMetaData.sDescription = "Scale bar";
            string id = null;
            Assert.AreEqual(Success, W.ORQ_Components_CreateScale(s, ref id));
            long h = Open(id, eOpenModes.orq_OpenReadWrite);
            cORQ_Scale read = new cORQ_Scale();
            Assert.AreEqual(Success, W.ORQ_Scale_Obj_GetData(h, ref read));
            Assert.AreEqual("Bar A", read.sName);
            Assert.AreEqual(11, read.iPoint1);
            Assert.AreEqual(12, read.iPoint2);
            Assert.AreEqual(999.5, read.dDistance, 1e-9);
            Assert.IsTrue(read.bUseNonCodedPointsNearby);
            Assert.AreEqual("Scale bar", read.cMetaData.sDescription);

            Assert.AreEqual(Success, W.ORQ_Scale_Obj_UpdateData(h, 21, 22, 500.25, false));
            Assert.AreEqual(Success, W.ORQ_Scale_Obj_UpdateName(h, "Bar B"));
            Assert.AreEqual(Success, W.ORQ_Scale_Obj_UpdateDescription(h, "changed"));
            Assert.AreEqual(Success, W.ORQ_Scale_Obj_GetData(h, ref read));
            Assert.AreEqual(21, read.iPoint1);
            Assert.AreEqual(22, read.iPoint2);
            Assert.AreEqual(500.25, read.dDistance, 1e-9);
            Assert.IsFalse(read.bUseNonCodedPointsNearby);
            Assert.AreEqual("Bar B", read.sName);
            Assert.AreEqual("changed", read.cMetaData.sDescription);
            W.ORQ_Object_Close(h);
        }

        [Test]
        public void TemplateItemsSettingsAndCounts()
        {
            string cam = null, scale = null;
            Assert.AreEqual(Success, W.ORQ_Components_CreateCamera(MakeCamera("T cam"), ref cam));
            cORQ_Scale s = new cORQ_Scale();
            s.sName = "T bar";
            s.iPoint1 = 1;
            s.iPoint2 = 2;
            s.dDistance = 100;
            Assert.AreEqual(Success, W.ORQ_Components_CreateScale(s, ref scale));

            cORQ_Template t = new cORQ_Template();
            t.sName = "Template";
            t.cMetaData.sDescription = "Template description";
            cORQ_ComponentListItem a = new cORQ_ComponentListItem();
            a.sID = cam;
            a.iType = (int)eComponents.orq_Cmp_Camera;
            a.uAmount = 1;
            t.pItems.Add(a);
            cORQ_ComponentListItem b = new cORQ_ComponentListItem();
            b.sID = scale;
            b.iType = (int)eComponents.orq_Cmp_Scales;
            b.uAmount = 2;
            t.pItems.Add(b);
            // A count above the list sends only what the list holds.
            t.uItemCount = 5;
            t.cSettings.cExecParam.bExecBundleProc = true;
            t.cSettings.cMeaParam.iCodeRangeEnd = 300;
            t.cSettings.cMeaParam.dTargetDiameterMM = 6.5;
            t.cSettings.cMeaParam.bAllowTinyTargets = true;
            t.cSettings.cOriParam.bClearOldAssignments = true;
            t.cSettings.cAssParam.iFirstUncodedPointNumber = 1000;
            t.cSettings.cBundleParam.dBundleWarnSigma0Border = 0.75;
            t.cSettings.cSearchParam.bAcceptAdapterOnlyWithCodedPnt = true;
            t.cSettings.cSearchParam.dAdapterDistToleranceFactor = 1.5;
            string id = null;
            Assert.AreEqual(Success, W.ORQ_Components_CreateTemplate(t, ref id));

            long h = Open(id, eOpenModes.orq_OpenReadWrite);
            // With no capacity: name, settings and meta block, no item.
            cORQ_Template empty = new cORQ_Template();
            Assert.AreEqual(Success, W.ORQ_Template_Obj_GetData(h, ref empty));
            Assert.AreEqual("Template", empty.sName);
            Assert.AreEqual(0, empty.pItems.Count);
            Assert.AreEqual(0u, empty.uItemCount);
            Assert.AreEqual("Template description", empty.cMetaData.sDescription);
            Assert.IsTrue(empty.cSettings.cExecParam.bExecBundleProc);
            Assert.AreEqual(300, empty.cSettings.cMeaParam.iCodeRangeEnd);
            Assert.AreEqual(6.5, empty.cSettings.cMeaParam.dTargetDiameterMM, 1e-9);
            Assert.IsTrue(empty.cSettings.cMeaParam.bAllowTinyTargets);
            Assert.IsTrue(empty.cSettings.cOriParam.bClearOldAssignments);
            Assert.AreEqual(1000, empty.cSettings.cAssParam.iFirstUncodedPointNumber);
            Assert.AreEqual(0.75, empty.cSettings.cBundleParam.dBundleWarnSigma0Border, 1e-9);
            Assert.IsTrue(empty.cSettings.cSearchParam.bAcceptAdapterOnlyWithCodedPnt);
            Assert.AreEqual(1.5, empty.cSettings.cSearchParam.dAdapterDistToleranceFactor, 1e-9);

            cORQ_Template full = new cORQ_Template();
            Assert.AreEqual(Success, W.ORQ_Template_Obj_GetCount(h, ref full));
            Assert.AreEqual(2u, full.uItemCount);
            Assert.AreEqual(Success, W.ORQ_Template_Obj_GetData(h, ref full));
            Assert.AreEqual(2, full.pItems.Count);
            cORQ_ComponentListItem bar = full.pItems.Find(i => i.sID == scale);
            Assert.IsNotNull(bar);
            Assert.AreEqual((int)eComponents.orq_Cmp_Scales, bar.iType);
            Assert.AreEqual(2u, bar.uAmount);
            Assert.AreEqual(0, bar.iSubType);

            // A capacity larger than the template's items: only what was
            // written comes back.
            cORQ_Template roomy = new cORQ_Template();
            roomy.uItemCount = 40;
            Assert.AreEqual(Success, W.ORQ_Template_Obj_GetData(h, ref roomy));
            Assert.AreEqual(2, roomy.pItems.Count);
            Assert.AreEqual(2u, roomy.uItemCount);

            // An update with no items still carries name, settings and text.
            cORQ_Template bare = new cORQ_Template();
            bare.sName = "Bare";
            bare.cMetaData.sDescription = "No items";
            bare.cSettings.cMeaParam.iCodeRangeEnd = 77;
            Assert.AreEqual(Success, W.ORQ_Template_Obj_UpdateData(h, bare));
            cORQ_Template after = new cORQ_Template();
            Assert.AreEqual(Success, W.ORQ_Template_Obj_GetCount(h, ref after));
            Assert.AreEqual(0u, after.uItemCount);
            Assert.AreEqual(Success, W.ORQ_Template_Obj_GetData(h, ref after));
            Assert.AreEqual("Bare", after.sName);
            Assert.AreEqual("No items", after.cMetaData.sDescription);
            Assert.AreEqual(77, after.cSettings.cMeaParam.iCodeRangeEnd);

            Assert.AreEqual(Success, W.ORQ_Template_Obj_AddComponent(h, cam));
            Assert.AreEqual(Success, W.ORQ_Template_Obj_GetCount(h, ref after));
            Assert.AreEqual(1u, after.uItemCount);
            Assert.AreEqual(Success, W.ORQ_Template_Obj_UpdateName(h, "Renamed"));
            Assert.AreEqual(Success, W.ORQ_Template_Obj_UpdateDescription(h, "d"));
            W.ORQ_Object_Close(h);
        }

        [Test]
        public void AdaptersOfBothKinds()
        {
            cORQ_AdapterTwo two = new cORQ_AdapterTwo();
            two.sName = "Two-point";
            two.iSourcePoint1 = 1;
            two.iSourcePoint2 = 2;
            two.iSourcePoint3 = 3;
            two.dSourceDist12 = 10.5;
            two.dSourceDist23 = 20.25;
            two.cMetaData.sDescription = "two";
            string twoId = null;
            Assert.AreEqual(Success, W.ORQ_Components_CreateAdapterTwo(two, ref twoId));
            long h = Open(twoId, eOpenModes.orq_OpenReadWrite);
            cORQ_AdapterTwo twoRead = new cORQ_AdapterTwo();
            Assert.AreEqual(Success, W.ORQ_Adapter_Obj_GetDataTwo(h, ref twoRead));
            Assert.AreEqual("Two-point", twoRead.sName);
            Assert.AreEqual(3, twoRead.iSourcePoint3);
            Assert.AreEqual(20.25, twoRead.dSourceDist23, 1e-9);
            Assert.AreEqual("two", twoRead.cMetaData.sDescription);
            Assert.AreEqual(Success, W.ORQ_Adapter_Obj_UpdateDataTwo(h, 4, 5, 6, 1.0, 2.0));
            Assert.AreEqual(Success, W.ORQ_Adapter_Obj_UpdateName(h, "Two renamed"));
            Assert.AreEqual(Success, W.ORQ_Adapter_Obj_UpdateDescription(h, "two changed"));
            twoRead = new cORQ_AdapterTwo();
            Assert.AreEqual(Success, W.ORQ_Adapter_Obj_GetDataTwo(h, ref twoRead));
            Assert.AreEqual(4, twoRead.iSourcePoint1);
            Assert.AreEqual(2.0, twoRead.dSourceDist23, 1e-9);
            Assert.AreEqual("Two renamed", twoRead.sName);
            W.ORQ_Object_Close(h);

            cORQ_AdapterMulti multi = new cORQ_AdapterMulti();
            multi.sName = "Multi";
            multi.dMinPntFrac = 0.6;
            multi.dMaxPntDistance = 2.5;
            for (int i = 1; i <= 4; ++i)
                multi.liMatchPnts.Add(MakePoint(i, i * 10, 0, 0));
            multi.liMatchPnts[2].iState = 3;
            multi.liMatchPnts[2].iRays = 4;
            multi.liTargetPnts.Add(MakePoint(50, 1, 1, 1));
            cORQ_6DoF pose = new cORQ_6DoF();
            pose.iValidValues = 1 | 8 | 16;
            pose.iNum = 9;
            pose.sName = "Pose";
            pose.dX = 1;
            pose.dOm = 0.1;
            pose.dKa = -0.3;
            multi.liEors.Add(pose);
            string multiId = null;
            Assert.AreEqual(Success, W.ORQ_Components_CreateAdapterMulti(multi, ref multiId));
            h = Open(multiId, eOpenModes.orq_OpenReadWrite);
            uint nm = 9, nt = 9, np = 9;
            Assert.AreEqual(Success, W.ORQ_Adapter_Obj_GetCounts(h, ref nm, ref nt, ref np));
            Assert.AreEqual(4u, nm);
            Assert.AreEqual(1u, nt);
            Assert.AreEqual(1u, np);
            cORQ_AdapterMulti read = new cORQ_AdapterMulti();
            Assert.AreEqual(Success, W.ORQ_Adapter_Obj_GetDataMulti(h, ref read));
            Assert.AreEqual("Multi", read.sName);
            Assert.AreEqual(0.6, read.dMinPntFrac, 1e-9);
            Assert.AreEqual(2.5, read.dMaxPntDistance, 1e-9);
            Assert.AreEqual(4, read.liMatchPnts.Count);
            Assert.AreEqual(1, read.liTargetPnts.Count);
            Assert.AreEqual(1, read.liEors.Count);
            Assert.AreEqual(9, read.liEors[0].iNum);
            Assert.AreEqual(-0.3, read.liEors[0].dKa, 1e-9);
            Assert.AreNotEqual(0, read.liEors[0].iValidValues, "poses carry the library's valid mask");
            cORQ_Point m3 = read.liMatchPnts.Find(q => q.iNum == 3);
            Assert.IsNotNull(m3);
            Assert.AreEqual(30.0, m3.dX, 1e-9);

            List<cORQ_Point> match = new List<cORQ_Point>();
            match.Add(MakePoint(70, 7, 7, 7));
            Assert.AreEqual(Success, W.ORQ_Adapter_Obj_UpdateDataMulti(h, match, new List<cORQ_Point>(),
                                                                       new List<cORQ_6DoF>()));
            Assert.AreEqual(Success, W.ORQ_Adapter_Obj_GetCounts(h, ref nm, ref nt, ref np));
            Assert.AreEqual(1u, nm);
            Assert.AreEqual(0u, nt);
            Assert.AreEqual(0u, np);
            W.ORQ_Object_Close(h);

            // Counts are written even when the call fails.
            nm = nt = np = 5;
            Assert.AreEqual(Code(RC.orq_ObjectNotOpened), W.ORQ_Adapter_Obj_GetCounts(h, ref nm, ref nt, ref np));
            Assert.AreEqual(0u, nm + nt + np);
        }

        [Test]
        public void CatalogueListsAreAppendedToAndEmptyKindsLeaveThemAlone()
        {
            List<cORQ_ComponentListItem> list = new List<cORQ_ComponentListItem>();
            Assert.AreEqual(Success, W.ORQ_Components_GetItemList(eComponents.orq_Cmp_AdapterGroup, list));
            Assert.AreEqual(0, list.Count);

            string a = null, b = null;
            Assert.AreEqual(Success, W.ORQ_Components_CreateCamera(MakeCamera("List cam 1"), ref a));
            Assert.AreEqual(Success, W.ORQ_Components_Duplicate(eComponents.orq_Cmp_Camera, a, ref b));
            Assert.AreNotEqual(a, b);
            uint count = 0;
            Assert.AreEqual(Success, W.ORQ_Components_GetItemCount(eComponents.orq_Cmp_Camera, ref count));
            Assert.GreaterOrEqual(count, 2u);
            Assert.AreEqual(Success, W.ORQ_Components_GetItemList(eComponents.orq_Cmp_Camera, list));
            Assert.AreEqual((int)count, list.Count);
            Assert.IsTrue(list.Exists(i => i.sID == a && i.sName == "List cam 1"
                                           && i.iType == (int)eComponents.orq_Cmp_Camera));
            Assert.AreEqual(Success, W.ORQ_Components_GetItemList(eComponents.orq_Cmp_Camera, list));
            Assert.AreEqual(2 * (int)count, list.Count);

            Assert.AreEqual(Success, W.ORQ_Components_Delete(eComponents.orq_Cmp_Camera, b));
            uint after = 0;
            Assert.AreEqual(Success, W.ORQ_Components_GetItemCount(eComponents.orq_Cmp_Camera, ref after));
            Assert.AreEqual(count - 1, after);
        }

        [Test]
        public void ImportOfACameraFileAndOfAMissingFile()
        {
            string kept = "kept";
            Assert.AreNotEqual(Success, W.ORQ_Components_Import(eComponents.orq_Cmp_Camera, "Missing",
                                                                Folder("files") + "/none.ior",
                                                                eFileFormats.orq_FormatIOR, ref kept));
            Assert.AreEqual("kept", kept, "a failed import leaves the identifier alone");
        }

        [Test]
        public void BadInputGivesTheLibrarysCodeAndLeavesOutputsAlone()
        {
            long h = 42;
            Assert.AreEqual(Code(RC.orq_InputInvalid),
                            W.ORQ_Object_Open("/catalog/camera/none.obj", eOpenModes.orq_OpenRead, ref h));
            Assert.AreEqual(42, h);
            Assert.AreEqual(Code(RC.orq_InputInvalid), W.ORQ_Object_Open(null, eOpenModes.orq_OpenRead, ref h));

            // A handle that was never opened.
            cORQ_Scale s = new cORQ_Scale();
            s.sName = "untouched";
            Assert.AreEqual(Code(RC.orq_ObjectNotOpened), W.ORQ_Scale_Obj_GetData(12345, ref s));
            Assert.AreEqual("untouched", s.sName);
            List<cORQ_Scale> scales = new List<cORQ_Scale>();
            Assert.AreEqual(Code(RC.orq_ObjectNotOpened), W.ORQ_Project_GetScales(12345, ref scales));
            Assert.AreEqual(0, scales.Count);
            List<cORQ_Point> points = new List<cORQ_Point>();
            Assert.AreEqual(Code(RC.orq_ObjectNotOpened),
                            W.ORQ_Project_GetCoordinates(12345, ref points, ePointTypes.orq_PointType_All));
            Assert.AreEqual(Code(RC.orq_ObjectNotOpened),
                            W.ORQ_Project_GetFilteredCoordinates(12345, ref points, new List<int>(new[] { 1, 2 })));
            Assert.AreEqual(0, points.Count);
            cORQ_AdapterResult ar = new cORQ_AdapterResult();
            Assert.AreEqual(Code(RC.orq_ObjectNotOpened), W.ORQ_Project_GetAdapterResult(12345, 0, ref ar));
            Assert.AreEqual(0, ar.liResultArray.Count);
            cORQ_MagicNumbersCS mn = new cORQ_MagicNumbersCS();
            Assert.AreEqual(Code(RC.orq_ObjectNotOpened), W.ORQ_Project_GetMagicNumbers(12345, ref mn));
            Assert.AreEqual(0, mn.liMedianRMS.Count);

            // Writes through a handle opened for reading.
            string id = null;
            cORQ_Scale bar = new cORQ_Scale();
            bar.sName = "RO";
            bar.iPoint1 = 1;
            bar.iPoint2 = 2;
            bar.dDistance = 1;
            Assert.AreEqual(Success, W.ORQ_Components_CreateScale(bar, ref id));
            long ro = 0;
            Assert.AreEqual(Success, W.ORQ_Object_Open(id, eOpenModes.orq_OpenRead, ref ro));
            Assert.AreEqual(Code(RC.orq_ObjectNotWritable), W.ORQ_Scale_Obj_UpdateName(ro, "x"));
            // A handle of another kind of object.
            cORQ_CameraCS cam = new cORQ_CameraCS();
            Assert.AreEqual(Code(RC.orq_InputInvalid), W.ORQ_Camera_Obj_GetData(ro, ref cam));
            W.ORQ_Object_Close(ro);

            // Null lists and records end with the runtime's exception.
            Assert.Throws<NullReferenceException>(() => W.ORQ_References_Obj_UpdatePoints(1, null));
            Assert.Throws<NullReferenceException>(() => W.ORQ_Components_CreateScale(null, ref id));
            cORQ_ReferenceCS withNull = new cORQ_ReferenceCS();
            withNull.liPoints.Add(null);
            Assert.Throws<NullReferenceException>(() => W.ORQ_Components_CreateReference(withNull, ref id));
            cORQ_CameraCS noMeta = new cORQ_CameraCS();
            noMeta.cMetaData = null;
            Assert.Throws<NullReferenceException>(() => W.ORQ_Camera_Obj_GetData(1, ref noMeta));
            Assert.AreEqual(Success, W.ORQ_IsInitialized(), "the process and the library go on");
        }

        [Test]
        public void MeasurementReadsWithoutAMeasurement()
        {
            uint projects = 99;
            Assert.AreEqual(Success, W.ORQ_Project_GetProjectCount(ref projects));
            List<cORQ_ProjectInfo> list = new List<cORQ_ProjectInfo>();
            W.ORQ_Project_GetProjectList(ref list);
            Assert.AreEqual((int)projects, list.Count);
            string active = "kept";
            Assert.AreNotEqual(Success, W.ORQ_Project_GetActiveMeasurement(ref active));
            Assert.AreEqual("kept", active);
            Assert.AreEqual(Code(RC.orq_NotRunning), W.ORQ_Project_WaitForMeasurementNoGUI("", 10));
        }
    }
}
