// A room's configuration records and their conversions from and to the signalling properties, and
// the room's short requests (configuration, subject, invitations, favourite mark, deletion,
// history) with their answers, through the scripted signalling service and room membership.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Client/ZelRoom.h"
#include "Os/ZelTime.h"
#include "Signaling/ZelChatMessage.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoUser.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelWaitUntil.h"
#include "signaling/ZelTestRoomMembership.h"
#include "signaling/ZelTestSignaling.h"

namespace tesmo_room_properties_test {

// The length is passed on as well as the pointer, so the copy covers the whole ZelString. It owns
// its characters and can outlive the source.
std::string Text(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

// The caller owns the result and must destruct it. Pass the allocator of the record or list the
// string will go into when that differs from the default.
ZelString Str(const char *text, ZelAllocator *a = ZelAllocatorGetDefault())
{
    ZelString s;
    ZelStringConstructCStr(&s, text, a);
    return s;
}

// "mic cam share chat" of a profile, with its user when it names one.
std::string ModesOf(const TesmoRoomParticipantProfile &p)
{
    // The digits are the public enum values: 0 is AlwaysOn, 1 is AlwaysOff and 2 is Default.
    // "ann:1021" thus has the microphone off, the camera on, the window share at its default and
    // chat off. An entry without a user has no prefix.
    std::string out = ZelStringLength(&p.userId) != 0 ? Text(&p.userId) + ":" : "";
    return out + std::to_string(p.microphone) + std::to_string(p.camera) + std::to_string(p.windowShare) + std::to_string(p.chat);
}

// The default profile comes first, then each participant in list order, separated by spaces. A
// lone "0000" therefore means no participant entries and a default that allows everything.
std::string ProfilesOf(const TesmoRoomProperties &p)
{
    std::string out = ModesOf(p.defaultProfile);
    for (const TesmoRoomParticipantProfile *e = p.participantProfiles.begin; e != p.participantProfiles.end; ++e) out += " " + ModesOf(*e);
    return out;
}

std::string ListOf(const ZelVector_ZelString &v)
{
    // An empty list gives empty text, so two neighbouring semicolons in a joined expectation would
    // show a missing entry.
    std::string out;
    for (const ZelString *s = v.begin; s != v.end; ++s) out += (out.empty() ? "" : ",") + Text(s);
    return out;
}

// Signalling properties as a conference service reports them.
struct Signaling {
    // Valid only while made is true. With an allocator that refuses memory the construction can
    // fail, so a test using such an allocator has to look at made first.
    ZelRoomProperties p;
    bool made;
    explicit Signaling(ZelAllocator *a = ZelAllocatorGetDefault()) : made(ZelRoomPropertiesConstruct(&p, a) != nullptr) {}
    ~Signaling()
    {
        // A failed construction leaves no record to destruct, so the destructor must skip it.
        if (made) ZelRoomPropertiesDestruct(&p);
    }
    // Takes plain numbers so that a test can also store modes outside the enum, such as 7.
    void Profile(ZelUint32 mic, ZelUint32 cam, ZelUint32 share, ZelUint32 chat)
    {
        p.defaultProfile.sourceRestrictions.modes[ZEL_SOURCETYPE_InteractiveAudio] = ZelProfileControlMode(mic);
        p.defaultProfile.sourceRestrictions.modes[ZEL_SOURCETYPE_InteractiveVideo] = ZelProfileControlMode(cam);
        p.defaultProfile.sourceRestrictions.modes[ZEL_SOURCETYPE_NoninteractiveVideo] = ZelProfileControlMode(share);
        p.defaultProfile.chatMode = ZelProfileControlMode(chat);
        // Marks the profile as reported. Without this bit the record counts as having no profile,
        // whatever modes were stored above.
        ZelBitSetSet(&p.present, ZEL_ROOMPROPERTY_Profile);
    }
    void Participant(const char *name, ZelUint32 mic, ZelUint32 cam, ZelUint32 share, ZelUint32 chat)
    {
        ZelProfileSourceRestrictions r;
        // Starts from the defaults because just three source types are overwritten below; any
        // other entry of modes would otherwise be uninitialised.
        ZelProfileSourceRestrictionsConstructDefault(&r);
        r.modes[ZEL_SOURCETYPE_InteractiveAudio] = ZelProfileControlMode(mic);
        r.modes[ZEL_SOURCETYPE_InteractiveVideo] = ZelProfileControlMode(cam);
        r.modes[ZEL_SOURCETYPE_NoninteractiveVideo] = ZelProfileControlMode(share);
        ZelString n = Str(name);
        ZelRoomPropertiesSetProfileParticipant(&p, &n, &r, ZelProfileControlMode(chat));
        // The local name is released as soon as the entry is set, so the record has to hold the
        // name on its own from here on.
        ZelStringDestruct(&n);
    }
};

// The profiles a service reports: absent ones allow everything; the default camera and chat
// modes beyond the known ones allow, the microphone and window share keep theirs; a participant's
// unknown mode is the one the entry before it took. A password whose bit is clear is none.
TEST(TesmoRoomPropertiesRecords, SignalingProfilesAndPasswordsBecomeThePublicOnes)
{
    {
        // No presence bit is set here: the profile was not reported, and the password has text but
        // no mark.
        Signaling s;
        ZelStringAssignCStr(&s.p.password, "not marked");
        TesmoRoomProperties p;
        ASSERT_NE(TesmoRoomPropertiesConstructFromZelRoomProperties(&p, &s.p, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(ProfilesOf(p), "0000");
        // Both signs of a password must be absent. The text "not marked" must not leak into the
        // public record even though the signalling record still contains it.
        EXPECT_FALSE(p.hasPassword);
        EXPECT_EQ(Text(&p.password), "");
        TesmoRoomPropertiesDestruct(&p);
    }
    Signaling s;
    s.Profile(7, 7, 7, 7);
    // Ann's is the first participant entry, so the entry before hers is the default profile. Her
    // other three modes are known values and pass unchanged.
    s.Participant("ann", 1, 9, 2, 1);
    TesmoRoomProperties p;
    ASSERT_NE(TesmoRoomPropertiesConstructFromZelRoomProperties(&p, &s.p, ZelAllocatorGetDefault()), nullptr);
    // The default: 7 0 7 0; ann's camera 9 takes the default's 0.
    EXPECT_EQ(ProfilesOf(p), "7070 ann:1021");
    // The storage of p is constructed again below, so the first record has to be destructed before
    // that.
    TesmoRoomPropertiesDestruct(&p);

    // One beyond the public limit's range is its largest.
    Signaling big;
    // 4294967295 does not fit a signed 32-bit limit, and a plain cast would give -1. The expected
    // result is 2147483647. No presence bit is set for this field, so the conversion reads it
    // without one.
    big.p.maxUsers = 0xFFFFFFFFu;
    ASSERT_NE(TesmoRoomPropertiesConstructFromZelRoomProperties(&p, &big.p, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(p.maxParticipants, INT32_MAX);
    TesmoRoomPropertiesDestruct(&p);
}

// A full configuration goes to the signalling form and comes back the same, but for the default
// profile's user; a creation time the signalling record carries is kept. Every refused
// allocation of either conversion or of the copy leaves nothing behind.
TEST(TesmoRoomPropertiesRecords, AConfigurationSurvivesTheRoundTripAndRefusalsLeaveNothing)
{
    // Expects a record that is already default-constructed, since it assigns to existing strings
    // and pushes to existing lists. Fields it leaves alone, such as isMembersOnly and
    // isLoggingEnabled, keep their defaults and are checked as false after the round trip.
    const auto fill = [](TesmoRoomProperties *p) {
        ZelStringAssignCStr(&p->name, "Standup");
        ZelStringAssignCStr(&p->description, std::string(5000, 'd').c_str());
        ZelStringAssignCStr(&p->language, "en");
        const char *users[5] = {"o@x", "a@x", "m@x", "b@x", "c@x"};
        // The order matches users above. Each list gets a different user, so a list converted into
        // the wrong field shows up in the comparison.
        ZelVector_ZelString *lists[5] = {&p->owners, &p->administrators, &p->moderators, &p->members, &p->outcasts};
        for (int i = 0; i < 5; ++i) {
            // Made with the list's own allocator and destructed after the push, so the list's
            // entry must not depend on this local string.
            ZelString u = Str(users[i], lists[i]->allocator);
            ZelVector_ZelStringPushBack(lists[i], &u);
            ZelStringDestruct(&u);
        }
        p->isPublic = true;
        p->isModerated = true;
        p->isPasswordProtected = true;
        p->hasPassword = true;
        ZelStringAssignCStr(&p->password, "pw");
        p->maxParticipants = 12;
        ZelStringAssignCStr(&p->schedule.eventId, "ev");
        ZelStringAssignCStr(&p->schedule.weekStartDay, "MO");
        ZelStringAssignCStr(&p->defaultProfile.userId, "dropped");
        // The userId already stored is passed back in, so the assignment changes the four modes
        // alone. The name "dropped" is there to show that the conversion leaves it out.
        p->defaultProfile = {p->defaultProfile.userId, TESMO_ROOMPROFILECONTROLMODE_AlwaysOff, TESMO_ROOMPROFILECONTROLMODE_Default,
                             TESMO_ROOMPROFILECONTROLMODE_AlwaysOn, TESMO_ROOMPROFILECONTROLMODE_AlwaysOff};
        // The entry is not default-constructed: each of its five fields is set by hand, and all
        // must be set before it is pushed.
        TesmoRoomParticipantProfile e;
        e.userId = Str("ann", p->participantProfiles.allocator);
        e.microphone = TESMO_ROOMPROFILECONTROLMODE_AlwaysOn;
        e.camera = TESMO_ROOMPROFILECONTROLMODE_AlwaysOff;
        e.windowShare = TESMO_ROOMPROFILECONTROLMODE_Default;
        e.chat = TESMO_ROOMPROFILECONTROLMODE_AlwaysOn;
        ZelVector_TesmoRoomParticipantProfilePushBack(&p->participantProfiles, &e);
        TesmoRoomParticipantProfileDestruct(&e);
        // The fresh signalling record has no creation time of its own, so this 77 is what the
        // round trip brings back. The dated record further down is the opposite case.
        p->creationTime = 77;
    };
    TesmoRoomProperties p;
    ASSERT_NE(TesmoRoomPropertiesConstructDefault(&p, ZelAllocatorGetDefault()), nullptr);
    fill(&p);
    Signaling s;
    ASSERT_TRUE(TesmoRoomPropertiesToZelRoomProperties(&p, &s.p));
    TesmoRoomProperties back;
    ASSERT_NE(TesmoRoomPropertiesConstructFromZelRoomProperties(&back, &s.p, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Text(&back.name), "Standup");
    EXPECT_EQ(ZelStringLength(&back.description), 5000u);
    EXPECT_EQ(Text(&back.language), "en");
    // The semicolons keep the five lists apart, so a user who moved from one list to another
    // changes the text even if nobody was lost.
    EXPECT_EQ(ListOf(back.owners) + ";" + ListOf(back.administrators) + ";" + ListOf(back.moderators) + ";" + ListOf(back.members) + ";" +
                  ListOf(back.outcasts),
              "o@x;a@x;m@x;b@x;c@x");
    EXPECT_TRUE(back.isPublic && back.isModerated && back.isPasswordProtected && back.hasPassword);
    // These two were left unset by fill. Checking them catches a flag that was converted from its
    // neighbour.
    EXPECT_FALSE(back.isMembersOnly || back.isLoggingEnabled);
    EXPECT_EQ(Text(&back.password), "pw");
    EXPECT_EQ(back.maxParticipants, 12);
    EXPECT_EQ(Text(&back.schedule.eventId) + Text(&back.schedule.weekStartDay), "evMO");
    // The default's modes off, default, on, off read as 1201, and the missing prefix shows that
    // its user is gone. Ann's on, off, default, on read as 0120 and she keeps her name.
    EXPECT_EQ(ProfilesOf(back), "1201 ann:0120");
    EXPECT_EQ(back.creationTime, 77);
    TesmoRoomPropertiesDestruct(&back);

    // The service's creation time stays.
    Signaling dated;
    // The value and its presence bit are both set before the conversion writes into the record.
    // The public record says 77, and the 5 must win.
    dated.p.creationTime = 5;
    ZelBitSetSet(&dated.p.present, ZEL_ROOMPROPERTY_CreationTime);
    ASSERT_TRUE(TesmoRoomPropertiesToZelRoomProperties(&p, &dated.p));
    EXPECT_EQ(dated.p.creationTime, 5);

    // The body runs with a ledger allocator that refuses allocations, so every construction in it
    // may fail. It must release exactly what was made and nothing else.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoRoomProperties made;
        // A construction that returned null has to have cleaned up after itself. Destructing made
        // here would touch a record that does not exist.
        if (TesmoRoomPropertiesConstructFromZelRoomProperties(&made, &s.p, ledger) == nullptr) return;
        TesmoRoomProperties copy;
        // A copy that fails must leave its source intact, because made is destructed next in
        // either case.
        if (TesmoRoomPropertiesConstructCopy(&copy, &made) != nullptr) TesmoRoomPropertiesDestruct(&copy);
        TesmoRoomPropertiesDestruct(&made);
    });
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // Here the target uses the refusing allocator while the source p stays on the default one,
        // so the refusals hit the writing side of the conversion.
        Signaling to(ledger);
        // The result is ignored on purpose, since a refused allocation may make the conversion
        // fail. Signaling's destructor then has to cope with a partly filled record.
        if (to.made) (void)TesmoRoomPropertiesToZelRoomProperties(&p, &to.p);
    });
    TesmoRoomPropertiesDestruct(&p);
}

// A history answer's messages become public ones in order; with memory refused, a message that
// cannot be made is left out and nothing stays behind.
TEST(TesmoRoomPropertiesRecords, HistoryMessagesBecomePublicOnesAndRefusalsLeaveNothing)
{
    ZelVector_ZelChatMessage messages;
    ZelVector_ZelChatMessageConstruct(&messages, ZelAllocatorGetDefault());
    // Larger than 2147483647, so a timestamp cut to a signed 32-bit value would fail the
    // comparison below.
    const ZelTime time = 3000000000LL;
    // The empty body in the middle must become a message of its own. The expected text
    // "one||three" shows it neither dropped nor ending the loop.
    for (const char *body : {"one", "", "three"}) {
        ZelChatMessage c;
        ASSERT_NE(ZelChatMessageConstruct(&c, "bob", "bob@x", false, nullptr, nullptr, ZEL_CHATMESSAGESENDERTYPE_User, body,
                                          ZEL_CHATMESSAGETYPE_Chat, &time, ZelAllocatorGetDefault()),
                  nullptr);
        ZelVector_ZelChatMessagePushBack(&messages, &c);
        // Gives up the local handle. The vector's entry keeps the message alive until the vector
        // is destructed.
        ZelSharedPtrDestruct(&c);
    }
    ZelVector_TesmoChatMessage out;
    ZelVector_TesmoChatMessageConstruct(&out, ZelAllocatorGetDefault());
    TesmoRoomHistoryMessages_(&messages, &out, ZelAllocatorGetDefault());
    ASSERT_EQ(ZelVector_TesmoChatMessageSize(&out), 3u);
    EXPECT_EQ(Text(&out.begin[0].body) + "|" + Text(&out.begin[1].body) + "|" + Text(&out.begin[2].body), "one||three");
    // The user id comes from the "bob@x" argument, not from the participant name "bob".
    EXPECT_EQ(Text(&out.begin[2].userId), "bob@x");
    EXPECT_EQ(out.begin[2].timestamp, time);
    ZelVector_TesmoChatMessageDestruct(&out);
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVector_TesmoChatMessage kept;
        ZelVector_TesmoChatMessageConstruct(&kept, ledger);
        TesmoRoomHistoryMessages_(&messages, &kept, ledger);
        // How many messages survive depends on which allocation was refused, so any count from 0
        // to 3 is right and just the upper bound is checked.
        EXPECT_LE(ZelVector_TesmoChatMessageSize(&kept), 3u);
        ZelVector_TesmoChatMessageDestruct(&kept);
    });
    ZelVector_ZelChatMessageDestruct(&messages);
}

// ---- The room's requests ----

struct Heard {
    // Guards events, because callbacks add to it from the service's and membership's threads while
    // the test thread takes from it.
    std::mutex m;
    std::vector<std::string> events;
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(std::move(e));
    }
    // Hands over the events and leaves the list empty, so each check sees just what arrived since
    // the previous Take.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m);
        return std::exchange(events, {});
    }
};
// The callbacks below receive no user data, so they share their results with the tests through
// these globals. Each test must leave them clean for the next.
Heard gHeard;
ZelSharedPtr gRoom{};
// True exactly while gRoom holds a reference. Whoever destructs gRoom must clear this too, or
// TearDown would release the room a second time.
bool gHasRoom = false;

void OnLogin(TesmoUser *, TesmoUserLoginResult result, ZelBool) { gHeard.Add("login " + std::to_string(result)); }
void OnCreated(TesmoUser *, TesmoRoom *room, TesmoUserRoomCreateResult, const ZelString *)
{
    // Keeps the first room by taking a reference of its own, so it stays usable after the callback
    // returns. A null room leaves gHasRoom false, which SetUp then reports as a failure.
    if (room != nullptr && !gHasRoom) gHasRoom = ZelSharedPtrConstructCopy(&gRoom, room) != nullptr;
}
void OnEntered(TesmoRoom *, TesmoRoomEnterResult result) { gHeard.Add("entered " + std::to_string(result)); }
void OnGot(TesmoRoom *, TesmoRoomGetPropertiesResult result, const TesmoRoomProperties *p)
{
    // A result without properties is recorded as "-", so a test can tell it from a configuration
    // with an empty name.
    gHeard.Add("got " + std::to_string(result) + " " + (p != nullptr ? Text(&p->name) + " " + ProfilesOf(*p) : "-"));
}
void OnSet(TesmoRoom *, TesmoRoomSetPropertiesResult result) { gHeard.Add("set " + std::to_string(result)); }
void OnSubject(TesmoRoom *, const char *subject) { gHeard.Add(std::string("subject ") + subject); }
void OnHistory(TesmoRoom *, ZelVector_TesmoChatMessage *messages, ZelInt64 total, TesmoRoomSearchResult result)
{
    std::string e = "history " + std::to_string(result) + " " + std::to_string(total) + ":";
    for (const TesmoChatMessage *m = messages->begin; m != messages->end; ++m)
        e += " " + std::to_string(m->id) + "/" + Text(&m->userId) + "/" + std::to_string(m->senderType) + "/" + std::to_string(m->type) + "/" +
             std::to_string(m->timestamp) + "/" + Text(&m->body);
    gHeard.Add(e);
}
// Leaves a text of its own so that a test can see if a refused request replaced the pending
// callback.
void OnOtherHistory(TesmoRoom *, ZelVector_TesmoChatMessage *, ZelInt64, TesmoRoomSearchResult) { gHeard.Add("other history"); }

// The data pointer is the one registered in SetUp, so the service handed out is the fixture's own
// service_.
ZelSignalingService *Maker(const ZelUri *, const ZelSignalingCredentials *, const char *, void *data)
{
    auto *service = static_cast<zeltest::ScriptedSignalingService *>(data);
    return service->Made();
}

// A signed-in user's room, entered.
class TesmoRoomRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drops events a former test may have left in the global list.
        gHeard.Take();
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        // Registered before the login below, so that signing in reaches the scripted service
        // instead of a real one.
        TesmoUserSetXmppServiceMaker_(Maker, &service_);
        ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
        service_.roomAnswer = membership_.membership();
        ASSERT_TRUE(TesmoUserLogin(&user_, "alice@example.test", "pw", "example.test", 0, "xmpp", OnLogin, nullptr, nullptr, nullptr,
                                   nullptr));
        service_.FireLoginComplete(0);
        // The login callback arrives on another thread, hence the wait. Polling with Take also
        // removes the login event, so later checks do not see it.
        ASSERT_TRUE(zeltest::WaitUntil([&] { return gHeard.Take().size() == 1; }));
        // Announces the domain used in the room id below. Drain makes sure the user has processed
        // the change before the room is created.
        service_.SetRoomServices({"conference.example.test"});
        service_.FireServicesChanged();
        ASSERT_TRUE(service_.Drain());
        // The fixture does not release this reference itself. TearDown expects the uses to return
        // to 0, so the room has to give it back.
        ZelRoomMembershipRetain(membership_.membership());
        ASSERT_TRUE(TesmoUserCreateRoomWithId(&user_, "standup@conference.example.test", "k", OnCreated));
        // Checked without waiting, so the creation callback must have run before
        // TesmoUserCreateRoomWithId returned.
        ASSERT_TRUE(gHasRoom);
        room_ = &gRoom;
        ASSERT_TRUE(TesmoRoomEnter(room_, OnEntered, nullptr));
        membership_.FireEnterResult(0);
        ASSERT_TRUE(membership_.Drain());
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"entered 0"});
        // Forgets the calls made while entering, so each test counts just its own requests.
        membership_.ClearCalls();
    }
    void TearDown() override
    {
        // The room goes before its user. A test may have released it already, which gHasRoom
        // tells.
        if (gHasRoom) ZelSharedPtrDestruct(&gRoom);
        gHasRoom = false;
        TesmoUserTerminate(&user_);
        ZelSharedPtrDestruct(&user_);
        // The service and the membership are members of this fixture and die with it. Waiting for
        // their uses to reach 0 keeps a late release from touching destroyed objects.
        EXPECT_TRUE(zeltest::WaitUntil([&] { return service_.Uses() == 0; }));
        EXPECT_TRUE(zeltest::WaitUntil([&] { return membership_.Uses() == 0; })) << membership_.Uses();
        // The maker still points at service_, so it is cleared before the fixture goes away.
        TesmoUserSetXmppServiceMaker_(nullptr, nullptr);
        ZelSharedPtrDestruct(&endpoint_);
    }
    // Returns empty text when nothing was recorded, so a missing call fails the comparison instead
    // of reading past an empty list.
    std::string LastCall()
    {
        const std::vector<std::string> calls = membership_.Calls();
        return calls.empty() ? "" : calls.back();
    }

    zeltest::ScriptedSignalingService service_;
    zeltest::ScriptedRoomMembership membership_;
    TesmoEndpoint endpoint_;
    TesmoUser user_;
    TesmoRoom *room_ = nullptr;
};

// Reading the configuration: each result reaches the application with its log line, the
// configuration converted; the answer of a room that is gone reaches nobody.
TEST_F(TesmoRoomRequests, TheConfigurationIsReadAndWrittenWithEachResult)
{
    Signaling s;
    ZelStringAssignCStr(&s.p.name, "Standup");
    s.Profile(1, 1, 2, 2);
    // The code is what the membership answers, and heard is what the application gets. Codes 0 to
    // 4 pass unchanged, while 9 is beyond the known results and arrives as 3, the local error.
    // Just the successful answer carries properties.
    const struct {
        int code;
        bool withProperties;
        const char *heard;
        const char *line;
    } reads[] = {
        {0, true, "got 0 Standup 1122", "TESMO_ROOMGETPROPERTIESRESULT_OK"},
        {1, false, "got 1 -", "TESMO_ROOMGETPROPERTIESRESULT_NoResponse"},
        {2, false, "got 2 -", "TESMO_ROOMGETPROPERTIESRESULT_Unauthorized"},
        {3, false, "got 3 -", "TESMO_ROOMGETPROPERTIESRESULT_MiscLocalError"},
        {4, false, "got 4 -", "TESMO_ROOMGETPROPERTIESRESULT_MiscRemoteError"},
        {9, false, "got 3 -", "TESMO_ROOMGETPROPERTIESRESULT_MiscLocalError"},
    };
    for (const auto &r : reads) {
        // A new capture for each round, so a count of 1 means one line for this request.
        ZelLogCapture log("all");
        ASSERT_TRUE(TesmoRoomGetRoomProperties(room_, OnGot));
        EXPECT_EQ(log.Count("TesmoRoomGetZelRoomProperties"), 1u);
        ASSERT_TRUE(membership_.CompleteGetProperties(r.withProperties ? &s.p : nullptr, r.code));
        ASSERT_TRUE(membership_.Drain());
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{r.heard}) << r.code;
        EXPECT_EQ(log.Count(std::string("TesmoRoomZelRoomGetPropertiesResultCallback ") + "0x"), 1u) << r.code;
        EXPECT_EQ(log.Count(r.line), 1u) << r.code;
    }

    // Writing it: the signalling form carries the public one; every result passes, one beyond
    // them as a local error.
    TesmoRoomProperties p;
    ASSERT_NE(TesmoRoomPropertiesConstructDefault(&p, ZelAllocatorGetDefault()), nullptr);
    ZelStringAssignCStr(&p.name, "Renamed");
    // Each pair is the membership's code and the result the application hears. Codes up to 7 come
    // out as they went in, and 8 comes out as 6.
    const std::pair<int, int> writes[] = {{0, 0}, {1, 1}, {2, 2}, {5, 5}, {7, 7}, {8, 6}};
    for (const auto &[code, result] : writes) {
        ZelLogCapture log("all");
        ASSERT_TRUE(TesmoRoomSetRoomProperties(room_, &p, OnSet));
        EXPECT_EQ(LastCall(), "SetProperties(set)");
        ASSERT_TRUE(membership_.CompleteSetProperties(code));
        ASSERT_TRUE(membership_.Drain());
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"set " + std::to_string(result)}) << code;
        EXPECT_EQ(log.Count("TesmoRoomZelRoomSetPropertiesResultCallback"), 1u);
    }
    // Null properties are refused at once, with no callback.
    EXPECT_FALSE(TesmoRoomSetRoomProperties(room_, nullptr, OnSet));
    // From here the membership declines the request. The caller learns it from the false result,
    // and no completion may stay pending that could call OnSet later.
    membership_.SetAnswer(32, false);
    EXPECT_FALSE(TesmoRoomSetRoomProperties(room_, &p, OnSet));
    EXPECT_EQ(membership_.PendingCompletions(), 0u);
    TesmoRoomPropertiesDestruct(&p);

    // Answered after the application let the room go: nobody hears.
    ASSERT_TRUE(TesmoRoomGetRoomProperties(room_, OnGot));
    // Released while the answer is still pending. room_ points at gRoom, so neither may be used in
    // the rest of this test, and clearing gHasRoom keeps TearDown from releasing it again.
    ZelSharedPtrDestruct(&gRoom);
    gHasRoom = false;
    ASSERT_TRUE(membership_.CompleteGetProperties(&s.p, 0));
    // Without the drain the empty list would prove nothing, as the answer might still be on its
    // way.
    ASSERT_TRUE(membership_.Drain());
    EXPECT_TRUE(gHeard.Take().empty());
}

// The subject goes to the membership; a changed subject reaches the listener while it is
// registered, with its log line.
TEST_F(TesmoRoomRequests, TheSubjectIsSetAndItsChangesReachTheListener)
{
    ASSERT_TRUE(TesmoRoomSetSubject(room_, "Plans for 2027"));
    EXPECT_EQ(LastCall(), "SetSubject(Plans for 2027)");
    // The membership's refusal has to come back as the return value of the request.
    membership_.SetAnswer(10, false);
    EXPECT_FALSE(TesmoRoomSetSubject(room_, "refused"));

    ZelString subject = Str("Retro");
    ASSERT_TRUE(TesmoRoomRegisterSubjectEventListener(room_, OnSubject));
    {
        ZelLogCapture log("all");
        membership_.FireSubjectChanged(&subject);
        // Drained inside the capture's scope, because the log line is written when the event is
        // delivered and not when it is fired.
        ASSERT_TRUE(membership_.Drain());
        EXPECT_EQ(log.Count("TesmoRoomSubjectChangedCallback"), 1u);
    }
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"subject Retro"});
    ASSERT_TRUE(TesmoRoomUnregisterSubjectEventListener(room_));
    membership_.FireSubjectChanged(&subject);
    // Lets the second event run its course, so that the empty list below means it was dropped and
    // not merely late.
    ASSERT_TRUE(membership_.Drain());
    EXPECT_TRUE(gHeard.Take().empty());
    ZelStringDestruct(&subject);
}

// Single invitations are for topic and scheduled rooms; inviting all is for conversations and
// skips the user's own id; the favourite mark and deletion pass the membership's answer.
TEST_F(TesmoRoomRequests, InvitationsFollowTheRoomsTypeAndInvitingAllSkipsTheUser)
{
    ZelString bob = Str("bob@example.test");
    ZelVector_ZelString two;
    ZelVector_ZelStringConstruct(&two, ZelAllocatorGetDefault());
    ZelVector_ZelStringPushBack(&two, &bob);
    // The user's own id is in the list on purpose: inviting all must leave it out, while InviteN
    // passes the list as given.
    ZelVector_ZelStringPushBack(&two, TesmoUserGetId(&user_));
    const struct {
        TesmoRoomType type;
        bool single, all;
    } types[] = {
        {TESMO_ROOMTYPE_Unknown, false, false},
        {TESMO_ROOMTYPE_Conversation, false, true},
        {TESMO_ROOMTYPE_Topic, true, false},
        {TESMO_ROOMTYPE_Scheduled, true, false},
    };
    // Inviting all works from these member ids, so they must be set before the loop.
    ASSERT_TRUE(TesmoRoomSetMemberIds(room_, &two));
    for (const auto &t : types) {
        ASSERT_TRUE(TesmoRoomSetType(room_, t.type));
        EXPECT_EQ(TesmoRoomGetType(room_), t.type);
        // Setting the type and the previous round may have recorded calls. Clearing here leaves
        // the three invitations alone in the comparison.
        membership_.ClearCalls();
        EXPECT_EQ(TesmoRoomInvite(room_, &bob, "join us") != 0, t.single) << t.type;
        EXPECT_EQ(TesmoRoomInviteN(room_, &two, "join us") != 0, t.single) << t.type;
        EXPECT_EQ(TesmoRoomInviteAll(room_, "all of you") != 0, t.all) << t.type;
        std::vector<std::string> expected;
        // InviteN hands over both entries, so the count is 2 with the user's own id included. For
        // the unknown type expected stays empty: all three requests fail and ask nothing.
        if (t.single) expected = {"Invite(bob@example.test,join us)", "InviteN(2,join us)"};
        // Inviting all becomes one plain Invite for each other member. Of the two members just Bob
        // is left.
        if (t.all) expected = {"Invite(bob@example.test,all of you)"};
        EXPECT_EQ(membership_.Calls(), expected) << t.type;
    }
    // A conversation of the user alone invites nobody, and says it did.
    ZelVector_ZelString own;
    ZelVector_ZelStringConstruct(&own, ZelAllocatorGetDefault());
    ZelVector_ZelStringPushBack(&own, TesmoUserGetId(&user_));
    ASSERT_TRUE(TesmoRoomSetMemberIds(room_, &own));
    ASSERT_TRUE(TesmoRoomSetType(room_, TESMO_ROOMTYPE_Conversation));
    membership_.ClearCalls();
    // A refusal is set up in the membership, yet the result below must still be true, because with
    // nobody left to invite it is not asked.
    membership_.SetAnswer(6, false);
    EXPECT_TRUE(TesmoRoomInviteAll(room_, "anyone?"));
    EXPECT_TRUE(membership_.Calls().empty());

    // The callback is optional here and in the deletion below.
    EXPECT_TRUE(TesmoRoomSetFavorite(room_, true, nullptr));
    EXPECT_EQ(LastCall(), "SetFavorite(true)");
    // The deletion is passed on and recorded, and the membership's refusal becomes the return
    // value.
    membership_.SetAnswer(43, false);
    EXPECT_FALSE(TesmoRoomDelete(room_, nullptr));
    EXPECT_EQ(LastCall(), "Delete");
    // Compares the objects behind the two handles, since the handles themselves may differ.
    EXPECT_EQ(ZelSharedPtrGet(TesmoRoomGetUser(room_)), ZelSharedPtrGet(&user_));
    ZelVector_ZelStringDestruct(&own);
    ZelVector_ZelStringDestruct(&two);
    ZelStringDestruct(&bob);
}

void OnFavorite(TesmoRoom *, ZelBool favorite, TesmoRoomSetFavoriteResult result)
{
    gHeard.Add("favorite " + std::to_string(favorite != 0) + " " + std::to_string(result));
}
void OnDeleted(TesmoRoom *, TesmoRoomDeleteResult result) { gHeard.Add("deleted " + std::to_string(result)); }
void OnChanged(TesmoRoom *, const TesmoRoomProperties *p) { gHeard.Add("changed " + Text(&p->name) + " " + ProfilesOf(*p)); }

// The membership's answers to the favourite mark and the deletion reach the callbacks their
// requests gave (a result beyond the lists as a local error and a general error); a changed
// configuration reaches the registered listener in its public form.
TEST_F(TesmoRoomRequests, FavouriteAndDeletionAnswersAndConfigurationChangesReachTheApplication)
{
    // One request installs each callback, and the answers fired below all go to it. The callback
    // therefore stays in place after its first answer.
    ASSERT_TRUE(TesmoRoomSetFavorite(room_, true, OnFavorite));
    ASSERT_TRUE(TesmoRoomDelete(room_, OnDeleted));
    ZelLogCapture log("all");
    // The mark is reported as false for result 7 alone, giving "favorite 0 7". Results 8, 9 and -1
    // are outside the list and arrive as 6, so negative values need the same care as large ones.
    for (const int result : {0, 7, 8, 9, -1})
        membership_.Fire([result](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->FavoriteResult(l, m, result != 7, result); });
    // Results 0 and 3 pass unchanged, while 5 is beyond the list and arrives as 4.
    for (const int result : {0, 3, 5})
        membership_.Fire([result](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->DeleteResult(l, m, result); });
    Signaling s;
    ZelStringAssignCStr(&s.p.name, "Renamed");
    s.Profile(0, 1, 0, 1);
    membership_.Fire([&](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->PropertiesChanged(l, m, &s.p); });
    // This event must be fully handled before the listener is registered, or it could reach the
    // listener and add a second "changed" entry. The drain also keeps s.p valid for the lambda,
    // which refers to it.
    ASSERT_TRUE(membership_.Drain()); // unheard: no listener yet
    ASSERT_TRUE(TesmoRoomRegisterRoomPropertiesEventListener(room_, OnChanged));
    membership_.Fire([&](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->PropertiesChanged(l, m, &s.p); });
    ASSERT_TRUE(membership_.Drain());
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"favorite 1 0", "favorite 0 7", "favorite 1 6", "favorite 1 6", "favorite 1 6",
                                                       "deleted 0", "deleted 3", "deleted 4", "changed Renamed 0101"}));
    EXPECT_EQ(log.Count("TESMO_ROOMDELETERESULT_OK"), 1u);
    EXPECT_EQ(log.Count("TESMO_ROOMDELETERESULT_OutOfResources"), 1u);
    EXPECT_EQ(log.Count("TESMO_ROOMDELETERESULT_MiscError"), 1u);
    ASSERT_TRUE(TesmoRoomUnregisterRoomPropertiesEventListener(room_));
    membership_.Fire([&](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->PropertiesChanged(l, m, &s.p); });
    ASSERT_TRUE(membership_.Drain());
    EXPECT_TRUE(gHeard.Take().empty());
}

// The three history requests ask the membership for their apex and counts; a room without a
// history refuses them, keeping the pending callback. The answer's messages reach the callback in
// order, each result mapped (1, no response, as NoResponse) with its log line.
TEST_F(TesmoRoomRequests, HistoryRequestsAskForTheirApexAndTheAnswerBecomesMessages)
{
    // Rounded down to a multiple of 1000 because the request's time is, as checked below. With a
    // clock at 1234567 the request may ask for 1234000, which would fall below an unrounded lower
    // bound.
    const ZelInt64 before = ZelInt64(ZelTimeGetCurrentWallTime()) / 1000 * 1000;
    ASSERT_TRUE(TesmoRoomGetHistory(room_, 20, OnHistory));
    const ZelInt64 after = ZelInt64(ZelTimeGetCurrentWallTime());
    EXPECT_EQ(LastCall(), "GetHistory(time,20,0)");
    EXPECT_GE(membership_.lastHistoryValue, before);
    EXPECT_LE(membership_.lastHistoryValue, after);
    EXPECT_EQ(membership_.lastHistoryValue % 1000, 0);
    // The id is the apex, and the two counts are passed on in the order given.
    ASSERT_TRUE(TesmoRoomGetHistoryById(room_, 50, 3, 1, OnHistory));
    EXPECT_EQ(LastCall(), "GetHistory(id,3,1)");
    EXPECT_EQ(membership_.lastHistoryValue, 50);
    ASSERT_TRUE(TesmoRoomGetHistoryByTime(room_, 1700000000000000000LL, 0, 4, OnHistory));
    EXPECT_EQ(LastCall(), "GetHistory(time,0,4)");
    EXPECT_EQ(membership_.lastHistoryValue, 1700000000000000000LL);
    // Two of the three answered with nothing; the third carries the messages.
    auto log = std::make_unique<ZelLogCapture>("all");
    // Completions answer the requests in the order they were made. Null messages still reach
    // OnHistory as an empty vector, which it relies on when it reads begin and end. Code 1 is
    // heard as 2, and code 4 as 5.
    ASSERT_TRUE(membership_.CompleteGetHistory(nullptr, 0, 1));
    ASSERT_TRUE(membership_.CompleteGetHistory(nullptr, 0, 4));
    ZelVector_ZelChatMessage messages;
    ZelVector_ZelChatMessageConstruct(&messages, ZelAllocatorGetDefault());
    // The middle message has no sender and an empty body, so it shows up as "48//1/1/48000000000/"
    // with both places blank.
    const struct {
        const char *participant, *user;
        int sender, type;
        const char *body;
        ZelUint64 id;
    } sent[] = {{"bob", "bob@example.test", 0, 0, "first", 47}, {nullptr, nullptr, 1, 1, "", 48}, {"ann", "ann@x", 0, 2, "last", 49}};
    for (const auto &m : sent) {
        ZelChatMessage c;
        // Derived from the id so that each message has a time of its own: id 47 gives 47000000000.
        const ZelTime time = ZelTime(m.id) * 1000000000LL;
        if (m.participant != nullptr)
            ASSERT_NE(ZelChatMessageConstruct(&c, m.participant, m.user, false, nullptr, nullptr, ZelChatMessageSenderType(m.sender), m.body,
                                              ZelChatMessageType(m.type), &time, ZelAllocatorGetDefault()),
                      nullptr);
        else
            ASSERT_NE(ZelChatMessageConstructWithoutSender(&c, ZelChatMessageSenderType(m.sender), m.body, ZelChatMessageType(m.type), &time,
                                                           ZelAllocatorGetDefault()),
                      nullptr);
        // The id is not a constructor argument and has to be set before the public message is made
        // from this one.
        ZelChatMessageSetId(&c, m.id);
        ZelVector_ZelChatMessagePushBack(&messages, &c);
        ZelSharedPtrDestruct(&c);
    }
    // The total of 120 is far above the three messages sent, which shows that it is passed on and
    // not counted from the vector.
    ASSERT_TRUE(membership_.CompleteGetHistory(&messages, 120, 0));
    ASSERT_TRUE(membership_.Drain());
    EXPECT_EQ(log->Count("TesmoRoomGetHistoryResultCallback"), 3u);
    EXPECT_EQ(log->Count("TESMO_ROOMSEARCHRESULT_NoResponse"), 1u);
    EXPECT_EQ(log->Count("TESMO_ROOMSEARCHRESULT_MiscRemoteError"), 1u);
    EXPECT_EQ(log->Count("TESMO_ROOMSEARCHRESULT_OK 120 results"), 1u);
    log.reset();
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"history 2 0:", "history 5 0:",
                                                       "history 0 120: 47/bob@example.test/0/0/47000000000/first 48//1/1/48000000000/ "
                                                       "49/ann@x/0/2/49000000000/last"}));
    // The remaining codes: 2 becomes 3, 3 becomes 4, and the unknown -1 becomes 4 too.
    const std::pair<int, int> results[] = {{2, 3}, {3, 4}, {-1, 4}};
    for (const auto &[code, result] : results) {
        ASSERT_TRUE(TesmoRoomGetHistoryById(room_, 1, 1, 0, OnHistory));
        ASSERT_TRUE(membership_.CompleteGetHistory(nullptr, 0, code));
        ASSERT_TRUE(membership_.Drain());
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"history " + std::to_string(result) + " 0:"}) << code;
    }
    ZelVector_ZelChatMessageDestruct(&messages);

    // No history kept: refused with its warning, nothing asked, the pending callback unchanged.
    ASSERT_TRUE(TesmoRoomGetHistoryById(room_, 1, 1, 0, OnHistory));
    membership_.SetAnswer(39, false);
    membership_.ClearCalls();
    {
        ZelLogCapture log("all");
        EXPECT_FALSE(TesmoRoomGetHistory(room_, 5, OnOtherHistory));
        EXPECT_FALSE(TesmoRoomGetHistoryById(room_, 5, 1, 1, OnOtherHistory));
        EXPECT_FALSE(TesmoRoomGetHistoryByTime(room_, 5, 1, 1, OnOtherHistory));
        EXPECT_EQ(log.Count("TesmoRoomGetHistory Not supported"), 1u);
        EXPECT_EQ(log.Count("TesmoRoomGetHistoryById Not supported"), 1u);
        EXPECT_EQ(log.Count("TesmoRoomGetHistoryByTime Not supported"), 1u);
    }
    // Each of the three requests asked once whether history is supported, and none went further.
    EXPECT_EQ(membership_.Count("SupportsHistory"), 3);
    EXPECT_EQ(membership_.Count("GetHistory"), 0);
    // Answers the request left pending. It must be heard by OnHistory; "other history" would mean
    // that a refused request had replaced the callback.
    ASSERT_TRUE(membership_.CompleteGetHistory(nullptr, 0, 0));
    ASSERT_TRUE(membership_.Drain());
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"history 0 0:"});
}

// Subject events from the membership's thread race registrations on this one: once an
// unregistration returns, the old listener never runs again.
class ThreadsTesmoRoomRequests : public TesmoRoomRequests {};

std::atomic<int> gInside{0};
// True from the return of an unregistration until the next registration. A listener that runs in
// that time is counted in gWrongCalls.
std::atomic<bool> gForbidden{false};
std::atomic<int> gWrongCalls{0};
void OnRacingSubject(TesmoRoom *, const char *)
{
    // Counts instead of asserting, since this runs on the membership's thread; the test checks the
    // total at the end.
    if (gForbidden.load()) gWrongCalls.fetch_add(1);
    gInside.fetch_add(1);
}

TEST_F(ThreadsTesmoRoomRequests, SubjectEventsRaceTheListenersRegistration)
{
    ZelString subject = Str("race");
    gWrongCalls = 0;
    for (int round = 0; round < 50; ++round) {
        // Lowered before the registration, because events may reach the listener as soon as it is
        // registered.
        gForbidden = false;
        ASSERT_TRUE(TesmoRoomRegisterSubjectEventListener(room_, OnRacingSubject));
        // How many of the four events are delivered before the unregistration differs from run to
        // run. Either outcome is accepted, and the repeated rounds give the race many chances to
        // occur.
        for (int i = 0; i < 4; ++i) membership_.FireSubjectChanged(&subject);
        ASSERT_TRUE(TesmoRoomUnregisterSubjectEventListener(room_));
        // Raised after the unregistration has returned. Raising it earlier would count deliveries
        // that are still allowed.
        gForbidden = true;
        // Lets the events still queued be handled while the flag is up. Without it they could slip
        // into the next round, where the flag is down and a listener is registered again.
        ASSERT_TRUE(membership_.Drain());
    }
    EXPECT_EQ(gWrongCalls.load(), 0);
    ZelStringDestruct(&subject);
}

} // namespace tesmo_room_properties_test
