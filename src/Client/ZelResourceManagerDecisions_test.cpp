// The resource manager's decisions on a fabricated processor: the budgets, the sink-count
// smoothing, the audio formats, the processor and bandwidth steps, pacing, the first source and
// the first encoder of a camera, a call ended from inside a notification, and refused
// allocations in the source and sink operations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "Client/ZelResourceManager.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelClientSender_test.h"
#include "Client/ZelCodecRegistry.h"
#include "Video/PlugIn/Client/ZelVideoDecoderPlugIn.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Client/ZelResourceManagerRecords.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace rm_decisions_test {

// The numbers expected by the tests below rest on this processor. A score of 60000 gives an encode
// budget of 80190000 and a decode budget of 240570000, so a changed clock rate or core count would
// move the expected figures too.
ZelProcessorInfo Haswell()
{
    ZelProcessorInfo info{};
    info.architecture = ZEL_PROCESSOR_ARCH_X86_64;
    info.vendor = ZEL_PROCESSOR_VENDOR_INTEL;
    info.model = 23;
    info.mhz = 2000;
    info.logicalCores = 4;
    info.hasHtt = true;
    return info; // scores 60000
}

// What the session would answer, and what the resource manager told it and the encoder.
struct Session {
    ZelSourceType type = ZEL_SOURCETYPE_InteractiveVideo;
    std::vector<std::string> calls;
    std::vector<ZelVideoSourceConfigChange> changes;
    ZelVideoOperatingPoint lastPoint{};
    std::size_t lastAllowed = 0;
    // Run from inside the source-configured notification, which lets a test call back into the
    // manager while that notification is still on the stack. Empty means nothing extra happens.
    std::function<void(ZelResourceManager *)> onConfigured;
};

// Ignores the id, so every source in a test has the one type set in the session.
ZelSourceType TypeOf(void *s, const ZelString *) { return static_cast<Session *>(s)->type; }
// The prefix "session input" tells a pacing input that went through the session from one given
// straight to an encoder, which is recorded as "encoder input". Both paths record how many points
// the encoder may choose from.
void SetInput(void *s, const ZelString *, ZelPaceUpdateCallback, void *, const ZelVideoOperatingPoint *p, const ZelVector_ZelVideoInputConfig *a)
{
    auto *self = static_cast<Session *>(s);
    self->calls.push_back("session input " + std::to_string(p->width) + "x" + std::to_string(p->height) + "@" + std::to_string(p->frameRate));
    self->lastPoint = *p;
    self->lastAllowed = ZelVector_ZelVideoInputConfigSize(a);
}
// The slots are filled by position: the source type is first, the pacing input eleventh and the
// handler of show parameters twelfth. A slot added or moved in the table would shift these without
// a compile error wherever the types still fit.
const ZelResourceManagerSessionQueries kQueries = {TypeOf,  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, SetInput, nullptr};

// A video encoder whose only working slot is the resource manager's input.
struct Encoder {
    // Must stay the first member. The address of an Encoder is handed over as the encoder itself,
    // so it has to read as a plug-in host, and the slot below casts that same address back to
    // Encoder.
    ZelClientPlugInHost host{};
    ZelVideoEncoderPlugIn ops{};
    Session *session;
    explicit Encoder(Session *s) : session(s)
    {
        // The slot is a plain function pointer, so the lambda can capture nothing and reaches the
        // session through the object it is called on. The suffix "with callback" records that a
        // pace callback was handed over.
        ops.setResourceManagerInput = [](ZelVideoEncoderObject *x, const ZelString *, ZelPaceUpdateCallback cb, void *,
                                         const ZelVideoOperatingPoint *p, const ZelVector_ZelVideoInputConfig *a) {
            auto *self = reinterpret_cast<Encoder *>(x);
            self->session->calls.push_back("encoder input " + std::to_string(p->width) + "x" + std::to_string(p->height) + "@" +
                                           std::to_string(p->frameRate) + (cb != nullptr ? " with callback" : ""));
            self->session->lastAllowed = ZelVector_ZelVideoInputConfigSize(a);
        };
        // Points into this same object. A copied Encoder would still name the operations of the
        // one it was copied from, so the tests pass it by address.
        host.operations = &ops;
    }
};

// A manager with no media session behind it: the queries and the notifications lead to the one
// Session member. The manager keeps pointers to both cpu and session, which as fixture members
// live until after TearDown has destructed it.
struct RmDecisions : ::testing::Test {
    ZelProcessorInfo cpu = Haswell();
    ZelResourceManager rm;
    Session session;
    void SetUp() override
    {
        ASSERT_TRUE(ZelResourceManagerInitialize());
        ASSERT_NE(ZelResourceManagerConstruct(&rm, true, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
        // The manager and its constraints each hold a processor pointer, and the solves are handed
        // the constraints as well as the manager. Both are set, so that the two describe the same
        // processor.
        rm.processorInfo = rm.constraints.processorInfo = &cpu;
        rm.queries = &kQueries;
        rm.queriesData = &session;
        // The call and a copy of the change are recorded before the hook runs, because the hook
        // may remove the source or stop the manager. What was reported then stands in the session
        // whatever the hook does.
        rm.onSourceConfigured = [](ZelResourceManager *r, void *data, uintptr_t, const ZelVideoSourceConfigChange *change, void *encoder) {
            auto *s = static_cast<Session *>(data);
            s->calls.push_back(std::string("configured") + (encoder != nullptr ? " with encoder" : ""));
            s->changes.push_back(*change);
            if (s->onConfigured) s->onConfigured(r);
        };
        rm.onSourceConfiguredData = &session;
        rm.onSourcesChanged = [](ZelResourceManager *, void *data) { static_cast<Session *>(data)->calls.push_back("changed"); };
        rm.onSourcesChangedData = &session;
    }
    void TearDown() override
    {
        // The reverse of SetUp: the manager goes before the initialization it was built on. One
        // test calls this pair itself to get a fresh manager for each of its cases.
        ZelResourceManagerDestruct(&rm);
        ZelResourceManagerUninitialize();
    }
    // A camera with one format at one frame interval.
    void AddCamera(const char *id, ZelUint32 w, ZelUint32 h, std::vector<ZelInt64> intervals)
    {
        ZelVideoSourceConstraints c;
        ASSERT_NE(ZelVideoSourceConstraintsConstruct(&c, id, ZelAllocatorGetDefault()), nullptr);
        ZelVector_ZelTimeRange ranges;
        ZelVector_ZelTimeRangeConstruct(&ranges, ZelAllocatorGetDefault());
        // Each interval becomes a range whose two ends are equal, so the camera offers exactly the
        // listed rates and nothing between them. Three intervals for 30, 22 and 20 frames give
        // three separate rates of one format.
        for (ZelInt64 i : intervals) {
            const ZelTimeRange r = {i, i};
            ASSERT_TRUE(ZelVector_ZelTimeRangePushBack(&ranges, &r));
        }
        ZelVideoSourceCapability cap;
        ASSERT_NE(ZelVideoSourceCapabilityConstruct(&cap, w, h, &ranges), nullptr);
        ASSERT_TRUE(ZelVector_ZelVideoSourceCapabilityPushBack(&c.capabilities, &cap));
        ZelVideoSourceCapabilityDestruct(&cap);
        ZelVector_ZelTimeRangeDestruct(&ranges);
        // Filling the vector does not mark the capabilities as given; the presence bit does.
        ASSERT_TRUE(ZelBitSetSet(&c.presence, ZEL_VSC_Capabilities));
        ZelVideoSource source{};
        ASSERT_NE(ZelStringConstructCStr(&source.sourceId, id, ZelAllocatorGetDefault()), nullptr);
        source.sourceHandle = 0x51;
        // The id and the constraints are freed right after this call, so whatever the manager goes
        // on using has to be its own.
        EXPECT_TRUE(ZelResourceManagerAddVideoSourceConstraints(&rm, &c, &source));
        ZelStringDestruct(&source.sourceId);
        ZelVideoSourceConstraintsDestruct(&c);
    }
    ZelString Id(const char *id)
    {
        // The caller destructs the returned string. EXPECT is used here because an ASSERT can't
        // stand in a function that returns a value.
        ZelString s;
        EXPECT_NE(ZelStringConstructCStr(&s, id, ZelAllocatorGetDefault()), nullptr);
        return s;
    }
};

TEST_F(RmDecisions, BudgetsWithoutPresenceBitsUseTheDefaultSharesAndLimit)
{
    // The capture has to exist before the solve, since the budgets are checked through the line
    // the solve logs and not through the result. In that line the encode rate, 80190000, is the
    // smaller of the two figures in its brackets.
    ZelLogCapture log("info@ZelResourceManagerUpdates");
    ZelResourceConfiguration result;
    ZelResourceConfigurationConstruct(&result, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelResourceManagerProcessConstraints(&rm.constraints, &rm, ZEL_RMSUBPROBLEM_Encode, &result));
    ZelResourceConfigurationDestruct(&result);
    // 60000 x 2970 / 100 x 45 to encode, 60000 x 8910 / 100 x 45 to decode, 90000000 x 17 each way.
    EXPECT_EQ(log.Count("Enc Pixel Rate: 80190000 (80190000, 1530000000); Dec Pixel Rate: 240570000 (1, 0, 0)"), 1u);
}

TEST_F(RmDecisions, SinkCountIsSmoothedOverThirtySamples)
{
    // Follows from the 17 pixels to a bit seen in the budgets: a limit of 8000 gives 8000 x 17 =
    // 136000 pixels a second, and 136000 / 17000 is 8 sinks.
    rm.parameters.videoSinkPixelRate = 17000; // a receive limit of n x 1000 bps is n sinks' worth
    struct Case {
        bool reset;
        // In the cases without a reset, filled and rate agree, as 8 does with 8000. The sample
        // that the solve itself takes is then equal to the others, and the average stays exactly
        // at filled.
        ZelUint32 filled, maxCount, rate;
        ZelInt32 old, expected;
    };
    // A rising average moves the count about a quarter of the way, rounded up: (8 + 3 x 2 + 3) / 4
    // = 17 / 4 = 4. A falling one meets it half way: (6 + 2) / 2 = 4. Sinks are thus added more
    // slowly than they are taken away.
    const Case cases[] = {
        {false, 8, 20, 8000, 2, 4}, // (8 + 6 + 3) / 4
        {false, 1, 20, 1000, 2, 1}, // old + average below 4
        {false, 2, 20, 2000, 6, 4}, // (6 + 2) / 2
        {false, 5, 20, 5000, 5, 5},
        {true, 0, 3, 4000, -1, 3},  // raw 4 held at the maximum
        {true, 0, 9, 500, -1, 1},   // below one sink's rate still one
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        // With the reset flag set the old samples and the old count have no say: they are 0 and -1
        // in those cases, and the expected count comes from the rate alone, held between 1 and the
        // maximum.
        rm.tileSamplesReset = c.reset;
        for (ZelUint32 &s : rm.tileSamples) s = c.filled;
        // At index 0 the solve works out a new count. At index 7, used further down, it just files
        // its sample and moves the index on.
        rm.tileSampleIndex = 0;
        rm.numVideoSinks = c.old;
        rm.constraints.maxVideoSinkCount = c.maxCount;
        rm.constraints.maxVideoReceiveBitRate.fixed = c.rate;
        ASSERT_TRUE(ZelBitSetSet(&rm.constraints.presence, ZEL_RC_MaxVideoSinkCount));
        ASSERT_TRUE(ZelBitSetSet(&rm.constraints.presence, ZEL_RC_MaxVideoReceiveBitRate));
        ZelResourceConfiguration result;
        ZelResourceConfigurationConstruct(&result, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelResourceManagerProcessConstraints(&rm.constraints, &rm, ZEL_RMSUBPROBLEM_NumVideoSinks, &result));
        EXPECT_EQ(result.numVideoSinks, c.expected);
        ZelResourceConfigurationDestruct(&result);
    }
    // A sample that is not the thirtieth keeps the count.
    rm.tileSamplesReset = false;
    // The samples still hold the zeros and the count of the last case, so the count is set again
    // below. An expected 2 then shows that the old count was kept and not recomputed.
    rm.tileSampleIndex = 7;
    rm.numVideoSinks = 2;
    ZelResourceConfiguration result;
    ZelResourceConfigurationConstruct(&result, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelResourceManagerProcessConstraints(&rm.constraints, &rm, ZEL_RMSUBPROBLEM_NumVideoSinks, &result));
    EXPECT_EQ(result.numVideoSinks, 2);
    EXPECT_EQ(rm.tileSampleIndex, 8u);
    ZelResourceConfigurationDestruct(&result);
    // Without a maximum sink count the subproblem fails.
    ASSERT_TRUE(ZelBitSetReset(&rm.constraints.presence, ZEL_RC_MaxVideoSinkCount));
    // The result was destructed after its last use, so it is constructed anew before the failing
    // solve and destructed again even though that solve returns false.
    ZelResourceConfigurationConstruct(&result, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelResourceManagerProcessConstraints(&rm.constraints, &rm, ZEL_RMSUBPROBLEM_NumVideoSinks, &result));
    ZelResourceConfigurationDestruct(&result);
}

TEST_F(RmDecisions, AudioFormatsAreScoredAndLimited)
{
    ZelLogCapture log("info@ZelResourceManager");
    ZelAudioSourceConstraints a;
    ASSERT_NE(ZelAudioSourceConstraintsConstruct(&a, "mic", ZelAllocatorGetDefault()), nullptr);
    // Each entry starts with the sample rate, the packet interval and the number of channels. The
    // format expected under the limit is the second one, so simply taking the first or the last
    // entry would not pass.
    const ZelAudioSourceCapability caps[] = {{16000, 10000, 1, 16}, {16000, 20000, 1, 16}, {8000, 20000, 1, 16}, {48000, 2500, 4, 16}};
    for (const auto &c : caps) ASSERT_TRUE(ZelVector_ZelAudioSourceCapabilityPushBack(&a.capabilities, &c));
    a.maxChannels.fixed = 2;
    // A limit counts once its presence bit is set; the value 2 in the fixed slot alone would not
    // hold back the format with four channels.
    ASSERT_TRUE(ZelBitSetSet(&a.presence, ZEL_ASC_MaxChannels));
    a.sourceHandle = 9;
    ASSERT_TRUE(ZelVector_ZelAudioSourceConstraintsPushBack(&rm.constraints.audioSourceConstraints, &a));
    ZelVector_ZelAudioSourceConfig configs;
    ZelVector_ZelAudioSourceConfigConstruct(&configs, ZelAllocatorGetDefault());
    ZelResourceManagerProcessAudioSourceConstraints(&rm.constraints, &configs);
    ASSERT_EQ(ZelVector_ZelAudioSourceConfigSize(&configs), 1u);
    // 20000 beats 10000 at one rate; 48000 would win on its rate but has too many channels.
    EXPECT_EQ(configs.begin->capability.sampleRate, 16000u);
    EXPECT_EQ(configs.begin->capability.packetInterval, 20000u);
    EXPECT_EQ(configs.begin->sourceHandle, 9u);
    EXPECT_EQ(log.Count("Number of channels (4) > Max number of channels(2). Ignoring."), 1u);
    // Without the limit the higher rate wins whatever its interval.
    ZelBitSetClear(&rm.constraints.audioSourceConstraints.begin->presence);
    // Emptied first, so that the element checked below is the answer of the second solve and not
    // the one left from the first.
    ZelVector_ZelAudioSourceConfigClear(&configs);
    ZelResourceManagerProcessAudioSourceConstraints(&rm.constraints, &configs);
    EXPECT_EQ(configs.begin->capability.sampleRate, 48000u);
    ZelVector_ZelAudioSourceConfigDestruct(&configs);
    ZelAudioSourceConstraintsDestruct(&a);
}

TEST_F(RmDecisions, ProcessorUsageStepsTheDistributionDownAndUp)
{
    struct Case {
        ZelUint32 usage;
        float before, after;
    };
    // High usage cuts the share to four fifths: 50 x 0.8 = 40. The floor is tested before the cut
    // and not after it, so 1.1 still drops to 0.88 while 1.0 stays. Low usage raises the share and
    // stops at 100, as 98 shows. A usage of 80 lies between the two thresholds and changes
    // nothing.
    const Case cases[] = {{95, 50.0f, 40.0f}, {95, 1.1f, 0.88f}, {95, 1.0f, 1.0f}, {60, 98.0f, 100.0f}, {60, 100.0f, 100.0f}, {80, 50.0f, 50.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        rm.constraints.cpuDistribution.dynamic = c.before;
        // A limit with a fixed and a dynamic slot has two neighbouring presence bits, the plain
        // one for the fixed slot and the next for the dynamic slot. The processor steps act on the
        // dynamic one.
        ASSERT_TRUE(ZelBitSetSet(&rm.constraints.presence, ZEL_RC_CpuDistribution + 1));
        ZelResourceManagerUpdate u{};
        ZelVector_ZelUint64Construct(&u.entry, ZelAllocatorGetDefault());
        // The entry set says which fields of the update carry a value. The rest of the update is
        // zero, and without this bit the usage would not be marked as reported.
        ASSERT_TRUE(ZelBitSetSet(&u.entry, ZEL_RMUPDATE_CpuUsage));
        u.cpuUsage = c.usage;
        ZelResourceManagerProcessUpdate(&rm, &u);
        ZelVector_ZelUint64Destruct(&u.entry);
        EXPECT_FLOAT_EQ(rm.constraints.cpuDistribution.dynamic, c.after);
    }
}

TEST_F(RmDecisions, FrameRateLadderLowerStepPrefersResolutionThenNearRates)
{
    // The first argument is the top rate, the second the present one. The rungs seen here are
    // quarters of the top: 22.5 is three quarters of 30 and 7.5 is one. A present rate above the
    // top, 40, goes down to 7.5 and not to 22.5, and the step up from 30 stays at 30.
    EXPECT_FLOAT_EQ(ZelResourceManagerGetLowerFrameRateStep_(30, 30), 22.5f);
    EXPECT_FLOAT_EQ(ZelResourceManagerGetLowerFrameRateStep_(30, 40), 7.5f);
    EXPECT_FLOAT_EQ(ZelResourceManagerGetUpperFrameRateStep_(30, 7), 7.5f);
    EXPECT_FLOAT_EQ(ZelResourceManagerGetUpperFrameRateStep_(30, 30), 30.0f);
    struct Case {
        std::vector<ZelInt64> intervals;
        const char *proposal; // nullptr: none
    };
    // The intervals are whole nanoseconds, so 1000000000 / 30 is 33333333. The step down from 30
    // aims at 22.5; the camera's 22 is half a frame away and is proposed, with the resolution
    // unchanged.
    const Case cases[] = {
        {{1000000000 / 30, 1000000000 / 22, 1000000000 / 20}, "Requesting new operating point from pace: 640x360 @ 22"},
        {{1000000000 / 30, 1000000000 / 20}, nullptr}, // 20 is more than one frame from 22.5
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.intervals.size());
        // Each case needs a manager that has not seen the camera. Destructing it loses the wiring
        // done in SetUp, so the processor and the queries are set again. The notifications are
        // not, and this test reads just the log and the manager's fields.
        ZelResourceManagerDestruct(&rm);
        ASSERT_NE(ZelResourceManagerConstruct(&rm, true, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
        rm.processorInfo = rm.constraints.processorInfo = &cpu;
        rm.queries = &kQueries;
        rm.queriesData = &session;
        AddCamera("cam", 640, 360, c.intervals);
        ASSERT_EQ(rm.videoSourceConfigs.begin->frameInterval, 1000000000 / 30);
        // Adding the first camera leaves this flag set. It is cleared so that the update meets a
        // manager with no bandwidth change under way.
        rm.bandwidthChangePending = false;
        // Started after the camera was added, so that lines logged while adding it are not
        // counted.
        ZelLogCapture log("info@ZelResourceManagerUpdates");
        ZelResourceManagerUpdate u{};
        ZelVector_ZelUint64Construct(&u.entry, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelBitSetSet(&u.entry, ZEL_RMUPDATE_SendBandwidth));
        // Level 2 goes with a usage of 900000 against 500000 available, which is overuse; the test
        // of the steady state sends level 1 for a normal result.
        u.sendUsageLevel = 2;
        u.sendUsage = 900000;
        u.sendAvailable = 500000;
        ZelResourceManagerProcessUpdate(&rm, &u);
        ZelVector_ZelUint64Destruct(&u.entry);
        EXPECT_EQ(log.Count("Requesting new operating point from pace:"), c.proposal != nullptr ? 1u : 0u);
        if (c.proposal != nullptr) {
            EXPECT_EQ(log.Count(c.proposal), 1u);
            EXPECT_EQ(rm.lastEntryPoint, 7u);
        }
    }
}

TEST_F(RmDecisions, PaceOnA16RowAlignedFrameLowersTheComplexity)
{
    AddCamera("cam", 1280, 720, {1000000000 / 30});
    struct Case {
        ZelUint32 w, h, complexity;
    };
    // The height decides between the cases: 1088 / 16 is 68 exactly and brings the complexity from
    // 2 to 0, while 1080 / 16 is 67.5 and leaves it at 2. The width is the same in both.
    for (const Case &c : {Case{1920, 1080, 2}, Case{1920, 1088, 0}}) {
        SCOPED_TRACE(c.h);
        // Put back for each round, so that every case starts from 2 whatever the one before it
        // left behind.
        rm.videoSourceConfigs.begin->operatingMode.complexity = 2;
        ZelPaceChange change{};
        change.resolution = true;
        change.width = c.w;
        change.height = c.h;
        change.bitrate = true;
        // Tied to the height so that the value differs between the rounds, 301080 and then 301088.
        // An equal bit rate in the second round would be no change, and its bit would be missing
        // from the notification.
        change.minBitrate = 300000 + c.h;
        ASSERT_NE(ZelStringConstructCStr(&change.sourceId, "cam", ZelAllocatorGetDefault()), nullptr);
        session.changes.clear();
        ZelResourceManagerProcessPaceCallback(&rm, &change);
        ZelStringDestruct(&change.sourceId);
        const ZelVideoSourceConfig &config = *rm.videoSourceConfigs.begin;
        EXPECT_EQ(config.width, c.w);
        EXPECT_EQ(config.height, c.h);
        EXPECT_EQ(config.minBitRate, 300000u + c.h);
        EXPECT_EQ(config.operatingMode.complexity, c.complexity);
        // ASSERT, because taking the last element of an empty vector below would be undefined.
        ASSERT_FALSE(session.changes.empty());
        EXPECT_TRUE(session.changes.back().changes & ZEL_VSCCHANGE_Resolution);
        EXPECT_TRUE(session.changes.back().changes & ZEL_VSCCHANGE_MinBitRate);
        EXPECT_EQ(rm.lastEntryPoint, 9u);
    }
    // No flag set: nothing at all.
    ZelPaceChange none{};
    // The change still names the known camera, so the silence expected below comes from the
    // missing flags and not from an unknown source.
    ASSERT_NE(ZelStringConstructCStr(&none.sourceId, "cam", ZelAllocatorGetDefault()), nullptr);
    session.changes.clear();
    ZelResourceManagerProcessPaceCallback(&rm, &none);
    EXPECT_TRUE(session.changes.empty());
    ZelStringDestruct(&none.sourceId);
}

TEST_F(RmDecisions, FirstSourceWithAnEmptyProcessorWindowStartsTheSendMonitor)
{
    EXPECT_EQ(rm.sendState, 0u);
    AddCamera("cam", 1280, 720, {1000000000 / 30});
    EXPECT_FLOAT_EQ(rm.constraints.cpuDistribution.dynamic, 99.0f); // 100 - 0 - 1.0
    EXPECT_TRUE(ZelBitSetTest(&rm.constraints.presence, ZEL_RC_CpuDistribution + 1));
    // The first source also fills the dynamic send limit with the default of 90000000, so the
    // monitor starts from the default and lowers or confirms it as results arrive.
    EXPECT_EQ(rm.constraints.maxVideoSendBitRate.dynamic, 90000000u);
    EXPECT_EQ(rm.sendState, 1u);
    EXPECT_TRUE(rm.bandwidthChangePending);
    ZelString id = Id("cam");
    // Removing the last source takes back what the first one started: the monitor's state, the
    // pending change and the presence bit of the source constraints. A camera added later is then
    // a first source again.
    EXPECT_TRUE(ZelResourceManagerRemoveVideoSourceConstraints(&rm, &id));
    EXPECT_EQ(rm.sendState, 0u);
    EXPECT_FALSE(rm.bandwidthChangePending);
    EXPECT_FALSE(ZelBitSetTest(&rm.constraints.presence, ZEL_RC_VideoSourceConstraints));
    ZelStringDestruct(&id);
    // Disabled, nothing is taken.
    rm.enabled = false;
    ZelVideoSourceConstraints c;
    ASSERT_NE(ZelVideoSourceConstraintsConstruct(&c, "cam", ZelAllocatorGetDefault()), nullptr);
    ZelVideoSource source{};
    // Borrows the string from c without a copy. Only c is destructed at the end, because
    // destructing both would free the string twice.
    source.sourceId = c.sourceId;
    EXPECT_FALSE(ZelResourceManagerAddVideoSourceConstraints(&rm, &c, &source));
    EXPECT_EQ(rm.sendState, 0u);
    ZelVideoSourceConstraintsDestruct(&c);
}

TEST_F(RmDecisions, FirstEncoderOfACameraGetsItsConfigurationAndPacingInput)
{
    struct Case {
        ZelSourceType type;
        const char *input;
    };
    for (const Case &c : {Case{ZEL_SOURCETYPE_InteractiveVideo, "encoder input 1280x720@30 with callback"},
                          Case{ZelSourceType(3), nullptr}}) {
        SCOPED_TRACE(int(c.type));
        session.type = c.type;
        AddCamera("cam", 1280, 720, {33333333});
        // Adding the camera may itself have notified, so both lists are emptied and what follows
        // belongs to the encoder alone.
        session.calls.clear();
        session.changes.clear();
        Encoder encoder(&session);
        ZelString id = Id("cam");
        ZelResourceManagerSetEncoderCreated(&rm, &id, &encoder);
        // The order matters: the application learns the configuration first, then that the sources
        // changed, and only then is the encoder given its pacing input. The second case, with the
        // other source type, ends after the first two.
        std::vector<std::string> expected = {"configured with encoder", "changed"};
        if (c.input != nullptr) expected.push_back(c.input);
        EXPECT_EQ(session.calls, expected);
        ASSERT_EQ(session.changes.size(), 1u);
        const ZelVideoSourceConfigChange &change = session.changes[0];
        EXPECT_EQ(change.width, 1280u);
        EXPECT_EQ(change.height, 720u);
        EXPECT_EQ(change.frameInterval, 33333333);
        EXPECT_EQ(change.changes, 0xFu);
        // The camera has one format at one rate, so the encoder has a single point to choose from.
        if (c.input != nullptr) EXPECT_EQ(session.lastAllowed, 1u);
        // A second report while the encoder is still the created one changes nothing.
        session.calls.clear();
        ZelResourceManagerSetEncoderCreated(&rm, &id, &encoder);
        EXPECT_TRUE(session.calls.empty());
        // Lets the next round start with a first source again. It also comes while the encoder
        // still exists, since the encoder is a local of this round and the source's record names
        // it.
        EXPECT_TRUE(ZelResourceManagerRemoveVideoSourceConstraints(&rm, &id));
        ZelStringDestruct(&id);
    }
}

TEST_F(RmDecisions, AnApplicationMayEndTheCallInsideSourceConfigured)
{
    AddCamera("cam", 1280, 720, {33333333});
    ASSERT_TRUE(ZelResourceManagerStart(&rm));
    // Runs while SetEncoderCreated is still at work on this very source. When the hook returns,
    // the record is gone and the manager is stopped, so the manager has to look the source up
    // again and can't go on with a pointer taken before the notification.
    session.onConfigured = [](ZelResourceManager *r) {
        ZelString id;
        ASSERT_NE(ZelStringConstructCStr(&id, "cam", ZelAllocatorGetDefault()), nullptr);
        (void)ZelResourceManagerRemoveVideoSourceConstraints(r, &id);
        EXPECT_TRUE(ZelResourceManagerStop(r));
        ZelStringDestruct(&id);
    };
    Encoder encoder(&session);
    ZelString id = Id("cam");
    ZelResourceManagerSetEncoderCreated(&rm, &id, &encoder);
    session.onConfigured = nullptr;
    // Reaching this line is half of the test: the outer call has to return without a deadlock and
    // without touching the removed source. The state and the empty list then show that it did not
    // undo what the hook did.
    EXPECT_EQ(ZelResourceManagerGetState(&rm), ZEL_RESOURCEMANAGERINTERNALSTATE_Stopped);
    EXPECT_TRUE(ZelVector_ZelVideoSourcePtrEmpty(&rm.videoSources));
    ZelStringDestruct(&id);
}

// A call's devices leave it after its media stopped (the hang-up tells the peer first): the stop
// dropped their constraints, and their removals then are no fault. A removal of a source that was
// never added, or a second one, still is.
TEST_F(RmDecisions, ARemovalAfterTheStopDroppedTheSourceIsNoFault)
{
    enum Step { Start, Stop, RemoveCam, RemoveOther };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        size_t warnings;
    };
    // The stop excuses one removal for each source it dropped. The first removal after it uses
    // that up, so the second one warns; a new run in between does not cancel it. A source the stop
    // never dropped has no such excuse, with or without a stop.
    const Case cases[] = {
        {"removed after the stop", {Start, Stop, RemoveCam}, 0},
        {"removed after a stop and a new run", {Start, Stop, Start, RemoveCam}, 0},
        {"removed while running", {Start, RemoveCam}, 0},
        {"removed twice after the stop", {Start, Stop, RemoveCam, RemoveCam}, 1},
        {"never added, after the stop", {Start, Stop, RemoveOther}, 1},
        {"never added, while running", {Start, RemoveOther}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AddCamera("cam", 1280, 720, {33333333});
        ZelLogCapture log("warning@ZelResourceManager");
        ZelString cam = Id("cam"), other = Id("other");
        for (Step step : c.steps) {
            if (step == Start) EXPECT_TRUE(ZelResourceManagerStart(&rm));
            if (step == Stop) EXPECT_TRUE(ZelResourceManagerStop(&rm));
            if (step == RemoveCam) (void)ZelResourceManagerRemoveVideoSourceConstraints(&rm, &cam);
            if (step == RemoveOther) (void)ZelResourceManagerRemoveVideoSourceConstraints(&rm, &other);
        }
        // Every case ends with the removal being judged, so the last step tells which id the
        // warning would name.
        const std::string expected = std::string("Video source constraint for source ") +
                                     (c.steps.back() == RemoveOther ? "other" : "cam") + " not found when removing";
        EXPECT_EQ(log.Count(expected), c.warnings) << log.MessagesAtOrAbove(ZEL_LOGLEVEL_WARNING);
        ZelStringDestruct(&other);
        ZelStringDestruct(&cam);
        // Gives the next case a new manager, so that an excuse left over from one case can't hide
        // a warning in the next. The last SetUp called here is matched by the fixture's own
        // TearDown.
        TearDown();
        SetUp();
    }
}

TEST_F(RmDecisions, SinksShareTheDecodeBudgetAndAnAbsentIntervalIsSkipped)
{
    ZelLogCapture log("warning@ZelResourceManager");
    struct Sink {
        const char *id;
        ZelInt64 minInterval;
    };
    for (const Sink &s : {Sink{"a", 33333333}, Sink{"b", 0}}) {
        ZelVideoSinkKey key{ZEL_VIDEOSINKKEYKIND_SourceId, Id(s.id), -1};
        ZelVideoSinkConstraints c;
        ASSERT_NE(ZelVideoSinkConstraintsConstruct(&c, &key, 1, ZelAllocatorGetDefault()), nullptr);
        const ZelUint32 w = 640, h = 360;
        ZelConstraintRegistry *r = ZelConstraintRegistryGet();
        ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMaxWidthConstraint", 1, ZelConstraintSetUint32, &w, &c.constraints));
        ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMaxHeightConstraint", 1, ZelConstraintSetUint32, &h, &c.constraints));
        // Sink b gets this constraint too, with the value 0. Zero counts as having no shortest
        // interval, which is what the expected warning says.
        ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMinFrameIntervalConstraint", 1, ZelConstraintSetInt64, &s.minInterval, &c.constraints));
        EXPECT_TRUE(ZelResourceManagerUpdateVideoSinkConstraints(&rm, &c));
        ZelVideoSinkConstraintsDestruct(&c);
        ZelStringDestruct(&key.sourceId);
    }
    std::vector<std::string> configured;
    // Installed after the sinks were filed, so that just the solves started below can report. The
    // configuration arrives as an untyped pointer and has to be cast to the sink configuration.
    rm.onSinkConfigured = [](ZelResourceManager *, void *data, const void *config) {
        const auto *c = static_cast<const ZelVideoSinkConfig *>(config);
        static_cast<std::vector<std::string> *>(data)->push_back(std::string(ZelStringCStr(&c->sourceId)) + " " + std::to_string(c->pixelRate));
    };
    rm.onSinkConfiguredData = &configured;
    // One sink without a share fails the whole solve, and a failed solve reports nothing, not even
    // the share that a could have had.
    EXPECT_FALSE(ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(&rm));
    EXPECT_EQ(log.Count("source b has no min frame interval constraint; skipping"), 1u);
    // "a" asked for everything that was requested: it gets the whole processor budget; "b"
    // requested nothing and gets no share, which fails the subproblem.
    EXPECT_TRUE(configured.empty());
    // Without "b" the budget goes to "a" alone: 60000 x 8910 / 100 x 45 x 0.99.
    ZelVideoSinkKey b{ZEL_VIDEOSINKKEYKIND_SourceId, Id("b"), -1};
    EXPECT_TRUE(ZelResourceManagerRemoveVideoSinkConstraints(&rm, &b));
    ZelStringDestruct(&b.sourceId);
    EXPECT_TRUE(ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(&rm));
    ASSERT_EQ(configured.size(), 1u);
    EXPECT_EQ(configured[0].substr(0, 2), "a ");
    EXPECT_NE(configured[0], "a 0");
    // An unchanged solve is not reported again.
    EXPECT_TRUE(ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(&rm));
    // The count stays at 1 because a solve is compared with the stored configurations before
    // anyone is told. Without that comparison each rendering update would notify again.
    EXPECT_EQ(configured.size(), 1u);
    // All bits set stands for no bit rate limit here, which is what a sink gets while the peer is
    // not marked as the same technology.
    EXPECT_EQ(rm.videoSinkConfigs.begin->bitRate, ~ZelUint64(0));
    // A peer of the same technology shares the receive limit: "a" alone gets all of it.
    rm.peerSameTechnology = true;
    EXPECT_TRUE(ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(&rm));
    EXPECT_EQ(rm.videoSinkConfigs.begin->bitRate, ZelUint64(ZelResourceConstraintsGetMaxVideoReceiveBitRate(&rm.constraints)));
}

// One 640 x 360 sink whose shortest interval is 1/30 s: its interval is the one at which its share
// fills it, held to its shortest and, when it has one, its longest; a longest interval below the
// shortest cannot hold with it and is left out.
TEST_F(RmDecisions, ASinkIntervalIsHeldBetweenItsLimits)
{
    constexpr ZelUint64 kFrame = 640 * 360;
    // A frame has 230400 pixels. Budgets of 30, 60 and 5 frames a second give intervals of
    // 33333333, 16666666 and 200000000. The second is raised to the shortest, 33333333, and the
    // third is cut to the longest, 100000000. With no longest interval, or with one of 20000000
    // that lies below the shortest, the 200000000 stands.
    const struct {
        ZelUint64 budget;
        ZelInt64 maxInterval; // 0: none
        ZelInt64 interval;
    } cases[] = {
        {kFrame * 30, 100000000, 33333333}, {kFrame * 60, 100000000, 33333333}, {kFrame * 5, 100000000, 100000000},
        {kFrame * 5, 0, 200000000},         {kFrame * 5, 20000000, 200000000},
    };
    ZelConstraintRegistry *r = ZelConstraintRegistryGet();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.budget) + " " + std::to_string(c.maxInterval));
        ZelVideoDecodeConstraints set;
        ASSERT_NE(ZelVideoDecodeConstraintsConstruct(&set, ZelAllocatorGetDefault()), nullptr);
        // The registry appends what it creates to a vector. The set is then given the constraint
        // itself, and this vector keeps its own hold on it until it is destructed below.
        ZelVector_ZelConstraint own;
        ZelVector_ZelConstraintConstruct(&own, ZelAllocatorGetDefault());
        // The registry reads the value through a pointer by way of the setter passed with it, so
        // the variable's type has to match the setter: a 64-bit one for rates and intervals, a
        // 32-bit one for sizes.
        const ZelInt64 budget = ZelInt64(c.budget);
        ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelDecodePixelRateConstraint", 1, ZelConstraintSetInt64, &budget, &own));
        ASSERT_TRUE(ZelVideoDecodeConstraintsAddConstraint(&set, own.begin));
        ZelVideoSinkKey key{ZEL_VIDEOSINKKEYKIND_Slot, Id("SLOT:0"), 0};
        ZelVideoSinkConstraints sink;
        ASSERT_NE(ZelVideoSinkConstraintsConstruct(&sink, &key, 1, ZelAllocatorGetDefault()), nullptr);
        const ZelUint32 w = 640, h = 360;
        const ZelInt64 shortest = 33333333;
        ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMaxWidthConstraint", 1, ZelConstraintSetUint32, &w, &sink.constraints));
        ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMaxHeightConstraint", 1, ZelConstraintSetUint32, &h, &sink.constraints));
        ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMinFrameIntervalConstraint", 1, ZelConstraintSetInt64, &shortest, &sink.constraints));
        if (c.maxInterval != 0)
            ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMaxFrameIntervalConstraint", 1, ZelConstraintSetInt64, &c.maxInterval, &sink.constraints));
        ASSERT_TRUE(ZelVideoDecodeConstraintsAddSinkConstraints(&set, &sink));
        ZelVector_ZelVideoSinkConfig configs;
        ZelVector_ZelVideoSinkConfigConstruct(&configs, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelVideoDecodeConstraintsDistributePixelRate(&set, &configs));
        ASSERT_EQ(ZelVector_ZelVideoSinkConfigSize(&configs), 1u);
        // A single sink gets the whole budget even when its interval is held. In the second case
        // it is given 13824000 pixels a second, although 6912000 would fill it at its shortest
        // interval.
        EXPECT_EQ(configs.begin->pixelRate, c.budget);
        EXPECT_EQ(configs.begin->frameInterval, c.interval);
        ZelVector_ZelVideoSinkConfigDestruct(&configs);
        ZelVideoSinkConstraintsDestruct(&sink);
        ZelStringDestruct(&key.sourceId);
        ZelVector_ZelConstraintDestruct(&own);
        ZelVideoDecodeConstraintsDestruct(&set);
    }
}

// A sink without a shortest interval asks for nothing, however large it is: the share of one
// that did ask is not handed out beside it.
TEST_F(RmDecisions, AHugeSinkWithoutAFrameRateWinsNoShare)
{
    ZelConstraintRegistry *r = ZelConstraintRegistryGet();
    ZelVideoDecodeConstraints set;
    ASSERT_NE(ZelVideoDecodeConstraintsConstruct(&set, ZelAllocatorGetDefault()), nullptr);
    ZelVector_ZelConstraint own;
    ZelVector_ZelConstraintConstruct(&own, ZelAllocatorGetDefault());
    const ZelInt64 budget = 640 * 360 * 30;
    ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelDecodePixelRateConstraint", 1, ZelConstraintSetInt64, &budget, &own));
    ASSERT_TRUE(ZelVideoDecodeConstraintsAddConstraint(&set, own.begin));
    // The size is used for both sides. The second sink has an area just below 2 to the 64th, which
    // leaves no room in 64 bits for multiplying by a frame rate. Its missing interval has to make
    // the demand zero, whatever the area would come to.
    const struct {
        ZelUint32 size;
        ZelInt64 shortest; // 0: none
    } sinks[] = {{640, 33333333}, {0xFFFFFFFFu, 0}};
    for (int i = 0; i < 2; ++i) {
        // Both sinks have the same id and differ in the slot index, which is enough to make them
        // two sinks.
        ZelVideoSinkKey key{ZEL_VIDEOSINKKEYKIND_Slot, Id("SLOT"), i};
        ZelVideoSinkConstraints sink;
        ASSERT_NE(ZelVideoSinkConstraintsConstruct(&sink, &key, 1, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMaxWidthConstraint", 1, ZelConstraintSetUint32, &sinks[i].size, &sink.constraints));
        ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMaxHeightConstraint", 1, ZelConstraintSetUint32, &sinks[i].size, &sink.constraints));
        if (sinks[i].shortest != 0)
            ASSERT_TRUE(ZelConstraintRegistryCreate(r, "ZelMinFrameIntervalConstraint", 1, ZelConstraintSetInt64, &sinks[i].shortest,
                                                    &sink.constraints));
        ASSERT_TRUE(ZelVideoDecodeConstraintsAddSinkConstraints(&set, &sink));
        ZelVideoSinkConstraintsDestruct(&sink);
        ZelStringDestruct(&key.sourceId);
    }
    ZelVector_ZelVideoSinkConfig configs;
    ZelVector_ZelVideoSinkConfigConstruct(&configs, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelVideoDecodeConstraintsDistributePixelRate(&set, &configs));
    // The failed split leaves the output empty: the share worked out for the first sink is not
    // handed out on its own.
    EXPECT_TRUE(ZelVector_ZelVideoSinkConfigEmpty(&configs));
    ZelVector_ZelVideoSinkConfigDestruct(&configs);
    ZelVector_ZelConstraintDestruct(&own);
    ZelVideoDecodeConstraintsDestruct(&set);
}

TEST_F(RmDecisions, ADecodeSetHoldsItselfWeaklyAndTellsItsObserver)
{
    ZelVideoDecodeConstraints set;
    ASSERT_NE(ZelVideoDecodeConstraintsConstruct(&set, ZelAllocatorGetDefault()), nullptr);
    // A strong hold of the set on itself would show as a use count of 2 and would keep it from
    // ever being freed. The hold on itself shows in the weak count instead.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&set), 1);
    EXPECT_EQ(ZelSharedPtrRefCountGetWeakCount(set.ref), 2);
    // Static, because the observer's slots are plain function pointers: their lambdas can't
    // capture a local but may use a static.
    static int constraints, sinks;
    constraints = sinks = 0; // the test may run again in one program
    static const ZelVideoDecodeConstraintsObserver observer = {[](uintptr_t data, const ZelConstraint *) { constraints += int(data); },
                                                               nullptr,
                                                               [](uintptr_t data, const ZelVideoSinkConstraints *) { sinks += int(data); }};
    ZelVideoDecodeConstraintsGetImpl(&set)->observer = &observer;
    // The callbacks add this value instead of a fixed one. A count of 1 below therefore shows both
    // that the callback ran once and that it was given the right data.
    ZelVideoDecodeConstraintsGetImpl(&set)->observerData = 1;
    ZelVector_ZelConstraint made;
    ZelVector_ZelConstraintConstruct(&made, ZelAllocatorGetDefault());
    const ZelInt64 rate = 1000;
    ASSERT_TRUE(ZelConstraintRegistryCreate(ZelConstraintRegistryGet(), "ZelDecodePixelRateConstraint", 0, ZelConstraintSetInt64, &rate, &made));
    EXPECT_TRUE(ZelVideoDecodeConstraintsAddConstraint(&set, made.begin));
    // Two holders: the vector made above and the set. The set shares the constraint and does not
    // copy it, and the same is checked for the sink.
    EXPECT_EQ(ZelSharedPtrGetUseCount(made.begin), 2);
    ZelVideoSinkKey key{ZEL_VIDEOSINKKEYKIND_Slot, Id("SLOT:0"), 0};
    ZelVideoSinkConstraints sink;
    ASSERT_NE(ZelVideoSinkConstraintsConstruct(&sink, &key, 0, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(ZelVideoDecodeConstraintsAddSinkConstraints(&set, &sink));
    EXPECT_EQ(ZelSharedPtrGetUseCount(&sink.sink), 2);
    EXPECT_EQ(constraints, 1);
    EXPECT_EQ(sinks, 1);
    // Its sink asks for no size: the budget cannot be shared.
    ZelVector_ZelVideoSinkConfig configs;
    ZelVector_ZelVideoSinkConfigConstruct(&configs, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelVideoDecodeConstraintsDistributePixelRate(&set, &configs));
    ZelVector_ZelVideoSinkConfigDestruct(&configs);
    // Destructed before the vector and the sink, so that their use counts can still be read and
    // show that the set let go of both.
    ZelVideoDecodeConstraintsDestruct(&set);
    EXPECT_EQ(ZelSharedPtrGetUseCount(made.begin), 1);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&sink.sink), 1);
    ZelVideoSinkConstraintsDestruct(&sink);
    ZelStringDestruct(&key.sourceId);
    ZelVector_ZelConstraintDestruct(&made);
}

TEST(RmDecisionsRefusal, SourceAndSinkOperationsGiveBackEverythingTheyTook)
{
    ASSERT_TRUE(ZelResourceManagerInitialize());
    ZelProcessorInfo cpu = Haswell();
    // The body runs again and again with an allocator that refuses, so any call in it may fail.
    // Constructions are tested because their destructors may run only after success; the results
    // of the other operations are dropped, since either outcome is acceptable as long as
    // everything taken is given back.
    ZelForEachRefusal([&cpu](ZelLedgerAllocator &ledger) {
        ZelResourceManager rm;
        if (ZelResourceManagerConstruct(&rm, true, nullptr, nullptr, nullptr, ledger) == nullptr) return;
        rm.processorInfo = rm.constraints.processorInfo = &cpu;
        ZelVideoSourceConstraints c;
        if (ZelVideoSourceConstraintsConstruct(&c, "cam", ledger) != nullptr) {
            ZelVideoSource source{};
            // The source here, and the sink key below, borrow the string of c. Neither is
            // destructed, and c has to outlive both.
            source.sourceId = c.sourceId;
            (void)ZelResourceManagerAddVideoSourceConstraints(&rm, &c, &source);
            (void)ZelResourceManagerUpdateVideoSourceConstraints(&rm, &c, &c.sourceId);
            ZelVideoSinkKey key{ZEL_VIDEOSINKKEYKIND_Slot, c.sourceId, 3};
            ZelVideoSinkConstraints sink;
            if (ZelVideoSinkConstraintsConstruct(&sink, &key, 7, ledger) != nullptr) {
                const ZelUint32 w = 640;
                (void)ZelConstraintRegistryCreate(ZelConstraintRegistryGet(), "ZelMaxWidthConstraint", 7, ZelConstraintSetUint32, &w,
                                                  &sink.constraints);
                (void)ZelResourceManagerUpdateVideoSinkConstraints(&rm, &sink);
                (void)ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(&rm);
                (void)ZelResourceManagerSetMaxSinkCount(&rm, 4);
                (void)ZelResourceManagerRemoveVideoSinkConstraints(&rm, &key);
                ZelVideoSinkConstraintsDestruct(&sink);
            }
            (void)ZelResourceManagerRemoveVideoSourceConstraints(&rm, &c.sourceId);
            ZelVideoSourceConstraintsDestruct(&c);
        }
        // Whatever is still filed when a removal could not be carried out has to be released here.
        ZelResourceManagerDestruct(&rm);
    });
    ZelResourceManagerUninitialize();
}

// Merging a solve: which sources change, with which bits, and which are dropped.
TEST_F(RmDecisions, MergingASolveNotifiesOnlyWhatChanged)
{
    AddCamera("cam", 1280, 720, {33333333});
    const ZelVideoSourceConfig current = *rm.videoSourceConfigs.begin;
    // Builds a result from the manager's configuration as it is at the moment of the call and then
    // edits it. Each result thus differs from the current state by the edit alone, including after
    // an earlier merge has changed that state.
    auto resultWith = [&](auto edit) {
        auto *r = new ZelResourceConfiguration;
        ZelResourceConfigurationConstruct(r, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelVector_ZelVideoSourceConfigPushBack(&r->videoSourceConfigs, rm.videoSourceConfigs.begin));
        edit(*r->videoSourceConfigs.begin);
        return r;
    };
    auto done = [](ZelResourceConfiguration *r) {
        ZelResourceConfigurationDestruct(r);
        delete r;
    };
    // A camera is left to its pacing when only other sources are applied.
    ZelResourceConfiguration *r = resultWith([](ZelVideoSourceConfig &c) { c.width = 640; });
    session.changes.clear();
    // The refused change has to show in three places: the return value, the stored width and the
    // silence towards the application.
    EXPECT_FALSE(ZelResourceManagerUpdateSourceConfiguration(&rm, r, false, true));
    EXPECT_EQ(rm.videoSourceConfigs.begin->width, 1280u);
    EXPECT_TRUE(session.changes.empty());
    done(r);
    // Only the thread count differs: bit 2 alone.
    r = resultWith([](ZelVideoSourceConfig &c) { c.encodingThreads += 1; });
    EXPECT_TRUE(ZelResourceManagerUpdateSourceConfiguration(&rm, r, true, true));
    ASSERT_EQ(session.changes.size(), 1u);
    EXPECT_EQ(session.changes[0].changes, ZelUint32(ZEL_VSCCHANGE_EncodingThreads));
    EXPECT_EQ(rm.videoSourceConfigs.begin->encodingThreads, current.encodingThreads + 1);
    done(r);
    // The same configuration again: nobody is told.
    r = resultWith([](ZelVideoSourceConfig &) {});
    // The merge before this one stored the raised thread count, so a result copied now equals the
    // current state. Copying the configuration saved at the start would differ by one thread.
    session.changes.clear();
    EXPECT_FALSE(ZelResourceManagerUpdateSourceConfiguration(&rm, r, true, true));
    EXPECT_TRUE(session.changes.empty());
    done(r);
    // A source left without an operating point is dropped by the activity merge.
    r = resultWith([](ZelVideoSourceConfig &c) {
        // A configuration without an operating point is written as a size of zero together with
        // the largest interval. A size of zero alone would leave a normal frame rate behind.
        c.width = c.height = 0;
        c.frameInterval = 0x7FFFFFFFFFFFFFFFLL;
    });
    ZelResourceManagerUpdateSourceActivity(&rm, r);
    EXPECT_TRUE(ZelVector_ZelVideoSourceConfigEmpty(&rm.videoSourceConfigs));
    done(r);
}

TEST_F(RmDecisions, TheTotalPixelRateIsTheLargestImpliedByAnySource)
{
    for (auto [id, pref, rate] : {std::tuple{"a", 5u, 1000u}, std::tuple{"b", 10u, 3000u}}) {
        ZelVideoSourceConstraints c;
        ASSERT_NE(ZelVideoSourceConstraintsConstruct(&c, id, ZelAllocatorGetDefault()), nullptr);
        c.preference.fixed = pref;
        ASSERT_TRUE(ZelBitSetSet(&c.presence, ZEL_VSC_Preference));
        ASSERT_TRUE(ZelResourceManagerConstraintsAddVideoSourceConstraints(&rm.constraints, &c));
        ZelVideoSourceConfig config{};
        config.sourceId = c.sourceId;
        // With a height of 1 and one frame a second, the pixel rate of a source is simply its
        // width: 1000 for a and 3000 for b.
        config.width = rate;
        config.height = 1;
        config.frameInterval = 1000000000; // one frame a second
        ASSERT_TRUE(ZelVector_ZelVideoSourceConfigPushBack(&rm.videoSourceConfigs, &config));
        ZelVideoSourceConstraintsDestruct(&c);
    }
    ZelString a = Id("a");
    // 1000 x 15 / 5 = 3000 and 3000 x 15 / 10 = 4500.
    EXPECT_EQ(ZelResourceManagerComputeTotalPixelRate(&rm, &a, 1000), 4500u);
    // The rate passed in stands for the source in place of its stored one: 2000 x 15 / 5 = 6000,
    // now above the 4500 that b implies. In both calls 15 is the sum of the preferences, 5 + 10.
    EXPECT_EQ(ZelResourceManagerComputeTotalPixelRate(&rm, &a, 2000), 6000u);
    ZelStringDestruct(&a);
}

TEST_F(RmDecisions, ASteadySendResultReconfiguresOnceAfterTheSteadyTime)
{
    // Set up before the camera is added, because adding it starts the wait for a steady state, and
    // that start has to be taken from the virtual clock.
    zeltest::VirtualClock clock;
    clock.Advance(1000 * 1000000LL);
    AddCamera("cam", 1280, 720, {33333333});
    ASSERT_TRUE(rm.bandwidthChangePending);
    auto normal = [&] {
        ZelResourceManagerUpdate u{};
        ZelVector_ZelUint64Construct(&u.entry, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelBitSetSet(&u.entry, ZEL_RMUPDATE_SendBandwidth));
        u.sendUsageLevel = 1;
        u.sendAvailable = 2000000;
        ZelResourceManagerProcessUpdate(&rm, &u);
        ZelVector_ZelUint64Destruct(&u.entry);
    };
    // Adding the camera went through an entry point of its own. Zeroing the field makes any later
    // value the work of the update.
    rm.lastEntryPoint = 0;
    // The two advances lie on either side of 10000 steps of 1000000: after 9999 the wait is still
    // on, after 10001 it is over. The same normal result is sent each time, so time alone makes
    // the difference.
    clock.Advance(9999 * 1000000LL);
    normal();
    EXPECT_TRUE(rm.bandwidthChangePending);
    EXPECT_EQ(rm.lastEntryPoint, 0u);
    clock.Advance(2 * 1000000LL);
    normal();
    EXPECT_FALSE(rm.bandwidthChangePending);
    EXPECT_EQ(rm.lastEntryPoint, 8u); // "Steady State Bandwidth"
    // The available rate from the last result replaces the default limit that the first source had
    // set.
    EXPECT_EQ(rm.constraints.maxVideoSendBitRate.dynamic, 2000000u);
    rm.lastEntryPoint = 0;
    // Much more time passes, but the wait has been ended and no new change was made. Another
    // normal result then causes no reconfiguration.
    clock.Advance(20000 * 1000000LL);
    normal();
    EXPECT_EQ(rm.lastEntryPoint, 0u);
}

TEST_F(RmDecisions, ShowParametersMovePreferenceAndTradeoffAndAlwaysReachTheSession)
{
    // Static for the lambda in the query table, which is a plain function pointer and can capture
    // nothing. It is cleared on entry because the test may run more than once in one program.
    static std::vector<std::string> applied;
    applied.clear();
    static const ZelResourceManagerSessionQueries queries = {
        TypeOf,  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, SetInput,
        [](void *, const ZelString *id, const ZelSourceShowParameters *) -> ZelBool {
            applied.push_back(ZelStringCStr(id));
            return true;
        }};
    rm.queries = &queries;
    AddCamera("cam", 1280, 720, {33333333});
    ZelString id = Id("cam");
    ZelSourceShowParameters show{};
    // Just the fields named in presence are taken from the parameters; the preference and the
    // tradeoff would be ignored without their bits.
    show.presence = ZEL_SHOWPARAMETERS_Preference | ZEL_SHOWPARAMETERS_TemporalSpatialTradeoff;
    show.preference = 8;
    show.temporalSpatialTradeoff = 20;
    EXPECT_TRUE(ZelResourceManagerSetSourceShow(&rm, &id, &show));
    const ZelVideoSourceConstraints &c = *rm.constraints.videoSourceConstraints.begin;
    EXPECT_EQ(ZelVideoSourceConstraintsGetPreference(&c), 8u);
    EXPECT_EQ(c.temporalSpatialTradeoff.dynamic, 20u);
    // One parameter moves two dynamic values: a tradeoff of 20 is stored as it is and also sets
    // the levels to 5.
    EXPECT_EQ(c.tradeoffLevels.dynamic, 5u);
    EXPECT_EQ(rm.lastEntryPoint, 10u); // "Source Show"
    // The same parameters again: no update, still handed to the session.
    rm.lastEntryPoint = 0;
    EXPECT_TRUE(ZelResourceManagerSetSourceShow(&rm, &id, &show));
    EXPECT_EQ(rm.lastEntryPoint, 0u);
    // Two entries for two calls: the manager skips its own update when nothing differs, but it
    // does not take that as a reason to keep the parameters from the sender.
    EXPECT_EQ(applied, (std::vector<std::string>{"cam", "cam"}));
    ZelStringDestruct(&id);
}

TEST_F(RmDecisions, AReplacedEncoderAfterTheStartIsReportedOnce)
{
    AddCamera("cam", 1280, 720, {33333333});
    Encoder first(&session), second(&session);
    ZelString id = Id("cam");
    ZelResourceManagerSetEncoderCreated(&rm, &id, &first);
    ZelResourceManagerSetEncoderStarted(&rm, &id);
    EXPECT_EQ((*rm.videoSources.begin)->encoderState, 2u);
    session.calls.clear();
    ZelResourceManagerSetEncoderCreated(&rm, &id, &second);
    // The replacement gets its pacing input and no configured notification, because the camera's
    // configuration was already reported with the first encoder and has not changed.
    EXPECT_EQ(session.calls, (std::vector<std::string>{"encoder input 1280x720@30 with callback"}));
    EXPECT_EQ((*rm.videoSources.begin)->encoderState, 1u);
    EXPECT_EQ((*rm.videoSources.begin)->pace, &second);
    // The first one going later leaves the second named; the second going clears it.
    ZelResourceManagerSetEncoderDestroyed(&rm, &id, &first);
    EXPECT_EQ((*rm.videoSources.begin)->pace, &second);
    ZelResourceManagerSetEncoderDestroyed(&rm, &id, &second);
    EXPECT_EQ((*rm.videoSources.begin)->pace, nullptr);
    // Without sinks or a sink count there is nothing to remove from.
    ZelVideoSinkKey key{ZEL_VIDEOSINKKEYKIND_Slot, id, 0};
    EXPECT_FALSE(ZelResourceManagerRemoveVideoSinkConstraints(&rm, &key));
    ZelStringDestruct(&id);
}

// An encoder that replaces one whose creation is still being filed (the manager is telling the
// first one's configuration, as a sender announcing it on a loaded machine may still be, when
// another thread installs and announces the next) is the one the record names: the first one's
// filing ends without taking it back, and its destruction leaves the second named.
Encoder *gReplacing = nullptr;

TEST_F(RmDecisions, AnEncoderReplacingOneStillBeingFiledIsTheOneTheRecordNames)
{
    AddCamera("cam", 1280, 720, {33333333});
    Encoder first(&session), second(&session);
    gReplacing = &second;
    // The nested report runs while the report of the first encoder is still on the stack, which
    // gives the order of two racing threads on a single one. It can do so because the notification
    // is raised without the manager's lock.
    session.onConfigured = [](ZelResourceManager *r) {
        ZelString cam;
        ASSERT_NE(ZelStringConstructCStr(&cam, "cam", ZelAllocatorGetDefault()), nullptr);
        ZelResourceManagerSetEncoderCreated(r, &cam, gReplacing);
        ZelResourceManagerSetEncoderStarted(r, &cam);
        ZelStringDestruct(&cam);
    };
    ZelString id = Id("cam");
    ZelResourceManagerSetEncoderCreated(&rm, &id, &first);
    session.onConfigured = nullptr;
    // A start names the source and not the encoder. Coming after the nested one, this late start
    // must leave the record at the second encoder and in state 2.
    ZelResourceManagerSetEncoderStarted(&rm, &id);
    const ZelVideoSource *record = *rm.videoSources.begin;
    EXPECT_EQ(record->pace, &second);
    EXPECT_TRUE(record->encoderCreated);
    EXPECT_EQ(record->encoderState, 2u);
    ZelResourceManagerSetEncoderDestroyed(&rm, &id, &first);
    EXPECT_EQ(record->pace, &second);
    // The second encoder is a local of this test, so the global is cleared before it goes out of
    // scope.
    gReplacing = nullptr;
    ZelStringDestruct(&id);
}

// The resource manager of a real media session asks the session's senders: a registered camera
// is an interactive source, the server's show parameters reach its sender, and its encoder is the
// one told its pacing input.
using RmInASession = zeltest::ParticipantTest;

TEST_F(RmInASession, TheSessionAnswersForItsRegisteredSources)
{
    zeltest::SourceList sources{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100}, {"share", ZEL_SOURCETYPE_NoninteractiveVideo, 200}};
    ASSERT_TRUE(sources.ok());
    ZelClientMediaSession *m = session->get();
    ZelClientSender *cam = ZelClientMediaSessionRegisterLocalSource(m, sources.get()->begin, nullptr, nullptr, nullptr);
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(ZelClientMediaSessionRegisterLocalSource(m, sources.get()->begin + 1, nullptr, nullptr, nullptr), nullptr);
    ZelResourceManager *rm = &m->resourceManager;
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelString camId, shareId, nope;
    ASSERT_NE(ZelStringConstructCStr(&camId, "cam", heap), nullptr);
    ASSERT_NE(ZelStringConstructCStr(&shareId, "share", heap), nullptr);
    ASSERT_NE(ZelStringConstructCStr(&nope, "nope", heap), nullptr);
    EXPECT_EQ(ZelResourceManagerGetSourceType(rm, &camId), ZEL_SOURCETYPE_InteractiveVideo);
    EXPECT_EQ(ZelResourceManagerGetSourceType(rm, &shareId), ZEL_SOURCETYPE_NoninteractiveVideo);
    // An id with no sender is answered with the end value of the enumeration, which a caller can
    // tell from every real type.
    EXPECT_EQ(ZelResourceManagerGetSourceType(rm, &nope), ZelSourceType(ZEL_SOURCETYPE_MAX));

    ZelVideoSourceConstraints c;
    ASSERT_NE(ZelVideoSourceConstraintsConstruct(&c, "cam", heap), nullptr);
    ZelVideoSource record{};
    record.sourceId = camId;
    EXPECT_TRUE(ZelResourceManagerAddVideoSourceConstraints(rm, &c, &record));
    ZelVideoSourceConstraintsDestruct(&c);
    // The constraints here carry no capabilities, and the camera still gets one configuration.
    ASSERT_EQ(ZelVector_ZelVideoSourceConfigSize(&rm->videoSourceConfigs), 1u);

    ZelSourceShowParameters show{};
    show.presence = ZEL_SHOWPARAMETERS_WindowSize;
    show.windowWidth = 640;
    show.windowHeight = 360;
    EXPECT_TRUE(ZelResourceManagerSetSourceShow(rm, &camId, &show));
    EXPECT_EQ(cam->showParameters.windowWidth, 640u);
    // Every call is handed on to the session, so the return value depends on whether a sender took
    // the parameters. For an unknown id there is none.
    EXPECT_FALSE(ZelResourceManagerSetSourceShow(rm, &nope, &show)); // no sender takes it

    // Used just as the list the encoder writes to. The manager belongs to the real media session
    // and notifies that one, so the single expected call is the pacing input.
    Session told;
    Encoder encoder(&told);
    ZelResourceManagerSetEncoderCreated(rm, &camId, &encoder);
    ASSERT_EQ(told.calls.size(), 1u);
    // Searching backwards from position 0 can match at the start alone, so this tests the prefix
    // without fixing the size and rate.
    EXPECT_EQ(told.calls[0].rfind("encoder input ", 0), 0u);
    EXPECT_TRUE(told.calls[0].find("with callback") != std::string::npos);
    for (ZelString *s : {&camId, &shareId, &nope}) ZelStringDestruct(s);
}

// The pacing inputs the encoder doubles below were given: (encoder, callback, callback data).
struct PaceInput {
    ZelClientPlugInHost *encoder;
    ZelPaceUpdateCallback callback;
    void *data;
};
std::vector<PaceInput> &PaceInputs()
{
    // One list for the encoder tables of every factor. It lasts as long as the program, so a test
    // that counts entries has to clear it first.
    static std::vector<PaceInput> inputs;
    return inputs;
}

// Video codec doubles for a real session: the registration word is the table itself, so one
// construction serves tables that differ in the pixel-rate factor they give.
ZelVideoEncoderObject *CodecConstruct(const ZelSource *, const ZelMedia *media, void *host, ZelUintPtr table, ZelAllocator *)
{
    // Builds a plug-in host and returns its address as the encoder, the same layout trick as in
    // Encoder above. The use count starts at 1, the use of whoever had it constructed, and
    // CodecDestruct undoes each step.
    auto *h = new ZelClientPlugInHost{};
    ZelMediaConstructCopy(&h->media, media);
    ZelMutexConstruct(&h->mutex, ZEL_MUTEX_TYPE_RECURSIVE);
    h->useCount = 1;
    h->operations = reinterpret_cast<const void *>(table);
    h->host = host;
    return reinterpret_cast<ZelVideoEncoderObject *>(h);
}
void CodecDestruct(ZelClientPlugInHost *h)
{
    ZelMediaDestruct(&h->media);
    ZelMutexDestruct(&h->mutex);
    delete h;
}
// Each factor is its own instantiation with its own static table, so each has a distinct address
// to register under. The factor is a template constant, which lets the lambdas use it without a
// capture.
template <ZelUint32 kFactor>
const ZelVideoEncoderPlugIn *EncoderGiving()
{
    static const ZelVideoEncoderPlugIn t = [] {
        ZelVideoEncoderPlugIn x{};
        x.construct = CodecConstruct;
        x.destruct = [](ZelVideoEncoderObject *o) { CodecDestruct(reinterpret_cast<ZelClientPlugInHost *>(o)); };
        x.getEncodeCapacity = [](ZelVideoEncoderObject *) -> ZelUint32 { return kFactor; };
        // The answers derive from the factor, so an expected number shows which encoder gave it:
        // 4000 yields a nominal rate of 304000 and a quality of 40, and 1000 yields 301000 and 10.
        x.getNominalBitRate = [](ZelVideoEncoderObject *) -> ZelUint32 { return 300000 + kFactor; };
        x.getCurrentQuality = [](ZelVideoEncoderObject *) -> ZelUint32 { return kFactor / 100; };
        x.setResourceManagerInput = [](ZelVideoEncoderObject *o, const ZelString *, ZelPaceUpdateCallback cb, void *data,
                                       const ZelVideoOperatingPoint *, const ZelVector_ZelVideoInputConfig *) {
            PaceInputs().push_back({reinterpret_cast<ZelClientPlugInHost *>(o), cb, data});
        };
        return x;
    }();
    return &t;
}
// Has no construct slot. The test builds the host itself and puts it into the receiver.
template <ZelUint32 kFactor>
const ZelVideoDecoderPlugIn *DecoderGiving()
{
    static const ZelVideoDecoderPlugIn t = [] {
        ZelVideoDecoderPlugIn x{};
        x.destruct = [](ZelVideoDecoder *d) { CodecDestruct(reinterpret_cast<ZelClientPlugInHost *>(d)); };
        x.getDecodeCapacity = [](ZelVideoDecoder *) -> ZelUint32 { return kFactor; };
        return x;
    }();
    return &t;
}

// The session's answers behind the manager's rates and budgets: source types, target and nominal
// rates by source, the send estimate, and the pixel-rate factors averaged over the video codecs
// that give one (a zero, a codec-less source and audio are left out), which the budgets then use.
TEST_F(RmInASession, RatesFactorsAndTheEstimateComeFromTheSendersReceiversAndEstimator)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelClientMediaSession *m = session->get();
    ZelResourceManager *rm = &m->resourceManager;
    ZelProcessorInfo cpu = Haswell();
    // The processor below is a local of the test while the session outlives the test body, so both
    // pointers are saved here and put back at the end.
    const ZelProcessorInfo *before[] = {rm->processorInfo, rm->constraints.processorInfo};
    rm->processorInfo = rm->constraints.processorInfo = &cpu;
    const ZelResourceManagerSessionQueries *q = rm->queries;
    ASSERT_NE(q, nullptr);
    // Without a codec the budgets stand on the default factors.
    const ZelUint64 defaultEncode = ZelClientMediaSessionGetCpuEncodePixelRate(m);
    const ZelUint64 defaultDecode = ZelClientMediaSessionGetCpuDecodePixelRate(m);
    EXPECT_EQ(q->encodePpsFactor(m), 0u);
    EXPECT_EQ(q->decodePpsFactor(m), 0u);

    ZelCodecRegistry registry;
    ASSERT_NE(ZelCodecRegistryConstruct(&registry, heap), nullptr);
    const struct {
        const char *name;
        const ZelVideoEncoderPlugIn *table;
    } codecs[] = {{"F4000", EncoderGiving<4000>()}, {"F1000", EncoderGiving<1000>()}, {"F0", EncoderGiving<0>()}};
    for (const auto &c : codecs) ASSERT_TRUE(ZelCodecRegistrySetEncoder(&registry, c.name, c.table, const_cast<ZelVideoEncoderPlugIn *>(c.table)));
    m->codecRegistry = &registry;

    zeltest::SourceList local{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100},
                              {"share", ZEL_SOURCETYPE_NoninteractiveVideo, 200},
                              {"zero", ZEL_SOURCETYPE_InteractiveVideo, 300},
                              {"bare", ZEL_SOURCETYPE_InteractiveVideo, 400}};
    ASSERT_TRUE(local.ok());
    const char *chosen[] = {"F4000", "F1000", "F0", nullptr};
    ZelClientSender *senders[4];
    for (int i = 0; i < 4; ++i) {
        senders[i] = ZelClientMediaSessionRegisterLocalSource(m, local.get()->begin + i, nullptr, nullptr, nullptr);
        ASSERT_NE(senders[i], nullptr);
        if (chosen[i] == nullptr) continue;
        ZelMedia codec = zeltest::Named(chosen[i], heap);
        ASSERT_TRUE(ZelClientSenderSelectCodec(senders[i], &codec, 96));
        ZelMediaDestruct(&codec);
    }
    // The encoder that gives 0 is left out of the divisor as well as the sum; counted in, it would
    // bring the average down to 1666.
    EXPECT_EQ(q->encodePpsFactor(m), (4000u + 1000u) / 2);
    EXPECT_EQ(ZelClientMediaSessionGetMaxCurrentQuality(m, ZEL_SOURCETYPE_InteractiveVideo), 40u);
    EXPECT_EQ(ZelClientMediaSessionGetMaxCurrentQuality(m, ZEL_SOURCETYPE_NoninteractiveVideo), 10u);
    // The budget scales with the factor, from the default of 2970 to the average of 2500. A
    // default budget of 80190000, for example, would become 67500000.
    EXPECT_EQ(ZelClientMediaSessionGetCpuEncodePixelRate(m), defaultEncode * 2500 / 2970);

    // Remote video sources, two with a decoder that gives a factor and one without a decoder.
    zeltest::SourceList remote{{"r1", ZEL_SOURCETYPE_InteractiveVideo, 1100},
                               {"r2", ZEL_SOURCETYPE_NoninteractiveVideo, 1200},
                               {"r3", ZEL_SOURCETYPE_InteractiveVideo, 1300}};
    ASSERT_TRUE(remote.ok());
    const ZelVideoDecoderPlugIn *decoders[] = {DecoderGiving<9000>(), DecoderGiving<3000>(), nullptr};
    ZelClientReceiver *receivers[3];
    for (int i = 0; i < 3; ++i) {
        receivers[i] = ZelClientMediaSessionRegisterRemoteSource(m, remote.get()->begin + i, nullptr, nullptr);
        ASSERT_NE(receivers[i], nullptr);
        if (decoders[i] == nullptr) continue;
        ZelMedia codec = zeltest::Named("DEC", heap);
        // No table is passed because the word stands for an encoder's table elsewhere; the
        // decoder's operations are set by hand two steps further on.
        ZelClientPlugInHost *d = reinterpret_cast<ZelClientPlugInHost *>(CodecConstruct(nullptr, &codec, receivers[i], 0, heap));
        ZelMediaDestruct(&codec);
        d->operations = decoders[i];
        // The session may read the decoder from other threads, so the field is written under the
        // receiver's own mutex. The host's use count of 1 passes to the receiver with it.
        ZelMutexLock(&receivers[i]->mutex);
        receivers[i]->decoder = d; // the receiver's own use
        ZelMutexUnlock(&receivers[i]->mutex);
    }
    EXPECT_EQ(ZelClientReceiverGetDecodePpsFactor(receivers[0]), 9000u);
    EXPECT_EQ(ZelClientReceiverGetDecodePpsFactor(receivers[2]), 0u);
    EXPECT_EQ(q->decodePpsFactor(m), (9000u + 3000u) / 2);
    EXPECT_EQ(ZelClientMediaSessionGetCpuDecodePixelRate(m), defaultDecode * 6000 / 8910);

    // Rates by source id: the sender's target, the encoder's nominal rate; nothing without either.
    ZelMutexLock(&senders[0]->mutex);
    senders[0]->targetBitRate = 512000;
    ZelMutexUnlock(&senders[0]->mutex);
    ZelString unknown;
    ASSERT_NE(ZelStringConstructCStr(&unknown, "unknown", heap), nullptr);
    EXPECT_EQ(q->senderTargetBitRate(m, &senders[0]->source.id), 512000u);
    EXPECT_EQ(q->senderTargetBitRate(m, &unknown), 0u);
    // The second sender's encoder has the factor 1000, hence 300000 + 1000. The fourth sender
    // exists but has no encoder, and gives 0 just as an unknown id does.
    EXPECT_EQ(q->senderNominalBitRate(m, &senders[1]->source.id), 301000u);
    EXPECT_EQ(q->senderNominalBitRate(m, &senders[3]->source.id), 0u);
    EXPECT_EQ(q->senderNominalBitRate(m, &unknown), 0u);
    EXPECT_EQ(q->senderSourceType(m, &senders[1]->source.id), ZEL_SOURCETYPE_NoninteractiveVideo);
    // The sums count senders that have sent.
    senders[0]->hasSent = true;
    // Only the first sender is marked as having sent, so the sum is its 304000 alone. The third,
    // also interactive, would add its 300000 if unsent streams counted.
    EXPECT_EQ(q->nominalBitRateSum(m, ZEL_SOURCETYPE_InteractiveVideo), 304000u);
    EXPECT_EQ(q->preferredBitRateSum(m, ZEL_SOURCETYPE_NoninteractiveVideo), 0u);

    // The send estimate: none until the estimator has one.
    EXPECT_EQ(q->abaEstimate(m), -1);
    ZelMutexLock(&m->aba.mutex);
    m->aba.senderBandwidth = 777000;
    m->aba.senderEnabled = true;
    ZelMutexUnlock(&m->aba.mutex);
    EXPECT_EQ(q->abaEstimate(m), 777000);

    // Receivers and senders go first, since they hold codecs; then the session lets go of the
    // registry, and after that the registry itself is destructed, as it is a local of this test.
    for (ZelClientReceiver *r : receivers) ZelClientMediaSessionUnregisterRemoteSource(m, &r->source.id);
    for (ZelClientSender *s : senders) ZelClientMediaSessionUnregisterLocalSource(m, &s->source.id);
    m->codecRegistry = nullptr;
    ZelCodecRegistryDestruct(&registry);
    ZelStringDestruct(&unknown);
    rm->processorInfo = before[0];
    rm->constraints.processorInfo = before[1];
}

// A camera's encoders in a real session: the first is configured and paced by the manager, and a
// replacement (a codec chosen again) is reported as a change, named in the record and paced too.
TEST_F(RmInASession, EveryEncoderOfACameraIsPacedByTheManager)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelClientMediaSession *m = session->get();
    ZelResourceManager *rm = &m->resourceManager;
    ASSERT_TRUE(rm->enabled);
    ZelCodecRegistry registry;
    ASSERT_NE(ZelCodecRegistryConstruct(&registry, heap), nullptr);
    const ZelVideoEncoderPlugIn *table = EncoderGiving<2970>();
    for (const char *name : {"VCAM", "VCAM2"})
        ASSERT_TRUE(ZelCodecRegistrySetEncoder(&registry, name, table, const_cast<ZelVideoEncoderPlugIn *>(table)));
    m->codecRegistry = &registry;
    PaceInputs().clear();
    zeltest::SourceList local{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100}};
    ASSERT_TRUE(local.ok());
    ZelClientSender *cam = ZelClientMediaSessionRegisterLocalSource(m, local.get()->begin, nullptr, nullptr, nullptr);
    ASSERT_NE(cam, nullptr);
    ZelVideoSourceConstraints c;
    ASSERT_NE(ZelVideoSourceConstraintsConstruct(&c, "cam", heap), nullptr);
    ZelVideoSource record{};
    record.sourceId = cam->source.id;
    EXPECT_TRUE(ZelResourceManagerAddVideoSourceConstraints(rm, &c, &record));
    ZelVideoSourceConstraintsDestruct(&c);
    const auto select = [&](const char *name, ZelUint8 payloadType) {
        ZelMedia codec = zeltest::Named(name, heap);
        const bool ok = ZelClientSenderSelectCodec(cam, &codec, payloadType);
        ZelMediaDestruct(&codec);
        return ok;
    };
    // Reads the encoder and its state under one hold of the manager's mutex, so that the pair
    // belongs to the same moment, and copies both out before unlocking.
    const auto named = [&] {
        ZelMutexLock(&rm->mutex);
        const ZelVideoSource *r = *rm->videoSources.begin;
        const std::pair<void *, ZelUint32> out{r->pace, r->encoderState};
        ZelMutexUnlock(&rm->mutex);
        return out;
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Choosing a codec constructs the encoder, and the sender reports it to the manager
        // without any help from the test. The second round does so while the first encoder is
        // still in place.
        ASSERT_TRUE(round == 1 ? select("VCAM", 96) : select("VCAM2", 98)); // another codec: another encoder
        ZelClientPlugInHost *e = ZelClientMediaSessionGetEncoder(m, &cam->source.id);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(named(), (std::pair<void *, ZelUint32>{e, 2u})) << "named and started";
        // The size equals the round, so each encoder has been given its input exactly once and the
        // first got no second one when it was replaced.
        ASSERT_EQ(PaceInputs().size(), std::size_t(round));
        EXPECT_EQ(PaceInputs().back().encoder, e);
        EXPECT_EQ(PaceInputs().back().callback, &ZelResourceManagerProcessPaceCallback);
        // The callback and its data lead back to this manager, so a pace change raised by the
        // encoder ends in its own ProcessPaceCallback.
        EXPECT_EQ(PaceInputs().back().data, rm);
        // Gives back the use that getting the encoder took. Without it the encoder would outlive
        // its sender, and its replacement too.
        ZelClientMediaSessionReleaseEncoder(m, &cam->source.id, e);
    }
    // After this the sender must not be touched, so the removal that follows takes the id from the
    // source list instead.
    ZelClientMediaSessionUnregisterLocalSource(m, &cam->source.id);
    (void)ZelResourceManagerRemoveVideoSourceConstraints(rm, &local.get()->begin->id);
    m->codecRegistry = nullptr;
    ZelCodecRegistryDestruct(&registry);
}

} // namespace rm_decisions_test
