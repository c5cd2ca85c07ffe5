// The bundle information dialog on a project of the kernel stand-in.
#include "cORQ_DlgMeaBundleInfo.h"

#include "MeaTestSupport.h"
#include "ORQ_API.h"
#include "cORQ_Instance.h"
#include "qMod_CommonMeaMain.h"
#include "qMod_MeaTables.h"

#include "ZEPH_Codes.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

namespace {

class BundleInfoTest : public MeaTest::ProjectFolderTest {};

TEST_F(BundleInfoTest, WithoutAModelOnlyAnEmptyProtocolTabIsShown)
{
    cORQ_DlgMeaBundleInfo dlg(nullptr);
    ASSERT_EQ(dlg.Tabs()->count(), 1);
    EXPECT_EQ(dlg.Tabs()->tabText(0), "Bundle protocol");
    EXPECT_EQ(dlg.ScalesPanel(), nullptr);
    EXPECT_TRUE(dlg.ProtocolPanel()->Browser()->toPlainText().isEmpty());
    dlg.ProtocolPanel()->SetBundleSigma("1.5", " [\u00B5m]");
    EXPECT_EQ(dlg.ProtocolPanel()->SigmaLabel()->text(), QString("Bundle sigma  [\u00B5m]:"));
    EXPECT_EQ(dlg.ProtocolPanel()->SigmaEdit()->text(), "1.5");
}

TEST_F(BundleInfoTest, AProjectWithoutAdjustmentShowsSortEntriesPerColumnAndEmptyStatistics)
{
    qMod_CommonMeaMain model;
    ASSERT_NO_FATAL_FAILURE(MeaTest::StartProject(&model, L"Bundle"));

    cORQ_DlgMeaBundleInfo dlg(&model);
    ASSERT_EQ(dlg.Tabs()->count(), 2);
    EXPECT_EQ(dlg.Tabs()->tabText(0), "Scales");
    cORQ_WgMeaBundleInfoScales* scales = dlg.ScalesPanel();
    const int entries = scales->SortBox()->count();
    EXPECT_EQ(entries, 10);
    for (int i = 0; i + 1 < entries; i += 2) {
        const auto asc = scales->SortBox()->itemData(i).value<QPair<int, int>>();
        const auto desc = scales->SortBox()->itemData(i + 1).value<QPair<int, int>>();
        EXPECT_EQ(asc.first, desc.first);
        EXPECT_EQ(asc.second, 0);
        EXPECT_EQ(desc.second, 1);
    }
    EXPECT_EQ(scales->View()->model()->rowCount(), 0);
    EXPECT_TRUE(scales->MedianEdit()->text().isEmpty());
    EXPECT_TRUE(scales->MaximumEdit()->text().isEmpty());
    scales->OnStatisticDataChanged(0.01234, 0.5);
    EXPECT_FALSE(scales->MaximumEdit()->text().isEmpty());
    scales->OnStatisticDataChanged(0.01234, DBL_MAX);
    EXPECT_FALSE(scales->MedianEdit()->text().isEmpty());
    EXPECT_TRUE(scales->MaximumEdit()->text().isEmpty());
    scales->SearchBox()->setText("Scale");
    EXPECT_TRUE(scales->MedianEdit()->text().isEmpty());

    dlg.Tabs()->setCurrentIndex(1); // reads the protocol
    dlg.Tabs()->setCurrentIndex(0); // reloads the scales with the filter
    EXPECT_EQ(scales->View()->model()->rowCount(), 0);
    dlg.resize(900, 450);
    grab(&dlg, "BundleInfoDark");
}

} // namespace
