// The component gallery through the bridge: every page value of
// eComponentPages reaches the library unchanged and opens the gallery; the
// values that are a page's bit open that page, the others the first one.
using System;
using System.Runtime.InteropServices;
using System.Text;
using NUnit.Framework;
using OrqBridgeManaged;
using W = OrqBridgeManaged.OrqBridgeManagedWrapper;

namespace OrqBridgeManaged.Tests
{
    [TestFixture]
    public class GalleryTest : LibraryTest
    {
        [DllImport("orq_bridge_gui_probe")] static extern int orqProbe_CloseNextDialog();
        [DllImport("orq_bridge_gui_probe")] static extern void orqProbe_LastShown(StringBuilder text, int capacity);

        static string ShowAndClose(eUserInterfaceMode mode, eComponentPages page)
        {
            Assert.AreEqual(0, orqProbe_CloseNextDialog());
            Assert.AreEqual(Success, W.ORQ_GUI_ShowComponentGallery(0, mode, page));
            StringBuilder shown = new StringBuilder(256);
            orqProbe_LastShown(shown, shown.Capacity);
            return shown.ToString();
        }

        [Test]
        public void EveryPageValueOpensTheGallery()
        {
            string[] expected = {
                "cORQ_WgTemplates",  // 0: no page bit, first entry
                "cORQ_WgTemplates",  // 1
                "cORQ_WgCameras",    // 2
                "cORQ_WgTemplates",  // 3: no page bit
                "cORQ_WgReferences", // 4
                "cORQ_WgTemplates",  // 5: no page bit
                "cORQ_WgTemplates",  // 6: no page bit
            };
            for (int page = 0; page <= 6; ++page)
                Assert.AreEqual("cORQ_DlgComponentGallery/" + expected[page],
                                ShowAndClose(eUserInterfaceMode.orq_UserInterfaceMode_Advanced, (eComponentPages)page),
                                "page " + page);
            // Without the component pages the gallery opens on the settings.
            Assert.AreEqual("cORQ_DlgComponentGallery/cORQ_WgGlobalSettings",
                            ShowAndClose(eUserInterfaceMode.orq_UserInterfaceMode_Minimal,
                                         eComponentPages.orq_CmpPg_Camera));
        }
    }
}
