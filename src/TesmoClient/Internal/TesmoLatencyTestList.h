// The reflector list of the login latency test: the service's media pools, each with its
// location and its reflectors, as JSON
//   {"pools": [{"name": "...", "location": {"lat": n, "lon": n}, "reflectors": [{"fqdn": "..."}]}]}
// Bytes in, the reflectors to ping out: up to two consecutive reflectors of every pool from a
// random start, wrapping to the first. Missing members count as absent, others are ignored.
// Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_LATENCY_TEST_LIST_H
#define TESMO_CLIENT_INTERNAL_TESMO_LATENCY_TEST_LIST_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

/* One reflector to ping, with its pool's location (0 when the pool names none). */
typedef void (*TesmoLatencyTestTargetFn)(const char *fqdn, double latitude, double longitude, void *data);
/* Four random bytes as an unsigned number: the start among a pool's reflectors (modulo their count). */
typedef ZelUint32 (*TesmoLatencyTestRandomFn)(void *data);

/* Calls target for every reflector chosen, pool by pool in list order. False, nothing called,
   when the body is no JSON (an embedded zero byte included); a JSON text without pools is true
   and names none. */
ZelBool TesmoLatencyTestParseReflectorList(const char *body, ZelSizeT length, TesmoLatencyTestRandomFn random,
                                           TesmoLatencyTestTargetFn target, void *data, ZelAllocator *allocator);

#endif
