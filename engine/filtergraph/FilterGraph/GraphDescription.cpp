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
        const Json::Value& v = node[key];
        const char* k = key.c_str();
        auto wrongType = [&]() {
            report(messages, "(FilterGraph) Error: Key: '%s' has a value of the wrong type in %s!\n", k, ctx);
            result = false;
        };
        auto needArray = [&]() {
            if (v.isArray())
                return true;
            report(messages, "(FilterGraph) Error: Key: '%s' is not an array in %s!\n", k, ctx);
            result = false;
            return false;
        };
        auto fixedSize = [&](Json::ArrayIndex size) {
            if (!needArray())
                return false;
            if (v.size() == size)
                return true;
            report(messages, "(FilterGraph) Error: Key: '%s' has wrong array size %d, but we expect %d, in %s!\n", k,
                   static_cast<int>(v.size()), static_cast<int>(size), ctx);
            result = false;
            return false;
        };
        auto grouped = [&](Json::ArrayIndex group) {
            if (!needArray())
                return false;
            if (v.size() % group == 0)
                return true;
            report(messages,
                   "(FilterGraph) Error: Key: '%s' has wrong array size %d, size not dividable by %d, in %s!\n", k,
                   static_cast<int>(v.size()), static_cast<int>(group), ctx);
            result = false;
            return false;
        };
        std::vector<double> numbers;
        if (caps.intParameters.count(key)) {
            int value = 0;
            if (!toInt(v, value)) {
                wrongType();
                continue;
            }
            out.intParameters.emplace_back(key, value);
            if (key == "composite")
                composites.insert(value);
        } else if (caps.boolParameters.count(key)) {
            if (!v.isBool()) {
                wrongType();
                continue;
            }
            out.boolParameters.emplace_back(key, v.asBool());
        } else if (caps.floatParameters.count(key)) {
            float value = 0;
            if (!toFloat(v, value)) {
                wrongType();
                continue;
            }
            out.floatParameters.emplace_back(key, value);
        } else if (caps.doubleParameters.count(key)) {
            double value = 0;
            if (!toNumber(v, value)) {
                wrongType();
                continue;
            }
            out.doubleParameters.emplace_back(key, value);
        } else if (caps.stringParameters.count(key)) {
            if (!v.isString()) {
                wrongType();
                continue;
            }
            out.stringParameters.emplace_back(key, v.asString());
        } else if (caps.floatArrayParameters.count(key)) {
            std::vector<float> values;
            if (!needArray())
                continue;
            if (!numbersOf<float>(v, values, toFloat)) {
                wrongType();
                continue;
            }
            out.floatArrayParameters.emplace_back(key, values);
        } else if (caps.doubleArrayParameters.count(key)) {
            if (!needArray())
                continue;
            if (!numbersOf<double>(v, numbers, toDouble)) {
                wrongType();
                continue;
            }
            out.doubleArrayParameters.emplace_back(key, numbers);
        } else if (caps.intSetParameters.count(key) || caps.intArrayParameters.count(key)) {
            std::vector<int> values;
            if (!needArray())
                continue;
            if (!numbersOf<int>(v, values, toInt)) {
                wrongType();
                continue;
            }
            if (caps.intSetParameters.count(key))
                out.intSetParameters.emplace_back(key, std::set<int>(values.begin(), values.end()));
            else
                out.intArrayParameters.emplace_back(key, values);
        } else if (caps.mat44DoubleParameters.count(key) || caps.mat44FloatParameters.count(key)) {
            if (!fixedSize(16))
                continue;
            if (!numbersOf<double>(v, numbers, toDouble)) {
                wrongType();
                continue;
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
            if (!fixedSize(4))
                continue;
            if (!numbersOf<double>(v, numbers, toDouble)) {
                wrongType();
                continue;
            }
            out.vec4DoubleParameters.emplace_back(key, Vec4<double>(numbers[0], numbers[1], numbers[2], numbers[3]));
        } else if (caps.vec3DoubleParameters.count(key)) {
            if (!fixedSize(3))
                continue;
            if (!numbersOf<double>(v, numbers, toDouble)) {
                wrongType();
                continue;
            }
            out.vec3DoubleParameters.emplace_back(key, Vec3<double>(numbers[0], numbers[1], numbers[2]));
        } else if (caps.vec4FloatArrayParameters.count(key) || caps.rgbaArrayParameters.count(key)) {
            std::vector<float> values;
            if (!grouped(4))
                continue;
            if (!numbersOf<float>(v, values, toFloat)) {
                wrongType();
                continue;
            }
            std::vector<Vec4<float>> list;
            for (size_t i = 0; i + 3 < values.size(); i += 4)
                list.emplace_back(values[i], values[i + 1], values[i + 2], values[i + 3]);
            out.vec4FloatArrayParameters.emplace_back(key, list);
        } else if (caps.vec3FloatArrayParameters.count(key) || caps.rgbArrayParameters.count(key)) {
            std::vector<float> values;
            if (!grouped(3))
                continue;
            if (!numbersOf<float>(v, values, toFloat)) {
                wrongType();
                continue;
            }
            std::vector<Vec3<float>> list;
            for (size_t i = 0; i + 2 < values.size(); i += 3)
                list.emplace_back(values[i], values[i + 1], values[i + 2]);
            out.vec3FloatArrayParameters.emplace_back(key, list);
        } else if (caps.vec4FloatParameters.count(key) || caps.rgbaParameters.count(key)) {
            std::vector<float> values;
            if (!fixedSize(4))
                continue;
            if (!numbersOf<float>(v, values, toFloat)) {
                wrongType();
                continue;
            }
            out.vec4FloatParameters.emplace_back(key, Vec4<float>(values[0], values[1], values[2], values[3]));
        } else if (caps.vec3FloatParameters.count(key) || caps.rgbParameters.count(key)) {
            std::vector<float> values;
            if (!fixedSize(3))
                continue;
            if (!numbersOf<float>(v, values, toFloat)) {
                wrongType();
                continue;
            }
            out.vec3FloatParameters.emplace_back(key, Vec3<float>(values[0], values[1], values[2]));
        } else {
            report(messages, "(FilterGraph) Error: Did not find key: '%s' in %s\n", k, ctx);
            result = false;
            continue;
        }
        anyParameter = true;
    }
    return result;
}

GraphDescription readGraphDescription(const Json::Value& graph, const FilterGraphManager& manager, int firstIndex)
{
    GraphDescription d;
    std::vector<std::string>* m = &d.messages;
    if (!graph.isObject()) {
        report(m, "(FilterGraph) Error: The graph description must be an object.\n");
        return d;
    }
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
    if (graph.isMember("canvas")) {
        const Json::Value& canvas = graph["canvas"];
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
    if (!graphOk)
        return d;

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
        NodeCreateInfo r;
        bool failed = false;
        if (!node.isObject()) {
            report(m, "(FilterGraph) Error: Node number %d in %s is not an object.\n", n + 1, graphContext.c_str());
            anyError = true;
            continue;
        }
        const Json::Value& name = node["name"];
        if (name.isNull()) {
            r.name = "Anonymous" + std::to_string(n);
        } else if (!name.isString()) {
            report(m, "(FilterGraph) Error: The \"name\" specifier for %s node number %d must be a string.\n",
                   graphContext.c_str(), n + 1);
            failed = true;
            r.name = "Anonymous" + std::to_string(n);
        } else {
            r.name = name.asString();
        }
        if (lastNamed.count(r.name)) {
            report(m, "(FilterGraph) Error: Node \"name\" '%s' is already used when parsing %s node number %d.\n",
                   r.name.c_str(), graphContext.c_str(), n + 1);
            failed = true;
        }
        const std::string context = graphContext + " node \"" + r.name + "\"";
        const char* ctx = context.c_str();
        if (node.isMember("active")) {
            if (node["active"].isBool())
                r.active = node["active"].asBool();
            else {
                report(m, "(FilterGraph) Error: The \"active\" specifier for %s must be a boolean.\n", ctx);
                failed = true;
            }
        }
        if (node.isMember("start")) {
            if (node["start"].isBool())
                r.start = node["start"].asBool();
            else {
                report(m, "(FilterGraph) Error: The \"start\" specifier for %s must be a boolean.\n", ctx);
                failed = true;
            }
        }
        FilterGraphNodeCapabilities caps;
        const Json::Value& type = node["type"];
        if (type.isNull()) {
            report(m, "(FilterGraph) Error: The \"type\" specifier for %s is missing.\n", ctx);
            failed = true;
        } else if (!type.isString()) {
            report(m, "(FilterGraph) Error: The \"type\" specifier for %s must be a string.\n", ctx);
            failed = true;
        } else {
            r.type = type.asString();
            if (!manager.describeNodeType(r.type, caps, false)) {
                report(m, "(FilterGraph) Error: Failed to get capabilities for node-type '%s' in %s.\n",
                       r.type.c_str(), ctx);
                failed = true;
                caps.clear();
            }
        }

        // Inputs.
        std::set<int> usedSources;
        std::set<int> namedSources;
        std::set<size_t> taken;
        int colorTaken = 0, depthTaken = 0;
        auto nthRequest = [&](const char* kind, int nth) -> int {
            int seen = 0;
            for (size_t i = 0; i < caps.inputTextures.size(); ++i)
                if (caps.inputTextures[i].kind == kind && seen++ == nth)
                    return static_cast<int>(i);
            return -1;
        };
        auto take = [&](int request, int source, const std::string& format) {
            if (request < 0)
                return;
            taken.insert(static_cast<size_t>(request));
            TextureInput input;
            input.sourceIndex = source;
            input.request = caps.inputTextures[request];
            input.request.format = format;
            r.textureInputs.push_back(input);
        };
        const Json::Value& inputs = node["input"];
        if (!inputs.isNull()) {
            if (!inputs.isArray()) {
                report(m, "(FilterGraph) Error: The \"input\" specifier for %s must be an array.\n", ctx);
                failed = true;
            }
            for (Json::ArrayIndex i = 0; inputs.isArray() && i < inputs.size(); ++i) {
                const Json::Value& entry = inputs[i];
                if (!entry.isObject()) {
                    report(m, "(FilterGraph) Error: Input entry of %s must be an object.\n", ctx);
                    failed = true;
                    continue;
                }
                int source = n - 1;
                bool sourceOk = true;
                if (entry.isMember("source")) {
                    const Json::Value& s = entry["source"];
                    if (!s.isString()) {
                        report(m, "(FilterGraph) Error: The \"source\" specifier for %s must be a string.\n", ctx);
                        failed = true;
                        sourceOk = false;
                    } else {
                        const std::string word = s.asString();
                        source = -1;
                        if (word == "parent")
                            source = n >= 1 ? n - 1 : -1;
                        else if (word == "grandparent")
                            source = n >= 2 ? n - 2 : -1;
                        else if (const auto named = lastNamed.find(word); named != lastNamed.end())
                            source = named->second;
                        if (source < 0) {
                            report(m, "(FilterGraph) Error: The \"source\" '%s' is not yet defined in %s.\n",
                                   word.c_str(), ctx);
                            failed = true;
                            sourceOk = false;
                        } else {
                            namedSources.insert(source);
                        }
                    }
                }
                if (!sourceOk)
                    continue;
                auto inRange = [&]() {
                    if (source >= 0)
                        return true;
                    report(m, "(FilterGraph) Error: Parent index %d is out of range when parsing input from %s.\n",
                           source, ctx);
                    failed = true;
                    return false;
                };
                if (usedSources.insert(source).second && source >= 0)
                    for (const std::string& value : caps.mustInputValues)
                        r.valueLinks.emplace_back(source, value);
                if (entry.isMember("textures")) {
                    const Json::Value& textures = entry["textures"];
                    if (!textures.isArray()) {
                        report(m, "(FilterGraph) Error: None-array value found when parsing \"textures\" input for "
                                  "%s.\n",
                               ctx);
                        failed = true;
                    } else if (inRange()) {
                        for (Json::ArrayIndex t = 0; t < textures.size(); ++t) {
                            if (!textures[t].isString())
                                continue;
                            const std::string word = textures[t].asString();
                            if (word == "COLOR")
                                take(nthRequest("COLOR", colorTaken++), source, "RGBA");
                            else if (word == "DEPTH")
                                take(nthRequest("DEPTH", depthTaken++), source, "DEPTH");
                            else
                                take(nthRequest(word.c_str(), 0), source, "RGBA");
                        }
                    }
                }
                if (entry.isMember("color")) {
                    if (!entry["color"].isString()) {
                        report(m, "(FilterGraph) Error: None-string value found when parsing \"color\" input for "
                                  "%s.\n",
                               ctx);
                        failed = true;
                    } else if (inRange()) {
                        take(nthRequest("COLOR", colorTaken++), source, entry["color"].asString());
                    }
                }
                if (entry.isMember("special")) {
                    if (!entry["special"].isString()) {
                        report(m, "(FilterGraph) Error: None-string value found when parsing \"special\" input for "
                                  "%s.\n",
                               ctx);
                        failed = true;
                    } else if (inRange()) {
                        take(nthRequest(entry["special"].asString().c_str(), 0), source, "RGBA");
                    }
                }
                if (entry.isMember("depth")) {
                    if (!entry["depth"].isString()) {
                        report(m, "(FilterGraph) Error: None-string value found when parsing \"depth\" input for "
                                  "%s.\n",
                               ctx);
                        failed = true;
                    } else if (inRange()) {
                        const std::string word = entry["depth"].asString();
                        if (word != "DEPTH") {
                            report(m, "(FilterGraph) Error: Unknown depth type '%s' found when parsing %s.\n",
                                   word.c_str(), ctx);
                            failed = true;
                        }
                        take(nthRequest("DEPTH", depthTaken++), source, word);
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
                                report(m, "(FilterGraph) Error: None-string value found when parsing \"values\" "
                                          "input for %s.\n",
                                       ctx);
                                failed = true;
                                continue;
                            }
                            r.valueLinks.emplace_back(source, values[t].asString());
                        }
                    }
                }
            }
        } else if (n > 0) {
            for (const std::string& value : caps.mustInputValues)
                r.valueLinks.emplace_back(n - 1, value);
        }
        if (!r.start) {
            if (n > 0)
                r.parents.insert(n - 1);
        } else {
            r.parents = namedSources;
        }

        // Mandatory textures the entries did not name come from the node before.
        int mandatory = 0, provided = 0;
        for (size_t i = 0; i < caps.inputTextures.size(); ++i) {
            if (!caps.inputTextures[i].mandatory)
                continue;
            ++mandatory;
            if (taken.count(i))
                ++provided;
        }
        if (provided != static_cast<int>(caps.inputTextures.size()))
            for (size_t i = 0; i < caps.inputTextures.size(); ++i) {
                const TextureRequest& request = caps.inputTextures[i];
                if (!request.mandatory || taken.count(i))
                    continue;
                if (request.kind == "COLOR" || request.kind == "DEPTH") {
                    take(static_cast<int>(i), n - 1, request.kind == "COLOR" ? "RGBA" : "DEPTH");
                    ++provided;
                }
            }
        if (provided != mandatory) {
            report(m, "(FilterGraph) Error: Expected %d textures, but got %d in %s.\n", mandatory, provided, ctx);
            failed = true;
        }

        const Json::Value& outputs = node["output"];
        if (!outputs.isNull()) {
            if (!outputs.isArray()) {
                report(m, "(FilterGraph) Error: The \"output\" specifier for %s must be an array.\n", ctx);
                failed = true;
            }
            for (Json::ArrayIndex i = 0; outputs.isArray() && i < outputs.size(); ++i) {
                const Json::Value& values = outputs[i].isObject() ? outputs[i]["values"] : Json::Value::nullSingleton();
                for (Json::ArrayIndex t = 0; values.isArray() && t < values.size(); ++t)
                    if (values[t].isString())
                        r.outputValues.insert(values[t].asString());
            }
        }
        for (const std::string& value : caps.mustOutputValues)
            r.outputValues.insert(value);

        anyError = anyError || failed;
        if (!anyError) {
            bool anyParameter = false;
            std::set<int> composites;
            if (!readNodeJson(node, caps, anyParameter, r, context, composites, m))
                anyError = true;
            d.composites.insert(composites.begin(), composites.end());
        }
        lastNamed[r.name] = n;
        records.push_back(std::move(r));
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
