// The local renderer over a recording tile layout, window and scene (in place of the library's
// conference tiles, window and scene, they report what the renderer asked of them):
// presentation settings, the scene's life with the window's surface and size, streams grouped
// by participant, the layout's decisions about streams and dynamic slots, and refused memory.
#include "TesmoClient/TesmoLocalRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TesmoClient/Internal/TesmoDeviceInternal.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "Ui/ZelOpenGlScene.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "Ui/ZelConferenceTiles.h"

namespace tesmo_local_renderer_test {
namespace {

// Everything the fakes saw, under one lock (the layout's calls may come from several threads).
struct Record {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<double> animationFactors;
    ZelUint32 maxStreams = 0;
    int cameraTileOption = -1;
    std::vector<int> background;
    std::vector<int> layoutArgs;
    double layoutLastArg = 0;
    bool fillIsWhite2x2 = false;
    std::set<void *> participants; // alive scene participants
    std::map<void *, std::string> participantLabels;
    std::map<void *, bool> participantRecording;
    std::vector<void *> selected;
    int selections = 0;
    // Window and scene.
    bool hasSurface = false;
    TesmoTilesRect_ windowRect{};
    int sceneBuilt = 0, sceneStarts = 0, sceneStops = 0, sceneDestroyed = 0;
    bool sceneRunning = false;
    int globalRefs = 0; // alive
    TesmoTilesStreamChange_ streamChange = nullptr;
    void *layoutUser = nullptr;
    jobject parentView = nullptr;
    // The layout's update lock: held while it decides and while a tile of its goes.
    std::mutex update;
    std::set<void *> liveTiles;
    void Note(const std::string &c)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(c);
    }
    int Count(const std::string &prefix)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto &c : calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }
} *g = nullptr;

struct FakeStream {
    void *participant;
    std::string label;
    int kind;
    TesmoLocalRendererStream *handle;
    bool mirror = false, isStatic = false;
    int flag = 1;
    ZelInt64 delayMin = 0, delayMax = 0;
    std::atomic<int> frames{0};
};

int g_layoutMarker, g_viewMarker, g_windowMarker, g_sceneMarker;

const TesmoTilesCalls_ kTiles = {
    [](ZelInt32 a, ZelInt32 b, ZelInt32 c, ZelInt32 d, ZelInt32 e, ZelInt32 f, ZelInt32 gg, double h, void *user, ZelAllocator *) -> void * {
        g->layoutArgs = {a, b, c, d, e, f, gg};
        g->layoutLastArg = h;
        g->layoutUser = user;
        return &g_layoutMarker;
    },
    [](void *) { g->Note("destruct"); },
    [](void *) -> const void * { return &g_viewMarker; },
    [](void *, const void *) { g->Note("releaseView"); },
    [](void *, TesmoTilesStreamChange_ change, TesmoTilesCameraControl_) { g->streamChange = change; },
    [](const void *, const TesmoTilesRect_ *r, ZelInt32, ZelUint8 flag) {
        g->Note("bounds " + std::to_string(r->right - r->left) + "x" + std::to_string(r->bottom - r->top) + " " + std::to_string(flag));
    },
    [](const void *, float scale) { g->Note("scale " + std::to_string(scale)); },
    [](const void *, ZelInt32 type, const void *) { g->Note("input " + std::to_string(type)); },
    [](const void *, ZelInt32 type, const void *) { g->Note("pointer " + std::to_string(type)); },
    [](const void *, const void *) { g->Note("touch"); },
    // The layout keeps at most 32 streams.
    [](const void *, ZelUint32 count) { g->maxStreams = count < 32 ? count : 32; },
    [](void *, const char *label, ZelBool, void *) -> void * {
        auto *p = new int(0);
        std::lock_guard<std::mutex> lock(g->mutex);
        g->participants.insert(p);
        g->participantLabels[p] = label;
        g->calls.push_back(std::string("addParticipant ") + label);
        return p;
    },
    [](void *, void *const *list, ZelSizeT count) {
        g->selected.assign(list, list + count);
        ++g->selections;
    },
    [](void *, ZelUint32 count) { g->Note("tileCount " + std::to_string(count)); },
    [](void *, ZelUint32 count) { g->Note("maxVideoSources " + std::to_string(count)); },
    [](void *, ZelBool show) { g->Note(std::string("labels ") + (show ? "1" : "0")); },
    [](void *, ZelBool show) { g->Note(std::string("debugInfo ") + (show ? "1" : "0")); },
    [](void *, ZelBool show) { g->Note(std::string("debugStatistics ") + (show ? "1" : "0")); },
    [](void *, ZelBool show) { g->Note(std::string("audioMeters ") + (show ? "1" : "0")); },
    [](void *, ZelInt32 mode) { g->Note("labelMode " + std::to_string(mode)); },
    [](void *, ZelBool) {},
    [](void *, ZelBool) {},
    [](void *, ZelBool flag) { g->Note(std::string("shareTile ") + (flag ? "1" : "0")); },
    [](void *, ZelInt32 value) { g->cameraTileOption = value; },
    [](void *, double factor) { g->animationFactors.push_back(factor); },
    [](void *, const ZelUint8 *rgb) { g->background = {rgb[0], rgb[1], rgb[2]}; },
    [](void *, const ZelVideoFrame *frame) { g->Note(frame != nullptr ? "tileImage" : "tileImage null"); },
    [](void *, const ZelVideoFrame *frame) {
        const ZelVideoFrameImpl *f = frame != nullptr ? ZelVideoFrameGetImpl(frame) : nullptr;
        bool white = f != nullptr && f->width == 2 && f->height == 2 && f->planes[0].buffer != nullptr;
        for (ZelUint32 y = 0; white && y < 2; ++y) {
            const ZelUint8 *row = f->planes[0].buffer + f->planes[0].offset + y * f->planes[0].pitch;
            for (int i = 0; i < 8; ++i) white = white && row[i] == 0xFF;
        }
        g->fillIsWhite2x2 = white;
    },
    [](void *p) {
        std::lock_guard<std::mutex> lock(g->mutex);
        EXPECT_EQ(g->participants.erase(p), 1u);
        g->calls.push_back("participantDestruct");
        delete static_cast<int *>(p);
    },
    [](void *p, const char *label, ZelInt32 kind, TesmoLocalRendererStream *handle) -> void * {
        auto *s = new FakeStream{p, label, kind, handle};
        std::lock_guard<std::mutex> lock(g->update);
        g->liveTiles.insert(s);
        g->Note("addStream " + std::to_string(kind));
        return s;
    },
    [](void *p, const char *label) {
        std::lock_guard<std::mutex> lock(g->mutex);
        g->participantLabels[p] = label;
    },
    [](void *p, ZelBool recording) {
        std::lock_guard<std::mutex> lock(g->mutex);
        g->participantRecording[p] = recording;
    },
    [](void *, ZelInt32 zero, ZelUint32 energy) { g->Note("energy " + std::to_string(zero) + " " + std::to_string(energy)); },
    [](void *s) { return static_cast<FakeStream *>(s)->handle; },
    [](void *s) {
        std::lock_guard<std::mutex> lock(g->update);
        g->liveTiles.erase(s);
        g->Note("streamDestruct");
        delete static_cast<FakeStream *>(s);
    },
    [](void *s, const ZelVideoFrame *) { ++static_cast<FakeStream *>(s)->frames; },
    [](void *s, ZelBool mirror) { static_cast<FakeStream *>(s)->mirror = mirror; },
    [](void *s, ZelInt64 minimum, ZelInt64 maximum) {
        static_cast<FakeStream *>(s)->delayMin = minimum;
        static_cast<FakeStream *>(s)->delayMax = maximum;
    },
    [](void *s, ZelBool isStatic) { static_cast<FakeStream *>(s)->isStatic = isStatic; },
    [](void *, ZelBool) {},
    [](void *s, ZelInt32 value) { static_cast<FakeStream *>(s)->flag = value; },
};

void (*g_windowEvent)(void *, ZelInt32, const void *, void *) = nullptr;
void *g_windowUser = nullptr;

const TesmoRendererSurfaceCalls_ kSurface = {
    [](const char *, const ZelScreen *, ZelInt32 w, ZelInt32 h, void (*event)(void *, ZelInt32, const void *, void *), void *user,
       ZelAllocator *) -> void * {
        g->windowRect = {0, 0, w, h};
        g_windowEvent = event;
        g_windowUser = user;
        return &g_windowMarker;
    },
    [](const void *, const TesmoTilesRect_ *rect, void (*event)(void *, ZelInt32, const void *, void *), void *user,
       ZelAllocator *) -> void * {
        g->windowRect = *rect;
        g_windowEvent = event;
        g_windowUser = user;
        return &g_windowMarker;
    },
    [](void *) { g->Note("windowDestruct"); },
    [](void *) { g->Note("show"); },
    // The window guards its own rectangle.
    [](void *, const TesmoTilesRect_ *r) {
        std::lock_guard<std::mutex> lock(g->mutex);
        g->windowRect = *r;
    },
    [](void *) -> ZelBool { return g->hasSurface; },
    [](void *) { return 1.0f; },
    [](void *) {
        std::lock_guard<std::mutex> lock(g->mutex);
        return g->windowRect;
    },
    [](void *) -> jobject { return reinterpret_cast<jobject>(&g_windowMarker); },
    [](void *) -> jobject { return g->parentView; },
    [](const jobject *, ZelInt32, ZelInt32, const TesmoSceneOptions_ *o, void *, ZelAllocator *) -> void * {
        EXPECT_EQ(o->rate, 30u);
        EXPECT_EQ(std::vector<int>(o->flags, o->flags + 4), (std::vector<int>{1, 1, 1, 0}));
        ++g->sceneBuilt;
        return &g_sceneMarker;
    },
    [](void *) {
        g->sceneRunning = false;
        ++g->sceneDestroyed;
    },
    [](void *) {
        if (!g->sceneRunning) ++g->sceneStarts;
        g->sceneRunning = true;
    },
    [](void *) {
        if (g->sceneRunning) ++g->sceneStops;
        g->sceneRunning = false;
    },
    [](void *, ZelInt32, ZelInt32) {},
    [](void *, const void *) -> ZelBool { return true; },
    [](void *, const void *) {},
    [](void *) -> ZelInt64 { return 33000000; },
    [](void *) -> ZelUint32 { return 7; },
    [](void *) -> ZelUint32 { return 700; },
    [](jobject view) -> jobject {
        ++g->globalRefs;
        return view;
    },
    [](jobject) { --g->globalRefs; },
    [](jobject a, jobject b, ZelBool *answered) -> ZelBool {
        *answered = true;
        return a == b;
    },
};

// Participants, cameras and a room the neighbour calls read.
struct Peer {
    ZelString name, id;
    bool recording = false;
};
struct Source {
    ZelString name;
    bool front = false;
};
struct Room {
    std::vector<std::string> calls;
};

const TesmoLocalRendererNeighbourCalls_ kNeighbours = {
    [](const TesmoParticipant *p) -> const ZelString * { return &static_cast<Peer *>(p->object)->name; },
    [](const TesmoParticipant *p) -> const ZelString * { return &static_cast<Peer *>(p->object)->id; },
    [](const TesmoParticipant *p) -> ZelBool { return static_cast<Peer *>(p->object)->recording; },
    [](const TesmoParticipant *) { g->Note("participantUpdated"); },
    [](const TesmoDevice *d) -> ZelBool { return static_cast<Source *>(TesmoDeviceGetWrappedHandle(d)->object)->front; },
    [](const TesmoDevice *) -> const ZelString * { return nullptr; },
    nullptr,
    [](const ZelSharedPtr *room, const ZelVideoSinkConstraints *) { static_cast<Room *>(room->object)->calls.push_back("update"); },
    [](const ZelSharedPtr *room, ZelUint32 kind, const ZelString *key, ZelUint32 slot) {
        static_cast<Room *>(room->object)->calls.push_back("remove " + std::to_string(kind) + " " + ZelStringCStr(key) + " " +
                                                           std::to_string(slot));
    },
    [](const ZelSharedPtr *room, ZelUint32 slot, ZelBool show) {
        static_cast<Room *>(room->object)->calls.push_back("slot " + std::to_string(slot) + (show ? " show" : " hide"));
    },
    [](const ZelSharedPtr *room, ZelUint32 slot, ZelBool show) {
        static_cast<Room *>(room->object)->calls.push_back("stats " + std::to_string(slot) + (show ? " 1" : " 0"));
    },
    [](const ZelSharedPtr *room) { static_cast<Room *>(room->object)->calls.push_back("rendered"); },
};

const ZelString *SourceName(const ZelSharedPtr *d) { return &static_cast<Source *>(d->object)->name; }
const TesmoDeviceKindCalls_ kSourceCalls = {SourceName, SourceName, nullptr, nullptr};

template <class T>
ZelSharedPtr Handle(T *object)
{
    ZelSharedPtr h;
    EXPECT_NE(ZelSharedPtrConstruct(&h, object, ZelAllocatorGetDefault(), [](void *, ZelAllocator *) {}), nullptr);
    return h;
}

class TesmoLocalRendererTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(TesmoEndpointInitialize()); }
    static void TearDownTestSuite() { TesmoEndpointUninitialize(); }
    void SetUp() override
    {
        g = &record;
        TesmoLocalRendererSetTilesCalls_(&kTiles);
        TesmoLocalRendererSetSurfaceCalls_(&kSurface);
        TesmoLocalRendererSetNeighbourCalls_(&kNeighbours);
        for (TesmoDeviceType t : {TESMO_DEVICETYPE_LocalCamera, TESMO_DEVICETYPE_RemoteCamera, TESMO_DEVICETYPE_RemoteWindowShare,
                                  TESMO_DEVICETYPE_LocalMonitor}) {
            TesmoDeviceSetKindCalls_(t, &kSourceCalls);
        }
        for (auto *s : {&front, &back, &remoteCam, &remoteShare}) ZelStringConstructDefault(&s->name, ZelAllocatorGetDefault());
        ZelStringAssignCStr(&front.name, "Front");
        front.front = true;
        ZelStringAssignCStr(&back.name, "Back");
        ZelStringAssignCStr(&remoteCam.name, "Cam");
        ZelStringAssignCStr(&remoteShare.name, "Screen");
        ZelStringConstructCStr(&alice.name, "Alice", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&alice.id, "alice@x", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&bob.name, "Bob", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&bob.id, "bob@x", ZelAllocatorGetDefault());
        aliceHandle = Handle(&alice);
        bobHandle = Handle(&bob);
        Wrap(&frontDevice, &front, TESMO_DEVICETYPE_LocalCamera);
        Wrap(&backDevice, &back, TESMO_DEVICETYPE_LocalCamera);
        Wrap(&camDevice, &remoteCam, TESMO_DEVICETYPE_RemoteCamera);
        Wrap(&shareDevice, &remoteShare, TESMO_DEVICETYPE_RemoteWindowShare);
    }
    void TearDown() override
    {
        for (auto *d : {&frontDevice, &backDevice, &camDevice, &shareDevice}) ZelSharedPtrDestruct(d);
        ZelSharedPtrDestruct(&aliceHandle);
        ZelSharedPtrDestruct(&bobHandle);
        for (auto *s : {&front, &back, &remoteCam, &remoteShare}) ZelStringDestruct(&s->name);
        for (auto *p : {&alice, &bob}) {
            ZelStringDestruct(&p->name);
            ZelStringDestruct(&p->id);
        }
        for (TesmoDeviceType t : {TESMO_DEVICETYPE_LocalCamera, TESMO_DEVICETYPE_RemoteCamera, TESMO_DEVICETYPE_RemoteWindowShare,
                                  TESMO_DEVICETYPE_LocalMonitor}) {
            TesmoDeviceSetKindCalls_(t, nullptr);
        }
        // Back to the library's own tables (for the tiles NULL would mean none).
        TesmoLocalRendererSetTilesCalls_(TesmoLocalRendererConferenceTilesCalls_());
        TesmoLocalRendererSetSurfaceCalls_(nullptr);
        TesmoLocalRendererSetNeighbourCalls_(nullptr);
        EXPECT_TRUE(record.participants.empty());
        EXPECT_EQ(record.globalRefs, 0);
        g = nullptr;
    }
    static void Wrap(TesmoDevice *d, Source *s, TesmoDeviceType type)
    {
        ZelSharedPtr typed = Handle(s);
        ASSERT_NE(TesmoDeviceConstruct_(d, &typed, type, ZelAllocatorGetDefault()), nullptr);
        ZelSharedPtrDestruct(&typed);
    }
    void Event(ZelInt32 type, const void *data = nullptr) { g_windowEvent(&g_windowMarker, type, data, g_windowUser); }
    FakeStream *Fake(const TesmoLocalRendererStream *s)
    {
        return reinterpret_cast<FakeStream *>(TesmoLocalRendererStreamGetId(s));
    }

    Record record;
    Source front, back, remoteCam, remoteShare;
    Peer alice, bob;
    ZelSharedPtr aliceHandle, bobHandle;
    TesmoDevice frontDevice, backDevice, camDevice, shareDevice;
};

// Presentation settings reach the layout as the renderer's own values: the animation factor is
// the speed modulo 100 in hundredths, the stream limit is the layout's 32, the camera option is
// inverted, and the defaults set at construction hold a white 2x2 fill picture.
TEST_F(TesmoLocalRendererTest, SettingsReachTheLayoutInItsTerms)
{
    TesmoLocalRenderer r;
    ASSERT_NE(TesmoLocalRendererConstructFromViewId(&r, nullptr, 10, 20, 640, 360, nullptr), nullptr);
    EXPECT_EQ(record.layoutArgs, (std::vector<int>{16, 9, 25, 1, 0, 1, 0}));
    EXPECT_DOUBLE_EQ(record.layoutLastArg, 0.8);
    EXPECT_TRUE(record.fillIsWhite2x2);
    EXPECT_EQ(record.Count("tileCount 0"), 1);
    EXPECT_EQ(record.Count("bounds 640x360 1"), 1);
    EXPECT_EQ(record.Count("show"), 1);
    EXPECT_EQ(std::string(ZelStringCStr(TesmoLocalRendererGetId(&r))), ZelStringCStr(TesmoLocalRendererGetName(&r)));
    ZelString id;
    ZelStringConstructCStr(&id, "main", ZelAllocatorGetDefault());
    TesmoLocalRendererSetId(&r, &id);
    ZelStringDestruct(&id);
    EXPECT_EQ(std::string(ZelStringCStr(TesmoLocalRendererGetId(&r))), "main");
    EXPECT_NE(std::string(ZelStringCStr(TesmoLocalRendererGetName(&r))), "main");
    // The generic device of a renderer carries its id and name.
    TesmoDevice asDevice;
    ASSERT_NE(TesmoDeviceConstruct_(&asDevice, &r, TESMO_DEVICETYPE_LocalRenderer, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(std::string(ZelStringCStr(TesmoDeviceGetId(&asDevice))), "main");
    ZelSharedPtrDestruct(&asDevice);

    for (ZelUint32 speed : {100u, 150u, 0u, 150u}) EXPECT_TRUE(TesmoLocalRendererSetAnimationSpeed(&r, speed));
    EXPECT_EQ(record.animationFactors, (std::vector<double>{0.0, 0.5, 0.0, 0.5}));
    EXPECT_TRUE(TesmoLocalRendererSetMaxStreams(&r, 100));
    EXPECT_EQ(record.maxStreams, 32u);
    TesmoLocalRendererSetCameraTileOption(&r, true);
    EXPECT_EQ(record.cameraTileOption, 0);
    TesmoLocalRendererSetCameraTileOption(&r, false);
    EXPECT_EQ(record.cameraTileOption, 1);
    TesmoLocalRendererSetBackgroundColor(&r, 1, 2, 3);
    EXPECT_EQ(record.background, (std::vector<int>{1, 2, 3}));
    TesmoLocalRendererShowDebugInfo(&r, true);
    EXPECT_EQ(record.Count("debugInfo 1") + record.Count("debugStatistics 1"), 2);
    EXPECT_TRUE(TesmoLocalRendererSetTileImage(&r, nullptr));
    EXPECT_EQ(record.Count("tileImage null"), 1);
    EXPECT_FALSE(TesmoLocalRendererSetDynamicGenerationPosition(&r, 0, 0, 0, 1, 1, 1));
    TesmoLocalRendererPause(&r);
    EXPECT_FALSE(TesmoLocalRendererIsPaused(&r));

    // The parent view is compared as an object.
    int view = 0, other = 0;
    record.parentView = reinterpret_cast<jobject>(&view);
    jobject same = reinterpret_cast<jobject>(&view), different = reinterpret_cast<jobject>(&other);
    EXPECT_TRUE(TesmoLocalRendererCheckIfViewId(&r, &same));
    EXPECT_FALSE(TesmoLocalRendererCheckIfViewId(&r, &different));
    ZelSharedPtrDestruct(&r);
    EXPECT_EQ(record.Count("windowDestruct"), 1);
    EXPECT_EQ(record.Count("destruct"), 1);
}

// The scene exists while the window's surface does and runs while the size is non-empty: built
// on the surface event, stopped by an empty size and started again by a non-empty one, gone with
// the surface while the layout stays; the view reference goes at teardown with or without one.
TEST_F(TesmoLocalRendererTest, SceneFollowsTheSurfaceAndTheSize)
{
    TesmoLocalRenderer r;
    ASSERT_NE(TesmoLocalRendererConstructFromViewId(&r, nullptr, 0, 0, 640, 360, nullptr), nullptr);
    EXPECT_FALSE(TesmoLocalRendererHasScene_(&r));
    TesmoLocalRendererResume(&r);
    EXPECT_EQ(record.sceneStarts, 0);
    TesmoLocalRendererStats stats;
    TesmoLocalRendererStatsConstruct(&stats, ZelAllocatorGetDefault());
    stats.totalFrames = 99;
    EXPECT_TRUE(TesmoLocalRendererGetStats(&r, &stats));
    EXPECT_EQ(stats.totalFrames, 99u);
    EXPECT_EQ(stats.width, 640u);
    EXPECT_EQ(stats.format, TESMO_MEDIAFORMAT_NULL);

    Event(14);
    EXPECT_TRUE(TesmoLocalRendererHasScene_(&r));
    EXPECT_TRUE(record.sceneRunning);
    Event(14); // a second surface event keeps the scene
    EXPECT_EQ(record.sceneBuilt, 1);

    const struct {
        ZelUint32 w, h;
        int starts, stops;
    } steps[] = {{640, 0, 1, 1}, {640, 360, 2, 1}, {320, 180, 2, 1}, {0, 0, 2, 2}, {0, 10, 2, 2}, {1280, 720, 3, 2}};
    for (const auto &s : steps) {
        TesmoLocalRendererSetPosition(&r, 0, 0, s.w, s.h);
        EXPECT_EQ(record.sceneStarts, s.starts) << s.w << "x" << s.h;
        EXPECT_EQ(record.sceneStops, s.stops) << s.w << "x" << s.h;
    }
    TesmoLocalRendererGetStats(&r, &stats);
    EXPECT_EQ(stats.totalFrames, 7u);
    EXPECT_EQ(stats.totalPixels, 700u);
    TesmoLocalRendererStatsDestruct(&stats);

    // A size event from the window resizes as SetPosition does.
    record.windowRect = {0, 0, 0, 0};
    const ZelUint8 flag = 0;
    Event(0, &flag);
    EXPECT_FALSE(record.sceneRunning);
    record.windowRect = {0, 0, 800, 600};
    Event(0, &flag);
    EXPECT_TRUE(record.sceneRunning);
    Event(11);
    EXPECT_EQ(record.Count("touch"), 1);
    const float scale = 2.0f;
    Event(16, &scale);
    EXPECT_EQ(record.Count("scale 2.0"), 1);

    Event(15);
    EXPECT_FALSE(TesmoLocalRendererHasScene_(&r));
    EXPECT_EQ(record.sceneDestroyed, 1);
    EXPECT_EQ(record.Count("destruct"), 0); // the layout stays
    EXPECT_EQ(record.globalRefs, 1);
    ZelSharedPtrDestruct(&r);
    EXPECT_EQ(record.globalRefs, 0);

    // A renderer whose window has its surface at once builds and starts its scene then; one of
    // 0 height builds it without starting it.
    record.hasSurface = true;
    record.sceneStarts = 0;
    ASSERT_NE(TesmoLocalRendererConstructFromViewId(&r, nullptr, 0, 0, 640, 0, nullptr), nullptr);
    EXPECT_TRUE(TesmoLocalRendererHasScene_(&r));
    EXPECT_EQ(record.sceneStarts, 0);
    TesmoLocalRendererSetPosition(&r, 0, 0, 640, 360);
    EXPECT_EQ(record.sceneStarts, 1);
    ZelSharedPtrDestruct(&r);
    EXPECT_EQ(record.sceneDestroyed, 2);
}

// Streams are grouped by participant: a participant's camera and share share one scene
// participant (removing one keeps it, the second takes it away), a local camera in two
// renderers has an entry in each; tile kind, mirroring and the static mark follow the source.
TEST_F(TesmoLocalRendererTest, StreamsShareOneEntryPerParticipantAndCarryTheirSourcesMarks)
{
    TesmoLocalRenderer r, r2;
    ASSERT_NE(TesmoLocalRendererConstructFromViewId(&r, nullptr, 0, 0, 640, 360, nullptr), nullptr);
    ASSERT_NE(TesmoLocalRendererConstructFromViewId(&r2, nullptr, 0, 0, 640, 360, nullptr), nullptr);
    alice.recording = true;
    const struct {
        const TesmoLocalRenderer *renderer;
        const ZelSharedPtr *participant;
        const TesmoDevice *device;
        ZelInt32 mode;
        const char *name;
        int kind;
        bool mirror, isStatic;
    } cases[] = {
        {&r, &aliceHandle, &camDevice, 1, "Alice - Cam", 2, false, true},
        {&r, &aliceHandle, &shareDevice, 2, "Alice - Screen", 3, false, false},
        {&r, nullptr, &frontDevice, 1, "LOCAL - Front", 2, true, false},
        {&r2, nullptr, &frontDevice, 2, "LOCAL - Front", 2, true, false},
        {&r, nullptr, &backDevice, 2, "LOCAL - Back", 2, false, false},
    };
    std::vector<TesmoLocalRendererStream> streams(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        ASSERT_NE(TesmoLocalRendererStreamConstruct(&streams[i], c.renderer, c.participant, c.device, c.mode, nullptr, nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(TesmoLocalRendererStreamGetId(&streams[i]), 0u);
        EXPECT_TRUE(TesmoLocalRendererAddStream(c.renderer, &streams[i], c.participant, c.device));
        FakeStream *f = Fake(&streams[i]);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::string(ZelStringCStr(TesmoLocalRendererStreamGetName(&streams[i]))), c.name);
        EXPECT_EQ(f->kind, c.kind) << c.name;
        EXPECT_EQ(f->mirror, c.mirror) << c.name;
        EXPECT_EQ(f->isStatic, c.isStatic) << c.name;
        EXPECT_EQ(f->flag, 0);
        EXPECT_TRUE(TesmoLocalRendererStreamIsInRenderer(&streams[i], c.renderer));
        EXPECT_EQ(TesmoLocalRendererStreamGetFrameInterval(&streams[i]), INT64_MAX);
    }
    // Alice's two streams, the front camera in each renderer, the back camera.
    EXPECT_EQ(record.participants.size(), 4u);
    EXPECT_EQ(Fake(&streams[0])->participant, Fake(&streams[1])->participant);
    EXPECT_TRUE(record.participantRecording[Fake(&streams[0])->participant]);
    EXPECT_EQ(record.participantLabels[Fake(&streams[0])->participant], "Alice");
    EXPECT_NE(Fake(&streams[2])->participant, Fake(&streams[3])->participant);

    TesmoLocalRendererStreamStats stats;
    TesmoLocalRendererStreamStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_TRUE(TesmoLocalRendererGetStreamStats(&streams[0], &stats));
    EXPECT_EQ(std::string(ZelStringCStr(&stats.id)), "alice@x");
    TesmoLocalRendererStreamStatsDestruct(&stats);

    // Frames, energy and label reach the tile while it exists, and nothing after.
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
    TesmoLocalRendererStreamRenderFrame(&streams[0], &frame);
    EXPECT_EQ(Fake(&streams[0])->frames.load(), 1);
    TesmoLocalRendererStreamSetAudioEnergy(&streams[0], 40);
    EXPECT_EQ(record.Count("energy 0 40"), 1);

    TesmoLocalRendererRemoveStream(&r, &streams[0]);
    EXPECT_EQ(record.participants.size(), 4u);
    EXPECT_EQ(TesmoLocalRendererStreamGetId(&streams[0]), 0u);
    TesmoLocalRendererStreamRenderFrame(&streams[0], &frame); // no tile: nothing
    TesmoLocalRendererStreamStop(&streams[1]);
    EXPECT_EQ(record.participants.size(), 3u);
    TesmoLocalRendererStreamStop(&streams[1]); // twice: nothing more
    EXPECT_EQ(record.Count("participantDestruct"), 1);
    for (std::size_t i = 2; i < streams.size(); ++i) TesmoLocalRendererStreamStop(&streams[i]);
    ZelVideoFrameDestruct(&frame);
    for (auto &s : streams) ZelSharedPtrDestruct(&s);
    ZelSharedPtrDestruct(&r);
    ZelSharedPtrDestruct(&r2);
    EXPECT_EQ(record.Count("destruct"), 2);
}

void Changed(const TesmoLocalRendererStream *, void *data) { ++*static_cast<int *>(data); }

// Stream decisions change a stream only when its size changes, and tell its source once; slot
// decisions become the room's sink constraints, slot shows and hides; without a room they drop.
TEST_F(TesmoLocalRendererTest, DecisionsReachTheSourceAndTheRoom)
{
    ZelLogCapture log;
    TesmoLocalRenderer r;
    ASSERT_NE(TesmoLocalRendererConstructFromViewId(&r, nullptr, 0, 0, 640, 360, nullptr), nullptr);
    int changes = 0;
    TesmoLocalRendererStream s;
    ASSERT_NE(TesmoLocalRendererStreamConstruct(&s, &r, &aliceHandle, &camDevice, 2, Changed, &changes, nullptr), nullptr);
    ASSERT_TRUE(TesmoLocalRendererAddStream(&r, &s, &aliceHandle, &camDevice));
    void *tile = reinterpret_cast<void *>(TesmoLocalRendererStreamGetId(&s));
    const struct {
        TesmoTilesStreamDecision_ d;
        ZelInt32 mode;
        ZelUint32 w;
        ZelInt64 interval;
        int changes;
    } steps[] = {
        {{tile, 2, 0, 0, 0}, 2, 0, INT64_MAX, 0},              // nothing changed
        {{tile, 0, 0, 0, 0}, 2, 0, INT64_MAX, 0},              // a mode alone is not applied
        {{tile, 1, 1, 1280, 720}, 1, 1280, 33333333, 1},       // "ON" after "AUTO"
        {{tile, 2, 1, 1280, 720}, 1, 1280, 33333333, 1},       // same size, new mode: skipped
        {{nullptr, 1, 1, 320, 180}, 1, 1280, 33333333, 1},     // no stream behind it
        {{tile, 0, 0, 0, 0}, 0, 0, INT64_MAX, 2},              // "OFF"
    };
    for (const auto &st : steps) {
        record.streamChange(record.layoutUser, &st.d, 1, nullptr, 0);
        EXPECT_EQ(TesmoLocalRendererStreamGetMode(&s), st.mode);
        EXPECT_EQ(TesmoLocalRendererStreamGetWidth(&s), st.w);
        EXPECT_EQ(TesmoLocalRendererStreamGetFrameInterval(&s), st.interval);
        EXPECT_EQ(changes, st.changes);
    }
    EXPECT_EQ(log.Count("TesmoLocalRendererStreamProcessStreamChange Alice - Cam ON width:1280 height: 720 fps: 30"), 1u);
    EXPECT_EQ(log.Count("TesmoLocalRendererStreamProcessStreamChange Alice - Cam OFF width:0 height: 0 fps: 0"), 1u);
    EXPECT_EQ(record.Count("participantUpdated"), 5);

    // Slots without a room are dropped.
    const TesmoTilesSlotDecision_ show = {3, 1, 1, 640, 360};
    record.streamChange(record.layoutUser, nullptr, 0, &show, 1);
    EXPECT_EQ(log.Count("Cannot process slot changes dynamic room does not exist"), 1u);

    Room room;
    ZelSharedPtr roomHandle = Handle(&room);
    TesmoLocalRendererSetRoom_(&r, &roomHandle);
    const TesmoTilesSlotDecision_ slots[] = {{3, 1, 1, 640, 360}, {4, 1, 0, 0, 0}, {3, 0, 1, 640, 360}};
    record.streamChange(record.layoutUser, nullptr, 0, slots, 3);
    EXPECT_EQ(room.calls, (std::vector<std::string>{"update", "stats 3 1", "slot 4 show", "stats 4 1", "remove 2 SLOT:3 3", "slot 3 hide",
                                                    "stats 3 0", "rendered"}));
    EXPECT_EQ(log.Count("SinkConfigChanged show dynamic generation 3: 640x360@30 before resource manager"), 1u);
    EXPECT_EQ(log.Count("SinkConfigChanged show dynamic generation 4 without parameters"), 1u);
    EXPECT_EQ(log.Count("SinkConfigChanged hide dynamic generation 3"), 1u);
    // A room that went is noticed.
    ZelSharedPtrDestruct(&roomHandle);
    room.calls.clear();
    record.streamChange(record.layoutUser, nullptr, 0, slots, 1);
    EXPECT_TRUE(room.calls.empty());
    TesmoLocalRendererSetRoom_(&r, nullptr);

    // Delay: a negative minimum logs as 0 ms and passes unchanged.
    EXPECT_TRUE(TesmoLocalRendererStreamSetDelay(&s, -5000000, 40000000));
    EXPECT_EQ(log.Count("TesmoLocalRendererStreamSetDelay Alice - Cam min:0ms max:40ms"), 1u);
    EXPECT_EQ(Fake(&s)->delayMin, -5000000);
    EXPECT_FALSE(TesmoLocalRendererSetStreamPosition(&s, 0, 0, 1, 1, 1));

    // Selection: participants not in the renderer are left out; an empty list selects none.
    const TesmoParticipant selection[] = {bobHandle, aliceHandle};
    TesmoLocalRendererSelectedParticipantsChanged(&r, selection, 2);
    ASSERT_EQ(record.selected.size(), 1u);
    EXPECT_EQ(record.selected[0], Fake(&s)->participant);
    EXPECT_EQ(log.Count("TesmoLocalRendererSelectedParticipantsChanged Participant Bob not registered"), 1u);
    TesmoLocalRendererSelectedParticipantsChanged(&r, nullptr, 0);
    EXPECT_TRUE(record.selected.empty());
    EXPECT_EQ(record.selections, 2);

    TesmoLocalRendererStreamStop(&s);
    ZelSharedPtrDestruct(&s);
    ZelSharedPtrDestruct(&r);
}

// Every refused allocation of a renderer's construction, a stream's and its addition leaves
// nothing behind; a layout that refuses a tile undoes the participant's entry.
TEST_F(TesmoLocalRendererTest, RefusedMemoryAndRefusedTilesLeaveNothingBehind)
{
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoLocalRenderer r;
        if (TesmoLocalRendererConstructFromViewId(&r, nullptr, 0, 0, 640, 360, ledger) == nullptr) return;
        TesmoLocalRendererStream s;
        if (TesmoLocalRendererStreamConstruct(&s, &r, &aliceHandle, &camDevice, 2, nullptr, nullptr, ledger) != nullptr) {
            if (TesmoLocalRendererAddStream(&r, &s, &aliceHandle, &camDevice)) TesmoLocalRendererRemoveStream(&r, &s);
            ZelSharedPtrDestruct(&s);
        }
        ZelSharedPtrDestruct(&r);
    });
    EXPECT_GT(rounds, 8u); // the renderer's own allocations, the stream's and the tile's handle copy
    EXPECT_TRUE(record.participants.empty());

    TesmoTilesCalls_ refusing = kTiles;
    refusing.participantAddStream = [](void *, const char *, ZelInt32, TesmoLocalRendererStream *) -> void * { return nullptr; };
    TesmoLocalRendererSetTilesCalls_(&refusing);
    ZelLogCapture log;
    TesmoLocalRenderer r;
    ASSERT_NE(TesmoLocalRendererConstructFromViewId(&r, nullptr, 0, 0, 640, 360, nullptr), nullptr);
    TesmoLocalRendererStream s;
    ASSERT_NE(TesmoLocalRendererStreamConstruct(&s, &r, nullptr, &backDevice, 2, nullptr, nullptr, nullptr), nullptr);
    EXPECT_FALSE(TesmoLocalRendererAddStream(&r, &s, nullptr, &backDevice));
    EXPECT_TRUE(record.participants.empty());
    EXPECT_EQ(log.Count("Failed to add stream LOCAL - Back"), 1u);
    ZelSharedPtrDestruct(&s);
    ZelSharedPtrDestruct(&r);

    // The user-interface library's own window needs a Java view to sit in: without a Java VM it
    // refuses, and so does the renderer, holding nothing.
    TesmoLocalRendererSetTilesCalls_(&kTiles);
    TesmoLocalRendererSetSurfaceCalls_(nullptr);
    const int layoutsBefore = record.Count("destruct");
    {
        ZelLedgerAllocator ledger;
        ZelLogCapture refusals;
        EXPECT_EQ(TesmoLocalRendererConstructFromViewId(&r, nullptr, 0, 0, 640, 360, ledger), nullptr);
        // The application is told why.
        EXPECT_EQ(refusals.Count("TesmoLocalRendererConstruct Failed to construct window: no Java VM is attached to the library"), 1u);
    }
    EXPECT_EQ(record.Count("destruct"), layoutsBefore); // refused before its layout was made

    // Without a layout no renderer is made.
    TesmoLocalRendererSetTilesCalls_(nullptr);
    EXPECT_EQ(TesmoLocalRendererConstructFromViewId(&r, nullptr, 0, 0, 640, 360, nullptr), nullptr);
}

// Without a Java VM a top-level renderer has no screen to draw on: it is made all the same, on a
// window of the asked size that never gets a surface, says so, builds no scene, and shows its
// streams to its tiles (so the sources it shows are asked for). Refused memory leaves nothing.
TEST_F(TesmoLocalRendererTest, WithoutAJavaVmATopLevelRendererShowsItsStreamsOnNoScreen)
{
    TesmoLocalRendererSetSurfaceCalls_(nullptr);
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoLocalRenderer r;
        if (TesmoLocalRendererConstruct(&r, nullptr, 640, 360, ledger) == nullptr) return;
        ZelSharedPtrDestruct(&r);
    });
    EXPECT_GT(rounds, 2u);

    ZelLogCapture log;
    TesmoLocalRenderer r;
    ASSERT_NE(TesmoLocalRendererConstruct(&r, nullptr, 640, 360, nullptr), nullptr);
    EXPECT_EQ(log.Count("TesmoLocalRendererConstruct no Java VM is attached to the library: the renderer shows its streams on no screen"), 1u);
    EXPECT_EQ(log.Count("Failed to construct Scene"), 0u) << "no surface, so no scene is tried";
    // A program without a Java side makes its renderers this way on purpose: said at INFO, not
    // as a fault.
    EXPECT_EQ(log.MessagesAtOrAbove(ZEL_LOGLEVEL_WARNING), "");
    TesmoLocalRendererStream s;
    ASSERT_NE(TesmoLocalRendererStreamConstruct(&s, &r, &aliceHandle, &camDevice, 2, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(TesmoLocalRendererAddStream(&r, &s, &aliceHandle, &camDevice));
    EXPECT_NE(TesmoLocalRendererStreamGetId(&s), 0u) << "the stream has its tile";
    TesmoLocalRendererRemoveStream(&r, &s);
    ZelSharedPtrDestruct(&s);
    ZelSharedPtrDestruct(&r);
}

// First streams of one participant added at once on several threads end in one entry with one
// scene participant, while frames and decisions race the removals.
// Behind the renderer the user-interface library's own scene (only the window is a stand-in):
// without a Java surface it cannot draw on screen and refuses. The renderer is made all the same,
// logs the refusal, keeps its tiles and tries again on the next surface event; nothing is left
// behind.
TEST_F(TesmoLocalRendererTest, ARefusedSceneLeavesAWorkingRendererWithoutOne)
{
    const TesmoRendererSurfaceCalls_ *ui = TesmoLocalRendererUiSurfaceCalls_();
    TesmoRendererSurfaceCalls_ mixed = kSurface;
    mixed.sceneConstruct = ui->sceneConstruct;
    mixed.sceneDestruct = ui->sceneDestruct;
    mixed.sceneStart = ui->sceneStart;
    mixed.sceneStop = ui->sceneStop;
    mixed.sceneSetSize = ui->sceneSetSize;
    mixed.sceneAddView = ui->sceneAddView;
    mixed.sceneRemoveView = ui->sceneRemoveView;
    mixed.sceneFrameInterval = ui->sceneFrameInterval;
    mixed.sceneTotalFrames = ui->sceneTotalFrames;
    mixed.sceneTotalPixels = ui->sceneTotalPixels;
    TesmoLocalRendererSetSurfaceCalls_(&mixed);
    static ZelSceneView view;
    ASSERT_NE(ZelSceneViewConstruct(&view, nullptr, ZelAllocatorGetDefault()), nullptr);
    TesmoTilesCalls_ tiles = kTiles;
    tiles.getView = [](void *) -> const void * { return &view; };
    TesmoLocalRendererSetTilesCalls_(&tiles);
    record.hasSurface = true;
    ZelLogCapture log;
    {
        ZelLedgerAllocator ledger;
        TesmoLocalRenderer r;
        ASSERT_NE(TesmoLocalRendererConstructFromViewId(&r, nullptr, 0, 0, 64, 36, ledger), nullptr);
        EXPECT_EQ(log.Count("TesmoLocalRendererConstruct Failed to construct Scene"), 1u);
        EXPECT_FALSE(TesmoLocalRendererHasScene_(&r));
        Event(14);
        EXPECT_FALSE(TesmoLocalRendererHasScene_(&r));
        TesmoLocalRendererStream s;
        ASSERT_NE(TesmoLocalRendererStreamConstruct(&s, &r, nullptr, &backDevice, 2, nullptr, nullptr, ledger), nullptr);
        EXPECT_TRUE(TesmoLocalRendererAddStream(&r, &s, nullptr, &backDevice));
        EXPECT_TRUE(TesmoLocalRendererSetPosition(&r, 0, 0, 128, 72));
        TesmoLocalRendererStreamStop(&s);
        ZelSharedPtrDestruct(&s);
        ZelSharedPtrDestruct(&r);
    }
    ZelSharedPtrDestruct(&view);
}

class ThreadsLocalRenderer : public TesmoLocalRendererTest {};

std::atomic<int> changes{0};
void CountChange(const TesmoLocalRendererStream *stream, void *data)
{
    // A source reads how it is wanted from the callback.
    if (TesmoLocalRendererStreamGetWidth(stream) != 0) ++*static_cast<std::atomic<int> *>(data);
}

TEST_F(ThreadsLocalRenderer, FirstStreamsOfOneParticipantJoinOneEntry)
{
    TesmoLocalRenderer r;
    ASSERT_NE(TesmoLocalRendererConstructFromViewId(&r, nullptr, 0, 0, 640, 360, nullptr), nullptr);
    constexpr int kThreads = 4;
    for (int round = 0; round < 20; ++round) {
        std::vector<TesmoLocalRendererStream> streams(kThreads);
        for (auto &s : streams) {
            ASSERT_NE(TesmoLocalRendererStreamConstruct(&s, &r, &aliceHandle, &camDevice, 2, CountChange, &changes, nullptr), nullptr);
        }
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) {
                }
                EXPECT_TRUE(TesmoLocalRendererAddStream(&r, &streams[t], &aliceHandle, &camDevice));
                ZelVideoFrame frame;
                ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
                for (int i = 0; i < 10; ++i) TesmoLocalRendererStreamRenderFrame(&streams[t], &frame);
                ZelVideoFrameDestruct(&frame);
            });
        }
        for (auto &th : threads) th.join();
        {
            std::lock_guard<std::mutex> lock(record.mutex);
            EXPECT_EQ(record.participants.size(), 1u);
        }
        for (auto &s : streams) EXPECT_EQ(Fake(&s)->participant, Fake(&streams[0])->participant);
        threads.clear();
        // The layout decides about whatever tiles it still has while the sources stop theirs.
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                std::lock_guard<std::mutex> lock(record.update);
                std::vector<TesmoTilesStreamDecision_> decisions;
                for (void *tile : record.liveTiles) {
                    decisions.push_back({tile, 2, 1, static_cast<ZelUint32>(320 << (i % 2)), 180});
                }
                record.streamChange(record.layoutUser, decisions.data(), decisions.size(), nullptr, 0);
            }
        });
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                TesmoLocalRendererStreamStop(&streams[t]);
                // The getters take no lock and may be read while the layout writes.
                EXPECT_LE(TesmoLocalRendererStreamGetWidth(&streams[t]), 640u);
            });
        }
        for (auto &th : threads) th.join();
        EXPECT_TRUE(record.participants.empty());
        for (auto &s : streams) ZelSharedPtrDestruct(&s);
    }
    ZelSharedPtrDestruct(&r);
}

// The window's surface coming and going on the platform's thread races the application's size,
// pause and statistics calls: the scene is never used after it went, and ends intact.
TEST_F(ThreadsLocalRenderer, SurfaceEventsRaceSizePauseAndStatistics)
{
    TesmoLocalRenderer r;
    ASSERT_NE(TesmoLocalRendererConstructFromViewId(&r, nullptr, 0, 0, 640, 360, nullptr), nullptr);
    std::thread platform([&] {
        for (int i = 0; i < 300; ++i) Event(i % 2 == 0 ? 14 : 15);
    });
    std::thread application([&] {
        TesmoLocalRendererStats stats;
        TesmoLocalRendererStatsConstruct(&stats, ZelAllocatorGetDefault());
        for (int i = 0; i < 300; ++i) {
            TesmoLocalRendererSetPosition(&r, 0, 0, 640, i % 3 == 0 ? 0 : 360);
            if (i % 2 == 0) TesmoLocalRendererPause(&r); else TesmoLocalRendererResume(&r);
            TesmoLocalRendererGetStats(&r, &stats);
        }
        TesmoLocalRendererStatsDestruct(&stats);
    });
    platform.join();
    application.join();
    EXPECT_FALSE(TesmoLocalRendererHasScene_(&r)); // the last event took the surface away
    EXPECT_EQ(record.sceneBuilt, 150);
    EXPECT_EQ(record.sceneDestroyed, 150);
    ZelSharedPtrDestruct(&r);
}

// Over the real conference tiles (the default layout): a renderer is made, a remote camera gets
// the participant's tile, the tiles' first layout asks for it at its tile's size and the source
// hears it; its removal ends the tile and the participant with it.
TEST_F(TesmoLocalRendererTest, TheConferenceTilesDecideForTheSource)
{
    TesmoLocalRendererSetTilesCalls_(nullptr);
    ASSERT_EQ(TesmoLocalRendererTilesCalls_(), nullptr);
    TesmoLocalRendererSetTilesCalls_(TesmoLocalRendererConferenceTilesCalls_());
    ZelLedgerAllocator ledger;
    TesmoLocalRenderer r;
    ASSERT_NE(TesmoLocalRendererConstructFromViewId(&r, nullptr, 0, 0, 640, 360, ledger), nullptr);
    auto *impl = static_cast<TesmoLocalRendererImpl *>(ZelSharedPtrGet(&r));
    ZelConferenceTiles *tiles = TesmoLocalRendererConferenceTilesOf_(impl->layout);
    ASSERT_NE(tiles, nullptr);
    // The renderer's switches reach the tiles: meters on, plain borders, both bars disabled.
    ZelConferenceTilesChromeState chrome;
    ZelConferenceTilesGetChrome(tiles, &chrome);
    EXPECT_EQ(chrome.labels.meters, 1);
    EXPECT_EQ(chrome.borderStyle, 0);
    EXPECT_EQ(chrome.bars.statusEnabled | chrome.bars.buttonEnabled, 0);
    EXPECT_TRUE(TesmoLocalRendererShowLabel(&r, false));
    EXPECT_TRUE(TesmoLocalRendererShowDebugInfo(&r, true));
    EXPECT_TRUE(TesmoLocalRendererShowAudioMeters(&r, false));
    ZelConferenceTilesGetChrome(tiles, &chrome);
    EXPECT_EQ(chrome.labels.names, 0);
    EXPECT_EQ(chrome.labels.debugInfo, 1);
    EXPECT_EQ(chrome.labels.statistics, 1);
    EXPECT_EQ(chrome.labels.meters, 0);
    std::atomic<int> heard{0};
    TesmoLocalRendererStream s;
    ASSERT_NE(TesmoLocalRendererStreamConstruct(&s, &r, &aliceHandle, &camDevice, 2, CountChange, &heard, ledger), nullptr);
    ASSERT_TRUE(TesmoLocalRendererAddStream(&r, &s, &aliceHandle, &camDevice));
    EXPECT_EQ(ZelConferenceTilesGetTileCount(tiles), 1u);
    ZelConferenceTilesScaleAnimationDurations(0); // layouts end at once
    ZelConferenceTilesDoLayout(tiles);
    ASSERT_TRUE(zeltest::WaitUntil([&] { return heard.load() >= 1; }));
    // The only tile fills the renderer's 640x360: no dynamic streams (the tile-count option is 0),
    // so the camera itself is asked for at that size.
    EXPECT_EQ(TesmoLocalRendererStreamGetMode(&s), 1);
    EXPECT_EQ(TesmoLocalRendererStreamGetWidth(&s), 640u);
    EXPECT_EQ(TesmoLocalRendererStreamGetHeight(&s), 360u);
    // The window's touch events reach the tiles as {type, x, y, wheel}: once the layout's
    // animation has ended, a wheel step zooms the tile's video and a double tap focuses it.
    ZelConferenceTilesDoLayout(tiles);
    auto *streamImpl = static_cast<TesmoLocalRendererStreamImpl *>(ZelSharedPtrGet(&s));
    auto *sceneStream = static_cast<const ZelConferenceTilesStream *>(streamImpl->sceneStream.load());
    ASSERT_NE(sceneStream, nullptr);
    const ZelInt32 wheel[4] = {3, 320, 180, 1}, down[4] = {0, 320, 180, 0}, up[4] = {1, 320, 180, 0};
    impl->tiles->viewTouchEvent(impl->layoutView, wheel);
    ZelConferenceTilesTileState tile{};
    ASSERT_TRUE(ZelConferenceTilesStreamGetTile(sceneStream, &tile));
    EXPECT_DOUBLE_EQ(tile.zoom, 1.0625);
    {
        zeltest::VirtualClock clock; // both taps at one moment: a double tap on any machine
        for (int i = 0; i < 2; ++i) {
            impl->tiles->viewTouchEvent(impl->layoutView, down);
            impl->tiles->viewTouchEvent(impl->layoutView, up);
        }
        ASSERT_TRUE(ZelConferenceTilesStreamGetTile(sceneStream, &tile));
        EXPECT_TRUE(tile.focused);
    }
    ZelConferenceTilesResetAnimationDurations();
    TesmoLocalRendererRemoveStream(&r, &s);
    ZelSharedPtrDestruct(&s);
    ZelSharedPtrDestruct(&r);
}

} // namespace
} // namespace tesmo_local_renderer_test
