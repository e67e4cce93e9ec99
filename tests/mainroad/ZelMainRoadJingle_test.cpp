// The main road of a call between two library instances over XMPP: each user logs in to a
// Prosody of the test's own (STARTTLS, SCRAM) through the XMPP service with its Jingle sessions;
// alice calls bob's full JID, bob's service turns the session-initiate into an incoming call that
// he accepts; the two connect over ICE on the two ends of a veth pair (a network namespace of the
// test's own, where the server listens on the namespace's loopback), each shows the other's
// microphone and hears its G.711 frames; alice hangs up, and both calls end with their sessions
// gone from the services.
// Needs root and iproute2 (as CI has), prosody and openssl.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "Os/ZelTimerLoop.h"
#include "Xmpp/Jingle/PlugIn/ZelJingleSession.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "common/ZelLogCapture.h"
#include "common/ZelLoopbackNet.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelRequirePeer.h"
#include "mainroad/ZelMainRoadCall.h"
#include "xmpp/ZelProsody.h"

namespace {

using mainroad_test::CallEnd;

// A client service of the user on the server, dialling with a socket that trusts the server's
// certificate only; the Jingle session maker installed, started, not logged in.
ZelXmppService *MakeService(zeltest::TlsBed &bed, const zeltest::Prosody &server, const char *user, const char *password,
                            const char *resource, ZelTimerManager *timers)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelTransportAddress local;
    if (!bed.Address(&local, "127.0.0.1:0")) return nullptr;
    zeltest::TlsText none(""), authorities(server.certPath());
    (void)ZelCsTlsTransportAddressSetTlsInfo(&local, nullptr, none.get(), none.get(), authorities.get(), none.get(), false, true);
    ZelVector_ZelTransportAddress sockets;
    ZelVector_ZelTransportAddressConstruct(&sockets, heap);
    const bool listed = ZelVector_ZelTransportAddressPushBack(&sockets, &local);
    ZelTransportAddressDestruct(&local);
    ZelUri uri;
    const std::string text = "xmpp://127.0.0.1:" + std::to_string(server.c2sPort());
    ZelSignalingCredentials credentials;
    ZelXmppService *s = nullptr;
    if (listed && ZelUriConstructFromString(&uri, text.c_str(), heap) != nullptr) {
        if (ZelSignalingCredentialsConstruct(&credentials, user, password, ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr, heap) != nullptr) {
            s = ZelXmppServiceConstructWithSockets(&uri, nullptr, &credentials, nullptr, &sockets, "TesmoUser", ZEL_XMPPSERVICEROLE_Client,
                                                   timers, heap);
            ZelSignalingCredentialsDestruct(&credentials);
        }
        ZelUriDestruct(&uri);
    }
    ZelVector_ZelTransportAddressDestruct(&sockets);
    if (s == nullptr) return nullptr;
    ZelJingleSessionInstall(s);
    ZelSignalingService *i = ZelXmppServiceGetInterface(s);
    if (!ZelXmppServiceSetResource(s, resource) || !i->ops->Start(i)) {
        ZelXmppServiceRemoveReference(s);
        return nullptr;
    }
    return s;
}

bool HoldsSessions(ZelXmppService *s)
{
    ZelMutexLock(&s->sessionMutex);
    const bool any = ZelUnordered_ZelString__ZelVoidPtrSize(&s->sessions) != 0;
    ZelMutexUnlock(&s->sessionMutex);
    return any;
}

std::string Jid(ZelXmppService *s)
{
    ZelSignalingService *i = ZelXmppServiceGetInterface(s);
    ZelSignalingConnection *c = i->ops->GetConnection(i);
    const ZelString *jid = c->ops->GetUserId(c);
    return jid != nullptr ? ZelStringCStr(jid) : "";
}

std::string RunJingleCallBody()
{
    if (!zeltest::Shell("ip link add mrj0 type veth peer name mrj1") || !zeltest::Shell("ip addr add 10.84.0.1/24 dev mrj0") ||
        !zeltest::Shell("ip addr add 10.84.0.2/24 dev mrj1") || !zeltest::Shell("ip link set mrj0 up") ||
        !zeltest::Shell("ip link set mrj1 up"))
        return "skip: veth pairs cannot be configured here";
    if (!ZelXmlInitialize() || !ZelXmppInitialize()) return "initialisation";
    std::string failure;
    {
        zeltest::Prosody server;
        if (!server.ready()) return "skip: no server: " + server.log();
        ZelAllocator *heap = ZelAllocatorGetDefault();
        zeltest::LoopbackNet net(heap);
        zeltest::TlsBed bed;
        ZelTransportManager *manager = ZelTransportManagerGetDefault();
        if (!net.ok() || !bed.up()) return "transports";
        if (!ZelTransportManagerRegisterTransport(manager, net.Udp()) || !ZelTransportManagerRegisterTransport(manager, net.Tcp()) ||
            !ZelTransportManagerRegisterTransport(manager, bed.T()))
            return "transport registration";
        ZelTimerLoop loop{};
        if (ZelTimerLoopConstruct(&loop, "MainRoadJingleTimers", 0, 1, heap) == nullptr) return "timer loop";
        ZelTimerManager *timers = ZelTimerLoopGetTimerManager(&loop);
        ZelLogCapture logs("all");
        ZelXmppService *sa = MakeService(bed, server, "alice@localhost", "wonderland", "desk", timers);
        ZelXmppService *sb = MakeService(bed, server, "bob@localhost", "builder", "phone", timers);
        if (sa == nullptr || sb == nullptr) failure = "services";
        {
            auto a = std::make_unique<CallEnd>();
            auto b = std::make_unique<CallEnd>();
            auto loggedIn = [](CallEnd *e) {
                return [e] { return zeltest::WaitUntil([e] { return ZelUserGetState(&e->user) == ZEL_USERSTATE_LoggedIn; }); };
            };
            // 2: both log in through their XMPP services.
            if (failure.empty()) failure = a->Build(timers, heap, ZelXmppServiceGetInterface(sa), loggedIn(a.get()));
            if (failure.empty()) failure = b->Build(timers, heap, ZelXmppServiceGetInterface(sb), loggedIn(b.get()));
            ZelCall call{};
            bool made = false;
            ZelLocalSource micA{}, micB{};
            bool haveMicA = false, haveMicB = false;
            // 3: alice calls bob's full JID; bob's service offers the session as an incoming call; he accepts.
            if (failure.empty()) {
                ZelString peer;
                ZelStringConstructCStr(&peer, Jid(sb).c_str(), heap);
                made = ZelCallConstruct(&call, &a->user, &peer, nullptr, true, &a->user.mediaParameters, 0, heap) != nullptr;
                ZelStringDestruct(&peer);
                if (!made) failure = "call construction";
            }
            if (failure.empty() && !zeltest::WaitUntil([&] { return mainroad_test::Settled(&call); })) failure = "the caller's gathering";
            if (failure.empty()) failure = mainroad_test::AddMicrophone(&call, &micA);
            haveMicA = failure.empty();
            if (failure.empty() && !ZelCallInitiate(&call)) failure = "initiate";
            if (failure.empty() && !zeltest::WaitUntil([&] {
                    std::lock_guard<std::mutex> lock(b->mutex);
                    return b->haveIncoming;
                }))
                failure = "no incoming call: " + server.log();
            if (failure.empty() && !zeltest::WaitUntil([&] { return mainroad_test::Settled(&b->incoming); })) failure = "the callee's gathering";
            if (failure.empty()) failure = mainroad_test::AddMicrophone(&b->incoming, &micB);
            haveMicB = failure.empty();
            if (failure.empty() && !ZelCallAccept(&b->incoming)) failure = "accept";
            if (failure.empty() && !zeltest::WaitUntil([&] {
                    return ZelCallGetLifeState(&call) == ZEL_CALLLIFE_Connected && ZelCallGetLifeState(&b->incoming) == ZEL_CALLLIFE_Connected;
                }))
                failure = "not connected";
            const std::vector<std::string> answered = {"callAnswered", "peerCreated", "peerSourceAdded"};
            const std::vector<std::string> accepted = {"inviteToCall", "peerCreated", "peerSourceAdded"};
            if (failure.empty() && !zeltest::WaitUntil([&] { return a->Events() == answered; })) failure = "the caller heard otherwise";
            if (failure.empty() && b->Events() != accepted) failure = "the callee heard otherwise";
            // The callee's peer is the caller's full JID, the sender of the session-initiate.
            if (failure.empty()) {
                ZelString from;
                ZelStringConstructDefault(&from, heap);
                ZelSignalingSession *session = ZelCallGetImpl(&b->incoming)->signalingCall;
                if (!session->ops->GetRemoteAddress(session, &from) || Jid(sa) != ZelStringCStr(&from))
                    failure = std::string("the offer came from ") + ZelStringCStr(&from);
                ZelStringDestruct(&from);
            }
            // 4: media connected over ICE.
            if (failure.empty() &&
                !zeltest::WaitUntil([&] { return mainroad_test::Settled(&call) && mainroad_test::Settled(&b->incoming); }))
                failure = "connectivity did not settle";
            // 5 and 6: each side shows the other's microphone and hears its G.711 frames.
            if (failure.empty() && !zeltest::WaitUntil([&] {
                    std::lock_guard<std::mutex> la(a->mutex), lb(b->mutex);
                    return !a->peerSources.empty() && !b->peerSources.empty();
                }))
                failure = "the peers' microphones were not announced";
            if (failure.empty()) failure = mainroad_test::Speak(b.get(), &micA);
            if (failure.empty()) failure = mainroad_test::Speak(a.get(), &micB);
            // 7: alice hangs up: her session's terminate completes, bob's ends as the remote
            // terminated it; both calls end and the services let go of the session.
            if (failure.empty()) {
                {
                    std::lock_guard<std::mutex> la(a->mutex), lb(b->mutex);
                    a->events.clear();
                    b->events.clear();
                }
                if (!ZelCallHangUp(&call)) failure = "hang-up";
            }
            const std::vector<std::string> endedA = {"peerSourceRemoved", "peerDestroyed", "callEnded(0)"};
            const std::vector<std::string> endedB = {"peerSourceRemoved", "peerDestroyed", "callEnded(5)"};
            if (failure.empty() && !zeltest::WaitUntil([&] { return a->Events() == endedA && b->Events() == endedB; })) {
                failure = "the calls ended otherwise:";
                for (const auto &e : a->Events()) failure += " " + e;
                failure += " |";
                for (const auto &e : b->Events()) failure += " " + e;
            }
            // Bob's session reported the remote's terminate; alice's completed her own.
            if (failure.empty() && !zeltest::WaitUntil([&] {
                    return logs.Count("Terminating session. reason:Remote terminated. (reporting terminated)") == 1 &&
                           logs.Count("Received a terminate-ack.") == 1;
                }))
                failure = "the sessions ended otherwise: " +
                          std::to_string(logs.Count("Terminating session. reason:Remote terminated. (reporting terminated)")) + " " +
                          std::to_string(logs.Count("Received a terminate-ack.")) + " " + std::to_string(logs.Count("Terminating session."));
            if (haveMicA) ZelLocalSourceDestruct(&micA);
            if (haveMicB) ZelLocalSourceDestruct(&micB);
            // The peer's sources go before the call they belong to.
            a->Forget();
            if (made) ZelCallRelease(&call);
            b->Forget();
            if (failure.empty() && !zeltest::WaitUntil([&] { return !HoldsSessions(sa) && !HoldsSessions(sb); }))
                failure = "a service kept its session";
            for (CallEnd *e : {a.get(), b.get()}) {
                if (ZelUserGetState(&e->user) == ZEL_USERSTATE_LoggedIn && ZelUserLogout(&e->user) == 0)
                    (void)zeltest::WaitUntil([e] { return ZelUserGetState(&e->user) != ZEL_USERSTATE_LoggingOut; });
            }
        }
        for (ZelXmppService *s : {sa, sb}) {
            if (s == nullptr) continue;
            ZelSignalingService *i = ZelXmppServiceGetInterface(s);
            i->ops->Stop(i);
            (void)zeltest::WaitUntil([s] { return __atomic_load_n(&s->header.refCount, __ATOMIC_ACQUIRE) == 1; });
            ZelXmppServiceRemoveReference(s);
        }
        ZelTimerLoopDestruct(&loop);
        ZelTransportManagerUnregisterTransport(manager, bed.T());
        ZelTransportManagerUnregisterTransport(manager, net.Udp());
        ZelTransportManagerUnregisterTransport(manager, net.Tcp());
    }
    ZelXmppUninitialize();
    ZelXmlUninitialize();
    return failure;
}

TEST(MainRoadJingle, ACallThroughProsodyCarriesG711BothWaysOverIceAndIsHungUp)
{
    zeltest::InitializeClientOnce();
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("prosody") && zeltest::ProgramExists("openssl"), "prosody and openssl (tools/install-deps.sh)");
    ASSERT_TRUE(zeltest::WaitForFreshMonitor());
    const std::string result = zeltest::RunInNetworkNamespace(RunJingleCallBody, std::chrono::seconds(120));
    ZEL_REQUIRE_PEER(result.rfind("skip:", 0) != 0, "a network namespace of its own with a veth pair (root, iproute2): " << result);
    EXPECT_EQ(result, "");
}

} // namespace
