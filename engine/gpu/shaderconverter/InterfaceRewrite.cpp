#include "shaderconverter/ShaderConverter.h"

#include "RenderCore/Types.h"

#include <algorithm>
#include <cstring>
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

// The standard library's regex matcher recurses once per character a match
// spans, so a very long blank run after a keyword (outside text can hold one)
// would exhaust the stack. Such runs carry no meaning in preprocessed GLSL:
// they shrink to one line break, or one blank when they hold none.
constexpr size_t kLongestBlankRun = 1024;
// Likewise for the text an array suffix of a uniform declaration can span.
constexpr size_t kLongestUniformLine = 2048;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void collapseLongBlankRuns(std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        if (!isBlank(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        bool newline = false;
        for (; end < text.size() && isBlank(text[end]); ++end)
            newline = newline || text[end] == '\n';
        if (end - i > kLongestBlankRun) {
            text.replace(i, end - i, 1, newline ? '\n' : ' ');
            ++i;
        } else {
            i = end;
        }
    }
}

bool hasLongUniformLine(const std::string& text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end - start > kLongestUniformLine && text.substr(start, end - start).find("uniform") != std::string::npos)
            return true;
        start = end + 1;
    }
    return false;
}

// Replaces every match of the pattern in the text as it was at the start,
// shifting each position by the length changes made so far.
template <class Build>
size_t rewriteMatches(std::string& source, const std::regex& pattern, Build build)
{
    collapseLongBlankRuns(source);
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

// Scanned by hand rather than with a pattern: the directive may be followed
// by any amount of blank text. Matches what "#version\s*([0-9]+)[ \t]*" plus
// an optional profile word and trailing blanks would match.
bool findVersionDirective(const std::string& text, int32_t& version, size_t& position, size_t& length)
{
    static const std::string directive = "#version";
    for (size_t at = text.find(directive); at != std::string::npos; at = text.find(directive, at + 1)) {
        size_t i = at + directive.size();
        while (i < text.size() && isBlank(text[i]))
            ++i;
        const size_t digits = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == digits)
            continue;
        version = static_cast<int32_t>(std::stol(text.substr(digits, std::min<size_t>(i - digits, 9))));
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        // The profile word belongs to the directive: left behind it would
        // stand alone after the new version line.
        for (const char* profile : {"compatibility", "core", "es"}) {
            const size_t n = std::strlen(profile);
            if (text.compare(i, n, profile) == 0) {
                i += n;
                break;
            }
        }
        while (i < text.size() && isBlank(text[i]))
            ++i;
        position = at;
        length = i - at;
        return true;
    }
    return false;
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

    collapseLongBlankRuns(source);
    if (hasLongUniformLine(source)) {
        logError("Uniform declarations on a line longer than %zu characters are not gathered into blocks",
                 kLongestUniformLine);
        return;
    }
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
