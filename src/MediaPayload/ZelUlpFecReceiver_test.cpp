// The FEC receiver and the in-order FEC sender. Media packets of one stream (lengths, CSRCs,
// markers and extensions varying) are protected by FEC packets that our own packet code writes;
// the receiver gets them with packets lost and rebuilds the lost ones byte for byte: at once, after
// waiting, in cascade, and not at all where the window says so. The sender's groups close where
// the caller says and at 48 numbers, and what it sends lets the receiver rebuild any single loss
// of a group. Refused allocations leave nothing behind.
#include "MediaPayload/ZelUlpFecReceiver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "MediaPayload/ZelMediaPayload.h"
#include "MediaPayload/ZelUlpFecInOrderSender.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace ulpfecreceiver_test {

using Bytes = std::vector<ZelUint8>;
constexpr ZelUint32 kSsrc = 0x0A0B0C0D;

// One media packet of the test stream: its header and payload follow from its number.
struct MediaPacket {
    ZelRtpHeader header;
    ZelDataBuffer payload;

    MediaPacket(ZelUint16 seq, ZelAllocator *allocator, ZelUint32 ssrc = kSsrc)
    {
        ZelRtpHeaderConstruct(&header, allocator);
        header.sequenceNumber = seq;
        header.timestamp = 3000u * (seq / 8u);
        header.payloadType = ZelUint8(96 + seq % 2);
        header.marker = seq % 8 == 7;
        header.ssrc = ssrc;
        for (ZelUint c = 0; c < seq % 3; ++c) EXPECT_TRUE(ZelRtpHeaderAddCsrc(&header, 0xC0000000u + seq + c));
        if (seq % 5 == 2) {
            ZelDataBuffer ext;
            EXPECT_NE(ZelDataBufferConstruct(&ext, 4, allocator), nullptr);
            const ZelUint8 element[4] = {0x22, ZelUint8(seq), ZelUint8(seq >> 8), ZelUint8(seq * 3)};
            std::memcpy(ext.data, element, 4);
            ext.length = 4;
            EXPECT_TRUE(ZelRtpHeaderSetExtension(&header, ZEL_RTP_HEADER_ExtensionProfileOneByte, &ext));
            ZelDataBufferDestruct(&ext);
        }
        const ZelUint length = 7 + (seq * 37u) % 180u;
        EXPECT_NE(ZelDataBufferConstruct(&payload, length, allocator), nullptr);
        for (ZelUint k = 0; k < length; ++k) payload.data[k] = ZelUint8(seq * 13 + k);
        payload.length = length;
    }
    ~MediaPacket()
    {
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
    }
    MediaPacket(const MediaPacket &) = delete;
    MediaPacket &operator=(const MediaPacket &) = delete;
};

Bytes Wire(const ZelRtpHeader &h, const ZelDataBuffer &payload)
{
    Bytes out(ZelRtpHeaderGetLength(&h));
    ZelRtpHeaderWrite(&h, out.data());
    out.insert(out.end(), payload.data, payload.data + payload.length);
    return out;
}

Bytes WireOf(ZelUint16 seq, ZelAllocator *allocator)
{
    MediaPacket m(seq, allocator);
    return Wire(m.header, m.payload);
}

// The RTP payload of a FEC packet protecting the given numbers.
Bytes FecPayload(std::initializer_list<ZelUint16> seqs, ZelAllocator *allocator)
{
    ZelUlpFecPacket fec;
    ZelUlpFecPacketConstruct(&fec, allocator);
    for (ZelUint16 seq : seqs) {
        MediaPacket m(seq, allocator);
        EXPECT_TRUE(ZelUlpFecPacketAddMediaPacket(&fec, &m.header, &m.payload));
    }
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, allocator);
    EXPECT_TRUE(ZelUlpFecPacketEncodePayload(&fec, &out, allocator));
    Bytes bytes(out.data, out.data + out.length);
    ZelDataBufferDestruct(&out);
    ZelUlpFecPacketDestruct(&fec);
    return bytes;
}

std::string Format(const char *format, const void *receiver, ZelUint a, ZelUint b = 0)
{
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, receiver);
    return text;
}

// A receiver on its own ledger with the test data on another; recovered packets as wire bytes.
class UlpFecReceiver : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelMediaPayloadInitialize()); }
    void TearDown() override
    {
        if (constructed_) ZelUlpFecReceiverDestruct(&receiver_);
        ZelMediaPayloadUninitialize();
    }

    void Make(ZelSizeT window)
    {
        ASSERT_NE(ZelUlpFecReceiverConstruct(&receiver_, kSsrc, window, &Recovered, this, ledger_), nullptr);
        constructed_ = true;
    }
    static void Recovered(ZelUlpFecReceiver *, void *self, const ZelRtpHeader *h, const ZelDataBuffer *payload)
    {
        static_cast<UlpFecReceiver *>(self)->recovered_.push_back(Wire(*h, *payload));
    }

    ZelBool Media(ZelUint16 seq, ZelUint32 ssrc = kSsrc)
    {
        MediaPacket m(seq, data_, ssrc);
        return ZelUlpFecReceiverMediaPacketReceived(&receiver_, &m.header, &m.payload);
    }
    ZelBool Fec(const Bytes &bytes)
    {
        ZelDataBuffer b;
        ZelDataBufferConstruct(&b, bytes.size(), data_);
        if (!bytes.empty()) std::memcpy(b.data, bytes.data(), bytes.size());
        b.length = ZelUint(bytes.size());
        const ZelBool handled = ZelUlpFecReceiverFecPacketReceived(&receiver_, &b);
        ZelDataBufferDestruct(&b);
        return handled;
    }
    ZelBool Fec(std::initializer_list<ZelUint16> seqs) { return Fec(FecPayload(seqs, data_)); }

    std::vector<Bytes> Expected(std::initializer_list<ZelUint16> seqs)
    {
        std::vector<Bytes> out;
        for (ZelUint16 seq : seqs) out.push_back(WireOf(seq, data_));
        return out;
    }
    std::string Recovery(ZelUint seq) const
    {
        char text[160];
        std::snprintf(text, sizeof text, "Recovered packet %u from FEC packet in ULP FEC receiver %p (media ssrc %lu).", seq,
                      static_cast<const void *>(&receiver_), static_cast<unsigned long>(kSsrc));
        return text;
    }

    ZelLedgerAllocator data_;
    ZelLedgerAllocator ledger_;
    ZelUlpFecReceiver receiver_{};
    bool constructed_ = false;
    std::vector<Bytes> recovered_;
};

TEST_F(UlpFecReceiver, RefusesAWindowThatDoesNotDivideTheNumberSpace)
{
    const struct {
        ZelSizeT window;
        bool accepted;
    } cases[] = {{0, false}, {48, false}, {63, false}, {64, true}, {96, false}, {100, false},
                 {256, true}, {1024, true}, {2048, false}, {65536, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.window);
        ZelLogCapture log("all");
        ZelUlpFecReceiver r;
        const bool made = ZelUlpFecReceiverConstruct(&r, kSsrc, c.window, nullptr, nullptr, ledger_) != nullptr;
        EXPECT_EQ(made, c.accepted);
        EXPECT_EQ(log.Count("ULP FEC receiver window of " + std::to_string(c.window) + " sequence numbers refused"),
                  c.accepted ? 0u : 1u);
        if (made) {
            EXPECT_EQ(ZelSizeT(r.map.end - r.map.begin), c.window);
            EXPECT_FALSE(r.sawSomething);
            EXPECT_EQ(r.recoveredCount, 0u);
            ZelUlpFecReceiverDestruct(&r);
        }
        EXPECT_EQ(ledger_.outstanding(), 0u);
    }
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelUlpFecReceiver r;
        if (ZelUlpFecReceiverConstruct(&r, kSsrc, 256, nullptr, nullptr, ledger) != nullptr) ZelUlpFecReceiverDestruct(&r);
    });
}

TEST_F(UlpFecReceiver, RebuildsTheOneLostPacketWhicheverArrivesLast)
{
    Make(256);
    // All packets there: the FEC packet is dropped as not needed.
    {
        ZelLogCapture log("all");
        for (ZelUint16 seq = 1; seq <= 4; ++seq) EXPECT_TRUE(Media(seq));
        EXPECT_TRUE(Fec({1, 2, 3, 4}));
        EXPECT_EQ(log.Count("Ignoring ULP FEC packet protecting seqs 1 - 4.  Already have all protected packets"), 1u);
        EXPECT_TRUE(recovered_.empty());
    }
    // One lost, the FEC packet after the others: recovered at once, with the media SSRC.
    {
        ZelLogCapture log("all");
        for (ZelUint16 seq : {5, 6, 8}) EXPECT_TRUE(Media(seq));
        EXPECT_TRUE(Fec({5, 6, 7, 8}));
        EXPECT_EQ(recovered_, Expected({7}));
        EXPECT_EQ(log.Count(Recovery(7)), 1u);
        EXPECT_EQ(receiver_.recoveredCount, 1u);
    }
    // The FEC packet first (gaps in its mask): it waits; the last but one media packet completes it.
    {
        ZelLogCapture log("all");
        EXPECT_TRUE(Fec({9, 11, 12, 30}));
        EXPECT_EQ(log.Count("FEC packet protecting packets 9 - 30 could not recover any media packets (multiple source packets lost)"), 1u);
        for (ZelUint16 seq : {30, 9, 10}) EXPECT_TRUE(Media(seq));
        EXPECT_EQ(recovered_.size(), 1u);
        EXPECT_TRUE(Media(12));
        EXPECT_EQ(recovered_, Expected({7, 11}));
        EXPECT_EQ(log.Count("subtracted media packet seq=12 from FEC packet"), 1u);
    }
    // A recovered packet that later arrives for real is a duplicate, and so is a second copy.
    {
        ZelLogCapture log("all");
        EXPECT_TRUE(Media(11));
        EXPECT_TRUE(Media(30));
        EXPECT_EQ(log.Count("received duplicate media packet seq=11"), 1u);
        EXPECT_EQ(log.Count("received duplicate media packet seq=30"), 1u);
    }
    EXPECT_EQ(receiver_.recoveredCount, 2u);
    // Nothing waits any more: the window holds the media packets, the ledger nothing else.
    for (const ZelUlpFecReceiverEntry *e = receiver_.map.begin; e != receiver_.map.end; ++e) {
        EXPECT_TRUE(ZelList_ZelSharedPtr_ZelUlpFecPacketEmpty(&e->fecPackets)) << e - receiver_.map.begin;
    }
}

TEST_F(UlpFecReceiver, RecoversInCascadeAcrossTheWrap)
{
    Make(64);
    // 65535 and 0 lost; A protects both, B protects 0 and 1, and 1 arrived: B rebuilds 0, which is
    // then taken out of A, which rebuilds 65535.
    ZelLogCapture log("all");
    EXPECT_TRUE(Media(65534));
    EXPECT_TRUE(Media(1));
    EXPECT_TRUE(Fec({65534, 65535, 0}));
    EXPECT_TRUE(recovered_.empty());
    EXPECT_TRUE(Fec({0, 1}));
    EXPECT_EQ(recovered_, Expected({0, 65535}));
    EXPECT_EQ(log.Count(Recovery(0)), 1u);
    EXPECT_EQ(log.Count(Recovery(65535)), 1u);
    EXPECT_EQ(receiver_.recoveredCount, 2u);
    EXPECT_EQ(receiver_.latestSeqSeen, 1u);
    // Both FEC packets are gone; only the stored payloads remain.
    ZelUlpFecReceiverDestruct(&receiver_);
    constructed_ = false;
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

// The longest cascade: in the largest window every FEC packet protects two neighbours and only
// the newest packet arrives, after them; each recovery completes the next FEC packet down.
TEST_F(UlpFecReceiver, ACascadeRunsThroughTheWholeWindow)
{
    Make(ZEL_ULP_FEC_RECEIVER_MaxWindow);
    const ZelUint16 last = ZEL_ULP_FEC_RECEIVER_MaxWindow - 1;
    for (ZelUint16 s = 0; s < last; ++s) EXPECT_TRUE(Fec({s, ZelUint16(s + 1)}));
    EXPECT_TRUE(recovered_.empty());
    EXPECT_TRUE(Media(last));
    ASSERT_EQ(recovered_.size(), std::size_t(last));
    for (ZelUint16 s = 0; s < last; ++s) EXPECT_EQ(recovered_[s], WireOf(ZelUint16(last - 1 - s), data_)) << s;
    EXPECT_EQ(receiver_.recoveredCount, ZelUint32(last));
}

TEST_F(UlpFecReceiver, TheWindowMovesWithNewerNumbersAndBackWithOlderOnes)
{
    Make(64);
    const void *self = &receiver_;
    EXPECT_TRUE(Media(200));
    // Ending before the window (earliest 137): ignored.
    {
        ZelLogCapture log("all");
        EXPECT_TRUE(Fec({100, 101}));
        EXPECT_EQ(log.Count(Format("Ignoring ULP FEC packet protecting seqs %u - %u.  ULP FEC receiver %p", self, 100, 101)), 1u);
        EXPECT_EQ(log.Count("has earliest seq 137."), 1u);
        // Starting before it: ignored as well.
        EXPECT_TRUE(Fec({130, 140}));
        EXPECT_EQ(log.Count("protecting seqs 130 - 140.  ULP FEC receiver"), 1u);
        EXPECT_EQ(log.Count("has earliest seq 137."), 2u);
    }
    // Beyond the newest number: the window moves forward first; the FEC packet waits there.
    EXPECT_TRUE(Fec({202, 203}));
    EXPECT_EQ(receiver_.latestSeqSeen, 203u);
    EXPECT_TRUE(Media(203));
    EXPECT_EQ(recovered_, Expected({202}));
    // A FEC packet waiting for 205 and 206 is dropped when a jump of 64 clears the window.
    EXPECT_TRUE(Fec({204, 205, 206}));
    EXPECT_TRUE(Media(204));
    const std::size_t waiting = ledger_.outstanding();
    EXPECT_TRUE(Media(270));
    EXPECT_LT(ledger_.outstanding(), waiting);
    for (const ZelUlpFecReceiverEntry *e = receiver_.map.begin; e != receiver_.map.end; ++e) {
        EXPECT_EQ(e->receivedMedia, e == receiver_.map.begin + (270 % 64));
        EXPECT_TRUE(ZelList_ZelSharedPtr_ZelUlpFecPacketEmpty(&e->fecPackets));
    }
    // An older packet moves the window back to end at it: 206 shares 270's slot and is taken for
    // a duplicate; 205 then lies in the window, and 207 resets only its own slot.
    {
        ZelLogCapture log("all");
        EXPECT_TRUE(Media(206));
        EXPECT_EQ(receiver_.latestSeqSeen, 206u);
        EXPECT_EQ(log.Count("received duplicate media packet seq=206"), 1u);
        EXPECT_TRUE(Media(205));
        EXPECT_TRUE(receiver_.map.begin[205 % 64].receivedMedia);
        EXPECT_TRUE(Media(207));
        EXPECT_EQ(receiver_.latestSeqSeen, 207u);
        EXPECT_TRUE(receiver_.map.begin[207 % 64].receivedMedia);
        EXPECT_TRUE(receiver_.map.begin[270 % 64].receivedMedia);
    }
    EXPECT_EQ(recovered_.size(), 1u);
}

TEST_F(UlpFecReceiver, RefusesWhatDoesNotDecodeAndTakesOtherSsrcsWithAWarning)
{
    Make(64);
    const void *self = &receiver_;
    ZelLogCapture log("all");
    EXPECT_FALSE(Fec(Bytes{0, 1, 2}));
    EXPECT_EQ(log.Count("Error decoding ULP FEC packet for ULP FEC receiver"), 1u);
    EXPECT_FALSE(Fec(Bytes(14, 0)));
    EXPECT_EQ(log.Count("protects no packets!"), 1u);
    EXPECT_TRUE(Media(10, 0x99));
    char text[160];
    std::snprintf(text, sizeof text, "Media receiver %p has mediaSsrc %lu, but media packet (seq %u) has ssrc %lu", self,
                  static_cast<unsigned long>(kSsrc), 10u, 0x99ul);
    EXPECT_EQ(log.Count(text), 1u);
    EXPECT_TRUE(receiver_.map.begin[10].receivedMedia);
    // A FEC packet before any media packet anchors the window at its last number.
    ZelUlpFecReceiver fresh;
    ASSERT_NE(ZelUlpFecReceiverConstruct(&fresh, kSsrc, 64, nullptr, nullptr, ledger_), nullptr);
    Bytes bytes = FecPayload({500, 501}, data_);
    ZelDataBuffer b;
    ZelDataBufferConstruct(&b, bytes.size(), data_);
    std::memcpy(b.data, bytes.data(), bytes.size());
    b.length = ZelUint(bytes.size());
    EXPECT_TRUE(ZelUlpFecReceiverFecPacketReceived(&fresh, &b));
    EXPECT_TRUE(fresh.sawSomething);
    EXPECT_EQ(fresh.latestSeqSeen, 501u);
    ZelDataBufferDestruct(&b);
    ZelUlpFecReceiverDestruct(&fresh);
}

TEST_F(UlpFecReceiver, RefusedAllocationsLeaveNothingBehind)
{
    ZelLedgerAllocator data;
    const Bytes a = FecPayload({10, 11, 12, 13}, data);
    const Bytes b = FecPayload({12, 13}, data);
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelUlpFecReceiver r;
        if (ZelUlpFecReceiverConstruct(&r, kSsrc, 64, nullptr, nullptr, ledger) == nullptr) return;
        const auto media = [&](ZelUint16 seq) {
            MediaPacket m(seq, data);
            return ZelUlpFecReceiverMediaPacketReceived(&r, &m.header, &m.payload);
        };
        const auto fec = [&](const Bytes &bytes) {
            ZelDataBuffer buffer;
            ZelDataBufferConstruct(&buffer, bytes.size(), data);
            std::memcpy(buffer.data, bytes.data(), bytes.size());
            buffer.length = ZelUint(bytes.size());
            const ZelBool handled = ZelUlpFecReceiverFecPacketReceived(&r, &buffer);
            ZelDataBufferDestruct(&buffer);
            return handled;
        };
        media(10);
        fec(a); // waits for 11, 12, 13 (when it could be stored)
        fec(b); // waits for 12, 13
        media(11);
        media(13); // b rebuilds 12, which completes a
        ZelUlpFecReceiverDestruct(&r);
    });
}

// The sender: which FEC packets complete, and which one protects each media packet.
class UlpFecInOrderSender : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelMediaPayloadInitialize()); }
    void TearDown() override { ZelMediaPayloadUninitialize(); }
};

TEST_F(UlpFecInOrderSender, GroupsCloseWhereTheCallerSaysAndAt48Numbers)
{
    struct Step {
        ZelUint16 seq;
        bool end;
    };
    struct Group {
        ZelUint16 first, last;
        std::size_t count;
    };
    const auto run = [](ZelUint16 first, ZelUint n) {
        std::vector<Step> s;
        for (ZelUint i = 0; i < n; ++i) s.push_back({ZelUint16(first + i), false});
        return s;
    };
    std::vector<Step> ends = {{0, false}, {1, false}, {2, false}, {3, true}, {4, false}, {5, true}, {6, false}};
    std::vector<Step> gap = {{0, false}, {1, false}, {60, false}, {61, true}};
    std::vector<Step> wrap = {{65534, false}, {65535, false}, {0, false}, {1, true}};
    const struct {
        const char *name;
        std::vector<Step> steps;
        std::vector<Group> completed; // after the last step
        bool current;                 // a group still open
    } cases[] = {
        {"48 without an end", run(100, 48), {}, true},
        {"the 49th closes them", run(100, 49), {{100, 147, 48}}, true},
        {"ends", ends, {{0, 3, 4}, {4, 5, 2}}, true},
        {"a gap beyond 48", gap, {{0, 1, 2}, {60, 61, 2}}, false},
        {"across the wrap", wrap, {{65534, 1, 4}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        ZelUlpFecInOrderSender sender;
        ZelUlpFecInOrderSenderConstruct(&sender, ledger);
        ZelList_ZelSharedPtr_ZelUlpFecPacket completed;
        ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&completed, ledger);
        for (const Step &s : c.steps) {
            MediaPacket m(s.seq, ledger);
            ZelList_ZelSharedPtr_ZelUlpFecPacket protecting;
            ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&protecting, ledger);
            ASSERT_TRUE(ZelUlpFecInOrderSenderProcessPacket(&sender, &m.header, &m.payload, s.end, &protecting, &completed));
            // The one FEC packet that protects this media packet.
            ASSERT_EQ(ZelList_ZelSharedPtr_ZelUlpFecPacketSize(&protecting), 1u);
            const ZelUlpFecPacket *p = ZelSharedPtr_ZelUlpFecPacketGet(
                ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorContentOf(ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(&protecting)));
            EXPECT_EQ(ZelUlpFecPacketGetLastProtectedSeq(p), s.seq);
            EXPECT_EQ(p == ZelSharedPtr_ZelUlpFecPacketGet(&sender.currentFecPacket), !s.end);
            ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&protecting);
        }
        std::vector<Group> got;
        for (auto it = ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(&completed);
             !ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorEqual(it, ZelList_ZelSharedPtr_ZelUlpFecPacketEnd(&completed));
             it = ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorNext(it)) {
            const ZelUlpFecPacket *p = ZelSharedPtr_ZelUlpFecPacketGet(ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorContentOf(it));
            std::size_t count = 0;
            for (ZelUint d = 0; d < 48; ++d) count += (p->snMask & ZelUlpFecPacketFecMaskBit_(d)) != 0;
            got.push_back({ZelUlpFecPacketGetFirstProtectedSeq(p), ZelUlpFecPacketGetLastProtectedSeq(p), count});
        }
        ASSERT_EQ(got.size(), c.completed.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.completed[i].first) << i;
            EXPECT_EQ(got[i].last, c.completed[i].last) << i;
            EXPECT_EQ(got[i].count, c.completed[i].count) << i;
        }
        EXPECT_EQ(!ZelSharedPtrIsEmpty(&sender.currentFecPacket), c.current);
        ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&completed);
        ZelUlpFecInOrderSenderDestruct(&sender);
    }
}

// What the sender completes, written and fed to a receiver with one packet of every group lost,
// rebuilds each lost packet byte for byte.
TEST_F(UlpFecInOrderSender, ItsPacketsLetTheReceiverRebuildEveryLoss)
{
    ZelLedgerAllocator ledger;
    ZelUlpFecInOrderSender sender;
    ZelUlpFecInOrderSenderConstruct(&sender, ledger);
    struct Out {
        std::vector<Bytes> recovered;
    } out;
    ZelUlpFecReceiver receiver;
    ASSERT_NE(ZelUlpFecReceiverConstruct(
                  &receiver, kSsrc, 256,
                  [](ZelUlpFecReceiver *, void *o, const ZelRtpHeader *h, const ZelDataBuffer *p) {
                      static_cast<Out *>(o)->recovered.push_back(Wire(*h, *p));
                  },
                  &out, ledger),
              nullptr);
    std::vector<Bytes> lost;
    const ZelUint16 first = 65500;
    ZelList_ZelSharedPtr_ZelUlpFecPacket completed;
    ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&completed, ledger);
    // Frames of 1 to 60 packets (the longest in two FEC packets); in each FEC packet's group one is
    // lost, at a different place each time.
    ZelUint16 seq = first;
    ZelUint group = 0;
    for (ZelUint frameLength : {5u, 1u, 60u, 12u, 48u, 3u}) {
        for (ZelUint i = 0; i < frameLength; ++i, ++seq) {
            MediaPacket m(seq, ledger);
            ASSERT_TRUE(
                ZelUlpFecInOrderSenderProcessPacket(&sender, &m.header, &m.payload, i + 1 == frameLength, nullptr, &completed));
            const ZelUint groupStart = i - i % 48;
            const ZelUint groupSize = frameLength - groupStart < 48 ? frameLength - groupStart : 48;
            if (i % 48 == (group * 7) % groupSize) {
                lost.push_back(Wire(m.header, m.payload));
            } else {
                EXPECT_TRUE(ZelUlpFecReceiverMediaPacketReceived(&receiver, &m.header, &m.payload));
            }
            if (i % 48 == groupSize - 1) ++group;
            // Completed FEC packets go out as soon as they close.
            while (!ZelList_ZelSharedPtr_ZelUlpFecPacketEmpty(&completed)) {
                auto it = ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(&completed);
                ZelDataBuffer bytes;
                ZelDataBufferConstruct(&bytes, 0, ledger);
                ASSERT_TRUE(ZelUlpFecPacketEncodePayload(
                    ZelSharedPtr_ZelUlpFecPacketGet(ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorContentOf(it)), &bytes, ledger));
                EXPECT_TRUE(ZelUlpFecReceiverFecPacketReceived(&receiver, &bytes));
                ZelDataBufferDestruct(&bytes);
                ZelList_ZelSharedPtr_ZelUlpFecPacketErase(&completed, it);
            }
        }
    }
    EXPECT_EQ(lost.size(), 7u);
    EXPECT_EQ(out.recovered, lost);
    ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&completed);
    ZelUlpFecReceiverDestruct(&receiver);
    ZelUlpFecInOrderSenderDestruct(&sender);
}

TEST_F(UlpFecInOrderSender, RefusedAllocationsLeaveNothingBehind)
{
    ZelLedgerAllocator data;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelUlpFecInOrderSender sender;
        ZelUlpFecInOrderSenderConstruct(&sender, ledger);
        ZelList_ZelSharedPtr_ZelUlpFecPacket protecting, completed;
        ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&protecting, ledger);
        ZelList_ZelSharedPtr_ZelUlpFecPacketConstruct(&completed, ledger);
        for (ZelUint16 seq : {1, 2, 3, 60, 61}) {
            MediaPacket m(seq, data);
            ZelUlpFecInOrderSenderProcessPacket(&sender, &m.header, &m.payload, seq == 2, &protecting, &completed);
        }
        ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&protecting);
        ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&completed);
        ZelUlpFecInOrderSenderDestruct(&sender);
    });
}

} // namespace ulpfecreceiver_test
