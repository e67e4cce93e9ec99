// link: zel_client zel_fuzztransport zel_transport zel_base
// Received RTP packets of one remote source into its receiver: the input is a run of packets,
// each a shape byte (primary or secondary SSRC, whether the packet bytes and a source-generation
// entry are present), a payload type, a sequence number, a timestamp and up to 255 payload bytes
// (retransmission and FEC payloads among them when the type says so). A bad packet is dropped with
// its log line; after the run a good packet of the negotiated codec still reaches the decoder,
// and everything is released without a leak.
#include <cstdint>
#include <cstring>

#include "ZelClientFuzzSession.h"

namespace {

void Receive(zelfuzz::Session &s, ZelUint32 ssrc, ZelUint8 type, ZelUint16 seq, ZelUint32 ts, const std::uint8_t *bytes, std::size_t n,
             bool withPacket, const std::uint8_t *generation)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelRtpHeader h;
    CHECK(ZelRtpHeaderConstruct(&h, heap) != nullptr);
    h.ssrc = ssrc;
    h.payloadType = type & 0x7F;
    h.sequenceNumber = seq;
    h.timestamp = ts;
    ZelDataBuffer b;
    CHECK(ZelDataBufferConstruct(&b, n, heap) != nullptr);
    if (n != 0) std::memcpy(b.data, bytes, n);
    b.length = ZelUint(n);
    ZelMediaPayload payload;
    CHECK(ZelMediaPayloadConstructFromPayload(&payload, &h, &b, s.connection(), heap));
    if (!withPacket) ZelMediaPayloadRemoveEntry(&payload, ZEL_MEDIAPAYLOAD_TAG_Packet);
    if (generation != nullptr) {
        ZelMediaDescription g;
        CHECK(ZelMediaDescriptionConstruct(&g, ZEL_MEDIAPAYLOAD_TAG_SelSourceGeneration, 3, heap) != nullptr);
        std::memcpy(g.data.data, generation, 3);
        (void)ZelMediaPayloadSetEntry(&payload, ZEL_MEDIAPAYLOAD_TAG_SelSourceGeneration, &g);
        ZelMediaDescriptionDestruct(&g);
    }
    ZelClientReceiverReceivePacket(s.receiver(), s.connection(), &h, &payload);
    ZelMediaPayloadDestruct(&payload);
    ZelDataBufferDestruct(&b);
    ZelRtpHeaderDestruct(&h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    zelfuzz::Session s;
    ZelFuzzReader in{data, size};
    for (int packets = 0; in.size != 0 && packets < 64; ++packets) {
        const std::uint32_t shape = in.Take(1);
        const auto type = static_cast<ZelUint8>(in.Take(1));
        const auto seq = static_cast<ZelUint16>(in.Take(2));
        const std::uint32_t ts = in.Take(4);
        const std::uint8_t generation[3] = {static_cast<std::uint8_t>(in.Take(1)), static_cast<std::uint8_t>(in.Take(1)),
                                            static_cast<std::uint8_t>(in.Take(1))};
        const std::size_t n = std::min<std::size_t>(in.Take(1), in.size);
        Receive(s, (shape & 1) ? 31 : 30, type, seq, ts, in.data, n, (shape & 2) == 0, (shape & 4) ? generation : nullptr);
        in.data += n;
        in.size -= n;
    }
    // The next good packet of the negotiated codec is still decoded.
    const int before = zelfuzz::decoded;
    const std::uint8_t good[] = {1, 2, 3};
    Receive(s, 30, 96, 12345, 99, good, sizeof good, true, nullptr);
    CHECK(zelfuzz::decoded >= before + 1);
    return 0;
}
