// Two agents of this system, each with its own session, on loopback: they exchange credentials and
// candidates as their descriptions would carry them, check, nominate and select a pair per
// component, and media goes both ways on the selected pairs. The roles vary: offerer against
// answerer, two that both think they control, two that both think they are controlled (the smaller
// tie-breaker takes control), and candidates withheld so that the other side learns them from the
// checks as peer-reflexive candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelUdpTransport.h"
#include "common/ZelIceTestBed.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace ice_agents_test {

// One agent: a session of its own and one stream of two components on 127.0.0.1.
struct Agent {
    ZelIceMultimediaSession session{};
    ZelIceMediaStream stream{};
    zeltest::Gate done;
    std::atomic<bool> success{false};
    std::mutex mutex;
    std::vector<std::pair<ZelUint, std::string>> received; // component, bytes
    zeltest::Gate gotMedia;

    static void Complete(ZelIceMediaStream *, ZelBool ok, const ZelIceMediaStreamInstance *, void *data)
    {
        auto *a = static_cast<Agent *>(data);
        a->success = ok != 0;
        a->done.Open();
    }
    static void Packet(ZelIceMediaStream *stream, ZelUint component, const ZelUint8 *bytes, ZelSizeT length,
                       const ZelTransportAddress *, ZelTime)
    {
        auto *a = static_cast<Agent *>(stream->userData);
        std::lock_guard<std::mutex> lock(a->mutex);
        a->received.emplace_back(component, std::string(reinterpret_cast<const char *>(bytes), length));
        a->gotMedia.Open();
    }
    // Gathers on `interfaces` sockets of 127.0.0.1 per component.
    bool Start(ZelTimerManager *tm, ZelTransport *udp, ZelAllocator *heap, int interfaces = 1)
    {
        if (ZelIceMultimediaSessionConstruct(&session, tm, heap) == nullptr) return false;
        ZelVector_ZelTransportAddress ifaces;
        ZelVector_ZelTransportAddressConstruct(&ifaces, heap);
        for (int i = 0; i < interfaces; ++i) {
            ZelTransportAddress a;
            EXPECT_EQ(ZelTransportAddressConstructFromString(&a, udp, "127.0.0.1:0", 11), &a);
            EXPECT_TRUE(ZelVector_ZelTransportAddressPushBack(&ifaces, &a));
            ZelTransportAddressDestruct(&a);
        }
        const bool made = ZelIceMediaStreamConstruct(&stream, 2, &session, &ifaces, nullptr, Packet, nullptr, this, heap) != nullptr;
        ZelVector_ZelTransportAddressDestruct(&ifaces);
        return made && ZelIceMediaStreamStartAddressGathering(&stream, nullptr, nullptr, nullptr, nullptr);
    }
    void Stop()
    {
        ZelIceMediaStreamDestruct(&stream);
        ZelIceMultimediaSessionDestruct(&session);
    }
    // This agent's description as the other one reads it: credentials and the candidates of a
    // component.
    void Credentials(ZelString *ufrag, ZelString *password)
    {
        ZelBool flag = false;
        EXPECT_TRUE(ZelIceMediaStreamGetLocalCredentials(&stream, nullptr, ufrag, password, &flag));
    }
    void Candidates(ZelUint component, ZelVector_ZelTransportAddress *out)
    {
        EXPECT_TRUE(ZelIceMediaStreamGetLocalCandidates(&stream, component, nullptr, out, true));
    }
    ZelIceMediaStreamInstanceImpl *Instance() { return static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&stream.activeInstance)); }
};

// Gives `to` the description of `from`; only the last candidate of each component when asked.
void Describe(Agent *from, Agent *to, bool offerer, bool withhold, ZelAllocator *heap)
{
    ZelString ufrag, password;
    ZelStringConstructDefault(&ufrag, heap);
    ZelStringConstructDefault(&password, heap);
    from->Credentials(&ufrag, &password);
    EXPECT_TRUE(ZelIceMediaStreamSetRemoteIceState(&to->stream, &ufrag, &password, false, offerer, nullptr));
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
    for (ZelUint component : {1u, 2u}) {
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        from->Candidates(component, &v);
        while (withhold && ZelVector_ZelTransportAddressSize(&v) > 1) {
            ZelVector_ZelTransportAddressErase(&v, ZelVector_ZelTransportAddressAt(&v, 0));
        }
        if (!ZelVector_ZelTransportAddressEmpty(&v)) {
            EXPECT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&to->stream, component, nullptr, &v));
        }
        ZelVector_ZelTransportAddressDestruct(&v);
    }
}

class ThreadsIceAgents : public zeltest::IceTestBed {
protected:
    ThreadsIceAgents() : IceTestBed(false, OwnThread, false) {}
};

TEST_F(ThreadsIceAgents, TwoAgentsConvergeWhateverRolesTheyStartWith)
{
    struct Row {
        const char *name;
        bool aOfferer, bOfferer; // what each side believes
        bool withhold;           // B has two candidates per component; A's description of B has only the second
    } rows[] = {
        {"offerer and answerer", true, false, false},
        {"both controlling", true, true, false},
        {"both controlled", false, false, false},
        {"a candidate learned from checks", true, false, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        zeltest::SharedLog log("info@ZelIce");
        Agent a, b;
        ASSERT_TRUE(a.Start(ZelTimerLoopGetTimerManager(&loop), ZelUdpTransportGetTransport(&udp), heap));
        ASSERT_TRUE(b.Start(ZelTimerLoopGetTimerManager(&loop), ZelUdpTransportGetTransport(&udp), heap, r.withhold ? 2 : 1));
        Describe(&b, &a, r.aOfferer, r.withhold, heap);
        Describe(&a, &b, r.bOfferer, false, heap);
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, nullptr, Agent::Complete, &a));
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, nullptr, Agent::Complete, &b));
        ASSERT_TRUE(a.done.Wait());
        ASSERT_TRUE(b.done.Wait());
        EXPECT_TRUE(a.success);
        EXPECT_TRUE(b.success);
        // One side controls in the end.
        ZelMutexLock(&ZelIceMultimediaSessionGetImpl(&a.session)->mutex);
        const bool aControls = a.Instance()->controlling != 0;
        ZelMutexUnlock(&ZelIceMultimediaSessionGetImpl(&a.session)->mutex);
        ZelMutexLock(&ZelIceMultimediaSessionGetImpl(&b.session)->mutex);
        const bool bControls = b.Instance()->controlling != 0;
        ZelMutexUnlock(&ZelIceMultimediaSessionGetImpl(&b.session)->mutex);
        EXPECT_NE(aControls, bControls);
        EXPECT_GE(log.Count("ICE Connectivity established using"), 4u);

        // Each side's selected pair is the other's, seen from the other end.
        for (ZelUint component : {1u, 2u}) {
            SCOPED_TRACE(component);
            ZelTransportAddress aLocal, aRemote, bLocal, bRemote;
            for (ZelTransportAddress *x : {&aLocal, &aRemote, &bLocal, &bRemote}) ZelTransportAddressConstruct(x, nullptr);
            ASSERT_TRUE(ZelIceMediaStreamGetSelectedLocalAddress(&a.stream, component, nullptr, &aLocal));
            ASSERT_TRUE(ZelIceMediaStreamGetSelectedRemoteAddress(&a.stream, component, nullptr, &aRemote));
            ASSERT_TRUE(ZelIceMediaStreamGetSelectedLocalAddress(&b.stream, component, nullptr, &bLocal));
            ASSERT_TRUE(ZelIceMediaStreamGetSelectedRemoteAddress(&b.stream, component, nullptr, &bRemote));
            EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetAddress(&aLocal), ZelTransportAddressGetAddress(&bRemote)));
            EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetAddress(&bLocal), ZelTransportAddressGetAddress(&aRemote)));
            for (ZelTransportAddress *x : {&aLocal, &aRemote, &bLocal, &bRemote}) ZelTransportAddressDestruct(x);
        }

        if (r.withhold) {
            // B's first check goes out from its first socket, which A's description lacks: A learns
            // it as a remote peer-reflexive candidate, numbered by A's session from 0, with the
            // priority B's check carried. (B's other withheld socket may not check before selection.)
            std::vector<std::string> learned;
            ZelMutexLock(&ZelIceMultimediaSessionGetImpl(&a.session)->mutex);
            for (ZelUint component : {1u, 2u}) {
                const ZelIceComponent *comp = ZelVector_ZelIceComponentAt(&a.Instance()->components, component - 1);
                for (const ZelVector_ZelIceRemoteCandidatePtr *v :
                     {&comp->remoteCandidateList.candidates, &comp->remoteCandidateList.closedCandidates}) {
                    for (ZelSizeT i = 0; i < ZelVector_ZelIceRemoteCandidatePtrSize(v); ++i) {
                        const ZelIceRemoteCandidate *c = *ZelVector_ZelIceRemoteCandidatePtrAt(v, i);
                        if (*ZelTransportAddressGetType(&c->address) != ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive) continue;
                        EXPECT_NE(c->flags & ZEL_ICE_REMOTE_LEARNED_FROM_REQUEST, 0u);
                        EXPECT_EQ(*ZelTransportAddressGetPriority(&c->address), 1862270976u - component); // peer-reflexive, index 0
                        learned.push_back(std::to_string(component) + ZelStringCStr(ZelTransportAddressGetFoundation(&c->address)));
                    }
                }
            }
            ZelMutexUnlock(&ZelIceMultimediaSessionGetImpl(&a.session)->mutex);
            std::sort(learned.begin(), learned.end());
            ASSERT_FALSE(learned.empty());
            EXPECT_EQ(learned[0], "1*P0");
        }

        // Media both ways on both components.
        for (ZelUint component : {1u, 2u}) {
            const std::string text = "media " + std::to_string(component);
            ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, component, text.data(), ZelUint(text.size())));
            ASSERT_TRUE(ZelIceMediaStreamSend(&b.stream, component, text.data(), ZelUint(text.size())));
        }
        for (Agent *x : {&a, &b}) {
            ASSERT_TRUE(zeltest::WaitUntil([&] {
                std::lock_guard<std::mutex> lock(x->mutex);
                return x->received.size() >= 2;
            }));
            std::lock_guard<std::mutex> lock(x->mutex);
            std::sort(x->received.begin(), x->received.end()); // two sockets: either may come first
            EXPECT_EQ(x->received, (std::vector<std::pair<ZelUint, std::string>>{{1, "media 1"}, {2, "media 2"}}));
        }
        a.Stop();
        b.Stop();
    }
}

} // namespace ice_agents_test
