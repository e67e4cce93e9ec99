// link: zel_cncpplugin zel_cncp zel_protocolstack zel_signaling zel_transport zel_xml zel_base
// A live conference-control road between two tunnelled stacks, each side's packets carried by a
// stand-in signalling session that holds them until a step delivers them: "alice" is a client
// member of conference "room", "bob" serves it (his join listener accepts the member from inside
// the ask, answers its package subscriptions and keeps the server member). The fuzzer stands
// where either hostile party would: it answers a request either side sent in place of the other,
// or sends its own commands into either side, between the real traffic. The input is a run of
// steps separated by NUL bytes, each led by an operation byte:
//   'p' every held packet is delivered, those they cause included; 'd' the oldest one only;
//   'f' the oldest held packet is reported undelivered by its session and dropped;
//   'A' / 'Z' the oldest / newest held request is dropped (reported delivered) and the rest of
//       the step answers its sender: "$TID" stands for its transaction id, "$SRC" / "$DST" for
//       the answering / answered URIs, "$DLG" for the request's dialog ids swapped; a text that
//       is not a whole packet is the body of a response to it;
//   'C' / 'S' the rest of the step is a request to alice (the client) / bob (the server) from
//       the other side, "$SRC", "$DST" and "$DLG" taken from the last packet the other side sent
//       that way, "$TID" a fresh transaction id; a text that is not a whole packet is its body;
//   'c' a client member operation: the next byte picks leave, show, auto-show or hide a source,
//       the audio count, video generations, the self and dynamic view policies, blocks, generic
//       data, the ghost mode, the local conference id, options, or terminate; the rest (if any)
//       is its text;
//   's' a server member operation: the next byte picks the roster, a roster change, the
//       selection, the meshes, generic data, leave or terminate; the rest (if any) is its text.
// An input whose first step begins with '#' has a client member of a conference linked into a
// mesh (its mesh package subscribed as well).
// At most 48 steps. Every run builds the member anew, ends both members, reports what is still
// held as undelivered and checks that neither stack keeps a dialog: the leak checker sees each run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Cncp/PlugIn/ZelCncpServer.h"
#include "Cncp/PlugIn/ZelCncpSignalingStack.h"
#include "Cncp/PlugIn/ZelCncpSubscription.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelMemory.h"
#include "Os/ZelThread.h"
#include "Os/ZelTimerLoop.h"
#include "Utils/ZelStringVector.h"
#include "Signaling/ZelMeshInfo.h"
#include "Xsd/ZelCncpXsd.h"
#include "Xsd/ZelProtocolXsd.h"
#include "ZelFuzzText.h"

namespace {

#define CHECK(c)                                                                                                                     \
    do {                                                                                                                             \
        if (!(c)) std::abort();                                                                                                      \
    } while (0)

const bool gTrace = std::getenv("ZEL_FUZZ_TRACE") != nullptr;

struct Session {
    ZelRefCounted ref;
    ZelSignalingSession handle;
    std::string address;   // the other side's URI
    int side;              // 0 alice's session to bob, 1 bob's to alice
};

struct Held {
    int from; // 0 alice, 1 bob
    std::string text;
    ZelSignalingSessionResponseCallback callback;
    void *data;
};
std::deque<Held> gHeld;
std::string gLastSent[2]; // the last packet each side sent

Session *SessionOf(ZelSignalingSession *h) { return reinterpret_cast<Session *>(h->owner); }
ZelBool GetRemoteAddress(ZelSignalingSession *h, ZelString *out) { return ZelStringAssignCStr(out, SessionOf(h)->address.c_str()) != nullptr; }
ZelBool GetDialogId(ZelSignalingSession *, ZelString *out, ZelBool) { return ZelStringAssignCStr(out, "sess-1") != nullptr; }
ZelBool SendGeneric(ZelSignalingSession *h, const char *protocol, const char *content, ZelSizeT length,
                    ZelSignalingSessionResponseCallback callback, void *data)
{
    CHECK(std::strcmp(protocol, "CNCP") == 0);
    const std::string text(content, length);
    // Whatever a stack sends is one whole packet.
    CHECK(text.rfind("<packet ", 0) == 0);
    CHECK(text.size() >= 9 && text.compare(text.size() - 9, 9, "</packet>") == 0);
    const int from = SessionOf(h)->side;
    if (gTrace) std::fprintf(stderr, "%s -> %s\n", from == 0 ? "alice" : "bob", text.c_str());
    gLastSent[from] = text;
    gHeld.push_back({from, text, callback, data});
    return true;
}
ZelSignalingSessionOps MakeOps()
{
    ZelSignalingSessionOps ops{};
    ops.GetDialogId = GetDialogId;
    ops.GetRemoteAddress = GetRemoteAddress;
    ops.SendGenericCommandWithResponse = SendGeneric;
    return ops;
}
const ZelSignalingSessionOps kOps = MakeOps();

void CheckMembers(const ZelVector_ZelMemberInfo *v)
{
    if (v == nullptr) return;
    for (const ZelMemberInfo *m = v->begin; m != v->end; ++m) CHECK(ZelStringLength(&m->id) != 0);
}

// The client's listener: what it hears must be whole.
struct Client {
    ZelCncpClientMemberListener base{};
    int joined = 0, left = 0, terminated = 0;
    Client()
    {
        base.ConfMembershipJoined = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32) { ++Of(l)->joined; };
        base.ConfMembershipLeft = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelBool) { ++Of(l)->left; };
        base.ConfMembershipTerminated = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32) { ++Of(l)->terminated; };
        base.SetParticipantRoster = [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *j) { CheckMembers(j); };
        base.ModifyParticipantRoster = [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *j,
                                          const ZelVector_ZelMemberInfo *u, const ZelVector_ZelMemberInfo *g) {
            CheckMembers(j);
            CheckMembers(u);
            CheckMembers(g);
        };
        base.SetSelectedParticipants = [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelString *f, ZelSizeT n) {
            CHECK(n == 0 || f != nullptr);
            for (ZelSizeT i = 0; i < n; ++i) (void)ZelStringLength(&f[i]);
        };
        base.SetMeshRoster = [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelVector_ZelMeshInfo *) {};
        base.ModifyMeshRoster = [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelVector_ZelMeshInfo *,
                                   const ZelVector_ZelMeshInfo *, const ZelVector_ZelString *) {};
        base.GenericDataReceived = [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const char *, const char *, const char *p,
                                      const char *c) { CHECK(p != nullptr && c != nullptr); };
        base.ConfMembershipAlive = [](ZelCncpClientMemberListener *, ZelCncpClientMember *) {};
    }
    static Client *Of(ZelCncpClientMemberListener *l) { return reinterpret_cast<Client *>(l); }
};

void AddInfo(ZelVector_ZelMemberInfo *v, const std::string &id)
{
    ZelMemberInfo info;
    CHECK(ZelMemberInfoConstruct(&info, id.c_str(), ZelAllocatorGetDefault()) != nullptr);
    ZelString sid;
    ZelStringConstructCStr(&sid, (id + "-cam").c_str(), ZelAllocatorGetDefault());
    ZelSource source;
    if (ZelSourceConstruct(&source, ZEL_SOURCETYPE_InteractiveVideo, &sid, ZelAllocatorGetDefault()) != nullptr) {
        (void)ZelVector_ZelSourcePushBack(&info.sources, &source);
        ZelSourceDestruct(&source);
    }
    ZelStringDestruct(&sid);
    CHECK(ZelVector_ZelMemberInfoPushBack(v, &info));
    ZelMemberInfoDestruct(&info);
}

// The serving side: one member at a time, kept with a reference of ours.
struct Server {
    ZelCncpJoinListener join{Join};
    ZelCncpSubscribeListener subscribe{Subscribe, Ended};
    ZelCncpServerMemberListener base{};
    ZelCncpServerMember *member = nullptr;
    std::vector<std::string> roster{"alice", "bob"};
    static Server *Of(const ZelCncpJoinListener *l) { return const_cast<Server *>(reinterpret_cast<const Server *>(l)); }
    static Server *Of(ZelCncpServerMemberListener *l) { return reinterpret_cast<Server *>(reinterpret_cast<char *>(l) - offsetof(Server, base)); }
    static ZelUint32 Join(const ZelCncpJoinListener *l, ZelCncpServerMember *m, const char *conference, ZelCncpServerMemberListener **out)
    {
        CHECK(conference != nullptr);
        Server *s = Of(l);
        if (s->member != nullptr) return 2; // one member of ours at a time
        ZelCncpServerMemberRetain(m);
        s->member = m;
        *out = &s->base;
        (void)ZelCncpServerMemberAccept(m);
        return 0;
    }
    static ZelUint32 Subscribe(const ZelCncpSubscribeListener *, ZelCncpServerSubscriber *, const ZelString *, const char *package,
                               const ZelCncpSubscribe *)
    {
        CHECK(package != nullptr);
        return 0;
    }
    static void Ended(const ZelCncpSubscribeListener *, ZelCncpServerSubscriber *, const ZelString *, const char *,
                      const ZelVector_ZelString *)
    {
    }
    Server()
    {
        base.Terminated = [](ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelUint32) {};
        base.Left = [](ZelCncpServerMemberListener *, ZelCncpServerMember *) {};
        base.Updated = [](ZelCncpServerMemberListener *, ZelCncpServerMember *m) { (void)ZelCncpServerMemberGetDisplayText(m); };
        base.ShowRequested = [](ZelCncpServerMemberListener *, ZelCncpServerMember *, const ZelCncpConferenceShow *show,
                                const ZelSourceShowParameters *) -> ZelUint32 {
            CHECK(show != nullptr);
            return 0;
        };
        base.VideoGenerationsRequested = [](ZelCncpServerMemberListener *, ZelCncpServerMember *, const ZelCncpVideoGeneration *g,
                                            ZelSizeT n) -> ZelBool {
            CHECK(n == 0 || g != nullptr);
            for (ZelSizeT i = 0; i < n; ++i) (void)g[i].id;
            return true;
        };
        base.AudioCountRequested = [](ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelUint32) {};
        base.ShowAutoRequested = [](ZelCncpServerMemberListener *, ZelCncpServerMember *, const ZelCncpConferenceShow *s) -> ZelUint32 {
            CHECK(s != nullptr);
            return 0;
        };
        base.HideRequested = [](ZelCncpServerMemberListener *, ZelCncpServerMember *, const ZelCncpConferenceShow *s) -> ZelUint32 {
            CHECK(s != nullptr);
            return 1;
        };
        base.SelfViewPolicyRequested = [](ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelUint32) {};
        base.DynamicViewPolicyRequested = [](ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelUint32) {};
        base.ParticipantBlocksRequested = [](ZelCncpServerMemberListener *, ZelCncpServerMember *, const ZelVector_ZelString *,
                                             const ZelVector_ZelString *) {};
        base.GetRoster = [](ZelCncpServerMemberListener *l, ZelCncpServerMember *, ZelVector_ZelMemberInfo *out) -> ZelBool {
            for (const std::string &id : Of(l)->roster) AddInfo(out, id);
            return true;
        };
        base.GetSelectedParticipants = [](ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelVector_ZelMemberInfo *out) -> ZelBool {
            AddInfo(out, "bob");
            return true;
        };
        base.GetMeshes = [](ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelVector_ZelMeshInfo *out) -> ZelBool {
            ZelMeshInfo mesh;
            if (ZelMeshInfoConstruct(&mesh, "mesh-1", ZelAllocatorGetDefault()) == nullptr) return false;
            ZelMeshFocusInfo focus;
            if (ZelMeshFocusInfoConstruct(&focus, "focus-1", "Focus", "room-2", ZelAllocatorGetDefault()) != nullptr) {
                mesh.hasJoined = ZelVector_ZelMeshFocusInfoPushBack(&mesh.joined, &focus) != 0;
                ZelMeshFocusInfoDestruct(&focus);
            }
            const bool pushed = ZelVector_ZelMeshInfoPushBack(out, &mesh) != 0;
            ZelMeshInfoDestruct(&mesh);
            return pushed;
        };
        base.GenericDataReceived = [](ZelCncpServerMemberListener *, ZelCncpServerMember *, const char *, const char *, const char *p,
                                      const char *c) { CHECK(p != nullptr && c != nullptr); };
    }
};

// The timer loop lives for the process (only the requests' 30 s time-outs run on it, and no run
// lasts that long); the two stacks and their sessions are made anew for each run.
ZelTimerManager *Timers()
{
    static ZelTimerLoop *loop = [] {
        CHECK(ZelRandomInitialize());
        CHECK(ZelCncpPlugInInitialize());
        auto *l = new ZelTimerLoop{};
        CHECK(ZelTimerLoopConstruct(l, "FuzzTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()) != nullptr);
        return l;
    }();
    return ZelTimerLoopGetTimerManager(loop);
}

struct World {
    ZelCncpSignalingStack alice{}, bob{};
    Session toBob{}, toAlice{};
    Server server;
    World()
    {
        Start(&alice, "mrsp:alice@127.0.0.1;transport=TCP");
        Start(&bob, "mrsp:bob@127.0.0.1;transport=TCP");
        for (Session *s : {&toBob, &toAlice}) {
            ZelRefCountedConstruct(&s->ref, [](ZelRefCounted *) {});
            s->handle = {&s->ref, &kOps};
        }
        toBob.address = "mrsp:bob@127.0.0.1;transport=TCP";
        toBob.side = 0;
        toAlice.address = "mrsp:alice@127.0.0.1;transport=TCP";
        toAlice.side = 1;
        ZelCncpManagerSetJoinListener(&bob.manager, &server.join);
        ZelCncpManagerSetSubscriptionListener(&bob.manager, &server.subscribe);
    }
    // Stopping a stack ends what it still waits for; the destruction of its manager ends the
    // dialogs still open (a subscription the fuzzer opened beside the member's, say) and with
    // them what they hold of the stack's remotes.
    ~World()
    {
        for (ZelCncpSignalingStack *stack : {&alice, &bob}) ZelCncpSignalingStackStop(stack);
        DropHeld();
        ZelCncpManagerSetJoinListener(&bob.manager, nullptr);
        ZelCncpManagerSetSubscriptionListener(&bob.manager, nullptr);
        ZelCncpSignalingStackDestruct(&alice);
        ZelCncpSignalingStackDestruct(&bob);
        // Every tunnel let go of its session.
        CHECK(toBob.ref.refCount == 1 && toAlice.ref.refCount == 1);
    }
    void DropHeld()
    {
        while (!gHeld.empty()) {
            Held h = gHeld.front();
            gHeld.pop_front();
            h.callback(&(h.from == 0 ? toBob : toAlice).handle, h.data, false);
        }
    }
    void Start(ZelCncpSignalingStack *stack, const char *uri)
    {
        CHECK(ZelCncpSignalingStackConstruct(stack, Timers(), ZelAllocatorGetDefault()) != nullptr);
        ZelUri u;
        CHECK(ZelUriConstructFromString(&u, uri, ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelCncpSignalingStackAddListener(stack, &u));
        ZelUriDestruct(&u);
        CHECK(ZelCncpSignalingStackStart(stack));
    }
    ZelCncpSignalingStack *StackOf(int side) { return side == 0 ? &alice : &bob; }
    Session *SessionTo(int side) { return side == 0 ? &toBob : &toAlice; } // the session a packet to `side` arrives on (its own)
};

// The value of an attribute within the first tag that has it.
using zelfuzz::Attribute;
using zelfuzz::Between;

// The dialog ids of a packet as its receiver writes them back: local and remote swapped.
std::string SwappedDialog(const std::string &packet)
{
    const std::string local = Between(packet, "<local>", "</local>");
    const std::string remote = Between(packet, "<remote>", "</remote>");
    std::string out = "<local>" + (remote.empty() ? std::string("0") : remote) + "</local>";
    if (!local.empty()) out += "<remote>" + local + "</remote>";
    return out;
}

void Replace(std::string &text, const std::string &from, const std::string &to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

// The fuzzer's packet from the side opposite `to`, in reply to (or following) `model`, a packet
// sent towards the fuzzer's side.
std::string Fill(std::string text, const std::string &model, const std::string &tid, bool response)
{
    const bool whole = text.rfind("<packet", 0) == 0;
    if (!whole) {
        const char *item = response ? "response" : "request";
        text = std::string("<packet xmlns=\"") + ZELCNCP_NAMESPACE + "\" srcUri=\"$SRC\" dstUri=\"$DST\" version=\"2\"><" + item +
               " transactionId=\"$TID\">" + text + "</" + item + "></packet>";
    }
    Replace(text, "$TID", tid);
    Replace(text, "$SRC", Attribute(model, "dstUri"));
    Replace(text, "$DST", Attribute(model, "srcUri"));
    Replace(text, "$DLG", SwappedDialog(model));
    return text;
}

void Deliver(World &w, const Held &h)
{
    const int to = 1 - h.from;
    ZelCncpSignalingStackProcessPacketFromTunnel(w.StackOf(to), &w.SessionTo(to)->handle, h.text.c_str());
    h.callback(&(h.from == 0 ? w.toBob : w.toAlice).handle, h.data, true);
}

// Delivers held packets in order, those they cause included, within a bound (two stacks can
// answer each other's answers for a while).
void Pump(World &w, std::size_t limit)
{
    for (std::size_t n = 0; n < limit && !gHeld.empty(); ++n) {
        Held h = gHeld.front();
        gHeld.pop_front();
        Deliver(w, h);
    }
}

ZelUint32 Number(const std::string &s, ZelUint32 otherwise)
{
    if (s.empty()) return otherwise;
    return static_cast<ZelUint32>(std::strtoul(s.c_str(), nullptr, 10));
}

std::vector<std::string> Words(const std::string &s)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= s.size() && out.size() < 8) {
        const std::size_t end = s.find(',', at);
        const std::string w = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!w.empty()) out.push_back(w);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

void ClientOp(ZelCncpClientMember *m, std::uint8_t op, const std::string &rest)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelString id;
    CHECK(ZelStringConstructCStr(&id, rest.empty() ? "bob-cam" : rest.c_str(), a) != nullptr);
    ZelSourceShowParameters p{};
    p.presence = op;
    p.preference = 1;
    p.windowWidth = 640;
    p.windowHeight = 360;
    p.framesPerSec = 30;
    p.pixelRate = 640 * 360 * 30;
    p.bandwidth = 500000;
    switch (op % 16) {
    case 0: (void)ZelCncpClientMemberLeave(m); break;
    case 1: (void)ZelCncpClientMemberShowSource(m, &id, (op & 0x10) ? &p : nullptr); break;
    case 2: (void)ZelCncpClientMemberSetSourceAuto(m, &id); break;
    case 3: (void)ZelCncpClientMemberHideSource(m, &id); break;
    case 4: (void)ZelCncpClientMemberSetAudioCount(m, Number(rest, op >> 4)); break;
    case 5: {
        ZelUint32 ids[8];
        ZelBool on[8];
        std::size_t n = 0;
        for (char c : rest) {
            if (n == 8) break;
            ids[n] = static_cast<std::uint8_t>(c) % 100;
            on[n] = (c & 1) != 0;
            ++n;
        }
        ZelSourceShowParameters each[8]; // one per generation
        for (ZelSourceShowParameters &e : each) e = p;
        (void)ZelCncpClientMemberSetVideoGenerations(m, n != 0 ? ids : nullptr, n != 0 ? on : nullptr, (op & 0x10) != 0,
                                                     (op & 0x20) ? each : nullptr, n != 0 ? n : 2, (op & 0x40) != 0);
        break;
    }
    case 6: (void)ZelCncpClientMemberSetSelfViewPolicy(m, op >> 4); break;
    case 7: (void)ZelCncpClientMemberSetDynamicViewPolicy(m, (op & 0x10) != 0); break;
    case 8: {
        ZelVector_ZelString block, unblock;
        ZelStringVectorConstruct(&block, a);
        ZelStringVectorConstruct(&unblock, a);
        for (const std::string &w : Words(rest)) {
            ZelString s;
            ZelStringConstructCStr(&s, w.c_str() + (w[0] == '-' ? 1 : 0), a);
            (void)ZelStringVectorPushBack(w[0] == '-' ? &unblock : &block, &s);
            ZelStringDestruct(&s);
        }
        (void)ZelCncpClientMemberBlockParticipants(m, &block, &unblock);
        ZelStringVectorDestruct(&block);
        ZelStringVectorDestruct(&unblock);
        break;
    }
    case 9: (void)ZelCncpClientMemberSendGenericData(m, (op & 0x10) ? "alice" : nullptr, (op & 0x20) ? "bob" : nullptr, "ConfData",
                                                     rest.empty() ? "<x/>" : rest.c_str());
        break;
    case 10: (void)ZelCncpClientMemberSetGhostMode(m, op >> 4); break;
    case 11: (void)ZelCncpClientMemberSetLocalConferenceId(m, rest.c_str()); break;
    case 12: {
        ZelMemberOptions o;
        ZelMemberUpdateConstruct(&o);
        o.recording = (op & 0x10) != 0;
        o.hasRecording = (op & 0x20) != 0;
        o.hidden = (op & 0x40) != 0;
        o.hasHidden = (op & 0x80) != 0;
        o.selectable = !rest.empty();
        o.hasSelectable = rest.size() > 1;
        (void)ZelCncpClientMemberUpdateOptions(m, &o);
        break;
    }
    case 13: (void)ZelCncpClientMemberSetDisplayText(m, rest.c_str()); break;
    case 14: ZelCncpClientMemberTerminate(m); break;
    default: (void)ZelCncpClientMemberJoin(m, nullptr); break;
    }
    ZelStringDestruct(&id);
}

void ServerOp(Server &s, std::uint8_t op, const std::string &rest)
{
    ZelCncpServerMember *m = s.member;
    if (m == nullptr) return;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelVector_ZelMemberInfo one, two;
    ZelVector_ZelMemberInfoConstruct(&one, a);
    ZelVector_ZelMemberInfoConstruct(&two, a);
    const std::vector<std::string> words = Words(rest);
    for (const std::string &w : words) AddInfo(&one, w);
    if (words.empty()) AddInfo(&one, "carol");
    AddInfo(&two, "bob");
    switch (op % 8) {
    case 0: (void)ZelCncpServerMemberNotifyRoster(m, nullptr, &one); break;
    case 1: (void)ZelCncpServerMemberNotifyRosterChange(m, nullptr, (op & 0x10) ? &one : nullptr, (op & 0x20) ? &two : nullptr,
                                                        (op & 0x40) ? &one : nullptr);
        break;
    case 2: (void)ZelCncpServerMemberNotifySelectedParticipants(m, nullptr, &one); break;
    case 3: {
        ZelVector_ZelString removed;
        ZelStringVectorConstruct(&removed, a);
        ZelString r;
        ZelStringConstructCStr(&r, rest.c_str(), a);
        (void)ZelStringVectorPushBack(&removed, &r);
        ZelStringDestruct(&r);
        (void)ZelCncpServerMemberNotifyMeshChange(m, nullptr, nullptr, nullptr, &removed);
        ZelStringVectorDestruct(&removed);
        break;
    }
    case 4: (void)ZelCncpServerMemberSendGenericData(m, "bob", (op & 0x10) ? "alice" : nullptr, "ConfData",
                                                     rest.empty() ? "<y/>" : rest.c_str());
        break;
    case 5: (void)ZelCncpServerMemberLeave(m, op >> 4); break;
    case 6: (void)ZelCncpServerMemberTerminate(m); break;
    default: (void)ZelCncpServerMemberReject(m); break;
    }
    ZelVector_ZelMemberInfoDestruct(&one);
    ZelVector_ZelMemberInfoDestruct(&two);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 1 << 15) return 0;
    (void)Timers();
    std::vector<std::string> steps;
    {
        const char *p = reinterpret_cast<const char *>(data);
        const char *end = p + size;
        while (p < end && steps.size() < 48) {
            const char *nul = static_cast<const char *>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
            const char *stop = nul != nullptr ? nul : end;
            if (stop > p) steps.emplace_back(p, stop);
            p = stop + 1;
        }
    }
    gLastSent[0].clear();
    gLastSent[1].clear();
    Client client;
    auto *w = new World();
    // An input that begins with '#' is a member of a conference linked into a mesh.
    const bool mesh = !steps.empty() && steps[0][0] == '#';
    ZelCncpClientMember *member = ZelCncpSignalingStackCreateClientMember(&w->alice, &w->toBob.handle, "room", mesh ? "mesh-1" : nullptr);
    CHECK(member != nullptr);
    CHECK(ZelCncpClientMemberJoin(member, &client.base));
    ZelUint32 tid = 1000;
    for (const std::string &step : steps) {
        const std::string rest = step.substr(1);
        switch (step[0]) {
        case 'p': Pump(*w, 64); break;
        case 'd': Pump(*w, 1); break;
        case 'f':
            if (!gHeld.empty()) {
                Held h = gHeld.front();
                gHeld.pop_front();
                h.callback(&(h.from == 0 ? w->toBob : w->toAlice).handle, h.data, false);
            }
            break;
        case 'A':
        case 'Z': {
            // The request the fuzzer answers in its receiver's place.
            std::size_t at = gHeld.size();
            for (std::size_t i = 0; i < gHeld.size(); ++i) {
                const std::size_t k = step[0] == 'A' ? i : gHeld.size() - 1 - i;
                if (gHeld[k].text.find("<request") != std::string::npos) {
                    at = k;
                    break;
                }
            }
            if (at == gHeld.size()) break;
            Held h = gHeld[at];
            gHeld.erase(gHeld.begin() + static_cast<std::ptrdiff_t>(at));
            h.callback(&(h.from == 0 ? w->toBob : w->toAlice).handle, h.data, true);
            const std::string answer = Fill(rest, h.text, Attribute(h.text, "transactionId"), true);
            if (gTrace) std::fprintf(stderr, "fuzzer -> %s: %s\n", h.from == 0 ? "alice" : "bob", answer.c_str());
            ZelCncpSignalingStackProcessPacketFromTunnel(w->StackOf(h.from), &w->SessionTo(h.from)->handle, answer.c_str());
            break;
        }
        case 'C':
        case 'S': {
            const int to = step[0] == 'C' ? 0 : 1;
            // Before the receiver has sent anything, the URIs of what the other side sent, turned round.
            std::string model = gLastSent[to];
            if (model.empty() && !gLastSent[1 - to].empty())
                model = " srcUri=\"" + Attribute(gLastSent[1 - to], "dstUri") + "\" dstUri=\"" + Attribute(gLastSent[1 - to], "srcUri") + "\"";
            const std::string text = Fill(rest, model, std::to_string(tid++), false);
            if (gTrace) std::fprintf(stderr, "fuzzer -> %s: %s\n", to == 0 ? "alice" : "bob", text.c_str());
            ZelCncpSignalingStackProcessPacketFromTunnel(w->StackOf(to), &w->SessionTo(to)->handle, text.c_str());
            break;
        }
        case 'c':
            if (!rest.empty()) ClientOp(member, static_cast<std::uint8_t>(rest[0]), rest.substr(1));
            break;
        case 's':
            if (!rest.empty()) ServerOp(w->server, static_cast<std::uint8_t>(rest[0]), rest.substr(1));
            break;
        default: break;
        }
    }
    // The end of the run: both members end, nothing held is delivered any more.
    ZelCncpClientMemberTerminate(member);
    ZelCncpClientMemberRelease(member);
    if (w->server.member != nullptr) {
        (void)ZelCncpServerMemberTerminate(w->server.member);
        ZelCncpServerMemberRelease(w->server.member);
        w->server.member = nullptr;
    }
    w->DropHeld();
    CHECK(client.joined <= 1);
    delete w;
    CHECK(gHeld.empty());
    return 0;
}
