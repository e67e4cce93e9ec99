// The traffic bookkeeping shared by the transports that spread their sockets over a fixed set of
// socket engines (UDP, TCP). Each engine entry counts the packets and bytes received on its
// sockets, halved every whole 5-second period since the last decay, so that a new socket goes to
// the engine with the least recent incoming traffic and, on a tie, the fewest sockets.
//
// The counters are heuristics: socket creation (any thread), destruction and the engine threads
// read and write them without a lock, through relaxed atomic accesses. A choice may see stale
// values; it never sees torn ones.
#ifndef ZEL_TRANSPORT_TRANSPORT_ENGINES_H
#define ZEL_TRANSPORT_TRANSPORT_ENGINES_H

#include "Os/ZelTime.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Length of one decay period: the counters are halved once per whole period. */
#define ZEL_TRANSPORT_ENGINE_DECAY_PERIOD ((ZelTime)5 * ZEL_NSECS_PER_SEC)
/* From this many whole periods on the counters are cleared instead of shifted. */
#define ZEL_TRANSPORT_ENGINE_DECAY_CLEAR_PERIODS 32

/* Received traffic of one engine entry. */
typedef struct ZelTransportEngineTraffic {
    ZelUint32 packets;
    ZelUint32 bytes;
    ZelTime lastDecay; /* monotonic */
} ZelTransportEngineTraffic;

/* Zero counters, last decay = now. */
void ZelTransportEngineTrafficInit(ZelTransportEngineTraffic *traffic, ZelTime now);
/* Shifts both counters right by the whole periods between the last decay and now (clears them
   from 32 periods on) and moves the last decay forward by those periods. A `now` before the
   last decay (a packet time older than another thread's decay) changes nothing. */
void ZelTransportEngineTrafficDecay(ZelTransportEngineTraffic *traffic, ZelTime now);
/* Decay to now, then count one packet of `length` bytes. */
void ZelTransportEngineTrafficAccount(ZelTransportEngineTraffic *traffic, ZelTime now, ZelUint length);
ZelUint32 ZelTransportEngineTrafficGetPackets(const ZelTransportEngineTraffic *traffic);
ZelUint32 ZelTransportEngineTrafficGetBytes(const ZelTransportEngineTraffic *traffic);

/* Relaxed atomic socket counts of an entry. */
void ZelTransportEngineCountAdd(ZelInt32 *count, ZelInt32 delta);
ZelInt32 ZelTransportEngineCountGet(const ZelInt32 *count);

#ifdef __cplusplus
}

#include <array>
#include <cstddef>

// The engine choice over entries that each hold a `traffic` member. With fewer than two entries
// entry 0 is taken at once (no decay, nothing logged). Otherwise every entry is decayed to the
// monotonic now and handed to `logEntry(index, entry)` in index order; the best entry is the one
// with the fewest bytes, then the smallest `tieKey(entry)` (a std::array of signed counts compared
// in order), then the lowest index. `logChoice(index)` is told the result.
template <class Entry, class TieKey, class LogEntry, class LogChoice>
ZelUint ZelTransportEnginesPick(Entry *entries, ZelUint count, TieKey tieKey, LogEntry logEntry, LogChoice logChoice)
{
    if (count < 2) return 0;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    for (ZelUint i = 0; i < count; ++i) {
        ZelTransportEngineTrafficDecay(&entries[i].traffic, now);
        logEntry(i, entries[i]);
    }
    ZelUint best = 0;
    ZelUint32 bestBytes = ZelTransportEngineTrafficGetBytes(&entries[0].traffic);
    auto bestKey = tieKey(entries[0]);
    for (ZelUint i = 1; i < count; ++i) {
        const ZelUint32 bytes = ZelTransportEngineTrafficGetBytes(&entries[i].traffic);
        const auto key = tieKey(entries[i]);
        if (bytes < bestBytes || (bytes == bestBytes && key < bestKey)) {
            best = i;
            bestBytes = bytes;
            bestKey = key;
        }
    }
    logChoice(best);
    return best;
}
#endif

#endif
