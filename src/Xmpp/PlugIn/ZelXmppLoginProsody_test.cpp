// The signalling connection against a real Prosody on loopback, through the signalling stack and
// the "TLS" transport over TCP: STARTTLS with the server's certificate checked against the
// domain, SASL, resource binding, IQs answered and refused, keep-alive pings on a virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <signal.h>
#include <dirent.h>
#include <set>
#include <sstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "Os/ZelMemory.h"
#include "Web/ZelWeb.h"
#include "Web/ZelWsTransport.h"
#include "Xmpp/PlugIn/ZelXmppSignalingConnection.h"
#include "Xsd/ZelXmppTokenAuthXsd.h"
#include "Xsd/ZelXmppBindXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTcpTestBed.h"
#include "Xmpp/ZelXmppVCardDocument.h"
#include "Xsd/ZelProtocolXsd.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "common/ZelTempDir.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelXsdTestDoc.h"
#include "common/ZelWaitUntil.h"
#include "xmpp/ZelProsodyTest.h"
#include "xmpp/ZelRemoteDetached.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

// What the connection told its listener, waited on with a bound.
struct Recorder {
    ZelXmppSignalingConnectionListener base{&kOps};
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> results;
    std::vector<int> disconnects;
    int watchdogs = 0;

    bool WaitResult()
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kPatience, [&] { return !results.empty(); });
    }
    bool WaitDisconnect()
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kPatience, [&] { return !disconnects.empty(); });
    }
    int Result()
    {
        std::lock_guard<std::mutex> lock(m);
        return results.empty() ? -1 : results.front();
    }
    template <class P>
    bool Wait(P predicate)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kPatience, predicate);
    }

    static Recorder *Of(ZelXmppSignalingConnectionListener *l) { return reinterpret_cast<Recorder *>(l); }
    static void ConnectResult(ZelXmppSignalingConnectionListener *l, ZelXmppSignalingConnection *, ZelInt code)
    {
        std::lock_guard<std::mutex> lock(Of(l)->m);
        Of(l)->results.push_back(code);
        Of(l)->cv.notify_all();
    }
    static void Disconnected(ZelXmppSignalingConnectionListener *l, ZelXmppSignalingConnection *, ZelInt code)
    {
        std::lock_guard<std::mutex> lock(Of(l)->m);
        Of(l)->disconnects.push_back(code);
        Of(l)->cv.notify_all();
    }
    static void Watchdog(ZelXmppSignalingConnectionListener *l, ZelXmppSignalingConnection *)
    {
        std::lock_guard<std::mutex> lock(Of(l)->m);
        ++Of(l)->watchdogs;
    }
    // "kind user secret" of each set of credentials handed over.
    std::vector<std::string> credentials;
    std::vector<std::string> Credentials()
    {
        std::lock_guard<std::mutex> lock(m);
        return credentials;
    }
    static void Credentials(ZelXmppSignalingConnectionListener *l, ZelXmppSignalingConnection *, const ZelSignalingCredentials *c)
    {
        std::lock_guard<std::mutex> lock(Of(l)->m);
        Of(l)->credentials.push_back(std::to_string(c->type) + " " + ZelStringCStr(&c->userName) + " " + ZelStringCStr(&c->secret));
        Of(l)->cv.notify_all();
    }
    static constexpr ZelXmppSignalingConnectionListenerOps kOps = {ConnectResult, Disconnected, Credentials, Watchdog};
};

// A received IQ "result" or "error", or a time-out (-1).
struct IqWaiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int type = -2;
    std::string from;
    bool ping = false; // the answer carries a ping

    static void Callback(ZelTransaction *, const ZelXmppIq *iq, void *data)
    {
        auto *w = static_cast<IqWaiter *>(data);
        std::lock_guard<std::mutex> lock(w->m);
        w->done = true;
        if (iq != nullptr) {
            const ZelXmppIqAttrsImpl *a = ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(iq)->attrs);
            w->type = static_cast<int>(a->type);
            w->from = ZelStringCStr(&a->from);
            const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(iq)->S0);
            w->ping = (s0->presence[0] & 1u) != 0 && ZelXmppIqContentGetChoice(&s0->content) == ZEL_XMPPIQCONTENT_Ping;
        } else {
            w->type = -1;
        }
        w->cv.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kPatience, [&] { return done; });
    }
};

// What the stanza handler was given: sessions, the senders of presences, and requests (answered
// with the prepared result as it stands).
struct Handler {
    ZelXmppStanzaHandler base{&kOps};
    std::mutex m;
    std::condition_variable cv;
    int sessions = 0;
    std::vector<std::string> presences;
    int requests = 0;

    template <typename P> bool WaitFor(P predicate)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kPatience, predicate);
    }
    static Handler *Of(ZelXmppStanzaHandler *h) { return reinterpret_cast<Handler *>(h); }
    static void Session(ZelXmppStanzaHandler *h)
    {
        std::lock_guard<std::mutex> lock(Of(h)->m);
        ++Of(h)->sessions;
        Of(h)->cv.notify_all();
    }
    static void Presence(ZelXmppStanzaHandler *h, const ZelXmppPresence *p)
    {
        std::lock_guard<std::mutex> lock(Of(h)->m);
        Of(h)->presences.push_back(ZelStringCStr(&ZelXmppPresenceAttrsGetImpl_(&ZelXmppPresenceGetImpl_(p)->attrs)->from));
        Of(h)->cv.notify_all();
    }
    static void Request(ZelXmppStanzaHandler *h, const ZelXmppIq *, ZelXmppIq *)
    {
        std::lock_guard<std::mutex> lock(Of(h)->m);
        ++Of(h)->requests;
        Of(h)->cv.notify_all();
    }
    static constexpr ZelXmppStanzaHandlerOps kOps = {Session, Presence, nullptr, Request};
};

// The owner's reference count that the connections hold while they call out: a connection is
// destroyed only once its stack is stopped and the count is back to 0.
struct OwnerCount {
    std::atomic<int> n{0};
    ZelXmppSignalingConnectionOwner owner{Add, Remove, this, nullptr};
    static void Add(void *d) { ++static_cast<OwnerCount *>(d)->n; }
    static void Remove(void *d) { --static_cast<OwnerCount *>(d)->n; }
};

class XmppLoginProsody : public zeltest::ProsodyTest {
public:
    using zeltest::ProsodyTest::server;
    // False: the stack's socket trusts only the system's authorities, not the server's own.
    bool trustServer_ = true;

    void SetUp() override
    {
        ASSERT_TRUE(ZelXmppInitialize());
        zeltest::ProsodyTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(bed_.up());
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), bed_.T()));
        registered_ = true;
        // Pings, the watchdog and the transactions' deadlines run on the virtual clock.
        clock_ = std::make_unique<zeltest::VirtualClock>();
        ASSERT_NE(ZelTimerLoopConstruct(&loop_, "XmppTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()), nullptr);
        timersUp_ = true;
        timers_ = ZelTimerLoopGetTimerManager(&loop_);
        ASSERT_NE(ZelXmppSignalingStackConstruct(&stack_, timers_, ZelAllocatorGetDefault()), nullptr);
        stackUp_ = true;
        // The stack's socket trusts the server's throwaway certificate, and nothing else.
        ZelTransportAddress local;
        ASSERT_TRUE(bed_.Address(&local, "127.0.0.1:0"));
        zeltest::TlsText none(""), authorities(trustServer_ ? server->certPath() : std::string());
        EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, nullptr, none.get(), none.get(), authorities.get(), none.get(), false, true));
        EXPECT_TRUE(ZelXmppSignalingStackAddTransport(&stack_, bed_.T(), &local));
        ZelTransportAddressDestruct(&local);
        ASSERT_TRUE(ZelXmppSignalingStackStart(&stack_));
    }
    void TearDown() override
    {
        // No more callbacks once the stack is stopped and the last one has let go.
        if (stackUp_) Quiesce();
        if (connectionUp_) {
            ZelXmppSignalingConnectionDestruct(&connection_);
            ZelSignalingCredentialsDestruct(&credentials_);
        }
        if (stackUp_) ZelXmppSignalingStackDestruct(&stack_);
        if (timersUp_) ZelTimerLoopDestruct(&loop_);
        clock_.reset();
        if (registered_) ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), bed_.T());
        zeltest::ProsodyTest::TearDown();
        ZelXmppUninitialize();
    }

    // A connection of the user to the server's client port.
    bool Make(const char *user, const char *password, ZelSignalingCredentialsType type = ZEL_SIGNALINGCREDENTIALSTYPE_Password,
              int port = 0)
    {
        const std::string text = "xmpp://127.0.0.1:" + std::to_string(port != 0 ? port : server->c2sPort());
        connectionUp_ = MakeConnection(&connection_, &credentials_, text.c_str(), user, password, type, nullptr);
        if (connectionUp_) ZelXmppSignalingConnectionSetListener(&connection_, &recorder_.base);
        return connectionUp_;
    }

    // A connection to the URI (whose host is the domain when the user has none), at the address
    // when one is given.
    bool MakeConnection(ZelXmppSignalingConnection *c, ZelSignalingCredentials *credentials, const char *uriText, const char *user,
                        const char *password, ZelSignalingCredentialsType type, const ZelTransportAddress *address,
                        ZelXmppStanzaHandler *handler = nullptr)
    {
        ZelUri uri;
        if (ZelUriConstructFromString(&uri, uriText, ZelAllocatorGetDefault()) == nullptr) return false;
        bool ok = ZelSignalingCredentialsConstruct(credentials, user, password, type, applicationName_, ZelAllocatorGetDefault()) != nullptr;
        if (ok) {
            ok = ZelXmppSignalingConnectionConstruct(c, handler, &owner_.owner, &stack_, &uri, address, credentials, timers_,
                                                     ZelAllocatorGetDefault()) != nullptr;
            if (!ok) ZelSignalingCredentialsDestruct(credentials);
        }
        ZelUriDestruct(&uri);
        return ok;
    }

    // Logs in and waits for the outcome.
    // A ping to the domain, answered (or not) into the waiter.
    bool PingDomain(IqWaiter *waiter)
    {
        ZelXmppIqContent ping;
        if (ZelXmppIqContentConstructPing(&ping, 0, ZelAllocatorGetDefault()) == nullptr) return false;
        ZelXmppIq iq;
        bool sent = false;
        if (ZelXmppIqConstructWithValues(&iq, "0", ZEL_XMPPIQATTRSTYPE_Get, ZelAllocatorGetDefault()) != nullptr) {
            sent = ZelXmppIqSetContent(&iq, &ping) != nullptr && ZelXmppIqSetToCStr(&iq, "localhost") != nullptr &&
                   ZelXmppSignalingConnectionSendIq(&connection_, &iq, IqWaiter::Callback, waiter) != nullptr;
            ZelXmppIqDestruct(&iq);
        }
        ZelXmppIqContentDestruct(&ping);
        return sent && waiter->Wait();
    }
    int Login()
    {
        EXPECT_EQ(ZelXmppSignalingConnectionConnect(&connection_), 0);
        EXPECT_TRUE(recorder_.WaitResult()) << server->log();
        return recorder_.Result();
    }

    // The sent texts that are a single space.
    static std::size_t SentSpaces(const ZelLogCapture &logs)
    {
        std::size_t n = 0;
        for (std::size_t i = 0;; ++i) {
            ZelUint level;
            std::string message;
            if (!logs.Record(i, &level, &message)) break;
            n += level == ZEL_LOGLEVEL_SENT && message == " ";
        }
        return n;
    }
    // After the server closed the stream: waits until its transport connection is gone too, so
    // that stopping the stack never races the server's close in the transport.
    static bool TransportGone(ZelXmppSignalingConnection *c)
    {
        // Gone once detached and the close's own reference on the remote is back (which the
        // stack drops after the stream's destruction).
        return zeltest::WaitUntilRemoteDetached(c->remote);
    }
    // Stops the stack and waits until no connection is inside a call out.
    void Quiesce()
    {
        ZelXmppSignalingStackStop(&stack_);
        EXPECT_TRUE(zeltest::WaitUntil([&] { return owner_.n.load() == 0; }));
    }
    // The end of a session over a transport the test added: the connection goes, then the stack
    // with its sockets.
    void EndSession()
    {
        Quiesce();
        ZelXmppSignalingConnectionDestruct(&connection_);
        ZelSignalingCredentialsDestruct(&credentials_);
        connectionUp_ = false;
        ZelXmppSignalingStackDestruct(&stack_);
        stackUp_ = false;
    }
    bool PingAnswered()
    {
        ZelMutexLock(&connection_.stateMutex);
        const bool answered = connection_.pingAnswered;
        ZelMutexUnlock(&connection_.stateMutex);
        return answered;
    }
    int Watchdogs()
    {
        std::lock_guard<std::mutex> lock(recorder_.m);
        return recorder_.watchdogs;
    }

    OwnerCount owner_;
    zeltest::TlsBed bed_;
    std::unique_ptr<zeltest::VirtualClock> clock_;
    ZelTimerLoop loop_{};
    ZelTimerManager *timers_ = nullptr;
    ZelXmppSignalingStack stack_{};
    ZelXmppSignalingConnection connection_{};
    ZelSignalingCredentials credentials_{};
    const char *applicationName_ = nullptr; // the credentials' third string
    Recorder recorder_;
    bool registered_ = false, timersUp_ = false, stackUp_ = false, connectionUp_ = false;
};

// STARTTLS, then SCRAM-SHA-1 (preferred over PLAIN, which the server offers too), then the bind
// of the resource asked for; a ping to the domain is answered; the close is answered in turn.
TEST_F(XmppLoginProsody, StartTlsScramBindAndPing)
{
    ZelLogCapture logs("all");
    ASSERT_TRUE(Make("alice@localhost", "wonderland"));
    ASSERT_TRUE(ZelXmppSignalingConnectionSetResource(&connection_, "EP_0123456789ABCDEF"));
    const int result = Login();
    ASSERT_EQ(result, ZEL_XMPPCONNECT_Established);
    ASSERT_NE(connection_.mechanism, nullptr);
    EXPECT_STREQ(connection_.mechanism, "SCRAM-SHA-1");
    EXPECT_TRUE(ZelXmppSignalingConnectionIsSecure(&connection_));
    const ZelString *jid = ZelXmppSignalingConnectionGetLocalJid(&connection_);
    ASSERT_NE(jid, nullptr);
    EXPECT_STREQ(ZelStringCStr(jid), "alice@localhost/EP_0123456789ABCDEF");

    IqWaiter waiter;
    ASSERT_TRUE(PingDomain(&waiter));
    EXPECT_EQ(waiter.type, static_cast<int>(ZEL_XMPPIQATTRSTYPE_Result));
    EXPECT_EQ(waiter.from, "localhost");

    EXPECT_EQ(ZelXmppSignalingConnectionDisconnect(&connection_), 0);
    ASSERT_TRUE(recorder_.WaitDisconnect());
    EXPECT_EQ(recorder_.disconnects.front(), ZEL_XMPPDISCONNECT_Local);
    EXPECT_EQ(ZelXmppSignalingConnectionDisconnect(&connection_), 2); // nothing left to close
    EXPECT_TRUE(TransportGone(&connection_));
    ZelXmppSignalingStackStop(&stack_);
    // Neither the password nor the SCRAM exchange reached the log.
    for (const auto &r : logs.records) {
        EXPECT_EQ(r.message.find("wonderland"), std::string::npos) << r.message;
        if (r.message.find("<auth") != std::string::npos || r.message.find("<response") != std::string::npos)
            EXPECT_NE(r.message.find("[redacted]"), std::string::npos) << r.message;
    }
}

// The local TCP ports this process listens on, from the socket table (IPv4 and IPv6).
std::vector<unsigned> OwnListeningPorts()
{
    std::set<std::string> own; // the socket inodes of this process's descriptors
    if (DIR *d = opendir("/proc/self/fd")) {
        while (const dirent *e = readdir(d)) {
            char target[64] = {};
            const std::string path = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            const std::string t(target, n > 0 ? std::size_t(n) : 0);
            if (t.rfind("socket:[", 0) == 0 && t.size() > 9) own.insert(t.substr(8, t.size() - 9));
        }
        closedir(d);
    }
    std::vector<unsigned> ports;
    for (const char *table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && own.count(inode) != 0) ports.push_back(unsigned(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
        }
    }
    return ports;
}

// The stack's socket only dials out: logged in, the process listens on no TCP port at all
// (nobody can connect to it, and no half-open connection can pile up there).
TEST_F(XmppLoginProsody, LoggedInProcessListensOnNoPort)
{
    ASSERT_TRUE(Make("alice@localhost", "wonderland"));
    ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established);
    EXPECT_TRUE(ZelXmppSignalingConnectionIsSecure(&connection_));
    EXPECT_EQ(OwnListeningPorts(), std::vector<unsigned>{});
}

// The loopback test setting trusts a URI's host only when it parses as a loopback address: a
// name that merely begins with "127." is no address of this host.
TEST_F(XmppLoginProsody, LoopbackIsDecidedByTheParsedAddress)
{
    const std::pair<const char *, bool> cases[] = {
        {"xmpp://127.0.0.1:5222", true}, {"xmpp://127.9.8.7:5222", true}, {"xmpp://127.attacker.example:5222", false},
        {"xmpp://127.0.0.1.example:5222", false}, {"xmpp://localhost.example:5222", false}};
    for (const auto &[uri, loopback] : cases) {
        ZelTransportAddress address;
        ASSERT_TRUE(bed_.Address(&address, "127.0.0.1:" + std::to_string(server->c2sPort())));
        ZelXmppSignalingConnection c;
        ZelSignalingCredentials credentials;
        ASSERT_TRUE(MakeConnection(&c, &credentials, uri, "alice@localhost", "wonderland", ZEL_SIGNALINGCREDENTIALSTYPE_Password, &address))
            << uri;
        ZelTransportAddressDestruct(&address);
        EXPECT_EQ(c.uriOnLoopback != 0, loopback) << uri;
        ZelXmppSignalingConnectionDestruct(&c);
        ZelSignalingCredentialsDestruct(&credentials);
    }
}

// A presence the server bounces with an error (a room's bare JID names no occupant) is logged
// with its reason; a ping sent after it is answered after it, so its answer is the gate.
TEST_F(XmppLoginProsody, BouncedPresenceLogsItsError)
{
    ZelLogCapture logs("all");
    ASSERT_TRUE(Make("alice@localhost", "wonderland"));
    ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established);
    ZelXmppPresence presence;
    ASSERT_NE(ZelXmppPresenceConstruct(&presence, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelXmppPresenceSetToCStr(&presence, (std::string("lobby@") + zeltest::Prosody::kMuc).c_str()), nullptr);
    EXPECT_EQ(ZelXmppSignalingConnectionSendPresence(&connection_, &presence), 1);
    ZelXmppPresenceDestruct(&presence);

    IqWaiter waiter;
    ASSERT_TRUE(PingDomain(&waiter));
    EXPECT_EQ(logs.Count("Presence message failed: "), 1u);

    EXPECT_EQ(ZelXmppSignalingConnectionDisconnect(&connection_), 0);
    ASSERT_TRUE(recorder_.WaitDisconnect());
    EXPECT_TRUE(TransportGone(&connection_));
    ZelXmppSignalingStackStop(&stack_);
}

// A wrong password: the server's failure text is logged and the result is "not authorized".
TEST_F(XmppLoginProsody, WrongPasswordIsNotAuthorized)
{
    ZelLogCapture logs("all");
    ASSERT_TRUE(Make("alice@localhost", "looking-glass"));
    EXPECT_EQ(Login(), ZEL_XMPPCONNECT_NotAuthorized);
    ZelXmppSignalingStackStop(&stack_);
    EXPECT_EQ(logs.Count("Login failed: "), 1u);
    EXPECT_EQ(ZelXmppSignalingConnectionGetLocalJid(&connection_), nullptr);
}

// A user without a node names a component; one with a single label has no server to go to.
TEST_F(XmppLoginProsody, SingleLabelComponentFailsConstruction)
{
    ZelUri uri;
    ASSERT_NE(ZelUriConstructFromString(&uri, "xmpp://127.0.0.1:5275", ZelAllocatorGetDefault()), nullptr);
    ZelSignalingCredentials credentials;
    ASSERT_NE(ZelSignalingCredentialsConstruct(&credentials, "component", "secret", ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr,
                                               ZelAllocatorGetDefault()),
              nullptr);
    ZelXmppSignalingConnection c;
    EXPECT_EQ(ZelXmppSignalingConnectionConstruct(&c, nullptr, nullptr, &stack_, &uri, nullptr, &credentials, timers_,
                                                  ZelAllocatorGetDefault()),
              nullptr);
    ZelSignalingCredentialsDestruct(&credentials);
    ZelUriDestruct(&uri);
}

// The client's opening, byte for byte: no XML declaration, the bare JID from, the domain to.
TEST_F(XmppLoginProsody, ClientStreamHeaderIsWrittenAsItStands)
{
    ASSERT_TRUE(Make("alice@localhost/desk", "wonderland"));
    ZelString header;
    ZelStringConstructDefault(&header, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelXmppSignalingConnectionBuildStreamHeader(&connection_, &header));
    EXPECT_STREQ(ZelStringCStr(&header), "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:client\" "
                                         "from=\"alice@localhost\" to=\"localhost\" version=\"1.0\">");
    ZelStringDestruct(&header);
}

// Pings every 14 s keep the watchdog quiet while the server answers; once it stops answering
// (paused), the watchdog fires 60 s after the last restart, with its text, and again 60 s later.
TEST_F(XmppLoginProsody, PingsHoldTheWatchdogUntilTheServerStopsAnswering)
{
    ZelLogCapture logs("all");
    ASSERT_TRUE(Make("bob@localhost", "builder"));
    ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established);
    // The keep-alive starts right after the result is raised: the clock moves once it runs.
    ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelTimerPending(&connection_.watchdogTimer); }));
    constexpr ZelTime kS = 1000000000;
    // Each step runs its timers at its own time before the clock moves on.
    const auto step = [&](ZelTime duration) {
        clock_->Advance(duration, &loop_);
        return clock_->Settle(&loop_);
    };
    for (int i = 0; i < 3; ++i) { // t = 14, 28, 42: each ping answered before the next
        ASSERT_TRUE(step(14 * kS));
        ASSERT_TRUE(zeltest::WaitUntil([&] { return PingAnswered(); })) << "ping " << i;
    }
    ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
    ASSERT_TRUE(step(14 * kS)); // t = 56: the answer of 42 restarts the watchdog (due at 116)
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(step(14 * kS)); // t = 70 ... 112: unanswered
    EXPECT_EQ(Watchdogs(), 0);
    ASSERT_TRUE(step(4 * kS - 1));
    EXPECT_EQ(Watchdogs(), 0);
    ASSERT_TRUE(step(1)); // t = 116
    EXPECT_EQ(Watchdogs(), 1);
    ASSERT_TRUE(step(60 * kS - 1));
    EXPECT_EQ(Watchdogs(), 1);
    ASSERT_TRUE(step(1));
    EXPECT_EQ(Watchdogs(), 2);
    kill(server->pid(), SIGCONT);
    ZelXmppSignalingStackStop(&stack_);
    EXPECT_EQ(logs.Count("Watchdog expired on localhost"), 2u);
    EXPECT_GE(logs.Count("Ping timed-out from client/component: bob@localhost/"), 1u);
}

// While established, one space goes out every 300 s (the pings, answered, keep the watchdog quiet).
TEST_F(XmppLoginProsody, KeepAliveSpaceEveryFiveMinutes)
{
    ZelLogCapture logs("all");
    ASSERT_TRUE(Make("bob@localhost", "builder"));
    ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established);
    // The keep-alive starts right after the result is raised: the clock moves once it runs.
    ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelTimerPending(&connection_.watchdogTimer); }));
    constexpr ZelTime kS = 1000000000;
    for (int i = 0; i < 21; ++i) { // t = 14 ... 294
        clock_->Advance(14 * kS, &loop_);
        ASSERT_TRUE(clock_->Settle(&loop_));
        ASSERT_TRUE(zeltest::WaitUntil([&] { return PingAnswered(); })) << "ping " << i;
    }
    const std::size_t before = SentSpaces(logs);
    clock_->Advance(6 * kS - 1, &loop_);
    ASSERT_TRUE(clock_->Settle(&loop_));
    EXPECT_EQ(SentSpaces(logs), before);
    clock_->Advance(1, &loop_); // t = 300
    ASSERT_TRUE(clock_->Settle(&loop_));
    EXPECT_EQ(SentSpaces(logs), before + 1);
    EXPECT_EQ(Watchdogs(), 0);
}

// The component handshake (XEP-0114) on the component port, which has no TLS: allowed only by
// the test setting for a server on loopback; a ping then goes in the component namespace. A wrong secret has the server end the stream with a
// stream error; without the setting the secret stays home.
void ComponentCase(XmppLoginProsody &t, const char *secret, bool allowPlain, int result, const char *logged)
{
    ZelLogCapture logs("all");
    ASSERT_TRUE(t.Make(zeltest::Prosody::kComponent, secret, ZEL_SIGNALINGCREDENTIALSTYPE_Password, t.server->componentPort()));
    t.connection_.allowPlainOnLoopback = allowPlain;
    EXPECT_EQ(t.Login(), result) << t.server->log();
    if (result == ZEL_XMPPCONNECT_ServerClosed) EXPECT_TRUE(XmppLoginProsody::TransportGone(&t.connection_));
    if (result == ZEL_XMPPCONNECT_Established) {
        ASSERT_NE(ZelXmppSignalingConnectionGetLocalJid(&t.connection_), nullptr);
        EXPECT_STREQ(ZelStringCStr(ZelXmppSignalingConnectionGetLocalJid(&t.connection_)), zeltest::Prosody::kComponent);
        // Its requests go in the component namespace, and the server answers them.
        IqWaiter waiter;
        ASSERT_TRUE(t.PingDomain(&waiter));
        EXPECT_EQ(waiter.type, static_cast<int>(ZEL_XMPPIQATTRSTYPE_Result)) << t.server->log();
        EXPECT_EQ(logs.Count("<iq xmlns=\"jabber:component:accept\""), 1u);
    }
    ZelXmppSignalingStackStop(&t.stack_);
    if (logged != nullptr) EXPECT_EQ(logs.Count(logged), 1u);
}

TEST_F(XmppLoginProsody, ComponentHandshake)
{
    ComponentCase(*this, zeltest::Prosody::kComponentSecret, true, ZEL_XMPPCONNECT_Established, nullptr);
}
TEST_F(XmppLoginProsody, ComponentWrongSecret)
{
    ComponentCase(*this, "not-the-secret", true, ZEL_XMPPCONNECT_ServerClosed, "XMPP stream error: ");
}
TEST_F(XmppLoginProsody, ComponentSecretNotSentInTheClear)
{
    ComponentCase(*this, zeltest::Prosody::kComponentSecret, false, ZEL_XMPPCONNECT_Failed,
                  "The component secret is sent only on a secure stream");
}

// A guest logs in to the guest host by ANONYMOUS (after STARTTLS all the same) and is bound to a
// name the server made up.
TEST_F(XmppLoginProsody, GuestLogsInAnonymously)
{
    ZelTransportAddress address;
    ASSERT_TRUE(bed_.Address(&address, "127.0.0.1:" + std::to_string(server->c2sPort())));
    const std::string uri = std::string("xmpp://") + zeltest::Prosody::kGuestHost;
    connectionUp_ = MakeConnection(&connection_, &credentials_, uri.c_str(), nullptr, nullptr, ZEL_SIGNALINGCREDENTIALSTYPE_Guest, &address);
    ZelTransportAddressDestruct(&address);
    ASSERT_TRUE(connectionUp_);
    ZelXmppSignalingConnectionSetListener(&connection_, &recorder_.base);
    ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established);
    EXPECT_STREQ(connection_.mechanism, "ANONYMOUS");
    EXPECT_TRUE(ZelXmppSignalingConnectionIsSecure(&connection_));
    const std::string jid = ZelStringCStr(ZelXmppSignalingConnectionGetLocalJid(&connection_));
    EXPECT_NE(jid.find("@guest.localhost/"), std::string::npos) << jid;
}

// A request that nobody here handles is answered "service-unavailable" with its payload echoed;
// the asker takes the answer from the full JID it asked, which the server passes on.
TEST_F(XmppLoginProsody, UnhandledRequestIsAnsweredWithAnErrorFromItsAddressee)
{
    ASSERT_TRUE(Make("alice@localhost", "wonderland"));
    ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established);
    const std::string alice = ZelStringCStr(ZelXmppSignalingConnectionGetLocalJid(&connection_));
    ZelXmppSignalingConnection bob;
    ZelSignalingCredentials bobCredentials;
    const std::string uri = "xmpp://127.0.0.1:" + std::to_string(server->c2sPort());
    ASSERT_TRUE(MakeConnection(&bob, &bobCredentials, uri.c_str(), "bob@localhost", "builder", ZEL_SIGNALINGCREDENTIALSTYPE_Password,
                               nullptr));
    Recorder bobRecorder;
    ZelXmppSignalingConnectionSetListener(&bob, &bobRecorder.base);
    EXPECT_EQ(ZelXmppSignalingConnectionConnect(&bob), 0);
    ASSERT_TRUE(bobRecorder.WaitResult());
    ASSERT_EQ(bobRecorder.Result(), ZEL_XMPPCONNECT_Established);

    ZelXmppIqContent ping;
    ASSERT_NE(ZelXmppIqContentConstructPing(&ping, 0, ZelAllocatorGetDefault()), nullptr);
    ZelXmppIq iq;
    ASSERT_NE(ZelXmppIqConstructWithValues(&iq, "0", ZEL_XMPPIQATTRSTYPE_Get, ZelAllocatorGetDefault()), nullptr);
    ZelXmppIqSetContent(&iq, &ping);
    ZelXmppIqSetToCStr(&iq, alice.c_str());
    IqWaiter waiter;
    EXPECT_NE(ZelXmppSignalingConnectionSendIq(&bob, &iq, IqWaiter::Callback, &waiter), nullptr);
    ZelXmppIqDestruct(&iq);
    ZelXmppIqContentDestruct(&ping);
    ASSERT_TRUE(waiter.Wait());
    EXPECT_EQ(waiter.type, static_cast<int>(ZEL_XMPPIQATTRSTYPE_Error));
    EXPECT_EQ(waiter.from, alice);
    EXPECT_TRUE(waiter.ping);

    ZelXmppSignalingConnectionDisconnect(&bob);
    bobRecorder.WaitDisconnect();
    EXPECT_TRUE(TransportGone(&bob));
    Quiesce();
    ZelXmppSignalingConnectionDestruct(&bob);
    ZelSignalingCredentialsDestruct(&bobCredentials);
}

// A request whose addressee never answers (the raw client reads it and says nothing) ends as soon
// as the stream that carried it is closed, with no response: its answer could only have come on
// that stream. The deadlines run on the frozen virtual clock here, so only the close can end it.
TEST_F(XmppLoginProsody, ARequestUnansweredWhenTheStreamClosesEndsWithTheStream)
{
    zeltest::XmppClient bob(*server, "bob", "builder");
    ASSERT_TRUE(bob.ready()) << bob.failure();
    ASSERT_TRUE(Make("alice@localhost", "wonderland"));
    ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established);
    ZelXmppIqContent ping;
    ASSERT_NE(ZelXmppIqContentConstructPing(&ping, 0, ZelAllocatorGetDefault()), nullptr);
    ZelXmppIq iq;
    ASSERT_NE(ZelXmppIqConstructWithValues(&iq, "0", ZEL_XMPPIQATTRSTYPE_Get, ZelAllocatorGetDefault()), nullptr);
    ZelXmppIqSetContent(&iq, &ping);
    ZelXmppIqSetToCStr(&iq, bob.jid().c_str());
    IqWaiter waiter;
    EXPECT_NE(ZelXmppSignalingConnectionSendIq(&connection_, &iq, IqWaiter::Callback, &waiter), nullptr);
    ZelXmppIqDestruct(&iq);
    ZelXmppIqContentDestruct(&ping);
    ASSERT_TRUE(bob.Receive("urn:xmpp:ping").has_value()) << bob.failure();
    {
        std::lock_guard<std::mutex> lock(waiter.m);
        EXPECT_FALSE(waiter.done) << "unanswered while the stream stands";
    }
    ZelXmppSignalingConnectionDisconnect(&connection_);
    ASSERT_TRUE(recorder_.WaitDisconnect());
    ASSERT_TRUE(waiter.Wait()) << "the request outlived its stream";
    EXPECT_EQ(waiter.type, -1);
    EXPECT_TRUE(TransportGone(&connection_)) << "nothing holds the remote any more";
}

// Against the scripted server (tests/xmpp/sasl_server.py, the test server's certificate): only
// "plain" in lower case is offered, which is no mechanism, and nothing is sent; a SCRAM exchange
// whose outcome carries a wrong server signature fails the login.
void ScriptedCase(XmppLoginProsody &t, const char *name, int result, const char *logged, const char *mechanism = nullptr,
                  const char *secret = "wonderland", ZelSignalingCredentialsType type = ZEL_SIGNALINGCREDENTIALSTYPE_Password)
{
    ZelLogCapture logs("all");
    zeltest::PeerProcess peer(ZEL_XMPP_PEERS "/sasl_server.py", {t.server->certPath(), t.server->keyPath(), name});
    ASSERT_TRUE(peer.ready());
    ASSERT_TRUE(t.Make("alice@localhost", secret, type, peer.port()));
    EXPECT_EQ(ZelXmppSignalingConnectionConnect(&t.connection_), 0);
    if (result >= 0) {
        ASSERT_TRUE(t.recorder_.WaitResult());
        EXPECT_EQ(t.recorder_.Result(), result);
    } else {
        EXPECT_TRUE(zeltest::WaitUntil([&] { return logs.Count(logged) > 0; }));
        EXPECT_EQ(t.recorder_.Result(), -1); // nothing raised: the server ends it or the transport goes
    }
    if (mechanism != nullptr) {
        ASSERT_NE(t.connection_.mechanism, nullptr);
        EXPECT_STREQ(t.connection_.mechanism, mechanism);
    }
    ZelXmppSignalingStackStop(&t.stack_);
    if (logged != nullptr) EXPECT_EQ(logs.Count(logged), 1u);
    EXPECT_EQ(logs.Count(secret), 0u);
}

TEST_F(XmppLoginProsody, DigestMd5WithTheServersProof)
{
    ScriptedCase(*this, "digest-md5", ZEL_XMPPCONNECT_Established, "Bound as alice@localhost/r", "DIGEST-MD5");
}
TEST_F(XmppLoginProsody, DigestMd5WithAWrongServerProof)
{
    ScriptedCase(*this, "digest-bad-rspauth", ZEL_XMPPCONNECT_SaslFailed, "Invalid server signature", "DIGEST-MD5");
}
TEST_F(XmppLoginProsody, AccessTokenByXOauth2)
{
    ScriptedCase(*this, "x-oauth2", ZEL_XMPPCONNECT_Established, nullptr, "X-OAUTH2", "token-123", ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken);
}
// Kind 4 is one more token: by X-OAUTH it goes as the element's text, escaped for XML whatever
// it holds (the server reads back exactly the token).
TEST_F(XmppLoginProsody, TokenByXOauthIsEscaped)
{
    ScriptedCase(*this, "x-oauth", ZEL_XMPPCONNECT_Established, "Bound as alice@localhost/r", "X-OAUTH", "t<1>&'2\"",
                 static_cast<ZelSignalingCredentialsType>(4));
}
// Kind 5 is a platform token: X-FACEBOOK-PLATFORM with the application key as the third string
// (PLAIN, also offered, is not taken).
TEST_F(XmppLoginProsody, PlatformTokenByXFacebookPlatform)
{
    applicationName_ = "app-7";
    ScriptedCase(*this, "x-facebook", ZEL_XMPPCONNECT_Established, nullptr, "X-FACEBOOK-PLATFORM", "token-fb",
                 static_cast<ZelSignalingCredentialsType>(5));
}

// The packet-log lines of the token query and of its answer (the lines that carry the query's
// id); `show` prints them in the test's output.
std::vector<std::string> TokenExchange(const ZelLogCapture &logs, bool show = false)
{
    std::vector<std::string> lines;
    std::string id;
    ZelUint level = 0;
    std::string message;
    for (std::size_t i = 0; logs.Record(i, &level, &message); ++i) {
        if (id.empty() && message.find(ZELXMPPTOKENAUTH_NAMESPACE) != std::string::npos) {
            const std::size_t at = message.find(" id=\"");
            if (at == std::string::npos) continue;
            id = message.substr(at + 5, message.find('"', at + 5) - at - 5);
        }
        if (!id.empty() && (message.find("id=\"" + id + "\"") != std::string::npos || message.find("id='" + id + "'") != std::string::npos))
            lines.push_back(message);
    }
    if (show)
        for (const auto &line : lines) std::printf("client log: %s\n", line.c_str());
    return lines;
}

// After the bind the client asks the server for its tokens (tests/xmpp/sasl_server.py, as no
// public server has the service): an IQ "get" with the empty query to the account's bare
// address. The answer's access token, then its refresh token, reach the listener as credentials
// of their kinds for the login's user; the tokens never reach the log.
TEST_F(XmppLoginProsody, TokenQueryAnsweredWithTokens)
{
    ZelLogCapture logs("all");
    zeltest::PeerProcess peer(ZEL_XMPP_PEERS "/sasl_server.py", {server->certPath(), server->keyPath(), "token-auth"});
    ASSERT_TRUE(peer.ready());
    ASSERT_TRUE(Make("alice@localhost", "token-123", ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken, peer.port()));
    ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established);
    ASSERT_TRUE(recorder_.Wait([&] { return recorder_.credentials.size() >= 2; }));
    EXPECT_EQ(recorder_.Credentials(), (std::vector<std::string>{"3 alice@localhost at-1", "2 alice@localhost rt-2"}));
    ZelXmppSignalingStackStop(&stack_);
    const std::vector<std::string> exchange = TokenExchange(logs, true);
    ASSERT_EQ(exchange.size(), 2u);
    EXPECT_NE(exchange[0].find("type=\"get\""), std::string::npos) << exchange[0];
    EXPECT_NE(exchange[0].find("to=\"alice@localhost\""), std::string::npos) << exchange[0];
    EXPECT_NE(exchange[0].find("<query xmlns=\"" ZELXMPPTOKENAUTH_NAMESPACE "\"></query>"), std::string::npos) << exchange[0];
    EXPECT_NE(exchange[1].find("<access_token>[redacted]</access_token><refresh_token>[redacted]</refresh_token>"), std::string::npos)
        << exchange[1];
    EXPECT_EQ(logs.Count("at-1"), 0u);
    EXPECT_EQ(logs.Count("rt-2"), 0u);
}

// An answer without the token items (a stanza error, other content) leaves the login as it is:
// established, nothing handed over, the stream kept.
void TokenQueryWithoutTokens(XmppLoginProsody &t, const char *name)
{
    ZelLogCapture logs("all");
    zeltest::PeerProcess peer(ZEL_XMPP_PEERS "/sasl_server.py", {t.server->certPath(), t.server->keyPath(), name});
    ASSERT_TRUE(peer.ready());
    ASSERT_TRUE(t.Make("alice@localhost", "token-123", ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken, peer.port()));
    ASSERT_EQ(t.Login(), ZEL_XMPPCONNECT_Established);
    ASSERT_TRUE(zeltest::WaitUntil([&] { return TokenExchange(logs).size() >= 2; }));
    (void)TokenExchange(logs, true);
    // A ping sent after the answer was read comes back after the answer has been handled.
    ZelXmppIqContent ping;
    ASSERT_NE(ZelXmppIqContentConstructPing(&ping, 0, ZelAllocatorGetDefault()), nullptr);
    ZelXmppIq iq;
    ASSERT_NE(ZelXmppIqConstructWithValues(&iq, "0", ZEL_XMPPIQATTRSTYPE_Get, ZelAllocatorGetDefault()), nullptr);
    ZelXmppIqSetContent(&iq, &ping);
    ZelXmppIqSetToCStr(&iq, "localhost");
    IqWaiter waiter;
    EXPECT_NE(ZelXmppSignalingConnectionSendIq(&t.connection_, &iq, IqWaiter::Callback, &waiter), nullptr);
    ZelXmppIqDestruct(&iq);
    ZelXmppIqContentDestruct(&ping);
    ASSERT_TRUE(waiter.Wait());
    EXPECT_EQ(waiter.type, static_cast<int>(ZEL_XMPPIQATTRSTYPE_Result));
    EXPECT_TRUE(t.recorder_.Credentials().empty());
    EXPECT_NE(ZelXmppSignalingConnectionGetLocalJid(&t.connection_), nullptr);
    EXPECT_TRUE(t.recorder_.Wait([&] { return t.recorder_.disconnects.empty(); }));
    ZelXmppSignalingStackStop(&t.stack_);
}
TEST_F(XmppLoginProsody, TokenQueryAnsweredWithAnError) { TokenQueryWithoutTokens(*this, "token-auth-error"); }
TEST_F(XmppLoginProsody, TokenQueryAnsweredWithOtherContent) { TokenQueryWithoutTokens(*this, "token-auth-other"); }

// Prosody has no token service: it answers the query with an error, and the login goes on.
TEST_F(XmppLoginProsody, TokenQueryRefusedByProsodyKeepsTheLogin)
{
    ZelLogCapture logs("all");
    ASSERT_TRUE(Make("alice@localhost", "wonderland"));
    ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established);
    ASSERT_TRUE(zeltest::WaitUntil([&] { return TokenExchange(logs).size() >= 2; })) << server->log();
    const std::vector<std::string> exchange = TokenExchange(logs, true);
    EXPECT_NE(exchange[1].find("service-unavailable"), std::string::npos) << exchange[1];
    // The answer comes without "from" (the account's own answers for it) and is taken as the
    // answer: nothing is ignored or warned of.
    EXPECT_EQ(logs.Count("Ignoring a response"), 0u);
    ZelXmppIqContent ping;
    ASSERT_NE(ZelXmppIqContentConstructPing(&ping, 0, ZelAllocatorGetDefault()), nullptr);
    ZelXmppIq iq;
    ASSERT_NE(ZelXmppIqConstructWithValues(&iq, "0", ZEL_XMPPIQATTRSTYPE_Get, ZelAllocatorGetDefault()), nullptr);
    ZelXmppIqSetContent(&iq, &ping);
    ZelXmppIqSetToCStr(&iq, "localhost");
    IqWaiter waiter;
    EXPECT_NE(ZelXmppSignalingConnectionSendIq(&connection_, &iq, IqWaiter::Callback, &waiter), nullptr);
    ZelXmppIqDestruct(&iq);
    ZelXmppIqContentDestruct(&ping);
    ASSERT_TRUE(waiter.Wait());
    EXPECT_EQ(waiter.type, static_cast<int>(ZEL_XMPPIQATTRSTYPE_Result));
    EXPECT_TRUE(recorder_.Credentials().empty());
    {
        std::lock_guard<std::mutex> lock(recorder_.m);
        EXPECT_TRUE(recorder_.disconnects.empty());
    }
}

// A ping answered with a stanza error is an answer all the same: the server is there, so the
// watchdog stays quiet well past its period and no ping is reported as timed out.
TEST_F(XmppLoginProsody, PingAnsweredWithAnErrorCountsAsAnswer)
{
    ZelLogCapture logs("all");
    zeltest::PeerProcess peer(ZEL_XMPP_PEERS "/sasl_server.py", {server->certPath(), server->keyPath(), "ping-error"});
    ASSERT_TRUE(peer.ready());
    ASSERT_TRUE(Make("alice@localhost", "token-123", ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken, peer.port()));
    ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established);
    ASSERT_TRUE(zeltest::WaitUntil([&] { return ZelTimerPending(&connection_.watchdogTimer); }));
    constexpr ZelTime kS = 1000000000;
    for (int i = 0; i < 6; ++i) { // t = 14 ... 84, past the watchdog's 60 s
        clock_->Advance(14 * kS, &loop_);
        ASSERT_TRUE(clock_->Settle(&loop_));
        ASSERT_TRUE(zeltest::WaitUntil([&] { return PingAnswered(); })) << "ping " << i;
    }
    EXPECT_EQ(Watchdogs(), 0);
    ZelXmppSignalingStackStop(&stack_);
    EXPECT_EQ(logs.Count("Ping timed-out"), 0u);
    EXPECT_GE(logs.Count("Request failed: serviceUnavailable"), 6u);
}

// A certificate that verifies but names another host than the domain asked for ends the login
// at the TLS handshake, before any credential left (RFC 6120 section 13.7.2): nothing was ever
// connected, so the connect failed (result 1), for the TLS handshake.
TEST_F(XmppLoginProsody, CertificateForAnotherDomainFailsTheLogin)
{
    ZelLogCapture logs("all");
    zeltest::PeerProcess peer(ZEL_XMPP_PEERS "/sasl_server.py", {server->certPath(), server->keyPath(), "plain-lower"});
    ASSERT_TRUE(peer.ready());
    ASSERT_TRUE(Make("alice@other.example", "wonderland", ZEL_SIGNALINGCREDENTIALSTYPE_Password, peer.port()));
    EXPECT_EQ(Login(), ZEL_XMPPCONNECT_ConnectFailed);
    EXPECT_EQ(connection_.connectFailure, 2);
    ZelXmppSignalingStackStop(&stack_);
    EXPECT_EQ(connection_.mechanism, nullptr);
    EXPECT_EQ(logs.Count("<auth"), 0u);
    EXPECT_EQ(logs.Count("destination host name (other.example) did not verify against server's certificate"), 1u);
}

// No mechanism fits: the login fails at once instead of waiting for the server to give up.
TEST_F(XmppLoginProsody, OnlyLowerCasePlainOffered)
{
    ScriptedCase(*this, "plain-lower", ZEL_XMPPCONNECT_SaslFailed, "Bad credentials. No matching authentication method offered.");
    EXPECT_EQ(connection_.mechanism, nullptr);
}

// Against servers that would talk the client out of TLS or SASL (tests/xmpp/sasl_server.py; each
// yields to whatever the client goes on to ask): the login ends at once with result 10 and a
// warning saying why, and nothing past the features is sent - no authentication, no bind, no
// secret. With the loopback test setting a plain stream may go on, but never without SASL.
struct StrippedRow {
    const char *name;           // the server's case
    ZelSignalingCredentialsType type;
    bool allowPlain;            // the loopback test setting
    int result;
    const char *logged;         // the reason, logged once
    const char *mechanism;      // the mechanism used, or none
};

void StrippedCase(XmppLoginProsody &t, const StrippedRow &row)
{
    SCOPED_TRACE(row.name);
    ZelLogCapture logs("all");
    zeltest::PeerProcess peer(ZEL_XMPP_PEERS "/sasl_server.py", {t.server->certPath(), t.server->keyPath(), row.name});
    ASSERT_TRUE(peer.ready());
    ASSERT_TRUE(t.Make("alice@localhost", "wonderland", row.type, peer.port()));
    t.connection_.allowPlainOnLoopback = row.allowPlain;
    EXPECT_EQ(t.Login(), row.result);
    const bool established = row.result == ZEL_XMPPCONNECT_Established;
    if (established) {
        ASSERT_NE(ZelXmppSignalingConnectionGetLocalJid(&t.connection_), nullptr);
        EXPECT_EQ(ZelXmppSignalingConnectionIsSecure(&t.connection_), !row.allowPlain);
    }
    ZelXmppSignalingStackStop(&t.stack_);
    if (row.logged != nullptr) EXPECT_EQ(logs.Count(row.logged), 1u);
    if (row.mechanism == nullptr) {
        EXPECT_EQ(t.connection_.mechanism, nullptr);
        EXPECT_EQ(logs.Count("<auth"), 0u);
    } else {
        ASSERT_NE(t.connection_.mechanism, nullptr);
        EXPECT_STREQ(t.connection_.mechanism, row.mechanism);
    }
    // The bind IQ as this side writes it: only once TLS (or the setting) and SASL stand.
    EXPECT_EQ(logs.Count("<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\""), established ? 1u : 0u);
    EXPECT_EQ(logs.Count("wonderland"), 0u);
    EXPECT_EQ(logs.Count("injected order"), 0u);
}

TEST_F(XmppLoginProsody, BindOnlyFeaturesFailTheLogin)
{
    StrippedCase(*this, {"bind-only", ZEL_SIGNALINGCREDENTIALSTYPE_Password, false, ZEL_XMPPCONNECT_Failed,
                         "offers no STARTTLS: a stream without TLS is refused", nullptr});
}
TEST_F(XmppLoginProsody, PlainOnlyWithoutStartTlsFailsTheLogin)
{
    StrippedCase(*this, {"plain-only", ZEL_SIGNALINGCREDENTIALSTYPE_Password, false, ZEL_XMPPCONNECT_Failed,
                         "offers no STARTTLS: a stream without TLS is refused", nullptr});
}
TEST_F(XmppLoginProsody, GuestWithoutStartTlsFailsTheLogin)
{
    StrippedCase(*this, {"anonymous-plain", ZEL_SIGNALINGCREDENTIALSTYPE_Guest, false, ZEL_XMPPCONNECT_Failed,
                         "offers no STARTTLS: a stream without TLS is refused", nullptr});
}
TEST_F(XmppLoginProsody, MechanismsListedBeforeStartTlsStillGetTls)
{
    StrippedCase(*this, {"mechanisms-first", ZEL_SIGNALINGCREDENTIALSTYPE_Password, false, ZEL_XMPPCONNECT_Established, nullptr, "PLAIN"});
}
TEST_F(XmppLoginProsody, LoopbackSettingAllowsAPlainStreamWithSasl)
{
    StrippedCase(*this, {"plain-only", ZEL_SIGNALINGCREDENTIALSTYPE_Password, true, ZEL_XMPPCONNECT_Established, nullptr, "PLAIN"});
}
TEST_F(XmppLoginProsody, LoopbackSettingStillRequiresSasl)
{
    StrippedCase(*this, {"bind-only", ZEL_SIGNALINGCREDENTIALSTYPE_Password, true, ZEL_XMPPCONNECT_Failed,
                         "offers no authentication: a stream without SASL is refused", nullptr});
}

// Bytes that come behind the proceed in the same read were sent in the clear: a new stream
// header, its features and a chat message there are never parsed (nor logged as received), no
// bind answers them, and the login fails with result 10.
TEST_F(XmppLoginProsody, PlaintextBehindTheProceedIsNeverRead)
{
    StrippedCase(*this, {"proceed-trailing", ZEL_SIGNALINGCREDENTIALSTYPE_Password, false, ZEL_XMPPCONNECT_Failed,
                         "bytes received in the clear behind the TLS proceed: the stream is ended", nullptr});
}
TEST_F(XmppLoginProsody, WrongServerSignature)
{
    ScriptedCase(*this, "bad-signature", ZEL_XMPPCONNECT_SaslFailed, "Invalid server signature");
}

// Every refused allocation of the stack's and the connection's construction leaves nothing behind.
TEST_F(XmppLoginProsody, RefusedMemoryLeavesNothingBehind)
{
    ZelTransportAddress local;
    ASSERT_TRUE(bed_.Address(&local, "127.0.0.1:0"));
    const std::string text = "xmpp://127.0.0.1:" + std::to_string(server->c2sPort());
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelXmppSignalingStack stack;
        if (ZelXmppSignalingStackConstruct(&stack, timers_, ledger) == nullptr) return;
        ZelUri uri;
        ZelSignalingCredentials credentials;
        ZelXmppSignalingConnection c;
        if (ZelXmppSignalingStackAddTransport(&stack, bed_.T(), &local) && ZelUriConstructFromString(&uri, text.c_str(), ledger) != nullptr) {
            if (ZelSignalingCredentialsConstruct(&credentials, "alice@localhost", "wonderland", ZEL_SIGNALINGCREDENTIALSTYPE_Password,
                                                 nullptr, ledger) != nullptr) {
                if (ZelXmppSignalingConnectionConstruct(&c, nullptr, nullptr, &stack, &uri, nullptr, &credentials, timers_, ledger) !=
                    nullptr)
                    ZelXmppSignalingConnectionDestruct(&c);
                ZelSignalingCredentialsDestruct(&credentials);
            }
            ZelUriDestruct(&uri);
        }
        ZelXmppSignalingStackDestruct(&stack);
    });
    ZelTransportAddressDestruct(&local);
}

// A URI without port reaches the default port of its kind; every remote gets its own name of 16
// random lower-case hex digits; received requests are numbered 1, 2, 3 across the stack.
TEST_F(XmppLoginProsody, RemotesOfTheStack)
{
    ZelUri uri;
    ASSERT_NE(ZelUriConstructFromString(&uri, "xmpp://127.0.0.1", ZelAllocatorGetDefault()), nullptr);
    std::vector<std::string> names;
    for (ZelUint16 port : {5222, 5275}) {
        ZelRemoteEntity *r = ZelXmppSignalingStackGetRemote(&stack_, &uri, nullptr, port);
        ASSERT_NE(r, nullptr);
        const std::string name = ZelStringCStr(&r->name);
        EXPECT_EQ(name.size(), 16u);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
        names.push_back(name);
        ASSERT_TRUE(r->hasAddress);
        const ZelCsTlsAddressData *d = ZelCsTlsTransportAddressGetData(&r->address);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(ZelTransportAddressGetAddress(&d->innerAddress)->port, port);
        ZelRemoteEntityRemoveReference(r);
    }
    EXPECT_NE(names[0], names[1]);
    ZelUriDestruct(&uri);
    ZelUri ws;
    ASSERT_NE(ZelUriConstructFromString(&ws, "ws://127.0.0.1:5280/xmpp-websocket", ZelAllocatorGetDefault()), nullptr);
    ZelLogCapture logs("all");
    EXPECT_EQ(ZelXmppSignalingStackGetRemote(&stack_, &ws, nullptr, 5222), nullptr); // no "WS" transport registered here
    EXPECT_EQ(logs.Count("Transport WS not registered with signaling stack"), 1u);
    ZelUriDestruct(&ws);
    for (ZelUint32 n : {1u, 2u, 3u}) EXPECT_EQ(ZelXmppSignalingStackNextSequence(&stack_), n);
}

// Over Prosody's websocket (RFC 7395) through the "WS" transport over TCP: framed open, SCRAM,
// the framed restart and bind, then the framed close answered in turn. The plain "ws" endpoint
// takes credentials only by the loopback test setting (a login over "wss" needs none).
// The "WS" transport over TCP, registered and given to the stack; it goes after the stack.
struct Websocket {
    zeltest::TcpTestBed tcp;
    ZelWsTransport ws{};
    bool up = false;

    // Over TCP, or over the given transport from the given local address (TLS for "wss").
    bool Add(ZelXmppSignalingStack *stack, ZelTransport *inner = nullptr, const ZelTransportAddress *innerLocal = nullptr)
    {
        if (!ZelWebInitialize() || (inner == nullptr && !tcp.Start())) return false;
        up = ZelWsTransportConstruct(&ws, inner != nullptr ? inner : tcp.transport(), innerLocal, "xmpp", true, ZelAllocatorGetDefault()) !=
             nullptr;
        if (!up || !ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), ZelWsTransportGetTransport(&ws))) return false;
        ZelXmppSignalingStackStop(stack);
        ZelTransportAddress local;
        if (ZelTransportAddressConstruct(&local, ZelWsTransportGetTransport(&ws)) == nullptr) return false;
        const bool added = ZelXmppSignalingStackAddTransport(stack, ZelWsTransportGetTransport(&ws), &local);
        ZelTransportAddressDestruct(&local);
        return added && ZelXmppSignalingStackStart(stack);
    }
    // Once the stack (its sockets) is gone, so is every connection record: the socket's
    // destruction waits for those destroyed inside their own receiver calls.
    bool Settled() { return ZelWsTransportGetConnectionCount(&ws) == 0; }
    // After the stack (its sockets) is gone.
    void Drop()
    {
        if (up) {
            ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), ZelWsTransportGetTransport(&ws));
            ZelWsTransportDestruct(&ws);
        }
        up = false;
        ZelWebUninitialize();
    }
};

TEST_F(XmppLoginProsody, WebsocketLoginWithFramedOpenAndClose)
{
    Websocket websocket;
    ASSERT_TRUE(websocket.Add(&stack_));
    {
        ZelLogCapture logs("all");
        const std::string uri = "ws://127.0.0.1:" + std::to_string(server->httpPort()) + "/xmpp-websocket";
        connectionUp_ = MakeConnection(&connection_, &credentials_, uri.c_str(), "alice@localhost", "wonderland",
                                       ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr);
        ASSERT_TRUE(connectionUp_);
        EXPECT_TRUE(connection_.framing);
        connection_.allowPlainOnLoopback = true;
        ZelXmppSignalingConnectionSetListener(&connection_, &recorder_.base);
        ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established) << server->log();
        EXPECT_STREQ(connection_.mechanism, "SCRAM-SHA-1");
        EXPECT_EQ(ZelXmppSignalingConnectionDisconnect(&connection_), 0);
        ASSERT_TRUE(recorder_.WaitDisconnect());
        EXPECT_EQ(recorder_.disconnects.front(), ZEL_XMPPDISCONNECT_Local);
        ZelXmppSignalingStackStop(&stack_);
        EXPECT_GE(logs.Count("<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" from=\"alice@localhost\" to=\"localhost\" "
                             "version=\"1.0\"/>"),
                  2u); // at connect and after SASL
        EXPECT_GE(logs.Count("<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"/>"), 1u);
    }
    EndSession();
    EXPECT_TRUE(websocket.Settled());
    websocket.Drop();
}

// "wss": the websocket over TLS with the server's certificate checked against "localhost"; the
// password goes over it by SCRAM without the loopback setting, and the stream is secure.
TEST_F(XmppLoginProsody, SecureWebsocketLogin)
{
    ZelTransportAddress inner;
    ASSERT_TRUE(bed_.Address(&inner, "127.0.0.1:0"));
    zeltest::TlsText none(""), authorities(server->certPath());
    EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&inner, nullptr, none.get(), none.get(), authorities.get(), none.get(), false, true));
    Websocket websocket;
    const bool added = websocket.Add(&stack_, bed_.T(), &inner);
    ZelTransportAddressDestruct(&inner);
    ASSERT_TRUE(added);
    {
        ZelLogCapture logs("all");
        const std::string uri = "wss://localhost:" + std::to_string(server->httpsPort()) + "/xmpp-websocket";
        connectionUp_ = MakeConnection(&connection_, &credentials_, uri.c_str(), "alice@localhost", "wonderland",
                                       ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr);
        ASSERT_TRUE(connectionUp_);
        EXPECT_TRUE(connection_.framing);
        ZelXmppSignalingConnectionSetListener(&connection_, &recorder_.base);
        ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established) << server->log();
        EXPECT_STREQ(connection_.mechanism, "SCRAM-SHA-1");
        EXPECT_TRUE(ZelXmppSignalingConnectionIsSecure(&connection_));
        EXPECT_EQ(ZelXmppSignalingConnectionDisconnect(&connection_), 0);
        ASSERT_TRUE(recorder_.WaitDisconnect());
        EXPECT_EQ(recorder_.disconnects.front(), ZEL_XMPPDISCONNECT_Local);
        ZelXmppSignalingStackStop(&stack_);
        EXPECT_GE(logs.Count("<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"/>"), 1u);
        for (const auto &r : logs.records) EXPECT_EQ(r.message.find("wonderland"), std::string::npos) << r.message;
    }
    EndSession();
    EXPECT_TRUE(websocket.Settled());
    websocket.Drop();
}

// A plain "ws" websocket never carries the password: without the test setting a stream without
// TLS goes no further than its features, and the login ends with result 10.
TEST_F(XmppLoginProsody, PlainWebsocketCarriesNoCredentials)
{
    Websocket websocket;
    ASSERT_TRUE(websocket.Add(&stack_));
    {
        ZelLogCapture logs("all");
        const std::string uri = "ws://127.0.0.1:" + std::to_string(server->httpPort()) + "/xmpp-websocket";
        connectionUp_ = MakeConnection(&connection_, &credentials_, uri.c_str(), "alice@localhost", "wonderland",
                                       ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr);
        ASSERT_TRUE(connectionUp_);
        ZelXmppSignalingConnectionSetListener(&connection_, &recorder_.base);
        EXPECT_EQ(Login(), ZEL_XMPPCONNECT_Failed);
        ZelXmppSignalingStackStop(&stack_);
        EXPECT_EQ(logs.Count("offers no STARTTLS: a stream without TLS is refused"), 1u);
        EXPECT_EQ(logs.Count("<auth"), 0u);
    }
    EndSession();
    EXPECT_TRUE(websocket.Settled());
    websocket.Drop();
}

// With an "https" URI without path, the host-meta document (XEP-0156) is fetched from
// /.well-known/host-meta over TLS, checked against the stack's trust; its websocket link leads to
// Prosody's websocket, where the login goes on framed.
TEST_F(XmppLoginProsody, HostMetaLeadsToTheWebsocket)
{
    Websocket websocket;
    ASSERT_TRUE(websocket.Add(&stack_));
    const std::string target = "ws://127.0.0.1:" + std::to_string(server->httpPort()) + "/xmpp-websocket";
    zeltest::PeerProcess peer(ZEL_XMPP_PEERS "/host_meta_server.py", {server->certPath(), server->keyPath(), target});
    ASSERT_TRUE(peer.ready());
    {
        const std::string uri = "https://localhost:" + std::to_string(peer.port());
        connectionUp_ = MakeConnection(&connection_, &credentials_, uri.c_str(), "alice@localhost", "wonderland",
                                       ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr);
        ASSERT_TRUE(connectionUp_);
        EXPECT_TRUE(connection_.hostMeta);
        EXPECT_EQ(connection_.remote, nullptr);
        EXPECT_STREQ(ZelUriGetCStr(&connection_.hostMetaUri), (uri + "/.well-known/host-meta").c_str());
        connection_.allowPlainOnLoopback = true;
        ZelXmppSignalingConnectionSetListener(&connection_, &recorder_.base);
        ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established) << server->log();
        EXPECT_TRUE(connection_.framing);
        EXPECT_STREQ(connection_.mechanism, "SCRAM-SHA-1");
        ZelXmppSignalingStackStop(&stack_);
    }
    EndSession();
    EXPECT_TRUE(websocket.Settled());
    websocket.Drop();
}

// The stanza handler hears of the session, of a presence sent to the account, and fills the answer
// to a request, which goes back as a result.
// The own vCard named by ZEL_XMPP_MYVCARD goes out once the resource is bound, its photo's base64
// text without white space; the server then hands it back to the user.
TEST_F(XmppLoginProsody, OwnVCardIsPublishedAfterBind)
{
    ZelTempDir dir("xmpp-vcard");
    const std::string path = dir.Path("me.xml");
    {
        std::ofstream out(path);
        out << "<vCard xmlns='vcard-temp'><FN>Alice Liddell</FN><PHOTO><TYPE>image/png</TYPE><BINVAL>iVBO\n Rw0K\tGgo=</BINVAL></PHOTO></vCard>";
    }
    // The connection reads the file's name after bind, which may come after the connect
    // result: the name stays set until the vCard has gone out.
    setenv(ZEL_XMPP_MYVCARD_VARIABLE, path.c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv(ZEL_XMPP_MYVCARD_VARIABLE); }
    } unset;
    ZelLogCapture logs("all");
    ASSERT_TRUE(Make("alice@localhost", "wonderland"));
    ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established);
    // The vCard follows the connect result; the fetch goes out behind it.
    ASSERT_TRUE(zeltest::WaitUntil([&] { return logs.Count("<FN>Alice Liddell</FN>") != 0; }));

    ZelXmppVCard empty;
    ASSERT_NE(ZelXmppVCardConstruct(&empty, ZelAllocatorGetDefault()), nullptr);
    ZelXmppIqContent content;
    ASSERT_NE(ZelXmppIqContentConstructVCard(&content, &empty, ZelAllocatorGetDefault()), nullptr);
    ZelXmppVCardDestruct(&empty);
    ZelXmppIq iq;
    ASSERT_NE(ZelXmppIqConstructWithValues(&iq, "0", ZEL_XMPPIQATTRSTYPE_Get, ZelAllocatorGetDefault()), nullptr);
    ZelXmppIqSetContent(&iq, &content);
    ZelXmppIqContentDestruct(&content);
    IqWaiter waiter;
    EXPECT_NE(ZelXmppSignalingConnectionSendIq(&connection_, &iq, IqWaiter::Callback, &waiter), nullptr);
    ZelXmppIqDestruct(&iq);
    ASSERT_TRUE(waiter.Wait());
    EXPECT_EQ(waiter.type, static_cast<int>(ZEL_XMPPIQATTRSTYPE_Result));
    std::size_t published = 0, fetched = 0;
    for (std::size_t i = 0;; ++i) {
        ZelUint level;
        std::string message;
        if (!logs.Record(i, &level, &message)) break;
        const bool whole = message.find("Alice Liddell") != std::string::npos && message.find("iVBORw0KGgo=") != std::string::npos;
        published += level == ZEL_LOGLEVEL_SENT && whole && message.find("type=\"set\"") != std::string::npos;
        fetched += level == ZEL_LOGLEVEL_RECEIVED && whole;
    }
    EXPECT_EQ(published, 1u);
    EXPECT_GE(fetched, 1u);
}

// CNCP conference control inside IQs, between two logged-in users through the server: bob's
// adapter sends commands to alice's full JID; alice's stanza handler hands them to the stack, whose
// CNCP registry (a stand-in here) answers with replies or refuses them with "bad-request".
struct CncpRegistry {
    ZelXmppCncpManager table{Process, this};
    std::mutex m;
    bool refuse = false;
    const ZelCncpReplies *replies = nullptr; // what it answers with
    std::vector<std::string> peers;  // the adapter's remote address per call
    std::vector<std::string> locals; // its local address
    std::vector<bool> withCommands;
    std::vector<bool> sawLeave; // the one command sent arrived
    static ZelBool Process(void *data, ZelXmppCncpTransport *adapter, const ZelCncpCommands *commands, ZelCncpReplies *replies)
    {
        auto *r = static_cast<CncpRegistry *>(data);
        std::lock_guard<std::mutex> lock(r->m);
        r->peers.push_back(ZelStringCStr(adapter->ops->GetRemoteAddress(adapter)));
        r->locals.push_back(ZelStringCStr(adapter->ops->GetLocalAddress(adapter)));
        r->withCommands.push_back(commands != nullptr);
        r->sawLeave.push_back(commands != nullptr &&
                              ZelVector_ZelCncpCommandSize(&ZelCncpCommandsS0GetImpl_(&ZelCncpCommandsGetImpl_(commands)->content)->command) == 1);
        EXPECT_EQ(adapter->ops->GetFlags(adapter), 0);
        if (r->refuse) return false;
        return ZelCncpRepliesConstructCopy(replies, r->replies) != nullptr;
    }
};
struct CncpHandler {
    ZelXmppStanzaHandler base{&kOps};
    ZelXmppSignalingStack *stack = nullptr;
    ZelXmppSignalingConnection *connection = nullptr;
    static void Request(ZelXmppStanzaHandler *h, const ZelXmppIq *request, ZelXmppIq *response)
    {
        auto *self = reinterpret_cast<CncpHandler *>(h);
        ZelXmppSignalingStackProcessCommands(self->stack, self->connection, request, response);
    }
    static constexpr ZelXmppStanzaHandlerOps kOps = {nullptr, nullptr, nullptr, Request};
};
struct CncpAnswer {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, replies = false, failed = false;
    ZelXmppCncpTransport *adapter = nullptr;
    static void Callback(ZelXmppCncpTransport *adapter, const ZelCncpReplies *replies, ZelTransaction *, ZelBool failed, void *data)
    {
        auto *a = static_cast<CncpAnswer *>(data);
        std::lock_guard<std::mutex> lock(a->m);
        a->done = true;
        a->replies = replies != nullptr;
        a->failed = failed;
        a->adapter = adapter;
        a->cv.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kPatience, [&] { return done; });
    }
};

TEST_F(XmppLoginProsody, CncpCommandsInsideIqs)
{
    CncpRegistry registry;
    CncpHandler handler;
    handler.stack = &stack_;
    handler.connection = &connection_;
    const std::string uri = "xmpp://127.0.0.1:" + std::to_string(server->c2sPort());
    connectionUp_ = MakeConnection(&connection_, &credentials_, uri.c_str(), "alice@localhost", "wonderland",
                                   ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr, &handler.base);
    ASSERT_TRUE(connectionUp_);
    ZelXmppSignalingConnectionSetListener(&connection_, &recorder_.base);
    ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established);
    const std::string alice = ZelStringCStr(ZelXmppSignalingConnectionGetLocalJid(&connection_));

    ZelXmppSignalingConnection bob;
    ZelSignalingCredentials bobCredentials;
    ASSERT_TRUE(MakeConnection(&bob, &bobCredentials, uri.c_str(), "bob@localhost", "builder", ZEL_SIGNALINGCREDENTIALSTYPE_Password,
                               nullptr));
    Recorder bobRecorder;
    ZelXmppSignalingConnectionSetListener(&bob, &bobRecorder.base);
    ASSERT_EQ(ZelXmppSignalingConnectionConnect(&bob), 0);
    ASSERT_TRUE(bobRecorder.WaitResult());
    ASSERT_EQ(bobRecorder.Result(), ZEL_XMPPCONNECT_Established);
    const std::string bobJid = ZelStringCStr(ZelXmppSignalingConnectionGetLocalJid(&bob));

    ZelString aliceText;
    ZelStringConstructCStr(&aliceText, alice.c_str(), ZelAllocatorGetDefault());
    ZelXmppCncpTransport *adapter = ZelXmppCncpTransportConstruct(&bob, &aliceText);
    ZelStringDestruct(&aliceText);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(ZelStringCStr(adapter->ops->GetLocalAddress(adapter)), bobJid);
    EXPECT_EQ(ZelStringCStr(adapter->ops->GetRemoteAddress(adapter)), alice);
    // A command list and the registry's replies as the conference control code would build them.
    const std::string cncp = std::string(" xmlns=\"") + ZELCNCP_NAMESPACE + "\"";
    const std::string dialog = std::string("<dialogId xmlns=\"") + ZELPROTOCOL_NAMESPACE + "\"><local>3</local></dialogId>";
    const std::string iqStart = "<iq xmlns=\"jabber:client\" id=\"c1\" type=\"set\">";
    zeltest::XsdDoc asked(&ZelXmppClientIqSchema,
                          iqStart + "<commands" + cncp + " atomic=\"0\" version=\"5\"><from>f</from><command>" + dialog +
                              "<conferenceLeave><conference>old</conference><reason>4</reason></conferenceLeave></command></commands></iq>",
                          ZelAllocatorGetDefault(), true, ZEL_XSDPARSERFLAG_TreatSeqAsAll);
    zeltest::XsdDoc answered(&ZelXmppClientIqSchema,
                             iqStart + "<replies" + cncp + " version=\"5\"><from>focus@x</from><reply result=\"200\">" + dialog +
                                 "<subscribeAck><duration>60</duration></subscribeAck></reply></replies></iq>",
                             ZelAllocatorGetDefault(), true, ZEL_XSDPARSERFLAG_TreatSeqAsAll);
    ASSERT_NE(asked.root, nullptr);
    ASSERT_NE(answered.root, nullptr);
    const auto *askedContent = ZelXmppIqContentGetImpl_(&ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(asked.as<ZelXmppIq>())->S0)->content);
    const auto *answeredContent =
        ZelXmppIqContentGetImpl_(&ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(answered.as<ZelXmppIq>())->S0)->content);
    ASSERT_EQ(askedContent->choice, ZEL_XMPPIQCONTENT_Commands);
    ASSERT_EQ(answeredContent->choice, ZEL_XMPPIQCONTENT_Replies);
    registry.replies = &answeredContent->value.replies;
    const ZelCncpCommands &commands = askedContent->value.commands;

    // Cases in order: no registry attached yet, the registry answering, the registry refusing.
    struct Case {
        bool attach, refuse, replies, failed;
    } const cases[] = {{false, false, false, true}, {true, false, true, false}, {true, true, false, true}};
    std::size_t calls = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(calls);
        registry.refuse = c.refuse;
        ZelXmppSignalingStackSetCncpManager(&stack_, c.attach ? &registry.table : nullptr);
        CncpAnswer answer;
        ASSERT_NE(adapter->ops->Send(adapter, &commands, CncpAnswer::Callback, &answer), nullptr);
        ASSERT_TRUE(answer.Wait());
        EXPECT_EQ(answer.replies, c.replies);
        EXPECT_EQ(answer.failed, c.failed);
        EXPECT_EQ(answer.adapter, adapter);
        if (c.attach) ++calls;
        std::lock_guard<std::mutex> lock(registry.m);
        ASSERT_EQ(registry.peers.size(), calls);
    }
    // The registry saw bob, as the server stamped him, from alice's side, with the commands.
    for (std::size_t i = 0; i < calls; ++i) {
        EXPECT_EQ(registry.peers[i], bobJid);
        EXPECT_EQ(registry.locals[i], alice);
        EXPECT_TRUE(registry.withCommands[i]);
        EXPECT_TRUE(registry.sawLeave[i]);
    }

    // Not sent once the stream is closed: no transaction, no callback, the adapter still whole.
    ZelXmppSignalingConnectionDisconnect(&bob);
    bobRecorder.WaitDisconnect();
    EXPECT_TRUE(TransportGone(&bob));
    CncpAnswer never;
    EXPECT_EQ(ZelXmppCncpTransportSend(adapter, &commands, CncpAnswer::Callback, &never), nullptr);
    EXPECT_FALSE(never.done);
    EXPECT_EQ(adapter->refs.load(), 1);
    ZelXmppCncpTransportRemoveReference(adapter);

    ZelXmppSignalingStackSetCncpManager(&stack_, nullptr);
    Quiesce();
    ZelXmppSignalingConnectionDestruct(&bob);
    ZelSignalingCredentialsDestruct(&bobCredentials);
}

// A request without a sender is refused before the registry is asked.
TEST(XmppCncpCommands, UnnamedSenderIsABadRequest)
{
    CncpRegistry registry;
    ZelXmppSignalingStack stack{};
    stack.cncpManager = &registry.table;
    ASSERT_EQ(ZelMutexConstruct(&stack.mutex2, ZEL_MUTEX_TYPE_RECURSIVE), &stack.mutex2);
    stack.allocator = ZelAllocatorGetDefault();
    ZelXmppIq request, response;
    ASSERT_NE(ZelXmppIqConstructWithValues(&request, "x", ZEL_XMPPIQATTRSTYPE_Set, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelXmppIqConstructWithValues(&response, "x", ZEL_XMPPIQATTRSTYPE_Result, ZelAllocatorGetDefault()), nullptr);
    ZelXmppSignalingStackProcessCommands(&stack, nullptr, &request, &response);
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(&response)->S0);
    ASSERT_NE(s0->presence[0] & 2u, 0u);
    const ZelXmppStanzaErrorImpl *error = ZelXmppStanzaErrorGetImpl_(&s0->error);
    EXPECT_EQ(ZelXmppStanzaErrorAttrsGetImpl_(&error->attrs)->type, ZEL_XMPPSTANZAERRORATTRSTYPE_Modify);
    EXPECT_TRUE(registry.peers.empty());
    ZelXmppIqDestruct(&response);
    ZelXmppIqDestruct(&request);
    ZelMutexDestruct(&stack.mutex2);
}

TEST_F(XmppLoginProsody, StanzasReachTheHandler)
{
    Handler handler;
    const std::string uri = "xmpp://127.0.0.1:" + std::to_string(server->c2sPort());
    connectionUp_ = MakeConnection(&connection_, &credentials_, uri.c_str(), "alice@localhost", "wonderland",
                                   ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr, &handler.base);
    ASSERT_TRUE(connectionUp_);
    ZelXmppSignalingConnectionSetListener(&connection_, &recorder_.base);
    ASSERT_EQ(Login(), ZEL_XMPPCONNECT_Established);
    EXPECT_TRUE(handler.WaitFor([&] { return handler.sessions == 1; }));
    const std::string alice = ZelStringCStr(ZelXmppSignalingConnectionGetLocalJid(&connection_));

    ZelXmppSignalingConnection bob;
    ZelSignalingCredentials bobCredentials;
    ASSERT_TRUE(MakeConnection(&bob, &bobCredentials, uri.c_str(), "bob@localhost", "builder", ZEL_SIGNALINGCREDENTIALSTYPE_Password,
                               nullptr));
    Recorder bobRecorder;
    ZelXmppSignalingConnectionSetListener(&bob, &bobRecorder.base);
    ZelXmppPresence presence;
    ASSERT_NE(ZelXmppPresenceConstruct(&presence, ZelAllocatorGetDefault()), nullptr);
    ZelXmppPresenceSetToCStr(&presence, alice.c_str());
    EXPECT_EQ(ZelXmppSignalingConnectionSendPresence(&bob, &presence), 0); // not yet established: refused
    EXPECT_EQ(ZelXmppSignalingConnectionConnect(&bob), 0);
    ASSERT_TRUE(bobRecorder.WaitResult());
    ASSERT_EQ(bobRecorder.Result(), ZEL_XMPPCONNECT_Established);
    const std::string bobJid = ZelStringCStr(ZelXmppSignalingConnectionGetLocalJid(&bob));
    EXPECT_EQ(ZelXmppSignalingConnectionSendPresence(&bob, &presence), 1);
    ZelXmppPresenceDestruct(&presence);
    ASSERT_TRUE(handler.WaitFor([&] { return !handler.presences.empty(); }));
    EXPECT_EQ(handler.presences.front(), bobJid);

    ZelXmppIqContent ping;
    ASSERT_NE(ZelXmppIqContentConstructPing(&ping, 0, ZelAllocatorGetDefault()), nullptr);
    ZelXmppIq iq;
    ASSERT_NE(ZelXmppIqConstructWithValues(&iq, "0", ZEL_XMPPIQATTRSTYPE_Get, ZelAllocatorGetDefault()), nullptr);
    ZelXmppIqSetContent(&iq, &ping);
    ZelXmppIqSetToCStr(&iq, alice.c_str());
    IqWaiter waiter;
    EXPECT_NE(ZelXmppSignalingConnectionSendIq(&bob, &iq, IqWaiter::Callback, &waiter), nullptr);
    ZelXmppIqDestruct(&iq);
    ZelXmppIqContentDestruct(&ping);
    ASSERT_TRUE(waiter.Wait());
    EXPECT_EQ(waiter.type, static_cast<int>(ZEL_XMPPIQATTRSTYPE_Result));
    EXPECT_EQ(waiter.from, alice);
    EXPECT_EQ(handler.requests, 1);

    Quiesce();
    ZelXmppSignalingConnectionDestruct(&bob);
    ZelSignalingCredentialsDestruct(&bobCredentials);
}

// A listen address of the stack answers a client's header with its own (a fresh 24-character id,
// no "to" for a header without "from") and features offering only "plain", which no client takes;
// an "auth" gets no answer. A second listener on the same port is refused with its text.
TEST_F(XmppLoginProsody, ListenerAnswersButNeverAuthenticates)
{
    zeltest::TcpTestBed tcp;
    ASSERT_TRUE(tcp.Start());
    ZelLogCapture logs("all");
    ZelXmppSignalingStackStop(&stack_);
    ZelTransportAddress listen;
    ASSERT_NE(ZelTransportAddressConstructFromString(&listen, tcp.transport(), "127.0.0.1:0", 11), nullptr);
    ZelUri uri;
    ASSERT_NE(ZelUriConstructFromString(&uri, "xmpp://127.0.0.1", ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelXmppSignalingStackAddListener(&stack_, &uri, &listen));
    EXPECT_EQ(logs.Count("Added listener: xmpp://127.0.0.1"), 1u);
    auto *record = static_cast<ZelProtocolStackSocket *>(stack_.stack.sockets.end[-1]);
    ZelTransportAddress bound;
    ASSERT_TRUE(record->socket->plugIn->GetLocalAddress(record->socket, &bound));
    const int port = ZelTransportAddressGetAddress(&bound)->port;
    ZelTransportAddressDestruct(&bound);
    ZelTransportAddress again;
    const std::string taken = "127.0.0.1:" + std::to_string(port);
    ASSERT_NE(ZelTransportAddressConstructFromString(&again, tcp.transport(), taken.c_str(), taken.size()), nullptr);
    EXPECT_FALSE(ZelXmppSignalingStackAddListener(&stack_, &uri, &again));
    EXPECT_EQ(logs.Count("Could not bind to XMPP signaling address xmpp://127.0.0.1. (Port in use?)"), 1u);
    ZelTransportAddressDestruct(&again);
    ZelTransportAddressDestruct(&listen);
    ZelUriDestruct(&uri);
    ASSERT_TRUE(ZelXmppSignalingStackStart(&stack_));

    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    const std::string hello = "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' xmlns='jabber:client' to='localhost' "
                              "version='1.0'>";
    ASSERT_EQ(send(s, hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
    // Reads until the text holds `until` or 5 s have passed (a correct peer answers at once).
    const auto readUntil = [&](const std::string &until, std::chrono::milliseconds patience) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + patience;
        while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[2048];
            const ssize_t n = recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    };
    const std::string reply = readUntil("</stream:features>", std::chrono::seconds(5));
    EXPECT_NE(reply.find("<mechanism>plain</mechanism>"), std::string::npos) << reply;
    EXPECT_EQ(reply.find(" to="), std::string::npos) << reply;
    const size_t id = reply.find(" id=\"");
    ASSERT_NE(id, std::string::npos) << reply;
    EXPECT_EQ(reply.find('"', id + 5), id + 5 + 24) << reply;
    // The broken text after the auth draws the stream's error: the first thing answered after the
    // auth, so the auth itself drew nothing.
    const std::string auth = "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGFsaWNlAHg=</auth><<";
    ASSERT_EQ(send(s, auth.data(), auth.size(), 0), static_cast<ssize_t>(auth.size()));
    const std::string after = readUntil("</stream:error>", std::chrono::seconds(5));
    EXPECT_EQ(after.rfind("<stream:error>", 0), 0u) << after;
    EXPECT_NE(after.find("not-well-formed"), std::string::npos) << after;
    close(s);
    // The stack's sockets go before the transport they were made on.
    ZelXmppSignalingStackDestruct(&stack_);
    stackUp_ = false;
}

class XmppLoginUntrustedServer : public XmppLoginProsody {
protected:
    XmppLoginUntrustedServer() { trustServer_ = false; }
};

// A certificate that does not verify ends the login with the connect failed (result 1), for the
// TLS handshake, before any credential left.
TEST_F(XmppLoginUntrustedServer, CertificateThatDoesNotVerifyFailsTheLogin)
{
    ZelLogCapture logs("all");
    ASSERT_TRUE(Make("alice@localhost", "wonderland"));
    EXPECT_EQ(Login(), ZEL_XMPPCONNECT_ConnectFailed);
    EXPECT_EQ(connection_.connectFailure, 2);
    ZelXmppSignalingStackStop(&stack_);
    EXPECT_EQ(connection_.mechanism, nullptr);
    EXPECT_EQ(logs.Count("<auth"), 0u);
}

} // namespace
