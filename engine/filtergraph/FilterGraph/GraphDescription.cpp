#include "FilterGraph/GraphDescription.h"

#include "FilterGraph/FilterGraphManager.h"

#include <json/reader.h>
#include <json/value.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>

namespace Tarv {
namespace FilterGraph {

namespace {

DescriptionSink gSink = nullptr;

void report(std::vector<std::string>* messages, const char* format, ...) __attribute__((format(printf, 2, 3)));

void report(std::vector<std::string>* messages, const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (gSink)
        gSink(buffer);
    if (messages)
        messages->push_back(buffer);
}

// Scalar conversions that never throw: false when the value cannot be read
// as the type (jsoncpp's own readers throw on such values).
bool toNumber(const Json::Value& v, double& out)
{
    if (!v.isNumeric())
        return false;
    out = v.asDouble();
    return std::isfinite(out);
}

bool toInt(const Json::Value& v, int& out)
{
    if (v.isInt()) {
        out = v.asInt();
        return true;
    }
    double d = 0;
    if (!toNumber(v, d) || d <= static_cast<double>(std::numeric_limits<int>::min()) - 1.0 ||
        d >= static_cast<double>(std::numeric_limits<int>::max()) + 1.0)
        return false;
    out = static_cast<int>(std::trunc(d));
    return true;
}

bool toFloat(const Json::Value& v, float& out)
{
    double d = 0;
    if (!toNumber(v, d) || std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
        return false;
    out = static_cast<float>(d);
    return true;
}

template <class T>
bool numbersOf(const Json::Value& array, std::vector<T>& out, bool (*convert)(const Json::Value&, T&))
{
    out.clear();
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        T value{};
        if (!convert(array[i], value))
            return false;
        out.push_back(value);
    }
    return true;
}

bool toDouble(const Json::Value& v, double& out) { return toNumber(v, out); }

} // namespace

void setDescriptionMessageSink(DescriptionSink sink) { gSink = sink; }

namespace {

// One parameter key of a node being read: its value, its name and where it
// sits, for the checks and messages of its kind; result turns false at the
// first check that fails.
struct NodeKeyReading {
    const Json::Value& v;
    const char* k;
    const char* ctx;
    std::vector<std::string>* messages;
    bool& result;

    void wrongType()
    {
        report(messages, "(FilterGraph) Error: Key: '%s' has a value of the wrong type in %s!\n", k, ctx);
        result = false;
    }
    bool needArray()
    {
        if (v.isArray())
            return true;
        report(messages, "(FilterGraph) Error: Key: '%s' is not an array in %s!\n", k, ctx);
        result = false;
        return false;
    }
    bool fixedSize(Json::ArrayIndex size)
    {
        if (!needArray())
            return false;
        if (v.size() == size)
            return true;
        report(messages, "(FilterGraph) Error: Key: '%s' has wrong array size %d, but we expect %d, in %s!\n", k,
               static_cast<int>(v.size()), static_cast<int>(size), ctx);
        result = false;
        return false;
    }
    bool grouped(Json::ArrayIndex group)
    {
        if (!needArray())
            return false;
        if (v.size() % group == 0)
            return true;
        report(messages, "(FilterGraph) Error: Key: '%s' has wrong array size %d, size not dividable by %d, in %s!\n",
               k, static_cast<int>(v.size()), static_cast<int>(group), ctx);
        result = false;
        return false;
    }
};

// What one reader made of a key: not a kind it reads (the next reader is
// asked), read into the record, or refused with a message.
enum class NodeKeyOutcome { NotItsKind, Read, Refused };

NodeKeyOutcome readScalarNodeKey(NodeKeyReading& reading, const std::string& key,
                                 const FilterGraphNodeCapabilities& caps, NodeCreateInfo& out,
                                 std::set<int>& composites)
{
    const Json::Value& v = reading.v;
    if (caps.intParameters.count(key)) {
        int value = 0;
        if (!toInt(v, value)) {
            reading.wrongType();
            return NodeKeyOutcome::Refused;
        }
        out.intParameters.emplace_back(key, value);
        if (key == "composite")
            composites.insert(value);
    } else if (caps.boolParameters.count(key)) {
        if (!v.isBool()) {
            reading.wrongType();
            return NodeKeyOutcome::Refused;
        }
        out.boolParameters.emplace_back(key, v.asBool());
    } else if (caps.floatParameters.count(key)) {
        float value = 0;
        if (!toFloat(v, value)) {
            reading.wrongType();
            return NodeKeyOutcome::Refused;
        }
        out.floatParameters.emplace_back(key, value);
    } else if (caps.doubleParameters.count(key)) {
        double value = 0;
        if (!toNumber(v, value)) {
            reading.wrongType();
            return NodeKeyOutcome::Refused;
        }
        out.doubleParameters.emplace_back(key, value);
    } else if (caps.stringParameters.count(key)) {
        if (!v.isString()) {
            reading.wrongType();
            return NodeKeyOutcome::Refused;
        }
        out.stringParameters.emplace_back(key, v.asString());
    } else {
        return NodeKeyOutcome::NotItsKind;
    }
    return NodeKeyOutcome::Read;
}

NodeKeyOutcome readListNodeKey(NodeKeyReading& reading, const std::string& key,
                               const FilterGraphNodeCapabilities& caps, NodeCreateInfo& out, std::set<int>&)
{
    const Json::Value& v = reading.v;
    std::vector<double> numbers;
    if (caps.floatArrayParameters.count(key)) {
        std::vector<float> values;
        if (!reading.needArray())
            return NodeKeyOutcome::Refused;
        if (!numbersOf<float>(v, values, toFloat)) {
            reading.wrongType();
            return NodeKeyOutcome::Refused;
        }
        out.floatArrayParameters.emplace_back(key, values);
    } else if (caps.doubleArrayParameters.count(key)) {
        if (!reading.needArray())
            return NodeKeyOutcome::Refused;
        if (!numbersOf<double>(v, numbers, toDouble)) {
            reading.wrongType();
            return NodeKeyOutcome::Refused;
        }
        out.doubleArrayParameters.emplace_back(key, numbers);
    } else if (caps.intSetParameters.count(key) || caps.intArrayParameters.count(key)) {
        std::vector<int> values;
        if (!reading.needArray())
            return NodeKeyOutcome::Refused;
        if (!numbersOf<int>(v, values, toInt)) {
            reading.wrongType();
            return NodeKeyOutcome::Refused;
        }
        if (caps.intSetParameters.count(key))
            out.intSetParameters.emplace_back(key, std::set<int>(values.begin(), values.end()));
        else
            out.intArrayParameters.emplace_back(key, values);
    } else {
        return NodeKeyOutcome::NotItsKind;
    }
    return NodeKeyOutcome::Read;
}

NodeKeyOutcome readDoubleVectorNodeKey(NodeKeyReading& reading, const std::string& key,
                                       const FilterGraphNodeCapabilities& caps, NodeCreateInfo& out, std::set<int>&)
{
    const Json::Value& v = reading.v;
    std::vector<double> numbers;
    if (caps.mat44DoubleParameters.count(key) || caps.mat44FloatParameters.count(key)) {
        if (!reading.fixedSize(16))
            return NodeKeyOutcome::Refused;
        if (!numbersOf<double>(v, numbers, toDouble)) {
            reading.wrongType();
            return NodeKeyOutcome::Refused;
        }
        if (caps.mat44DoubleParameters.count(key)) {
            Mat44<double> m;
            for (int i = 0; i < 16; ++i)
                m[i] = numbers[i];
            out.mat44DoubleParameters.emplace_back(key, m);
        } else {
            Mat44<float> m;
            for (int i = 0; i < 16; ++i)
                m[i] = static_cast<float>(numbers[i]);
            out.mat44FloatParameters.emplace_back(key, m);
        }
    } else if (caps.vec4DoubleParameters.count(key)) {
        if (!reading.fixedSize(4))
            return NodeKeyOutcome::Refused;
        if (!numbersOf<double>(v, numbers, toDouble)) {
            reading.wrongType();
            return NodeKeyOutcome::Refused;
        }
        out.vec4DoubleParameters.emplace_back(key, Vec4<double>(numbers[0], numbers[1], numbers[2], numbers[3]));
    } else if (caps.vec3DoubleParameters.count(key)) {
        if (!reading.fixedSize(3))
            return NodeKeyOutcome::Refused;
        if (!numbersOf<double>(v, numbers, toDouble)) {
            reading.wrongType();
            return NodeKeyOutcome::Refused;
        }
        out.vec3DoubleParameters.emplace_back(key, Vec3<double>(numbers[0], numbers[1], numbers[2]));
    } else {
        return NodeKeyOutcome::NotItsKind;
    }
    return NodeKeyOutcome::Read;
}

NodeKeyOutcome readFloatVectorListNodeKey(NodeKeyReading& reading, const std::string& key,
                                          const FilterGraphNodeCapabilities& caps, NodeCreateInfo& out,
                                          std::set<int>&)
{
    const Json::Value& v = reading.v;
    if (caps.vec4FloatArrayParameters.count(key) || caps.rgbaArrayParameters.count(key)) {
        std::vector<float> values;
        if (!reading.grouped(4))
            return NodeKeyOutcome::Refused;
        if (!numbersOf<float>(v, values, toFloat)) {
            reading.wrongType();
            return NodeKeyOutcome::Refused;
        }
        std::vector<Vec4<float>> list;
        for (size_t i = 0; i + 3 < values.size(); i += 4)
            list.emplace_back(values[i], values[i + 1], values[i + 2], values[i + 3]);
        out.vec4FloatArrayParameters.emplace_back(key, list);
    } else if (caps.vec3FloatArrayParameters.count(key) || caps.rgbArrayParameters.count(key)) {
        std::vector<float> values;
        if (!reading.grouped(3))
            return NodeKeyOutcome::Refused;
        if (!numbersOf<float>(v, values, toFloat)) {
            reading.wrongType();
            return NodeKeyOutcome::Refused;
        }
        std::vector<Vec3<float>> list;
        for (size_t i = 0; i + 2 < values.size(); i += 3)
            list.emplace_back(values[i], values[i + 1], values[i + 2]);
        out.vec3FloatArrayParameters.emplace_back(key, list);
    } else {
        return NodeKeyOutcome::NotItsKind;
    }
    return NodeKeyOutcome::Read;
}

NodeKeyOutcome readFloatVectorNodeKey(NodeKeyReading& reading, const std::string& key,
                                      const FilterGraphNodeCapabilities& caps, NodeCreateInfo& out, std::set<int>&)
{
    const Json::Value& v = reading.v;
    if (caps.vec4FloatParameters.count(key) || caps.rgbaParameters.count(key)) {
        std::vector<float> values;
        if (!reading.fixedSize(4))
            return NodeKeyOutcome::Refused;
        if (!numbersOf<float>(v, values, toFloat)) {
            reading.wrongType();
            return NodeKeyOutcome::Refused;
        }
        out.vec4FloatParameters.emplace_back(key, Vec4<float>(values[0], values[1], values[2], values[3]));
    } else if (caps.vec3FloatParameters.count(key) || caps.rgbParameters.count(key)) {
        std::vector<float> values;
        if (!reading.fixedSize(3))
            return NodeKeyOutcome::Refused;
        if (!numbersOf<float>(v, values, toFloat)) {
            reading.wrongType();
            return NodeKeyOutcome::Refused;
        }
        out.vec3FloatParameters.emplace_back(key, Vec3<float>(values[0], values[1], values[2]));
    } else {
        return NodeKeyOutcome::NotItsKind;
    }
    return NodeKeyOutcome::Read;
}

// The readers in the order a key is looked up in the capabilities: a key a
// node type lists under two kinds is read as the first.
using NodeKeyReader = NodeKeyOutcome (*)(NodeKeyReading&, const std::string&, const FilterGraphNodeCapabilities&,
                                         NodeCreateInfo&, std::set<int>&);
const NodeKeyReader kNodeKeyReaders[] = {readScalarNodeKey, readListNodeKey, readDoubleVectorNodeKey,
                                         readFloatVectorListNodeKey, readFloatVectorNodeKey};

} // namespace

bool readNodeJson(const Json::Value& node, const FilterGraphNodeCapabilities& caps, bool& anyParameter,
                  NodeCreateInfo& out, const std::string& context, std::set<int>& composites,
                  std::vector<std::string>* messages)
{
    if (!node.isObject())
        return false;
    static const std::set<std::string> kSkipped = {"name",  "type",        "input",
                                                   "output", "start",      "interpolate",
                                                   "interpolate-relative", "active"};
    bool result = true;
    const char* ctx = context.c_str();
    for (const std::string& key : node.getMemberNames()) {
        if (kSkipped.count(key))
            continue;
        NodeKeyReading reading{node[key], key.c_str(), ctx, messages, result};
        NodeKeyOutcome outcome = NodeKeyOutcome::NotItsKind;
        for (NodeKeyReader read : kNodeKeyReaders) {
            outcome = read(reading, key, caps, out, composites);
            if (outcome != NodeKeyOutcome::NotItsKind)
                break;
        }
        if (outcome == NodeKeyOutcome::NotItsKind) {
            report(messages, "(FilterGraph) Error: Did not find key: '%s' in %s\n", key.c_str(), ctx);
            result = false;
            continue;
        }
        if (outcome == NodeKeyOutcome::Read)
            anyParameter = true;
    }
    return result;
}

namespace {

// The canvas counts as given only when nothing before it was refused either.
void readGraphCanvas(const Json::Value& canvas, GraphDescription& d, bool& graphOk, std::vector<std::string>* m)
{
    if (!canvas.isArray()) {
        report(m, "(FilterGraph) Error: The \"canvas\" specifier for the graph must be an array.\n");
        graphOk = false;
    } else if (canvas.size() != 4) {
        report(m, "(FilterGraph) Error: The \"canvas\" specifier for the graph must be an array of 4.\n");
        graphOk = false;
    } else {
        for (Json::ArrayIndex i = 0; i < 4; ++i) {
            int value = 0;
            if (!toInt(canvas[i], value)) {
                report(m, "(FilterGraph) Error: The \"canvas\" specifier for the graph must hold ints.\n");
                graphOk = false;
                break;
            }
            d.canvas.push_back(value);
        }
        d.hasCanvas = graphOk;
    }
}

// The graph's own keys ("filter-graph", "active", "canvas",
// "FilterStackSimulation" and the node array's type): false when any of them
// is refused.
bool readGraphHeader(const Json::Value& graph, GraphDescription& d, std::vector<std::string>* m)
{
    bool graphOk = true;
    const Json::Value* id = graph.isMember("filter-graph") ? &graph["filter-graph"] : nullptr;
    if (!id || id->isNull()) {
        report(m, "(FilterGraph) Error: Missing \"filter-graph\" specifier for the graph.\n");
        graphOk = false;
    } else if (!id->isInt()) {
        report(m, "(FilterGraph) Error: The \"filter-graph\" specifier for the graph must be an int.\n");
        graphOk = false;
    } else {
        d.graphId = id->asInt();
    }
    if (graph.isMember("active")) {
        if (graph["active"].isBool())
            d.active = graph["active"].asBool();
        else {
            report(m, "(FilterGraph) Error: The \"active\" specifier for the graph must be a bool.\n");
            graphOk = false;
        }
    }
    if (graph.isMember("canvas"))
        readGraphCanvas(graph["canvas"], d, graphOk, m);
    if (graph.isMember("FilterStackSimulation")) {
        if (graph["FilterStackSimulation"].isBool())
            d.filterStackSimulation = graph["FilterStackSimulation"].asBool();
        else {
            report(m, "(FilterGraph) Error: The \"FilterStackSimulation\" specifier for the graph must be a bool.\n");
            graphOk = false;
        }
    }
    const Json::Value& nodes = graph["graph"];
    if (graphOk && !nodes.isNull() && !nodes.isArray()) {
        report(m, "(FilterGraph) Error: The \"graph\" specifier for the graph must be an array.\n");
        graphOk = false;
    }
    return graphOk;
}

// One node of the array being read: its number in the whole description, its
// record and capabilities as the steps fill them, and whether any step
// refused it.
struct DescribedNodeReading {
    DescribedNodeReading(const Json::Value& object, int number, std::vector<std::string>* sink)
        : node(object), n(number), m(sink)
    {
    }

    const Json::Value& node;
    const int n;
    std::vector<std::string>* m;
    NodeCreateInfo r;
    bool failed = false;
    std::string context;
    FilterGraphNodeCapabilities caps;
};

// The node's "name" (or an anonymous one) and the context its messages name.
void readDescribedNodeName(DescribedNodeReading& s, const std::string& graphContext,
                           const std::unordered_map<std::string, int>& lastNamed)
{
    std::vector<std::string>* m = s.m;
    const int n = s.n;
    const Json::Value& name = s.node["name"];
    if (name.isNull()) {
        s.r.name = "Anonymous" + std::to_string(n);
    } else if (!name.isString()) {
        report(m, "(FilterGraph) Error: The \"name\" specifier for %s node number %d must be a string.\n",
               graphContext.c_str(), n + 1);
        s.failed = true;
        s.r.name = "Anonymous" + std::to_string(n);
    } else {
        s.r.name = name.asString();
    }
    if (lastNamed.count(s.r.name)) {
        report(m, "(FilterGraph) Error: Node \"name\" '%s' is already used when parsing %s node number %d.\n",
               s.r.name.c_str(), graphContext.c_str(), n + 1);
        s.failed = true;
    }
    s.context = graphContext + " node \"" + s.r.name + "\"";
}

// "active", "start" and "type" with the type's capabilities.
void readDescribedNodeFlagsAndType(DescribedNodeReading& s, const FilterGraphManager& manager)
{
    std::vector<std::string>* m = s.m;
    const Json::Value& node = s.node;
    NodeCreateInfo& r = s.r;
    const char* ctx = s.context.c_str();
    if (node.isMember("active")) {
        if (node["active"].isBool())
            r.active = node["active"].asBool();
        else {
            report(m, "(FilterGraph) Error: The \"active\" specifier for %s must be a boolean.\n", ctx);
            s.failed = true;
        }
    }
    if (node.isMember("start")) {
        if (node["start"].isBool())
            r.start = node["start"].asBool();
        else {
            report(m, "(FilterGraph) Error: The \"start\" specifier for %s must be a boolean.\n", ctx);
            s.failed = true;
        }
    }
    const Json::Value& type = node["type"];
    if (type.isNull()) {
        report(m, "(FilterGraph) Error: The \"type\" specifier for %s is missing.\n", ctx);
        s.failed = true;
    } else if (!type.isString()) {
        report(m, "(FilterGraph) Error: The \"type\" specifier for %s must be a string.\n", ctx);
        s.failed = true;
    } else {
        r.type = type.asString();
        if (!manager.describeNodeType(r.type, s.caps, false)) {
            report(m, "(FilterGraph) Error: Failed to get capabilities for node-type '%s' in %s.\n", r.type.c_str(),
                   ctx);
            s.failed = true;
            s.caps.clear();
        }
    }
}

// The texture requests of the node's type that its input entries took, and
// the sources they named.
struct DescribedNodeInputs {
    explicit DescribedNodeInputs(DescribedNodeReading& reading) : s(reading) {}

    DescribedNodeReading& s;
    std::set<int> usedSources;
    std::set<int> namedSources;
    std::set<size_t> taken;
    int colorTaken = 0, depthTaken = 0;

    int nthRequest(const char* kind, int nth) const
    {
        int seen = 0;
        for (size_t i = 0; i < s.caps.inputTextures.size(); ++i)
            if (s.caps.inputTextures[i].kind == kind && seen++ == nth)
                return static_cast<int>(i);
        return -1;
    }
    void take(int request, int source, const std::string& format)
    {
        if (request < 0)
            return;
        taken.insert(static_cast<size_t>(request));
        TextureInput input;
        input.sourceIndex = source;
        input.request = s.caps.inputTextures[request];
        input.request.format = format;
        s.r.textureInputs.push_back(input);
    }
};

// The entry's "source": the node before unless it names "parent",
// "grandparent" or an earlier node; false when it names none of them.
bool resolveDescribedInputSource(DescribedNodeInputs& in, const Json::Value& entry,
                                 const std::unordered_map<std::string, int>& lastNamed, int& source)
{
    DescribedNodeReading& s = in.s;
    std::vector<std::string>* m = s.m;
    const int n = s.n;
    const char* ctx = s.context.c_str();
    source = n - 1;
    bool sourceOk = true;
    if (entry.isMember("source")) {
        const Json::Value& src = entry["source"];
        if (!src.isString()) {
            report(m, "(FilterGraph) Error: The \"source\" specifier for %s must be a string.\n", ctx);
            s.failed = true;
            sourceOk = false;
        } else {
            const std::string word = src.asString();
            source = -1;
            if (word == "parent")
                source = n >= 1 ? n - 1 : -1;
            else if (word == "grandparent")
                source = n >= 2 ? n - 2 : -1;
            else if (const auto named = lastNamed.find(word); named != lastNamed.end())
                source = named->second;
            if (source < 0) {
                report(m, "(FilterGraph) Error: The \"source\" '%s' is not yet defined in %s.\n", word.c_str(), ctx);
                s.failed = true;
                sourceOk = false;
            } else {
                in.namedSources.insert(source);
            }
        }
    }
    return sourceOk;
}

// The entry's "textures", "color", "special", "depth" and "values" from one
// source.
void readDescribedInputLinks(DescribedNodeInputs& in, const Json::Value& entry, int source)
{
    DescribedNodeReading& s = in.s;
    std::vector<std::string>* m = s.m;
    const char* ctx = s.context.c_str();
    bool& failed = s.failed;
    auto inRange = [&]() {
        if (source >= 0)
            return true;
        report(m, "(FilterGraph) Error: Parent index %d is out of range when parsing input from %s.\n", source, ctx);
        failed = true;
        return false;
    };
    if (entry.isMember("textures")) {
        const Json::Value& textures = entry["textures"];
        if (!textures.isArray()) {
            report(m, "(FilterGraph) Error: None-array value found when parsing \"textures\" input for %s.\n", ctx);
            failed = true;
        } else if (inRange()) {
            for (Json::ArrayIndex t = 0; t < textures.size(); ++t) {
                if (!textures[t].isString())
                    continue;
                const std::string word = textures[t].asString();
                if (word == "COLOR")
                    in.take(in.nthRequest("COLOR", in.colorTaken++), source, "RGBA");
                else if (word == "DEPTH")
                    in.take(in.nthRequest("DEPTH", in.depthTaken++), source, "DEPTH");
                else
                    in.take(in.nthRequest(word.c_str(), 0), source, "RGBA");
            }
        }
    }
    if (entry.isMember("color")) {
        if (!entry["color"].isString()) {
            report(m, "(FilterGraph) Error: None-string value found when parsing \"color\" input for %s.\n", ctx);
            failed = true;
        } else if (inRange()) {
            in.take(in.nthRequest("COLOR", in.colorTaken++), source, entry["color"].asString());
        }
    }
    if (entry.isMember("special")) {
        if (!entry["special"].isString()) {
            report(m, "(FilterGraph) Error: None-string value found when parsing \"special\" input for %s.\n", ctx);
            failed = true;
        } else if (inRange()) {
            in.take(in.nthRequest(entry["special"].asString().c_str(), 0), source, "RGBA");
        }
    }
    if (entry.isMember("depth")) {
        if (!entry["depth"].isString()) {
            report(m, "(FilterGraph) Error: None-string value found when parsing \"depth\" input for %s.\n", ctx);
            failed = true;
        } else if (inRange()) {
            const std::string word = entry["depth"].asString();
            if (word != "DEPTH") {
                report(m, "(FilterGraph) Error: Unknown depth type '%s' found when parsing %s.\n", word.c_str(), ctx);
                failed = true;
            }
            in.take(in.nthRequest("DEPTH", in.depthTaken++), source, word);
        }
    }
    if (entry.isMember("values")) {
        const Json::Value& values = entry["values"];
        if (!values.isArray()) {
            report(m, "(FilterGraph) Error: \"values\" must be a string-array in %s.\n", ctx);
            failed = true;
        } else if (inRange()) {
            for (Json::ArrayIndex t = 0; t < values.size(); ++t) {
                if (!values[t].isString()) {
                    report(m, "(FilterGraph) Error: None-string value found when parsing \"values\" input for %s.\n",
                           ctx);
                    failed = true;
                    continue;
                }
                s.r.valueLinks.emplace_back(source, values[t].asString());
            }
        }
    }
}

// The "input" entries; without any, the values the type must read come from
// the node before.
void readDescribedNodeInputs(DescribedNodeInputs& in, const std::unordered_map<std::string, int>& lastNamed)
{
    DescribedNodeReading& s = in.s;
    const int n = s.n;
    NodeCreateInfo& r = s.r;
    const Json::Value& inputs = s.node["input"];
    if (!inputs.isNull()) {
        if (!inputs.isArray()) {
            report(s.m, "(FilterGraph) Error: The \"input\" specifier for %s must be an array.\n", s.context.c_str());
            s.failed = true;
        }
        for (Json::ArrayIndex i = 0; inputs.isArray() && i < inputs.size(); ++i) {
            const Json::Value& entry = inputs[i];
            if (!entry.isObject()) {
                report(s.m, "(FilterGraph) Error: Input entry of %s must be an object.\n", s.context.c_str());
                s.failed = true;
                continue;
            }
            int source = n - 1;
            if (!resolveDescribedInputSource(in, entry, lastNamed, source))
                continue;
            if (in.usedSources.insert(source).second && source >= 0)
                for (const std::string& value : s.caps.mustInputValues)
                    r.valueLinks.emplace_back(source, value);
            readDescribedInputLinks(in, entry, source);
        }
    } else if (n > 0) {
        for (const std::string& value : s.caps.mustInputValues)
            r.valueLinks.emplace_back(n - 1, value);
    }
}

// Mandatory textures the entries did not name come from the node before.
void supplyDescribedMandatoryTextures(DescribedNodeInputs& in)
{
    DescribedNodeReading& s = in.s;
    const FilterGraphNodeCapabilities& caps = s.caps;
    const int n = s.n;
    int mandatory = 0, provided = 0;
    for (size_t i = 0; i < caps.inputTextures.size(); ++i) {
        if (!caps.inputTextures[i].mandatory)
            continue;
        ++mandatory;
        if (in.taken.count(i))
            ++provided;
    }
    if (provided != static_cast<int>(caps.inputTextures.size()))
        for (size_t i = 0; i < caps.inputTextures.size(); ++i) {
            const TextureRequest& request = caps.inputTextures[i];
            if (!request.mandatory || in.taken.count(i))
                continue;
            if (request.kind == "COLOR" || request.kind == "DEPTH") {
                in.take(static_cast<int>(i), n - 1, request.kind == "COLOR" ? "RGBA" : "DEPTH");
                ++provided;
            }
        }
    if (provided != mandatory) {
        report(s.m, "(FilterGraph) Error: Expected %d textures, but got %d in %s.\n", mandatory, provided,
               s.context.c_str());
        s.failed = true;
    }
}

// The values the node publishes: its "output" entries' and its type's.
void readDescribedNodeOutputs(DescribedNodeReading& s)
{
    NodeCreateInfo& r = s.r;
    const Json::Value& outputs = s.node["output"];
    if (!outputs.isNull()) {
        if (!outputs.isArray()) {
            report(s.m, "(FilterGraph) Error: The \"output\" specifier for %s must be an array.\n", s.context.c_str());
            s.failed = true;
        }
        for (Json::ArrayIndex i = 0; outputs.isArray() && i < outputs.size(); ++i) {
            const Json::Value& values = outputs[i].isObject() ? outputs[i]["values"] : Json::Value::nullSingleton();
            for (Json::ArrayIndex t = 0; values.isArray() && t < values.size(); ++t)
                if (values[t].isString())
                    r.outputValues.insert(values[t].asString());
        }
    }
    for (const std::string& value : s.caps.mustOutputValues)
        r.outputValues.insert(value);
}

// One node object into its record: name, flags and type, inputs and parents,
// textures, outputs, then (while nothing in the graph failed) its parameters.
void readDescribedNode(DescribedNodeReading& s, const std::string& graphContext,
                       const std::unordered_map<std::string, int>& lastNamed, const FilterGraphManager& manager,
                       GraphDescription& d, bool& anyError)
{
    NodeCreateInfo& r = s.r;
    readDescribedNodeName(s, graphContext, lastNamed);
    readDescribedNodeFlagsAndType(s, manager);

    DescribedNodeInputs in(s);
    readDescribedNodeInputs(in, lastNamed);
    if (!r.start) {
        if (s.n > 0)
            r.parents.insert(s.n - 1);
    } else {
        r.parents = in.namedSources;
    }
    supplyDescribedMandatoryTextures(in);
    readDescribedNodeOutputs(s);

    anyError = anyError || s.failed;
    if (!anyError) {
        bool anyParameter = false;
        std::set<int> composites;
        if (!readNodeJson(s.node, s.caps, anyParameter, r, s.context, composites, s.m))
            anyError = true;
        d.composites.insert(composites.begin(), composites.end());
    }
}

} // namespace

GraphDescription readGraphDescription(const Json::Value& graph, const FilterGraphManager& manager, int firstIndex)
{
    GraphDescription d;
    std::vector<std::string>* m = &d.messages;
    if (!graph.isObject()) {
        report(m, "(FilterGraph) Error: The graph description must be an object.\n");
        return d;
    }
    if (!readGraphHeader(graph, d, m))
        return d;

    const Json::Value& nodes = graph["graph"];
    const std::string graphContext = "graph " + std::to_string(d.graphId);
    bool anyError = false;
    std::vector<NodeCreateInfo>& records = d.records;
    // The last record of each name: duplicate names and named sources are
    // found without going through every earlier record (a graph drawing many
    // composites has tens of thousands of nodes).
    std::unordered_map<std::string, int> lastNamed;
    const Json::ArrayIndex nodeCount = nodes.isArray() ? nodes.size() : 0;
    for (Json::ArrayIndex index = 0; index < nodeCount; ++index) {
        const Json::Value& node = nodes[index];
        const int n = firstIndex + static_cast<int>(records.size());
        if (!node.isObject()) {
            report(m, "(FilterGraph) Error: Node number %d in %s is not an object.\n", n + 1, graphContext.c_str());
            anyError = true;
            continue;
        }
        DescribedNodeReading s(node, n, m);
        readDescribedNode(s, graphContext, lastNamed, manager, d, anyError);
        lastNamed[s.r.name] = n;
        records.push_back(std::move(s.r));
    }
    if (anyError) {
        records.clear();
        return d;
    }
    d.ok = true;
    return d;
}

GraphDescription readGraphDescriptionText(const std::string& text, const FilterGraphManager& manager)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
        GraphDescription d;
        report(&d.messages, "(FilterGraph) Error: The graph description is not valid JSON: %s\n", errors.c_str());
        return d;
    }
    return readGraphDescription(root, manager);
}

} // namespace FilterGraph
} // namespace Tarv
