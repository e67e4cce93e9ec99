// The room's participants on the membership double: occupants becoming participants, conference
// information becoming their sources and remote media, the numbered selection, chat and status
// events, the room's remote-source operations, and the order in which an exit or the end of
// media takes everything away.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Client/ZelRoom_test.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

using zeltest::Ids;
using zeltest::Lines;
using zeltest::Members;
using zeltest::Occupants;
using RoomParticipants = zeltest::RoomWithConnections;

// Short names for the two source kinds, so the member tables in the tests below stay on one line
// per member.
constexpr ZelSourceType kVideo = ZEL_SOURCETYPE_InteractiveVideo;
constexpr ZelSourceType kAudio = ZEL_SOURCETYPE_InteractiveAudio;

// Copies the participants out of the room, takes their ids and sorts them. The room gives no
// useful order (map order), so sorting lets a test compare the result with a plain list. A room
// without participants gives an empty vector.
std::vector<std::string> ParticipantIds(ZelRoom *room)
{
    ZelVector_ZelRemoteParticipant all;
    ZelVector_ZelRemoteParticipantConstruct(&all, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelRoomGetParticipants(room, &all));
    std::vector<std::string> ids;
    // The ids become std::string copies here because the vector that holds the participants is
    // destructed on the next line.
    for (const ZelRemoteParticipant *p = all.begin; p != all.end; ++p) ids.emplace_back(ZelRemoteParticipantGetIdCStr(p));
    ZelVector_ZelRemoteParticipantDestruct(&all);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The enter and leave records of the room's callbacks and the test's own "heard" records, in order.
Lines CallbackRecords(const ZelLogCapture &log)
{
    Lines out;
    // rfind with position 0 matches only at the start of the message, so a record that merely
    // contains "Enter " further on is left out.
    for (const ZelCapturedRecord &r : log.records)
        if (r.message.rfind("Enter ", 0) == 0 || r.message.rfind("Leave ", 0) == 0 || r.message.rfind("heard ", 0) == 0)
            out.push_back(r.message);
    return out;
}

// Strong copies of the room's only participant and of its sources.
struct OnlyParticipant {
    // Both vectors are constructed before anything can fail, so the destructor may destruct them
    // whatever ok says. The && chain matters: begin is read only once the size is known to be 1.
    // With no participant, or with two, ok is false and a test must stop before it uses the
    // contents.
    explicit OnlyParticipant(ZelRoom *room)
    {
        ZelVector_ZelRemoteParticipantConstruct(&all, ZelAllocatorGetDefault());
        ZelVector_ZelRemoteSourceConstruct(&sources, ZelAllocatorGetDefault());
        ok = ZelRoomGetParticipants(room, &all) && ZelVector_ZelRemoteParticipantSize(&all) == 1 &&
             ZelRemoteParticipantGetSources(all.begin, &sources);
    }
    ~OnlyParticipant()
    {
        // Reverse order of construction: the sources go before the participant they were read
        // from.
        ZelVector_ZelRemoteSourceDestruct(&sources);
        ZelVector_ZelRemoteParticipantDestruct(&all);
    }
    // The destructor destructs the vectors by hand, so a memberwise copy would have the same
    // contents destructed twice.
    OnlyParticipant(const OnlyParticipant &) = delete;
    OnlyParticipant &operator=(const OnlyParticipant &) = delete;
    ZelVector_ZelRemoteParticipant all;
    ZelVector_ZelRemoteSource sources;
    bool ok;
};

// Follows one participant added before entry and two added after it. "early" is stored by the room
// but never reported, neither when it is updated nor when it is removed, because its arrival was
// not announced. A participant's later events therefore depend on whether it was added while the
// room was entered.
TEST_F(RoomParticipants, OccupantsAreAnnouncedOnlyWhileEntered)
{
    Listen();
    Occupants early{"early"};
    membership.FireOccupantsChanged(early.get(), nullptr, nullptr);
    membership.FireOccupantsChanged(nullptr, early.get(), nullptr); // kept, not announced: no update either
    ASSERT_TRUE(membership.Drain());
    EXPECT_EQ(ParticipantIds(&room), Lines{"early"});
    membership.FireEnterResult(0);
    // The duplicate is dropped only on adding. The same list sent as an update below is walked
    // entry by entry, so it reports bob, carol and bob again: three updates for two participants.
    Occupants joined{"bob/Bob B", "carol", "bob/Other"}; // the second bob is dropped
    // Three cases in one removal: "early" goes silently, "bob" is reported, and "nobody" is not in
    // the room and changes nothing.
    Occupants gone{"early", "bob", "nobody"};
    membership.FireOccupantsChanged(joined.get(), nullptr, nullptr);
    membership.FireOccupantsChanged(nullptr, early.get(), nullptr);
    membership.FireOccupantsChanged(nullptr, joined.get(), nullptr);
    membership.FireOccupantsChanged(nullptr, nullptr, gone.get());
    ASSERT_TRUE(membership.Drain());
    EXPECT_EQ(events.Lines(), (Lines{"roomEntered", "participantAdded(bob)", "participantAdded(carol)", "participantUpdated(bob)",
                                     "participantUpdated(carol)", "participantUpdated(bob)", "participantRemoved(bob)"}));
    EXPECT_EQ(ParticipantIds(&room), Lines{"carol"});

    // The display name is the occupant's, or its id when it has none.
    OnlyParticipant carol(&room);
    ASSERT_TRUE(carol.ok);
    EXPECT_STREQ(ZelRemoteParticipantGetNameCStr(carol.all.begin), "carol");
}

// Takes one member through four conference records and checks after each step both the events and
// whether the source ids are registered. Each record is compared with the sources left by the one
// before, so the steps build on each other and cannot be reordered.
TEST_F(RoomParticipants, ConferenceInformationBecomesSourcesAndRemoteMedia)
{
    Join();
    Arrive(Occupants{"bob"}, Members{{"bob", {{"cam", kVideo, 100}, {"mic", kAudio, 200}}}});
    // The order is part of the check: the participant first, then its remote media, then its
    // sources in the order the record lists them.
    EXPECT_EQ(events.Lines(), (Lines{"participantAdded(bob)", "remoteMediaEnable(bob)", "remoteSourceAdded(bob,cam)", "remoteSourceAdded(bob,mic)"}));
    EXPECT_TRUE(Registered("cam"));
    EXPECT_TRUE(Registered("mic"));

    // Reconciled by id: cam kept and updated, mic gone, share new; the flags changed.
    events.Clear();
    Members second{{"bob", {{"share", kVideo, 300}, {"cam", kVideo, 100, "front"}}, true, false, true}};
    membership.FireConferenceMemberInfo(nullptr, second.get(), nullptr);
    ASSERT_TRUE(membership.Drain());
    // Removal comes before the flags, and the flags before the sources of the new record. Those
    // follow the new record's order, share before cam, not the order in which the room first met
    // them. The digits 101 are the three flags true, false, true.
    EXPECT_EQ(events.Lines(), (Lines{"remoteSourceRemoved(bob,mic)", "participantFlagsChanged(bob,101)", "remoteSourceAdded(bob,share)",
                                     "remoteSourceUpdated(bob,cam)"}));
    EXPECT_FALSE(Registered("mic"));
    EXPECT_TRUE(Registered("share"));

    // Only the flags: only the flags are reported; the same record again reports the kept source.
    events.Clear();
    Members flags{{"bob", {{"share", kVideo, 300}, {"cam", kVideo, 100, "front"}}, true, true, true}};
    membership.FireConferenceMemberInfo(nullptr, flags.get(), nullptr);
    ASSERT_TRUE(membership.Drain());
    // A kept source is reported as updated even though nothing about it differs from the previous
    // record, so an update event does not prove a change. Only the middle flag moved, which turns
    // 101 into 111.
    EXPECT_EQ(events.Lines(), (Lines{"participantFlagsChanged(bob,111)", "remoteSourceUpdated(bob,share)", "remoteSourceUpdated(bob,cam)"}));

    // The member leaves the conference: its sources and remote media go, the participant stays.
    events.Clear();
    // "stranger" has neither a participant nor a pending record, and its removal raises no event.
    Ids removed{"bob", "stranger"};
    membership.FireConferenceMemberInfo(nullptr, nullptr, removed.vector());
    ASSERT_TRUE(membership.Drain());
    // Sources end before the remote media they belong to, the reverse of the order in which they
    // were announced.
    EXPECT_EQ(events.Lines(), (Lines{"remoteSourceRemoved(bob,share)", "remoteSourceRemoved(bob,cam)", "remoteMediaDisable(bob)"}));
    EXPECT_FALSE(Registered("cam"));
    EXPECT_EQ(ParticipantIds(&room), Lines{"bob"});
}

// Conference information may arrive before the occupant it describes. The room then keeps it in
// pendingMemberInfo and applies it when the participant is added. At most one record is kept for a
// member, and a later one writes its sources and flags into it.
TEST_F(RoomParticipants, InformationForAnUnknownMemberWaitsForItsParticipant)
{
    Join();
    ZelLogCapture log("all@ZelClient");
    // The two records differ in their source and in all three flags, so the kept record shows
    // which of them it was filled from.
    Members added{{"carol", {{"cam", kVideo, 100}}, false, true, true}};
    Members update{{"carol", {{"mic", kAudio, 200}}, true, false, false}};
    membership.FireConferenceMemberInfo(added.get(), nullptr, nullptr);
    membership.FireConferenceMemberInfo(nullptr, update.get(), nullptr); // sources and flags only
    ASSERT_TRUE(membership.Drain());
    EXPECT_EQ(log.Count("Received conference notification for unknown room participant carol"), 2u);
    // One record after two notifications: the update found the pending record by its id and did
    // not add another.
    ASSERT_EQ(ZelSet_ZelMemberInfoSize(&impl->pendingMemberInfo), 1u);
    const ZelMemberInfo &kept = ZelSet_ZelMemberInfoBegin(&impl->pendingMemberInfo)->value;
    // The sources were replaced, not merged: cam from the first record is gone and only mic is
    // left.
    ASSERT_EQ(ZelVector_ZelSourceSize(&kept.sources), 1u);
    EXPECT_STREQ(ZelStringCStr(&kept.sources.begin->id), "mic");
    EXPECT_TRUE(kept.isRecording);
    EXPECT_TRUE(events.Lines().empty());

    Occupants carol{"carol"};
    membership.FireOccupantsChanged(carol.get(), nullptr, nullptr);
    ASSERT_TRUE(membership.Drain());
    EXPECT_EQ(log.Count("Found conference information for new room participant carol"), 1u);
    EXPECT_EQ(ZelSet_ZelMemberInfoSize(&impl->pendingMemberInfo), 0u);
    // Adding the participant consumes the pending record and raises the same sequence as when the
    // occupant comes first. Only mic is announced, since cam was replaced while the record was
    // still waiting. The flags raise no event of their own here.
    EXPECT_EQ(events.Lines(), (Lines{"participantAdded(carol)", "remoteMediaEnable(carol)", "remoteSourceAdded(carol,mic)"}));

    // A pending record taken away by the conference.
    Members dave{{"dave", {}}};
    // The one call below both adds and removes dave. The pending set ends empty, so the added
    // records are handled before the removed ids; the other way round, dave would stay behind. The
    // second "dave" finds nothing left, which is why the message is logged once and not twice.
    Ids gone{"dave", "dave"};
    membership.FireConferenceMemberInfo(dave.get(), nullptr, gone.vector());
    ASSERT_TRUE(membership.Drain());
    EXPECT_EQ(ZelSet_ZelMemberInfoSize(&impl->pendingMemberInfo), 0u);
    EXPECT_EQ(log.Count("Removing conference information for unknown room participant dave"), 1u);
}

// The room is entered but no media is connected. The source is still registered with the
// connections, while the application hears of neither the source nor the remote media.
// Registration and announcement are separate steps, and only the second depends on the conference.
TEST_F(RoomParticipants, WithoutMediaSourcesRegisterButAreNotAnnounced)
{
    Listen();
    membership.FireEnterResult(0);
    ZelLogCapture log("all@ZelClient");
    Occupants bob{"bob"};
    Members info{{"bob", {{"cam", kVideo, 100}}}};
    membership.FireOccupantsChanged(bob.get(), nullptr, nullptr);
    membership.FireConferenceMemberInfo(nullptr, info.get(), nullptr);
    ASSERT_TRUE(membership.Drain());
    EXPECT_EQ(events.Lines(), (Lines{"roomEntered", "participantAdded(bob)"}));
    EXPECT_TRUE(Registered("cam"));
    EXPECT_EQ(log.Count("Received conference notification for bob, not in conference"), 1u);
    // A participant without a life (added before entry) is ignored.
    Occupants early{"early"};
    // A second room on its own membership, because the fixture's room has already received its
    // enter result. This one is asked to enter but never gets a result, so "early" is stored
    // without a life.
    ZelRoom other;
    zeltest::ScriptedRoomMembership quiet;
    ASSERT_EQ(ZelRoomImplConstruct(&other, &user, quiet.membership(), false, nullptr, 0, ZelAllocatorGetDefault()), &other);
    ASSERT_TRUE(ZelRoomEnter(&other));
    quiet.FireOccupantsChanged(early.get(), nullptr, nullptr);
    Members late{{"early", {}}};
    quiet.FireConferenceMemberInfo(late.get(), nullptr, nullptr);
    ASSERT_TRUE(quiet.Drain());
    EXPECT_EQ(log.Count("Received conference notification for dead room participant early"), 1u);
    // The room is released by hand while quiet, the membership it was constructed on, is still in
    // scope.
    ZelRoomRelease(&other);
}

// Generations as the conference's order gives them, reported as diffs: new, changed, removed.
TEST_F(RoomParticipants, SelectionNumbersTheFirstParticipantsAndReportsEachChange)
{
    Listen();
    Ids before{"a"};
    membership.FireSelectedParticipantsChanged(before.data(), before.size()); // not entered: nothing
    membership.FireEnterResult(0);
    Occupants people{"a", "b", "c", "*me"};
    membership.FireOccupantsChanged(people.get(), nullptr, nullptr);
    ASSERT_TRUE(membership.Drain());
    events.Clear();
    struct Step {
        std::vector<const char *> selected; // empty with maxVideo >= 0: a new maximum instead
        int maxVideo;                       // -1: the maximum stays
        const char *report;                 // null: nothing reported
    };
    const Step steps[] = {
        {{"a", "b", "c"}, -1, nullptr}, // maxVideoSources is 0 after construction
        {{}, 2, "selected(a:-1>0,b:-1>1;2)"},
        {{"b", "a", "c"}, -1, "selected(a:0>1,b:1>0;2)"},
        {{"c", "b"}, -1, "selected(c:-1>0,b:0>1,a:1>-1;2)"},
        {{"c", "b"}, -1, nullptr},
        {{"me", "a", "unknown", "b", "c"}, -1, "selected(a:-1>0,c:0>-1;2)"}, // the local user is skipped
        {{}, 3, "selected(c:-1>2;3)"},
        {{}, 1, "selected(b:1>-1,c:2>-1;1)"},
        {{}, -1, "selected(a:0>-1;0)"}, // an empty list
    };
    for (const Step &step : steps) {
        // Names the row in a failure message. Rows that expect no report share the name "none",
        // since the trace needs a string that is not null.
        SCOPED_TRACE(step.report != nullptr ? step.report : "none");
        events.Clear();
        if (step.maxVideo >= 0) {
            // There is no drain in this branch: the report has to be raised by the time the call
            // returns, on the calling thread's side of the membership queue.
            EXPECT_TRUE(ZelRoomSetMaxVideoSources(&room, static_cast<ZelUint32>(step.maxVideo)));
        } else {
            std::vector<ZelString> ids(step.selected.size());
            for (std::size_t i = 0; i < ids.size(); ++i) ZelStringConstructCStr(&ids[i], step.selected[i], ZelAllocatorGetDefault());
            membership.FireSelectedParticipantsChanged(ids.data(), ids.size());
            ASSERT_TRUE(membership.Drain());
            // The ids are destructed only after the drain, so they outlive the delivery of the
            // event that points to them.
            for (ZelString &id : ids) ZelStringDestruct(&id);
        }
        EXPECT_EQ(events.Lines(), step.report != nullptr ? Lines{step.report} : Lines{});
    }
}

// A change asked for from inside the report runs as a second pass once the report returns.
TEST_F(RoomParticipants, SelectionChangedFromInsideItsReportRunsAfterIt)
{
    Listen();
    membership.FireEnterResult(0);
    Occupants people{"a", "b"};
    membership.FireOccupantsChanged(people.get(), nullptr, nullptr);
    ASSERT_TRUE(membership.Drain());
    ASSERT_TRUE(ZelRoomSetMaxVideoSources(&room, 2));
    // The callback slot takes a plain function pointer, so the lambda cannot capture and reaches
    // the room and the counter through statics. Both are set again below, since statics keep their
    // values between repeated runs of the test.
    static ZelRoom *target;
    static int depth;
    target = &room;
    depth = 0;
    user.callbacks.selectedParticipantsChanged = reinterpret_cast<ZelUserRaisedCallback>(
        +[](ZelUser *, ZelRoom *, const ZelRoomSelectionEntry *, ZelSizeT count, ZelSizeT shown, uintptr_t) {
            EXPECT_EQ(++depth, 1);
            // Only the first report has two changes and two shown. The second has one change, b
            // leaving, and one shown, so the callback does not ask again and the passes come to an
            // end.
            if (count == 2 && shown == 2) EXPECT_TRUE(ZelRoomSetMaxVideoSources(target, 1));
            --depth;
        });
    Ids both{"a", "b"};
    membership.FireSelectedParticipantsChanged(both.data(), both.size());
    ASSERT_TRUE(membership.Drain());
    ASSERT_EQ(ZelVector_ZelRoomSelectionEntrySize(&impl->shownParticipants), 1u);
    EXPECT_STREQ(ZelRemoteParticipantGetIdCStr(&impl->shownParticipants.begin->participant), "a");
}

// Being thrown out ends things from the outside in: the selection, the sources, the remote media,
// the participant. The room's own exit is held back until media has ended too. Listeners may
// therefore rely on a participant still being there while its sources are being removed.
TEST_F(RoomParticipants, ExitTakesTheSelectionThenEachParticipantsSourcesMediaAndItselfAway)
{
    Join();
    Ids selected{"bob"};
    Arrive(Occupants{"bob"}, Members{{"bob", {{"cam", kVideo, 100}, {"mic", kAudio, 200}}}});
    ASSERT_TRUE(ZelRoomSetMaxVideoSources(&room, 1));
    membership.FireSelectedParticipantsChanged(selected.data(), selected.size());
    ASSERT_TRUE(membership.Drain());
    events.Clear();
    // The capture starts after the setup, so it holds only the records of the exit.
    ZelLogCapture log("all@ZelClient");
    membership.FireThrownOut(2);
    ASSERT_TRUE(membership.Drain());
    // The media life still holds the room's life: roomExited waits for the end of media.
    EXPECT_EQ(events.Lines(), (Lines{"selected(bob:0>-1;0)", "remoteSourceRemoved(bob,cam)", "remoteSourceRemoved(bob,mic)",
                                     "remoteMediaDisable(bob)", "participantRemoved(bob)"}));
    EXPECT_FALSE(Registered("cam"));
    EXPECT_TRUE(ParticipantIds(&room).empty());
    // The exit reason outlives the wait: the 2 given to FireThrownOut is heard as roomExited(3),
    // after the media end has been reported. Reason 6 is likewise heard as 7, while the next test
    // shows that 0 stays 0.
    membership.FireMediaDisabled(6);
    ASSERT_TRUE(membership.Drain());
    // Each "heard" line stands between its own Enter and Leave, and no Enter follows another
    // before the Leave. The callbacks thus run one after the other and are never nested.
    EXPECT_EQ(CallbackRecords(log),
              (Lines{"Enter SelectedParticipantsChanged callback", "heard selected(bob:0>-1;0)", "Leave SelectedParticipantsChanged callback",
                     "Enter RemoteSourceRemoved callback",
                     "heard remoteSourceRemoved(bob,cam)", "Leave RemoteSourceRemoved callback", "Enter RemoteSourceRemoved callback",
                     "heard remoteSourceRemoved(bob,mic)", "Leave RemoteSourceRemoved callback", "Enter RemoteMediaDisable callback",
                     "heard remoteMediaDisable(bob)", "Leave RemoteMediaDisable callback", "Enter ParticipantRemoved callback",
                     "heard participantRemoved(bob)", "Leave ParticipantRemoved callback", "Enter MediaDisabled callback",
                     "heard mediaDisabled(7)", "Leave MediaDisabled callback", "Enter RoomExited callback", "heard roomExited(3)",
                     "Leave RoomExited callback"}));
}

// Only the media ends here, not the stay in the room: the conference side of both participants is
// taken down, and mediaDisabled comes last. Which participant goes first is not fixed, so the test
// checks the set of events and then the order within each participant.
TEST_F(RoomParticipants, EndOfMediaEndsEveryParticipantsSourcesAndRemoteMediaFirst)
{
    Join();
    Arrive(Occupants{"bob", "carol"}, Members{{"bob", {{"cam", kVideo, 100}}}, {"carol", {{"mic", kAudio, 200}}}});
    events.Clear();
    membership.FireMediaDisabled(0);
    ASSERT_TRUE(membership.Drain());
    Lines lines = events.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.back(), "mediaDisabled(0)");
    lines.pop_back();
    std::sort(lines.begin(), lines.end()); // participants in map order: each one's source first
    EXPECT_EQ(lines, (Lines{"remoteMediaDisable(bob)", "remoteMediaDisable(carol)", "remoteSourceRemoved(bob,cam)",
                            "remoteSourceRemoved(carol,mic)"}));
    // A fresh copy in the original order, since the list above was sorted and no longer tells what
    // came first.
    const Lines heard = events.Lines();
    for (const char *who : {"bob", "carol"}) {
        const auto source = std::find_if(heard.begin(), heard.end(), [&](const std::string &l) { return l.find(std::string("Removed(") + who) != std::string::npos; });
        const auto media = std::find(heard.begin(), heard.end(), std::string("remoteMediaDisable(") + who + ")");
        // Both iterators point into the same vector, so a smaller one means an earlier event. A
        // source removal that was never heard gives end(), which is not less than anything, and
        // the check fails.
        EXPECT_LT(source, media) << who;
    }
    EXPECT_FALSE(Registered("cam"));
    EXPECT_FALSE(Registered("mic"));
    EXPECT_EQ(ParticipantIds(&room), (Lines{"bob", "carol"})); // they stay in the room
}

// Sends the same six events twice, before and after entry. The second time "stranger" is still not
// a participant, so its presence change is dropped while bob's passes as participantStatus.
TEST_F(RoomParticipants, ChatAndStatusPassOnlyWhileEnteredAndForLiveParticipants)
{
    Listen();
    ZelString subject, status;
    ZelStringConstructCStr(&subject, "plans", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&status, "busy", ZelAllocatorGetDefault());
    ZelChatMessage message;
    ASSERT_NE(ZelChatMessageConstruct(&message, "bob", "bob@example", false, "Bob", nullptr, ZEL_CHATMESSAGESENDERTYPE_User, "hi",
                                      ZEL_CHATMESSAGETYPE_Chat, nullptr, ZelAllocatorGetDefault()), nullptr);
    Occupants people{"bob", "stranger"};
    ZelBool acknowledge = true;
    // The assertion inside returns only from the lambda, not from the test, and is allowed because
    // the lambda returns void.
    auto chat = [&] {
        membership.FireSubjectChanged(&subject);
        membership.FireMessageReceived(&message, true, &acknowledge);
        membership.FireMessageAcknowledged(people.at(0), 42);
        membership.FireTypingIndication(people.at(0), 2);
        membership.FireOccupantPresenceChanged(people.at(0), ZEL_CONTACTPRESENCESTATE_Away, &status);
        membership.FireOccupantPresenceChanged(people.at(1), ZEL_CONTACTPRESENCESTATE_Away, &status);
        ASSERT_TRUE(membership.Drain());
    };
    chat(); // not entered: nothing
    EXPECT_TRUE(events.Lines().empty());
    membership.FireEnterResult(0);
    Occupants bob{"bob"};
    membership.FireOccupantsChanged(bob.get(), nullptr, nullptr);
    ASSERT_TRUE(membership.Drain());
    events.Clear();
    chat();
    EXPECT_EQ(events.Lines(), (Lines{"subjectChanged(plans)", "messageReceived(1,1)", "messageAcknowledged(bob,42)",
                                     "messageTypingIndication(bob,2)", "participantStatus(bob,3,busy)"}));
    // The message is held through a shared pointer and is let go as one, unlike the two plain
    // strings after it.
    ZelSharedPtrDestruct(&message);
    ZelStringDestruct(&subject);
    ZelStringDestruct(&status);
}

// Each operation on a remote source goes through the room to the membership, and the membership's
// answer comes back as the return value. The recorded calls show which requests were passed on and
// with which ids.
TEST_F(RoomParticipants, RemoteSourcesAskTheMembershipThroughTheRoom)
{
    Join();
    Arrive(Occupants{"bob"}, Members{{"bob", {{"cam", kVideo, 100}, {"mic", kAudio, 200}}}});
    OnlyParticipant bob(&room);
    ASSERT_TRUE(bob.ok);
    ASSERT_EQ(ZelVector_ZelRemoteSourceSize(&bob.sources), 2u);
    const ZelRemoteSource *cam = bob.sources.begin;
    // Drops what joining and the arrival of bob recorded, so the list at the end holds only the
    // calls made below.
    membership.ClearCalls();
    ZelSourceShowParameters parameters{};
    // The refusal comes from the membership itself: Show returns false, yet ShowSource is in the
    // list of calls. The refused Control further down leaves no call behind.
    membership.SetAnswer(19, false);
    EXPECT_FALSE(ZelRemoteSourceShow(cam, &parameters));
    EXPECT_TRUE(ZelRemoteSourceHide(cam));
    EXPECT_TRUE(ZelRemoteSourceRequestUpdate(cam));
    const int command = 1;
    EXPECT_FALSE(ZelRemoteSourceControl(cam, &command)); // no remote-control id: nothing asked
    // Gives the second source, mic, a remote-control id. The camera request is then addressed by
    // the participant's id and this one, so the call reads bob and ptz and does not mention mic.
    ASSERT_NE(ZelStringAssignCStr(&ZelRemoteSourceGetSource(bob.sources.begin + 1)->remoteControl.id, "ptz"), nullptr);
    membership.SetAnswer(28, true);
    EXPECT_TRUE(ZelRemoteSourceControl(bob.sources.begin + 1, &command));
    EXPECT_EQ(Calls(), (Lines{"ShowSource(cam,set)", "HideSource(cam)", "AutoShowSource(cam)", "ControlCamera(bob,ptz,set)"}));
}

TEST_F(RoomParticipants, CapabilitiesGoToTheMembershipWhenAsked)
{
    Listen();
    // No enter result has been delivered at this point, so the reply does not depend on the room
    // being entered.
    membership.FireRemoteUpdatePending(nullptr);
    ASSERT_TRUE(membership.Drain());
    EXPECT_EQ(Calls(), Lines{"UpdateLocalCapabilities(set)"});
    // The capabilities describe the session's three connections.
    ZelCapabilities capabilities;
    ASSERT_NE(ZelRoomImplGetLocalCapabilities(impl, &capabilities), nullptr);
    EXPECT_TRUE(capabilities.hasConnections);
    EXPECT_EQ(ZelVector_ZelConnectionSize(&capabilities.connections), 3u);
    EXPECT_FALSE(capabilities.hasSources);
    EXPECT_EQ(capabilities.limit, 0xFFFFFFFFu);
    EXPECT_TRUE(capabilities.complete);
    ZelCapabilitiesDestruct(&capabilities);
}

// When media connects, the room asks the membership for the far end's identities and sets
// peerSameTechnology from them. An answered list decides the flag either way, even when it is
// empty. Without an answer the flag is not touched.
TEST_F(RoomParticipants, TheFarEndsIdentitiesTellTheResourceManagerItsTechnology)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> identities;
        bool answer;
        bool before, after;
    };
    const Case cases[] = {
        {{{"Other", "1"}, {"TesmoTechnology", "2.0"}}, true, false, true},
        {{{"TesmoTechnology", "1.0"}}, true, true, false},
        {{}, true, true, false},
        {{{"TesmoTechnology", "2.0"}}, false, false, false}, // no answer: unchanged
    };
    Listen();
    membership.FireEnterResult(0);
    for (const Case &c : cases) {
        // Where a list is answered, the flag starts as the opposite of the expected value, so
        // leaving it alone would fail the case.
        impl->session.resourceManager.peerSameTechnology = c.before;
        membership.SetRemoteIdentities(c.identities);
        membership.SetAnswer(17, c.answer);
        membership.FireMediaConnected();
        ASSERT_TRUE(membership.Drain());
        EXPECT_EQ(bool(impl->session.resourceManager.peerSameTechnology), c.after);
        // Ends the media again, so the next case's connect is a new start and the identities are
        // asked for anew.
        membership.FireMediaDisabled(0);
        ASSERT_TRUE(membership.Drain());
    }
}

// Two times are kept: the latest activity, and the activity that last kicked the watch. The
// interval is measured from the last kick, not from the last packet; otherwise a steady stream
// would never reach two seconds and never kick.
TEST_F(RoomParticipants, RtpActivityKicksTheSessionWatchAtMostEveryTwoSeconds)
{
    ASSERT_EQ(impl->session.rtpActivityCallback, &OnRtpActivity);
    const ZelTime s = 1000000000LL;
    struct Case {
        ZelTime at, kick, last;
    };
    // With the last kick at 0, activity at 1 s and 1.5 s only moves the latest time. At 3.1 s more
    // than two seconds have passed, and both times move. At 3.2 s the kick is 0.1 s old and stays.
    // The final 2 s is older than the 3.2 s already seen and changes neither.
    const Case cases[] = {{1 * s, 0, 1 * s}, {3 * s / 2, 0, 3 * s / 2}, {31 * s / 10, 31 * s / 10, 31 * s / 10},
                          {32 * s / 10, 31 * s / 10, 32 * s / 10}, {2 * s, 31 * s / 10, 32 * s / 10}}; // older: nothing
    for (const Case &c : cases) {
        ZelSocketPacketInfo activity{};
        activity.callbackTime = c.at;
        OnRtpActivity(&impl->session, &activity, impl);
        EXPECT_EQ(impl->lastSessionKickTime, c.kick) << c.at;
        EXPECT_EQ(impl->lastRtpActivityTime, c.last) << c.at;
    }
    // Terminating takes the callback out of the session, which was given the room's impl as its
    // user data.
    ZelRoomTerminate(&room);
    EXPECT_EQ(impl->session.rtpActivityCallback, nullptr);
}

// Participants, their sources and tokens made on a failing allocator give everything back, and
// every announcement that was made is paired.
TEST(RoomParticipantRefusals, EveryStepGivesEverythingBack)
{
    zeltest::InitializeClientOnce();
    zeltest::MediaConnectionBed bed;
    ASSERT_TRUE(bed.ok());
    // The connection descriptions are made once, outside the rounds and without the ledger, so the
    // refusals fall on the user and the room.
    ZelVector_ZelConnection lines;
    ASSERT_TRUE(zeltest::DescribeLines(&lines, bed, zeltest::ThreeLines(), "127.0.0.1:0"));
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        zeltest::ScriptedRoomMembership membership;
        zeltest::RoomTimers timers;
        ASSERT_TRUE(timers.loopMade);
        ZelUser user;
        // A user that could not be constructed leaves nothing to destruct, so the round ends here.
        if (ZelUserConstruct(&user, ZelTimerLoopGetTimerManager(&timers.loop), nullptr, nullptr, 0, ledger.get()) == nullptr) return;
        zeltest::RoomEvents::Install(&user);
        ZelRoom room;
        if (ZelRoomImplConstruct(&room, &user, membership.membership(), false, nullptr, 0, ledger.get()) != nullptr) {
            zeltest::RoomEvents events;
            events.Watch(&room);
            // Connections for the sources to register with, when they can be made.
            (void)ZelClientMediaSessionCreateConnections(&ZelRoomGetImpl(&room)->session, &lines);
            Occupants people{"a", "b"};
            // "c" is not among the occupants, so its record can only become pending, and the
            // release of the room has to give that back too.
            Members info{{"a", {{"cam", kVideo, 100}}}, {"c", {}}};
            Ids selected{"a", "b"};
            ZelRoomSetMaxVideoSources(&room, 2);
            ZelRoomEnter(&room);
            membership.FireEnterResult(0);
            membership.FireMediaConnected();
            membership.FireOccupantsChanged(people.get(), nullptr, nullptr);
            membership.FireConferenceMemberInfo(info.get(), nullptr, nullptr);
            membership.FireSelectedParticipantsChanged(selected.data(), selected.size());
            // Thrown out while media is still on: the exit has to wait for the media end on the
            // next line, which covers the longer of the two ways out.
            membership.FireThrownOut(0);
            membership.FireMediaDisabled(0);
            ASSERT_TRUE(membership.Drain());
            ZelRoomRelease(&room);
            const Lines lines = events.Lines();
            // Counts are compared in pairs and not with fixed numbers, because the refused step
            // decides how many announcements a round gets to.
            const auto count = [&](const std::string &prefix) {
                return std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
            };
            EXPECT_EQ(count("participantAdded("), count("participantRemoved("));
            EXPECT_EQ(count("remoteMediaEnable("), count("remoteMediaDisable("));
            EXPECT_EQ(count("roomEntered"), count("roomExited("));
            EXPECT_EQ(count("remoteSourceAdded("), count("remoteSourceRemoved("));
        } else {
            // A failed construction leaves the room's pointer empty, so there is nothing to
            // release in this branch.
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&room.core));
        }
        EXPECT_EQ(membership.Uses(), 0);
        // The user goes last, since the room was constructed on it and has to be gone before.
        ZelUserDestruct(&user);
    });
    // Guards against an empty pass: if the rounds ended early, the balance checks above would hold
    // without having tested much.
    EXPECT_GT(rounds, 10u);
    ZelVector_ZelConnectionDestruct(&lines);
}

} // namespace

namespace {

// Filled by callbacks that are plain function pointers and cannot capture, hence a variable
// outside the test, which clears it before use.
std::vector<std::string> coderLines;

// The session's listener of the kind, as the room installed it.
void CallCoder(ZelClientMediaSession *m, ZelClientMediaSessionListenerKind kind, void *coder, void *objectData)
{
    ASSERT_EQ(ZelVector_ZelClientMediaSessionListenerSize(&m->listeners[kind]), 1u);
    const ZelClientMediaSessionListener &l = *m->listeners[kind].begin;
    // Receivers raise the decoder pairs with the decoder's own type.
    using DecoderFn = void (*)(ZelClientMediaSession *, const ZelSource *, ZelUint32, ZelClientPlugInHost *, void *, void *);
    using Fn = void (*)(ZelClientMediaSession *, const ZelSource *, ZelUint32, void *, void *, void *);
    // A function must be called through its own type, so the two decoder kinds, whose fourth
    // parameter is a ZelClientPlugInHost pointer, are cast apart from the encoder kinds.
    if (kind == ZEL_CLIENTMEDIASESSION_DecoderCreated || kind == ZEL_CLIENTMEDIASESSION_DecoderDestroyed)
        reinterpret_cast<DecoderFn>(l.callback)(m, nullptr, 0, static_cast<ZelClientPlugInHost *>(coder), l.userData, objectData);
    else
        reinterpret_cast<Fn>(l.callback)(m, nullptr, 0, coder, l.userData, objectData);
}

// Encoder events are passed on with their owner, without asking for a live source. Decoder events
// are passed on only while the remote source is alive, so a decoder destroyed after its source was
// removed is not reported, even though its slot is set.
TEST_F(RoomParticipants, EncodersReachTheApplicationAndDecodersOnlyForLiveSources)
{
    coderLines.clear();
    ZelUserCallbacks &c = user.callbacks;
    c.encoderCreated = reinterpret_cast<ZelUserRaisedCallback>(+[](ZelUser *, void *owner, void *encoder, uintptr_t) {
        coderLines.push_back("encoderCreated(" + std::to_string(owner != nullptr) + "," + std::to_string(encoder != nullptr) + ")");
    });
    c.decoderCreated = reinterpret_cast<ZelUserRaisedCallback>(+[](ZelUser *, const ZelRemoteSource *s, void *, uintptr_t) {
        coderLines.push_back(std::string("decoderCreated(") + ZelStringCStr(&ZelRemoteSourceGetSourceConst(s)->id) + ")");
    });
    c.decoderDestroyed = reinterpret_cast<ZelUserRaisedCallback>(+[](ZelUser *, const ZelRemoteSource *s, void *, uintptr_t) {
        coderLines.push_back(std::string("decoderDestroyed(") + ZelStringCStr(&ZelRemoteSourceGetSourceConst(s)->id) + ")");
    });
    Join();
    Arrive(Occupants{"bob"}, Members{{"bob", {{"cam", kVideo, 100}}}});
    // Holds cam beyond its removal from the conference. The pointer given to the last CallCoder
    // stays valid, and only the source's life has ended.
    OnlyParticipant bob(&room);
    ASSERT_TRUE(bob.ok);
    ASSERT_EQ(ZelVector_ZelRemoteSourceSize(&bob.sources), 1u);
    const ZelRemoteSource *cam = bob.sources.begin;
    // These only lend distinct addresses that are not null; the callbacks above compare or ignore
    // the pointers and never read through them.
    int encoder = 0, decoder = 0, owner = 0;
    ZelLogCapture log("all@ZelClient");
    CallCoder(&impl->session, ZEL_CLIENTMEDIASESSION_EncoderCreated, &encoder, &owner);
    CallCoder(&impl->session, ZEL_CLIENTMEDIASESSION_EncoderDestroyed, &encoder, &owner); // no slot: only the records
    CallCoder(&impl->session, ZEL_CLIENTMEDIASESSION_DecoderCreated, &decoder, const_cast<ZelRemoteSource *>(cam));
    Ids gone{"bob"};
    membership.FireConferenceMemberInfo(nullptr, nullptr, gone.vector()); // the source's life ends
    ASSERT_TRUE(membership.Drain());
    // Counted after the drain, so the records of the removal itself are already included and any
    // growth would come from the decoder call.
    const std::size_t records = log.records.size();
    CallCoder(&impl->session, ZEL_CLIENTMEDIASESSION_DecoderDestroyed, &decoder, const_cast<ZelRemoteSource *>(cam));
    EXPECT_EQ(log.records.size(), records); // nothing raised, nothing logged
    EXPECT_EQ(coderLines, (Lines{"encoderCreated(1,1)", "decoderCreated(cam)"}));
    EXPECT_EQ(log.Count("Enter EncoderDestroyed callback"), 1u);
    EXPECT_EQ(log.Count("Leave EncoderDestroyed callback"), 1u);
}

} // namespace
