// Room membership double: the 44 operations of a signalling room, filled into the real table.
// Every call is recorded in order with its arguments ("Enter(set)", "AcquireMediaRoute(2,null)",
// "StartMedia(set,set)", "SetMaxAudioSources(3)" ...), the boolean operations answer what the
// test scripted (true unless set), GetId and GetName answer a text or null, and the completions
// of the asynchronous operations are kept until the test completes them. The listener given to
// Create or Enter is called from the double's own thread, under a listener lock that Shutdown
// also takes, so that no listener call happens after Shutdown returns, as a plug-in promises.
// The membership's reference block counts the uses the client holds; the double outlives them.
#ifndef ZEL_TESTS_SIGNALING_TEST_ROOM_MEMBERSHIP_H
#define ZEL_TESTS_SIGNALING_TEST_ROOM_MEMBERSHIP_H

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Signaling/ZelRoomMembership.h"
#include "signaling/ZelScriptThread.h"

namespace zeltest {

class ScriptedRoomMembership {
public:
    static constexpr int kOperations = 44;

    ScriptedRoomMembership();
    ~ScriptedRoomMembership(); // runs what is posted, then stops the thread
    ScriptedRoomMembership(const ScriptedRoomMembership &) = delete;
    ScriptedRoomMembership &operator=(const ScriptedRoomMembership &) = delete;

    ZelRoomMembership *membership() { return &membership_; }

    // What the boolean operation at table position op answers.
    void SetAnswer(int op, bool answer);
    // The far end's identities GetRemoteIdentities appends (when its scripted answer is true).
    void SetRemoteIdentities(std::vector<std::pair<std::string, std::string>> identities);
    // GetId's and GetName's texts; null (the default) makes them answer null.
    void SetId(const char *id);
    void SetName(const char *name);

    std::vector<std::string> Calls();
    // How many recorded calls begin with the operation's name followed by "(" or nothing else.
    int Count(const std::string &operation);
    void ClearCalls();
    int Uses(); // uses held on the reference block beyond the double's own
    bool HasListener();
    bool IsShutDown() { return shutDown_.load(); }

    // Completes the oldest captured completion of SetProperties / SetClearances (result),
    // GetProperties (properties may be null) or GetHistory (messages may be null), from the
    // double's thread; false when none is pending.
    bool CompleteSetProperties(int result);
    bool CompleteSetClearances(int result);
    bool CompleteGetProperties(const ZelRoomProperties *properties, int result);
    bool CompleteGetHistory(const ZelVector_ZelChatMessage *messages, ZelInt64 total, int result);
    std::size_t PendingCompletions();

    // Listener events, raised from the double's thread in posting order while a listener is set
    // and the double is not shut down. Arguments that point must live until Drain returns.
    using Event = std::function<void(ZelRoomMembershipListener *, ZelRoomMembership *)>;
    void Fire(Event event);
    bool Drain();
    void FireRoomCreated(int result);
    // From now on Create also raises RoomCreated(result) from the double's thread and returns once
    // that event has begun: the answer races the rest of the creation that asked, as a server's can.
    void AnswerCreateAtOnce(int result) { createAnswer_ = result; }
    void FireEnterResult(int result);
    void FireLeft(int reason);
    void FireThrownOut(int reason);
    void FireOccupantsChanged(const ZelVector_ZelOccupant *joined, const ZelVector_ZelOccupant *updated,
                              const ZelVector_ZelOccupant *left);
    void FireMembershipAlive();
    void FireRemoteCapabilities(const ZelCapabilities *capabilities);
    void FireMediaRouteAcquired(const ZelReflectorInfo *reflector);
    void FireMediaConnected();
    void FireMediaEnableFailed(int reason);
    void FireMediaDisabled(int reason);
    void FireConferenceMemberInfo(const ZelVector_ZelMemberInfo *added, const ZelVector_ZelMemberInfo *updated,
                                  const ZelVector_ZelString *removed);
    // Selected participants pass as an array of ids and their count in a pointer-wide word.
    void FireSelectedParticipantsChanged(const ZelString *ids, std::size_t count);
    void FirePeerAlive();
    void FireOccupantPresenceChanged(const ZelOccupant *occupant, ZelContactPresenceState state, const ZelString *status);
    void FireSubjectChanged(const ZelString *subject);
    void FireMessageReceived(const ZelChatMessage *message, bool live, ZelBool *acknowledge);
    void FireMessageAcknowledged(const ZelOccupant *occupant, ZelInt64 messageId);
    void FireTypingIndication(const ZelOccupant *occupant, ZelUint32 chatState);
    void FireRemoteUpdatePending(const ZelCapabilities *capabilities);

    // The last arguments seen, for the calls whose arguments are records.
    std::size_t lastInterfaceCount = 0;
    // The apex of the last history query (its kind and counts are in the recorded call).
    ZelInt64 lastHistoryValue = 0;
    // The show parameters of the last ShowSource or SelectVideoGenerations that had any.
    std::optional<ZelSourceShowParameters> LastShowParameters();

private:
    struct Completion {
        int op;
        void *callback;
        void *data;
    };
    static ScriptedRoomMembership *Of(ZelRoomMembership *m);
    static const ZelRoomMembershipOps kOps;
    friend struct ScriptedRoomMembershipOps;

    ZelBool Answer(int op, std::string call);
    void Record(std::string call);
    void KeepShow(const ZelSourceShowParameters *parameters);
    bool Complete(int op, std::function<void(const Completion &)> run);

    struct Block {
        ZelRefCounted header; // first: the membership's owner points at it
        ScriptedRoomMembership *self;
    } block_;
    ZelRoomMembership membership_;

    std::array<std::atomic<bool>, kOperations> answers_;
    std::mutex callsMutex_;
    std::vector<std::string> calls_;
    std::optional<ZelSourceShowParameters> lastShow_;
    std::deque<Completion> completions_;
    std::vector<std::pair<std::string, std::string>> identities_;
    ZelString id_{}, name_{};
    bool hasId_ = false, hasName_ = false;

    std::recursive_mutex listenerMutex_;
    ZelRoomMembershipListener *listener_ = nullptr;
    std::atomic<bool> shutDown_{false};
    std::atomic<int> createAnswer_{-1};

    ScriptThread script_; // last: stopped before the rest goes
};

// A conference as its focus reports it once the room asks to enter: entered (or the scripted
// enter result, after which nothing else follows), occupants joined, the media route acquired,
// media started, the members' information and the selected participants, in that order, each
// skipped when its argument is null or empty. Everything pointed at must live until Drain.
struct ConferenceScript {
    int enterResult = 0;
    const ZelVector_ZelOccupant *occupants = nullptr;
    const ZelReflectorInfo *reflector = nullptr;
    bool mediaStarted = true;
    const ZelVector_ZelMemberInfo *members = nullptr;
    const ZelString *selected = nullptr;
    std::size_t selectedCount = 0;
};
void PlayConference(ScriptedRoomMembership &membership, const ConferenceScript &script);

} // namespace zeltest

#endif
