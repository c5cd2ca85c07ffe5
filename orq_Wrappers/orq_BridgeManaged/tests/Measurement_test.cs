// A whole measurement without GUI through the bridge on the kernel stand-in:
// components from a synthetic scene (written at build time), the progress
// delegate called on the kernel's thread, and every result family read into
// managed records.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Threading;
using NUnit.Framework;
using OrqBridgeManaged;
using W = OrqBridgeManaged.OrqBridgeManagedWrapper;
using RC = OrqBridgeManaged.OrqBridgeManagedWrapper.eReturnCodes;

namespace OrqBridgeManaged.Tests
{
    [TestFixture]
    public class MeasurementTest : LibraryTest
    {
        static double D(string s) { return double.Parse(s, CultureInfo.InvariantCulture); }

        static string Scene()
        {
            string scene = Environment.GetEnvironmentVariable("ORQ_BRIDGE_SCENE");
            Assert.IsNotNull(scene, "ORQ_BRIDGE_SCENE names the synthetic scene");
            return scene;
        }

        // The settings a new template gets in the kernel, reading the targets
        // from the scene's observation files.
        static void WorkingSettings(cORQ_TemplateSettings s)
        {
            cORQ_ExecutionParam e = s.cExecParam;
            e.bExecMeasureProc = e.bExecOrientProc = e.bExecAssignProc = e.bExecAdapterProc = e.bExecBundleProc = true;
            cORQ_MeasurementParam m = s.cMeaParam;
            m.iMeasureCode = 1;
            m.iMeasureColor = 1;
            m.iCodeRangeBegin = 1;
            m.iCodeRangeEnd = 516;
            m.bLoadTargetsFromFile = true; // the scene's observation files
            m.dTargetDiameterMM = 5.0;
            m.dTargetDiameter = double.MaxValue;
            m.iTargetDiameterMinPix = 5;
            m.iTargetDiameterMaxPix = 100;
            m.iContrastOfEdge = 30;
            m.iEllipsenEdges = 1;
            m.dEllipsenMaxStdDev = 0.1;
            m.dMaxDiameterRatio = 3.0;
            s.cOriParam.iSizeOfReference = 1;
            s.cAssParam.iFirstUncodedPointNumber = 10000;
            s.cAssParam.iAssignAccuracy = 200;
            cORQ_BundleParam b = s.cBundleParam;
            b.iBundleMinRayCnt = 3;
            b.dBundleSigma0Border = 0.0001;
            b.dBundleWeightOfCodedTargets = b.dBundleWeightOfUncodedTargets = b.dBundleWeightOfManualTargets = 1.0;
            b.dBundleWarnSigma0Border = double.MaxValue;
            s.cSearchParam.bAcceptAdapterOnlyWithCodedPnt = true;
            s.cSearchParam.iFirstUncodedAdapterNumber = 20000;
            s.cSearchParam.dAdapterDistToleranceFactor = 5.0;
        }

        int m_Calls;
        int m_OtherThread;
        int m_OutOfRange;
        int m_TestThread;

        int OnProgress(cORQ_NoGUIProgressInfo info)
        {
            Interlocked.Increment(ref m_Calls);
            if (Thread.CurrentThread.ManagedThreadId != m_TestThread)
                Interlocked.Exchange(ref m_OtherThread, 1);
            if (info.dOverallProgress < 0 || info.dOverallProgress > 100)
                Interlocked.Exchange(ref m_OutOfRange, 1);
            return 0;
        }

        [Test]
        public void MeasuresASyntheticSceneWithProgressAndReadsEveryResult()
        {
            string scene = Scene();
            string projects = Folder("projects");
            Directory.CreateDirectory(projects);
            Assert.AreEqual(Success, W.ORQ_SetProjectDirectory(projects));

            // --- components
            cORQ_CameraCS cam = new cORQ_CameraCS();
            string[] truthCamera = null;
            foreach (string line in File.ReadAllLines(Path.Combine(scene, "truth.txt")))
                if (line.StartsWith("camera "))
                    truthCamera = line.Split(' ');
            Assert.IsNotNull(truthCamera);
            cam.sName = "Synthetic camera";
            cam.cData.iResolutionX = int.Parse(truthCamera[1]);
            cam.cData.iResolutionY = int.Parse(truthCamera[2]);
            cam.cData.dSensorWidth = D(truthCamera[3]);
            cam.cData.dSensorHeight = D(truthCamera[4]);
            cam.cData.dCK = Math.Abs(D(truthCamera[5]));
            cORQ_CameraDistortion d = cam.cDistortion;
            d.dXh = D(truthCamera[6]);
            d.dYh = D(truthCamera[7]);
            d.dA1 = D(truthCamera[8]);
            d.dA2 = D(truthCamera[9]);
            d.dA3 = D(truthCamera[10]);
            d.dB1 = D(truthCamera[11]);
            d.dB2 = D(truthCamera[12]);
            d.dC1 = D(truthCamera[13]);
            d.dC2 = D(truthCamera[14]);
            string camId = null, refId = null, tplId = null;
            Assert.AreEqual(Success, W.ORQ_Components_CreateCamera(cam, ref camId));
            Assert.AreEqual(Success, W.ORQ_Components_Import(eComponents.orq_Cmp_Reference, "Synthetic frame",
                                                             Path.Combine(scene, "reference.obc"),
                                                             eFileFormats.orq_FormatOBC, ref refId));
            long rh = 0;
            Assert.AreEqual(Success, W.ORQ_Object_Open(refId, eOpenModes.orq_OpenRead, ref rh));
            uint refPoints = 0;
            Assert.AreEqual(Success, W.ORQ_References_Obj_GetPointCount(rh, ref refPoints));
            Assert.AreEqual(12u, refPoints);
            W.ORQ_Object_Close(rh);

            cORQ_Template tpl = new cORQ_Template();
            tpl.sName = "Synthetic template";
            WorkingSettings(tpl.cSettings);
            foreach (string id in new[] { camId, refId }) {
                cORQ_ComponentListItem item = new cORQ_ComponentListItem();
                item.sID = id;
                tpl.pItems.Add(item);
            }
            foreach (string line in File.ReadAllLines(Path.Combine(scene, "scales.txt"))) {
                if (line.StartsWith("#") || line.Trim().Length == 0)
                    continue;
                int close = line.IndexOf('"', 1);
                string[] rest = line.Substring(close + 1).Trim().Split(' ');
                cORQ_Scale s = new cORQ_Scale();
                s.sName = line.Substring(1, close - 1);
                s.iPoint1 = int.Parse(rest[0]);
                s.iPoint2 = int.Parse(rest[1]);
                s.dDistance = D(rest[2]);
                cORQ_ComponentListItem item = new cORQ_ComponentListItem();
                Assert.AreEqual(Success, W.ORQ_Components_CreateScale(s, ref item.sID));
                tpl.pItems.Add(item);
            }
            tpl.uItemCount = (uint)tpl.pItems.Count;
            Assert.AreEqual(Success, W.ORQ_Components_CreateTemplate(tpl, ref tplId));

            // --- blank images of the camera's size beside the observations
            string images = Folder("images");
            Directory.CreateDirectory(images);
            byte[] header = System.Text.Encoding.ASCII.GetBytes(
                string.Format("P5\n{0} {1}\n255\n", cam.cData.iResolutionX, cam.cData.iResolutionY));
            byte[] blank = new byte[header.Length + cam.cData.iResolutionX * cam.cData.iResolutionY];
            Array.Copy(header, blank, header.Length);
            List<string> files = new List<string>();
            foreach (string obs in Directory.GetFiles(scene, "view_*.pgm.zobs")) {
                string fileName = Path.GetFileName(obs);
                string image = Path.Combine(images, fileName.Substring(0, fileName.Length - ".zobs".Length));
                File.Copy(obs, image + ".zobs", true);
                File.WriteAllBytes(image, blank);
                files.Add(image);
            }
            files.Sort();
            Assert.AreEqual(6, files.Count);

            // --- measuring without GUI
            m_TestThread = Thread.CurrentThread.ManagedThreadId;
            Assert.AreEqual(Success, W.ORQ_SetNoGUIProgressCallback(OnProgress));
            Assert.AreEqual(Success, W.ORQ_Project_UseTemplate(tplId, true));
            Assert.AreEqual(Success, W.ORQ_Project_SetName("Synthetic", false));
            foreach (string f in files)
                Assert.AreEqual(Success, W.ORQ_Project_AddImage(0, f));
            string measurement = "unset";
            Assert.AreEqual(Success, W.ORQ_Project_StartMeasureNoGUI(ref measurement,
                                                                     eMeasureFlag.orq_MeasureFlag_Silent));
            Assert.AreEqual("/projects/Synthetic/project.obj", measurement);
            Assert.AreEqual(Success, W.ORQ_Project_WaitForMeasurementNoGUI(measurement, 300000));
            Assert.AreEqual(Success, W.ORQ_SetNoGUIProgressCallback(null));
            Assert.Greater(m_Calls, 0, "the delegate heard the measurement's progress");
            Assert.AreEqual(1, m_OtherThread, "progress comes on the kernel's thread");
            Assert.AreEqual(0, m_OutOfRange);
            string active = null;
            Assert.AreEqual(Success, W.ORQ_Project_GetActiveMeasurement(ref active));
            Assert.AreEqual(measurement, active);

            uint projectCount = 0;
            Assert.AreEqual(Success, W.ORQ_Project_GetProjectCount(ref projectCount));
            List<cORQ_ProjectInfo> projectList = new List<cORQ_ProjectInfo>();
            Assert.AreEqual(Success, W.ORQ_Project_GetProjectList(ref projectList));
            Assert.IsTrue(projectList.Exists(p => p.sName == "Synthetic"));

            // --- every result family
            long h = 0;
            Assert.AreEqual(Success, W.ORQ_Object_Open(measurement, eOpenModes.orq_OpenRead, ref h));
            string name = null;
            Assert.AreEqual(Success, W.ORQ_Project_GetName(h, ref name));
            Assert.AreEqual("Synthetic", name);
            uint n = 0;
            Assert.AreEqual(Success, W.ORQ_Project_GetImageCount(h, ref n));
            Assert.AreEqual(6u, n);
            Assert.AreEqual(Success, W.ORQ_Project_GetCameraCount(h, ref n));
            Assert.AreEqual(1u, n);
            Assert.AreEqual(Success, W.ORQ_Project_GetScaleCount(h, ref n));
            Assert.AreEqual(2u, n);
            Assert.AreEqual(Success, W.ORQ_Project_GetAdapterCount(h, ref n));
            Assert.AreEqual(0u, n);
            uint results = 5;
            Assert.AreEqual(Code(RC.orq_InputInvalid), W.ORQ_Project_GetAdapterResultCount(h, 0, ref results));
            Assert.AreEqual(5u, results);

            uint all = 0;
            Assert.AreEqual(Success, W.ORQ_Project_GetCoordinateCount(h, ref all, ePointTypes.orq_PointType_All));
            List<cORQ_Point> points = new List<cORQ_Point>();
            Assert.AreEqual(Success, W.ORQ_Project_GetCoordinates(h, ref points, ePointTypes.orq_PointType_All));
            Assert.AreEqual((int)all, points.Count);
            Assert.GreaterOrEqual(points.Count, 20);
            cORQ_Point first = points.Find(p => p.iNum == 1);
            Assert.IsNotNull(first);
            Assert.IsTrue((first.iValidValues & eValidComponents.orq_ValidCoordinate) != 0);
            Assert.AreEqual(254.385304, first.dX, 0.5);
            Assert.AreEqual(359.440962, first.dY, 0.5);
            Assert.AreEqual(35.224284, first.dZ, 0.5);

            List<int> filter = new List<int>(new[] { 1, 2, 999999 });
            uint filtered = 0;
            Assert.AreEqual(Success, W.ORQ_Project_GetFilteredCoordinateCount(h, ref filtered, filter));
            Assert.AreEqual(2u, filtered);
            List<cORQ_Point> two = new List<cORQ_Point>();
            Assert.AreEqual(Success, W.ORQ_Project_GetFilteredCoordinates(h, ref two, filter));
            Assert.AreEqual(2, two.Count);

            List<cORQ_Scale> scales = new List<cORQ_Scale>();
            Assert.AreEqual(Success, W.ORQ_Project_GetScales(h, ref scales));
            Assert.AreEqual(2, scales.Count);
            foreach (cORQ_Scale s in scales)
                Assert.AreEqual(s.dDistance, s.dMeasuredDistance, 0.5);

            cORQ_6DoF pose = new cORQ_6DoF();
            Assert.AreEqual(Success, W.ORQ_Project_GetEor(h, ref pose, 0));
            Assert.AreEqual(8 | 16, pose.iValidValues & (8 | 16));
            Assert.AreEqual(1788.93, pose.dX, 2.0);
            cORQ_6DoF untouched = new cORQ_6DoF();
            untouched.dX = 42;
            Assert.AreEqual(Code(RC.orq_InputInvalid), W.ORQ_Project_GetEor(h, ref untouched, 6));
            Assert.AreEqual(42.0, untouched.dX);
            cORQ_CameraCS ior = new cORQ_CameraCS();
            Assert.AreEqual(Success, W.ORQ_Project_GetIor(h, ref ior, 0));
            Assert.AreEqual(24.0, Math.Abs(ior.cData.dCK), 0.1);
            Assert.AreEqual(4000, ior.cData.iResolutionX);

            cORQ_MagicNumbersCS magic = new cORQ_MagicNumbersCS();
            Assert.AreEqual(Success, W.ORQ_Project_GetMagicNumbers(h, ref magic));
            Assert.Less(magic.dBundleSigma0, 0.01);
            Assert.AreEqual(6, magic.liMedianRMS.Count);
            Assert.AreEqual(2, magic.liScaleRes.Count);
            Assert.AreEqual(6, magic.liCheckResults.Count);
            Assert.That(magic.iOverallResults, Is.InRange(0, 3));

            List<int> some = new List<int>(new[] { 1 });
            Assert.AreEqual(Code(RC.orq_ObjectNotWritable), W.ORQ_Project_SetPointActive(h, some, false));
            Assert.AreEqual(Success, W.ORQ_Object_Close(h));

            // --- exports: the 3D export ignores the filter argument
            string outDir = Folder("out");
            Directory.CreateDirectory(outDir);
            string a = Path.Combine(outDir, "a.obc"), b = Path.Combine(outDir, "b.obc");
            Assert.AreEqual(Success, W.ORQ_Project_Export3dPoints(measurement, a, 0, 0, 0));
            Assert.AreEqual(Success, W.ORQ_Project_Export3dPoints(measurement, b, 0, 0, 12345));
            CollectionAssert.AreEqual(File.ReadAllBytes(a), File.ReadAllBytes(b));
            Assert.Greater(new FileInfo(a).Length, 0);
            Assert.AreEqual(Success, W.ORQ_Project_Export2dPoints(measurement, Path.Combine(outDir, "v.zobs"), 0));
            Assert.AreEqual(Success, W.ORQ_Project_ExportXPK(measurement, Path.Combine(outDir, "s.xpk")));
            string pictures = Path.Combine(outDir, "images");
            Directory.CreateDirectory(pictures);
            Assert.AreEqual(Success, W.ORQ_Project_ExportImages(measurement, pictures));

            // --- point changes on a writing handle
            Assert.AreEqual(Success, W.ORQ_Object_Open(measurement, eOpenModes.orq_OpenReadWrite, ref h));
            Assert.AreEqual(Success, W.ORQ_Project_SetPointActive(h, some, false));
            List<cORQ_Point> one = new List<cORQ_Point>();
            Assert.AreEqual(Success, W.ORQ_Project_GetFilteredCoordinates(h, ref one, some));
            Assert.AreEqual(1, one.Count);
            Assert.AreEqual(0, one[0].iState & 1);
            Assert.AreEqual(Success, W.ORQ_Object_Close(h));
            Assert.AreEqual(Success, W.ORQ_Project_CloseMeasurement(measurement));

            // --- a delegate that throws on the kernel's thread: the
            // measurement runs to its end and the process goes on.
            int thrown = 0;
            Assert.AreEqual(Success, W.ORQ_SetNoGUIProgressCallback(info => {
                Interlocked.Increment(ref thrown);
                throw new InvalidOperationException("host failure");
            }));
            Assert.AreEqual(Success, W.ORQ_Project_UseTemplate(tplId, true));
            Assert.AreEqual(Success, W.ORQ_Project_SetName("Second", false));
            foreach (string f in files)
                Assert.AreEqual(Success, W.ORQ_Project_AddImage(0, f));
            string second = null;
            Assert.AreEqual(Success, W.ORQ_Project_StartMeasureNoGUI(ref second, eMeasureFlag.orq_MeasureFlag_Silent));
            Assert.AreEqual(Success, W.ORQ_Project_WaitForMeasurementNoGUI(second, 300000));
            Assert.AreEqual(Success, W.ORQ_SetNoGUIProgressCallback(null));
            Assert.Greater(thrown, 0);
            Assert.AreEqual(Success, W.ORQ_IsInitialized());
        }
    }
}
