// The STUN stream framer: whole messages however the stream is cut, the malformed-stream text,
// destruction and reset from inside the delivery, sends passed on unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Stun/ZelStunStreamFramer.h"
#include "Transport/ZelTransportLog.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelStunFramerTest.h"
#include "common/ZelStunVectors.h"

namespace {

using zeltest::stun::Bytes;
using zeltest::stun::Hex;

class StunStreamFramerTest : public zeltest::stun::StunModuleTest {};

using zeltest::stun::FeedFramer;
using zeltest::stun::FramerSink;

Bytes Join(const std::vector<Bytes> &parts)
{
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The list mixes a bare 20-byte header with messages that carry attributes, so cuts fall inside
// headers, inside attributes and exactly between messages.
TEST_F(StunStreamFramerTest, MessagesComeOutWholeWhereverTheStreamIsCut)
{
    const std::vector<Bytes> messages = {
        zeltest::stun::Rfc5769Request(),
        Hex("00 01 00 00 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c"),
        Hex("01 01 00 08 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c 00 20 00 04 01 02 03 04"),
        zeltest::stun::Rfc5769ResponseIpv6(),
    };
    const Bytes stream = Join(messages);
    ZelLedgerAllocator ledger;
    // Two cuts at every pair of boundaries a stride apart, and byte by byte.
    zeltest::stun::ExpectWholeWhereverCut(stream, messages, 7, ledger, ZelStunStreamFramerConstruct, ZelStunStreamFramerDestruct);
    ZelStunStreamFramer f;
    ASSERT_NE(ZelStunStreamFramerConstruct(&f, ledger), nullptr);
    FramerSink sink;
    // The framer gets a single byte per call and keeps everything else itself, so both the partial
    // header and the known length have to survive from call to call.
    for (size_t i = 0; i < stream.size(); ++i) ASSERT_TRUE(FeedFramer(&f, stream, i, i + 1, sink));
    EXPECT_EQ(sink.messages, messages);
    // A 28-byte message as 2, 10 and 16 bytes: one delivery, after the third piece.
    sink.messages.clear();
    // The same framer goes on after the byte-by-byte run, which works only if nothing of the
    // earlier stream was left in it.
    const Bytes &m = messages[2];
    EXPECT_TRUE(FeedFramer(&f, m, 0, 2, sink));
    // After 2 bytes the length is still unreadable; after 12 it is known to be 20 + 8 = 28, but 16
    // bytes are missing.
    EXPECT_TRUE(FeedFramer(&f, m, 2, 12, sink));
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_TRUE(FeedFramer(&f, m, 12, 28, sink));
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].size(), 28u);
    ZelStunStreamFramerDestruct(&f);
}

TEST_F(StunStreamFramerTest, AByteAboveTheStunRangeMakesTheStreamMalformed)
{
    ZelLedgerAllocator ledger;
    ZelStunStreamFramer f;
    ASSERT_NE(ZelStunStreamFramerConstruct(&f, ledger), nullptr);
    ZelLogCapture log("error@ZelTransport");
    FramerSink sink;
    // One complete 20-byte message, then 8 bytes starting with 0x40, the lowest value that is
    // refused.
    Bytes stream = Hex("00 01 00 00 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c 40 00 00 04 01 02 03 04");
    EXPECT_FALSE(FeedFramer(&f, stream, 0, stream.size(), sink));
    // The good message in front is delivered even though the call as a whole returns false.
    EXPECT_EQ(sink.messages.size(), 1u);
    ASSERT_EQ(log.Count("Malformed packet on STUN packet stream"), 1u);
    EXPECT_EQ(log.records[0].category, zelTransportLogCategory);
    EXPECT_EQ(ZelStringLength(&f.buffer), 8u); // the undelivered bytes stay
    // The error path must clear the pointer too, as it would otherwise refer to the stack of a
    // finished call.
    EXPECT_EQ(f.destructed, nullptr);
    ZelStunStreamFramerDestruct(&f);
}

// Two messages arrive in one feed, so the loop would deliver the second if it went on after the
// callback ended the first.
TEST_F(StunStreamFramerTest, DestroyOrResetInsideTheDeliveryEndsTheCall)
{
    ZelLedgerAllocator ledger;
    const Bytes one = Hex("00 01 00 00 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c");
    const Bytes two = Join({one, one});
    {
        ZelStunStreamFramer f;
        ASSERT_NE(ZelStunStreamFramerConstruct(&f, ledger), nullptr);
        FramerSink sink;
        // The callback has already destructed the framer, so this block has no destruct of its
        // own; a second one would free the buffer twice.
        sink.onMessage = [&] { ZelStunStreamFramerDestruct(&f); };
        EXPECT_TRUE(FeedFramer(&f, two, 0, two.size(), sink));
        EXPECT_EQ(sink.messages.size(), 1u);
    }
    {
        ZelStunStreamFramer f;
        ASSERT_NE(ZelStunStreamFramerConstruct(&f, ledger), nullptr);
        FramerSink sink;
        sink.onMessage = [&] { ZelStunStreamFramerReset(&f.baseFramer, &f); };
        EXPECT_TRUE(FeedFramer(&f, two, 0, two.size(), sink));
        EXPECT_EQ(sink.messages.size(), 1u);
        // The second message was in the buffer at the reset and is dropped with it.
        EXPECT_EQ(ZelStringLength(&f.buffer), 0u);
        // A reset between messages drops a half-received one.
        sink.onMessage = nullptr;
        // Without the reset, the ten bytes would be joined to the next twenty and the framer would
        // cut a wrong message from the mixture, which the comparison with one would show.
        EXPECT_TRUE(FeedFramer(&f, one, 0, 10, sink));
        ZelStunStreamFramerReset(&f.baseFramer, &f);
        EXPECT_TRUE(FeedFramer(&f, one, 0, one.size(), sink));
        // The sink still holds the message from before the resets, so the new one is the second.
        EXPECT_EQ(sink.messages.size(), 2u);
        EXPECT_EQ(sink.messages[1], one);
        ZelStunStreamFramerDestruct(&f);
    }
}

TEST_F(StunStreamFramerTest, SendsGoOutUnchangedAndAFailedAppendKeepsTheBuffer)
{
    ZelLedgerAllocator ledger;
    ZelStunStreamFramer f;
    ASSERT_NE(ZelStunStreamFramerConstruct(&f, ledger), nullptr);
    struct Sent {
        std::vector<std::vector<Bytes>> calls;
        bool result = true;
    } sent;
    // Has no captures, so it converts to the plain function pointer the framer expects; the record
    // travels through the data argument.
    auto send = [](ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint count, void *data) -> ZelBool {
        auto *s = static_cast<Sent *>(data);
        std::vector<Bytes> call;
        for (ZelUint i = 0; i < count; ++i) {
            const auto *p = static_cast<const ZelUint8 *>(buffers[i].data);
            call.emplace_back(p, p + buffers[i].length);
        }
        s->calls.push_back(call);
        return s->result;
    };
    const Bytes a = Hex("00 01 00 00"), b = Hex("21 12 a4 42");
    const ZelGatherBuffer buffers[] = {{a.data(), 4}, {b.data(), 4}};
    // The end-of-message flag must make no difference to what is sent.
    for (ZelBool end : {true, false}) {
        EXPECT_TRUE(f.baseFramer.sendData(&f.baseFramer, &f, buffers, 2, end, send, &sent));
    }
    // The framer has to hand back the result of send, so a refusal must come out as false.
    sent.result = false;
    EXPECT_FALSE(f.baseFramer.sendData(&f.baseFramer, &f, buffers, 2, true, send, &sent));
    ASSERT_EQ(sent.calls.size(), 3u);
    for (const auto &call : sent.calls) EXPECT_EQ(call, (std::vector<Bytes>{a, b}));
    ZelStunStreamFramerDestruct(&f);

    // Six bytes are less than a header, so nothing is delivered and the buffer length alone shows
    // what happened.
    const Bytes half = Hex("00 01 00 00 21 12");
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelStunStreamFramer g;
        // The refused allocation may be the constructor's own; there is then nothing to destruct.
        if (ZelStunStreamFramerConstruct(&g, l) == nullptr) return;
        FramerSink sink;
        if (FeedFramer(&g, half, 0, half.size(), sink)) {
            EXPECT_EQ(ZelStringLength(&g.buffer), half.size());
        } else {
            // A failed append must not leave part of the data behind.
            EXPECT_EQ(ZelStringLength(&g.buffer), 0u);
        }
        ZelStunStreamFramerDestruct(&g);
    });
}

} // namespace
