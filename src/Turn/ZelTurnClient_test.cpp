// The TURN client against coturn on loopback: long-term credentials learnt from a 401, wrong
// credentials asked for again, the lifetime the server grants and the refresh it leads to,
// deallocation on stop, nothing sent on an immediate stop, the quota refusal, permissions batched,
// installed, refused and refreshed; the refresh delays
// by lifetime; and construction under refused allocations leaving nothing behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Transport/ZelUdpTransport.h"
#include "Turn/ZelTurnClient.h"
#include "common/ZelCoturn.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelTestSync.h"
#include "common/ZelUdpTestPeer.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace {

// ZelTime counts nanoseconds, so a value in seconds is multiplied by kSec to set a time and
// divided by it to print one: 10 * kSec is ten seconds.
constexpr ZelTime kSec = 1000000000LL;

TEST(TurnRefreshDelay, FollowsTheGrantedLifetime)
{
    // Both columns are in seconds. Up to 120 s the delay is half the lifetime (100 gives 50, 10
    // gives 5); above that it is the lifetime less 60 s (121 gives 61, 600 gives 540). The two
    // rules meet at 120, where both give 60, so the rows at 120 and 121 pin the changeover.
    const struct {
        ZelTime lifetime, refresh;
    } rows[] = {{100, 50}, {120, 60}, {121, 61}, {600, 540}, {10, 5}, {3600, 3540}};
    for (const auto &row : rows) EXPECT_EQ(ZelTurnRefreshDelay(row.lifetime * kSec), row.refresh * kSec) << row.lifetime;
}

// What an allocation's listener heard, written on the transport's and timers' threads.
struct Heard {
    // Must stay the first member: the callbacks get only a pointer to this table, and Of() turns
    // it back into the Heard by a plain cast, which works only while the table sits at offset
    // zero.
    ZelTurnAllocationListenerPlugIn table{};
    // Guards events and realm, which the callbacks write while the test thread may be reading. It
    // is not recursive, so it must not be held when Add() is called.
    std::mutex mutex;
    std::vector<std::string> events;
    std::string realm;
    ZelTurnDestination destination{};
    // Goes up by one for each recorded event, after the event is stored. A test that has seen
    // WaitFor(n) succeed can therefore rely on at least n entries in Events().
    zeltest::Counter calls;

    Heard()
    {
        // The four null slots belong to TURN/TCP connections. A UDP allocation is accepted without
        // them, while a TCP one is refused, which the last test of the file checks with this very
        // table.
        ZelTurnAllocationListenerPlugInConstruct(&table, StartComplete, CredentialsRequired, Closed, PermissionCreated, ChannelConnectComplete,
                                                 ChannelClosed, DataReceived, nullptr, nullptr, nullptr, nullptr);
    }
    static Heard *Of(ZelTurnAllocationListenerPlugIn *l) { return reinterpret_cast<Heard *>(l); }
    void Add(const std::string &event)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
        }
        // Counted after the push and outside the lock: a waiter woken by this count finds its
        // event already in the vector and does not run into a mutex still held here.
        calls.Add();
    }
    // Returns a copy taken under the lock, so a test compares a fixed snapshot even if a callback
    // appends another event meanwhile.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    static void StartComplete(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelBool success, ZelInt status)
    {
        // The status goes into the text as a number, so the expected strings tell outcomes apart:
        // 0 for success, 17 for a start cut short by a stop, 486 for the server's quota refusal.
        Of(l)->Add("StartComplete(" + std::string(success ? "true" : "false") + ", " + std::to_string(status) + ")");
    }
    static void CredentialsRequired(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnDestination *d,
                                    const char *realm)
    {
        {
            // The inner scope releases the mutex before Add() takes it again; one lock over the
            // whole function would deadlock.
            std::lock_guard<std::mutex> lock(Of(l)->mutex);
            Of(l)->realm = realm;
        }
        // The destination handed to the callback must hold a live shared object, because this is
        // what an owner would use to supply the credentials being asked for.
        EXPECT_FALSE(ZelSharedPtrIsEmpty(&d->core));
        Of(l)->Add("CredentialsRequired(" + std::string(realm) + ")");
    }
    static void Closed(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelInt status)
    {
        Of(l)->Add("Closed(" + std::to_string(status) + ")");
    }
    static void PermissionCreated(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, const ZelVector_ZelIpAddress *addresses,
                                  ZelBool success)
    {
        std::string text = "PermissionCreated(";
        for (ZelSizeT i = 0; i < ZelVector_ZelIpAddressSize(addresses); ++i) {
            char ip[ZEL_IPADDRESS_MAX_TEXT];
            ZelIpAddressAsStr(ZelVector_ZelIpAddressAt(addresses, i), ip, sizeof ip);
            text += std::string(i == 0 ? "" : " ") + ip;
        }
        Of(l)->Add(text + (success ? ", true)" : ", false)"));
    }
    static std::string Number(ZelTurnChannel *channel)
    {
        // Sixteen characters hold the prefix, up to eight hex digits of an unsigned and the
        // terminator; the usual result, such as 0x4000, needs seven.
        char text[16];
        snprintf(text, sizeof text, "0x%04x", unsigned(ZelTurnChannelGetNumber(channel)));
        return text;
    }
    static void ChannelConnectComplete(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnChannel *channel,
                                       ZelBool success, ZelInt status)
    {
        Of(l)->Add("ChannelConnectComplete(" + Number(channel) + ", " + (success ? "true" : "false") + ", " +
                   std::to_string(status) + ")");
    }
    static void ChannelClosed(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnChannel *channel, ZelInt status)
    {
        // Identifies the channel by its user data and not by its number. The user data must then
        // be a terminated string: a channel whose closing can be reported here may not be made
        // with null user data.
        Of(l)->Add("ChannelClosed(" + std::string(static_cast<const char *>(ZelTurnChannelGetUserData(channel))) + ", " +
                   std::to_string(status) + ")");
    }
    static void DataReceived(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, const ZelUint8 *data, ZelUint length,
                             ZelTurnChannel *channel, const ZelSocketAddress *peer, void *)
    {
        char text[ZEL_SOCKETADDRESS_MAX_TEXT];
        ZelSocketAddressAsStr(peer, text, sizeof text);
        // The payload is not a terminated string, so its length is passed on explicitly. A null
        // channel means that the data came as an indication from a peer without a channel, and is
        // written as "no channel".
        Of(l)->Add("DataReceived(" + std::string(reinterpret_cast<const char *>(data), length) + ", " +
                   (channel != nullptr ? Number(channel) : std::string("no channel")) + ", " + text + ")");
    }
};

// A UDP socket engine, transport, timer loop and one client socket per client.
class TurnCoturnTest : public ::testing::Test {
protected:
    // Each step needs the one before: the engine must exist before its thread runs it and before
    // the transport is built on it. transport_ and haveLoop_ are set only after their objects are
    // constructed, because TearDown also runs when an assertion here has failed and must know how
    // far the setup came.
    void SetUp() override
    {
        ASSERT_TRUE(ZelTurnInitialize());
        heap_ = ZelAllocatorGetDefault();
        ASSERT_NE(ZelSocketEngineConstruct(&engine_, heap_), nullptr);
        engineThread_ = std::make_unique<zeltest::EngineThread>(&engine_);
        ZelSocketEngine *engines[] = {&engine_};
        ASSERT_NE(ZelUdpTransportConstruct(&udp_, engines, 1, heap_), nullptr);
        transport_ = ZelUdpTransportGetTransport(&udp_);
        ASSERT_NE(ZelTimerLoopConstruct(&loop_, "TurnTimers", 0, 1, heap_), nullptr);
        haveLoop_ = true;
    }
    void TearDown() override
    {
        // Takes things down from the users to what they use: sockets before their transport, the
        // engine's thread before the transport and the engine. Sessions are locals of the test
        // body, so the clients using these sockets have already been destructed by now.
        for (ZelTransportSocket *s : sockets_) transport_->plugIn->DestroySocket(transport_, s);
        if (haveLoop_) ZelTimerLoopDestruct(&loop_);
        engineThread_.reset();
        if (transport_ != nullptr) ZelUdpTransportDestruct(&udp_);
        ZelSocketEngineDestruct(&engine_);
        ZelTurnUninitialize();
    }

    // The fixture keeps the socket and destroys it in TearDown, so callers must not. Port 0 lets
    // the system pick a free port, which gives each client an address of its own. On failure the
    // result is null and the failure is recorded without ending the test, since ASSERT cannot be
    // used in a function that returns a value.
    ZelTransportSocket *NewSocket()
    {
        ZelSocketAddress local;
        EXPECT_NE(ZelSocketAddressConstructFromString(&local, "127.0.0.1:0"), nullptr);
        ZelTransportAddress address;
        EXPECT_NE(ZelTransportAddressConstructFromSocketAddress(&address, transport_, &local), nullptr);
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        ZelTransportSocket *s = transport_->plugIn->CreateSocket(transport_, &address, &status);
        // The address is only needed for the creation and is released whether or not that gave a
        // socket.
        ZelTransportAddressDestruct(&address);
        EXPECT_NE(s, nullptr) << status;
        if (s != nullptr) sockets_.push_back(s);
        return s;
    }

    // Turns the text address of the running server into a destination. On false no destination was
    // constructed and there is nothing to destruct; on true it belongs to the caller. The
    // transport address in between is released on both outcomes of the last step.
    bool Server(const zeltest::Coturn &coturn, ZelTurnDestination *destination, ZelAllocator *allocator)
    {
        ZelSocketAddress server;
        if (ZelSocketAddressConstructFromString(&server, coturn.Address().c_str()) == nullptr) return false;
        ZelTransportAddress address;
        if (ZelTransportAddressConstructFromSocketAddress(&address, transport_, &server) == nullptr) return false;
        const bool ok = ZelTurnDestinationConstruct(destination, &address, allocator) != nullptr;
        ZelTransportAddressDestruct(&address);
        return ok;
    }

    ZelTimerManager *Timers() { return ZelTimerLoopGetTimerManager(&loop_); }

    ZelAllocator *heap_ = nullptr;
    ZelSocketEngine engine_{};
    std::unique_ptr<zeltest::EngineThread> engineThread_;
    ZelUdpTransport udp_{};
    ZelTransport *transport_ = nullptr;
    ZelTimerLoop loop_{};
    // Needed because loop_ is a plain struct that does not itself tell whether it was constructed.
    bool haveLoop_ = false;
    std::vector<ZelTransportSocket *> sockets_;
};

// Joins the captured messages, one to a line, for the failure text of an assertion; it is
// evaluated only when the assertion fails.
std::string Dump(const ZelLogCapture &log)
{
    std::string all;
    for (const auto &r : log.records) all += "\n  " + r.message;
    return all;
}

// Goes first in each test that starts a Coturn, before the server object is made, because those
// tests need the turnserver program on the machine. Tests that only construct objects do without
// it.
#define REQUIRE_COTURN() ZEL_REQUIRE_PEER(zeltest::ProgramExists("turnserver"), "turnserver (Debian package coturn)")

// One client with one UDP allocation towards the server.
struct Session {
    ZelTurnClient client{};
    ZelTurnDestination destination{};
    ZelTurnAllocation allocation{};
    Heard heard;
    // Set by the test once client, destination and allocation have all been constructed. Until
    // then the destructor leaves all three alone, so an assertion that ends the test early does
    // not lead to destructing raw memory.
    bool built = false;

    // The allocation goes before the client it was made on, and the client is stopped before it is
    // destructed. heard is a member and so is destroyed after this body, which keeps the listener
    // table valid while the allocation is being torn down.
    ~Session()
    {
        if (!built) return;
        ZelTurnAllocationDestruct(&allocation);
        ZelTurnClientStop(&client);
        ZelTurnClientDestruct(&client);
        ZelTurnDestinationDestruct(&destination);
    }
};

TEST_F(TurnCoturnTest, LongTermCredentialsFromA401ThenDeallocationOnStop)
{
    REQUIRE_COTURN();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    ZelLogCapture log("all@ZelTurn");
    Session s;
    ASSERT_NE(ZelTurnClientConstruct(&s.client, transport_, NewSocket(), Timers(), nullptr, heap_), nullptr);
    ASSERT_TRUE(Server(coturn, &s.destination, heap_));
    // Protocol 17 is UDP; false and the null pointer mean that the allocation is not half of a
    // port pair. The destination may still be without credentials here, since they are set on it
    // afterwards.
    ASSERT_NE(ZelTurnAllocationConstruct(&s.allocation, &s.client, 1, 17, false, nullptr, &s.destination, &s.heard.table), nullptr);
    s.built = true;
    ASSERT_TRUE(UpdateAllocationCredentials(&s.destination, zeltest::Coturn::kUser, zeltest::Coturn::kPassword));
    // Having a user name and password does not settle the type. It stays None until the server's
    // 401 shows that long-term credentials are wanted.
    EXPECT_EQ(ZelTurnDestinationGetCredentialType(&s.destination), ZEL_TURNCREDENTIALTYPE_None);

    // Started before the client: queued, then sent when the client starts.
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Miscellaneous;
    // status begins as Miscellaneous, so the Ok checked next must have been written by this call.
    // An allocation may be started before its client: the call succeeds and the request waits.
    ASSERT_TRUE(ZelTurnAllocationStart(&s.allocation, &status));
    EXPECT_EQ(status, ZEL_SOCKETSTATUS_Ok);
    EXPECT_EQ(ZelTurnAllocationGetState(&s.allocation), ZEL_TURNALLOCATIONSTATE_WaitingForClient);
    ASSERT_TRUE(ZelTurnClientStart(&s.client, &status));
    // A second start is refused and leaves the running client as it was; the allocation still
    // completes below.
    EXPECT_FALSE(ZelTurnClientStart(&s.client, &status));
    EXPECT_EQ(status, ZEL_SOCKETSTATUS_Miscellaneous);

    ASSERT_TRUE(s.heard.calls.WaitFor(1));
    EXPECT_EQ(s.heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)"}));
    EXPECT_EQ(ZelTurnAllocationGetState(&s.allocation), ZEL_TURNALLOCATIONSTATE_Allocated);
    EXPECT_EQ(ZelTurnDestinationGetCredentialType(&s.destination), ZEL_TURNCREDENTIALTYPE_LongTerm);
    EXPECT_EQ(log.Count("Received error response to ALLOCATE: 401"), 1u);
    // Two requests for one allocation: the first draws the 401, the second answers it with the
    // realm and nonce that the 401 brought. The owner hears nothing of this exchange, which is why
    // StartComplete is the only event.
    EXPECT_EQ(log.Count("Sent TURN ALLOCATE request for allocation"), 2u);
    EXPECT_EQ(log.Count("Successful TURN Allocation for UDP socket, connected over "), 1u);
    ZelSocketAddress relayed;
    ASSERT_TRUE(ZelTurnAllocationGetRelayedAddress(&s.allocation, &relayed));
    char text[ZEL_SOCKETADDRESS_MAX_TEXT];
    ZelSocketAddressAsStr(&relayed, text, sizeof text);
    // rfind with position 0 tests for a prefix. Only the address is fixed, since the server
    // chooses the relay port.
    EXPECT_EQ(std::string(text).rfind("127.0.0.1:", 0), 0u) << text;
    ZelSocketAddress mapped;
    EXPECT_TRUE(ZelTurnAllocationGetMappedAddress(&s.allocation, &mapped));

    // Setting the same credentials again sends nothing.
    ASSERT_TRUE(UpdateAllocationCredentials(&s.destination, zeltest::Coturn::kUser, zeltest::Coturn::kPassword));
    EXPECT_EQ(log.Count("Sent TURN ALLOCATE request for allocation"), 2u);

    ZelTurnAllocationStop(&s.allocation);
    // Counted straight after the stop without waiting, so the request must have gone out before
    // ZelTurnAllocationStop returned. TURN deallocates by a refresh with lifetime zero, hence the
    // wording of the log. Closed(0) follows only when the server has answered.
    EXPECT_EQ(log.Count("Sent TURN refresh ALLOCATE request for allocation"), 1u);
    ASSERT_TRUE(s.heard.calls.WaitFor(2));
    EXPECT_EQ(s.heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)", "Closed(0)"}));
    EXPECT_EQ(ZelTurnAllocationGetState(&s.allocation), ZEL_TURNALLOCATIONSTATE_Closed);
    // Stopping a closed allocation does nothing but log; no third event is expected.
    ZelTurnAllocationStop(&s.allocation);
    EXPECT_EQ(log.Count("Not stopping TURN allocation"), 1u);
}

TEST_F(TurnCoturnTest, AWrongPasswordAsksForCredentialsAndNewOnesAllocate)
{
    REQUIRE_COTURN();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    Session s;
    ASSERT_NE(ZelTurnClientConstruct(&s.client, transport_, NewSocket(), Timers(), nullptr, heap_), nullptr);
    ZelSocketStatus status;
    ASSERT_TRUE(ZelTurnClientStart(&s.client, &status));
    ASSERT_TRUE(Server(coturn, &s.destination, heap_));
    ASSERT_NE(ZelTurnAllocationConstruct(&s.allocation, &s.client, 1, 17, false, nullptr, &s.destination, &s.heard.table), nullptr);
    s.built = true;
    // The wrong password is not noticed locally. The server refuses the authenticated request, and
    // the client then asks the owner, naming the realm, instead of failing the start.
    ASSERT_TRUE(UpdateAllocationCredentials(&s.destination, zeltest::Coturn::kUser, "wrong"));
    ASSERT_TRUE(ZelTurnAllocationStart(&s.allocation, &status));

    ASSERT_TRUE(s.heard.calls.WaitFor(1));
    EXPECT_EQ(s.heard.Events(), (std::vector<std::string>{"CredentialsRequired(test.local)"}));
    EXPECT_EQ(ZelTurnAllocationGetState(&s.allocation), ZEL_TURNALLOCATIONSTATE_WaitingForCredentials);

    // New credentials alone resume the waiting allocation. ZelTurnAllocationStart is not called
    // again, and the same start ends in StartComplete.
    ASSERT_TRUE(UpdateAllocationCredentials(&s.destination, zeltest::Coturn::kUser, zeltest::Coturn::kPassword));
    ASSERT_TRUE(s.heard.calls.WaitFor(2));
    EXPECT_EQ(s.heard.Events(), (std::vector<std::string>{"CredentialsRequired(test.local)", "StartComplete(true, 0)"}));
    EXPECT_EQ(ZelTurnAllocationGetState(&s.allocation), ZEL_TURNALLOCATIONSTATE_Allocated);
}

TEST_F(TurnCoturnTest, TheGrantedLifetimeSetsTheRefreshWhichTheServerAnswers)
{
    REQUIRE_COTURN();
    zeltest::Coturn coturn({"--max-allocate-lifetime=10"});
    ASSERT_TRUE(coturn.ready());
    ZelLogCapture log("all@ZelTurn");
    // Declared before the session and so destroyed after it: virtual time is still in force while
    // the session is torn down.
    zeltest::VirtualClock clock;
    Session s;
    ASSERT_NE(ZelTurnClientConstruct(&s.client, transport_, NewSocket(), Timers(), nullptr, heap_), nullptr);
    ZelSocketStatus status;
    ASSERT_TRUE(ZelTurnClientStart(&s.client, &status));
    ASSERT_TRUE(Server(coturn, &s.destination, heap_));
    ASSERT_NE(ZelTurnAllocationConstruct(&s.allocation, &s.client, 1, 17, false, nullptr, &s.destination, &s.heard.table), nullptr);
    s.built = true;
    ASSERT_TRUE(UpdateAllocationCredentials(&s.destination, zeltest::Coturn::kUser, zeltest::Coturn::kPassword));
    ASSERT_TRUE(ZelTurnAllocationStart(&s.allocation, &status));
    ASSERT_TRUE(s.heard.calls.WaitFor(1));
    ASSERT_EQ(ZelTurnAllocationGetState(&s.allocation), ZEL_TURNALLOCATIONSTATE_Allocated);
    EXPECT_EQ(ZelTurnAllocationGetLifetime(&s.allocation), 10 * kSec);
    // The granted 10 s give a delay of 5 s by the halving rule. The exact comparison works because
    // virtual time stands still between calls of Advance, however long the server really took.
    EXPECT_EQ(ZelTurnAllocationGetRefreshTime(&s.allocation), clock.Now() + 5 * kSec);

    // Twice: each refresh restarts the timer from the lifetime that the server grants to it (coturn
    // caps only the Allocate's, and grants its default to a Refresh without LIFETIME).
    ZelTime delay = 5 * kSec;
    for (int round = 1; round <= 2; ++round) {
        // The moment at which the armed refresh falls due. It is fixed before the clock moves,
        // since both the wait and the next expected refresh time are measured from it.
        const ZelTime due = clock.Now() + delay;
        clock.Advance(delay, &loop_);
        // The log is read only once nothing runs: an answered refresh arms its timer again.
        ASSERT_TRUE(zeltest::WaitUntil([&] {
            // Ends only with a finite time later than the one just reached. The old value fails
            // the second test; ZEL_TIME_INFINITE, which stands for no refresh being scheduled,
            // needs the first because it would otherwise count as later.
            const ZelTime next = ZelTurnAllocationGetRefreshTime(&s.allocation);
            return next != ZEL_TIME_INFINITE && next > due;
        })) << "round " << round;
        EXPECT_EQ(log.Count("Successful TURN Refresh for UDP socket, connected over "), std::size_t(round)) << Dump(log);
        const ZelTime lifetime = ZelTurnAllocationGetLifetime(&s.allocation);
        // The clock still stands at due when the answer arrives, so the next refresh is counted
        // from there. If the server grants 600 s, for example, the delay becomes 540 s and the
        // second round advances by that much.
        EXPECT_EQ(ZelTurnAllocationGetRefreshTime(&s.allocation), due + ZelTurnRefreshDelay(lifetime));
        // The count runs over the whole log, so it reaches 2 in the second round only if both
        // refreshes were granted the same lifetime.
        EXPECT_EQ(log.Count("lifetime " + std::to_string(lifetime / kSec) + " s"), std::size_t(round));
        delay = ZelTurnRefreshDelay(lifetime);
    }
    // Refreshes are the allocation's own business: two have succeeded and the owner has still
    // heard only of the start.
    EXPECT_EQ(s.heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)"}));
    ZelTurnAllocationStopNow(&s.allocation);
}

TEST_F(TurnCoturnTest, AStaleNonceFromTheServerIsAnsweredWithItsNewNonce)
{
    REQUIRE_COTURN();
    // The server ages its nonce in real time while the client's timers run on virtual time, so
    // advancing the clock cannot make the nonce stale. The test has to keep the exchange going
    // until three real seconds have passed.
    zeltest::Coturn coturn({"--stale-nonce=3"});
    ASSERT_TRUE(coturn.ready());
    ZelLogCapture log("all@ZelTurn");
    zeltest::VirtualClock clock;
    Session s;
    ASSERT_NE(ZelTurnClientConstruct(&s.client, transport_, NewSocket(), Timers(), nullptr, heap_), nullptr);
    ZelSocketStatus status;
    ASSERT_TRUE(ZelTurnClientStart(&s.client, &status));
    ASSERT_TRUE(Server(coturn, &s.destination, heap_));
    ASSERT_NE(ZelTurnAllocationConstruct(&s.allocation, &s.client, 1, 17, false, nullptr, &s.destination, &s.heard.table), nullptr);
    s.built = true;
    ASSERT_TRUE(UpdateAllocationCredentials(&s.destination, zeltest::Coturn::kUser, zeltest::Coturn::kPassword));
    ASSERT_TRUE(ZelTurnAllocationStart(&s.allocation, &status));
    ASSERT_TRUE(s.heard.calls.WaitFor(1));
    ASSERT_EQ(ZelTurnAllocationGetState(&s.allocation), ZEL_TURNALLOCATIONSTATE_Allocated);

    // Refreshes one after another, each once the previous is answered, until the server's nonce
    // has aged past its three seconds: the refused refresh goes again with the nonce of the 438.
    // The log is read only while nothing runs: once a refresh is answered its timer is armed again.
    std::size_t refreshed = 0;
    // The bound on the number of refreshes keeps the loop from running forever if the server never
    // sends a 438; the checks after the loop then fail.
    while (log.Count("Received error response to REFRESH: 438") == 0 && refreshed < 100000) {
        const ZelTime due = ZelTurnAllocationGetRefreshTime(&s.allocation);
        // Advances exactly to the armed refresh, so each pass fires one refresh however long the
        // last granted lifetime was.
        clock.Advance(due - clock.Now(), &loop_);
        ++refreshed;
        ASSERT_TRUE(zeltest::WaitUntil([&] {
            const ZelTime next = ZelTurnAllocationGetRefreshTime(&s.allocation);
            return next != ZEL_TIME_INFINITE && next > due;
        })) << "refresh " << refreshed;
    }
    EXPECT_EQ(log.Count("Successful TURN Refresh for UDP socket, connected over "), refreshed);
    EXPECT_EQ(log.Count("Received error response to REFRESH: 438"), 1u);
    // Each pass ends in one success, and the refused refresh was sent twice. If the 40th refresh
    // met the 438, the log holds 40 successes and 41 requests.
    EXPECT_EQ(log.Count("Sent TURN refresh ALLOCATE request for allocation"), refreshed + 1);
    EXPECT_EQ(ZelTurnAllocationGetState(&s.allocation), ZEL_TURNALLOCATIONSTATE_Allocated);
    // The stale nonce is dealt with inside the client: neither the state nor the listener shows
    // it, and in particular no credentials are asked for.
    EXPECT_EQ(s.heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)"}));
    ZelTurnAllocationStopNow(&s.allocation);
}

std::vector<ZelIpAddress> Ips(std::initializer_list<const char *> texts)
{
    std::vector<ZelIpAddress> ips;
    for (const char *t : texts) {
        ZelIpAddress ip;
        EXPECT_NE(ZelIpAddressConstructFromString(&ip, t), nullptr) << t;
        ips.push_back(ip);
    }
    return ips;
}

// Returns what the allocation answered. The list is destructed straight after the call, so callers
// have nothing to release, and the addresses are known to the allocation afterwards only if the
// call itself took them over.
bool AddPermissions(ZelTurnAllocation *allocation, std::initializer_list<const char *> texts)
{
    ZelVector_ZelIpAddress peers;
    ZelVector_ZelIpAddressConstruct(&peers, ZelAllocatorGetDefault());
    for (const ZelIpAddress &ip : Ips(texts)) EXPECT_TRUE(ZelVector_ZelIpAddressPushBack(&peers, &ip));
    const bool ok = ZelTurnAllocationAddPermissions(allocation, &peers);
    ZelVector_ZelIpAddressDestruct(&peers);
    return ok;
}

TEST_F(TurnCoturnTest, PermissionsAreBatchedInstalledRefusedAndRefreshed)
{
    REQUIRE_COTURN();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    ZelLogCapture log("all@ZelTurn");
    zeltest::VirtualClock clock;
    Session s;
    ASSERT_NE(ZelTurnClientConstruct(&s.client, transport_, NewSocket(), Timers(), nullptr, heap_), nullptr);
    ASSERT_TRUE(Server(coturn, &s.destination, heap_));
    ASSERT_NE(ZelTurnAllocationConstruct(&s.allocation, &s.client, 1, 17, false, nullptr, &s.destination, &s.heard.table), nullptr);
    s.built = true;
    ASSERT_TRUE(UpdateAllocationCredentials(&s.destination, zeltest::Coturn::kUser, zeltest::Coturn::kPassword));
    ZelSocketStatus status;
    ASSERT_TRUE(ZelTurnAllocationStart(&s.allocation, &status));

    // Before the allocation exists they wait; its success sends one request with both.
    ASSERT_TRUE(AddPermissions(&s.allocation, {"127.0.0.2", "127.0.0.3"}));
    ZelTurnPermissionState state;
    // The temporary vector lives until the end of the full expression, so the pointer into it is
    // valid for this call and must not be kept.
    ASSERT_TRUE(ZelTurnAllocationGetPermissionState(&s.allocation, &Ips({"127.0.0.2"})[0], &state));
    EXPECT_EQ(state, ZEL_TURNPERMISSIONSTATE_Pending);
    // Starting the client sets off the whole chain: the Allocate goes out, its success is
    // reported, and the two waiting addresses then travel in a single request. That gives two
    // events and one CREATE-PERMISSION.
    ASSERT_TRUE(ZelTurnClientStart(&s.client, &status));
    ASSERT_TRUE(s.heard.calls.WaitFor(2));
    EXPECT_EQ(s.heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)", "PermissionCreated(127.0.0.2 127.0.0.3, true)"}));
    EXPECT_EQ(log.Count("Successful TURN CreatePermission for 2 new permissions, 0 existing permissions on UDP allocation"), 1u);
    EXPECT_EQ(log.Count("Sent TURN CREATE-PERMISSION request"), 1u);

    // An installed address again: nothing sent. A new one: only it is reported.
    ASSERT_TRUE(AddPermissions(&s.allocation, {"127.0.0.3"}));
    // The unchanged count shows that nothing was sent for an address already installed. The call
    // still returns true, because the caller has what it asked for.
    EXPECT_EQ(log.Count("Sent TURN CREATE-PERMISSION request"), 1u);
    ASSERT_TRUE(AddPermissions(&s.allocation, {"127.0.0.4"}));
    ASSERT_TRUE(s.heard.calls.WaitFor(3));
    EXPECT_EQ(s.heard.Events().back(), "PermissionCreated(127.0.0.4, true)");
    // The request for the new address also carries the two installed ones, which are renewed by
    // it. The log counts them apart as 1 new and 2 existing, while the listener is told only of
    // the new one.
    EXPECT_EQ(log.Count("Successful TURN CreatePermission for 1 new permissions, 2 existing permissions on UDP allocation"), 1u);

    // The server refuses a multicast peer: only the new address is reported and removed.
    ASSERT_TRUE(AddPermissions(&s.allocation, {"224.0.0.1"}));
    ASSERT_TRUE(s.heard.calls.WaitFor(4));
    EXPECT_EQ(s.heard.Events().back(), "PermissionCreated(224.0.0.1, false)");
    EXPECT_EQ(log.Count("Received error response to CREATE-PERMISSION: 403"), 1u) << Dump(log);
    // A refused address is forgotten, so the query finds no entry at all instead of one in a
    // failed state. The 403 answered a request that also named the installed addresses, yet these
    // stay Installed.
    EXPECT_FALSE(ZelTurnAllocationGetPermissionState(&s.allocation, &Ips({"224.0.0.1"})[0], &state));
    ASSERT_TRUE(ZelTurnAllocationGetPermissionState(&s.allocation, &Ips({"127.0.0.4"})[0], &state));
    EXPECT_EQ(state, ZEL_TURNPERMISSIONSTATE_Installed);

    // The refresh carries the three installed permissions and reports nothing new.
    const std::size_t sent = log.Count("Sent TURN CREATE-PERMISSION request");
    // A TURN permission lasts 300 s, so a refresh at 240 s comes a minute before it would lapse.
    // The delay rule tested at the top gives the same figure for 300 s.
    clock.Advance(240 * kSec, &loop_);
    // The wait watches the log because the listener is told nothing of a refresh, so there is no
    // event to count.
    ASSERT_TRUE(zeltest::WaitUntil([&] {
        return log.Count("Successful TURN CreatePermission for 0 new permissions, 3 existing permissions on UDP allocation") == 1u;
    })) << Dump(log);
    EXPECT_EQ(log.Count("Sent TURN CREATE-PERMISSION request"), sent + 1);
    EXPECT_EQ(s.heard.Events().size(), 4u);

    ZelTurnAllocationStopNow(&s.allocation);
    // After the stop new addresses are refused at once, with a false result and a log line instead
    // of a PermissionCreated event.
    EXPECT_FALSE(AddPermissions(&s.allocation, {"127.0.0.5"}));
    EXPECT_EQ(log.Count("Not installing permissions for allocation"), 1u);
}

TEST_F(TurnCoturnTest, ChannelsCarryDataBothWaysAndIndicationsReachTheOwner)
{
    REQUIRE_COTURN();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    ZelLogCapture log("all@ZelTurn");
    Session s;
    ASSERT_NE(ZelTurnClientConstruct(&s.client, transport_, NewSocket(), Timers(), nullptr, heap_), nullptr);
    ZelSocketStatus status;
    ASSERT_TRUE(ZelTurnClientStart(&s.client, &status));
    ASSERT_TRUE(Server(coturn, &s.destination, heap_));
    ASSERT_NE(ZelTurnAllocationConstruct(&s.allocation, &s.client, 1, 17, false, nullptr, &s.destination, &s.heard.table), nullptr);
    s.built = true;
    ASSERT_TRUE(UpdateAllocationCredentials(&s.destination, zeltest::Coturn::kUser, zeltest::Coturn::kPassword));
    // All three peers share the loopback address and differ only in port: the first two get a
    // channel each, the third gets none.
    zeltest::UdpPeer peer, other, unbound;

    // Made before the allocation exists: it waits, then binds on the Allocate's success.
    static char firstName[] = "first";
    static char otherName[] = "other";
    ZelTurnChannel channel;
    ASSERT_NE(ZelTurnChannelConstruct(&channel, &s.allocation, peer.address(), firstName), nullptr);
    EXPECT_EQ(ZelTurnChannelGetState(&channel), ZEL_TURNCHANNELSTATE_Waiting);
    // The number is given out at construction, before anything is sent. 0x4000 is the lowest
    // channel number that TURN allows.
    EXPECT_EQ(ZelTurnChannelGetNumber(&channel), 0x4000);
    ASSERT_TRUE(ZelTurnAllocationStart(&s.allocation, &status));
    ASSERT_TRUE(s.heard.calls.WaitFor(2));
    EXPECT_EQ(s.heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)", "ChannelConnectComplete(0x4000, true, 0)"}));
    EXPECT_EQ(ZelTurnChannelGetState(&channel), ZEL_TURNCHANNELSTATE_Bound);
    ZelTurnPermissionState state;
    ASSERT_TRUE(ZelTurnAllocationGetPermissionState(&s.allocation, &peer.address()->ip, &state));
    // Binding a channel also permits its peer's address. This state differs from the Installed of
    // a requested permission, so the two origins can be told apart.
    EXPECT_EQ(state, ZEL_TURNPERMISSIONSTATE_ChannelInstalled);

    // The same peer gets the same channel; another peer the next number.
    ZelTurnChannel again, second;
    // A second construction for the same peer gives another handle on the existing channel. The
    // user data passed with it is ignored and the first one's is kept.
    ASSERT_NE(ZelTurnChannelConstruct(&again, &s.allocation, peer.address(), otherName), nullptr);
    EXPECT_EQ(again.core.object, channel.core.object);
    EXPECT_STREQ(static_cast<const char *>(ZelTurnChannelGetUserData(&again)), "first");
    // Releases this handle only; the channel itself lives on and carries data below.
    ZelTurnChannelDestruct(&again);
    ASSERT_NE(ZelTurnChannelConstruct(&second, &s.allocation, other.address(), otherName), nullptr);
    EXPECT_EQ(ZelTurnChannelGetNumber(&second), 0x4001);
    ASSERT_TRUE(s.heard.calls.WaitFor(3));
    EXPECT_EQ(s.heard.Events().back(), "ChannelConnectComplete(0x4001, true, 0)");

    // Out through the channel, in as ChannelData with its channel; from a peer without a channel
    // as a DATA indication (the address's permission is the channels').
    ZelSocketAddress relayed;
    ASSERT_TRUE(ZelTurnAllocationGetRelayedAddress(&s.allocation, &relayed));
    const std::string hello = "hello";
    // The message is split into "he" and "llo" to show that the pieces are gathered: the peer must
    // receive one datagram of 2 + 3 = 5 octets.
    const ZelGatherBuffer halves[] = {{hello.data(), 2}, {hello.data() + 2, 3}};
    ASSERT_TRUE(ZelTurnChannelSendMsg(&channel, halves, 2));
    EXPECT_EQ(peer.Receive(), "hello");
    peer.SendTo(relayed, "pong");
    ASSERT_TRUE(s.heard.calls.WaitFor(4));
    EXPECT_EQ(s.heard.Events().back(), "DataReceived(pong, 0x4000, " + peer.text() + ")");
    // TURN permissions look at the address and not at the port, so the permission that came with
    // the channels lets this third port through as well.
    unbound.SendTo(relayed, "stray");
    ASSERT_TRUE(s.heard.calls.WaitFor(5));
    EXPECT_EQ(s.heard.Events().back(), "DataReceived(stray, no channel, " + unbound.text() + ")");

    // One octet over the largest ChannelData is refused before anything is sent.
    std::string big(65536, 'x');
    // The length field of a ChannelData message has 16 bits, so 65535 is the most it can state and
    // 65536 is one too many. The check is local: the send returns false and the limit is logged.
    const ZelGatherBuffer whole[] = {{big.data(), ZelUint(big.size())}};
    EXPECT_FALSE(ZelTurnChannelSendMsg(&channel, whole, 1));
    EXPECT_EQ(log.Count("Unable to send message on turn channel 0x4000: length 65536 is greater than maximum TURN channel length 65535"),
              1u);

    // A stopped channel sends nothing and its number is no longer served.
    ASSERT_TRUE(ZelTurnChannelStop(&second));
    EXPECT_FALSE(ZelTurnChannelSendMsg(&second, halves, 2));
    EXPECT_EQ(log.Count("Not sending data on stopped TURN channel"), 1u);

    // Stopping the allocation closes the bound channel before the deallocation answers.
    ZelTurnAllocationStop(&s.allocation);
    // Events six and seven are the closing of the first channel and then of the allocation. The 17
    // is a status here, the same one that ends an interrupted start, and has nothing to do with
    // the protocol number given to the constructor.
    ASSERT_TRUE(s.heard.calls.WaitFor(7));
    EXPECT_EQ(s.heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)", "ChannelConnectComplete(0x4000, true, 0)",
                                                          "ChannelConnectComplete(0x4001, true, 0)", "DataReceived(pong, 0x4000, " + peer.text() + ")",
                                                          "DataReceived(stray, no channel, " + unbound.text() + ")",
                                                          "ChannelClosed(first, 17)", "Closed(0)"}));
    EXPECT_EQ(ZelTurnChannelGetState(&channel), ZEL_TURNCHANNELSTATE_Stopped);
    // The handles are released by hand while the session still lives; its destructor destructs the
    // allocation afterwards.
    ZelTurnChannelDestruct(&second);
    ZelTurnChannelDestruct(&channel);
}

TEST_F(TurnCoturnTest, APortPairRelaysOnAnEvenPortAndTheNextOne)
{
    REQUIRE_COTURN();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    // Locals are destroyed in reverse order, so the odd member, which was made with a pointer to
    // the even one, goes first.
    Session even, odd;
    ASSERT_NE(ZelTurnClientConstruct(&even.client, transport_, NewSocket(), Timers(), nullptr, heap_), nullptr);
    ZelSocketStatus status;
    ASSERT_TRUE(ZelTurnClientStart(&even.client, &status));
    ASSERT_TRUE(Server(coturn, &even.destination, heap_));
    ASSERT_TRUE(UpdateAllocationCredentials(&even.destination, zeltest::Coturn::kUser, zeltest::Coturn::kPassword));
    // The pair flag without another allocation makes this the even member. The odd one is made
    // further down by passing a pointer to this one.
    ASSERT_NE(ZelTurnAllocationConstruct(&even.allocation, &even.client, 1, 17, true, nullptr, &even.destination, &even.heard.table),
              nullptr);
    even.built = true;
    // The odd member shares the destination but needs a socket of its own: a server keeps one
    // allocation per client address.
    ASSERT_NE(ZelTurnClientConstruct(&odd.client, transport_, NewSocket(), Timers(), nullptr, heap_), nullptr);
    ASSERT_TRUE(ZelTurnClientStart(&odd.client, &status));
    // The copy shares the destination's state, credentials included. They were set on the even
    // one's destination only, and the odd allocation authenticates with them all the same.
    ASSERT_NE(ZelTurnDestinationConstructCopy(&odd.destination, &even.destination), nullptr);
    ASSERT_NE(ZelTurnAllocationConstruct(&odd.allocation, &odd.client, 1, 17, true, &even.allocation, &odd.destination,
                                         &odd.heard.table),
              nullptr);
    odd.built = true;

    // Started first, the odd member waits for the even one.
    ASSERT_TRUE(ZelTurnAllocationStart(&odd.allocation, &status));
    // In TURN the server answers a request for an even port with a token that reserves the next
    // port. The odd member cannot send its own request before that answer, so it waits although it
    // was started first.
    EXPECT_EQ(ZelTurnAllocationGetState(&odd.allocation), ZEL_TURNALLOCATIONSTATE_WaitingForPair);
    ASSERT_TRUE(ZelTurnAllocationStart(&even.allocation, &status));
    ASSERT_TRUE(even.heard.calls.WaitFor(1));
    ASSERT_TRUE(odd.heard.calls.WaitFor(1));
    EXPECT_EQ(even.heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)"}));
    EXPECT_EQ(odd.heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)"}));
    ZelSocketAddress evenRelay, oddRelay;
    ASSERT_TRUE(ZelTurnAllocationGetRelayedAddress(&even.allocation, &evenRelay));
    ASSERT_TRUE(ZelTurnAllocationGetRelayedAddress(&odd.allocation, &oddRelay));
    EXPECT_EQ(evenRelay.port % 2, 0);
    // If the even member got port 50000, the odd one must have 50001. The parity check above rules
    // out an adjacent pair that starts on an odd port.
    EXPECT_EQ(oddRelay.port, evenRelay.port + 1);
}

TEST_F(TurnCoturnTest, OverATcpControlConnectionChannelDataTravelsPadded)
{
    REQUIRE_COTURN();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    ZelSocketEngine *engines[] = {&engine_};
    // The fixture provides UDP only, so this test puts a TCP transport of its own on the same
    // engine. The objects made from it are not known to TearDown and have to be released here.
    ZelTcpTransport tcp{};
    ASSERT_NE(ZelTcpTransportConstruct(&tcp, engines, 1, heap_), nullptr);
    ZelTransport *transport = ZelTcpTransportGetTransport(&tcp);
    ZelSocketAddress local, server;
    ASSERT_NE(ZelSocketAddressConstructFromString(&local, "127.0.0.1:0"), nullptr);
    ASSERT_NE(ZelSocketAddressConstructFromString(&server, coturn.Address().c_str()), nullptr);
    ZelTransportAddress localAddress, serverAddress;
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&localAddress, transport, &local), nullptr);
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&serverAddress, transport, &server), nullptr);
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    // Not made with NewSocket(): TearDown destroys the recorded sockets through the UDP transport,
    // to which this one does not belong.
    ZelTransportSocket *socket = transport->plugIn->CreateSocket(transport, &localAddress, &status);
    ASSERT_NE(socket, nullptr) << status;
    zeltest::UdpPeer peer;
    static char name[] = "tcp";
    {
        // The inner scope ends the session, and with it the client that uses the socket, before
        // the socket and the transport are destroyed below.
        Session s;
        ASSERT_NE(ZelTurnClientConstruct(&s.client, transport, socket, Timers(), nullptr, heap_), nullptr);
        ASSERT_TRUE(ZelTurnClientStart(&s.client, &status));
        ASSERT_NE(ZelTurnDestinationConstruct(&s.destination, &serverAddress, heap_), nullptr);
        ASSERT_NE(ZelTurnAllocationConstruct(&s.allocation, &s.client, 1, 17, false, nullptr, &s.destination, &s.heard.table),
                  nullptr);
        s.built = true;
        ASSERT_TRUE(UpdateAllocationCredentials(&s.destination, zeltest::Coturn::kUser, zeltest::Coturn::kPassword));
        ASSERT_TRUE(ZelTurnAllocationStart(&s.allocation, &status));
        ASSERT_TRUE(s.heard.calls.WaitFor(1));
        ASSERT_EQ(s.heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)"}));
        ZelTurnChannel channel;
        // Made on an allocation that already exists, so the channel binds without waiting for
        // anything else.
        ASSERT_NE(ZelTurnChannelConstruct(&channel, &s.allocation, peer.address(), name), nullptr);
        ASSERT_TRUE(s.heard.calls.WaitFor(2));
        EXPECT_EQ(s.heard.Events().back(), "ChannelConnectComplete(0x4000, true, 0)");

        // Odd lengths: the stream carries padding after each message, the peer sees none of it.
        ZelSocketAddress relayed;
        ASSERT_TRUE(ZelTurnAllocationGetRelayedAddress(&s.allocation, &relayed));
        // Over a stream each ChannelData message is padded to a multiple of four octets. The
        // lengths 1, 5 and 7 need 3, 3 and 1 octets of padding, and the exact comparison shows
        // that none of it reaches the peer.
        for (const std::string text : {"a", "abcde", "abcdefg"}) {
            const ZelGatherBuffer one[] = {{text.data(), ZelUint(text.size())}};
            ASSERT_TRUE(ZelTurnChannelSendMsg(&channel, one, 1));
            EXPECT_EQ(peer.Receive(), text);
        }
        // In the other direction the client has to skip the padding itself: 1 octet after "xyz"
        // and 3 after "q". If it did not, it would read the second message from the wrong position
        // in the stream.
        peer.SendTo(relayed, "xyz");
        peer.SendTo(relayed, "q");
        ASSERT_TRUE(s.heard.calls.WaitFor(4));
        const std::vector<std::string> events = s.heard.Events();
        EXPECT_EQ(events[2], "DataReceived(xyz, 0x4000, " + peer.text() + ")");
        EXPECT_EQ(events[3], "DataReceived(q, 0x4000, " + peer.text() + ")");
        ZelTurnChannelDestruct(&channel);
    }
    // The socket and the addresses were made from the transport and so are released before it.
    transport->plugIn->DestroySocket(transport, socket);
    ZelTransportAddressDestruct(&localAddress);
    ZelTransportAddressDestruct(&serverAddress);
    ZelTcpTransportDestruct(&tcp);
}

TEST_F(TurnCoturnTest, StopNowSendsNothingAndTheQuotaRefusesASecondAllocation)
{
    REQUIRE_COTURN();
    // One allocation per user. Both sessions log in as the same user, so the second one is over
    // the limit although it has its own socket and client.
    zeltest::Coturn coturn({"--user-quota=1"});
    ASSERT_TRUE(coturn.ready());
    ZelLogCapture log("all@ZelTurn");
    Session first, second;
    for (Session *s : {&first, &second}) {
        ASSERT_NE(ZelTurnClientConstruct(&s->client, transport_, NewSocket(), Timers(), nullptr, heap_), nullptr);
        ZelSocketStatus status;
        ASSERT_TRUE(ZelTurnClientStart(&s->client, &status));
        ASSERT_TRUE(Server(coturn, &s->destination, heap_));
        ASSERT_NE(ZelTurnAllocationConstruct(&s->allocation, &s->client, 1, 17, false, nullptr, &s->destination, &s->heard.table),
                  nullptr);
        s->built = true;
        ASSERT_TRUE(UpdateAllocationCredentials(&s->destination, zeltest::Coturn::kUser, zeltest::Coturn::kPassword));
        ASSERT_TRUE(ZelTurnAllocationStart(&s->allocation, &status));
        // Waiting in each pass makes sure that the first session holds its allocation before the
        // second asks, so it is always the second that is refused.
        ASSERT_TRUE(s->heard.calls.WaitFor(1));
    }
    EXPECT_EQ(first.heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)"}));
    EXPECT_EQ(second.heard.Events(), (std::vector<std::string>{"StartComplete(false, 486)"}));
    // A refused start ends in Closed by way of StartComplete(false, 486) alone; no separate Closed
    // event follows.
    EXPECT_EQ(ZelTurnAllocationGetState(&second.allocation), ZEL_TURNALLOCATIONSTATE_Closed);

    // The short text matches each kind of request the client logs, so an equal count afterwards
    // excludes a deallocation as well as any other request.
    const std::size_t sentBefore = log.Count("Sent TURN");
    ZelTurnAllocationStopNow(&first.allocation);
    EXPECT_EQ(log.Count("Sent TURN"), sentBefore);
    EXPECT_EQ(ZelTurnAllocationGetState(&first.allocation), ZEL_TURNALLOCATIONSTATE_Closed);
    // An immediate stop does not call the listener, in contrast to ZelTurnAllocationStop, which
    // reports Closed once the server has answered.
    EXPECT_EQ(first.heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)"}));
}

TEST_F(TurnCoturnTest, StoppingBeforeTheAnswerOrWithTheClientEndsTheStart)
{
    REQUIRE_COTURN();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    struct Row {
        const char *name;
        bool byClient;
        const char *expected;
    } rows[] = {
        {"allocation stopped while allocating", false, "StartComplete(false, 17)"},
        {"client stopped while allocating", true, "StartComplete(false, 17)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Session s;
        ASSERT_NE(ZelTurnClientConstruct(&s.client, transport_, NewSocket(), Timers(), nullptr, heap_), nullptr);
        ZelSocketStatus status;
        ASSERT_TRUE(ZelTurnClientStart(&s.client, &status));
        ASSERT_TRUE(Server(coturn, &s.destination, heap_));
        ASSERT_NE(ZelTurnAllocationConstruct(&s.allocation, &s.client, 1, 17, false, nullptr, &s.destination, &s.heard.table),
                  nullptr);
        s.built = true;
        // No credentials: the 401 can only be answered by CredentialsRequired, so the allocation
        // waits for credentials when it is stopped.
        ASSERT_TRUE(ZelTurnAllocationStart(&s.allocation, &status));
        ASSERT_TRUE(s.heard.calls.WaitFor(1));
        ASSERT_EQ(ZelTurnAllocationGetState(&s.allocation), ZEL_TURNALLOCATIONSTATE_WaitingForCredentials);
        // Both ways must give the same result. In the row that stops the client, the session's
        // destructor stops it a second time, so ZelTurnClientStop has to accept a client that is
        // already stopped.
        if (row.byClient) ZelTurnClientStop(&s.client);
        else ZelTurnAllocationStop(&s.allocation);
        ASSERT_TRUE(s.heard.calls.WaitFor(2));
        // The start had not completed yet, so the stop ends it with StartComplete(false, 17) and
        // not with Closed.
        EXPECT_EQ(s.heard.Events(), (std::vector<std::string>{"CredentialsRequired(test.local)", row.expected}));
    }
}

TEST_F(TurnCoturnTest, RefusedAllocationsLeaveNothingBehind)
{
    ZelTransportSocket *socket = NewSocket();
    ASSERT_NE(socket, nullptr);
    ZelSocketAddress server;
    // No server is needed at this address: the client is never started, so nothing is sent to it.
    ASSERT_NE(ZelSocketAddressConstructFromString(&server, "127.0.0.1:3478"), nullptr);
    ZelTransportAddress address;
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&address, transport_, &server), nullptr);
    Heard heard;
    // An allocation may be refused at any step in here. Each object is therefore destructed only
    // inside the branch in which its construction succeeded, innermost first, so that every way
    // out has given back what it took. The socket and the address come from the fixture's heap and
    // are shared by all rounds.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelTurnClient client;
        if (ZelTurnClientConstruct(&client, transport_, socket, Timers(), nullptr, ledger) == nullptr) return;
        ZelTurnDestination destination;
        if (ZelTurnDestinationConstruct(&destination, &address, ledger) != nullptr) {
            ZelTurnAllocation allocation;
            if (ZelTurnAllocationConstruct(&allocation, &client, 1, 17, false, nullptr, &destination, &heard.table) != nullptr) {
                // The result is ignored on purpose: the update may itself be refused memory, and
                // the steps after it have to hold either way.
                UpdateAllocationCredentials(&destination, "user", "password");
                ZelVector_ZelIpAddress peers;
                ZelVector_ZelIpAddressConstruct(&peers, ledger);
                ZelIpAddress peer;
                bool built = true;
                for (const char *text : {"192.0.2.1", "192.0.2.2", "192.0.2.1"})
                    built = built && ZelIpAddressConstructFromString(&peer, text) != nullptr &&
                            ZelVector_ZelIpAddressPushBack(&peers, &peer);
                if (built && ZelTurnAllocationAddPermissions(&allocation, &peers)) {
                    ZelTurnPermissionState state;
                    EXPECT_TRUE(ZelTurnAllocationGetPermissionState(&allocation, &peer, &state));
                    EXPECT_EQ(state, ZEL_TURNPERMISSIONSTATE_Pending);
                } else if (built) {
                    ZelTurnPermissionState state;
                    EXPECT_FALSE(ZelTurnAllocationGetPermissionState(&allocation, &peer, &state));
                }
                ZelVector_ZelIpAddressDestruct(&peers);
                ZelSocketAddress peerAddress;
                ZelTurnChannel channel;
                if (ZelSocketAddressConstructFromString(&peerAddress, "192.0.2.1:5000") != nullptr &&
                    ZelTurnChannelConstruct(&channel, &allocation, &peerAddress, nullptr) != nullptr) {
                    // The null user data is accepted. The channel stays Waiting because neither
                    // the allocation nor the client was started.
                    EXPECT_EQ(ZelTurnChannelGetState(&channel), ZEL_TURNCHANNELSTATE_Waiting);
                    ZelTurnChannelDestruct(&channel);
                }
                ZelTurnAllocationDestruct(&allocation);
            }
            ZelTurnDestinationDestruct(&destination);
        }
        ZelTurnClientDestruct(&client);
    });
    // Guards the test itself: with too few rounds the refusals would have covered hardly any of
    // the construction.
    EXPECT_GT(rounds, 4u);
    ZelTransportAddressDestruct(&address);
    // Nothing was started, so neither the failed nor the successful constructions may have called
    // the listener.
    EXPECT_TRUE(heard.Events().empty());
}

TEST_F(TurnCoturnTest, ConstructionRefusesWhatItCannotServe)
{
    ZelSocketAddress local;
    ASSERT_NE(ZelSocketAddressConstructFromString(&local, "127.0.0.1:3478"), nullptr);
    ZelTransportAddress address;
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&address, transport_, &local), nullptr);
    ZelTurnClient client;
    ASSERT_NE(ZelTurnClientConstruct(&client, transport_, NewSocket(), Timers(), nullptr, heap_), nullptr);
    ZelTurnDestination destination;
    ASSERT_NE(ZelTurnDestinationConstruct(&destination, &address, heap_), nullptr);

    Heard full;
    Heard udpOnly;
    // The table may be changed after its construction. Without this slot a UDP allocation would
    // have nowhere to deliver data, so its constructor must refuse it.
    udpOnly.table.DataReceived = nullptr;
    ZelTurnAllocation other;
    // A valid allocation outside any pair, lent to the two rows that pass another allocation where
    // none, or only a paired one, is allowed.
    ASSERT_NE(ZelTurnAllocationConstruct(&other, &client, 1, 17, false, nullptr, &destination, &full.table), nullptr);
    // Each row breaks a single rule, so the logged reason is unambiguous. The protocol numbers are
    // the IP ones: 17 is UDP, 6 is TCP, 132 is SCTP. The texts are matched literally and have to
    // change together with the log messages.
    const struct Row {
        const char *name;
        ZelUint8 protocol;
        bool portPair;
        bool withOther;
        Heard *listener;
        const char *text;
    } rows[] = {
        {"UDP without DataReceived", 17, false, false, &udpOnly, "Missing necessary listener plug-in callbacks for TURN/UCP allocation"},
        {"TCP without connection slots", 6, false, false, &full, "Missing necessary listener plug-in callbacks for TURN/TCP allocation"},
        {"neither UDP nor TCP", 132, false, false, &full, "Unsupported transport type 132 for TURN"},
        {"other allocation without a pair", 17, false, true, &full,
         "non-NULL otherAllocation passed to TURN allocation when portPair==FALSE"},
        {"pair with an allocation outside any pair", 17, true, true, &full,
         "Requested otherAllocation for port pair was not configured as a port pair"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row, so the count of one belongs to this row alone.
        ZelLogCapture log("all@ZelTurn");
        ZelTurnAllocation a;
        // A refused construction leaves nothing to destruct, so a is simply dropped.
        EXPECT_EQ(ZelTurnAllocationConstruct(&a, &client, 1, row.protocol, row.portPair, row.withOther ? &other : nullptr,
                                             &destination, &row.listener->table),
                  nullptr);
        EXPECT_EQ(log.Count(row.text), 1u);
    }
    // An even member takes one odd partner; the odd member cannot be paired again; TCP ignores
    // the pair request.
    ZelTurnAllocation even, odd, third, tcp;
    ASSERT_NE(ZelTurnAllocationConstruct(&even, &client, 1, 17, true, nullptr, &destination, &full.table), nullptr);
    ASSERT_NE(ZelTurnAllocationConstruct(&odd, &client, 1, 17, true, &even, &destination, &full.table), nullptr);
    {
        ZelLogCapture log("all@ZelTurn");
        EXPECT_EQ(ZelTurnAllocationConstruct(&third, &client, 1, 17, true, &even, &destination, &full.table), nullptr);
        EXPECT_EQ(log.Count("Requested otherAllocation for port pair is already a member of another port pair"), 1u);
        // The odd member is in a pair too, but the reason logged is that it does not have the even
        // port.
        EXPECT_EQ(ZelTurnAllocationConstruct(&third, &client, 1, 17, true, &odd, &destination, &full.table), nullptr);
        EXPECT_EQ(log.Count("Requested otherAllocation for port pair was not an even port"), 1u);
        Heard tcpListener;
        // A lambda without captures converts to the plain function pointer that the table holds.
        // The four bodies can stay empty because the allocation is only constructed and never
        // started.
        tcpListener.table.NewConnection = [](ZelTurnAllocationListenerPlugIn *, ZelTurnAllocation *, ZelTurnConnection *) -> void * {
            return nullptr;
        };
        tcpListener.table.ConnectionConnectComplete = [](ZelTurnAllocationListenerPlugIn *, ZelTurnAllocation *, ZelTurnConnection *,
                                                         ZelBool, ZelInt) {};
        tcpListener.table.ConnectionClosed = [](ZelTurnAllocationListenerPlugIn *, ZelTurnAllocation *, ZelTurnConnection *, ZelInt) {};
        tcpListener.table.ConnectionDataReceived = [](ZelTurnAllocationListenerPlugIn *, ZelTurnAllocation *, const ZelUint8 *, ZelUint,
                                                      ZelTurnConnection *) {};
        // With the four connection slots filled the TCP allocation is accepted. The pair flag is
        // logged and dropped here, whereas a wrong pairing for UDP makes the construction fail.
        ASSERT_NE(ZelTurnAllocationConstruct(&tcp, &client, 1, 6, true, nullptr, &destination, &tcpListener.table), nullptr);
        EXPECT_EQ(log.Count("Ignoring port pair request for TURN/TCP allocation"), 1u);
        // Destructed inside the scope, while the listener table it was given still exists.
        ZelTurnAllocationDestruct(&tcp);
    }
    // The odd member goes before the even one it was paired with, and the allocations before the
    // destination and the client they were made on.
    ZelTurnAllocationDestruct(&odd);
    ZelTurnAllocationDestruct(&even);
    ZelTurnAllocationDestruct(&other);
    ZelTurnDestinationDestruct(&destination);
    ZelTurnClientDestruct(&client);
    ZelTransportAddressDestruct(&address);
}

} // namespace
