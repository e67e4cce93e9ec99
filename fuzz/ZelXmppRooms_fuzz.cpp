// link: zel_xmpp_plugin zel_xmpp zel_jingle zel_signaling zel_cncpplugin zel_cncp zel_protocolstack zel_cstls zel_web zel_transport zel_xml zel_base
// What a room membership does with any presence and message of its room. Each input makes a new
// membership of "lobby" on a client service that is not connected (nothing it sends goes out),
// asks to create it and, when the first byte's low bit is set, to enter it; the rest is a
// sequence of stanzas separated by NUL bytes, each "p" (presence) or "m" (message) followed by
// its XML, in which "SELF" stands for the membership's own occupant JID and "ROOM" for the
// room's JID, so that inputs can walk the room's states (the own presence ends the creation,
// and a room entered while created is joined). Three more kinds are IQ answers the service
// reads: "i" a disco#info and "t" a disco#items answer of the discovery walk, "v" a vCard answer,
// read into a contact whose photo is checked. The listeners check what they are handed; what
// fits no state is dropped. Everything is let go of again at the end of the input.
#include <cstdint>
#include <cstring>
#include <string>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Signaling/ZelChatMessage.h"
#include "Signaling/ZelContact.h"
#include "Transport/ZelTcpTransport.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/PlugIn/ZelXmppMembership.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "ZelFuzz.h"

namespace {

void CheckOccupants(const ZelVector_ZelOccupant *v)
{
    for (ZelSizeT n = 0; v != nullptr && n < ZelVector_ZelOccupantSize(v); ++n) CHECK(ZelStringLength(&ZelVector_ZelOccupantAt(v, n)->name) != 0);
}
void Created(ZelRoomMembershipListener *, ZelRoomMembership *, ZelInt r) { CHECK(r == 0); }
void Entered(ZelRoomMembershipListener *, ZelRoomMembership *, ZelInt r) { CHECK(r == 0 || r == 1 || (r >= 4 && r <= 10)); }
void Left(ZelRoomMembershipListener *, ZelRoomMembership *, ZelInt) {}
void Occupants(ZelRoomMembershipListener *, ZelRoomMembership *, const ZelVector_ZelOccupant *joined, const ZelVector_ZelOccupant *updated,
               const ZelVector_ZelOccupant *left)
{
    CHECK(joined != nullptr || updated != nullptr || left != nullptr);
    CheckOccupants(joined);
    CheckOccupants(left);
}
void Presence(ZelRoomMembershipListener *, ZelRoomMembership *, const ZelOccupant *o, ZelContactPresenceState state, const ZelString *status)
{
    CHECK(o != nullptr && status != nullptr && state >= 0 && state <= 5);
}
void Subject(ZelRoomMembershipListener *, ZelRoomMembership *, const ZelString *subject) { CHECK(subject != nullptr); }
void Message(ZelRoomMembershipListener *, ZelRoomMembership *, const ZelChatMessage *message, ZelBool, ZelBool *acknowledge)
{
    CHECK(ZelChatMessageGetBody(message) != nullptr);
    const ZelChatMessageType type = ZelChatMessageGetType(message);
    CHECK(type == ZEL_CHATMESSAGETYPE_Chat || type == ZEL_CHATMESSAGETYPE_MediaStart || type == ZEL_CHATMESSAGETYPE_MediaStop);
    *acknowledge = true;
}
void Acknowledged(ZelRoomMembershipListener *, ZelRoomMembership *, const ZelOccupant *o, ZelInt64) { CHECK(o != nullptr); }
void Typing(ZelRoomMembershipListener *, ZelRoomMembership *, const ZelOccupant *o, ZelUint32 state) { CHECK(o != nullptr && state <= 4); }
void Invited(ZelSignalingRoomInvitationListener *, ZelRoomMembership *room, uintptr_t properties, uintptr_t, uintptr_t)
{
    CHECK(room != nullptr && properties != 0);
}

const ZelRoomMembershipListenerOps kOps = {Created, Entered,  Left,    Left,    Occupants, Presence, Subject, Message, Acknowledged,
                                           Typing,  nullptr,  nullptr, nullptr, nullptr,   nullptr,  nullptr, nullptr, nullptr,
                                           nullptr, nullptr,  nullptr, nullptr, nullptr,   nullptr,  nullptr, nullptr, nullptr};
ZelRoomMembershipListener listener = &kOps;
const ZelSignalingRoomInvitationListenerOps kInvitationOps = {Invited};
ZelSignalingRoomInvitationListener invitationListener = &kInvitationOps;

// Services filed by the walk: each one has a name, and its "more" flag is false only once.
void ServicesChanged(ZelSignalingService *, const ZelVector_ZelServiceInfo *added, const ZelVector_ZelServiceInfo *, ZelBool, void *)
{
    for (ZelSizeT n = 0; added != nullptr && n < ZelVector_ZelServiceInfoSize(added); ++n)
        CHECK(ZelStringLength(&ZelVector_ZelServiceInfoAt(added, n)->name) != 0);
}

// A photo is a data URI of one of the three types, or the external value as it came (which may
// itself begin with "data:": only a photo made from binary data must carry its payload).
void ReadVCard(const ZelXmppIq *iq, const std::string &text)
{
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(iq)->S0);
    if ((s0->presence[0] & 1u) == 0 || ZelXmppIqContentGetChoice(&s0->content) != ZEL_XMPPIQCONTENT_VCard) return;
    ZelString id;
    ZelStringConstructCStr(&id, "bob@localhost", ZelAllocatorGetDefault());
    ZelContact contact;
    CHECK(ZelContactConstruct(&contact, &id, ZelAllocatorGetDefault()) != nullptr);
    ZelStringDestruct(&id);
    const bool taken = ZelXmppServiceContactsReadVCard(&contact, &ZelXmppIqContentGetImpl_(&s0->content)->value.vCard);
    const std::string photo = ZelStringCStr(&contact.photo);
    if (photo.rfind("data:", 0) == 0 && text.find("EXTVAL") == std::string::npos) {
        const std::size_t comma = photo.find(";base64,");
        CHECK(comma != std::string::npos && comma + 8 < photo.size());
    }
    CHECK(taken || (photo.empty() && ZelVector_ZelContactPropertySize(&contact.telephones) == 0 &&
                    ZelVector_ZelContactPropertySize(&contact.emails) == 0));
    for (ZelSizeT n = 0; n < ZelVector_ZelContactPropertySize(&contact.telephones); ++n)
        CHECK(ZelStringLength(&ZelVector_ZelContactPropertyAt(&contact.telephones, n)->name) != 0 &&
              ZelVector_ZelStringSize(&ZelVector_ZelContactPropertyAt(&contact.telephones, n)->values) <= 13);
    ZelContactDestruct(&contact);
}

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
        ZelSignalingCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        service->iface.ops->SetRoomInvitationListener(&service->iface, &invitationListener);
        ZelXmppServiceAddServicesChangedCallback(service, reinterpret_cast<void *>(ServicesChanged), nullptr);
    }
};

template <typename T> const T *Parse(ZelXsdParser *p, const ZelXsdSchema *schema, const std::string &text)
{
    if (ZelXsdParserConstruct(p, schema, ZEL_XSDPARSERFLAG_TreatSeqAsAll, ZelAllocatorGetDefault()) == nullptr) return nullptr;
    ZelXsdParserSetNonStrict(p, true);
    return static_cast<const T *>(ZelXsdParserSynchronizedParse(p, text.data(), text.size()));
}

void Replace(std::string *text, const char *token, const std::string &by)
{
    for (std::size_t at = text->find(token); at != std::string::npos; at = text->find(token, at + by.size())) text->replace(at, std::strlen(token), by);
}

void Feed(ZelXmppService *s, char kind, std::string text)
{
    ZelXsdParser p;
    if (kind == 'p') {
        if (const ZelXmppPresence *m = Parse<ZelXmppPresence>(&p, &ZelXmppClientPresenceSchema, text)) {
            s->stanzaHandler.ops->PresenceReceived(&s->stanzaHandler, m);
            ZelXmppClientPresenceSchema.elements[0]->destroy(const_cast<ZelXmppPresence *>(m), ZelAllocatorGetDefault());
        }
    } else if (kind == 'm') {
        if (const ZelXmppMessage *m = Parse<ZelXmppMessage>(&p, &ZelXmppClientMessageSchema, text)) {
            s->stanzaHandler.ops->MessageReceived(&s->stanzaHandler, m);
            ZelXmppClientMessageSchema.elements[0]->destroy(const_cast<ZelXmppMessage *>(m), ZelAllocatorGetDefault());
        }
    } else if (kind == 'i' || kind == 't' || kind == 'v') {
        if (const ZelXmppIq *iq = Parse<ZelXmppIq>(&p, &ZelXmppClientIqSchema, text)) {
            if (kind == 'i') ZelXmppServiceTakeDiscoInfoResult(s, iq);
            else if (kind == 't') ZelXmppServiceTakeDiscoItemsResult(s, iq);
            else ReadVCard(iq, text);
            ZelXmppClientIqSchema.elements[0]->destroy(const_cast<ZelXmppIq *>(iq), ZelAllocatorGetDefault());
        }
    } else {
        return;
    }
    ZelXsdParserDestruct(&p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static World world;
    if (size == 0) return 0;
    ZelString name;
    ZelStringConstructCStr(&name, "lobby", ZelAllocatorGetDefault());
    ZelRoomMembership *room = ZelXmppMembershipCreateNew(&name, nullptr, nullptr, world.service, ZelAllocatorGetDefault());
    ZelStringDestruct(&name);
    CHECK(room != nullptr);
    // Not connected: the join cannot go out, the room waits for its own presence all the same.
    CHECK(!room->ops->Create(room, &listener));
    if ((data[0] & 1u) != 0) CHECK(room->ops->Enter(room, &listener));
    ZelString self;
    ZelStringConstructDefault(&self, ZelAllocatorGetDefault());
    CHECK(ZelXmppMembershipCopyOccupantJid(room, &self));
    const std::string selfJid = ZelStringCStr(&self), roomJid = ZelStringCStr(room->ops->GetId(room));
    ZelStringDestruct(&self);

    const char *text = reinterpret_cast<const char *>(data + 1);
    const std::size_t length = size - 1;
    for (std::size_t start = 0; start < length;) {
        const void *nul = std::memchr(text + start, 0, length - start);
        const std::size_t end = nul != nullptr ? static_cast<std::size_t>(static_cast<const char *>(nul) - text) : length;
        if (end > start) {
            std::string stanza(text + start + 1, end - start - 1);
            Replace(&stanza, "SELF", selfJid);
            Replace(&stanza, "ROOM", roomJid);
            Feed(world.service, text[start], std::move(stanza));
        }
        start = end + 1;
    }
    (void)room->ops->Leave(room);
    room->ops->Shutdown(room);
    ZelRoomMembershipRelease(room);
    // Whatever the stanzas made is let go of again.
    ZelXmppServiceStop(world.service);
    ZelMutexLock(&world.service->servicesMutex);
    ZelVector_ZelServiceInfoClear(&world.service->services);
    ZelMutexUnlock(&world.service->servicesMutex);
    return 0;
}
