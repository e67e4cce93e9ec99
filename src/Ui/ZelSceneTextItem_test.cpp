/*
 * Checks the text item at three levels: the numbers its layout gives, the cursor colour at a given
 * time, and the pixels and hits that result. The fixture builds one item on a ledger allocator.
 * The tests then add runs, write fields such as the mask and the cursor position straight into the
 * item, and ask for the layout again, because a layout is a snapshot and does not follow later
 * changes. Expected widths come from the default font's own glyph metrics, so no font measurements
 * are written down here. Time comes from a virtual clock wherever blinking or rendering depends on
 * it.
 */
#include "Ui/ZelSceneTextItem.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <cstring>
#include <vector>

#include "Ui/ZelFont.h"
#include "Ui/ZelOpenGlScene.h"
#include "Ui/ZelUi.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelVirtualClock.h"

namespace {

using Pixel = std::array<int, 4>;

// Holds the item that each fixture test starts from, freshly constructed and without runs. The
// ledger is declared before the item because the item's memory comes from it until TearDown.
class SceneTextItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The library must be up before the item is constructed, and TearDown goes the other way
        // round. ASSERT stops the set-up at the first failure.
        ASSERT_TRUE(ZelUiInitialize());
        ASSERT_NE(ZelSceneTextItemConstruct(&item, ledger), nullptr);
    }
    void TearDown() override
    {
        ZelSceneTextItemDestruct(&item);
        ZelUiUninitialize();
    }
    // Adds one white run in the default font. The local run is destructed straight after the call,
    // so the item has to live on its own copy.
    void Add(const char *text, ZelUint8 alpha = 255)
    {
        const ZelUint8 white[3] = {255, 255, 255};
        ZelText t;
        ASSERT_NE(ZelTextConstruct(&t, text, nullptr, white, ledger), nullptr);
        t.alpha = alpha;
        ASSERT_TRUE(ZelSceneTextItemAddText(&item, &t));
        ZelTextDestruct(&t);
    }
    // Gives a glyph's advance in the units of the layout's cursor and width fields. The font is
    // constructed with the same null name that Add passes, so both measure alike.
    static double Advance(ZelUint c)
    {
        ZelSharedPtr font;
        ZelFontConstruct(&font, nullptr, 0, nullptr);
        const double a = ZelFontGetGlyphMetrics(&font, c)->advance;
        ZelSharedPtrDestruct(&font);
        return a;
    }
    ZelLedgerAllocator ledger;
    ZelSceneTextItem item;
};

// The margin is a tenth of the smaller side; a cursor at the end of "ab" lies right of the b
// with the width of an underscore and counts in the block's width; the block is fitted by
// width or by height with its alignment.
TEST_F(SceneTextItemTest, LayoutFitsTheBlockWithItsMarginAndCursor)
{
    ZelSceneTextLayout l;
    EXPECT_FALSE(ZelSceneTextLayout_(&item, &l)) << "no runs";
    Add("ab");
    ZelSceneTextItemSetRect(&item, 0, 0, 100, 20, 0);
    ASSERT_TRUE(ZelSceneTextLayout_(&item, &l));
    EXPECT_DOUBLE_EQ(l.margin, 2);
    const double ab = Advance('a') + Advance('b');
    EXPECT_NEAR(l.cursorLeft, 0, 1e-6) << "at the start, over the a";
    EXPECT_NEAR(l.cursorRight, Advance('a'), 1e-6);
    // Position 2 is past the last letter of "ab", where no glyph gives the cursor a width. The
    // underscore's advance stands in for it.
    item.cursorPosition = 2;
    ASSERT_TRUE(ZelSceneTextLayout_(&item, &l));
    EXPECT_NEAR(l.cursorLeft, ab, 1e-6);
    EXPECT_NEAR(l.cursorRight - l.cursorLeft, Advance('_'), 1e-6);
    ZelSharedPtr font;
    ZelFontConstruct(&font, nullptr, 0, nullptr);
    const double lh = ZelFontGetAscent(&font) - ZelFontGetDescent(&font);
    EXPECT_NEAR(l.lineHeight, lh, 1e-6);
    EXPECT_NEAR(l.blockHeight, lh, 1e-6) << "one line";
    EXPECT_GE(l.textWidth, ab) << "the cursor's underscore is in the block";
    // 100 x 20 with margins: 96 x 16 available; the short text is limited by height.
    EXPECT_NEAR(l.scale, 16 / l.blockHeight, 1e-9);
    EXPECT_NEAR(l.bgX0, 0, 1e-9) << "left aligned";
    // The text takes 16 units of height and the margin of 2 is added on both sides, 16 + 2 + 2 =
    // 20, so the box fills the rectangle's height while its width follows the text.
    EXPECT_NEAR(l.bgY1 - l.bgY0, 20, 1e-9);
    ZelSceneTextItemSetAlignment(&item, 2);
    ASSERT_TRUE(ZelSceneTextLayout_(&item, &l));
    EXPECT_NEAR(l.bgX1, 100, 1e-9) << "right aligned";
    ZelSceneTextItemSetAlignment(&item, 0);
    ASSERT_TRUE(ZelSceneTextLayout_(&item, &l));
    EXPECT_NEAR(l.bgX0 + l.bgX1, 100, 1e-9) << "centred";
    // With this flag the background spans the whole rectangle whatever the alignment, so the edges
    // are exact and need no tolerance.
    item.rectBackground = 1;
    ASSERT_TRUE(ZelSceneTextLayout_(&item, &l));
    EXPECT_EQ(l.bgX0, 0);
    EXPECT_EQ(l.bgX1, 100);

    // Two lines take two steps less the gap; a masked text measures asterisks.
    ZelSceneTextItemClearText(&item);
    Add("ab\ncd");
    item.multiLine = 1;
    item.cursorPosition = 0;
    ASSERT_TRUE(ZelSceneTextLayout_(&item, &l));
    EXPECT_EQ(l.lines, 2u);
    // A step is the line height plus a gap of 0.2, and the last line has no gap below it: two
    // lines give 2 * lh + 0.2.
    EXPECT_NEAR(l.blockHeight, 2 * (lh + 0.2) - 0.2, 1e-6);
    item.multiLine = 0;
    // With multiLine off the newline no longer splits the text, and under the mask it counts as a
    // character, so "ab\ncd" measures as five asterisks. The expected width is five advances less
    // the blank space left of the first asterisk and right of the last one.
    item.mask = 1;
    ASSERT_TRUE(ZelSceneTextLayout_(&item, &l));
    EXPECT_EQ(l.lines, 1u);
    EXPECT_NEAR(l.textWidth, 5 * Advance('*') - (Advance('*') - ZelFontGetGlyphMetrics(&font, '*')->right) -
                                 ZelFontGetGlyphMetrics(&font, '*')->left,
                1e-4);
    ZelSharedPtrDestruct(&font);
}

// The cursor blinks between its two colours: colour B at multiples of the period, the even mix
// half a period later; without a period colour A.
TEST_F(SceneTextItemTest, CursorColoursFollowTheBlinkOnTheVirtualClock)
{
    zeltest::VirtualClock clock;
    const ZelTime period = 750000000;
    // Moves the clock to a multiple of the period, so that the offsets below are phases of the
    // blink. At 1.0 s the remainder is 0.25 s and the step 0.5 s, which gives 1.5 s, two whole
    // periods.
    clock.Advance(period - clock.Now() % period);
    struct Case {
        ZelTime after;
        std::array<int, 4> rgba;
    } cases[] = {{0, {128, 128, 128, 64}}, {375000000, {128, 128, 128, 159}}, {750000000, {128, 128, 128, 64}}};
    // The item keeps the colours and period it was constructed with. Alpha runs between 255 in
    // colour A and 64 in colour B, and their even mix of 159.5 comes out as 159.
    for (const Case &c : cases) {
        ZelUint8 got[4];
        ZelSceneTextItemCursorColor_(&item, clock.Now() + c.after, got);
        EXPECT_EQ((std::array<int, 4>{got[0], got[1], got[2], got[3]}), c.rgba) << c.after;
    }
    item.blinkPeriod = 0;
    ZelUint8 got[4];
    ZelSceneTextItemCursorColor_(&item, clock.Now(), got);
    EXPECT_EQ(got[3], 255);
}

// Drawn through an off-screen scene: nothing without runs (not even the background), the
// background box with runs, a masked text the same pixels as asterisks, and a cursor of the
// full line height in colour A.
TEST_F(SceneTextItemTest, DrawsBackgroundsGlyphsAndCursor)
{
    zeltest::VirtualClock clock;
    ZelOpenGlScene scene;
    const ZelOpenGlSceneConfig config = {{1, 1, 1, 1}, 30};
    struct Ctx {
        zeltest::VirtualClock *clock;
        std::vector<unsigned char> image;
    } ctx{&clock, {}};
    ASSERT_NE(ZelOpenGlSceneConstruct(&scene, nullptr, 64, 32, &config, nullptr, &ctx, ledger), nullptr);
    // Each frame moves the virtual clock on by the scene's frame interval, so time in this test
    // passes only through rendering.
    scene.preFrame = [](ZelOpenGlScene *s, ZelUint, void *d) { static_cast<Ctx *>(d)->clock->Advance(s->frameInterval); };
    scene.capture = [](ZelOpenGlScene *, const ZelVideoFrame *f, ZelUint, void *d) {
        // Keeps a copy of the frame's 64 * 32 * 4 = 8192 bytes, since the comparisons below need
        // the picture after the callback has returned.
        const ZelVideoFrameImpl *i = ZelVideoFrameGetImpl(f);
        static_cast<Ctx *>(d)->image.assign(i->planes[0].buffer, i->planes[0].buffer + 64 * 32 * 4);
    };
    ZelSceneView view;
    ASSERT_NE(ZelSceneViewConstruct(&view, nullptr, ledger), nullptr);
    const ZelSceneRect r = {0, 0, 64, 32};
    ZelSceneViewSetRect(&view, &r);
    ZelSceneViewSetProjection(&view, 64, 32, -1, 1, 1);
    ASSERT_TRUE(ZelOpenGlSceneAddView(&scene, &view));
    // The projection puts the origin in the middle of the view, so this rectangle covers all 64 x
    // 32 pixels. It is also why 32 and 16 are added below when item units are turned into pixels.
    ZelSceneTextItemSetRect(&item, -32, -16, 32, 16, 0);
    const ZelUint8 blue[3] = {0, 0, 255};
    ZelSceneTextItemSetBackgroundColor(&item, blue);
    ZelSceneTextItemSetBackgroundAlpha(&item, 255);
    item.rectBackground = 1;
    ASSERT_TRUE(ZelSceneGroupAddItem(&ZelSceneViewGet(&view)->root, &item.header));
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&scene.impl->context));
    ZelVector_ZelSceneView views;
    ZelVector_ZelSceneViewConstruct(&views, ledger);
    auto pixel = [&](int x, int y) {
        const unsigned char *p = ctx.image.data() + (y * 64 + x) * 4;
        return Pixel{p[0], p[1], p[2], p[3]};
    };
    // Counts pixels by their red value alone: the white glyphs have it and the blue background
    // does not.
    auto lit = [&] {
        std::size_t n = 0;
        for (std::size_t i = 0; i < ctx.image.size(); i += 4) n += ctx.image[i] > 128;
        return n;
    };
    ZelSceneRender_(&scene, &views);
    EXPECT_EQ(pixel(1, 1), (Pixel{0, 0, 0, 255})) << "no runs: no background either";

    Add("***");
    ZelSceneRender_(&scene, &views);
    EXPECT_EQ(pixel(1, 1), (Pixel{0, 0, 255, 255}));
    const auto stars = ctx.image;
    EXPECT_GT(lit(), 20u);
    // Only the letters and the mask change between the two renders, so equal images show that the
    // mask acts on drawing as well as on measuring.
    ZelSceneTextItemClearText(&item);
    Add("abc");
    item.mask = 1;
    ZelSceneRender_(&scene, &views);
    EXPECT_EQ(ctx.image, stars) << "masked letters are asterisks";
    item.mask = 0;
    ZelSceneRender_(&scene, &views);
    EXPECT_NE(ctx.image, stars);

    // A cursor at the start in colour A, over the whole line height.
    ZelSceneTextItemClearText(&item);
    // A space leaves no ink, so the pixel tested below can only get its red from the cursor, yet
    // it is a run, without which nothing would be drawn.
    Add(" ");
    item.cursorStyle = 2;
    item.blinkPeriod = 0;
    const ZelUint8 red[4] = {255, 0, 0, 255};
    std::memcpy(item.cursorA, red, 4);
    ZelSceneRender_(&scene, &views);
    ZelSceneTextLayout l;
    ASSERT_TRUE(ZelSceneTextLayout_(&item, &l));
    // The cursor box is in em units relative to the text origin: scale and origin take its centre
    // to item units, and the added half size of the view takes it to pixels.
    const double cx = l.originX + l.scale * (l.cursorLeft + l.cursorRight) / 2 + 32;
    const double cy = l.originY + l.scale * (l.cursorBottom + l.cursorTop) / 2 + 16;
    EXPECT_EQ(pixel(static_cast<int>(cx), static_cast<int>(cy)), (Pixel{255, 0, 0, 255}));

    ZelVector_ZelSceneViewDestruct(&views);
    ZelOpenGlContextClearCurrent(&scene.impl->context);
    // The item leaves the group while view and scene still exist; the fixture destructs it only
    // later, in TearDown.
    ZelSceneGroupRemoveItem(&ZelSceneViewGet(&view)->root, &item.header);
    ZelOpenGlSceneDestruct(&scene);
    ZelSharedPtrDestruct(&view);
}

// Hits land inside the background box only; the formatted text goes into the last run.
TEST_F(SceneTextItemTest, HitsTheBoxAndFormatsTheLastRun)
{
    ZelSceneTextItemSetRect(&item, 0, 0, 100, 20, 0);
    // The ray runs from z = 1 to z = -1 and the item lies at z = 0, so a hit is halfway along, at
    // t = 0.5.
    const float a[3] = {5, 10, 1}, b[3] = {5, 10, -1};
    float t = 1, c[2];
    ZelSceneItemId path[2] = {};
    EXPECT_FALSE(item.header.operations->hitTest(&item.header, a, b, &t, path, path + 2, c)) << "no runs";
    Add("x");
    Add("y");
    ZelSceneTextItemSetTextFormatted(&item, "%d fps", 30);
    EXPECT_STREQ(ZelTextGetUtf8(item.runs.begin + 1), "30 fps");
    EXPECT_STREQ(ZelTextGetUtf8(item.runs.begin), "x");
    // The result has 3001 characters, so a formatter that stops at a short fixed buffer would fail
    // here.
    const std::string longText(3000, 'w');
    ZelSceneTextItemSetTextFormatted(&item, "%s!", longText.c_str());
    EXPECT_EQ(std::string(ZelTextGetUtf8(item.runs.begin + 1)), longText + "!") << "not cut";
    ZelSceneTextItemSetTextFormatted(&item, "%d fps", 30);
    EXPECT_TRUE(item.header.operations->hitTest(&item.header, a, b, &t, path, path + 2, c));
    EXPECT_FLOAT_EQ(t, 0.5f);
    const float far[3] = {99, 10, 1}, farEnd[3] = {99, 10, -1};
    // The hit above left 0.5 in t; the second ray must start from the same value as the first.
    t = 1;
    EXPECT_FALSE(item.header.operations->hitTest(&item.header, far, farEnd, &t, path, path + 2, c)) << "outside the left-aligned box";
}

// Runs the same short life of an item with allocations refused along the way. Any step may fail,
// so a failed construction is never followed by a destruct, and a successful AddText must leave
// exactly one run.
TEST(SceneTextItemRefusal, RunsSurviveRefusedCopies)
{
    ASSERT_TRUE(ZelUiInitialize());
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelSceneTextItem x;
        if (ZelSceneTextItemConstruct(&x, l) == nullptr) return;
        const ZelUint8 white[3] = {255, 255, 255};
        ZelText t;
        if (ZelTextConstruct(&t, "abc", nullptr, white, l) != nullptr) {
            if (ZelSceneTextItemAddText(&x, &t)) EXPECT_EQ(x.runs.end - x.runs.begin, 1);
            // The result is ignored on purpose: whether the runs were replaced or kept, the
            // destruct below has to release them.
            ZelSceneTextItemSetText(&x, &t, 1);
            ZelTextDestruct(&t);
        }
        ZelSceneTextItemDestruct(&x);
    });
    ZelUiUninitialize();
}

} // namespace
