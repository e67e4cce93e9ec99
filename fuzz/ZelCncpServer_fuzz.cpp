// link: zel_cncpplugin zel_cncp zel_protocolstack zel_signaling zel_transport zel_xml zel_base
// Conference control packets read by the protocol, every request's command set run by a manager
// whose owner serves joins (accepted from inside the ask), conference creations and other
// packages, against a peer of our own that answers every command the serving side sends with
// 200. Checks: a set is always answered (a version mismatch alone, or no more replies than
// commands); the serving side's sends are answered once each; destroying the manager leaves
// nothing behind (the leak checker).
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "Cncp/PlugIn/ZelCncpProtocol.h"
#include "Cncp/PlugIn/ZelCncpServer.h"
#include "Os/ZelMemory.h"

namespace {

// Kept as a single statement by the do/while, so that it can stand as an unbraced branch before an
// else, as in the reply check below.
#define CHECK(c)                                                                                                                     \
    do {                                                                                                                             \
        if (!(c)) std::abort();                                                                                                      \
    } while (0)

// What is needed to answer one send later. The data pointer is opaque here and goes back unchanged
// to the completion it came with.
struct Pending {
    ZelCncpPeerCompletion completion;
    void *data;
};
// Sends wait here in the order they were made. The queue is global because Send gets no context of
// its own, so it has to be empty again when a run ends.
std::deque<Pending> gPending;

const char *Local(ZelCncpPeer *) { return "me"; }
const char *Remote(ZelCncpPeer *) { return "peer"; }
const char *Tunnel(ZelCncpPeer *) { return nullptr; }
// Returning true takes on the duty to call the completion once. It is queued, not called here, so
// the answer arrives after the manager has returned from its send, as it would from a distant
// peer. The commands themselves are not kept, since the answer does not depend on them.
ZelBool Send(ZelCncpPeer *, const ZelCncpCommands *, ZelCncpPeerCompletion completion, void *data)
{
    gPending.push_back({completion, data});
    return true;
}
constexpr ZelCncpPeerOps kOps = {Local, Remote, Tunnel, Send};

// Fills both roster slots of gMember. It adds one entry, so that code reading the list has an
// element to handle.
ZelBool Roster(ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelVector_ZelMemberInfo *out)
{
    ZelMemberInfo info;
    CHECK(ZelMemberInfoConstruct(&info, "bob", ZelAllocatorGetDefault()) != nullptr);
    CHECK(ZelVector_ZelMemberInfoPushBack(out, &info));
    ZelMemberInfoDestruct(&info);
    return true;
}
ZelBool Meshes(ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelVector_ZelMeshInfo *out)
{
    ZelMeshInfo mesh;
    CHECK(ZelMeshInfoConstruct(&mesh, "m", ZelAllocatorGetDefault()) != nullptr);
    CHECK(ZelVector_ZelMeshInfoPushBack(out, &mesh));
    ZelMeshInfoDestruct(&mesh);
    return true;
}
ZelUint32 Show(ZelCncpServerMemberListener *, ZelCncpServerMember *, const ZelCncpConferenceShow *, const ZelSourceShowParameters *) { return 0; }
// The result follows the parity of the count: zero or two generations give true, three give false,
// so the input can reach both outcomes. A null array is accepted only together with a count of
// zero.
ZelBool Generations(ZelCncpServerMemberListener *, ZelCncpServerMember *, const ZelCncpVideoGeneration *g, ZelSizeT n)
{
    CHECK(n == 0 || g != nullptr);
    return n % 2 == 0;
}
void Generic(ZelCncpServerMemberListener *, ZelCncpServerMember *, const char *, const char *, const char *protocol, const char *content)
{
    CHECK(protocol != nullptr && content != nullptr);
}
// The initialisers go by position, and a null marks a callback that this listener does not supply.
// Roster appears twice because two neighbouring slots share its signature.
ZelCncpServerMemberListener gMember = {nullptr, nullptr, nullptr, Show,    Generations, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, Roster,  Roster,      Meshes,  Generic};

// The listener is handed over before the accept, because the accept happens while the manager is
// still asking and the member should already have its listener by then. The result of the accept
// is ignored, so the join returns 0 either way.
ZelUint32 Join(const ZelCncpJoinListener *, ZelCncpServerMember *m, const char *conference, ZelCncpServerMemberListener **out)
{
    CHECK(conference != nullptr);
    *out = &gMember;
    (void)ZelCncpServerMemberAccept(m);
    return 0;
}
const ZelCncpJoinListener gJoin = {Join};

// The length of the name picks the result, which lets the input steer it: an empty name or "abc"
// gives 0, "a" gives 1 and "ab" gives 2.
ZelUint32 Create(const ZelCncpConferenceListener *, ZelConferenceDescription *d, ZelCncpServerConference *)
{
    return ZelStringLength(&d->name) % 3; // some accepted, some refused
}
ZelUint32 Modify(const ZelCncpConferenceListener *, const ZelString *, const ZelConferenceProfile *) { return 0; }
// Destroy and Mesh return fixed nonzero results while Modify and Unmesh return 0, so both kinds of
// result get turned into replies.
ZelUint32 Destroy(const ZelCncpConferenceListener *, const ZelString *) { return 4; }
ZelUint32 Mesh(const ZelCncpConferenceListener *, void *, const ZelString *, const ZelString *, const ZelString *, const ZelString *,
               const ZelString *)
{
    return 3;
}
ZelUint32 Unmesh(const ZelCncpConferenceListener *, const ZelString *, const ZelString *, const ZelString *, const ZelString *,
                 const ZelString *)
{
    return 0;
}
// An empty resource gives 1 and any other gives 0.
ZelUint32 AddUser(const ZelCncpConferenceListener *, const ZelString *, const ZelString *resource, const ZelString *)
{
    return ZelStringLength(resource) == 0 ? 1 : 0;
}
const ZelCncpConferenceListener gConference = {Create, Modify, Destroy, Mesh, Unmesh, AddUser};

// The result is the length of the package name modulo 7, so "conference", with ten characters,
// gives 3 and a name of seven gives 0. Measuring the length needs a package that is not null.
ZelUint32 Requested(const ZelCncpSubscribeListener *, ZelCncpServerSubscriber *, const ZelString *, const char *package, const ZelCncpSubscribe *)
{
    return static_cast<ZelUint32>(std::char_traits<char>::length(package) % 7);
}
void Ended(const ZelCncpSubscribeListener *, ZelCncpServerSubscriber *, const ZelString *, const char *, const ZelVector_ZelString *) {}
const ZelCncpSubscribeListener gSubscribe = {Requested, Ended};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool up = ZelCncpPlugInInitialize();
    CHECK(up);
    // Parsed once and kept for the life of the process. The static pointer keeps it reachable, so
    // the leak checker does not count it. A failure to read this fixed text aborts on the first
    // input.
    static ZelCncpPacket *answer = [] {
        ZelCncpPacket *p = ZelCncpPacketCreateFromXml(
            "<packet xmlns=\"" ZELCNCP_NAMESPACE "\" srcUri=\"peer\" dstUri=\"me\" version=\"2\"><response transactionId=\"1\">"
            "<replies version=\"5\"><from>peer</from><reply result=\"200\"><dialogId xmlns=\"" ZELPROTOCOL_NAMESPACE
            "\"><local>1</local><remote>9</remote></dialogId></reply></replies></response></packet>",
            0, ZelAllocatorGetDefault());
        CHECK(p != nullptr);
        return p;
    }();
    // This points into the static answer and must not be destructed. The first content item is
    // taken as a response without testing its choice, because the text above is fixed.
    const ZelCncpReplies *ok =
        &ZelCncpResponseS0GetImpl_(&ZelCncpResponseGetImpl_(&ZelCncpContentGetImpl_(ZelCncpPacketGetImpl_(answer)->content.begin)->value.response)->content)
             ->replies;
    // The parser takes a terminated string without a length, so the document ends at the first
    // zero byte of the input.
    const std::string text(reinterpret_cast<const char *>(data), size);
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelCncpProtocol protocol;
    CHECK(ZelCncpProtocolConstruct(&protocol, a) != nullptr);
    ZelCncpPacket *packet = ZelCncpProtocolParse(&protocol.base, text.c_str());
    if (packet == nullptr) return 0;
    ZelRefCounted peerRef;
    // The callback does nothing, as the count and the peer are locals of this function.
    ZelRefCountedConstruct(&peerRef, [](ZelRefCounted *) {});
    ZelCncpPeer peer = {&peerRef, &kOps};
    ZelCncpManager manager;
    CHECK(ZelCncpManagerConstruct(&manager, a) != nullptr);
    // The listeners are set before the first command set runs, so that joins, conference commands
    // and subscriptions in it already find an owner.
    ZelCncpManagerSetJoinListener(&manager, &gJoin);
    ZelCncpManagerSetConferenceListener(&manager, &gConference, nullptr);
    ZelCncpManagerSetSubscriptionListener(&manager, &gSubscribe);
    const ZelVector_ZelCncpContent *items = &ZelCncpPacketGetImpl_(packet)->content;
    for (const ZelCncpContent *item = items->begin; item != items->end; ++item) {
        const ZelCncpContentImpl *c = ZelCncpContentGetImpl_(item);
        // Responses and other content are passed over; value.request may be read only after this
        // test.
        if (c->choice != ZelCncpContentKindRequest) continue;
        const ZelCncpCommands *commands = &ZelCncpRequestS0GetImpl_(&ZelCncpRequestGetImpl_(&c->value.request)->content)->commands;
        const ZelCncpCommandsS0Impl *set = ZelCncpCommandsS0GetImpl_(&ZelCncpCommandsGetImpl_(commands)->content);
        ZelCncpReplies replies;
        // One manager serves all requests of the packet, so a later set meets the members and
        // subscriptions that earlier ones left.
        CHECK(ZelCncpManagerProcessCommands(&manager, &peer, commands, &replies) != nullptr);
        const ZelCncpRepliesContentImpl *r =
            ZelCncpRepliesContentGetImpl_(&ZelCncpRepliesS0GetImpl_(&ZelCncpRepliesGetImpl_(&replies)->content)->repliesContent);
        // Fewer replies than commands are allowed, more are not: two commands may get at most two.
        if (r->choice == ZelCncpRepliesContentKindReply)
            CHECK(r->value.reply.end - r->value.reply.begin <= set->command.end - set->command.begin);
        else
            CHECK(r->choice == ZelCncpRepliesContentKindVersionMismatch);
        ZelCncpRepliesDestruct(&replies);
        // Drained after each set, so the next request runs with earlier sends already answered. An
        // entry is copied and popped before its completion runs, because a completion may send
        // again and push onto this queue; looping until it is empty answers those sends too.
        while (!gPending.empty()) {
            Pending p = gPending.front();
            gPending.pop_front();
            p.completion(&peer, ok, nullptr, false, p.data);
        }
    }
    // Destructed before the queue is checked, so a send made during the teardown is caught as
    // well. Such an entry would otherwise stay in the global queue and be completed in the next
    // run with data of a manager that is gone.
    ZelCncpManagerDestruct(&manager);
    CHECK(gPending.empty());
    ZelCncpProtocolDestroyMessage(&protocol.base, packet);
    return 0;
}
