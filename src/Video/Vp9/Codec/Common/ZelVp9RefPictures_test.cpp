// VP9 picture lists and reference slots: the encoder's temporal patterns, pictures held outside,
// the decoder's growth to its bound, slot refreshes that release each old picture once (proved by
// keep-list pictures that are destroyed on release), the reference choice with padding, the
// release that keeps referenced pictures, companions and tile buffers, and every constructor and
// growth under the refusing allocator.
#include "Video/Vp9/Codec/Common/ZelVp9RefPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "common/ZelLedgerAllocator.h"

namespace {

using RefTid = std::pair<int, int>;

// A list whose pictures are released again after every frame.
std::vector<RefTid> Pattern(ZelVp9PicList *list, ZelUint32 mode, int frames)
{
    std::vector<RefTid> got;
    for (int i = 0; i < frames; ++i) {
        // Only the first frame asks for a reset, so the later ones show how the list moves through
        // its temporal pattern by itself.
        ZelVideoCodecImage *p = ZelVp9PicListGetNewImageEnc(list, mode, i == 0);
        EXPECT_NE(p, nullptr) << i;
        if (p == nullptr) break;
        EXPECT_EQ(p->inUse, 1);
        // A picture comes out in use but not yet valid; ZelVp9RefSlotsUpdate sets valid once the
        // frame is finished.
        EXPECT_EQ(p->valid, 0);
        EXPECT_EQ(p->temporalId, p->temporalLevel);
        got.emplace_back(p->reference, int(p->temporalId));
        // The slots are empty and the refresh mask is 0, so the update finds no slot that holds
        // the picture and releases it at once. Without this a list of three pictures would have
        // none left for the fourth frame.
        ZelVideoCodecImage *slots[ZEL_VP9_REF_SLOTS] = {};
        ZelVp9RefSlotsUpdate(slots, p, 0, nullptr, nullptr, nullptr);
    }
    return got;
}

// Each test gets its own ledger, since googletest builds a new fixture object per test. The
// outstanding counts therefore start from zero and cover only what the test itself allocates.
class Vp9RefPictures : public testing::Test {
protected:
    ZelLedgerAllocator ledger_;
};

TEST_F(Vp9RefPictures, EncoderPatternsFollowTheTemporalModeFromAReset)
{
    ZelVp9PicList list;
    ASSERT_NE(ZelVp9PicListConstruct(&list, 2, 64, 48, ledger_), nullptr);
    // The list holds one picture more than the number passed in: 2 gives 3 here, and 1 gives 2 in
    // the tests below.
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list.images[0]->lumaMargin, ZEL_VP9_LUMA_MARGIN);
    EXPECT_EQ(list.images[0]->chromaMargin, ZEL_VP9_CHROMA_MARGIN);
    EXPECT_EQ(list.images[2]->width, 64u);
    // Each pair is (reference, temporal id). The group is four frames long, so the fifth pair is
    // the first one again; modes 3 and 4 share this pattern.
    const std::vector<RefTid> four = {{1, 0}, {0, 2}, {1, 1}, {0, 2}, {1, 0}};
    EXPECT_EQ(Pattern(&list, 4, 5), four);
    EXPECT_EQ(Pattern(&list, 3, 5), four);
    EXPECT_EQ(Pattern(&list, 2, 3), (std::vector<RefTid>{{1, 0}, {0, 1}, {1, 0}}));
    EXPECT_EQ(Pattern(&list, 1, 2), (std::vector<RefTid>{{1, 0}, {1, 0}}));
    // Modes 1 and 0 hand out the same pairs, and only sopNum tells them apart: 1 after the first,
    // 0 after the second.
    EXPECT_EQ(list.sopNum, 1);
    EXPECT_EQ(Pattern(&list, 0, 2), (std::vector<RefTid>{{1, 0}, {1, 0}}));
    EXPECT_EQ(list.sopNum, 0);
    // A reset in the middle of a group starts it again.
    Pattern(&list, 4, 2);
    // The two frames before leave the group at its third position, which would give {1, 1}; the
    // reset gives {1, 0} instead.
    EXPECT_EQ(Pattern(&list, 4, 1), (std::vector<RefTid>{{1, 0}}));
    ZelVp9PicListDestruct(&list);
    EXPECT_EQ(list.count, 0);
}

TEST_F(Vp9RefPictures, TheEncoderNeverHandsOutAPictureHeldOutside)
{
    ZelVp9PicList list;
    ASSERT_NE(ZelVp9PicListConstruct(&list, 1, 32, 32, ledger_), nullptr);
    ZelVideoFrame held[2];
    // A copy of the frame makes the picture count as held outside although its inUse is still 0,
    // so the two conditions are tested apart from each other.
    for (int i = 0; i < 2; ++i) ASSERT_NE(ZelVideoFrameConstructCopy(&held[i], list.images[i]->frame), nullptr);
    EXPECT_EQ(ZelVp9PicListGetNewImageEnc(&list, 4, true), nullptr) << "no picture in use, both frames held";
    EXPECT_EQ(list.images[0]->inUse + list.images[1]->inUse, 0);
    ZelVideoFrameDestruct(&held[1]);
    // Only the second copy is gone, so images[1] is the one picture that is both unused and not
    // held.
    EXPECT_EQ(ZelVp9PicListGetNewImageEnc(&list, 4, true), list.images[1]);
    // Each picture is refused for a different reason now: images[1] is in use, images[0] is still
    // held by held[0].
    EXPECT_EQ(ZelVp9PicListGetNewImageEnc(&list, 4, false), nullptr) << "the other is in use";
    ZelVideoFrameDestruct(&held[0]);
    ZelVp9PicListDestruct(&list);
}

TEST_F(Vp9RefPictures, TheDecoderGrowsPastHeldPicturesUpToItsBound)
{
    ZelVp9PicList list;
    ASSERT_NE(ZelVp9PicListConstruct(&list, 2, 48, 32, ledger_), nullptr);
    std::vector<ZelVideoCodecImage *> taken;
    // Three requests empty a list built with 2, so the fourth can only be met by growth.
    for (int i = 0; i < 3; ++i) taken.push_back(ZelVp9PicListGetNewImageDec(&list, 1, 900, 1));
    ZelVideoCodecImage *fourth = ZelVp9PicListGetNewImageDec(&list, 2, 1000, 0);
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(list.count, 4);
    // Growth appends at the end, which leaves the earlier entries and their indices as they were.
    EXPECT_EQ(fourth, list.images[3]);
    EXPECT_EQ(fourth->width, 48u);
    EXPECT_EQ(fourth->height, 32u);
    // A picture added by growth takes the list's size, and the request's values go into it as for
    // any other: temporal id 2 into both temporal fields, the tag 1000, shown 0.
    EXPECT_EQ(fourth->reference, 1);
    EXPECT_EQ(fourth->temporalId, 2u);
    EXPECT_EQ(fourth->temporalLevel, 2u);
    EXPECT_EQ(fourth->timestampTag, 1000u);
    EXPECT_EQ(fourth->shown, 0);
    // A free picture whose frame the application holds is passed over while the list can grow.
    ZelVideoFrame held;
    ASSERT_NE(ZelVideoFrameConstructCopy(&held, taken[0]->frame), nullptr);
    // This makes taken[0] free again while the copy in held still refers to its frame.
    ZelVideoCodecImageResetPadding(taken[0]);
    ZelVideoCodecImage *fifth = ZelVp9PicListGetNewImageDec(&list, 0, 1100, 1);
    EXPECT_EQ(fifth, list.images[4]);
    while (list.count < ZEL_VP9_DEC_MAX_PICS) ASSERT_NE(ZelVp9PicListGetNewImageDec(&list, 0, 1200, 1), nullptr);
    // All the other pictures are in use, so taken[0] is the only candidate. The decoder falls back
    // to it once growth is impossible, while the encoder's request returns null in the same
    // situation.
    EXPECT_EQ(ZelVp9PicListGetNewImageDec(&list, 0, 1300, 1), taken[0]) << "at the bound a held picture is better than none";
    // taken[0] is in use again, so nothing is free and the list may not grow: the request fails
    // and count stays at the bound.
    EXPECT_EQ(ZelVp9PicListGetNewImageDec(&list, 0, 1300, 1), nullptr);
    EXPECT_EQ(list.count, ZEL_VP9_DEC_MAX_PICS);
    ZelVideoFrameDestruct(&held);
    ZelVp9PicListDestruct(&list);
}

TEST_F(Vp9RefPictures, SlotRefreshesReleaseAPictureOnlyWhenItLeavesItsLastSlot)
{
    ZelVp9PicList list;
    ASSERT_NE(ZelVp9PicListConstruct(&list, 2, 32, 32, ledger_), nullptr);
    ZelVideoCodecImage *slots[ZEL_VP9_REF_SLOTS] = {};
    ZelVideoCodecImage *a = ZelVp9PicListGetNewImageEnc(&list, 1, true);
    // Bit i of the mask refreshes slot i, so 0x09 (binary 1001) puts one picture into two slots.
    ZelVp9RefSlotsUpdate(slots, a, 0x09, nullptr, nullptr, nullptr); // slots 0 and 3
    EXPECT_EQ(a->valid, 1);
    EXPECT_EQ(a->inUse, 1);
    ZelVideoCodecImage *b = ZelVp9PicListGetNewImageEnc(&list, 1, false);
    // Slot 0 changes from a to b. The release has to look through the remaining slots first,
    // because a is still a reference in slot 3.
    ZelVp9RefSlotsUpdate(slots, b, 0x01, nullptr, nullptr, nullptr);
    EXPECT_EQ(slots[0], b);
    EXPECT_EQ(slots[3], a);
    EXPECT_EQ(a->inUse, 1) << "still in slot 3";
    ZelVideoCodecImage *c = ZelVp9PicListGetNewImageEnc(&list, 1, false);
    // Mask 0x08 replaces slot 3, the last one that held a, so this update clears both its inUse
    // and its valid.
    ZelVp9RefSlotsUpdate(slots, c, 0x08, nullptr, nullptr, nullptr);
    EXPECT_EQ(a->inUse, 0);
    EXPECT_EQ(a->valid, 0);
    // A frame that refreshes no slot is valid and released in the same call.
    ZelVideoCodecImage *d = ZelVp9PicListGetNewImageEnc(&list, 1, false);
    // b sits in slot 0 and c in slot 3, which leaves a as the only free picture of the three.
    EXPECT_EQ(d, a);
    ZelVp9RefSlotsUpdate(slots, d, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(d->inUse, 0);
    EXPECT_EQ(ZelVp9PicListGetNewImageEnc(&list, 1, false), d);
    ZelVp9PicListDestruct(&list);
}

TEST_F(Vp9RefPictures, AKeyFrameReleasesEveryOldPictureExactlyOnce)
{
    // Old pictures of an earlier size in the keep list are destroyed when they are released: a
    // second release would free one twice, a missing one would leave it in the ledger.
    ZelVp9PicList list;
    // Passing 3 gives four pictures, one for each pass of the loop below.
    ASSERT_NE(ZelVp9PicListConstruct(&list, 3, 32, 32, ledger_), nullptr);
    ZelVideoCodecImage *slots[ZEL_VP9_REF_SLOTS] = {};
    for (int i = 0; i < 4; ++i) {
        ZelVideoCodecImage *p = ZelVp9PicListGetNewImageEnc(&list, 1, i == 0);
        // The masks are 0x03, 0x0C, 0x30 and 0xC0: each picture fills two neighbouring slots, and
        // together they fill all eight. A release made per slot and not per picture would
        // therefore happen twice.
        ZelVp9RefSlotsUpdate(slots, p, ZelUint8(3u << (2 * i)), nullptr, nullptr, nullptr);
    }
    ZelVideoCodecImage *keep[ZEL_VP9_REF_SLOTS] = {};
    ZelUint32 kept = 0;
    // The pictures that slots point to move from the list to keep, which owns them from here on.
    // Each is entered once, so eight filled slots give four entries.
    ZelVp9PicListReleaseKeepingRefs(&list, slots, keep, &kept);
    EXPECT_EQ(kept, 4u);
    EXPECT_EQ(list.count, 0);
    EXPECT_NE(list.images, nullptr) << "the array stays";
    // This frees the list's array but not the kept pictures, which the slots still point to.
    ZelVp9PicListDestruct(&list);
    ZelVp9PicList next;
    ASSERT_NE(ZelVp9PicListConstruct(&next, 2, 64, 64, ledger_), nullptr);
    ZelVideoCodecImage *key = ZelVp9PicListGetNewImageDec(&next, 0, 1, 1);
    // The mask 0xFF takes every old picture out of both its slots. As these pictures are in keep,
    // their release destroys them, clears their entries and counts kept down to 0; the allocator
    // is passed for this purpose.
    ZelVp9RefSlotsUpdate(slots, key, 0xFF, keep, &kept, ledger_);
    EXPECT_EQ(kept, 0u);
    for (ZelVideoCodecImage *s : slots) EXPECT_EQ(s, key);
    for (ZelVideoCodecImage *k : keep) EXPECT_EQ(k, nullptr);
    ZelVp9PicListDestruct(&next);
    EXPECT_EQ(ledger_.outstanding(), 0u);
}

TEST_F(Vp9RefPictures, ReleaseKeepsOnlyThePicturesTheSlotsHold)
{
    ZelVp9PicList list;
    ASSERT_NE(ZelVp9PicListConstruct(&list, 2, 32, 32, ledger_), nullptr);
    ZelVideoCodecImage *slots[ZEL_VP9_REF_SLOTS] = {};
    // The picture is put into the slot by hand and was never handed out, so the release must go by
    // the slots and not by the picture's own state.
    slots[5] = list.images[1];
    ZelVideoCodecImage *keep[ZEL_VP9_REF_SLOTS] = {};
    ZelUint32 kept = 1; // an entry of an earlier change stays in front
    keep[0] = nullptr;
    ZelVp9PicListReleaseKeepingRefs(&list, slots, keep, &kept);
    // The new entry goes to index kept, here 1, and kept then becomes 2; keep[0] is not reused
    // although it is null.
    EXPECT_EQ(kept, 2u);
    EXPECT_EQ(keep[1], slots[5]);
    EXPECT_EQ(list.count, 0);
    // A null list is accepted and changes nothing. The second call finds count 0, so the picture
    // in slot 5 is not entered again.
    ZelVp9PicListReleaseKeepingRefs(nullptr, slots, keep, &kept);
    ZelVp9PicListReleaseKeepingRefs(&list, slots, keep, &kept);
    EXPECT_EQ(kept, 2u) << "an empty list adds nothing";
    // The caller owns a kept picture and ends it in two steps: the destructor gives up what the
    // picture holds, then the allocator takes back the structure itself.
    ZelVideoCodecImageDestruct(keep[1]);
    ZelAllocatorDeallocate(ledger_, keep[1], sizeof(ZelVideoCodecImage));
    ZelVp9PicListDestruct(&list);
    EXPECT_EQ(ledger_.outstanding(), 0u) << "the two others were destroyed by the release";
}

TEST_F(Vp9RefPictures, ReferencePicturesMustBeValidAndArePaddedWhenChosen)
{
    ZelVp9PicList list;
    ASSERT_NE(ZelVp9PicListConstruct(&list, 2, 32, 32, ledger_), nullptr);
    ZelVideoCodecImage *slots[ZEL_VP9_REF_SLOTS] = {};
    ZelVideoCodecImage *p = ZelVp9PicListGetNewImageEnc(&list, 1, true);
    ZelVp9RefSlotsUpdate(slots, p, 0x03, nullptr, nullptr, nullptr);
    ZelVideoCodecImage *refs[3] = {};
    // The second index is 9, and 9 & 7 is 1, so it names slot 1. The third names slot 2, which is
    // still empty.
    const ZelUint8 idx[3] = {0, 1 | 8, 2};
    EXPECT_EQ(ZelVp9RefSlotsGetRefPics(refs, slots, idx), ZEL_VP9_STATUS_MissingRefPic);
    // A missing reference does not stop the others: they are filled in and padded although the
    // call reports an error.
    EXPECT_EQ(refs[0], p);
    EXPECT_EQ(refs[1], p) << "the index counts by its low three bits";
    EXPECT_EQ(refs[2], nullptr);
    EXPECT_TRUE(p->padded);
    slots[2] = list.images[2]; // in a slot but not finished
    EXPECT_EQ(ZelVp9RefSlotsGetRefPics(refs, slots, idx), ZEL_VP9_STATUS_MissingRefPic);
    // Setting valid by hand stands for a finished frame; the same picture in the same slot is now
    // accepted and padded.
    slots[2]->valid = 1;
    EXPECT_EQ(ZelVp9RefSlotsGetRefPics(refs, slots, idx), ZEL_VP9_STATUS_Ok);
    EXPECT_EQ(refs[2], list.images[2]);
    EXPECT_TRUE(refs[2]->padded);
    ZelVp9PicListDestruct(&list);
}

TEST_F(Vp9RefPictures, CompanionsAreQuarterSizeAndLinkedBothWays)
{
    ZelVp9PicList list;
    ASSERT_NE(ZelVp9PicListConstruct(&list, 1, 64, 48, ledger_), nullptr);
    ASSERT_EQ(ZelVp9PicListConstructCompanions(&list), ZEL_VP9_STATUS_Ok);
    for (int i = 0; i < 2; ++i) {
        ZelVideoCodecImage *c = list.images[i]->companion;
        ASSERT_NE(c, nullptr);
        // Both sides are divided by four, 64 to 16 and 48 to 12, while the margin keeps its full
        // size.
        EXPECT_EQ(c->width, 16u);
        EXPECT_EQ(c->height, 12u);
        EXPECT_EQ(c->lumaMargin, ZEL_VP9_LUMA_MARGIN);
        EXPECT_EQ(c->companionOf, list.images[i]);
    }
    // This must also clear the link in each picture, or the list would keep pointers to destroyed
    // companions.
    ZelVp9PicListDestructCompanions(&list);
    EXPECT_EQ(list.images[0]->companion, nullptr);
    ZelVp9PicListDestruct(&list);
}

TEST_F(Vp9RefPictures, TileBuffersOfTheEncoderAndTheDecoder)
{
    ZelVp9EncTile enc, dec;
    ASSERT_NE(ZelVp9EncTileConstruct(&enc, true, 5000, ledger_), nullptr);
    EXPECT_EQ(ledger_.outstanding(), 17u) << "sixteen working buffers and the bitstream's";
    // These are the eleven buffers that both directions use, a factor of 2 standing for a pair:
    // 49280 bytes. The encoder adds five more with 29568 bytes, and its 5000 bytes of bitstream
    // bring the total to 83848.
    const std::size_t common = 4096 + 2 * 1024 + 10368 + 8192 + 2 * 2048 + 8192 + 2 * 2048 + 8192;
    const std::size_t encoderOnly = 4096 + 2 * 1024 + 10368 + 13056;
    EXPECT_EQ(ledger_.outstandingBytes(), common + encoderOnly + 5000);
    EXPECT_EQ(enc.interpSide, 72u);
    EXPECT_EQ(enc.allocatedBsBufSize, 5000u);
    EXPECT_NE(enc.bs.buf, nullptr);
    EXPECT_EQ(enc.bs.bufSize, 5000u);
    EXPECT_EQ(enc.bs.bitPos, 0u);
    // Two arrays are filled completely and three others get a single mark, so the clear has to
    // reach all five for the sum below to be 0; no term is negative, so none can cancel another.
    std::fill(std::begin(enc.leftNonzeroY), std::end(enc.leftNonzeroY), 1);
    std::fill(std::begin(enc.leftNonzeroV), std::end(enc.leftNonzeroV), 1);
    enc.leftPartitionCtx[7] = enc.leftSegPredCtx[0] = enc.leftNonzeroU[3] = 1;
    ZelVp9EncTileClearLeftContext(&enc);
    int sum = 0;
    for (ZelUint8 v : enc.leftNonzeroY) sum += v;
    for (ZelUint8 v : enc.leftNonzeroV) sum += v;
    EXPECT_EQ(sum + enc.leftPartitionCtx[7] + enc.leftSegPredCtx[0] + enc.leftNonzeroU[3], 0);
    ZelVp9EncTileDestruct(&enc);
    EXPECT_EQ(ledger_.outstanding(), 0u);
    // Without the encoder flag and with a bitstream size of 0, only the eleven common buffers are
    // allocated and the other pointers are null.
    ASSERT_NE(ZelVp9EncTileConstruct(&dec, false, 0, ledger_), nullptr);
    EXPECT_EQ(ledger_.outstanding(), 11u);
    EXPECT_EQ(dec.predScratch, nullptr);
    EXPECT_EQ(dec.sbScratch, nullptr);
    EXPECT_EQ(dec.bs.buf, nullptr);
    EXPECT_EQ(dec.allocatedBsBufSize, 0u);
    ZelVp9EncTileDestruct(&dec);
    ZelVp9EncTileScratch scratch;
    EXPECT_EQ(ZelVp9EncTileScratchConstruct(&scratch), &scratch);
    ZelVp9EncTileScratchDestruct(&scratch);
}

TEST(Vp9RefPicturesRefusals, ListsGrowthCompanionsAndTilesGiveBackWhatTheyTook)
{
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelVp9PicList list;
        // A failed constructor leaves an empty list that owns nothing, so the body may return
        // without destructing it.
        if (ZelVp9PicListConstruct(&list, 2, 32, 16, l) == nullptr) {
            EXPECT_EQ(list.count, 0);
            EXPECT_EQ(list.images, nullptr);
            return;
        }
        // The list starts with three pictures, so the fourth request needs growth and can meet a
        // refusal.
        for (int i = 0; i < 4; ++i) {
            const ZelUint8 before = list.count;
            // After a refused growth count must not include the new picture, as the code below
            // walks the entries up to count.
            if (ZelVp9PicListGetNewImageDec(&list, 0, 0, 1) == nullptr) EXPECT_EQ(list.count, before) << "a failed growth";
        }
        if (ZelVp9PicListConstructCompanions(&list) != ZEL_VP9_STATUS_Ok) {
            // Companions come for the whole list or not at all: after a failure, those already
            // built are gone and their links are null.
            for (ZelUint32 i = 0; i < list.count; ++i) EXPECT_EQ(list.images[i]->companion, nullptr);
        }
        // This runs after a failure too, so it has to accept pictures without a companion.
        ZelVp9PicListDestructCompanions(&list);
        ZelVp9PicListDestruct(&list);
        ZelVp9EncTile tile;
        // A tile whose constructor failed is not destructed here, so the constructor itself must
        // give back the buffers it had already taken.
        if (ZelVp9EncTileConstruct(&tile, true, 100, l) != nullptr) ZelVp9EncTileDestruct(&tile);
    });
}

} // namespace
