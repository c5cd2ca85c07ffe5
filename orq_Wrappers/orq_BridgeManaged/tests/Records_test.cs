// The native mirrors against the C compiler's layout of ORQ_API.h, and the
// managed records' defaults and codes.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using NUnit.Framework;
using OrqBridgeManaged;

namespace OrqBridgeManaged.Tests
{
    [TestFixture]
    public class RecordLayoutTest
    {
        // "record size" and "record.field offset" lines written by the C probe.
        static List<string[]> LayoutLines()
        {
            string file = Environment.GetEnvironmentVariable("ORQ_BRIDGE_LAYOUT");
            Assert.IsNotNull(file, "ORQ_BRIDGE_LAYOUT names the C layout file");
            List<string[]> lines = new List<string[]>();
            foreach (string line in File.ReadAllLines(file))
                if (line.Trim().Length > 0)
                    lines.Add(line.Split(' '));
            return lines;
        }

        [Test]
        public void EveryRecordMatchesTheCHeaderInSizeAndFieldOffsets()
        {
            System.Reflection.Assembly bridge = typeof(OrqBridgeManagedWrapper).Assembly;
            int sizes = 0, offsets = 0;
            foreach (string[] entry in LayoutLines()) {
                long expected = long.Parse(entry[1]);
                if (entry[0] == "wchar_t") {
                    Assert.AreEqual(4, expected, "text is marshalled as 32-bit code units");
                    continue;
                }
                if (entry[0] == "bool") {
                    Assert.AreEqual(1, expected, "C bool is mirrored as one byte");
                    continue;
                }
                string[] parts = entry[0].Split('.');
                Type t = bridge.GetType("OrqBridgeManaged." + parts[0]);
                Assert.IsNotNull(t, parts[0] + " has a native mirror");
                if (parts.Length == 1) {
                    Assert.AreEqual(expected, Marshal.SizeOf(t), "size of " + parts[0]);
                    ++sizes;
                } else {
                    Assert.AreEqual(expected, Marshal.OffsetOf(t, parts[1]).ToInt64(), "offset of " + entry[0]);
                    ++offsets;
                }
            }
            Assert.AreEqual(15, sizes, "every record is compared");
            Assert.Greater(offsets, 100);
        }
    }

    [TestFixture]
    public class RecordDefaultsTest
    {
        [Test]
        public void FreshDistortionHasTheDocumentedDefaults()
        {
            cORQ_CameraDistortion d = new cORQ_CameraDistortion();
            Assert.AreEqual(0.02, d.dA2);
            Assert.AreEqual(0.0, d.dA1 + d.dA3 + d.dXh + d.dYh + d.dB1 + d.dB2 + d.dC1 + d.dC2);
            Assert.IsTrue(d.bCalibXh && d.bCalibYh && d.bCalibA1 && d.bCalibA2 && d.bCalibA3);
            Assert.IsFalse(d.bCalibB1 || d.bCalibB2 || d.bCalibC1 || d.bCalibC2);
            Assert.IsTrue(d.bVariantPrincipalPoint);
        }

        [Test]
        public void ConstructorsCreateEveryNestedGroupAndList()
        {
            cORQ_Template t = new cORQ_Template();
            Assert.IsNotNull(t.pItems);
            Assert.IsNotNull(t.cMetaData);
            cORQ_TemplateSettings s = t.cSettings;
            Assert.IsNotNull(s.cExecParam);
            Assert.IsNotNull(s.cMeaParam);
            Assert.IsNotNull(s.cOriParam);
            Assert.IsNotNull(s.cAssParam);
            Assert.IsNotNull(s.cBundleParam);
            Assert.IsNotNull(s.cSearchParam);
            cORQ_CameraCS c = new cORQ_CameraCS();
            Assert.IsNotNull(c.cData);
            Assert.IsNotNull(c.cDistortion);
            Assert.IsNotNull(c.cMetaData);
            Assert.IsNotNull(c.cTransferData);
            cORQ_AdapterMulti m = new cORQ_AdapterMulti();
            Assert.IsNotNull(m.liMatchPnts);
            Assert.IsNotNull(m.liTargetPnts);
            Assert.IsNotNull(m.liEors);
            Assert.IsNotNull(new cORQ_ReferenceCS().liPoints);
            Assert.IsNotNull(new cORQ_AdapterResult().liResultArray);
            cORQ_MagicNumbersCS n = new cORQ_MagicNumbersCS();
            Assert.IsNotNull(n.liMedianRMS);
            Assert.IsNotNull(n.liScaleRes);
            Assert.IsNotNull(n.liCheckResults);
            Assert.AreEqual("", new cORQ_Scale().sName);
            Assert.IsNull(new cORQ_Point().cName);
            Assert.IsNull(new cORQ_6DoF().sName);
            Assert.AreEqual((eValidComponents)0, new cORQ_Point().iValidValues);
        }

        [Test]
        public void CodesAreTheLibrarys()
        {
            Assert.AreEqual(8192, (int)eMeasureFlag.orq_MeasureFlag_Silent);
            Assert.AreEqual(4096, (int)eMeasureFlag.orq_MeasureFlag_NoImageSort);
            Assert.IsFalse(Enum.IsDefined(typeof(eComponentPages), 7));
            Assert.AreEqual(8, (int)eComponentPages.orq_CmpPg_Codemaker);
            Assert.AreEqual(12, (int)OrqBridgeManagedWrapper.eReturnCodes.orq_FailedToLoadSubsystem);
            Assert.IsFalse(Enum.IsDefined(typeof(OrqBridgeManagedWrapper.eReturnCodes), 3));
            Assert.AreEqual(32, (int)eValidComponents.orq_ValidRays);
            Assert.AreEqual(8, (int)eWorkingUnits.orq_WorkingUnit_yard);
            Assert.AreEqual(5, (int)eQualityCheckIndex.orq_QualityCheck_UncodedTargets);
        }

        [Test]
        public void TheWrapperOffersOneStaticOperationPerWrappedExport()
        {
            int operations = 0;
            foreach (System.Reflection.MethodInfo m in typeof(OrqBridgeManagedWrapper).GetMethods(
                         System.Reflection.BindingFlags.Public | System.Reflection.BindingFlags.Static)) {
                if (m.Name.StartsWith("ORQ_")) {
                    Assert.AreEqual(typeof(uint), m.ReturnType, m.Name);
                    ++operations;
                }
            }
            Assert.AreEqual(85, operations);
        }
    }
}
