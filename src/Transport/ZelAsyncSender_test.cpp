/*
 * Exercises the asynchronous sender over a connected loopback socket pair and a real engine,
 * checking what reaches the peer as well as the sender's own fields, log records and close
 * reports. In the single-threaded tests bytes are queued through Send, the engine is run by Poll,
 * Wait or Pump on the test's own thread, and the peer's end is read, so the writable callback runs
 * at a known moment. Ledger allocators refuse chosen requests and show blocks that were not given
 * back. The threaded tests give the engine a thread of its own and judge order and completeness by
 * numbered records.
 */
#include "Transport/ZelAsyncSender.h"

#include <sys/socket.h>

#include <cstring>
#include <map>
#include <string_view>

#include "common/ZelSocketEngineTest.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"

using namespace zeltest;

namespace {

// What the close callback reported. The fields are atomic because the callback can run on the
// engine's thread while the test reads them. The status starts at -1, which differs from the 0 of
// an orderly close, so a report that never came cannot pass for one.
struct Closed {
    std::atomic<int> calls{0};
    std::atomic<int> status{-1};
};

void OnClose(ZelAsyncSender *as, ZelSocketStatus status)
{
    auto *c = static_cast<Closed *>(as->callbackData);
    // The status is stored before the count goes up, so whoever sees the new count also sees the
    // status that belongs to it.
    c->status = status;
    c->calls.fetch_add(1);
}

std::string SenderPattern(std::size_t n, unsigned seed = 0)
{
    std::string s(n, '\0');
    // Since 7 and 251 share no factor, 251 consecutive bytes starting at a multiple of 251 are all
    // different, and i / 251 shifts the next run by one: byte 0 is 0, byte 251 is 1. With seed 0
    // the text repeats only after 251 * 251 = 63001 bytes, which does not divide the block size of
    // 65520, so swapped, lost or doubled blocks show up in a comparison.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed + i / 251) % 251);
    return s;
}

// Sends the pieces as one gather list. Only pointers and lengths are collected here; the views
// must stay valid until the call returns, which temporaries in the caller's expression do. An
// empty piece still gets its entry, so zero-length buffers reach the sender too.
bool Send(ZelAsyncSender *as, std::initializer_list<std::string_view> pieces)
{
    std::vector<ZelGatherBuffer> buffers;
    for (std::string_view p : pieces) buffers.push_back({p.data(), static_cast<ZelUint>(p.size())});
    return ZelAsyncSenderSendMsg(as, buffers.data(), static_cast<ZelUint>(buffers.size()));
}

// The bytes waiting: each block of the chain from its start, checked against the count.
std::size_t Queued(const ZelAsyncSender &as) { return as.queued; }
// Joins the unsent bytes in the order they will leave and checks the chain's invariants on the
// way. It takes no lock, so it may be used only while no other thread sends or runs the engine;
// the threaded tests do not call it.
std::string Queue(const ZelAsyncSender &as)
{
    std::string bytes;
    for (const ZelAsyncSenderBlock_ *b = as.head; b != nullptr; b = b->next) {
        EXPECT_LT(b->begin, b->end); // a block in the chain holds bytes to send
        bytes.append(b->bytes + b->begin, b->end - b->begin);
    }
    // The running count decides the room and the refusals, so it must agree with what the blocks
    // really hold.
    EXPECT_EQ(bytes.size(), as.queued);
    // Head and tail are null together: an empty chain must not leave a tail behind, or the next
    // send would fill a block that is no longer linked.
    EXPECT_EQ(as.head == nullptr, as.tail == nullptr);
    return bytes;
}
// Blocks the sender holds, in the chain and as spares.
std::size_t HeldBlocks(const ZelAsyncSender &as)
{
    std::size_t n = as.spareCount;
    for (const ZelAsyncSenderBlock_ *b = as.head; b != nullptr; b = b->next) ++n;
    return n;
}
constexpr std::size_t kBlockBytes = ZEL_ASYNC_SENDER_BLOCK_BYTES_;

bool WritableInstalled(const ZelSocketListener &sl) { return sl.slots[ZEL_SOCKETCONDITION_Writable].callback != nullptr; }
bool NegativeInstalled(const ZelSocketListener &sl)
{
    return sl.slots[ZEL_SOCKETCONDITION_Writable].negativeCallback != nullptr;
}

// An engine, a connected loopback pair and a listener on the client side, in the engine.
class AsyncSender : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        ASSERT_NE(ZelSocketEngineConstruct(&se, engineAllocator()), nullptr);
        // Set only once the engine stands. A failed ASSERT leaves SetUp early but TearDown still
        // runs, and it must not take apart an engine that was never built.
        built = true;
        ZelSocketListenerConstruct(&sl, &t.client);
        ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
        // A connected but idle listener must give the engine nothing to do. Later tests rely on
        // this when they read Timeout as "no callback ran".
        ASSERT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    }
    void TearDown() override
    {
        if (built) {
            // The listener leaves the engine before the engine is destructed, and the base class
            // is torn down last, the reverse of SetUp.
            ZelSocketEngineRemoveListener(&se, &sl);
            ZelSocketEngineDestruct(&se);
        }
        TransportTest::TearDown();
    }
    // Virtual so that a derived fixture can make the engine's own allocations fail. SetUp calls
    // it, not the constructor, so the override and the members it uses are ready by then.
    virtual ZelAllocator *engineAllocator() { return ZelLogCapture::Heap(); }
    // The deadline is the present moment, so this handles what is ready now and otherwise returns
    // Timeout without waiting. Wait below allows kBound for an event to come.
    ZelSocketEngineExecuteStatus Poll() { return ZelSocketEngineExecute(&se, Now()); }
    ZelSocketEngineExecuteStatus Wait() { return ZelSocketEngineExecute(&se, Now() + kBound); }
    // A small send buffer fills quickly once the peer's window is full. (A tiny receive buffer
    // would make the peer's window updates wait for the sender's probes.)
    void SmallBuffers() { ASSERT_EQ(ZelSocketSetSendBufferSize(&t.client, 4096), ZEL_SOCKETSTATUS_Ok); }
    // Runs the engine and reads the server side until `want` bytes arrived (or the bound passed).
    std::string Pump(std::size_t want)
    {
        std::string got;
        const ZelTime end = Now() + kBound;
        // Engine and reader share one thread here, so they take turns: reading makes room in the
        // socket, then the engine gets up to 20 ms to send more. The time limit turns lost bytes
        // into a short result that the caller's comparison catches, instead of an endless loop.
        while (got.size() < want && Now() < end) {
            ReadAvailable(&t.server, &got);
            ZelSocketEngineExecute(&se, Now() + 20 * kMs);
        }
        return got;
    }

    Tcp t;
    ZelSocketEngine se;
    ZelSocketListener sl;
    bool built = false;
};

TEST_F(AsyncSender, ConstructionTakesNothingAndInstallsNothing)
{
    ZelLedgerAllocator ledger;
    Closed closed;
    ZelAsyncSender as;
    ASSERT_EQ(ZelAsyncSenderConstruct(&as, &sl, OnClose, &closed, ledger), &as);
    // Blocks are taken by the first send that needs them, so construction alone makes no request
    // to the allocator.
    EXPECT_EQ(ledger.requests(), 0u);
    EXPECT_EQ(as.maxBufferSize, 10485760u);
    EXPECT_EQ(as.state, ZEL_ASYNC_SENDER_OPEN_);
    EXPECT_EQ(as.sockListener, &sl);
    EXPECT_EQ(as.waitingSince, ZEL_TIME_INFINITE);
    EXPECT_EQ(as.congestedSince, ZEL_TIME_INFINITE);
    EXPECT_FALSE(WritableInstalled(sl));
    ZelAsyncSenderDestruct(&as);
    // Destructing a sender that is still open counts as its close, so the owner gets its single
    // report here, with the orderly status.
    EXPECT_EQ(closed.calls, 1);
    EXPECT_EQ(closed.status, ZEL_SOCKETSTATUS_Ok);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(AsyncSender, BytesLeaveOnTheEngineThreadInOrder)
{
    SharedLog log("all");
    Closed closed;
    ZelAsyncSender as;
    ASSERT_NE(ZelAsyncSenderConstruct(&as, &sl, OnClose, &closed, ZelLogCapture::Heap()), nullptr);
    // The empty middle piece must neither end the gather list nor add anything: 6 + 0 + 5 bytes
    // are queued.
    ASSERT_TRUE(Send(&as, {"hello ", "", "world"}));
    ASSERT_TRUE(Send(&as, {"!"}));
    EXPECT_EQ(Queue(as), "hello world!");
    EXPECT_NE(as.waitingSince, ZEL_TIME_INFINITE);
    EXPECT_TRUE(WritableInstalled(sl));
    EXPECT_TRUE(NegativeInstalled(sl));
    EXPECT_FALSE(WaitReadable(t.server, 0)); // nothing is written by the sender itself

    // A single engine cycle sends both queued messages. Once the queue is empty both callbacks
    // must be gone, or an idle socket, which is nearly always writable, would wake the engine over
    // and over; the Poll below checks that it stays quiet.
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(ReadExactly(&t.server, 12), "hello world!");
    EXPECT_EQ(Queue(as), "");
    EXPECT_EQ(as.waitingSince, ZEL_TIME_INFINITE);
    EXPECT_FALSE(WritableInstalled(sl));
    EXPECT_FALSE(NegativeInstalled(sl));
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);

    const auto adding = log.Matching("Adding ");
    // One record for each send, not for each piece: 11 bytes for the first, 1 for the second.
    ASSERT_EQ(adding.size(), 2u);
    EXPECT_EQ(adding[0].message, "Adding 11 bytes to send buffer");
    EXPECT_EQ(adding[0].category, zelAsyncSenderLogCategory);
    const auto ready = log.Matching("Send ready called after ");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_NE(ready[0].message.find(" ms. Bytes sent: 12, remaining: 0"), std::string::npos) << ready[0].message;
    EXPECT_EQ(ready[0].level, static_cast<ZelUint>(ZEL_LOGLEVEL_SENT));
    EXPECT_EQ(ready[0].category, zelAsyncSenderLogCategory);
    const std::string sent = "Sent 12 bytes (of 12 buffered) on async sender to socket " + std::to_string(t.client.handle);
    // The handle is part of the text, so the record also proves which socket the bytes went to.
    const auto sentRecords = log.Matching(sent);
    ASSERT_EQ(sentRecords.size(), 1u);
    EXPECT_EQ(sentRecords[0].category, zelTransportLogCategory);
    EXPECT_EQ(sentRecords[0].level, static_cast<ZelUint>(ZEL_LOGLEVEL_SENT));

    ZelAsyncSenderDestruct(&as);
    EXPECT_EQ(closed.calls, 1);
    EXPECT_EQ(log.Count("Async sender being destructed"), 0u);
}

TEST_F(AsyncSender, BytesQueuedBeforeTheListenerFlowOnceItIsAttached)
{
    Closed closed;
    ZelAsyncSender as;
    ASSERT_NE(ZelAsyncSenderConstruct(&as, nullptr, OnClose, &closed, ZelLogCapture::Heap()), nullptr);
    ASSERT_TRUE(Send(&as, {"early"}));
    EXPECT_FALSE(WritableInstalled(sl));
    // With no listener attached the engine knows nothing of the sender, so the bytes just wait.
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    // Attaching must install the callbacks itself, because the send that would normally do so has
    // already happened.
    ASSERT_TRUE(ZelAsyncSenderSetSocketListener(&as, &sl));
    EXPECT_TRUE(WritableInstalled(sl));
    EXPECT_TRUE(ZelAsyncSenderSetSocketListener(&as, &sl)); // the same again
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(ReadExactly(&t.server, 5), "early");
    // Moving to no listener takes the callbacks away from the old one.
    ASSERT_TRUE(Send(&as, {"late"}));
    EXPECT_TRUE(WritableInstalled(sl));
    // Detaching with bytes queued has to clear the old listener's slots, since that listener stays
    // in the engine and would otherwise call into a sender that no longer knows it. The queued
    // bytes are kept for a later listener.
    EXPECT_TRUE(ZelAsyncSenderSetSocketListener(&as, nullptr));
    EXPECT_FALSE(WritableInstalled(sl));
    EXPECT_EQ(Queue(as), "late");
    ZelAsyncSenderDestruct(&as);
    EXPECT_EQ(closed.calls, 1);
}

TEST_F(AsyncSender, TenMebibytesFitAndOneMoreByteIsRefused)
{
    SharedLog log("error");
    Closed closed;
    ZelAsyncSender as;
    ASSERT_NE(ZelAsyncSenderConstruct(&as, nullptr, OnClose, &closed, ZelLogCapture::Heap()), nullptr);
    EXPECT_EQ(ZelAsyncSenderRoom(&as), 10485760u);
    const std::string big = SenderPattern(10485760);
    // 1000 + 10484000 bytes leave 10485760 - 10485000 = 760 free, and the next send, the last 760
    // bytes of the text, fills the queue to the exact limit. The limit itself is allowed; only the
    // byte after it is refused.
    ASSERT_TRUE(Send(&as, {std::string_view(big).substr(0, 1000), std::string_view(big).substr(1000, 10484000)}));
    EXPECT_EQ(ZelAsyncSenderRoom(&as), 760u);
    ASSERT_TRUE(Send(&as, {std::string_view(big).substr(10485000)}));
    EXPECT_EQ(ZelAsyncSenderRoom(&as), 0u);
    EXPECT_EQ(Queued(as), 10485760u);
    EXPECT_FALSE(Send(&as, {"x"}));
    EXPECT_EQ(log.Count("Send failed. Send buffer for async sender "), 1u);
    // The capacity asked for is the queued bytes plus the new ones, 10485760 + 1, and the message
    // names both parts and the limit.
    EXPECT_EQ(log.Count("full: requested send capacity 10485761 (10485760 old + 1 new) > max buffer size 10485760."), 1u);
    EXPECT_TRUE(Queue(as) == big);
    // An empty gather list adds nothing and is no failure.
    EXPECT_TRUE(ZelAsyncSenderSendMsg(&as, nullptr, 0));
    ZelAsyncSenderDestruct(&as);
}

TEST_F(AsyncSender, SlowReaderCongestionIsReportedAndClearedAndNothingIsLost)
{
    SmallBuffers();
    SharedLog log("all@ZelTransport all@ZelAsyncSender");
    Closed closed;
    ZelAsyncSender as;
    ASSERT_NE(ZelAsyncSenderConstruct(&as, &sl, OnClose, &closed, ZelLogCapture::Heap()), nullptr);
    const std::string payload = SenderPattern(256 << 10);
    ASSERT_TRUE(Send(&as, {payload}));

    // Writable events send what the socket takes; the rest waits with the negative callback
    // armed, until nobody reading fills both ends.
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    int cycles = 0;
    // Nobody reads, so the cycles send less and less until one finds the socket not writable and
    // returns Timeout. That last cycle runs the negative callback. The count of 10000 only keeps a
    // faulty run from looping forever.
    while (Poll() == ZEL_SOCKETENGINE_EXECUTESTATUS_Normal && ++cycles < 10000) {
        ASSERT_TRUE(WritableInstalled(sl));
        ASSERT_TRUE(NegativeInstalled(sl));
    }
    const std::size_t left = Queued(as);
    ASSERT_GT(left, 0u);
    ASSERT_LT(left, payload.size());
    // That cycle without writable reported the congestion, once.
    const std::string congested = "Socket " + std::to_string(t.client.handle) + " congested, " + std::to_string(left) +
                                  " bytes buffered";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    // The first count looks for the exact number of bytes left, the second for any congestion
    // warning at all. Together they show that three more idle cycles added none, which holds
    // because the negative callback was taken out after its report.
    EXPECT_EQ(log.Count(congested, ZEL_LOGLEVEL_WARNING), 1u);
    EXPECT_EQ(log.Count(" congested, ", ZEL_LOGLEVEL_WARNING), 1u);
    EXPECT_FALSE(NegativeInstalled(sl));
    EXPECT_NE(as.congestedSince, ZEL_TIME_INFINITE);

    // The reader catches up.
    EXPECT_TRUE(Pump(payload.size()) == payload);
    EXPECT_EQ(Queue(as), "");
    EXPECT_FALSE(WritableInstalled(sl));
    EXPECT_EQ(as.congestedSince, ZEL_TIME_INFINITE);
    // While the reader catches up the small send buffer may fill again, so the number of
    // congestion reports is not fixed. What must hold is that they come in pairs: as many
    // clearings as warnings, and at least the one seen above.
    const std::size_t reported = log.Count(" congested, ", ZEL_LOGLEVEL_WARNING);
    EXPECT_GE(reported, 1u);
    EXPECT_EQ(log.Count("Socket congestion cleared after ", ZEL_LOGLEVEL_INFO), reported);
    EXPECT_EQ(log.Count(" ms on socket " + std::to_string(t.client.handle)), reported);
    EXPECT_EQ(closed.calls, 0);
    ZelAsyncSenderDestruct(&as);
    EXPECT_EQ(closed.calls, 1);
    EXPECT_EQ(closed.status, ZEL_SOCKETSTATUS_Ok);
}

// Runs as the listener's readable callback, before the sender's writable callback of the same
// event: it fills the socket, so that the sender's send would block.
struct Filler {
    std::size_t filled = 0;
};

void FillOnReadable(ZelSocketListener *sl, void *data)
{
    auto *f = static_cast<Filler *>(data);
    char byte;
    ZelUint got = 0;
    // Takes the byte that made the socket readable, so that it is not found in front of other data
    // or reported again.
    ZelSocketRecv(sl->socket, &byte, 1, 0, &got);
    f->filled = FillSocket(sl->socket);
    // Works once only: the callback removes itself, so later cycles leave the socket to the
    // sender.
    ZelSocketListenerSetCallback(sl, nullptr, ZEL_SOCKETCONDITION_Readable, nullptr);
}

TEST_F(AsyncSender, SendThatWouldBlockKeepsTheQueueAndTheConnection)
{
    SmallBuffers();
    SharedLog log("all@ZelTransport all@ZelAsyncSender");
    Closed closed;
    ZelAsyncSender as;
    ASSERT_NE(ZelAsyncSenderConstruct(&as, &sl, OnClose, &closed, ZelLogCapture::Heap()), nullptr);
    Filler filler;
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, FillOnReadable, ZEL_SOCKETCONDITION_Readable, &filler));
    ZelUint sent = 0;
    ASSERT_EQ(ZelSocketSend(&t.server, "r", 1, 0, &sent), ZEL_SOCKETSTATUS_Ok);
    // The peer's byte must have arrived before the engine runs. Only then are readable and
    // writable found in the same cycle, with the filler between the engine's decision that the
    // socket is writable and the sender's write.
    ASSERT_TRUE(WaitReadable(t.client));
    const std::string payload = SenderPattern(3000, 5);
    ASSERT_TRUE(Send(&as, {payload}));

    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    ASSERT_GT(filler.filled, 0u);
    // A write that would block is no error: the callback ran and moved 0 of the 3000 bytes, and
    // the sender stays open with its callbacks installed for another try.
    EXPECT_EQ(log.Count("Bytes sent: 0, remaining: 3000"), 1u);
    EXPECT_EQ(Queue(as), payload);
    EXPECT_EQ(as.state, ZEL_ASYNC_SENDER_OPEN_);
    EXPECT_TRUE(WritableInstalled(sl));
    EXPECT_TRUE(NegativeInstalled(sl));
    EXPECT_EQ(closed.calls, 0);

    // The filler's bytes entered the socket first, so the peer sees them first and the payload
    // whole behind them. A payload byte sent twice or dropped by the blocked attempt would shift
    // the comparison.
    const std::string got = Pump(filler.filled + payload.size());
    ASSERT_EQ(got.size(), filler.filled + payload.size());
    EXPECT_EQ(got.substr(0, filler.filled), std::string(filler.filled, 'f'));
    EXPECT_TRUE(got.substr(filler.filled) == payload);
    EXPECT_EQ(closed.calls, 0);
    ZelAsyncSenderDestruct(&as);
}

TEST_F(AsyncSender, ShutdownDrainsThenReportsOnce)
{
    Closed closed;
    ZelAsyncSender as;
    ASSERT_NE(ZelAsyncSenderConstruct(&as, &sl, OnClose, &closed, ZelLogCapture::Heap()), nullptr);
    const std::string payload = SenderPattern(1000, 9);
    ASSERT_TRUE(Send(&as, {payload}));
    ZelAsyncSenderShutdown(&as);
    // With bytes still queued the shut-down only marks the state. From here on new sends are
    // refused, which is what lets the queue run empty, and the report waits for that.
    EXPECT_EQ(as.state, ZEL_ASYNC_SENDER_CLOSING_);
    EXPECT_EQ(closed.calls, 0);
    EXPECT_FALSE(Send(&as, {"more"}));
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(closed.calls, 1);
    EXPECT_EQ(closed.status, ZEL_SOCKETSTATUS_Ok);
    EXPECT_EQ(as.state, ZEL_ASYNC_SENDER_CLOSED_);
    EXPECT_FALSE(WritableInstalled(sl));
    EXPECT_TRUE(ReadExactly(&t.server, 1000) == payload);
    // All three calls find the sender closed already. None of them may report again, which the
    // last count checks.
    ZelAsyncSenderShutdown(&as);
    ZelAsyncSenderStop(&as);
    ZelAsyncSenderDestruct(&as);
    EXPECT_EQ(closed.calls, 1);
}

TEST_F(AsyncSender, ImmediateClosesReportOnceAndRefuseLaterSends)
{
    struct Case {
        const char *name;
        bool queued;
        void (*close)(ZelAsyncSender *);
    };
    // The cases differ in whether bytes wait and in which function closes. All of them must end
    // closed before the call returns, without help from the engine. A shut-down with bytes queued
    // is left out, since it closes later.
    const Case cases[] = {
        {"shut-down of an empty queue", false, ZelAsyncSenderShutdown},
        {"stop of an empty queue", false, ZelAsyncSenderStop},
        {"stop with bytes queued", true, ZelAsyncSenderStop},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Closed closed;
        ZelAsyncSender as;
        ASSERT_NE(ZelAsyncSenderConstruct(&as, &sl, OnClose, &closed, ZelLogCapture::Heap()), nullptr);
        if (c.queued) {
            ASSERT_TRUE(Send(&as, {"discarded"}));
        }
        c.close(&as);
        EXPECT_EQ(ZelAsyncSenderRoom(&as), 0u); // a closed sender takes nothing
        EXPECT_EQ(closed.calls, 1);
        EXPECT_EQ(closed.status, ZEL_SOCKETSTATUS_Ok);
        EXPECT_EQ(as.state, ZEL_ASYNC_SENDER_CLOSED_);
        EXPECT_FALSE(WritableInstalled(sl));
        EXPECT_FALSE(Send(&as, {"refused"}));
        // Closing a second time must change nothing; the count after the destruction still has to
        // be 1.
        c.close(&as);
        // No event may be pending after the close. The cases share one listener, so a callback
        // left behind would also disturb the next sender.
        EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
        ZelAsyncSenderDestruct(&as);
        EXPECT_EQ(closed.calls, 1);
    }
    // The bytes queued before the stop never reached the peer.
    EXPECT_FALSE(WaitReadable(t.server, 0));
}

TEST_F(AsyncSender, LowerMaximumKeepsQueuedBytesAndRefusesUntilDrained)
{
    Closed closed;
    ZelAsyncSender as;
    ASSERT_NE(ZelAsyncSenderConstruct(&as, nullptr, OnClose, &closed, ZelLogCapture::Heap()), nullptr);
    const std::string payload = SenderPattern(1000, 3);
    ASSERT_TRUE(Send(&as, {payload}));
    ASSERT_TRUE(Send(&as, {"abc"}));
    EXPECT_TRUE(ZelAsyncSenderSetMaxBufferSize(&as, 100));
    EXPECT_EQ(as.maxBufferSize, 100u);
    // 1003 bytes are queued against a maximum of 100. A plain unsigned 100 - 1003 would give
    // 4294966393, so the room has to be held at 0.
    EXPECT_EQ(ZelAsyncSenderRoom(&as), 0u); // more queued than the maximum: no room, no wrap
    EXPECT_EQ(Queue(as), payload + "abc");
    EXPECT_EQ(HeldBlocks(as), 1u); // the block that holds them, no spare
    EXPECT_FALSE(Send(&as, {"x"}));
    ASSERT_TRUE(ZelAsyncSenderSetSocketListener(&as, &sl));
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_TRUE(ReadExactly(&t.server, 1003) == payload + "abc");
    EXPECT_EQ(ZelAsyncSenderRoom(&as), 100u);
    // After the drain the new maximum applies exactly: 100 bytes go in, and one more would make
    // 101.
    EXPECT_TRUE(Send(&as, {std::string(100, 'y')}));
    EXPECT_FALSE(Send(&as, {"z"}));
    ZelAsyncSenderDestruct(&as);
}

TEST_F(AsyncSender, SocketErrorClosesWithItsStatus)
{
    SharedLog log("debug@ZelTransport");
    Closed closed;
    ZelAsyncSender as;
    ASSERT_NE(ZelAsyncSenderConstruct(&as, &sl, OnClose, &closed, ZelLogCapture::Heap()), nullptr);
    // The peer resets the connection.
    linger abort{1, 0};
    // Lingering switched on with a time of 0 makes the close send a reset instead of an orderly
    // end.
    ASSERT_EQ(setsockopt(t.server.handle, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ZelSocketClose(&t.server);
    // The reset makes the client's socket readable. Waiting for it ensures that the send below
    // meets a dead connection; otherwise the bytes could still be taken without an error.
    ASSERT_TRUE(WaitReadable(t.client));
    ASSERT_TRUE(Send(&as, {"hello"}));
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(closed.calls, 1);
    // Which error the system reports is left open. The log records below are compared with the
    // text of whatever status the callback received.
    EXPECT_NE(closed.status, ZEL_SOCKETSTATUS_Ok);
    EXPECT_EQ(as.state, ZEL_ASYNC_SENDER_CLOSED_);
    EXPECT_FALSE(WritableInstalled(sl));
    const std::string text = ZelSocketStatusGetString(static_cast<ZelSocketStatus>(closed.status.load()));
    EXPECT_EQ(log.Count("Send 5 bytes to socket " + std::to_string(t.client.handle) + " failed: " + text), 1u);
    EXPECT_EQ(log.Count("Abnormal async sender close: " + text), 1u);
    EXPECT_FALSE(Send(&as, {"again"}));
    ZelAsyncSenderDestruct(&as);
    EXPECT_EQ(closed.calls, 1);
}

TEST_F(AsyncSender, DestructWithBytesWaitingWarns)
{
    SharedLog log("warning@ZelAsyncSender");
    Closed closed;
    ZelAsyncSender as;
    ASSERT_NE(ZelAsyncSenderConstruct(&as, nullptr, OnClose, &closed, ZelLogCapture::Heap()), nullptr);
    ASSERT_TRUE(Send(&as, {std::string(77, 'w')}));
    // Without a listener the bytes can never leave, so the destruction discards them, and the
    // warning is the only trace of how many they were and how long they waited.
    ZelAsyncSenderDestruct(&as);
    const auto records = log.Matching("Async sender being destructed. Waited for ");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].message.find(" ms to send 77 bytes"), std::string::npos) << records[0].message;
    EXPECT_EQ(closed.calls, 1);
}

// Blocks that drained stay for the next sends, so a steady stream takes nothing more from the
// allocator; a lower maximum gives back the spares beyond it.
TEST_F(AsyncSender, DrainedBlocksServeTheNextSendsAndALowerMaximumGivesThemBack)
{
    ZelLedgerAllocator ledger;
    {
        Closed closed;
        ZelAsyncSender as;
        ASSERT_NE(ZelAsyncSenderConstruct(&as, &sl, OnClose, &closed, ledger), nullptr);
        const std::size_t before = ledger.outstanding();
        const std::string burst = SenderPattern(3 * kBlockBytes, 5);
        for (int round = 0; round < 3; ++round) {
            // The pieces of 1000 and 195560 bytes fill exactly three blocks of 65520, with the
            // second piece crossing both borders. In the second and third round the allocator
            // count must stay the same, because the three spares are used again.
            ASSERT_TRUE(Send(&as, {std::string_view(burst).substr(0, 1000), std::string_view(burst).substr(1000)}));
            ASSERT_EQ(ledger.outstanding(), before + 3) << round;
            ASSERT_TRUE(Pump(burst.size()) == burst) << round;
            EXPECT_EQ(Queue(as), "") << round;
            EXPECT_EQ(as.spareCount, 3u) << round;
        }
        const struct {
            ZelUint32 maximum;
            std::size_t held;
        } cases[] = {{ZelUint32(4 * kBlockBytes), 3}, {ZelUint32(kBlockBytes + 1), 2}, {1, 1}, {0, 0}};
        for (const auto &c : cases) {
            EXPECT_TRUE(ZelAsyncSenderSetMaxBufferSize(&as, c.maximum));
            EXPECT_EQ(HeldBlocks(as), c.held) << c.maximum;
            EXPECT_EQ(ledger.outstanding(), before + c.held) << c.maximum;
        }
        ZelAsyncSenderDestruct(&as);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(AsyncSender, RefusedReservationLeavesTheQueueAsItWas)
{
    SharedLog log("error@ZelTransport");
    ZelLedgerAllocator ledger;
    {
        Closed closed;
        ZelAsyncSender as;
        ASSERT_NE(ZelAsyncSenderConstruct(&as, &sl, OnClose, &closed, ledger), nullptr);
        ledger.refuseAll();
        EXPECT_FALSE(Send(&as, {"abc"}));
        EXPECT_EQ(log.Count("Send failed. String reserve for async sender "), 1u);
        // Even three bytes ask for a whole block, so the message names the block size and not the
        // size of the send.
        EXPECT_EQ(log.Count("buffer capacity " + std::to_string(kBlockBytes) + " failed."), 1u);
        EXPECT_EQ(Queue(as), "");
        EXPECT_FALSE(WritableInstalled(sl));
        ledger.refuseNone();
        ASSERT_TRUE(Send(&as, {"abc"}));
        // Bytes that fit behind the stored ones take nothing from the allocator.
        ledger.refuseAll();
        EXPECT_TRUE(Send(&as, {SenderPattern(5000)}));
        ASSERT_TRUE(Send(&as, {"abc"}));
        // A send that needs three more blocks gets all of them or none: refused at the first,
        // the second or the third, nothing of it stays and nothing is left allocated.
        const std::string big = SenderPattern(3 * kBlockBytes - 5000);
        const std::size_t held = ledger.outstanding();
        for (std::size_t k = 1; k <= 3; ++k) {
            ledger.refuseNth(k);
            EXPECT_FALSE(Send(&as, {big})) << k;
            // The free space of the last block must not have been filled either: a part of the
            // refused text left there would go out in the middle of the stream.
            EXPECT_EQ(Queue(as), "abc" + SenderPattern(5000) + "abc") << k;
            EXPECT_EQ(ledger.outstanding(), held) << k;
        }
        // A refused send must not disturb the callbacks that the earlier, accepted bytes still
        // need.
        EXPECT_TRUE(WritableInstalled(sl));
        ledger.refuseNone();
        EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
        EXPECT_TRUE(ReadExactly(&t.server, 5006) == "abc" + SenderPattern(5000) + "abc");
        ZelAsyncSenderDestruct(&as);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(AsyncSender, PartialSendsKeepTheOrderAndTheLimitCountsOnlyUnsentBytes)
{
    // The socket starts full and its reader takes a few KiB per engine cycle, so that the sender
    // sends in pieces while more is queued behind, of sizes that sometimes fit in the last block
    // and sometimes need more blocks; some meet an allocator that refuses.
    SmallBuffers();
    SharedLog log("error@ZelTransport");
    const std::size_t filled = FillSocket(&t.client);
    ASSERT_GT(filled, 0u);
    ZelLedgerAllocator ledger;
    {
        Closed closed;
        ZelAsyncSender as;
        ASSERT_NE(ZelAsyncSenderConstruct(&as, &sl, OnClose, &closed, ledger), nullptr);
        constexpr std::size_t kMax = 256 << 10;
        ASSERT_TRUE(ZelAsyncSenderSetMaxBufferSize(&as, kMax));
        const std::string source = SenderPattern(8 << 20, 11);
        std::size_t accepted = 0;
        std::string received;
        bool sawPrefix = false;
        for (int round = 0; round < 300 && !HasFailure(); ++round) {
            // Sizes from 1 to 40000, spread by the multiplication: 1 in round 0, 7920 in round 1,
            // 39596 in round 5.
            const std::size_t size = 1 + (static_cast<std::size_t>(round) * 7919) % 40000;
            const bool refuse = round % 7 == 3;
            const std::string before = Queue(as);
            // Worked out before the send, because the sender judges the limit by the bytes unsent
            // at that moment. Bytes already sent from the first block must not count.
            const bool fits = Queued(as) + size <= kMax;
            if (refuse) ledger.refuseAll();
            // The source position moves on only after an accepted send, so a refused piece is
            // offered again from the same place and the accepted bytes form one unbroken stretch
            // of the source.
            const bool ok = Send(&as, {std::string_view(source).substr(accepted, size)});
            ledger.refuseNone();
            // A refusing allocator does not have to fail the send: the bytes may fit in the last
            // block or in spares. Such a send counts as accepted. One that is over the limit must
            // fail in either case.
            if (!fits || (refuse && !ok)) {
                // Refused: the queue is exactly what it was.
                ASSERT_FALSE(ok) << "round " << round;
                ASSERT_TRUE(Queue(as) == before) << "round " << round;
            } else {
                ASSERT_TRUE(ok) << "round " << round;
                ASSERT_TRUE(Queue(as) == before + source.substr(accepted, size)) << "round " << round;
                accepted += size;
            }
            ZelSocketEngineExecute(&se, Now() + 2 * kMs);
            sawPrefix = sawPrefix || (as.head != nullptr && as.head->begin != 0);
            // Storage never exceeds what the deepest queue the maximum allows needs: whole blocks
            // and a partly sent and a partly filled one at the ends.
            ASSERT_LE(HeldBlocks(as), kMax / kBlockBytes + 2) << "round " << round;
            char buf[16000];
            ZelUint got = 0;
            if (WaitReadable(t.server, 0) && ZelSocketRecv(&t.server, buf, sizeof buf, 0, &got) == ZEL_SOCKETSTATUS_Ok)
                received.append(buf, got);
        }
        EXPECT_TRUE(sawPrefix);
        EXPECT_GT(log.Count("full: requested send capacity "), 0u);
        // The bytes that filled the socket at the start come out first, so they belong to the
        // total and are checked separately from the source text.
        const std::size_t total = filled + accepted;
        received += Pump(total - received.size());
        ASSERT_EQ(received.size(), total);
        EXPECT_TRUE(received.compare(0, filled, std::string(filled, 'f')) == 0);
        EXPECT_TRUE(received.compare(filled, accepted, source, 0, accepted) == 0);
        EXPECT_EQ(Queue(as), "");
        EXPECT_EQ(closed.calls, 0);
        ZelAsyncSenderDestruct(&as);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

class AsyncSenderEngineLedger : public AsyncSender {
protected:
    // The ledger is a member of the fixture, so it outlives the engine that TearDown destructs.
    ZelAllocator *engineAllocator() override { return ledger; }
    ZelLedgerAllocator ledger;
};

TEST_F(AsyncSenderEngineLedger, RefusedNegativeCallbackRefusesTheSendAndEmptiesTheQueue)
{
    SharedLog log("error@ZelTransport");
    Closed closed;
    ZelAsyncSender as;
    ASSERT_NE(ZelAsyncSenderConstruct(&as, &sl, OnClose, &closed, ZelLogCapture::Heap()), nullptr);
    ledger.refuseAll(); // the engine cannot put the listener in its negative list
    EXPECT_FALSE(Send(&as, {"abc"}));
    EXPECT_EQ(log.Count("Send failed. Set negative listener callback failed."), 1u);
    // The bytes were already queued when the callback could not be installed, so they have to be
    // taken out again. If they stayed, the caller would be told "refused" and the peer would still
    // receive them with the next send.
    EXPECT_EQ(Queue(as), "");
    EXPECT_FALSE(WritableInstalled(sl));
    EXPECT_FALSE(NegativeInstalled(sl));
    EXPECT_EQ(as.state, ZEL_ASYNC_SENDER_OPEN_);
    ledger.refuseNone();
    // The refusal was not final: the sender is still open, and once the engine gets memory the
    // next send goes through, without any of the earlier "abc".
    EXPECT_TRUE(Send(&as, {"def"}));
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(ReadExactly(&t.server, 3), "def");
    ZelAsyncSenderDestruct(&as);
}

using AsyncSenderDeathTest = AsyncSender;

TEST_F(AsyncSenderDeathTest, WritableCallbackOfAnotherListenerStops)
{
    // The threadsafe style starts the test program anew for the dying statement instead of
    // continuing in a bare fork, which matters in a program that also runs threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Closed closed;
    ZelAsyncSender as;
    ASSERT_NE(ZelAsyncSenderConstruct(&as, nullptr, OnClose, &closed, ZelLogCapture::Heap()), nullptr);
    ASSERT_TRUE(Send(&as, {"abc"}));
    // The sender's callback installed on a listener the sender does not know.
    ZelAsyncSender other;
    ASSERT_NE(ZelAsyncSenderConstruct(&other, &sl, OnClose, &closed, ZelLogCapture::Heap()), nullptr);
    ASSERT_TRUE(Send(&other, {"x"}));
    // The callback is not visible outside the sender's source, so it is taken from the slot where
    // another sender installed it, and then called with a sender that has no listener.
    const ZelSocketListenerCallback ready = sl.slots[ZEL_SOCKETCONDITION_Writable].callback;
    ASSERT_NE(ready, nullptr);
    EXPECT_DEATH(ready(&sl, &as), ZelAssertionRegex("as->sockListener == sl", "AsyncSenderSendReady", "Transport/ZelAsyncSender"));
    ZelAsyncSenderDestruct(&other);
    ZelAsyncSenderDestruct(&as);
}

// ---------------------------------------------------------------------------------------------
// Threads

class ThreadsAsyncSender : public AsyncSender {};

constexpr std::size_t kRecord = 64;

// Sender s's records 0..n-1, each a gather list of a head (sender letter, number) and a body of
// the sender's lower-case letter.
void SendRecords(ZelAsyncSender *as, int s, int n, std::atomic<int> *refused)
{
    for (int i = 0; i < n; ++i) {
        char head[8];
        head[0] = static_cast<char>('A' + s);
        // The number lies at offset 1, where an int is not aligned, so it is copied bytewise; the
        // reader does the same. Letter, 4 bytes of number and 3 dots make the head of 8, and the
        // body fills the record up to 64.
        std::memcpy(head + 1, &i, sizeof i);
        std::memset(head + 5, '.', 3);
        const std::string body(kRecord - sizeof head, static_cast<char>('a' + s));
        // Refusals are counted and not asserted here, since this runs on a sending thread; the
        // test checks the count after joining.
        if (!Send(as, {std::string_view(head, sizeof head), body})) refused->fetch_add(1);
    }
}

// Every sender's records arrived whole and in its order.
void ExpectRecordsInOrder(const std::string &received, int senders, int perSender)
{
    ASSERT_EQ(received.size(), static_cast<std::size_t>(senders * perSender) * kRecord);
    // The next number expected from each sender; a missing entry starts at 0, which is also the
    // first number sent. Records of different senders may mix freely, but the fixed steps of 64
    // only work if no record was split by another.
    std::map<char, int> next;
    for (std::size_t off = 0; off < received.size(); off += kRecord) {
        const char who = received[off];
        int seq = 0;
        std::memcpy(&seq, received.data() + off + 1, sizeof seq);
        ASSERT_EQ(seq, next[who]) << "sender " << who << " at " << off;
        ++next[who];
        ASSERT_EQ(received.substr(off + 8, kRecord - 8), std::string(kRecord - 8, static_cast<char>(who - 'A' + 'a')));
    }
    for (int s = 0; s < senders; ++s) EXPECT_EQ(next[static_cast<char>('A' + s)], perSender);
}

TEST_F(ThreadsAsyncSender, SendersOnSeveralThreadsKeepTheirOrderThroughASlowReader)
{
    SmallBuffers();
    constexpr int kSenders = 4;
    constexpr int kPerSender = 400;
    Closed closed;
    ZelAsyncSender as;
    ASSERT_NE(ZelAsyncSenderConstruct(&as, &sl, OnClose, &closed, ZelLogCapture::Heap()), nullptr);
    EngineThread runner(&se);
    std::string received;
    zeltest::Gate sent;
    std::thread reader([&] {
        // Slower than the senders: nothing is read until they have all sent, so the records queue
        // behind a full socket.
        EXPECT_TRUE(sent.Wait());
        const std::size_t want = kSenders * kPerSender * kRecord;
        const ZelTime end = Now() + kBound;
        while (received.size() < want && Now() < end) {
            if (WaitReadable(t.server, 10)) ReadAvailable(&t.server, &received);
        }
    });
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) senders.emplace_back([&, s] { SendRecords(&as, s, kPerSender, &refused); });
    for (auto &th : senders) th.join();
    sent.Open();
    // The engine must go on running until the reader has everything, so the reader is joined
    // before the engine's thread is stopped.
    reader.join();
    runner.Stop();
    EXPECT_EQ(refused, 0);
    ExpectRecordsInOrder(received, kSenders, kPerSender);
    EXPECT_EQ(closed.calls, 0);
    ZelAsyncSenderDestruct(&as);
}

struct CountedClose {
    std::atomic<int> status{-1};
    // A counter that can be waited for. Here the close comes from the engine's thread at a time
    // the test cannot know, so a plain count would have to be polled.
    zeltest::Counter calls;
};

void OnCountedClose(ZelAsyncSender *as, ZelSocketStatus status)
{
    auto *c = static_cast<CountedClose *>(as->callbackData);
    c->status = status;
    c->calls.Add();
}

// The engine writes to the socket while senders on other threads keep appending (the socket's
// copy runs without the sender's mutex), and the reader drains at the same time; a shut-down
// made while bytes wait closes only once the last of them left.
TEST_F(ThreadsAsyncSender, SendsDuringTheEngineWritesKeepTheirOrderAndAShutdownWaitsForThem)
{
    SmallBuffers();
    constexpr int kSenders = 3;
    constexpr int kPerSender = 1500;
    CountedClose closed;
    ZelAsyncSender as;
    ASSERT_NE(ZelAsyncSenderConstruct(&as, &sl, OnCountedClose, &closed, ZelLogCapture::Heap()), nullptr);
    EngineThread runner(&se);
    std::string received;
    std::thread reader([&] {
        const std::size_t want = kSenders * kPerSender * kRecord;
        const ZelTime end = Now() + kBound;
        while (received.size() < want && Now() < end) {
            if (WaitReadable(t.server, 10)) ReadAvailable(&t.server, &received);
        }
    });
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) senders.emplace_back([&, s] { SendRecords(&as, s, kPerSender, &refused); });
    for (auto &th : senders) th.join();
    // Called after the senders were joined, so no record can meet a sender that is already
    // closing. The 4500 records make 288000 bytes, well under the maximum, so the limit refuses
    // none either.
    ZelAsyncSenderShutdown(&as);
    // The drain needs the engine and the reader both at work, so the reader is joined only after
    // this wait.
    EXPECT_TRUE(closed.calls.WaitFor(1));
    reader.join();
    runner.Stop();
    EXPECT_EQ(refused, 0);
    ExpectRecordsInOrder(received, kSenders, kPerSender);
    EXPECT_EQ(closed.status, ZEL_SOCKETSTATUS_Ok);
    EXPECT_FALSE(Send(&as, {"late"}));
    ZelAsyncSenderDestruct(&as);
    EXPECT_EQ(closed.calls.Get(), 1); // reported once, not again by the destruction
}

TEST_F(ThreadsAsyncSender, StoppedAndFreedWhileTheEngineSends)
{
    SmallBuffers();
    EngineThread runner(&se);
    for (int round = 0; round < 20; ++round) {
        Closed closed;
        // On the heap, so that the memory really goes away each round while the engine keeps
        // running with the same listener.
        auto *as = new ZelAsyncSender;
        ASSERT_NE(ZelAsyncSenderConstruct(as, &sl, OnClose, &closed, ZelLogCapture::Heap()), nullptr);
        const std::string chunk = SenderPattern(8192, static_cast<unsigned>(round));
        for (int i = 0; i < 16; ++i) ASSERT_TRUE(Send(as, {chunk}));
        // The reader takes a little, so that the engine is sending while we stop.
        std::string sink;
        ReadAvailable(&t.server, &sink);
        // Even rounds stop first and find the report made when the call returns. Odd rounds
        // destruct an open sender with 16 chunks of 8192 bytes sent or still waiting, so the
        // destruction alone has to end the engine's use of it.
        if (round % 2 == 0) {
            ZelAsyncSenderStop(as);
            EXPECT_EQ(closed.calls, 1);
        }
        ZelAsyncSenderDestruct(as);
        delete as; // a callback after this is a use after free
        EXPECT_EQ(closed.calls, 1);
        // The slots must be empty before the next round builds another sender on this listener.
        EXPECT_FALSE(WritableInstalled(sl));
    }
    runner.Stop();
}

} // namespace
