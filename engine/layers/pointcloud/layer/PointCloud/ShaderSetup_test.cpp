#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "PointCloud/AttributeInputs.h"
#include "PointCloud/GeometricFilter.h"
#include "PointCloud/RenderActions.h"
#include "PointCloud/ShaderGenerator.h"
#include "Render/ContextTypes.h"
#include "Shaders/PointCloudShader.h"
#include "Utils/CommaLocale.h"

namespace {

using namespace KVTR;

Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(AttributeInputs, MaskTablesColourTablesAndRanges)
{
    struct TableCase {
        std::vector<uint8_t> bytes;
        std::vector<float> knots;
    };
    const TableCase tables[] = {{{0, 0, 255, 255}, {0.5f}},
                                {{255, 255, 0, 0}, {0.0f, 0.5f}},
                                {{0, 0, 0}, {1.0f}},
                                {{51, 51}, {0.0f}}};
    for (const TableCase& c : tables)
        EXPECT_EQ(maskKnotsFromTable(c.bytes), c.knots);
    EXPECT_EQ(packColorTableEntry(1, 0.5f, 0, 2), 0xFF007FFFu);

    AttributeInputSet set;
    Render::PointCloudColorConfig colour;
    Json::Value reply;
    bool read = false, changed = false, given = false;
    ASSERT_TRUE(configureShaderAttributes(parse(R"({"attributes": [{"role": "INTENSITY", "format": "luminance",
        "min": 100, "max": 200}], "color-table": [1, 0, 0, 1, 0, 0, 1, 1]})"),
                                          reply, set, colour, read, changed, given));
    EXPECT_TRUE(read && changed && given);
    EXPECT_EQ(colour.colorFlags, 8u);
    EXPECT_FLOAT_EQ(colour.colorTableScale[0], 0.5f);
    EXPECT_FLOAT_EQ(colour.colorTableOffset[3], 0.25f);
    const AttributeSpecList spec = {{AttributeType::M96, AttributeRole::POSITION, "POSITION"},
                                    {AttributeType::U16, AttributeRole::INTENSITY, "INTENSITY"}};
    ASSERT_TRUE(setIndicesAndScaleAndBiasForAttributes(set, spec, {}, {}));
    const AttributeInput& in = set[AttributeInputFormat::Luminance][0];
    EXPECT_EQ(in.index, 3u) << "Morton-positioned: entry 1 is index 3";
    EXPECT_FLOAT_EQ(in.scale, 0.01f);
    EXPECT_FLOAT_EQ(in.bias, -1.0f);

    // Only "ndvi": the colour-table bits are the caller's to keep.
    Render::PointCloudColorConfig ndvi;
    ASSERT_TRUE(configureShaderAttributes(parse(R"({"ndvi": true})"), reply, set, ndvi, read, changed, given));
    EXPECT_FALSE(read || given);
    EXPECT_TRUE(changed);
    EXPECT_EQ(ndvi.colorFlags, 2u);

    // Refusals.
    for (const char* bad : {R"({"attributes": [{"index": -1}]})", R"({"attributes": [{"format": "luminance"}]})",
                            R"({"attributes": {"role": "R"}})"}) {
        Render::PointCloudColorConfig c;
        EXPECT_FALSE(configureShaderAttributes(parse(bad), reply, set, c, read, changed, given)) << bad;
    }
}

TEST(AttributeInputs, SlotsAreNormalisedAndCountsChecked)
{
    auto with = [](std::initializer_list<uint8_t> slots) {
        AttributeInputSet set;
        for (uint8_t s : slots)
            set[s].push_back(AttributeInput());
        return set;
    };
    using namespace AttributeInputFormat;
    AttributeInputSet two = with({Component, Component, Component2});
    ASSERT_TRUE(normalizeAttributeInputs(two));
    EXPECT_EQ(two[Component1].size(), 1u);
    EXPECT_EQ(two[Component3].size(), 1u);
    EXPECT_TRUE(two[Component].empty());
    AttributeInputSet five = with({Component, Component, Component, Component, Component});
    EXPECT_FALSE(normalizeAttributeInputs(five));
    AttributeInputSet alphas = with({Alpha, Component4});
    EXPECT_FALSE(normalizeAttributeInputs(alphas));
    AttributeInputSet luminanceAlpha = with({Alpha, Luminance});
    EXPECT_TRUE(normalizeAttributeInputs(luminanceAlpha));
    AttributeInputSet luminanceRed = with({Luminance, Component1});
    EXPECT_FALSE(normalizeAttributeInputs(luminanceRed));

    // An empty set still colours: one StandardColor with white defaults.
    AttributeInputSet empty;
    RenderAttributeList list;
    Render::PointCloudShaderVariables vars;
    RenderActionList actions;
    NodeActionList nodeActions;
    ASSERT_TRUE(buildRenderActions(empty, list, vars, actions, nodeActions));
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->kind(), RenderActionKind::StandardColor);
    const std::string code = actions[0]->generateCode({}, {}, {}, {}, {});
    EXPECT_EQ(code, "\t colour = vec4(1.000000e+00,1.000000e+00,1.000000e+00,1.000000e+00);\n");
}

TEST(RenderActions, MaskSearchShuffleAndNodeActions)
{
    std::string out;
    generateMaskTest("tmp", "K", "index7", 3, out);
    // n = 3 compares first against knot 1 (y of the first vec4), then knot 2.
    EXPECT_TRUE(contains(out, "if( tmp < K[0].y ){")) << out;
    EXPECT_TRUE(contains(out, "if( tmp < K[0].z){")) << out;
    std::string five;
    generateMaskTest("tmp", "K", "i", 5, five);
    EXPECT_TRUE(contains(five, "K[1].x")) << five;

    Render::PointCloudShaderVariables vars;
    RenderActionList actions;
    bool changed = false;
    vars.enableShaderShuffle(actions, changed);
    EXPECT_TRUE(changed);
    changed = false;
    vars.enableShaderShuffle(actions, changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(actions.size(), 1u);
    EXPECT_EQ(vars.floats.size(), 1u);

    std::vector<FloatVariable> floats = {{1, 0.5f, 0}, {2, 0.25f, 0}, {3, 1.0f, 0}};
    const double offset[3] = {10, 20, 30};
    EXPECT_TRUE(TranslateBias(1, 2, 1).apply(floats, 0, offset));
    EXPECT_FLOAT_EQ(floats[1].value, 10.25f);
    EXPECT_FALSE(TranslateBias(1, 2, 3).apply(floats, 0, offset));
    EXPECT_TRUE(ShiftScalePositionU16(1, 2, 3).apply(floats, 20, offset));
    EXPECT_FLOAT_EQ(floats[2].value, 16.0f);
    EXPECT_TRUE(ShiftScalePositionU16(1, 2, 3).apply(floats, 16, offset));
    EXPECT_FLOAT_EQ(floats[2].value, 16.0f);

    // An RGBA colour reads its attribute in every channel; an attribute
    // without a name reads as zeros.
    const RGBAColor colour(1, 9, -1, -1, 2.0f, 0.5f);
    const std::string named = colour.generateCode({{9, "a9"}}, {}, {}, {}, {});
    EXPECT_TRUE(contains(named, "a9.x*2.000000+0.500000,") && contains(named, "a9.w*2.000000+0.500000)")) << named;
    const std::string unnamed = colour.generateCode({{3, "a3"}}, {}, {}, {}, {});
    EXPECT_TRUE(contains(unnamed, "vec4(0.,0.,0.,0.).w*2.000000+0.500000)")) << unnamed;
}

Tarv::vmath::Mat44<double> identity()
{
    return Tarv::vmath::Mat44<double>();
}

TEST(GeometricFilter, DescriptionsBecomeInstancesAndCode)
{
    GeometricFilter filter;
    Json::Value reply;
    bool changed = false;
    ASSERT_TRUE(filter.setGeometricFilter(parse(R"({"filter": {"type": "plane", "id": 1, "normal": [0, 0, 2],
        "point": [0, 0, 1]}})"),
                                          reply, identity(), identity(), 64, 64, changed, true));
    EXPECT_TRUE(changed);
    ASSERT_EQ(filter.instances.size(), 1u);
    EXPECT_EQ(filter.parameters[0], (Vec4d{0, 0, 1, 1}));
    const std::string functions = filter.generateFunctionCode();
    EXPECT_TRUE(contains(functions, "bool insideFilterInstance1_0(vec3 pos1)")) << functions;
    EXPECT_TRUE(contains(functions, "\tfor(int i =0; i <2; i++)\n"));
    EXPECT_TRUE(contains(functions, "\tif (count > 0) filterInside++;\n"));
    EXPECT_FALSE(contains(functions, "\tcount = 0;\n"));

    // Only a colour: same layout, no regeneration.
    ASSERT_TRUE(filter.setGeometricFilter(parse(R"({"inside-color": [1, 0, 0, 1]})"), reply, identity(), identity(),
                                          64, 64, changed, true));
    EXPECT_FALSE(changed);
    EXPECT_EQ(filter.instances.size(), 1u);
    EXPECT_EQ(filter.colours[filter.colours.size() - 2], (Vec4f{1, 0, 0, 1}));

    // Two groups in intersection, one complemented sphere.
    ASSERT_TRUE(filter.setGeometricFilter(
        parse(R"({"geometric-operation": "intersection", "filter": [{"type": "bounding-box",
            "bounding-box": {"min": [0, 0, 0], "max": [1, 2, 3]}}, {"type": "sphere", "center": [0, 0, 0],
            "radius": 2, "geometric-complement": true}]})"),
        reply, identity(), identity(), 64, 64, changed, true));
    EXPECT_TRUE(changed);
    const std::string two = filter.generateFunctionCode();
    EXPECT_TRUE(contains(two, "\tif( filterInside < 2 )\n")) << two;
    EXPECT_TRUE(contains(two, "\tif( ! insideFilterInstance2_0(pos) )\n")) << two;

    // Refusals keep the set.
    const size_t before = filter.instances.size();
    for (const char* bad : {R"({"filter": {"type": "tetrahedron"}})", R"({"filter": {"normal": [0, 0, 1]}})",
                            R"({"filter": {"type": "plane", "normal": [0, 0, 0], "point": [0, 0, 0]}})",
                            R"({"filter": 5})", R"({"inside-translation": [1, 2]})",
                            R"({"geometric-operation": "xor"})"}) {
        Json::Value r;
        EXPECT_FALSE(filter.setGeometricFilter(parse(bad), r, identity(), identity(), 64, 64, changed, true)) << bad;
        EXPECT_EQ(filter.instances.size(), before) << bad;
    }
    Json::Value r;
    EXPECT_FALSE(filter.setGeometricFilter(parse(R"({"inside-translation": [1, 2]})"), r, identity(), identity(), 64,
                                           64, changed, true));
    EXPECT_TRUE(r.isArray() && r[0].isMember("error")) << r.toStyledString();

    // The selection form knows only planes, boxes and extruded polygons.
    GeometricFilter selection;
    EXPECT_FALSE(selection.setGeometricFilterViaConfigureShader(
        parse(R"({"selection": {"type": "cone", "normal": [0, 0, 1], "point": [0, 0, 0], "radius-n-min": 1}})"), r,
        identity(), identity(), changed));
    ASSERT_TRUE(selection.setGeometricFilterViaConfigureShader(
        parse(R"({"selection": [{"type": "plane", "selection-id": 2, "normal": [1, 0, 0], "point": [0, 0, 0]},
            {"type": "plane", "selection-id": 3, "normal": [0, 1, 0], "point": [0, 0, 0]}]})"),
        r, identity(), identity(), changed));
    ASSERT_TRUE(selection.setGeometricFilterViaConfigureShader(parse(R"({"delete-selection": {"selection-id": 2}})"),
                                                               r, identity(), identity(), changed));
    ASSERT_EQ(selection.instances.size(), 1u);
    EXPECT_EQ(selection.instances[0].id, 3);
}

TEST(GeometricFilter, ParametersFollowTheDrawnObject)
{
    GeometricFilter filter;
    Json::Value reply;
    bool changed = false;
    ASSERT_TRUE(filter.setGeometricFilter(
        parse(R"({"filter": [{"type": "plane", "normal": [1, 0, 0], "point": [5, 0, 0]},
            {"type": "sphere", "center": [7, 7, 0], "radius": 1}]})"),
        reply, identity(), identity(), 64, 64, changed, true));
    // A node whose local origin lies at (4, 2, 0): the plane x >= 5 becomes
    // x >= 1, the sphere's centre (3, 5, 0).
    Tarv::vmath::Mat44<double> object;
    object.m[12] = 4;
    object.m[13] = 2;
    std::vector<float> out;
    ASSERT_TRUE(filter.transformParameters(identity(), object, out));
    ASSERT_EQ(out.size(), 12u);
    EXPECT_FLOAT_EQ(out[0], 1);
    EXPECT_FLOAT_EQ(out[3], 1);
    EXPECT_FLOAT_EQ(out[8], 3);
    EXPECT_FLOAT_EQ(out[9], 5);
    EXPECT_FLOAT_EQ(out[11], 1);
}

TEST(ShaderGenerator, BundlesLayoutAndTexts)
{
    Render::PointCloudShaderConfig config;
    const AttributeSpecList spec = {{AttributeType::M96, AttributeRole::POSITION, "POSITION"},
                                    {AttributeType::U8, AttributeRole::R, "R"},
                                    {AttributeType::U8, AttributeRole::G, "G"},
                                    {AttributeType::U8, AttributeRole::B, "B"}};
    AttributeInputSet inputs;
    defaultAttributeInputs(spec, inputs, config.attributes, config.variables, config.renderActions,
                           config.nodeActions);
    bool changed = false;
    config.options.finishShaderVariables(config.variables, config.renderActions, config.nodeActions, changed);
    usePositionFloat(config.attributes, config.variables, config.renderActions);
    EXPECT_EQ(config.renderStride(), 15u);
    EXPECT_EQ(config.renderPadding(), 1u);
    const GeneratedProgram program = generateShaderProgram(config);
    ASSERT_TRUE(program.ok);
    ASSERT_EQ(program.elements.size(), 3u) << "x, y, z as one vec3; R, G, B as one vector; the pick id";
    EXPECT_EQ(program.elements[0].count, 3);
    EXPECT_EQ(program.elements[1].offset, 12);
    EXPECT_EQ(program.elements[1].stream, 0);
    // The pick id comes from the layer's shared id buffer, read only by the
    // point-index pass.
    EXPECT_EQ(program.elements[2].name, "pickId");
    EXPECT_EQ(program.elements[2].stream, 1);
    EXPECT_EQ(program.elements[2].count, 4);
    EXPECT_TRUE(contains(program.pointIndexVertex, "pointIdColour = pickId;")) << program.pointIndexVertex;
    EXPECT_FALSE(contains(program.vertex, "pointIdColour = pickId;"));
    EXPECT_FALSE(contains(program.vertex, "gl_VertexID"));
    EXPECT_EQ(program.stride, 16u);
    EXPECT_TRUE(contains(program.vertex, "\tpos = vec3(attr0.x,attr0.y,attr0.z);\n")) << program.vertex;
    EXPECT_TRUE(contains(program.vertex, "float shader_shuffle(vec2 co)"));
    EXPECT_TRUE(contains(program.vertex, "gl_PointSize = max(1.0, pointSize.x);"));
}

// A host may run with a decimal comma (Qt adopts the user's locale): the
// numbers written into the shaders keep their full stop, or they do not
// compile.
TEST(ShaderGenerator, NumbersInTheTextKeepTheirFullStopUnderACommaLocale)
{
    Render::PointCloudShaderConfig config;
    const AttributeSpecList spec = {{AttributeType::M96, AttributeRole::POSITION, "POSITION"}};
    AttributeInputSet inputs;
    defaultAttributeInputs(spec, inputs, config.attributes, config.variables, config.renderActions,
                           config.nodeActions);
    bool changed = false;
    config.options.finishShaderVariables(config.variables, config.renderActions, config.nodeActions, changed);
    ASSERT_FALSE(config.variables.floats.empty());
    config.variables.floats[0].kind = 2; // a constant in the text
    config.variables.floats[0].value = 1.5f;
    const RGBAColor colour(1, 9, -1, -1, 2.0f, 0.5f);
    GeneratedProgram program;
    std::string code;
    {
        const TestSupport::CommaNumericLocale comma;
        ASSERT_TRUE(comma.active()) << comma.why();
        program = generateShaderProgram(config);
        code = colour.generateCode({{9, "a9"}}, {}, {}, {}, {});
    }
    ASSERT_TRUE(program.ok);
    EXPECT_TRUE(contains(program.vertex, " = 1.500000000;\n")) << program.vertex;
    EXPECT_TRUE(contains(code, "a9.x*2.000000+0.500000,")) << code;
}

// The fragment pieces of each pass follow the colour flags, the point style
// and the transparency; the depth passes keep only the point shape.
TEST(ShaderGenerator, FragmentPiecesFollowTheOptionsAndThePass)
{
    using namespace FragmentFeature;
    const uint32_t normal = Render::RenderReason::NORMAL, depth = Render::RenderReason::DEPTHPASS,
                   depthNormal = Render::RenderReason::DEPTHNORMALPASS;
    struct Case {
        const char* name;
        uint32_t colorFlags, pointStyle, transparency, reason, expected;
    };
    const Case cases[] = {
        {"plain", 0, 0, 0, normal, OpaqueAlpha},
        {"disc", 0, 1, 0, normal, OpaqueAlpha | Disc},
        {"sphere", 0, 2, 0, normal, OpaqueAlpha | Disc | DepthFunctions | SplatDepth | DepthShading},
        {"sphere, depth pass", 0, 2, 0, depth, Disc | DepthFunctions | SplatDepth | DepthShading | PackedDepth},
        {"sphere, depth-normal pass", 0, 2, 0, depthNormal, Disc | DepthFunctions | SplatDepth | ZeroColour},
        {"depth-normal, deferred lighting off", 0x400, 0, 0, depthNormal, WhiteColour},
        {"splat", 0x80, 0, 0, normal, OpaqueAlpha | SplatDepth | DepthFunctions},
        {"soft depth wins over splat", 0x180, 0, 0, normal, OpaqueAlpha | SoftDepth | DepthFunctions},
        {"colour table", 0x8, 0, 0, normal, OpaqueAlpha | ColorTable},
        {"colour table blended", 0x208, 0, 0, normal, OpaqueAlpha | ColorTableBlend},
        {"nrg, NDVI, matrix, scale-alpha, brightness", 0x67, 0, 0, normal,
         OpaqueAlpha | Nrg | Ndvi | ColorMatrix | ScaleAlpha | BrightnessContrast},
        {"colour pieces leave the depth pass", 0x6F, 1, 0, depth, Disc | PackedDepth},
        {"screen-door transparency", 0, 0, 1, normal, OpaqueAlpha | Transparency | LinearizeRemapped},
    };
    for (const Case& c : cases) {
        Render::PointCloudRenderOptions options;
        options.color.colorFlags = c.colorFlags;
        options.draw.pointStyle = c.pointStyle;
        options.draw.screenSelectionTransparency = c.transparency;
        EXPECT_EQ(fragmentFeatures(options, c.reason), c.expected) << c.name;
    }

    // The texts: a disc discards outside its circle; soft depth weighs the
    // splat against the base depth and counts it in the alpha; the depth
    // pass packs the depth into the colour.
    const GeometricFilter none;
    const std::string disc = assembleFragmentShader(OpaqueAlpha | Disc, none);
    EXPECT_TRUE(contains(disc, "\tvec2 pointCoord = (gl_PointCoord * vec2(2.0)) - vec2(1.0);\n")) << disc;
    EXPECT_TRUE(contains(disc, "\tif (length(pointCoord) > 1.0)\n\t\tdiscard;\n"));
    EXPECT_FALSE(contains(disc, "baseDepth"));
    const std::string soft = assembleFragmentShader(OpaqueAlpha | SoftDepth | DepthFunctions, none);
    EXPECT_TRUE(contains(soft, "uniform highp sampler2D baseDepth;"));
    EXPECT_TRUE(contains(soft, "\tcolor.a = weight;\n"));
    EXPECT_LT(soft.find("color.w = 1."), soft.find("color.a = weight")) << "the weight is the last alpha";
    Render::PointCloudRenderOptions sphere;
    sphere.draw.pointStyle = 2;
    const std::string packed = generateFragmentShader(sphere, depth);
    EXPECT_TRUE(contains(packed, "fract(vec4(1.0, 255.0, 65025.0, 16581375.0) * gl_FragCoord.z)"));
    EXPECT_TRUE(contains(packed, "gl_FragDepth = delinearize("));
    EXPECT_FALSE(contains(packed, "color.w = 1."));
}

// The file identifications get programs of their own: the vertex text with
// the file-id action (selection index in alpha) or the point-id action, and
// a fragment text that keeps the colour the vertex stage wrote.
TEST(ShaderGenerator, FileIdentificationPrograms)
{
    Render::PointCloudShaderConfig config;
    const AttributeSpecList spec = {{AttributeType::M96, AttributeRole::POSITION, "POSITION"},
                                    {AttributeType::U32, AttributeRole::CUSTOM, "file"}};
    AttributeInputSet inputs;
    defaultAttributeInputs(spec, inputs, config.attributes, config.variables, config.renderActions,
                           config.nodeActions);
    bool changed = false;
    config.options.finishShaderVariables(config.variables, config.renderActions, config.nodeActions, changed);
    usePositionFloat(config.attributes, config.variables, config.renderActions);
    GeneratedProgram program = generateShaderProgram(config);
    ASSERT_TRUE(program.ok);
    EXPECT_TRUE(program.fileIdVertex.empty()) << "no selection index";
    EXPECT_TRUE(program.pointIdVertex.empty());

    config.options.selectionIndex = 7;
    program = generateShaderProgram(config);
    EXPECT_TRUE(contains(program.fileIdVertex, "\t //file id code\n")) << program.fileIdVertex;
    EXPECT_TRUE(contains(program.fileIdVertex, "\t colour.w = 7.000000/255.0;\n"));
    EXPECT_FALSE(contains(program.vertex, "file id code")) << "the colour program keeps its colours";
    EXPECT_TRUE(program.pointIdVertex.empty()) << "no file-point-id attribute";
    EXPECT_TRUE(contains(program.idFragment, "\tcolor = colour;\n")) << program.idFragment;

    config.variables.filePointIdAttribute = 1;
    config.variables.filePointIdCode = 17;
    program = generateShaderProgram(config);
    EXPECT_TRUE(contains(program.pointIdVertex, "\t //point id code\n")) << program.pointIdVertex;
}

// Which id program each pick pass draws, by identification mode; a pass
// without its program draws nothing (colours would read back as ids).
TEST(ShaderGenerator, PickPassesByIdentificationMode)
{
    struct Case {
        uint32_t mode;
        bool fileProgram, pointProgram, fileAttribute;
        int first, second;
    };
    const Case cases[] = {
        {0, true, true, true, 1, 0},   {1, true, true, true, 2, 1},   {2, true, false, true, 3, 0},
        {2, true, false, false, 0, 0}, {3, true, true, true, 3, 4},   {3, true, false, false, 3, 0},
        {4, true, true, false, 3, 4},  {4, false, false, false, 0, 0}, {5, true, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        Render::PointCloudDrawState state;
        state.identificationMode = c.mode;
        state.fileIdVertexSource = c.fileProgram ? "file" : "";
        state.pointIdVertexSource = c.pointProgram ? "point" : "";
        state.hasInputFileId = c.fileAttribute;
        EXPECT_EQ(Render::OGL20::KVTRShader::selectPass(state, true), c.first) << c.mode;
        EXPECT_EQ(Render::OGL20::KVTRShader::selectPass(state, false), c.second) << c.mode;
    }
}

Render::PointCloudShaderConfig configOfCodes(std::initializer_list<uint8_t> codes)
{
    Render::PointCloudShaderConfig config;
    int32_t source = 0;
    for (uint8_t code : codes)
        config.attributes.push_back({source, source, code}), ++source;
    return config;
}

// Bytes per point: the element sizes, padded to the largest element (at
// most 4); a reduced M96 position is not supported and gives no size.
TEST(ShaderConfig, StrideAndPadding)
{
    struct Case {
        std::initializer_list<uint8_t> codes;
        uint32_t stride, padding;
    };
    const Case cases[] = {
        {{8, 8, 8, 0, 0}, 14, 2},   // 4, 4, 4, 1, 1
        {{1, 0}, 3, 1},             // 2, 1
        {{8, 8, 8, 18}, 20, 0},     // an 8-byte element aligns to 4
        {{0, 0, 0}, 3, 0},
        {{}, 0, 0},
        {{8, 8, 8, 22}, 0, 0},      // reduced M96
    };
    for (const Case& c : cases) {
        const Render::PointCloudShaderConfig config = configOfCodes(c.codes);
        EXPECT_EQ(config.renderStride(), c.stride) << config.attributes.size() << " elements";
        EXPECT_EQ(config.renderPadding(), c.padding) << config.attributes.size() << " elements";
        EXPECT_EQ(config.bufferEndPadding(), 0u);
    }
}

// Values that are uniforms (kinds 0 and 1) need no new program; constants of
// the text (kind 2), layouts and the options that shape the text do.
TEST(ShaderConfig, SameProgramComparesWhatTheTextHolds)
{
    Render::PointCloudShaderConfig base = configOfCodes({8, 8, 8, 0});
    base.variables.floats = {{10, 0.5f, 0}, {11, 2.0f, 2}};
    base.variables.ints = {{20, 3, 0}, {21, 4, 2}};
    base.variables.arrays = {{30, {1, 2, 3, 4, 5}, true, 0}, {31, {1, 2}, true, 2}};
    base.variables.matrices = {{40, {}, 0}, {41, {}, 2}};
    base.renderActions.push_back(std::make_shared<PositionFloat>(0));
    using Change = std::function<void(Render::PointCloudShaderConfig&)>;
    const std::vector<std::tuple<const char*, Change, bool>> cases = {
        {"nothing", [](auto&) {}, true},
        {"uniform float", [](auto& c) { c.variables.floats[0].value = 9; }, true},
        {"constant float", [](auto& c) { c.variables.floats[1].value = 9; }, false},
        {"float kind", [](auto& c) { c.variables.floats[0].kind = 2; }, false},
        {"uniform int", [](auto& c) { c.variables.ints[0].value = 9; }, true},
        {"constant int", [](auto& c) { c.variables.ints[1].value = 9; }, false},
        {"uniform array values", [](auto& c) { c.variables.arrays[0].values[4] = 9; }, true},
        {"uniform array length", [](auto& c) { c.variables.arrays[0].values.resize(9); }, false},
        {"constant array values", [](auto& c) { c.variables.arrays[1].values[1] = 9; }, false},
        {"uniform matrix", [](auto& c) { c.variables.matrices[0].values[3] = 9; }, true},
        {"constant matrix", [](auto& c) { c.variables.matrices[1].values[3] = 9; }, false},
        {"attribute code", [](auto& c) { c.attributes[3].code = 1; }, false},
        {"actions", [](auto& c) { c.renderActions.clear(); }, false},
        {"point size", [](auto& c) { c.options.draw.dynamicPointSize = 9; }, true},
        {"colour flags", [](auto& c) { c.options.color.colorFlags = 8; }, false},
        {"point mode", [](auto& c) { c.options.draw.pointMode = 2; }, false},
        {"point style", [](auto& c) { c.options.draw.pointStyle = 1; }, false},
        {"transparency", [](auto& c) { c.options.draw.screenSelectionTransparency = 1; }, false},
        {"fading", [](auto& c) { c.options.fadingDisabled = 1; }, false},
        {"identification", [](auto& c) { c.options.identificationMode = 3; }, false},
    };
    for (const auto& [what, change, same] : cases) {
        Render::PointCloudShaderConfig other = base;
        change(other);
        EXPECT_EQ(base.sameProgram(other), same) << what;
        EXPECT_EQ(other.sameProgram(base), same) << what;
    }
}

// The render layout puts larger elements first: the position's floats, the
// other floats, then 2-byte elements (and the 8-byte exact integers, made of
// 2-byte parts), then bytes and the exact 16- and 32-bit integers, each code
// by id; so every float starts at a multiple of 4, whatever the sources'
// order.
TEST(ShaderConfig, RenderAttributesAreOrderedBySizeClass)
{
    // {id, source index, code}
    RenderAttributeList list = {{5, 5, 0},  {3, 3, 1},   {0, 0, 8},  {9, 9, 8}, {1, 1, 8}, {2, 2, 8},
                                {7, 7, 17}, {8, 8, 18},  {4, 4, 12}, {6, 6, 4}, {10, 10, 19}};
    std::stable_sort(list.begin(), list.end(), renderAttributeLess);
    const std::vector<int32_t> ids = {0, 1, 2, 9, 3, 8, 5, 6, 4, 7, 10};
    ASSERT_EQ(list.size(), ids.size());
    uint32_t offset = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].id, ids[i]) << i;
        if (list[i].code == 8)
            EXPECT_EQ(offset % 4, 0u) << "float " << list[i].id << " at " << offset;
        offset += renderAttributeSize(list[i].code);
    }
    // A byte before a float in source order: the float still follows the position.
    Render::PointCloudShaderConfig config;
    config.attributes = {{0, 0, 8}, {1, 1, 8}, {2, 2, 8}, {3, 3, 0}, {4, 4, 8}};
    std::stable_sort(config.attributes.begin(), config.attributes.end(), renderAttributeLess);
    EXPECT_EQ(config.attributes[3].id, 4);
    EXPECT_EQ(config.renderStride(), 17u);
    EXPECT_EQ(config.renderPadding(), 3u);
}

// Points laid out for one list serve another when they hold every new entry
// and the new list keeps the old corrections.
TEST(ShaderConfig, RenderAttributeListsCompatible)
{
    const RenderAttributeList position = {{0, 0, 8}, {1, 1, 8}, {2, 2, 8}};
    RenderAttributeList rgb = position, red = position, corrected = position;
    rgb.insert(rgb.end(), {{5, 5, 0}, {6, 6, 0}, {7, 7, 0}});
    red.push_back({5, 5, 0});
    corrected.insert(corrected.end(), {{5, 5, 0}, {8, 8, 19}});
    EXPECT_TRUE(renderAttributeListsCompatible(rgb, rgb));
    EXPECT_TRUE(renderAttributeListsCompatible(red, rgb)) << "a subset";
    EXPECT_FALSE(renderAttributeListsCompatible(rgb, red)) << "new entries";
    RenderAttributeList otherCode = red;
    otherCode.back().code = 1;
    EXPECT_FALSE(renderAttributeListsCompatible(otherCode, rgb)) << "same source, other code";
    EXPECT_FALSE(renderAttributeListsCompatible(red, {})) << "nothing loaded";
    EXPECT_TRUE(renderAttributeListsCompatible({}, rgb));
    EXPECT_FALSE(renderAttributeListsCompatible(red, corrected)) << "the correction is gone";
    EXPECT_TRUE(renderAttributeListsCompatible(corrected, corrected));
}

} // namespace
