// Rooms of a signed-in user over the scripted signalling service and room membership: creation
// by id and address with its keys, the queue kept until the service names its room service, and
// the room's entry and exit states.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Client/ZelRoom.h"
#include "RateShaper/ZelBandwidthManager.h"
#include "RateShaper/ZelRateShaper.h"
#include "Signaling/ZelOccupant.h"
#include "TesmoClient/Internal/TesmoContact.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/Internal/TesmoRemoteSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "audio/ZelAudioTestCapturerPlatform.h"
#include "audio/ZelAudioTestPlaybackPlatform.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoLocalMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoLocalSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Client/ZelClientMediaSession_test.h"
#include "Utils/ZelPropertyInline.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelVideoCapturerTestPlatform.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "common/ZelWaitUntil.h"
#include "common/ZelXsdTestDoc.h"
#include "Signaling/ZelSearchQuery.h"
#include "TesmoClient/Internal/TesmoClientRoomScript_test.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "signaling/ZelTestRoomMembership.h"
#include "signaling/ZelTestSignaling.h"

namespace tesmo_room_test {

// What the callbacks heard, in order.
struct Heard {
    // Guards both lists below. The callbacks that fill them can run on the scripted service's or
    // the membership's thread while the test's thread reads.
    std::mutex m;
    // One line of text per callback. Tests compare the whole vector, so a missing, extra or
    // reordered callback shows up in a single comparison.
    std::vector<std::string> events;
    // The vector holds plain handles and does not release them when it is cleared or destroyed, so
    // DropRooms must do it. Several fixtures keep the address of element 0, which stays valid
    // until another created room makes the vector grow or DropRooms swaps it out.
    std::vector<ZelSharedPtr> rooms; // strong copies of the rooms reported created

    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(std::move(e));
    }
    // Reads and empties in one locked step, so a line added meanwhile is kept for the next call.
    // Each check therefore starts from what came after the previous one, and an unwanted line is
    // found by the next Take.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m);
        return std::exchange(events, {});
    }
    // Lets a test wait for a line without consuming it, as in a WaitUntil condition that is
    // followed by Take.
    std::size_t Size()
    {
        std::lock_guard<std::mutex> lock(m);
        return events.size();
    }
    // Released outside the lock: a room's destruction waits for the membership's thread, whose
    // events come here.
    void DropRooms()
    {
        std::vector<ZelSharedPtr> taken;
        {
            std::lock_guard<std::mutex> lock(m);
            // The swap leaves the shared vector empty, so a second call, such as the one in
            // TearDown after a test has already dropped its rooms, finds nothing to release.
            taken.swap(rooms);
        }
        for (ZelSharedPtr &r : taken) ZelSharedPtrDestruct(&r);
    }
};
// Global because the room callbacks get no pointer of the test's own. It outlives every test, so
// SetUp empties its lines and TearDown releases its rooms.
Heard gHeard;

void OnLogin(TesmoUser *, TesmoUserLoginResult result, ZelBool) { gHeard.Add("login " + std::to_string(result)); }
// Writes "created", the result's number, the key and, when there is a room, its id. Result 0 for
// key "k" and room "standup" gives "created 0 k standup"; a failure has no room, so its line ends
// at the key, as in "created 3 k".
void OnCreated(TesmoUser *, TesmoRoom *room, TesmoUserRoomCreateResult result, const ZelString *key)
{
    std::string e = "created " + std::to_string(result) + " " + (key != nullptr ? ZelStringCStr(key) : "(none)");
    if (room != nullptr) {
        e += " " + std::string(ZelStringCStr(TesmoRoomGetId(room)));
        ZelSharedPtr copy;
        // Takes a strong handle, so the room outlives the callback and the test can go on working
        // with it. The local copy is not destructed here: its reference passes to the vector.
        ZelSharedPtrConstructCopy(&copy, room);
        // Must end with this block. Add below locks the same mutex, which is not recursive, so
        // holding it any longer would deadlock. The room is stored before its line is added, so a
        // test that sees the line finds the room too.
        std::lock_guard<std::mutex> lock(gHeard.m);
        gHeard.rooms.push_back(copy);
    }
    gHeard.Add(e);
}
// Like the callbacks after it, this writes the enum's number, not its name. An expected "media
// disabled 3" therefore stands for the enumerator of value 3, and renumbering an enum breaks these
// texts.
void OnEntered(TesmoRoom *, TesmoRoomEnterResult result) { gHeard.Add("entered " + std::to_string(result)); }
void OnExited(TesmoRoom *, TesmoRoomExitReason reason) { gHeard.Add("exited " + std::to_string(reason)); }
void OnMediaEnabled(TesmoRoom *) { gHeard.Add("media enabled"); }
void OnMediaFailed(TesmoRoom *, TesmoRoomMediaFailReason reason) { gHeard.Add("media failed " + std::to_string(reason)); }
void OnMediaDisabled(TesmoRoom *, TesmoRoomMediaDisableReason reason) { gHeard.Add("media disabled " + std::to_string(reason)); }

// The address and credentials are ignored, so a login to any server ends at the scripted service.
// The data pointer is the one given along with Maker in SetUp, the fixture's own service_.
ZelSignalingService *Maker(const ZelUri *, const ZelSignalingCredentials *, const char *, void *data)
{
    auto *service = static_cast<zeltest::ScriptedSignalingService *>(data);
    return service->Made();
}

// Base of the fixtures here: an endpoint, a user that is not yet logged in, and a scripted service
// that answers each room request with the one membership_. A test calls LogIn first,
// NameRoomService if plain ids must resolve, and Hand before each room that will take the
// membership. Uses are counted, and TearDown fails if a room kept one or gave one back too many.
class TesmoRoomOfUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Throws away lines a former test may have left in the global list, since LogIn waits for
        // a size of exactly one.
        gHeard.Take();
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        // Installed before the user exists, so that the login finds the scripted service and not a
        // real XMPP connection.
        TesmoUserSetXmppServiceMaker_(Maker, &service_);
        ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
        // This pointer carries no use of its own. Hand adds one for each room that is about to
        // receive it.
        service_.roomAnswer = membership_.membership();
    }
    void TearDown() override
    {
        // The order matters from here on. The test's strong room handles go first, then the user
        // with its pending rooms, then the maker, and the endpoint last, since the user was built
        // on it.
        gHeard.DropRooms();
        // Rooms still pending hold their user: termination lets them go.
        TesmoUserTerminate(&user_);
        ZelSharedPtrDestruct(&user_);
        // Service and membership are members of the fixture and die right after TearDown. Waiting
        // until both counts are zero makes sure nothing still refers to them, and it turns a
        // leaked reference into a test failure.
        EXPECT_TRUE(zeltest::WaitUntil([&] { return service_.Uses() == 0; }));
        EXPECT_TRUE(zeltest::WaitUntil([&] { return membership_.Uses() == 0; })) << membership_.Uses();
        // The maker was registered with the address of service_, which is about to be destroyed.
        // Clearing it keeps a later login in the same process from reaching a dead object.
        TesmoUserSetXmppServiceMaker_(nullptr, nullptr);
        ZelSharedPtrDestruct(&endpoint_);
    }
    // Leaves the list empty, so a test's first Take holds no login line. The ASSERT macros end
    // just this helper when they fail, not the test that called it.
    void LogIn()
    {
        ASSERT_TRUE(TesmoUserLogin(&user_, "alice@example.test", "pw", "example.test", 0, "xmpp", OnLogin, nullptr, nullptr, nullptr,
                                   nullptr));
        service_.FireLoginComplete(0);
        // The completion is reported through the service, so the line is waited for before it is
        // taken.
        ASSERT_TRUE(zeltest::WaitUntil([&] { return gHeard.Size() == 1; }));
        ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0"});
    }
    // The room service becomes known.
    void NameRoomService()
    {
        // Sets the list first and then announces the change, because the user reads the list when
        // told. Draining at the end means that creations queued before this call have been
        // replayed by the time it returns.
        service_.SetRoomServices({"conference.example.test"});
        service_.FireServicesChanged();
        ASSERT_TRUE(service_.Drain());
    }
    // Each membership the service hands out carries one use for the room.
    void Hand(int times)
    {
        // The count must match the number of rooms that will really get the membership: three
        // queued creations need Hand(3) before the replay. A creation that ends before the service
        // is asked needs none.
        for (int i = 0; i < times; ++i) ZelRoomMembershipRetain(membership_.membership());
    }
    // Counts what the user itself lists, which is independent of the handles in gHeard.
    // Destructing the vector gives back whatever the listing put into it, so counting does not
    // keep a room alive.
    std::size_t Rooms()
    {
        ZelVector_TesmoObjectHandle rooms;
        ZelVector_TesmoObjectHandleConstruct(&rooms, ZelAllocatorGetDefault());
        TesmoUserGetRooms(&user_, &rooms);
        const std::size_t n = ZelVector_TesmoObjectHandleSize(&rooms);
        ZelVector_TesmoObjectHandleDestruct(&rooms);
        return n;
    }

    zeltest::ScriptedSignalingService service_;
    zeltest::ScriptedRoomMembership membership_;
    TesmoEndpoint endpoint_;
    TesmoUser user_;
};

TEST_F(TesmoRoomOfUser, NoRoomBeforeTheLogin)
{
    ZelLogCapture log;
    EXPECT_FALSE(TesmoUserCreateRoomWithId(&user_, "standup", "k", OnCreated));
    // The refused call is expected to log two lines under its own name and to give the reason
    // once. An empty call list then shows that the refusal came before the signalling service was
    // touched.
    EXPECT_EQ(log.Count("TesmoUserCreateRoomWithId 0x"), 2u);
    EXPECT_EQ(log.Count("not logged in"), 1u);
    EXPECT_TRUE(service_.Calls().empty());
}

TEST_F(TesmoRoomOfUser, CreationsWaitForTheRoomServiceAndAreThenReplayedUnderIt)
{
    LogIn();
    // The login has registered one callback for changes of the service list. The replay tested
    // below hangs on it.
    EXPECT_EQ(service_.ServicesChangedCallbacks(), 1);
    // (id asked for, id the room gets)
    const std::pair<const char *, const char *> asked[] = {
        {"standup", "standup@conference.example.test"},
        {"", "default@conference.example.test"},
        {"review@elsewhere.test", "review@elsewhere.test"},
    };
    int key = 0;
    // True here means accepted into the queue, not made. The keys key0, key1 and key2 follow the
    // order of asking, so the order of the replay can be read from the reports.
    for (const auto &[id, _] : asked) EXPECT_TRUE(TesmoUserCreateRoomWithId(&user_, id, ("key" + std::to_string(key++)).c_str(), OnCreated));
    // Nothing made, nothing reported while the room service is unknown.
    EXPECT_TRUE(gHeard.Take().empty());
    EXPECT_EQ(membership_.Uses(), 0);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix "GetRoom": npos says that the call does not begin with it.
    for (const std::string &c : service_.Calls()) EXPECT_EQ(c.rfind("GetRoom", 0), std::string::npos) << c;

    // A change that names no room service while discovery goes on keeps the queue.
    service_.FireServicesChanged(true);
    // Nothing is expected to happen, and that can be checked only after the service's thread has
    // worked off the change. Without the drain the empty list below would prove nothing.
    ASSERT_TRUE(service_.Drain());
    EXPECT_TRUE(gHeard.Take().empty());

    // Three creations are queued, and each one takes a use of the membership when it is replayed.
    Hand(3);
    NameRoomService();
    // Every id now holds an at sign: each is an address, reported at once.
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"created 0 key0 standup@conference.example.test",
                                                       "created 0 key1 default@conference.example.test",
                                                       "created 0 key2 review@elsewhere.test"}));
    // Other calls to the service are recorded in the same list. Filtering by prefix leaves the
    // room requests in the order they were sent.
    std::vector<std::string> got;
    for (const std::string &c : service_.Calls())
        if (c.rfind("GetRoom", 0) == 0) got.push_back(c);
    EXPECT_EQ(got, (std::vector<std::string>{"GetRoom(standup@conference.example.test)", "GetRoom(default@conference.example.test)",
                                             "GetRoom(review@elsewhere.test)"}));
    EXPECT_EQ(Rooms(), 3u);
    // Replayed once: a second change makes nothing new.
    service_.FireServicesChanged();
    // A queue that was not emptied by the first replay would report the same three keys again
    // here.
    ASSERT_TRUE(service_.Drain());
    EXPECT_TRUE(gHeard.Take().empty());
}

// A queued creation was accepted when it was queued: one that cannot be made when the room
// service becomes known is reported as failed, under its own key, not dropped.
TEST_F(TesmoRoomOfUser, AQueuedCreationThatCannotBeMadeAtTheReplayIsReportedAsFailed)
{
    LogIn();
    EXPECT_TRUE(TesmoUserCreateRoomWithId(&user_, "standup", "key0", OnCreated));
    EXPECT_TRUE(TesmoUserCreateRoomWithId(&user_, "review@elsewhere.test", "key1", OnCreated));
    // From now on the service answers a room request with no membership, so both queued creations
    // fail at the replay. No Hand is needed for the same reason.
    service_.roomAnswer = nullptr;
    ZelLogCapture log;
    NameRoomService();
    // The creating calls had already returned true, so the callback is the one way left to tell of
    // the failure. No id follows the keys because there is no room to ask for it.
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"created 4 key0", "created 4 key1"}));
    // The log names the full address, so the id had been completed with the room service before
    // the creation failed.
    EXPECT_EQ(log.Count("Failed to create room from uri standup@conference.example.test"), 1u);
    EXPECT_EQ(log.Count("Failed to create room from uri review@elsewhere.test"), 1u);
    EXPECT_EQ(Rooms(), 0u);
    // The queue went with the replay: a later change reports nothing again.
    service_.FireServicesChanged();
    ASSERT_TRUE(service_.Drain());
    EXPECT_TRUE(gHeard.Take().empty());
}

// Discovery ends without naming a room service (a server whose rooms are a plain multi-user
// chat): the queue ends with it. An id has no service to be made on: NotFound, under its key,
// with a WARNING that says why; an address is made on the service it names. Later creations end
// the same way at once.
TEST_F(TesmoRoomOfUser, CreationsQueuedWhenDiscoveryEndsWithoutARoomServiceEndThere)
{
    LogIn();
    EXPECT_TRUE(TesmoUserCreateRoomWithId(&user_, "standup", "key0", OnCreated));
    EXPECT_TRUE(TesmoUserCreateRoomWithId(&user_, "review@elsewhere.test", "key1", OnCreated));
    EXPECT_TRUE(gHeard.Take().empty());
    ZelLogCapture log;
    Hand(2);
    // The argument tells whether discovery is still going on. With true the queue is kept, as an
    // earlier test shows; false ends it.
    service_.FireServicesChanged(false);
    ASSERT_TRUE(service_.Drain());
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"created 2 key0", "created 0 key1 review@elsewhere.test"}));
    EXPECT_EQ(log.Count("Room standup not made: the server names no room service"), 1u);
    // After the walk: an id is refused at once (reported, and said again), an address made.
    EXPECT_TRUE(TesmoUserCreateRoomWithId(&user_, "", "key2", OnCreated));
    // Both calls return true although the one with the empty id cannot succeed. Its failure comes
    // through the callback, and so keeps the same form as for a queued creation.
    EXPECT_TRUE(TesmoUserCreateRoomWithId(&user_, "retro@elsewhere.test", "key3", OnCreated));
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"created 2 key2", "created 0 key3 retro@elsewhere.test"}));
    // The empty id appears under the name "default", so the replacement takes place before the
    // refusal is logged.
    EXPECT_EQ(log.Count("Room default not made: the server names no room service"), 1u);
    EXPECT_EQ(Rooms(), 2u);
}

TEST_F(TesmoRoomOfUser, ARoomByIdIsReportedWhenTheServiceConfirmsItAndAKeyServesOneCreation)
{
    LogIn();
    NameRoomService();
    Hand(1);
    ASSERT_TRUE(TesmoUserCreateRoomWithId(&user_, "standup", "same-key", OnCreated));
    // A plain id has to be created and confirmed, so nothing is reported yet. An id with an at
    // sign is reported within the call, as the last part of this test relies on.
    EXPECT_TRUE(gHeard.Take().empty());
    EXPECT_EQ(membership_.Count("Create"), 1);
    // The key is taken while its creation is pending: the second room goes again at once.
    zeltest::ScriptedRoomMembership second;
    ZelRoomMembershipRetain(second.membership());
    service_.roomAnswer = second.membership();
    // Refused because "same-key" still belongs to the pending creation of "standup". The
    // membership obtained for "retro" must be shut down and given back inside the call, which is
    // why its uses are read without waiting.
    EXPECT_FALSE(TesmoUserCreateRoomWithId(&user_, "retro", "same-key", OnCreated));
    EXPECT_EQ(second.Uses(), 0);
    EXPECT_TRUE(second.IsShutDown());
    // Later creations need the fixture's membership again, and the service must not keep a pointer
    // to the local one past the end of the test.
    service_.roomAnswer = membership_.membership();

    membership_.FireRoomCreated(0);
    ASSERT_TRUE(membership_.Drain());
    // The room keeps the id it was asked for, without the service's name. Compare the creations
    // queued before the service was known, which are replayed under full addresses.
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"created 0 same-key standup"});
    ASSERT_EQ(gHeard.rooms.size(), 1u);
    EXPECT_EQ(TesmoRoomGetState(&gHeard.rooms[0]), TESMO_ROOMSTATE_Created);
    EXPECT_EQ(Rooms(), 1u);
    // The key is free again once reported.
    Hand(1);
    // This creation is left unconfirmed on purpose: its room is still pending when the test ends,
    // and TearDown has to let it go through the user's termination.
    EXPECT_TRUE(TesmoUserCreateRoomWithId(&user_, "retro", "same-key", OnCreated));

    // A random key of 20 Base64 characters when none is given.
    Hand(1);
    // An id with an at sign is used because it is reported at once, which puts the generated key
    // into a line the test can measure.
    ASSERT_TRUE(TesmoUserCreateRoomWithId(&user_, "x@conference.example.test", nullptr, OnCreated));
    const std::vector<std::string> heard = gHeard.Take();
    ASSERT_EQ(heard.size(), 1u);
    // The key is random, so only the length can be checked: 10 characters for "created 0 ", 20 for
    // the key and 26 for the space and the address, 56 in all.
    EXPECT_EQ(heard[0].size(), std::string("created 0 ").size() + 20 + std::string(" x@conference.example.test").size()) << heard[0];
}

// The service's confirmation may come on its own thread while the creation that asked is still
// building the room: it is reported once the room is pending, not lost.
TEST_F(TesmoRoomOfUser, AConfirmationRacingItsCreationIsReported)
{
    LogIn();
    NameRoomService();
    for (const char *id : {"standup", "retro", "planning"}) {
        Hand(1);
        // Arms the membership to answer with result 0 as soon as it is asked to create, so the
        // confirmation can overtake the rest of the creating call.
        membership_.AnswerCreateAtOnce(0);
        ASSERT_TRUE(TesmoUserCreateRoomWithId(&user_, id, (std::string("key-") + id).c_str(), OnCreated));
        // After the drain the answer has been delivered. If the confirmation had been dropped
        // because the room was not yet pending, the list below would stay empty.
        ASSERT_TRUE(membership_.Drain());
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{std::string("created 0 key-") + id + " " + id});
    }
    // The rooms from the three rounds are still held by gHeard, and so they are all listed.
    EXPECT_EQ(Rooms(), 3u);
}

TEST_F(TesmoRoomOfUser, ARefusedCreationIsReportedWithoutARoom)
{
    LogIn();
    NameRoomService();
    Hand(1);
    ASSERT_TRUE(TesmoUserCreateRoomWithId(&user_, "standup", "k", OnCreated));
    // Any result but 0 is passed on as the number in the report, with no room beside it. The
    // pending room is then released, as the count of 0 shows.
    membership_.FireRoomCreated(3);
    ASSERT_TRUE(membership_.Drain());
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"created 3 k"});
    EXPECT_EQ(Rooms(), 0u);
    // Without a membership from the service no room is made.
    service_.roomAnswer = nullptr;
    ZelLogCapture log;
    // Asked directly and not from the queue, a creation without a membership fails by returning
    // false. Nothing has been accepted, so the return value and the log line are the whole answer.
    EXPECT_FALSE(TesmoUserCreateRoomWithId(&user_, "other@conference.example.test", "k2", OnCreated));
    EXPECT_EQ(log.Count("Failed to create room from uri other@conference.example.test"), 1u);
}

// A membership that cannot send the creation refuses it at once and never answers: the
// creation fails there and then instead of leaving a room waiting for good.
TEST_F(TesmoRoomOfUser, ACreationTheMembershipRefusesFailsAtOnce)
{
    LogIn();
    NameRoomService();
    Hand(1);
    // Makes the membership's next request, here the creation, come back refused. No answer will
    // follow it, so waiting for one would never end.
    membership_.SetAnswer(0, false);
    ZelLogCapture log;
    EXPECT_FALSE(TesmoUserCreateRoomWithId(&user_, "standup", "k", OnCreated));
    EXPECT_EQ(log.Count("the signalling room refused the creation"), 1u);
    EXPECT_EQ(log.Count("Failed to create room from uri standup"), 1u);
    // The use handed out has to be given back although the room never lived. The shutdown is
    // checked here, the count in TearDown.
    EXPECT_TRUE(membership_.IsShutDown());
    ASSERT_TRUE(membership_.Drain());
    // Return value and callback exclude each other: a call that returned false must not report the
    // same key later as well.
    EXPECT_TRUE(gHeard.Take().empty());
    EXPECT_EQ(Rooms(), 0u);
}

// A room the server refuses while it is being made (its creation enters it there: a room still
// locked by its owner answers item-not-found) is reported as a refused creation, its reason
// mapped; a room already created and refused an entry later reports no creation again.
TEST_F(TesmoRoomOfUser, ACreationRefusedAsAnEntryIsReportedAsARefusedCreation)
{
    LogIn();
    NameRoomService();
    // (the membership's entry result, the creation result reported)
    const std::pair<int, int> cases[] = {{5, TESMO_USERROOMCREATERESULT_NotFound}, // room not found
                                         {4, TESMO_USERROOMCREATERESULT_Unauthorized},
                                         {2, TESMO_USERROOMCREATERESULT_NoResponse},
                                         {10, TESMO_USERROOMCREATERESULT_MiscRemoteError},
                                         {9, TESMO_USERROOMCREATERESULT_MiscLocalError}};
    for (const auto &[entry, created] : cases) {
        // Declared inside the loop, so it is destroyed at the end of each round. The room must
        // have released its use by then, and the next round must set roomAnswer anew.
        zeltest::ScriptedRoomMembership refused; // each creation its own membership
        ZelRoomMembershipRetain(refused.membership());
        service_.roomAnswer = refused.membership();
        // The same id and key serve in each round. That works only if a reported failure frees the
        // key and removes the room.
        ASSERT_TRUE(TesmoUserCreateRoomWithId(&user_, "standup", "k", OnCreated)) << entry;
        refused.FireEnterResult(entry);
        ASSERT_TRUE(refused.Drain());
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"created " + std::to_string(created) + " k"}) << entry;
        EXPECT_EQ(Rooms(), 0u);
    }
    // The last round's membership is gone, and roomAnswer still held its address. It has to point
    // at a living membership before another room is created.
    service_.roomAnswer = membership_.membership();
    Hand(1);
    ASSERT_TRUE(TesmoUserCreateRoomWithId(&user_, "standup", "k", OnCreated));
    membership_.FireRoomCreated(0);
    ASSERT_TRUE(membership_.Drain());
    EXPECT_EQ(gHeard.Take().size(), 1u);
    // Sends the entry failure that was mapped to NotFound above, now to a room that has been
    // confirmed. It must not be taken for an answer to the creation.
    membership_.FireEnterResult(5);
    ASSERT_TRUE(membership_.Drain());
    EXPECT_TRUE(gHeard.Take().empty()) << "created once";
    EXPECT_EQ(Rooms(), 1u);
}

TEST_F(TesmoRoomOfUser, ATopicRoomIsMadeByTheServiceAndReportedWhenConfirmed)
{
    LogIn();
    // NameRoomService is not called in this test: a topic room is requested from the signalling
    // service itself and does not wait for the room service to be known.
    Hand(1);
    // The caller gives no id for a topic room. The one that is reported comes from the membership.
    membership_.SetId("weekly-42@conference.example.test");
    ZelString key;
    ZelStringConstructCStr(&key, "topic-key", ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoUserCreateTopicRoom(&user_, "Weekly", "The weekly review", &key, OnCreated));
    EXPECT_EQ(membership_.Count("Create"), 1);
    bool asked = false;
    // Looks for the call anywhere in the list, since the login has left calls of its own in it.
    for (const std::string &c : service_.Calls()) asked = asked || c == "CreateRoom()";
    EXPECT_TRUE(asked);
    EXPECT_TRUE(gHeard.Take().empty());
    membership_.FireRoomCreated(0);
    ASSERT_TRUE(membership_.Drain());
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"created 0 topic-key weekly-42@conference.example.test"});
    ASSERT_EQ(gHeard.rooms.size(), 1u);
    // The type is set from the kind of call, not from properties: none were sent in this test.
    EXPECT_EQ(TesmoRoomGetImpl_(&gHeard.rooms[0])->roomType, TESMO_ROOMTYPE_Topic);
    ZelStringDestruct(&key);
}

TEST_F(TesmoRoomOfUser, ARoomByAddressIsReportedOnceItsPropertiesCome)
{
    LogIn();
    ZelString key;
    ZelStringConstructCStr(&key, "addr-key", ZelAllocatorGetDefault());
    // (properties' type or -1 for none, result, what is reported, room type)
    const struct {
        // A type of 7 has no counterpart among the public room types. The room is still made and
        // reported with result 0, and it is typed Unknown.
        int type, result;
        const char *heard;
        TesmoRoomType roomType;
    } cases[] = {
        {1, 0, "created 0 addr-key r@conference.example.test", TESMO_ROOMTYPE_Conversation},
        {3, 0, "created 0 addr-key r@conference.example.test", TESMO_ROOMTYPE_Scheduled},
        {7, 0, "created 0 addr-key r@conference.example.test", TESMO_ROOMTYPE_Unknown},
        {-1, 1, "created 4 addr-key", TESMO_ROOMTYPE_Unknown},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        Hand(1);
        ASSERT_TRUE(TesmoUserCreateRoomFromId(&user_, "r@conference.example.test", &key, OnCreated));
        // The call has asked for the room's properties and holds back its report until they
        // arrive.
        EXPECT_TRUE(gHeard.Take().empty());
        ZelRoomProperties properties;
        ZelRoomPropertiesConstruct(&properties, ZelAllocatorGetDefault());
        // The row with type -1 passes no properties at all, so the 0 stored here merely fills the
        // field and is not read.
        properties.type = ZelRoomType(c.type < 0 ? 0 : c.type);
        // True says that a request for properties was waiting, so this line also proves that the
        // creation sent one.
        ASSERT_TRUE(membership_.CompleteGetProperties(c.type < 0 ? nullptr : &properties, c.result));
        ASSERT_TRUE(membership_.Drain());
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{c.heard});
        if (c.result == 0) {
            ASSERT_EQ(gHeard.rooms.size(), 1u);
            EXPECT_EQ(TesmoRoomGetImpl_(&gHeard.rooms[0])->roomType, c.roomType);
        }
        // Passed by address to the completion, so it is destroyed after the drain and not before.
        ZelRoomPropertiesDestruct(&properties);
        // Each round expects exactly one room in the list, so the former one has to go before the
        // next creation.
        gHeard.DropRooms();
        // The membership is shared by every round: the next room takes it up again.
        EXPECT_TRUE(zeltest::WaitUntil([&] { return membership_.Uses() == 0 || Rooms() == 1; }));
    }
    ZelStringDestruct(&key);
}

TEST_F(TesmoRoomOfUser, AnInvitationsRoomIsAcceptedIntoTheUsersRoomsOrRefused)
{
    LogIn();
    membership_.SetId("invited@conference.example.test");
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        Hand(1);
        ZelString name;
        ZelStringConstructCStr(&name, "invited@conference.example.test", ZelAllocatorGetDefault());
        ZelRoom client;
        // Builds the signalling library's room as an invitation would, over the user's own client
        // user. The public room below is then made around it.
        ASSERT_NE(ZelRoomConstructExisting(&client, TesmoUserGetClientUser(&user_), &name, true, nullptr, 0, ZelAllocatorGetDefault()),
                  nullptr);
        ZelStringDestruct(&name);
        TesmoRoom room;
        ASSERT_NE(TesmoRoomConstructIncoming(&room, &user_, &client, nullptr), nullptr);
        // Gives up the test's own reference. The room goes on answering through the client room
        // after this, so it must hold a reference itself.
        ZelRoomRelease(&client);
        EXPECT_EQ(TesmoRoomGetState(&room), TESMO_ROOMSTATE_Creating);
        // Calls made while the room was being built are forgotten, and the counts of Enter and
        // RejectIncoming below belong to this round alone.
        membership_.ClearCalls();
        if (accept) {
            // Accepting does two things in one call: the room joins the user's list and its entry
            // starts. The state therefore goes from Creating straight to Entering.
            EXPECT_TRUE(TesmoRoomAcceptIncoming(&room, OnEntered, OnExited));
            EXPECT_EQ(TesmoRoomGetState(&room), TESMO_ROOMSTATE_Entering);
            EXPECT_EQ(membership_.Count("Enter"), 1);
            EXPECT_EQ(Rooms(), 1u);
            EXPECT_STREQ(ZelStringCStr(TesmoRoomGetId(&room)), "invited@conference.example.test");
        } else {
            TesmoRoomRejectIncoming(&room);
            EXPECT_EQ(TesmoRoomGetState(&room), TESMO_ROOMSTATE_Exited);
            EXPECT_EQ(membership_.Count("RejectIncoming"), 1);
            // An incoming room is not in the user's list until it is accepted, so a refusal leaves
            // the count at zero.
            EXPECT_EQ(Rooms(), 0u);
        }
        ZelSharedPtrDestruct(&room);
        // The list does not keep a room alive. Once the last handle has gone, an accepted room
        // disappears from it too.
        EXPECT_EQ(Rooms(), 0u);
        EXPECT_TRUE(zeltest::WaitUntil([&] { return membership_.Uses() == 0; }));
    }
}

TEST_F(TesmoRoomOfUser, TheRoomWalksItsEntryStates)
{
    LogIn();
    NameRoomService();
    Hand(1);
    ASSERT_TRUE(TesmoUserCreateRoomWithId(&user_, "standup@conference.example.test", "k", OnCreated));
    // Discards the creation's line. The room is named by a full address, so its report has already
    // come.
    gHeard.Take();
    ASSERT_EQ(gHeard.rooms.size(), 1u);
    // Points into gHeard's vector. It would dangle if the test created another room or dropped the
    // list.
    TesmoRoom *room = &gHeard.rooms[0];
    ZelLogCapture log;

    ASSERT_TRUE(TesmoRoomEnter(room, OnEntered, OnExited));
    EXPECT_EQ(TesmoRoomGetState(room), TESMO_ROOMSTATE_Entering);
    EXPECT_EQ(membership_.Count("Enter"), 1);
    // A second entry while the first is under way is refused.
    EXPECT_FALSE(TesmoRoomEnter(room, OnEntered, OnExited));
    EXPECT_EQ(membership_.Count("Enter"), 1);

    // Failures keep the state; (client code, public result, log name).
    const struct {
        int code, result;
        const char *name;
    } failures[] = {
        {1, TESMO_ROOMENTERRESULT_Cancelled, "TESMO_ROOMENTERRESULT_Cancelled"},
        {9, TESMO_ROOMENTERRESULT_MiscLocalError, "TESMO_ROOMENTERRESULT_MiscLocalEroor"},
        {4, TESMO_ROOMENTERRESULT_InvalidPassword, "TESMO_ROOMENTERRESULT_InvalidPassword"},
    };
    for (const auto &f : failures) {
        // The three failures arrive in a row for one entry. Each is reported and logged, and none
        // moves the state, so the loop needs no new entry in between.
        membership_.FireEnterResult(f.code);
        ASSERT_TRUE(membership_.Drain());
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"entered " + std::to_string(f.result)}) << f.code;
        EXPECT_EQ(log.Count(std::string("TesmoRoomOnEnterFailedCallback ") + f.name), 1u) << f.code;
        EXPECT_EQ(TesmoRoomGetState(room), TESMO_ROOMSTATE_Entering);
    }
    // The client room is idle again after a failure: a new entry starts.
    ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelRoomGetImpl(&TesmoRoomGetImpl_(room)->clientRoom)->membershipState != 1; }));
    // A failed entry leaves the room in Entering, where another TesmoRoomEnter is refused. The
    // test puts the state back by hand to make a second attempt possible.
    TesmoRoomGetImpl_(room)->state = TESMO_ROOMSTATE_Created;
    ASSERT_TRUE(TesmoRoomEnter(room, OnEntered, OnExited));
    membership_.FireEnterResult(0);
    ASSERT_TRUE(membership_.Drain());
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"entered 0"});
    EXPECT_EQ(TesmoRoomGetState(room), TESMO_ROOMSTATE_Entered);
    EXPECT_EQ(log.Count("TesmoRoomSetState TESMO_ROOMSTATE_Entered 0x"), 1u);

    ASSERT_TRUE(TesmoRoomLeave(room));
    EXPECT_EQ(TesmoRoomGetState(room), TESMO_ROOMSTATE_Exiting);
    // In Exiting a second leave is refused. Otherwise the exit could be asked for, and reported,
    // twice.
    EXPECT_FALSE(TesmoRoomLeave(room));
    membership_.FireLeft(0);
    ASSERT_TRUE(membership_.Drain());
    // The exit line is waited for even after the drain, because the report need not have run by
    // the time the membership's queue is empty.
    ASSERT_TRUE(zeltest::WaitUntil([&] { return gHeard.Size() == 1; }));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"exited 0"});
    EXPECT_EQ(TesmoRoomGetState(room), TESMO_ROOMSTATE_Exited);
    EXPECT_EQ(log.Count("TesmoRoomOnExitedCallback TESMO_ROOMEXITREASON_Left"), 1u);
}

TEST_F(TesmoRoomOfUser, ARoomThatCannotBeMadeWholeLeavesNothing)
{
    LogIn();
    ZelString key;
    ZelStringConstructCStr(&key, "k", ZelAllocatorGetDefault());
    // Runs the body once per round with an allocator that refuses memory at some point. Either
    // result is accepted in a round; what counts is that a failure leaves no half-built room and
    // no use behind.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        Hand(1);
        TesmoRoom room;
        // The ledger goes in as the room's allocator, so the refusals strike the allocations of
        // this construction and not those of the fixture.
        if (TesmoRoomConstructExisting(&room, &user_, "r@conference.example.test", &key, ledger) != nullptr) {
            EXPECT_EQ(TesmoRoomGetState(&room), TESMO_ROOMSTATE_Creating);
            ZelSharedPtrDestruct(&room);
        } else {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&room));
        }
        // A refusal before the service was asked leaves the handed use with the test.
        if (membership_.Uses() == 1) ZelRoomMembershipRelease(membership_.membership());
        // Read without waiting: when the handle has been destructed or the construction has
        // failed, the use must already be gone.
        EXPECT_EQ(membership_.Uses(), 0);
    });
    // A guard for the test itself. Very few rounds would mean that the refusals hardly reached the
    // construction, and the checks above would have shown little.
    EXPECT_GT(rounds, 5u);
    ZelStringDestruct(&key);
}

// The client room's media reports, raised through the client user's table as the client room
// raises them.
class TesmoRoomMedia : public TesmoRoomOfUser {
protected:
    // Ends with a created room that has not been entered. The tests write the state they need
    // straight into the room, so no signalling for the entry has to be played.
    void SetUp() override
    {
        TesmoRoomOfUser::SetUp();
        LogIn();
        NameRoomService();
        Hand(1);
        ASSERT_TRUE(TesmoUserCreateRoomWithId(&user_, "standup@conference.example.test", "k", OnCreated));
        gHeard.Take();
        ASSERT_EQ(gHeard.rooms.size(), 1u);
        // Borrowed from gHeard's first element, with no reference of its own. A test of this
        // fixture must neither drop the rooms nor create another one while it uses this pointer.
        room_ = &gHeard.rooms[0];
        // The client room is a member of the room's implementation, so this address is good for as
        // long as the room lives.
        client_ = &TesmoRoomGetImpl_(room_)->clientRoom;
        clientUser_ = TesmoUserGetClientUser(&user_);
    }
    // The table stores its slots under one general function type, so each must be cast back to its
    // real signature before the call. This overload fits slots without an extra value, such as
    // mediaEnabled. A slot called with the wrong signature is undefined behaviour.
    void Raise(ZelUserRaisedCallback slot) { reinterpret_cast<void (*)(ZelUser *, ZelRoom *, uintptr_t)>(slot)(clientUser_, client_, clientUser_->userData); }
    // For slots that carry a number: the reason of mediaDisabled and mediaEnableFailed, the kind
    // of watchdogExpired. The callbacks run within this call, so tests read gHeard right after it
    // without a drain.
    void Raise(ZelUserRaisedCallback slot, ZelInt value)
    {
        reinterpret_cast<void (*)(ZelUser *, ZelRoom *, ZelInt, uintptr_t)>(slot)(clientUser_, client_, value, clientUser_->userData);
    }
    std::size_t Sinks(TesmoEndpointRemoteKind_ kind) { return TesmoEndpointGetRemoteDeviceCount_(&endpoint_, kind); }
    void SetClientMediaState(ZelInt32 state)
    {
        ZelRoomImpl *impl = ZelRoomGetImpl(client_);
        // The client room's own threads may read this field, so the test follows the room's
        // locking rule when it writes it.
        ZelMutexLock(&impl->mutex);
        impl->mediaState = state;
        ZelMutexUnlock(&impl->mutex);
    }
    void Enable()
    {
        // Puts the room where an enable under way would have it. TesmoRoomEnableMedia would
        // normally store the three callbacks, but it is not called here, so they are set by hand
        // before the client room's report is raised.
        TesmoRoomGetImpl_(room_)->state = TESMO_ROOMSTATE_MediaEnabling;
        TesmoRoomGetImpl_(room_)->onMediaEnabled = OnMediaEnabled;
        TesmoRoomGetImpl_(room_)->onMediaFailed = OnMediaFailed;
        TesmoRoomGetImpl_(room_)->onMediaDisabled = OnMediaDisabled;
        Raise(clientUser_->callbacks.mediaEnabled);
    }
    TesmoRoom *room_ = nullptr;
    ZelRoom *client_ = nullptr;
    ZelUser *clientUser_ = nullptr;
};

TEST_F(TesmoRoomMedia, EnabledMediaAnnouncesBothSinksAndItsEndTakesThemDown)
{
    ZelLogCapture log;
    Enable();
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"media enabled"});
    EXPECT_EQ(TesmoRoomGetState(room_), TESMO_ROOMSTATE_MediaEnabled);
    // One remote renderer and one remote speaker are counted at the endpoint, so enabling
    // announced each of them once.
    EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Renderer), 1u);
    EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Speaker), 1u);
    EXPECT_FALSE(ZelSharedPtrIsEmpty(&TesmoRoomGetImpl_(room_)->remoteRenderer));
    EXPECT_EQ(log.Count("TesmoRoomSetMaxVideoSources 0x"), 1u);
    // Each sink knows its room (weakly), and no call.
    for (const ZelSharedPtr *owner : {TesmoRemoteRendererGetRoom(&TesmoRoomGetImpl_(room_)->remoteRenderer),
                                      TesmoRemoteSpeakerGetRoom(&TesmoRoomGetImpl_(room_)->remoteSpeaker)}) {
        ASSERT_NE(owner, nullptr);
        ZelSharedPtr strong;
        // The sink refers to its room weakly, so the reference must be locked before the object
        // can be compared. A strong one would form a cycle, with the room holding its sinks and
        // the sinks their room.
        ASSERT_NE(ZelWeakPtrLock(owner, &strong), nullptr);
        EXPECT_EQ(ZelSharedPtrGet(&strong), ZelSharedPtrGet(room_));
        // Gives back the locked reference. Left in place, it would keep the room alive past
        // TearDown.
        ZelSharedPtrDestruct(&strong);
    }
    EXPECT_EQ(TesmoRemoteRendererGetCall(&TesmoRoomGetImpl_(room_)->remoteRenderer), nullptr);
    EXPECT_EQ(TesmoRemoteSpeakerGetCall(&TesmoRoomGetImpl_(room_)->remoteSpeaker), nullptr);
    // Without a live room there is no sink.
    TesmoRoom none;
    ZelSharedPtrConstructEmpty(&none);
    TesmoRemoteRenderer renderer;
    TesmoRemoteSpeaker speaker;
    // With an empty room handle both constructors return null and leave an empty handle, so a
    // caller may test either one.
    EXPECT_EQ(TesmoRemoteRendererConstructFromRoom(&renderer, &none, nullptr), nullptr);
    EXPECT_TRUE(ZelSharedPtrIsEmpty(&renderer));
    EXPECT_EQ(TesmoRemoteSpeakerConstructFromRoom(&speaker, &none, nullptr), nullptr);
    EXPECT_TRUE(ZelSharedPtrIsEmpty(&speaker));

    // A disable in another state than enabled or disabling tells nothing.
    TesmoRoomGetImpl_(room_)->state = TESMO_ROOMSTATE_Entered;
    // The room is in Entered, so the report is ignored: no callback runs and the sinks stay as
    // they are.
    Raise(clientUser_->callbacks.mediaDisabled, 2);
    EXPECT_TRUE(gHeard.Take().empty());
    TesmoRoomGetImpl_(room_)->state = TESMO_ROOMSTATE_MediaEnabled;
    // Sent again in MediaEnabled, the same kind of report takes effect. The reason 3 reaches the
    // callback as a number and the log by its name, Booted.
    Raise(clientUser_->callbacks.mediaDisabled, 3);
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"media disabled 3"});
    EXPECT_EQ(log.Count("TesmoRoomOnMediaDisabled TESMO_ROOMMEDIADISABLEREASON_Booted"), 1u);
    EXPECT_EQ(TesmoRoomGetState(room_), TESMO_ROOMSTATE_MediaDisabled);
    EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Renderer), 0u);
    EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Speaker), 0u);
    EXPECT_TRUE(ZelSharedPtrIsEmpty(&TesmoRoomGetImpl_(room_)->remoteRenderer));
    // The application's maximum stays for the next enable; the client room receives no video meanwhile.
    EXPECT_EQ(TesmoRoomGetImpl_(room_)->maxVideoSources, 16);
    // Two separate figures: maxVideoSources keeps the application's wish of 16, while
    // maxRemoteSources is what currently applies and drops to 0. Writing the 0 into the first
    // would lose the wish before the next enable.
    EXPECT_EQ(TesmoRoomGetImpl_(room_)->maxRemoteSources, 0);
}

// The room's statistics carry its media session's send figures for each kind of media: the
// shaper's allowance of each category reaches the block of its kind (audio, video, shares), with
// the encoders' targets and the rates of what was offered, resent and sent.
TEST_F(TesmoRoomMedia, TheStatisticsCarryTheSendFiguresOfEachKindOfMedia)
{
    Enable();
    gHeard.Take();
    ZelClientMediaSession *session = &ZelRoomGetImpl(client_)->session;
    const struct {
        ZelSourceType type;
        ZelUint32 allowance;
    } kinds[] = {{ZEL_SOURCETYPE_InteractiveAudio, 64000}, {ZEL_SOURCETYPE_InteractiveVideo, 1500000}, {ZEL_SOURCETYPE_NoninteractiveVideo, 700000}};
    for (const auto &k : kinds) {
        // Each kind gets an allowance of its own, so a figure that lands in the wrong block cannot
        // pass unnoticed.
        ZelBandwidthManagerSetAvailableBandwidth(&session->rateShapers, ZelRateShaperGetCategory(k.type), k.allowance);
        // Stored through an atomic reference because the field may be read on other threads. Half
        // the allowance is used to tell the two figures apart: 64000 allowed for audio gives a
        // target of 32000.
        std::atomic_ref<ZelUint32>(session->targetEncodeBitRate[ZelRateShaperGetCategory(k.type)]).store(k.allowance / 2);
    }
    TesmoRoomStats stats;
    ASSERT_NE(TesmoRoomStatsConstruct(&stats, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(TesmoRoomGetStats(room_, &stats));
    // In the same order as the kinds above, audio, video, shares, since the loop compares them by
    // index.
    const TesmoBandwidthSummaryStats *blocks[] = {&stats.bandwidthAudio, &stats.bandwidthVideo, &stats.bandwidthApp};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(blocks[i]->availableBandwidth, kinds[i].allowance);
        EXPECT_EQ(blocks[i]->targetEncoderBitRate, kinds[i].allowance / 2);
        EXPECT_EQ(blocks[i]->totalTransmitBitRate, 0u) << "nothing was sent";
    }
    // The same delay appears in two places of the statistics, and both must come from the same
    // reading.
    EXPECT_EQ(stats.rateShaperVideo.delayNormal, stats.bandwidthVideo.leakyBucketDelay);
    TesmoRoomStatsDestruct(&stats);
    // Ends the media before the fixture comes down, so that the sinks and the repeated statistics
    // report are not left running.
    Raise(clientUser_->callbacks.mediaDisabled, 0);
    gHeard.Take();
}

TEST_F(TesmoRoomMedia, TheWatchdogDisablesEnabledMediaWhenTheClientRoomAgrees)
{
    // (kind, reason told)
    const std::pair<int, int> kinds[] = {{0, TESMO_ROOMMEDIADISABLEREASON_SignalingConnectionLost},
                                         {1, TESMO_ROOMMEDIADISABLEREASON_MediaConnectionLost},
                                         {7, TESMO_ROOMMEDIADISABLEREASON_MiscLocalError}};
    for (const auto &[kind, reason] : kinds) {
        SCOPED_TRACE(kind);
        // Needed in each round, because the round before has ended with the media disabled.
        Enable();
        gHeard.Take();
        // The client room's media is not up: it refuses, and the room stays enabled.
        SetClientMediaState(ZEL_ROOMMEDIASTATE_Disabled);
        // The room does not act on the watchdog alone. It asks the client room, which refuses
        // while its own media is not up, and nothing may be told or changed then.
        Raise(clientUser_->callbacks.watchdogExpired, kind);
        EXPECT_TRUE(gHeard.Take().empty());
        EXPECT_EQ(TesmoRoomGetState(room_), TESMO_ROOMSTATE_MediaEnabled);
        SetClientMediaState(ZEL_ROOMMEDIASTATE_Enabled);
        Raise(clientUser_->callbacks.watchdogExpired, kind);
        // The kind is translated to a reason: 0 to the lost signalling connection, 1 to the lost
        // media connection, and 7, which has no meaning of its own, to MiscLocalError.
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"media disabled " + std::to_string(reason)});
        EXPECT_EQ(TesmoRoomGetState(room_), TESMO_ROOMSTATE_MediaDisabled);
        EXPECT_EQ(Sinks(TESMO_ENDPOINT_REMOTE_Renderer), 0u);
        // Put back so that the first half of the next round again finds a client room that
        // refuses.
        SetClientMediaState(ZEL_ROOMMEDIASTATE_Disabled);
    }
    // Outside the enabled state a watchdog changes nothing.
    Raise(clientUser_->callbacks.watchdogExpired, 0);
    // After the loop the room is in MediaDisabled, so this expiry has nothing to end.
    EXPECT_TRUE(gHeard.Take().empty());
}

TEST_F(TesmoRoomMedia, AFailureBeforeMediaDisablesOnlyWhileOnTheWay)
{
    // (state before, state after) for a failure.
    const std::pair<TesmoRoomState, TesmoRoomState> states[] = {
        {TESMO_ROOMSTATE_MediaRouteAcquiring, TESMO_ROOMSTATE_MediaDisabled},
        {TESMO_ROOMSTATE_MediaEnabling, TESMO_ROOMSTATE_MediaDisabled},
        {TESMO_ROOMSTATE_Entered, TESMO_ROOMSTATE_Entered},
    };
    TesmoRoomGetImpl_(room_)->onMediaFailed = OnMediaFailed;
    for (const auto &[before, after] : states) {
        // Set anew in each round. Starting from 2, a return to the green room shows as 1 and an
        // untouched endpoint as 2.
        TesmoEndpointSetMediaState_(&endpoint_, 2);
        TesmoRoomGetImpl_(room_)->state = before;
        Raise(clientUser_->callbacks.mediaEnableFailed, 2);
        // The failure is told in all three states. The state before it decides just whether the
        // room and the endpoint change.
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"media failed 2"});
        EXPECT_EQ(TesmoRoomGetState(room_), after);
        // Media that failed on its way returns the endpoint to the green room.
        EXPECT_EQ(TesmoEndpointGetMediaState_(&endpoint_), before == after ? 2 : 1);
    }
}

// The endpoint is live while a room's media is enabled (the room then mixes three speakers at
// most) and back in the green room when it ends.
TEST_F(TesmoRoomMedia, EnabledMediaPutsTheEndpointLiveAndItsEndBackInTheGreenRoom)
{
    ZelLogCapture log;
    // Above the limit of three on purpose, so the reduction made by the enable can be seen. A
    // value of 3 or less would not show it.
    TesmoRoomGetImpl_(room_)->maxAudioSources = 5;
    EXPECT_EQ(TesmoEndpointGetMediaState_(&endpoint_), 0);
    Enable();
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"media enabled"});
    EXPECT_EQ(TesmoEndpointGetMediaState_(&endpoint_), 2);
    EXPECT_EQ(log.Count("TesmoEndpointSetMediaLive"), 1u);
    EXPECT_EQ(TesmoRoomGetImpl_(room_)->maxAudioSources, 3);
    EXPECT_EQ(log.Count("standup@conference.example.test to 3"), 1u);
    Raise(clientUser_->callbacks.mediaDisabled, 0);
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"media disabled 0"});
    // The endpoint started at 0 and ends at 1: after media it goes to the green room, not back to
    // the state it had before.
    EXPECT_EQ(TesmoEndpointGetMediaState_(&endpoint_), 1);
    EXPECT_EQ(log.Count("TesmoEndpointSetMediaGreenRoom"), 1u);
}

TEST_F(TesmoRoomMedia, ARefusedEnableOrDisableLeavesTheStateAsItWas)
{
    TesmoRoomGetImpl_(room_)->state = TESMO_ROOMSTATE_Entered;
    // Enabling twice is refused before the client room is asked.
    TesmoRoomGetImpl_(room_)->state = TESMO_ROOMSTATE_MediaEnabling;
    // The room is already in MediaEnabling, so the second request is turned down by its state
    // alone.
    EXPECT_FALSE(TesmoRoomEnableMedia(room_, OnMediaEnabled, OnMediaFailed, OnMediaDisabled));
    // The client room refuses media it has no route for: the old state comes back.
    TesmoRoomGetImpl_(room_)->state = TESMO_ROOMSTATE_Entered;
    // Whether the client room accepts is not fixed by this test. The rule under test concerns a
    // refusal: the state set for the attempt must be taken back to Entered.
    const bool started = TesmoRoomEnableMedia(room_, OnMediaEnabled, OnMediaFailed, OnMediaDisabled);
    if (!started) EXPECT_EQ(TesmoRoomGetState(room_), TESMO_ROOMSTATE_Entered);
    // Disabling media that is not on is refused and changes nothing.
    TesmoRoomGetImpl_(room_)->state = TESMO_ROOMSTATE_Entered;
    SetClientMediaState(ZEL_ROOMMEDIASTATE_Disabled);
    EXPECT_FALSE(TesmoRoomDisableMedia(room_));
    EXPECT_EQ(TesmoRoomGetState(room_), TESMO_ROOMSTATE_Entered);
    TesmoRoomGetImpl_(room_)->state = TESMO_ROOMSTATE_MediaDisabled;
    // Media that has already ended cannot be disabled again. The same call was refused in Entered
    // just before.
    EXPECT_FALSE(TesmoRoomDisableMedia(room_));
}

// Counts the markers that have run on the endpoint's work thread. It only grows, so a waiter
// compares it with an earlier reading and needs no reset.
std::atomic<int> gDrained{0};
void MarkDrained(ZelProperties *) { gDrained.fetch_add(1); }

TEST_F(TesmoRoomMedia, EnabledMediaSendsTheStatisticsEveryTenSecondsUntilItEnds)
{
    // Takes the place of real time for the timers, so ten-second intervals pass without waiting.
    zeltest::VirtualClock clock;
    // The timers in question run on the default transport's loop, so that loop has to be advanced
    // and settled together with the clock.
    auto *set = static_cast<TesmoTransportImpl *>(ZelSharedPtrGet(TesmoTransportGetDefault()));
    // Everything queued on the endpoint's work thread before this has run once it returns.
    const auto drain = [&] {
        // Read before the marker is queued. Read afterwards, it might already include the marker,
        // and the wait would not end.
        const int before = gDrained.load();
        ZelProperties p;
        ZelPropertiesConstruct(&p, ZelAllocatorGetDefault());
        EXPECT_TRUE(TesmoEndpointExecuteAsync(&endpoint_, MarkDrained, &p));
        ZelPropertiesDestruct(&p);
        EXPECT_TRUE(zeltest::WaitUntil([&] { return gDrained.load() > before; }));
    };
    // Three steps in a fixed order: move the time, let the due timers finish, then let the work
    // they queued run. A count taken after step is therefore final for that moment.
    const auto step = [&](ZelTime duration) {
        clock.Advance(duration, &set->timerLoop);
        EXPECT_TRUE(clock.Settle(&set->timerLoop));
        drain();
    };
    ZelLogCapture log;
    Enable();
    gHeard.Take();
    // Each step ends a nanosecond past the report's due time: settling runs every timer due
    // strictly earlier to its end (the report queued and its timer started again), while one due
    // at the very instant may still be running beside the fence.
    step(10000000000LL - 1);
    // The clock stands one nanosecond short of ten seconds, so no report may be out yet.
    EXPECT_EQ(log.Count("TesmoUserSendRoomStatistics 0x"), 0u);
    step(2);
    // Two nanoseconds more bring the clock to 10 s and 1 ns, just past the first due time.
    EXPECT_EQ(log.Count("TesmoUserSendRoomStatistics 0x"), 1u);
    // The report gets as far as sending and stops there, as the user has no data interface in this
    // test. The log line stands in for the message.
    EXPECT_EQ(log.Count("client_stats: no data interface"), 1u);
    step(10000000000LL + 1);
    // The clock now reads 20 s and 2 ns. The timer was started again when the first report ran, so
    // the second has fallen due.
    EXPECT_EQ(log.Count("TesmoUserSendRoomStatistics 0x"), 2u);
    // Media ends: no more reports.
    Raise(clientUser_->callbacks.mediaDisabled, 0);
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"media disabled 0"});
    // Long enough for two more reports if the timer were still running. The count staying at 2
    // proves that the end of media stopped it.
    step(20000000000LL);
    EXPECT_EQ(log.Count("TesmoUserSendRoomStatistics 0x"), 2u);
}

// What a reflector's properties make the room build.
TEST(TesmoRoomReflector, PropertiesOfTheRightTypesChooseTheProxiesAndTurnServers)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    struct Case {
        const char *name;
        // Fills the property set for one row. The flags after it are what the reader must
        // conclude, first the three for the web proxy and then the three for the plain one.
        std::function<void(ZelProperties *)> fill;
        bool webProxy, webTls, webTls12, proxy, tls, tls12;
        std::vector<std::string> turn; // {"-"}: no nested set
    };
    // The three helpers store a value under a chosen type: text, truth value or number. The type
    // is part of what is tested, since the reader accepts a member only in the type it expects.
    const auto str = [a](ZelProperties *p, const char *n, const char *v) {
        ZelString name, value;
        ZelStringConstructCStr(&name, n, a);
        ZelStringConstructCStr(&value, v, a);
        EXPECT_TRUE(ZelPropertiesSetString(p, &name, &value, true));
        ZelStringDestruct(&value);
        ZelStringDestruct(&name);
    };
    const auto flag = [a](ZelProperties *p, const char *n, bool v) {
        ZelString name;
        ZelStringConstructCStr(&name, n, a);
        EXPECT_TRUE(ZelPropertiesSetBool(p, &name, v, true));
        ZelStringDestruct(&name);
    };
    const auto num = [](ZelProperties *p, const char *n, int v) { EXPECT_TRUE(ZelPropertiesSetIntCStr(p, n, v, true)); };
    // The rows give the rule for the plain proxy: the address must be text, the port a number, and
    // a TLS member must be present. A port stored as the text "443" or a missing TLS member means
    // no proxy. A TLS member of another type, the number 1, still gives a proxy, but one without
    // TLS.
    const Case cases[] = {
        {"proxy over TLS 1.2",
         [&](ZelProperties *p) { str(p, "PROXY_ADDR", "proxy.test"), num(p, "PROXY_PORT", 443), flag(p, "PROXY_ONTLS12", true); },
         false, false, false, true, false, true, {"-"}},
        {"proxy port as text", [&](ZelProperties *p) { str(p, "PROXY_ADDR", "proxy.test"), str(p, "PROXY_PORT", "443"), flag(p, "PROXY_ONTLS", true); },
         false, false, false, false, false, false, {"-"}},
        {"proxy without a TLS member", [&](ZelProperties *p) { str(p, "PROXY_ADDR", "proxy.test"), num(p, "PROXY_PORT", 443); }, false, false,
         false, false, false, false, {"-"}},
        {"proxy TLS flag of another type",
         [&](ZelProperties *p) { str(p, "PROXY_ADDR", "proxy.test"), num(p, "PROXY_PORT", 80), num(p, "PROXY_ONTLS", 1); }, false, false,
         false, true, false, false, {"-"}},
        {"web proxy",
         [&](ZelProperties *p) {
             // The web proxy needs its authorisation in addition to address, port and TLS member.
             // The next row leaves it out, and the web proxy is gone although the other three are
             // there.
             str(p, "WEBPROXY_ADDR", "web.test"), num(p, "WEBPROXY_PORT", 3128), str(p, "WEBPROXY_AUTH", "u:p"),
                 flag(p, "WEBPROXY_ONTLS", true);
         },
         true, true, false, false, false, false, {"-"}},
        {"web proxy without its authorisation",
         [&](ZelProperties *p) { str(p, "WEBPROXY_ADDR", "web.test"), num(p, "WEBPROXY_PORT", 3128), flag(p, "WEBPROXY_ONTLS", true); },
         false, false, false, false, false, false, {"-"}},
        {"turn servers",
         [&](ZelProperties *p) {
             // The TURN servers come as a nested set. Of its three members the second is the
             // number 7, which is passed over, so the plan keeps the texts under "1" and "3" in
             // their order.
             ZelProperties turn;
             ZelPropertiesConstruct(&turn, a);
             str(&turn, "1", "turn:a.test:3478?transport=udp");
             num(&turn, "2", 7);
             str(&turn, "3", "turns:b.test:443");
             ZelPropertyValue v;
             ZelPropertyValueConstructProperties(&v, &turn, true);
             EXPECT_TRUE(ZelPropertiesSetPropertyCStr(p, "turn", &v));
             ZelPropertyValueDestruct(&v);
             ZelPropertiesDestruct(&turn);
         },
         false, false, false, false, false, false, {"turn:a.test:3478?transport=udp", "turns:b.test:443"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelProperties p;
        ASSERT_NE(ZelPropertiesConstruct(&p, a), nullptr);
        c.fill(&p);
        TesmoRoomReflectorPlan_ plan;
        // Properties that choose nothing are not an error: the reader returns true for the rows
        // without a proxy as well and leaves their flags off.
        ASSERT_TRUE(TesmoRoomReflectorPlanRead_(&plan, &p, a));
        EXPECT_EQ(bool(plan.webProxy), c.webProxy);
        EXPECT_EQ(bool(plan.webProxyTls), c.webTls);
        EXPECT_EQ(bool(plan.webProxyTls12), c.webTls12);
        EXPECT_EQ(bool(plan.proxy), c.proxy);
        EXPECT_EQ(bool(plan.proxyTls), c.tls);
        EXPECT_EQ(bool(plan.proxyTls12), c.tls12);
        // The address is compared just where a proxy was chosen; the other rows make no promise
        // about it.
        if (c.proxy) {
            EXPECT_STREQ(ZelStringCStr(&plan.proxyAddress), "proxy.test");
        }
        // The mark "-" stands for no nested set at all, which the plan's flag tells apart from a
        // set that was present.
        if (c.turn == std::vector<std::string>{"-"}) {
            EXPECT_FALSE(plan.turn);
        } else {
            EXPECT_TRUE(plan.turn);
            std::vector<std::string> got;
            for (ZelSizeT i = 0; i < ZelVector_ZelStringSize(&plan.turnServers); ++i) got.push_back(ZelStringCStr(ZelVector_ZelStringAt(&plan.turnServers, i)));
            EXPECT_EQ(got, c.turn);
        }
        TesmoRoomReflectorPlanDestruct_(&plan);
        ZelPropertiesDestruct(&p);
    }
}

// ---- Conversations, room records of searches, statistics ----

// A search record: fields of texts and fields of sub-records, in order.
struct Record {
    // A vector of pairs and not a map, because the order of the fields is kept and a field can
    // hold several texts.
    std::vector<std::pair<std::string, std::vector<std::string>>> values;
    std::vector<std::pair<std::string, std::vector<Record>>> subs;
};

// Turns the readable form into the library's record. On true the caller owns the result and must
// destruct it; on false there is nothing in it to destruct.
bool Build(const Record &in, ZelSearchRecord *out, ZelAllocator *a)
{
    ZelVector_ZelSearchRecordField fields;
    ZelVector_ZelSearchRecordFieldConstruct(&fields, a);
    // Once false it stays false. The later steps are then skipped through the short circuit, while
    // each local that was constructed is still destructed on its way out.
    bool ok = true;
    auto add = [&](const std::string &name, ZelSearchRecordFieldValue *value) {
        ZelSearchRecordField f;
        ok = ok && ZelSearchRecordFieldConstructCStr(&f, name.c_str(), a) != nullptr;
        // Without a constructed field there is nothing to fill or destruct, so the helper leaves
        // here.
        if (!ok) return;
        ok = ZelSearchRecordFieldSetValue(&f, value) && ZelVector_ZelSearchRecordFieldPushBack(&fields, &f);
        ZelSearchRecordFieldDestruct(&f);
    };
    for (const auto &[name, texts] : in.values) {
        ZelVector_ZelString v;
        ZelVector_ZelStringConstruct(&v, a);
        for (const std::string &t : texts) {
            ZelString z;
            ZelStringConstructCStr(&z, t.c_str(), a);
            // The text is destructed in either case. Only the append depends on how the earlier
            // steps went.
            ok = ok && ZelVector_ZelStringPushBack(&v, &z);
            ZelStringDestruct(&z);
        }
        ZelSearchRecordFieldValue value;
        if (ok && ZelSearchRecordFieldValueConstructWithValue(&value, &v, a) != nullptr) {
            add(name, &value);
            ZelSearchRecordFieldS0C0Destruct(&value);
        } else {
            ok = false;
        }
        ZelVector_ZelStringDestruct(&v);
    }
    for (const auto &[name, records] : in.subs) {
        ZelVector_ZelSearchRecord v;
        ZelVector_ZelSearchRecordConstruct(&v, a);
        for (const Record &r : records) {
            ZelSearchRecord one;
            // Recursion for nested records. It ends at records without sub-records, and a failure
            // at any depth leaves through the same flag.
            if (!ok || !Build(r, &one, a)) {
                ok = false;
                break;
            }
            ok = ZelVector_ZelSearchRecordPushBack(&v, &one);
            ZelSearchRecordDestruct(&one);
        }
        ZelSearchRecordFieldValue value;
        if (ok && ZelSearchRecordFieldValueConstructWithRecords(&value, &v, a) != nullptr) {
            add(name, &value);
            ZelSearchRecordFieldS0C0Destruct(&value);
        } else {
            ok = false;
        }
        // Reached after the early break too, so records already appended to the vector are
        // released with it.
        ZelVector_ZelSearchRecordDestruct(&v);
    }
    // The record is built last, from the complete list of fields, and only if every step before it
    // succeeded.
    ok = ok && ZelSearchRecordConstruct(out, &fields, a) != nullptr;
    ZelVector_ZelSearchRecordFieldDestruct(&fields);
    return ok;
}

// A search answer with the status, the total and the records.
struct Answer {
    ZelSearchResult result;
    // Status and total are set independently of the records, so a test can give a failed status
    // together with records, or a total that differs from their number.
    Answer(ZelUint32 status, ZelUint32 count, const std::vector<Record> &records)
    {
        ZelSearchResultConstruct(&result, ZelAllocatorGetDefault());
        result.result = status;
        result.count = count;
        for (const Record &r : records) {
            ZelSearchRecord one;
            EXPECT_TRUE(Build(r, &one, ZelAllocatorGetDefault()));
            EXPECT_TRUE(ZelVector_ZelSearchRecordPushBack(&result.records, &one));
            ZelSearchRecordDestruct(&one);
        }
    }
    ~Answer() { ZelSearchResultDestruct(&result); }
};

std::vector<std::string> Texts(const ZelVector_ZelString *v)
{
    std::vector<std::string> out;
    for (const ZelString *s = v->begin; s != v->end; ++s) out.emplace_back(ZelStringCStr(s));
    return out;
}

std::vector<std::string> MembersOf(TesmoRoom *room)
{
    // Starts empty for each call and is filled by the room. The order is the room's own, so a
    // caller that does not care about it sorts the result.
    ZelVector_ZelString v;
    ZelVector_ZelStringConstruct(&v, ZelAllocatorGetDefault());
    EXPECT_TRUE(TesmoRoomGetMemberIds_(room, &v));
    std::vector<std::string> out = Texts(&v);
    ZelVector_ZelStringDestruct(&v);
    return out;
}

class TesmoRoomConversation : public TesmoRoomOfUser {
protected:
    void SetUp() override
    {
        TesmoRoomOfUser::SetUp();
        LogIn();
        NameRoomService();
        // Known only after the login, hence read here and not written into the tests as a
        // constant.
        self_ = ZelStringCStr(TesmoUserGetId(&user_));
        ASSERT_FALSE(self_.empty());
        ZelStringConstructCStr(&key_, "conv-key", ZelAllocatorGetDefault());
        ZelVector_ZelStringConstruct(&participants_, ZelAllocatorGetDefault());
        // The user's own id stands in the middle on purpose. The tests can then see that the room
        // moves it to the end and counts it once.
        for (const std::string &p : {std::string("bob@example.test"), self_, std::string("carol@example.test")}) {
            ZelString z;
            ZelStringConstructCStr(&z, p.c_str(), ZelAllocatorGetDefault());
            ZelVector_ZelStringPushBack(&participants_, &z);
            ZelStringDestruct(&z);
        }
    }
    void TearDown() override
    {
        // The derived fixture's strings go first and the base last, the reverse of SetUp.
        ZelVector_ZelStringDestruct(&participants_);
        ZelStringDestruct(&key_);
        TesmoRoomOfUser::TearDown();
    }
    // Asks, and answers the search from the service's thread as a plug-in does.
    void Search(const ZelSearchResult *answer)
    {
        // Cleared so that the check after the call finds this search's query and not an older one.
        service_.lastAdvancedQuery = nullptr;
        ASSERT_TRUE(TesmoUserGetConversationRoom(&user_, &participants_, &key_, OnCreated));
        const ZelAdvancedSearchQuery *sent = service_.lastAdvancedQuery;
        ASSERT_NE(sent, nullptr);
        // The answer is used on the service's thread through a plain pointer. It must stay alive
        // until the drain below has returned, as the caller's local does.
        service_.Post([sent, answer] { sent->callback(sent, answer, sent->userData); });
        ASSERT_TRUE(service_.Drain());
    }
    std::string self_;
    ZelString key_;
    ZelVector_ZelString participants_;
};

TEST_F(TesmoRoomConversation, TheSearchAsksForThePrivateRoomsOfExactlyItsMembersAndANewRoomFollowsWhenNoneIsFound)
{
    // Without a room search service nothing is sent.
    EXPECT_FALSE(TesmoUserGetConversationRoom(&user_, &participants_, &key_, OnCreated));
    service_.SetSearchServices(ZEL_SEARCHTYPE_Room, {});
    EXPECT_FALSE(TesmoUserGetConversationRoom(&user_, &participants_, &key_, OnCreated));
    for (const std::string &c : service_.Calls()) EXPECT_EQ(c.find("SendRequestAdvanced"), std::string::npos) << c;

    service_.SetSearchServices(ZEL_SEARCHTYPE_Room, {"rooms.example.test", "other.example.test"});
    // Makes the service refuse to forward the request. The call must then return false, and the
    // key must be free again, because the same one is used right after this.
    service_.forwardAnswer = false;
    ZelLogCapture refused;
    EXPECT_FALSE(TesmoUserGetConversationRoom(&user_, &participants_, &key_, OnCreated));
    service_.forwardAnswer = true;

    ZelLogCapture log;
    // The comparison below covers the entire list of calls, so those of the refused attempts are
    // removed first.
    service_.ClearCalls();
    ASSERT_TRUE(TesmoUserGetConversationRoom(&user_, &participants_, &key_, OnCreated));
    EXPECT_EQ(log.Count("TesmoUserGetConversationRoom 0x"), 1u);
    EXPECT_EQ(service_.Calls(), std::vector<std::string>{"SendRequestAdvanced(0,10)"});
    const ZelAdvancedSearchQuery *sent = service_.lastAdvancedQuery;
    ASSERT_NE(sent, nullptr);
    // Two search services are offered, and the first one is asked.
    EXPECT_STREQ(ZelStringCStr(&sent->service), "rooms.example.test");
    EXPECT_EQ(sent->type, ZEL_SEARCHTYPE_Room);
    // The user's own id once, last: "numMembers" counts three.
    ZelAllocator *a = ZelAllocatorGetDefault();
    EXPECT_EQ(zeltest::XsdWritten(a, ZelXmppAdvancedSearchFindChoiceEncode, &sent->find, "", "", ZELXMPPADVANCEDSEARCH_NAMESPACE),
              "<and><field name=\"owner\" value=\"bob@example.test\"></field><field name=\"owner\" value=\"carol@example.test\"></field>"
              "<field name=\"owner\" value=\"" + self_ + "\"></field><field name=\"type\" value=\"CONVERSATION\" compare=\"E\"></field>"
              "<field name=\"is_public\" value=\"0\" compare=\"E\"></field><field name=\"numMembers\" value=\"3\" compare=\"E\"></field></and>");
    // The fields asked for are those from which a found room is judged and built, among them the
    // id, the public flag and the creation time that decide the choice.
    EXPECT_EQ(zeltest::XsdWritten(a, ZelXmppAdvancedSearchReturnFieldTypeEncodeVector, &sent->returnFields, "return", "",
                                  ZELXMPPADVANCEDSEARCH_NAMESPACE),
              "<return name=\"id\"></return><return name=\"type\"></return><return name=\"name\"></return><return name=\"subject\"></return>"
              "<return name=\"public\"></return><return name=\"creation_time\"></return><return name=\"owner\" max=\"10\"></return>"
              "<return name=\"allow_visitor\"></return>");
    EXPECT_EQ(zeltest::XsdWritten(a, ZelXmppAdvancedSearchOrderbyTypeEncodeVector, &sent->orderBy, "orderby", "",
                                  ZELXMPPADVANCEDSEARCH_NAMESPACE),
              "<orderby direction=\"descending\"><orderbyfield name=\"last_activity_time\"></orderbyfield></orderby>");

    // No records: a new private conversation of the members, each its owner, reported when the
    // service confirms it.
    Hand(1);
    membership_.SetId("conv-1@conference.example.test");
    Answer none(1, 0, {});
    // Status 1 with no records is the answer "nothing found". It is not a failure here but the cue
    // to create the conversation.
    service_.Post([sent, &none] { sent->callback(sent, &none.result, sent->userData); });
    ASSERT_TRUE(service_.Drain());
    EXPECT_TRUE(gHeard.Take().empty());
    std::vector<std::string> owners{"bob@example.test", "carol@example.test", self_};
    // The created room lists its owners in sorted order, and where the user's own id falls among
    // them depends on its text. The expected list is therefore sorted and not written out.
    std::sort(owners.begin(), owners.end());
    EXPECT_EQ(service_.CreatedRoomProperties(),
              "type=1 public=0 membersOnly=1 visitors=0 owners=" + owners[0] + "," + owners[1] + "," + owners[2]);
    EXPECT_EQ(log.Count("TesmoRoomConstructConversation 0x"), 1u);
    membership_.FireRoomCreated(0);
    ASSERT_TRUE(membership_.Drain());
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"created 0 conv-key conv-1@conference.example.test"});
    ASSERT_EQ(gHeard.rooms.size(), 1u);
    EXPECT_EQ(TesmoRoomGetType_(&gHeard.rooms[0]), TESMO_ROOMTYPE_Conversation);
    // The member list keeps the order of the participants with the user last, unlike the sorted
    // owners above.
    EXPECT_EQ(MembersOf(&gHeard.rooms[0]), (std::vector<std::string>{"bob@example.test", "carol@example.test", self_}));
}

TEST_F(TesmoRoomConversation, TheOldestPrivateConversationCreatedBeforeNowIsTakenAtOnce)
{
    service_.SetSearchServices(ZEL_SEARCHTYPE_Room, {"rooms.example.test"});
    Hand(1);
    // Public rooms, rooms of unknown or future creation and records without an id never win;
    // of two equally old the first does; a record's missing time is never another record's.
    Answer found(0, 7,
                 {{{{"id", {"a@conference.example.test"}}, {"public", {"0"}}, {"creation_time", {"2024-05-01T10:00:00Z"}}}, {}},
                  {{{"id", {"b@conference.example.test"}}, {"public", {"1"}}, {"creation_time", {"2020-01-01T00:00:00Z"}}}, {}},
                  {{{"id", {"c@conference.example.test"}}, {"public", {"0"}}, {"creation_time", {"2023-01-01T00:00:00.5+01:00"}}}, {}},
                  {{{"id", {"d@conference.example.test"}}, {"public", {"0"}}, {"creation_time", {"2022-12-31T23:00:00.5Z"}}}, {}},
                  {{{"id", {"e@conference.example.test"}}, {"public", {"0"}}}, {}},
                  {{{"id", {"f@conference.example.test"}}, {"public", {"0"}}, {"creation_time", {"2999-01-01T00:00:00Z"}}}, {}},
                  {{{"id", {"g@conference.example.test"}}, {"creation_time", {"2001-01-01T00:00:00Z"}}}, {}},
                  {{{"public", {"0"}}, {"creation_time", {"2000-01-01T00:00:00Z"}}}, {}}});
    ZelLogCapture log;
    Search(&found.result);
    // The total in the log comes from the answer's count, 7, although eight records were given.
    EXPECT_EQ(log.Count("Status TESMO_USERROOMCREATERESULT_OK Total 7"), 1u);
    // The one at c wins. Its time, 2023-01-01T00:00:00.5+01:00, is 2022-12-31T23:00:00.5Z, exactly
    // that of d, and c stands first. The record at a is younger, b is public, e has no time, f
    // lies in the future, g does not say whether it is public, and the last has no id.
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"created 0 conv-key c@conference.example.test"});
    ASSERT_EQ(gHeard.rooms.size(), 1u);
    EXPECT_EQ(TesmoRoomGetType_(&gHeard.rooms[0]), TESMO_ROOMTYPE_Conversation);
    // The found records name no owners, so these members come from the participants that were
    // asked for.
    EXPECT_EQ(MembersOf(&gHeard.rooms[0]), (std::vector<std::string>{"bob@example.test", "carol@example.test", self_}));
    EXPECT_EQ(Rooms(), 1u);
    // No creation was requested from the service: a found room is taken over as it is.
    EXPECT_TRUE(service_.CreatedRoomProperties().empty());
}

TEST_F(TesmoRoomConversation, AFailedSearchIsReportedWithoutARoom)
{
    service_.SetSearchServices(ZEL_SEARCHTYPE_Room, {"rooms.example.test"});
    // (status, or -1 for no answer at all; result reported)
    const std::pair<int, int> cases[] = {{2, TESMO_USERROOMCREATERESULT_MiscLocalError},
                                         {3, TESMO_USERROOMCREATERESULT_MiscRemoteError},
                                         {4, TESMO_USERROOMCREATERESULT_NoResponse},
                                         {9, TESMO_USERROOMCREATERESULT_MiscLocalError},
                                         {-1, TESMO_USERROOMCREATERESULT_MiscLocalError}};
    for (const auto &[status, reported] : cases) {
        SCOPED_TRACE(status);
        // The answer holds a record that would win if the status were 0. That no room comes of it
        // shows that the status is judged before the records.
        Answer answer(ZelUint32(status < 0 ? 0 : status), 0,
                      {{{{"id", {"a@conference.example.test"}}, {"public", {"0"}}, {"creation_time", {"2020-01-01T00:00:00Z"}}}, {}}});
        // A null answer stands for a search that ended without any result, and it is reported as a
        // local error.
        Search(status < 0 ? nullptr : &answer.result);
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"created " + std::to_string(reported) + " conv-key"});
        EXPECT_EQ(Rooms(), 0u);
    }
    EXPECT_EQ(membership_.Uses(), 0);
}

TEST_F(TesmoRoomConversation, AConversationThatCannotBeMadeWholeLeavesNothing)
{
    // The same method as for a room by address: whichever allocation fails, the handle must be
    // empty and the membership free of uses afterwards.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        Hand(1);
        TesmoRoom room;
        if (TesmoRoomConstructConversation(&room, &user_, &participants_, &key_, ledger) != nullptr) {
            EXPECT_EQ(TesmoRoomGetType_(&room), TESMO_ROOMTYPE_Conversation);
            EXPECT_EQ(MembersOf(&room).size(), 3u);
            ZelSharedPtrDestruct(&room);
        } else {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&room));
        }
        // If the construction failed before it asked the service, the use from Hand is still
        // there. The test gives it back so that the next round starts from zero.
        if (membership_.Uses() == 1) ZelRoomMembershipRelease(membership_.membership());
        EXPECT_EQ(membership_.Uses(), 0);
    });
    EXPECT_GT(rounds, 5u);
}

TEST_F(TesmoRoomOfUser, AConversationFoundByItsAddressTakesItsOwnersAsMembers)
{
    LogIn();
    Hand(1);
    ZelString key;
    ZelStringConstructCStr(&key, "addr-key", ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoUserCreateRoomFromId(&user_, "r@conference.example.test", &key, OnCreated));
    ZelRoomProperties properties;
    ZelRoomPropertiesConstruct(&properties, ZelAllocatorGetDefault());
    properties.type = ZEL_ROOMTYPE_Conversation;
    // Two owners, a member and an administrator in mixed order, so the selection by clearance
    // shows.
    for (const auto &[who, clearance] : std::vector<std::pair<const char *, ZelRoomClearance>>{
             {"a@example.test", ZEL_ROOMCLEARANCE_OWNER}, {"m@example.test", ZEL_ROOMCLEARANCE_MEMBER},
             {"b@example.test", ZEL_ROOMCLEARANCE_OWNER}, {"x@example.test", ZEL_ROOMCLEARANCE_ADMIN}}) {
        ZelString id;
        ZelStringConstructCStr(&id, who, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelRoomPropertiesSetClearance(&properties, &id, clearance));
        ZelStringDestruct(&id);
    }
    ASSERT_TRUE(membership_.CompleteGetProperties(&properties, 0));
    ASSERT_TRUE(membership_.Drain());
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"created 0 addr-key r@conference.example.test"});
    ASSERT_EQ(gHeard.rooms.size(), 1u);
    std::vector<std::string> members = MembersOf(&gHeard.rooms[0]);
    std::sort(members.begin(), members.end());
    // The member m and the administrator x are left out: only owners count as members of a
    // conversation.
    EXPECT_EQ(members, (std::vector<std::string>{"a@example.test", "b@example.test"}));
    ZelRoomPropertiesDestruct(&properties);
    ZelStringDestruct(&key);
}

// An invitation the service brings becomes a room offered to the room listener, typed from the
// invitation's room properties: a conversation's members are exactly its owners, the other kinds
// are taken as they are, an unknown kind or no properties give Unknown. The application keeps the
// room by taking a handle in the callback; otherwise the room goes with the report.
std::vector<std::pair<TesmoRoomType, std::vector<std::string>>> gInvitedRooms;
// Filled along with gInvitedRooms, one entry per invitation, so the last entries of both describe
// the same one.
std::vector<std::string> gInviters; // "inviter id: message"
// The handle through which the test keeps one invited room. It must be constructed empty before
// the first invitation, as the callback looks at it, and destructed before the fixture comes down.
TesmoRoom gKeptInvitation;
void OnInvitedToRoom(TesmoUser *, const ZelSharedPtr *room, const TesmoContact *inviter, const char *message)
{
    std::vector<std::string> members = MembersOf(const_cast<ZelSharedPtr *>(room));
    std::sort(members.begin(), members.end());
    gInvitedRooms.emplace_back(TesmoRoomGetType_(room), members);
    gInviters.push_back(std::string(inviter != nullptr ? ZelStringCStr(&inviter->id) : "-") + ": " + (message != nullptr ? message : "-"));
    // Keeps the first invitation's room and leaves the later ones alone. Those show what happens
    // to a room that the application does not take.
    if (ZelSharedPtrIsEmpty(&gKeptInvitation)) ZelSharedPtrConstructCopy(&gKeptInvitation, room);
}

TEST_F(TesmoRoomOfUser, AnInvitationBecomesARoomTypedByItsPropertiesForTheRoomListener)
{
    LogIn();
    ASSERT_TRUE(TesmoUserRegisterRoomEventListener(&user_, OnInvitedToRoom));
    gInvitedRooms.clear();
    gInviters.clear();
    ZelSharedPtrConstructEmpty(&gKeptInvitation);
    struct Row {
        int type; // -1: no properties
        TesmoRoomType want;
        std::vector<std::string> members;
    };
    const std::vector<Row> rows = {
        {ZEL_ROOMTYPE_Conversation, TESMO_ROOMTYPE_Conversation, {"a@example.test", "b@example.test"}},
        {ZEL_ROOMTYPE_Topic, TESMO_ROOMTYPE_Topic, {}},
        {ZEL_ROOMTYPE_Scheduled, TESMO_ROOMTYPE_Scheduled, {}},
        {7, TESMO_ROOMTYPE_Unknown, {}},
        {-1, TESMO_ROOMTYPE_Unknown, {}},
    };
    ZelContact inviter;
    ZelString inviterId;
    ZelStringConstructCStr(&inviterId, "b@example.test", ZelAllocatorGetDefault());
    ASSERT_NE(ZelContactConstruct(&inviter, &inviterId, ZelAllocatorGetDefault()), nullptr);
    ZelLogCapture log;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        ZelRoomProperties properties;
        ZelRoomPropertiesConstruct(&properties, ZelAllocatorGetDefault());
        properties.type = static_cast<ZelRoomType>(row.type < 0 ? 0 : row.type);
        // Every row with properties gets the same four clearances. The empty member lists of the
        // topic and scheduled rows therefore show that their owners are not taken over.
        for (const auto &[who, clearance] : std::vector<std::pair<const char *, ZelRoomClearance>>{
                 {"a@example.test", ZEL_ROOMCLEARANCE_OWNER}, {"m@example.test", ZEL_ROOMCLEARANCE_MEMBER},
                 {"b@example.test", ZEL_ROOMCLEARANCE_OWNER}, {"x@example.test", ZEL_ROOMCLEARANCE_ADMIN}}) {
            ZelString id;
            ZelStringConstructCStr(&id, who, ZelAllocatorGetDefault());
            ASSERT_TRUE(ZelRoomPropertiesSetClearance(&properties, &id, clearance));
            ZelStringDestruct(&id);
        }
        service_.FireRoomInvitation(membership_.membership(), row.type < 0 ? nullptr : &properties, &inviter, "join us");
        ZelRoomPropertiesDestruct(&properties);
        // Checked right after firing, with no drain, so the listener is expected to have run
        // within the call.
        ASSERT_FALSE(gInvitedRooms.empty());
        EXPECT_EQ(gInvitedRooms.back().first, row.want);
        EXPECT_EQ(gInvitedRooms.back().second, row.members);
        // The inviter's contact and the invitation's text come with the room.
        EXPECT_EQ(gInviters.back(), "b@example.test: join us");
    }
    EXPECT_EQ(gInvitedRooms.size(), rows.size());
    EXPECT_EQ(log.Count("TesmoUserInviteToRoomCallback 0x"), rows.size());
    // The kept room is the first invitation's, waiting to be accepted or refused; the others
    // went with their reports.
    ASSERT_FALSE(ZelSharedPtrIsEmpty(&gKeptInvitation));
    // Being invited does not enter the room. It waits in Creating until the application accepts or
    // refuses it.
    EXPECT_EQ(TesmoRoomGetState(&gKeptInvitation), TESMO_ROOMSTATE_Creating);
    TesmoRoomRejectIncoming(&gKeptInvitation);
    EXPECT_EQ(membership_.Count("RejectIncoming"), 1);
    // The handle is global and would otherwise hold the room, and through it the membership,
    // beyond this test.
    ZelSharedPtrDestruct(&gKeptInvitation);
    ZelContactDestruct(&inviter);
    ZelStringDestruct(&inviterId);
    // Unregistered, an invitation is told to nobody and its room goes.
    ASSERT_TRUE(TesmoUserUnregisterRoomEventListener(&user_));
    // Null properties, inviter and text at once: with no listener registered, this invitation must
    // pass without reaching the callback.
    service_.FireRoomInvitation(membership_.membership(), nullptr, nullptr, nullptr);
    EXPECT_EQ(gInvitedRooms.size(), rows.size());
}

// A room joined from an invitation tells its signalling room the user's display name and
// identities (its join presence names the user), as a room the user creates or fetches does,
// and its media session sizes its media with the user's media parameters.
TEST_F(TesmoRoomOfUser, AnInvitedRoomNamesTheUserAndTakesTheUsersMediaParameters)
{
    LogIn();
    // Set before the invitation arrives, because the room takes over the name when it is made.
    TesmoUserSetDisplayName(&user_, "Alice Liddell");
    TesmoUserImpl *u = static_cast<TesmoUserImpl *>(ZelSharedPtrGet(&user_));
    u->clientUser.mediaParameters.pixelsPerBit = 12345; // none of the defaults
    ASSERT_TRUE(TesmoUserRegisterRoomEventListener(&user_, OnInvitedToRoom));
    gInvitedRooms.clear();
    gInviters.clear();
    ZelSharedPtrConstructEmpty(&gKeptInvitation);
    // Calls from before the invitation do not count, so the single SetDisplayName below belongs to
    // the invited room.
    membership_.ClearCalls();
    service_.FireRoomInvitation(membership_.membership(), nullptr, nullptr, "join us");
    ASSERT_FALSE(ZelSharedPtrIsEmpty(&gKeptInvitation));
    EXPECT_EQ(membership_.Count("SetDisplayName(Alice Liddell)"), 1) << ::testing::PrintToString(membership_.Calls());
    // The library's own identity at least.
    EXPECT_EQ(membership_.Count("SetIdentities"), 1);
    // The call must carry at least one identity. A call with a count of zero would still satisfy
    // the line above.
    EXPECT_EQ(membership_.Count("SetIdentities(0)"), 0);
    const ZelRoomImpl *room = ZelRoomGetImpl(&TesmoRoomGetImpl_(&gKeptInvitation)->clientRoom);
    // Compared in the session's own resource manager, the place where the figure is used, and not
    // merely in the user it was copied from.
    EXPECT_EQ(room->session.resourceManager.parameters.pixelsPerBit, 12345u);
    TesmoRoomRejectIncoming(&gKeptInvitation);
    ZelSharedPtrDestruct(&gKeptInvitation);
}

TEST_F(TesmoRoomOfUser, SearchRecordsBecomeRoomsFromTheirOwnFields)
{
    // Each field of a room is present here, with traps among them: a second name, a message whose
    // id is no number and whose type is unknown, and a joined entry with an empty user id.
    const Record full{{{"id", {"weekly@conference.example.test"}},
                       {"name", {"Weekly", "ignored"}},
                       {"subject", {"Status"}},
                       {"language", {"en"}},
                       {"type", {"TOPIC"}},
                       {"public", {"1"}},
                       {"favorite", {"0"}},
                       {"num_users", {"12"}},
                       {"last_activity_time", {"2024-03-01T12:00:00.25Z"}},
                       {"owner", {"a@example.test", "b@example.test"}}},
                      {{"messages",
                        {{{{"messageId", {"9000000000"}}, {"userId", {"a@example.test"}}, {"text", {"hi"}}, {"type", {"1"}},
                           {"time", {"2024-03-01T11:00:00Z"}}},
                          {}},
                         {{{"messageId", {"x"}}, {"type", {"5"}}}, {}}}},
                       {"joined", {{{{"userId", {"a@example.test"}}}, {}}, {{{"userId", {""}}}, {}}, {{{"userId", {"c@example.test"}}}, {}}}}}};
    // Values that cannot be read as what the field wants: "PRIVATE" gives an unknown type and
    // "many" gives 0 users, while "yes" counts as public.
    const Record bare{{{"id", {"bare@conference.example.test"}}, {"type", {"PRIVATE"}}, {"public", {"yes"}}, {"num_users", {"many"}}}, {}};
    const Record noId{{{"name", {"Lost"}}}, {}};
    Answer answer(0, 3, {full, noId, bare});
    ZelVector_TesmoRoomInfo rooms;
    ZelVector_TesmoRoomInfoConstruct(&rooms, ZelAllocatorGetDefault());
    TesmoUserSearchResult result = TESMO_USERSEARCHRESULT_NoResponse;
    ZelLogCapture log;
    AppendRoomInfoFromSearchResults(&result, &user_, &rooms, &answer.result, "TesmoUserSearchRooms");
    EXPECT_EQ(result, TESMO_USERSEARCHRESULT_OK);
    EXPECT_EQ(log.Count("Status TESMO_USERSEARCHRESULT_OK Total 3"), 1u);
    EXPECT_EQ(log.Count("TesmoUserSearchRooms 0x"), 1u);
    // Three records went in and two rooms came out: the one without an id is dropped, and the bare
    // one moves up to index 1.
    ASSERT_EQ(ZelVector_TesmoRoomInfoSize(&rooms), 2u);
    const TesmoRoomInfo *w = ZelVector_TesmoRoomInfoAt(&rooms, 0);
    EXPECT_STREQ(ZelStringCStr(&w->id), "weekly@conference.example.test");
    EXPECT_STREQ(ZelStringCStr(&w->name), "Weekly");
    EXPECT_STREQ(ZelStringCStr(&w->description), "Status");
    EXPECT_STREQ(ZelStringCStr(&w->language), "en");
    EXPECT_EQ(w->type, TESMO_ROOMTYPE_Topic);
    EXPECT_TRUE(w->IsPublic);
    EXPECT_FALSE(w->IsFavorite);
    EXPECT_EQ(w->numUsers, 12);
    // The room's creation time is filled from last_activity_time. 2024-03-01T12:00:00 is second
    // 1709294400 since 1970, and the .25 adds 250000000 nanoseconds.
    EXPECT_EQ(w->creationTime, 1709294400LL * 1000000000 + 250000000);
    EXPECT_EQ(Texts(&w->ownerList), (std::vector<std::string>{"a@example.test", "b@example.test"}));
    // The joined entry with the empty user id is missing, and the order of the others is kept.
    EXPECT_EQ(Texts(&w->userList), (std::vector<std::string>{"a@example.test", "c@example.test"}));
    ASSERT_EQ(ZelVector_TesmoChatMessageSize(&w->messageList), 2u);
    const TesmoChatMessage *m = ZelVector_TesmoChatMessageAt(&w->messageList, 0);
    // Larger than 4294967295, so the id must be read and kept in 64 bits.
    EXPECT_EQ(m->id, 9000000000u);
    EXPECT_STREQ(ZelStringCStr(&m->userId), "a@example.test");
    EXPECT_STREQ(ZelStringCStr(&m->body), "hi");
    EXPECT_EQ(m->type, TESMO_CHATMESSAGETYPE_MediaStart);
    EXPECT_EQ(m->timestamp, 1709290800LL * 1000000000);
    m = ZelVector_TesmoChatMessageAt(&w->messageList, 1);
    // The text "x" gives id 0, type 5 falls back to Chat, and the missing time becomes INT64_MAX.
    // Nothing of the first message shows through.
    EXPECT_EQ(m->id, 0u);
    EXPECT_EQ(m->type, TESMO_CHATMESSAGETYPE_Chat);
    EXPECT_EQ(m->timestamp, INT64_MAX);
    const TesmoRoomInfo *b = ZelVector_TesmoRoomInfoAt(&rooms, 1);
    EXPECT_EQ(b->type, TESMO_ROOMTYPE_Unknown);
    EXPECT_TRUE(b->IsPublic);
    EXPECT_FALSE(b->IsFavorite);
    EXPECT_EQ(b->numUsers, 0);
    EXPECT_EQ(b->creationTime, INT64_MAX);
    EXPECT_STREQ(ZelStringCStr(&b->name), "");
    EXPECT_EQ(ZelVector_ZelStringSize(&b->ownerList), 0u);

    // The statuses; none is ever read as success.
    const std::pair<int, TesmoUserSearchResult> statuses[] = {{1, TESMO_USERSEARCHRESULT_NoRecords},
                                                              {2, TESMO_USERSEARCHRESULT_MiscLocalError},
                                                              {3, TESMO_USERSEARCHRESULT_MiscRemoteError},
                                                              {4, TESMO_USERSEARCHRESULT_NoResponse},
                                                              {17, TESMO_USERSEARCHRESULT_MiscLocalError}};
    for (const auto &[status, expected] : statuses) {
        Answer other(ZelUint32(status), 0, {});
        // The same vector is passed each time. A failed status must change the result and leave
        // the two rooms already there alone.
        AppendRoomInfoFromSearchResults(&result, &user_, &rooms, &other.result, "TesmoUserSearchRooms");
        EXPECT_EQ(result, expected) << status;
    }
    AppendRoomInfoFromSearchResults(&result, &user_, &rooms, nullptr, "TesmoUserSearchRooms");
    EXPECT_EQ(result, TESMO_USERSEARCHRESULT_MiscLocalError);
    EXPECT_EQ(log.Count("Status TESMO_USERSEARCHRESULT_NoRecords"), 1u);
    EXPECT_EQ(ZelVector_TesmoRoomInfoSize(&rooms), 2u);

    // Copies are whole or absent when memory runs out.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVector_TesmoRoomInfo mine;
        ZelVector_TesmoRoomInfoConstruct(&mine, ledger);
        AppendRoomInfoFromSearchResults(&result, &user_, &mine, &answer.result, "TesmoUserSearchRooms");
        // Under a refusal a room may be missing, but it may not appear twice or half built.
        EXPECT_LE(ZelVector_TesmoRoomInfoSize(&mine), 2u);
        // The id must come from the vector's own allocator and not from that of the answer, which
        // may be gone before the rooms are.
        for (const TesmoRoomInfo *r = mine.begin; r != mine.end; ++r) EXPECT_EQ(r->id.allocator, static_cast<ZelAllocator *>(ledger));
        // If both rooms made it, the first must have its two messages as well: a message list cut
        // short would not count as whole.
        if (ZelVector_TesmoRoomInfoSize(&mine) == 2) {
            EXPECT_EQ(ZelVector_TesmoChatMessageSize(&mine.begin->messageList), 2u);
        }
        ZelVector_TesmoRoomInfoDestruct(&mine);
    });
    ZelVector_TesmoRoomInfoDestruct(&rooms);
}

TEST_F(TesmoRoomOfUser, TheUsersStatisticsCarryItsLivingRooms)
{
    LogIn();
    NameRoomService();
    Hand(1);
    ASSERT_TRUE(TesmoUserCreateRoomWithId(&user_, "standup@conference.example.test", "k", OnCreated));
    gHeard.Take();
    ASSERT_EQ(gHeard.rooms.size(), 1u);
    TesmoRoom *room = &gHeard.rooms[0];
    // The static source count never goes below zero.
    ZelLogCapture log;
    // The count stands at 0 here, so the decrease is logged and has no effect. The three calls
    // after it lead through 1 and 2 back to 1, the figure the statistics show below.
    TesmoRoomUpdateStaticSourceCount_(room, false);
    EXPECT_EQ(log.Count("Currently static source count is invalid"), 1u);
    TesmoRoomUpdateStaticSourceCount_(room, true);
    TesmoRoomUpdateStaticSourceCount_(room, true);
    TesmoRoomUpdateStaticSourceCount_(room, false);
    EXPECT_FALSE(TesmoRoomShowStatisticsDialog(room));
    EXPECT_FALSE(TesmoRoomHideStatisticsDialog(room));

    TesmoUserStats stats;
    TesmoUserStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoUserGetStats(&user_, &stats));
    EXPECT_STREQ(ZelStringCStr(&stats.id), ZelStringCStr(TesmoUserGetId(&user_)));
    EXPECT_STREQ(ZelStringCStr(&stats.serviceType), "xmpp");
    EXPECT_STREQ(ZelStringCStr(&stats.host), "example.test");
    // The user's statistics nest one entry for each living room, and the test has exactly one.
    ASSERT_EQ(ZelVector_TesmoRoomStatsSize(&stats.roomStats), 1u);
    const TesmoRoomStats *r = ZelVector_TesmoRoomStatsAt(&stats.roomStats, 0);
    EXPECT_STREQ(ZelStringCStr(&r->id), "standup@conference.example.test");
    EXPECT_EQ(r->maxVideoSources, 16u);
    EXPECT_EQ(r->staticSources, 1u);
    EXPECT_EQ(ZelVector_TesmoParticipantStatsSize(&r->participantStats), 0u);
    EXPECT_EQ(ZelVector_TesmoMediaConnectionTransportInfoSize(&r->transportInformation), 0u);
    TesmoUserStatsDestruct(&stats);

    // The endpoint's statistics name the user with its room.
    const std::string json = ZelStringCStr(TesmoEndpointGetStatsJson(&endpoint_));
    EXPECT_NE(json.find("\"serviceType\":\"xmpp\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"id\":\"standup@conference.example.test\""), std::string::npos) << json;

    // A room whose last handle went is left out.
    gHeard.DropRooms();
    // DropRooms has released the last handle, so the local pointer to the room must not be used
    // any more. The user is still logged in and reports no room.
    TesmoUserStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoUserGetStats(&user_, &stats));
    EXPECT_EQ(ZelVector_TesmoRoomStatsSize(&stats.roomStats), 0u);
    TesmoUserStatsDestruct(&stats);
}

// ---- Participants ----

// "-" names an empty place of the selection.
std::string NameOf(const TesmoParticipant *p) { return ZelSharedPtrIsEmpty(p) ? "-" : ZelStringCStr(TesmoParticipantGetName(p)); }
void OnJoined(TesmoRoom *, TesmoParticipant *p) { gHeard.Add("joined " + NameOf(p)); }
void OnLeft(TesmoRoom *, TesmoParticipant *p) { gHeard.Add("left " + NameOf(p)); }
// Writes the number of cameras and then the participants' names, so an empty report reads "dynamic
// 0:". That keeps it distinct from no report at all.
void OnDynamic(TesmoRoom *, ZelVector_TesmoParticipant *participants, ZelVector_TesmoRemoteCamera *cameras)
{
    std::string e = "dynamic " + std::to_string(ZelVector_TesmoRemoteCameraSize(cameras)) + ":";
    for (const TesmoParticipant *p = participants->begin; p != participants->end; ++p) e += " " + NameOf(p);
    gHeard.Add(e);
}
void OnLoudest(TesmoRoom *, TesmoParticipant *p, ZelBool audioOnly) { gHeard.Add("loudest " + NameOf(p) + " " + std::to_string(audioOnly)); }
void OnRecorder(TesmoRoom *, ZelBool recording) { gHeard.Add("recording " + std::to_string(recording)); }

// Occupants "id", "id/Display name", "*id" (the local user), as the membership reports them.
struct OccupantList {
    // Built once and passed by address to the membership, so it has to live until the report has
    // been drained.
    ZelVector_ZelOccupant list;
    OccupantList(std::initializer_list<const char *> lines)
    {
        ZelVector_ZelOccupantConstruct(&list, ZelAllocatorGetDefault());
        // Taken by value because the star is cut off in place.
        for (std::string text : lines) {
            const bool local = !text.empty() && text[0] == '*';
            // Removed before the slash is searched, so its position already fits the shortened
            // text.
            if (local) text.erase(0, 1);
            const std::size_t slash = text.find('/');
            ZelOccupant o;
            // For "bob/Bob B" the slash is at 3, giving the id "bob" and the display name "Bob B".
            // Without a slash the position is npos, and substr returns the whole text as the id.
            ZelOccupantConstruct(&o, text.substr(0, slash).c_str(), ZelAllocatorGetDefault());
            if (slash != std::string::npos) ZelStringAssignCStr(&o.displayName, text.substr(slash + 1).c_str());
            o.isLocal = local;
            ZelVector_ZelOccupantPushBack(&list, &o);
            ZelOccupantDestruct(&o);
        }
    }
    ~OccupantList() { ZelVector_ZelOccupantDestruct(&list); }
};

// An entered room: its client room raises the conference's participants.
class TesmoRoomPeople : public TesmoRoomOfUser, protected tesmo_client_room_script::ClientRoomScript {
protected:
    void SetUp() override
    {
        TesmoRoomOfUser::SetUp();
        LogIn();
        NameRoomService();
        Hand(1);
        ASSERT_TRUE(TesmoUserCreateRoomWithId(&user_, "standup@conference.example.test", "k", OnCreated));
        ASSERT_EQ(gHeard.rooms.size(), 1u);
        room_ = &gHeard.rooms[0];
        client_ = &TesmoRoomGetImpl_(room_)->clientRoom;
        clientUser_ = TesmoUserGetClientUser(&user_);
        // Unlike the media fixture, this one enters the room through the public call, because
        // participants belong to an entered room.
        ASSERT_TRUE(TesmoRoomEnter(room_, OnEntered, OnExited));
        membership_.FireEnterResult(0);
        ASSERT_TRUE(membership_.Drain());
        gHeard.Take();
    }
    // A null list means no change of that kind. The drain makes the effects visible to the next
    // statement, so tests need no waiting of their own.
    void Occupy(const OccupantList *joined, const OccupantList *updated, const OccupantList *left)
    {
        membership_.FireOccupantsChanged(joined != nullptr ? &joined->list : nullptr, updated != nullptr ? &updated->list : nullptr,
                                         left != nullptr ? &left->list : nullptr);
        ASSERT_TRUE(membership_.Drain());
    }
    std::vector<std::string> Names()
    {
        ZelVector_TesmoParticipant all;
        ZelVector_TesmoParticipantConstruct(&all, ZelAllocatorGetDefault());
        EXPECT_TRUE(TesmoRoomGetParticipants(room_, &all));
        std::vector<std::string> names;
        for (const TesmoParticipant *p = all.begin; p != all.end; ++p) names.push_back(NameOf(p));
        ZelVector_TesmoParticipantDestruct(&all);
        // Sorted, so the tests do not depend on the order in which the room stores its
        // participants.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Selected()
    {
        TesmoRoomImpl *r = TesmoRoomGetImpl_(room_);
        std::vector<std::string> out;
        // The selection is replaced on the membership's thread, so it is read under its own mutex.
        // The order is not touched: the index is the slot.
        tesmo::Locked lock(&r->selectionMutex);
        for (const TesmoParticipant *p = r->selectedParticipants.begin; p != r->selectedParticipants.end; ++p) out.push_back(NameOf(p));
        return out;
    }
    TesmoRoom *room_ = nullptr;
};

TEST_F(TesmoRoomPeople, RemoteParticipantsJoinAndLeaveAndALateListenerHearsWhoIsThere)
{
    ASSERT_TRUE(TesmoRoomRegisterParticipantEventListener(room_, OnJoined, OnLeft, OnDynamic, OnLoudest));
    OccupantList arriving{"bob/Bob B", "carol", "*me"};
    ZelLogCapture log;
    Occupy(&arriving, nullptr, nullptr);
    // The local user is a participant but never joins.
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"joined Bob B", "joined carol"}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Bob B", "carol", "me"}));
    // Three additions but two join reports: the local user is added to the room, and the listener
    // is not told.
    EXPECT_EQ(log.Count("TesmoRoomAddParticipantCallback 0x"), 3u);

    // Registering again tells of the two remote participants before it returns.
    ASSERT_TRUE(TesmoRoomRegisterParticipantEventListener(room_, OnJoined, OnLeft, OnDynamic, OnLoudest));
    // The replay may go through the participants in another order than they arrived, so the lines
    // are sorted.
    std::vector<std::string> replay = gHeard.Take();
    std::sort(replay.begin(), replay.end());
    EXPECT_EQ(replay, (std::vector<std::string>{"joined Bob B", "joined carol"}));

    OccupantList changed{"carol"};
    Occupy(nullptr, &changed, nullptr);
    // An update of carol reaches the room and is logged, yet the listener hears nothing of it, as
    // the next Take shows.
    EXPECT_EQ(log.Count("TesmoRoomUpdateParticipantCallback 0x"), 1u);
    OccupantList leaving{"bob"};
    Occupy(nullptr, nullptr, &leaving);
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"left Bob B"});
    EXPECT_EQ(Names(), (std::vector<std::string>{"carol", "me"}));
    // The room's handle was the last one. The participant is destroyed when it leaves, after its
    // name has been reported.
    EXPECT_EQ(log.Count("TesmoParticipantDestruct Bob B"), 1u);

    // Unregistered: nobody is told.
    ASSERT_TRUE(TesmoRoomUnregisterParticipantEventListener(room_));
    OccupantList more{"dave"};
    // The list that served as an update now serves as the leavers: dave arrives and carol goes in
    // one report.
    Occupy(&more, nullptr, &changed);
    EXPECT_TRUE(gHeard.Take().empty());
    EXPECT_EQ(Names(), (std::vector<std::string>{"dave", "me"}));
}

TEST_F(TesmoRoomPeople, TheSelectionFillsItsSlotsAndIsReportedEachTime)
{
    // A listener may leave out callbacks. With none for joining, the three arrivals put nothing
    // into the list.
    ASSERT_TRUE(TesmoRoomRegisterParticipantEventListener(room_, nullptr, OnLeft, OnDynamic, OnLoudest));
    OccupantList people{"a", "b", "c"};
    Occupy(&people, nullptr, nullptr);
    // Fewer slots than selected participants, so the third of them must be cut off.
    ASSERT_TRUE(ZelRoomSetMaxVideoSources(client_, 2));
    std::vector<ZelString> ids(3);
    for (std::size_t i = 0; i < ids.size(); ++i) ZelStringConstructCStr(&ids[i], std::string(1, char('a' + i)).c_str(), ZelAllocatorGetDefault());
    membership_.FireSelectedParticipantsChanged(ids.data(), ids.size());
    ASSERT_TRUE(membership_.Drain());
    // Two slots; nobody shows a camera in the selection, so the dynamic report is empty, and
    // told all the same after a selection change.
    EXPECT_EQ(Selected(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"dynamic 0:"});
    // Unforced and unchanged: nothing.
    TesmoRoomReportDynamicParticipants_(room_, false);
    EXPECT_TRUE(gHeard.Take().empty());
    // The order becomes b, a, c. The same two people are selected but in other slots, and that
    // counts as a change.
    std::swap(ids[0], ids[1]);
    membership_.FireSelectedParticipantsChanged(ids.data(), ids.size());
    ASSERT_TRUE(membership_.Drain());
    EXPECT_EQ(Selected(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"dynamic 0:"});
    for (ZelString &id : ids) ZelStringDestruct(&id);

    // A participant who leaves leaves the selection too (the client room tells of it once its
    // own selection lets it go; told here directly).
    ZelRemoteParticipant b;
    // Fetches the client room's own participant with a reference, which is released after use.
    ASSERT_TRUE(ClientParticipant("b", &b));
    RaiseParticipant(clientUser_->callbacks.participantRemoved, &b);
    ZelRemoteParticipantRelease(&b);
    // The remaining participant moves up: the entry is removed, not left as an empty place.
    EXPECT_EQ(Selected(), std::vector<std::string>{"a"});
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"left b"});
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c"}));

    // The room's statistics name its participants.
    TesmoRoomStats stats;
    TesmoRoomStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoRoomGetStats(room_, &stats));
    std::vector<std::string> named;
    for (const TesmoParticipantStats *p = stats.participantStats.begin; p != stats.participantStats.end; ++p) named.emplace_back(ZelStringCStr(&p->id));
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(ZelVector_TesmoParticipantGenerationStatsSize(&stats.participantGenerationStats), 0u) << "nobody shown dynamically";
    TesmoRoomStatsDestruct(&stats);

    // The loudest without any camera speaks audio only.
    ZelRemoteParticipant a;
    ASSERT_TRUE(ClientParticipant("a", &a));
    RaiseParticipant(clientUser_->callbacks.loudestParticipantChanged, &a);
    // The 1 at the end says audio only, since a has no camera.
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"loudest a 1"});
    ZelRemoteParticipantRelease(&a);
}

// The places of a selection, entry by entry: a slot no entry names stays empty, whatever the
// first entry's participant; an unknown participant ends the entries.
TEST_F(TesmoRoomPeople, ASelectionWithFewerEntriesThanSlotsLeavesTheOthersEmpty)
{
    OccupantList people{"a", "b"};
    Occupy(&people, nullptr, nullptr);
    TesmoRoomImpl *r = TesmoRoomGetImpl_(room_);
    const char *ids[] = {"a", "b"};
    // The entries below point to these handles, so the vector must neither grow nor be emptied
    // until the loop has finished.
    std::vector<TesmoParticipant> held(2);
    for (std::size_t i = 0; i < held.size(); ++i) {
        ZelRemoteParticipant remote;
        ASSERT_TRUE(ClientParticipant(ids[i], &remote));
        ASSERT_TRUE(TesmoRoomFindParticipant_(r, &remote, &held[i]));
        ZelRemoteParticipantRelease(&remote);
    }
    const TesmoParticipant *a = &held[0], *b = &held[1];
    struct Case {
        const char *what;
        // Each entry names a participant and the place it shall take, counted from 0.
        std::vector<TesmoRoomSelectionSlot_> entries;
        ZelSizeT slots;
        std::vector<std::string> places;
    } cases[] = {
        {"one entry at the first of three", {{a, 0}}, 3, {"a", "-", "-"}},
        {"one entry at the last of three", {{b, 2}}, 3, {"-", "-", "b"}},
        {"two entries, a gap between", {{a, 0}, {b, 2}}, 3, {"a", "-", "b"}},
        {"an entry beyond the slots and one without a place", {{a, 5}, {b, -1}}, 2, {}},
        {"an unknown participant ends the entries", {{a, 1}, {nullptr, 0}, {b, 0}}, 2, {"-", "a"}},
    };
    for (const Case &k : cases) {
        ZelVector_TesmoParticipant selected;
        ZelVector_TesmoParticipantConstruct(&selected, ZelAllocatorGetDefault());
        // Worked through for the last row: a goes to place 1, the null entry stops the reading,
        // and b never gets place 0, so the result is an empty place and a. In the row before it,
        // places 5 and -1 both miss the two slots, and the list stays empty altogether.
        EXPECT_TRUE(TesmoRoomApplySelection_(&selected, k.entries.data(), k.entries.size(), k.slots)) << k.what;
        std::vector<std::string> places;
        for (const TesmoParticipant *p = selected.begin; p != selected.end; ++p) places.push_back(NameOf(p));
        EXPECT_EQ(places, k.places) << k.what;
        ZelVector_TesmoParticipantDestruct(&selected);
    }
    for (TesmoParticipant &p : held) ZelSharedPtrDestruct(&p);
}

TEST_F(TesmoRoomPeople, RecordersAndHiddenParticipantsNeverJoinAndTheFirstAndLastRecorderAreTold)
{
    ASSERT_TRUE(TesmoRoomRegisterParticipantEventListener(room_, OnJoined, OnLeft, OnDynamic, OnLoudest));
    ASSERT_TRUE(TesmoRoomRegisterRecoderInCallEventListener(room_, OnRecorder));
    // (id, recording, hidden)
    const std::tuple<const char *, bool, bool> who[] = {{"rec1", true, false}, {"rec2", true, false}, {"ghost", false, true}};
    // Keeps one reference per participant for the whole test, because they are raised again after
    // they have been removed.
    std::vector<ZelRemoteParticipant> made;
    for (const auto &[id, recording, hidden] : who) {
        ZelString text;
        ZelStringConstructCStr(&text, id, ZelAllocatorGetDefault());
        ZelRemoteParticipant p;
        ASSERT_NE(ZelRemoteParticipantImplConstruct(&p, &text, &text, nullptr, nullptr, false, nullptr, nullptr, nullptr,
                                                    ZelAllocatorGetDefault()),
                  nullptr);
        ZelStringDestruct(&text);
        // Recording and hidden are set before the participant is raised, so the room sees them on
        // arrival.
        ASSERT_TRUE(ZelRemoteParticipantSetFlags(&p, recording, hidden, true));
        made.push_back(p);
        RaiseParticipant(clientUser_->callbacks.participantAdded, &p);
    }
    // Two recorders arrive and one line is told: the report marks the change from none to some.
    // The hidden participant causes no line at all.
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"recording 1"});
    // Not being reported does not mean being absent. The list of participants holds the three of
    // them.
    EXPECT_EQ(Names(), (std::vector<std::string>{"ghost", "rec1", "rec2"}));
    // A second participant under a taken id keeps the first.
    ZelLogCapture log;
    RaiseParticipant(clientUser_->callbacks.participantAdded, &made[0]);
    EXPECT_EQ(log.Count("TesmoRoomAddParticipantCallback DUPLICATE 0x"), 1u);
    for (ZelRemoteParticipant &p : made) RaiseParticipant(clientUser_->callbacks.participantRemoved, &p);
    // Told when the second recorder has gone. After the first one left, a recorder was still
    // there.
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"recording 0"});
    EXPECT_TRUE(Names().empty());
    // A participant the room never had is only logged.
    RaiseParticipant(clientUser_->callbacks.participantRemoved, &made[0]);
    // The participants were all removed above, so this id is unknown and the removal ends at the
    // log line.
    EXPECT_EQ(log.Count("TesmoRoomRemoveParticipantCallback DUPLICATE standup@conference.example.test > rec1"), 1u);
    for (ZelRemoteParticipant &p : made) ZelRemoteParticipantRelease(&p);
}

TEST_F(TesmoRoomPeople, ARoomParticipantThatCannotBeMadeWholeLeavesNothing)
{
    ZelString text;
    ZelStringConstructCStr(&text, "bob", ZelAllocatorGetDefault());
    ZelRemoteParticipant remote;
    ASSERT_NE(ZelRemoteParticipantImplConstruct(&remote, &text, &text, &text, nullptr, false, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()),
              nullptr);
    ZelStringDestruct(&text);
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoParticipant p;
        if (TesmoParticipantConstructForRoom(&p, room_, &remote, ledger) != nullptr) {
            EXPECT_STREQ(ZelStringCStr(TesmoParticipantGetName(&p)), "bob");
            ZelSharedPtr owner;
            EXPECT_TRUE(TesmoParticipantGetRoom(&p, &owner));
            // The participant hands out a strong handle to the very room it was built for, which
            // must be released again.
            EXPECT_EQ(ZelSharedPtrGet(&owner), ZelSharedPtrGet(room_));
            ZelSharedPtrDestruct(&owner);
            // Called on a participant that has no microphone, where stopping must do no harm.
            TesmoParticipantStopAudio(&p);
            ZelSharedPtrDestruct(&p);
        } else {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&p));
        }
    });
    // As with rooms, a low number of rounds would mean that the refusals had missed most of the
    // construction.
    EXPECT_GT(rounds, 5u);
    ZelRemoteParticipantRelease(&remote);
}

// ---- Devices selected for the room ----

// A camera over a real capturer on the scripted capture platform, a microphone and a speaker over
// the real capturer and playback device of the thread-less test platforms.
struct RoomDevices {
    // The platforms and descriptions are declared before the devices, so they are constructed
    // first and destroyed last. The capturers and the playback device refer to them.
    zeltest::VideoCapturerTestPlatform videoPlatform;
    zeltest::VideoCapturerScript script;
    zeltest::TestCapturerPlatform capturerPlatform;
    zeltest::TestPlaybackPlatform playbackPlatform;
    zeltest::TestCapturerPlatform::Description micDescription{"Mic"};
    zeltest::TestPlaybackPlatform::Description speakerDescription{"Speaker"};
    ZelVideoCapturer videoCapturer[2]{};
    ZelAudioCapturer capturer{};
    ZelAudioPlaybackDevice device{};
    // Cleared at the start, so a device whose construction failed can be told by its null object.
    TesmoLocalCamera camera[2]{};
    TesmoLocalMicrophone mic{};
    TesmoLocalSpeaker speaker{};

    explicit RoomDevices(const TesmoEndpoint *endpoint)
    {
        script.entries = {{640, 360, 100000000, 33333333, {"I420"}}};
        for (int i = 0; i < 2; ++i) {
            ZelString id;
            ZelStringConstructCStr(&id, ("camera-" + std::to_string(i)).c_str(), ZelAllocatorGetDefault());
            EXPECT_NE(ZelVideoCapturerConstruct(&videoCapturer[i], &id, &script, ZelAllocatorGetDefault()), nullptr);
            ZelStringDestruct(&id);
            EXPECT_NE(TesmoLocalCameraConstruct(&camera[i], endpoint, &videoCapturer[i], nullptr), nullptr);
            // Skipped when the construction failed, as there would be no object to set it on. The
            // failure itself is reported by the line above.
            if (camera[i].object != nullptr) TesmoLocalCameraSetWatchdogOff_(&camera[i]);
        }
        EXPECT_NE(ZelAudioCapturerConstruct(&capturer, &micDescription.d, ZelAllocatorGetDefault()), nullptr);
        EXPECT_NE(ZelAudioPlaybackDeviceConstruct(&device, &speakerDescription.d, ZelAllocatorGetDefault()), nullptr);
        EXPECT_NE(TesmoLocalMicrophoneConstruct(&mic, endpoint, &capturer, nullptr), nullptr);
        EXPECT_NE(TesmoLocalSpeakerConstruct(&speaker, endpoint, &device, nullptr), nullptr);
    }
    ~RoomDevices()
    {
        // Each device is disabled before its handle goes, and the capturers and the playback
        // device beneath are destructed after the devices that use them.
        TesmoLocalSpeakerDisable(&speaker);
        TesmoLocalMicrophoneDisable(&mic);
        ZelSharedPtrDestruct(&speaker);
        ZelSharedPtrDestruct(&mic);
        for (int i = 0; i < 2; ++i) {
            TesmoLocalCameraDisable(&camera[i]);
            ZelSharedPtrDestruct(&camera[i]);
            ZelVideoCapturerDestruct(&videoCapturer[i]);
        }
        ZelAudioPlaybackDeviceDestruct(&device);
        ZelAudioCapturerDestruct(&capturer);
    }
};

// Returns the addresses of the objects, so identity and order are compared and a camera that was
// selected twice appears twice.
std::vector<const void *> SelectedCameras(TesmoRoom *room)
{
    ZelVector_TesmoLocalCamera v;
    ZelVector_TesmoLocalCameraConstruct(&v, ZelAllocatorGetDefault());
    EXPECT_TRUE(TesmoRoomGetSelectedLocalCameras(room, &v));
    std::vector<const void *> out;
    for (const TesmoLocalCamera *c = v.begin; c != v.end; ++c) out.push_back(c->object);
    ZelVector_TesmoLocalCameraDestruct(&v);
    return out;
}

// Cameras and the microphone selected before media are only recorded and go out when it is
// enabled; a device selected twice is held twice and sent once; an exclusive camera replaces the
// others; the end of media takes what is sent off the sinks and keeps it selected, and the next
// enable sends it again with the application's maximum of video sources. (The test's client room
// has no video connection, so a camera's stream is asked for but never registers; the
// microphone's stream shows the sending.)
TEST_F(TesmoRoomMedia, SelectedCamerasAndMicrophonesAreSentWhileMediaIsEnabled)
{
    RoomDevices d(&endpoint_);
    const void *first = d.camera[0].object, *second = d.camera[1].object;
    ZelLogCapture log;
    // The three counters read the log from its beginning, so their values add up through the test:
    // 1, then 2, then 4 for the cameras.
    const auto asked = [&] { return log.Count("TesmoLocalCameraAddToRemoteRenderer Test camera > standup@conference.example.test"); };
    const auto sent = [&] { return log.Count("TesmoRemoteSpeakerStreamConstruct Mic"); };
    const auto taken = [&] { return log.Count("TesmoLocalMicrophoneRemoveFromRemoteSpeaker Mic < standup@conference.example.test"); };
    TesmoRoomAddLocalCamera(room_, &d.camera[0], false);
    TesmoRoomAddLocalCamera(room_, &d.camera[0], false);
    // Selected before the microphone, so that the microphone finds a speaker to pair with when it
    // is added.
    TesmoRoomAddLocalSpeaker(room_, &d.speaker, false, false);
    TesmoRoomAddLocalMicrophone(room_, &d.mic, false, true);
    // A second selection of the same camera makes a second entry. Removing duplicates is left to
    // the sending, as the count after the enable shows.
    EXPECT_EQ(SelectedCameras(room_), (std::vector<const void *>{first, first}));
    EXPECT_EQ(asked(), 0u) << "no media, no sink";
    EXPECT_EQ(sent(), 0u);
    EXPECT_EQ(log.Count("TesmoLocalMicrophonePairLocalSpeaker Mic Pairing with Speaker"), 1u) << "the selected speaker is the echo reference";

    Enable();
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"media enabled"});
    EXPECT_EQ(asked(), 1u) << "both nodes, one camera";
    EXPECT_EQ(sent(), 1u);
    EXPECT_EQ(log.Count("standup@conference.example.test to 16"), 1u);

    // While media is enabled a camera goes out at once; an exclusive one alone.
    TesmoRoomAddLocalCamera(room_, &d.camera[1], true);
    // The exclusive camera has displaced both entries of the first one.
    EXPECT_EQ(SelectedCameras(room_), std::vector<const void *>{second});
    EXPECT_EQ(asked(), 2u);
    // A camera that is not selected changes nothing.
    TesmoRoomRemoveLocalCamera(room_, &d.camera[0]);
    EXPECT_EQ(SelectedCameras(room_), std::vector<const void *>{second});

    Raise(clientUser_->callbacks.mediaDisabled, 0);
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"media disabled 0"});
    EXPECT_EQ(taken(), 1u);
    EXPECT_EQ(log.Count("TesmoRemoteSpeakerStreamDestruct Mic"), 1u);
    EXPECT_EQ(SelectedCameras(room_), std::vector<const void *>{second});
    // The maximum in force falls to 0 with the end of media, while the application's figure of 16
    // is kept and logged again at the next enable.
    EXPECT_EQ(log.Count("standup@conference.example.test to 0"), 1u);
    EXPECT_EQ(TesmoRoomGetImpl_(room_)->maxVideoSources, 16);
    // A device selected while there is no media waits for the next enable.
    TesmoRoomAddLocalCamera(room_, &d.camera[0], false);
    EXPECT_EQ(asked(), 2u);
    Enable();
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"media enabled"});
    EXPECT_EQ(log.Count("standup@conference.example.test to 16"), 2u);
    // Two more than before: the second camera, which stayed selected, and the first one, added
    // while there was no media.
    EXPECT_EQ(asked(), 4u);
    EXPECT_EQ(sent(), 2u);

    // A removal takes the microphone off the sink and ends its echo pairing.
    TesmoRoomRemoveLocalMicrophone(room_, &d.mic);
    EXPECT_EQ(taken(), 2u);
    EXPECT_EQ(log.Count("TesmoLocalMicrophonePairLocalSpeaker Mic Unpairing with Speaker"), 1u);
    ZelVector_TesmoLocalMicrophone mics;
    ZelVector_TesmoLocalMicrophoneConstruct(&mics, ZelAllocatorGetDefault());
    EXPECT_TRUE(TesmoRoomGetSelectedLocalMicrophones(room_, &mics));
    EXPECT_EQ(ZelVector_TesmoLocalMicrophoneSize(&mics), 0u);
    ZelVector_TesmoLocalMicrophoneDestruct(&mics);
    ZelVector_TesmoLocalSpeaker speakers;
    ZelVector_TesmoLocalSpeakerConstruct(&speakers, ZelAllocatorGetDefault());
    EXPECT_TRUE(TesmoRoomGetSelectedLocalSpeakers(room_, &speakers));
    // Ending the pairing does not unselect the speaker. It leaves in the next line by its own
    // call.
    EXPECT_EQ(ZelVector_TesmoLocalSpeakerSize(&speakers), 1u);
    ZelVector_TesmoLocalSpeakerDestruct(&speakers);
    TesmoRoomRemoveLocalSpeaker(room_, &d.speaker);
    // Ends the media while the devices still exist, as they are destroyed when the test returns,
    // ahead of the room.
    Raise(clientUser_->callbacks.mediaDisabled, 0);
    gHeard.Take();
}

// ---- The participants' own devices ----

// What the endpoint heard of remote devices: kind, event, the participant's name, whether the
// context was this room's (no call, the room's user), and the state of an update.
std::mutex gDeviceMutex;
std::vector<std::string> gDeviceEvents;
// These two are compared as plain addresses and hold no reference. SetUp stores them for each
// test.
const void *gDeviceRoom = nullptr;
const void *gDeviceUser = nullptr;
std::string DeviceLine(const char *what, const ZelSharedPtr *u, const ZelSharedPtr *c, const ZelSharedPtr *r, const ZelSharedPtr *p)
{
    // A device belongs to the room when no call is given and both room and user are the expected
    // objects. Any other combination adds a remark to the line, so the comparison with the
    // expected text fails.
    const bool ours = c == nullptr && r != nullptr && r->object == gDeviceRoom && u != nullptr && u->object == gDeviceUser;
    return std::string(what) + " " + (p != nullptr ? NameOf(p) : "?") + (ours ? "" : " (not the room's)");
}
// One body serves cameras and microphones. The listener gets no hint of the kind, so it is fixed
// at compile time: 0 for cameras, 1 for microphones.
template <int Kind>
void DeviceAdded(TesmoEndpoint *, const ZelSharedPtr *, const ZelSharedPtr *u, const ZelSharedPtr *c, const ZelSharedPtr *r, const ZelSharedPtr *p)
{
    std::lock_guard<std::mutex> lock(gDeviceMutex);
    gDeviceEvents.push_back(DeviceLine(Kind == 0 ? "camera added" : "microphone added", u, c, r, p));
}
template <int Kind>
void DeviceRemoved(TesmoEndpoint *, const ZelSharedPtr *, const ZelSharedPtr *u, const ZelSharedPtr *c, const ZelSharedPtr *r,
                   const ZelSharedPtr *p)
{
    std::lock_guard<std::mutex> lock(gDeviceMutex);
    gDeviceEvents.push_back(DeviceLine(Kind == 0 ? "camera removed" : "microphone removed", u, c, r, p));
}
template <int Kind>
void DeviceUpdated(TesmoEndpoint *, const ZelSharedPtr *, const ZelSharedPtr *u, const ZelSharedPtr *c, const ZelSharedPtr *r,
                   const ZelSharedPtr *p, ZelInt32 state)
{
    std::lock_guard<std::mutex> lock(gDeviceMutex);
    gDeviceEvents.push_back(DeviceLine(Kind == 0 ? "camera updated" : "microphone updated", u, c, r, p) + " " + std::to_string(state));
}
std::vector<std::string> TakeDeviceEvents()
{
    std::lock_guard<std::mutex> lock(gDeviceMutex);
    std::vector<std::string> out;
    // Swapped under the lock, so an event that arrives meanwhile is kept for the next call.
    out.swap(gDeviceEvents);
    return out;
}

// The room's participants bring their sources: the client's own participants get them from
// descriptions (as conference information gives them), and the client room's source events
// are raised on the room's entries.
class TesmoRoomParticipantDevices : public TesmoRoomPeople {
protected:
    void SetUp() override
    {
        // The library's tables (the renderers' tile layout among them).
        ASSERT_TRUE(TesmoEndpointInitialize());
        // Remembers that the library was initialised, so TearDown undoes it just in that case,
        // even if a later step of SetUp fails.
        initialized_ = true;
        TesmoRoomPeople::SetUp();
        // The client room's media session receives audio, video and application on loopback, so
        // that the participants' sources register with it.
        bed_ = std::make_unique<zeltest::MediaConnectionBed>();
        ASSERT_TRUE(bed_->ok());
        ZelVector_ZelConnection lines;
        const bool described = zeltest::DescribeLines(&lines, *bed_, zeltest::ThreeLines(), "127.0.0.1:0");
        // Depends on the lines having been described. The lines are destructed before the result
        // is asserted, so a failure here does not leak them.
        const bool created = described && ZelClientMediaSessionCreateConnections(&ZelRoomGetImpl(client_)->session, &lines);
        ZelVector_ZelConnectionDestruct(&lines);
        ASSERT_TRUE(created);
        // Removes events that an earlier test may have left in the global list.
        TakeDeviceEvents();
        gDeviceRoom = room_->object;
        gDeviceUser = user_.object;
        TesmoEndpointImpl *e = static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(&endpoint_));
        e->remoteCameraListeners.Set({DeviceAdded<0>, DeviceRemoved<0>, DeviceUpdated<0>});
        e->remoteMicrophoneListeners.Set({DeviceAdded<1>, DeviceRemoved<1>, DeviceUpdated<1>});
    }
    void TearDown() override
    {
        // The listeners are taken away first, so that devices which vanish with the room are not
        // reported. The media connections go after the room whose session uses them, and the
        // library comes last.
        TesmoEndpointImpl *e = static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(&endpoint_));
        e->remoteCameraListeners.Set({});
        e->remoteMicrophoneListeners.Set({});
        TesmoRoomPeople::TearDown();
        bed_.reset();
        if (initialized_) TesmoEndpointUninitialize();
    }
    std::unique_ptr<zeltest::MediaConnectionBed> bed_;
    bool initialized_ = false;
    // Returns a handle that the caller must destruct, and an empty one for an unknown id.
    TesmoParticipant Participant(const char *id) { return ParticipantIn(TesmoRoomGetImpl_(room_), id); }
    std::pair<std::size_t, std::size_t> DevicesOf(const char *id)
    {
        TesmoParticipant p = Participant(id);
        EXPECT_FALSE(ZelSharedPtrIsEmpty(&p)) << id;
        // An EXPECT does not end the function, so the empty handle has to be caught here before it
        // is used.
        if (ZelSharedPtrIsEmpty(&p)) return {0, 0};
        ZelVector_TesmoRemoteCamera cameras;
        ZelVector_TesmoRemoteMicrophone mics;
        ZelVector_TesmoRemoteCameraConstruct(&cameras, ZelAllocatorGetDefault());
        ZelVector_TesmoRemoteMicrophoneConstruct(&mics, ZelAllocatorGetDefault());
        TesmoParticipantGetRemoteCameras(&p, &cameras);
        TesmoParticipantGetRemoteMicrophones(&p, &mics);
        std::pair<std::size_t, std::size_t> out{ZelVector_TesmoRemoteCameraSize(&cameras), ZelVector_TesmoRemoteMicrophoneSize(&mics)};
        ZelVector_TesmoRemoteCameraDestruct(&cameras);
        ZelVector_TesmoRemoteMicrophoneDestruct(&mics);
        ZelSharedPtrDestruct(&p);
        return out;
    }
    std::size_t Listed(TesmoEndpointRemoteKind_ kind) { return TesmoEndpointGetRemoteDeviceCount_(&endpoint_, kind); }
};

// A remote participant's camera and microphone become its devices: the endpoint hears of them
// with the room and the participant, the renderer and speaker selected for the room receive
// them (a renderer selected later too), a "paused" property and far-end control reach the
// endpoint as states, and their removal takes them out of everything, the room's reported
// cameras included. The local user's own sources make no devices.
TEST_F(TesmoRoomParticipantDevices, ARemoteParticipantsSourcesBecomeDevicesRoutedToTheRoomsRenderersAndSpeakers)
{
    RoomDevices d(&endpoint_);
    // The library's own tile layout, whatever a test before left set.
    tesmo_test::SurfacelessRenderers surfaces(TesmoLocalRendererConferenceTilesCalls_());
    TesmoLocalRenderer first{}, later{};
    ASSERT_NE(TesmoLocalRendererConstruct(&first, nullptr, 640, 360, nullptr), nullptr);
    ASSERT_NE(TesmoLocalRendererConstruct(&later, nullptr, 640, 360, nullptr), nullptr);
    // One renderer is selected before any camera exists and the other afterwards. The two ways by
    // which a camera reaches a renderer are thus both covered.
    TesmoRoomAddLocalRenderer(room_, &first, false);
    TesmoRoomAddLocalSpeaker(room_, &d.speaker, false, false);
    OccupantList people{"bob/Bob B", "*me"};
    Occupy(&people, nullptr, nullptr);
    gHeard.Take();
    ZelLogCapture log;
    const auto shown = [&] { return log.Count("TesmoRemoteCameraAddToLocalRenderer Bob B (Cam)"); };
    const auto heard = [&] { return log.Count("TesmoRemoteMicrophoneAddToLocalSpeaker Bob B (Mic)"); };

    zeltest::SourceList both{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100, "Cam"}, {"mic", ZEL_SOURCETYPE_InteractiveAudio, 200, "Mic"}};
    ASSERT_TRUE(both.ok());
    zeltest::SourceList own{{"own-cam", ZEL_SOURCETYPE_InteractiveVideo, 300, "Own"}, {"own-mic", ZEL_SOURCETYPE_InteractiveAudio, 400, "Own"}};
    // The local user's sources are described in the same manner as bob's, and still no device and
    // no event may come of them.
    Describe("me", own.get());
    EXPECT_EQ(DevicesOf("me"), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_TRUE(TakeDeviceEvents().empty());
    Describe("bob", both.get());
    EXPECT_EQ(DevicesOf("bob"), (std::pair<std::size_t, std::size_t>{1, 1}));
    EXPECT_EQ(TakeDeviceEvents(), (std::vector<std::string>{"camera added Bob B", "microphone added Bob B"}));
    EXPECT_EQ(Listed(TESMO_ENDPOINT_REMOTE_Camera), 1u);
    EXPECT_EQ(Listed(TESMO_ENDPOINT_REMOTE_Microphone), 1u);
    EXPECT_EQ(shown(), 1u);
    EXPECT_EQ(heard(), 1u);
    TesmoRoomAddLocalRenderer(room_, &later, false);
    EXPECT_EQ(shown(), 2u) << "a renderer selected later receives the camera already there";

    // The room last reported bob's camera among the dynamic ones.
    TesmoRoomImpl *r = TesmoRoomGetImpl_(room_);
    {
        // Writes the room's record of reported cameras by hand, as though a dynamic report had
        // just named bob. The removal further down has something to clear in this way.
        TesmoParticipant bob = Participant("bob");
        ZelVector_TesmoRemoteCamera cameras;
        ZelVector_TesmoRemoteCameraConstruct(&cameras, ZelAllocatorGetDefault());
        TesmoParticipantGetRemoteCameras(&bob, &cameras);
        // The record shares its mutex with the selection, and the membership's thread may use
        // both.
        tesmo::Locked lock(&r->selectionMutex);
        ASSERT_TRUE(ZelVector_TesmoRemoteCameraAssign(&r->reportedCameras, &cameras));
        ZelVector_TesmoRemoteCameraDestruct(&cameras);
        ZelSharedPtrDestruct(&bob);
    }

    // Paused and under far-end control; the microphone paused too.
    zeltest::SourceList changed{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100, "Cam"}, {"mic", ZEL_SOURCETYPE_InteractiveAudio, 200, "Mic"}};
    for (ZelSource *s = const_cast<ZelSource *>(changed.get()->begin); s != changed.get()->end; ++s) {
        ZelProperty paused;
        ZelPropertyConstructCStr(&paused, "paused", "true", ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelSourceSetProperty(s, &paused));
        ZelPropertyDestruct(&paused);
        // Gives the camera a second change. The microphone is changed by the property alone.
        if (s->type == ZEL_SOURCETYPE_InteractiveVideo) ZelStringAssignCStr(&s->remoteControl.id, "ptz");
    }
    Describe("bob", changed.get());
    // Each change of a device is told as an event of its own. The microphone, changed once, sends
    // 8; the camera, changed twice, sends 10 and then the same 8.
    EXPECT_EQ(TakeDeviceEvents(), (std::vector<std::string>{"camera updated Bob B 10", "camera updated Bob B 8", "microphone updated Bob B 8"}));

    zeltest::SourceList none;
    Describe("bob", none.get());
    // An empty description removes whatever the participant had before it.
    EXPECT_EQ(TakeDeviceEvents(), (std::vector<std::string>{"camera removed Bob B", "microphone removed Bob B"}));
    EXPECT_EQ(DevicesOf("bob"), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(Listed(TESMO_ENDPOINT_REMOTE_Camera), 0u);
    EXPECT_EQ(Listed(TESMO_ENDPOINT_REMOTE_Microphone), 0u);
    // Both renderers lose the camera, the one selected early and the one selected late.
    EXPECT_EQ(log.Count("TesmoRemoteCameraRemoveFromLocalRenderer Bob B (Cam)"), 2u);
    EXPECT_EQ(log.Count("TesmoRemoteMicrophoneRemoveFromLocalSpeaker Bob B (Mic)"), 1u);
    {
        tesmo::Locked lock(&r->selectionMutex);
        EXPECT_EQ(ZelVector_TesmoRemoteCameraSize(&r->reportedCameras), 0u);
    }
    TesmoRoomRemoveLocalSpeaker(room_, &d.speaker);
    for (TesmoLocalRenderer *renderer : {&first, &later}) {
        // Taken out of the room, disabled and only then released, since the room would otherwise
        // keep a handle to it.
        TesmoRoomRemoveLocalRenderer(room_, renderer);
        TesmoLocalRendererDisable(renderer);
        ZelSharedPtrDestruct(renderer);
    }
}

// ---- Threads ----

std::atomic<bool> gListening{false};
// Counts callbacks that ran while nobody was registered. The test expects it to stay at zero.
std::atomic<int> gLateCalls{0};
void OnJoinedWhileListening(TesmoRoom *, TesmoParticipant *)
{
    // Runs on the membership's thread and merely compares the flag, so it does not slow the race
    // it observes.
    if (!gListening.load()) gLateCalls.fetch_add(1);
}
void OnLeftWhileListening(TesmoRoom *, TesmoParticipant *)
{
    if (!gListening.load()) gLateCalls.fetch_add(1);
}

// Participants come and go on the membership's thread while the application registers and
// unregisters its listener, lists the participants and reads the statistics: once an
// unregistration returns no callback of the group runs, and the room ends empty.
class ThreadsTesmoRoomPeople : public TesmoRoomPeople {};

TEST_F(ThreadsTesmoRoomPeople, ParticipantEventsRaceTheListenerAndTheReaders)
{
    constexpr int kRounds = 40;
    std::vector<std::unique_ptr<OccupantList>> lists;
    for (int i = 0; i < 4; ++i) {
        const std::string id = "p" + std::to_string(i);
        // The constructor copies the text into strings of its own, so the pointer into the local
        // id need not outlive this statement.
        lists.push_back(std::make_unique<OccupantList>(std::initializer_list<const char *>{id.c_str()}));
    }
    gLateCalls = 0;
    std::atomic<bool> done{false};
    std::thread application([&] {
        while (!done.load()) {
            // Raised before the registration and lowered after the unregistration has returned. A
            // callback that finds it low has therefore run outside the time in which it was
            // allowed to.
            gListening = true;
            TesmoRoomRegisterParticipantEventListener(room_, OnJoinedWhileListening, OnLeftWhileListening, nullptr, nullptr);
            ZelVector_TesmoParticipant all;
            ZelVector_TesmoParticipantConstruct(&all, ZelAllocatorGetDefault());
            TesmoRoomGetParticipants(room_, &all);
            ZelVector_TesmoParticipantDestruct(&all);
            // This is the call under test: it may return only when no callback of the group is
            // still running. Otherwise the flag would drop under a running callback.
            TesmoRoomUnregisterParticipantEventListener(room_);
            gListening = false;
            // The statistics are read with no listener registered, so they race the participants'
            // coming and going by themselves.
            TesmoRoomStats stats;
            TesmoRoomStatsConstruct(&stats, ZelAllocatorGetDefault());
            TesmoRoomGetStats(room_, &stats);
            TesmoRoomStatsDestruct(&stats);
            // Room for the membership's thread on a loaded machine.
            std::this_thread::yield();
        }
    });
    // Forty rounds over four people, each of whom joins and leaves in the same round. After the
    // last one nobody is left, which the final check relies on.
    for (int round = 0; round < kRounds; ++round) {
        const OccupantList *who = lists[std::size_t(round) % lists.size()].get();
        membership_.FireOccupantsChanged(&who->list, nullptr, nullptr);
        membership_.FireOccupantsChanged(nullptr, nullptr, &who->list);
    }
    // Kept in a variable and asserted after the join. A failing ASSERT here would return while the
    // thread is still joinable, and its destructor would terminate the process.
    const bool drained = membership_.Drain();
    done = true;
    application.join();
    ASSERT_TRUE(drained);
    EXPECT_EQ(gLateCalls.load(), 0);
    EXPECT_TRUE(Names().empty());
}

// ---- Chat ----

void OnChatReceived(TesmoRoom *, TesmoParticipant *p, TesmoChatMessage *m)
{
    // Writes the sender's name or "-", the body, the sender type, the message type and the id.
    // Bob's "hi" with id 7 becomes "received Bob B hi 0 0 7".
    gHeard.Add(std::string("received ") + (p != nullptr ? NameOf(p) : "-") + " " + ZelStringCStr(&m->body) + " " +
               std::to_string(m->senderType) + " " + std::to_string(m->type) + " " + std::to_string(m->id));
}
void OnChatAcknowledged(TesmoRoom *, TesmoChatMessage *m) { gHeard.Add(std::string("acknowledged ") + ZelStringCStr(&m->body)); }
void OnChatRead(TesmoRoom *, TesmoParticipant *p, ZelInt64 id) { gHeard.Add("read " + NameOf(p) + " " + std::to_string(id)); }
void OnChatTyping(TesmoRoom *, TesmoParticipant *p, TesmoChatMessageTypingIndication i)
{
    gHeard.Add("typing " + NameOf(p) + " " + std::to_string(i));
}
void OnChatSearch(TesmoRoom *, const char *text, ZelVector_TesmoChatMessage *messages, TesmoRoomSearchResult result)
{
    // The text stands in brackets so that its spaces can be seen. Each message follows in braces
    // as user, id, body, type and time.
    std::string e = std::string("search [") + text + "] " + std::to_string(result);
    for (const TesmoChatMessage *m = messages->begin; m != messages->end; ++m)
        e += " {" + std::string(ZelStringCStr(&m->userId)) + "," + std::to_string(m->id) + "," + ZelStringCStr(&m->body) + "," +
             std::to_string(m->type) + "," + std::to_string(m->timestamp) + "}";
    gHeard.Add(e);
}

class TesmoRoomChat : public TesmoRoomPeople {
protected:
    void SetUp() override
    {
        TesmoRoomPeople::SetUp();
        // An ASSERT that fails in the base's SetUp returns from that function alone. Without this
        // check the set-up would go on with a room that may not exist.
        if (HasFatalFailure()) return;
        OccupantList here{"bob/Bob B", "*me"};
        Occupy(&here, nullptr, nullptr);
        gHeard.Take();
        // Registered last, after the list has been emptied, so the tests start from a room with
        // bob and the user in it and nothing heard.
        ASSERT_TRUE(TesmoRoomRegisterMessageEventListener(room_, OnChatReceived, OnChatAcknowledged, OnChatRead, OnChatTyping));
    }
    // A client message: its participant id ("" none), user id, local flag, sender and message type,
    // body, id.
    void Receive(const char *participant, bool local, int senderType, int type, const char *body, ZelUint64 id, bool live,
                 ZelBool *consumed)
    {
        ZelChatMessage m;
        const ZelTime time = 1234;
        ASSERT_NE(ZelChatMessageConstruct(&m, participant, "bob@example.test", local, nullptr, nullptr, ZelChatMessageSenderType(senderType),
                                          body, ZelChatMessageType(type), &time, ZelAllocatorGetDefault()),
                  nullptr);
        ZelChatMessageSetId(&m, id);
        membership_.FireMessageReceived(&m, live, consumed);
        // The consumed flag is written when the message is delivered, so the drain must come
        // before the caller reads it.
        ASSERT_TRUE(membership_.Drain());
        ZelSharedPtrDestruct(&m);
    }
};

// Messages reach the listener with their sender: none without a participant id, none at all (and
// not consumed) from an id the room does not know; the user's own message coming back live is its
// acknowledgement.
TEST_F(TesmoRoomChat, ReceivedMessagesReachTheListenerWithTheirSender)
{
    struct Case {
        const char *participant;
        bool local, live;
        int senderType, type;
        const char *expected;
        bool consumed;
    } cases[] = {
        {"bob", false, true, 0, 0, "received Bob B hi 0 0 7", true},
        {"", false, true, 2, 1, "received - hi 2 1 7", true},
        {"stranger", false, true, 0, 0, nullptr, false},
        {"", true, true, 0, 0, "acknowledged hi", true},
        {"", true, false, 0, 2, "received - hi 0 2 7", true},
    };
    for (const Case &c : cases) {
        // Reset for each row, or a true left by the row before would hide a message that was not
        // consumed.
        ZelBool consumed = false;
        Receive(c.participant, c.local, c.senderType, c.type, "hi", 7, c.live, &consumed);
        // The user's own message depends on the live flag: live it is the acknowledgement,
        // otherwise it is received like any other. The message from "stranger" gives no line and
        // stays unconsumed, while one without a participant id is delivered with "-".
        EXPECT_EQ(gHeard.Take(), c.expected != nullptr ? std::vector<std::string>{c.expected} : std::vector<std::string>{})
            << c.participant;
        EXPECT_EQ(consumed != 0, c.consumed) << c.participant;
    }
    // Unregistered: nobody hears.
    ASSERT_TRUE(TesmoRoomUnregisterMessageEventListener(room_));
    ZelBool consumed = false;
    Receive("bob", false, 0, 0, "hi", 7, true, &consumed);
    EXPECT_TRUE(gHeard.Take().empty());
}

TEST_F(TesmoRoomChat, ReadMarksAndTypingNameTheirParticipantOrReachNobody)
{
    // The two signals carry an occupant, and the lists are merely a short way to make one. The
    // display name in the result comes from the room's participant, since this occupant has none.
    OccupantList bob{"bob"}, stranger{"stranger"};
    membership_.FireMessageAcknowledged(&bob.list.begin[0], 42);
    membership_.FireTypingIndication(&bob.list.begin[0], 2);
    membership_.FireMessageAcknowledged(&stranger.list.begin[0], 43);
    membership_.FireTypingIndication(&stranger.list.begin[0], 1);
    ASSERT_TRUE(membership_.Drain());
    // Nothing appears for the stranger: a mark or an indication whose occupant is not in the room
    // is dropped.
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"read Bob B 42", "typing Bob B 2"}));
}

TEST_F(TesmoRoomChat, OutgoingChatGoesToTheMembershipAnIndicationBeyondTheLastAsNone)
{
    membership_.ClearCalls();
    // The text holds an accented letter as two UTF-8 bytes and must arrive unchanged.
    EXPECT_TRUE(TesmoRoomSendMessage(room_, "h\xc3\xa9llo"));
    EXPECT_TRUE(TesmoRoomSendMessageAcknowledged(room_, -3));
    EXPECT_TRUE(TesmoRoomSendMessageTypingIndication(room_, TESMO_CHATMESSAGETYPINGINDICATION_Paused));
    // The value 9 lies beyond the last indication and goes out as 5, whereas Paused goes out as
    // its own 4. The message id -3 above is passed on without a check.
    EXPECT_TRUE(TesmoRoomSendMessageTypingIndication(room_, TesmoChatMessageTypingIndication(9)));
    // A null text is refused and leaves no call, as the complete list below confirms.
    EXPECT_FALSE(TesmoRoomSendMessage(room_, nullptr));
    ASSERT_TRUE(membership_.Drain());
    EXPECT_EQ(membership_.Calls(), (std::vector<std::string>{"SendMessage(h\xc3\xa9llo)", "SendMessageAcknowledged(-3)", "SendTypingIndication(4)",
                                                             "SendTypingIndication(5)"}));
}

TEST(TesmoRoomSearchPieces, ATextBecomesItsConditionsOnTheMessage)
{
    const std::pair<const char *, std::vector<std::string>> cases[] = {
        {"word", {"word"}},
        {"a b", {"a", "b"}},
        {"a  b", {"a", "", "b"}},
        {"a ", {"a "}},
        {"a b  ", {"a", "b"}},
        {" a", {"", "a"}},
        {"", {""}},
    };
    // The rows fix the edge cases. Two spaces in a row leave an empty piece between the words, a
    // leading space an empty first piece. A single word keeps its trailing space, while the two
    // after "a b" vanish, and an empty text still gives one empty piece.
    for (const auto &[text, pieces] : cases) EXPECT_EQ(TesmoRoomSearchPieces_(text), pieces) << "[" << text << "]";
}

// A message search goes out through the user's search management with the room's conditions
// and return fields; its answer's records become messages (each field read afresh per record,
// records without a user id dropped), the status mapped, the text given back.
TEST_F(TesmoRoomChat, AMessageSearchAnswerBecomesTheRoomsMessages)
{
    EXPECT_FALSE(TesmoRoomMessageSearch(room_, nullptr, 0, 10, OnChatSearch));
    membership_.SetId("standup@conference.example.test");
    service_.forwardAnswer = true;
    // Two spaces between the words give three conditions, the middle one empty, as the encoded
    // query below shows.
    ASSERT_TRUE(TesmoRoomMessageSearch(room_, "a  b", 5, 10, OnChatSearch));
    const ZelAdvancedSearchQuery *query = service_.lastAdvancedQuery;
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(service_.Calls().back(), "SendRequestAdvanced(5,10)");
    EXPECT_EQ(query->type, ZEL_SEARCHTYPE_Message);
    // The search is addressed to the room itself and not to a search service named by the server.
    EXPECT_STREQ(ZelStringCStr(&query->service), "standup@conference.example.test");
    ZelAllocator *a = ZelAllocatorGetDefault();
    EXPECT_EQ(zeltest::XsdWritten(a, ZelXmppAdvancedSearchFindChoiceEncode, &query->find, "", "", ZELXMPPADVANCEDSEARCH_NAMESPACE),
              "<and><field name=\"message\" value=\"a\"></field><field name=\"message\" value=\"\"></field>"
              "<field name=\"message\" value=\"b\"></field></and>");
    EXPECT_EQ(zeltest::XsdWritten(a, ZelXmppAdvancedSearchReturnFieldTypeEncodeVector, &query->returnFields, "return", "",
                                  ZELXMPPADVANCEDSEARCH_NAMESPACE),
              "<return name=\"messageId\"></return><return name=\"occupantId\"></return><return name=\"resourceId\"></return>"
              "<return name=\"userId\"></return><return name=\"message\"></return><return name=\"type\"></return>"
              "<return name=\"time\"></return>");
    // The answer: two records with a user id, one without.
    ZelSearchResult result;
    // Lives to the end of the test, because the same records are sent again with failed statuses.
    ZelSearchResultConstruct(&result, ZelAllocatorGetDefault());
    for (const Record &in : {Record{{{"messageId", {"11"}}, {"userId", {"bob@example.test"}}, {"message", {"a x b"}}, {"type", {"1"}},
                                     {"time", {"1970-01-01T00:00:01Z"}}},
                                    {}},
                             Record{{{"messageId", {"x"}}, {"userId", {"carol@example.test"}}, {"message", {"b a"}}}, {}},
                             Record{{{"messageId", {"13"}}, {"message", {"no sender"}}}, {}}}) {
        ZelSearchRecord r;
        ASSERT_TRUE(Build(in, &r, ZelAllocatorGetDefault()));
        ZelVector_ZelSearchRecordPushBack(&result.records, &r);
        ZelSearchRecordDestruct(&r);
    }
    result.count = 3;
    service_.Post([query, &result] { query->callback(query, &result, query->userData); });
    ASSERT_TRUE(service_.Drain());
    // The first record's time of one second past 1970 becomes 1000000000 nanoseconds. The second
    // has an unreadable id, no type and no time, so it shows 0, 0 and the largest 64-bit value,
    // not the first record's figures. The third names no user and is missing.
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"search [a  b] 0 {bob@example.test,11,a x b,1,1000000000} "
                                                      "{carol@example.test,0,b a,0,9223372036854775807}"});
    // A failed answer: its status mapped, no messages even where records came.
    for (const auto &[status, mapped] : {std::pair{1u, 1}, std::pair{2u, 4}, std::pair{3u, 5}, std::pair{4u, 2}}) {
        ASSERT_TRUE(TesmoRoomMessageSearch(room_, "x", 0, 10, OnChatSearch));
        const ZelAdvancedSearchQuery *again = service_.lastAdvancedQuery;
        result.result = status;
        service_.Post([again, &result] { again->callback(again, &result, again->userData); });
        ASSERT_TRUE(service_.Drain());
        // The statuses 1, 2, 3 and 4 come out as 1, 4, 5 and 2. The three records are still in the
        // answer, and none of them is passed on.
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"search [x] " + std::to_string(mapped)}) << status;
    }
    ZelSearchResultDestruct(&result);
}

// The endpoint's selection follows into the user's rooms: the selected camera reaches the room,
// camera privacy takes it out while the endpoint keeps it selected, an advanced selection adds
// beside it and its unselection takes only it; a media failure the application's device manager
// reports ends the room's media as lost.
TEST_F(TesmoRoomMedia, TheEndpointsSelectionFollowsIntoTheRoomAndAReportedMediaFailureEndsItsMedia)
{
    RoomDevices d(&endpoint_);
    const void *first = d.camera[0].object, *second = d.camera[1].object;
    // Selected at the endpoint and not in the room. The following line shows the room taking it
    // over within the same call.
    ASSERT_TRUE(TesmoEndpointSelectLocalCamera(&endpoint_, &d.camera[0]));
    EXPECT_EQ(SelectedCameras(room_), std::vector<const void *>{first});
    // Privacy empties the room's selection and not the endpoint's, which is why turning it off
    // brings the camera back without a new selection.
    EXPECT_TRUE(TesmoEndpointSetCameraPrivacy(&endpoint_, true));
    EXPECT_EQ(SelectedCameras(room_), std::vector<const void *>{});
    EXPECT_TRUE(TesmoEndpointSetCameraPrivacy(&endpoint_, false));
    EXPECT_EQ(SelectedCameras(room_), std::vector<const void *>{first});
    TesmoEndpointLocalCameraSelectAdvanced(&endpoint_, &d.camera[1]);
    // An ordinary selection holds one camera; the advanced one stands beside it, so the room now
    // has both in the order in which they were chosen.
    EXPECT_EQ(SelectedCameras(room_), (std::vector<const void *>{first, second}));
    TesmoEndpointLocalCameraUnselectAdvanced(&endpoint_, &d.camera[1]);
    EXPECT_EQ(SelectedCameras(room_), std::vector<const void *>{first});

    Enable();
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"media enabled"});
    EXPECT_TRUE(TesmoEndpointOnMediaFailed_(&endpoint_));
    const std::vector<std::string> heard = gHeard.Take();
    ASSERT_FALSE(heard.empty());
    // Only the first line is fixed. The failure may be followed by further reports, for instance
    // of the media's end, which this test leaves open.
    EXPECT_EQ(heard.front(), "media failed 3");
    // Null unselects the camera. The endpoint and the room let go of it before the devices are
    // destroyed at the end of the test.
    EXPECT_TRUE(TesmoEndpointSelectLocalCamera(&endpoint_, nullptr));
    EXPECT_EQ(SelectedCameras(room_), std::vector<const void *>{});
}

} // namespace tesmo_room_test
