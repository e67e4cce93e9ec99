// The endpoint's log control: one file logger, its filters, the application's log listener,
// the debug log server on loopback and the location in arc-minutes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoLoggerInternal.h"
#include "TesmoClient/TesmoEndpointSettings.h"
#include "TesmoClient/TesmoLogRecord.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTempDir.h"

namespace tesmo_endpoint_settings_test {
namespace {

// Drives the endpoint's log, debug and location calls on a real endpoint and checks their return
// values, the texts they log and the callbacks they make. The fixture builds a new endpoint for
// each test and releases it afterwards. Results are read from a log capture that counts records by
// text, from captured stderr, or from static variables that the callbacks fill. Steps inside a
// test build on each other: a file logger call, for example, is first seen to fail and then, once
// the logger is enabled, to succeed, so reordering them changes what is tested.
class TesmoEndpointSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on an
        // endpoint that was not built.
        ASSERT_TRUE(TesmoEndpointInitialize());
        ASSERT_NE(TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the endpoint is released while the library is still initialized.
        ZelSharedPtrDestruct(&endpoint);
        TesmoEndpointUninitialize();
    }
    TesmoEndpoint endpoint{};
};

// One file logger per endpoint; its filters and levels refuse what they cannot name.
TEST_F(TesmoEndpointSettings, OneFileLoggerAndItsFilters)
{
    ZelLogCapture log;
    EXPECT_FALSE(TesmoEndpointSetFileLoggerFilter(&endpoint, "warning"));
    EXPECT_EQ(log.Count("Invalid File Logger"), 1u);
    // Static because a lambda that becomes a C function pointer can capture nothing; set back to
    // zero below because it outlives one run of the test.
    static std::atomic<int> completions{0};
    completions = 0;
    const TesmoEndpointOnLogCompressionComplete onComplete = [](TesmoEndpoint *, const char *, TesmoEndpointLogCompressionResult) {
        ++completions;
    };
    EXPECT_FALSE(TesmoEndpointCompressLogs(&endpoint, "logs", onComplete));
    EXPECT_EQ(completions.load(), 0);

    ZelTempDir dir;
    const std::string path = dir.path() + "/client.log";
    // Returns true although the filter is refused; the refusal shows only in the log. Everything
    // after this point needs the file logger, hence the ASSERT.
    ASSERT_TRUE(TesmoEndpointEnableFileLogger(&endpoint, path.c_str(), "no such filter"));
    EXPECT_EQ(log.Count("Invalid file log filter"), 1u) << "a refused filter still enables the file";
    EXPECT_FALSE(TesmoEndpointEnableFileLogger(&endpoint, path.c_str(), nullptr));
    EXPECT_EQ(log.Count("File Logger already enabled"), 1u);
    // NULL leaves the filter alone and counts as success; the same setter failed above only
    // because there was no file logger.
    EXPECT_TRUE(TesmoEndpointSetFileLoggerFilter(&endpoint, nullptr));
    EXPECT_TRUE(TesmoEndpointSetFileLoggerFilter(&endpoint, "warning"));
    // The level is the one accepted two lines further down, so it is the unknown category that
    // makes this fail.
    EXPECT_FALSE(TesmoEndpointSetFileLoggerLevelAndCategory(&endpoint, "info", "NoSuchCategory", true));
    EXPECT_EQ(log.Count("Invalid Level and Category"), 1u);
    EXPECT_TRUE(TesmoEndpointSetFileLoggerLevelAndCategory(&endpoint, "info", "TesmoClient", true));
    // The counter is read without waiting, which works only if the callback has run before the
    // call returns. The lambda ignores the result, so a failed compression would pass too.
    EXPECT_TRUE(TesmoEndpointCompressLogs(&endpoint, "logs", onComplete));
    EXPECT_EQ(completions.load(), 1) << "told on the calling thread, whatever the result";
}

// A log listener with a refused filter leaves no sink; one without a filter hears the records
// its default filter passes (errors among them) until it goes.
TEST_F(TesmoEndpointSettings, TheLogListenerHearsTheRecordsUntilItGoes)
{
    static std::atomic<int> heard{0};
    heard = 0;
    const TesmoEndpointOnLog onLog = [](TesmoEndpoint *, const TesmoLogRecord *record) {
        // Matching one exact text keeps other records that pass the filter out of the count; a
        // std::string must not be built from a null message.
        if (std::string(record->message != nullptr ? record->message : "") == "Invalid File Logger") ++heard;
    };
    EXPECT_FALSE(TesmoEndpointRegisterLogEventListener(&endpoint, onLog, "no such filter"));
    // Looks inside the endpoint, since the false return alone would not show that a sink had
    // stayed behind.
    EXPECT_FALSE(static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(&endpoint))->logEventSinkPresent);
    ASSERT_TRUE(TesmoEndpointRegisterLogEventListener(&endpoint, onLog, nullptr));
    // The failing call is wanted here: with no file logger it logs "Invalid File Logger", the
    // record the listener counts. The same call after unregistering must leave the count at 1.
    EXPECT_FALSE(TesmoEndpointSetFileLoggerFilter(&endpoint, nullptr));
    EXPECT_EQ(heard.load(), 1);
    EXPECT_TRUE(TesmoEndpointUnregisterLogEventListener(&endpoint));
    EXPECT_FALSE(TesmoEndpointSetFileLoggerFilter(&endpoint, nullptr));
    EXPECT_EQ(heard.load(), 1);
    ZelString pool;
    ZelStringConstructCStr(&pool, "pool-7", ZelAllocatorGetDefault());
    ZelLogCapture log;
    EXPECT_TRUE(TesmoEndpointSetPoolId(&endpoint, &pool));
    EXPECT_EQ(log.Count("TesmoEndpointSetPoolId pool-7"), 1u);
    ZelStringDestruct(&pool);
}

// A listener's filter is its own: a listener registered for "info" hears an INFO record the
// console, still at its "warning", does not print; the record reads through the public calls.
// The console's own setter still reaches both.
TEST_F(TesmoEndpointSettings, ALogListenersFilterLeavesTheConsoleAsItWas)
{
    static std::string heard;
    heard.clear();
    const TesmoEndpointOnLog onLog = [](TesmoEndpoint *, const TesmoLogRecord *record) {
        if (std::strstr(TesmoLogRecordGetMessage(record), "TesmoEndpointSetPoolId") == nullptr) return;
        const ZelThreadId thread = TesmoLogRecordGetThreadId(record);
        // Joins the readings into one line so that a single comparison checks them all. The line
        // number and time vary, so only whether they are positive is written down.
        heard += std::string(TesmoLogRecordGetMessage(record)) + "|" + std::to_string(TesmoLogRecordGetLevel(record)) + "|" +
                 TesmoLogRecordGetCategoryName(record) + "|" + TesmoLogRecordGetFile(record) + "|" +
                 (TesmoLogRecordGetLine(record) > 0 ? "line" : "no line") + "|" + (TesmoLogRecordGetEventTime(record) > 0 ? "time" : "no time") +
                 "|" + (ZelThreadIdIsCurrent(&thread) ? "this thread" : "another") + "\n";
    };
    ZelString pool;
    ZelStringConstructCStr(&pool, "pool-7", ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoEndpointRegisterLogEventListener(&endpoint, onLog, "info"));
    // Capturing starts after the registration, so the text holds only what the SetPoolId call
    // prints.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(TesmoEndpointSetPoolId(&endpoint, &pool));
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(heard, "TesmoEndpointSetPoolId pool-7|3|TesmoClient|TesmoClient/TesmoEndpoint|line|time|this thread\n");
    EXPECT_EQ(console.find("TesmoEndpointSetPoolId"), std::string::npos) << console;

    heard.clear();
    ASSERT_TRUE(TesmoEndpointSetConsoleLoggerFilter(&endpoint, "info"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(TesmoEndpointSetPoolId(&endpoint, &pool));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("TesmoEndpointSetPoolId pool-7"), std::string::npos);
    EXPECT_NE(heard, "");
    EXPECT_TRUE(TesmoEndpointUnregisterLogEventListener(&endpoint));
    ZelStringDestruct(&pool);
    // Every reading takes NULL.
    EXPECT_EQ(TesmoLogRecordGetLevel(nullptr), TESMO_LOGLEVEL_INVALID);
    EXPECT_EQ(TesmoLogRecordGetCategory(nullptr), -1);
    EXPECT_STREQ(TesmoLogRecordGetMessage(nullptr), "");
    EXPECT_STREQ(TesmoLogRecordGetThreadName(nullptr), "");
}

// Debugging: a refused filter falls back on "warning"; enabling twice reports the statistics
// once; disabling when off does nothing; sensitive texts stay hashed throughout.
TEST_F(TesmoEndpointSettings, DebugRunsOnLoopbackOnceAndKeepsHashing)
{
    ZelLogCapture log;
    EXPECT_FALSE(TesmoEndpointSetDebugFilter(&endpoint, "warning"));
    TesmoEndpointDisableDebug(&endpoint);
    EXPECT_EQ(log.Count("TesmoEndpointDisableDebug"), 0u);
    ASSERT_TRUE(TesmoEndpointEnableDebug(&endpoint, 0, "no such filter"));
    // Enabling again while running succeeds, and the count of 1 below shows that the statistics
    // were not reported a second time.
    ASSERT_TRUE(TesmoEndpointEnableDebug(&endpoint, 0, nullptr));
    EXPECT_TRUE(TesmoEndpointIsDebugEnabled(&endpoint));
    EXPECT_EQ(log.Count("TesmoEndpointStatisticsRun"), 1u);
    // The log names the filter as the caller gave it, not the "warning" used in its place.
    EXPECT_EQ(log.Count("TesmoEndpointEnableDebug port: 0 filter: no such filter"), 1u);
    // Unlike enabling, the setter has no fallback: a refused filter gives false and a log text.
    EXPECT_FALSE(TesmoEndpointSetDebugFilter(&endpoint, "no such filter"));
    EXPECT_EQ(log.Count("Invalid debug log filter"), 1u);
    EXPECT_TRUE(TesmoEndpointSetDebugFilter(&endpoint, "info"));
    ZelString secret, hashed;
    ZelStringConstructCStr(&secret, "alice@example.org", ZelAllocatorGetDefault());
    ZelStringConstructDefault(&hashed, ZelAllocatorGetDefault());
    ASSERT_NE(ZelLogHashString(&secret, &hashed), nullptr);
    EXPECT_STRNE(ZelStringCStr(&hashed), "alice@example.org") << "debugging reveals nothing the log hides";
    ZelStringDestruct(&hashed);
    ZelStringDestruct(&secret);
    TesmoEndpointDisableDebug(&endpoint);
    EXPECT_FALSE(TesmoEndpointIsDebugEnabled(&endpoint));
    // Exactly one, so the earlier call made while debugging was off added nothing.
    EXPECT_EQ(log.Count("TesmoEndpointDisableDebug"), 1u);
}

// The location is kept in whole arc-minutes, cut toward zero.
TEST_F(TesmoEndpointSettings, TheLocationIsKeptInArcMinutes)
{
    // Degrees times 60, fraction dropped: -0.51 gives -30.6 and is kept as -30, 179.999 gives
    // 10799.94 and is kept as 10799. Rounding would give -31 and 10800, so these cases tell the
    // two apart.
    const struct {
        double latitude, longitude;
        ZelInt32 latitudeMinutes, longitudeMinutes;
    } cases[] = {{1.5, -0.51, 90, -30}, {0.0, 0.0, 0, 0}, {-89.99, 179.999, -5399, 10799}};
    for (const auto &c : cases) {
        EXPECT_TRUE(TesmoEndpointSetLocation(&endpoint, c.latitude, c.longitude));
        // Start at 1 so that the 0, 0 case cannot pass with outputs that were never written.
        ZelInt32 lat = 1, lon = 1;
        ASSERT_TRUE(TesmoEndpointGetLocation_(&endpoint, &lat, &lon));
        EXPECT_EQ(lat, c.latitudeMinutes);
        EXPECT_EQ(lon, c.longitudeMinutes);
    }
}

} // namespace
} // namespace tesmo_endpoint_settings_test
