// link: zel_cscontactmgr zel_csconnmgr zel_cstesmoproxy zel_cswebproxy zel_cstls zel_csutils zel_transport zel_base
// The transaction table of a contact as a contact uses it: 64 requests outstanding at once (the
// owner numbers them upwards), each found once when its answer arrives and then removed, against
// std::unordered_map<uint32_t, void *> doing the same on the same numbers. The transactions
// themselves (records and timers) are made once, outside the loop. Report the map's time over ours.
//
// And a request's round trip: a 1 KB request sent through ZelCsContactMgrContactSendRequest on a
// contact connected over loopback to an in-process echo peer (a thread reading "QZ" frames from a
// plain socket and writing each back), its echo delivered through the contact's msgReceived and
// answered with ZelCsContactMgrContactRequestComplete; against the same framed bytes written and
// read back on a plain blocking socket to the same peer. Report the plain time over ours.
// Run: taskset -c N build/bench/bench/ZelCsContactMgr_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ConferenceServer/ContactMgr/ZelCsContactMgr.h"

#include "ConferenceServer/ContactMgr/ZelCsContactMgrTransactionTable.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"

namespace {

// The batch size is shared by the timer manager, both table loops and the item counts, so the two
// table benchmarks stay comparable only while they all use this one value.
constexpr int kOutstanding = 64;

void Ignore(ZelCsContactMgrTransaction *, ZelCsContactMgrContact *) {}

// Both table benchmarks build one of these before their timed loop, so they work on the same
// request numbers, 1000 to 1063, in the same order.
struct Requests {
    ZelTimerManager tm;
    std::vector<ZelCsContactMgrTransaction *> transactions;
    Requests()
    {
        ZelUtilsInitialize();
        ZelOsInitialize();
        ZelTimerManagerConstruct(&tm, kOutstanding, 1, ZelAllocatorGetDefault());
        // Nobody runs this manager: its timers never fall due within the run.
        ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        for (ZelUint32 n = 0; n < kOutstanding; ++n)
            transactions.push_back(ZelCsContactMgrTransactionCreate(1000 + n, 0, nullptr, 3600 * 1000000000LL, Ignore, &tm,
                                                                    nullptr, ZelAllocatorGetDefault()));
    }
    ~Requests()
    {
        // The transactions were created with a pointer to tm, so they are destroyed while the
        // manager still exists.
        for (ZelCsContactMgrTransaction *t : transactions) ZelCsContactMgrTransactionDestroy(t);
        ZelTimerManagerDestruct(&tm);
    }
};

void BM_TransactionTableAddFindRemove(benchmark::State &state)
{
    Requests r;
    ZelCsContactMgrTransactionTable table;
    ZelCsContactMgrTransactionTableConstruct(&table, ZelAllocatorGetDefault());
    for (auto _ : state) {
        // Each iteration adds the whole batch and then removes it, which leaves the table empty,
        // so the next iteration can add the same numbers again.
        for (ZelCsContactMgrTransaction *t : r.transactions)
            if (!ZelCsContactMgrTransactionTableAdd(&table, t)) state.SkipWithError("add failed");
        for (ZelCsContactMgrTransaction *t : r.transactions) {
            // The search goes by number, but removal takes the transaction that was found, so a
            // wrong or failed search shows up as an error.
            ZelCsContactMgrTransaction *found = ZelCsContactMgrTransactionTableFind(&table, t->requestNum);
            if (found == nullptr || !ZelCsContactMgrTransactionTableRemove(&table, found)) state.SkipWithError("find failed");
        }
    }
    ZelCsContactMgrTransactionTableDestruct(&table);
    // One item is a full add, find and remove of one request, so an iteration counts as 64 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kOutstanding));
}
BENCHMARK(BM_TransactionTableAddFindRemove);

void BM_StdUnorderedMapAddFindRemove(benchmark::State &state)
{
    Requests r;
    // At the default maximum load factor of 1, 64 entries need at least 64 buckets, so growth from
    // 17 falls in the first iteration and later ones reuse the larger bucket array.
    std::unordered_map<std::uint32_t, void *> table(17);
    for (auto _ : state) {
        // emplace reports false in second when the number is already present, so an entry left
        // over from the previous iteration would be noticed.
        for (ZelCsContactMgrTransaction *t : r.transactions)
            if (!table.emplace(t->requestNum, t).second) state.SkipWithError("add failed");
        for (ZelCsContactMgrTransaction *t : r.transactions) {
            auto it = table.find(t->requestNum);
            if (it == table.end()) state.SkipWithError("find failed");
            else table.erase(it);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kOutstanding));
}
BENCHMARK(BM_StdUnorderedMapAddFindRemove);

// ---- Round trip ----

bool ReadAll(int fd, void *p, size_t n)
{
    // A stream socket may deliver fewer bytes than asked for, so the loop continues until exactly
    // n have arrived. With n of 0 it succeeds without reading, which lets a frame with an empty
    // body through.
    auto *b = static_cast<char *>(p);
    while (n > 0) {
        const ssize_t r = read(fd, b, n);
        // Zero means that the other side has closed and a negative value is an error. Both end the
        // read, even in the middle of a frame.
        if (r <= 0) return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}

// The counterpart of ReadAll: write may accept only part of the buffer, so the rest is offered
// again from where it stopped.
bool WriteAll(int fd, const void *p, size_t n)
{
    auto *b = static_cast<const char *>(p);
    while (n > 0) {
        const ssize_t r = write(fd, b, n);
        if (r <= 0) return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}

// Accepts connections on a loopback port and echoes every frame, one thread per connection.
class EchoPeer {
public:
    EchoPeer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still zero, so the kernel picks a free one, and getsockname
        // below reads it back for port().
        bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        // Listening starts before the constructor returns, so a client can connect at once; its
        // connection waits in the backlog until the acceptor thread takes it.
        listen(listener_, 8);
        socklen_t len = sizeof(a);
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int fd = accept(listener_, nullptr, nullptr);
                // accept fails once the destructor shuts the listener down, and that is how this
                // thread ends.
                if (fd < 0) return;
                const int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                std::lock_guard<std::mutex> lock(mutex_);
                fds_.push_back(fd);
                // The worker gets its descriptor by value and keeps its buffers to itself, so it
                // needs no lock, and growth of fds_ cannot affect it.
                workers_.emplace_back([fd] {
                    std::vector<char> frame;
                    unsigned char h[8];
                    while (ReadAll(fd, h, 8)) {
                        // The body length is big-endian in bytes 4 to 7: 00 00 04 00 gives 4 << 8
                        // = 1024, so the whole frame is 1032 bytes.
                        const uint32_t n = (uint32_t(h[4]) << 24) | (uint32_t(h[5]) << 16) | (uint32_t(h[6]) << 8) | h[7];
                        frame.resize(8 + n);
                        std::memcpy(frame.data(), h, 8);
                        if (!ReadAll(fd, frame.data() + 8, n) || !WriteAll(fd, frame.data(), frame.size())) return;
                    }
                });
            }
        });
    }
    ~EchoPeer()
    {
        // On Linux, closing a descriptor does not wake a thread blocked in accept on it, but
        // shutdown does. Without it the join below could wait forever.
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        acceptor_.join();
        // The acceptor has ended, so both lists are final. Holding the lock during the joins
        // cannot deadlock because workers never take it.
        std::lock_guard<std::mutex> lock(mutex_);
        // This wakes workers blocked in read. The descriptors are closed only after the joins, so
        // no worker can touch a number that has been reused.
        for (int fd : fds_) shutdown(fd, SHUT_RDWR);
        for (std::thread &t : workers_) t.join();
        for (int fd : fds_) close(fd);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<std::thread> workers_;
};

const std::string kRequest(1024, 'r');

struct Echoes {
    std::mutex mutex;
    std::condition_variable arrived;
    uint64_t count = 0;
};

// Counts echoes and ignores their content. The count changes under the mutex, so the waiter cannot
// check it, miss the notification and then sleep.
void OnEcho(ZelCsContactMgrContact *, void *user, ZelCsConnMgrConn *, const ZelUint8 *, ZelUint)
{
    auto *e = static_cast<Echoes *>(user);
    std::lock_guard<std::mutex> lock(e->mutex);
    ++e->count;
    e->arrived.notify_one();
}
void OnLost(ZelCsContactMgrContact *, void *, ZelUint32, ZelInt32, void *) {}
void OnOrphan(ZelCsContactMgr *, void *, ZelCsConnMgrConn *, const ZelUint8 *, ZelUint) {}

void BM_ContactRequestRoundTrip(benchmark::State &state)
{
    ZelCsContactMgrInitialize();
    EchoPeer peer;
    ZelTimerManager tm;
    ZelTimerManagerConstruct(&tm, 16, 1, ZelAllocatorGetDefault());
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    Echoes echoes;
    const ZelCsContactMgrContactCallbacks callbacks = {OnEcho, OnLost};
    ZelCsContactMgr mgr;
    ZelCsContactMgrConstruct(&mgr, &tm, 1, 0, nullptr, -1, false, &callbacks, OnOrphan, nullptr);
    ZelCsContactMgrStart(&mgr);
    ZelString id, address;
    ZelStringConstructCStr(&id, "manager", ZelAllocatorGetDefault());
    const std::string text = "127.0.0.1:" + std::to_string(peer.port());
    ZelStringConstructCStr(&address, text.c_str(), ZelAllocatorGetDefault());
    ZelCsContactMgrContact *c = ZelCsContactMgrNewContact(&mgr, &id, false, &echoes);
    if (!ZelCsContactMgrConnectToContact(&mgr, c, &address, 5000000000LL, true, 10, false, nullptr, nullptr, nullptr, nullptr,
                                         false))
        state.SkipWithError("connect failed");
    ZelUint32 num = 0;
    for (auto _ : state) {
        if (!ZelCsContactMgrContactSendRequest(c, num, 1, nullptr, 3600 * 1000000000LL,
                                               reinterpret_cast<const ZelUint8 *>(kRequest.data()), ZelUint(kRequest.size()))) {
            state.SkipWithError("send failed");
            break;
        }
        {
            std::unique_lock<std::mutex> lock(echoes.mutex);
            // Requests go one at a time and are numbered from 0, so request 5 is answered when the
            // count reaches 6. An echo that arrives before the wait begins is not lost, because
            // the condition is tested first.
            echoes.arrived.wait(lock, [&] { return echoes.count > num; });
        }
        ZelCsContactMgrContactRequestComplete(c, num, nullptr, nullptr);
        ++num;
    }
    // Teardown runs from user to used: the contact, then its manager, then the timer manager given
    // to it. The echoes and the peer are locals and outlive all three.
    ZelCsContactMgrDeleteContact(&mgr, c);
    ZelCsContactMgrContactDestroy(c);
    ZelCsContactMgrDestruct(&mgr);
    ZelStringDestruct(&id);
    ZelStringDestruct(&address);
    ZelTimerManagerDestruct(&tm);
    ZelCsContactMgrUninitialize();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// This thread sleeps while other threads carry the request, so its CPU time would leave out most
// of the round trip; wall-clock time is used instead.
BENCHMARK(BM_ContactRequestRoundTrip)->UseRealTime();

void BM_PlainSocketRoundTrip(benchmark::State &state)
{
    EchoPeer peer;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(peer.port()));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) state.SkipWithError("connect failed");
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // The explicit length of 8 keeps the zero bytes, which would otherwise end the string after
    // "QZ". The last four bytes encode 1024 and must match the size of kRequest, or the peer would
    // misjudge where the frame ends.
    std::string frame = std::string("QZ\x00\x00\x00\x00\x04\x00", 8) + kRequest;
    std::vector<char> back(frame.size());
    for (auto _ : state) {
        // Reading back exactly as many bytes as were sent leaves the stream at a frame boundary
        // for the next iteration.
        if (!WriteAll(fd, frame.data(), frame.size()) || !ReadAll(fd, back.data(), back.size())) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    close(fd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PlainSocketRoundTrip)->UseRealTime();

} // namespace
