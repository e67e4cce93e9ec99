#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Transport/ZelPacketStreamFramer.h"
#include "Transport/ZelRtpStreamFramer.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "Os/ZelLog.h"
#include "Transport/ZelTransportLog.h"

namespace {

using Bytes = std::string;

struct Delivery {
    Bytes data;
    bool complete;
};

// Collects what a framer delivers; optionally acts on the framer from inside the callback.
struct Sink {
    std::vector<Delivery> deliveries;
    std::function<void(Sink &)> onPacket;

    static void Callback(ZelStreamFramer *, const ZelUint8 *data, ZelUint length, ZelBool complete,
                         const ZelSocketPacketInfo *info, void *self)
    {
        EXPECT_EQ(info, nullptr);
        auto *sink = static_cast<Sink *>(self);
        sink->deliveries.push_back({Bytes(reinterpret_cast<const char *>(data), length), complete});
        if (sink->onPacket) sink->onPacket(*sink);
    }

    // Whole packets, joined from partial deliveries.
    std::vector<Bytes> Packets() const
    {
        std::vector<Bytes> out;
        Bytes current;
        for (const Delivery &d : deliveries) {
            current += d.data;
            if (d.complete) {
                out.push_back(current);
                current.clear();
            }
        }
        return out;
    }
};

bool Feed(ZelStreamFramer *f, const Bytes &bytes, Sink &sink)
{
    return f->dataReceived(f, f->owner, reinterpret_cast<const ZelUint8 *>(bytes.data()), static_cast<ZelUint>(bytes.size()),
                           false, Sink::Callback, &sink);
}

Bytes RtpFrame(const Bytes &packet)
{
    Bytes out;
    out += static_cast<char>(packet.size() >> 8);
    out += static_cast<char>(packet.size() & 0xFF);
    return out + packet;
}

Bytes Piece(const Bytes &body, int flag, char magic0 = 'Q', char zero = 0)
{
    Bytes out{magic0, 'Z', zero, static_cast<char>(flag)};
    const auto n = static_cast<ZelUint>(body.size());
    out += static_cast<char>(n >> 24);
    out += static_cast<char>(n >> 16);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
    return out + body;
}

Bytes Pattern(std::size_t n, unsigned seed)
{
    Bytes out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + 3) & 0xFF);
    return out;
}

// Records what a send function got.
struct Wire {
    std::vector<std::vector<Bytes>> calls;
    bool result = true;

    static ZelBool Send(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint count, void *self)
    {
        auto *wire = static_cast<Wire *>(self);
        std::vector<Bytes> call;
        for (ZelUint i = 0; i < count; ++i) call.emplace_back(static_cast<const char *>(buffers[i].data), buffers[i].length);
        wire->calls.push_back(call);
        return wire->result;
    }
    Bytes Joined() const
    {
        Bytes out;
        for (const auto &call : calls) {
            for (const Bytes &b : call) out += b;
        }
        return out;
    }
};

ZelBool SendData(ZelStreamFramer *f, const std::vector<Bytes> &parts, bool last, Wire &wire)
{
    std::vector<ZelGatherBuffer> list;
    for (const Bytes &p : parts) list.push_back({p.data(), static_cast<ZelUint>(p.size())});
    return f->sendData(f, f->owner, list.data(), static_cast<ZelUint>(list.size()), last, Wire::Send, &wire);
}

// ---------------------------------------------------------------------------------------------
// RTP over TCP

class RtpFramer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_EQ(ZelRtpStreamFramerConstruct(&framer_, GetParam(), ledger_), &framer_); }
    void TearDown() override { ZelRtpStreamFramerDestruct(&framer_); }
    ZelStreamFramer *f() { return &framer_.baseFramer; }

    ZelLedgerAllocator ledger_;
    ZelRtpStreamFramer framer_;
};

INSTANTIATE_TEST_SUITE_P(Modes, RtpFramer, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "CompleteOnly" : "Partial"; });

TEST_P(RtpFramer, ReassemblesInputSplitAtEveryBoundary)
{
    const std::vector<Bytes> packets = {Pattern(12, 1), Bytes(), Pattern(1, 2), Pattern(300, 3), Pattern(2, 4)};
    Bytes stream;
    for (const Bytes &p : packets) stream += RtpFrame(p);
    std::vector<Bytes> expected;
    for (const Bytes &p : packets) {
        if (!p.empty()) expected.push_back(p); // an empty packet is never delivered
    }
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        for (std::size_t cut2 = cut; cut2 <= stream.size(); cut2 += 37) {
            Sink sink;
            ASSERT_TRUE(Feed(f(), stream.substr(0, cut), sink));
            ASSERT_TRUE(Feed(f(), stream.substr(cut, cut2 - cut), sink));
            ASSERT_TRUE(Feed(f(), stream.substr(cut2), sink));
            EXPECT_EQ(sink.Packets(), expected) << cut << "/" << cut2;
            for (const Delivery &d : sink.deliveries) {
                EXPECT_FALSE(d.data.empty());
                if (GetParam()) {
                    EXPECT_TRUE(d.complete);
                }
            }
            EXPECT_EQ(framer_.pendingLength, 0u);
            EXPECT_EQ(ZelStringLength(&framer_.receiveBuffer), 0u);
        }
    }
}

TEST_P(RtpFramer, ByteAtATimeAndManyAtOnce)
{
    const Bytes largest = Pattern(65535, 9);
    const Bytes stream = RtpFrame(Pattern(40, 5)) + RtpFrame(largest) + RtpFrame(Pattern(3, 6));
    Sink oneByOne;
    for (char c : stream) ASSERT_TRUE(Feed(f(), Bytes(1, c), oneByOne));
    Sink atOnce;
    ASSERT_TRUE(Feed(f(), stream, atOnce));
    const std::vector<Bytes> expected = {Pattern(40, 5), largest, Pattern(3, 6)};
    EXPECT_EQ(oneByOne.Packets(), expected);
    EXPECT_EQ(atOnce.Packets(), expected);
    if (GetParam()) {
        EXPECT_EQ(oneByOne.deliveries.size(), 3u); // each packet once, when its last byte came
        EXPECT_EQ(atOnce.deliveries.size(), 3u);
    } else {
        EXPECT_EQ(oneByOne.deliveries.size(), 40u + 65535u + 3u);
    }
}

TEST(RtpFramerPartial, HalvesOfOnePacket)
{
    ZelLedgerAllocator ledger;
    ZelRtpStreamFramer framer;
    ASSERT_NE(ZelRtpStreamFramerConstruct(&framer, false, ledger), nullptr);
    const Bytes frame = RtpFrame(Pattern(1000, 1));
    Sink sink;
    ASSERT_TRUE(Feed(&framer.baseFramer, frame.substr(0, 502), sink));
    ASSERT_TRUE(Feed(&framer.baseFramer, frame.substr(502), sink));
    ASSERT_EQ(sink.deliveries.size(), 2u);
    EXPECT_EQ(sink.deliveries[0].data.size(), 500u);
    EXPECT_FALSE(sink.deliveries[0].complete);
    EXPECT_EQ(sink.deliveries[1].data.size(), 500u);
    EXPECT_TRUE(sink.deliveries[1].complete);
    ZelRtpStreamFramerDestruct(&framer);
}

TEST_P(RtpFramer, RefusedAppendLosesTheBytesAndReportsFalse)
{
    Sink sink;
    ASSERT_TRUE(Feed(f(), RtpFrame("abc").substr(0, 3), sink));
    ledger_.refuseAll();
    EXPECT_FALSE(Feed(f(), Bytes(5000, 'x'), sink));
    ledger_.refuseNone();
    EXPECT_TRUE(sink.deliveries.empty() || !GetParam());
    EXPECT_EQ(framer_.destructed, nullptr);
}

TEST_P(RtpFramer, CallbackMayDestroyTheFramer)
{
    auto *heap = new ZelRtpStreamFramer;
    ASSERT_NE(ZelRtpStreamFramerConstruct(heap, GetParam(), ledger_), nullptr);
    Sink sink;
    sink.onPacket = [heap](Sink &) {
        ZelRtpStreamFramerDestruct(heap);
        delete heap;
    };
    // Three packets in one call: the first callback destroys the framer, nothing follows.
    EXPECT_TRUE(Feed(&heap->baseFramer, RtpFrame("one") + RtpFrame("two") + RtpFrame("three"), sink));
    ASSERT_EQ(sink.deliveries.size(), 1u);
    EXPECT_EQ(sink.deliveries[0].data, "one");
}

TEST_P(RtpFramer, CallbackMayResetTheFramer)
{
    Sink sink;
    sink.onPacket = [this](Sink &s) {
        if (s.deliveries.size() == 1) f()->reset(f(), f()->owner);
    };
    EXPECT_TRUE(Feed(f(), RtpFrame("one") + RtpFrame("two"), sink));
    ASSERT_EQ(sink.deliveries.size(), 1u);
    EXPECT_EQ(framer_.destructed, nullptr);
    EXPECT_EQ(ZelStringLength(&framer_.receiveBuffer), 0u);
    // The stream starts afresh.
    sink.onPacket = nullptr;
    EXPECT_TRUE(Feed(f(), RtpFrame("three"), sink));
    EXPECT_EQ(sink.deliveries.back().data, "three");
}

TEST(RtpFramerSend, PiecesGoOutWithOnePrefix)
{
    ZelLedgerAllocator ledger;
    ZelRtpStreamFramer framer;
    ASSERT_NE(ZelRtpStreamFramerConstruct(&framer, true, ledger), nullptr);
    ZelStreamFramer *f = &framer.baseFramer;
    Wire wire;
    ASSERT_TRUE(SendData(f, {"hea"}, false, wire));
    ASSERT_TRUE(SendData(f, {"der"}, false, wire));
    EXPECT_TRUE(wire.calls.empty());
    ASSERT_TRUE(SendData(f, {"payload"}, true, wire));
    ASSERT_EQ(wire.calls.size(), 1u);
    EXPECT_EQ(wire.calls[0], (std::vector<Bytes>{Bytes("\x00\x0d", 2), "header", "payload"}));
    EXPECT_EQ(ZelStringLength(&framer.sendBuffer), 0u);

    // Without kept pieces the list is the prefix and the caller's elements.
    ASSERT_TRUE(SendData(f, {"a", "b"}, true, wire));
    EXPECT_EQ(wire.calls[1], (std::vector<Bytes>{Bytes("\x00\x02", 2), "a", "b"}));

    // The send function's result is the result; the kept bytes are gone either way.
    wire.result = false;
    ASSERT_TRUE(SendData(f, {"x"}, false, wire));
    EXPECT_FALSE(SendData(f, {"y"}, true, wire));
    EXPECT_EQ(ZelStringLength(&framer.sendBuffer), 0u);
    ZelRtpStreamFramerDestruct(&framer);
}

TEST(RtpFramerSend, LengthLimitAndLongGatherLists)
{
    ZelLedgerAllocator ledger;
    ZelRtpStreamFramer framer;
    ASSERT_NE(ZelRtpStreamFramerConstruct(&framer, true, ledger), nullptr);
    ZelStreamFramer *f = &framer.baseFramer;
    Wire wire;
    const Bytes big = Pattern(65535, 2);
    ASSERT_TRUE(SendData(f, {big}, true, wire));
    EXPECT_EQ(wire.calls.back()[0], Bytes("\xff\xff", 2));
    ASSERT_TRUE(SendData(f, {big.substr(0, 60000)}, false, wire));
    const std::size_t calls = wire.calls.size();
    EXPECT_FALSE(SendData(f, {big.substr(0, 5536)}, true, wire));
    EXPECT_EQ(wire.calls.size(), calls);
    EXPECT_EQ(ZelStringLength(&framer.sendBuffer), 0u);

    // 15 caller elements with kept bytes make 17 entries: a list from the allocator.
    std::vector<Bytes> parts(15, "p");
    ASSERT_TRUE(SendData(f, {"kept"}, false, wire));
    ledger.resetCounters();
    const std::size_t held = ledger.outstanding(); // the kept-bytes buffer
    ASSERT_TRUE(SendData(f, parts, true, wire));
    EXPECT_EQ(wire.calls.back().size(), 17u);
    EXPECT_EQ(ledger.allocations(), 1u);
    EXPECT_EQ(ledger.outstanding(), held);
    // 14 elements with kept bytes fit the stack.
    ASSERT_TRUE(SendData(f, {"kept"}, false, wire));
    ledger.resetCounters();
    ASSERT_TRUE(SendData(f, std::vector<Bytes>(14, "p"), true, wire));
    EXPECT_EQ(ledger.requests(), 0u);
    // A refused list: nothing is sent.
    ASSERT_TRUE(SendData(f, {"kept"}, false, wire));
    const std::size_t before = wire.calls.size();
    ledger.refuseAll();
    EXPECT_FALSE(SendData(f, parts, true, wire));
    EXPECT_EQ(wire.calls.size(), before);
    // A refused append keeps what was kept before it.
    ledger.refuseNone();
    ASSERT_TRUE(SendData(f, {"abc"}, false, wire));
    ledger.refuseAll();
    EXPECT_FALSE(SendData(f, {"de", Bytes(200000, 'z')}, false, wire)); // beyond the buffer's capacity
    ledger.refuseNone();
    EXPECT_EQ(Bytes(ZelStringCStr(&framer.sendBuffer), ZelStringLength(&framer.sendBuffer)), "abc");
    ZelRtpStreamFramerDestruct(&framer);
}

TEST(RtpFramerSend, OutputReadsBackThroughAFramer)
{
    ZelLedgerAllocator ledger;
    ZelRtpStreamFramer tx, rx;
    ASSERT_NE(ZelRtpStreamFramerConstruct(&tx, true, ledger), nullptr);
    ASSERT_NE(ZelRtpStreamFramerConstruct(&rx, true, ledger), nullptr);
    Wire wire;
    std::vector<Bytes> sent;
    for (unsigned i = 0; i < 20; ++i) {
        const Bytes p = Pattern(i * 97 % 1500 + 1, i);
        sent.push_back(p);
        ASSERT_TRUE(SendData(&tx.baseFramer, {p.substr(0, p.size() / 2)}, false, wire));
        ASSERT_TRUE(SendData(&tx.baseFramer, {p.substr(p.size() / 2)}, true, wire));
    }
    Sink sink;
    ASSERT_TRUE(Feed(&rx.baseFramer, wire.Joined(), sink));
    EXPECT_EQ(sink.Packets(), sent);
    ZelRtpStreamFramerDestruct(&tx);
    ZelRtpStreamFramerDestruct(&rx);
}

TEST(RtpFramerDeathTest, WrongOwnerAndNestedReceive)
{
    ZelLedgerAllocator ledger;
    ZelRtpStreamFramer a, b;
    ASSERT_NE(ZelRtpStreamFramerConstruct(&a, true, ledger), nullptr);
    ASSERT_NE(ZelRtpStreamFramerConstruct(&b, false, ledger), nullptr);
    Sink sink;
    const Bytes frame = RtpFrame("x");
    EXPECT_DEATH(a.baseFramer.dataReceived(&a.baseFramer, &b, reinterpret_cast<const ZelUint8 *>(frame.data()), 3, false,
                                           Sink::Callback, &sink),
                 ZelAssertionRegex("framer == &rs->baseFramer", "ZelRtpStreamFramerDataReceivedForCompleteOnly",
                                   "Transport/ZelRtpStreamFramer"));
    Wire wire;
    ZelGatherBuffer one{"x", 1};
    EXPECT_DEATH(ZelRtpStreamFramerSendData(&a.baseFramer, &b, &one, 1, true, Wire::Send, &wire),
                 ZelAssertionRegex("framer == &rs->baseFramer", "ZelRtpStreamFramerSendData", "Transport/ZelRtpStreamFramer"));
    sink.onPacket = [&](Sink &) { Feed(&b.baseFramer, frame, sink); };
    EXPECT_DEATH(Feed(&b.baseFramer, frame, sink),
                 ZelAssertionRegex("rs->destructed == NULL", "ZelRtpStreamFramerDataReceivedForPartial", "Transport/ZelRtpStreamFramer"));
    ZelRtpStreamFramerDestruct(&a);
    ZelRtpStreamFramerDestruct(&b);
}

// ---------------------------------------------------------------------------------------------
// Packet stream

class PacketFramer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_EQ(ZelPacketStreamFramerConstruct(&framer_, GetParam(), ledger_), &framer_); }
    void TearDown() override { ZelPacketStreamFramerDestruct(&framer_); }
    ZelStreamFramer *f() { return &framer_.baseFramer; }

    ZelLedgerAllocator ledger_;
    ZelPacketStreamFramer framer_;
};

INSTANTIATE_TEST_SUITE_P(Modes, PacketFramer, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "CompleteOnly" : "Partial"; });

TEST_P(PacketFramer, ReassemblesInputSplitAtEveryBoundary)
{
    // Pieces of 10, 0 and 5 bytes make one packet of 15; then a single piece; then one packet
    // whose last piece is empty.
    const Bytes stream = Piece(Pattern(10, 1), 1) + Piece("", 1) + Piece(Pattern(5, 2), 0) + Piece(Pattern(20, 3), 0) +
                         Piece("ab", 1) + Piece("", 0);
    const std::vector<Bytes> expected = {Pattern(10, 1) + Pattern(5, 2), Pattern(20, 3), "ab"};
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        for (std::size_t cut2 = cut; cut2 <= stream.size(); cut2 += 11) {
            Sink sink;
            ASSERT_TRUE(Feed(f(), stream.substr(0, cut), sink));
            ASSERT_TRUE(Feed(f(), stream.substr(cut, cut2 - cut), sink));
            ASSERT_TRUE(Feed(f(), stream.substr(cut2), sink));
            if (GetParam()) {
                EXPECT_EQ(sink.Packets(), expected) << cut << "/" << cut2;
                EXPECT_EQ(sink.deliveries.size(), 3u);
            } else {
                // An empty final piece delivers nothing, so the last packet stays open.
                const std::vector<Bytes> firstTwo(expected.begin(), expected.begin() + 2);
                EXPECT_EQ(sink.Packets(), firstTwo) << cut << "/" << cut2;
                Bytes all;
                for (const Delivery &d : sink.deliveries) all += d.data;
                EXPECT_EQ(all, expected[0] + expected[1] + expected[2]);
                framer_.finalPiece = false;
            }
            EXPECT_EQ(ZelStringLength(&framer_.receiveBuffer), 0u);
            EXPECT_EQ(framer_.pendingLength, 0u);
        }
    }
}

TEST_P(PacketFramer, EmptyPacketAndByteAtATime)
{
    Sink sink;
    const Bytes stream = Piece("", 0) + Piece(Pattern(300, 4), 1) + Piece(Pattern(3, 5), 0);
    for (char c : stream) ASSERT_TRUE(Feed(f(), Bytes(1, c), sink));
    if (GetParam()) {
        EXPECT_EQ(sink.Packets(), (std::vector<Bytes>{"", Pattern(300, 4) + Pattern(3, 5)}));
    } else {
        EXPECT_EQ(sink.Packets(), (std::vector<Bytes>{Pattern(300, 4) + Pattern(3, 5)}));
        EXPECT_EQ(sink.deliveries.size(), 303u);
    }
}

TEST_P(PacketFramer, MalformedHeadersFail)
{
    for (const Bytes &bad : {Piece("x", 0, 'Q', 1), Piece("x", 2), Piece("x", 0, 'X'), Bytes("QZ\0\x01\0\0\0\0", 8) + "QZ\x01"}) {
        ZelPacketStreamFramer framer;
        ASSERT_NE(ZelPacketStreamFramerConstruct(&framer, GetParam(), ledger_), nullptr);
        Sink sink;
        const Bytes good = Piece("fine", 0);
        EXPECT_FALSE(Feed(&framer.baseFramer, good + bad + Bytes(8, '\0'), sink));
        // The packet before the bad header was delivered; the bad bytes stay.
        EXPECT_EQ(sink.Packets(), std::vector<Bytes>{"fine"});
        EXPECT_EQ(framer.destructed, nullptr);
        EXPECT_GE(ZelStringLength(&framer.receiveBuffer), 8u);
        ZelPacketStreamFramerDestruct(&framer);
    }
}

TEST_P(PacketFramer, RefusedAppendReportsFalseAndKeepsWhatWasBuffered)
{
    Sink sink;
    const Bytes stream = Piece("hello", 0);
    ASSERT_TRUE(Feed(f(), stream.substr(0, 6), sink));
    ledger_.refuseAll();
    EXPECT_FALSE(Feed(f(), Bytes(5000, 'x'), sink));
    ledger_.refuseNone();
    EXPECT_EQ(framer_.destructed, nullptr);
    ASSERT_TRUE(Feed(f(), stream.substr(6), sink));
    EXPECT_EQ(sink.Packets(), std::vector<Bytes>{"hello"});
}

TEST(PacketFramerCompleteOnly, OversizedPacketIsRefusedBeforeItIsBuffered)
{
    ZelLedgerAllocator ledger;
    ZelPacketStreamFramer framer;
    ASSERT_NE(ZelPacketStreamFramerConstruct(&framer, true, ledger), nullptr);
    Sink sink;
    // Two pieces announce 4 GB together; no body has arrived.
    Bytes header = Piece("", 1);
    header[4] = '\x7f';
    header[5] = '\xff';
    EXPECT_FALSE(Feed(&framer.baseFramer, header, sink));
    EXPECT_LT(ledger.largestRequest(), 64u);
    ZelPacketStreamFramerDestruct(&framer);
    // The largest accepted packet passes.
    ASSERT_NE(ZelPacketStreamFramerConstruct(&framer, true, ledger), nullptr);
    const Bytes body(ZEL_PACKET_STREAM_FRAMER_MAX_PACKET - 1, 'b');
    EXPECT_TRUE(Feed(&framer.baseFramer, Piece(body.substr(0, 1000), 1) + Piece(body.substr(1000), 1) + Piece("", 0), sink));
    ASSERT_EQ(sink.deliveries.size(), 1u);
    EXPECT_EQ(sink.deliveries[0].data.size(), body.size());
    ZelPacketStreamFramerDestruct(&framer);
}

TEST_P(PacketFramer, CallbackMayDestroyOrResetTheFramer)
{
    auto *heap = new ZelPacketStreamFramer;
    ASSERT_NE(ZelPacketStreamFramerConstruct(heap, GetParam(), ledger_), nullptr);
    Sink sink;
    sink.onPacket = [heap](Sink &) {
        ZelPacketStreamFramerDestruct(heap);
        delete heap;
    };
    EXPECT_TRUE(Feed(&heap->baseFramer, Piece("one", 0) + Piece("two", 0), sink));
    EXPECT_EQ(sink.deliveries.size(), 1u);

    Sink resetting;
    resetting.onPacket = [this](Sink &s) {
        if (s.deliveries.size() == 1) f()->reset(f(), f()->owner);
    };
    EXPECT_TRUE(Feed(f(), Piece("one", 0) + Piece("two", 0), resetting));
    EXPECT_EQ(resetting.deliveries.size(), 1u);
    EXPECT_EQ(framer_.destructed, nullptr);
    resetting.onPacket = nullptr;
    EXPECT_TRUE(Feed(f(), Piece("three", 0), resetting));
    EXPECT_EQ(resetting.deliveries.back().data, "three");
}

TEST(PacketFramerSend, EveryCallIsOnePiece)
{
    ZelLedgerAllocator ledger;
    ZelPacketStreamFramer tx, rx;
    ASSERT_NE(ZelPacketStreamFramerConstruct(&tx, true, ledger), nullptr);
    ASSERT_NE(ZelPacketStreamFramerConstruct(&rx, true, ledger), nullptr);
    Wire wire;
    ASSERT_TRUE(SendData(&tx.baseFramer, {"ab", "cde"}, false, wire));
    ASSERT_TRUE(SendData(&tx.baseFramer, {}, false, wire));
    ASSERT_TRUE(SendData(&tx.baseFramer, {"f"}, true, wire));
    ASSERT_EQ(wire.calls.size(), 3u);
    EXPECT_EQ(wire.calls[0], (std::vector<Bytes>{Bytes("QZ\0\x01\0\0\0\x05", 8), "ab", "cde"}));
    EXPECT_EQ(wire.calls[1], (std::vector<Bytes>{Bytes("QZ\0\x01\0\0\0\0", 8)}));
    EXPECT_EQ(wire.calls[2], (std::vector<Bytes>{Bytes("QZ\0\0\0\0\0\x01", 8), "f"}));
    Sink sink;
    ASSERT_TRUE(Feed(&rx.baseFramer, wire.Joined(), sink));
    EXPECT_EQ(sink.Packets(), std::vector<Bytes>{"abcdef"});

    // 15 elements use the stack, 16 a list from the allocator; a refused list sends nothing.
    ledger.resetCounters();
    ASSERT_TRUE(SendData(&tx.baseFramer, std::vector<Bytes>(15, "x"), true, wire));
    EXPECT_EQ(ledger.requests(), 0u);
    ASSERT_TRUE(SendData(&tx.baseFramer, std::vector<Bytes>(16, "x"), true, wire));
    EXPECT_EQ(ledger.allocations(), 1u);
    EXPECT_EQ(wire.calls.back().size(), 17u);
    const std::size_t before = wire.calls.size();
    ledger.refuseAll();
    EXPECT_FALSE(SendData(&tx.baseFramer, std::vector<Bytes>(16, "x"), true, wire));
    ledger.refuseNone();
    EXPECT_EQ(wire.calls.size(), before);
    wire.result = false;
    EXPECT_FALSE(SendData(&tx.baseFramer, {"x"}, true, wire));
    ZelPacketStreamFramerDestruct(&tx);
    ZelPacketStreamFramerDestruct(&rx);
}

TEST(PacketFramerDeathTest, WrongOwner)
{
    ZelLedgerAllocator ledger;
    ZelPacketStreamFramer a, b;
    ASSERT_NE(ZelPacketStreamFramerConstruct(&a, true, ledger), nullptr);
    ASSERT_NE(ZelPacketStreamFramerConstruct(&b, true, ledger), nullptr);
    EXPECT_DEATH(ZelPacketStreamFramerReset(&a.baseFramer, &b),
                 ZelAssertionRegex("framer == &ps->baseFramer", "ZelPacketStreamFramerReset", "Transport/ZelPacketStreamFramer"));
    Wire wire;
    EXPECT_DEATH(ZelPacketStreamFramerSendData(&a.baseFramer, &b, nullptr, 0, true, Wire::Send, &wire),
                 ZelAssertionRegex("framer == &ps->baseFramer", "ZelPacketStreamFramerSendData", "Transport/ZelPacketStreamFramer"));
    Sink sink;
    sink.onPacket = [&](Sink &) { Feed(&a.baseFramer, Piece("", 0), sink); };
    EXPECT_DEATH(Feed(&a.baseFramer, Piece("", 0), sink),
                 ZelAssertionRegex("ps->destructed == NULL", "ZelPacketStreamFramerDataReceivedForCompleteOnly",
                                   "Transport/ZelPacketStreamFramer"));
    ZelPacketStreamFramerDestruct(&a);
    ZelPacketStreamFramerDestruct(&b);
}

// The records that precede every packet callback, and the one for a malformed header.
TEST(StreamFramerLog, ReceivedAndErrorRecords)
{
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelTransportLogCategoriesInitialize());
    {
        ZelLogCapture cap("all@ZelTransport");
        ZelLedgerAllocator ledger;
        ZelRtpStreamFramer rtp;
        ASSERT_NE(ZelRtpStreamFramerConstruct(&rtp, true, ledger), nullptr);
        Sink sink;
        ASSERT_TRUE(Feed(&rtp.baseFramer, RtpFrame("abcde") + RtpFrame("xy"), sink));
        ZelRtpStreamFramerDestruct(&rtp);
        ASSERT_NE(ZelRtpStreamFramerConstruct(&rtp, false, ledger), nullptr);
        ASSERT_TRUE(Feed(&rtp.baseFramer, RtpFrame("abcde").substr(0, 4), sink));
        ASSERT_TRUE(Feed(&rtp.baseFramer, "cde", sink));
        ZelRtpStreamFramerDestruct(&rtp);
        ZelPacketStreamFramer ps;
        ASSERT_NE(ZelPacketStreamFramerConstruct(&ps, true, ledger), nullptr);
        EXPECT_FALSE(Feed(&ps.baseFramer, Piece("abc", 0) + Piece("x", 2), sink));
        ZelPacketStreamFramerDestruct(&ps);
        ASSERT_NE(ZelPacketStreamFramerConstruct(&ps, false, ledger), nullptr);
        ASSERT_TRUE(Feed(&ps.baseFramer, Piece("abcd", 0), sink));
        ZelPacketStreamFramerDestruct(&ps);

        std::vector<std::string> seen;
        for (const auto &r : cap.records) {
            EXPECT_EQ(r.category, zelTransportLogCategory);
            seen.push_back(std::string(ZelLogLevelGetName(r.level)) + " " + r.function + ": " + r.message);
        }
        const std::vector<std::string> expected = {
            "RECEIVED ParseCompleteOnly: Calling callback for complete packet received, 5 bytes",
            "RECEIVED ParseCompleteOnly: Calling callback for complete packet received, 2 bytes",
            "RECEIVED ParsePartial: Calling callback for partial packet received, 2 bytes, complete=FALSE",
            "RECEIVED ParsePartial: Calling callback for partial packet received, 3 bytes, complete=TRUE",
            "RECEIVED ParseCompleteOnly: Calling callback for complete packet received, 3 bytes",
            "ERROR DataReceived: Malformed header on packet stream",
            "RECEIVED ParsePartial: Calling callback for partial packet received, 4 bytes, complete=TRUE",
        };
        EXPECT_EQ(seen, expected);
    }
    ZelLogUninitialize();
}

} // namespace
