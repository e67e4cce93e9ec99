// Windows with their Java peer (a texture view subclass) in a real Java VM: top-level windows
// only on the primary screen, children in a view group, the peer's placing calls, and its
// notifications (each from a thread of its own) turned into window events: the surface
// available once, resizes, moves and the reordered touch payload.
#include <gtest/gtest.h>
#include <jni.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Os/ZelAndroid.h"
#include "Ui/ZelUi.h"
#include "Ui/ZelWindow.h"
#include "ZelJvmReferences.h"
#include "ZelJvmTestThread.h"
#include "ZelWindowPeerTest.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

struct WindowEvents {
    std::mutex lock;
    std::vector<std::string> lines;
    static void Record(ZelWindow *, ZelInt32 code, const void *payload, void *d)
    {
        auto *self = static_cast<WindowEvents *>(d);
        std::ostringstream line;
        line << code;
        const auto *bytes = static_cast<const ZelUint8 *>(payload);
        const auto *ints = static_cast<const ZelInt32 *>(payload);
        if (code == ZEL_WINDOWEVENT_Resize) line << ' ' << int{bytes[0]} << ',' << int{bytes[1]};
        if (code == ZEL_WINDOWEVENT_Move) line << ' ' << int{bytes[0]};
        if (code == ZEL_WINDOWEVENT_Touch) {
            for (int i = 0; i < 5; ++i) line << ' ' << ints[i];
        }
        std::lock_guard<std::mutex> g(self->lock);
        self->lines.push_back(line.str());
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
};

class WindowJvm : public zeltest::WindowPeerTest {};

TEST_F(WindowJvm, TopLevelWindowsOnlyOnThePrimaryScreen)
{
    ZelScreen primary, other;
    ZelScreenConstruct(&primary, ZelLogCapture::Heap());
    ZelScreenConstruct(&other, ZelLogCapture::Heap());
    ZelStringAssignCStr(&primary.id, "0");
    ZelStringAssignCStr(&other.id, "1");
    ZelStringAssignCStr(&other.name, "HDMI");
    ZelWindow w;
    {
        ZelLogCapture log("error@ZelUi");
        EXPECT_EQ(ZelWindowConstructOnScreen(&w, "t", &other, 320, 240, nullptr, nullptr, ZelLogCapture::Heap()), nullptr);
        EXPECT_EQ(log.Count("Cannot create window () on screen 1 (HDMI): Android top-level window creation only supported on primary window"),
                  1u);
    }
    EXPECT_TRUE(Calls().empty()) << "no peer for another screen";
    for (const ZelScreen *screen : {static_cast<const ZelScreen *>(&primary), static_cast<const ZelScreen *>(nullptr)}) {
        ASSERT_NE(ZelWindowConstructOnScreen(&w, "t", screen, 320, 240, nullptr, nullptr, ZelLogCapture::Heap()), nullptr);
        EXPECT_NE(w.viewId.view, nullptr);
        const jlong native = env_->CallLongMethod(w.viewId.view, env_->GetMethodID(peer_, "nativePointer", "()J"));
        EXPECT_EQ(native, static_cast<jlong>(reinterpret_cast<std::uintptr_t>(w.platform))) << "the full address";
        ZelWindowDestruct(&w);
    }
    EXPECT_EQ(Calls(), (std::vector<std::string>{"setContentView 320x240@0,0", "stopCallbacks", "removeView",
                                                 "setContentView 320x240@0,0", "stopCallbacks", "removeView"}));
    ZelScreenDestruct(&primary);
    ZelScreenDestruct(&other);
}

TEST_F(WindowJvm, PeerNotificationsBecomeWindowEvents)
{
    jclass group = env_->FindClass("android/view/ViewGroup");
    jobject parent = env_->NewObject(group, env_->GetMethodID(group, "<init>", "()V"));
    WindowEvents e;
    ZelWindow w;
    const ZelWindowRect rect = {10, 20, 210, 170};
    ASSERT_NE(ZelWindowConstructChild(&w, &parent, &rect, 0, WindowEvents::Record, &e, ZelLogCapture::Heap()), nullptr);
    EXPECT_NE(w.parentView, nullptr);
    EXPECT_FALSE(ZelWindowIsSurfaceAvailable(&w));

    Notify(&w, "available", 200, 150);
    EXPECT_EQ(e.Take(), (std::vector<std::string>{"14"})) << "same size: no resize";
    EXPECT_TRUE(ZelWindowIsSurfaceAvailable(&w));
    {
        ZelLogCapture log("warning@ZelUi");
        Notify(&w, "available", 200, 150);
        EXPECT_EQ(log.Count("Surface texture reported available multiple times"), 1u);
    }
    EXPECT_TRUE(e.Take().empty()) << "available once";

    Notify(&w, "size", 400, 300);
    EXPECT_EQ(e.Take(), (std::vector<std::string>{"0 1,0"}));
    EXPECT_EQ(w.client.right, 400);
    EXPECT_EQ(w.position.right, 410);
    Notify(&w, "layout", 400, 300, 30, 40);
    EXPECT_EQ(e.Take(), (std::vector<std::string>{"2 1"}));
    EXPECT_EQ(w.position.left, 30);
    EXPECT_EQ(w.position.bottom, 340);
    Notify(&w, "touch", 1, 2, 3, 4);
    EXPECT_EQ(e.Take(), (std::vector<std::string>{"11 2 1 3 4 1"}));

    Notify(&w, "destroyed");
    EXPECT_EQ(e.Take(), (std::vector<std::string>{"15"}));
    EXPECT_FALSE(ZelWindowIsSurfaceAvailable(&w));
    {
        ZelLogCapture log("warning@ZelUi");
        Notify(&w, "destroyed");
        EXPECT_EQ(log.Count("Surface texture reported destroyed multiple times"), 1u);
    }

    const ZelWindowRect moved = {5, 5, 105, 55};
    ZelWindowSetPosition(&w, &moved);
    ZelWindowSetPosition(&w, &moved); // unchanged: no call
    ZelWindowShow(&w);
    EXPECT_EQ(ZelWindowGetScaleFactor(&w), 1.0f);
    jobject peer = env_->NewLocalRef(w.viewId.view);
    ZelWindowDestruct(&w);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"addView true 200x150@0,0", "setPosition 100x50@5,5", "setVisibility 0", "stopCallbacks",
                                                 "removeView"}));
    // After stopCallbacks the peer reaches nothing native.
    const jboolean done = env_->CallBooleanMethod(peer, env_->GetMethodID(peer_, "notifyFromThread", "(Ljava/lang/String;IIII)Z"),
                                                  env_->NewStringUTF("touch"), 1, 2, 3, 4);
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_TRUE(done);
    EXPECT_TRUE(e.Take().empty());

    // Nothing native holds the peer or the parent any more.
    env_->CallStaticVoidMethod(peer_, env_->GetStaticMethodID(peer_, "reset", "()V"));
    ASSERT_FALSE(env_->ExceptionCheck());
    jobject weakPeer = zeltest::WeakReferenceTo(env_, peer), weakParent = zeltest::WeakReferenceTo(env_, parent);
    env_->DeleteLocalRef(peer);
    env_->DeleteLocalRef(parent);
    EXPECT_TRUE(zeltest::Collected(env_, weakPeer));
    EXPECT_TRUE(zeltest::Collected(env_, weakParent));
}

TEST_F(WindowJvm, RefusedAllocationsLeaveNothingBehind)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelWindow w;
        if (ZelWindowConstructOnScreen(&w, "t", nullptr, 64, 48, nullptr, nullptr, ledger) == nullptr) return;
        ZelWindowDestruct(&w);
    });
}

} // namespace
