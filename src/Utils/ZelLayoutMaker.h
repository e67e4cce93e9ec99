// Integer rectangles, and the layout maker that arranges video tiles in an area by choosing the
// best of a constant table of hand-made templates.
#ifndef ZEL_UTILS_LAYOUT_MAKER_H
#define ZEL_UTILS_LAYOUT_MAKER_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* y grows downward; right and bottom are exclusive. Nothing checks right >= left or bottom >= top. */
typedef struct ZelRect {
    ZelInt left;
    ZelInt top;
    ZelInt right;
    ZelInt bottom;
} ZelRect;

/* One tile of a template: a square of side x side cells with its top-left cell at column, row. */
typedef struct ZelLayoutTemplateTile {
    ZelUint column;
    ZelUint row;
    ZelUint side;
} ZelLayoutTemplateTile;

/* A grid of columns x rows equal cells holding n square tiles, n being the count of the list that
   holds the template. Tiles lie inside the grid, do not overlap and come by non-increasing side;
   coversGrid is set exactly when they fill the grid. */
typedef struct ZelLayoutTemplate {
    ZelUint columns;
    ZelUint rows;
    ZelBool coversGrid;
    ZelBool allowUpright;
    ZelBool allowTransposed;
    const ZelLayoutTemplateTile *tiles;
} ZelLayoutTemplate;

typedef struct ZelLayoutTemplateList {
    ZelUint count;
    const ZelLayoutTemplate *templates;
} ZelLayoutTemplateList;

#define ZEL_LAYOUT_MAX_TILES 32u
/* One slot per tile position of each count from 1 to 32: 1 + 2 + ... + 32. */
#define ZEL_LAYOUT_RESERVED_SLOTS 528u

/* The template lists, indexed by tile count; entry 0 is an empty list. */
extern const ZelLayoutTemplateList zelLayoutTemplateLists_[ZEL_LAYOUT_MAX_TILES + 1];

typedef struct ZelLayoutMaker {
    ZelUint aspectWidth;      /* cell ratio, width term */
    ZelUint aspectHeight;     /* cell ratio, height term */
    ZelUint minWidthPercent;  /* narrowest a cell may become, percent of its nominal width; 0 = no limit */
    ZelUint minHeightPercent; /* lowest a cell may become, percent of its nominal height; 0 = no limit */
    ZelBool groupFeatured;    /* prefer templates whose featured tiles form a size group of their own */
    ZelBool useOrientationFlags; /* honour allowUpright and allowTransposed */
    ZelBool preferFull;       /* prefer templates without holes when the area's ratio allows */
    ZelAllocator *allocator;  /* releases what the reserved tables hold */
    void *reservedBlocks[ZEL_LAYOUT_RESERVED_SLOTS];
    void *reservedBlocks2[ZEL_LAYOUT_RESERVED_SLOTS];
} ZelLayoutMaker;

/* out = the bounding box of a and b (out may be a or b). */
void ZelRectUnion(const ZelRect *a, const ZelRect *b, ZelRect *out);

/* Gives the rectangle the ratio aspectWidth:aspectHeight around the same middle: the largest such
   rectangle inside it (inside true) or the smallest around it. A zero term changes nothing. */
void ZelRectFitAspect(ZelRect *rect, ZelUint aspectWidth, ZelUint aspectHeight, ZelBool inside);

/* Cannot fail; allocates nothing. Allowances are in percent (100 or more: no limit). */
ZelLayoutMaker *ZelLayoutMakerConstruct(ZelLayoutMaker *x, ZelUint aspectWidth, ZelUint aspectHeight,
                                        ZelUint narrowingAllowance, ZelUint flatteningAllowance,
                                        ZelBool groupFeatured, ZelBool useOrientationFlags, ZelBool preferFull,
                                        ZelAllocator *allocator);
void ZelLayoutMakerDestruct(ZelLayoutMaker *x);

/* Writes numRects tile rectangles within (0, 0, width, height), and when sizeClasses is not null
   their size classes (0 for the largest tiles, counting up at every change of size). False, and
   nothing written, when numRects is 0 or above 32, when width or height does not fit a signed
   32-bit coordinate, or when no template may be tried. numFeatured 0 or above numRects means all. */
ZelBool ZelLayoutMakerGetLayout(const ZelLayoutMaker *x, ZelUint numRects, ZelUint numFeatured, ZelUint width,
                                ZelUint height, ZelRect *rects, ZelUint *sizeClasses);

#ifdef __cplusplus
}
#endif

#endif
