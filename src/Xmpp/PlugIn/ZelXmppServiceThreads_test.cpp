// The XMPP service's locks under threads: a listener cleared while messages arrive on another
// thread is never called once the clearing returned, and the membership map hands out and takes
// back references from several threads with every count balanced at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "common/ZelXsdTestDoc.h"

namespace {

// A chat listener that fails the test when it is called while not installed.
struct GuardedChatListener {
    // Has to stay the first member: Chat gets only a pointer to this table and casts it back to
    // the whole GuardedChatListener, which works only while both share one address.
    ZelSignalingAuxiliaryListener table = &kOps;
    // Raised before the listener is handed to the service and lowered only after the clearing call
    // has returned, so a call that finds it false came outside the permitted window.
    std::atomic<bool> installed{false};
    std::atomic<int> calls{0}, strays{0};
    static void Chat(ZelSignalingAuxiliaryListener *l, uintptr_t, uintptr_t)
    {
        auto *g = reinterpret_cast<GuardedChatListener *>(l);
        // Strays are counted here rather than asserted, because this runs on the delivering
        // thread; the test body checks the total after the join.
        if (!g->installed.load()) ++g->strays;
        ++g->calls;
    }
    static void Receipt(ZelSignalingAuxiliaryListener *, uintptr_t, uintptr_t, uintptr_t) {}
    static constexpr ZelSignalingAuxiliaryListenerOps kOps = {Chat, Receipt};
};

// A membership whose count is changed from several threads.
struct SharedMembership {
    // First member for the same reason as the listener's table: Of() casts the membership pointer
    // straight back to the enclosing object.
    ZelXmppMembership membership{};
    // Starts at 1 for the reference the test itself holds. Reaching zero frees nothing, so the
    // object can live on the stack and an imbalance shows up as a wrong number.
    std::atomic<int> refs{1};
    SharedMembership();
    static SharedMembership *Of(ZelXmppMembership *m) { return reinterpret_cast<SharedMembership *>(m); }
};
const ZelXmppMembershipOps kSharedMembershipOps = {[](ZelXmppMembership *m) { ++SharedMembership::Of(m)->refs; },
                                                   [](ZelXmppMembership *m) { --SharedMembership::Of(m)->refs; },
                                                   [](ZelXmppMembership *, const ZelXmppPresence *) {},
                                                   [](ZelXmppMembership *, const ZelXmppMessage *) {},
                                                   [](ZelXmppMembership *, const ZelXmppIq *, ZelXmppIq *) {}};
// Defined after the table because it needs the table's address, while the table's lambdas need the
// complete SharedMembership type.
SharedMembership::SharedMembership() { membership.ops = &kSharedMembershipOps; }

class ThreadsXmppService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelXmppInitialize());
        ASSERT_TRUE(bed_.up());
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), bed_.T()));
        // Set only once registration has succeeded. A failing ASSERT leaves SetUp at once and
        // TearDown still runs, so the flags tell it which steps to undo.
        registered_ = true;
        ASSERT_NE(ZelTimerLoopConstruct(&loop_, "XmppServiceTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()), nullptr);
        loopUp_ = true;
        ZelUri uri;
        ASSERT_NE(ZelUriConstructFromString(&uri, "xmpp://127.0.0.1:5222", ZelAllocatorGetDefault()), nullptr);
        ZelSignalingCredentials credentials;
        ASSERT_NE(ZelSignalingCredentialsConstruct(&credentials, "alice@localhost", "x", ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr,
                                                   ZelAllocatorGetDefault()),
                  nullptr);
        service_ = ZelXmppServiceConstruct(&uri, nullptr, &credentials, nullptr, "TesmoUser", ZEL_XMPPSERVICEROLE_Client,
                                           ZelTimerLoopGetTimerManager(&loop_), ZelAllocatorGetDefault());
        // Both locals are destroyed before the assertion on service_, so they are released even
        // when construction returned null.
        ZelSignalingCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        ASSERT_NE(service_, nullptr);
    }
    void TearDown() override
    {
        // The service goes first, since it was given the timer manager of loop_, which is
        // destructed next.
        if (service_ != nullptr) ZelXmppServiceRemoveReference(service_);
        if (loopUp_) ZelTimerLoopDestruct(&loop_);
        if (registered_) ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), bed_.T());
        ZelXmppUninitialize();
    }

    zeltest::TlsBed bed_;
    bool registered_ = false, loopUp_ = false;
    ZelTimerLoop loop_{};
    ZelXmppService *service_ = nullptr;
};

TEST_F(ThreadsXmppService, ClearedListenerIsNeverCalledAgain)
{
    GuardedChatListener listener;
    zeltest::XsdDoc doc(&ZelXmppClientMessageSchema,
                        "<message xmlns='jabber:client' from='bob@localhost/r' type='chat'><body>hi</body></message>",
                        ZelAllocatorGetDefault(), true, ZEL_XSDPARSERFLAG_TreatSeqAsAll);
    ASSERT_NE(doc.root, nullptr);
    std::atomic<bool> done{false};
    // Stands in for the socket's reader by calling the stanza handler directly, delivering the
    // same parsed message over and over until done is set.
    std::thread socket([&] {
        while (!done.load())
            service_->stanzaHandler.ops->MessageReceived(&service_->stanzaHandler, doc.as<ZelXmppMessage>());
    });
    ZelSignalingService *i = ZelXmppServiceGetInterface(service_);
    for (int n = 0; n < 200; ++n) {
        // The flag goes up before the listener is set, since a message may arrive before
        // SetAuxiliaryListener even returns.
        listener.installed = true;
        i->ops->SetAuxiliaryListener(i, &listener.table);
        // Rounds 0, 20, 40 up to 180 wait for one more call than this snapshot, which guarantees
        // real deliveries. The other 190 rounds clear at once, so that clearing often races with a
        // delivery.
        const int before = listener.calls.load();
        while (listener.calls.load() == before && n % 20 == 0) std::this_thread::yield(); // now and then: one call at least
        // This has to wait out a call already under way; otherwise Chat could read the flag after
        // the next line lowers it and count a stray.
        i->ops->SetAuxiliaryListener(i, nullptr);
        listener.installed = false; // from here on a call would be a stray
    }
    // Must precede the join, as the delivering thread loops until it sees this. The counters are
    // read only after it has ended.
    done = true;
    socket.join();
    EXPECT_EQ(listener.strays.load(), 0);
    EXPECT_GT(listener.calls.load(), 0);
}

TEST_F(ThreadsXmppService, MembershipReferencesBalanceAcrossThreads)
{
    SharedMembership lobby;
    ZelString jid;
    ZelStringConstructCStr(&jid, "lobby@muc.localhost", ZelAllocatorGetDefault());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it; everything else is shared
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int n = 0; n < 300; ++n) {
                // Thread 0 adds and removes the entry 300 times while the other three look it up,
                // 900 times in all. A null result is normal and means the lookup fell between a
                // removal and the next add.
                if (t == 0) {
                    ZelXmppServiceAddMembership(service_, &lobby.membership, &jid);
                    ZelXmppServiceRemoveMembership(service_, &lobby.membership, &jid);
                } else if (ZelXmppMembership *m = ZelXmppServiceFindMembership(service_, &jid)) {
                    // A found membership comes with a reference for the caller, so each successful
                    // lookup is paired with one release.
                    m->ops->RemoveReference(m);
                }
            }
        });
    }
    for (auto &t : threads) t.join();
    ZelXmppServiceStop(service_);
    // Only the initial reference may be left: 2 would mean one was never given back, 0 that one
    // was released twice.
    EXPECT_EQ(lobby.refs.load(), 1);
    ZelStringDestruct(&jid);
}

} // namespace
