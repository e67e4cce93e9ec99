// The endpoint's views over real renderers in windows without a drawing surface (the library's
// tile layout, its animation factor and tile images recorded): one renderer per view, a device
// replacing the one shown before, the composite renderer excluding individual views, view
// controls addressed by view identifier, a removed camera leaving its view, and the renderers
// the endpoint makes, announces and removes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "TesmoClient/TesmoConnectorDevices.h"
#include "TesmoClient/TesmoEndpointViews.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelWaitUntil.h"
#include "common/ZelVideoCapturerTestPlatform.h"
#include "ui/ZelShareTestPlatforms.h"

namespace tesmo_endpoint_views_test {
namespace {

std::mutex gMutex;
std::vector<double> gFactors;
int gTileImages = 0;

// The library's tile layout with every animation factor it is given recorded.
TesmoTilesCalls_ RecordingTiles()
{
    TesmoTilesCalls_ calls = *TesmoLocalRendererConferenceTilesCalls_();
    calls.scaleAnimations = [](void *layout, double factor) {
        {
            std::lock_guard<std::mutex> lock(gMutex);
            gFactors.push_back(factor);
        }
        TesmoLocalRendererConferenceTilesCalls_()->scaleAnimations(layout, factor);
    };
    calls.setTileImage = [](void *layout, const ZelVideoFrame *frame) {
        {
            std::lock_guard<std::mutex> lock(gMutex);
            if (frame != nullptr) ++gTileImages;
        }
        TesmoLocalRendererConferenceTilesCalls_()->setTileImage(layout, frame);
    };
    return calls;
}
int TileImages()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gTileImages;
}
std::vector<double> TakeFactors()
{
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<double> out;
    out.swap(gFactors);
    return out;
}

// Platform views are Java objects; a view identifier points at one. A window in a view knows
// its parent view, and two views are the same object when their references are.
int gObjectA, gObjectB, gObjectC;
const jobject gJobA = reinterpret_cast<jobject>(&gObjectA), gJobB = reinterpret_cast<jobject>(&gObjectB),
              gJobC = reinterpret_cast<jobject>(&gObjectC);
const void *const kViewA = &gJobA, *const kViewB = &gJobB, *const kViewC = &gJobC;
struct Window {
    jobject parent;
};
TesmoRendererSurfaceCalls_ WindowsInViews()
{
    TesmoRendererSurfaceCalls_ calls = *tesmo_test::SurfacelessWindowCalls();
    calls.windowConstructInView = [](const void *viewId, const TesmoTilesRect_ *, void (*)(void *, ZelInt32, const void *, void *), void *,
                                     ZelAllocator *) -> void * {
        return new Window{viewId != nullptr ? *static_cast<const jobject *>(viewId) : nullptr};
    };
    calls.windowConstructOnScreen = [](const char *, const ZelScreen *, ZelInt32, ZelInt32, void (*)(void *, ZelInt32, const void *, void *),
                                       void *, ZelAllocator *) -> void * { return new Window{nullptr}; };
    calls.windowDestruct = [](void *w) { delete static_cast<Window *>(w); };
    calls.windowGetParentView = [](void *w) { return static_cast<Window *>(w)->parent; };
    calls.isSameObject = [](jobject a, jobject b, ZelBool *answered) -> ZelBool {
        *answered = true;
        return a == b;
    };
    return calls;
}
// Set while no renderer exists.
class Renderers {
public:
    Renderers()
    {
        TesmoLocalRendererSetSurfaceCalls_(&surface_);
        TesmoLocalRendererSetTilesCalls_(&tiles_);
    }
    ~Renderers()
    {
        TesmoLocalRendererSetSurfaceCalls_(nullptr);
        TesmoLocalRendererSetTilesCalls_(TesmoLocalRendererConferenceTilesCalls_());
    }
    Renderers(const Renderers &) = delete;
    Renderers &operator=(const Renderers &) = delete;

private:
    TesmoRendererSurfaceCalls_ surface_ = WindowsInViews();
    TesmoTilesCalls_ tiles_ = RecordingTiles();
};

class TesmoEndpointViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        TakeFactors();
        {
            std::lock_guard<std::mutex> lock(gMutex);
            gTileImages = 0;
        }
        ASSERT_TRUE(TesmoEndpointInitialize());
        ASSERT_NE(TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        for (int i = 0; i < 2; ++i) {
            scripts[i].entries = {{640, 480, 33333333, 33333333, {"I420"}}};
            ZelString id;
            ZelStringConstructCStr(&id, i == 0 ? "cam-0" : "cam-1", ZelAllocatorGetDefault());
            ASSERT_NE(ZelVideoCapturerConstruct(&capturers[i], &id, &scripts[i], ZelAllocatorGetDefault()), nullptr);
            ZelStringDestruct(&id);
            ASSERT_NE(TesmoLocalCameraConstruct(&cameras[i], &endpoint, &capturers[i], ZelAllocatorGetDefault()), nullptr);
        }
    }
    void TearDown() override
    {
        // A camera shown in a view reconfigures itself on the endpoint's work thread, holding the
        // endpoint: that thread ends first, so that the endpoint (with its renderers over this
        // fixture's tables) goes here.
        TesmoEndpointDisable(&endpoint);
        for (auto &c : cameras) ZelSharedPtrDestruct(&c);
        ZelSharedPtrDestruct(&endpoint);
        for (auto &c : capturers) ZelVideoCapturerDestruct(&c);
        TesmoEndpointUninitialize();
    }

    Renderers renderers;
    zeltest::VideoCapturerTestPlatform platform;
    zeltest::VideoCapturerScript scripts[2];
    ZelVideoCapturer capturers[2]{};
    TesmoLocalCamera cameras[2]{};
    TesmoEndpoint endpoint{};
};

// One renderer per view: a second camera in the same view replaces the first; the controls reach
// only the view addressed (speed 150 is 0.50); hiding twice is harmless; while individual views
// exist no composite renderer can be made.
TEST_F(TesmoEndpointViews, EachViewShowsOneDeviceAndTheControlsAddressItsRenderer)
{
    ASSERT_TRUE(TesmoEndpointAssignViewToLocalCamera(&endpoint, kViewA, &cameras[0], false, false));
    EXPECT_TRUE(TesmoEndpointViewShows_(&endpoint, kViewA, &cameras[0]));
    ASSERT_TRUE(TesmoEndpointAssignViewToLocalCamera(&endpoint, kViewA, &cameras[1], true, false));
    EXPECT_TRUE(TesmoEndpointViewShows_(&endpoint, kViewA, &cameras[1]));
    EXPECT_EQ(TesmoEndpointGetViewCount_(&endpoint), 1u);
    ASSERT_TRUE(TesmoEndpointAssignViewToLocalCamera(&endpoint, kViewB, &cameras[0], false, false));
    EXPECT_EQ(TesmoEndpointGetViewCount_(&endpoint), 2u);
    TakeFactors();

    EXPECT_TRUE(TesmoEndpointSetViewAnimationSpeed(&endpoint, kViewA, 150));
    EXPECT_EQ(TakeFactors(), std::vector<double>{0.5});
    // An unknown view and a null view (no composite renderer) change nothing, and say true.
    EXPECT_TRUE(TesmoEndpointSetViewAnimationSpeed(&endpoint, kViewC, 20));
    EXPECT_TRUE(TesmoEndpointSetViewAnimationSpeed(&endpoint, nullptr, 20));
    EXPECT_EQ(TakeFactors(), std::vector<double>{});
    ZelLogCapture log;
    EXPECT_TRUE(TesmoEndpointShowViewAt(&endpoint, kViewB, -5, 7, 320, 180));
    EXPECT_EQ(log.Count("TesmoEndpointShowViewAt"), 1u);
    EXPECT_GE(log.Count("x:-5 y:7 width:320 height:180"), 1u);
    EXPECT_TRUE(TesmoEndpointShowViewLabel(&endpoint, kViewB, true));
    EXPECT_TRUE(TesmoEndpointShowAudioMeters(&endpoint, kViewB, true));
    EXPECT_TRUE(TesmoEndpointSetViewBackgroundColor(&endpoint, kViewB, 1, 2, 3));

    EXPECT_FALSE(TesmoEndpointAssignViewToCompositeRenderer(&endpoint, kViewC, 0, 4));
    EXPECT_TRUE(TesmoEndpointHideView(&endpoint, kViewA));
    EXPECT_TRUE(TesmoEndpointHideView(&endpoint, kViewA));
    EXPECT_EQ(TesmoEndpointGetViewCount_(&endpoint), 1u);
    // The camera's own handle is all that holds it once its views went (and its
    // reconfigurations on the endpoint's work thread, each holding it, have ended).
    EXPECT_TRUE(TesmoEndpointHideView(&endpoint, kViewB));
    TesmoEndpointDisable(&endpoint);
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelSharedPtrGetUseCount(&cameras[0]) == 1; }));
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelSharedPtrGetUseCount(&cameras[1]) == 1; }));
}

// The composite renderer excludes individual views with the text the application sees; assigning
// the same view again only changes its limit, a null view removes it.
TEST_F(TesmoEndpointViews, TheCompositeRendererRefusesIndividualViews)
{
    ASSERT_TRUE(TesmoEndpointAssignViewToCompositeRenderer(&endpoint, kViewA, 0, 4));
    EXPECT_TRUE(TesmoEndpointHasCompositeRenderer_(&endpoint));
    EXPECT_EQ(TesmoEndpointGetAdvancedCount_(&endpoint, TESMO_ENDPOINT_SELECT_Renderer), 1u) << "it receives every room";
    ZelLogCapture log;
    EXPECT_FALSE(TesmoEndpointAssignViewToLocalCamera(&endpoint, kViewB, &cameras[0], false, false));
    EXPECT_EQ(log.Count("TesmoEndpointAssignViewToLocalCamera Test camera Composite renderer is already set by TesmoEndpointConstruct, can "
                        "not render individual streams"),
              1u);
    EXPECT_EQ(TesmoEndpointGetViewCount_(&endpoint), 0u);
    // The speed of a null view reaches the composite renderer.
    TakeFactors();
    EXPECT_TRUE(TesmoEndpointSetViewAnimationSpeed(&endpoint, nullptr, 42));
    EXPECT_EQ(TakeFactors(), std::vector<double>{0.42});
    EXPECT_TRUE(TesmoEndpointAssignViewToCompositeRenderer(&endpoint, kViewA, 0, 8));
    EXPECT_EQ(TesmoEndpointGetAdvancedCount_(&endpoint, TESMO_ENDPOINT_SELECT_Renderer), 1u) << "no second renderer";
    EXPECT_TRUE(TesmoEndpointAssignViewToCompositeRenderer(&endpoint, nullptr, 0, 0));
    EXPECT_FALSE(TesmoEndpointHasCompositeRenderer_(&endpoint));
    EXPECT_TRUE(TesmoEndpointAssignViewToLocalCamera(&endpoint, kViewB, &cameras[0], false, false));
}

// A camera that goes leaves every view that showed it; the view itself stays.
TEST_F(TesmoEndpointViews, ARemovedCameraLeavesItsView)
{
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalCameraEvent(&endpoint, &cameras[0], TESMO_DEVICESTATE_Added));
    ASSERT_TRUE(TesmoEndpointAssignViewToLocalCamera(&endpoint, kViewA, &cameras[0], false, false));
    ASSERT_TRUE(TesmoEndpointAssignViewToLocalCamera(&endpoint, kViewB, &cameras[1], false, false));
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalCameraEvent(&endpoint, &cameras[0], TESMO_DEVICESTATE_Removed));
    EXPECT_TRUE(TesmoEndpointViewShows_(&endpoint, kViewA, nullptr));
    EXPECT_TRUE(TesmoEndpointViewShows_(&endpoint, kViewB, &cameras[1]));
    EXPECT_EQ(TesmoEndpointGetViewCount_(&endpoint), 2u);
}

// The camera a view shows has a stream in the view's renderer; the one that replaces it takes
// the stream's place.
TEST_F(TesmoEndpointViews, AViewsCameraIsShownInItsRenderer)
{
    const auto streams = [](const TesmoLocalCamera &c) {
        auto *impl = static_cast<TesmoLocalCameraImpl *>(ZelSharedPtrGet(&c));
        tesmo::Locked lock(&impl->streamLock);
        return ZelList_TesmoLocalRendererStreamSize(&impl->localRendererStreams);
    };
    ASSERT_TRUE(TesmoEndpointAssignViewToLocalCamera(&endpoint, kViewA, &cameras[0], false, false));
    EXPECT_EQ(streams(cameras[0]), 1u);
    ASSERT_TRUE(TesmoEndpointAssignViewToLocalCamera(&endpoint, kViewA, &cameras[1], false, false));
    EXPECT_EQ(streams(cameras[0]), 0u);
    EXPECT_EQ(streams(cameras[1]), 1u);
    EXPECT_TRUE(TesmoEndpointHideView(&endpoint, kViewA));
    EXPECT_EQ(streams(cameras[1]), 0u);
}

// What the local renderer listener heard, in order.
std::vector<std::string> gRendererEvents;
void OnRendererAdded(TesmoEndpoint *, const ZelSharedPtr *renderer)
{
    gRendererEvents.push_back(std::string("added ") + ZelStringCStr(TesmoLocalRendererGetName(renderer)));
}
void OnRendererRemoved(TesmoEndpoint *, const ZelSharedPtr *renderer)
{
    gRendererEvents.push_back(std::string("removed ") + ZelStringCStr(TesmoLocalRendererGetName(renderer)));
}
std::vector<std::string> TakeRendererEvents() { return std::exchange(gRendererEvents, {}); }

// Made renderers are announced and listed (a listener registered later hears them replayed),
// start with the renderer frame set before them, and leave the list, the listener and the
// selection on removal; a renderer the endpoint did not make is refused. The composite renderer
// is announced too.
TEST_F(TesmoEndpointViews, MadeRenderersAreAnnouncedReplayedAndRemoved)
{
    TakeRendererEvents();
    ASSERT_TRUE(TesmoEndpointRegisterLocalRendererEventListener(&endpoint, OnRendererAdded, OnRendererRemoved, nullptr, nullptr));
    EXPECT_TRUE(TakeRendererEvents().empty());
    ZelLogCapture log;
    ASSERT_TRUE(TesmoEndpointCreateRendererFromViewId(&endpoint, kViewB, 0, 0, 320, 180));
    EXPECT_EQ(TileImages(), 0) << "no renderer frame yet";
    ZelVideoFrame frame;
    ASSERT_TRUE(zeltest::MakeShareFrame(&frame, 64, 36));
    ASSERT_TRUE(TesmoEndpointSetRendererFrame(&endpoint, &frame));
    ZelVideoFrameDestruct(&frame);
    ASSERT_TRUE(TesmoEndpointCreateRenderer(&endpoint, nullptr, 640, 360));
    EXPECT_EQ(TileImages(), 1) << "the second one starts with the frame";
    EXPECT_EQ(log.Count("TesmoEndpointLocalRendererAdded: "), 2u);
    EXPECT_EQ(TakeRendererEvents().size(), 2u);
    EXPECT_EQ(TesmoEndpointGetLocalRendererCount_(&endpoint), 2u);
    EXPECT_EQ(TesmoEndpointGetViewCount_(&endpoint), 0u) << "made renderers are no views";

    // A second registration replays both, in the order they were made.
    std::vector<ZelSharedPtr> made;
    static std::vector<ZelSharedPtr> *sMade;
    sMade = &made;
    ASSERT_TRUE(TesmoEndpointRegisterLocalRendererEventListener(
        &endpoint,
        [](TesmoEndpoint *, const ZelSharedPtr *r) {
            ZelSharedPtr copy;
            ZelSharedPtrConstructCopy(&copy, r);
            sMade->push_back(copy);
        },
        OnRendererRemoved, nullptr, nullptr));
    ASSERT_EQ(made.size(), 2u);
    ASSERT_TRUE(TesmoEndpointRegisterLocalRendererEventListener(&endpoint, OnRendererAdded, OnRendererRemoved, nullptr, nullptr));
    TakeRendererEvents();

    // A selected renderer that is removed is unselected too.
    TesmoEndpointLocalRendererSelectAdvanced(&endpoint, &made[0]);
    EXPECT_EQ(TesmoEndpointGetAdvancedCount_(&endpoint, TESMO_ENDPOINT_SELECT_Renderer), 1u);
    EXPECT_TRUE(TesmoEndpointRemoveRenderer(&endpoint, &made[0]));
    EXPECT_EQ(TakeRendererEvents().size(), 1u);
    EXPECT_EQ(TesmoEndpointGetAdvancedCount_(&endpoint, TESMO_ENDPOINT_SELECT_Renderer), 0u);
    EXPECT_EQ(TesmoEndpointGetLocalRendererCount_(&endpoint), 1u);
    EXPECT_FALSE(TesmoEndpointRemoveRenderer(&endpoint, &made[0])) << "removed already";
    TesmoLocalRenderer foreign;
    ASSERT_NE(TesmoLocalRendererConstruct(&foreign, nullptr, 320, 180, ZelAllocatorGetDefault()), nullptr);
    EXPECT_FALSE(TesmoEndpointRemoveRenderer(&endpoint, &foreign));
    EXPECT_FALSE(TesmoEndpointRemoveRenderer(&endpoint, nullptr));
    EXPECT_TRUE(TakeRendererEvents().empty()) << "nothing told for a renderer the endpoint does not list";
    TesmoLocalRendererDisable(&foreign);
    ZelSharedPtrDestruct(&foreign);

    // The composite renderer is announced like a made one.
    ASSERT_TRUE(TesmoEndpointAssignViewToCompositeRenderer(&endpoint, kViewC, 0, 4));
    EXPECT_EQ(TakeRendererEvents().size(), 1u);
    EXPECT_EQ(TesmoEndpointGetLocalRendererCount_(&endpoint), 2u);
    // Unregistered, the listener hears nothing more.
    ASSERT_TRUE(TesmoEndpointUnregisterLocalRendererEventListener(&endpoint));
    EXPECT_TRUE(TesmoEndpointRemoveRenderer(&endpoint, &made[1]));
    EXPECT_TRUE(TakeRendererEvents().empty());
    for (ZelSharedPtr &r : made) ZelSharedPtrDestruct(&r);
    EXPECT_FALSE(TesmoEndpointSetPreview(&endpoint, true)) << "the preview is switched by ShowPreview";
}

// Every allocation of an endpoint that makes a renderer, shows a camera in a view and keeps a
// renderer frame refused in turn: what could not be made is reported, a view shows the camera
// whenever its assignment says so, and the endpoint's end leaves nothing and lets the camera go.
TEST_F(TesmoEndpointViews, RefusedMemoryLeavesNothingBehindTheViewsAndRenderers)
{
    ZelVideoFrame frame;
    ASSERT_TRUE(zeltest::MakeShareFrame(&frame, 16, 16));
    std::size_t shown = 0, made = 0;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoEndpoint other;
        if (TesmoEndpointConstruct(&other, nullptr, 0, 0, nullptr, nullptr, nullptr, ledger.get()) == nullptr) return;
        EXPECT_TRUE(TesmoEndpointSetRendererFrame(&other, &frame));
        const bool created = TesmoEndpointCreateRendererFromViewId(&other, kViewB, 0, 0, 320, 180);
        EXPECT_EQ(TesmoEndpointGetLocalRendererCount_(&other), created ? 1u : 0u);
        made += created;
        if (TesmoEndpointAssignViewToLocalCamera(&other, kViewA, &cameras[0], false, false)) {
            EXPECT_TRUE(TesmoEndpointViewShows_(&other, kViewA, &cameras[0]));
            ++shown;
        }
        EXPECT_LE(TesmoEndpointGetViewCount_(&other), 1u);
        TesmoEndpointDisable(&other);
        ZelSharedPtrDestruct(&other);
    });
    ZelVideoFrameDestruct(&frame);
    EXPECT_GT(rounds, 10u);
    EXPECT_GE(made, 1u);
    EXPECT_GE(shown, 1u);
    // The camera's reconfigurations run on its own endpoint's work thread, each holding it: that
    // thread ends first.
    TesmoEndpointDisable(&endpoint);
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelSharedPtrGetUseCount(&cameras[0]) == 1; })) << "no view kept the camera";
}

// Renderers made on one thread while another registers and unregisters the renderer listener
// (each registration replays the list under the endpoint mutex) and a third changes the
// renderer frame: every renderer is listed once, and a last registration replays them all.
using ThreadsTesmoEndpointViews = TesmoEndpointViews;
std::atomic<int> gReplayed{0};
std::vector<ZelSharedPtr> gKept;
TEST_F(ThreadsTesmoEndpointViews, MadeRenderersRaceTheListenersRegistrationAndTheFrame)
{
    constexpr int kRenderers = 12;
    ZelVideoFrame frame;
    ASSERT_TRUE(zeltest::MakeShareFrame(&frame, 16, 16));
    std::atomic<bool> making{true};
    std::thread maker([&] {
        for (int i = 0; i < kRenderers; ++i) EXPECT_TRUE(TesmoEndpointCreateRendererFromViewId(&endpoint, kViewB, 0, 0, 64, 36));
        making = false;
    });
    std::thread listener([&] {
        do {
            EXPECT_TRUE(TesmoEndpointRegisterLocalRendererEventListener(
                &endpoint, [](TesmoEndpoint *, const ZelSharedPtr *) { ++gReplayed; }, nullptr, nullptr, nullptr));
            EXPECT_TRUE(TesmoEndpointUnregisterLocalRendererEventListener(&endpoint));
        } while (making.load());
    });
    std::thread framer([&] {
        do {
            EXPECT_TRUE(TesmoEndpointSetRendererFrame(&endpoint, &frame));
            EXPECT_TRUE(TesmoEndpointSetRendererFrame(&endpoint, nullptr));
        } while (making.load());
    });
    maker.join();
    listener.join();
    framer.join();
    ZelVideoFrameDestruct(&frame);
    EXPECT_EQ(TesmoEndpointGetLocalRendererCount_(&endpoint), ZelSizeT(kRenderers));
    gKept.clear();
    ASSERT_TRUE(TesmoEndpointRegisterLocalRendererEventListener(
        &endpoint,
        [](TesmoEndpoint *, const ZelSharedPtr *r) {
            ZelSharedPtr copy;
            ZelSharedPtrConstructCopy(&copy, r);
            gKept.push_back(copy);
        },
        nullptr, nullptr, nullptr));
    ASSERT_EQ(gKept.size(), std::size_t(kRenderers));
    ASSERT_TRUE(TesmoEndpointUnregisterLocalRendererEventListener(&endpoint));
    for (ZelSharedPtr &r : gKept) {
        EXPECT_TRUE(TesmoEndpointRemoveRenderer(&endpoint, &r));
        ZelSharedPtrDestruct(&r);
    }
    gKept.clear();
    EXPECT_EQ(TesmoEndpointGetLocalRendererCount_(&endpoint), 0u);
}

} // namespace
} // namespace tesmo_endpoint_views_test
