// The media payload map: tags, entries that refuse to be replaced, buffers shared by reference
// count across copies and assignments, and every allocation given back when one is refused.
#include "MediaPayload/ZelMediaPayload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"

namespace mediapayload_test {

// A buffer without storage has no impl and counts as 0, so an empty description can be asked too.
ZelInt32 Refs(const ZelDataBuffer &b) { return b.impl == nullptr ? 0 : b.impl->refCount; }

std::string Text(const ZelMediaDescription *d)
{
    return d == nullptr ? "<none>" : std::string(reinterpret_cast<const char *>(d->data.data), d->data.length);
}

// A description holding the text, built the way producers build one.
bool Describe(ZelMediaDescription *d, ZelMediaFormatKey tag, const std::string &text, ZelAllocator *a)
{
    if (ZelMediaDescriptionConstruct(d, tag, text.size(), a) == nullptr) return false;
    // An empty text gives a buffer without storage, so there is no destination to hand to memcpy.
    if (!text.empty()) std::memcpy(d->data.data, text.data(), text.size());
    return true;
}

TEST(ZelMediaPayload, TagsReadLeftToRightInMemory)
{
    // The values are written out by hand to check the macro's byte order independently: 0x544B5023
    // is stored as 23 50 4B 54 on a little-endian machine, which reads "#PKT".
    const struct {
        ZelMediaFormatKey tag;
        ZelUint value;
        const char *text;
    } tags[] = {
        {ZEL_MEDIAPAYLOAD_TAG_Packet, 0x544B5023, "#PKT"},
        {ZEL_MEDIAPAYLOAD_TAG_RawExtension, 0x48585223, "#RXH"},
        {ZEL_MEDIAPAYLOAD_TAG_Tfrc, 0x52465423, "#TFR"},
        {ZEL_MEDIAPAYLOAD_TAG_SessionSequence, 0x51535323, "#SSQ"},
        {ZEL_MEDIAPAYLOAD_TAG_SelSourceGeneration, 0x47535323, "#SSG"},
        {ZEL_MEDIAPAYLOAD_TAG_SelSourceIdentifier, 0x49535323, "#SSI"},
        {ZEL_MEDIAPAYLOAD_TAG_Energy, 0x474E4523, "#ENG"},
    };
    for (const auto &t : tags) {
        EXPECT_EQ(t.tag, t.value) << t.text;
        char bytes[4];
        std::memcpy(bytes, &t.tag, 4); // a little-endian machine
        EXPECT_EQ(std::string(bytes, 4), t.text);
        const ZelUint hash = ZelMediaFormatKeyHash(&t.tag);
        // Recomputed from the text, not from the tag, so a swapped byte would show. For "#ENG" the
        // sum is 35 + 138 + 234 + 284 = 691.
        EXPECT_EQ(hash, ZelUint(t.text[0]) + 2u * ZelUint(t.text[1]) + 3u * ZelUint(t.text[2]) + 4u * ZelUint(t.text[3]));
    }
}

TEST(ZelMediaPayload, EntriesAreNeverReplacedInPlace)
{
    // Declared before the map and the descriptions, so it outlives them and can take back their
    // memory.
    ZelLedgerAllocator ledger;
    EXPECT_EQ(ZelMediaPayloadGetEntry(nullptr, ZEL_MEDIAPAYLOAD_TAG_Packet), nullptr);
    ZelMediaPayload p;
    ASSERT_NE(ZelMediaPayloadConstruct(&p, ledger), nullptr);
    EXPECT_EQ(ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionBucketCount(&p), 2u);
    EXPECT_EQ(ZelMediaPayloadGetEntry(&p, ZEL_MEDIAPAYLOAD_TAG_Packet), nullptr);

    ZelMediaDescription first, second;
    ASSERT_TRUE(Describe(&first, ZEL_MEDIAPAYLOAD_TAG_Packet, "first", ledger));
    ASSERT_TRUE(Describe(&second, ZEL_MEDIAPAYLOAD_TAG_Packet, "second", ledger));
    EXPECT_TRUE(ZelMediaPayloadSetEntry(&p, ZEL_MEDIAPAYLOAD_TAG_Packet, &first));
    EXPECT_FALSE(ZelMediaPayloadSetEntry(&p, ZEL_MEDIAPAYLOAD_TAG_Packet, &second));
    EXPECT_EQ(Text(ZelMediaPayloadGetEntry(&p, ZEL_MEDIAPAYLOAD_TAG_Packet)), "first");
    // One reference is the local description's and one the map's. The refused second description
    // stays at 1, so the failed insert left no reference behind.
    EXPECT_EQ(Refs(first.data), 2);
    EXPECT_EQ(Refs(second.data), 1);

    EXPECT_FALSE(ZelMediaPayloadRemoveEntry(&p, ZEL_MEDIAPAYLOAD_TAG_Energy));
    EXPECT_TRUE(ZelMediaPayloadRemoveEntry(&p, ZEL_MEDIAPAYLOAD_TAG_Packet));
    EXPECT_EQ(Refs(first.data), 1);
    // Removing and then setting is the way to replace an entry; the same call was refused while
    // the old one was present.
    EXPECT_TRUE(ZelMediaPayloadSetEntry(&p, ZEL_MEDIAPAYLOAD_TAG_Packet, &second));
    const ZelMediaDescription *stored = ZelMediaPayloadGetEntry(&p, ZEL_MEDIAPAYLOAD_TAG_Packet);
    EXPECT_EQ(Text(stored), "second");
    EXPECT_EQ(stored->tag, ZEL_MEDIAPAYLOAD_TAG_Packet);
    EXPECT_EQ(stored->data.data, second.data.data); // shared, not copied

    // Every tag in use together: the buckets grow, every entry stays reachable.
    const ZelMediaFormatKey all[] = {ZEL_MEDIAPAYLOAD_TAG_RawExtension, ZEL_MEDIAPAYLOAD_TAG_Tfrc,
                                     ZEL_MEDIAPAYLOAD_TAG_SessionSequence, ZEL_MEDIAPAYLOAD_TAG_SelSourceGeneration,
                                     ZEL_MEDIAPAYLOAD_TAG_SelSourceIdentifier, ZEL_MEDIAPAYLOAD_TAG_Energy};
    for (ZelMediaFormatKey tag : all) {
        ZelMediaDescription d;
        ASSERT_TRUE(Describe(&d, tag, std::string(reinterpret_cast<const char *>(&tag), 4), ledger));
        EXPECT_TRUE(ZelMediaPayloadSetEntry(&p, tag, &d));
        // Leaves the map as the sole holder of this buffer. The texts read back after the loop
        // therefore show that the map's own reference keeps the bytes alive.
        ZelMediaDescriptionDestruct(&d);
    }
    // Seven entries are held now, #PKT and the six added here, against the two buckets the map
    // began with.
    EXPECT_GT(ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionBucketCount(&p), 2u);
    for (ZelMediaFormatKey tag : all)
        EXPECT_EQ(Text(ZelMediaPayloadGetEntry(&p, tag)), std::string(reinterpret_cast<const char *>(&tag), 4));

    ZelMediaPayloadClear(&p);
    EXPECT_EQ(ZelMediaPayloadGetEntry(&p, ZEL_MEDIAPAYLOAD_TAG_Packet), nullptr);
    // Clear gave back the map's reference, and the local description still has its own.
    EXPECT_EQ(Refs(second.data), 1);
    // An insert after Clear shows that the map needs no new construction.
    EXPECT_TRUE(ZelMediaPayloadSetEntry(&p, ZEL_MEDIAPAYLOAD_TAG_Packet, &first));
    ZelMediaPayloadDestruct(&p);
    ZelMediaDescriptionDestruct(&first);
    ZelMediaDescriptionDestruct(&second);
}

TEST(ZelMediaPayload, DescriptionsOfAGivenCapacityOrAnExistingBuffer)
{
    ZelLedgerAllocator ledger;
    ZelMediaDescription eight, none, wrapped;
    ASSERT_NE(ZelMediaDescriptionConstruct(&eight, ZEL_MEDIAPAYLOAD_TAG_Tfrc, 8, ledger), nullptr);
    EXPECT_EQ(eight.data.length, 8u);
    EXPECT_EQ(eight.data.bitPos, 0u);
    EXPECT_EQ(eight.tag, ZEL_MEDIAPAYLOAD_TAG_Tfrc);
    ASSERT_NE(ZelMediaDescriptionConstruct(&none, ZEL_MEDIAPAYLOAD_TAG_Tfrc, 0, ledger), nullptr);
    EXPECT_EQ(none.data.length, 0u);
    EXPECT_EQ(none.data.impl, nullptr);
    // The single allocation is the 8-byte buffer's; capacity 0 asked the allocator for nothing.
    EXPECT_EQ(ledger.allocations(), 1u);

    ZelDataBuffer packet;
    ZelDataBufferConstruct(&packet, 16, ledger);
    // Capacity 16 with 7 bytes written separates the two sizes: the wrapped description must
    // report the written length, 7, and not the capacity.
    ZelDataBufferWriteBytes(&packet, "payload", 7);
    ZelMediaDescriptionConstructFromDataBuffer(&wrapped, ZEL_MEDIAPAYLOAD_TAG_Packet, &packet);
    EXPECT_EQ(wrapped.data.data, packet.data);
    EXPECT_EQ(wrapped.data.length, 7u);
    EXPECT_EQ(wrapped.data.bitPos, 0u);
    EXPECT_EQ(Refs(packet), 2);

    ZelMediaDescriptionAssign(&eight, &wrapped);
    EXPECT_EQ(eight.tag, ZEL_MEDIAPAYLOAD_TAG_Packet);
    // The holders are packet, wrapped and now eight, whose former buffer lost its last reference
    // in the assignment.
    EXPECT_EQ(Refs(packet), 3);
    EXPECT_EQ(ledger.outstanding(), 1u); // the 8-byte buffer went back
    // none has no storage, so this also covers destruction of an empty description.
    for (ZelMediaDescription *d : {&eight, &none, &wrapped}) ZelMediaDescriptionDestruct(d);
    EXPECT_EQ(Refs(packet), 1);
    ZelDataBufferDestruct(&packet);
}

TEST(ZelMediaPayload, CopiesAndAssignmentsShareEveryBuffer)
{
    ZelLedgerAllocator ledger;
    ZelMediaPayload a;
    ASSERT_NE(ZelMediaPayloadConstruct(&a, ledger), nullptr);
    ZelMediaDescription pkt, eng, ssq;
    ASSERT_TRUE(Describe(&pkt, ZEL_MEDIAPAYLOAD_TAG_Packet, "bytes", ledger));
    ASSERT_TRUE(Describe(&eng, ZEL_MEDIAPAYLOAD_TAG_Energy, "e", ledger));
    ASSERT_TRUE(Describe(&ssq, ZEL_MEDIAPAYLOAD_TAG_SessionSequence, "ssq", ledger));
    ASSERT_TRUE(ZelMediaPayloadSetEntry(&a, pkt.tag, &pkt));
    ASSERT_TRUE(ZelMediaPayloadSetEntry(&a, eng.tag, &eng));

    ZelMediaPayload b;
    ASSERT_NE(ZelMediaPayloadConstructCopy(&b, &a), nullptr);
    // Three holders: the local description, a and b.
    EXPECT_EQ(Refs(pkt.data), 3);
    EXPECT_EQ(Refs(eng.data), 3);
    EXPECT_EQ(ZelMediaPayloadGetEntry(&b, pkt.tag)->data.data, pkt.data.data);

    // Assigning over a map with another tag: that entry goes, the shared ones stay shared.
    ZelMediaPayload c;
    // c is set up for the three cases of an assignment: #SSQ is in c alone and must go, #ENG is in
    // both and must be reassigned, and #PKT is in a alone and must be inserted.
    ASSERT_NE(ZelMediaPayloadConstruct(&c, ledger), nullptr);
    ASSERT_TRUE(ZelMediaPayloadSetEntry(&c, ssq.tag, &ssq));
    // Stored under the tag argument although pkt carries another tag. It raises the packet
    // buffer's count from 3 to 4.
    ASSERT_TRUE(ZelMediaPayloadSetEntry(&c, eng.tag, &pkt)); // a different buffer under the energy tag
    ASSERT_NE(ZelMediaPayloadAssign(&c, &a), nullptr);
    EXPECT_EQ(ZelMediaPayloadGetEntry(&c, ssq.tag), nullptr);
    EXPECT_EQ(Refs(ssq.data), 1);
    EXPECT_EQ(Text(ZelMediaPayloadGetEntry(&c, eng.tag)), "e");
    // Still 4: c gave up the reference under the energy tag and took one under the packet tag. The
    // energy buffer rose from 3 to 4 through the reassigned entry.
    EXPECT_EQ(Refs(pkt.data), 4);
    EXPECT_EQ(Refs(eng.data), 4);
    EXPECT_EQ(ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionSize(&c), 2u);

    // Destroying one map releases only its own references.
    ZelMediaPayloadDestruct(&b);
    EXPECT_EQ(Refs(pkt.data), 3);
    ZelMediaPayloadDestruct(&a);
    ZelMediaPayloadDestruct(&c);
    // With a, b and c gone, the local description holds the last reference.
    EXPECT_EQ(Refs(pkt.data), 1);
    for (ZelMediaDescription *d : {&pkt, &eng, &ssq}) ZelMediaDescriptionDestruct(d);
}

TEST(ZelMediaPayload, EveryAllocationComesBackWhenOneIsRefused)
{
    // The body runs repeatedly with a different allocation refused, so each step has to cope with
    // failure and still release what it holds.
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelMediaPayload a;
        // A failed construction holds nothing, so returning without a destruct leaks nothing.
        if (ZelMediaPayloadConstruct(&a, ledger) == nullptr) return;
        const ZelMediaFormatKey tags[] = {ZEL_MEDIAPAYLOAD_TAG_Packet, ZEL_MEDIAPAYLOAD_TAG_Tfrc,
                                          ZEL_MEDIAPAYLOAD_TAG_SessionSequence, ZEL_MEDIAPAYLOAD_TAG_Energy};
        // Counts the inserts that succeeded, since a refusal may cost an entry; the sizes below
        // are compared with this and not with four.
        ZelUint held = 0;
        for (ZelMediaFormatKey tag : tags) {
            ZelMediaDescription d;
            // A failed Describe leaves no buffer in d, so the destruct at the end of the loop body
            // is skipped.
            if (!Describe(&d, tag, "data", ledger)) continue;
            if (ZelMediaPayloadSetEntry(&a, tag, &d)) {
                ++held;
            } else {
                // A refused insert must leave neither a half-made entry nor an extra reference on
                // the buffer.
                EXPECT_EQ(ZelMediaPayloadGetEntry(&a, tag), nullptr);
                EXPECT_EQ(Refs(d.data), 1);
            }
            ZelMediaDescriptionDestruct(&d);
        }
        EXPECT_EQ(ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionSize(&a), held);
        ZelMediaPayload b;
        // As with construction, a failed copy holds nothing, so b is destructed only on success.
        if (ZelMediaPayloadConstructCopy(&b, &a) != nullptr) {
            EXPECT_EQ(ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionSize(&b), held);
            ZelMediaPayloadDestruct(&b);
        }
        ZelMediaPayload c;
        if (ZelMediaPayloadConstruct(&c, ledger) != nullptr) {
            if (ZelMediaPayloadAssign(&c, &a) != nullptr) {
                EXPECT_EQ(ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionSize(&c), held);
            }
            // Runs whether or not the assignment succeeded: c was constructed, and after a failed
            // assignment it may hold part of the entries.
            ZelMediaPayloadDestruct(&c);
        }
        ZelMediaPayloadDestruct(&a);
    });
    // A lower bound, so that the test cannot pass by ending after a few refusals. The four buffers
    // and four nodes of the first map already account for eight allocations, before buckets and
    // the other two maps.
    EXPECT_GE(rounds, 10u);
}

} // namespace mediapayload_test
