// Signalling doubles: a scripted signalling service with its connection, contact management and
// search management, filled into the real operation tables. Its answers are set by the test
// (Login answering 0, 1 or another code, Logout 0, 1 or 2, IsSecure), every call into it is
// recorded in order, and the listeners it was given are called from its own thread, under the
// connection's listener lock as a plug-in does. The service's reference block counts the uses the
// client holds; the double outlives them. Like a real service, it owns the call sessions it hands
// out or offers (CreateCallSession's answer, FireIncomingCall's session), and its Stop ends them
// (each session's own Stop: no listener call of theirs follows) and delivers nothing more until
// its connection logs in again (a maker's new service). A session a test keeps on its own (a
// loopback pair on the test's stack) may go before the service stops: ForgetSession, called as it
// goes, takes it out of every service that owns it.
#ifndef ZEL_TESTS_SIGNALING_TEST_SIGNALING_H
#define ZEL_TESTS_SIGNALING_TEST_SIGNALING_H

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Signaling/ZelSignalingService.h"
#include "signaling/ZelScriptThread.h"

namespace zeltest {

void ForgetSession(ZelSignalingSession *session);

class ScriptedSignalingService {
public:
    ScriptedSignalingService();
    ~ScriptedSignalingService(); // drains and joins the listener thread
    ScriptedSignalingService(const ScriptedSignalingService &) = delete;
    ScriptedSignalingService &operator=(const ScriptedSignalingService &) = delete;

    ZelSignalingService *service() { return &service_; }
    // The service handed out again by a test's maker, with the maker's use taken: the double then
    // stands for a new service. The library stops the service it made before on its own thread,
    // possibly once the new login began; that owed stop ends nothing of the new one.
    ZelSignalingService *Made();
    ZelSignalingConnection *connection() { return &connection_; }
    ZelContactManagement *contacts() { return &contacts_; }
    ZelSearchManagement *search() { return &search_; }

    // Answers.
    std::atomic<int> loginAnswer{0};
    std::atomic<int> logoutAnswer{0};
    std::atomic<bool> secure{true};
    // What the connection's GetUserId copies (none by default); set before the login.
    const ZelString *userId = nullptr;
    std::atomic<bool> forwardAnswer{true}; // AddRosterContact, RemoveRosterContact, UpdatePresence, searches
    std::atomic<bool> getContactAnswer{true};
    // Called inside Login or Logout, before they answer (a plug-in reporting at once).
    std::function<void()> duringLogin;
    std::function<void()> duringLogout;
    // What CreateRoom, GetRoom and CreateCallSession hand out (NULL by default).
    ZelRoomMembership *roomAnswer = nullptr;
    ZelSignalingSession *sessionAnswer = nullptr;

    // Every call in order: "Login", "connection.SetListener(set)", "SetRoomInvitationListener(null)",
    // "GetContactFromServer(id)", "CreateCallSession(peer)" ...
    std::vector<std::string> Calls();
    // The calls whose name holds "Listener", in order.
    std::vector<std::string> ListenerCalls();
    void ClearCalls();
    // Uses held on the reference block beyond the double's own.
    int Uses();
    bool HasConnectionListener();
    bool HasContactListener();
    int ListenersSet(); // how many of the six listeners are set
    // Stop was called, and no login since.
    bool Stopped();

    // Raised from the double's thread, in posting order; Drain waits until all have run.
    void Post(std::function<void()> job);
    bool Drain();
    void FireLoginComplete(int result);
    void FireLogoutComplete(int reason);
    void FireCredentials(const ZelSignalingCredentials *credentials); // copied first
    void FireWatchdogExpired();
    void FireConnectionStatus(int reason);
    // Either may be null; the vectors are copied first.
    void FireContactsReceived(const ZelVector_ZelContact *received, const ZelVector_ZelString *removed);
    void FireContactUpdated(const ZelContact *contact);
    void FireContactRemoved(const char *id);
    void FireAuxiliary1(uintptr_t a, uintptr_t b);
    void FireAuxiliary2(uintptr_t a, uintptr_t b, uintptr_t c);
    void FireFecc(const void *command);
    // An invitation to the membership's room, with the room's properties, the inviter and the
    // message (each may be null), raised on the caller's thread; they must live until it returns.
    void FireRoomInvitation(ZelRoomMembership *membership, const ZelRoomProperties *properties, const ZelContact *inviter,
                            const char *message);
    // The verdict of the incoming-call listener, or -1 when none is set.
    int FireIncomingCall(ZelSignalingSession *session);
    // Completes the oldest pending GetContactFromServer with the contact (may be null) and result.
    bool CompleteGetContact(const ZelContact *contact, int result);
    std::size_t PendingGetContacts();

    // The services GetServicesByFeature names for feature bit 1 (room services), by name.
    void SetRoomServices(std::vector<std::string> names);
    // The search services GetSearchServicesByType names for the type (0 users, 1 rooms, 2
    // messages); a type never set is refused.
    void SetSearchServices(unsigned type, std::vector<std::string> names);
    // The form fields (name, field type) every search service of the type shows, in order.
    void SetSearchServiceFields(unsigned type, std::vector<std::pair<std::string, unsigned>> fields);
    // The presence last given to UpdatePresence, read as a resource record: "state status";
    // "none" for a NULL presence, empty before any.
    std::string LastPresence();
    // The last CreateRoom's properties: "type=1 public=0 membersOnly=1 visitors=0 owners=a,b"
    // (owners sorted); empty before any.
    std::string CreatedRoomProperties();
    // The component properties last given, as written ("<props ...>"); empty before any.
    std::string ComponentProperties();
    // Calls every services-changed callback registered through the table (added and removed
    // NULL), from the double's thread; `more`: discovery still goes on (false: its final call).
    void FireServicesChanged(bool more = false);
    int ServicesChangedCallbacks();

    const ZelSearchQuery *lastQuery = nullptr;
    const ZelAdvancedSearchQuery *lastAdvancedQuery = nullptr;

private:
    struct PendingContact {
        ZelContactManagementGetContactCallback callback;
        void *data;
    };
    static ScriptedSignalingService *Of(ZelSignalingService *s);
    static ScriptedSignalingService *Of(ZelSignalingConnection *c);
    static ScriptedSignalingService *Of(ZelContactManagement *c);
    static ScriptedSignalingService *Of(ZelSearchManagement *s);
    static const ZelSignalingServiceOps kServiceOps;
    static const ZelSignalingConnectionOps kConnectionOps;
    static const ZelContactManagementOps kContactOps;
    static const ZelSearchManagementOps kSearchOps;
    friend struct ScriptedSignalingOps;

    void Record(std::string call);
    void Own(ZelSignalingSession *session);
    void EndSessions(); // the service's Stop
    friend void ForgetSession(ZelSignalingSession *session);

    struct Block {
        ZelRefCounted header; // first: the service handle points at it
        ScriptedSignalingService *self;
    } block_;
    ZelSignalingService service_;
    ZelSignalingConnection connection_;
    ZelContactManagement contacts_;
    ZelSearchManagement search_;

    std::mutex callsMutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> roomServices_;                 // under callsMutex_
    std::map<unsigned, std::vector<std::string>> searchServices_; // under callsMutex_
    std::map<unsigned, std::vector<std::pair<std::string, unsigned>>> searchFields_; // under callsMutex_
    std::string lastPresence_;                              // under callsMutex_
    std::string createdRoomProperties_;                     // under callsMutex_
    std::string componentProperties_;                       // under callsMutex_
    std::vector<std::pair<void *, void *>> servicesChanged_; // (callback, data), under callsMutex_
    std::deque<PendingContact> pendingContacts_;

    // Held while any listener is called and while one is replaced.
    std::recursive_mutex listenerMutex_;
    ZelSignalingConnectionListener *connectionListener_ = nullptr;
    ZelContactManagementListener *contactListener_ = nullptr;
    ZelSignalingAuxiliaryListener *auxiliaryListener_ = nullptr;
    ZelSignalingFeccListener *feccListener_ = nullptr;
    ZelSignalingIncomingCallListener *callListener_ = nullptr;
    ZelSignalingRoomInvitationListener *invitationListener_ = nullptr;
    bool stopped_ = false;                       // under listenerMutex_
    std::vector<ZelSignalingSession *> sessions_; // owned until Stop, under listenerMutex_
    int made_ = 0;          // services handed out by Made, under listenerMutex_
    bool madeStopped_ = false; // the latest of them stopped
    int stopsOwed_ = 0;     // earlier ones handed out and not stopped yet

    ScriptThread script_; // last: stopped before the tables go
};

} // namespace zeltest

#endif
