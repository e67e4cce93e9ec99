// User-interface fonts: glyphs as small triangle meshes with their metrics, in em units, so that
// text can be drawn with plain triangles at any size. A font is the built-in "System" font or
// one read from a font file (magic "TSF!"); fonts are shared handles, and the default handle,
// whose font object is NULL, stands for the built-in font.
//
// Font files are outside input: every offset and count is checked against the file's length
// before it is read. A file font keeps its file open and reads a glyph's mesh on first use.
#ifndef ZEL_UI_FONT_H
#define ZEL_UI_FONT_H

#include "Os/ZelAllocator.h"
#include "Os/ZelFile.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_FONT_PAGES 512
#define ZEL_FONT_PAGE_GLYPHS 128

/* One glyph. The mesh is a list of triangles, two bytes a vertex (x then y, each 0..255 across
   the glyph's box); NULL and 0 when the glyph has none or it is not loaded yet. */
typedef struct ZelFontGlyph {
    const ZelUint8 *mesh;
    ZelSizeT meshSize; /* bytes */
    float left, bottom, right, top;
    float advance;
    ZelInt64 meshPosition; /* file position of the mesh not yet loaded; 0 once loaded */
} ZelFontGlyph;

typedef struct ZelFontGlyphPage {
    ZelFontGlyph *glyphs[ZEL_FONT_PAGE_GLYPHS];
} ZelFontGlyphPage;

/* A font read from a file. */
typedef struct ZelFontImpl {
    ZelMutex mutex; /* serialises mesh loading */
    ZelString fileName;
    ZelFile file;
    float ascent, descent;
    ZelFontGlyphPage *pages[ZEL_FONT_PAGES];
    ZelFontGlyph defaultGlyph;
    ZelAllocator *allocator;
    ZelInt64 fileSize; /* what every offset is checked against */
} ZelFontImpl;

/* The module pair: the first Initialize sets the default handle to the built-in font; the last
   Uninitialize lets the module's own reference go. */
ZelBool ZelFontInitialize(void);
void ZelFontUninitialize(void);

/* With no file name: a new reference to the default font (NULL, reference empty, before the
   module is initialised). With a name: the font read from that file; NULL, reference empty,
   when it cannot be opened, is not a font file or memory runs out. `ignored` has no effect. */
ZelSharedPtr *ZelFontConstruct(ZelSharedPtr *reference, const char *fileName, ZelUint ignored, ZelAllocator *allocator);
/* "System" for the built-in font, otherwise the file name. */
const char *ZelFontGetName(const ZelSharedPtr *font);
float ZelFontGetAscent(const ZelSharedPtr *font);
float ZelFontGetDescent(const ZelSharedPtr *font);
/* The glyph's box and advance (the mesh not loaded). Never NULL. */
const ZelFontGlyph *ZelFontGetGlyphMetrics(const ZelSharedPtr *font, ZelUint codePoint);
/* The glyph with its mesh loaded; NULL when reading the mesh failed (later calls give the glyph
   without a mesh). Code points the font lacks give its default glyph. */
const ZelFontGlyph *ZelFontGetGlyph(const ZelSharedPtr *font, ZelUint codePoint);

#ifdef __cplusplus
}
#endif

#endif
