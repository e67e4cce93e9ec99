// link: zel_mrspengine zel_mrsp zel_msdl zel_cncpplugin zel_cncp zel_protocolstack zel_signaling zel_fuzztransport zel_transport zel_xml zel_base
// A media router that is the fuzzer: the library's media router plug-in (its signalling stack
// and login connection) on the in-memory stream transport registers with a router whose every
// packet comes from the input, opens sessions through it and sends its requests; the router
// answers them, sends its own commands on our dialogs and opens dialogs of its own (a peer's
// registration or subscription, an incoming session). What the client sends is read back from
// its stream (the packet-stream framing undone): every request it makes waits in a queue for the
// router's answer. The input is a run of steps separated by NUL bytes, each led by an operation
// byte; the first byte of the input is the run's mode:
//   mode bit 0: a registration handler takes the router's registrations, bits 1-2 its answer
//   (0 accepted, 1 refused, 2 shutting down, 3 failed); bit 3: somebody takes its
//   subscriptions, bits 4-6 the code; bit 7: the service's owner takes incoming sessions.
//   'A' the rest answers the oldest request still unanswered, 'Z' the newest: the items of one
//       packet of the router's (its response, acknowledgements, requests), the envelope added;
//       "$TID" stands for the request's transaction number, "$OURS" for the dialog its first
//       command names and "$THEIRS" for the router's number of that dialog;
//   'S' the rest is items the router sends of its own: "$TID" is the router's next transaction
//       number, "$OURS"/"$THEIRS" the newest session's dialog, "$REG"/"$RREG" the registration's,
//       "$PEER" our number of the dialog the router opened last;
//   'P' the rest is a whole packet of the router's, the same names filled in as for 'S';
//   'l' log in, 'o' log out;
//   'n' a new outgoing session, initiated;
//   's' the session picked by the next byte sets its local capabilities (an update, an answer
//       or a re-initiate, as its state makes it);
//   'a' accept, 't' terminate, 'w' stop, 'u' accept (odd next byte) or refuse a re-initiate,
//   'g' a generic command waiting for its answer, 'G' one that does not, 'h' show or hide a
//       source, each on the session the next byte picks;
//   'r' the dialogs' refresh timers are due (the registration's and every session's);
//   'T' our side ends the router's registration (the next byte the reason), 'N' notifies its
//       subscription, 'U' ends it.
// Every run builds the plug-in anew, logs out, stops and lets go of everything at its end: the
// leak checker sees each run, every generic command's callback runs exactly once, every session's
// listener hears of its end at most once, and the connection's listener of each log-in's end at
// most once.
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Mrsp/Engine/ZelMrspServerDialogs.h"
#include "Mrsp/Engine/ZelMrspServerSignalingConnector.h"
#include "Mrsp/Engine/ZelMrspSession.h"
#include "Mrsp/Engine/ZelMrspSignalingStackInternal.h"
#include "Os/ZelTimer.h"
#include "common/ZelFakeTransport.h"
#include "ZelFuzz.h"
#include "ZelFuzzFarEnd.h"
#include "ZelFuzzHeap.h"
#include "ZelFuzzScript.h"

namespace {

constexpr ZelUint16 kRouterPort = 7000;
constexpr ZelUint16 kClientPort = 5070;
constexpr const char *kRouterUri = "mrsp:router@127.0.0.1:7000;transport=TCP";
constexpr const char *kClientUri = "mrsp:client@127.0.0.1:5070;transport=TCP";
constexpr const char *kNs = "http://tesmo.invalid/ns/ZelMrsp.xsd";
constexpr int kMaxSteps = 48;
constexpr std::size_t kMaxSessions = 4;

// The router's side of the run: its connection, what the client sent, the client's requests
// not yet answered.
struct Router : zelfuzz::ZelFuzzFarEnd {
    std::size_t framed = 0; // bytes of it already cut into packets
    std::string packet;     // the pieces of a packet not yet complete
    struct Request {
        std::string tid, ours;
    };
    std::deque<Request> pending;
    std::string clientUri = kClientUri; // the client's packets' srcUri
    std::string peerDialog = "0";       // our number of the dialog the router opened last
    unsigned nextTid = 1;
};
Router gRouter;

// The text between `open` and the next `close` at or after `from`, or "".
std::string Between(const std::string &text, std::size_t from, const std::string &open, const std::string &close)
{
    const std::size_t at = text.find(open, from);
    if (at == std::string::npos) return "";
    const std::size_t end = text.find(close, at + open.size());
    return end == std::string::npos ? "" : text.substr(at + open.size(), end - at - open.size());
}

// One packet of the client's: its requests wait for answers; its replies to the router's
// openings give our number of the dialog opened.
void Read(const std::string &p)
{
    const std::string src = Between(p, 0, "srcUri=\"", "\"");
    if (!src.empty()) gRouter.clientUri = src;
    for (std::size_t at = 0; (at = p.find("<request ", at)) != std::string::npos; ++at) {
        const std::size_t end = p.find("</request>", at);
        const std::string item = p.substr(at, end == std::string::npos ? std::string::npos : end - at);
        gRouter.pending.push_back({Between(item, 0, "transactionId=\"", "\""), Between(item, 0, "<local>", "</local>")});
    }
    for (std::size_t at = 0; (at = p.find("<response ", at)) != std::string::npos; ++at) {
        const std::size_t end = p.find("</response>", at);
        const std::string item = p.substr(at, end == std::string::npos ? std::string::npos : end - at);
        for (std::size_t r = 0; (r = item.find("<reply ", r)) != std::string::npos; ++r) {
            const std::string remote = Between(item, r, "<remote>", "</remote>");
            if (!remote.empty() && item.find("result=\"200\"", r) == r + 7) gRouter.peerDialog = remote;
        }
    }
}

// The client's stream cut into packets (pieces: "QZ", 0, continuation flag, big-endian length).
void Scan()
{
    std::string &s = gRouter.received;
    while (s.size() - gRouter.framed >= 8) {
        const auto *h = reinterpret_cast<const std::uint8_t *>(s.data() + gRouter.framed);
        const std::size_t length = std::size_t(h[4]) << 24 | std::size_t(h[5]) << 16 | std::size_t(h[6]) << 8 | h[7];
        if (s.size() - gRouter.framed - 8 < length) break;
        gRouter.packet.append(s, gRouter.framed + 8, length);
        gRouter.framed += 8 + length;
        if (h[3] == 0) {
            Read(gRouter.packet);
            gRouter.packet.clear();
        }
    }
}

// ZEL_FUZZ_TRACE=1 prints the conversation, for whoever writes seeds.
const bool gTrace = std::getenv("ZEL_FUZZ_TRACE") != nullptr;

struct World {
    ZelFakeTransport fake{"TCP", "Fake TCP"};
    ZelTransportSocket *routerSocket = nullptr;
    ZelTimerManager timers{};
    World()
    {
        CHECK(ZelMrspEngineInitialize());
        CHECK(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), fake.transport()));
        routerSocket = fake.CreateSocket(kRouterPort);
        CHECK(routerSocket != nullptr);
        ZelSocketStatus status;
        CHECK(routerSocket->plugIn->Start(routerSocket, zelfuzz::FarEndReceiver<&gRouter>(), &status));
        CHECK(ZelTimerManagerConstruct(&timers, 16, 1, ZelFuzzHeap()) != nullptr);
        // Only the run runs these timers (the refresh step): nothing else falls due within a run.
        ZelTimerManagerRegisterFirstExpiryCallback(&timers, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    }
};

void Pump(World &w)
{
    const std::size_t before = gRouter.received.size();
    (void)w.fake.Pump(10000);
    if (gTrace && gRouter.received.size() > before) {
        std::string shown = gRouter.received.substr(before);
        for (char &c : shown)
            if (static_cast<unsigned char>(c) < 32) c = '.';
        std::fprintf(stderr, "C: %s\n", shown.c_str());
    }
    Scan();
}

// One packet of the router's onto the stream, in one piece.
void Send(World &w, const std::string &packet)
{
    if (gTrace) std::fprintf(stderr, "R: %s\n", packet.c_str());
    ZelFakeConnection *c = gRouter.connection;
    if (c != nullptr && c->peer != nullptr) {
        std::string framed = std::string("QZ\0\0", 4);
        const std::size_t n = packet.size();
        framed += static_cast<char>(n >> 24 & 0xff);
        framed += static_cast<char>(n >> 16 & 0xff);
        framed += static_cast<char>(n >> 8 & 0xff);
        framed += static_cast<char>(n & 0xff);
        framed += packet;
        (void)c->base.plugIn->Send(&c->base, framed.data(), static_cast<ZelUint>(framed.size()));
    }
    Pump(w);
}

std::string Envelope(const std::string &items)
{
    return std::string("<packet xmlns=\"") + kNs + "\" srcUri=\"" + kRouterUri + "\" dstUri=\"" + gRouter.clientUri + "\" version=\"2\">" +
           items + "</packet>";
}

void Replace(std::string &text, const std::string &from, const std::string &to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

std::string Theirs(const std::string &ours) { return std::to_string(1000 + std::strtoul(ours.c_str(), nullptr, 10)); }

// What the run's callers heard.
struct Heard {
    int generics = 0, genericAnswers = 0;
    int logins = 0, loginAnswers = 0, loggedIn = 0;
    int logoutAnswers = 0;
};
Heard gHeard;

void OnGeneric(ZelSignalingSession *, void *, ZelBool) { ++gHeard.genericAnswers; }

// A session's listener: its end is reported at most once.
struct Listener {
    const ZelSignalingSessionListenerOps *ops;
    int ends = 0;
};
Listener *L(ZelSignalingSessionListener *l) { return reinterpret_cast<Listener *>(l); }
void Nothing(ZelSignalingSessionListener *, ZelSignalingSession *) {}
void Ended(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelInt) { CHECK(++L(l)->ends == 1); }
void Completed(ZelSignalingSessionListener *l, ZelSignalingSession *) { CHECK(++L(l)->ends == 1); }
void Flag(ZelSignalingSessionListener *, ZelSignalingSession *, ZelBool) {}
void Show(ZelSignalingSessionListener *, ZelSignalingSession *, const ZelString *, const ZelSourceShowParameters *) {}
void Hide(ZelSignalingSessionListener *, ZelSignalingSession *, const ZelString *) {}
void Generic(ZelSignalingSessionListener *, ZelSignalingSession *, const char *, const char *, ZelSizeT) {}
ZelInt64 Period(ZelSignalingSessionListener *, ZelSignalingSession *) { return 60000000000LL; }
constexpr ZelSignalingSessionListenerOps kListenerOps = {Nothing, Ended, Completed, Flag, Flag, Show, Hide, Generic, Nothing, Period};

struct Session {
    ZelSignalingSession *handle; // a reference of the run's
    std::unique_ptr<Listener> listener;
};
std::vector<Session> gSessions;

// The service's owner: takes incoming sessions when the mode says so.
bool gTakeIncoming = false;
ZelInt Incoming(ZelMrspServiceListener *, ZelSignalingSession *session, ZelBool)
{
    if (!gTakeIncoming || gSessions.size() >= kMaxSessions) return 2;
    Session s{session, std::make_unique<Listener>(Listener{&kListenerOps})};
    if (!session->ops->SetListener(session, reinterpret_cast<ZelSignalingSessionListener *>(s.listener.get()))) return 4;
    ZelSignalingSessionRetain(session);
    gSessions.push_back(std::move(s));
    return 0;
}
ZelMrspServiceListener gOwner = {Incoming};

void LoginDone(ZelSignalingConnectionListener *, ZelSignalingConnection *, ZelInt code)
{
    ++gHeard.loginAnswers;
    if (code == ZEL_MRSPLOGIN_Success) ++gHeard.loggedIn;
}
void LogoutDone(ZelSignalingConnectionListener *, ZelSignalingConnection *, ZelInt) { ++gHeard.logoutAnswers; }
constexpr ZelSignalingConnectionListenerOps kConnectionOps = {LoginDone, LogoutDone, nullptr, nullptr, nullptr};
ZelSignalingConnectionListener gConnectionListener = &kConnectionOps;

// The router's registrations and subscriptions: who takes them, and the last one taken (with a
// reference of the run's).
struct Registrar {
    ZelMrspRegistrationHandler base;
    ZelUint32 answer = 0;
    ZelMrspServerRegistration *last = nullptr;
};
ZelUint32 Register(ZelMrspRegistrationHandler *h, ZelMrspServerRegistration *r, const ZelSignalingCredentials *, ZelString *userId,
                   ZelMrspRegistrationTokens *tokens)
{
    auto *self = reinterpret_cast<Registrar *>(h);
    ZelRefCountedRetain(&r->ref);
    if (self->last != nullptr) ZelRefCountedRelease(&self->last->ref);
    self->last = r;
    if (self->answer == 0) {
        (void)ZelStringAssignCStr(userId, "peer-user");
        (void)ZelStringAssignCStr(&tokens->accessToken, "at-1");
    }
    return self->answer;
}
void Unregistered(ZelMrspRegistrationHandler *, ZelMrspServerRegistration *, const ZelString *) {}
void PeerAlive(ZelMrspRegistrationHandler *, ZelMrspServerRegistration *, const ZelString *) {}
Registrar gRegistrar = {{Register, Unregistered, nullptr, PeerAlive}};

struct Subscriptions {
    ZelMrspSubscriptionHandler base;
    ZelUint32 code = 0;
    ZelMrspServerSubscription *last = nullptr;
};
void Unsubscribed(ZelMrspSubscriptionHandler *, ZelMrspServerSubscription *, const ZelString *, const ZelString *, const ZelVector_ZelString *) {}
Subscriptions gSubscriptions = {{nullptr, Unsubscribed}};
void Subscribe(void *, ZelMrspServerSubscription *s, ZelMrspSubscriptionHandler **handler, const ZelString *, const ZelString *,
               const ZelMrspSubscribe *, ZelUint32 *code)
{
    ZelRefCountedRetain(&s->ref);
    if (gSubscriptions.last != nullptr) ZelRefCountedRelease(&gSubscriptions.last->ref);
    gSubscriptions.last = s;
    *handler = &gSubscriptions.base;
    *code = gSubscriptions.code;
}

// Local capabilities of a session: a bandwidth that changes with each call.
void SetCapabilities(ZelSignalingSession *s, unsigned which)
{
    ZelCapabilities caps;
    CHECK(ZelCapabilitiesConstructWithValues(&caps, nullptr, nullptr, 256 + which, 0, ZelFuzzHeap()) != nullptr);
    s->ops->SetLocalCapabilities(s, &caps);
    ZelCapabilitiesDestruct(&caps);
}

ZelSignalingSession *Pick(unsigned which) { return gSessions.empty() ? nullptr : gSessions[which % gSessions.size()].handle; }

// Whether the stack's table holds the dialog of that number.
bool InTable(ZelMrspSignalingStack *stack, ZelUint32 id)
{
    ZelUint key = id;
    ZelMutexLock(&stack->mutex);
    ZelUnorderedIterator_ZelUint__ZelVoidPtr it = ZelUnordered_ZelUint__ZelVoidPtrFind(&stack->dialogs, &key);
    const ZelUnorderedIterator_ZelUint__ZelVoidPtr last = ZelUnordered_ZelUint__ZelVoidPtrEnd(&stack->dialogs);
    const bool found = !ZelUnordered_ZelUint__ZelVoidPtrIteratorEqual(&it, &last);
    ZelMutexUnlock(&stack->mutex);
    return found;
}

// What holds between the steps: logged in with a server is holding a registration there (its
// dialog the connection's, in the table), logged out holds none; a session that ended has left
// the table, so that nothing of the router reaches it any more.
void CheckState(ZelMrspSignalingConnection *connection, ZelMrspSignalingStack *stack)
{
    ZelMutexLock(&connection->mutex);
    const ZelInt32 state = connection->state;
    ZelMrspRegistrationDialog *reg = connection->registrationDialog;
    CHECK(state != ZEL_MRSPCONNECTION_LoggedIn || (reg != nullptr && InTable(stack, reg->dialog.localId)));
    CHECK(state != ZEL_MRSPCONNECTION_LoggedOut || reg == nullptr);
    ZelMutexUnlock(&connection->mutex);
    for (const Session &s : gSessions) {
        ZelMrspSession *session = ZelMrspSessionFromHandle(s.handle);
        ZelMutexLock(&session->mutex);
        const bool ended = session->state == ZEL_MRSPSESSION_Terminated;
        ZelMutexUnlock(&session->mutex);
        CHECK(!ended || !InTable(stack, session->dialog.localId));
    }
}

// The refresher of a dialog falls due now.
void Due(World &w, ZelMrspDialog *d)
{
    if (!ZelMrspDialogRefresherIsActive(d)) return;
    (void)ZelTimerStart(&d->refresher.timer, 1); // a nanosecond from now (0 is no time)
    (void)ZelTimerManagerExecute(&w.timers, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static World world;
    if (size == 0) return 0;
    gRouter = Router{};
    gHeard = Heard{};
    world.fake.nextPort = 40000;
    const std::uint8_t mode = data[0];
    gRegistrar.answer = mode >> 1 & 3;
    gSubscriptions.code = mode >> 4 & 7;
    gTakeIncoming = (mode & 0x80) != 0;

    ZelAllocator *a = ZelFuzzHeap();
    ZelMrspServerSignalingConnector *connector = ZelMrspServerSignalingConnectorCreate("mrsp:me@client", &world.timers, a);
    CHECK(connector != nullptr);
    ZelSignalingService *service = ZelMrspServerSignalingConnectorGetService(connector);
    ZelMrspSignalingStack *stack = &connector->stack;
    {
        ZelUri uri;
        CHECK(ZelUriConstructFromString(&uri, kClientUri, a) != nullptr);
        ZelSocketAddress any{};
        any.ip.family = ZEL_IPADDRESSFAMILY_IPV4;
        any.ip.address[0] = 127;
        any.ip.address[3] = 1;
        any.port = kClientPort;
        ZelTransportAddress local;
        CHECK(ZelTransportAddressConstructFromSocketAddress(&local, world.fake.transport(), &any) != nullptr);
        CHECK(ZelMrspServerSignalingConnectorAddListener(connector, &uri, &local));
        ZelTransportAddressDestruct(&local);
        ZelUriDestruct(&uri);
    }
    if ((mode & 1) != 0) ZelMrspSignalingStackSetRegistrationHandler_(stack, &gRegistrar.base);
    if ((mode & 8) != 0) ZelMrspSignalingStackSetSubscriptionHook_(stack, Subscribe, nullptr);
    service->ops->SetIncomingCallListener(service, reinterpret_cast<ZelSignalingIncomingCallListener *>(&gOwner));
    CHECK(service->ops->Start(service));

    ZelMrspSignalingConnection *connection = &connector->connection;
    ZelSignalingConnection *login = &connection->handle;
    {
        ZelUri uri;
        CHECK(ZelUriConstructFromString(&uri, kRouterUri, a) != nullptr);
        ZelRemoteEntity *router = ZelMrspSignalingStackBuildAddressFromUri(stack, &uri, nullptr);
        ZelUriDestruct(&uri);
        CHECK(router != nullptr);
        ZelSignalingCredentials credentials;
        CHECK(ZelSignalingCredentialsConstructForPassword(&credentials, "alice", "s3cret", "fuzz-app", a) != nullptr);
        CHECK(ZelMrspSignalingConnectionSetServer(connection, router, &credentials));
        ZelSignalingCredentialsDestruct(&credentials);
        ZelRemoteEntityRemoveReference(router);
    }
    ZelMrspSignalingConnectionSetAllowPlainOnLoopback(connection, true);
    login->ops->SetListener(login, &gConnectionListener);
    if (login->ops->Login(login) == ZEL_MRSPLOGIN_Success) ++gHeard.logins;
    Pump(world);

    zelfuzz::Steps steps(data + 1, size - 1, kMaxSteps);
    char op = 0;
    std::string rest;
    while (steps.Next(&op, &rest)) {
        const unsigned which = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]);
        switch (op) {
        case 'A':
        case 'Z': {
            if (gRouter.pending.empty()) break;
            const Router::Request r = op == 'A' ? gRouter.pending.front() : gRouter.pending.back();
            if (op == 'A') gRouter.pending.pop_front();
            else gRouter.pending.pop_back();
            Replace(rest, "$TID", r.tid);
            Replace(rest, "$OURS", r.ours);
            Replace(rest, "$THEIRS", Theirs(r.ours));
            Send(world, Envelope(rest));
            break;
        }
        case 'S':
        case 'P': {
            ZelMrspDialog *newest = nullptr;
            for (auto it = gSessions.rbegin(); it != gSessions.rend() && newest == nullptr; ++it)
                newest = &ZelMrspSessionFromHandle(it->handle)->dialog;
            const std::string ours = newest != nullptr ? std::to_string(newest->localId) : "0";
            ZelMutexLock(&connection->mutex);
            const std::string reg = connection->registrationDialog != nullptr ? std::to_string(connection->registrationDialog->dialog.localId) : "0";
            ZelMutexUnlock(&connection->mutex);
            Replace(rest, "$TID", std::to_string(gRouter.nextTid++));
            Replace(rest, "$OURS", ours);
            Replace(rest, "$THEIRS", Theirs(ours));
            Replace(rest, "$RREG", Theirs(reg));
            Replace(rest, "$REG", reg);
            Replace(rest, "$PEER", gRouter.peerDialog);
            Send(world, op == 'S' ? Envelope(rest) : rest);
            break;
        }
        case 'l':
            if (login->ops->Login(login) == ZEL_MRSPLOGIN_Success) ++gHeard.logins;
            Pump(world);
            break;
        case 'o':
            (void)login->ops->Logout(login);
            Pump(world);
            break;
        case 'n': {
            if (gSessions.size() >= kMaxSessions) break;
            ZelUri uri;
            CHECK(ZelUriConstructFromString(&uri, kRouterUri, a) != nullptr);
            ZelSignalingSession *s = service->ops->CreateSession(service, "mrsp:bob@media", &uri, nullptr);
            ZelUriDestruct(&uri);
            if (s == nullptr) break;
            gSessions.push_back({s, std::make_unique<Listener>(Listener{&kListenerOps})});
            if ((which & 1) != 0) SetCapabilities(s, which);
            (void)s->ops->Initiate(s, reinterpret_cast<ZelSignalingSessionListener *>(gSessions.back().listener.get()));
            Pump(world);
            break;
        }
        case 's':
        case 'a':
        case 't':
        case 'w':
        case 'u':
        case 'g':
        case 'G':
        case 'h': {
            ZelSignalingSession *s = Pick(which);
            if (s == nullptr) break;
            switch (op) {
            case 's': SetCapabilities(s, which); break;
            case 'a': (void)s->ops->Accept(s); break;
            case 't': (void)s->ops->Terminate(s); break;
            case 'w': s->ops->Stop(s); break;
            case 'u': (void)s->ops->AcceptUpdate(s, (which & 0x10) != 0); break;
            case 'g':
                if (s->ops->SendGenericCommandWithResponse(s, "X-TEST", "<ping/>", 7, OnGeneric, nullptr)) ++gHeard.generics;
                break;
            case 'G': (void)s->ops->SendGenericCommand(s, "X-TEST", "<note/>"); break;
            default: {
                ZelString id;
                CHECK(ZelStringConstructCStr(&id, rest.size() > 1 ? rest.c_str() + 1 : "12", a) != nullptr);
                if ((which & 0x10) != 0) (void)s->ops->HideSource(s, &id);
                else (void)s->ops->ShowSource(s, &id, nullptr);
                ZelStringDestruct(&id);
                break;
            }
            }
            Pump(world);
            break;
        }
        case 'r': {
            ZelMutexLock(&connection->mutex);
            ZelMrspRegistrationDialog *reg = connection->registrationDialog;
            if (reg != nullptr) ZelRefCountedRetain(&reg->ref);
            ZelMutexUnlock(&connection->mutex);
            if (reg != nullptr) {
                Due(world, &reg->dialog);
                ZelRefCountedRelease(&reg->ref);
            }
            for (const Session &s : gSessions) Due(world, &ZelMrspSessionFromHandle(s.handle)->dialog);
            Pump(world);
            break;
        }
        case 'T':
            if (gRegistrar.last != nullptr) ZelMrspServerRegistrationTerminate(gRegistrar.last, which % 4);
            Pump(world);
            break;
        case 'N':
            if (gSubscriptions.last != nullptr) (void)ZelMrspServerSubscriptionNotify(gSubscriptions.last, "room", "<e/>");
            Pump(world);
            break;
        case 'U':
            if (gSubscriptions.last != nullptr) ZelMrspServerSubscriptionTerminate(gSubscriptions.last);
            Pump(world);
            break;
        default: break;
        }
        CheckState(connection, stack);
    }

    // What the owner reads of the connection: the tokens the last registration gave, its server,
    // and that the in-memory transport is not an encrypted one; and the router's dialogs' states.
    {
        ZelString accessToken, refreshToken;
        ZelStringConstructDefault(&accessToken, a);
        ZelStringConstructDefault(&refreshToken, a);
        CHECK(ZelMrspSignalingConnectionGetTokens(connection, &accessToken, &refreshToken));
        ZelStringDestruct(&refreshToken);
        ZelStringDestruct(&accessToken);
        CHECK(!login->ops->IsSecure(login));
        ZelRemoteEntity *server = ZelMrspSignalingConnectionGetServerEntity(connection);
        CHECK(server != nullptr);
        ZelRemoteEntityRemoveReference(server);
        if (gRegistrar.last != nullptr) CHECK(ZelMrspServerRegistrationGetState(gRegistrar.last) <= ZEL_MRSPSERVERREGISTRATION_Ended);
        if (gSubscriptions.last != nullptr) CHECK(ZelMrspServerSubscriptionGetState(gSubscriptions.last) <= ZEL_MRSPSERVERSUBSCRIPTION_Ended);
    }

    // The user ends its sessions and logs out; what still waits for an answer ends with the
    // stack.
    for (Session &s : gSessions) {
        s.handle->ops->Stop(s.handle);
        ZelSignalingSessionRelease(s.handle);
    }
    gSessions.clear();
    (void)login->ops->Logout(login);
    Pump(world);
    if (gRegistrar.last != nullptr) ZelRefCountedRelease(&gRegistrar.last->ref);
    gRegistrar.last = nullptr;
    if (gSubscriptions.last != nullptr) ZelRefCountedRelease(&gSubscriptions.last->ref);
    gSubscriptions.last = nullptr;
    service->ops->SetIncomingCallListener(service, nullptr);
    login->ops->SetListener(login, nullptr);
    service->ops->Stop(service);
    (void)world.fake.Pump(10000);
    // The connection lets go of its server with the plug-in, whose stack waits for the deletion
    // of its remotes on its own thread.
    ZelMrspServerSignalingConnectorRelease(connector);
    (void)world.fake.Pump(10000);
    while (!world.fake.connections.empty()) world.fake.Forget(world.fake.connections.back());
    gRouter.connection = nullptr;
    CHECK(gHeard.genericAnswers == gHeard.generics);
    CHECK(gHeard.loginAnswers <= gHeard.logins);
    // Each log-in is answered at most once, and each one that succeeded ends at most once (our
    // log-out answered or not, or the router's terminate).
    CHECK(gHeard.logoutAnswers <= gHeard.loggedIn);
    return 0;
}
