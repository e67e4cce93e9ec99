// The division of a session's send bandwidth: the delay share curve at its points, the three
// rounds over a class's shown senders, an encoder short of its minimum paused once and resumed
// when a round reaches it again, a round without bandwidth changing nothing, shares weighed by
// the senders' measured use, the kept rounds' measured rates, the estimator's feedback leaving
// by the video connection, and what showing a source tells its encoder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelCodecRegistry.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Client/ZelUser_test.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"
#include "client/ZelAudioEncoderDouble.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace {

TEST(BandwidthReallocation, DelaySharesFollowTheCurve)
{
    const struct {
        ZelUint32 delayMs, share;
    } cases[] = {{0, 5},     {10, 5},     {19, 5},     {20, 10},    {35, 13},   {50, 20},   {300, 30},
                 {400, 40},  {500, 50},   {600, 60},   {750, 67},   {900, 75},  {950, 87},  {1000, 100},
                 {5000, 100}, {0xFFFFFFFFu, 100}};
    for (const auto &c : cases) EXPECT_EQ(ZelBandwidthReallocationDelayShare(c.delayMs), c.share) << c.delayMs;
}

// Interactive-video senders of a gathered session, each with a maximum and optionally an
// encoder (the audio double, given a bit-rate range) whose minimum the division must respect.
class Reallocation : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zeltest::InitializeClientOnce(); }
    void SetUp() override
    {
        ASSERT_TRUE(bed.ok());
        ASSERT_TRUE(gathered.ok());
        zeltest::AudioEncoderDouble::Get().Reset();
        table = *zeltest::AudioEncoderDouble::Table();
        table.getBitRateRange = [](ZelClientPlugInHost *, ZelUint32 *lo, ZelUint32 *hi) {
            *lo = 200000;
            *hi = 2000000;
        };
        ASSERT_NE(ZelCodecRegistryConstruct(&registry, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelCodecRegistrySetEncoder(&registry, "RANGED", &table, &table));
        gathered.get()->codecRegistry = &registry;
    }
    void TearDown() override
    {
        for (ZelClientSender *s : senders) ZelClientMediaSessionUnregisterLocalSource(gathered.get(), &s->source.id);
        ZelCodecRegistryDestruct(&registry);
    }
    ZelClientSender *Add(const char *id, ZelUint32 ssrc, ZelInt32 maximum, bool encoder)
    {
        zeltest::SourceList list{{id, ZEL_SOURCETYPE_InteractiveVideo, ssrc, id}};
        ZelInt result = -1;
        ZelClientSender *s = ZelClientMediaSessionRegisterLocalSource(gathered.get(), list.get()->begin, nullptr, nullptr, &result);
        if (s == nullptr) return nullptr;
        senders.push_back(s);
        s->enabled = true;
        s->preferredBitRate = maximum;
        if (encoder) {
            ZelMedia codec;
            ZelMediaConstruct(&codec, ZEL_MEDIATYPE_Audio, "RANGED", ZelAllocatorGetDefault());
            ZelMediaGetImpl(&codec)->clockRate = 8000;
            const bool selected = ZelClientSenderSelectCodec(s, &codec, 96);
            ZelMediaDestruct(&codec);
            if (!selected) return nullptr;
        }
        return s;
    }

    zeltest::MediaConnectionBed bed;
    zeltest::GatheredSession gathered{bed};
    ZelAudioEncoderPlugIn table{};
    ZelCodecRegistry registry;
    std::vector<ZelClientSender *> senders;
};

TEST_F(Reallocation, SendersShareByTheirMaximumsAndZeroPausesEveryOne)
{
    ZelClientSender *a = Add("a", 100, 1000000, false);
    ZelClientSender *b = Add("b", 200, 500000, false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->hasSent = b->hasSent = true;
    // Ratios 66 % and 33 % of 900 kbps.
    ZelClientMediaSessionSetTargetEncodeBitRate(gathered.get(), 1, 900000);
    EXPECT_EQ(a->targetBitRate, 594000u);
    EXPECT_EQ(b->targetBitRate, 297000u);
    EXPECT_EQ(gathered.get()->targetEncodeBitRate[1], 900000u);
    // More than both maximums: each is held at its own, the rest kept back.
    ZelClientMediaSessionSetTargetEncodeBitRate(gathered.get(), 1, 3000000);
    EXPECT_EQ(a->targetBitRate, 1000000u);
    EXPECT_EQ(b->targetBitRate, 500000u);
    ZelClientMediaSessionSetTargetEncodeBitRate(gathered.get(), 1, 0);
    EXPECT_EQ(a->targetBitRate, 0u);
    EXPECT_EQ(b->targetBitRate, 0u);
    EXPECT_TRUE(a->encodingPaused);
    EXPECT_TRUE(b->encodingPaused);
    // Another class is not touched.
    ZelClientMediaSessionSetTargetEncodeBitRate(gathered.get(), 2, 100000);
    EXPECT_EQ(a->targetBitRate, 0u);
}

TEST_F(Reallocation, AnEncoderShortOfItsMinimumPausesOnceAndResumesWhenReached)
{
    ZelClientSender *cam = Add("cam", 300, 1000000, true);
    ASSERT_NE(cam, nullptr);
    cam->hasSent = true;
    ZelLogCapture log;
    const std::string pausing = "Pausing encoder for source: cam because there aren't enough bits. need: 200000, avail: 100000, total bitrate: 100000";
    ZelClientMediaSessionSetTargetEncodeBitRate(gathered.get(), 1, 100000);
    EXPECT_EQ(cam->targetBitRate, 0u);
    EXPECT_TRUE(cam->encodingPaused);
    EXPECT_EQ(log.Count(pausing), 1u);
    EXPECT_EQ(log.Count("NonintVideo : tx-br"), size_t(ZEL_BANDWIDTHREALLOCATION_Snapshots)) << "the stored rounds come with it";
    ZelClientMediaSessionSetTargetEncodeBitRate(gathered.get(), 1, 100000); // still short: no second pause
    EXPECT_EQ(log.Count("Pausing encoder for source: cam"), 1u);
    EXPECT_EQ(log.Count("Encoding resumed for source: cam"), 0u);
    ZelClientMediaSessionSetTargetEncodeBitRate(gathered.get(), 1, 199950); // 50 bps short: rounded up
    EXPECT_EQ(cam->targetBitRate, 200000u);
    EXPECT_FALSE(cam->encodingPaused);
    EXPECT_EQ(log.Count("Encoding resumed for source: cam"), 1u);
}

// Only a sender that has sent is paused, by a class given nothing or by a share short of its
// encoder's minimum. One that has not sent yet keeps its frames going to its encoder: an encoder
// that learns its picture size from its first frame (the H.264 one) gives no maximum before it,
// so the class would be given nothing, and a paused sender would wait for that maximum for ever.
TEST_F(Reallocation, ASenderThatHasNotSentIsNotPausedSoItsFirstFramesReachItsEncoder)
{
    const struct {
        bool hasSent, pausedByZero, pausedWhenShort;
    } kCases[] = {{false, false, false}, {true, true, true}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.hasSent ? "has sent" : "has not sent");
        // An encoder that does not know its size yet, and one short of its minimum below.
        ZelClientSender *cam = Add("cam", 300, 0, true);
        ASSERT_NE(cam, nullptr);
        cam->hasSent = c.hasSent;
        ZelClientMediaSessionSetTargetEncodeBitRate(gathered.get(), 1, 0);
        EXPECT_EQ(cam->targetBitRate, 0u);
        EXPECT_EQ(bool(cam->encodingPaused), c.pausedByZero);
        // Without a maximum, a class's bit rate reaches no sender.
        ZelClientMediaSessionSetTargetEncodeBitRate(gathered.get(), 1, 100000);
        EXPECT_EQ(bool(cam->encodingPaused), c.pausedByZero);
        cam->encodingPaused = false;
        cam->preferredBitRate = 1000000;
        ZelClientMediaSessionSetTargetEncodeBitRate(gathered.get(), 1, 100000);
        EXPECT_EQ(cam->targetBitRate, 0u);
        EXPECT_EQ(bool(cam->encodingPaused), c.pausedWhenShort);
        ZelClientMediaSessionUnregisterLocalSource(gathered.get(), &cam->source.id);
        senders.clear();
    }
}

// Sums over the senders of a type that have sent: nominal rates (0 without an encoder),
// preferred rates (-1 without an encoder, which the unsigned sum wraps over).
TEST_F(Reallocation, BitRateSumsCountTheSendersOfTheTypeThatHaveSent)
{
    table.getNominalBitRate = [](ZelClientPlugInHost *) -> ZelUint32 { return 64000; };
    table.getPreferredBitRate = [](ZelClientPlugInHost *) -> ZelUint32 { return 96000; };
    ZelClientSender *a = Add("a", 100, -1, true);
    ZelClientSender *b = Add("b", 200, -1, false);
    ZelClientSender *quiet = Add("c", 300, -1, true);
    ASSERT_TRUE(a != nullptr && b != nullptr && quiet != nullptr);
    a->hasSent = b->hasSent = true;
    quiet->hasSent = false;
    ZelClientMediaSession *m = gathered.get();
    EXPECT_EQ(ZelClientMediaSessionGetNominalBitRateSum(m, ZEL_SOURCETYPE_InteractiveVideo), 64000u);
    EXPECT_EQ(ZelClientMediaSessionGetPreferredBitRateSum(m, ZEL_SOURCETYPE_InteractiveVideo), 96000u - 1u);
    EXPECT_EQ(ZelClientMediaSessionGetNominalBitRateSum(m, ZEL_SOURCETYPE_InteractiveAudio), 0u);
}

// What a rate-shaper category's senders add up to: the shown ones are counted and give their
// preferred rates (their own, else the encoder's) and the first one's sent frame rate; every
// encoder of the category adds its bit-rate range.
TEST_F(Reallocation, CategoryQueriesReadTheCategorysSenders)
{
    zeltest::VirtualClock clock; // the frames of "the last second" stay in it
    table.getPreferredBitRate = [](ZelClientPlugInHost *) -> ZelUint32 { return 96000; };
    ZelClientSender *a = Add("a", 100, -1, true);
    ZelClientSender *b = Add("b", 200, 5000, false);
    ZelClientSender *c = Add("c", 300, -1, true);
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    a->enabled = false; // not shown: its frames and rate do not count
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    for (ZelUint frame = 1; frame <= 5; ++frame) ZelFrameRateTrackerUpdateWithTime(&a->sentFrameRateTracker, frame * 3000, now);
    for (ZelUint frame = 1; frame <= 3; ++frame) ZelFrameRateTrackerUpdateWithTime(&b->sentFrameRateTracker, frame * 3000, now);
    ZelClientMediaSession *m = gathered.get();
    const ZelInt32 video = ZelClientSenderShaperCategory(ZEL_SOURCETYPE_InteractiveVideo), audio = ZelClientSenderShaperCategory(ZEL_SOURCETYPE_InteractiveAudio);
    EXPECT_EQ(ZelClientMediaSessionGetEnabledSenderCount(m, video), 2u);
    EXPECT_EQ(ZelClientMediaSessionGetEnabledSenderCount(m, audio), 0u);
    EXPECT_EQ(ZelClientMediaSessionGetCategoryPreferredBitRate(m, video), 5000u + 96000u);
    b->preferredBitRate = -1; // neither its own nor an encoder's: -1, wrapping the sum
    EXPECT_EQ(ZelClientMediaSessionGetCategoryPreferredBitRate(m, video), 96000u - 1u);
    ZelUint32 lo = 10, hi = 20;
    ZelClientMediaSessionGetBitRateRangeSum(m, video, &lo, &hi);
    EXPECT_EQ(lo, 10u + 2 * 200000u);
    EXPECT_EQ(hi, 20u + 2 * 2000000u);
    EXPECT_EQ(ZelClientMediaSessionGetSentFrameRate(m, video), 3u);
    EXPECT_EQ(ZelClientMediaSessionGetVideoSentFrameRate(m), 3u);
    EXPECT_EQ(ZelClientMediaSessionGetSentFrameRate(m, audio), 0u);
    clock.Advance(1000000001); // a second later the frames are old
    EXPECT_EQ(ZelClientMediaSessionGetVideoSentFrameRate(m), 0u);
    EXPECT_EQ(ZelClientMediaSessionGetMaxCurrentQuality(m, ZEL_SOURCETYPE_InteractiveVideo), 0u) << "no video encoder";
}

// A source's preferred bit rate: the sender's own when set, else its encoder's, else unknown.
TEST_F(Reallocation, APreferredBitRateIsTheSendersOwnElseTheEncoders)
{
    table.getPreferredBitRate = [](ZelClientPlugInHost *) -> ZelUint32 { return 96000; };
    ZelClientSender *coded = Add("coded", 100, -1, true);
    ZelClientSender *bare = Add("bare", 200, -1, false);
    ASSERT_TRUE(coded != nullptr && bare != nullptr);
    ZelClientMediaSession *m = gathered.get();
    ZelString unknown;
    ASSERT_NE(ZelStringConstructCStr(&unknown, "unknown", ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelClientMediaSessionGetSourcePreferredBitRate(m, &coded->source.id), 96000);
    EXPECT_EQ(ZelClientMediaSessionGetSourcePreferredBitRate(m, &bare->source.id), -1);
    EXPECT_EQ(ZelClientMediaSessionGetSourcePreferredBitRate(m, &unknown), -1);
    coded->preferredBitRate = 5000;
    EXPECT_EQ(ZelClientMediaSessionGetSourcePreferredBitRate(m, &coded->source.id), 5000);
    // The encoder with a use of its own, which outlives the encoder's removal until given back.
    ZelClientPlugInHost *e = ZelClientMediaSessionGetEncoder(m, &coded->source.id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ZelClientMediaSessionGetEncoder(m, &bare->source.id), nullptr);
    EXPECT_EQ(ZelClientMediaSessionGetEncoder(m, &unknown), nullptr);
    ZelClientMediaSessionClearEncoder(m, &coded->source.id);
    EXPECT_EQ(e->useCount, 1);
    ZelClientMediaSessionReleaseEncoder(m, &coded->source.id, e);
    ZelStringDestruct(&unknown);
}

TEST_F(Reallocation, ARoundWithoutBandwidthChangesNoTarget)
{
    ZelClientSender *a = Add("a", 100, 1000000, false);
    ASSERT_NE(a, nullptr);
    a->targetBitRate = 123000;
    gathered.get()->maxSendBandwidth = 0;
    ZelLogCapture log;
    ZelClientMediaSessionReallocateBandwidth(gathered.get());
    EXPECT_EQ(log.Count("No bandwidth is available for reallocation: max 0, remote"), 1u);
    EXPECT_EQ(a->targetBitRate, 123000u);
    // With bandwidth the only interactive sender gets up to its maximum.
    gathered.get()->maxSendBandwidth = 800000;
    gathered.get()->remoteMaxBandwidth = 0xFFFFFFFFu;
    ZelClientMediaSessionReallocateBandwidth(gathered.get());
    EXPECT_EQ(a->targetBitRate, 800000u);
    // The round is kept: 800 kbps to interactive video, one interactive source.
    EXPECT_EQ(gathered.get()->snapshotIndex, 1u);
    EXPECT_EQ(gathered.get()->reallocationSnapshots[0].values[7], 800u);
    EXPECT_EQ(gathered.get()->reallocationSnapshots[0].values[11], 1u);
    // A round less than 500 ms after the last kept one is not kept.
    gathered.get()->lastSnapshotTime = ZelTimeGetCurrentMonotonicTime() + 10000000000LL;
    ZelClientMediaSessionReallocateBandwidth(gathered.get());
    EXPECT_EQ(gathered.get()->snapshotIndex, 1u);
    // Idle connections keep the RTCP floor.
    ZelClientMediaSession *m = gathered.get();
    for (const ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e)
        EXPECT_EQ(e->connection.impl->rtpSession.rtcp.sessionBandwidth, 10000u);
}

// Each sender's share is weighed by how much of its target it used over the last second: at
// full and at half use, maximums of 2:1 become shares of 4:1. The first shown interactive
// source's frame rate sets the interactive shaper's delay limit, and a kept round carries the
// rates the shapers measured for each class that has senders.
TEST_F(Reallocation, MeasuredUseWeighsTheSharesAndKeptRoundsCarryTheMeasuredRates)
{
    zeltest::VirtualClock clock;
    ZelClientMediaSession *m = gathered.get();
    ZelClientSender *a = Add("a", 100, 1000000, false);
    ZelClientSender *b = Add("b", 200, 500000, false);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    const ZelTime now = clock.Now();
    for (ZelClientSender *s : {a, b}) {
        s->hasSent = true;
        s->targetBitRate = 400000;
    }
    (void)ZelRateTrackerUpdate(&a->sentBitRateTracker, 400000, now);
    (void)ZelRateTrackerUpdate(&b->sentBitRateTracker, 200000, now);
    {
        ZelLogCapture log("all@ZelClientBitRateDebug");
        ZelClientMediaSessionSetTargetEncodeBitRate(m, 1, 900000);
        EXPECT_EQ(log.Count("ROUND-1 : sender a [a] maxBr 1000, actBr 400, targBr 400, util 100%"), 1u);
        EXPECT_EQ(log.Count("ROUND-1 : sender b [b] maxBr 500, actBr 200, targBr 400, util 50%"), 1u);
    }
    EXPECT_EQ(a->targetBitRate, 720000u);
    EXPECT_EQ(b->targetBitRate, 180000u);

    // 30 frames a second: three frame intervals, 99 ms, is the interactive shaper's longest wait.
    (void)ZelRateTrackerUpdate(&a->inputFrameRateTracker, 30, now);
    ZelBandwidthManagerCategory *interactive = ZelBandwidthManagerGetRateShaper(&m->rateShapers, 1);
    ASSERT_TRUE(interactive != nullptr && interactive->constructed);
    // Measured: interactive video sent 300 kbps of the 350 its encoders offered; audio, which
    // has no sender, 64 kbps (not kept).
    ZelBandwidthManagerUpdateRate(&m->rateShapers, 1, 1, 300000, now);
    ZelBandwidthManagerUpdateRate(&m->rateShapers, 1, 5, 350000, now);
    ZelBandwidthManagerUpdateRate(&m->rateShapers, 1, 6, 300000, now);
    ZelBandwidthManagerUpdateRate(&m->rateShapers, 0, 1, 64000, now);
    ZelBandwidthManagerUpdateRate(&m->rateShapers, 0, 6, 64000, now);
    m->maxSendBandwidth = 900000;
    m->remoteMaxBandwidth = 0xFFFFFFFFu;
    m->lastSnapshotTime = 0;
    ZelLogCapture bw("all@ZelClientBw");
    ZelClientMediaSessionReallocateBandwidth(m);
    const ZelRateShaper &shaper = interactive->shaper;
    EXPECT_EQ(shaper.params.thresholds[ZEL_RATESHAPER_NumDropCategories - 1], 99u);
    for (int i = 2; i < ZEL_RATESHAPER_NumDropCategories; ++i) EXPECT_EQ(shaper.params.thresholds[i], 99u * shaper.thresholdPercent[i] / 100) << i;
    EXPECT_EQ(bw.Count("Total       : tx-br   364, alloc   900, enc-br     0"), 1u) << "the logged round has the total only";
    ASSERT_EQ(m->snapshotIndex, 1u);
    const ZelUint32 *kept = m->reallocationSnapshots[0].values;
    const struct {
        int index;
        ZelUint32 value;
    } cases[] = {{0, 0}, {2, 0}, {6, 300}, {8, 350}, {13, 0}, {15, 0}, {22, 364}, {24, 350}};
    for (const auto &c : cases) EXPECT_EQ(kept[c.index], c.value) << c.index;
}

// A video encoder that keeps only what a show tells it: its show parameters and its resets.
struct ShowRecorder {
    static std::vector<std::string> &Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static ZelVideoEncoderObject *Construct(const ZelSource *, const ZelMedia *media, void *host, ZelUintPtr, ZelAllocator *)
    {
        auto *x = new ZelVideoEncoderPlugInBase{};
        if (ZelMediaConstructCopy(&x->header.media, media) == nullptr) {
            delete x;
            return nullptr;
        }
        (void)ZelMutexConstruct(&x->header.mutex, ZEL_MUTEX_TYPE_RECURSIVE);
        x->header.useCount = 1;
        x->header.operations = &Table();
        x->header.host = host;
        return x;
    }
    static void Destruct(ZelVideoEncoderObject *x)
    {
        ZelMutexDestruct(&x->header.mutex);
        ZelMediaDestruct(&x->header.media);
        delete x;
    }
    static const ZelVideoEncoderPlugIn &Table()
    {
        static const ZelVideoEncoderPlugIn table = [] {
            ZelVideoEncoderPlugIn t{};
            t.construct = Construct;
            t.destruct = Destruct;
            t.setServerParams = [](ZelVideoEncoderObject *, const ZelSourceShowParameters *p) {
                Lines().push_back("show " + std::to_string(p->windowWidth));
            };
            t.reset = [](ZelVideoEncoderObject *) { Lines().push_back("reset"); };
            return t;
        }();
        return table;
    }
};

// Showing a source hands its parameters to a video encoder, and a source newly shown starts its
// encoder afresh; a repeated show passes the parameters only.
TEST_F(Reallocation, AShowGivesTheEncoderItsParametersAndANewlyShownOneAReset)
{
    ZelClientMediaSession *m = gathered.get();
    ASSERT_TRUE(ZelCodecRegistrySetEncoder(&registry, "SHOWN", &ShowRecorder::Table(), nullptr));
    zeltest::SourceList list{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 700, "cam"}};
    ZelClientSender *cam = ZelClientMediaSessionRegisterLocalSource(m, list.get()->begin, nullptr, nullptr, nullptr);
    ASSERT_NE(cam, nullptr);
    senders.push_back(cam);
    ZelMedia codec;
    ZelMediaConstruct(&codec, ZEL_MEDIATYPE_Video, "SHOWN", ZelAllocatorGetDefault());
    ZelMediaGetImpl(&codec)->clockRate = 90000;
    ASSERT_TRUE(ZelClientSenderSelectCodec(cam, &codec, 97));
    ZelMediaDestruct(&codec);
    ShowRecorder::Lines().clear();
    ZelSourceShowParameters p{};
    p.presence = ZEL_SHOWPARAMETERS_WindowSize;
    p.windowWidth = 320;
    p.windowHeight = 180;
    ASSERT_TRUE(ZelClientMediaSessionShowLocalSource(m, &cam->source.id, &p));
    p.windowWidth = 640;
    p.windowHeight = 360;
    ASSERT_TRUE(ZelClientMediaSessionShowLocalSource(m, &cam->source.id, &p));
    ASSERT_TRUE(ZelClientMediaSessionShowLocalSource(m, &cam->source.id, nullptr));
    EXPECT_EQ(ShowRecorder::Lines(), (std::vector<std::string>{"show 320", "reset", "show 640"}));
}

// The estimator's feedback leaves through the video connection when there are several, in the
// form its kind names; an unknown kind sends nothing.
TEST_F(Reallocation, EstimatorFeedbackLeavesThroughTheVideoConnectionInItsKindsForm)
{
    ZelClientMediaSession *m = gathered.get();
    ASSERT_GT(ZelVector_ZelClientMediaConnectionDescriptionSize(&m->connections), 1u);
    ZelRtcpSession *video = nullptr;
    for (ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e)
        if (e->connection.impl != nullptr && e->connection.impl->mediaType == ZEL_MEDIATYPE_Video && video == nullptr)
            video = &e->connection.impl->rtpSession.rtcp;
    ASSERT_NE(video, nullptr);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "Session %p: sending ", static_cast<void *>(video));
    const struct {
        ZelInt32 kind;
        const char *text; // null: nothing sent
    } cases[] = {{0, "Old ABAFB ts:1 delay:2 rate:3 loss:4"},
                 {1, "ABAFB ts:1 delay:2 rate:3 loss:4 aba rate:5 avg dd:6 avg_arrival_diff:7"},
                 {2, "ALBR br:5"},
                 {3, nullptr}};
    for (const auto &c : cases) {
        ZelLogCapture log("all@ZelRtcpFeedback");
        ZelClientMediaSessionSendAbaFeedback_(m, 1, 2, 3, 4, 5, 6, 7, c.kind);
        if (c.text == nullptr) {
            EXPECT_EQ(log.Count("sending"), 0u) << c.kind;
        } else {
            EXPECT_EQ(log.Count(std::string(prefix) + c.text), 1u) << c.kind;
            EXPECT_EQ(log.Count("sending"), 1u) << c.kind;
        }
    }
}

} // namespace

namespace {

// Rounds on one thread while another registers, shows and unregisters senders: every round sees
// each sender whole (its use held), and the last round leaves targets only on those left.
class ThreadsReallocation : public Reallocation {};

TEST_F(ThreadsReallocation, RoundsRaceRegistration)
{
    ZelClientMediaSession *m = gathered.get();
    m->maxSendBandwidth = 2000000;
    m->remoteMaxBandwidth = 0xFFFFFFFFu;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    // Two round threads, as the timer's and a feedback's rounds overlap; interactive and
    // non-interactive senders, so that the rounds read and keep the prospective delay.
    const auto reallocate = [&] {
        while (!stop.load()) {
            ZelClientMediaSessionReallocateBandwidth(m);
            ++rounds;
        }
    };
    std::thread reallocating(reallocate), feedback(reallocate);
    for (int i = 0; i < 200; ++i) {
        const std::string id = "s" + std::to_string(i % 5);
        const ZelSourceType type = i % 5 == 4 ? ZEL_SOURCETYPE_NoninteractiveVideo : ZEL_SOURCETYPE_InteractiveVideo;
        zeltest::SourceList list{{id.c_str(), type, ZelUint32(1000 + i % 5), "x"}};
        ZelInt result = -1;
        if (ZelClientSender *s = ZelClientMediaSessionRegisterLocalSource(m, list.get()->begin, nullptr, nullptr, &result)) {
            ZelMutexLock(&s->mutex);
            s->enabled = true;
            s->preferredBitRate = 300000;
            ZelMutexUnlock(&s->mutex);
        } else {
            ZelClientMediaSessionUnregisterLocalSource(m, &list.get()->begin->id);
        }
    }
    ASSERT_TRUE(zeltest::WaitUntil([&] { return rounds.load() > 10; }));
    stop = true;
    reallocating.join();
    feedback.join();
    ZelClientMediaSessionUnregisterAllLocalSources(m);
    ZelClientMediaSessionReallocateBandwidth(m); // nobody left: nothing to divide
    EXPECT_EQ(m->sendersById.size, 0u);
}

} // namespace
