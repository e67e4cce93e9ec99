// The login latency test: downloads the service's list of media pools, sends one STUN Binding
// request to up to two reflectors of every pool, waits a fixed time and hands every result to
// its owner, whose login takes the location of the fastest pool. One test runs at a time; each
// user owns one. Internal.
//
// Threads: the list arrives on a socket thread and the answers on the STUN endpoints' threads;
// both only record what came and hand over to the transport set's timer thread, which reads the
// list, starts the pings and makes both callbacks. A handle's last release therefore never runs
// on a socket or STUN thread, whose objects it destroys; the callbacks are made without the
// test's mutex held.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_LATENCY_TEST_H
#define TESMO_CLIENT_INTERNAL_TESMO_LATENCY_TEST_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "Transport/ZelSocketAddress.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

typedef ZelSharedPtr TesmoLatencyTest;
typedef ZelSharedPtr TesmoLatencyTestData;

extern "C" {
ZEL_VECTOR_DECLARE(TesmoLatencyTestData)
}

/* Once per run, for the first reflector that answers with its mapped address. */
typedef void (*TesmoLatencyTestFirstCallback)(TesmoLatencyTest *test, const TesmoLatencyTestData *data, void *owner);
/* Once per run when the time limit has passed: every reflector tried, in the order they were
   tried; noAnswer when none had answered. */
typedef void (*TesmoLatencyTestCompleteCallback)(TesmoLatencyTest *test, const ZelVector_TesmoLatencyTestData *results,
                                                 ZelBool noAnswer, void *owner);

/* A test on the transport set (held). NULL, the handle empty and nothing held, on failure. The
   handle's last release stops a running test without calling back. */
TesmoLatencyTest *TesmoLatencyTestConstruct(TesmoLatencyTest *test, const ZelSharedPtr *transportSet, ZelAllocator *allocator);
void TesmoLatencyTestSetOwner(TesmoLatencyTest *test, void *owner);
/* Resets the test, then downloads the reflector list of url ("https": the set's TLS transport
   with the settings, port 443; "http": TCP, port 80 when the URL names none). True when the
   request was sent; the complete callback then follows once, timeLimit nanoseconds after the
   list arrived, or at once when the list is missing or no JSON. */
ZelBool TesmoLatencyTestGetConfigAndRun(TesmoLatencyTest *test, const char *url, ZelInt64 timeLimit,
                                        const TesmoTlsSettings *tlsSettings, TesmoLatencyTestFirstCallback firstCallback,
                                        TesmoLatencyTestCompleteCallback completeCallback);
/* Resets a running test without calling back. */
void TesmoLatencyTestStop(TesmoLatencyTest *test);

/* One reflector's result: "fqdn:443", whether it answered, the address it saw as text, the
   nanoseconds to the answer or failure (the largest 64-bit value while waiting) and its pool's
   location. */
const ZelString *TesmoLatencyTestDataGetAddress(const TesmoLatencyTestData *data);
ZelBool TesmoLatencyTestDataGetSuccess(const TesmoLatencyTestData *data);
const ZelString *TesmoLatencyTestDataGetResult(const TesmoLatencyTestData *data);
ZelInt64 TesmoLatencyTestDataGetTime(const TesmoLatencyTestData *data);
double TesmoLatencyTestDataGetLatitude(const TesmoLatencyTestData *data);
double TesmoLatencyTestDataGetLongitude(const TesmoLatencyTestData *data);

#endif
