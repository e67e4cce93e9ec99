// Contacts and the contact manager against the python "QZ" peer (tests/csconnmgr/qz_peer.py) on
// loopback, with every time-out and reconnect run on the virtual clock: requests and their
// answers, time-outs and refusals, deletion with pending requests, the reconnect policy with its
// delay and bound, and the queue of requests sent while a reconnect waits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceServer/ContactMgr/ZelCsContactMgr.h"
#include "Os/ZelMemory.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace cscontactmgr_test {
namespace {

using namespace std::chrono_literals;
constexpr const char *kPeer = ZEL_CSCONNMGR_PEERS "/qz_peer.py";
constexpr ZelTime kSecond = 1000000000;

class Runtime : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ZelCsContactMgrInitialize()); }
    void TearDown() override { ZelCsContactMgrUninitialize(); }
};
const auto *const kRuntime = ::testing::AddGlobalTestEnvironment(new Runtime);

std::string Hex(const std::string &s)
{
    static const char *d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

struct Str {
    ZelString s;
    explicit Str(const std::string &text) { ZelStringConstructCStrLen(&s, text.data(), ZelUint(text.size()), ZelAllocatorGetDefault()); }
    ~Str() { ZelStringDestruct(&s); }
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
};

struct Owner {
    std::mutex mutex;
    struct Timeout {
        ZelUint32 num;
        ZelInt32 type;
        void *data;
        std::thread::id thread;
    };
    std::vector<Timeout> timeouts;
    std::vector<std::string> messages;
    std::vector<std::string> orphanMessages;
};

void OnContactMessage(ZelCsContactMgrContact *, void *user, ZelCsConnMgrConn *, const ZelUint8 *b, ZelUint n)
{
    auto *o = static_cast<Owner *>(user);
    std::lock_guard<std::mutex> lock(o->mutex);
    o->messages.emplace_back(reinterpret_cast<const char *>(b), n);
}
void OnTimeout(ZelCsContactMgrContact *, void *user, ZelUint32 num, ZelInt32 type, void *data)
{
    auto *o = static_cast<Owner *>(user);
    std::lock_guard<std::mutex> lock(o->mutex);
    o->timeouts.push_back({num, type, data, std::this_thread::get_id()});
}
void OnOrphan(ZelCsContactMgr *, void *owner, ZelCsConnMgrConn *, const ZelUint8 *b, ZelUint n)
{
    auto *o = static_cast<Owner *>(owner);
    std::lock_guard<std::mutex> lock(o->mutex);
    o->orphanMessages.emplace_back(reinterpret_cast<const char *>(b), n);
}
const ZelCsContactMgrContactCallbacks kCallbacks = {OnContactMessage, OnTimeout};

class Contacts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(ZelTimerManagerConstruct(&tm_, 16, 1, ZelAllocatorGetDefault()), nullptr);
        ZelTimerManagerRegisterFirstExpiryCallback(&tm_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        ASSERT_NE(ZelCsContactMgrConstruct(&mgr_, &tm_, 1, 0, nullptr, -1, false, &kCallbacks, OnOrphan, &owner_), nullptr);
        ZelCsContactMgrStart(&mgr_);
    }
    void TearDown() override
    {
        ZelCsContactMgrDestruct(&mgr_);
        ZelTimerManagerDestruct(&tm_);
    }
    size_t Timeouts()
    {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        return owner_.timeouts.size();
    }
    bool Request(ZelCsContactMgrContact *c, ZelUint32 num, const std::string &body, ZelTime timeout = 8 * kSecond)
    {
        return ZelCsContactMgrContactSendRequest(c, num, ZelInt32(num) + 100, &owner_, timeout,
                                                 reinterpret_cast<const ZelUint8 *>(body.data()), ZelUint(body.size()));
    }
    // The connection manager's list, read under its mutex.
    size_t Connections()
    {
        ZelMutexLock(&mgr_.connMgr.mutex);
        const size_t n = ZelList_ZelVoidPtrSize(&mgr_.connMgr.connections);
        ZelMutexUnlock(&mgr_.connMgr.mutex);
        return n;
    }
    // Waits (real time, bounded) for a contact's state that a socket-engine thread brings.
    static bool Eventually(const std::function<bool()> &done) { return zeltest::WaitUntil(done); }

    zeltest::VirtualClock clock_;
    ZelTimerManager tm_;
    Owner owner_;
    ZelCsContactMgr mgr_;
};

// Requests on a live connection: answers, a duplicate number, a zero time-out, a time-out on the
// virtual clock reported once (a later answer finds nothing), deletion reporting every pending
// request on the deleting thread and no timer after it; one id, one contact.
TEST_F(Contacts, RequestsAnswersAndTimeouts)
{
    zeltest::PeerProcess peer(kPeer, {"--mode", "silent"});
    ASSERT_TRUE(peer.ready());
    Str id("manager"), address("127.0.0.1:" + std::to_string(peer.port()));
    ZelCsContactMgrContact *c = ZelCsContactMgrNewContact(&mgr_, &id.s, false, &owner_);
    ASSERT_NE(c, nullptr);
    {
        ZelLogCapture log;
        EXPECT_EQ(ZelCsContactMgrNewContact(&mgr_, &id.s, false, nullptr), nullptr);
        EXPECT_EQ(log.Count("ContactMgrNewContact failed, ContactTableAdd failed."), 1u);
        ZelCsContactMgrContact *found = ZelCsContactMgrGetContactById(&mgr_, &id.s);
        EXPECT_EQ(found, c);
        ZelCsContactMgrContactDestroy(found);
    }
    ASSERT_TRUE(ZelCsContactMgrConnectToContact(&mgr_, c, &address.s, 5 * kSecond, true, 10, false, nullptr, nullptr, nullptr,
                                                nullptr, false));
    ASSERT_TRUE(peer.ReadUntil("ACCEPT 1", 10s).has_value());
    {
        ZelLogCapture log;
        EXPECT_FALSE(ZelCsContactMgrConnectToContact(&mgr_, c, &address.s, 5 * kSecond, true, 10, false, nullptr, nullptr,
                                                     nullptr, nullptr, false));
        EXPECT_EQ(log.Count("not currently allowed."), 1u);
    }

    ASSERT_TRUE(Request(c, 1, "first"));
    EXPECT_TRUE(peer.ReadUntil("RECV 1 " + Hex("first"), 10s).has_value());
    {
        ZelLogCapture log;
        EXPECT_FALSE(Request(c, 1, "again"));
        EXPECT_EQ(log.Count("failed, TransactionTableAdd failed."), 1u);
        EXPECT_EQ(log.Count("failed, ContactTransactionStart failed."), 1u);
        EXPECT_FALSE(Request(c, 2, "zero", 0));
        EXPECT_FALSE(Request(c, 2, "", 8 * kSecond));
    }
    ASSERT_TRUE(Request(c, 2, "second"));
    // Nothing of the refused requests reached the peer: the next message is the second request.
    const auto next = peer.ReadUntil("RECV", 10s);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, "RECV 1 " + Hex("second"));

    ZelInt32 type = 0;
    void *data = nullptr;
    EXPECT_TRUE(ZelCsContactMgrContactRequestComplete(c, 1, &type, &data));
    EXPECT_EQ(type, 101);
    EXPECT_EQ(data, &owner_);
    EXPECT_FALSE(ZelCsContactMgrContactRequestComplete(c, 1, &type, &data));
    EXPECT_FALSE(ZelCsContactMgrContactRequestComplete(c, 77, &type, &data));
    clock_.RunFor(&tm_, 8 * kSecond - 1);
    EXPECT_EQ(Timeouts(), 0u);
    clock_.RunFor(&tm_, 1); // request 2's time-out
    ASSERT_EQ(Timeouts(), 1u);
    EXPECT_EQ(owner_.timeouts[0].num, 2u);
    EXPECT_EQ(owner_.timeouts[0].type, 102);
    EXPECT_FALSE(ZelCsContactMgrContactRequestComplete(c, 2, &type, &data)); // too late: reported once

    for (ZelUint32 n : {10u, 11u, 12u}) ASSERT_TRUE(Request(c, n, "pending"));
    ASSERT_TRUE(ZelCsContactMgrDeleteContact(&mgr_, c));
    ASSERT_EQ(Timeouts(), 4u);
    std::vector<ZelUint32> reported;
    for (size_t i = 1; i < 4; ++i) {
        reported.push_back(owner_.timeouts[i].num);
        EXPECT_EQ(owner_.timeouts[i].thread, std::this_thread::get_id());
    }
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<ZelUint32>{10, 11, 12}));
    clock_.RunFor(&tm_, 60 * kSecond);
    EXPECT_EQ(Timeouts(), 4u);
    EXPECT_FALSE(ZelCsContactMgrDeleteContact(&mgr_, c));
    EXPECT_EQ(ZelCsContactMgrGetContactById(&mgr_, &id.s), nullptr);
    EXPECT_FALSE(Request(c, 20, "after delete"));
    EXPECT_TRUE(ZelCsContactMgrContactDestroy(c));
}

// The bounded policy: a peer that accepts and closes at once is reconnected maxReconnects times,
// each attempt a whole delay after the previous one, then left alone; a new request reconnects
// with the count reset.
TEST_F(Contacts, BoundedReconnectsWithTheirDelay)
{
    zeltest::PeerProcess peer(kPeer, {"--mode", "close"});
    ASSERT_TRUE(peer.ready());
    Str id("manager"), address("127.0.0.1:" + std::to_string(peer.port()));
    ZelCsContactMgrContact *c = ZelCsContactMgrNewContact(&mgr_, &id.s, false, &owner_);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ZelCsContactMgrConnectToContact(&mgr_, c, &address.s, 5 * kSecond, true, 10, false, nullptr, nullptr, nullptr,
                                                nullptr, false));
    for (int attempt = 1; attempt <= 10; ++attempt) {
        ASSERT_TRUE(peer.ReadUntil("ACCEPT " + std::to_string(attempt), 10s).has_value()) << attempt;
        ASSERT_TRUE(Eventually([c] { return ZelCsContactMgrContactReconnectPending(c); })) << attempt;
        EXPECT_EQ(ZelCsContactMgrContactGetReconnectCount(c), ZelUint32(attempt));
        clock_.RunFor(&tm_, 5 * kSecond - 1);
        EXPECT_TRUE(ZelCsContactMgrContactReconnectPending(c)) << attempt; // not yet
        EXPECT_FALSE(ZelCsContactMgrContactHasConnection(c));
        clock_.RunFor(&tm_, 1);
    }
    ASSERT_TRUE(peer.ReadUntil("ACCEPT 11", 10s).has_value());
    ASSERT_TRUE(Eventually([c] { return !ZelCsContactMgrContactHasConnection(c); }));
    EXPECT_FALSE(ZelCsContactMgrContactReconnectPending(c));
    EXPECT_EQ(ZelCsContactMgrContactGetReconnectCount(c), 10u);

    ZelLogCapture log;
    ASSERT_TRUE(peer.Write("MODE silent\n"));
    ASSERT_TRUE(peer.ReadUntil("DONE MODE", 10s).has_value());
    ASSERT_TRUE(Request(c, 1, "wake up"));
    EXPECT_EQ(log.Count("reconnecting."), 1u);
    EXPECT_EQ(ZelCsContactMgrContactGetReconnectCount(c), 0u);
    ASSERT_TRUE(peer.ReadUntil("ACCEPT 12", 10s).has_value());
    EXPECT_TRUE(peer.ReadUntil("RECV 12 " + Hex("wake up"), 10s).has_value());
    ASSERT_TRUE(ZelCsContactMgrDeleteContact(&mgr_, c));
    EXPECT_TRUE(ZelCsContactMgrContactDestroy(c));
}

// A close 2 s after the attempt waits the remaining 3 s; one 7 s after reconnects at once. A
// request sent during the delay is queued and sent, in order, on the attempt's connection; one
// queued when the attempt cannot be made is dropped and ends by its time-out.
TEST_F(Contacts, ReconnectDelayAndQueuedRequests)
{
    zeltest::PeerProcess peer(kPeer, {"--mode", "silent"});
    ASSERT_TRUE(peer.ready());
    Str id("manager"), address("127.0.0.1:" + std::to_string(peer.port()));
    ZelCsContactMgrContact *c = ZelCsContactMgrNewContact(&mgr_, &id.s, false, &owner_);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ZelCsContactMgrConnectToContact(&mgr_, c, &address.s, 5 * kSecond, false, 0, false, nullptr, nullptr, nullptr,
                                                nullptr, false));
    ASSERT_TRUE(peer.ReadUntil("ACCEPT 1", 10s).has_value());

    clock_.RunFor(&tm_, 2 * kSecond);
    ASSERT_TRUE(peer.Write("CLOSE\n"));
    ASSERT_TRUE(Eventually([c] { return ZelCsContactMgrContactReconnectPending(c); }));
    ASSERT_TRUE(Request(c, 1, "queued one"));
    ASSERT_TRUE(Request(c, 2, "queued two"));
    clock_.RunFor(&tm_, 3 * kSecond - 1);
    EXPECT_TRUE(ZelCsContactMgrContactReconnectPending(c));
    clock_.RunFor(&tm_, 1);
    ASSERT_TRUE(peer.ReadUntil("ACCEPT 2", 10s).has_value());
    auto first = peer.ReadUntil("RECV", 10s), second = peer.ReadUntil("RECV", 10s);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(*first, "RECV 2 " + Hex("queued one"));
    EXPECT_EQ(*second, "RECV 2 " + Hex("queued two"));
    EXPECT_TRUE(ZelCsContactMgrContactRequestComplete(c, 1, nullptr, nullptr));
    EXPECT_TRUE(ZelCsContactMgrContactRequestComplete(c, 2, nullptr, nullptr));

    clock_.RunFor(&tm_, 7 * kSecond);
    ASSERT_TRUE(peer.Write("CLOSE\n"));
    ASSERT_TRUE(peer.ReadUntil("ACCEPT 3", 10s).has_value()); // at once: no clock moved
    EXPECT_FALSE(ZelCsContactMgrContactReconnectPending(c));

    // The next close waits a whole delay; the attempt then cannot be made (manager stopped).
    ASSERT_TRUE(peer.Write("CLOSE\n"));
    ASSERT_TRUE(Eventually([c] { return ZelCsContactMgrContactReconnectPending(c); }));
    ASSERT_TRUE(Request(c, 3, "dropped"));
    ZelCsConnMgrStop(&mgr_.connMgr);
    clock_.RunFor(&tm_, 5 * kSecond); // the failed attempt drops the queue
    EXPECT_EQ(Timeouts(), 0u);
    clock_.RunFor(&tm_, 3 * kSecond); // request 3 ends by its time-out
    ASSERT_EQ(Timeouts(), 1u);
    EXPECT_EQ(owner_.timeouts[0].num, 3u);
    ASSERT_TRUE(ZelCsContactMgrDeleteContact(&mgr_, c));
    EXPECT_TRUE(ZelCsContactMgrContactDestroy(c));
}

// A connection accepted on a listener belongs to no contact: its messages go to the owner until a
// contact takes it over with UseConn, which also stops its auto-close; UseConn is refused on a
// secure contact for a plain connection and on a contact that reconnects by itself.
TEST_F(Contacts, AcceptedConnectionHandedToAContact)
{
    std::atomic<ZelCsConnMgrConn *> accepted{nullptr};
    ZelCsContactMgrDestruct(&mgr_);
    static std::atomic<ZelCsConnMgrConn *> *gAccepted = nullptr;
    gAccepted = &accepted;
    ASSERT_NE(ZelCsContactMgrConstruct(&mgr_, &tm_, 1, 0, nullptr, -1, false, &kCallbacks,
                                       [](ZelCsContactMgr *m, void *owner, ZelCsConnMgrConn *conn, const ZelUint8 *b, ZelUint n) {
                                           OnOrphan(m, owner, conn, b, n);
                                           gAccepted->store(conn);
                                       },
                                       &owner_),
              nullptr);
    ZelCsConnMgrListener *listener = nullptr;
    ASSERT_TRUE(ZelCsConnMgrAddListenAddr(&mgr_.connMgr, "127.0.0.1:0", false, &listener));
    ZelCsContactMgrStart(&mgr_);
    char text[64];
    ASSERT_GT(ZelCsConnMgrListenerGetAddressString(listener, text, sizeof(text)), 0u);
    const std::string where(text);
    const int port = std::stoi(where.substr(where.rfind(':') + 1));

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    const std::string hello = std::string("QZ\x00\x00\x00\x00\x00\x05", 8) + "hello";
    ASSERT_EQ(write(fd, hello.data(), hello.size()), ssize_t(hello.size()));
    ASSERT_TRUE(Eventually([&] { return accepted.load() != nullptr; }));
    ZelCsConnMgrConn *conn = accepted.load();
    EXPECT_EQ(owner_.orphanMessages, std::vector<std::string>{"hello"});

    Str secureId("secure"), id("peer"), address("127.0.0.1:1");
    ZelCsContactMgrContact *secure = ZelCsContactMgrNewContact(&mgr_, &secureId.s, true, &owner_);
    ZelCsContactMgrContact *c = ZelCsContactMgrNewContact(&mgr_, &id.s, false, &owner_);
    ASSERT_TRUE(secure != nullptr && c != nullptr);
    EXPECT_FALSE(ZelCsContactMgrContactUseConn(secure, &mgr_.connMgr, conn));
    ASSERT_TRUE(ZelCsContactMgrContactUseConn(c, &mgr_.connMgr, conn));
    EXPECT_TRUE(ZelCsContactMgrContactIsConnected(c));
    clock_.RunFor(&tm_, 60 * kSecond); // the accepted connection's auto-close no longer runs
    EXPECT_EQ(ZelCsConnMgrConnGetState(conn), ZELCSCONNMGRCONN_State_Open);
    const std::string again = std::string("QZ\x00\x00\x00\x00\x00\x05", 8) + "again";
    ASSERT_EQ(write(fd, again.data(), again.size()), ssize_t(again.size()));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(owner_.mutex);
        return owner_.messages.size() == 1;
    }));
    EXPECT_EQ(owner_.messages[0], "again");
    ASSERT_TRUE(Request(c, 1, "reply"));
    char back[13];
    ASSERT_EQ(read(fd, back, sizeof(back)), ssize_t(sizeof(back)));
    EXPECT_EQ(std::string(back + 8, 5), "reply");

    // A second client nobody claims: its auto-close ends it at 20 s and the manager deletes it.
    const int idle = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_TRUE(Eventually([this] { return Connections() == 2; }));
    clock_.RunFor(&tm_, 20 * kSecond - 1);
    EXPECT_EQ(Connections(), 2u);
    clock_.RunFor(&tm_, 1);
    EXPECT_EQ(Connections(), 1u);
    pollfd eof = {idle, POLLIN, 0};
    ASSERT_EQ(poll(&eof, 1, 10000), 1);
    char byte;
    EXPECT_EQ(read(idle, &byte, 1), 0);
    close(idle);
    EXPECT_EQ(ZelCsConnMgrConnGetState(conn), ZELCSCONNMGRCONN_State_Open); // the claimed one stays

    ZelCsContactMgrContact *other = ZelCsContactMgrNewContact(&mgr_, &address.s, false, &owner_);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(ZelCsContactMgrConnectToContact(&mgr_, other, &address.s, 5 * kSecond, true, 1, false, nullptr, nullptr,
                                                nullptr, nullptr, false));
    EXPECT_FALSE(ZelCsContactMgrContactUseConn(other, &mgr_.connMgr, conn));
    close(fd);
    ZelCsContactMgrStop(&mgr_);
    for (ZelCsContactMgrContact *x : {secure, c, other}) EXPECT_TRUE(ZelCsContactMgrContactDestroy(x));
}

// A connection the transport completed at once raises no connected event: under the bounded
// policy its loss is not followed by a reconnect (the series never had an established
// connection), under the unbounded one it is, a whole delay later, again and again. The far end
// (the in-memory transport's listener) accepts nothing, so each connection closes at once.
TEST_F(Contacts, ConnectionsCompletedAtOnce)
{
    static const ZelTransportReceiverPlugIn kRefuse = {
        [](ZelTransportReceiver *, ZelTransportSocket *, ZelTransportConnection *, ZelTransport *) -> void * { return nullptr; },
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ZelTransportReceiver refuser = &kRefuse;
    for (const bool bounded : {true, false}) {
        SCOPED_TRACE(bounded ? "bounded" : "unbounded");
        ZelFakeTransport fake;
        ZelTransportSocket *listening = fake.CreateSocket(7000);
        ASSERT_TRUE(ZelTransportSocketStart(listening, &refuser, nullptr));
        ZelTransport *real = mgr_.connMgr.transport;
        mgr_.connMgr.transport = fake.transport();
        Str id(bounded ? "bounded" : "unbounded"), address("127.0.0.1:7000");
        ZelCsContactMgrContact *c = ZelCsContactMgrNewContact(&mgr_, &id.s, false, &owner_);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(ZelCsContactMgrConnectToContact(&mgr_, c, &address.s, 5 * kSecond, bounded, 10, false, nullptr, nullptr,
                                                    nullptr, nullptr, false));
        EXPECT_TRUE(ZelCsContactMgrContactHasConnection(c));
        EXPECT_FALSE(ZelCsContactMgrContactIsConnected(c));
        fake.Pump(); // the far end's refusal closes it
        EXPECT_FALSE(ZelCsContactMgrContactHasConnection(c));
        if (bounded) {
            EXPECT_FALSE(ZelCsContactMgrContactReconnectPending(c));
            EXPECT_EQ(ZelCsContactMgrContactGetReconnectCount(c), 0u);
        } else {
            for (ZelUint32 n = 1; n <= 3; ++n) {
                EXPECT_TRUE(ZelCsContactMgrContactReconnectPending(c));
                EXPECT_EQ(ZelCsContactMgrContactGetReconnectCount(c), n);
                clock_.RunFor(&tm_, 5 * kSecond - 1);
                EXPECT_FALSE(ZelCsContactMgrContactHasConnection(c));
                clock_.RunFor(&tm_, 1);
                EXPECT_TRUE(ZelCsContactMgrContactHasConnection(c)); // made at once by the timed attempt
                fake.Pump();
            }
        }
        ASSERT_TRUE(ZelCsContactMgrDeleteContact(&mgr_, c));
        EXPECT_TRUE(ZelCsContactMgrContactDestroy(c));
        mgr_.connMgr.transport = real;
        fake.transport()->plugIn->DestroySocket(fake.transport(), listening);
    }
}

// Every refused allocation of a contact's creation leaves nothing behind; one destroyed without
// being deleted is reported and freed.
TEST_F(Contacts, CreateUnderRefusals)
{
    Str id("manager");
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCsContactMgrContact *c = ZelCsContactMgrContactCreate(&id.s, true, &tm_, &kCallbacks, &mgr_, nullptr, ledger.get());
        if (c == nullptr) return;
        EXPECT_TRUE(ZelCsContactMgrContactDelete(c));
        EXPECT_TRUE(ZelCsContactMgrContactDestroy(c));
    });
    ZelLogCapture log;
    ZelCsContactMgrContact *c = ZelCsContactMgrContactCreate(&id.s, false, &tm_, &kCallbacks, &mgr_, nullptr, ZelAllocatorGetDefault());
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(ZelCsContactMgrContactDestroy(c));
    EXPECT_EQ(log.Count("ContactMgr Contact that has not been deleted is being destroyed."), 1u);
}

// Answers racing their time-outs: the timers run on another thread while this one answers; each
// request ends exactly once, by its answer or by its time-out report.
class ThreadsContacts : public Contacts {};

TEST_F(ThreadsContacts, AnswerRacesTimeout)
{
    zeltest::PeerProcess peer(kPeer, {"--mode", "silent"});
    ASSERT_TRUE(peer.ready());
    Str id("manager"), address("127.0.0.1:" + std::to_string(peer.port()));
    ZelCsContactMgrContact *c = ZelCsContactMgrNewContact(&mgr_, &id.s, false, &owner_);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ZelCsContactMgrConnectToContact(&mgr_, c, &address.s, 5 * kSecond, true, 10, false, nullptr, nullptr, nullptr,
                                                nullptr, false));
    constexpr ZelUint32 kRequests = 200;
    for (ZelUint32 n = 0; n < kRequests; ++n) ASSERT_TRUE(Request(c, n, "r", kSecond + n));
    std::thread timers([this] { clock_.RunFor(&tm_, 2 * kSecond); });
    size_t answered = 0;
    for (ZelUint32 n = 0; n < kRequests; ++n) answered += ZelCsContactMgrContactRequestComplete(c, n, nullptr, nullptr);
    timers.join();
    EXPECT_EQ(answered + Timeouts(), kRequests);
    std::vector<bool> seen(kRequests, false);
    for (const auto &t : owner_.timeouts) {
        EXPECT_FALSE(seen[t.num]) << t.num;
        seen[t.num] = true;
    }
    ASSERT_TRUE(ZelCsContactMgrDeleteContact(&mgr_, c));
    EXPECT_EQ(answered + Timeouts(), kRequests);
    EXPECT_TRUE(ZelCsContactMgrContactDestroy(c));
}

} // namespace
} // namespace cscontactmgr_test
