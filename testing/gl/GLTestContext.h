#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace OrqTesting {

// A headless OpenGL context on Mesa: EGL on the surfaceless platform with a
// small pbuffer (RGBA8, depth 24, stencil 8), desktop OpenGL with the
// compatibility profile, entry points loaded through GLEW.
class GLTestContext {
public:
    GLTestContext(int width = 64, int height = 64);
    ~GLTestContext();
    GLTestContext(const GLTestContext&) = delete;
    GLTestContext& operator=(const GLTestContext&) = delete;

    bool isValid() const;
    const std::string& error() const;
    bool makeCurrent();
    int width() const { return width_; }
    int height() const { return height_; }

    // RGBA8 of one pixel of the bound read framebuffer (origin bottom left).
    unsigned readPixelRGBA(int x, int y) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int width_, height_;
};

// Compiles and links a program from a vertex and a fragment text on the
// current context. Returns the program, or 0 when a stage or the link failed,
// with the driver's messages appended to log. attribute0, when given, is bound
// to attribute location 0 before linking.
unsigned buildProgram(const std::string& vertexText, const std::string& fragmentText, std::string& log,
                      const char* attribute0 = nullptr);

// Fixture: a current context per test; the test is skipped with the reason
// when no context could be made (it fails instead where ORQ_REQUIRE_GL is set,
// as in CI).
class GLTest : public ::testing::Test {
protected:
    void SetUp() override;
    std::unique_ptr<GLTestContext> gl;
};

} // namespace OrqTesting
