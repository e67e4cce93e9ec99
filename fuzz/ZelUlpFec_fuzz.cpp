// link: zel_mediapayload zel_base
// FEC packets over arbitrary bytes. The input holds a FEC payload (its length in the first two
// bytes) and then RTP packets, each after a one-byte length. The FEC payload, whatever it says,
// parses into a view of exactly its bytes, writes back to what reparses the same, and survives
// subtracting the media packets and a recovery attempt. The media packets that a fresh FEC
// packet admits are protected, written, parsed, and all but the last subtracted again: the last
// must come back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MediaPayload/ZelMediaPayload.h"
#include "MediaPayload/ZelUlpFecPacket.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands the caller an owned buffer, so each result needs a matching ZelDataBufferDestruct. The
// copy is skipped at size 0, where a pointer may be null and memcpy must not be given one.
ZelDataBuffer Copy(const std::uint8_t *data, std::size_t size)
{
    ZelDataBuffer b;
    CHECK(ZelDataBufferConstruct(&b, size, ZelFuzzHeap()) != nullptr);
    if (size != 0) std::memcpy(b.data, data, size);
    b.length = ZelUint(size);
    return b;
}

// Has no destructor: header and payload are released by hand, so a plain copy of the struct takes
// over what the first one held.
struct Media {
    ZelRtpHeader header;
    ZelDataBuffer payload;
};

Bytes Wire(const ZelRtpHeader &h, const ZelDataBuffer &payload)
{
    Bytes out(ZelRtpHeaderGetLength(&h));
    ZelRtpHeaderWrite(&h, out.data());
    out.insert(out.end(), payload.data, payload.data + payload.length);
    return out;
}

// The P, X and M recovery values are compared as zero or nonzero, since two parses may agree on
// the bit yet hold different nonzero values.
void CheckFields(const ZelUlpFecPacket &a, const ZelUlpFecPacket &b)
{
    CHECK(a.snBase == b.snBase && a.snMask == b.snMask && a.tsRecovery == b.tsRecovery);
    CHECK(a.lengthRecovery == b.lengthRecovery && a.ccRecovery == b.ccRecovery && a.ptRecovery == b.ptRecovery);
    CHECK((a.pRecovery != 0) == (b.pRecovery != 0) && (a.xRecovery != 0) == (b.xRecovery != 0));
    CHECK((a.mRecovery != 0) == (b.mRecovery != 0));
    CHECK(a.payload.length == b.payload.length &&
          (a.payload.length == 0 || std::memcmp(a.payload.data, b.payload.data, a.payload.length) == 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The fuzzer calls this function many times in one process; the static runs the initialization
    // once.
    static const bool up = ZelMediaPayloadInitialize();
    CHECK(up);
    if (size < 2) return 0;
    // size is at least 2, so the modulus is never 0 and the result is at most size - 2, the bytes
    // after the prefix. With size 102 and a prefix of 0x0100, 256 % 101 gives 54 FEC bytes and
    // leaves 46 for media.
    std::size_t fecLength = (std::size_t(data[0]) << 8 | data[1]) % (size - 1);
    const std::uint8_t *p = data + 2;
    std::size_t rest = size - 2;
    if (fecLength > rest) fecLength = rest;
    ZelDataBuffer received = Copy(p, fecLength);
    p += fecLength;
    rest -= fecLength;

    std::vector<Media> media;
    while (rest > 0) {
        // rest is at least 1 here, so rest - 1 cannot wrap. A length byte of 200 with 51 bytes
        // left takes the 50 that follow it. Each round consumes at least the length byte, so the
        // loop ends.
        const std::size_t n = std::min<std::size_t>(p[0], rest - 1);
        ZelDataBuffer packet = Copy(p + 1, n);
        Media m;
        ZelRtpHeaderConstruct(&m.header, ZelFuzzHeap());
        ZelDataBufferConstruct(&m.payload, 0, nullptr);
        if (ZelRtpHeaderAssignFromBuffer(&m.header, &packet, 0, &m.payload)) {
            // The vector's copy now owns the header and payload, so m is not destructed on this
            // branch; the loop at the end of the function releases them.
            media.push_back(m);
        } else {
            ZelDataBufferDestruct(&m.payload);
            ZelRtpHeaderDestruct(&m.header);
        }
        ZelDataBufferDestruct(&packet);
        p += n + 1;
        rest -= n + 1;
    }

    ZelUlpFecPacket fec;
    if (ZelUlpFecPacketConstructFromPayload(&fec, &received) != nullptr) {
        CHECK(fecLength >= 14 && (fec.snMask >> 48) == 0);
        // The payload must point into received, not at a copy, so received has to outlive fec. It
        // starts at 14, or at 18 when bit 0x40 of the first byte selects the longer mask.
        CHECK(fec.payload.length == 0 || fec.payload.data == received.data + ((received.data[0] & 0x40) != 0 ? 18 : 14));
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, ZelFuzzHeap());
        CHECK(ZelUlpFecPacketEncodePayload(&fec, &out, ZelFuzzHeap()));
        CHECK(out.length == ZelUlpFecPacketGetEncodedLength(&fec));
        ZelUlpFecPacket again;
        CHECK(ZelUlpFecPacketConstructFromPayload(&again, &out) != nullptr);
        CheckFields(fec, again);
        ZelUlpFecPacketDestruct(&again);
        ZelDataBufferDestruct(&out);
        // Comes after the round trip because subtracting changes fec. The result is ignored:
        // arbitrary FEC bytes need not cover these packets.
        for (const Media &m : media) ZelUlpFecPacketSubtractMediaPacket(&fec, &m.header, &m.payload);
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ZelFuzzHeap());
        ZelDataBuffer payload;
        ZelDataBufferConstruct(&payload, 0, nullptr);
        if (ZelUlpFecPacketGetRecoveredMediaPacket(&fec, 1, &h, &payload)) {
            CHECK(payload.length <= fec.payload.length && h.sequenceNumber == ZelUlpFecPacketGetFirstProtectedSeq(&fec));
        }
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&h);
        ZelUlpFecPacketDestruct(&fec);
    } else {
        // A refusal must have a length reason. With bit 0x40 clear and bytes 10 and 11 giving 5,
        // anything under 14 + 5 = 19 bytes is too short. Testing for 14 first keeps the reads of
        // those bytes in range.
        CHECK(fecLength < 14 || fecLength < ((received.data[0] & 0x40) != 0 ? 18u : 14u) +
                                                 (std::size_t(received.data[10]) << 8 | received.data[11]));
    }
    ZelDataBufferDestruct(&received);

    // The round trip of what a fresh packet admits.
    ZelUlpFecPacket sent;
    ZelUlpFecPacketConstruct(&sent, ZelFuzzHeap());
    std::vector<const Media *> added;
    for (const Media &m : media) {
        // Asked before the add, which changes what the packet admits next.
        const bool admitted = ZelUlpFecPacketCanAddSeq(&sent, m.header.sequenceNumber) &&
                              ZelRtpHeaderGetLength(&m.header) < ZEL_ULP_FEC_PACKET_HEADER_SCRATCH;
        CHECK(ZelUlpFecPacketAddMediaPacket(&sent, &m.header, &m.payload) == admitted);
        if (admitted) added.push_back(&m);
    }
    // The length is written in 16 bits, so a longer payload could not be encoded.
    if (!added.empty() && sent.payload.length <= 0xFFFF) {
        ZelDataBuffer wire;
        ZelDataBufferConstruct(&wire, 0, ZelFuzzHeap());
        CHECK(ZelUlpFecPacketEncodePayload(&sent, &wire, ZelFuzzHeap()));
        ZelUlpFecPacket rx;
        CHECK(ZelUlpFecPacketConstructFromPayload(&rx, &wire) != nullptr);
        // Leaves out the last admitted packet. Of three, 0 and 1 are subtracted and 2 is
        // recovered; with one, nothing is subtracted.
        for (std::size_t i = 0; i + 1 < added.size(); ++i) {
            CHECK(ZelUlpFecPacketSubtractMediaPacket(&rx, &added[i]->header, &added[i]->payload));
        }
        const Media &lost = *added.back();
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ZelFuzzHeap());
        ZelDataBuffer payload;
        ZelDataBufferConstruct(&payload, 0, nullptr);
        // The ssrc is supplied by the caller, as it is not among the recovery fields.
        CHECK(ZelUlpFecPacketGetRecoveredMediaPacket(&rx, lost.header.ssrc, &h, &payload));
        CHECK(Wire(h, payload) == Wire(lost.header, lost.payload));
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&h);
        ZelUlpFecPacketDestruct(&rx);
        ZelDataBufferDestruct(&wire);
    }
    ZelUlpFecPacketDestruct(&sent);
    for (Media &m : media) {
        ZelDataBufferDestruct(&m.payload);
        ZelRtpHeaderDestruct(&m.header);
    }
    return 0;
}
