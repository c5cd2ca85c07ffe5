#include "gl/GLTestContext.h"

#include <GL/glew.h>

#include <cstring>

namespace {

using OrqTesting::GLTest;

TEST_F(GLTest, ClearReadsBackTheColour)
{
    glClearColor(1.0f, 0.5f, 0.25f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const unsigned rgba = gl->readPixelRGBA(gl->width() / 2, gl->height() / 2);
    EXPECT_EQ(rgba >> 24, 255u);
    EXPECT_NEAR(double((rgba >> 16) & 0xFF), 128.0, 1.0);
    EXPECT_NEAR(double((rgba >> 8) & 0xFF), 64.0, 1.0);
    EXPECT_EQ(rgba & 0xFF, 255u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLTest, CompatibilityContextWithDepthAndStencil)
{
    GLint depth = 0, stencil = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    EXPECT_GE(depth, 24);
    EXPECT_GE(stencil, 8);
    // fixed-function entry points exist only in a compatibility context
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ASSERT_NE(glGenFramebuffers, nullptr);  // GLEW loaded the entry points
}

} // namespace
