// OpenGL contexts on texture views in a real Java VM, drawn with Mesa's off-screen EGL through
// the native window stand-in: a context made current, cleared, read back and swapped; the views
// that cannot carry one (a plain view, a texture view without its surface texture) refused with
// their texts; EGL initialised and terminated in balance; of two contexts, one destroyed and
// the other still drawing; what a swap presents read back by the surface texture's name.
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
    jobject TextureView(int width, int height, int textureName = 1)
    {
        jobject view = zeltest::NewTextureView(env_, width, height, textureName);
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
// Once a surface texture's name was read, the platform keeps the picture each swap presents on
// its window, with its rows from the top as a window's are (before, swaps keep nothing); a read
// of another size copies nothing, a name nothing was presented on has no picture.
TEST_F(OpenGlContextJvm, WhatASwapPresentsIsReadBackByTheSurfaceTexturesName)
{
    constexpr int kName = 7001, kWidth = 4, kHeight = 2;
    ZelViewId view{TextureView(kWidth, kHeight, kName)};
    ZelOpenGlContext c;
    ASSERT_NE(ZelOpenGlContextConstruct(&c, &view, nullptr), nullptr);
    std::array<unsigned char, kWidth * kHeight * 4> picture{};
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&c));
    ASSERT_TRUE(ZelOpenGlContextSwapBuffers(&c));
    EXPECT_EQ(ZelAndroidWindowReadPixels(kName, kWidth, kHeight, picture.data()), 0) << "nothing kept before the first read";

    // Blue below, red on the top row (the framebuffer's rows count from the bottom).
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&c));
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, kHeight - 1, kWidth, 1);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ASSERT_TRUE(ZelOpenGlContextSwapBuffers(&c));
    EXPECT_EQ(ZelAndroidWindowReadPixels(kName, kWidth, kHeight, picture.data()), 1);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const unsigned char *p = &picture[std::size_t((y * kWidth + x) * 4)];
            const std::array<int, 4> want = y == 0 ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 0, 255, 255};
            EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), want) << "pixel " << x << "," << y;
        }
    }
    ASSERT_TRUE(ZelOpenGlContextSwapBuffers(&c));
    EXPECT_EQ(ZelAndroidWindowReadPixels(kName, kWidth, kHeight, picture.data()), 2) << "every swap counts";
    ASSERT_TRUE(ZelOpenGlContextClearCurrent(&c));

    std::array<unsigned char, 4> small{9, 9, 9, 9};
    EXPECT_EQ(ZelAndroidWindowReadPixels(kName, 1, 1, small.data()), -1);
    EXPECT_EQ(small, (std::array<unsigned char, 4>{9, 9, 9, 9})) << "nothing copied";
    EXPECT_EQ(ZelAndroidWindowReadPixels(kName + 1, kWidth, kHeight, picture.data()), 0);
    ZelOpenGlContextDestruct(&c);
}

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
