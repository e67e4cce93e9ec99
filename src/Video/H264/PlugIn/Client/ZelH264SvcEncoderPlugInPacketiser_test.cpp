/*
 * Runs made-up slices through the slice orderer into the packetiser and compares the payloads that
 * come out with a table. PacketiserRig owns both ends: frame() builds each slice, the orderer
 * hands it to Sink in thread order, Sink passes it to the packetiser, and PacketiserRecord takes
 * the finished payload apart into names and flags. Slices carry their thread and index in their
 * bytes, which is how a payload's content is recognised afterwards. The frames have one layer and
 * no SVC units. The last test repeats one frame while refusing one allocation after another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInPacketiser.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInSliceOrder.h"

namespace {

// What a payload carried: its NAL units named by their first two bytes ("S" SPS, "P" PPS, or
// the thread and index of a slice), and its flags.
struct PacketiserPayload {
    std::vector<std::string> units;
    // The cases below and PacketiserRecord fill these by position. All are bool, so a changed
    // order would still compile and compare the wrong flags.
    bool stapA, marker, isIntra, intraStart, lastOfLayer;
};

// Reads back what PacketiserRig::frame wrote: the bytes 0x65, 2, 0 give "2.0". A slice needs at
// least two bytes here, and a missing third one reads as index 0.
std::string PacketiserName(const ZelUint8 *p, std::size_t size)
{
    if ((p[0] & 0x1f) == 7) return "S";
    if ((p[0] & 0x1f) == 8) return "P";
    return std::to_string(p[1]) + "." + std::to_string(size > 2 ? p[2] : 0);
}

ZelUint32 PacketiserRecord(void *context, const ZelDataBuffer *payload, const ZelH264SvcPayloadFlags *flags)
{
    auto *out = static_cast<std::vector<PacketiserPayload> *>(context);
    const ZelUint8 *p = ZelDataBufferGetDataConst(payload);
    const std::size_t size = ZelDataBufferGetLength(payload);
    PacketiserPayload r{{}, (p[0] & 0x1f) == 24, flags->marker != 0, flags->isIntra != 0, flags->intraStart != 0,
                        flags->lastOfLayer != 0};
    if (r.stapA) {
        // Walks the STAP-A from behind its one-byte header; each unit has a two-byte size, high
        // byte first. With two parameter sets of 10 bytes and a slice of 100, the size fields are
        // at 1, 13 and 25, and the walk ends at 127, the payload's length.
        for (std::size_t i = 1; i + 2 <= size;) {
            const std::size_t n = std::size_t(p[i]) << 8 | p[i + 1];
            r.units.push_back(PacketiserName(p + i + 2, n));
            i += 2 + n;
        }
    } else {
        r.units.push_back(PacketiserName(p, size));
    }
    out->push_back(r);
    return ZelUint32(size);
}

// A slice of `thread` (its index within the thread) of `size` bytes, IDR or not.
struct PacketiserSlice {
    ZelUint32 thread, index;
    bool last;
    ZelUint32 size;
};

// The plug-in's path: slices through the orderer into the packetiser.
class PacketiserRig {
public:
    // Gives the orderer one empty slice list per thread and builds the two leading units. The
    // packetiser keeps a pointer to payloads, so a rig must stay where it was constructed.
    PacketiserRig(ZelAllocator *allocator, ZelUint32 numThreads) : allocator_(allocator), numThreads_(numThreads)
    {
        ZelVector_ZelVideoEncoderPlugInNonAsoThreadDataConstruct(&threads_, allocator);
        for (ZelUint32 t = 0; t < numThreads; ++t) {
            ZelVideoEncoderPlugInNonAsoThreadData d{};
            ZelVector_ZelVideoEncoderPlugInNonAsoSliceDataConstruct(&d.slices, allocator);
            EXPECT_TRUE(ZelVector_ZelVideoEncoderPlugInNonAsoThreadDataPushBack(&threads_, &d));
        }
        ZelVector_ZelDataBufferConstruct(&leading_, allocator);
        // The low five bits of 0x67 and 0x68 are 7 and 8, an SPS and a PPS. Ten bytes each make
        // the overhead easy to check.
        for (ZelUint8 header : {ZelUint8(0x67), ZelUint8(0x68)}) {
            ZelDataBuffer b;
            EXPECT_NE(ZelDataBufferConstruct(&b, 10, allocator), nullptr);
            const ZelUint8 bytes[10] = {header, 1, 2, 3, 4, 5, 6, 7, 8, 9};
            ZelDataBufferWriteBytes(&b, bytes, 10);
            b.bitPos = 0;
            EXPECT_TRUE(ZelVector_ZelDataBufferPushBack(&leading_, &b));
            ZelDataBufferDestruct(&b);
        }
        ZelH264SvcPacketiserConstruct(&packetiser, &PacketiserRecord, &payloads, allocator);
    }
    ~PacketiserRig()
    {
        ZelH264SvcPacketiserDestruct(&packetiser);
        ZelVector_ZelDataBufferDestruct(&leading_);
        // The slice lists belong to the entries, so they are destructed while the vector still
        // holds those entries.
        for (auto *d = threads_.begin; d != threads_.end; ++d)
            ZelVector_ZelVideoEncoderPlugInNonAsoSliceDataDestruct(&d->slices);
        ZelVector_ZelVideoEncoderPlugInNonAsoThreadDataDestruct(&threads_);
    }

    // Sends one frame with aggregation on and a maximum payload of 1200 bytes. False on any
    // refused allocation, and also when the packetiser still holds a slice at the end. The leading
    // units are passed for every frame; the packetiser uses them for intra frames only.
    bool frame(ZelInt32 mode, bool intra, const std::vector<PacketiserSlice> &slices)
    {
        ZelH264SvcSliceOrderReset(&order_);
        if (!ZelH264SvcPacketiserStartFrame(&packetiser, mode, true, 1200, numThreads_, intra, &leading_)) return false;
        for (const PacketiserSlice &s : slices) {
            ZelDataBuffer b;
            if (!ZelDataBufferConstruct(&b, s.size, allocator_)) return false;
            std::vector<ZelUint8> bytes(s.size, 0x5a);
            // 0x65 is an IDR slice (type 5), 0x41 a slice of another picture (type 1). Each slice
            // needs at least three bytes for this header, its thread and its index.
            bytes[0] = intra ? 0x65 : 0x41;
            bytes[1] = ZelUint8(s.thread);
            bytes[2] = ZelUint8(s.index);
            ZelDataBufferWriteBytes(&b, bytes.data(), s.size);
            b.bitPos = 0;
            const bool ok = ZelH264SvcSliceOrderAdd(&order_, &threads_, s.thread, numThreads_, false, &b, 0, s.last,
                                                    &PacketiserRig::Sink, this);
            ZelDataBufferDestruct(&b);
            // The sink returns nothing, so a failure inside it arrives through failed_. That flag
            // is never reset: a rig that failed once fails all its later frames.
            if (!ok || failed_) return false;
        }
        return ZelH264SvcPacketiserIsIdle(&packetiser) != 0;
    }

    ZelH264SvcPacketiser packetiser{};
    std::vector<PacketiserPayload> payloads;

private:
    static void Sink(void *context, const ZelDataBuffer *slice, ZelUint32 sLyr, ZelBool last)
    {
        auto *self = static_cast<PacketiserRig *>(context);
        // The orderer's count is read during its callback, so it belongs to the slice being handed
        // on, which may have waited for an earlier thread.
        if (!ZelH264SvcPacketiserAddSlice(&self->packetiser, slice, last, self->order_.threadsCompleted[sLyr]))
            self->failed_ = true;
    }

    ZelAllocator *allocator_;
    ZelUint32 numThreads_;
    ZelVector_ZelVideoEncoderPlugInNonAsoThreadData threads_;
    ZelVector_ZelDataBuffer leading_;
    ZelH264SvcSliceOrder order_{};
    bool failed_ = false;
};

struct PacketiserCase {
    const char *name;
    ZelInt32 mode;
    bool intra;
    ZelUint32 numThreads;
    std::vector<PacketiserSlice> slices;
    std::vector<PacketiserPayload> expected;
};

TEST(H264SvcEncoderPlugInPacketiser, FramesBecomeThePayloadsOfTheirMode)
{
    // The slices are listed in order of delivery, the payloads in order of sending. Three last
    // slices of 100 bytes with the parameter sets take 1 + 24 + 3 * 102 = 331 bytes and share a
    // packet, while two of 700 would take 1 + 2 * 702 = 1405, over 1200. A unit that ends up alone
    // goes out as it is, without a STAP-A around it.
    const std::vector<PacketiserCase> cases = {
        {"SingleNalModeSendsEveryUnitAloneMarkerOnTheLast", 0, true, 2,
         {{1, 0, true, 300}, {0, 0, false, 300}, {0, 1, true, 300}},
         {{{"S"}, false, false, true, true, false},
          {{"P"}, false, false, true, false, false},
          {{"0.0"}, false, false, true, false, false},
          {{"0.1"}, false, false, true, false, false},
          {{"1.0"}, false, true, true, false, true}}},
        {"SmallLastSlicesOfAllThreadsInOneStapA", 1, true, 3,
         {{2, 0, true, 100}, {0, 0, true, 100}, {1, 0, true, 100}},
         {{{"S", "P", "0.0", "1.0", "2.0"}, true, true, true, true, true}}},
        {"TwoLastSlicesOverTheBudgetGoInTwoPackets", 1, false, 2,
         {{0, 0, true, 700}, {1, 0, true, 700}},
         {{{"0.0"}, false, false, false, false, false}, {{"1.0"}, false, true, false, false, true}}},
        {"ASliceBeforeTheLastGoesAtOnceLedByTheParameterSets", 1, true, 2,
         {{0, 0, false, 400}, {0, 1, true, 100}, {1, 0, true, 100}},
         {{{"S", "P", "0.0"}, true, false, true, true, false},
          {{"0.1", "1.0"}, true, true, true, false, true}}},
        {"HeldBackSliceFlushedByAFollowingNonLastSlice", 1, false, 2,
         {{0, 0, true, 100}, {1, 0, false, 100}, {1, 1, true, 100}},
         {{{"0.0"}, false, false, false, false, false},
          {{"1.0"}, false, false, false, false, false},
          {{"1.1"}, false, true, false, false, true}}},
    };
    for (const PacketiserCase &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        {
            PacketiserRig rig(ledger, c.numThreads);
            ASSERT_TRUE(rig.frame(c.mode, c.intra, c.slices));
            // Must hold before the loop, which indexes both lists by the expected size.
            ASSERT_EQ(rig.payloads.size(), c.expected.size());
            for (std::size_t i = 0; i < c.expected.size(); ++i) {
                SCOPED_TRACE(i);
                const PacketiserPayload &g = rig.payloads[i], &e = c.expected[i];
                EXPECT_EQ(g.units, e.units);
                EXPECT_EQ(g.stapA, e.stapA);
                EXPECT_EQ(g.marker, e.marker);
                EXPECT_EQ(g.isIntra, e.isIntra);
                EXPECT_EQ(g.intraStart, e.intraStart);
                EXPECT_EQ(g.lastOfLayer, e.lastOfLayer);
            }
        }
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

TEST(H264SvcEncoderPlugInPacketiser, IntraOverheadCountsTheLeadingUnitsOutsideSingleNalMode)
{
    ZelLedgerAllocator ledger;
    PacketiserRig rig(ledger, 1);
    // A frame without slices is enough, since the overhead depends only on what the start of the
    // frame has set.
    ASSERT_TRUE(rig.frame(1, true, {}));
    EXPECT_EQ(ZelH264SvcPacketiserIntraExtraOverhead(&rig.packetiser), 24u); // two units of 10 and their sizes
    ASSERT_TRUE(rig.frame(0, true, {}));
    EXPECT_EQ(ZelH264SvcPacketiserIntraExtraOverhead(&rig.packetiser), 0u);
}

TEST(H264SvcEncoderPlugInPacketiser, EveryRefusedAllocationOfAFrameLeavesNothingBehind)
{
    // The k-th allocation of the frame refused, for every k until a frame runs without meeting it.
    std::size_t refusedRounds = 0;
    // If a frame makes n requests, rounds 1 to n each meet a refusal and round n + 1 ends the loop
    // with refusedRounds equal to n. The limit of 100 keeps a frame that never completes from
    // looping forever.
    for (std::size_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        refusedRounds = k - 1;
        ZelLedgerAllocator ledger;
        bool done = false;
        {
            PacketiserRig rig(ledger, 3);
            // Counted after the rig is built, so that only the frame's own requests are refused
            // and measured.
            const std::size_t before = ledger.requests();
            ledger.refuseNth(k);
            const bool ok = rig.frame(1, true, {{1, 0, true, 100}, {0, 0, true, 100}, {2, 0, true, 100}});
            ledger.refuseNone();
            done = ledger.requests() - before < k;
            // Holds both ways: a refusal must be reported as a failed frame, and a frame that met
            // none must succeed.
            EXPECT_EQ(ok, done);
            if (done) {
                EXPECT_EQ(rig.payloads.size(), 1u);
            }
        }
        // The rig is gone by now, so whatever is still outstanding was lost on the failure path of
        // this round.
        EXPECT_EQ(ledger.outstanding(), 0u);
        if (done || k > 100) break;
    }
    EXPECT_GT(refusedRounds, 3u); // the frame's buffers, cache entries and STAP-A each met a refusal
}

} // namespace
