// Conference control carried in IQs: the service's registry of dialogs, the peer handle the
// dialogs send through (a ZelXmppCncpTransport to the peer's JID), the commands the stack
// receives, and the conference members the rooms' media join with.
#include <cstddef>
#include <new>

#include "Cncp/PlugIn/ZelCncpConfMembership.h"
#include "Cncp/PlugIn/ZelCncpConferenceDialog.h"
#include "Cncp/PlugIn/ZelCncpSubscription.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "Xmpp/PlugIn/ZelXmppService.h"

namespace {

// Joins the service's conference-control registry to XMPP in both directions. Outgoing, a peer JID
// becomes a transport adapter, the adapter is wrapped in a counted IqPeer, and the registry builds
// a subscription, conference dialog or client member on that handle; requests then run through
// SendRequest and come back through Answered. Incoming, the stack calls ProcessCommands, which
// wraps the sender's adapter in a handle for the length of the call and lets the registry answer.
// Reference counts keep handle and adapter alive while a request is pending.
// ZelXmppServiceCncpConstruct has to succeed before any of the create functions is used.
constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppServiceCncp";

using zel::protocolstack::Signaling;

// The dialogs' handle on one adapter; holds one adapter reference.
struct IqPeer {
    // Must stay the first member: DestroyPeer and Of cast a pointer to this count straight to the
    // IqPeer that contains it.
    ZelRefCounted ref;
    // Its owner points back at ref, so copies of the handle share one count; copying the struct
    // alone adds no reference.
    ZelCncpPeer handle;
    ZelXmppCncpTransport *adapter;
    ZelAllocator *allocator;
};

IqPeer *Of(ZelCncpPeer *p) { return reinterpret_cast<IqPeer *>(p->owner); }

// Turns a missing string into "", so that callers and the "%s" of the log calls get a readable
// pointer.
const char *CStr(const ZelString *s) { return ZelStringCStr(s) != nullptr ? ZelStringCStr(s) : ""; }
const char *LocalUri(ZelCncpPeer *p) { return CStr(Of(p)->adapter->ops->GetLocalAddress(Of(p)->adapter)); }
const char *RemoteUri(ZelCncpPeer *p) { return CStr(Of(p)->adapter->ops->GetRemoteAddress(Of(p)->adapter)); }
const char *NoTunnel(ZelCncpPeer *) { return nullptr; }

// Carries the caller's completion from SendRequest to Answered. It exists only while a request is
// pending, and its peer reference keeps the handle valid even if the dialog lets go first.
struct PendingSend {
    IqPeer *peer; // one reference
    ZelCncpPeerCompletion completion;
    void *data;
};

// Ends a pending send. The completion runs first, while the record and the handle are still valid.
// The record is freed before the reference is released, because that release may destroy the peer
// whose allocator is needed for the freeing.
void Answered(ZelXmppCncpTransport *, const ZelCncpReplies *replies, ZelTransaction *transaction, ZelBool failed, void *data)
{
    auto *p = static_cast<PendingSend *>(data);
    IqPeer *peer = p->peer;
    p->completion(&peer->handle, replies, transaction, failed, p->data);
    ZelAllocatorDeallocate(peer->allocator, p, sizeof *p);
    ZelRefCountedRelease(&peer->ref);
}

// True means that the completion will be delivered through Answered; false means that nothing
// stays pending and this code has not called the completion. A null completion is refused before
// anything is allocated.
ZelBool SendRequest(ZelCncpPeer *handle, const ZelCncpCommands *commands, ZelCncpPeerCompletion completion, void *data)
{
    IqPeer *peer = Of(handle);
    if (completion == nullptr) return false;
    auto *p = static_cast<PendingSend *>(ZelAllocatorAllocate(peer->allocator, sizeof(PendingSend)));
    if (p == nullptr) return false;
    *p = {peer, completion, data};
    ZelRefCountedRetain(&peer->ref);
    // From a non-null result on, the record belongs to Answered and must not be touched here. On
    // null, the two steps below undo the allocation and the reference.
    if (peer->adapter->ops->Send(peer->adapter, commands, Answered, p) != nullptr) return true;
    ZelAllocatorDeallocate(peer->allocator, p, sizeof *p);
    ZelRefCountedRelease(&peer->ref);
    return false;
}

constexpr ZelCncpPeerOps kPeerOps = {LocalUri, RemoteUri, NoTunnel, SendRequest};

void DestroyPeer(ZelRefCounted *r)
{
    auto *peer = reinterpret_cast<IqPeer *>(r);
    ZelXmppCncpTransportRemoveReference(peer->adapter);
    // Copied out first, since the field lies in the memory that is about to be freed.
    ZelAllocator *a = peer->allocator;
    peer->~IqPeer();
    ZelAllocatorDeallocate(a, peer, sizeof(IqPeer));
}

// A handle with one reference for the caller over the adapter (which gains one); false on failure.
bool MakePeer(ZelXmppCncpTransport *adapter, ZelAllocator *allocator, ZelCncpPeer *out)
{
    void *memory = ZelAllocatorAllocate(allocator, sizeof(IqPeer));
    if (memory == nullptr) return false;
    auto *peer = new (memory) IqPeer{};
    ZelRefCountedConstruct(&peer->ref, DestroyPeer);
    // The count starts with the caller's reference, and *out receives a copy of this handle
    // without a further retain, so exactly one release of out->owner balances a successful call.
    peer->handle = {&peer->ref, &kPeerOps};
    peer->adapter = adapter;
    ZelXmppCncpTransportAddReference(adapter);
    peer->allocator = allocator;
    *out = peer->handle;
    return true;
}

// Received commands: the registry runs them for the sender's handle.
ZelBool ProcessCommands(void *data, ZelXmppCncpTransport *adapter, const ZelCncpCommands *commands, ZelCncpReplies *replies)
{
    auto *s = static_cast<ZelXmppService *>(data);
    if (commands == nullptr) return false;
    // A new handle is made for each batch of commands and released right after it. Whatever the
    // registry keeps beyond the call needs a reference of its own.
    ZelCncpPeer peer;
    if (!MakePeer(adapter, s->allocator, &peer)) return false;
    const bool answered = ZelCncpManagerProcessCommands(&s->cncpManager, &peer, commands, replies) != nullptr;
    ZelRefCountedRelease(peer.owner);
    return answered;
}

} // namespace

// The registry is built before the stack learns of the table, because ProcessCommands uses it as
// soon as commands arrive. Only the client role gets the membership factory.
ZelBool ZelXmppServiceCncpConstruct(ZelXmppService *s)
{
    if (ZelCncpManagerConstruct(&s->cncpManager, s->allocator) == nullptr) return false;
    s->cncpTable = {ProcessCommands, s};
    ZelXmppSignalingStackSetCncpManager(&s->stack, &s->cncpTable);
    if (s->role == ZEL_XMPPSERVICEROLE_Client) ZelXmppServiceSetConfMembershipFactory(s, ZelXmppServiceMakeCncpConfMembership, nullptr);
    return true;
}

// The reverse of construction: the stack loses the table first, so that it no longer dispatches
// into a registry being destroyed.
void ZelXmppServiceCncpDestruct(ZelXmppService *s)
{
    ZelXmppSignalingStackSetCncpManager(&s->stack, nullptr);
    ZelCncpManagerDestruct(&s->cncpManager);
}

namespace {

// A handle on a new adapter for the JID with one reference for the caller; false on failure.
bool PeerFor(ZelXmppService *s, const char *peerJid, ZelCncpPeer *out)
{
    if (peerJid == nullptr || *peerJid == 0) return false;
    ZelString jid;
    if (ZelStringConstructCStr(&jid, peerJid, s->allocator) == nullptr) return false;
    ZelXmppCncpTransport *adapter = ZelXmppCncpTransportConstruct(&s->connection, &jid);
    ZelStringDestruct(&jid);
    if (adapter == nullptr) return false;
    const bool made = MakePeer(adapter, s->allocator, out);
    ZelXmppCncpTransportRemoveReference(adapter); // the handle holds its own
    return made;
}

} // namespace

// Returns null for an empty package, a bad peer JID or a failed step. A null resources pointer is
// passed on as the empty vector, so the registry is always given a vector.
ZelCncpSubscription *ZelXmppServiceCreateCncpSubscription(ZelXmppService *s, const char *peerJid, const char *package,
                                                          const ZelVector_ZelString *resources, ZelCncpSubscriptionListener *listener)
{
    if (package == nullptr || *package == 0) return nullptr;
    ZelVector_ZelString none;
    ZelVector_ZelStringConstruct(&none, s->allocator);
    ZelCncpSubscription *subscription = nullptr;
    ZelCncpPeer peer;
    if (PeerFor(s, peerJid, &peer)) {
        subscription = ZelCncpManagerCreateSubscription(&s->cncpManager, nullptr, package, resources != nullptr ? resources : &none, listener, &peer);
        ZelRefCountedRelease(peer.owner); // the dialog holds its own
    }
    ZelVector_ZelStringDestruct(&none);
    if (subscription == nullptr) ZEL_LOG_ERROR(Signaling(), kFile, "Subscription to %s not made", peerJid != nullptr ? peerJid : "");
    return subscription;
}

// Follows the same path as a subscription: make the peer, let the registry build the dialog on it,
// drop the local reference whether or not that worked.
ZelCncpConferenceDialog *ZelXmppServiceCreateCncpConferenceDialog(ZelXmppService *s, const ZelString *peerJid,
                                                                  ZelCncpConferenceDialogListener *listener)
{
    if (peerJid == nullptr) return nullptr;
    ZelCncpConferenceDialog *dialog = nullptr;
    ZelCncpPeer peer;
    if (PeerFor(s, ZelStringCStr(peerJid), &peer)) {
        dialog = ZelCncpManagerCreateConferenceDialog(&s->cncpManager, nullptr, listener, &peer);
        ZelRefCountedRelease(peer.owner); // the dialog holds its own
    }
    if (dialog == nullptr) ZEL_LOG_ERROR(Signaling(), kFile, "Conference dialog with %s not made", CStr(peerJid));
    return dialog;
}

// Needs a session as well as a JID. Failures are not logged here;
// ZelXmppServiceMakeCncpConfMembership logs for its own callers.
ZelCncpClientMember *ZelXmppServiceCreateCncpClientMember(ZelXmppService *s, ZelSignalingSession *session, const char *peerJid,
                                                          const char *conference, const char *meshId)
{
    if (session == nullptr || peerJid == nullptr || *peerJid == 0) return nullptr;
    ZelString jid;
    if (ZelStringConstructCStr(&jid, peerJid, s->allocator) == nullptr) return nullptr;
    ZelXmppCncpTransport *adapter = ZelXmppCncpTransportConstruct(&s->connection, &jid);
    ZelStringDestruct(&jid);
    if (adapter == nullptr) return nullptr;
    ZelCncpPeer peer;
    const bool made = MakePeer(adapter, s->allocator, &peer);
    ZelXmppCncpTransportRemoveReference(adapter); // the handle holds its own
    if (!made) return nullptr;
    ZelCncpClientMember *member = ZelCncpManagerCreateClientMember(&s->cncpManager, conference, meshId, session, &peer);
    ZelRefCountedRelease(peer.owner); // the member's dialog holds its own
    return member;
}

// The factory installed for clients; the unused last parameter belongs to that signature. The
// member is created without a mesh id. Its local reference is released on success and failure
// alike, and on failure the member is terminated before that, while the pointer is still held.
ZelConfMembership *ZelXmppServiceMakeCncpConfMembership(ZelXmppService *s, ZelSignalingSession *session, const ZelString *reflectorJid,
                                                        const ZelString *conferenceId, void *)
{
    if (reflectorJid == nullptr || conferenceId == nullptr) return nullptr;
    ZelCncpClientMember *member = ZelXmppServiceCreateCncpClientMember(s, session, CStr(reflectorJid), CStr(conferenceId), nullptr);
    if (member == nullptr) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Conference member for %s not made", CStr(reflectorJid));
        return nullptr;
    }
    ZelConfMembership *conf = ZelCncpConfMembershipConstruct(member, s->allocator);
    if (conf == nullptr) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Conference member for %s not made", CStr(reflectorJid));
        ZelCncpClientMemberTerminate(member); // out of the registry
    }
    ZelCncpClientMemberRelease(member);
    return conf;
}
