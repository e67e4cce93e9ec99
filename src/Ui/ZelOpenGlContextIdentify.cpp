// The platform-independent half of the OpenGL context: what the GL implementation says of
// itself, read once when the context is made.
#include <GLES2/gl2.h>

#include <cstring>
#include <initializer_list>

#include "Os/ZelLog.h"
#include "Ui/ZelOpenGlContext.h"
#include "Ui/ZelUi.h"

namespace {

constexpr const char *kFile = "Ui/ZelOpenGlContext";

const char *GlText(GLenum name, const char *prefix)
{
    const auto *text = reinterpret_cast<const char *>(glGetString(name));
    if (text == nullptr) return "";
    const std::size_t n = std::strlen(prefix);
    return std::strncmp(text, prefix, n) == 0 ? text + n : text;
}

// A text that cannot be stored reads as empty: the identity only informs.
void Store(ZelString *s, const char *text)
{
    if (ZelStringAssignCStr(s, text) == nullptr) ZelStringAssignCStr(s, "");
}

EGLint ConfigValue(const ZelOpenGlContext *x, EGLint attribute)
{
    EGLint v = 0;
    eglGetConfigAttrib(x->display, x->config, attribute, &v);
    return v;
}

} // namespace

extern "C" {

void ZelOpenGlContextIdentify_(ZelOpenGlContext *x)
{
    ZelOpenGlIdentity *id = &x->identity;
    for (ZelString *s : {&id->vendor, &id->renderer, &id->version, &id->shadingVersion, &id->extensions})
        ZelStringConstructDefault(s, x->allocator);
    if (!ZelOpenGlContextMakeCurrent(x)) return;
    Store(&id->vendor, GlText(GL_VENDOR, ""));
    Store(&id->renderer, GlText(GL_RENDERER, ""));
    Store(&id->version, GlText(GL_VERSION, "OpenGL ES "));
    Store(&id->shadingVersion, GlText(GL_SHADING_LANGUAGE_VERSION, "OpenGL ES GLSL ES "));
    Store(&id->extensions, GlText(GL_EXTENSIONS, ""));
    ZEL_LOG_INFO(zelUiLogCategory, kFile,
                 "OpenGL vendor: %s, renderer: %s, version: %s, shading language: %s; colour %d/%d/%d/%d, depth %d, stencil %d",
                 ZelStringCStr(&id->vendor), ZelStringCStr(&id->renderer), ZelStringCStr(&id->version),
                 ZelStringCStr(&id->shadingVersion), ConfigValue(x, EGL_RED_SIZE), ConfigValue(x, EGL_GREEN_SIZE),
                 ConfigValue(x, EGL_BLUE_SIZE), ConfigValue(x, EGL_ALPHA_SIZE), ConfigValue(x, EGL_DEPTH_SIZE),
                 ConfigValue(x, EGL_STENCIL_SIZE));
    ZEL_LOG_DEBUG(zelUiLogCategory, kFile, "OpenGL extensions: %s", ZelStringCStr(&id->extensions));
    ZelOpenGlContextClearCurrent(x);
}

void ZelOpenGlContextIdentityDestruct_(ZelOpenGlContext *x)
{
    ZelOpenGlIdentity *id = &x->identity;
    for (ZelString *s : {&id->vendor, &id->renderer, &id->version, &id->shadingVersion, &id->extensions})
        ZelStringDestruct(s);
}

} // extern "C"
