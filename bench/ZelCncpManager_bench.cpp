// link: zel_cncpplugin zel_cncp zel_protocolstack zel_signaling zel_transport zel_xml zel_base xml2
// A full participant roster of 1000 members arriving as the event of one notify on an active
// client member's participant subscription: the packet read by the protocol, its command set
// run by the manager, the notify handed to the member, which reads the roster into a package
// and the package into a vector of ZelMemberInfo records for its listener. Against libxml2
// reading the same packet into a tree and then the roster it carries. Report libxml2's time
// over ours.
// Run: taskset -c N build/bench/bench/ZelCncpManager_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <deque>
#include <string>
#include <utility>

#include "Cncp/PlugIn/ZelCncpProtocol.h"
#include "Cncp/PlugIn/ZelCncpClientMember.h"
#include "Cncp/ZelParticipantPackage.h"
#include "Xsd/ZelProtocolXsd.h"
#include "ZelBenchHeap.h"
#include "ZelLibxml2Bench.h"

namespace {

constexpr int kMembers = 1000;

std::string Roster()
{
    std::string doc = "<content xmlns=\"" ZELPARTPKG_NAMESPACE "\" status=\"full\" version=\"1\">";
    for (int i = 0; i < kMembers; ++i) {
        doc += "<p><uri>tesmo:user" + std::to_string(i) + "@tesmo.invalid</uri><dt>Participant number " + std::to_string(i) +
               "</dt><c>member-" + std::to_string(i) + "@conference.tesmo.invalid/res" + std::to_string(i) +
               "</c><dur>1</dur><evt>join</evt></p>";
    }
    return doc + "</content>";
}

struct Road {
    std::string roster, packet;
    ZelCncpProtocol protocol{};
    ZelRefCounted peerRef{};
    ZelCncpPeer peer{};
    ZelCncpManager manager{};
    ZelRefCounted sessionRef{};
    ZelSignalingSessionOps sessionOps{};
    ZelSignalingSession session{};
    ZelCncpClientMember *member = nullptr;
    ZelCncpClientMemberListener listener{};
    std::size_t members = 0;
    bool ok = false;
    std::deque<std::pair<ZelCncpPeerCompletion, void *>> pending; // sent commands waiting for their answer

    static const char *Local(ZelCncpPeer *) { return "me"; }
    static const char *Remote(ZelCncpPeer *) { return "server"; }
    static const char *Tunnel(ZelCncpPeer *) { return nullptr; }
    // Dialogs hold copies of the peer handle: the road is found through its owner's place.
    static ZelBool Send(ZelCncpPeer *p, const ZelCncpCommands *, ZelCncpPeerCompletion done, void *data)
    {
        Road *r = reinterpret_cast<Road *>(reinterpret_cast<char *>(p->owner) - offsetof(Road, peerRef));
        r->pending.emplace_back(done, data);
        return true;
    }
    static constexpr ZelCncpPeerOps kOps = {Local, Remote, Tunnel, Send};
    static ZelBool DialogId(ZelSignalingSession *, ZelString *out, ZelBool) { return ZelStringAssignCStr(out, "s") != nullptr; }

    // Runs a set of commands from the server; the first reply's result.
    ZelUint Process(const std::string &text)
    {
        ZelCncpPacket *p = ZelCncpProtocolParse(&protocol.base, text.c_str());
        if (p == nullptr) return 0;
        const ZelCncpContentImpl *c = ZelCncpContentGetImpl_(ZelCncpPacketGetImpl_(p)->content.begin);
        ZelUint result = 0;
        if (c->choice == ZelCncpContentKindRequest) {
            const ZelCncpCommands *commands = &ZelCncpRequestS0GetImpl_(&ZelCncpRequestGetImpl_(&c->value.request)->content)->commands;
            ZelCncpReplies replies;
            if (ZelCncpManagerProcessCommands(&manager, &peer, commands, &replies) != nullptr) {
                const ZelCncpRepliesContentImpl *r =
                    ZelCncpRepliesContentGetImpl_(&ZelCncpRepliesS0GetImpl_(&ZelCncpRepliesGetImpl_(&replies)->content)->repliesContent);
                if (r->choice == ZelCncpRepliesContentKindReply && r->value.reply.begin != r->value.reply.end)
                    result = ZelCncpReplyGetResult(r->value.reply.begin);
                ZelCncpRepliesDestruct(&replies);
            }
        } else if (c->choice == ZelCncpContentKindResponse && !pending.empty()) {
            const auto done = pending.front();
            pending.pop_front();
            done.first(&peer, &ZelCncpResponseS0GetImpl_(&ZelCncpResponseGetImpl_(&c->value.response)->content)->replies, nullptr, false,
                       done.second);
            result = 200;
        }
        ZelCncpProtocolDestroyMessage(&protocol.base, p);
        return result;
    }
    static std::string Packet(const std::string &item)
    {
        return "<packet xmlns=\"" ZELCNCP_NAMESPACE "\" srcUri=\"server\" dstUri=\"me\" version=\"2\">" + item + "</packet>";
    }
    static std::string Answer(unsigned local, unsigned remote)
    {
        return Packet("<response transactionId=\"1\"><replies version=\"5\"><from>server</from><reply result=\"200\"><dialogId xmlns=\"" ZELPROTOCOL_NAMESPACE
                      "\"><local>" + std::to_string(local) + "</local><remote>" + std::to_string(remote) +
                      "</remote></dialogId></reply></replies></response>");
    }
    static std::string Command(unsigned local, unsigned remote, const std::string &body)
    {
        return Packet("<request transactionId=\"7\"><commands version=\"5\"><from>server</from><command><dialogId xmlns=\"" ZELPROTOCOL_NAMESPACE
                      "\"><local>" + std::to_string(local) + "</local><remote>" + std::to_string(remote) + "</remote></dialogId>" + body +
                      "</command></commands></request>");
    }

    Road()
    {
        ZelAllocator *a = zelbench::MallocHeap();
        ok = ZelCncpPlugInInitialize() && ZelCncpProtocolConstruct(&protocol, a) != nullptr &&
             ZelCncpManagerConstruct(&manager, a) != nullptr;
        ZelRefCountedConstruct(&peerRef, [](ZelRefCounted *) {});
        peer = {&peerRef, &kOps};
        ZelRefCountedConstruct(&sessionRef, [](ZelRefCounted *) {});
        sessionOps.GetDialogId = DialogId;
        session = {&sessionRef, &sessionOps};
        listener.ConfMembershipJoined = [](ZelCncpClientMemberListener *, ZelCncpClientMember *, ZelUint32) {};
        listener.SetParticipantRoster = [](ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *joined) {
            Road *r = reinterpret_cast<Road *>(reinterpret_cast<char *>(l) - offsetof(Road, listener));
            r->members = static_cast<std::size_t>(joined->end - joined->begin);
        };
        member = ok ? ZelCncpManagerCreateClientMember(&manager, "room", nullptr, &session, &peer) : nullptr;
        ok = member != nullptr && ZelCncpClientMemberJoin(member, &listener);
        // Joined, accepted and subscribed: the state a roster finds.
        ok = ok && Process(Answer(1, 900)) == 200 && Process(Command(900, 1, "<cAcc/>")) == 200;
        ok = ok && Process(Answer(2, 2002)) == 200 && Process(Answer(3, 2003)) == 200;
        roster = Roster();
        packet = Command(2002, 2, "<noti><rsrc>room</rsrc><pkg>participant</pkg><evt>" + roster + "</evt></noti>");
    }
    // One roster along the road; the reply's result.
    ZelUint Run()
    {
        members = 0;
        const ZelUint result = Process(packet);
        return members == kMembers ? result : 0;
    }
    // Left to the process's end: the road outlives every benchmark.
};


Road &Get()
{
    static Road r;
    return r;
}

void BM_RosterNotifyAlongTheRoad(benchmark::State &state)
{
    Road &r = Get();
    if (!r.ok || r.Run() != 200) state.SkipWithError("the road did not take the roster");
    for (auto _ : state) benchmark::DoNotOptimize(r.Run());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(r.packet.size()));
    state.counters["bytes"] = double(r.packet.size());
}

void BM_Libxml2PacketThenRoster(benchmark::State &state)
{
    Road &r = Get();
    for (auto _ : state) {
        _xmlDoc *packet = xmlReadMemory(r.packet.data(), int(r.packet.size()), "packet.xml", nullptr, 0);
        _xmlDoc *roster = xmlReadMemory(r.roster.data(), int(r.roster.size()), "roster.xml", nullptr, 0);
        benchmark::DoNotOptimize(packet);
        benchmark::DoNotOptimize(roster);
        xmlFreeDoc(roster);
        xmlFreeDoc(packet);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(r.packet.size()));
}

BENCHMARK(BM_RosterNotifyAlongTheRoad);
BENCHMARK(BM_Libxml2PacketThenRoster);

} // namespace
