// A scene item that draws lines of text runs fitted into a rectangle with a margin, aligned,
// over an optional plain or gradient background, with an optional blinking cursor; glyphs are
// drawn in four sub-pixel jittered passes for anti-aliasing. The owner writes the flags, the
// gradient and the cursor fields directly under the item's mutex.
#ifndef ZEL_UI_SCENE_TEXT_ITEM_H
#define ZEL_UI_SCENE_TEXT_ITEM_H

#include "Os/ZelAllocator.h"
#include "Os/ZelTime.h"
#include "Ui/ZelScene.h"
#include "Ui/ZelText.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelSceneTextItem {
    ZelSceneItem header;
    ZelVector_ZelText runs;
    ZelUint8 background[3];
    ZelUint8 backgroundAlpha;
    ZelUint8 gradient[12]; /* corners (x0, y0), (x1, y0), (x1, y1), (x0, y1) */
    ZelUint8 gradientAlpha[4];
    ZelUint8 gradientSet;
    ZelInt32 multiLine;
    ZelInt32 rectBackground;
    ZelInt32 inkMetrics;
    ZelInt32 alignment; /* 0 centre, 1 left, other right */
    ZelUint8 mask;
    double x0, y0, x1, y1, z;
    ZelInt32 cursorStyle; /* 0 none, 1 bottom to baseline, other full line */
    ZelUint8 cursorA[4], cursorB[4];
    ZelUint blinkPeriod; /* ms; 0 no blinking */
    ZelUint cursorPosition;
    ZelAllocator *allocator;
} ZelSceneTextItem;

/* What a layout gives: boxes in item units (background) and em units relative to the text
   origin (cursor). */
typedef struct ZelSceneTextLayout {
    double margin;
    double textWidth, blockHeight, lineHeight, lineStep;
    double scale;
    double bgX0, bgY0, bgX1, bgY1;
    double originX, originY;
    double cursorLeft, cursorRight, cursorBottom, cursorTop;
    ZelUint lines;
} ZelSceneTextLayout;

ZelSceneTextItem *ZelSceneTextItemConstruct(ZelSceneTextItem *x, ZelAllocator *allocator);
void ZelSceneTextItemDestruct(ZelSceneTextItem *x);
/* False (the runs as they were) when memory runs out. */
ZelBool ZelSceneTextItemAddText(ZelSceneTextItem *x, const ZelText *run);
void ZelSceneTextItemClearText(ZelSceneTextItem *x);
ZelBool ZelSceneTextItemSetText(ZelSceneTextItem *x, const ZelText *runs, ZelSizeT count);
void ZelSceneTextItemSetTextFormatted(ZelSceneTextItem *x, const char *format, ...) __attribute__((format(printf, 2, 3)));
void ZelSceneTextItemSetBackgroundColor(ZelSceneTextItem *x, const ZelUint8 *rgb);
void ZelSceneTextItemSetBackgroundAlpha(ZelSceneTextItem *x, ZelUint8 alpha);
void ZelSceneTextItemSetInkMetrics(ZelSceneTextItem *x, ZelInt32 value);
void ZelSceneTextItemSetAlignment(ZelSceneTextItem *x, ZelInt32 value);
void ZelSceneTextItemSetRect(ZelSceneTextItem *x, double x0, double y0, double x1, double y1, double z);

/* False when there are no runs. */
ZelBool ZelSceneTextLayout_(ZelSceneTextItem *x, ZelSceneTextLayout *layout);
/* The cursor's colour at a monotonic time. */
void ZelSceneTextItemCursorColor_(const ZelSceneTextItem *x, ZelTime now, ZelUint8 *rgba);

#ifdef __cplusplus
}
#endif

#endif
