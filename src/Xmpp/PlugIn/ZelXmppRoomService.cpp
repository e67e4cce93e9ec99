/*
 * Connects the chat rooms of an XMPP component to a listener that holds the room logic. Incoming
 * presences, messages and IQs are checked, their JIDs split, and handed to the listener as plain
 * calls; its answers come back as result codes, filled vectors or calls on the service's
 * operations table, and are written out as stanzas on the signaling connection. The IQ handlers
 * fill a response that the caller passes in, and with code 0 and nothing to report they leave it
 * as it came. The listener pointer is read and called under one recursive mutex, so a callback may
 * call back into the service on the same thread. Stanzas are built from the inside out with a
 * running ok flag: a failed step skips the later ones, while parts already constructed are still
 * destructed.
 */
#include "Xmpp/PlugIn/ZelXmppRoomService.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Xmpp/PlugIn/ZelXmppSearchRecords.h"
#include "Xmpp/PlugIn/ZelXmppTranslation.h"
#include "Xmpp/ZelXmppDateTime.h"
#include "Xmpp/ZelXmppJid.h"
#include "Xsd/ZelXmppAddressXsd.h"
#include "Xsd/ZelXmppAdvancedSearchXsd.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppDelayXsd.h"
#include "Xsd/ZelXmppMessageCursorXsd.h"
#include "Xsd/ZelXmppMucAdminXsd.h"
#include "Xsd/ZelXmppMucHistoryXsd.h"
#include "Xsd/ZelXmppMucOwnerXsd.h"
#include "Xsd/ZelXmppMucUserXsd.h"
#include "Xsd/ZelXmppMucXsd.h"
#include "Xsd/ZelXmppResultSetManagementXsd.h"
#include "Xsd/ZelXmppSearchXsd.h"
#include "Xsd/ZelXmppStanzaErrorXsd.h"

namespace {

// The source name given to the log macros, so that log lines from this code can be told apart from
// those of the rest of the stack.
constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppRoomService";
using zel::protocolstack::Signaling;

using RS = ZelXmppRoomService;
// The listener and other callers hold a pointer to the iface member and the cast turns it back
// into the whole service. That holds only while iface is the first member of the struct; putting a
// field in front of it would make each operation below work on wrong memory without a compile
// error.
RS *Of(ZelRoomService *i) { return reinterpret_cast<RS *>(i); }

// Reads the implementation behind the shared pointer without testing it, so a denizen passed in
// must be constructed. The result is borrowed: it is good for as long as the handle, or another
// reference to the same object, lives.
const ZelDenizenImpl *Den(const ZelDenizen *d) { return static_cast<const ZelDenizenImpl *>(ZelSharedPtrGet(d)); }
// The same borrowed view for a dweller, which is a denizen together with its clearance, show and
// status. Code that needs the person behind it goes on with Den(&d->denizen).
const ZelDwellerImpl *Dw(const ZelDweller *d) { return static_cast<const ZelDwellerImpl *>(ZelSharedPtrGet(d)); }

// The occupant JID: the room JID, a slash and the nick.
bool OccupantJid(const ZelDenizen *d, ZelString *out)
{
    // The nick appended is the denizen's nickname, not its name field. Room "lobby@rooms" with
    // nick "ann" gives "lobby@rooms/ann". The assignment comes first, so whatever the string held
    // before is replaced; on false it may hold a part of the JID and must not be sent.
    const ZelDenizenImpl *i = Den(d);
    return ZelStringAssign(out, &i->room) != nullptr && ZelStringAppendCStr(out, "/") != nullptr && ZelStringAppend(out, &i->nickname) != nullptr;
}

// ---- presence ----

bool PushC0(ZelVector_ZelXmppPresenceC0 *children, ZelXmppPresenceC0 *c)
{
    // Takes over the child: it is destructed whether or not the push worked, so the caller must
    // not destruct it again and may construct the next child in the same variable. It must be
    // constructed when passed in, which is why callers test the construct call first in the same
    // && chain.
    const bool ok = ZelVector_ZelXmppPresenceC0PushBack(children, c);
    ZelXmppPresenceC0Destruct(c);
    return ok;
}

// The counterpart of PushC0 for the children of a muc#user element, with the same rule: the child
// is used up by the call, on success and on failure.
bool PushUserC0(ZelVector_ZelXmppMucUserElementC0 *children, ZelXmppMucUserElementC0 *c)
{
    const bool ok = ZelVector_ZelXmppMucUserElementC0PushBack(children, c);
    ZelXmppMucUserElementC0Destruct(c);
    return ok;
}

// Appends one numeric status to the muc#user children, for example 110 to tell a client that the
// presence is its own. The status value is a temporary and is destructed here on both outcomes. On
// false the children may still hold what was added before, so the caller gives up the whole
// stanza.
bool AddStatus(ZelVector_ZelXmppMucUserElementC0 *children, ZelInt code, ZelAllocator *allocator)
{
    ZelXmppMucUserStatus status;
    if (ZelXmppMucUserStatusConstructWithValues(&status, code, allocator) == nullptr) return false;
    ZelXmppMucUserElementC0 c;
    const bool ok = ZelXmppMucUserElementC0ConstructStatus(&c, &status, allocator) != nullptr && PushUserC0(children, &c);
    ZelXmppMucUserStatusDestruct(&status);
    return ok;
}

// The muc#user item of a clearance (role "none" when not available), with the jid when given.
bool AddItem(ZelVector_ZelXmppMucUserElementC0 *children, ZelInt clearance, bool available, const ZelString *jid, const ZelDenizen *booter,
             const char *reason, ZelAllocator *allocator)
{
    // Clearance, one number, is spread over the two XMPP notions of affiliation (lasting) and role
    // (for this visit). The mapping is done once here so that the presences sent below agree with
    // each other.
    ZelXmppMucUserItemAttrsAffiliation affiliation;
    ZelXmppMucUserItemAttrsRole role;
    ZelXmppMucItemFromClearance(clearance, &affiliation, &role);
    // Leaving ends the role but not the affiliation: an occupant that goes offline is still
    // reported with the affiliation its clearance maps to, now with role "none".
    if (!available) role = ZEL_XMPPMUCUSERITEMATTRSROLE_None;
    ZelXmppMucUserItem item;
    if (ZelXmppMucUserItemConstruct(&item, allocator) == nullptr) return false;
    bool ok = ZelXmppMucUserItemSetAffiliation(&item, affiliation) != nullptr && ZelXmppMucUserItemSetRole(&item, role) != nullptr;
    if (ok && jid != nullptr) ok = ZelXmppMucUserItemSetJid(&item, jid) != nullptr;
    // The actor is named by the booter's name field, while occupant JIDs are made from nickname.
    // The actor is copied into the item before it is destructed, and a kick without a known booter
    // simply carries no actor.
    if (ok && booter != nullptr) {
        ZelXmppMucUserActor actor;
        ok = ZelXmppMucUserActorConstruct(&actor, allocator) != nullptr;
        if (ok) {
            ok = ZelXmppMucUserActorSetNick(&actor, &Den(booter)->name) != nullptr && ZelXmppMucUserItemSetActor(&item, &actor) != nullptr;
            ZelXmppMucUserActorDestruct(&actor);
        }
    }
    if (ok && reason != nullptr) ok = ZelXmppMucUserItemSetReasonCStr(&item, reason) != nullptr;
    ZelXmppMucUserElementC0 c;
    // The && order matters: PushUserC0 destructs c, so it may run only after ConstructItem has
    // succeeded. When an earlier step failed, c is never constructed and never touched, while the
    // item, constructed above, is destructed in each case.
    ok = ok && ZelXmppMucUserElementC0ConstructItem(&c, &item, allocator) != nullptr && PushUserC0(children, &c);
    ZelXmppMucUserItemDestruct(&item);
    return ok;
}

// The name the component properties carry, or NULL when they carry none.
const ZelString *PropertiesName(const ZelComponentProperties *properties)
{
    // Three things lead to NULL: no implementation behind the properties, no name present (bit 1
    // of the presence mask), and a name that is present but empty. The pointer returned points
    // into the properties and must not outlive them.
    const ZelComponentPropertiesImpl *p = ZelComponentPropertiesGetImpl_(properties);
    if (p == nullptr) return nullptr;
    const ZelComponentPropertiesS0Impl *s0 = ZelComponentPropertiesS0GetImpl_(&p->content);
    if (s0 == nullptr || (s0->presence[0] & 1u) == 0 || ZelStringLength(&s0->name) == 0) return nullptr;
    return &s0->name;
}

// Sends a presence from the subject's occupant JID to the recipient with the muc#user children.
bool SendPresenceStanza(RS *rs, const ZelDenizen *recipient, const ZelDenizen *subject, const ZelVector_ZelXmppMucUserElementC0 *x,
                        bool available, const ZelDwellerImpl *presence)
{
    // Children go out in a fixed order: show, status, the muc#user element, then the component
    // name. The stanza is from the subject's occupant JID, and to the recipient's full JID, so it
    // reaches the one session that entered the room. A null presence leaves out show and status.
    ZelAllocator *alloc = rs->allocator;
    ZelXmppPresence p;
    if (ZelXmppPresenceConstruct(&p, alloc) == nullptr) return false;
    ZelVector_ZelXmppPresenceC0 children;
    ZelVector_ZelXmppPresenceC0Construct(&children, alloc);
    ZelString from;
    ZelStringConstructDefault(&from, alloc);
    bool ok = OccupantJid(subject, &from);
    ZelXmppShow show;
    // One variable serves for the children in turn. This works because PushC0 destructs it after
    // each push, so it is always unconstructed when the next construct call runs.
    ZelXmppPresenceC0 c;
    if (ok && presence != nullptr && ZelXmppShowFromPresenceState(static_cast<ZelInt>(presence->show), &show))
        ok = ZelXmppPresenceC0ConstructShow(&c, show, alloc) != nullptr && PushC0(&children, &c);
    // An empty status text is left out rather than sent as an empty element. The converse holds on
    // the way in, where a missing status is handed to the listener as an empty string.
    if (ok && presence != nullptr && ZelStringLength(&presence->status) != 0) {
        ZelXmppStatus status;
        ok = ZelXmppStatusConstructWithValues(&status, ZelStringCStr(&presence->status), alloc) != nullptr;
        if (ok) {
            ok = ZelXmppPresenceC0ConstructStatus(&c, &status, alloc) != nullptr && PushC0(&children, &c);
            ZelXmppStatusDestruct(&status);
        }
    }
    if (ok) {
        ZelXmppMucUserElement element;
        ok = ZelXmppMucUserElementConstruct(&element, alloc) != nullptr;
        if (ok) {
            ok = ZelXmppMucUserElementSetC0(&element, x) != nullptr && ZelXmppPresenceC0ConstructMucUserElement(&c, &element, alloc) != nullptr &&
                 PushC0(&children, &c);
            ZelXmppMucUserElementDestruct(&element);
        }
    }
    // The subject's component name, when it has one, and nothing else of its properties.
    if (const ZelString *name = ok ? PropertiesName(&Den(subject)->componentProperties) : nullptr) {
        // A fresh properties object is made and just the name is copied into it. Passing on the
        // subject's own object instead would show the other occupants everything its client sent
        // about itself.
        ZelComponentProperties props;
        ok = ZelComponentPropertiesConstructDefault(&props, alloc) != nullptr;
        if (ok) {
            ok = ZelComponentPropertiesSetName(&props, name) != nullptr && ZelXmppPresenceC0ConstructProps(&c, &props, alloc) != nullptr &&
                 PushC0(&children, &c);
            ZelComponentPropertiesDestruct(&props);
        }
    }
    ok = ok && ZelXmppPresenceSetC0(&p, &children) != nullptr && ZelXmppPresenceSetFrom(&p, &from) != nullptr &&
         ZelXmppPresenceSetTo(&p, &Den(recipient)->fullJid) != nullptr;
    // An available presence has no type attribute at all in XMPP, so the type is set for the
    // unavailable case alone.
    if (ok && !available) ok = ZelXmppPresenceSetType(&p, ZEL_XMPPPRESENCEATTRSTYPE_Unavailable) != nullptr;
    // The result tells whether the connection took the stanza, not whether the recipient received
    // it. The destruct calls below run on both outcomes, since these three objects were
    // constructed whatever ok says by now.
    const bool sent = ok && ZelXmppSignalingConnectionSendPresence(rs->connection, &p) != 0;
    ZelStringDestruct(&from);
    ZelVector_ZelXmppPresenceC0Destruct(&children);
    ZelXmppPresenceDestruct(&p);
    return sent;
}

// Tells the recipient about another occupant, entering, changing or leaving. The occupant's full
// JID is included unless the room is anonymous; in that case the recipient sees just the occupant
// JID with its nick. Accept, NotifyJoined, NotifyLeft and SendPresence all end up here, so the
// rule on showing the real JID is kept in one place.
bool SendOccupantPresence(RS *rs, const ZelDenizen *recipient, const ZelDweller *occupant, bool available, bool anonymous)
{
    const ZelDwellerImpl *d = Dw(occupant);
    ZelVector_ZelXmppMucUserElementC0 x;
    ZelVector_ZelXmppMucUserElementC0Construct(&x, rs->allocator);
    const bool ok = AddItem(&x, d->clearance, available, anonymous ? nullptr : &Den(&d->denizen)->fullJid, nullptr, nullptr, rs->allocator) &&
                    SendPresenceStanza(rs, recipient, &d->denizen, &x, available, d);
    ZelVector_ZelXmppMucUserElementC0Destruct(&x);
    return ok;
}

// The occupant's own presence: statuses 100 (not anonymous), 110 and 210 when it enters, 110
// when it leaves, 307 when it is kicked.
bool SendSelfPresence(RS *rs, const ZelDenizen *occupant, ZelInt clearance, bool available, bool anonymous, bool booted,
                      const ZelDenizen *booter, const char *reason)
{
    // The recipient and the subject are the same denizen, so the stanza goes from its occupant JID
    // to its own full JID. Entering a room that is not anonymous gives 100, 110, 210; entering an
    // anonymous one 110, 210; leaving 110; a kick 307 and nothing else. No show or status is
    // echoed, because the dweller is passed as null.
    ZelVector_ZelXmppMucUserElementC0 x;
    ZelVector_ZelXmppMucUserElementC0Construct(&x, rs->allocator);
    // The booter and the reason count only for a kick, and are dropped here in the other cases, so
    // a caller cannot add an actor to an ordinary leave by mistake. The jid is not sent: the
    // occupant knows its own.
    bool ok = AddItem(&x, clearance, available, nullptr, booted ? booter : nullptr, booted ? reason : nullptr, rs->allocator);
    if (booted) {
        ok = ok && AddStatus(&x, 307, rs->allocator);
    } else {
        if (ok && available && !anonymous) ok = AddStatus(&x, 100, rs->allocator);
        ok = ok && AddStatus(&x, 110, rs->allocator);
        if (ok && available) ok = AddStatus(&x, 210, rs->allocator);
    }
    ok = ok && SendPresenceStanza(rs, occupant, occupant, &x, available, nullptr);
    ZelVector_ZelXmppMucUserElementC0Destruct(&x);
    return ok;
}

// One info line per operation, with the denizen's name. A null denizen is logged with an empty
// name, so this may be called before a caller has checked its arguments.
void LogOperation(const ZelDenizen *d, const char *operation)
{
    ZEL_LOG_INFO(Signaling(), kFile, "%s: %s", d != nullptr ? ZelStringCStr(&Den(d)->name) : "", operation);
}

// ---- messages ----

bool PushS0C0(ZelVector_ZelXmppMessageS0C0 *children, ZelXmppMessageS0C0 *c)
{
    // The counterpart of PushC0 for the children of a message: the child is destructed whatever
    // the outcome, and must have been constructed.
    const bool ok = ZelVector_ZelXmppMessageS0C0PushBack(children, c);
    ZelXmppMessageS0C0Destruct(c);
    return ok;
}

// A groupchat message from `from` to the recipient with the children.
bool SendGroupchat(RS *rs, const ZelString *from, const ZelDenizen *recipient, const ZelVector_ZelXmppMessageS0C0 *children, const char *id,
                   const ZelVector_ZelXmppMessageS0C1 *extensions = nullptr, int subtype = -1)
{
    // The shared last step of the subject, message, acknowledgement and chat state operations. The
    // sender is given as text because it varies: the room itself or an occupant of it. The
    // optional parts are left out when id is null, extensions is null or empty, or subtype is
    // negative; -1 is outside the enumerators cast below and so can stand for "none".
    ZelXmppMessage m;
    if (ZelXmppMessageConstruct(&m, rs->allocator) == nullptr) return false;
    bool ok = ZelXmppMessageSetFrom(&m, from) != nullptr && ZelXmppMessageSetTo(&m, &Den(recipient)->fullJid) != nullptr &&
              ZelXmppMessageSetType(&m, ZEL_XMPPMESSAGEATTRSTYPE_Groupchat) != nullptr && ZelXmppMessageSetS0C0(&m, children) != nullptr;
    if (ok && id != nullptr) ok = ZelXmppMessageSetIdCStr(&m, id) != nullptr;
    if (ok && extensions != nullptr && !ZelVector_ZelXmppMessageS0C1Empty(extensions)) ok = ZelXmppMessageSetS0C1(&m, extensions) != nullptr;
    if (ok && subtype >= 0) ok = ZelXmppMessageSetSubtype(&m, static_cast<ZelXmppMessageAttrsSubtype>(subtype)) != nullptr;
    ok = ok && ZelXmppSignalingConnectionSendMessage(rs->connection, &m) != 0;
    ZelXmppMessageDestruct(&m);
    return ok;
}

// ---- inbound ----

const ZelXmppIqAttrsImpl *Attrs(const ZelXmppIq *iq) { return ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(iq)->attrs); }

// The bare JIDs of "to" (the room) and "from" (the requester).
bool RoomAndRequester(const ZelXmppIq *request, ZelString *room, ZelString *requester)
{
    // Bit 1 of the attribute mask stands for "from" and bit 2 for "to"; 3 asks for both. The null
    // arguments to the split are the parts not wanted, so a resource such as "/desk" is cut off:
    // rooms and their members are known to the listener by bare JID. On false the two strings must
    // not be used.
    const ZelXmppIqAttrsImpl *a = Attrs(request);
    return (a->presence[0] & 3u) == 3u && ZelXmppJidSplit(&a->to, room, nullptr, nullptr, nullptr) &&
           ZelXmppJidSplit(&a->from, requester, nullptr, nullptr, nullptr);
}

// The clearance mask a muc#admin item asks for (bit n: clearance n).
ZelUint32 MaskOf(const ZelXmppMucAdminItemAttrsImpl *a)
{
    // The result is a set of clearances written as bits, for the numbers SetAdminResponse uses: 0
    // outcast, 2 member, 3 moderator, 4 admin, 5 owner. Affiliation picks the row and role the
    // column, so a query may name one or both. Example: affiliation "member" with no role gives 12
    // = 4 + 8, the clearances 2 and 3; with role "participant" it gives 4, clearance 2 alone.
    const bool hasAffiliation = (a->presence[0] & 1u) != 0, hasRole = (a->presence[0] & 8u) != 0;
    // Columns: role absent, moderator, participant, none, visitor.
    int column = 0;
    // Column 0 is kept for an absent role, which differs from a role given as "none" in column 3.
    // "Member" shows the difference: 12 in the first, 0 in the second.
    if (hasRole) {
        switch (a->role) {
        case ZEL_XMPPMUCADMINITEMATTRSROLE_Moderator: column = 1; break;
        case ZEL_XMPPMUCADMINITEMATTRSROLE_Participant: column = 2; break;
        case ZEL_XMPPMUCADMINITEMATTRSROLE_None: column = 3; break;
        default: column = 4; break;
        }
    }
    // Each table is read as {role absent, moderator, participant, none, visitor}. With no
    // affiliation, "moderator" gives 56 = 8 + 16 + 32, the clearances 3, 4 and 5, because admins
    // and owners moderate too. An entry of 0 is a pair no clearance satisfies, such as an owner
    // who is a participant. When clearances are renumbered, these tables, SetAdminResponse and
    // kClearance have to change together.
    static constexpr ZelUint32 kAdmin[5] = {16, 16, 0, 0, 0}, kMember[5] = {12, 8, 4, 0, 0}, kOutcast[5] = {1, 0, 0, 1, 0},
                               kOwner[5] = {32, 32, 0, 0, 0}, kAbsent[5] = {0, 56, 4, 0, 0};
    // With neither attribute given, column 0 of this row yields 0, an empty set. An affiliation
    // outside the four listed, "none" among them, also gives 0 through the default below.
    if (!hasAffiliation) return kAbsent[column];
    switch (a->affiliation) {
    case ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Admin: return kAdmin[column];
    case ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Member: return kMember[column];
    case ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Outcast: return kOutcast[column];
    case ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Owner: return kOwner[column];
    default: return 0;
    }
}

// Writes the listener's answer to an admin "get" into the response, one item per entry with its
// JID. Clearance 3 is reported as the role "moderator" and not as an affiliation; a clearance the
// switch does not list, such as 1, leaves an item with the JID alone. An empty list still produces
// a query, so the requester sees an answer with no items.
bool SetAdminResponse(RS *rs, const ZelVector_ZelPair_ZelString__ZelRoomClearance *entries, ZelXmppIq *response)
{
    ZelAllocator *alloc = rs->allocator;
    ZelVector_ZelXmppMucAdminItem items;
    ZelVector_ZelXmppMucAdminItemConstruct(&items, alloc);
    bool ok = true;
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelPair_ZelString__ZelRoomClearanceSize(entries); ++n) {
        const ZelPair_ZelString__ZelRoomClearance *e = ZelVector_ZelPair_ZelString__ZelRoomClearanceAt(entries, n);
        ZelXmppMucAdminItem item;
        ok = ZelXmppMucAdminItemConstruct(&item, alloc) != nullptr;
        // Leaves the loop before the destruct call at its end, since the item was not constructed.
        // A failure after this point takes the normal path and the item is destructed there.
        if (!ok) break;
        ok = ZelXmppMucAdminItemSetJid(&item, &e->first) != nullptr;
        switch (e->second) {
        case 0: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Outcast) != nullptr; break;
        case 2: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Member) != nullptr; break;
        case 3: ok = ok && ZelXmppMucAdminItemSetRole(&item, ZEL_XMPPMUCADMINITEMATTRSROLE_Moderator) != nullptr; break;
        case 4: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Admin) != nullptr; break;
        case 5: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Owner) != nullptr; break;
        default: break;
        }
        ok = ok && ZelVector_ZelXmppMucAdminItemPushBack(&items, &item);
        ZelXmppMucAdminItemDestruct(&item);
    }
    ZelXmppMucAdminQuery query;
    // The query is built from the items and the content from the query; each is destructed once
    // the next level has taken it in. The else branch serves two cases, an earlier failure and a
    // query that could not be constructed, and in both there is nothing of the query to destruct.
    if (ok && ZelXmppMucAdminQueryConstructWithValues(&query, &items, alloc) != nullptr) {
        ZelXmppIqContent content;
        ok = ZelXmppIqContentConstructMucAdminQuery(&content, &query, alloc) != nullptr;
        if (ok) {
            ok = ZelXmppIqSetContent(response, &content) != nullptr;
            ZelXmppIqContentDestruct(&content);
        }
        ZelXmppMucAdminQueryDestruct(&query);
    } else {
        ok = false;
    }
    ZelVector_ZelXmppMucAdminItemDestruct(&items);
    return ok;
}

// An IQ "set" with the content from the recipient's occupant JID to it, no answer awaited.
bool SendSetIq(RS *rs, const ZelDenizen *recipient, const ZelXmppIqContent *content)
{
    // Used for the conference and media state notices. The IQ is sent from the recipient's own
    // occupant JID in the room to its full JID, so a client can tell which room it concerns. The
    // value returned by the send call is just tested for null and not kept, so nothing here
    // follows the request any further.
    ZelXmppIq iq;
    if (ZelXmppIqConstructWithValues(&iq, "1", ZEL_XMPPIQATTRSTYPE_Set, rs->allocator) == nullptr) return false;
    ZelString from;
    ZelStringConstructDefault(&from, rs->allocator);
    const bool ok = OccupantJid(recipient, &from) && ZelXmppIqSetFrom(&iq, &from) != nullptr &&
                    ZelXmppIqSetTo(&iq, &Den(recipient)->fullJid) != nullptr && ZelXmppIqSetContent(&iq, content) != nullptr &&
                    ZelXmppSignalingConnectionSendIq(rs->connection, &iq, nullptr, nullptr) != nullptr;
    ZelStringDestruct(&from);
    ZelXmppIqDestruct(&iq);
    return ok;
}

// The entries are matched to the members of ZelRoomServiceOps by position. NotifyJoined,
// NotifyLeft and SendPresence have the same signature, so swapping two of them would still compile
// and, for instance, report joins as leaves. A new operation has to be put at the same position
// here as in the struct.
const ZelRoomServiceOps kRoomServiceOps = {ZelXmppRoomServiceAccept,       ZelXmppRoomServiceReject,       ZelXmppRoomServiceBoot,
                                ZelXmppRoomServiceNotifyJoined, ZelXmppRoomServiceNotifyLeft,   ZelXmppRoomServiceSendPresence,
                                ZelXmppRoomServiceSendSubject,  ZelXmppRoomServiceSendMessage,  ZelXmppRoomServiceSendMessageAck,
                                ZelXmppRoomServiceSendChatState, ZelXmppRoomServiceSendConference, ZelXmppRoomServiceSendMediaState};

} // namespace

// Returns null when the mutex cannot be made, and the service must then be neither used nor
// destructed. The connection and the allocator are stored as pointers and not released by the
// destructor, so both have to outlive the service. Until a listener is set, presences and messages
// have no effect on a room and queries that need the listener are answered with an error.
ZelXmppRoomService *ZelXmppRoomServiceConstruct(ZelXmppRoomService *rs, ZelXmppSignalingConnection *connection, ZelAllocator *allocator)
{
    rs->iface.ops = &kRoomServiceOps;
    // Recursive because listener callbacks run with the mutex held and may call back. A listener
    // that answers JoinRequest by calling Accept at once takes the lock a second time on the same
    // thread; a plain mutex would block there forever.
    if (ZelMutexConstruct(&rs->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    rs->listener = nullptr;
    rs->connection = connection;
    rs->allocator = allocator;
    return rs;
}

// Releases the mutex and nothing else; listener, connection and allocator belong to others. No
// other thread may be inside one of these functions, or enter one, when this runs.
void ZelXmppRoomServiceDestruct(ZelXmppRoomService *rs) { ZelMutexDestruct(&rs->mutex); }

// Callbacks run under the same mutex, so once this returns no other thread is still inside the old
// listener, and it can be taken down. That does not hold when the call is made from within a
// callback, where the recursive lock lets it through at once. Null detaches the listener; the
// functions here test for that before each call.
void ZelXmppRoomServiceSetListener(ZelXmppRoomService *rs, ZelRoomServiceListener *listener)
{
    ZelMutexLock(&rs->mutex);
    rs->listener = listener;
    ZelMutexUnlock(&rs->mutex);
}

// Turns a result code into a stanza error on the response. 0 leaves the response alone, 2 and 3
// say item-not-found, 4 forbidden, 5 not-acceptable. Everything else, including the 1 that this
// code uses for its own failures and for an absent listener, becomes service-unavailable. The
// error type tells the client what to do: cancel to give up, auth to get the right first, modify
// to change the request.
void ZelXmppRoomServiceSetResultError(ZelInt code, ZelXmppIq *response, ZelAllocator *allocator)
{
    switch (code) {
    case 0: return;
    case 2:
    case 3: (void)ZelXmppSetIqError(response, ZEL_XMPPSTANZAERRORCODE_ItemNotFound, ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel, allocator); return;
    case 4: (void)ZelXmppSetIqError(response, ZEL_XMPPSTANZAERRORCODE_Forbidden, ZEL_XMPPSTANZAERRORATTRSTYPE_Auth, allocator); return;
    case 5: (void)ZelXmppSetIqError(response, ZEL_XMPPSTANZAERRORCODE_NotAcceptable, ZEL_XMPPSTANZAERRORATTRSTYPE_Modify, allocator); return;
    default:
        (void)ZelXmppSetIqError(response, ZEL_XMPPSTANZAERRORCODE_ServiceUnavailable, ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel, allocator);
        return;
    }
}

// Called by the listener to let a newcomer in. It asks for the occupant list, sends the newcomer
// one presence for each of them, then its own presence, and last reports Admitted. Clients take
// their own presence, marked 110, as the end of the list, so the order must stay. The opaque
// roomReference and value are handed back to the listener untouched. Send failures are ignored and
// the result is true.
ZelBool ZelXmppRoomServiceAccept(ZelRoomService *i, void *roomReference, const ZelDweller *newcomer, void *value)
{
    RS *rs = Of(i);
    const ZelDwellerImpl *n = Dw(newcomer);
    const ZelDenizenImpl *self = Den(&n->denizen);
    LogOperation(&n->denizen, "ZelXmppRoomServiceAccept");
    ZelVector_ZelDweller others;
    ZelVector_ZelDwellerConstruct(&others, rs->allocator);
    ZelBool anonymous = false;
    // The lock is held for the callback and let go before the presences are sent, so that other
    // threads are not kept waiting for a long list. With no listener the list stays empty and the
    // room counts as not anonymous.
    ZelMutexLock(&rs->mutex);
    if (rs->listener != nullptr) rs->listener->ops->ListOccupants(rs->listener, roomReference, &self->fullJid, &others, &anonymous);
    ZelMutexUnlock(&rs->mutex);
    // The others first, then the newcomer itself.
    for (ZelSizeT k = 0; k < ZelVector_ZelDwellerSize(&others); ++k) {
        const ZelDweller *o = ZelVector_ZelDwellerAt(&others, k);
        // The newcomer may already be in the list. It is recognized by nickname, which identifies
        // an occupant within a room, and skipped because its own presence follows with the status
        // codes that mark it as such.
        if (ZelStringEqual(&Den(&Dw(o)->denizen)->nickname, &self->nickname)) continue;
        (void)SendOccupantPresence(rs, &n->denizen, o, true, anonymous);
    }
    ZelVector_ZelDwellerDestruct(&others);
    (void)SendSelfPresence(rs, &n->denizen, n->clearance, true, anonymous, false, nullptr, nullptr);
    ZelMutexLock(&rs->mutex);
    // The listener is read and tested again, since it may have been replaced or detached while the
    // lock was free. By now the newcomer's presences have been handed to the connection, so what
    // the listener sends from here on comes after them.
    if (rs->listener != nullptr) rs->listener->ops->Admitted(rs->listener, roomReference, &self->fullJid, value);
    ZelMutexUnlock(&rs->mutex);
    return true;
}

// Answers a join with a presence of type error from the occupant JID that was asked for. The
// presence carries an empty muc element, as the join did, followed by the error. Returns whether
// the connection took it; false also covers the case that a part could not be built.
ZelBool ZelXmppRoomServiceReject(ZelRoomService *i, const ZelDenizen *denizen, ZelUint32 reason)
{
    RS *rs = Of(i);
    ZelAllocator *alloc = rs->allocator;
    LogOperation(denizen, "ZelXmppRoomServiceReject");
    struct Refusal {
        ZelUint condition, type;
    };
    // Indexed by the reason number, so the order of the rows is part of the interface. Reason 2,
    // for example, is item-not-found with type cancel, and reason 3 service-unavailable with type
    // wait, which tells the client that it may try again later.
    static constexpr Refusal kRefusals[] = {
        {ZEL_XMPPSTANZAERRORCODE_NotAuthorized, ZEL_XMPPSTANZAERRORATTRSTYPE_Auth},
        {ZEL_XMPPSTANZAERRORCODE_NotAuthorized, ZEL_XMPPSTANZAERRORATTRSTYPE_Auth},
        {ZEL_XMPPSTANZAERRORCODE_ItemNotFound, ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel},
        {ZEL_XMPPSTANZAERRORCODE_ServiceUnavailable, ZEL_XMPPSTANZAERRORATTRSTYPE_Wait},
        {ZEL_XMPPSTANZAERRORCODE_RegistrationRequired, ZEL_XMPPSTANZAERRORATTRSTYPE_Auth},
        {ZEL_XMPPSTANZAERRORCODE_Forbidden, ZEL_XMPPSTANZAERRORATTRSTYPE_Auth},
    };
    // A reason of 6 or more has no row and would read past the table. It is answered as
    // service-unavailable with type cancel, the same pair that SetResultError falls back to.
    const Refusal r = reason < 6 ? kRefusals[reason] : Refusal{ZEL_XMPPSTANZAERRORCODE_ServiceUnavailable, ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel};
    // The error is made on a scratch IQ, the way every stanza error here is made.
    ZelXmppIq scratch;
    // The IQ is never sent; it is just the place where the error is made. It must live until the
    // error has been copied into the presence child, which is why it is destructed at the very
    // end.
    if (ZelXmppIqConstructWithValues(&scratch, "0", ZEL_XMPPIQATTRSTYPE_Error, alloc) == nullptr) return false;
    ZelXmppPresence p;
    bool sent = false;
    const ZelXmppStanzaError *error = ZelXmppSetIqError(&scratch, r.condition, r.type, alloc);
    if (error != nullptr && ZelXmppPresenceConstruct(&p, alloc) != nullptr) {
        ZelVector_ZelXmppPresenceC0 children;
        ZelVector_ZelXmppPresenceC0Construct(&children, alloc);
        ZelString from;
        ZelStringConstructDefault(&from, alloc);
        ZelXmppMucElement x;
        ZelXmppPresenceC0 c;
        bool ok = OccupantJid(denizen, &from) && ZelXmppMucElementConstruct(&x, alloc) != nullptr;
        if (ok) {
            ok = ZelXmppPresenceC0ConstructMucElement(&c, &x, alloc) != nullptr && PushC0(&children, &c);
            ZelXmppMucElementDestruct(&x);
        }
        // The error comes after the muc element. Both steps are guarded by ok, so if the occupant
        // JID could not be made, c is never constructed and PushC0 is not reached.
        ok = ok && ZelXmppPresenceC0ConstructError(&c, error, alloc) != nullptr && PushC0(&children, &c);
        ok = ok && ZelXmppPresenceSetC0(&p, &children) != nullptr && ZelXmppPresenceSetFrom(&p, &from) != nullptr &&
             ZelXmppPresenceSetTo(&p, &Den(denizen)->fullJid) != nullptr && ZelXmppPresenceSetType(&p, ZEL_XMPPPRESENCEATTRSTYPE_Error) != nullptr;
        sent = ok && ZelXmppSignalingConnectionSendPresence(rs->connection, &p) != 0;
        ZelStringDestruct(&from);
        ZelVector_ZelXmppPresenceC0Destruct(&children);
        ZelXmppPresenceDestruct(&p);
    }
    ZelXmppIqDestruct(&scratch);
    return sent;
}

// Tells the kicked denizen alone; nothing is sent to the other occupants here. The presence is
// unavailable with status 307, and has the booter as actor and the reason when they are given. The
// clearance passed is a fixed 1, and the role is "none" whatever it maps to because the presence
// is unavailable. Returns true even if the send failed.
ZelBool ZelXmppRoomServiceBoot(ZelRoomService *i, const ZelDenizen *kicked, const ZelDenizen *booter, const char *reason)
{
    LogOperation(kicked, "ZelXmppRoomServiceBoot");
    (void)SendSelfPresence(Of(i), kicked, 1, false, false, true, booter, reason);
    return true;
}

// Tells one recipient about a newcomer. When recipient and newcomer have the same nickname nothing
// is sent and the result is true: the newcomer gets its own presence from Accept, and a second one
// without status 110 would look like another occupant.
ZelBool ZelXmppRoomServiceNotifyJoined(ZelRoomService *i, const ZelDenizen *recipient, const ZelDweller *joined, ZelBool anonymous)
{
    LogOperation(recipient, "ZelXmppRoomServiceNotifyJoined");
    if (ZelStringEqual(&Den(recipient)->nickname, &Den(&Dw(joined)->denizen)->nickname)) return true;
    return SendOccupantPresence(Of(i), recipient, joined, true, anonymous);
}

// As NotifyJoined, but the presence is of type unavailable with role "none". The one who leaves is
// skipped here because it is told through SendSelfPresence, either after its own unavailable
// presence or by Boot.
ZelBool ZelXmppRoomServiceNotifyLeft(ZelRoomService *i, const ZelDenizen *recipient, const ZelDweller *left, ZelBool anonymous)
{
    LogOperation(recipient, "ZelXmppRoomServiceNotifyLeft");
    if (ZelStringEqual(&Den(recipient)->nickname, &Den(&Dw(left)->denizen)->nickname)) return true;
    return SendOccupantPresence(Of(i), recipient, left, false, anonymous);
}

// Passes on a change of show or status. Unlike the two notifications above it does not compare
// nicknames, so an occupant can be sent its own updated presence as well.
ZelBool ZelXmppRoomServiceSendPresence(ZelRoomService *i, const ZelDenizen *recipient, const ZelDweller *occupant, ZelBool anonymous)
{
    LogOperation(recipient, "ZelXmppRoomServiceSendPresence");
    return SendOccupantPresence(Of(i), recipient, occupant, true, anonymous);
}

// Sends the room's subject as a groupchat message. With a setter it comes from the setter's
// occupant JID; without one, as when it is not known who set it, from the bare JID of the room. An
// empty subject is sent as it is, which in XMPP clears the topic.
ZelBool ZelXmppRoomServiceSendSubject(ZelRoomService *i, const ZelDenizen *recipient, const ZelDenizen *setter, const ZelString *subject)
{
    RS *rs = Of(i);
    LogOperation(recipient, "ZelXmppRoomServiceSendSubject");
    ZelString from;
    ZelStringConstructDefault(&from, rs->allocator);
    bool ok = setter != nullptr ? OccupantJid(setter, &from) : ZelStringAssign(&from, &Den(recipient)->room) != nullptr;
    ZelVector_ZelXmppMessageS0C0 children;
    ZelVector_ZelXmppMessageS0C0Construct(&children, rs->allocator);
    ZelXmppSubject s;
    // The else branch is taken both when the sender JID could not be made and when the subject
    // could not be constructed; in either case s needs no destruct and the message is not sent.
    if (ok && ZelXmppSubjectConstructWithValues(&s, ZelStringCStr(subject), rs->allocator) != nullptr) {
        ZelXmppMessageS0C0 c;
        ok = ZelXmppMessageS0C0ConstructSubject(&c, &s, rs->allocator) != nullptr && PushS0C0(&children, &c);
        ZelXmppSubjectDestruct(&s);
    } else {
        ok = false;
    }
    // Reported as whether the message went out.
    ok = ok && SendGroupchat(rs, &from, recipient, &children, nullptr);
    ZelVector_ZelXmppMessageS0C0Destruct(&children);
    ZelStringDestruct(&from);
    return ok;
}

// Delivers a room message to one recipient, live or from the history. The content is a body, a
// request for a receipt and, if the sender was marked active, that chat state. A history message
// also carries a delay stamp and possibly the real sender. The result is true even if building or
// sending failed, so it cannot be used to find out about delivery.
ZelBool ZelXmppRoomServiceSendMessage(ZelRoomService *i, const ZelDenizen *recipient, const ZelRoomServiceMessage *message, ZelBool live,
                                      ZelBool hideOriginatingSender)
{
    RS *rs = Of(i);
    ZelAllocator *alloc = rs->allocator;
    const auto *m = static_cast<const ZelRoomServiceMessageImpl *>(ZelSharedPtrGet(message));
    LogOperation(recipient, "ZelXmppRoomServiceSendMessage");
    ZelString from;
    ZelStringConstructDefault(&from, alloc);
    bool ok = ZelStringAssign(&from, &Den(recipient)->room) != nullptr;
    // A message without a nickname comes from the room itself, "lobby@rooms"; with the nickname
    // "ann" it comes from "lobby@rooms/ann".
    if (ok && ZelStringLength(&m->nickname) != 0) ok = ZelStringAppendCStr(&from, "/") != nullptr && ZelStringAppend(&from, &m->nickname) != nullptr;
    ZelVector_ZelXmppMessageS0C0 children;
    ZelVector_ZelXmppMessageS0C0Construct(&children, alloc);
    ZelXmppBody body;
    ZelXmppMessageS0C0 c;
    if (ok && ZelXmppBodyConstruct(&body, alloc) != nullptr) {
        ok = ZelXmppBodySetText(&body, &m->body) != nullptr && ZelXmppMessageS0C0ConstructBody(&c, &body, alloc) != nullptr && PushS0C0(&children, &c);
        ZelXmppBodyDestruct(&body);
    } else {
        ok = false;
    }
    // The receipt asked for here returns as a "received" child in ProcessMessage, which passes its
    // id to the listener. The id attribute set further down is what the receipt refers to, so the
    // two belong together.
    ok = ok && ZelXmppMessageS0C0ConstructRequest(&c, 0, alloc) != nullptr && PushS0C0(&children, &c);
    if (ok && m->activeChatState) ok = ZelXmppMessageS0C0ConstructActive(&c, 0, alloc) != nullptr && PushS0C0(&children, &c);
    // A history message says when it was sent and, unless the room hides it, by whom.
    ZelVector_ZelXmppMessageS0C1 extensions;
    ZelVector_ZelXmppMessageS0C1Construct(&extensions, alloc);
    if (ok && !live) {
        char stamp[32];
        (void)ZelXmppDateTimePrint(&m->timestamp, stamp, sizeof stamp);
        // The delay is stamped by the room, hence its "from". It is what lets a client show the
        // message with the time it was sent instead of the time it arrives; a live message has no
        // such element.
        ZelXmppDelayElement delay;
        ZelXmppMessageS0C1 e;
        ok = ZelXmppDelayElementConstructWithValues(&delay, "", stamp, alloc) != nullptr;
        if (ok) {
            ok = ZelXmppDelayElementSetFrom(&delay, &Den(recipient)->room) != nullptr && ZelXmppMessageS0C1ConstructDelay(&e, &delay, alloc) != nullptr;
            if (ok) {
                ok = ZelVector_ZelXmppMessageS0C1PushBack(&extensions, &e);
                ZelXmppMessageS0C1Destruct(&e);
            }
            ZelXmppDelayElementDestruct(&delay);
        }
        // The full sender is added as an "ofrom" address. It is skipped when the caller asks for
        // the sender to be hidden, so an anonymous room must pass hideOriginatingSender, and when
        // the sender was not recorded. Live messages never get here.
        if (ok && !hideOriginatingSender && ZelStringLength(&m->originalFrom) != 0) {
            ZelXmppAddress address;
            ok = ZelXmppAddressConstruct(&address, alloc) != nullptr;
            if (ok) {
                ZelVector_ZelXmppAddress list;
                ZelVector_ZelXmppAddressConstruct(&list, alloc);
                ZelXmppAddresses addresses;
                ok = ZelXmppAddressSetType(&address, ZEL_XMPPADDRESSATTRSTYPE_Ofrom) != nullptr && ZelXmppAddressSetJid(&address, &m->originalFrom) != nullptr &&
                     ZelVector_ZelXmppAddressPushBack(&list, &address) && ZelXmppAddressesConstructWithValues(&addresses, &list, alloc) != nullptr;
                if (ok) {
                    ok = ZelXmppMessageS0C1ConstructAddresses(&e, &addresses, alloc) != nullptr;
                    if (ok) {
                        ok = ZelVector_ZelXmppMessageS0C1PushBack(&extensions, &e);
                        ZelXmppMessageS0C1Destruct(&e);
                    }
                    ZelXmppAddressesDestruct(&addresses);
                }
                ZelVector_ZelXmppAddressDestruct(&list);
                ZelXmppAddressDestruct(&address);
            }
        }
    }
    char id[24];
    // The id is written in decimal and read back by strtoll when the receipt comes in: id 42 goes
    // out as "42" and Receipt is called with 42. The longest 64-bit value has 20 characters with
    // its sign, so 24 bytes are enough.
    std::snprintf(id, sizeof id, "%lld", static_cast<long long>(m->id));
    // Media start and stop notices are ordinary messages with a subtype; for other kinds the -1
    // tells SendGroupchat to leave the attribute out.
    const int subtype = m->kind == ZEL_ROOMSERVICEMESSAGE_MediaStart ? static_cast<int>(ZEL_XMPPMESSAGEATTRSSUBTYPE_Mediastart)
                        : m->kind == ZEL_ROOMSERVICEMESSAGE_MediaStop ? static_cast<int>(ZEL_XMPPMESSAGEATTRSSUBTYPE_Mediastop)
                                                                      : -1;
    if (ok) (void)SendGroupchat(rs, &from, recipient, &children, id, &extensions, subtype);
    ZelVector_ZelXmppMessageS0C1Destruct(&extensions);
    ZelVector_ZelXmppMessageS0C0Destruct(&children);
    ZelStringDestruct(&from);
    return true;
}

// Sends a "received" element with the id of a message, from the occupant JID of the sender given.
// A null denizen or the id 0 is refused with false; 0 is also what a receipt id that is not a
// number is read as. Past these checks the result is true, whether or not the message went out.
// The id sits in the element, and the message itself has none.
ZelBool ZelXmppRoomServiceSendMessageAck(ZelRoomService *i, const ZelDenizen *recipient, const ZelDenizen *sender, ZelInt64 id)
{
    RS *rs = Of(i);
    if (recipient == nullptr || sender == nullptr || id == 0) return false;
    LogOperation(recipient, "ZelXmppRoomServiceSendMessageAck");
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(id));
    ZelString from;
    ZelStringConstructDefault(&from, rs->allocator);
    ZelVector_ZelXmppMessageS0C0 children;
    ZelVector_ZelXmppMessageS0C0Construct(&children, rs->allocator);
    ZelXmppMessageReceiptsReceived received;
    bool ok = OccupantJid(sender, &from) && ZelXmppMessageReceiptsReceivedConstruct(&received, rs->allocator) != nullptr;
    if (ok) {
        ZelXmppMessageS0C0 c;
        ok = ZelXmppMessageReceiptsReceivedSetIdCStr(&received, text) != nullptr && ZelXmppMessageS0C0ConstructReceived(&c, &received, rs->allocator) != nullptr &&
             PushS0C0(&children, &c);
        ZelXmppMessageReceiptsReceivedDestruct(&received);
    }
    if (ok) (void)SendGroupchat(rs, &from, recipient, &children, nullptr);
    ZelVector_ZelXmppMessageS0C0Destruct(&children);
    ZelStringDestruct(&from);
    return true;
}

// States are numbered 0 active, 1 composing, 2 gone, 3 inactive, 4 paused, the same numbers
// ProcessMessage hands to the listener, so a state can be passed from one to the other unchanged.
// A higher number or a null denizen gives false; otherwise the result is true, sent or not.
ZelBool ZelXmppRoomServiceSendChatState(ZelRoomService *i, const ZelDenizen *recipient, const ZelDenizen *sender, ZelUint32 state)
{
    RS *rs = Of(i);
    if (recipient == nullptr || sender == nullptr || state > 4) return false;
    LogOperation(recipient, "ZelXmppRoomServiceSendChatState");
    // The five constructors share one signature, which lets the state pick the function directly.
    // The table is in step with the numbering and with the "state > 4" test above; a new state
    // needs a change in all of these places.
    typedef ZelXmppMessageS0C0 *(*Make)(ZelXmppMessageS0C0 *, ZelXmppChatStateEmpty, ZelAllocator *);
    static const Make kStates[5] = {ZelXmppMessageS0C0ConstructActive, ZelXmppMessageS0C0ConstructComposing, ZelXmppMessageS0C0ConstructGone,
                                    ZelXmppMessageS0C0ConstructInactive, ZelXmppMessageS0C0ConstructPaused};
    ZelString from;
    ZelStringConstructDefault(&from, rs->allocator);
    ZelVector_ZelXmppMessageS0C0 children;
    ZelVector_ZelXmppMessageS0C0Construct(&children, rs->allocator);
    ZelXmppMessageS0C0 c;
    const bool ok = OccupantJid(sender, &from) && kStates[state](&c, 0, rs->allocator) != nullptr && PushS0C0(&children, &c);
    if (ok) (void)SendGroupchat(rs, &from, recipient, &children, nullptr);
    ZelVector_ZelXmppMessageS0C0Destruct(&children);
    ZelStringDestruct(&from);
    return true;
}

namespace {

// A message from the room to `to` with a muc#user x holding one decline or invite, from the
// sender of the one received.
bool SendRelay(RS *rs, const ZelString *room, const ZelString *to, const ZelString *from, const ZelString *reason, bool invite)
{
    // The message is addressed from the room, while the person who invited or declined is named
    // inside the element. Without that a client could not tell who is behind it. The message gets
    // no type, since neither side has to be an occupant. A null reason is left out.
    ZelAllocator *alloc = rs->allocator;
    ZelVector_ZelXmppMucUserElementC0 items;
    ZelVector_ZelXmppMucUserElementC0Construct(&items, alloc);
    ZelXmppMucUserElementC0 item;
    bool ok = false;
    // Both branches do the same steps on two different types. The item is used up by PushUserC0,
    // and ok stays false if the invite or decline could not be constructed, which skips all that
    // follows.
    if (invite) {
        ZelXmppMucUserInvite x;
        if (ZelXmppMucUserInviteConstructWithValues(&x, alloc) != nullptr) {
            ok = ZelXmppMucUserInviteSetFrom(&x, from) != nullptr && (reason == nullptr || ZelXmppMucUserInviteSetReason(&x, reason) != nullptr) &&
                 ZelXmppMucUserElementC0ConstructInvite(&item, &x, alloc) != nullptr && PushUserC0(&items, &item);
            ZelXmppMucUserInviteDestruct(&x);
        }
    } else {
        ZelXmppMucUserDecline x;
        if (ZelXmppMucUserDeclineConstructWithValues(&x, alloc) != nullptr) {
            ok = ZelXmppMucUserDeclineSetFrom(&x, from) != nullptr && (reason == nullptr || ZelXmppMucUserDeclineSetReason(&x, reason) != nullptr) &&
                 ZelXmppMucUserElementC0ConstructDecline(&item, &x, alloc) != nullptr && PushUserC0(&items, &item);
            ZelXmppMucUserDeclineDestruct(&x);
        }
    }
    ZelVector_ZelXmppMessageS0C1 extensions;
    ZelVector_ZelXmppMessageS0C1Construct(&extensions, alloc);
    ZelXmppMucUserElement element;
    // The assignment in the condition is meant: it records a failed construct in ok, so the
    // message below is not sent, and keeps the destruct call inside the branch where the element
    // exists.
    if (ok && (ok = ZelXmppMucUserElementConstruct(&element, alloc) != nullptr)) {
        ZelXmppMessageS0C1 e;
        ok = ZelXmppMucUserElementSetC0(&element, &items) != nullptr && ZelXmppMessageS0C1ConstructMucUserElement(&e, &element, alloc) != nullptr;
        if (ok) {
            ok = ZelVector_ZelXmppMessageS0C1PushBack(&extensions, &e);
            ZelXmppMessageS0C1Destruct(&e);
        }
        ZelXmppMucUserElementDestruct(&element);
    }
    ZelXmppMessage m;
    if (ok && (ok = ZelXmppMessageConstruct(&m, alloc) != nullptr)) {
        ok = ZelXmppMessageSetFrom(&m, room) != nullptr && ZelXmppMessageSetTo(&m, to) != nullptr && ZelXmppMessageSetS0C1(&m, &extensions) != nullptr &&
             ZelXmppSignalingConnectionSendMessage(rs->connection, &m) != 0;
        ZelXmppMessageDestruct(&m);
    }
    ZelVector_ZelXmppMessageS0C1Destruct(&extensions);
    ZelVector_ZelXmppMucUserElementC0Destruct(&items);
    return ok;
}

// Declines are relayed as they come; an invitation only when the room lets it through.
void RelayInvitations(RS *rs, const ZelString *room, const ZelString *from, const ZelXmppMessageS0Impl *s0)
{
    // Walks through all extensions of the message and all children of each muc#user element, so
    // one message may carry several invitations; each is judged by itself. "from" is the sender's
    // JID as the stanza gave it, and that is what the other side gets to see.
    ZelAllocator *alloc = rs->allocator;
    for (ZelSizeT n = 0; n < ZelVector_ZelXmppMessageS0C1Size(&s0->S0C1); ++n) {
        const ZelXmppMessageS0C1Impl *c = ZelXmppMessageS0C1GetImpl_(ZelVector_ZelXmppMessageS0C1At(&s0->S0C1, n));
        if (c->choice != ZEL_XMPPMESSAGES0C1_MucUserElement) continue;
        const ZelXmppMucUserElementImpl *x = ZelXmppMucUserElementGetImpl_(&c->value.mucUserElement);
        for (ZelSizeT k = 0; k < ZelVector_ZelXmppMucUserElementC0Size(&x->C0); ++k) {
            const ZelXmppMucUserElementC0Impl *e = ZelXmppMucUserElementC0GetImpl_(ZelVector_ZelXmppMucUserElementC0At(&x->C0, k));
            if (e->choice == ZEL_XMPPMUCUSERELEMENTC0_Decline) {
                const ZelXmppMucUserDeclineImpl *d = ZelXmppMucUserDeclineGetImpl_(&e->value.decline);
                const ZelXmppMucUserDeclineAttrsImpl *da = ZelXmppMucUserDeclineAttrsGetImpl_(&d->attrs);
                // Bit 2 of the mask is the "to" attribute. A decline that does not say whom it is
                // for cannot be relayed and is passed over; the same test stands for invitations
                // below.
                if ((da->presence[0] & 2u) == 0) continue;
                const ZelXmppMucUserDeclineS0Impl *ds0 = ZelXmppMucUserDeclineS0GetImpl_(&d->S0);
                if (!SendRelay(rs, room, &da->to, from, (ds0->presence[0] & 1u) != 0 ? &ds0->reason : nullptr, false))
                    ZEL_LOG_WARNING(Signaling(), kFile, "Decline of %s to %s not relayed", ZelStringCStr(from), ZelStringCStr(&da->to));
            } else if (e->choice == ZEL_XMPPMUCUSERELEMENTC0_Invite) {
                const ZelXmppMucUserInviteImpl *i = ZelXmppMucUserInviteGetImpl_(&e->value.invite);
                const ZelXmppMucUserInviteAttrsImpl *ia = ZelXmppMucUserInviteAttrsGetImpl_(&i->attrs);
                if ((ia->presence[0] & 2u) == 0) continue;
                ZelString inviter, invitee, empty;
                ZelStringConstructDefault(&inviter, alloc);
                ZelStringConstructDefault(&invitee, alloc);
                ZelStringConstructDefault(&empty, alloc);
                // Starts as a refusal, and only an answer of 0 from the listener changes that. So
                // an invitation is dropped when a JID does not split, when no listener is set and
                // when the listener has no Invitation callback. Nothing is sent back to the
                // inviter in these cases.
                ZelInt code = 1;
                if (ZelXmppJidSplit(from, &inviter, nullptr, nullptr, nullptr) && ZelXmppJidSplit(&ia->to, &invitee, nullptr, nullptr, nullptr)) {
                    // The lock covers the question to the listener but not the relay itself, which
                    // goes out after it is released.
                    ZelMutexLock(&rs->mutex);
                    if (rs->listener != nullptr && rs->listener->ops->Invitation != nullptr)
                        code = rs->listener->ops->Invitation(rs->listener, room, &inviter, &invitee, &empty);
                    ZelMutexUnlock(&rs->mutex);
                }
                const ZelXmppMucUserInviteS0Impl *is0 = ZelXmppMucUserInviteS0GetImpl_(&i->S0);
                // The listener was asked with bare JIDs, but the invitation goes to the address
                // exactly as the inviter wrote it, with a resource if there was one.
                if (code == 0 && !SendRelay(rs, room, &ia->to, from, (is0->presence[0] & 1u) != 0 ? &is0->reason : nullptr, true))
                    ZEL_LOG_WARNING(Signaling(), kFile, "Invitation of %s to %s not relayed", ZelStringCStr(&ia->to), ZelStringCStr(room));
                ZelStringDestruct(&empty);
                ZelStringDestruct(&invitee);
                ZelStringDestruct(&inviter);
            }
        }
    }
}

} // namespace

// Handles a presence sent to "room/nick". Type unavailable is a leave; without a type, a show
// element makes it a change of presence, and no show makes it a request to join. Other types are
// ignored. An occupant that returns to plain "available" sends no show either, so the listener
// also sees that as a join request and has to recognize it.
void ZelXmppRoomServiceProcessPresence(ZelXmppRoomService *rs, const ZelXmppPresence *presence)
{
    ZelAllocator *alloc = rs->allocator;
    const ZelXmppPresenceAttrsImpl *a = ZelXmppPresenceAttrsGetImpl_(&ZelXmppPresenceGetImpl_(presence)->attrs);
    // Both "from" and "to" are needed (bits 1 and 4 of this mask); the type, tested below, is bit
    // 8. The bits follow the attributes of the presence and are not those of the IQ.
    if ((a->presence[0] & 5u) != 5u) return;
    ZelString room, nick, bare;
    ZelStringConstructDefault(&room, alloc);
    ZelStringConstructDefault(&nick, alloc);
    ZelStringConstructDefault(&bare, alloc);
    // The nick is the resource of "to": "lobby@rooms/ann" gives room "lobby@rooms" and nick "ann".
    // From the sender the bare JID is taken as well; the full JID stays in use to tell two
    // sessions of one person apart.
    const bool split = ZelXmppJidSplit(&a->to, &room, nullptr, nullptr, &nick) && ZelXmppJidSplit(&a->from, &bare, nullptr, nullptr, nullptr);
    const bool typed = (a->presence[0] & 8u) != 0;
    if (split && ZelStringLength(&nick) != 0 && (!typed || a->type == ZEL_XMPPPRESENCEATTRSTYPE_Unavailable)) {
        // The last of each kind counts.
        const ZelXmppShow *show = nullptr;
        const ZelString *status = nullptr;
        const ZelXmppMucElement *muc = nullptr;
        const ZelComponentProperties *props = nullptr;
        const ZelXmppPresenceImpl *p = ZelXmppPresenceGetImpl_(presence);
        for (ZelSizeT n = 0; n < ZelVector_ZelXmppPresenceC0Size(&p->C0); ++n) {
            const ZelXmppPresenceC0Impl *c = ZelXmppPresenceC0GetImpl_(ZelVector_ZelXmppPresenceC0At(&p->C0, n));
            switch (c->choice) {
            case ZEL_XMPPPRESENCEC0_Show: show = &c->value.show; break;
            case ZEL_XMPPPRESENCEC0_Status: status = &ZelXmppStatusGetImpl_(&c->value.status)->text; break;
            case ZEL_XMPPPRESENCEC0_MucElement: muc = &c->value.mucElement; break;
            case ZEL_XMPPPRESENCEC0_Props: props = &c->value.props; break;
            default: break;
            }
        }
        // Made before the lock is taken and released at the end of this block, so a listener that
        // wants to keep the denizen, for a later Accept say, must hold its own reference. "made"
        // decides whether there is anything to destruct.
        ZelDenizen denizen;
        const bool made = ZelDenizenConstruct(&denizen, ZelStringCStr(&nick), ZelStringCStr(&room), ZelStringCStr(&bare), ZelStringCStr(&a->from),
                                              ZelStringCStr(&nick), props, alloc) != nullptr;
        ZelMutexLock(&rs->mutex);
        ZelRoomServiceListener *l = rs->listener;
        if (l == nullptr || !made) {
            // Dropped without an answer.
        } else if (typed) {
            // 0 means the listener has taken the occupant out. The lock is let go while its last
            // presence is sent, and taken again so that the one unlock at the end matches. The
            // saved listener pointer may be stale after that and is not used again on this path.
            if (l->ops->Leave(l, &room, &a->from) == 0) {
                ZelMutexUnlock(&rs->mutex);
                (void)SendSelfPresence(rs, &denizen, 1, false, false, false, nullptr, nullptr);
                ZelMutexLock(&rs->mutex);
            }
        } else if (show != nullptr) {
            ZelString empty;
            ZelStringConstructDefault(&empty, alloc);
            // The listener always gets a status string, empty when the presence had none, so it
            // need not test for null. The empty string lives for this call only.
            l->ops->PresenceChanged(l, &room, &a->from, static_cast<ZelUint32>(ZelXmppPresenceStateFromShow(*show)), status != nullptr ? status : &empty);
            ZelStringDestruct(&empty);
        } else {
            // Zeroed, so that a join without a muc element or without a history element passes
            // given = 0: no limit asked for. A client that knows nothing of multi-user chat can
            // join this way too.
            ZelRoomServiceJoinHistory history{};
            if (muc != nullptr) {
                const ZelXmppMucElementS0Impl *m = ZelXmppMucElementS0GetImpl_(&ZelXmppMucElementGetImpl_(muc)->S0);
                if ((m->presence[0] & 1u) != 0) {
                    const ZelXmppMucHistoryAttrsImpl *h = ZelXmppMucHistoryAttrsGetImpl_(&ZelXmppMucHistoryGetImpl_(&m->history)->attrs);
                    history.maxchars = h->maxchars;
                    history.maxstanzas = h->maxstanzas;
                    history.seconds = h->seconds;
                    // "given" tells a limit of 0 from one that was not sent. maxstanzas = 0 asks
                    // for no history, while an absent maxstanzas leaves the choice to the room,
                    // and both have the value 0 here. The low three bits cover maxchars,
                    // maxstanzas and seconds.
                    history.given = h->presence[0] & 7u;
                    if ((h->presence[0] & 8u) != 0) {
                        // The bit for "since" is added just when the text can be read as a time. A
                        // join with a maxchars limit and an unreadable "since" is thus handled as
                        // if the latter had not been sent, with a warning, and the join goes
                        // ahead.
                        if (ZelXmppDateTimeConstructFromString(&history.since, ZelStringCStr(&h->since)) != nullptr)
                            history.given |= 8u;
                        else
                            ZEL_LOG_WARNING(Signaling(), kFile, "History since %s of %s is not a time; left out", ZelStringCStr(&h->since),
                                            ZelStringCStr(&a->from));
                    }
                }
            }
            // The listener answers through the interface passed here, by calling Accept or Reject.
            // It may do so during this call, as the mutex is recursive, or later.
            l->ops->JoinRequest(l, &rs->iface, &denizen, &history);
        }
        ZelMutexUnlock(&rs->mutex);
        if (made) ZelSharedPtrDestruct(&denizen);
    }
    ZelStringDestruct(&bare);
    ZelStringDestruct(&nick);
    ZelStringDestruct(&room);
}

// Handles a message sent to a room. Subjects and receipts go to the listener as they are met; the
// body and the chat state are collected first, because they are reported together. Invitations and
// declines sit in the extensions and are relayed at the end. Without a "to" there is no room and
// the message is ignored.
void ZelXmppRoomServiceProcessMessage(ZelXmppRoomService *rs, const ZelXmppMessage *message)
{
    const ZelXmppMessageAttrsImpl *a = ZelXmppMessageAttrsGetImpl_(&ZelXmppMessageGetImpl_(message)->attrs);
    if ((a->presence[0] & 4u) == 0) return;
    ZelString room;
    ZelStringConstructDefault(&room, rs->allocator);
    const bool hasFrom = (a->presence[0] & 1u) != 0;
    if (ZelXmppJidSplit(&a->to, &room, nullptr, nullptr, nullptr)) {
        const ZelXmppMessageS0Impl *s0 = ZelXmppMessageS0GetImpl_(&ZelXmppMessageGetImpl_(message)->S0);
        const ZelString *body = nullptr;
        // -1 means that no chat state was seen. If several are present the last one counts, as
        // with the body. The numbers are the indexes of kStates in SendChatState.
        int state = -1;
        ZelMutexLock(&rs->mutex);
        ZelRoomServiceListener *l = rs->listener;
        for (ZelSizeT n = 0; l != nullptr && n < ZelVector_ZelXmppMessageS0C0Size(&s0->S0C0); ++n) {
            const ZelXmppMessageS0C0Impl *c = ZelXmppMessageS0C0GetImpl_(ZelVector_ZelXmppMessageS0C0At(&s0->S0C0, n));
            switch (c->choice) {
            case ZEL_XMPPMESSAGES0C0_Subject:
                l->ops->Subject(l, &room, hasFrom ? &a->from : nullptr, &ZelXmppSubjectGetImpl_(&c->value.subject)->text);
                break;
            case ZEL_XMPPMESSAGES0C0_Body: body = &ZelXmppBodyGetImpl_(&c->value.body)->text; break;
            case ZEL_XMPPMESSAGES0C0_Received: {
                const ZelString *id =
                    &ZelXmppMessageReceiptsReceivedAttrsGetImpl_(&ZelXmppMessageReceiptsReceivedGetImpl_(&c->value.received)->attrs)->id;
                // The id is the decimal number that SendMessage wrote. Text that does not start
                // with a number is read as 0, so the listener must not take 0 for a real message
                // id.
                l->ops->Receipt(l, &room, hasFrom ? &a->from : nullptr, std::strtoll(ZelStringCStr(id), nullptr, 10));
                break;
            }
            case ZEL_XMPPMESSAGES0C0_Active: state = 0; break;
            case ZEL_XMPPMESSAGES0C0_Composing: state = 1; break;
            case ZEL_XMPPMESSAGES0C0_Gone: state = 2; break;
            case ZEL_XMPPMESSAGES0C0_Inactive: state = 3; break;
            case ZEL_XMPPMESSAGES0C0_Paused: state = 4; break;
            default: break;
            }
        }
        // A body takes precedence: its chat state is passed along just as a flag saying whether it
        // was "active", and ChatState is not called. So body with "active" gives Message(...,
        // true), "composing" alone gives ChatState 1. A body without a sender is not reported at
        // all, whereas a chat state is, with a null sender.
        if (l != nullptr && body != nullptr && hasFrom) l->ops->Message(l, &room, &a->from, body, nullptr, state == 0);
        else if (l != nullptr && body == nullptr && state >= 0) l->ops->ChatState(l, &room, hasFrom ? &a->from : nullptr, static_cast<ZelUint32>(state));
        ZelMutexUnlock(&rs->mutex);
        // Called after the unlock, since it takes the lock itself around each question and sends
        // in between. A sender is required because the relayed element has to name one.
        if (hasFrom) RelayInvitations(rs, &room, &a->from, s0);
    }
    ZelStringDestruct(&room);
}

// Lists members by affiliation or role ("get") or changes them ("set"). The request must already
// be known to hold a muc#admin query, because the content is read without a look at its choice.
// Whether the requester may do this is for the listener to decide; its code becomes the error.
void ZelXmppRoomServiceProcessMucAdminQuery(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response)
{
    ZelAllocator *alloc = rs->allocator;
    ZelString room, requester;
    ZelStringConstructDefault(&room, alloc);
    ZelStringConstructDefault(&requester, alloc);
    const ZelXmppIqContentImpl *c = ZelXmppIqContentGetImpl_(&ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(request)->S0)->content);
    const ZelXmppMucAdminQueryS0Impl *q = ZelXmppMucAdminQueryS0GetImpl_(&ZelXmppMucAdminQueryGetImpl_(&c->value.mucAdminQuery)->S0);
    if (!RoomAndRequester(request, &room, &requester)) {
        ZelXmppRoomServiceSetResultError(1, response, alloc);
    } else if (Attrs(request)->type == ZEL_XMPPIQATTRSTYPE_Get) {
        // Only the first item of a "get" is looked at, since it is the filter. A query with no
        // item gets no error and no content, and the response stays as the caller made it.
        if (ZelVector_ZelXmppMucAdminItemSize(&q->item) != 0) {
            const ZelXmppMucAdminItemAttrsImpl *item =
                ZelXmppMucAdminItemAttrsGetImpl_(&ZelXmppMucAdminItemGetImpl_(ZelVector_ZelXmppMucAdminItemAt(&q->item, 0))->attrs);
            ZelVector_ZelPair_ZelString__ZelRoomClearance entries;
            ZelVector_ZelPair_ZelString__ZelRoomClearanceConstruct(&entries, alloc);
            ZelMutexLock(&rs->mutex);
            // Without a listener the code is 1, service-unavailable. The entries are turned into
            // stanza content after the lock is released, which works because they belong to this
            // function.
            const ZelInt code = rs->listener != nullptr ? rs->listener->ops->ListByClearance(rs->listener, &room, &requester, MaskOf(item), &entries) : 1;
            ZelMutexUnlock(&rs->mutex);
            if (code != 0) ZelXmppRoomServiceSetResultError(code, response, alloc);
            else if (!SetAdminResponse(rs, &entries, response)) ZelXmppRoomServiceSetResultError(1, response, alloc);
            ZelVector_ZelPair_ZelString__ZelRoomClearanceDestruct(&entries);
        }
    } else {
        // Changes of affiliation are collected and handed over in one call after the loop, while
        // kicks and changes of role are carried out item by item. The first error ends the loop:
        // affiliation changes collected so far are then not applied, but kicks already done stay
        // done.
        ZelVector_ZelPair_ZelString__ZelRoomClearance changes;
        ZelVector_ZelPair_ZelString__ZelRoomClearanceConstruct(&changes, alloc);
        ZelInt code = 0;
        ZelMutexLock(&rs->mutex);
        ZelRoomServiceListener *l = rs->listener;
        for (ZelSizeT n = 0; code == 0 && n < ZelVector_ZelXmppMucAdminItemSize(&q->item); ++n) {
            const ZelXmppMucAdminItemImpl *item = ZelXmppMucAdminItemGetImpl_(ZelVector_ZelXmppMucAdminItemAt(&q->item, n));
            const ZelXmppMucAdminItemAttrsImpl *ia = ZelXmppMucAdminItemAttrsGetImpl_(&item->attrs);
            // An item with an affiliation names a person by JID and one with a role names an
            // occupant by nick. If both are given the affiliation wins and the role is not looked
            // at. An affiliation without a JID is passed over without an error, as is an item with
            // neither pair complete.
            if ((ia->presence[0] & 1u) != 0) {
                if ((ia->presence[0] & 2u) == 0) continue;
                // Indexed by the affiliation enumerator, in the order admin, member, none,
                // outcast, owner. A value of 5 or more falls back to index 2, a nonmember, so an
                // unknown affiliation can never raise someone's rights.
                static constexpr ZelRoomClearance kClearance[5] = {ZEL_ROOMCLEARANCE_ADMIN, ZEL_ROOMCLEARANCE_MEMBER, ZEL_ROOMCLEARANCE_NONMEMBER,
                                                                   ZEL_ROOMCLEARANCE_OUTCAST, ZEL_ROOMCLEARANCE_OWNER};
                ZelPair_ZelString__ZelRoomClearance change;
                // The pair borrows the JID of the request; it is filled by plain assignment and so
                // is not destructed here. The request outlives the changes vector, which is used
                // up within this function.
                change.first = ia->jid;
                change.second = kClearance[ia->affiliation < 5 ? ia->affiliation : 2];
                if (!ZelVector_ZelPair_ZelString__ZelRoomClearancePushBack(&changes, &change)) code = 1;
            } else if ((ia->presence[0] & 12u) == 12u) {
                ZelString occupant;
                ZelStringConstructDefault(&occupant, alloc);
                const bool ok = ZelStringAssign(&occupant, &room) != nullptr && ZelStringAppendCStr(&occupant, "/") != nullptr &&
                                ZelStringAppend(&occupant, &ia->nick) != nullptr;
                const ZelXmppMucAdminItemS0Impl *is0 = ZelXmppMucAdminItemS0GetImpl_(&item->S0);
                // The tests are in order. "Visitor" is a role these rooms do not offer, so it is
                // refused with 5, not-acceptable, whether or not a listener is set. "None" is how
                // a kick is asked for in XMPP, with an optional reason. What remains becomes
                // SetRole with true for "moderator" and false for "participant".
                if (!ok) code = 1;
                else if (ia->role == ZEL_XMPPMUCADMINITEMATTRSROLE_Visitor) code = 5;
                else if (l == nullptr) code = 1;
                else if (ia->role == ZEL_XMPPMUCADMINITEMATTRSROLE_None)
                    code = l->ops->Kick(l, &room, &requester, &occupant, (is0->presence[0] & 2u) != 0 ? &is0->reason : nullptr);
                else code = l->ops->SetRole(l, &room, &requester, &occupant, ia->role == ZEL_XMPPMUCADMINITEMATTRSROLE_Moderator);
                ZelStringDestruct(&occupant);
            }
        }
        // Reached with code 0 alone, so the listener sees either the complete list of changes or
        // none of it. With no such change in the request the call is left out.
        if (code == 0 && !ZelVector_ZelPair_ZelString__ZelRoomClearanceEmpty(&changes))
            code = l != nullptr ? l->ops->ChangeAffiliations(l, &room, &requester, &changes) : 1;
        ZelMutexUnlock(&rs->mutex);
        // Code 0 leaves the response as it is, and the empty result tells the client that the
        // change was made.
        ZelXmppRoomServiceSetResultError(code, response, alloc);
        ZelVector_ZelPair_ZelString__ZelRoomClearanceDestruct(&changes);
    }
    ZelStringDestruct(&requester);
    ZelStringDestruct(&room);
}

// Room configuration: a query without content asks for the form, one with a filled-in form stores
// it. Destroying a room is answered with feature-not-implemented. The kind of request is told by
// the content, not by the IQ type. As with the admin query, the caller must have checked that the
// content is of this kind.
void ZelXmppRoomServiceProcessMucOwnerQuery(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response)
{
    ZelAllocator *alloc = rs->allocator;
    ZelString room, requester;
    ZelStringConstructDefault(&room, alloc);
    ZelStringConstructDefault(&requester, alloc);
    const ZelXmppIqContentImpl *c = ZelXmppIqContentGetImpl_(&ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(request)->S0)->content);
    const ZelXmppMucOwnerQueryS0Impl *q = ZelXmppMucOwnerQueryS0GetImpl_(&ZelXmppMucOwnerQueryGetImpl_(&c->value.mucOwnerQuery)->S0);
    // Bit 2 says that the query has content. Null stands for none, and leads to the last branch,
    // the request for the form.
    const ZelXmppMucOwnerQueryS0C0Impl *content = (q->presence[0] & 2u) != 0 ? ZelXmppMucOwnerQueryS0C0GetImpl_(&q->C0) : nullptr;
    ZelRoomProperties properties;
    const bool built = ZelRoomPropertiesConstruct(&properties, alloc) != nullptr;
    if (!RoomAndRequester(request, &room, &requester) || !built) {
        ZelXmppRoomServiceSetResultError(1, response, alloc);
    } else if (content != nullptr && content->choice == ZEL_XMPPMUCOWNERQUERYS0C0_Destroy) {
        (void)ZelXmppSetIqError(response, ZEL_XMPPSTANZAERRORCODE_FeatureNotImplemented, ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel, alloc);
    } else if (content != nullptr && content->choice == ZEL_XMPPMUCOWNERQUERYS0C0_X) {
        const ZelXmppDataElementS0Impl *x = ZelXmppDataElementS0GetImpl_(&ZelXmppDataElementGetImpl_(&content->value.x)->S0);
        // A form without fields has nothing to store: the listener is not called and the response
        // stays an empty result.
        if (!ZelVector_ZelXmppDataFieldEmpty(&x->field)) {
            // Stays 1 if the fields cannot be turned into room properties, so the listener never
            // sees a half-read configuration and the client gets service-unavailable.
            ZelInt code = 1;
            if (ZelXmppRoomPropertiesFromForm(alloc, &properties, &x->field, alloc)) {
                ZelMutexLock(&rs->mutex);
                code = rs->listener != nullptr ? rs->listener->ops->StoreConfiguration(rs->listener, &room, &requester, &properties) : 1;
                ZelMutexUnlock(&rs->mutex);
            }
            ZelXmppRoomServiceSetResultError(code, response, alloc);
        }
    } else {
        ZelMutexLock(&rs->mutex);
        const ZelInt code = rs->listener != nullptr ? rs->listener->ops->GetRoomProperties(rs->listener, &room, &requester, &properties) : 1;
        ZelMutexUnlock(&rs->mutex);
        bool ok = code == 0;
        if (ok) {
            ZelVector_ZelXmppDataField fields;
            ZelVector_ZelXmppDataFieldConstruct(&fields, alloc);
            ZelXmppDataElement form;
            // The form is made from the current properties, so the client sees the present
            // settings filled in and sends them back changed. Fields and form are both built here;
            // if the first fails, the second is not constructed, and the branch that would
            // destruct it is skipped.
            ok = ZelXmppRoomFormFromProperties(&properties, &fields, true, nullptr, alloc) && ZelXmppDataElementConstruct(&form, alloc) != nullptr;
            if (ok) {
                ZelVector_ZelString instructions;
                ZelVector_ZelStringConstruct(&instructions, alloc);
                ZelString text;
                ok = ZelStringConstructCStr(&text, "Hit me with your best shot.", alloc) != nullptr;
                if (ok) {
                    ok = ZelVector_ZelStringPushBack(&instructions, &text);
                    ZelStringDestruct(&text);
                }
                ok = ok && ZelXmppDataElementSetType(&form, ZEL_XMPPDATAELEMENTATTRSTYPE_Form) != nullptr &&
                     ZelXmppDataElementSetTitleCStr(&form, "Room Configuration") != nullptr &&
                     ZelXmppDataElementSetInstructions(&form, &instructions) != nullptr && ZelXmppDataElementSetField(&form, &fields) != nullptr;
                ZelXmppMucOwnerQueryS0C0 choice;
                ZelXmppMucOwnerQuery query;
                ZelXmppIqContent iqContent;
                // From the inside out: the choice holds the form, the query the choice, the IQ
                // content the query. Each level is destructed where it was constructed, after the
                // level around it is finished, so a failure at some depth leaves nothing behind.
                if (ok && ZelXmppMucOwnerQueryS0C0ConstructX(&choice, &form, alloc) != nullptr) {
                    if (ZelXmppMucOwnerQueryConstruct(&query, alloc) != nullptr) {
                        ok = ZelXmppMucOwnerQuerySetC0(&query, &choice) != nullptr && ZelXmppIqContentConstructMucOwnerQuery(&iqContent, &query, alloc) != nullptr;
                        if (ok) {
                            ok = ZelXmppIqSetContent(response, &iqContent) != nullptr;
                            ZelXmppIqContentDestruct(&iqContent);
                        }
                        ZelXmppMucOwnerQueryDestruct(&query);
                    } else {
                        ok = false;
                    }
                    ZelXmppMucOwnerQueryS0C0Destruct(&choice);
                } else {
                    ok = false;
                }
                ZelVector_ZelStringDestruct(&instructions);
                ZelXmppDataElementDestruct(&form);
            }
            ZelVector_ZelXmppDataFieldDestruct(&fields);
            // The listener had agreed, but the answer could not be built. Without this the client
            // would take the empty response for a form without fields.
            if (!ok) ZelXmppRoomServiceSetResultError(1, response, alloc);
        } else {
            ZelXmppRoomServiceSetResultError(code, response, alloc);
        }
    }
    // The properties are made before the first test, so they may be missing here; built remembers
    // it. The two strings are constructed without a test and always released.
    if (built) ZelRoomPropertiesDestruct(&properties);
    ZelStringDestruct(&requester);
    ZelStringDestruct(&room);
}

// Gives a client a room name that is not in use. The listener returns a whole room JID, and just
// the part before the "@" is sent: "x7f@rooms" is answered as "x7f". The client adds the service's
// own domain, to which it sent the request.
void ZelXmppRoomServiceProcessUniqueQuery(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response)
{
    ZelAllocator *alloc = rs->allocator;
    const ZelXmppIqAttrsImpl *a = Attrs(request);
    ZelString requester, jid, node;
    ZelStringConstructDefault(&requester, alloc);
    ZelStringConstructDefault(&jid, alloc);
    ZelStringConstructDefault(&node, alloc);
    ZelInt code = 1;
    if ((a->presence[0] & 1u) != 0 && ZelXmppJidSplit(&a->from, &requester, nullptr, nullptr, nullptr)) {
        ZelMutexLock(&rs->mutex);
        code = rs->listener != nullptr ? rs->listener->ops->UniqueName(rs->listener, &requester, &jid) : 1;
        ZelMutexUnlock(&rs->mutex);
    }
    if (code != 0) {
        ZelXmppRoomServiceSetResultError(code, response, alloc);
    } else if (!ZelXmppJidSplit(&jid, nullptr, &node, nullptr, nullptr) || ZelStringLength(&node) == 0) {
        (void)ZelXmppSetIqError(response, ZEL_XMPPSTANZAERRORCODE_ServiceUnavailable, ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel, alloc);
    } else {
        ZelXmppIqContent content;
        if (ZelXmppIqContentConstructUnique(&content, &node, alloc) != nullptr) {
            (void)ZelXmppIqSetContent(response, &content);
            ZelXmppIqContentDestruct(&content);
        }
    }
    ZelStringDestruct(&node);
    ZelStringDestruct(&jid);
    ZelStringDestruct(&requester);
}

// Writes a tree of properties as a flat list of name, text and type. Nested names are joined by
// dots: a set "video" holding the integer "width" = 640 becomes "video.width", "640", Int. The
// prefix is put in front as it is and has to bring its own dot; the outermost call passes "". On
// false the list may hold the properties added so far.
ZelBool ZelXmppRoomServiceFlattenProperties(const char *prefix, const ZelProperties *properties, ZelVector_ZelXmppMucMediaProperty *out,
                                            ZelAllocator *allocator)
{
    auto *set = const_cast<ZelProperties *>(properties); // read only: the names and their values
    ZelVector_ZelString names;
    ZelVector_ZelStringConstruct(&names, allocator);
    bool ok = ZelPropertiesGetNames(set, &names);
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelStringSize(&names); ++n) {
        const ZelString *name = ZelVector_ZelStringAt(&names, n);
        ZelPropertyValue *value = ZelPropertiesGetProperty(set, name);
        if (value == nullptr) continue;
        const std::string full = std::string(prefix) + ZelStringCStr(name);
        // Numbers are printed into this buffer; "written" points either at it or, for booleans and
        // strings, straight at the text. A string value is therefore not limited by the size of
        // the buffer.
        char text[64];
        const char *written = text;
        ZelXmppMucMediaPropertyType type;
        switch (ZelPropertyValueGetType(value)) {
        case ZEL_PROPERTY_TYPE_bool:
            written = *ZelPropertyValueGetBoolPtr(value) ? "true" : "false";
            type = ZEL_XMPPMUCMEDIAPROPERTYTYPE_Bool;
            break;
        case ZEL_PROPERTY_TYPE_int:
            std::snprintf(text, sizeof text, "%d", static_cast<int>(*ZelPropertyValueGetIntPtr(value)));
            type = ZEL_XMPPMUCMEDIAPROPERTYTYPE_Int;
            break;
        case ZEL_PROPERTY_TYPE_uint:
            std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(*ZelPropertyValueGetUintPtr(value)));
            type = ZEL_XMPPMUCMEDIAPROPERTYTYPE_Uint;
            break;
        case ZEL_PROPERTY_TYPE_float64: {
            // Written with ten decimals: 0.5 becomes "0.5000000000". printf takes the decimal
            // separator from the locale, so a comma is turned into a point afterwards; otherwise
            // the receiver would depend on the settings of this machine.
            std::snprintf(text, sizeof text, "%.10f", *ZelPropertyValueGetFloat64Ptr(value));
            // The decimal point is "." whatever the locale says.
            for (char *c = text; *c != 0; ++c)
                if (*c == ',') *c = '.';
            type = ZEL_XMPPMUCMEDIAPROPERTYTYPE_Double;
            break;
        }
        case ZEL_PROPERTY_TYPE_string:
            written = ZelStringCStr(ZelPropertyValueGetString(value));
            type = ZEL_XMPPMUCMEDIAPROPERTYTYPE_String;
            break;
        case ZEL_PROPERTY_TYPE_properties:
            // The set itself adds no entry, only what it contains. The continue skips the code
            // below, which needs a text and a type, and goes to the loop condition, where a
            // failure inside the nested set ends the loop here too.
            ok = ZelXmppRoomServiceFlattenProperties((full + ".").c_str(), ZelPropertyValueGetProperties(value), out, allocator);
            continue;
        // Properties of other types are left out without an error, so one value that has no text
        // form does not keep the rest from being sent.
        default: continue;
        }
        ZelXmppMucMediaProperty prop;
        ok = ZelXmppMucMediaPropertyConstructWithValuesCStr(&prop, full.c_str(), written, type, allocator) != nullptr;
        if (ok) {
            ok = ZelVector_ZelXmppMucMediaPropertyPushBack(out, &prop);
            ZelXmppMucMediaPropertyDestruct(&prop);
        }
    }
    ZelVector_ZelStringDestruct(&names);
    return ok;
}

// Tells an occupant where the media conference of the room is: the reflector, the conference id
// and optional settings. properties is an untyped pointer but must point to a ZelProperties; null
// means no settings, and an empty set is left out of the element as well. Returns whether the IQ
// was sent.
ZelBool ZelXmppRoomServiceSendConference(ZelRoomService *i, const ZelDenizen *recipient, const ZelString *reflector, const ZelString *id,
                                         const void *properties)
{
    RS *rs = Of(i);
    ZelAllocator *alloc = rs->allocator;
    ZelVector_ZelXmppMucMediaProperty props;
    ZelVector_ZelXmppMucMediaPropertyConstruct(&props, alloc);
    bool ok = properties == nullptr || ZelXmppRoomServiceFlattenProperties("", static_cast<const ZelProperties *>(properties), &props, alloc);
    ZelXmppMucMediaConference conference;
    if (ok && ZelXmppMucMediaConferenceConstruct(&conference, alloc) != nullptr) {
        ok = ZelXmppMucMediaConferenceSetReflector(&conference, reflector) != nullptr && ZelXmppMucMediaConferenceSetId(&conference, id) != nullptr &&
             (ZelVector_ZelXmppMucMediaPropertyEmpty(&props) || ZelXmppMucMediaConferenceSetProp(&conference, &props) != nullptr);
        ZelXmppIqContent content;
        // The else branch also covers a failure in the setters above, where ok is false already.
        // The content exists in the first branch only and is destructed there.
        if (ok && ZelXmppIqContentConstructConf(&content, &conference, alloc) != nullptr) {
            ok = SendSetIq(rs, recipient, &content);
            ZelXmppIqContentDestruct(&content);
        } else {
            ok = false;
        }
        ZelXmppMucMediaConferenceDestruct(&conference);
    } else {
        ok = false;
    }
    ZelVector_ZelXmppMucMediaPropertyDestruct(&props);
    return ok;
}

// State 0 tells the occupant that the conference failed. Another value is logged as unexpected and
// still sent, as "enabled".
ZelBool ZelXmppRoomServiceSendMediaState(ZelRoomService *i, const ZelDenizen *recipient, ZelUint32 state)
{
    RS *rs = Of(i);
    if (state != 0) ZEL_LOG_WARNING(Signaling(), kFile, "Unexpected media state: %u", static_cast<unsigned>(state));
    ZelXmppMucMediaState element;
    if (ZelXmppMucMediaStateConstructWithValues(&element, state == 0 ? ZEL_XMPPMUCMEDIASTATEATTRSMEDIA_ConferenceFailed
                                                                     : ZEL_XMPPMUCMEDIASTATEATTRSMEDIA_Enabled,
                                                rs->allocator) == nullptr)
        return false;
    ZelXmppIqContent content;
    bool ok = ZelXmppIqContentConstructState(&content, &element, rs->allocator) != nullptr;
    if (ok) {
        ok = SendSetIq(rs, recipient, &content);
        ZelXmppIqContentDestruct(&content);
    }
    ZelXmppMucMediaStateDestruct(&element);
    return ok;
}

// Asks the listener which fields rooms can be searched by. The callback may be absent from the
// listener's table; that gives 1, like an absent listener, and SetResultError turns it into
// service-unavailable. The wrappers for search further down follow the same pattern.
ZelInt ZelXmppRoomServiceGetSearchFields(ZelXmppRoomService *rs, const ZelString *requester, ZelVector_ZelSearchField *out)
{
    ZelMutexLock(&rs->mutex);
    const ZelInt code = rs->listener != nullptr && rs->listener->ops->GetSearchFields != nullptr
                            ? rs->listener->ops->GetSearchFields(rs->listener, requester, out)
                            : 1;
    ZelMutexUnlock(&rs->mutex);
    return code;
}

// index is the number of matches to skip and max the most to return. Both are unsigned here, so
// negative values from a request have to be refused before the call, as ProcessSearchQuery does.
ZelInt ZelXmppRoomServiceSearch(ZelXmppRoomService *rs, const ZelString *requester, const ZelVector_ZelPair_ZelString__ZelString *pairs,
                                ZelUint32 index, ZelUint32 max, ZelSearchResult *out)
{
    ZelMutexLock(&rs->mutex);
    const ZelInt code = rs->listener != nullptr && rs->listener->ops->Search != nullptr
                            ? rs->listener->ops->Search(rs->listener, requester, pairs, index, max, out)
                            : 1;
    ZelMutexUnlock(&rs->mutex);
    return code;
}

namespace {

// A data-form field {var, label when given, type, values}.
bool AddDataField(ZelVector_ZelXmppDataField *fields, const ZelString *var, const ZelString *label, ZelUint32 type,
                  const ZelVector_ZelString *values, const ZelVector_ZelString *options, ZelAllocator *alloc)
{
    // Label, values and options are optional: null or empty ones are left out. The form uses
    // options for the choices of a list, the result uses values for the content of a cell. The
    // field is copied into the list and destructed here in each case.
    ZelXmppDataField f;
    if (ZelXmppDataFieldConstruct(&f, alloc) == nullptr) return false;
    bool ok = ZelXmppDataFieldSetVar(&f, var) != nullptr && ZelXmppDataFieldSetType(&f, type) != nullptr;
    if (ok && label != nullptr && ZelStringLength(label) != 0) ok = ZelXmppDataFieldSetLabel(&f, label) != nullptr;
    if (ok && values != nullptr && !ZelVector_ZelStringEmpty(values)) ok = ZelXmppDataFieldSetValue(&f, values) != nullptr;
    if (ok && options != nullptr && !ZelVector_ZelStringEmpty(options)) {
        ZelVector_ZelXmppDataOption list;
        ZelVector_ZelXmppDataOptionConstruct(&list, alloc);
        // An option has a value and no label, so the client shows the value itself. A failure ends
        // the loop, and the list with what it holds is released below.
        for (ZelSizeT n = 0; ok && n < ZelVector_ZelStringSize(options); ++n) {
            ZelXmppDataOption o;
            ok = ZelXmppDataOptionConstructWithValues(&o, ZelStringCStr(ZelVector_ZelStringAt(options, n)), alloc) != nullptr;
            if (ok) {
                ok = ZelVector_ZelXmppDataOptionPushBack(&list, &o);
                ZelXmppDataOptionDestruct(&o);
            }
        }
        ok = ok && ZelXmppDataFieldSetOption(&f, &list) != nullptr;
        ZelVector_ZelXmppDataOptionDestruct(&list);
    }
    ok = ok && ZelVector_ZelXmppDataFieldPushBack(fields, &f);
    ZelXmppDataFieldDestruct(&f);
    return ok;
}

// The texts of the room search form.
constexpr const char *kQueryInstructions = "Use the enclosed form to search for rooms.";
constexpr const char *kFormTitle = "Room Search";
constexpr const char *kFormInstructions = "Fill in one or more fields to search for any matching rooms.";
// The type number of a search field that is shown as a yes/no box; it is compared with the type
// the listener gives.
constexpr ZelUint32 kBooleanSearchField = 3;
// A search without a result-set element, or one without max, returns at most this many rooms.
constexpr ZelInt kDefaultSearchMax = 100;

// The name "id" is offered and reported as "jid".
bool RenameId(ZelString *name) { return !ZelStringEqualCStr(name, "id") || ZelStringAssignCStr(name, "jid") != nullptr; }

// The search query answer {instructions when given, x form} with a result set holding the count
// when given.
bool SetSearchAnswer(ZelXmppIq *response, const ZelXmppDataElement *x, const ZelUint32 *count, const char *instructions, ZelAllocator *alloc)
{
    // Builds the answer for both uses: the form, with instructions and no count, and the result,
    // with a count and no instructions. The data form x is copied in, so the caller still has to
    // destruct its own.
    ZelXmppSearchQueryS0QueryChoiceS0 fields;
    if (ZelXmppSearchQueryS0QueryChoiceS0Construct(&fields, alloc) == nullptr) return false;
    bool ok = (instructions == nullptr || ZelXmppSearchQueryS0QueryChoiceS0SetInstructionsCStr(&fields, instructions) != nullptr) &&
              ZelXmppSearchQueryS0QueryChoiceS0SetX(&fields, x) != nullptr;
    ZelXmppSearchQueryChoice choice;
    ZelXmppSearchQuery query;
    if (ok && ZelXmppSearchQueryChoiceConstructS0QueryChoiceS0(&choice, alloc) != nullptr) {
        ok = ZelXmppSearchQueryChoiceSetS0QueryChoiceS0(&choice, &fields) != nullptr && ZelXmppSearchQueryConstructWithValues(&query, &choice, alloc) != nullptr;
        if (ok) {
            // The count travels in a result set element next to the form. It is the total the
            // listener reports, which may be more than the items returned, and lets a client page
            // through the matches.
            if (count != nullptr) {
                ZelXmppResultSetManagementSet set;
                ZelXmppSearchQueryS0S1 s1;
                ok = ZelXmppResultSetManagementSetConstruct(&set, alloc) != nullptr;
                if (ok) {
                    ok = ZelXmppResultSetManagementSetSetCount(&set, static_cast<ZelInt>(*count)) != nullptr && ZelXmppSearchQueryS0S1Construct(&s1, alloc) != nullptr;
                    if (ok) {
                        ok = ZelXmppSearchQueryS0S1SetSet(&s1, &set) != nullptr && ZelXmppSearchQuerySetS1(&query, &s1) != nullptr;
                        ZelXmppSearchQueryS0S1Destruct(&s1);
                    }
                    ZelXmppResultSetManagementSetDestruct(&set);
                }
            }
            ZelXmppIqContent content;
            ok = ok && ZelXmppIqContentConstructSearchQuery(&content, &query, alloc) != nullptr;
            if (ok) {
                ok = ZelXmppIqSetContent(response, &content) != nullptr;
                ZelXmppIqContentDestruct(&content);
            }
            ZelXmppSearchQueryDestruct(&query);
        }
        ZelXmppSearchQueryChoiceDestruct(&choice);
    } else {
        ok = false;
    }
    ZelXmppSearchQueryS0QueryChoiceS0Destruct(&fields);
    return ok;
}

// The name is copied but the value is borrowed, which is why just the first member is destructed.
// The value must stay alive until the push has taken its copy. A name that cannot be copied leaves
// the pairs unchanged.
bool AddPair(ZelVector_ZelPair_ZelString__ZelString *pairs, const char *name, const ZelString *value)
{
    ZelPair_ZelString__ZelString pair;
    if (ZelStringConstructCStr(&pair.first, name, value->allocator) == nullptr) return false;
    pair.second = *value;
    const bool ok = ZelVector_ZelPair_ZelString__ZelStringPushBack(pairs, &pair);
    ZelStringDestruct(&pair.first);
    return ok;
}

} // namespace

// Plain room search. A "get" is answered with a form made from the listener's fields, and another
// type of request runs the submitted form as a search. The caller must have checked that the
// content is a search query.
void ZelXmppRoomServiceProcessSearchQuery(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response)
{
    ZelAllocator *alloc = rs->allocator;
    const ZelXmppIqAttrsImpl *a = Attrs(request);
    ZelString requester;
    ZelStringConstructDefault(&requester, alloc);
    // The form is offered to anyone (the listener is asked for nobody's fields without a
    // sender); a search runs for a sender only.
    const bool named = (a->presence[0] & 1u) != 0 && ZelStringLength(&a->from) != 0;
    // Two cases are refused as bad-request: a sender that is present but not a valid JID, whatever
    // the type, and a missing or empty sender on anything but a "get". A "get" without a sender
    // goes on with an empty requester.
    if ((named && !ZelXmppJidSplit(&a->from, &requester, nullptr, nullptr, nullptr)) || (!named && a->type != ZEL_XMPPIQATTRSTYPE_Get)) {
        ZelStringDestruct(&requester);
        (void)ZelXmppSetIqError(response, ZEL_XMPPSTANZAERRORCODE_BadRequest, ZEL_XMPPSTANZAERRORATTRSTYPE_Modify, alloc);
        return;
    }
    const ZelXmppIqContentImpl *c = ZelXmppIqContentGetImpl_(&ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(request)->S0)->content);
    const ZelXmppSearchQueryS0Impl *q = ZelXmppSearchQueryS0GetImpl_(&ZelXmppSearchQueryGetImpl_(&c->value.searchQuery)->S0);
    ZelXmppDataElement x;
    bool ok = ZelXmppDataElementConstruct(&x, alloc) != nullptr;
    // ok changes on the way down, so whether x exists is kept apart from it; the end of the
    // function goes by this alone.
    const bool built = ok;
    ZelVector_ZelXmppDataField formFields;
    ZelVector_ZelXmppDataFieldConstruct(&formFields, alloc);
    if (ok && a->type == ZEL_XMPPIQATTRSTYPE_Get) {
        // The listener's code is not looked at: no field, no form (the empty result stands).
        ZelVector_ZelSearchField fields;
        ZelVector_ZelSearchFieldConstruct(&fields, alloc);
        (void)ZelXmppRoomServiceGetSearchFields(rs, &requester, &fields);
        if (!ZelVector_ZelSearchFieldEmpty(&fields)) {
            ZelString var, type;
            ZelStringConstructDefault(&var, alloc);
            ZelStringConstructDefault(&type, alloc);
            ZelVector_ZelString typeValue, instructions;
            ZelVector_ZelStringConstruct(&typeValue, alloc);
            ZelVector_ZelStringConstruct(&instructions, alloc);
            // FORM_TYPE is a hidden field that says which kind of form this is. The search branch
            // below skips it when it comes back, so that it does not become a search condition.
            ok = ZelStringAssignCStr(&var, "FORM_TYPE") != nullptr && ZelStringAssignCStr(&type, ZELXMPPSEARCH_NAMESPACE) != nullptr &&
                 ZelVector_ZelStringPushBack(&typeValue, &type) &&
                 AddDataField(&formFields, &var, nullptr, ZEL_XMPPDATAFIELDATTRSTYPE_Hidden, &typeValue, nullptr, alloc);
            for (ZelSizeT n = 0; ok && n < ZelVector_ZelSearchFieldSize(&fields); ++n) {
                const ZelSearchField *f = ZelVector_ZelSearchFieldAt(&fields, n);
                // A field of type 3 becomes a yes/no box even if it has values. Otherwise a field
                // with given values is a list to choose from, and one without is a line of text.
                const ZelXmppDataFieldAttrsType kind = f->type == kBooleanSearchField      ? ZEL_XMPPDATAFIELDATTRSTYPE_Boolean
                                                       : !ZelVector_ZelStringEmpty(&f->values) ? ZEL_XMPPDATAFIELDATTRSTYPE_ListSingle
                                                                                               : ZEL_XMPPDATAFIELDATTRSTYPE_TextSingle;
                ok = ZelStringAssign(&var, &f->name) != nullptr && RenameId(&var) &&
                     AddDataField(&formFields, &var, &f->label, kind, nullptr, &f->values, alloc);
            }
            // The string "type" has done its work for FORM_TYPE and is used again for the
            // instructions; the vector above already holds its own copy of the earlier text.
            ok = ok && ZelStringAssignCStr(&type, kFormInstructions) != nullptr && ZelVector_ZelStringPushBack(&instructions, &type) &&
                 ZelXmppDataElementSetType(&x, ZEL_XMPPDATAELEMENTATTRSTYPE_Form) != nullptr &&
                 ZelXmppDataElementSetTitleCStr(&x, kFormTitle) != nullptr && ZelXmppDataElementSetInstructions(&x, &instructions) != nullptr &&
                 ZelXmppDataElementSetField(&x, &formFields) != nullptr && SetSearchAnswer(response, &x, nullptr, kQueryInstructions, alloc);
            if (!ok) ZelXmppRoomServiceSetResultError(1, response, alloc);
            ZelVector_ZelStringDestruct(&instructions);
            ZelVector_ZelStringDestruct(&typeValue);
            ZelStringDestruct(&type);
            ZelStringDestruct(&var);
        }
        ZelVector_ZelSearchFieldDestruct(&fields);
    } else if (ok) {
        // The requested page: a negative index or max is refused.
        ZelInt index = 0, max = kDefaultSearchMax;
        bool bad = false;
        const ZelXmppSearchQueryS0S1Impl *s1 = ZelXmppSearchQueryS0S1GetImpl_(&q->S1);
        if ((s1->presence[0] & 1u) != 0) {
            const ZelXmppResultSetManagementSetS0Impl *set =
                ZelXmppResultSetManagementSetS0GetImpl_(&ZelXmppResultSetManagementSetGetImpl_(&s1->set)->S0);
            if ((set->presence[0] & 16u) != 0) index = set->index;
            if ((set->presence[0] & 64u) != 0) max = set->max;
            // Must be settled before the casts to unsigned further down, where -1 would turn into
            // 4294967295. A max of 0 is let through.
            bad = index < 0 || ((set->presence[0] & 64u) != 0 && max < 0);
        }
        ZelVector_ZelPair_ZelString__ZelString pairs;
        ZelVector_ZelPair_ZelString__ZelStringConstruct(&pairs, alloc);
        const ZelXmppSearchQueryChoiceImpl *choice = ZelXmppSearchQueryChoiceGetImpl_(&q->choice);
        const ZelXmppSearchQueryS0QueryChoiceS0Impl *f = choice->choice == ZEL_XMPPSEARCHQUERYCHOICE_S0QueryChoiceS0
                                                             ? ZelXmppSearchQueryS0QueryChoiceS0GetImpl_(&choice->value.S0QueryChoiceS0)
                                                             : nullptr;
        // A search is asked with a data form; the plain fields alone are no search of rooms.
        const bool form = f != nullptr && (f->presence[0] & 32u) != 0;
        if (!bad && form) {
            const ZelXmppDataElementS0Impl *submitted = ZelXmppDataElementS0GetImpl_(&ZelXmppDataElementGetImpl_(&f->x)->S0);
            for (ZelSizeT n = 0; ok && n < ZelVector_ZelXmppDataFieldSize(&submitted->field); ++n) {
                const ZelXmppDataFieldImpl *field = ZelXmppDataFieldGetImpl_(ZelVector_ZelXmppDataFieldAt(&submitted->field, n));
                const ZelXmppDataFieldAttrsImpl *fa = ZelXmppDataFieldAttrsGetImpl_(&field->attrs);
                const ZelXmppDataFieldS0Impl *fs0 = ZelXmppDataFieldS0GetImpl_(&field->S0);
                // A field is used when it has a name and at least one value, and FORM_TYPE is left
                // out. Of several values the first one counts. Names are passed on as the client
                // sent them, so the listener meets "jid" here for the field it called "id".
                if ((fa->presence[0] & 4u) == 0 || ZelStringEqualCStr(&fa->var, "FORM_TYPE") || ZelVector_ZelStringEmpty(&fs0->value)) continue;
                ok = AddPair(&pairs, ZelStringCStr(&fa->var), ZelVector_ZelStringAt(&fs0->value, 0));
            }
        }
        // Constructed in the third test below, and so destructed inside that branch alone. The
        // tests run in order: a query without a data form is refused first, with type cancel since
        // repeating it is no use, then a bad page with type modify.
        ZelSearchResult result;
        if (!form) {
            (void)ZelXmppSetIqError(response, ZEL_XMPPSTANZAERRORCODE_BadRequest, ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel, alloc);
        } else if (bad) {
            (void)ZelXmppSetIqError(response, ZEL_XMPPSTANZAERRORCODE_BadRequest, ZEL_XMPPSTANZAERRORATTRSTYPE_Modify, alloc);
        } else if (ok && ZelSearchResultConstruct(&result, alloc) != nullptr) {
            const ZelInt code =
                ZelXmppRoomServiceSearch(rs, &requester, &pairs, static_cast<ZelUint32>(index), static_cast<ZelUint32>(max), &result);
            if (code != 0) {
                ZelXmppRoomServiceSetResultError(code, response, alloc);
            } else {
                // The reported fields, then one item per record.
                ZelXmppDataReported reported;
                // Holds the renamed column for one field after the other, for the headings as well
                // as for the cells. AddDataField copies it, so it can be overwritten in the next
                // round.
                ZelString column;
                ZelStringConstructDefault(&column, alloc);
                ZelVector_ZelXmppDataField reportedFields;
                ZelVector_ZelXmppDataFieldConstruct(&reportedFields, alloc);
                for (ZelSizeT n = 0; ok && n < ZelVector_ZelSearchFieldDescriptionSize(&result.descriptions); ++n) {
                    const auto *d = static_cast<const ZelSearchFieldDescriptionImpl *>(
                        ZelSharedPtrGet(&ZelVector_ZelSearchFieldDescriptionAt(&result.descriptions, n)->sp));
                    const ZelSearchFieldDescriptionAttrsImpl *da = ZelSearchFieldDescriptionAttrsGetImpl_(&d->attributes);
                    // The column is a yes/no column if the flag is both present (bit 8) and true;
                    // an absent flag counts as text.
                    const bool boolean = (da->presence[0] & 8u) != 0 && da->isBool;
                    // The columns are named as the items' cells are, so that a reader matches them.
                    ok = ZelStringAssign(&column, &da->name) != nullptr && RenameId(&column) &&
                         AddDataField(&reportedFields, &column, &da->desc,
                                      boolean ? ZEL_XMPPDATAFIELDATTRSTYPE_Boolean : ZEL_XMPPDATAFIELDATTRSTYPE_TextSingle, nullptr, nullptr, alloc);
                }
                ZelVector_ZelXmppDataItem items;
                ZelVector_ZelXmppDataItemConstruct(&items, alloc);
                for (ZelSizeT r = 0; ok && r < ZelVector_ZelSearchRecordSize(&result.records); ++r) {
                    const ZelVector_ZelSearchRecordField *rf = ZelSearchRecordGetFields(ZelVector_ZelSearchRecordAt(&result.records, r));
                    ZelVector_ZelXmppDataField itemFields;
                    ZelVector_ZelXmppDataFieldConstruct(&itemFields, alloc);
                    for (ZelSizeT n = 0; ok && n < ZelVector_ZelSearchRecordFieldSize(rf); ++n) {
                        const ZelSearchRecordField *field = ZelVector_ZelSearchRecordFieldAt(rf, n);
                        const auto *fi = static_cast<const ZelSearchRecordFieldImpl *>(ZelSharedPtrGet(&field->sp));
                        const ZelSearchRecordFieldValue *value = ZelSearchRecordFieldGetValue(field);
                        // A field that holds no plain value is left out of the row. Cells are
                        // matched to columns by name, not by position, so the gap does not shift
                        // the others.
                        if (value == nullptr || ZelSearchRecordFieldValueGetChoice(value) != ZEL_SEARCHRECORDFIELDVALUE_Value) continue;
                        ok = ZelStringAssign(&column, &ZelSearchRecordFieldAttrsGetImpl_(&fi->attributes)->name) != nullptr && RenameId(&column) &&
                             AddDataField(&itemFields, &column, nullptr, ZEL_XMPPDATAFIELDATTRSTYPE_TextSingle,
                                          &ZelSearchRecordFieldS0C0GetImpl_(value)->value.value, nullptr, alloc);
                    }
                    ZelXmppDataItem item;
                    ok = ok && ZelXmppDataItemConstructWithValues(&item, &itemFields, alloc) != nullptr;
                    if (ok) {
                        ok = ZelVector_ZelXmppDataItemPushBack(&items, &item);
                        ZelXmppDataItemDestruct(&item);
                    }
                    ZelVector_ZelXmppDataFieldDestruct(&itemFields);
                }
                if (ok && ZelXmppDataReportedConstruct(&reported, alloc) != nullptr) {
                    // No items are set when nothing was found; the answer then has the columns and
                    // the count, so a client can tell an empty result from a failed search.
                    ok = ZelXmppDataReportedSetField(&reported, &reportedFields) != nullptr &&
                         ZelXmppDataElementSetType(&x, ZEL_XMPPDATAELEMENTATTRSTYPE_Result) != nullptr &&
                         ZelXmppDataElementSetReported(&x, &reported) != nullptr &&
                         (ZelVector_ZelXmppDataItemEmpty(&items) || ZelXmppDataElementSetItem(&x, &items) != nullptr) &&
                         SetSearchAnswer(response, &x, &result.count, nullptr, alloc);
                    ZelXmppDataReportedDestruct(&reported);
                } else {
                    ok = false;
                }
                // Covers a failure anywhere from the columns to the finished answer, so the client
                // never gets a partial list that looks complete.
                if (!ok) ZelXmppRoomServiceSetResultError(1, response, alloc);
                ZelVector_ZelXmppDataItemDestruct(&items);
                ZelVector_ZelXmppDataFieldDestruct(&reportedFields);
                ZelStringDestruct(&column);
            }
            ZelSearchResultDestruct(&result);
        } else {
            ZelXmppRoomServiceSetResultError(1, response, alloc);
        }
        ZelVector_ZelPair_ZelString__ZelStringDestruct(&pairs);
    } else {
        ZelXmppRoomServiceSetResultError(1, response, alloc);
    }
    ZelVector_ZelXmppDataFieldDestruct(&formFields);
    if (built) ZelXmppDataElementDestruct(&x);
    ZelStringDestruct(&requester);
}

namespace {

// Puts finished content into the response and uses it up. built is the outcome of constructing the
// content; callers put that construct call into the argument list, and it runs before the body
// here. When it is false the content does not exist and must not be destructed, which this test
// sees to.
bool SetContent(ZelXmppIq *response, ZelXmppIqContent *content, bool built)
{
    if (!built) return false;
    const bool ok = ZelXmppIqSetContent(response, content) != nullptr;
    ZelXmppIqContentDestruct(content);
    return ok;
}

// The history answer {count, one item per entry}.
bool SetHistoryAnswer(RS *rs, const ZelString *room, const ZelRoomServiceHistory *history, ZelXmppIq *response)
{
    // The sender of an entry is made like that of a message: "lobby@rooms/ann", or the room alone
    // when no nickname was kept. The real sender is added if it was recorded; leaving it empty for
    // an anonymous room is up to the listener.
    ZelAllocator *alloc = rs->allocator;
    ZelVector_ZelXmppMucHistoryItemType items;
    ZelVector_ZelXmppMucHistoryItemTypeConstruct(&items, alloc);
    bool ok = true;
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelRoomServiceHistoryEntrySize(&history->entries); ++n) {
        const ZelRoomServiceHistoryEntry *e = ZelVector_ZelRoomServiceHistoryEntryAt(&history->entries, n);
        char stamp[32];
        (void)ZelXmppDateTimePrint(&e->timestamp, stamp, sizeof stamp);
        std::string from = ZelStringCStr(room);
        if (ZelStringLength(&e->nickname) != 0) from += std::string("/") + ZelStringCStr(&e->nickname);
        ZelXmppMucHistoryItemType item;
        if (ZelXmppMucHistoryItemTypeConstruct(&item, e->id, stamp, from.c_str(), ZelStringCStr(&e->body), alloc) == nullptr) {
            ok = false;
            // Leaves before the destruct call, since this item was not constructed. The items of
            // earlier rounds are released with the vector.
            break;
        }
        const ZelXmppMucHistoryMessageType type = e->kind == ZEL_ROOMSERVICEMESSAGE_MediaStart  ? ZEL_XMPPMUCHISTORYMESSAGETYPE_Mediastart
                                                  : e->kind == ZEL_ROOMSERVICEMESSAGE_MediaStop ? ZEL_XMPPMUCHISTORYMESSAGETYPE_Mediastop
                                                                                                : ZEL_XMPPMUCHISTORYMESSAGETYPE_Chat;
        ok = ZelXmppMucHistoryItemTypeSetType(&item, type) != nullptr &&
             (ZelStringLength(&e->originalFrom) == 0 || ZelXmppMucHistoryItemTypeSetOfrom(&item, &e->originalFrom) != nullptr) &&
             ZelVector_ZelXmppMucHistoryItemTypePushBack(&items, &item);
        ZelXmppMucHistoryItemTypeDestruct(&item);
    }
    ZelXmppMucHistoryHistoryType answer;
    // The count is the number the listener gives, not the number of items below, so it can tell
    // the client that there is more than this page. Each nested if records its construct in ok and
    // releases its object at its own end.
    if (ok && (ok = ZelXmppMucHistoryHistoryTypeConstructWithValues(&answer, static_cast<ZelInt64>(history->count), alloc) != nullptr)) {
        ok = ZelVector_ZelXmppMucHistoryItemTypeEmpty(&items) || ZelXmppMucHistoryHistoryTypeSetItem(&answer, &items) != nullptr;
        ZelXmppMucHistoryQueryChoice choice;
        if (ok && (ok = ZelXmppMucHistoryQueryChoiceConstructHistory(&choice, &answer, alloc) != nullptr)) {
            ZelXmppMucHistoryQuery query;
            if ((ok = ZelXmppMucHistoryQueryConstructWithValues(&query, &choice, alloc) != nullptr)) {
                ZelXmppIqContent content;
                ok = SetContent(response, &content, ZelXmppIqContentConstructMucHistoryQuery(&content, &query, alloc) != nullptr);
                ZelXmppMucHistoryQueryDestruct(&query);
            }
            ZelXmppMucHistoryQueryChoiceDestruct(&choice);
        }
        ZelXmppMucHistoryHistoryTypeDestruct(&answer);
    }
    ZelVector_ZelXmppMucHistoryItemTypeDestruct(&items);
    return ok;
}

// Answers with one position per participant, that is, how far each has read. Built like the
// history answer, from positions to cursor list to choice to query to content. An empty list is
// handed on as it is and gives an answer without positions.
bool SetCursorAnswer(RS *rs, const ZelVector_ZelRoomServiceCursor *cursors, ZelXmppIq *response)
{
    ZelAllocator *alloc = rs->allocator;
    ZelVector_ZelXmppMessageCursorParticipantPosType positions;
    ZelVector_ZelXmppMessageCursorParticipantPosTypeConstruct(&positions, alloc);
    bool ok = true;
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelRoomServiceCursorSize(cursors); ++n) {
        const ZelRoomServiceCursor *c = ZelVector_ZelRoomServiceCursorAt(cursors, n);
        ZelXmppMessageCursorParticipantPosType p;
        ok = ZelXmppMessageCursorParticipantPosTypeConstructWithValues(&p, &c->participant, c->position, alloc) != nullptr;
        if (ok) {
            ok = ZelVector_ZelXmppMessageCursorParticipantPosTypePushBack(&positions, &p);
            ZelXmppMessageCursorParticipantPosTypeDestruct(&p);
        }
    }
    ZelXmppMessageCursorCursorPosType answer;
    if (ok && (ok = ZelXmppMessageCursorCursorPosTypeConstructWithValues(&answer, &positions, alloc) != nullptr)) {
        ZelXmppMessageCursorQueryChoice choice;
        if ((ok = ZelXmppMessageCursorQueryChoiceConstructCursorpos(&choice, &answer, alloc) != nullptr)) {
            ZelXmppMessageCursorQuery query;
            if ((ok = ZelXmppMessageCursorQueryConstructWithValues(&query, &choice, alloc) != nullptr)) {
                ZelXmppIqContent content;
                ok = SetContent(response, &content, ZelXmppIqContentConstructMessageCursorQuery(&content, &query, alloc) != nullptr);
                ZelXmppMessageCursorQueryDestruct(&query);
            }
            ZelXmppMessageCursorQueryChoiceDestruct(&choice);
        }
        ZelXmppMessageCursorCursorPosTypeDestruct(&answer);
    }
    ZelVector_ZelXmppMessageCursorParticipantPosTypeDestruct(&positions);
    return ok;
}

// Gives the payload of an IQ as a union. It does not test which member is set, so callers rely on
// the request having been sorted by content before. The pointer points into the request.
const ZelXmppIqContentImpl *RequestContent(const ZelXmppIq *request)
{
    return ZelXmppIqContentGetImpl_(&ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(request)->S0)->content);
}

} // namespace

// Looks up stored messages around a starting point, the apex, which is a message id or a time.
// before and after say how many are wanted on each side. The request is read completely first, and
// the listener is asked only if addresses and apex are both usable.
void ZelXmppRoomServiceProcessMucHistoryQuery(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response)
{
    ZelAllocator *alloc = rs->allocator;
    ZelString room, requester;
    ZelStringConstructDefault(&room, alloc);
    ZelStringConstructDefault(&requester, alloc);
    const ZelXmppIqContentImpl *c = RequestContent(request);
    const ZelXmppMucHistoryQueryChoiceImpl *q =
        ZelXmppMucHistoryQueryChoiceGetImpl_(&ZelXmppMucHistoryQueryGetImpl_(&c->value.mucHistoryQuery)->queryChoice);
    // Zeroed, so that an absent "before" or "after" asks for none on that side. A request with
    // "after" = 20 alone gets messages from the apex on.
    ZelRoomServiceHistoryRequest ask{};
    bool understood = false;
    if (q->choice == ZEL_XMPPMUCHISTORYQUERYCHOICE_Gethistory) {
        const ZelXmppMucHistoryGetHistoryTypeImpl *g = ZelXmppMucHistoryGetHistoryTypeGetImpl_(&q->value.gethistory);
        const ZelXmppMucHistoryGetHistoryTypeAttrsImpl *ga = ZelXmppMucHistoryGetHistoryTypeAttrsGetImpl_(&g->attrs);
        const ZelXmppMucHistoryApexChoiceImpl *apex = ZelXmppMucHistoryApexChoiceGetImpl_(&g->apexChoice);
        ask.before = (ga->presence[0] & 1u) != 0 ? ga->before : 0;
        ask.after = (ga->presence[0] & 2u) != 0 ? ga->after : 0;
        if (apex->choice == ZEL_XMPPMUCHISTORYAPEXCHOICE_Apexmessageid) {
            ask.apexKind = ZEL_ROOMSERVICEHISTORYAPEX_MessageId;
            ask.apexValue = apex->value.apexmessageid;
            understood = true;
        } else if (apex->choice == ZEL_XMPPMUCHISTORYAPEXCHOICE_Apextimestamp) {
            ZelTime t = 0;
            // A time that cannot be read leaves understood false, and the request ends as
            // bad-request, type modify. Going on with t = 0 would search from the start of the
            // clock instead.
            understood = ZelXmppDateTimeConstructFromString(&t, ZelStringCStr(&apex->value.apextimestamp)) != nullptr;
            ask.apexKind = ZEL_ROOMSERVICEHISTORYAPEX_Timestamp;
            ask.apexValue = t;
        }
    }
    // The addresses are tested before the apex, so a request with both wrong is answered with
    // service-unavailable and not with bad-request.
    if (!RoomAndRequester(request, &room, &requester)) {
        ZelXmppRoomServiceSetResultError(1, response, alloc);
    } else if (!understood) {
        // Neither a message id nor a time to start from: nothing to look up.
        (void)ZelXmppSetIqError(response, ZEL_XMPPSTANZAERRORCODE_BadRequest, ZEL_XMPPSTANZAERRORATTRSTYPE_Modify, alloc);
    } else {
        ZelRoomServiceHistory history;
        ZelRoomServiceHistoryConstruct(&history, alloc);
        ZelMutexLock(&rs->mutex);
        const ZelInt code = rs->listener != nullptr && rs->listener->ops->History != nullptr
                                ? rs->listener->ops->History(rs->listener, &room, &requester, &ask, &history)
                                : 1;
        ZelMutexUnlock(&rs->mutex);
        if (code != 0) ZelXmppRoomServiceSetResultError(code, response, alloc);
        else if (!SetHistoryAnswer(rs, &room, &history, response)) ZelXmppRoomServiceSetResultError(1, response, alloc);
        ZelRoomServiceHistoryDestruct(&history);
    }
    ZelStringDestruct(&requester);
    ZelStringDestruct(&room);
}

// Asks how far participants have read in a room. The listener gets the list of participants named,
// or null when the request names none; an element that is present but empty is treated like an
// absent one. Null therefore has to be understood as "no selection".
void ZelXmppRoomServiceProcessMessageCursorQuery(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response)
{
    ZelAllocator *alloc = rs->allocator;
    ZelString room, requester;
    ZelStringConstructDefault(&room, alloc);
    ZelStringConstructDefault(&requester, alloc);
    const ZelXmppIqContentImpl *c = RequestContent(request);
    const ZelXmppMessageCursorQueryChoiceImpl *q =
        ZelXmppMessageCursorQueryChoiceGetImpl_(&ZelXmppMessageCursorQueryGetImpl_(&c->value.messageCursorQuery)->queryChoice);
    const ZelVector_ZelString *participants = nullptr;
    if (q->choice == ZEL_XMPPMESSAGECURSORQUERYCHOICE_Getcursor) {
        const ZelXmppMessageCursorGetCursorTypeS0Impl *g =
            ZelXmppMessageCursorGetCursorTypeS0GetImpl_(&ZelXmppMessageCursorGetCursorTypeGetImpl_(&q->value.getcursor)->S0);
        if ((g->presence[0] & 1u) != 0 && !ZelVector_ZelStringEmpty(&g->participant)) participants = &g->participant;
    }
    if (!RoomAndRequester(request, &room, &requester)) {
        ZelXmppRoomServiceSetResultError(1, response, alloc);
    } else {
        ZelVector_ZelRoomServiceCursor cursors;
        ZelVector_ZelRoomServiceCursorConstruct(&cursors, alloc);
        ZelMutexLock(&rs->mutex);
        const ZelInt code =
            rs->listener != nullptr && rs->listener->ops->MessageCursor != nullptr
                ? rs->listener->ops->MessageCursor(rs->listener, &room, &requester, participants, &cursors)
                : 1;
        ZelMutexUnlock(&rs->mutex);
        if (code != 0) ZelXmppRoomServiceSetResultError(code, response, alloc);
        else if (!SetCursorAnswer(rs, &cursors, response)) ZelXmppRoomServiceSetResultError(1, response, alloc);
        ZelVector_ZelRoomServiceCursorDestruct(&cursors);
    }
    ZelStringDestruct(&requester);
    ZelStringDestruct(&room);
}

// A client asks for media to be started in the room, with an optional position. Unlike the queries
// above this needs just "to"; a missing sender is passed on as null for the listener to judge. The
// response is an empty result or the error for the listener's code.
void ZelXmppRoomServiceProcessMediaStart(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response)
{
    ZelAllocator *alloc = rs->allocator;
    const ZelXmppIqAttrsImpl *a = Attrs(request);
    ZelString room, location;
    ZelStringConstructDefault(&room, alloc);
    ZelStringConstructDefault(&location, alloc);
    const ZelXmppMucMediaStartS0Impl *start = ZelXmppMucMediaStartS0GetImpl_(&ZelXmppMucMediaStartGetImpl_(&RequestContent(request)->value.start)->S0);
    bool located = false, ok = true;
    if ((start->presence[0] & 2u) != 0) {
        // "lat,lon", each number written the same whatever the locale says.
        const ZelXmppMucMediaLocationAttrsImpl *l = ZelXmppMucMediaLocationAttrsGetImpl_(&ZelXmppMucMediaLocationGetImpl_(&start->loc)->attrs);
        // Seven decimals and a point whatever the locale, so 52.5 and 13.25 give
        // "52.5000000,13.2500000". Each number must have its comma replaced before the two are
        // joined; done afterwards it would also hit the comma between them. The last buffer holds
        // two numbers of up to 31 characters, the comma and the end mark.
        char lat[32], lon[32], text[72];
        std::snprintf(lat, sizeof lat, "%.7f", l->lat);
        std::snprintf(lon, sizeof lon, "%.7f", l->lon);
        for (char *number : {lat, lon})
            for (char *p = number; *p != 0; ++p)
                if (*p == ',') *p = '.';
        std::snprintf(text, sizeof text, "%s,%s", lat, lon);
        ok = ZelStringAssignCStr(&location, text) != nullptr;
        // located says that the string holds a position, so that the listener gets null for "none
        // given" rather than an empty text. A position that was sent but could not be stored ends
        // in an error instead of being dropped.
        located = ok;
    }
    const bool hasFrom = (a->presence[0] & 1u) != 0;
    if (!ok || (a->presence[0] & 2u) == 0 || !ZelXmppJidSplit(&a->to, &room, nullptr, nullptr, nullptr)) {
        ZelXmppRoomServiceSetResultError(1, response, alloc);
    } else {
        ZelMutexLock(&rs->mutex);
        const ZelInt code = rs->listener != nullptr && rs->listener->ops->MediaStart != nullptr
                                ? rs->listener->ops->MediaStart(rs->listener, &room, hasFrom ? &a->from : nullptr, located ? &location : nullptr)
                                : 1;
        ZelMutexUnlock(&rs->mutex);
        ZelXmppRoomServiceSetResultError(code, response, alloc);
    }
    ZelStringDestruct(&location);
    ZelStringDestruct(&room);
}

void ZelXmppRoomServiceProcessMediaStop(ZelXmppRoomService *, const ZelXmppIq *, ZelXmppIq *) {}

// Gives other code of the component the properties of a room, with the listener doing the check on
// the requester. The codes are folded into true and false, so the caller cannot tell a forbidden
// room from an unknown one; out should be used on true only.
ZelBool ZelXmppRoomServiceGetRoomProperties(ZelXmppRoomService *rs, const ZelString *room, const ZelString *requester, ZelRoomProperties *out)
{
    ZelMutexLock(&rs->mutex);
    const bool ok = rs->listener != nullptr && rs->listener->ops->GetRoomProperties != nullptr &&
                    rs->listener->ops->GetRoomProperties(rs->listener, room, requester, out) == 0;
    ZelMutexUnlock(&rs->mutex);
    return ok;
}

// As GetSearchFields, for the advanced search: the listener fills in what can be searched,
// returned and sorted by.
ZelInt ZelXmppRoomServiceGetAdvancedSearchFields(ZelXmppRoomService *rs, const ZelString *requester, ZelSearchFields *out)
{
    ZelMutexLock(&rs->mutex);
    const ZelInt code = rs->listener != nullptr && rs->listener->ops->GetAdvancedSearchFields != nullptr
                            ? rs->listener->ops->GetAdvancedSearchFields(rs->listener, requester, out)
                            : 1;
    ZelMutexUnlock(&rs->mutex);
    return code;
}

// Runs an advanced search over rooms. The condition, the fields to return and the order point into
// the request and are borrowed for the call, so a listener that answers later would have to copy
// them.
ZelInt ZelXmppRoomServiceSearchAdvanced(ZelXmppRoomService *rs, const ZelString *requester, const ZelAdvancedSearchFind *find,
                                        const ZelVector_ZelAdvancedSearchReturnField *returnFields,
                                        const ZelVector_ZelAdvancedSearchOrderby *orderBy, ZelUint32 offset, ZelUint32 max, ZelSearchResult *out)
{
    ZelMutexLock(&rs->mutex);
    const ZelInt code = rs->listener != nullptr && rs->listener->ops->SearchAdvanced != nullptr
                            ? rs->listener->ops->SearchAdvanced(rs->listener, requester, find, returnFields, orderBy, offset, max, out)
                            : 1;
    ZelMutexUnlock(&rs->mutex);
    return code;
}

// The fields for searching the messages of one room, where GetAdvancedSearchFields is about the
// rooms themselves; hence the extra room argument.
ZelInt ZelXmppRoomServiceGetMessageSearchFields(ZelXmppRoomService *rs, const ZelString *room, const ZelString *requester, ZelSearchFields *out)
{
    ZelMutexLock(&rs->mutex);
    const ZelInt code = rs->listener != nullptr && rs->listener->ops->GetMessageSearchFields != nullptr
                            ? rs->listener->ops->GetMessageSearchFields(rs->listener, room, requester, out)
                            : 1;
    ZelMutexUnlock(&rs->mutex);
    return code;
}

// The advanced search within the messages of one room. ProcessAdvancedSearchQuery picks it by the
// address of the request; the arguments after the requester are the same as for SearchAdvanced.
ZelInt ZelXmppRoomServiceSearchMessages(ZelXmppRoomService *rs, const ZelString *room, const ZelString *requester, const ZelAdvancedSearchFind *find,
                                        const ZelVector_ZelAdvancedSearchReturnField *returnFields,
                                        const ZelVector_ZelAdvancedSearchOrderby *orderBy, ZelUint32 offset, ZelUint32 max, ZelSearchResult *out)
{
    ZelMutexLock(&rs->mutex);
    const ZelInt code = rs->listener != nullptr && rs->listener->ops->SearchMessages != nullptr
                            ? rs->listener->ops->SearchMessages(rs->listener, room, requester, find, returnFields, orderBy, offset, max, out)
                            : 1;
    ZelMutexUnlock(&rs->mutex);
    return code;
}

namespace {

// The advanced search form {search fields, return and order-by descriptions}, "id" named "jid".
bool SetAdvancedForm(RS *rs, const ZelSearchFields *fields, ZelXmppIq *response)
{
    // Three lists are made first: what can be searched, what can be returned and what can be
    // sorted by. The form is put together from them at the end. The vectors are released on each
    // path, as they are constructed before anything can fail.
    ZelAllocator *alloc = rs->allocator;
    ZelVector_ZelXmppAdvancedSearchQueryFieldType queryFields;
    ZelVector_ZelXmppAdvancedSearchQueryFieldTypeConstruct(&queryFields, alloc);
    ZelVector_ZelXmppAdvancedSearchFieldDescriptionType returns, orders;
    ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeConstruct(&returns, alloc);
    ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeConstruct(&orders, alloc);
    bool ok = true;
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelSearchFieldSize(&fields->searchFields); ++n) {
        const ZelSearchField *f = ZelVector_ZelSearchFieldAt(&fields->searchFields, n);
        ZelXmppAdvancedSearchQueryFieldType q;
        // The name is chosen as a pointer, to a constant or to the field's own text, and is used
        // up by the construct call in the next line, so no renamed copy is needed as in the plain
        // search.
        const char *name = ZelStringEqualCStr(&f->name, "id") ? "jid" : ZelStringCStr(&f->name);
        if (ZelXmppAdvancedSearchQueryFieldTypeConstructWithValuesCStr(&q, name, ZelStringCStr(&f->label), alloc) == nullptr) {
            ok = false;
            break;
        }
        // Type numbers from 0 to 5 are passed on and a higher one is sent as 0, so that the client
        // does not meet a type outside the known range.
        ok = ZelXmppAdvancedSearchQueryFieldTypeSetType(&q, f->type < 6 ? f->type : 0) != nullptr &&
             (ZelVector_ZelStringEmpty(&f->values) || ZelXmppAdvancedSearchQueryFieldTypeSetOptions(&q, &f->values) != nullptr) &&
             ZelVector_ZelXmppAdvancedSearchQueryFieldTypePushBack(&queryFields, &q);
        ZelXmppAdvancedSearchQueryFieldTypeDestruct(&q);
    }
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelSearchFieldDescriptionSize(&fields->returnFields); ++n)
        ok = ZelXmppSearchRecordsPutDescription(ZelVector_ZelSearchFieldDescriptionAt(&fields->returnFields, n), true, &returns, alloc);
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelSearchFieldDescriptionSize(&fields->orderByFields); ++n)
        ok = ZelXmppSearchRecordsPutDescription(ZelVector_ZelSearchFieldDescriptionAt(&fields->orderByFields, n), true, &orders, alloc);
    ZelXmppAdvancedSearchQueryFieldsType search;
    ZelXmppAdvancedSearchFieldsDescriptionType returnSet, orderSet;
    // Each level is constructed only if the one before it was, and is destructed at the end of its
    // own block. So when, say, orderSet fails, returnSet and search are released and ok is false,
    // without further bookkeeping.
    if (ok && (ok = ZelXmppAdvancedSearchQueryFieldsTypeConstructWithValues(&search, &queryFields, alloc) != nullptr)) {
        if ((ok = ZelXmppAdvancedSearchFieldsDescriptionTypeConstructWithValues(&returnSet, &returns, alloc) != nullptr)) {
            if ((ok = ZelXmppAdvancedSearchFieldsDescriptionTypeConstructWithValues(&orderSet, &orders, alloc) != nullptr)) {
                ZelXmppAdvancedSearchFormType form;
                if ((ok = ZelXmppAdvancedSearchFormTypeConstruct(&form, &search, &returnSet, &orderSet, alloc) != nullptr)) {
                    ZelXmppAdvancedSearchQueryChoice choice;
                    if ((ok = ZelXmppAdvancedSearchQueryChoiceConstructForm(&choice, &form, alloc) != nullptr)) {
                        ZelXmppAdvancedSearchQuery query;
                        if ((ok = ZelXmppAdvancedSearchQueryConstructWithValues(&query, &choice, alloc) != nullptr)) {
                            ZelXmppIqContent content;
                            ok = SetContent(response, &content, ZelXmppIqContentConstructAdvancedSearchQuery(&content, &query, alloc) != nullptr);
                            ZelXmppAdvancedSearchQueryDestruct(&query);
                        }
                        ZelXmppAdvancedSearchQueryChoiceDestruct(&choice);
                    }
                    ZelXmppAdvancedSearchFormTypeDestruct(&form);
                }
                ZelXmppAdvancedSearchFieldsDescriptionTypeDestruct(&orderSet);
            }
            ZelXmppAdvancedSearchFieldsDescriptionTypeDestruct(&returnSet);
        }
        ZelXmppAdvancedSearchQueryFieldsTypeDestruct(&search);
    }
    ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeDestruct(&orders);
    ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeDestruct(&returns);
    ZelVector_ZelXmppAdvancedSearchQueryFieldTypeDestruct(&queryFields);
    return ok;
}

// The advanced search result {count, reported descriptions, records}, "id" named "jid".
bool SetAdvancedResult(RS *rs, const ZelSearchResult *result, ZelXmppIq *response)
{
    // Columns and records are converted first and wrapped afterwards. The order of the records is
    // kept as the listener gave it, which is the order the client asked to have them sorted in.
    ZelAllocator *alloc = rs->allocator;
    ZelVector_ZelXmppAdvancedSearchFieldDescriptionType reported;
    ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeConstruct(&reported, alloc);
    ZelVector_ZelXmppAdvancedSearchRecordType records;
    ZelVector_ZelXmppAdvancedSearchRecordTypeConstruct(&records, alloc);
    bool ok = true;
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelSearchFieldDescriptionSize(&result->descriptions); ++n)
        ok = ZelXmppSearchRecordsPutDescription(ZelVector_ZelSearchFieldDescriptionAt(&result->descriptions, n), true, &reported, alloc);
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelSearchRecordSize(&result->records); ++n)
        ok = ZelXmppSearchRecordsPutRecord(ZelVector_ZelSearchRecordAt(&result->records, n), true, &records, alloc);
    ZelXmppAdvancedSearchResultType answer;
    if (ok && (ok = ZelXmppAdvancedSearchResultTypeConstructWithValues(&answer, result->count, alloc) != nullptr)) {
        // Columns and records are left out when empty. A search without a match is thus answered
        // with its count alone, and that is still a result and not an error.
        if (!ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeEmpty(&reported)) {
            ZelXmppAdvancedSearchFieldsDescriptionType set;
            if ((ok = ZelXmppAdvancedSearchFieldsDescriptionTypeConstructWithValues(&set, &reported, alloc) != nullptr)) {
                ok = ZelXmppAdvancedSearchResultTypeSetReported(&answer, &set) != nullptr;
                ZelXmppAdvancedSearchFieldsDescriptionTypeDestruct(&set);
            }
        }
        // ok has to be tested again, because the block above may have failed. The choice below is
        // then not constructed and the function goes straight to releasing the answer.
        if (ok && !ZelVector_ZelXmppAdvancedSearchRecordTypeEmpty(&records)) ok = ZelXmppAdvancedSearchResultTypeSetRecord(&answer, &records) != nullptr;
        ZelXmppAdvancedSearchQueryChoice choice;
        if (ok && (ok = ZelXmppAdvancedSearchQueryChoiceConstructResult(&choice, &answer, alloc) != nullptr)) {
            ZelXmppAdvancedSearchQuery query;
            if ((ok = ZelXmppAdvancedSearchQueryConstructWithValues(&query, &choice, alloc) != nullptr)) {
                ZelXmppIqContent content;
                ok = SetContent(response, &content, ZelXmppIqContentConstructAdvancedSearchQuery(&content, &query, alloc) != nullptr);
                ZelXmppAdvancedSearchQueryDestruct(&query);
            }
            ZelXmppAdvancedSearchQueryChoiceDestruct(&choice);
        }
        ZelXmppAdvancedSearchResultTypeDestruct(&answer);
    }
    ZelVector_ZelXmppAdvancedSearchRecordTypeDestruct(&records);
    ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeDestruct(&reported);
    return ok;
}

} // namespace

// Serves two searches through one kind of query: addressed to the component it searches rooms,
// addressed to a room the messages in it. A "get" with getfields returns the form and a "set" with
// search the result; other pairs of type and content are refused as bad-request.
void ZelXmppRoomServiceProcessAdvancedSearchQuery(ZelXmppRoomService *rs, const ZelXmppIq *request, ZelXmppIq *response)
{
    ZelAllocator *alloc = rs->allocator;
    const ZelXmppIqAttrsImpl *a = Attrs(request);
    ZelString requester, room, node;
    ZelStringConstructDefault(&requester, alloc);
    ZelStringConstructDefault(&room, alloc);
    ZelStringConstructDefault(&node, alloc);
    // The outcome is not looked at: if the sender is missing or cannot be split, the requester
    // handed to the listener is the string as the split left it, empty when there was no sender.
    if ((a->presence[0] & 1u) != 0) (void)ZelXmppJidSplit(&a->from, &requester, nullptr, nullptr, nullptr);
    // A request to a room of the component searches that room's messages.
    const bool toRoom = (a->presence[0] & 2u) != 0 && ZelXmppJidSplit(&a->to, &room, &node, nullptr, nullptr) && ZelStringLength(&node) != 0;
    // The query is read by its member of the union, so the request must hold an advanced search
    // query. The choice inside it is tested below, before its own value is read.
    const ZelXmppAdvancedSearchQueryS0Impl *q =
        ZelXmppAdvancedSearchQueryS0GetImpl_(&ZelXmppAdvancedSearchQueryGetImpl_(&RequestContent(request)->value.advancedSearchQuery)->S0);
    const ZelXmppAdvancedSearchQueryChoiceImpl *choice = ZelXmppAdvancedSearchQueryChoiceGetImpl_(&q->queryChoice);
    if (a->type == ZEL_XMPPIQATTRSTYPE_Get && choice->choice == ZEL_XMPPADVANCEDSEARCHQUERYCHOICE_Getfields) {
        ZelSearchFields fields;
        ZelSearchFieldsConstruct(&fields, alloc);
        // The node decides between the two: "lobby@rooms" has the node "lobby" and asks for
        // message fields, while "rooms" has none and asks for the fields of the room search.
        const ZelInt code = toRoom ? ZelXmppRoomServiceGetMessageSearchFields(rs, &room, &requester, &fields)
                                   : ZelXmppRoomServiceGetAdvancedSearchFields(rs, &requester, &fields);
        if (code != 0) ZelXmppRoomServiceSetResultError(code, response, alloc);
        else if (!SetAdvancedForm(rs, &fields, response)) ZelXmppRoomServiceSetResultError(1, response, alloc);
        ZelSearchFieldsDestruct(&fields);
    } else if (a->type == ZEL_XMPPIQATTRSTYPE_Set && choice->choice == ZEL_XMPPADVANCEDSEARCHQUERYCHOICE_Search) {
        const ZelXmppAdvancedSearchSearchTypeS0Impl *search =
            ZelXmppAdvancedSearchSearchTypeS0GetImpl_(&ZelXmppAdvancedSearchSearchTypeGetImpl_(&choice->value.search)->S0);
        // The condition, the two field lists and the page are taken from the request by pointer,
        // without copies. They are good as long as the request lives, which spans the call.
        const ZelAdvancedSearchFind *find = &ZelXmppAdvancedSearchFindTypeGetImpl_(&search->find)->findChoice;
        const ZelXmppAdvancedSearchReturnTypeImpl *ret = ZelXmppAdvancedSearchReturnTypeGetImpl_(&search->Return);
        const ZelXmppAdvancedSearchReturnTypeAttrsImpl *page = ZelXmppAdvancedSearchReturnTypeAttrsGetImpl_(&ret->attrs);
        const ZelXmppAdvancedSearchReturnTypeS0Impl *rs0 = ZelXmppAdvancedSearchReturnTypeS0GetImpl_(&ret->S0);
        ZelSearchResult result;
        ZelSearchResultConstruct(&result, alloc);
        // Both searches fill the same kind of result, so one answer function serves for rooms and
        // messages. offset and max go to the listener as the request gave them.
        const ZelInt code = toRoom ? ZelXmppRoomServiceSearchMessages(rs, &room, &requester, find, &rs0->returnfield, &rs0->orderby, page->offset,
                                                                      page->max, &result)
                                   : ZelXmppRoomServiceSearchAdvanced(rs, &requester, find, &rs0->returnfield, &rs0->orderby, page->offset, page->max,
                                                                      &result);
        if (code != 0) ZelXmppRoomServiceSetResultError(code, response, alloc);
        else if (!SetAdvancedResult(rs, &result, response)) ZelXmppRoomServiceSetResultError(1, response, alloc);
        ZelSearchResultDestruct(&result);
    } else {
        (void)ZelXmppSetIqError(response, ZEL_XMPPSTANZAERRORCODE_BadRequest, ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel, alloc);
    }
    ZelStringDestruct(&node);
    ZelStringDestruct(&room);
    ZelStringDestruct(&requester);
}
