/*
 * Exercises the conference tiles through their calls and checks what comes back as tile state, bar
 * state and update batches. The fixture builds one tiles object on a virtual clock and a ledger
 * allocator and records what the update callback delivers. A test changes something, calls Layout,
 * which moves the clock, runs passes and waits for deliveries, then reads the tiles or the owner's
 * record. Tests outside the fixture build their own object, for refused allocations, racing
 * threads and the bars. Streams are removed before the participant they belong to.
 */
#include "Ui/ZelConferenceTiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "Ui/ZelUi.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace {

// One call of the update callback, copied so that it can be read after the call has returned. The
// stream pointers within may outlive their streams, so they serve for comparison only.
struct Batch {
    std::vector<ZelConferenceTilesStreamMode> modes;
    std::vector<ZelConferenceTilesSlotRequest> slots;
    std::vector<ZelConferenceTilesParticipantVideo> videos;
};

// What the owner was told, in order.
struct Owner {
    // Guards the batches, since deliveries may run beside the test's own thread.
    std::mutex mutex;
    std::vector<Batch> batches;
    // Oldest first over all batches, so back() is the latest request for the stream. Streams are
    // compared by address and not read, which allows asking about one that was already removed.
    std::vector<ZelConferenceTilesStreamMode> ModesOf(const ZelConferenceTilesStream *s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<ZelConferenceTilesStreamMode> out;
        for (const auto &b : batches)
            for (const auto &m : b.modes)
                if (m.stream == s) out.push_back(m);
        return out;
    }
    // Flattens the slot requests of all batches in order of delivery; back() is the last one,
    // whichever slot it names.
    std::vector<ZelConferenceTilesSlotRequest> Slots()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<ZelConferenceTilesSlotRequest> out;
        for (const auto &b : batches) out.insert(out.end(), b.slots.begin(), b.slots.end());
        return out;
    }
};

// The update callback of the fixture. The last argument is the owner pointer given to the
// constructor. Each array comes as pointer and count, and a count of 0 gives an empty vector. It
// only copies and makes no call into the tiles, which an update callback must not do.
void Record(ZelConferenceTiles *, const ZelConferenceTilesStreamMode *modes, ZelSizeT modeCount,
            const ZelConferenceTilesSlotRequest *slots, ZelSizeT slotCount, const ZelConferenceTilesParticipantVideo *videos,
            ZelSizeT videoCount, void *owner)
{
    auto *o = static_cast<Owner *>(owner);
    std::lock_guard<std::mutex> lock(o->mutex);
    o->batches.push_back(Batch{{modes, modes + modeCount}, {slots, slots + slotCount}, {videos, videos + videoCount}});
}

class ConferenceTiles : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelUiInitialize());
        // The durations belong to no tiles object, so one test's scaling would reach the next.
        // They are reset before and after each test.
        ZelConferenceTilesResetAnimationDurations();
        tiles = ZelConferenceTilesConstruct(16, 9, 25, 1, false, true, 0.8, &owner, ledger);
        ASSERT_NE(tiles, nullptr);
        ZelConferenceTilesSetUpdateCallback(tiles, Record);
    }
    void TearDown() override
    {
        // Views go first, then the tiles, and the user interface last, the reverse of how they
        // were made.
        for (auto *v : views) ZelConferenceTilesDestroyView(tiles, v);
        ZelConferenceTilesDestruct(tiles);
        ZelConferenceTilesResetAnimationDurations();
        ZelUiUninitialize();
    }
    // Makes a view with its corner at 0, 0, so the edges a test expects can be read straight from
    // the view's size. TearDown destroys what is listed in views; a test that destroys a view
    // itself must also take it off the list.
    ZelConferenceTilesView *View(ZelInt32 w, ZelInt32 h)
    {
        ZelConferenceTilesView *v = ZelConferenceTilesCreateView(tiles);
        EXPECT_NE(v, nullptr);
        const ZelRect r{0, 0, w, h};
        ZelConferenceTilesViewSetPosition(v, &r, true);
        views.push_back(v);
        return v;
    }
    // Runs a layout pass and lets every batch reach the owner.
    void Layout()
    {
        // Past any settling, so that a pending request starts a pass.
        for (int i = 0; i < 3; ++i) {
            // Three steps of 5 s, so each call of Layout moves the clock by 15 s. The product is
            // taken from the left: 5 * 1000 * 1000 fits an int, and the last factor makes it 64
            // bits wide before it reaches 5000000000.
            clock.Advance(5 * 1000 * 1000 * 1000LL);
            ZelConferenceTilesDoLayout(tiles);
        }
        Drain();
    }
    // Once nothing is in flight the owner's record is complete, and a test can also claim that
    // something was not delivered.
    void Drain()
    {
        EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelConferenceTilesUpdatesInFlight_(tiles) == 0; }));
    }
    // If the participant has no tile the test is marked as failed and goes on with a zeroed state.
    ZelConferenceTilesTileState Tile(const ZelConferenceTilesParticipant *p)
    {
        ZelConferenceTilesTileState s{};
        EXPECT_TRUE(ZelConferenceTilesParticipantGetTile(p, &s));
        return s;
    }
    // As above for a stream. It fails for a stream that has no tile of its own, such as the second
    // camera of a participant; such a test calls ZelConferenceTilesStreamGetTile directly.
    ZelConferenceTilesTileState Tile(const ZelConferenceTilesStream *st)
    {
        ZelConferenceTilesTileState s{};
        EXPECT_TRUE(ZelConferenceTilesStreamGetTile(st, &s));
        return s;
    }

    zeltest::VirtualClock clock;
    // TearDown destroys the tiles while the ledger and the owner, both members, still exist: the
    // tiles use the one for memory and hand the other to the callback.
    ZelLedgerAllocator ledger;
    Owner owner;
    ZelConferenceTiles *tiles = nullptr;
    std::vector<ZelConferenceTilesView *> views;
};

// The two limits end at different values, 96 for dynamic streams and 32 for the tiles of a view.
// Asking both for 50 gives 50 and 32, for 200 gives 96 and 32. 0 is kept as 0 and does not fall
// back to a default.
TEST_F(ConferenceTiles, LimitsAreClamped)
{
    const struct {
        ZelUint32 asked, dynamic, perView;
    } cases[] = {{0, 0, 0}, {5, 5, 5}, {32, 32, 32}, {50, 50, 32}, {96, 96, 32}, {200, 96, 32}};
    ZelConferenceTilesView *v = View(800, 800);
    for (const auto &c : cases) {
        ZelConferenceTilesSetMaxDynamicStreams(tiles, c.asked);
        ZelConferenceTilesSetMaxTiles(v, c.asked);
        EXPECT_EQ(ZelConferenceTilesGetMaxDynamicStreams(tiles), c.dynamic) << c.asked;
        EXPECT_EQ(ZelConferenceTilesViewGetMaxTiles(v), c.perView) << c.asked;
    }
}

// Taps on a view: a single tap on a tile toggles the bars once its 300 ms pass without a second
// one; two taps 200 ms apart focus the tile (and leave the bars alone); a tap on no tile toggles
// the bars at once; a finger that moves 16 pixels does not tap.
TEST_F(ConferenceTiles, TapsToggleTheBarsAndDoubleTapsFocus)
{
    ZelConferenceTilesView *v = View(800, 800);
    ZelConferenceTilesParticipant *p = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    ASSERT_NE(p, nullptr);
    Layout();
    ASSERT_EQ(Tile(p).placement, 1);
    const ZelConferenceTilesTileState t = Tile(p);
    // The middle of the tile as it is drawn now, which is also what the hit test goes by.
    const ZelInt32 cx = static_cast<ZelInt32>((t.rect[0] + t.rect[2]) / 2), cy = static_cast<ZelInt32>((t.rect[1] + t.rect[3]) / 2);
    const ZelTime ms = 1000000;
    // Sends a move even when dx is 0. On a tile that is harmless, since a move within the
    // tolerance leaves the touch a tap.
    auto tap = [&](ZelInt32 dx) {
        ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_DOWN, cx, cy);
        ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_MOVE, cx + dx, cy);
        ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_UP, cx + dx, cy);
    };
    ZelConferenceTilesChromeState c;
    auto barsShown = [&] {
        ZelConferenceTilesGetChrome(tiles, &c);
        return c.bars.shown != 0;
    };
    tap(15); // still a tap
    // One step short of the window: at 299 ms the pass must not confirm the tap, at 300 ms it
    // must. The confirmation happens in a layout pass, so each advance of the clock is followed by
    // one.
    clock.Advance(299 * ms);
    ZelConferenceTilesDoLayout(tiles);
    EXPECT_FALSE(barsShown());
    clock.Advance(1 * ms);
    ZelConferenceTilesDoLayout(tiles);
    EXPECT_TRUE(barsShown());

    tap(0);
    clock.Advance(200 * ms);
    tap(0);
    // Well past the window of the second tap, so a single tap left over from the pair would have
    // toggled the bars by now.
    clock.Advance(400 * ms);
    ZelConferenceTilesDoLayout(tiles);
    EXPECT_TRUE(Tile(p).focused);
    EXPECT_TRUE(barsShown()); // the double tap did not toggle them
    tap(0);
    clock.Advance(100 * ms);
    tap(0);
    // Read without a layout pass: the second up changes the focus at once.
    EXPECT_FALSE(Tile(p).focused);

    tap(16); // a drag: nothing confirms
    clock.Advance(400 * ms);
    ZelConferenceTilesDoLayout(tiles);
    // Since the bars appeared the clock has moved 200 + 400 + 100 + 400 = 1100 ms, too little for
    // them to hide by themselves, so only a tap could have changed them.
    EXPECT_TRUE(barsShown());

    // Outside every tile: at once.
    ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_DOWN, -50, -50);
    // No move is sent between down and up, because off the tiles any move cancels the touch, even
    // one of 0 pixels.
    ZelConferenceTilesViewTouch(v, ZEL_CONFERENCETILES_TOUCH_UP, -50, -50);
    EXPECT_FALSE(barsShown());

    // A tile removed between the taps leaves nothing behind to confirm.
    tap(0);
    ZelConferenceTilesParticipantRemove(p);
    Layout();
    EXPECT_FALSE(barsShown());
}

// The factors build on each other, so the order of the cases matters: 0.5 brings the duration to
// 500, and 2.0 doubles that to 1000. From the negative factor on it is 0, and 0 times infinity is
// not a number, which must come out as 0 as well.
TEST_F(ConferenceTiles, AnimationDurationsNeverTurnNegativeOrNotANumber)
{
    const struct {
        double factor, d5;
    } cases[] = {{0.5, 500},
                 {2.0, 1000},
                 {-1.0, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0},
                 {std::numeric_limits<double>::infinity(), 0}};
    for (const auto &c : cases) {
        ZelConferenceTilesScaleAnimationDurations(c.factor);
        EXPECT_EQ(ZelConferenceTilesGetAnimationDuration(4), c.d5) << c.factor;
    }
    // With every duration 0 a layout ends at once and leaves finite rectangles.
    View(800, 600);
    ZelConferenceTilesParticipant *p = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    Layout();
    const auto s = Tile(p);
    for (double v : s.rect) EXPECT_TRUE(std::isfinite(v));
    // With nothing left to animate, the drawn rectangle already equals its target.
    EXPECT_EQ(s.rect[2], s.target.right);
    ZelConferenceTilesParticipantRemove(p);
}

TEST_F(ConferenceTiles, OneRemoteAndTheLocalCameraShareOneViewPictureInPicture)
{
    View(800, 800);
    ZelConferenceTilesParticipant *remote = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    ZelConferenceTilesParticipant *local = ZelConferenceTilesAddParticipant(tiles, "Me", false, nullptr);
    ZelConferenceTilesStream *camera = ZelConferenceTilesParticipantAddStream(local, ZEL_CONFERENCETILES_KIND_CAMERA, "Front", nullptr);
    Layout();
    // Both states are copies taken after the pass; later changes do not show in them.
    const auto big = Tile(remote), small = Tile(camera);
    EXPECT_EQ(big.placement, 1);
    EXPECT_EQ(small.placement, 1);
    // The avatar (160x128) is kept in the whole area: it is not upright and the area is wider.
    EXPECT_EQ(big.target.left, 0);
    EXPECT_EQ(big.target.top, 0);
    EXPECT_EQ(big.target.right, 800);
    EXPECT_EQ(big.target.bottom, 800);
    EXPECT_FALSE(big.floating);
    // 16:9 inside 400x200 (the larger of the two boxes), docked right and top, 5 from the edges;
    // it lies on the big tile, so no gap rule moves it.
    EXPECT_TRUE(small.floating);
    EXPECT_EQ(small.target.right, 795);
    EXPECT_EQ(small.target.top, 5);
    // At 400 wide the height would be 225, more than the 200 there are, so the height decides: 200
    // * 16 / 9 = 355.6, cut to 355. With the right edge at 795 the left one lies at 440.
    EXPECT_EQ(small.target.right - small.target.left, 355);
    EXPECT_EQ(small.target.bottom - small.target.top, 200);
    EXPECT_DOUBLE_EQ(small.depth[0], 9.4);
    EXPECT_DOUBLE_EQ(small.depth[1], 9.3);
    ZelConferenceTilesStreamRemove(camera);
    ZelConferenceTilesParticipantRemove(local);
    ZelConferenceTilesParticipantRemove(remote);
}

// No view is made here, so both tiles have a null view and placement 2, yet they still get a
// target rectangle with a size.
TEST_F(ConferenceTiles, WithoutAViewEveryTileWaitsInItsStripOverTheParkingPlace)
{
    ZelConferenceTilesParticipant *a = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    ZelConferenceTilesParticipant *b = ZelConferenceTilesAddParticipant(tiles, "Bob", true, nullptr);
    Layout();
    for (auto *p : {a, b}) {
        const auto s = Tile(p);
        EXPECT_EQ(s.placement, 2);
        EXPECT_EQ(s.view, nullptr);
        EXPECT_EQ(s.target.right - s.target.left, 300);
        EXPECT_EQ(s.target.bottom, -100); // 100 above the (default) views' union
    }
    ZelConferenceTilesParticipantRemove(a);
    ZelConferenceTilesParticipantRemove(b);
}

// The small view shows that the inset is not fixed: 150x120 uses 12 instead of 20, so the tile
// runs from 12 to 138 across and from 12 to 108 down.
TEST_F(ConferenceTiles, AFocusedTileFloatsInsetOverItsView)
{
    const struct {
        ZelInt32 w, h, inset;
    } cases[] = {{800, 600, 20}, {150, 120, 12}};
    for (const auto &c : cases) {
        ZelConferenceTilesView *v = View(c.w, c.h);
        std::vector<ZelConferenceTilesParticipant *> ps;
        std::vector<ZelConferenceTilesStream *> ss;
        for (const char *n : {"A", "B", "C"}) {
            ps.push_back(ZelConferenceTilesAddParticipant(tiles, n, true, nullptr));
            ss.push_back(ZelConferenceTilesParticipantAddStream(ps.back(), ZEL_CONFERENCETILES_KIND_CAMERA, n, nullptr));
        }
        Layout();
        ZelConferenceTilesSetFocus(tiles, ss[1]);
        Layout();
        const auto f = Tile(ss[1]);
        EXPECT_TRUE(f.floating) << c.w;
        EXPECT_EQ(f.target.left, c.inset) << c.w;
        EXPECT_EQ(f.target.top, c.inset) << c.w;
        EXPECT_EQ(f.target.right, c.w - c.inset) << c.w;
        EXPECT_EQ(f.target.bottom, c.h - c.inset) << c.w;
        EXPECT_DOUBLE_EQ(f.depth[0], 9.4);
        // The focus is given back before its stream is removed, so the next case starts without
        // one.
        ZelConferenceTilesSetFocus(tiles, nullptr);
        for (auto *s : ss) ZelConferenceTilesStreamRemove(s);
        for (auto *p : ps) ZelConferenceTilesParticipantRemove(p);
        Layout();
        Layout();
        // No tile may be left over, or it would take part in the layout of the next case.
        EXPECT_EQ(ZelConferenceTilesGetTileCount(tiles), 0u);
        ZelConferenceTilesDestroyView(tiles, v);
        // The view was destroyed just above; left in the list, TearDown would destroy it a second
        // time.
        views.clear();
    }
}

TEST_F(ConferenceTiles, PinnedTilesDisplaceAutomaticOnesAndSortFirst)
{
    ZelConferenceTilesView *v = View(800, 600);
    // Room for two, while three participants with a camera each make three tiles, so one has to go
    // to the strip.
    ZelConferenceTilesSetMaxTiles(v, 2);
    std::vector<ZelConferenceTilesParticipant *> ps;
    std::vector<ZelConferenceTilesStream *> ss;
    for (const char *n : {"A", "B", "C"}) {
        ps.push_back(ZelConferenceTilesAddParticipant(tiles, n, true, nullptr));
        ss.push_back(ZelConferenceTilesParticipantAddStream(ps.back(), ZEL_CONFERENCETILES_KIND_CAMERA, n, nullptr));
    }
    ZelConferenceTilesStreamSetPinned(ss[2], true);
    ZelConferenceTilesStreamSetPinned(ss[1], true);
    Layout();
    // Both pinned tiles hold the view; the automatic one went to the strip.
    EXPECT_EQ(Tile(ss[0]).placement, 2);
    EXPECT_EQ(Tile(ss[1]).placement, 1);
    EXPECT_EQ(Tile(ss[2]).placement, 1);
    // Three pinned in a view of two: none displaces another pinned tile.
    ZelConferenceTilesStreamSetPinned(ss[0], true);
    Layout();
    int inView = 0;
    // Adds 1 for each tile placed in the view. Which of the three is left out is not fixed, only
    // that two are in.
    for (auto *s : ss) inView += Tile(s).placement == 1;
    EXPECT_EQ(inView, 2);
    // Sort order shows in the depths (earlier ones lie lower): remote before local, shares
    // before cameras, the newest selection first.
    for (auto *s : ss) ZelConferenceTilesStreamSetPinned(s, false);
    // With room for everyone all tiles are in the view, so their depths can be compared with each
    // other.
    ZelConferenceTilesSetMaxTiles(v, 32);
    ZelConferenceTilesParticipant *me = ZelConferenceTilesAddParticipant(tiles, "Me", false, nullptr);
    ZelConferenceTilesStream *front = ZelConferenceTilesParticipantAddStream(me, ZEL_CONFERENCETILES_KIND_CAMERA, "Front", nullptr);
    ZelConferenceTilesSetSharesInLayout(tiles, true);
    ZelConferenceTilesStream *share = ZelConferenceTilesParticipantAddStream(ps[0], ZEL_CONFERENCETILES_KIND_SHARE, "Screen", nullptr);
    // The third participant is selected: without that, nothing here would put it ahead of the
    // first, which was added earlier.
    ZelConferenceTilesParticipant *selected[] = {ps[2]};
    ZelConferenceTilesSetSelectedParticipants(tiles, selected, 1);
    Layout();
    const double dFront = Tile(front).depth[1], dShare = Tile(share).depth[1], dC = Tile(ss[2]).depth[1],
                 dA = Tile(ss[0]).depth[1];
    // A smaller depth means an earlier place in the order. The chain reads share, selected camera,
    // other remote camera, local camera.
    EXPECT_LT(dShare, dC);
    EXPECT_LT(dC, dA);
    EXPECT_LT(dA, dFront);
    // A pinned stream sorts before all of them.
    ZelConferenceTilesStreamSetPinned(front, true);
    Layout();
    // The pin lifts the local camera from the last place to the first, ahead even of the share.
    EXPECT_LT(Tile(front).depth[1], Tile(share).depth[1]);
    ZelConferenceTilesStreamRemove(share);
    ZelConferenceTilesStreamRemove(front);
    ZelConferenceTilesParticipantRemove(me);
    for (auto *s : ss) ZelConferenceTilesStreamRemove(s);
    for (auto *p : ps) ZelConferenceTilesParticipantRemove(p);
}

TEST_F(ConferenceTiles, TwoCamerasOfOneParticipantShareItsTile)
{
    View(800, 600);
    ZelConferenceTilesParticipant *p = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    EXPECT_TRUE(Tile(p).showsAvatar);
    ZelConferenceTilesStream *first = ZelConferenceTilesParticipantAddStream(p, ZEL_CONFERENCETILES_KIND_CAMERA, "1", nullptr);
    ZelConferenceTilesStream *second = ZelConferenceTilesParticipantAddStream(p, ZEL_CONFERENCETILES_KIND_CAMERA, "2", nullptr);
    // The first camera takes over the tile that showed the avatar, and the second adds none.
    EXPECT_EQ(ZelConferenceTilesGetTileCount(tiles), 1u);
    EXPECT_EQ(Tile(p).stream, first);
    EXPECT_FALSE(Tile(p).showsAvatar);
    ZelConferenceTilesTileState none{};
    // Asked directly, since the fixture's Tile would count the missing tile as a failure.
    EXPECT_FALSE(ZelConferenceTilesStreamGetTile(second, &none));
    ZelConferenceTilesStreamRemove(first);
    // No layout pass lies between the removal and this check: the remaining camera takes over the
    // tile within the call that removes the first.
    EXPECT_EQ(Tile(p).stream, second);
    EXPECT_FALSE(Tile(p).showsAvatar);
    ZelConferenceTilesStreamRemove(second);
    EXPECT_EQ(Tile(p).stream, nullptr);
    EXPECT_TRUE(Tile(p).showsAvatar);
    ZelConferenceTilesParticipantRemove(p);
}

TEST_F(ConferenceTiles, PlacedTilesAskForTheirSizeAndDynamicOnesForSlots)
{
    ZelConferenceTilesView *v = View(800, 600);
    // Sizes are asked for in pixels of the screen, so with a scale of 2 a target 400 wide asks for
    // 800.
    ZelConferenceTilesViewSetPixelScale(v, 2.0f);
    ZelConferenceTilesParticipant *fixed = ZelConferenceTilesAddParticipant(tiles, "Fixed", true, nullptr);
    // A participant that is not dynamic has its stream asked for by name with a size. A dynamic
    // one is served through numbered slots, and its stream stays automatic.
    ZelConferenceTilesParticipantSetDynamic(fixed, false);
    ZelConferenceTilesStream *fs = ZelConferenceTilesParticipantAddStream(fixed, ZEL_CONFERENCETILES_KIND_CAMERA, "f", nullptr);
    ZelConferenceTilesParticipant *dyn = ZelConferenceTilesAddParticipant(tiles, "Dynamic", true, nullptr);
    ZelConferenceTilesStream *ds = ZelConferenceTilesParticipantAddStream(dyn, ZEL_CONFERENCETILES_KIND_CAMERA, "d", nullptr);
    // Two slots are allowed but only one dynamic tile exists, so it gets slot 0, and the last slot
    // request recorded is about that slot.
    ZelConferenceTilesSetMaxDynamicStreams(tiles, 2);
    Layout();
    const auto ft = Tile(fs), dt = Tile(ds);
    auto fm = owner.ModesOf(fs);
    ASSERT_FALSE(fm.empty());
    EXPECT_EQ(fm.back().mode, ZEL_CONFERENCETILES_MODE_ON);
    EXPECT_EQ(fm.back().hasFormat, 1);
    EXPECT_EQ(fm.back().width, static_cast<ZelUint32>(2 * (ft.target.right - ft.target.left)));
    EXPECT_EQ(fm.back().height, static_cast<ZelUint32>(2 * (ft.target.bottom - ft.target.top)));
    // The dynamic tile stays automatic and its size goes to slot 0.
    EXPECT_TRUE(owner.ModesOf(ds).empty() || owner.ModesOf(ds).back().mode == ZEL_CONFERENCETILES_MODE_AUTO);
    auto slots = owner.Slots();
    ASSERT_FALSE(slots.empty());
    EXPECT_EQ(slots.back().slot, 0u);
    EXPECT_EQ(slots.back().on, 1);
    EXPECT_EQ(slots.back().width, static_cast<ZelUint32>(2 * (dt.target.right - dt.target.left)));
    // The dynamic participant leaves: its slot is released.
    ZelConferenceTilesStreamRemove(ds);
    ZelConferenceTilesParticipantRemove(dyn);
    Layout();
    slots = owner.Slots();
    ASSERT_FALSE(slots.empty());
    EXPECT_EQ(slots.back().slot, 0u);
    // A released slot is told so explicitly, with on at 0 and no width, rather than just no longer
    // being mentioned.
    EXPECT_EQ(slots.back().on, 0);
    EXPECT_EQ(slots.back().width, 0u);
    ZelConferenceTilesStreamRemove(fs);
    ZelConferenceTilesParticipantRemove(fixed);
}

// The primary view drawn at 15 frames a second instead of 30: once the layout is 5 s old the
// smoothed rate (falling half way each second) differs by 5 or more, a layout follows and the
// placed stream is asked for at the lower rate.
TEST_F(ConferenceTiles, ASlowerDrawingRateAsksForSlowerStreams)
{
    ZelConferenceTilesView *v = View(800, 600);
    ZelConferenceTilesParticipant *p = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    ZelConferenceTilesParticipantSetDynamic(p, false);
    ZelConferenceTilesStream *s = ZelConferenceTilesParticipantAddStream(p, ZEL_CONFERENCETILES_KIND_CAMERA, "a", nullptr);
    const ZelSceneView *scene = ZelConferenceTilesViewGetSceneView(v);
    ZelSceneViewImpl *impl = ZelSceneViewGet(scene);
    ZelUint frame = 0;
    // Plays the renderer: each step moves the clock by 1001 ms and the running frame number by
    // fps, then calls the hook that runs before a drawing. Layouts start from that hook, as the
    // test never asks for one. The frame number only grows: 30 after the first call, 150 after the
    // second, 330 after the third.
    auto draw = [&](int seconds, int fps) {
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(1001 * 1000 * 1000LL);
            frame += static_cast<ZelUint>(fps);
            impl->beforeDraw(const_cast<ZelSceneView *>(scene), frame, impl->userData);
        }
        Drain();
    };
    draw(1, 30);
    ASSERT_FALSE(owner.ModesOf(s).empty());
    EXPECT_DOUBLE_EQ(owner.ModesOf(s).back().frameRate, 30.0);
    // The count is remembered because a steady rate must bring no further request, not even one
    // with the same values.
    const size_t before = owner.ModesOf(s).size();
    draw(4, 30); // steady: no new request
    EXPECT_EQ(owner.ModesOf(s).size(), before);
    draw(12, 15);
    const auto modes = owner.ModesOf(s);
    ASSERT_GT(modes.size(), before);
    // From 30 the smoothed rate goes to 22.5, 18.75 and on towards 15 without falling below it.
    // The request carries the value at the time of its layout, hence a range and not a fixed
    // number.
    EXPECT_LT(modes.back().frameRate, 30.0);
    EXPECT_GE(modes.back().frameRate, 15.0);
    ZelConferenceTilesStreamRemove(s);
    ZelConferenceTilesParticipantRemove(p);
}

TEST_F(ConferenceTiles, AStreamRemovedWhileItsUpdateWaitsNeverReachesTheOwner)
{
    View(800, 600);
    ZelConferenceTilesParticipant *p = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    // Not dynamic, so that the requests name the streams themselves and not slots.
    ZelConferenceTilesParticipantSetDynamic(p, false);
    ZelConferenceTilesParticipant *q = ZelConferenceTilesAddParticipant(tiles, "Bob", true, nullptr);
    ZelConferenceTilesParticipantSetDynamic(q, false);
    ZelConferenceTilesStream *gone = ZelConferenceTilesParticipantAddStream(p, ZEL_CONFERENCETILES_KIND_CAMERA, "a", nullptr);
    ZelConferenceTilesStream *kept = ZelConferenceTilesParticipantAddStream(q, ZEL_CONFERENCETILES_KIND_CAMERA, "b", nullptr);
    ZelConferenceTilesHoldUpdates_(tiles, true);
    // The passes of Layout without its wait: while updates are held the number in flight cannot
    // fall to 0, and Drain would not succeed.
    for (int i = 0; i < 3; ++i) {
        clock.Advance(5 * 1000 * 1000 * 1000LL);
        ZelConferenceTilesDoLayout(tiles);
    }
    EXPECT_NE(ZelConferenceTilesUpdatesInFlight_(tiles), 0u);
    // The batch that names this stream is already waiting, so the removal has to take the entry
    // out of it.
    ZelConferenceTilesStreamRemove(gone);
    ZelConferenceTilesHoldUpdates_(tiles, false);
    Drain();
    EXPECT_TRUE(owner.ModesOf(gone).empty());
    // The other stream's request shows that updates were delivered at all, so the empty result
    // above is not due to a lost batch.
    EXPECT_FALSE(owner.ModesOf(kept).empty());
    ZelConferenceTilesStreamRemove(kept);
    ZelConferenceTilesParticipantRemove(p);
    ZelConferenceTilesParticipantRemove(q);
}

TEST_F(ConferenceTiles, UpdatesAreRecycledWithoutACallback)
{
    // Replaces the fixture's Record, so batches are made but nobody receives them.
    ZelConferenceTilesSetUpdateCallback(tiles, nullptr);
    View(800, 600);
    ZelConferenceTilesParticipant *p = ZelConferenceTilesAddParticipant(tiles, "Ann", true, nullptr);
    ZelConferenceTilesStream *s = ZelConferenceTilesParticipantAddStream(p, ZEL_CONFERENCETILES_KIND_CAMERA, "a", nullptr);
    ZelConferenceTilesSetMaxDynamicStreams(tiles, 1);
    Layout();
    // Going from 1 slot to 0 makes a second change to report, so batches are made in both
    // directions.
    ZelConferenceTilesSetMaxDynamicStreams(tiles, 0);
    Layout();
    EXPECT_EQ(ZelConferenceTilesUpdatesInFlight_(tiles), 0u);
    // Read without the mutex: no callback is set, so nothing else writes here.
    EXPECT_TRUE(owner.batches.empty());
    // The references the batches held are gone: removing frees the records (the ledger checks).
    ZelConferenceTilesStreamRemove(s);
    ZelConferenceTilesParticipantRemove(p);
}

TEST(ConferenceTilesRefusal, EveryStepFailsCleanly)
{
    ASSERT_TRUE(ZelUiInitialize());
    // The body runs again and again with a ledger that refuses allocations, so each call that
    // makes something may return null. Whatever was made is removed again on every run, whichever
    // step was refused.
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelConferenceTiles *t = ZelConferenceTilesConstruct(16, 9, 25, 1, false, true, 0.8, nullptr, ledger);
        if (t == nullptr) return;
        ZelConferenceTilesView *v = ZelConferenceTilesCreateView(t);
        ZelConferenceTilesParticipant *p = ZelConferenceTilesAddParticipant(t, "Ann", true, nullptr);
        ZelConferenceTilesStream *s =
            p != nullptr ? ZelConferenceTilesParticipantAddStream(p, ZEL_CONFERENCETILES_KIND_SHARE, "s", nullptr) : nullptr;
        ZelConferenceTilesDoLayout(t);
        if (s != nullptr) ZelConferenceTilesStreamRemove(s);
        if (p != nullptr) ZelConferenceTilesParticipantRemove(p);
        ZelConferenceTilesDestroyView(t, v);
        ZelConferenceTilesDestruct(t);
    });
    ZelUiUninitialize();
}

// The owner's threads add and remove streams while "TilesUpdate" delivers: every entry the
// callback sees names a stream that is still there (its user value is read).
TEST(ThreadsConferenceTiles, RemovalsRaceDeliveries)
{
    ASSERT_TRUE(ZelUiInitialize());
    ZelLedgerAllocator ledger;
    struct Seen {
        std::atomic<int> entries{0};
    } seen;
    ZelConferenceTiles *t = ZelConferenceTilesConstruct(16, 9, 25, 1, false, true, 0.8, &seen, ledger);
    ASSERT_NE(t, nullptr);
    // The lambda captures nothing, so it can serve as a plain function pointer; its counter
    // reaches it through the owner argument.
    ZelConferenceTilesSetUpdateCallback(t, [](ZelConferenceTiles *, const ZelConferenceTilesStreamMode *m, ZelSizeT n,
                                              const ZelConferenceTilesSlotRequest *, ZelSizeT, const ZelConferenceTilesParticipantVideo *,
                                              ZelSizeT, void *o) {
        for (ZelSizeT i = 0; i < n; ++i) {
            // Each stream below is added with its participant as the user value, so null would
            // mean that the entry no longer names a live stream.
            EXPECT_NE(ZelConferenceTilesStreamGetUser(m[i].stream), nullptr);
            static_cast<Seen *>(o)->entries++;
        }
    });
    ZelConferenceTilesView *v = ZelConferenceTilesCreateView(t);
    ASSERT_NE(v, nullptr);
    std::thread layout([&] {
        // Passes follow each other without a pause, so that batches are made while the other
        // threads add and remove.
        for (int i = 0; i < 400; ++i) ZelConferenceTilesDoLayout(t);
    });
    std::vector<std::thread> owners;
    for (int k = 0; k < 3; ++k) {
        owners.emplace_back([&] {
            // Three threads with 40 rounds each make 120 additions and removals.
            for (int i = 0; i < 40; ++i) {
                ZelConferenceTilesParticipant *p = ZelConferenceTilesAddParticipant(t, "P", false, nullptr);
                ZelConferenceTilesStream *s = ZelConferenceTilesParticipantAddStream(p, ZEL_CONFERENCETILES_KIND_SHARE, "s", p);
                // All threads move the same focus, so a stream may be removed while it is focused
                // or just after another thread took the focus away.
                ZelConferenceTilesSetFocus(t, s);
                ZelConferenceTilesStreamRemove(s);
                ZelConferenceTilesParticipantRemove(p);
            }
        });
    }
    // All threads have ended before the view and the tiles are destroyed, as each of them uses the
    // tiles until its last round.
    for (auto &o : owners) o.join();
    layout.join();
    ZelConferenceTilesDestroyView(t, v);
    ZelConferenceTilesDestruct(t);
    ZelUiUninitialize();
}

// An update callback that calls into the tiles (which it must not do) while owner threads
// remove streams: removals never hold the object lock while they wait for the update mutex, so
// no run deadlocks (the test ends).
TEST(ThreadsConferenceTiles, AReenteringUpdateCallbackDeadlocksAgainstNoRemoval)
{
    ASSERT_TRUE(ZelUiInitialize());
    ZelLedgerAllocator ledger;
    std::atomic<int> calls{0};
    ZelConferenceTiles *t = ZelConferenceTilesConstruct(16, 9, 25, 1, false, true, 0.8, &calls, ledger);
    ASSERT_NE(t, nullptr);
    ZelConferenceTilesSetUpdateCallback(t, [](ZelConferenceTiles *tiles, const ZelConferenceTilesStreamMode *, ZelSizeT,
                                              const ZelConferenceTilesSlotRequest *, ZelSizeT, const ZelConferenceTilesParticipantVideo *,
                                              ZelSizeT, void *o) {
        (void)ZelConferenceTilesGetTileCount(tiles); // takes the object lock
        // Counted only after the call into the tiles has returned, so a count above 0 shows that a
        // reentering callback got through.
        ++*static_cast<std::atomic<int> *>(o);
    });
    ZelConferenceTilesView *v = ZelConferenceTilesCreateView(t);
    ASSERT_NE(v, nullptr);
    ZelConferenceTilesScaleAnimationDurations(0.0); // layouts follow each other at once
    std::atomic<bool> done{false};
    // Runs until told to stop and not for a fixed number of passes, because the wait below needs
    // layouts for as long as it takes.
    std::thread layout([&] {
        while (!done.load()) ZelConferenceTilesDoLayout(t);
    });
    std::vector<std::thread> owners;
    for (int k = 0; k < 3; ++k) {
        owners.emplace_back([&] {
            for (int i = 0; i < 60; ++i) {
                ZelConferenceTilesParticipant *p = ZelConferenceTilesAddParticipant(t, "P", false, nullptr);
                ZelConferenceTilesStream *s = ZelConferenceTilesParticipantAddStream(p, ZEL_CONFERENCETILES_KIND_CAMERA, "c", p);
                ZelConferenceTilesSetFocus(t, s);
                ZelConferenceTilesStreamRemove(s);
                ZelConferenceTilesParticipantRemove(p);
            }
        });
    }
    // One more stream that stays, and a removal racing its delivery: the callback runs at least
    // once whatever the interleaving above was.
    ZelConferenceTilesParticipant *stays = ZelConferenceTilesAddParticipant(t, "Q", false, nullptr);
    ZelConferenceTilesStream *camera = ZelConferenceTilesParticipantAddStream(stays, ZEL_CONFERENCETILES_KIND_CAMERA, "c", stays);
    // Waits while the owner threads may still be at work. The stream that stays gives the layouts
    // something to report even if those threads have already finished.
    EXPECT_TRUE(zeltest::WaitUntil([&] { return calls.load() > 0; }));
    for (auto &o : owners) o.join();
    ZelConferenceTilesStreamRemove(camera);
    ZelConferenceTilesParticipantRemove(stays);
    // Set only after the last removal, so that layouts are still running while it happens.
    done = true;
    layout.join();
    // The callback uses the tiles, so the last delivery has to be over before they are destroyed.
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelConferenceTilesUpdatesInFlight_(t) == 0; }));
    ZelConferenceTilesResetAnimationDurations();
    ZelConferenceTilesDestroyView(t, v);
    ZelConferenceTilesDestruct(t);
    ZelUiUninitialize();
}

// The bars run on the frame step: shown by timer mode 1 and held there, hidden by the step 5 s
// after the hold ends; the clock mode's text follows the virtual clock.
TEST(ConferenceTilesBars, FollowTheFrameStepAndTheTimerMode)
{
    ASSERT_TRUE(ZelUiInitialize());
    zeltest::VirtualClock clock;
    ZelLedgerAllocator ledger;
    ZelConferenceTiles *x = ZelConferenceTilesConstruct(16, 9, 25, 0, false, true, 0.8, nullptr, ledger);
    ASSERT_NE(x, nullptr);
    ZelConferenceTilesChromeState c;
    ZelConferenceTilesGetChrome(x, &c);
    EXPECT_FALSE(c.bars.shown);
    EXPECT_EQ(c.borderStyle, 2);
    // The factor is the 0.8 given to the constructor.
    EXPECT_DOUBLE_EQ(c.labels.heightFactor, 0.8);
    ZelConferenceTilesSetTitle(x, "Weekly");
    // With the button bar off, the bars still count as shown, but only the status bar is visible.
    ZelConferenceTilesSetButtonBarEnabled(x, false);
    ZelConferenceTilesSetTimerMode(x, ZEL_CONFERENCETILES_TIMER_HOLD);
    // The conversion comes first, so the whole product is taken in ZelTime: 20 s are 20000000000
    // ns, too many for 32 bits. That is four times the 5 s after which the bars would hide if they
    // were not held.
    clock.Advance(ZelTime(20) * 1000 * 1000000);
    ZelConferenceTilesDoLayout(x);
    ZelConferenceTilesGetChrome(x, &c);
    EXPECT_TRUE(c.bars.shown);
    EXPECT_TRUE(c.bars.statusVisible);
    EXPECT_FALSE(c.bars.buttonVisible);
    EXPECT_STREQ(c.title, "Weekly");
    ZelConferenceTilesSetTimerMode(x, ZEL_CONFERENCETILES_TIMER_CLOCK);
    // The hold ended with the mode change, and both the 5 s and the clock text count from there.
    // At 4999 ms the bars are still up and the text drops the fraction to 00:04; 1 ms later they
    // hide.
    clock.Advance(ZelTime(4999) * 1000000);
    ZelConferenceTilesDoLayout(x);
    ZelConferenceTilesGetChrome(x, &c);
    EXPECT_TRUE(c.bars.shown);
    EXPECT_STREQ(c.bars.timerText, "00:04");
    clock.Advance(ZelTime(1) * 1000000);
    ZelConferenceTilesDoLayout(x);
    ZelConferenceTilesGetChrome(x, &c);
    EXPECT_FALSE(c.bars.shown);
    ZelConferenceTilesShowBars(x, true); // showing refreshes the timer at once
    ZelConferenceTilesGetChrome(x, &c);
    // No layout pass has run since the call, so the text comes from showing the bars itself.
    EXPECT_STREQ(c.bars.timerText, "00:05");
    ZelConferenceTilesDestruct(x);
    ZelUiUninitialize();
}

} // namespace
