/*
 * Runs one signaling session over its embedded dialog, turning owner calls into commands and
 * received commands into state changes and listener calls. Owner calls come in through the kOps
 * table, received commands through ProcessCommand, and replies through the handlers given with
 * each sent command. An outgoing session goes from Initiate through the peer's answer and accept
 * to active; an incoming one starts in ProcessInitiate and expects SetListener,
 * SetLocalCapabilities and Accept from its owner. The session mutex guards the state and
 * descriptions shared by these paths, while sends and nearly all listener calls happen after it is
 * released. Once active, separate incoming and outgoing update fields track renegotiation in each
 * direction.
 */
#include "Mrsp/Engine/ZelMrspSession.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "Msdl/ZelMsdlTranslation.h"
#include "Os/ZelLog.h"
#include "Signaling/ZelSource.h"
#include "Transport/ZelTransport.h"

namespace {

constexpr const char *kFile = "Mrsp/ZelMrspSessionDialog";

ZelInt Category()
{
    // Registered once, on first use, under the session dialog's own name.
    static const ZelInt category = ZelLogRegisterCategory("ZelMrspSessionDialog", "MRSP Session Dialog");
    return category;
}

// Indexed directly by the session state, so the order must follow the ZEL_MRSPSESSION_ values: 2
// is "wait remote accept", 7 is "active" and 9 is "terminated". The remote getters compare the
// state with the plain numbers 2 and 8 and lean on the same order, so a new state affects them as
// well as this table.
constexpr const char *kStates[] = {"idle",        "initiating",        "wait remote accept", "authorizing", "wait local answer",
                                   "wait local accept", "delay accept", "active",            "terminating", "terminated"};
// Serves inUpdateState and outUpdateState alike, indexed by the ZEL_MRSPUPDATE_ value.
constexpr const char *kUpdateStates[] = {"idle", "initiating", "wait local answer", "wait local accept", "wait remote accept"};

// The bound 4 is the last index of kUpdateStates and has to grow with it; a value outside the
// table gives "?" instead of a read past its end.
const char *UpdateText(ZelInt32 s) { return s >= 0 && s <= 4 ? kUpdateStates[s] : "?"; }

// Gets from the dialog back to the session that contains it by subtracting the member's offset.
// This holds only for a dialog that is the dialog member of a ZelMrspSession; a dialog allocated
// on its own would give a wrong pointer.
ZelMrspSession *Of(ZelMrspDialog *d) { return reinterpret_cast<ZelMrspSession *>(reinterpret_cast<char *>(d) - offsetof(ZelMrspSession, dialog)); }
ZelMrspSession *OfRef(ZelRefCounted *r)
{
    // Same offset arithmetic as Of, starting from the refCount member. Session handles reach their
    // session this way, because handle.owner points at refCount.
    return reinterpret_cast<ZelMrspSession *>(reinterpret_cast<char *>(r) - offsetof(ZelMrspSession, refCount));
}
const char *Remote(ZelMrspSession *s) { return ZelStringCStr(&s->remoteAddress); }
const char *Direction(ZelMrspSession *s) { return s->incoming ? "incoming" : "outgoing"; }

// The "[local/remote/direction]" of the log lines.
std::string Tag(ZelMrspSession *s)
{
    // Large enough for the longest tag: two ids of 11 characters such as -2147483648, "outgoing",
    // two slashes and two brackets make 34 characters.
    char text[64];
    std::snprintf(text, sizeof text, "[%d/%d/%s]", static_cast<int>(s->dialog.localId), static_cast<int>(ZelMrspDialogGetRemoteId(&s->dialog)),
                  Direction(s));
    return text;
}

void ClearCapabilities(ZelCapabilities *c)
{
    // The vectors and their flags are reset together, so cleared capabilities read as having no
    // sources or connections given, not as an empty list that was given.
    ZelVector_ZelSourceClear(&c->sources);
    c->hasSources = false;
    ZelVector_ZelConnectionClear(&c->connections);
    c->hasConnections = false;
}

// A listener call inside the gate; skipped once Stop closed it.
template <class F>
void Notify(ZelMrspSession *s, F call)
{
    if (!ZelCallbackGateEnter(&s->callbackGate)) return;
    // The listener pointer is copied under the lock but called without it, so the listener can
    // call back into the session, and a slow listener doesn't hold up other threads that need the
    // mutex.
    ZelMutexLock(&s->mutex);
    ZelSignalingSessionListener *l = s->listener;
    ZelMutexUnlock(&s->mutex);
    if (l != nullptr) call(l);
    // Reached with a null listener as well, so a successful enter is matched by exactly one leave.
    ZelCallbackGateLeave(&s->callbackGate);
}

// Turns a result code from the peer into the reason number that ZelMrspSessionDoTerminate takes.
// Four codes have their own reason; the rest of 400 to 499 share 9 and everything else gives 10.
// For example 403 gives 6, 407 gives 9 and 503 gives 10.
ZelInt ReasonOf(ZelUint result)
{
    switch (result) {
    case 403: return 6;
    case 502: return 7;
    case 520: return 4;
    case 521: return 5;
    default: return result >= 400 && result <= 499 ? 9 : 10;
    }
}

ZelInt ReasonOfResponse(const ZelMrspReply *reply, ZelBool noResponse)
{
    // Without a reply there is no result code to map: 1 stands for a peer that did not respond, 2
    // for a request that ended without a reply in another way.
    if (reply == nullptr) return noResponse ? 1 : 2;
    return ReasonOf(ZelMrspReplyGetResult(reply));
}

// Sends one body as a command of the dialog.
bool SendBody(ZelMrspSession *s, const ZelMrspCommandBody *body, ZelMrspDialogResponseHandler handler, void *data)
{
    // The command lives only for this call and is destructed whether or not the send worked. The
    // body stays with the caller, who destructs it afterwards. A null handler is passed by callers
    // that don't follow the outcome.
    ZelMrspCommand c;
    if (ZelMrspCommandConstructWithBody(&c, body, s->allocator) == nullptr) return false;
    const bool sent = ZelMrspDialogSendCommand(&s->dialog, &c, handler, data);
    ZelMrspCommandDestruct(&c);
    return sent;
}

// The local capabilities in their wire form (a copy taken under the lock).
bool LocalMsdl(ZelMrspSession *s, ZelMsdlCapabilities *out)
{
    // Copying first keeps the lock short: the conversion to the wire form then works on a private
    // copy while other threads may change the local capabilities. The caller has to destruct out
    // when the result is true, and must not when it is false.
    ZelCapabilities copy;
    ZelMutexLock(&s->mutex);
    const bool copied = ZelCapabilitiesConstructCopy(&copy, &s->localCapabilities) != nullptr;
    ZelMutexUnlock(&s->mutex);
    if (!copied) return false;
    const bool ok = ZelMsdlCapabilitiesConstructFromGeneric(out, &copy, s->allocator) != nullptr;
    ZelCapabilitiesDestruct(&copy);
    return ok;
}

// Constructs out before anything can fail, so the caller owns a valid vector even when the result
// is false. The any flag separates "no identities set" from a failure: an empty list is a success,
// and the callers then leave the identity field out of the message.
bool LocalIdentities(ZelMrspSession *s, ZelVector_ZelProtocolIdentity *out, bool *any)
{
    ZelVector_ZelProtocolIdentityConstruct(out, s->allocator);
    ZelMutexLock(&s->mutex);
    *any = ZelVector_ZelIdentitySize(&s->localIdentities) != 0;
    const bool ok = !*any || ZelVector_ZelProtocolIdentityAppendFromIdentities(out, &s->localIdentities) != nullptr;
    ZelMutexUnlock(&s->mutex);
    return ok;
}

// Returns its own copy so that the text can be used without the lock. Callers pass c_str() of the
// returned temporary straight into a construct call, which is valid because the temporary lives
// until the end of that full expression.
std::string LocalDisplayText(ZelMrspSession *s)
{
    ZelMutexLock(&s->mutex);
    std::string t(ZelStringCStr(&s->localDisplayText), ZelStringLength(&s->localDisplayText));
    ZelMutexUnlock(&s->mutex);
    return t;
}

void OnInitiateAck(ZelMrspDialog *, const ZelMrspReply *, const ZelMrspReplies *, ZelTransaction *, ZelBool, void *);
void OnAnswerAck(ZelMrspDialog *, const ZelMrspReply *, const ZelMrspReplies *, ZelTransaction *, ZelBool, void *);
void OnAcceptAck(ZelMrspDialog *, const ZelMrspReply *, const ZelMrspReplies *, ZelTransaction *, ZelBool, void *);
void OnUpdateAck(ZelMrspDialog *, const ZelMrspReply *, const ZelMrspReplies *, ZelTransaction *, ZelBool, void *);
void OnReinitiateAck(ZelMrspDialog *, const ZelMrspReply *, const ZelMrspReplies *, ZelTransaction *, ZelBool, void *);
void OnTerminateAck(ZelMrspDialog *, const ZelMrspReply *, const ZelMrspReplies *, ZelTransaction *, ZelBool, void *);

// An initiate: the first one (endpoint, addressee, focus mark and identities) or a re-initiate.
bool SendInitiate(ZelMrspSession *s, bool first, ZelMrspDialogResponseHandler handler)
{
    // Both kinds carry the display text and the local capabilities. The addresses, focus flag and
    // identities are added only for the first one, so identities changed later do not travel with
    // a re-initiate.
    ZelAllocator *a = s->allocator;
    ZelMrspSessionInitiate init;
    if (ZelMrspSessionInitiateConstruct(&init, LocalDisplayText(s).c_str(), a) == nullptr) return false;
    ZelMsdlCapabilities caps;
    bool ok = LocalMsdl(s, &caps);
    if (ok) {
        ok = ZelMrspSessionInitiateSetCapabilities(&init, &caps) != nullptr;
        ZelMsdlCapabilitiesDestruct(&caps);
    }
    if (ok && first) {
        // ProcessInitiate can replace remoteAddress, so its characters are read under the lock.
        ZelMutexLock(&s->mutex);
        ok = ZelMrspSessionInitiateSetEndpointIdCStr(&init, ZelStringCStr(&s->localAddress)) != nullptr &&
             ZelMrspSessionInitiateSetToCStr(&init, ZelStringCStr(&s->remoteAddress)) != nullptr;
        ZelMutexUnlock(&s->mutex);
        // Sent as an explicit false, which ProcessInitiate on the receiving end treats the same as
        // an absent flag.
        ok = ok && ZelMrspSessionInitiateSetFocusFlag(&init, false) != nullptr;
        ZelVector_ZelProtocolIdentity ids;
        bool any = false;
        ok = ok && LocalIdentities(s, &ids, &any);
        if (ok && any) ok = ZelMrspSessionInitiateSetIdentity(&init, &ids) != nullptr;
        ZelVector_ZelProtocolIdentityDestruct(&ids);
    }
    ZelMrspCommandBody body;
    ok = ok && ZelMrspCommandBodyConstructWithSessionInitiate(&body, &init, a) != nullptr;
    // The initiate is no longer needed once the body has been built from it, so it is released
    // before the result is looked at, on success and on failure alike.
    ZelMrspSessionInitiateDestruct(&init);
    if (!ok) return false;
    const bool sent = SendBody(s, &body, handler, s);
    ZelMrspCommandBodyDestruct(&body);
    return sent;
}

// Answers both a first initiate and a re-initiate with the same body. OnAnswerAck tells the two
// apart by inReinitPending, because a refused answer ends only a session that is still being set
// up.
bool SendAnswer(ZelMrspSession *s)
{
    ZelAllocator *a = s->allocator;
    ZelMrspSessionAnswer answer;
    if (ZelMrspSessionAnswerConstruct(&answer, LocalDisplayText(s).c_str(), a) == nullptr) return false;
    ZelMsdlCapabilities caps;
    bool ok = LocalMsdl(s, &caps);
    if (ok) {
        ok = ZelMrspSessionAnswerSetCapabilities(&answer, &caps) != nullptr;
        ZelMsdlCapabilitiesDestruct(&caps);
    }
    ZelVector_ZelProtocolIdentity ids;
    bool any = false;
    ok = ok && LocalIdentities(s, &ids, &any);
    if (ok && any) ok = ZelMrspSessionAnswerSetIdentity(&answer, &ids) != nullptr;
    ZelVector_ZelProtocolIdentityDestruct(&ids);
    ZelMrspCommandBody body;
    ok = ok && ZelMrspCommandBodyConstructWithSessionAnswer(&body, &answer, a) != nullptr;
    ZelMrspSessionAnswerDestruct(&answer);
    if (!ok) return false;
    const bool sent = SendBody(s, &body, OnAnswerAck, s);
    ZelMrspCommandBodyDestruct(&body);
    return sent;
}

// Carries the capabilities alone, without display text or identities. It is used while the session
// is still being set up; in an active session SendCapabilities sends a re-initiate instead.
bool SendUpdate(ZelMrspSession *s)
{
    ZelAllocator *a = s->allocator;
    ZelMrspSessionUpdate update;
    if (ZelMrspSessionUpdateConstruct(&update, a) == nullptr) return false;
    ZelMsdlCapabilities caps;
    bool ok = LocalMsdl(s, &caps);
    if (ok) {
        ok = ZelMrspSessionUpdateSetCapabilities(&update, &caps) != nullptr;
        ZelMsdlCapabilitiesDestruct(&caps);
    }
    ZelMrspCommandBody body;
    ok = ok && ZelMrspCommandBodyConstructWithSessionUpdate(&body, &update, a) != nullptr;
    ZelMrspSessionUpdateDestruct(&update);
    if (!ok) return false;
    const bool sent = SendBody(s, &body, OnUpdateAck, s);
    ZelMrspCommandBodyDestruct(&body);
    return sent;
}

bool SendAcceptBody(ZelMrspSession *s, ZelMrspDialogResponseHandler handler)
{
    // Shared by the accept that completes the setup and the one that answers a re-initiate. The
    // first is sent with OnAcceptAck, which ends the session on a refusal; AcceptUpdate passes no
    // handler, so the outcome of its accept does not touch the session.
    ZelAllocator *a = s->allocator;
    ZelMrspSessionAccept accept;
    if (ZelMrspSessionAcceptConstruct(&accept, a) == nullptr) return false;
    // The endpoint id comes from the dialog's fromUri, which is read under the dialog's own mutex
    // and not the session's.
    ZelMutexLock(&s->dialog.mutex);
    bool ok = ZelMrspSessionAcceptSetEndpointIdCStr(&accept, ZelStringCStr(&s->dialog.fromUri)) != nullptr;
    ZelMutexUnlock(&s->dialog.mutex);
    ZelMrspCommandBody body;
    ok = ok && ZelMrspCommandBodyConstructWithSessionAccept(&body, &accept, a) != nullptr;
    ZelMrspSessionAcceptDestruct(&accept);
    if (!ok) return false;
    const bool sent = SendBody(s, &body, handler, s);
    ZelMrspCommandBodyDestruct(&body);
    return sent;
}

// Builds, sends and releases a message that has no fields to fill in, such as terminate or reject.
// The three functions passed in must belong to T: its constructor, the body constructor that takes
// it, and its destructor.
template <class T, class Construct, class With, class Destruct>
bool SendEmpty(ZelMrspSession *s, Construct construct, With with, Destruct destruct, ZelMrspDialogResponseHandler handler)
{
    T value;
    if (construct(&value, s->allocator) == nullptr) return false;
    ZelMrspCommandBody body;
    const bool ok = with(&body, &value, s->allocator) != nullptr;
    destruct(&value);
    if (!ok) return false;
    const bool sent = SendBody(s, &body, handler, s);
    ZelMrspCommandBodyDestruct(&body);
    return sent;
}

// Callers move the session to active before calling this. If the accept can't be sent, the peer
// would go on waiting for it, so the session is terminated and the listener is told, with reason
// 0.
void SendAccept(ZelMrspSession *s)
{
    if (SendAcceptBody(s, OnAcceptAck)) {
        ZEL_LOG_INFO(Category(), kFile, "Sent an accept to %s", Remote(s));
        return;
    }
    ZEL_LOG_DEBUG(Category(), kFile, "Terminating session %s towards %s as SendAccept failed", Tag(s).c_str(), Remote(s));
    ZelMrspSessionDoTerminate(s, 0, true);
}

void RefresherFired(ZelMrspDialog *d)
{
    ZelMrspSession *s = Of(d);
    ZelMutexLock(&s->mutex);
    ZelSignalingSessionListener *l = s->listener;
    ZelMutexUnlock(&s->mutex);
    // PeerAlive is optional for a listener, so its slot is tested first. Slots such as
    // RemoteUpdated or SessionTerminated are called without a test and have to be filled in.
    if (l != nullptr && (*l)->PeerAlive != nullptr) (*l)->PeerAlive(l, &s->handle);
}

ZelInt64 RefreshPeriod(ZelMrspSession *s, ZelSignalingSessionListener *l)
{
    // A listener without GetRefreshPeriod gets the dialog's minimum period.
    return l != nullptr && (*l)->GetRefreshPeriod != nullptr ? (*l)->GetRefreshPeriod(l, &s->handle) : ZEL_MRSP_DIALOG_MIN_REFRESH_PERIOD;
}

// Decides from the session state how the local capabilities reach the peer: as an update during
// setup, an answer to an offer, or a re-initiate once active. It runs after SetLocalCapabilities,
// and again when a postponed re-initiate comes due or an update was refused. The choice and the
// state change are made under the lock; the message goes out after it is released.
void SendCapabilities(ZelMrspSession *s)
{
    ZelMutexLock(&s->mutex);
    const ZelInt32 state = s->state;
    enum { None, Update, Answer, AnswerAccept, Reinit } action = None;
    switch (state) {
    case ZEL_MRSPSESSION_WaitRemoteAccept:
    case ZEL_MRSPSESSION_WaitLocalAccept:
        ZEL_LOG_DEBUG(Category(), kFile, "SetLocalCapabilities called while session was being setup;Sending an update to %s", Remote(s));
        // The update is marked pending but its state stays idle. ProcessAccept relies on this
        // pair: an accept that arrives meanwhile is taken as the accept of the session itself, not
        // of a re-initiate.
        s->outUpdateState = ZEL_MRSPUPDATE_Idle;
        s->outUpdatePending = true;
        action = Update;
        break;
    case ZEL_MRSPSESSION_Authorizing:
    case ZEL_MRSPSESSION_WaitLocalAnswer:
        // Set before the answer is sent. From here Accept is allowed, and it will send the accept
        // at once.
        s->state = ZEL_MRSPSESSION_WaitLocalAccept;
        action = Answer;
        break;
    case ZEL_MRSPSESSION_DelayAccept:
        // The owner called Accept before giving its capabilities, so both messages are due now:
        // the answer first, then the accept, and the latter only if the answer was sent.
        s->state = ZEL_MRSPSESSION_Active;
        action = AnswerAccept;
        break;
    case ZEL_MRSPSESSION_Active:
        // This order matters: an incoming offer waiting for its answer is served before anything
        // of our own is started. Otherwise the capabilities would go out as a new re-initiate and
        // the peer's offer would stay unanswered.
        if (s->inReinitPending && s->inUpdateState == ZEL_MRSPUPDATE_WaitLocalAnswer) {
            ZEL_LOG_DEBUG(Category(), kFile, "Incoming re-initiate pending; Sending an answer to %s", Remote(s));
            s->inUpdateState = ZEL_MRSPUPDATE_WaitLocalAccept;
            action = Answer;
        } else if (s->outUpdatePending) {
            ZEL_LOG_DEBUG(Category(), kFile,
                          "SetLocalCapabilities called while outgoing update pending;Postponing re-initiate towards %s", Remote(s));
            // Only one outgoing update may run at a time. The flag stores no capabilities; when
            // ProcessAccept or AcceptUpdate picks it up, SendCapabilities reads the local ones as
            // they are then, so several postponed changes end up in one re-initiate.
            s->reinitPostponed = true;
        } else {
            ZEL_LOG_DEBUG(Category(), kFile,
                          "SetLocalCapabilities called while no outgoing update pending;Starting a new re-initiate to %s", Remote(s));
            // ProcessAnswer takes an answer to a re-initiate only in the initiating state, so this
            // is set before the message can reach the peer.
            s->outUpdateState = ZEL_MRSPUPDATE_Initiating;
            s->outUpdatePending = true;
            action = Reinit;
        }
        break;
    default:
        ZEL_LOG_DEBUG(Category(), kFile, "SetLocalCapabilities called in an invalid state (%s);No action to %s", kStates[state], Remote(s));
        break;
    }
    ZelMutexUnlock(&s->mutex);
    bool sent = true;
    switch (action) {
    // Nothing was sent and nothing failed, so the clean-up at the end must not run: a postponed
    // re-initiate depends on the pending update staying marked.
    case None: return;
    case Update:
        sent = SendUpdate(s);
        if (sent) ZEL_LOG_INFO(Category(), kFile, "Sent an update to %s", Remote(s));
        break;
    case Answer:
    case AnswerAccept:
        sent = SendAnswer(s);
        if (sent) ZEL_LOG_INFO(Category(), kFile, "Sent an answer to %s", Remote(s));
        if (sent && action == AnswerAccept) SendAccept(s);
        break;
    case Reinit:
        sent = SendInitiate(s, false, OnReinitiateAck);
        if (sent) ZEL_LOG_INFO(Category(), kFile, "Sent an initiate to %s", Remote(s));
        break;
    }
    if (!sent) {
        // With the pending mark cleared, the next SetLocalCapabilities starts a new attempt. If it
        // stayed set, later changes would be postponed behind an update that never went out.
        ZelMutexLock(&s->mutex);
        if (s->outUpdateState == ZEL_MRSPUPDATE_Initiating) s->outUpdateState = ZEL_MRSPUPDATE_Idle;
        s->outUpdatePending = false;
        ZelMutexUnlock(&s->mutex);
    }
}

// ---- Received commands ----

// The message's capabilities replace the remote ones (under the lock).
bool TakeCapabilities(ZelMrspSession *s, const ZelMsdlCapabilities *msdl)
{
    // Converts into a temporary first, so a conversion that fails leaves the previous remote
    // capabilities in place. The caller must hold the session mutex.
    ZelCapabilities caps;
    if (ZelCapabilitiesConstructFromMsdl(&caps, msdl, ZelTransportManagerGetDefault(), s->allocator) == nullptr) return false;
    const bool ok = ZelCapabilitiesAssign(&s->remoteCapabilities, &caps) != nullptr;
    ZelCapabilitiesDestruct(&caps);
    return ok;
}

void TakeIdentities(ZelMrspSession *s, const ZelVector_ZelProtocolIdentity *ids, bool present)
{
    // Cleared even when the message has no identities, so the list describes the latest initiate
    // or answer and nothing from an earlier one remains.
    ZelVector_ZelIdentityClear(&s->remoteIdentities);
    if (present) (void)ZelVector_ZelIdentityAppendFromProtocol(&s->remoteIdentities, ids);
}

// Turns the owner's verdict on a new session into the reply code, with 0 meaning that it was
// taken. On the peer's side ReasonOf maps the code back to a reason: a verdict of 2 goes out as
// 520 and is read there as reason 4.
ZelUint InitiatedReply(ZelInt r)
{
    switch (r) {
    case 0: return 200;
    case 1: return 403;
    case 2: return 520;
    case 3: return 521;
    case 4: return 502;
    case 5: return 503;
    default: return 500;
    }
}

// Handles four uses of one message, told apart by state and content: a new session, a show or hide
// command, a re-initiate, and a refresh that has no capabilities. The order of the tests matters,
// because a show command also carries capabilities in an active session and would otherwise be
// taken for a re-initiate. Returns the result code for the reply.
ZelUint ProcessInitiate(ZelMrspSession *s, const ZelMrspSessionInitiate *init)
{
    const ZelMrspSessionInitiateS0Impl *m = ZelMrspSessionInitiateS0GetImpl_(&ZelMrspSessionInitiateGetImpl_(init)->content);
    const bool hasCaps = (m->presence[0] & 2u) != 0;
    const bool focus = (m->presence[0] & 16u) != 0 && m->focusFlag;
    ZelMutexLock(&s->mutex);
    const ZelInt32 state = s->state;
    if (state == ZEL_MRSPSESSION_Idle && hasCaps) {
        (void)TakeCapabilities(s, &m->capabilities);
        (void)ZelStringAssign(&s->remoteDisplayText, &m->displayText);
        // The peer's endpoint id replaces the address given at construction only if the session
        // was created with that option and the message has the field.
        if ((m->presence[0] & 64u) != 0 && s->remoteAddressFromEndpointId) (void)ZelStringAssign(&s->remoteAddress, &m->endpointId);
        TakeIdentities(s, &m->identity, (m->presence[0] & 4u) != 0);
        // SetListener works only in this state, so an owner that takes the session has to set its
        // listener during the call below, before giving capabilities or accepting.
        s->state = ZEL_MRSPSESSION_Authorizing;
        ZEL_LOG_INFO(Category(), kFile, "Received a new initiate for session %s from %s", Tag(s).c_str(), Remote(s));
        ZelMutexUnlock(&s->mutex);
        // Called without the lock, since the owner is expected to call SetListener,
        // SetLocalCapabilities, Accept or Terminate from inside it. Each of these may move the
        // state, which is why it is read again afterwards.
        const ZelInt r = ZelMrspSignalingStackSessionInitiated(s->stack, &s->handle, focus);
        ZelMutexLock(&s->mutex);
        const ZelInt32 now = s->state;
        if (r != 0) {
            ZelMutexUnlock(&s->mutex);
            ZEL_LOG_DEBUG(Category(), kFile, "Initiated callback returned failure for %s, terminating session", Remote(s));
            // The refused session ends without a report, whatever the owner did during the call
            // (an Accept there started the refresher).
            ZelMutexLock(&s->mutex);
            s->state = ZEL_MRSPSESSION_Terminated;
            ZelMutexUnlock(&s->mutex);
            (void)now;
            ZelMrspDialogRefresherStop(&s->dialog);
            ZelMrspSignalingStackRemoveDialog(s->stack, s->dialog.localId);
            return InitiatedReply(r);
        }
        // Accept was called during the callback but no capabilities were given, so the accept that
        // was held back is sent now.
        if (now == ZEL_MRSPSESSION_DelayAccept) {
            s->state = ZEL_MRSPSESSION_Active;
            ZelMutexUnlock(&s->mutex);
            SendAccept(s);
        } else {
            // The owner took the session without answering yet. If the state is no longer
            // authorizing, the owner has already moved it on, and overwriting it would undo an
            // answer or a terminate.
            if (now == ZEL_MRSPSESSION_Authorizing) s->state = ZEL_MRSPSESSION_WaitLocalAnswer;
            ZelMutexUnlock(&s->mutex);
        }
        return 200;
    }
    // Stays null when the message has no capabilities, so the show test below must check the
    // pointer before it reads the presence bits.
    const ZelMsdlCapabilitiesS0Impl *caps =
        hasCaps ? ZelMsdlCapabilitiesS0GetImpl_(&ZelMsdlCapabilitiesGetImpl_(&m->capabilities)->content) : nullptr;
    // Receive sources in an active session mark the message as a show command. It leaves the
    // remote capabilities and the update state untouched.
    if (state == ZEL_MRSPSESSION_Active && caps != nullptr && (caps->presence[0] & 8u) != 0 &&
        caps->receiveSources.begin != caps->receiveSources.end) {
        ZEL_LOG_DEBUG(Category(), kFile, "Received a show command from %s", Remote(s));
        ZelMutexUnlock(&s->mutex);
        for (const ZelMsdlReceiveSource *r = caps->receiveSources.begin; r != caps->receiveSources.end; ++r) {
            const ZelMsdlReceiveSourceImpl *ri = ZelMsdlReceiveSourceGetImpl_(r);
            const ZelMsdlReceiveSourceS0Impl *rc = ZelMsdlReceiveSourceS0GetImpl_(&ri->content);
            const ZelMsdlReceiveSourceAttrsImpl *ra = ZelMsdlReceiveSourceAttrsGetImpl_(&ri->attributes);
            ZelString id;
            ZelStringConstructDefault(&id, s->allocator);
            if (ZelStringAssignFormatted(&id, "%u", rc->sourceId) == nullptr) {
                ZEL_LOG_ERROR(Category(), kFile, "Failed to construct a string for source ID %u", rc->sourceId);
                ZelStringDestruct(&id);
                break;
            }
            // A source without the enabled attribute counts as shown; only an explicit false means
            // hide. ShowHideSource sends it that way, setting the attribute for a hide and leaving
            // it out for a show.
            if ((ra->presence[0] & 1u) == 0 || ra->enabled) {
                // Without "params" every member is absent.
                ZelSourceShowParameters params{};
                if ((rc->presence[0] & 1u) != 0) ZelSourceShowParametersConstructFromProtocol(&params, &rc->params);
                Notify(s, [&](ZelSignalingSessionListener *l) { (*l)->SourceShowRequested(l, &s->handle, &id, &params); });
            } else {
                Notify(s, [&](ZelSignalingSessionListener *l) { (*l)->SourceHideRequested(l, &s->handle, &id); });
            }
            ZelStringDestruct(&id);
        }
        return 200;
    }
    if (state == ZEL_MRSPSESSION_Active && hasCaps) {
        // One incoming re-initiate at a time. It stays open until the owner has answered through
        // SetLocalCapabilities and then called AcceptUpdate; a second one arriving before that
        // gets 421.
        if (s->inUpdateState == ZEL_MRSPUPDATE_Idle && !s->inReinitPending) {
            // A refused re-initiate (below) leaves the remote description as it was.
            (void)TakeCapabilities(s, &m->capabilities);
            // SendCapabilities checks for this state and the flag together to know that the next
            // local capabilities are an answer. Both are set before the listener is called,
            // because it may give its capabilities from inside RemoteUpdated.
            s->inUpdateState = ZEL_MRSPUPDATE_WaitLocalAnswer;
            s->inReinitPending = true;
            ZEL_LOG_DEBUG(Category(), kFile, "Received a re-initiate from %s", Remote(s));
            ZelMutexUnlock(&s->mutex);
            Notify(s, [&](ZelSignalingSessionListener *l) {
                ZEL_LOG_INFO(Category(), kFile, "Calling RemoteUpdated with offer set to TRUE for %s", Remote(s));
                (*l)->RemoteUpdated(l, &s->handle, true);
            });
            return 200;
        }
        ZEL_LOG_ERROR(Category(), kFile, "Received a re-initiate in an invalid in update state (%s) from %s", UpdateText(s->inUpdateState),
                      Remote(s));
        ZelMutexUnlock(&s->mutex);
        return 421;
    }
    // An initiate without capabilities only shows that the peer is still there. This is the form
    // of the refresh command that the constructor stores in the dialog.
    if (!hasCaps && state >= ZEL_MRSPSESSION_Initiating && state <= ZEL_MRSPSESSION_Active && state != ZEL_MRSPSESSION_Authorizing) {
        ZEL_LOG_INFO(Category(), kFile, "Received a refresh initiate from %s", Remote(s));
        ZelMutexUnlock(&s->mutex);
        ZelMrspDialogMarkHeard(&s->dialog);
        return 200;
    }
    if (state == ZEL_MRSPSESSION_Terminating) {
        ZEL_LOG_INFO(Category(), kFile, "Received an initiate from %s while shutting down", Remote(s));
        ZelMutexUnlock(&s->mutex);
        return 502;
    }
    ZEL_LOG_INFO(Category(), kFile, "Received an initiate from %s in invalid state (%s)", Remote(s), kStates[state]);
    ZelMutexUnlock(&s->mutex);
    return 407;
}

// An answer belongs to a pending re-initiate, to a session whose terminate was deferred, or to the
// first initiate, tested in that order. In the first and last case the remote description is
// replaced and the listener gets RemoteUpdated with the offer flag false.
ZelUint ProcessAnswer(ZelMrspSession *s, const ZelMrspSessionAnswer *answer)
{
    const ZelMrspSessionAnswerS0Impl *m = ZelMrspSessionAnswerS0GetImpl_(&ZelMrspSessionAnswerGetImpl_(answer)->content);
    ZelMutexLock(&s->mutex);
    if (s->outUpdatePending) {
        if (s->outUpdateState != ZEL_MRSPUPDATE_Initiating) {
            ZEL_LOG_ERROR(Category(), kFile, "Received answer for the re-initiate in an invalid out update state (%s) from %s",
                          UpdateText(s->outUpdateState), Remote(s));
            ZelMutexUnlock(&s->mutex);
            return 407;
        }
        s->outUpdateState = ZEL_MRSPUPDATE_WaitRemoteAccept;
        ZEL_LOG_INFO(Category(), kFile, "Received answer for the re-initiate from %s", Remote(s));
    } else if (s->terminateDeferred && s->state == ZEL_MRSPSESSION_Terminating) {
        ZEL_LOG_INFO(Category(), kFile, "Processing a deferred Terminate upon receiving an answer from %s", Remote(s));
        // Terminate was called before the initiate had been replied to. Either this answer or
        // OnInitiateAck completes it, and clearing the flag under the lock keeps the other one
        // from reporting the end a second time.
        s->terminateDeferred = false;
        ZelMutexUnlock(&s->mutex);
        Notify(s, [&](ZelSignalingSessionListener *l) { (*l)->SessionTerminateCompleted(l, &s->handle); });
        ZEL_LOG_DEBUG(Category(), kFile, "Processing a deferred terminate for session %s towards %s on answer", Tag(s).c_str(), Remote(s));
        // Passes false for the report because the listener has just been told above. The 502 then
        // tells the peer that its answer came too late.
        ZelMrspSessionDoTerminate(s, 0, false);
        return 502;
    } else if (s->state == ZEL_MRSPSESSION_Initiating) {
        s->state = ZEL_MRSPSESSION_WaitRemoteAccept;
        ZEL_LOG_INFO(Category(), kFile, "Received answer for the initiate from %s", Remote(s));
    } else {
        ZEL_LOG_ERROR(Category(), kFile, "Received answer for the initiate in an invalid state (%s) from %s", kStates[s->state], Remote(s));
        ZelMutexUnlock(&s->mutex);
        return 520;
    }
    (void)TakeCapabilities(s, (m->presence[0] & 1u) != 0 ? &m->capabilities : nullptr);
    (void)ZelStringAssign(&s->remoteDisplayText, &m->displayText);
    TakeIdentities(s, &m->identity, (m->presence[0] & 2u) != 0);
    ZelMutexUnlock(&s->mutex);
    Notify(s, [&](ZelSignalingSessionListener *l) {
        ZEL_LOG_INFO(Category(), kFile, "Calling RemoteUpdated with offer set to FALSE for %s", Remote(s));
        (*l)->RemoteUpdated(l, &s->handle, false);
    });
    return 200;
}

ZelUint ProcessAccept(ZelMrspSession *s)
{
    ZelMutexLock(&s->mutex);
    // A pending update with an idle state is an update sent during setup, not a re-initiate, so
    // the accept falls through to the session's own check below.
    if (s->outUpdatePending && s->outUpdateState != ZEL_MRSPUPDATE_Idle) {
        if (s->outUpdateState != ZEL_MRSPUPDATE_WaitRemoteAccept) {
            ZEL_LOG_ERROR(Category(), kFile, "Received accept for the re-initiate in an invalid out update state (%s) from %s",
                          UpdateText(s->outUpdateState), Remote(s));
            ZelMutexUnlock(&s->mutex);
            return 407;
        }
        s->outUpdateState = ZEL_MRSPUPDATE_Idle;
        s->outUpdatePending = false;
        // The flag is taken and cleared under the lock before the listener runs. A change that the
        // listener makes in UpdateCompleted can then start its own re-initiate or set the flag
        // anew without being wiped here.
        const bool postponed = s->reinitPostponed;
        s->reinitPostponed = false;
        ZEL_LOG_INFO(Category(), kFile, "Received accept for the re-initiate from %s", Remote(s));
        ZelMutexUnlock(&s->mutex);
        Notify(s, [&](ZelSignalingSessionListener *l) { (*l)->UpdateCompleted(l, &s->handle, true); });
        if (postponed) {
            ZEL_LOG_DEBUG(Category(), kFile, "Doing the postponed re-initiate to %s", Remote(s));
            // Runs after the pending mark is cleared; otherwise SendCapabilities would postpone
            // the re-initiate once more.
            SendCapabilities(s);
        }
        return 200;
    }
    if (s->state != ZEL_MRSPSESSION_WaitRemoteAccept) {
        ZEL_LOG_ERROR(Category(), kFile, "Received accept for the initiate in an invalid state (%s) from %s", kStates[s->state], Remote(s));
        ZelMutexUnlock(&s->mutex);
        return 407;
    }
    s->state = ZEL_MRSPSESSION_Active;
    ZEL_LOG_INFO(Category(), kFile, "Received accept for the initiate from %s", Remote(s));
    ZelMutexUnlock(&s->mutex);
    Notify(s, [&](ZelSignalingSessionListener *l) { (*l)->SessionAccepted(l, &s->handle); });
    return 200;
}

// A reject of a re-initiate leaves the session active and reports UpdateCompleted with false. A
// reject of the first initiate ends the session.
ZelUint ProcessReject(ZelMrspSession *s)
{
    ZelMutexLock(&s->mutex);
    if (s->outUpdatePending) {
        if (s->outUpdateState != ZEL_MRSPUPDATE_WaitRemoteAccept) {
            ZEL_LOG_ERROR(Category(), kFile, "Received reject for the re-initiate in an invalid out update state (%s) from %s",
                          UpdateText(s->outUpdateState), Remote(s));
            ZelMutexUnlock(&s->mutex);
            return 407;
        }
        s->outUpdateState = ZEL_MRSPUPDATE_Idle;
        s->outUpdatePending = false;
        ZEL_LOG_INFO(Category(), kFile, "Received reject for the re-initiate from %s", Remote(s));
        ZelMutexUnlock(&s->mutex);
        Notify(s, [&](ZelSignalingSessionListener *l) { (*l)->UpdateCompleted(l, &s->handle, false); });
        return 200;
    }
    if (s->state != ZEL_MRSPSESSION_WaitRemoteAccept) {
        ZEL_LOG_ERROR(Category(), kFile, "Received reject for the initiate in an invalid state (%s) from %s", kStates[s->state], Remote(s));
        ZelMutexUnlock(&s->mutex);
        return 407;
    }
    ZEL_LOG_INFO(Category(), kFile, "Received reject for the initiate from %s, Terminating the session", Remote(s));
    ZelMutexUnlock(&s->mutex);
    ZEL_LOG_DEBUG(Category(), kFile, "Terminating session %s towards %s on session reject", Tag(s).c_str(), Remote(s));
    // Reason 6 is also what ReasonOf gives for 403, so the listener sees the same reason whether
    // the peer refused by a reply or by a reject.
    ZelMrspSessionDoTerminate(s, 6, true);
    return 200;
}

ZelUint ProcessTerminate(ZelMrspSession *s)
{
    ZelMutexLock(&s->mutex);
    const ZelInt32 state = s->state;
    ZelMutexUnlock(&s->mutex);
    // An ended session answers 404. One that is already terminating answers 200 and does nothing
    // more, since both sides may terminate at the same time and the reply to our own terminate
    // completes it in OnTerminateAck.
    if (state == ZEL_MRSPSESSION_Terminated) return 404;
    if (state != ZEL_MRSPSESSION_Terminating) {
        ZEL_LOG_INFO(Category(), kFile, "Received terminate for session %s from %s, Terminating the session", Tag(s).c_str(), Remote(s));
        ZelMrspSessionDoTerminate(s, 7, true);
    }
    return 200;
}

ZelUint ProcessUpdate(ZelMrspSession *s, const ZelMrspSessionUpdate *update)
{
    const ZelMrspSessionUpdateS0Impl *m = ZelMrspSessionUpdateS0GetImpl_(&ZelMrspSessionUpdateGetImpl_(update)->content);
    ZelMutexLock(&s->mutex);
    const ZelInt32 state = s->state;
    // Updates belong to the setup phase only; once the session is active, the peer has to send a
    // re-initiate.
    if (state != ZEL_MRSPSESSION_WaitRemoteAccept && state != ZEL_MRSPSESSION_Authorizing && state != ZEL_MRSPSESSION_WaitLocalAccept) {
        ZEL_LOG_ERROR(Category(), kFile, "Received update in an invalid state (%s) from %s", kStates[state], Remote(s));
        ZelMutexUnlock(&s->mutex);
        return 407;
    }
    (void)TakeCapabilities(s, (m->presence[0] & 1u) != 0 ? &m->capabilities : nullptr);
    ZelMutexUnlock(&s->mutex);
    Notify(s, [&](ZelSignalingSessionListener *l) {
        ZEL_LOG_INFO(Category(), kFile, "Calling RemoteUpdated with offer set to FALSE for %s", Remote(s));
        (*l)->RemoteUpdated(l, &s->handle, false);
    });
    return 200;
}

// Entry point for each command the dialog receives. The session handlers return a result code that
// is written into the reply at the end, while a generic command returns early and leaves the reply
// as it was handed in. An unknown kind gets 400.
void ProcessCommand(ZelMrspDialog *d, const char *, const ZelMrspCommand *command, ZelMrspReply *reply)
{
    ZelMrspSession *s = Of(d);
    // Any command, even one that is refused below, counts as a sign of life from the peer.
    ZelMrspDialogMarkHeard(d);
    const ZelMrspCommandBodyImpl *body = ZelMrspCommandBodyGetImpl_(&ZelMrspCommandGetImpl_(command)->content);
    ZelUint result = 200;
    switch (body->choice) {
    case ZelMrspCommandBodyKindSessionInitiate: result = ProcessInitiate(s, &body->value.sessionInitiate); break;
    case ZelMrspCommandBodyKindSessionAnswer: result = ProcessAnswer(s, &body->value.sessionAnswer); break;
    case ZelMrspCommandBodyKindSessionAccept: result = ProcessAccept(s); break;
    case ZelMrspCommandBodyKindSessionReject: result = ProcessReject(s); break;
    case ZelMrspCommandBodyKindSessionTerminate: result = ProcessTerminate(s); break;
    case ZelMrspCommandBodyKindSessionUpdate: result = ProcessUpdate(s, &body->value.sessionUpdate); break;
    case ZelMrspCommandBodyKindGenericCommand: {
        const ZelMrspGenericCommandImpl *g = ZelMrspGenericCommandGetImpl_(&body->value.genericCommand);
        const ZelString *protocol = &ZelMrspGenericCommandAttrsGetImpl_(&g->attributes)->protocol;
        const ZelString *content = &ZelMrspGenericCommandS0GetImpl_(&g->content)->content;
        // Packets of this protocol go to the stack's own handler and not to the listener; other
        // protocols are passed through to the listener as they are.
        if (ZelStringCompareCStr(protocol, "CNCP") == 0) {
            ZelCncpSignalingStackProcessPacketFromTunnel(&s->stack->cncpStack, &s->handle, ZelStringCStr(content));
        } else {
            Notify(s, [&](ZelSignalingSessionListener *l) {
                (*l)->GenericCommandReceived(l, &s->handle, ZelStringCStr(protocol), ZelStringCStr(content), ZelStringLength(content));
            });
        }
        return;
    }
    default: result = 400; break;
    }
    (void)ZelMrspReplySetResult(reply, result);
}

constexpr ZelMrspDialogCommandHandler kHandler = {ProcessCommand};

// ---- Responses ----

void OnInitiateAck(ZelMrspDialog *d, const ZelMrspReply *reply, const ZelMrspReplies *replies, ZelTransaction *, ZelBool noResponse,
                   void *)
{
    // A 200 that names the peer's dialog id links the two dialogs and starts the refresher. The
    // session stays in the initiating state, because it is the answer that moves it on. Every
    // other outcome ends the session.
    ZelMrspSession *s = Of(d);
    ZelInt reason = 0;
    bool report = true;
    ZelMutexLock(&s->mutex);
    // Terminate was called while this reply was outstanding. The end is reported as completed
    // here, so the common exit below must not report it again.
    if (s->terminateDeferred && s->state == ZEL_MRSPSESSION_Terminating) {
        s->terminateDeferred = false;
        ZelMutexUnlock(&s->mutex);
        ZEL_LOG_INFO(Category(), kFile, "Processing a deferred Terminate upon receiving initiate-ack for session %s from %s", Tag(s).c_str(),
                     Remote(s));
        Notify(s, [&](ZelSignalingSessionListener *l) { (*l)->SessionTerminateCompleted(l, &s->handle); });
        report = false;
    } else {
        ZelMutexUnlock(&s->mutex);
        ZelUint remote = 0;
        if (reply != nullptr && ZelMrspReplyGetResult(reply) == 200) {
            // The remote id is what ties later commands to the peer's dialog, so a 200 without one
            // is treated as a failed request, with reason 2.
            if (ZelMrspReplyGetRemoteId(reply, &remote)) {
                ZelMrspDialogSetRemoteId(d, remote);
                (void)ZelMrspDialogSetToUri(d, ZelStringCStr(&ZelMrspRepliesS0GetImpl_(&ZelMrspRepliesGetImpl_(replies)->content)->from));
                ZelMrspDialogRefresherStart(d);
                ZEL_LOG_INFO(Category(), kFile, "Received an initiate-ack for session %s from %s", Tag(s).c_str(), Remote(s));
                return;
            }
            reason = 2;
        } else if (reply != nullptr) {
            ZEL_LOG_INFO(Category(), kFile, "Received an initiate-nack for session %s from %s", Tag(s).c_str(), Remote(s));
            reason = ReasonOf(ZelMrspReplyGetResult(reply));
        } else {
            reason = noResponse ? 1 : 2;
        }
    }
    ZEL_LOG_DEBUG(Category(), kFile, "Terminating session %s towards %s on initiate nack", Tag(s).c_str(), Remote(s));
    ZelMrspSessionDoTerminate(s, reason, report);
}

void OnAnswerAck(ZelMrspDialog *d, const ZelMrspReply *reply, const ZelMrspReplies *, ZelTransaction *, ZelBool noResponse, void *)
{
    ZelMrspSession *s = Of(d);
    if (reply != nullptr && ZelMrspReplyGetResult(reply) == 200) return;
    ZelMutexLock(&s->mutex);
    const bool reinit = s->inReinitPending;
    ZelMutexUnlock(&s->mutex);
    // The peer refused the answer to its own re-initiate: the session goes on as before. A missing
    // reply still ends it, since the peer may be gone.
    if (reply != nullptr && reinit) return;
    ZEL_LOG_DEBUG(Category(), kFile, "Terminating session %s towards %s on answer nack", Tag(s).c_str(), Remote(s));
    ZelMrspSessionDoTerminate(s, ReasonOfResponse(reply, noResponse), true);
}

void OnAcceptAck(ZelMrspDialog *d, const ZelMrspReply *reply, const ZelMrspReplies *, ZelTransaction *, ZelBool noResponse, void *)
{
    ZelMrspSession *s = Of(d);
    if (reply != nullptr && ZelMrspReplyGetResult(reply) == 200) {
        ZEL_LOG_INFO(Category(), kFile, "Received an accept-ack from %s", Remote(s));
        return;
    }
    if (reply != nullptr) ZEL_LOG_INFO(Category(), kFile, "Received an accept-nack from %s", Remote(s));
    ZEL_LOG_DEBUG(Category(), kFile, "Terminating session %s towards %s on accept nack", Tag(s).c_str(), Remote(s));
    ZelMrspSessionDoTerminate(s, ReasonOfResponse(reply, noResponse), true);
}

void OnReinitiateAck(ZelMrspDialog *d, const ZelMrspReply *reply, const ZelMrspReplies *, ZelTransaction *, ZelBool, void *)
{
    ZelMrspSession *s = Of(d);
    if (reply != nullptr && ZelMrspReplyGetResult(reply) == 200) return;
    ZelMutexLock(&s->mutex);
    // If a re-initiate is refused or gets no reply, the pending update is dropped so that the next
    // capabilities can go out. The session stays active.
    if (s->outUpdatePending) {
        s->outUpdatePending = false;
        s->outUpdateState = ZEL_MRSPUPDATE_Idle;
        if (reply != nullptr) {
            ZEL_LOG_INFO(Category(), kFile, "Received a re-initiate-ack from %s", Remote(s));
        } else {
            ZEL_LOG_INFO(Category(), kFile, "No response received for re-initiate from %s", Remote(s));
        }
    }
    ZelMutexUnlock(&s->mutex);
}

void OnUpdateAck(ZelMrspDialog *d, const ZelMrspReply *reply, const ZelMrspReplies *, ZelTransaction *, ZelBool, void *)
{
    ZelMrspSession *s = Of(d);
    ZelMutexLock(&s->mutex);
    if (!s->outUpdatePending) {
        ZelMutexUnlock(&s->mutex);
        return;
    }
    // Cleared before the result is looked at, because the retry below depends on it. By then the
    // accept may have made the session active, and SendCapabilities would merely postpone a
    // re-initiate if the update still counted as pending.
    s->outUpdateState = ZEL_MRSPUPDATE_Idle;
    s->outUpdatePending = false;
    if (reply != nullptr && ZelMrspReplyGetResult(reply) == 200) {
        ZEL_LOG_INFO(Category(), kFile, "Received an update-ack from %s", Remote(s));
        ZelMutexUnlock(&s->mutex);
        Notify(s, [&](ZelSignalingSessionListener *l) {
            ZEL_LOG_INFO(Category(), kFile, "Calling RemoteUpdated with offer set to FALSE for %s in OnUpdateAck", Remote(s));
            (*l)->RemoteUpdated(l, &s->handle, false);
        });
    } else if (reply != nullptr) {
        ZEL_LOG_INFO(Category(), kFile, "Update-ack failed. Do reinit for %s", Remote(s));
        ZelMutexUnlock(&s->mutex);
        // SendCapabilities chooses by the present state: another update if the session is still
        // being set up, a re-initiate if it has become active.
        SendCapabilities(s);
    } else {
        ZEL_LOG_INFO(Category(), kFile, "No response to Update for %s", Remote(s));
        ZelMutexUnlock(&s->mutex);
    }
}

// Ends the session whatever the reply says, even when there is none, because the owner already
// asked for the end.
void OnTerminateAck(ZelMrspDialog *d, const ZelMrspReply *, const ZelMrspReplies *, ZelTransaction *, ZelBool, void *)
{
    ZelMrspSession *s = Of(d);
    ZelMutexLock(&s->mutex);
    const ZelInt32 was = s->state;
    s->state = ZEL_MRSPSESSION_Terminated;
    ClearCapabilities(&s->localCapabilities);
    ClearCapabilities(&s->remoteCapabilities);
    ZelMutexUnlock(&s->mutex);
    // If something else had ended the session first, such as Stop or ZelMrspSessionDoTerminate,
    // that path has reported it and removed the dialog.
    if (was != ZEL_MRSPSESSION_Terminating) return;
    Notify(s, [&](ZelSignalingSessionListener *l) { (*l)->SessionTerminateCompleted(l, &s->handle); });
    ZelMrspDialogRefresherStop(d);
    ZelMrspSignalingStackRemoveDialog(s->stack, d->localId);
    ZEL_LOG_INFO(Category(), kFile, "Received a terminate-ack for session %s from %s", Tag(s).c_str(), Remote(s));
}

// Carries the owner's callback and data from the send to OnGenericAck. It is allocated per
// command, and freed by OnGenericAck, or by the sender if the send fails.
struct GenericContext {
    ZelSignalingSessionResponseCallback callback;
    void *data;
};

void OnGenericAck(ZelMrspDialog *d, const ZelMrspReply *reply, const ZelMrspReplies *, ZelTransaction *, ZelBool, void *data)
{
    ZelMrspSession *s = Of(d);
    auto *g = static_cast<GenericContext *>(data);
    // The callback gets true only for a reply with result 200; another code and a missing reply
    // both give false. The context is freed right after, so it must not be used for a second
    // reply.
    g->callback(&s->handle, g->data, reply != nullptr && ZelMrspReplyGetResult(reply) == 200);
    ZelAllocatorDeallocate(s->allocator, g, sizeof(GenericContext));
}

// ---- The session table ----

ZelMrspSession *S(ZelSignalingSession *h) { return ZelMrspSessionFromHandle(h); }

ZelBool GetDialogId(ZelSignalingSession *h, ZelString *out, ZelBool local)
{
    ZelMrspSession *s = S(h);
    const ZelUint32 id = local ? s->dialog.localId : ZelMrspDialogGetRemoteId(&s->dialog);
    return ZelStringAssignFormatted(out, "%u", id) != nullptr;
}

void SetLocalCapabilities(ZelSignalingSession *h, const ZelCapabilities *caps)
{
    ZelMrspSession *s = S(h);
    ZelMutexLock(&s->mutex);
    const bool stored = ZelCapabilitiesAssign(&s->localCapabilities, caps) != nullptr;
    ZelMutexUnlock(&s->mutex);
    // Storing alone isn't enough: this call is also how the owner answers an offer or starts a
    // re-initiate. In the idle state nothing is sent, and Initiate picks up the stored value
    // later.
    if (stored) SendCapabilities(s);
}

// Only stores the text. The peer sees it with the next initiate or answer.
void SetLocalDisplayText(ZelSignalingSession *h, const ZelString *text)
{
    ZelMrspSession *s = S(h);
    ZelMutexLock(&s->mutex);
    (void)ZelStringAssign(&s->localDisplayText, text);
    ZelMutexUnlock(&s->mutex);
}

// Sent with the first initiate or with an answer, so a change made after that reaches the peer
// only through an answer to its re-initiate.
void SetLocalIdentities(ZelSignalingSession *h, const ZelVector_ZelIdentity *ids)
{
    ZelMrspSession *s = S(h);
    ZelMutexLock(&s->mutex);
    (void)ZelVector_ZelIdentityAssign(&s->localIdentities, ids);
    ZelMutexUnlock(&s->mutex);
}

// Points into the session and is not a copy, so it must not be used after the session is gone.
const ZelContact *GetRemoteContact(ZelSignalingSession *h) { return &S(h)->remoteContact; }

ZelBool GetRemoteAddress(ZelSignalingSession *h, ZelString *out)
{
    ZelMrspSession *s = S(h);
    ZelMutexLock(&s->mutex);
    const bool ok = ZelStringAssign(out, &s->remoteAddress) != nullptr;
    ZelMutexUnlock(&s->mutex);
    return ok;
}

ZelBool GetRemoteEntityUri(ZelSignalingSession *h, ZelUri *out)
{
    ZelMrspSession *s = S(h);
    ZelUri parsed;
    // Parsed from the name of the remote entity, not from remoteAddress. The out value is left
    // alone if the name is not a valid URI.
    if (ZelUriConstructFromString(&parsed, ZelStringCStr(&s->dialog.remoteEntity->name), s->allocator) == nullptr) return false;
    const bool ok = ZelUriAssign(out, &parsed) != nullptr;
    ZelUriDestruct(&parsed);
    return ok;
}

ZelBool GetRemoteCapabilities(ZelSignalingSession *h, ZelCapabilities *out)
{
    ZelMrspSession *s = S(h);
    ZelMutexLock(&s->mutex);
    // States 2 to 8 run from waiting for the remote accept to terminating. Before that no
    // description has arrived, and in state 9 the capabilities have been cleared, so false is
    // returned instead of an empty set.
    const bool ok = s->state >= 2 && s->state <= 8 && ZelCapabilitiesAssign(out, &s->remoteCapabilities) != nullptr;
    ZelMutexUnlock(&s->mutex);
    return ok;
}

ZelBool GetRemoteDisplayText(ZelSignalingSession *h, ZelString *out)
{
    ZelMrspSession *s = S(h);
    ZelMutexLock(&s->mutex);
    // Has no upper bound, unlike the capabilities: the text and the identities are kept when the
    // session ends and can still be read in the terminated state.
    const bool ok = s->state >= 2 && ZelStringAssign(out, &s->remoteDisplayText) != nullptr;
    ZelMutexUnlock(&s->mutex);
    return ok;
}

ZelBool GetRemoteIdentities(ZelSignalingSession *h, ZelVector_ZelIdentity *out)
{
    ZelMrspSession *s = S(h);
    ZelMutexLock(&s->mutex);
    const bool ok = s->state >= 2 && ZelVector_ZelIdentityAssign(out, &s->remoteIdentities) != nullptr;
    ZelMutexUnlock(&s->mutex);
    return ok;
}

ZelBool HasRemoteIdentity(ZelSignalingSession *h, const char *name, const char *version)
{
    ZelMrspSession *s = S(h);
    ZelMutexLock(&s->mutex);
    const bool ok = s->state >= 2 && ZelIdentitiesContain(&s->remoteIdentities, name, version);
    ZelMutexUnlock(&s->mutex);
    return ok;
}

ZelBool Initiate(ZelSignalingSession *h, ZelSignalingSessionListener *listener)
{
    ZelMrspSession *s = S(h);
    if (listener == nullptr) return false; // nothing would hear of the session
    ZelMutexLock(&s->mutex);
    if (s->state != ZEL_MRSPSESSION_Idle) {
        ZEL_LOG_DEBUG(Category(), kFile, "Initiate() called in an invalid state (%s);No action for session %s towards %s", kStates[s->state],
                      Tag(s).c_str(), Remote(s));
        ZelMutexUnlock(&s->mutex);
        return false;
    }
    // Claimed under the lock before sending, so a second Initiate is refused and an early answer
    // finds the state that ProcessAnswer expects.
    s->state = ZEL_MRSPSESSION_Initiating;
    s->listener = listener;
    // The one call made under the lock: the period is part of the session's setup.
    ZelMrspDialogRefresherConfigure(&s->dialog, RefresherFired, RefreshPeriod(s, listener));
    ZelMutexUnlock(&s->mutex);
    if (SendInitiate(s, true, OnInitiateAck)) {
        ZelMutexLock(&s->mutex);
        s->incoming = false;
        ZelMutexUnlock(&s->mutex);
        ZEL_LOG_INFO(Category(), kFile, "Sending a new initiate for session %s to %s", Tag(s).c_str(), Remote(s));
        return true;
    }
    ZEL_LOG_DEBUG(Category(), kFile, "Terminating session %s towards %s on SendInitiate failed", Tag(s).c_str(), Remote(s));
    // Not reported to the listener, since the caller learns of the failure from the false result.
    ZelMrspSessionDoTerminate(s, 1, false);
    return false;
}

ZelBool SetListener(ZelSignalingSession *h, ZelSignalingSessionListener *listener)
{
    ZelMrspSession *s = S(h);
    ZelMutexLock(&s->mutex);
    // Limited to the time while the owner is deciding about an incoming session; an outgoing one
    // gets its listener from Initiate.
    const bool ok = s->state == ZEL_MRSPSESSION_Authorizing;
    if (ok) s->listener = listener;
    ZelMutexUnlock(&s->mutex);
    return ok;
}

// Accepts an incoming session in one of two ways. During the initiated callback, before
// capabilities are given, it only notes the wish, and ProcessInitiate or SendCapabilities sends
// the accept. Once the answer has gone out, the accept is sent from here. Any other state, or no
// listener yet, returns false.
ZelBool Accept(ZelSignalingSession *h)
{
    ZelMrspSession *s = S(h);
    ZelMutexLock(&s->mutex);
    ZelSignalingSessionListener *l = s->listener;
    if (l == nullptr) {
        ZelMutexUnlock(&s->mutex);
        return false;
    }
    bool accept = false;
    if (s->state == ZEL_MRSPSESSION_Authorizing) {
        s->state = ZEL_MRSPSESSION_DelayAccept;
    } else if (s->state == ZEL_MRSPSESSION_WaitLocalAccept) {
        s->state = ZEL_MRSPSESSION_Active;
        accept = true;
    } else {
        ZelMutexUnlock(&s->mutex);
        return false;
    }
    ZelMutexUnlock(&s->mutex);
    if (accept) SendAccept(s);
    ZelMrspDialogRefresherConfigure(&s->dialog, RefresherFired, RefreshPeriod(s, l));
    // Started here for the incoming side. On the outgoing side Initiate configures the refresher
    // and OnInitiateAck starts it.
    ZelMrspDialogRefresherStart(&s->dialog);
    return true;
}

ZelBool Terminate(ZelSignalingSession *h)
{
    ZelMrspSession *s = S(h);
    ZelMutexLock(&s->mutex);
    const ZelInt32 state = s->state;
    if (state == ZEL_MRSPSESSION_Initiating) {
        // Until the initiate is replied to, the dialog has not learned the peer's id, which
        // OnInitiateAck stores. The request is therefore noted, and the reply or the answer
        // completes it, whichever comes first. The caller gets true, with
        // SessionTerminateCompleted to follow.
        s->terminateDeferred = true;
        s->state = ZEL_MRSPSESSION_Terminating;
        ZEL_LOG_INFO(Category(), kFile, "Set state to terminating (%s)", Remote(s));
        ZelMutexUnlock(&s->mutex);
        ZEL_LOG_INFO(Category(), kFile, "Terminate() deferred for session %s towards %s", Tag(s).c_str(), Remote(s));
        return true;
    }
    if (state >= ZEL_MRSPSESSION_WaitRemoteAccept && state <= ZEL_MRSPSESSION_Active) {
        // Set before sending, because OnTerminateAck reports the completion only if it finds the
        // session terminating. It also makes a second Terminate call return false.
        s->state = ZEL_MRSPSESSION_Terminating;
        ZEL_LOG_INFO(Category(), kFile, "Set state to terminating (%s)", Remote(s));
        ZelMutexUnlock(&s->mutex);
        if (SendEmpty<ZelMrspSessionTerminate>(s, ZelMrspSessionTerminateConstruct, ZelMrspCommandBodyConstructWithSessionTerminate,
                                               ZelMrspSessionTerminateDestruct, OnTerminateAck)) {
            ZEL_LOG_INFO(Category(), kFile, "Sent a terminate for session %s to %s", Tag(s).c_str(), Remote(s));
            return true;
        }
        ZEL_LOG_ERROR(Category(), kFile, "Failed to send terminate to %s in invalid state (%s)", Remote(s), "terminating");
        // The terminate could not be sent, so no reply will come to finish the session; it is
        // ended here, unreported, and false tells the caller.
        ZelMrspSessionDoTerminate(s, 11, false);
        return false;
    }
    ZelMutexUnlock(&s->mutex);
    ZEL_LOG_DEBUG(Category(), kFile, "Terminate() called for session %s towards %s in invalid state (%s)", Tag(s).c_str(), Remote(s),
                  kStates[state]);
    return false;
}

// Ends the session at once, without sending a terminate and without a report to the listener. The
// gate is closed first, so that Notify makes no new calls while the state is torn down, and the
// listener is dropped afterwards. A repeated call, or one after the session has ended, returns
// before the dialog is removed again.
void Stop(ZelSignalingSession *h)
{
    ZelMrspSession *s = S(h);
    (void)ZelCallbackGateClose(&s->callbackGate);
    ZelMutexLock(&s->mutex);
    const ZelInt32 was = s->state;
    s->state = ZEL_MRSPSESSION_Terminated;
    ClearCapabilities(&s->localCapabilities);
    ClearCapabilities(&s->remoteCapabilities);
    s->listener = nullptr;
    ZelMutexUnlock(&s->mutex);
    if (was == ZEL_MRSPSESSION_Terminated) return;
    ZelMrspDialogRefresherStop(&s->dialog);
    ZelMrspSignalingStackRemoveDialog(s->stack, s->dialog.localId);
    ZEL_LOG_INFO(Category(), kFile, "Stopped the session towards %s", Remote(s));
}

ZelBool AcceptUpdate(ZelSignalingSession *h, ZelBool accept)
{
    ZelMrspSession *s = S(h);
    ZelMutexLock(&s->mutex);
    // The order for the owner is fixed: RemoteUpdated with the offer flag true, then
    // SetLocalCapabilities, which sends the answer and moves to this state, and then this call.
    // Called earlier, it returns false and the re-initiate stays open.
    if (!s->inReinitPending || s->inUpdateState != ZEL_MRSPUPDATE_WaitLocalAccept) {
        ZelMutexUnlock(&s->mutex);
        return false;
    }
    s->inUpdateState = ZEL_MRSPUPDATE_Idle;
    s->inReinitPending = false;
    const bool postponed = s->reinitPostponed;
    s->reinitPostponed = false;
    ZelMutexUnlock(&s->mutex);
    bool sent;
    if (accept) {
        sent = SendAcceptBody(s, nullptr);
        if (sent) ZEL_LOG_INFO(Category(), kFile, "Accepting the re-initiate towards %s", Remote(s));
    } else {
        sent = SendEmpty<ZelMrspSessionReject>(s, ZelMrspSessionRejectConstruct, ZelMrspCommandBodyConstructWithSessionReject,
                                               ZelMrspSessionRejectDestruct, nullptr);
        if (sent) ZEL_LOG_INFO(Category(), kFile, "Rejecting the re-initiate towards %s", Remote(s));
    }
    // Done after an accept and after a reject alike. If an outgoing update is still pending by
    // now, SendCapabilities postpones it again.
    if (postponed) {
        ZEL_LOG_INFO(Category(), kFile, "Doing the postponed re-initiate towards %s", Remote(s));
        SendCapabilities(s);
    }
    return sent;
}

// A source identifier as the owner gives it: a whole 32-bit decimal number, nothing else.
bool ParseSourceId(const ZelString *text, ZelUint *id)
{
    // Ten digits are the most a 32-bit number needs, and with that limit the 64-bit sum can't
    // overflow. "4294967295" is accepted, "4294967296" fails the last check, and "-1", " 1" and an
    // empty text are refused. Leading zeros are allowed, so "007" gives 7.
    const char *p = ZelStringCStr(text);
    const ZelSizeT n = ZelStringLength(text);
    if (n == 0 || n > 10) return false;
    std::uint64_t value = 0;
    for (ZelSizeT i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(p[i] - '0');
    }
    if (value > 0xffffffffull) return false;
    *id = static_cast<ZelUint>(value);
    return true;
}

// A show command: an initiate whose capabilities hold one receive source and nothing else.
ZelBool ShowHideSource(ZelSignalingSession *h, const ZelString *sourceId, const ZelSourceShowParameters *parameters, bool hide)
{
    // Works only in an active session, because the peer takes receive sources for a show command
    // in that state alone. The flags made and built record which temporaries exist, so that each
    // is destructed exactly once on every path.
    ZelMrspSession *s = S(h);
    ZelMutexLock(&s->mutex);
    const bool active = s->state == ZEL_MRSPSESSION_Active;
    ZelMutexUnlock(&s->mutex);
    ZelUint id = 0;
    if (!active || sourceId == nullptr || !ParseSourceId(sourceId, &id)) return false;
    ZelAllocator *a = s->allocator;
    ZelMsdlReceiveSource source;
    if (ZelMsdlReceiveSourceConstruct(&source, id, a) == nullptr) return false;
    bool ok = true;
    if (parameters != nullptr) {
        ZelProtocolShowParameters p;
        ok = ZelProtocolShowParametersConstructFromGeneric(&p, parameters, a) != nullptr;
        if (ok) {
            ok = ZelMsdlReceiveSourceSetParams(&source, &p) != nullptr;
            ZelProtocolShowParametersDestruct(&p);
        }
    }
    if (ok && hide) ok = ZelMsdlReceiveSourceSetEnabled(&source, false) != nullptr;
    ZelVector_ZelMsdlReceiveSource sources;
    // Constructed even if an earlier step failed, which lets the destruct below run without a
    // test.
    ZelVector_ZelMsdlReceiveSourceConstruct(&sources, a);
    ok = ok && ZelVector_ZelMsdlReceiveSourcePushBack(&sources, &source);
    ZelMsdlReceiveSourceDestruct(&source);
    ZelMsdlCapabilities caps;
    const bool made = ok && ZelMsdlCapabilitiesConstructDefault(&caps, a) != nullptr;
    ok = made && ZelMsdlCapabilitiesSetReceiveSources(&caps, &sources) != nullptr;
    ZelVector_ZelMsdlReceiveSourceDestruct(&sources);
    ZelMrspSessionInitiate init;
    const bool built = ok && ZelMrspSessionInitiateConstruct(&init, LocalDisplayText(s).c_str(), a) != nullptr;
    ok = built && ZelMrspSessionInitiateSetCapabilities(&init, &caps) != nullptr;
    if (made) ZelMsdlCapabilitiesDestruct(&caps);
    ZelMrspCommandBody body;
    ok = ok && ZelMrspCommandBodyConstructWithSessionInitiate(&body, &init, a) != nullptr;
    if (built) ZelMrspSessionInitiateDestruct(&init);
    if (!ok) return false;
    // Sent without a handler: true means that the command was sent, not that the peer shows the
    // source. No update state is changed either, so it can run beside a re-initiate.
    const bool sent = SendBody(s, &body, nullptr, nullptr);
    ZelMrspCommandBodyDestruct(&body);
    if (sent) ZEL_LOG_INFO(Category(), kFile, "Sent a show command to %s", Remote(s));
    return sent;
}

ZelBool ShowSource(ZelSignalingSession *h, const ZelString *sourceId, const ZelSourceShowParameters *parameters)
{
    return ShowHideSource(h, sourceId, parameters, false);
}
ZelBool HideSource(ZelSignalingSession *h, const ZelString *sourceId) { return ShowHideSource(h, sourceId, nullptr, true); }

// Refused before the session has started and once it is ending; in all states between, setup
// included, the command may go out. A null protocol or content is sent as an empty text.
bool SendGeneric(ZelMrspSession *s, const char *protocol, const char *content, ZelMrspDialogResponseHandler handler, void *data)
{
    ZelMutexLock(&s->mutex);
    const ZelInt32 state = s->state;
    ZelMutexUnlock(&s->mutex);
    if (state == ZEL_MRSPSESSION_Idle || state == ZEL_MRSPSESSION_Terminating || state == ZEL_MRSPSESSION_Terminated) return false;
    ZelMrspGenericCommand g;
    if (ZelMrspGenericCommandConstruct(&g, content != nullptr ? content : "", protocol != nullptr ? protocol : "", s->allocator) == nullptr)
        return false;
    ZelMrspCommandBody body;
    const bool ok = ZelMrspCommandBodyConstructWithGenericCommand(&body, &g, s->allocator) != nullptr;
    ZelMrspGenericCommandDestruct(&g);
    if (!ok) return false;
    const bool sent = SendBody(s, &body, handler, data);
    ZelMrspCommandBodyDestruct(&body);
    return sent;
}

ZelBool SendGenericCommand(ZelSignalingSession *h, const char *protocol, const char *content)
{
    return SendGeneric(S(h), protocol, content, nullptr, nullptr);
}

ZelBool SendGenericCommandWithResponse(ZelSignalingSession *h, const char *protocol, const char *content, ZelSizeT,
                                       ZelSignalingSessionResponseCallback callback, void *data)
{
    ZelMrspSession *s = S(h);
    if (callback == nullptr) return SendGeneric(s, protocol, content, nullptr, nullptr);
    auto *g = static_cast<GenericContext *>(ZelAllocatorAllocate(s->allocator, sizeof(GenericContext)));
    if (g == nullptr) return false;
    *g = GenericContext{callback, data};
    // After a successful send the context belongs to OnGenericAck and must not be touched here.
    // After a failed one the callback will not run, so the context is freed below.
    if (SendGeneric(s, protocol, content, OnGenericAck, g)) return true;
    ZelAllocatorDeallocate(s->allocator, g, sizeof(GenericContext));
    return false;
}

// The service the session's conference members speak for: the first connector's, whose
// logged-in user they name; none when the stack belongs to no connector.
ZelSignalingService *GetService(ZelSignalingSession *h) { return ZelMrspSignalingStackGetFirstService(S(h)->stack); }

// Filled in by position, so the order has to follow the members of ZelSignalingSessionOps exactly.
// Two neighbours with the same signature could be swapped without a compile error.
constexpr ZelSignalingSessionOps kOps = {
    GetDialogId,       SetLocalCapabilities, SetLocalDisplayText, SetLocalIdentities, GetRemoteContact,   GetRemoteAddress,
    GetRemoteEntityUri, GetRemoteCapabilities, GetRemoteDisplayText, GetRemoteIdentities, HasRemoteIdentity, Initiate,
    SetListener,       Accept,               Terminate,           Stop,               AcceptUpdate,       ShowSource,
    HideSource,        SendGenericCommand,   SendGenericCommandWithResponse, GetService,
    nullptr, // the router's dialogs carry no reason: Terminate stands for it
};

// Given to refCount at construction as the function that destroys the session. Members go in
// reverse order of construction, with the mutex last. The listener and the stack are not owned and
// are left alone.
void Destroy(ZelRefCounted *r)
{
    ZelMrspSession *s = OfRef(r);
    ZelVector_ZelIdentityDestruct(&s->remoteIdentities);
    ZelVector_ZelIdentityDestruct(&s->localIdentities);
    ZelStringDestruct(&s->remoteDisplayText);
    ZelStringDestruct(&s->localDisplayText);
    ZelCapabilitiesDestruct(&s->remoteCapabilities);
    ZelCapabilitiesDestruct(&s->localCapabilities);
    ZelContactDestruct(&s->remoteContact);
    ZelStringDestruct(&s->remoteAddress);
    ZelStringDestruct(&s->localAddress);
    ZelMrspDialogDestruct(&s->dialog);
    ZelCallbackGateDestruct(&s->callbackGate);
    ZelMutexDestruct(&s->mutex);
    // Read out before the memory that holds it is released.
    ZelAllocator *a = s->allocator;
    ZelAllocatorDeallocate(a, s, sizeof(ZelMrspSession));
}

} // namespace

extern "C" {

const char *ZelMrspSessionStateGetString(ZelInt32 state) { return state >= 0 && state <= 9 ? kStates[state] : "?"; }

const ZelSignalingSessionOps *ZelMrspSessionGetOperations(void) { return &kOps; }

// Works for handles set up by ZelMrspSessionConstruct, which points handle.owner at the refCount
// member; a handle of another kind of session would give a wrong pointer.
ZelMrspSession *ZelMrspSessionFromHandle(ZelSignalingSession *handle) { return OfRef(handle->owner); }

ZelMrspSession *ZelMrspSessionConstruct(ZelUint32 localDialogId, ZelRemoteEntity *remote, const char *localId, const char *remoteUri,
                                        ZelBool remoteAddressFromEndpointId, ZelMrspSignalingStack *stack, ZelAllocator *a)
{
    (void)Category();
    auto *s = static_cast<ZelMrspSession *>(ZelAllocatorAllocate(a, sizeof(ZelMrspSession)));
    if (s == nullptr) return nullptr;
    // Counts the members constructed so far. Once a step fails, ok stays false and the later steps
    // are skipped, so the count stops there and tells the clean-up how far it has to go back.
    int built = 0;
    // Has to be recursive: Initiate asks the listener for the refresh period while holding the
    // lock, and the listener may call a getter of this session, which locks again on the same
    // thread.
    bool ok = ZelMutexConstruct(&s->mutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
    if (ok) ++built; // 1
    ZelRefCountedConstruct(&s->refCount, Destroy);
    s->handle.owner = &s->refCount;
    s->handle.ops = &kOps;
    ok = ok && ZelCallbackGateConstruct(&s->callbackGate, true, a) != nullptr;
    if (ok) ++built; // 2
    ok = ok && ZelMrspDialogConstruct(&s->dialog, localDialogId, &s->refCount, remote, localId, remoteUri, stack, &kHandler, a) != nullptr;
    if (ok) ++built; // 3
    // An explicit local id wins over the entity's local name, and an empty text is used if neither
    // is given. The peer's address likewise falls back to the entity's name.
    const char *local = localId != nullptr ? localId : (remote->localName != nullptr ? remote->localName : "");
    const char *peer = remoteUri != nullptr ? remoteUri : ZelStringCStr(&remote->name);
    ok = ok && ZelStringConstructCStr(&s->localAddress, local, a) != nullptr;
    if (ok) ++built; // 4
    ok = ok && ZelStringConstructCStr(&s->remoteAddress, peer, a) != nullptr;
    if (ok) ++built; // 5
    ok = ok && ZelContactConstruct(&s->remoteContact, &s->remoteAddress, a) != nullptr;
    if (ok) ++built; // 6
    ok = ok && ZelCapabilitiesConstruct(&s->localCapabilities, a) != nullptr;
    if (ok) ++built; // 7
    ok = ok && ZelCapabilitiesConstruct(&s->remoteCapabilities, a) != nullptr;
    if (ok) ++built; // 8
    ok = ok && ZelStringConstructDefault(&s->localDisplayText, a) != nullptr;
    if (ok) ++built; // 9
    ok = ok && ZelStringConstructDefault(&s->remoteDisplayText, a) != nullptr;
    if (ok) ++built; // 10
    if (ok) {
        ZelVector_ZelIdentityConstruct(&s->localIdentities, a);
        ZelVector_ZelIdentityConstruct(&s->remoteIdentities, a);
        ++built; // 11
    }
    // Built once here and kept by the dialog for the refresher. A peer running this code takes it
    // for a refresh, because it has no capabilities. A failure at any step fails the whole
    // construction.
    if (ok) {
        // The dialog keeps a refresh initiate without capabilities.
        ZelMrspSessionInitiate init;
        ok = ZelMrspSessionInitiateConstruct(&init, "", a) != nullptr;
        if (ok) {
            ZelMrspCommandBody body;
            ok = ZelMrspSessionInitiateSetExpires(&init, 15) != nullptr &&
                 ZelMrspCommandBodyConstructWithSessionInitiate(&body, &init, a) != nullptr;
            ZelMrspSessionInitiateDestruct(&init);
            if (ok) {
                ZelMrspCommand c;
                ok = ZelMrspCommandConstructWithBody(&c, &body, a) != nullptr;
                ZelMrspCommandBodyDestruct(&body);
                if (ok) {
                    ok = ZelMrspDialogSetRefreshCommand(&s->dialog, &c);
                    ZelMrspCommandDestruct(&c);
                }
            }
        }
    }
    if (!ok) {
        // Undoes the steps from the last one back. If the contact can't be constructed, built is
        // 5, so both addresses, the dialog, the gate and the mutex are destructed and nothing
        // else. Destroy can't be used for this, as it expects every member to exist and reads the
        // allocator field, which is set only further down.
        if (built >= 11) {
            ZelVector_ZelIdentityDestruct(&s->remoteIdentities);
            ZelVector_ZelIdentityDestruct(&s->localIdentities);
        }
        if (built >= 10) ZelStringDestruct(&s->remoteDisplayText);
        if (built >= 9) ZelStringDestruct(&s->localDisplayText);
        if (built >= 8) ZelCapabilitiesDestruct(&s->remoteCapabilities);
        if (built >= 7) ZelCapabilitiesDestruct(&s->localCapabilities);
        if (built >= 6) ZelContactDestruct(&s->remoteContact);
        if (built >= 5) ZelStringDestruct(&s->remoteAddress);
        if (built >= 4) ZelStringDestruct(&s->localAddress);
        if (built >= 3) ZelMrspDialogDestruct(&s->dialog);
        if (built >= 2) ZelCallbackGateDestruct(&s->callbackGate);
        if (built >= 1) ZelMutexDestruct(&s->mutex);
        ZelAllocatorDeallocate(a, s, sizeof(ZelMrspSession));
        return nullptr;
    }
    s->state = ZEL_MRSPSESSION_Idle;
    s->inUpdateState = ZEL_MRSPUPDATE_Idle;
    s->outUpdateState = ZEL_MRSPUPDATE_Idle;
    s->inReinitPending = false;
    s->outUpdatePending = false;
    s->reinitPostponed = false;
    s->terminateDeferred = false;
    // A session counts as incoming until Initiate has sent its first message.
    s->incoming = true;
    s->remoteAddressFromEndpointId = remoteAddressFromEndpointId;
    s->listener = nullptr;
    s->stack = stack;
    s->allocator = a;
    return s;
}

// The common way out for failures and for an end that comes from the peer. It sends nothing to the
// peer; it clears the descriptions, tells the listener if asked to, stops the refresher and
// removes the dialog from the stack.
void ZelMrspSessionDoTerminate(ZelMrspSession *s, ZelInt reason, ZelBool report)
{
    ZelMutexLock(&s->mutex);
    const ZelInt32 was = s->state;
    // The first caller wins. The state is tested and set under one lock, so if two paths end the
    // session at the same time, only one of them reports and removes the dialog.
    if (was == ZEL_MRSPSESSION_Terminated) {
        ZelMutexUnlock(&s->mutex);
        return;
    }
    s->state = ZEL_MRSPSESSION_Terminated;
    ClearCapabilities(&s->localCapabilities);
    ClearCapabilities(&s->remoteCapabilities);
    ZelMutexUnlock(&s->mutex);
    ZEL_LOG_INFO(Category(), kFile, "Terminating session %s towards %s for the reason %s, %s to SDK [%s]", Tag(s).c_str(), Remote(s),
                 ZelSessionReasonGetString(static_cast<ZelSessionReason>(reason)), report ? "reporting" : "not reporting",
                 was == ZEL_MRSPSESSION_Terminating ? "terminate completed" : "terminated");
    if (report) {
        Notify(s, [&](ZelSignalingSessionListener *l) {
            // If the owner had already called Terminate, the listener hears that its request is
            // complete and the reason is not passed on; otherwise it hears that the session ended,
            // with the reason.
            if (was == ZEL_MRSPSESSION_Terminating) {
                (*l)->SessionTerminateCompleted(l, &s->handle);
            } else {
                (*l)->SessionTerminated(l, &s->handle, reason);
            }
        });
    }
    ZelMrspDialogRefresherStop(&s->dialog);
    ZelMrspSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

} // extern "C"
