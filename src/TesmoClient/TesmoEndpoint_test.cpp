/*
 * Exercises the library's counted initialisation and teardown through its public calls, together
 * with the version, build tag and experimental options that exist between them. The tests share
 * process-wide state (the initialisation count, the log categories, the SIGPIPE disposition), so a
 * test that initialises in this process also uninitialises as often and leaves the count at zero
 * for the next. Several look behind the public calls, at internal globals, the order of the
 * uninitialise calls and the names of running threads, to see what was built and what was
 * released.
 */
#include "TesmoClient/TesmoEndpoint.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Client/ZelClient.h"
#include "DeviceManager/ZelDeviceManager.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "Samples/AudioPluginSamples/OpusPlugin/ZelOpusPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/ZelRedPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/ZelSpeexPlugIn.h"
#include "Samples/AudioPluginSamples/ZelL16PlugIn.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "Transport/ZelTransport.h"
#include "Ui/ZelUi.h"
#include "Utils/ZelUtils.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInRules.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelProcessFootprint.h"
#include "common/ZelWaitUntil.h"

namespace {

using Uninit = void (*)(void);

// The table's uninitialise calls, entry 0 first.
const std::vector<Uninit> kTableDown = {
    ZelOsUninitialize,          TesmoEndpointPlatformUninitialize_, ZelUiUninitialize,
    ZelDeviceManagerUninitialize, ZelUtilsUninitialize,             ZelLogUninitialize,
    TesmoConnectorUninitializeLog_, TesmoUserUninitializeModule_,   TesmoLocalRendererUninitialize,
    ZelVp9SvcPlugInUninitialize, ZelVp8PlugInUninitialize,          ZelH264SvcPlugInUninitialize,
    ZelOpusPlugInUninitialize,  ZelSpeexPlugInUninitialize,         ZelRedPlugInUninitialize,
    ZelL16PlugInUninitialize,   TesmoTransportUninitializeModule_,  TesmoClientUninitializeModule_,
};

// The categories of every module of the table.
const char *const kCategories[] = {
    "ZelMutex", "ZelFile", "ZelUi", "ZelDeviceManager", "ZelUnknown", "TesmoConnector", "ZelClient",
    "ZelVp9SvcEncoderPlugIn", "ZelVp8EncoderPlugIn", "ZelVp8DecoderPlugInNack", "ZelH264SvcDecoderPlugIn",
    "ZelOpusPlugIn", "ZelSpeexDecoderPlugIn", "ZelRedEncoderPlugIn", "ZelL16PlugIn", "SrtpPlugIn", "ZelCsTls",
    "ZelWebProxyResolver", "ZelHttpClient", "ZelHttpServer", "ZelJson", "ZelWebsocket", "ZelTurn", "TesmoClient",
};

using zeltest::ThreadNames;

// Turns options into text so that they can be compared as plain strings. The copy into a
// std::string has to come before the destruct, since the C string belongs to the ZelString.
std::string Json(const ZelJson *json)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelMallocAllocatorGetDefault());
    EXPECT_TRUE(ZelJsonSerialize(json, &out));
    std::string text = ZelStringCStr(&out);
    ZelStringDestruct(&out);
    return text;
}

// Records the order in which entries go down, nested tables' entries included.
struct DownOrder {
    // The function pointers serve as the entries' identities: the test compares them with those of
    // kTableDown.
    std::vector<Uninit> down;
    // Static, with the recorder passed through the data pointer, because the hook takes a plain
    // function. Entries going up are passed over, and the answer is the same for all, so the probe
    // watches without singling one out.
    static bool Probe(const ZelInitTableEntry &entry, bool up, void *data)
    {
        if (!up) static_cast<DownOrder *>(data)->down.push_back(entry.uninitialize);
        return true;
    }
};

// The count runs 1, 2, 1, 0 through this test. The modules must still be up at the second 1, where
// the first block of checks reads them, and go down at the step to 0, which the probe records.
TEST(TesmoEndpointInitialize, TwiceThenOnceKeepsEveryModuleUpAndTheLastReleasesThemFromTheTop)
{
    // Holds just when the tests that ran earlier in the process gave back all their
    // initialisations.
    EXPECT_EQ(TesmoLocalRendererRegistryCount_(), -1) << "no registry of renderers before the library is up";
    ASSERT_TRUE(TesmoEndpointInitialize());
    ASSERT_TRUE(TesmoEndpointInitialize());
    TesmoEndpointUninitialize();
    for (const char *name : kCategories) EXPECT_GE(ZelLogCategoryFind(name), 0) << name;
    // The local renderers' module built its registry, empty.
    EXPECT_EQ(TesmoLocalRendererRegistryCount_(), 0);
    EXPECT_GE(tesmoClientLogCategory, 0);
    EXPECT_GE(tesmoConnectorLogCategory, 0);
    ASSERT_NE(TesmoEndpointGetVersion(), nullptr);
    EXPECT_FALSE(ZelSharedPtrIsEmpty(TesmoTransportGetDefault()));

    DownOrder order;
    // Set after the first uninitialise, so the record holds the entries of the last one alone.
    zel::inittable::SetProbe(&DownOrder::Probe, &order);
    TesmoEndpointUninitialize();
    // The probe is taken away before the checks, as it points at a local that ends with this test.
    zel::inittable::SetProbe(nullptr, nullptr);
    ASSERT_FALSE(order.down.empty());
    // The first call seen must be entry 17's own; entries of nested tables may come after it, not
    // before.
    EXPECT_EQ(order.down.front(), TesmoClientUninitializeModule_);
    // Entries 17 down to 0, in that order, with the nested tables' entries between them.
    std::size_t at = 0;
    // Looks for the table's entries as a subsequence of the record: the position moves forward and
    // never back, so an entry that went down too early is not found. One missing entry runs the
    // position to the end and makes the later ones fail too, so the first failure is the one to
    // read.
    for (auto it = kTableDown.rbegin(); it != kTableDown.rend(); ++it) {
        while (at < order.down.size() && order.down[at] != *it) ++at;
        // Gives the entry's index in the table: the first step has 18 - 0 - 1 = 17, the last 18 -
        // 17 - 1 = 0.
        EXPECT_LT(at, order.down.size()) << "entry " << (kTableDown.rend() - it - 1) << " did not go down in order";
        ++at;
    }
    // A category variable goes back to -1 when its module is down, which is how the tests tell a
    // released module from a live one.
    EXPECT_EQ(tesmoClientLogCategory, -1);
    EXPECT_EQ(tesmoConnectorLogCategory, -1);
    EXPECT_EQ(TesmoEndpointGetVersion(), nullptr);
    EXPECT_TRUE(ZelSharedPtrIsEmpty(TesmoTransportGetDefault()));
    EXPECT_EQ(TesmoLocalRendererRegistryCount_(), -1) << "the registry went with the library";
}

// Makes the initialisation fail at one entry after another and checks that each failure undoes
// what came up before it.
TEST(TesmoEndpointInitialize, EachRefusedEntryLeavesTheProcessAsItWasAndTheCountUnchanged)
{
    // A first round brings up what the process keeps once made (the sanitizers' own threads).
    ASSERT_TRUE(TesmoEndpointInitialize());
    TesmoEndpointUninitialize();
    // The baseline is taken after a complete round, so that what the first round leaves for good
    // is not counted as left behind by a refusal.
    const zeltest::ProcessFootprint before = zeltest::ProcessFootprint::Now();
    const int refusals = zeltest::ForEachRefusedEntry(TesmoEndpointInitialize, TesmoEndpointUninitialize, [&](int n) {
        EXPECT_EQ(zeltest::ProcessFootprint::Now(), before) << "after refusal " << n;
        EXPECT_EQ(TesmoEndpointGetVersion(), nullptr) << "after refusal " << n;
        EXPECT_EQ(tesmoClientLogCategory, -1) << "after refusal " << n;
        EXPECT_EQ(TesmoLocalRendererRegistryCount_(), -1) << "after refusal " << n;
    });
    // The table alone has 18 entries, and nested tables can add more, hence a lower bound and not
    // an exact number.
    EXPECT_GE(refusals, 18);
    // The count stayed at zero: one initialisation and one uninitialisation leave nothing.
    ASSERT_TRUE(TesmoEndpointInitialize());
    TesmoEndpointUninitialize();
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), before);
}

TEST(TesmoEndpointInitializeDeathTest, ASurplusUninitializeStopsTheProcess)
{
    // The threadsafe style runs the test program anew for the child instead of going on from a
    // bare fork, which matters once the process has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // First with a count that this test has not touched, where one uninitialise already takes it
    // below zero.
    EXPECT_DEATH(TesmoEndpointUninitialize(), ZelAssertionRegex("*initCount >= 0", "ZelInitTableUninitializeEx", "Utils/ZelMisc"));
    ASSERT_TRUE(TesmoEndpointInitialize());
    TesmoEndpointUninitialize();
    // Then again after a balanced pair, to show that a full round brings the count back to zero
    // and not to some higher value that would hide the surplus.
    EXPECT_DEATH(TesmoEndpointUninitialize(), ZelAssertionRegex("*initCount >= 0", "ZelInitTableUninitializeEx", "Utils/ZelMisc"));
}

TEST(TesmoEndpointInitializeDeathTest, ACrashIsReportedOnStandardErrorAndStillEndsTheProcess)
{
    // The initialisation and the signal both happen in the child, so this process's count stays as
    // it was. Should the initialisation fail there, the statement ends without a death and the
    // test fails.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            if (TesmoEndpointInitialize()) std::raise(SIGSEGV);
        },
        "CrashHandler: \n");
}

TEST(TesmoEndpointInitialize, IgnoresSigpipeAndBuildsTheSharedTransportSet)
{
    // An earlier test's initialisation may have left the signal ignored; the default is put back
    // so that the check below proves this initialisation's work.
    std::signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(TesmoEndpointInitialize());
    struct sigaction action {};
    // With no new action given, sigaction just reads the current one.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
    // Each thread names itself once it runs.
    EXPECT_TRUE(zeltest::WaitUntil([] {
        // The names are read afresh at each poll, as the threads may start after the
        // initialisation has returned.
        const std::set<std::string> names = ThreadNames();
        return names.count("Sockets-0") == 1 && names.count("Timer-0") == 1;
    }));
    // One socket thread is expected, so no second index may appear.
    EXPECT_EQ(ThreadNames().count("Sockets-1"), 0u);
    const ZelSharedPtr *set = TesmoTransportGetDefault();
    ASSERT_FALSE(ZelSharedPtrIsEmpty(set));
    // The default transport manager must give the very objects of the shared set, so the pointers
    // are compared.
    EXPECT_EQ(ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "TCP"), TesmoTransportGetTcpTransport(set));
    EXPECT_EQ(ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "UDP"), TesmoTransportGetUdpTransport(set));
    EXPECT_NE(TesmoTransportGetTimerManager(set), nullptr);
    TesmoEndpointUninitialize();
    // No waiting here, unlike at the start: the thread must be gone by the time the uninitialise
    // returns.
    EXPECT_EQ(ThreadNames().count("Sockets-0"), 0u);
}

// Both getters give null before the initialisation, so the strings are read between the two calls.
TEST(TesmoEndpointGetVersion, GivesTheVersionAndTheReleaseTagWhileInitialised)
{
    EXPECT_EQ(TesmoEndpointGetVersion(), nullptr);
    EXPECT_EQ(TesmoEndpointGetBuildTag(), nullptr);
    ASSERT_TRUE(TesmoEndpointInitialize());
    EXPECT_STREQ(ZelStringCStr(TesmoEndpointGetVersion()), "4.1.14.10");
    EXPECT_STREQ(ZelStringCStr(TesmoEndpointGetBuildTag()), "RELEASE_4_1_14_10");
    TesmoEndpointUninitialize();
}

TEST(TesmoEndpointSetExperimentalOptions, StoresDecodedJsonAndKeepsTheOldValueOnAnythingElse)
{
    EXPECT_FALSE(TesmoEndpointSetExperimentalOptions("{}")); // not initialised
    ASSERT_TRUE(TesmoEndpointInitialize());
    // Fetched once and read after each call below, so the test also shows that a new value is
    // stored in the same object.
    const ZelJson *options = TesmoClientGetExperimentalOptions_();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(Json(options), "{}");
    struct Case {
        const char *text;
        bool accepted;
        const char *stored; // what the options hold afterwards
    };
    // The rows build on one another: a refused text must leave what the row before it stored, as
    // "not json" leaves {"PTZ":1}. Decoding comes before parsing: "%7B" becomes a lone brace,
    // which is no JSON, and the plus sign in "a+b" becomes a space.
    const Case cases[] = {
        {"%7B%22VP9%22%3Atrue%7D", true, "{\"VP9\":true}"},
        {"%7B%7D", true, "{}"},
        {"{\"PTZ\":1}", true, "{\"PTZ\":1}"},
        {"not json", false, "{\"PTZ\":1}"},
        {"%7B", false, "{\"PTZ\":1}"},
        {"{\"4K\":\"a+b\"}", true, "{\"4K\":\"a b\"}"},
        {"{\"x\":\"100%\"}", true, "{\"x\":\"100%\"}"},      // a lone percent sign stays
        {"{\"x\":\"%zz\"}", true, "{\"x\":\"%zz\"}"},         // so does one without hex digits
        {"", false, "{\"x\":\"%zz\"}"},
        {"{}", true, "{}"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TesmoEndpointSetExperimentalOptions(c.text), c.accepted) << c.text;
        EXPECT_EQ(Json(options), c.stored) << c.text;
    }
    // Null is refused like malformed text, without touching the count, so the usual uninitialise
    // follows.
    EXPECT_FALSE(TesmoEndpointSetExperimentalOptions(nullptr));
    TesmoEndpointUninitialize();
}

} // namespace
