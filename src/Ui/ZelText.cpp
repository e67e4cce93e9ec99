/*
 * Keeps a drawable text in UTF-8 and UCS-4 and converts between them on request. Two flags say
 * which form may be read; setting new text leaves UTF-8 as the valid one, and a getter fills the
 * other form and sets its flag. Construction, copy and assignment carry the flags with the
 * strings, and the font is shared by reference count. The same functions serve as the element
 * operations of the vector defined here.
 */
#include "Ui/ZelText.h"

#include <cstdarg>
#include <cstring>

#include "Ui/ZelFont.h"
#include "Utils/ZelVectorImpl.h"

namespace {

// Element operations for the vector template. Copy builds a new text in an unused slot, while
// Assign replaces one that is already constructed; a NULL result becomes false.
struct ZelTextTraits {
    using Type = ZelText;
    static bool Copy(ZelText *slot, const ZelText *src) { return ZelTextConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelText *x, const ZelText *src) { return ZelTextAssign(x, src) != nullptr; }
    static void Destroy(ZelText *x) { ZelTextDestruct(x); }
};

} // namespace

ZEL_VECTOR_DEFINE(ZelText, ZelTextTraits, "Ui/ZelText")

extern "C" {

ZelText *ZelTextConstruct(ZelText *x, const char *utf8, const ZelSharedPtr *font, const ZelUint8 *colour,
                          ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&x->text, utf8, allocator) == nullptr) return nullptr;
    ZelWideStringConstruct(&x->wideText, allocator);
    // On both paths the text ends up with one font reference of its own, which ZelTextDestruct
    // gives back.
    const bool haveFont = font != nullptr ? ZelSharedPtrConstructCopy(&x->font, font) != nullptr
                                          : ZelFontConstruct(&x->font, nullptr, 0, allocator) != nullptr;
    if (!haveFont) {
        ZelWideStringDestruct(&x->wideText);
        ZelStringDestruct(&x->text);
        return nullptr;
    }
    x->utf8Valid = 1;
    x->wideValid = 0;
    // Reads three bytes, so `colour` must point to at least red, green and blue.
    std::memcpy(x->colour, colour, sizeof x->colour);
    x->alpha = 255;
    x->cache[0] = x->cache[1] = 0;
    x->allocator = allocator;
    return x;
}

ZelText *ZelTextConstructCopy(ZelText *x, const ZelText *source)
{
    // A form that is not valid in the source may hold old characters, so the copy gets an empty
    // string in its place.
    const bool utf8 = source->utf8Valid != 0 ? ZelStringConstructCopy(&x->text, &source->text) != nullptr
                                             : ZelStringConstructDefault(&x->text, source->allocator) != nullptr;
    if (!utf8) return nullptr;
    const bool wide = source->wideValid != 0 ? ZelWideStringConstructCopy(&x->wideText, &source->wideText) != nullptr
                                             : ZelWideStringConstruct(&x->wideText, source->allocator) != nullptr;
    if (!wide) {
        ZelStringDestruct(&x->text);
        return nullptr;
    }
    ZelSharedPtrConstructCopy(&x->font, &source->font);
    x->utf8Valid = source->utf8Valid;
    x->wideValid = source->wideValid;
    std::memcpy(x->colour, source->colour, sizeof x->colour);
    x->alpha = source->alpha;
    x->cache[0] = x->cache[1] = 0;
    x->allocator = source->allocator;
    return x;
}

ZelText *ZelTextAssign(ZelText *x, const ZelText *source)
{
    // Assigning a text to itself would make each string its own source.
    if (x == source) return x;
    // False either when the source lacks this form or when storing it failed; the comparison
    // further down tells the two apart.
    const bool utf8 = source->utf8Valid != 0 && ZelStringAssign(&x->text, &source->text) != nullptr;
    const bool wide = source->wideValid != 0 && ZelWideStringAssign(&x->wideText, &source->wideText) != nullptr;
    // With the same font on both sides the reference is kept and the count is not touched.
    if (x->font.ref != source->font.ref) ZelSharedPtrAssign(&x->font, &source->font);
    std::memcpy(x->colour, source->colour, sizeof x->colour);
    x->alpha = source->alpha;
    x->allocator = source->allocator;
    x->utf8Valid = utf8 ? 1 : 0;
    x->wideValid = wide ? 1 : 0;
    // A source with just UTF-8 that was stored gives true == true and false == false, so it is
    // complete. If both forms were valid and the wide one was refused, the result is NULL, though
    // the text still reads correctly through UTF-8.
    const bool complete = utf8 == (source->utf8Valid != 0) && wide == (source->wideValid != 0);
    if (!utf8 && !wide) {
        // Neither form could take the source's text: the text reads empty rather than stale.
        ZelStringAssignCStr(&x->text, "");
        x->utf8Valid = 1;
    }
    return complete ? x : nullptr;
}

void ZelTextDestruct(ZelText *x)
{
    ZelSharedPtrDestruct(&x->font);
    ZelWideStringDestruct(&x->wideText);
    ZelStringDestruct(&x->text);
}

ZelText *ZelTextSetFormatted(ZelText *x, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString *done = ZelStringAssignVFormatted(&x->text, format, args);
    va_end(args);
    x->utf8Valid = 1;
    // The old code points no longer match; with the flag cleared, the next ZelTextGetUcs4 converts
    // the new text.
    x->wideValid = 0;
    return done != nullptr ? x : nullptr;
}

const char *ZelTextGetUtf8(ZelText *x)
{
    // A failed conversion leaves the flag at 0, so the next call tries again. The pointer given
    // out belongs to the text and is good until its UTF-8 form changes.
    if (x->utf8Valid == 0 && ZelStringAssignUcs4(&x->text, ZelWideStringCStr(&x->wideText)) != nullptr) x->utf8Valid = 1;
    return x->utf8Valid != 0 ? ZelStringCStr(&x->text) : "";
}

const ZelUint *ZelTextGetUcs4(ZelText *x)
{
    static const ZelUint empty[1] = {0};
    // When the wide form is not valid the UTF-8 form is, so it can be read without checking its
    // flag.
    if (x->wideValid == 0 && ZelWideStringAssignUtf8(&x->wideText, ZelStringCStr(&x->text)) != nullptr) x->wideValid = 1;
    return x->wideValid != 0 ? ZelWideStringCStr(&x->wideText) : empty;
}

} // extern "C"
