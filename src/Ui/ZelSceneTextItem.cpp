/*
 * Fits runs of text into a rectangle, draws them with an optional background and cursor, and tells
 * whether a ray hits them. The layout is measured afresh for each draw and each hit test, so both
 * follow the current fields and the setters have nothing to refresh. It works in text units, with
 * the first baseline at 0 and later lines below it; the draw then moves to the origin and scales.
 * Setters, draw and hit test take the item's mutex, while the layout function relies on its caller
 * to hold it.
 */
#include "Ui/ZelSceneTextItem.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Ui/ZelOpenGlCharacterSet.h"

namespace {

// Four points inside one pixel, averaging (0.5, 0.5); the multi-pass draw makes one pass at each.
constexpr float kOffsets[4][2] = {{0.375f, 0.25f}, {0.125f, 0.75f}, {0.875f, 0.25f}, {0.625f, 0.75f}};

ZelSceneTextItem *TextItem(ZelSceneItem *item) { return reinterpret_cast<ZelSceneTextItem *>(item); }

// Holds the item's mutex for a scope, so the early returns below release it too.
class TextItemLock {
public:
    explicit TextItemLock(ZelSceneTextItem *x) : m_(&x->header.mutex) { ZelMutexLock(m_); }
    ~TextItemLock() { ZelMutexUnlock(m_); }
    TextItemLock(const TextItemLock &) = delete;
    TextItemLock &operator=(const TextItemLock &) = delete;

private:
    ZelMutex *m_;
};

ZelSizeT RunCount(const ZelSceneTextItem *x) { return static_cast<ZelSizeT>(x->runs.end - x->runs.begin); }

void TextDraw(ZelSceneItem *item, ZelSceneImpl *scene)
{
    ZelSceneTextItem *x = TextItem(item);
    TextItemLock lock(x);
    ZelSceneTextLayout l;
    if (!ZelSceneTextLayout_(x, &l)) return;
    // An item with a transform already has a stack entry, pushed and popped by
    // ZelSceneItemDrawPlaced_. Otherwise the draw pushes its own, so that the moves below do not
    // shift siblings drawn next.
    const bool placed = item->transform == nullptr;
    if (placed) ZelOpenGlSceneV2PushMatrix(scene);
    ZelOpenGlSceneV2Translate(scene, 0, 0, x->z);
    if (x->gradientSet != 0) {
        glEnable(GL_BLEND);
        ZelOpenGlSceneV2DrawGradientRect(scene, l.bgX0, l.bgY0, l.bgX1, l.bgY1, x->gradient, x->gradientAlpha);
        glDisable(GL_BLEND);
    } else if (x->backgroundAlpha != 0) {
        glEnable(GL_BLEND);
        ZelOpenGlSceneV2SetColor(scene, x->background, x->backgroundAlpha);
        ZelOpenGlSceneV2DrawRect(scene, l.bgX0, l.bgY0, l.bgX1, l.bgY1);
        glDisable(GL_BLEND);
    }
    // Moving before scaling puts a text point p at origin + scale * p; the other order would scale
    // the origin too.
    ZelOpenGlSceneV2Translate(scene, l.originX, l.originY, 0);
    ZelOpenGlSceneV2Scale(scene, l.scale, l.scale, l.scale);
    if (x->cursorStyle != 0) {
        ZelUint8 c[4];
        ZelSceneTextItemCursorColor_(x, ZelTimeGetCurrentMonotonicTime(), c);
        glEnable(GL_BLEND);
        ZelOpenGlSceneV2SetColor(scene, c, c[3]);
        ZelOpenGlSceneV2DrawRect(scene, l.cursorLeft, l.cursorBottom, l.cursorRight, l.cursorTop);
        glDisable(GL_BLEND);
    }
    ZelSceneLineState lines = {0, -l.lineStep};
    ZelSceneLineState *state = x->multiLine == 1 ? &lines : nullptr;
    if (scene->context.ready == 1) {
        glEnable(GL_BLEND);
        // Each pass draws with a quarter of the alpha, so 255 becomes 63. The line count and the
        // matrix start afresh per pass, not per run, so that a run can continue where the one
        // before it ended.
        for (const auto &o : kOffsets) {
            ZelOpenGlSceneV2SetJitter(scene, o[0], o[1]);
            ZelOpenGlSceneV2PushMatrix(scene);
            lines.lineCount = 0;
            for (ZelText *r = x->runs.begin; r != x->runs.end; ++r) {
                ZelOpenGlSceneV2SetColor(scene, r->colour, static_cast<ZelUint8>(r->alpha / 4));
                ZelOpenGlCharacterSet *set = ZelSceneImplGetCharacters_(scene, &r->font);
                if (set != nullptr) ZelOpenGlSceneV2DrawText(scene, ZelTextGetUcs4(r), set, state, x->mask);
            }
            ZelOpenGlSceneV2PopMatrix(scene);
        }
        ZelOpenGlSceneV2SetJitter(scene, 0, 0);
        glDisable(GL_BLEND);
    } else {
        if (state != nullptr) ZelOpenGlSceneV2PushMatrix(scene);
        for (ZelText *r = x->runs.begin; r != x->runs.end; ++r) {
            if (r->alpha != 255) glEnable(GL_BLEND);
            ZelOpenGlSceneV2SetColor(scene, r->colour, r->alpha);
            ZelOpenGlCharacterSet *set = ZelSceneImplGetCharacters_(scene, &r->font);
            if (set != nullptr) ZelOpenGlSceneV2DrawText(scene, ZelTextGetUcs4(r), set, state, x->mask);
            glDisable(GL_BLEND);
        }
        if (state != nullptr) ZelOpenGlSceneV2PopMatrix(scene);
    }
    if (placed) ZelOpenGlSceneV2PopMatrix(scene);
}

ZelBool TextHitTest(ZelSceneItem *item, const float *p0, const float *p1, float *t, ZelSceneItemId *, ZelSceneItemId *, float *)
{
    ZelSceneTextItem *x = TextItem(item);
    TextItemLock lock(x);
    double f = 0, hx = 0, hy = 0;
    if (!ZelSceneRayMeetsPlane_(p0, p1, x->z, *t, &f, &hx, &hy)) return 0;
    // The item's rectangle is the cheap test and comes before the layout. The background tested
    // next can be narrower: when it covers 0 to 6 of a rectangle 10 wide, a hit at 8 is a miss.
    if (hx < x->x0 || hx > x->x1 || hy < x->y0 || hy > x->y1) return 0;
    ZelSceneTextLayout l;
    if (!ZelSceneTextLayout_(x, &l)) return 0;
    if (hx < l.bgX0 || hx > l.bgX1 || hy < l.bgY0 || hy > l.bgY1) return 0;
    *t = static_cast<float>(f);
    return 1;
}

const ZelSceneItemOperations kTextOperations = {nullptr, nullptr, TextDraw, TextHitTest, ZelSceneItemLeafEvent_};

} // namespace

extern "C" {

ZelBool ZelSceneTextLayout_(ZelSceneTextItem *x, ZelSceneTextLayout *l)
{
    if (RunCount(x) == 0) return 0;
    std::memset(l, 0, sizeof *l);
    const double w = x->x1 - x->x0, h = x->y1 - x->y0;
    const double m = std::min(w, h) * 0.1;
    l->margin = m;
    ZelTextBounds line, block;
    ZelTextBoundsInit(&line);
    ZelTextBoundsInit(&block);
    // index is not reset between runs, so cursorPosition counts characters of the whole text, line
    // breaks included.
    ZelUint lines = 1, index = 0, cursorLine = 0;
    double descent = 0, ascent = 0;
    bool cursorFound = false;
    const ZelSharedPtr *lastFont = nullptr;
    for (ZelText *r = x->runs.begin; r != x->runs.end; ++r) {
        descent = std::min<double>(descent, ZelFontGetDescent(&r->font));
        ascent = std::max<double>(ascent, ZelFontGetAscent(&r->font));
        lastFont = &r->font;
        for (const ZelUint *c = ZelTextGetUcs4(r); *c != 0; ++c, ++index) {
            const bool lineBreak = x->multiLine == 1 && *c == 10;
            const double before = line.penX;
            if (lineBreak) {
                // A line break adds no width of its own, so a cursor standing on it borrows that
                // of code point 95, the underscore.
                if (index == x->cursorPosition) ZelFontMeasureCharacter(&line, &r->font, 95);
            } else {
                ZelFontMeasureCharacter(&line, &r->font, x->mask != 0 ? 42u : *c);
            }
            if (index == x->cursorPosition) {
                l->cursorLeft = before;
                l->cursorRight = line.penX;
                cursorLine = lines - 1;
                cursorFound = true;
            }
            if (lineBreak) {
                ++lines;
                ZelTextBoundsMerge(&block, &line);
                ZelTextBoundsInit(&line);
            }
        }
    }
    // A cursor just past the last character is measured before the final merge, so that the block
    // makes room for it. A position further out leaves left and right at 0.
    if (!cursorFound && index == x->cursorPosition && lastFont != nullptr) {
        l->cursorLeft = line.penX;
        ZelFontMeasureCharacter(&line, lastFont, 95);
        l->cursorRight = line.penX;
        cursorLine = lines - 1;
    }
    ZelTextBoundsMerge(&block, &line);
    const double tw = block.empty != 0 ? 0 : block.right - block.left;
    const bool ink = x->inkMetrics == 1 && tw != 0;
    const double bottom = ink ? block.bottom : descent, top = ink ? block.top : ascent;
    // The gap of 0.2 lies between lines and not after the last: three lines of height 1 give 3 *
    // 1.2 - 0.2 = 3.4.
    const double lh = top - bottom, step = lh + 0.2, th = lines * step - 0.2;
    l->textWidth = tw;
    l->lineHeight = lh;
    l->lineStep = step;
    l->blockHeight = th;
    l->lines = lines;
    l->cursorBottom = bottom - cursorLine * step;
    // Style 1 ends at the line's baseline and so lies under the text; other styles take the full
    // line height.
    l->cursorTop = x->cursorStyle == 1 ? -static_cast<double>(cursorLine) * step : bottom - cursorLine * step + lh;
    const double aw = w - 2 * m, ah = h - 2 * m;
    double scale, sw, sh, dx = 0, dy = 0;
    if (th * aw > tw * ah) {
        scale = th != 0 ? ah / th : 0;
        sw = tw * scale;
        sh = ah;
        dx = x->alignment == 1 ? 0 : x->alignment == 0 ? (w - sw) / 2 - m : w - sw - 2 * m;
    } else {
        scale = tw != 0 ? aw / tw : 0;
        sw = aw;
        sh = th * scale;
        dy = (h - sh) / 2 - m;
    }
    l->scale = scale;
    if (x->rectBackground == 1) {
        l->bgX0 = x->x0, l->bgY0 = x->y0, l->bgX1 = x->x1, l->bgY1 = x->y1;
    } else {
        l->bgX0 = x->x0 + dx, l->bgY0 = x->y0 + dy;
        l->bgX1 = l->bgX0 + sw + 2 * m, l->bgY1 = l->bgY0 + sh + 2 * m;
    }
    l->originX = x->x0 + dx + m - scale * (block.empty != 0 ? 0 : block.left);
    // Raises the first baseline by one scaled step per extra line, so that the last line rests on
    // the lower margin.
    l->originY = x->y0 + dy + m + (th - lh) * scale - scale * bottom;
    return 1;
}

void ZelSceneTextItemCursorColor_(const ZelSceneTextItem *x, ZelTime now, ZelUint8 *rgba)
{
    if (x->blinkPeriod == 0) {
        std::memcpy(rgba, x->cursorA, 4);
        return;
    }
    const ZelUint64 p = x->blinkPeriod;
    const ZelUint64 t = static_cast<ZelUint64>(now / 1000000) % p;
    // The weight of cursorA rises from 0 to one half and falls back over a period. With the
    // default colours and p = 750, alpha is 64 at t = 0 and 159 at t = 375.
    const ZelUint64 d = 2 * t <= p ? t : p - t;
    const double a = static_cast<double>(d) / static_cast<double>(p);
    for (int i = 0; i < 4; ++i) rgba[i] = static_cast<ZelUint8>(x->cursorA[i] * a + x->cursorB[i] * (1 - a));
}

ZelSceneTextItem *ZelSceneTextItemConstruct(ZelSceneTextItem *x, ZelAllocator *allocator)
{
    // Has to precede the header's construction, or it would wipe the mutex.
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    if (ZelSceneItemConstruct_(&x->header, &kTextOperations) == nullptr) return nullptr;
    ZelVector_ZelTextConstruct(&x->runs, allocator);
    x->alignment = 1;
    x->x1 = x->y1 = 1;
    const ZelUint8 a[4] = {128, 128, 128, 255}, b[4] = {128, 128, 128, 64};
    std::memcpy(x->cursorA, a, 4);
    std::memcpy(x->cursorB, b, 4);
    x->blinkPeriod = 750;
    x->allocator = allocator;
    return x;
}

void ZelSceneTextItemDestruct(ZelSceneTextItem *x)
{
    ZelVector_ZelTextDestruct(&x->runs);
    ZelSceneItemDestruct_(&x->header);
}

ZelBool ZelSceneTextItemAddText(ZelSceneTextItem *x, const ZelText *run)
{
    TextItemLock lock(x);
    return ZelVector_ZelTextPushBack(&x->runs, run);
}

void ZelSceneTextItemClearText(ZelSceneTextItem *x)
{
    TextItemLock lock(x);
    ZelVector_ZelTextClear(&x->runs);
}

ZelBool ZelSceneTextItemSetText(ZelSceneTextItem *x, const ZelText *runs, ZelSizeT count)
{
    TextItemLock lock(x);
    ZelVector_ZelText copy;
    // Copying first keeps the old text when memory runs out, and lets runs point into x->runs,
    // which the clear would otherwise destroy. If the later insert fails, the old text is already
    // gone.
    if (ZelVector_ZelTextConstructRange(&copy, runs, runs + count, x->allocator) == nullptr) return 0;
    ZelVector_ZelTextClear(&x->runs);
    const ZelBool done = ZelVector_ZelTextInsertRange(&x->runs, x->runs.end, copy.begin, copy.end);
    ZelVector_ZelTextDestruct(&copy);
    return done;
}

void ZelSceneTextItemSetTextFormatted(ZelSceneTextItem *x, const char *format, ...)
{
    TextItemLock lock(x);
    if (RunCount(x) == 0) return;
    va_list args, again;
    va_start(args, format);
    // Measuring uses up args, so the second pass needs its own copy. n leaves out the terminator,
    // hence the extra byte below.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n >= 0) {
        std::vector<char> text(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        // Replaces the last run's text only. Going through "%s" keeps a percent sign in the result
        // from being read as a format again.
        ZelTextSetFormatted(x->runs.end - 1, "%s", text.data());
    }
    va_end(again);
}

void ZelSceneTextItemSetBackgroundColor(ZelSceneTextItem *x, const ZelUint8 *rgb)
{
    TextItemLock lock(x);
    std::memcpy(x->background, rgb, 3);
    // TextDraw prefers the gradient, so it must be off for the plain colour to show; that also
    // takes a background alpha above 0.
    x->gradientSet = 0;
}

void ZelSceneTextItemSetBackgroundAlpha(ZelSceneTextItem *x, ZelUint8 alpha)
{
    TextItemLock lock(x);
    x->backgroundAlpha = alpha;
    x->gradientSet = 0;
}

void ZelSceneTextItemSetInkMetrics(ZelSceneTextItem *x, ZelInt32 value)
{
    TextItemLock lock(x);
    x->inkMetrics = value;
}

void ZelSceneTextItemSetAlignment(ZelSceneTextItem *x, ZelInt32 value)
{
    TextItemLock lock(x);
    x->alignment = value;
}

// Expects x0 <= x1 and y0 <= y1 without checking: a reversed rectangle cannot be hit.
void ZelSceneTextItemSetRect(ZelSceneTextItem *x, double x0, double y0, double x1, double y1, double z)
{
    TextItemLock lock(x);
    x->x0 = x0, x->y0 = y0, x->x1 = x1, x->y1 = y1, x->z = z;
}

} // extern "C"
