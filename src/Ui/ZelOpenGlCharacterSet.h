// Glyphs of a font turned into vertex buffers on one OpenGL context, built on first use and
// kept, and the text measuring that goes with them. A character set is used on the thread that
// owns its context and is destroyed before that context (which ends its vertex buffers).
#ifndef ZEL_UI_OPENGL_CHARACTER_SET_H
#define ZEL_UI_OPENGL_CHARACTER_SET_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "Ui/ZelFont.h"
#include "Ui/ZelOpenGlContext.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One glyph ready to draw: its metrics (in the font), its vertex buffer (0 when the glyph has no
   triangles) and its float count (two a vertex). */
typedef struct ZelOpenGlCharacter {
    const ZelFontGlyph *metrics;
    ZelUint vertexBuffer;
    ZelSizeT floatCount;
} ZelOpenGlCharacter;

typedef struct ZelOpenGlCharacterPage {
    ZelOpenGlCharacter *characters[ZEL_FONT_PAGE_GLYPHS];
} ZelOpenGlCharacterPage;

typedef struct ZelOpenGlCharacterSet {
    ZelSharedPtr font;
    ZelOpenGlCharacterPage *pages[ZEL_FONT_PAGES];
    ZelOpenGlContext *context;
    ZelAllocator *allocator;
} ZelOpenGlCharacterSet;

/* Pen position and the box of what was measured, in em units. */
typedef struct ZelTextBounds {
    double penX, penY;
    double left, bottom, right, top;
    ZelUint8 empty;
} ZelTextBounds;

void ZelTextBoundsInit(ZelTextBounds *bounds);
/* The union of the two boxes and the larger pen x (a copy when the target is empty). */
void ZelTextBoundsMerge(ZelTextBounds *bounds, const ZelTextBounds *other);

/* The glyph of the code point as a character of the set; NULL (logged) when its mesh cannot be
   read or memory runs out. The context must be current. */
ZelOpenGlCharacter *ZelOpenGlCharacterConstruct_(ZelOpenGlCharacter *x, ZelOpenGlCharacterSet *set, ZelUint codePoint);
/* With a NULL font the default font. NULL when there is none or memory runs out. */
ZelOpenGlCharacterSet *ZelOpenGlCharacterSetConstruct(ZelOpenGlCharacterSet *x, ZelOpenGlContext *context, const ZelSharedPtr *font,
                                                      ZelAllocator *allocator);
void ZelOpenGlCharacterSetDestruct(ZelOpenGlCharacterSet *x);
/* NULL above 0xFFFF or when the character cannot be built (a later call tries again). */
ZelOpenGlCharacter *ZelOpenGlCharacterSetGet(ZelOpenGlCharacterSet *x, ZelUint codePoint);
/* A growing array of character sets, one per font, as the renderers keep them. */
typedef struct ZelOpenGlCharacterSets {
    ZelOpenGlCharacterSet *sets;
    ZelSizeT count, capacity;
} ZelOpenGlCharacterSets;
/* The set of the font (NULL: the built-in font) in the array, made on the context and appended
   on first use (the array growing to twice its size, or 2); NULL when that fails. */
ZelOpenGlCharacterSet *ZelOpenGlCharacterSetsGet_(ZelOpenGlCharacterSets *x, ZelOpenGlContext *context, const ZelSharedPtr *font,
                                                  ZelAllocator *allocator);
/* Destroys every set and frees the array. */
void ZelOpenGlCharacterSetsDestruct_(ZelOpenGlCharacterSets *x, ZelAllocator *allocator);
/* Extends the bounds by the zero-terminated code points, advancing the pen. */
void ZelOpenGlCharacterSetMeasure(ZelTextBounds *bounds, ZelOpenGlCharacterSet *x, const ZelUint *codePoints);
/* The same for one code point, from the font's metrics alone. */
void ZelFontMeasureCharacter(ZelTextBounds *bounds, const ZelSharedPtr *font, ZelUint codePoint);

#ifdef __cplusplus
}
#endif

#endif
