/*
 * Builds OpenGL vertex buffers for the glyphs of a font on demand, and measures text. A code point
 * picks a page and then a slot in it, both allocated when first needed, and
 * ZelOpenGlCharacterSetGet fills the slot by scaling the glyph's mesh and uploading it.
 * ZelOpenGlCharacterSetsGet_ finds or appends the set that belongs to a font. Measuring through a
 * set goes by the same route and may build buffers, so it needs the current context too, whereas
 * ZelFontMeasureCharacter reads metrics alone.
 */
#include "Ui/ZelOpenGlCharacterSet.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstring>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Ui/ZelUi.h"

namespace {

constexpr const char *kFile = "Ui/ZelOpenGlContext";
// Bounds the page index: ZEL_FONT_PAGES times ZEL_FONT_PAGE_GLYPHS must cover every code point up
// to this one.
constexpr ZelUint kLastCharacterSetCodePoint = 0xFFFF;

// The glyph box moved to the pen, added to the bounds; the pen then advances.
void Extend(ZelTextBounds *b, const ZelFontGlyph *g)
{
    // With the pen at 1.5, a glyph from 0.1 to 0.6 covers 1.6 to 2.1.
    const double left = g->left + b->penX, bottom = g->bottom + b->penY;
    const double right = g->right + b->penX, top = g->top + b->penY;
    // The first box replaces the zeros left by ZelTextBoundsInit. Taking the minimum and maximum
    // with them would pull the origin into every box.
    if (b->empty != 0) {
        b->left = left;
        b->bottom = bottom;
        b->right = right;
        b->top = top;
        b->empty = 0;
    } else {
        b->left = std::min(b->left, left);
        b->bottom = std::min(b->bottom, bottom);
        b->right = std::max(b->right, right);
        b->top = std::max(b->top, top);
    }
    b->penX += g->advance;
}

} // namespace

extern "C" {

void ZelTextBoundsInit(ZelTextBounds *bounds)
{
    std::memset(bounds, 0, sizeof *bounds);
    bounds->empty = 1;
}

void ZelTextBoundsMerge(ZelTextBounds *bounds, const ZelTextBounds *other)
{
    // An empty operand changes nothing, and its pen is ignored as well.
    if (other->empty != 0) return;
    if (bounds->empty != 0) {
        *bounds = *other;
        return;
    }
    bounds->left = std::min(bounds->left, other->left);
    bounds->bottom = std::min(bounds->bottom, other->bottom);
    bounds->right = std::max(bounds->right, other->right);
    bounds->top = std::max(bounds->top, other->top);
    // Only the x of the pen is merged; penY stays that of the target.
    bounds->penX = std::max(bounds->penX, other->penX);
}

ZelOpenGlCharacter *ZelOpenGlCharacterConstruct_(ZelOpenGlCharacter *x, ZelOpenGlCharacterSet *set, ZelUint codePoint)
{
    const ZelFontGlyph *g = ZelFontGetGlyph(&set->font, codePoint);
    if (g == nullptr) {
        ZEL_LOG_ERROR(zelUiLogCategory, kFile, "Error reading font file: %s", ZelFontGetName(&set->font));
        return nullptr;
    }
    // The metrics are borrowed from the font, not copied.
    x->metrics = g;
    x->floatCount = g->meshSize;
    x->vertexBuffer = 0;
    // A glyph without triangles is a success with buffer 0, and makes no OpenGL call.
    if (g->meshSize == 0) return x;
    const ZelSizeT bytes = g->meshSize * sizeof(float);
    // A set may have no context, in which case its own allocator serves. The scratch memory must
    // go back to the same allocator with the same size.
    ZelAllocator *scratch = set->context != nullptr ? set->context->allocator : set->allocator;
    auto *floats = static_cast<float *>(ZelAllocatorAllocate(scratch, bytes));
    if (floats == nullptr) return nullptr;
    const float width = g->right - g->left, height = g->top - g->bottom;
    for (ZelSizeT i = 0; i + 1 < g->meshSize; i += 2) {
        // Mesh coordinates are fractions of the glyph box in steps of 1/255. With left 0.1 and
        // right 0.6, a value of 51 gives 0.2 * 0.5 + 0.1 = 0.2.
        floats[i] = g->mesh[i] / 255.0f * width + g->left;
        floats[i + 1] = g->mesh[i + 1] / 255.0f * height + g->bottom;
    }
    glGenBuffers(1, &x->vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, x->vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), floats, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // glBufferData has copied the floats, so the scratch memory can go at once.
    ZelAllocatorDeallocate(scratch, floats, bytes);
    return x;
}

ZelOpenGlCharacterSet *ZelOpenGlCharacterSetConstruct(ZelOpenGlCharacterSet *x, ZelOpenGlContext *context, const ZelSharedPtr *font,
                                                      ZelAllocator *allocator)
{
    const bool have = font != nullptr ? ZelSharedPtrConstructCopy(&x->font, font) != nullptr
                                      : ZelFontConstruct(&x->font, nullptr, 0, allocator) != nullptr;
    // The pages are not yet cleared at this point, so a set that failed here must not be passed to
    // ZelOpenGlCharacterSetDestruct.
    if (!have) return nullptr;
    std::memset(x->pages, 0, sizeof x->pages);
    x->context = context;
    x->allocator = allocator;
    return x;
}

ZelOpenGlCharacterSet *ZelOpenGlCharacterSetsGet_(ZelOpenGlCharacterSets *x, ZelOpenGlContext *context, const ZelSharedPtr *font,
                                                  ZelAllocator *allocator)
{
    // No font stands for the built-in one, whose handle holds no font object.
    const void *wanted = font != nullptr ? ZelSharedPtrGet(font) : nullptr;
    // Fonts are matched by object address, so two handles to one font object share a set.
    for (ZelSizeT i = 0; i < x->count; ++i)
        if (ZelSharedPtrGet(&x->sets[i].font) == wanted) return &x->sets[i];
    if (x->count == x->capacity) {
        const ZelSizeT capacity = x->capacity == 0 ? 2 : 2 * x->capacity;
        auto *grown = static_cast<ZelOpenGlCharacterSet *>(ZelAllocatorAllocate(allocator, capacity * sizeof(ZelOpenGlCharacterSet)));
        // The old array is still in place, so a failed growth loses no set.
        if (grown == nullptr) return nullptr;
        // The sets move as raw bytes and the old array is freed without destructing them, since
        // the new one now owns their fonts and pages. A set pointer from an earlier call is
        // invalid after growth.
        if (x->count != 0) std::memcpy(static_cast<void *>(grown), x->sets, x->count * sizeof *grown);
        if (x->sets != nullptr) ZelAllocatorDeallocate(allocator, x->sets, x->capacity * sizeof(ZelOpenGlCharacterSet));
        x->sets = grown;
        x->capacity = capacity;
    }
    ZelOpenGlCharacterSet *set = &x->sets[x->count];
    if (ZelOpenGlCharacterSetConstruct(set, context, font, allocator) == nullptr) return nullptr;
    // Counted only once constructed, so a failed set is never destructed and its place is used by
    // the next attempt.
    ++x->count;
    return set;
}

// The allocator must be the one given to ZelOpenGlCharacterSetsGet_, which allocated the array.
void ZelOpenGlCharacterSetsDestruct_(ZelOpenGlCharacterSets *x, ZelAllocator *allocator)
{
    for (ZelSizeT i = 0; i < x->count; ++i) ZelOpenGlCharacterSetDestruct(&x->sets[i]);
    if (x->sets != nullptr) ZelAllocatorDeallocate(allocator, x->sets, x->capacity * sizeof(ZelOpenGlCharacterSet));
    x->sets = nullptr;
    x->count = x->capacity = 0;
}

void ZelOpenGlCharacterSetDestruct(ZelOpenGlCharacterSet *x)
{
    for (ZelOpenGlCharacterPage *&page : x->pages) {
        if (page == nullptr) continue;
        // Frees the records only. No OpenGL call is made, so the vertex buffers are left to the
        // context.
        for (ZelOpenGlCharacter *c : page->characters)
            if (c != nullptr) ZelAllocatorDeallocate(x->allocator, c, sizeof *c);
        ZelAllocatorDeallocate(x->allocator, page, sizeof *page);
        page = nullptr;
    }
    ZelSharedPtrDestruct(&x->font);
}

ZelOpenGlCharacter *ZelOpenGlCharacterSetGet(ZelOpenGlCharacterSet *x, ZelUint codePoint)
{
    if (codePoint > kLastCharacterSetCodePoint) return nullptr;
    ZelOpenGlCharacterPage *&page = x->pages[codePoint / ZEL_FONT_PAGE_GLYPHS];
    if (page == nullptr) {
        page = static_cast<ZelOpenGlCharacterPage *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelOpenGlCharacterPage)));
        if (page == nullptr) return nullptr;
        // A null slot means not built yet, so a new page must start zeroed.
        std::memset(page, 0, sizeof *page);
    }
    ZelOpenGlCharacter *&slot = page->characters[codePoint % ZEL_FONT_PAGE_GLYPHS];
    if (slot != nullptr) return slot;
    auto *c = static_cast<ZelOpenGlCharacter *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelOpenGlCharacter)));
    if (c == nullptr) return nullptr;
    // On failure the record is freed and the slot stays null, while the page is kept for later
    // characters.
    if (ZelOpenGlCharacterConstruct_(c, x, codePoint) == nullptr) {
        ZelAllocatorDeallocate(x->allocator, c, sizeof *c);
        return nullptr;
    }
    slot = c;
    return c;
}

void ZelOpenGlCharacterSetMeasure(ZelTextBounds *bounds, ZelOpenGlCharacterSet *x, const ZelUint *codePoints)
{
    for (const ZelUint *p = codePoints; *p != 0; ++p) {
        // Code points out of range, like those that cannot be built below, are skipped without
        // moving the pen.
        if (*p > kLastCharacterSetCodePoint) continue;
        const ZelOpenGlCharacter *c = ZelOpenGlCharacterSetGet(x, *p);
        if (c != nullptr) Extend(bounds, c->metrics);
    }
}

void ZelFontMeasureCharacter(ZelTextBounds *bounds, const ZelSharedPtr *font, ZelUint codePoint)
{
    if (codePoint > kLastCharacterSetCodePoint) return;
    Extend(bounds, ZelFontGetGlyphMetrics(font, codePoint));
}

} // extern "C"
