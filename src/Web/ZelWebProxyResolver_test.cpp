/*
 * Tests the asynchronous resolver and the ownership rules of proxy entries. Requests carry Answer
 * as callback and an Answers record as data; workers fill the record under its mutex and then
 * raise its count, which tests wait on or join the workers before reading. Hosts that start with
 * "block" hold a worker at the gate, which brings the pool into a known full state. Ledger
 * allocators track what is still allocated and refuse chosen allocations, so releases and failure
 * paths can be checked.
 */
#include "Web/ZelWebProxyResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace {

using zeltest::Counter;
using zeltest::Gate;
using zeltest::kPatience;

// What each callback saw.
struct Answers {
    // Guards the four vectors, since two workers may append at once. One callback appends to all
    // four under one lock, so index i means the same callback in each.
    std::mutex mutex;
    std::vector<std::string> urls;
    std::vector<std::string> threads;
    std::vector<std::size_t> sizes;
    std::vector<ZelWebProxyResolver *> resolvers;
    Counter count;
    Gate gate;           // callbacks of "block" URLs wait here
    Counter blocked;     // and say so first
};

// Runs on a worker thread. The URL is valid only during the call, so the host is copied into a
// string of its own.
void Answer(ZelWebProxyResolver *resolver, const ZelUri *url, const ZelVector_ZelWebProxyInfo *proxies, void *data)
{
    auto *a = static_cast<Answers *>(data);
    const std::string text = ZelStringCStr(&url->host);
    // A prefix test: rfind may match only at position 0, so "block-1" is held and "waiting-3" is
    // not.
    if (text.rfind("block", 0) == 0) {
        a->blocked.Add();
        // Waits before taking the mutex, so a held callback does not stop another from recording.
        EXPECT_TRUE(a->gate.Wait());
    }
    {
        std::lock_guard<std::mutex> lock(a->mutex);
        a->urls.push_back(text);
        a->threads.push_back(ZelThreadGetNameOrUnknown(ZelThreadGetCurrent()));
        a->sizes.push_back(ZelVector_ZelWebProxyInfoSize(proxies));
        a->resolvers.push_back(resolver);
    }
    // Raised last, so a test that waited for n knows that n complete records are there.
    a->count.Add();
}

class ThreadsZelWebProxyResolver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelTimeInitialize());
        ASSERT_TRUE(ZelThreadInitialize());
    }
    void TearDown() override
    {
        for (ZelUri &u : urls) ZelUriDestruct(&u);
        ZelThreadUninitialize();
    }
    const ZelUri *Url(const std::string &host)
    {
        urls.emplace_back();
        EXPECT_NE(ZelUriConstructFromString(&urls.back(), ("https://" + host + ":8443/path").c_str(), heap), nullptr);
        return &urls.back();
    }
    ZelLedgerAllocator ledger;
    // Kept apart from ledger, so that ledger's outstanding count covers the resolver's memory and
    // not these URLs.
    ZelLedgerAllocator heap; // the caller's URLs
    std::deque<ZelUri> urls;
};

TEST_F(ThreadsZelWebProxyResolver, EachRequestIsAnsweredOnceEmptyOnAWorker)
{
    ZelWebProxyResolver r;
    ASSERT_EQ(ZelWebProxyResolverConstruct(&r, 0, ledger), &r);
    Answers a;
    ASSERT_TRUE(ZelWebProxyResolverResolve(&r, Url("conference.example.test"), Answer, &a));
    ASSERT_TRUE(ZelWebProxyResolverResolve(&r, Url("silent.example.test"), nullptr, &a)); // completes silently
    ASSERT_TRUE(ZelWebProxyResolverResolve(&r, Url("second.example.test"), Answer, &a));
    // Three requests but two answers: the one without a callback is released by its worker and
    // never counted.
    ASSERT_TRUE(a.count.WaitFor(2));
    ZelWebProxyResolverDestruct(&r); // joins the workers: no later callback
    EXPECT_EQ(r.implementation, nullptr);
    std::lock_guard<std::mutex> lock(a.mutex);
    ASSERT_EQ(a.urls.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(a.sizes[i], 0u);
        EXPECT_EQ(a.resolvers[i], &r);
        // Either of the two workers may take a request, so both names are accepted.
        EXPECT_TRUE(a.threads[i] == "Tesmo Web Proxy Discovery-0" || a.threads[i] == "Tesmo Web Proxy Discovery-1")
            << a.threads[i];
    }
    // Two workers may finish in either order, so the hosts are searched for rather than compared
    // by position.
    EXPECT_NE(std::find(a.urls.begin(), a.urls.end(), "conference.example.test"), a.urls.end());
    EXPECT_NE(std::find(a.urls.begin(), a.urls.end(), "second.example.test"), a.urls.end());
}

// Waits (bounded) until `n` threads wait on the condition of the pool's queue.
bool WaitForWaiters(ZelQueue *q, ZelCondition *c, int n)
{
    return zeltest::WaitUntil([&] {
        // Waiting threads change the count under the queue's mutex, so it is read under the same
        // one.
        ZelMutexLock(&q->mutex);
        const int waiting = c->waiterCount;
        ZelMutexUnlock(&q->mutex);
        return waiting == n;
    });
}

// Reaches the private pool through a struct that repeats the leading members of Implementation.
// Their order and types must stay the same in both; a member added before the pool there would
// make this pointer wrong.
ZelThreadPool *PoolOf(ZelWebProxyResolver *r)
{
    // The platform part starts with the resolver and the allocator, then the pool.
    struct Head {
        ZelWebProxyResolver *resolver;
        ZelAllocator *allocator;
        ZelThreadPool pool;
    };
    return &static_cast<Head *>(r->implementation)->pool;
}

TEST_F(ThreadsZelWebProxyResolver, WithBothWorkersBusyAndTenWaitingAResolveBlocks)
{
    ZelWebProxyResolver r;
    ASSERT_EQ(ZelWebProxyResolverConstruct(&r, 0, ledger), &r);
    Answers a;
    ASSERT_TRUE(ZelWebProxyResolverResolve(&r, Url("block-1"), Answer, &a));
    ASSERT_TRUE(ZelWebProxyResolverResolve(&r, Url("block-2"), Answer, &a));
    // Both workers must have taken their request before the queue is filled. Otherwise a "block"
    // request could still occupy one of the 10 places and the loop below would block the test
    // itself.
    ASSERT_TRUE(a.blocked.WaitFor(2));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(ZelWebProxyResolverResolve(&r, Url("waiting-" + std::to_string(i)), Answer, &a));
    // Made before the thread starts, so only the test thread touches the deque.
    const ZelUri *last = Url("last");
    // -1 means the call has not returned; afterwards it holds 0 or 1.
    std::atomic<int> resolved{-1};
    std::thread caller([&] { resolved = ZelWebProxyResolverResolve(&r, last, Answer, &a); });
    ZelThreadPool *pool = PoolOf(&r);
    // One thread waiting for room shows that the caller has reached the full queue, so the -1
    // below is not just a slow start.
    ASSERT_TRUE(WaitForWaiters(&pool->jobs, &pool->jobs.notFull, 1));
    EXPECT_EQ(resolved.load(), -1);
    a.gate.Open();
    caller.join();
    EXPECT_EQ(resolved.load(), 1);
    // 2 held, 10 waiting and the 1 that blocked make 13.
    ASSERT_TRUE(a.count.WaitFor(13));
    ZelWebProxyResolverDestruct(&r);
}

TEST_F(ThreadsZelWebProxyResolver, DestructionWithWaitingRequestsReportsNoneAndLeaksNothing)
{
    ZelWebProxyResolver r;
    ASSERT_EQ(ZelWebProxyResolverConstruct(&r, 0, ledger), &r);
    Answers a;
    ASSERT_TRUE(ZelWebProxyResolverResolve(&r, Url("block-1"), Answer, &a));
    ASSERT_TRUE(ZelWebProxyResolverResolve(&r, Url("block-2"), Answer, &a));
    ASSERT_TRUE(a.blocked.WaitFor(2));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(ZelWebProxyResolverResolve(&r, Url("waiting-" + std::to_string(i)), Answer, &a));

    // Fetched before the destroyer starts, because destruction frees the platform part and clears
    // its pointer. The pool may be looked at only until the gate opens.
    ZelThreadPool *pool = PoolOf(&r);
    std::thread destroyer([&] { ZelWebProxyResolverDestruct(&r); });
    // The destruction is under way once it waits to queue the end of the workers.
    ASSERT_TRUE(WaitForWaiters(&pool->jobs, &pool->jobs.notFull, 1));
    // The dropping flag is set before the destroyer waits for room, so the workers freed here find
    // it set and release the ten waiting requests without calling Answer.
    a.gate.Open();
    destroyer.join();
    std::lock_guard<std::mutex> lock(a.mutex);
    EXPECT_EQ(a.urls.size(), 2u) << "only the running callbacks completed";
    // Zero means that the dropped requests, their URL copies, the pool and the platform part were
    // all given back.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(ThreadsZelWebProxyResolver, RefusedAllocationsLeaveNothingBehindAndNoAnswerToWaitFor)
{
    // Built on the fixture's heap, outside the refusing allocator, so refusals strike the
    // resolver's own allocations.
    const ZelUri *url = Url("refused.example.test");
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelWebProxyResolver r;
        // A failed construction has already released what it took, so there is nothing to
        // destruct.
        if (ZelWebProxyResolverConstruct(&r, 7, l) == nullptr) return;
        EXPECT_EQ(r.word, 7u);
        Answers a;
        // Only true promises a callback; waiting after false would wait for one that never comes.
        if (ZelWebProxyResolverResolve(&r, url, Answer, &a)) {
            EXPECT_TRUE(a.count.WaitFor(1));
        }
        ZelWebProxyResolverDestruct(&r);
        EXPECT_LE(a.count.Get(), 1);
    });
}

TEST(ZelWebProxyResolverModule, RegistersItsCategory)
{
    // The log module is up before the category is registered and goes down after the resolver's
    // part.
    ASSERT_TRUE(ZelLogInitialize());
    EXPECT_TRUE(ZelWebProxyResolverInitialize());
    EXPECT_EQ(zelWebProxyResolverLogCategory, ZelLogCategoryFind("ZelWebProxyResolver"));
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelWebProxyResolverLogCategory), "Web Proxy Resolver");
    ZelWebProxyResolverUninitialize();
    EXPECT_EQ(zelWebProxyResolverLogCategory, -1);
    ZelLogUninitialize();
}

// ---- proxy entries ----

struct Strings {
    // Declare it after its allocator: locals are destroyed in reverse order, and the destructor
    // still needs the allocator.
    explicit Strings(ZelAllocator *a)
    {
        ZelStringConstructCStr(&host, "proxy.example.test", a);
        ZelStringConstructCStr(&user, "alice", a);
        ZelStringConstructCStr(&password, "secret", a);
    }
    ~Strings()
    {
        ZelStringDestruct(&host);
        ZelStringDestruct(&user);
        ZelStringDestruct(&password);
    }
    ZelString host, user, password;
};

// Renders an entry as "host:port user password", with "-" for a NULL string, so one comparison
// covers the values and which optional strings exist.
std::string Shape(const ZelWebProxyInfo &i)
{
    auto opt = [](const ZelString *s) { return s == nullptr ? std::string("-") : std::string(ZelStringCStr(s)); };
    return std::string(ZelStringCStr(ZelWebProxyInfoGetHost(&i))) + ":" + std::to_string(ZelWebProxyInfoGetPort(&i)) +
           " " + opt(ZelWebProxyInfoGetUsername(&i)) + " " + opt(ZelWebProxyInfoGetPassword(&i));
}

TEST(ZelWebProxyInfo, OptionalStringsKeepTheirShapeThroughCopyAndAssignment)
{
    ZelLedgerAllocator ledger;
    ZelLedgerAllocator other;
    Strings s(ledger);
    ZelWebProxyInfo userOnly, full, bare;
    ASSERT_NE(ZelWebProxyInfoConstruct(&userOnly, &s.host, 3128, &s.user, nullptr, ledger), nullptr);
    ASSERT_NE(ZelWebProxyInfoConstruct(&full, &s.host, 8080, &s.user, &s.password, ledger), nullptr);
    ASSERT_NE(ZelWebProxyInfoConstruct(&bare, &s.host, 80, nullptr, nullptr, other), nullptr);
    EXPECT_EQ(Shape(userOnly), "proxy.example.test:3128 alice -");
    EXPECT_EQ(Shape(full), "proxy.example.test:8080 alice secret");

    ZelWebProxyInfo copy;
    ASSERT_NE(ZelWebProxyInfoConstructCopy(&copy, &userOnly), nullptr);
    EXPECT_EQ(Shape(copy), "proxy.example.test:3128 alice -");
    EXPECT_NE(copy.username, userOnly.username) << "a string of its own";

    ASSERT_EQ(ZelWebProxyInfoAssign(&copy, &full), &copy); // creates the password
    EXPECT_EQ(Shape(copy), "proxy.example.test:8080 alice secret");
    // Assigning an entry to itself returns early and changes nothing.
    ASSERT_EQ(ZelWebProxyInfoAssign(&copy, &copy), &copy);
    EXPECT_EQ(Shape(copy), "proxy.example.test:8080 alice secret");
    const std::size_t held = ledger.outstanding();
    ASSERT_EQ(ZelWebProxyInfoAssign(&copy, &userOnly), &copy); // releases the password
    EXPECT_EQ(Shape(copy), "proxy.example.test:3128 alice -");
    EXPECT_LT(ledger.outstanding(), held);
    // The allocators differ, so a full copy is made on the source's allocator before the old
    // strings are released; assigning string by string would leave them on the old one.
    ASSERT_EQ(ZelWebProxyInfoAssign(&copy, &bare), &copy); // everything moves to the other allocator
    EXPECT_EQ(Shape(copy), "proxy.example.test:80 - -");
    EXPECT_EQ(copy.allocator, other.get());
    ZelWebProxyInfoDestruct(&copy);
    ZelWebProxyInfoDestruct(&userOnly);
    ZelWebProxyInfoDestruct(&full);
    ZelWebProxyInfoDestruct(&bare);
}

TEST(ZelWebProxyInfo, RefusedCopiesKeepNothingAndRefusedAssignmentsStayValid)
{
    ZelLedgerAllocator heap;
    Strings s(heap);
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelWebProxyInfo info;
        if (ZelWebProxyInfoConstruct(&info, &s.host, 1, &s.user, &s.password, l) == nullptr) return;
        ZelWebProxyInfo copy;
        if (ZelWebProxyInfoConstructCopy(&copy, &info) != nullptr) ZelWebProxyInfoDestruct(&copy);
        ZelWebProxyInfoDestruct(&info);
    });
    // Assignments that create strings, each of their allocations refused in turn.
    for (std::size_t k = 1;; ++k) {
        ZelLedgerAllocator l;
        ZelWebProxyInfo target, source;
        ASSERT_NE(ZelWebProxyInfoConstruct(&target, &s.host, 1, nullptr, nullptr, l), nullptr);
        ASSERT_NE(ZelWebProxyInfoConstruct(&source, &s.host, 2, &s.user, &s.password, l), nullptr);
        // Armed only after both entries exist, so the refusal can strike nothing but the
        // assignment.
        l.refuseNth(k);
        const bool assigned = ZelWebProxyInfoAssign(&target, &source) != nullptr;
        const bool refused = l.refusals() != 0;
        l.refuseNone();
        EXPECT_EQ(assigned, !refused) << k;
        if (assigned) {
            EXPECT_EQ(Shape(target), Shape(source));
        }
        // Also runs after a refused assignment, which may have changed the target in part but must
        // leave it destructible.
        ZelWebProxyInfoDestruct(&target);
        ZelWebProxyInfoDestruct(&source);
        // If the assignment makes n allocations, k = 1 to n are each refused once, and k = n + 1
        // meets no refusal and ends the loop.
        if (!refused) break;
    }
}

TEST(ZelWebProxyInfo, VectorsOfEntriesAssignAndClear)
{
    ZelLedgerAllocator ledger;
    Strings s(ledger);
    ZelVector_ZelWebProxyInfo a, b;
    ZelVector_ZelWebProxyInfoConstruct(&a, ledger);
    ZelVector_ZelWebProxyInfoConstruct(&b, ledger);
    ZelWebProxyInfo e;
    ASSERT_NE(ZelWebProxyInfoConstruct(&e, &s.host, 1, &s.user, nullptr, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelWebProxyInfoPushBack(&a, &e));
    ASSERT_TRUE(ZelVector_ZelWebProxyInfoPushBack(&a, &e));
    ASSERT_EQ(ZelVector_ZelWebProxyInfoAssign(&b, &a), &b);
    ASSERT_EQ(ZelVector_ZelWebProxyInfoSize(&b), 2u);
    EXPECT_EQ(Shape(*ZelVector_ZelWebProxyInfoAt(&b, 1)), "proxy.example.test:1 alice -");
    ASSERT_EQ(ZelVector_ZelWebProxyInfoAssign(&b, &b), &b);
    ZelVector_ZelWebProxyInfoClear(&a);
    EXPECT_EQ(ZelVector_ZelWebProxyInfoSize(&a), 0u);
    // The vectors hold deep copies: were strings shared, clearing a and then destructing e and b
    // would release them more than once.
    ZelWebProxyInfoDestruct(&e);
    ZelVector_ZelWebProxyInfoDestruct(&a);
    ZelVector_ZelWebProxyInfoDestruct(&b);
}

} // namespace
