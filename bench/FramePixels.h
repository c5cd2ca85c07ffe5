// Helpers of the frame benchmarks that compare a raw OpenGL frame with the
// engine's: the picture read back, the pixels drawn, a shader stage compiled.
#pragma once

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace BenchFrames {

// The default framebuffer's pixels, RGBA, bottom row first.
inline std::vector<uint8_t> framePixels(int size)
{
    std::vector<uint8_t> pixels(size_t(size) * size_t(size) * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// Pixels whose red or green differ from the clear colour's: a path that
// draws nothing must not pass for a fast one.
inline int drawnPixels(const std::vector<uint8_t>& pixels, uint8_t clearRed, uint8_t clearGreen)
{
    int drawn = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        drawn += (pixels[i] != clearRed || pixels[i + 1] != clearGreen) ? 1 : 0;
    return drawn;
}

inline GLuint compileStage(GLenum stage, const char* text)
{
    const GLuint s = glCreateShader(stage);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
}

// Times a raw side's frame warm (the driver compiles the program for this
// state on the first draw) and fails the run unless the raw picture is the
// engine's.
template <typename Frame>
void timeRawFrame(benchmark::State& state, const Frame& frame, const std::vector<uint8_t>& reference, int size,
                  uint8_t clearRed, uint8_t clearGreen)
{
    frame();
    const std::vector<uint8_t> pixels = framePixels(size);
    for (auto _ : state)
        frame();
    state.counters["drawn_pixels"] = drawnPixels(pixels, clearRed, clearGreen);
    if (pixels != reference)
        state.SkipWithError("the raw frame differs from the engine's");
}

} // namespace BenchFrames
