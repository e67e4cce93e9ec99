/*
 * Plays the signaling service for client code under test. Static entries in function tables find
 * the double through a handle's owner, log many of the calls as text and answer from values the
 * test has set. In the other direction the Fire methods raise listener calls: FireRoomInvitation
 * and FireIncomingCall on the caller's thread, the others as jobs on the script thread.
 * callsMutex_ guards the log and the scripted lists; listenerMutex_ guards the listeners, the
 * owned sessions and the stop state. Stop ends the owned sessions and silences the listeners until
 * Login clears that state.
 */
#include "signaling/ZelTestSignaling.h"

#include <algorithm>
#include <chrono>

#include "Os/ZelMemory.h"
#include "Signaling/ZelRoomProperties.h"
#include "Xsd/ZelPropsXsd.h"
#include "common/ZelTestSync.h"

namespace zeltest {

namespace {

// Ends a listener record, so the log tells a listener being set from one being cleared:
// "SetFeccListener(set)" against "SetFeccListener(null)".
std::string SetOrNull(const void *p) { return p != nullptr ? "(set)" : "(null)"; }

// Handed to ZelRefCountedConstruct for the block's header. It frees nothing because the block is a
// member of the double and goes with it, whatever uses the client gives back.
void KeepAlive(ZelRefCounted *) {}

} // namespace

// The tables' entries: each finds the double and records the call.
struct ScriptedSignalingOps {
    using S = ScriptedSignalingService;

    static ZelSignalingConnection *GetConnection(ZelSignalingService *s) { return &S::Of(s)->connection_; }
    static ZelContactManagement *GetContactManagement(ZelSignalingService *s) { return &S::Of(s)->contacts_; }
    static ZelSearchManagement *GetSearchManagement(ZelSignalingService *s) { return &S::Of(s)->search_; }
    static ZelBool SendChatMessage(ZelSignalingService *s, const ZelString *, ZelInt64, const ZelString *)
    {
        S::Of(s)->Record("SendChatMessage");
        return false;
    }
    static ZelSignalingSession *CreateSession(ZelSignalingService *s, const char *, const ZelUri *, const ZelTransportAddress *)
    {
        S::Of(s)->Record("CreateSession");
        return nullptr;
    }
    // Hands out the session the test put in sessionAnswer, or null when there is none. The peer
    // goes straight into a std::string, so it must not be null.
    static ZelSignalingSession *CreateCallSession(ZelSignalingService *s, const char *peer)
    {
        S::Of(s)->Record(std::string("CreateCallSession(") + peer + ")");
        ZelSignalingSession *answer = S::Of(s)->sessionAnswer;
        if (answer != nullptr) {
            ZelSignalingSessionRetain(answer); // the caller's use
            // sessions_ holds plain pointers without a use of their own; the retain above belongs
            // to the caller. From here on EndSessions will stop the session.
            S::Of(s)->Own(answer);
        }
        return answer;
    }
    static void *CreateConferenceMember(ZelSignalingService *s, void *, const char *, const char *, void *, void *)
    {
        S::Of(s)->Record("CreateConferenceMember");
        return nullptr;
    }
    // Flattens the properties into text at the time of the call, so a test can compare them after
    // the caller's object is gone. A call with null properties leaves the text of the previous
    // call in place. The answer is roomAnswer whatever was asked for.
    static ZelRoomMembership *CreateRoom(ZelSignalingService *s, const ZelString *name, const ZelRoomProperties *properties,
                                         const ZelString *, void *, void *)
    {
        S::Of(s)->Record(std::string("CreateRoom(") + (name != nullptr ? ZelStringCStr(name) : "") + ")");
        if (properties != nullptr) {
            std::string d = "type=" + std::to_string(properties->type) + " public=" + std::to_string(properties->publicRoom) +
                            " membersOnly=" + std::to_string(properties->membersOnly) +
                            " visitors=" + std::to_string(properties->allowVisitors) + " owners=";
            ZelVector_ZelString owners;
            ZelVector_ZelStringConstruct(&owners, ZelAllocatorGetDefault());
            std::vector<std::string> sorted;
            // A failed lookup just leaves the list after "owners=" empty.
            if (ZelRoomPropertiesGetUsersWithClearance(properties, ZEL_ROOMCLEARANCE_OWNER, &owners))
                for (const ZelString *o = owners.begin; o != owners.end; ++o) sorted.emplace_back(ZelStringCStr(o));
            ZelVector_ZelStringDestruct(&owners);
            // Sorted so that the text does not depend on the order the properties keep their users
            // in: owners "bob" and "alice" give "owners=alice,bob".
            std::sort(sorted.begin(), sorted.end());
            for (std::size_t i = 0; i < sorted.size(); ++i) d += (i != 0 ? "," : "") + sorted[i];
            std::lock_guard<std::mutex> lock(S::Of(s)->callsMutex_);
            S::Of(s)->createdRoomProperties_ = d;
        }
        return S::Of(s)->roomAnswer;
    }
    static ZelRoomMembership *GetRoom(ZelSignalingService *s, const ZelString *id, void *, void *)
    {
        S::Of(s)->Record(std::string("GetRoom(") + (id != nullptr ? ZelStringCStr(id) : "") + ")");
        return S::Of(s)->roomAnswer;
    }
    static void *CreateSubscription(ZelSignalingService *s, const char *, void *, void *)
    {
        S::Of(s)->Record("CreateSubscription");
        return nullptr;
    }
    static void *CreateConferenceDialog(ZelSignalingService *s, const ZelString *, const ZelUri *, const ZelTransportAddress *,
                                        void *, void *)
    {
        S::Of(s)->Record("CreateConferenceDialog");
        return nullptr;
    }
    // Shared body of the four service listener setters; Member picks the field. Posted deliveries
    // hold listenerMutex_ while they call a listener, so clearing one from another thread waits
    // for a running call to end, and the old listener gets no further call once this returns. The
    // mutex is recursive, so a listener may also replace itself from inside its own call.
    template <class L, L *S::*Member>
    static void SetListener(ZelSignalingService *s, L *listener, const char *name)
    {
        S *self = S::Of(s);
        self->Record(std::string(name) + SetOrNull(listener));
        std::lock_guard<std::recursive_mutex> lock(self->listenerMutex_);
        self->*Member = listener;
    }
    static void SetAuxiliaryListener(ZelSignalingService *s, ZelSignalingAuxiliaryListener *l)
    {
        SetListener<ZelSignalingAuxiliaryListener, &S::auxiliaryListener_>(s, l, "SetAuxiliaryListener");
    }
    static void SetFeccListener(ZelSignalingService *s, ZelSignalingFeccListener *l)
    {
        SetListener<ZelSignalingFeccListener, &S::feccListener_>(s, l, "SetFeccListener");
    }
    static void SetIncomingCallListener(ZelSignalingService *s, ZelSignalingIncomingCallListener *l)
    {
        SetListener<ZelSignalingIncomingCallListener, &S::callListener_>(s, l, "SetIncomingCallListener");
    }
    static void SetRoomInvitationListener(ZelSignalingService *s, ZelSignalingRoomInvitationListener *l)
    {
        SetListener<ZelSignalingRoomInvitationListener, &S::invitationListener_>(s, l, "SetRoomInvitationListener");
    }
    static void Ignore(ZelSignalingService *s, void *) { S::Of(s)->Record("other listener"); }
    // Keeps the encoded form rather than the pointer, since the properties belong to the caller.
    // The result reads "(null)" for no properties and "(not written)" when the encoder fails.
    static void SetComponentProperties(ZelSignalingService *s, const void *properties)
    {
        S *self = S::Of(s);
        self->Record("SetComponentProperties");
        std::string text = "(null)";
        if (properties != nullptr) {
            ZelString out;
            ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
            // The characters are copied into text before out, which owns them, is destructed.
            text = ZelComponentPropertiesEncode(static_cast<const ZelComponentProperties *>(properties), "props", "", "", "", 0, &out)
                       ? ZelStringCStr(&out)
                       : "(not written)";
            ZelStringDestruct(&out);
        }
        std::lock_guard<std::mutex> lock(self->callsMutex_);
        self->componentProperties_ = text;
    }
    static void *GetComponentManagement(ZelSignalingService *) { return nullptr; }
    static void Nothing(ZelSignalingService *) {}
    // Recorded even when EndSessions treats it as the stop of an earlier service and leaves the
    // sessions running.
    static void Stop(ZelSignalingService *s)
    {
        S::Of(s)->Record("Stop");
        S::Of(s)->EndSessions();
    }
    static ZelBool True(ZelSignalingService *) { return true; }
    // Pairs are kept as they come, duplicates included: one added twice is called twice by
    // FireServicesChanged and needs two removals.
    static void AddCallback(ZelSignalingService *s, void *callback, void *data)
    {
        S *self = S::Of(s);
        self->Record("AddServicesChangedCallback");
        std::lock_guard<std::mutex> lock(self->callsMutex_);
        self->servicesChanged_.emplace_back(callback, data);
    }
    // Both the callback and its data must match, so two clients sharing one function are told
    // apart by their data. Without a match the list stays as it is and the call is still recorded.
    static void RemoveCallback(ZelSignalingService *s, void *callback, void *data)
    {
        S *self = S::Of(s);
        self->Record("RemoveServicesChangedCallback");
        std::lock_guard<std::mutex> lock(self->callsMutex_);
        auto &v = self->servicesChanged_;
        for (auto it = v.begin(); it != v.end(); ++it)
            if (it->first == callback && it->second == data) {
                v.erase(it);
                break;
            }
    }
    // Answers only for bit 1, from the list given to SetRoomServices. Other bits and an empty list
    // give false with out untouched.
    static ZelBool Services(ZelSignalingService *s, ZelUint bit, ZelVector_ZelServiceInfo *out)
    {
        S *self = S::Of(s);
        std::vector<std::string> names;
        {
            // The names are copied so that the lock is not held while the entries are built.
            std::lock_guard<std::mutex> lock(self->callsMutex_);
            if (bit == 1) names = self->roomServices_;
        }
        if (names.empty()) return false;
        for (const std::string &n : names) {
            ZelServiceInfo info;
            if (ZelServiceInfoConstruct(&info, n.c_str(), out->allocator) == nullptr) return false;
            const bool pushed = ZelVector_ZelServiceInfoPushBack(out, &info);
            // Destructed before the push result is looked at, so a failed push does not leak the
            // entry. Entries pushed earlier stay in out when false is returned.
            ZelServiceInfoDestruct(&info);
            if (!pushed) return false;
        }
        return true;
    }
    // Gives each scripted service of the type the same scripted fields. Unlike Services, a type
    // that was set to an empty list answers true and adds nothing; false means the type was never
    // set, or that building an entry failed.
    static ZelBool SearchServices(ZelSignalingService *s, ZelUint type, ZelVector_ZelSearchServiceInfo *out)
    {
        S *self = S::Of(s);
        std::vector<std::string> names;
        std::vector<std::pair<std::string, unsigned>> fields;
        {
            std::lock_guard<std::mutex> lock(self->callsMutex_);
            auto it = self->searchServices_.find(type);
            if (it == self->searchServices_.end()) return false;
            names = it->second;
            if (auto f = self->searchFields_.find(type); f != self->searchFields_.end()) fields = f->second;
        }
        for (const std::string &n : names) {
            ZelSearchServiceInfo info;
            if (ZelSearchServiceInfoConstruct(&info, n.c_str(), out->allocator) == nullptr) return false;
            bool ok = true;
            for (const auto &[name, fieldType] : fields) {
                ZelSearchField field;
                // ok still holds the result of the previous field's push, so a failed push ends
                // the loop here before another field is constructed. The field's name serves for
                // both text arguments.
                if (!ok || ZelSearchFieldConstruct(&field, name.c_str(), name.c_str(), out->allocator) == nullptr) {
                    ok = false;
                    break;
                }
                field.type = fieldType;
                ok = ZelVector_ZelSearchFieldPushBack(&info.fields, &field);
                ZelSearchFieldDestruct(&field);
            }
            // Catches a failure of the last field too, which the loop has no further turn to see.
            // A service with incomplete fields is never pushed, and info is destructed either way.
            const bool pushed = ok && ZelVector_ZelSearchServiceInfoPushBack(out, &info);
            ZelSearchServiceInfoDestruct(&info);
            if (!pushed) return false;
        }
        return true;
    }

    static void ConnectionSetListener(ZelSignalingConnection *c, ZelSignalingConnectionListener *listener)
    {
        S *self = S::Of(c);
        self->Record("connection.SetListener" + SetOrNull(listener));
        std::lock_guard<std::recursive_mutex> lock(self->listenerMutex_);
        self->connectionListener_ = listener;
    }
    // Only returns loginAnswer; LoginComplete reaches the listener when the test calls
    // FireLoginComplete.
    static ZelInt Login(ZelSignalingConnection *c)
    {
        S *self = S::Of(c);
        self->Record("Login");
        {
            // Logged in again, the double stands for a new service as the maker would make.
            std::lock_guard<std::recursive_mutex> lock(self->listenerMutex_);
            // Cleared before the hook runs, so that what duringLogin fires is delivered and not
            // dropped as coming after a stop.
            self->stopped_ = false;
        }
        // Runs with no lock held, so the hook may call back into the double. The answer is read
        // afterwards, which lets the hook still change it.
        if (self->duringLogin) self->duringLogin();
        return self->loginAnswer.load();
    }
    // Leaves stopped_ alone, so a LogoutComplete fired later still reaches the listener. It takes
    // Stop to silence the double.
    static ZelInt Logout(ZelSignalingConnection *c)
    {
        S *self = S::Of(c);
        self->Record("Logout");
        if (self->duringLogout) self->duringLogout();
        return self->logoutAnswer.load();
    }
    // False when the test set no userId or the assignment fails.
    static ZelBool GetUserId(ZelSignalingConnection *c, ZelString *userId)
    {
        const ZelString *id = S::Of(c)->userId;
        return id != nullptr && ZelStringAssign(userId, id) != nullptr;
    }
    static ZelBool IsSecure(ZelSignalingConnection *c) { return S::Of(c)->secure.load(); }

    static void ContactsSetListener(ZelContactManagement *c, ZelContactManagementListener *listener)
    {
        S *self = S::Of(c);
        self->Record("contacts.SetListener" + SetOrNull(listener));
        std::lock_guard<std::recursive_mutex> lock(self->listenerMutex_);
        self->contactListener_ = listener;
    }
    static ZelBool AddRosterContact(ZelContactManagement *c, const ZelContact *contact)
    {
        S::Of(c)->Record(std::string("AddRosterContact(") + ZelStringCStr(&contact->id) + ")");
        return S::Of(c)->forwardAnswer.load();
    }
    static ZelBool RemoveRosterContact(ZelContactManagement *c, const ZelContact *contact)
    {
        S::Of(c)->Record(std::string("RemoveRosterContact(") + ZelStringCStr(&contact->id) + ")");
        return S::Of(c)->forwardAnswer.load();
    }
    static ZelContact *GetContact(ZelContactManagement *c, const ZelString *, ZelContact *)
    {
        S::Of(c)->Record("GetContact");
        return nullptr;
    }
    // With getContactAnswer false the request is refused and its callback is not kept. Otherwise
    // the callback waits in a queue until CompleteGetContact answers it, oldest first.
    static ZelBool GetContactFromServer(ZelContactManagement *c, const ZelString *id, ZelContactManagementGetContactCallback callback,
                                        void *data)
    {
        S *self = S::Of(c);
        self->Record(std::string("GetContactFromServer(") + ZelStringCStr(id) + ")");
        if (!self->getContactAnswer.load()) return false;
        std::lock_guard<std::mutex> lock(self->callsMutex_);
        self->pendingContacts_.push_back({callback, data});
        return true;
    }
    // Reads the untyped presence as a ZelContactResource and keeps it as state number, space,
    // status text: state 3 with status "Lunch" becomes "3 Lunch". A null presence becomes "none".
    static ZelBool UpdatePresence(ZelContactManagement *c, const void *presence)
    {
        S::Of(c)->Record("UpdatePresence");
        {
            const auto *r = static_cast<const ZelContactResource *>(presence);
            std::lock_guard<std::mutex> lock(S::Of(c)->callsMutex_);
            S::Of(c)->lastPresence_ = r == nullptr ? "none" : std::to_string(r->presenceState) + " " + ZelStringCStr(&r->presenceStatus);
        }
        return S::Of(c)->forwardAnswer.load();
    }
    static void AllowSubscriber(ZelContactManagement *c, const ZelString *who)
    {
        S::Of(c)->Record(std::string("AllowSubscriber(") + ZelStringCStr(who) + ")");
    }
    static void BlockSubscriber(ZelContactManagement *c, const ZelString *who)
    {
        S::Of(c)->Record(std::string("BlockSubscriber(") + ZelStringCStr(who) + ")");
    }

    static ZelBool GetFields(ZelSearchManagement *s, const ZelString *, ZelSearchManagementFieldsCallback, void *)
    {
        S::Of(s)->Record("GetFields");
        return false;
    }
    // Keeps the query's address, not a copy, so lastQuery may be read only while the caller's
    // query lives. The range goes into the log: start 0 and count 20 give "SendRequest(0,20)".
    static ZelBool SendRequest(ZelSearchManagement *s, const ZelSearchQuery *query, ZelUint32 start, ZelUint32 count)
    {
        S *self = S::Of(s);
        self->Record("SendRequest(" + std::to_string(start) + "," + std::to_string(count) + ")");
        self->lastQuery = query;
        return self->forwardAnswer.load();
    }
    static ZelBool GetFieldsAdvanced(ZelSearchManagement *s, const ZelString *, ZelUint32, ZelSearchManagementFieldsCallback, void *)
    {
        S::Of(s)->Record("GetFieldsAdvanced");
        return false;
    }
    static ZelBool SendRequestAdvanced(ZelSearchManagement *s, const ZelAdvancedSearchQuery *query, ZelUint32 start, ZelUint32 count)
    {
        S *self = S::Of(s);
        self->Record("SendRequestAdvanced(" + std::to_string(start) + "," + std::to_string(count) + ")");
        self->lastAdvancedQuery = query;
        return self->forwardAnswer.load();
    }
};

using O = ScriptedSignalingOps;

// Filled by position, so the order must follow the fields of ZelSignalingServiceOps. Entries of
// the same type, such as AddCallback and RemoveCallback, would swap without a complaint from the
// compiler.
const ZelSignalingServiceOps ScriptedSignalingService::kServiceOps = {
    O::GetConnection, O::GetContactManagement, O::GetSearchManagement, O::SendChatMessage, O::CreateSession,
    O::CreateCallSession, O::CreateConferenceMember, O::CreateRoom, O::GetRoom, O::CreateSubscription,
    O::CreateConferenceDialog, O::SetAuxiliaryListener, O::SetFeccListener, O::SetIncomingCallListener,
    O::SetRoomInvitationListener, O::Ignore, O::Ignore, O::Ignore, O::Ignore, O::SetComponentProperties, O::Ignore,
    O::GetComponentManagement, O::Nothing, O::True, O::AddCallback, O::RemoveCallback, O::Services, O::SearchServices, O::True,
    O::Stop,
};
// Login and Logout have the same type, so only their position here tells them apart.
const ZelSignalingConnectionOps ScriptedSignalingService::kConnectionOps = {O::ConnectionSetListener, O::Login, O::Logout,
                                                                           O::GetUserId, O::IsSecure};
const ZelContactManagementOps ScriptedSignalingService::kContactOps = {
    O::ContactsSetListener, O::AddRosterContact, O::RemoveRosterContact, O::GetContact,
    O::GetContactFromServer, O::UpdatePresence,    O::AllowSubscriber,     O::BlockSubscriber,
};
const ZelSearchManagementOps ScriptedSignalingService::kSearchOps = {O::GetFields, O::SendRequest, O::GetFieldsAdvanced,
                                                                     O::SendRequestAdvanced};

namespace {
// Every service alive, so that a session going before its owner's stop can be forgotten.
std::mutex servicesMutex;
// Plain pointers: the constructor adds each double and the destructor takes it out, both under
// servicesMutex.
std::vector<ScriptedSignalingService *> services;
} // namespace

// Ties the four handles to this object. The service handle's owner is the header inside block_,
// which leads back here through block_.self; the other three carry this directly. The handles
// store the object's address, so the double must stay where it was built.
ScriptedSignalingService::ScriptedSignalingService()
{
    ZelRefCountedConstruct(&block_.header, KeepAlive);
    block_.self = this;
    service_ = {&block_.header, &kServiceOps};
    connection_ = {this, &kConnectionOps};
    // The contact and search handles take the table first and the owner second, the reverse of the
    // two above.
    contacts_ = {&kContactOps, this};
    search_ = {&kSearchOps, this};
    std::lock_guard<std::mutex> lock(servicesMutex);
    services.push_back(this);
}

ScriptedSignalingService::~ScriptedSignalingService()
{
    std::lock_guard<std::mutex> lock(servicesMutex);
    // The constructor put this object in the list, so find has a match and erase gets a valid
    // position.
    services.erase(std::find(services.begin(), services.end(), this));
}

// Drops the session from every living double, so that a later EndSessions does not call Stop on an
// object that is gone. It does nothing for a session no double owns.
void ForgetSession(ZelSignalingSession *session)
{
    std::lock_guard<std::mutex> lock(servicesMutex);
    for (ScriptedSignalingService *service : services) {
        // servicesMutex is taken first and a double's listenerMutex_ second. Code taking the two
        // in the opposite order could deadlock with this.
        std::lock_guard<std::recursive_mutex> owned(service->listenerMutex_);
        std::erase(service->sessions_, session);
    }
}

ScriptedSignalingService *ScriptedSignalingService::Of(ZelSignalingService *s)
{
    // Valid only because the header lies at the very start of Block, so that its address is also
    // the block's. Moving another field in front of it would break this cast.
    return reinterpret_cast<Block *>(s->owner)->self;
}
ScriptedSignalingService *ScriptedSignalingService::Of(ZelSignalingConnection *c)
{
    return static_cast<ScriptedSignalingService *>(c->owner);
}
ScriptedSignalingService *ScriptedSignalingService::Of(ZelContactManagement *c)
{
    return static_cast<ScriptedSignalingService *>(c->owner);
}
ScriptedSignalingService *ScriptedSignalingService::Of(ZelSearchManagement *s)
{
    return static_cast<ScriptedSignalingService *>(s->owner);
}

int ScriptedSignalingService::Uses()
{
    // The client changes the count from its own threads through the reference block, so the plain
    // integer is read atomically. One is taken off for the double itself: a count of 3 reads as 2
    // uses.
    return std::atomic_ref<ZelInt32>(block_.header.refCount).load() - 1;
}

void ScriptedSignalingService::Record(std::string call)
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    calls_.push_back(std::move(call));
}

// Returns a copy, so a test can walk through it while other threads go on recording.
std::vector<std::string> ScriptedSignalingService::Calls()
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    return calls_;
}

// Picks the records by the text "Listener", with a capital. That matches
// "connection.SetListener(set)" and "SetFeccListener(null)" but not "other listener", the record
// of the ignored setters.
std::vector<std::string> ScriptedSignalingService::ListenerCalls()
{
    std::vector<std::string> out;
    for (const std::string &c : Calls())
        if (c.find("Listener") != std::string::npos) out.push_back(c);
    return out;
}

void ScriptedSignalingService::ClearCalls()
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    calls_.clear();
}

bool ScriptedSignalingService::HasConnectionListener()
{
    std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
    return connectionListener_ != nullptr;
}

bool ScriptedSignalingService::HasContactListener()
{
    std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
    return contactListener_ != nullptr;
}

// Adds up six comparisons, each 0 or 1, so the result runs from 0 to 6. Setters that go to Ignore
// store nothing and are not counted.
int ScriptedSignalingService::ListenersSet()
{
    std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
    return (connectionListener_ != nullptr) + (contactListener_ != nullptr) + (auxiliaryListener_ != nullptr) +
           (feccListener_ != nullptr) + (callListener_ != nullptr) + (invitationListener_ != nullptr);
}

// A session is listed once however often it is handed out, so one stop of the service stops it
// once. FireIncomingCall calls this with listenerMutex_ already held, which works because the
// mutex is recursive.
void ScriptedSignalingService::Own(ZelSignalingSession *session)
{
    std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
    if (std::find(sessions_.begin(), sessions_.end(), session) == sessions_.end()) sessions_.push_back(session);
}

// Lets one double stand for several services made in turn. If the previous one is not stopped yet,
// its stop is still to come and is counted in stopsOwed_. Made, Made, Stop, Stop: the second Made
// raises the debt to 1, the first Stop pays it and ends nothing, the second ends the sessions.
// With Made, Stop, Made no debt arises.
ZelSignalingService *ScriptedSignalingService::Made()
{
    {
        std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
        if (made_ > 0 && !madeStopped_) ++stopsOwed_;
        ++made_;
        madeStopped_ = false;
    }
    // The use given to the caller, which it has to release.
    ZelSignalingServiceRetain(&service_);
    return &service_;
}

void ScriptedSignalingService::EndSessions()
{
    std::vector<ZelSignalingSession *> owned;
    {
        // Taken while no delivery runs: none starts after this.
        std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
        if (stopsOwed_ > 0) {
            --stopsOwed_; // an earlier service's stop: the one handed out since goes on
            return;
        }
        // Two flags, because they are cleared at different points: Made clears madeStopped_ for
        // the next service handed out, while Login clears stopped_ so that deliveries resume.
        madeStopped_ = true;
        stopped_ = true;
        // The swap empties the list, so a second stop does not stop the same sessions again.
        owned.swap(sessions_);
    }
    // Outside the listener lock: a session calls its listener under a lock of its own, and that
    // listener may call into this service.
    for (ZelSignalingSession *session : owned) session->ops->Stop(session);
}

bool ScriptedSignalingService::Stopped()
{
    std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
    return stopped_;
}

void ScriptedSignalingService::Post(std::function<void()> job) { script_.Post(std::move(job)); }

bool ScriptedSignalingService::Drain() { return script_.Drain(); }

void ScriptedSignalingService::SetSearchServices(unsigned type, std::vector<std::string> names)
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    searchServices_[type] = std::move(names);
}

// The fields show up only through SearchServices, and only once SetSearchServices has named
// services for the same type.
void ScriptedSignalingService::SetSearchServiceFields(unsigned type, std::vector<std::pair<std::string, unsigned>> fields)
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    searchFields_[type] = std::move(fields);
}

std::string ScriptedSignalingService::LastPresence()
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    return lastPresence_;
}

std::string ScriptedSignalingService::ComponentProperties()
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    return componentProperties_;
}

std::string ScriptedSignalingService::CreatedRoomProperties()
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    return createdRoomProperties_;
}

// Replaces the list without telling anyone; FireServicesChanged is what makes clients ask again.
void ScriptedSignalingService::SetRoomServices(std::vector<std::string> names)
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    roomServices_ = std::move(names);
}

// The callbacks are copied and then called with neither lock held, so one may add or remove
// callbacks or ask for Services. callsMutex_ is not recursive, and holding it here would deadlock
// such a call.
void ScriptedSignalingService::FireServicesChanged(bool more)
{
    Post([this, more] {
        std::vector<std::pair<void *, void *>> callbacks;
        {
            std::lock_guard<std::recursive_mutex> stop(listenerMutex_);
            if (stopped_) return;
        }
        {
            std::lock_guard<std::mutex> lock(callsMutex_);
            callbacks = servicesChanged_;
        }
        // The form the XMPP service calls: no vectors, `more` false once the discovery is done.
        for (auto [callback, data] : callbacks)
            reinterpret_cast<ZelSignalingServicesChangedCallback>(callback)(&service_, nullptr, nullptr, more, data);
    });
}

int ScriptedSignalingService::ServicesChangedCallbacks()
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    return int(servicesChanged_.size());
}

// The stop state and the listener are looked at when the job runs, not when it is posted. A
// listener cleared or a service stopped in between therefore gets nothing. The call is made under
// listenerMutex_, which is what lets a setter or a stop on another thread wait for it.
void ScriptedSignalingService::FireLoginComplete(int result)
{
    Post([this, result] {
        std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
        if (!stopped_ && connectionListener_ != nullptr) (*connectionListener_)->LoginComplete(connectionListener_, &connection_, result);
    });
}

void ScriptedSignalingService::FireLogoutComplete(int reason)
{
    Post([this, reason] {
        std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
        if (!stopped_ && connectionListener_ != nullptr) (*connectionListener_)->LogoutComplete(connectionListener_, &connection_, reason);
    });
}

// The job runs later on another thread, when the caller's credentials may be gone, so it works on
// its own copy. If copying fails, nothing is posted.
void ScriptedSignalingService::FireCredentials(const ZelSignalingCredentials *credentials)
{
    auto *copy = new ZelSignalingCredentials;
    if (ZelSignalingCredentialsConstructCopy(copy, credentials) == nullptr) {
        delete copy;
        return;
    }
    Post([this, copy] {
        {
            std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
            if (!stopped_ && connectionListener_ != nullptr) (*connectionListener_)->CredentialsReceived(connectionListener_, &connection_, copy);
        }
        // Outside the listener check, so the copy is also freed when nobody was there to receive
        // it. A listener must not keep the pointer after its call.
        ZelSignalingCredentialsDestruct(copy);
        delete copy;
    });
}

void ScriptedSignalingService::FireWatchdogExpired()
{
    Post([this] {
        std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
        if (!stopped_ && connectionListener_ != nullptr) (*connectionListener_)->WatchdogExpired(connectionListener_, &connection_);
    });
}

void ScriptedSignalingService::FireConnectionStatus(int reason)
{
    Post([this, reason] {
        std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
        if (!stopped_ && connectionListener_ != nullptr)
            (*connectionListener_)->ConnectionStatusChanged(connectionListener_, &connection_, reason);
    });
}

// Either list may be null and reaches the listener as null, so it can tell a missing list from an
// empty one. Both are copied for the job, which frees them whether or not a listener was called.
void ScriptedSignalingService::FireContactsReceived(const ZelVector_ZelContact *received, const ZelVector_ZelString *removed)
{
    auto *contacts = received != nullptr ? new ZelVector_ZelContact : nullptr;
    auto *ids = removed != nullptr ? new ZelVector_ZelString : nullptr;
    if (contacts != nullptr && ZelVector_ZelContactConstructCopy(contacts, received) == nullptr) {
        delete contacts;
        // ids is allocated but not constructed yet, so it is deleted without a destruct. The
        // branch below has a constructed contacts list and must destruct it first.
        delete ids;
        return;
    }
    if (ids != nullptr && ZelVector_ZelStringConstructCopy(ids, removed) == nullptr) {
        if (contacts != nullptr) ZelVector_ZelContactDestruct(contacts);
        delete contacts;
        delete ids;
        return;
    }
    Post([this, contacts, ids] {
        {
            std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
            if (!stopped_ && contactListener_ != nullptr) (*contactListener_)->ContactsReceived(contactListener_, &contacts_, contacts, ids);
        }
        if (contacts != nullptr) ZelVector_ZelContactDestruct(contacts);
        if (ids != nullptr) ZelVector_ZelStringDestruct(ids);
        delete contacts;
        delete ids;
    });
}

void ScriptedSignalingService::FireContactUpdated(const ZelContact *contact)
{
    auto *copy = new ZelContact;
    if (ZelContactConstructCopy(copy, contact) == nullptr) {
        delete copy;
        return;
    }
    Post([this, copy] {
        {
            std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
            if (!stopped_ && contactListener_ != nullptr) (*contactListener_)->ContactUpdated(contactListener_, &contacts_, copy);
        }
        ZelContactDestruct(copy);
        delete copy;
    });
}

// Captures the id as a std::string, so the caller's buffer may go at once; id must not be null.
// The ZelString is built in the job and lives only for the listener call.
void ScriptedSignalingService::FireContactRemoved(const char *id)
{
    Post([this, text = std::string(id)] {
        ZelString s;
        if (ZelStringConstructCStr(&s, text.c_str(), ZelAllocatorGetDefault()) == nullptr) return;
        {
            std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
            if (!stopped_ && contactListener_ != nullptr) (*contactListener_)->ContactRemoved(contactListener_, &contacts_, &s);
        }
        ZelStringDestruct(&s);
    });
}

// The values are passed on as they are. One that is really an address must stay valid until the
// job has run.
void ScriptedSignalingService::FireAuxiliary1(uintptr_t a, uintptr_t b)
{
    Post([this, a, b] {
        std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
        if (!stopped_ && auxiliaryListener_ != nullptr) (*auxiliaryListener_)->Event1(auxiliaryListener_, a, b);
    });
}

void ScriptedSignalingService::FireAuxiliary2(uintptr_t a, uintptr_t b, uintptr_t c)
{
    Post([this, a, b, c] {
        std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
        if (!stopped_ && auxiliaryListener_ != nullptr) (*auxiliaryListener_)->Event2(auxiliaryListener_, a, b, c);
    });
}

// The command is not copied, so it has to outlive the job; a test can Drain before letting it go.
void ScriptedSignalingService::FireFecc(const void *command)
{
    Post([this, command] {
        std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
        if (!stopped_ && feccListener_ != nullptr) (*feccListener_)->Command(feccListener_, command);
    });
}

// Called directly and not posted, so the pointers need to last only for this call and the listener
// has finished when it returns. The three that travel as integers arrive as 0 when null.
void ScriptedSignalingService::FireRoomInvitation(ZelRoomMembership *membership, const ZelRoomProperties *properties, const ZelContact *inviter,
                                                  const char *message)
{
    std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
    if (!stopped_ && invitationListener_ != nullptr)
        (*invitationListener_)
            ->Invited(invitationListener_, membership, reinterpret_cast<uintptr_t>(properties), reinterpret_cast<uintptr_t>(inviter),
                      reinterpret_cast<uintptr_t>(message));
}

// Runs on the calling thread because the listener's verdict is the return value. The result is -1
// when the service is stopped or has no call listener; a stopped service does not take the session
// over, while one merely without a listener does.
int ScriptedSignalingService::FireIncomingCall(ZelSignalingSession *session)
{
    std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
    if (stopped_) return -1;
    // Done before the listener is called, so a stop made from inside that call already finds this
    // session in the list.
    Own(session); // the service's until its stop, as a session it made for an offer
    return callListener_ != nullptr ? (*callListener_)->SessionInitiated(callListener_, session) : -1;
}

// Answers the oldest waiting request: after requests for "x" and "y", the first call here runs the
// callback of "x". False means that none was waiting, or is the answer of Drain. Unlike the
// listener deliveries, this does not look at stopped_.
bool ScriptedSignalingService::CompleteGetContact(const ZelContact *contact, int result)
{
    PendingContact pending;
    {
        std::lock_guard<std::mutex> lock(callsMutex_);
        if (pendingContacts_.empty()) return false;
        pending = pendingContacts_.front();
        // Taken off the queue before the job is posted, so one request cannot be answered twice.
        pendingContacts_.pop_front();
    }
    Post([pending, contact, result] { pending.callback(contact, result, pending.data); });
    // The job holds the caller's contact pointer without a copy, so it is drained here before
    // control goes back to the owner of the contact.
    return Drain();
}

std::size_t ScriptedSignalingService::PendingGetContacts()
{
    std::lock_guard<std::mutex> lock(callsMutex_);
    return pendingContacts_.size();
}

} // namespace zeltest
