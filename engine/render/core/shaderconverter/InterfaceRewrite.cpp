#include "shaderconverter/ShaderConverter.h"

#include "RenderCore/Types.h"

#include <algorithm>
#include <regex>
#include <set>

namespace Tarv {
namespace RenderCore {
namespace ShaderConverter {

namespace {

const std::regex& patternFor(Pattern p)
{
    static const std::regex attribute(
        "attribute\\s*(float|vec2|vec3|vec4|int|ivec2|ivec3|ivec4|uint|uvec2|uvec3|uvec4)\\s*([a-zA-Z_][a-zA-Z0-9_]*)");
    static const std::regex varying("varying\\s*(float|vec2|vec3|vec4|mat3|mat4)\\s*([a-zA-Z_][a-zA-Z0-9_]*)");
    static const std::regex in("(flat|noperspective|smooth)*[ \t]*in\\s*(float|vec2|vec3|vec4|int|ivec2|ivec3|ivec4|"
                               "uint|uvec2|uvec3|uvec4|mat3|mat4)\\s*([a-zA-Z_][a-zA-Z0-9_]*)");
    static const std::regex out("(flat|noperspective|smooth)*[ \t]*out\\s*(float|vec2|vec3|vec4|int|ivec2|ivec3|"
                                "ivec4|uint|uvec2|uvec3|uvec4)\\s*([a-zA-Z_][a-zA-Z0-9_]*)");
    static const std::regex sampler("uniform( highp)?\\s*((?:isampler|usampler|sampler)(?:1D|2D|3D|Cube))(Shadow)?"
                                    "\\s*([a-zA-Z_][a-zA-Z0-9_]*)");
    switch (p) {
    case Pattern::Attribute: return attribute;
    case Pattern::Varying: return varying;
    case Pattern::In: return in;
    case Pattern::Out: return out;
    case Pattern::UniformSampler: return sampler;
    }
    return attribute;
}

const std::regex& uniformDeclaration()
{
    static const std::regex r("uniform\\s*([a-zA-Z_][a-zA-Z0-9_]*)\\s+([a-zA-Z_][a-zA-Z0-9_]*)(\\[.+\\])*;");
    return r;
}

const std::regex& samplerType()
{
    static const std::regex r("(((?:isampler|usampler|sampler)(?:1D|2D|3D|Cube))(Shadow)?)");
    return r;
}

const std::regex& basicType()
{
    static const std::regex r(
        "(?:float|vec2|vec3|vec4|int|ivec2|ivec3|ivec4|uint|uvec2|uvec3|uvec4|mat3|mat4|bool|uchar|uchar4)");
    return r;
}

// A name not yet in the map gets the lowest location at or above the entry
// count that no entry holds, so it never collides with a caller's location.
int32_t locationFor(LocationMap& locations, const std::string& name)
{
    auto it = locations.find(name);
    if (it != locations.end())
        return it->second;
    std::set<int32_t> taken;
    for (const auto& entry : locations)
        taken.insert(entry.second);
    int32_t location = static_cast<int32_t>(locations.size());
    while (taken.count(location))
        ++location;
    locations[name] = location;
    return location;
}

// Replaces every match of the pattern in the text as it was at the start,
// shifting each position by the length changes made so far.
template <class Build>
size_t rewriteMatches(std::string& source, const std::regex& pattern, Build build)
{
    const std::string original = source;
    std::string work = original;
    long shift = 0;
    size_t count = 0;
    for (auto it = std::sregex_iterator(original.begin(), original.end(), pattern); it != std::sregex_iterator();
         ++it) {
        const std::smatch& m = *it;
        const std::string replacement = build(m);
        const size_t at = static_cast<size_t>(static_cast<long>(m.position(0)) + shift);
        work.replace(at, static_cast<size_t>(m.length(0)), replacement);
        shift += static_cast<long>(replacement.size()) - static_cast<long>(m.length(0));
        ++count;
    }
    source.swap(work);
    return count;
}

} // namespace

bool findVersionDirective(const std::string& text, int32_t& version, size_t& position, size_t& length)
{
    // The profile word ("es", "core", "compatibility") belongs to the
    // directive: leaving it behind would put a stray word after the new line.
    static const std::regex r("#version\\s*([0-9]+)[ \\t]*(?:es|core|compatibility)?\\s*");
    std::smatch m;
    if (!std::regex_search(text, m, r))
        return false;
    const std::string digits = m.str(1).substr(0, 9);
    version = static_cast<int32_t>(std::stol(digits));
    position = static_cast<size_t>(m.position(0));
    length = static_cast<size_t>(m.length(0));
    return true;
}

bool assignLegacyInputLocations(std::string& source, Pattern pattern, LocationMap& locations)
{
    const size_t n = rewriteMatches(source, patternFor(pattern), [&](const std::smatch& m) {
        const std::string type = m.str(1), name = m.str(2);
        const int32_t location = locationFor(locations, name);
        return "layout(location = " + std::to_string(location) + ")in " + type + " " + name;
    });
    return n > 0;
}

void assignInterfaceLocations(std::string& source, Pattern pattern, LocationMap& locations, const char* keyword)
{
    rewriteMatches(source, patternFor(pattern), [&](const std::smatch& m) {
        const std::string type = m.str(2), name = m.str(3);
        const int32_t location = locationFor(locations, name);
        std::string r = "layout(location=" + std::to_string(location) + ") ";
        if (m[1].matched)
            r += m.str(1) + " ";
        return r + keyword + " " + type + " " + name;
    });
}

void assignVaryingOutputLocations(std::string& source, Pattern pattern, LocationMap& locations)
{
    rewriteMatches(source, patternFor(pattern), [&](const std::smatch& m) {
        const std::string type = m.str(1), name = m.str(2);
        const int32_t location = static_cast<int32_t>(locations.size());
        locations[name] = location;
        return "layout(location=" + std::to_string(location) + ") out " + type + " " + name;
    });
}

void assignSamplerBindings(std::string& source, Pattern pattern)
{
    int counter = 0;
    rewriteMatches(source, patternFor(pattern), [&](const std::smatch& m) {
        return "layout(binding=" + std::to_string(counter++) + ") uniform " + m.str(1) + " " + m.str(2) + m.str(3) +
               " " + m.str(4);
    });
}

void gatherUniformBlocks(int stage, std::string& source)
{
    struct Block {
        int32_t binding;
        long position;
        std::vector<std::string> lines;
    };
    int32_t defaultBinding = 0;
    if (stage == 0)
        defaultBinding = 16;
    else if (stage == 4)
        defaultBinding = 17;
    else
        logError("Unsupported stage while replacing uniforms!\n");

    std::vector<Block> blocks;
    blocks.push_back({defaultBinding, -1, {}});
    int32_t nextBinding = defaultBinding + 1;

    const std::string original = source;
    std::string work = original;
    long removed = 0;
    bool anyMember = false;
    for (auto it = std::sregex_iterator(original.begin(), original.end(), uniformDeclaration());
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        const std::string type = m.str(1);
        if (std::regex_match(type, samplerType()))
            continue;
        Block* block;
        if (std::regex_match(type, basicType())) {
            block = &blocks[0];
        } else {
            blocks.push_back({nextBinding++, -1, {}});
            block = &blocks.back();
        }
        block->lines.push_back(type + " " + m.str(2) + (m[3].matched ? m.str(3) : std::string()) + ";\n");
        anyMember = true;
        const long at = static_cast<long>(m.position(0)) + removed;
        if (block->position == -1)
            block->position = at;
        work.erase(static_cast<size_t>(at), static_cast<size_t>(m.length(0)));
        removed -= static_cast<long>(m.length(0));
    }
    if (blocks.size() <= 1 && !anyMember)
        return;

    // Insert in ascending position; equal positions keep list order.
    std::vector<size_t> order;
    for (size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].position != -1)
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return blocks[a].position < blocks[b].position; });
    long inserted = 0;
    for (size_t i : order) {
        const Block& b = blocks[i];
        std::string text = "layout(binding=" + std::to_string(b.binding) + ") uniform UniformBuffer_" +
                           std::to_string(b.binding) + " {\n";
        for (const std::string& line : b.lines)
            text += line;
        text += "};";
        work.insert(static_cast<size_t>(b.position + inserted), text);
        inserted += static_cast<long>(text.size());
    }
    source.swap(work);
}

} // namespace ShaderConverter
} // namespace RenderCore
} // namespace Tarv
