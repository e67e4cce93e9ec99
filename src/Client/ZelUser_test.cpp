// The client user: its settings after construction, the four-state login machine with every
// guard against a scripted service that reports from its own thread, the events passed to the
// application, the forwarding operations, and construction under refused allocations.
#include "Client/ZelUser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Client/ZelUser_test.h"
#include "Utils/ZelUtils.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace user_test {

using Lines = std::vector<std::string>;
using zeltest::UserOnScriptedService;

// The calls one login makes on the scripted service, in order. Tests compare whole vectors with
// ==, so a listener that is added, left out or moved fails them, and this list has to change
// together with the login code.
const Lines kRegistration = {
    "connection.SetListener(set)",      "contacts.SetListener(set)",          "SetAuxiliaryListener(set)",
    "SetFeccListener(set)",             "SetIncomingCallListener(set)",       "SetRoomInvitationListener(set)",
};
// The calls that end a login. The connection listener, registered first, goes last, but the order
// is not an exact mirror of kRegistration: the auxiliary listener comes before the FECC one in
// both lists.
const Lines kDrop = {
    "SetRoomInvitationListener(null)", "SetIncomingCallListener(null)", "SetAuxiliaryListener(null)",
    "SetFeccListener(null)",           "contacts.SetListener(null)",    "connection.SetListener(null)",
};

// Takes `a` by value and appends to that copy, so the shared constants stay as they are and calls
// can be nested: registration, then "Login", then the drop.
Lines Concat(Lines a, const Lines &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(UserOnScriptedService, ConstructionSettings)
{
    EXPECT_EQ(ZelUserGetState(&user), ZEL_USERSTATE_Idle);
    EXPECT_TRUE(user.iceEnabled);
    EXPECT_EQ(user.service, nullptr);
    EXPECT_STREQ(ZelStringCStr(&user.displayName), "");
    EXPECT_STREQ(ZelStringCStr(&user.stunServer), "");
    ZelLocation where;
    // No location has been set yet, so the answer is null and `where` must not be read. Once
    // hasLocation is true, the same call answers the address it was given, which is how a caller
    // tells the two cases apart.
    EXPECT_EQ(ZelUserGetLocation(&user, &where), nullptr);
    ASSERT_EQ(ZelVector_ZelIdentitySize(&user.identities), 1u);
    EXPECT_STREQ(ZelIdentityGetNameCStr(user.identities.begin), "TesmoTechnology");
    EXPECT_STREQ(ZelIdentityGetVersionCStr(user.identities.begin), ZelVersionGetString());
    ZelResourceManagerParameters defaults;
    ZelResourceManagerParametersConstructDefault(&defaults);
    // A bytewise comparison covers a parameter added later without a change here. Padding bytes,
    // if the struct has some, are compared as well.
    EXPECT_EQ(std::memcmp(&user.mediaParameters, &defaults, sizeof defaults), 0);
    EXPECT_EQ(ZelVector_ZelConnectionSize(&user.mediaConnections), 0u);
    EXPECT_EQ(ZelCodecRegistryGetCount(&user.codecRegistry), 0u);

    ASSERT_TRUE(ZelUserAddIdentity(&user, "Other", "1.0"));
    EXPECT_EQ(ZelVector_ZelIdentitySize(&user.identities), 2u);
    // Three different values, so that reading the wrong member shows: longitude is the second one,
    // hence the 2.5 expected below.
    user.location = {1.5, 2.5, 3.5};
    user.hasLocation = true;
    ASSERT_EQ(ZelUserGetLocation(&user, &where), &where);
    EXPECT_EQ(where.longitude, 2.5);
}

// The steps build on each other: the refused texts are tried while a valid server is stored, so
// the check after them can show that the old value survived in full.
TEST_F(UserOnScriptedService, TheStunServerIsSetClearedOrRefusedWhole)
{
    ASSERT_TRUE(ZelUserSetStunServer(&user, "stun.example:3479"));
    EXPECT_STREQ(ZelStringCStr(&user.stunServer), "stun.example:3479");
    // 99999 does not fit a port, which ends at 65535. The next text has a valid port, 1, but a
    // line break and more text behind it.
    EXPECT_FALSE(ZelUserSetStunServer(&user, "stun.example:99999"));
    EXPECT_FALSE(ZelUserSetStunServer(&user, "stun.example:1\r\nX"));
    EXPECT_STREQ(ZelStringCStr(&user.stunServer), "stun.example:3479"); // a refused text changes nothing
    ASSERT_TRUE(ZelUserSetStunServer(&user, ""));
    EXPECT_STREQ(ZelStringCStr(&user.stunServer), "");
    // A server is stored again first, so that clearing with null has something to clear; the empty
    // text before it had already left the setting empty.
    ASSERT_TRUE(ZelUserSetStunServer(&user, "[::1]:3478"));
    ASSERT_TRUE(ZelUserSetStunServer(&user, nullptr));
    EXPECT_STREQ(ZelStringCStr(&user.stunServer), "");
}

// The parameters are optional: null gives the defaults, as the fixture's user shows, while a given
// struct is checked and then copied into the user. The changed pixelsPerBit of 21 tells the
// caller's values from the defaults.
TEST(ZelUserConstruct, ParametersAreCopiedOrRefusedWhenTheManagerCannotRunOnThem)
{
    zeltest::InitializeClientOnce();
    ZelResourceManagerParameters p;
    ZelResourceManagerParametersConstructDefault(&p);
    p.pixelsPerBit = 21;
    ZelUser user;
    ASSERT_EQ(ZelUserConstruct(&user, nullptr, nullptr, &p, 7, ZelAllocatorGetDefault()), &user);
    EXPECT_EQ(user.mediaParameters.pixelsPerBit, 21u);
    EXPECT_EQ(user.userData, 7u);
    ZelUserDestruct(&user);

    ZelLogCapture log("all@ZelClient");
    // Pointers to members let one loop set a different word to zero in each round. Each round
    // starts from a new copy of the valid `p`, so exactly one value is bad and a refusal can only
    // come from that one.
    ZelUint32 ZelResourceManagerParameters::*zeroes[] = {&ZelResourceManagerParameters::minFrameRate,
                                                         &ZelResourceManagerParameters::frameRateStepDenominator,
                                                         &ZelResourceManagerParameters::cpuSamplePeriod};
    for (auto word : zeroes) {
        ZelResourceManagerParameters q = p;
        q.*word = 0;
        ZelLedgerAllocator ledger;
        EXPECT_EQ(ZelUserConstruct(&user, nullptr, nullptr, &q, 0, ledger), nullptr);
        // The check comes before the first allocation: the ledger sees no request at all, so a
        // refusal has nothing to give back. The refused user is not destructed either, and the
        // same variable is used again in the next round.
        EXPECT_EQ(ledger.requests(), 0u);
    }
    ZelResourceManagerParameters q = p;
    q.receiveMonitor.slowPeriod = 0;
    EXPECT_EQ(ZelUserConstruct(&user, nullptr, nullptr, &q, 0, ZelAllocatorGetDefault()), nullptr);
    // Three zeroed words in the loop and the zero slowPeriod of the receive monitor make four
    // refusals, each logged once.
    EXPECT_EQ(log.Count("Media parameters refused"), 4u);
}

// Runs the construction again and again with a ledger that refuses allocations. A round whose
// construction fails returns without destructing the user, so whatever was allocated before the
// refusal must already have been given back by the constructor itself.
TEST(ZelUserConstruct, EveryRefusedAllocationGivesEverythingBack)
{
    zeltest::InitializeClientOnce();
    // The interface monitor is shared by the process: one handle keeps it alive, so that the
    // users below only take references to it.
    ZelNetworkInterfaceManager keeper;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&keeper, ZelAllocatorGetDefault()), nullptr);
    // The callback does nothing; the handle is started only to hold the shared monitor. It is
    // destructed after the last round, since a monitor created inside a round would put its own
    // allocations among those being counted.
    ASSERT_TRUE(ZelNetworkInterfaceManagerImplementationStart(
        &keeper, [](ZelNetworkInterfaceManager *, const ZelVector_ZelNetworkInterface *, void *) {}, nullptr));
    int made = 0;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelUser user;
        if (ZelUserConstruct(&user, nullptr, nullptr, nullptr, 0, ledger) == nullptr) return;
        ++made;
        EXPECT_EQ(ZelVector_ZelIdentitySize(&user.identities), 1u);
        ZelUserDestruct(&user);
    });
    EXPECT_GE(rounds, 3u);
    // Just one round may get a complete user. A second one would mean that a refused allocation
    // went unnoticed and construction still reported success.
    EXPECT_EQ(made, 1);
    ZelNetworkInterfaceManagerDestruct(&keeper);
}

// Walks through the four states once: idle, logging in, logged in, logging out and back to idle.
// In each state the call that does not fit is made too, to show that it answers a code and leaves
// the state, the listeners and the use count alone.
TEST_F(UserOnScriptedService, LoginRegistersSixListenersAndEveryOtherStateAnswersOne)
{
    // The second number in loginComplete follows this flag: the line expected below is
    // "loginComplete(0,0)", while the tests that leave the flag alone see a 1 there.
    signaling.secure = false;
    ASSERT_EQ(ZelUserLogin(&user, signaling.service()), 0);
    EXPECT_EQ(signaling.Calls(), Concat(kRegistration, {"Login"}));
    EXPECT_EQ(signaling.Uses(), 1);
    EXPECT_EQ(ZelUserGetState(&user), ZEL_USERSTATE_LoggingIn);

    // Logging in: a second login and a logout change nothing.
    signaling.ClearCalls();
    // Login answers 1 in any state but idle, and Logout answers 2 in any state but logged in. Both
    // are decided by the user itself, as the empty call list shows.
    EXPECT_EQ(ZelUserLogin(&user, signaling.service()), 1);
    EXPECT_EQ(ZelUserLogout(&user), 2);
    EXPECT_TRUE(signaling.Calls().empty());
    EXPECT_EQ(signaling.Uses(), 1);

    signaling.FireLoginComplete(0);
    // The completion is delivered on the service's own thread. Without waiting for Drain, the
    // state and the recorded lines could be read before the callback has run.
    ASSERT_TRUE(signaling.Drain());
    EXPECT_EQ(ZelUserGetState(&user), ZEL_USERSTATE_LoggedIn);
    EXPECT_EQ(recorder.Lines(), Lines{"loginComplete(0,0)"});
    EXPECT_EQ(ZelUserLogin(&user, signaling.service()), 1);

    // Logging out: the logout holds a use of its own for the call only.
    EXPECT_EQ(ZelUserLogout(&user), 0);
    EXPECT_EQ(ZelUserGetState(&user), ZEL_USERSTATE_LoggingOut);
    // The count is back at 1, not 0: the use taken at login stays until the completion arrives,
    // because the listeners are still registered while logging out.
    EXPECT_EQ(signaling.Uses(), 1);
    EXPECT_EQ(ZelUserLogin(&user, signaling.service()), 1);
    EXPECT_EQ(ZelUserLogout(&user), 2);
    signaling.ClearCalls();
    signaling.FireLogoutComplete(0);
    ASSERT_TRUE(signaling.Drain());
    EXPECT_EQ(ZelUserGetState(&user), ZEL_USERSTATE_Idle);
    EXPECT_EQ(signaling.Calls(), kDrop);
    EXPECT_EQ(signaling.Uses(), 0);
    EXPECT_EQ(recorder.Lines(), (Lines{"loginComplete(0,0)", "logoutComplete(0)"}));
    EXPECT_EQ(ZelUserLogout(&user), 2);
}

// When the connection answers Login with an error, no completion follows, so ZelUserLogin has to
// undo the registration itself. The answer goes back to the caller unchanged.
TEST_F(UserOnScriptedService, ALoginTheConnectionRefusesLeavesTheUserIdleWithTheListenersDropped)
{
    for (int answer : {3, 1, 10}) {
        signaling.ClearCalls();
        signaling.loginAnswer = answer;
        EXPECT_EQ(ZelUserLogin(&user, signaling.service()), answer);
        EXPECT_EQ(ZelUserGetState(&user), ZEL_USERSTATE_Idle);
        EXPECT_EQ(signaling.Calls(), Concat(Concat(kRegistration, {"Login"}), kDrop)) << answer;
        EXPECT_EQ(signaling.Uses(), 0);
        EXPECT_EQ(signaling.ListenersSet(), 0);
    }
    // A new login starts at once.
    signaling.loginAnswer = 0;
    EXPECT_EQ(ZelUserLogin(&user, signaling.service()), 0);
    // Nothing was raised in the whole test: a refusal is told by the return value alone, and the
    // last login has been started but not completed.
    EXPECT_TRUE(recorder.Lines().empty());
}

TEST_F(UserOnScriptedService, AFailureReportedInsideLoginEndsTheLoginOnce)
{
    // The plug-in reports the failure before Login answers: the reference goes back once.
    signaling.loginAnswer = 3;
    // The completion is called directly, so it runs while ZelUserLogin is still waiting for the
    // connection's answer. Both the completion and the refused answer would end the login;
    // whichever comes second must find it already ended. A second drop would add six more calls to
    // the list compared below.
    signaling.duringLogin = [&] { ZelUserOnLoginComplete(&user.connectionListener, signaling.connection(), 7); };
    EXPECT_EQ(ZelUserLogin(&user, signaling.service()), 3);
    EXPECT_EQ(ZelUserGetState(&user), ZEL_USERSTATE_Idle);
    EXPECT_EQ(signaling.Uses(), 0);
    EXPECT_EQ(signaling.Calls(), Concat(Concat(kRegistration, {"Login"}), kDrop));
    // The two codes go separate ways: the 7 of the completion reaches the application, and the 3
    // answered by the connection reaches the caller of ZelUserLogin.
    EXPECT_EQ(recorder.Lines(), Lines{"loginComplete(7,1)"});
}

TEST_F(UserOnScriptedService, LoginResultsAndLogoutReasonsPassThrough)
{
    // Each failed result brings the user back to idle, so the next round can log in again without
    // a logout between them.
    for (int result = 1; result <= 10; ++result) {
        ASSERT_EQ(ZelUserLogin(&user, signaling.service()), 0);
        signaling.FireLoginComplete(result);
        ASSERT_TRUE(signaling.Drain());
        EXPECT_EQ(ZelUserGetState(&user), ZEL_USERSTATE_Idle);
        EXPECT_EQ(signaling.Uses(), 0);
    }
    Lines expected;
    for (int result = 1; result <= 10; ++result) expected.push_back("loginComplete(" + std::to_string(result) + ",1)");
    EXPECT_EQ(recorder.Lines(), expected);

    recorder.Clear();
    // The connection ends the login here without a call to ZelUserLogout; reason 0 is raised like
    // the others. The refused presence update shows that forwarding stops with the login.
    for (int reason = 0; reason <= 5; ++reason) {
        LogIn();
        signaling.FireLogoutComplete(reason);
        ASSERT_TRUE(signaling.Drain());
        EXPECT_EQ(ZelUserGetState(&user), ZEL_USERSTATE_Idle);
        EXPECT_EQ(signaling.Uses(), 0);
        EXPECT_FALSE(ZelUserUpdatePresence(&user, nullptr));
    }
    const Lines lines = recorder.Lines();
    // Six rounds record two lines each, a login and a logout. The logout of reason r is at index
    // 2r + 1, so reason 1 is at index 3.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[3], "logoutComplete(1)");
}

TEST_F(UserOnScriptedService, ALogoutWithoutCompletionIsIdleOnReturn)
{
    // The answer 2 is also what ZelUserLogout gives when nobody is logged in. The recorded
    // "Logout" call shows that this one came from the connection.
    for (int answer : {1, 2}) {
        LogIn();
        signaling.ClearCalls();
        signaling.logoutAnswer = answer;
        EXPECT_EQ(ZelUserLogout(&user), answer);
        EXPECT_EQ(ZelUserGetState(&user), ZEL_USERSTATE_Idle);
        EXPECT_EQ(signaling.Calls(), Concat({"Logout"}, kDrop));
        EXPECT_EQ(signaling.Uses(), 0);
    }
    const Lines lines = recorder.Lines();
    // No logoutComplete line: as the connection will not report a completion, the caller learns
    // the end of the login from the return value only.
    EXPECT_EQ(lines, (Lines{"loginComplete(0,1)", "loginComplete(0,1)"}));
}

TEST_F(UserOnScriptedService, ALateSuccessAfterALogoutCompletionIsDropped)
{
    ZelLogCapture log("all@ZelClient");
    ASSERT_EQ(ZelUserLogin(&user, signaling.service()), 0);
    // The connection is lost while the login is still under way, so the user goes from logging in
    // straight to idle and the application hears logoutComplete without a loginComplete before it.
    signaling.FireLogoutComplete(1);
    ASSERT_TRUE(signaling.Drain());
    EXPECT_EQ(ZelUserGetState(&user), ZEL_USERSTATE_Idle);
    // The connection's late success reaches the user directly: it was unregistered.
    ZelUserOnLoginComplete(&user.connectionListener, signaling.connection(), 0);
    // A success counts only while logging in. Taken here, it would leave a user logged in with no
    // listeners registered and no use of the service held.
    EXPECT_EQ(ZelUserGetState(&user), ZEL_USERSTATE_Idle);
    EXPECT_EQ(recorder.Lines(), Lines{"logoutComplete(1)"});
    EXPECT_EQ(log.Count("Login success dropped"), 1u);
    EXPECT_EQ(signaling.Uses(), 0);
}

TEST_F(UserOnScriptedService, DestructionWhileLoggedInDropsTheListenersAndTheService)
{
    LogIn();
    signaling.ClearCalls();
    ZelUserDestruct(&user);
    made = false;
    // Destruction only takes the listeners off: the list has no "Logout", so an application that
    // wants the connection to log out must do that first.
    EXPECT_EQ(signaling.Calls(), kDrop);
    EXPECT_EQ(signaling.Uses(), 0);
}

TEST_F(UserOnScriptedService, ConnectionAndServiceEventsReachTheApplication)
{
    LogIn();
    // LogIn has left its own loginComplete line, which would otherwise stand at the head of the
    // events compared below.
    recorder.Clear();
    ZelSignalingCredentials credentials;
    ASSERT_NE(ZelSignalingCredentialsConstructForAccessToken(&credentials, "token", "app", ZelAllocatorGetDefault()), nullptr);
    signaling.FireCredentials(&credentials);
    ZelSignalingCredentialsDestruct(&credentials);
    signaling.FireWatchdogExpired();
    signaling.FireConnectionStatus(4);
    signaling.FireAuxiliary1(1, 2);
    signaling.FireAuxiliary2(3, 4, 5);
    static const char kCommand[] = "pan";
    signaling.FireFecc(kCommand);
    ASSERT_TRUE(signaling.Drain());
    EXPECT_EQ(recorder.Lines(), (Lines{"credentialsReceived(3)", "signalingWatchdogExpired", "connectionStatusChanged(4)",
                                       "auxiliaryEvent1(1,2)", "auxiliaryEvent2(3,4,5)", "feccCommandReceived(pan)"}));

    // An unset slot raises nothing.
    recorder.Clear();
    // The slot is changed after Drain, when none of the fired events is still running on the other
    // thread and reading it.
    user.callbacks.connectionStatusChanged = nullptr;
    signaling.FireConnectionStatus(4);
    ASSERT_TRUE(signaling.Drain());
    EXPECT_TRUE(recorder.Lines().empty());

    // A session no call can be built on is refused as a call that could not be made.
    EXPECT_EQ(signaling.FireIncomingCall(nullptr), 5);
}

// The caller owns the result and must destruct it. The id string can be destructed here because
// the contact keeps its own text. The check is an EXPECT because a fatal gtest assertion may only
// be used in a function returning void.
ZelContact MakeContact(const char *id)
{
    ZelString s;
    ZelStringConstructCStr(&s, id, ZelAllocatorGetDefault());
    ZelContact c;
    EXPECT_NE(ZelContactConstruct(&c, &s, ZelAllocatorGetDefault()), nullptr);
    ZelStringDestruct(&s);
    return c;
}

TEST_F(UserOnScriptedService, ContactListsAreRaisedOneByOneInOrder)
{
    LogIn();
    recorder.Clear();
    ZelVector_ZelContact contacts;
    ZelVector_ZelContactConstruct(&contacts, ZelAllocatorGetDefault());
    for (const char *id : {"ann", "bob"}) {
        ZelContact c = MakeContact(id);
        ASSERT_TRUE(ZelVector_ZelContactPushBack(&contacts, &c));
        // The vector holds a copy of its own, so the local contact is destructed in each round;
        // the strings below are handled the same way.
        ZelContactDestruct(&c);
    }
    ZelVector_ZelString removed;
    ZelVector_ZelStringConstruct(&removed, ZelAllocatorGetDefault());
    for (const char *id : {"cy", "dee"}) {
        ZelString s;
        ZelStringConstructCStr(&s, id, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelVector_ZelStringPushBack(&removed, &s));
        ZelStringDestruct(&s);
    }
    signaling.FireContactsReceived(&contacts, &removed);
    // Either list may be null and then adds nothing. Of the eight lines expected, the first call
    // gives four, this one none, the next one the two removals, and eve and fay one each. Within a
    // call the updates come before the removals.
    signaling.FireContactsReceived(nullptr, nullptr);
    signaling.FireContactsReceived(nullptr, &removed);
    ZelContact eve = MakeContact("eve");
    signaling.FireContactUpdated(&eve);
    ZelContactDestruct(&eve);
    signaling.FireContactRemoved("fay");
    ASSERT_TRUE(signaling.Drain());
    EXPECT_EQ(recorder.Lines(),
              (Lines{"rosterContactUpdated(ann)", "rosterContactUpdated(bob)", "rosterContactRemoved(cy)", "rosterContactRemoved(dee)",
                     "rosterContactRemoved(cy)", "rosterContactRemoved(dee)", "rosterContactUpdated(eve)", "rosterContactRemoved(fay)"}));

    // With the update slot unset, a list raises only its removals.
    recorder.Clear();
    user.callbacks.rosterContactUpdated = nullptr;
    signaling.FireContactsReceived(&contacts, &removed);
    ASSERT_TRUE(signaling.Drain());
    EXPECT_EQ(recorder.Lines(), (Lines{"rosterContactRemoved(cy)", "rosterContactRemoved(dee)"}));
    // The lists are destructed only after the last Drain, so they outlive the events that were
    // fired with them.
    ZelVector_ZelContactDestruct(&contacts);
    ZelVector_ZelStringDestruct(&removed);
}

// What the completion callback saw. The initial -100 is none of the results the test hands in, so
// a callback that never ran cannot pass for one that did.
struct ContactAnswer {
    int calls = 0;
    int result = -100;
    std::string id;
};

// Copies the id while the callback runs, so the test does not depend on the contact afterwards. A
// failed request brings a null contact, which is recorded as an empty id.
void OnContact(ZelUser *, const ZelContact *contact, ZelInt result, void *data)
{
    auto *a = static_cast<ContactAnswer *>(data);
    ++a->calls;
    a->result = result;
    a->id = contact != nullptr ? ZelStringCStr(&contact->id) : "";
}

// The user allocates from a ledger, which makes the small record kept for each pending request
// visible: it has to be there between request and completion, and be gone after the completion or
// a refusal.
TEST(ZelUserGetContact, ResultsBeyondFourReadAsThreeAndARefusedRequestKeepsNothing)
{
    zeltest::InitializeClientOnce();
    zeltest::ScriptedSignalingService signaling;
    ZelLedgerAllocator ledger;
    ZelNetworkInterfaceManager keeper; // keeps the shared monitor off the ledger
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&keeper, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelNetworkInterfaceManagerImplementationStart(
        &keeper, [](ZelNetworkInterfaceManager *, const ZelVector_ZelNetworkInterface *, void *) {}, nullptr));
    ZelUser user;
    ASSERT_NE(ZelUserConstruct(&user, nullptr, nullptr, nullptr, 0, ledger), nullptr);
    ZelString id;
    ZelStringConstructCStr(&id, "ann", ZelAllocatorGetDefault());
    ContactAnswer answer;
    EXPECT_FALSE(ZelUserGetContact(&user, &id, OnContact, &answer)); // not logged in
    EXPECT_TRUE(signaling.Calls().empty());

    ASSERT_EQ(ZelUserLogin(&user, signaling.service()), 0);
    signaling.FireLoginComplete(0);
    ASSERT_TRUE(signaling.Drain());
    // Taken after the login, so that what the user holds anyway is in the baseline and a pending
    // request shows as exactly one more.
    const std::size_t before = ledger.outstanding();
    ZelContact ann = MakeContact("ann");
    // Results 0 to 4 pass through unchanged, and values outside that range on either side read as
    // 3: 5 and 7 as well as -1.
    const struct {
        int given, seen;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 3}, {7, 3}, {-1, 3}};
    for (const auto &c : cases) {
        answer = {};
        ASSERT_TRUE(ZelUserGetContact(&user, &id, OnContact, &answer));
        EXPECT_EQ(ledger.outstanding(), before + 1) << "the completion record";
        ASSERT_TRUE(signaling.CompleteGetContact(c.given == 0 ? &ann : nullptr, c.given));
        // Read without a Drain: the callback has already run when CompleteGetContact returns.
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(answer.result, c.seen) << c.given;
        EXPECT_EQ(answer.id, c.given == 0 ? "ann" : "");
        EXPECT_EQ(ledger.outstanding(), before);
    }
    // Without a callback the record still goes back.
    ASSERT_TRUE(ZelUserGetContact(&user, &id, nullptr, nullptr));
    ASSERT_TRUE(signaling.CompleteGetContact(nullptr, 1));
    EXPECT_EQ(ledger.outstanding(), before);
    // A request the plug-in refuses has no completion: its record is not left behind.
    signaling.getContactAnswer = false;
    EXPECT_FALSE(ZelUserGetContact(&user, &id, OnContact, &answer));
    EXPECT_EQ(signaling.PendingGetContacts(), 0u);
    EXPECT_EQ(ledger.outstanding(), before);
    ZelContactDestruct(&ann);
    ZelStringDestruct(&id);
    ZelUserDestruct(&user);
    ZelNetworkInterfaceManagerDestruct(&keeper);
    // The user was destructed while still logged in, and the ledger must still come out even. `id`
    // and `ann` use the default allocator and do not count here.
    EXPECT_EQ(ledger.outstanding(), 0u);
    ASSERT_TRUE(signaling.Drain());
    EXPECT_EQ(signaling.Uses(), 0);
}

TEST_F(UserOnScriptedService, ForwardingOperationsRunOnlyWhileLoggedIn)
{
    ZelString who;
    ZelStringConstructCStr(&who, "zed", ZelAllocatorGetDefault());
    ZelContact zed = MakeContact("zed");
    ZelSearchQuery query{};
    ZelAdvancedSearchQuery advanced{};
    // Makes the ten calls and gives their results as "1" or "0". A braced list is evaluated from
    // left to right, so the recorded calls come in the same order as the results.
    auto all = [&] {
        return Lines{std::to_string(ZelUserUpdatePresence(&user, nullptr)), std::to_string(ZelUserAllowSubscriber(&user, &who)),
                     std::to_string(ZelUserBlockSubscriber(&user, &who)), std::to_string(ZelUserAddRosterContact(&user, &zed)),
                     std::to_string(ZelUserRemoveRosterContact(&user, &zed)), std::to_string(ZelUserSearchUsers(&user, &query, 5, 10)),
                     std::to_string(ZelUserSendSearchRequest(&user, &advanced, 0, 20)),
                     std::to_string(ZelUserCreateCallSession(&user, &who) != nullptr),
                     std::to_string(ZelUserCreateRoom(&user, &who, nullptr, nullptr) != nullptr),
                     std::to_string(ZelUserGetRoom(&user, &who) != nullptr)};
    };
    const Lines refused(10, "0");
    EXPECT_EQ(all(), refused);
    ASSERT_EQ(ZelUserLogin(&user, signaling.service()), 0);
    EXPECT_EQ(all(), refused) << "logging in";
    signaling.FireLoginComplete(0);
    ASSERT_TRUE(signaling.Drain());
    signaling.ClearCalls();

    // The last three are "0" even when logged in because the scripted service hands out no session
    // or room. That they were forwarded shows only in the recorded calls below.
    EXPECT_EQ(all(), (Lines{"1", "1", "1", "1", "1", "1", "1", "0", "0", "0"}));
    EXPECT_EQ(signaling.Calls(), (Lines{"UpdatePresence", "AllowSubscriber(zed)", "BlockSubscriber(zed)", "AddRosterContact(zed)",
                                        "RemoveRosterContact(zed)", "SendRequest(5,10)", "SendRequestAdvanced(0,20)",
                                        "CreateCallSession(zed)", "CreateRoom(zed)", "GetRoom(zed)"}));
    // Compares addresses: the query structs reach the service as the caller's own objects, not as
    // copies.
    EXPECT_EQ(signaling.lastQuery, &query);
    EXPECT_EQ(signaling.lastAdvancedQuery, &advanced);
    // The interfaces' refusals come back; subscriber decisions have no answer.
    signaling.forwardAnswer = false;
    EXPECT_EQ(all(), (Lines{"0", "1", "1", "0", "0", "0", "0", "0", "0", "0"}));
    // A call to a peer without a text goes to the empty peer.
    signaling.ClearCalls();
    ZelString none;
    ZelStringConstructDefault(&none, ZelAllocatorGetDefault());
    EXPECT_EQ(ZelUserCreateCallSession(&user, &none), nullptr);
    EXPECT_EQ(signaling.Calls(), Lines{"CreateCallSession()"});
    // Each forwarding call has given back the use it took, the ones that ended in a refusal
    // included; what remains is the use held by the login.
    EXPECT_EQ(signaling.Uses(), 1);

    EXPECT_EQ(ZelUserLogout(&user), 0);
    EXPECT_EQ(all(), refused) << "logging out";
    signaling.FireLogoutComplete(0);
    ZelStringDestruct(&none);
    ZelContactDestruct(&zed);
    ZelStringDestruct(&who);
}

} // namespace user_test
