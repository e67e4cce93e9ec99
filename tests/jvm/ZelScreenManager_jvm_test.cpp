// The screen manager with its display-list peer in a real Java VM: the peer's displays read at
// start, its notifications (from a thread of its own) turned into added, removed and changed
// reports with the change flags of each kind of change, a failed read reporting nothing, and
// Stop reporting every screen removed.
#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <vector>

#include "Os/ZelAndroid.h"
#include "Ui/ZelScreen.h"
#include "Ui/ZelUi.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "ZelJvmTestThread.h"

namespace {

// Turns the manager's callbacks into text lines, so that one vector comparison checks kind, screen
// id, flags and order at once. The callbacks find their record through the user data pointer,
// which must therefore point to a ScreenEvents that lives until the manager is destructed.
struct ScreenEvents {
    std::vector<std::string> lines;
    static void Added(ZelScreenManager *, ZelScreen *s, void *d)
    {
        static_cast<ScreenEvents *>(d)->lines.push_back(std::string("added ") + ZelStringCStr(&s->id));
    }
    static void Removed(ZelScreenManager *, ZelScreen *s, void *d)
    {
        static_cast<ScreenEvents *>(d)->lines.push_back(std::string("removed ") + ZelStringCStr(&s->id));
    }
    static void Changed(ZelScreenManager *, ZelScreen *s, ZelUint flags, void *d)
    {
        static_cast<ScreenEvents *>(d)->lines.push_back(std::string("changed ") + ZelStringCStr(&s->id) + " " +
                                                        std::to_string(flags));
    }
    // Set on a single screen, not on the manager. Its own "screen" prefix keeps its lines apart
    // from those of the manager's listener, so that the order between the two can be checked as
    // well.
    static void PerScreen(ZelScreen *s, ZelUint flags, void *d)
    {
        static_cast<ScreenEvents *>(d)->lines.push_back(std::string("screen ") + ZelStringCStr(&s->id) + " " +
                                                        std::to_string(flags));
    }
};

class ScreenManagerJvm : public testing::Test {
protected:
    // googletest runs TearDown even after a fatal failure here, so each step leaves a trace that
    // TearDown can test: framed_ for the local frame, up_ for the initialized library, a non-null
    // peer_ for the class reference.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(zeltest::EnterJvm(&env_, 128, &framed_));
        ASSERT_NO_FATAL_FAILURE(zeltest::BecomeMainThread(env_));
        ASSERT_TRUE(ZelUiInitialize());
        up_ = true;
        peer_ = zeltest::CachedClass("com/tesmo/ZelDeviceManager/ZelScreenManager");
        ASSERT_NE(peer_, nullptr);
        // Binds the Java class's native methods to the C++ functions by name and signature. All
        // four take the ByteBuffer through which the native manager is found again. The casts are
        // there because this JNINativeMethod declares its strings as non-const char pointers.
        const JNINativeMethod natives[] = {
            {const_cast<char *>("rotationChanged"), const_cast<char *>("(Ljava/nio/ByteBuffer;)V"),
             reinterpret_cast<void *>(Java_com_tesmo_ZelDeviceManager_ZelScreenManager_rotationChanged)},
            {const_cast<char *>("displayAdded"), const_cast<char *>("(Ljava/nio/ByteBuffer;)V"),
             reinterpret_cast<void *>(Java_com_tesmo_ZelDeviceManager_ZelScreenManager_displayAdded)},
            {const_cast<char *>("displayRemoved"), const_cast<char *>("(Ljava/nio/ByteBuffer;)V"),
             reinterpret_cast<void *>(Java_com_tesmo_ZelDeviceManager_ZelScreenManager_displayRemoved)},
            {const_cast<char *>("displayChanged"), const_cast<char *>("(Ljava/nio/ByteBuffer;)V"),
             reinterpret_cast<void *>(Java_com_tesmo_ZelDeviceManager_ZelScreenManager_displayChanged)},
        };
        ASSERT_EQ(env_->RegisterNatives(peer_, natives, 4), JNI_OK);
        Static("reset", "()V");
        // The eight values are read back by the tests: 1080 and 1920 as position.right and
        // position.bottom, 1800 as workArea.bottom, 420 as the dpi, then the rotation in degrees,
        // and last 1 for the primary display.
        Put(0, "Built-in", {1080, 1920, 1080, 1800, 420, 420, 0, 1});
        Put(1, "HDMI", {1920, 1080, 1920, 1080, 160, 160, 0, 0});
    }
    void TearDown() override
    {
        // The stand-in's displays are the JVM's, which outlives the test: later tests of the
        // program start without them.
        if (peer_ != nullptr) {
            Static("reset", "()V");
            env_->DeleteGlobalRef(peer_);
        }
        if (up_) ZelUiUninitialize();
        if (framed_) env_->PopLocalFrame(nullptr);
    }
    // An ASSERT in a helper returns from the helper only and the test goes on. The exception check
    // comes right after the Java call because most JNI functions must not be called while an
    // exception is pending.
    void Static(const char *name, const char *signature)
    {
        env_->CallStaticVoidMethod(peer_, env_->GetStaticMethodID(peer_, name, signature));
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    // Stores a display under its id on the Java side, replacing the one already there. The native
    // manager hears nothing of it: the new values reach it with the next start or the next Notify.
    void Put(int id, const char *name, std::vector<jint> values)
    {
        jintArray a = env_->NewIntArray(static_cast<jsize>(values.size()));
        env_->SetIntArrayRegion(a, 0, static_cast<jsize>(values.size()), values.data());
        env_->CallStaticVoidMethod(peer_, env_->GetStaticMethodID(peer_, "putDisplay", "(ILjava/lang/String;[I)V"), id,
                                   env_->NewStringUTF(name), a);
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    void Remove(int id)
    {
        env_->CallStaticVoidMethod(peer_, env_->GetStaticMethodID(peer_, "removeDisplay", "(I)V"), id);
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    void SetBool(const char *name, bool v)
    {
        env_->CallStaticVoidMethod(peer_, env_->GetStaticMethodID(peer_, name, "(Z)V"), static_cast<jboolean>(v));
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    // Has the peer send one kind of notification from another thread. The tests compare the
    // recorded lines as soon as this returns, so the result must be true before they are looked
    // at. A null buffer leaves the choice to the Java side; one test passes a buffer of its own to
    // see it refused.
    void Notify(const char *kind, jobject buffer = nullptr)
    {
        const jboolean done = env_->CallStaticBooleanMethod(
            peer_, env_->GetStaticMethodID(peer_, "notifyFromThread", "(Ljava/lang/String;Ljava/nio/ByteBuffer;)Z"),
            env_->NewStringUTF(kind), buffer);
        ASSERT_FALSE(env_->ExceptionCheck());
        ASSERT_TRUE(done) << kind;
    }
    jint StaticInt(const char *name)
    {
        const jint v = env_->CallStaticIntMethod(peer_, env_->GetStaticMethodID(peer_, name, "()I"));
        EXPECT_FALSE(env_->ExceptionCheck());
        return v;
    }
    // Must come before ZelScreenManagerStart when the first displays matter, since their "added"
    // reports are made during that call.
    void Listen(ZelScreenManager *m, ScreenEvents *e)
    {
        m->addedListener = ScreenEvents::Added;
        m->removedListener = ScreenEvents::Removed;
        m->changedListener = ScreenEvents::Changed;
        m->userData = e;
    }

    JNIEnv *env_ = nullptr;
    jclass peer_ = nullptr;
    bool framed_ = false, up_ = false;
};

TEST_F(ScreenManagerJvm, StartReadsTheDisplaysOnceAndStopReportsThemAllRemoved)
{
    ZelScreenManager m;
    ASSERT_NE(ZelScreenManagerConstruct(&m, nullptr, ZelLogCapture::Heap()), nullptr);
    const jlong capacity = env_->CallStaticLongMethod(peer_, env_->GetStaticMethodID(peer_, "bufferCapacity", "()J"));
    EXPECT_EQ(capacity, static_cast<jlong>(sizeof(void *))) << "the peer's buffer covers the full address";
    ScreenEvents e;
    Listen(&m, &e);
    ASSERT_TRUE(ZelScreenManagerStart(&m));
    EXPECT_EQ(e.lines, (std::vector<std::string>{"added 0", "added 1"}));
    ASSERT_EQ(m.screens.end - m.screens.begin, 2);
    // Refers into the manager's own array, so it is good only until the screens change; nothing
    // reads it after the Stop below.
    const ZelScreen &primary = m.screens.begin[0];
    EXPECT_STREQ(ZelStringCStr(&primary.name), "Built-in");
    EXPECT_EQ(primary.primary, 1);
    EXPECT_EQ(primary.position.right, 1080);
    EXPECT_EQ(primary.position.bottom, 1920);
    EXPECT_EQ(primary.workArea.bottom, 1800);
    EXPECT_EQ(primary.horizontalDpi, 420u);
    EXPECT_EQ(primary.scale, 1.0f);
    EXPECT_EQ(m.screens.begin[1].primary, 0);

    // The second start neither calls the peer again nor repeats the "added" reports: startCalls
    // stays at 1 and the cleared record stays empty.
    e.lines.clear();
    EXPECT_TRUE(ZelScreenManagerStart(&m)) << "a running manager answers true";
    EXPECT_EQ(StaticInt("startCalls"), 1);
    EXPECT_TRUE(e.lines.empty());

    // Only screen 1 gets a callback of its own. The expected lines show that Stop first reports
    // both removals to the manager's listener and then calls the screen's callback, with flag 1
    // for the removal.
    m.screens.begin[1].screenCallback = ScreenEvents::PerScreen;
    m.screens.begin[1].screenUserData = &e;
    ZelScreenManagerStop(&m);
    EXPECT_EQ(e.lines, (std::vector<std::string>{"removed 0", "removed 1", "screen 1 1"}));
    EXPECT_EQ(m.screens.begin, m.screens.end);
    EXPECT_EQ(StaticInt("stopCalls"), 1);

    // A stopped manager can be started again and reports the displays afresh. This time it is
    // destructed while running, without a Stop before.
    e.lines.clear();
    ASSERT_TRUE(ZelScreenManagerStart(&m));
    EXPECT_EQ(e.lines, (std::vector<std::string>{"added 0", "added 1"}));
    ZelScreenManagerDestruct(&m);
}

// The peer's notifications, each from its own thread, become the reports of what changed.
TEST_F(ScreenManagerJvm, NotificationsReportEachKindOfChange)
{
    ZelScreenManager m;
    ASSERT_NE(ZelScreenManagerConstruct(&m, nullptr, ZelLogCapture::Heap()), nullptr);
    ScreenEvents e;
    Listen(&m, &e);
    ASSERT_TRUE(ZelScreenManagerStart(&m));
    m.screens.begin[0].screenCallback = ScreenEvents::PerScreen;
    m.screens.begin[0].screenUserData = &e;

    struct Step {
        const char *kind;
        std::vector<jint> primaryValues;
        std::vector<std::string> want;
    };
    // Each row differs from the one before in at most one value, so each flag is seen alone: the
    // work area going from 1800 to 1700 gives 8, the width from 1080 to 1200 gives 4, the dpi from
    // 420 to 400 gives 16. The rows build on each other and can't be reordered. The last one
    // repeats its predecessor and must report nothing.
    const Step steps[] = {
        {"rotation", {1080, 1920, 1080, 1800, 420, 420, 90, 1}, {"screen 0 64", "changed 0 64"}},
        {"changed", {1080, 1920, 1080, 1700, 420, 420, 90, 1}, {"screen 0 8", "changed 0 8"}},
        {"changed", {1200, 1920, 1080, 1700, 420, 420, 90, 1}, {"screen 0 4", "changed 0 4"}},
        {"changed", {1200, 1920, 1080, 1700, 400, 420, 90, 1}, {"screen 0 16", "changed 0 16"}},
        {"changed", {1200, 1920, 1080, 1700, 400, 420, 90, 0}, {"screen 0 32", "changed 0 32"}},
        {"changed", {1200, 1920, 1080, 1700, 400, 420, 45, 0}, {"screen 0 64", "changed 0 64"}},
        {"changed", {1200, 1920, 1080, 1700, 400, 420, 45, 0}, {}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::PrintToString(s.primaryValues));
        e.lines.clear();
        Put(0, "Built-in", s.primaryValues);
        Notify(s.kind);
        EXPECT_EQ(e.lines, s.want);
    }
    // The last rotation was 45 degrees, which matches no orientation. Leaving 90 for it still
    // counted as a change, hence the 64 in that row.
    EXPECT_EQ(m.screens.begin[0].orientation, ZEL_SCREENORIENTATION_Unknown);
    EXPECT_EQ(m.screens.begin[0].screenCallback, &ScreenEvents::PerScreen) << "the callback stays";

    e.lines.clear();
    Put(2, "Cast", {1280, 720, 1280, 720, 96, 96, 0, 0});
    Notify("added");
    EXPECT_EQ(e.lines, (std::vector<std::string>{"added 2"}));

    // Two adjacent screens gone in one update are both reported.
    e.lines.clear();
    // Screens 1 and 2 are neighbours in the array. A loop that erased an entry and then stepped on
    // would pass over the second, so both removals are put into one notification.
    Remove(1);
    Remove(2);
    Notify("removed");
    EXPECT_EQ(e.lines, (std::vector<std::string>{"removed 1", "removed 2"}));
    EXPECT_EQ(m.screens.end - m.screens.begin, 1);

    // A read that fails reports nothing, whatever is stored.
    e.lines.clear();
    // With the id list failing, an update must not take the missing list for an empty one: display
    // 0 stays in the array and no "removed 0" appears. The switch is set back afterwards so that
    // the next notification is judged by its buffer alone.
    SetBool("setFailIds", true);
    {
        ZelLogCapture log("error@ZelScreenManager");
        Notify("changed");
        EXPECT_EQ(log.Count("Failed to get displayIds from java"), 1u);
    }
    EXPECT_TRUE(e.lines.empty());
    EXPECT_EQ(m.screens.end - m.screens.begin, 1);
    SetBool("setFailIds", false);

    // A buffer that is not the peer's direct one is refused.
    {
        ZelLogCapture log("error@ZelScreenManager");
        jclass bb = env_->FindClass("java/nio/ByteBuffer");
        // ByteBuffer.allocate gives a buffer on the Java heap, for which JNI has no direct
        // address. Its 8 bytes would hold a 64-bit pointer, so it is the kind of buffer that is
        // refused, not its size.
        jobject heap = env_->CallStaticObjectMethod(bb, env_->GetStaticMethodID(bb, "allocate", "(I)Ljava/nio/ByteBuffer;"), 8);
        ASSERT_FALSE(env_->ExceptionCheck());
        Notify("changed", heap);
        EXPECT_EQ(log.Count("Failed to unwrap a pointer to ZelScreenManagerAndroid"), 1u);
    }
    ZelScreenManagerDestruct(&m);
}

TEST_F(ScreenManagerJvm, FailedStartLeavesTheManagerStopped)
{
    ZelScreenManager m;
    ASSERT_NE(ZelScreenManagerConstruct(&m, nullptr, ZelLogCapture::Heap()), nullptr);
    // The peer now answers false to the start. The log capture is set up before the call, because
    // the error is written during it.
    SetBool("setStartResult", false);
    ZelLogCapture log("error@ZelScreenManager");
    EXPECT_FALSE(ZelScreenManagerStart(&m));
    EXPECT_EQ(m.state, ZEL_SCREENMANAGER_STATE_Stopped);
    EXPECT_EQ(log.Count("Failed to start the ZelScreenManager"), 1u);
    ZelScreenManagerDestruct(&m);
}

TEST_F(ScreenManagerJvm, RefusedAllocationsLeaveNothingBehind)
{
    // Any step may fail for want of memory here. A manager that was not constructed must not be
    // destructed, hence the early return; the result of the start is ignored because the later
    // steps have to hold either way. Display 3 is removed again so that the next run begins with
    // the same two displays.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelScreenManager m;
        if (ZelScreenManagerConstruct(&m, nullptr, ledger) == nullptr) return;
        ScreenEvents e;
        Listen(&m, &e);
        ZelScreenManagerStart(&m);
        Put(3, "Other", {640, 480, 640, 480, 72, 72, 180, 0});
        Notify("added");
        Remove(3);
        ZelScreenManagerDestruct(&m);
    });
}

} // namespace
