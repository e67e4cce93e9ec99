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
            // One pool of one reflector: the first answer once, then the completion with it.
            {
                Seen seen;
                TesmoLatencyTest test;
                CHECK_OR_RETURN(TesmoLatencyTestConstruct(&test, set, nullptr) != nullptr, "no test");
                TesmoLatencyTestSetOwner(&test, &seen);
                CHECK_OR_RETURN(TesmoLatencyTestGetConfigAndRun(&test, (base + "one.json").c_str(), kAnswerLimit, nullptr, Seen::First,
                                                                Seen::Complete),
                                "one.json: the run did not start");
                CHECK_OR_RETURN(seen.first.Wait(), "one.json: no first answer");
                CHECK_OR_RETURN(seen.complete.Wait(), "one.json: no completion");
                std::lock_guard<std::mutex> lock(seen.mutex);
                failure += Expect(seen.firsts == 1 && seen.firstAddress == OwnLoopback() + ":443", "one.json: first callback");
                failure += Expect(seen.completions == 1 && !seen.noAnswer && seen.results.size() == 1, "one.json: completion");
                if (seen.results.size() == 1) {
                    const Seen::Result &r = seen.results[0];
                    failure += Expect(r.success && r.result.rfind("127.", 0) == 0 && r.result.find(":0") == std::string::npos,
                                      "one.json: mapped address " + r.result);
                    failure += Expect(r.time >= 0 && r.time < kAnswerLimit, "one.json: time");
                    failure += Expect(r.latitude == 59.9 && r.longitude == 10.75, "one.json: location");
                }
                ZelSharedPtrDestruct(&test);
            }
            // Three pools of one reflector each: three pings, one first callback.
            {
                Seen seen;
                TesmoLatencyTest test;
                CHECK_OR_RETURN(TesmoLatencyTestConstruct(&test, set, nullptr) != nullptr, "no test");
                TesmoLatencyTestSetOwner(&test, &seen);
                CHECK_OR_RETURN(TesmoLatencyTestGetConfigAndRun(&test, (base + "three.json").c_str(), kAnswerLimit, nullptr, Seen::First,
                                                                Seen::Complete),
                                "three.json: the run did not start");
                CHECK_OR_RETURN(seen.first.Wait(), "three.json: no first answer");
                CHECK_OR_RETURN(seen.complete.Wait(), "three.json: no completion");
                std::lock_guard<std::mutex> lock(seen.mutex);
                failure += Expect(seen.firsts == 1 && seen.results.size() == 3 && !seen.noAnswer, "three.json: one first of three");
                ZelSharedPtrDestruct(&test);
            }
            // A pool without reflectors is passed over with its warning; a pool of two pings both.
            {
                ZelLogCapture log("warning");
                Seen seen;
                TesmoLatencyTest test;
                CHECK_OR_RETURN(TesmoLatencyTestConstruct(&test, set, nullptr) != nullptr, "no test");
                TesmoLatencyTestSetOwner(&test, &seen);
                CHECK_OR_RETURN(TesmoLatencyTestGetConfigAndRun(&test, (base + "bare.json").c_str(), kAnswerLimit, nullptr, Seen::First,
                                                                Seen::Complete),
                                "bare.json: the run did not start");
                CHECK_OR_RETURN(seen.first.Wait(), "bare.json: no first answer");
                CHECK_OR_RETURN(seen.complete.Wait(), "bare.json: no completion");
                std::lock_guard<std::mutex> lock(seen.mutex);
                failure += Expect(seen.results.size() == 2, "bare.json: two results");
                failure += Expect(log.Count("TesmoLatencyTestProcessHttpResponse Pool: empty has no reflectors") == 1, "bare.json: warning");
                ZelSharedPtrDestruct(&test);
            }
            // Five reflectors of one pool: two consecutive ones from a random start, wrapping.
            {
                Seen seen;
                TesmoLatencyTest test;
                CHECK_OR_RETURN(TesmoLatencyTestConstruct(&test, set, nullptr) != nullptr, "no test");
                TesmoLatencyTestSetOwner(&test, &seen);
                CHECK_OR_RETURN(TesmoLatencyTestGetConfigAndRun(&test, (base + "five.json").c_str(), kLimit, nullptr, Seen::First,
                                                                Seen::Complete),
                                "five.json: the run did not start");
                // Nothing answers there: the completion comes once the limit has passed.
                CHECK_OR_RETURN(seen.complete.Wait(), "five.json: no completion");
                std::lock_guard<std::mutex> lock(seen.mutex);
                failure += Expect(seen.noAnswer && seen.firsts == 0 && seen.results.size() == 2, "five.json: two unanswered");
                if (seen.results.size() == 2) {
                    int a = -1, b = -1;
                    for (int i = 0; i < 5; ++i) {
                        if (seen.results[0].address == OwnLoopback(11 + i) + ":443") a = i;
                        if (seen.results[1].address == OwnLoopback(11 + i) + ":443") b = i;
                    }
                    failure += Expect(a >= 0 && (a + 1) % 5 == b,
                                      "five.json: not consecutive: " + seen.results[0].address + " " + seen.results[1].address);
                    failure += Expect(!seen.results[0].success && seen.results[0].result.empty(), "five.json: no result");
                }
                ZelSharedPtrDestruct(&test);
            }
            // A missing list, an empty one and one that is no JSON complete at once, without results.
            for (const char *name : {"missing.json", "empty.json", "broken.json"}) {
                ZelLogCapture log("warning");
                Seen seen;
                TesmoLatencyTest test;
                CHECK_OR_RETURN(TesmoLatencyTestConstruct(&test, set, nullptr) != nullptr, "no test");
                TesmoLatencyTestSetOwner(&test, &seen);
                CHECK_OR_RETURN(TesmoLatencyTestGetConfigAndRun(&test, (base + name).c_str(), kLimit, nullptr, Seen::First, Seen::Complete),
                                std::string(name) + ": the run did not start");
                CHECK_OR_RETURN(seen.complete.Wait(), std::string(name) + ": no completion");
                std::lock_guard<std::mutex> lock(seen.mutex);
                failure += Expect(seen.noAnswer && seen.results.empty() && seen.firsts == 0, std::string(name) + ": results");
                if (std::string(name) == "broken.json")
                    failure += Expect(log.Count("TesmoLatencyTestProcessHttpResponse Unable to parse response {\"pools\": [") == 1,
                                      "broken.json: warning");
                ZelSharedPtrDestruct(&test);
            }
            // A stop while the pings are out calls nothing back, nor does the handle's release;
            // a run after them completes as ever (its completion comes after any the stopped
            // runs could still have made).
            {
                Seen seen;
                TesmoLatencyTest test;
                CHECK_OR_RETURN(TesmoLatencyTestConstruct(&test, set, nullptr) != nullptr, "no test");
                TesmoLatencyTestSetOwner(&test, &seen);
                CHECK_OR_RETURN(TesmoLatencyTestGetConfigAndRun(&test, (base + "five.json").c_str(), kLimit, nullptr, Seen::First,
                                                                Seen::Complete),
                                "stop: the run did not start");
                TesmoLatencyTestStop(&test);
                CHECK_OR_RETURN(TesmoLatencyTestGetConfigAndRun(&test, (base + "five.json").c_str(), kLimit, nullptr, Seen::First,
                                                                Seen::Complete),
                                "release: the run did not start");
                ZelSharedPtrDestruct(&test);
                Seen after;
                TesmoLatencyTest next;
                CHECK_OR_RETURN(TesmoLatencyTestConstruct(&next, set, nullptr) != nullptr, "no test");
                TesmoLatencyTestSetOwner(&next, &after);
                CHECK_OR_RETURN(TesmoLatencyTestGetConfigAndRun(&next, (base + "five.json").c_str(), 2 * kLimit, nullptr, Seen::First,
                                                                Seen::Complete),
                                "after: the run did not start");
                CHECK_OR_RETURN(after.complete.Wait(), "after: no completion");
                ZelSharedPtrDestruct(&next);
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
