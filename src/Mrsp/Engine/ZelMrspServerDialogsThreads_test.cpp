// The dialogs peers open with us, ended from both sides at once: the peer's unsubscribe or
// unregister on a protocol thread against the owner's terminate on its own. Each ends once:
// its handler hears of it at most once, it leaves the stack's tables once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Mrsp/Engine/ZelMrspServerDialogs.h"
#include "Mrsp/Engine/ZelMrspSignalingStackInternal.h"
#include "Os/ZelMemory.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace mrsp_server_dialogs_threads_test {
namespace {

// A stack whose one peer is reached through a tunnel that refuses every packet: nothing is sent,
// a terminate's send fails at once.
struct Bed {
    // The stack is constructed with the address of this timer manager, so the timers are
    // constructed before it and destructed after it.
    ZelTimerManager timers{};
    ZelMrspSignalingStack stack{};
    ZelRemoteEntity *remote = nullptr;
    struct Tunnel {
        ZelRemoteEntityTunnel base;
    };
    // The first function answers false for whatever it is handed, which makes a terminate's send
    // fail on the spot. The second frees the Tunnel; base is its first member, so the pointer to
    // base is also the pointer that new returned.
    static constexpr ZelRemoteEntityTunnelOps kOps = {
        [](ZelRemoteEntityTunnel *, const char *, ZelUint, ZelVector_ZelTransactionPtr *) -> ZelBool { return false; },
        [](ZelRemoteEntityTunnel *t) { delete reinterpret_cast<Tunnel *>(t); }};
    Bed()
    {
        EXPECT_TRUE(ZelMrspEngineInitialize());
        EXPECT_NE(ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetDefault()), nullptr);
        // Nothing in the bed runs this timer manager, so the callback that tells of a first expiry
        // is an empty one.
        ZelTimerManagerRegisterFirstExpiryCallback(&timers, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        EXPECT_NE(ZelMrspSignalingStackConstruct(&stack, &timers, ZelAllocatorGetDefault()), nullptr);
        ZelProtocolStackParams params;
        ZelProtocolStackParamsConstructDefault(&params);
        EXPECT_TRUE(ZelProtocolStackAddTunnel(&stack.protocolStack, "mrsp:me@t", &params,
                                              [](ZelRemoteEntity *, void *, ZelAllocator *) { return &(new Tunnel{{&kOps}})->base; }));
        EXPECT_TRUE(ZelMrspSignalingStackStart(&stack));
        // This reference is the bed's own and is shared by the rounds of a test; the destructor
        // gives it back.
        remote = ZelProtocolStackCreateRemoteForTunnel(&stack.protocolStack, "mrsp:peer@t", nullptr);
        EXPECT_NE(remote, nullptr);
    }
    ~Bed()
    {
        // Our reference goes first, because the wait below is for a remote count of zero and a
        // reference still held would keep the peer in the table. The stack is destructed only
        // after that wait.
        ZelRemoteEntityRemoveReference(remote);
        ZelMrspSignalingStackStop(&stack);
        EXPECT_TRUE(zeltest::WaitUntil([&] { return ZelProtocolStackGetRemoteCount(&stack.protocolStack) == 0; }));
        ZelMrspSignalingStackDestruct(&stack);
        ZelTimerManagerDestruct(&timers);
        ZelMrspEngineUninitialize();
    }
    // A command of the body's kind, as the peer would send it for our dialog, and its reply.
    template <class Body>
    static void Process(ZelMrspDialog *d, const Body *body, ZelMrspCommandBody *(*wrap)(ZelMrspCommandBody *, const Body *, ZelAllocator *))
    {
        // The handler is called directly on the calling thread, which lets a test choose the
        // thread the peer speaks on. A failed ASSERT returns from this function alone, so the
        // callers check the dialog's state afterwards.
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelMrspCommandBody b;
        ASSERT_NE(wrap(&b, body, a), nullptr);
        ZelMrspCommand c;
        ASSERT_NE(ZelMrspCommandConstructWithBody(&c, &b, a), nullptr);
        ZelMrspReply reply;
        // The reply starts as a 200 and is built on the command, so it is destructed before the
        // command, and the command before the body it was made from.
        ASSERT_NE(ZelMrspReplyConstruct(&reply, &ZelMrspCommandGetImpl_(&c)->base, 200, a), nullptr);
        d->commandHandler->ProcessCommand(d, "mrsp:peer@t", &c, &reply);
        ZelMrspDialogCommandProcessed(d);
        ZelMrspReplyDestruct(&reply);
        ZelMrspCommandDestruct(&c);
        ZelMrspCommandBodyDestruct(&b);
    }
};

// base comes first, so the handler pointer the subscription gives back can be cast to the Taker.
// The counter is atomic because the end may be reported on either of the two racing threads.
struct Taker {
    ZelMrspSubscriptionHandler base{nullptr, Unsubscribed};
    std::atomic<int> ended{0};
    // Accepts each subscription: handing over a handler together with code 0 is what makes it
    // active.
    static void Hook(void *data, ZelMrspServerSubscription *, ZelMrspSubscriptionHandler **handler, const ZelString *, const ZelString *,
                     const ZelMrspSubscribe *, ZelUint32 *code)
    {
        *handler = &static_cast<Taker *>(data)->base;
        *code = 0;
    }
    static void Unsubscribed(ZelMrspSubscriptionHandler *h, ZelMrspServerSubscription *, const ZelString *, const ZelString *,
                             const ZelVector_ZelString *)
    {
        reinterpret_cast<Taker *>(h)->ended.fetch_add(1);
    }
};

// Races the two ways a subscription can end. One run shows only one interleaving, so the race is
// repeated 50 times on the same stack, with a new subscription each time.
TEST(ThreadsMrspServerSubscription, ThePeersUnsubscribeAndOurTerminateEndItOnce)
{
    Bed bed;
    Taker taker;
    ZelMrspSignalingStackSetSubscriptionHook_(&bed.stack, Taker::Hook, &taker);
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelMrspSubscribe sub;
    ASSERT_NE(ZelMrspSubscribeConstructDefault(&sub, a), nullptr);
    ASSERT_NE(ZelMrspSubscribeSetPackageCStr(&sub, "participant"), nullptr);
    ZelMrspUnsubscribe unsub;
    ASSERT_NE(ZelMrspUnsubscribeConstructDefault(&unsub, a), nullptr);
    for (int round = 0; round < 50; ++round) {
        ZelMrspServerSubscription *s = ZelMrspServerSubscriptionCreate(ZelMrspSignalingStackTakeDialogId(&bed.stack), bed.remote, &bed.stack, a);
        ASSERT_NE(s, nullptr);
        // Puts the dialog in the stack's table. The count of 0 checked after the race shows that
        // whichever side won took it out again.
        ASSERT_TRUE(ZelMrspSignalingStackInsertDialog(&bed.stack, &s->dialog));
        // Runs on the test's own thread before the race, so that both threads start from an active
        // subscription.
        Bed::Process(&s->dialog, &sub, ZelMrspCommandBodyConstructWithSubscribe);
        ASSERT_EQ(ZelMrspServerSubscriptionGetState(s), ZelUint32(ZEL_MRSPSERVERSUBSCRIPTION_Active));
        // The counter runs on through the rounds, so each round compares with its own start: round
        // 0 expects 1, round 7 expects 8.
        const int before = taker.ended.load();
        // Holds both threads back until they exist, so that they set off as close together as
        // possible.
        zeltest::Gate go;
        std::thread peer([&] {
            go.Wait();
            Bed::Process(&s->dialog, &unsub, ZelMrspCommandBodyConstructWithUnsubscribe);
        });
        std::thread owner([&] {
            go.Wait();
            ZelMrspServerSubscriptionTerminate(s);
        });
        go.Open();
        peer.join();
        owner.join();
        // Exactly one more: a subscription's handler hears of the end whichever side caused it.
        EXPECT_EQ(taker.ended.load(), before + 1);
        EXPECT_EQ(ZelMrspServerSubscriptionGetState(s), ZelUint32(ZEL_MRSPSERVERSUBSCRIPTION_Ended));
        EXPECT_EQ(ZelMrspSignalingStackGetDialogCount(&bed.stack), 0u);
        // Create's reference is the test's. It keeps the object readable after it has left the
        // table, and it may go only once both threads have been joined, since they use the bare
        // pointer.
        ZelRefCountedRelease(&s->ref);
    }
    ZelMrspUnsubscribeDestruct(&unsub);
    ZelMrspSubscribeDestruct(&sub);
    // The taker is declared after the bed and therefore destroyed before it, so the stack must not
    // keep its address.
    ZelMrspSignalingStackSetSubscriptionHook_(&bed.stack, nullptr, nullptr);
}

// Accepts each registration and names the users user-0, user-1 and so on, so that each round
// registers a different one. base is first for the cast back from the handler pointer.
struct Registrar {
    ZelMrspRegistrationHandler base{Register, Unregistered, nullptr, nullptr};
    std::atomic<int> next{0};
    std::atomic<int> unregistered{0};
    static ZelUint32 Register(ZelMrspRegistrationHandler *h, ZelMrspServerRegistration *, const ZelSignalingCredentials *, ZelString *userId,
                              ZelMrspRegistrationTokens *)
    {
        ZelStringAssignFormatted(userId, "user-%d", reinterpret_cast<Registrar *>(h)->next.fetch_add(1));
        return 0;
    }
    static void Unregistered(ZelMrspRegistrationHandler *h, ZelMrspServerRegistration *, const ZelString *)
    {
        reinterpret_cast<Registrar *>(h)->unregistered.fetch_add(1);
    }
};

// The same race for a registration, which stands in two tables of the stack, dialogs and
// registrations, and has to leave both.
TEST(ThreadsMrspServerRegistration, ThePeersUnregisterAndOurTerminateEndItOnce)
{
    Bed bed;
    Registrar registrar;
    ZelMrspSignalingStackSetRegistrationHandler_(&bed.stack, &registrar.base);
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelMrspRegister reg;
    ASSERT_NE(ZelMrspRegisterConstruct(&reg, a), nullptr);
    ZelMrspUnregister unreg;
    ASSERT_NE(ZelMrspUnregisterConstruct(&unreg, a), nullptr);
    for (int round = 0; round < 50; ++round) {
        ZelMrspServerRegistration *r =
            ZelMrspServerRegistrationCreate(ZelMrspSignalingStackTakeDialogId(&bed.stack), bed.remote, "mrsp:peer@t", &bed.stack, a);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(ZelMrspSignalingStackInsertDialog(&bed.stack, &r->dialog));
        Bed::Process(&r->dialog, &reg, ZelMrspCommandBodyConstructWithRegister);
        ASSERT_EQ(ZelMrspServerRegistrationGetState(r), ZelUint32(ZEL_MRSPSERVERREGISTRATION_Registered));
        // Shows that the registration entered its second table, so that the zero expected after
        // the race means a removal.
        ASSERT_EQ(ZelMrspSignalingStackGetRegistrationCount(&bed.stack), 1u);
        const int before = registrar.unregistered.load();
        zeltest::Gate go;
        std::thread peer([&] {
            go.Wait();
            Bed::Process(&r->dialog, &unreg, ZelMrspCommandBodyConstructWithUnregister);
        });
        std::thread owner([&] {
            go.Wait();
            ZelMrspServerRegistrationTerminate(r, 1); // the tunnel refuses it: it ends here
        });
        go.Open();
        peer.join();
        owner.join();
        // Told only when the unregister was the one that ended it.
        EXPECT_LE(registrar.unregistered.load(), before + 1);
        // Who won decides whether the handler was told, but the final state and both emptied
        // tables are the same either way.
        EXPECT_EQ(ZelMrspServerRegistrationGetState(r), ZelUint32(ZEL_MRSPSERVERREGISTRATION_Ended));
        EXPECT_EQ(ZelMrspSignalingStackGetDialogCount(&bed.stack), 0u);
        EXPECT_EQ(ZelMrspSignalingStackGetRegistrationCount(&bed.stack), 0u);
        ZelRefCountedRelease(&r->ref);
    }
    ZelMrspUnregisterDestruct(&unreg);
    ZelMrspRegisterDestruct(&reg);
    // Clears the handler while the registrar still exists; the bed outlives it.
    ZelMrspSignalingStackSetRegistrationHandler_(&bed.stack, nullptr);
}

} // namespace
} // namespace mrsp_server_dialogs_threads_test
