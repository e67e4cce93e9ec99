// The endpoint object: construction with its sinks, identity and codec lists, what a failure
// gives back, the library count it holds, and the work it queues on its own thread.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "Audio/G711/ZelG711.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyTransport.h"
#include "Samples/AudioPluginSamples/OpusPlugin/ZelOpusPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/ZelRedPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/ZelSpeexPlugIn.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8DecoderPlugIn.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoNetworkInterfaceInternal.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugIn.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugIn.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcDecoderPlugIn.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestSync.h"

namespace {

// Reaches the implementation behind the shared pointer, so that a test can read fields such as
// disabled and endpointId directly. The cast is not checked at run time and the result is
// borrowed: it may be used only while a reference to the endpoint is still held, which is why the
// tests read it before ZelSharedPtrDestruct.
TesmoEndpointImpl *Impl(const TesmoEndpoint *e) { return static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(e)); }

// Defaults every sink argument to null, so that a test names only the one it is about. Success
// gives back e itself and a refusal gives null; the tests rely on both.
TesmoEndpoint *Construct(TesmoEndpoint *e, const char *console = nullptr, const char *fileFilter = nullptr,
                         const char *fileName = nullptr, ZelAllocator *allocator = nullptr)
{
    return TesmoEndpointConstruct(e, nullptr, 0, 0, console, fileFilter, fileName, allocator);
}

// The plug-ins are compared by address, so a row must hold what the same getter functions return.
// The properties are compared as a whole vector, so their order counts as well as their content.
struct VideoRow {
    std::string name;
    ZelUint32 clockRate;
    const ZelVideoEncoderPlugIn *encoder;
    const ZelVideoDecoderPlugIn *decoder;
    std::vector<std::pair<std::string, std::string>> properties;
};
// The red flag says whether the codec must carry a RED companion. The companion's rate is not
// listed, because ExpectLists derives it from clockRate: SPEEX at 32000 with red set expects RED
// at 32000 with one channel.
struct AudioRow {
    std::string name;
    ZelUint32 clockRate, channels;
    const ZelAudioEncoderPlugIn *encoder;
    const ZelAudioDecoderPlugIn *decoder;
    bool red;
};

// Matches both lists row by row by index, so a codec in the wrong place fails just like a missing
// one. The expected rows give the whole list, not a selection from it.
void ExpectLists(const TesmoEndpoint *endpoint, const std::vector<VideoRow> &video, const std::vector<AudioRow> &audio)
{
    ZelVector_TesmoCodecVideo v;
    ZelVector_TesmoCodecAudio a;
    ZelVector_TesmoCodecVideoConstruct(&v, ZelAllocatorGetDefault());
    ZelVector_TesmoCodecAudioConstruct(&a, ZelAllocatorGetDefault());
    // Twice into the same vectors: the second call replaces what the first gave.
    for (int round = 0; round < 2; ++round) ASSERT_TRUE(TesmoEndpointGetAudioVideoCodecPreference(endpoint, &v, &a));
    // Fatal, because the loop below indexes the real vector by the expected size. It also proves
    // that the second call replaced the list: had it appended, four video codecs would have become
    // eight.
    ASSERT_EQ(ZelVector_TesmoCodecVideoSize(&v), video.size());
    for (std::size_t i = 0; i < video.size(); ++i) {
        const TesmoCodecVideo *c = ZelVector_TesmoCodecVideoAt(&v, i);
        SCOPED_TRACE(video[i].name);
        EXPECT_EQ(TesmoCodecVideoGetName(c), video[i].name);
        EXPECT_EQ(TesmoCodecVideoGetClockRate(c), video[i].clockRate);
        EXPECT_EQ(TesmoCodecVideoGetEncoderPlugIn(c), video[i].encoder);
        EXPECT_EQ(TesmoCodecVideoGetDecoderPlugIn(c), video[i].decoder);
        EXPECT_EQ(TesmoCodecVideoGetEncoderData(c), nullptr);
        EXPECT_EQ(TesmoCodecVideoGetDecoderData(c), nullptr);
        // Built anew for each codec, so that properties of the previous one cannot slip into the
        // comparison.
        ZelVector_ZelProperty p;
        ZelVector_ZelPropertyConstruct(&p, ZelAllocatorGetDefault());
        ASSERT_TRUE(TesmoCodecVideoGetProperties(c, &p));
        std::vector<std::pair<std::string, std::string>> got;
        for (std::size_t k = 0; k < ZelVector_ZelPropertySize(&p); ++k)
            got.emplace_back(ZelStringCStr(&ZelVector_ZelPropertyAt(&p, k)->name), ZelStringCStr(&ZelVector_ZelPropertyAt(&p, k)->value));
        EXPECT_EQ(got, video[i].properties);
        ZelVector_ZelPropertyDestruct(&p);
    }
    ASSERT_EQ(ZelVector_TesmoCodecAudioSize(&a), audio.size());
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const TesmoCodecAudio *c = ZelVector_TesmoCodecAudioAt(&a, i);
        // The name alone would not say which row failed, since OPUS and SPEEX both occur more than
        // once. Two rows can still share a trace, such as SPEEX 32000/1, and then only the RED
        // companion tells them apart.
        SCOPED_TRACE(audio[i].name + " " + std::to_string(audio[i].clockRate) + "/" + std::to_string(audio[i].channels));
        EXPECT_EQ(TesmoCodecAudioGetName(c), audio[i].name);
        EXPECT_EQ(TesmoCodecAudioGetClockRate(c), audio[i].clockRate);
        EXPECT_EQ(TesmoCodecAudioGetNumChannels(c), audio[i].channels);
        EXPECT_EQ(TesmoCodecAudioGetEncoderPlugIn(c), audio[i].encoder);
        EXPECT_EQ(TesmoCodecAudioGetDecoderPlugIn(c), audio[i].decoder);
        const TesmoCodecAudio *red = TesmoCodecAudioGetRed(c);
        // Checks presence in both directions: a companion that is missing and one that is not
        // expected both fail here, before its details are looked at.
        ASSERT_EQ(red != nullptr, audio[i].red);
        if (red != nullptr) {
            EXPECT_STREQ(TesmoCodecAudioGetName(red), "RED");
            EXPECT_EQ(TesmoCodecAudioGetClockRate(red), audio[i].clockRate);
            EXPECT_EQ(TesmoCodecAudioGetNumChannels(red), 1u);
            EXPECT_EQ(TesmoCodecAudioGetEncoderPlugIn(red), ZelRedEncoderPlugInGet());
            EXPECT_EQ(TesmoCodecAudioGetDecoderPlugIn(red), ZelRedDecoderPlugInGet());
            // The chain ends after one step: a companion has no companion of its own.
            EXPECT_EQ(TesmoCodecAudioGetRed(red), nullptr);
        }
    }
    ZelVector_TesmoCodecVideoDestruct(&v);
    ZelVector_TesmoCodecAudioDestruct(&a);
}

// Because the fixture holds a count of its own, destroying a test's endpoint never brings the
// library down in the middle of a test. Tests therefore compare with a count read at their start
// and not with zero.
class TesmoEndpointObject : public testing::Test {
protected:
    // The library stays up around each test, so that a test sees its endpoint's own count.
    void SetUp() override { ASSERT_TRUE(TesmoEndpointInitialize()); }
    // The options belong to the process and not to an endpoint, so those set by the VP9 and web
    // proxy tests have to be put back to an empty object here, or they could reach the next test.
    void TearDown() override
    {
        TesmoEndpointSetExperimentalOptions("{}");
        TesmoEndpointUninitialize();
    }
};

TEST_F(TesmoEndpointObject, AnEndpointOfNullTextsHasItsConsoleSinkIdentityAndTheCodecListsInOrder)
{
    // Read after SetUp, so the fixture's own count is already included and the endpoint must add
    // exactly one.
    const ZelInt before = TesmoEndpointGetInitializationCount_();
    TesmoEndpoint e;
    ASSERT_EQ(Construct(&e), &e);
    EXPECT_EQ(TesmoEndpointGetInitializationCount_(), before + 1);
    const TesmoEndpointImpl *impl = Impl(&e);
    EXPECT_TRUE(impl->constructed);
    // One expectation over four flags: it fails as soon as any of them is set.
    EXPECT_FALSE(impl->fileLoggerEnabled || impl->logEventSinkPresent || impl->debugLoggerPresent || impl->disabled);
    EXPECT_GT(ZelStringLength(&impl->endpointId), 0u);
    EXPECT_TRUE(TesmoNetworkInterfaceIsAny(&impl->networkInterfaceForSignaling));
    EXPECT_TRUE(TesmoNetworkInterfaceIsAny(&impl->networkInterfaceForMedia));
    // The statistics text of a new endpoint: its empty tree in JSON form.
    const std::string stats = ZelStringCStr(&impl->statsText);
    for (const char *member : {"\"userStats\":[]", "\"localCameraStats\":[]", "\"applicationTag\":\"\"", "\"libraryVersion\":\"4.1.14.10\""})
        EXPECT_NE(stats.find(member), std::string::npos) << member << " in " << stats;
    const auto *h264e = ZelH264SvcEncoderPlugInGet();
    const auto *h264d = ZelH264SvcDecoderPlugInGet();
    // The H264 plug-in pair stands at both ends of the video list, first as H264-SVC with profile
    // 83 and last as H264 with profile 66, so only name and properties tell the two apart. In the
    // audio list each SPEEX rate comes twice, with RED before the plain form.
    ExpectLists(&e,
                {{"H264-SVC", 90000, h264e, h264d, {{"profile", "83"}, {"level", "50"}}},
                 {"preVP9", 90000, ZelVp9SvcEncoderPlugInGet(), ZelVp9SvcDecoderPlugInGet(), {}},
                 {"VP8", 90000, ZelVp8EncoderPlugInGet(), ZelVp8DecoderPlugInGet(), {}},
                 {"H264", 90000, h264e, h264d, {{"profile", "66"}, {"level", "50"}}}},
                {{"OPUS", 48000, 2, ZelOpusEncoderPlugInGet(), ZelOpusDecoderPlugInGet(), false},
                 {"OPUS", 48000, 1, ZelOpusEncoderPlugInGet(), ZelOpusDecoderPlugInGet(), false},
                 {"SPEEX", 32000, 1, ZelSpeexEncoderPlugInGet(), ZelSpeexDecoderPlugInGet(), true},
                 {"SPEEX", 32000, 1, ZelSpeexEncoderPlugInGet(), ZelSpeexDecoderPlugInGet(), false},
                 {"SPEEX", 16000, 1, ZelSpeexEncoderPlugInGet(), ZelSpeexDecoderPlugInGet(), true},
                 {"SPEEX", 16000, 1, ZelSpeexEncoderPlugInGet(), ZelSpeexDecoderPlugInGet(), false},
                 {"PCMU", 8000, 1, ZelG711EncoderPlugInGet(), ZelG711DecoderPlugInGet(), false}});
    // A descriptor copied out outlives the endpoint.
    ZelVector_TesmoCodecVideo v;
    ZelVector_TesmoCodecAudio a;
    ZelVector_TesmoCodecVideoConstruct(&v, ZelAllocatorGetDefault());
    ZelVector_TesmoCodecAudioConstruct(&a, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoEndpointGetAudioVideoCodecPreference(&e, &v, &a));
    // Drops the only reference, so the endpoint goes and its library count with it. The vectors
    // were built on the default allocator and must still be readable below; impl must not be used
    // from here on.
    ZelSharedPtrDestruct(&e);
    EXPECT_EQ(TesmoEndpointGetInitializationCount_(), before);
    EXPECT_STREQ(TesmoCodecVideoGetName(ZelVector_TesmoCodecVideoAt(&v, 0)), "H264-SVC");
    // Index 2 is the first SPEEX row, after stereo and mono OPUS, and the first that carries RED.
    // This shows that the companion outlives the endpoint along with its codec.
    EXPECT_STREQ(TesmoCodecAudioGetName(TesmoCodecAudioGetRed(ZelVector_TesmoCodecAudioAt(&a, 2))), "RED");
    ZelVector_TesmoCodecVideoDestruct(&v);
    ZelVector_TesmoCodecAudioDestruct(&a);
}

TEST_F(TesmoEndpointObject, AVp9ExperimentalMemberOfAnyValueCutsTheListsToPreVp9AndStereoOpus)
{
    // The first text is the percent-encoded form of {"VP9":false}, the second is plain JSON with
    // an empty object. Both cut the lists, false included, so it is the presence of the member
    // that decides and not its value.
    for (const char *options : {"%7B%22VP9%22%3Afalse%7D", "{\"VP9\":{}}"}) {
        SCOPED_TRACE(options);
        ASSERT_TRUE(TesmoEndpointSetExperimentalOptions(options));
        // A new endpoint per round, made after the options are set, so the result does not depend
        // on whether they are read at construction or later.
        TesmoEndpoint e;
        ASSERT_NE(Construct(&e), nullptr);
        ExpectLists(&e, {{"preVP9", 90000, ZelVp9SvcEncoderPlugInGet(), ZelVp9SvcDecoderPlugInGet(), {}}},
                    {{"OPUS", 48000, 2, ZelOpusEncoderPlugInGet(), ZelOpusDecoderPlugInGet(), false}});
        ZelSharedPtrDestruct(&e);
    }
}

// The application refuses Basic to web proxies over plain connections through the options; options
// without the member, or with another value, leave Basic allowed, and text that is not JSON keeps
// what was set.
TEST_F(TesmoEndpointObject, TheWebProxyBasicRefusalFollowsTheOptions)
{
    // The steps build on each other and must keep their order. The text that is not JSON shows
    // that a refusal survives only because the step before it set one, and the steps with "yes"
    // and with the empty object show a reset only because the refusal was on before them.
    const struct {
        const char *options;
        bool accepted, refused;
    } steps[] = {
        {"{\"webProxyBasicRefused\":true}", true, true},
        {"not json", false, true},
        {"{\"webProxyBasicRefused\":\"yes\"}", true, false},
        {"%7B%22webProxyBasicRefused%22%3Atrue%7D", true, true},
        {"{}", true, false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.options);
        EXPECT_EQ(TesmoEndpointSetExperimentalOptions(step.options) != 0, step.accepted);
        // The answer comes from the web proxy transport and no endpoint is constructed in this
        // test, so the setting takes effect without one.
        EXPECT_EQ(ZelCsWebProxyIsBasicInClearRefused() != 0, step.refused);
    }
}

TEST_F(TesmoEndpointObject, ARefusedConsoleFilterOrFileLogGivesNullAndLeavesTheLibraryCountAsItWas)
{
    const ZelInt before = TesmoEndpointGetInitializationCount_();
    ZelTempDir dir{"tesmoendpoint"};
    // The parent folders are never created, so the log file cannot be opened there. The string has
    // to outlive the table below, which keeps only its character pointer.
    const std::string unwritable = dir.Path("missing/dir/TesmoClient.log");
    const struct {
        const char *console, *fileFilter, *fileName;
        const char *record; // the error it logs, or null
    } cases[] = {
        {"nonsense@@level", nullptr, nullptr, "Invalid console log filter"},
        {nullptr, "info", unwritable.c_str(), nullptr},
        // No file name and no cache directory on this platform: no default file either.
        {nullptr, "info", "", nullptr},
    };
    for (const auto &c : cases) {
        // A row without a console filter has a file name, so the trace never receives a null
        // pointer.
        SCOPED_TRACE(c.console != nullptr ? c.console : c.fileName);
        // A capture for each case, so that the count below covers this construction alone.
        ZelLogCapture log("error@TesmoClient");
        TesmoEndpoint e;
        EXPECT_EQ(Construct(&e, c.console, c.fileFilter, c.fileName), nullptr);
        EXPECT_TRUE(ZelSharedPtrIsEmpty(&e));
        // Compared inside the loop, so a count left behind is reported under the case that caused
        // it.
        EXPECT_EQ(TesmoEndpointGetInitializationCount_(), before);
        if (c.record != nullptr) EXPECT_EQ(log.Count(c.record), 1u);
    }
}

TEST_F(TesmoEndpointObject, OnlyAFileFilterStartsTheFileLogOnTheNameGiven)
{
    ZelTempDir dir{"tesmoendpoint"};
    const std::string path = dir.Path("endpoint.log");
    {
        TesmoEndpoint e;
        ASSERT_NE(Construct(&e, nullptr, nullptr, path.c_str()), nullptr); // a name alone starts nothing
        EXPECT_FALSE(Impl(&e)->fileLoggerEnabled);
        ZelSharedPtrDestruct(&e);
        struct stat st;
        // A result other than zero means that there is no such file. It is asked after the
        // endpoint is gone, so a file created as late as the teardown would be noticed too.
        EXPECT_NE(stat(path.c_str(), &st), 0);
    }
    TesmoEndpoint e;
    ASSERT_NE(Construct(&e, "all@TesmoClient", "info@TesmoClient", path.c_str()), nullptr);
    EXPECT_TRUE(Impl(&e)->fileLoggerEnabled);
    {
        ZelLogCapture log("error@TesmoClient");
        // A second start is refused while the first file log runs, even for the same path, and
        // leaves one error record. The first log stays in use.
        EXPECT_FALSE(TesmoEndpointEnableFileLogger(&e, path.c_str(), nullptr));
        EXPECT_EQ(log.Count("File Logger already enabled"), 1u);
    }
    ZelSharedPtrDestruct(&e);
    // Read once the endpoint is destroyed, so the check does not depend on when the log reaches
    // the disk. The record names the path, which ties it to this start.
    EXPECT_NE(ZelTempDir::Contents(path).find("TesmoEndpointEnableFileLogger file:" + path), std::string::npos);
}

TEST_F(TesmoEndpointObject, EachEndpointHoldsOneCountOfTheLibrary)
{
    const ZelInt before = TesmoEndpointGetInitializationCount_();
    TesmoEndpoint first, second;
    ASSERT_NE(Construct(&first), nullptr);
    ASSERT_NE(Construct(&second), nullptr);
    // Counted in steps: two above the start with both endpoints alive, one above after the first
    // goes, and back to the start after the second.
    EXPECT_EQ(TesmoEndpointGetInitializationCount_(), before + 2);
    EXPECT_EQ(ZelStringCompare(&Impl(&first)->endpointId, &Impl(&second)->endpointId), 0); // one device, one id
    ZelSharedPtrDestruct(&first);
    EXPECT_EQ(TesmoEndpointGetInitializationCount_(), before + 1);
    ZelSharedPtrDestruct(&second);
    EXPECT_EQ(TesmoEndpointGetInitializationCount_(), before);
}

TEST_F(TesmoEndpointObject, EveryRefusedAllocationOfAConstructionLeavesNothingAndTheCountAsItWas)
{
    const ZelInt before = TesmoEndpointGetInitializationCount_();
    // Either outcome is allowed in a round, as the construction may or may not survive the
    // refusal. A failed one must leave the pointer empty and so needs no destruct; a successful
    // one is destroyed within the round. The count must then be the same on both paths.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoEndpoint e;
        if (Construct(&e, nullptr, nullptr, nullptr, ledger) == nullptr) {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&e));
        } else {
            ZelSharedPtrDestruct(&e);
        }
        EXPECT_EQ(TesmoEndpointGetInitializationCount_(), before);
    });
}

TEST_F(TesmoEndpointObject, ItsStatisticsNameTheEndpointTheLibraryThePlatformAndTheInterfaces)
{
    TesmoEndpoint e;
    ASSERT_NE(Construct(&e), nullptr);
    const TesmoEndpointStats *stats = TesmoEndpointGetStats(&e);
    // Takes the stored length and not the first zero character as the end, so a text with a stray
    // zero inside would not pass as a shorter one.
    auto text = [](const ZelString &s) { return std::string(ZelStringCStr(&s), ZelStringLength(&s)); };
    EXPECT_EQ(text(stats->id), text(Impl(&e)->endpointId));
    // regex_match has to cover the whole text, so a valid stamp is exactly 23 characters: ten for
    // the day, a space, eight for the time and four for the point and milliseconds.
    EXPECT_TRUE(std::regex_match(text(stats->timeStamp), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")))
        << text(stats->timeStamp);
    EXPECT_EQ(text(stats->libraryVersion), "4.1.14.10");
    EXPECT_EQ(text(stats->buildTag), "RELEASE_4_1_14_10");
    // The system as it runs here: the kernel's name and release.
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(text(stats->osName), names.sysname);
    EXPECT_EQ(text(stats->osVersion), names.release);
    EXPECT_GT(stats->processorLogicalCores, 0u);
    EXPECT_FALSE(text(stats->processorBrand).empty());
    // One entry per address of an interface, each with the address that tells it apart (hashed,
    // as the log hides addresses): no two alike.
    bool loopback = false;
    // Keyed by name and address together, because an interface with two addresses rightly gives
    // two entries of the same name. Inserting a pair that is already there returns false in second
    // and fails the check.
    std::set<std::pair<std::string, std::string>> entries;
    for (const TesmoNetworkInterfaceStats *i = stats->networkInterfaceStats.begin; i != stats->networkInterfaceStats.end; ++i) {
        loopback = loopback || (text(i->name) == "lo" && text(i->type) == "LOOPBACK" && i->isUp);
        EXPECT_FALSE(text(i->address).empty()) << text(i->name);
        EXPECT_TRUE(entries.insert({text(i->name), text(i->address)}).second) << text(i->name) << " " << text(i->address);
    }
    EXPECT_TRUE(loopback);
    // With the log's hashing off the address is written out: the loopback's own.
    ZelLogSetHashStrings(false);
    // The tree has to be asked for again, since the addresses gathered before were written hashed.
    // Hashing is a setting of the whole process, so it is switched back on before any expectation
    // is evaluated.
    stats = TesmoEndpointGetStats(&e);
    ZelLogSetHashStrings(true);
    bool loopbackAddress = false;
    // The rfind call with position 0 is a test for a prefix, so whatever follows the address does
    // not matter.
    for (const TesmoNetworkInterfaceStats *i = stats->networkInterfaceStats.begin; i != stats->networkInterfaceStats.end; ++i)
        loopbackAddress = loopbackAddress || (text(i->name) == "lo" && text(i->address).rfind("127.0.0.1", 0) == 0);
    EXPECT_TRUE(loopbackAddress);
    EXPECT_EQ(ZelVector_TesmoUserStatsSize(&stats->userStats), 0u);
    // The stored tree is rebuilt in place; the text follows the tag the application set.
    EXPECT_EQ(TesmoEndpointGetStats(&e), stats);
    // The getter returns the address of the stored field itself and not a copy, so the pointer is
    // good only as long as the endpoint.
    EXPECT_EQ(TesmoEndpointGetId(&e), &Impl(&e)->endpointId);
    // The quotes in the tag are deliberate test input: the plain getter must return them
    // unchanged, while the JSON text must carry each one with a backslash before it.
    ASSERT_TRUE(TesmoEndpointSetApplicationTag(&e, "demo \"1\""));
    EXPECT_STREQ(ZelStringCStr(TesmoEndpointGetApplicationTag(&e)), "demo \"1\"");
    const std::string json = ZelStringCStr(TesmoEndpointGetStatsJson(&e));
    EXPECT_NE(json.find("\"applicationTag\":\"demo \\\"1\\\"\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"id\":\"" + text(*TesmoEndpointGetId(&e)) + "\""), std::string::npos) << json;
    // This pointer was obtained before the tag was set and still shows the new value, because the
    // stored tree is updated in place.
    EXPECT_EQ(text(stats->applicationTag), "demo \"1\"");
    ZelSharedPtrDestruct(&e);
    // Values 0 to 6 have a text. 9 and -1 lie beyond either end and must give an empty text and
    // not null, which EXPECT_STREQ tells apart.
    const struct {
        ZelInt type;
        const char *text;
    } types[] = {{0, "OTHER"}, {1, "WIRED"}, {2, "WIFI"}, {3, "WWAN"}, {4, "LOOPBACK"}, {5, "TUNNELED"}, {6, "N/A"}, {9, ""}, {-1, ""}};
    for (const auto &t : types) EXPECT_STREQ(TesmoEndpointInterfaceTypeText_(t.type), t.text) << t.type;
}

TEST_F(TesmoEndpointObject, MediaUsesEveryInterfaceUntilOneIsChosenAndNoneWhenTheChosenOneIsGone)
{
    TesmoEndpoint e;
    ASSERT_NE(Construct(&e), nullptr);
    // Copies the names out, so that a list taken earlier can be compared after its vector has been
    // filled again.
    auto names = [](const ZelVector_ZelNetworkInterface &v) {
        std::vector<std::string> out;
        for (const ZelNetworkInterface *i = v.begin; i != v.end; ++i) out.emplace_back(ZelStringCStr(&i->name));
        return out;
    };
    ZelVector_ZelNetworkInterface all, one;
    ZelVector_ZelNetworkInterfaceConstruct(&all, ZelAllocatorGetDefault());
    ZelVector_ZelNetworkInterfaceConstruct(&one, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoEndpointGetNetworkInterfacesForMedia(&e, &all));
    const std::vector<std::string> every = names(all);
    ASSERT_FALSE(every.empty());
    // Pinned to the loopback interface: that one alone.
    const ZelNetworkInterface *lo = nullptr;
    // The record found lies inside the vector all, so that vector must not be refilled or
    // destroyed while lo is in use.
    for (const ZelNetworkInterface *i = all.begin; i != all.end; ++i)
        if (std::string(ZelStringCStr(&i->name)) == "lo" && i->address.ip.family == ZEL_IPADDRESSFAMILY_IPV4) lo = i;
    ASSERT_NE(lo, nullptr);
    TesmoNetworkInterface chosen;
    ASSERT_NE(TesmoNetworkInterfaceConstructFromRecord(&chosen, lo, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(TesmoEndpointSelectNetworkInterfaceForMedia(&e, &chosen));
    EXPECT_TRUE(TesmoEndpointSelectNetworkInterfaceForMedia(&e, &chosen)); // once held, however often chosen
    // Two is this test's own reference plus one share held by the endpoint. If choosing the same
    // interface again took another share, it would be three.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&chosen), 2);
    ASSERT_TRUE(TesmoEndpointGetNetworkInterfacesForMedia(&e, &one));
    EXPECT_EQ(names(one), std::vector<std::string>{"lo"});
    // An interface that is not there: false, the output as it was.
    TesmoNetworkInterface gone;
    ASSERT_NE(TesmoNetworkInterfaceConstruct(&gone, "gone0", TESMO_NETWORKINTERFACETYPE_Wired, "10.9.9.9",
                                             TESMO_NETWORKINTERFACESTATE_Up, TESMO_NETWORKINTERFACEFAMILY_IPV4, ZelAllocatorGetDefault()),
              nullptr);
    // The choice is accepted although no such interface exists; its absence shows only when the
    // list is asked for. Taking the new one releases the old, so the count of chosen falls back to
    // one.
    EXPECT_TRUE(TesmoEndpointSelectNetworkInterfaceForMedia(&e, &gone));
    EXPECT_EQ(ZelSharedPtrGetUseCount(&chosen), 1);
    EXPECT_FALSE(TesmoEndpointGetNetworkInterfacesForMedia(&e, &one));
    EXPECT_EQ(names(one), std::vector<std::string>{"lo"});
    // Back to every interface; the signalling choice is its own.
    EXPECT_TRUE(TesmoEndpointSelectDefaultNetworkInterfaceForMedia(&e));
    EXPECT_EQ(ZelSharedPtrGetUseCount(&gone), 1);
    ASSERT_TRUE(TesmoEndpointGetNetworkInterfacesForMedia(&e, &one));
    EXPECT_EQ(names(one), every);
    EXPECT_TRUE(TesmoEndpointSelectNetworkInterfaceForSignaling(&e, &gone));
    // Compares the objects behind the two pointers: the endpoint shares the interface it was given
    // and does not hold a copy.
    EXPECT_EQ(ZelSharedPtrGet(TesmoEndpointGetNetworkInterfaceForSignaling(&e)), ZelSharedPtrGet(&gone));
    EXPECT_TRUE(TesmoEndpointSelectDefaultNetworkInterfaceForSignaling(&e));
    EXPECT_TRUE(TesmoNetworkInterfaceIsAny(TesmoEndpointGetNetworkInterfaceForSignaling(&e)));
    // No interface is the default one, for either choice.
    EXPECT_TRUE(TesmoEndpointSelectNetworkInterfaceForSignaling(&e, &gone));
    // The previous line chose an interface, so that null has something to undo here.
    EXPECT_TRUE(TesmoEndpointSelectNetworkInterfaceForSignaling(&e, nullptr));
    EXPECT_TRUE(TesmoNetworkInterfaceIsAny(TesmoEndpointGetNetworkInterfaceForSignaling(&e)));
    EXPECT_TRUE(TesmoEndpointSelectNetworkInterfaceForMedia(&e, &gone));
    EXPECT_TRUE(TesmoEndpointSelectNetworkInterfaceForMedia(&e, nullptr));
    // Back at one, which shows that neither the signalling nor the media choice kept a share after
    // null was passed.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&gone), 1);
    ASSERT_TRUE(TesmoEndpointGetNetworkInterfacesForMedia(&e, &one));
    EXPECT_EQ(names(one), every);
    ZelSharedPtrDestruct(&gone);
    ZelSharedPtrDestruct(&chosen);
    ZelVector_ZelNetworkInterfaceDestruct(&one);
    ZelVector_ZelNetworkInterfaceDestruct(&all);
    ZelSharedPtrDestruct(&e);
}

// The work queued on the endpoint's thread: in order, with a copy of its arguments; nothing
// after the endpoint gave up its share of the thread.
zeltest::Counter *gRuns = nullptr;
// A job receives only its properties, so it reaches the test's counter and result list through
// these globals. They must point at live objects for as long as a job can still run.
std::vector<int> *gSeen = nullptr;

void Job(ZelProperties *p)
{
    // Stored before the counter goes up, so that when WaitFor(3) returns all three values are
    // already in the list. With the order reversed the test could read the list too early.
    gSeen->push_back(*ZelPropertiesGetIntCStr(p, "n"));
    gRuns->Add();
}

TEST_F(TesmoEndpointObject, QueuedWorkRunsInOrderUntilTheEndpointIsDisabledOnce)
{
    // Declared before the endpoint because its thread writes to them through the globals.
    zeltest::Counter runs;
    std::vector<int> seen;
    gRuns = &runs;
    gSeen = &seen;
    TesmoEndpoint e;
    ASSERT_NE(Construct(&e), nullptr);
    for (int n = 0; n < 3; ++n) {
        ZelProperties p;
        ASSERT_NE(ZelPropertiesConstruct(&p, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelPropertiesSetIntCStr(&p, "n", n, true));
        EXPECT_TRUE(TesmoEndpointExecuteAsync(&e, Job, &p));
        ZelPropertiesDestruct(&p); // the job has its own copy
    }
    ASSERT_TRUE(runs.WaitFor(3));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    {
        // The reconfiguration job finds its endpoint; one without an endpoint says so.
        ZelLogCapture log("warning@TesmoClient");
        EXPECT_TRUE(TesmoEndpointReconfigureLocalVideoSources(&e));
        ZelProperties empty;
        ZelPropertiesConstruct(&empty, ZelAllocatorGetDefault());
        // Called directly, so it runs on this thread and its warning is there before the count is
        // read. With no endpoint in the properties it must return after the warning.
        TesmoEndpointReconfigureLocalVideoSources_(&empty);
        ZelPropertiesDestruct(&empty);
        EXPECT_EQ(log.Count("TesmoEndpointReconfigureLocalVideoSources TesmoEndpoint is invalid"), 1u);
    }
    EXPECT_TRUE(TesmoEndpointReconfigureLocalMicrophones(&e));
    // A negative energy is accepted too; only the result of the call is checked.
    EXPECT_TRUE(TesmoEndpointSetLocalMicrophoneEnergy(&e, -3));
    TesmoEndpointDisable(&e);
    TesmoEndpointDisable(&e); // once only: the teardown does not release the pool again either
    EXPECT_TRUE(Impl(&e)->disabled);
    ZelProperties p;
    ZelPropertiesConstruct(&p, ZelAllocatorGetDefault());
    // After the disable nothing is queued and the caller learns it from the result; p stays the
    // caller's to destruct.
    EXPECT_FALSE(TesmoEndpointExecuteAsync(&e, Job, &p));
    ZelPropertiesDestruct(&p);
    ZelSharedPtrDestruct(&e);
    // Checked after the teardown, so a refused job that ran all the same would appear as a fourth
    // value.
    EXPECT_EQ(seen.size(), 3u);
    // The objects behind the globals end with this function. No job can run any more, so clearing
    // them here is in order.
    gRuns = nullptr;
    gSeen = nullptr;
}

} // namespace
