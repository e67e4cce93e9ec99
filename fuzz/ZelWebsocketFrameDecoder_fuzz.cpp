// link: zel_web zel_base
// The websocket frame decoder on its own, over arbitrary streams. The first input byte seeds the
// piece sizes; the rest is the stream. Decoded whole (from a block of exactly its size, so that a
// read past the end is caught), in pieces of seeded sizes and byte by byte, the stream must give
// the same heads, frame payloads and error; every step keeps the decoder's promises (nothing
// consumed without a result, control frames whole and short, errors only for control frames);
// and every frame whose head used the shortest length form is written back by the head writer
// and the mask to exactly the bytes it was read from.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Web/ZelWebsocketFrame.h"
#include "ZelFuzz.h"

namespace {

using Bytes = std::string;

struct Frame {
    ZelWebsocketFrameHead head;
    ZelUint32 issues;
    Bytes payload;
    bool ended = false;
    bool complete = false;
    bool text = false;
    bool operator==(const Frame &o) const
    {
        const ZelWebsocketFrameHead &a = head, &b = o.head;
        const bool sameHead = a.opcode == b.opcode && a.fin == b.fin && a.reserved == b.reserved &&
                              a.masked == b.masked && std::memcmp(a.maskingKey, b.maskingKey, 4) == 0 &&
                              a.length == b.length && a.lengthBytes == b.lengthBytes;
        return sameHead && issues == o.issues && payload == o.payload &&
               ended == o.ended && complete == o.complete && text == o.text;
    }
};

struct Outcome {
    std::vector<Frame> frames;
    int error = 0; // the result that stopped the stream, if any
    bool operator==(const Outcome &o) const { return frames == o.frames && error == o.error; }
};

// One step's promises, whatever the input.
void CheckStep(const ZelWebsocketFrameDecoder &d, ZelWebsocketFrameResult r, const ZelWebsocketFrameStep &step,
               const ZelUint8 *bytes, ZelSizeT length)
{
    CHECK(step.consumed <= length);
    switch (r) {
    case ZEL_WEBSOCKETFRAME_More:
    case ZEL_WEBSOCKETFRAME_FragmentedControl:
    case ZEL_WEBSOCKETFRAME_ControlTooLong:
        CHECK(step.consumed == 0);
        CHECK(r == ZEL_WEBSOCKETFRAME_More || !d.inFrame);
        break;
    case ZEL_WEBSOCKETFRAME_Head:
        CHECK(step.consumed == ZelWebsocketFrameHeadSize(0, d.head.masked) + d.head.lengthBytes);
        CHECK(d.inFrame && d.remaining == d.head.length);
        if (ZelWebsocketFrameIsControl(d.head.opcode)) {
            CHECK(d.head.fin && d.head.length <= 125);
            CHECK(length - step.consumed >= d.head.length);
        }
        break;
    case ZEL_WEBSOCKETFRAME_Payload:
        CHECK(step.payload == bytes && step.length == step.consumed);
        CHECK(step.end == !d.inFrame);
        CHECK(!step.complete || step.end);
        if (ZelWebsocketFrameIsControl(d.head.opcode)) CHECK(step.end && step.length == d.head.length);
        break;
    default:
        CHECK(false);
    }
}

// Decodes the stream as it arrives in pieces (0: whole, from a block of exactly its size); unread
// bytes stay buffered, as a connection keeps them. starts gets each frame's offset in the stream.
Outcome Decode(const Bytes &stream, std::uint32_t seed, int mode, std::vector<std::size_t> *starts = nullptr)
{
    ZelWebsocketFrameDecoder d;
    ZelWebsocketFrameDecoderInit(&d);
    Outcome out;
    Bytes pending;
    std::size_t at = 0, offset = 0; // offset: where pending starts in the stream
    while (at < stream.size()) {
        const std::size_t n = ZelFuzzNextPiece(stream.size() - at, mode, seed);
        pending.append(stream, at, n);
        at += n;
        const std::size_t size = pending.size();
        std::unique_ptr<ZelUint8[]> block(new ZelUint8[size == 0 ? 1 : size]);
        std::memcpy(block.get(), pending.data(), size);
        std::size_t pos = 0;
        for (;;) {
            ZelWebsocketFrameStep step;
            const ZelWebsocketFrameResult r = ZelWebsocketFrameDecode(&d, block.get() + pos, size - pos, &step);
            CheckStep(d, r, step, block.get() + pos, size - pos);
            if (r == ZEL_WEBSOCKETFRAME_More) break;
            if (r != ZEL_WEBSOCKETFRAME_Head && r != ZEL_WEBSOCKETFRAME_Payload) {
                out.error = r;
                return out;
            }
            if (r == ZEL_WEBSOCKETFRAME_Head) {
                if (starts != nullptr) starts->push_back(offset + pos);
                out.frames.push_back(Frame{d.head, step.issues, {}});
            } else {
                Frame &f = out.frames.back();
                f.payload.append(reinterpret_cast<const char *>(step.payload), step.length);
                f.ended = step.end;
                f.complete = step.complete;
                f.text = step.text;
            }
            pos += step.consumed;
        }
        pending.erase(0, pos);
        offset += pos;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0 || size > 20000) return 0;
    const std::uint32_t seed = data[0];
    const Bytes stream(reinterpret_cast<const char *>(data + 1), size - 1);

    std::vector<std::size_t> starts;
    const Outcome whole = Decode(stream, seed, 0, &starts);
    CHECK(Decode(stream, seed, 1) == whole);
    if (stream.size() <= 4096) CHECK(Decode(stream, seed, 2) == whole);

    // Frames read whole in the shortest length form are written back to the bytes they came from.
    for (std::size_t i = 0; i < whole.frames.size(); ++i) {
        const Frame &f = whole.frames[i];
        if (!f.ended) continue;
        const bool shortest = (f.issues & (ZEL_WEBSOCKETFRAME_ISSUE_Length16 | ZEL_WEBSOCKETFRAME_ISSUE_Length64)) == 0;
        ZelUint8 head[ZEL_WEBSOCKET_FRAME_MAX_HEAD];
        const ZelSizeT headSize = ZelWebsocketFrameWriteHead(&f.head, head);
        CHECK(shortest == (headSize == ZelWebsocketFrameHeadSize(0, f.head.masked) + f.head.lengthBytes));
        if (!shortest) continue;
        Bytes written(reinterpret_cast<const char *>(head), headSize);
        written += f.payload;
        if (f.head.masked) {
            auto *p = reinterpret_cast<ZelUint8 *>(written.data()) + headSize;
            ZelWebsocketFrameMask(p, p, f.payload.size(), f.head.maskingKey, 0);
        }
        CHECK(stream.compare(starts[i], written.size(), written) == 0);
    }
    return 0;
}
