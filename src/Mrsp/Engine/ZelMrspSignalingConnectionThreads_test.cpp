// The logged-in user's id read on other threads while the user logs out and in again (run under
// ThreadSanitizer): every read is a copy made under the connection's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Mrsp/Engine/ZelMrspSignalingConnection.h"
#include "common/ZelTestText.h"
#include "common/ZelWaitUntil.h"
#include "mrsp/ZelMrspRouterBed.h"

namespace mrsp_signaling_connection_threads_test {
namespace {

using zeltest::WaitUntil;

struct Listener {
    const ZelSignalingConnectionListenerOps *ops = &kOps;
    std::atomic<int> logins{0}, logouts{0};
    static Listener *Of(ZelSignalingConnectionListener *l) { return reinterpret_cast<Listener *>(l); }
    static void Login(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt code)
    {
        EXPECT_EQ(code, 0);
        ++Of(l)->logins;
    }
    static void Logout(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt) { ++Of(l)->logouts; }
    static constexpr ZelSignalingConnectionListenerOps kOps = {Login, Logout, nullptr, nullptr, nullptr};
    ZelSignalingConnectionListener *get() { return reinterpret_cast<ZelSignalingConnectionListener *>(this); }
};

// Readers copy the id while the user logs out and in again, which writes it anew: each copy is
// the whole id or nothing (not logged in), never a torn or freed one.
TEST(ThreadsMrspConnection, UserIdReadWhileTheUserLogsInAgain)
{
    zeltest::mrsp::RouterBed bed(false, {"--scenario", "registrar:ok"});
    ZelMrspSignalingConnection connection;
    ASSERT_NE(ZelMrspSignalingConnectionConstruct(&connection, nullptr, "local-name", bed.stack(), ZelAllocatorGetDefault()), nullptr);
    Listener listener;
    ZelMrspSignalingConnectionSetListener(&connection.handle, listener.get());
    ZelSignalingCredentials credentials;
    ASSERT_NE(ZelSignalingCredentialsConstructForPassword(&credentials, "bob", "pw", "app", ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelMrspSignalingConnectionSetServer(&connection, bed.remote(), &credentials));
    ZelSignalingCredentialsDestruct(&credentials);
    ZelMrspSignalingConnectionSetAllowPlainOnLoopback(&connection, true);

    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::vector<std::string> bad;
    std::mutex badMutex;
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            ZelString id;
            ZelStringConstructDefault(&id, ZelAllocatorGetDefault());
            while (!stop.load()) {
                if (!connection.handle.ops->GetUserId(&connection.handle, &id)) continue;
                ++seen;
                const std::string text = zeltest::Str(&id);
                if (text != "router-user-1") {
                    std::lock_guard<std::mutex> lock(badMutex);
                    bad.push_back(text);
                }
            }
            ZelStringDestruct(&id);
        });
    }
    constexpr int kRounds = 3;
    for (int round = 1; round <= kRounds; ++round) {
        ASSERT_EQ(ZelMrspSignalingConnectionLogin(&connection.handle), 0) << round;
        ASSERT_TRUE(WaitUntil([&] { return listener.logins.load() == round; })) << round;
        ASSERT_TRUE(WaitUntil([&] { return seen.load() > 0; }));
        ASSERT_EQ(ZelMrspSignalingConnectionLogout(&connection.handle), 0) << round;
        ASSERT_TRUE(WaitUntil([&] { return listener.logouts.load() == round; })) << round;
    }
    stop.store(true);
    for (std::thread &t : readers) t.join();
    EXPECT_TRUE(bad.empty()) << bad.front();
    // Logged out: nothing to copy, and the caller's string is left as it was.
    ZelString id;
    ZelStringConstructCStr(&id, "kept", ZelAllocatorGetDefault());
    EXPECT_FALSE(connection.handle.ops->GetUserId(&connection.handle, &id));
    EXPECT_EQ(zeltest::Str(&id), "kept");
    ZelStringDestruct(&id);
    // The logout's report came from inside the engine's handling of the answer, which goes on
    // with the connection after it: the connection goes once that cycle has ended.
    const long cycles = bed.EngineCycles();
    ASSERT_TRUE(WaitUntil([&] { return bed.EngineCycles() > cycles; }));
    ZelMrspSignalingConnectionDestruct(&connection);
}

} // namespace
} // namespace mrsp_signaling_connection_threads_test
