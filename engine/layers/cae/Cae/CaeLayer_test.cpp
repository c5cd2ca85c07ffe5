#include "Cae/CaeLayer.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include "Legend/LegendLayer.h"
#include "Legend/RenderableLegend.h"
#include "Vtk/VtkFileTree.h"
#include "Vtk/VtkLogCapture.h"

namespace {

Json::Value caeJson(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

bool caeRun(Tarv::IBaseLayer& layer, const std::string& name, const std::string& params)
{
    Json::Value replies;
    return layer.executeCommand(name, caeJson(params), replies);
}

// Commands without a composite or a device: the trees, the selection and
// the records change; nothing is drawn.
TEST(CaeLayerCommands, SeriesTreesAndSelection)
{
    CaeTest::LogCapture log;
    CAE::CAELayer layer(5);
    layer.registerCommands();
    EXPECT_TRUE(caeRun(layer, "configure", "{\"anything\": 1}"));
    EXPECT_FALSE(caeRun(layer, "add", R"({"type": "VTK", "filename": "a.vtp"})"));
    EXPECT_TRUE(log.has("Error while parsing JSON: UnassignedRequiredMember"));
    EXPECT_TRUE(layer.fileTrees().empty());

    EXPECT_TRUE(caeRun(layer, "addFileSeries", R"({"type": "VTK", "base_url": "r/", "files": [], "initialFileIndex": 0})"));
    EXPECT_TRUE(log.has("No files provided in file series. No data set loaded."));
    const char* three = R"({"type": "VTK", "base_url": "r/", "initialFileIndex": %d,
        "files": [{"name": "s0.vtm", "time": 0}, {"name": "s1.vtm", "time": 1}, {"name": "s0.vtm", "time": 2}]})";
    char text[512];
    std::snprintf(text, sizeof(text), three, 3);
    EXPECT_TRUE(caeRun(layer, "addFileSeries", text));
    EXPECT_TRUE(log.has("Initial file (zero based) index is outside file file series. No data set loaded."));
    EXPECT_TRUE(layer.fileTrees().empty());
    std::snprintf(text, sizeof(text), three, 2);
    EXPECT_TRUE(caeRun(layer, "addFileSeries", text));
    ASSERT_EQ(layer.fileTrees().size(), 3u);
    EXPECT_EQ(layer.currentTree()->name, "s0.vtm");
    EXPECT_EQ(layer.fileTrees()[1]->series().base_url + layer.fileTrees()[1]->series().filename, "r/s1.vtm");

    EXPECT_TRUE(caeRun(layer, "showFileSeries", R"({"name": "s1.vtm"})"));
    EXPECT_EQ(layer.currentTree(), layer.fileTrees()[1]);
    EXPECT_TRUE(caeRun(layer, "showFileSeries", R"({"name": "s0.vtm"})"));
    EXPECT_EQ(layer.currentTree(), layer.fileTrees()[0]);  // the earlier of two
    EXPECT_TRUE(caeRun(layer, "showFileSeries", R"({"name": "none"})"));
    EXPECT_TRUE(log.has("Could not find file series with name \"none\"."));
    EXPECT_EQ(layer.currentTree(), layer.fileTrees()[0]);

    EXPECT_TRUE(caeRun(layer, "drawDataSet", R"({"name": "omega"})"));
    for (const auto& tree : layer.fileTrees())
        EXPECT_EQ(tree->currentField(), 3);
    EXPECT_TRUE(caeRun(layer, "drawDataSet", R"({"name": "u"})"));
    EXPECT_EQ(layer.fileTrees()[2]->currentField(), 0);

    // Twelve numbers replace the first three columns only.
    EXPECT_TRUE(caeRun(layer, "setMatrix", R"({"matrix": [2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0]})"));
    EXPECT_EQ(layer.modelMatrix().m[0], 2);
    EXPECT_EQ(layer.modelMatrix().m[10], 4);
    EXPECT_EQ(layer.modelMatrix().m[15], 1);
    EXPECT_TRUE(caeRun(layer, "setMatrix", "{}"));
    EXPECT_EQ(layer.modelMatrix().m[5], 3);

    EXPECT_TRUE(caeRun(layer, "createDummyColorTexture", R"({"name": "p", "min": -1, "max": 1})"));
    EXPECT_TRUE(caeRun(layer, "createDummyColorTexture", R"({"name": "p", "min": 2, "max": 5, "colors": [[1, 2, 3, 4]]})"));
    ASSERT_EQ(layer.colorTextures().size(), 1u);
    EXPECT_EQ(layer.colorTextures().at("p").min, 2.0f);
    EXPECT_FALSE(caeRun(layer, "createDummyColorTexture", R"({"name": "k", "max": 5})"));
    EXPECT_EQ(layer.colorTextures().count("k"), 0u);

    layer.release();
    EXPECT_TRUE(layer.fileTrees().empty());
    EXPECT_TRUE(layer.colorTextures().empty());
}

TEST(LegendLayerCommands, CreateUpdateAndRemove)
{
    CaeTest::LogCapture log;
    CAE::LegendLayer layer(6);
    layer.registerCommands();
    EXPECT_TRUE(caeRun(layer, "create", R"({"legend-id": 1})"));
    EXPECT_FALSE(caeRun(layer, "create", R"({"legend-id": 1})"));
    EXPECT_TRUE(log.has("Cannot create legend with id 1: Already exist."));
    EXPECT_FALSE(caeRun(layer, "create", R"({"legend-id": "one"})"));
    EXPECT_TRUE(caeRun(layer, "create", R"({"legend-id": 2})"));
    EXPECT_TRUE(caeRun(layer, "create", R"({"legend-id": 3})"));

    auto legend = layer.findLegend(1);
    ASSERT_TRUE(legend);
    EXPECT_FALSE(legend->visible());
    EXPECT_EQ(legend->colors().size(), 5u);  // the default scheme
    EXPECT_TRUE(caeRun(layer, "update", R"({"legend-id": 1, "orientation": "vertical", "anchor": "Bottom",
        "colors": [[300, 0, 0]], "visible": true, "reference-position": {"x": 0.9, "width": 0.2}})"));
    EXPECT_TRUE(legend->visible());
    EXPECT_EQ(legend->state.orientation.value, CAE::Vertical);
    EXPECT_EQ(legend->state.anchor.value, CAE::Bottom);
    EXPECT_EQ(legend->colors(), (std::vector<uint32_t>{44, 44}));  // one stop, red 300 & 255, alpha 0
    EXPECT_FLOAT_EQ(legend->state.x.value, 0.9f);
    EXPECT_FLOAT_EQ(legend->state.y.value, 0.333f);
    EXPECT_TRUE(log.has("Reference legend is outside reference viewport"));
    EXPECT_TRUE(log.has("Vertical legends are assumed to be anchored Left or Right."));

    EXPECT_TRUE(caeRun(layer, "update", R"({"legend-id": 1, "colors": "red", "reference-position": 5})"));
    EXPECT_TRUE(log.has("No colors provided to the legend with id 1. Reverting to default color scheme."));
    EXPECT_EQ(legend->colors().size(), 5u);
    EXPECT_FLOAT_EQ(legend->state.x.value, 0.05f);
    // A label without an id fails the whole update.
    EXPECT_FALSE(caeRun(layer, "update", R"({"legend-id": 1, "anchor": "Left", "labels": [{"text": "a"}]})"));
    EXPECT_EQ(legend->state.anchor.value, CAE::Bottom);
    EXPECT_FALSE(caeRun(layer, "update", R"({"legend-id": 9})"));
    EXPECT_TRUE(log.has("Cannot update legend with id 9: Does not exist."));

    EXPECT_TRUE(caeRun(layer, "hideAll", "{}"));
    EXPECT_FALSE(legend->visible());
    EXPECT_TRUE(caeRun(layer, "remove", R"({"legend-id": 2})"));
    ASSERT_EQ(layer.legends().size(), 2u);
    EXPECT_EQ(layer.legends()[1]->id(), 3);
    EXPECT_FALSE(caeRun(layer, "show", R"({"legend-id": 2})"));
    EXPECT_TRUE(log.has("Cannot show legend with is 2: Does not exist."));
}

} // namespace
