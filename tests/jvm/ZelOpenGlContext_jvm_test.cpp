// OpenGL contexts on texture views in a real Java VM, drawn with Mesa's off-screen EGL through
// the native window stand-in: a context made current, cleared, read back and swapped; the views
// that cannot carry one (a plain view, a texture view without its surface texture) refused with
// their texts; EGL initialised and terminated in balance; of two contexts, one destroyed and
// the other still drawing.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <array>
#include <string>

#include "Os/ZelAndroid.h"
#include "Os/ZelOs.h"
#include "Ui/ZelOpenGlContext.h"
#include "Ui/ZelUi.h"
#include "ZelAndroidWindowProbe.h"
#include "ZelJvmReferences.h"
#include "ZelJvmTextureView.h"
#include "ZelJvmTestThread.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

class OpenGlContextJvm : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(zeltest::EnterJvm(&env_, 64, &framed_));
        ASSERT_TRUE(ZelUiInitialize());
        up_ = true;
        display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        windowsBefore_ = ZelAndroidWindowLiveCount();
        initsBefore_ = ZelAndroidEglInitializeCount(display_);
    }
    void TearDown() override
    {
        EXPECT_EQ(ZelAndroidWindowLiveCount(), windowsBefore_) << "every native window released";
        EXPECT_EQ(ZelAndroidEglInitializeCount(display_), initsBefore_) << "EGL initialise and terminate balanced";
        if (up_) ZelUiUninitialize();
        if (framed_) env_->PopLocalFrame(nullptr);
    }

    jobject NewObject(const char *cls, const char *signature = "()V", jint arg = 0)
    {
        jclass c = env_->FindClass(cls);
        EXPECT_NE(c, nullptr) << cls;
        if (c == nullptr) return nullptr;
        jmethodID init = env_->GetMethodID(c, "<init>", signature);
        jobject o = std::string(signature) == "()V" ? env_->NewObject(c, init) : env_->NewObject(c, init, arg);
        EXPECT_FALSE(env_->ExceptionCheck());
        return o;
    }
    jobject TextureView(int width, int height)
    {
        jobject view = zeltest::NewTextureView(env_, width, height);
        EXPECT_NE(view, nullptr);
        return view;
    }

    // Clears the context's surface to the colour and reads its corner pixel back.
    static std::array<int, 4> ClearAndRead(ZelOpenGlContext *c, float r, float g, float b)
    {
        std::array<int, 4> px{-1, -1, -1, -1};
        if (!ZelOpenGlContextMakeCurrent(c)) return px;
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        unsigned char raw[4] = {};
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, raw);
        for (int i = 0; i < 4; ++i) px[static_cast<std::size_t>(i)] = raw[i];
        EXPECT_TRUE(ZelOpenGlContextSwapBuffers(c));
        EXPECT_TRUE(ZelOpenGlContextClearCurrent(c));
        return px;
    }

    JNIEnv *env_ = nullptr;
    bool framed_ = false, up_ = false;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    int windowsBefore_ = 0, initsBefore_ = 0;
};

TEST_F(OpenGlContextJvm, ContextOnATextureViewDrawsReadsBackAndSwaps)
{
    ZelViewId view{TextureView(64, 32)};
    ZelOpenGlContext c;
    ZelLogCapture log("all@ZelUi");
    ASSERT_NE(ZelOpenGlContextConstruct(&c, &view, nullptr), nullptr);
    EXPECT_EQ(c.ready, 1);
    EXPECT_EQ(ZelAndroidWindowLiveCount(), windowsBefore_ + 1);
    EXPECT_EQ(ZelAndroidEglInitializeCount(display_), initsBefore_ + 1);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT) << "identification leaves no context current";
    EXPECT_GE(c.version.major, 2u) << "OpenGL ES 2 or later";
    EXPECT_GE(c.shadingLanguageVersion.major, 1u);
    EXPECT_EQ(log.Count("Created OpenGL context:"), 1u);
    EXPECT_EQ(log.Count("Shading Language Version: OpenGL ES GLSL ES "), 1u);
    EXPECT_EQ(log.Count("Color bits: Red = 8, Green = 8, Blue = 8"), 1u) << "a window's surface has the window's format";

    EXPECT_EQ(ClearAndRead(&c, 1, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EGLint width = 0, height = 0;
    eglQuerySurface(c.display, c.surface, EGL_WIDTH, &width);
    eglQuerySurface(c.display, c.surface, EGL_HEIGHT, &height);
    EXPECT_EQ(width, 64) << "the surface has the window's size";
    EXPECT_EQ(height, 32);
    EXPECT_TRUE(ZelOpenGlContextUpdate(&c));
    jobject weak = zeltest::WeakReferenceTo(env_, view.view);
    env_->DeleteLocalRef(view.view);
    EXPECT_FALSE(zeltest::Collected(env_, weak)) << "the context holds its view";
    ZelOpenGlContextDestruct(&c);
    EXPECT_TRUE(zeltest::Collected(env_, weak)) << "and lets it go";
}

// Views that cannot carry a context fail with their texts and leave EGL as it was.
TEST_F(OpenGlContextJvm, ViewsWithoutASurfaceFailWithTheirTexts)
{
    struct Case {
        const char *what;
        jobject view;
        const char *text;
        ZelUint level;
    };
    const Case cases[] = {
        {"plain view", NewObject("android/view/View"), "passed to OpenGL context is not an android.view.TextureView",
         ZEL_LOGLEVEL_ERROR},
        {"no surface texture yet", NewObject("android/view/TextureView"), "Can't retrieve surface texture for TextureView",
         ZEL_LOGLEVEL_INFO},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ZelLogCapture log("all@ZelUi");
        ZelViewId view{k.view};
        ZelOpenGlContext c;
        EXPECT_EQ(ZelOpenGlContextConstruct(&c, &view, nullptr), nullptr);
        ASSERT_EQ(log.Count(k.text), 1u);
        for (const auto &r : log.records)
            if (r.message.find(k.text) != std::string::npos) {
                EXPECT_EQ(r.level, k.level);
            }
        EXPECT_EQ(ZelAndroidEglInitializeCount(display_), initsBefore_);
        EXPECT_EQ(ZelAndroidWindowLiveCount(), windowsBefore_);
    }
    EXPECT_EQ(ZelOpenGlContextConstruct(nullptr, nullptr, nullptr), nullptr) << "a null view is not read";
}

// Android counts initialisations per display: the second context keeps drawing after the first
// one's destruction terminated its share. A context given as share context shares its objects.
TEST_F(OpenGlContextJvm, DestroyingOneContextLeavesTheOtherDrawing)
{
    ZelViewId va{TextureView(16, 16)}, vb{TextureView(8, 8)};
    ZelOpenGlContext a, b;
    const ZelOpenGlContextConfig scene = {1, 24, 1, 1};
    ASSERT_NE(ZelOpenGlContextConstructEx(&a, &va, &scene, nullptr, nullptr), nullptr);
    ASSERT_NE(ZelOpenGlContextConstructEx(&b, &vb, &scene, &a, nullptr), nullptr);
    EGLint depth = 0;
    eglGetConfigAttrib(a.display, a.config, EGL_DEPTH_SIZE, &depth);
    EXPECT_GE(depth, 24);

    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&a));
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    ASSERT_TRUE(ZelOpenGlContextClearCurrent(&a));
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&b));
    EXPECT_EQ(glIsTexture(texture), GL_TRUE) << "objects of the share context are seen";
    ASSERT_TRUE(ZelOpenGlContextClearCurrent(&b));

    ZelOpenGlContextDestruct(&a);
    EXPECT_EQ(ZelAndroidEglInitializeCount(display_), initsBefore_ + 1);
    EXPECT_EQ(ClearAndRead(&b, 0, 1, 0), (std::array<int, 4>{0, 255, 0, 255}));
    ZelOpenGlContextDestruct(&b);
}

TEST_F(OpenGlContextJvm, WithoutANativeWindowSwapIsANoOpAndMakeCurrentFails)
{
    ZelOpenGlContext c{};
    c.context = EGL_NO_CONTEXT;
    ZelLogCapture log("error@ZelUi");
    EXPECT_TRUE(ZelOpenGlContextSwapBuffers(&c));
    EXPECT_FALSE(ZelOpenGlContextMakeCurrent(&c));
    EXPECT_EQ(log.Count("no context ("), 1u);
    EXPECT_TRUE(ZelOpenGlContextUpdate(&c));
}

// The context takes nothing from its allocator: refusals change nothing.
TEST_F(OpenGlContextJvm, RefusedIdentityTextsLeaveNothingBehind)
{
    jobject view = TextureView(4, 4);
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelViewId id{view};
        ZelOpenGlContext c;
        ASSERT_NE(ZelOpenGlContextConstruct(&c, &id, ledger), nullptr);
        EXPECT_EQ(ClearAndRead(&c, 0, 0, 1), (std::array<int, 4>{0, 0, 255, 255}));
        ZelOpenGlContextDestruct(&c);
    });
}

} // namespace
