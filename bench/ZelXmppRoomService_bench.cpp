// link: zel_xmpp_plugin zel_xmpp zel_jingle zel_signaling zel_cncp zel_protocolstack zel_cstls zel_web zel_transport zel_xml zel_base zel_testsupport
// A groupchat message fanned out to 20 occupants on Prosody over loopback: once by our room
// service, the library running as Prosody's component (component.localhost) with a small room
// of its own behind its room listener that hands every message to every occupant; once by
// Prosody's own multi-user chat (conference.localhost). The occupants are 20 slixmpp clients of
// one interpreter (tests/xmpp/slixmpp_client.py "fanout"); the first of them sends each message
// and times it from its sending until all 20 have received it from the room. The same clients,
// the same server and the same messages serve both rooms, so the ratio, Prosody's time over
// ours, compares the two rooms' work.
// Run: taskset -c N build/bench/bench/ZelXmppRoomService_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ZelXmppBench.h"

namespace {

constexpr int kOccupants = 20;
constexpr int kMessages = 20;

// One room: its occupants; every message goes to every occupant.
struct FanRoom {
    ZelRoomServiceListener base{&kOps};
    std::mutex m;
    std::vector<ZelDweller> occupants;
    ZelInt64 nextId = 1;

    ~FanRoom()
    {
        for (ZelDweller &d : occupants) ZelSharedPtrDestruct(&d);
    }
    static FanRoom *Of(ZelRoomServiceListener *l) { return reinterpret_cast<FanRoom *>(l); }
    static void Join(ZelRoomServiceListener *l, ZelRoomService *service, const ZelDenizen *denizen, const ZelRoomServiceJoinHistory *)
    {
        FanRoom *r = Of(l);
        std::lock_guard<std::mutex> lock(r->m);
        ZelDweller newcomer;
        const ZelRoomClearance clearance = r->occupants.empty() ? ZEL_ROOMCLEARANCE_OWNER : ZEL_ROOMCLEARANCE_NONMEMBER;
        if (ZelDwellerConstruct(&newcomer, denizen, clearance, 0, "", ZelAllocatorGetDefault()) == nullptr) return;
        service->ops->Accept(service, r, &newcomer, nullptr);
        for (const ZelDweller &o : r->occupants) service->ops->NotifyJoined(service, ZelDwellerGetDenizen(&o), &newcomer, false);
        // The subject closes an entry, as in every room.
        ZelString subject;
        if (ZelStringConstructCStr(&subject, "fan", ZelAllocatorGetDefault()) != nullptr) {
            service->ops->SendSubject(service, denizen, nullptr, &subject);
            ZelStringDestruct(&subject);
        }
        r->occupants.push_back(newcomer);
        r->service = service;
    }
    static ZelInt Leave(ZelRoomServiceListener *l, const ZelString *, const ZelString *fullJid)
    {
        FanRoom *r = Of(l);
        std::lock_guard<std::mutex> lock(r->m);
        for (auto it = r->occupants.begin(); it != r->occupants.end(); ++it) {
            if (!ZelStringEqual(ZelDwellerGetFullJid(&*it), fullJid)) continue;
            ZelDweller gone = *it;
            r->occupants.erase(it);
            for (const ZelDweller &o : r->occupants) r->service->ops->NotifyLeft(r->service, ZelDwellerGetDenizen(&o), &gone, false);
            ZelSharedPtrDestruct(&gone);
            return 0;
        }
        return 1;
    }
    static void List(ZelRoomServiceListener *l, void *, const ZelString *, ZelVector_ZelDweller *out, ZelBool *anonymous)
    {
        for (const ZelDweller &o : Of(l)->occupants) (void)ZelVector_ZelDwellerPushBack(out, &o);
        *anonymous = false;
    }
    static void Admitted(ZelRoomServiceListener *, void *, const ZelString *, void *) {}
    static void Message(ZelRoomServiceListener *l, const ZelString *, const ZelString *fullJid, const ZelString *body, const void *, ZelBool active)
    {
        FanRoom *r = Of(l);
        std::lock_guard<std::mutex> lock(r->m);
        const ZelString *nick = nullptr;
        for (const ZelDweller &o : r->occupants)
            if (ZelStringEqual(ZelDwellerGetFullJid(&o), fullJid)) nick = ZelDwellerGetNickname(&o);
        if (nick == nullptr) return;
        ZelRoomServiceMessage message;
        if (ZelRoomServiceMessageConstruct(&message, r->nextId++, ZelStringCStr(nick), "", ZelStringCStr(body), ZEL_ROOMSERVICEMESSAGE_Chat, 0, active,
                                           ZelAllocatorGetDefault()) == nullptr)
            return;
        for (const ZelDweller &o : r->occupants) r->service->ops->SendMessage(r->service, ZelDwellerGetDenizen(&o), &message, true, false);
        ZelSharedPtrDestruct(&message);
    }
    static ZelInt Store(ZelRoomServiceListener *, const ZelString *, const ZelString *, const ZelRoomProperties *) { return 0; }
    static inline const ZelRoomServiceListenerOps kOps = [] {
        ZelRoomServiceListenerOps ops{};
        ops.JoinRequest = Join;
        ops.Leave = Leave;
        ops.ListOccupants = List;
        ops.Admitted = Admitted;
        ops.Message = Message;
        ops.StoreConfiguration = Store;
        return ops;
    }();
    ZelRoomService *service = nullptr;
};

// The server and our room component; left to the process's end.
struct FanWorld {
    zelbench::XmppWorld world;
    FanRoom room;
    zelbench::LoginWaiter in;
    ZelXmppService *component = nullptr;
    bool up = false;

    FanWorld()
    {
        if (!world.up) return;
        component = world.MakeService(zeltest::Prosody::kComponent, zeltest::Prosody::kComponentSecret, ZEL_XMPPSERVICEROLE_Room, true);
        if (component == nullptr) return;
        ZelSignalingService *i = ZelXmppServiceGetInterface(component);
        i->ops->SetRoomListener(i, &room.base);
        ZelSignalingConnection *c = i->ops->GetConnection(i);
        c->ops->SetListener(c, &in.table);
        up = c->ops->Login(c) == 0 && in.WaitLogin();
    }
};

FanWorld &World()
{
    static FanWorld w;
    return w;
}

// The fan-out times the clients measured in the room, one per message.
void FanOut(benchmark::State &state, const char *room)
{
    FanWorld &w = World();
    if (!w.up) {
        state.SkipWithError("no server or no room component");
        return;
    }
    const zeltest::ProgramResult r = zeltest::RunSlixmpp(*w.world.server, {"bob@localhost", "builder", "fanout", room, std::to_string(kOccupants),
                                                                           std::to_string(kMessages)});
    std::istringstream in(r.out);
    std::vector<double> seconds;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("FANOUT ", 0) == 0) seconds.push_back(std::stod(line.substr(7)));
    if (seconds.size() != static_cast<size_t>(kMessages)) {
        state.SkipWithError(("slixmpp fan-out failed: " + r.out).c_str());
        return;
    }
    size_t n = 0;
    for (auto _ : state) state.SetIterationTime(seconds[n++ % seconds.size()]);
    state.counters["occupants"] = kOccupants;
}

void OursFanOutTo20(benchmark::State &state) { FanOut(state, "fan@component.localhost"); }
void ProsodyFanOutTo20(benchmark::State &state) { FanOut(state, "fan@conference.localhost"); }

BENCHMARK(OursFanOutTo20)->UseManualTime()->Iterations(kMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(ProsodyFanOutTo20)->UseManualTime()->Iterations(kMessages)->Unit(benchmark::kMillisecond);

} // namespace
