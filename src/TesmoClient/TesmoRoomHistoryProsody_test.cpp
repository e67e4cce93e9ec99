// A room's history over the real road: a user signed in to a Prosody of the test's own asks the
// room service of tests/xmpp/family_peer.py (a component that keeps a history in the system's
// own namespace) for the messages around a message id and before now; the query reaches the
// service as asked and its answer reaches the application as the room's messages.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "Client/ZelClient.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "common/ZelLogCapture.h"
#include "common/ZelWaitUntil.h"
#include "xmpp/ZelProsodyTest.h"
#include "xmpp/ZelRemoteDetached.h"

namespace tesmo_room_history_prosody_test {

TesmoUserImpl *Impl(const TesmoUser *u) { return static_cast<TesmoUserImpl *>(ZelSharedPtrGet(u)); }

struct Heard {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
    ZelSharedPtr room{};
    bool hasRoom = false;
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(std::move(e));
        cv.notify_all();
    }
    // The next event that starts with the prefix (bounded wait), or "".
    std::string Next(const std::string &prefix)
    {
        std::unique_lock<std::mutex> lock(m);
        std::string found;
        cv.wait_for(lock, std::chrono::seconds(30), [&] {
            for (auto it = events.begin(); it != events.end(); ++it)
                if (it->rfind(prefix, 0) == 0) {
                    found = *it;
                    events.erase(it);
                    return true;
                }
            return false;
        });
        return found;
    }
};
Heard gHeard;

void OnLogin(TesmoUser *, TesmoUserLoginResult result, ZelBool) { gHeard.Add("login " + std::to_string(result)); }
void OnLoggedOut(TesmoUser *, TesmoUserLogoutReason reason) { gHeard.Add("logout " + std::to_string(reason)); }
void OnCreated(TesmoUser *, TesmoRoom *room, TesmoUserRoomCreateResult result, const ZelString *)
{
    {
        std::lock_guard<std::mutex> lock(gHeard.m);
        if (room != nullptr && !gHeard.hasRoom) gHeard.hasRoom = ZelSharedPtrConstructCopy(&gHeard.room, room) != nullptr;
    }
    gHeard.Add("created " + std::to_string(result));
}
// "history <result> <total>: <id>/<user>/<sender>/<type>/<seconds>/<body> ...".
void OnHistory(TesmoRoom *, ZelVector_TesmoChatMessage *messages, ZelInt64 total, TesmoRoomSearchResult result)
{
    std::string e = "history " + std::to_string(result) + " " + std::to_string(total) + ":";
    for (const TesmoChatMessage *m = messages->begin; m != messages->end; ++m)
        e += " " + std::to_string(m->id) + "/" + ZelStringCStr(&m->userId) + "/" + std::to_string(m->senderType) + "/" +
             std::to_string(m->type) + "/" + std::to_string(m->timestamp / 1000000000) + "/" + ZelStringCStr(&m->body);
    gHeard.Add(e);
}

class TesmoRoomHistoryProsody : public zeltest::ProsodyTest {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(gHeard.m);
            gHeard.events.clear();
        }
        zeltest::ProsodyTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The application's own count: its last uninitialise waits for the library's threads.
        ASSERT_TRUE(TesmoEndpointInitialize());
        initialized_ = true;
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        endpointUp_ = true;
        ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
        userUp_ = true;
        ASSERT_TRUE(TesmoUserSetCA(&user_, nullptr, server->certPath().c_str(), nullptr));
    }
    void TearDown() override
    {
        ZelLogCapture log;
        {
            std::lock_guard<std::mutex> lock(gHeard.m);
            if (gHeard.hasRoom) ZelSharedPtrDestruct(&gHeard.room);
            gHeard.hasRoom = false;
        }
        if (userUp_) {
            if (loggedIn_ && TesmoUserLogout(&user_)) {
                EXPECT_NE(gHeard.Next("logout"), "");
                ZelSignalingService *s = Impl(&user_)->service;
                if (s != nullptr && Impl(&user_)->xmppServiceHeld && XmppOf(s)->connection.remote != nullptr)
                    EXPECT_TRUE(zeltest::WaitUntilRemoteDetached(XmppOf(s)->connection.remote));
            }
            ZelSharedPtrDestruct(&user_);
        }
        if (endpointUp_) ZelSharedPtrDestruct(&endpoint_);
        ZelClientWaitForDeferredDestructions_();
        // When the service outlives the wait, what the teardown logged tells where it stopped.
        if (loggedIn_) EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("Destructing ZelXmppService") == 1; })) << [&] {
            std::string lines;
            ZelUint level;
            std::string m;
            for (std::size_t i = 0; log.Record(i, &level, &m); ++i)
                if (level <= ZEL_LOGLEVEL_INFO) lines += m + "\n";
            return lines;
        }();
        // A report still under way on a socket thread may hold the last handles: only the last
        // uninitialise waits for their end and for the transports' threads.
        if (initialized_) TesmoEndpointUninitialize();
        zeltest::ProsodyTest::TearDown();
    }
    static ZelXmppService *XmppOf(ZelSignalingService *s)
    {
        return reinterpret_cast<ZelXmppService *>(reinterpret_cast<char *>(s) - offsetof(ZelXmppService, iface));
    }

    TesmoEndpoint endpoint_;
    TesmoUser user_;
    bool initialized_ = false, endpointUp_ = false, userUp_ = false, loggedIn_ = false;
};

TEST_F(TesmoRoomHistoryProsody, TheRoomServicesHistoryReachesTheApplicationAsTheRoomsMessages)
{
    zeltest::RoomServicePeer component(*server, "http://tesmo.invalid");
    ASSERT_TRUE(component.ready()) << component.failure() << server->log();
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut, nullptr,
                               nullptr, nullptr));
    ASSERT_EQ(gHeard.Next("login"), "login 0") << server->log();
    loggedIn_ = true;
    // The component is filed as a room service that keeps a history.
    ZelServiceInfo info;
    ASSERT_NE(ZelServiceInfoConstruct(&info, zeltest::Prosody::kComponent, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelBitSetSet(&info.features, ZEL_XMPPSERVICE_FEATURE_History));
    ASSERT_TRUE(ZelXmppServiceAddService(XmppOf(Impl(&user_)->service), &info));
    ZelServiceInfoDestruct(&info);

    const std::string lobby = std::string("lobby@") + zeltest::Prosody::kComponent;
    ASSERT_TRUE(TesmoUserCreateRoomWithId(&user_, lobby.c_str(), "k", OnCreated));
    ASSERT_EQ(gHeard.Next("created"), "created 0");
    TesmoRoom *room = &gHeard.room;
    ZelRoom *client = &TesmoRoomGetImpl_(room)->clientRoom;
    ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelRoomIsHistorySupported(client) != 0; }));

    // Three before message 50: a chat of user0 (his real address named), a media start of a
    // nick the room does not know, a media stop of user2.
    ASSERT_TRUE(TesmoRoomGetHistoryById(room, 50, 3, 0, OnHistory));
    EXPECT_EQ(component.ReadUntil("HANDLED history ").value_or("-").rfind("HANDLED history alice@localhost/", 0), 0u);
    EXPECT_EQ(gHeard.Next("history"), "history 0 3: 47/user0@localhost/0/0/1700000000/line 0 <&> \"q\" 48//2/1/1700000001/line 1 <&> \"q\" "
                                      "49/user2@localhost/0/2/1700000002/line 2 <&> \"q\"");
    // The last 20 before now go out as a time apex: the service answers with the 20 messages
    // before its newest, 980 to 999, in order.
    ASSERT_TRUE(TesmoRoomGetHistory(room, 20, OnHistory));
    const std::string last = gHeard.Next("history");
    EXPECT_EQ(last.rfind("history 0 20: 980/user0@localhost/0/0/1700000000/line 0 ", 0), 0u) << last;
    std::size_t entries = 0;
    for (std::size_t at = last.find("/line "); at != std::string::npos; at = last.find("/line ", at + 1)) ++entries;
    EXPECT_EQ(entries, 20u) << last;
    EXPECT_NE(last.find(" 999//2/1/1700000019/line 19 "), std::string::npos) << last;
}

} // namespace tesmo_room_history_prosody_test
