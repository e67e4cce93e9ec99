// The remote camera over a participant's video source of a gathered media session and real local
// renderers (their tile layout a recording stand-in whose size decisions the test makes): the
// position from the description, how the streams' modes and sizes show, constrain or hide the
// source, pictures reaching every tile, far-end control, statistics, disabling, refused memory,
// and pictures racing the streams' changes.
#include "TesmoClient/TesmoRemoteCamera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Client/ZelRemoteParticipant_test.h"
#include "Signaling/ZelChatMessage.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoRemoteCameraInternal.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVideoPictureKit.h"

namespace tesmo_remote_camera_test {
namespace {

// What the source was asked, in order; the commands of the last control.
std::mutex gMutex;
// Shared by the source's operations and the test bodies, so it is read and written under gMutex,
// as gCommands is.
std::vector<std::string> gAsked;
std::vector<std::string> gCommands;

// Returns a copy, so the lock is already gone when an expectation compares or prints the list.
std::vector<std::string> Asked()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gAsked;
}
// Takes gMutex itself and the mutex is not recursive, so a caller must not hold it. The control
// operation below, which already holds it, appends to gAsked directly for that reason.
void Ask(std::string what)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gAsked.push_back(std::move(what));
}

// One tile of the stand-in layout: the stream it shows and the pictures it was handed.
struct Tile {
    // Kept as the renderer passed it and returned unchanged by streamGetHandle; the tile does not
    // own it.
    TesmoLocalRendererStream *handle;
    std::atomic<int> frames{0};
    // The first luma sample of the last picture. A sample is 0 to 255, so -1 can only mean that no
    // picture has arrived.
    std::atomic<int> luma{-1};
    std::atomic<bool> controls{false};
};

// The layout's camera-control callback and its data, as the renderer set them (one renderer's).
std::atomic<TesmoTilesCameraControl_> gControl{nullptr};
// Each layout construction overwrites this, so with several renderers it belongs to the one
// constructed last. A test that plays a gesture has to use that renderer.
std::atomic<void *> gControlUser{nullptr};

// Only its address matters: it serves as the layout and as the view of both renderers, and the
// destruct and releaseView calls leave it alone.
int gMarker;
// Fills the table of layout calls with lambdas. They capture nothing, as function pointers
// require, so what they record goes to the globals above or to the Tile passed in. Calls that the
// tests do not observe have empty bodies, while participants and streams are real heap objects
// with matching destruct calls.
TesmoTilesCalls_ MakeTiles()
{
    TesmoTilesCalls_ t{};
    t.construct = [](ZelInt32, ZelInt32, ZelInt32, ZelInt32, ZelInt32, ZelInt32, ZelInt32, double, void *user, ZelAllocator *) -> void * {
        gControlUser.store(user);
        return &gMarker;
    };
    t.destruct = [](void *) {};
    t.getView = [](void *) -> const void * { return &gMarker; };
    t.releaseView = [](void *, const void *) {};
    t.setCallbacks = [](void *, TesmoTilesStreamChange_, TesmoTilesCameraControl_ control) { gControl.store(control); };
    t.viewSetBounds = [](const void *, const TesmoTilesRect_ *, ZelInt32, ZelUint8) {};
    t.viewSetScale = [](const void *, float) {};
    t.viewInput = [](const void *, ZelInt32, const void *) {};
    t.viewPointerEvent = [](const void *, ZelInt32, const void *) {};
    t.viewTouchEvent = [](const void *, const void *) {};
    t.viewSetMaxStreams = [](const void *, ZelUint32) {};
    // A separate allocation per participant gives each one its own address; participantDestruct
    // deletes it as an int, so the two must keep the same type.
    t.addParticipant = [](void *, const char *, ZelBool, void *) -> void * { return new int(0); };
    t.setSelectedParticipants = [](void *, void *const *, ZelSizeT) {};
    t.setTileCountOption = [](void *, ZelUint32) {};
    t.setMaxVideoSources = [](void *, ZelUint32) {};
    t.showLabels = [](void *, ZelBool) {};
    t.showDebugInfo = [](void *, ZelBool) {};
    t.showDebugStatistics = [](void *, ZelBool) {};
    t.showAudioMeters = [](void *, ZelBool) {};
    t.setLabelMode = [](void *, ZelInt32) {};
    t.setFirstStateFlag = [](void *, ZelBool) {};
    t.setSecondStateFlag = [](void *, ZelBool) {};
    t.setShareTileOption = [](void *, ZelBool) {};
    t.setCameraTileOption = [](void *, ZelInt32) {};
    t.scaleAnimations = [](void *, double) {};
    t.setBackgroundColor = [](void *, const ZelUint8 *) {};
    t.setTileImage = [](void *, const ZelVideoFrame *) {};
    t.setFillImage = [](void *, const ZelVideoFrame *) {};
    t.participantDestruct = [](void *p) { delete static_cast<int *>(p); };
    // The renderer gets the Tile as its opaque stream pointer. The tests cast sceneStream back to
    // Tile, and streamDestruct deletes it, so a Tile pointer is good only while the stream exists.
    t.participantAddStream = [](void *, const char *, ZelInt32, TesmoLocalRendererStream *handle) -> void * { return new Tile{handle}; };
    t.participantSetLabel = [](void *, const char *) {};
    t.participantSetRecording = [](void *, ZelBool) {};
    t.participantSetAudioEnergy = [](void *, ZelInt32, ZelUint32) {};
    t.streamGetHandle = [](void *s) { return static_cast<Tile *>(s)->handle; };
    t.streamDestruct = [](void *s) { delete static_cast<Tile *>(s); };
    t.streamPutFrame = [](void *s, const ZelVideoFrame *frame) {
        const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(frame);
        // The sample is stored before the count goes up, so a thread that sees the new count also
        // sees the luma of that picture or of a later one.
        static_cast<Tile *>(s)->luma = f->planes[0].buffer[f->planes[0].offset];
        ++static_cast<Tile *>(s)->frames;
    };
    t.streamSetMirror = [](void *, ZelBool) {};
    t.streamSetDelay = [](void *, ZelInt64, ZelInt64) {};
    t.streamSetStatic = [](void *, ZelBool) {};
    t.streamShowCameraControl = [](void *s, ZelBool show) { static_cast<Tile *>(s)->controls = show != 0; };
    t.streamSetFlag = [](void *, ZelInt32) {};
    return t;
}
const TesmoTilesCalls_ kTiles = MakeTiles();


// Sets up one participant, "Alice", with one video source, "Cam", and two renderers to show it in.
// The source's operations write down what they were asked and accept it, so a test can compare the
// whole sequence of requests with the one it expects.
class TesmoRemoteCameraTest : public zeltest::ParticipantTest {
protected:
    void SetUp() override
    {
        zeltest::ParticipantTest::SetUp();
        {
            // The lists are globals and outlive a test, so each test starts by emptying them.
            std::lock_guard<std::mutex> lock(gMutex);
            gAsked.clear();
            gCommands.clear();
        }
        ops.show = [](const ZelRemoteSourceOps *const *, const ZelRemoteSource *, const ZelSourceShowParameters *) -> ZelBool {
            Ask("show");
            return true;
        };
        ops.requestUpdate = [](const ZelRemoteSourceOps *const *, const ZelRemoteSource *) -> ZelBool {
            Ask("auto");
            return true;
        };
        ops.hide = [](const ZelRemoteSourceOps *const *, const ZelRemoteSource *) -> ZelBool {
            Ask("hide");
            return true;
        };
        // Turns the command list into readable strings: a go with velocity -1 on tilt becomes
        // "tilt go -1", a stop becomes "tilt stop" and a nudge of 3 on zoom becomes "zoom 3".
        // Velocities are cut to whole numbers, so test values for a go should be whole.
        ops.control = [](const ZelRemoteSourceOps *const *, const ZelRemoteSource *, const void *command) -> ZelBool {
            const auto *list = static_cast<const ZelVector_ZelFeccCommand *>(command);
            std::lock_guard<std::mutex> lock(gMutex);
            gAsked.push_back("control");
            // Only the latest list is kept, while gAsked still gains one "control" for each list
            // sent.
            gCommands.clear();
            for (const ZelFeccCommand *c = list->begin; c != list->end; ++c) {
                const std::string axis = ZelStringCStr(&c->axis);
                gCommands.push_back(c->type == ZEL_FECCCOMMANDTYPE_Go     ? axis + " go " + std::to_string(int(c->u.velocity))
                                    : c->type == ZEL_FECCCOMMANDTYPE_Stop ? axis + " stop"
                                                                          : axis + " " + std::to_string(c->u.nudges));
            }
            return true;
        };
        // The library's log category and its tables.
        ASSERT_TRUE(TesmoEndpointInitialize());
        // Has to exist before the renderers are constructed at the end of SetUp, and is reset in
        // TearDown only after both are gone.
        renderers = std::make_unique<tesmo_test::SurfacelessRenderers>(&kTiles);
        // The participant's name and the source's name together give the display name "Alice
        // (Cam)" that the log expectations look for.
        ASSERT_TRUE(Make(&participant, "p1", zeltest::SourceList{{"v1", ZEL_SOURCETYPE_InteractiveVideo, 300, "Cam"}}, "Alice"));
        ZelVector_ZelRemoteSource sources;
        ZelVector_ZelRemoteSourceConstruct(&sources, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelRemoteParticipantGetSources(&participant, &sources));
        ASSERT_EQ(ZelVector_ZelRemoteSourceSize(&sources), 1u);
        // The fixture keeps a copy of its own because the vector is destructed right after;
        // TearDown releases it.
        ZelRemoteSourceCopy(&source, sources.begin);
        ZelVector_ZelRemoteSourceDestruct(&sources);
        // The order matters: other is constructed second, so gControlUser ends up holding its
        // callback data.
        for (TesmoLocalRenderer *r : {&renderer, &other})
            ASSERT_NE(TesmoLocalRendererConstruct(r, nullptr, 1280, 720, ZelAllocatorGetDefault()), nullptr);
    }
    // Undoes SetUp from the end backwards: renderers, source, participant, the renderers'
    // surroundings, then the library and the base fixture.
    void TearDown() override
    {
        for (TesmoLocalRenderer *r : {&renderer, &other}) {
            // GoogleTest runs TearDown even after a fatal failure in SetUp, so a renderer may
            // never have been constructed and its handle is then still empty.
            if (ZelSharedPtrIsEmpty(r)) continue;
            TesmoLocalRendererDisable(r);
            ZelSharedPtrDestruct(r);
        }
        ZelRemoteSourceRelease(&source);
        DropSources(&participant);
        ZelRemoteParticipantRelease(&participant);
        renderers.reset();
        TesmoEndpointUninitialize();
        zeltest::ParticipantTest::TearDown();
    }
    // False means that construction failed and there is no camera to destruct. The heap can be
    // replaced, which the refused memory test uses.
    bool MakeCamera(TesmoRemoteCamera *c, ZelAllocator *heap = ZelAllocatorGetDefault())
    {
        return TesmoRemoteCameraConstruct(c, &source, nullptr, heap) != nullptr;
    }
    static TesmoRemoteCameraImpl *Impl(const TesmoRemoteCamera &c) { return static_cast<TesmoRemoteCameraImpl *>(c.object); }
    // The camera's stream in the renderer (a strong copy), or an empty handle.
    static TesmoLocalRendererStream StreamIn(const TesmoRemoteCamera &c, const TesmoLocalRenderer &r)
    {
        TesmoLocalRendererStream out;
        // Starting empty makes "no stream in this renderer" a result the caller can test for. When
        // a stream is found, the caller owns the copy and has to destruct it.
        ZelSharedPtrConstructEmpty(&out);
        TesmoRemoteCameraImpl *p = Impl(c);
        // The list is walked under the camera's own stream lock, because other threads may be
        // adding or removing streams at the time.
        ZelMutexLock(&p->streamLock);
        for (ZelListLink *l = ZelList_TesmoLocalRendererStreamBegin(&p->streams).node; l != ZelList_TesmoLocalRendererStreamEnd(&p->streams).node;
             l = l->next) {
            const TesmoLocalRendererStream *s = &reinterpret_cast<ZelListNode_TesmoLocalRendererStream *>(l)->element;
            // The camera holds at most one stream per renderer, since adding it again returns the
            // stream it has, so this copy is made at most once.
            if (TesmoLocalRendererStreamIsInRenderer(s, &r)) ZelSharedPtrConstructCopy(&out, s);
        }
        ZelMutexUnlock(&p->streamLock);
        return out;
    }
    // The layout of the renderer gives the camera's tile there the size (0 x 0: none).
    void Size(const TesmoRemoteCamera &c, const TesmoLocalRenderer &r, ZelUint32 w, ZelUint32 h)
    {
        TesmoLocalRendererStream s = StreamIn(c, r);
        // A fatal assertion leaves only this helper, not the test that called it; the test goes on
        // with the failure recorded.
        ASSERT_FALSE(ZelSharedPtrIsEmpty(&s));
        auto *impl = static_cast<TesmoLocalRendererStreamImpl *>(ZelSharedPtrGet(&s));
        // The visible flag is worked out from the size: 1280 x 720 gives 1, and a zero width or
        // height gives 0. The Tile pointer tells the renderer which stream the decision is for.
        const TesmoTilesStreamDecision_ d{impl->sceneStream.load(), 1, ZelUint8(w != 0 && h != 0), w, h};
        // Hands the renderer one decision directly, as its layout would after arranging the tiles,
        // so the test chooses the size at an exact point in the sequence.
        TesmoLocalRendererImplProcessStreamChange(ZelSharedPtrGet(&r), &d, 1, nullptr, 0);
        ZelSharedPtrDestruct(&s);
    }
    // Returns -1 for a stream without a tile, which keeps it apart from 0, a tile that has had no
    // picture. The stream handle must not be empty.
    static int TileFrames(const TesmoLocalRendererStream &s)
    {
        auto *tile = static_cast<Tile *>(static_cast<TesmoLocalRendererStreamImpl *>(ZelSharedPtrGet(&s))->sceneStream.load());
        return tile != nullptr ? tile->frames.load() : -1;
    }

    std::unique_ptr<tesmo_test::SurfacelessRenderers> renderers;
    ZelRemoteParticipant participant{};
    ZelRemoteSource source{};
    TesmoLocalRenderer renderer{}, other{};
};

// The last "TesmoCameraPosition" property decides the position; none, or another value, is
// Unknown. The names come from the description and its participant.
TEST_F(TesmoRemoteCameraTest, ThePositionComesFromTheDescription)
{
    // Besides the two plain positions, the cases cover no property at all, two properties where
    // the later Front beats the earlier Back, a value that is not one of the known names, and a
    // property whose name does not match.
    const struct {
        std::vector<std::pair<const char *, const char *>> properties;
        TesmoRemoteCameraPosition position;
    } cases[] = {
        {{}, TESMO_REMOTECAMERAPOSITION_Unknown},
        {{{"TesmoCameraPosition", "TESMO_CAMERAPOSITION_Front"}}, TESMO_REMOTECAMERAPOSITION_Front},
        {{{"TesmoCameraPosition", "TESMO_CAMERAPOSITION_Back"}}, TESMO_REMOTECAMERAPOSITION_Back},
        {{{"TesmoCameraPosition", "TESMO_CAMERAPOSITION_Back"}, {"TesmoCameraPosition", "TESMO_CAMERAPOSITION_Front"}},
         TESMO_REMOTECAMERAPOSITION_Front},
        {{{"TesmoCameraPosition", "front"}}, TESMO_REMOTECAMERAPOSITION_Unknown},
        {{{"CameraPosition", "TESMO_CAMERAPOSITION_Back"}}, TESMO_REMOTECAMERAPOSITION_Unknown},
    };
    for (const auto &c : cases) {
        // The description is changed in place through the source, and before the camera is made,
        // so each round constructs a new camera to read it.
        ZelSource *described = ZelRemoteSourceGetSource(&source);
        // Drops the previous round's properties; otherwise an earlier position would still count
        // in the rounds that expect Unknown.
        ZelVector_ZelPropertyClear(&described->properties);
        for (const auto &[name, value] : c.properties) {
            ZelProperty p;
            ASSERT_NE(ZelPropertyConstructCStr(&p, name, value, ZelAllocatorGetDefault()), nullptr);
            ASSERT_TRUE(ZelVector_ZelPropertyPushBack(&described->properties, &p));
            ZelPropertyDestruct(&p);
        }
        TesmoRemoteCamera camera;
        ASSERT_TRUE(MakeCamera(&camera));
        EXPECT_EQ(TesmoRemoteCameraGetPosition(&camera), c.position) << c.properties.size();
        EXPECT_STREQ(ZelStringCStr(TesmoRemoteCameraGetDisplayName(&camera)), "Alice (Cam)");
        EXPECT_STREQ(ZelStringCStr(TesmoRemoteCameraGetId(&camera)), "v1");
        EXPECT_STREQ(ZelStringCStr(TesmoRemoteCameraGetName(&camera)), "Cam");
        // State 2 means left to the conference, which is where a camera starts before it has a
        // stream.
        EXPECT_EQ(TesmoRemoteCameraGetShowState(&camera), 2);
        ZelSharedPtrDestruct(&camera);
    }
}

// The streams decide: a first static stream shows the source (without parameters while its tile
// has no size); a sized one sends its constraints once; a smaller second stream and a change of
// the interval alone send nothing; the last removal hides the source and resets the maxima.
TEST_F(TesmoRemoteCameraTest, TheStaticStreamsDecideHowTheSourceIsAskedFor)
{
    TesmoRemoteCamera camera;
    ASSERT_TRUE(MakeCamera(&camera));
    // Capturing starts at debug level and after construction, so the counts below cover only what
    // the streams cause.
    ZelLogCapture log("debug@TesmoClient");
    const ZelUintPtr id = TesmoRemoteCameraAddToLocalRenderer(&camera, &renderer, TESMO_REMOTECAMERAMODE_Static);
    EXPECT_NE(id, 0u);
    // The existing stream is returned and stays static although dynamic is asked for: the state
    // below is 1 and no "auto" request appears.
    EXPECT_EQ(TesmoRemoteCameraAddToLocalRenderer(&camera, &renderer, TESMO_REMOTECAMERAMODE_Dynamic), id) << "the first stream's id";
    EXPECT_EQ(log.Count("TesmoRemoteCameraAddToLocalRenderer Alice (Cam) > "), 1u);
    EXPECT_EQ(TesmoRemoteCameraGetShowState(&camera), 1);
    EXPECT_EQ(log.Count("SinkConfigChanged show static Alice (Cam)"), 1u);
    EXPECT_EQ(log.Count("without parameters"), 1u);
    EXPECT_EQ(Asked(), std::vector<std::string>{"show"});

    Size(camera, renderer, 1280, 720);
    EXPECT_EQ(log.Count("widthMax: 1280 heightMax: 720 fpsMax: 30 before resource manager"), 1u);
    ASSERT_NE(TesmoRemoteCameraAddToLocalRenderer(&camera, &other, TESMO_REMOTECAMERAMODE_Static), 0u);
    // The maxima are taken over both streams, so 640 x 360 beside 1280 x 720 leaves them at 1280
    // and 720 and there is nothing new to send.
    Size(camera, other, 640, 360);
    EXPECT_EQ(log.Count("fpsMax:"), 1u) << "a smaller second stream sends nothing";
    EXPECT_EQ(TesmoRemoteCameraGetLocalRenderingStreamId(&camera, 0), id);
    EXPECT_NE(TesmoRemoteCameraGetLocalRenderingStreamId(&camera, 1), 0u);
    // There are two streams, so index 2 is past the end and gives 0, which is never a stream's id
    // in these tests.
    EXPECT_EQ(TesmoRemoteCameraGetLocalRenderingStreamId(&camera, 2), 0u);

    // Only the interval changes: stored and reported, nothing sent.
    {
        TesmoLocalRendererStream s = StreamIn(camera, other);
        // Written straight into the stream, then reported through the change callback by hand. In
        // nanoseconds this is 1000000000 / 16666666, about 60 pictures a second, which is the rate
        // the statistics show below; the other stream's rate is 30.
        static_cast<TesmoLocalRendererStreamImpl *>(ZelSharedPtrGet(&s))->frameInterval.store(16666666);
        TesmoRemoteCameraLocalRendererStreamChangeCallback(&s, Impl(camera));
        ZelSharedPtrDestruct(&s);
    }
    EXPECT_EQ(log.Count("fpsMax:"), 1u);
    TesmoRemoteVideoSourceStats stats;
    TesmoRemoteVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoRemoteCameraGetStats(&camera, &stats));
    EXPECT_EQ(stats.maxStreamWidth, 1280u);
    EXPECT_EQ(stats.maxStreamHeight, 720u);
    EXPECT_EQ(stats.maxStreamFrameRate, 60u);
    EXPECT_STREQ(ZelStringCStr(&stats.showState), "on");
    EXPECT_STREQ(ZelStringCStr(&stats.id), "v1");
    TesmoRemoteVideoSourceStatsDestruct(&stats);

    // Pictures reach both tiles.
    ZelVideoFrame picture;
    // Every luma sample is 77, so whichever sample a tile reads identifies this picture.
    ASSERT_TRUE(zeltest::MakeI420(&picture, 64, 36, [](int, ZelUint32, ZelUint32) { return ZelUint8(77); }));
    // Delivery is finished when the call returns, so the tiles can be checked at once without
    // waiting.
    TesmoRemoteCameraMediaReceived(&camera, &picture);
    ZelVideoFrameDestruct(&picture);
    for (TesmoLocalRenderer *r : {&renderer, &other}) {
        TesmoLocalRendererStream s = StreamIn(camera, *r);
        EXPECT_EQ(TileFrames(s), 1);
        EXPECT_EQ(static_cast<Tile *>(static_cast<TesmoLocalRendererStreamImpl *>(ZelSharedPtrGet(&s))->sceneStream.load())->luma.load(), 77);
        ZelSharedPtrDestruct(&s);
    }

    EXPECT_TRUE(TesmoRemoteCameraRemoveFromLocalRenderer(&camera, &renderer));
    // The stream in other is still static, so the state stays 1 and the source hears nothing.
    EXPECT_EQ(TesmoRemoteCameraGetShowState(&camera), 1);
    EXPECT_TRUE(TesmoRemoteCameraRemoveFromLocalRenderer(&camera, &renderer)) << "a renderer without a stream";
    EXPECT_TRUE(TesmoRemoteCameraRemoveFromLocalRenderer(&camera, &other));
    EXPECT_EQ(TesmoRemoteCameraGetShowState(&camera), 0);
    EXPECT_EQ(log.Count("TesmoRemoteCameraHide Alice (Cam)"), 1u);
    // The constraints logged for the sized tile do not show up here: the whole life of the streams
    // makes one show request and one hide request.
    EXPECT_EQ(Asked(), (std::vector<std::string>{"show", "hide"}));
    TesmoRemoteVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoRemoteCameraGetStats(&camera, &stats));
    EXPECT_EQ(stats.maxStreamWidth, 0u);
    EXPECT_EQ(stats.maxStreamFrameRate, 0u);
    EXPECT_STREQ(ZelStringCStr(&stats.showState), "off");
    TesmoRemoteVideoSourceStatsDestruct(&stats);
    // Streams hold the camera while they are in its list, so a count of 1 proves that both
    // removals gave their references back.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&camera), 1);
    ZelSharedPtrDestruct(&camera);
}

// Dynamic streams leave the source to the conference; a static one takes over and leaving it
// gives the source back to the conference.
TEST_F(TesmoRemoteCameraTest, DynamicStreamsLeaveTheSourceToTheConference)
{
    TesmoRemoteCamera camera;
    ASSERT_TRUE(MakeCamera(&camera));
    ASSERT_NE(TesmoRemoteCameraAddToLocalRenderer(&camera, &renderer, TESMO_REMOTECAMERAMODE_Dynamic), 0u);
    EXPECT_EQ(TesmoRemoteCameraGetShowState(&camera), 2);
    // The camera starts in state 2 and a dynamic stream also wants 2, so there is no change to
    // pass on.
    EXPECT_EQ(Asked(), std::vector<std::string>{}) << "already left to the conference";
    ASSERT_NE(TesmoRemoteCameraAddToLocalRenderer(&camera, &other, TESMO_REMOTECAMERAMODE_Static), 0u);
    EXPECT_EQ(TesmoRemoteCameraGetShowState(&camera), 1);
    // The dynamic stream in renderer is still there. The state has gone 2, 1, 2, and only the two
    // changes were requested, as "show" and "auto".
    EXPECT_TRUE(TesmoRemoteCameraRemoveFromLocalRenderer(&camera, &other));
    EXPECT_EQ(TesmoRemoteCameraGetShowState(&camera), 2);
    EXPECT_EQ(Asked(), (std::vector<std::string>{"show", "auto"}));
    EXPECT_TRUE(TesmoRemoteCameraRemoveFromLocalRenderer(&camera, &renderer));
    // With the last stream gone the state falls from 2 to 0, which hides the source.
    EXPECT_EQ(Asked(), (std::vector<std::string>{"show", "auto", "hide"}));
    ZelSharedPtrDestruct(&camera);
}

// Far-end control needs a controllable, enabled camera: one nudge per non-zero axis, in the order
// pan, tilt, zoom; nothing sent for 0, 0, 0. Disabling hides once and ends every request.
TEST_F(TesmoRemoteCameraTest, FarEndControlAndDisabling)
{
    TesmoRemoteCamera camera;
    ASSERT_TRUE(MakeCamera(&camera));
    EXPECT_FALSE(TesmoRemoteCameraControlPTZ(&camera, 1, 0, 0)) << "not controllable";
    // The call is refused, but the wish is remembered, as the tile gesture test shows.
    EXPECT_FALSE(TesmoRemoteCameraShowCameraControl(&camera, true));
    TesmoRemoteCameraSetControllable(&camera, true);
    EXPECT_TRUE(TesmoRemoteCameraIsControllable(&camera));
    EXPECT_TRUE(TesmoRemoteCameraShowCameraControl(&camera, true));
    ZelLogCapture log("info@TesmoClient");
    // Succeeds without a request: with each axis at zero the command list would be empty.
    EXPECT_TRUE(TesmoRemoteCameraControlPTZ(&camera, 0, 0, 0));
    EXPECT_EQ(Asked(), std::vector<std::string>{}) << "nothing to send";
    // Tilt is 0 and gets no command, so three arguments become two nudges, "pan -2" and "zoom 3".
    EXPECT_TRUE(TesmoRemoteCameraControlPTZ(&camera, -2, 0, 3));
    EXPECT_EQ(log.Count("TesmoRemoteCameraSendPTZ Alice (Cam) pan: -2 tilt: 0 zoom: 3"), 1u);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        EXPECT_EQ(gCommands, (std::vector<std::string>{"pan -2", "zoom 3"}));
    }

    ASSERT_NE(TesmoRemoteCameraAddToLocalRenderer(&camera, &renderer, TESMO_REMOTECAMERAMODE_Static), 0u);
    {
        // Drops the earlier "control" and "show" entries, so what follows holds only what
        // disabling causes.
        std::lock_guard<std::mutex> lock(gMutex);
        gAsked.clear();
    }
    TesmoRemoteCameraDisable(&camera);
    // The second call finds the camera disabled and returns: one log line and one "hide" for both
    // calls.
    TesmoRemoteCameraDisable(&camera);
    EXPECT_EQ(log.Count("TesmoRemoteCameraDisable Alice (Cam)"), 1u);
    EXPECT_EQ(Asked(), std::vector<std::string>{"hide"});
    EXPECT_FALSE(TesmoRemoteCameraControlPTZ(&camera, 1, 1, 1));
    TesmoRemoteVideoSourceStats stats;
    TesmoRemoteVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
    // A disabled camera has no statistics to give, and the call says so by returning false.
    EXPECT_FALSE(TesmoRemoteCameraGetStats(&camera, &stats));
    TesmoRemoteVideoSourceStatsDestruct(&stats);
    // The list still changes; the source is asked nothing more.
    EXPECT_TRUE(TesmoRemoteCameraRemoveFromLocalRenderer(&camera, &renderer));
    EXPECT_EQ(Asked(), std::vector<std::string>{"hide"});
    ZelSharedPtrDestruct(&camera);
}

// The tile's camera controls follow controllable AND the application's wish; the user's gestures
// on them reach the far end as commands: START/CHANGE a go per axis, STOP a stop per axis, NUDGE
// one step per non-zero axis, any other phase nothing.
TEST_F(TesmoRemoteCameraTest, TileGesturesBecomeFarEndCommands)
{
    TesmoRemoteCamera camera;
    ASSERT_TRUE(MakeCamera(&camera));
    // The fixture made two renderers; the layout's callback data is the last one's.
    TesmoLocalRenderer *last = &other;
    ASSERT_NE(TesmoRemoteCameraAddToLocalRenderer(&camera, last, TESMO_REMOTECAMERAMODE_Static), 0u);
    // This strong copy keeps the stream, and with it the tile pointer taken below, valid for the
    // whole loop.
    TesmoLocalRendererStream s = StreamIn(camera, *last);
    auto *tile = static_cast<Tile *>(static_cast<TesmoLocalRendererStreamImpl *>(ZelSharedPtrGet(&s))->sceneStream.load());
    ASSERT_NE(tile, nullptr);
    EXPECT_FALSE(TesmoRemoteCameraShowCameraControl(&camera, true)) << "not controllable yet";
    EXPECT_FALSE(tile->controls.load());
    // No second ShowCameraControl call is needed: the wish refused above takes effect as soon as
    // the camera becomes controllable.
    TesmoRemoteCameraSetControllable(&camera, true);
    EXPECT_TRUE(tile->controls.load()) << "controllable and wished for";
    // A nudge keeps only the sign, so 0.5 becomes 1 and -2 becomes -1, and a zero axis is left
    // out. A go names all three axes even at velocity 0, because an axis that was moving has to be
    // told 0. A stop ignores the values.
    const struct {
        ZelInt32 phase;
        double pan, tilt, zoom;
        std::vector<std::string> commands;
    } cases[] = {
        {3, 0.5, 0, -2, {"pan 1", "zoom -1"}},
        {3, 0, 0, 0, {}},
        {0, 0, 0, 1, {"pan go 0", "tilt go 0", "zoom go 1"}},
        {1, 2, -1, 0, {"pan go 2", "tilt go -1", "zoom go 0"}},
        {2, 5, 5, 5, {"pan stop", "tilt stop", "zoom stop"}},
        {7, 1, 1, 1, {}},
    };
    for (const auto &c : cases) {
        {
            std::lock_guard<std::mutex> lock(gMutex);
            gAsked.clear();
            gCommands.clear();
        }
        // Called as the layout would call it, with the recorded callback data. gMutex must be free
        // here, since the control operation locks it on this same thread; the lock for the checks
        // is taken afterwards.
        gControl.load()(tile, c.phase, c.pan, c.tilt, c.zoom, gControlUser.load());
        std::lock_guard<std::mutex> lock(gMutex);
        EXPECT_EQ(gCommands, c.commands) << "phase " << c.phase;
        // An empty list is not sent.
        EXPECT_EQ(gAsked.size(), c.commands.empty() ? 0u : 1u) << "phase " << c.phase;
    }
    // The application's wish still stands, but both conditions are needed, so the tile's controls
    // disappear.
    TesmoRemoteCameraSetControllable(&camera, false);
    EXPECT_FALSE(tile->controls.load());
    ZelSharedPtrDestruct(&s);
    EXPECT_TRUE(TesmoRemoteCameraRemoveFromLocalRenderer(&camera, last));
    ZelSharedPtrDestruct(&camera);
}

// Every refused allocation of construction, a stream added and removed, leaves nothing.
TEST_F(TesmoRemoteCameraTest, RefusedMemoryLeavesNothing)
{
    // The body may run with any one allocation refused, so it has to get through to its end, or
    // return early, without assuming that a step worked.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoRemoteCamera camera;
        // A failed construction leaves no camera, so there is nothing to destruct.
        if (!MakeCamera(&camera, ledger)) return;
        // The result is ignored on purpose: the add may be the step that is refused, and the
        // removal must cope with a renderer that has no stream.
        TesmoRemoteCameraAddToLocalRenderer(&camera, &renderer, TESMO_REMOTECAMERAMODE_Static);
        TesmoRemoteCameraRemoveFromLocalRenderer(&camera, &renderer);
        // Holds whether or not the add succeeded: the list is empty again, so index 0 has no
        // stream.
        EXPECT_EQ(TesmoRemoteCameraGetLocalRenderingStreamId(&camera, 0), 0u);
        ZelSharedPtrDestruct(&camera);
    });
}

// Pictures from the media session's delivery thread while the application adds and removes the
// camera's streams and finally disables it.
class ThreadsTesmoRemoteCamera : public TesmoRemoteCameraTest {};

TEST_F(ThreadsTesmoRemoteCamera, PicturesAgainstStreamChangesAndDisable)
{
    TesmoRemoteCamera camera;
    ASSERT_TRUE(MakeCamera(&camera));
    // This stream stays for the whole run, so each picture has a tile to reach while the streams
    // in other come and go.
    ASSERT_NE(TesmoRemoteCameraAddToLocalRenderer(&camera, &renderer, TESMO_REMOTECAMERAMODE_Static), 0u);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread delivery([&] {
        ZelVideoFrame picture;
        if (!zeltest::MakeI420(&picture, 32, 18, [](int, ZelUint32, ZelUint32) { return ZelUint8(9); })) return;
        while (!stop.load()) {
            TesmoRemoteCameraMediaReceived(&camera, &picture);
            TesmoRemoteCameraSetAudioEnergy(&camera, 5);
            // Counted after the picture has been handed over, so once sent is above 0 the tile of
            // renderer must have received one.
            ++sent;
        }
        ZelVideoFrameDestruct(&picture);
    });
    for (int i = 0; i < 200; ++i) {
        // Static on even rounds and dynamic on odd ones, so the state keeps changing under the
        // delivery thread as well as the list.
        TesmoRemoteCameraAddToLocalRenderer(&camera, &other, i % 2 == 0 ? TESMO_REMOTECAMERAMODE_Static : TESMO_REMOTECAMERAMODE_Dynamic);
        TesmoRemoteCameraSetStreamDelay(&camera, 0, 150000000);
        TesmoRemoteCameraRemoveFromLocalRenderer(&camera, &other);
    }
    // At least one picture crossed before the end, whatever the pace of the two threads.
    while (sent.load() == 0) std::this_thread::yield();
    // Comes before stop is set, so pictures may still be arriving while the camera is being
    // disabled.
    TesmoRemoteCameraDisable(&camera);
    stop = true;
    // The thread uses camera by reference, so it has to end before the camera is let go.
    delivery.join();
    TesmoLocalRendererStream s = StreamIn(camera, renderer);
    // Disabling leaves the stream in the list, so its tile and its count can still be read.
    EXPECT_GT(TileFrames(s), 0);
    ZelSharedPtrDestruct(&s);
    // Its owner takes a camera out of its renderers before letting it go (a stream holds it).
    EXPECT_TRUE(TesmoRemoteCameraRemoveFromLocalRenderer(&camera, &renderer));
    ZelSharedPtrDestruct(&camera);
}

} // namespace
} // namespace tesmo_remote_camera_test
