// Received-traffic counters of socket engine entries, decayed by whole periods with shifts so
// that accounting a packet costs a few integer operations.
#include "Transport/ZelTransportEngines.h"

namespace {

template <class T>
T Load(const T *p)
{
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}

template <class T>
void Store(T *p, T v)
{
    __atomic_store_n(p, v, __ATOMIC_RELAXED);
}

} // namespace

extern "C" {

void ZelTransportEngineTrafficInit(ZelTransportEngineTraffic *traffic, ZelTime now)
{
    Store(&traffic->packets, ZelUint32{0});
    Store(&traffic->bytes, ZelUint32{0});
    Store(&traffic->lastDecay, now);
}

void ZelTransportEngineTrafficDecay(ZelTransportEngineTraffic *traffic, ZelTime now)
{
    const ZelTime last = Load(&traffic->lastDecay);
    // Another thread may have decayed past a packet's older callback time: nothing to do then,
    // and a negative period count must never become a shift.
    if (now <= last) return;
    const ZelTime periods = (now - last) / ZEL_TRANSPORT_ENGINE_DECAY_PERIOD;
    if (periods == 0) return;
    Store(&traffic->lastDecay, last + periods * ZEL_TRANSPORT_ENGINE_DECAY_PERIOD);
    if (periods < ZEL_TRANSPORT_ENGINE_DECAY_CLEAR_PERIODS) {
        const unsigned shift = static_cast<unsigned>(periods);
        Store(&traffic->packets, Load(&traffic->packets) >> shift);
        Store(&traffic->bytes, Load(&traffic->bytes) >> shift);
    } else {
        Store(&traffic->packets, ZelUint32{0});
        Store(&traffic->bytes, ZelUint32{0});
    }
}

void ZelTransportEngineTrafficAccount(ZelTransportEngineTraffic *traffic, ZelTime now, ZelUint length)
{
    ZelTransportEngineTrafficDecay(traffic, now);
    __atomic_fetch_add(&traffic->packets, ZelUint32{1}, __ATOMIC_RELAXED);
    __atomic_fetch_add(&traffic->bytes, static_cast<ZelUint32>(length), __ATOMIC_RELAXED);
}

ZelUint32 ZelTransportEngineTrafficGetPackets(const ZelTransportEngineTraffic *traffic) { return Load(&traffic->packets); }

ZelUint32 ZelTransportEngineTrafficGetBytes(const ZelTransportEngineTraffic *traffic) { return Load(&traffic->bytes); }

void ZelTransportEngineCountAdd(ZelInt32 *count, ZelInt32 delta) { __atomic_fetch_add(count, delta, __ATOMIC_RELAXED); }

ZelInt32 ZelTransportEngineCountGet(const ZelInt32 *count) { return Load(count); }

} // extern "C"
