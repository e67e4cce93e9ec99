// link: zel_cncpplugin zel_cncp zel_protocolstack zel_signaling zel_transport zel_xml zel_base
// Notification bodies into an active client member, as each of its package subscriptions would
// hand them over: the first byte picks the subscription (participant, selected participant,
// mesh, or one that is not the member's), the rest is the body. Checks: the answer is 0, 1 only
// for a foreign subscription, 2 only for a body that does not parse; every member the listener
// hears of has an id.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "Cncp/PlugIn/ZelCncpClientMember.h"
#include "Cncp/PlugIn/ZelCncpProtocol.h"
#include "Cncp/ZelParticipantPackage.h"
#include "Os/ZelMemory.h"

namespace {

// Aborts by itself instead of using assert, so the calls wrapped in it run in every build.
#define CHECK(c)                                                                                                                     \
    do {                                                                                                                             \
        if (!(c)) std::abort();                                                                                                      \
    } while (0)

// What Send keeps of a command: enough to answer it later, or to fail it at the end.
struct Pending {
    ZelCncpPeerCompletion completion;
    void *data;
};
// Built before the function-local Bed and so destroyed after it, which lets ~Bed still drain it.
std::deque<Pending> gPending;

const char *Local(ZelCncpPeer *) { return "me"; }
const char *Remote(ZelCncpPeer *) { return "server"; }
const char *Tunnel(ZelCncpPeer *) { return nullptr; }
// The completion is queued, not run here, so a caller gets its answer only after its own call has
// returned.
ZelBool Send(ZelCncpPeer *, const ZelCncpCommands *, ZelCncpPeerCompletion completion, void *data)
{
    gPending.push_back({completion, data});
    return true;
}
constexpr ZelCncpPeerOps kOps = {Local, Remote, Tunnel, Send};

ZelBool DialogId(ZelSignalingSession *, ZelString *out, ZelBool) { return ZelStringAssignCStr(out, "s") != nullptr; }

// Reads v without a null test: the listener must be handed a vector even for an empty list, which
// passes as begin == end.
void CheckMembers(const ZelVector_ZelMemberInfo *v)
{
    for (const ZelMemberInfo *m = v->begin; m != v->end; ++m) CHECK(ZelStringLength(&m->id) != 0);
}

// For the bed's own fixed texts, which must parse. The caller owns the result and destroys it.
ZelCncpPacket *Packet(const std::string &items)
{
    const std::string text = "<packet xmlns=\"" ZELCNCP_NAMESPACE "\" srcUri=\"server\" dstUri=\"me\" version=\"2\">" + items + "</packet>";
    ZelCncpPacket *p = ZelCncpPacketCreateFromXml(text.c_str(), 0, ZelAllocatorGetDefault());
    CHECK(p != nullptr);
    return p;
}
// Borrows from the packet, so the result is valid only until the packet is destroyed. The packet
// must hold at least one item.
const ZelCncpContentImpl *First(ZelCncpPacket *p) { return ZelCncpContentGetImpl_(ZelCncpPacketGetImpl_(p)->content.begin); }

// The peer, session and operations point at fields of the same object, so a Bed must stay where it
// was built.
struct Bed {
    ZelRefCounted peerRef{}, sessionRef{};
    ZelCncpPeer peer{};
    ZelSignalingSessionOps sessionOps{};
    ZelSignalingSession session{};
    ZelCncpManager manager{};
    ZelCncpClientMemberListener listener{};
    ZelCncpClientMember *member = nullptr;
    ZelCncpSubscription *foreign = nullptr;

    Bed()
    {
        CHECK(ZelCncpPlugInInitialize());
        // The counted objects are fields of the Bed, so reaching zero must free nothing.
        ZelRefCountedConstruct(&peerRef, [](ZelRefCounted *) {});
        ZelRefCountedConstruct(&sessionRef, [](ZelRefCounted *) {});
        peer = {&peerRef, &kOps};
        sessionOps.GetDialogId = DialogId;
        session = {&sessionRef, &sessionOps};
        CHECK(ZelCncpManagerConstruct(&manager, ZelAllocatorGetDefault()) != nullptr);
        listener.ConfMembershipJoined = [](ZelCncpClientMemberListener *, ZelCncpClientMember *, ZelUint32) {};
        listener.SetParticipantRoster = [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *j) { CheckMembers(j); };
        listener.ModifyParticipantRoster = [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *j,
                                              const ZelVector_ZelMemberInfo *u, const ZelVector_ZelMemberInfo *l) {
            CheckMembers(j);
            CheckMembers(u);
            CheckMembers(l);
            // Someone who left is reported without sources; the first entry of the list stands for
            // the rest.
            CHECK(l->begin == l->end || l->begin->sources.begin == l->begin->sources.end);
        };
        listener.SetSelectedParticipants = [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelString *f, ZelSizeT n) {
            CHECK(n == 0 || f != nullptr);
        };
        listener.SetMeshRoster = [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelVector_ZelMeshInfo *) {};
        listener.ModifyMeshRoster = [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelVector_ZelMeshInfo *,
                                       const ZelVector_ZelMeshInfo *, const ZelVector_ZelString *) {};
        member = ZelCncpManagerCreateClientMember(&manager, "room", "mesh", &session, &peer);
        CHECK(member != nullptr && ZelCncpClientMemberJoin(member, &listener));
        // The join answered, then accepted: the member is active.
        ZelCncpPacket *answer = Packet("<response transactionId=\"1\"><replies version=\"5\"><from>server</from><reply result=\"200\">"
                                       "<dialogId xmlns=\"" ZELPROTOCOL_NAMESPACE "\"><local>1</local><remote>9</remote></dialogId></reply></replies></response>");
        // Taken off the queue before its completion runs, because a completion may send and so
        // push to the same queue.
        Pending join = gPending.front();
        gPending.pop_front();
        // The replies lie inside the answer packet, which therefore has to outlive this call.
        join.completion(&peer, &ZelCncpResponseS0GetImpl_(&ZelCncpResponseGetImpl_(&First(answer)->value.response)->content)->replies, nullptr,
                        false, join.data);
        ZelCncpPacketDestroy(answer);
        ZelCncpPacket *accept = Packet("<request transactionId=\"1\"><commands version=\"5\"><from>server</from><command>"
                                       "<dialogId xmlns=\"" ZELPROTOCOL_NAMESPACE "\"><local>9</local><remote>1</remote></dialogId><cAcc/></command>"
                                       "</commands></request>");
        // Left unset here: ZelCncpManagerProcessCommands fills it, and it is destructed once the
        // call has succeeded.
        ZelCncpReplies replies;
        CHECK(ZelCncpManagerProcessCommands(&manager, &peer, &ZelCncpRequestS0GetImpl_(&ZelCncpRequestGetImpl_(&First(accept)->value.request)->content)->commands,
                                            &replies) != nullptr);
        ZelCncpRepliesDestruct(&replies);
        ZelCncpPacketDestroy(accept);
        CHECK(ZelCncpClientMemberGetState(member) == ZEL_CNCP_MEMBER_ACTIVE);
        ZelVector_ZelString resources;
        ZelStringVectorConstruct(&resources, ZelAllocatorGetDefault());
        // Shares the member's package name, listener and peer, so only the subscription itself
        // tells it from the member's own.
        foreign = ZelCncpManagerCreateSubscription(&manager, nullptr, "participant", &resources, &member->subscriptionListener, &peer);
        ZelStringVectorDestruct(&resources);
        CHECK(foreign != nullptr);
    }
    ~Bed()
    {
        // Commands still unanswered are completed as failed, without replies, while the member and
        // peer exist. The queue is tested afresh each time, as a completion may add to it.
        while (!gPending.empty()) {
            Pending p = gPending.front();
            gPending.pop_front();
            p.completion(&peer, nullptr, nullptr, true, p.data);
        }
        ZelCncpSubscriptionTerminate(foreign);
        ZelCncpSubscriptionRelease(foreign);
        ZelCncpClientMemberTerminate(member);
        ZelCncpClientMemberRelease(member);
        // Comes after the subscription and the member, both of which were created from this
        // manager.
        ZelCncpManagerDestruct(&manager);
        ZelCncpPlugInUninitialize();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One bed serves every input, so what the member keeps from one body is still there for the
    // next, and a failure may depend on earlier inputs.
    static Bed bed;
    // Without a first byte there is no selector, and size - 1 below would wrap round.
    if (size == 0) return 0;
    ZelCncpSubscription *subscriptions[] = {bed.member->participantSubscription, bed.member->selectedParticipantSubscription,
                                            bed.member->meshSubscription, bed.foreign};
    // The order of the array gives the byte its meaning: 0x41 is 65, and 65 % 4 = 1 picks the
    // selected participants; 0x07 gives 3, the foreign one.
    const unsigned which = data[0] % 4;
    // The copy adds the terminator that c_str() needs. A NUL within the input ends the body early
    // for a reader of C strings, and a one-byte input gives an empty body.
    const std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
    const ZelUint32 r = ZelCncpClientMemberNotifyReceived(&bed.member->subscriptionListener, subscriptions[which], "room", body.c_str());
    CHECK(r <= 2);
    // Holds both ways: the foreign subscription gets 1 even for a malformed body, and the member's
    // own never get it.
    CHECK((r == 1) == (which == 3));
    if (which == 0 && r == 2) {
        // Parses the body again on its own to confirm the refusal. A packet that did parse aborts
        // at once, so there is nothing to destroy.
        ZelPartPkgParticipantPackage *p = ZelPartPkgContentCreateFromXml(body.c_str(), 0, ZelAllocatorGetDefault());
        CHECK(p == nullptr);
    }
    // No body may end the membership; the next input also relies on the member still being active.
    CHECK(ZelCncpClientMemberGetState(bed.member) == ZEL_CNCP_MEMBER_ACTIVE);
    return 0;
}
