// link: zel_tesmoclient zel_jingle_plugin zel_xmpp_plugin zel_xmpp zel_jingle zel_signaling zel_cncp zel_protocolstack zel_cstls zel_web zel_testsignaling zel_fuzztransport zel_transport zel_xml zel_base GTest::gtest
// A live call whose peer is the fuzzer: a signed-in user (the scripted signalling service of the
// tests) places a call through a real Jingle session; the peer accepts it (a fixed
// session-accept with an audio and a video content), so the call enters with its participant,
// then every request the peer sends is the input's: a run of Jingle elements separated by NUL
// bytes, each wrapped in an IQ from the peer and handed over through the XMPP service's routing,
// as the connection does. An input starting with '#' is a call that sends a camera (and shows the
// peer's in a renderer): its own update after the answer waits for the peer's content-accept. What the session sends is answered with an ack, or with no answer for
// an element starting with '!'. The call, its participant and their remote microphones,
// cameras and window shares follow whatever the peer announces or takes back; the call is hung
// up at the end and every handle the run made is let go of again (the leak checker sees each run).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "TesmoClient/Internal/TesmoCallDevices_test.h"
#include "TesmoClient/Internal/TesmoCallInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoParticipant.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/Jingle/PlugIn/ZelJingleSession.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "ZelFuzz.h"
#include "signaling/ZelTestSignaling.h"

namespace {

// Stands in for the connection: what waits for an answer.
struct Sender {
    ZelJingleSessionSender base{SendIq};
    struct Pending {
        ZelXmppIqCallback callback;
        void *data;
    };
    std::vector<Pending> pending;
    static ZelBool SendIq(ZelJingleSessionSender *s, ZelXmppIq *iq, ZelXmppIqCallback callback, void *data)
    {
        auto *self = reinterpret_cast<Sender *>(s);
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        CHECK(ZelXmppClientIqEncodeRoot(iq, 0, &out)); // what the client sends is well-formed
        ZelStringDestruct(&out);
        if (callback != nullptr) self->pending.push_back({callback, data});
        return true;
    }
    // Answers all that waits: an ack, or no answer.
    void AnswerAll(bool ack)
    {
        while (!pending.empty()) {
            const Pending p = pending.front();
            pending.erase(pending.begin());
            if (!ack) {
                p.callback(nullptr, nullptr, p.data);
                continue;
            }
            static const char kAck[] = "<iq xmlns='jabber:client' type='result' id='1' from='bob@localhost/r'/>";
            ZelXsdParser parser;
            CHECK(ZelXsdParserConstruct(&parser, &ZelXmppClientIqSchema, ZEL_XSDPARSERFLAG_TreatSeqAsAll, ZelAllocatorGetDefault()) != nullptr);
            ZelXsdParserSetNonStrict(&parser, true);
            const auto *response = static_cast<const ZelXmppIq *>(ZelXsdParserSynchronizedParse(&parser, kAck, sizeof kAck - 1));
            CHECK(response != nullptr);
            p.callback(nullptr, response, p.data);
            ZelXmppClientIqSchema.elements[0]->destroy(const_cast<ZelXmppIq *>(response), ZelAllocatorGetDefault());
            ZelXsdParserDestruct(&parser);
        }
    }
};

ZelSignalingService *Maker(const ZelUri *, const ZelSignalingCredentials *, const char *, void *data)
{
    return static_cast<zeltest::ScriptedSignalingService *>(data)->Made();
}

std::atomic<int> logins{0};
void OnLogin(TesmoUser *, TesmoUserLoginResult result, ZelBool) { logins += result == 0; }

// The placed call, kept by the creation callback.
ZelSharedPtr placed{};
bool havePlaced = false;
void OnCreated(TesmoUser *, TesmoCall *call, ZelInt, const ZelString *)
{
    if (!havePlaced) havePlaced = ZelSharedPtrConstructCopy(&placed, call) != nullptr;
}
std::atomic<int> ends{0};
void OnInitiated(TesmoCall *, TesmoCallInitiatedResult, const ZelSharedPtr *) {}
void OnEnded(TesmoCall *, const ZelSharedPtr *, TesmoCallEndReason) { ++ends; }

// The XMPP service whose routing hands the peer's requests to the session (it never connects: the
// endpoint's own transports are all the user's calls need), and the user.
struct World {
    ZelTimerLoop loop{};
    ZelXmppService *service = nullptr;
    zeltest::ScriptedSignalingService *signaling = nullptr;
    TesmoEndpoint endpoint{};
    TesmoUser user{};
    tesmo_call_devices::VideoDevices *video = nullptr;
    World()
    {
        CHECK(TesmoEndpointInitialize());
        CHECK(ZelXmppInitialize());
        CHECK(ZelTimerLoopConstruct(&loop, "FuzzTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()) != nullptr);
        ZelUri uri;
        CHECK(ZelUriConstructFromString(&uri, "xmpp://127.0.0.1:5222", ZelAllocatorGetDefault()) != nullptr);
        ZelSignalingCredentials credentials;
        CHECK(ZelSignalingCredentialsConstruct(&credentials, "alice@localhost", "x", ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr,
                                               ZelAllocatorGetDefault()) != nullptr);
        service = ZelXmppServiceConstruct(&uri, nullptr, &credentials, nullptr, "TesmoUser", ZEL_XMPPSERVICEROLE_Client,
                                          ZelTimerLoopGetTimerManager(&loop), ZelAllocatorGetDefault());
        CHECK(service != nullptr);
        ZelSignalingCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        ZelJingleSessionInstall(service);
        // The user, signed in through the scripted service (kept for the process's life).
        signaling = new zeltest::ScriptedSignalingService();
        CHECK(TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr) != nullptr);
        TesmoUserSetXmppServiceMaker_(Maker, signaling);
        CHECK(TesmoUserConstruct(&user, &endpoint, nullptr) != nullptr);
        CHECK(TesmoUserLogin(&user, "alice@localhost", "pw", "localhost", 0, "xmpp", OnLogin, nullptr, nullptr, nullptr, nullptr));
        signaling->FireLoginComplete(0);
        CHECK(signaling->Drain());
        CHECK(logins == 1);
        video = new tesmo_call_devices::VideoDevices(&endpoint);
        CHECK(video->camera.object != nullptr);
    }
};

// The peer's answer: an audio content and a video content with its camera.
const char kAccept[] =
    "<jingle xmlns='urn:xmpp:jingle:1' action='session-accept' sid='fuzz-sid' responder='bob@localhost/r'>"
    "<content creator='initiator' name='audio'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
    "<payload-type id='0' name='PCMU' clockrate='8000'/>"
    "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='mic-1' cname='b' content='interactive audio'><ssrc id='11'/></source>"
    "</description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='f1' pwd='0123456789abcdefghijkl'>"
    "<candidate component='1' foundation='1' generation='0' id='c1' ip='127.0.0.1' port='9' priority='2130706431' protocol='udp' type='host'/>"
    "<candidate component='2' foundation='1' generation='0' id='c2' ip='127.0.0.1' port='9' priority='2130706430' protocol='udp' type='host'/>"
    "</transport></content>"
    "<content creator='initiator' name='video'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
    "<payload-type id='96' name='H264' clockrate='90000'/>"
    "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='cam-1' cname='b' content='interactive video'><ssrc id='21'/></source>"
    "</description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='f1' pwd='0123456789abcdefghijkl'>"
    "<candidate component='1' foundation='1' generation='0' id='c1' ip='127.0.0.1' port='9' priority='2130706431' protocol='udp' type='host'/>"
    "<candidate component='2' foundation='1' generation='0' id='c2' ip='127.0.0.1' port='9' priority='2130706430' protocol='udp' type='host'/>"
    "</transport></content>"
    "</jingle>";

// Hands one Jingle element of the peer to the session through the service's routing.
void Receive(World &w, const char *jingle, std::size_t size)
{
    std::string text = "<iq xmlns='jabber:client' type='set' id='f1' from='bob@localhost/r' to='alice@localhost/desk'>";
    text.append(jingle, size);
    text += "</iq>";
    ZelXsdParser p;
    CHECK(ZelXsdParserConstruct(&p, &ZelXmppClientIqSchema, ZEL_XSDPARSERFLAG_TreatSeqAsAll, ZelAllocatorGetDefault()) != nullptr);
    ZelXsdParserSetNonStrict(&p, true);
    const auto *request = static_cast<const ZelXmppIq *>(ZelXsdParserSynchronizedParse(&p, text.data(), text.size()));
    if (request != nullptr) {
        ZelXmppIq response;
        CHECK(ZelXmppIqConstructWithValues(&response, "1", ZEL_XMPPIQATTRSTYPE_Result, ZelAllocatorGetDefault()) != nullptr);
        w.service->stanzaHandler.ops->RequestReceived(&w.service->stanzaHandler, request, &response);
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        CHECK(ZelXmppClientIqEncodeRoot(&response, 0, &out)); // every answer is well-formed
        ZelStringDestruct(&out);
        ZelXmppIqDestruct(&response);
        ZelXmppClientIqSchema.elements[0]->destroy(const_cast<ZelXmppIq *>(request), ZelAllocatorGetDefault());
    }
    ZelXsdParserDestruct(&p);
}

// Reads what the call's participant holds, as an application polls it.
void Poll(TesmoCall *call)
{
    ZelVector_TesmoParticipant peers;
    ZelVector_TesmoParticipantConstruct(&peers, ZelAllocatorGetDefault());
    if (TesmoCallGetParticipants(call, &peers))
        for (ZelSizeT i = 0; i < ZelVector_TesmoParticipantSize(&peers); ++i) {
            const ZelSharedPtr *peer = ZelVector_TesmoParticipantAt(&peers, i);
            ZelVector_TesmoRemoteMicrophone mics;
            ZelVector_TesmoRemoteMicrophoneConstruct(&mics, ZelAllocatorGetDefault());
            TesmoParticipantGetRemoteMicrophones(peer, &mics);
            ZelVector_TesmoRemoteMicrophoneDestruct(&mics);
            ZelVector_TesmoRemoteCamera cameras;
            ZelVector_TesmoRemoteCameraConstruct(&cameras, ZelAllocatorGetDefault());
            TesmoParticipantGetRemoteCameras(peer, &cameras);
            ZelVector_TesmoRemoteCameraDestruct(&cameras);
        }
    ZelVector_TesmoParticipantDestruct(&peers);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static World world;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelString sid, remote;
    ZelStringConstructCStr(&sid, "fuzz-sid", a);
    ZelStringConstructCStr(&remote, "bob@localhost/r", a);
    ZelJingleSession *s = ZelJingleSessionConstruct(&sid, nullptr, &remote, &world.service->connection, world.service, a);
    CHECK(s != nullptr);
    CHECK(ZelXmppServiceAddJingleSession(world.service, &s->routing, &sid));
    Sender sender;
    ZelJingleSessionSetSender_(s, &sender.base);
    world.signaling->sessionAnswer = &s->iface;
    ends = 0;

    CHECK(TesmoUserCreateCall(&world.user, "bob@localhost", "hello", OnCreated));
    CHECK(world.signaling->Drain());
    CHECK(havePlaced);
    const bool camera = size != 0 && data[0] == '#';
    if (camera) {
        TesmoCallAddLocalCamera_(&placed, &world.video->camera);
        TesmoCallAddLocalRenderer_(&placed, &world.video->renderer);
        ++data;
        --size;
    }
    CHECK(TesmoCallInitiate(&placed, OnInitiated, OnEnded));
    CHECK(world.signaling->Drain());
    sender.AnswerAll(true);
    Receive(world, kAccept, sizeof kAccept - 1);
    sender.AnswerAll(true);
    CHECK(world.signaling->Drain());

    // The peer's requests: at most 16, each up to a NUL byte.
    const char *at = reinterpret_cast<const char *>(data);
    const char *end = at + size;
    for (int steps = 0; at < end && steps < 16; ++steps) {
        const char *stop = static_cast<const char *>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
        if (stop == nullptr) stop = end;
        const bool ack = *at != '!';
        Receive(world, at + (ack ? 0 : 1), static_cast<std::size_t>(stop - at) - (ack ? 0 : 1));
        sender.AnswerAll(ack);
        CHECK(world.signaling->Drain());
        Poll(&placed);
        at = stop + (stop < end ? 1 : 0);
    }
    CHECK(ends <= 1);

    if (TesmoCallGetState(&placed) != TESMO_CALL_Ended) (void)TesmoCallHangUp(&placed);
    sender.AnswerAll(false);
    CHECK(world.signaling->Drain());
    CHECK(ends == 1); // the call ended once, however the peer went
    ZelSharedPtrDestruct(&placed);
    havePlaced = false;
    world.signaling->sessionAnswer = nullptr;
    zeltest::ForgetSession(&s->iface);
    s->iface.ops->Stop(&s->iface);
    ZelSignalingSessionRelease(&s->iface);
    CHECK(world.signaling->Drain());
    world.signaling->ClearCalls(); // the double's record of calls would grow run after run
    ZelStringDestruct(&remote);
    ZelStringDestruct(&sid);
    return 0;
}
