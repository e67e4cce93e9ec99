// The roster and presence over the real road: two users, each of its own endpoint, signed in to a Prosody of
// the test's own; one adds the other, who admits it; the added user's presence and status
// reach the first, whose roster then holds it (and never itself); a contact look-up answers,
// and a removal takes the contact out again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "Client/ZelClient.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoUserRoster.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"
#include "xmpp/ZelProsodyTest.h"
#include "xmpp/ZelRemoteDetached.h"

namespace tesmo_user_roster_test {

TesmoUserImpl *Impl(const TesmoUser *u) { return static_cast<TesmoUserImpl *>(ZelSharedPtrGet(u)); }
std::string S(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : "(null)"; }
std::string Who(const TesmoUser *user) { return static_cast<const char *>(TesmoUserGetUserData(user)); }

// What the users heard, in order: "alice login 0", "alice update bob@localhost 3 at lunch 4".
zeltest::HeardEvents gHeard;

void OnLogin(TesmoUser *user, TesmoUserLoginResult result, ZelBool) { gHeard.Add(Who(user) + " login " + std::to_string(result)); }
void OnLoggedOut(TesmoUser *user, TesmoUserLogoutReason reason) { gHeard.Add(Who(user) + " logout " + std::to_string(reason)); }
void OnSelf(TesmoUser *, const TesmoContact *) {}
void OnUpdate(TesmoUser *user, const TesmoContact *c)
{
    gHeard.Add(Who(user) + " update " + S(&c->id) + " " + std::to_string(c->presenceState) + " " + S(&c->presenceStatus) + " " +
               std::to_string(c->subscriptionState) + " " + std::to_string(c->publicationState));
}
// The roster as the callback sees it: the change is already in it.
std::string RosterOf(TesmoUser *user)
{
    ZelVector_TesmoContact roster;
    ZelVector_TesmoContactConstruct(&roster, ZelAllocatorGetDefault());
    TesmoUserGetCurrentRoster(user, &roster);
    std::string out;
    for (const TesmoContact *c = roster.begin; c != roster.end; ++c) out += " " + S(&c->id);
    ZelVector_TesmoContactDestruct(&roster);
    return out.empty() ? " (empty)" : out;
}
void OnRemove(TesmoUser *user, const ZelString *id) { gHeard.Add(Who(user) + " remove " + S(id) + " roster" + RosterOf(user)); }
void OnContact(TesmoUser *user, const TesmoContact *c, TesmoUserGetContactResult result)
{
    gHeard.Add(Who(user) + " contact " + S(&c->id) + " " + std::to_string(result));
}

struct Text {
    explicit Text(const char *text) { ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault()); }
    ~Text() { ZelStringDestruct(&s); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ZelString s;
};

class TesmoUserRosterProsody : public zeltest::ProsodyTest {
protected:
    void SetUp() override
    {
        gHeard.Clear();
        zeltest::ProsodyTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The application's own count: its last uninitialise waits for the library's threads.
        ASSERT_TRUE(TesmoEndpointInitialize());
        initialized_ = true;
        for (int i = 0; i < 2; ++i) {
            ASSERT_NE(TesmoEndpointConstruct(&endpoints_[i], nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
            endpointUp_[i] = true;
            ASSERT_NE(TesmoUserConstruct(&users_[i], &endpoints_[i], nullptr), nullptr);
            up_[i] = true;
            TesmoUserSetUserData(&users_[i], const_cast<char *>(kNames[i]));
            ASSERT_TRUE(TesmoUserSetCA(&users_[i], nullptr, server->certPath().c_str(), nullptr));
            ASSERT_TRUE(TesmoUserRegisterContactEventListener(&users_[i], OnSelf, OnUpdate, OnRemove));
        }
    }
    void TearDown() override
    {
        // Each signed-in user's service is stopped on the endpoint's work thread and destroyed
        // once it lets go of its last holder, which may be after the user and the endpoint are
        // gone here: the test ends when both services are.
        ZelLogCapture log;
        const std::size_t services = std::size_t(loggedIn_[0]) + std::size_t(loggedIn_[1]);
        for (int i = 0; i < 2; ++i) {
            if (!up_[i]) continue;
            // No contact report runs past here (one in flight is waited for).
            EXPECT_TRUE(TesmoUserUnregisterContactEventListener(&users_[i]));
            if (loggedIn_[i] && TesmoUserLogout(&users_[i])) {
                EXPECT_TRUE(gHeard.WaitFor(std::string(kNames[i]) + " logout"));
                // The stack goes only once the server's close has reached the transport.
                ZelSignalingService *s = Impl(&users_[i])->service;
                if (s != nullptr && Impl(&users_[i])->xmppServiceHeld) {
                    auto *x = reinterpret_cast<ZelXmppService *>(reinterpret_cast<char *>(s) - offsetof(ZelXmppService, iface));
                    if (x->connection.remote != nullptr) EXPECT_TRUE(zeltest::WaitUntilRemoteDetached(x->connection.remote));
                }
            }
            ZelSharedPtrDestruct(&users_[i]);
        }
        for (int i = 0; i < 2; ++i)
            if (endpointUp_[i]) ZelSharedPtrDestruct(&endpoints_[i]);
        // A user whose last handle went inside a report of its service (the other user's
        // presence leaving, say) is destroyed on a teardown thread, and the endpoint with it:
        // the next test starts once that is done.
        ZelClientWaitForDeferredDestructions_();
        EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("Destructing ZelXmppService") == services; })) << [&] {
            std::string lines;
            for (const ZelCapturedRecord &r : log.records)
                if (r.message.find("XmppService") != std::string::npos || r.message.find("ransaction") != std::string::npos)
                    lines += r.threadName + ": " + r.message + "\n";
            return lines;
        }();
        // A report still under way on a socket thread may hold the last handles: only the last
        // uninitialise waits for their end and for the transports' threads.
        if (initialized_) TesmoEndpointUninitialize();
        zeltest::ProsodyTest::TearDown();
    }
    void LogIn(int i, const char *password)
    {
        const std::string address = std::string(kNames[i]) + "@localhost";
        ASSERT_TRUE(TesmoUserLogin(&users_[i], address.c_str(), password, "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut, nullptr,
                                   nullptr, nullptr));
        ASSERT_TRUE(gHeard.WaitFor(std::string(kNames[i]) + " login 0")) << gHeard.All() << server->log();
        loggedIn_[i] = true;
    }
    static constexpr const char *kNames[2] = {"alice", "bob"};
    TesmoEndpoint endpoints_[2];
    TesmoUser users_[2];
    bool initialized_ = false;
    bool up_[2] = {false, false}, loggedIn_[2] = {false, false}, endpointUp_[2] = {false, false};
};

TEST_F(TesmoUserRosterProsody, AnAddedContactWhoAdmitsTheUserShowsItsPresenceAndLeavesWithItsRemoval)
{
    LogIn(0, "wonderland");
    LogIn(1, "builder");
    TesmoUser *alice = &users_[0], *bob = &users_[1];
    const Text aliceText("alice@localhost"), bobText("bob@localhost");
    const ZelString &aliceId = aliceText.s, &bobId = bobText.s;

    // Each user's presence: the server hands others' presence only to sessions that gave theirs.
    ASSERT_TRUE(TesmoUserUpdatePresence(alice, TESMO_CONTACTPRESENCESTATE_Available, nullptr));
    ASSERT_TRUE(TesmoUserUpdatePresence(bob, TESMO_CONTACTPRESENCESTATE_Away, "at lunch"));
    ASSERT_TRUE(TesmoUserAddRosterContact(alice, &bobId));
    // Bob hears Alice ask to follow him (her publication state toward him awaits approval) and
    // admits her: his presence, with its status, reaches her.
    ASSERT_TRUE(gHeard.WaitFor("bob update alice@localhost 0  0 " + std::to_string(TESMO_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval)))
        << gHeard.All();
    ASSERT_TRUE(TesmoUserAllowSubscriber(bob, &aliceId));
    ASSERT_TRUE(gHeard.WaitFor("alice update bob@localhost " + std::to_string(TESMO_CONTACTPRESENCESTATE_Away) + " at lunch")) << gHeard.All();

    ZelVector_TesmoContact roster;
    ZelVector_TesmoContactConstruct(&roster, ZelAllocatorGetDefault());
    TesmoUserGetCurrentRoster(alice, &roster);
    ASSERT_EQ(ZelVector_TesmoContactSize(&roster), 1u) << gHeard.All();
    EXPECT_EQ(S(&roster.begin[0].id), "bob@localhost");
    ZelVector_TesmoContactClear(&roster);

    // The look-up of Bob's details answers (the server has no card for him: a contact of his
    // id alone, or his empty card).
    ASSERT_TRUE(TesmoUserGetContact(alice, &bobId, OnContact));
    ASSERT_TRUE(gHeard.WaitFor("alice contact bob@localhost ")) << gHeard.All();

    ASSERT_TRUE(TesmoUserRemoveRosterContact(alice, &bobId));
    ASSERT_TRUE(gHeard.WaitFor("alice remove bob@localhost roster (empty)")) << gHeard.All();
    TesmoUserGetCurrentRoster(alice, &roster);
    EXPECT_EQ(ZelVector_TesmoContactSize(&roster), 0u);
    ZelVector_TesmoContactDestruct(&roster);
    // The server answers a session's requests in order: once a later look-up is answered, so is
    // the removal's request, and no request of Alice's is left in flight for the logout.
    ASSERT_TRUE(TesmoUserGetContact(alice, &bobId, OnContact));
    ASSERT_TRUE(gHeard.WaitFor("alice contact bob@localhost ", 2)) << gHeard.All();
}

} // namespace tesmo_user_roster_test
