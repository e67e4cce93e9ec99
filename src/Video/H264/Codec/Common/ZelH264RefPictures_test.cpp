// The reference frame list: construction and companion images under the refusing allocator,
// the encoder's temporal patterns with the marking and list commands it writes, the decoder's
// marking (gaps, operation 5, pictures marked twice, refused operations, overfull marking),
// the decoder's list construction with modification and its failures, held pictures, flushing
// and the pool's growth and shared frames.
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"

namespace h264refpictures_test {
namespace {

using Image = ZelH264CodecImage;
// Width and height of the pictures in these tests, in samples. The companion images come out at a
// quarter of it, 8 by 8.
constexpr ZelUint32 kSize = 32;

// A constructed list that gives everything back at the end of the test.
struct FrameList {
    ZelFrameList fl{};
    explicit FrameList(ZelAllocator *a, ZelUint32 numRef, ZelUint32 maxFrameNum = 16, bool encoder = false,
                       ZelUint32 tl0 = 0)
    {
        // Written before construction because the list derives prevRefFrameNum from it: with 256
        // it starts at 255, so a first picture numbered 0 follows on without a gap.
        fl.maxFrameNum = maxFrameNum;
        EXPECT_EQ(ZelFrameListConstruct(&fl, numRef, kSize, kSize, 0, encoder, tl0, a), &fl);
    }
    // The tests declare the allocator ahead of the list. Locals die in reverse order, so the
    // allocator is still alive when the list hands its memory back here.
    ~FrameList() { ZelFrameListDestruct(&fl); }
    ZelFrameList *operator->() { return &fl; }
    ZelFrameList *get() { return &fl; }
};

// An all-zero header asks for sliding-window marking, no list modification and one active
// reference. Zero also ends the marking commands, so a test fills in just the operations it needs.
// List modification commands end with 3 instead, and a test that uses them has to write that 3
// itself.
ZelH264SliceHeader Header()
{
    ZelH264SliceHeader sh;
    std::memset(&sh, 0, sizeof sh);
    return sh;
}

// Frame numbers in buffer order, oldest first in the tests below. It walks entries, not pictures,
// so a picture marked twice shows its number twice.
std::vector<ZelUint32> ShortTerm(const ZelFrameList &fl)
{
    std::vector<ZelUint32> v;
    for (ZelInt32 k = 0; k < fl.numShortTerm; ++k) v.push_back(fl.shortTermList[k]->frameNum);
    return v;
}

// Long-term indices in the order of the buffer's places. A picture that takes over an index in use
// also takes over its place, so this order need not be the order of marking.
std::vector<ZelUint32> LongTermIdx(const ZelFrameList &fl)
{
    std::vector<ZelUint32> v;
    for (ZelInt32 k = 0; k < fl.numLongTerm; ++k) v.push_back(fl.longTermList[k]->longTermFrameIdx);
    return v;
}

std::vector<const Image *> List0(const ZelFrameList &fl)
{
    return std::vector<const Image *>(fl.refPicList0, fl.refPicList0 + fl.numRefIdx0);
}

// Decodes a reference picture: an image, then its marking by sh.
Image *DecodeRef(ZelFrameList *fl, ZelUint32 frameNum, const ZelH264SliceHeader &sh, ZelH264Status *status = nullptr,
                 ZelUint8 *mmco5 = nullptr, bool storeBase = false)
{
    // storeBase goes both to the image request and to the marking, so the picture is known to keep
    // a base representation before its base marking is entered.
    Image *p = ZelFrameListGetNewImageDec(fl, frameNum, 1, storeBase, 1, nullptr);
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return nullptr;
    // Neither 0 nor 1, so a test that reads the flag can tell a written 0 from a flag left alone.
    ZelUint8 seen = 9;
    const ZelH264Status s = ZelAddFrameToDPBDec(fl, &sh, p, true, storeBase, &seen);
    // A caller that passes status expects to judge the result itself, as the fault tests do.
    // Without it any status but 0 fails the test and names the frame.
    if (status != nullptr) *status = s;
    else { EXPECT_EQ(s, 0u) << "frame " << frameNum; }
    if (mmco5 != nullptr) *mmco5 = seen;
    return p;
}

TEST(ZelFrameList, ConstructAndDestructLeaveNothing)
{
    for (bool encoder : {false, true}) {
        const std::size_t rounds = ZelForEachRefusal([encoder](ZelLedgerAllocator &ledger) {
            ZelFrameList fl;
            // Garbage in every field shows that construction does not lean on zeroed memory.
            // maxFrameNum has to be set after the fill, which would otherwise overwrite it.
            std::memset(&fl, 0x5A, sizeof fl);
            fl.maxFrameNum = 256;
            ZelFrameList *made = ZelFrameListConstruct(&fl, 3, kSize, kSize, 0, encoder, encoder ? 3 : 0, ledger);
            if (made == nullptr) {
                // A refused construction has cleaned up after itself and left images null, so the
                // body returns without destructing the list.
                EXPECT_EQ(fl.images, nullptr);
                return;
            }
            EXPECT_EQ(fl.numImages, 6u);
            for (ZelUint32 k = 0; k < fl.numImages; ++k) {
                EXPECT_EQ(fl.images[k]->imageId, k);
                // The encoder's list of six has images 0 to 4 preset as references. The sixth is
                // the disposable buffer, which holds pictures that nothing refers to. The decoder
                // decides this per picture, so none is preset.
                EXPECT_EQ(fl.images[k]->isReference, encoder && k < 5 ? 1 : 0);
                EXPECT_EQ(fl.images[k]->display, 1);
                EXPECT_EQ(fl.images[k]->inUse, 0);
            }
            EXPECT_EQ(fl.disposablePicBuf, fl.images[5]);
            EXPECT_EQ(fl.prevRefFrameNum, 255);
            EXPECT_EQ(fl.lastLongTermPicNumInLTL, -1);
            // Three TL0 pictures use the long-term indices 0 to 2, hence 2 for the encoder. The
            // decoder starts at 0.
            EXPECT_EQ(fl.maxLongTermFrameIdx, encoder ? 2u : 0u);
            EXPECT_EQ(fl.numShortTerm + fl.numLongTerm, 0);
            ZelFrameListDestruct(&fl);
            EXPECT_EQ(fl.images, nullptr);
            EXPECT_EQ(fl.nextImageId, 0);
        });
        // Guards against a loop that ends too early: with too few rounds the cleanup after a late
        // refusal would go untested.
        EXPECT_GT(rounds, 6u);
    }
    ZelLedgerAllocator ledger;
    ZelFrameList fl{};
    // 17 is one above the limit of 16 reference frames. The request is turned down with a null
    // result, and the ledger shows that no memory stays behind.
    EXPECT_EQ(ZelFrameListConstruct(&fl, 17, kSize, kSize, 0, false, 0, ledger), nullptr);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ZelFrameList, EncoderNeedsTwoTl0References)
{
    ZelLedgerAllocator ledger;
    ZelFrameList fl{};
    // One TL0 reference for an encoder stops the process, unlike too many reference frames, which
    // give a null result. The death test runs the call in a child process, so this fl stays
    // unconstructed and needs no destruct.
    EXPECT_DEATH(ZelFrameListConstruct(&fl, 2, kSize, kSize, 0, true, 1, ledger),
                 ZelAssertionRegex("numberOfTL0RefFrames > 1", "ZelFrameListConstruct",
                                   "Video/H264/Codec/Common/ZelH264RefPictures"));
}

TEST(ZelFrameList, CompanionImagesLeaveNothing)
{
    // The list has an allocator of its own, so refusals hit the companion images alone and the
    // same list serves every round. A round therefore has to end with no companion attached.
    ZelLedgerAllocator owner;
    FrameList list(owner, 2, 16, true, 2);
    ZelForEachRefusal([&list](ZelLedgerAllocator &ledger) {
        const ZelH264Status s = ZelFrameListCreateHmeImages(list.get(), ledger);
        if (s != 0) {
            EXPECT_EQ(s, ZelH264Status(ZEL_H264_STATUS_MemoryAllocationError));
            // Creation is all or nothing: companions made before the refused allocation are taken
            // away again.
            for (ZelUint32 k = 0; k < list->numImages; ++k) EXPECT_EQ(list->images[k]->hmeImage, nullptr);
            return;
        }
        for (ZelUint32 k = 0; k < list->numImages; ++k) {
            Image *p = list->images[k];
            ASSERT_NE(p->hmeImage, nullptr);
            EXPECT_EQ(p->hmeImage->hmeParent, p);
            EXPECT_EQ(p->hmeImage->image.width, kSize / 4);
        }
        // A picture and its companion have to become free together. The flag is set on the parent
        // through the codec's call here and through the common image's call below, and both have
        // to reach the companion.
        ZelH264CodecImageSetFreeFlagChained(list->images[0], 1);
        EXPECT_EQ(list->images[0]->hmeImage->image.isFree, 1);
        ZelVideoCodecImageSetFreeFlagChained(&list->images[1]->image, 1); // the common chain agrees
        EXPECT_EQ(list->images[1]->hmeImage->image.isFree, 1);
        ZelFrameListDeleteHmeImages(list.get());
        EXPECT_EQ(list->images[0]->hmeImage, nullptr);
    });
}

TEST(ZelFrameList, BufferSizeByTemporalMode)
{
    // Each row holds temporalMode, n, allRef and the expected size. Reference pictures in the
    // upper layers need extra places: mode 2 with n = 2 gives 2, or 3 with allRef. Mode 4 has a
    // floor: without allRef n = 1 gives 3 and n = 3 gives 4, while with allRef both 1 and 2 give
    // 5. Modes 0 and 5 give 2 whatever the other arguments are.
    const ZelUint32 cases[][4] = {{1, 3, 1, 3}, {2, 2, 0, 2}, {2, 2, 1, 3}, {3, 2, 0, 3}, {3, 2, 1, 4},
                                  {4, 2, 1, 5}, {4, 1, 0, 3}, {4, 3, 0, 4}, {4, 1, 1, 5}, {0, 9, 9, 2}, {5, 9, 9, 2}};
    for (const auto &c : cases) EXPECT_EQ(ZelFrameListGetNumRefFrames(c[0], c[1], c[2]), c[3]) << c[0];
}

// The encoder's four-layer mode: temporal ids over the cycle, long-term TL0 pictures whose
// indices cycle, and lists that only look down the layers.
TEST(ZelFrameList, EncoderFourLayerPattern)
{
    ZelLedgerAllocator ledger;
    const ZelUint32 tl0 = 3;
    // Mode 4 with three TL0 pictures and no allRef gives a buffer of 4: the three long-term
    // pictures and one place for a short-term picture.
    FrameList list(ledger, ZelFrameListGetNumRefFrames(4, tl0, 0), 16, true, tl0);
    // Two different counts: frameNum advances after reference pictures and wraps at 16, while
    // sinceIdr advances after every picture and is passed as picCount.
    ZelUint32 frameNum = 0, sinceIdr = 0;
    std::vector<int> ids;
    std::vector<ZelUint32> tl0Idx;
    for (int pic = 0; pic < 27; ++pic) {
        const bool idr = pic == 0;
        // 3 marks the IDR picture and 1 a restart of the pattern, here at pictures 9 and 18. The
        // rest pass 0 and take their layer from the place in the cycle.
        const ZelUint32 kind = idr ? 3 : (pic % 9 == 0 ? 1 : 0);
        if (idr) {
            ZelFrameListFlush(list.get(), 4, nullptr);
            frameNum = sinceIdr = 0;
        }
        ZelH264SliceHeader sh = Header();
        // Long-term TL0 pictures drop the cycle's short-term pictures, so that the buffer of
        // three TL0 pictures and one more holds them.
        const ZelInt32 shortTermBefore = list->numShortTerm;
        Image *p = ZelFrameListGetNewImageEnc(list.get(), 4, &sh, 0, frameNum, 1, kind, false, false, false, true);
        ASSERT_NE(p, nullptr) << pic;
        ids.push_back(p->temporalId);
        if (kind != 0) {
            tl0Idx.push_back(p->longTermFrameIdx);
            EXPECT_EQ(p->isLongTerm, 1);
            if (idr) {
                // An IDR picture becomes long-term through this flag and needs no marking
                // commands. It gets index 0.
                EXPECT_EQ(sh.long_term_reference_flag, 1);
            } else {
                EXPECT_EQ(sh.adaptive_ref_pic_marking_mode_flag, 1);
                // Operation 4 has to come first. After an IDR picture marked long-term the highest
                // allowed index is 0, so picture 9 could not take index 1 through operation 6
                // until operation 4 has raised the limit to 2, coded as 3.
                EXPECT_EQ(sh.memory_management_control_operation[0], 4);
                EXPECT_EQ(sh.max_long_term_frame_idx_plus1[0], tl0);
                EXPECT_EQ(sh.memory_management_control_operation[1], 6);
                EXPECT_EQ(sh.long_term_frame_idx[1], p->longTermFrameIdx);
                // One operation 1 for each short-term picture that was in the buffer before the
                // call, followed by the terminator. The count is taken beforehand so that it does
                // not depend on what the call does to the buffer.
                for (ZelInt32 k = 0; k < shortTermBefore; ++k) EXPECT_EQ(sh.memory_management_control_operation[2 + k], 1);
                EXPECT_EQ(sh.memory_management_control_operation[2 + shortTermBefore], 0);
            }
        }
        if (!idr) {
            EXPECT_EQ(ZelFrameListBuild_(list.get(), 4, &sh, p, sinceIdr, false, 0, false, false, false, false, tl0),
                      0u);
            EXPECT_GT(list->numRefIdx0, 0) << pic;
            for (const Image *r : List0(list.fl)) {
                ASSERT_NE(r, nullptr);
                // A picture may refer to its own layer or a lower one. A reference to a higher
                // layer would break the stream for a receiver that drops the upper layers.
                EXPECT_LE(r->temporalId, p->temporalId) << pic;
                if (r->isLongTerm) { EXPECT_EQ(r->temporalId, 0); }
            }
            // Long-term pictures come last, latest first.
            if (p->cycleIndex == 0) {
                // The start of a cycle leans on long-term pictures alone, so losing a short-term
                // picture of the cycle before does not harm it.
                for (const Image *r : List0(list.fl)) EXPECT_EQ(r->isLongTerm, 1) << pic;
            }
        }
        // Non-reference pictures stay out of the buffer and do not advance frameNum, so the next
        // picture carries the same frame number.
        if (p->isReference) {
            EXPECT_EQ(ZelAddFrameToDPBEnc(list.get(), 4, &sh, p), 0u);
            frameNum = (frameNum + 1) % 16;
        }
        ++sinceIdr;
        EXPECT_LE(list->numShortTerm + list->numLongTerm, ZelInt32(list->numRefFrames));
    }
    // Odd places get layer 3, places 2 and 6 layer 2, places 4 and 8 layer 1. Place 8 does not
    // fall back to layer 0: in this mode layer 0 comes from the IDR picture and the restarts,
    // which are the three pictures whose indices are checked below.
    const std::vector<int> cycle = {0, 3, 2, 3, 1, 3, 2, 3, 1};
    for (std::size_t k = 0; k < ids.size(); ++k)
        EXPECT_EQ(ids[k], k < 9 ? cycle[k] : (k % 9 == 0 ? 0 : cycle[k % 9])) << k;
    EXPECT_EQ(tl0Idx, (std::vector<ZelUint32>{0, 1, 2}));
}

TEST(ZelFrameList, EncoderThreeLayerCycleStartsDropUpperLayers)
{
    ZelLedgerAllocator ledger;
    // Two TL0 pictures with allRef in mode 3 give four places, enough for one whole cycle of four
    // pictures.
    FrameList list(ledger, ZelFrameListGetNumRefFrames(3, 2, 1), 16, true, 2);
    ZelUint32 frameNum = 0;
    for (int pic = 0; pic < 9; ++pic) {
        ZelH264SliceHeader sh = Header();
        if (pic == 0) ZelFrameListFlush(list.get(), 3, nullptr);
        // Collected before the image is requested, as the expected commands describe the buffer as
        // it stood then.
        std::vector<ZelUint32> upper; // newest first, the short-term pictures of layers 1 and 2
        for (ZelInt32 k = list->numShortTerm - 1; k >= 0; --k)
            if (list->shortTermList[k]->temporalId != 0) upper.push_back(list->shortTermList[k]->frameNum);
        const bool cycleStart = pic % 4 == 0 && pic != 0;
        Image *p = ZelFrameListGetNewImageEnc(list.get(), 3, &sh, 0, frameNum, 1, pic == 0 ? 3 : 0, true, false,
                                              false, false);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->temporalId, (std::vector<int>{0, 2, 1, 2})[pic % 4]) << pic;
        // At picture 4 the buffer holds frames 0 to 3, with 1, 2 and 3 in the upper layers. The
        // commands name them newest first: 4 - 3 - 1 = 0, then 1, then 2. By picture 8 the window
        // has dropped frame 0, and frames 7, 6 and 5 give the same three differences.
        if (cycleStart) {
            EXPECT_EQ(sh.adaptive_ref_pic_marking_mode_flag, upper.empty() ? 0 : 1);
            for (std::size_t k = 0; k < upper.size(); ++k) {
                EXPECT_EQ(sh.memory_management_control_operation[k], 1);
                EXPECT_EQ(sh.difference_of_pic_nums_minus1[k], (frameNum - upper[k] - 1 + 16) % 16);
            }
            EXPECT_EQ(sh.memory_management_control_operation[upper.size()], 0);
        } else {
            // Inside a cycle no commands are written, and the sliding window alone makes room.
            EXPECT_EQ(sh.adaptive_ref_pic_marking_mode_flag, 0) << pic;
        }
        if (pic != 0) { EXPECT_EQ(ZelFrameListBuild_(list.get(), 3, &sh, p, ZelUint32(pic), false, 0, 0, 0, 1, 0, 2), 0u); }
        ZelAddFrameToDPBEnc(list.get(), 3, &sh, p);
        // Once the commands have run, layer 0 pictures and the new one are what is left, so
        // nothing from the old cycle's upper layers can be referred to.
        if (cycleStart)
            for (ZelInt32 k = 0; k < list->numShortTerm; ++k)
                if (list->shortTermList[k] != p) { EXPECT_EQ(list->shortTermList[k]->temporalId, 0); }
        frameNum = (frameNum + 1) % 16;
    }
}

TEST(ZelFrameList, EncoderTwoLayersAlternateWithTheDisposableBuffer)
{
    ZelLedgerAllocator ledger;
    FrameList list(ledger, ZelFrameListGetNumRefFrames(2, 2, 0), 16, true, 2);
    ZelUint32 frameNum = 0;
    for (int pic = 0; pic < 7; ++pic) {
        ZelH264SliceHeader sh = Header();
        // The restart falls on picture 5, whose turn would have been the upper layer. It becomes
        // layer 0, and the alternation starts anew from it, so picture 6 is an upper one.
        const ZelUint32 kind = pic == 5 ? 1 : 0; // a restart in the middle
        Image *p = ZelFrameListGetNewImageEnc(list.get(), 2, &sh, 0, frameNum, 1, kind, false, false, false, false);
        ASSERT_NE(p, nullptr);
        const bool upper = pic != 5 && pic % 2 == 1 && pic < 5;
        const bool upperAfter = pic == 6;
        EXPECT_EQ(p->temporalId, upper || upperAfter ? 1 : 0) << pic;
        EXPECT_EQ(p == list->disposablePicBuf, upper || upperAfter) << pic;
        // The call asks for a reference picture each time, but the list overrides that for the
        // upper layer: those pictures share the one disposable buffer, which the next of them
        // overwrites.
        EXPECT_EQ(p->isReference, upper || upperAfter ? 0 : 1);
        if (pic > 0) {
            ZelFrameListBuild_(list.get(), 2, &sh, p, ZelUint32(pic), 0, 0, 0, 0, 0, 0, 1);
            ASSERT_EQ(list->numRefIdx0, 1);
            EXPECT_EQ(list->refPicList0[0], list->lastPicOfLayer[0]); // the latest TL0 picture, plainly
            // Upper pictures do not enter the buffer, so the default order already begins with the
            // latest TL0 picture. With one entry wanted, no modification command is needed.
            EXPECT_EQ(sh.ref_pic_list_modification_flag_l0, 0);
        }
        if (p->isReference) {
            ZelAddFrameToDPBEnc(list.get(), 2, &sh, p);
            // Skipped for upper pictures, so pictures 1 and 2 both carry frame number 1.
            frameNum = (frameNum + 1) % 16;
        }
    }
}

// Short-term pictures of the given frame numbers and temporal ids, marked by the encoder.
void EncoderShortTerm(ZelFrameList *fl, const std::vector<std::pair<ZelUint32, int>> &pictures)
{
    // Goes around ZelFrameListGetNewImageEnc, which would choose the layer itself, so that a test
    // can lay down any mix of frame numbers and layers. The disposable buffer is passed over
    // because its pictures must not be marked.
    for (const auto &[frameNum, tid] : pictures) {
        Image *p = nullptr;
        for (ZelUint32 k = 0; k < fl->numImages && p == nullptr; ++k)
            if (!fl->images[k]->inUse && fl->images[k] != fl->disposablePicBuf) p = fl->images[k];
        ASSERT_NE(p, nullptr);
        p->frameNum = frameNum;
        p->temporalId = tid;
        p->cycleIndex = tid == 0 ? 0 : 1;
        ZelH264SliceHeader sh = Header();
        // The empty header means sliding-window marking: pictures beyond the list's capacity push
        // out the oldest.
        ZelAddFrameToDPBEnc(fl, 1, &sh, p);
    }
}

TEST(ZelFrameList, EncoderListCommands)
{
    ZelLedgerAllocator ledger;
    {
        FrameList list(ledger, 4, 16, true, 2);
        // The default order for frame 8 would be 7, 6, 5, 4. The current picture is in layer 0, so
        // frames 7 and 5 of layer 1 must not be used, and the list becomes 6, 4.
        EncoderShortTerm(list.get(), {{4, 0}, {5, 1}, {6, 0}, {7, 1}});
        Image cur{};
        cur.frameNum = 8;
        ZelH264SliceHeader sh = Header();
        EXPECT_EQ(ZelFrameListBuild_(list.get(), 2, &sh, &cur, 2, 0, 0, 0, 0, 0, 0, 2), 0u);
        ASSERT_EQ(list->numRefIdx0, 2);
        EXPECT_EQ(list->refPicList0[0]->frameNum, 6u);
        EXPECT_EQ(list->refPicList0[1]->frameNum, 4u);
        EXPECT_EQ(sh.ref_pic_list_modification_flag_l0, 1);
        // Each difference counts from the number before it and is stored less one: 8 - 2 = 6 for
        // the first command, then 6 - 2 = 4 for the second. Both are coded as 1.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(sh.modification_of_pic_nums_idc[0][i], 0);
            EXPECT_EQ(sh.abs_diff_pic_num_minus1[0][i], 1);
        }
        EXPECT_EQ(sh.modification_of_pic_nums_idc[0][2], 3);
    }
    {
        // Four layers at c = 0: long-term TL0 pictures, latest first.
        FrameList list(ledger, 5, 16, true, 3);
        for (ZelUint32 idx : {0u, 1u, 2u}) {
            Image *p = list->images[idx];
            p->frameNum = idx;
            ZelH264SliceHeader sh = Header();
            sh.adaptive_ref_pic_marking_mode_flag = 1;
            sh.memory_management_control_operation[0] = 6;
            sh.long_term_frame_idx[0] = ZelUint8(idx);
            ZelAddFrameToDPBEnc(list.get(), 1, &sh, p);
        }
        // Makes index 1 the latest, although index 2 was marked last. From there the list goes
        // back through the cycle of three indices: 1, 0, then around to 2.
        list->lastLongTermPicNumInLTL = 1;
        Image cur{};
        cur.frameNum = 3;
        cur.cycleIndex = 0;
        ZelH264SliceHeader sh = Header();
        EXPECT_EQ(ZelFrameListBuild_(list.get(), 4, &sh, &cur, 9, 0, 0, 0, 0, 0, 0, 3), 0u);
        ASSERT_EQ(list->numRefIdx0, 3);
        const ZelUint32 want[3] = {1, 0, 2};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(list->refPicList0[i]->longTermFrameIdx, want[i]);
            EXPECT_EQ(sh.modification_of_pic_nums_idc[0][i], 2);
            EXPECT_EQ(sh.long_term_pic_num[0][i], want[i]);
        }
        EXPECT_EQ(sh.modification_of_pic_nums_idc[0][3], 3);
        // Dropping the latest long-term picture names it by its index, not its list place.
        ZelH264SliceHeader restart = Header();
        // The restart takes the index after the latest, 1 + 1 = 2. Operations 4 and 6 fill the
        // first two places, so the drop of the latest long-term picture comes third.
        Image *p = ZelFrameListGetNewImageEnc(list.get(), 4, &restart, 0, 4, 1, 1, false, true, false, false);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->longTermFrameIdx, 2u);
        EXPECT_EQ(restart.memory_management_control_operation[2], 2);
        EXPECT_EQ(restart.mmco_long_term_pic_num[2], 1);
        list->lastLongTermPicNumInLTL = 7; // no entry has it: no operation 2
        ZelH264SliceHeader other = Header();
        ZelFrameListGetNewImageEnc(list.get(), 4, &other, 0, 4, 1, 1, false, true, false, false);
        EXPECT_EQ(other.memory_management_control_operation[2], 0);
    }
}

TEST(ZelFrameList, DecoderGapsInferFrames)
{
    ZelLedgerAllocator ledger;
    FrameList list(ledger, 4);
    ZelH264SliceHeader sh = Header();
    DecodeRef(list.get(), 0, sh);
    DecodeRef(list.get(), 1, sh);
    Image *cur = ZelFrameListGetNewImageDec(list.get(), 4, 1, false, 1, nullptr);
    // Frame 4 after frame 1 leaves out 2 and 3. Both are entered as non-existing pictures, which
    // keeps the sliding window in step with the encoder's, and prevRefFrameNum ends one below the
    // current number.
    EXPECT_EQ(ZelFrameListFillFrameNumGap_(list.get(), cur, nullptr, false), 0u);
    EXPECT_EQ(ShortTerm(list.fl), (std::vector<ZelUint32>{0, 1, 2, 3}));
    EXPECT_EQ(list->shortTermList[2]->nonExisting, 1);
    EXPECT_EQ(list->shortTermList[3]->nonExisting, 1);
    EXPECT_EQ(list->prevRefFrameNum, 3);
    // The newest frame of a P slice's list is inferred: the slice fails and gives its picture back.
    cur->inUse = 1;
    EXPECT_EQ(ZelFrameListBuild_(list.get(), 1, &sh, cur, 4, 0, 0, 0, 0, 0, 0, 100), 16u);
    EXPECT_EQ(cur->inUse, 0);

    // Wrapping at maxFrameNum.
    FrameList wrap(ledger, 4);
    DecodeRef(wrap.get(), 14, sh);
    Image *w = ZelFrameListGetNewImageDec(wrap.get(), 1, 1, false, 1, nullptr);
    // From 14 to 1 modulo 16 the numbers 15 and 0 are left out. With useBase set, the inferred
    // frames get the base marking and not the ordinary one.
    EXPECT_EQ(ZelFrameListFillFrameNumGap_(wrap.get(), w, nullptr, true), 0u);
    EXPECT_EQ(ShortTerm(wrap.fl), (std::vector<ZelUint32>{14, 15, 0}));
    EXPECT_EQ(wrap->shortTermList[1]->baseRefMarked, 1);
    EXPECT_EQ(wrap->shortTermList[1]->refMarked, 0);

    // A gap of numRefFrames or more infers nothing and empties the short-term list.
    FrameList big(ledger, 4);
    DecodeRef(big.get(), 0, sh);
    // From 0 to 6 the numbers 1 to 5 are left out. Five inferred frames would have pushed
    // everything out of a buffer of four, so the list is simply emptied and prevRefFrameNum jumps
    // to the current number, 6.
    Image *b = ZelFrameListGetNewImageDec(big.get(), 6, 1, false, 1, nullptr);
    EXPECT_EQ(ZelFrameListFillFrameNumGap_(big.get(), b, nullptr, false), 0u);
    EXPECT_EQ(big->numShortTerm, 0);
    EXPECT_EQ(big->prevRefFrameNum, 6);
}

TEST(ZelFrameList, DecoderOperationFiveRestartsFrameNumbers)
{
    ZelLedgerAllocator ledger;
    FrameList list(ledger, 4);
    ZelH264SliceHeader plain = Header();
    DecodeRef(list.get(), 0, plain);
    DecodeRef(list.get(), 1, plain);
    ZelH264SliceHeader sh = Header();
    sh.adaptive_ref_pic_marking_mode_flag = 1;
    // Operation 5 drops all references and makes the picture count as frame 0. The picture itself
    // is then entered, so it is the one entry left.
    sh.memory_management_control_operation[0] = 5;
    ZelUint8 seen = 0;
    Image *p = DecodeRef(list.get(), 2, sh, nullptr, &seen);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(p->frameNum, 0u);
    EXPECT_EQ(list->prevRefFrameNum, 0);
    EXPECT_EQ(ShortTerm(list.fl), (std::vector<ZelUint32>{0}));
    EXPECT_EQ(list->shortTermList[0], p);
    // After the restart, frame 1 follows 0 without a gap. The flag belongs to one picture, and
    // marking the next one writes it back to 0.
    DecodeRef(list.get(), 1, plain, nullptr, &seen);
    EXPECT_EQ(seen, 0);
}

TEST(ZelFrameList, PictureMarkedTwiceLosesItsBaseMarkingFirst)
{
    ZelLedgerAllocator ledger;
    FrameList list(ledger, 3);
    ZelH264SliceHeader sh = Header();
    Image *both = ZelFrameListGetNewImageDec(list.get(), 0, 1, true, 1, nullptr);
    ZelUint8 seen;
    // The first call enters the base representation and the second the picture itself. One image
    // now stands in two short-term entries, each with its own marking flag.
    EXPECT_EQ(ZelAddFrameToDPBDec(list.get(), &sh, both, true, true, &seen), 0u);
    EXPECT_EQ(ZelAddFrameToDPBDec(list.get(), &sh, both, true, false, &seen), 0u);
    EXPECT_EQ(list->numShortTerm, 2);
    EXPECT_EQ(both->refMarked + both->baseRefMarked, 2);
    // The entries are now frames 0, 0 and 1.
    DecodeRef(list.get(), 1, sh); // three entries: the buffer is full
    DecodeRef(list.get(), 2, sh); // the sliding window drops the base marking only
    EXPECT_EQ(ShortTerm(list.fl), (std::vector<ZelUint32>{0, 1, 2}));
    EXPECT_EQ(both->baseRefMarked, 0);
    EXPECT_EQ(both->refMarked, 1);
    EXPECT_EQ(both->inUse, 1);
    // The second slide takes the remaining entry of frame 0. With both markings gone the image
    // returns to the pool.
    DecodeRef(list.get(), 3, sh);
    EXPECT_EQ(ShortTerm(list.fl), (std::vector<ZelUint32>{1, 2, 3}));
    EXPECT_EQ(both->inUse, 0);
}

TEST(ZelFrameList, PictureInBothListsStaysWhileOneEntryRemains)
{
    // The reference base picture stays short-term while the picture itself becomes long-term;
    // dropping the long-term entry must not give the still-listed picture back to the pool.
    ZelLedgerAllocator ledger;
    FrameList list(ledger, 4);
    ZelH264SliceHeader plain = Header();
    Image *x = ZelFrameListGetNewImageDec(list.get(), 0, 1, true, 1, nullptr);
    ZelUint8 seen;
    EXPECT_EQ(ZelAddFrameToDPBDec(list.get(), &plain, x, true, true, &seen), 0u);
    ZelH264SliceHeader lt = Header();
    // Operation 4 allows indices 0 and 1, and operation 6 gives the picture index 1. As storeBase
    // is false in this call, the base entry made before stays short-term.
    lt.adaptive_ref_pic_marking_mode_flag = 1;
    lt.memory_management_control_operation[0] = 4;
    lt.max_long_term_frame_idx_plus1[0] = 2;
    lt.memory_management_control_operation[1] = 6;
    lt.long_term_frame_idx[1] = 1;
    EXPECT_EQ(ZelAddFrameToDPBDec(list.get(), &lt, x, true, false, &seen), 0u);
    EXPECT_EQ(list->numShortTerm, 1);
    EXPECT_EQ(LongTermIdx(list.fl), (std::vector<ZelUint32>{1}));
    ZelH264SliceHeader drop = Header();
    drop.adaptive_ref_pic_marking_mode_flag = 1;
    drop.memory_management_control_operation[0] = 4;
    // Lowering the limit to index 0 drops the long-term entry with index 1, while the short-term
    // base entry still needs the image.
    drop.max_long_term_frame_idx_plus1[0] = 1;
    DecodeRef(list.get(), 1, drop);
    EXPECT_EQ(list->numLongTerm, 0);
    EXPECT_EQ(list->shortTermList[0], x);
    EXPECT_EQ(x->inUse, 1);
    EXPECT_EQ(x->baseRefMarked, 1);
    // Operation 5 empties both lists: now it goes.
    ZelH264SliceHeader five = Header();
    five.adaptive_ref_pic_marking_mode_flag = 1;
    five.memory_management_control_operation[0] = 5;
    DecodeRef(list.get(), 2, five);
    EXPECT_EQ(x->inUse, 0);
}

TEST(ZelFrameList, DecoderMarkingFaults)
{
    ZelLedgerAllocator ledger;
    ZelH264SliceHeader plain = Header();
    {
        // An unknown operation: refused, nothing marked.
        FrameList list(ledger, 3);
        DecodeRef(list.get(), 0, plain);
        ZelH264SliceHeader sh = Header();
        sh.adaptive_ref_pic_marking_mode_flag = 1;
        // Operation 5 would empty the buffer if it ran. Frame 0 still being there afterwards shows
        // that the commands are checked as a whole before the first one is carried out.
        sh.memory_management_control_operation[0] = 5;
        sh.memory_management_control_operation[1] = 7;
        ZelH264Status s = 0;
        Image *p = DecodeRef(list.get(), 1, sh, &s);
        EXPECT_EQ(s, 16u);
        EXPECT_EQ(ShortTerm(list.fl), (std::vector<ZelUint32>{0}));
        EXPECT_EQ(p->refMarked, 0);
    }
    {
        // Operation 6 twice inserts the picture once; sixteen operations and no terminator.
        FrameList list(ledger, 3);
        ZelH264SliceHeader sh = Header();
        sh.adaptive_ref_pic_marking_mode_flag = 1;
        // No zero among the first seventeen operations, so the marking has to stop by its own
        // count and not by the terminator.
        for (int i = 0; i < 17; ++i) sh.memory_management_control_operation[i] = 6;
        for (int i = 0; i < 16; ++i) sh.long_term_frame_idx[i] = ZelUint8(i);
        sh.memory_management_control_operation[0] = 4;
        sh.max_long_term_frame_idx_plus1[0] = 16;
        Image *p = DecodeRef(list.get(), 0, sh);
        // The first operation 6 stands at place 1 and gives index 1. The later ones, with 2 to 15,
        // neither add entries nor change the index, and the picture does not become short-term as
        // well.
        EXPECT_EQ(LongTermIdx(list.fl), (std::vector<ZelUint32>{1}));
        EXPECT_EQ(p->longTermFrameIdx, 1u);
        EXPECT_EQ(list->numShortTerm, 0);
    }
    {
        // Marking past the capacity: 16, and the oldest short-term picture goes.
        FrameList list(ledger, 2);
        DecodeRef(list.get(), 0, plain);
        DecodeRef(list.get(), 1, plain);
        ZelH264SliceHeader sh = Header();
        sh.adaptive_ref_pic_marking_mode_flag = 1;
        sh.memory_management_control_operation[0] = 4;
        sh.max_long_term_frame_idx_plus1[0] = 2;
        // The new picture becomes long-term with index 0 while frames 0 and 1 both stay, three
        // entries for two places. Commands were given, so no sliding window makes room, and the
        // decoder repairs the buffer itself by dropping frame 0. In the encoder the same state
        // stops the process.
        sh.memory_management_control_operation[1] = 6;
        ZelH264Status s = 0;
        DecodeRef(list.get(), 2, sh, &s);
        EXPECT_EQ(s, 16u);
        EXPECT_EQ(ShortTerm(list.fl), (std::vector<ZelUint32>{1}));
        EXPECT_EQ(LongTermIdx(list.fl), (std::vector<ZelUint32>{0}));
        DecodeRef(list.get(), 3, plain); // the next picture starts within capacity
    }
    {
        // Operation 3 naming no short-term picture stops the marking with 16.
        FrameList list(ledger, 3);
        DecodeRef(list.get(), 0, plain);
        ZelH264SliceHeader sh = Header();
        sh.adaptive_ref_pic_marking_mode_flag = 1;
        sh.memory_management_control_operation[0] = 3;
        // 1 - (4 + 1) = -4, which is 12 modulo 16, and there is no such frame in the buffer.
        sh.difference_of_pic_nums_minus1[0] = 4;
        ZelH264Status s = 0;
        DecodeRef(list.get(), 1, sh, &s);
        EXPECT_EQ(s, 16u);
    }
}

// Short-term 7, 8, 9 and long-term 2 (frame 5) and 0 (frame 6), built by the decoder's marking.
struct WorkedBuffer {
    // Declared before the list, whose initializer uses it. Members are constructed in this order
    // and destroyed in reverse.
    ZelLedgerAllocator ledger;
    FrameList list{ledger, 5};
    Image *cur = nullptr;
    WorkedBuffer()
    {
        ZelH264SliceHeader plain = Header();
        DecodeRef(list.get(), 5, plain);
        DecodeRef(list.get(), 6, plain);
        ZelH264SliceHeader sh = Header();
        sh.adaptive_ref_pic_marking_mode_flag = 1;
        // Operation 4 allows indices up to 3 before the two operations 3 hand out indices 2 and 0.
        sh.memory_management_control_operation[0] = 4;
        sh.max_long_term_frame_idx_plus1[0] = 4;
        sh.memory_management_control_operation[1] = 3;
        // Marking commands count from the current picture each time, not from the command before:
        // 7 - 2 = 5 here and 7 - 1 = 6 below. List modification commands differ in this.
        sh.difference_of_pic_nums_minus1[1] = 1; // frame 5
        sh.long_term_frame_idx[1] = 2;
        sh.memory_management_control_operation[2] = 3;
        sh.difference_of_pic_nums_minus1[2] = 0; // frame 6
        sh.long_term_frame_idx[2] = 0;
        DecodeRef(list.get(), 7, sh);
        DecodeRef(list.get(), 8, plain);
        // With 7, 8 and 9 short-term and two long-term pictures, the five places are now full.
        DecodeRef(list.get(), 9, plain);
        cur = ZelFrameListGetNewImageDec(list.get(), 10, 1, false, 1, nullptr);
        // Frame 10 is not marked. It is put in use by hand so that a failing build can be seen to
        // give it back.
        cur->inUse = 1;
    }
    std::vector<ZelUint32> Names() const // frame numbers, long-term ones as 100 + index
    {
        std::vector<ZelUint32> v;
        // The offset of 100 keeps long-term index 0 apart from frame number 0, since frame numbers
        // here stay below 16.
        for (const Image *p : List0(list.fl)) v.push_back(p->isLongTerm ? 100 + p->longTermFrameIdx : p->frameNum);
        return v;
    }
};

TEST(ZelFrameList, DecoderPSliceList)
{
    WorkedBuffer w;
    EXPECT_EQ(ShortTerm(w.list.fl), (std::vector<ZelUint32>{7, 8, 9}));
    ZelH264SliceHeader sh = Header();
    sh.num_ref_idx_l0_active_minus1 = 4;
    EXPECT_EQ(ZelFrameListBuild_(w.list.get(), 1, &sh, w.cur, 10, 0, 0, 0, 0, 0, 0, 100), 0u);
    // Short-term pictures come first by falling frame number, then long-term pictures by rising
    // index. The 100 passed as maxEntries is too large to cut anything, while the 2 below cuts the
    // list to its first two.
    EXPECT_EQ(w.Names(), (std::vector<ZelUint32>{9, 8, 7, 100, 102}));
    EXPECT_EQ(w.list->numRefIdx1, 0);
    EXPECT_EQ(ZelFrameListBuild_(w.list.get(), 1, &sh, w.cur, 10, 0, 0, 0, 0, 0, 0, 2), 0u);
    EXPECT_EQ(w.list->numRefIdx0, 2);
}

TEST(ZelFrameList, DecoderListModification)
{
    // Commands move a picture to the next place and shift the rest back. idc 0 subtracts and idc 1
    // adds the coded value plus one, starting from the current number 10 and then from the last
    // result; idc 2 names a long-term index. In the last case the unknown idc 5 still uses up a
    // place: frame 9 stays first and the long-term picture goes second.
    struct Case {
        std::vector<std::pair<int, int>> commands; // (idc, abs_diff or long_term_pic_num)
        // Even with two active references the expected list keeps its five entries. The
        // modification reorders the initial list and does not shorten it.
        ZelUint8 activeMinus1;
        ZelH264Status status;
        std::vector<ZelUint32> list; // on success
    } cases[] = {
        {{{2, 2}, {3, 0}}, 4, 0, {102, 9, 8, 7, 100}},
        {{{0, 2}, {1, 1}}, 4, 0, {7, 9, 8, 100, 102}},    // 10 - 3 = 7, then 7 + 2 = 9
        {{{0, 0}, {0, 0}, {0, 0}}, 2, 0, {9, 8, 7, 100, 102}}, // already in place; the initial length holds
        {{{2, 0}, {2, 2}}, 1, 0, {100, 102, 9, 8, 7}},
        {{{0, 4}}, 4, 16, {}},                            // frame 5 is long-term now
        {{{2, 1}}, 4, 16, {}},                            // no long-term index 1
        {{{5, 0}, {2, 0}}, 4, 0, {9, 100, 8, 7, 102}},    // unknown idc skipped
    };
    for (const Case &c : cases) {
        // A fresh buffer for each case, because a failed build gives the current picture back and
        // rewrites the list.
        WorkedBuffer w;
        ZelH264SliceHeader sh = Header();
        sh.num_ref_idx_l0_active_minus1 = c.activeMinus1;
        sh.ref_pic_list_modification_flag_l0 = 1;
        for (std::size_t i = 0; i < c.commands.size(); ++i) {
            sh.modification_of_pic_nums_idc[0][i] = ZelUint8(c.commands[i].first);
            // The same number goes into both fields, and the idc decides which of them is read.
            sh.abs_diff_pic_num_minus1[0][i] = ZelUint16(c.commands[i].second);
            sh.long_term_pic_num[0][i] = ZelUint8(c.commands[i].second);
        }
        // Needed because the zeroed places after the commands would otherwise be read as idc 0, a
        // valid command.
        if (c.commands.size() < 16) sh.modification_of_pic_nums_idc[0][c.commands.size()] = 3;
        const ZelH264Status s = ZelFrameListBuild_(w.list.get(), 1, &sh, w.cur, 10, 0, 0, 0, 0, 0, 0, 100);
        EXPECT_EQ(s, c.status) << c.commands[0].first;
        if (s == 0) { EXPECT_EQ(w.Names(), c.list); }
        else EXPECT_EQ(w.cur->inUse, 0); // the picture goes back
        // When a short-term command fails, the list is left with three entries beginning with the
        // oldest short-term picture, frame 7.
        if (s != 0 && c.commands[0].first == 0) {
            EXPECT_EQ(w.list->refPicList0[0], w.list->shortTermList[0]);
            EXPECT_EQ(w.list->numRefIdx0, 3);
        }
    }
}

TEST(ZelFrameList, ModificationStaysInsideTheLists)
{
    WorkedBuffer w;
    ZelH264SliceHeader sh = Header();
    // 255 asks for 256 entries, far beyond the 17 places of the array.
    sh.num_ref_idx_l0_active_minus1 = 255;
    sh.num_ref_idx_l1_active_minus1 = 255;
    sh.ref_pic_list_modification_flag_l0 = sh.ref_pic_list_modification_flag_l1 = 1;
    for (int x = 0; x < 2; ++x)
        for (int i = 0; i < 16; ++i) sh.modification_of_pic_nums_idc[x][i] = 2; // never 3
    for (int x = 0; x < 2; ++x)
        for (int i = 0; i < 16; ++i) sh.long_term_pic_num[x][i] = ZelUint8(i % 2 == 0 ? 0 : 2);
    // Sixteen commands run (not 256): the list becomes sixteen long-term places, and the list
    // after it is not reached.
    EXPECT_EQ(ZelFrameListBuild_(w.list.get(), 1, &sh, w.cur, 10, 0, 0, 0, 0, 0, 0, 100), 0u);
    EXPECT_EQ(w.list->numRefIdx0, 16);
    // Repeats are allowed: two long-term pictures in turn fill all sixteen places.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(w.list->refPicList0[i]->longTermFrameIdx, i % 2 == 0 ? 0u : 2u) << i;
    EXPECT_EQ(w.list->refPicList1[0], nullptr);
    w.cur->inUse = 1;
    // The same commands as a B slice: each list runs its own sixteen and ends with sixteen
    // entries.
    EXPECT_EQ(ZelFrameListBuild_(w.list.get(), 1, &sh, w.cur, 10, 1, 0, 0, 0, 0, 0, 100), 0u);
    EXPECT_EQ(w.list->numRefIdx0, 16);
    EXPECT_EQ(w.list->numRefIdx1, 16);
}

TEST(ZelFrameList, WrapsPictureNumbersBelowZero)
{
    ZelLedgerAllocator ledger;
    FrameList list(ledger, 3);
    ZelH264SliceHeader plain = Header();
    DecodeRef(list.get(), 14, plain);
    DecodeRef(list.get(), 15, plain);
    Image *cur = ZelFrameListGetNewImageDec(list.get(), 0, 1, false, 1, nullptr);
    cur->inUse = 1;
    ZelH264SliceHeader sh = Header();
    sh.num_ref_idx_l0_active_minus1 = 1;
    sh.ref_pic_list_modification_flag_l0 = 1;
    // The prediction starts at the current number 0, so subtracting 1 falls below zero and
    // maxFrameNum, 16, is added. The next command continues from 15 and needs no wrap.
    sh.modification_of_pic_nums_idc[0][0] = 0; // 0 - 1 wraps to 15
    sh.modification_of_pic_nums_idc[0][1] = 0;
    sh.abs_diff_pic_num_minus1[0][1] = 0; // then 14
    sh.modification_of_pic_nums_idc[0][2] = 3;
    EXPECT_EQ(ZelFrameListBuild_(list.get(), 1, &sh, cur, 0, 0, 0, 0, 0, 0, 0, 100), 0u);
    ASSERT_EQ(list->numRefIdx0, 2);
    EXPECT_EQ(list->refPicList0[0]->frameNum, 15u);
    EXPECT_EQ(list->refPicList0[1]->frameNum, 14u);
}

TEST(ZelFrameList, BSliceListsAndReferenceBasePictures)
{
    ZelLedgerAllocator ledger;
    FrameList list(ledger, 4);
    ZelH264SliceHeader plain = Header();
    Image *a = DecodeRef(list.get(), 0, plain);
    Image *b = DecodeRef(list.get(), 1, plain);
    // Decoding through the helper leaves the picture order count alone, so the test sets it. B
    // slice lists are sorted by it and not by frame number.
    a->picOrderCnt = 10;
    b->picOrderCnt = 20;
    Image *cur = ZelFrameListGetNewImageDec(list.get(), 2, 1, false, 1, nullptr);
    cur->picOrderCnt = 30; // both before: the initial lists come out the same
    cur->inUse = 1;
    // With both references before the current picture, each list would be 20, 10. When the two
    // come out the same with more than one entry, the first two of list 1 are swapped, which gives
    // 10, 20.
    EXPECT_EQ(ZelFrameListBuild_(list.get(), 1, &plain, cur, 2, 1, 0, 0, 0, 0, 0, 100), 0u);
    ASSERT_EQ(list->numRefIdx0, 2);
    ASSERT_EQ(list->numRefIdx1, 2);
    EXPECT_EQ(list->refPicList0[0], b);
    EXPECT_EQ(list->refPicList0[1], a);
    EXPECT_EQ(list->refPicList1[0], a);
    EXPECT_EQ(list->refPicList1[1], b);
    // List 0 now starts with the picture before, 10, and list 1 with the one after, 20. They
    // differ already, so nothing is swapped.
    cur->picOrderCnt = 15; // one before, one after
    EXPECT_EQ(ZelFrameListBuild_(list.get(), 1, &plain, cur, 2, 1, 0, 0, 0, 0, 0, 100), 0u);
    EXPECT_EQ(list->refPicList0[0], a);
    EXPECT_EQ(list->refPicList1[0], b);

    // use_ref_base_pic_flag: a picture that keeps a base representation counts only through its
    // base marking.
    FrameList svc(ledger, 4);
    Image *keeps = ZelFrameListGetNewImageDec(svc.get(), 0, 1, true, 1, nullptr);
    ZelUint8 seen;
    // Leaves the picture with the reference marking and without the base marking, the state that
    // the two builds below treat differently.
    ZelAddFrameToDPBDec(svc.get(), &plain, keeps, true, false, &seen); // reference marking only
    Image *simple = DecodeRef(svc.get(), 1, plain);
    Image *c2 = ZelFrameListGetNewImageDec(svc.get(), 2, 1, false, 1, nullptr);
    c2->inUse = 1;
    // With useBase set the first picture is left out and the simple one, which keeps no base
    // representation, still counts. Without it both are listed, newest first.
    EXPECT_EQ(ZelFrameListBuild_(svc.get(), 1, &plain, c2, 2, 0, 0, 0, 0, 0, 1, 100), 0u);
    EXPECT_EQ(List0(svc.fl), (std::vector<const Image *>{simple}));
    EXPECT_EQ(ZelFrameListBuild_(svc.get(), 1, &plain, c2, 2, 0, 0, 0, 0, 0, 0, 100), 0u);
    EXPECT_EQ(List0(svc.fl), (std::vector<const Image *>{simple, keeps}));
}

TEST(ZelFrameList, HeldPicturesAndFlush)
{
    ZelLedgerAllocator ledger;
    FrameList list(ledger, 3);
    ZelH264SliceHeader plain = Header();
    Image *a = DecodeRef(list.get(), 0, plain);
    Image *b = DecodeRef(list.get(), 1, plain);
    // Nothing is held yet, and that is no error.
    EXPECT_EQ(ZelFrameListUseHeldReference(list.get()), 0u);
    list->heldReference = a;
    list->heldTarget = b;
    // The held reference becomes the whole of list 0, so the late slices refer to that one
    // picture.
    EXPECT_EQ(ZelFrameListUseHeldReference(list.get()), 0u);
    EXPECT_EQ(List0(list.fl), (std::vector<const Image *>{a}));
    // Held pictures survive the sliding window.
    DecodeRef(list.get(), 2, plain);
    // Frame 3 pushes frame 0 out of the three places. Its image stays in use all the same, because
    // it is held.
    DecodeRef(list.get(), 3, plain);
    EXPECT_EQ(ShortTerm(list.fl), (std::vector<ZelUint32>{1, 2, 3}));
    EXPECT_EQ(a->inUse, 1);
    list->firstRefOfLastSlice = b;
    // Releasing decides by the buffer: the first picture has no entry any more and goes back to
    // the pool, the second still has one and stays. List 0 gets back the first reference of the
    // last slice.
    EXPECT_EQ(ZelFrameListReleaseHeld(list.get()), 0u);
    EXPECT_EQ(a->inUse, 0); // no longer an entry
    EXPECT_EQ(b->inUse, 1); // still an entry
    EXPECT_EQ(list->refPicList0[0], b);
    EXPECT_EQ(ZelFrameListReleaseHeld(nullptr), 0u);
    // The picture has gone back to the pool by now. Naming it as the held reference again gives an
    // error instead of a list.
    list->heldReference = a;
    EXPECT_EQ(ZelFrameListUseHeldReference(list.get()), ZelH264Status(ZEL_H264_STATUS_GeneralError));

    // The picture passed as keep loses its place in the buffer but stays in use, so it can outlive
    // the flush. The held pictures and the long-term state are reset along with the lists.
    ZelFrameListFlush(list.get(), 2, b);
    EXPECT_EQ(list->numShortTerm + list->numLongTerm + list->numRefIdx0, 0);
    EXPECT_EQ(b->inUse, 1);
    for (ZelUint32 k = 0; k < list->numImages; ++k)
        if (list->images[k] != b) { EXPECT_EQ(list->images[k]->inUse, 0); }
    EXPECT_EQ(list->heldReference, nullptr);
    EXPECT_EQ(list->lastLongTermPicNumInLTL, -1);
    EXPECT_EQ(list->maxLongTermFrameIdx, 1u);
}

TEST(ZelFrameList, DecoderPoolGrowsWhileTheApplicationHoldsFrames)
{
    ZelLedgerAllocator ledger;
    FrameList list(ledger, 2);
    // Set on one image before the pool grows, to see that an image added later takes over the
    // visible area.
    ZelH264CodecImageSetVisibleArea(list->images[0], 30, 28, 2, 0);
    std::vector<std::unique_ptr<ZelVideoFrame>> held;
    // The copy shares the picture's storage. That alone keeps an image from being handed out
    // again, although none of these pictures is marked or in use.
    const auto hold = [&held](Image *p) {
        held.push_back(std::make_unique<ZelVideoFrame>());
        ASSERT_NE(ZelVideoFrameConstructCopy(held.back().get(), p->image.frame), nullptr);
    };
    std::vector<Image *> seen;
    // 21 is the most images a pool may have, so this loop brings it to its limit.
    for (int k = 0; k < 21; ++k) {
        Image *p = ZelFrameListGetNewImageDec(list.get(), ZelUint32(k), 0, false, 1, nullptr);
        ASSERT_NE(p, nullptr);
        hold(p); // displayed and kept by the application
        seen.push_back(p);
    }
    EXPECT_EQ(list->numImages, 21u);
    EXPECT_EQ(list->images[20]->image.visibleWidth, 30u);
    EXPECT_EQ(list->images[20]->imageId, 20);
    // Every frame is held: an image that is not in use is reused with storage of its own.
    Image *p = ZelFrameListGetNewImageDec(list.get(), 99, 0, false, 1, seen[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, seen[0]);
    EXPECT_EQ(list->numImages, 21u);
    EXPECT_TRUE(ZelH264CodecImageIsExclusive(p));
    p->image.lumaOrigin[0] = 0x11;
    // The unique pointers would free the structs alone. The shared storage has to be given up by
    // this call.
    for (auto &f : held) ZelVideoFrameDestruct(f.get());
}

TEST(ZelFrameList, PoolGrowthLeavesNothingOnRefusal)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelFrameList fl{};
        fl.maxFrameNum = 16;
        if (ZelFrameListConstruct(&fl, 1, kSize, kSize, 0, false, 0, ledger) == nullptr) return;
        std::vector<std::unique_ptr<ZelVideoFrame>> held;
        for (int k = 0; k < 5; ++k) {
            Image *p = ZelFrameListGetNewImageDec(&fl, 0, 0, false, 1, nullptr);
            // A refusal while the pool grows ends the loop, but the frames and the list made so
            // far still go through the full teardown below.
            if (p == nullptr) break;
            // In use as well as held, so the next request has to find another image.
            p->inUse = 1;
            held.push_back(std::make_unique<ZelVideoFrame>());
            if (ZelVideoFrameConstructCopy(held.back().get(), p->image.frame) == nullptr) {
                // A frame whose construction failed must not reach the destruct loop.
                held.pop_back();
                break;
            }
        }
        for (auto &f : held) ZelVideoFrameDestruct(f.get());
        ZelFrameListDestruct(&fl);
    });
}

} // namespace
} // namespace h264refpictures_test

namespace h264refpictures_test {
namespace {

TEST(ZelFrameList, IntraPictureBookkeeping)
{
    ZelLedgerAllocator ledger;
    FrameList list(ledger, 3);
    ZelH264SliceHeader plain = Header();
    DecodeRef(list.get(), 0, plain);
    // Leaves a list behind as an earlier P slice would, to show that an intra picture clears it.
    list->refPicList0[0] = list->shortTermList[0];
    list->numRefIdx0 = 1;
    Image *i = ZelFrameListGetNewImageDec(list.get(), 3, 1, false, 1, nullptr);
    i->inUse = 1;
    // Any value but 0, so that the 0 read back must have been written by the call.
    ZelUint32 extra = 7;
    EXPECT_EQ(ZelFrameListUpdateIntra_(list.get(), i, &extra, false), 0u);
    EXPECT_EQ(extra, 0u);
    EXPECT_EQ(ShortTerm(list.fl), (std::vector<ZelUint32>{0, 1, 2})); // the gap's frames
    EXPECT_EQ(list->numRefIdx0, 0);
    EXPECT_EQ(list->refPicList0[0], nullptr);
    // No image left for an inferred frame: 16.
    for (ZelUint32 k = 0; k < list->numImages; ++k) list->images[k]->inUse = 1;
    Image *j = list->images[0];
    j->frameNum = 6;
    list->prevRefFrameNum = 3;
    EXPECT_EQ(ZelFrameListUpdateIntra_(list.get(), j, nullptr, false), 16u);
}

TEST(ZelFrameList, VisibleAreaOfEveryImage)
{
    ZelLedgerAllocator ledger;
    FrameList list(ledger, 1);
    // The arguments are top, bottom, left and right in units of two samples. Width is 32 - 2 * (3
    // + 0) = 26 and height 32 - 2 * (1 + 2) = 26, with the visible area starting at column 6 and
    // row 2.
    ZelFrameListSetVisibleArea(list.get(), 1, 2, 3, 0);
    for (ZelUint32 k = 0; k < list->numImages; ++k) {
        const ZelVideoCodecImage &im = list->images[k]->image;
        EXPECT_EQ(im.visibleWidth, kSize - 6);
        EXPECT_EQ(im.visibleHeight, kSize - 6);
        EXPECT_EQ(im.visibleLeft, 6u);
        EXPECT_EQ(im.visibleTop, 2u);
    }
}

} // namespace
} // namespace h264refpictures_test

namespace h264refpictures_test {
namespace {

TEST(ZelFrameList, EncoderMarkingThatOverfillsIsABrokenInvariant)
{
    // The encoder writes its own marking commands; commands that leave more frames than the
    // buffer holds (no sliding window follows adaptive marking) stop the process.
    ZelLedgerAllocator ledger;
    FrameList list(ledger, 1, 16, true, 2);
    ZelH264SliceHeader plain = Header();
    Image *a = ZelFrameListGetNewImageEnc(list.get(), 1, &plain, 0, 0, 1, 0, false, false, false, false);
    ZelAddFrameToDPBEnc(list.get(), 1, &plain, a);
    ZelH264SliceHeader sh = Header();
    Image *b = ZelFrameListGetNewImageEnc(list.get(), 1, &sh, 0, 1, 1, 0, false, false, false, false);
    // Adaptive marking with no command in it: no sliding window runs and nothing is dropped, so
    // the second picture makes two entries in a buffer of one. The flag is set after the image
    // request, which is where the encoder writes its own marking.
    sh.adaptive_ref_pic_marking_mode_flag = 1;
    EXPECT_DEATH(ZelAddFrameToDPBEnc(list.get(), 1, &sh, b),
                 ZelAssertionRegex("fl->numShortTerm + fl->numLongTerm <= fl->numRefFrames", "ZelAddFrameToDPBEnc",
                                   "Video/H264/Codec/Common/ZelH264RefPictures"));
    Image cur{};
    // Mode 5 has no way of building a list and stops the process before the empty picture matters.
    EXPECT_DEATH(ZelFrameListBuild_(list.get(), 5, &sh, &cur, 0, 0, 0, 0, 0, 0, 0, 1),
                 ZelAssertionRegex("ZEL_FALSE", "ZelFrameListBuild_", "Video/H264/Codec/Common/ZelH264RefPictures"));
}

} // namespace
} // namespace h264refpictures_test

namespace h264refpictures_test {
namespace {

TEST(ZelFrameList, LongTermIndexInUseIsReplacedInPlace)
{
    ZelLedgerAllocator ledger;
    FrameList list(ledger, 3, 16, true, 3);
    // Operation 6 works here without operation 4 before it, because an encoder's list with three
    // TL0 pictures starts with indices 0 to 2 allowed.
    const auto markLongTerm = [&list](ZelUint32 frameNum, ZelUint8 idx) {
        ZelH264SliceHeader sh = Header();
        Image *p = ZelFrameListGetNewImageEnc(list.get(), 1, &sh, 0, frameNum, 1, 0, false, false, false, false);
        sh.adaptive_ref_pic_marking_mode_flag = 1;
        sh.memory_management_control_operation[0] = 6;
        sh.long_term_frame_idx[0] = idx;
        ZelAddFrameToDPBEnc(list.get(), 1, &sh, p);
        return p;
    };
    Image *first = markLongTerm(0, 0);
    Image *second = markLongTerm(1, 1);
    EXPECT_EQ(list->lastLongTermPicNumInLTL, 1);
    // Index 0 is still held by the first picture. The third takes its place, so the count stays at
    // two, and the first loses its markings and returns to the pool.
    Image *third = markLongTerm(2, 0);
    ASSERT_EQ(list->numLongTerm, 2);
    EXPECT_EQ(list->longTermList[0], third); // the place of index 0
    EXPECT_EQ(list->longTermList[1], second);
    EXPECT_EQ(first->inUse, 0);
    EXPECT_EQ(first->refMarked, 0);
    EXPECT_EQ(first->isLongTerm, 0);
}

} // namespace
} // namespace h264refpictures_test
