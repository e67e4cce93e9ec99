// link: zel_xmpp_plugin zel_xmpp zel_jingle zel_signaling zel_cncp zel_protocolstack zel_cstls zel_web zel_transport zel_xml zel_base zel_testsupport
// Entering a room of 50 on Prosody over loopback: alice's service creates and configures the
// room and stays in it, 48 slixmpp clients of one interpreter sit in it (tests/xmpp/
// slixmpp_client.py "crowd"), then bob enters and leaves again, timed from the entry to the
// room's subject (every occupant's presence, the own one, then the subject that closes an
// entry). Ours: bob's room membership (Enter to the subject callback, the 49 others reported
// once joined); slixmpp: bob's slixmpp client doing the same with its XEP-0045 plug-in, which
// times itself ("entries"). The ratio is slixmpp's time over ours.
// Run: taskset -c N build/bench/bench/ZelXmppRooms_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Xmpp/PlugIn/ZelXmppMembership.h"
#include "ZelXmppBench.h"

namespace {

// With alice and bob this makes the 50 of the benchmark names: 48 + 1 + 1.
constexpr int kCrowd = 48;
// Used both as the fixed iteration count of the two benchmarks and as the number of entries asked
// of slixmpp, so each measured entry fills one iteration.
constexpr int kEntries = 5;
constexpr const char *kRoom = "big@conference.localhost";

// A room listener that tells entry, occupants, subject and leave.
struct RoomWaiter {
    // Must stay the first member: the address of this field is what gets passed as the listener,
    // and Of casts that address back to the RoomWaiter.
    const ZelRoomMembershipListenerOps *table = &kOps;
    std::mutex m;
    std::condition_variable cv;
    // -1 means the callback has not come yet. Results are stored as they arrive, so a wait can ask
    // for success (== 0) or for any outcome (>= 0).
    int entered = -1, left = -1;
    size_t occupants = 0;
    bool subject = false;
    std::chrono::steady_clock::time_point subjectAt;
    static RoomWaiter *Of(ZelRoomMembershipListener *l) { return reinterpret_cast<RoomWaiter *>(l); }
    // Changes the state and notifies while holding the lock. A waiting thread can then go on, and
    // perhaps destroy a waiter on its stack, only after cv is no longer in use here.
    template <typename F> static void Set(ZelRoomMembershipListener *l, F f)
    {
        RoomWaiter *w = Of(l);
        std::lock_guard<std::mutex> lock(w->m);
        f(w);
        w->cv.notify_all();
    }
    static void Created(ZelRoomMembershipListener *, ZelRoomMembership *, ZelInt) {}
    static void Entered(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { Set(l, [&](RoomWaiter *w) { w->entered = r; }); }
    static void Left(ZelRoomMembershipListener *l, ZelRoomMembership *, ZelInt r) { Set(l, [&](RoomWaiter *w) { w->left = r; }); }
    // Adds up the joined lists over all calls; occupants who leave are not subtracted, so the
    // total counts reported joins.
    static void Occupants(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelVector_ZelOccupant *joined, const ZelVector_ZelOccupant *,
                          const ZelVector_ZelOccupant *)
    {
        if (joined != nullptr) Set(l, [&](RoomWaiter *w) { w->occupants += ZelVector_ZelOccupantSize(joined); });
    }
    static void Subject(ZelRoomMembershipListener *l, ZelRoomMembership *, const ZelString *)
    {
        // Taken before the lock, so neither contention for the mutex nor the wake-up of the
        // waiting thread enters the measured time.
        const auto now = std::chrono::steady_clock::now();
        Set(l, [&](RoomWaiter *w) {
            // Only the first subject sets the time; a later one leaves the measurement alone.
            if (!w->subject) w->subjectAt = now;
            w->subject = true;
        });
    }
    static void Alive(ZelRoomMembershipListener *, ZelRoomMembership *) {}
    // Filled by position, so the entries must keep the order of the fields in
    // ZelRoomMembershipListenerOps.
    static constexpr ZelRoomMembershipListenerOps kOps = {
        Created, Entered, Left,    nullptr, Occupants, nullptr, Subject, nullptr, nullptr, nullptr, nullptr, Alive,   nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr,   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    // The predicate is tested under the lock before sleeping, so a callback that ran before this
    // call still counts. Returns false if it does not hold within 30 seconds.
    template <typename P> bool Wait(P p)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return p(this); });
    }
};

// The caller owns the result and must pass it to ZelStringDestruct.
ZelString Text(const char *s)
{
    ZelString out;
    ZelStringConstructCStr(&out, s, ZelAllocatorGetDefault());
    return out;
}

// The server, alice's room with her in it, and the crowd; left to the process's end.
struct RoomWorld {
    zelbench::XmppWorld world;
    ZelXmppService *alice = nullptr;
    zelbench::LoginWaiter aliceIn;
    RoomWaiter aliceRoom;
    ZelRoomMembership *room = nullptr;
    // Declared after world, so at exit it is destroyed first, while the server object still
    // exists.
    std::unique_ptr<zeltest::PeerProcess> crowd;
    bool up = false;

    // Each failing step returns early and leaves up false. The order matters: alice needs a login
    // and the discovered services to create the room, and she is inside it before the crowd is
    // started.
    RoomWorld()
    {
        if (!world.up) return;
        alice = world.MakeService("alice@localhost", "wonderland");
        if (alice == nullptr) return;
        ZelSignalingService *a = ZelXmppServiceGetInterface(alice);
        ZelSignalingConnection *c = a->ops->GetConnection(a);
        c->ops->SetListener(c, &aliceIn.table);
        if (c->ops->Login(c) != 0 || !aliceIn.WaitLogin()) return;
        // The room service is known once the walk is over.
        for (int n = 0; n < 10000; ++n) {
            ZelMutexLock(&alice->servicesMutex);
            const bool done = alice->discoveryComplete;
            ZelMutexUnlock(&alice->servicesMutex);
            if (done) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Only the local part of the room's address; it has to match the "big" in kRoom, by which
        // the crowd and bob find the room.
        ZelString name = Text("big");
        room = a->ops->CreateRoom(a, &name, nullptr, nullptr, nullptr, nullptr);
        ZelStringDestruct(&name);
        if (room == nullptr || !room->ops->Create(room, &aliceRoom.table) || !room->ops->Enter(room, &aliceRoom.table) ||
            !aliceRoom.Wait([](RoomWaiter *w) { return w->entered == 0; }))
            return;
        zeltest::PeerProgram program;
        program.argv = {"/usr/bin/python3", ZEL_XMPP_PEERS "/slixmpp_client.py", std::to_string(world.server->c2sPort()),
                        world.server->certPath(), "bob@localhost", "builder", "crowd", kRoom, std::to_string(kCrowd)};
        program.patience = std::chrono::seconds(120);
        // Blocks until the script prints a line; rfind with position 0 is a prefix test, so a
        // first line without "CROWD " makes the setup fail.
        program.ready = [](zeltest::PeerProcess &p) { return p.ReadLine(std::chrono::seconds(120)).rfind("CROWD ", 0) == 0; };
        crowd = std::make_unique<zeltest::PeerProcess>(program);
        up = crowd->ready();
    }
};

RoomWorld &World()
{
    // Built by whichever benchmark runs first and shared by the other. A failed setup is not tried
    // again, so both then skip.
    static RoomWorld w;
    return w;
}

void OursEnterRoomOf50(benchmark::State &state)
{
    RoomWorld &w = World();
    if (!w.up) {
        state.SkipWithError("no room");
        return;
    }
    ZelXmppService *bob = w.world.MakeService("bob@localhost", "builder");
    zelbench::LoginWaiter bobIn;
    ZelSignalingService *b = bob != nullptr ? ZelXmppServiceGetInterface(bob) : nullptr;
    bool ok = b != nullptr;
    if (ok) {
        ZelSignalingConnection *c = b->ops->GetConnection(b);
        c->ops->SetListener(c, &bobIn.table);
        ok = c->ops->Login(c) == 0 && bobIn.WaitLogin();
    }
    size_t occupants = 0;
    // bob logs in once, outside the loop; each iteration takes a membership, enters, leaves and
    // releases it.
    for (auto _ : state) {
        if (!ok) break;
        ZelString jid = Text(kRoom);
        ZelRoomMembership *room = b->ops->GetRoom(b, &jid, nullptr, nullptr);
        ZelStringDestruct(&jid);
        RoomWaiter waiter;
        ok = room != nullptr;
        // Waits for the room's discovery before t0, so that its cost stays out of the entry time.
        for (int n = 0; ok && n < 10000 && ZelXmppMembershipGetRoomState(room) != ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERED; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t0 = std::chrono::steady_clock::now();
        ok = ok && room->ops->Enter(room, &waiter.table) && waiter.Wait([](RoomWaiter *r) { return r->subject; });
        occupants = waiter.occupants;
        // Waiting for the leave makes the next iteration start from outside the room. It is not
        // timed, as the interval ends at subjectAt.
        ok = ok && room->ops->Leave(room) && waiter.Wait([](RoomWaiter *r) { return r->left >= 0; });
        // Done before ok is checked, so a failed entry releases its membership too, and while
        // waiter, the listener it was given, is still in scope.
        if (room != nullptr) {
            room->ops->Shutdown(room);
            ZelRoomMembershipRelease(room);
        }
        if (!ok) break;
        state.SetIterationTime(std::chrono::duration<double>(waiter.subjectAt - t0).count());
    }
    if (bob != nullptr) zelbench::XmppWorld::EndService(bob, &bobIn);
    // The loop breaks rather than returns on failure so that bob's service is ended first; Google
    // Benchmark needs the early exit marked with an error.
    if (!ok) state.SkipWithError("entry failed");
    state.counters["occupants"] = static_cast<double>(occupants);
}

void SlixmppEnterRoomOf50(benchmark::State &state)
{
    RoomWorld &w = World();
    if (!w.up) {
        state.SkipWithError("no room");
        return;
    }
    const zeltest::ProgramResult r =
        zeltest::RunSlixmpp(*w.world.server, {"bob@localhost", "builder", "entries", kRoom, "slixbob", std::to_string(kEntries)});
    std::istringstream in(r.out);
    std::vector<double> seconds;
    double occupants = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ENTER ", 0) == 0) {
            // Skips the six characters of "ENTER ": a line "ENTER 0.25 49" gives s = 0.25 and
            // occupants = 49. The last line's occupants are the ones reported.
            std::istringstream fields(line.substr(6));
            double s = 0;
            fields >> s >> occupants;
            seconds.push_back(s);
        }
    // A partial run is rejected whole, with the script's output in the message.
    if (seconds.size() != static_cast<size_t>(kEntries)) {
        state.SkipWithError(("slixmpp entries failed: " + r.out).c_str());
        return;
    }
    size_t n = 0;
    // The entries are already over; the loop only hands their times to the library, indices 0 to 4
    // for five entries. The modulo keeps the index in range should the iteration count ever exceed
    // the entries.
    for (auto _ : state) state.SetIterationTime(seconds[n++ % seconds.size()]);
    state.counters["occupants"] = occupants;
}

// UseManualTime reports the values given to SetIterationTime, in seconds, instead of the loop's
// own duration, which here includes discovery and leaving.
BENCHMARK(OursEnterRoomOf50)->UseManualTime()->Iterations(kEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(SlixmppEnterRoomOf50)->UseManualTime()->Iterations(kEntries)->Unit(benchmark::kMillisecond);

} // namespace
