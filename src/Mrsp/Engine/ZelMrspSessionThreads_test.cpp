// The session's end from several threads at once: the owner's Terminate (or Stop) on the test
// thread crosses the router's terminate arriving on the socket thread. Whichever wins, the
// listener hears of the end at most once (exactly once without Stop) and the dialog leaves the
// stack's table. Run under ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Mrsp/Engine/ZelMrspSession.h"
#include "Mrsp/Engine/ZelMrspSignalingConnection.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "mrsp/ZelMrspRouterBed.h"

namespace mrsp_session_threads_test {
namespace {

using zeltest::WaitUntil;
using zeltest::mrsp::RouterBed;

struct Counting {
    const ZelSignalingSessionListenerOps *ops = &kOps;
    std::atomic<int> accepted{0};
    std::atomic<int> ends{0};
    static Counting *Of(ZelSignalingSessionListener *l) { return reinterpret_cast<Counting *>(l); }
    static void Accepted(ZelSignalingSessionListener *l, ZelSignalingSession *) { Of(l)->accepted.fetch_add(1); }
    static void Terminated(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelInt) { Of(l)->ends.fetch_add(1); }
    static void Completed(ZelSignalingSessionListener *l, ZelSignalingSession *) { Of(l)->ends.fetch_add(1); }
    static void Flag(ZelSignalingSessionListener *, ZelSignalingSession *, ZelBool) {}
    static void Show(ZelSignalingSessionListener *, ZelSignalingSession *, const ZelString *, const ZelSourceShowParameters *) {}
    static void Hide(ZelSignalingSessionListener *, ZelSignalingSession *, const ZelString *) {}
    static void Generic(ZelSignalingSessionListener *, ZelSignalingSession *, const char *, const char *, ZelSizeT) {}
    static ZelInt64 Period(ZelSignalingSessionListener *, ZelSignalingSession *) { return 60000000000LL; }
    static constexpr ZelSignalingSessionListenerOps kOps = {Accepted, Terminated, Completed, Flag, Flag, Show, Hide, Generic, nullptr, Period};
    ZelSignalingSessionListener *get() { return reinterpret_cast<ZelSignalingSessionListener *>(this); }
};

TEST(ThreadsMrspSession, EndsCrossingTheRoutersTerminate)
{
    for (const bool stop : {false, true}) {
        for (int round = 0; round < 3; ++round) {
            zeltest::VirtualClock clock;
            RouterBed bed(round % 2 == 1, {"--scenario", "session:sTerm"});
            ZelMrspSignalingConnection connection;
            ASSERT_NE(ZelMrspSignalingConnectionConstruct(&connection, nullptr, "mrsp:me@local", bed.stack(), ZelAllocatorGetDefault()),
                      nullptr);
            ASSERT_EQ(ZelMrspSignalingConnectionLogin(&connection.handle), 0);
            ZelUri uri;
            ASSERT_NE(ZelUriConstructFromString(&uri, bed.routerUri().c_str(), ZelAllocatorGetDefault()), nullptr);
            ZelSignalingSession *s = ZelMrspSignalingStackCreateSession(bed.stack(), &connection.handle, nullptr, &uri, nullptr);
            ZelUriDestruct(&uri);
            ASSERT_NE(s, nullptr);
            Counting listener;
            ASSERT_TRUE(s->ops->Initiate(s, listener.get()));
            ASSERT_TRUE(WaitUntil([&] { return listener.accepted.load() == 1; }));
            // The router's terminate is on its way: end the session from a second thread too.
            std::thread owner([&] {
                if (stop) {
                    s->ops->Stop(s);
                } else {
                    (void)s->ops->Terminate(s);
                }
            });
            owner.join();
            ASSERT_TRUE(WaitUntil([&] { return ZelMrspSignalingStackGetDialogCount(bed.stack()) == 0; }));
            if (!stop) {
                ASSERT_TRUE(WaitUntil([&] { return listener.ends.load() == 1; }));
            }
            EXPECT_LE(listener.ends.load(), 1) << "stop " << stop << " round " << round;
            s->ops->Stop(s);
            ZelSignalingSessionRelease(s);
            ZelMrspSignalingConnectionDestruct(&connection);
        }
    }
}

} // namespace
} // namespace mrsp_session_threads_test
