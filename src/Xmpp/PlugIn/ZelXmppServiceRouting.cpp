// What the service does with each stanza its connection receives: presences and messages to
// room memberships or the application's listeners, IQ requests to the Jingle sessions, the CNCP
// registry and its own answers; a request it does not serve gets a stanza error.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "Signaling/ZelChatMessage.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "Xmpp/PlugIn/ZelXmppTranslation.h"
#include "Xmpp/ZelXmppJid.h"
#include "Xsd/ZelCncpXsd.h"
#include "Xsd/ZelJingleErrorsXsd.h"
#include "Xsd/ZelJingleXsd.h"
#include "Xsd/ZelXmppAdvancedSearchXsd.h"
#include "Xsd/ZelXmppChatStateXsd.h"
#include "Xsd/ZelXmppComponentMessageXsd.h"
#include "Xsd/ZelXmppConferenceXsd.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppDiscoInfoXsd.h"
#include "Xsd/ZelXmppDiscoItemsXsd.h"
#include "Xsd/ZelXmppFeccXsd.h"
#include "Xsd/ZelXmppMessageCursorXsd.h"
#include "Xsd/ZelXmppMessageReceiptsXsd.h"
#include "Xsd/ZelXmppMucHistoryXsd.h"
#include "Xsd/ZelXmppMucUniqueXsd.h"
#include "Xsd/ZelXmppMucUserXsd.h"
#include "Xsd/ZelXmppMucXsd.h"
#include "Xsd/ZelXmppPingXsd.h"
#include "Xsd/ZelXmppSearchXsd.h"
#include "Xsd/ZelXmppUpdateDiscoXsd.h"
#include "Xsd/ZelXmppVCardXsd.h"

namespace {

constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppServiceRouting";

using zel::protocolstack::Signaling;

// Stanza-error choice numbers.
enum : ZelUint {
    // Each value goes to ZelXmppSetIqError as the condition. They must keep matching the numbering
    // that call uses, so they are fixed by hand and not left to run on.
    kBadRequest = 1,
    kFeatureNotImplemented = 3,
    kItemNotFound = 7,
    kServiceUnavailable = 20,
};
// The type tells the requester how to react: cancel means do not retry, modify means retry with a
// changed request. Wait, which is passed directly where building an answer fails, means the same
// request may work later.
constexpr ZelUint kCancel = ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel;
constexpr ZelUint kModify = ZEL_XMPPSTANZAERRORATTRSTYPE_Modify;

// Steps back from the embedded stanzaHandler member to the ZelXmppService that contains it. This
// holds only for a handler that is that member, so the entry points below must not be given a
// free-standing handler.
ZelXmppService *Of(ZelXmppStanzaHandler *h)
{
    return reinterpret_cast<ZelXmppService *>(reinterpret_cast<char *>(h) - offsetof(ZelXmppService, stanzaHandler));
}

// The three overloads reach the attributes of each stanza kind, but the presence bits differ
// between kinds. Bit 1 is the sender in all three, while bit 2 is the id in a message and the
// addressee in an IQ, so a mask cannot be carried from one kind to another.
const ZelXmppMessageAttrsImpl *Attrs(const ZelXmppMessage *m) { return ZelXmppMessageAttrsGetImpl_(&ZelXmppMessageGetImpl_(m)->attrs); }
const ZelXmppPresenceAttrsImpl *Attrs(const ZelXmppPresence *p) { return ZelXmppPresenceAttrsGetImpl_(&ZelXmppPresenceGetImpl_(p)->attrs); }
const ZelXmppIqAttrsImpl *Attrs(const ZelXmppIq *iq) { return ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(iq)->attrs); }

// Lets a log line print an address that may be missing, since a null pointer must not reach a %s.
const char *TextOf(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : ""; }

// The result of setting the error is dropped, so if the error cannot be made nothing further is
// tried and nothing is reported to the caller.
void Fail(ZelXmppService *s, ZelXmppIq *response, ZelUint condition, ZelUint type)
{
    (void)ZelXmppSetIqError(response, condition, type, s->allocator);
}

// ---- Memberships ----

void ToMembership(ZelXmppMembership *m, const ZelXmppMessage *message)
{
    // Uses up the reference that the find or acquire call gave the caller. The membership must not
    // be touched after this returns.
    m->ops->ProcessMessage(m, message);
    m->ops->RemoveReference(m);
}

// A message of room traffic: only to a room the user is in, owns or was invited to (the
// membership exists, or, for an invitation, its maker makes it).
bool RouteRoomMessage(ZelXmppService *s, const ZelXmppMessage *message, const ZelString *room, bool invitation)
{
    // An invitation may create the membership, because the user is not in that room yet. Other
    // room traffic only looks one up, so a stray groupchat message cannot bring a room into being.
    ZelXmppMembership *m = invitation ? ZelXmppServiceAcquireMembership(s, room) : ZelXmppServiceFindMembership(s, room);
    if (m == nullptr) {
        ZEL_LOG_DEBUG(Signaling(), kFile, "Message for room %s dropped: no membership", ZelStringCStr(room));
        // A dropped message still counts as handled. Returning false would send it on to the chat
        // and camera listeners as if a user had written it.
        return true;
    }
    ToMembership(m, message);
    return true;
}

// Separates an invitation from other room notices that use the same element. The result decides
// whether RouteRoomMessage may create a membership. One invite among the choices is enough,
// whatever its position.
bool HasInvite(const ZelXmppMucUserElement *x)
{
    const ZelXmppMucUserElementImpl *impl = ZelXmppMucUserElementGetImpl_(x);
    // Without this presence bit the C0 choices are not set, so they are not walked.
    if ((impl->presence[0] & 1u) == 0) return false;
    for (ZelSizeT i = 0; i < ZelVector_ZelXmppMucUserElementC0Size(&impl->C0); ++i)
        if (ZelXmppMucUserElementC0GetChoice(ZelVector_ZelXmppMucUserElementC0At(&impl->C0, i)) == ZEL_XMPPMUCUSERELEMENTC0_Invite) return true;
    return false;
}

// Room traffic and invitations; true when the message was one (routed or dropped).
bool RouteToRooms(ZelXmppService *s, const ZelXmppMessage *message)
{
    // The stanza attributes are tested first, then the child elements. A groupchat message is
    // therefore routed by its sender as ordinary traffic even if it also carries an invite, and
    // creates no membership.
    const ZelXmppMessageAttrsImpl *a = Attrs(message);
    // An attribute's value is read only after its presence bit: 8 guards type and 16 guards
    // subtype. An absent type therefore never counts as groupchat.
    const bool groupchat = (a->presence[0] & 8u) != 0 && a->type == ZEL_XMPPMESSAGEATTRSTYPE_Groupchat;
    const bool media = (a->presence[0] & 16u) != 0 &&
                       (a->subtype == ZEL_XMPPMESSAGEATTRSSUBTYPE_Mediastart || a->subtype == ZEL_XMPPMESSAGEATTRSSUBTYPE_Mediastop);
    if (groupchat || media) return RouteRoomMessage(s, message, &a->from, false);
    const ZelXmppMessageS0Impl *s0 = ZelXmppMessageS0GetImpl_(&ZelXmppMessageGetImpl_(message)->S0);
    // Bit 2 marks the S0C1 children, which carry the room elements. Bit 1 marks the S0C0 children
    // with body, receipts and camera control, which ZelXmppServiceOnMessage reads later. A message
    // without S0C1 children is not room traffic at this point.
    if ((s0->presence[0] & 2u) == 0) return false;
    for (ZelSizeT i = 0; i < ZelVector_ZelXmppMessageS0C1Size(&s0->S0C1); ++i) {
        const ZelXmppMessageS0C1 *child = ZelVector_ZelXmppMessageS0C1At(&s0->S0C1, i);
        const ZelXmppMessageS0C1Impl *c = ZelXmppMessageS0C1GetImpl_(child);
        // The first room element found decides and ends the loop. Here the room is the sender of
        // the message, and the membership may be created only when the element holds an invite.
        if (c->choice == ZEL_XMPPMESSAGES0C1_MucUserElement) return RouteRoomMessage(s, message, &a->from, HasInvite(&c->value.mucUserElement));
        if (c->choice == ZEL_XMPPMESSAGES0C1_ConferenceElement) {
            const ZelXmppConferenceElementAttrsImpl *x =
                ZelXmppConferenceElementAttrsGetImpl_(&ZelXmppConferenceElementGetImpl_(&c->value.conferenceElement)->attrs);
            // With this element the room is named by its jid attribute. The sender is whoever
            // passed the invitation on, so using the from address here would look up the wrong
            // room.
            return RouteRoomMessage(s, message, &x->jid, true);
        }
    }
    return false;
}

// ---- Chat, receipts, camera control ----

// Signed decimal, base 10; anything that is not a whole number reads as 0.
ZelInt64 ReceiptId(const ZelString *text)
{
    // "42" gives 42, "42x" gives 0 because parsing stops before the end, and "9223372036854775808"
    // gives 0 because it overflows and sets errno. An empty id also gives 0, so a listener cannot
    // tell a real id of 0 from an unusable one.
    const char *t = ZelStringCStr(text);
    if (*t == 0) return 0;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise turn a good number into 0.
    errno = 0;
    const long long v = std::strtoll(t, &end, 10);
    return end != nullptr && *end == 0 && errno == 0 ? static_cast<ZelInt64>(v) : 0;
}

// Builds a message to the original sender that holds one received element with the id of the
// message being confirmed. A failure at any step is only logged, and the chat message has already
// been delivered by then.
void SendReceipt(ZelXmppService *s, const ZelString *to, const ZelString *id)
{
    ZelAllocator *a = s->allocator;
    ZelXmppMessage message;
    if (ZelXmppMessageConstructWithValues(&message, a) == nullptr) return;
    ZelXmppMessageReceiptsReceived received;
    ZelXmppMessageS0C0 child;
    ZelVector_ZelXmppMessageS0C0 content;
    ZelVector_ZelXmppMessageS0C0Construct(&content, a);
    bool ok = ZelXmppMessageSetTo(&message, to) != nullptr;
    // The construction is nested so that each local is destructed only if it was constructed. The
    // flag ok carries the first failure down to the log line, and the vector and the message are
    // released on every path past the first return.
    if (ok && (ok = ZelXmppMessageReceiptsReceivedConstructWithValues(&received, 0, a) != nullptr)) {
        ok = ZelXmppMessageReceiptsReceivedSetId(&received, id) != nullptr && ZelXmppMessageS0C0ConstructReceived(&child, &received, a) != nullptr;
        if (ok) {
            ok = ZelVector_ZelXmppMessageS0C0PushBack(&content, &child);
            ZelXmppMessageS0C0Destruct(&child);
        }
        ZelXmppMessageReceiptsReceivedDestruct(&received);
    }
    ok = ok && ZelXmppMessageSetS0C0(&message, &content) != nullptr;
    // When ok is false the send is skipped by the short circuit, so a receipt without its id or
    // addressee never goes out. A result of 0 from the send is treated as failure.
    if (!ok || ZelXmppSignalingConnectionSendMessage(&s->connection, &message) == 0)
        ZEL_LOG_DEBUG(Signaling(), kFile, "Receipt for %s not sent", ZelStringCStr(id));
    ZelVector_ZelXmppMessageS0C0Destruct(&content);
    ZelXmppMessageDestruct(&message);
}

// The commands in order, up to the first of another kind or the first that cannot be made.
void FeccCommands(const ZelXmppFeccMessage *fecc, ZelVector_ZelFeccCommand *out, const ZelString **target)
{
    // The target is written only when the message has a command group, so the caller must set it
    // to null beforehand. It points into the message and is valid no longer than the message is.
    const ZelXmppFeccMessageS0Impl *s0 = ZelXmppFeccMessageS0GetImpl_(&ZelXmppFeccMessageGetImpl_(fecc)->S0);
    if ((s0->presence[0] & 1u) == 0) return;
    const ZelXmppFeccCommandsImpl *cmds = ZelXmppFeccCommandsGetImpl_(&s0->cmds);
    *target = &ZelXmppFeccCommandsAttrsGetImpl_(&cmds->attrs)->source;
    if ((cmds->presence[0] & 1u) == 0) return;
    for (ZelSizeT i = 0; i < ZelVector_ZelXmppFeccCommandChoiceSize(&cmds->commandChoice); ++i) {
        const ZelXmppFeccCommandChoiceImpl *c = ZelXmppFeccCommandChoiceGetImpl_(ZelVector_ZelXmppFeccCommandChoiceAt(&cmds->commandChoice, i));
        // Has no value until one of the cases constructs it. The flag made records that, and the
        // code after the switch neither pushes nor destructs the command unless it is set.
        ZelFeccCommand command;
        bool made = false;
        switch (c->choice) {
        case ZEL_XMPPFECCCOMMANDCHOICE_Go: {
            const ZelXmppFeccGoAttrsImpl *g = ZelXmppFeccGoAttrsGetImpl_(&ZelXmppFeccGoGetImpl_(&c->value.go)->attrs);
            ZelFeccGo go;
            // The four cases follow one pattern: build the specific command, wrap it in the
            // general one, then release the specific one. The flag made becomes true only if both
            // constructions worked.
            if (ZelFeccGoConstructWithAxis(&go, &g->param, g->vel) != nullptr) {
                made = ZelFeccCommandConstructGo(&command, &go) != nullptr;
                ZelFeccGoDestruct(&go);
            }
            break;
        }
        case ZEL_XMPPFECCCOMMANDCHOICE_Stop: {
            const ZelXmppFeccStopAttrsImpl *g = ZelXmppFeccStopAttrsGetImpl_(&ZelXmppFeccStopGetImpl_(&c->value.stop)->attrs);
            ZelFeccStop stop;
            if (ZelFeccStopConstructWithAxis(&stop, &g->param) != nullptr) {
                made = ZelFeccCommandConstructStop(&command, &stop) != nullptr;
                ZelFeccStopDestruct(&stop);
            }
            break;
        }
        case ZEL_XMPPFECCCOMMANDCHOICE_Nudge: {
            const ZelXmppFeccNudgeAttrsImpl *g = ZelXmppFeccNudgeAttrsGetImpl_(&ZelXmppFeccNudgeGetImpl_(&c->value.nudge)->attrs);
            ZelFeccNudge nudge;
            if (ZelFeccNudgeConstructWithAxis(&nudge, &g->param, static_cast<ZelInt32>(g->nudges)) != nullptr) {
                made = ZelFeccCommandConstructNudge(&command, &nudge) != nullptr;
                ZelFeccNudgeDestruct(&nudge);
            }
            break;
        }
        case ZEL_XMPPFECCCOMMANDCHOICE_Set: {
            const ZelXmppFeccSetAttrsImpl *g = ZelXmppFeccSetAttrsGetImpl_(&ZelXmppFeccSetGetImpl_(&c->value.set)->attrs);
            ZelFeccSet set;
            if (ZelFeccSetConstructWithAxis(&set, &g->param, g->val) != nullptr) {
                made = ZelFeccCommandConstructSet(&command, &set) != nullptr;
                ZelFeccSetDestruct(&set);
            }
            break;
        }
        // An unknown kind leaves made false and so ends the list here. It is not skipped.
        default: break;
        }
        // Commands already pushed stay in the list. For go, stop, a nudge that cannot be made and
        // a set, the listener gets go and stop, and the set is not tried, so no command runs
        // without those that came before it.
        if (!made) return;
        const bool pushed = ZelVector_ZelFeccCommandPushBack(out, &command);
        // The local is released whether or not the push worked, so this must stand before the test
        // of pushed.
        ZelFeccCommandDestruct(&command);
        if (!pushed) return;
    }
}

// ---- Self description ----

struct Identity {
    const char *category;
    const char *type;
};

constexpr const char *kDiscoInfo = ZELXMPPDISCOINFO_NAMESPACE;
constexpr const char *kDiscoItems = ZELXMPPDISCOITEMS_NAMESPACE;
constexpr const char *kMuc = ZELXMPPMUC_NAMESPACE;
constexpr const char *kJingleAudio = "urn:xmpp:jingle:apps:rtp:audio";
constexpr const char *kJingleVideo = "urn:xmpp:jingle:apps:rtp:video";

// An initializer_list does not own its elements. The tables below are brace-initialised static
// objects, so their arrays live as long as they do. A Description filled by assignment from a
// braced list would be left pointing at dead arrays.
struct Description {
    std::initializer_list<Identity> identities;
    std::initializer_list<const char *> features;
};

// Picks what the service announces about itself by its role. The tables are built on first use and
// shared, so the returned reference stays valid. A feature listed here is a promise to other
// entities, so a change should go together with the handling in ZelXmppServiceOnRequest.
const Description &DescriptionOf(ZelInt role)
{
    static const Description kClient = {{{"client", "pc"}},
                                        {kDiscoInfo, ZELXMPPVCARD_NAMESPACE, kJingleAudio, kJingleVideo, kMuc, ZELXMPPPING_NAMESPACE,
                                         ZELCNCP_NAMESPACE, ZELXMPPMESSAGERECEIPTS_NAMESPACE, ZELXMPPCHATSTATE_NAMESPACE,
                                         ZELXMPPMESSAGECURSOR_NAMESPACE, ZELXMPPHELLO_NAMESPACE}};
    static const Description kRoom = {{{"conference", "text"},
                                       {"conference", "multimedia"},
                                       {"component", "generic"},
                                       {"directory", "chatroom"},
                                       {"directory", "message"},
                                       {"tesmo", "muc"}},
                                      {kDiscoInfo, kMuc, ZELXMPPMUCUNIQUE_NAMESPACE, ZELXMPPPING_NAMESPACE, ZELCNCP_NAMESPACE,
                                       ZELXMPPSEARCH_NAMESPACE, ZELXMPPADVANCEDSEARCH_NAMESPACE, ZELXMPPMUCHISTORY_NAMESPACE,
                                       ZELXMPPMESSAGERECEIPTS_NAMESPACE, ZELXMPPCHATSTATE_NAMESPACE, ZELXMPPMESSAGECURSOR_NAMESPACE,
                                       ZELXMPPHELLO_NAMESPACE, ZELXMPPUPDATEDISCO_NAMESPACE, ZELXMPPCOMPONENTMESSAGE_NAMESPACE}};
    static const Description kServices = {{{"component", "generic"}, {"tesmo", "svcs"}},
                                          {kDiscoInfo, kJingleAudio, kJingleVideo, ZELXMPPPING_NAMESPACE, ZELCNCP_NAMESPACE,
                                           ZELXMPPHELLO_NAMESPACE, ZELXMPPUPDATEDISCO_NAMESPACE, ZELXMPPCOMPONENTMESSAGE_NAMESPACE}};
    static const Description kAdministration = {{{"component", "generic"}, {"tesmo", "admin"}},
                                                {kDiscoInfo, kDiscoItems, ZELXMPPPING_NAMESPACE, ZELXMPPHELLO_NAMESPACE,
                                                 ZELXMPPUPDATEDISCO_NAMESPACE, ZELXMPPCOMPONENTMESSAGE_NAMESPACE}};
    static const Description kGeneric = {{{"component", "generic"}}, {kDiscoInfo, kDiscoItems, ZELXMPPPING_NAMESPACE}};
    switch (role) {
    case ZEL_XMPPSERVICEROLE_Room: return kRoom;
    case ZEL_XMPPSERVICEROLE_Services: return kServices;
    case ZEL_XMPPSERVICEROLE_Administration: return kAdministration;
    case ZEL_XMPPSERVICEROLE_Generic: return kGeneric;
    // A role without a case of its own is described as a client, just like the client role itself.
    default: return kClient;
    }
}

// Turns a table into a disco#info answer. Every identity gets the same name, the service's own
// unless one is passed: the room role yields 6 identities with one name, followed by 14 features.
// The response is touched only by the last step, so on an earlier failure the caller can still put
// an error into it.
bool BuildDescription(ZelXmppService *s, const Description &d, ZelXmppIq *response, const ZelString *name = nullptr,
                      const ZelXmppDataElement *form = nullptr)
{
    if (name == nullptr) name = &s->name;
    ZelAllocator *a = s->allocator;
    ZelVector_ZelXmppDiscoInfoIdentity identities;
    ZelVector_ZelXmppDiscoInfoFeature features;
    ZelVector_ZelXmppDiscoInfoIdentityConstruct(&identities, a);
    ZelVector_ZelXmppDiscoInfoFeatureConstruct(&features, a);
    bool ok = true;
    for (const Identity &i : d.identities) {
        ZelXmppDiscoInfoIdentity identity;
        // If construction fails there is nothing to destruct, so the loop is left at once.
        // Failures after this point go through the Destruct below first.
        if (!(ok = ZelXmppDiscoInfoIdentityConstruct(&identity, a) != nullptr)) break;
        ok = ZelXmppDiscoInfoIdentitySetCategoryCStr(&identity, i.category) != nullptr &&
             ZelXmppDiscoInfoIdentitySetTypeCStr(&identity, i.type) != nullptr && ZelXmppDiscoInfoIdentitySetName(&identity, name) != nullptr &&
             ZelVector_ZelXmppDiscoInfoIdentityPushBack(&identities, &identity);
        ZelXmppDiscoInfoIdentityDestruct(&identity);
        if (!ok) break;
    }
    for (const char *var : d.features) {
        // Also stops the loop before its first round when the identities failed, so a partial
        // description is never sent.
        if (!ok) break;
        ZelXmppDiscoInfoFeature feature;
        if (!(ok = ZelXmppDiscoInfoFeatureConstruct(&feature, a) != nullptr)) break;
        ok = ZelXmppDiscoInfoFeatureSetVarCStr(&feature, var) != nullptr && ZelVector_ZelXmppDiscoInfoFeaturePushBack(&features, &feature);
        ZelXmppDiscoInfoFeatureDestruct(&feature);
    }
    ZelXmppDiscoInfoQuery query;
    // The query is constructed and destructed within this block, because when ok is already false
    // it never comes to life.
    if (ok && (ok = ZelXmppDiscoInfoQueryConstructWithValues(&query, a) != nullptr)) {
        ZelXmppDiscoInfoQueryS0 group;
        ok = ZelXmppDiscoInfoQueryS0Construct(&group, &identities, &features, a) != nullptr;
        if (ok && form != nullptr) {
            // The extended information of the entity: one data form after its features.
            ZelVector_ZelXmppDiscoInfoQueryS0C0 extensions;
            ZelVector_ZelXmppDiscoInfoQueryS0C0Construct(&extensions, a);
            ZelXmppDiscoInfoQueryS0C0 x;
            if ((ok = ZelXmppDiscoInfoQueryS0C0ConstructX(&x, form, a) != nullptr)) {
                ok = ZelVector_ZelXmppDiscoInfoQueryS0C0PushBack(&extensions, &x) && ZelXmppDiscoInfoQueryS0SetC0(&group, &extensions) != nullptr;
                ZelXmppDiscoInfoQueryS0C0Destruct(&x);
            }
            ZelVector_ZelXmppDiscoInfoQueryS0C0Destruct(&extensions);
            // The block below destructs the group only when ok is still true. If adding the form
            // failed it must be released here, and each path releases it exactly once.
            if (!ok) ZelXmppDiscoInfoQueryS0Destruct(&group);
        }
        if (ok) {
            ok = ZelXmppDiscoInfoQuerySetS0(&query, &group) != nullptr;
            ZelXmppDiscoInfoQueryS0Destruct(&group);
        }
        ZelXmppIqContent content;
        if (ok && (ok = ZelXmppIqContentConstructDiscoInfoQuery(&content, &query, a) != nullptr)) {
            ok = ZelXmppIqSetContent(response, &content) != nullptr;
            ZelXmppIqContentDestruct(&content);
        }
        ZelXmppDiscoInfoQueryDestruct(&query);
    }
    ZelVector_ZelXmppDiscoInfoFeatureDestruct(&features);
    ZelVector_ZelXmppDiscoInfoIdentityDestruct(&identities);
    return ok;
}

// Answers that the service has no items, whatever its role, instead of refusing the question. The
// nesting releases only what was constructed, and a failure becomes a wait error.
void EmptyDiscoItems(ZelXmppService *s, ZelXmppIq *response)
{
    ZelXmppDiscoItemsQuery query;
    ZelXmppIqContent content;
    bool ok = ZelXmppDiscoItemsQueryConstruct(&query, s->allocator) != nullptr;
    if (ok) {
        ok = ZelXmppIqContentConstructDiscoItemsQuery(&content, &query, s->allocator) != nullptr;
        if (ok) {
            ok = ZelXmppIqSetContent(response, &content) != nullptr;
            ZelXmppIqContentDestruct(&content);
        }
        ZelXmppDiscoItemsQueryDestruct(&query);
    }
    if (!ok) Fail(s, response, 6 /* internal-server-error */, ZEL_XMPPSTANZAERRORATTRSTYPE_Wait);
}

// ---- Jingle ----

void UnknownSession(ZelXmppService *s, ZelXmppIq *response)
{
    // Two layers go into the answer: the general item-not-found, and inside it the Jingle
    // condition for an unknown session. If the outer error could not be made there is nothing to
    // attach the inner one to.
    ZelXmppStanzaError *error = ZelXmppSetIqError(response, kItemNotFound, kCancel, s->allocator);
    ZelJingleErrorCode code;
    if (error != nullptr && ZelJingleErrorCodeConstructUnknownSession(&code, 0, s->allocator) != nullptr) {
        (void)ZelXmppStanzaErrorSetJingleError(error, &code);
        ZelJingleErrorCodeDestruct(&code);
    }
}

// Whether the request comes from the session's peer (the same JID, once normalised).
bool FromPeer(ZelXmppServiceSession *session, const ZelString *from, ZelAllocator *a)
{
    // A session without a known peer matches nobody. An address that cannot be normalised also
    // gives false, so any failure here ends in a refusal.
    const ZelString *peer = session->ops->GetRemoteJid(session);
    if (peer == nullptr) return false;
    ZelString x, y;
    // Normalising both sides keeps differences of spelling from mattering. Neither side is cut to
    // its bare form, as OwnRosterPush does with its own address, so another resource of the same
    // account is not the peer.
    if (ZelXmppJidConstructNormalized(&x, from) == nullptr) return false;
    bool same = false;
    if (ZelXmppJidConstructNormalized(&y, peer) != nullptr) {
        same = ZelStringEqual(&x, &y);
        ZelStringDestruct(&y);
    }
    ZelStringDestruct(&x);
    (void)a;
    return same;
}

// A request for a known sid goes to that session. For an unknown sid only a session-initiate with
// a sender may open a session, and the rest are answered as unknown session. Each path fills the
// response or hands it to the session.
void RouteJingle(ZelXmppService *s, const ZelXmppIq *request, ZelXmppIq *response, const ZelJingle *jingle)
{
    const ZelJingleAttrsImpl *j = ZelJingleAttrsGetImpl_(&ZelJingleGetImpl_(jingle)->attrs);
    const ZelXmppIqAttrsImpl *a = Attrs(request);
    const bool hasFrom = (a->presence[0] & 1u) != 0 && ZelStringLength(&a->from) != 0;
    if (ZelXmppServiceSession *session = ZelXmppServiceFindJingleSession(s, &j->sid)) {
        // A session answers only the peer it was negotiated with.
        if (hasFrom && FromPeer(session, &a->from, s->allocator)) {
            session->ops->ProcessJingle(session, request, response);
        } else {
            ZEL_LOG_DEBUG(Signaling(), kFile, "Jingle request for session %s from %s refused", ZelStringCStr(&j->sid), TextOf(&a->from));
            // The refused sender gets the same answer as for a sid that does not exist.
            UnknownSession(s, response);
        }
        // Gives back the reference taken by the lookup, on the served and the refused path alike.
        session->ops->RemoveReference(session);
        return;
    }
    if (j->action != ZEL_JINGLEATTRSACTION_SessionInitiate || !hasFrom) {
        UnknownSession(s, response);
        return;
    }
    // The factory and its data are copied under one lock so that they belong together. The factory
    // is called after the unlock, so whatever it does is not done while sessionMutex is held.
    ZelMutexLock(&s->sessionMutex);
    const ZelXmppSessionFactory factory = s->sessionFactory;
    void *data = s->sessionFactoryData;
    ZelMutexUnlock(&s->sessionMutex);
    if (factory == nullptr) {
        Fail(s, response, kFeatureNotImplemented, kCancel);
        return;
    }
    // The caller's roster entry, when the login has one, goes with the session: the call and its
    // invitation name who is calling.
    ZelContact known;
    // The contact is constructed only when the lookup succeeds, so both its use and its Destruct
    // depend on this flag.
    const bool hasContact = ZelXmppServiceFindContact(s, &known, &a->from) != nullptr;
    ZelXmppServiceSession *session = factory(s, &j->sid, &a->from, hasContact ? &known : nullptr, data);
    // The contact dies right after the factory returns, so a factory must take what it needs from
    // it and must not keep the pointer.
    if (hasContact) ZelContactDestruct(&known);
    // The session is registered before it sees the request, so a later request with the same sid
    // finds it. If registration fails the session is shut down before its reference is dropped,
    // and the caller is told to try again later.
    if (session == nullptr || !ZelXmppServiceAddJingleSession(s, session, &j->sid)) {
        if (session != nullptr) {
            session->ops->Shutdown(session);
            session->ops->RemoveReference(session);
        }
        Fail(s, response, 6 /* internal-server-error */, ZEL_XMPPSTANZAERRORATTRSTYPE_Wait);
        return;
    }
    session->ops->ProcessJingle(session, request, response);
    session->ops->RemoveReference(session);
}

// ---- Roster pushes ----

// A push is the account's own: without a sender, or from the account's bare JID.
bool OwnRosterPush(ZelXmppService *s, const ZelXmppIqAttrsImpl *a)
{
    // Bit 1 guards the sender. An empty sender is treated like a missing one and accepted as the
    // account's own server.
    if ((a->presence[0] & 1u) == 0 || ZelStringLength(&a->from) == 0) return true;
    // The lock covers the reading of ownJid, which belongs to the connection's state.
    ZelMutexLock(&s->connection.stateMutex);
    ZelString own, from;
    bool same = false;
    if (ZelXmppJidConstructNormalized(&own, &s->connection.ownJid) != nullptr) {
        // Only the own address is cut to its bare form. For an own JID user@host/desk, a push from
        // user@host matches, while one from user@host/phone does not. A failure on either side
        // leaves same false, and the push is refused.
        if (ZelXmppJidToBare(&own) && ZelXmppJidConstructNormalized(&from, &a->from) != nullptr) {
            same = ZelStringEqual(&own, &from);
            ZelStringDestruct(&from);
        }
        ZelStringDestruct(&own);
    }
    ZelMutexUnlock(&s->connection.stateMutex);
    return same;
}

} // namespace

// Clears the discovery state of an earlier session before a new discovery starts. In the other
// order the reset would wipe out the count of requests just sent, and ZelXmppServiceOnRequest
// relies on both fields to judge an UpdateDisco.
void ZelXmppServiceOnConnected(ZelXmppStanzaHandler *handler)
{
    ZelXmppService *s = Of(handler);
    ZelMutexLock(&s->servicesMutex);
    s->outstandingDiscovery = 0;
    s->discoveryComplete = false;
    ZelMutexUnlock(&s->servicesMutex);
    ZEL_LOG_DEBUG(Signaling(), kFile, "Session up for %s", TextOf(ZelXmppSignalingConnectionGetLocalJid(&s->connection)));
    ZelXmppServiceStartDiscovery(s);
    // The roster belongs to a user account, so it is asked for only by a client login and not over
    // a component connection.
    if (s->role == ZEL_XMPPSERVICEROLE_Client && !s->connection.component) ZelXmppServiceContactsGetRoster(s);
}

// On a component connection the hosted rooms get the presence, and no membership or contact is
// consulted. On a client connection a room membership is tried first, and only presences from
// elsewhere reach the contacts, so room occupants do not appear as contacts.
void ZelXmppServiceOnPresence(ZelXmppStanzaHandler *handler, const ZelXmppPresence *presence)
{
    ZelXmppService *s = Of(handler);
    const ZelXmppPresenceAttrsImpl *a = Attrs(presence);
    if ((a->presence[0] & 1u) == 0 || ZelStringLength(&a->from) == 0) return;
    if (s->connection.component) {
        if (s->role == ZEL_XMPPSERVICEROLE_Room) ZelXmppRoomServiceProcessPresence(&s->roomService, presence);
        else ZEL_LOG_DEBUG(Signaling(), kFile, "Presence from %s: no room is hosted here", ZelStringCStr(&a->from));
        return;
    }
    if (ZelXmppMembership *m = ZelXmppServiceFindMembership(s, &a->from)) {
        m->ops->ProcessPresence(m, presence);
        m->ops->RemoveReference(m);
        return;
    }
    ZelXmppServiceContactsProcessPresence(s, presence);
}

// Filters first, then offers the message to the hosted rooms or the memberships, and only what
// neither takes reaches the listeners. Pointers collected on the way refer into the message, so
// listeners get data that is valid during the call only.
void ZelXmppServiceOnMessage(ZelXmppStanzaHandler *handler, const ZelXmppMessage *message)
{
    ZelXmppService *s = Of(handler);
    ZelAllocator *alloc = s->allocator;
    const ZelXmppMessageAttrsImpl *a = Attrs(message);
    // Routing, sender names and receipts all depend on the sender, so a message without one is
    // dropped.
    if ((a->presence[0] & 1u) == 0 || ZelStringLength(&a->from) == 0) return;
    // An error reports on an earlier message and may repeat its body. Dropping it here keeps it
    // from showing up as new chat or being answered with a receipt.
    if ((a->presence[0] & 8u) != 0 && a->type == ZEL_XMPPMESSAGEATTRSTYPE_Error) return;
    if (s->connection.component) {
        if (s->role == ZEL_XMPPSERVICEROLE_Room) ZelXmppRoomServiceProcessMessage(&s->roomService, message);
        else ZEL_LOG_DEBUG(Signaling(), kFile, "Message from %s: no room is hosted here", ZelStringCStr(&a->from));
        return;
    }
    if (RouteToRooms(s, message)) return;

    // What the message carries for the listeners: the first of each.
    const ZelXmppMessageS0Impl *s0 = ZelXmppMessageS0GetImpl_(&ZelXmppMessageGetImpl_(message)->S0);
    const ZelString *body = nullptr;
    const ZelString *receivedId = nullptr;
    const ZelXmppFeccMessage *fecc = nullptr;
    bool receiptRequested = false;
    if ((s0->presence[0] & 1u) != 0) {
        for (ZelSizeT i = 0; i < ZelVector_ZelXmppMessageS0C0Size(&s0->S0C0); ++i) {
            const ZelXmppMessageS0C0Impl *c = ZelXmppMessageS0C0GetImpl_(ZelVector_ZelXmppMessageS0C0At(&s0->S0C0, i));
            switch (c->choice) {
            case ZEL_XMPPMESSAGES0C0_Body:
                if (body == nullptr) body = &ZelXmppBodyGetImpl_(&c->value.body)->text;
                break;
            case ZEL_XMPPMESSAGES0C0_Request: receiptRequested = true; break;
            case ZEL_XMPPMESSAGES0C0_Received:
                if (receivedId == nullptr)
                    receivedId = &ZelXmppMessageReceiptsReceivedAttrsGetImpl_(&ZelXmppMessageReceiptsReceivedGetImpl_(&c->value.received)->attrs)->id;
                break;
            case ZEL_XMPPMESSAGES0C0_Fecc:
                if (fecc == nullptr) fecc = &c->value.fecc;
                break;
            default: break;
            }
        }
    }
    // A receipt request alone is not enough to go on, since a receipt is sent only after a body
    // has been delivered.
    if (body == nullptr && receivedId == nullptr && fecc == nullptr) {
        ZEL_LOG_DEBUG(Signaling(), kFile, "Message from %s carries nothing for a listener", ZelStringCStr(&a->from));
        return;
    }

    // A sender with a node is a user; others (servers, components) are passed on unnamed.
    ZelString node, bare;
    ZelStringConstructDefault(&node, alloc);
    ZelStringConstructDefault(&bare, alloc);
    // For user@host/desk the listener gets the full address and the bare user@host. For a plain
    // host the node is empty and both pointers are null. Both strings are constructed beforehand
    // so that they can be destructed whatever the split did.
    const bool user = ZelXmppJidSplit(&a->from, &bare, &node, nullptr, nullptr) && ZelStringLength(&node) != 0;
    const char *senderJid = user ? ZelStringCStr(&a->from) : nullptr;
    // Points into bare, which must therefore stay alive until the listener calls below are done.
    const char *senderBare = user ? ZelStringCStr(&bare) : nullptr;

    // Held across both listener calls and the sending of the receipt, so a listener runs with
    // listenerMutex taken and should return quickly.
    ZelMutexLock(&s->listenerMutex);
    if (s->chatListener != nullptr && body != nullptr) {
        ZelChatMessage chat;
        if (ZelChatMessageConstruct(&chat, senderJid, senderBare, false, nullptr, nullptr, ZEL_CHATMESSAGESENDERTYPE_System, ZelStringCStr(body),
                                    ZEL_CHATMESSAGETYPE_Chat, nullptr, alloc) != nullptr) {
            // The listener gets the address of this flag and can clear it to withhold the receipt.
            // If it leaves the flag alone, a requested receipt is sent.
            ZelBool sendReceipt = true;
            (*s->chatListener)->Event1(s->chatListener, reinterpret_cast<uintptr_t>(&chat), reinterpret_cast<uintptr_t>(&sendReceipt));
            // The receipt needs four things: the sender asked for it, the listener did not object,
            // the id is present and it is not empty. Without a chat listener nothing is sent, so a
            // receipt means the message reached one.
            if (receiptRequested && sendReceipt && (a->presence[0] & 2u) != 0 && ZelStringLength(&a->id) != 0) SendReceipt(s, &a->from, &a->id);
            ZelSharedPtrDestruct(&chat);
        }
    } else if (s->chatListener != nullptr && receivedId != nullptr) {
        (*s->chatListener)->Event2(s->chatListener, reinterpret_cast<uintptr_t>(&a->from), static_cast<uintptr_t>(ReceiptId(receivedId)), 0);
    }
    if (s->feccListener != nullptr && fecc != nullptr) {
        ZelVector_ZelFeccCommand commands;
        ZelVector_ZelFeccCommandConstruct(&commands, alloc);
        const ZelString *target = nullptr;
        FeccCommands(fecc, &commands, &target);
        ZelFeccMessage m;
        // If no command could be made, the listener is not called at all. Once there is at least
        // one, FeccCommands has also set the target. The test order matters, because the message
        // is constructed only for a list with content.
        if (!ZelVector_ZelFeccCommandEmpty(&commands) &&
            ZelFeccMessageConstruct(&m, senderJid, senderBare, false, nullptr, target, &commands, alloc) != nullptr) {
            (*s->feccListener)->Command(s->feccListener, &m);
            ZelSharedPtrDestruct(&m);
        }
        ZelVector_ZelFeccCommandDestruct(&commands);
    }
    ZelMutexUnlock(&s->listenerMutex);
    ZelStringDestruct(&bare);
    ZelStringDestruct(&node);
}

namespace {

// A room of the component, as the room listener describes it: the room's identity named by its
// name, its two features and its configuration as an information form. False when the listener
// has no such room for the requester (or memory runs out).
bool DescribeRoom(ZelXmppService *s, const ZelString *room, const ZelString *requester, ZelXmppIq *response)
{
    static const Description kRoomOfComponent = {{{"conference", "text"}}, {kDiscoInfo, kMuc}};
    ZelAllocator *alloc = s->allocator;
    ZelRoomProperties properties;
    if (ZelRoomPropertiesConstruct(&properties, alloc) == nullptr) return false;
    // The listener decides per requester whether the room exists for it. If it says no, the steps
    // below are skipped and only the cleanup runs.
    bool ok = ZelXmppRoomServiceGetRoomProperties(&s->roomService, room, requester, &properties);
    ZelVector_ZelXmppDataField fields;
    ZelVector_ZelXmppDataFieldConstruct(&fields, alloc);
    ZelXmppDataElement form;
    // The form is constructed last in this chain, so it is alive exactly when the block is
    // entered. The block must release it, whether or not the answer could be built.
    if (ok && (ok = ZelXmppRoomFormFromProperties(&properties, &fields, true, nullptr, alloc) && ZelXmppDataElementConstruct(&form, alloc) != nullptr)) {
        ok = ZelXmppDataElementSetType(&form, ZEL_XMPPDATAELEMENTATTRSTYPE_Result) != nullptr &&
             (ZelVector_ZelXmppDataFieldEmpty(&fields) || ZelXmppDataElementSetField(&form, &fields) != nullptr) &&
             BuildDescription(s, kRoomOfComponent, response, &properties.name, &form);
        ZelXmppDataElementDestruct(&form);
    }
    ZelVector_ZelXmppDataFieldDestruct(&fields);
    ZelRoomPropertiesDestruct(&properties);
    return ok;
}

} // namespace

// For a room component the addressee decides: host gives the component's own description,
// room@host that of the room, and room@host/nick an error. Other roles describe themselves
// whatever the address was.
void ZelXmppServiceDescribeSelf(ZelXmppService *s, const ZelXmppIq *request, ZelXmppIq *response)
{
    if (s->role == ZEL_XMPPSERVICEROLE_Room) {
        // A request to a room of the component: the bare room is described by the room listener,
        // an occupant of it by nothing.
        const ZelXmppIqAttrsImpl *a = Attrs(request);
        ZelString room, node, resource, requester;
        // All four start out empty so that the loop further down can release them, whichever of
        // them the splits filled.
        for (ZelString *x : {&room, &node, &resource, &requester}) ZelStringConstructDefault(x, s->allocator);
        const bool toRoom = (a->presence[0] & 2u) != 0 && ZelXmppJidSplit(&a->to, &room, &node, nullptr, &resource) && ZelStringLength(&node) != 0;
        bool described = false;
        if (toRoom && ZelStringLength(&resource) == 0) {
            // Only the bare address of the requester is kept. Without a sender it stays empty, and
            // the room listener is still asked.
            if ((a->presence[0] & 1u) != 0) (void)ZelXmppJidSplit(&a->from, &requester, nullptr, nullptr, nullptr);
            described = DescribeRoom(s, &room, &requester, response);
        }
        for (ZelString *x : {&room, &node, &resource, &requester}) ZelStringDestruct(x);
        if (toRoom) {
            // An occupant, a room unknown to the listener and a failure while building all get the
            // same answer. The return below keeps such a request from being answered with the
            // description of the component.
            if (!described) Fail(s, response, kServiceUnavailable, kCancel);
            return;
        }
    }
    if (!BuildDescription(s, DescriptionOf(s->role), response)) Fail(s, response, 6 /* internal-server-error */, ZEL_XMPPSTANZAERRORATTRSTYPE_Wait);
}

// The response starts as an empty result, and a case that leaves it alone thereby answers with
// success. A case that does not serve the request must therefore set an error, or the sender will
// believe it was carried out.
void ZelXmppServiceOnRequest(ZelXmppStanzaHandler *handler, const ZelXmppIq *request, ZelXmppIq *response)
{
    ZelXmppService *s = Of(handler);
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(request)->S0);
    if ((s0->presence[0] & 1u) == 0) return; // no content: the empty result
    const ZelXmppIqAttrsImpl *a = Attrs(request);
    const bool hasFrom = (a->presence[0] & 1u) != 0 && ZelStringLength(&a->from) != 0;
    const bool hasTo = (a->presence[0] & 2u) != 0 && ZelStringLength(&a->to) != 0;
    const ZelXmppIqContentImpl *c = ZelXmppIqContentGetImpl_(&s0->content);
    switch (c->choice) {
    case ZEL_XMPPIQCONTENT_Commands: ZelXmppSignalingStackProcessCommands(&s->stack, &s->connection, request, response); break;
    case ZEL_XMPPIQCONTENT_DiscoInfoQuery: ZelXmppServiceDescribeSelf(s, request, response); break;
    case ZEL_XMPPIQCONTENT_DiscoItemsQuery: EmptyDiscoItems(s, response); break;
    case ZEL_XMPPIQCONTENT_Hello:
        ZelMutexLock(&s->listenerMutex);
        // Without a sender or a listener the hello is ignored, but the sender still gets the empty
        // result. The listener runs with listenerMutex held.
        if (hasFrom && s->helloListener != nullptr) s->helloListener->ops->Hello(s->helloListener, &a->from, &c->value.hello);
        ZelMutexUnlock(&s->listenerMutex);
        break;
    case ZEL_XMPPIQCONTENT_Identify:
        // A services component says who it is to whoever asks.
        if (s->role == ZEL_XMPPSERVICEROLE_Services && hasFrom) ZelXmppServiceSendHello(s, &a->from);
        else ZEL_LOG_DEBUG(Signaling(), kFile, "Identify from %s answered without a hello", TextOf(&a->from));
        break;
    case ZEL_XMPPIQCONTENT_Jingle: RouteJingle(s, request, response, &c->value.jingle); break;
    case ZEL_XMPPIQCONTENT_MucAdminQuery:
    case ZEL_XMPPIQCONTENT_MucOwnerQuery:
    case ZEL_XMPPIQCONTENT_Unique:
        // The order of the tests decides the error. On a client connection it is bad-request with
        // cancel, on a component with a missing address bad-request with modify, and on a
        // component of another role feature-not-implemented. The room service is therefore called
        // only with both addresses present.
        if (!s->connection.component) Fail(s, response, kBadRequest, kCancel);
        else if (!hasFrom || !hasTo) Fail(s, response, kBadRequest, kModify);
        else if (s->role != ZEL_XMPPSERVICEROLE_Room) Fail(s, response, kFeatureNotImplemented, kCancel); // no room is hosted here
        else if (c->choice == ZEL_XMPPIQCONTENT_MucAdminQuery) ZelXmppRoomServiceProcessMucAdminQuery(&s->roomService, request, response);
        else if (c->choice == ZEL_XMPPIQCONTENT_MucOwnerQuery) ZelXmppRoomServiceProcessMucOwnerQuery(&s->roomService, request, response);
        else ZelXmppRoomServiceProcessUniqueQuery(&s->roomService, request, response);
        break;
    // Nothing is done for it, and the sender gets the empty result. Start, in contrast, is handed
    // to the room service.
    case ZEL_XMPPIQCONTENT_Stop: break;
    case ZEL_XMPPIQCONTENT_MucHistoryQuery:
    case ZEL_XMPPIQCONTENT_MessageCursorQuery:
    case ZEL_XMPPIQCONTENT_Start:
        // Unlike the room administration queries above, the addresses are not checked here before
        // the room service is called.
        if (!s->connection.component || s->role != ZEL_XMPPSERVICEROLE_Room) Fail(s, response, kFeatureNotImplemented, kCancel); // no room is hosted here
        else if (c->choice == ZEL_XMPPIQCONTENT_MucHistoryQuery) ZelXmppRoomServiceProcessMucHistoryQuery(&s->roomService, request, response);
        else if (c->choice == ZEL_XMPPIQCONTENT_MessageCursorQuery) ZelXmppRoomServiceProcessMessageCursorQuery(&s->roomService, request, response);
        else ZelXmppRoomServiceProcessMediaStart(&s->roomService, request, response);
        break;
    case ZEL_XMPPIQCONTENT_Conf:
    case ZEL_XMPPIQCONTENT_State: {
        // Memberships belong to a client, so other roles refuse before the sender is even looked
        // at.
        if (s->role != ZEL_XMPPSERVICEROLE_Client) {
            Fail(s, response, kFeatureNotImplemented, kCancel);
            break;
        }
        if (!hasFrom) {
            Fail(s, response, kBadRequest, kCancel);
            break;
        }
        // Only the component of a room the user is in may speak of its media.
        ZelXmppMembership *m = ZelXmppServiceFindMembership(s, &a->from);
        if (m == nullptr) {
            Fail(s, response, kItemNotFound, kCancel);
            break;
        }
        m->ops->ProcessMediaRequest(m, request, response);
        m->ops->RemoveReference(m);
        break;
    }
    // The empty result is the whole answer to a ping.
    case ZEL_XMPPIQCONTENT_Ping: break;
    case ZEL_XMPPIQCONTENT_SearchQuery:
        // The room directory of a room component; nothing else searches here.
        if (s->connection.component && s->role == ZEL_XMPPSERVICEROLE_Room) ZelXmppRoomServiceProcessSearchQuery(&s->roomService, request, response);
        else Fail(s, response, kFeatureNotImplemented, kCancel);
        break;
    case ZEL_XMPPIQCONTENT_AdvancedSearchQuery:
        if (s->connection.component && s->role == ZEL_XMPPSERVICEROLE_Room) ZelXmppRoomServiceProcessAdvancedSearchQuery(&s->roomService, request, response);
        else Fail(s, response, kFeatureNotImplemented, kCancel);
        break;
    case ZEL_XMPPIQCONTENT_Request:
    case ZEL_XMPPIQCONTENT_Notify: ZelXmppComponentManagement2ProcessIq(&s->componentManagement, request, response); break;
    case ZEL_XMPPIQCONTENT_RosterQuery:
        if (!OwnRosterPush(s, a)) {
            ZEL_LOG_DEBUG(Signaling(), kFile, "Roster push from %s ignored", ZelStringCStr(&a->from));
            Fail(s, response, kServiceUnavailable, kCancel);
        } else if (a->type == ZEL_XMPPIQATTRSTYPE_Set) {
            ZelXmppServiceContactsProcessRosterPush(s, request);
        }
        break;
    case ZEL_XMPPIQCONTENT_UpdateDisco: {
        // What the sender offers changed: ask it again, once discovery has run this session
        // (before that the walk will reach it anyway).
        if ((a->presence[0] & 1u) == 0 || ZelStringLength(&a->from) == 0) break;
        ZelMutexLock(&s->servicesMutex);
        // Both fields are needed: with 2 requests outstanding discovery is under way but not
        // complete, and once it is complete the count may be 0. Just after
        // ZelXmppServiceOnConnected has reset them both tests fail, and the update is ignored.
        const bool ran = s->discoveryComplete || s->outstandingDiscovery != 0;
        ZelMutexUnlock(&s->servicesMutex);
        ZEL_LOG_DEBUG(Signaling(), kFile, "Discovery update from %s%s", TextOf(&a->from), ran ? "" : " before discovery: ignored");
        // Called after the unlock, with the answer kept in ran, so servicesMutex is not held while
        // the request is made.
        if (ran) ZelXmppServiceDiscoverInfo(s, &a->from);
        break;
    }
    default:
        // Component messages, searches, cursors, media start and history are served by the parts
        // that host rooms and components; everything else is not served at all.
        Fail(s, response, kFeatureNotImplemented, kCancel);
        break;
    }
}
