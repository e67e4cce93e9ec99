// Retransmission payloads: parsing refuses what cannot hold a sequence number, writing then
// parsing gives back the sequence number and the bytes, and a refused allocation changes nothing.
#include "MediaPayload/ZelRtxPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/ZelLedgerAllocator.h"

namespace rtxpacket_test {

std::string TextOf(const ZelDataBuffer &b) { return std::string(reinterpret_cast<const char *>(b.data), b.length); }

TEST(ZelRtxPacket, ParsesWhatHoldsASequenceNumberAndWritesItBack)
{
    // Lengths are given explicitly where a string holds NUL bytes, which would otherwise end it
    // early. "\xFF\xFE" and "abc" are separate literals because a, b and c are hex digits and
    // would be taken into the escape.
    const struct Case {
        std::string bytes;
        bool parses;
        ZelUint16 seq;
        std::string payload;
    } cases[] = {
        {"", false, 0, ""},
        {"\x12", false, 0, ""},
        {std::string("\x12\x34", 2), true, 0x1234, ""},
        {std::string("\xFF\xFE" "abc", 5), true, 0xFFFE, "abc"},
        {std::string("\x00\x00" "\x00payload", 10), true, 0, std::string("\x00payload", 8)},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.bytes.size());
        ZelLedgerAllocator ledger;
        ZelDataBuffer in;
        ASSERT_NE(ZelDataBufferConstruct(&in, t.bytes.size(), ledger), nullptr);
        if (!t.bytes.empty()) std::memcpy(in.data, t.bytes.data(), t.bytes.size());
        in.length = ZelUint(t.bytes.size());
        ZelRtxPacket rtx;
        ASSERT_EQ(ZelRtxPacketConstructFromPayload(&rtx, &in) != nullptr, t.parses);
        if (t.parses) {
            EXPECT_EQ(rtx.originalSequenceNumber, t.seq);
            EXPECT_EQ(TextOf(rtx.payload), t.payload);
            if (!t.payload.empty()) {
                EXPECT_EQ(rtx.payload.data, in.data + 2) << "a view, no copy";
            }
            ZelDataBuffer out;
            ZelDataBufferConstruct(&out, 0, ledger);
            ASSERT_TRUE(ZelRtxPacketEncodePayload(&rtx, &out, ledger));
            // The first round trip goes to a separate buffer, so rtx still views the input
            // unchanged when the second one writes over it.
            EXPECT_EQ(TextOf(out), t.bytes);
            // Written over the very buffer it views: the bytes stay right.
            ASSERT_TRUE(ZelRtxPacketEncodePayload(&rtx, &in, ledger));
            EXPECT_EQ(TextOf(in), t.bytes);
            ZelDataBufferDestruct(&out);
            ZelRtxPacketDestruct(&rtx);
        }
        ZelDataBufferDestruct(&in);
    }
}

TEST(ZelRtxPacket, ARefusedAllocationLeavesTheOutputAsItWas)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelDataBuffer payload;
        // The refusal can already hit the setup; there is then no output to check in this round.
        if (ZelDataBufferConstruct(&payload, 4, ledger) == nullptr) return;
        std::memcpy(payload.data, "data", 4);
        payload.length = 4;
        ZelRtxPacket rtx;
        ZelRtxPacketConstruct(&rtx, 513, &payload);
        // The packet holds its own reference, so the bytes must survive the release of this one
        // until they are encoded.
        ZelDataBufferDestruct(&payload);
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, ledger);
        if (ZelRtxPacketEncodePayload(&rtx, &out, ledger)) {
            // 513 is 0x0201, so the number is written as 02 01, high byte first.
            EXPECT_EQ(TextOf(out), std::string("\x02\x01" "data", 6));
        } else {
            // The output began empty and without storage, and a refused encode must leave it that
            // way.
            EXPECT_EQ(out.length, 0u);
            EXPECT_EQ(out.impl, nullptr);
        }
        ZelDataBufferDestruct(&out);
        ZelRtxPacketDestruct(&rtx);
    });
    // The body allocates for the payload and again for the output, so one round alone would not
    // have covered the refusals.
    EXPECT_GT(rounds, 1u);
}

} // namespace rtxpacket_test
