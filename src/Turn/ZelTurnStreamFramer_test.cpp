// The TURN stream framer: STUN and ChannelData messages however the stream is cut, ChannelData
// padding skipped on receive and added on send, the malformed-stream text, pass-through, and
// destruction or reset from inside the delivery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Transport/ZelTransportLog.h"
#include "Turn/ZelTurnStreamFramer.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelStunFramerTest.h"
#include "common/ZelStunVectors.h"

namespace {

using zeltest::stun::Bytes;
using zeltest::stun::Hex;

// Drives the framer through its public functions and the function pointers of its base framer,
// with streams written as hex. Received messages collect in a FramerSink, whose onMessage hook
// lets a test act from inside the delivery, and sent data collects in a SendLog that can refuse a
// chosen call. Several tests also read the framer's fields to check what is kept between calls.
// Each test builds its framer on a ledger allocator and destructs it itself, except where the
// delivery has already done so.
class TurnStreamFramerTest : public zeltest::stun::StunModuleTest {};

using zeltest::stun::FeedFramer;
using zeltest::stun::FramerSink;

struct Piece {
    Bytes message; // as delivered
    Bytes padding; // after it on the wire
};

TEST_F(TurnStreamFramerTest, StunAndChannelDataComeOutWholeWithoutPaddingWhereverTheStreamIsCut)
{
    // The list mixes both kinds and the padding cases 0, 2 and 3, so a wrong step over one message
    // would spoil the start of the next.
    const std::vector<Piece> pieces = {
        {Hex("00 01 00 00 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c"), {}},
        {Hex("40 00 00 05 61 62 63 64 65"), Hex("00 00 00")},  // 9 bytes, 3 of padding
        {Hex("7f ff 00 08 01 02 03 04 05 06 07 08"), {}},     // a multiple of 4 already
        {Hex("40 01 00 00"), {}},                              // empty ChannelData
        {Hex("40 02 00 02 aa bb"), Hex("00 00")},
        {zeltest::stun::Rfc5769ResponseIpv4(), {}},
    };
    Bytes stream;
    std::vector<Bytes> expected;
    for (const Piece &p : pieces) {
        stream.insert(stream.end(), p.message.begin(), p.message.end());
        stream.insert(stream.end(), p.padding.begin(), p.padding.end());
        // Padding goes into the stream but not into the expected messages.
        expected.push_back(p.message);
    }
    ZelLedgerAllocator ledger;
    zeltest::stun::ExpectWholeWhereverCut(stream, expected, 3, ledger, ZelTurnStreamFramerConstruct, ZelTurnStreamFramerDestruct);
    // A ChannelData message waits for its padding.
    ZelTurnStreamFramer f;
    ASSERT_NE(ZelTurnStreamFramerConstruct(&f, ledger), nullptr);
    FramerSink sink;
    const Bytes padded = Hex("40 00 00 05 61 62 63 64 65 00 00 00");
    // Eleven of the twelve bytes hold the whole 9-byte message but only two of its three padding
    // bytes, so nothing may be delivered yet.
    EXPECT_TRUE(FeedFramer(&f, padded, 0, 11, sink));
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_TRUE(f.receivingChannelData);
    EXPECT_TRUE(FeedFramer(&f, padded, 11, 12, sink));
    ASSERT_EQ(sink.messages.size(), 1u);
    // The twelfth byte completes the padding, and the message comes out as 4 + 5 = 9 bytes without
    // it.
    EXPECT_EQ(sink.messages[0].size(), 9u);
    ZelTurnStreamFramerDestruct(&f);
}

TEST_F(TurnStreamFramerTest, AFirstByteOfEightyHexOrMoreMakesTheStreamMalformed)
{
    ZelLedgerAllocator ledger;
    // 0x80 is the lowest refused value and 0xFF the highest.
    for (ZelUint8 first : {ZelUint8(0x80), ZelUint8(0xC0), ZelUint8(0xFF)}) {
        ZelTurnStreamFramer f;
        ASSERT_NE(ZelTurnStreamFramerConstruct(&f, ledger), nullptr);
        ZelLogCapture log("error@ZelTransport");
        FramerSink sink;
        Bytes stream = Hex("40 00 00 01 61 00 00 00 00 00 00 00");
        // The first message takes 5 bytes and 3 of padding, so index 8 is where the next message
        // starts.
        stream[8] = first;
        EXPECT_FALSE(FeedFramer(&f, stream, 0, stream.size(), sink));
        EXPECT_EQ(sink.messages.size(), 1u);
        EXPECT_EQ(log.Count("Malformed packet on TURN packet stream"), 1u);
        // The good message and its padding, 8 of the 12 bytes, are erased; the 4 from the bad byte
        // on remain.
        EXPECT_EQ(ZelStringLength(&f.buffer), 4u);
        ZelTurnStreamFramerDestruct(&f);
    }
}

struct SendLog {
    std::vector<Bytes> calls; // each call's buffers joined
    int failAt = -1;          // the call (0-based) that fails
    static ZelBool Send(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint count, void *data)
    {
        auto *s = static_cast<SendLog *>(data);
        Bytes joined;
        for (ZelUint i = 0; i < count; ++i) {
            const auto *p = static_cast<const ZelUint8 *>(buffers[i].data);
            joined.insert(joined.end(), p, p + buffers[i].length);
        }
        s->calls.push_back(joined);
        // The call is recorded before the verdict, so a refused call is counted too. With the
        // default of -1 no index matches and each call succeeds.
        return static_cast<int>(s->calls.size()) - 1 != s->failAt;
    }
};

TEST_F(TurnStreamFramerTest, SentChannelDataIsPaddedAfterItsLastPieceAndStunGetsNothing)
{
    ZelLedgerAllocator ledger;
    ZelTurnStreamFramer f;
    ASSERT_NE(ZelTurnStreamFramerConstruct(&f, ledger), nullptr);
    const Bytes cd = Hex("40 00 00 05 61 62 63 64 65");
    const Bytes stun = Hex("00 01 00 00 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c");
    // Sends msg in pieces that end at the given cuts and at its end; the last piece alone carries
    // endOfMessage. Cut {4} on 9 bytes gives pieces of 4 and 5.
    auto sendPieces = [&](const Bytes &msg, std::vector<size_t> cuts, SendLog &log) {
        size_t from = 0;
        bool ok = true;
        cuts.push_back(msg.size());
        for (size_t i = 0; i < cuts.size(); ++i) {
            const ZelGatherBuffer b = {msg.data() + from, static_cast<ZelUint>(cuts[i] - from)};
            // The send stands before ok in the condition, so the remaining pieces still go out
            // after a failure and the framer sees the end of the message.
            ok = f.baseFramer.sendData(&f.baseFramer, &f, &b, 1, i + 1 == cuts.size(), SendLog::Send, &log) && ok;
            from = cuts[i];
        }
        return ok;
    };
    struct Row {
        const char *name;
        const Bytes *msg;
        std::vector<size_t> cuts;
        std::vector<Bytes> calls;
    } rows[] = {
        {"ChannelData in one call", &cd, {}, {cd, Hex("00 00 00")}},
        {"ChannelData as 4 and 5 bytes", &cd, {4}, {Hex("40 00 00 05"), Hex("61 62 63 64 65"), Hex("00 00 00")}},
        {"STUN in one call", &stun, {}, {stun}},
        {"STUN in two calls", &stun, {4}, {Bytes(stun.begin(), stun.begin() + 4), Bytes(stun.begin() + 4, stun.end())}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SendLog log;
        EXPECT_TRUE(sendPieces(*row.msg, row.cuts, log));
        EXPECT_EQ(log.calls, row.calls);
        // The framer is shared by the rows, so a count left over from one message would make the
        // next one look like its continuation.
        EXPECT_EQ(f.sendLength, 0u);
    }
    // A ChannelData message of 8 bytes has no padding; one whose data send fails gets none.
    SendLog eight;
    EXPECT_TRUE(sendPieces(Hex("40 00 00 04 01 02 03 04"), {}, eight));
    EXPECT_EQ(eight.calls.size(), 1u);
    SendLog failing;
    failing.failAt = 0;
    EXPECT_FALSE(sendPieces(cd, {}, failing));
    // A single call shows that the padding is not tried once the data was refused.
    EXPECT_EQ(failing.calls.size(), 1u);
    SendLog padFails;
    // Call 0 is the data and call 1 the padding; a refused padding has to fail the whole send.
    padFails.failAt = 1;
    EXPECT_FALSE(sendPieces(cd, {}, padFails));
    // Once bound to a peer the stream carries the peer's bytes: what looks like ChannelData goes unpadded.
    f.passThrough = true;
    SendLog raw;
    EXPECT_TRUE(sendPieces(cd, {}, raw));
    EXPECT_EQ(raw.calls, std::vector<Bytes>{cd});
    ZelTurnStreamFramerDestruct(&f);
}

TEST_F(TurnStreamFramerTest, PassThroughDeliversBytesAsTheyComeAndSurvivesAReset)
{
    ZelLedgerAllocator ledger;
    ZelTurnStreamFramer f;
    ASSERT_NE(ZelTurnStreamFramerConstruct(&f, ledger), nullptr);
    FramerSink sink;
    // Six bytes of a STUN message: its length is already known to be 20, so the framer holds them
    // back.
    const Bytes half = Hex("00 01 00 00 21 12");
    EXPECT_TRUE(FeedFramer(&f, half, 0, half.size(), sink));
    EXPECT_TRUE(sink.messages.empty());
    f.passThrough = true;
    const Bytes raw = Hex("ff fe 01");
    EXPECT_TRUE(FeedFramer(&f, raw, 0, raw.size(), sink));
    ASSERT_EQ(sink.messages.size(), 1u);
    // The six bytes held back come first, joined with the three new ones in one delivery, though a
    // first byte of 0xff could start no message.
    EXPECT_EQ(sink.messages[0], Hex("00 01 00 00 21 12 ff fe 01"));
    ZelTurnStreamFramerReset(&f.baseFramer, &f);
    EXPECT_TRUE(f.passThrough);
    EXPECT_TRUE(FeedFramer(&f, raw, 0, 1, sink));
    // The reset left passThrough on, so a single 0xff is delivered and not taken as malformed.
    EXPECT_EQ(sink.messages.back(), Hex("ff"));
    ZelTurnStreamFramerDestruct(&f);
}

TEST_F(TurnStreamFramerTest, DestroyOrResetInsideTheDeliveryEndsTheCall)
{
    ZelLedgerAllocator ledger;
    // Two complete messages of 8 bytes each with padding; the second must not come out once the
    // first delivery has ended the framer's work.
    const Bytes two = Hex("40 00 00 01 61 00 00 00 40 00 00 01 62 00 00 00");
    for (bool destroy : {true, false}) {
        ZelTurnStreamFramer f;
        ASSERT_NE(ZelTurnStreamFramerConstruct(&f, ledger), nullptr);
        FramerSink sink;
        sink.onMessage = [&] {
            // Destruction happens while the receive loop is still on the stack, which it has to
            // notice before it reads the framer again.
            if (destroy) ZelTurnStreamFramerDestruct(&f);
            else ZelTurnStreamFramerReset(&f.baseFramer, &f);
        };
        EXPECT_TRUE(FeedFramer(&f, two, 0, two.size(), sink));
        EXPECT_EQ(sink.messages.size(), 1u);
        if (!destroy) {
            EXPECT_EQ(ZelStringLength(&f.buffer), 0u);
            // Just the reset framer is still alive here; the other was destructed in its callback.
            ZelTurnStreamFramerDestruct(&f);
        }
    }
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelTurnStreamFramer g;
        if (ZelTurnStreamFramerConstruct(&g, l) == nullptr) return;
        FramerSink sink;
        // Six bytes are less than the 8 the first message needs, so nothing is delivered and the
        // buffer length shows whether the append took place.
        const bool ok = FeedFramer(&g, two, 0, 6, sink);
        // A refused append must leave the buffer as it was, here empty.
        EXPECT_EQ(ZelStringLength(&g.buffer), ok ? 6u : 0u);
        ZelTurnStreamFramerDestruct(&g);
    });
}

} // namespace
