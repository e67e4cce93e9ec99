// link: zel_tesmoclient zel_testsignaling zel_testsupport
// The receive path of a call's peer (TesmoParticipantMediaReceived) per 20-ms audio frame: the
// frame to the source's remote microphone and its copy into the audio-level queue, which the
// participant's own thread drains; beside it the same frames handed to a consumer thread through
// a std::deque under a std::mutex (push under the lock, a condition wakes the consumer). Neither
// side waits for the consumer. Report the deque's time over ours.
//
// The peer is real: two users of one endpoint log in through the scripted services, A calls B
// over the loopback session pair and sends a microphone source, whose remote source B's peer
// participant holds with its microphone.
// Run: taskset -c N build/bench/bench/TesmoParticipant_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Audio/Common/ZelAudioFrame.h"
#include "TesmoClient/Internal/TesmoCallInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoRemoteMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "common/ZelWaitUntil.h"
#include "signaling/ZelTestSessionPair.h"
#include "signaling/ZelTestSignaling.h"

namespace {

std::mutex gCallsMutex;
ZelSharedPtr gCalls[2];
bool gHave[2];
std::atomic<int> gLogins{0};

void Keep(const ZelSharedPtr *call, int slot)
{
    std::lock_guard<std::mutex> lock(gCallsMutex);
    if (!gHave[slot]) gHave[slot] = ZelSharedPtrConstructCopy(&gCalls[slot], call) != nullptr;
}

ZelSignalingService *Maker(const ZelUri *, const ZelSignalingCredentials *, const char *, void *data)
{
    auto *service = static_cast<zeltest::ScriptedSignalingService *>(data);
    ZelSignalingServiceRetain(service->service());
    return service->service();
}

// The call and its peer, set up once for every benchmark of the program.
struct PeerBed {
    zeltest::ScriptedSignalingService serviceA, serviceB;
    zeltest::LoopbackSessionPair pair;
    TesmoEndpoint endpoint{};
    TesmoUser a{}, b{};
    ZelLocalSource mic{};
    ZelSharedPtr peer{};
    ZelRemoteSource source{};
    ZelAudioFrame frame{};
    bool ok = false;

    bool Drain() { return pair.Drain() && serviceA.Drain() && serviceB.Drain() && pair.Drain(); }

    PeerBed()
    {
        if (!TesmoEndpointInitialize()) return;
        if (TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr) == nullptr) return;
        int logins = 0;
        for (auto [user, service, name] : {std::tuple{&a, &serviceA, "alice@example.com"}, std::tuple{&b, &serviceB, "bob@example.com"}}) {
            TesmoUserSetXmppServiceMaker_(Maker, service);
            if (TesmoUserConstruct(user, &endpoint, nullptr) == nullptr) return;
            if (!TesmoUserLogin(user, name, "pw", "example.com", 0, "xmpp", [](TesmoUser *, TesmoUserLoginResult, ZelBool) { ++gLogins; },
                                nullptr, nullptr, nullptr, nullptr))
                return;
            service->FireLoginComplete(0);
            ++logins;
            if (!zeltest::WaitUntil([&] { return gLogins.load() == logins; })) return;
        }
        serviceA.sessionAnswer = pair.a();
        pair.serviceOfB = &serviceB;
        TesmoUserRegisterCallEventListener(&b, [](TesmoUser *, const ZelSharedPtr *call, const struct TesmoContact *) { Keep(call, 1); });
        if (!TesmoUserCreateCall(&a, "bob@example.com", "", [](TesmoUser *, TesmoCall *call, ZelInt, const ZelString *) { Keep(call, 0); }))
            return;
        if (!TesmoCallInitiate(&gCalls[0], nullptr, nullptr) || !Drain() || !gHave[1]) return;
        if (!TesmoCallAccept(&gCalls[1], nullptr, nullptr) || !Drain()) return;
        ZelCall *clientA = const_cast<ZelCall *>(TesmoCallGetClientCall_(&gCalls[0]));
        if (ZelCallCreateLocalSource(clientA, &mic, ZEL_SOURCETYPE_InteractiveAudio, nullptr, "mic", 0) == nullptr) return;
        (void)ZelLocalSourceRegister(&mic);
        ZelVector_TesmoParticipant peers;
        ZelVector_TesmoParticipantConstruct(&peers, ZelAllocatorGetDefault());
        const bool found = zeltest::WaitUntil([&] {
            (void)Drain();
            ZelVector_TesmoParticipantClear(&peers);
            if (!TesmoCallGetParticipants(&gCalls[1], &peers)) return false;
            ZelVector_TesmoRemoteMicrophone mics;
            ZelVector_TesmoRemoteMicrophoneConstruct(&mics, ZelAllocatorGetDefault());
            TesmoParticipantGetRemoteMicrophones(ZelVector_TesmoParticipantAt(&peers, 0), &mics);
            const bool one = ZelVector_TesmoRemoteMicrophoneSize(&mics) == 1;
            if (one) {
                ZelSharedPtrConstructCopy(&peer, ZelVector_TesmoParticipantAt(&peers, 0));
                ZelRemoteSourceCopy(&source,
                                    &static_cast<TesmoRemoteMicrophoneImpl *>(ZelSharedPtrGet(ZelVector_TesmoRemoteMicrophoneAt(&mics, 0)))
                                         ->remoteSource);
            }
            ZelVector_TesmoRemoteMicrophoneDestruct(&mics);
            return one;
        });
        ZelVector_TesmoParticipantDestruct(&peers);
        if (!found) return;
        const std::vector<ZelInt16> samples(960, 1000);
        const ZelMediaFormat in16{ZEL_AUDIO_FORMAT_IN16};
        if (ZelAudioFrameImplConstruct(&frame, &in16, samples.data(), 1920, 960, 48000, 1, nullptr, ZelAllocatorGetDefault()) == nullptr)
            return;
        ZelAudioFrameSetEnergy(&frame, -30);
        ok = true;
    }
    // Left to the process's end: the benchmark program exits after its runs.
};

PeerBed &Bed()
{
    static PeerBed *bed = new PeerBed;
    return *bed;
}

void BM_ParticipantMediaReceived(benchmark::State &state)
{
    PeerBed &bed = Bed();
    if (!bed.ok) {
        state.SkipWithError("the call and its peer could not be set up");
        return;
    }
    for (auto _ : state) TesmoParticipantMediaReceived(&bed.peer, &bed.source, &bed.frame.base);
}
BENCHMARK(BM_ParticipantMediaReceived);

// The peer's form: a consumer thread takes each frame from a locked deque (at most 250 held,
// the newest dropped beyond) and reads its energy.
void BM_MutexDequeHandOff(benchmark::State &state)
{
    PeerBed &bed = Bed();
    if (!bed.ok) {
        state.SkipWithError("the call and its peer could not be set up");
        return;
    }
    std::mutex m;
    std::condition_variable ready;
    std::deque<ZelAudioFrame> queue;
    bool stop = false;
    std::atomic<long> energy{0};
    std::thread consumer([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            ready.wait(lock, [&] { return stop || !queue.empty(); });
            if (queue.empty()) return;
            ZelAudioFrame f = queue.front();
            queue.pop_front();
            lock.unlock();
            energy += ZelAudioFrameGetEnergy(&f);
            ZelAudioFrameDestruct(&f);
            lock.lock();
        }
    });
    for (auto _ : state) {
        ZelAudioFrame copy;
        ZelAudioFrameConstructFromMediaFrame(&copy, &bed.frame.base);
        std::unique_lock<std::mutex> lock(m);
        if (queue.size() < 250) {
            queue.push_back(copy);
            lock.unlock();
            ready.notify_one();
        } else {
            lock.unlock();
            ZelAudioFrameDestruct(&copy);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    ready.notify_one();
    consumer.join();
    for (ZelAudioFrame &f : queue) ZelAudioFrameDestruct(&f);
    benchmark::DoNotOptimize(energy.load());
}
BENCHMARK(BM_MutexDequeHandOff);

} // namespace
