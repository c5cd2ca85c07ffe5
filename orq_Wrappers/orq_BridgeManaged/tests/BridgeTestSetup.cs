// One private data folder for the whole run: the library keeps its settings,
// catalogues and projects there, never in the user's home.
using System;
using System.IO;
using NUnit.Framework;
using OrqBridgeManaged;

namespace OrqBridgeManaged.Tests
{
    [SetUpFixture]
    public class BridgeTestSetup
    {
        public static string Root;

        [SetUp]
        public void CreateFolders()
        {
            Root = Path.Combine(Path.GetTempPath(), "orq_bridge_" + Guid.NewGuid().ToString("N"));
            foreach (string sub in new[] { "config", "data", "appdata", "documents", "kernel", "projects", "files" })
                Directory.CreateDirectory(Path.Combine(Root, sub));
            Environment.SetEnvironmentVariable("XDG_CONFIG_HOME", Path.Combine(Root, "config"));
            Environment.SetEnvironmentVariable("XDG_DATA_HOME", Path.Combine(Root, "data"));
            Environment.SetEnvironmentVariable("ORQ_APPDATA_DIR", Path.Combine(Root, "appdata"));
            Environment.SetEnvironmentVariable("ORQ_DOCUMENTS_DIR", Path.Combine(Root, "documents"));
            Environment.SetEnvironmentVariable("ZEPH_DATA_DIR", Path.Combine(Root, "kernel"));
            Environment.SetEnvironmentVariable("ZEPH_FAIL", null);
            Environment.SetEnvironmentVariable("QT_QPA_PLATFORM", "offscreen");
            // Qt's runtime folder, which Qt makes itself (owner only, as it
            // wants it): without one the library's application makes
            // runtime-<user> in the temporary folder and leaves it there.
            Environment.SetEnvironmentVariable("XDG_RUNTIME_DIR", Path.Combine(Root, "runtime"));
        }

        [TearDown]
        public void RemoveFolders()
        {
            while (OrqBridgeManagedWrapper.ORQ_IsInitialized() == 0)
                OrqBridgeManagedWrapper.ORQ_Release();
            try {
                Directory.Delete(Root, true);
            } catch (IOException) {
            }
        }
    }

    // Every test that reaches the library starts it and releases it again.
    public abstract class LibraryTest
    {
        protected const uint Success = (uint)OrqBridgeManagedWrapper.eReturnCodes.orq_Success;

        [SetUp]
        public void StartLibrary()
        {
            Assert.AreEqual(Success, OrqBridgeManagedWrapper.ORQ_Init(1));
        }

        [TearDown]
        public void ReleaseLibrary()
        {
            while (OrqBridgeManagedWrapper.ORQ_IsInitialized() == 0)
                OrqBridgeManagedWrapper.ORQ_Release();
        }

        protected static string Folder(string sub)
        {
            return Path.Combine(BridgeTestSetup.Root, sub);
        }

        protected static uint Code(OrqBridgeManagedWrapper.eReturnCodes c)
        {
            return (uint)c;
        }
    }
}
