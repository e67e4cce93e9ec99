// link: zel_portal_plugin zel_portal zel_cncpplugin zel_cncp zel_protocolstack zel_csconfdata zel_csconfmsg zel_cstls zel_web zel_signaling zel_transport zel_xml zel_base
// A logged-in portal user whose portal is the fuzzer: each run builds the library's portal service
// for a portal on loopback, takes its session to where a log-in leaves it (active, its service
// URL on this portal) and completes the log-in the service's own way (its own account and its
// contacts asked for); then every SOAP request the client sends over its real HTTP client and the
// real TCP transport is answered by a portal thread with the input's bytes: HTTP status lines,
// headers, bodies, chunking, cut into pieces or closed early. The input is a run of steps
// separated by NUL bytes, each led by an operation byte:
//   'H' the rest is the next answer as written (a raw HTTP response: "$LEN" stands for the length
//       of what follows the first blank line, "$CUT" cuts the answer into separate writes);
//   'E' / 'F' the next answer is a 200 / a 500 whose body is the portal's SOAP envelope around the
//       rest; 'K' a chunked 200 of that envelope, in chunks of the size of the next byte (1-64);
//   'L' the log-in's completion (the service asks for the user's account and contacts);
//   'g' the room of the key the rest names becomes the current one (rooms 0-3 by the first byte);
//   'n' a room named by the rest is created on the portal; 'v' / 'x' / 'q' the current room is
//       made a favourite (or not, by the next byte) / deleted / asked for its properties;
//   'm' the current room's owner profile is set (the next byte's bits: audio and video default
//       off, the participants the rest lists turned on); 'i' the rest is invited into it;
//   'e' / 'l' / 'z' the current room is entered / left / shut down;
//   's' a search of users or rooms (the next byte) for the rest;
//   'c' a contact operation (the next byte: add, remove, look up on the portal) on the rest's id;
//   'o' the user logs out;
//   'r' the current room's conference road: a conference-control member of the room's conference
//       over the tunnelled conference-control stack (its packets held by a stand-in of the media
//       router session), installed as the room's member, and the session's accept told to the
//       room, which joins the member; then 'A' / 'Z' answer the oldest / newest request the
//       member sent ("$TID", "$SRC", "$DST" and "$DLG" filled in as the conference server's
//       answer; a text that is not a whole packet is the body of a response), 'C' sends the
//       rest as the conference server's command to the member (a body of a request when not a
//       whole packet), 'f' reports the oldest held packet undelivered, and 'G' hands the rest to
//       the room as the session's generic command (its protocol up to the first ':').
// An answer not given (the queue is empty) is the portal's refusal: 503 without a body. After every
// operation the run waits until the session has run every request it posted (a request of its own
// that the portal thread knows goes last); a session that never comes back is a fault. At most 32
// steps; each run logs out, stops and lets go of the service and its rooms.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Cncp/PlugIn/ZelCncpConfMembership.h"
#include "Cncp/PlugIn/ZelCncpSignalingStack.h"
#include "ConferenceServer/ConfData/ZelCsConfData.h"
#include "Crypto/ZelRandomSource.h"
#include "ConferenceServer/ConfMsg/ZelCsConfMsg.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Os/ZelTimer.h"
#include "Portal/PlugIn/ZelPortalMembership.h"
#include "Portal/PlugIn/ZelPortalService.h"
#include "Portal/ZelPortalSession.h"
#include "Portal/ZelPortalSessionEntryPoints.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Signaling/ZelChatMessage.h"
#include "Signaling/ZelRoomMembership.h"
#include "Signaling/ZelSearchManagement.h"
#include "Signaling/ZelSignalingService.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelStringVector.h"
#include "Web/ZelWeb.h"
#include "Xsd/ZelCncpXsd.h"
#include "ZelFuzzText.h"

namespace {

#define CHECK(c)                                                                                                                     \
    do {                                                                                                                             \
        if (!(c)) {                                                                                                                  \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #c, __LINE__);                                                    \
            std::abort();                                                                                                            \
        }                                                                                                                            \
    } while (0)

const bool gTrace = std::getenv("ZEL_FUZZ_TRACE") != nullptr;
constexpr const char *kBarrierId = "zz-barrier-entity";

std::string Envelope(const std::string &body)
{
    return "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:u=\"http://portal.tesmo.invalid/user/v1_1\"><soapenv:Body>" +
           body + "</soapenv:Body></soapenv:Envelope>";
}

std::string Http(int status, const std::string &body)
{
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
           "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The portal: one request per connection, answered from the queue, the connection closed after.
class Portal {
public:
    Portal()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        CHECK(listener_ >= 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        CHECK(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0);
        CHECK(listen(listener_, 16) == 0);
        socklen_t n = sizeof a;
        CHECK(getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &n) == 0);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    int port() const { return port_; }
    void Queue(std::string answer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.clear();
    }
    std::size_t served() const { return served_.load(); }

private:
    void Serve()
    {
        for (;;) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) continue;
            const int c = accept(listener_, nullptr, nullptr);
            if (c < 0) continue;
            Answer(c);
            close(c);
        }
    }
    // Reads the request (its head, then Content-Length bytes), answers, closes the sending side
    // and waits briefly for the client to close its own.
    void Answer(int c)
    {
        std::string in;
        char buffer[4096];
        std::size_t need = std::string::npos;
        while (need == std::string::npos || in.size() < need) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = recv(c, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            in.append(buffer, static_cast<std::size_t>(n));
            const std::size_t head = in.find("\r\n\r\n");
            if (need == std::string::npos && head != std::string::npos) {
                std::size_t length = 0;
                const std::size_t at = in.find("Content-Length:");
                if (at != std::string::npos && at < head) length = std::strtoul(in.c_str() + at + 15, nullptr, 10);
                need = head + 4 + length;
            }
        }
        std::string answer;
        const bool barrier = in.find(kBarrierId) != std::string::npos;
        if (barrier) {
            answer = Http(500, "");
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!answers_.empty()) {
                answer = answers_.front();
                answers_.pop_front();
            } else {
                answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
            }
        }
        if (gTrace) {
            const std::size_t at = in.find("SOAPAction:");
            std::fprintf(stderr, "portal <- %s\n", at == std::string::npos ? "?" : in.substr(at, in.find('\r', at) - at).c_str());
            if (!barrier) std::fprintf(stderr, "portal -> %s\n", answer.c_str());
        }
        for (std::size_t at = 0; at <= answer.size();) {
            std::size_t cut = answer.find("$CUT", at);
            const std::size_t end = cut == std::string::npos ? answer.size() : cut;
            if (end > at && send(c, answer.data() + at, end - at, MSG_NOSIGNAL) < 0) break;
            if (cut == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            at = cut + 4;
        }
        shutdown(c, SHUT_WR);
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) (void)recv(c, buffer, sizeof buffer, 0);
        if (!barrier) served_.fetch_add(1);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::deque<std::string> answers_;
    std::atomic<std::size_t> served_{0};
};

// The machine: the real TCP transport over a socket engine on its own thread, registered in the
// default transport manager, a timer manager nobody runs (no wait of a run lasts 30 s) and the
// portal.
struct Machine {
    ZelSocketEngine engine{};
    ZelTcpTransport tcp{};
    ZelTimerManager timers{};
    std::thread engineThread;
    Portal *portal = nullptr;
    Machine()
    {
        CHECK(ZelOsInitialize());
        CHECK(ZelTransportInitialize());
        CHECK(ZelWebInitialize());
        CHECK(ZelCsTlsInitialize());
        CHECK(ZelPortalSessionInitialize());
        CHECK(ZelCsConfDataInitialize());
        CHECK(ZelCsConfMsgInitialize());
        CHECK(ZelRandomInitialize());
        CHECK(ZelCncpPlugInInitialize());
        CHECK(ZelSocketEngineConstruct(&engine, ZelAllocatorGetDefault()) != nullptr);
        engineThread = std::thread([this] {
            for (;;) {
                const ZelSocketEngineExecuteStatus st = ZelSocketEngineExecute(&engine, ZelTimeGetCurrentMonotonicTime() + 50000000);
                if (st == ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed) break;
            }
        });
        ZelSocketEngine *engines[] = {&engine};
        CHECK(ZelTcpTransportConstruct(&tcp, engines, 1, ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), ZelTcpTransportGetTransport(&tcp)));
        CHECK(ZelTimerManagerConstruct(&timers, 4, 1, ZelAllocatorGetDefault()) != nullptr);
        ZelTimerManagerRegisterFirstExpiryCallback(&timers, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        portal = new Portal();
    }
};

Machine &TheMachine()
{
    static Machine *m = new Machine();
    return *m;
}

std::atomic<int> gLogIns{0};
std::atomic<int> gBarriers{0};
std::atomic<int> gHeard{0};

// Every listener slot the rooms call: what it hears must be whole.
struct RoomListener {
    ZelRoomMembershipListenerOps table{};
    ZelRoomMembershipListener ops = &table;
    RoomListener()
    {
        table.RoomCreated = [](ZelRoomMembershipListener *, ZelRoomMembership *m, ZelInt) {
            CHECK(m != nullptr);
            (void)ZelStringLength(m->ops->GetName(m));
            ++gHeard;
        };
        table.EnterResult = [](ZelRoomMembershipListener *, ZelRoomMembership *, ZelInt) { ++gHeard; };
        table.Left = [](ZelRoomMembershipListener *, ZelRoomMembership *, ZelInt) { ++gHeard; };
        table.OccupantsChanged = [](ZelRoomMembershipListener *, ZelRoomMembership *, const ZelVector_ZelOccupant *j,
                                    const ZelVector_ZelOccupant *, const ZelVector_ZelOccupant *) {
            if (j != nullptr)
                for (const ZelOccupant *o = j->begin; o != j->end; ++o) (void)ZelStringLength(&o->name);
        };
        table.PropertiesChanged = [](ZelRoomMembershipListener *, ZelRoomMembership *, const ZelRoomProperties *p) { CHECK(p != nullptr); };
        table.ConferenceMemberInfo = [](ZelRoomMembershipListener *, ZelRoomMembership *, const ZelVector_ZelMemberInfo *a,
                                        const ZelVector_ZelMemberInfo *u, const ZelVector_ZelString *) {
            for (const ZelVector_ZelMemberInfo *v : {a, u})
                if (v != nullptr)
                    for (const ZelMemberInfo *e = v->begin; e != v->end; ++e) CHECK(ZelStringLength(&e->id) != 0);
            ++gHeard;
        };
        table.MessageReceived = [](ZelRoomMembershipListener *, ZelRoomMembership *, const ZelChatMessage *m, ZelBool, ZelBool *) {
            CHECK(m != nullptr);
            (void)ZelStringLength(ZelChatMessageGetBody(m));
            ++gHeard;
        };
        table.MediaConnected = [](ZelRoomMembershipListener *, ZelRoomMembership *) { ++gHeard; };
    }
};

struct Completions {
    static void Result(ZelInt, void *) { ++gHeard; }
    static void Properties(const ZelRoomProperties *, ZelInt, void *) { ++gHeard; }
};

// Waits until the session has run every command posted so far, those their completions posted
// included: a lookup of an entity the portal thread answers at once goes last, and is sent again
// while the portal served anything else meanwhile.
void Settle(ZelPortalService *service)
{
    Portal *portal = TheMachine().portal;
    ZelPortalSession *session = ZelPortalServiceGetSession_(service);
    for (int round = 0; round < 16; ++round) {
        const std::size_t before = portal->served();
        ZelPortalEntity e;
        CHECK(ZelPortalEntityConstruct(&e, kBarrierId, ZEL_PORTALENTITY_TYPE_Member, "", "", ZelAllocatorGetDefault()) != nullptr);
        const int target = gBarriers.load() + 1;
        const bool posted = ZelPortalSessionGetEntity(session, &e, [](ZelPortalSession *, ZelPortalEntity *, ZelInt, void *) { ++gBarriers; });
        ZelPortalEntityDestruct(&e);
        if (!posted) return; // the session takes nothing more: nothing of it runs any longer
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (gBarriers.load() < target) {
            // A request that never ends is a fault of the client (the portal answers every one).
            CHECK(std::chrono::steady_clock::now() < deadline);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (portal->served() == before) return;
    }
}


// ---- the conference road ----------------------------------------------------------------------

struct HeldPacket {
    std::string text;
    ZelSignalingSessionResponseCallback callback;
    void *data;
};

// The media router session as the conference-control stack and the room see it: an address,
// a dialog id, no remote capabilities, and generic commands held until a step answers them.
struct RouterSession {
    ZelRefCounted ref{};
    ZelSignalingSession handle{};
    std::deque<HeldPacket> held;
    std::string lastSent;
    static RouterSession *Of(ZelSignalingSession *h) { return reinterpret_cast<RouterSession *>(h->owner); }
};

ZelSignalingSessionOps RouterOps()
{
    ZelSignalingSessionOps ops{};
    ops.GetDialogId = [](ZelSignalingSession *, ZelString *out, ZelBool) -> ZelBool { return ZelStringAssignCStr(out, "sess-1") != nullptr; };
    ops.GetRemoteAddress = [](ZelSignalingSession *, ZelString *out) -> ZelBool {
        return ZelStringAssignCStr(out, "mrsp:router@127.0.0.1;transport=TCP") != nullptr;
    };
    ops.GetRemoteCapabilities = [](ZelSignalingSession *, ZelCapabilities *) -> ZelBool { return false; };
    ops.SendGenericCommandWithResponse = [](ZelSignalingSession *h, const char *protocol, const char *content, ZelSizeT length,
                                            ZelSignalingSessionResponseCallback callback, void *data) -> ZelBool {
        CHECK(std::strcmp(protocol, "CNCP") == 0);
        RouterSession *r = RouterSession::Of(h);
        r->lastSent.assign(content, length);
        if (gTrace) std::fprintf(stderr, "member -> %s\n", r->lastSent.c_str());
        r->held.push_back({r->lastSent, callback, data});
        return true;
    };
    return ops;
}
const ZelSignalingSessionOps kRouterOps = RouterOps();

using zelfuzz::Attribute;
using zelfuzz::Between;

void Replace(std::string &text, const std::string &from, const std::string &to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

// The conference server's packet in answer to (or following) `model`, a packet the member sent.
std::string Fill(std::string text, const std::string &model, const std::string &tid, bool response)
{
    if (text.rfind("<packet", 0) != 0) {
        const char *item = response ? "response" : "request";
        text = std::string("<packet xmlns=\"") + ZELCNCP_NAMESPACE + "\" srcUri=\"$SRC\" dstUri=\"$DST\" version=\"2\"><" + item +
               " transactionId=\"$TID\">" + text + "</" + item + "></packet>";
    }
    const std::string local = Between(model, "<local>", "</local>"), remote = Between(model, "<remote>", "</remote>");
    std::string dialog = "<local>" + (remote.empty() ? std::string("0") : remote) + "</local>";
    if (!local.empty()) dialog += "<remote>" + local + "</remote>";
    Replace(text, "$TID", tid);
    Replace(text, "$SRC", Attribute(model, "dstUri"));
    Replace(text, "$DST", Attribute(model, "srcUri"));
    Replace(text, "$DLG", dialog);
    return text;
}

struct Road {
    ZelCncpSignalingStack stack{};
    RouterSession session;
    ZelUint32 tid = 5000;
    Road()
    {
        CHECK(ZelCncpSignalingStackConstruct(&stack, &TheMachine().timers, ZelAllocatorGetDefault()) != nullptr);
        ZelUri u;
        CHECK(ZelUriConstructFromString(&u, "mrsp:participant-7@127.0.0.1;transport=TCP", ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelCncpSignalingStackAddListener(&stack, &u));
        ZelUriDestruct(&u);
        CHECK(ZelCncpSignalingStackStart(&stack));
        ZelRefCountedConstruct(&session.ref, [](ZelRefCounted *) {});
        session.handle = {&session.ref, &kRouterOps};
    }
    void Fail(bool all)
    {
        while (!session.held.empty()) {
            HeldPacket h = session.held.front();
            session.held.pop_front();
            h.callback(&session.handle, h.data, false);
            if (!all) break;
        }
    }
    ~Road()
    {
        ZelCncpSignalingStackStop(&stack);
        Fail(true);
        ZelCncpSignalingStackDestruct(&stack);
        CHECK(session.ref.refCount == 1); // every tunnel let go of the session
    }
    // Opens the road for the room: its member, then the session's accept, which joins it.
    void Open(ZelPortalMembership *pm)
    {
        ZelCncpClientMember *cncp = ZelCncpSignalingStackCreateClientMember(&stack, &session.handle, "room", nullptr);
        CHECK(cncp != nullptr);
        ZelConfMembership *member = ZelCncpConfMembershipConstruct(cncp, pm->allocator);
        ZelCncpClientMemberRelease(cncp);
        CHECK(member != nullptr);
        ZelMutexLock(&pm->mutex);
        ZelConfMembership *old = pm->member;
        pm->member = member;
        pm->state = ZEL_PORTALMEMBERSHIPSTATE_CONNECTING;
        ZelMutexUnlock(&pm->mutex);
        if (old != nullptr) {
            old->ops->Release(old);
            ZelConfMembershipUnref(old);
        }
        pm->sessionListener->SessionAccepted(&pm->sessionListener, &session.handle);
    }
    static void Close(ZelPortalMembership *pm)
    {
        ZelMutexLock(&pm->mutex);
        ZelConfMembership *member = pm->member;
        pm->member = nullptr;
        ZelMutexUnlock(&pm->mutex);
        if (member != nullptr) {
            member->ops->Release(member);
            ZelConfMembershipUnref(member);
        }
    }
    void Answer(bool oldest, const std::string &rest)
    {
        std::size_t at = session.held.size();
        for (std::size_t i = 0; i < session.held.size(); ++i) {
            const std::size_t k = oldest ? i : session.held.size() - 1 - i;
            if (session.held[k].text.find("<request") != std::string::npos) {
                at = k;
                break;
            }
        }
        if (at == session.held.size()) return;
        HeldPacket h = session.held[at];
        session.held.erase(session.held.begin() + static_cast<std::ptrdiff_t>(at));
        h.callback(&session.handle, h.data, true);
        const std::string answer = Fill(rest, h.text, Attribute(h.text, "transactionId"), true);
        if (gTrace) std::fprintf(stderr, "server -> member: %s\n", answer.c_str());
        ZelCncpSignalingStackProcessPacketFromTunnel(&stack, &session.handle, answer.c_str());
    }
    void Command(const std::string &rest)
    {
        const std::string text = Fill(rest, session.lastSent, std::to_string(tid++), false);
        if (gTrace) std::fprintf(stderr, "server -> member: %s\n", text.c_str());
        ZelCncpSignalingStackProcessPacketFromTunnel(&stack, &session.handle, text.c_str());
    }
};

std::string Text(const std::string &rest, const char *otherwise) { return rest.empty() ? otherwise : rest; }

struct Run {
    ZelSignalingService *handle = nullptr;
    ZelPortalService *service = nullptr;
    ZelRoomMembership *rooms[4] = {};
    int current = 0;
    RoomListener listener;
    std::atomic<int> reports{0};
    Road *road = nullptr;
    ZelPortalMembership *roadRoom = nullptr; // the room the road was opened for, one reference

    void Build(int port)
    {
        std::string written = "http://127.0.0.1";
        ZelSignalingCredentials credentials;
        CHECK(ZelSignalingCredentialsConstructForPassword(&credentials, "ann@portal", "pw", "app", ZelAllocatorGetDefault()) != nullptr);
        handle = ZelPortalServiceCreate(written.data(), port, &credentials, nullptr, nullptr, nullptr, nullptr, &TheMachine().timers,
                                        nullptr, 0, nullptr, nullptr, ZelAllocatorGetDefault());
        ZelSignalingCredentialsDestruct(&credentials);
        CHECK(handle != nullptr);
        service = ZelPortalServiceFromHandle(handle);
        ZelPortalSession *s = ZelPortalServiceGetSession_(service);
        // The machine's interface monitor reports once after construction, on its own thread;
        // that report sets the state, so it comes first.
        if (!ZelPortalSessionSetInterfaceReportObserver_(
                s, [](ZelPortalSession *, void *d) { ++*static_cast<std::atomic<int> *>(d); }, &reports)) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (reports.load() == 0) {
                CHECK(std::chrono::steady_clock::now() < deadline);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        // Where the log-in's exchange with the portal and its conference manager leaves the
        // session: active, its requests going to this portal. The log-in request itself only
        // counts here; its completion is the 'L' step's.
        ZelPortalSessionSetPlainCredentialsOnLoopback_(s, true);
        ZelPortalSessionSetHasValidInterface_(s, true);
        ZelMutexLock(&(*s)->stateMutex);
        ZelStringAssignCStr(&(*s)->portalHost, "127.0.0.1");
        (*s)->portalPort = port;
        ZelStringAssignCStr(&(*s)->userName, "ann");
        ZelMutexUnlock(&(*s)->stateMutex);
        ZelPortalSessionSetStateDirect_(*s, ZEL_PORTALSESSION_STATE_Active);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/services/v1_1/TesmoPortalUserService";
        CHECK(ZelPortalSessionSetServiceUrl_(s, url.c_str()));
        ZelPortalSessionRequests requests = (*s)->requests;
        requests.logIn = [](ZelPortalSession *, ZelString *, void *) -> ZelInt {
            ++gLogIns;
            return 0;
        };
        ZelPortalSessionSetRequests_(s, &requests);
    }

    void LogIn()
    {
        ZelSignalingConnection *c = handle->ops->GetConnection(handle);
        const int before = gLogIns.load();
        if (c->ops->Login(c) != 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (gLogIns.load() == before) {
            CHECK(std::chrono::steady_clock::now() < deadline);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ZelPortalServiceLogInResult_(ZelPortalServiceGetSession_(service), 200, service);
    }

    ZelRoomMembership *Room() { return rooms[current]; }
    void SetRoom(ZelRoomMembership *r)
    {
        if (rooms[current] != nullptr) {
            rooms[current]->ops->Shutdown(rooms[current]);
            ZelRoomMembershipRelease(rooms[current]);
        }
        rooms[current] = r;
    }

    void Step(char op, const std::string &rest)
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        Portal *portal = TheMachine().portal;
        const std::uint8_t b = rest.empty() ? 0 : static_cast<std::uint8_t>(rest[0]);
        const std::string tail = rest.empty() ? "" : rest.substr(1);
        switch (op) {
        case 'H': {
            std::string answer = rest;
            const std::size_t head = answer.find("\r\n\r\n");
            const std::size_t len = answer.find("$LEN");
            if (head != std::string::npos && len != std::string::npos && len < head)
                answer.replace(len, 4, std::to_string(answer.size() - head - 4));
            portal->Queue(answer);
            return;
        }
        case 'E': portal->Queue(Http(200, Envelope(rest))); return;
        case 'F': portal->Queue(Http(500, Envelope(rest))); return;
        case 'K': {
            const std::string body = Envelope(tail);
            const std::size_t size = 1 + b % 64;
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
            for (std::size_t at = 0; at < body.size(); at += size) {
                const std::string piece = body.substr(at, size);
                char n[16];
                std::snprintf(n, sizeof n, "%zx", piece.size());
                answer += std::string(n) + "\r\n" + piece + "\r\n" + ((b & 0x40) ? "$CUT" : "");
            }
            answer += "0\r\n\r\n";
            portal->Queue(answer);
            return;
        }
        case 'L': LogIn(); break;
        case 'g': {
            current = b % 4;
            ZelString key;
            ZelStringConstructCStr(&key, Text(tail, "room-1").c_str(), a);
            SetRoom(handle->ops->GetRoom(handle, &key, nullptr, nullptr));
            ZelStringDestruct(&key);
            return;
        }
        case 'n': {
            ZelString name;
            ZelStringConstructCStr(&name, Text(rest, "Blue").c_str(), a);
            SetRoom(handle->ops->CreateRoom(handle, &name, nullptr, nullptr, nullptr, nullptr));
            ZelStringDestruct(&name);
            if (Room() != nullptr) (void)Room()->ops->Create(Room(), &listener.ops);
            break;
        }
        case 'v':
            if (Room() != nullptr) (void)Room()->ops->SetFavorite(Room(), (b & 1) != 0);
            break;
        case 'x':
            if (Room() != nullptr) (void)Room()->ops->Delete(Room());
            break;
        case 'q':
            if (Room() != nullptr) (void)Room()->ops->GetProperties(Room(), &Completions::Properties, nullptr);
            break;
        case 'm': {
            if (Room() == nullptr) break;
            ZelRoomProperties profile;
            CHECK(ZelRoomPropertiesConstruct(&profile, a) != nullptr);
            ZelProfileSourceRestrictionsSetMode(&profile.defaultProfile.sourceRestrictions, ZEL_SOURCETYPE_InteractiveAudio,
                                                (b & 1) ? ZEL_PROFILECONTROLMODE_AlwaysOff : ZEL_PROFILECONTROLMODE_AlwaysOn);
            ZelProfileSourceRestrictionsSetMode(&profile.defaultProfile.sourceRestrictions, ZEL_SOURCETYPE_InteractiveVideo,
                                                (b & 2) ? ZEL_PROFILECONTROLMODE_AlwaysOff : ZEL_PROFILECONTROLMODE_AlwaysOn);
            std::size_t at = 0;
            while (at < tail.size()) {
                const std::size_t end = std::min(tail.find(',', at), tail.size());
                ZelString who;
                ZelStringConstructCStrLen(&who, tail.data() + at, static_cast<ZelUint>(end - at), a);
                (void)ZelRoomPropertiesSetProfileParticipantMode(&profile, &who, (b & 4) ? ZEL_SOURCETYPE_InteractiveVideo
                                                                                     : ZEL_SOURCETYPE_InteractiveAudio,
                                                                 ZEL_PROFILECONTROLMODE_AlwaysOn);
                ZelStringDestruct(&who);
                at = end + 1;
            }
            if (!(b & 8)) (void)ZelBitSetSet(&profile.present, ZEL_ROOMPROPERTY_Profile);
            (void)Room()->ops->SetProperties(Room(), &profile, &Completions::Result, nullptr);
            ZelRoomPropertiesDestruct(&profile);
            break;
        }
        case 'i':
            if (Room() != nullptr) {
                ZelString who;
                ZelStringConstructCStr(&who, Text(rest, "User_u2").c_str(), a);
                (void)Room()->ops->Invite(Room(), &who, nullptr);
                ZelStringDestruct(&who);
            }
            break;
        case 'e':
            if (Room() != nullptr) (void)Room()->ops->Enter(Room(), &listener.ops);
            break;
        case 'l':
            if (Room() != nullptr) (void)Room()->ops->Leave(Room());
            break;
        case 'z': SetRoom(nullptr); break;
        case 's': {
            ZelSearchManagement *search = handle->ops->GetSearchManagement(handle);
            ZelVector_ZelPair_ZelString__ZelString fields;
            ZelVector_ZelPair_ZelString__ZelStringConstruct(&fields, a);
            ZelPair_ZelString__ZelString p;
            ZelStringConstructCStr(&p.first, "nameHint", a);
            ZelStringConstructCStr(&p.second, Text(tail, "ann").c_str(), a);
            (void)ZelVector_ZelPair_ZelString__ZelStringPushBack(&fields, &p);
            ZelStringDestruct(&p.first);
            ZelStringDestruct(&p.second);
            ZelString name;
            ZelStringConstructCStr(&name, "Portal", a);
            ZelSearchQuery query;
            CHECK(ZelSearchQueryConstruct(&query, &name, &fields, (b & 1) ? ZEL_SEARCHTYPE_Room : ZEL_SEARCHTYPE_User,
                                          [](const ZelSearchQuery *, const ZelSearchResult *r, void *) {
                                              CHECK(r != nullptr);
                                              for (ZelSizeT i = 0; i < ZelVector_ZelSearchRecordSize(&r->records); ++i)
                                                  (void)ZelSearchRecordGetFields(ZelVector_ZelSearchRecordAt(&r->records, i));
                                              ++gHeard;
                                          },
                                          nullptr) != nullptr);
            (void)search->ops->SendRequest(search, &query, b >> 4, 1 + (b & 0x0e));
            ZelSearchQueryDestruct(&query);
            ZelStringDestruct(&name);
            ZelVector_ZelPair_ZelString__ZelStringDestruct(&fields);
            break;
        }
        case 'c': {
            ZelContactManagement *contacts = handle->ops->GetContactManagement(handle);
            ZelString id;
            ZelStringConstructCStr(&id, Text(tail, "User_u2").c_str(), a);
            switch (b % 3) {
            case 0:
            case 1: {
                ZelContact contact;
                CHECK(ZelContactConstruct(&contact, &id, a) != nullptr);
                if (b % 3 == 0) (void)contacts->ops->AddRosterContact(contacts, &contact);
                else (void)contacts->ops->RemoveRosterContact(contacts, &contact);
                ZelContactDestruct(&contact);
                break;
            }
            default:
                (void)contacts->ops->GetContactFromServer(
                    contacts, &id, [](const ZelContact *, ZelInt r, void *) { CHECK(r >= 0); ++gHeard; }, nullptr);
                break;
            }
            ZelStringDestruct(&id);
            break;
        }
        case 'o': {
            ZelSignalingConnection *c = handle->ops->GetConnection(handle);
            (void)c->ops->Logout(c);
            break;
        }
        case 'r':
            if (Room() == nullptr) return;
            if (road == nullptr) road = new Road();
            if (roadRoom != nullptr) {
                Road::Close(roadRoom);
                ZelPortalMembershipRelease(roadRoom);
            }
            roadRoom = ZelPortalMembershipFromHandle(Room());
            ZelPortalMembershipRetain(roadRoom);
            road->Open(roadRoom);
            break;
        case 'A':
        case 'Z':
            if (road != nullptr) road->Answer(op == 'A', rest);
            break;
        case 'C':
            if (road != nullptr) road->Command(rest);
            break;
        case 'f':
            if (road != nullptr) road->Fail(false);
            break;
        case 'G':
            if (roadRoom != nullptr && road != nullptr) {
                const std::size_t colon = rest.find(':');
                const std::string protocol = rest.substr(0, colon == std::string::npos ? 0 : colon);
                const std::string content = colon == std::string::npos ? rest : rest.substr(colon + 1);
                roadRoom->sessionListener->GenericCommandReceived(&roadRoom->sessionListener, &road->session.handle, protocol.c_str(),
                                                                  content.c_str(), content.size());
            }
            break;
        default: return;
        }
        Settle(service);
    }

    void End()
    {
        // The road ends before its stack: the room lets its member go.
        if (roadRoom != nullptr) {
            Road::Close(roadRoom);
            ZelPortalMembershipRelease(roadRoom);
            roadRoom = nullptr;
        }
        delete road;
        road = nullptr;
        for (int i = 0; i < 4; ++i) {
            current = i;
            SetRoom(nullptr);
        }
        ZelSignalingConnection *c = handle->ops->GetConnection(handle);
        c->ops->SetListener(c, nullptr);
        ZelPortalServiceStop(service);
        ZelSignalingServiceRelease(handle);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Machine &machine = TheMachine();
    if (size > 1 << 15) return 0;
    std::vector<std::string> steps;
    {
        const char *p = reinterpret_cast<const char *>(data);
        const char *end = p + size;
        while (p < end && steps.size() < 32) {
            const char *nul = static_cast<const char *>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
            const char *stop = nul != nullptr ? nul : end;
            if (stop > p) steps.emplace_back(p, stop);
            p = stop + 1;
        }
    }
    machine.portal->Clear();
    auto *run = new Run();
    run->Build(machine.portal->port());
    for (const std::string &step : steps) run->Step(step[0], step.substr(1));
    run->End();
    delete run;
    machine.portal->Clear();
    return 0;
}
