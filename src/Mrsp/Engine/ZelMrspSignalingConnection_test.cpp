// The login connection: without a server (the name or a random identifier, at once), and with
// the fake router as registrar over TCP on IPv4 and IPv6: a registerAck storing the user
// identifier and tokens, 403, 500 and silence, logout, the server's terminate (after the
// acknowledgement or before it), credentials kept
// off unencrypted connections and out of the logs.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Mrsp/Engine/ZelMrspSignalingConnection.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestText.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "mrsp/ZelMrspRouterBed.h"

namespace mrsp_signaling_connection_test {
namespace {

using zeltest::WaitUntil;
using zeltest::mrsp::RouterBed;

// ZelTime counts nanoseconds here, so 30 * kSecond is 30,000,000,000, which needs more than 32
// bits; hence the LL suffix.
constexpr ZelTime kSecond = 1000000000LL;

// What the connection reports: "login:<code>" and "logout:<code>" in order.
struct Listener {
    // Must stay the first member: get() passes this object's address off as a
    // ZelSignalingConnectionListener, so the callback table has to sit at the very start.
    const ZelSignalingConnectionListenerOps *ops = &kOps;
    std::mutex mutex;
    // Guarded by mutex, because reports may arrive on an engine thread while the test polls.
    std::vector<std::string> events;

    static Listener *Of(ZelSignalingConnectionListener *l) { return reinterpret_cast<Listener *>(l); }
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(e));
    }
    // Returns a copy made under the lock, so callers can compare or index it while further reports
    // come in.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    static void Login(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt code) { Of(l)->Add("login:" + std::to_string(code)); }
    static void Logout(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt code) { Of(l)->Add("logout:" + std::to_string(code)); }
    static constexpr ZelSignalingConnectionListenerOps kOps = {Login, Logout, nullptr, nullptr, nullptr};
    ZelSignalingConnectionListener *get() { return reinterpret_cast<ZelSignalingConnectionListener *>(this); }
};

std::string UserId(ZelMrspSignalingConnection *c)
{
    ZelString id;
    ZelStringConstructDefault(&id, ZelAllocatorGetDefault());
    const std::string text = ZelMrspSignalingConnectionGetUserId(&c->handle, &id) ? zeltest::Str(&id) : std::string("<none>");
    ZelStringDestruct(&id);
    return text;
}

TEST(MrspConnection, LoginWithoutServer)
{
    ASSERT_TRUE(ZelMrspEngineInitialize());
    ASSERT_TRUE(ZelRandomInitialize());
    ZelTimerManager timers;
    ASSERT_NE(ZelTimerManagerConstruct(&timers, 4, 1, ZelAllocatorGetDefault()), nullptr);
    ZelMrspSignalingStack stack;
    ASSERT_NE(ZelMrspSignalingStackConstruct(&stack, &timers, ZelAllocatorGetDefault()), nullptr);
    // The first name must come back unchanged as the id; the empty and the NULL one must both end
    // in a random identifier.
    const char *names[] = {"mrsp:alice@example", "", nullptr};
    std::string random;
    for (const char *name : names) {
        ZelMrspSignalingConnection c;
        ASSERT_NE(ZelMrspSignalingConnectionConstruct(&c, nullptr, name, &stack, ZelAllocatorGetDefault()), nullptr);
        Listener listener;
        ZelMrspSignalingConnectionSetListener(&c.handle, listener.get());
        // A name given at construction is not readable as the user id until a login has succeeded.
        EXPECT_EQ(UserId(&c), "<none>");
        EXPECT_EQ(ZelMrspSignalingConnectionLogin(&c.handle), 0);
        // No wait here: without a server the report has to be delivered before Login returns.
        EXPECT_EQ(listener.Events(), std::vector<std::string>{"login:0"});
        const std::string id = UserId(&c);
        if (name != nullptr && name[0] != '\0') {
            EXPECT_EQ(id, name);
        } else {
            // 15 random bytes in the URL-safe alphabet; two connections never share one.
            EXPECT_EQ(id.size(), 20u) << id;
            // 15 bytes are 120 bits, and at 6 bits a character that makes exactly 20 characters,
            // so no '=' padding is due and one would fail this check.
            EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos) << id;
            // Takes effect in the NULL round, where the new id is compared with the one kept from
            // the empty-name round.
            EXPECT_NE(id, random);
            random = id;
        }
        // Refusals come back as the return value only: the event list checked below still holds
        // one login and one logout.
        EXPECT_EQ(ZelMrspSignalingConnectionLogin(&c.handle), ZEL_MRSPLOGIN_NotLoggedOut);
        EXPECT_FALSE(ZelMrspSignalingConnectionIsSecure(&c.handle));
        EXPECT_EQ(ZelMrspSignalingConnectionLogout(&c.handle), 0);
        EXPECT_EQ(ZelMrspSignalingConnectionLogout(&c.handle), ZEL_MRSPLOGIN_NotLoggedIn);
        EXPECT_EQ(listener.Events(), (std::vector<std::string>{"login:0", "logout:0"}));
        EXPECT_EQ(UserId(&c), "<none>");
        ZelMrspSignalingConnectionDestruct(&c);
    }
    // Torn down in reverse order of construction, since the stack was built on the timers and each
    // connection on the stack.
    ZelMrspSignalingStackDestruct(&stack);
    ZelTimerManagerDestruct(&timers);
    ZelMrspEngineUninitialize();
}

// The parameter is handed to RouterBed and picks the address family: false is IPv4, true is IPv6.
class MrspRegistrar : public ::testing::TestWithParam<bool> {};

// The register's outcomes, then logout or the server's terminate.
TEST_P(MrspRegistrar, RegisterOutcomes)
{
    struct Case {
        const char *scenario;
        std::vector<std::string> events; // after login (and logout for "ok")
        // Read once the login has settled but before the logout of "ok", so that case still shows
        // the id given by the router, while "term" has already lost it.
        const char *userId;
    } cases[] = {
        {"registrar:ok", {"login:0", "logout:0"}, "router-user-1"},
        {"registrar:403", {"login:7"}, "<none>"},
        {"registrar:500", {"login:10"}, "<none>"},
        {"registrar:silent", {"login:10"}, "<none>"},
        {"registrar:term", {"login:0", "logout:4"}, "<none>"},
        // Ended before it was acknowledged: the login fails, and the acknowledgement that comes
        // after it logs nobody in.
        {"registrar:earlyterm", {"login:4"}, "<none>"},
    };
    for (const Case &c : cases) {
        // Each case gets its own clock, bed and log. The clock is declared first and so outlives
        // the bed.
        zeltest::VirtualClock clock;
        RouterBed bed(GetParam(), {"--scenario", c.scenario});
        ZelLogCapture log("all");
        ZelMrspSignalingConnection connection;
        ASSERT_NE(ZelMrspSignalingConnectionConstruct(&connection, nullptr, "local-name", bed.stack(), ZelAllocatorGetDefault()), nullptr);
        Listener listener;
        ZelMrspSignalingConnectionSetListener(&connection.handle, listener.get());
        ZelSignalingCredentials credentials;
        // The password carries markup characters on purpose. The log check further down searches
        // only for its plain beginning, which would match whether or not the rest had been
        // escaped.
        ASSERT_NE(ZelSignalingCredentialsConstructForPassword(&credentials, "bob", "s3cret&<x>", "app", ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelMrspSignalingConnectionSetServer(&connection, bed.remote(), &credentials));
        // Destroyed before any login, so the connection has to manage without the caller's object
        // once SetServer has returned.
        ZelSignalingCredentialsDestruct(&credentials);

        // Not over a plain connection unless the loopback test setting allows it.
        EXPECT_EQ(ZelMrspSignalingConnectionLogin(&connection.handle), ZEL_MRSPLOGIN_ServerTerminated);
        // The refused login gives the listener no event, as none of the expected lists has an
        // extra entry, and it leaves the connection logged out, so the next Login can start.
        EXPECT_EQ(log.Count("Credentials not sent to " + bed.routerUri()), 1u);
        ZelMrspSignalingConnectionSetAllowPlainOnLoopback(&connection, true);

        EXPECT_EQ(UserId(&connection), "<none>");
        // 0 means only that the registration has begun; its outcome arrives through the listener,
        // as in "earlyterm", which returns 0 here and then reports login:4. The repeated login is
        // tried only with the silent router, where the first is certain to be still running.
        ASSERT_EQ(ZelMrspSignalingConnectionLogin(&connection.handle), 0) << c.scenario;
        // Logging in or (once answered) logged in: a second login is refused either way.
        if (std::string(c.scenario) == "registrar:silent")
            EXPECT_EQ(ZelMrspSignalingConnectionLogin(&connection.handle), ZEL_MRSPLOGIN_NotLoggedOut);
        const std::string reg = bed.Read("RECV");
        EXPECT_NE(reg.find("\"credType\": \"password\", \"credentials\": true, \"kind\": \"reg\""), std::string::npos) << reg;
        // The register goes out under the user name of the credentials, not under the name given
        // at construction.
        EXPECT_NE(reg.find("\"fromAttr\": \"bob\""), std::string::npos) << reg;
        // Moves virtual time on by 30 seconds, so the unanswered register gives up and reports
        // login:10 without a real wait.
        if (std::string(c.scenario) == "registrar:silent") bed.Run(clock, 30 * kSecond);
        // "term" waits for two events because its logout follows without a call from the test;
        // stopping at the first could compare the list too early.
        ASSERT_TRUE(WaitUntil([&] { return listener.Events().size() >= (std::string(c.scenario) == "registrar:term" ? 2u : 1u); }))
            << c.scenario;
        // login:4 is reported before the late acknowledgement comes in. Waiting for its log line
        // makes the user id check below run after it has arrived.
        if (std::string(c.scenario) == "registrar:earlyterm")
            ASSERT_TRUE(WaitUntil([&] { return log.Count("<--- Response 1 <register>") == 1; }));
        EXPECT_EQ(UserId(&connection), c.userId) << c.scenario;
        if (std::string(c.scenario) == "registrar:ok") {
            ZelString at, rt;
            ZelStringConstructDefault(&at, ZelAllocatorGetDefault());
            ZelStringConstructDefault(&rt, ZelAllocatorGetDefault());
            ASSERT_TRUE(ZelMrspSignalingConnectionGetTokens(&connection, &at, &rt));
            EXPECT_EQ(zeltest::Str(&at), "at-1");
            EXPECT_EQ(zeltest::Str(&rt), "rt-1");
            ZelStringDestruct(&at);
            ZelStringDestruct(&rt);
            EXPECT_EQ(log.Count("User router-user-1 successfully logged in."), 1u);
            EXPECT_EQ(ZelMrspSignalingConnectionLogout(&connection.handle), 0);
            const std::string unreg = bed.Read("RECV");
            EXPECT_NE(unreg.find("\"kind\": \"unreg\", \"local\": 1, \"remote\": 1001"), std::string::npos) << unreg;
            // The registration now speaks as the user the server named.
            EXPECT_NE(unreg.find("\"fromAttr\": \"router-user-1\""), std::string::npos) << unreg;
            ASSERT_TRUE(WaitUntil([&] { return listener.Events().size() == 2; }));
            EXPECT_EQ(log.Count("User bob successfully logged out."), 1u);
        }
        // Compares the whole list, so a surplus or repeated report fails as well as a missing one.
        EXPECT_EQ(listener.Events(), c.events) << c.scenario;
        // Whatever the outcome, no registration dialog stays behind.
        // The dialog leaves the table right after the report.
        EXPECT_TRUE(WaitUntil([&] { return ZelMrspSignalingStackGetDialogCount(bed.stack()) == 0; })) << c.scenario;
        // The secret and the tokens never reach a log line.
        for (std::size_t i = 0;; ++i) {
            // Runs after the dialog has gone, so the records of unregistering are searched too;
            // Record returning false ends the loop.
            ZelUint level;
            std::string message;
            if (!log.Record(i, &level, &message)) break;
            EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
            EXPECT_EQ(message.find("rt-1"), std::string::npos) << message;
        }
        // Destructed by hand while the bed, and with it the stack the connection was built on,
        // still exists.
        ZelMrspSignalingConnectionDestruct(&connection);
    }
}

// The generator names the instances, giving for example
// Families/MrspRegistrar.RegisterOutcomes/IPv6.
INSTANTIATE_TEST_SUITE_P(Families, MrspRegistrar, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "IPv6" : "IPv4"; });

TEST(MrspConnectionRefusals, ConstructorLeavesNothing)
{
    ASSERT_TRUE(ZelMrspEngineInitialize());
    ASSERT_TRUE(ZelRandomInitialize());
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // Covers both ways to an identifier, the copied name and the generated one. No login is
        // made, so the stack can be NULL.
        for (const char *name : {"n", ""}) {
            ZelMrspSignalingConnection c;
            // A failed construction holds nothing, so it must not be destructed; a successful one
            // must be, or its memory would stay on the ledger.
            if (ZelMrspSignalingConnectionConstruct(&c, nullptr, name, nullptr, ledger.get()) == nullptr) continue;
            ZelMrspSignalingConnectionDestruct(&c);
        }
    });
    // More than one round is demanded, so the test cannot pass on a single run of the callback.
    EXPECT_GE(rounds, 2u);
    ZelMrspEngineUninitialize();
}

} // namespace
} // namespace mrsp_signaling_connection_test
