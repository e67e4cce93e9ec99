#include "Ui/ZelFont.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Os/ZelMemory.h"
#include "Ui/ZelFontSystem.h"

namespace {

constexpr ZelUint kVersion = 1;
constexpr ZelUint kLastBuiltInCodePoint = 1279;
constexpr ZelUint kLastFontCodePoint = 0xFFFF;
constexpr ZelInt64 kHeaderSize = 16;
constexpr ZelInt64 kMetricsSize = 10;

std::mutex fontLock; // guards the two below
int initialised = 0;
ZelSharedPtr defaultFont = {nullptr, nullptr, nullptr, nullptr};

// The default handle holds no object: nothing to delete.
void DeleteNothing(void *, ZelAllocator *) {}

ZelFontImpl *FontImpl(const ZelSharedPtr *font) { return font != nullptr ? static_cast<ZelFontImpl *>(ZelSharedPtrGet(font)) : nullptr; }

float Q12(const ZelUint8 *p) { return static_cast<float>(static_cast<ZelInt16>(p[0] | (p[1] << 8))) / 4096.0f; }
ZelUint U32(const ZelUint8 *p) { return ZelUint(p[0]) | ZelUint(p[1]) << 8 | ZelUint(p[2]) << 16 | ZelUint(p[3]) << 24; }

// Reads exactly n bytes at the position, which must lie inside the file.
bool ReadAt(ZelFontImpl *f, ZelInt64 position, void *buffer, ZelSizeT n)
{
    if (position < 0 || position > f->fileSize || static_cast<ZelInt64>(n) > f->fileSize - position) return false;
    return ZelFileSetPosition(&f->file, position) && ZelFileRead(&f->file, buffer, n) == n;
}

bool ReadMetrics(ZelFontImpl *f, ZelInt64 position, ZelFontGlyph *g)
{
    ZelUint8 m[kMetricsSize];
    if (!ReadAt(f, position, m, sizeof m)) return false;
    g->mesh = nullptr;
    g->meshSize = 0;
    g->left = Q12(m);
    g->bottom = Q12(m + 2);
    g->right = Q12(m + 4);
    g->top = Q12(m + 6);
    g->advance = Q12(m + 8);
    g->meshPosition = position + kMetricsSize;
    return true;
}

// The triangle count, then 6 bytes a triangle. False (the glyph left without a mesh) when the
// mesh does not fit in the file or memory runs out; a count of 0 is a glyph without a mesh.
bool ReadMesh(ZelFontImpl *f, ZelFontGlyph *g)
{
    const ZelInt64 position = g->meshPosition;
    g->meshPosition = 0;
    ZelUint8 count[2];
    if (!ReadAt(f, position, count, sizeof count)) return false;
    const ZelSizeT size = 6 * ZelSizeT(count[0] | count[1] << 8);
    if (size == 0) return true;
    if (static_cast<ZelInt64>(size) > f->fileSize - position - 2) return false;
    auto *mesh = static_cast<ZelUint8 *>(ZelAllocatorAllocate(f->allocator, size));
    if (mesh == nullptr) return false;
    if (!ReadAt(f, position + 2, mesh, size)) {
        ZelAllocatorDeallocate(f->allocator, mesh, size);
        return false;
    }
    g->mesh = mesh;
    g->meshSize = size;
    return true;
}

void FreeMesh(ZelFontImpl *f, ZelFontGlyph *g)
{
    if (g->mesh != nullptr) ZelAllocatorDeallocate(f->allocator, const_cast<ZelUint8 *>(g->mesh), g->meshSize);
    g->mesh = nullptr;
}

// Gives back everything a font holds, whatever stage its loading reached.
void FreeFont(ZelFontImpl *f, bool fileOpen)
{
    ZelAllocator *allocator = f->allocator;
    for (ZelFontGlyphPage *page : f->pages) {
        if (page == nullptr) continue;
        for (ZelFontGlyph *g : page->glyphs) {
            if (g == nullptr) continue;
            FreeMesh(f, g);
            ZelAllocatorDeallocate(allocator, g, sizeof *g);
        }
        ZelAllocatorDeallocate(allocator, page, sizeof *page);
    }
    FreeMesh(f, &f->defaultGlyph);
    if (fileOpen) ZelFileDestruct(&f->file);
    ZelStringDestruct(&f->fileName);
    ZelMutexDestruct(&f->mutex);
    ZelAllocatorDeallocate(allocator, f, sizeof *f);
}

void DeleteFont(void *object, ZelAllocator *) { FreeFont(static_cast<ZelFontImpl *>(object), true); }

bool LoadPages(ZelFontImpl *f, const ZelUint8 *pageTable)
{
    for (int p = 0; p < ZEL_FONT_PAGES; ++p) {
        const ZelUint pageOffset = U32(pageTable + 4 * p);
        if (pageOffset == 0) continue;
        auto *page = static_cast<ZelFontGlyphPage *>(ZelAllocatorAllocate(f->allocator, sizeof(ZelFontGlyphPage)));
        if (page == nullptr) return false;
        std::memset(page, 0, sizeof *page);
        f->pages[p] = page;
        ZelUint8 offsets[4 * ZEL_FONT_PAGE_GLYPHS];
        if (!ReadAt(f, pageOffset, offsets, sizeof offsets)) return false;
        for (int i = 0; i < ZEL_FONT_PAGE_GLYPHS; ++i) {
            const ZelUint glyphOffset = U32(offsets + 4 * i);
            if (glyphOffset == 0) continue;
            auto *g = static_cast<ZelFontGlyph *>(ZelAllocatorAllocate(f->allocator, sizeof(ZelFontGlyph)));
            if (g == nullptr) return false;
            std::memset(g, 0, sizeof *g);
            page->glyphs[i] = g;
            if (!ReadMetrics(f, glyphOffset, g)) return false;
        }
    }
    return true;
}

ZelSharedPtr *LoadFont(ZelSharedPtr *reference, const char *fileName, ZelAllocator *allocator)
{
    auto *f = static_cast<ZelFontImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelFontImpl)));
    if (f == nullptr) return nullptr;
    std::memset(static_cast<void *>(f), 0, sizeof *f);
    f->allocator = allocator;
    ZelStringConstructDefault(&f->fileName, allocator);
    if (ZelMutexConstruct(&f->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, f, sizeof *f);
        return nullptr;
    }
    if (ZelStringAssignCStr(&f->fileName, fileName) == nullptr || ZelFileConstruct(&f->file, fileName, 9) == nullptr) {
        FreeFont(f, false);
        return nullptr;
    }
    f->fileSize = ZelFileGetSize(&f->file);
    ZelUint8 header[kHeaderSize];
    ZelUint8 pageTable[4 * ZEL_FONT_PAGES];
    const bool ok = ReadAt(f, 0, header, sizeof header) && std::memcmp(header, "TSF!", 4) == 0 && U32(header + 4) == kVersion &&
                    ReadAt(f, kHeaderSize, pageTable, sizeof pageTable) && LoadPages(f, pageTable) &&
                    ReadMetrics(f, U32(header + 12), &f->defaultGlyph);
    if (!ok) {
        FreeFont(f, true);
        return nullptr;
    }
    f->descent = Q12(header + 8);
    f->ascent = Q12(header + 10);
    // A default mesh that cannot be read leaves the default glyph invisible, as any glyph's.
    ReadMesh(f, &f->defaultGlyph);
    if (ZelSharedPtrConstruct(reference, f, allocator, DeleteFont) == nullptr) {
        FreeFont(f, true);
        return nullptr;
    }
    return reference;
}

const ZelFontGlyph *BuiltInGlyph(ZelUint codePoint)
{
    if (codePoint > kLastBuiltInCodePoint) return &zelFontSystemDefaultGlyph;
    const ZelFontSystemEntry *end = zelFontSystemGlyphs + zelFontSystemGlyphCount;
    const ZelFontSystemEntry *e =
        std::lower_bound(zelFontSystemGlyphs, end, codePoint, [](const ZelFontSystemEntry &a, ZelUint c) { return a.codePoint < c; });
    return e != end && e->codePoint == codePoint ? &e->glyph : &zelFontSystemDefaultGlyph;
}

ZelFontGlyph *FileGlyph(ZelFontImpl *f, ZelUint codePoint)
{
    if (codePoint > kLastFontCodePoint) return &f->defaultGlyph;
    ZelFontGlyphPage *page = f->pages[codePoint / ZEL_FONT_PAGE_GLYPHS];
    ZelFontGlyph *g = page != nullptr ? page->glyphs[codePoint % ZEL_FONT_PAGE_GLYPHS] : nullptr;
    return g != nullptr ? g : &f->defaultGlyph;
}

} // namespace

extern "C" {

ZelBool ZelFontInitialize(void)
{
    std::lock_guard<std::mutex> lock(fontLock);
    if (initialised == 0 && ZelSharedPtrConstruct(&defaultFont, nullptr, ZelMallocAllocatorGetDefault(), DeleteNothing) == nullptr)
        return false;
    ++initialised;
    return true;
}

void ZelFontUninitialize(void)
{
    std::lock_guard<std::mutex> lock(fontLock);
    if (initialised == 0) return;
    if (--initialised == 0) ZelSharedPtrReset(&defaultFont);
}

ZelSharedPtr *ZelFontConstruct(ZelSharedPtr *reference, const char *fileName, ZelUint ignored, ZelAllocator *allocator)
{
    (void)ignored;
    ZelSharedPtrConstructEmpty(reference);
    if (fileName != nullptr) return LoadFont(reference, fileName, allocator);
    std::lock_guard<std::mutex> lock(fontLock);
    if (initialised == 0) return nullptr;
    return ZelSharedPtrConstructCopy(reference, &defaultFont);
}

const char *ZelFontGetName(const ZelSharedPtr *font)
{
    const ZelFontImpl *f = FontImpl(font);
    return f != nullptr ? ZelStringCStr(&f->fileName) : "System";
}

float ZelFontGetAscent(const ZelSharedPtr *font)
{
    const ZelFontImpl *f = FontImpl(font);
    return f != nullptr ? f->ascent : zelFontSystemAscent;
}

float ZelFontGetDescent(const ZelSharedPtr *font)
{
    const ZelFontImpl *f = FontImpl(font);
    return f != nullptr ? f->descent : zelFontSystemDescent;
}

const ZelFontGlyph *ZelFontGetGlyphMetrics(const ZelSharedPtr *font, ZelUint codePoint)
{
    ZelFontImpl *f = FontImpl(font);
    return f != nullptr ? FileGlyph(f, codePoint) : BuiltInGlyph(codePoint);
}

const ZelFontGlyph *ZelFontGetGlyph(const ZelSharedPtr *font, ZelUint codePoint)
{
    ZelFontImpl *f = FontImpl(font);
    if (f == nullptr) return BuiltInGlyph(codePoint);
    ZelFontGlyph *g = FileGlyph(f, codePoint);
    ZelMutexLock(&f->mutex);
    const bool ok = g->meshPosition == 0 || ReadMesh(f, g);
    ZelMutexUnlock(&f->mutex);
    return ok ? g : nullptr;
}

} // extern "C"
