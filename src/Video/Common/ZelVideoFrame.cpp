/*
 * Builds and edits video frames: shared handles on an implementation that holds a pixel buffer,
 * plane records and a property set. A four-character format code picks a layout family, and that
 * family decides how plane sizes, offsets, crops and fit tests are worked out. Constructors either
 * copy the caller's planes into a new buffer or adopt the caller's buffer, and then put the first
 * handle on the result. Crop and format deduction rewrite only the records, never the pixels, and
 * handles that share the implementation see the change. Setters and getters work on the property
 * set under its lock, and multi-value setters go through one common routine.
 */
#include "Video/Common/ZelVideoFrame.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Media/Common/ZelMediaFrameInternal.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Utils/ZelString.h"
#include "Video/Common/ZelVideoCommon.h"

namespace {

constexpr const char *kFile = "Video/Common/ZelVideoFrame";
constexpr const char *kInlineFile = "Video/Common/ZelVideoFrameInline";
// No layout may exceed this, so no size wraps on its way into the 32-bit plane records.
constexpr std::uint64_t kMaxLayoutBytes = std::uint64_t(1) << 31;

// Packs four characters with the first in the lowest byte, so the value does not depend on the
// machine's byte order. "I420" gives 0x30323449. The array type takes only literals of exactly
// four characters, and being constexpr lets the result serve as a case label.
constexpr ZelUint Code(const char (&t)[5])
{
    return ZelUint(std::uint8_t(t[0])) | ZelUint(std::uint8_t(t[1])) << 8 | ZelUint(std::uint8_t(t[2])) << 16 |
           ZelUint(std::uint8_t(t[3])) << 24;
}

// The layout families. Planar has luma and two chroma planes, SemiPlanar has luma and one plane of
// chroma pairs, Packed has a single plane, and Compressed has no rows at all. None marks a format
// that cannot be laid out here.
enum class Kind { None, Planar, SemiPlanar, Packed, Compressed, M420 };

struct FormatInfo {
    Kind kind;
    // How many planes the layout writes, and so the least a caller's array or a frame must have.
    ZelUint32 planes;
    // Bytes per pixel in a packed plane, used to turn pixel columns into byte columns. It is 0 for
    // compressed data, where no such conversion exists.
    ZelUint32 depth;
};

// The one place that ties format codes to layouts. A code added here is at once accepted by the
// layout, crop, fit and margin functions, so its kind, plane count and depth must all be right
// together. An unknown code gives None with zero planes.
FormatInfo Lookup(const ZelMediaFormat *format)
{
    switch (ZelMediaFormatToFourCC(format)) {
    case Code("I420"):
    case Code("YU12"):
        return {Kind::Planar, 3, 1};
    case Code("NV12"):
    case Code("NV21"):
    case Code("420f"):
    case Code("420v"):
        return {Kind::SemiPlanar, 2, 1};
    case Code("YUYV"):
    case Code("YUY2"):
    case Code("yuvs"):
    case Code("UYVY"):
    case Code("HDYC"):
    case Code("2vuy"):
    case Code("yuv2"):
        // Two pixels share four bytes in these formats, hence a depth of 2.
        return {Kind::Packed, 1, 2};
    case Code("24BG"):
    case Code("raw "):
        return {Kind::Packed, 1, 3};
    case Code("BGRA"):
    case Code("RGBA"):
    case Code("ARGB"):
    case Code("BYR2"):
        return {Kind::Packed, 1, 4};
    // One byte a pixel, as the Bayer kernel reads it.
    case Code("BYR1"):
        return {Kind::Packed, 1, 1};
    // Two lines of luma and one of interleaved chroma for every pair of rows.
    case Code("M420"):
        return {Kind::M420, 1, 1};
    case Code("JPEG"):
    case Code("MJPG"):
    case Code("dmb1"):
        return {Kind::Compressed, 1, 0};
    default:
        return {Kind::None, 0, 0};
    }
}

// True for the code I420 alone. YU12 has the same planar layout in Lookup but does not pass here,
// so it gets neither the pitch alignment and padding of BuildOwned nor the stride deduction.
bool IsI420(const ZelMediaFormat *format)
{
    return ZelMediaFormatToFourCC(format) == Code("I420");
}

// Rounds up, so an odd size keeps a chroma sample for its last column or row: 5 gives 3, 4 gives
// 2.
constexpr std::uint64_t Half(std::uint64_t v)
{
    return (v + 1) / 2;
}

// The next multiple of m at or above v: 100 with m = 16 gives 115 / 16 * 16 = 112. m must not be
// 0.
constexpr std::uint64_t RoundUp(std::uint64_t v, std::uint64_t m)
{
    return (v + m - 1) / m * m;
}

// Narrows 64-bit results to the 32-bit record. The layout code calls it on scratch records and
// drops them if the total then turns out to be above kMaxLayoutBytes.
void SetPlane(ZelVideoPlane *p, ZelUint8 *buffer, std::uint64_t size, std::uint64_t width, std::uint64_t height,
              std::uint64_t pitch, std::uint64_t offset)
{
    p->buffer = buffer;
    p->size = ZelUint32(size);
    p->width = ZelUint32(width);
    p->height = ZelUint32(height);
    p->pitch = ZelUint32(pitch);
    p->pixelStride = 1;
    p->offset = ZelUint32(offset);
}

// Wrap registers &impl->base with the handle, and the cast back from void pointer relies on base
// lying at the very start of ZelVideoFrameImpl. Keep it the first member.
ZelVideoFrameImpl *Impl(const ZelVideoFrame *frame)
{
    return static_cast<ZelVideoFrameImpl *>(frame->base.sp.object);
}

// Handed to the shared handle as its deleter, and also called directly by Wrap on failure. The
// base is destructed before its memory goes back, and the size passed must match the one NewImpl
// asked for.
void DeleteImpl(void *object, ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelVideoFrameImpl *>(object);
    ZelMediaFrameImplDestruct(&impl->base);
    ZelAllocatorDeallocate(allocator, impl, sizeof(ZelVideoFrameImpl));
}

// Zeroed memory means that plane records no one fills later read as null buffers with zero sizes.
// The base is still unbuilt, so until its construct call succeeds the block must be freed with a
// plain deallocate and not with DeleteImpl.
ZelVideoFrameImpl *NewImpl(ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelVideoFrameImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelVideoFrameImpl)));
    if (impl != nullptr) std::memset(static_cast<void *>(impl), 0, sizeof(*impl));
    return impl;
}

// The first handle on a built implementation; on failure the implementation is destroyed
// (a borrowed buffer is then not released: it stays the caller's).
ZelVideoFrame *Wrap(ZelVideoFrame *frame, ZelVideoFrameImpl *impl, ZelAllocator *allocator, bool borrowed)
{
    if (ZelMediaFrameConstructFromImpl(&frame->base, &impl->base, DeleteImpl, allocator) != nullptr) return frame;
    if (borrowed) impl->base.release = nullptr;
    DeleteImpl(impl, allocator);
    return nullptr;
}

// Builds an implementation with a buffer of its own laid out like planes; copies the given
// planes that have a buffer when copy is set. NULL, nothing held, on failure.
ZelVideoFrameImpl *BuildOwned(const ZelMediaFormat *format, ZelUint32 width, ZelUint32 height,
                              const ZelVideoPlane *planes, ZelUint32 planeCount, const ZelProperties *properties,
                              ZelAllocator *allocator, bool copy)
{
    // Checked before the copy below, since laid has room for no more planes than this.
    if (planeCount > ZEL_VIDEOFRAME_MAX_PLANES) return nullptr;
    ZelVideoPlane laid[ZEL_VIDEOFRAME_MAX_PLANES] = {};
    std::copy(planes, planes + planeCount, laid);
    const bool i420 = IsI420(format);
    // I420 planes are brought to pitches of a multiple of 16 for luma and 8 for chroma. With
    // pitches of 100, 50 and 50, p becomes 112, so luma gets 112 and each chroma plane 56. A plane
    // whose pitch already fits keeps it, even when another one changes.
    if (i420 && planeCount == 3) {
        const bool lumaOff = laid[0].pitch % 16 != 0;
        const bool chromaOff = laid[1].pitch % 8 != 0 || laid[2].pitch % 8 != 0;
        if (lumaOff || chromaOff) {
            // The new luma pitch covers twice each chroma pitch too, so no chroma row shrinks.
            std::uint64_t p = std::max<std::uint64_t>(
                {laid[0].pitch, 2 * std::uint64_t(laid[1].pitch), 2 * std::uint64_t(laid[2].pitch)});
            p = RoundUp(p, 16);
            for (ZelUint32 i = 0; i < 3; ++i) {
                ZelVideoPlane &pl = laid[i];
                const bool off = pl.pitch % (i == 0 ? 16 : 8) != 0;
                // A pitch of 0 counts as aligned because 0 % 16 is 0, and testing it here also
                // guards the divisions below.
                if (!off || pl.pitch == 0) continue;
                const std::uint64_t np = i == 0 ? p : p / 2;
                // Keeps the same row and column under the new pitch. Offset 205 with pitch 100 is
                // row 2, column 5, and moves to 2 * 112 + 5 = 229.
                const std::uint64_t offset = std::uint64_t(pl.offset / pl.pitch) * np + pl.offset % pl.pitch;
                // Counts rows, rounding a partial last one up, and gives each the new pitch: 1000
                // bytes at pitch 100 are 10 rows, so 1120 bytes at pitch 112.
                const std::uint64_t size = (std::uint64_t(pl.size) + pl.pitch - 1) / pl.pitch * np;
                if (offset >= kMaxLayoutBytes || size > kMaxLayoutBytes) return nullptr;
                pl.offset = ZelUint32(offset);
                pl.size = ZelUint32(size);
                pl.pitch = ZelUint32(np);
                pl.pixelStride = 1;
            }
        }
    }
    // Each I420 plane may need up to 15 bytes of padding to start on a 16-byte address. The 64
    // extra bytes cover that for up to four planes.
    std::uint64_t total = i420 ? 64 : 0;
    for (ZelUint32 i = 0; i < planeCount; ++i) total += laid[i].size;
    if (total > kMaxLayoutBytes) return nullptr;

    ZelVideoFrameImpl *impl = NewImpl(allocator);
    if (impl == nullptr) return nullptr;
    if (ZelMediaFrameImplConstruct(&impl->base, nullptr, ZelUint32(total), format, ZEL_MEDIATYPE_Video, properties,
                                   allocator) == nullptr) {
        // The base was not built, so only the raw block is given back.
        ZelAllocatorDeallocate(allocator, impl, sizeof(ZelVideoFrameImpl));
        return nullptr;
    }
    impl->width = width;
    impl->height = height;
    impl->numPlanes = planeCount;
    auto *at = static_cast<ZelUint8 *>(impl->base.data);
    for (ZelUint32 i = 0; i < planeCount; ++i) {
        if (i420) {
            // The padding is worked out from the actual address and not from the position in the
            // buffer, because the allocation itself may not start on a multiple of 16.
            const auto addr = reinterpret_cast<std::uintptr_t>(at);
            at += RoundUp(addr, 16) - addr;
        }
        impl->planes[i] = laid[i];
        // The caller's buffer pointer is replaced in the copied record. A plane of size 0 gets
        // null, which also keeps the copy loop below away from it.
        impl->planes[i].buffer = laid[i].size != 0 ? at : nullptr;
        at += laid[i].size;
    }
    if (!copy) return impl;
    for (ZelUint32 i = 0; i < planeCount; ++i) {
        const ZelVideoPlane &src = planes[i];
        const ZelVideoPlane &dst = impl->planes[i];
        if (src.buffer == nullptr || dst.buffer == nullptr) continue;
        // Without a pitch there are no rows, as with compressed data, so the plane is copied as
        // one run, limited to the smaller size.
        if (dst.pitch == 0) {
            std::memcpy(dst.buffer, src.buffer, std::min(src.size, dst.size));
            continue;
        }
        if (src.pitch == 0) continue;
        const ZelUint32 srcColumn = src.offset % src.pitch;
        const ZelUint32 dstColumn = dst.offset % dst.pitch;
        // Copies from the first visible column to the end of the shorter row. With column 5 and
        // pitches of 100 and 112 that is min(95, 107) = 95 bytes. Bytes left of that column and
        // rows above the offset are not copied.
        const ZelUint32 bytes = std::min(src.pitch - srcColumn, dst.pitch - dstColumn);
        for (ZelUint32 y = 0; y < src.height; ++y) {
            const std::uint64_t s = src.offset + std::uint64_t(y) * src.pitch;
            const std::uint64_t d = dst.offset + std::uint64_t(y) * dst.pitch;
            // Stops at the first row that would run past either plane. The sum is 64-bit, so a
            // large offset cannot wrap and slip through the test.
            if (s + bytes > src.size || d + bytes > dst.size) break;
            std::memcpy(dst.buffer + d, src.buffer + s, bytes);
        }
    }
    return impl;
}

// Nothing more than the first four characters; the log line prints them.
struct FormatText {
    // Four characters and a closing null, which the %s in the log calls needs.
    char text[5];
    explicit FormatText(const ZelMediaFormat *f) { ZelMediaFormatToString(f, text); }
};

using SetLock = zel::mediaframe::PropertySetLock;

// One named value of a multi-value update.
struct Entry {
    const char *name;
    ZelPropertyValue value;
};

// Sets every entry in order, or none: the names are made before anything changes, so undoing
// needs no allocation. Consumes the values.
bool SetAllOrNone(ZelProperties *set, Entry *entries, std::size_t count, bool valuesMade)
{
    // The upper limit for count, since names is a fixed array. The largest caller in use passes 6.
    constexpr std::size_t kMax = 8;
    ZelString names[kMax];
    std::size_t named = 0;
    bool ok = valuesMade;
    for (; ok && named < count; ++named) {
        if (ZelStringConstructCStr(&names[named], entries[named].name, ZelPropertiesGetAllocator(set)) == nullptr) {
            ok = false;
            break;
        }
    }
    if (ok) {
        // One lock spans all the writes and the undo, so code that takes the same lock does not
        // see a partly written group.
        SetLock lock(set);
        std::size_t done = 0;
        for (; done < count; ++done) {
            if (!ZelPropertiesSetProperty_(&names[done], set, &entries[done].value, true, 0)) break;
        }
        if (done < count) {
            while (done > 0) {
                --done;
                // Undoes in reverse, from the last entry that was set. The removal reuses the
                // names made above.
                ZelPropertiesRemoveProperty_(&names[done], set, false, 0);
            }
            ok = false;
        }
    }
    // Only the names that were really constructed are destructed. named stops at the failing
    // index, so that entry is left out.
    for (std::size_t i = 0; i < named; ++i) ZelStringDestruct(&names[i]);
    if (valuesMade) {
        for (std::size_t i = 0; i < count; ++i) ZelPropertyValueDestruct(&entries[i].value);
    }
    return ok;
}

ZelProperties *Props(const ZelVideoFrame *frame)
{
    return &ZelVideoFrameGetImpl(frame)->base.properties;
}

// Fetches a property and lets the getter write it to out. The result is false both when the name
// is absent and when the getter rejects the value's type. The lock is held until the getter has
// finished, since v is a pointer obtained from the set.
template <class T, class Getter>
bool Read(const ZelVideoFrame *frame, const char *name, Getter get, T *out)
{
    ZelProperties *set = Props(frame);
    SetLock lock(set);
    const ZelPropertyValue *v = ZelPropertiesGetPropertyConstCStr(set, name);
    return v != nullptr && get(v, out) != nullptr;
}

// Measures the room from the plane's current offset to its right and lower edges. width is in
// bytes. With pitch 112, size 1120 and offset 229, the start is row 2, column 5, leaving 107 bytes
// across and 8 rows down.
bool LayoutRoom(const ZelVideoPlane &p, std::uint64_t width, std::uint64_t height)
{
    if (p.pitch == 0) return false;
    const std::uint64_t right = p.pitch - p.offset % p.pitch;
    // Guarded because the subtraction is unsigned: an offset below the last full row would
    // otherwise give a huge count where 0 is meant.
    const std::uint64_t below = p.size / p.pitch >= p.offset / p.pitch ? p.size / p.pitch - p.offset / p.pitch : 0;
    return right >= width && below >= height;
}

// Whether a cropped plane whose first visible sample moves to newOffset still lies inside it.
bool CropPlane(const ZelVideoPlane &p, std::int64_t newOffset, std::uint64_t rowBytes, std::uint64_t rows,
               std::uint64_t visibleWidth)
{
    if (newOffset < 0 || newOffset >= std::int64_t(kMaxLayoutBytes) || p.pitch < visibleWidth) return false;
    // The last row needs only its visible bytes, not a whole pitch. Ten rows of 40 bytes at pitch
    // 100 span 40 + 9 * 100 = 940, so in a plane of 1000 bytes the new offset may be at most 60.
    // With no rows, nothing is needed beyond the offset.
    const std::uint64_t last = rows == 0 ? 0 : rowBytes + (rows - 1) * std::uint64_t(p.pitch);
    return std::uint64_t(p.size) >= last + std::uint64_t(newOffset);
}

// Width and height must match exactly, while the margins are minimums. The offset is split into
// rows above and a left column, and what remains must cover the far sides: width 100 at column 16
// with a right margin of 16 needs a pitch of at least 132, or 144 when align is 16.
bool MarginsHold(const ZelVideoPlane &p, std::uint64_t width, std::uint64_t height, std::uint64_t left,
                 std::uint64_t right, std::uint64_t top, std::uint64_t bottom, std::uint64_t align)
{
    if (p.pitch == 0 || p.width != width || p.height != height || p.pitch % align != 0) return false;
    const std::uint64_t rowsAbove = p.offset / p.pitch;
    const std::uint64_t column = p.offset % p.pitch;
    return rowsAbove >= top && column >= left && p.pitch >= column + width + right &&
           p.size / p.pitch >= rowsAbove + height + bottom;
}

} // namespace

extern "C" {

// Fetches the implementation after asserting that the frame is a video one, because the cast in
// Impl cannot check that for itself.
ZelVideoFrameImpl *ZelVideoFrameGetImpl(const ZelVideoFrame *f)
{
    ZEL_ASSERT_TEXT(ZelMediaFrameGetType(&f->base) == ZEL_MEDIATYPE_Video,
                    "ZelMediaFrameGetType(&f->base) == ZEL_MEDIATYPE_Video", "ZelVideoFrameGetImpl", kInlineFile);
    return Impl(f);
}

// Returns the number of planes written, or 0 with the caller's array untouched. A null buffer asks
// for the layout only: the records then carry null pointers and no size comparison is made. Too
// small a buffer is logged and refused, while too large a one is only logged. Rows of planar
// formats can be padded with align; the other kinds ignore it.
ZelUint32 ZelVideoPlaneConstructArrayFromFormatWithMargins(ZelUint32 maxPlanes, ZelVideoPlane *planes,
                                                           const ZelMediaFormat *format, ZelUint8 *buffer,
                                                           ZelSizeT bufferSize, ZelUint32 width, ZelUint32 height,
                                                           ZelUint32 left, ZelUint32 right, ZelUint32 top,
                                                           ZelUint32 bottom, ZelBool align)
{
    const FormatInfo info = Lookup(format);
    if (info.kind == Kind::None || maxPlanes < info.planes) return 0;
    const std::uint64_t w = width, h = height, l = left, r = right, t = top, b = bottom;
    std::uint64_t total = 0;
    ZelVideoPlane laid[3] = {};
    switch (info.kind) {
    case Kind::Compressed:
        // Compressed data has no geometry to work from, so margins are refused and the plane takes
        // its size from bufferSize, even when buffer is null.
        if (left != 0 || right != 0 || top != 0 || bottom != 0 || bufferSize >= kMaxLayoutBytes) return 0;
        SetPlane(&laid[0], buffer, bufferSize, w, h, 0, 0);
        planes[0] = laid[0];
        return 1;
    case Kind::Planar: {
        std::uint64_t yPitch = l + w + r;
        // Each part is rounded up by itself, so an odd margin still gets a whole chroma sample. A
        // 5 x 3 frame without margins has pitches 5 and 3 and plane sizes 15, 6 and 6, in total
        // 27. With align the pitches are 16 and 8, the sizes 48, 16 and 16, in total 80.
        std::uint64_t cPitch = Half(l) + Half(w) + Half(r);
        if (align) {
            yPitch = RoundUp(yPitch, 16);
            cPitch = RoundUp(cPitch, 8);
        }
        const std::uint64_t ySize = yPitch * (t + h + b);
        const std::uint64_t cSize = cPitch * (Half(t) + Half(h) + Half(b));
        SetPlane(&laid[0], nullptr, ySize, w, h, yPitch, t * yPitch + l);
        SetPlane(&laid[1], nullptr, cSize, Half(w), Half(h), cPitch, Half(t) * cPitch + Half(l));
        // Both chroma planes share one geometry and differ only in their buffer, set below once
        // the total has been accepted.
        laid[2] = laid[1];
        total = ySize + 2 * cSize;
        if (total > kMaxLayoutBytes) return 0;
        if (buffer != nullptr) {
            laid[0].buffer = buffer;
            laid[1].buffer = buffer + ySize;
            laid[2].buffer = buffer + ySize + cSize;
        }
        break;
    }
    case Kind::SemiPlanar: {
        const std::uint64_t pitch = l + w + r;
        const std::uint64_t ySize = pitch * (t + h + b);
        // Chroma uses the luma pitch, as a pair takes two bytes for every two pixels. The top and
        // bottom margins count in full here, not halved, and the offset below matches that. The
        // recorded width is in pairs, not bytes.
        const std::uint64_t cSize = pitch * (t + b + Half(h));
        SetPlane(&laid[0], buffer, ySize, w, h, pitch, t * pitch + l);
        SetPlane(&laid[1], nullptr, cSize, Half(w), Half(h), pitch, t * pitch + l);
        total = ySize + cSize;
        if (total > kMaxLayoutBytes) return 0;
        if (buffer != nullptr) laid[1].buffer = buffer + ySize;
        break;
    }
    case Kind::Packed: {
        // For a depth of 4 with l = 2, w = 10, r = 2 and t = 1, the pitch is 56 and the offset 4 *
        // (2 + 14) = 64, which is one full row plus two pixels.
        const std::uint64_t pitch = info.depth * (l + w + r);
        total = pitch * (t + h + b);
        if (total > kMaxLayoutBytes) return 0;
        SetPlane(&laid[0], buffer, total, w, h, pitch, info.depth * (l + (l + w + r) * t));
        break;
    }
    case Kind::M420: {
        // Three lines of pitch bytes for each pair of rows; a top margin counts in row pairs.
        if (top % 2 != 0) return 0;
        const std::uint64_t pitch = l + w + r;
        total = pitch * 3 * Half(t + h + b);
        if (total > kMaxLayoutBytes) return 0;
        // With pitch 8, a top margin of 2 and a height of 4 there are 3 row pairs, so 72 bytes,
        // and the picture starts one pair down at 24 + l. An odd top margin would start in the
        // middle of a group of three lines, hence the refusal above.
        SetPlane(&laid[0], buffer, total, w, h, pitch, pitch * 3 * (t / 2) + l);
        break;
    }
    case Kind::None:
        return 0;
    }
    if (buffer != nullptr) {
        const FormatText text(format);
        if (bufferSize < total) {
            ZEL_LOG_ERROR(zelVideoCommonLogCategory, kFile,
                          "Video frame buffer too small: %zu x %zu %s frame is %zu bytes, expected %zu",
                          std::size_t(width), std::size_t(height), text.text, std::size_t(bufferSize),
                          std::size_t(total));
            return 0;
        }
        if (bufferSize > total) {
            ZEL_LOG_WARNING(zelVideoCommonLogCategory, kFile,
                            "Video frame buffer too large: %zu x %zu %s frame is %zu bytes, expected %zu",
                            std::size_t(width), std::size_t(height), text.text, std::size_t(bufferSize),
                            std::size_t(total));
        }
    }
    // The caller's array is written only here, after every test has passed.
    std::copy(laid, laid + info.planes, planes);
    return info.planes;
}

// An empty frame: no planes, zero size and the format "NULL". A null plane pointer is fine since
// the plane count is 0.
ZelVideoFrame *ZelVideoFrameConstructDefault(ZelVideoFrame *frame, ZelAllocator *allocator)
{
    ZelMediaFormat format;
    ZelMediaFormatConstructFromString(&format, "NULL");
    return ZelVideoFrameConstruct(frame, &format, 0, 0, nullptr, 0, nullptr, allocator);
}

// Makes a frame with its own copy of the pixels, so the caller may free its planes afterwards.
// Planes without a buffer still get their space, but nothing is copied into it.
ZelVideoFrame *ZelVideoFrameConstruct(ZelVideoFrame *frame, const ZelMediaFormat *format, ZelUint32 width,
                                      ZelUint32 height, const ZelVideoPlane *planes, ZelUint32 planeCount,
                                      const ZelProperties *properties, ZelAllocator *allocator)
{
    ZelVideoFrameImpl *impl = BuildOwned(format, width, height, planes, planeCount, properties, allocator, true);
    if (impl == nullptr) return nullptr;
    return Wrap(frame, impl, allocator, false);
}

// The const_cast only serves the plane record's type, for the pixels are just read and copied.
// With a null buffer the frame gets the layout and unfilled memory.
ZelVideoFrame *ZelVideoFrameConstructWithFormat(ZelVideoFrame *frame, const ZelMediaFormat *format, ZelUint32 width,
                                                ZelUint32 height, const void *buffer, ZelSizeT bufferSize,
                                                const ZelProperties *properties, ZelAllocator *allocator)
{
    ZelVideoPlane planes[ZEL_VIDEOFRAME_MAX_PLANES];
    const ZelUint32 n = ZelVideoPlaneConstructArrayFromFormatWithMargins(
        ZEL_VIDEOFRAME_MAX_PLANES, planes, format, static_cast<ZelUint8 *>(const_cast<void *>(buffer)), bufferSize,
        width, height, 0, 0, 0, 0, false);
    if (n == 0) return nullptr;
    return ZelVideoFrameConstruct(frame, format, width, height, planes, n, properties, allocator);
}

// Adopts the caller's memory without copying. The plane records are stored as given, so they must
// describe memory that stays alive until the release callback runs. Unlike BuildOwned, this path
// leaves pitches and addresses unaligned.
ZelVideoFrame *ZelVideoFrameConstructFromBuffer(ZelVideoFrame *frame, const ZelMediaFormat *format, void *data,
                                                ZelUint32 dataSize, void *releaseContext,
                                                ZelMediaFrameReleaseCallback releaseCallback, ZelUint32 width,
                                                ZelUint32 height, const ZelVideoPlane *planes, ZelUint32 planeCount,
                                                const ZelProperties *properties, ZelAllocator *allocator)
{
    if (planeCount > ZEL_VIDEOFRAME_MAX_PLANES) return nullptr;
    ZelVideoFrameImpl *impl = NewImpl(allocator);
    if (impl == nullptr) return nullptr;
    if (ZelMediaFrameImplConstructWithBuffer(&impl->base, data, dataSize, releaseContext, releaseCallback, format,
                                             ZEL_MEDIATYPE_Video, properties, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, impl, sizeof(ZelVideoFrameImpl));
        return nullptr;
    }
    impl->width = width;
    impl->height = height;
    impl->numPlanes = planeCount;
    std::copy(planes, planes + planeCount, impl->planes);
    return Wrap(frame, impl, allocator, true);
}

// data is what the release callback deals with, while pixels is where the planes begin, and the
// two may differ, for instance when a header comes before the pixels. If the layout is refused,
// the function returns before data is taken on.
ZelVideoFrame *ZelVideoFrameConstructFromBufferWithFormat(ZelVideoFrame *frame, const ZelMediaFormat *format,
                                                          void *data, ZelUint32 dataSize, void *releaseContext,
                                                          ZelMediaFrameReleaseCallback releaseCallback,
                                                          ZelUint32 width, ZelUint32 height, ZelUint8 *pixels,
                                                          ZelSizeT pixelsSize, const ZelProperties *properties,
                                                          ZelAllocator *allocator)
{
    ZelVideoPlane planes[ZEL_VIDEOFRAME_MAX_PLANES];
    const ZelUint32 n = ZelVideoPlaneConstructArrayFromFormatWithMargins(
        ZEL_VIDEOFRAME_MAX_PLANES, planes, format, pixels, pixelsSize, width, height, 0, 0, 0, 0, false);
    if (n == 0) return nullptr;
    return ZelVideoFrameConstructFromBuffer(frame, format, data, dataSize, releaseContext, releaseCallback, width,
                                            height, planes, n, properties, allocator);
}

ZelVideoFrame *ZelVideoFrameConstructFromMediaFrame(ZelVideoFrame *frame, const ZelMediaFrame *mediaFrame)
{
    // The type test is what makes the later cast to the video implementation valid for this
    // handle.
    if (ZelMediaFrameGetType(mediaFrame) != ZEL_MEDIATYPE_Video) return nullptr;
    ZelMediaFrameConstructCopy(&frame->base, mediaFrame);
    return frame;
}

ZelVideoFrame *ZelVideoFrameConstructCopy(ZelVideoFrame *frame, const ZelVideoFrame *other)
{
    return zel::mediaframe::ConstructCopyOfBase(frame, other);
}

ZelVideoFrame *ZelVideoFrameAssign(ZelVideoFrame *frame, const ZelVideoFrame *other)
{
    return zel::mediaframe::AssignBase(frame, other);
}

void ZelVideoFrameDestruct(ZelVideoFrame *frame)
{
    ZelMediaFrameDestruct(&frame->base);
}

// A sole owner keeps its implementation as it is. Otherwise the frame moves to a new one with the
// same size, format, layout and properties, but the pixels are not carried over, as copy is false.
// Plane records must be read again afterwards: buffers differ, and I420 pitches may have been
// rounded up. On failure the frame still holds the old implementation.
ZelBool ZelVideoFrameMakeWritable(ZelVideoFrame *frame)
{
    if (ZelSharedPtrGetUseCount(&frame->base.sp) == 1) return true;
    const ZelVideoFrameImpl *old = ZelVideoFrameGetImpl(frame);
    if (old->numPlanes > ZEL_VIDEOFRAME_MAX_PLANES) return false;
    ZelAllocator *allocator = old->base.allocator;
    ZelVideoFrameImpl *impl = BuildOwned(&old->base.format, old->width, old->height, old->planes, old->numPlanes,
                                         &old->base.properties, allocator, false);
    if (impl == nullptr) return false;
    ZelVideoFrame fresh;
    if (Wrap(&fresh, impl, allocator, false) == nullptr) return false;
    // fresh holds the new implementation until frame shares it. Destructing fresh then leaves
    // frame as the only owner.
    ZelVideoFrameAssign(frame, &fresh);
    ZelVideoFrameDestruct(&fresh);
    return true;
}

// The six values go in as a group. frame is const because only the property set behind the handle
// changes, so all handles sharing it see the new values.
ZelBool ZelVideoFrameSetProperties(const ZelVideoFrame *frame, ZelSizeT pixelWidth, ZelSizeT pixelHeight,
                                   ZelUint rotation, ZelBool mirrored, ZelInt quality, ZelBool interpolated)
{
    Entry e[6] = {{ZEL_VIDEOFRAME_PROPERTY_PIXEL_WIDTH, {}},  {ZEL_VIDEOFRAME_PROPERTY_PIXEL_HEIGHT, {}},
                  {ZEL_VIDEOFRAME_PROPERTY_ROTATION, {}},     {ZEL_VIDEOFRAME_PROPERTY_MIRRORED, {}},
                  {ZEL_VIDEOFRAME_PROPERTY_QUALITY, {}},      {ZEL_VIDEOFRAME_PROPERTY_INTERPOLATED, {}}};
    ZelPropertyValueConstructSizeT(&e[0].value, pixelWidth, true);
    ZelPropertyValueConstructSizeT(&e[1].value, pixelHeight, true);
    ZelPropertyValueConstructUint(&e[2].value, rotation, true);
    ZelPropertyValueConstructBool(&e[3].value, mirrored, true);
    ZelPropertyValueConstructInt(&e[4].value, quality, true);
    ZelPropertyValueConstructBool(&e[5].value, interpolated, true);
    return SetAllOrNone(Props(frame), e, 6, true);
}

// A single value needs no grouping, so it goes straight to the property library.
ZelBool ZelVideoFrameSetRotation(const ZelVideoFrame *frame, ZelUint degrees)
{
    return ZelPropertiesSetUintCStr(Props(frame), ZEL_VIDEOFRAME_PROPERTY_ROTATION, degrees, true);
}

ZelBool ZelVideoFrameSetRotationRelativeToApp(const ZelVideoFrame *frame, ZelUint degrees)
{
    return ZelPropertiesSetUintCStr(Props(frame), ZEL_VIDEOFRAME_PROPERTY_ROTATION_RELATIVE_TO_APP, degrees, true);
}

ZelBool ZelVideoFrameSetConcealed(const ZelVideoFrame *frame, ZelBool concealed)
{
    Entry e[1] = {{ZEL_VIDEOFRAME_PROPERTY_CONCEALED, {}}};
    ZelPropertyValueConstructBool(&e[0].value, concealed, true);
    return SetAllOrNone(Props(frame), e, 1, true);
}

ZelBool ZelVideoFrameSetGeneration(const ZelVideoFrame *frame, ZelUint round, ZelUint rank, ZelUint size)
{
    Entry e[3] = {{ZEL_VIDEOFRAME_PROPERTY_GENERATION_ROUND, {}},
                  {ZEL_VIDEOFRAME_PROPERTY_GENERATION_RANK, {}},
                  {ZEL_VIDEOFRAME_PROPERTY_GENERATION_SIZE, {}}};
    ZelPropertyValueConstructUint(&e[0].value, round, true);
    ZelPropertyValueConstructUint(&e[1].value, rank, true);
    ZelPropertyValueConstructUint(&e[2].value, size, true);
    return SetAllOrNone(Props(frame), e, 3, true);
}

ZelBool ZelVideoFrameSetLayerInfo(const ZelVideoFrame *frame, ZelSizeT activeSpatialLayers,
                                  ZelSizeT maxSpatialLayers, ZelSizeT temporalLayer)
{
    Entry e[3] = {{ZEL_VIDEOFRAME_PROPERTY_ACTIVE_SPATIAL_LAYERS, {}},
                  {ZEL_VIDEOFRAME_PROPERTY_MAX_SPATIAL_LAYERS, {}},
                  {ZEL_VIDEOFRAME_PROPERTY_TEMPORAL_LAYER, {}}};
    ZelPropertyValueConstructSizeT(&e[0].value, activeSpatialLayers, true);
    ZelPropertyValueConstructSizeT(&e[1].value, maxSpatialLayers, true);
    ZelPropertyValueConstructSizeT(&e[2].value, temporalLayer, true);
    return SetAllOrNone(Props(frame), e, 3, true);
}

// Finds the property set of one layer, in a vector stored under a single property, and creates
// whatever is absent on the way. The lock taken here ends on return, so a caller must hold its own
// lock on properties while it uses the result. Both layer setters do so, which means the lock has
// to allow a second entry by the same thread.
ZelProperties *GetOrCreateLayerProperties(ZelProperties *properties, ZelUint layer)
{
    // One name for both look-ups, so that the second cannot fail for want of memory.
    ZelString name;
    if (ZelStringConstructCStr(&name, ZEL_VIDEOFRAME_PROPERTY_LAYERS, ZelPropertiesGetAllocator(properties)) == nullptr) {
        return nullptr;
    }
    SetLock lock(properties);
    ZelPropertyValue *layers = ZelPropertiesGetProperty_(&name, properties, 0);
    if (layers == nullptr) {
        ZelVector_ZelPropertyValue empty;
        ZelVector_ZelPropertyValueConstruct(&empty, ZelPropertiesGetAllocator(properties));
        ZelPropertyValue value;
        bool added = ZelPropertyValueConstructVector(&value, &empty, true) != nullptr;
        ZelVector_ZelPropertyValueDestruct(&empty);
        if (added) {
            added = ZelPropertiesSetProperty_(&name, properties, &value, true, 0);
            ZelPropertyValueDestruct(&value);
        }
        // The local value is destructed above, so the pointer has to come from the set itself.
        if (added) layers = ZelPropertiesGetProperty_(&name, properties, 0);
        ZelStringDestruct(&name);
        if (!added) return nullptr;
        ZEL_ASSERT_TEXT(layers != nullptr, "layers != NULL", "GetOrCreateLayerProperties", kFile);
    } else {
        ZelStringDestruct(&name);
    }
    ZelVector_ZelPropertyValue *vector = ZelPropertyValueGetVector(layers);
    // The property exists but is not a vector, so there is nowhere to put a layer.
    if (vector == nullptr) return nullptr;
    if (layer < ZelVector_ZelPropertyValueSize(vector)) {
        return ZelPropertyValueGetProperties(ZelVector_ZelPropertyValueAt(vector, layer));
    }
    // Fills the vector up to the wanted index with empty sets. For layer 2 in an empty vector
    // three are pushed and the last is returned, so layers 0 and 1 exist too, without values.
    ZelProperties empty;
    if (ZelPropertiesConstruct(&empty, ZelPropertiesGetAllocator(properties)) == nullptr) return nullptr;
    ZelPropertyValue value;
    const bool made = ZelPropertyValueConstructProperties(&value, &empty, true) != nullptr;
    ZelPropertiesDestruct(&empty);
    if (!made) return nullptr;
    bool ok = true;
    while (ok && ZelVector_ZelPropertyValueSize(vector) <= layer) ok = ZelVector_ZelPropertyValuePushBack(vector, &value);
    ZelPropertyValueDestruct(&value);
    if (!ok) return nullptr;
    return ZelPropertyValueGetProperties(ZelVector_ZelPropertyValueBack(vector));
}

ZelBool ZelVideoFrameSetLayerProperties(const ZelVideoFrame *frame, ZelUint layer, ZelSizeT width, ZelSizeT height,
                                        ZelBool precice, ZelFloat64 fps, ZelUint qp)
{
    ZelProperties *set = Props(frame);
    // Held from the look-up to the last write, so that no one else who takes this lock can change
    // the layer vector while layerSet is in use.
    SetLock lock(set);
    ZelProperties *layerSet = GetOrCreateLayerProperties(set, layer);
    if (layerSet == nullptr) return false;
    Entry e[5] = {{"width", {}}, {"height", {}}, {"precice", {}}, {"fps", {}}, {"qp", {}}};
    ZelPropertyValueConstructSizeT(&e[0].value, width, true);
    ZelPropertyValueConstructSizeT(&e[1].value, height, true);
    ZelPropertyValueConstructBool(&e[2].value, precice, true);
    ZelPropertyValueConstructFloat64(&e[3].value, fps, true);
    ZelPropertyValueConstructUint(&e[4].value, qp, true);
    // The values land in the layer's own set, so the short names do not collide with the frame's
    // properties or those of other layers.
    return SetAllOrNone(layerSet, e, 5, true);
}

ZelBool ZelVideoFrameSetLayerConcealed(const ZelVideoFrame *frame, ZelUint layer, ZelBool concealed)
{
    ZelProperties *set = Props(frame);
    SetLock lock(set);
    ZelProperties *layerSet = GetOrCreateLayerProperties(set, layer);
    if (layerSet == nullptr) return false;
    Entry e[1] = {{ZEL_VIDEOFRAME_PROPERTY_CONCEALED, {}}};
    ZelPropertyValueConstructBool(&e[0].value, concealed, true);
    return SetAllOrNone(layerSet, e, 1, true);
}

// The outputs are written only when both values were read. On false they keep what the caller had
// in them.
ZelBool ZelVideoFrameGetPixelSize(const ZelVideoFrame *frame, ZelSizeT *pixelWidth, ZelSizeT *pixelHeight)
{
    ZelSizeT w = 0, h = 0;
    if (!Read(frame, ZEL_VIDEOFRAME_PROPERTY_PIXEL_WIDTH, ZelPropertyValueGetSizeT, &w) ||
        !Read(frame, ZEL_VIDEOFRAME_PROPERTY_PIXEL_HEIGHT, ZelPropertyValueGetSizeT, &h)) {
        return false;
    }
    *pixelWidth = w;
    *pixelHeight = h;
    return true;
}

// Gives 0 when no rotation was stored or it has another type, so a caller cannot tell that from a
// stored 0. The other single-value getters below fall back in the same way.
ZelUint ZelVideoFrameGetRotation(const ZelVideoFrame *frame)
{
    ZelUint v = 0;
    return Read(frame, ZEL_VIDEOFRAME_PROPERTY_ROTATION, ZelPropertyValueGetUint, &v) ? v : 0;
}

ZelUint ZelVideoFrameGetRotationRelativeToApp(const ZelVideoFrame *frame)
{
    ZelUint v = 0;
    return Read(frame, ZEL_VIDEOFRAME_PROPERTY_ROTATION_RELATIVE_TO_APP, ZelPropertyValueGetUint, &v) ? v : 0;
}

ZelInt ZelVideoFrameGetQuality(const ZelVideoFrame *frame)
{
    ZelInt v = 0;
    return Read(frame, ZEL_VIDEOFRAME_PROPERTY_QUALITY, ZelPropertyValueGetInt, &v) ? v : 0;
}

ZelBool ZelVideoFrameGetInterpolated(const ZelVideoFrame *frame)
{
    ZelBool v = false;
    return Read(frame, ZEL_VIDEOFRAME_PROPERTY_INTERPOLATED, ZelPropertyValueGetBool, &v) ? v : false;
}

// Moves the visible window by changing offsets and sizes in the records. x and y count from the
// current window, so crops add up. Compressed and M420 frames are refused.
ZelBool ZelVideoFrameCrop(const ZelVideoFrame *frame, ZelUint32 width, ZelUint32 height, ZelUint32 x, ZelUint32 y)
{
    ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    const FormatInfo info = Lookup(&impl->base.format);
    if (info.kind != Kind::Planar && info.kind != Kind::SemiPlanar && info.kind != Kind::Packed) return false;
    if (impl->numPlanes < info.planes) return false;
    // All changes are made on this copy and stored at the end, so a plane that fails its test
    // leaves the frame as it was.
    ZelVideoPlane next[3];
    std::copy(impl->planes, impl->planes + info.planes, next);
    const std::uint64_t w = width, h = height;
    // Chroma covers two by two pixels, so luma has to start on even positions to stay in step with
    // it. x = 5, y = 3 start luma at 4, 2 and planar chroma at 2, 1, the same spot. Signed 64-bit
    // types keep the sums from wrapping.
    const std::int64_t xe = x & ~1u, ye = y & ~1u;
    if (info.kind == Kind::Packed) {
        ZelVideoPlane &p = next[0];
        const std::int64_t off = std::int64_t(p.offset) + std::int64_t(x) * info.depth + std::int64_t(y) * p.pitch;
        if (!CropPlane(p, off, w * info.depth, h, w)) return false;
        p.offset = ZelUint32(off);
        p.width = width;
        p.height = height;
    } else {
        ZelVideoPlane &l = next[0];
        const std::int64_t lumaOffset = std::int64_t(l.offset) + xe + ye * l.pitch;
        if (!CropPlane(l, lumaOffset, w, h, w)) return false;
        l.offset = ZelUint32(lumaOffset);
        l.width = width;
        l.height = height;
        if (info.kind == Kind::Planar) {
            for (int i = 1; i <= 2; ++i) {
                ZelVideoPlane &c = next[i];
                const std::int64_t off = std::int64_t(c.offset) + x / 2 + std::int64_t(y / 2) * c.pitch;
                if (!CropPlane(c, off, Half(w), Half(h), Half(w))) return false;
                c.offset = ZelUint32(off);
                c.width = ZelUint32(Half(w));
                c.height = ZelUint32(Half(h));
            }
        } else {
            ZelVideoPlane &c = next[1];
            // Chroma pairs take two bytes, so the even luma column is also the byte column: x = 5
            // gives byte 4, the third pair.
            const std::int64_t off = std::int64_t(c.offset) + xe + std::int64_t(y / 2) * c.pitch;
            // A row is measured in whole pairs: a width of 5 needs 3 pairs, so 6 bytes.
            if (!CropPlane(c, off, RoundUp(w, 2), Half(h), Half(w))) return false;
            c.offset = ZelUint32(off);
            c.width = ZelUint32(Half(w));
            c.height = ZelUint32(Half(h));
        }
    }
    std::copy(next, next + info.planes, impl->planes);
    impl->width = width;
    impl->height = height;
    return true;
}

// Tells whether a picture of this size would fit from the current offsets, without changing
// anything. Compressed, M420 and unknown formats give false.
ZelBool ZelVideoFrameCanHold(const ZelVideoFrame *frame, ZelUint32 width, ZelUint32 height)
{
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    const FormatInfo info = Lookup(&impl->base.format);
    if (impl->numPlanes < info.planes) return false;
    switch (info.kind) {
    case Kind::Packed:
        return LayoutRoom(impl->planes[0], std::uint64_t(width) * info.depth, height);
    case Kind::Planar:
        return LayoutRoom(impl->planes[0], width, height) && LayoutRoom(impl->planes[1], width / 2, height / 2) &&
               LayoutRoom(impl->planes[2], width / 2, height / 2);
    case Kind::SemiPlanar:
        return LayoutRoom(impl->planes[0], width, height) && LayoutRoom(impl->planes[1], width, height / 2);
    default:
        return false;
    }
}

ZelBool ZelVideoFrameHasMargins_(const ZelVideoFrame *frame, ZelUint32 width, ZelUint32 height, ZelUint32 left,
                                 ZelUint32 right, ZelUint32 top, ZelUint32 bottom)
{
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    const FormatInfo info = Lookup(&impl->base.format);
    // Formats other than planar and semi-planar are tested as a single plane with no demand on the
    // pitch. The plane count must match exactly, not just be large enough.
    ZelUint32 planes = 1, lumaAlign = 1, chromaAlign = 1;
    if (info.kind == Kind::Planar) {
        planes = 3;
        lumaAlign = 16;
        chromaAlign = 8;
    } else if (info.kind == Kind::SemiPlanar) {
        planes = 2;
    }
    if (impl->width != width || impl->height != height || impl->numPlanes != planes) return false;
    if (!MarginsHold(impl->planes[0], width, height, left, right, top, bottom, lumaAlign)) return false;
    for (ZelUint32 i = 1; i < planes; ++i) {
        if (!MarginsHold(impl->planes[i], Half(width), Half(height), left, right, top, bottom, chromaAlign)) {
            return false;
        }
    }
    return true;
}

// Recognises an I420 frame whose U and V samples alternate in memory, and relabels it as NV12 or
// NV21 without moving a byte. True means that the frame needed no change or was converted; on
// false nothing has been altered.
ZelBool ZelVideoFrameDeduceInterleavedFormat(const ZelVideoFrame *frame)
{
    ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    bool allUnit = true;
    for (ZelUint32 i = 0; i < impl->numPlanes && i < ZEL_VIDEOFRAME_MAX_PLANES; ++i) {
        allUnit = allUnit && impl->planes[i].pixelStride <= 1;
    }
    if (allUnit) return true;
    if (!IsI420(&impl->base.format) || impl->numPlanes != 3) return false;
    ZelVideoPlane &y = impl->planes[0], &u = impl->planes[1], &v = impl->planes[2];
    // Only tightly packed luma with two chroma planes of stride 2 and equal shape can be one
    // interleaved plane.
    if (y.pixelStride != 1 || u.pixelStride != 2 || v.pixelStride != 2 || u.pitch != v.pitch || u.width != v.width ||
        u.height != v.height) {
        return false;
    }
    const ZelUint8 *pu = u.buffer + u.offset;
    const ZelUint8 *pv = v.buffer + v.offset;
    // The first samples decide the order: V one byte after U is NV12, U one byte after V is NV21.
    // Any other distance means they do not alternate byte by byte.
    if (pv == pu + 1) {
        ZelMediaFormatConstructFromString(&impl->base.format, "NV12");
        // The merged plane starts at U and must also take in the last V byte, one further on.
        u.size = std::max(u.size + 1, v.size);
        u.pixelStride = 1;
    } else if (pu == pv + 1) {
        ZelMediaFormatConstructFromString(&impl->base.format, "NV21");
        const ZelUint32 size = std::max(v.size + 1, u.size);
        // In NV21 the plane must begin at V, one byte before U. Stepping the offset back does
        // that, but at offset 0 there is nothing to step back from, so V's own buffer and offset
        // are used.
        if (u.offset != 0) {
            u.offset -= 1;
        } else {
            u.buffer = v.buffer;
            u.offset = v.offset;
        }
        u.size = size;
        u.pixelStride = 1;
    } else {
        return false;
    }
    // Cleared last, because the NV21 branch still reads V's buffer and offset. Two planes is also
    // what Lookup gives for both new formats, so later crops and fit tests see a matching frame.
    v = ZelVideoPlane{};
    impl->numPlanes = 2;
    return true;
}

} // extern "C"
