// The glyph table of the built-in font, generated at build time (tools/gen_system_font.cpp).
#ifndef ZEL_UI_FONT_SYSTEM_H
#define ZEL_UI_FONT_SYSTEM_H

#include "Ui/ZelFont.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelFontSystemEntry {
    ZelUint codePoint;
    ZelFontGlyph glyph;
} ZelFontSystemEntry;

extern const float zelFontSystemAscent;
extern const float zelFontSystemDescent;
extern const ZelFontGlyph zelFontSystemDefaultGlyph;
/* In ascending code-point order. */
extern const ZelFontSystemEntry zelFontSystemGlyphs[];
extern const unsigned zelFontSystemGlyphCount;

#ifdef __cplusplus
}
#endif

#endif
