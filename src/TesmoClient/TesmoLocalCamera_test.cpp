// The local camera over a real capturer on the scripted capture platform, sending through a
// remote renderer whose local sources live in a gathered media session: it captures only while a
// renderer sends it, its frames reach the sender cut to 16:9 in I420 (tall captures through the
// ring, in capture order), the capture size it picks, detaching, failed starts and refused memory.
#include "TesmoClient/TesmoLocalCamera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Client/ZelRemoteParticipant_test.h"
#include "DeviceManager/ZelVideoCapturerManager.h"
#include "TesmoClient/Internal/TesmoLocalAudio_test.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelSteadyProcessor.h"
#include "common/ZelTestSync.h"
#include "common/ZelVideoCapturerTestPlatform.h"

namespace tesmo_local_camera_test {
namespace {

using tesmo_local_audio_test::Events;

constexpr ZelInt64 kMs = 1000000;

// What reached the camera's local source, in order.
class Sent {
public:
    struct Frame {
        ZelUint32 width, height, format;
        ZelInt64 elapsed;
    };
    static ZelInt Record(void *data, const ZelLocalSource *, const ZelVideoFrame *frame)
    {
        auto *self = static_cast<Sent *>(data);
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->frames_.push_back({impl->width, impl->height, impl->base.format.code, ZelMediaFrameGetElapsedTime(&frame->base)});
        self->changed_.notify_all();
        return 0;
    }
    // The frames once there are n (a failed wait is a failed test, not a timing condition).
    std::vector<Frame> WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [&] { return frames_.size() >= n; }));
        return frames_;
    }
    std::vector<Frame> Now()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
};

extern const ZelLocalSourceOps kOwnerOps;
struct Owner {
    const ZelLocalSourceOps *ops = &kOwnerOps;
    std::atomic<ZelUint32> nextId{1};
    ZelClientMediaSession *session = nullptr;
    static ZelLocalSource *Make(void *data, ZelLocalSource *out, const char *name, ZelSourceType type, ZelAllocator *allocator)
    {
        auto *o = static_cast<Owner *>(data);
        return ZelLocalSourceImplConstruct(out, type, nullptr, name, 0, o->session, &o->ops, allocator);
    }
};
const ZelLocalSourceOps kOwnerOps = {
    [](const ZelLocalSourceOps **o) { return reinterpret_cast<Owner *>(o)->nextId.fetch_add(1); },
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *, const ZelVector_ZelPayload *offer) { return ZelVector_ZelPayloadSize(offer); },
};

// A source constraints record as text: each capability "WxH/ms[/ms...]", then the limits that are
// present ("w0-1280 h0-720", "fps40-80", "aspect4:3", "tradeoff7/5").
std::string Describe(const ZelVideoSourceConstraints &c)
{
    std::string out;
    for (const ZelVideoSourceCapability *cap = c.capabilities.begin; cap != c.capabilities.end; ++cap) {
        out += std::to_string(cap->width) + "x" + std::to_string(cap->height);
        for (const ZelTimeRange *r = cap->frameIntervals.begin; r != cap->frameIntervals.end; ++r) {
            out += "/" + std::to_string(r->first / kMs);
            if (r->second != r->first) out += "-" + std::to_string(r->second / kMs);
        }
        out += " ";
    }
    const auto has = [&](ZelUint bit) { return ZelBitSetTest(&c.presence, bit) != 0; };
    if (has(ZEL_VSC_MinWidth) || has(ZEL_VSC_MaxWidth))
        out += "w" + std::to_string(c.minWidth.fixed) + "-" + std::to_string(c.maxWidth.fixed) + " ";
    if (has(ZEL_VSC_MinHeight) || has(ZEL_VSC_MaxHeight))
        out += "h" + std::to_string(c.minHeight.fixed) + "-" + std::to_string(c.maxHeight.fixed) + " ";
    if (has(ZEL_VSC_MinFrameInterval) || has(ZEL_VSC_MaxFrameInterval))
        out += "iv" + std::to_string(c.minFrameInterval.fixed / kMs) + "-" + std::to_string(c.maxFrameInterval.fixed / kMs) + " ";
    if (has(ZEL_VSC_FrameAspect)) out += "aspect" + std::to_string(c.frameAspectWidth.fixed) + ":" + std::to_string(c.frameAspectHeight.fixed) + " ";
    if (has(ZEL_VSC_Tradeoff)) out += "tradeoff" + std::to_string(c.temporalSpatialTradeoff.fixed) + "/" + std::to_string(c.tradeoffLevels.fixed) + " ";
    if (!out.empty()) out.pop_back();
    return out;
}
std::string ConstraintsOf(const TesmoLocalCamera &camera)
{
    ZelVideoSourceConstraints c;
    if (!TesmoLocalCameraGetResourceConstraints_(&camera, &c, ZelAllocatorGetDefault())) return "(none)";
    std::string text = Describe(c);
    ZelVideoSourceConstraintsDestruct(&c);
    return text;
}

using Entry = zeltest::VideoCapturerScript::Entry;
const std::vector<std::string> kFormats = {"I420"};

class TesmoLocalCameraTest : public zeltest::ParticipantTest {
protected:
    // A processor with room for 720 lines, whatever this machine's: the cameras start at 1280x720
    // where the capturer has it (made first, it outlives the fixture's sessions).
    zeltest::ProcessorSpeed fast{3000, 16};

    void SetUp() override
    {
        zeltest::ParticipantTest::SetUp();
        audio = std::make_unique<tesmo_local_audio_test::LocalAudio>();
        static const TesmoEndpointLocalDeviceSlots cameraSlots = {nullptr, nullptr, nullptr,
                                                                  &Events::Updated<TESMO_ENDPOINT_LOCAL_Camera>};
        TesmoEndpointSetLocalDeviceListener_(&audio->endpoint, TESMO_ENDPOINT_LOCAL_Camera, &cameraSlots);
        owner.session = session->get();
        ZelString id;
        ZelStringConstructCStr(&id, "call-1", ZelAllocatorGetDefault());
        ASSERT_NE(TesmoRemoteRendererConstruct_(&renderer, &id, ZelAllocatorGetDefault()), nullptr);
        ZelStringDestruct(&id);
        TesmoRemoteRendererSetSourceMaker_(&renderer, Owner::Make, &owner);
    }
    void TearDown() override
    {
        if (haveCapturer) ZelVideoCapturerDestruct(&capturer);
        ZelSharedPtrDestruct(&renderer);
        TesmoEndpointSetLocalDeviceListener_(&audio->endpoint, TESMO_ENDPOINT_LOCAL_Camera, nullptr);
        audio.reset();
        zeltest::ParticipantTest::TearDown();
    }
    void MakeCapturer(std::vector<Entry> entries)
    {
        script.entries = std::move(entries);
        ZelString id;
        ZelStringConstructCStr(&id, "camera-0", ZelAllocatorGetDefault());
        ASSERT_NE(ZelVideoCapturerConstruct(&capturer, &id, &script, ZelAllocatorGetDefault()), nullptr);
        ZelStringDestruct(&id);
        haveCapturer = true;
    }
    // The camera's stream of the fixture's renderer takes frames up to maxW x maxH, into `sent`.
    void OpenStream(const TesmoLocalCamera &camera, ZelUint32 maxW = 1920, ZelUint32 maxH = 1080)
    {
        TesmoRemoteRendererStream stream;
        ASSERT_TRUE(TesmoLocalCameraGetRemoteRendererStream_(&camera, &renderer, &stream));
        TesmoRemoteRendererStreamSetSendFrame_(&stream, Sent::Record, &sent);
        ZelEncoderConfiguration c{};
        c.width = maxW;
        c.height = maxH;
        c.frameInterval = kMs; // no pacing of 30 frames/s
        c.changes = ZEL_VSCCHANGE_Resolution;
        TesmoRemoteRendererStreamUpdateEncoderConfiguration(&stream, &c, nullptr);
        ZelSharedPtrDestruct(&stream);
    }
    // One captured frame of the given size at the given capture time, as the platform delivers it.
    void Deliver(ZelUint32 w, ZelUint32 h, ZelInt64 elapsed)
    {
        std::vector<ZelUint8> p(std::size_t(w) * h * 3 / 2, 100);
        ZelMediaFormat i420;
        ZelMediaFormatConstructFromString(&i420, "I420");
        ZelVideoFrame f;
        EXPECT_NE(ZelVideoFrameConstructWithFormat(&f, &i420, w, h, p.data(), p.size(), nullptr, ZelAllocatorGetDefault()), nullptr);
        ZelMediaFrameSetTimes(&f.base, elapsed, elapsed);
        ZelVideoCapturerDeliverFrame(&capturer, &f);
        ZelVideoFrameDestruct(&f);
    }
    std::vector<ZelInt32> States(const TesmoLocalCamera &camera) { return audio->States(TESMO_ENDPOINT_LOCAL_Camera, camera); }

    zeltest::VideoCapturerTestPlatform platform;
    zeltest::VideoCapturerScript script;
    ZelVideoCapturer capturer{};
    bool haveCapturer = false;
    std::unique_ptr<tesmo_local_audio_test::LocalAudio> audio;
    Owner owner;
    TesmoRemoteRenderer renderer{};
    Sent sent;
};

// A camera nobody sends does not capture; sending it through a renderer starts the capturer and
// its 640x480 frames go out as 640x360 in I420; a second add makes no second stream; removing
// the last sender stops the capture.
TEST_F(TesmoLocalCameraTest, CapturesWhileSentAndSendsTheAspectCrop)
{
    MakeCapturer({{640, 480, 100 * kMs, 33333333, kFormats}});
    TesmoLocalCamera camera;
    ASSERT_NE(TesmoLocalCameraConstruct(&camera, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalCameraSetWatchdogOff_(&camera); // a slow machine must not step the capture down
    EXPECT_STREQ(ZelStringCStr(TesmoLocalCameraGetName(&camera)), "Test camera");
    EXPECT_STREQ(ZelStringCStr(TesmoLocalCameraGetPreviewLabel(&camera)), "Preview");
    EXPECT_EQ(TesmoLocalCameraGetPosition(&camera), TESMO_LOCALCAMERAPOSITION_Front);
    EXPECT_FALSE(TesmoLocalCameraIsPaused(&camera));
    audio->Drain();
    EXPECT_EQ(script.startCalls.load(), 0);
    Deliver(640, 480, 0);
    EXPECT_EQ(TesmoLocalCameraGetTotalFrames_(&camera), 0u);

    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&camera, &renderer));
    audio->Drain();
    EXPECT_TRUE(TesmoLocalCameraIsStarted_(&camera));
    EXPECT_EQ(script.startCalls.load(), 1);
    EXPECT_EQ(script.startedWith.width, 640u);
    EXPECT_EQ(script.startedWith.height, 480u);
    EXPECT_EQ(States(camera), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});
    OpenStream(camera);
    EXPECT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&camera, &renderer));
    audio->Drain();
    EXPECT_EQ(script.startCalls.load(), 1);

    for (int i = 0; i < 3; ++i) Deliver(640, 480, (i + 1) * 33 * kMs);
    const std::vector<Sent::Frame> frames = sent.Now(); // the capturer's thread is the caller's here
    ASSERT_EQ(frames.size(), 3u); // one stream although added twice
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    for (const Sent::Frame &f : frames) {
        EXPECT_EQ(f.width, 640u);
        EXPECT_EQ(f.height, 360u);
        EXPECT_EQ(f.format, i420.code);
    }
    EXPECT_EQ(TesmoLocalCameraGetTotalFrames_(&camera), 3u);
    {
        // What the capturer runs at, and the last measured interval between sent frames.
        TesmoLocalVideoSourceStats stats;
        ASSERT_NE(TesmoLocalVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault()), nullptr);
        EXPECT_TRUE(TesmoLocalCameraGetStats(&camera, &stats));
        EXPECT_STREQ(ZelStringCStr(&stats.name), "Test camera");
        EXPECT_EQ(stats.width, 640u);
        EXPECT_EQ(stats.height, 480u);
        EXPECT_EQ(stats.frameIntervalSet, ZelUint64(script.startedWith.frameInterval));
        EXPECT_EQ(stats.frameIntervalMeasured, ZelUint64(33 * kMs));
        EXPECT_EQ(stats.totalFrames, 3u);
        EXPECT_EQ(ZelVector_TesmoRemoteRendererStreamStatsSize(&stats.remoteRendererStreams), 1u);
        TesmoLocalVideoSourceStatsDestruct(&stats);
    }

    EXPECT_TRUE(TesmoLocalCameraRemoveFromRemoteRenderer(&camera, &renderer));
    audio->Drain();
    EXPECT_FALSE(TesmoLocalCameraIsStarted_(&camera));
    EXPECT_EQ(script.stopCalls.load(), 1);
    EXPECT_EQ(States(camera), std::vector<ZelInt32>{TESMO_DEVICESTATE_Stopped});
    {
        TesmoLocalVideoSourceStats stats;
        ASSERT_NE(TesmoLocalVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault()), nullptr);
        EXPECT_FALSE(TesmoLocalCameraGetStats(&camera, &stats)); // not capturing
        TesmoLocalVideoSourceStatsDestruct(&stats);
    }
    Deliver(640, 480, 200 * kMs); // the capturer has no callback any more
    EXPECT_EQ(TesmoLocalCameraGetTotalFrames_(&camera), 3u);
    // Removing from a renderer that does not send the camera still schedules a reconfiguration.
    EXPECT_TRUE(TesmoLocalCameraRemoveFromRemoteRenderer(&camera, &renderer));
    audio->Drain();
    EXPECT_EQ(script.stopCalls.load(), 1);
    ZelSharedPtrDestruct(&camera);
}

// A 1080-line capture is normalised on the ring of workers and still sent in capture order.
TEST_F(TesmoLocalCameraTest, TallCapturesGoThroughTheRingInOrder)
{
    MakeCapturer({{1920, 1080, 100 * kMs, 33333333, kFormats}});
    TesmoLocalCamera camera;
    ASSERT_NE(TesmoLocalCameraConstruct(&camera, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalCameraSetWatchdogOff_(&camera); // a slow machine must not step the capture down
    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&camera, &renderer));
    audio->Drain();
    ASSERT_TRUE(TesmoLocalCameraIsStarted_(&camera));
    OpenStream(camera);
    // Each frame waits for the one before: a frame dealt to a busy worker would be dropped.
    for (ZelInt64 i = 1; i <= 6; ++i) {
        Deliver(1920, 1080, i * 33 * kMs);
        sent.WaitFor(std::size_t(i));
    }
    const std::vector<Sent::Frame> frames = sent.Now();
    ASSERT_EQ(frames.size(), 6u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].elapsed, ZelInt64(i + 1) * 33 * kMs);
        EXPECT_EQ(frames[i].width, 1920u);
        EXPECT_EQ(frames[i].height, 1080u);
    }
    // Stopping joins the workers: nothing is sent after it.
    EXPECT_TRUE(TesmoLocalCameraRemoveFromRemoteRenderer(&camera, &renderer));
    audio->Drain();
    EXPECT_EQ(sent.Now().size(), 6u);
    ZelSharedPtrDestruct(&camera);
}

// The capture size a wish leads to, over one capturer's list.
TEST_F(TesmoLocalCameraTest, PicksTheClosestCapability)
{
    MakeCapturer({{320, 180, 100 * kMs, 33333333, kFormats},
                  {640, 360, 100 * kMs, 33333333, kFormats},
                  {640, 480, 100 * kMs, 33333333, kFormats},
                  {1280, 720, 100 * kMs, 16666666, kFormats},
                  {1920, 1080, 100 * kMs, 33333333, kFormats}});
    TesmoLocalCamera camera;
    ASSERT_NE(TesmoLocalCameraConstruct(&camera, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalCameraSetWatchdogOff_(&camera); // a slow machine must not step the capture down
    ZelUint32 w = 0, h = 0;
    ZelInt64 interval = 0;
    TesmoLocalCameraGetRequested_(&camera, &w, &h, &interval);
    EXPECT_EQ(w, 1280u); // the first size is 1280x720 at 30 frames/s when there is one
    EXPECT_EQ(h, 720u);
    EXPECT_EQ(interval, 33333333);
    struct Case {
        ZelUint32 w, h;
        ZelInt64 interval;
        bool allowAll, found;
        ZelUint32 ow, oh;
    } const cases[] = {
        {1280, 720, 33333333, false, true, 1280, 720},
        {1920, 1080, 33333333, false, true, 1920, 1080},
        // 1280x720 is larger both ways and is left out; 640x480 reaches the height.
        {800, 450, 33333333, false, true, 640, 480},
        {800, 450, 33333333, true, true, 640, 480},
        // Nothing reaches 4K: the nearest smaller one.
        {3840, 2160, 33333333, false, true, 1920, 1080},
        // Nothing is as small, and only allowAll lets a larger one in.
        {100, 100, 33333333, false, false, 0, 0},
        {100, 100, 33333333, true, true, 320, 180},
        {320, 180, 33333333, false, true, 320, 180},
    };
    for (const Case &c : cases) {
        ZelVideoCapturerCapability out;
        const bool found = TesmoLocalCameraFindClosestCapability_(&out, &camera, c.w, c.h, c.interval, c.allowAll);
        EXPECT_EQ(found, c.found) << c.w << "x" << c.h << " all " << c.allowAll;
        if (!found) continue;
        EXPECT_EQ(out.width, c.ow) << c.w << "x" << c.h << " all " << c.allowAll;
        EXPECT_EQ(out.height, c.oh) << c.w << "x" << c.h << " all " << c.allowAll;
        ZelVideoCapturerCapabilityDestruct(&out);
    }
    // An interval inside a range is kept; outside every range the fastest one is taken.
    ZelVideoCapturerCapability hd;
    ASSERT_TRUE(TesmoLocalCameraFindClosestCapability_(&hd, &camera, 1280, 720, 33333333, false));
    EXPECT_EQ(TesmoLocalCameraGetClosestFrameInterval_(&hd, 50 * kMs), 50 * kMs);
    EXPECT_EQ(TesmoLocalCameraGetClosestFrameInterval_(&hd, 100 * kMs), 100 * kMs);
    EXPECT_EQ(TesmoLocalCameraGetClosestFrameInterval_(&hd, 10 * kMs), 16666666);
    EXPECT_EQ(TesmoLocalCameraGetClosestFrameInterval_(&hd, 500 * kMs), 16666666);
    ZelVideoCapturerCapabilityDestruct(&hd);
    ZelSharedPtrDestruct(&camera);
}

// The first capture size is what the resource manager would give one camera on this processor:
// 720 lines where it has room for them, 360 or 180 on slower ones, each then matched to the
// capturer's closest capability.
TEST_F(TesmoLocalCameraTest, TheProcessorBudgetPicksTheFirstCaptureSize)
{
    MakeCapturer({{320, 180, 100 * kMs, 33333333, kFormats},
                  {640, 360, 100 * kMs, 33333333, kFormats},
                  {640, 480, 100 * kMs, 33333333, kFormats},
                  {1280, 720, 100 * kMs, 33333333, kFormats},
                  {1920, 1080, 100 * kMs, 33333333, kFormats}});
    struct Case {
        ZelUint mhz, cores;
        ZelUint32 w, h;
    } const cases[] = {
        {3000, 16, 1280, 720}, {2000, 2, 640, 360}, {400, 1, 320, 180},
    };
    for (const Case &c : cases) {
        TesmoLocalCamera camera;
        {
            zeltest::ProcessorSpeed speed(c.mhz, c.cores);
            ASSERT_TRUE(speed.held());
            ASSERT_NE(TesmoLocalCameraConstruct(&camera, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
        }
        ZelUint32 w = 0, h = 0;
        ZelInt64 interval = 0;
        TesmoLocalCameraGetRequested_(&camera, &w, &h, &interval);
        EXPECT_EQ(w, c.w) << c.mhz << " MHz x " << c.cores;
        EXPECT_EQ(h, c.h) << c.mhz << " MHz x " << c.cores;
        EXPECT_EQ(interval, 33333333);
        ZelSharedPtrDestruct(&camera);
    }
}

// What the camera offers the resource manager: the ladder of sizes of its picture's shape (the
// smallest at 1 to 4 times the interval), rebuilt from its first size, a new maximum, a new
// shape and a zoom, or replaced by the application's own records; every sending stream's source
// carries the current one and names the stream to the resource manager.
TEST_F(TesmoLocalCameraTest, OffersItsSizesToTheResourceManager)
{
    constexpr ZelInt64 kI = 40 * kMs;
    MakeCapturer({{640, 360, 100 * kMs, kI, kFormats}, {1280, 720, 100 * kMs, kI, kFormats}});
    TesmoLocalCamera camera;
    ASSERT_NE(TesmoLocalCameraConstruct(&camera, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalCameraSetWatchdogOff_(&camera); // a slow machine must not step the capture down
    const std::string hd = "320x180/40 320x180/80 320x180/120 320x180/160 640x360/40 960x540/40 1280x720/40 w0-1280 h0-720";
    EXPECT_EQ(ConstraintsOf(camera), hd) << "from the first capture size";

    struct Case {
        ZelUint32 w, h, aw, ah;
        const char *offered;
    } const cases[] = {
        {1280, 720, 16, 9, hd.c_str()},
        {320, 180, 16, 9, "160x90/40 160x90/80 160x90/120 160x90/160 320x180/40 w0-320 h0-180"},
        // 640x480 at 16:9 is 640x360.
        {640, 480, 16, 9, "320x180/40 320x180/80 320x180/120 320x180/160 640x360/40 w0-640 h0-360"},
        {1280, 720, 4, 3, "240x180/40 240x180/80 240x180/120 240x180/160 480x360/40 720x540/40 960x720/40 w0-960 h0-720"},
        // Below the smallest step after the fit (120x67, height rounded to 66): limits only.
        {120, 80, 16, 9, "w0-120 h0-66"},
        // An odd fitted width is offered rounded down to even.
        {301, 400, 1, 1, "180x180/40 180x180/80 180x180/120 180x180/160 w0-300 h0-300"},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(TesmoLocalCameraUpdateResourceConstraints_(&camera, c.w, c.h, c.aw, c.ah, kI, ZelAllocatorGetDefault()));
        EXPECT_EQ(ConstraintsOf(camera), c.offered) << c.w << "x" << c.h << " at " << c.aw << ":" << c.ah;
    }

    // A sending stream's source carries the current record from its registration on, and the
    // resource manager's word for the source names that stream.
    ASSERT_TRUE(TesmoLocalCameraUpdateResourceConstraints_(&camera, 1280, 720, 16, 9, kI, ZelAllocatorGetDefault()));
    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&camera, &renderer));
    audio->Drain();
    TesmoRemoteRendererStream stream;
    ASSERT_TRUE(TesmoLocalCameraGetRemoteRendererStream_(&camera, &renderer, &stream));
    const auto *source = static_cast<ZelLocalSourceImpl *>(ZelSharedPtrGet(&TesmoRemoteRendererStreamGetLocalSource_(&stream)->sp));
    const auto carried = [&] {
        ZelMutexLock(&const_cast<ZelLocalSourceImpl *>(source)->mutex);
        std::string text = source->videoConstraints != nullptr ? Describe(*source->videoConstraints) : "(none)";
        ZelMutexUnlock(&const_cast<ZelLocalSourceImpl *>(source)->mutex);
        return text;
    };
    EXPECT_EQ(carried(), hd);
    EXPECT_EQ(source->constraints.kind, ZEL_LOCALSOURCECONSTRAINTS_Video);
    EXPECT_TRUE(TesmoRemoteRendererStreamIsSourceHandle_(&stream, source->constraints.sourceHandle));
    EXPECT_FALSE(TesmoRemoteRendererStreamIsSourceHandle_(&stream, source->constraints.sourceHandle + 1));
    EXPECT_FALSE(TesmoRemoteRendererStreamIsSourceHandle_(&stream, 0));

    ZelLogCapture log("info@TesmoClient");
    // A new shape: later frames and the offer follow, the capture does not restart.
    const int starts = script.startCalls.load();
    EXPECT_TRUE(TesmoLocalCameraSetAspectRatioConstraint(&camera, 4, 3));
    EXPECT_EQ(log.Count("TesmoLocalCameraSetAspectRatioConstraint Test camera 4x3"), 1u);
    EXPECT_EQ(log.Count("TesmoLocalCameraSetResourceConstraints Test camera maxWidth: 960 maxHeight: 720"), 1u);
    EXPECT_EQ(carried(), cases[3].offered);
    audio->Drain();
    EXPECT_EQ(script.startCalls.load(), starts);
    OpenStream(camera);
    Deliver(1280, 720, 33 * kMs);
    std::vector<Sent::Frame> frames = sent.WaitFor(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 960u);
    EXPECT_EQ(frames[0].height, 720u);
    ASSERT_TRUE(TesmoLocalCameraSetAspectRatioConstraint(&camera, 16, 9));

    // A new maximum rebuilds from the size it moves to.
    EXPECT_TRUE(TesmoLocalCameraSetMaxConstraint(&camera, 640, 360, kI));
    EXPECT_EQ(carried(), cases[2].offered);
    audio->Drain();

    // The application's records replace the camera's as a whole.
    ZelVector_TesmoVideoCapability capabilities;
    ZelVector_TesmoVideoCapabilityConstruct(&capabilities, ZelAllocatorGetDefault());
    TesmoVideoCapability vga;
    ASSERT_NE(TesmoVideoCapabilityConstruct(&vga, 640, 480, ZelAllocatorGetDefault()), nullptr);
    TesmoVideoFrameIntervalRange range;
    ASSERT_NE(TesmoVideoFrameIntervalRangeConstruct(&range, 100 * kMs, 50 * kMs, 0, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelVector_TesmoVideoFrameIntervalRangePushBack(&vga.ranges, &range));
    TesmoVideoFrameIntervalRangeDestruct(&range);
    ASSERT_TRUE(ZelVector_TesmoVideoCapabilityPushBack(&capabilities, &vga));
    TesmoVideoCapabilityDestruct(&vga);
    ZelVector_TesmoVideoCapability none;
    ZelVector_TesmoVideoCapabilityConstruct(&none, ZelAllocatorGetDefault());
    struct Replace {
        std::function<ZelBool()> set;
        const char *offered;
    } const replacements[] = {
        {[&] { return TesmoLocalCameraSetConstraints(&camera, 160, 90, 1280, 720, 33 * kMs, 200 * kMs, 16, 9, 7, &capabilities); },
         "640x480/100-50 w160-1280 h90-720 iv33-200 aspect16:9 tradeoff7/5"},
        {[&] { return TesmoLocalCameraSetConstraints(&camera, 0, 0, 0, 0, 0, 0, 0, 0, 16, &none); },
         "w0-0 h0-0 iv0-0 aspect0:0 tradeoff16/5"},
        {[&] { return TesmoLocalCameraSetBoundsConstraint(&camera, 320, 180, 1920, 1080, 16 * kMs, 5000 * kMs, 4, 3, 3); },
         "w320-1920 h180-1080 iv16-5000 aspect4:3 tradeoff3/5"},
        {[&] { return TesmoLocalCameraSetCapabilitiesConstraint(&camera, &capabilities, 2); }, "640x480/100-50 tradeoff2/5"},
        {[&] { return TesmoLocalCameraSetCapabilitiesConstraint(&camera, &none, 9); }, "tradeoff9/5"},
    };
    for (const Replace &r : replacements) {
        EXPECT_TRUE(r.set());
        EXPECT_EQ(ConstraintsOf(camera), r.offered);
        EXPECT_EQ(carried(), r.offered);
    }
    ZelVector_TesmoVideoCapabilityDestruct(&capabilities);
    ZelVector_TesmoVideoCapabilityDestruct(&none);

    ZelSharedPtrDestruct(&stream);
    ZelSharedPtrDestruct(&camera);
}

// The endpoint's reconsideration of its local video sources (asked by calls and rooms when their
// video needs change) reconfigures each camera it lists: a suspended camera stops capturing.
TEST_F(TesmoLocalCameraTest, TheEndpointReconsidersTheCamerasItLists)
{
    MakeCapturer({{640, 360, 100 * kMs, 33333333, kFormats}});
    TesmoLocalCamera camera;
    ASSERT_NE(TesmoLocalCameraConstruct(&camera, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalCameraSetWatchdogOff_(&camera); // a slow machine must not step the capture down
    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&camera, &renderer));
    audio->Drain();
    ASSERT_TRUE(TesmoLocalCameraIsStarted_(&camera));
    TesmoLocalCameraSetSuspended(&camera, true);
    EXPECT_TRUE(TesmoEndpointReconfigureLocalVideoSources(&audio->endpoint));
    audio->Drain();
    EXPECT_TRUE(TesmoLocalCameraIsStarted_(&camera)) << "a camera the endpoint does not list is left alone";
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalCameraEvent(&audio->endpoint, &camera, TESMO_DEVICESTATE_Added));
    EXPECT_TRUE(TesmoEndpointReconfigureLocalVideoSources(&audio->endpoint));
    audio->Drain();
    EXPECT_FALSE(TesmoLocalCameraIsStarted_(&camera));
    EXPECT_EQ(States(camera), (std::vector<ZelInt32>{TESMO_DEVICESTATE_Started, TESMO_DEVICESTATE_Stopped}));
    ASSERT_TRUE(TesmoEndpointDeviceManagerLocalCameraEvent(&audio->endpoint, &camera, TESMO_DEVICESTATE_Removed));
    ZelSharedPtrDestruct(&camera);
}

// A maximum moves the capture to its size step: a stopped camera takes it at its next start, a
// running one restarts at once with it; a maximum below every capability changes nothing.
TEST_F(TesmoLocalCameraTest, AMaximumMovesTheCaptureOnTheLadder)
{
    struct Step {
        ZelUint32 h, tw, th;
    } const ladder[] = {{0, 320, 180},     {359, 320, 180},    {360, 640, 360},     {719, 640, 360},  {720, 1280, 720},
                        {1079, 1280, 720}, {1080, 1920, 1080}, {2159, 1920, 1080}, {2160, 3840, 2160}, {5000, 3840, 2160}};
    for (const Step &step : ladder) {
        ZelUint32 w = 0, h = 0;
        TesmoLocalCameraLadderTarget_(step.h, &w, &h);
        EXPECT_EQ(w, step.tw) << step.h;
        EXPECT_EQ(h, step.th) << step.h;
    }

    MakeCapturer({{640, 360, 100 * kMs, 33333333, kFormats},
                  {1280, 720, 100 * kMs, 33333333, kFormats},
                  {1920, 1080, 100 * kMs, 33333333, kFormats}});
    TesmoLocalCamera camera;
    ASSERT_NE(TesmoLocalCameraConstruct(&camera, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalCameraSetWatchdogOff_(&camera); // a slow machine must not step the capture down
    EXPECT_TRUE(TesmoLocalCameraSetMaxConstraint(&camera, 3840, 2160, 0));
    audio->Drain();
    EXPECT_EQ(script.startCalls.load(), 0); // not sent: nothing starts
    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&camera, &renderer));
    audio->Drain();
    EXPECT_EQ(script.startCalls.load(), 1);
    EXPECT_EQ(script.startedWith.width, 1920u);
    EXPECT_EQ(script.startedWith.height, 1080u);
    EXPECT_EQ(States(camera), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});

    EXPECT_TRUE(TesmoLocalCameraSetMaxConstraint(&camera, 640, 480, 33333333));
    audio->Drain();
    EXPECT_EQ(script.stopCalls.load(), 1);
    EXPECT_EQ(script.startCalls.load(), 2);
    EXPECT_EQ(script.startedWith.width, 640u);
    EXPECT_EQ(script.startedWith.height, 360u);
    EXPECT_TRUE(TesmoLocalCameraIsStarted_(&camera));
    EXPECT_TRUE(States(camera).empty()); // a restart is no new state
    // The restarted capture is below the ring's height: frames go straight out, cut to 16:9.
    OpenStream(camera);
    Deliver(640, 360, 33 * kMs);
    const std::vector<Sent::Frame> frames = sent.Now();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].height, 360u);

    // Nothing is as small as 320x180 (every capability is larger both ways).
    EXPECT_FALSE(TesmoLocalCameraSetMaxConstraint(&camera, 320, 180, 33333333));
    audio->Drain();
    EXPECT_EQ(script.startCalls.load(), 2);
    ZelUint32 w = 0, h = 0;
    ZelInt64 interval = 0;
    TesmoLocalCameraGetRequested_(&camera, &w, &h, &interval);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 360u);
    ZelSharedPtrDestruct(&camera);
}

// Too few frames since the start step the capture down: 49 frames in 10.5 s of a 1280x720
// capture (4 per second) restart it at 640x360 with the WARNING; 50 frames keep it.
TEST_F(TesmoLocalCameraTest, ALowFrameRateStepsTheCaptureDown)
{
    MakeCapturer({{640, 360, 100 * kMs, 33333333, kFormats}, {1280, 720, 100 * kMs, 33333333, kFormats}});
    struct Case {
        int frames;
        bool stepped;
    } const cases[] = {{49, true}, {50, false}};
    for (const Case &c : cases) {
        TesmoLocalCamera camera;
        ASSERT_NE(TesmoLocalCameraConstruct(&camera, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
        TesmoLocalCameraSetWatchdogOff_(&camera); // a slow machine must not step the capture down
        ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&camera, &renderer));
        audio->Drain();
        ASSERT_EQ(script.startedWith.height, 720u);
        const int starts = script.startCalls.load();
        const ZelInt64 start = TesmoLocalCameraGetWindowStart_(&camera);
        EXPECT_FALSE(TesmoLocalCameraFrameRateCheckAt_(&camera, start + 4900 * kMs)); // under 5 s: no verdict
        for (int i = 0; i < c.frames; ++i) Deliver(1280, 720, (i + 1) * 200 * kMs);
        ZelLogCapture log;
        EXPECT_EQ(TesmoLocalCameraFrameRateCheckAt_(&camera, start + 10500 * kMs), c.stepped) << c.frames;
        audio->Drain();
        EXPECT_EQ(log.Count("TesmoLocalCameraFrameRateTimerCallback Test camera Failed keep framerate above 5 at 1280x720") > 0,
                  c.stepped)
            << c.frames;
        EXPECT_EQ(script.startCalls.load(), starts + (c.stepped ? 1 : 0)) << c.frames;
        EXPECT_EQ(script.startedWith.height, c.stepped ? 360u : 720u) << c.frames;
        ASSERT_TRUE(TesmoLocalCameraRemoveFromRemoteRenderer(&camera, &renderer));
        audio->Drain();
        // A stopped capture has no window: nothing to judge.
        EXPECT_FALSE(TesmoLocalCameraFrameRateCheckAt_(&camera, start + 20000 * kMs));
        ZelSharedPtrDestruct(&camera);
        Events::Get().Clear();
    }
}

// Starved captures walk down the ladder one step per verdict and stay at its foot: from
// 1280x720 to 640x360 to 320x180, and from 320x180 to 320x180 again.
TEST_F(TesmoLocalCameraTest, StarvedCapturesWalkDownTheLadder)
{
    MakeCapturer({{320, 180, 100 * kMs, 33333333, kFormats},
                  {640, 360, 100 * kMs, 33333333, kFormats},
                  {1280, 720, 100 * kMs, 33333333, kFormats}});
    struct Case {
        ZelUint32 startHeight;
        std::vector<ZelUint32> heights; // of each restart
    } const cases[] = {{720, {360, 180, 180}}, {180, {180, 180}}};
    for (const Case &c : cases) {
        TesmoLocalCamera camera;
        ASSERT_NE(TesmoLocalCameraConstruct(&camera, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
        TesmoLocalCameraSetWatchdogOff_(&camera); // a slow machine must not step the capture down
        ASSERT_TRUE(TesmoLocalCameraSetMaxConstraint(&camera, c.startHeight * 16 / 9, c.startHeight, 33333333));
        ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&camera, &renderer));
        audio->Drain();
        ASSERT_EQ(script.startedWith.height, c.startHeight);
        std::vector<ZelUint32> heights;
        for (std::size_t step = 0; step < c.heights.size(); ++step) {
            // No frame at all since the (re)start: the verdict falls at the first look after 5 s.
            EXPECT_TRUE(TesmoLocalCameraFrameRateCheckAt_(&camera, TesmoLocalCameraGetWindowStart_(&camera) + 5000 * kMs));
            audio->Drain();
            heights.push_back(script.startedWith.height);
        }
        EXPECT_EQ(heights, c.heights) << c.startHeight;
        ASSERT_TRUE(TesmoLocalCameraRemoveFromRemoteRenderer(&camera, &renderer));
        audio->Drain();
        ZelSharedPtrDestruct(&camera);
        Events::Get().Clear();
    }
}

// A detached camera never starts again; a capturer that does not start gives ConfigureError; a
// renderer without a source maker takes no camera.
// Shown in a local renderer (its preview), the camera captures although nothing sends it, and its
// pictures reach the preview tile cut to 16:9; a second add gives the same stream; statistics
// list the preview; the last removal stops the capture; a renderer that shows no stream of it
// cannot place one.
TEST_F(TesmoLocalCameraTest, ThePreviewCapturesAndShowsTheCroppedPicture)
{
    tesmo_test::PictureTiles tiles;
    tesmo_test::SurfacelessRenderers renderers(tiles.calls());
    TesmoLocalRenderer preview, other;
    ASSERT_NE(TesmoLocalRendererConstruct(&preview, nullptr, 640, 360, nullptr), nullptr);
    ASSERT_NE(TesmoLocalRendererConstruct(&other, nullptr, 640, 360, nullptr), nullptr);
    MakeCapturer({{640, 480, 100 * kMs, 33333333, kFormats}});
    TesmoLocalCamera camera;
    ASSERT_NE(TesmoLocalCameraConstruct(&camera, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalCameraSetWatchdogOff_(&camera); // a slow machine must not step the capture down
    const ZelUintPtr id = TesmoLocalCameraAddToLocalRenderer(&camera, &preview);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(TesmoLocalCameraAddToLocalRenderer(&camera, &preview), id);
    audio->Drain();
    EXPECT_TRUE(TesmoLocalCameraIsStarted_(&camera)) << "a preview is reason enough to capture";
    EXPECT_EQ(script.startCalls.load(), 1);
    for (int i = 0; i < 3; ++i) Deliver(640, 480, (i + 1) * 33 * kMs);
    auto *p = static_cast<TesmoLocalCameraImpl *>(camera.object);
    ASSERT_EQ(ZelList_TesmoLocalRendererStreamSize(&p->localRendererStreams), 1u);
    const TesmoLocalRendererStream *stream =
        &reinterpret_cast<ZelListNode_TesmoLocalRendererStream *>(ZelList_TesmoLocalRendererStreamBegin(&p->localRendererStreams).node)->element;
    const tesmo_test::PictureTiles::Seen seen = tiles.Of(stream);
    EXPECT_EQ(seen.frames, 3);
    EXPECT_EQ(seen.width, 640u);
    EXPECT_EQ(seen.height, 360u);
    TesmoLocalVideoSourceStats stats;
    ASSERT_NE(TesmoLocalVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(TesmoLocalCameraGetStats(&camera, &stats));
    EXPECT_EQ(ZelVector_TesmoLocalRendererStreamStatsSize(&stats.localRendererStreams), 1u);
    TesmoLocalVideoSourceStatsDestruct(&stats);
    ZelString label;
    ZelStringConstructCStr(&label, "Me", ZelAllocatorGetDefault());
    EXPECT_TRUE(TesmoLocalCameraSetPreviewLabel(&camera, &label));
    ZelStringDestruct(&label);
    EXPECT_STREQ(ZelStringCStr(TesmoLocalCameraGetPreviewLabel(&camera)), "Me");

    ZelLogCapture log("warning@TesmoClient");
    EXPECT_FALSE(TesmoLocalCameraSetPositionInLocalRenderer(&camera, &other, 0, 0, 320, 180, 33333333));
    EXPECT_EQ(log.Count("TesmoLocalCameraSetPositionInLocalRenderer Unable to find stream for Test camera > "), 1u);
    EXPECT_TRUE(TesmoLocalCameraRemoveFromLocalRenderer(&camera, &other)) << "nothing to remove";
    EXPECT_TRUE(TesmoLocalCameraRemoveFromLocalRenderer(&camera, &preview));
    audio->Drain();
    EXPECT_FALSE(TesmoLocalCameraIsStarted_(&camera));
    EXPECT_EQ(script.stopCalls.load(), 1);
    EXPECT_EQ(ZelList_TesmoLocalRendererStreamSize(&p->localRendererStreams), 0u);
    TesmoLocalCameraDisable(&camera);
    ZelSharedPtrDestruct(&camera);
    for (TesmoLocalRenderer *r : {&preview, &other}) {
        TesmoLocalRendererDisable(r);
        ZelSharedPtrDestruct(r);
    }
}

// ControlPTZ(0, 0, 5) on a 1280x720 capture zooms to half: the sent pictures are the 800x450
// window at the bottom left, with the INFO records; a detached camera takes no command. A
// remote participant's message is taken only when it addresses this camera and remote control
// is allowed.
TEST_F(TesmoLocalCameraTest, PanTiltAndZoomFromTheApplicationAndFromRemoteParticipants)
{
    MakeCapturer({{1280, 720, 100 * kMs, 33333333, kFormats}});
    TesmoLocalCamera camera;
    ASSERT_NE(TesmoLocalCameraConstruct(&camera, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalCameraSetWatchdogOff_(&camera); // a slow machine must not step the capture down
    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&camera, &renderer));
    audio->Drain();
    OpenStream(camera);
    ZelLogCapture log("info@TesmoClient");
    EXPECT_TRUE(TesmoLocalCameraControlPTZ(&camera, 0, 0, 5));
    EXPECT_EQ(log.Count("TesmoLocalCameraControlPTZ Test camera pan: 0 tilt: 0 zoom: 5"), 1u);
    EXPECT_EQ(log.Count("TesmoLocalCameraControlProcessPTZ_ Test camera reconfiguring resource manager for new resolution"), 1u);
    EXPECT_EQ(log.Count("TesmoLocalCameraSetResourceConstraints Test camera maxWidth: 800 maxHeight: 450"), 1u)
        << "the encoder is offered the zoomed window";
    Deliver(1280, 720, 33 * kMs);
    std::vector<Sent::Frame> frames = sent.WaitFor(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 800u);
    EXPECT_EQ(frames[0].height, 450u);

    // Far-end control: a message for another id, then one for this camera before and after
    // remote control is allowed (a set of the zoom back to the whole frame).
    const std::string mine = TesmoLocalCameraGetControlId_(&camera);
    EXPECT_EQ(mine.size(), 12u);
    const auto message = [&](const char *target, ZelFeccMessage *out) {
        ZelFeccSet set;
        ZelFeccSetConstruct(&set, "zoom", 0.0, ZelAllocatorGetDefault());
        ZelFeccCommand command;
        ZelFeccCommandConstructSet(&command, &set);
        ZelVector_ZelFeccCommand commands;
        ZelVector_ZelFeccCommandConstruct(&commands, ZelAllocatorGetDefault());
        ZelVector_ZelFeccCommandPushBack(&commands, &command);
        ZelString id;
        ZelStringConstructCStr(&id, target, ZelAllocatorGetDefault());
        const bool made = ZelFeccMessageConstruct(out, "far-participant", "", false, nullptr, &id, &commands, ZelAllocatorGetDefault()) != nullptr;
        ZelStringDestruct(&id);
        ZelVector_ZelFeccCommandDestruct(&commands);
        ZelFeccCommandDestruct(&command);
        ZelFeccSetDestruct(&set);
        return made;
    };
    ZelFeccMessage other, forMe;
    ASSERT_TRUE(message("AAAAAAAAAAAA", &other));
    ASSERT_TRUE(message(mine.c_str(), &forMe));
    EXPECT_FALSE(TesmoLocalCameraControlProcessRemoteFecc_(&camera, &forMe)) << "remote control not allowed";
    EXPECT_TRUE(TesmoLocalCameraAllowRemoteCameraControl(&camera, true));
    EXPECT_TRUE(TesmoLocalCameraAllowRemoteCameraControl(&camera, true));
    EXPECT_FALSE(TesmoLocalCameraControlProcessRemoteFecc_(&camera, &other)) << "another camera's id";
    EXPECT_TRUE(TesmoLocalCameraControlProcessRemoteFecc_(&camera, &forMe));
    EXPECT_EQ(log.Count("TesmoLocalCameraControlProcessRemoteFecc_ Test camera being controlled by far-participant"), 1u);
    Deliver(1280, 720, 66 * kMs);
    frames = sent.WaitFor(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].width, 1280u) << "the whole frame again";
    ZelSharedPtrDestruct(&other);
    ZelSharedPtrDestruct(&forMe);

    TesmoLocalCameraDisable(&camera);
    EXPECT_FALSE(TesmoLocalCameraControlPTZ(&camera, 1, 0, 0)) << "detached";
    ZelSharedPtrDestruct(&camera);
}

TEST_F(TesmoLocalCameraTest, DetachedFailedAndRefusedStarts)
{
    MakeCapturer({{640, 360, 100 * kMs, 33333333, kFormats}});
    TesmoLocalCamera camera;
    ASSERT_NE(TesmoLocalCameraConstruct(&camera, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalCameraSetWatchdogOff_(&camera); // a slow machine must not step the capture down
    script.starts = false;
    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&camera, &renderer));
    audio->Drain();
    EXPECT_FALSE(TesmoLocalCameraIsStarted_(&camera));
    EXPECT_EQ(States(camera), std::vector<ZelInt32>{TESMO_DEVICESTATE_ConfigureError});
    script.starts = true;
    ASSERT_TRUE(TesmoLocalCameraRemoveFromRemoteRenderer(&camera, &renderer));
    audio->Drain();
    EXPECT_TRUE(States(camera).empty()); // it never ran: nothing stopped

    EXPECT_TRUE(TesmoLocalCameraIsVideoCapturer(&camera, &capturer));
    EXPECT_TRUE(TesmoLocalCameraDisable(&camera));
    EXPECT_FALSE(TesmoLocalCameraIsVideoCapturer(&camera, &capturer));
    EXPECT_FALSE(TesmoLocalCameraDisable(&camera));
    const int starts = script.startCalls.load();
    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&camera, &renderer));
    audio->Drain();
    EXPECT_EQ(script.startCalls.load(), starts);
    EXPECT_FALSE(TesmoLocalCameraIsStarted_(&camera));

    TesmoRemoteRendererSetSourceMaker_(&renderer, nullptr, nullptr);
    ZelString id;
    ZelStringConstructCStr(&id, "call-2", ZelAllocatorGetDefault());
    TesmoRemoteRenderer bare;
    ASSERT_NE(TesmoRemoteRendererConstruct_(&bare, &id, ZelAllocatorGetDefault()), nullptr);
    ZelStringDestruct(&id);
    EXPECT_FALSE(TesmoLocalCameraAddToRemoteRenderer(&camera, &bare));
    TesmoRemoteRendererStream none;
    EXPECT_FALSE(TesmoLocalCameraGetRemoteRendererStream_(&camera, &bare, &none));
    ZelSharedPtrDestruct(&bare);
    ZelSharedPtrDestruct(&camera);
}

// Two endpoints in one process, each with its own local camera for the one device (as each
// endpoint's detection makes it): the device captures for one endpoint at a time. The second
// endpoint's start is refused with the reason the program reads (ConfigureError to its
// listener, InUse with the holder named in its last error, a WARNING) and nothing is captured
// for it; one endpoint sending its camera twice, or a camera of another device, is not refused;
// once the first endpoint's camera stops, the second's next reconfiguration starts it.
TEST_F(TesmoLocalCameraTest, ASecondEndpointsStartOfACapturedDeviceIsRefusedWithTheReason)
{
    MakeCapturer({{640, 360, 100 * kMs, 33333333, kFormats}});
    struct OtherEndpoint {
        TesmoEndpoint endpoint{};
        void Drain() { tesmo_local_audio_test::DrainWorkThread(&endpoint); }
        ~OtherEndpoint()
        {
            TesmoEndpointSetLocalDeviceListener_(&endpoint, TESMO_ENDPOINT_LOCAL_Camera, nullptr);
            ZelSharedPtrDestruct(&endpoint);
        }
    } other;
    ASSERT_NE(TesmoEndpointConstruct(&other.endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    static const TesmoEndpointLocalDeviceSlots cameraSlots = {nullptr, nullptr, nullptr,
                                                              &Events::Updated<TESMO_ENDPOINT_LOCAL_Camera>};
    TesmoEndpointSetLocalDeviceListener_(&other.endpoint, TESMO_ENDPOINT_LOCAL_Camera, &cameraSlots);
    ZelString id;
    ZelStringConstructCStr(&id, "camera-0", ZelAllocatorGetDefault());
    ZelVideoCapturer sameDevice{}, otherDevice{};
    ASSERT_NE(ZelVideoCapturerConstruct(&sameDevice, &id, &script, ZelAllocatorGetDefault()), nullptr);
    ZelStringAssignCStr(&id, "camera-1");
    ASSERT_NE(ZelVideoCapturerConstruct(&otherDevice, &id, &script, ZelAllocatorGetDefault()), nullptr);
    ZelStringAssignCStr(&id, "call-2");
    TesmoRemoteRenderer second{};
    ASSERT_NE(TesmoRemoteRendererConstruct_(&second, &id, ZelAllocatorGetDefault()), nullptr);
    ZelStringDestruct(&id);
    TesmoRemoteRendererSetSourceMaker_(&second, Owner::Make, &owner);

    TesmoLocalCamera a, b, c;
    ASSERT_NE(TesmoLocalCameraConstruct(&a, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(TesmoLocalCameraConstruct(&b, &other.endpoint, &sameDevice, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(TesmoLocalCameraConstruct(&c, &other.endpoint, &otherDevice, ZelAllocatorGetDefault()), nullptr);
    for (TesmoLocalCamera *cam : {&a, &b, &c}) TesmoLocalCameraSetWatchdogOff_(cam);
    char text[TESMO_ERROR_TEXT_SIZE] = "x";
    EXPECT_EQ(TesmoLocalCameraGetLastError(&b, text, sizeof text), TESMO_ERROR_None);
    EXPECT_STREQ(text, "");

    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&a, &renderer));
    audio->Drain();
    ASSERT_TRUE(TesmoLocalCameraIsStarted_(&a));
    EXPECT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&a, &second)) << "one endpoint's camera sent twice";
    audio->Drain();
    EXPECT_EQ(States(a), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});
    const int starts = script.startCalls.load();

    ZelLogCapture log;
    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&b, &second));
    other.Drain();
    EXPECT_FALSE(TesmoLocalCameraIsStarted_(&b));
    EXPECT_EQ(script.startCalls.load(), starts) << "the device was not asked to capture again";
    EXPECT_EQ(States(b), std::vector<ZelInt32>{TESMO_DEVICESTATE_ConfigureError});
    EXPECT_EQ(TesmoLocalCameraGetLastError(&b, text, sizeof text), TESMO_ERROR_InUse);
    const std::string endpointId = ZelStringCStr(TesmoEndpointGetId(&audio->endpoint));
    const std::string reason = "camera Test camera (camera-0) is in use by another endpoint of this process (endpoint " + endpointId + " at ";
    EXPECT_EQ(std::string(text).rfind(reason, 0), 0u) << text;
    EXPECT_EQ(log.Count("TesmoLocalCameraReconfigure start refused: " + reason), 1u);
    char small[8];
    EXPECT_EQ(TesmoLocalCameraGetLastError(&b, small, sizeof small), TESMO_ERROR_InUse);
    EXPECT_STREQ(small, "camera ");
    EXPECT_EQ(TesmoLocalCameraGetLastError(nullptr, small, sizeof small), TESMO_ERROR_InvalidArgument);

    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&c, &second));
    other.Drain();
    EXPECT_TRUE(TesmoLocalCameraIsStarted_(&c)) << "another device of the same endpoint";

    // The first endpoint lets the device go: the second's next reconfiguration captures it.
    ASSERT_TRUE(TesmoLocalCameraRemoveFromRemoteRenderer(&a, &renderer));
    ASSERT_TRUE(TesmoLocalCameraRemoveFromRemoteRenderer(&a, &second));
    audio->Drain();
    EXPECT_FALSE(TesmoLocalCameraIsStarted_(&a));
    ASSERT_TRUE(TesmoLocalCameraRemoveFromRemoteRenderer(&b, &second));
    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&b, &second));
    other.Drain();
    EXPECT_TRUE(TesmoLocalCameraIsStarted_(&b));
    // And now the first endpoint is the one refused, until the second's camera ends.
    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&a, &renderer));
    audio->Drain();
    EXPECT_FALSE(TesmoLocalCameraIsStarted_(&a));
    EXPECT_EQ(TesmoLocalCameraGetLastError(&a, text, sizeof text), TESMO_ERROR_InUse);
    EXPECT_TRUE(TesmoLocalCameraDisable(&b));
    ASSERT_TRUE(TesmoLocalCameraRemoveFromRemoteRenderer(&a, &renderer));
    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&a, &renderer));
    audio->Drain();
    EXPECT_TRUE(TesmoLocalCameraIsStarted_(&a));

    for (TesmoLocalCamera *cam : {&a, &b, &c}) (void)TesmoLocalCameraDisable(cam);
    audio->Drain();
    other.Drain();
    ZelSharedPtrDestruct(&a);
    ZelSharedPtrDestruct(&b);
    ZelSharedPtrDestruct(&c);
    ZelSharedPtrDestruct(&second);
    ZelVideoCapturerDestruct(&sameDevice);
    ZelVideoCapturerDestruct(&otherDevice);
}

// Every refused allocation of the construction, and of sending through a renderer, leaves
// nothing behind; a capturer without a fitting capability gives no camera.
TEST_F(TesmoLocalCameraTest, RefusedMemoryLeavesNothing)
{
    MakeCapturer({{640, 480, 100 * kMs, 33333333, kFormats}});
    std::size_t made = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoLocalCamera camera;
        if (TesmoLocalCameraConstruct(&camera, &audio->endpoint, &capturer, ledger.get()) == nullptr) {
            EXPECT_EQ(camera.object, nullptr);
            return;
        }
        TesmoLocalCameraSetWatchdogOff_(&camera);
        ++made;
        (void)TesmoLocalCameraAddToRemoteRenderer(&camera, &renderer);
        audio->Drain();
        (void)TesmoLocalCameraSetAspectRatioConstraint(&camera, 4, 3);
        (void)TesmoLocalCameraSetBoundsConstraint(&camera, 0, 0, 640, 480, 33333333, 100 * kMs, 4, 3, 16);
        (void)TesmoLocalCameraRemoveFromRemoteRenderer(&camera, &renderer);
        audio->Drain();
        ZelSharedPtrDestruct(&camera);
    });
    EXPECT_GT(made, 0u);

    ZelVideoCapturer empty;
    zeltest::VideoCapturerScript none;
    ZelString id;
    ZelStringConstructCStr(&id, "camera-1", ZelAllocatorGetDefault());
    ASSERT_NE(ZelVideoCapturerConstruct(&empty, &id, &none, ZelAllocatorGetDefault()), nullptr);
    ZelStringDestruct(&id);
    TesmoLocalCamera camera;
    EXPECT_EQ(TesmoLocalCameraConstruct(&camera, &audio->endpoint, &empty, ZelAllocatorGetDefault()), nullptr);
    ZelVideoCapturerDestruct(&empty);
}

// The capture thread delivers frames while the application sends and previews the camera, takes
// it out again, nudges its zoom and finally disables it; the endpoint's work thread reconfigures
// the capture meanwhile.
class ThreadsTesmoLocalCamera : public TesmoLocalCameraTest {};

TEST_F(ThreadsTesmoLocalCamera, CaptureAgainstSendersPreviewsControlAndDisable)
{
    tesmo_test::PictureTiles tiles;
    tesmo_test::SurfacelessRenderers renderers(tiles.calls());
    TesmoLocalRenderer preview;
    ASSERT_NE(TesmoLocalRendererConstruct(&preview, nullptr, 640, 360, nullptr), nullptr);
    MakeCapturer({{640, 480, 100 * kMs, 33333333, kFormats}});
    TesmoLocalCamera camera;
    ASSERT_NE(TesmoLocalCameraConstruct(&camera, &audio->endpoint, &capturer, ZelAllocatorGetDefault()), nullptr);
    TesmoLocalCameraSetWatchdogOff_(&camera); // a slow machine must not step the capture down
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread capture([&] {
        for (ZelInt64 t = 1; !stop.load(); ++t) {
            Deliver(640, 480, t * 34 * kMs);
            ++delivered;
        }
    });
    for (int i = 0; i < 50; ++i) {
        (void)TesmoLocalCameraAddToRemoteRenderer(&camera, &renderer);
        (void)TesmoLocalCameraAddToLocalRenderer(&camera, &preview);
        (void)TesmoLocalCameraControlPTZ(&camera, 0, 0, i % 2 == 0 ? 3 : -3);
        TesmoLocalCameraSetAudioEnergy(&camera, ZelUint32(i));
        (void)TesmoLocalCameraRemoveFromLocalRenderer(&camera, &preview);
        (void)TesmoLocalCameraRemoveFromRemoteRenderer(&camera, &renderer);
    }
    (void)TesmoLocalCameraAddToLocalRenderer(&camera, &preview);
    // Some frames crossed while the camera was shown, whatever the pace of the threads.
    while (delivered.load() < 10) std::this_thread::yield();
    TesmoLocalCameraDisable(&camera);
    stop = true;
    capture.join();
    audio->Drain();
    EXPECT_TRUE(TesmoLocalCameraRemoveFromLocalRenderer(&camera, &preview));
    ZelSharedPtrDestruct(&camera);
    TesmoLocalRendererDisable(&preview);
    ZelSharedPtrDestruct(&preview);
}

// A registration of the capturer manager stops while one of its cameras starts: the stop's
// Removed asks the camera whether it is the capturer's and disables it (as the endpoint's
// detection does), while the camera's start, holding the camera's configuration, raises Started
// through the manager. The capturer's start is held until the Removed is on its way, so the two
// cross every run; both end, and the camera is left detached with its capture stopped.
TEST_F(ThreadsTesmoLocalCamera, ARegistrationStoppingWhileItsCameraStartsEnds)
{
    zeltest::VideoCapturerManagerTestPlatform devices;
    devices.camera.entries = {{640, 480, 100 * kMs, 33333333, kFormats}};
    devices.SetDevices({"camera-0"});
    ZelVideoCapturerManagerInternal *m = ZelVideoCapturerManagerInternalGet_();
    ASSERT_NE(m, nullptr);
    // Keeps the capturer after the other registration's stop.
    ZelVideoCapturerManager keeper;
    ZelVideoCapturerManagerConstruct(&keeper);
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&keeper, nullptr, nullptr));
    ASSERT_EQ(ZelVector_ZelVoidPtrSize(&m->capturers), 1u) << "the scripted list is the manager's";
    auto *device = static_cast<ZelVideoCapturer *>(m->capturers.begin[0]);

    struct Detection {
        const TesmoEndpoint *endpoint = nullptr;
        TesmoLocalCamera camera{};
        zeltest::Gate removing;
        std::atomic<int> added{0}, removed{0}, disabled{0};
        static void OnEvent(ZelVideoCapturerManager *, ZelVideoCapturerManagerEvent e, ZelVideoCapturer *c, void *data)
        {
            auto *d = static_cast<Detection *>(data);
            if (e == ZEL_VIDEOCAPTURERMANAGEREVENT_Added) {
                if (TesmoLocalCameraConstruct(&d->camera, d->endpoint, c, ZelAllocatorGetDefault()) != nullptr) ++d->added;
                return;
            }
            if (e != ZEL_VIDEOCAPTURERMANAGEREVENT_Removed) return;
            ++d->removed;
            d->removing.Open();
            if (TesmoLocalCameraIsVideoCapturer(&d->camera, c) && TesmoLocalCameraDisableIfVideoCapturer(&d->camera, c)) ++d->disabled;
        }
    } d;
    d.endpoint = &audio->endpoint;
    ZelVideoCapturerManager r;
    ZelVideoCapturerManagerConstruct(&r);
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&r, Detection::OnEvent, &d));
    ASSERT_EQ(d.added.load(), 1);
    TesmoLocalCameraSetWatchdogOff_(&d.camera);

    zeltest::Gate starting;
    devices.camera.onStart = [&] {
        starting.Open();
        EXPECT_TRUE(d.removing.Wait());
    };
    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&d.camera, &renderer));
    ASSERT_TRUE(starting.Wait()) << "the work thread's start";
    zeltest::ReturnsOrEnd("a registration's stop while its camera starts", [&] { ZelVideoCapturerManagerStop(&r); });
    zeltest::ReturnsOrEnd("the camera's start", [&] { audio->Drain(); });
    devices.camera.onStart = nullptr;

    EXPECT_EQ(d.removed.load(), 1);
    EXPECT_EQ(d.disabled.load(), 1) << "the stop found the camera once its start had ended";
    EXPECT_FALSE(TesmoLocalCameraIsVideoCapturer(&d.camera, device));
    EXPECT_EQ(devices.camera.startCalls.load(), 1);
    EXPECT_EQ(devices.camera.stopCalls.load(), 1) << "the disabled camera's capture was stopped";

    EXPECT_TRUE(TesmoLocalCameraRemoveFromRemoteRenderer(&d.camera, &renderer));
    audio->Drain();
    ZelSharedPtrDestruct(&d.camera);
    ZelVideoCapturerManagerStop(&keeper);
}

// Two endpoints' detections over two devices, each endpoint's work thread starting a camera of
// its own on a different device at once: each capturer's Started reaches both registrations while
// the starting camera still holds its configuration, and each registration asks every camera of
// its endpoint whether it is the capturer's (as the endpoint's detection does). Both starts are
// held until both are under way, so they cross every run; both end.
TEST_F(ThreadsTesmoLocalCamera, TwoEndpointsStartingCamerasOfTwoDevicesAtOnceBothEnd)
{
    zeltest::VideoCapturerManagerTestPlatform devices;
    devices.camera.entries = {{640, 480, 100 * kMs, 33333333, kFormats}};
    devices.SetDevices({"camera-a", "camera-b"});
    ZelVideoCapturerManagerInternal *m = ZelVideoCapturerManagerInternalGet_();
    ASSERT_NE(m, nullptr);
    TesmoEndpoint other{};
    ASSERT_NE(TesmoEndpointConstruct(&other, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    ZelString id;
    ZelStringConstructCStr(&id, "call-2", ZelAllocatorGetDefault());
    TesmoRemoteRenderer second{};
    ASSERT_NE(TesmoRemoteRendererConstruct_(&second, &id, ZelAllocatorGetDefault()), nullptr);
    ZelStringDestruct(&id);
    TesmoRemoteRendererSetSourceMaker_(&second, Owner::Make, &owner);

    struct Detection {
        const TesmoEndpoint *endpoint = nullptr;
        std::mutex mutex;
        std::vector<TesmoLocalCamera> cameras; // in the order of the capturers
        std::atomic<int> started{0};
        std::vector<TesmoLocalCamera> Cameras()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return cameras;
        }
        static void OnEvent(ZelVideoCapturerManager *, ZelVideoCapturerManagerEvent e, ZelVideoCapturer *c, void *data)
        {
            auto *d = static_cast<Detection *>(data);
            if (e == ZEL_VIDEOCAPTURERMANAGEREVENT_Added) {
                TesmoLocalCamera camera;
                if (TesmoLocalCameraConstruct(&camera, d->endpoint, c, ZelAllocatorGetDefault()) == nullptr) return;
                TesmoLocalCameraSetWatchdogOff_(&camera);
                std::lock_guard<std::mutex> lock(d->mutex);
                d->cameras.push_back(camera);
                return;
            }
            for (TesmoLocalCamera &camera : d->Cameras()) {
                if (!TesmoLocalCameraIsVideoCapturer(&camera, c)) continue;
                if (e == ZEL_VIDEOCAPTURERMANAGEREVENT_Started) ++d->started;
                if (e == ZEL_VIDEOCAPTURERMANAGEREVENT_Removed) (void)TesmoLocalCameraDisableIfVideoCapturer(&camera, c);
            }
        }
    } d[2];
    d[0].endpoint = &audio->endpoint;
    d[1].endpoint = &other;
    ZelVideoCapturerManager r[2];
    for (int i = 0; i < 2; ++i) {
        ZelVideoCapturerManagerConstruct(&r[i]);
        ASSERT_TRUE(ZelVideoCapturerManagerStart(&r[i], Detection::OnEvent, &d[i]));
        ASSERT_EQ(d[i].Cameras().size(), 2u);
    }

    zeltest::Counter arrived;
    devices.camera.onStart = [&] {
        arrived.Add();
        EXPECT_TRUE(arrived.WaitFor(2)) << "both starts under way";
    };
    // The first endpoint sends its camera of device a, the second its camera of device b.
    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&d[0].cameras[0], &renderer));
    ASSERT_TRUE(TesmoLocalCameraAddToRemoteRenderer(&d[1].cameras[1], &second));
    zeltest::ReturnsOrEnd("two endpoints' camera starts", [&] {
        audio->Drain();
        tesmo_local_audio_test::DrainWorkThread(&other);
    });
    devices.camera.onStart = nullptr;
    EXPECT_EQ(devices.camera.startCalls.load(), 2);
    EXPECT_TRUE(TesmoLocalCameraIsStarted_(&d[0].cameras[0]));
    EXPECT_TRUE(TesmoLocalCameraIsStarted_(&d[1].cameras[1]));
    // Each endpoint lists a camera of each device: each heard both Started.
    for (Detection &x : d) EXPECT_EQ(x.started.load(), 2);

    EXPECT_TRUE(TesmoLocalCameraRemoveFromRemoteRenderer(&d[0].cameras[0], &renderer));
    EXPECT_TRUE(TesmoLocalCameraRemoveFromRemoteRenderer(&d[1].cameras[1], &second));
    audio->Drain();
    tesmo_local_audio_test::DrainWorkThread(&other);
    for (int i = 0; i < 2; ++i) {
        ZelVideoCapturerManagerStop(&r[i]);
        for (TesmoLocalCamera &camera : d[i].cameras) ZelSharedPtrDestruct(&camera);
    }
    ZelSharedPtrDestruct(&second);
    ZelSharedPtrDestruct(&other);
}

} // namespace
} // namespace tesmo_local_camera_test
