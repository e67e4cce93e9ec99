// Refused allocations through a whole exchange with a remote agent on the in-memory datagram
// transport: a request before checks (a pending pair), the remote state and candidates, checks and
// the triggered check towards a remote peer-reflexive candidate, answers making valid pairs (one
// with a local peer-reflexive candidate), nominations, and a remote restart making a second
// instance. Whichever allocation is refused, everything that was made is released (the ledger
// checks) and nothing asserts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Stun/ZelStunMessage.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"

namespace ice_refusal_test {

constexpr char kPeerUfrag[] = "peer";
constexpr char kPeerPassword[] = "peerPasswordOf22chars!";

ZelSocketAddress At(const char *text)
{
    ZelSocketAddress sa;
    EXPECT_NE(ZelSocketAddressConstructFromString(&sa, text), nullptr);
    return sa;
}

// The bytes of a message, or empty when a step was refused (the heap is never refused here: these
// are the remote agent's).
std::string Wire(ZelStunMessage *msg)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, heap);
    std::string out;
    if (ZelStunMessageEncode(msg, &wire, heap)) out.assign(reinterpret_cast<const char *>(wire.data), wire.length);
    ZelDataBufferDestruct(&wire);
    return out;
}

// The remote agent's check to us, as "local:peer", from `from`.
std::string Check(const std::string &localUfrag, const std::string &localPassword, bool useCandidate)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelStunMessage msg;
    const std::string user = localUfrag + ":" + kPeerUfrag;
    EXPECT_NE(ZelIceBuildBindingRequest(&msg, user.data(), user.size(), localPassword.data(), localPassword.size(), 1862270975u,
                                        true, useCandidate, true, false, 1, heap),
              nullptr);
    std::string out = Wire(&msg);
    ZelStunMessageDestruct(&msg);
    return out;
}

// Answers every request the agent sent (recorded by the fake) as the remote agent would: a success
// mapping the agent's address, or, for every third, another port (a peer-reflexive local one).
void AnswerAll(ZelFakeTransport &fake)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    std::vector<ZelFakeDatagram> sent;
    sent.swap(fake.datagrams);
    int n = 0;
    for (const ZelFakeDatagram &d : sent) {
        ZelDataBuffer packet;
        ZelDataBufferConstruct(&packet, d.bytes.size() + 1, heap);
        std::memcpy(packet.data, d.bytes.data(), d.bytes.size());
        packet.length = ZelUint(d.bytes.size());
        ZelStunMessage request;
        ZelBool isError = false;
        if (ZelStunMessageConstructFromBuffer(&request, &packet, true, &isError, heap) != nullptr) {
            if (ZelStunMessageGetClass(&request) == ZEL_STUNMESSAGE_CLASS_Request) {
                ZelStunMessage response;
                ZelStunMessageConstructResponse(&response, ZEL_STUNMESSAGE_CLASS_SuccessResponse, &request, heap);
                ZelSocketAddress mapped = d.from;
                if (++n % 3 == 0) mapped.port = ZelUint16(mapped.port + 1000);
                ZelStunAttribute a;
                ZelStunAttributeConstructXorMappedAddress(&a, &mapped, &response.transactionId, heap);
                ZelStunMessageAppendAttribute(&response, &a);
                ZelStunAttributeDestruct(&a);
                ZelStunMessageAddMessageIntegrity(&response, kPeerPassword, std::strlen(kPeerPassword), heap);
                ZelStunMessageAddFingerprint(&response, heap);
                for (ZelFakeSocket *s : fake.sockets) {
                    if (ZelSocketAddressEqual(&s->local, &d.from)) fake.InjectPacket(&s->base, d.to, Wire(&response));
                }
                ZelStunMessageDestruct(&response);
            }
            ZelStunMessageDestruct(&request);
        }
        ZelDataBufferDestruct(&packet);
    }
    fake.Pump();
}

TEST(IceRefusal, AWholeExchangeUnderRefusedAllocationsLeavesNothing)
{
    ASSERT_TRUE(ZelIceInitialize());
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelTimerManager tm;
    ASSERT_NE(ZelTimerManagerConstruct(&tm, 8, 1, heap), nullptr);
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    bool selected = false; // the exchange got as far as a selected pair
    const auto exchange = [&](ZelLedgerAllocator &l) {
        ZelFakeTransport fake("UDP", "Fake UDP", true);
        ZelIceMultimediaSession session;
        if (ZelIceMultimediaSessionConstruct(&session, &tm, l) == nullptr) return;
        ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(&session);
        const std::string localUfrag = ZelStringCStr(&impl->localUfrag);
        const std::string localPassword = ZelStringCStr(&impl->localPassword);
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        ZelTransportAddress a;
        const ZelSocketAddress local = At("127.0.0.1:0");
        ZelTransportAddressConstructFromSocketAddress(&a, fake.transport(), &local);
        ZelVector_ZelTransportAddressPushBack(&v, &a);
        ZelTransportAddressDestruct(&a);
        ZelIceMediaStream st;
        if (ZelIceMediaStreamConstruct(&st, 1, &session, &v, nullptr, nullptr, nullptr, nullptr, l) != nullptr) {
            if (ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr) && !fake.sockets.empty()) {
                ZelTransportSocket *socket = &fake.sockets.front()->base;
                // Before the remote state: answered and kept as a pending pair.
                fake.InjectPacket(socket, At("127.0.0.1:7000"), Check(localUfrag, localPassword, false));
                ZelString u, p;
                ZelStringConstructDefault(&u, heap);
                ZelStringConstructDefault(&p, heap);
                ZelStringAssignCStr(&u, kPeerUfrag);
                ZelStringAssignCStr(&p, kPeerPassword);
                ZelIceMediaStreamSetRemoteIceState(&st, &u, &p, false, true, nullptr);
                ZelVector_ZelTransportAddressClear(&v);
                const ZelSocketAddress remote = At("127.0.0.1:7001");
                ZelTransportAddressConstructFromSocketAddress(&a, fake.transport(), &remote);
                ZelTransportAddressSetFoundation(&a, "1", heap);
                ZelTransportAddressSetPriority(&a, 2130706431u);
                ZelVector_ZelTransportAddressPushBack(&v, &a);
                ZelTransportAddressDestruct(&a);
                ZelIceMediaStreamSetRemoteAddresses(&st, 1, nullptr, &v);
                // Checks (and the triggered one from the pending pair), their answers, nominations.
                ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, nullptr, nullptr);
                fake.Pump();
                for (int i = 0; i < 3; ++i) AnswerAll(fake);
                ZelTransportAddress chosen;
                ZelTransportAddressConstruct(&chosen, nullptr);
                selected = ZelIceMediaStreamGetSelectedLocalAddress(&st, 1, nullptr, &chosen);
                ZelTransportAddressDestruct(&chosen);
                // A check from an unknown address after checks started.
                fake.InjectPacket(socket, At("127.0.0.1:7002"), Check(localUfrag, localPassword, true));
                AnswerAll(fake);
                // The remote side restarts: a second instance.
                ZelStringAssignCStr(&u, "peer2");
                ZelIceMediaStreamInstance second;
                ZelSharedPtrConstructEmpty(&second);
                ZelIceMediaStreamSetRemoteIceState(&st, &u, &p, false, false, &second);
                ZelSharedPtrDestruct(&second);
                ZelStringDestruct(&p);
                ZelStringDestruct(&u);
            }
            ZelIceMediaStreamDestruct(&st);
        }
        ZelVector_ZelTransportAddressDestruct(&v);
        ZelIceMultimediaSessionDestruct(&session);
    };
    {
        ZelLedgerAllocator whole; // nothing refused: the exchange reaches a selected pair
        exchange(whole);
        EXPECT_TRUE(selected);
    }
    const std::size_t rounds = ZelForEachRefusal(exchange);
    EXPECT_GT(rounds, 50u);
    ZelTimerManagerDestruct(&tm);
    ZelIceUninitialize();
}

} // namespace ice_refusal_test
