// link: zel_ice zel_stun zel_fuzztransport zel_transport zel_base GTest::gtest
// An ICE media stream with a checklist, answered by a hostile peer and STUN server on the
// in-memory datagram transport, on the virtual clock. The first byte sets the scene (a STUN
// server to gather from, the local role, a lite peer, how many remote candidates, one or two
// components); then each step is one of: time passes (checks paced, retransmitted and timed out,
// keepalives due), the next check is started, one of the requests the stream sent is answered
// (success or error of any code, XOR-MAPPED or legacy MAPPED address of the fuzzer's choice,
// MESSAGE-INTEGRITY right, wrong or missing, FINGERPRINT or not, from the address asked or
// another, more attributes of any type), the peer sends a check of its own (with or without
// USE-CANDIDATE), raw bytes arrive, or the peer's candidates change. The oracle: a pair is
// selected only after an answer signed with the peer's password confirmed a check, and the
// stream is released without a leak.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Stun/ZelStunMessage.h"
#include "ZelFuzz.h"
#include "ZelFuzzScript.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelVirtualClock.h"

namespace {

constexpr ZelTime kMs = 1000000;
constexpr char kRemoteUfrag[] = "rUfr";
constexpr char kRemotePassword[] = "remotePasswordOf22chrs";

ZelSocketAddress At(const char *text)
{
    ZelSocketAddress sa;
    CHECK(ZelSocketAddressConstructFromString(&sa, text) != nullptr);
    return sa;
}

ZelSocketAddress Remote(unsigned i)
{
    ZelSocketAddress sa = At("127.0.0.1:7001");
    sa.port = static_cast<ZelUint16>(7001 + i % 4);
    return sa;
}

bool Decode(const std::string &bytes, ZelStunMessage *msg, ZelDataBuffer *packet)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    CHECK(ZelDataBufferConstruct(packet, bytes.size() + 1, heap) != nullptr);
    std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->length = ZelUint(bytes.size());
    ZelBool isError = false;
    if (ZelStunMessageConstructFromBuffer(msg, packet, true, &isError, heap) != nullptr) return true;
    ZelDataBufferDestruct(packet);
    return false;
}

// Attributes of any type from the script (a type of 2 bytes, a length byte, the value) spliced
// after the encoded message, its length fixed; what the decoder refuses is dropped.
bool Splice(zelfuzz::Script &s, ZelStunMessage *msg)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, heap);
    if (!ZelStunMessageEncode(msg, &wire, heap)) {
        ZelDataBufferDestruct(&wire);
        return false;
    }
    std::string bytes(reinterpret_cast<const char *>(wire.data), wire.length);
    ZelDataBufferDestruct(&wire);
    for (unsigned n = s.byte() % 4; n != 0; --n) {
        const std::string type = s.bytes(2);
        const std::string value = s.bytes(s.byte() % 32);
        if (type.size() != 2) break;
        bytes += type;
        bytes += char(value.size() >> 8);
        bytes += char(value.size() & 0xFF);
        bytes += value;
        bytes.append((4 - value.size() % 4) % 4, '\0');
    }
    bytes[2] = char((bytes.size() - 20) >> 8);
    bytes[3] = char((bytes.size() - 20) & 0xFF);
    ZelStunMessage again;
    ZelDataBuffer packet;
    if (!Decode(bytes, &again, &packet)) return false;
    ZelDataBufferDestruct(&packet);
    ZelStunMessageDestruct(msg);
    *msg = again;
    return true;
}

bool Inject(ZelFakeTransport &fake, const ZelSocketAddress &from, ZelStunMessage *msg, bool fingerprint)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    if (fingerprint) (void)ZelStunMessageAddFingerprint(msg, heap);
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, heap);
    const bool ok = ZelStunMessageEncode(msg, &wire, heap) && !fake.sockets.empty() &&
                    fake.InjectPacket(&fake.sockets.front()->base, from, std::string(reinterpret_cast<const char *>(wire.data), wire.length));
    ZelDataBufferDestruct(&wire);
    return ok;
}

// The requests the stream sent (to the peer and to the STUN server), in order.
std::vector<ZelFakeDatagram> Requests(ZelFakeTransport &fake)
{
    std::vector<ZelFakeDatagram> out;
    for (const ZelFakeDatagram &d : fake.datagrams) {
        ZelStunMessage msg;
        ZelDataBuffer packet;
        if (!Decode(d.bytes, &msg, &packet)) continue;
        if (ZelStunMessageGetClass(&msg) == ZEL_STUNMESSAGE_CLASS_Request) out.push_back(d);
        ZelStunMessageDestruct(&msg);
        ZelDataBufferDestruct(&packet);
    }
    return out;
}

const ZelUint kErrorCodes[] = {487, 401, 400, 420, 500, 300, 438, 699};

// An answer to one of the stream's requests; true when it is a success signed with the peer's
// password (what may confirm a check).
bool Answer(zelfuzz::Script &s, ZelFakeTransport &fake)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    const std::vector<ZelFakeDatagram> requests = Requests(fake);
    const unsigned pick = s.byte();
    const unsigned flags = s.byte();
    if (requests.empty()) return false;
    const ZelFakeDatagram &d = requests[requests.size() - 1 - pick % requests.size()];
    ZelStunMessage req, response;
    ZelDataBuffer packet;
    if (!Decode(d.bytes, &req, &packet)) return false;
    const bool success = (flags & 1) == 0;
    CHECK(ZelStunMessageConstructResponse(&response, success ? ZEL_STUNMESSAGE_CLASS_SuccessResponse : ZEL_STUNMESSAGE_CLASS_ErrorResponse,
                                          &req, heap) != nullptr);
    ZelStunMessageDestruct(&req);
    ZelDataBufferDestruct(&packet);
    ZelStunAttribute a;
    // The mapped address: where the request came from, or one the fuzzer makes up.
    ZelSocketAddress mapped = d.from;
    if (flags & 2) {
        const std::string ip = s.bytes(4);
        std::memcpy(mapped.ip.address, ip.data(), ip.size());
        mapped.port = static_cast<ZelUint16>(s.length16());
    }
    if ((flags & 4) == 0 && ZelStunAttributeConstructXorMappedAddress(&a, &mapped, &response.transactionId, heap) != nullptr) {
        (void)ZelStunMessageAppendAttribute(&response, &a);
        ZelStunAttributeDestruct(&a);
    }
    if ((flags & 8) && ZelStunAttributeConstructMappedAddress(&a, &mapped, heap) != nullptr) {
        (void)ZelStunMessageAppendAttribute(&response, &a);
        ZelStunAttributeDestruct(&a);
    }
    if (!success) {
        const ZelUint code = (flags & 0x80) ? 300 + s.byte() * 2 % 400 : kErrorCodes[s.byte() % 8];
        if (ZelStunAttributeConstructErrorCode(&a, code, "fuzz", 4, heap) != nullptr) {
            (void)ZelStunMessageAppendAttribute(&response, &a);
            ZelStunAttributeDestruct(&a);
        }
    }
    if ((flags & 16) && !Splice(s, &response)) {
        ZelStunMessageDestruct(&response);
        return false;
    }
    const unsigned integrity = (flags >> 5) & 3; // 0 right, 1 wrong, 2 and 3 none
    if (integrity == 0) (void)ZelStunMessageAddMessageIntegrity(&response, kRemotePassword, std::strlen(kRemotePassword), heap);
    if (integrity == 1) (void)ZelStunMessageAddMessageIntegrity(&response, "wrongPassword", 13, heap);
    // From the address asked, or from somewhere else.
    const ZelSocketAddress from = (flags & 0x40) && !success ? Remote(pick) : d.to;
    const bool injected = Inject(fake, from, &response, (pick & 0x80) == 0);
    ZelStunMessageDestruct(&response);
    return injected && success && integrity == 0;
}

// A check from the peer, signed right unless the script says otherwise.
void PeerCheck(zelfuzz::Script &s, ZelFakeTransport &fake, ZelIceMultimediaSessionImpl *session)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    const unsigned flags = s.byte();
    ZelStunMessage msg;
    CHECK(ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_Request, heap) != nullptr);
    ZelStunAttribute a;
    const auto append = [&](ZelStunAttribute *built) {
        if (built == nullptr) return;
        (void)ZelStunMessageAppendAttribute(&msg, &a);
        ZelStunAttributeDestruct(&a);
    };
    const std::string user = std::string(ZelStringCStr(&session->localUfrag)) + ":" + kRemoteUfrag;
    append(ZelStunAttributeConstructUsername(&a, user.data(), user.size(), heap));
    append(ZelStunAttributeConstructPriority(&a, 1862270975u - (flags >> 4), heap));
    const ZelUint64 tie = static_cast<ZelUint64>(s.byte()) << 56 | s.byte();
    if (flags & 1) append(ZelStunAttributeConstructIceControlling(&a, tie, heap));
    if (flags & 2) append(ZelStunAttributeConstructIceControlled(&a, tie, heap));
    if (flags & 4) append(ZelStunAttributeConstructGeneric_(&a, ZEL_STUNATTRIBUTETYPE_UseCandidate, nullptr, 0, heap));
    const std::string key = (flags & 8) ? std::string("wrong") : std::string(ZelStringCStr(&session->localPassword));
    (void)ZelStunMessageAddMessageIntegrity(&msg, key.data(), key.size(), heap);
    // From a known candidate or a new (peer-reflexive) address.
    (void)Inject(fake, Remote(s.byte() % 6), &msg, true);
    ZelStunMessageDestruct(&msg);
}

void SetRemotes(ZelFakeTransport &fake, ZelIceMediaStream *st, ZelUint component, unsigned count, unsigned seed)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelVector_ZelTransportAddress v;
    ZelVector_ZelTransportAddressConstruct(&v, heap);
    for (unsigned i = 0; i < count; ++i) {
        const ZelSocketAddress sa = Remote(i + seed);
        ZelTransportAddress a;
        CHECK(ZelTransportAddressConstructFromSocketAddress(&a, fake.transport(), &sa) != nullptr);
        CHECK(ZelTransportAddressSetFoundation(&a, std::to_string((i + seed) % 3).c_str(), heap));
        ZelTransportAddressSetPriority(&a, 2130706431u - (i + seed) * 1000u - component);
        ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_Host);
        CHECK(ZelVector_ZelTransportAddressPushBack(&v, &a));
        ZelTransportAddressDestruct(&a);
    }
    (void)ZelIceMediaStreamSetRemoteAddresses(st, component, nullptr, &v);
    ZelVector_ZelTransportAddressDestruct(&v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool initialized = ZelIceInitialize();
    CHECK(initialized);
    if (size < 1) return 0;
    zelfuzz::Script s(data, size);
    const unsigned mode = s.byte();
    ZelAllocator *heap = ZelAllocatorGetDefault();
    zeltest::VirtualClock clock;
    ZelTimerManager tm;
    CHECK(ZelTimerManagerConstruct(&tm, 8, 1, heap) != nullptr);
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    {
        ZelFakeTransport fake("UDP", "Fake UDP", true);
        ZelIceMultimediaSession session;
        CHECK(ZelIceMultimediaSessionConstruct(&session, &tm, heap) != nullptr);
        if (mode & 1) CHECK(ZelIceMultimediaSessionSetStunServer(&session, "127.0.0.1", 3478));
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        ZelTransportAddress a;
        const ZelSocketAddress local = At("127.0.0.1:0");
        CHECK(ZelTransportAddressConstructFromSocketAddress(&a, fake.transport(), &local) != nullptr);
        CHECK(ZelVector_ZelTransportAddressPushBack(&v, &a));
        ZelTransportAddressDestruct(&a);
        const ZelUint components = (mode & 32) ? 2 : 1;
        ZelIceMediaStream st;
        CHECK(ZelIceMediaStreamConstruct(&st, components, &session, &v, nullptr, nullptr, nullptr, nullptr, heap) != nullptr);
        ZelVector_ZelTransportAddressDestruct(&v);
        CHECK(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));
        ZelString u, p;
        ZelStringConstructDefault(&u, heap);
        ZelStringConstructDefault(&p, heap);
        ZelStringAssignCStr(&u, kRemoteUfrag);
        ZelStringAssignCStr(&p, kRemotePassword);
        CHECK(ZelIceMediaStreamSetRemoteIceState(&st, &u, &p, (mode & 4) != 0, (mode & 2) != 0, nullptr));
        ZelStringDestruct(&p);
        ZelStringDestruct(&u);
        const unsigned remotes = 1 + (mode >> 3) % 4;
        for (ZelUint c = 1; c <= components; ++c) SetRemotes(fake, &st, c, remotes, 0);
        (void)ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, nullptr, nullptr);
        bool confirmed = false; // a signed success answered one of the stream's checks
        for (int steps = 0; !s.done() && steps < 48; ++steps) {
            const unsigned op = s.byte();
            switch (op % 7) {
            case 0: clock.RunFor(&tm, (1 + s.byte()) * 5 * kMs); break;
            case 1: ZelIceMediaStreamDoCheckingStep(&st); break;
            case 2:
            case 3: confirmed = Answer(s, fake) || confirmed; break;
            case 4: PeerCheck(s, fake, ZelIceMultimediaSessionGetImpl(&session)); break;
            case 5: { // raw bytes from a peer's address
                const std::string bytes = s.bytes(s.byte());
                if (!fake.sockets.empty()) (void)fake.InjectPacket(&fake.sockets.front()->base, Remote(op >> 3), bytes);
                break;
            }
            default: SetRemotes(fake, &st, 1 + (op >> 3) % components, 1 + (op >> 5), op >> 3); break;
            }
            (void)fake.Pump();
            ZelTransportAddress selected;
            ZelTransportAddressConstruct(&selected, nullptr);
            if (ZelIceMediaStreamGetActiveSelectedRemoteAddress(&st, 1, &selected)) CHECK(confirmed);
            ZelTransportAddressDestruct(&selected);
        }
        // The keepalives and the checks still due run out.
        clock.RunFor(&tm, 5000 * kMs);
        ZelIceMediaStreamDestruct(&st);
        ZelIceMultimediaSessionDestruct(&session);
    }
    ZelTimerManagerDestruct(&tm);
    return 0;
}
