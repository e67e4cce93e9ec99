// What the room's tests share: the room callbacks the user raises as lines, the timers' loop,
// and a room on the membership double for a user on the scripted service.
#ifndef ZEL_CLIENT_ROOM_TEST_H
#define ZEL_CLIENT_ROOM_TEST_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Client/ZelClient.h"
#include "Client/ZelRoom.h"
#include "Os/ZelLog.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Client/ZelUser_test.h"
#include "Os/ZelTimerLoop.h"
#include "signaling/ZelTestRoomMembership.h"

namespace zeltest {

// The room callbacks the user raises, as lines, kept by the room's user data word.
class RoomEvents : public CallbackLines {
public:
    // Fills the user's callback block with captureless lambdas, each of which finds its RoomEvents
    // through the room, not through the trailing user data argument. One installation therefore
    // serves several rooms, provided Watch has been called on a room before it raises anything.
    static void Install(ZelUser *user)
    {
        ZelUserCallbacks &c = user->callbacks;
        c.roomCreated = Slot(+[](ZelUser *, ZelRoom *r, ZelInt result, uintptr_t) { Of(r)->Add("roomCreated(" + N(result) + ")"); });
        c.roomEnterFailed =
            Slot(+[](ZelUser *, ZelRoom *r, ZelInt reason, uintptr_t) { Of(r)->Add("roomEnterFailed(" + N(reason) + ")"); });
        c.roomEntered = Slot(+[](ZelUser *, ZelRoom *r, uintptr_t) { Of(r)->Add("roomEntered"); });
        c.roomExited = Slot(+[](ZelUser *, ZelRoom *r, ZelInt reason, uintptr_t) { Of(r)->Add("roomExited(" + N(reason) + ")"); });
        c.reflectorAcquired = Slot(+[](ZelUser *, ZelRoom *r, const ZelReflectorInfo *, uintptr_t) { Of(r)->Add("reflectorAcquired"); });
        c.mediaEnabled = Slot(+[](ZelUser *, ZelRoom *r, uintptr_t) { Of(r)->Add("mediaEnabled"); });
        c.mediaEnableFailed =
            Slot(+[](ZelUser *, ZelRoom *r, ZelInt reason, uintptr_t) { Of(r)->Add("mediaEnableFailed(" + N(reason) + ")"); });
        c.mediaDisabled =
            Slot(+[](ZelUser *, ZelRoom *r, ZelInt reason, uintptr_t) { Of(r)->Add("mediaDisabled(" + N(reason) + ")"); });
        c.watchdogExpired =
            Slot(+[](ZelUser *, ZelRoom *r, ZelInt which, uintptr_t) { Of(r)->Add("watchdogExpired(" + N(which) + ")"); });
        using P = const ZelRemoteParticipant *;
        using S = const ZelRemoteSource *;
        c.participantAdded = Slot(+[](ZelUser *, ZelRoom *r, P p, uintptr_t) { Of(r)->Add("participantAdded(" + Id(p) + ")"); });
        c.participantUpdated = Slot(+[](ZelUser *, ZelRoom *r, P p, uintptr_t) { Of(r)->Add("participantUpdated(" + Id(p) + ")"); });
        c.participantRemoved = Slot(+[](ZelUser *, ZelRoom *r, P p, uintptr_t) { Of(r)->Add("participantRemoved(" + Id(p) + ")"); });
        c.participantStatus = Slot(+[](ZelUser *, ZelRoom *r, P p, ZelContactPresenceState state, const ZelString *status, uintptr_t) {
            Of(r)->Add("participantStatus(" + Id(p) + "," + N(state) + "," + ZelStringCStr(status) + ")");
        });
        c.remoteMediaEnable = Slot(+[](ZelUser *, ZelRoom *r, P p, uintptr_t) { Of(r)->Add("remoteMediaEnable(" + Id(p) + ")"); });
        c.remoteMediaDisable = Slot(+[](ZelUser *, ZelRoom *r, P p, uintptr_t) { Of(r)->Add("remoteMediaDisable(" + Id(p) + ")"); });
        // The flags are joined without separators in the order recording, hidden, selectable: a
        // recording, visible, selectable member "a" gives "participantFlagsChanged(a,101)".
        c.participantFlagsChanged = Slot(+[](ZelUser *, ZelRoom *r, P p, uintptr_t) {
            Of(r)->Add("participantFlagsChanged(" + Id(p) + "," + N(ZelRemoteParticipantIsRecording(p)) + N(ZelRemoteParticipantIsHidden(p)) +
                       N(ZelRemoteParticipantIsSelectable(p)) + ")");
        });
        c.remoteSourceAdded =
            Slot(+[](ZelUser *, ZelRoom *r, P p, S s, uintptr_t) { Of(r)->Add("remoteSourceAdded(" + Id(p) + "," + Id(s) + ")"); });
        c.remoteSourceUpdated =
            Slot(+[](ZelUser *, ZelRoom *r, P p, S s, uintptr_t) { Of(r)->Add("remoteSourceUpdated(" + Id(p) + "," + Id(s) + ")"); });
        c.remoteSourceRemoved =
            Slot(+[](ZelUser *, ZelRoom *r, P p, S s, uintptr_t) { Of(r)->Add("remoteSourceRemoved(" + Id(p) + "," + Id(s) + ")"); });
        // "selected(a:-1>0,b:0>1;2)": each change with its generations, then the number shown.
        c.selectedParticipantsChanged =
            Slot(+[](ZelUser *, ZelRoom *r, const ZelRoomSelectionEntry *diff, ZelSizeT count, ZelSizeT shown, uintptr_t) {
                std::string line = "selected(";
                // The comma goes before each entry but the first, and an empty diff still gives a
                // line: "selected(;0)" when nothing is shown.
                for (ZelSizeT i = 0; i < count; ++i)
                    line += (i != 0 ? "," : "") + Id(&diff[i].participant) + ":" + std::to_string(diff[i].previousGeneration) + ">" +
                            std::to_string(diff[i].generation);
                Of(r)->Add(line + ";" + N(ZelInt(shown)) + ")");
            });
        c.subjectChanged = Slot(+[](ZelUser *, ZelRoom *r, const ZelString *subject, uintptr_t) {
            Of(r)->Add(std::string("subjectChanged(") + ZelStringCStr(subject) + ")");
        });
        // Records whether an acknowledge pointer was passed but doesn't write through it, so the
        // value the room put there stands.
        c.messageReceived = Slot(+[](ZelUser *, ZelRoom *r, const ZelChatMessage *, ZelBool live, ZelBool *acknowledge, uintptr_t) {
            Of(r)->Add("messageReceived(" + N(live) + "," + N(acknowledge != nullptr) + ")");
        });
        c.messageAcknowledged = Slot(+[](ZelUser *, ZelRoom *r, const ZelString *id, ZelInt64 messageId, uintptr_t) {
            Of(r)->Add(std::string("messageAcknowledged(") + ZelStringCStr(id) + "," + std::to_string(messageId) + ")");
        });
        c.messageTypingIndication = Slot(+[](ZelUser *, ZelRoom *r, const ZelString *id, ZelUint32 state, uintptr_t) {
            Of(r)->Add(std::string("messageTypingIndication(") + ZelStringCStr(id) + "," + N(ZelInt(state)) + ")");
        });
    }
    // Every line also goes to the client's log, so that a test sees it between the room's enter
    // and leave records.
    void Add(std::string line)
    {
        // Logged before the move below, after which the text of line can't be relied on.
        ZEL_LOG_DEBUG(zelClientLogCategory, "test", "heard %s", line.c_str());
        CallbackLines::Add(std::move(line));
    }
    // The room keeps this object's bare address, so the object must stay in place and outlive the
    // callbacks of the room.
    void Watch(ZelRoom *room) { ZelRoomSetUserData(room, reinterpret_cast<uintptr_t>(this)); }

private:
    // The cast hides the lambda's signature from the compiler. Each lambda must therefore match
    // the arguments its slot is raised with, since a mismatch still compiles and calling through
    // it is undefined.
    template <typename F> static ZelUserRaisedCallback Slot(F f) { return reinterpret_cast<ZelUserRaisedCallback>(f); }
    static std::string N(ZelInt v) { return std::to_string(v); }
    static std::string Id(const ZelRemoteParticipant *p) { return ZelRemoteParticipantGetIdCStr(p); }
    static std::string Id(const ZelRemoteSource *s) { return ZelStringCStr(&ZelRemoteSourceGetSourceConst(s)->id); }
    static RoomEvents *Of(ZelRoom *r) { return reinterpret_cast<RoomEvents *>(ZelRoomGetUserData(r)); }
};
using Lines = std::vector<std::string>;

// The timers' loop outlives the user and its rooms.
struct RoomTimers {
    // A constructor can't use ASSERT_ macros, so the outcome is kept for SetUp to check and for
    // the destructor to act on.
    RoomTimers() { loopMade = ZelTimerLoopConstruct(&loop, "RoomTimers", 0, 1, ZelAllocatorGetDefault()) != nullptr; }
    ~RoomTimers()
    {
        if (loopMade) ZelTimerLoopDestruct(&loop);
    }
    ZelTimerLoop loop{};
    bool loopMade = false;
};

// RoomTimers is the first base, so the loop is constructed before the user's fixture and
// destructed after it.
class RoomOnMembership : public RoomTimers, public UserOnScriptedService {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loopMade);
        // Set before the base SetUp runs, so that the timers are in place when the user is set up.
        timerManager = ZelTimerLoopGetTimerManager(&loop);
        UserOnScriptedService::SetUp();
        ASSERT_EQ(ZelRoomImplConstruct(&room, &user, membership.membership(), false, nullptr, 0, ZelAllocatorGetDefault()),
                  &room);
        impl = ZelRoomGetImpl(&room);
        RoomEvents::Install(&user);
        events.Watch(&room);
    }
    // The room asks to enter: the membership then calls it.
    void Listen()
    {
        ASSERT_TRUE(ZelRoomEnter(&room));
        // Forgets the calls that entering made, so that Calls() shows just what the test sets off
        // afterwards.
        membership.ClearCalls();
    }
    // Entered, and media started: the media life is alive.
    void EnterAndStartMedia()
    {
        // An ASSERT_ that fails in a helper returns from that helper alone, not from the test that
        // called it; the checks further down then report a room that didn't get in.
        Listen();
        membership.FireEnterResult(0);
        membership.FireMediaConnected();
        // The fired events have to be worked through before the state is read, so Drain comes
        // first.
        ASSERT_TRUE(membership.Drain());
        ASSERT_EQ(impl->mediaLifeState, 2);
    }
    void TearDown() override
    {
        // A test may release the room itself; the empty core then keeps it from being released a
        // second time.
        if (!ZelSharedPtrIsEmpty(&room.core)) ZelRoomRelease(&room);
        // Checked once the room is gone: by then it must have given back its use of the membership
        // and shut it down. The user is torn down last because the room refers to it.
        EXPECT_EQ(membership.Uses(), 0);
        EXPECT_TRUE(membership.IsShutDown());
        UserOnScriptedService::TearDown();
    }
    std::vector<std::string> Calls() { return membership.Calls(); }

    ScriptedRoomMembership membership;
    ZelRoom room;
    ZelRoomImpl *impl = nullptr;
    // Its address sits in the room's user data word. It is destroyed before the room member, which
    // is why the room is released in TearDown and not left to the destructors.
    RoomEvents events;
};

// A vector of occupants: "id" or "id/Display name"; a leading "*" marks the local user.
class Occupants {
public:
    Occupants(std::initializer_list<const char *> lines)
    {
        ZelVector_ZelOccupantConstruct(&list_, ZelAllocatorGetDefault());
        for (const char *line : lines) {
            std::string text = line;
            // The star is looked for first and removed, so "*me/My Name" gives a local occupant
            // with id "me" and display name "My Name".
            const bool local = !text.empty() && text[0] == '*';
            if (local) text.erase(0, 1);
            // Splits at the first slash only: "a/b/c" has id "a" and name "b/c". Without a slash,
            // find returns npos, substr takes the whole text as the id and the display name is
            // left as constructed.
            const std::size_t slash = text.find('/');
            ZelOccupant o;
            // An occupant that can't be made is left out, which shifts the later ones down: at(i)
            // counts the entries made, not the lines given.
            if (ZelOccupantConstruct(&o, text.substr(0, slash).c_str(), ZelAllocatorGetDefault()) == nullptr) continue;
            if (slash != std::string::npos) ZelStringAssignCStr(&o.displayName, text.substr(slash + 1).c_str());
            o.isLocal = local;
            (void)ZelVector_ZelOccupantPushBack(&list_, &o);
            // The list has its own copy by now, so the local one is given back on each turn.
            ZelOccupantDestruct(&o);
        }
    }
    ~Occupants() { ZelVector_ZelOccupantDestruct(&list_); }
    // A copy would share the C vector's storage, and both destructors would then free it.
    Occupants(const Occupants &) = delete;
    Occupants &operator=(const Occupants &) = delete;
    const ZelVector_ZelOccupant *get() const { return &list_; }
    // No bounds check: i must be below the number of occupants made, and the pointer lasts as long
    // as this object.
    const ZelOccupant *at(std::size_t i) const { return list_.begin + i; }

private:
    ZelVector_ZelOccupant list_;
};

// Conference information of members: an id, its sources and the three flags.
struct MemberLine {
    const char *id;
    std::vector<SourceLine> sources;
    // The defaults describe an ordinary member, so {"a", {}} is neither recording nor hidden and
    // can be selected, while {"a", {}, true} is recording.
    bool recording = false, hidden = false, selectable = true;
};
class Members {
public:
    Members(std::initializer_list<MemberLine> lines)
    {
        ZelVector_ZelMemberInfoConstruct(&list_, ZelAllocatorGetDefault());
        for (const MemberLine &line : lines) {
            ZelMemberInfo m;
            if (ZelMemberInfoConstruct(&m, line.id, ZelAllocatorGetDefault()) == nullptr) continue;
            for (const SourceLine &l : line.sources) {
                // Borrows SourceList to turn one line into a source. The list lives for this turn
                // only, so the member's vector must take a copy of its first entry.
                SourceList one{l};
                (void)ZelVector_ZelSourcePushBack(&m.sources, one.get()->begin);
            }
            // The flags, like the sources, are set before the push, because the list takes the
            // record as it stands at that moment.
            m.isRecording = line.recording;
            m.isHidden = line.hidden;
            m.isSelectable = line.selectable;
            (void)ZelVector_ZelMemberInfoPushBack(&list_, &m);
            ZelMemberInfoDestruct(&m);
        }
    }
    ~Members() { ZelVector_ZelMemberInfoDestruct(&list_); }
    Members(const Members &) = delete;
    Members &operator=(const Members &) = delete;
    const ZelVector_ZelMemberInfo *get() const { return &list_; }

private:
    ZelVector_ZelMemberInfo list_;
};

// Ids as the membership hands them over: an array of texts.
class Ids {
public:
    Ids(std::initializer_list<const char *> ids)
    {
        texts_.reserve(ids.size()); // the texts never move once made
        for (const char *id : ids) {
            // Adds a raw ZelString that the next call constructs in place, so each element of
            // texts_ is a built string by the time the destructor runs over them.
            texts_.emplace_back();
            ZelStringConstructCStr(&texts_.back(), id, ZelAllocatorGetDefault());
        }
        // The same ids a second time, as copies in the C vector, for calls that take a vector
        // instead of a pointer and a count. Both sets are owned here and destructed separately.
        ZelVector_ZelStringConstruct(&vector_, ZelAllocatorGetDefault());
        for (const ZelString &t : texts_) (void)ZelVector_ZelStringPushBack(&vector_, &t);
    }
    ~Ids()
    {
        ZelVector_ZelStringDestruct(&vector_);
        for (ZelString &t : texts_) ZelStringDestruct(&t);
    }
    Ids(const Ids &) = delete;
    Ids &operator=(const Ids &) = delete;
    // Goes together with size(): the array has no end mark, and with no ids the pointer may be
    // null.
    const ZelString *data() const { return texts_.data(); }
    std::size_t size() const { return texts_.size(); }
    const ZelVector_ZelString *vector() const { return &vector_; }

private:
    std::vector<ZelString> texts_;
    ZelVector_ZelString vector_;
};

// A room whose media session holds audio, video and application connections on loopback, so
// that its participants' sources register with it.
class RoomWithConnections : public RoomOnMembership {
protected:
    void SetUp() override
    {
        RoomOnMembership::SetUp();
        bed = std::make_unique<MediaConnectionBed>();
        ASSERT_TRUE(bed->ok());
        ZelVector_ZelConnection lines;
        const bool described = DescribeLines(&lines, *bed, ThreeLines(), "127.0.0.1:0");
        // The session is touched only if the lines could be described. The vector is destructed
        // below in either case, so DescribeLines has to leave it constructed even when it fails.
        const bool created = described && ZelClientMediaSessionCreateConnections(&impl->session, &lines);
        ZelVector_ZelConnectionDestruct(&lines);
        // Asserted after the destruct, since a failing ASSERT_ returns at once and would leak the
        // vector.
        ASSERT_TRUE(created);
    }
    void TearDown() override
    {
        // The room goes first: its media session holds connections set up with the bed, which must
        // still exist while the session ends.
        RoomOnMembership::TearDown();
        bed.reset();
    }
    // Entered, and the room's media started.
    void Join()
    {
        EnterAndStartMedia();
        // Drops the lines and calls of entering and starting media, so that a test compares only
        // what follows Join.
        events.Clear();
        membership.ClearCalls();
    }
    // Occupants joined, then their conference information, as the conference reports them.
    void Arrive(const Occupants &who, const Members &info)
    {
        // Occupants come first so that the participants are known when the information about their
        // sources arrives; one Drain then covers both reports.
        membership.FireOccupantsChanged(who.get(), nullptr, nullptr);
        membership.FireConferenceMemberInfo(info.get(), nullptr, nullptr);
        ASSERT_TRUE(membership.Drain());
    }
    bool Registered(const char *sourceId)
    {
        ZelString id;
        ZelStringConstructCStr(&id, sourceId, ZelAllocatorGetDefault());
        // A receiver that is found comes with a reference of its own, released below so that
        // asking doesn't keep it alive. The id serves the lookup only and can go right after it.
        ZelClientReceiver *r = ZelClientMediaSessionFindReceiverById(&impl->session, &id);
        ZelStringDestruct(&id);
        if (r != nullptr) ZelClientReceiverRelease(r);
        return r != nullptr;
    }
    // Held by pointer so that it can be made after the base SetUp and freed at a chosen point in
    // TearDown.
    std::unique_ptr<MediaConnectionBed> bed;
};

} // namespace zeltest

#endif
