// A local renderer in a real Java VM with the user-interface library's own window (a texture
// view child of the application's view group) and scene; only the tile layout is a stand-in,
// whose view is a real scene view. The peer's surface notifications build and drop the scene,
// the parent view is compared as a Java object, and at teardown nothing native holds the peer
// or the parent: the renderer's view reference went with it.
#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <vector>

#include "Os/ZelAndroid.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "Ui/ZelOpenGlScene.h"
#include "Ui/ZelUi.h"
#include "Ui/ZelWindow.h"
#include "ZelJvmReferences.h"
#include "ZelJvmTestThread.h"
#include "ZelWindowPeerTest.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace tesmo_local_renderer_jvm_test {
namespace {

// Static storage holds the bytes, but the object lives only between SetUp and TearDown. Any
// renderer that got this view through the table has to be destructed before TearDown runs.
ZelSceneView g_view;
// Only the address is used, as a non-null layout handle. No entry in the table reads through it,
// so its value never matters.
int g_layout;

// A layout that does nothing but offer its view.
const TesmoTilesCalls_ kQuietTiles = {
    [](ZelInt32, ZelInt32, ZelInt32, ZelInt32, ZelInt32, ZelInt32, ZelInt32, double, void *, ZelAllocator *) -> void * { return &g_layout; },
    [](void *) {},
    [](void *) -> const void * { return &g_view; },
    [](void *, const void *) {},
    [](void *, TesmoTilesStreamChange_, TesmoTilesCameraControl_) {},
    [](const void *, const TesmoTilesRect_ *, ZelInt32, ZelUint8) {},
    [](const void *, float) {},
    [](const void *, ZelInt32, const void *) {},
    [](const void *, ZelInt32, const void *) {},
    [](const void *, const void *) {},
    [](const void *, ZelUint32) {},
    [](void *, const char *, ZelBool, void *) -> void * { return nullptr; },
    [](void *, void *const *, ZelSizeT) {},
    [](void *, ZelUint32) {},
    [](void *, ZelUint32) {},
    [](void *, ZelBool) {},
    [](void *, ZelBool) {},
    [](void *, ZelBool) {},
    [](void *, ZelBool) {},
    [](void *, ZelInt32) {},
    [](void *, ZelBool) {},
    [](void *, ZelBool) {},
    [](void *, ZelBool) {},
    [](void *, ZelInt32) {},
    [](void *, double) {},
    [](void *, const ZelUint8 *) {},
    [](void *, const ZelVideoFrame *) {},
    [](void *, const ZelVideoFrame *) {},
    [](void *) {},
    [](void *, const char *, ZelInt32, TesmoLocalRendererStream *) -> void * { return nullptr; },
    [](void *, const char *) {},
    [](void *, ZelBool) {},
    [](void *, ZelInt32, ZelUint32) {},
    [](void *) -> TesmoLocalRendererStream * { return nullptr; },
    [](void *) {},
    [](void *, const ZelVideoFrame *) {},
    [](void *, ZelBool) {},
    [](void *, ZelInt64, ZelInt64) {},
    [](void *, ZelBool) {},
    [](void *, ZelBool) {},
    [](void *, ZelInt32) {},
};

// The view must exist before the table that hands it out is installed, and the table must be
// replaced before the view is destructed, so TearDown runs SetUp's steps in reverse.
class LocalRendererJvm : public zeltest::WindowPeerTest {
protected:
    void SetUp() override
    {
        // A fatal assertion inside the base SetUp returns only from that function. The wrapper
        // makes this one return too, instead of going on without a working VM.
        ASSERT_NO_FATAL_FAILURE(WindowPeerTest::SetUp());
        ASSERT_NE(ZelSceneViewConstruct(&g_view, nullptr, ZelLogCapture::Heap()), nullptr);
        // The call takes no renderer, so the setting outlives a single object. It has to be in
        // place before the test constructs one.
        TesmoLocalRendererSetTilesCalls_(&kQuietTiles);
    }
    void TearDown() override
    {
        TesmoLocalRendererSetTilesCalls_(TesmoLocalRendererConferenceTilesCalls_()); // the default layout, not none
        ZelSharedPtrDestruct(&g_view);
        WindowPeerTest::TearDown();
    }
};

TEST_F(LocalRendererJvm, TheWindowsSurfaceBuildsTheSceneAndTeardownLetsTheViewsGo)
{
    jclass group = env_->FindClass("android/view/ViewGroup");
    jobject parent = env_->NewObject(group, env_->GetMethodID(group, "<init>", "()V"));
    // Same class as the parent, so a check that compared only the type of the views would wrongly
    // accept it.
    jobject other = env_->NewObject(group, env_->GetMethodID(group, "<init>", "()V"));
    ZelLogCapture log;
    // Raw storage until the construct call below. Its lifetime ends at the explicit destruct, not
    // at the end of scope.
    TesmoLocalRenderer r;
    {
        // The renderer allocates from this ledger, so the destruct of r has to come before the
        // closing brace of the block.
        ZelLedgerAllocator ledger;
        // The view id is the address of the jobject variable, not the reference itself.
        ASSERT_NE(TesmoLocalRendererConstructFromViewId(&r, &parent, 10, 20, 200, 150, ledger), nullptr);
        EXPECT_TRUE(TesmoLocalRendererCheckIfViewId(&r, &parent));
        EXPECT_FALSE(TesmoLocalRendererCheckIfViewId(&r, &other));
        EXPECT_FALSE(TesmoLocalRendererHasScene_(&r));
        // The renderer's child view, the peer class's last made.
        jobject peer = env_->CallStaticObjectMethod(peer_, env_->GetStaticMethodID(peer_, "last", "()Lcom/tesmo/ZelUi/ZelWindow;"));
        ASSERT_FALSE(env_->ExceptionCheck());
        ASSERT_NE(peer, nullptr);
        // The assertions in here leave only the lambda. After a failed notification the test body
        // carries on, so later failures may just follow from the first.
        const auto notify = [&](const char *kind, jint a, jint b) {
            const jboolean done = env_->CallBooleanMethod(peer, env_->GetMethodID(peer_, "notifyFromThread", "(Ljava/lang/String;IIII)Z"),
                                                          env_->NewStringUTF(kind), a, b, 0, 0);
            ASSERT_FALSE(env_->ExceptionCheck());
            ASSERT_TRUE(done) << kind;
        };
        // As on a device, the texture view has its surface texture when it reports it available.
        jclass tc = env_->FindClass("android/graphics/SurfaceTexture");
        jobject texture = env_->NewObject(tc, env_->GetMethodID(tc, "<init>", "(I)V"), 1);
        ASSERT_FALSE(env_->ExceptionCheck());
        env_->CallVoidMethod(texture, env_->GetMethodID(tc, "setDefaultBufferSize", "(II)V"), 200, 150);
        ASSERT_FALSE(env_->ExceptionCheck());
        jclass vc = env_->FindClass("android/view/TextureView");
        // The method is looked up on TextureView but called on the peer, which works because the
        // peer's class derives from it.
        env_->CallVoidMethod(peer, env_->GetMethodID(vc, "setSurfaceTexture", "(Landroid/graphics/SurfaceTexture;)V"), texture);
        ASSERT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(texture);
        env_->DeleteLocalRef(tc);
        env_->DeleteLocalRef(vc);
        notify("available", 200, 150);
        EXPECT_TRUE(TesmoLocalRendererHasScene_(&r));

        EXPECT_EQ(log.Count("Failed to construct Scene"), 0u);
        // The size differs from the 200 by 150 given at construction and in the first
        // notification, so 400 and 300 in the stats can only come from this call.
        notify("size", 400, 300);
        TesmoLocalRendererStats stats;
        TesmoLocalRendererStatsConstruct(&stats, ZelLogCapture::Heap());
        TesmoLocalRendererGetStats(&r, &stats);
        EXPECT_EQ(stats.width, 400u);
        EXPECT_EQ(stats.height, 300u);
        TesmoLocalRendererStatsDestruct(&stats);
        notify("destroyed", 0, 0);
        EXPECT_FALSE(TesmoLocalRendererHasScene_(&r));
        // A second surface shows that the scene can be rebuilt after a drop, and it leaves a live
        // scene for the destruct below to deal with.
        notify("available", 400, 300);
        EXPECT_TRUE(TesmoLocalRendererHasScene_(&r));
        // The weak reference has to be made while the local one is still valid. The local one is
        // then deleted, as it would keep the peer alive by itself.
        jobject weakPeer = zeltest::WeakReferenceTo(env_, peer);
        env_->DeleteLocalRef(peer);
        ZelSharedPtrDestruct(&r);
        // The peer class can still return its last instance through a static method, so it is
        // reset before the collection check. Otherwise a Java-side reference could be mistaken for
        // a native one.
        env_->CallStaticVoidMethod(peer_, env_->GetStaticMethodID(peer_, "reset", "()V"));
        ASSERT_FALSE(env_->ExceptionCheck());
        EXPECT_TRUE(zeltest::Collected(env_, weakPeer));
    }
    // The parent is checked only after the renderer and the peer are gone, since a child view
    // refers to its parent.
    jobject weakParent = zeltest::WeakReferenceTo(env_, parent);
    env_->DeleteLocalRef(parent);
    env_->DeleteLocalRef(other);
    EXPECT_TRUE(zeltest::Collected(env_, weakParent));
}

} // namespace
} // namespace tesmo_local_renderer_jvm_test
