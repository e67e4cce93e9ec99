// link: zel_cncpplugin zel_cncp zel_protocolstack zel_signaling zel_transport zel_xml zel_base xml2
// A full participant roster of 1000 members arriving as the event of one notify on a
// subscription: the packet read by the protocol, its command set run by the manager, the
// notify handed to the subscription's listener, which reads the roster into a package. Against
// libxml2 reading the same packet into a tree and then the roster it carries. Report libxml2's
// time over ours. The members' records (ZelMemberInfo) are made by the client member, which is
// not part of this road yet: the comparison stops at the package.
#include <benchmark/benchmark.h>

#include <string>

#include "Cncp/PlugIn/ZelCncpProtocol.h"
#include "Cncp/PlugIn/ZelCncpSubscription.h"
#include "Cncp/ZelParticipantPackage.h"
#include "Xsd/ZelProtocolXsd.h"
#include "ZelBenchHeap.h"
#include "ZelLibxml2Bench.h"

namespace {

constexpr int kMembers = 1000;

std::string Escaped(const std::string &s)
{
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string Roster()
{
    std::string doc = "<content xmlns=\"" ZELPARTPKG_NAMESPACE "\" status=\"full\" version=\"1\">";
    for (int i = 0; i < kMembers; ++i) {
        doc += "<participant uri=\"tesmo:user" + std::to_string(i) + "@tesmo.invalid\" name=\"Participant number " +
               std::to_string(i) + "\" id=\"member-" + std::to_string(i) + "@conference.tesmo.invalid/res" + std::to_string(i) +
               "\" flags=\"1\" event=\"join\"></participant>";
    }
    return doc + "</content>";
}

struct Road {
    std::string roster, packet;
    ZelCncpProtocol protocol{};
    ZelRefCounted peerRef{};
    ZelCncpPeer peer{};
    ZelCncpManager manager{};
    ZelCncpSubscription *subscription = nullptr;
    bool ok = false;

    static const char *Local(ZelCncpPeer *) { return "me"; }
    static const char *Remote(ZelCncpPeer *) { return "server"; }
    static const char *Tunnel(ZelCncpPeer *) { return nullptr; }
    static ZelBool Send(ZelCncpPeer *, const ZelCncpCommands *, ZelCncpPeerCompletion, void *) { return true; }
    static constexpr ZelCncpPeerOps kOps = {Local, Remote, Tunnel, Send};
    static ZelUint32 Notify(ZelCncpSubscriptionListener *, ZelCncpSubscription *, const char *, const char *event)
    {
        ZelPartPkgParticipantPackage *p = ZelPartPkgContentCreateFromXml(event, 0, zelbench::MallocHeap());
        const bool read = p != nullptr;
        ZelPartPkgContentDestroy(p);
        return read ? 0 : 2;
    }
    static void Unsubscribed(ZelCncpSubscriptionListener *, ZelCncpSubscription *, ZelBool) {}
    static void Failed(ZelCncpSubscriptionListener *, ZelCncpSubscription *, ZelUint32) {}
    ZelCncpSubscriptionListener listener{Notify, Unsubscribed, Failed};

    Road()
    {
        ZelAllocator *a = zelbench::MallocHeap();
        ok = ZelCncpPlugInInitialize() && ZelCncpProtocolConstruct(&protocol, a) != nullptr &&
             ZelCncpManagerConstruct(&manager, a) != nullptr;
        ZelRefCountedConstruct(&peerRef, [](ZelRefCounted *) {});
        peer = {&peerRef, &kOps};
        subscription = ok ? ZelCncpManagerCreateSubscription(&manager, nullptr, "participant", nullptr, &listener, &peer) : nullptr;
        ok = subscription != nullptr;
        if (ok) ZelCncpDialogSetRemoteId(&subscription->dialog, 2001);
        // Subscribed: the state a roster finds after the subscribe's answer.
        if (ok) subscription->state = 2;
        roster = Roster();
        packet = "<packet xmlns=\"" ZELCNCP_NAMESPACE "\" srcUri=\"server\" dstUri=\"me\" version=\"2\"><request transactionId=\"7\">"
                 "<commands version=\"5\"><from>server</from><command><dialogId xmlns=\"" ZELPROTOCOL_NAMESPACE
                 "\"><local>2001</local><remote>1</remote></dialogId><noti><rsrc>room</rsrc><pkg>participant</pkg><evt>" +
                 Escaped(roster) + "</evt></noti></command></commands></request></packet>";
    }
    // One roster along the road; the reply's result.
    ZelUint Run()
    {
        ZelCncpPacket *p = ZelCncpProtocolParse(&protocol.base, packet.c_str());
        if (p == nullptr) return 0;
        const ZelCncpContentImpl *c = ZelCncpContentGetImpl_(ZelCncpPacketGetImpl_(p)->content.begin);
        const ZelCncpCommands *commands = &ZelCncpRequestS0GetImpl_(&ZelCncpRequestGetImpl_(&c->value.request)->content)->commands;
        ZelCncpReplies replies;
        ZelUint result = 0;
        if (ZelCncpManagerProcessCommands(&manager, &peer, commands, &replies) != nullptr) {
            const ZelCncpRepliesContentImpl *r =
                ZelCncpRepliesContentGetImpl_(&ZelCncpRepliesS0GetImpl_(&ZelCncpRepliesGetImpl_(&replies)->content)->repliesContent);
            if (r->choice == ZelCncpRepliesContentKindReply && r->value.reply.begin != r->value.reply.end)
                result = ZelCncpReplyGetResult(r->value.reply.begin);
            ZelCncpRepliesDestruct(&replies);
        }
        ZelCncpProtocolDestroyMessage(&protocol.base, p);
        return result;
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
