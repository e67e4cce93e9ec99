/*
 * Joins two signaling sessions back to back in one process, so that what one side does reaches the
 * other as listener events. An operation finds its Side through the session's owner, notes the
 * call, and posts through Raise whatever the other end should hear. Initiate hands the peer's
 * session to serviceOfB, Accept sets accepted_, and from then on SetLocalCapabilities works as an
 * update or the answer to one. mutex_ guards the call lists, listeners and capabilities, and is
 * held while a listener runs.
 */
#include "signaling/ZelTestSessionPair.h"

#include <cstddef>
#include <utility>

#include "Os/ZelMemory.h"
#include "signaling/ZelTestSignaling.h"

namespace zeltest {

namespace {
// The reason the peer's listener gets when Terminate, which carries none, ends the session.
constexpr ZelInt kRemoteTerminated = 7;
// The sides live inside the pair, so the destroy hook of their reference blocks has nothing to
// free.
void NoDestroy(ZelRefCounted *) {}
} // namespace

// Works only because the constructor points session.owner at the header inside the Side; taking
// off the header's offset gives the Side's start.
LoopbackSessionPair::Side *LoopbackSessionPair::Of(ZelSignalingSession *s)
{
    return reinterpret_cast<Side *>(reinterpret_cast<char *>(s->owner) - offsetof(Side, header));
}

// Takes the lock itself, for operations that need it for nothing else; those already holding it
// append to calls directly.
void LoopbackSessionPair::Record(Side &s, std::string call)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    s.calls.push_back(std::move(call));
}

// The listener is looked up when the posted call runs, not when it is posted, so an event still
// queued goes to whichever listener is set by then, or is dropped if there is none. The listener
// runs with mutex_ held; the mutex is recursive, so it may call the session's operations from
// inside the event.
template <typename F> void LoopbackSessionPair::Raise(int side, F &&call)
{
    script_.Post([this, side, call = std::forward<F>(call)]() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        Side &s = sides_[side];
        if (s.listener != nullptr) call(s.listener, &s.session);
    });
}

struct SessionPairOps {
    using P = LoopbackSessionPair;
    using Side = P::Side;
    static Side &S(ZelSignalingSession *s) { return *P::Of(s); }
    static P &Pair(ZelSignalingSession *s) { return *S(s).pair; }

    static ZelBool GetDialogId(ZelSignalingSession *, ZelString *out, ZelBool)
    {
        return ZelStringAssignCStr(out, "loopback-call-1") != nullptr;
    }
    // Before Accept this only stores the capabilities. Afterwards the answering flag tells an
    // offer from an answer: side 0 sets, side 1 is marked answering and hears RemoteUpdated; side
    // 1 then sets, its mark is cleared and side 0 hears UpdateCompleted. If side 0 sets twice
    // before side 1 does, side 1 hears two updates but its first set is the only answer, and its
    // next one counts as a new offer.
    static void SetLocalCapabilities(ZelSignalingSession *s, const ZelCapabilities *c)
    {
        Side &me = S(s);
        P &p = Pair(s);
        Side &peer = p.Peer(me);
        std::lock_guard<std::recursive_mutex> lock(p.mutex_);
        me.calls.push_back("SetLocalCapabilities(" + std::to_string(ZelVector_ZelSourceSize(&c->sources)) + " sources, " +
                           std::to_string(ZelVector_ZelConnectionSize(&c->connections)) + " connections)");
        if (me.hasLocal) ZelCapabilitiesDestruct(&me.local);
        // hasLocal follows the copy's result, so after a failed copy neither GetRemoteCapabilities
        // nor the destructor touches local.
        me.hasLocal = ZelCapabilitiesConstructCopy(&me.local, c) != nullptr;
        if (!p.accepted_) return; // the offer and the answer travel with Initiate and Accept
        if (me.answering) {
            me.answering = false;
            p.Raise(peer.index, [](ZelSignalingSessionListener *l, ZelSignalingSession *ss) { (*l)->UpdateCompleted(l, ss, true); });
        } else {
            peer.answering = true;
            p.Raise(peer.index, [](ZelSignalingSessionListener *l, ZelSignalingSession *ss) { (*l)->RemoteUpdated(l, ss, true); });
        }
    }
    static void SetLocalDisplayText(ZelSignalingSession *s, const ZelString *) { Pair(s).Record(S(s), "SetLocalDisplayText"); }
    static void SetLocalIdentities(ZelSignalingSession *s, const ZelVector_ZelIdentity *) { Pair(s).Record(S(s), "SetLocalIdentities"); }
    static const ZelContact *GetRemoteContact(ZelSignalingSession *) { return nullptr; }
    static ZelBool GetRemoteAddress(ZelSignalingSession *s, ZelString *out)
    {
        return ZelStringAssignCStr(out, Pair(s).Peer(S(s)).id.c_str()) != nullptr;
    }
    static ZelBool GetRemoteEntityUri(ZelSignalingSession *, ZelUri *) { return false; }
    // Reads what the peer has stored now, not what it had when an event was posted; false until
    // the peer has set its capabilities.
    static ZelBool GetRemoteCapabilities(ZelSignalingSession *s, ZelCapabilities *out)
    {
        P &p = Pair(s);
        std::lock_guard<std::recursive_mutex> lock(p.mutex_);
        Side &peer = p.Peer(S(s));
        if (!peer.hasLocal || ZelCapabilitiesAssign(out, &peer.local) == nullptr) return false;
        // The index is the side the capabilities belong to, and only the caller's copy is changed.
        if (p.withoutSourceSelection[peer.index]) out->complete = false;
        return true;
    }
    static ZelBool GetRemoteDisplayText(ZelSignalingSession *s, ZelString *out)
    {
        return ZelStringAssignCStr(out, Pair(s).Peer(S(s)).name.c_str()) != nullptr;
    }
    static ZelBool GetRemoteIdentities(ZelSignalingSession *, ZelVector_ZelIdentity *) { return false; }
    static ZelBool HasRemoteIdentity(ZelSignalingSession *, const char *, const char *) { return false; }
    // The listener is kept only when the scripted answer is true. The incoming call is posted, so
    // Initiate returns without waiting for incomingVerdict.
    static ZelBool Initiate(ZelSignalingSession *s, ZelSignalingSessionListener *listener)
    {
        P &p = Pair(s);
        Side &me = S(s);
        {
            std::lock_guard<std::recursive_mutex> lock(p.mutex_);
            me.calls.push_back("Initiate");
            if (!p.initiateAnswer) return false;
            me.listener = listener;
        }
        Side &peer = p.Peer(me);
        p.script_.Post([&p, &peer]() {
            if (p.serviceOfB != nullptr) p.incomingVerdict = p.serviceOfB->FireIncomingCall(&peer.session);
        });
        return true;
    }
    static ZelBool SetListener(ZelSignalingSession *s, ZelSignalingSessionListener *listener)
    {
        P &p = Pair(s);
        std::lock_guard<std::recursive_mutex> lock(p.mutex_);
        S(s).calls.push_back(listener != nullptr ? "SetListener(set)" : "SetListener(null)");
        S(s).listener = listener;
        return true;
    }
    // accepted_ is set before the event is posted, so capabilities the peer sets on hearing
    // SessionAccepted already count as an update. A scripted refusal is recorded but changes
    // nothing.
    static ZelBool Accept(ZelSignalingSession *s)
    {
        P &p = Pair(s);
        Side &me = S(s);
        std::lock_guard<std::recursive_mutex> lock(p.mutex_);
        me.calls.push_back("Accept");
        if (!p.acceptAnswer) return false;
        p.accepted_ = true;
        p.Raise(p.Peer(me).index, [](ZelSignalingSessionListener *l, ZelSignalingSession *ss) { (*l)->SessionAccepted(l, ss); });
        return true;
    }
    static ZelBool Terminate(ZelSignalingSession *s) { return TerminateBecause(s, kRemoteTerminated, "Terminate"); }
    // The peer's side ends with the reason given, as a protocol that carries one delivers it.
    static ZelBool TerminateWithReason(ZelSignalingSession *s, ZelInt reason)
    {
        return TerminateBecause(s, reason, "TerminateWithReason(" + std::to_string(reason) + ")");
    }
    // The peer's SessionTerminated is posted before the caller's own SessionTerminateCompleted.
    // Neither listener is cleared here; that is left to Stop or SetListener.
    static ZelBool TerminateBecause(ZelSignalingSession *s, ZelInt reason, const std::string &call)
    {
        P &p = Pair(s);
        Side &me = S(s);
        std::lock_guard<std::recursive_mutex> lock(p.mutex_);
        me.calls.push_back(call);
        if (!p.terminateAnswer) return false;
        p.Raise(p.Peer(me).index,
                [reason](ZelSignalingSessionListener *l, ZelSignalingSession *ss) { (*l)->SessionTerminated(l, ss, reason); });
        p.Raise(me.index, [](ZelSignalingSessionListener *l, ZelSignalingSession *ss) { (*l)->SessionTerminateCompleted(l, ss); });
        return true;
    }
    // Taking the lock waits for a listener call running on another thread, and queued events then
    // find no listener, so none is called after Stop returns unless one is set again.
    static void Stop(ZelSignalingSession *s)
    {
        P &p = Pair(s);
        std::lock_guard<std::recursive_mutex> lock(p.mutex_);
        S(s).calls.push_back("Stop");
        S(s).listener = nullptr;
    }
    // Only recorded: the peer learns the outcome of an update through SetLocalCapabilities.
    static ZelBool AcceptUpdate(ZelSignalingSession *s, ZelBool accept)
    {
        Pair(s).Record(S(s), std::string("AcceptUpdate(") + (accept ? "1" : "0") + ")");
        return true;
    }
    static ZelBool ShowSource(ZelSignalingSession *s, const ZelString *sourceId, const ZelSourceShowParameters *parameters)
    {
        P &p = Pair(s);
        // The id and parameters are copied because the event runs later, when the caller's may be
        // gone; have lets null parameters arrive as null rather than as an empty record.
        const std::string id = ZelStringCStr(sourceId);
        const bool have = parameters != nullptr;
        const ZelSourceShowParameters copy = have ? *parameters : ZelSourceShowParameters{};
        p.Record(S(s), "ShowSource(" + id + ")");
        p.Raise(p.Peer(S(s)).index, [id, have, copy](ZelSignalingSessionListener *l, ZelSignalingSession *ss) {
            ZelString text;
            ZelStringConstructCStr(&text, id.c_str(), ZelAllocatorGetDefault());
            (*l)->SourceShowRequested(l, ss, &text, have ? &copy : nullptr);
            ZelStringDestruct(&text);
        });
        return true;
    }
    static ZelBool HideSource(ZelSignalingSession *s, const ZelString *sourceId)
    {
        P &p = Pair(s);
        const std::string id = ZelStringCStr(sourceId);
        p.Record(S(s), "HideSource(" + id + ")");
        p.Raise(p.Peer(S(s)).index, [id](ZelSignalingSessionListener *l, ZelSignalingSession *ss) {
            // Lives only for the listener call, so a listener that keeps the id must copy it.
            ZelString text;
            ZelStringConstructCStr(&text, id.c_str(), ZelAllocatorGetDefault());
            (*l)->SourceHideRequested(l, ss, &text);
            ZelStringDestruct(&text);
        });
        return true;
    }
    static ZelBool SendGenericCommand(ZelSignalingSession *, const char *, const char *) { return false; }
    static ZelBool SendGenericCommandWithResponse(ZelSignalingSession *, const char *, const char *, ZelSizeT,
                                                  ZelSignalingSessionResponseCallback, void *)
    {
        return false;
    }
    static ZelSignalingService *GetService(ZelSignalingSession *) { return nullptr; }
};

namespace {
// Filled by position, so the order must match ZelSignalingSessionOps. Entries of the same
// signature, such as Accept and Terminate, would swap without a compile error.
const ZelSignalingSessionOps kPairOps = {
    SessionPairOps::GetDialogId,          SessionPairOps::SetLocalCapabilities, SessionPairOps::SetLocalDisplayText,
    SessionPairOps::SetLocalIdentities,   SessionPairOps::GetRemoteContact,     SessionPairOps::GetRemoteAddress,
    SessionPairOps::GetRemoteEntityUri,   SessionPairOps::GetRemoteCapabilities, SessionPairOps::GetRemoteDisplayText,
    SessionPairOps::GetRemoteIdentities,  SessionPairOps::HasRemoteIdentity,    SessionPairOps::Initiate,
    SessionPairOps::SetListener,          SessionPairOps::Accept,               SessionPairOps::Terminate,
    SessionPairOps::Stop,                 SessionPairOps::AcceptUpdate,         SessionPairOps::ShowSource,
    SessionPairOps::HideSource,           SessionPairOps::SendGenericCommand,   SessionPairOps::SendGenericCommandWithResponse,
    SessionPairOps::GetService,           SessionPairOps::TerminateWithReason,
};
} // namespace

// Index 0 is side A and index 1 is side B, the numbering used by Calls, Uses and FireKeepAlive.
LoopbackSessionPair::LoopbackSessionPair(std::string idA, std::string nameA, std::string idB, std::string nameB)
{
    std::string ids[2] = {std::move(idA), std::move(idB)}, names[2] = {std::move(nameA), std::move(nameB)};
    for (int i = 0; i < 2; ++i) {
        Side &s = sides_[i];
        ZelRefCountedConstruct(&s.header, NoDestroy);
        s.pair = this;
        s.index = i;
        s.session.owner = &s.header;
        s.session.ops = &kPairOps;
        s.id = ids[i];
        s.name = names[i];
    }
}

LoopbackSessionPair::~LoopbackSessionPair()
{
    // Posted events use the sides and their capabilities, so they must have run before these are
    // torn down.
    script_.Drain();
    for (Side &s : sides_) {
        ForgetSession(&s.session); // a service that handed it out must not stop it once it is gone
        if (s.hasLocal) ZelCapabilitiesDestruct(&s.local);
    }
}

std::vector<std::string> LoopbackSessionPair::Calls(int side)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return sides_[side].calls;
}

// Leaves out the pair's own use: a refCount of 3 reads as 2. The count is a plain integer, hence
// the atomic_ref to read it while other threads may change it.
int LoopbackSessionPair::Uses(int side) { return std::atomic_ref<ZelInt32>(sides_[side].header.refCount).load() - 1; }

void LoopbackSessionPair::FireKeepAlive(int side)
{
    // Posted like the other events, so the listener may not have heard it when this returns; a
    // listener table may leave PeerAlive null.
    Raise(side, [](ZelSignalingSessionListener *l, ZelSignalingSession *ss) {
        if ((*l)->PeerAlive != nullptr) (*l)->PeerAlive(l, ss);
    });
}

} // namespace zeltest
