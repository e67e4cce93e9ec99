// Timed ICE behaviour on the virtual clock and the in-memory datagram transport: the controlling
// side's wait for better pairs (a lower pair confirmed while a higher one is still being checked is
// not nominated at once; the nomination timer waits twice the longest check, at least Ta, and no
// less than 400 ms, then nominates the best confirmed pair); and the keepalives of a
// server-reflexive candidate towards the STUN server, which keep it while the mapping stays and
// invalidate it when the mapping changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Stun/ZelStunMessage.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelVirtualClock.h"

namespace ice_nomination_test {

// Two tests drive an agent with no real network or waiting: the fake transport records what the
// agent sends, and helpers turn a recorded request into the answer a peer or STUN server would
// give and inject it at the agent's socket. Time moves when a test runs the virtual clock, so a
// deadline is pinned by looking one millisecond before it and again on it. Streams, sessions and
// the timer manager are destructed by hand in that order, the reverse of their construction.
constexpr ZelTime kMs = 1000000;
// Serves both as the remote password given to the agent and as the key that signs the peer's
// answers; the two must agree or the agent could not verify them.
constexpr char kRemotePassword[] = "remotePasswordOf22chrs";

ZelSocketAddress At(const char *text)
{
    ZelSocketAddress sa;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_NE(ZelSocketAddressConstructFromString(&sa, text), nullptr);
    return sa;
}

// The requests the agent sent to `to` since the last look, as (has USE-CANDIDATE, bytes).
std::vector<std::pair<bool, std::string>> RequestsTo(ZelFakeTransport &fake, const ZelSocketAddress &to, std::size_t *seen)
{
    std::vector<std::pair<bool, std::string>> out;
    // The cursor moves past datagrams to other addresses too, so each destination needs a cursor
    // of its own; sharing one would lose requests.
    for (; *seen < fake.datagrams.size(); ++*seen) {
        const ZelFakeDatagram &d = fake.datagrams[*seen];
        if (!ZelSocketAddressEqual(&d.to, &to)) continue;
        ZelDataBuffer packet;
        ZelDataBufferConstruct(&packet, d.bytes.size(), ZelAllocatorGetDefault());
        std::memcpy(packet.data, d.bytes.data(), d.bytes.size());
        packet.length = ZelUint(d.bytes.size());
        ZelStunMessage msg;
        ZelBool isError = false;
        // Packets that do not decode as STUN are left out, and only a message that was constructed
        // is destructed.
        if (ZelStunMessageConstructFromBuffer(&msg, &packet, true, &isError, ZelAllocatorGetDefault()) != nullptr) {
            // The raw bytes are kept so that Answer can later rebuild this very request,
            // transaction ID included.
            out.emplace_back(ZelStunMessageFindAttribute(&msg, ZEL_STUNATTRIBUTETYPE_UseCandidate) != nullptr, d.bytes);
            ZelStunMessageDestruct(&msg);
        }
        ZelDataBufferDestruct(&packet);
    }
    return out;
}

// The remote agent's success answer to the request, from `from` to the agent's socket.
void Answer(ZelFakeTransport &fake, const std::string &request, const ZelSocketAddress &from)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelDataBuffer packet;
    ZelDataBufferConstruct(&packet, request.size(), heap);
    std::memcpy(packet.data, request.data(), request.size());
    packet.length = ZelUint(request.size());
    ZelStunMessage req, response;
    ZelBool isError = false;
    // In a void helper a failed ASSERT ends the helper and not the test, which runs on and fails
    // at its later expectations.
    ASSERT_NE(ZelStunMessageConstructFromBuffer(&req, &packet, true, &isError, heap), nullptr);
    ASSERT_NE(ZelStunMessageConstructResponse(&response, ZEL_STUNMESSAGE_CLASS_SuccessResponse, &req, heap), nullptr);
    // The tests here give the agent a single local address, so its socket is the first one.
    ZelFakeSocket *socket = fake.sockets.front();
    ZelStunAttribute a;
    // The peer reports the socket's own address, as it would with no NAT between, so the check
    // reveals no new reflexive address.
    ASSERT_NE(ZelStunAttributeConstructXorMappedAddress(&a, &socket->local, &response.transactionId, heap), nullptr);
    ASSERT_TRUE(ZelStunMessageAppendAttribute(&response, &a));
    ZelStunAttributeDestruct(&a);
    // The order is fixed by STUN: the integrity value covers the attributes before it, and
    // FINGERPRINT has to come last. An attribute added afterwards would not be protected.
    ASSERT_TRUE(ZelStunMessageAddMessageIntegrity(&response, kRemotePassword, std::strlen(kRemotePassword), heap));
    ASSERT_TRUE(ZelStunMessageAddFingerprint(&response, heap));
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, heap);
    ASSERT_TRUE(ZelStunMessageEncode(&response, &wire, heap));
    ASSERT_TRUE(fake.InjectPacket(&socket->base, from, std::string(reinterpret_cast<const char *>(wire.data), wire.length)));
    ZelDataBufferDestruct(&wire);
    ZelStunMessageDestruct(&response);
    ZelStunMessageDestruct(&req);
    ZelDataBufferDestruct(&packet);
}

TEST(IceNomination, ALowerPairWaitsForTheNominationTimerBoundByTheLongestCheck)
{
    struct Row {
        // Twice 30 ms is 60 ms, so the first row meets the 400 ms floor; twice 350 ms is 700 ms,
        // so the second is set by the check itself. Together they cover both sides of the limit.
        ZelTime checkTook, delay;
    } rows[] = {{30 * kMs, 400 * kMs}, {350 * kMs, 700 * kMs}};
    ASSERT_TRUE(ZelIceInitialize());
    ZelAllocator *heap = ZelAllocatorGetDefault();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.checkTook / kMs);
        zeltest::VirtualClock clock;
        ZelTimerManager tm;
        ASSERT_NE(ZelTimerManagerConstruct(&tm, 8, 1, heap), nullptr);
        // The callback has nothing to do, since the test itself runs the timers through the clock.
        ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        {
            // This block ends before the timer manager is destructed, because the session and its
            // stream are built on that manager.
            ZelFakeTransport fake("UDP", "Fake UDP", true);
            ZelIceMultimediaSession session;
            ASSERT_EQ(ZelIceMultimediaSessionConstruct(&session, &tm, heap), &session);
            ZelVector_ZelTransportAddress v;
            ZelVector_ZelTransportAddressConstruct(&v, heap);
            ZelTransportAddress a;
            // Port 0 leaves the choice to the transport; Answer reads the real port from the
            // socket.
            const ZelSocketAddress local = At("127.0.0.1:0");
            ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&a, fake.transport(), &local), nullptr);
            ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &a));
            ZelTransportAddressDestruct(&a);
            ZelIceMediaStream st;
            ASSERT_EQ(ZelIceMediaStreamConstruct(&st, 1, &session, &v, nullptr, nullptr, nullptr, nullptr, heap), &st);
            ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));
            ZelString u, p;
            ZelStringConstructDefault(&u, heap);
            ZelStringConstructDefault(&p, heap);
            ZelStringAssignCStr(&u, "rUfr");
            ZelStringAssignCStr(&p, kRemotePassword);
            ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&st, &u, &p, false, true, nullptr)); // the offerer controls
            ZelStringDestruct(&p);
            ZelStringDestruct(&u);
            // Two remote candidates: the better one is checked first and never answered.
            const ZelSocketAddress better = At("127.0.0.1:7001"), lower = At("127.0.0.1:7002");
            ZelVector_ZelTransportAddressClear(&v);
            for (auto [sa, priority] : {std::pair{better, 2130706431u}, std::pair{lower, 1694498815u}}) {
                ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&a, fake.transport(), &sa), nullptr);
                // In ICE, pairs sharing a foundation can start frozen behind one another; two
                // foundations let the lower pair be checked while the better one is unanswered.
                ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, priority == 2130706431u ? "1" : "2", heap));
                ZelTransportAddressSetPriority(&a, priority);
                ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &a));
                ZelTransportAddressDestruct(&a);
            }
            ASSERT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&st, 1, nullptr, &v));
            ZelVector_ZelTransportAddressDestruct(&v);
            ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, nullptr, nullptr));
            std::size_t seenBetter = 0, seenLower = 0;
            // Starting sends one check at once, and it goes to the remote candidate of higher
            // priority.
            EXPECT_EQ(RequestsTo(fake, better, &seenBetter).size(), 1u);
            // The lower check has to leave at the end of this run, as checkTook is counted from
            // here. Sent 5 ms earlier, a 350 ms check would measure 355 ms and the wait would be
            // 710 ms instead of 700.
            clock.RunFor(&tm, 20 * kMs); // the next tick checks the lower pair
            auto lowerChecks = RequestsTo(fake, lower, &seenLower);
            ASSERT_EQ(lowerChecks.size(), 1u);
            // An ordinary check carries no USE-CANDIDATE; the agent nominates with a separate
            // request later.
            EXPECT_FALSE(lowerChecks[0].first);

            // The lower pair's answer comes after checkTook; the better one is still in progress.
            clock.RunFor(&tm, r.checkTook);
            // Called just to move the cursor, so these repeats are not taken for requests sent
            // after the answer.
            RequestsTo(fake, lower, &seenLower); // its retransmissions meanwhile
            // The first transmission is answered; retransmissions carry the same transaction ID,
            // so the agent still matches it.
            Answer(fake, lowerChecks[0].second, lower);
            fake.Pump();
            // Stops one millisecond short of the deadline. The better check must still be
            // unfinished at the deadline, which for the second row is 20 + 350 + 700 = 1070 ms
            // after the start.
            clock.RunFor(&tm, r.delay - kMs);
            for (const auto &[useCandidate, bytes] : RequestsTo(fake, lower, &seenLower)) EXPECT_FALSE(useCandidate);
            clock.RunFor(&tm, kMs);
            const auto nominations = RequestsTo(fake, lower, &seenLower);
            // Exactly one: the answered check is no longer repeated, so the nomination is all that
            // goes to this address in the last millisecond.
            ASSERT_EQ(nominations.size(), 1u);
            EXPECT_TRUE(nominations[0].first); // the best confirmed pair, with USE-CANDIDATE
            // The better candidate may have received retransmissions, but none that nominates it.
            for (const auto &[useCandidate, bytes] : RequestsTo(fake, better, &seenBetter)) EXPECT_FALSE(useCandidate);
            ZelIceMediaStreamDestruct(&st);
            ZelIceMultimediaSessionDestruct(&session);
        }
        ZelTimerManagerDestruct(&tm);
    }
    ZelIceUninitialize();
}

// The STUN server's answer to the agent's last request to it, mapping to `mapped`.
void ServerAnswer(ZelFakeTransport &fake, const ZelFakeDatagram &request, const char *mapped)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelDataBuffer packet;
    ZelDataBufferConstruct(&packet, request.bytes.size(), heap);
    std::memcpy(packet.data, request.bytes.data(), request.bytes.size());
    packet.length = ZelUint(request.bytes.size());
    ZelStunMessage req, response;
    ZelBool isError = false;
    ASSERT_NE(ZelStunMessageConstructFromBuffer(&req, &packet, true, &isError, heap), nullptr);
    // A bare Binding request: nothing but its FINGERPRINT.
    ASSERT_EQ(ZelVector_ZelStunAttributeSize(&req.attributes), 1u);
    // Unlike Answer, this adds no integrity: the request carried no credentials, so there is no
    // key to sign with.
    ASSERT_NE(ZelStunMessageConstructResponse(&response, ZEL_STUNMESSAGE_CLASS_SuccessResponse, &req, heap), nullptr);
    // The mapping is chosen by the test and differs from the socket's address, as behind a NAT;
    // that is what makes a server-reflexive candidate.
    const ZelSocketAddress to = At(mapped);
    ZelStunAttribute a;
    ASSERT_NE(ZelStunAttributeConstructXorMappedAddress(&a, &to, &response.transactionId, heap), nullptr);
    ASSERT_TRUE(ZelStunMessageAppendAttribute(&response, &a));
    ZelStunAttributeDestruct(&a);
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, heap);
    ASSERT_TRUE(ZelStunMessageEncode(&response, &wire, heap));
    // The answer comes from the address the request was sent to, so the agent sees it arrive from
    // its server.
    ASSERT_TRUE(fake.InjectPacket(&fake.sockets.front()->base, request.to, std::string(reinterpret_cast<const char *>(wire.data), wire.length)));
    ZelDataBufferDestruct(&wire);
    ZelStunMessageDestruct(&response);
    ZelStunMessageDestruct(&req);
    ZelDataBufferDestruct(&packet);
}

TEST(IceServerReflexiveKeepalive, TheMappingIsKeptAliveAndAChangedOneInvalidatesTheCandidate)
{
    ASSERT_TRUE(ZelIceInitialize());
    ZelAllocator *heap = ZelAllocatorGetDefault();
    zeltest::VirtualClock clock;
    ZelTimerManager tm;
    ASSERT_NE(ZelTimerManagerConstruct(&tm, 8, 1, heap), nullptr);
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    {
        ZelFakeTransport fake("UDP", "Fake UDP", true);
        ZelIceMultimediaSession session;
        ASSERT_EQ(ZelIceMultimediaSessionConstruct(&session, &tm, heap), &session);
        // Has to be set before gathering starts, since gathering is what sends the first request
        // to the server.
        ASSERT_TRUE(ZelIceMultimediaSessionSetStunServer(&session, "127.0.0.1", 3478));
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        ZelTransportAddress a;
        const ZelSocketAddress local = At("127.0.0.1:0");
        ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&a, fake.transport(), &local), nullptr);
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &a));
        ZelTransportAddressDestruct(&a);
        ZelIceMediaStream st;
        ASSERT_EQ(ZelIceMediaStreamConstruct(&st, 1, &session, &v, nullptr, nullptr, nullptr, nullptr, heap), &st);
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));
        const ZelSocketAddress server = At("127.0.0.1:3478");
        const auto lastToServer = [&]() -> const ZelFakeDatagram * {
            // The test comes before the decrement, so with three datagrams i is 2, 1, 0 inside the
            // loop, and an empty list ends at once without wrapping. The pointer returned is good
            // only until the list is changed, so it is fetched again after each clear.
            for (std::size_t i = fake.datagrams.size(); i-- > 0;) {
                if (ZelSocketAddressEqual(&fake.datagrams[i].to, &server)) return &fake.datagrams[i];
            }
            return nullptr;
        };
        const auto reflexive = [&]() {
            // The vector is shared by all calls, so it is emptied first; otherwise candidates from
            // an earlier look would be counted again.
            ZelVector_ZelTransportAddressClear(&v);
            EXPECT_TRUE(ZelIceMediaStreamGetLocalCandidates(&st, 1, nullptr, &v, true));
            std::vector<std::string> out;
            for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(&v); ++i) {
                const ZelTransportAddress *c = ZelVector_ZelTransportAddressAt(&v, i);
                // The host candidate is reported too and is skipped here.
                if (*ZelTransportAddressGetType(c) != ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive) continue;
                char text[ZEL_SOCKETADDRESS_MAX_TEXT + 8];
                ZelSocketAddressAsStr(ZelTransportAddressGetAddress(c), text, sizeof text);
                out.push_back(text);
            }
            return out;
        };
        // Gathering asks the server at once; its answer makes the candidate Valid.
        const ZelFakeDatagram *request = lastToServer();
        ASSERT_NE(request, nullptr);
        ServerAnswer(fake, *request, "198.51.100.1:5000");
        EXPECT_EQ(reflexive(), std::vector<std::string>{"198.51.100.1:5000"});

        // Each keepalive interval a bare request; the same mapping keeps the candidate.
        const ZelTime interval = ZelIceMultimediaSessionGetImpl(&session)->keepaliveInterval;
        // Cleared so that lastToServer cannot find the gathering request and mistake it for a
        // keepalive.
        fake.datagrams.clear();
        // Virtual time stood still while the answer was handled, so the interval counts from that
        // moment: nothing one millisecond early, a request on the dot.
        clock.RunFor(&tm, interval - kMs);
        EXPECT_EQ(lastToServer(), nullptr);
        clock.RunFor(&tm, kMs);
        request = lastToServer();
        ASSERT_NE(request, nullptr);
        ServerAnswer(fake, *request, "198.51.100.1:5000");
        EXPECT_EQ(reflexive(), std::vector<std::string>{"198.51.100.1:5000"});

        // A changed mapping: the candidate is no longer Valid, and no keepalive follows.
        fake.datagrams.clear();
        clock.RunFor(&tm, interval);
        request = lastToServer();
        ASSERT_NE(request, nullptr);
        // Just the port differs, 5001 for 5000, which is enough for the mapping to count as
        // changed.
        ServerAnswer(fake, *request, "198.51.100.1:5001");
        EXPECT_TRUE(reflexive().empty());
        fake.datagrams.clear();
        // Two intervals leave room for a keepalive that was still scheduled to show itself.
        clock.RunFor(&tm, 2 * interval);
        EXPECT_EQ(lastToServer(), nullptr);
        ZelVector_ZelTransportAddressDestruct(&v);
        ZelIceMediaStreamDestruct(&st);
        ZelIceMultimediaSessionDestruct(&session);
    }
    ZelTimerManagerDestruct(&tm);
    ZelIceUninitialize();
}

} // namespace ice_nomination_test
