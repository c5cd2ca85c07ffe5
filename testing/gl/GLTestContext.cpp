#include "gl/GLTestContext.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>

namespace OrqTesting {

struct GLTestContext::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    std::string error;
};

namespace {

EGLDisplay openDisplay()
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay) {
        EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d != EGL_NO_DISPLAY)
            return d;
    }
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

} // namespace

GLTestContext::GLTestContext(int width, int height) : impl_(new Impl), width_(width), height_(height)
{
    Impl& d = *impl_;
    d.display = openDisplay();
    EGLint major = 0, minor = 0;
    if (d.display == EGL_NO_DISPLAY || !eglInitialize(d.display, &major, &minor)) {
        d.error = "no EGL display";
        d.display = EGL_NO_DISPLAY;
        return;
    }
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                    EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8,
                                    EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(d.display, configAttribs, &config, 1, &count) || count < 1) {
        d.error = "no EGL config with a pbuffer, depth 24 and stencil 8";
        return;
    }
    const EGLint surfaceAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    d.surface = eglCreatePbufferSurface(d.display, config, surfaceAttribs);
    if (d.surface == EGL_NO_SURFACE) {
        d.error = "eglCreatePbufferSurface failed";
        return;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        d.error = "desktop OpenGL not available through EGL";
        return;
    }
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    d.context = eglCreateContext(d.display, config, EGL_NO_CONTEXT, contextAttribs);
    if (d.context == EGL_NO_CONTEXT) {
        // Older drivers: whatever compatibility context they give.
        const EGLint plain[] = {EGL_NONE};
        d.context = eglCreateContext(d.display, config, EGL_NO_CONTEXT, plain);
    }
    if (d.context == EGL_NO_CONTEXT) {
        d.error = "eglCreateContext failed";
        return;
    }
    if (!makeCurrent()) {
        d.error = "eglMakeCurrent failed";
        return;
    }
    glewExperimental = GL_TRUE;
    const GLenum glew = glewInit();
    // GLEW is built for GLX: under EGL it reports "no GLX display" (4) after
    // loading every entry point.
    if (glew != GLEW_OK && glew != 4) {
        d.error = std::string("glewInit failed: ") + reinterpret_cast<const char*>(glewGetErrorString(glew));
        return;
    }
    glViewport(0, 0, width, height);
}

GLTestContext::~GLTestContext()
{
    Impl& d = *impl_;
    if (d.display != EGL_NO_DISPLAY) {
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (d.context != EGL_NO_CONTEXT)
            eglDestroyContext(d.display, d.context);
        if (d.surface != EGL_NO_SURFACE)
            eglDestroySurface(d.display, d.surface);
        eglReleaseThread();
    }
}

bool GLTestContext::isValid() const
{
    return impl_->error.empty() && impl_->context != EGL_NO_CONTEXT;
}

const std::string& GLTestContext::error() const
{
    return impl_->error;
}

bool GLTestContext::makeCurrent()
{
    return eglMakeCurrent(impl_->display, impl_->surface, impl_->surface, impl_->context) == EGL_TRUE;
}

unsigned GLTestContext::readPixelRGBA(int x, int y) const
{
    unsigned char rgba[4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return (unsigned(rgba[0]) << 24) | (unsigned(rgba[1]) << 16) | (unsigned(rgba[2]) << 8) | rgba[3];
}

void GLTest::SetUp()
{
    gl = std::make_unique<GLTestContext>();
    if (!gl->isValid()) {
        if (std::getenv("ORQ_REQUIRE_GL"))
            FAIL() << "no OpenGL context: " << gl->error();
        GTEST_SKIP() << "no OpenGL context: " << gl->error();
    }
}

unsigned buildProgram(const std::string& vertexText, const std::string& fragmentText, std::string& log,
                      const char* attribute0)
{
    const auto stage = [&log](GLenum type, const std::string& text) -> GLuint {
        GLuint s = glCreateShader(type);
        const char* p = text.c_str();
        glShaderSource(s, 1, &p, nullptr);
        glCompileShader(s);
        GLint ok = 0;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char buffer[4096] = {};
            glGetShaderInfoLog(s, sizeof(buffer), nullptr, buffer);
            log += buffer;
            glDeleteShader(s);
            return 0;
        }
        return s;
    };
    const GLuint v = stage(GL_VERTEX_SHADER, vertexText), f = stage(GL_FRAGMENT_SHADER, fragmentText);
    GLuint p = 0;
    if (v && f) {
        p = glCreateProgram();
        glAttachShader(p, v);
        glAttachShader(p, f);
        if (attribute0)
            glBindAttribLocation(p, 0, attribute0);
        glLinkProgram(p);
        GLint ok = 0;
        glGetProgramiv(p, GL_LINK_STATUS, &ok);
        if (!ok) {
            char buffer[4096] = {};
            glGetProgramInfoLog(p, sizeof(buffer), nullptr, buffer);
            log += buffer;
            glDeleteProgram(p);
            p = 0;
        }
    }
    if (v)
        glDeleteShader(v);
    if (f)
        glDeleteShader(f);
    return p;
}

} // namespace OrqTesting
