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

/* What the GL implementation says of itself, read once the context exists. */
typedef struct ZelOpenGlIdentity {
    ZelString vendor;
    ZelString renderer;
    ZelString version;        /* without the "OpenGL ES " prefix */
    ZelString shadingVersion; /* without the "OpenGL ES GLSL ES " prefix */
    ZelString extensions;
} ZelOpenGlIdentity;

typedef struct ZelOpenGlContext {
    ZelAndroid android; /* first member: the JNI environment of the calling thread */
    EGLContext context;
    EGLConfig config;
    EGLDisplay display;
    EGLSurface surface;
    jobject viewReference;       /* global reference to the TextureView, or NULL */
    ANativeWindow *nativeWindow; /* or NULL */
    EGLNativeDisplayType nativeDisplay;
    ZelOpenGlIdentity identity;
    ZelInt32 ready; /* 1 once constructed */
    ZelAllocator *allocator;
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
/* Makes the context current, reads and logs the GL identity, clears the current context. */
void ZelOpenGlContextIdentify_(ZelOpenGlContext *x);
void ZelOpenGlContextIdentityDestruct_(ZelOpenGlContext *x);

#ifdef __cplusplus
}
#endif

#endif
