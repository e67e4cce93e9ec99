// The conference tiles' scene items, bars and buttons, strips and fingers, driven through the
// frame step on the virtual clock and drawn by a real off-screen scene (Mesa EGL/GLES2).
#include "Ui/ZelConferenceTiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <utility>
#include <thread>
#include <vector>

#include "Os/ZelProperties.h"
#include "Ui/ZelSceneVideoItem.h"
#include "Ui/ZelUi.h"
#include "Utils/ZelMediaFormat.h"
#include "Video/Common/ZelVideoFrame.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace {

constexpr ZelTime kMs = 1000000;

// What the owner was told and which nudges it got, in order.
struct ItemsOwner {
    std::mutex mutex;
    std::vector<ZelConferenceTilesStreamMode> modes;
    struct Nudge {
        ZelInt32 code;
        double pan, tilt, zoom;
    };
    std::vector<Nudge> nudges;
    std::vector<ZelConferenceTilesStreamMode> ModesOf(const ZelConferenceTilesStream *s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<ZelConferenceTilesStreamMode> out;
        for (const auto &m : modes)
            if (m.stream == s) out.push_back(m);
        return out;
    }
};

void RecordModes(ZelConferenceTiles *, const ZelConferenceTilesStreamMode *modes, ZelSizeT modeCount, const ZelConferenceTilesSlotRequest *,
            ZelSizeT, const ZelConferenceTilesParticipantVideo *, ZelSizeT, void *owner)
{
    auto *o = static_cast<ItemsOwner *>(owner);
    std::lock_guard<std::mutex> lock(o->mutex);
    o->modes.insert(o->modes.end(), modes, modes + modeCount);
}

// A camera callback that proves the tiles' lock is free: another thread calls in and must end.
void NudgeFromAnotherThread(ZelConferenceTiles *tiles, ZelConferenceTilesStream *, ZelInt32 code, double pan, double tilt, double zoom,
                            void *owner)
{
    auto done = std::async(std::launch::async, [tiles] { return ZelConferenceTilesGetTileCount(tiles); });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the tiles' lock is still held";
    auto *o = static_cast<ItemsOwner *>(owner);
    std::lock_guard<std::mutex> lock(o->mutex);
    o->nudges.push_back({code, pan, tilt, zoom});
}

struct ItemsPixel {
    ZelUint8 r, g, b, a;
};

class ConferenceTilesItems : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelUiInitialize());
        ZelConferenceTilesResetAnimationDurations();
        tiles = ZelConferenceTilesConstruct(16, 9, 25, 1, false, true, 0.8, &owner, ledger);
        ASSERT_NE(tiles, nullptr);
        ZelConferenceTilesSetUpdateCallback(tiles, RecordModes);
        ZelMediaFormatConstructFromString(&rgba, "RGBA");
    }
    void TearDown() override
    {
        for (auto *v : views) ZelConferenceTilesDestroyView(tiles, v);
        ZelConferenceTilesDestruct(tiles);
        ZelConferenceTilesResetAnimationDurations();
        ZelUiUninitialize();
    }
    // An off-screen scene of w x h drawing view v, its context current: every pass moves the
    // virtual clock one frame on before the frame step runs. Close takes the view back and the
    // scene down (as the end of its scope does, if the test stopped before).
    struct DrawnView {
        ConferenceTilesItems *test;
        ZelConferenceTilesView *view;
        ZelOpenGlScene scene{};
        ZelVector_ZelSceneView scratch{};
        int up = 0; // 1: the scene made, 2: its context current, 3: the view in it
        DrawnView(ConferenceTilesItems *t, ZelConferenceTilesView *v) : test(t), view(v) {}
        ~DrawnView() { Close(); }
        bool Open(ZelInt32 w, ZelInt32 h)
        {
            const ZelOpenGlSceneConfig offScreen = {{1, 1, 1, 1}, 30};
            if (ZelOpenGlSceneConstruct(&scene, nullptr, w, h, &offScreen, nullptr, test, test->ledger) == nullptr)
                return false;
            up = 1;
            scene.preFrame = [](ZelOpenGlScene *s, ZelUint, void *data) {
                static_cast<ConferenceTilesItems *>(data)->clock.Advance(s->frameInterval);
            };
            if (!ZelOpenGlContextMakeCurrent(&scene.impl->context)) return false;
            up = 2;
            if (!ZelOpenGlSceneAddView(&scene, ZelConferenceTilesViewGetSceneView(view))) return false;
            up = 3;
            ZelVector_ZelSceneViewConstruct(&scratch, test->ledger);
            return true;
        }
        void Passes(int n)
        {
            for (int i = 0; i < n; ++i) ZelSceneRender_(&scene, &scratch);
        }
        void Close()
        {
            if (up >= 3) {
                ZelOpenGlSceneRemoveView(&scene, ZelConferenceTilesViewGetSceneView(view));
                ZelVector_ZelSceneViewDestruct(&scratch);
            }
            if (up >= 2) ZelOpenGlContextClearCurrent(&scene.impl->context);
            if (up >= 1) ZelOpenGlSceneDestruct(&scene);
            up = 0;
        }
    };
    ZelConferenceTilesView *View(ZelInt32 w, ZelInt32 h)
    {
        ZelConferenceTilesView *v = ZelConferenceTilesCreateView(tiles);
        EXPECT_NE(v, nullptr);
        const ZelRect r{0, 0, w, h};
        ZelConferenceTilesViewSetPosition(v, &r, true);
        views.push_back(v);
        return v;
    }
    // A layout pass whose animations have ended, and every batch delivered (from any state:
    // animating, settling, idle, pass, animation).
    void Layout()
    {
        for (int i = 0; i < 4; ++i) Step(5000);
        Drain();
    }
    void Step(ZelTime ms)
    {
        clock.Advance(ms * kMs);
        ZelConferenceTilesDoLayout(tiles);
    }
    void Drain()
    {
        EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelConferenceTilesUpdatesInFlight_(tiles) == 0; }));
    }
    ZelConferenceTilesTileState Tile(const ZelConferenceTilesParticipant *p)
    {
        ZelConferenceTilesTileState s{};
        EXPECT_TRUE(ZelConferenceTilesParticipantGetTile(p, &s));
        return s;
    }
    ZelConferenceTilesTileState Tile(const ZelConferenceTilesStream *st)
    {
        ZelConferenceTilesTileState s{};
        EXPECT_TRUE(ZelConferenceTilesStreamGetTile(st, &s));
        return s;
    }
    // Frames of one colour; `quality` 1 marks them full quality (a thumbnail waits for 8 such).
    void Push(ZelConferenceTilesStream *s, ZelUint32 w, ZelUint32 h, ZelUint8 r, ZelUint8 g, ZelUint8 b, int count = 1, int quality = 0)
    {
        std::vector<ZelUint8> px(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
        ZelVideoFrame f;
        ASSERT_NE(ZelVideoFrameConstructWithFormat(&f, &rgba, w, h, px.data(), px.size(), nullptr, ledger), nullptr);
        if (quality != 0) {
            ASSERT_TRUE(ZelPropertiesSetIntCStr(&ZelVideoFrameGetImpl(&f)->base.properties, "quality", quality, true));
        }
        for (int i = 0; i < count; ++i) ZelConferenceTilesStreamPushFrame(s, &f);
        ZelVideoFrameDestruct(&f);
    }
    // A finger down and up at the middle of a box.
    void Tap(ZelConferenceTilesView *v, const ZelConferenceTilesBox &b)
    {
        const ZelInt32 x = static_cast<ZelInt32>((b.left + b.right) / 2), y = static_cast<ZelInt32>((b.top + b.bottom) / 2);
        ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_DOWN, x, y);
        ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_UP, x, y);
    }
    void TapAt(ZelConferenceTilesView *v, const ZelConferenceTilesBox &b, double u, double w)
    {
        const ZelInt32 x = static_cast<ZelInt32>(b.left + u * (b.right - b.left)), y = static_cast<ZelInt32>(b.top + w * (b.bottom - b.top));
        ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_DOWN, x, y);
        ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_UP, x, y);
    }

public:
    zeltest::VirtualClock clock;
    ZelLedgerAllocator ledger;
    ItemsOwner owner;
    ZelConferenceTiles *tiles = nullptr;
    std::vector<ZelConferenceTilesView *> views;
    ZelMediaFormat rgba;
    std::vector<ItemsPixel> captured; // the middle and the bottom of the last drawn frame
};

// Tests whose callbacks prove, from another thread, that the tiles' lock is free.
class ThreadsConferenceTilesItems : public ConferenceTilesItems {};

// The tiles' view on a real off-screen scene: the scene runs the frame step before each draw,
// the remote tile shows its frames over the whole view, and the status bar slides in over it.
TEST_F(ConferenceTilesItems, TheirItemsDrawOnAnOffScreenScene)
{
    constexpr int kW = 160, kH = 90;
    ZelConferenceTilesView *v = View(kW, kH);
    ZelConferenceTilesParticipant *ann = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    ZelConferenceTilesStream *cam = ZelConferenceTilesParticipantAddStream(ann, ZEL_CONFERENCETILES_KIND_CAMERA, "cam", nullptr);
    ZelConferenceTilesSetStatusBarEnabled(tiles, true);

    DrawnView drawn(this, v);
    ASSERT_TRUE(drawn.Open(kW, kH));
    drawn.scene.capture = [](ZelOpenGlScene *, const ZelVideoFrame *f, ZelUint, void *data) {
        auto *self = static_cast<ConferenceTilesItems *>(data);
        const ZelVideoFrameImpl *i = ZelVideoFrameGetImpl(f);
        const auto at = [&](int x, int y) { // y from the top
            const ZelUint8 *p = i->planes[0].buffer + i->planes[0].offset + (kH - 1 - y) * i->planes[0].pitch + 4 * x;
            return ItemsPixel{p[0], p[1], p[2], p[3]};
        };
        self->captured = {at(kW / 2, kH / 2), at(kW / 2, kH - 3)};
    };
    drawn.Passes(80); // past the layout's animation: the tile covers the view
    EXPECT_TRUE(Tile(ann).inScene);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].r, Tile(ann).fill[0]) << "before any frame the tile shows its avatar over its fill";
    Push(cam, 64, 36, 250, 10, 10, 3);
    drawn.Passes(2);
    EXPECT_GT(captured[0].r, 200);
    EXPECT_LT(captured[0].g, 40);
    const ItemsPixel before = captured[1];
    ZelConferenceTilesShowBars(tiles, true);
    drawn.Passes(30); // the bars' slide of 500 ms at 30 frames a second
    ZelConferenceTilesBarState bar{};
    ZelConferenceTilesGetBar(tiles, 0, &bar);
    EXPECT_TRUE(bar.visible);
    EXPECT_DOUBLE_EQ(bar.offset, kH);
    EXPECT_LT(captured[1].r, before.r) << "the status bar's dark background covers the bottom of the picture";

    drawn.Close();
    ZelConferenceTilesStreamRemove(cam);
    ZelConferenceTilesParticipantRemove(ann);
}

// A remote participant's tile draws the avatar, a still picture without a time (here a white
// one, as a renderer's fill image is), until its camera's stream comes; the stream's frames, a
// decoder's with times from 0 (far below the time since the avatar was drawn), are then shown
// one a pass in their order.
TEST_F(ConferenceTilesItems, AfterTheAvatarWasDrawnACameraFromTimeZeroIsShownInTurn)
{
    constexpr int kW = 160, kH = 90;
    ZelConferenceTilesView *v = View(kW, kH);
    const auto solid = [&](ZelVideoFrame *f, ZelUint32 w, ZelUint32 h, const ZelUint8 *rgb) {
        std::vector<ZelUint8> px(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < px.size(); i += 4) px[i] = rgb[0], px[i + 1] = rgb[1], px[i + 2] = rgb[2], px[i + 3] = 255;
        return ZelVideoFrameConstructWithFormat(f, &rgba, w, h, px.data(), px.size(), nullptr, ledger) != nullptr;
    };
    const ZelUint8 white[3] = {255, 255, 255};
    ZelVideoFrame avatar;
    ASSERT_TRUE(solid(&avatar, 2, 2, white));
    ZelConferenceTilesSetAvatar(tiles, &avatar);
    ZelVideoFrameDestruct(&avatar);
    ZelConferenceTilesParticipant *ann = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);

    DrawnView drawn(this, v);
    ASSERT_TRUE(drawn.Open(kW, kH));
    drawn.scene.capture = [](ZelOpenGlScene *, const ZelVideoFrame *f, ZelUint, void *data) {
        auto *self = static_cast<ConferenceTilesItems *>(data);
        const ZelVideoFrameImpl *i = ZelVideoFrameGetImpl(f);
        const ZelUint8 *p = i->planes[0].buffer + i->planes[0].offset + (kH / 2) * i->planes[0].pitch + 4 * (kW / 2);
        self->captured = {ItemsPixel{p[0], p[1], p[2], p[3]}};
    };
    const auto shows = [&](const ZelUint8 *rgb) {
        return captured.size() == 1 && (captured[0].r > 200) == (rgb[0] > 200) && (captured[0].g > 200) == (rgb[1] > 200) &&
               (captured[0].b > 200) == (rgb[2] > 200);
    };
    drawn.Passes(80); // past the layout's animation
    EXPECT_TRUE(shows(white)) << "the avatar is drawn";

    ZelConferenceTilesStream *cam = ZelConferenceTilesParticipantAddStream(ann, ZEL_CONFERENCETILES_KIND_CAMERA, "cam", nullptr);
    const ZelUint8 colours[3][3] = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}};
    for (int k = 0; k < 3; ++k) {
        ZelVideoFrame f;
        ASSERT_TRUE(solid(&f, 64, 36, colours[k]));
        ASSERT_TRUE(ZelMediaFrameSetTimes(&f.base, k * 33 * kMs, 0));
        ZelConferenceTilesStreamPushFrame(cam, &f);
        ZelVideoFrameDestruct(&f);
    }
    for (int k = 0; k < 3; ++k) {
        drawn.Passes(1);
        EXPECT_TRUE(shows(colours[k])) << k;
    }

    drawn.Close();
    ZelConferenceTilesStreamRemove(cam);
    ZelConferenceTilesParticipantRemove(ann);
}

// Depths, not the order the tiles came in, decide what is on top: the local camera, added
// first, floats over the remote tile in picture in picture.
TEST_F(ConferenceTilesItems, TheFloatingTileIsDrawnOverTheOthers)
{
    constexpr int kW = 160, kH = 90;
    ZelConferenceTilesView *v = View(kW, kH);
    ZelConferenceTilesParticipant *me = ZelConferenceTilesAddParticipant(tiles, "Me", false, nullptr);
    ZelConferenceTilesStream *local = ZelConferenceTilesParticipantAddStream(me, ZEL_CONFERENCETILES_KIND_CAMERA, "cam", nullptr);
    ZelConferenceTilesParticipant *ann = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    ZelConferenceTilesStream *cam = ZelConferenceTilesParticipantAddStream(ann, ZEL_CONFERENCETILES_KIND_CAMERA, "cam", nullptr);
    ZelConferenceTilesShowViewLabel(tiles, false);
    Layout();
    const ZelConferenceTilesTileState f = Tile(local);
    ASSERT_TRUE(f.floating);
    DrawnView drawn(this, v);
    ASSERT_TRUE(drawn.Open(kW, kH));
    const ZelInt32 fx = (f.target.left + f.target.right) / 2, fy = (f.target.top + f.target.bottom) / 2;
    static ZelInt32 where[2];
    where[0] = fx, where[1] = fy;
    drawn.scene.capture = [](ZelOpenGlScene *, const ZelVideoFrame *fr, ZelUint, void *data) {
        auto *self = static_cast<ConferenceTilesItems *>(data);
        const ZelVideoFrameImpl *i = ZelVideoFrameGetImpl(fr);
        const auto at = [&](int x, int y) {
            const ZelUint8 *p = i->planes[0].buffer + i->planes[0].offset + (kH - 1 - y) * i->planes[0].pitch + 4 * x;
            return ItemsPixel{p[0], p[1], p[2], p[3]};
        };
        self->captured = {at(where[0], where[1]), at(10, kH - 10)};
    };
    Push(cam, 64, 36, 250, 10, 10);
    Push(local, 64, 36, 10, 250, 10);
    drawn.Passes(3);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_GT(captured[0].g, 200) << "the floating local camera";
    EXPECT_LT(captured[0].r, 60);
    EXPECT_GT(captured[1].r, 200) << "the remote tile around it";
    drawn.Close();
    ZelConferenceTilesStreamRemove(cam);
    ZelConferenceTilesStreamRemove(local);
    ZelConferenceTilesParticipantRemove(ann);
    ZelConferenceTilesParticipantRemove(me);
}

// A view turned a quarter: the layout is portrait, the camera turns it upright over the
// viewport (the picture stands in the middle of the landscape surface), along the shorter way
// each time, and touches in the viewport's pixels reach the tile under them.
TEST_F(ConferenceTilesItems, ATurnedViewLaysOutTurnedAndItsCameraTurnsItBack)
{
    constexpr int kW = 160, kH = 90;
    ZelConferenceTilesView *v = View(kW, kH);
    ZelConferenceTilesParticipant *ann = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    ZelConferenceTilesStream *cam = ZelConferenceTilesParticipantAddStream(ann, ZEL_CONFERENCETILES_KIND_CAMERA, "cam", nullptr);
    Push(cam, 64, 36, 250, 10, 10);
    Layout();
    double c[3];
    ZelConferenceTilesViewGetCamera(v, c);
    EXPECT_DOUBLE_EQ(c[2], 1.570796326795);
    // Rotation: the layout rectangle, and the quarter-turn count the camera ends at.
    const struct {
        ZelInt32 rotation;
        ZelRect rect;
        int turns;
    } turns[] = {
        {2, {0, -160, 90, 0}, 0},  {1, {-160, -90, 0, 0}, -1}, {3, {-90, 0, 0, 160}, -2},
        {0, {0, 0, 160, 90}, -3},  {1, {-160, -90, 0, 0}, -1}, // -5 and -1 lie 2 from -3: the larger
    };
    for (const auto &t : turns) {
        ZelConferenceTilesViewSetRotation(v, t.rotation);
        const ZelRect r = ZelConferenceTilesViewGetRect(v);
        EXPECT_EQ(r.left, t.rect.left) << t.rotation;
        EXPECT_EQ(r.top, t.rect.top) << t.rotation;
        EXPECT_EQ(r.right, t.rect.right) << t.rotation;
        EXPECT_EQ(r.bottom, t.rect.bottom) << t.rotation;
        Step(1);
        Step(500);
        double half[3];
        ZelConferenceTilesViewGetCamera(v, half);
        Step(600);
        ZelConferenceTilesViewGetCamera(v, c);
        EXPECT_NEAR(c[2], t.turns * 1.570796326795, 1e-9) << t.rotation;
        EXPECT_GT(std::fabs(half[2] - c[2]), 1e-3) << "still turning half way";
        EXPECT_LT(std::fabs(half[2] - c[2]), 1.570796326795 * 1.01) << "a quarter turn at most";
    }
    ZelConferenceTilesViewSetRotation(v, 2);
    Layout();
    // Portrait 90 x 160: the 16:9 picture fits across, centred.
    const ZelConferenceTilesTileState s = Tile(ann);
    // Portrait 90 x 160 (9:16 exactly): the tile keeps the whole area.
    EXPECT_EQ(s.target.right - s.target.left, 90);
    EXPECT_EQ(s.target.bottom - s.target.top, 160);

    DrawnView drawn(this, v);
    ASSERT_TRUE(drawn.Open(kW, kH));
    drawn.scene.capture = [](ZelOpenGlScene *, const ZelVideoFrame *f, ZelUint, void *data) {
        auto *self = static_cast<ConferenceTilesItems *>(data);
        const ZelVideoFrameImpl *i = ZelVideoFrameGetImpl(f);
        const auto at = [&](int x, int y) {
            const ZelUint8 *p = i->planes[0].buffer + i->planes[0].offset + (kH - 1 - y) * i->planes[0].pitch + 4 * x;
            return ItemsPixel{p[0], p[1], p[2], p[3]};
        };
        self->captured = {at(kW / 2, kH / 2), at(kW - 5, kH / 2), at(12, kH / 2)};
    };
    Push(cam, 64, 36, 250, 10, 10);
    ZelConferenceTilesSetStatusBarEnabled(tiles, true);
    ZelConferenceTilesSetButtonBarEnabled(tiles, false);
    ZelConferenceTilesShowBars(tiles, true);
    drawn.Passes(40);
    ASSERT_EQ(captured.size(), 3u);
    // The turned tile covers the surface; the status bar, along the bottom of the portrait
    // layout, lies along the surface's left edge, darker than the right edge under the faint
    // name background at the layout's top.
    EXPECT_GT(captured[0].r, 200) << "the middle";
    EXPECT_GT(captured[1].r, 150) << "the right edge";
    EXPECT_LT(captured[2].r + 40, captured[1].r) << "the left edge, under the bar";
    drawn.Close();

    // A double tap at the viewport's middle lands on the turned tile.
    for (int i = 0; i < 2; ++i) {
        ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_DOWN, kW / 2, kH / 2);
        ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_UP, kW / 2, kH / 2);
    }
    EXPECT_TRUE(Tile(ann).focused);
    ZelConferenceTilesStreamRemove(cam);
    ZelConferenceTilesParticipantRemove(ann);
}

// The corner icon sits 4 in from each view's top right, centred where it does not fit, and
// follows a turn; a new avatar is what tiles without video show from then on; origins place
// views side by side.
TEST_F(ConferenceTilesItems, CornerIconAvatarAndOrigins)
{
    ZelConferenceTilesView *v = View(400, 300);
    Layout();
    ZelBool shown = true;
    ZelConferenceTilesBox box{};
    ZelConferenceTilesGetCornerIcon(v, &shown, &box);
    EXPECT_FALSE(shown);
    const struct {
        ZelUint32 w, h;
        ZelConferenceTilesBox box;
    } icons[] = {{20, 10, {376, 4, 396, 14}}, {500, 10, {-50, 4, 450, 14}}, {20, 296, {376, 2, 396, 298}}};
    for (const auto &c : icons) {
        std::vector<ZelUint8> px(static_cast<size_t>(c.w) * c.h * 4, 255);
        ZelVideoFrame f;
        ASSERT_NE(ZelVideoFrameConstructWithFormat(&f, &rgba, c.w, c.h, px.data(), px.size(), nullptr, ledger), nullptr);
        ZelConferenceTilesSetCornerIcon(tiles, &f);
        ZelVideoFrameDestruct(&f);
        Step(1);
        Step(1100);
        ZelConferenceTilesGetCornerIcon(v, &shown, &box);
        EXPECT_TRUE(shown);
        EXPECT_DOUBLE_EQ(box.left, c.box.left) << c.w;
        EXPECT_DOUBLE_EQ(box.top, c.box.top) << c.w;
        EXPECT_DOUBLE_EQ(box.right, c.box.right) << c.w;
        EXPECT_DOUBLE_EQ(box.bottom, c.box.bottom) << c.w;
    }
    ZelConferenceTilesSetCornerIcon(tiles, nullptr);
    ZelConferenceTilesGetCornerIcon(v, &shown, &box);
    EXPECT_FALSE(shown);

    std::vector<ZelUint8> px(80 * 60 * 4, 90);
    ZelVideoFrame f;
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&f, &rgba, 80, 60, px.data(), px.size(), nullptr, ledger), nullptr);
    ZelConferenceTilesParticipant *before = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    ZelConferenceTilesSetAvatar(tiles, &f);
    ZelVideoFrameDestruct(&f);
    ZelConferenceTilesParticipant *after = ZelConferenceTilesAddParticipant(tiles, "Bob", true, nullptr);
    EXPECT_EQ(Tile(before).videoWidth, 160u);
    EXPECT_EQ(Tile(after).videoWidth, 80u);
    EXPECT_EQ(Tile(after).videoHeight, 60u);
    EXPECT_TRUE(Tile(after).showsAvatar);
    ZelConferenceTilesSetAvatar(tiles, nullptr);
    ZelConferenceTilesParticipant *third = ZelConferenceTilesAddParticipant(tiles, "Cid", true, nullptr);
    EXPECT_EQ(Tile(third).videoHeight, 128u);

    // Two views on one desktop: the second lies at its origin less the first's.
    const ZelRect r{0, 0, 400, 300};
    const ZelConferenceTilesPoint o1{1000, 200}, o2{1400, 250};
    ZelConferenceTilesViewSetPositionEx(v, &r, &o1, true);
    ZelConferenceTilesView *w = View(400, 300);
    ZelConferenceTilesViewSetPositionEx(w, &r, &o2, true);
    const ZelRect placed = ZelConferenceTilesViewGetRect(w);
    EXPECT_EQ(placed.left, 400);
    EXPECT_EQ(placed.top, 50);
    EXPECT_EQ(placed.right, 800);
    for (auto *p : {before, after, third}) ZelConferenceTilesParticipantRemove(p);
}

// Names, debug texts, statistics and meters follow their switches; the resolution and frame
// rate texts follow the frames; a meter is smoothed four to one and goes after 250 ms.
TEST_F(ConferenceTilesItems, LabelsAndMetersFollowTheSwitchesAndTheFrames)
{
    View(640, 360);
    ZelConferenceTilesParticipant *ann = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    ZelConferenceTilesStream *cam = ZelConferenceTilesParticipantAddStream(ann, ZEL_CONFERENCETILES_KIND_CAMERA, "cam", nullptr);
    Layout();
    ZelConferenceTilesTileState s = Tile(ann);
    EXPECT_TRUE(s.nameShown);
    EXPECT_FALSE(s.debugShown);
    EXPECT_FALSE(s.statisticsShown);
    EXPECT_STREQ(s.name, "Ann");
    EXPECT_GT(s.nameBox.right, s.nameBox.left);
    ZelConferenceTilesParticipantSetName(ann, "Ann B.");
    EXPECT_STREQ(Tile(ann).name, "Ann B.");

    ZelConferenceTilesShowDebugInfo(tiles, true);
    ZelConferenceTilesShowStatistics(tiles, true);
    ZelConferenceTilesParticipantSetAudioText(ann, "opus");
    Push(cam, 64, 36, 0, 0, 200);
    s = Tile(ann);
    EXPECT_TRUE(s.debugShown);
    EXPECT_TRUE(s.statisticsShown);
    EXPECT_STREQ(s.resolution, "64 x 36");
    EXPECT_EQ(s.fill[2], 64) << "the fill of a tile with video";
    EXPECT_LT(s.frameRateBox.bottom, s.nameBox.top + 1e9);
    // Once a second, the rate of the frames that arrived (15 in 1001 ms) and the statistics text.
    Push(cam, 64, 36, 0, 0, 200, 14);
    Step(1001);
    s = Tile(ann);
    EXPECT_STREQ(s.frameRate, "15");
    EXPECT_EQ(std::strncmp(s.statistics, "V: ", 3), 0) << s.statistics;
    EXPECT_NE(std::strstr(s.statistics, ". A: opus"), nullptr) << s.statistics;

    // Meters only while they are shown; levels smoothed (dB + 4 old) / 5 from -96.
    ZelConferenceTilesParticipantSetAudioLevel(ann, 7, 0);
    EXPECT_EQ(Tile(ann).meterCount, 0u);
    ZelConferenceTilesShowAudioMeters(tiles, true);
    const struct {
        ZelInt32 dB, level;
    } levels[] = {{0, -76}, {0, -60}, {-96, -67}};
    for (const auto &c : levels) {
        ZelConferenceTilesParticipantSetAudioLevel(ann, 7, c.dB);
        s = Tile(ann);
        ASSERT_EQ(s.meterCount, 1u);
        EXPECT_EQ(s.meterLevels[0], c.level);
    }
    ZelConferenceTilesParticipantSetAudioLevel(ann, 3, 0); // sorted by source id
    s = Tile(ann);
    ASSERT_EQ(s.meterCount, 2u);
    EXPECT_EQ(s.meterLevels[0], -76);
    Step(200);
    ZelConferenceTilesParticipantSetAudioLevel(ann, 3, 0);
    Step(100); // source 7 is 300 ms old, source 3 only 100 ms
    s = Tile(ann);
    ASSERT_EQ(s.meterCount, 1u);
    EXPECT_EQ(s.meterLevels[0], -60);
    Step(300);
    EXPECT_EQ(Tile(ann).meterCount, 0u);
    ZelConferenceTilesParticipantSetAudioLevel(ann, 9, 0); // a freed meter is reused
    EXPECT_EQ(Tile(ann).meterCount, 1u);
    ZelConferenceTilesShowViewLabel(tiles, false);
    EXPECT_FALSE(Tile(ann).nameShown);
    // The camera-tile mode: how camera pictures fit their tiles; unknown modes change nothing.
    EXPECT_EQ(Tile(ann).fitMode, ZEL_SCENEVIDEO_Fill);
    for (const auto &c : {std::pair<ZelInt32, ZelInt32>{ZEL_SCENEVIDEO_Fit, ZEL_SCENEVIDEO_Fit}, {7, ZEL_SCENEVIDEO_Fit},
                          {ZEL_SCENEVIDEO_WholeScale, ZEL_SCENEVIDEO_WholeScale}}) {
        ZelConferenceTilesSetCameraTileMode(tiles, c.first);
        EXPECT_EQ(Tile(ann).fitMode, c.second) << c.first;
    }
    ZelConferenceTilesStreamRemove(cam);
    ZelConferenceTilesParticipantRemove(ann);
}

// Bar buttons: laid out by the bar's width, highlighted while pressed, clicked when the finger
// lifts on them (the callback runs with the lock released), not when it slides off; the
// recording indicator shows while someone records.
TEST_F(ThreadsConferenceTilesItems, BarButtonsArePressedAndClickedByFingers)
{
    struct Clicks {
        std::atomic<int> count{0};
        ZelConferenceTiles *tiles;
    } clicks;
    clicks.tiles = tiles;
    const auto onClick = [](ZelConferenceTilesButton *b) {
        auto *c = static_cast<Clicks *>(ZelConferenceTilesButtonGetContext(b));
        auto done = std::async(std::launch::async, [c] { return ZelConferenceTilesGetTileCount(c->tiles); });
        EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the tiles' lock is still held";
        ++c->count;
    };
    const struct {
        ZelInt32 width;
        double buttonWidth;
    } widths[] = {{200, 91}, {100, 48}, {1000, 96}};
    ZelConferenceTilesView *v = View(200, 300);
    ZelConferenceTilesButton *a = ZelConferenceTilesAddButton(tiles, onClick, &clicks);
    ZelConferenceTilesButton *b = ZelConferenceTilesAddButton(tiles, onClick, &clicks);
    ZelConferenceTilesButtonShow(a, true);
    ZelConferenceTilesButtonShow(b, true);
    ZelConferenceTilesChromeState chrome;
    ZelConferenceTilesGetChrome(tiles, &chrome);
    EXPECT_TRUE(chrome.bars.shown) << "a shown button shows the bars";
    for (const auto &c : widths) {
        const ZelRect r{0, 0, c.width, 300};
        ZelConferenceTilesViewSetPosition(v, &r, false);
        Step(1100);
        ZelConferenceTilesButtonState st{};
        ZelConferenceTilesButtonGetState(a, &st);
        EXPECT_DOUBLE_EQ(st.box.right - st.box.left, c.buttonWidth) << c.width;
        EXPECT_DOUBLE_EQ(st.box.top, 6);
    }
    const ZelRect r{0, 0, 200, 300};
    ZelConferenceTilesViewSetPosition(v, &r, false);
    Step(1100);
    ZelConferenceTilesButtonState st{};
    ZelConferenceTilesButtonGetState(a, &st);
    const ZelInt32 cx = static_cast<ZelInt32>((st.box.left + st.box.right) / 2), cy = 30;
    ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_DOWN, cx, cy);
    ZelConferenceTilesButtonGetState(a, &st);
    EXPECT_EQ(st.presses, 1u);
    EXPECT_EQ(st.alpha, 255);
    ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_UP, cx, cy);
    EXPECT_EQ(clicks.count.load(), 1);
    ZelConferenceTilesButtonGetState(a, &st);
    EXPECT_EQ(st.clicks, 1u);
    Step(299);
    ZelConferenceTilesButtonGetState(a, &st);
    EXPECT_EQ(st.alpha, 255) << "highlighted for 300 ms";
    Step(2);
    ZelConferenceTilesButtonGetState(a, &st);
    EXPECT_EQ(st.alpha, 0);
    EXPECT_EQ(st.presses, 0u);
    // A finger that slides off the button clicks nothing.
    ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_DOWN, cx, cy);
    ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_MOVE, cx, 200);
    ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_UP, cx, 200);
    EXPECT_EQ(clicks.count.load(), 1);
    ZelConferenceTilesButtonGetState(a, &st);
    EXPECT_EQ(st.presses, 0u);

    // The recording indicator lives in the status bar while a participant records.
    ZelConferenceTilesParticipant *ann = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    ZelConferenceTilesButton *rec = ZelConferenceTilesGetRecordingButton(tiles);
    ZelConferenceTilesParticipantSetRecording(ann, true);
    ZelConferenceTilesButtonGetState(rec, &st);
    EXPECT_TRUE(st.shown);
    ZelConferenceTilesParticipantRemove(ann); // a recorder that leaves stops recording
    ZelConferenceTilesButtonGetState(rec, &st);
    EXPECT_FALSE(st.shown);
    ZelConferenceTilesButtonRemove(a);
    ZelConferenceTilesButtonRemove(b);
}

// The bars slide in and out with the D3 duration; a hidden bar's group goes invisible once its
// slide ends; a tap on no tile toggles them.
TEST_F(ConferenceTilesItems, TheBarsSlideInAndOut)
{
    ZelConferenceTilesView *v = View(400, 300);
    Layout();
    ZelConferenceTilesBarState status{}, top{};
    ZelConferenceTilesGetBar(tiles, 0, &status);
    ZelConferenceTilesGetBar(tiles, 1, &top);
    EXPECT_FALSE(status.visible);
    EXPECT_DOUBLE_EQ(status.offset, 300 + 32);
    EXPECT_DOUBLE_EQ(top.offset, -66);
    ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_DOWN, 200, 150);
    ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_UP, 200, 150);
    Step(1);
    Step(250);
    ZelConferenceTilesGetBar(tiles, 0, &status);
    EXPECT_TRUE(status.visible);
    EXPECT_GT(status.offset, 300);
    EXPECT_LT(status.offset, 332) << "half way";
    Step(260);
    ZelConferenceTilesGetBar(tiles, 0, &status);
    ZelConferenceTilesGetBar(tiles, 1, &top);
    EXPECT_DOUBLE_EQ(status.offset, 300);
    EXPECT_DOUBLE_EQ(status.background.top, 272);
    EXPECT_DOUBLE_EQ(top.offset, 0);
    EXPECT_DOUBLE_EQ(top.background.bottom, 60);
    Step(5000); // auto-hide; the slide starts in the next frame
    Step(1);
    Step(600);
    ZelConferenceTilesGetBar(tiles, 0, &status);
    EXPECT_FALSE(status.visible);
    EXPECT_DOUBLE_EQ(status.offset, 332);
}

// Tiles that the views cannot hold wait in the participant strip: its button and badge show,
// the first opening asks every visible thumbnail for a 1 x 1 picture at 1 frame a second, which
// ends after 8 frames; a fling carries the row and stops inside its range.
TEST_F(ConferenceTilesItems, StripsHoldThumbnailsThatScrollAndFling)
{
    ZelConferenceTilesView *v = View(720, 450);
    ZelConferenceTilesSetMaxTiles(v, 1);
    std::vector<ZelConferenceTilesParticipant *> people;
    std::vector<ZelConferenceTilesStream *> cams;
    for (const char *name : {"Fay", "bob", "Cid", "Dee", "eve", "Al"}) {
        people.push_back(ZelConferenceTilesAddParticipant(tiles, name, true, nullptr));
        cams.push_back(ZelConferenceTilesParticipantAddStream(people.back(), ZEL_CONFERENCETILES_KIND_CAMERA, "cam", nullptr));
    }
    Layout();
    ZelConferenceTilesStripState strip{};
    ZelConferenceTilesGetStrip(tiles, 0, &strip);
    EXPECT_EQ(strip.count, 5u);
    EXPECT_STREQ(strip.badge, "5");
    EXPECT_TRUE(strip.badgeVisible);
    ZelConferenceTilesButtonState button{};
    ZelConferenceTilesButtonGetState(ZelConferenceTilesGetStripButton(tiles, 0), &button);
    EXPECT_TRUE(button.shown);
    ZelConferenceTilesGetStrip(tiles, 1, &strip);
    EXPECT_EQ(strip.count, 0u) << "no shares";
    // Closed: no thumbnail asks for a picture.
    size_t inView = 0;
    for (size_t i = 0; i < cams.size(); ++i) {
        const ZelConferenceTilesTileState s = Tile(people[i]);
        if (s.placement == 1) {
            ++inView;
            continue;
        }
        EXPECT_EQ(s.placement, 2);
        EXPECT_TRUE(owner.ModesOf(cams[i]).empty());
    }
    EXPECT_EQ(inView, 1u);

    // The strip's button opens it.
    ZelConferenceTilesShowBars(tiles, true);
    Step(1);
    Step(1100);
    ZelConferenceTilesButtonGetState(ZelConferenceTilesGetStripButton(tiles, 0), &button);
    Tap(v, button.box);
    Layout();
    ZelConferenceTilesGetStrip(tiles, 0, &strip);
    ASSERT_TRUE(strip.scroll.shown);
    // 450 high: margin 4, one strip 100 high across 4..716; thumbnails 177 wide, 5 do not fit.
    EXPECT_EQ(strip.scroll.top, 4);
    EXPECT_EQ(strip.scroll.bottom, 104);
    EXPECT_EQ(strip.scroll.thumbWidth, 177);
    EXPECT_EQ(strip.scroll.maximum, 4);
    EXPECT_EQ(strip.scroll.minimum, 716 - 5 * 177);
    ZelConferenceTilesStream *visible = nullptr, *second = nullptr;
    ZelConferenceTilesParticipant *visibleOwner = nullptr, *secondOwner = nullptr;
    for (size_t i = 0; i < cams.size(); ++i) {
        const ZelConferenceTilesTileState s = Tile(people[i]);
        if (s.placement == 1) {
            EXPECT_GE(s.target.top, 108) << "the view's layout area lies below the strip";
            continue;
        }
        if (!s.visibleInStrip) continue;
        const auto modes = owner.ModesOf(cams[i]);
        ASSERT_FALSE(modes.empty()) << i;
        EXPECT_EQ(modes.back().mode, ZEL_CONFERENCETILES_MODE_ON);
        EXPECT_EQ(modes.back().width, 1u);
        EXPECT_EQ(modes.back().height, 1u);
        EXPECT_DOUBLE_EQ(modes.back().frameRate, 1.0);
        EXPECT_TRUE(s.thumbnailCapture);
        if (visible == nullptr) visible = cams[i], visibleOwner = people[i];
        else if (second == nullptr) second = cams[i], secondOwner = people[i];
    }
    ASSERT_NE(second, nullptr);
    Push(visible, 32, 18, 1, 2, 3, 7, 1);
    EXPECT_TRUE(Tile(visibleOwner).thumbnailCapture);
    Push(visible, 32, 18, 1, 2, 3, 1, 1);
    Push(second, 32, 18, 1, 2, 3, 1, 2); // a frame below full quality ends it at once
    Drain();
    for (auto *o : {visibleOwner, secondOwner}) EXPECT_FALSE(Tile(o).thumbnailCapture);
    for (auto *c : {visible, second})
        EXPECT_NE(owner.ModesOf(c).back().mode, ZEL_CONFERENCETILES_MODE_ON) << "the thumbnail's stream ends";

    // A finger drags the row left, fast, and lets go: the fling runs and stops in range.
    const ZelConferenceTilesTileState t = Tile(visibleOwner);
    const ZelInt32 y = (t.target.top + t.target.bottom) / 2;
    ZelInt32 x = (t.target.left + t.target.right) / 2;
    ZelConferenceTilesViewPointer(v, ZEL_CONFERENCETILES_POINTER_DOWN, 5, x, y);
    for (int i = 0; i < 5; ++i) {
        clock.Advance(10 * kMs);
        x -= 40;
        ZelConferenceTilesViewPointer(v, ZEL_CONFERENCETILES_POINTER_MOVE, 5, x, y);
    }
    ZelConferenceTilesGetStrip(tiles, 0, &strip);
    EXPECT_EQ(strip.scroll.state, ZEL_CONFERENCETILES_STRIP_DRAGGING);
    EXPECT_DOUBLE_EQ(strip.scroll.velocity, -4000) << "clamped";
    ZelConferenceTilesViewPointer(v, ZEL_CONFERENCETILES_POINTER_UP, 5, x, y);
    int steps = 0;
    do {
        Step(16);
        ZelConferenceTilesGetStrip(tiles, 0, &strip);
    } while (strip.scroll.state != ZEL_CONFERENCETILES_STRIP_IDLE && ++steps < 1000);
    EXPECT_LT(steps, 1000);
    EXPECT_GE(strip.scroll.offset, strip.scroll.minimum);
    EXPECT_LE(strip.scroll.offset, strip.scroll.maximum);
    EXPECT_TRUE(strip.rightArrowVisible || strip.leftArrowVisible);
    for (auto *c : cams) ZelConferenceTilesStreamRemove(c);
    for (auto *p : people) ZelConferenceTilesParticipantRemove(p);
}

// A focused remote camera that can be steered shows its pad and zoom control; touches on them
// send one nudge each (none inside the pad's dead middle); the pin button pins and unpins; the
// wheel and two fingers zoom the video.
TEST_F(ThreadsConferenceTilesItems, FingersNudgeCamerasPinTilesAndZoomTheVideo)
{
    ZelConferenceTilesSetCameraCallback(tiles, NudgeFromAnotherThread);
    ZelConferenceTilesView *v = View(800, 600);
    ZelConferenceTilesParticipant *ann = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    ZelConferenceTilesParticipant *bob = ZelConferenceTilesAddParticipant(tiles, "Bob", true, nullptr);
    ZelConferenceTilesStream *cam = ZelConferenceTilesParticipantAddStream(ann, ZEL_CONFERENCETILES_KIND_CAMERA, "cam", nullptr);
    ZelConferenceTilesStream *cam2 = ZelConferenceTilesParticipantAddStream(bob, ZEL_CONFERENCETILES_KIND_CAMERA, "cam", nullptr);
    Push(cam, 64, 36, 9, 9, 9);
    Layout();
    EXPECT_FALSE(Tile(ann).icons.pinShown) << "an unfocused, unpinned tile shows no buttons";
    ZelConferenceTilesStreamSetCameraControllable(cam, true);
    ZelConferenceTilesSetFocus(tiles, cam);
    Layout();
    ZelConferenceTilesTileState s = Tile(ann);
    ASSERT_TRUE(s.focused);
    ASSERT_TRUE(s.icons.cameraShown);
    ASSERT_TRUE(s.icons.pinShown);
    const struct {
        bool pad;
        double u, w;
        bool sends;
        double pan, tilt, zoom;
    } touches[] = {
        {true, 0.6, 0.5, false, 0, 0, 0},   // inside the dead middle, and no zoom
        {true, 0.95, 0.1, true, 1, -1, 0},  // up and right
        {true, 0.05, 0.5, true, -1, 0, 0},  // left
        {false, 0.5, 0.9, true, 0, 0, 1},   // the zoom control's lower end
        {false, 0.5, 0.5, false, 0, 0, 0},  // its middle
    };
    for (const auto &c : touches) {
        const size_t before = owner.nudges.size();
        TapAt(v, c.pad ? s.icons.pad : s.icons.zoom, c.u, c.w);
        ASSERT_EQ(owner.nudges.size(), before + (c.sends ? 1 : 0)) << c.u << "," << c.w;
        if (!c.sends) continue;
        EXPECT_EQ(owner.nudges.back().code, 3);
        EXPECT_EQ(owner.nudges.back().pan, c.pan);
        EXPECT_EQ(owner.nudges.back().tilt, c.tilt);
        EXPECT_EQ(owner.nudges.back().zoom, c.zoom);
    }
    // The wheel: three steps up, one down.
    const ZelInt32 cx = (s.target.left + s.target.right) / 2, cy = (s.target.top + s.target.bottom) / 2 - 50;
    ZelConferenceTilesViewTouchEvent(v, ZEL_CONFERENCETILES_TOUCH_WHEEL, cx, cy, 3);
    ZelConferenceTilesViewTouchEvent(v, ZEL_CONFERENCETILES_TOUCH_WHEEL, cx, cy, -1);
    EXPECT_NEAR(Tile(ann).zoom, std::pow(1.0625, 3) * 16.0 / 17.0, 1e-9);
    // Two fingers on the tile: the second moves to twice the distance; a third does nothing.
    const double z0 = Tile(ann).zoom;
    ZelConferenceTilesViewPointer(v, ZEL_CONFERENCETILES_POINTER_DOWN, 1, cx - 50, cy);
    ZelConferenceTilesViewPointer(v, ZEL_CONFERENCETILES_POINTER_DOWN, 2, cx, cy);
    ZelConferenceTilesViewPointer(v, ZEL_CONFERENCETILES_POINTER_DOWN, 3, cx + 10, cy);
    ZelConferenceTilesViewPointer(v, ZEL_CONFERENCETILES_POINTER_MOVE, 3, cx + 90, cy);
    EXPECT_DOUBLE_EQ(Tile(ann).zoom, z0);
    ZelConferenceTilesViewPointer(v, ZEL_CONFERENCETILES_POINTER_MOVE, 2, cx + 50, cy);
    EXPECT_NEAR(Tile(ann).zoom, z0 * 2, 1e-9);
    for (int id : {1, 2, 3}) ZelConferenceTilesViewPointer(v, ZEL_CONFERENCETILES_POINTER_UP, id, cx, cy);

    // The pin button pins the tile (its focus ends), then unpins it.
    Tap(v, s.icons.pin);
    Layout();
    s = Tile(ann);
    EXPECT_FALSE(s.focused);
    EXPECT_TRUE(s.icons.pinShown);
    EXPECT_EQ(s.icons.pinIcon, 1);
    Tap(v, s.icons.pin);
    Layout();
    EXPECT_FALSE(Tile(ann).icons.pinShown);
    // The strip button of a focused tile sends it to the strip.
    ZelConferenceTilesSetFocus(tiles, cam2);
    Layout();
    s = Tile(bob);
    ASSERT_TRUE(s.icons.stripShown);
    Tap(v, s.icons.strip);
    Layout();
    EXPECT_EQ(Tile(bob).placement, 2);
    ZelConferenceTilesStreamRemove(cam);
    ZelConferenceTilesStreamRemove(cam2);
    ZelConferenceTilesParticipantRemove(ann);
    ZelConferenceTilesParticipantRemove(bob);
}

// The floating local camera follows a finger and docks where it was dropped.
TEST_F(ConferenceTilesItems, TheFloatingLocalCameraDocksWhereItIsDropped)
{
    ZelConferenceTilesView *v = View(800, 800);
    ZelConferenceTilesParticipant *ann = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    ZelConferenceTilesParticipant *me = ZelConferenceTilesAddParticipant(tiles, "Me", false, nullptr);
    ZelConferenceTilesStream *local = ZelConferenceTilesParticipantAddStream(me, ZEL_CONFERENCETILES_KIND_CAMERA, "cam", nullptr);
    Layout();
    ZelConferenceTilesTileState s = Tile(local);
    ASSERT_TRUE(s.floating);
    EXPECT_EQ(s.target.right, 795);
    EXPECT_EQ(s.target.top, 5);
    // Dragged from the top right to the lower left and dropped there.
    ZelInt32 x = (s.target.left + s.target.right) / 2, y = (s.target.top + s.target.bottom) / 2;
    ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_DOWN, x, y);
    for (int i = 0; i < 10; ++i) {
        x -= 55;
        y += 55;
        ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_MOVE, x, y);
    }
    EXPECT_LT(Tile(local).target.left, s.target.left - 500);
    ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_UP, x, y);
    Layout();
    s = Tile(local);
    EXPECT_EQ(s.target.left, 5);
    EXPECT_EQ(s.target.bottom, 795);
    ZelConferenceTilesStreamRemove(local);
    ZelConferenceTilesParticipantRemove(me);
    ZelConferenceTilesParticipantRemove(ann);
}

// The scene's own thread draws the tiles (running their frame step) while the owner adds and
// removes people, pushes frames, turns and resizes the view, shows the bars and touches it.
TEST_F(ThreadsConferenceTilesItems, OwnersChangeTheTilesWhileTheSceneDraws)
{
    // The software rasteriser's own worker threads synchronise in ways the race checker cannot
    // see; drawing on the scene's thread alone keeps its reports about our code.
    setenv("LP_NUM_THREADS", "0", 1);
    ZelConferenceTilesScaleAnimationDurations(0.05);
    ZelConferenceTilesView *v = View(160, 90);
    ZelOpenGlScene scene;
    const ZelOpenGlSceneConfig offScreen = {{1, 1, 1, 1}, 30};
    ASSERT_NE(ZelOpenGlSceneConstruct(&scene, nullptr, 160, 90, &offScreen, nullptr, this, ledger), nullptr);
    struct Frames {
        zeltest::VirtualClock *clock;
        zeltest::Counter count;
    } drawn{&clock, {}};
    zeltest::Counter &frames = drawn.count;
    scene.userData = &drawn;
    // Each frame moves the virtual clock a frame on, so pacing never waits.
    scene.preFrame = [](ZelOpenGlScene *sc, ZelUint, void *data) {
        auto *d = static_cast<Frames *>(data);
        d->clock->Advance(sc->frameInterval);
        d->count.Add();
    };
    ASSERT_TRUE(ZelOpenGlSceneAddView(&scene, ZelConferenceTilesViewGetSceneView(v)));
    ASSERT_TRUE(ZelOpenGlSceneStart(&scene));
    ZelConferenceTilesShowAudioMeters(tiles, true);
    ZelConferenceTilesShowDebugInfo(tiles, true);
    std::thread toucher([&] {
        for (int i = 0; i < 200; ++i) {
            ZelConferenceTilesViewTouch(v, i % 3, (i * 37) % 160, (i * 11) % 90);
            ZelConferenceTilesViewPointer(v, i % 3, i % 2, (i * 13) % 160, (i * 7) % 90);
        }
    });
    for (int round = 0; round < 20; ++round) {
        ZelConferenceTilesParticipant *p = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
        ZelConferenceTilesStream *c = ZelConferenceTilesParticipantAddStream(p, ZEL_CONFERENCETILES_KIND_CAMERA, "cam", nullptr);
        Push(c, 32, 18, 200, 0, 0, 2);
        ZelConferenceTilesParticipantSetAudioLevel(p, 1, -20);
        ZelConferenceTilesViewSetRotation(v, round % 4);
        const ZelRect r{0, 0, 160 - round, 90};
        ZelConferenceTilesViewSetPosition(v, &r, true);
        ZelConferenceTilesShowBars(tiles, round % 2 == 0);
        const int seen = frames.Get();
        EXPECT_TRUE(frames.WaitFor(seen + 2));
        ZelConferenceTilesStreamRemove(c);
        ZelConferenceTilesParticipantRemove(p);
    }
    toucher.join();
    ZelOpenGlSceneStop(&scene);
    ZelOpenGlSceneRemoveView(&scene, ZelConferenceTilesViewGetSceneView(v));
    ZelOpenGlSceneDestruct(&scene);
    Drain();
}

// Every allocation the items, buttons, strips, meters and fingers make can fail: nothing is
// left behind and nothing crashes.
TEST(ConferenceTilesItemsRefusal, EveryStepFailsCleanly)
{
    ASSERT_TRUE(ZelUiInitialize());
    zeltest::VirtualClock clock;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelConferenceTiles *t = ZelConferenceTilesConstruct(16, 9, 25, 1, false, true, 0.8, nullptr, ledger);
        if (t == nullptr) return;
        ZelConferenceTilesView *v = ZelConferenceTilesCreateView(t);
        if (v != nullptr) {
            const ZelRect r{0, 0, 400, 300};
            ZelConferenceTilesViewSetPosition(v, &r, true);
            ZelConferenceTilesSetMaxTiles(v, 1);
        }
        ZelConferenceTilesButton *b = ZelConferenceTilesAddButton(t, [](ZelConferenceTilesButton *) {}, nullptr);
        if (b != nullptr) ZelConferenceTilesButtonShow(b, true);
        ZelConferenceTilesParticipant *p = ZelConferenceTilesAddParticipant(t, "Ann", true, nullptr);
        ZelConferenceTilesParticipant *q = ZelConferenceTilesAddParticipant(t, "Bob", true, nullptr);
        ZelConferenceTilesShowAudioMeters(t, true);
        if (p != nullptr) ZelConferenceTilesParticipantSetAudioLevel(p, 1, -10);
        for (int i = 0; i < 3; ++i) {
            clock.Advance(2000 * kMs);
            ZelConferenceTilesDoLayout(t);
        }
        if (v != nullptr) {
            ZelConferenceTilesViewPointer(v, ZEL_CONFERENCETILES_POINTER_DOWN, 1, 200, 150);
            ZelConferenceTilesViewPointer(v, ZEL_CONFERENCETILES_POINTER_DOWN, 2, 220, 150);
            ZelConferenceTilesViewPointer(v, ZEL_CONFERENCETILES_POINTER_MOVE, 2, 260, 150);
            ZelConferenceTilesViewPointer(v, ZEL_CONFERENCETILES_POINTER_UP, 1, 200, 150);
            ZelConferenceTilesViewPointer(v, ZEL_CONFERENCETILES_POINTER_UP, 2, 200, 150);
            ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_DOWN, 200, 30);
            ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_UP, 200, 30);
        }
        clock.Advance(400 * kMs);
        ZelConferenceTilesDoLayout(t);
        if (b != nullptr) ZelConferenceTilesButtonRemove(b);
        if (p != nullptr) ZelConferenceTilesParticipantRemove(p);
        if (q != nullptr) ZelConferenceTilesParticipantRemove(q);
        if (v != nullptr) ZelConferenceTilesDestroyView(t, v);
        ZelConferenceTilesDestruct(t);
    });
    ZelUiUninitialize();
}

} // namespace
