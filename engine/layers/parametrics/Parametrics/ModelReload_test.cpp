// A reloaded model swapped in by the layer's update: leaves keep, reload or
// start their content by number and revision, and the materials defined at
// run time go over to the new model in their order.
#include <gtest/gtest.h>

#include "Foundation/Camera.h"
#include "Parametrics/ParametricsLayer.h"

namespace {

using Parametrics::LeafContent;
using Parametrics::LeafState;
using Parametrics::TreeResource;

std::shared_ptr<TreeResource> mrTree(const std::vector<int32_t>& numbers, const std::vector<int32_t>& revisions)
{
    auto tree = std::make_shared<TreeResource>("model/tree0000.bin");
    tree->data.leafBoxes.assign(numbers.size(), {-0.5, -0.5, -0.5, 0.5, 0.5, 0.5});
    tree->data.leafValues.assign(numbers.size(), 0x3F800000u);  // 1.0
    tree->data.tree.leafNumbers = numbers;
    tree->data.tree.leafRevisions = revisions;
    tree->setState(Resource::Handler::Active);
    return tree;
}

std::shared_ptr<LeafState> mrLoadedLeaf(int32_t number, int32_t revision)
{
    auto slot = std::make_shared<LeafState>();
    slot->leafNumber = number;
    slot->revision = revision;
    slot->current = std::make_shared<LeafContent>();
    slot->current->handler = std::make_shared<Parametrics::ParametricsHandler>(8, 1.0f);
    slot->current->handler->setState(Resource::Handler::Active);
    slot->currentLod = 0;
    return slot;
}

TEST(ModelReload, LeavesAndDefinedMaterialsGoOverToTheReloadedModel)
{
    Parametrics::ParametricsLayer layer(3);
    layer.lodTable = {{1000, 8, 0}, {-1, -1, -1}};
    layer.started = true;
    layer.tree = mrTree({10, 11}, {1, 1});
    std::weak_ptr<TreeResource> old = layer.tree;
    layer.leafSlots = {mrLoadedLeaf(10, 1), mrLoadedLeaf(11, 1)};
    const std::shared_ptr<LeafState> kept = layer.leafSlots[0], changed = layer.leafSlots[1];
    const std::shared_ptr<LeafContent> keptContent = kept->current, changedContent = changed->current;
    Parametrics::Material plain, textured;
    plain.name = "plain";
    textured.baseColorTexture.uri = "t.png";
    textured.textureIndex = 0;
    layer.tree->definedMaterials = {plain, textured};
    layer.tree->runtimeTextures.push_back(textured.baseColorTexture);

    // Leaf 11 has a new revision, 12 is new, 10 stays as it was.
    layer.reloadedTree = mrTree({11, 12, 10}, {2, 1, 1});
    const std::shared_ptr<TreeResource> fresh = layer.reloadedTree;
    Foundation::Camera camera;
    const Tarv::LayerUpdateArgs args{camera, nullptr, 0};
    layer.update(args);

    EXPECT_EQ(layer.tree, fresh);
    EXPECT_FALSE(layer.reloadedTree);
    EXPECT_TRUE(old.expired());
    ASSERT_EQ(layer.leafSlots.size(), 3u);
    // The changed leaf shows its old content until the new revision is in.
    EXPECT_EQ(layer.leafSlots[0], changed);
    EXPECT_EQ(changed->current, changedContent);
    EXPECT_EQ(changed->revision, 2);
    EXPECT_EQ(changed->pendingLod, 0);
    // The unchanged leaf keeps its content and starts no load.
    EXPECT_EQ(layer.leafSlots[2], kept);
    EXPECT_EQ(kept->current, keptContent);
    EXPECT_EQ(kept->currentLod, 0);
    EXPECT_FALSE(kept->pending);
    // The new leaf starts empty and loads.
    ASSERT_TRUE(layer.leafSlots[1]);
    EXPECT_NE(layer.leafSlots[1]->current, keptContent);
    EXPECT_NE(layer.leafSlots[1]->current, changedContent);

    // The defined materials in their order, the texture registered again.
    ASSERT_EQ(fresh->definedMaterials.size(), 2u);
    EXPECT_EQ(fresh->definedMaterials[0].name, "plain");
    EXPECT_EQ(fresh->definedMaterials[1].textureIndex, 0);
    ASSERT_EQ(fresh->runtimeTextures.size(), 1u);
    EXPECT_EQ(fresh->runtimeTextures[0].uri, "t.png");
    EXPECT_TRUE(fresh->runtimeTextures[0].texture);  // requested for the new model
    EXPECT_EQ(layer.textureSlots.size(), 2u);  // white, then the defined material's texture
}

} // namespace

namespace {

// "setObjectIsolation" reads "isolation-mode" and its ids only when isolating;
// "getObjectIsolation" reports both under their own names.
TEST(ParametricsIsolation, CommandsUseTheIsolationKeys)
{
    Parametrics::ParametricsLayer layer(3);
    layer.registerCommands();
    Json::Value params(Json::objectValue), replies(Json::arrayValue);
    params["isolation-mode"] = true;
    params["object-ids"].append(4);
    params["object-ids"].append(2);
    params["object-ids"].append(4);
    ASSERT_TRUE(layer.executeCommand("setObjectIsolation", params, replies));
    Json::Value answer(Json::arrayValue);
    ASSERT_TRUE(layer.executeCommand("getObjectIsolation", Json::Value(Json::objectValue), answer));
    const std::string text = answer.toStyledString();
    EXPECT_NE(text.find("\"isolation-mode\" : true"), std::string::npos) << text;
    EXPECT_NE(text.find("\"isolation-object-ids\""), std::string::npos) << text;
    EXPECT_EQ(layer.display.isolationIds, (std::vector<uint64_t>{2, 4}));

    params["isolation-mode"] = false;  // ids given with isolation off are not kept
    ASSERT_TRUE(layer.executeCommand("setObjectIsolation", params, replies));
    EXPECT_FALSE(layer.display.isolationMode);
    EXPECT_TRUE(layer.display.isolationIds.empty());

    Json::Value old(Json::objectValue);
    old["enable"] = true;  // not this command's key
    EXPECT_FALSE(layer.executeCommand("setObjectIsolation", old, replies));
}

// The old bare-array form of the id commands (a host calling the layer
// directly): refused by the highlight commands, still read by the others;
// commands that find no ids, or no ids to remove, report false.
TEST(ParametricsDisplayCommands, BareArraysAndEmptySets)
{
    Parametrics::ParametricsLayer layer(3);
    layer.registerCommands();
    Json::Value bare(Json::arrayValue), replies(Json::arrayValue);
    bare.append(5);
    bare.append(3);
    EXPECT_FALSE(layer.executeCommand("addToHighlight", bare, replies));
    EXPECT_TRUE(layer.display.highlightIds.empty());
    EXPECT_FALSE(layer.executeCommand("removeFromHighlight", bare, replies));  // nothing highlighted
    EXPECT_TRUE(layer.executeCommand("addToSelection", bare, replies));
    EXPECT_EQ(layer.display.selectionIds, (std::vector<uint64_t>{3, 5}));
    EXPECT_TRUE(layer.executeCommand("hideObjects", bare, replies));
    EXPECT_EQ(layer.display.hiddenIds, (std::vector<uint64_t>{3, 5}));

    Json::Value ids(Json::objectValue);
    ids["ids"].append(7);
    ASSERT_TRUE(layer.executeCommand("addToHighlight", ids, replies));
    EXPECT_FALSE(layer.executeCommand("removeFromHighlight", bare, replies));  // refused although 7 is there
    EXPECT_EQ(layer.display.highlightIds, (std::vector<uint64_t>{7}));

    const Json::Value none(Json::objectValue);
    EXPECT_FALSE(layer.executeCommand("hideObjects", none, replies));
    EXPECT_FALSE(layer.executeCommand("showObjects", none, replies));
    EXPECT_TRUE(layer.executeCommand("addToSelection", none, replies));  // 3 and 5 stay selected
    ASSERT_TRUE(layer.executeCommand("clearSelection", none, replies));
    EXPECT_FALSE(layer.executeCommand("addToSelection", none, replies));  // the set stays empty
    EXPECT_FALSE(layer.executeCommand("removeFromSelection", bare, replies));
}

} // namespace
