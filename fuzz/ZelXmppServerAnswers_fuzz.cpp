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
//   'r' a room: the next byte picks creating one with a name the service makes unique, entering
//       a known one (its discovery first), or asking the room entered last for its properties,
//       the users of a clearance, its history, the message cursors or its media route, or
//       leaving it; the rest (if any) is the room's name or id.
// A request's answer is matched by the stack to the request by its id, as a real server's is.
// Every run logs in anew, logs out at the end and lets go of the service: the leak checker sees
// each run, and every callback that waits for an answer runs exactly once.
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelTimer.h"
#include "Signaling/ZelSearchManagement.h"
#include "Signaling/ZelRoomMembership.h"
#include "Signaling/ZelSignalingService.h"
#include "Xmpp/PlugIn/ZelXmppMembership.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "Xmpp/PlugIn/ZelXmppSignalingConnection.h"
#include "common/ZelFakeTransport.h"
#include "ZelFuzz.h"

namespace {

constexpr ZelUint16 kServerPort = 5222;

// What the server side saw in this run.
struct Server {
    ZelFakeConnection *connection = nullptr;
    std::string received; // everything the client sent
    std::size_t scanned = 0;
    struct Request {
        std::string id, to;
    };
    std::deque<Request> pending; // the client's requests not yet answered
    std::string occupant;        // where the client's last directed presence went (its room nick)
};
Server gServer;

void *NewConnection(ZelTransportReceiver *, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
{
    gServer.connection = ZelFakeTransport::Connection(c);
    return &gServer;
}
void StartComplete(ZelTransportReceiver *, ZelTransportSocket *, ZelBool, ZelSocketStatus) {}
void ConnectComplete(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelBool, ZelSocketStatus) {}
void ConnectionClosed(ZelTransportReceiver *, ZelTransportConnection *c, void *, ZelSocketStatus)
{
    if (gServer.connection == ZelFakeTransport::Connection(c)) gServer.connection = nullptr;
}
void ProcessData(ZelTransportReceiver *, ZelTransportConnection *, void *, const ZelUint8 *bytes, ZelUint length, ZelBool,
                 const ZelSocketPacketInfo *)
{
    gServer.received.append(reinterpret_cast<const char *>(bytes), length);
}
void ProcessPacket(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint, ZelTransport *, const ZelTransportAddress *,
                   const ZelSocketPacketInfo *)
{
}
const ZelTransportReceiverPlugIn kServerReceiver = {NewConnection, StartComplete, nullptr, ConnectComplete,
                                                    ConnectionClosed, ProcessData, ProcessPacket};
ZelTransportReceiver gReceiver = &kServerReceiver;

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

struct World {
    ZelFakeTransport fake{"TLS", "Fake TLS"};
    ZelTransportSocket *serverSocket = nullptr;
    ZelTimerManager timers{};
    World()
    {
        CHECK(ZelXmppInitialize());
        CHECK(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), fake.transport()));
        serverSocket = fake.CreateSocket(kServerPort);
        CHECK(serverSocket != nullptr);
        ZelSocketStatus status;
        CHECK(serverSocket->plugIn->Start(serverSocket, &gReceiver, &status));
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static World world;
    gServer = Server{};
    gHeard = Heard{};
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

    Rooms rooms;
    const char *at = reinterpret_cast<const char *>(data);
    const char *end = at + size;
    for (int steps = 0; at < end && steps < 32; ++steps) {
        const char *stop = static_cast<const char *>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
        if (stop == nullptr) stop = end;
        const char *step = at;
        at = stop + (stop < end ? 1 : 0);
        if (stop == step) continue; // an empty step
        const char op = *step;
        std::string rest(step + 1, stop);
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
            (void)ZelTimerManagerExecute(&world.timers, 0);
            Deliver(world, "");
            break;
        default: break;
        }
    }

    // The user leaves the rooms and logs out; what still waits for an answer is ended with the
    // service.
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
