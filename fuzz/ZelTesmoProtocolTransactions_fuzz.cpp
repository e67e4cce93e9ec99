// link: zel_protocolstack zel_signaling zel_transport zel_xml zel_base GTest::gtest
// Request, response and acknowledgement id sequences as a peer and the transport may order them:
// each pair of input bytes is one event (which, and for which of eight ids) on the transactions
// of one manager, in any state: sends, failures, connects, responses, duplicates,
// acknowledgements, ignored requests, requests made and left unsent; then time passes on the
// virtual clock by the upper five bits of the second byte (none for 0, else 2^(k-1) ms, at most
// 65.5 s), and the transactions' timers fire as they fall due: retransmissions, request and
// connect time-outs, the application's time to answer, kept responses let go. Nothing may crash
// or leak; a request's callback runs at most once for each request made; after the shutdown the
// remote is no longer held and no timer is left.
#include <algorithm>
#include <cstdint>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "ProtocolStack/ZelTransactionManager.h"
#include "ZelFuzz.h"
#include "common/ZelVirtualClock.h"

namespace {

struct Run {
    int holds = 0;
    long callbacks = 0;
    long requests = 0;
};

void Resend(ZelTransaction *t, void *) { ZelTransactionSent(t); }
void Hold(void *data, ZelBool hold) { static_cast<Run *>(data)->holds += hold ? 1 : -1; }
void Outcome(ZelTransaction *, void *, void *data) { ++static_cast<Run *>(data)->callbacks; }

// The timers' manager, run by the input itself on the virtual clock (installed first, for the run).
struct Timers {
    zeltest::VirtualClock clock;
    ZelTimerManager manager{};
};

Timers &TheTimers()
{
    static Timers *t = [] {
        CHECK(ZelOsInitialize() && ZelRandomInitialize() && ZelProtocolStackInitialize());
        auto *made = new Timers();
        CHECK(ZelTimerManagerConstruct(&made->manager, 64, 1, ZelAllocatorGetDefault()) != nullptr);
        // No thread sleeps until the next expiry: RunFor executes the manager on the input's thread.
        ZelTimerManagerRegisterFirstExpiryCallback(&made->manager, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        return made;
    }();
    return *t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Timers &timers = TheTimers();
    ZelTimerManager *tm = &timers.manager;
    Run run;
    ZelProtocolStackParams params;
    if (size > 0 && (data[0] & 1) != 0) {
        ZelProtocolStackTransactionParamsConstructDefault(&params);
    } else {
        ZelProtocolStackParamsConstructDefault(&params);
    }
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelTransactionManager m;
    CHECK(ZelTransactionManagerConstruct(&m, &params, tm, a, a, a, a, Resend, Hold, &run) != nullptr);
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const int op = data[i] % 12;
        const bool flag = (data[i] & 0x80) != 0;
        const ZelTransactionId id = data[i + 1] % 8;
        const bool request = op == 0 || op == 3 || op == 5 || op == 6 || op == 7 || op == 9 || op == 10 || op == 11;
        const bool create = op == 0 || op == 1;
        ZelTransaction *t = ZelTransactionManagerGetTransaction(&m, id, request, create);
        if (t != nullptr) {
            if (op == 0 && t->state == ZEL_TRANSACTION_STATE_New && t->callback == nullptr) {
                ZelTransactionSetCallback(t, Outcome, &run);
                ++run.requests;
            }
            int response = 0;
            switch (op) {
            case 0:
                // With the flag the request is made and not sent yet: left new, for a wait for the
                // connection (and its time-out), a deferral or a queueing to act on.
                if (!flag) ZelTransactionSent(t);
                break;
            case 1: ZelTransactionOnRcvdRequest(t); break;
            case 2: ZelTransactionSent(t); break;
            case 3: ZelTransactionOnRcvdResponse(t, &response); break;
            case 4: ZelTransactionOnRcvdResponseAck(t); break;
            case 5: ZelTransactionSendFailed(t); break;
            case 6: ZelTransactionSendAcked(t, flag); break;
            case 7: ZelTransactionOnConnectComplete(t, flag); break;
            case 8: ZelTransactionIgnore(t); break;
            case 9: ZelTransactionWaitConnected(t); break;
            case 10: ZelTransactionQueued(t); break;
            default: ZelTransactionDefer(t); break;
            }
            ZelTransactionRemoveReference(t);
        }
        const int step = data[i + 1] >> 3;
        if (step != 0) timers.clock.RunFor(tm, ZelTime(1000000) << std::min(step - 1, 16));
    }
    ZelTransactionManagerShutdown(&m);
    CHECK(run.holds == 0);
    CHECK(run.callbacks <= run.requests);
    ZelTransactionManagerDestruct(&m);
    CHECK(ZelTimerManagerExecute(tm, 0) == ZEL_TIME_INFINITE);
    return 0;
}
