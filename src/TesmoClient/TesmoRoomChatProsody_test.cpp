// Chat through the public calls over the real road: alice and bob signed in to a Prosody of the
// test's own, both in one room of its multi-user chat. While the server is stopped (it reads
// nothing), alice's burst of large messages fills her connection's socket buffers and send queue;
// each message the queue has no room for is refused whole, and TesmoRoomSendMessage reports it
// as not sent. Once the server runs again, exactly the messages reported as sent reach bob.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "Client/ZelClient.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "common/ZelLogCapture.h"
#include "xmpp/ZelProsodyTest.h"

namespace tesmo_room_chat_prosody_test {

constexpr auto kPatience = std::chrono::seconds(30);

// One user's side: what its callbacks reported.
struct Side {
    int login = -1, loggedOut = -1, created = -1, entered = -1, exited = -1;
    bool hasRoom = false;
    TesmoRoom room{};
    std::vector<std::string> bodies; // the messages received, in order
};

std::mutex gMutex;
std::condition_variable gChanged;

template <typename F> void Change(F f)
{
    {
        std::lock_guard<std::mutex> lock(gMutex);
        f();
    }
    gChanged.notify_all();
}
template <typename P> bool WaitFor(P predicate)
{
    std::unique_lock<std::mutex> lock(gMutex);
    return gChanged.wait_for(lock, kPatience, predicate);
}
// Waits for `predicate` while `progress` keeps changing: a burst drains at the machine's pace, so
// only a patience in which nothing more arrives fails.
template <typename P, typename Q> bool WaitForWhileArriving(P predicate, Q progress)
{
    std::unique_lock<std::mutex> lock(gMutex);
    for (;;) {
        const auto seen = progress();
        if (!gChanged.wait_for(lock, kPatience, [&] { return predicate() || progress() != seen; })) return false;
        if (predicate()) return true;
    }
}

Side *Of(const TesmoUser *u) { return static_cast<Side *>(TesmoUserGetUserData(u)); }
Side *OfRoom(const TesmoRoom *r) { return static_cast<Side *>(TesmoRoomGetUserData(r)); }

void OnLogin(TesmoUser *u, TesmoUserLoginResult result, ZelBool) { Change([&] { Of(u)->login = int(result); }); }
void OnLoggedOut(TesmoUser *u, TesmoUserLogoutReason reason) { Change([&] { Of(u)->loggedOut = int(reason); }); }
void OnCreated(TesmoUser *u, TesmoRoom *room, TesmoUserRoomCreateResult result, const ZelString *)
{
    Side *s = Of(u);
    Change([&] {
        if (room != nullptr && !ZelSharedPtrIsEmpty(room) && !s->hasRoom) {
            s->hasRoom = ZelSharedPtrConstructCopy(&s->room, room) != nullptr;
            if (s->hasRoom) TesmoRoomSetUserData(&s->room, s);
        }
        s->created = int(result);
    });
}
void OnEntered(TesmoRoom *r, TesmoRoomEnterResult result)
{
    if (Side *s = OfRoom(r)) Change([&] { s->entered = int(result); });
}
void OnExited(TesmoRoom *r, TesmoRoomExitReason reason)
{
    if (Side *s = OfRoom(r)) Change([&] { s->exited = int(reason); });
}
void OnMessage(TesmoRoom *r, TesmoParticipant *, TesmoChatMessage *message)
{
    if (Side *s = OfRoom(r)) Change([&] { s->bodies.emplace_back(ZelStringCStr(&message->body)); });
}

class TesmoRoomChatProsody : public zeltest::ProsodyTest {
protected:
    void SetUp() override
    {
        zeltest::ProsodyTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(TesmoEndpointInitialize());
        initialized_ = true;
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        endpointUp_ = true;
        for (User *u : {&alice_, &bob_}) {
            ASSERT_NE(TesmoUserConstruct(&u->user, &endpoint_, nullptr), nullptr);
            u->up = true;
            TesmoUserSetUserData(&u->user, &u->side);
            ASSERT_TRUE(TesmoUserSetCA(&u->user, nullptr, server->certPath().c_str(), nullptr));
        }
    }
    void TearDown() override
    {
        for (User *u : {&alice_, &bob_}) {
            if (u->side.entered == 0 && TesmoRoomLeave(&u->side.room)) EXPECT_TRUE(WaitFor([&] { return u->side.exited >= 0; }));
        }
        for (User *u : {&alice_, &bob_}) {
            if (u->side.login == 0 && TesmoUserLogout(&u->user)) EXPECT_TRUE(WaitFor([&] { return u->side.loggedOut >= 0; }));
        }
        for (User *u : {&alice_, &bob_}) {
            if (u->side.hasRoom) ZelSharedPtrDestruct(&u->side.room);
            if (u->up) ZelSharedPtrDestruct(&u->user);
        }
        if (endpointUp_) ZelSharedPtrDestruct(&endpoint_);
        ZelClientWaitForDeferredDestructions_();
        if (initialized_) TesmoEndpointUninitialize();
        zeltest::ProsodyTest::TearDown();
    }

    struct User {
        TesmoUser user{};
        bool up = false;
        Side side;
    };

    // Logged in, in the room `roomId` of the server's multi-user chat, listening to its messages.
    void Enter(User *u, const char *jid, const char *password, const char *roomId)
    {
        ASSERT_TRUE(TesmoUserLogin(&u->user, jid, password, "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut, nullptr, nullptr,
                                   nullptr));
        ASSERT_TRUE(WaitFor([&] { return u->side.login >= 0; }));
        ASSERT_EQ(u->side.login, 0) << server->log();
        ASSERT_TRUE(TesmoUserCreateRoomWithId(&u->user, roomId, (std::string("key-") + jid).c_str(), OnCreated));
        ASSERT_TRUE(WaitFor([&] { return u->side.created >= 0; }));
        ASSERT_EQ(u->side.created, 0);
        ASSERT_TRUE(u->side.hasRoom);
        ASSERT_TRUE(TesmoRoomRegisterMessageEventListener(&u->side.room, OnMessage, nullptr, nullptr, nullptr));
        ASSERT_TRUE(TesmoRoomEnter(&u->side.room, OnEntered, OnExited));
        ASSERT_TRUE(WaitFor([&] { return u->side.entered >= 0; }));
        ASSERT_EQ(u->side.entered, 0) << server->log();
    }

    TesmoEndpoint endpoint_{};
    User alice_, bob_;
    bool initialized_ = false, endpointUp_ = false;
};

TEST_F(TesmoRoomChatProsody, AMessageTheFullSendQueueRefusesIsReportedNotSentAndEveryMessageReportedSentArrives)
{
    ASSERT_NO_FATAL_FAILURE(Enter(&alice_, "alice@localhost", "wonderland", "burst"));
    ASSERT_NO_FATAL_FAILURE(Enter(&bob_, "bob@localhost", "builder", "burst"));
    // Bob hears alice before the burst: he is in the room she sends to.
    ASSERT_TRUE(TesmoRoomSendMessage(&alice_.side.room, "before the burst"));
    ASSERT_TRUE(WaitFor([&] { return !bob_.side.bodies.empty(); }));
    Change([&] { bob_.side.bodies.clear(); });

    ZelLogCapture log;
    ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
    // Messages of 64 KiB with their numbers until five are refused (the socket's buffers and the
    // 10 MiB queue hold far fewer than the bound).
    const std::string filler(64 * 1024, 'x');
    std::vector<int> accepted;
    int refused = 0;
    for (int n = 0; n < 3000 && refused < 5; ++n) {
        char head[16];
        std::snprintf(head, sizeof head, "burst %04d ", n);
        if (TesmoRoomSendMessage(&alice_.side.room, (head + filler).c_str())) {
            accepted.push_back(n);
        } else {
            ++refused;
        }
    }
    ASSERT_EQ(kill(server->pid(), SIGCONT), 0);
    EXPECT_EQ(refused, 5);
    EXPECT_FALSE(accepted.empty());
    // Each refusal is logged where it happened and where the application asked.
    EXPECT_GE(log.Count("refused: the send queue is full"), 5u);
    EXPECT_EQ(log.Count("the message was not sent"), 5u);

    // The room goes on; before the message after the burst, bob gets exactly the accepted ones.
    ASSERT_TRUE(TesmoRoomSendMessage(&alice_.side.room, "after the burst"));
    ASSERT_TRUE(WaitForWhileArriving([&] { return !bob_.side.bodies.empty() && bob_.side.bodies.back() == "after the burst"; },
                                     [&] { return bob_.side.bodies.size(); }))
        << server->log();
    std::vector<int> arrived;
    std::lock_guard<std::mutex> lock(gMutex);
    for (const std::string &body : bob_.side.bodies) {
        if (body.rfind("burst ", 0) != 0) continue;
        arrived.push_back(std::stoi(body.substr(std::strlen("burst "), 4)));
        EXPECT_EQ(body.size(), std::strlen("burst 0000 ") + filler.size());
    }
    EXPECT_EQ(arrived, accepted);
}


// A user let go of while the application keeps the room it is in: the user's end leaves the
// room, which tells its exit once (as left) and reads Exited; the others in it see the user go.
int gLeft = 0; // bob's participants told gone, under gMutex
void OnJoined(TesmoRoom *, TesmoParticipant *) {}
void OnLeft(TesmoRoom *, TesmoParticipant *) { Change([] { ++gLeft; }); }

TEST_F(TesmoRoomChatProsody, AUserLetGoInARoomItsApplicationKeepsLeavesTheRoom)
{
    ASSERT_NO_FATAL_FAILURE(Enter(&alice_, "alice@localhost", "wonderland", "kept"));
    ASSERT_NO_FATAL_FAILURE(Enter(&bob_, "bob@localhost", "builder", "kept"));
    Change([] { gLeft = 0; });
    ASSERT_TRUE(TesmoRoomRegisterParticipantEventListener(&bob_.side.room, OnJoined, OnLeft, nullptr, nullptr));
    ZelSharedPtrDestruct(&alice_.user);
    alice_.up = false;
    alice_.side.login = -1; // nothing of alice's to log out
    EXPECT_TRUE(WaitFor([&] { return alice_.side.exited >= 0; })) << "alice's kept room never told its exit";
    EXPECT_EQ(alice_.side.exited, int(TESMO_ROOMEXITREASON_Left));
    EXPECT_EQ(TesmoRoomGetState(&alice_.side.room), TESMO_ROOMSTATE_Exited);
    EXPECT_TRUE(WaitFor([&] { return gLeft == 1; })) << "bob never saw alice leave";
    alice_.side.entered = -1; // left already
    EXPECT_TRUE(TesmoRoomUnregisterParticipantEventListener(&bob_.side.room));
}

// A server whose multi-user chat advertises only the plain text conference identity (a stock
// server): discovery names no room service. A creation by id asked before discovery ends, and
// one asked after, each end with NotFound (no room) and a WARNING that says why; a full room
// address is made on the service it names, and the room is entered there.
class TesmoRoomPlainMucProsody : public TesmoRoomChatProsody {
protected:
    TesmoRoomPlainMucProsody() { plainMuc = true; }
};

TEST_F(TesmoRoomPlainMucProsody, ACreationByIdEndsNotFoundWithItsReasonAndAFullAddressIsServed)
{
    ZelLogCapture log;
    ASSERT_TRUE(TesmoUserLogin(&alice_.user, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               nullptr, nullptr, nullptr));
    ASSERT_TRUE(WaitFor([&] { return alice_.side.login >= 0; }));
    ASSERT_EQ(alice_.side.login, 0) << server->log();
    const std::string address = std::string("plain@") + zeltest::Prosody::kMuc;
    struct Case {
        const char *what;
        std::string roomId;
        int result;
    };
    // The first is asked while discovery runs (queued); the others after it ended.
    const Case cases[] = {
        {"by id, queued while discovery runs", "plain", TESMO_USERROOMCREATERESULT_NotFound},
        {"by id, after discovery", "plain", TESMO_USERROOMCREATERESULT_NotFound},
        {"by full address", address, TESMO_USERROOMCREATERESULT_OK},
    };
    std::size_t warned = 0;
    for (const Case &c : cases) {
        Change([&] { alice_.side.created = -1; });
        ASSERT_TRUE(TesmoUserCreateRoomWithId(&alice_.user, c.roomId.c_str(), "key-plain", OnCreated)) << c.what;
        // Discovery's own bound (10 s) ends the queued one; the patience is well past it.
        ASSERT_TRUE(WaitFor([&] { return alice_.side.created >= 0; })) << c.what << "\n" << log.MessagesAtOrAbove(ZEL_LOGLEVEL_WARNING);
        EXPECT_EQ(alice_.side.created, c.result) << c.what;
        if (c.result == TESMO_USERROOMCREATERESULT_NotFound) {
            EXPECT_FALSE(alice_.side.hasRoom) << c.what;
            EXPECT_EQ(log.Count("not made: the server names no room service"), ++warned) << c.what;
        }
    }
    ASSERT_TRUE(alice_.side.hasRoom);
    ASSERT_TRUE(TesmoRoomEnter(&alice_.side.room, OnEntered, OnExited));
    ASSERT_TRUE(WaitFor([&] { return alice_.side.entered >= 0; }));
    EXPECT_EQ(alice_.side.entered, 0) << server->log();
}

// A logout at any point of a login (while it is under way, as soon as it is done, a moment
// after) ends the login's own follow-up requests (discovery, roster, tokens, binding) quietly:
// cancelled, never an ERROR or WARNING. Each point is run several times: the follow-ups race
// the close differently each time.
class TesmoUserLogoutProsody : public TesmoRoomChatProsody {};

TEST_F(TesmoUserLogoutProsody, ALogoutAtAnyPointOfALoginLogsNothingAtWarningOrAbove)
{
    const struct {
        const char *what;
        int afterResultMs; // -1: at once after asking (the login under way)
    } points[] = {{"while the login is under way", -1}, {"as the login is done", 0}, {"5 ms after", 5}, {"50 ms after", 50}};
    ZelLogCapture log;
    for (const auto &point : points) {
        for (int round = 0; round < 8; ++round) {
            Change([&] { alice_.side.login = alice_.side.loggedOut = -1; });
            ASSERT_TRUE(TesmoUserLogin(&alice_.user, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin,
                                       OnLoggedOut, nullptr, nullptr, nullptr));
            if (point.afterResultMs >= 0) {
                ASSERT_TRUE(WaitFor([&] { return alice_.side.login >= 0; }));
                ASSERT_EQ(alice_.side.login, 0) << server->log();
                std::this_thread::sleep_for(std::chrono::milliseconds(point.afterResultMs));
            }
            ASSERT_TRUE(TesmoUserLogout(&alice_.user)) << point.what;
            ASSERT_TRUE(WaitFor([&] { return alice_.side.loggedOut >= 0 || (alice_.side.login > 0 && alice_.side.login != TESMO_USERLOGINRESULT_Cancelled); }))
                << point.what;
        }
        EXPECT_EQ(log.FaultsAtOrAbove(ZEL_LOGLEVEL_WARNING), "") << point.what;
    }
    Change([&] { alice_.side.login = -1; }); // logged out: the teardown has nothing to end
}

} // namespace tesmo_room_chat_prosody_test
