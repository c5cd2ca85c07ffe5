// The effect nodes' own rules, without drawing: exact parameter lookup, the
// filter-stack activity rules and the colour table bookkeeping.
#include "RenderNodes/EdgeNodes.h"
#include "RenderNodes/HDRNodes.h"
#include "RenderNodes/ImageEffectNodes.h"
#include "RenderNodes/OverlayNodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace Render::FilterGraph;
using Tarv::FilterGraph::FilterGraphNode;
using Tarv::FilterGraph::FilterGraphNodeCapabilities;

template <class T>
void setValue(FilterGraphNode& node, const std::string& name, const T& v)
{
    auto* value = dynamic_cast<Value<T>*>(node.getValue(name));
    ASSERT_NE(value, nullptr) << name;
    value->set(v);
}

TEST(EffectNodes, ParametersAreFoundByTheirExactNameOnly)
{
    BloomFilter bloom;
    EXPECT_NE(bloom.getValue("bloom-strength"), nullptr);
    EXPECT_EQ(bloom.getValue("Bloom-strength"), nullptr);
    EXPECT_EQ(bloom.getValue("bloom-strength "), nullptr);
    EXPECT_EQ(bloom.getValue("bloom-streng"), nullptr);
    // The simulation input is found although no description lists it.
    EXPECT_NE(bloom.getValue("filter-stack-simulation-bloom-filter"), nullptr);
    SilhouetteDetectFilter silhouette;
    EXPECT_EQ(silhouette.getValue("filter-stack-simulation"), nullptr);
    InplaceHDRFilter inplace;
    HDRFilter hdr;
    EXPECT_NE(inplace.getValue("hdr-readback"), nullptr);
    EXPECT_EQ(hdr.getValue("hdr-readback"), nullptr);
}

// The shared rule: off without the simulation; with it the node follows its
// input and answers true only when its activity changes.
TEST(EffectNodes, SimulatedActivityFollowsTheNodesOwnInput)
{
    struct Case {
        const char* type;
        std::function<FilterGraphNode*()> make;
        const char* input;
    };
    const Case cases[] = {
        {"bloom", [] { return new BloomFilter(); }, "filter-stack-simulation-bloom-filter"},
        {"dithering", [] { return new DitheringFilter(); }, "filter-stack-simulation-dithering"},
        {"color-transform", [] { return new ColorTransformFilter(); }, "filter-stack-simulation-color-transform"},
        {"heatmap-transform", [] { return new HeatMapFilter(); }, "filter-stack-simulation-heatmap-transform"},
        {"mend-gap", [] { return new MendGapFilter(); }, "filter-stack-simulation-mend-gap"},
        {"depth-of-field", [] { return new DoFFilter(); }, "filter-stack-simulation-dof"},
        {"kterra-prep-filter", [] { return new kTerraPrepFilter(); }, "filter-stack-simulation-prep-filter"},
        {"godray", [] { return new GodRayFilter(); }, "filter-stack-simulation-godray"},
        {"edge-enhance", [] { return new EdgeEnhanceFilter(); }, "filter-stack-simulation-edge-enhance"},
        {"temporal-fsaa", [] { return new TemporalFSAAFilter(); }, "filter-stack-simulation-temporal-fsaa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<FilterGraphNode> node(c.make());
        bool active = false;
        setValue(*node, c.input, true);
        EXPECT_FALSE(node->evaluateActive(active));  // simulation off: the node keeps what it was given
        EXPECT_FALSE(active);
        setValue(*node, "filter-stack-simulation", true);
        EXPECT_TRUE(node->evaluateActive(active));
        EXPECT_TRUE(active);
        EXPECT_FALSE(node->evaluateActive(active));  // no change, no decision
        setValue(*node, c.input, false);
        EXPECT_TRUE(node->evaluateActive(active));
        EXPECT_FALSE(active);
    }
}

TEST(EffectNodes, OwnActivityRules)
{
    // Blur without an amount keeps whatever activity it has.
    BlurFilter blur;
    setValue(blur, "filter-stack-simulation", true);
    setValue(blur, "filter-stack-simulation-blur", true);
    setValue(blur, "blur-value", 0.0f);
    bool active = false;
    EXPECT_FALSE(blur.evaluateActive(active));
    setValue(blur, "blur-value", 0.5f);
    EXPECT_TRUE(blur.evaluateActive(active));
    EXPECT_TRUE(active);

    // FXAA runs for quality 0, supersampling for quality 1.
    for (int quality : {0, 1, 2}) {
        FXAAFilter fxaa;
        SSAAFilter ssaa;
        for (FilterGraphNode* n : {static_cast<FilterGraphNode*>(&fxaa), static_cast<FilterGraphNode*>(&ssaa)}) {
            setValue(*n, "filter-stack-simulation", true);
            setValue(*n, "filter-stack-simulation-anti-aliasing", true);
            setValue(*n, "anti-aliasing-quality", quality);
        }
        bool fx = false, ss = false;
        fxaa.evaluateActive(fx);
        ssaa.evaluateActive(ss);
        EXPECT_EQ(fx, quality == 0) << quality;
        EXPECT_EQ(ss, quality == 1) << quality;
    }

    // "hdr-forward" keeps the HDR pass off; "hdr-readback" turns the in-place one on.
    HDRFilter hdr;
    setValue(hdr, "filter-stack-simulation", true);
    setValue(hdr, "filter-stack-simulation-hdr-filter", true);
    setValue(hdr, "hdr-forward", true);
    active = false;
    EXPECT_FALSE(hdr.evaluateActive(active));
    InplaceHDRFilter inplace;
    setValue(inplace, "filter-stack-simulation", true);
    setValue(inplace, "hdr-readback", true);
    EXPECT_TRUE(inplace.evaluateActive(active));
    EXPECT_TRUE(active);
}

TEST(EffectNodes, ColourTableIsTakenOverWhenItsIdMoves)
{
    using RGBA = Tarv::FilterGraph::Vec4<float>;
    ColorTransformFilter node;
    node.takeOverTable();
    EXPECT_TRUE(node.cachedTable.empty());  // id never moved: version 0, no table
    EXPECT_EQ(node.cachedTableId, 0);
    const std::vector<RGBA> first = {RGBA(1, 0, 0, 1)};
    const std::vector<RGBA> second = {RGBA(0, 1, 0, 1), RGBA(0, 0, 1, 1)};
    EXPECT_TRUE(node.setParameter("color-table", first));
    EXPECT_TRUE(node.setParameter("color-table", second));
    EXPECT_EQ(node.colorTableId.get(), 2);
    node.takeOverTable();
    ASSERT_EQ(node.cachedTable.size(), 2u);
    EXPECT_EQ(node.cachedTable[1].z, 1.0f);
    // An empty table moves the id but keeps the previous table.
    EXPECT_TRUE(node.setParameter("color-table", std::vector<RGBA>()));
    node.takeOverTable();
    EXPECT_EQ(node.cachedTableId, 3);
    EXPECT_EQ(node.cachedTable.size(), 2u);
    EXPECT_FALSE(node.setParameter("color-tablex", first));

    // The heat map takes its table as a plain value: without a new id nothing changes.
    HeatMapFilter heat;
    EXPECT_FALSE(heat.setParameter("color-table", first));
    heat.colorTable.set(first);
    heat.takeOverTable();
    EXPECT_TRUE(heat.cachedTable.empty());
    heat.colorTableId.set(5);
    heat.takeOverTable();
    EXPECT_EQ(heat.cachedTable.size(), 1u);
}

TEST(EffectNodes, PointerParametersAreValidated)
{
    DoFFilter dof;
    EdgeEnhanceFilter edge;
    GodRayFilter god;
    TemporalFSAAFilter temporal;
    OverlayDrawFilter overlay;
    for (FilterGraphNode* n : std::initializer_list<FilterGraphNode*>{&dof, &edge, &god, &temporal, &overlay})
        EXPECT_FALSE(n->validatePointers());
    BloomFilter bloom;
    EXPECT_TRUE(bloom.validatePointers());
    // An overlay node without a list turns itself off when it evaluates its activity.
    bool active = true;
    EXPECT_TRUE(overlay.evaluateActive(active));
    EXPECT_FALSE(active);
}

TEST(EffectNodes, DescriptionsListTheirParametersAndInputs)
{
    FilterGraphNodeCapabilities caps;
    GodRayFilterFactory().getCapabilities(caps, true);
    EXPECT_EQ(caps.helpText, "Adds godray (lightshafts) effect.");
    ASSERT_EQ(caps.inputTextures.size(), 2u);
    EXPECT_EQ(caps.inputTextures[0].kind, "COLOR");
    EXPECT_EQ(caps.inputTextures[1].kind, "DEPTH");
    EXPECT_EQ(caps.minNotZero.at("godray-strength"), "0.5");
    caps.clear();
    BloomFilterFactory().getCapabilities(caps, false);
    EXPECT_TRUE(caps.inputTextures.empty());
    EXPECT_TRUE(caps.helpText.empty());  // documentation only when asked for
    EXPECT_TRUE(caps.floatParameters.count("bloom-strength"));
    caps.clear();
    HDRFilterFactory().getCapabilities(caps, true);
    EXPECT_EQ(caps.defaultNotZero.at("hdr-max"), "[1.0, 1.0, 1.0, 1.0]");
    EXPECT_EQ(caps.rigidArraySizes.at("hdr-max"), 4);
    EXPECT_FALSE(caps.floatArrayParameters.count("hdr-readback"));
}

TEST(EffectNodes, ExecuteNodeRunsItsCommandThroughTheInstalledRunner)
{
    static std::string seen;
    ExecuteNode::setCommandRunner([](const std::string& command, std::string& reply) {
        seen = command;
        reply = "{}";
        return true;
    });
    ExecuteNode node;
    setValue(node, "json", std::string(R"({"command":"getVersion"})"));
    node.render();
    EXPECT_EQ(seen, R"({"command":"getVersion"})");
    EXPECT_TRUE(node.hasNoOutputTarget());
    ExecuteNode::setCommandRunner(nullptr);
}

} // namespace
