// The views of a remote participant's camera and shared window over a participant's sources of a
// gathered media session and real renderers in windows without a drawing surface (the library's
// tile layout, the pictures it is handed recorded): a remote device asks for its source when a
// view shows it and lets it go when another device takes the view or the device goes, a new view
// starts with the endpoint's renderer frame, the composite renderer refuses these views, and the
// connector passes them on.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Client/ZelRemoteParticipant_test.h"
#include "TesmoClient/Internal/TesmoConnectorInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoRemoteCameraInternal.h"
#include "TesmoClient/Internal/TesmoRemoteWindowShareInternal.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "TesmoClient/TesmoConnectorDevices.h"
#include "TesmoClient/TesmoEndpointViews.h"
#include "common/ZelLogCapture.h"
#include "common/ZelWaitUntil.h"
#include "ui/ZelShareTestPlatforms.h"

namespace tesmo_endpoint_remote_views_test {
namespace {

// What the sources were asked ("show v1", "hide s1" ...) and how many pictures the tiles got as
// their built-in image.
std::mutex gMutex;
std::vector<std::string> gAsked;
int gTileImages = 0;
void Ask(const char *what, const ZelRemoteSource *source)
{
    const ZelSource *described = ZelRemoteSourceGetSourceConst(source);
    std::lock_guard<std::mutex> lock(gMutex);
    gAsked.push_back(std::string(what) + " " + (described != nullptr ? ZelStringCStr(&described->id) : "?"));
}
std::vector<std::string> TakeAsked()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return std::exchange(gAsked, {});
}
int TileImages()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gTileImages;
}

// Platform views are Java objects that a view identifier points at; a window knows its view.
int gObjectA, gObjectB;
const jobject gJobA = reinterpret_cast<jobject>(&gObjectA), gJobB = reinterpret_cast<jobject>(&gObjectB);
const void *const kViewA = &gJobA, *const kViewB = &gJobB;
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
TesmoTilesCalls_ RecordingTiles()
{
    TesmoTilesCalls_ calls = *TesmoLocalRendererConferenceTilesCalls_();
    calls.setTileImage = [](void *layout, const ZelVideoFrame *frame) {
        {
            std::lock_guard<std::mutex> lock(gMutex);
            if (frame != nullptr) ++gTileImages;
        }
        TesmoLocalRendererConferenceTilesCalls_()->setTileImage(layout, frame);
    };
    return calls;
}

class TesmoEndpointRemoteViews : public zeltest::ParticipantTest {
protected:
    void SetUp() override
    {
        zeltest::ParticipantTest::SetUp();
        TakeAsked();
        {
            std::lock_guard<std::mutex> lock(gMutex);
            gTileImages = 0;
        }
        ops.show = [](const ZelRemoteSourceOps *const *, const ZelRemoteSource *s, const ZelSourceShowParameters *) -> ZelBool {
            Ask("show", s);
            return true;
        };
        ops.requestUpdate = [](const ZelRemoteSourceOps *const *, const ZelRemoteSource *s) -> ZelBool {
            Ask("auto", s);
            return true;
        };
        ops.hide = [](const ZelRemoteSourceOps *const *, const ZelRemoteSource *s) -> ZelBool {
            Ask("hide", s);
            return true;
        };
        ASSERT_TRUE(TesmoEndpointInitialize());
        // Installed while no renderer exists.
        TesmoLocalRendererSetSurfaceCalls_(&surface);
        TesmoLocalRendererSetTilesCalls_(&tiles);
        ASSERT_NE(TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        ASSERT_TRUE(Make(&participant, "p1",
                         zeltest::SourceList{{"v1", ZEL_SOURCETYPE_InteractiveVideo, 300, "Cam"},
                                             {"s1", ZEL_SOURCETYPE_NoninteractiveVideo, 301, "Slides"}},
                         "Alice"));
        ZelVector_ZelRemoteSource sources;
        ZelVector_ZelRemoteSourceConstruct(&sources, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelRemoteParticipantGetSources(&participant, &sources));
        ASSERT_EQ(ZelVector_ZelRemoteSourceSize(&sources), 2u);
        for (const ZelRemoteSource *s = sources.begin; s != sources.end; ++s) {
            if (ZelRemoteSourceGetType(s) == ZEL_SOURCETYPE_InteractiveVideo)
                ASSERT_NE(TesmoRemoteCameraConstruct(&camera, s, nullptr, ZelAllocatorGetDefault()), nullptr);
            else
                ASSERT_NE(TesmoRemoteWindowShareConstruct(&share, s, nullptr, ZelAllocatorGetDefault()), nullptr);
        }
        ZelVector_ZelRemoteSourceDestruct(&sources);
    }
    void TearDown() override
    {
        if (!ZelSharedPtrIsEmpty(&camera)) TesmoRemoteCameraDisable(&camera);
        if (!ZelSharedPtrIsEmpty(&share)) TesmoRemoteWindowShareDisable(&share);
        ZelSharedPtrDestruct(&camera);
        ZelSharedPtrDestruct(&share);
        ZelSharedPtrDestruct(&endpoint);
        TesmoLocalRendererSetSurfaceCalls_(nullptr);
        TesmoLocalRendererSetTilesCalls_(TesmoLocalRendererConferenceTilesCalls_());
        DropSources(&participant);
        ZelRemoteParticipantRelease(&participant);
        TesmoEndpointUninitialize();
        zeltest::ParticipantTest::TearDown();
    }

    ZelSizeT ShareStreams()
    {
        auto *sink = static_cast<TesmoRemoteWindowShareImpl *>(ZelSharedPtrGet(&share));
        tesmo::Locked lock(&sink->streamLock);
        return ZelList_TesmoLocalRendererStreamSize(&sink->streams);
    }

    TesmoRendererSurfaceCalls_ surface = WindowsInViews();
    TesmoTilesCalls_ tiles = RecordingTiles();
    TesmoEndpoint endpoint{};
    ZelRemoteParticipant participant{};
    TesmoRemoteCamera camera{};
    TesmoRemoteWindowShare share{};
};

// A view asks for the very camera it shows; the device that takes the view over lets the first
// one go; a share that leaves the conference leaves its view (which stays, empty); only a new
// view starts with the renderer frame.
TEST_F(TesmoEndpointRemoteViews, AViewAsksForTheSourceItShowsAndLetsItGoWhenItLeaves)
{
    ZelVideoFrame frame;
    ASSERT_TRUE(zeltest::MakeShareFrame(&frame, 64, 36));
    ASSERT_TRUE(TesmoEndpointSetRendererFrame(&endpoint, &frame));
    ZelVideoFrameDestruct(&frame);

    ZelLogCapture log;
    ASSERT_TRUE(TesmoEndpointAssignViewToRemoteCamera(&endpoint, kViewA, &camera, false, false));
    EXPECT_EQ(log.Count("TesmoEndpointAssignViewToRemoteCamera Cam"), 1u);
    EXPECT_TRUE(TesmoEndpointViewShows_(&endpoint, kViewA, &camera));
    EXPECT_EQ(TakeAsked(), std::vector<std::string>{"show v1"}) << "the view wants this camera, not the conference's choice";
    EXPECT_NE(TesmoRemoteCameraGetLocalRenderingStreamId(&camera, 0), 0u);
    EXPECT_EQ(TileImages(), 1) << "a new view starts with the renderer frame";

    ASSERT_TRUE(TesmoEndpointAssignViewToRemoteWindowShare(&endpoint, kViewA, &share, true, false));
    EXPECT_TRUE(TesmoEndpointViewShows_(&endpoint, kViewA, &share));
    // A share is asked for once its tile has a size, which a window without a surface never
    // gives: its stream in the view's renderer is what shows it.
    EXPECT_EQ(TakeAsked(), std::vector<std::string>{"hide v1"});
    EXPECT_EQ(ShareStreams(), 1u);
    EXPECT_EQ(TesmoRemoteCameraGetLocalRenderingStreamId(&camera, 0), 0u) << "the camera left the view";
    EXPECT_EQ(TesmoEndpointGetViewCount_(&endpoint), 1u);
    EXPECT_EQ(TileImages(), 1) << "the view's renderer was not made again";
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelSharedPtrGetUseCount(&camera) == 1; })) << "the view holds the camera no more";

    // The share leaves the conference: the endpoint hears it go and the view lets it go.
    TesmoEndpointOnRemoteWindowShareRemoved_(&endpoint, &share, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(TesmoEndpointViewShows_(&endpoint, kViewA, nullptr));
    EXPECT_EQ(ShareStreams(), 0u);
    EXPECT_EQ(TesmoEndpointGetViewCount_(&endpoint), 1u);
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelSharedPtrGetUseCount(&share) == 1; }));

    // No view without a view identifier; a remote camera that leaves is let go the same way.
    EXPECT_FALSE(TesmoEndpointAssignViewToRemoteCamera(&endpoint, nullptr, &camera, false, false));
    ASSERT_TRUE(TesmoEndpointAssignViewToRemoteCamera(&endpoint, kViewB, &camera, false, false));
    EXPECT_EQ(TileImages(), 2);
    TakeAsked();
    TesmoEndpointOnRemoteCameraRemoved_(&endpoint, &camera, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(TesmoEndpointViewShows_(&endpoint, kViewB, nullptr));
    EXPECT_EQ(TakeAsked(), std::vector<std::string>{"hide v1"});
    EXPECT_TRUE(TesmoEndpointHideView(&endpoint, kViewA));
    EXPECT_TRUE(TesmoEndpointHideView(&endpoint, kViewB));
    EXPECT_EQ(TesmoEndpointGetViewCount_(&endpoint), 0u);
}

// The composite renderer refuses both kinds of remote view with the operation's own text; no
// view is made and the device is not asked for.
TEST_F(TesmoEndpointRemoteViews, TheCompositeRendererRefusesRemoteViews)
{
    ASSERT_TRUE(TesmoEndpointAssignViewToCompositeRenderer(&endpoint, kViewA, 0, 4));
    const struct {
        const char *text;
        ZelBool (*assign)(TesmoEndpoint *, const void *, TesmoRemoteCamera *, TesmoRemoteWindowShare *);
    } cases[] = {
        {"TesmoEndpointAssignViewToRemoteCamera Cam Composite renderer is already set by TesmoEndpointConstruct, can not render individual "
         "streams",
         [](TesmoEndpoint *e, const void *v, TesmoRemoteCamera *c, TesmoRemoteWindowShare *) {
             return TesmoEndpointAssignViewToRemoteCamera(e, v, c, false, false);
         }},
        {"TesmoEndpointAssignViewToRemoteWindowShare Slides Composite renderer is already set by TesmoEndpointConstruct, can not render "
         "individual streams",
         [](TesmoEndpoint *e, const void *v, TesmoRemoteCamera *, TesmoRemoteWindowShare *s) {
             return TesmoEndpointAssignViewToRemoteWindowShare(e, v, s, false, false);
         }},
    };
    for (const auto &c : cases) {
        ZelLogCapture log;
        EXPECT_FALSE(c.assign(&endpoint, kViewB, &camera, &share));
        EXPECT_EQ(log.Count(c.text), 1u) << c.text;
    }
    EXPECT_EQ(TesmoEndpointGetViewCount_(&endpoint), 0u);
    EXPECT_TRUE(TakeAsked().empty());
}

// The connector hands both views to its own endpoint.
TEST_F(TesmoEndpointRemoteViews, TheConnectorPassesRemoteViewsOn)
{
    TesmoConnector connector;
    ASSERT_NE(TesmoConnectorConstruct(&connector, nullptr, TESMO_CONNECTORVIEWSTYLE_Default, 4, nullptr, nullptr, nullptr), nullptr);
    TesmoEndpoint *own = &static_cast<TesmoConnectorImpl *>(ZelSharedPtrGet(&connector))->endpoint;
    ASSERT_TRUE(TesmoConnectorAssignViewToRemoteCamera(&connector, kViewA, &camera, false, false));
    ASSERT_TRUE(TesmoConnectorAssignViewToRemoteWindowShare(&connector, kViewB, &share, false, false));
    EXPECT_TRUE(TesmoEndpointViewShows_(own, kViewA, &camera));
    EXPECT_TRUE(TesmoEndpointViewShows_(own, kViewB, &share));
    EXPECT_EQ(TesmoEndpointGetViewCount_(&endpoint), 0u) << "not this test's endpoint";
    TesmoConnector none;
    ZelSharedPtrConstructEmpty(&none);
    EXPECT_FALSE(TesmoConnectorAssignViewToRemoteCamera(&none, kViewA, &camera, false, false));
    EXPECT_FALSE(TesmoConnectorAssignViewToRemoteWindowShare(&none, kViewA, &share, false, false));
    ZelSharedPtrDestruct(&connector);
    EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelSharedPtrGetUseCount(&camera) == 1; })) << "the connector's endpoint let the camera go";
}

} // namespace
} // namespace tesmo_endpoint_remote_views_test
