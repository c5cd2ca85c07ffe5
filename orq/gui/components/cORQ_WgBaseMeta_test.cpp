#include "cORQ_ComponentDialogs.h"
#include "cORQ_DblValidator.h"
#include "cORQ_WgAdapterMultiPnts.h"
#include "cORQ_WgAdapterTwoPnts.h"
#include "cORQ_WgMetaAdapter.h"
#include "cORQ_WgMetaAdapterGroup.h"
#include "cORQ_WgMetaReference.h"
#include "qMod_TableModels.h"

#include "qMod_TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTextEdit>

#include <memory>

namespace {

class MetaTest : public ModTest::KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        FillCatalogue();
    }
    template <class Model>
    std::unique_ptr<Model> Open(const QString& path)
    {
        auto model = std::make_unique<Model>();
        EXPECT_EQ(model->Init(m_session, path, 1, 1), 0);
        return model;
    }
    static void Finish(QLineEdit* field, const QString& text)
    {
        field->setText(text);
        emit field->editingFinished();
    }
};

TEST_F(MetaTest, ReferencePanelWritesNameDescriptionAndTypeAtOnce)
{
    {
        auto model = Open<qMod_Reference>(m_reference);
        cORQ_WgMetaReference panel;
        panel.SetModel(model.get());
        panel.LoadData();
        EXPECT_EQ(panel.GetNameEdit()->text(), "Reference");
        EXPECT_EQ(panel.GetDescriptionEdit()->toPlainText(), "Reference description");
        EXPECT_FALSE(panel.GetCreatedEdit()->text().isEmpty());
        EXPECT_TRUE(panel.GetCreatedEdit()->isReadOnly());
        ASSERT_EQ(panel.GetTypeBox()->count(), 3);
        panel.GetTypeBox()->setCurrentIndex(1);
        EXPECT_EQ(model->GetValueInt(0, 5), 1);  // stored at once
        Finish(panel.GetNameEdit(), "Renamed");
        panel.GetDescriptionEdit()->setPlainText("New text");
        ASSERT_TRUE(model->Commit());
    }
    auto model = Open<qMod_Reference>(m_reference);
    cORQ_WgMetaReference panel;
    panel.SetModel(model.get());
    panel.LoadData();
    EXPECT_EQ(panel.GetNameEdit()->text(), "Renamed");
    EXPECT_EQ(panel.GetDescriptionEdit()->toPlainText(), "New text");
    EXPECT_EQ(panel.GetTypeBox()->currentIndex(), 1);
}

TEST_F(MetaTest, PanelsWithoutModelDoNothing)
{
    cORQ_WgMetaAdapterGroup group;
    group.LoadData();
    Finish(group.GetNameEdit(), "x");
    cORQ_WgMetaAdapter adapter(nullptr, false);
    adapter.LoadData();
    adapter.GetDistanceCheck()->setChecked(true);
    Finish(adapter.GetDistanceEdit(), "3");
    EXPECT_FALSE(adapter.GetAllMinValuesSet());
}

TEST_F(MetaTest, AdapterGroupPanelLoadsItsDefaultPage)
{
    auto model = Open<qMod_TableAdapterGroup>(m_group);
    cORQ_WgMetaAdapterGroup panel;
    panel.SetModel(model.get());
    panel.LoadData();
    EXPECT_EQ(panel.GetNameEdit()->text(), "Group");
}

TEST_F(MetaTest, AdapterLimitsAreOptional)
{
    {
        auto model = Open<qMod_TableAdapterMultiPnts>(m_adapter);
        cORQ_WgMetaAdapter panel(nullptr, false);
        panel.SetModel(model.get());
        panel.LoadData();
        EXPECT_EQ(panel.GetNameEdit()->text(), "Adapter");
        EXPECT_TRUE(panel.GetAllMinValuesSet());
        // No limit stored: unchecked, empty, disabled.
        EXPECT_FALSE(panel.GetDistanceCheck()->isChecked());
        EXPECT_TRUE(panel.GetDistanceEdit()->text().isEmpty());
        EXPECT_FALSE(panel.GetDistanceEdit()->isEnabled());
        EXPECT_FALSE(panel.GetAmountEdit()->isEnabled());
        EXPECT_EQ(panel.GetUnitLabel()->text(), model->GetUnitText());

        panel.GetDistanceCheck()->setChecked(true);
        EXPECT_TRUE(panel.GetDistanceEdit()->isEnabled());
        Finish(panel.GetDistanceEdit(), "12.5");
        panel.GetAmountCheck()->setChecked(true);
        Finish(panel.GetAmountEdit(), "50");
        ASSERT_TRUE(model->Commit());
    }
    {
        auto model = Open<qMod_TableAdapterMultiPnts>(m_adapter);
        cORQ_WgMetaAdapter panel(nullptr, false);
        panel.SetModel(model.get());
        panel.LoadData();
        EXPECT_TRUE(panel.GetDistanceCheck()->isChecked());
        EXPECT_DOUBLE_EQ(QLocale::system().toDouble(panel.GetDistanceEdit()->text()), 12.5);
        EXPECT_TRUE(panel.GetAmountCheck()->isChecked());
        EXPECT_DOUBLE_EQ(QLocale::system().toDouble(panel.GetAmountEdit()->text()), 50.0);
        // Unchecking clears the limit.
        panel.GetDistanceCheck()->setChecked(false);
        EXPECT_TRUE(panel.GetDistanceEdit()->text().isEmpty());
        ASSERT_TRUE(model->Commit());
    }
    auto model = Open<qMod_TableAdapterMultiPnts>(m_adapter);
    cORQ_WgMetaAdapter panel(nullptr, false);
    panel.SetModel(model.get());
    panel.LoadData();
    EXPECT_FALSE(panel.GetDistanceCheck()->isChecked());
    EXPECT_TRUE(panel.GetAmountCheck()->isChecked());
}

TEST_F(MetaTest, TwoPointAdapterPanelHasNoAmountRow)
{
    cORQ_WgMetaAdapter panel(nullptr, true);
    EXPECT_EQ(panel.GetAmountCheck(), nullptr);
    EXPECT_EQ(panel.GetAmountEdit(), nullptr);
    panel.OnAdapterPntCntEditingFinished();
    panel.OnCheckApaptPntCntStateChanged(Qt::Checked);
}

TEST(DblValidator, AcceptsEmptyAndValidNumbersOnly)
{
    cORQ_DblValidator validator(0, 10000, 8, nullptr);
    validator.setNotation(QDoubleValidator::StandardNotation);
    validator.setLocale(QLocale::c());
    struct Case {
        const char* text;
        bool acceptable;
    };
    for (const Case& c : {Case{"", true}, Case{"5.5", true}, Case{"10000", true}, Case{"abc", false},
                          Case{"20000", false}, Case{"1.123456789", false}, Case{"-1", false}}) {
        QString text = c.text;
        int pos = 0;
        EXPECT_EQ(validator.validate(text, pos) == QValidator::Acceptable, c.acceptable) << c.text;
    }
}

TEST_F(MetaTest, TwoPointPanelLoadsAndWritesMatchPoints)
{
    const QString path =
        AddItem(zeph::ZEPH_DI_ADAPTER_CATALOG, zeph::ZEPH_PAGE_ADAPTER_CATALOG, "Two point", 6);
    ASSERT_FALSE(path.isEmpty());
    {
        auto model = Open<qMod_TableAdapterTwoPnts>(path);
        cORQ_WgAdapterTwoPnts panel(nullptr, {}, 0, model.get());
        EXPECT_EQ(panel.GetTabs()->count(), 3);
        EXPECT_EQ(panel.GetMeta()->GetNameEdit()->text(), "Two point");
        // Without point 3 and distance 2-3 the third point is off.
        EXPECT_FALSE(panel.GetThirdPointCheck()->isChecked());
        EXPECT_FALSE(panel.GetField(2)->isEnabled());
        EXPECT_FALSE(panel.GetField(4)->isEnabled());
        panel.GetTabs()->setCurrentIndex(1);
        Finish(panel.GetField(0), "11");
        Finish(panel.GetField(1), "12");
        Finish(panel.GetField(3), "100.5");
        panel.GetThirdPointCheck()->setChecked(true);
        EXPECT_TRUE(panel.GetField(2)->isEnabled());
        Finish(panel.GetField(2), "13");
        ASSERT_TRUE(model->Commit());
    }
    auto model = Open<qMod_TableAdapterTwoPnts>(path);
    cORQ_WgAdapterTwoPnts panel(nullptr, {}, 0, model.get());
    EXPECT_EQ(panel.GetField(0)->text(), "11");
    EXPECT_EQ(panel.GetField(1)->text(), "12");
    EXPECT_DOUBLE_EQ(QLocale::system().toDouble(panel.GetField(3)->text()), 100.5);
    EXPECT_EQ(panel.GetField(2)->text(), "13");
    EXPECT_TRUE(panel.GetThirdPointCheck()->isChecked());
    EXPECT_TRUE(panel.GetAllMinValuesSet());
}

TEST_F(MetaTest, MultiPointPanelNeedsTargetPointsAndImportsByTab)
{
    auto model = Open<qMod_TableAdapterMultiPnts>(m_adapter);
    cORQ_WgAdapterMultiPnts panel(nullptr, {}, m_adapter, model.get());
    ASSERT_EQ(panel.GetTabs()->count(), 4);
    EXPECT_EQ(panel.GetObjectHandle(), m_adapter);
    EXPECT_FALSE(panel.GetAllMinValuesSet());  // a name, but no target points

    std::vector<int> tabsSeen;
    QObject::connect(&panel, &cORQ_WgAdapterMultiPnts::SignalTabChanged, [&](int t) { tabsSeen.push_back(t); });
    panel.GetTabs()->setCurrentIndex(3);
    EXPECT_EQ(tabsSeen, std::vector<int>{3});
    int code = 0;
    const auto filters = panel.ImportFilters(&code);
    EXPECT_EQ(code, 5);
    ASSERT_FALSE(filters.isEmpty());
    EXPECT_EQ(filters.last().first, "3D Points (*.txt)");
    EXPECT_EQ(filters.last().second, filters.size() - 1);

    std::vector<sORQ_PointSelectionRequest> requests;
    gORQ_SetPointSelectionRunner([&](QWidget*, const sORQ_PointSelectionRequest& r) {
        requests.push_back(r);
        return 0;
    });
    EXPECT_FALSE(panel.ImportFile("/tmp/points.txt", "no such filter"));
    EXPECT_TRUE(panel.ImportFile("/tmp/points.txt", "3D Points (*.txt)"));
    gORQ_SetPointSelectionRunner({});
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].interfaceName, m_adapter);
    EXPECT_EQ(requests[0].itemPath, "points");
    EXPECT_EQ(requests[0].formatIndex, filters.size() - 1);
    EXPECT_EQ(requests[0].targetCode, 5);
    EXPECT_EQ(requests[0].selectionMode, 4);

    panel.OnActivate();
    EXPECT_EQ(panel.GetTabs()->currentIndex(), 0);
    panel.GetTabs()->setCurrentIndex(1);
    panel.ImportFilters(&code);
    EXPECT_EQ(code, 3);
}

// Without a kernel that lists formats, the import offers only the plain 3D
// point file, as the first format.
class AdapterPanelWithoutKernel : public OrqTesting::QtTest {};

TEST_F(AdapterPanelWithoutKernel, OffersOnlyThePointFileWithIndexZero)
{
    ASSERT_EQ(cORQ_Instance::Get(), nullptr);
    cORQ_WgAdapterMultiPnts panel(nullptr, {}, "/catalog/adapter/none.obj", nullptr);
    panel.GetTabs()->setCurrentIndex(2);
    int code = 0;
    const auto filters = panel.ImportFilters(&code);
    EXPECT_EQ(code, 4);
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(filters[0], qMakePair(QString("3D Points (*.txt)"), 0));
    std::vector<sORQ_PointSelectionRequest> requests;
    gORQ_SetPointSelectionRunner([&](QWidget*, const sORQ_PointSelectionRequest& r) {
        requests.push_back(r);
        return 0;
    });
    EXPECT_TRUE(panel.ImportFile("/tmp/p.txt", "3D Points (*.txt)"));
    gORQ_SetPointSelectionRunner({});
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].formatIndex, 0);
}

} // namespace
