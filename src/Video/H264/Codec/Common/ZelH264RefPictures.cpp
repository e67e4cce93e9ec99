// Reference frame list, decoded-picture buffer and reference picture list construction.
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "Os/ZelAssert.h"

namespace {

// Keeps track of which decoded pictures may serve as references and builds the lists that slices
// predict from, for a decoder (mode 1) and for encoders with temporal layers (modes 2 to 4).
// Pictures come from a pool owned by the frame list; a caller takes one, builds its reference
// lists, and after coding adds it to the buffer, where marking commands or a sliding window remove
// older ones. Encoder calls write those commands into the slice header when the picture is taken
// and carry them out when it is added. The short-term list runs from oldest to newest, and much of
// the code relies on that order.
constexpr const char *kFile = "Video/H264/Codec/Common/ZelH264RefPictures";
constexpr int kMaxCommands = 16;
constexpr ZelH264Status kOk = ZEL_H264_STATUS_Success;
constexpr ZelH264Status kMissing = ZEL_H264_STATUS_MissingReferenceFrame;

using Image = ZelH264CodecImage;
using Marking = ZelUint8 ZelH264CodecImage::*;
// Pointers to members that pick one of the two flags, so the same list code serves reference
// pictures and reference base pictures.
constexpr Marking kRef = &ZelH264CodecImage::refMarked;
constexpr Marking kBase = &ZelH264CodecImage::baseRefMarked;

Marking Other(Marking m) { return m == kRef ? kBase : kRef; }

void Release(Image *p) { ZelH264CodecImageResetPadding(p); }

// Held pictures must outlive their buffer entries, so the ordinary removal path asks here before
// it releases anything.
bool IsHeld(const ZelFrameList *fl, const Image *p) { return p == fl->heldTarget || p == fl->heldReference; }

void ReleaseUnlessHeld(ZelFrameList *fl, Image *p)
{
    if (!IsHeld(fl, p)) Release(p);
}

// Closes the hole by shifting later entries down, which keeps the oldest picture at index 0, and
// clears the vacated last place. With A B C and index 0 the list becomes B C null with count 2.
// The index must be below the count.
void RemoveAt(Image **list, ZelInt32 *count, ZelInt32 index)
{
    for (ZelInt32 k = index; k + 1 < *count; ++k) list[k] = list[k + 1];
    list[--*count] = nullptr;
}

// Entries go in at the newest end. When the list is full the picture is not added, and the caller
// gets no sign of it.
void Append(Image **list, ZelInt32 *count, Image *p)
{
    if (*count < ZEL_FRAME_LIST_ENTRIES) list[(*count)++] = p;
}

// Compares pointers, not frame numbers, since two different pictures may carry the same number.
bool Listed(const ZelFrameList *fl, const Image *p)
{
    for (ZelInt32 k = 0; k < fl->numShortTerm; ++k)
        if (fl->shortTermList[k] == p) return true;
    for (ZelInt32 k = 0; k < fl->numLongTerm; ++k)
        if (fl->longTermList[k] == p) return true;
    return false;
}

// A picture whose entry left the buffer: released, unless held or still standing in the buffer
// through its other marking (a picture that is both a reference picture and a reference base
// picture may stand in both lists).
void Drop(ZelFrameList *fl, Image *p)
{
    // Call this after the entry has been removed: an entry still in place would be found by the
    // search and the picture would never be released.
    if (!Listed(fl, p)) ReleaseUnlessHeld(fl, p);
}

// The entry leaves its list; the picture loses the marking, and is released when it carries
// no other one.
void RemoveMarking(ZelFrameList *fl, Image **list, ZelInt32 *count, ZelInt32 index, Marking m)
{
    // The pointer must be read before the removal, because the shift puts the next picture into
    // this place.
    Image *p = list[index];
    RemoveAt(list, count, index);
    p->*m = 0;
    if (!(p->*Other(m))) Drop(fl, p);
}

// Keeps one entry per long-term index and marking: a match is replaced where it stands, otherwise
// the picture is appended. An entry with the same index but the other marking is left alone, so a
// picture and its base can share an index.
void InsertLongTerm(ZelFrameList *fl, Image *p, ZelUint32 idx, Marking m)
{
    for (ZelInt32 k = 0; k < fl->numLongTerm; ++k) {
        Image *d = fl->longTermList[k];
        if (d->longTermFrameIdx != idx || !(d->*m)) continue;
        // The new picture takes the place before the old one is dropped, so that the search in
        // Drop no longer meets the replaced entry.
        fl->longTermList[k] = p;
        // When the same picture is marked again with its own index, clearing and dropping it would
        // release the very picture being stored.
        if (d != p) {
            d->*m = 0;
            if (!(d->*Other(m))) Drop(fl, d);
        }
        p->*m = 1;
        return;
    }
    Append(fl->longTermList, &fl->numLongTerm, p);
    p->*m = 1;
}

void ReleaseAll(ZelFrameList *fl, Image **list, ZelInt32 *count)
{
    // Pictures are copied out and the list emptied before any is dropped. Otherwise Drop would
    // still find them listed and release none. A picture that also stands in the other list stays
    // in use.
    Image *former[ZEL_FRAME_LIST_ENTRIES];
    const ZelInt32 n = *count;
    for (ZelInt32 k = 0; k < n; ++k) {
        former[k] = list[k];
        list[k] = nullptr;
    }
    *count = 0;
    for (ZelInt32 k = 0; k < n; ++k) Drop(fl, former[k]);
}

void RemoveLongTermAbove(ZelFrameList *fl, ZelUint32 maxIdx)
{
    // The index moves on only when nothing was removed, since a removal brings the next entry to
    // the same place. With indices 0, 2, 3 and a limit of 1, place 1 is emptied twice.
    for (ZelInt32 k = 0; k < fl->numLongTerm;) {
        Image *p = fl->longTermList[k];
        if (p->longTermFrameIdx > maxIdx) {
            RemoveAt(fl->longTermList, &fl->numLongTerm, k);
            Drop(fl, p);
        } else {
            ++k;
        }
    }
}

// Counts entries, not pictures: one that stands in the buffer under both markings takes two places
// of the capacity.
ZelInt32 Total(const ZelFrameList *fl) { return fl->numShortTerm + fl->numLongTerm; }

// Oldest short-term entries first, then long-term ones, until the buffer fits.
void Trim(ZelFrameList *fl)
{
    // The cast keeps the comparison signed. A limit of 0 empties both lists, and while the total
    // is above the limit at least one list has an entry to give.
    while (Total(fl) > ZelInt32(fl->numRefFrames)) {
        if (fl->numShortTerm > 0) {
            Image *p = fl->shortTermList[0];
            // A picture stored as both base and reference can fill two neighbouring entries.
            // Removing the first then costs it just the base marking, and it stays available
            // through the second.
            const bool twice = fl->numShortTerm > 1 && fl->shortTermList[1] == p;
            RemoveAt(fl->shortTermList, &fl->numShortTerm, 0);
            if (twice) p->baseRefMarked = 0;
            else Drop(fl, p);
        } else {
            // Long-term entries go by position in the list, not by index, and only once no
            // short-term entry is left.
            Image *p = fl->longTermList[0];
            RemoveAt(fl->longTermList, &fl->numLongTerm, 0);
            Drop(fl, p);
        }
    }
}

// Takes the caller's name so that a failed check reports the function where the buffer was over
// capacity.
void AssertCapacity(const ZelFrameList *fl, const char *function)
{
    ZEL_ASSERT_TEXT(fl->numShortTerm + fl->numLongTerm <= ZelInt32(fl->numRefFrames),
                    "fl->numShortTerm + fl->numLongTerm <= fl->numRefFrames", function, kFile);
}

// Wraps a negative frame number once into the range. With maxFrameNum 16, -2 becomes 14. Values
// from 0 upward pass unchanged, so the caller must not be more than one full range below zero.
ZelInt64 WrapDown(ZelInt64 v, ZelUint32 maxFrameNum) { return v < 0 ? v + maxFrameNum : v; }

// Difference of picture numbers written by the encoder for picture p while coding cur.
ZelUint32 PicNumDiff(const ZelFrameList *fl, ZelUint32 cur, const Image *p)
{
    // Stands in for a zero range so that the remainder below never divides by zero; the result is
    // then 0.
    const ZelUint32 m = fl->maxFrameNum == 0 ? 1 : fl->maxFrameNum;
    // Adding the range twice keeps the left side positive, because a C++ remainder takes the sign
    // of its dividend. For cur 2, frameNum 14 and range 16: 2 - 14 - 1 + 32 = 19, and 19 % 16 = 3.
    // The reader subtracts 3 + 1 from 2, gets -2 and wraps it back to 14.
    return ZelUint32((ZelInt64(cur) - ZelInt64(p->frameNum) - 1 + ZelInt64(m) * 2) % m);
}

// Returns the first unused image, or -1 when the pool is exhausted.
ZelInt32 FindFree(const ZelFrameList *fl)
{
    for (ZelUint32 k = 0; k < fl->numImages; ++k)
        if (!fl->images[k]->inUse) return ZelInt32(k);
    return -1;
}

// Does not set inUse. Until the caller or the later add to the buffer does so, a second call would
// return the same picture.
Image *TakeFree(ZelFrameList *fl)
{
    const ZelInt32 k = FindFree(fl);
    if (k < 0) return nullptr;
    Image *p = fl->images[k];
    // The disposable image belongs to the same pool and could be found by the search. It is
    // overwritten by non-reference pictures, so it must never be given out as a reference.
    ZEL_ASSERT_TEXT(p != fl->disposablePicBuf, "pNewImage != fl->disposablePicBuf", "ZelFrameListGetNewImageEnc",
                    kFile);
    return p;
}

// Marking operations of a slice header. Returns the status and whether the picture was marked
// long-term. The decoder refuses unknown operations before anything changes and runs operation
// 6 once.
struct MarkingResult {
    // Carries the first failure of the decoder; the encoder path leaves it at success.
    ZelH264Status status;
    bool markedLongTerm;
    // Tells the caller that both lists were emptied, so that it can restart frame numbering from
    // this picture.
    bool mmco5;
};

// Runs the header's commands in order, ending at a 0 or after kMaxCommands, then stores the
// current picture as short-term unless a command made it long-term. Nothing here enforces the
// capacity: the decoder trims afterwards and the encoder asserts.
MarkingResult ExecuteMarking(ZelFrameList *fl, const ZelH264SliceHeader *sh, Image *image, bool decoder, Marking m)
{
    MarkingResult r{kOk, false, false};
    const ZelUint8 *ops = sh->memory_management_control_operation;
    // A separate pass over all commands comes first, so that a bad one late in the list is refused
    // while the buffer is still as it was.
    if (decoder) {
        for (int i = 0; i < kMaxCommands && ops[i] != 0; ++i)
            if (ops[i] > 6) {
                r.status = kMissing;
                return r;
            }
    }
    for (int i = 0; i < kMaxCommands && ops[i] != 0; ++i) {
        switch (ops[i]) {
        case 1: {
            // Turns the coded difference back into a frame number. With image frame number 2, a
            // coded 3 and range 16, this is 2 - 4 = -2, wrapped to 14.
            const ZelInt64 x = WrapDown(ZelInt64(image->frameNum) - (ZelInt64(sh->difference_of_pic_nums_minus1[i]) + 1),
                                        fl->maxFrameNum);
            for (ZelInt32 k = 0; k < fl->numShortTerm; ++k) {
                Image *p = fl->shortTermList[k];
                // The marking is tested too, because a base picture may carry the same frame
                // number and has its own commands.
                if (ZelInt64(p->frameNum) == x && p->refMarked) {
                    // Leaving the loop right after the removal matters: the entries have shifted
                    // and the index no longer names the same one.
                    RemoveMarking(fl, fl->shortTermList, &fl->numShortTerm, k, kRef);
                    break;
                }
            }
            break;
        }
        case 2:
            for (ZelInt32 k = 0; k < fl->numLongTerm; ++k) {
                Image *p = fl->longTermList[k];
                if (p->longTermFrameIdx == sh->mmco_long_term_pic_num[i] && p->refMarked) {
                    RemoveMarking(fl, fl->longTermList, &fl->numLongTerm, k, kRef);
                    break;
                }
            }
            break;
        case 3: {
            // The number is passed without wrapping and may be negative; the called function wraps
            // it itself.
            const ZelH264Status s = ZelFrameListMarkLongTerm_(
                fl, ZelInt32(ZelInt64(image->frameNum) - sh->difference_of_pic_nums_minus1[i] - 1),
                sh->long_term_frame_idx[i]);
            // The decoder stops here with earlier commands already applied and the current picture
            // in neither list. The encoder carries on with the remaining commands.
            if (decoder && s != kOk) {
                r.status = s;
                return r;
            }
            break;
        }
        case 4: {
            // A coded 0 wraps to the largest unsigned value, which would read as no limit at all.
            // That is why the next line tests the coded field and clears the whole list instead of
            // comparing indices.
            fl->maxLongTermFrameIdx = ZelUint32(sh->max_long_term_frame_idx_plus1[i]) - 1u;
            if (sh->max_long_term_frame_idx_plus1[i] == 0) ReleaseAll(fl, fl->longTermList, &fl->numLongTerm);
            else RemoveLongTermAbove(fl, fl->maxLongTermFrameIdx);
            break;
        }
        case 5:
            // A picture that stands in both lists survives this first call and is released by the
            // second, when no entry is left.
            ReleaseAll(fl, fl->longTermList, &fl->numLongTerm);
            ReleaseAll(fl, fl->shortTermList, &fl->numShortTerm);
            r.mmco5 = true;
            break;
        default: // 6, and for the encoder anything above
            // A repeated operation 6 is ignored, so the first long-term index the stream gave
            // stays in force.
            if (decoder && r.markedLongTerm) break;
            image->inUse = 1;
            image->isLongTerm = 1;
            image->longTermFrameIdx = sh->long_term_frame_idx[i];
            InsertLongTerm(fl, image, image->longTermFrameIdx, m);
            // The encoder remembers the index it used last: the next one is counted on from it,
            // and reference lists are ordered by distance from it.
            if (!decoder) fl->lastLongTermPicNumInLTL = ZelInt32(sh->long_term_frame_idx[i]);
            r.markedLongTerm = true;
            break;
        }
    }
    // The default: a picture that no command made long-term becomes the newest short-term entry.
    if (!r.markedLongTerm) {
        image->inUse = 1;
        image->isLongTerm = 0;
        Append(fl->shortTermList, &fl->numShortTerm, image);
        image->*m = 1;
    }
    return r;
}

// Sorts a copy in ascending order, by picOrderCnt or by long-term index, so the source list keeps
// the age order that trimming depends on. The destination must have room for n entries.
void SortBy(Image **dst, Image *const *src, ZelInt32 n, bool byPoc)
{
    for (ZelInt32 k = 0; k < n; ++k) dst[k] = src[k];
    for (ZelInt32 k = 0; k < n; ++k) {
        ZelInt32 best = k;
        for (ZelInt32 j = k + 1; j < n; ++j) {
            const bool less = byPoc ? dst[j]->picOrderCnt < dst[best]->picOrderCnt
                                    : dst[j]->longTermFrameIdx < dst[best]->longTermFrameIdx;
            if (less) best = j;
        }
        Image *t = dst[k];
        dst[k] = dst[best];
        dst[best] = t;
    }
}

bool Usable(const Image *p, bool useBase)
{
    if (!useBase) return p->refMarked;
    // For base prediction, a reference picture without a separate base representation may stand in
    // for one. A picture that does have one qualifies only through its own base marking.
    return p->baseRefMarked || (p->refMarked && p->baseRepresentation == nullptr);
}

// The decoder's list modification of one list; false when a target is missing.
bool Modify(ZelFrameList *fl, const ZelH264SliceHeader *sh, int x, Image **list, ZelInt32 *length, ZelInt32 n,
            ZelUint32 picCount, bool useBase)
{
    const Marking m = useBase ? kBase : kRef;
    const ZelUint8 *idc = sh->modification_of_pic_nums_idc[x];
    const ZelInt32 active = ZelInt32(x == 0 ? sh->num_ref_idx_l0_active_minus1 : sh->num_ref_idx_l1_active_minus1) + 1;
    // Commands are read for at most the active entries and never past the list length, so a list
    // without a closing 3 still ends.
    const ZelInt32 limit = active < n ? active : n;
    // Differences form a chain: the first is counted from picCount, later ones from the picture
    // number named before.
    ZelInt64 picNumPred = picCount;
    for (ZelInt32 i = 0; i < limit && idc[i] != 3; ++i) {
        Image *target = nullptr;
        if (idc[i] == 0 || idc[i] == 1) {
            const ZelInt64 d = ZelInt64(sh->abs_diff_pic_num_minus1[x][i]) + 1;
            ZelInt64 noWrap;
            if (idc[i] == 0) {
                // With range 16 and a prediction of 2, a difference of 4 gives -2, wrapped to 14.
                // Going up, 14 + 4 = 18 becomes 2.
                noWrap = WrapDown(picNumPred - d, fl->maxFrameNum);
            } else {
                noWrap = picNumPred + d;
                if (noWrap >= ZelInt64(fl->maxFrameNum)) noWrap -= fl->maxFrameNum;
            }
            // Updated before the search and only by short-term commands, so a long-term command in
            // between leaves the chain intact.
            picNumPred = noWrap;
            for (ZelInt32 k = 0; k < fl->numShortTerm && target == nullptr; ++k) {
                Image *p = fl->shortTermList[k];
                if (ZelInt64(p->frameNum) == noWrap && p->*m) target = p;
            }
            if (target == nullptr) {
                // The failed place receives the oldest short-term entry, or null, and the length
                // is set to the short-term count. The false result still makes the whole build
                // report a missing reference.
                list[i] = fl->numShortTerm > 0 ? fl->shortTermList[0] : nullptr;
                *length = fl->numShortTerm;
                return false;
            }
        } else if (idc[i] == 2) {
            for (ZelInt32 k = 0; k < fl->numLongTerm && target == nullptr; ++k) {
                Image *p = fl->longTermList[k];
                if (p->longTermFrameIdx == sh->long_term_pic_num[x][i] && p->*m) target = p;
            }
            if (target == nullptr) return false;
        } else {
            continue;
        }
        // Opens a gap at place i by moving the tail up one, which briefly uses place n. The list
        // must therefore have room for n + 1 entries.
        for (ZelInt32 c = n; c > i; --c) list[c] = list[c - 1];
        list[i] = target;
        ZelInt32 next = i + 1;
        // Removes the target's earlier occurrence behind its new place. Moving C to the front of A
        // B C gives C A B C after the shift and C A B after this pass. A target that was not
        // listed pushes the last entry to place n, outside the length.
        for (ZelInt32 c = i + 1; c <= n; ++c)
            if (list[c] != target) list[next++] = list[c];
        for (ZelInt32 c = next; c <= n; ++c) list[c] = nullptr;
    }
    return true;
}

// Counts up to the first null, so pictures behind a hole are not part of the usable list.
ZelInt32 LeadingPictures(Image *const *list, ZelInt32 n)
{
    ZelInt32 k = 0;
    while (k < n && list[k] != nullptr) ++k;
    return k;
}

ZelH264Status BuildDecoder(ZelFrameList *fl, ZelH264SliceHeader *sh, Image *image, ZelUint32 picCount, bool isB,
                           bool gapCheckOff, bool gapsAllowed, bool useBase, ZelUint32 maxEntries)
{
    // Missing frame numbers are filled before any list is built, since fillers take part in the
    // order. The step is skipped only when both flags are set.
    if (!(gapCheckOff && gapsAllowed)) {
        const ZelH264Status s = ZelFrameListFillFrameNumGap_(fl, image, nullptr, useBase);
        if (s != kOk) return s;
    }
    SortBy(fl->sortedLongTerm, fl->longTermList, fl->numLongTerm, false);
    for (auto &e : fl->refPicList0) e = nullptr;
    for (auto &e : fl->refPicList1) e = nullptr;
    ZelInt32 n0 = 0, n1 = 0;
    Image **l0 = fl->refPicList0;
    Image **l1 = fl->refPicList1;
    // Lists never take more than ZEL_FRAME_LIST_ENTRIES - 1 initial entries, so that the
    // modification's one extra place stays inside them.
    const auto push = [](Image **l, ZelInt32 *k, Image *p) {
        // Further pictures are left out silently once the limit is reached.
        if (*k < ZEL_FRAME_LIST_ENTRIES - 1) l[(*k)++] = p;
    };
    if (!isB) {
        // Without B prediction, short-term pictures go from newest to oldest in the order they
        // were stored, followed by long-term ones by rising index.
        for (ZelInt32 k = fl->numShortTerm - 1; k >= 0; --k)
            if (Usable(fl->shortTermList[k], useBase)) push(l0, &n0, fl->shortTermList[k]);
        for (ZelInt32 k = 0; k < fl->numLongTerm; ++k)
            if (Usable(fl->sortedLongTerm[k], useBase)) push(l0, &n0, fl->sortedLongTerm[k]);
    } else {
        SortBy(fl->sortedShortTerm, fl->shortTermList, fl->numShortTerm, true);
        const ZelInt32 cur = image != nullptr ? image->picOrderCnt : 0;
        ZelInt32 k0 = -1;
        // Finds the last picture before the current one in output order, or -1 if there is none.
        // With picOrderCnt 0, 4, 8, 12 and a current 6, k0 is 1: list 0 becomes 4, 0, 8, 12 and
        // list 1 becomes 8, 12, 4, 0.
        for (ZelInt32 k = 0; k < fl->numShortTerm; ++k)
            if (fl->sortedShortTerm[k]->picOrderCnt < cur) k0 = k;
        Image **s = fl->sortedShortTerm;
        for (ZelInt32 k = k0; k >= 0; --k)
            if (Usable(s[k], useBase)) push(l0, &n0, s[k]);
        for (ZelInt32 k = k0 + 1; k < fl->numShortTerm; ++k)
            if (Usable(s[k], useBase)) push(l0, &n0, s[k]);
        for (ZelInt32 k = k0 + 1; k < fl->numShortTerm; ++k)
            if (Usable(s[k], useBase)) push(l1, &n1, s[k]);
        for (ZelInt32 k = k0; k >= 0; --k)
            if (Usable(s[k], useBase)) push(l1, &n1, s[k]);
        for (ZelInt32 k = 0; k < fl->numLongTerm; ++k)
            if (Usable(fl->sortedLongTerm[k], useBase)) {
                push(l0, &n0, fl->sortedLongTerm[k]);
                push(l1, &n1, fl->sortedLongTerm[k]);
            }
        // When all references lie on one side of the current picture, both lists come out equal.
        // Swapping the first two entries of list 1 gives it a different first choice: 8, 4, 0
        // becomes 4, 8, 0. With one entry there is nothing to swap.
        if (n1 >= 2 && n0 == n1 && std::memcmp(l0, l1, sizeof(Image *) * ZelSizeT(n0)) == 0) {
            Image *t = l1[0];
            l1[0] = l1[1];
            l1[1] = t;
        }
    }
    const auto lengthOf = [](ZelUint8 activeMinus1, ZelInt32 initial) {
        // The working length is the larger of the active count and the initial list, capped at 16.
        // Three initial pictures with one active entry give 3, so a command can still move any of
        // the three forward.
        ZelInt32 n = ZelInt32(activeMinus1) + 1;
        if (initial > n) n = initial;
        return n > kMaxCommands ? kMaxCommands : n;
    };
    const ZelInt32 len0 = lengthOf(sh->num_ref_idx_l0_active_minus1, n0);
    bool ok = true;
    if (sh->ref_pic_list_modification_flag_l0)
        ok = Modify(fl, sh, 0, l0, &fl->numRefIdx0, len0, picCount, useBase);
    ZelInt32 len1 = 0;
    if (ok && isB) {
        len1 = lengthOf(sh->num_ref_idx_l1_active_minus1, n1);
        if (sh->ref_pic_list_modification_flag_l1)
            ok = Modify(fl, sh, 1, l1, &fl->numRefIdx1, len1, picCount, useBase);
    }
    if (ok) {
        // Replaces any length left by the modification with what is really in the list: pictures
        // up to the first hole.
        fl->numRefIdx0 = LeadingPictures(l0, len0);
        fl->numRefIdx1 = isB ? LeadingPictures(l1, len1) : 0;
        // An empty list, or one led by a filler made for a skipped frame number, has no picture to
        // predict from and counts as a missing reference.
        if (fl->numRefIdx0 == 0 || l0[0]->nonExisting) ok = false;
        if (isB && (fl->numRefIdx1 == 0 || l1[0]->nonExisting)) ok = false;
    }
    if (!ok) {
        // On this failure the current picture is released as well, so the caller must not go on
        // decoding into it.
        if (image != nullptr) Release(image);
        return kMissing;
    }
    // Only the counts are lowered; pictures beyond them stay in the arrays.
    if (fl->numRefIdx0 > ZelInt32(maxEntries)) fl->numRefIdx0 = ZelInt32(maxEntries);
    if (fl->numRefIdx1 > ZelInt32(maxEntries)) fl->numRefIdx1 = ZelInt32(maxEntries);
    return kOk;
}

// The encoder's list with the modification commands that lead a decoder to it.
struct EncoderBuild {
    ZelFrameList *fl;
    ZelH264SliceHeader *sh;
    ZelUint32 maxEntries;
    // Index of the next command in the header. It can lag behind the list length, because a
    // plainly taken picture uses a list place but no command.
    int i = 0;
    // Frame number the next short-term difference is counted from, kept in step with the decoder's
    // chain. Long-term commands leave it alone.
    ZelUint32 picNumPred = 0;

    // With maxEntries 0 this is true from the start, so scans add nothing.
    bool Full() const { return fl->numRefIdx0 >= ZelInt32(maxEntries) || fl->numRefIdx0 >= kMaxCommands; }
    void AppendByCommand(Image *p)
    {
        if (i >= kMaxCommands || fl->numRefIdx0 >= kMaxCommands) return;
        sh->ref_pic_list_modification_flag_l0 = 1;
        sh->modification_of_pic_nums_idc[0][i] = 0;
        const ZelUint32 m = fl->maxFrameNum == 0 ? 1 : fl->maxFrameNum;
        // Every move is written as a subtraction, with wrapping covering larger numbers too. From
        // 5 to frameNum 7 with range 16: 5 - 7 - 1 + 32 = 29, and 29 % 16 = 13. The decoder
        // computes 5 - 14 = -9 and wraps it to 7.
        sh->abs_diff_pic_num_minus1[0][i] =
            ZelUint16((ZelInt64(picNumPred) - ZelInt64(p->frameNum) - 1 + 2 * ZelInt64(m)) % m);
        picNumPred = p->frameNum;
        fl->refPicList0[fl->numRefIdx0++] = p;
        ++i;
    }
    void Terminate()
    {
        // The position does not advance, so a later scan overwrites this end mark and continues
        // the same command list. When all 16 commands are used there is no place for a mark, and
        // the reader stops at its own limit.
        if (i < kMaxCommands) sh->modification_of_pic_nums_idc[0][i] = 3;
    }
    void TakePlainly(Image *p)
    {
        // Adds the picture without a command and without setting the modification flag. A null
        // picture is skipped and the list stays as it was.
        if (p != nullptr && fl->numRefIdx0 < kMaxCommands) fl->refPicList0[fl->numRefIdx0++] = p;
    }
    void Scan(ZelInt32 layer)
    {
        int appended = 0;
        // Walks from newest to oldest, so the nearest picture of the layer gets the smallest
        // reference index.
        for (ZelInt32 k = fl->numShortTerm - 1; k >= 0 && !Full() && appended < 100; --k)
            if (fl->shortTermList[k]->temporalId == layer) {
                AppendByCommand(fl->shortTermList[k]);
                ++appended;
            }
    }
    Image *NewestOfLayer(ZelInt32 layer) const
    {
        for (ZelInt32 k = fl->numShortTerm - 1; k >= 0; --k)
            if (fl->shortTermList[k]->temporalId == layer) return fl->shortTermList[k];
        return nullptr;
    }
    // Appends long-term pictures from the most recently written index backwards, continuing the
    // commands already in the header. If there are none, or the list is full, an end mark set
    // earlier stays in place.
    void LongTermPart()
    {
        if (fl->numLongTerm == 0 || Full()) return;
        const ZelInt64 n = fl->numberOfTL0RefFrames == 0 ? 1 : fl->numberOfTL0RefFrames;
        Image *order[ZEL_FRAME_LIST_ENTRIES];
        ZelInt64 age[ZEL_FRAME_LIST_ENTRIES];
        const ZelInt32 count = fl->numLongTerm;
        for (ZelInt32 k = 0; k < count; ++k) {
            order[k] = fl->longTermList[k];
            // Indices are reused in a ring of n, so age is the distance back from the last one
            // written. With n 3 and last index 1, index 1 has age 0, index 0 has age 1 and index 2
            // has age 2.
            const ZelInt64 a = (ZelInt64(fl->lastLongTermPicNumInLTL) + n - ZelInt64(order[k]->longTermFrameIdx)) % n;
            // An index far above the last one leaves a negative remainder, which is brought back
            // into 0 to n - 1.
            age[k] = a < 0 ? a + n : a;
        }
        for (ZelInt32 k = 0; k < count; ++k) {
            ZelInt32 best = k;
            for (ZelInt32 j = k + 1; j < count; ++j)
                if (age[j] < age[best]) best = j;
            // Both arrays are swapped together, because age[k] must keep describing order[k].
            std::swap(order[k], order[best]);
            std::swap(age[k], age[best]);
        }
        for (ZelInt32 k = 0; k < count; ++k) {
            // The list is also held to the buffer capacity, and no entry is added once the header
            // has no command left to describe it.
            if (Full() || fl->numRefIdx0 >= ZelInt32(fl->numRefFrames) || i >= kMaxCommands) break;
            sh->ref_pic_list_modification_flag_l0 = 1;
            sh->modification_of_pic_nums_idc[0][i] = 2;
            sh->long_term_pic_num[0][i] = ZelUint8(order[k]->longTermFrameIdx);
            fl->refPicList0[fl->numRefIdx0++] = order[k];
            ++i;
        }
        Terminate();
    }
};

void BuildEncoder(ZelFrameList *fl, ZelUint32 mode, ZelH264SliceHeader *sh, Image *image, ZelUint32 picCount,
                  bool allRef, ZelUint32 maxEntries)
{
    for (auto &e : fl->refPicList0) e = nullptr;
    // List and flag start empty, so that entries or commands of the previous slice cannot carry
    // over.
    fl->numRefIdx0 = 0;
    sh->ref_pic_list_modification_flag_l0 = 0;
    EncoderBuild b{fl, sh, maxEntries};
    // The chain of differences starts at the current picture's own number.
    b.picNumPred = image->frameNum;
    if (mode == 2) {
        // A single entry is the newest layer 0 picture and needs no command. For more entries the
        // list is spelled out by commands.
        if (maxEntries == 1) {
            b.TakePlainly(fl->lastPicOfLayer[0]);
        } else if (maxEntries != 0) {
            b.Scan(0);
            b.Terminate();
        }
        return;
    }
    if (mode == 3) {
        const ZelUint32 phase = picCount & 3;
        // With allRef, phase 2 is excluded: the odd picture just before it is then a reference as
        // well and would come ahead of layer 0, so the scan below names the picture by command.
        if ((phase == 1 || (phase == 2 && !allRef)) && maxEntries == 1) b.TakePlainly(fl->lastPicOfLayer[0]);
        if (phase == 3) {
            if (maxEntries < 2) {
                b.TakePlainly(fl->lastPicOfLayer[1]);
            } else if (fl->numRefIdx0 != ZelInt32(maxEntries)) {
                // Layer 1 comes first; the layer 0 scan further down then overwrites this end mark
                // and extends the list.
                b.Scan(1);
                b.Terminate();
            }
        }
        // Stops when the one allowed entry has been taken plainly or the list has no room, so that
        // the layer 0 scan cannot add to it.
        if ((maxEntries < 2 && fl->numRefIdx0 > 0) || b.Full()) return;
        b.Scan(0);
        b.Terminate();
        return;
    }
    // Four temporal layers with long-term TL0 pictures.
    const ZelInt32 c = image->cycleIndex;
    // In this mode cycleIndex keeps counting past 3 until the next long-term picture. Index 3 is
    // thus the first group, where no layer 1 picture exists yet, while 7, 11 and so on can use
    // one.
    if (c == 3) {
        if (maxEntries < 2) {
            b.TakePlainly(fl->lastPicOfLayer[2]);
            return;
        }
        if (Image *p = b.NewestOfLayer(2)) b.AppendByCommand(p);
        b.Terminate();
    } else if (c >= 5) {
        // Places 7, 11 and so on follow a layer 2 picture and put it first, then layer 1. The
        // other places from 5 onward begin with layer 1.
        if ((c & 3) == 3) {
            if (maxEntries == 1) {
                b.TakePlainly(fl->lastPicOfLayer[2]);
            } else if (maxEntries != 0) {
                if (Image *p = b.NewestOfLayer(2)) b.AppendByCommand(p);
                b.Terminate();
                if (!b.Full()) {
                    b.Scan(1);
                    b.Terminate();
                }
            }
        } else if (maxEntries == 1) {
            b.TakePlainly(fl->lastPicOfLayer[1]);
        } else if (maxEntries != 0) {
            b.Scan(1);
            b.Terminate();
        }
        if (fl->numLongTerm > 0)
            ZEL_ASSERT_TEXT(fl->lastLongTermPicNumInLTL >= 0, "fl->lastLongTermPicNumInLTL >= 0", "ZelFrameListBuild_",
                            kFile);
    }
    // Reached by indices 0, 1, 2 and 4 with an empty list, which then holds long-term pictures
    // alone. For the others it extends the list begun above.
    b.LongTermPart();
}

} // namespace

extern "C" {

// Builds the frame list in memory supplied by the caller and returns null on failure. The pool has
// numRefFrames + 3 images, the last of which is the disposable one.
ZelFrameList *ZelFrameListConstruct(ZelFrameList *fl, ZelUint32 numRefFrames, ZelUint32 width, ZelUint32 height,
                                    ZelUint32 imageExtra, ZelBool isEncoder, ZelUint32 numberOfTL0RefFrames,
                                    ZelAllocator *allocator)
{
    if (fl == nullptr) return nullptr;
    // maxFrameNum must be set by the caller beforehand; it is saved here because the clearing
    // below wipes the whole structure.
    const ZelUint32 maxFrameNum = fl->maxFrameNum;
    std::memset(static_cast<void *>(fl), 0, sizeof *fl);
    fl->maxFrameNum = maxFrameNum;
    fl->allocator = allocator;
    if (numRefFrames > ZEL_FRAME_LIST_MAX_REF_FRAMES) return nullptr;
    if (isEncoder)
        ZEL_ASSERT_TEXT(numberOfTL0RefFrames > 1, "numberOfTL0RefFrames > 1", "ZelFrameListConstruct", kFile);
    fl->numImages = numRefFrames + 3;
    const ZelSizeT arrayBytes = sizeof(Image *) * fl->numImages;
    fl->images = static_cast<Image **>(ZelAllocatorAllocate(allocator, arrayBytes));
    if (fl->images == nullptr) {
        // Keeps the count in agreement with the missing array.
        fl->numImages = 0;
        return nullptr;
    }
    // Places not filled yet must be null, since the clean-up after a failed image walks the whole
    // array.
    std::memset(static_cast<void *>(fl->images), 0, arrayBytes);
    fl->numRefFrames = numRefFrames;
    fl->numberOfTL0RefFrames = numberOfTL0RefFrames;
    for (ZelUint32 k = 0; k < fl->numImages; ++k) {
        auto *p = static_cast<Image *>(ZelAllocatorAllocate(allocator, sizeof(Image)));
        const ZelUint8 isRef = k + 1 == fl->numImages ? 0 : ZelUint8(isEncoder ? 1 : 0);
        if (p == nullptr || ZelH264CodecImageConstruct(p, width, height, ZEL_H264_REF_LUMA_MARGIN,
                                                       ZEL_H264_REF_CHROMA_MARGIN, imageExtra, false, isRef,
                                                       allocator) == nullptr) {
            // This image is not in the array yet, so the clean-up below cannot reach its memory.
            if (p != nullptr) ZelAllocatorDeallocate(allocator, p, sizeof(Image));
            ZelFrameListDestruct(fl); // the empty places of the array are skipped
            return nullptr;
        }
        p->imageId = fl->nextImageId++;
        fl->images[k] = p;
    }
    fl->disposablePicBuf = fl->images[fl->numImages - 1];
    // Acts as if the frame before number 0 had just been seen. With range 16 this is 15, so a
    // first picture numbered 0 shows no gap.
    fl->prevRefFrameNum = ZelInt32(fl->maxFrameNum - 1);
    // -1 means no long-term picture yet; adding 1 makes the first index 0.
    fl->lastLongTermPicNumInLTL = -1;
    fl->maxLongTermFrameIdx = isEncoder ? numberOfTL0RefFrames - 1 : 0;
    return fl;
}

void ZelFrameListDestruct(ZelFrameList *fl)
{
    // Makes a second call harmless, as the array pointer is cleared at the end. The structure
    // itself remains the caller's to free.
    if (fl == nullptr || fl->images == nullptr) return;
    // Must come before the images go, because the attached images are reached through them.
    ZelFrameListDeleteHmeImages(fl);
    for (ZelUint32 k = 0; k < fl->numImages; ++k) {
        if (fl->images[k] == nullptr) continue;
        ZelH264CodecImageDestruct(fl->images[k]);
        ZelAllocatorDeallocate(fl->allocator, fl->images[k], sizeof(Image));
    }
    // The array was allocated for numImages entries (construction and every growth).
    ZelAllocatorDeallocate(fl->allocator, fl->images, sizeof(Image *) * fl->numImages);
    fl->images = nullptr;
    fl->numImages = 0;
    fl->nextImageId = 0;
}

// Chooses a picture and its temporal layer and writes the marking commands that go with it into
// the slice header. The lists are not changed here: ZelAddFrameToDPBEnc carries the commands out
// after coding. Returns null for an unknown mode or when no image is free.
ZelH264CodecImage *ZelFrameListGetNewImageEnc(ZelFrameList *fl, ZelUint32 temporalMode, ZelH264SliceHeader *sh,
                                              ZelUint32 ignored, ZelUint32 frameNum, ZelUint8 isReference,
                                              ZelUint32 frameKind, ZelBool allRef, ZelBool dropLatestLongTerm,
                                              ZelBool codedAsNonIdr, ZelBool dropShortTermAtTl0)
{
    (void)ignored;
    // Clears what the previous picture left in the header, so that only commands written below
    // take effect.
    sh->no_output_of_prior_pics_flag = 0;
    sh->long_term_reference_flag = 0;
    sh->adaptive_ref_pic_marking_mode_flag = 0;
    sh->adaptive_ref_base_pic_marking_mode_flag = 0;
    sh->num_ref_idx_l0_active_minus1 = 0;
    sh->num_ref_idx_l1_active_minus1 = 0;
    const bool restart = frameKind == 1 || frameKind == 3;
    Image *p = nullptr;
    int op = 0;
    // Writes an operation 1 that removes the given short-term picture; the decoder finds it by its
    // distance from frameNum. Beyond kMaxCommands nothing is written.
    const auto mmco1 = [&](Image *e) {
        if (op >= kMaxCommands) return;
        sh->adaptive_ref_pic_marking_mode_flag = 1;
        sh->memory_management_control_operation[op] = 1;
        sh->difference_of_pic_nums_minus1[op] = ZelUint16(PicNumDiff(fl, frameNum, e) & 0xFF);
        ++op;
    };
    switch (temporalMode) {
    case 1:
        // Non-reference pictures share the one disposable image and so take no place from the
        // references.
        p = isReference ? TakeFree(fl) : fl->disposablePicBuf;
        if (p == nullptr) return nullptr;
        p->isReference = isReference;
        p->frameNum = frameNum;
        p->cycleIndex = 0;
        p->temporalId = 0;
        Release(p);
        return p;
    case 2: {
        if (restart) fl->temporalCycleCount = 0;
        const ZelInt32 count = fl->temporalCycleCount;
        const ZelInt32 phase = count & 1;
        // Odd pictures are not kept for prediction unless allRef is set, in which case they need
        // an image of their own.
        if (phase == 1 && !allRef) {
            p = fl->disposablePicBuf;
            p->isReference = 0;
        } else {
            p = TakeFree(fl);
            if (p == nullptr) return nullptr;
            p->isReference = 1;
        }
        p->cycleIndex = p->temporalId = phase;
        p->frameNum = frameNum;
        p->nonExisting = 0;
        fl->temporalCycleCount = count + 1;
        return p;
    }
    case 3: {
        if (restart) fl->temporalCycleCount = 0;
        const ZelInt32 count = fl->temporalCycleCount;
        const ZelInt32 phase = count & 3;
        const bool odd = phase == 1 || phase == 3;
        if (odd && !allRef) {
            p = fl->disposablePicBuf;
            p->isReference = 0;
            p->inUse = 0;
        } else {
            p = TakeFree(fl);
            if (p == nullptr) return nullptr;
            p->isReference = 1;
            p->inUse = 1;
        }
        p->frameNum = frameNum;
        p->cycleIndex = count;
        // Phases 0, 1, 2, 3 give layers 0, 2, 1, 2.
        p->temporalId = odd ? 2 : (phase == 2 ? 1 : 0);
        p->nonExisting = 0;
        // At the start of a cycle the upper layers are cleared from the buffer, so that the new
        // layer 0 picture does not push out older layer 0 pictures in their place.
        if (frameKind != 3 && fl->temporalCycleCount == 0) {
            for (ZelInt32 k = fl->numShortTerm - 1; k >= 0; --k)
                if (fl->shortTermList[k]->temporalId != 0) mmco1(fl->shortTermList[k]);
            const ZelInt32 written = op;
            // Number of layer 0 pictures that must go as well to leave one place for the new
            // picture. With 5 short-term entries, 3 already marked for removal and a capacity of
            // 2, this is 5 - 3 - 2 + 1 = 1.
            ZelInt32 more = fl->numShortTerm - written - ZelInt32(fl->numRefFrames) + 1;
            for (ZelInt32 k = fl->numShortTerm - 1; k >= 0 && more > 0; --k)
                if (fl->shortTermList[k]->temporalId == 0) {
                    mmco1(fl->shortTermList[k]);
                    --more;
                }
            sh->memory_management_control_operation[op] = 0;
        }
        fl->temporalCycleCount = (fl->temporalCycleCount + 1) & 3;
        return p;
    }
    case 4: {
        if (restart) fl->temporalCycleCount = 0;
        const ZelInt32 phase = fl->temporalCycleCount & 3;
        const bool odd = (phase & 1) != 0;
        const bool disposable = odd && !allRef;
        if (disposable) {
            p = fl->disposablePicBuf;
            p->isReference = 0;
        } else {
            p = TakeFree(fl);
            if (p == nullptr) return nullptr;
            p->isReference = 1;
        }
        Release(p);
        p->frameNum = frameNum;
        // Counts 0 to 4 give layers 0, 3, 2, 3, 1, and later groups of four repeat 3, 2, 3, 1.
        // Layer 0 thus appears only when the count has been restarted.
        p->temporalId = odd ? 3 : (phase == 2 ? 2 : (fl->temporalCycleCount != 0 ? 1 : 0));
        if (frameKind == 0) {
            p->inUse = disposable ? 0 : 1;
            p->isLongTerm = 0;
            p->nonExisting = 0;
            p->cycleIndex = fl->temporalCycleCount;
            // Not wrapped at 4, because the list construction distinguishes the first group after
            // a long-term picture from later ones.
            fl->temporalCycleCount += 1;
            return p;
        }
        p->inUse = 1;
        p->isLongTerm = 1;
        p->nonExisting = 0;
        if (frameKind == 3 && !codedAsNonIdr) {
            // The single flag stands for long-term index 0, so no command list is needed.
            sh->long_term_reference_flag = 1;
            p->longTermFrameIdx = 0;
        } else {
            const ZelUint32 n = fl->numberOfTL0RefFrames == 0 ? 1 : fl->numberOfTL0RefFrames;
            sh->adaptive_ref_pic_marking_mode_flag = 1;
            // The index limit is sent ahead of operation 6, so that the index assigned next
            // already lies within it.
            sh->memory_management_control_operation[op] = 4;
            sh->max_long_term_frame_idx_plus1[op] = ZelUint8(fl->numberOfTL0RefFrames);
            fl->maxLongTermFrameIdx = fl->numberOfTL0RefFrames - 1;
            ++op;
            // Indices go round the ring. With n 3, a last index of 2 gives 0, and so does the
            // initial -1. Reusing an index replaces the picture that held it.
            const ZelUint32 idx = ZelUint32(ZelInt64(fl->lastLongTermPicNumInLTL) + 1) % n;
            sh->memory_management_control_operation[op] = 6;
            sh->long_term_frame_idx[op] = ZelUint8(idx);
            p->longTermFrameIdx = idx;
            ++op;
            if (dropLatestLongTerm && fl->lastLongTermPicNumInLTL >= 0) {
                // The latest long-term picture is known by its LongTermFrameIdx, not its place.
                for (ZelInt32 k = 0; k < fl->numLongTerm; ++k)
                    if (fl->longTermList[k]->longTermFrameIdx == ZelUint32(fl->lastLongTermPicNumInLTL)) {
                        sh->memory_management_control_operation[op] = 2;
                        sh->mmco_long_term_pic_num[op] = ZelUint8(fl->longTermList[k]->longTermFrameIdx);
                        ++op;
                        break;
                    }
            }
            if (dropShortTermAtTl0) {
                // The two passes together remove all short-term pictures, upper layers first and
                // layer 0 last.
                for (ZelInt32 k = fl->numShortTerm - 1; k >= 0; --k)
                    if (fl->shortTermList[k]->temporalId != 0) mmco1(fl->shortTermList[k]);
                for (ZelInt32 k = fl->numShortTerm - 1; k >= 0; --k)
                    if (fl->shortTermList[k]->temporalId == 0) mmco1(fl->shortTermList[k]);
            }
            sh->memory_management_control_operation[op] = 0;
        }
        p->cycleIndex = 0;
        // This picture took place 0 of the cycle, so the next one starts at 1.
        fl->temporalCycleCount = 1;
        return p;
    }
    default:
        return nullptr;
    }
}

// Prefers a free image that nobody else shares, then enlarges the pool, and as a last resort takes
// a shared one with fresh storage. The image is not marked in use here; that happens when it is
// added to the buffer or held.
ZelH264CodecImage *ZelFrameListGetNewImageDec(ZelFrameList *fl, ZelUint32 frameNum, ZelUint8 isReference,
                                              ZelBool storesBaseRepresentation, ZelUint8 display,
                                              const ZelH264CodecImage *exclude)
{
    const auto search = [&](bool exclusive) -> ZelInt32 {
        for (ZelUint32 k = 0; k < fl->numImages; ++k) {
            Image *p = fl->images[k];
            // The excluded image is passed over even when it is free.
            if (p == exclude || p->inUse) continue;
            if (exclusive && !ZelH264CodecImageIsExclusive(p)) continue;
            return ZelInt32(k);
        }
        return -1;
    };
    ZelInt32 k = search(true);
    if (k < 0 && fl->numImages < ZEL_FRAME_LIST_MAX_IMAGES) {
        const ZelUint32 n = fl->numImages + 1;
        auto **array = static_cast<Image **>(ZelAllocatorAllocate(fl->allocator, sizeof(Image *) * n));
        if (array == nullptr) return nullptr;
        auto *p = static_cast<Image *>(ZelAllocatorAllocate(fl->allocator, sizeof(Image)));
        // The added image copies size and visible area from the first one, so that all images of
        // the pool match.
        const Image *first = fl->images[0];
        if (p == nullptr ||
            ZelH264CodecImageConstruct(p, first->image.width, first->image.height, ZEL_H264_REF_LUMA_MARGIN,
                                       ZEL_H264_REF_CHROMA_MARGIN, 0, false, 0, fl->allocator) == nullptr) {
            if (p != nullptr) ZelAllocatorDeallocate(fl->allocator, p, sizeof(Image));
            ZelAllocatorDeallocate(fl->allocator, array, sizeof(Image *) * n);
            return nullptr;
        }
        const ZelVideoCodecImage &f = first->image;
        if (f.visibleLeft != 0 || f.visibleTop != 0 || f.visibleWidth != f.width || f.visibleHeight != f.height)
            ZelH264CodecImageSetVisibleArea(p, f.visibleWidth, f.visibleHeight, f.visibleLeft, f.visibleTop);
        p->imageId = fl->nextImageId++;
        // Only pointers move to the larger array. The images keep their addresses, so the
        // reference lists stay valid. The old array is given up once nothing can fail any more.
        std::memcpy(static_cast<void *>(array), fl->images, sizeof(Image *) * fl->numImages);
        array[fl->numImages] = p;
        ZelAllocatorDeallocate(fl->allocator, fl->images, sizeof(Image *) * fl->numImages);
        fl->images = array;
        fl->numImages = n;
        k = search(true);
    }
    if (k < 0) {
        k = search(false);
        if (k < 0) return nullptr;
        // Somebody still holds the frame: the picture is decoded into fresh storage instead.
        if (!ZelH264CodecImageIsExclusive(fl->images[k]) && !ZelVideoCodecImageMakeWritable(&fl->images[k]->image))
            return nullptr;
    }
    Image *p = fl->images[k];
    fl->lastNewImageIndex = k;
    p->isReference = isReference;
    p->frameNum = frameNum;
    p->cycleIndex = 0;
    Release(p);
    // A picture that points to itself is one that stores its own base representation. Later steps
    // test the pointer for null to tell the two kinds apart.
    p->baseRepresentation = storesBaseRepresentation ? p : nullptr;
    p->display = display;
    return p;
}

// Records the picture as the latest of its layer and then applies one of three kinds of marking:
// the header's commands, the long-term flag, or plain short-term storage with the sliding window.
// The buffer must be within capacity before and after.
ZelH264Status ZelAddFrameToDPBEnc(ZelFrameList *fl, ZelUint32 temporalMode, const ZelH264SliceHeader *sh,
                                  ZelH264CodecImage *image)
{
    AssertCapacity(fl, "ZelAddFrameToDPBEnc");
    ZelH264CodecImageSetFreeFlagChained(image, 0);
    const ZelInt32 c = image->cycleIndex;
    switch (temporalMode) {
    case 2:
        fl->lastPicOfLayer[(c & 3) == 0 ? 0 : 1] = image;
        break;
    case 3:
        fl->lastPicOfLayer[(c & 3) == 0 ? 0 : ((c & 3) == 2 ? 1 : 2)] = image;
        break;
    case 4:
        // Only place 0 of the cycle holds a layer 0 picture in this mode; 4, 8 and so on belong to
        // layer 1.
        if (c == 0) {
            fl->lastPicOfLayer[0] = image;
            fl->lastLongTermPicNumInLTL = ZelInt32(image->longTermFrameIdx);
        } else {
            fl->lastPicOfLayer[(c & 3) == 0 ? 1 : ((c & 3) == 2 ? 2 : 3)] = image;
        }
        break;
    default:
        break;
    }
    image->inUse = 1;
    image->nonExisting = 0;
    if (sh->adaptive_ref_pic_marking_mode_flag) {
        ExecuteMarking(fl, sh, image, false, kRef);
    } else if (sh->long_term_reference_flag) {
        // A flush empties the lists even of the picture it keeps. One with a base representation
        // may already be listed through that base, so the flush is skipped for it.
        if (Total(fl) > 0 && image->baseRepresentation == nullptr) ZelFrameListFlush(fl, temporalMode, image);
        image->inUse = 1;
        image->isLongTerm = 1;
        image->longTermFrameIdx = 0;
        InsertLongTerm(fl, image, 0, kRef);
        // With the limit at 0, the sliding window that follows removes long-term pictures with any
        // higher index.
        fl->maxLongTermFrameIdx = 0;
        ZelFrameListSlidingWindow_(fl);
    } else {
        image->inUse = 1;
        image->isLongTerm = 0;
        // The new picture goes in before the window runs. It is the newest entry, so older ones
        // leave first.
        Append(fl->shortTermList, &fl->numShortTerm, image);
        image->refMarked = 1;
        ZelFrameListSlidingWindow_(fl);
    }
    fl->prevRefFrameNum = ZelInt32(image->frameNum);
    AssertCapacity(fl, "ZelAddFrameToDPBEnc");
    return kOk;
}

// Adds a decoded picture under one marking: base when storeBase is set, otherwise reference. Base
// commands run first, then the ordinary marking. The status may report a missing reference
// although the picture was stored.
ZelH264Status ZelAddFrameToDPBDec(ZelFrameList *fl, const ZelH264SliceHeader *sh, ZelH264CodecImage *image,
                                  ZelBool updateFrameNum, ZelBool storeBase, ZelUint8 *mmco5Seen)
{
    AssertCapacity(fl, "ZelAddFrameToDPBDec");
    const Marking m = storeBase ? kBase : kRef;
    if (storeBase) {
        if (sh->adaptive_ref_base_pic_marking_mode_flag) {
            const ZelUint8 *ops = sh->memory_management_base_control_operation;
            for (int i = 0; i < kMaxCommands && ops[i] != 0; ++i) {
                if (ops[i] == 1) {
                    const ZelInt64 x = WrapDown(
                        ZelInt64(image->frameNum) - (ZelInt64(sh->difference_of_base_pic_nums_minus1[i]) + 1),
                        fl->maxFrameNum);
                    for (ZelInt32 k = 0; k < fl->numShortTerm; ++k) {
                        if (ZelInt64(fl->shortTermList[k]->frameNum) == x && fl->shortTermList[k]->baseRefMarked) {
                            RemoveMarking(fl, fl->shortTermList, &fl->numShortTerm, k, kBase);
                            // Other entries with this frame number lose their link to the base
                            // just removed. Usable then accepts such a reference picture for base
                            // prediction in its place.
                            for (ZelInt32 j = 0; j < fl->numShortTerm; ++j)
                                if (ZelInt64(fl->shortTermList[j]->frameNum) == x)
                                    fl->shortTermList[j]->baseRepresentation = nullptr;
                            break;
                        }
                    }
                } else if (ops[i] == 2) {
                    const ZelUint32 idx = sh->long_term_base_pic_num[i];
                    for (ZelInt32 k = 0; k < fl->numLongTerm; ++k) {
                        if (fl->longTermList[k]->longTermFrameIdx == idx && fl->longTermList[k]->baseRefMarked) {
                            RemoveMarking(fl, fl->longTermList, &fl->numLongTerm, k, kBase);
                            for (ZelInt32 j = 0; j < fl->numLongTerm; ++j)
                                if (fl->longTermList[j]->longTermFrameIdx == idx)
                                    fl->longTermList[j]->baseRepresentation = nullptr;
                            break;
                        }
                    }
                }
            }
        } else {
            // Without base commands the window makes sure the buffer fits before the picture is
            // added.
            ZelFrameListSlidingWindow_(fl);
        }
    }
    bool mmco5 = false;
    ZelH264Status status = kOk;
    if (sh->adaptive_ref_pic_marking_mode_flag) {
        const MarkingResult r = ExecuteMarking(fl, sh, image, true, m);
        status = r.status;
        mmco5 = r.mmco5;
    } else if (sh->long_term_reference_flag) {
        if (Total(fl) > 0 && image->baseRepresentation == nullptr) ZelFrameListFlush(fl, 1, image);
        image->inUse = 1;
        image->isLongTerm = 1;
        image->longTermFrameIdx = 0;
        InsertLongTerm(fl, image, 0, m);
        fl->maxLongTermFrameIdx = 0;
        ZelFrameListSlidingWindow_(fl);
    } else {
        Append(fl->shortTermList, &fl->numShortTerm, image);
        image->*m = 1;
        image->inUse = 1;
        image->isLongTerm = 0;
        ZelFrameListSlidingWindow_(fl);
    }
    if (mmco5Seen != nullptr) *mmco5Seen = mmco5 ? 1 : 0;
    if (updateFrameNum) {
        // After operation 5 the picture counts as number 0, so the gap check for the next one
        // starts from there.
        if (mmco5) image->frameNum = 0;
        fl->prevRefFrameNum = ZelInt32(image->frameNum);
    }
    if (Total(fl) > ZelInt32(fl->numRefFrames)) {
        // Stream input may mark more than the buffer holds; it is trimmed so that the next
        // picture starts within capacity.
        Trim(fl);
        return kMissing;
    }
    return status;
}

// Empties both lists and releases the whole pool except the given picture, held pictures included.
// Even that picture loses its entries, so the caller must add it again.
void ZelFrameListFlush(ZelFrameList *fl, ZelUint32 temporalMode, ZelH264CodecImage *keep)
{
    for (int k = 0; k < 16; ++k) fl->refPicList0[k] = fl->refPicList1[k] = nullptr;
    for (ZelInt32 k = 0; k < fl->numShortTerm; ++k) {
        if (fl->shortTermList[k] != keep) Release(fl->shortTermList[k]);
        fl->shortTermList[k] = nullptr;
    }
    for (ZelInt32 k = 0; k < fl->numLongTerm; ++k) {
        if (fl->longTermList[k] != keep) Release(fl->longTermList[k]);
        fl->longTermList[k] = nullptr;
    }
    fl->numShortTerm = fl->numLongTerm = 0;
    fl->numRefIdx0 = fl->numRefIdx1 = 0;
    for (ZelUint32 k = 0; k < fl->numImages; ++k)
        if (fl->images[k] != keep) Release(fl->images[k]);
    if (fl->heldTarget != nullptr && fl->heldTarget != keep) Release(fl->heldTarget);
    if (fl->heldReference != nullptr && fl->heldReference != keep) Release(fl->heldReference);
    fl->heldTarget = fl->heldReference = nullptr;
    fl->firstRefOfLastSlice = nullptr;
    // These counters belong to the layered encoder modes; the decoder passes 1 and keeps its
    // values.
    if (temporalMode >= 2) {
        fl->maxLongTermFrameIdx = 1;
        fl->temporalCycleCount = 0;
        fl->lastLongTermPicNumInLTL = -1;
    }
}

// Stands fillers in for frame numbers skipped before this picture, so that the sliding window
// moves as if those frames had arrived. Returns a missing reference when no image is free, with
// the fillers made so far still listed.
ZelH264Status ZelFrameListFillFrameNumGap_(ZelFrameList *fl, ZelH264CodecImage *image, ZelUint32 *extraOut,
                                           ZelBool useBase)
{
    if (extraOut != nullptr) *extraOut = 0;
    // A zero range would make the remainders below divide by zero.
    if (fl->maxFrameNum == 0) return kOk;
    // Number of skipped frames. With range 16, previous number 14 and current 2: 16 + 2 - 1 - 14 =
    // 3, for the frames 15, 0 and 1.
    const ZelUint32 gap =
        (fl->maxFrameNum + image->frameNum - 1u - ZelUint32(fl->prevRefFrameNum)) % fl->maxFrameNum;
    // So many fillers would push out all short-term pictures anyway, so the list is emptied
    // directly. Long-term pictures stay.
    if (gap >= fl->numRefFrames) {
        ReleaseAll(fl, fl->shortTermList, &fl->numShortTerm);
        fl->prevRefFrameNum = ZelInt32(image->frameNum);
        return kOk;
    }
    ZelUint32 last = ZelUint32(fl->prevRefFrameNum);
    for (ZelUint32 i = 1; i <= gap; ++i) {
        Image *p = nullptr;
        // The current picture may not be marked in use yet, so it has to be ruled out by its
        // address.
        for (ZelUint32 k = 0; k < fl->numImages && p == nullptr; ++k)
            if (fl->images[k] != image && !fl->images[k]->inUse) p = fl->images[k];
        if (p == nullptr) return kMissing;
        p->isReference = 1;
        p->inUse = 1;
        p->isLongTerm = 0;
        p->refMarked = useBase ? 0 : 1;
        p->baseRefMarked = useBase ? 1 : 0;
        p->frameNum = (ZelUint32(fl->prevRefFrameNum) + i) % fl->maxFrameNum;
        p->cycleIndex = 0;
        // Lets list construction refuse a list that begins with this picture, as it has no decoded
        // content.
        p->nonExisting = 1;
        last = p->frameNum;
        Append(fl->shortTermList, &fl->numShortTerm, p);
        // Run after each filler, not once at the end: it releases old pictures, which the next
        // round may need as free images.
        ZelFrameListSlidingWindow_(fl);
    }
    fl->prevRefFrameNum = ZelInt32(last);
    return kOk;
}

void ZelFrameListSlidingWindow_(ZelFrameList *fl)
{
    // Long-term pictures beyond the limit go first, so that they do not cost a short-term picture
    // its place.
    RemoveLongTermAbove(fl, fl->maxLongTermFrameIdx);
    Trim(fl);
}

// Moves the short-term entries with this frame number, the picture and its base, to the long-term
// list under one index. They are not released in between. Returns a missing reference if nothing
// matched.
ZelH264Status ZelFrameListMarkLongTerm_(ZelFrameList *fl, ZelInt32 picNumX, ZelUint32 longTermFrameIdx)
{
    const ZelInt64 x = WrapDown(picNumX, fl->maxFrameNum);
    Image *picture = nullptr;
    Image *base = nullptr;
    bool found = false;
    for (ZelInt32 k = 0; k < fl->numShortTerm;) {
        Image *p = fl->shortTermList[k];
        if (ZelInt64(p->frameNum) != x) {
            ++k;
            continue;
        }
        found = true;
        RemoveAt(fl->shortTermList, &fl->numShortTerm, k);
        // The first entry with the reference marking is the picture, another one its base. If one
        // image fills both entries, the first visit clears its reference marking, so the second
        // visit takes it as the base.
        if (p->refMarked && picture == nullptr) {
            picture = p;
            p->refMarked = 0;
        } else {
            base = p;
            p->baseRefMarked = 0;
        }
    }
    if (base != nullptr) {
        base->isLongTerm = 1;
        base->longTermFrameIdx = longTermFrameIdx;
        // The base goes in first, while the reference marking is still cleared. The picture
        // inserted next therefore does not match that entry and gets its own.
        InsertLongTerm(fl, base, longTermFrameIdx, kBase);
    }
    if (picture != nullptr) {
        picture->isLongTerm = 1;
        picture->longTermFrameIdx = longTermFrameIdx;
        InsertLongTerm(fl, picture, longTermFrameIdx, kRef);
    }
    return found ? kOk : kMissing;
}

ZelUint32 ZelFrameListGetNumRefFrames(ZelUint32 temporalMode, ZelUint32 n, ZelUint32 allRef)
{
    switch (temporalMode) {
    case 1: return n;
    case 2: return n + allRef;
    case 3: return n + allRef + 1;
    // allRef is used as a number and should be 0 or 1. For n 4 with allRef 1 this gives 5 + 2 = 7;
    // n 1 and n 2 both give 3 without it.
    case 4: return (n == 1 ? 3 : n + 1) + 2 * allRef;
    default: return 2;
    }
}

// Makes the held reference the single entry of list 0. With none held the list stays as it is, and
// a held picture no longer in use is an error.
ZelH264Status ZelFrameListUseHeldReference(ZelFrameList *fl)
{
    if (fl->heldReference == nullptr) return kOk;
    if (!fl->heldReference->inUse) return ZEL_H264_STATUS_GeneralError;
    fl->refPicList0[0] = fl->heldReference;
    fl->numRefIdx0 = 1;
    return kOk;
}

void ZelFrameListHold(ZelFrameList *fl, ZelH264CodecImage *target, ZelH264CodecImage *reference)
{
    // The old pair is saved and the new one set before anything is dropped, because Drop spares
    // what is held now. A picture held both before and after is kept.
    Image *former[] = {fl->heldTarget, fl->heldReference};
    fl->heldTarget = target;
    fl->heldReference = reference;
    // Keeps the search for a new image from handing out the picture while it is held.
    if (target != nullptr) target->inUse = 1;
    // A picture held before that left the buffer while it was held was kept for the late slices
    // of a picture that can no longer get them.
    for (Image *p : former)
        if (p != nullptr) Drop(fl, p);
}

ZelH264Status ZelFrameListReleaseHeld(ZelFrameList *fl)
{
    if (fl == nullptr) return kOk;
    // Releases directly instead of through Drop, which would spare these pictures because they
    // still count as held at this point.
    for (Image *p : {fl->heldTarget, fl->heldReference})
        if (p != nullptr && !Listed(fl, p)) Release(p);
    fl->heldTarget = fl->heldReference = nullptr;
    // Puts back the first list entry, which ZelFrameListUseHeldReference may have replaced.
    if (fl->firstRefOfLastSlice != nullptr) fl->refPicList0[0] = fl->firstRefOfLastSlice;
    return kOk;
}

void ZelFrameListSetVisibleArea(ZelFrameList *fl, ZelUint32 top, ZelUint32 bottom, ZelUint32 left, ZelUint32 right)
{
    for (ZelUint32 k = 0; k < fl->numImages; ++k) ZelH264CodecImageSetCropping(fl->images[k], top, bottom, left, right);
}

// Attaches a second image of the same size to each pool image that lacks one, so it can be called
// again after the pool has grown.
ZelH264Status ZelFrameListCreateHmeImages(ZelFrameList *fl, ZelAllocator *allocator)
{
    for (ZelUint32 k = 0; k < fl->numImages; ++k) {
        Image *p = fl->images[k];
        if (p->hmeImage != nullptr) continue;
        Image *c = ZelH264CodecImageCreate(p->image.width, p->image.height, ZEL_H264_REF_LUMA_MARGIN,
                                           ZEL_H264_REF_CHROMA_MARGIN, allocator);
        if (c == nullptr) {
            // A failure removes all attached images, including those from earlier calls, so the
            // pool is never left half equipped.
            ZelFrameListDeleteHmeImages(fl);
            return ZEL_H264_STATUS_MemoryAllocationError;
        }
        p->hmeImage = c;
        // The two images are linked both ways, and the deletion has to clear the parent's pointers
        // again.
        p->image.next = &c->image;
        c->hmeParent = p;
    }
    return kOk;
}

void ZelFrameListDeleteHmeImages(ZelFrameList *fl)
{
    for (ZelUint32 k = 0; k < fl->numImages; ++k) {
        Image *p = fl->images[k];
        // Empty places occur when construction failed halfway and the clean-up runs over the
        // partly filled array.
        if (p == nullptr || p->hmeImage == nullptr) continue;
        ZelH264CodecImageDelete(p->hmeImage);
        p->hmeImage = nullptr;
        p->image.next = nullptr;
    }
}

// Mode 1 selects the decoder's construction, which can fail; the other modes build the encoder's
// list and report success. picCount is the starting picture number for the decoder's commands, but
// in mode 3 its low two bits give the place in the cycle.
ZelH264Status ZelFrameListBuild_(ZelFrameList *fl, ZelUint32 mode, ZelH264SliceHeader *sh, ZelH264CodecImage *image,
                                 ZelUint32 picCount, ZelBool isBSlice, ZelUint32 ignored, ZelBool gapCheckOff,
                                 ZelBool gapsAllowed, ZelBool allRef, ZelBool useBase, ZelUint32 maxEntries)
{
    (void)ignored;
    ZEL_ASSERT_TEXT(mode >= 1 && mode <= 4, "ZEL_FALSE", "ZelFrameListBuild_", kFile);
    if (mode == 1)
        return BuildDecoder(fl, sh, image, picCount, isBSlice, gapCheckOff, gapsAllowed, useBase, maxEntries);
    BuildEncoder(fl, mode, sh, image, picCount, allRef, maxEntries);
    return kOk;
}

ZelH264Status ZelFrameListUpdateIntra_(ZelFrameList *fl, ZelH264CodecImage *image, ZelUint32 *extraOut,
                                       ZelBool useBase)
{
    // The gap is handled for intra pictures too, since later pictures rely on the buffer having
    // moved on. The lists are cleared even when this step fails, and the status is returned
    // afterwards.
    const ZelH264Status s = ZelFrameListFillFrameNumGap_(fl, image, extraOut, useBase);
    for (auto &e : fl->refPicList0) e = nullptr;
    for (auto &e : fl->refPicList1) e = nullptr;
    fl->numRefIdx0 = fl->numRefIdx1 = 0;
    return s;
}

} // extern "C"
