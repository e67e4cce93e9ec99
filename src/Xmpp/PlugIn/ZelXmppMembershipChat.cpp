// The room's chat: invitations sent and received, messages and their receipts, subjects and
// typing indications.
#include "Xmpp/PlugIn/ZelXmppMembershipInternal.h"

using namespace zel::xmppmembership;

// Carries the text side of a room membership in both directions. Outgoing calls build a message
// payload or extension list from the allocator, copy the room JID under the membership's mutex and
// hand the result to SendMessage after unlocking. Incoming messages enter through ProcessMessage,
// which picks out invitations first and then, only in a joined room, turns subjects, bodies, chat
// states and receipts into listener calls. roomState decides what is accepted, queued or held, so
// it is read under the mutex, while listeners are told without it.
constexpr const char *kFile = kMembershipFile;

namespace zel::xmppmembership {

// ---- invitations ----

// One invitation: direct (a conference element to the user's best resource) or through the room.
bool SendInvitation(Membership *m, const ZelString *user, const ZelString *reason, bool direct)
{
    // An invitation is built inside out: the element, the extension item that wraps it, then the
    // list that SendMessage takes. Each step runs only if the one before succeeded, and whatever
    // was constructed is destructed on the failure path too.
    ZelAllocator *a = m->allocator;
    const std::string targetText = InviteTarget(m->service, user);
    ZelString target, room;
    ZelStringConstructCStr(&target, targetText.c_str(), a);
    // The lock covers only the copy of the room JID. SendMessage works on that copy later, so the
    // mutex is not held while the message goes out.
    ZelMutexLock(&m->mutex);
    ZelStringConstructCopy(&room, &m->roomJid);
    ZelMutexUnlock(&m->mutex);
    // A null reason and an empty one mean the same here. The queue of pending invitations relies
    // on this, because it stores an empty string where the caller gave none.
    const bool withReason = reason != nullptr && ZelStringLength(reason) != 0;
    ZelVector_ZelXmppMessageS0C1 extensions;
    ZelVector_ZelXmppMessageS0C1Construct(&extensions, a);
    bool ok = false;
    if (direct) {
        ZelXmppConferenceElement x;
        if (ZelXmppConferenceElementConstructWithValues(&x, 0, ZelStringCStr(&room), a) != nullptr) {
            ok = !withReason || ZelXmppConferenceElementSetReason(&x, reason) != nullptr;
            ZelXmppMessageS0C1 c;
            // The wrapped item is built in the third argument, so PushExtension learns from the
            // flag whether c holds anything. The element x is destructed right after, before the
            // message is sent, so the list has to stand without it.
            ok = ok && PushExtension(&extensions, &c, ZelXmppMessageS0C1ConstructConferenceElement(&c, &x, a) != nullptr);
            ZelXmppConferenceElementDestruct(&x);
        }
        ok = ok && SendMessage(m, &target, -1, nullptr, &extensions);
    } else {
        // Through the room, the message is addressed to the room and the invitee is named only
        // inside the invite, by SetTo. The direct form above is the reverse: it is addressed to
        // the invitee and names the room inside the element.
        ZelXmppMucUserInvite invite;
        ZelXmppMucUserElement x;
        if (ZelXmppMucUserInviteConstructWithValues(&invite, a) != nullptr) {
            ok = ZelXmppMucUserInviteSetTo(&invite, &target) != nullptr && (!withReason || ZelXmppMucUserInviteSetReason(&invite, reason) != nullptr);
            ZelVector_ZelXmppMucUserElementC0 items;
            ZelVector_ZelXmppMucUserElementC0Construct(&items, a);
            ZelXmppMucUserElementC0 item;
            // The assignment inside the condition is intended: ok takes the outcome of the
            // construction, and the block with its Destruct is entered only for an item that
            // exists.
            if (ok && (ok = ZelXmppMucUserElementC0ConstructInvite(&item, &invite, a) != nullptr)) {
                ok = ZelVector_ZelXmppMucUserElementC0PushBack(&items, &item);
                ZelXmppMucUserElementC0Destruct(&item);
            }
            if (ok && (ok = ZelXmppMucUserElementConstructWithValues(&x, a) != nullptr)) {
                ok = ZelXmppMucUserElementSetC0(&x, &items) != nullptr;
                ZelXmppMessageS0C1 c;
                ok = ok && PushExtension(&extensions, &c, ZelXmppMessageS0C1ConstructMucUserElement(&c, &x, a) != nullptr);
                ZelXmppMucUserElementDestruct(&x);
            }
            ZelVector_ZelXmppMucUserElementC0Destruct(&items);
            ZelXmppMucUserInviteDestruct(&invite);
        }
        ok = ok && SendMessage(m, &room, -1, nullptr, &extensions);
    }
    // The list and both strings are destructed for the two forms alike, after SendMessage has
    // returned, because it is given pointers to them.
    ZelVector_ZelXmppMessageS0C1Destruct(&extensions);
    ZelStringDestruct(&room);
    ZelStringDestruct(&target);
    if (!ok) ZEL_LOG_WARNING(Signaling(), kFile, "Invitation of %s to %s not sent", ZelStringCStr(user), ZelStringCStr(&m->roomJid));
    return ok;
}

// A members-only room gets its invitations through the room, so the room itself learns who was
// invited; other rooms are bypassed with a direct one. It takes the mutex itself, so callers
// invoke it unlocked.
bool IsDirect(Membership *m)
{
    ZelMutexLock(&m->mutex);
    const bool membersOnly = m->roomProperties.membersOnly;
    ZelMutexUnlock(&m->mutex);
    return !membersOnly;
}

// The list is flat: user, reason, user, reason. Four entries give two invitations, at n = 0 and n
// = 2, and the test on n + 1 keeps a lone last entry from being read as a pair. The route is
// chosen anew for each pair, and a failed invitation does not stop the ones after it.
void SendQueuedInvitations(Membership *m, ZelVector_ZelString *pairs)
{
    for (ZelSizeT n = 0; n + 1 < ZelVector_ZelStringSize(pairs); n += 2)
        (void)SendInvitation(m, ZelVector_ZelStringAt(pairs, n), ZelVector_ZelStringAt(pairs, n + 1), IsDirect(m));
}

// Raises the recorded invitation to the service's invitation listener.
void RaiseInvitation(Membership *m)
{
    // Everything the listener needs is copied while the mutex is held, so the notification itself
    // runs unlocked and a listener can call back into the membership.
    ZelMutexLock(&m->mutex);
    ZelContact inviter;
    bool hasInviter = false;
    if (ZelStringLength(&m->inviterJid) != 0) {
        hasInviter = FindContact(m->service, &m->inviterJid, &inviter);
        // An inviter who is not among the service's contacts still gets a contact made from the
        // bare JID. If that fails too, or no inviter was recorded, the invitation is raised with a
        // null inviter.
        if (!hasInviter) hasInviter = ZelContactConstruct(&inviter, &m->inviterJid, m->allocator) != nullptr;
    }
    const std::string reason = ZelStringCStr(&m->inviteReason);
    ZelRoomProperties properties;
    const bool copied = ZelRoomPropertiesConstructCopy(&properties, &m->roomProperties) != nullptr;
    ZelMutexUnlock(&m->mutex);
    if (copied) {
        // An empty recorded reason is passed on as null, so the listener sees no difference
        // between an invitation without a reason and one with an empty reason.
        ZelXmppServiceNotifyInvitation(m->service, &m->iface, &properties, hasInviter ? &inviter : nullptr,
                                       reason.empty() ? nullptr : reason.c_str());
        ZelRoomPropertiesDestruct(&properties);
    } else {
        ZEL_LOG_ERROR(Signaling(), kFile, "Invitation to %s not raised: out of memory", ZelStringCStr(&m->roomJid));
    }
    if (hasInviter) ZelContactDestruct(&inviter);
}

// An invitation to this room: waits for the room's disco#info, raised once the room is known.
void InvitationReceived(Membership *m, const ZelString *inviter, const ZelString *reason, bool mediated)
{
    // Two room states accept an invitation. While discovery is running it is only recorded, and
    // the state remembers that it is due; once discovery is done the room becomes ready and the
    // invitation is raised at the end of this call. In other states it is dropped, so a second
    // invitation cannot overwrite the inviter and reason of the first.
    ZelMutexLock(&m->mutex);
    bool raise = false;
    if (m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERING) {
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_INVITEDDISCOVERING;
    } else if (m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERED) {
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_READY;
        raise = true;
    } else {
        ZelMutexUnlock(&m->mutex);
        ZEL_LOG_DEBUG(Signaling(), kFile, "Invitation to %s dropped in room state %d", ZelStringCStr(&m->roomJid), m->roomState);
        return;
    }
    // The inviter made bare; a room that relays an invitation of one of its occupants names the
    // occupant JID, which stays whole (its bare form would be the room itself).
    ZelString bare;
    // The inviter is cleared first, so a missing or unusable JID leaves it empty and not with a
    // value from earlier. RaiseInvitation takes empty as no inviter.
    ZelStringAssignCStr(&m->inviterJid, "");
    if (inviter != nullptr && Bare(&bare, inviter)) {
        // An ordinary user's JID with a resource is stored without the resource. If the sender is
        // an occupant, written as room/nick, the bare form equals the room's JID, so the
        // normalized full form is stored and the nick survives.
        if (!ZelStringEqual(&bare, &m->roomJid)) {
            ZelStringAssign(&m->inviterJid, &bare);
        } else {
            ZelString full;
            if (ZelXmppJidConstructNormalized(&full, inviter) != nullptr) {
                ZelStringAssign(&m->inviterJid, &full);
                ZelStringDestruct(&full);
            }
        }
        ZelStringDestruct(&bare);
    }
    ZelStringAssignCStr(&m->inviteReason, "");
    if (reason != nullptr) ZelStringAssign(&m->inviteReason, reason);
    // RejectIncoming reads this later: only an invitation that came through the room is answered
    // with a decline.
    m->inviteMediated = mediated;
    ZelMutexUnlock(&m->mutex);
    // Raised after unlocking because RaiseInvitation takes the mutex itself and calls out to a
    // listener.
    if (raise) RaiseInvitation(m);
}

} // namespace zel::xmppmembership

namespace zel::xmppmembership {

// ---- messages ----

ZelInt64 ParseId(const ZelString *text)
{
    const char *t = ZelStringCStr(text);
    if (*t == 0) return 0;
    char *end = nullptr;
    // strtoll reports overflow only through errno and does not clear it on success, so a value
    // left by an earlier call would otherwise make a good id read as 0.
    errno = 0;
    const long long v = std::strtoll(t, &end, 10);
    return end != nullptr && *end == 0 && errno == 0 ? static_cast<ZelInt64>(v) : 0;
}

// A receipt for the message id to the room.
bool SendReceipt(Membership *m, const ZelString *id)
{
    // Does not look at the room state; both callers have established that the room is joined
    // before they come here. The id goes out as text exactly as given, without passing through a
    // number.
    ZelAllocator *a = m->allocator;
    ZelVector_ZelXmppMessageS0C0 payload;
    ZelVector_ZelXmppMessageS0C0Construct(&payload, a);
    ZelXmppMessageReceiptsReceived received;
    bool ok = false;
    if (ZelXmppMessageReceiptsReceivedConstructWithValues(&received, 0, a) != nullptr) {
        ZelXmppMessageS0C0 c;
        ok = ZelXmppMessageReceiptsReceivedSetId(&received, id) != nullptr &&
             PushPayload(&payload, &c, ZelXmppMessageS0C0ConstructReceived(&c, &received, a) != nullptr);
        ZelXmppMessageReceiptsReceivedDestruct(&received);
    }
    ZelMutexLock(&m->mutex);
    ZelString room;
    ZelStringConstructCopy(&room, &m->roomJid);
    ZelMutexUnlock(&m->mutex);
    ok = ok && SendMessage(m, &room, -1, &payload, nullptr);
    ZelStringDestruct(&room);
    ZelVector_ZelXmppMessageS0C0Destruct(&payload);
    return ok;
}

// The author of a message that names its real JID ("ofrom"): an occupant of the sender's nick
// with that JID and the contact it is, whether or not the author is still in the room. Called
// outside the membership's mutex (the contact look-up takes the service's).
bool AuthorOccupant(Membership *m, const ZelString *sender, const ZelString *realJid, ZelOccupant *out)
{
    // True means out is constructed and the caller must destruct it; false means it was never
    // constructed. A real JID that cannot be made bare still gives true, with an occupant that has
    // only its nick.
    const std::string nick = ResourceOf(sender);
    if (nick.empty() || ZelOccupantConstruct(out, nick.c_str(), m->allocator) == nullptr) return false;
    ZelString bare;
    if (Bare(&bare, realJid)) {
        // The two flags tell readers of the occupant whether userId and contact hold anything. An
        // author unknown to the service keeps a user id but has no contact.
        out->hasUserId = ZelStringConstructCopy(&out->userId, &bare) != nullptr;
        out->hasContact = FindContact(m->service, &bare, &out->contact);
        ZelStringDestruct(&bare);
    }
    return true;
}

// Handles one incoming message in two passes, extensions and then payload, only collecting
// pointers into the message and acting on them after each pass. The pointers are valid only while
// the message lives, and listeners get to see them only during this call.
void ProcessMessage(ZelXmppMembership *route, const ZelXmppMessage *message)
{
    Membership *m = Of(route);
    ZelAllocator *a = m->allocator;
    const ZelXmppMessageImpl *impl = ZelXmppMessageGetImpl_(message);
    const ZelXmppMessageAttrsImpl *attrs = ZelXmppMessageAttrsGetImpl_(&impl->attrs);
    // The presence bits say which optional parts were in the message, and a field is read only
    // after its bit is tested. A message without a sender address is dropped here, since
    // everything below depends on it.
    if ((attrs->presence[0] & 1u) == 0 || ZelStringLength(&attrs->from) == 0) return;
    const ZelXmppMessageS0Impl *s0 = ZelXmppMessageS0GetImpl_(&impl->S0);

    // Extensions: invitations, declines, the delay stamp.
    const ZelXmppMucUserInviteImpl *mediated = nullptr;
    const ZelXmppConferenceElementAttrsImpl *direct = nullptr;
    bool delayed = false;
    ZelTime stamp = 0;
    const ZelString *author = nullptr; // the real JID an "ofrom" address names
    // The first invitation of each form, the first readable delay stamp and the first usable
    // author win; later ones of the same kind are passed over. A missing extension list ends the
    // loop at once.
    for (ZelSizeT n = 0; (s0->presence[0] & 2u) != 0 && n < ZelVector_ZelXmppMessageS0C1Size(&s0->S0C1); ++n) {
        const ZelXmppMessageS0C1Impl *c = ZelXmppMessageS0C1GetImpl_(ZelVector_ZelXmppMessageS0C1At(&s0->S0C1, n));
        if (c->choice == ZEL_XMPPMESSAGES0C1_MucUserElement) {
            const ZelXmppMucUserElementImpl *x = ZelXmppMucUserElementGetImpl_(&c->value.mucUserElement);
            for (ZelSizeT k = 0; (x->presence[0] & 1u) != 0 && k < ZelVector_ZelXmppMucUserElementC0Size(&x->C0); ++k) {
                const ZelXmppMucUserElementC0Impl *e = ZelXmppMucUserElementC0GetImpl_(ZelVector_ZelXmppMucUserElementC0At(&x->C0, k));
                if (e->choice == ZEL_XMPPMUCUSERELEMENTC0_Decline) {
                    const ZelXmppMucUserDeclineAttrsImpl *d = ZelXmppMucUserDeclineAttrsGetImpl_(&ZelXmppMucUserDeclineGetImpl_(&e->value.decline)->attrs);
                    // A decline is only logged. The name comes from its from attribute when
                    // present, otherwise from its to attribute.
                    const ZelString *who = (d->presence[0] & 1u) != 0 ? &d->from : &d->to;
                    ZelLogPrintf(ZEL_LOGLEVEL_INFO, Signaling(), kFile, __LINE__, "ZelXmppMembershipProcessMucUserDecline", "The invitation to %s was declined.",
                                ZelStringCStr(who));
                } else if (e->choice == ZEL_XMPPMUCUSERELEMENTC0_Invite && mediated == nullptr) {
                    mediated = ZelXmppMucUserInviteGetImpl_(&e->value.invite);
                }
            }
        } else if (c->choice == ZEL_XMPPMESSAGES0C1_ConferenceElement && direct == nullptr) {
            direct = ZelXmppConferenceElementAttrsGetImpl_(&ZelXmppConferenceElementGetImpl_(&c->value.conferenceElement)->attrs);
        } else if (c->choice == ZEL_XMPPMESSAGES0C1_Delay && !delayed) {
            const ZelXmppDelayElementAttrsImpl *d = ZelXmppDelayElementAttrsGetImpl_(&ZelXmppDelayElementGetImpl_(&c->value.delay)->attrs);
            // A stamp that cannot be parsed leaves delayed false, so the message then counts as
            // live and gets the current time, unless a later delay element can be read.
            delayed = ZelXmppDateTimeConstructFromString(&stamp, ZelStringCStr(&d->stamp)) != nullptr;
        } else if (c->choice == ZEL_XMPPMESSAGES0C1_Addresses && author == nullptr) {
            // The room's copy of a message names its author's real JID in the first address.
            const ZelXmppAddressesS0Impl *list = ZelXmppAddressesS0GetImpl_(&ZelXmppAddressesGetImpl_(&c->value.addresses)->S0);
            if (ZelVector_ZelXmppAddressSize(&list->address) != 0) {
                const ZelXmppAddressAttrsImpl *first = ZelXmppAddressAttrsGetImpl_(&ZelXmppAddressGetImpl_(ZelVector_ZelXmppAddressAt(&list->address, 0))->attrs);
                // Only the first address of a list is considered, and only if it is of the ofrom
                // type with a JID that is not empty. Otherwise author stays null and the sender is
                // looked up among the occupants.
                if (first->type == ZEL_XMPPADDRESSATTRSTYPE_Ofrom && (first->presence[0] & 4u) != 0 && ZelStringLength(&first->jid) != 0) author = &first->jid;
            }
        }
    }

    // A room relaying an invitation may add a direct form of it: the invitation through the room
    // holds (its inviter is the user who invited, and a decline goes back through the room).
    if (mediated != nullptr) {
        // Both attributes are optional: without a from the invitation is recorded with no inviter,
        // and without a reason it is recorded with none.
        const ZelXmppMucUserInviteAttrsImpl *ia = ZelXmppMucUserInviteAttrsGetImpl_(&mediated->attrs);
        const ZelXmppMucUserInviteS0Impl *is = ZelXmppMucUserInviteS0GetImpl_(&mediated->S0);
        InvitationReceived(m, (ia->presence[0] & 1u) != 0 ? &ia->from : nullptr, (is->presence[0] & 1u) != 0 ? &is->reason : nullptr, true);
    } else if (direct != nullptr) {
        const ZelString *reason = (direct->presence[0] & 4u) != 0 ? &direct->reason : nullptr;
        // A direct invitation can name a different room from the one this membership stands for.
        // While the room is still getting its name, its JID is not compared at all and the service
        // is asked for the membership instead.
        ZelMutexLock(&m->mutex);
        const bool ours = m->roomState != ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGNAME && SameJid(&direct->jid, &m->roomJid);
        ZelMutexUnlock(&m->mutex);
        if (ours) {
            InvitationReceived(m, &attrs->from, reason, false);
        } else if (ZelXmppMembership *other = ZelXmppServiceAcquireMembership(m->service, &direct->jid)) {
            // The service may hand back this very membership, which has just been ruled out above,
            // so nothing is recorded then. The reference that came with the acquired membership is
            // given back in either case.
            if (other != route) InvitationReceived(Of(other), &attrs->from, reason, false);
            other->ops->RemoveReference(other);
        }
    }

    // Payload.
    const ZelString *subject = nullptr, *body = nullptr, *receivedId = nullptr;
    bool request = false;
    // -1 means that no chat state was present. The values 0 to 4 are the ones listeners receive
    // and the ones SendTypingIndication accepts; 0, active, is also what SendText adds to a
    // message.
    ZelInt chatState = -1;
    for (ZelSizeT n = 0; (s0->presence[0] & 1u) != 0 && n < ZelVector_ZelXmppMessageS0C0Size(&s0->S0C0); ++n) {
        const ZelXmppMessageS0C0Impl *c = ZelXmppMessageS0C0GetImpl_(ZelVector_ZelXmppMessageS0C0At(&s0->S0C0, n));
        switch (c->choice) {
        case ZEL_XMPPMESSAGES0C0_Subject:
            if (subject == nullptr) subject = &ZelXmppSubjectGetImpl_(&c->value.subject)->text;
            break;
        case ZEL_XMPPMESSAGES0C0_Body:
            if (body == nullptr) body = &ZelXmppBodyGetImpl_(&c->value.body)->text;
            break;
        case ZEL_XMPPMESSAGES0C0_Request: request = true; break;
        case ZEL_XMPPMESSAGES0C0_Received: {
            const ZelXmppMessageReceiptsReceivedAttrsImpl *r =
                ZelXmppMessageReceiptsReceivedAttrsGetImpl_(&ZelXmppMessageReceiptsReceivedGetImpl_(&c->value.received)->attrs);
            if ((r->presence[0] & 1u) != 0) receivedId = &r->id;
            break;
        }
        case ZEL_XMPPMESSAGES0C0_Active: chatState = 0; break;
        case ZEL_XMPPMESSAGES0C0_Composing: chatState = 1; break;
        case ZEL_XMPPMESSAGES0C0_Gone: chatState = 2; break;
        case ZEL_XMPPMESSAGES0C0_Inactive: chatState = 3; break;
        case ZEL_XMPPMESSAGES0C0_Paused: chatState = 4; break;
        default: break;
        }
    }

    // The sender, only in a joined room. The room's subject follows the creator's own entry into
    // a room it creates, while the creation is still configuring the room: it is held for the
    // entry's report, as it is when the room is configured again (else whether the creator learnt
    // the subject would depend on which came first, the subject or the configuration's answer).
    ZelMutexLock(&m->mutex);
    if (m->roomState != ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED) {
        // The range test relies on the order of the room state constants, from creating up to
        // configuring. Nothing but the subject is kept from a message that arrives before the room
        // is joined.
        if (subject != nullptr && m->roomState >= ZEL_XMPPMEMBERSHIPROOMSTATE_CREATING &&
            m->roomState <= ZEL_XMPPMEMBERSHIPROOMSTATE_CONFIGURING)
            m->subjectHeld = ZelStringAssign(&m->heldSubject, subject) != nullptr;
        ZelMutexUnlock(&m->mutex);
        return;
    }
    // The room's own messages carry its JID without a nick and are reported with no sender. A
    // delayed message is not taken as our own even under our occupant JID, because a nick in the
    // history may have belonged to someone else.
    const bool fromRoom = SameJid(&attrs->from, &m->roomJid);
    const bool fromSelf = !fromRoom && !delayed && SameJid(&attrs->from, &m->occupantJid);
    // A delayed message that names its author stands for that author, present or not.
    const bool byAuthor = !fromRoom && !fromSelf && delayed && author != nullptr;
    ZelOccupant sender;
    bool hasSender = false;
    if (fromSelf) {
        hasSender = MakeSelfOccupant(m, &sender);
    } else if (!fromRoom && !byAuthor) {
        ZelString key;
        if (ZelXmppJidConstructNormalized(&key, &attrs->from) != nullptr) {
            // The occupant found belongs to the membership and may go away once the mutex is
            // released, so a separate copy is made in sender while it is still held.
            if (const Occupant *o = FindOccupant(m, &key)) hasSender = MakeOccupant(m, o, &sender);
            ZelStringDestruct(&key);
        }
        if (!hasSender) {
            // A message of an occupant who is not (or no longer) in the room.
            ZelMutexUnlock(&m->mutex);
            return;
        }
    }
    ZelMutexUnlock(&m->mutex);
    // This case had to wait until the mutex was released. If no occupant can be made, the function
    // returns with nothing constructed and nothing to destruct.
    if (byAuthor && !(hasSender = AuthorOccupant(m, &attrs->from, author, &sender))) return;

    if (subject != nullptr) {
        // The room may be joined and yet under configuration again. The flag is read and the
        // subject stored under one lock, so whoever ends the configuration finds either a held
        // subject or none, while the listeners are told after unlocking.
        ZelMutexLock(&m->mutex);
        const bool hold = m->reconfiguring;
        if (hold) m->subjectHeld = ZelStringAssign(&m->heldSubject, subject) != nullptr;
        ZelMutexUnlock(&m->mutex);
        if (!hold)
            Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->SubjectChanged(l, &m->iface, subject); });
    }
    if (body != nullptr) {
        // An absent subtype means an ordinary chat message. An unknown one is logged and the
        // message is still delivered as chat, so its text is not lost.
        ZelChatMessageType type = ZEL_CHATMESSAGETYPE_Chat;
        if ((attrs->presence[0] & 16u) != 0) {
            if (attrs->subtype == ZEL_XMPPMESSAGEATTRSSUBTYPE_Mediastart) type = ZEL_CHATMESSAGETYPE_MediaStart;
            else if (attrs->subtype == ZEL_XMPPMESSAGEATTRSSUBTYPE_Mediastop) type = ZEL_CHATMESSAGETYPE_MediaStop;
            else ZEL_LOG_ERROR(Signaling(), kFile, "Unknown message subtype received: %d", static_cast<int>(attrs->subtype));
        }
        // A delayed message keeps the time of its stamp, so history does not appear to have been
        // written at the moment of joining.
        const ZelTime now = delayed ? stamp : ZelTimeGetCurrentWallTime();
        ZelChatMessage chat;
        bool made;
        if (hasSender)
            made = ZelChatMessageConstruct(&chat, ZelStringCStr(&sender.name), sender.hasUserId ? ZelStringCStr(&sender.userId) : nullptr,
                                           sender.isLocal, ZelStringCStr(&sender.displayName), sender.hasContact ? &sender.contact : nullptr,
                                           ZEL_CHATMESSAGESENDERTYPE_User, ZelStringCStr(body), type, &now, a) != nullptr;
        else
            made = ZelChatMessageConstructWithoutSender(&chat, ZEL_CHATMESSAGESENDERTYPE_Room, ZelStringCStr(body), type, &now, a) != nullptr;
        const bool hasId = (attrs->presence[0] & 2u) != 0 && ZelStringLength(&attrs->id) != 0;
        if (made) {
            // An id that is not a number is reported to the listener as 0. The receipt below uses
            // the original text, so the sender can still match it.
            if (hasId) ZelChatMessageSetId(&chat, static_cast<ZelUint64>(ParseId(&attrs->id)));
            // Acknowledging is the default, and a listener can switch it off through the pointer.
            // The receipt goes out only after the listeners were told, and only if the sender
            // asked for one, the message has an id and it is not our own live message coming back.
            ZelBool acknowledge = true;
            Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
                ops->MessageReceived(l, &m->iface, &chat, !delayed, &acknowledge);
            });
            // The chat message is a shared pointer; this gives up the reference held here.
            ZelSharedPtrDestruct(&chat);
            if (acknowledge && request && !fromSelf && hasId) (void)SendReceipt(m, &attrs->id);
        } else {
            ZEL_LOG_ERROR(Signaling(), kFile, "Message of room %s not reported: out of memory", ZelStringCStr(&m->roomJid));
        }
    }
    // Typing and receipts make sense only with a person behind them, so those sent by the room
    // itself are ignored. They are told after subject and body, which is why sender is destructed
    // only at the very end.
    if (chatState >= 0 && hasSender)
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
            ops->TypingIndication(l, &m->iface, &sender, static_cast<ZelUint32>(chatState));
        });
    if (receivedId != nullptr && hasSender)
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
            ops->MessageAcknowledged(l, &m->iface, &sender, ParseId(receivedId));
        });
    if (hasSender) ZelOccupantDestruct(&sender);
}

// The component's conference and media state; the response stays a result.
void ProcessMediaRequest(ZelXmppMembership *route, const ZelXmppIq *request, ZelXmppIq *)
{
    Membership *m = Of(route);
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(request)->S0);
    if ((s0->presence[0] & 1u) == 0) return;
    const ZelXmppIqContentImpl *c = ZelXmppIqContentGetImpl_(&s0->content);
    if (c->choice == ZEL_XMPPIQCONTENT_Conf) {
        ProcessConference(m, &c->value.conf);
    } else if (c->choice == ZEL_XMPPIQCONTENT_State) {
        const ZelXmppMucMediaStateAttrsImpl *a = ZelXmppMucMediaStateAttrsGetImpl_(&ZelXmppMucMediaStateGetImpl_(&c->value.state)->attrs);
        if (a->media == ZEL_XMPPMUCMEDIASTATEATTRSMEDIA_ConferenceFailed) GetConferenceFailed(m);
    }
}

} // namespace zel::xmppmembership

namespace zel::xmppmembership {

// Until the room is configured the invitations are stored as user and reason pairs, in the layout
// SendQueuedInvitations reads; after that they are sent at once. State test and storing share one
// lock, so the room cannot leave the queueing states between them. True for a queued invitation
// means stored, not sent.
bool InviteUsers(Membership *m, const ZelString *const *users, ZelSizeT n, const ZelString *reason)
{
    ZelMutexLock(&m->mutex);
    const bool queue = m->roomState >= ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGNAME && m->roomState <= ZEL_XMPPMEMBERSHIPROOMSTATE_CONFIGURING;
    bool ok = true;
    if (queue) {
        ZelString empty;
        ZelStringConstructDefault(&empty, m->allocator);
        // Two users with one reason make four entries, the reason being repeated for both. Storing
        // stops at the first failure.
        for (ZelSizeT k = 0; ok && k < n; ++k)
            ok = ZelVector_ZelStringPushBack(&m->pendingInvites, users[k]) &&
                 ZelVector_ZelStringPushBack(&m->pendingInvites, reason != nullptr ? reason : &empty);
        ZelStringDestruct(&empty);
    }
    ZelMutexUnlock(&m->mutex);
    if (queue) return ok;
    const bool direct = IsDirect(m);
    // SendInvitation stands before ok, so a failure does not keep the remaining users from being
    // invited; the result is true only if all were sent. Swapping the operands would stop the
    // sending at the first failure.
    for (ZelSizeT k = 0; k < n; ++k) ok = SendInvitation(m, users[k], reason, direct) && ok;
    return ok;
}

// The address of the parameter serves as a list of one, so single and multiple invitations share
// the same queueing rules.
ZelBool Invite(ZelRoomMembership *i, const ZelString *user, const ZelString *reason)
{
    if (user == nullptr) return false;
    return InviteUsers(Of(i), &user, 1, reason);
}

// An empty list counts as success and never reaches the allocator. Otherwise only an array of
// pointers is built: the strings stay owned by the vector, which must not change during the call.
ZelBool InviteN(ZelRoomMembership *i, const ZelVector_ZelString *users, const ZelString *reason)
{
    if (users == nullptr) return false;
    const ZelSizeT n = ZelVector_ZelStringSize(users);
    if (n == 0) return true;
    Membership *m = Of(i);
    auto **list = static_cast<const ZelString **>(ZelAllocatorAllocate(m->allocator, n * sizeof(const ZelString *)));
    if (list == nullptr) return false;
    for (ZelSizeT k = 0; k < n; ++k) list[k] = ZelVector_ZelStringAt(users, k);
    const bool ok = InviteUsers(m, list, n, reason);
    // The deallocation must state the same byte count as the allocation above.
    ZelAllocatorDeallocate(m->allocator, list, n * sizeof(const ZelString *));
    return ok;
}

// Declines an invitation that is waiting for discovery or has been raised; in other room states
// the answer is false. A direct invitation has no room to carry a decline, so nothing is sent and
// the answer is true. The room state itself is not changed here.
ZelBool RejectIncoming(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    ZelMutexLock(&m->mutex);
    const bool invited =
        m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_INVITEDDISCOVERING || m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_READY;
    const bool mediated = m->inviteMediated;
    ZelString inviter, room;
    // Inviter and room are copied in the same lock as the state, so the decline names the inviter
    // who belongs to this invitation.
    ZelStringConstructCopy(&inviter, &m->inviterJid);
    ZelStringConstructCopy(&room, &m->roomJid);
    ZelMutexUnlock(&m->mutex);
    bool result = invited;
    if (invited && mediated) {
        ZelVector_ZelXmppMessageS0C1 extensions;
        ZelVector_ZelXmppMessageS0C1Construct(&extensions, a);
        ZelVector_ZelXmppMucUserElementC0 items;
        ZelVector_ZelXmppMucUserElementC0Construct(&items, a);
        ZelXmppMucUserDecline decline;
        ZelXmppMucUserElement x;
        bool ok = false;
        if (ZelXmppMucUserDeclineConstructWithValues(&decline, a) != nullptr) {
            ZelXmppMucUserElementC0 item;
            // The decline names the inviter, but the message below goes to the room, which passes
            // it on. This mirrors the invite built by SendInvitation.
            ok = ZelXmppMucUserDeclineSetTo(&decline, &inviter) != nullptr && ZelXmppMucUserElementC0ConstructDecline(&item, &decline, a) != nullptr;
            if (ok) {
                ok = ZelVector_ZelXmppMucUserElementC0PushBack(&items, &item);
                ZelXmppMucUserElementC0Destruct(&item);
            }
            ZelXmppMucUserDeclineDestruct(&decline);
        }
        if (ok && (ok = ZelXmppMucUserElementConstructWithValues(&x, a) != nullptr)) {
            ZelXmppMessageS0C1 c;
            // If the items cannot be set, the && keeps c from being constructed and pushed, and x
            // is destructed either way.
            ok = ZelXmppMucUserElementSetC0(&x, &items) != nullptr &&
                 PushExtension(&extensions, &c, ZelXmppMessageS0C1ConstructMucUserElement(&c, &x, a) != nullptr);
            ZelXmppMucUserElementDestruct(&x);
        }
        result = ok && SendMessage(m, &room, -1, nullptr, &extensions);
        ZelVector_ZelXmppMucUserElementC0Destruct(&items);
        ZelVector_ZelXmppMessageS0C1Destruct(&extensions);
    }
    ZelStringDestruct(&room);
    ZelStringDestruct(&inviter);
    return result;
}

} // namespace zel::xmppmembership

namespace zel::xmppmembership {

// Refuses to send unless the room is joined. The state and the JID are read together, then the
// message goes out unlocked; the payload stays with the caller, who destructs it also after a
// refusal.
bool SendToRoom(Membership *m, const ZelVector_ZelXmppMessageS0C0 *payload, ZelInt type)
{
    ZelMutexLock(&m->mutex);
    const bool joined = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
    ZelString room;
    ZelStringConstructCopy(&room, &m->roomJid);
    ZelMutexUnlock(&m->mutex);
    const bool sent = joined && SendMessage(m, &room, type, payload, nullptr);
    ZelStringDestruct(&room);
    return sent;
}

// A subject or a body, then the active chat state.
ZelBool SendText(ZelRoomMembership *i, const ZelString *text, bool subject)
{
    // Null text is refused but empty text is not, so an empty subject can be sent. Whether the
    // room is joined is checked last, in SendToRoom, after the payload has been built.
    Membership *m = Of(i);
    if (text == nullptr) return false;
    ZelAllocator *a = m->allocator;
    ZelVector_ZelXmppMessageS0C0 payload;
    ZelVector_ZelXmppMessageS0C0Construct(&payload, a);
    bool ok = false;
    ZelXmppMessageS0C0 c;
    if (subject) {
        ZelXmppSubject s;
        if (ZelXmppSubjectConstructWithValues(&s, ZelStringCStr(text), a) != nullptr) {
            ok = PushPayload(&payload, &c, ZelXmppMessageS0C0ConstructSubject(&c, &s, a) != nullptr);
            ZelXmppSubjectDestruct(&s);
        }
    } else {
        ZelXmppBody b;
        if (ZelXmppBodyConstructWithValues(&b, a) != nullptr) {
            ok = ZelXmppBodySetText(&b, text) != nullptr && PushPayload(&payload, &c, ZelXmppMessageS0C0ConstructBody(&c, &b, a) != nullptr);
            ZelXmppBodyDestruct(&b);
        }
    }
    // The order of the pushes is the order in the message: text first, chat state second. If
    // either is missing, nothing is sent.
    ok = ok && PushChatState(&payload, 0, a) && SendToRoom(m, &payload, ZEL_XMPPMESSAGEATTRSTYPE_Groupchat);
    ZelVector_ZelXmppMessageS0C0Destruct(&payload);
    return ok;
}

ZelBool SetSubject(ZelRoomMembership *i, const ZelString *subject) { return SendText(i, subject, true); }
ZelBool SendRoomMessage(ZelRoomMembership *i, const ZelString *text) { return SendText(i, text, false); }

// The listener's way to acknowledge later, for a message whose automatic receipt it switched off
// in MessageReceived. It needs the receipts feature and a joined room, the latter checked here
// because SendReceipt does not check it.
ZelBool SendMessageAcknowledged(ZelRoomMembership *i, ZelInt64 id)
{
    Membership *m = Of(i);
    if (!HasFeature(m, ZEL_XMPPSERVICE_FEATURE_Receipts)) return false;
    ZelMutexLock(&m->mutex);
    const bool joined = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
    ZelMutexUnlock(&m->mutex);
    if (!joined) return false;
    // A 64-bit number has at most 20 decimal digits, so 24 characters hold it with its terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(id));
    ZelString s;
    if (ZelStringConstructCStr(&s, text, m->allocator) == nullptr) return false;
    const bool sent = SendReceipt(m, &s);
    ZelStringDestruct(&s);
    return sent;
}

ZelBool SendTypingIndication(ZelRoomMembership *i, ZelUint32 state)
{
    Membership *m = Of(i);
    // The states are 0 to 4, as in ProcessMessage: active, composing, gone, inactive, paused. The
    // type is unsigned, so this one test covers the whole range.
    if (state > 4) return false;
    ZelVector_ZelXmppMessageS0C0 payload;
    ZelVector_ZelXmppMessageS0C0Construct(&payload, m->allocator);
    const bool ok = PushChatState(&payload, state, m->allocator) && SendToRoom(m, &payload, ZEL_XMPPMESSAGEATTRSTYPE_Groupchat);
    ZelVector_ZelXmppMessageS0C0Destruct(&payload);
    return ok;
}

// The room's media route: a start request to the component (now, or once joined).

} // namespace zel::xmppmembership
