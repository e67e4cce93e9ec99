// A scene on a texture view's surface in a real Java VM: it holds a global reference to the
// surface object while it lives and draws into the view's window (read back through the frame
// capture), and its destruction lets the reference go, so that the view can be collected.
#include <gtest/gtest.h>
#include <jni.h>

#include <array>

#include "Os/ZelAndroid.h"
#include "Ui/ZelOpenGlScene.h"
#include "Ui/ZelUi.h"
#include "ZelAndroidWindowProbe.h"
#include "ZelJvmReferences.h"
#include "ZelJvmTestThread.h"
#include "ZelJvmTextureView.h"
#include "common/ZelLedgerAllocator.h"

namespace {

TEST(OpenGlSceneJvm, ASceneOnASurfaceHoldsItsReferenceAndDrawsIntoIt)
{
    JNIEnv *env = nullptr;
    bool framed = false;
    ASSERT_NO_FATAL_FAILURE(zeltest::EnterJvm(&env, 64, &framed));
    ASSERT_TRUE(ZelUiInitialize());
    const int windowsBefore = ZelAndroidWindowLiveCount();
    ZelLedgerAllocator ledger;
    jobject view = zeltest::NewTextureView(env, 16, 8);
    ASSERT_NE(view, nullptr);
    jobject weak = zeltest::WeakReferenceTo(env, view);
    ZelOpenGlScene scene;
    const ZelOpenGlSceneConfig onScreen = {{1, 1, 1, 0}, 30};
    ASSERT_NE(ZelOpenGlSceneConstruct(&scene, &view, 16, 8, &onScreen, nullptr, nullptr, ledger), nullptr);
    ASSERT_NE(scene.surface, nullptr);
    EXPECT_EQ(env->GetObjectRefType(scene.surface), JNIGlobalRefType);
    EXPECT_TRUE(env->IsSameObject(scene.surface, view));

    ZelSceneView v;
    ASSERT_NE(ZelSceneViewConstruct(&v, nullptr, ledger), nullptr);
    const ZelSceneRect r = {0, 0, 16, 8};
    ZelSceneViewSetRect(&v, &r);
    const ZelUint8 teal[3] = {0, 128, 128};
    ZelSceneViewSetClearColor(&v, teal);
    ASSERT_TRUE(ZelOpenGlSceneAddView(&scene, &v));
    std::array<int, 4> got{-1, -1, -1, -1};
    scene.userData = &got;
    scene.capture = [](ZelOpenGlScene *, const ZelVideoFrame *f, ZelUint, void *d) {
        const ZelVideoFrameImpl *i = ZelVideoFrameGetImpl(f);
        const ZelUint8 *p = i->planes[0].buffer + i->planes[0].offset;
        *static_cast<std::array<int, 4> *>(d) = {p[0], p[1], p[2], p[3]};
    };
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&scene.impl->context));
    ZelVector_ZelSceneView views;
    ZelVector_ZelSceneViewConstruct(&views, ledger);
    ZelSceneRender_(&scene, &views);
    ZelVector_ZelSceneViewDestruct(&views);
    ZelOpenGlContextClearCurrent(&scene.impl->context);
    EXPECT_EQ(got, (std::array<int, 4>{0, 128, 128, 255}));

    ZelOpenGlSceneDestruct(&scene);
    ZelSharedPtrDestruct(&v);
    env->DeleteLocalRef(view);
    EXPECT_TRUE(zeltest::Collected(env, weak)) << "the scene's global reference went with it";
    EXPECT_EQ(ZelAndroidWindowLiveCount(), windowsBefore) << "the native window released";
    env->DeleteLocalRef(weak);
    ZelUiUninitialize();
    if (framed) env->PopLocalFrame(nullptr);
}

} // namespace
