// The websocket frame decoder on its own: frames of every length form, masked and unmasked, the
// control-frame rules, reserved bits and opcodes, fragmented messages, and every split of the
// stream into two arrivals; the head writer against the decoder and RFC 6455's examples.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Web/ZelWebsocketFrame.h"

namespace {

using Wire = std::string;

// Takes ints so that values above 0x7f such as 0xfa can be listed beside character literals. Each
// is cast to char, because char may be signed and brace initialisation would otherwise reject the
// narrowing.
Wire Hex(std::initializer_list<int> bytes)
{
    Wire out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

// A head for a payload of n bytes in the given length form (0, 2 or 8 extended bytes), unmasked.
Wire Head(int b0, std::uint64_t n, int lengthBytes, const Wire &key = "")
{
    // A non-empty key does two things: it sets the mask bit here and is appended after the length.
    // The payload is left to the caller, who has to pass it through Masked with the same key.
    const int maskBit = key.empty() ? 0 : 0x80;
    Wire out(1, static_cast<char>(b0));
    // With no extended bytes, n itself goes into the low seven bits, so it must be at most 125;
    // 126 and 127 are the markers for the 2-byte and 8-byte forms. The form isn't checked against
    // n, which lets the cases encode 5 in two bytes.
    out.push_back(static_cast<char>(maskBit | (lengthBytes == 0 ? static_cast<int>(n) : lengthBytes == 2 ? 126 : 127)));
    // Network byte order, highest byte first: 256 in two bytes gives 0x01, then 0x00. The loop
    // doesn't run for the 7-bit form.
    for (int i = lengthBytes - 1; i >= 0; --i) out.push_back(static_cast<char>(n >> (8 * i)));
    return out + key;
}

// XOR with the key repeated every four bytes, so applying it twice restores the input. The key
// needs four bytes once the payload has that many. With the key 37 fa 21 3d, 'H' (0x48) becomes
// 0x7f.
Wire Masked(const Wire &payload, const Wire &key)
{
    Wire out = payload;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % 4]);
    return out;
}

// What the decoder found in a stream, in the terms a reader compares: each head, each frame's
// payload joined from its parts with the flags of its last part, and an error that ends it.
// The stream arrives in two pieces cut at `split`; unread bytes stay buffered, as a connection
// keeps them.
std::vector<std::string> Decode(const Wire &stream, std::size_t split)
{
    // One decoder serves both arrivals, so a frame or message begun in the first continues in the
    // second.
    ZelWebsocketFrameDecoder decoder;
    ZelWebsocketFrameDecoderInit(&decoder);
    std::vector<std::string> events;
    Wire pending, payload;
    std::vector<ZelSizeT> partCuts;
    // A split of 0 or of the full size makes one arrival empty, which must change nothing in the
    // events.
    for (const Wire &arrival : {stream.substr(0, split), stream.substr(split)}) {
        pending += arrival;
        for (;;) {
            ZelWebsocketFrameStep step;
            // Taken afresh on each pass, since appending to or erasing from pending can move or
            // shift its bytes. It is not const because the decoder unmasks payload in place.
            auto *bytes = reinterpret_cast<ZelUint8 *>(pending.data());
            const ZelWebsocketFrameResult r = ZelWebsocketFrameDecode(&decoder, bytes, pending.size(), &step);
            // More takes nothing, so an incomplete head stays in pending and is read again from
            // its first byte once the next arrival is appended.
            if (r == ZEL_WEBSOCKETFRAME_More) {
                EXPECT_EQ(step.consumed, 0u);
                break;
            }
            // An error also consumes nothing. Decoding again would meet the same bytes and fail
            // the same way, so the stream ends here.
            if (r == ZEL_WEBSOCKETFRAME_FragmentedControl || r == ZEL_WEBSOCKETFRAME_ControlTooLong) {
                EXPECT_EQ(step.consumed, 0u);
                events.push_back(r == ZEL_WEBSOCKETFRAME_FragmentedControl ? "fragmented control" : "control too long");
                return events;
            }
            EXPECT_LE(step.consumed, pending.size());
            if (r == ZEL_WEBSOCKETFRAME_Head) {
                const ZelWebsocketFrameHead &h = decoder.head;
                // For example, the first byte 0xf1 reads as opcode 1, fin, rsv7. The pair after
                // "len" is the payload length and the number of extended length bytes that carried
                // it.
                events.push_back("head " + std::to_string(h.opcode) + (h.fin ? " fin" : "") + " rsv" +
                                 std::to_string(h.reserved) + (h.masked ? " masked" : "") + " len" +
                                 std::to_string(h.length) + "/" + std::to_string(h.lengthBytes) + " issues" +
                                 std::to_string(step.issues));
            } else {
                EXPECT_EQ(r, ZEL_WEBSOCKETFRAME_Payload);
                // The payload is handed out as a pointer into the caller's buffer, not as a copy,
                // so it has to be used before pending changes.
                EXPECT_EQ(step.payload, bytes);
                EXPECT_EQ(step.consumed, step.length);
                // Control frames come whole.
                if (ZelWebsocketFrameIsControl(decoder.head.opcode)) {
                    EXPECT_TRUE(step.end);
                }
                // Must come before the erase below, which would shift the bytes that step.payload
                // points to.
                payload.append(reinterpret_cast<const char *>(step.payload), step.length);
                // Only the last part of a frame produces an event. How many parts a data frame
                // arrives in depends on the split, and recording each would make the event lists
                // differ from cut to cut.
                if (step.end) {
                    events.push_back("payload " + payload + (step.text ? " text" : "") +
                                     (step.complete ? " complete" : ""));
                    payload.clear();
                } else {
                    EXPECT_FALSE(step.complete);
                }
            }
            // May erase nothing: a frame of length 0 still yields one payload step with zero bytes
            // consumed. The loop goes on because that step ends the frame.
            pending.erase(0, step.consumed);
        }
    }
    // Reports a stream that stops inside a data payload. In the largest-length case, 2^64 - 1 less
    // the three bytes "abc" leaves 18446744073709551612. A head cut short leaves no event, as no
    // frame has been entered.
    if (decoder.inFrame) events.push_back("waiting for " + std::to_string(decoder.remaining));
    return events;
}

struct FrameCase {
    const char *name;
    Wire stream;
    std::vector<std::string> events;
};

// The issues number in the expected heads is a set of bits: 1 and 2 for a length that would fit a
// shorter form than the 2-byte or 8-byte one used, 4 for an unknown opcode, 8 for reserved bits.
// They add up: opcode 15 with length 2 in the 2-byte form gives 1 + 4 = 5.
std::vector<FrameCase> FrameCases()
{
    const Wire key = Hex({0x37, 0xfa, 0x21, 0x3d});
    // 65536 is the smallest length that needs the 8-byte form, as two bytes end at 65535; 256 lies
    // within the 2-byte range and has differing length bytes, so a swapped order would show.
    const Wire b256(256, 'x'), b65536(65536, 'y');
    return {
        // RFC 6455 section 5.7.
        {"unmasked text", Hex({0x81, 0x05, 'H', 'e', 'l', 'l', 'o'}),
         {"head 1 fin rsv0 len5/0 issues0", "payload Hello text complete"}},
        {"masked text", Hex({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}),
         {"head 1 fin rsv0 masked len5/0 issues0", "payload Hello text complete"}},
        {"fragmented text", Hex({0x01, 0x03, 'H', 'e', 'l', 0x80, 0x02, 'l', 'o'}),
         {"head 1 rsv0 len3/0 issues0", "payload Hel text", "head 0 fin rsv0 len2/0 issues0", "payload lo text complete"}},
        {"ping and pong", Hex({0x89, 0x05, 'H', 'e', 'l', 'l', 'o', 0x8a, 0x85}) + key + Masked("Hello", key),
         {"head 9 fin rsv0 len5/0 issues0", "payload Hello", "head 10 fin rsv0 masked len5/0 issues0", "payload Hello"}},
        {"16-bit length", Head(0x82, 256, 2) + b256, {"head 2 fin rsv0 len256/2 issues0", "payload " + b256 + " complete"}},
        {"64-bit length", Head(0x82, 65536, 8) + b65536,
         {"head 2 fin rsv0 len65536/8 issues0", "payload " + b65536 + " complete"}},
        {"masked 16-bit length", Head(0x82, 256, 2, key) + Masked(b256, key),
         {"head 2 fin rsv0 masked len256/2 issues0", "payload " + b256 + " complete"}},
        {"empty frames", Hex({0x81, 0x00, 0x88, 0x00}),
         {"head 1 fin rsv0 len0/0 issues0", "payload  text complete", "head 8 fin rsv0 len0/0 issues0", "payload "}},
        // A control frame between the fragments of a message; a binary message's continuation.
        {"interleaved control", Hex({0x02, 0x01, 'a', 0x89, 0x00, 0x80, 0x01, 'b'}),
         {"head 2 rsv0 len1/0 issues0", "payload a", "head 9 fin rsv0 len0/0 issues0", "payload ",
          "head 0 fin rsv0 len1/0 issues0", "payload b complete"}},
        {"control frame of 125 bytes", Head(0x88, 125, 0) + Wire(125, 'c'),
         {"head 8 fin rsv0 len125/0 issues0", "payload " + Wire(125, 'c')}},
        {"control frame of 126 bytes", Head(0x89, 126, 2) + Wire(126, 'c'), {"control too long"}},
        {"control frame too long in 64 bits", Head(0x8a, 1u << 20, 8), {"control too long"}},
        {"reserved control opcode too long", Head(0x8b, 200, 2), {"control too long"}},
        {"fragmented ping", Hex({0x09, 0x00}), {"fragmented control"}},
        {"fragmented close after data", Hex({0x81, 0x01, 'a', 0x08, 0x00}),
         {"head 1 fin rsv0 len1/0 issues0", "payload a text complete", "fragmented control"}},
        // What is wrong but can be followed is reported with the head.
        {"reserved bits", Hex({0xf1, 0x01, 'a', 0xc2, 0x00}),
         {"head 1 fin rsv7 len1/0 issues8", "payload a text complete", "head 2 fin rsv4 len0/0 issues8",
          "payload  complete"}},
        {"short length in the 2-byte form", Head(0x81, 5, 2) + "hello",
         {"head 1 fin rsv0 len5/2 issues1", "payload hello text complete"}},
        {"short length in the 8-byte form", Head(0x82, 0xffff, 8),
         {"head 2 fin rsv0 len65535/8 issues2", "waiting for 65535"}},
        {"unknown data opcode", Hex({0x83, 0x01, 'z', 0x81, 0x00}),
         {"head 3 fin rsv0 len1/0 issues4", "payload z", "head 1 fin rsv0 len0/0 issues0", "payload  text complete"}},
        {"unknown control opcode", Hex({0x8f, 0x7e, 0x00, 0x02, 'z', 'z'}),
         {"head 15 fin rsv0 len2/2 issues5", "payload zz"}},
        // Data frames are not bounded: their payload streams through part by part.
        {"largest 64-bit length", Head(0x82, ~std::uint64_t{0}, 8) + "abc",
         {"head 2 fin rsv0 len18446744073709551615/8 issues0", "waiting for 18446744073709551612"}},
        {"incomplete head", Hex({0x81, 0xfe, 0x01}), {}},
    };
}

// Streams over 600 bytes are cut at every 97th position only, because each cut decodes the whole
// stream again; shorter ones are cut at every byte, which covers the inside of heads, extended
// lengths and keys.
TEST(ZelWebsocketFrame, FramesDecodeTheSameWhateverTheSplit)
{
    for (const FrameCase &c : FrameCases()) {
        SCOPED_TRACE(c.name);
        // The uncut stream goes first, so a wrong expectation shows up apart from a fault that
        // depends on the split.
        EXPECT_EQ(Decode(c.stream, c.stream.size()), c.events);
        // Every cut of the stream into two arrivals reads the same (parts of a data frame join up).
        for (std::size_t split = 0; split < c.stream.size(); split += c.stream.size() > 600 ? 97 : 1)
            ASSERT_EQ(Decode(c.stream, split), c.events) << "split at " << split;
    }
}

TEST(ZelWebsocketFrame, DataFramesComeInPartsAndTheMaskCarriesAcross)
{
    const Wire key = Hex({1, 2, 3, 4});
    Wire stream = Head(0x82, 10, 0, key) + Masked("0123456789", key);
    ZelWebsocketFrameDecoder d;
    ZelWebsocketFrameDecoderInit(&d);
    ZelWebsocketFrameStep step;
    auto *bytes = reinterpret_cast<ZelUint8 *>(stream.data());
    // Nine bytes are offered but the head takes only its six: two fixed bytes and the four-byte
    // key. The caller has to advance by consumed and offer the rest again.
    ASSERT_EQ(ZelWebsocketFrameDecode(&d, bytes, 6 + 3, &step), ZEL_WEBSOCKETFRAME_Head);
    EXPECT_EQ(step.consumed, 6u);
    // Three payload bytes have arrived: they come at once, unmasked in place.
    ASSERT_EQ(ZelWebsocketFrameDecode(&d, bytes + 6, 3, &step), ZEL_WEBSOCKETFRAME_Payload);
    EXPECT_EQ(Wire(reinterpret_cast<char *>(step.payload), step.length), "012");
    EXPECT_FALSE(step.end);
    EXPECT_EQ(d.remaining, 7u);
    // Nothing more yet.
    EXPECT_EQ(ZelWebsocketFrameDecode(&d, bytes + 9, 0, &step), ZEL_WEBSOCKETFRAME_More);
    // The second part starts at payload index 3, so its first byte needs key[3]. If the key
    // restarted at key[0], '3' would come out as 0x33 ^ 4 ^ 1, which is '6'.
    ASSERT_EQ(ZelWebsocketFrameDecode(&d, bytes + 9, 7, &step), ZEL_WEBSOCKETFRAME_Payload);
    EXPECT_EQ(Wire(reinterpret_cast<char *>(step.payload), step.length), "3456789");
    EXPECT_TRUE(step.end && step.complete && !step.text);
    // Leaving the frame is what makes the next call read a head instead of payload.
    EXPECT_FALSE(d.inFrame);
}

TEST(ZelWebsocketFrame, AnErrorLeavesTheDecoderWhereItWas)
{
    // A text fragment without fin, then a ping without fin, so the error comes while a message is
    // still open.
    Wire stream = Hex({0x01, 0x01, 'a', 0x09, 0x00});
    ZelWebsocketFrameDecoder d;
    ZelWebsocketFrameDecoderInit(&d);
    ZelWebsocketFrameStep step;
    auto *bytes = reinterpret_cast<ZelUint8 *>(stream.data());
    ASSERT_EQ(ZelWebsocketFrameDecode(&d, bytes, 5, &step), ZEL_WEBSOCKETFRAME_Head);
    // Three bytes are offered, but the payload step must stop after the 'a' that ends the frame;
    // the ping's head starts at offset 3.
    ASSERT_EQ(ZelWebsocketFrameDecode(&d, bytes + 2, 3, &step), ZEL_WEBSOCKETFRAME_Payload);
    // The second pass offers the same bytes to show that the first failure changed nothing.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ZelWebsocketFrameDecode(&d, bytes + 3, 2, &step), ZEL_WEBSOCKETFRAME_FragmentedControl);
        EXPECT_EQ(step.consumed, 0u);
        EXPECT_FALSE(d.inFrame);
        // The head is still the text fragment's, so the rejected ping was not stored over it, and
        // the open message keeps its type for a later continuation.
        EXPECT_EQ(d.head.opcode, ZEL_WEBSOCKET_OPCODE_Text);
        EXPECT_TRUE(d.messageText);
    }
}

TEST(ZelWebsocketFrame, WrittenHeadsUseTheShortestFormAndDecodeBack)
{
    const ZelUint8 key[4] = {0x37, 0xfa, 0x21, 0x3d};
    // Lengths on both sides of each change of form: 125 and 126, 0xffff and 0x10000. The last row
    // is 2^63 - 1, the largest value with the top bit clear.
    const struct {
        std::uint64_t length;
        ZelSizeT size; // unmasked
        ZelUint8 lengthBytes;
    } table[] = {{0, 2, 0},         {125, 2, 0},       {126, 4, 2}, {0xffff, 4, 2}, {0x10000, 10, 8},
                 {0xffffffffu, 10, 8}, {~std::uint64_t{0} >> 1, 10, 8}};
    for (const auto &row : table) {
        for (bool masked : {false, true}) {
            SCOPED_TRACE(std::to_string(row.length) + (masked ? " masked" : ""));
            ZelWebsocketFrameHead h{};
            h.opcode = ZEL_WEBSOCKET_OPCODE_Binary;
            // Parity only varies the flag between rows, so that both values of fin make the round
            // trip.
            h.fin = row.length % 2 == 0;
            h.reserved = 5;
            h.masked = masked;
            if (masked) std::memcpy(h.maskingKey, key, 4);
            h.length = row.length;
            h.lengthBytes = 8; // ignored by the writer
            ZelUint8 out[ZEL_WEBSOCKET_FRAME_MAX_HEAD];
            const ZelSizeT size = ZelWebsocketFrameWriteHead(&h, out);
            EXPECT_EQ(size, row.size + (masked ? 4 : 0));
            EXPECT_EQ(ZelWebsocketFrameHeadSize(row.length, masked), size);
            ZelWebsocketFrameDecoder d;
            ZelWebsocketFrameDecoderInit(&d);
            ZelWebsocketFrameStep step;
            // One byte short is not a head yet.
            EXPECT_EQ(ZelWebsocketFrameDecode(&d, out, size - 1, &step), ZEL_WEBSOCKETFRAME_More);
            ASSERT_EQ(ZelWebsocketFrameDecode(&d, out, size, &step), ZEL_WEBSOCKETFRAME_Head);
            EXPECT_EQ(step.consumed, size);
            // Equality, not a bit test: the reserved value 5 must be the sole issue, which also
            // proves that the decoder found no length written in a longer form than needed.
            EXPECT_EQ(step.issues, ZEL_WEBSOCKETFRAME_ISSUE_ReservedBits);
            EXPECT_EQ(d.head.opcode, h.opcode);
            EXPECT_EQ(d.head.fin, h.fin);
            EXPECT_EQ(d.head.reserved, 5);
            EXPECT_EQ(d.head.masked, masked);
            EXPECT_EQ(d.head.length, row.length);
            EXPECT_EQ(d.head.lengthBytes, row.lengthBytes);
            if (masked) {
                EXPECT_EQ(std::memcmp(d.head.maskingKey, key, 4), 0);
            }
        }
    }
}

TEST(ZelWebsocketFrame, WriterAndMaskBuildTheRfcMaskedExample)
{
    const ZelUint8 key[4] = {0x37, 0xfa, 0x21, 0x3d};
    ZelWebsocketFrameHead h{};
    h.opcode = ZEL_WEBSOCKET_OPCODE_Text;
    h.fin = true;
    h.masked = true;
    std::memcpy(h.maskingKey, key, 4);
    h.length = 5;
    ZelUint8 frame[ZEL_WEBSOCKET_FRAME_MAX_HEAD + 5];
    const ZelSizeT size = ZelWebsocketFrameWriteHead(&h, frame);
    const ZelUint8 hello[] = {'H', 'e', 'l', 'l', 'o'};
    // Masking in two pieces carries the key index across them.
    const ZelUint8 index = ZelWebsocketFrameMask(frame + size, hello, 3, key, 0);
    // The returned index is the key position for the next byte: 3 after three bytes, then (3 + 2)
    // % 4 = 1 after two more. The fourth byte, 'l' (0x6c), is thus masked with 0x3d to 0x51.
    EXPECT_EQ(index, 3);
    EXPECT_EQ(ZelWebsocketFrameMask(frame + size + 3, hello + 3, 2, key, index), 1);
    EXPECT_EQ(Wire(reinterpret_cast<char *>(frame), size + 5),
              Hex({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
}

} // namespace
