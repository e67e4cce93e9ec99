/*
 * Stands in for a room membership: code under test calls it through a table of function pointers,
 * and the test steers what comes back. Each operation finds its double through the membership's
 * owner pointer, adds a line of text to the call list and, where it returns a flag, gives the
 * answer set for its table position. Listener events and kept completions run in posting order on
 * the double's script thread. callsMutex_ guards the call list and scripted data, while
 * listenerMutex_ is held through each listener call so that Shutdown can wait for one. Events
 * reach a listener only after Create or Enter has stored it.
 */
#include "signaling/ZelTestRoomMembership.h"

#include <future>
#include <memory>

#include "Os/ZelMemory.h"

namespace zeltest {

namespace {

// Pointers are recorded only as set or null, so that call texts stay the same from run to run and
// tests can compare them whole.
std::string SetOrNull(const void *p) { return p != nullptr ? "set" : "null"; }
std::string Text(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : "null"; }
std::string Bool(ZelBool b) { return b ? "true" : "false"; }
std::string N(unsigned long long v) { return std::to_string(v); }

// Element count of a begin/end vector; v itself must not be null, so callers test it first.
template <class V> std::size_t Size(const V *v) { return static_cast<std::size_t>(v->end - v->begin); }

// Release callback for the block's header. It does nothing because the header is a member of the
// double and goes away with it, not with the last reference.
void KeepAlive(ZelRefCounted *) {}

// Table positions of the operations that keep a completion.
enum { kSetProperties = 32, kGetProperties = 33, kSetClearances = 34, kGetHistory = 37 };

} // namespace

// The table's entries: each finds the double, records the call with its arguments and answers.
struct ScriptedRoomMembershipOps {
    using S = ScriptedRoomMembership;

    // Stores the listener, then answers. When the answer is true and createAnswer_ is zero or
    // more, RoomCreated is also fired with that value as its result; a negative createAnswer_
    // leaves the result to a later FireRoomCreated.
    static ZelBool Create(ZelRoomMembership *m, ZelRoomMembershipListener *listener)
    {
        S *self = S::Of(m);
        {
            // The same mutex is held while an event runs, so the listener is never swapped in the
            // middle of a call. The inner scope releases it before the event below is posted,
            // since the script thread needs it to deliver.
            std::lock_guard<std::recursive_mutex> lock(self->listenerMutex_);
            self->listener_ = listener;
        }
        const ZelBool answer = self->Answer(0, "Create(" + SetOrNull(listener) + ")");
        const int created = self->createAnswer_.load();
        if (answer && created >= 0) {
            // The promise is shared because std::function needs a copyable callable and a promise
            // can only be moved.
            auto begun = std::make_shared<std::promise<void>>();
            std::future<void> running = begun->get_future();
            self->Fire([begun, created](ZelRoomMembershipListener *l, ZelRoomMembership *room) {
                // Signalled before the listener is called, so Create may return while RoomCreated
                // is still running on the other thread. The script thread already holds
                // listenerMutex_ here, so a Shutdown from the caller's thread then waits for that
                // call to end.
                begun->set_value();
                (*l)->RoomCreated(l, room, created);
            });
            running.wait();
        }
        return answer;
    }
    // Stores the listener even when the scripted answer is a refusal. No result is fired from
    // here: the test sends it with FireEnterResult or PlayConference.
    static ZelBool Enter(ZelRoomMembership *m, ZelRoomMembershipListener *listener)
    {
        S *self = S::Of(m);
        {
            std::lock_guard<std::recursive_mutex> lock(self->listenerMutex_);
            self->listener_ = listener;
        }
        return self->Answer(1, "Enter(" + SetOrNull(listener) + ")");
    }
    static ZelBool Leave(ZelRoomMembership *m) { return S::Of(m)->Answer(2, "Leave"); }
    static void Shutdown(ZelRoomMembership *m)
    {
        S *self = S::Of(m);
        // Recorded before the lock is taken, so a test can see that Shutdown was called while it
        // still waits for a listener call to finish.
        self->Record("Shutdown");
        // Waits for a listener call in progress on the double's thread (or is inside it).
        std::lock_guard<std::recursive_mutex> lock(self->listenerMutex_);
        // Fire checks this flag as well as the listener. Create and Enter do not reset it, so
        // storing a new listener after Shutdown does not bring events back.
        self->shutDown_ = true;
        self->listener_ = nullptr;
    }
    // Returns null until SetId has stored a text. The pointer leads to the double's own string,
    // which the next SetId destructs, and the lock is gone by the time the caller reads it.
    static const ZelString *GetId(ZelRoomMembership *m)
    {
        S *self = S::Of(m);
        self->Record("GetId");
        std::lock_guard<std::mutex> lock(self->callsMutex_);
        return self->hasId_ ? &self->id_ : nullptr;
    }
    static const ZelString *GetName(ZelRoomMembership *m)
    {
        S *self = S::Of(m);
        self->Record("GetName");
        std::lock_guard<std::mutex> lock(self->callsMutex_);
        return self->hasName_ ? &self->name_ : nullptr;
    }
    static ZelBool Invite(ZelRoomMembership *m, const ZelString *user, const ZelString *reason)
    {
        // The number given to Answer is the operation's position in kOps, here 6. Inviting bob
        // without a reason is recorded as "Invite(bob,null)".
        return S::Of(m)->Answer(6, "Invite(" + Text(user) + "," + Text(reason) + ")");
    }
    static ZelBool InviteN(ZelRoomMembership *m, const ZelVector_ZelString *users, const ZelString *reason)
    {
        // Only the number of users is recorded: three users and no reason give "InviteN(3,null)",
        // while a null vector gives "InviteN(null,null)".
        return S::Of(m)->Answer(7, "InviteN(" + (users != nullptr ? N(Size(users)) : "null") + "," + Text(reason) + ")");
    }
    static ZelBool RejectIncoming(ZelRoomMembership *m) { return S::Of(m)->Answer(8, "RejectIncoming"); }
    static ZelBool SetPresence(ZelRoomMembership *m, ZelContactPresenceState show, const ZelString *status)
    {
        return S::Of(m)->Answer(9, "SetPresence(" + N(show) + "," + Text(status) + ")");
    }
    static ZelBool SetSubject(ZelRoomMembership *m, const ZelString *subject)
    {
        return S::Of(m)->Answer(10, "SetSubject(" + Text(subject) + ")");
    }
    static ZelBool SendMessage(ZelRoomMembership *m, const ZelString *text)
    {
        return S::Of(m)->Answer(11, "SendMessage(" + Text(text) + ")");
    }
    static ZelBool SendMessageAcknowledged(ZelRoomMembership *m, ZelInt64 id)
    {
        return S::Of(m)->Answer(12, "SendMessageAcknowledged(" + std::to_string(id) + ")");
    }
    static ZelBool SendTypingIndication(ZelRoomMembership *m, ZelUint32 state)
    {
        return S::Of(m)->Answer(13, "SendTypingIndication(" + N(state) + ")");
    }
    static ZelBool AcquireMediaRoute(ZelRoomMembership *m, const ZelVector_ZelNetworkInterface *interfaces,
                                     const ZelLocation *location)
    {
        S *self = S::Of(m);
        std::size_t n = interfaces != nullptr ? Size(interfaces) : 0;
        {
            std::lock_guard<std::mutex> lock(self->callsMutex_);
            // A null vector and an empty one both leave 0 here; only the recorded text tells them
            // apart, as "null" and "0".
            self->lastInterfaceCount = n;
        }
        return self->Answer(14, "AcquireMediaRoute(" + (interfaces != nullptr ? N(n) : "null") + "," +
                                    SetOrNull(location) + ")");
    }
    static ZelBool StartMedia(ZelRoomMembership *m, const ZelCapabilities *local, const ZelReflectorInfo *reflector)
    {
        return S::Of(m)->Answer(15, "StartMedia(" + SetOrNull(local) + "," + SetOrNull(reflector) + ")");
    }
    static ZelBool DisableMedia(ZelRoomMembership *m) { return S::Of(m)->Answer(16, "DisableMedia"); }
    // Appends the identities set by SetRemoteIdentities to the caller's vector, but only when the
    // scripted answer is true and the vector is not null.
    static ZelBool GetRemoteIdentities(ZelRoomMembership *m, ZelVector_ZelIdentity *out)
    {
        S *self = S::Of(m);
        const ZelBool answer = self->Answer(17, "GetRemoteIdentities(" + SetOrNull(out) + ")");
        std::vector<std::pair<std::string, std::string>> identities;
        {
            std::lock_guard<std::mutex> lock(self->callsMutex_);
            // Copied under the lock so that the building and appending below run without it, and a
            // concurrent SetRemoteIdentities cannot change the list being walked.
            identities = self->identities_;
        }
        for (const auto &[name, version] : identities) {
            if (!answer || out == nullptr) break;
            ZelIdentity identity;
            // Built with the output vector's own allocator. A failed construction ends the list
            // early, and the return value stays the scripted answer.
            if (ZelIdentityConstruct(&identity, name.c_str(), version.c_str(), out->allocator) == nullptr) break;
            (void)ZelVector_ZelIdentityPushBack(out, &identity);
            ZelIdentityDestruct(&identity);
        }
        return answer;
    }
    static void UpdateLocalCapabilities(ZelRoomMembership *m, const ZelCapabilities *capabilities)
    {
        // This operation returns nothing, so it is only recorded and the answer at position 18 is
        // never read.
        S::Of(m)->Record("UpdateLocalCapabilities(" + SetOrNull(capabilities) + ")");
    }
    static ZelBool ShowSource(ZelRoomMembership *m, const ZelSource *source, const ZelSourceShowParameters *parameters)
    {
        // The call text says only whether parameters were given; their values are kept apart for
        // LastShowParameters.
        S::Of(m)->KeepShow(parameters);
        return S::Of(m)->Answer(19, "ShowSource(" + (source != nullptr ? Text(&source->id) : "null") + "," +
                                        SetOrNull(parameters) + ")");
    }
    static ZelBool HideSource(ZelRoomMembership *m, const ZelSource *source)
    {
        return S::Of(m)->Answer(20, "HideSource(" + (source != nullptr ? Text(&source->id) : "null") + ")");
    }
    static ZelBool AutoShowSource(ZelRoomMembership *m, const ZelSource *source)
    {
        return S::Of(m)->Answer(21, "AutoShowSource(" + (source != nullptr ? Text(&source->id) : "null") + ")");
    }
    static ZelBool SetMaxAudioSources(ZelRoomMembership *m, ZelUint32 count)
    {
        return S::Of(m)->Answer(22, "SetMaxAudioSources(" + N(count) + ")");
    }
    static ZelBool SelectVideoGenerations(ZelRoomMembership *m, const ZelSourceShowParameters *parameters, ZelUint32 a,
                                          ZelBool show, ZelUint32 b, ZelUint32 c, ZelBool flag)
    {
        // Shares its storage with ShowSource, so LastShowParameters reports whichever of the two
        // last passed parameters that were not null.
        S::Of(m)->KeepShow(parameters);
        return S::Of(m)->Answer(23, "SelectVideoGenerations(" + SetOrNull(parameters) + "," + N(a) + "," + Bool(show) +
                                        "," + N(b) + "," + N(c) + "," + Bool(flag) + ")");
    }
    static ZelBool SetSelfViewPolicy(ZelRoomMembership *m, ZelUint32 policy)
    {
        return S::Of(m)->Answer(24, "SetSelfViewPolicy(" + N(policy) + ")");
    }
    static ZelBool SetDynamicViewPolicy(ZelRoomMembership *m, ZelUint32 policy)
    {
        return S::Of(m)->Answer(25, "SetDynamicViewPolicy(" + N(policy) + ")");
    }
    static ZelBool SetGhostMode(ZelRoomMembership *m, ZelUint32 mode)
    {
        return S::Of(m)->Answer(26, "SetGhostMode(" + N(mode) + ")");
    }
    static ZelBool SetParticipantBlocks(ZelRoomMembership *m, const void *blocks)
    {
        return S::Of(m)->Answer(27, "SetParticipantBlocks(" + SetOrNull(blocks) + ")");
    }
    static ZelBool ControlCamera(ZelRoomMembership *m, const ZelString *participantId, const ZelString *remoteControlId,
                                 const void *command)
    {
        return S::Of(m)->Answer(28, "ControlCamera(" + Text(participantId) + "," + Text(remoteControlId) + "," +
                                        SetOrNull(command) + ")");
    }
    static ZelBool SetDisplayName(ZelRoomMembership *m, const ZelString *name)
    {
        return S::Of(m)->Answer(29, "SetDisplayName(" + Text(name) + ")");
    }
    static ZelBool SetIdentities(ZelRoomMembership *m, const ZelVector_ZelIdentity *identities)
    {
        return S::Of(m)->Answer(30, "SetIdentities(" + (identities != nullptr ? N(Size(identities)) : "null") + ")");
    }
    static ZelBool SetJoinOptions(ZelRoomMembership *m, const void *options)
    {
        return S::Of(m)->Answer(31, "SetJoinOptions(" + SetOrNull(options) + ")");
    }
    // Common path of the four operations whose callback the test completes later. The callback is
    // stored as a plain pointer next to its table position, and that position tells which type it
    // must be cast back to.
    static ZelBool Keep(ZelRoomMembership *m, int op, std::string call, void *callback, void *data)
    {
        S *self = S::Of(m);
        ZelBool answer = self->Answer(op, std::move(call));
        // A refused operation keeps no callback, so a later Complete for it finds nothing and
        // returns false.
        if (answer) {
            std::lock_guard<std::mutex> lock(self->callsMutex_);
            // The call text is already visible before this entry is added. A test that waits from
            // another thread should therefore wait for PendingCompletions, not for the text in
            // Calls.
            self->completions_.push_back({op, callback, data});
        }
        return answer;
    }
    static ZelBool SetProperties(ZelRoomMembership *m, const ZelRoomProperties *properties,
                                 ZelRoomMembershipResultCallback callback, void *data)
    {
        return Keep(m, kSetProperties, "SetProperties(" + SetOrNull(properties) + ")", reinterpret_cast<void *>(callback),
                    data);
    }
    static ZelBool GetProperties(ZelRoomMembership *m, ZelRoomMembershipPropertiesCallback callback, void *data)
    {
        return Keep(m, kGetProperties, "GetProperties", reinterpret_cast<void *>(callback), data);
    }
    static ZelBool SetClearances(ZelRoomMembership *m, const void *clearances, ZelRoomMembershipResultCallback callback,
                                 void *data)
    {
        return Keep(m, kSetClearances, "SetClearances(" + SetOrNull(clearances) + ")",
                    reinterpret_cast<void *>(callback), data);
    }
    // The callback and its data are ignored: even when the answer is true, no completion is queued
    // and the double never calls back.
    static ZelBool GetUsersByClearance(ZelRoomMembership *m, ZelUint32 clearance, void *, void *)
    {
        return S::Of(m)->Answer(35, "GetUsersByClearance(" + N(clearance) + ")");
    }
    static ZelBool KickParticipant(ZelRoomMembership *m, const ZelString *participantId, const ZelString *reason)
    {
        return S::Of(m)->Answer(36, "KickParticipant(" + Text(participantId) + "," + Text(reason) + ")");
    }
    // Records the query's mode and its two counts. A query with byTime 0, before 20 and after 0
    // becomes "GetHistory(id,20,0)"; byTime 1 gives "time", and another value is written as a
    // number.
    static ZelBool GetHistory(ZelRoomMembership *m, const ZelRoomHistoryQuery *query, ZelRoomMembershipHistoryCallback callback,
                              void *data)
    {
        std::string call = "GetHistory(null)";
        if (query != nullptr) {
            // The anchor value is left out of the call text and kept here instead. A null query
            // leaves the previous one in place.
            S::Of(m)->lastHistoryValue = query->value;
            call = "GetHistory(" + std::string(query->byTime == 1 ? "time" : query->byTime == 0 ? "id" : N(ZelUint32(query->byTime))) + "," +
                   N(query->before) + "," + N(query->after) + ")";
        }
        return Keep(m, kGetHistory, call, reinterpret_cast<void *>(callback), data);
    }
    // As with GetUsersByClearance, the callback is dropped and only the scripted answer comes
    // back.
    static ZelBool GetMessageCursor(ZelRoomMembership *m, void *, void *)
    {
        return S::Of(m)->Answer(38, "GetMessageCursor");
    }
    // The support queries are true unless the test changes them, because the constructor sets
    // every answer to true.
    static ZelBool SupportsHistory(ZelRoomMembership *m) { return S::Of(m)->Answer(39, "SupportsHistory"); }
    static ZelBool SupportsMessageReceipts(ZelRoomMembership *m)
    {
        return S::Of(m)->Answer(40, "SupportsMessageReceipts");
    }
    static ZelBool SupportsMessageCursor(ZelRoomMembership *m) { return S::Of(m)->Answer(41, "SupportsMessageCursor"); }
    static ZelBool SetFavorite(ZelRoomMembership *m, ZelBool favorite)
    {
        return S::Of(m)->Answer(42, "SetFavorite(" + Bool(favorite) + ")");
    }
    static ZelBool Delete(ZelRoomMembership *m) { return S::Of(m)->Answer(43, "Delete"); }
};

using O = ScriptedRoomMembershipOps;
// Entries are matched by position alone, and three things must agree: this order, the numbers
// passed to Answer and the enum above. SetProperties, for example, is the 33rd entry, hence 32.
// Neighbours with the same signature, such as SetSelfViewPolicy and SetDynamicViewPolicy, can be
// swapped without the compiler noticing.
const ZelRoomMembershipOps ScriptedRoomMembership::kOps = {
    O::Create,         O::Enter,
    O::Leave,          O::Shutdown,
    O::GetId,          O::GetName,
    O::Invite,         O::InviteN,
    O::RejectIncoming, O::SetPresence,
    O::SetSubject,     O::SendMessage,
    O::SendMessageAcknowledged, O::SendTypingIndication,
    O::AcquireMediaRoute, O::StartMedia,
    O::DisableMedia,   O::GetRemoteIdentities,
    O::UpdateLocalCapabilities, O::ShowSource,
    O::HideSource,     O::AutoShowSource,
    O::SetMaxAudioSources, O::SelectVideoGenerations,
    O::SetSelfViewPolicy, O::SetDynamicViewPolicy,
    O::SetGhostMode,   O::SetParticipantBlocks,
    O::ControlCamera,  O::SetDisplayName,
    O::SetIdentities,  O::SetJoinOptions,
    O::SetProperties,  O::GetProperties,
    O::SetClearances,  O::GetUsersByClearance,
    O::KickParticipant, O::GetHistory,
    O::GetMessageCursor, O::SupportsHistory,
    O::SupportsMessageReceipts, O::SupportsMessageCursor,
    O::SetFavorite,    O::Delete,
};
// Catches an operation added to or removed from the table type, since answers are looked up by
// position up to kOperations. It compares sizes only and says nothing about order.
static_assert(sizeof(ZelRoomMembershipOps) == ScriptedRoomMembership::kOperations * sizeof(void *),
              "one entry per membership operation");

// Ties the C-style membership to this object: the membership's owner points at the block's header,
// and the block's self pointer leads back here.
ScriptedRoomMembership::ScriptedRoomMembership()
{
    ZelRefCountedConstruct(&block_.header, KeepAlive);
    block_.self = this;
    membership_ = {&block_.header, &kOps};
    // Operations succeed by default, so a test scripts only the refusals it wants.
    for (auto &answer : answers_) answer = true;
}

ScriptedRoomMembership::~ScriptedRoomMembership()
{
    // Posted events capture this object and take its mutex, so they are waited for before the
    // strings are released. The wait is bounded by the script thread's patience.
    script_.Drain();
    // The strings are constructed only while their flags are set; destructing one otherwise would
    // touch an object that was never built.
    if (hasId_) ZelStringDestruct(&id_);
    if (hasName_) ZelStringDestruct(&name_);
}

ScriptedRoomMembership *ScriptedRoomMembership::Of(ZelRoomMembership *m)
{
    // The owner pointer is the address of the header inside the block, so the cast needs the
    // header to stay the first member of Block.
    return reinterpret_cast<Block *>(m->owner)->self;
}

namespace {
// Shared by SetId and SetName: replaces the text and its flag in one locked step, so a getter on
// another thread does not see one without the other.
void SetText(std::mutex &mutex, ZelString &text, bool &has, const char *value)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (has) ZelStringDestruct(&text);
    // A null value clears the text, and so does a failed construction: the flag becomes false and
    // the getter answers null.
    has = value != nullptr && ZelStringConstructCStr(&text, value, ZelAllocatorGetDefault()) != nullptr;
}
} // namespace

void ScriptedRoomMembership::SetRemoteIdentities(std::vector<std::pair<std::string, std::string>> identities)
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    identities_ = std::move(identities);
}
void ScriptedRoomMembership::SetId(const char *id) { SetText(callsMutex_, id_, hasId_, id); }
void ScriptedRoomMembership::SetName(const char *name) { SetText(callsMutex_, name_, hasName_, name); }
// op is a position in kOps: SetAnswer(1, false) makes Enter refuse from then on. at() throws for a
// position outside the answers, whereas Answer indexes without a check.
void ScriptedRoomMembership::SetAnswer(int op, bool answer) { answers_.at(static_cast<std::size_t>(op)) = answer; }

ZelBool ScriptedRoomMembership::Answer(int op, std::string call)
{
    // Recorded before the answer is read, so refused calls appear in the list too.
    Record(std::move(call));
    return answers_[static_cast<std::size_t>(op)].load();
}

void ScriptedRoomMembership::Record(std::string call)
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    calls_.push_back(std::move(call));
}

void ScriptedRoomMembership::KeepShow(const ZelSourceShowParameters *parameters)
{
    // A call without parameters leaves the last kept ones untouched, so LastShowParameters may
    // describe an earlier call than the latest.
    if (parameters == nullptr) return;
    std::lock_guard<std::mutex> lock(callsMutex_);
    lastShow_ = *parameters;
}

std::optional<ZelSourceShowParameters> ScriptedRoomMembership::LastShowParameters()
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    return lastShow_;
}

// Hands out a copy taken under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<std::string> ScriptedRoomMembership::Calls()
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    return calls_;
}

// Counts calls by bare name or by complete text. The added parenthesis keeps longer names out:
// "Invite" matches "Invite(bob,null)" but not "InviteN(3,null)", and "Leave" matches the entry
// without arguments.
int ScriptedRoomMembership::Count(const std::string &operation)
{
    int n = 0;
    for (const std::string &c : Calls())
        if (c == operation || c.rfind(operation + "(", 0) == 0) ++n;
    return n;
}

// Empties only the call list; pending completions, kept parameters and answers stay as they are.
void ScriptedRoomMembership::ClearCalls()
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    calls_.clear();
}

// Leaves out the double's own reference, so a stored count of 3 reads as 2 outside users. The
// counter is a plain integer that other threads may change, hence the atomic view of it.
int ScriptedRoomMembership::Uses() { return std::atomic_ref<ZelInt32>(block_.header.refCount).load() - 1; }

// Waits while an event is being delivered on another thread, because Fire holds this mutex for the
// whole listener call.
bool ScriptedRoomMembership::HasListener()
{
    std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
    return listener_ != nullptr;
}

// Runs the oldest pending completion of the operation on the script thread and waits for it. False
// means that none was pending or that the wait ran out. Do not call it from a job on the script
// thread: Drain would wait for the very job it is called from.
bool ScriptedRoomMembership::Complete(int op, std::function<void(const Completion &)> run)
{
    Completion pending{};
    {
        std::lock_guard<std::mutex> lock(callsMutex_);
        // Entries are in call order, so with two GetHistory calls pending the first one is
        // completed first, and completions of other operations are passed over.
        auto it = completions_.begin();
        while (it != completions_.end() && it->op != op) ++it;
        if (it == completions_.end()) return false;
        pending = *it;
        // Removed under the lock before it runs, so one completion cannot be delivered twice.
        completions_.erase(it);
    }
    // Runs with neither mutex held, so the callback may call back into the membership. Completions
    // do not look at the listener or at shutDown_, so they can still be delivered after Shutdown.
    script_.Post([pending, run = std::move(run)] { run(pending); });
    return script_.Drain();
}

bool ScriptedRoomMembership::CompleteSetProperties(int result)
{
    return Complete(kSetProperties, [result](const Completion &c) {
        // Casts back to the type SetProperties took, which is the one Keep erased; the pairing of
        // position and type is kept by hand.
        reinterpret_cast<ZelRoomMembershipResultCallback>(c.callback)(result, c.data);
    });
}

bool ScriptedRoomMembership::CompleteSetClearances(int result)
{
    return Complete(kSetClearances, [result](const Completion &c) {
        reinterpret_cast<ZelRoomMembershipResultCallback>(c.callback)(result, c.data);
    });
}

bool ScriptedRoomMembership::CompleteGetProperties(const ZelRoomProperties *properties, int result)
{
    // Only the pointer is captured, so the properties must live until the callback has run. A true
    // return means that it has.
    return Complete(kGetProperties, [properties, result](const Completion &c) {
        reinterpret_cast<ZelRoomMembershipPropertiesCallback>(c.callback)(properties, result, c.data);
    });
}

bool ScriptedRoomMembership::CompleteGetHistory(const ZelVector_ZelChatMessage *messages, ZelInt64 total, int result)
{
    return Complete(kGetHistory, [messages, total, result](const Completion &k) {
        reinterpret_cast<ZelRoomMembershipHistoryCallback>(k.callback)(messages, total, result, k.data);
    });
}

// Counts the waiting completions of all operations together.
std::size_t ScriptedRoomMembership::PendingCompletions()
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    return completions_.size();
}

// Queues an event for the listener and returns at once. Use Drain before checking its effects or
// freeing what its arguments point to.
void ScriptedRoomMembership::Fire(Event event)
{
    script_.Post([this, event = std::move(event)] {
        // Held through the listener call, so Shutdown on another thread returns only once the call
        // is over. The mutex is recursive because the listener may itself call Shutdown, Create or
        // Enter from inside the event.
        std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
        // Checked when the event runs, not when it is posted: events still queued at Shutdown are
        // silently dropped.
        if (listener_ != nullptr && !shutDown_) event(listener_, &membership_);
    });
}

// False means that jobs were still queued or running when the script thread's patience ran out.
bool ScriptedRoomMembership::Drain() { return script_.Drain(); }

void ScriptedRoomMembership::FireRoomCreated(int result)
{
    // The listener is a pointer to its function table, so it is passed again as the first argument
    // for the callee to find itself.
    Fire([result](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->RoomCreated(l, m, result); });
}
void ScriptedRoomMembership::FireEnterResult(int result)
{
    Fire([result](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->EnterResult(l, m, result); });
}
void ScriptedRoomMembership::FireLeft(int reason)
{
    Fire([reason](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->Left(l, m, reason); });
}
void ScriptedRoomMembership::FireThrownOut(int reason)
{
    Fire([reason](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->ThrownOut(l, m, reason); });
}
// The vectors are captured as pointers, not copied, and must stay alive until Drain. A null stands
// for a group with no change, as PlayConference passes for updated and left.
void ScriptedRoomMembership::FireOccupantsChanged(const ZelVector_ZelOccupant *joined,
                                                  const ZelVector_ZelOccupant *updated,
                                                  const ZelVector_ZelOccupant *left)
{
    Fire([=](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->OccupantsChanged(l, m, joined, updated, left); });
}
void ScriptedRoomMembership::FireMembershipAlive()
{
    Fire([](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->MembershipAlive(l, m); });
}
void ScriptedRoomMembership::FireRemoteCapabilities(const ZelCapabilities *capabilities)
{
    Fire([capabilities](ZelRoomMembershipListener *l, ZelRoomMembership *m) {
        (*l)->RemoteCapabilities(l, m, capabilities);
    });
}
// The reflector is captured by pointer as well, and the listener receives exactly what the test
// passed, null included.
void ScriptedRoomMembership::FireMediaRouteAcquired(const ZelReflectorInfo *reflector)
{
    Fire([reflector](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->MediaRouteAcquired(l, m, reflector); });
}
void ScriptedRoomMembership::FireMediaConnected()
{
    Fire([](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->MediaConnected(l, m); });
}
void ScriptedRoomMembership::FireMediaEnableFailed(int reason)
{
    Fire([reason](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->MediaEnableFailed(l, m, reason); });
}
void ScriptedRoomMembership::FireMediaDisabled(int reason)
{
    Fire([reason](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->MediaDisabled(l, m, reason); });
}
void ScriptedRoomMembership::FireConferenceMemberInfo(const ZelVector_ZelMemberInfo *added,
                                                      const ZelVector_ZelMemberInfo *updated,
                                                      const ZelVector_ZelString *removed)
{
    Fire([=](ZelRoomMembershipListener *l, ZelRoomMembership *m) {
        (*l)->ConferenceMemberInfo(l, m, added, updated, removed);
    });
}
// The listener's last parameter is pointer-typed but carries the number of ids: two ids arrive as
// the pointer value 2. It must be converted back to an integer, not dereferenced.
void ScriptedRoomMembership::FireSelectedParticipantsChanged(const ZelString *ids, std::size_t count)
{
    Fire([=](ZelRoomMembershipListener *l, ZelRoomMembership *m) {
        (*l)->SelectedParticipantsChanged(l, m, ids, reinterpret_cast<const void *>(static_cast<uintptr_t>(count)));
    });
}
void ScriptedRoomMembership::FirePeerAlive()
{
    Fire([](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->PeerAlive(l, m); });
}

void ScriptedRoomMembership::FireOccupantPresenceChanged(const ZelOccupant *occupant, ZelContactPresenceState state,
                                                         const ZelString *status)
{
    Fire([=](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->OccupantPresenceChanged(l, m, occupant, state, status); });
}
void ScriptedRoomMembership::FireSubjectChanged(const ZelString *subject)
{
    Fire([=](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->SubjectChanged(l, m, subject); });
}
// acknowledge is handed on to the listener, which may write to it on the script thread, so read it
// only after Drain.
void ScriptedRoomMembership::FireMessageReceived(const ZelChatMessage *message, bool live, ZelBool *acknowledge)
{
    Fire([=](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->MessageReceived(l, m, message, live, acknowledge); });
}
void ScriptedRoomMembership::FireMessageAcknowledged(const ZelOccupant *occupant, ZelInt64 messageId)
{
    Fire([=](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->MessageAcknowledged(l, m, occupant, messageId); });
}
void ScriptedRoomMembership::FireTypingIndication(const ZelOccupant *occupant, ZelUint32 chatState)
{
    Fire([=](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->TypingIndication(l, m, occupant, chatState); });
}
void ScriptedRoomMembership::FireRemoteUpdatePending(const ZelCapabilities *capabilities)
{
    Fire([=](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->RemoteUpdatePending(l, m, capabilities); });
}

// Posts the events of joining a conference in a fixed order, which the script thread keeps. It
// does not wait, so the script's vectors and strings must outlive the next Drain, and a listener
// must be stored before the events run.
void PlayConference(ScriptedRoomMembership &membership, const ConferenceScript &script)
{
    membership.FireEnterResult(script.enterResult);
    // A result other than 0 means that the room was not entered, so only EnterResult is sent and
    // the rest of the script is ignored.
    if (script.enterResult != 0) return;
    // A missing or empty list sends no event at all, rather than an event with nothing in it.
    if (script.occupants != nullptr && Size(script.occupants) > 0)
        membership.FireOccupantsChanged(script.occupants, nullptr, nullptr);
    if (script.reflector != nullptr) membership.FireMediaRouteAcquired(script.reflector);
    // Depends on its own flag only: a script without a reflector can still report connected media.
    if (script.mediaStarted) membership.FireMediaConnected();
    if (script.members != nullptr && Size(script.members) > 0)
        membership.FireConferenceMemberInfo(script.members, nullptr, nullptr);
    // The count alone decides. With 0 no event is sent, so this script cannot report a selection
    // that became empty; call FireSelectedParticipantsChanged directly for that.
    if (script.selectedCount > 0) membership.FireSelectedParticipantsChanged(script.selected, script.selectedCount);
}

} // namespace zeltest
