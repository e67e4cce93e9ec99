/*
 * Checks the thread pool through its public calls and by reading its fields directly. Jobs that
 * report their arrival and then hold their worker let a test set up a full queue, a pending shrink
 * or a pending destruction before it looks at the result. An allocator that counts requests and
 * can refuse a chosen one drives the failure paths. Jobs get pointers to objects on a test's
 * stack, so those objects have to outlive the jobs: a test waits on a counter or destroys the
 * pool, which joins the workers, before they end.
 */
#include "Os/ZelThreadPool.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace {

using zeltest::Counter;
using zeltest::Gate;
using zeltest::kPatience;

// A job that says it started, then holds its worker until the gate opens.
struct Blocker {
    Counter started;
    Gate gate;
    // Raised only after the gate wait, so 0 means that no worker has left its blocking job yet.
    // Atomic because the workers write it and the test reads it.
    std::atomic<int> finished{0};
};

// The order of the steps matters: started tells the test that a worker is really occupied and no
// longer just has the job queued, and finished comes last so that it proves the job ran to its
// end.
void BlockingJob(void *data)
{
    auto *b = static_cast<Blocker *>(data);
    b->started.Add();
    EXPECT_TRUE(b->gate.Wait());
    b->finished.fetch_add(1);
}

void CountingJob(void *data)
{
    static_cast<Counter *>(data)->Add();
}

// Each job records the name of the worker it runs on (its ZelThread's and the platform's), then
// waits until `expected` jobs have arrived: so that many distinct workers take them.
struct NameRecorder {
    // Guards the two sets, into which several workers insert at once.
    std::mutex mutex;
    std::set<std::string> names;
    std::set<std::string> osNames;
    Counter arrived;
    Counter left; // the jobs are done with the recorder
    // Set before the first job is queued and only read afterwards, so the jobs read it without the
    // mutex.
    int expected = 0;
};

void RecordNameJob(void *data)
{
    auto *r = static_cast<NameRecorder *>(data);
    // PR_GET_NAME writes up to 16 bytes, the terminator included.
    char osName[16] = {};
    prctl(PR_GET_NAME, osName, 0, 0, 0);
    {
        // The lock ends with this block, before the job waits for the others. Held any longer, it
        // would keep the other jobs from recording their names and arriving, and the wait could
        // not be met.
        std::lock_guard<std::mutex> lock(r->mutex);
        r->names.insert(ZelThreadGetNameOrUnknown(ZelThreadGetCurrent()));
        r->osNames.insert(osName);
    }
    r->arrived.Add();
    // Needs a pool with at least `expected` workers: each arrived job keeps its worker here, so
    // with fewer workers the last jobs would never be taken.
    EXPECT_TRUE(r->arrived.WaitFor(r->expected));
    // Has to be the job's last use of the recorder, because the test may go on and end the
    // recorder's life once the count is complete.
    r->left.Add();
}

// The names of the workers that take n jobs at once.
std::set<std::string> NamesOfWorkersRunningJobs(ZelThreadPool *tp, int n)
{
    NameRecorder r;
    r.expected = n;
    for (int i = 0; i < n; ++i) EXPECT_TRUE(ZelThreadPoolExecute(tp, RecordNameJob, &r));
    // Waits for left and not for arrived: when the last job arrives, the others may still be
    // inside their wait on the recorder, which lives on this stack.
    EXPECT_TRUE(r.left.WaitFor(n));
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.names;
}

// The names of the workers in occupied slots, and their number, read under the pool's mutex.
std::set<std::string> SlotNames(ZelThreadPool *tp)
{
    std::set<std::string> names;
    ZelMutexLock(&tp->mutex);
    for (ZelSizeT i = 0; i < ZelVector_ZelVoidPtrSize(&tp->threads); ++i) {
        auto *td = static_cast<ZelThreadPoolThreadData *>(*ZelVector_ZelVoidPtrAt(&tp->threads, i));
        // The slot number is part of the name, so the size of the set equals the number of
        // occupied slots as long as the name is not cut before its number.
        if (td != nullptr) names.insert(td->thread.name);
    }
    ZelMutexUnlock(&tp->mutex);
    return names;
}

// Workers started and not yet reaped, as opposed to ZelThreadPoolGetNumThreads, which returns the
// requested number. Tests compare the two to show that they agree after a resize, even a failed
// one.
ZelUint Running(ZelThreadPool *tp)
{
    ZelMutexLock(&tp->mutex);
    const ZelUint n = tp->runningThreads;
    ZelMutexUnlock(&tp->mutex);
    return n;
}

// Counts the entries between the read and write positions of the ring, jobs and stop requests
// alike. Adding the ring length keeps the dividend from going negative once write has wrapped
// behind read: in a ring of 17 slots with write at 2 and read at 10, (2 - 10 + 17) % 17 gives 9.
// Equal positions give 0.
long Queued(ZelQueue *q)
{
    ZelMutexLock(&q->mutex);
    const long ring = q->end - q->begin;
    const long n = (q->write - q->read + ring) % ring;
    ZelMutexUnlock(&q->mutex);
    return n;
}

// Tests for equality, so n must be a count at which the queue stays, for example because all
// workers are blocked. A count that is merely passed through could be missed.
bool WaitForQueued(ZelQueue *q, long n)
{
    return zeltest::WaitUntil([&] { return Queued(q) == n; });
}

// Lets a test know that a destruction on another thread has got past its first step, the stopping
// of the queue.
bool QueueStopped(ZelQueue *q)
{
    return zeltest::WaitUntil([&] {
        ZelMutexLock(&q->mutex);
        const bool stopped = q->stopped;
        ZelMutexUnlock(&q->mutex);
        return stopped;
    });
}

// Sets up the time and thread modules around each test. A failed ASSERT in SetUp keeps the test
// body from running, while TearDown still runs.
class ThreadsZelThreadPool : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelTimeInitialize());
        ASSERT_TRUE(ZelThreadInitialize());
    }
    void TearDown() override { ZelThreadUninitialize(); }
    ZelLedgerAllocator ledger; // declared first: outlives every pool of a test
};

// Builds the names the pool gives its workers: Names("Grow", {0, 2}) is {"Grow-0", "Grow-2"}.
std::set<std::string> Names(const std::string &pool, std::initializer_list<int> numbers)
{
    std::set<std::string> out;
    for (int n : numbers) out.insert(pool + "-" + std::to_string(n));
    return out;
}

TEST_F(ThreadsZelThreadPool, JobsRunOnWorkersNamedAfterThePoolAndTheirNumber)
{
    ZelThreadPool tp;
    ASSERT_EQ(ZelThreadPoolConstruct(&tp, "Execute Async", ZelThreadGetPriorityNormal(), 0, 3, 8, ledger), &tp);
    EXPECT_EQ(ZelThreadPoolGetNumThreads(&tp), 3u);

    NameRecorder r;
    r.expected = 3;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ZelThreadPoolExecute(&tp, RecordNameJob, &r));
    ASSERT_TRUE(r.left.WaitFor(3));
    // Destroying the pool joins the workers, so the two sets can be read below without the
    // recorder's mutex.
    ZelThreadPoolDestruct(&tp);
    EXPECT_EQ(r.names, Names("Execute Async", {0, 1, 2}));
    // The platform keeps 15 characters, exactly what "Execute Async-0" needs.
    EXPECT_EQ(r.osNames, Names("Execute Async", {0, 1, 2}));
}

// The name and the number are formatted into one buffer of ZEL_THREAD_NAME_SIZE bytes, so a pool
// name that fills it pushes the number out altogether. One worker is enough here, since several
// would share the same cut name.
TEST_F(ThreadsZelThreadPool, LongPoolNamesAreCutToWhatAThreadKeeps)
{
    const std::string longName = "A pool name well beyond thirty-one characters";
    ZelThreadPool tp;
    ASSERT_EQ(ZelThreadPoolConstruct(&tp, longName.c_str(), ZelThreadGetPriorityNormal(), 0, 1, 1, ledger), &tp);
    EXPECT_EQ(SlotNames(&tp), std::set<std::string>{longName.substr(0, ZEL_THREAD_NAME_SIZE - 1)});
    ZelThreadPoolDestruct(&tp);
}

// A job may queue further jobs and read the worker count of its own pool.
struct Reentry {
    ZelThreadPool *tp;
    Counter done;
    std::atomic<ZelUint> seenThreads{0};
};

// Both calls lock the pool's mutex from a worker, which works because no worker holds it while it
// runs a job. The queue needs room here: on a full queue the only worker would wait in Execute for
// a place that only it can free.
void ReentrantJob(void *data)
{
    auto *r = static_cast<Reentry *>(data);
    r->seenThreads = ZelThreadPoolGetNumThreads(r->tp);
    EXPECT_TRUE(ZelThreadPoolExecute(r->tp, [](void *d) { static_cast<Reentry *>(d)->done.Add(); }, r));
}

TEST_F(ThreadsZelThreadPool, AJobMayQueueOnItsOwnPool)
{
    ZelThreadPool tp;
    ASSERT_EQ(ZelThreadPoolConstruct(&tp, "Reentry", ZelThreadGetPriorityNormal(), 0, 1, 4, ledger), &tp);
    Reentry r;
    r.tp = &tp;
    ASSERT_TRUE(ZelThreadPoolExecute(&tp, ReentrantJob, &r));
    // Only the inner job raises done. The wait has to come before the destruction, which would
    // free a still queued inner job without running it.
    EXPECT_TRUE(r.done.WaitFor(1));
    ZelThreadPoolDestruct(&tp);
    EXPECT_EQ(r.seenThreads.load(), 1u);
}

TEST_F(ThreadsZelThreadPool, APoolWithoutWorkersRefusesEveryJob)
{
    ZelThreadPool tp;
    ASSERT_EQ(ZelThreadPoolConstruct(&tp, "Empty", ZelThreadGetPriorityNormal(), 0, 0, 4, ledger), &tp);
    Counter ran;
    // Taken after the construction, which makes requests of its own.
    const std::size_t requests = ledger.requests();
    EXPECT_FALSE(ZelThreadPoolExecute(&tp, CountingJob, &ran));
    EXPECT_FALSE(ZelThreadPoolTryExecute(&tp, CountingJob, &ran));
    EXPECT_EQ(ledger.requests(), requests) << "no job is even allocated";
    EXPECT_EQ(ZelThreadPoolGetNumThreads(&tp), 0u);

    // Grows the table from no slot to one, after which the same pool accepts jobs.
    ASSERT_TRUE(ZelThreadPoolSetNumThreads(&tp, 1));
    EXPECT_TRUE(ZelThreadPoolExecute(&tp, CountingJob, &ran));
    EXPECT_TRUE(ran.WaitFor(1));
    ZelThreadPoolDestruct(&tp);
}

TEST_F(ThreadsZelThreadPool, AFullQueueRefusesTryExecuteAndHoldsExecuteUntilAWorkerTakesAJob)
{
    ZelThreadPool tp;
    ASSERT_EQ(ZelThreadPoolConstruct(&tp, "Full", ZelThreadGetPriorityNormal(), 0, 2, 1, ledger), &tp);
    Blocker b;
    ASSERT_TRUE(ZelThreadPoolExecute(&tp, BlockingJob, &b));
    // With room for one job, this call may itself have to wait until a worker has taken the first
    // job.
    ASSERT_TRUE(ZelThreadPoolExecute(&tp, BlockingJob, &b));
    ASSERT_TRUE(b.started.WaitFor(2)); // both workers are busy, the queue is empty

    Counter ran;
    // Takes the single place in the queue, so the next attempt is refused at once.
    EXPECT_TRUE(ZelThreadPoolTryExecute(&tp, CountingJob, &ran));
    EXPECT_FALSE(ZelThreadPoolTryExecute(&tp, CountingJob, &ran));

    // -1 means that Execute has not returned; afterwards it holds 0 or 1, the result of the call.
    std::atomic<int> executed{-1};
    std::thread producer([&] { executed = ZelThreadPoolExecute(&tp, CountingJob, &ran); });
    // Without this wait the check below could pass merely because the producer thread had not run
    // yet.
    ASSERT_TRUE(zeltest::WaitForConditionWaiters(&tp.jobs.mutex, &tp.jobs.notFull, 1)); // Execute waits for room
    EXPECT_EQ(executed.load(), -1);
    b.gate.Open();
    producer.join();
    EXPECT_EQ(executed.load(), 1);
    // The two runs are the accepted TryExecute and the producer's job; the refused attempt must
    // not add a third.
    EXPECT_TRUE(ran.WaitFor(2));
    ZelThreadPoolDestruct(&tp);
    EXPECT_EQ(b.finished.load(), 2);
    EXPECT_EQ(ran.Get(), 2);
}

TEST_F(ThreadsZelThreadPool, AShrinkReturnsWhenTheSurplusWorkersEndedAndEverythingQueuedBeforeItWasTaken)
{
    ZelThreadPool tp;
    ASSERT_EQ(ZelThreadPoolConstruct(&tp, "Shrink", ZelThreadGetPriorityNormal(), 0, 4, 16, ledger), &tp);
    Blocker b;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ZelThreadPoolExecute(&tp, BlockingJob, &b));
    ASSERT_TRUE(b.started.WaitFor(4));
    Counter queuedBefore;
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(ZelThreadPoolExecute(&tp, CountingJob, &queuedBefore));

    // Going from 4 workers to 1 queues 3 stop requests behind the 6 jobs, hence the 9 entries
    // awaited below. The capacity of 16 holds them all, so the shrinking call does not block on a
    // full queue while it holds the pool's mutex.
    std::atomic<int> shrunk{-1};
    std::thread shrinker([&] { shrunk = ZelThreadPoolSetNumThreads(&tp, 1); });
    // The three stop requests queue behind the six jobs; nobody can take them yet.
    ASSERT_TRUE(WaitForQueued(&tp.jobs, 9));
    EXPECT_EQ(shrunk.load(), -1);
    b.gate.Open();
    shrinker.join();
    EXPECT_EQ(shrunk.load(), 1);
    EXPECT_EQ(Queued(&tp.jobs), 0) << "every job queued before the shrink was taken first";
    // Taken does not mean finished: the surviving worker may still be running one of the six jobs
    // when the shrink returns, so the test waits for the count.
    EXPECT_TRUE(queuedBefore.WaitFor(6));
    EXPECT_EQ(ZelThreadPoolGetNumThreads(&tp), 1u);
    EXPECT_EQ(Running(&tp), 1u);
    EXPECT_EQ(SlotNames(&tp).size(), 1u);

    // The one worker left still serves.
    Counter after;
    ASSERT_TRUE(ZelThreadPoolExecute(&tp, CountingJob, &after));
    EXPECT_TRUE(after.WaitFor(1));
    ZelThreadPoolDestruct(&tp);
}

TEST_F(ThreadsZelThreadPool, GrowingAfterAShrinkReusesTheFreedNumbers)
{
    ZelThreadPool tp;
    ASSERT_EQ(ZelThreadPoolConstruct(&tp, "Grow", ZelThreadGetPriorityNormal(), 0, 3, 8, ledger), &tp);
    ASSERT_TRUE(ZelThreadPoolSetNumThreads(&tp, 1));
    // Which worker survives depends on who takes the stop requests, so only the number of
    // survivors is checked.
    const std::set<std::string> survivor = SlotNames(&tp);
    ASSERT_EQ(survivor.size(), 1u);

    ASSERT_TRUE(ZelThreadPoolSetNumThreads(&tp, 3));
    EXPECT_EQ(ZelThreadPoolGetNumThreads(&tp), 3u);
    EXPECT_EQ(Running(&tp), 3u);
    EXPECT_EQ(ZelVector_ZelVoidPtrSize(&tp.threads), 3u) << "no slot beyond the three numbers";
    // Growing fills free slots from the lowest number up. If worker 1 survived, the new ones get 0
    // and 2, and whoever survived, the three names come out the same.
    EXPECT_EQ(SlotNames(&tp), Names("Grow", {0, 1, 2}));
    EXPECT_EQ(NamesOfWorkersRunningJobs(&tp, 3), Names("Grow", {0, 1, 2}));

    // Beyond the old table the numbers continue.
    ASSERT_TRUE(ZelThreadPoolSetNumThreads(&tp, 5));
    EXPECT_EQ(SlotNames(&tp), Names("Grow", {0, 1, 2, 3, 4}));
    ZelThreadPoolDestruct(&tp);
}

TEST_F(ThreadsZelThreadPool, ShrinkingToNoWorkersAndBackAndTheSameCountChangesNothing)
{
    ZelThreadPool tp;
    ASSERT_EQ(ZelThreadPoolConstruct(&tp, "Zero", ZelThreadGetPriorityNormal(), 0, 2, 4, ledger), &tp);
    const std::size_t requests = ledger.requests();
    // An equal count returns before anything is allocated, which the unchanged number of requests
    // shows.
    EXPECT_TRUE(ZelThreadPoolSetNumThreads(&tp, 2));
    EXPECT_EQ(ledger.requests(), requests);
    EXPECT_EQ(SlotNames(&tp), Names("Zero", {0, 1}));

    // Both workers end and their slots become NULL, but the table keeps its two entries, which the
    // later growth fills again.
    ASSERT_TRUE(ZelThreadPoolSetNumThreads(&tp, 0));
    EXPECT_EQ(Running(&tp), 0u);
    EXPECT_TRUE(SlotNames(&tp).empty());
    Counter ran;
    EXPECT_FALSE(ZelThreadPoolTryExecute(&tp, CountingJob, &ran));

    ASSERT_TRUE(ZelThreadPoolSetNumThreads(&tp, 2));
    EXPECT_EQ(SlotNames(&tp), Names("Zero", {0, 1}));
    EXPECT_TRUE(ZelThreadPoolExecute(&tp, CountingJob, &ran));
    EXPECT_TRUE(ran.WaitFor(1));
    ZelThreadPoolDestruct(&tp);
}

TEST_F(ThreadsZelThreadPool, DestructionWaitsForTheRunningJobAndFreesTheQueuedOnesUnrun)
{
    ZelThreadPool tp;
    ASSERT_EQ(ZelThreadPoolConstruct(&tp, "Destroy", ZelThreadGetPriorityNormal(), 0, 1, 10, ledger), &tp);
    Blocker b;
    ASSERT_TRUE(ZelThreadPoolExecute(&tp, BlockingJob, &b));
    ASSERT_TRUE(b.started.WaitFor(1));
    Counter ran;
    // Fills all ten places. The only worker is held by the blocker, so none of these jobs can be
    // taken yet.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(ZelThreadPoolTryExecute(&tp, CountingJob, &ran));

    std::thread destroyer([&] { ZelThreadPoolDestruct(&tp); });
    // The gate may open only after the queue is stopped; otherwise the worker could finish its job
    // and run queued ones before the stop.
    ASSERT_TRUE(QueueStopped(&tp.jobs));
    EXPECT_EQ(b.finished.load(), 0);
    b.gate.Open();
    destroyer.join();
    EXPECT_EQ(b.finished.load(), 1);
    // After the stop a worker frees the jobs it pops without calling them, and the destruction
    // frees those that are left, so the count stays 0.
    EXPECT_EQ(ran.Get(), 0);
    EXPECT_EQ(ledger.outstanding(), 0u) << "the ten jobs are freed";
}

// Every allocation of a construction refused in turn, with a CPU set to copy: a refused
// construction keeps nothing (the ledger checks), a completed one works.
TEST_F(ThreadsZelThreadPool, RefusedConstructionsLeaveNothingBehind)
{
    // A separate allocator keeps the caller's set out of the counted requests and makes it visible
    // below which allocator the pool's copy uses.
    ZelLedgerAllocator setAllocator;
    ZelBitSet cpus;
    ZelVector_ZelUint64Construct(&cpus, setAllocator);
    ASSERT_TRUE(ZelBitSetSet(&cpus, 1));
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelThreadPool tp;
        // A refused round ends here: the failed construction has already released its parts, so
        // the pool must not be destructed.
        if (ZelThreadPoolConstruct_(&tp, "Refused", ZelThreadGetPriorityNormal(), &cpus, 0, 3, 4, l) == nullptr) return;
        EXPECT_TRUE(ZelBitSetTest(&tp.cpuSet, 1));
        EXPECT_EQ(tp.cpuSet.allocator, l.get()) << "the copy lives on the pool's allocator";
        EXPECT_EQ(SlotNames(&tp), Names("Refused", {0, 1, 2}));
        ZelThreadPoolDestruct(&tp);
    });
    // Name, queue ring, table, set copy, and per worker its data and start argument.
    EXPECT_EQ(rounds, 4u + 2u * 3u);
    ZelVector_ZelUint64Destruct(&cpus);
}

// Both constructions fail at worker 0, after the name, queue and table were built, so all of these
// have to be released again. The same ZelThreadPool can be reused without a destruct in between.
TEST_F(ThreadsZelThreadPool, AWorkerThePlatformCannotStartUndoesTheWholeConstruction)
{
    ZelThreadPool tp;
    // A stack no process can map: the thread's creation fails.
    EXPECT_EQ(ZelThreadPoolConstruct(&tp, "Huge", ZelThreadGetPriorityNormal(), ZelSizeT(1) << 46, 2, 4, ledger), nullptr);
    // A priority outside the policy's range: the thread cannot even be prepared.
    EXPECT_EQ(ZelThreadPoolConstruct(&tp, "Priority", ZelThreadGetPriorityMax() + 1000, 0, 2, 4, ledger), nullptr);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A grow that fails part way keeps the workers it started and requests exactly those, so that a
// later shrink to 0 completes and the pool still works.
TEST_F(ThreadsZelThreadPool, ARefusedGrowKeepsTheStartedWorkersAndTheirCount)
{
    // Refuses request k of the growth from 1 to 4 workers, one k per round, until a round needs
    // fewer than k requests. If the table takes the first request, k = 4 hits the data of the
    // second new worker: one was started, so 2 workers remain and the requested number becomes 2.
    for (std::size_t k = 1;; ++k) {
        ZelLedgerAllocator l;
        ZelThreadPool tp;
        ASSERT_EQ(ZelThreadPoolConstruct(&tp, "Grow", ZelThreadGetPriorityNormal(), 0, 1, 4, l), &tp);
        l.refuseNth(k);
        const bool grown = ZelThreadPoolSetNumThreads(&tp, 4);
        const bool refused = l.refusals() != 0;
        l.refuseNone();
        EXPECT_EQ(grown, !refused) << k;
        const ZelUint n = ZelThreadPoolGetNumThreads(&tp);
        EXPECT_EQ(Running(&tp), n) << k;
        EXPECT_EQ(SlotNames(&tp).size(), n) << k;
        if (refused) {
            EXPECT_LT(n, 4u) << k;
        }
        Counter ran;
        EXPECT_TRUE(ZelThreadPoolExecute(&tp, CountingJob, &ran));
        EXPECT_TRUE(ran.WaitFor(1));
        // Were the requested number larger than the real one, a stop request would be queued that
        // no worker takes, and this call would not return.
        EXPECT_TRUE(ZelThreadPoolSetNumThreads(&tp, 0)) << k;
        EXPECT_EQ(Running(&tp), 0u);
        // Works from a table of either size: where the table itself was refused it still has one
        // slot and grows now, otherwise free slots are reused.
        EXPECT_TRUE(ZelThreadPoolSetNumThreads(&tp, 2)) << k;
        EXPECT_EQ(SlotNames(&tp), Names("Grow", {0, 1}));
        ZelThreadPoolDestruct(&tp);
        if (!refused) break;
    }
}

// A stop request that cannot be allocated is not waited for: the shrink ends, reports false and
// the workers that did not get a request stay, requested and working.
TEST_F(ThreadsZelThreadPool, ARefusedStopRequestIsNotWaitedFor)
{
    ZelThreadPool tp;
    ASSERT_EQ(ZelThreadPoolConstruct(&tp, "Stop", ZelThreadGetPriorityNormal(), 0, 3, 4, ledger), &tp);
    ledger.refuseNth(2); // the second of three stop requests
    // The loop goes on after the refused request, so the first and third are queued: two workers
    // end and 3 - 2 = 1 stays requested.
    EXPECT_FALSE(ZelThreadPoolSetNumThreads(&tp, 0));
    ledger.refuseNone();
    EXPECT_EQ(ZelThreadPoolGetNumThreads(&tp), 1u);
    EXPECT_EQ(Running(&tp), 1u);
    Counter ran;
    EXPECT_TRUE(ZelThreadPoolExecute(&tp, CountingJob, &ran));
    EXPECT_TRUE(ran.WaitFor(1));

    ledger.refuseAll(); // no stop request at all: nothing to wait for either
    EXPECT_FALSE(ZelThreadPoolSetNumThreads(&tp, 0));
    ledger.refuseNone();
    EXPECT_EQ(ZelThreadPoolGetNumThreads(&tp), 1u);
    EXPECT_TRUE(ZelThreadPoolSetNumThreads(&tp, 0));
    EXPECT_EQ(Running(&tp), 0u);
    ZelThreadPoolDestruct(&tp);
}

TEST_F(ThreadsZelThreadPool, ARefusedJobIsNotRun)
{
    ZelThreadPool tp;
    ASSERT_EQ(ZelThreadPoolConstruct(&tp, "Job", ZelThreadGetPriorityNormal(), 0, 1, 4, ledger), &tp);
    Counter ran;
    ledger.refuseNth(1);
    EXPECT_FALSE(ZelThreadPoolExecute(&tp, CountingJob, &ran));
    // Armed again for the second call, since the first refusal was used up by Execute. Each call
    // needs one block, the job itself.
    ledger.refuseNth(1);
    EXPECT_FALSE(ZelThreadPoolTryExecute(&tp, CountingJob, &ran));
    ledger.refuseNone();
    EXPECT_TRUE(ZelThreadPoolExecute(&tp, CountingJob, &ran));
    EXPECT_TRUE(ran.WaitFor(1));
    ZelThreadPoolDestruct(&tp);
    EXPECT_EQ(ran.Get(), 1) << "the refused ones never ran";
}

TEST_F(ThreadsZelThreadPool, TheCpuSetIsCopiedOrLeftAsItWas)
{
    ZelThreadPool tp;
    ASSERT_EQ(ZelThreadPoolConstruct(&tp, "Cpus", ZelThreadGetPriorityNormal(), 0, 2, 4, ledger), &tp);
    EXPECT_TRUE(ZelBitSetNone(&tp.cpuSet));
    ZelLedgerAllocator setAllocator;
    ZelBitSet cpus;
    ZelVector_ZelUint64Construct(&cpus, setAllocator);
    // With 64 bits to a word, bit 70 is bit 6 of the second word, so the copy has to carry more
    // than one word.
    ASSERT_TRUE(ZelBitSetSet(&cpus, 70));
    ledger.refuseNth(1);
    EXPECT_FALSE(ZelThreadPoolSetCpuSet(&tp, &cpus));
    // The failed copy leaves the pool's set empty, as it was after the construction without a set.
    EXPECT_TRUE(ZelBitSetNone(&tp.cpuSet));
    ledger.refuseNone();
    EXPECT_TRUE(ZelThreadPoolSetCpuSet(&tp, &cpus));
    EXPECT_TRUE(ZelBitSetTest(&tp.cpuSet, 70));
    // New workers get it too (the platform does not bind threads; nothing else to observe).
    EXPECT_TRUE(ZelThreadPoolSetNumThreads(&tp, 3));
    ZelThreadPoolDestruct(&tp);
    ZelVector_ZelUint64Destruct(&cpus);
}

// The pool pointer is null on purpose: the assertion on the function comes before the first use of
// the pool. If that order changed, the process would still die, but without the expected message.
// No fixture is needed, as no pool is built.
TEST(ZelThreadPoolDeathTest, AJobWithoutAFunctionStopsTheProcess)
{
    EXPECT_DEATH(ZelThreadPoolExecute(nullptr, nullptr, nullptr),
                 ZelAssertionRegex("func != NULL", "ZelThreadPoolExecute", "Os/ZelThreadPool"));
    EXPECT_DEATH(ZelThreadPoolTryExecute(nullptr, nullptr, nullptr),
                 ZelAssertionRegex("func != NULL", "ZelThreadPoolTryExecute", "Os/ZelThreadPool"));
}

} // namespace
