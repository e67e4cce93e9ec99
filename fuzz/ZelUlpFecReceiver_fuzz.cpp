// link: zel_mediapayload zel_base
// Media and FEC packet sequences into the FEC receiver, with the in-order sender writing the FEC
// packets. The first byte picks the window (64 to 1024 numbers), the second the stream's payload
// lengths; then operations of three bytes {op, a, b}:
//   op % 4 == 0: the media packet base + a is delivered to the receiver (op & 4: lost instead);
//   op % 4 == 1: the packet base + a goes through the sender (b & 1 ends its group), and is
//                delivered unless op & 4; the FEC packets it completes are delivered unless op & 8;
//   op % 4 == 2: a raw FEC payload of the next a bytes of the input is delivered;
//   op % 4 == 3: base moves on by a * 256 + b (so anywhere, also backwards across the wrap).
// A media packet's bytes follow from its number alone, so every FEC packet the sender wrote is
// true: while no raw payload was delivered, each recovered packet must equal the original one.
// The protecting FEC packet always admits the media packet it protects.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MediaPayload/ZelMediaPayload.h"
#include "MediaPayload/ZelUlpFecInOrderSender.h"
#include "MediaPayload/ZelUlpFecReceiver.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr ZelUint32 kSsrc = 0x51525354;

Bytes Wire(const ZelRtpHeader &h, const ZelDataBuffer &payload)
{
    Bytes out(ZelRtpHeaderGetLength(&h));
    ZelRtpHeaderWrite(&h, out.data());
    out.insert(out.end(), payload.data, payload.data + payload.length);
    return out;
}

struct Media {
    ZelRtpHeader header;
    ZelDataBuffer payload;
    Media(ZelUint16 seq, ZelUint salt)
    {
        ZelRtpHeaderConstruct(&header, ZelFuzzHeap());
        header.sequenceNumber = seq;
        header.timestamp = seq * 10u;
        header.payloadType = ZelUint8(96 + seq % 3);
        header.marker = seq % 4 == 0;
        header.padding = seq % 7 == 0;
        header.ssrc = kSsrc;
        for (ZelUint c = 0; c < seq % 3; ++c) CHECK(ZelRtpHeaderAddCsrc(&header, seq + c));
        const ZelUint length = (seq * (salt | 1u)) % 300u;
        CHECK(ZelDataBufferConstruct(&payload, length, ZelFuzzHeap()) != nullptr);
        for (ZelUint k = 0; k < length; ++k) payload.data[k] = std::uint8_t(seq ^ (k * 29));
        payload.length = length;
    }
    ~Media()
    {
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
    }
};

struct Run {
    ZelUint salt = 0;
    bool raw = false; // a raw FEC payload was delivered: recoveries may be anything
    ZelUint32 callbacks = 0;
};

void Recovered(ZelUlpFecReceiver *, void *user, const ZelRtpHeader *h, const ZelDataBuffer *payload)
{
    Run *run = static_cast<Run *>(user);
    ++run->callbacks;
    CHECK(h->ssrc == kSsrc);
    if (run->raw) return;
    Media original(h->sequenceNumber, run->salt);
    CHECK(Wire(*h, *payload) == Wire(original.header, original.payload));
}

void DeliverFec(ZelUlpFecReceiver *r, const std::uint8_t *data, std::size_t size)
{
    ZelDataBuffer b;
    CHECK(ZelDataBufferConstruct(&b, size, ZelFuzzHeap()) != nullptr);
    if (size != 0) std::memcpy(b.data, data, size);
    b.length = ZelUint(size);
    ZelUlpFecReceiverFecPacketReceived(r, &b);
    ZelDataBufferDestruct(&b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelMediaPayloadInitialize();
    CHECK(up);
    if (size < 2) return 0;
    Run run;
    run.salt = data[1];
    ZelUlpFecReceiver receiver;
    CHECK(ZelUlpFecReceiverConstruct(&receiver, kSsrc, ZelSizeT(64) << (data[0] % 5), &Recovered, &run, ZelFuzzHeap()) != nullptr);
    ZelUlpFecInOrderSender sender;
    ZelUlpFecInOrderSenderConstruct(&sender, ZelFuzzHeap());
    ZelList_ZelSharedPtr_ZelUlpFecPacket completed, protecting;
    ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&completed, ZelFuzzHeap());
    ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&protecting, ZelFuzzHeap());
    ZelUint16 base = 0;
    std::size_t at = 2;
    while (at + 3 <= size) {
        const std::uint8_t op = data[at], a = data[at + 1], b = data[at + 2];
        at += 3;
        const ZelUint16 seq = ZelUint16(base + a);
        switch (op % 4) {
        case 0: {
            if ((op & 4) != 0) break;
            Media m(seq, run.salt);
            CHECK(ZelUlpFecReceiverMediaPacketReceived(&receiver, &m.header, &m.payload));
            break;
        }
        case 1: {
            Media m(seq, run.salt);
            CHECK(ZelUlpFecInOrderSenderProcessPacket(&sender, &m.header, &m.payload, (b & 1) != 0, &protecting, &completed));
            CHECK(ZelList_ZelSharedPtr_ZelUlpFecPacketSize(&protecting) == 1);
            const ZelUlpFecPacket *p = ZelSharedPtr_ZelUlpFecPacketGet(
                ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorContentOf(ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(&protecting)));
            const ZelUint d = ZelUint16(seq - p->snBase);
            CHECK(d < 48 && (p->snMask & ZelUlpFecPacketFecMaskBit_(d)) != 0);
            ZelList_ZelSharedPtr_ZelUlpFecPacketClear(&protecting);
            if ((op & 4) == 0) CHECK(ZelUlpFecReceiverMediaPacketReceived(&receiver, &m.header, &m.payload));
            while (!ZelList_ZelSharedPtr_ZelUlpFecPacketEmpty(&completed)) {
                auto it = ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(&completed);
                if ((op & 8) == 0) {
                    ZelDataBuffer out;
                    ZelDataBufferConstruct(&out, 0, ZelFuzzHeap());
                    CHECK(ZelUlpFecPacketEncodePayload(
                        ZelSharedPtr_ZelUlpFecPacketGet(ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorContentOf(it)), &out, ZelFuzzHeap()));
                    ZelUlpFecReceiverFecPacketReceived(&receiver, &out);
                    ZelDataBufferDestruct(&out);
                }
                ZelList_ZelSharedPtr_ZelUlpFecPacketErase(&completed, it);
            }
            break;
        }
        case 2: {
            const std::size_t n = a < size - at ? a : size - at;
            run.raw = true;
            DeliverFec(&receiver, data + at, n);
            at += n;
            break;
        }
        default:
            base = ZelUint16(base + a * 256u + b);
            break;
        }
        CHECK(receiver.recoveredCount == run.callbacks);
    }
    ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&protecting);
    ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&completed);
    ZelUlpFecInOrderSenderDestruct(&sender);
    ZelUlpFecReceiverDestruct(&receiver);
    return 0;
}
