#include "Video/CodecCommon/ZelFrameInterpolation.h"

#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelSharedPtr.h"
#include "Video/Common/ZelVideoRotate.h"

#define FILE_ "Video/CodecCommon/ZelFrameInterpolation"

namespace {

constexpr ZelUint32 kMinGap = 2340, kMaxGap = 3599;

void ReleaseBlock(void *data, ZelUint32 size, void *allocator)
{
    ZelAllocatorDeallocate(static_cast<ZelAllocator *>(allocator), data, size);
}

// An I420 frame of the pool's size with a border of the full margin around every plane.
bool MakePoolFrame(ZelFrameInterpolation *s, ZelFrameInterpolationEntry *e)
{
    const ZelUint64 w = s->width, h = s->height, m = s->margin, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const ZelUint64 lumaSize = (w + 2 * m) * (h + 2 * m), chromaSize = (cw + 2 * m) * (ch + 2 * m);
    const ZelUint64 total = lumaSize + 2 * chromaSize;
    if (total > 0x7FFFFFFF) return false;
    auto *block = static_cast<ZelUint8 *>(ZelAllocatorAllocate(s->allocator, ZelSizeT(total)));
    if (block == nullptr) return false;
    ZelVideoPlane planes[3];
    ZelUint8 *at = block;
    for (int p = 0; p < 3; ++p) {
        const ZelUint64 pw = p == 0 ? w : cw, ph = p == 0 ? h : ch, pitch = pw + 2 * m;
        planes[p] = {at, ZelUint32(pitch * (ph + 2 * m)), ZelUint32(pw), ZelUint32(ph), ZelUint32(pitch), 1,
                     ZelUint32(m * pitch + m)};
        at += planes[p].size;
    }
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    if (ZelVideoFrameConstructFromBuffer(&e->frame, &i420, block, ZelUint32(total), s->allocator, ReleaseBlock,
                                         s->width, s->height, planes, 3, nullptr, s->allocator) == nullptr) {
        ZelAllocatorDeallocate(s->allocator, block, ZelSizeT(total));
        return false;
    }
    ZelDecodedImageInfoConstructDefault(&e->info);
    e->valid = 1;
    return true;
}

void ReleasePool(ZelFrameInterpolation *s)
{
    for (ZelUint32 i = 0; i < s->count; ++i) {
        ZelVideoFrameDestruct(&s->entries[i].frame);
        s->entries[i].valid = 0;
    }
    s->count = 0;
}

bool IsFree(const ZelFrameInterpolationEntry &e) { return ZelSharedPtrGetUseCount(&e.frame.base.sp) == 1; }

// The columns and rows that the pairwise mean leaves out of an odd-sized picture come from the
// newer picture.
void CopyOddTail(const ZelVideoFrame *newer, const ZelVideoFrame *out)
{
    const ZelVideoFrameImpl *n = ZelVideoFrameGetImpl(newer), *o = ZelVideoFrameGetImpl(out);
    const ZelUint32 w = o->width, h = o->height;
    for (int p = 0; p < 3; ++p) {
        const ZelUint32 pw = p == 0 ? w : (w + 1) / 2, ph = p == 0 ? h : (h + 1) / 2;
        const ZelUint32 aw = p == 0 ? w / 2 * 2 : w / 2, ah = p == 0 ? h / 2 * 2 : h / 2;
        const ZelVideoPlane &np = n->planes[p], &op = o->planes[p];
        const ZelUint8 *src = np.buffer + np.offset;
        ZelUint8 *dst = op.buffer + op.offset;
        for (ZelUint32 y = 0; y < ph; ++y) {
            const ZelUint32 from = y < ah ? aw : 0;
            if (pw > from) std::memcpy(dst + ZelSizeT(y) * op.pitch + from, src + ZelSizeT(y) * np.pitch + from, pw - from);
        }
    }
}

} // namespace

extern "C" {

ZelFrameInterpolation *ZelFrameInterpolationConstruct(ZelFrameInterpolation *s, ZelAllocator *allocator, ZelUint32 margin,
                                                      ZelUint32 secondMargin)
{
    s->entries = static_cast<ZelFrameInterpolationEntry *>(
        ZelAllocatorAllocate(allocator, sizeof(ZelFrameInterpolationEntry) * ZEL_FRAMEINTERPOLATION_POOL_SIZE));
    if (s->entries == nullptr) return nullptr;
    if (ZelVideoFrameConstructDefault(&s->previous.frame, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, s->entries, sizeof(ZelFrameInterpolationEntry) * ZEL_FRAMEINTERPOLATION_POOL_SIZE);
        return nullptr;
    }
    for (ZelUint32 i = 0; i < ZEL_FRAMEINTERPOLATION_POOL_SIZE; ++i) {
        ZelDecodedImageInfoConstructDefault(&s->entries[i].info);
        s->entries[i].valid = 0;
    }
    ZelDecodedImageInfoConstructDefault(&s->previous.info);
    s->previous.valid = 0;
    s->count = s->index = 0;
    s->width = s->height = s->visibleWidth = s->visibleHeight = 0;
    s->margin = margin;
    s->secondMargin = secondMargin;
    s->waiting = 0;
    s->allocator = allocator;
    return s;
}

void ZelFrameInterpolationDestruct(ZelFrameInterpolation *s)
{
    ReleasePool(s);
    ZelAllocatorDeallocate(s->allocator, s->entries, sizeof(ZelFrameInterpolationEntry) * ZEL_FRAMEINTERPOLATION_POOL_SIZE);
    s->entries = nullptr;
    ZelVideoFrameDestruct(&s->previous.frame);
    s->previous.valid = 0;
}

ZelUint32 ZelFrameInterpolationGetNumFrames(const ZelFrameInterpolation *s) { return s->waiting; }

void ZelFrameInterpolationGetFrame(ZelFrameInterpolation *s, ZelVideoFrame *frame, ZelDecodedImageInfo *info)
{
    if (s->waiting == 0) return;
    ZelVideoFrameAssign(frame, &s->entries[s->index].frame);
    *info = s->entries[s->index].info;
    --s->waiting;
}

void ZelFrameInterpolationInterpolate_(ZelFrameInterpolation *s, const ZelVideoFrame *decodedImg,
                                       const ZelDecodedImageInfo *info)
{
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(decodedImg);
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    ZEL_ASSERT_TEXT(ZelMediaFormatToFourCC(&impl->base.format) == ZelMediaFormatToFourCC(&i420),
                    "ZelMediaFormatToFourCC(ZelVideoFrameGetFormat(decodedImg)) == ZEL_MEDIAFORMAT_I420", __func__, FILE_);
    const ZelUint32 w = impl->width, h = impl->height;
    if (s->count == 0 || w != s->width || h != s->height) {
        ReleasePool(s);
        s->previous.valid = 0;
        s->width = s->visibleWidth = w;
        s->height = s->visibleHeight = h;
        s->index = 0;
        for (ZelUint32 i = 0; i < ZEL_FRAMEINTERPOLATION_RESET_FRAMES && MakePoolFrame(s, &s->entries[i]); ++i) ++s->count;
        if (s->count == 0) return;
    } else if (s->previous.valid) {
        const ZelUint32 gap = info->timestamp - s->previous.info.timestamp;
        if (gap >= kMinGap && gap <= kMaxGap) {
            ZelUint32 chosen = s->count;
            for (ZelUint32 i = 0; i < s->count && chosen == s->count; ++i)
                if (IsFree(s->entries[i])) chosen = i;
            bool writable = true;
            if (chosen == s->count) {
                if (s->count < ZEL_FRAMEINTERPOLATION_POOL_SIZE && MakePoolFrame(s, &s->entries[s->count])) {
                    ++s->count;
                    chosen = 0;
                    for (ZelUint32 i = 1; i < s->count; ++i)
                        if (s->entries[i].info.timestamp < s->entries[chosen].info.timestamp) chosen = i;
                } else {
                    chosen = s->count - 1;
                }
                writable = ZelVideoFrameMakeWritable(&s->entries[chosen].frame);
            }
            // Without memory for a frame of its own, the shared one is left alone: no picture this time.
            if (writable) {
                s->index = chosen;
                ZelFrameInterpolationEntry &e = s->entries[chosen];
                ZelVideoFrameAverage(&s->previous.frame, decodedImg, &e.frame);
                CopyOddTail(decodedImg, &e.frame);
                e.info.interpolated = 1;
                e.info.concealed = 0;
                e.info.timestamp = s->previous.info.timestamp + (gap + 1) / 2;
                e.info.rotation = s->previous.info.rotation < info->rotation ? s->previous.info.rotation : info->rotation;
                s->waiting = 1;
            }
        }
    }
    ZelVideoFrameAssign(&s->previous.frame, decodedImg);
    s->previous.info = *info;
    s->previous.valid = 1;
}

} // extern "C"
