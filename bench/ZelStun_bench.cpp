// link: zel_stun zel_transport zel_base zel_testsupport zel_testnice
// STUN on the receive path.
//  - Decoding a signed Binding request (the RFC 5769 sample with USERNAME, PRIORITY,
//    ICE-CONTROLLED, MESSAGE-INTEGRITY and FINGERPRINT) and checking its MESSAGE-INTEGRITY, against
//    libnice's stun_agent_validate on the same bytes with the same short-term password.
//  - A non-STUN datagram (an RTP-like packet) through the STUN endpoint's ProcessPacket (the
//    temporary connection of each datagram, the copy, the decode attempt, onNonStunData): the
//    receive path of RTP on an ICE socket, against a bare recvfrom loop on the same traffic.
// Run: taskset -c N build/bench/bench/ZelStun_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <stun/stunagent.h>
}

#include "Os/ZelMemory.h"
#include "Os/ZelTimer.h"
#include "Os/ZelTime.h"
#include "Stun/ZelStunEndpoint.h"
#include "Stun/ZelStunModule.h"
#include "Transport/ZelSocket.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelUdpTransport.h"
#include "ZelUdpLoopbackBench.h"
#include "common/ZelStunVectors.h"

namespace {

bool Initialize()
{
    static const bool ok = ZelStunInitialize();
    return ok;
}

void BM_StunDecodeAndCheckIntegrity(benchmark::State &state)
{
    if (!Initialize()) {
        state.SkipWithError("initialisation");
        return;
    }
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelDataBuffer packet;
    zeltest::stun::FillBuffer(&packet, zeltest::stun::Rfc5769Request(), heap);
    const char *key = zeltest::stun::kRequestPassword;
    const std::size_t keyLength = std::strlen(key);
    long valid = 0;
    for (auto _ : state) {
        ZelStunMessage msg;
        ZelBool isError = false;
        if (ZelStunMessageConstructFromBuffer(&msg, &packet, true, &isError, heap) != nullptr) {
            valid += ZelStunMessageCheckMessageIntegrity(&msg, &packet, key, keyLength, false) ? 1 : 0;
            ZelStunMessageDestruct(&msg);
        }
    }
    if (valid != static_cast<long>(state.iterations())) state.SkipWithError("sample did not verify");
    state.SetItemsProcessed(state.iterations());
    ZelDataBufferDestruct(&packet);
}
BENCHMARK(BM_StunDecodeAndCheckIntegrity);

void BM_LibniceValidate(benchmark::State &state)
{
    const zeltest::stun::Bytes bytes = zeltest::stun::Rfc5769Request();
    static const uint16_t known[] = {STUN_ATTRIBUTE_USERNAME,        STUN_ATTRIBUTE_PRIORITY,    STUN_ATTRIBUTE_ICE_CONTROLLED,
                                     STUN_ATTRIBUTE_MESSAGE_INTEGRITY, STUN_ATTRIBUTE_FINGERPRINT, STUN_ATTRIBUTE_SOFTWARE, 0};
    StunAgent agent;
    stun_agent_init(&agent, known, STUN_COMPATIBILITY_RFC5389,
                    static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT));
    std::string username = "evtj:h6vY";
    std::string password = zeltest::stun::kRequestPassword;
    StunDefaultValidaterData credentials[] = {{reinterpret_cast<uint8_t *>(username.data()), username.size(),
                                               reinterpret_cast<uint8_t *>(password.data()), password.size()},
                                              {nullptr, 0, nullptr, 0}};
    long valid = 0;
    for (auto _ : state) {
        StunMessage msg;
        valid += stun_agent_validate(&agent, &msg, bytes.data(), bytes.size(), stun_agent_default_validater, credentials) ==
                 STUN_VALIDATION_SUCCESS;
    }
    if (valid != static_cast<long>(state.iterations())) state.SkipWithError("sample did not validate");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibniceValidate);

// RTP-like datagrams: a first byte of 0x80 is never STUN.
constexpr char kFirstByte = static_cast<char>(0x80);

struct Counts {
    long packets = 0;
    long bytes = 0;
};

void OnMessage(ZelStunEndpoint *, ZelStunMessage *, const ZelDataBuffer *, ZelStunConnection *, void *, void *,
               const ZelSocketPacketInfo *)
{
}
void OnNonStun(ZelStunEndpoint *ep, const ZelUint8 *, ZelUint length, ZelStunConnection *, void *, const ZelSocketPacketInfo *)
{
    auto *counts = static_cast<Counts *>(ep->userData);
    ++counts->packets;
    counts->bytes += length;
}
void OnFailed(ZelStunEndpoint *, ZelStunEndpointRequestStatus, void *) {}

void BM_StunEndpointNonStunDatagram(benchmark::State &state)
{
    if (!Initialize()) {
        state.SkipWithError("initialisation");
        return;
    }
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelSocketEngine engine;
    ZelSocketEngineConstruct(&engine, heap);
    ZelSocketEngine *engines[1] = {&engine};
    ZelUdpTransport udp;
    ZelUdpTransportConstruct(&udp, engines, 1, heap);
    ZelTransport *t = ZelUdpTransportGetTransport(&udp);
    ZelSocketStatus st;
    ZelTransportSocket *s = zelbench::CreateWildcardSocket(t, &st);
    ZelTimerManager tm;
    ZelTimerManagerConstruct(&tm, 8, 1, heap);
    Counts counts;
    ZelStunEndpoint ep;
    if (s == nullptr || ZelStunEndpointConstruct(&ep, t, s, true, nullptr, 0, OnMessage, OnNonStun, OnFailed, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, &tm, &counts, heap) == nullptr) {
        state.SkipWithError("endpoint");
        return;
    }
    if (!ZelStunEndpointStart(&ep, nullptr, &st)) {
        state.SkipWithError("start");
        return;
    }
    zelbench::ReceiveThroughEngine(state, &engine, s, kFirstByte, counts.packets);
    state.SetItemsProcessed(counts.packets);
    state.SetBytesProcessed(counts.bytes);
    ZelStunEndpointStop(&ep);
    ZelStunEndpointDestruct(&ep);
    t->plugIn->DestroySocket(t, s);
    ZelTimerManagerDestruct(&tm);
    ZelUdpTransportDestruct(&udp);
    ZelSocketEngineDestruct(&engine);
}
BENCHMARK(BM_StunEndpointNonStunDatagram)->Arg(160)->Arg(1200);

// The reference: a blocking recvfrom loop into one buffer, nothing else.
void BM_StunBareRecvfrom(benchmark::State &state)
{
    zelbench::BareRecvfrom(state, Initialize(), kFirstByte);
}
BENCHMARK(BM_StunBareRecvfrom)->Arg(160)->Arg(1200);

} // namespace
