// link: zel_mrspengine zel_mrsp zel_msdl zel_cncp zel_protocolstack zel_signaling zel_mediatransport zel_transport zel_xml zel_base
// Media router packets in sequence against one session: the input's first byte says whether the
// session initiates first (bit 0) and accepts an incoming initiate's owner hook (bit 1); the rest
// is cut at its zero bytes into packet texts, each parsed and handed to the packet protocol for a
// peer reached through a tunnel whose sends are taken as delivered. A text that starts with the
// byte 1 is no packet but the owner's call between them: "\x01show <id>" or "\x01hide <id>" asks
// the session to show or hide the source of that identifier (any text: as the owner takes it
// from the conference's source list). Nothing may crash, leak or read out of bounds, and the
// session's listener hears of its end at most once.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Mrsp/Engine/ZelMrspSession.h"
#include "Mrsp/Engine/ZelMrspSignalingConnection.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

struct Tunnel {
    ZelRemoteEntityTunnel base;
    ZelRemoteEntity *remote;
};

std::vector<std::pair<ZelRemoteEntity *, ZelVector_ZelTransactionPtr *>> gSent;

ZelBool Send(ZelRemoteEntityTunnel *t, const char *, ZelUint, ZelVector_ZelTransactionPtr *transactions)
{
    gSent.emplace_back(reinterpret_cast<Tunnel *>(t)->remote, transactions);
    return true;
}
void Destroy(ZelRemoteEntityTunnel *t) { delete reinterpret_cast<Tunnel *>(t); }
constexpr ZelRemoteEntityTunnelOps kTunnelOps = {Send, Destroy};
ZelRemoteEntityTunnel *Factory(ZelRemoteEntity *remote, void *, ZelAllocator *) { return &(new Tunnel{{&kTunnelOps}, remote})->base; }

void Deliver()
{
    auto sent = std::move(gSent);
    gSent.clear();
    for (auto &[remote, transactions] : sent) ZelRemoteEntityTunnelSendComplete(remote, true, transactions);
}

struct Listener {
    const ZelSignalingSessionListenerOps *ops;
    int ends = 0;
};
Listener *L(ZelSignalingSessionListener *l) { return reinterpret_cast<Listener *>(l); }
void Nothing(ZelSignalingSessionListener *, ZelSignalingSession *) {}
void Ended(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelInt) { ++L(l)->ends; }
void Completed(ZelSignalingSessionListener *l, ZelSignalingSession *) { ++L(l)->ends; }
void Flag(ZelSignalingSessionListener *, ZelSignalingSession *, ZelBool) {}
void Show(ZelSignalingSessionListener *, ZelSignalingSession *, const ZelString *, const ZelSourceShowParameters *) {}
void Hide(ZelSignalingSessionListener *, ZelSignalingSession *, const ZelString *) {}
void Generic(ZelSignalingSessionListener *, ZelSignalingSession *, const char *, const char *, ZelSizeT) {}
ZelInt64 Period(ZelSignalingSessionListener *, ZelSignalingSession *) { return 60000000000LL; }
constexpr ZelSignalingSessionListenerOps kListenerOps = {Nothing, Ended, Completed, Flag, Flag, Show, Hide, Generic, Nothing, Period};

Listener gIncoming{&kListenerOps};
bool gTakeIncoming = false;

ZelInt Initiated(void *, ZelSignalingSession *s, ZelBool)
{
    if (!gTakeIncoming) return 2;
    (void)s->ops->SetListener(s, reinterpret_cast<ZelSignalingSessionListener *>(&gIncoming));
    (void)s->ops->Accept(s);
    return 0;
}

struct World {
    ZelTimerManager timers{};
    ZelMrspSignalingStack stack{};
    World()
    {
        CHECK(ZelMrspEngineInitialize());
        CHECK(ZelTimerManagerConstruct(&timers, 16, 1, ZelFuzzHeap()) != nullptr);
        // Nobody runs these timers: the run is over before any of them is due.
        ZelTimerManagerRegisterFirstExpiryCallback(&timers, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        CHECK(ZelMrspSignalingStackConstruct(&stack, &timers, ZelFuzzHeap()) != nullptr);
        ZelProtocolStackParams params;
        ZelProtocolStackParamsConstructDefault(&params);
        params.batchDelay = 0;
        CHECK(ZelProtocolStackAddTunnel(&stack.protocolStack, "mrsp:me@fuzz", &params, Factory));
        CHECK(ZelMrspSignalingStackStart(&stack));
        ZelMrspSignalingStackSetSessionInitiated(&stack, Initiated, nullptr);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static World world;
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    gTakeIncoming = (mode & 2) != 0;
    gIncoming.ends = 0;
    ZelRemoteEntity *remote = ZelProtocolStackCreateRemoteForTunnel(&world.stack.protocolStack, "mrsp:peer@fuzz", nullptr);
    CHECK(remote != nullptr);
    ZelMrspSession *session = ZelMrspSessionConstruct(1, remote, "mrsp:me@fuzz", "mrsp:peer@fuzz", false, &world.stack, ZelFuzzHeap());
    CHECK(session != nullptr);
    CHECK(ZelMrspSignalingStackInsertDialog(&world.stack, &session->dialog));
    Listener listener{&kListenerOps};
    ZelSignalingSession *h = &session->handle;
    if ((mode & 1) != 0) {
        (void)h->ops->Initiate(h, reinterpret_cast<ZelSignalingSessionListener *>(&listener));
        Deliver();
    }
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::size_t at = 0;
    while (at <= rest.size()) {
        std::size_t end = rest.find('\0', at);
        if (end == std::string::npos) end = rest.size();
        const std::string text = rest.substr(at, end - at);
        if (text.size() >= 6 && text[0] == '\x01') {
            ZelString id;
            CHECK(ZelStringConstructCStrLen(&id, text.data() + 6, static_cast<ZelUint>(text.size() - 6), ZelFuzzHeap()) != nullptr);
            if (text.compare(1, 5, "hide ") == 0) {
                (void)h->ops->HideSource(h, &id);
            } else {
                (void)h->ops->ShowSource(h, &id, nullptr);
            }
            ZelStringDestruct(&id);
            Deliver();
            at = end + 1;
            continue;
        }
        ZelMrspPacket *packet = ZelMrspProtocolParsePacket(&world.stack.protocol.base, text.c_str(), static_cast<ZelUint>(text.size()));
        if (packet != nullptr) {
            ZelMrspProtocolProcessMessage(&world.stack.protocol.base, remote, packet);
            ZelMrspProtocolDestroyPacket(&world.stack.protocol.base, packet);
        }
        Deliver();
        at = end + 1;
    }
    CHECK(listener.ends <= 1);
    CHECK(gIncoming.ends <= 1);
    h->ops->Stop(h);
    ZelSignalingSessionRelease(h);
    // Incoming sessions that the packets opened end with the run.
    for (ZelUint32 id = 2; id < world.stack.nextDialogId; ++id) {
        ZelUint key = id;
        ZelMutexLock(&world.stack.mutex);
        ZelUnorderedIterator_ZelUint__ZelVoidPtr it = ZelUnordered_ZelUint__ZelVoidPtrFind(&world.stack.dialogs, &key);
        const ZelUnorderedIterator_ZelUint__ZelVoidPtr last = ZelUnordered_ZelUint__ZelVoidPtrEnd(&world.stack.dialogs);
        ZelMrspDialog *d = ZelUnordered_ZelUint__ZelVoidPtrIteratorEqual(&it, &last)
                               ? nullptr
                               : static_cast<ZelMrspDialog *>(ZelUnordered_ZelUint__ZelVoidPtrIteratorContentOf(&it)->second);
        if (d != nullptr) ZelRefCountedRetain(d->owner);
        ZelMutexUnlock(&world.stack.mutex);
        if (d != nullptr) {
            ZelMrspSession *other = reinterpret_cast<ZelMrspSession *>(reinterpret_cast<char *>(d) - offsetof(ZelMrspSession, dialog));
            other->handle.ops->Stop(&other->handle);
            ZelRefCountedRelease(d->owner);
        }
    }
    Deliver();
    ZelRemoteEntityRemoveReference(remote);
    return 0;
}
