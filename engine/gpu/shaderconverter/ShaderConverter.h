#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Turns the engine's GLSL into the text a device compiles: GLSL of another
// version, HLSL (shader model 5.0) or MSL, through glslang and SPIR-V.
namespace Tarv {
namespace RenderCore {
namespace ShaderConverter {

// Key-to-bytes cache for converted texts and compiled shaders. Owned by its
// embedding object; never deleted through this interface.
class Cache {
public:
    virtual bool lookup(const std::string& key, std::vector<uint8_t>& out) = 0;
    virtual void store(const std::string& key, const std::vector<uint8_t>& bytes) = 0;

    bool lookupText(const std::string& key, std::string& text);
    void storeText(const std::string& key, const std::string& text);

protected:
    ~Cache() = default;
};

// Streaming XXH64 key builder; toString() does not end the stream.
class CacheKey {
public:
    CacheKey(const char* prefix, int64_t seed);
    ~CacheKey();
    CacheKey(const CacheKey&) = delete;
    CacheKey& operator=(const CacheKey&) = delete;

    void update(const void* bytes, size_t length);
    void update(const std::string& text) { update(text.data(), text.size()); }
    void updateInt(int32_t value);
    std::string toString() const;

private:
    void* state_;
};

using LocationMap = std::map<std::string, int32_t>;

// Target kinds.
enum Target : int32_t {
    TargetGlsl = 0,
    TargetHlsl = 3,
    TargetMsl = 4,
    TargetVulkan = 5,
};

// Source kind 1: complete GLSL with its own #version; any other: a body.
constexpr int32_t kGlslVerbatim = 1;

void initialize();

bool convertPairCached(Cache* const* cacheSlot, const std::string& vertexSource, const std::string& fragmentSource,
                       int32_t kind, int32_t target, std::string& vertexOut, std::string& fragmentOut);
bool compileToSpirv(LocationMap& vertexInputLocations, const std::string& vertexSource,
                    const std::string& fragmentSource, int32_t kind, int32_t target, std::string& vertexOut,
                    std::string& fragmentOut);
bool convertPair(int32_t stage, const std::string& source, int32_t kind, int32_t target, std::string& out);
bool downgradeGlsl(const std::string& vertexSource, const std::string& vertexPreamble,
                   const std::string& fragmentSource, const std::string& fragmentPreamble, int32_t kind,
                   int32_t version, std::string& vertexOut, std::string& fragmentOut);
bool downgradeGlsl(int32_t stage, const std::string& source, const std::string& preamble, int32_t kind,
                   int32_t version, std::string& out);

// Interface rewriting, applied between preprocessing and parsing a stage.
// The pattern arguments name one of the built-in declaration patterns.
enum class Pattern { Attribute, Varying, In, Out, UniformSampler };

bool assignLegacyInputLocations(std::string& source, Pattern pattern, LocationMap& locations);
void assignInterfaceLocations(std::string& source, Pattern pattern, LocationMap& locations, const char* keyword);
void assignVaryingOutputLocations(std::string& source, Pattern pattern, LocationMap& locations);
void assignSamplerBindings(std::string& source, Pattern pattern);
// stage: 0 vertex, 4 fragment (glslang stage numbers); others use binding 0.
void gatherUniformBlocks(int stage, std::string& source);

// Finds the #version directive: true with the number, the match position and
// the matched length (the directive with its profile word and the blanks after).
bool findVersionDirective(const std::string& text, int32_t& version, size_t& position, size_t& length);

} // namespace ShaderConverter
} // namespace RenderCore
} // namespace Tarv
