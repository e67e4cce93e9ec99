// What the parts of a room's membership share: the membership record, its occupants, its
// references, and the helpers more than one part calls. Not part of the installed interface.
#ifndef ZEL_XMPP_PLUGIN_XMPP_MEMBERSHIP_INTERNAL_H
#define ZEL_XMPP_PLUGIN_XMPP_MEMBERSHIP_INTERNAL_H

#include "Xmpp/PlugIn/ZelXmppMembership.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelAssert.h"
#include "Os/ZelCallbackGuard.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "Xmpp/PlugIn/ZelXmppTranslation.h"
#include "Xmpp/ZelXmppDateTime.h"
#include "Utils/ZelStdCLib.h"
#include "Xmpp/ZelXmppJid.h"
#include "Xsd/ZelXmppChatStateXsd.h"
#include "Xsd/ZelXmppConferenceXsd.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppDelayXsd.h"
#include "Xsd/ZelXmppDiscoInfoXsd.h"
#include "Xsd/ZelXmppFeccXsd.h"
#include "Xsd/ZelXmppMessageCursorXsd.h"
#include "Xsd/ZelXmppMucAdminXsd.h"
#include "Xsd/ZelXmppMucHistoryXsd.h"
#include "Xsd/ZelXmppMessageReceiptsXsd.h"
#include "Xsd/ZelXmppMucMediaXsd.h"
#include "Xsd/ZelXmppMucOwnerXsd.h"
#include "Xsd/ZelXmppMucUniqueXsd.h"
#include "Xsd/ZelXmppMucUserXsd.h"
#include "Xsd/ZelXmppMucXsd.h"
#include "Xsd/ZelXmppPingXsd.h"


namespace zel::xmppmembership {

constexpr const char *kMembershipFile = "Xmpp/PlugIn/ZelXmppMembership";

using zel::protocolstack::Signaling;

// One other occupant of the room.
struct Occupant {
    ZelString nick;
    ZelString jid;     // real full JID, normalised, or empty
    ZelString bareJid; // the real JID made bare, or empty
    ZelString displayName;
    bool anonymous;
};

struct Membership {
    ZelXmppMembership route; // what the service routes to; first
    ZelRefCounted header;
    ZelRoomMembership iface;
    ZelMutex mutex;
    ZelVector_ZelIdentity identities;
    ZelString displayName;
    ZelString nickname;
    ZelString mucService;
    bool uniqueSupported;
    ZelString roomJid;
    ZelString occupantJid;
    ZelString inviterJid;
    ZelString inviteReason;
    bool inviteMediated;
    ZelVector_ZelString pendingInvites; // (invitee, reason) pairs
    ZelUnordered_ZelString__ZelVoidPtr occupants; // occupant JID -> Occupant
    ZelCallbackGate callbackGate;
    ZelInt roomState;
    ZelInt enterRequest;
    ZelTimer pingTimer;
    bool hasTimer;
    bool pingAnswered;
    // While a re-made room's configuration is on its way, its entry is not yet reported: the
    // subject that ends the entry waits here for it.
    bool reconfiguring;
    bool subjectHeld;
    ZelString heldSubject;
    ZelRoomProperties roomProperties;
    ZelBitSet configFields;
    ZelRoomMembershipListener *listener;
    // The room's media: the route from the component, the session to the router and the
    // conference member over it.
    ZelInt sessionState;
    bool mediaRequested;
    bool mediaWasEnabled;
    ZelInt mediaFailReason;
    ZelInt mediaEndReason;
    ZelXmppMucMediaStart mediaStart;
    bool hasMediaStart;
    ZelString reflectorJid;
    ZelString conferenceId;
    ZelSignalingSession *session;       // the Jingle session to the router, one reference
    ZelConfMembership *confMembership;  // the conference member over it, one reference
    const ZelSignalingSessionListenerOps *sessionListener; // what the session calls
    const ZelConfMembershipListenerOps *confListener;      // what the conference member calls
    // Conference control kept until the media connects.
    ZelUint32 maxAudioSources;
    ZelUint32 selfViewPolicy;
    ZelUint32 dynamicViewPolicy;
    ZelUint32 ghostMode;
    ZelXmppMembershipJoinOptions joinOptions;
    ZelXmppService *service;
    ZelAllocator *allocator;
};

inline Membership *Of(ZelRoomMembership *i) { return reinterpret_cast<Membership *>(reinterpret_cast<char *>(i) - offsetof(Membership, iface)); }
inline Membership *Of(ZelXmppMembership *r) { return reinterpret_cast<Membership *>(r); }
inline Membership *OfHeader(ZelRefCounted *h) { return reinterpret_cast<Membership *>(reinterpret_cast<char *>(h) - offsetof(Membership, header)); }

inline void Retain(Membership *m) { ZelRefCountedRetain(&m->header); }
inline void Release(Membership *m) { ZelRefCountedRelease(&m->header); }
// A reference for a caller that holds none (the timer): none once the count reached 0.
inline bool TryRetain(Membership *m)
{
    ZelInt32 count = __atomic_load_n(&m->header.refCount, __ATOMIC_ACQUIRE);
    while (count > 0)
        if (__atomic_compare_exchange_n(&m->header.refCount, &count, count + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return true;
    return false;
}

inline ZelXmppSignalingConnection *ConnectionOf(Membership *m) { return &m->service->connection; }

// Calls the listener through the callback gate (no call once Shutdown closed it).
template <typename F> void Tell(Membership *m, F call)
{
    ZelMutexLock(&m->mutex);
    ZelRoomMembershipListener *l = m->listener;
    ZelMutexUnlock(&m->mutex);
    if (l == nullptr || !ZelCallbackGateEnter(&m->callbackGate)) return;
    call(*l, l);
    ZelCallbackGateLeave(&m->callbackGate);
}

// What Leave and DisableMedia do to a session under way (under the mutex): the conference
// left, a session being initiated ended; what to do once unlocked is returned.
struct MediaStop {
    ZelConfMembership *leave = nullptr;
    ZelSignalingSession *terminate = nullptr;
};

constexpr const char *kSetResultTexts[] = {"OK",          "No Response", "Conflict",
                                           "Unauthorized", "Not Acceptable", "Not Allowed",
                                           "Miscellaneous Local Error", "Miscellaneous Remote Error"};
constexpr const char *kGetResultTexts[] = {"OK", "No Response", "Unauthorized", "Miscellaneous Local Error", "Miscellaneous Remote Error"};

// The listeners the membership hands the media session and the conference member.
extern const ZelSignalingSessionListenerOps kSessionListenerOps;
extern const ZelConfMembershipListenerOps kConfListenerOps;

// The object, its stanzas and its route.
bool Bare(ZelString *out, const ZelString *jid);
bool SameJid(const ZelString *jid, const ZelString *normalized);
std::string ResourceOf(const ZelString *jid);
bool FindContact(ZelXmppService *s, const ZelString *bare, ZelContact *out);
std::string InviteTarget(ZelXmppService *s, const ZelString *user);
void TellEnterResult(Membership *m, ZelInt result);
bool SendPresence(Membership *m, const ZelString *to, ZelInt type, const ZelVector_ZelXmppPresenceC0 *children);
bool SendUnavailable(Membership *m, const ZelString *to);
bool SendMessage(Membership *m, const ZelString *to, ZelInt type, const ZelVector_ZelXmppMessageS0C0 *payload,
                 const ZelVector_ZelXmppMessageS0C1 *extensions);
bool SendIq(Membership *m, const ZelString *to, ZelXmppIqAttrsType type, ZelXmppIqContent *content, ZelXmppIqCallback callback);
const ZelXmppIqContentImpl *ResultContent(const ZelXmppIq *response);
bool IsResult(const ZelXmppIq *response);
bool PushPayload(ZelVector_ZelXmppMessageS0C0 *v, ZelXmppMessageS0C0 *c, bool built);
bool PushExtension(ZelVector_ZelXmppMessageS0C1 *v, ZelXmppMessageS0C1 *c, bool built);
bool PushPresenceChild(ZelVector_ZelXmppPresenceC0 *v, ZelXmppPresenceC0 *c, bool built);
bool PushChatState(ZelVector_ZelXmppMessageS0C0 *v, ZelUint32 state, ZelAllocator *a);

// Entry.
bool HasFeature(Membership *m, ZelUint bit);
bool SendJoin(Membership *m);
void Unregister(Membership *m);
void Joined(Membership *m, bool created);
bool Reconfigure(Membership *m);
bool SendOwnerGet(Membership *m);
void CreationDone(Membership *m);
void CreationFailed(Membership *m);
bool SendRoomDisco(Membership *m);
/* Its answer (data: the membership, whose reference the request held). */
void ProcessRoomDisco(ZelTransaction *transaction, const ZelXmppIq *response, void *data);
ZelBool Create(ZelRoomMembership *i, ZelRoomMembershipListener *listener);
ZelBool Enter(ZelRoomMembership *i, ZelRoomMembershipListener *listener);
ZelBool Leave(ZelRoomMembership *i);
void Shutdown(ZelRoomMembership *i);
const ZelString *GetId(ZelRoomMembership *i);
const ZelString *GetName(ZelRoomMembership *i);

// Occupants and presences.
Occupant *FindOccupant(Membership *m, const ZelString *occupantJid);
void ClearOccupants(Membership *m);
bool MakeOccupant(Membership *m, const Occupant *o, ZelOccupant *out);
bool MakeSelfOccupant(Membership *m, ZelOccupant *out);
MediaStop MediaGoesWithTheRoom(Membership *m);
void ProcessPresence(ZelXmppMembership *route, const ZelXmppPresence *presence);
ZelBool SetPresence(ZelRoomMembership *i, ZelContactPresenceState show, const ZelString *status);

// Chat.
void SendQueuedInvitations(Membership *m, ZelVector_ZelString *pairs);
void RaiseInvitation(Membership *m);
bool AuthorOccupant(Membership *m, const ZelString *sender, const ZelString *realJid, ZelOccupant *out);
void ProcessMessage(ZelXmppMembership *route, const ZelXmppMessage *message);
void ProcessMediaRequest(ZelXmppMembership *route, const ZelXmppIq *request, ZelXmppIq *);
ZelBool Invite(ZelRoomMembership *i, const ZelString *user, const ZelString *reason);
ZelBool InviteN(ZelRoomMembership *i, const ZelVector_ZelString *users, const ZelString *reason);
ZelBool RejectIncoming(ZelRoomMembership *i);
ZelBool SetSubject(ZelRoomMembership *i, const ZelString *subject);
ZelBool SendRoomMessage(ZelRoomMembership *i, const ZelString *text);
ZelBool SendMessageAcknowledged(ZelRoomMembership *i, ZelInt64 id);
ZelBool SendTypingIndication(ZelRoomMembership *i, ZelUint32 state);

// The media session.
void SetSessionState(Membership *m, ZelInt state);
void GetConferenceFailed(Membership *m);
void SendGetConference(Membership *m);
void ProcessConference(Membership *m, const ZelXmppMucMediaConference *conf);
ZelBool AcquireMediaRoute(ZelRoomMembership *i, const ZelVector_ZelNetworkInterface *interfaces, const ZelLocation *location);
Membership *OfConfListener(ZelConfMembershipListener *l);
void ShutdownMedia(Membership *m);
void EndConference(Membership *m, ZelConfMembership **conf, ZelSignalingSession **session);
void FinishConference(Membership *m, ZelConfMembership *conf, ZelSignalingSession *session);
ZelBool StartMedia(ZelRoomMembership *i, const ZelCapabilities *capabilities, const ZelReflectorInfo *);
MediaStop StopSessionUnderWay(Membership *m, bool initiatingToo);
void RunMediaStop(Membership *m, const MediaStop &stop);
ZelBool DisableMedia(ZelRoomMembership *i);
ZelBool GetRemoteIdentities(ZelRoomMembership *i, ZelVector_ZelIdentity *out);
void UpdateLocalCapabilities(ZelRoomMembership *i, const ZelCapabilities *capabilities);

// The conference member.
void LeaveConference(Membership *m, ZelConfMembership *conf);
ZelBool ShowSource(ZelRoomMembership *i, const ZelSource *source, const ZelSourceShowParameters *p);
ZelBool HideSource(ZelRoomMembership *i, const ZelSource *source);
ZelBool AutoShowSource(ZelRoomMembership *i, const ZelSource *source);
ZelBool SetMaxAudioSources(ZelRoomMembership *i, ZelUint32 count);
ZelBool SelectVideoGenerations(ZelRoomMembership *i, const ZelSourceShowParameters *p, ZelUint32 a, ZelBool show, ZelUint32 b, ZelUint32 d,
                               ZelBool flag);
ZelBool SetSelfViewPolicy(ZelRoomMembership *i, ZelUint32 policy);
ZelBool SetDynamicViewPolicy(ZelRoomMembership *i, ZelUint32 policy);
ZelBool SetGhostMode(ZelRoomMembership *i, ZelUint32 mode);
ZelBool SetParticipantBlocks(ZelRoomMembership *i, const void *blocks);

// Room features.
ZelBool SetProperties(ZelRoomMembership *i, const ZelRoomProperties *properties, ZelRoomMembershipResultCallback callback, void *data);
ZelBool GetProperties(ZelRoomMembership *i, ZelRoomMembershipPropertiesCallback callback, void *data);
ZelBool SetClearances(ZelRoomMembership *i, const void *list, ZelRoomMembershipResultCallback callback, void *data);
ZelBool GetUsersByClearance(ZelRoomMembership *i, ZelUint32 clearance, void *callback, void *data);
ZelBool KickParticipant(ZelRoomMembership *i, const ZelString *name, const ZelString *reason);
ZelBool GetHistory(ZelRoomMembership *i, const ZelRoomHistoryQuery *range, ZelRoomMembershipHistoryCallback callback, void *data);
ZelBool GetMessageCursor(ZelRoomMembership *i, void *callback, void *data);
ZelBool ControlCamera(ZelRoomMembership *i, const ZelString *name, const ZelString *source, const void *list);
ZelBool SetDisplayName(ZelRoomMembership *i, const ZelString *name);
ZelBool SetIdentities(ZelRoomMembership *i, const ZelVector_ZelIdentity *identities);
ZelBool SetJoinOptions(ZelRoomMembership *i, const void *options);
ZelBool SupportsHistory(ZelRoomMembership *i);
ZelBool SupportsMessageReceipts(ZelRoomMembership *i);
ZelBool SupportsMessageCursor(ZelRoomMembership *i);
ZelBool SetFavorite(ZelRoomMembership *, ZelBool);
ZelBool Delete(ZelRoomMembership *);

} // namespace zel::xmppmembership

#endif
