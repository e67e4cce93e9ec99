#include "Ui/ZelSceneVideoItem.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "Ui/ZelOpenGlScene.h"
#include "Ui/ZelUi.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelVirtualClock.h"

namespace {

using Pixel = std::array<int, 4>;

// The fitted size and the zoom bounds, by mode, for a 16:9 picture and others.
TEST(SceneVideoItemFit, ModesScalesAndZoomBounds)
{
    struct Case {
        const char *what;
        ZelInt32 mode;
        double maxScale; // 0: not set
        double w, h, dw, dh;
        double fw, fh;
    } cases[] = {
        {"fill, wider picture: the height", ZEL_SCENEVIDEO_Fill, 0, 64, 64, 64, 36, 64 * 64 / 36.0, 64},
        {"fill, taller picture: the width", ZEL_SCENEVIDEO_Fill, 0, 64, 64, 36, 64, 64, 64 * 64 / 36.0},
        {"fit, wider picture: the width", ZEL_SCENEVIDEO_Fit, 0, 64, 64, 64, 36, 64, 36},
        {"fit, capped at twice the display size", ZEL_SCENEVIDEO_Fit, 2, 640, 640, 160, 90, 320, 180},
        {"fill, capped", ZEL_SCENEVIDEO_Fill, 1, 640, 640, 160, 90, 160, 90},
        {"whole-number scale", ZEL_SCENEVIDEO_WholeScale, 0, 700, 500, 320, 180, 640, 360},
        {"whole-number scale, at least 1", ZEL_SCENEVIDEO_WholeScale, 0, 100, 100, 320, 180, 320, 180},
        {"whole-number scale, capped", ZEL_SCENEVIDEO_WholeScale, 1, 700, 500, 320, 180, 320, 180},
        {"native", ZEL_SCENEVIDEO_Native, 0, 700, 500, 320, 180, 320, 180},
        {"unknown mode: native", 9, 0, 700, 500, 320, 180, 320, 180},
    };
    ZelSceneVideoItem x;
    for (const Case &c : cases) {
        x.fitMode = c.mode;
        x.maxScale = c.maxScale;
        x.maxScaleSet = c.maxScale != 0;
        double fw = 0, fh = 0;
        ZelSceneVideoItemFit_(&x, c.w, c.h, c.dw, c.dh, &fw, &fh);
        EXPECT_DOUBLE_EQ(fw, c.fw) << c.what;
        EXPECT_DOUBLE_EQ(fh, c.fh) << c.what;
    }
    struct Zoom {
        const char *what;
        double zoom, w, h, dw, dh, fw, fh, clamped;
    } zooms[] = {
        {"above 4", 10, 64, 64, 64, 36, 64, 36, 4},
        {"fitted inside: at least 1", 0.1, 64, 64, 64, 36, 64, 36, 1},
        {"overflowing wider: at least w / fw", 0.1, 64, 64, 64, 36, 128, 72, 0.5},
        {"overflowing taller: at least h / fh", 0.1, 64, 64, 36, 64, 72, 128, 0.5},
        {"in range", 2.5, 64, 64, 64, 36, 64, 36, 2.5},
        {"NaN: the lower bound", std::nan(""), 64, 64, 64, 36, 64, 36, 1},
        {"infinite: the lower bound", INFINITY, 64, 64, 64, 36, 128, 72, 0.5},
    };
    for (const Zoom &z : zooms) EXPECT_DOUBLE_EQ(ZelSceneVideoItemClampZoom_(z.zoom, z.w, z.h, z.dw, z.dh, z.fw, z.fh), z.clamped) << z.what;
}

// Video items drawn by an off-screen scene of 64 x 64 pixels whose view shows 64 x 64 logical
// units centred on the origin; each pass moves the virtual clock one frame interval.
class SceneVideoItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelUiInitialize());
        const ZelOpenGlSceneConfig config = {{1, 1, 1, 1}, 30};
        ASSERT_NE(ZelOpenGlSceneConstruct(&scene, nullptr, 64, 64, &config, nullptr, this, ledger), nullptr);
        scene.preFrame = [](ZelOpenGlScene *s, ZelUint, void *d) { static_cast<SceneVideoItemTest *>(d)->clock.Advance(s->frameInterval); };
        scene.capture = [](ZelOpenGlScene *, const ZelVideoFrame *f, ZelUint, void *d) {
            auto *self = static_cast<SceneVideoItemTest *>(d);
            const ZelVideoFrameImpl *i = ZelVideoFrameGetImpl(f);
            self->image.assign(i->planes[0].buffer + i->planes[0].offset, i->planes[0].buffer + i->planes[0].offset + 64 * 64 * 4);
        };
        ASSERT_NE(ZelSceneViewConstruct(&view, nullptr, ledger), nullptr);
        const ZelSceneRect r = {0, 0, 64, 64};
        ZelSceneViewSetRect(&view, &r);
        ZelSceneViewSetProjection(&view, 64, 64, -1, 1, 1);
        const ZelUint8 magenta[3] = {255, 0, 255};
        ZelSceneViewSetClearColor(&view, magenta);
        ASSERT_TRUE(ZelOpenGlSceneAddView(&scene, &view));
        ASSERT_NE(ZelSceneVideoItemConstruct(&item, ledger), nullptr);
        ZelSceneVideoItemSetRect(&item, -32, -32, 32, 32, 0);
        ZelSceneVideoItemSetBorderWidth(&item, 0);
        ASSERT_TRUE(ZelSceneGroupAddItem(&Root(), &item.header));
        ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&scene.impl->context));
        ZelVector_ZelSceneViewConstruct(&views, ledger);
    }
    void TearDown() override
    {
        ZelVector_ZelSceneViewDestruct(&views);
        ZelOpenGlContextClearCurrent(&scene.impl->context);
        ZelSceneGroupRemoveItem(&Root(), &item.header);
        ZelSceneVideoItemDestruct(&item);
        ZelOpenGlSceneDestruct(&scene);
        ZelSharedPtrDestruct(&view);
        ZelUiUninitialize();
    }
    ZelSceneGroup &Root() { return ZelSceneViewGet(&view)->root; }
    void Pass() { ZelSceneRender_(&scene, &views); }
    // x, y in pixels from the lower left corner.
    Pixel At(int x, int y) const
    {
        const unsigned char *p = image.data() + (y * 64 + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // A 64 x 36 RGBA frame whose red value is four times the column.
    void FeedColumns()
    {
        ZelMediaFormat rgba;
        ZelMediaFormatConstructFromString(&rgba, "RGBA");
        std::vector<ZelUint8> px(64 * 36 * 4);
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 64; ++x) {
                ZelUint8 *p = px.data() + (y * 64 + x) * 4;
                p[0] = static_cast<ZelUint8>(4 * x), p[1] = 100, p[2] = 0, p[3] = 255;
            }
        ZelVideoFrame f;
        ASSERT_NE(ZelVideoFrameConstructWithFormat(&f, &rgba, 64, 36, px.data(), px.size(), nullptr, ledger), nullptr);
        ASSERT_TRUE(ZelSceneVideoItemAddFrame(&item, &f));
        ZelVideoFrameDestruct(&f);
    }
    // A ray from (x, y, 1) to (x, y, -1) in logical units through the root group.
    bool Hit(float x, float y, float *coordinates = nullptr, float z0 = 1, float z1 = -1)
    {
        const float p0[3] = {x, y, z0}, p1[3] = {x, y, z1};
        float t = 1, c[2] = {-1, -1};
        ZelSceneItemId path[ZEL_SCENE_HIT_PATH] = {};
        const bool hit = Root().header.operations->hitTest(&Root().header, p0, p1, &t, path, path + ZEL_SCENE_HIT_PATH, c);
        if (coordinates != nullptr) coordinates[0] = c[0], coordinates[1] = c[1];
        return hit;
    }

    ZelLedgerAllocator ledger;
    zeltest::VirtualClock clock;
    ZelOpenGlScene scene;
    ZelSceneView view;
    ZelVector_ZelSceneView views;
    ZelSceneVideoItem item;
    std::vector<unsigned char> image;
};

// Without a frame the item shows its background, and its border over it.
TEST_F(SceneVideoItemTest, AnEmptyItemDrawsItsBackgroundAndBorder)
{
    ZelSceneVideoItemSetBorder(&item, 1);
    ZelSceneVideoItemSetBorderWidth(&item, 4);
    const ZelUint8 yellow[3] = {255, 255, 0};
    ZelSceneVideoItemSetBorderColor(&item, yellow);
    Pass();
    EXPECT_EQ(At(32, 32), (Pixel{32, 32, 32, 255}));
    EXPECT_EQ(At(1, 32), (Pixel{255, 255, 0, 255})) << "the border";
    EXPECT_EQ(At(32, 62), (Pixel{255, 255, 0, 255}));
    EXPECT_EQ(item.texture->kind, ZEL_SCENETEXTURE_None);
}

// Fill mode: a 16:9 picture in a square overflows sideways; the pan picks the part shown
// (0 its right end, 1 its left end, 0.5 its centre). Fit mode: bars of the background colour
// above and below through the stencil, and the picture's centre at the centre.
TEST_F(SceneVideoItemTest, FillPansAndFitLeavesBackgroundBars)
{
    FeedColumns();
    struct Case {
        double pan;
        int column; // of the frame at the view's left edge
    } cases[] = {{0, 28}, {1, 0}, {0.5, 14}};
    for (const Case &c : cases) {
        ZelSceneVideoItemSetPan(&item, c.pan, 0.5);
        Pass();
        EXPECT_NEAR(At(0, 32)[0], 4 * c.column, 8) << "pan " << c.pan;
        EXPECT_EQ(At(0, 32)[1], 100);
    }
    EXPECT_EQ(item.texture->kind, ZEL_SCENETEXTURE_Rgba);
    EXPECT_NEAR(item.overflowX, 64 * 64 / 36.0 - 64, 1e-9);
    EXPECT_DOUBLE_EQ(item.overflowY, 1.0) << "no vertical overflow: 1.0";

    ZelSceneVideoItemSetFitMode(&item, ZEL_SCENEVIDEO_Fit);
    ZelSceneVideoItemZoom(&item, 0.1);
    Pass();
    EXPECT_DOUBLE_EQ(item.zoom, 1.0) << "a fitted picture is not made smaller";
    EXPECT_EQ(At(32, 2), (Pixel{32, 32, 32, 255})) << "the bar below";
    EXPECT_EQ(At(32, 61), (Pixel{32, 32, 32, 255})) << "the bar above";
    EXPECT_NEAR(At(32, 32)[0], 128, 8);
    EXPECT_EQ(At(32, 32)[1], 100);
    // Panning without overflow divides by 1.0.
    ZelSceneVideoItemPan(&item, 0.25, 0);
    EXPECT_DOUBLE_EQ(item.panX, 0.75);
    // The centre of the picture is (0.5, 0.5) in the item's hit coordinates.
    float c[2];
    ASSERT_TRUE(Hit(0, 0, c));
    EXPECT_NEAR(c[0], 0.5, 1e-6);
    EXPECT_NEAR(c[1], 0.5, 1e-6);

    ZelSceneVideoItemZoom(&item, 100);
    Pass();
    EXPECT_DOUBLE_EQ(item.zoom, 4.0);
    // Mirrored: the left edge shows the frame's right end.
    ZelSceneVideoItemZoom(&item, 0.25);
    ZelSceneVideoItemSetFitMode(&item, ZEL_SCENEVIDEO_Fill);
    ZelSceneVideoItemSetPan(&item, 1, 0.5);
    ZelSceneVideoItemSetMirrored(&item, 1);
    Pass();
    EXPECT_NEAR(At(0, 32)[0], 252, 8);

    ZelSceneVideoItemClear(&item);
    Pass();
    EXPECT_EQ(item.texture->kind, ZEL_SCENETEXTURE_None) << "cleared: the names go back";
    EXPECT_EQ(At(32, 32), (Pixel{32, 32, 32, 255}));
}

// Hits: edges included, a plane behind the ray start refused; of two overlapping items the
// nearer one wins whichever is listed first; an item added twice is refused.
TEST_F(SceneVideoItemTest, HitTestsTakeEdgesAndTheNearerItem)
{
    EXPECT_TRUE(Hit(32, 32));
    EXPECT_TRUE(Hit(-32, -32));
    EXPECT_FALSE(Hit(32.01f, 0));
    ZelSceneVideoItemSetRect(&item, -32, -32, 32, 32, 5);
    EXPECT_FALSE(Hit(0, 0)) << "z 5 lies behind the ray start at 1";
    EXPECT_FALSE(Hit(0, 0, nullptr, -1, 1)) << "nor ahead of its end, the other way";
    ZelSceneVideoItemSetRect(&item, -32, -32, 32, 32, 0);
    EXPECT_TRUE(Hit(0, 0, nullptr, -1, 1)) << "a ray running towards +z";
    EXPECT_FALSE(ZelSceneGroupAddItem(&Root(), &item.header)) << "added twice";
    // A singular transform makes the ray not a number: that is no hit.
    ZelSceneTransform flat;
    ASSERT_NE(ZelSceneTransformConstruct(&flat, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ledger), nullptr);
    item.header.transform = &flat;
    EXPECT_FALSE(Hit(0, 0));
    item.header.transform = nullptr;
    ZelSceneTransformDestruct(&flat);

    ZelSceneVideoItem nearer;
    ASSERT_NE(ZelSceneVideoItemConstruct(&nearer, ledger), nullptr);
    ZelSceneVideoItemSetRect(&nearer, 0, 0, 10, 10, 0.5);
    int got[2] = {0, 0};
    item.header.handler = [](ZelSceneItem *, const float *, void *a, void *) { ++static_cast<int *>(a)[0]; };
    nearer.header.handler = [](ZelSceneItem *, const float *, void *a, void *) { ++static_cast<int *>(a)[1]; };
    for (int order = 0; order < 2; ++order) {
        if (order == 1) { // the nearer one first this time
            ZelSceneGroupRemoveItem(&Root(), &item.header);
            ZelSceneGroupRemoveItem(&Root(), &nearer.header);
            ASSERT_TRUE(ZelSceneGroupAddItem(&Root(), &nearer.header));
            ASSERT_TRUE(ZelSceneGroupAddItem(&Root(), &item.header));
        } else {
            ASSERT_TRUE(ZelSceneGroupAddItem(&Root(), &nearer.header));
        }
        got[0] = got[1] = 0;
        // The surface point (37, 27) is the logical point (5, 5).
        EXPECT_TRUE(ZelSceneViewHitTest(&view, 37, 27, got));
        EXPECT_EQ(got[1], 1) << "order " << order;
        EXPECT_EQ(got[0], 0);
        EXPECT_TRUE(ZelSceneViewHitTest(&view, 10, 10, got));
        EXPECT_EQ(got[0], 1);
    }
    ZelSceneGroupRemoveItem(&Root(), &nearer.header);
    ZelSceneVideoItemDestruct(&nearer);
}

// An item that leaves its last scene hands its GL names to that scene for deletion.
TEST_F(SceneVideoItemTest, LeavingTheSceneReleasesTheTexture)
{
    FeedColumns();
    Pass();
    ASSERT_EQ(item.texture->kind, ZEL_SCENETEXTURE_Rgba);
    const ZelUint name = item.texture->textures[0];
    ZelOpenGlSceneRemoveView(&scene, &view);
    EXPECT_EQ(item.texture->kind, ZEL_SCENETEXTURE_None);
    ASSERT_EQ(scene.impl->texturesToDelete.end - scene.impl->texturesToDelete.begin, 1);
    EXPECT_EQ(scene.impl->texturesToDelete.begin[0], name);
    Pass();
    EXPECT_EQ(scene.impl->texturesToDelete.end - scene.impl->texturesToDelete.begin, 0) << "deleted by the next frame";
    ASSERT_TRUE(ZelOpenGlSceneAddView(&scene, &view));
}

// Frames wait in the item's buffer only while a scene draws the item: out of every scene the
// item keeps its newest frame alone (the storage of the older ones goes with them), and the scene
// it joins again shows that frame.
TEST_F(SceneVideoItemTest, AnItemNoSceneDrawsKeepsOnlyItsNewestFrame)
{
    ZelMediaFormat rgba;
    ZelMediaFormatConstructFromString(&rgba, "RGBA");
    const auto feed = [&](int red) {
        std::vector<ZelUint8> px(64 * 36 * 4);
        for (std::size_t k = 0; k < px.size(); k += 4) px[k] = ZelUint8(red), px[k + 1] = 100, px[k + 3] = 255;
        ZelVideoFrame f;
        ASSERT_NE(ZelVideoFrameConstructWithFormat(&f, &rgba, 64, 36, px.data(), px.size(), nullptr, ledger), nullptr);
        ZelMediaFrameSetTimes(&f.base, 0, 0);
        ASSERT_TRUE(ZelSceneVideoItemAddFrame(&item, &f));
        ZelVideoFrameDestruct(&f);
    };
    const auto queued = [&] { return ZelDeque_ZelVideoBufferEntrySize(&item.buffer.queue); };
    feed(40);
    feed(80);
    EXPECT_EQ(queued(), 2u) << "a drawn item queues its frames for the scene's pacing";

    ZelSceneGroupRemoveItem(&Root(), &item.header);
    feed(120);
    EXPECT_EQ(queued(), 1u);
    const std::size_t one = ledger.outstanding();
    for (int k = 0; k < 3 * ZEL_VIDEOBUFFER_MAX_FRAMES; ++k) feed(121 + k);
    EXPECT_EQ(queued(), 1u);
    EXPECT_EQ(ledger.outstanding(), one) << "the storage of the frames it let go went with them";
    feed(200);
    EXPECT_EQ(queued(), 1u);

    ASSERT_TRUE(ZelSceneGroupAddItem(&Root(), &item.header));
    Pass();
    EXPECT_EQ(queued(), 0u);
    EXPECT_NEAR(At(32, 32)[0], 200, 2) << "the newest frame is the one shown";
    EXPECT_EQ(At(32, 32)[1], 100);
}

TEST(SceneVideoItemRefusal, ConstructionLeavesNothingBehind)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelSceneVideoItem x;
        if (ZelSceneVideoItemConstruct(&x, l) == nullptr) return;
        ZelSceneVideoItemClear(&x);
        ZelSceneVideoItemDestruct(&x);
    });
}

} // namespace
