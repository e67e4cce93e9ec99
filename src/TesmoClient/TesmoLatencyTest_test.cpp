// The login latency test against real peers: python3's http.server serving reflector lists and
// coturn answering STUN on UDP 443 as a reflector does, on a loopback address of this run's own
// (127.83.x.y), so that the fixed port meets no other test. Runs that expect answers give them a
// time limit far beyond a loopback round trip; runs that expect none a short one.
#include "TesmoClient/Internal/TesmoLatencyTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "common/ZelCoturn.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestSync.h"

namespace tesmolatencytest_test {
namespace {

constexpr ZelInt64 kLimit = 500000000;         // what the login gives
constexpr ZelInt64 kAnswerLimit = 3000000000LL; // room for an answer on a loaded machine

// What the callbacks saw.
struct Seen {
    std::mutex mutex;
    int firsts = 0;
    std::string firstAddress;
    int completions = 0;
    bool noAnswer = false;
    struct Result {
        std::string address, result;
        bool success;
        ZelInt64 time;
        double latitude, longitude;
    };
    std::vector<Result> results;
    zeltest::Gate first, complete;

    static Seen *Of(void *owner) { return static_cast<Seen *>(owner); }
    static void First(TesmoLatencyTest *, const TesmoLatencyTestData *data, void *owner)
    {
        Seen *s = Of(owner);
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            ++s->firsts;
            s->firstAddress = ZelStringCStr(TesmoLatencyTestDataGetAddress(data));
        }
        s->first.Open();
    }
    static void Complete(TesmoLatencyTest *, const ZelVector_TesmoLatencyTestData *results, ZelBool noAnswer, void *owner)
    {
        Seen *s = Of(owner);
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            ++s->completions;
            s->noAnswer = noAnswer;
            for (const TesmoLatencyTestData *r = results->begin; r != results->end; ++r)
                s->results.push_back({ZelStringCStr(TesmoLatencyTestDataGetAddress(r)), ZelStringCStr(TesmoLatencyTestDataGetResult(r)),
                                      bool(TesmoLatencyTestDataGetSuccess(r)), TesmoLatencyTestDataGetTime(r),
                                      TesmoLatencyTestDataGetLatitude(r), TesmoLatencyTestDataGetLongitude(r)});
        }
        s->complete.Open();
    }
};

std::string Pool(const std::string &name, double lat, double lon, const std::vector<std::string> &fqdns)
{
    std::string reflectors;
    for (const std::string &f : fqdns) reflectors += std::string(reflectors.empty() ? "" : ",") + "{\"fqdn\":\"" + f + "\"}";
    return "{\"name\":\"" + name + "\",\"location\":{\"lat\":" + std::to_string(lat) + ",\"lon\":" + std::to_string(lon) +
           "},\"reflectors\":[" + reflectors + "]}";
}

// One run of a test on a list: the test, its owner (what its callbacks saw, its own or one that
// outlives it) and whether it started. The test goes first, so no callback outlives its owner.
struct Trial {
    Trial(const ZelSharedPtr *set, const std::string &url, ZelInt64 limit, Seen *owner = nullptr) : owner(owner != nullptr ? owner : &seen)
    {
        if (TesmoLatencyTestConstruct(&test, set, nullptr) == nullptr) return;
        TesmoLatencyTestSetOwner(&test, this->owner);
        started = TesmoLatencyTestGetConfigAndRun(&test, url.c_str(), limit, nullptr, Seen::First, Seen::Complete);
    }
    ~Trial() { ZelSharedPtrDestruct(&test); }
    Trial(const Trial &) = delete;
    Trial &operator=(const Trial &) = delete;

    Seen seen;
    Seen *owner;
    TesmoLatencyTest test{};
    bool started = false;
};

class LatencyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(TesmoEndpointInitialize()); }
    static void TearDownTestSuite() { TesmoEndpointUninitialize(); }
};

#define CHECK_OR_RETURN(cond, text)                                                                                    \
    do {                                                                                                               \
        if (!(cond)) return std::string(text);                                                                         \
    } while (0)

// A loopback address of this run's own: 127.83.<pid>.<random>, and the last byte's neighbours.
std::string OwnLoopback(int offset = 0)
{
    static const int base = [] {
        std::random_device r;
        return int(r() % 200) + 1;
    }();
    return "127.83." + std::to_string(getpid() % 250 + 1) + "." + std::to_string(base + offset);
}

// The peers and the library's transport set; `body` runs the test proper and returns "" or its
// first failure.
std::string WithPeers(const std::function<std::string(const std::string &base, const ZelSharedPtr *set)> &body)
{
    ZelTempDir dir("latency");
    const std::string own = OwnLoopback();
    std::vector<std::string> five;
    for (int i = 1; i <= 5; ++i) five.push_back(OwnLoopback(10 + i));
    const std::vector<std::pair<std::string, std::string>> files = {
        {"one.json", "{\"pools\":[" + Pool("north", 59.9, 10.75, {own}) + "]}"},
        {"three.json", "{\"pools\":[" + Pool("a", 1, 2, {own}) + "," + Pool("b", 3, 4, {own}) + "," + Pool("c", 5, 6, {own}) + "]}"},
        {"five.json", "{\"pools\":[" + Pool("wide", 0, 0, five) + "]}"},
        {"bare.json", "{\"pools\":[{\"name\":\"empty\"}," + Pool("two", 7, 8, {own, own}) + "]}"},
        {"broken.json", "{\"pools\": ["},
        {"empty.json", ""},
    };
    for (const auto &[name, text] : files) std::ofstream(dir.Path(name), std::ios::binary) << text;
    zeltest::PeerProcess http(ZEL_STATIC_HTTP_SERVER, {dir.path()});
    CHECK_OR_RETURN(http.ready() && http.port() != 0, "the HTTP server did not start");
    zeltest::Coturn reflector({"--no-auth"}, false, 443, own.c_str());
    CHECK_OR_RETURN(reflector.ready(), "coturn did not answer on UDP 443 of " + own);
    const ZelSharedPtr *set = TesmoTransportGetDefault();
    return body("http://127.0.0.1:" + std::to_string(http.port()) + "/", set);
}

std::string Expect(bool ok, const std::string &what) { return ok ? "" : what; }

TEST_F(LatencyTest, ReflectorsArePingedAndTheFirstAnswerAndTheCompletionReported)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("turnserver"), "turnserver (Debian package coturn)");
    ZEL_REQUIRE_PEER(getuid() == 0, "root, for coturn on UDP port 443");
    const std::string outcome = WithPeers([](const std::string &base, const ZelSharedPtr *set) {
            std::string failure;
            // The runs that get answers wait out their time limit each: they run side by side.
            ZelLogCapture log("warning");
            Trial one(set, base + "one.json", kAnswerLimit);
            Trial three(set, base + "three.json", kAnswerLimit);
            Trial bare(set, base + "bare.json", kAnswerLimit);
            // One pool of one reflector: the first answer once, then the completion with it.
            {
                Trial &t = one;
                CHECK_OR_RETURN(t.started, "one.json: the run did not start");
                CHECK_OR_RETURN(t.seen.first.Wait(), "one.json: no first answer");
                CHECK_OR_RETURN(t.seen.complete.Wait(), "one.json: no completion");
                std::lock_guard<std::mutex> lock(t.seen.mutex);
                failure += Expect(t.seen.firsts == 1 && t.seen.firstAddress == OwnLoopback() + ":443", "one.json: first callback");
                failure += Expect(t.seen.completions == 1 && !t.seen.noAnswer && t.seen.results.size() == 1, "one.json: completion");
                if (t.seen.results.size() == 1) {
                    const Seen::Result &r = t.seen.results[0];
                    failure += Expect(r.success && r.result.rfind("127.", 0) == 0 && r.result.find(":0") == std::string::npos,
                                      "one.json: mapped address " + r.result);
                    failure += Expect(r.time >= 0 && r.time < kAnswerLimit, "one.json: time");
                    failure += Expect(r.latitude == 59.9 && r.longitude == 10.75, "one.json: location");
                }
            }
            // Three pools of one reflector each: three pings, one first callback; a pool without
            // reflectors is passed over with its warning, a pool of two pings both.
            for (Trial *run : {&three, &bare}) {
                Trial &t = *run;
                const bool isThree = run == &three;
                const std::string name = isThree ? "three.json" : "bare.json";
                CHECK_OR_RETURN(t.started, name + ": the run did not start");
                CHECK_OR_RETURN(t.seen.first.Wait(), name + ": no first answer");
                CHECK_OR_RETURN(t.seen.complete.Wait(), name + ": no completion");
                std::lock_guard<std::mutex> lock(t.seen.mutex);
                failure += Expect(t.seen.firsts == 1 && !t.seen.noAnswer && t.seen.results.size() == (isThree ? 3u : 2u),
                                  name + ": one first callback");
            }
            failure += Expect(log.Count("TesmoLatencyTestProcessHttpResponse Pool: empty has no reflectors") == 1, "bare.json: warning");
            // Five reflectors of one pool: two consecutive ones from a random start, wrapping.
            {
                Trial t(set, base + "five.json", kLimit);
                CHECK_OR_RETURN(t.started, "five.json: the run did not start");
                // Nothing answers there: the completion comes once the limit has passed.
                CHECK_OR_RETURN(t.seen.complete.Wait(), "five.json: no completion");
                std::lock_guard<std::mutex> lock(t.seen.mutex);
                const auto &results = t.seen.results;
                failure += Expect(t.seen.noAnswer && t.seen.firsts == 0 && results.size() == 2, "five.json: two unanswered");
                if (results.size() == 2) {
                    int a = -1, b = -1;
                    for (int i = 0; i < 5; ++i) {
                        if (results[0].address == OwnLoopback(11 + i) + ":443") a = i;
                        if (results[1].address == OwnLoopback(11 + i) + ":443") b = i;
                    }
                    failure += Expect(a >= 0 && (a + 1) % 5 == b, "five.json: not consecutive: " + results[0].address + " " + results[1].address);
                    failure += Expect(!results[0].success && results[0].result.empty(), "five.json: no result");
                }
            }
            // A missing list, an empty one and one that is no JSON complete at once, without results.
            for (const char *name : {"missing.json", "empty.json", "broken.json"}) {
                ZelLogCapture log("warning");
                Trial t(set, base + name, kLimit);
                CHECK_OR_RETURN(t.started, std::string(name) + ": the run did not start");
                CHECK_OR_RETURN(t.seen.complete.Wait(), std::string(name) + ": no completion");
                std::lock_guard<std::mutex> lock(t.seen.mutex);
                failure += Expect(t.seen.noAnswer && t.seen.results.empty() && t.seen.firsts == 0, std::string(name) + ": results");
                if (std::string(name) == "broken.json")
                    failure += Expect(log.Count("TesmoLatencyTestProcessHttpResponse Unable to parse response {\"pools\": [") == 1,
                                      "broken.json: warning");
            }
            // A stop while the pings are out calls nothing back, nor does the handle's release;
            // a run after them completes as ever (its completion comes after any the stopped
            // runs could still have made).
            {
                Seen seen;
                {
                    Trial t(set, base + "five.json", kLimit, &seen);
                    CHECK_OR_RETURN(t.started, "stop: the run did not start");
                    TesmoLatencyTestStop(&t.test);
                    CHECK_OR_RETURN(TesmoLatencyTestGetConfigAndRun(&t.test, (base + "five.json").c_str(), kLimit, nullptr, Seen::First,
                                                                    Seen::Complete),
                                    "release: the run did not start");
                }
                Trial after(set, base + "five.json", 2 * kLimit);
                CHECK_OR_RETURN(after.started, "after: the run did not start");
                CHECK_OR_RETURN(after.seen.complete.Wait(), "after: no completion");
                std::lock_guard<std::mutex> lock(seen.mutex);
                failure += Expect(seen.completions == 0 && seen.firsts == 0, "stop: a callback came");
            }
            return failure;
    });
    EXPECT_EQ(outcome, "");
}

TEST_F(LatencyTest, OnlyHttpAndHttpsListsAreFetched)
{
    TesmoLatencyTest test;
    ASSERT_NE(TesmoLatencyTestConstruct(&test, TesmoTransportGetDefault(), nullptr), nullptr);
    ZelLogCapture log("warning");
    EXPECT_FALSE(TesmoLatencyTestGetConfigAndRun(&test, "ftp://pools.example.invalid/list.json", kLimit, nullptr, nullptr, nullptr));
    EXPECT_EQ(log.Count("TesmoLatencyTestGetConfigAndRun Invalid Scheme ftp"), 1u);
    EXPECT_FALSE(TesmoLatencyTestGetConfigAndRun(&test, nullptr, kLimit, nullptr, nullptr, nullptr));
    ZelSharedPtr none;
    ZelSharedPtrConstructEmpty(&none);
    TesmoLatencyTest other;
    EXPECT_EQ(TesmoLatencyTestConstruct(&other, &none, nullptr), nullptr);
    EXPECT_TRUE(ZelSharedPtrIsEmpty(&other));
    ZelSharedPtrDestruct(&test);
}

TEST_F(LatencyTest, RefusedAllocationsInConstructionLeaveNothingBehind)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        TesmoLatencyTest test;
        if (TesmoLatencyTestConstruct(&test, TesmoTransportGetDefault(), ledger.get()) == nullptr) {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&test));
            return;
        }
        ZelSharedPtrDestruct(&test);
    });
}

} // namespace
} // namespace tesmolatencytest_test
