// link: zel_xmpp_plugin zel_xmpp zel_jingle zel_signaling zel_cncp zel_protocolstack zel_cstls zel_web zel_transport zel_xml zel_base
// What a client's service does with any stanza a server hands it, and a submitted room form. The
// first byte picks what the rest is: an iq request (its answer must be a result or carry an
// error, and an unknown payload always an error), a message, a presence, or a data form applied
// to room properties (the complete form of whatever came out still has all 64 fields). A
// membership and a session maker are installed so that the room and Jingle routes run too.
#include <cstdint>
#include <cstring>
#include <string>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Transport/ZelTcpTransport.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "Xmpp/PlugIn/ZelXmppTranslation.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "ZelFuzz.h"

namespace {

// A membership and a session that take every stanza and count their references.
struct Stub {
    // Must stay the first member: the cast from a membership pointer back to its Stub relies on
    // offset zero.
    ZelXmppMembership membership{&kMembershipOps};
    // Must directly follow the membership with no padding or member in between, because the
    // session's way back to the Stub subtracts exactly the size of a membership.
    ZelXmppServiceSession session{&kSessionOps};
    // Balance of references over both objects together, not one count each. Reaching zero frees
    // nothing, since the Stub is a global that lives as long as the process; the number exists to
    // be compared with zero at the end of an input.
    int refs = 0;
    // Zeroed here and given its text by the World constructor, before the session factory that can
    // expose it is installed.
    ZelString remote{};
    static Stub *Of(ZelXmppMembership *m) { return reinterpret_cast<Stub *>(m); }
    // Steps back over the membership to the start of the Stub: if a membership takes 8 bytes, a
    // session at 0x1008 belongs to the Stub at 0x1000. A new member placed before the session
    // would make the counting lambdas write to the wrong address.
    static Stub *Of(ZelXmppServiceSession *s) { return reinterpret_cast<Stub *>(reinterpret_cast<char *>(s) - sizeof(ZelXmppMembership)); }
    static const ZelXmppMembershipOps kMembershipOps;
    static const ZelXmppServiceSessionOps kSessionOps;
};
// The entries are positional and must follow the order of the ops struct: take a reference, drop
// one, then presence, message and iq. The last three do nothing, so an iq routed here leaves the
// prepared response as it was.
const ZelXmppMembershipOps Stub::kMembershipOps = {[](ZelXmppMembership *m) { ++Of(m)->refs; }, [](ZelXmppMembership *m) { --Of(m)->refs; },
                                                   [](ZelXmppMembership *, const ZelXmppPresence *) {},
                                                   [](ZelXmppMembership *, const ZelXmppMessage *) {},
                                                   [](ZelXmppMembership *, const ZelXmppIq *, ZelXmppIq *) {}};
// Positional as well. The remote name handed out is the address of the Stub's own string, not a
// copy, and the final entry answers null, so callers meet a session without a signaling session
// behind it.
const ZelXmppServiceSessionOps Stub::kSessionOps = {[](ZelXmppServiceSession *s) { ++Of(s)->refs; },
                                                    [](ZelXmppServiceSession *s) { --Of(s)->refs; },
                                                    [](ZelXmppServiceSession *s) -> const ZelString * { return &Of(s)->remote; },
                                                    [](ZelXmppServiceSession *, const ZelXmppIq *, ZelXmppIq *) {},
                                                    [](ZelXmppServiceSession *) {},
                                                    [](ZelXmppServiceSession *) -> ZelSignalingSession * { return nullptr; }};

// One object stands for every room and every peer. The factories below capture nothing and reach
// it by name, so two rooms made by one input are two references on the same membership.
Stub stub;

// Listeners that read what they are handed.
void Chat(ZelSignalingAuxiliaryListener *, uintptr_t message, uintptr_t flag)
{
    // Both arguments are addresses carried as integers: the first of the chat message, the second
    // of a ZelBool that the listener sets for its caller.
    CHECK(ZelChatMessageGetBody(reinterpret_cast<const ZelChatMessage *>(message)) != nullptr);
    *reinterpret_cast<ZelBool *>(flag) = true;
}
void Receipt(ZelSignalingAuxiliaryListener *, uintptr_t sender, uintptr_t, uintptr_t) { CHECK(sender != 0); }
void Fecc(ZelSignalingFeccListener *, const void *message)
{
    // A message without commands must not reach the listener; an empty list counts as a failure
    // here.
    CHECK(ZelVector_ZelFeccCommandSize(ZelFeccMessageGetCommands(static_cast<const ZelFeccMessage *>(message))) > 0);
}
const ZelSignalingAuxiliaryListenerOps kChatOps = {Chat, Receipt};
const ZelSignalingFeccListenerOps kFeccOps = {Fecc};
// A listener is a variable holding its ops table, and the service is given the variable's address.
// It therefore sits at namespace scope, where it outlives the service's use of it.
ZelSignalingAuxiliaryListener chatListener = &kChatOps;
ZelSignalingFeccListener feccListener = &kFeccOps;

// Built once and kept for the whole process, so state left in the service by one input would be
// seen by the next. The order of construction matters: TCP runs on the socket engine, TLS on TCP,
// and the service needs the timer loop.
struct World {
    ZelCsSocketEngine engine{};
    ZelTcpTransport tcp{};
    ZelCsTlsTransport tls{};
    ZelTimerLoop loop{};
    ZelXmppService *service = nullptr;
    World()
    {
        CHECK(ZelXmppInitialize() && ZelCsTlsInitialize());
        CHECK(ZelCsSocketEngineConstruct(&engine, "FuzzEngine", ZelThreadGetPriorityNormal()));
        ZelSocketEngine *engines[] = {ZelCsSocketEngineGetSocketEngine(&engine)};
        CHECK(ZelTcpTransportConstruct(&tcp, engines, 1, ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelCsTlsTransportConstruct(&tls, nullptr, ZelTcpTransportGetTransport(&tcp), nullptr, ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), ZelCsTlsTransportGetTransport(&tls)));
        CHECK(ZelTimerLoopConstruct(&loop, "FuzzTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()) != nullptr);
        ZelUri uri;
        CHECK(ZelUriConstructFromString(&uri, "xmpp://127.0.0.1:5222", ZelAllocatorGetDefault()) != nullptr);
        ZelSignalingCredentials credentials;
        CHECK(ZelSignalingCredentialsConstruct(&credentials, "alice@localhost", "x", ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr,
                                               ZelAllocatorGetDefault()) != nullptr);
        service = ZelXmppServiceConstruct(&uri, nullptr, &credentials, nullptr, "TesmoUser", ZEL_XMPPSERVICEROLE_Client,
                                          ZelTimerLoopGetTimerManager(&loop), ZelAllocatorGetDefault());
        CHECK(service != nullptr);
        // The credentials and the URI are locals that end here while the service goes on, so
        // nothing may use them through the service afterwards.
        ZelSignalingCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        ZelStringConstructCStr(&stub.remote, "bob@localhost/r", ZelAllocatorGetDefault());
        // The factory counts the reference it hands out before returning it: the first room takes
        // the count from 0 to 1, and whoever received it has to release it once.
        ZelXmppServiceSetMembershipFactory(
            service, [](ZelXmppService *, const ZelString *, void *) -> ZelXmppMembership * { return ++stub.refs, &stub.membership; }, nullptr);
        ZelXmppServiceSetSessionFactory(
            service,
            [](ZelXmppService *, const ZelString *, const ZelString *, const ZelContact *, void *) -> ZelXmppServiceSession * {
                return ++stub.refs, &stub.session;
            },
            nullptr);
        service->iface.ops->SetAuxiliaryListener(&service->iface, &chatListener);
        service->iface.ops->SetFeccListener(&service->iface, &feccListener);
    }
};

// The result is null when nothing was parsed. Otherwise the caller owns the tree and destroys it
// through the schema's root element with the default allocator. T is not checked against the
// schema, so the two must be paired correctly at each call.
template <typename T> const T *Parse(ZelXsdParser *p, const ZelXsdSchema *schema, const char *text, std::size_t length)
{
    if (ZelXsdParserConstruct(p, schema, ZEL_XSDPARSERFLAG_TreatSeqAsAll, ZelAllocatorGetDefault()) == nullptr) return nullptr;
    ZelXsdParserSetNonStrict(p, true);
    return static_cast<const T *>(ZelXsdParserSynchronizedParse(p, text, length));
}

// Plays the server's request straight into the stanza handler, then inspects the response that the
// handler filled in.
void Request(ZelXmppService *s, const char *text, std::size_t length)
{
    ZelXsdParser p;
    const ZelXmppIq *request = Parse<ZelXmppIq>(&p, &ZelXmppClientIqSchema, text, length);
    if (request != nullptr) {
        ZelXmppIq response;
        // Starts out as a plain result with a fixed id, so a handler that writes nothing still
        // leaves a complete answer to encode.
        CHECK(ZelXmppIqConstructWithValues(&response, "1", ZEL_XMPPIQATTRSTYPE_Result, ZelAllocatorGetDefault()) != nullptr);
        s->stanzaHandler.ops->RequestReceived(&s->stanzaHandler, request, &response);
        const ZelXmppIqS0Impl *asked = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(request)->S0);
        const ZelXmppIqS0Impl *answer = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(&response)->S0);
        // A payload nothing serves is always answered with an error.
        if ((asked->presence[0] & 1u) != 0 && ZelXmppIqContentGetChoice(&asked->content) == ZEL_XMPPIQCONTENT_Any)
            CHECK((answer->presence[0] & 2u) != 0);
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        // Whatever the handler put into the response must still be writable as XML.
        CHECK(ZelXmppClientIqEncodeRoot(&response, 0, &out));
        ZelStringDestruct(&out);
        ZelXmppIqDestruct(&response);
        ZelXmppClientIqSchema.elements[0]->destroy(const_cast<ZelXmppIq *>(request), ZelAllocatorGetDefault());
    }
    ZelXsdParserDestruct(&p);
}

void Message(ZelXmppService *s, const char *text, std::size_t length)
{
    ZelXsdParser p;
    if (const ZelXmppMessage *m = Parse<ZelXmppMessage>(&p, &ZelXmppClientMessageSchema, text, length)) {
        s->stanzaHandler.ops->MessageReceived(&s->stanzaHandler, m);
        ZelXmppClientMessageSchema.elements[0]->destroy(const_cast<ZelXmppMessage *>(m), ZelAllocatorGetDefault());
    }
    ZelXsdParserDestruct(&p);
}

void Presence(ZelXmppService *s, const char *text, std::size_t length)
{
    ZelXsdParser p;
    if (const ZelXmppPresence *m = Parse<ZelXmppPresence>(&p, &ZelXmppClientPresenceSchema, text, length)) {
        s->stanzaHandler.ops->PresenceReceived(&s->stanzaHandler, m);
        ZelXmppClientPresenceSchema.elements[0]->destroy(const_cast<ZelXmppPresence *>(m), ZelAllocatorGetDefault());
    }
    ZelXsdParserDestruct(&p);
}

// Needs no service: it turns the fields into properties and the properties back into fields, once
// completely and once limited to what the form asked for.
void Form(const char *text, std::size_t length)
{
    ZelXsdParser p;
    if (const ZelXmppDataElement *x = Parse<ZelXmppDataElement>(&p, &ZelXmppDataXSchema, text, length)) {
        const ZelXmppDataElementS0Impl *s0 = ZelXmppDataElementS0GetImpl_(&ZelXmppDataElementGetImpl_(x)->S0);
        ZelRoomProperties properties;
        CHECK(ZelRoomPropertiesConstruct(&properties, ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelXmppRoomPropertiesFromForm(ZelAllocatorGetDefault(), &properties, &s0->field, ZelAllocatorGetDefault()));
        ZelVector_ZelXmppDataField full, partial;
        ZelVector_ZelXmppDataFieldConstruct(&full, ZelAllocatorGetDefault());
        ZelVector_ZelXmppDataFieldConstruct(&partial, ZelAllocatorGetDefault());
        // With the complete flag set, no set of requested fields is needed, hence the null.
        CHECK(ZelXmppRoomFormFromProperties(&properties, &full, true, nullptr, ZelAllocatorGetDefault()));
        CHECK(ZelVector_ZelXmppDataFieldSize(&full) == ZEL_XMPPROOMFORM_FIELDS);
        ZelBitSet requested;
        ZelVector_ZelUint64Construct(&requested, ZelAllocatorGetDefault());
        // Collects which fields the submitted form names; the same form thus serves as both the
        // values and the request for the partial answer.
        CHECK(ZelXmppRoomFormRequestedFields(&s0->field, &requested, ZelAllocatorGetDefault()));
        CHECK(ZelXmppRoomFormFromProperties(&properties, &partial, false, &requested, ZelAllocatorGetDefault()));
        CHECK(ZelVector_ZelXmppDataFieldSize(&partial) <= ZEL_XMPPROOMFORM_FIELDS);
        ZelVector_ZelUint64Destruct(&requested);
        ZelVector_ZelXmppDataFieldDestruct(&partial);
        ZelVector_ZelXmppDataFieldDestruct(&full);
        ZelRoomPropertiesDestruct(&properties);
        ZelXmppDataXSchema.elements[0]->destroy(const_cast<ZelXmppDataElement *>(x), ZelAllocatorGetDefault());
    }
    ZelXsdParserDestruct(&p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static World world;
    if (size == 0) return 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    // The remainder selects the route, so many bytes share one: 6 and 10 both give 2, a presence.
    // An input of one byte passes an empty text on.
    switch (data[0] % 4) {
    case 0: Request(world.service, text, size - 1); break;
    case 1: Message(world.service, text, size - 1); break;
    case 2: Presence(world.service, text, size - 1); break;
    default: Form(text, size - 1); break;
    }
    // Whatever the stanzas made is let go of again, once each reference.
    ZelXmppServiceStop(world.service);
    // Checked after the stop, since the service may hold references until then. A leaked reference
    // leaves the count above zero, a double release below it, and both fail.
    CHECK(stub.refs == 0);
    return 0;
}
