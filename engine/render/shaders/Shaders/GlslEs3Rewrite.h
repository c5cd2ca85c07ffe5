#pragma once

// Adapting a pair of GLSL 1.20 / ES 1.00 style texts to the device: on
// devices that run GLSL ES 3.00 a pair whose fragment text writes the fragment
// depth is rewritten into GLSL ES 3.00; on devices without fragment-depth
// writes those lines are commented out.

#include <cstdint>
#include <string>

namespace Render {
namespace OGL20 {

struct RewrittenPair {
    std::string vertex;
    std::string fragment;
    int kind = 1;  // 1: own version line, 2: GLSL ES 3.00
};

// caps: the device's capability word (0x8 / 0x10 GLSL ES 3, 0x80000 depth writes).
RewrittenPair rewriteForDevice(std::string vertex, std::string fragment, uint64_t caps);

// Replaces every occurrence of word by replacement, left to right.
void replaceAll(std::string& text, const std::string& word, const std::string& replacement);

// Compiles a pair adapted to the current device; with normalMapVariant the
// rewritten fragment text with NORMALMAPRENDER defined is registered as the
// group's variant 2. 0 on failure.
int32_t compileRewrittenProgram(const std::string& vertex, const std::string& fragment, bool normalMapVariant);

} // namespace OGL20
} // namespace Render
