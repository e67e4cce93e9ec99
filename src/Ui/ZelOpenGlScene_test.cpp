#include "Ui/ZelOpenGlScene.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <set>
#include <thread>

#include "Ui/ZelUi.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelVirtualClock.h"

namespace {

using Pixel = std::array<int, 4>;

const ZelOpenGlSceneConfig kOffScreen30 = {{1, 1, 1, 1}, 30};

// A leaf covering a logical rectangle at depth 0 that counts its events.
struct Spot {
    ZelSceneItem header;
    float x0, y0, x1, y1;
    int events = 0;
    float where[2] = {0, 0};
};
ZelBool SpotHit(ZelSceneItem *item, const float *p0, const float *p1, float *t, ZelSceneItemId *, ZelSceneItemId *, float *c)
{
    auto *s = reinterpret_cast<Spot *>(item);
    const float f = (0 - p0[2]) / (p1[2] - p0[2]);
    if (f < 0 || f >= *t) return 0;
    const float x = p0[0] + f * (p1[0] - p0[0]), y = p0[1] + f * (p1[1] - p0[1]);
    if (x < s->x0 || x > s->x1 || y < s->y0 || y > s->y1) return 0;
    *t = f;
    c[0] = x;
    c[1] = y;
    return 1;
}
void SpotHandler(ZelSceneItem *item, const float *c, void *, void *)
{
    auto *s = reinterpret_cast<Spot *>(item);
    ++s->events;
    s->where[0] = c[0];
    s->where[1] = c[1];
}
// Draws a red square over its rectangle.
void SpotDraw(ZelSceneItem *item, ZelSceneImpl *scene)
{
    auto *s = reinterpret_cast<Spot *>(item);
    const ZelUint8 red[3] = {255, 0, 0};
    ZelOpenGlSceneV2SetColor(scene, red, 255);
    ZelOpenGlSceneV2DrawRect(scene, s->x0, s->y0, s->x1, s->y1);
}
const ZelSceneItemOperations kSpotOps = {nullptr, nullptr, SpotDraw, SpotHit, ZelSceneItemLeafEvent_};

class OpenGlSceneTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelUiInitialize()); }
    void TearDown() override { ZelUiUninitialize(); }
    ZelLedgerAllocator ledger;
};

TEST_F(OpenGlSceneTest, ConfigurationsGiveTheirBackendAndFramePeriod)
{
    ZelOpenGlScene s;
    const ZelOpenGlSceneConfig noBackend = {{1, 0, 1, 1}, 30};
    EXPECT_EQ(ZelOpenGlSceneConstruct(&s, nullptr, 8, 8, &noBackend, nullptr, nullptr, ledger), nullptr);
    struct Case {
        ZelUint32 limit;
        ZelTime interval;
    } cases[] = {{0, 16666666}, {30, 33333333}, {60, 16666666}, {1, 1000000000}};
    for (const Case &c : cases) {
        const ZelOpenGlSceneConfig config = {{1, 1, 1, 1}, c.limit};
        ASSERT_NE(ZelOpenGlSceneConstruct(&s, nullptr, 8, 8, &config, nullptr, nullptr, ledger), nullptr) << c.limit;
        EXPECT_EQ(s.frameInterval, c.interval) << c.limit;
        EXPECT_EQ(ZelOpenGlSceneGetFramePeriod(&s), INT64_MAX);
        EXPECT_EQ(s.state, ZEL_OPENGLSCENE_Stopped);
        ZelOpenGlSceneDestruct(&s);
    }
    // On screen without a surface there is nothing to draw into.
    EXPECT_EQ(ZelOpenGlSceneConstruct(&s, nullptr, 8, 8, nullptr, nullptr, nullptr, ledger), nullptr);
}

// Passes driven on the test thread under the virtual clock: the pre-frame callback moves the
// clock one frame interval on, so pacing never waits.
class OpenGlScenePassTest : public OpenGlSceneTest {
protected:
    void SetUp() override
    {
        OpenGlSceneTest::SetUp();
        ASSERT_NE(ZelOpenGlSceneConstruct(&scene, nullptr, 32, 16, &kOffScreen30, nullptr, this, ledger), nullptr);
        made = true;
        scene.preFrame = [](ZelOpenGlScene *s, ZelUint, void *data) {
            static_cast<OpenGlScenePassTest *>(data)->clock.Advance(s->frameInterval);
        };
        ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&scene.impl->context));
        ZelVector_ZelSceneViewConstruct(&views, ledger);
    }
    void TearDown() override
    {
        if (made) {
            ZelVector_ZelSceneViewDestruct(&views);
            ZelOpenGlContextClearCurrent(&scene.impl->context);
            ZelOpenGlSceneDestruct(&scene);
        }
        OpenGlSceneTest::TearDown();
    }
    void Pass() { ZelSceneRender_(&scene, &views); }
    static Pixel At(const ZelVideoFrame *f, int x, int y) // y from the bottom row
    {
        const ZelVideoFrameImpl *i = ZelVideoFrameGetImpl(f);
        const ZelUint8 *p = i->planes[0].buffer + i->planes[0].offset + y * i->planes[0].pitch + 4 * x;
        return {p[0], p[1], p[2], p[3]};
    }

    zeltest::VirtualClock clock;
    ZelOpenGlScene scene;
    bool made = false;
    ZelVector_ZelSceneView views;
};

// Each view clears its rectangle and draws its root group under its projection; the capture
// callback gets the surface bottom-up; a view of zero width only has its before-draw callback.
TEST_F(OpenGlScenePassTest, ViewsClearDrawAndAreCaptured)
{
    ZelSceneView left, right, empty;
    ASSERT_NE(ZelSceneViewConstruct(&left, nullptr, ledger), nullptr);
    ASSERT_NE(ZelSceneViewConstruct(&right, nullptr, ledger), nullptr);
    ASSERT_NE(ZelSceneViewConstruct(&empty, nullptr, ledger), nullptr);
    const ZelSceneRect l = {0, 0, 16, 16}, r = {16, 0, 32, 16}, e = {4, 4, 4, 12};
    ZelSceneViewSetRect(&left, &l);
    ZelSceneViewSetRect(&right, &r);
    ZelSceneViewSetRect(&empty, &e);
    const ZelUint8 blue[3] = {0, 0, 255}, green[3] = {0, 255, 0}, white[3] = {255, 255, 255};
    ZelSceneViewSetClearColor(&left, blue);
    ZelSceneViewSetClearColor(&right, green);
    ZelSceneViewSetClearColor(&empty, white);
    ZelSceneViewSetProjection(&right, 16, 16, -1, 1, 1);
    Spot spot{};
    ZelSceneItemConstruct_(&spot.header, &kSpotOps);
    spot.x0 = 0, spot.y0 = 0, spot.x1 = 8, spot.y1 = 8; // the upper right quarter of the right view
    ASSERT_TRUE(ZelSceneGroupAddItem(&ZelSceneViewGet(&right)->root, &spot.header));
    int beforeDraws = 0;
    ZelSceneViewGet(&empty)->beforeDraw = [](ZelSceneView *, ZelUint, void *) {};
    ZelSceneViewGet(&empty)->userData = &beforeDraws;
    ZelSceneViewGet(&empty)->beforeDraw = [](ZelSceneView *v, ZelUint, void *) { ++*static_cast<int *>(ZelSceneViewGet(v)->userData); };
    ASSERT_TRUE(ZelOpenGlSceneAddView(&scene, &left));
    ASSERT_TRUE(ZelOpenGlSceneAddView(&scene, &right));
    ASSERT_TRUE(ZelOpenGlSceneAddView(&scene, &empty));
    EXPECT_EQ(ZelSceneViewGet(&right)->root.scenes.count, 1u) << "the root group is attached once";

    std::vector<Pixel> got;
    scene.capture = [](ZelOpenGlScene *, const ZelVideoFrame *f, ZelUint, void *data) {
        auto *out = static_cast<std::vector<Pixel> *>(data);
        EXPECT_EQ(ZelVideoFrameGetImpl(f)->width, 32u);
        EXPECT_EQ(ZelVideoFrameGetImpl(f)->planes[0].pitch, 128u);
        out->push_back(At(f, 2, 2));    // left view
        out->push_back(At(f, 18, 2));   // right view, lower left
        out->push_back(At(f, 28, 14));  // right view, upper right: the spot
        out->push_back(At(f, 4, 8));    // the empty view's place: the left view's colour
    };
    scene.userData = &got;
    scene.preFrame = nullptr;
    Pass();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(got[1], (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(got[2], (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(got[3], (Pixel{0, 0, 255, 255})) << "a view of zero width is not cleared";
    EXPECT_EQ(beforeDraws, 1);
    EXPECT_EQ(scene.frameCounter, 1u);

    ZelOpenGlSceneRemoveView(&scene, &right);
    EXPECT_EQ(ZelSceneViewGet(&right)->root.scenes.count, 0u);
    EXPECT_EQ(scene.views.end - scene.views.begin, 2);
    ZelSceneGroupRemoveItem(&ZelSceneViewGet(&right)->root, &spot.header);
    ZelSceneItemDestruct_(&spot.header);
    ZelSharedPtrDestruct(&left);
    ZelSharedPtrDestruct(&right);
    ZelSharedPtrDestruct(&empty);
}

// A 0 x 0 scene draws nothing but still counts; after a little over three seconds of frames the
// rate is reported and the average period kept.
TEST_F(OpenGlScenePassTest, FramesAreCountedAndTheRateReported)
{
    ZelLogCapture log("info@ZelUi");
    ZelOpenGlSceneSetSize(&scene, 0, 0);
    for (int i = 0; i < 5; ++i) Pass();
    EXPECT_EQ(ZelOpenGlSceneGetFrameCount(&scene), 5u);
    EXPECT_EQ(ZelOpenGlSceneGetPixelCount(&scene), 0u);
    ZelOpenGlSceneSetSize(&scene, 32, 16);
    // 90 frames of 1/30 s make exactly 3 s, which is not yet past the window; the 91st is.
    for (int i = 5; i < 90; ++i) Pass();
    EXPECT_EQ(log.Count("FPS: "), 0u);
    Pass();
    ASSERT_EQ(log.Count("FPS: "), 1u);
    for (const auto &r : log.records)
        if (r.message.rfind("FPS: ", 0) == 0) {
            // 86 frames of 512 pixels over 91 intervals of 33,333,333 ns.
            const unsigned pps = static_cast<unsigned>(86ull * 512 * 1000000000ull / (91ull * 33333333));
            EXPECT_EQ(r.message, "FPS: 30, PPS: " + std::to_string(pps));
        }
    EXPECT_EQ(ZelOpenGlSceneGetFramePeriod(&scene), 33333333);
    EXPECT_EQ(ZelOpenGlSceneGetFrameCount(&scene), 91u);
    EXPECT_EQ(ZelOpenGlSceneGetPixelCount(&scene), 86u * 512);
}

// A touch on the surface becomes a ray through the view's projection; the item under it gets
// the event with its local coordinates. A hidden root takes nothing.
TEST_F(OpenGlScenePassTest, TouchesReachTheItemUnderThem)
{
    ZelSceneView v;
    ASSERT_NE(ZelSceneViewConstruct(&v, nullptr, ledger), nullptr);
    const ZelSceneRect r = {0, 0, 32, 16};
    ZelSceneViewSetRect(&v, &r);
    ZelSceneViewSetProjection(&v, 32, 16, -1, 1, 1);
    Spot spot{};
    ZelSceneItemConstruct_(&spot.header, &kSpotOps);
    spot.header.handler = SpotHandler;
    spot.x0 = 0, spot.y0 = 0, spot.x1 = 16, spot.y1 = 8;
    ASSERT_TRUE(ZelSceneGroupAddItem(&ZelSceneViewGet(&v)->root, &spot.header));
    EXPECT_TRUE(ZelSceneViewHitTest(&v, 20, 4, nullptr)); // surface (20, 4) is logical (4, 4)
    EXPECT_EQ(spot.events, 1);
    EXPECT_FLOAT_EQ(spot.where[0], 4);
    EXPECT_FLOAT_EQ(spot.where[1], 4);
    EXPECT_FALSE(ZelSceneViewHitTest(&v, 4, 12, nullptr)) << "lower left: nothing there";
    ZelSceneViewGet(&v)->root.header.visible = 0;
    EXPECT_FALSE(ZelSceneViewHitTest(&v, 20, 4, nullptr));
    EXPECT_EQ(spot.events, 1);
    ZelSceneGroupRemoveItem(&ZelSceneViewGet(&v)->root, &spot.header);
    ZelSceneItemDestruct_(&spot.header);
    ZelSharedPtrDestruct(&v);
}

class ThreadsOpenGlScene : public OpenGlSceneTest {};

// Start on a running scene starts nothing more: every frame comes from one "Scene" thread.
TEST_F(ThreadsOpenGlScene, StartTwiceRunsOneThread)
{
    zeltest::VirtualClock clock;
    struct Seen {
        zeltest::VirtualClock *clock;
        std::mutex m;
        std::set<std::thread::id> threads;
        std::set<std::string> names;
        zeltest::Counter frames;
    } seen{&clock, {}, {}, {}, {}};
    ZelOpenGlScene s;
    ASSERT_NE(ZelOpenGlSceneConstruct(&s, nullptr, 8, 8, &kOffScreen30, nullptr, &seen, ledger), nullptr);
    s.preFrame = [](ZelOpenGlScene *x, ZelUint, void *data) {
        auto *k = static_cast<Seen *>(data);
        k->clock->Advance(x->frameInterval);
        {
            std::lock_guard<std::mutex> g(k->m);
            k->threads.insert(std::this_thread::get_id());
            k->names.insert(ZelThreadGetNameOrUnknown(ZelThreadGetCurrent()));
        }
        k->frames.Add();
    };
    ZelOpenGlSceneStop(&s); // stopped: nothing to do
    ASSERT_TRUE(ZelOpenGlSceneStart(&s));
    EXPECT_TRUE(ZelOpenGlSceneStart(&s));
    EXPECT_TRUE(seen.frames.WaitFor(5));
    // Owners resize and read the counts while the scene draws.
    ZelOpenGlSceneSetSize(&s, 4, 4);
    EXPECT_TRUE(seen.frames.WaitFor(8));
    EXPECT_GE(ZelOpenGlSceneGetFrameCount(&s), 7u);
    ZelOpenGlSceneStop(&s);
    EXPECT_EQ(s.state, ZEL_OPENGLSCENE_Stopped);
    {
        std::lock_guard<std::mutex> g(seen.m);
        EXPECT_EQ(seen.threads.size(), 1u);
        EXPECT_EQ(seen.names, (std::set<std::string>{"Scene"}));
    }
    ASSERT_TRUE(ZelOpenGlSceneStart(&s)) << "a stopped scene starts again";
    const int before = seen.frames.Get();
    EXPECT_TRUE(seen.frames.WaitFor(before + 2));
    ZelOpenGlSceneDestruct(&s);
}

TEST_F(OpenGlSceneTest, RefusedAllocationsLeaveNothingBehind)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelOpenGlScene s;
        ZelSceneView v;
        if (ZelSceneViewConstruct(&v, nullptr, l) == nullptr) return;
        if (ZelOpenGlSceneConstruct(&s, nullptr, 4, 4, &kOffScreen30, nullptr, nullptr, l) != nullptr) {
            ZelOpenGlSceneAddView(&s, &v);
            ZelOpenGlSceneDestruct(&s);
        }
        ZelSharedPtrDestruct(&v);
    });
}

} // namespace
