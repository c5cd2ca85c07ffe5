// Prints the version of libORQ.so and the OpenGL renderer found through EGL.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstdio>

#include "ORQ_Version.h"

extern "C" unsigned long NvOptimusEnablement;  // proves libORQ.so is loaded

namespace {

const char* glString(GLenum name)
{
    const GLubyte* s = glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : "(unknown)";
}

int printRenderer()
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = getPlatformDisplay
                             ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                             : eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        std::printf("OpenGL: no EGL display\n");
        return 1;
    }
    const EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    eglBindAPI(EGL_OPENGL_API);
    if (!eglChooseConfig(display, attribs, &config, 1, &count) || count < 1) {
        std::printf("OpenGL: no EGL config\n");
        return 1;
    }
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        std::printf("OpenGL: no context\n");
        return 1;
    }
    std::printf("OpenGL renderer: %s\nOpenGL version: %s\nOpenGL vendor: %s\n", glString(GL_RENDERER),
                glString(GL_VERSION), glString(GL_VENDOR));
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    eglTerminate(display);
    return 0;
}

} // namespace

int main()
{
    std::printf("%s %s (%s)\n%s %s\n", ORQ_PRODUCT_NAME, ORQ_VERSION_STRING,
                NvOptimusEnablement ? "libORQ.so loaded" : "libORQ.so?", ORQ_COPYRIGHT, ORQ_COMPANY_NAME);
    return printRenderer();
}
