// link: zel_csepclient zel_csepmpclient zel_csepmp zel_cscontactmgr zel_csconnmgr zel_cstesmoproxy zel_cswebproxy zel_cstls zel_csutils zel_xml zel_fuzztransport zel_transport zel_base GTest::gtest
// A hostile conference manager facing the endpoint client after it joined. Each run builds a real
// endpoint client (its own timer loop, EPMP client, contact and connection managers) whose
// connection manager reaches the network through the in-memory stream transport; the manager's
// side is this target. A fixed correct conversation brings the client to Running: it dials the
// manager (or, by the first input byte, the manager dials the client's listener and sends
// Connect), then ConnCheck / ConnCheckAck, Join / JoinAck, the StartUpdates command and its
// response. From there the input's NUL-separated steps, each led by an operation byte, are the
// manager's side:
//   'A' the rest, an EPMP document, answers the oldest of the client's notifications still
//       unanswered, 'Z' the newest: "$ID" stands for its MessageId;
//   'C' the rest is a document the manager sends on its own ("$ID" a fresh MessageId from 1000);
//   'R' the rest goes on the stream as raw bytes (no framing): the transport receiver and the
//       framer see them as they stand;
//   'k' the manager closes its connection; 'd' it dials the client's listener again (later
//       documents go on the newest connection); 'n' it stops listening (the client's connects
//       are refused) or listens again;
//   't' time passes on the virtual clock: the next byte's seconds (none: 10), so heartbeats go
//       out, requests time out and lost contacts reconnect as they would;
//   'e', 'v', 'x' the owner sends EndpointChanged, an AppEvent, Exit.
// Everything sent is framed as the real protocol frames it ("QZ" pieces). In every document
// "$EP" stands for the endpoint's id. Bits of the first byte: 1 the manager dials in, 2 the
// old protocol (Join without ConnCheck), 4 the owner declines what it is asked, 8 the client's
// connects complete later (through the transport's receiver), 16 the stream hands its bytes on
// in pieces of at most 5 bytes. At most 32 steps.
// Checks: every frame the client sends is well formed and parses; each response carries the id
// of a document the manager sent; each EndpointChanged and AppEvent the client took is reported
// to the owner exactly once by the end of the client. The client's own log lines (the endpoint
// client's, the EPMP layer's, the contact and connection managers', at every level) are formatted
// and read, the manager's texts in them. Every run destroys the client and its connections: the
// leak checker sees each run.
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "ConferenceServer/ConnMgr/ZelCsConnMgr.h"
#include "ConferenceServer/EpClient/ZelCsEpClient.h"
#include "ConferenceServer/Epmp/ZelCsEpmp.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelVirtualClock.h"
#include "ZelFuzz.h"
#include "ZelFuzzScript.h"

namespace {

constexpr ZelUint16 kManagerPort = 7000;
constexpr ZelUint16 kEndpointPort = 7100;
constexpr ZelTime kSecond = 1000000000;
const char kPrefix[] = "<EpmpMessage xmlns=\"http://tesmo.invalid/ZelCsEpmpParser.xsd\">";

// ZEL_FUZZ_TRACE=1 prints the conversation, for whoever writes seeds.
const bool gTrace = std::getenv("ZEL_FUZZ_TRACE") != nullptr;

// The manager's side of a run.
struct Manager {
    struct Conn {
        ZelFakeConnection *connection = nullptr; // NULL once closed
        std::string in;                          // the client's bytes not yet read as frames
        std::string packet;                      // the pieces of a packet so far
    };
    std::vector<Conn> conns;
    std::size_t current = 0; // where the manager's documents go (index + 1; 0 none)
    struct Request {
        std::string id, kind;
    };
    std::deque<Request> pending; // the client's notifications not yet answered
    std::set<long long> sentIds; // MessageIds of the documents the manager sent
    std::vector<ZelTransportSocket *> dialSockets; // the manager's own, for dialling in
    unsigned nextId = 1000;
};
Manager gManager;

// The MessageId of a document, or -1 when it has none that reads.
long long IdOf(const std::string &text)
{
    ZelCsEpmpMessage msg;
    if (ZelCsEpmpMessageConstruct(&msg, text.data(), ZelUint(text.size())) == nullptr) return -1;
    const ZelString *version = nullptr, *sender = nullptr;
    ZelUint id = 0;
    ZelInt type = 0;
    const bool info = ZelCsEpmpMessageGetInfo(&msg, &version, &sender, &id, &type);
    ZelCsEpmpMessageDestruct(&msg);
    return info ? static_cast<long long>(id) : -1;
}

// A whole packet of the client's.
void Packet(const std::string &text)
{
    if (gTrace) std::fprintf(stderr, "EP: %s\n", text.c_str());
    CHECK(text.compare(0, sizeof kPrefix - 1, kPrefix) == 0);
    const long long id = IdOf(text);
    CHECK(id >= 0);
    const std::size_t notification = text.find("<Notification><");
    if (notification != std::string::npos) {
        const std::size_t name = notification + std::strlen("<Notification><");
        const std::size_t end = text.find_first_of("/>", name);
        gManager.pending.push_back({std::to_string(id), text.substr(name, end - name)});
    } else if (text.find("<Response>") != std::string::npos) {
        CHECK(gManager.sentIds.count(id) == 1);
    }
}

void Read(Manager::Conn &conn, const ZelUint8 *bytes, ZelUint length)
{
    conn.in.append(reinterpret_cast<const char *>(bytes), length);
    while (conn.in.size() >= 8) {
        const auto *h = reinterpret_cast<const std::uint8_t *>(conn.in.data());
        CHECK(h[0] == 'Q' && h[1] == 'Z' && h[2] == 0 && h[3] <= 1);
        const std::size_t body = std::size_t(h[4]) << 24 | std::size_t(h[5]) << 16 | std::size_t(h[6]) << 8 | h[7];
        if (conn.in.size() < 8 + body) break;
        conn.packet.append(conn.in, 8, body);
        const bool last = h[3] == 0;
        conn.in.erase(0, 8 + body);
        if (last) {
            Packet(conn.packet);
            conn.packet.clear();
        }
    }
}

Manager::Conn *ConnOf(void *context)
{
    const std::size_t index = reinterpret_cast<std::uintptr_t>(context);
    return index >= 1 && index <= gManager.conns.size() ? &gManager.conns[index - 1] : nullptr;
}

void *Accept(ZelFakeConnection *c)
{
    gManager.conns.push_back({c, {}, {}});
    gManager.current = gManager.conns.size();
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(gManager.conns.size()));
}

void *NewConnection(ZelTransportReceiver *, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
{
    return Accept(ZelFakeTransport::Connection(c));
}
void StartComplete(ZelTransportReceiver *, ZelTransportSocket *, ZelBool, ZelSocketStatus) {}
void ConnectComplete(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelBool, ZelSocketStatus) {}
void ConnectionClosed(ZelTransportReceiver *, ZelTransportConnection *, void *context, ZelSocketStatus)
{
    if (Manager::Conn *conn = ConnOf(context)) conn->connection = nullptr;
}
void ProcessData(ZelTransportReceiver *, ZelTransportConnection *, void *context, const ZelUint8 *bytes, ZelUint length,
                 ZelBool, const ZelSocketPacketInfo *)
{
    if (Manager::Conn *conn = ConnOf(context)) Read(*conn, bytes, length);
}
void ProcessPacket(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint, ZelTransport *,
                   const ZelTransportAddress *, const ZelSocketPacketInfo *)
{
}
const ZelTransportReceiverPlugIn kManagerReceiver = {NewConnection, StartComplete, nullptr, ConnectComplete,
                                                     ConnectionClosed, ProcessData, ProcessPacket};
ZelTransportReceiver gReceiver = &kManagerReceiver;

// What the owner heard.
struct Owner {
    bool decline = false;
    std::vector<int> reports; // per EndpointChanged / AppEvent taken, by its token (index + 1)
    void *Take()
    {
        reports.push_back(0);
        return reinterpret_cast<void *>(static_cast<std::uintptr_t>(reports.size()));
    }
    void Drop() { reports.pop_back(); }
    void Reported(void *token)
    {
        const std::uintptr_t n = reinterpret_cast<std::uintptr_t>(token);
        CHECK(n >= 1 && n <= reports.size());
        CHECK(++reports[n - 1] == 1);
    }
};
Owner gOwner;

const ZelCsEpClientCallbacks kCallbacks = {
    [](ZelCsEpClient *, void *) {},
    [](ZelCsEpClient *c, void *, const ZelCsEpmpClientCommandRef *cmd, const ZelString *, const ZelString *, ZelBool,
       const ZelString *, const ZelString *, const ZelString *, const ZelDataBuffer *) {
        (void)ZelCsEpClientJoinConfResponse(c, cmd, !gOwner.decline);
    },
    [](ZelCsEpClient *, void *) {},
    [](ZelCsEpClient *c, void *, const ZelCsEpmpClientCommandRef *cmd, const ZelString *, ZelUint32,
       const ZelDataBuffer *) { (void)ZelCsEpClientStartRingResponse(c, cmd, !gOwner.decline); },
    [](ZelCsEpClient *, void *) {},
    [](ZelCsEpClient *c, void *, const ZelCsEpmpClientCommandRef *cmd, const ZelString *, const ZelDataBuffer *) {
        (void)ZelCsEpClientStartAlertResponse(c, cmd, !gOwner.decline);
    },
    [](ZelCsEpClient *, void *, ZelUint32) {},
    [](ZelCsEpClient *, void *, ZelString *conf, ZelString *router, ZelBool *ringing, ZelCsEpClientLastRing *lastRing,
       ZelBool *, ZelCsEpClientLastAlert *) {
        ZelStringAssignCStr(conf, "conf-1");
        ZelStringAssignCStr(router, "router-1");
        *ringing = true;
        *lastRing = ZELCSEPCLIENT_LastRing_Busy;
    },
    [](ZelCsEpClient *c, void *, const ZelCsEpmpClientCommandRef *cmd, const ZelDataBuffer *message) {
        (void)ZelCsEpmpClientAppMsgResponse(&c->epmpClient, cmd,
                                            gOwner.decline ? ZELCSEPMPPARSERRESULTCODETYPE_UNKNOWN
                                                           : ZELCSEPMPPARSERRESULTCODETYPE_OK,
                                            message);
    },
    [](ZelCsEpClient *, void *, void *arg, ZelBool) { gOwner.Reported(arg); },
    [](ZelCsEpClient *, void *, void *arg, ZelBool, ZelBool) { gOwner.Reported(arg); },
    [](ZelCsEpClient *, void *, ZelCsEpClientStatus, ZelCsEpClientState) {},
};

// Every byte of a log line is read: a line built past its text or its arguments shows here.
void ReadLine(ZelLogListener *, const ZelLogRecord *record)
{
    volatile std::size_t length = std::strlen(record->message);
    (void)length;
}

struct World {
    zeltest::VirtualClock clock; // first: every timer of a run is in its time
    ZelFakeTransport fake{"TCP", "Fake TCP"};
    ZelTransportSocket *managerSocket = nullptr;
    ZelLogListener log;
    World()
    {
        CHECK(ZelCsEpClientInitialize());
        ZelLogListenerConstruct(&log, ReadLine, nullptr, ZelAllocatorGetDefault());
        CHECK(ZelLogListenerSetLevelsAndCategories(
            &log, "all@ZelCsEpClient all@ZelCsEpmp all@ZelCsContactMgr all@ZelCsConnMgr", false));
        CHECK(ZelLogAddListener(&log));
        managerSocket = fake.CreateSocket(kManagerPort);
        CHECK(managerSocket != nullptr);
        ZelSocketStatus status;
        CHECK(managerSocket->plugIn->Start(managerSocket, &gReceiver, &status));
    }
};

void Replace(std::string &text, const std::string &from, const std::string &to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

void Pump(World &w) { (void)w.fake.Pump(10000); }

void SendRaw(World &w, const std::string &bytes)
{
    if (gManager.current == 0) return;
    ZelFakeConnection *c = gManager.conns[gManager.current - 1].connection;
    if (c == nullptr || c->peer == nullptr || bytes.empty()) return;
    (void)c->base.plugIn->Send(&c->base, bytes.data(), static_cast<ZelUint>(bytes.size()));
    Pump(w);
}

void Send(World &w, std::string text, const std::string &id)
{
    Replace(text, "$ID", id);
    Replace(text, "$EP", "ep1");
    if (gTrace) std::fprintf(stderr, "TM: %s\n", text.c_str());
    const long long sent = IdOf(text);
    if (sent >= 0) gManager.sentIds.insert(sent);
    std::string framed = "QZ";
    framed += '\0';
    framed += '\0';
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    framed += static_cast<char>(n >> 24);
    framed += static_cast<char>(n >> 16);
    framed += static_cast<char>(n >> 8);
    framed += static_cast<char>(n);
    SendRaw(w, framed + text);
}

std::string Document(const std::string &id, const std::string &body)
{
    return std::string(kPrefix) + "<Version>" + ZelStringCStr(ZelCsEpmpGetVersionStr()) +
           "</Version><SenderId>TesmoManager</SenderId><MessageId>" + id + "</MessageId>" + body + "</EpmpMessage>";
}

// Answers the oldest request of this kind; false when there is none.
bool Acknowledge(World &w, const std::string &kind, const std::string &fields)
{
    for (auto it = gManager.pending.begin(); it != gManager.pending.end(); ++it) {
        if (it->kind != kind) continue;
        const std::string id = it->id;
        gManager.pending.erase(it);
        Send(w, Document(id, "<Acknowledgement><" + kind + ">" + fields + "</" + kind + "></Acknowledgement>"), id);
        return true;
    }
    return false;
}

// The manager dials the client's listener from a socket of its own.
void Dial(World &w)
{
    ZelTransportSocket *socket = w.fake.CreateSocket();
    if (socket == nullptr) return;
    gManager.dialSockets.push_back(socket);
    ZelSocketStatus status;
    CHECK(socket->plugIn->Start(socket, &gReceiver, &status));
    ZelSocketAddress to{};
    to.ip.family = ZEL_IPADDRESSFAMILY_IPV4;
    to.ip.address[0] = 127;
    to.ip.address[3] = 1;
    to.port = kEndpointPort;
    ZelTransportAddress remote;
    CHECK(ZelTransportAddressConstructFromSocketAddress(&remote, w.fake.transport(), &to) != nullptr);
    const std::uintptr_t index = gManager.conns.size() + 1;
    gManager.conns.push_back({});
    ZelInt completed = 0;
    ZelTransportConnection *c = socket->plugIn->CreateConnection(socket, &remote, reinterpret_cast<void *>(index),
                                                                 &completed, &status);
    ZelTransportAddressDestruct(&remote);
    if (c == nullptr) {
        gManager.conns.pop_back();
        return;
    }
    gManager.conns[index - 1].connection = ZelFakeTransport::Connection(c);
    gManager.current = index;
    Pump(w);
}

ZelCsEpClientState StateOf(ZelCsEpClient *client)
{
    ZelCsEpClientState state = -1;
    (void)ZelCsEpClientGetStatus(client, &state);
    return state;
}

// The correct conversation up to Running.
void Join(World &w, ZelCsEpClient *client, bool dialIn, bool compat)
{
    ZelString id, address;
    ZelStringConstructCStr(&id, "TesmoManager", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&address, "127.0.0.1:7000", ZelAllocatorGetDefault());
    if (!dialIn) CHECK(ZelCsEpClientChangeTmAddress(client, &id, &address));
    ZelStringDestruct(&address);
    ZelStringDestruct(&id);
    CHECK(ZelCsEpClientStart(client));
    Pump(w);
    if (dialIn) {
        Dial(w);
        const std::string mid = std::to_string(gManager.nextId++);
        Send(w, Document(mid, "<Command><Connect><EndpointId>ep1</EndpointId></Connect></Command>"), mid);
    }
    if (!compat) CHECK(Acknowledge(w, "ConnCheck", ""));
    CHECK(Acknowledge(w, "Join",
                      "<Version>" + std::string(ZelStringCStr(ZelCsEpmpGetVersionStr())) +
                          "</Version><SessionId>session-1</SessionId><ParticipantId>participant-1</ParticipantId>"
                          "<RejectCode>OK</RejectCode>"));
    CHECK(StateOf(client) == ZELCSEPCLIENT_State_WaitStartUpdating);
    const std::string mid = std::to_string(gManager.nextId++);
    Send(w, Document(mid, "<Command><StartUpdates/></Command>"), mid);
    CHECK(StateOf(client) == ZELCSEPCLIENT_State_Running);
    gManager.pending.clear();
}

void OwnerDoes(ZelCsEpClient *client, char op)
{
    switch (op) {
    case 'e': {
        ZelString conf, router;
        ZelStringConstructCStr(&conf, "conf-1", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&router, "router-1", ZelAllocatorGetDefault());
        if (!ZelCsEpClientSendEndpointChanged(client, gOwner.Take(), &conf, &router, true, ZELCSEPCLIENT_LastRing_Accepted,
                                              false, ZELCSEPCLIENT_LastAlert_None))
            gOwner.Drop();
        ZelStringDestruct(&router);
        ZelStringDestruct(&conf);
        break;
    }
    case 'v': {
        ZelDataBuffer data;
        CHECK(ZelDataBufferConstruct(&data, 5, ZelAllocatorGetDefault()) != nullptr);
        ZelDataBufferWriteBytes(&data, "event", 5);
        if (!ZelCsEpClientSendAppEvent(client, gOwner.Take(), &data)) gOwner.Drop();
        ZelDataBufferDestruct(&data);
        break;
    }
    default: (void)ZelCsEpClientExit(client); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static World world;
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    const bool dialIn = (flags & 1) != 0, compat = (flags & 2) != 0;
    ++data;
    --size;
    gManager = Manager{};
    gOwner = Owner{};
    gOwner.decline = (flags & 4) != 0;
    world.fake.connectPending = (flags & 8) != 0;
    world.fake.maxPiece = (flags & 16) != 0 ? 5 : 0;
    const ZelUint mode = ZelCsEpmpGetCompatibilityMode();
    if (compat) CHECK(ZelCsEpmpSetCompatibilityMode(204));

    ZelCsEpClient client;
    ZelString ep;
    ZelStringConstructCStr(&ep, "ep1", ZelAllocatorGetDefault());
    CHECK(ZelCsEpClientConstruct(&client, nullptr, &ep, nullptr, nullptr, nullptr, nullptr, 0, nullptr, -1, false,
                                 &kCallbacks, nullptr) != nullptr);
    ZelStringDestruct(&ep);
    // The client reaches the network through the in-memory transport, its listener among it.
    ZelCsConnMgr *connMgr = &client.epmpClient.contactMgr.connMgr;
    connMgr->transport = world.fake.transport();
    CHECK(ZelCsConnMgrAddListenAddr(connMgr, "127.0.0.1:7100", false, nullptr));
    Join(world, &client, dialIn, compat);

    zelfuzz::Steps steps(data, size, 32);
    char op = 0;
    std::string rest;
    while (steps.Next(&op, &rest)) {
        switch (op) {
        case 'A':
        case 'Z': {
            std::string id = "0";
            if (!gManager.pending.empty()) {
                id = op == 'A' ? gManager.pending.front().id : gManager.pending.back().id;
                if (op == 'A') gManager.pending.pop_front();
                else gManager.pending.pop_back();
            }
            Send(world, rest, id);
            break;
        }
        case 'C': Send(world, rest, std::to_string(gManager.nextId++)); break;
        case 'R': SendRaw(world, rest); break;
        case 'k':
            if (gManager.current != 0 && gManager.conns[gManager.current - 1].connection != nullptr) {
                ZelFakeConnection *c = gManager.conns[gManager.current - 1].connection;
                gManager.conns[gManager.current - 1].connection = nullptr;
                world.fake.socketPlugIn.DestroyConnection(&c->socket->base, &c->base);
                Pump(world);
            }
            break;
        case 'd': Dial(world); break;
        case 'n': {
            ZelSocketStatus status;
            ZelFakeSocket *listening = reinterpret_cast<ZelFakeSocket *>(world.managerSocket);
            if (listening->receiver != nullptr) world.managerSocket->plugIn->Stop(world.managerSocket);
            else CHECK(world.managerSocket->plugIn->Start(world.managerSocket, &gReceiver, &status));
            break;
        }
        case 't': {
            const int seconds = rest.empty() ? 10 : static_cast<unsigned char>(rest[0]) % 121;
            // A nanosecond more than the seconds: no timer of the run falls due at the very time
            // the clock stops (every timer is started whole seconds after a stop), so every timer
            // due runs before Settle returns and none races the run's next step.
            world.clock.Advance(ZelTime(seconds) * kSecond + 1, &client.timerLoop);
            CHECK(world.clock.Settle(&client.timerLoop));
            Pump(world);
            break;
        }
        case 'e':
        case 'v':
        case 'x':
            OwnerDoes(&client, op);
            Pump(world);
            break;
        default: break;
        }
    }

    // The client goes; every request it took is reported by then.
    CHECK(ZelCsEpClientDestruct(&client));
    Pump(world);
    for (int n : gOwner.reports) CHECK(n == 1);
    // What is left is the manager's side.
    for (ZelFakeConnection *c : world.fake.connections) {
        bool managers = &c->socket->base == world.managerSocket;
        for (ZelTransportSocket *s : gManager.dialSockets) managers = managers || &c->socket->base == s;
        CHECK(managers);
    }
    while (!world.fake.connections.empty()) world.fake.Forget(world.fake.connections.back());
    for (ZelTransportSocket *s : gManager.dialSockets) world.fake.plugIn.DestroySocket(world.fake.transport(), s);
    // The client let go of every socket it made, its listener's too.
    CHECK(world.fake.sockets.size() == 1);
    world.fake.nextPort = 40000;
    if (reinterpret_cast<ZelFakeSocket *>(world.managerSocket)->receiver == nullptr) {
        ZelSocketStatus status;
        CHECK(world.managerSocket->plugIn->Start(world.managerSocket, &gReceiver, &status));
    }
    if (compat) CHECK(ZelCsEpmpSetCompatibilityMode(mode));
    gManager = Manager{};
    return 0;
}
