// link: zel_jingle_plugin zel_xmpp_plugin zel_xmpp zel_jingle zel_signaling zel_cncp zel_protocolstack zel_cstls zel_web zel_transport zel_xml zel_base
// Random sequences of what can happen to one Jingle session: requests of its peer (every action,
// with or without contents, odd contents, view, focus, name, identities and a piece of raw input inside), the
// application's calls, and answers (ack, nack, none) to what it sent, in any order. A recording
// listener checks that the session's end is reported at most once and nothing after it; a request
// answered with a stanza error leaves the session's state and what it holds as they were (but a refused offer); every
// answer is well-formed; whatever the run made is let go of again.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Transport/ZelTcpTransport.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/Jingle/PlugIn/ZelJingleSession.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "ZelFuzz.h"

namespace {

// Receive picks an entry with a byte modulo 16, so the table must keep sixteen entries. The order
// matters too: Receive knows session-initiate by its index 9. The last entry is no Jingle action,
// so requests with an unknown action are tried as well.
const char *const kActions[] = {"content-accept",   "content-add",      "content-modify",   "content-reject",  "content-remove",
                                "description-info", "security-info",    "session-accept",   "session-info",    "session-initiate",
                                "session-terminate", "transport-accept", "transport-info",  "transport-reject", "transport-replace",
                                "session-dance"};
// Answer takes its index modulo 6, so a change in the number of conditions needs the same change
// there.
const char *const kConditions[] = {"forbidden", "not-authorized", "service-unavailable", "internal-server-error", "conflict", "bad-request"};

// The session is given the address of table and hands that pointer back in each callback. Of turns
// it into the Recorder by a cast, which holds only while table is the first member.
struct Recorder {
    ZelSignalingSessionListener table = &kOps;
    int ends = 0;       // terminated or terminate completed
    int afterEnd = 0;   // any call after the end
    static Recorder *Of(ZelSignalingSessionListener *l) { return reinterpret_cast<Recorder *>(l); }
    // A late call is counted before the end is, so the end itself does not count as late. A second
    // end raises both counters: ends becomes 2 and afterEnd becomes 1, and either one fails the
    // check made after each step.
    void Call(bool end)
    {
        if (ends != 0) ++afterEnd;
        if (end) ++ends;
    }
    static const ZelSignalingSessionListenerOps kOps;
};
// The entries are positional, so their order must follow the fields of
// ZelSignalingSessionListenerOps. The second and third count as an end of the session, the others
// as ordinary calls that may come only before it.
const ZelSignalingSessionListenerOps Recorder::kOps = {
    [](ZelSignalingSessionListener *l, ZelSignalingSession *) { Of(l)->Call(false); },
    [](ZelSignalingSessionListener *l, ZelSignalingSession *, ZelInt reason) {
        CHECK(reason >= 0 && reason <= ZEL_SESSIONREASON_TerminateCompleted);
        Of(l)->Call(true);
    },
    [](ZelSignalingSessionListener *l, ZelSignalingSession *) { Of(l)->Call(true); },
    [](ZelSignalingSessionListener *l, ZelSignalingSession *, ZelBool) { Of(l)->Call(false); },
    [](ZelSignalingSessionListener *l, ZelSignalingSession *, ZelBool) { Of(l)->Call(false); },
    [](ZelSignalingSessionListener *l, ZelSignalingSession *, const ZelString *id, const ZelSourceShowParameters *p) {
        // Only the low ten presence bits may be set, the same mask that the fuzzer applies when it
        // calls ShowSource itself.
        CHECK(id != nullptr && p != nullptr && (p->presence & ~0x3ffu) == 0);
        Of(l)->Call(false);
    },
    [](ZelSignalingSessionListener *l, ZelSignalingSession *, const ZelString *id) {
        CHECK(id != nullptr);
        Of(l)->Call(false);
    },
    nullptr,
    nullptr,
    nullptr};

// Initiated receives no context in which a run could keep its choice, so the value is global. Each
// run sets it anew from its input, to 0 through 7, before the session is made.
int verdict = 0;
ZelInt Initiated(ZelSignalingIncomingCallListener *, ZelSignalingSession *session)
{
    CHECK(ZelJingleSessionFromInterface(session) != nullptr);
    return verdict;
}
const ZelSignalingIncomingCallListenerOps kIncomingOps = {Initiated};
ZelSignalingIncomingCallListener incoming = &kIncomingOps;

// Stands in for the connection: keeps what waits for an answer.
struct Sender {
    // SendIq gets a pointer to base and casts it to the Sender, so base has to stay the first
    // member.
    ZelJingleSessionSender base{SendIq};
    struct Pending {
        ZelXmppIqCallback callback;
        void *data;
    };
    // Only requests sent with a callback are kept. Each entry leaves the list before its callback
    // runs, so none is answered twice.
    std::vector<Pending> pending;
    bool failing = false;
    // The request is encoded before failing is looked at, so its form is checked even when the
    // send is then refused. A refused send leaves nothing in pending, and its callback is
    // therefore not called from here.
    static ZelBool SendIq(ZelJingleSessionSender *s, ZelXmppIq *iq, ZelXmppIqCallback callback, void *data)
    {
        auto *self = reinterpret_cast<Sender *>(s);
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        CHECK(ZelXmppClientIqEncodeRoot(iq, 0, &out)); // what the session sends is well-formed
        ZelStringDestruct(&out);
        if (self->failing) return false;
        if (callback != nullptr) self->pending.push_back({callback, data});
        return true;
    }
};

// Builds capabilities from pairs of source name and type. The SSRCs count up from 101 in each set:
// with cam-1 and cam-2 they are 101 and 102. cam-1 thus keeps 101 in both sets that contain it and
// is the same source when the session changes from one to the other.
struct Caps {
    ZelCapabilities c{};
    explicit Caps(std::vector<std::pair<const char *, ZelSourceType>> sources)
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelVector_ZelSource list;
        ZelVector_ZelSourceConstruct(&list, a);
        ZelUint32 ssrc = 100;
        for (const auto &[name, type] : sources) {
            ZelString id;
            ZelStringConstructCStr(&id, name, a);
            ZelSource s;
            CHECK(ZelSourceConstruct(&s, type, &id, a) != nullptr);
            // Writes into the first SSRC map directly, which relies on ZelSourceConstruct having
            // made at least one.
            s.ssrcMaps.begin[0].primarySsrc = ++ssrc;
            CHECK(ZelVector_ZelSourcePushBack(&list, &s));
            ZelSourceDestruct(&s);
            ZelStringDestruct(&id);
        }
        CHECK(ZelCapabilitiesConstructWithValues(&c, &list, nullptr, 0, 0, a) != nullptr);
        ZelVector_ZelSourceDestruct(&list);
    }
};

// The surroundings that all runs share: socket engine, transports, timer loop and one service.
// They are built once in order of dependence, each from the one before where it needs it, and stay
// for the life of the process. A run must therefore leave the service as it found it, or the next
// input would start from a different state.
struct World {
    ZelCsSocketEngine engine{};
    ZelTcpTransport tcp{};
    ZelCsTlsTransport tls{};
    ZelTimerLoop loop{};
    ZelXmppService *service = nullptr;
    Caps *caps[4];
    World()
    {
        CHECK(ZelXmppInitialize() && ZelCsTlsInitialize());
        CHECK(ZelCsSocketEngineConstruct(&engine, "FuzzEngine", ZelThreadGetPriorityNormal()));
        ZelSocketEngine *engines[] = {ZelCsSocketEngineGetSocketEngine(&engine)};
        CHECK(ZelTcpTransportConstruct(&tcp, engines, 1, ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelCsTlsTransportConstruct(&tls, nullptr, ZelTcpTransportGetTransport(&tcp), nullptr, ZelAllocatorGetDefault()) != nullptr);
        // The TLS transport is registered with the default manager before the service is
        // constructed, so it can be found there from the start.
        CHECK(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), ZelCsTlsTransportGetTransport(&tls)));
        CHECK(ZelTimerLoopConstruct(&loop, "FuzzTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()) != nullptr);
        ZelUri uri;
        // The service needs an address, but what the tested session sends goes to the Sender
        // installed for it and waits in its pending list.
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
        service->iface.ops->SetIncomingCallListener(&service->iface, &incoming);
        // Four sets for SetLocalCapabilities: nothing, one camera, two cameras, one microphone.
        // Moving between them gives the different kinds of change: from 1 to 2 adds cam-2, from 2
        // to 1 removes it, and from 2 to 3 drops both cameras and brings in mic-1.
        caps[0] = new Caps({});
        caps[1] = new Caps({{"cam-1", ZEL_SOURCETYPE_InteractiveVideo}});
        caps[2] = new Caps({{"cam-1", ZEL_SOURCETYPE_InteractiveVideo}, {"cam-2", ZEL_SOURCETYPE_InteractiveVideo}});
        caps[3] = new Caps({{"mic-1", ZEL_SOURCETYPE_InteractiveAudio}});
    }
};

// Contents as a peer may write them that do not fit a session: XEP-0166's bare contents (a
// removal's, a rejection's), under either creator; an unknown name; a source twice; a name twice;
// the system's content names under the responder; a description with no transport; a creator
// that names neither party.
const char *const kOddContents[] = {
    "<content creator='initiator' name='video'/>",
    "<content creator='responder' name='video'/>",
    "<content creator='initiator' name='ghost'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
    "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='cam-9' cname='b' content='interactive video'><ssrc id='9'/></source>"
    "</description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/></content>",
    "<content creator='initiator' name='video'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
    "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='cam-1' cname='b' content='interactive video'><ssrc id='5'/></source>"
    "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='cam-1' cname='b' content='interactive video'><ssrc id='5'/></source>"
    "</description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/></content>",
    "<content creator='initiator' name='video'/><content creator='initiator' name='video'/>",
    "<content creator='initiator' name='1'/>",
    "<content creator='responder' name='audio'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
    "<payload-type id='111' name='opus' clockrate='48000' channels='2'/></description>"
    "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='f1' pwd='0123456789abcdefghijkl'/></content>",
    "<content creator='initiator' name='video'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
    "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='cam-2' cname='b' content='interactive video'><ssrc id='6'/></source>"
    "</description></content>",
    ("<content creator='nobody' name='video'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'/>"
     "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/></content>"),
};

// The body of a request, chosen bit by bit; bit 5 adds raw input, well-formed or not; bit 7 one
// of the odd contents.
std::string Body(ZelFuzzReader &in)
{
    // The bits are independent, so the parts combine freely but in a fixed order. A value of 5
    // gives a video content followed by conference-info without focus; 0 gives a jingle element
    // with no children.
    const std::uint32_t bits = in.Take(1);
    std::string body;
    if (bits & 128u) body += kOddContents[in.Take(1) % (sizeof kOddContents / sizeof kOddContents[0])];
    // The source name is one of cam-0, cam-1 and cam-2, so it often meets a name that the local
    // capabilities also use. The SSRC comes from two bytes of input.
    if (bits & 1u)
        body += "<content creator='initiator' name='video'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
                "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='cam-" + std::to_string(in.Take(1) % 3) +
                "' cname='b' content='interactive video'><ssrc id='" + std::to_string(in.Take(2)) +
                "'/></source></description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/></content>";
    if (bits & 2u) {
        const std::uint32_t v = in.Take(1);
        // The low two bits pick the source id, bit 4 enables it, bit 8 disables it if bit 4 is
        // clear, and with neither the attribute is absent. For v = 22 (16 + 4 + 2) the view asks
        // for s2 with enable='true' and params that have a width and a frame rate but no height.
        body += "<view xmlns='http://tesmo.invalid/ns/ZelJingleSource.xsd'><source id='s" + std::to_string(v & 3u) + "'" +
                ((v & 4u) ? " enable='true'" : (v & 8u) ? " enable='false'" : "") + ">" +
                ((v & 16u) ? "<params width='" + std::to_string(in.Take(2)) + "'" + ((v & 32u) ? " height='9'" : "") + " framerate='30'/>" : "") +
                "</source></view>";
    }
    // Bit 64 only chooses the isfocus value and has no effect unless bit 4 is set.
    if (bits & 4u) body += std::string("<conference-info xmlns='urn:xmpp:jingle:apps:conference-info:1' isfocus='") + ((bits & 64u) ? "true" : "false") + "'/>";
    if (bits & 8u) body += "<name>Bob</name>";
    if (bits & 16u) body += "<id xmlns='http://tesmo.invalid/ns/ZelProtocol.xsd'><name>app</name><version>1</version></id>";
    if (bits & 32u) {
        // At most 63 bytes are taken, and no more than the input still has.
        const std::size_t n = std::min<std::size_t>(in.Take(1) % 64, in.size);
        body.append(reinterpret_cast<const char *>(in.data), n);
        // The copied bytes count as consumed, so the next choice is read from behind them and not
        // from the same bytes again.
        in.data += n;
        in.size -= n;
    }
    return body;
}

// What the session holds of both sides (under its mutex): connection ids, source ids, update states.
std::string Held(ZelJingleSession *s)
{
    // The result is compared as text, so the order of the entries counts too. A local side with
    // connection 1 and source cam-1 and an empty remote side begin as "c1 scam-1 | | ", followed
    // by the four update values and the removed contents.
    std::string held;
    for (const ZelCapabilities *c : {&s->localCapabilities, &s->remoteCapabilities}) {
        for (const ZelConnection *k = c->connections.begin; k != c->connections.end; ++k) held += "c" + std::to_string(k->id) + " ";
        for (const ZelSource *k = c->sources.begin; k != c->sources.end; ++k) held += std::string("s") + ZelStringCStr(&k->id) + " ";
        held += "| ";
    }
    held += std::to_string(s->inUpdateState) + std::to_string(s->outUpdateState) + std::to_string(s->inUpdatePending) +
            std::to_string(s->outUpdatePending) + ZelStringCStr(&s->removedContents);
    return held;
}

// Plays one request of the peer: builds the stanza, parses it as the connection would, passes it
// to the service, and compares the session before and after. Text that does not parse, as raw
// input in the body can cause, ends the step without a request.
void Receive(World &w, ZelJingleSession *s, ZelFuzzReader &in)
{
    const std::uint32_t action = in.Take(1) % 16;
    // The sender and the sid are those the session was constructed and registered with, which is
    // what lets the service route the request to it.
    const std::string text = "<iq xmlns='jabber:client' type='set' id='f1' from='bob@localhost/r' to='alice@localhost/desk'>"
                             "<jingle xmlns='urn:xmpp:jingle:1' action='" + std::string(kActions[action]) + "' sid='fuzz-sid'>" +
                             Body(in) + "</jingle></iq>";
    ZelXsdParser p;
    CHECK(ZelXsdParserConstruct(&p, &ZelXmppClientIqSchema, ZEL_XSDPARSERFLAG_TreatSeqAsAll, ZelAllocatorGetDefault()) != nullptr);
    ZelXsdParserSetNonStrict(&p, true);
    const auto *request = static_cast<const ZelXmppIq *>(ZelXsdParserSynchronizedParse(&p, text.data(), text.size()));
    if (request != nullptr) {
        ZelXmppIq response;
        CHECK(ZelXmppIqConstructWithValues(&response, "1", ZEL_XMPPIQATTRSTYPE_Result, ZelAllocatorGetDefault()) != nullptr);
        // State and holdings are read under one lock so that they belong to the same moment. The
        // lock is released before the request is delivered, and taken again for the second
        // reading.
        ZelMutexLock(&s->mutex);
        const ZelInt32 before = s->state;
        const std::string heldBefore = Held(s);
        ZelMutexUnlock(&s->mutex);
        // Through the service's routing, as the connection hands it over: only while the session
        // is in the map, and an offer for another sid makes a session of its own.
        w.service->stanzaHandler.ops->RequestReceived(&w.service->stanzaHandler, request, &response);
        ZelMutexLock(&s->mutex);
        const ZelInt32 after = s->state;
        const std::string heldAfter = Held(s);
        ZelMutexUnlock(&s->mutex);
        const ZelXmppIqS0Impl *answer = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(&response)->S0);
        // Index 9 is session-initiate. Refusing the first offer of an idle session may end that
        // session, so its state is allowed to change there; in every other state a refused offer
        // must change nothing.
        const bool refusedOffer = action == 9 && before == ZEL_JINGLESESSIONSTATE_Idle;
        // A refused action changes nothing: neither the state nor what the session holds.
        if ((answer->presence[0] & 2u) != 0 && !refusedOffer) CHECK(before == after && heldBefore == heldAfter);
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        // The answer has to encode whether it is a result or an error.
        CHECK(ZelXmppClientIqEncodeRoot(&response, 0, &out));
        ZelStringDestruct(&out);
        ZelXmppIqDestruct(&response);
        // The parsed request belongs to the caller and is destroyed through the schema's root
        // element, with the same allocator the parser was given.
        ZelXmppClientIqSchema.elements[0]->destroy(const_cast<ZelXmppIq *>(request), ZelAllocatorGetDefault());
    }
    ZelXsdParserDestruct(&p);
}

// Answers one waiting request: 0 ack, 1 nack with a condition, 2 no response.
void Answer(Sender &sender, std::uint32_t which, std::uint32_t kind, std::uint32_t condition)
{
    // With nothing waiting the step does nothing, though its three input bytes have already been
    // read by the caller.
    if (sender.pending.empty()) return;
    const std::size_t n = which % sender.pending.size();
    // The entry is copied and erased before its callback is called. The callback may make the
    // session send again, which appends to pending and could move its elements, so a reference
    // into the vector would not hold.
    const Sender::Pending p = sender.pending[n];
    sender.pending.erase(sender.pending.begin() + static_cast<std::ptrdiff_t>(n));
    if (kind % 3 == 2) {
        // A null response is how the callback learns that no answer came.
        p.callback(nullptr, nullptr, p.data);
        return;
    }
    // The condition is used only for a nack. For kind 4 and condition 7, 4 % 3 is 1 and 7 % 6 is
    // 1, so the answer is an error with not-authorized. The fixed id does no harm because the
    // callback is called directly, without matching ids.
    const std::string text = kind % 3 == 0 ? "<iq xmlns='jabber:client' type='result' id='1' from='bob@localhost/r'/>"
                                           : "<iq xmlns='jabber:client' type='error' id='1' from='bob@localhost/r'><error type='cancel'><" +
                                                 std::string(kConditions[condition % 6]) +
                                                 " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";
    ZelXsdParser parser;
    CHECK(ZelXsdParserConstruct(&parser, &ZelXmppClientIqSchema, ZEL_XSDPARSERFLAG_TreatSeqAsAll, ZelAllocatorGetDefault()) != nullptr);
    ZelXsdParserSetNonStrict(&parser, true);
    const auto *response = static_cast<const ZelXmppIq *>(ZelXsdParserSynchronizedParse(&parser, text.data(), text.size()));
    CHECK(response != nullptr);
    // The response lives only until the callback returns, as it is destroyed right after.
    p.callback(nullptr, response, p.data);
    ZelXmppClientIqSchema.elements[0]->destroy(const_cast<ZelXmppIq *>(response), ZelAllocatorGetDefault());
    ZelXsdParserDestruct(&parser);
}

} // namespace

// Runs one input as a sequence of steps on a fresh session: set up session, sender and recorder,
// let the bytes choose the steps, then answer what still waits, stop and release the session, and
// check that the service is free again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static World world;
    ZelFuzzReader in{data, size};
    verdict = static_cast<int>(in.Take(1) % 8);
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelString sid, remote;
    ZelStringConstructCStr(&sid, "fuzz-sid", a);
    ZelStringConstructCStr(&remote, "bob@localhost/r", a);
    ZelJingleSession *s = ZelJingleSessionConstruct(&sid, nullptr, &remote, &world.service->connection, world.service, a);
    CHECK(s != nullptr);
    // Receive goes through the service's routing, so the session must be in its map under this sid
    // before the first step.
    CHECK(ZelXmppServiceAddJingleSession(world.service, &s->routing, &sid));
    Sender sender;
    // The sender is set before any step can send. It lives on the stack of this run, so the
    // session must be done with it before the function returns.
    ZelJingleSessionSetSender_(s, &sender.base);
    Recorder recorder;
    ZelSignalingSession *i = &s->iface;
    // The same name is in two of the local sets and can come up in the peer's contents, so showing
    // and hiding can meet a source that exists as well as one that does not.
    ZelString cam;
    ZelStringConstructCStr(&cam, "cam-1", a);
    // Each step reads at least its own choice from the input, and the limit of 64 bounds the time
    // that a long input can take.
    for (int steps = 0; in.size != 0 && steps < 64; ++steps) {
        // Requests of the peer hold two of the thirteen values and so come up twice as often as
        // any other step. The default branch is value 12.
        switch (in.Take(1) % 13) {
        case 0:
        case 1: Receive(world, s, in); break;
        case 2: i->ops->SetLocalCapabilities(i, &world.caps[in.Take(1) % 4]->c); break;
        case 3: (void)i->ops->Initiate(i, &recorder.table); break;
        case 4: (void)i->ops->Accept(i); break;
        case 5: (void)i->ops->Terminate(i); break;
        case 6: (void)i->ops->AcceptUpdate(i, (in.Take(1) & 1u) != 0); break;
        case 7: {
            ZelSourceShowParameters p{};
            p.presence = in.Take(2) & 0x3ffu;
            p.windowWidth = 640;
            p.windowHeight = 360;
            (void)((in.Take(1) & 1u) ? i->ops->ShowSource(i, &cam, &p) : i->ops->HideSource(i, &cam));
            break;
        }
        case 8: (void)i->ops->SetListener(i, &recorder.table); break;
        case 9: {
            const std::uint32_t which = in.Take(1), kind = in.Take(1), condition = in.Take(1);
            Answer(sender, which, kind, condition);
            break;
        }
        case 10: i->ops->Stop(i); break;
        case 11: ZelJingleSessionDoTerminate(s, static_cast<ZelInt>(in.Take(1) % 12), (in.Take(1) & 1u) != 0); break;
        default: {
            // The setting stays until another step of this kind changes it, so a whole series of
            // sends can fail, and later ones succeed again.
            sender.failing = (in.Take(1) & 1u) != 0;
            ZelCapabilities c;
            // Constructed beforehand, so it can be destroyed whether or not the session fills it.
            ZelCapabilitiesConstruct(&c, a);
            (void)i->ops->GetRemoteCapabilities(i, &c);
            ZelCapabilitiesDestruct(&c);
            break;
        }
        }
        // Checked after each step, so a failure shows up at the step that caused it and not only
        // at the end of the run.
        CHECK(recorder.ends <= 1 && recorder.afterEnd == 0);
    }
    // Whatever waits is answered with no response; then the session goes.
    while (!sender.pending.empty()) Answer(sender, 0, 2, 0);
    // The last answers can themselves end the session, so the listener's counts are checked once
    // more after them.
    CHECK(recorder.ends <= 1 && recorder.afterEnd == 0);
    i->ops->Stop(i);
    ZelSignalingSessionRelease(i);
    ZelXmppServiceStop(world.service);
    // The one reference left is the world's own. A higher count means that something made in this
    // run still holds the service.
    CHECK(__atomic_load_n(&world.service->header.refCount, __ATOMIC_ACQUIRE) == 1);
    ZelStringDestruct(&cam);
    ZelStringDestruct(&remote);
    ZelStringDestruct(&sid);
    return 0;
}
