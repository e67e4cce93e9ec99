// link: zel_xmpp_plugin zel_xmpp zel_jingle zel_signaling zel_cncp zel_protocolstack zel_cstls zel_web zel_fuzztransport zel_transport zel_xml zel_base
// A logged-in user whose server is the fuzzer: the library's XMPP service signs in over the
// in-memory transport with a fixed conversation of a scripted server (plain log-in on loopback),
// then each of its own requests after the log-in (the roster, the service discovery and its
// items, the token query, the pings, the vCards, roster changes, searches) is answered with the
// input's bytes. The input is a run of steps separated by NUL bytes, each led by an operation
// byte:
//   'A' the rest answers the oldest request still unanswered, 'Z' the newest; in the answer
//       "$ID" stands for the request's id, "$FROM" for whom it was sent to, "$ME" for the user,
//       "$OCC" for where the user's last directed presence went (its nick in a room);
//   'S' the rest is sent by the server (a roster push, a subscription request, a room's
//       presence, ...), "$ME" and "$OCC" filled in;
//   'c' a contact operation: the next byte picks add, remove, fetch a vCard, allow or block a
//       subscriber, and the rest (if any) is the contact's id;
//   's' a search: the next byte picks the fields of the search or of the advanced search, or
//       either search itself, and the kind (users, rooms, messages); the rest (if any) is the
//       search service;
//   'p' the ping timer is due: the connection pings its server;
//   't' time passes: the next byte (if any) says how many seconds (1 to 40, 15 without one), and
//       every timer due on the way runs in its turn (the connection's, a room's and a
//       component's pings, the requests' time-outs);
//   'm' a component message: the next byte picks a request or a notify and its topic, the rest
//       (if any) is the component it goes to;
//   'k' a component's connectivity monitor: the next byte picks starting it (its intervals from
//       the byte), stopping it, or reporting traffic that went through or failed; the rest (if
//       any) is the component;
//   'x' conference control carried in IQs: the next byte picks a subscription to a package (and
//       its ending), a conference dialog's command (create, modify, destroy, mesh, unmesh, add a
//       user), or a conference member's join, leave, show, selection, generic data or options;
//       the rest (if any) is the peer they go to.
//   'r' a room: the next byte picks creating one with a name the service makes unique, entering
//       a known one (its discovery first), or asking the room entered last for its properties,
//       the users of a clearance, its history, the message cursors or its media route, or
//       leaving it; the rest (if any) is the room's name or id.
// A request's answer is matched by the stack to the request by its id, as a real server's is.
// The server's own requests ('S': component requests and notifies, conference control commands)
// are answered by the client; the monotonic clock is the run's own and moves only with 'p' and
// 't'. Every run logs in anew, logs out at the end and lets go of the service: the leak checker
// sees each run, and every callback that waits for an answer runs exactly once.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "Cncp/PlugIn/ZelCncpClientMember.h"
#include "Cncp/PlugIn/ZelCncpConferenceDialog.h"
#include "Cncp/PlugIn/ZelCncpSubscription.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimeInternal.h"
#include "Os/ZelTimer.h"
#include "Signaling/ZelComponentManagement.h"
#include "Signaling/ZelSearchManagement.h"
#include "Signaling/ZelRoomMembership.h"
#include "Signaling/ZelSignalingService.h"
#include "Xmpp/PlugIn/ZelXmppMembership.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "Xmpp/PlugIn/ZelXmppSignalingConnection.h"
#include "common/ZelFakeTransport.h"
#include "ZelFuzz.h"
#include "ZelFuzzFarEnd.h"
#include "ZelFuzzScript.h"

namespace {

constexpr ZelUint16 kServerPort = 5222;

// What the server side saw in this run.
struct Server : zelfuzz::ZelFuzzFarEnd {
    std::size_t scanned = 0;
    struct Request {
        std::string id, to;
    };
    std::deque<Request> pending; // the client's requests not yet answered
    std::string occupant;        // where the client's last directed presence went (its room nick)
};
Server gServer;

// The value of an attribute within a start tag.
std::string Attribute(const std::string &tag, const char *name)
{
    const std::string key = std::string(" ") + name + "=";
    const std::size_t at = tag.find(key);
    if (at == std::string::npos || at + key.size() >= tag.size()) return "";
    const char quote = tag[at + key.size()];
    const std::size_t end = tag.find(quote, at + key.size() + 1);
    return end == std::string::npos ? "" : tag.substr(at + key.size() + 1, end - at - key.size() - 1);
}

// The client's new requests (IQs of type get or set) since the last look.
void Scan()
{
    for (;;) {
        const std::size_t iq = gServer.received.find("<iq", gServer.scanned);
        const std::size_t presence = gServer.received.find("<presence", gServer.scanned);
        const std::size_t first = std::min(iq, presence);
        if (first == std::string::npos) break;
        const std::size_t close = gServer.received.find('>', first);
        if (close == std::string::npos) break;
        const std::string tag = gServer.received.substr(first, close - first);
        gServer.scanned = close + 1;
        if (first == presence) {
            const std::string to = Attribute(tag, "to");
            if (!to.empty()) gServer.occupant = to;
            continue;
        }
        const std::string type = Attribute(tag, "type");
        if (type == "get" || type == "set") gServer.pending.push_back({Attribute(tag, "id"), Attribute(tag, "to")});
    }
}

// The reference block of the stand-in session conference members join over (a static object).
ZelRefCounted gSessionRef;

// The run's monotonic clock: it stands still but for the steps that let time pass.
std::atomic<ZelTime> gNow{1000000000000LL};
ZelTime Now() { return gNow.load(std::memory_order_acquire); }

struct World {
    ZelFakeTransport fake{"TLS", "Fake TLS"};
    ZelTransportSocket *serverSocket = nullptr;
    ZelTimerManager timers{};
    World()
    {
        ZelTimeSetMonotonicSource_(&Now);
        ZelRefCountedConstruct(&gSessionRef, [](ZelRefCounted *) {});
        CHECK(ZelXmppInitialize());
        CHECK(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), fake.transport()));
        serverSocket = fake.CreateSocket(kServerPort);
        CHECK(serverSocket != nullptr);
        ZelSocketStatus status;
        CHECK(serverSocket->plugIn->Start(serverSocket, zelfuzz::FarEndReceiver<&gServer>(), &status));
        CHECK(ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetDefault()) != nullptr);
        // Only the run runs these timers (the ping step): nothing else is due within a run.
        ZelTimerManagerRegisterFirstExpiryCallback(&timers, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    }
};

// ZEL_FUZZ_TRACE=1 prints the conversation, for whoever writes seeds.
const bool gTrace = std::getenv("ZEL_FUZZ_TRACE") != nullptr;

void Deliver(World &w, const std::string &bytes)
{
    const std::size_t before = gServer.received.size();
    ZelFakeConnection *c = gServer.connection;
    if (gTrace && !bytes.empty()) std::fprintf(stderr, "S: %s\n", bytes.c_str());
    if (c != nullptr && c->peer != nullptr && !bytes.empty())
        (void)c->base.plugIn->Send(&c->base, bytes.data(), static_cast<ZelUint>(bytes.size()));
    (void)w.fake.Pump(10000);
    if (gTrace && gServer.received.size() > before) std::fprintf(stderr, "C: %s\n", gServer.received.substr(before).c_str());
    Scan();
}

void Replace(std::string &text, const std::string &from, const std::string &to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

// Time moves on by `span`, stopping at each expiry on the way: what a timer sends reaches the
// server before the next one runs. A run of timers that keep each other due ends after 256
// passes.
void Pass(World &w, ZelTime span)
{
    const ZelTime end = Now() + span;
    for (int passes = 0; passes < 256; ++passes) {
        const ZelTime next = ZelTimerManagerExecute(&w.timers, 0);
        Deliver(w, "");
        if (next == ZEL_TIME_INFINITE || next > end) break;
        if (next > Now()) gNow.store(next, std::memory_order_release);
    }
    if (end > Now()) gNow.store(end, std::memory_order_release);
    (void)ZelTimerManagerExecute(&w.timers, 0);
    Deliver(w, "");
}

const char kHeader[] = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' id='s1' "
                       "from='example.com' version='1.0'>";

// The log-in as a plain server on loopback plays it: PLAIN, success, the resource bound.
bool LogIn(World &w)
{
    Deliver(w, "");
    Deliver(w, std::string(kHeader) + "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                      "<mechanism>PLAIN</mechanism></mechanisms></stream:features>");
    Deliver(w, "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    gServer.pending.clear();
    Deliver(w, std::string(kHeader) + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
    if (gServer.pending.empty()) return false;
    const std::string id = gServer.pending.back().id;
    gServer.pending.clear();
    Deliver(w, "<iq type='result' id='" + id +
                   "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@example.com/fz</jid></bind></iq>");
    return true;
}

std::string OrDefault(const std::string &text, const char *fallback) { return text.empty() ? fallback : text; }

// The answers the run's callers heard: each request the service took is answered at most once,
// and a contact's vCard exactly once (its table's promise) by the end of the service.
struct Heard {
    std::vector<int> calls;      // per request taken, by its token (its index + 1)
    std::vector<bool> exactlyOnce;
    void *Take(bool once)
    {
        calls.push_back(0);
        exactlyOnce.push_back(once);
        return reinterpret_cast<void *>(static_cast<std::uintptr_t>(calls.size()));
    }
    void Drop() // the request was refused: no answer may come
    {
        calls.pop_back();
        exactlyOnce.pop_back();
    }
    void Answered(void *token)
    {
        const std::uintptr_t n = reinterpret_cast<std::uintptr_t>(token);
        CHECK(n >= 1 && n <= calls.size());
        CHECK(++calls[n - 1] == 1);
    }
    void CheckAllAnswered() const
    {
        for (std::size_t n = 0; n < calls.size(); ++n) CHECK(!exactlyOnce[n] || calls[n] == 1);
    }
};
Heard gHeard;

void OnVCard(const ZelContact *, ZelInt, void *data) { gHeard.Answered(data); }
void OnFields(const ZelString *, const ZelSearchFields *, void *data) { gHeard.Answered(data); }
void OnSearch(const ZelSearchQuery *, const ZelSearchResult *, void *data) { gHeard.Answered(data); }
void OnAdvancedSearch(const ZelAdvancedSearchQuery *, const ZelSearchResult *, void *data) { gHeard.Answered(data); }

void Contacts(ZelXmppService *service, unsigned which, const std::string &id)
{
    ZelContactManagement *contacts = service->iface.ops->GetContactManagement(&service->iface);
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelString jid;
    ZelStringConstructCStr(&jid, OrDefault(id, "bob@example.com").c_str(), a);
    switch (which % 5) {
    case 0:
    case 1: {
        ZelContact contact;
        if (ZelContactConstruct(&contact, &jid, a) != nullptr) {
            if (which % 5 == 0) (void)contacts->ops->AddRosterContact(contacts, &contact);
            else (void)contacts->ops->RemoveRosterContact(contacts, &contact);
            ZelContactDestruct(&contact);
        }
        break;
    }
    case 2:
        if (!contacts->ops->GetContactFromServer(contacts, &jid, OnVCard, gHeard.Take(true))) gHeard.Drop();
        break;
    case 3: contacts->ops->AllowSubscriber(contacts, &jid); break;
    default: contacts->ops->BlockSubscriber(contacts, &jid); break;
    }
    ZelStringDestruct(&jid);
}

void Search(ZelXmppService *service, unsigned which, const std::string &to)
{
    ZelSearchManagement *search = service->iface.ops->GetSearchManagement(&service->iface);
    if (search == nullptr) return;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelString jid;
    ZelStringConstructCStr(&jid, OrDefault(to, "search.example.com").c_str(), a);
    const auto type = static_cast<ZelSearchType>((which >> 2) % 3);
    switch (which % 4) {
    case 0:
        if (!search->ops->GetFields(search, &jid, OnFields, gHeard.Take(false))) gHeard.Drop();
        break;
    case 1:
        if (!search->ops->GetFieldsAdvanced(search, &jid, type, OnFields, gHeard.Take(false))) gHeard.Drop();
        break;
    case 3: { // the advanced search: a field's value, the service's fields asked for first
        ZelAdvancedSearchField field;
        CHECK(ZelAdvancedSearchFieldConstruct(&field, "name", "weekly", a) != nullptr);
        ZelAdvancedSearchFind find;
        CHECK(ZelAdvancedSearchFindConstructFromField(&find, &field, a) != nullptr);
        ZelAdvancedSearchFieldDestruct(&field);
        ZelAdvancedSearchQuery query;
        if (ZelAdvancedSearchQueryConstruct(&query, &jid, &find, nullptr, nullptr, type, OnAdvancedSearch, gHeard.Take(false), a) != nullptr) {
            if (!search->ops->SendRequestAdvanced(search, &query, 0, 20)) gHeard.Drop();
            ZelAdvancedSearchQueryDestruct(&query);
        }
        ZelAdvancedSearchFindDestruct(&find);
        break;
    }
    default: {
        ZelVector_ZelPair_ZelString__ZelString fields;
        ZelVector_ZelPair_ZelString__ZelStringConstruct(&fields, a);
        ZelPair_ZelString__ZelString pair;
        ZelStringConstructCStr(&pair.first, "first", a);
        ZelStringConstructCStr(&pair.second, "Bob", a);
        CHECK(ZelVector_ZelPair_ZelString__ZelStringPushBack(&fields, &pair));
        ZelStringDestruct(&pair.first);
        ZelStringDestruct(&pair.second);
        ZelSearchQuery query;
        if (ZelSearchQueryConstruct(&query, &jid, &fields, type, OnSearch, gHeard.Take(false)) != nullptr) {
            if (!search->ops->SendRequest(search, &query, 0, 20)) gHeard.Drop();
            ZelSearchQueryDestruct(&query);
        }
        ZelVector_ZelPair_ZelString__ZelStringDestruct(&fields);
        break;
    }
    }
    ZelStringDestruct(&jid);
}

// A room listener that hears everything and does nothing.
#define QUIET(...) [](ZelRoomMembershipListener *, ZelRoomMembership *, ##__VA_ARGS__) {}
const ZelRoomMembershipListenerOps kRoomListenerOps = {
    QUIET(ZelInt), QUIET(ZelInt), QUIET(ZelInt), QUIET(ZelInt),
    QUIET(const ZelVector_ZelOccupant *, const ZelVector_ZelOccupant *, const ZelVector_ZelOccupant *),
    QUIET(const ZelOccupant *, ZelContactPresenceState, const ZelString *), QUIET(const ZelString *),
    QUIET(const ZelChatMessage *, ZelBool, ZelBool *), QUIET(const ZelOccupant *, ZelInt64), QUIET(const ZelOccupant *, ZelUint32),
    QUIET(const void *, const void *), QUIET(), QUIET(const ZelCapabilities *), QUIET(const ZelCapabilities *),
    QUIET(const ZelReflectorInfo *), QUIET(), QUIET(ZelInt), QUIET(ZelInt),
    QUIET(const ZelVector_ZelMemberInfo *, const ZelVector_ZelMemberInfo *, const ZelVector_ZelString *),
    QUIET(const ZelString *, const ZelSourceShowParameters *), QUIET(const ZelString *), QUIET(const char *, const char *, ZelSizeT), QUIET(),
    [](ZelRoomMembershipListener *, ZelRoomMembership *) -> ZelInt64 { return 0; }, QUIET(ZelBool, ZelInt), QUIET(ZelInt),
    QUIET(const ZelRoomProperties *),
};
#undef QUIET
ZelRoomMembershipListener gRoomListener = &kRoomListenerOps;

void OnRoomResult(ZelInt, void *data) { gHeard.Answered(data); }
void OnRoomProperties(const ZelRoomProperties *, ZelInt, void *data) { gHeard.Answered(data); }
void OnClearance(ZelUint32, const ZelVector_ZelString *, ZelInt, void *data) { gHeard.Answered(data); }
void OnHistory(const ZelVector_ZelChatMessage *, ZelInt64, ZelInt, void *data) { gHeard.Answered(data); }
void OnCursors(const ZelXmppMembershipCursor *, ZelSizeT, ZelInt, void *data) { gHeard.Answered(data); }

// The rooms of a run, each with the run's reference.
struct Rooms {
    std::vector<ZelRoomMembership *> all;
    void Clear()
    {
        for (ZelRoomMembership *room : all) {
            (void)room->ops->Leave(room);
            room->ops->Shutdown(room);
            ZelRoomMembershipRelease(room);
        }
        all.clear();
    }
    ~Rooms() { Clear(); }
};

void Room(ZelXmppService *service, Rooms &rooms, unsigned which, const std::string &name)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelString text;
    switch (which % 9) {
    case 0: { // a new room, named by the service when it makes names unique
        ZelStringConstructCStr(&text, name.c_str(), a);
        ZelString muc;
        ZelStringConstructCStr(&muc, "muc.example.com", a);
        ZelRoomMembership *room = service->iface.ops->CreateRoom(&service->iface, &text, nullptr, (which & 8) ? &muc : nullptr, nullptr, nullptr);
        ZelStringDestruct(&muc);
        ZelStringDestruct(&text);
        if (room == nullptr) return;
        rooms.all.push_back(room);
        (void)room->ops->Create(room, &gRoomListener);
        return;
    }
    case 1: { // a known room
        ZelStringConstructCStr(&text, OrDefault(name, "room@muc.example.com").c_str(), a);
        ZelRoomMembership *room = service->iface.ops->GetRoom(&service->iface, &text, nullptr, nullptr);
        ZelStringDestruct(&text);
        if (room == nullptr) return;
        rooms.all.push_back(room);
        (void)room->ops->Enter(room, &gRoomListener);
        return;
    }
    default: break;
    }
    if (rooms.all.empty()) return;
    ZelRoomMembership *room = rooms.all.back();
    switch (which % 9) {
    case 2:
        if (!room->ops->GetProperties(room, OnRoomProperties, gHeard.Take(false))) gHeard.Drop();
        break;
    case 3: // member, moderator, admin, owner, or a clearance out of range
        if (!room->ops->GetUsersByClearance(room, ZEL_ROOMCLEARANCE_MEMBER + (which >> 3) % 5, reinterpret_cast<void *>(OnClearance),
                                            gHeard.Take(false)))
            gHeard.Drop();
        break;
    case 4: {
        const ZelRoomHistoryQuery query = {static_cast<ZelInt32>((which >> 3) & 1), (which & 16) ? 1700000000000000000LL : 5, 10, 10};
        if (!room->ops->GetHistory(room, &query, OnHistory, gHeard.Take(false))) gHeard.Drop();
        break;
    }
    case 5:
        if (!room->ops->GetMessageCursor(room, reinterpret_cast<void *>(OnCursors), gHeard.Take(false))) gHeard.Drop();
        break;
    case 6: {
        ZelRoomProperties properties;
        if (ZelRoomPropertiesConstruct(&properties, a) != nullptr) {
            if (!room->ops->SetProperties(room, &properties, OnRoomResult, gHeard.Take(false))) gHeard.Drop();
            ZelRoomPropertiesDestruct(&properties);
        }
        break;
    }
    case 7: (void)room->ops->AcquireMediaRoute(room, nullptr, nullptr); break; // the room's conference asked for
    default: (void)room->ops->Leave(room); break;
    }
}

constexpr ZelTime kSecond = 1000000000;

// The component listener: requests are answered with their message unless their topic asks for a
// refusal; replies and acknowledgements are the answers the run's messages wait for.
bool Refused(const ZelString *topic) { return ZelStringCStr(topic) != nullptr && std::strncmp(ZelStringCStr(topic), "refuse", 6) == 0; }
const ZelComponentManagementListenerCallbacks kComponentCallbacks = {
    [](ZelComponentManagementListener *, const ZelRemoteComponent *component) { CHECK(component != nullptr); },
    nullptr,
    [](ZelComponentManagementListener *, const ZelRemoteComponent *component, ZelBool) { CHECK(component != nullptr); },
    [](ZelComponentManagementListener *, const ZelString *, const ZelString *topic, const ZelString *message, ZelString *reply) -> ZelBool {
        return !Refused(topic) && ZelStringAssign(reply, message) != nullptr;
    },
    [](ZelComponentManagementListener *, const ZelString *, const ZelString *topic, const ZelString *) -> ZelBool { return !Refused(topic); },
    [](ZelComponentManagementListener *, const ZelString *, const ZelString *, ZelBool success, const ZelString *reply, void *data) {
        CHECK(!success || reply != nullptr);
        gHeard.Answered(data);
    },
    [](ZelComponentManagementListener *, const ZelString *, const ZelString *, ZelBool, void *data) { gHeard.Answered(data); },
};
ZelComponentManagementListener gComponentListener = {&kComponentCallbacks};

// A request or a notify to a component, on a topic the byte picks.
void Message(ZelXmppService *service, unsigned which, const std::string &to)
{
    static const char *const kTopics[] = {"status", "refuse", "", "config/a b"};
    ZelComponentManagement *cm = &service->componentManagement.base;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelString jid, topic, message;
    ZelStringConstructCStr(&jid, OrDefault(to, "svc.example.com").c_str(), a);
    ZelStringConstructCStr(&topic, kTopics[(which >> 1) % 4], a);
    ZelStringConstructCStr(&message, (which & 8) ? "<x>&amp;</x>" : "hello", a);
    void *token = gHeard.Take(true);
    const bool sent = (which & 1) ? cm->plugIn->SendNotify(cm, &jid, &topic, &message, token) : cm->plugIn->SendRequest(cm, &jid, &topic, &message, token);
    if (!sent) gHeard.Drop();
    ZelStringDestruct(&message);
    ZelStringDestruct(&topic);
    ZelStringDestruct(&jid);
}

// A component's monitor: started (short interval 1 to 8 s, the long one 2 to 4 times that),
// stopped, or told of traffic (through, failed, or a status it does not know).
void Monitor(ZelXmppService *service, unsigned which, const std::string &id)
{
    ZelComponentManagement *cm = &service->componentManagement.base;
    ZelString jid;
    ZelStringConstructCStr(&jid, OrDefault(id, "svc.example.com").c_str(), ZelAllocatorGetDefault());
    switch (which % 4) {
    case 0: {
        const ZelTime shortInterval = (1 + (which >> 2) % 8) * kSecond;
        const ZelXmppMonitoringIntervals intervals = {shortInterval, shortInterval * (2 + (which >> 5) % 3)};
        (void)cm->plugIn->StartMonitoring(cm, &jid, &intervals);
        break;
    }
    case 1: (void)cm->plugIn->StopMonitoring(cm, &jid); break;
    case 2: (void)cm->plugIn->ConnectivityUpdate(cm, &jid, 0); break;
    default: (void)cm->plugIn->ConnectivityUpdate(cm, &jid, (which & 4) ? 7 : 1); break;
    }
    ZelStringDestruct(&jid);
}

// A run's token as a text ("t" and its number) and back: conference dialogs report a command's
// outcome with the texts it was sent with.
std::string TokenText(void *token) { return "t" + std::to_string(reinterpret_cast<std::uintptr_t>(token)); }
void AnsweredText(const char *text)
{
    CHECK(text != nullptr && text[0] == 't');
    gHeard.Answered(reinterpret_cast<void *>(static_cast<std::uintptr_t>(std::strtoul(text + 1, nullptr, 10))));
}
void AnsweredText(const ZelString *text) { AnsweredText(ZelStringCStr(text)); }

// A conference dialog's listener: each command is answered once.
ZelCncpConferenceDialogListener gDialogListener = {
    [](ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, ZelUint, const ZelConferenceDescription *d, const char *) { AnsweredText(&d->id); },
    [](ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, ZelUint, const ZelString *id) { AnsweredText(id); },
    [](ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, const ZelString *id) { AnsweredText(id); },
    [](ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, ZelUint, const ZelString *, const ZelString *, const ZelString *,
       const ZelString *, const ZelString *meshId) { AnsweredText(meshId); },
    [](ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, ZelUint, const ZelString *, const ZelString *, const ZelString *,
       const ZelString *, const ZelString *meshId) { AnsweredText(meshId); },
    [](ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, ZelUint, const char *, const char *resource) { AnsweredText(resource); },
    [](ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, const char *conf, const char *resource) {
        CHECK(conf != nullptr && resource != nullptr);
    },
    [](ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, const char *conf, const char *resource) {
        CHECK(conf != nullptr && resource != nullptr);
    },
};

// A subscription's listener: the event texts are read to their end.
ZelCncpSubscriptionListener gSubscriptionListener = {
    [](ZelCncpSubscriptionListener *, ZelCncpSubscription *, const char *resource, const char *event) -> ZelUint32 {
        CHECK(resource != nullptr && event != nullptr);
        return static_cast<ZelUint32>(std::strlen(event) % 4);
    },
    [](ZelCncpSubscriptionListener *, ZelCncpSubscription *, ZelBool) {},
    [](ZelCncpSubscriptionListener *, ZelCncpSubscription *, ZelUint32) {},
};

// A member's listener: every member it hears of has an id, the join is answered at most once,
// and the membership ends at most once (left on its own leave, or ended by the server's).
void CheckMembers(const ZelVector_ZelMemberInfo *v)
{
    for (const ZelMemberInfo *m = v->begin; m != v->end; ++m) CHECK(ZelStringLength(&m->id) != 0);
}
int gJoinAnswers = 0, gMemberEnds = 0;
ZelCncpClientMemberListener gMemberListener = {
    [](ZelCncpClientMemberListener *, ZelCncpClientMember *, ZelUint32) { CHECK(++gJoinAnswers == 1); },
    [](ZelCncpClientMemberListener *, ZelCncpClientMember *, ZelBool) { CHECK(++gMemberEnds == 1); },
    [](ZelCncpClientMemberListener *, ZelCncpClientMember *, ZelUint32) { CHECK(++gMemberEnds == 1); },
    [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *j) { CheckMembers(j); },
    [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *j, const ZelVector_ZelMemberInfo *u,
       const ZelVector_ZelMemberInfo *l) {
        CheckMembers(j);
        CheckMembers(u);
        CheckMembers(l);
    },
    [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelString *first, ZelSizeT n) { CHECK(n == 0 || first != nullptr); },
    [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelVector_ZelMeshInfo *) {},
    [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const ZelVector_ZelMeshInfo *, const ZelVector_ZelMeshInfo *,
       const ZelVector_ZelString *) {},
    [](ZelCncpClientMemberListener *, ZelCncpClientMember *, const char *, const char *, const char *protocol, const char *content) {
        CHECK(protocol != nullptr && content != nullptr);
    },
    nullptr,
};

// The session a conference member joins over: a stand-in that names its dialog and the service.
ZelXmppService *gSessionService = nullptr;
const ZelSignalingSessionOps kSessionOps = [] {
    ZelSignalingSessionOps ops{};
    ops.GetDialogId = [](ZelSignalingSession *, ZelString *out, ZelBool) -> ZelBool { return ZelStringAssignCStr(out, "sess-1") != nullptr; };
    ops.GetService = [](ZelSignalingSession *) -> ZelSignalingService * { return &gSessionService->iface; };
    return ops;
}();
ZelSignalingSession gSession = {&gSessionRef, &kSessionOps};

// The run's conference control: its subscriptions, conference dialog and member, let go of at
// the end of the run.
struct Control {
    std::vector<ZelCncpSubscription *> subscriptions;
    ZelCncpConferenceDialog *dialog = nullptr;
    ZelCncpClientMember *member = nullptr;

    void Clear()
    {
        for (ZelCncpSubscription *s : subscriptions) {
            (void)ZelCncpSubscriptionUnsubscribe(s);
            ZelCncpSubscriptionRelease(s);
        }
        subscriptions.clear();
        if (dialog != nullptr) ZelCncpConferenceDialogRelease(dialog);
        dialog = nullptr;
        if (member != nullptr) {
            (void)ZelCncpClientMemberLeave(member);
            ZelCncpClientMemberRelease(member);
        }
        member = nullptr;
    }
    ~Control() { Clear(); }

    void Step(ZelXmppService *service, unsigned which, const std::string &to)
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        const std::string peer = OrDefault(to, "refl.example.com");
        switch (which % 16) {
        case 0: { // a subscription to a package for a conference
            static const char *const kPackages[] = {"participant", "selectedParticipant", "mesh", "x-unknown"};
            ZelVector_ZelString resources;
            ZelStringVectorConstruct(&resources, a);
            ZelString resource;
            ZelStringConstructCStr(&resource, "conf-1", a);
            (void)ZelVector_ZelStringPushBack(&resources, &resource);
            ZelStringDestruct(&resource);
            ZelCncpSubscription *s = ZelXmppServiceCreateCncpSubscription(service, peer.c_str(), kPackages[(which >> 4) % 4], &resources,
                                                                          &gSubscriptionListener);
            ZelVector_ZelStringDestruct(&resources);
            if (s == nullptr) return;
            subscriptions.push_back(s);
            (void)ZelCncpSubscriptionSubscribe(s);
            return;
        }
        case 1:
            if (!subscriptions.empty()) (void)ZelCncpSubscriptionUnsubscribe(subscriptions.back());
            return;
        case 2: case 3: case 4: case 5: case 6: case 7: break;
        case 8: // a member of a conference joins (once a run)
            if (member != nullptr) return;
            gSessionService = service;
            member = ZelXmppServiceCreateCncpClientMember(service, &gSession, peer.c_str(), "conf-1", (which & 16) ? "mesh-1" : nullptr);
            if (member == nullptr) return;
            if ((which >> 5) & 1) (void)ZelCncpClientMemberSetDisplayText(member, "Alice");
            if ((which >> 6) & 1) (void)ZelCncpClientMemberSetGhostMode(member, (which >> 7) & 1);
            (void)ZelCncpClientMemberJoin(member, &gMemberListener);
            return;
        default: Member(which); return;
        }
        if (dialog == nullptr) {
            ZelString jid;
            ZelStringConstructCStr(&jid, peer.c_str(), a);
            dialog = ZelXmppServiceCreateCncpConferenceDialog(service, &jid, &gDialogListener);
            ZelStringDestruct(&jid);
            if (dialog == nullptr) return;
        }
        void *token = gHeard.Take(true);
        const std::string text = TokenText(token);
        ZelString t, name, node;
        ZelStringConstructCStr(&t, text.c_str(), a);
        ZelStringConstructCStr(&name, "Weekly", a);
        ZelStringConstructCStr(&node, "node-2", a);
        bool sent = false;
        switch (which % 16) {
        case 2: {
            ZelConferenceDescription description;
            if (ZelConferenceDescriptionConstruct(&description, text.c_str(), a) != nullptr) {
                if ((which >> 4) & 1) {
                    description.hasName = ZelStringAssign(&description.name, &name) != nullptr;
                }
                sent = ZelCncpConferenceDialogCreateConference(dialog, &description);
                ZelConferenceDescriptionDestruct(&description);
            }
            break;
        }
        case 3: sent = ZelCncpConferenceDialogModifyConference(dialog, &t, &name); break;
        case 4: sent = ZelCncpConferenceDialogDestroyConference(dialog, &t); break;
        case 5: sent = ZelCncpConferenceDialogMesh(dialog, &name, &node, &name, &node, &t); break;
        case 6: sent = ZelCncpConferenceDialogUnmesh(dialog, &name, &node, &name, &node, &t); break;
        default: sent = ZelCncpConferenceDialogAddUser(dialog, &name, &t, &node); break;
        }
        if (!sent) gHeard.Drop();
        for (ZelString *x : {&t, &name, &node}) ZelStringDestruct(x);
    }

    // The member's commands: leave, show or hide a source, the selection, generic data, options.
    void Member(unsigned which)
    {
        if (member == nullptr) return;
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelString source;
        ZelStringConstructCStr(&source, "bob-cam", a);
        ZelSourceShowParameters parameters{};
        parameters.windowWidth = 640;
        parameters.windowHeight = 360;
        parameters.framesPerSec = 30;
        switch (which % 16) {
        case 9: (void)ZelCncpClientMemberLeave(member); break;
        case 10:
            switch ((which >> 4) % 3) {
            case 0: (void)ZelCncpClientMemberShowSource(member, &source, (which & 64) ? &parameters : nullptr); break;
            case 1: (void)ZelCncpClientMemberSetSourceAuto(member, &source); break;
            default: (void)ZelCncpClientMemberHideSource(member, &source); break;
            }
            break;
        case 11: (void)ZelCncpClientMemberSetAudioCount(member, (which >> 4) % 5); break;
        case 12: {
            const ZelUint32 ids[] = {0, 1, 200};
            const ZelBool on[] = {true, false, true};
            (void)ZelCncpClientMemberSetVideoGenerations(member, ids, on, (which >> 4) & 1, &parameters, 3, (which >> 5) & 1);
            break;
        }
        case 13:
            (void)ZelCncpClientMemberSetSelfViewPolicy(member, (which >> 4) % 3);
            (void)ZelCncpClientMemberSetDynamicViewPolicy(member, (which >> 6) & 1);
            break;
        case 14: (void)ZelCncpClientMemberSendGenericData(member, (which & 16) ? "me" : nullptr, "bob", "fecc", "<pan dir='left'/>"); break;
        default: {
            ZelMemberOptions options;
            ZelMemberUpdateConstruct(&options);
            options.hasRecording = true;
            options.recording = (which >> 4) & 1;
            options.hasHidden = (which >> 5) & 1;
            options.hidden = true;
            (void)ZelCncpClientMemberUpdateOptions(member, &options);
            break;
        }
        }
        ZelStringDestruct(&source);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static World world;
    gServer = Server{};
    gHeard = Heard{};
    gJoinAnswers = 0;
    gMemberEnds = 0;
    world.fake.nextPort = 40000;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelUri uri;
    CHECK(ZelUriConstructFromString(&uri, "xmpp://127.0.0.1:5222", a) != nullptr);
    ZelSignalingCredentials credentials;
    CHECK(ZelSignalingCredentialsConstruct(&credentials, "alice@example.com", "Pw-9f3Kq", ZEL_SIGNALINGCREDENTIALSTYPE_Password, "fuzz-app",
                                           a) != nullptr);
    // The stack dials from a socket of the in-memory transport.
    ZelVector_ZelTransportAddress sockets;
    ZelVector_ZelTransportAddressConstruct(&sockets, a);
    ZelTransportAddress local;
    ZelSocketAddress any{};
    any.ip.family = ZEL_IPADDRESSFAMILY_IPV4;
    any.ip.address[0] = 127;
    any.ip.address[3] = 1;
    CHECK(ZelTransportAddressConstructFromSocketAddress(&local, world.fake.transport(), &any) != nullptr);
    CHECK(ZelVector_ZelTransportAddressPushBack(&sockets, &local));
    ZelTransportAddressDestruct(&local);
    ZelXmppService *service = ZelXmppServiceConstructWithSockets(&uri, nullptr, &credentials, nullptr, &sockets, "TesmoUser",
                                                                 ZEL_XMPPSERVICEROLE_Client, &world.timers, a);
    ZelVector_ZelTransportAddressDestruct(&sockets);
    ZelSignalingCredentialsDestruct(&credentials);
    ZelUriDestruct(&uri);
    CHECK(service != nullptr);
    service->connection.allowPlainOnLoopback = true;
    CHECK(ZelXmppServiceSetResource(service, "fz"));
    CHECK(ZelXmppServiceStart(service));
    CHECK(service->connectionIface.ops->Login(&service->connectionIface) == 0);
    CHECK(LogIn(world));
    CHECK(ZelXmppSignalingConnectionGetLocalJid(&service->connection) != nullptr); // logged in

    CHECK(ZelComponentManagementSetListener(&service->componentManagement.base, &gComponentListener));
    Rooms rooms;
    Control control;
    zelfuzz::Steps steps(data, size, 32);
    char op = 0;
    std::string rest;
    while (steps.Next(&op, &rest)) {
        switch (op) {
        case 'A':
        case 'Z': {
            if (gServer.pending.empty()) break;
            const Server::Request r = op == 'A' ? gServer.pending.front() : gServer.pending.back();
            if (op == 'A') gServer.pending.pop_front();
            else gServer.pending.pop_back();
            Replace(rest, "$ID", r.id);
            Replace(rest, "$FROM", OrDefault(r.to, "example.com"));
            Replace(rest, "$ME", "alice@example.com/fz");
            Replace(rest, "$OCC", OrDefault(gServer.occupant, "room@muc.example.com/nick"));
            Deliver(world, rest);
            break;
        }
        case 'S':
            Replace(rest, "$ME", "alice@example.com/fz");
            Replace(rest, "$OCC", OrDefault(gServer.occupant, "room@muc.example.com/nick"));
            Deliver(world, rest);
            break;
        case 'c':
            Contacts(service, rest.empty() ? 0 : static_cast<unsigned char>(rest[0]), rest.empty() ? "" : rest.substr(1));
            Deliver(world, "");
            break;
        case 's':
            Search(service, rest.empty() ? 0 : static_cast<unsigned char>(rest[0]), rest.empty() ? "" : rest.substr(1));
            Deliver(world, "");
            break;
        case 'r':
            Room(service, rooms, rest.empty() ? 0 : static_cast<unsigned char>(rest[0]), rest.empty() ? "" : rest.substr(1));
            Deliver(world, "");
            break;
        case 'p':
            (void)ZelTimerStart(&service->connection.pingTimer, 1); // a nanosecond from now (0 is no time)
            Pass(world, 1);
            break;
        case 't': Pass(world, (rest.empty() ? 15 : 1 + static_cast<unsigned char>(rest[0]) % 40) * kSecond); break;
        case 'm':
            Message(service, rest.empty() ? 0 : static_cast<unsigned char>(rest[0]), rest.empty() ? "" : rest.substr(1));
            Deliver(world, "");
            break;
        case 'k':
            Monitor(service, rest.empty() ? 0 : static_cast<unsigned char>(rest[0]), rest.empty() ? "" : rest.substr(1));
            Deliver(world, "");
            break;
        case 'x':
            control.Step(service, rest.empty() ? 0 : static_cast<unsigned char>(rest[0]), rest.empty() ? "" : rest.substr(1));
            Deliver(world, "");
            break;
        default: break;
        }
    }

    // The user leaves the rooms and logs out; what still waits for an answer is ended with the
    // service.
    control.Clear();
    rooms.Clear();
    (void)service->connectionIface.ops->Logout(&service->connectionIface);
    Deliver(world, "</stream:stream>");
    ZelXmppServiceStop(service);
    (void)world.fake.Pump(10000);
    ZelXmppServiceRemoveReference(service);
    (void)world.fake.Pump(10000);
    gHeard.CheckAllAnswered();
    while (!world.fake.connections.empty()) world.fake.Forget(world.fake.connections.back());
    gServer.connection = nullptr;
    return 0;
}
