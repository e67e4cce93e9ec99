// The reflector list of the login latency test: the service's media pools, each with its
// location and its reflectors, as JSON
//   {"pools": [{"name": "...", "location": {"lat": n, "lon": n}, "reflectors": [{"fqdn": "..."}]}]}
// Also what a reflector's STUN answer tells. Bytes in, the reflectors to ping out: up to two consecutive reflectors of every pool from a
// random start, wrapping to the first. Missing members count as absent, others are ignored.
// Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_LATENCY_TEST_LIST_H
#define TESMO_CLIENT_INTERNAL_TESMO_LATENCY_TEST_LIST_H

#include "Os/ZelAllocator.h"
#include "Stun/ZelStunMessage.h"
#include "Utils/ZelString.h"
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

/* A reflector's answer to the Binding request: true, with the address the reflector saw in
   *mapped and its text form in *resultText, for a Binding success answer with a MAPPED-ADDRESS or
   XOR-MAPPED-ADDRESS (the last one counts; a repeat is logged). Anything else is logged and
   false, *mapped and *resultText unchanged. */
ZelBool TesmoLatencyTestReadAnswer(ZelStunMessage *answer, ZelSocketAddress *mapped, ZelString *resultText);

#endif
