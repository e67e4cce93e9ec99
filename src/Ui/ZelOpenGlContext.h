// The OpenGL ES 2.0 rendering context through which the user-interface library draws: an EGL
// display, config, context and window surface bound to an Android texture view. Make-current,
// drawing, swap and clear-current happen on one rendering thread at a time; contexts of
// different scenes and renderers are independent.
#ifndef ZEL_UI_OPENGL_CONTEXT_H
#define ZEL_UI_OPENGL_CONTEXT_H

#include <EGL/egl.h>

#include "Os/ZelAllocator.h"
#include "Os/ZelAndroid.h"
#include "Ui/ZelWindowAndroid.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ANativeWindow ANativeWindow;

typedef struct ZelOpenGlContextConfig {
    ZelUint8 firstFlag;   /* no effect on Android */
    ZelInt32 depthBits;   /* 0: no requirement */
    ZelInt32 stencilBits; /* 0: no requirement */
    ZelUint8 secondFlag;  /* no effect on Android */
} ZelOpenGlContextConfig;

/* A version as major.minor.release. */
typedef struct ZelOpenGlVersion {
    ZelUint major, minor, release;
} ZelOpenGlVersion;

typedef struct ZelOpenGlContext {
    ZelAndroid android; /* first member: the JNI environment of the calling thread */
    EGLContext context;
    EGLConfig config;
    EGLDisplay display;
    EGLSurface surface;
    jobject viewReference;       /* global reference to the TextureView, or NULL */
    ANativeWindow *nativeWindow; /* or NULL */
    EGLNativeDisplayType nativeDisplay;
    ZelOpenGlVersion version;                /* of OpenGL ES, read when the context is made */
    ZelOpenGlVersion shadingLanguageVersion; /* 0.0.0 when not read */
    const char *extensions;                  /* the driver's; "" when none */
    ZelInt32 ready;                          /* 1 once constructed */
    ZelAllocator *allocator;                 /* temporary log and mesh buffers */
    ZelUint8 windowless;                     /* current without a surface, drawing into its framebuffer */
    ZelUint framebuffer, renderbuffers[3];   /* of a context with a framebuffer object; 0 when none */
} ZelOpenGlContext;

/* The context on the view, or NULL (everything acquired given back, the reason logged). A NULL
   view identifier fails at once. The share context, when given, shares its GL objects with the
   new one. */
ZelOpenGlContext *ZelOpenGlContextConstructEx(ZelOpenGlContext *x, const ZelViewId *viewId, const ZelOpenGlContextConfig *config,
                                              const ZelOpenGlContext *shareContext, ZelAllocator *allocator);
/* With the configuration {1, 0, 0, 0} and no share context. */
ZelOpenGlContext *ZelOpenGlContextConstruct(ZelOpenGlContext *x, const ZelViewId *viewId, ZelAllocator *allocator);
/* Any thread; no thread may have the context current. */
void ZelOpenGlContextDestruct(ZelOpenGlContext *x);
ZelBool ZelOpenGlContextMakeCurrent(ZelOpenGlContext *x);
ZelBool ZelOpenGlContextClearCurrent(ZelOpenGlContext *x);
/* True when the back buffer was posted or there was nothing to post. */
ZelBool ZelOpenGlContextSwapBuffers(ZelOpenGlContext *x);
/* The drawable may have changed size: the window surface follows its window by itself. True. */
ZelBool ZelOpenGlContextUpdate(ZelOpenGlContext *x);
/* A context without a window, view or Java VM: made current without a surface. NULL (everything
   given back, the reason logged) on failure. Used through ZelOpenGlContextAttachFrameBuffer. */
ZelOpenGlContext *ZelOpenGlContextConstructWindowless_(ZelOpenGlContext *x, const ZelOpenGlContextConfig *config,
                                                       const ZelOpenGlContext *shareContext, ZelAllocator *allocator);
/* A window-less context that draws into a framebuffer object of the size (a colour renderbuffer,
   depth and stencil ones when the configuration asks for them). NULL when it cannot be made,
   the reason logged. */
ZelOpenGlContext *ZelOpenGlContextAttachFrameBuffer(ZelOpenGlContext *x, ZelInt32 width, ZelInt32 height,
                                                    const ZelOpenGlContextConfig *config, const ZelOpenGlContext *shareContext,
                                                    ZelAllocator *allocator);

/* Makes the context current, reads and logs the versions and extensions, clears the current
   context. */
void ZelOpenGlContextIdentify_(ZelOpenGlContext *x);
/* Skips a leading "OpenGL ES " and reads three decimal numbers, each after one separating
   character; numbers that are missing read as 0. */
ZelOpenGlVersion *ZelOpenGlContextParseVersion_(ZelOpenGlVersion *version, const char *text);
/* True when the name is a whole word of the blank-separated list. */
ZelBool ZelOpenGlContextHasExtension_(const char *list, const char *name);
/* The text of a framebuffer status that is not complete. */
const char *ZelOpenGlContextFramebufferStatusText_(ZelUint status);

/* Compiles a shader of the type from the concatenated texts; the name is set even when
   compilation fails (the log is then logged). */
ZelBool ZelOpenGlContextBuildShaderEx(ZelOpenGlContext *x, ZelUint *shader, ZelUint type, const char *const *sources, ZelInt count);
ZelBool ZelOpenGlContextLinkProgramAndCheck(ZelOpenGlContext *x, ZelUint program);

/* The few GL queries whose answers depend on the device, replaceable by tests to play a smaller
   device: integer limits, the error state and the framebuffer status. NULL members (and a NULL
   table) mean the driver's own. */
typedef struct ZelOpenGlQueries {
    void (*getIntegerv)(ZelUint name, ZelInt32 *value);
    ZelUint (*getError)(void);
    ZelUint (*checkFramebufferStatus)(ZelUint target);
} ZelOpenGlQueries;
void ZelOpenGlSetQueries_(const ZelOpenGlQueries *queries);
void ZelOpenGlGetIntegerv_(ZelUint name, ZelInt32 *value);
ZelUint ZelOpenGlGetError_(void);
ZelUint ZelOpenGlCheckFramebufferStatus_(ZelUint target);

#ifdef __cplusplus
}
#endif

#endif
