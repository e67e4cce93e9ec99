// link: zel_h264codeccommon
// The decoder's reference frame list driven by arbitrary pictures: frame numbers, IDR flushes,
// reference and base marking operations, num_ref_idx values and list modification commands,
// with the application holding some decoded frames. After every step the buffer stays within
// its capacity and every list entry is an in-use picture of the pool.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ZelFuzz.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMemory.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"

namespace {

// Reading past the end yields zeros instead of failing, so a picture that has begun can always
// finish; More() is what stops the next one from starting.
struct Reader {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    uint8_t U8() { return pos < size ? data[pos++] : 0; }
    uint16_t U16() { return uint16_t(U8() | U8() << 8); }
    bool More() const { return pos < size; }
};

// Compares addresses only and never dereferences p, so it can be asked about a stale or null
// entry.
bool InPool(const ZelFrameList &fl, const ZelH264CodecImage *p)
{
    for (ZelUint32 k = 0; k < fl.numImages; ++k)
        if (fl.images[k] == p) return true;
    return false;
}

// Short-term and long-term pictures share one budget: with numRefFrames 4, three short and one
// long fill it. InPool comes first in each check, so inUse is read only through a pointer known to
// belong to the pool.
void CheckBuffer(const ZelFrameList &fl)
{
    CHECK(fl.numShortTerm >= 0 && fl.numLongTerm >= 0);
    CHECK(fl.numShortTerm + fl.numLongTerm <= ZelInt32(fl.numRefFrames));
    CHECK(fl.numImages <= ZEL_FRAME_LIST_MAX_IMAGES);
    for (ZelInt32 k = 0; k < fl.numShortTerm; ++k) CHECK(InPool(fl, fl.shortTermList[k]) && fl.shortTermList[k]->inUse);
    for (ZelInt32 k = 0; k < fl.numLongTerm; ++k) CHECK(InPool(fl, fl.longTermList[k]) && fl.longTermList[k]->inUse);
}

// Entries from n on get 3, which ends the command list in H.264. With n = 16 no terminator is
// added, so the list may run to its full length. The flag is drawn separately, so commands can be
// present while it is off.
void FillModification(Reader &r, ZelH264SliceHeader *sh, int x)
{
    (x == 0 ? sh->ref_pic_list_modification_flag_l0 : sh->ref_pic_list_modification_flag_l1) = r.U8() & 1;
    const int n = r.U8() % 17;
    for (int i = 0; i < 16; ++i) {
        sh->modification_of_pic_nums_idc[x][i] = i < n ? ZelUint8(r.U8() % 5) : 3;
        sh->abs_diff_pic_num_minus1[x][i] = i < n ? r.U16() : 0;
        sh->long_term_pic_num[x][i] = i < n ? r.U8() : 0;
    }
}

// Operations are drawn from 1 to 7, one past the highest that H.264 defines, and 0 ends the list.
// Base operations may draw 0 themselves and so end early. With n = 17 neither array gets a closing
// 0 from the padding.
void FillMarking(Reader &r, ZelH264SliceHeader *sh)
{
    const uint8_t flags = r.U8();
    sh->adaptive_ref_pic_marking_mode_flag = flags & 1;
    sh->long_term_reference_flag = (flags >> 1) & 1;
    sh->adaptive_ref_base_pic_marking_mode_flag = (flags >> 2) & 1;
    const int n = r.U8() % 18;
    for (int i = 0; i < 17; ++i) {
        sh->memory_management_control_operation[i] = i < n ? ZelUint8(1 + r.U8() % 7) : 0;
        sh->memory_management_base_control_operation[i] = i < n ? ZelUint8(r.U8() % 4) : 0;
    }
    for (int i = 0; i < 16; ++i) {
        sh->difference_of_pic_nums_minus1[i] = r.U16();
        // Values run to 19, so indices beyond a 16-frame buffer occur too.
        sh->mmco_long_term_pic_num[i] = r.U8() % 20;
        sh->long_term_frame_idx[i] = r.U8() % 20;
        sh->max_long_term_frame_idx_plus1[i] = r.U8() % 20;
        sh->difference_of_base_pic_nums_minus1[i] = r.U16() % 32;
        sh->long_term_base_pic_num[i] = r.U8() % 20;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 4096) return 0;
    Reader r{data, size};
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelFrameList fl;
    std::memset(&fl, 0, sizeof fl);
    // Gives powers of two from 16 to 65536; a byte of 5 gives 1 << 9 = 512. It must follow the
    // memset, which would erase it.
    fl.maxFrameNum = 1u << (4 + r.U8() % 13);
    const ZelUint32 numRefFrames = r.U8() % 17;
    if (ZelFrameListConstruct(&fl, numRefFrames, 16, 16, 0, false, 0, allocator) == nullptr) return 0;
    std::vector<std::unique_ptr<ZelVideoFrame>> held;
    for (int picture = 0; picture < 64 && r.More(); ++picture) {
        const uint8_t kind = r.U8();
        // The modulus reaches two past the valid range: with maxFrameNum 16, the values 16 and 17
        // can appear.
        const ZelUint32 frameNum = r.U16() % (fl.maxFrameNum + 2);
        if (kind & 1) ZelFrameListFlush(&fl, 1, nullptr);
        const bool isRef = (kind & 2) != 0;
        const bool storeBase = (kind & 4) != 0;
        const bool useBase = (kind & 8) != 0;
        const bool isB = (kind & 16) != 0;
        const bool intra = (kind & 32) != 0;
        ZelH264CodecImage *image = ZelFrameListGetNewImageDec(&fl, frameNum, isRef, storeBase, 1, nullptr);
        // The rest of this picture's bytes stay unread, so the next byte becomes the next
        // picture's kind.
        if (image == nullptr) continue;
        CHECK(InPool(fl, image) && !image->inUse);
        // The loop marks the picture itself, since CheckBuffer demands inUse of whatever marking
        // later puts in the lists.
        image->inUse = 1;
        image->picOrderCnt = ZelInt32(int16_t(r.U16()));
        ZelH264SliceHeader sh;
        std::memset(&sh, 0, sizeof sh);
        // A whole byte is drawn, asking for up to 256 entries, while the built list must still
        // hold 1 to 16.
        sh.num_ref_idx_l0_active_minus1 = r.U8();
        sh.num_ref_idx_l1_active_minus1 = r.U8();
        ZelH264Status status;
        if (intra) {
            status = ZelFrameListUpdateIntra_(&fl, image, nullptr, useBase);
        } else {
            FillModification(r, &sh, 0);
            FillModification(r, &sh, 1);
            const uint8_t gaps = r.U8();
            status = ZelFrameListBuild_(&fl, 1, &sh, image, frameNum, isB, 0, gaps & 1, (gaps >> 1) & 1, 0, useBase,
                                        100);
        }
        CHECK(status == 0 || status == 16);
        CheckBuffer(fl);
        if (status == 0 && !intra) {
            CHECK(fl.numRefIdx0 >= 1 && fl.numRefIdx0 <= 16);
            CHECK(fl.numRefIdx1 >= 0 && fl.numRefIdx1 <= 16);
            for (ZelInt32 k = 0; k < fl.numRefIdx0; ++k) CHECK(InPool(fl, fl.refPicList0[k]));
            for (ZelInt32 k = 0; k < fl.numRefIdx1; ++k) CHECK(InPool(fl, fl.refPicList1[k]));
            // Entry 0 exists because numRefIdx0 was just checked to be at least 1; the value
            // carries over to later pictures.
            fl.firstRefOfLastSlice = fl.refPicList0[0];
        }
        if (status == 0 && isRef) {
            FillMarking(r, &sh);
            // 7 is neither 0 nor 1, so the check below fails if no marking call writes the result.
            ZelUint8 mmco5 = 7;
            // The base picture is marked before the frame, from the same header, and the frame's
            // call follows whichever accepted status this one returns.
            if (storeBase) {
                status = ZelAddFrameToDPBDec(&fl, &sh, image, false, true, &mmco5);
                CHECK(status == 0 || status == 16);
                CheckBuffer(fl);
            }
            status = ZelAddFrameToDPBDec(&fl, &sh, image, true, false, &mmco5);
            CHECK(status == 0 || status == 16);
            CHECK(mmco5 <= 1);
            CheckBuffer(fl);
        } else if (status == 0) {
            // A non-reference picture enters no list, so its mark is cleared here.
            image->inUse = 0;
        }
        // The application keeps some decoded frames for a while.
        const uint8_t hold = r.U8();
        if ((hold & 3) == 0 && held.size() < 4 && image->image.frame != nullptr) {
            auto f = std::make_unique<ZelVideoFrame>();
            // Only a copy that was constructed is kept, so each later destruct has a valid object.
            if (ZelVideoFrameConstructCopy(f.get(), image->image.frame) != nullptr) held.push_back(std::move(f));
        } else if ((hold & 3) == 1 && !held.empty()) {
            ZelVideoFrameDestruct(held.back().get());
            held.pop_back();
        }
    }
    // Remaining copies are released while the frame list they came from still exists.
    for (auto &f : held) ZelVideoFrameDestruct(f.get());
    ZelFrameListDestruct(&fl);
    return 0;
}
