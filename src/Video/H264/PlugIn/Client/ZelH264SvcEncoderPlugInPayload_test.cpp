/*
 * Checks the payload rules by recording what the sink receives and comparing it with tables of
 * expected payloads and flags. Each case builds its NAL units in a list, sends them through the
 * code under test, then splits the recorded payloads back into units. The allocator passed in
 * keeps a ledger, so the same cases also show that nothing stays allocated, and it can refuse
 * requests to force a failure. The slice budget is checked by a table of its own, with no buffers
 * involved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"
#include "Video/H264/Payload/ZelH264Rtp.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPayload.h"

namespace {

using PayloadBytes = std::vector<ZelUint8>;

// A NAL unit of the given header byte and size, the rest filled with its index.
PayloadBytes PayloadNal(ZelUint8 header, std::size_t size)
{
    // The filler is the low seven bits of the size, 0x48 for 200 bytes, so units of different
    // sizes also differ in content and a mix-up shows. The size must be at least 1, as the first
    // byte is then overwritten by the header.
    PayloadBytes n(size, ZelUint8(size & 0x7f));
    n[0] = header;
    return n;
}

struct SentPayload {
    PayloadBytes bytes;
    ZelH264SvcPayloadFlags flags;
};

ZelUint32 RecordPayload(void *context, const ZelDataBuffer *payload, const ZelH264SvcPayloadFlags *flags)
{
    auto *sent = static_cast<std::vector<SentPayload> *>(context);
    const ZelUint8 *p = ZelDataBufferGetDataConst(payload);
    // The bytes are copied because the sender destructs its STAP-A or fragment buffer as soon as
    // the sink returns.
    sent->push_back({PayloadBytes(p, p + ZelDataBufferGetLength(payload)), *flags});
    // Returning more than the payload length lets the test tell whether the sender adds up the
    // sink's answer or the sizes it knows itself.
    return ZelDataBufferGetLength(payload) + 12; // as a host counting its RTP header
}

// Owns the NAL units' buffers and the vector that lists them.
class PayloadNals {
public:
    PayloadNals(ZelAllocator *allocator, const std::vector<PayloadBytes> &units)
    {
        ZelVector_ZelDataBufferConstruct(&nals_, allocator);
        for (const PayloadBytes &u : units) {
            ZelDataBuffer b;
            EXPECT_NE(ZelDataBufferConstruct(&b, u.size(), allocator), nullptr);
            ZelDataBufferWriteBytes(&b, u.data(), ZelUint(u.size()));
            b.bitPos = 0;
            EXPECT_TRUE(ZelVector_ZelDataBufferPushBack(&nals_, &b));
            // From here on the unit is reached through the list only; the local buffer is
            // destructed on each round so that the ledger can balance.
            ZelDataBufferDestruct(&b);
        }
    }
    ~PayloadNals() { ZelVector_ZelDataBufferDestruct(&nals_); }
    const ZelVector_ZelDataBuffer *get() const { return &nals_; }

private:
    ZelVector_ZelDataBuffer nals_;
};

// The units of a STAP-A payload, or the payload itself when it is a single NAL unit.
std::vector<PayloadBytes> UnitsOf(const PayloadBytes &payload)
{
    // Type 24 in the low five bits of the first byte marks a STAP-A.
    if ((payload[0] & 0x1f) != 24) return {payload};
    std::vector<PayloadBytes> out;
    for (std::size_t i = 1; i + 2 <= payload.size();) {
        // The length is stored high byte first: 0x01 0x2c stands for 300, and the next unit's
        // length then starts 302 bytes further on.
        const std::size_t n = std::size_t(payload[i]) << 8 | payload[i + 1];
        out.emplace_back(payload.begin() + long(i + 2), payload.begin() + long(i + 2 + n));
        i += 2 + n;
    }
    return out;
}

// The flags stand in the order of ZelH264SvcPayloadFlags, so a row's four values can be read
// against the flags sent in.
struct ExpectedPayload {
    std::vector<int> units; // indices into the case's NAL units
    bool marker, isIntra, intraStart, lastOfLayer;
};

struct PayloadCase {
    const char *name;
    ZelInt32 mode;
    std::vector<PayloadBytes> nals;
    ZelUint32 leadingCount;
    ZelH264SvcPayloadFlags flags;
    std::vector<ExpectedPayload> expected;
};

TEST(H264SvcEncoderPlugInPayload, NalUnitsGoOutAsThePacketisationModeWants)
{
    // The low five bits of the headers give the types: 7 and 8 for the parameter sets, 5 for an
    // IDR slice, 1 for a non-IDR slice and 6 for an SEI.
    const PayloadBytes sps = PayloadNal(0x67, 12), pps = PayloadNal(0x68, 5), idr = PayloadNal(0x65, 300);
    const PayloadBytes p = PayloadNal(0x41, 200), sei = PayloadNal(0x06, 20);
    const PayloadBytes bigSps = PayloadNal(0x67, 700), bigSlice = PayloadNal(0x65, 600);
    const ZelH264SvcPayloadFlags intraEnd{true, true, true, true};
    // The largest unit has 700 bytes, so the limit of 1200 only decides whether a STAP-A is split.
    // The small intra packet takes 1 + 14 + 7 + 22 + 302 = 346 bytes and stays whole. The first
    // split case would take 1 + 702 + 7 + 602 = 1312, so its parameter sets leave first in 710
    // bytes. In the last case the two slices share a STAP-A of 905 bytes.
    const std::vector<PayloadCase> cases = {
        {"SingleNalModeIntraFrame", 0, {sps, pps, idr}, 2, intraEnd,
         {{{0}, false, true, true, false}, {{1}, false, true, false, false}, {{2}, true, true, false, true}}},
        {"SingleNalModeSeiIsNotIntra", 0, {sei, idr}, 1, intraEnd,
         {{{0}, false, false, true, false}, {{1}, true, true, false, true}}},
        {"SingleNalModeMidFrameSlice", 0, {p}, 0, {false, false, false, false}, {{{0}, false, false, false, false}}},
        {"OneNalAlone", 1, {p}, 0, {true, false, false, true}, {{{0}, true, false, false, true}}},
        {"SmallIntraPacketInOneStapA", 1, {sps, pps, sei, idr}, 3, intraEnd, {{{0, 1, 2, 3}, true, true, true, true}}},
        {"LeadingUnitsOverTheBudgetGoFirst", 1, {bigSps, pps, bigSlice}, 2, intraEnd,
         {{{0, 1}, false, true, true, false}, {{2}, true, true, false, true}}},
        {"OneLeadingUnitOverTheBudgetGoesAlone", 1, {bigSps, bigSlice, idr}, 1, intraEnd,
         {{{0}, false, true, true, false}, {{1, 2}, true, true, false, true}}},
    };
    for (const PayloadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The ledger outlives the inner block, so the units are already released when the
        // outstanding count is read.
        ZelLedgerAllocator ledger;
        {
            PayloadNals nals(ledger, c.nals);
            std::vector<SentPayload> sent;
            // Starting from 5 rather than 0 shows that the sender adds to the count instead of
            // overwriting it.
            ZelUint32 sentBytes = 5;
            ASSERT_TRUE(ZelH264SvcEncoderPlugInSendNals_(nals.get(), c.leadingCount, c.mode, 1200, &c.flags,
                                                         RecordPayload, &sent, &sentBytes, ledger));
            ASSERT_EQ(sent.size(), c.expected.size());
            ZelUint32 counted = 5;
            for (std::size_t i = 0; i < sent.size(); ++i) {
                SCOPED_TRACE(i);
                const ExpectedPayload &e = c.expected[i];
                std::vector<PayloadBytes> units;
                for (int u : e.units) units.push_back(c.nals[std::size_t(u)]);
                EXPECT_EQ(UnitsOf(sent[i].bytes), units);
                // UnitsOf gives the same result for a bare unit and for a STAP-A holding just that
                // unit, so the payload type is checked separately.
                EXPECT_EQ(e.units.size() > 1, (sent[i].bytes[0] & 0x1f) == 24);
                EXPECT_LE(sent[i].bytes.size(), 1200u);
                EXPECT_EQ(bool(sent[i].flags.marker), e.marker);
                EXPECT_EQ(bool(sent[i].flags.isIntra), e.isIntra);
                EXPECT_EQ(bool(sent[i].flags.intraStart), e.intraStart);
                EXPECT_EQ(bool(sent[i].flags.lastOfLayer), e.lastOfLayer);
                counted += ZelUint32(sent[i].bytes.size()) + 12;
            }
            EXPECT_EQ(sentBytes, counted);
        }
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

TEST(H264SvcEncoderPlugInPayload, AStapAWithoutRoomSendsNothingAndKeepsNothing)
{
    ZelLedgerAllocator ledger;
    {
        PayloadNals nals(ledger, {PayloadNal(0x67, 12), PayloadNal(0x68, 5), PayloadNal(0x65, 100)});
        std::vector<SentPayload> sent;
        ZelUint32 sentBytes = 0;
        const ZelH264SvcPayloadFlags flags{true, true, true, true};
        // Refusal starts only after the units are built, so the request that fails is the one for
        // the STAP-A. All three units would take 1 + 14 + 7 + 102 = 124 bytes, well under 1200, so
        // there is no split and no earlier payload.
        ledger.refuseAll();
        EXPECT_FALSE(ZelH264SvcEncoderPlugInSendNals_(nals.get(), 2, 1, 1200, &flags, RecordPayload, &sent,
                                                      &sentBytes, ledger));
        ledger.refuseNone();
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(sentBytes, 0u);
    }
    // Would be above zero if the failed build left its buffer behind.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(H264SvcEncoderPlugInPayload, SliceBudgetNeverUnderflows)
{
    struct BudgetCase {
        ZelUint32 maxPayload, overhead, budget;
    };
    // An overhead of 944 leaves exactly 256, 1000 would leave 200 and is raised, and 5000 would
    // wrap if it were subtracted first. With a maximum of 200, below the usual floor, the maximum
    // itself is the budget.
    const BudgetCase cases[] = {
        {1200, 0, 1200}, {1200, 300, 900}, {1200, 944, 256}, {1200, 1000, 256},
        {1200, 5000, 256}, {200, 50, 200}, {200, 0, 200},
    };
    for (const BudgetCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.maxPayload) + "/" + std::to_string(c.overhead));
        EXPECT_EQ(ZelH264SvcEncoderPlugInSliceBudget_(c.maxPayload, c.overhead), c.budget);
    }
}

} // namespace
