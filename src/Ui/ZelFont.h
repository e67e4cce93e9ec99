// The font that texts share, held through shared references. Until fonts are loaded from files
// by the renderer, a font is its file path (empty for the default); the module keeps one
// process-wide default font that every text without a font of its own shares.
#ifndef ZEL_UI_FONT_H
#define ZEL_UI_FONT_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelFont {
    ZelString path; /* empty for the default font */
    ZelAllocator *allocator;
} ZelFont;

/* The module pair: the first Initialize makes the default font; the last Uninitialize lets the
   module's own reference go (texts that still hold it keep it alive). */
ZelBool ZelFontInitialize(void);
void ZelFontUninitialize(void);

/* With no path: a new reference to the default font (NULL, reference empty, before the module
   is initialised). With a path: a new font of that path. NULL, reference empty, when memory runs
   out. `ignored` is kept for the renderer's callers. */
ZelSharedPtr *ZelFontConstruct(ZelSharedPtr *reference, const char *path, ZelUint ignored, ZelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
