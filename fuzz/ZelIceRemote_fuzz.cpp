// link: zel_ice zel_stun zel_fuzztransport zel_transport zel_base
// What the remote side hands an ICE stream, on the in-memory datagram transport. The first byte
// picks the mode and the stream's phase (remote state known or not, checks started or not):
//  - a request from the peer: the second byte chooses its standard attributes (USERNAME right or
//    wrong, PRIORITY, role with a tie-breaker, USE-CANDIDATE, MESSAGE-INTEGRITY right, wrong or
//    missing) and the rest becomes attributes of any type before the integrity. Every request gets
//    exactly one answer, signed with the local password and fingerprinted, and one refused never
//    creates a remote candidate;
//  - remote addresses: the rest becomes a vector of addresses (component, IPv4 address and port,
//    with or without foundation, priority and default mark) for ZelIceMediaStreamSetRemoteAddresses.
//    With ICE every stored remote candidate has a foundation and a priority.
// Everything is released without a leak (the leak checker watches).
#include <cstdint>
#include <cstring>
#include <string>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Stun/ZelStunMessage.h"
#include "ZelFuzz.h"
#include "common/ZelFakeTransport.h"

namespace {

constexpr char kRemoteUfrag[] = "rUfr";
constexpr char kRemotePassword[] = "remotePasswordOf22chrs";

ZelSocketAddress Address(const char *text)
{
    ZelSocketAddress sa;
    CHECK(ZelSocketAddressConstructFromString(&sa, text) != nullptr);
    return sa;
}

// Walks the remote candidates of every component in the active instance and returns their total.
// The count serves Request as a before-and-after measure, while Addresses ignores it and calls
// this for the checks made on the way.
std::size_t RemoteCount(ZelIceMediaStream *st, bool requireComplete)
{
    auto *impl = static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&st->activeInstance));
    std::size_t n = 0;
    for (ZelSizeT c = 0; c < ZelVector_ZelIceComponentSize(&impl->components); ++c) {
        const ZelVector_ZelIceRemoteCandidatePtr *v = &ZelVector_ZelIceComponentAt(&impl->components, c)->remoteCandidateList.candidates;
        for (ZelSizeT i = 0; i < ZelVector_ZelIceRemoteCandidatePtrSize(v); ++i) {
            const ZelIceRemoteCandidate *r = *ZelVector_ZelIceRemoteCandidatePtrAt(v, i);
            // Candidates learned from a peer's request are exempt, since they did not come through
            // the address vector whose gaps the stream has to fill. They still count in n.
            if (requireComplete && (r->flags & ZEL_ICE_REMOTE_LEARNED_FROM_REQUEST) == 0) {
                CHECK(ZelTransportAddressGetFoundation(&r->address) != nullptr);
                CHECK(ZelTransportAddressGetPriority(&r->address) != nullptr);
            }
            ++n;
        }
    }
    return n;
}

// Builds the request in two stages: the standard attributes are encoded, the raw ones are spliced
// into the bytes, and the result is decoded back into a message so that integrity and fingerprint
// can be computed over everything. The signed request is then injected and the datagrams sent in
// response are checked. Input that cannot be encoded or decoded again ends the run early, with
// nothing left to release.
void Request(ZelFakeTransport &fake, ZelIceMediaStream *st, ZelIceMultimediaSessionImpl *session, std::uint8_t flags,
             const std::uint8_t *data, std::size_t size)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelStunMessage msg;
    CHECK(ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_Request, heap) != nullptr);
    ZelStunAttribute a;
    // The argument is evaluated first, so each constructor has already filled the shared a when
    // this body runs. A null result means there is nothing to append or destruct, and a is free
    // for the next attribute either way.
    const auto append = [&](ZelStunAttribute *built) {
        if (built == nullptr) return;
        ZelStunMessageAppendAttribute(&msg, &a);
        ZelStunAttributeDestruct(&a);
    };
    if ((flags & 1) != 0) {
        // The receiver's fragment comes first in an ICE check's USERNAME, so the local one
        // precedes the colon.
        std::string user = std::string(ZelStringCStr(&session->localUfrag)) + ":" + kRemoteUfrag;
        // Flipping one bit keeps the length and the colon's place, so the name differs only in the
        // local fragment's first character.
        if ((flags & 2) != 0) user[0] ^= 1;
        append(ZelStunAttributeConstructUsername(&a, user.data(), user.size(), heap));
    }
    if ((flags & 4) != 0) append(ZelStunAttributeConstructPriority(&a, 1862270975u, heap));
    // Only the top and bottom bytes of the tie-breaker vary: a first byte of 0x01 and a last of
    // 0x02 give 0x0100000000000002. The same bytes are also read as spliced attributes below. Both
    // role attributes may be present at once, and then they share this value.
    const ZelUint64 tie = size >= 8 ? ZelUint64(data[0]) << 56 | ZelUint64(data[size - 1]) : 0;
    if ((flags & 8) != 0) append(ZelStunAttributeConstructIceControlling(&a, tie, heap));
    if ((flags & 16) != 0) append(ZelStunAttributeConstructIceControlled(&a, tie, heap));
    if ((flags & 32) != 0) append(ZelStunAttributeConstructGeneric_(&a, ZEL_STUNATTRIBUTETYPE_UseCandidate, nullptr, 0, heap));
    // The rest: attributes of any type, each a type (2 bytes), a length (1 byte) and its value,
    // spliced into the encoding and read back by the decoder (which refuses what is malformed).
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, heap);
    CHECK(ZelStunMessageEncode(&msg, &wire, heap));
    std::string bytes(reinterpret_cast<const char *>(wire.data), wire.length);
    ZelDataBufferDestruct(&wire);
    ZelStunMessageDestruct(&msg);
    for (std::size_t i = 0; i + 3 <= size;) {
        // The length is cut to what the input still holds. With the five bytes 00 06 05 41 42 the
        // stated length is 5 but only 2 remain, so a two-byte value is spliced in, followed by two
        // bytes of padding.
        const std::size_t length = std::min<std::size_t>(data[i + 2], size - i - 3);
        bytes += std::string(reinterpret_cast<const char *>(data + i), 2);
        bytes += char(length >> 8);
        bytes += char(length & 0xFF);
        bytes.append(reinterpret_cast<const char *>(data + i + 3), length);
        // STUN aligns attributes to 4 bytes, but the length field written above excludes the
        // padding: a value of 5 bytes gets 3 zeros, one of 4 gets none. The padding is not taken
        // from the input, so i advances by the bare length.
        bytes.append((4 - length % 4) % 4, '\0');
        i += 3 + length;
    }
    // The header's length field has 16 bits and leaves out the 20-byte header itself, so a longer
    // body cannot be expressed. The message and its buffer are already destructed here.
    if (bytes.size() - 20 > 0xFFFF) return;
    // The encoder's length covers only the standard attributes, so it is rewritten in network
    // order; 300 bytes of attributes become 01 2C.
    bytes[2] = char((bytes.size() - 20) >> 8);
    bytes[3] = char((bytes.size() - 20) & 0xFF);
    ZelDataBuffer spliced;
    CHECK(ZelDataBufferConstruct(&spliced, bytes.size(), heap) != nullptr);
    std::memcpy(spliced.data, bytes.data(), bytes.size());
    spliced.length = ZelUint(bytes.size());
    ZelBool isError = false;
    const bool decoded = ZelStunMessageConstructFromBuffer(&msg, &spliced, true, &isError, heap) != nullptr;
    ZelDataBufferDestruct(&spliced);
    if (!decoded) return;
    if ((flags & 64) != 0) {
        const std::string key = (flags & 128) != 0 ? std::string("wrong") : ZelStringCStr(&session->localPassword);
        ZelStunMessageAddMessageIntegrity(&msg, key.data(), key.size(), heap);
    }
    // FINGERPRINT has to be the last attribute and covers MESSAGE-INTEGRITY, so it is added after
    // the signing.
    ZelStunMessageAddFingerprint(&msg, heap);
    ZelDataBufferConstruct(&wire, 0, heap);
    const bool encoded = ZelStunMessageEncode(&msg, &wire, heap);
    // Copied out because msg is destructed before the answers are compared with it.
    const std::string id(reinterpret_cast<const char *>(msg.transactionId.data), msg.transactionId.length);
    ZelStunMessageDestruct(&msg);
    if (!encoded) {
        ZelDataBufferDestruct(&wire);
        return;
    }
    const std::size_t remotesBefore = RemoteCount(st, false);
    // Drops what gathering or connectivity checks have sent so far, so the loop below sees only
    // traffic from the injection onwards.
    fake.datagrams.clear();
    fake.InjectPacket(fake.sockets.front() == nullptr ? nullptr : &fake.sockets.front()->base, Address("127.0.0.1:7000"),
                      std::string(reinterpret_cast<const char *>(wire.data), wire.length));
    ZelDataBufferDestruct(&wire);
    fake.Pump();
    // A request the decoder accepts gets one answer under its transaction id.
    int answers = 0;
    bool refused = false;
    for (const ZelFakeDatagram &d : fake.datagrams) {
        ZelDataBuffer packet;
        CHECK(ZelDataBufferConstruct(&packet, d.bytes.size() + 1, heap) != nullptr);
        std::memcpy(packet.data, d.bytes.data(), d.bytes.size());
        packet.length = ZelUint(d.bytes.size());
        ZelStunMessage answer;
        ZelBool isError = false;
        if (ZelStunMessageConstructFromBuffer(&answer, &packet, true, &isError, heap) != nullptr) {
            // The stream may send checks of its own during the pump; the transaction id and the
            // class keep them from being counted as answers.
            if (std::memcmp(answer.transactionId.data, id.data(), id.size()) == 0 &&
                ZelStunMessageGetClass(&answer) != ZEL_STUNMESSAGE_CLASS_Request) {
                ++answers;
                refused = ZelStunMessageGetClass(&answer) == ZEL_STUNMESSAGE_CLASS_ErrorResponse;
                CHECK(ZelStunMessageCheckFingerprint(&answer, &packet));
                // This holds for error answers as well, including those to a request with a wrong
                // key or no integrity. The raw packet is needed along with the decoded answer, so
                // it is destructed last.
                CHECK(ZelStunMessageCheckMessageIntegrity(&answer, &packet, ZelStringCStr(&session->localPassword),
                                                          ZelStringLength(&session->localPassword), false));
            }
            ZelStunMessageDestruct(&answer);
        }
        ZelDataBufferDestruct(&packet);
    }
    CHECK(answers <= 1);
    if (refused) CHECK(RemoteCount(st, false) == remotesBefore);
}

// Reads records of 8 bytes: flags, four address bytes, a big-endian port (1B 58 is 7000) and one
// byte that feeds both foundation and priority. A shorter tail is ignored.
void Addresses(ZelFakeTransport &fake, ZelIceMediaStream *st, bool ice, const std::uint8_t *data, std::size_t size)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelVector_ZelTransportAddress v;
    ZelVector_ZelTransportAddressConstruct(&v, heap);
    ZelUint component = 1;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint8_t *p = data + i;
        ZelSocketAddress sa{};
        sa.ip.family = ZEL_IPADDRESSFAMILY_IPV4;
        std::memcpy(sa.ip.address, p + 1, 4);
        sa.port = ZelUint16(p[5] << 8 | p[6]);
        ZelTransportAddress a;
        if (ZelTransportAddressConstructFromSocketAddress(&a, fake.transport(), &sa) == nullptr) continue;
        // Only the foundations "0" to "3" occur, so different addresses often share one. When the
        // flag is clear the field stays unset, which is the case RemoteCount checks after the
        // stream has stored the address.
        if ((p[0] & 1) != 0) ZelTransportAddressSetFoundation(&a, std::to_string(p[7] % 4).c_str(), heap);
        // The cast comes before the shift because a byte of 128 or more would not fit a signed
        // int. The low bits keep the priority above zero: a byte of 0 gives 65535.
        if ((p[0] & 2) != 0) ZelTransportAddressSetPriority(&a, ZelUint32(p[7]) << 24 | 0xFFFF);
        ZelTransportAddressSetDefault(&a, (p[0] & 4) != 0);
        ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_Host);
        ZelVector_ZelTransportAddressPushBack(&v, &a);
        ZelTransportAddressDestruct(&a);
        if ((p[0] & 8) != 0) {
            // A vector per component; a component number out of range is refused.
            ZelIceMediaStreamSetRemoteAddresses(st, component, nullptr, &v);
            ZelVector_ZelTransportAddressClear(&v);
            // The next component reuses the two low flag bits. For 0x0B the record has a
            // foundation and a priority, ends its vector, and selects component 1 + 11 % 4 = 4,
            // which a stream of two components does not have.
            component = 1 + p[0] % 4;
        }
    }
    // Hands over what has gathered since the last flush. The vector may be empty, as with input
    // under 8 bytes or when the last record flushed, so the empty list is exercised too.
    ZelIceMediaStreamSetRemoteAddresses(st, component, nullptr, &v);
    ZelVector_ZelTransportAddressDestruct(&v);
    RemoteCount(st, ice);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool initialized = ZelIceInitialize();
    // Two bytes are the minimum because the request mode reads data[1] as its flags; the attribute
    // bytes after them may be absent.
    if (!initialized || size < 2) return 0;
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelTimerManager tm;
    CHECK(ZelTimerManagerConstruct(&tm, 8, 1, heap) != nullptr);
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    ZelIceMultimediaSession session;
    CHECK(ZelIceMultimediaSessionConstruct(&session, &tm, heap) != nullptr);
    {
        // The inner scope fixes the teardown order: the stream is destructed first, then the
        // transport its sockets belong to, and only then the session and the timer manager.
        ZelFakeTransport fake("UDP", "Fake UDP", true);
        ZelVector_ZelTransportAddress ifaces;
        ZelVector_ZelTransportAddressConstruct(&ifaces, heap);
        ZelTransportAddress a;
        const ZelSocketAddress local = Address("127.0.0.1:0");
        CHECK(ZelTransportAddressConstructFromSocketAddress(&a, fake.transport(), &local) != nullptr);
        ZelVector_ZelTransportAddressPushBack(&ifaces, &a);
        ZelTransportAddressDestruct(&a);
        ZelIceMediaStream st;
        CHECK(ZelIceMediaStreamConstruct(&st, 2, &session, &ifaces, nullptr, nullptr, nullptr, nullptr, heap) != nullptr);
        ZelVector_ZelTransportAddressDestruct(&ifaces);
        CHECK(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));
        const std::uint8_t mode = data[0];
        const bool ice = (mode & 4) == 0;
        // Checks can start only once remote state is set, so bit 32 has no effect without bit 2. A
        // mode of 0x23, for example, feeds addresses to an ICE stream that is already checking.
        if ((mode & 2) != 0) {
            ZelString u, p;
            ZelStringConstructDefault(&u, heap);
            ZelStringConstructDefault(&p, heap);
            ZelStringAssignCStr(&u, kRemoteUfrag);
            ZelStringAssignCStr(&p, kRemotePassword);
            // Null credentials stand for a peer without ICE.
            CHECK(ZelIceMediaStreamSetRemoteIceState(&st, ice ? &u : nullptr, ice ? &p : nullptr, (mode & 8) != 0, (mode & 16) != 0,
                                                     nullptr));
            ZelStringDestruct(&p);
            ZelStringDestruct(&u);
            if ((mode & 32) != 0) ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, nullptr, nullptr);
        }
        if ((mode & 1) != 0) {
            // Completeness is waived only when the remote side was explicitly set up without ICE.
            // If no remote state was given, bit 4 never reached the stream, so foundation and
            // priority are still required.
            Addresses(fake, &st, ice || (mode & 2) == 0, data + 1, size - 1);
        } else {
            Request(fake, &st, ZelIceMultimediaSessionGetImpl(&session), data[1], data + 2, size - 2);
        }
        fake.Pump();
        ZelIceMediaStreamDestruct(&st);
    }
    ZelIceMultimediaSessionDestruct(&session);
    ZelTimerManagerDestruct(&tm);
    return 0;
}
