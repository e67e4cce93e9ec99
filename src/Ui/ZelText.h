// A text to be drawn: its characters, the font that draws them and their colour. The characters
// are kept in two forms, UTF-8 and UCS-4, and each form is produced from the other only when it
// is asked for; at least one form is valid at any time. A text is not locked: its owner uses it
// from one thread at a time, and the getters count as writes (they fill the other form).
#ifndef ZEL_UI_TEXT_H
#define ZEL_UI_TEXT_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"
#include "Utils/ZelWideString.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelText {
    ZelString text;           /* UTF-8 form */
    ZelWideString wideText;   /* UCS-4 form */
    ZelUint8 utf8Valid;
    ZelUint8 wideValid;
    ZelSharedPtr font;        /* shared reference to a ZelFont */
    ZelUint8 colour[3];       /* red, green, blue */
    ZelUint8 alpha;
    ZelUint32 cache[2];       /* the renderer's; 0 in every new text and copy, kept by assignment */
    ZelAllocator *allocator;
} ZelText;

/* The UTF-8 form from the zero-terminated string; the font reference copied, or the default font
   when `font` is NULL; alpha 255. NULL (nothing held) on failure. */
ZelText *ZelTextConstruct(ZelText *x, const char *utf8, const ZelSharedPtr *font, const ZelUint8 *colour,
                          ZelAllocator *allocator);
/* The valid forms copied, the others empty and not valid. NULL (nothing held) on failure. */
ZelText *ZelTextConstructCopy(ZelText *x, const ZelText *source);
/* NULL when a form cannot be stored (the text then holds the source's other fields). */
ZelText *ZelTextAssign(ZelText *x, const ZelText *source);
void ZelTextDestruct(ZelText *x);
/* The UTF-8 form becomes the formatted text and the only valid one. NULL when it cannot be stored. */
ZelText *ZelTextSetFormatted(ZelText *x, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Zero-terminated UTF-8, converted from the UCS-4 form when needed ("" when that fails). */
const char *ZelTextGetUtf8(ZelText *x);
/* Zero-terminated code points, converted from the UTF-8 form when needed (empty when that fails). */
const ZelUint *ZelTextGetUcs4(ZelText *x);

ZEL_VECTOR_DECLARE(ZelText)

#ifdef __cplusplus
}
#endif

#endif
