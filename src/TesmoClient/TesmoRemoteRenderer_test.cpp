// The remote renderer's streams over local sources registered in a gathered media session: the
// frame path's pacing, size limits and resize, the configuration path's limits and encoder
// settings, disabling, and refused memory.
#include "TesmoClient/TesmoRemoteRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Client/ZelRemoteParticipant_test.h"
#include "TesmoClient/Internal/TesmoCodec.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugIn.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace tesmo_remote_renderer_test {
namespace {

// Frame times and intervals here are counted in nanoseconds: 40 * kMs is 40000000, and the
// interval 33333333 used below is one thirtieth of a second.
constexpr ZelInt64 kMs = 1000000;

// What reached the local source's place.
struct Sent {
    // Guards `frames`, because in the threaded test Record runs on the capture thread while the
    // test's own thread calls Count.
    std::mutex mutex;
    struct Frame {
        const void *object;
        ZelUint32 width, height, format;
    };
    // One entry per frame handed on, in order of arrival. `object` is a bare pointer kept only to
    // compare identity; it holds no reference, so a test has to compare it while it still owns the
    // frame.
    std::vector<Frame> frames;
    // Stands in for the call that gives a frame to the local source. The stream passes back the
    // `data` registered with it, which Stream sets to the fixture's `sent`. Size and format are
    // copied out at once, because SendAt destroys its frame as soon as the send returns.
    static ZelInt Record(void *data, const ZelLocalSource *, const ZelVideoFrame *frame)
    {
        auto *self = static_cast<Sent *>(data);
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->frames.push_back({frame->base.sp.object, impl->width, impl->height, impl->base.format.code});
        return 0;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
};

// Encoder doubles of the three families: each records the setters that reached it.
struct Calls {
    std::vector<std::string> seen;
    // Starts at 99, a level that no configuration here uses, so a mode setter that was never
    // reached cannot be mistaken for one that got 0 or 2.
    ZelUint32 scalability = 99;
};
// Shared by all the doubles, since plain function pointers can carry no state of their own. SetUp
// clears it for each test, and a test that checks several configurations clears it again before
// each one.
Calls g_calls;
// The plug-in pointer is read as a C string, so a test passes a char array such as "VP9" as its
// plug-in and finds "VP9 mode" in the record. With these doubles installed a real plug-in must not
// be passed: its memory would be read as text.
ZelBool Mode(void *p, const ZelResourceManagerOperatingMode *m)
{
    g_calls.seen.push_back(std::string(static_cast<const char *>(p)) + " mode");
    g_calls.scalability = m->scalability;
    return true;
}
ZelBool Threads(void *p, ZelUint32 n)
{
    g_calls.seen.push_back(std::string(static_cast<const char *>(p)) + " threads " + std::to_string(n));
    return true;
}
ZelBool MinRate(void *p, ZelUint32 bps)
{
    g_calls.seen.push_back(std::string(static_cast<const char *>(p)) + " min " + std::to_string(bps));
    return true;
}
// All three rows hold the same functions. What tells the families apart in the record is the
// plug-in's text, not the row that was taken.
const TesmoRemoteRendererEncoderTable_ kDoubles = {{Mode, Threads, MinRate}, {Mode, Threads, MinRate}, {Mode, Threads, MinRate}};

ZelMediaFormat Format(const char *text)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, text);
    return f;
}

// Builds a frame of uniform bytes. Two bytes a pixel is more than I420 or NV12 needs: 640 by 360
// gets 460800 bytes where 345600 would do. The largest 64-bit value as `t` means that no time is
// set at all, which is how the pacing table asks for a frame without one. The caller owns the
// result and must destruct it.
ZelVideoFrame Frame(ZelUint32 w, ZelUint32 h, ZelInt64 t, const char *format = "I420")
{
    const ZelMediaFormat f = Format(format);
    std::vector<ZelUint8> pixels(std::size_t(w) * h * 2, 0x60);
    ZelVideoFrame frame;
    EXPECT_NE(ZelVideoFrameConstructWithFormat(&frame, &f, w, h, pixels.data(), pixels.size(), nullptr, ZelAllocatorGetDefault()),
              nullptr);
    if (t != std::numeric_limits<ZelInt64>::max()) EXPECT_TRUE(ZelMediaFrameSetTimes(&frame.base, t, t));
    return frame;
}

// Sends one new frame and gives up the caller's hold on it straight away. Tests that need the
// frame afterwards, to compare its identity, build it with Frame themselves.
void SendAt(const TesmoRemoteRendererStream *s, ZelUint32 w, ZelUint32 h, ZelInt64 t, const char *format = "I420")
{
    ZelVideoFrame f = Frame(w, h, t, format);
    TesmoRemoteRendererStreamSendFrame(s, &f);
    ZelVideoFrameDestruct(&f);
}

// The fixed settings are the ones the tests read back: operating mode 2, 1, 2, 2 for complexity,
// bitrate, scalability and framerate, 3 threads and 64000 bit/s. They are filled in whatever
// `changes` says; its bits decide which of them the stream acts on, so a test can show that an
// unmarked value is left alone.
ZelEncoderConfiguration Configuration(ZelUint32 w, ZelUint32 h, ZelInt64 interval, ZelUint32 changes)
{
    ZelEncoderConfiguration c{};
    c.width = w;
    c.height = h;
    c.frameInterval = interval;
    c.operatingMode = {2, 1, 2, 2};
    c.encodingThreads = 3;
    c.minBitRate = 64000;
    c.changes = changes;
    return c;
}

// Declared ahead of its definition because the two need each other: Owner's initializer takes the
// table's address, and the table's first function needs the complete Owner.
extern const ZelLocalSourceOps kOwnerOps;
struct Owner {
    // Has to stay the first member. The operations receive a pointer to this field and the first
    // one casts it back to Owner, which works only while both have the same address.
    const ZelLocalSourceOps *ops = &kOwnerOps;
    // Ids start at 1 and go up by one per call. Atomic, so calls from several threads would still
    // get different ids.
    std::atomic<ZelUint32> nextId{1};
};
// The least an owner of local sources has to answer: a new id from the first operation, nothing
// from the next three, and from the last the number of payloads offered, so every offered payload
// is accepted.
const ZelLocalSourceOps kOwnerOps = {
    [](const ZelLocalSourceOps **o) { return reinterpret_cast<Owner *>(o)->nextId.fetch_add(1); },
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *, const ZelVector_ZelPayload *offer) { return ZelVector_ZelPayloadSize(offer); },
};

// Gives each test one renderer, "room-1", over the base fixture's media session, with recording
// doubles in place of the encoder setters. A test makes streams with Stream, gives them limits
// through a configuration, sends frames, and then looks at `sent`, at the dropped count or at
// g_calls. A test that wants the real plug-ins puts the library's own encoder table back first.
class TesmoRemoteRendererTest : public zeltest::ParticipantTest {
protected:
    static void SetUpTestSuite()
    {
        zeltest::ParticipantTest::SetUpTestSuite();
        ASSERT_TRUE(TesmoEndpointInitialize());
    }
    static void TearDownTestSuite() { TesmoEndpointUninitialize(); }
    // The base comes first because it provides the session that sources register in. The doubles
    // are installed before any stream exists, so no setter can reach a real encoder by accident.
    void SetUp() override
    {
        zeltest::ParticipantTest::SetUp();
        g_calls = Calls{};
        TesmoRemoteRendererSetEncoderTable_(&kDoubles);
        ZelString id;
        ZelStringConstructCStr(&id, "room-1", ZelAllocatorGetDefault());
        ASSERT_NE(TesmoRemoteRendererConstruct_(&renderer, &id, ZelAllocatorGetDefault()), nullptr);
        ZelStringDestruct(&id);
    }
    // Streams are released before the renderer they belong to, and both before the base tears
    // down. The encoder table is process-wide, so it is put back here lest the doubles leak into
    // other tests.
    void TearDown() override
    {
        for (TesmoRemoteRendererStream &s : streams) ZelSharedPtrDestruct(&s);
        streams.clear();
        ZelSharedPtrDestruct(&renderer);
        TesmoRemoteRendererSetEncoderTable_(nullptr);
        zeltest::ParticipantTest::TearDown();
    }
    // A stream of the fixture's renderer whose frames go to `sent`.
    const TesmoRemoteRendererStream *Stream(ZelSourceType type = ZEL_SOURCETYPE_InteractiveVideo, const char *name = "Camera")
    {
        ZelLocalSource source{};
        EXPECT_NE(ZelLocalSourceImplConstruct(&source, type, nullptr, name, 0, session->get(), &owner.ops, ZelAllocatorGetDefault()),
                  nullptr);
        TesmoRemoteRendererStream s;
        const bool ok = TesmoRemoteRendererStreamConstruct_(&s, &renderer, name, type, &source, ZelAllocatorGetDefault()) != nullptr;
        // The local handle is given up whether or not the stream was made. A stream that was made
        // goes on with its own hold on the source, which tests reach through
        // TesmoRemoteRendererStreamGetLocalSource_.
        ZelLocalSourceDestruct(&source);
        EXPECT_TRUE(ok);
        if (!ok) return nullptr;
        // A plain copy of the shared pointer: the single reference moves into the vector and `s`
        // is deliberately not destructed. TearDown releases it; releasing it here too would drop
        // it twice.
        streams.push_back(s);
        // Redirects the frames before the caller gets the stream. Nothing can slip past to the
        // real source in between, since a new stream sends nothing until a configuration gives it
        // a size.
        TesmoRemoteRendererStreamSetSendFrame_(&streams.back(), Sent::Record, &sent);
        return &streams.back();
    }
    // The stream's total since it was made, not since the last call. The statistics record must be
    // constructed before it is filled and destructed afterwards, as it owns strings.
    ZelUint32 Dropped(const TesmoRemoteRendererStream *s)
    {
        TesmoRemoteRendererStreamStats stats;
        TesmoRemoteRendererStreamStatsConstruct(&stats, ZelAllocatorGetDefault());
        EXPECT_TRUE(TesmoRemoteRendererGetStreamStats(s, &stats));
        const ZelUint32 n = stats.framesDropped;
        TesmoRemoteRendererStreamStatsDestruct(&stats);
        return n;
    }

    Owner owner;
    TesmoRemoteRenderer renderer{};
    std::vector<TesmoRemoteRendererStream> streams;
    Sent sent;
};

// Before a configuration nothing is sent. Then frames pass against a schedule at the limit: a
// late frame does not make the next, on time, look early; a frame more than half an interval
// less 2.5 ms before its time is dropped; after a pause the schedule starts again from an
// interval before the frame that ends it. Frames without a time pass, and times far apart
// compare without overflowing.
TEST_F(TesmoRemoteRendererTest, FramesArePacedAgainstAScheduleAtTheLimitAndDroppedBeforeAConfiguration)
{
    ZelLogCapture log;
    streams.reserve(1);
    const TesmoRemoteRendererStream *s = Stream();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(TesmoRemoteRendererStreamGetMaxWidth(s), 0u);
    EXPECT_EQ(TesmoRemoteRendererStreamGetMinFrameInterval(s), std::numeric_limits<ZelInt64>::max());
    SendAt(s, 640, 360, 0);
    SendAt(s, 640, 360, 40 * kMs);
    EXPECT_EQ(sent.Count(), 0u);
    // Both frames count as dropped, and the log names the size as the reason although the interval
    // is at its largest too: the 0 by 0 limit is checked before the pacing.
    EXPECT_EQ(Dropped(s), 2u);
    EXPECT_EQ(log.Count("TesmoRemoteRendererStreamSendFrame Camera could not send, overconstrained size"), 2u);

    const ZelEncoderConfiguration c = Configuration(640, 360, 33333333, ZEL_VSCCHANGE_Resolution);
    TesmoRemoteRendererStreamUpdateEncoderConfiguration(s, &c, nullptr);
    struct Step {
        ZelInt64 t;
        bool sent;
    };
    const ZelInt64 none = std::numeric_limits<ZelInt64>::max();
    // With a limit of 33.3 ms a frame may come at most 33.3 / 2 - 2.5 = 14.2 ms early. A frame
    // that passes moves the due time on by one interval from the old due time, not from its own
    // arrival; a dropped one leaves it. So 160 ms passes against 166.7 and makes 200 the next due
    // time, which 170 misses by 30 ms and 186 meets with 14 ms to spare.
    const Step steps[] = {
        {100 * kMs, true},                                // due next at 133.3 ms
        {140 * kMs, true},                                // 6.7 ms late: the next is due at 166.7, not 173.3
        {160 * kMs, true},                                // 20 ms after the late one, 6.7 ms before its time
        {170 * kMs, false},                               // 30 ms early
        {none, true},                                     // no time: the schedule stays
        {186 * kMs, true},                                // 14 ms early, within 16.7 - 2.5
        {200 * kMs, false},                               // 33.3 ms early
        {400 * kMs, true},                                // after a pause: due from 366.7 on
        {401 * kMs, true},                                // due at 400
        {402 * kMs, false},                               // due at 433.3
        {std::numeric_limits<ZelInt64>::min() + 1, false}, // far back
        {none, true},
        {std::numeric_limits<ZelInt64>::max() - 1, true},
        {std::numeric_limits<ZelInt64>::max() - 1, true}, // the due time stops short of the largest
        {std::numeric_limits<ZelInt64>::min() + 1, false},
    };
    std::size_t expected = 0;
    for (const Step &step : steps) {
        SendAt(s, 640, 360, step.t);
        // Adds 1 or 0, so the running total is checked after each frame and a failure names the
        // very step that went wrong, not just a wrong sum at the end.
        expected += step.sent;
        EXPECT_EQ(sent.Count(), expected) << step.t;
    }
    // Two frames from before the configuration and five from the table. Only the five were refused
    // for their interval, hence the smaller count in the log.
    EXPECT_EQ(Dropped(s), 7u);
    EXPECT_EQ(log.Count("could not send, overconstrained frame interval"), 5u);
}

// Sources against a limit of 30 frames a second, 300 frames each: a camera at the limit whose
// thread wakes late now and then hands on every frame, however close the late one comes to the
// next; a faster source gives 30 a second; a slower one every frame; a camera that stalls and
// then hands on the frames it owes at once loses what the schedule has no room for.
TEST_F(TesmoRemoteRendererTest, AtTheLimitEveryFrameOfALateWakingCameraPassesAndFasterSourcesAreHeldToIt)
{
    // Being 64 bits wide, it makes the products in the table 64-bit as well: 599 * T is about 20
    // thousand million, far past what an int holds.
    constexpr ZelInt64 T = 33333333;
    struct Case {
        const char *name;
        int frames;
        ZelInt64 (*at)(int k);
        std::size_t sent;
    };
    // At 60 a second every second frame is 16.7 ms early, beyond the 14.2 ms allowed, and is
    // dropped. At 45 a second the frames come at 0, 22.2, 44.4 and 66.7 ms: the second is 11.1 ms
    // early and passes, the third is 22.2 ms early and is dropped, the fourth is on time. Two of
    // three pass, 300 of 450. The late-waking cameras lose nothing, because their lateness stays
    // under one interval and so does not shift the schedule.
    const Case cases[] = {
        {"on time", 300, [](int k) { return k * T; }, 300},
        {"every 4th 12 ms late", 300, [](int k) { return k * T + (k % 4 == 0 ? 12 * kMs : 0); }, 300},
        {"every 10th 30 ms late", 300, [](int k) { return k * T + (k % 10 == 3 ? 30 * kMs : 0); }, 300},
        {"every other 10 ms late", 300, [](int k) { return k * T + (k % 2 == 1 ? 10 * kMs : 0); }, 300},
        {"60 a second", 600, [](int k) { return k * T / 2; }, 300},
        {"45 a second", 450, [](int k) { return k * T * 2 / 3; }, 300},
        {"20 a second", 200, [](int k) { return k * T * 3 / 2; }, 200},
        // Frames 1 to 3 of every 30 come with frame 4: two of the four pass.
        {"a 100 ms stall every second", 300, [](int k) { return k % 30 >= 1 && k % 30 <= 3 ? (k - k % 30 + 4) * T : k * T; }, 280},
    };
    // One place per case, as each case takes a new stream. A schedule left over from the previous
    // case would otherwise decide the first frames of the next.
    streams.reserve(std::size(cases));
    const ZelEncoderConfiguration c = Configuration(64, 36, T, ZEL_VSCCHANGE_Resolution);
    for (const Case &k : cases) {
        const TesmoRemoteRendererStream *s = Stream();
        ASSERT_NE(s, nullptr);
        TesmoRemoteRendererStreamUpdateEncoderConfiguration(s, &c, nullptr);
        // `sent` is shared by all the streams of the fixture, so the case counts from here. The
        // dropped count needs no such baseline: it belongs to the new stream.
        const std::size_t before = sent.Count();
        for (int i = 0; i < k.frames; ++i) SendAt(s, 64, 36, 1000 * kMs + k.at(i));
        EXPECT_EQ(sent.Count() - before, k.sent) << k.name;
        EXPECT_EQ(Dropped(s), ZelUint32(k.frames - k.sent)) << k.name;
    }
}

// Frames within the limits go on as they are; larger ones are resized to the limits in I420.
TEST_F(TesmoRemoteRendererTest, FramesWithinTheLimitsGoOnUnchangedAndLargerOnesAreResized)
{
    streams.reserve(1);
    const TesmoRemoteRendererStream *s = Stream();
    ASSERT_NE(s, nullptr);
    // An interval of 0 turns pacing off in effect, so the two frames, one nanosecond apart, can
    // only differ in how their size is treated.
    const ZelEncoderConfiguration c = Configuration(640, 360, 0, ZEL_VSCCHANGE_Resolution);
    TesmoRemoteRendererStreamUpdateEncoderConfiguration(s, &c, nullptr);
    ZelVideoFrame small = Frame(640, 360, 0, "NV12");
    TesmoRemoteRendererStreamSendFrame(s, &small);
    SendAt(s, 1280, 720, 1);
    ASSERT_EQ(sent.Count(), 2u);
    // The same underlying object, not an equal copy: a frame that is exactly at the limit passes
    // without conversion and keeps its NV12 format. `small` is still held here, so its address
    // cannot have been reused by the resized frame.
    EXPECT_EQ(sent.frames[0].object, small.base.sp.object);
    EXPECT_EQ(sent.frames[0].format, Format("NV12").code);
    EXPECT_EQ(sent.frames[1].width, 640u);
    EXPECT_EQ(sent.frames[1].height, 360u);
    EXPECT_EQ(sent.frames[1].format, Format("I420").code);
    ZelVideoFrameDestruct(&small);

    TesmoRemoteRendererStreamStats stats;
    TesmoRemoteRendererStreamStatsConstruct(&stats, ZelAllocatorGetDefault());
    TesmoRemoteRendererGetStreamStats(s, &stats);
    // `width` and `height` tell what was sent, `lastWidth` and `lastHeight` what came in. For the
    // second frame that is 640 by 360 against 1280 by 720.
    EXPECT_EQ(stats.width, 640u);
    EXPECT_EQ(stats.height, 360u);
    EXPECT_EQ(stats.lastWidth, 1280u);
    EXPECT_EQ(stats.lastHeight, 720u);
    EXPECT_EQ(stats.framesDropped, 0u);
    EXPECT_EQ(stats.fps, 0u);
    TesmoRemoteRendererStreamStatsDestruct(&stats);
}

// Each configuration's changes reach what they name: the limits with their log line, the
// encoder's settings by payload name, nothing past a zero size, and a share sent in one layer.
TEST_F(TesmoRemoteRendererTest, ConfigurationsSetTheLimitsAndReachTheEncoderByPayloadName)
{
    streams.reserve(2);
    const TesmoRemoteRendererStream *camera = Stream();
    const TesmoRemoteRendererStream *share = Stream(ZEL_SOURCETYPE_NoninteractiveVideo, "Share");
    ASSERT_NE(share, nullptr);
    // These arrays are the plug-ins themselves as far as the doubles can tell. The payload name
    // beside them in each case picks the row; the array's text only shows which plug-in was
    // called.
    char h264[] = "H264-SVC", vp8[] = "VP8", vp9[] = "VP9", other[] = "AV1";
    struct Case {
        const TesmoRemoteRendererStream *stream;
        ZelEncoderConfiguration configuration;
        const char *payload;
        char *plugIn;
        std::vector<std::string> calls;
        std::vector<std::string> lines;
    };
    const ZelUint32 all = ZEL_VSCCHANGE_Resolution | ZEL_VSCCHANGE_OperatingMode | ZEL_VSCCHANGE_EncodingThreads | ZEL_VSCCHANGE_MinBitRate;
    // The cases run in order on the same streams, so limits carry over. A zero width is still
    // stored and logged but ends the update before the encoder. VP8 logs its operating mode yet
    // only the thread setter is called. The lower-case "vp9" matches no family, so nothing is
    // called. Frame rates in the lines are a second divided by the interval: 200000000 gives 5.
    const Case cases[] = {
        {camera, Configuration(1280, 720, 33333333, ZEL_VSCCHANGE_Resolution), "H264-SVC", h264, {},
         {"TesmoRemoteRendererStreamUpdateEncoderConfiguration Camera width: 1280, height: 720, framerate: 30",
          "TesmoRemoteRendererStreamUpdateEncoderConfiguration Failed to get Encoder Operating Mode"}},
        {camera, Configuration(1280, 720, 33333333, 0), "H264-SVC", h264, {},
         {"TesmoRemoteRendererStreamUpdateEncoderConfiguration Failed to get Encoder Operating Mode"}},
        {camera, Configuration(0, 720, 33333333, all), "H264-SVC", h264, {},
         {"TesmoRemoteRendererStreamUpdateEncoderConfiguration Camera over constrainted width: 0, height: 720, framerate: 30"}},
        {camera, Configuration(640, 360, 66666666, ZEL_VSCCHANGE_OperatingMode | ZEL_VSCCHANGE_EncodingThreads), "VP8", vp8,
         {"VP8 threads 3"},
         {"TesmoRemoteRendererStreamUpdateEncoderConfiguration Camera setting VP8 operating mode",
          "TesmoRemoteRendererStreamUpdateEncoderConfiguration Camera setting VP8 encoder threads to 3"}},
        {camera, Configuration(640, 360, 66666666, all), "VP9", vp9, {"VP9 mode", "VP9 threads 3", "VP9 min 64000"}, {}},
        {camera, Configuration(640, 360, 66666666, all), "vp9", other, {}, {}},
        {share, Configuration(1920, 1080, 200000000, all), "H264-SVC", h264,
         {"H264-SVC mode", "H264-SVC threads 3", "H264-SVC min 64000"},
         {"TesmoRemoteRendererStreamUpdateEncoderConfiguration Share width: 1920, height: 1080, framerate: 5"}},
    };
    for (const Case &c : cases) {
        // A new capture and a new record for each case, so that a line expected once is not also
        // counted from an earlier case.
        ZelLogCapture log;
        g_calls = Calls{};
        const TesmoRemoteRendererEncoder_ encoder = {c.payload, c.plugIn};
        TesmoRemoteRendererStreamUpdateEncoderConfiguration(c.stream, &c.configuration, &encoder);
        EXPECT_EQ(g_calls.seen, c.calls) << c.payload << " " << c.configuration.changes;
        for (const std::string &line : c.lines) EXPECT_EQ(log.Count(line), 1u) << line;
        // Without the resolution bit the limits keep their earlier values, so they are compared
        // only where the case sets them.
        if (c.configuration.changes & ZEL_VSCCHANGE_Resolution) {
            EXPECT_EQ(TesmoRemoteRendererStreamGetMaxWidth(c.stream), c.configuration.width);
            EXPECT_EQ(TesmoRemoteRendererStreamGetMinFrameInterval(c.stream), c.configuration.frameInterval);
        }
    }
    // The share's encoder got one layer; what the stream keeps is what the conference chose.
    EXPECT_EQ(g_calls.scalability, 0u);
    g_calls = Calls{};
    // No encoder means no setter call, which the exact list of calls below confirms. The next call
    // does bring one, and the camera's last configuration is applied to it in full with
    // scalability 2, since a camera is not held to one layer. It is accepted under "H264" as well
    // as "H264-SVC".
    TesmoRemoteRendererStreamOnEncoderCreated(camera, nullptr);
    const TesmoRemoteRendererEncoder_ camEncoder = {"H264", h264};
    TesmoRemoteRendererStreamOnEncoderCreated(camera, &camEncoder);
    EXPECT_EQ(g_calls.scalability, 2u);
    EXPECT_EQ(g_calls.seen, (std::vector<std::string>{"H264-SVC mode", "H264-SVC threads 3", "H264-SVC min 64000"}));
}

// The library's own H.264 SVC plug-in takes a share's operating mode in one layer.
TEST_F(TesmoRemoteRendererTest, TheH264SvcPlugInTakesAShareInOneLayer)
{
    // SetUp installed the doubles, which would read the real plug-in as text. Null puts the
    // library's own setters back.
    TesmoRemoteRendererSetEncoderTable_(nullptr);
    streams.reserve(1);
    const TesmoRemoteRendererStream *share = Stream(ZEL_SOURCETYPE_NoninteractiveVideo, "Share");
    ASSERT_NE(share, nullptr);
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelString id;
    ZelStringConstructCStr(&id, "share-1", heap);
    ZelSource source;
    ASSERT_NE(ZelSourceConstruct(&source, ZEL_SOURCETYPE_NoninteractiveVideo, &id, heap), nullptr);
    ZelStringDestruct(&id);
    ZelMedia media;
    ASSERT_NE(ZelMediaConstruct(&media, ZEL_MEDIATYPE_Video, "H264-SVC", heap), nullptr);
    ZelH264SvcEncoderPlugIn plugIn;
    ASSERT_NE(ZelH264SvcEncoderPlugInConstruct(&plugIn, &source, &media, nullptr, 0, heap), nullptr);
    ZelLogCapture log;
    const ZelEncoderConfiguration c =
        Configuration(1280, 720, 200000000, ZEL_VSCCHANGE_Resolution | ZEL_VSCCHANGE_OperatingMode | ZEL_VSCCHANGE_EncodingThreads);
    const TesmoRemoteRendererEncoder_ encoder = {"H264-SVC", &plugIn};
    TesmoRemoteRendererStreamUpdateEncoderConfiguration(share, &c, &encoder);
    // Complexity 2 and bitrate 1 arrive as configured; the third value is the scalability, lowered
    // from 2 to 0 because the source is a share.
    EXPECT_EQ(log.Count("layer(s) to (2, 1, 0)"), 1u);
    ZelH264SvcEncoderPlugInDestruct(&plugIn);
    ZelMediaDestruct(&media);
    ZelSourceDestruct(&source);
}

// The library's own VP9 SVC plug-in, handed on as the call hands its sender's encoder, takes a
// stream's operating mode (a share's in one layer), thread count and minimum rate through the
// library's table: read back from its encoder's configuration. Under the name the endpoint's own
// codec list offers it (what its streams carry) and under the plain "VP9".
TEST_F(TesmoRemoteRendererTest, TheVp9SvcPlugInTakesTheModeThreadsAndMinimumRate)
{
    // As above, the real setters are needed before a real plug-in is passed.
    TesmoRemoteRendererSetEncoderTable_(nullptr);
    ZelAllocator *heap = ZelAllocatorGetDefault();
    // Kept as a string of its own because the codec lists it is read from are destroyed at the end
    // of the block below.
    std::string offered;
    {
        ZelVector_TesmoCodecVideo video;
        ZelVector_TesmoCodecAudio audio;
        ZelVector_TesmoCodecVideoConstruct(&video, heap);
        ZelVector_TesmoCodecAudioConstruct(&audio, heap);
        TesmoCodecRegisterAll_(&video, &audio, heap);
        for (std::size_t i = 0; i < ZelVector_TesmoCodecVideoSize(&video); ++i) {
            const TesmoCodecVideo *codec = ZelVector_TesmoCodecVideoAt(&video, i);
            // The codec is found by its plug-in and not by a name written here, so the test
            // follows the endpoint if the offered name changes.
            if (TesmoCodecVideoGetEncoderPlugIn(codec) == ZelVp9SvcEncoderPlugInGet()) offered = TesmoCodecVideoGetName(codec);
        }
        ZelVector_TesmoCodecAudioDestruct(&audio);
        ZelVector_TesmoCodecVideoDestruct(&video);
    }
    ASSERT_FALSE(offered.empty()) << "the endpoint offers its VP9 plug-in";
    // Two payload names times two kinds of source make four streams.
    streams.reserve(4);
    // Has to succeed before the first VP9 plug-in is constructed; the matching call at the end
    // comes after the last one is destructed.
    ASSERT_TRUE(ZelVp9SvcPlugInInitialize());
    const struct {
        ZelSourceType type;
        const char *name;
        ZelVideoOperatingModeLevel scalability;
    } kinds[] = {{ZEL_SOURCETYPE_InteractiveVideo, "Camera", ZelVideoOperatingModeLevel(2)},
                 {ZEL_SOURCETYPE_NoninteractiveVideo, "Share", ZelVideoOperatingModeLevel(0)}};
    for (const std::string &payload : {offered, std::string("VP9")}) {
        for (const auto &c : kinds) {
            SCOPED_TRACE(payload + " " + c.name);
            const TesmoRemoteRendererStream *stream = Stream(c.type, c.name);
            ASSERT_NE(stream, nullptr);
            ZelString id;
            ZelStringConstructCStr(&id, "source-1", heap);
            ZelSource source;
            ASSERT_NE(ZelSourceConstruct(&source, c.type, &id, heap), nullptr);
            ZelStringDestruct(&id);
            ZelMedia media;
            ASSERT_NE(ZelMediaConstruct(&media, ZEL_MEDIATYPE_Video, payload.c_str(), heap), nullptr);
            ZelVp9SvcEncoderPlugIn plugIn;
            ASSERT_NE(ZelVp9SvcEncoderPlugInConstruct(&plugIn, &source, &media, nullptr, 0, heap), nullptr);
            // As the call takes its sender's encoder; one not handed on reaches the stream as none.
            TesmoRemoteRendererEncoder_ encoder;
            EXPECT_TRUE(TesmoRemoteRendererEncoderOf_(&plugIn, &encoder)) << "the VP9 plug-in is handed on";
            EXPECT_EQ(std::string(encoder.payloadName != nullptr ? encoder.payloadName : ""), payload);
            ZelLogCapture log;
            const ZelEncoderConfiguration configuration = Configuration(
                1280, 720, 33333333, ZEL_VSCCHANGE_Resolution | ZEL_VSCCHANGE_OperatingMode | ZEL_VSCCHANGE_EncodingThreads | ZEL_VSCCHANGE_MinBitRate);
            // An encoder without a plug-in is passed as null, so a failed lookup shows up as
            // failed expectations rather than as a setter called on nothing.
            TesmoRemoteRendererStreamUpdateEncoderConfiguration(stream, &configuration, encoder.plugIn != nullptr ? &encoder : nullptr);
            EXPECT_EQ(log.Count("TesmoRemoteRendererStreamUpdateEncoderConfiguration " + std::string(c.name) + " setting " + payload +
                                " operating mode"),
                      1u);

            // Held until the last value is checked, because the pointers read below lead into the
            // encoder's live configuration, which could change under them.
            ZelMutexLock(&plugIn.encoder.cfgMutex);
            const ZelVp9EncoderConfigS0Impl *settings = ZEL_READ(ZelVp9EncoderConfig, &plugIn.encoder.cfg);
            const ZelVideoOperatingModeS0Impl *mode = ZEL_READ(ZelVideoOperatingMode, &settings->currentOperatingMode);
            EXPECT_EQ(mode->complexity, ZelVideoOperatingModeLevel(2));
            EXPECT_EQ(mode->bitrate, ZelVideoOperatingModeLevel(1));
            // The only value that depends on the kind of source: 2 for the camera, 0 for the
            // share.
            EXPECT_EQ(mode->scalability, c.scalability);
            EXPECT_EQ(mode->framerate, ZelVideoOperatingModeLevel(2));
            EXPECT_EQ(settings->maxThreads, 3);
            const auto *layer = ZEL_READ(ZelVp9EncoderDependencyLayerConfig, &settings->dependencyLayerConfigs.begin[0]);
            const auto *basic = ZEL_READ(ZelVideoEncoderDependencyLayerConfig, &layer->basicDLyrCfg);
            const auto *quality = ZEL_READ(ZelVideoEncoderQualityLayerConfig, &basic->qualityLayerConfigs.begin[0]);
            const auto *rate = ZEL_READ(ZelVideoRateController, &quality->rateController);
            EXPECT_EQ(rate->maxTargetLayerRate, 64u) << "64000 bit/s in kbit/s";
            ZelMutexUnlock(&plugIn.encoder.cfgMutex);

            ZelVp9SvcEncoderPlugInDestruct(&plugIn);
            ZelMediaDestruct(&media);
            ZelSourceDestruct(&source);
        }
    }
    ZelVp9SvcPlugInUninitialize();
}

// A configuration that comes before the encoder waits for it; an encoder before any
// configuration changes nothing.
TEST_F(TesmoRemoteRendererTest, AConfigurationBeforeTheEncoderIsAppliedWhenTheEncoderComes)
{
    streams.reserve(1);
    const TesmoRemoteRendererStream *s = Stream();
    ASSERT_NE(s, nullptr);
    char vp9[] = "VP9";
    const TesmoRemoteRendererEncoder_ encoder = {"VP9", vp9};
    // With no configuration kept there is nothing to apply, and the limits stay at 0 by 0. The
    // encoder is not remembered for later either: the update below is given null and reports that
    // it has none.
    TesmoRemoteRendererStreamOnEncoderCreated(s, &encoder);
    EXPECT_TRUE(g_calls.seen.empty());
    EXPECT_EQ(TesmoRemoteRendererStreamGetMaxWidth(s), 0u);
    ZelLogCapture log;
    const ZelEncoderConfiguration c = Configuration(640, 360, 33333333, ZEL_VSCCHANGE_Resolution | ZEL_VSCCHANGE_EncodingThreads);
    TesmoRemoteRendererStreamUpdateEncoderConfiguration(s, &c, nullptr);
    EXPECT_EQ(log.Count("TesmoRemoteRendererStreamUpdateEncoderConfiguration Failed to get Encoder"), 1u);
    EXPECT_TRUE(g_calls.seen.empty());
    TesmoRemoteRendererStreamOnEncoderCreated(s, &encoder);
    // Only the thread count was marked as changed, so the mode and the minimum rate, though filled
    // in, are not passed on. The size limit concerns the stream and not the encoder.
    EXPECT_EQ(g_calls.seen, (std::vector<std::string>{"VP9 threads 3"}));
}

// A disabled renderer's streams hand nothing on and stop nothing; an enabled one's stream stops
// its source once.
TEST_F(TesmoRemoteRendererTest, ADisabledRendererHandsNothingOnAndStopsNothing)
{
    streams.reserve(2);
    const TesmoRemoteRendererStream *a = Stream(ZEL_SOURCETYPE_InteractiveVideo, "A");
    const TesmoRemoteRendererStream *b = Stream(ZEL_SOURCETYPE_InteractiveVideo, "B");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(TesmoRemoteRendererStreamIsForRenderer(a, &renderer));
    EXPECT_EQ(std::string(ZelStringCStr(TesmoRemoteRendererGetId(&renderer))), "room-1");
    EXPECT_EQ(ZelLocalSourceGetRegistrationState(TesmoRemoteRendererStreamGetLocalSource_(a)), ZEL_LOCALSOURCE_STATE_Registered);
    // Disabling takes the source out of the session. The second call finds that already done and
    // still answers true, so callers may repeat it.
    EXPECT_TRUE(TesmoRemoteRendererStreamDisable(a));
    EXPECT_NE(ZelLocalSourceGetRegistrationState(TesmoRemoteRendererStreamGetLocalSource_(a)), ZEL_LOCALSOURCE_STATE_Registered);
    EXPECT_TRUE(TesmoRemoteRendererStreamDisable(a));

    const ZelEncoderConfiguration c = Configuration(640, 360, 0, ZEL_VSCCHANGE_Resolution);
    // Gives `b` a usable size and no pacing before the renderer is disabled. Without it the frames
    // below would be refused for their size, and the test would prove nothing about disabling.
    TesmoRemoteRendererStreamUpdateEncoderConfiguration(b, &c, nullptr);
    EXPECT_FALSE(TesmoRemoteRendererDisable(&renderer));
    EXPECT_FALSE(TesmoRemoteRendererStreamDisable(b));
    EXPECT_EQ(ZelLocalSourceGetRegistrationState(TesmoRemoteRendererStreamGetLocalSource_(b)), ZEL_LOCALSOURCE_STATE_Registered);
    SendAt(b, 640, 360, 0);
    SendAt(b, 1280, 720, 1);
    EXPECT_EQ(sent.Count(), 0u);
    // Frames that arrive after the disabling are ignored rather than counted as dropped. One was
    // within the limits and one would have needed resizing, so both paths are covered.
    EXPECT_EQ(Dropped(b), 0u);
    // No stream joins a disabled renderer.
    ZelLocalSource source{};
    ASSERT_NE(ZelLocalSourceImplConstruct(&source, ZEL_SOURCETYPE_InteractiveVideo, nullptr, "C", 0, session->get(), &owner.ops,
                                          ZelAllocatorGetDefault()),
              nullptr);
    TesmoRemoteRendererStream late;
    // The refused stream takes nothing over: `late` must not be destructed, and the source is
    // still the test's to release.
    EXPECT_EQ(TesmoRemoteRendererStreamConstruct_(&late, &renderer, "C", 2, &source, ZelAllocatorGetDefault()), nullptr);
    ZelLocalSourceDestruct(&source);
}

// Constraints reach the local source marked as the stream's; the camera-control capability
// offers nudges of pan, tilt and zoom under its target id.
TEST_F(TesmoRemoteRendererTest, ConstraintsAndCameraControlReachTheLocalSource)
{
    streams.reserve(1);
    const TesmoRemoteRendererStream *s = Stream();
    ASSERT_NE(s, nullptr);
    const ZelLocalSource *source = TesmoRemoteRendererStreamGetLocalSource_(s);
    // The handle 12345 is a placeholder that must not survive. The stream replaces it with the
    // address of its own core, and the check below looks for that address.
    const ZelLocalSourceConstraints constraints = {ZEL_LOCALSOURCECONSTRAINTS_Video, 12345};
    EXPECT_TRUE(TesmoRemoteRendererStreamSetConstraints(s, &constraints));
    const ZelLocalSourceConstraints *kept = ZelLocalSourceGetConstraints(source);
    EXPECT_EQ(kept->kind, ZEL_LOCALSOURCECONSTRAINTS_Video);
    EXPECT_EQ(kept->sourceHandle, reinterpret_cast<uintptr_t>(&static_cast<TesmoRemoteRendererStreamImpl *>(s->object)->self.core));

    ZelString target;
    ZelStringConstructCStr(&target, "camera-7", ZelAllocatorGetDefault());
    EXPECT_TRUE(TesmoRemoteRendererStreamSetCameraControlCapability(s, &target));
    // Released before the id is read back, so the source's remote control cannot depend on the
    // caller's string.
    ZelStringDestruct(&target);
    const ZelRemoteControl &control = ZelLocalSourceGetSource(source)->remoteControl;
    EXPECT_EQ(std::string(ZelStringCStr(&control.id)), "camera-7");
    EXPECT_EQ(ZelRemoteControlGetParameterCount(&control), 3u);
    for (const char *p : {"pan", "tilt", "zoom"}) {
        const ZelRemoteControlParameter *parameter = ZelRemoteControlFindParameter(&control, p);
        ASSERT_NE(parameter, nullptr) << p;
        EXPECT_EQ(std::string(ZelStringCStr(&parameter->mode)), "nudge");
    }
    // Without an encoder the statistics name no codec.
    TesmoRemoteRendererStreamStats stats;
    TesmoRemoteRendererStreamStatsConstruct(&stats, ZelAllocatorGetDefault());
    TesmoRemoteRendererGetStreamStats(s, &stats);
    EXPECT_EQ(ZelStringLength(&stats.codecName), 0u);
    EXPECT_NE(ZelStringLength(&stats.name), 0u);
    TesmoRemoteRendererStreamStatsDestruct(&stats);
}

TEST_F(TesmoRemoteRendererTest, RefusedMemoryLeavesNoRendererOrStreamBehind)
{
    // The body runs under allocators that refuse memory, so a failed construction is an expected
    // outcome and not an error. Whatever was built has to be released on each path; when the id
    // itself is refused there is nothing to release yet.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelString id;
        if (ZelStringConstructCStr(&id, "call-7", ledger) == nullptr) return;
        TesmoRemoteRenderer r;
        if (TesmoRemoteRendererConstruct_(&r, &id, ledger) != nullptr) {
            EXPECT_EQ(std::string(ZelStringCStr(TesmoRemoteRendererGetName(&r))), "call-7");
            ZelSharedPtrDestruct(&r);
        }
        ZelStringDestruct(&id);
    });
    // Only the source and the stream draw on the refusing allocator; the renderer is the fixture's
    // and outlives them. A stream that was made must have its source registered, and it is
    // disabled before release so that the source leaves the session first.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelLocalSource source{};
        if (ZelLocalSourceImplConstruct(&source, ZEL_SOURCETYPE_InteractiveVideo, nullptr, "Camera", 0, session->get(), &owner.ops,
                                        ledger) == nullptr)
            return;
        TesmoRemoteRendererStream s;
        if (TesmoRemoteRendererStreamConstruct_(&s, &renderer, "Camera", 2, &source, ledger) != nullptr) {
            EXPECT_EQ(ZelLocalSourceGetRegistrationState(&source), ZEL_LOCALSOURCE_STATE_Registered);
            TesmoRemoteRendererStreamDisable(&s);
            ZelSharedPtrDestruct(&s);
        }
        ZelLocalSourceDestruct(&source);
    });
}

// Frames from a capture thread race configurations and the renderer's disabling: nothing reaches
// the source after the disabling returned.
class ThreadsTesmoRemoteRenderer : public TesmoRemoteRendererTest {};

TEST_F(ThreadsTesmoRemoteRenderer, FramesRaceConfigurationsAndDisabling)
{
    streams.reserve(1);
    const TesmoRemoteRendererStream *s = Stream();
    ASSERT_NE(s, nullptr);
    std::atomic<bool> stop{false};
    // Counts attempts to send, whether or not the frame was handed on, so it keeps rising after
    // the renderer is disabled. The test relies on that to know that frames were still being
    // tried.
    std::atomic<int> rounds{0};
    std::thread capture([&] {
        ZelVideoFrame f = Frame(320, 180, 0);
        // Steps of 40 ms are longer than the 33.3 ms limit, so pacing holds no frame back. The
        // loop reuses one frame and only moves its time on.
        for (ZelInt64 t = 0; !stop.load(); t += 40 * kMs) {
            ZelMediaFrameSetTimes(&f.base, t, t);
            TesmoRemoteRendererStreamSendFrame(s, &f);
            rounds.fetch_add(1);
        }
        ZelVideoFrameDestruct(&f);
    });
    for (int i = 0; i < 200; ++i) {
        // Limits alternate between 160 by 90 and 320 by 180 while the frames stay at 320 by 180,
        // so the race covers both the resizing and the unchanged path.
        const ZelEncoderConfiguration c = Configuration(i % 2 ? 320 : 160, i % 2 ? 180 : 90, 33333333, ZEL_VSCCHANGE_Resolution);
        TesmoRemoteRendererStreamUpdateEncoderConfiguration(s, &c, nullptr);
    }
    while (rounds.load() < 50) std::this_thread::yield();
    TesmoRemoteRendererDisable(&renderer);
    // Taken as soon as the disabling returns. A send already under way must have finished by then;
    // one that ended later would raise the count and fail the comparison at the end.
    const std::size_t atDisable = sent.Count();
    const int roundsAtDisable = rounds.load();
    while (rounds.load() < roundsAtDisable + 20) std::this_thread::yield();
    // Set only after 20 more rounds, so frames really were offered to the disabled renderer. The
    // join comes before the comparison, so no send can still be running when the count is read.
    stop = true;
    capture.join();
    EXPECT_EQ(sent.Count(), atDisable);
}

} // namespace
} // namespace tesmo_remote_renderer_test
