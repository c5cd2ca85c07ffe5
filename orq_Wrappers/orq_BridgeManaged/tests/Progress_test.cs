// The progress delegate: registration, the native entry the library calls,
// and a delegate that throws on the library's thread.
using System;
using System.Threading;
using NUnit.Framework;
using OrqBridgeManaged;
using W = OrqBridgeManaged.OrqBridgeManagedWrapper;

namespace OrqBridgeManaged.Tests
{
    [TestFixture]
    public unsafe class ProgressTest : LibraryTest
    {
        [TearDown]
        public void Unregister()
        {
            W.ORQ_SetNoGUIProgressCallback(null);
        }

        [Test]
        public void TheNativeEntryCopiesTheRecordAndReturnsTheDelegatesResult()
        {
            cORQ_NoGUIProgressInfo seen = null;
            Assert.AreEqual(Success, W.ORQ_SetNoGUIProgressCallback(info => { seen = info; return 7; }));
            Assert.IsNotNull(W.m_OnORQ_NoGUIProgressCallback);
            sORQ_NoGUIProgressInfo rec = new sORQ_NoGUIProgressInfo();
            rec.dOverallProgress = 0.5;
            rec.dMeasureProgress = 1.0;
            rec.dOrientProgress = 0.25;
            rec.dAssignProgress = 0.125;
            Assert.AreEqual(7, W.ProgressCallback(&rec, 99));
            Assert.IsNotNull(seen);
            Assert.AreEqual(0.5, seen.dOverallProgress);
            Assert.AreEqual(1.0, seen.dMeasureProgress);
            Assert.AreEqual(0.25, seen.dOrientProgress);
            Assert.AreEqual(0.125, seen.dAssignProgress);

            seen = null;
            Assert.AreEqual(1, W.ProgressCallback(null, 0), "no record: 1 and no object");
            Assert.IsNull(seen);

            Assert.AreEqual(Success, W.ORQ_SetNoGUIProgressCallback(null));
            Assert.IsNull(W.m_OnORQ_NoGUIProgressCallback);
            Assert.AreEqual(1, W.ProgressCallback(&rec, 0));
            Assert.IsNull(seen, "after unregistering no managed code is reached");
        }

        [Test]
        public void AThrowingDelegateOnAnotherThreadCountsAsOneAndTheProcessGoesOn()
        {
            Assert.AreEqual(Success, W.ORQ_SetNoGUIProgressCallback(info => {
                throw new InvalidOperationException("host failure");
            }));
            int result = 0;
            Thread t = new Thread(() => {
                sORQ_NoGUIProgressInfo rec = new sORQ_NoGUIProgressInfo();
                result = W.ProgressCallback(&rec, 0);
            });
            t.Start();
            Assert.IsTrue(t.Join(10000));
            Assert.AreEqual(1, result);
        }
    }
}
