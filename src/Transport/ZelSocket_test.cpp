/*
 * Exercises the ZelSocket calls against real sockets of the platform, on loopback addresses and
 * local pairs, and checks both the returned status and the fields left in the socket. Tests that
 * need a port bind to port 0, read the chosen address back with ZelSocketGetLocalAddress and use
 * that as the destination or the taken address. Readiness is polled or arranged by a helper
 * thread, so blocking calls have something to return. The later part repeats some of the failures
 * and successes under a log capture, to pin the level and text of the records. errno, the SIGALRM
 * handler and timer, and the log system are process-wide, so code that changes them affects
 * whatever runs beside it.
 */
#include "Transport/ZelSocket.h"

#include "common/ZelSocketEngineTest.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/ZelWaitUntil.h"

namespace {

using zeltest::Addr;

// Returns false on a timeout and on a poll error alike, since only a result of 1 counts. Asserting
// it before a blocking receive turns lost data into a failed test after five seconds instead of a
// hang. A closed peer also makes the descriptor ready, so true does not promise that bytes are
// waiting.
bool WaitReadable(int fd, int ms = 5000)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

TEST(SocketStatus, TextsAndPlatformErrors)
{
    EXPECT_STREQ(ZelSocketStatusGetString(ZEL_SOCKETSTATUS_Ok), "OK");
    EXPECT_STREQ(ZelSocketStatusGetString(ZEL_SOCKETSTATUS_ProtocolOptionNotSupported), "Protocol option not supported");
    EXPECT_STREQ(ZelSocketStatusGetString(ZEL_SOCKETSTATUS_NoSuchSocket), "No such socket exists");
    EXPECT_STREQ(ZelSocketStatusGetString(ZEL_SOCKETSTATUS_Miscellaneous), "Miscellaneous error");
    // A value outside the enumeration must still give a usable text, the same one as
    // Miscellaneous.
    EXPECT_STREQ(ZelSocketStatusGetString(static_cast<ZelSocketStatus>(1000)), "Miscellaneous error");

    struct Case {
        int error;
        ZelSocketStatus status;
    };
    // The rows use raw platform error numbers, so the table holds only where errno has this
    // numbering. Several numbers share a status: 96 and 97, 1 and 13, 23 and 24. The last two
    // rows, 9 and 32, check the fallback for numbers without a status of their own.
    const Case cases[] = {
        {0, ZEL_SOCKETSTATUS_Ok},
        {96, ZEL_SOCKETSTATUS_FamilyNotSupported},
        {97, ZEL_SOCKETSTATUS_FamilyNotSupported},
        {94, ZEL_SOCKETSTATUS_SocketTypeNotSupported},
        {93, ZEL_SOCKETSTATUS_ProtocolNotSupported},
        {98, ZEL_SOCKETSTATUS_AddressInUse},
        {99, ZEL_SOCKETSTATUS_AddressNotAvailable},
        {11, ZEL_SOCKETSTATUS_WouldBlock},
        {115, ZEL_SOCKETSTATUS_InProgress},
        {100, ZEL_SOCKETSTATUS_NetworkDown},
        {101, ZEL_SOCKETSTATUS_NetworkUnreachable},
        {112, ZEL_SOCKETSTATUS_HostDown},
        {113, ZEL_SOCKETSTATUS_HostUnreachable},
        {110, ZEL_SOCKETSTATUS_ConnectionTimedOut},
        {111, ZEL_SOCKETSTATUS_ConnectionRefused},
        {107, ZEL_SOCKETSTATUS_NotConnected},
        {88, ZEL_SOCKETSTATUS_InvalidSocket},
        {108, ZEL_SOCKETSTATUS_SocketShutDown},
        {90, ZEL_SOCKETSTATUS_MessageTooBig},
        {104, ZEL_SOCKETSTATUS_ConnectionReset},
        {103, ZEL_SOCKETSTATUS_ConnectionAborted},
        {12, ZEL_SOCKETSTATUS_NotEnoughMemory},
        {4, ZEL_SOCKETSTATUS_Interrupted},
        {105, ZEL_SOCKETSTATUS_NoBufferSpace},
        {1, ZEL_SOCKETSTATUS_PermissionDenied},
        {13, ZEL_SOCKETSTATUS_PermissionDenied},
        {23, ZEL_SOCKETSTATUS_TooManyOpenSockets},
        {24, ZEL_SOCKETSTATUS_TooManyOpenSockets},
        {2, ZEL_SOCKETSTATUS_NoSuchSocket},
        {92, ZEL_SOCKETSTATUS_ProtocolOptionNotSupported},
        {9, ZEL_SOCKETSTATUS_Miscellaneous},
        {32, ZEL_SOCKETSTATUS_Miscellaneous},
    };
    for (const Case &c : cases) {
        // The conversion takes no argument and reads errno, so nothing that could change errno may
        // come between this line and the call.
        errno = c.error;
        EXPECT_EQ(ZelSocketErrorCodeToStatus(), c.status) << c.error;
    }
    EXPECT_TRUE(ZelSocketInitialize());
    ZelSocketUninitialize();
}

TEST(Socket, OpenFailsCleanlyAndIpv6IsV6Only)
{
    ZelSocket s;
    // The family does not exist, so the open itself fails. The null result and the handle of -1
    // both tell the caller that there is nothing to close, which is why s can be constructed again
    // below.
    EXPECT_EQ(ZelSocketConstruct(&s, 12345, SOCK_DGRAM, 0), nullptr);
    EXPECT_EQ(s.handle, -1);

    ASSERT_NE(ZelSocketConstruct(&s, AF_INET6, SOCK_DGRAM, IPPROTO_UDP), nullptr);
    EXPECT_EQ(s.family, AF_INET6);
    // A precedence of -1 means that none has been set yet, so the first real value can never look
    // like a repeat.
    EXPECT_EQ(s.precedence, -1);
    int v6only = 0;
    socklen_t len = sizeof v6only;
    // Asks the platform directly, because the socket structure would not show whether the option
    // took effect. With it set, an IPv6 socket does not also take IPv4 traffic on its port.
    ASSERT_EQ(getsockopt(s.handle, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &len), 0);
    EXPECT_EQ(v6only, 1);
    ZelSocketClose(&s);
    EXPECT_EQ(s.handle, -1);
}

TEST(Socket, BindLocalAddressAndOptions)
{
    ZelSocket s;
    ASSERT_NE(ZelSocketConstruct(&s, AF_INET, SOCK_DGRAM, IPPROTO_UDP), nullptr);
    const ZelSocketAddress any = Addr("127.0.0.1:0");
    ASSERT_EQ(ZelSocketBind(&s, &any), ZEL_SOCKETSTATUS_Ok);
    ZelSocketAddress local{};
    ASSERT_EQ(ZelSocketGetLocalAddress(&s, &local), ZEL_SOCKETSTATUS_Ok);
    // Port 0 in the request lets the platform pick a free one. The address read back has the same
    // IP but a real port.
    EXPECT_NE(local.port, 0);
    EXPECT_TRUE(ZelIpAddressEqual(&local.ip, &any.ip));

    // The same port again is in use.
    ZelSocket t;
    ASSERT_NE(ZelSocketConstruct(&t, AF_INET, SOCK_DGRAM, IPPROTO_UDP), nullptr);
    EXPECT_EQ(ZelSocketBind(&t, &local), ZEL_SOCKETSTATUS_AddressInUse);
    // An IPv6 address on an IPv4 socket, and an address without a family.
    const ZelSocketAddress v6 = Addr("[::1]:0");
    // The refused bind above leaves t open and unbound, so the same socket serves for the next two
    // refusals. Only failure is required here, not a particular status.
    EXPECT_NE(ZelSocketBind(&t, &v6), ZEL_SOCKETSTATUS_Ok);
    ZelSocketAddress none{};
    EXPECT_EQ(ZelSocketBind(&t, &none), ZEL_SOCKETSTATUS_FamilyNotSupported);
    ZelSocketClose(&t);

    ASSERT_EQ(ZelSocketSetSendBufferSize(&s, 65536), ZEL_SOCKETSTATUS_Ok);
    ZelInt32 size = 0;
    ASSERT_EQ(ZelSocketGetSendBufferSize(&s, &size), ZEL_SOCKETSTATUS_Ok);
    // The getter reports what the platform granted, not what was asked for, so an exact comparison
    // with 65536 would fail.
    EXPECT_GE(size, 65536); // the platform doubles it for bookkeeping
    ASSERT_EQ(ZelSocketSetReceiveBufferSize(&s, 32768), ZEL_SOCKETSTATUS_Ok);
    ASSERT_EQ(ZelSocketGetReceiveBufferSize(&s, &size), ZEL_SOCKETSTATUS_Ok);
    EXPECT_GE(size, 32768);

    ASSERT_EQ(ZelSocketSetNonBlocking(&s), ZEL_SOCKETSTATUS_Ok);
    EXPECT_NE(fcntl(s.handle, F_GETFL) & O_NONBLOCK, 0);
    char byte;
    // The 99 is a marker: reading 0 afterwards proves that the failed receive wrote the count.
    ZelUint got = 99;
    // Nothing has been sent to s, so without the non-blocking mode set above this call would wait
    // forever.
    EXPECT_EQ(ZelSocketRecv(&s, &byte, 1, 0, &got), ZEL_SOCKETSTATUS_WouldBlock);
    EXPECT_EQ(got, 0u);

    // Starting from false shows that the true result was written by the getter.
    ZelBool flag = false;
    EXPECT_EQ(ZelSocketGetFlag(&s, &flag), ZEL_SOCKETSTATUS_Ok);
    EXPECT_TRUE(flag);
    EXPECT_EQ(ZelSocketSetFlag(&s, false), ZEL_SOCKETSTATUS_Ok);
    ZelSocketClose(&s);

    // A closed handle: the platform's error (bad handle) is unmapped.
    EXPECT_EQ(ZelSocketGetSendBufferSize(&s, &size), ZEL_SOCKETSTATUS_Miscellaneous);
}

TEST(Socket, PrecedenceIsCached)
{
    ZelSocket s;
    ASSERT_NE(ZelSocketConstruct(&s, AF_INET, SOCK_DGRAM, IPPROTO_UDP), nullptr);
    ASSERT_EQ(ZelSocketSetPrecedence(&s, 46), ZEL_SOCKETSTATUS_Ok);
    ZelInt32 tos = 0;
    ASSERT_EQ(ZelSocketGetPrecedence(&s, &tos), ZEL_SOCKETSTATUS_Ok);
    // The six-bit value sits in the upper bits of the option byte: 46 shifted left by two is 184.
    EXPECT_EQ(tos, 184);
    // Only six bits count.
    ASSERT_EQ(ZelSocketSetPrecedence(&s, 0x40 | 10), ZEL_SOCKETSTATUS_Ok);
    ASSERT_EQ(ZelSocketGetPrecedence(&s, &tos), ZEL_SOCKETSTATUS_Ok);
    // 0x40 | 10 is 74. Keeping the low six bits leaves 10, and shifted left by two that is 40.
    EXPECT_EQ(tos, 40);
    // The repeat makes no platform call: it succeeds even on a handle that is gone.
    const int handle = s.handle;
    // The plain close bypasses ZelSocketClose, so s keeps a handle number that is no longer open.
    // Do not close s later in this test: the platform hands out the lowest free descriptor, so v6
    // below may receive the same number.
    close(handle);
    EXPECT_EQ(ZelSocketSetPrecedence(&s, 0x40 | 10), ZEL_SOCKETSTATUS_Ok);
    // A new value is tried, fails, and is cached anyway.
    EXPECT_EQ(ZelSocketSetPrecedence(&s, 7), ZEL_SOCKETSTATUS_Miscellaneous);
    // Because the failed value is cached, the next call with 7 returns Ok without trying again. An
    // Ok for a repeated value is therefore no proof that the platform accepted it.
    EXPECT_EQ(s.precedence, 7);
    EXPECT_EQ(ZelSocketSetPrecedence(&s, 7), ZEL_SOCKETSTATUS_Ok);

    ZelSocket v6;
    ASSERT_NE(ZelSocketConstruct(&v6, AF_INET6, SOCK_DGRAM, IPPROTO_UDP), nullptr);
    EXPECT_EQ(ZelSocketSetPrecedence(&v6, 46), ZEL_SOCKETSTATUS_FamilyNotSupported);
    // The same rule holds for a family that has no such option: the first call reports the refusal
    // and caches 46, and the second finds 46 in the cache and returns Ok.
    EXPECT_EQ(v6.precedence, 46);
    EXPECT_EQ(ZelSocketSetPrecedence(&v6, 46), ZEL_SOCKETSTATUS_Ok);
    ZelSocketClose(&v6);
}

TEST(Socket, DatagramsWithSendToAndGatherList)
{
    // The whole exchange runs once per address family, with fresh sockets, so the address
    // conversions are checked in both directions for IPv4 and IPv6.
    for (const char *bindText : {"127.0.0.1:0", "[::1]:0"}) {
        const ZelSocketAddress bindAddr = Addr(bindText);
        ZelSocket rx, tx;
        ASSERT_NE(ZelSocketConstruct(&rx, bindAddr.ip.family, SOCK_DGRAM, IPPROTO_UDP), nullptr);
        ASSERT_EQ(ZelSocketBind(&rx, &bindAddr), ZEL_SOCKETSTATUS_Ok);
        ZelSocketAddress dest{};
        ASSERT_EQ(ZelSocketGetLocalAddress(&rx, &dest), ZEL_SOCKETSTATUS_Ok);
        ASSERT_NE(ZelSocketConstruct(&tx, bindAddr.ip.family, SOCK_DGRAM, IPPROTO_UDP), nullptr);

        ZelUint sent = 0;
        // The flags argument has many bits set on purpose. The send must still succeed and deliver
        // the plain five bytes.
        ASSERT_EQ(ZelSocketSendTo(&tx, "hello", 5, 0xFFFF, &sent, &dest), ZEL_SOCKETSTATUS_Ok);
        EXPECT_EQ(sent, 5u);
        char buf[64];
        ASSERT_TRUE(WaitReadable(rx.handle));
        sockaddr_storage from;
        socklen_t fromLen = sizeof from;
        // The raw call is used here to get the sender's address in platform form, which is then
        // converted back and compared.
        ssize_t n = recvfrom(rx.handle, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "hello");
        ZelSocketAddress sender{};
        ASSERT_NE(ZelSocketAddressConstructFromSockaddr(&sender, reinterpret_cast<sockaddr *>(&from)), nullptr);
        ZelSocketAddress txLocal{};
        // tx was never bound explicitly. The platform gave it a port at its first send, so this
        // query has to come after ZelSocketSendTo.
        ASSERT_EQ(ZelSocketGetLocalAddress(&tx, &txLocal), ZEL_SOCKETSTATUS_Ok);
        // Only the ports are compared: tx is bound to no particular interface, so its own address
        // is the wildcard while the receiver sees the loopback address.
        EXPECT_EQ(sender.port, txLocal.port);

        char a[] = "gather ", b[] = "list", c[] = "!";
        // The lengths leave out each terminating zero: 7 + 4 + 1 gives the 12 bytes expected
        // below. The arrays are writable because iov_base is not a pointer to const.
        iovec iov[3] = {{a, 7}, {b, 4}, {c, 1}};
        ASSERT_EQ(ZelSocketSendMsg(&tx, iov, 3, 0, &sent, &dest), ZEL_SOCKETSTATUS_Ok);
        EXPECT_EQ(sent, 12u);
        ASSERT_TRUE(WaitReadable(rx.handle));
        ZelUint got = 0;
        // A single receive must return all three pieces, since a gather list on a datagram socket
        // makes one datagram, not three.
        ASSERT_EQ(ZelSocketRecv(&rx, buf, sizeof buf, 0, &got), ZEL_SOCKETSTATUS_Ok);
        EXPECT_EQ(std::string(buf, got), "gather list!");

        ZelSocketAddress none{};
        sent = 5;
        EXPECT_EQ(ZelSocketSendTo(&tx, "x", 1, 0, &sent, &none), ZEL_SOCKETSTATUS_FamilyNotSupported);
        EXPECT_EQ(ZelSocketSendMsg(&tx, iov, 3, 0, &sent, &none), ZEL_SOCKETSTATUS_FamilyNotSupported);
        // A datagram beyond the largest one the platform carries.
        static char big[70000];
        EXPECT_EQ(ZelSocketSendTo(&tx, big, sizeof big, 0, &sent, &dest), ZEL_SOCKETSTATUS_MessageTooBig);
        // A failed send reports zero bytes, just as the failed receive does in the non-blocking
        // test.
        EXPECT_EQ(sent, 0u);
        ZelSocketClose(&rx);
        ZelSocketClose(&tx);
    }
}

TEST(Socket, StreamListenConnectAcceptSendReceive)
{
    for (const char *bindText : {"127.0.0.1:0", "[::1]:0"}) {
        const ZelSocketAddress bindAddr = Addr(bindText);
        ZelSocket listener;
        // The last argument asks for address reuse, which the raw option query below confirms.
        ASSERT_NE(ZelSocketTcpConstructListening(&listener, &bindAddr, true), nullptr);
        int reuse = 0;
        socklen_t len = sizeof reuse;
        ASSERT_EQ(getsockopt(listener.handle, SOL_SOCKET, SO_REUSEADDR, &reuse, &len), 0);
        EXPECT_EQ(reuse, 1);
        ZelSocketAddress server{};
        ASSERT_EQ(ZelSocketGetLocalAddress(&listener, &server), ZEL_SOCKETSTATUS_Ok);

        // Non-blocking connect: in progress (or done at once on loopback), then no pending error.
        ZelSocket client;
        ASSERT_NE(ZelSocketTcpConstruct(&client, bindAddr.ip.family), nullptr);
        ASSERT_EQ(ZelSocketSetNonBlocking(&client), ZEL_SOCKETSTATUS_Ok);
        ASSERT_EQ(ZelSocketSetNoDelay(&client, true), ZEL_SOCKETSTATUS_Ok);
        const ZelSocketStatus st = ZelSocketConnect(&client, &server);
        EXPECT_TRUE(st == ZEL_SOCKETSTATUS_InProgress || st == ZEL_SOCKETSTATUS_Ok) << st;
        pollfd p{client.handle, POLLOUT, 0};
        // A connecting socket becomes writable when the attempt ends, whether it succeeded or
        // failed. The pending error read next is what tells the two apart.
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        EXPECT_EQ(ZelSocketGetPendingError(&client), ZEL_SOCKETSTATUS_Ok);

        ZelSocket conn;
        // A stale value, set so that the check below can show that accepting resets the cache.
        // Otherwise a first ZelSocketSetPrecedence(&conn, 5) would be taken for a repeat and
        // skipped.
        conn.precedence = 5;
        ZelSocketAddress remote{};
        ZelSocketStatus acceptStatus = ZEL_SOCKETSTATUS_Miscellaneous;
        // The listener still blocks here, but the client's handshake is already complete, so a
        // connection is waiting in the queue.
        ASSERT_EQ(ZelSocketAccept(&conn, &listener, &remote, &acceptStatus), &conn);
        EXPECT_EQ(acceptStatus, ZEL_SOCKETSTATUS_Ok);
        EXPECT_EQ(conn.family, listener.family);
        EXPECT_EQ(conn.precedence, -1);
        ZelSocketAddress clientLocal{};
        ASSERT_EQ(ZelSocketGetLocalAddress(&client, &clientLocal), ZEL_SOCKETSTATUS_Ok);
        // The address reported by the accept must be the client's own end, port included, not the
        // listener's.
        EXPECT_TRUE(ZelSocketAddressEqual(&remote, &clientLocal));

        ZelUint sent = 0;
        ASSERT_EQ(ZelSocketSend(&client, "ping", 4, 0, &sent), ZEL_SOCKETSTATUS_Ok);
        EXPECT_EQ(sent, 4u);
        char buf[16];
        ZelUint got = 0;
        ASSERT_TRUE(WaitReadable(conn.handle));
        ASSERT_EQ(ZelSocketRecv(&conn, buf, sizeof buf, 0, &got), ZEL_SOCKETSTATUS_Ok);
        EXPECT_EQ(std::string(buf, got), "ping");

        // The peer closes: a receive gives 0 bytes; sending into the closed stream fails
        // with a status and does not stop the process.
        ZelSocketClose(&client);
        // End of stream counts as readable, so this wait also succeeds when there is no data left.
        ASSERT_TRUE(WaitReadable(conn.handle));
        ASSERT_EQ(ZelSocketRecv(&conn, buf, sizeof buf, 0, &got), ZEL_SOCKETSTATUS_Ok);
        EXPECT_EQ(got, 0u);
        ZelSocketStatus sendStatus = ZEL_SOCKETSTATUS_Ok;
        // The first send may well succeed, because the platform takes the byte before the peer's
        // reset comes back. The loop repeats until the error shows, at most ten times.
        for (int i = 0; i < 10 && sendStatus == ZEL_SOCKETSTATUS_Ok; ++i) sendStatus = ZelSocketSend(&conn, "x", 1, 0, &sent);
        EXPECT_NE(sendStatus, ZEL_SOCKETSTATUS_Ok);
        const ZelSocketStatus shut = ZelSocketShutdown(&conn, SHUT_RDWR);
        // Which of the two results appears depends on whether the reset has already torn the
        // connection down.
        EXPECT_TRUE(shut == ZEL_SOCKETSTATUS_Ok || shut == ZEL_SOCKETSTATUS_NotConnected) << shut;
        ZelSocketClose(&conn);

        // Accepting on a non-blocking listener with nothing pending.
        ASSERT_EQ(ZelSocketSetNonBlocking(&listener), ZEL_SOCKETSTATUS_Ok);
        ZelSocket none;
        // A made-up handle, never opened here. Finding -1 afterwards proves that a failed accept
        // overwrites it, so a caller cannot close an unrelated descriptor by mistake.
        none.handle = 42;
        EXPECT_EQ(ZelSocketAccept(&none, &listener, &remote, &acceptStatus), nullptr);
        EXPECT_EQ(acceptStatus, ZEL_SOCKETSTATUS_WouldBlock);
        EXPECT_EQ(none.handle, -1);
        // The status pointer is optional, and the null result alone reports the failure.
        EXPECT_EQ(ZelSocketAccept(&none, &listener, &remote, nullptr), nullptr);

        // Nobody listens any more: refused.
        ZelSocketClose(&listener);
        ZelSocket late;
        ASSERT_NE(ZelSocketTcpConstruct(&late, bindAddr.ip.family), nullptr);
        // The socket is left blocking, so the refusal comes back from the connect itself and not
        // later as a pending error. The address still names the port of the listener just closed.
        EXPECT_EQ(ZelSocketConnect(&late, &server), ZEL_SOCKETSTATUS_ConnectionRefused);
        ZelSocketAddress noFamily{};
        EXPECT_EQ(ZelSocketConnect(&late, &noFamily), ZEL_SOCKETSTATUS_FamilyNotSupported);
        ZelSocketClose(&late);
    }
}

TEST(Socket, BoundAndListeningConstructorsCloseOnFailure)
{
    const ZelSocketAddress any = Addr("127.0.0.1:0");
    ZelSocket first;
    ASSERT_NE(ZelSocketTcpConstructListening(&first, &any, false), nullptr);
    ZelSocketAddress taken{};
    ASSERT_EQ(ZelSocketGetLocalAddress(&first, &taken), ZEL_SOCKETSTATUS_Ok);

    ZelSocket s;
    EXPECT_EQ(ZelSocketTcpConstructBound(&s, &taken), nullptr);
    EXPECT_EQ(s.handle, -1);
    // Address reuse does not help while another socket is actively listening on the port, so this
    // must fail as well.
    EXPECT_EQ(ZelSocketTcpConstructListening(&s, &taken, true), nullptr);
    EXPECT_EQ(s.handle, -1);
    const ZelSocketAddress foreign = Addr("192.0.2.1:0"); // not an address of this host
    EXPECT_EQ(ZelSocketTcpConstructBound(&s, &foreign), nullptr);

    // The same structure works after three failed constructions, since each one leaves nothing
    // open behind it.
    ASSERT_NE(ZelSocketTcpConstructBound(&s, &any), nullptr);
    ZelSocketAddress local{};
    ASSERT_EQ(ZelSocketGetLocalAddress(&s, &local), ZEL_SOCKETSTATUS_Ok);
    EXPECT_NE(local.port, 0);
    ZelSocketClose(&s);
    ZelSocketClose(&first);
}

TEST(Socket, LocalPair)
{
    ZelSocket pair[2];
    ASSERT_EQ(ZelSocketPairConstruct(pair), ZEL_SOCKETSTATUS_Ok);
    for (const ZelSocket &s : pair) {
        EXPECT_EQ(s.family, 1);
        EXPECT_EQ(s.precedence, -1);
    }
    ZelUint n = 0;
    // One byte goes each way, which shows that both ends can send and receive.
    ASSERT_EQ(ZelSocketSend(&pair[0], "W", 1, 0, &n), ZEL_SOCKETSTATUS_Ok);
    char c = 0;
    ASSERT_EQ(ZelSocketRecv(&pair[1], &c, 1, 0, &n), ZEL_SOCKETSTATUS_Ok);
    EXPECT_EQ(c, 'W');
    ASSERT_EQ(ZelSocketSend(&pair[1], "S", 1, 0, &n), ZEL_SOCKETSTATUS_Ok);
    ASSERT_EQ(ZelSocketRecv(&pair[0], &c, 1, 0, &n), ZEL_SOCKETSTATUS_Ok);
    EXPECT_EQ(c, 'S');
    // Precedence on a local socket is not an IPv4 option.
    EXPECT_EQ(ZelSocketSetPrecedence(&pair[0], 3), ZEL_SOCKETSTATUS_FamilyNotSupported);
    ZelSocketClose(&pair[0]);
    ZelSocketClose(&pair[1]);
}

// A signal handler installed without SA_RESTART makes blocking calls fail with EINTR while a
// timer keeps firing; the socket calls repeat them, so the caller sees only the outcome.
class InterruptingTimer {
public:
    // The handler goes in before the timer starts, because the default action of SIGALRM ends the
    // process. The previous handler is kept in old_ for the destructor.
    InterruptingTimer()
    {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        // The lambda captures nothing, so it converts to a plain function pointer. It only
        // increments an atomic, as little else may be done inside a signal handler.
        sa.sa_handler = [](int) { ++ticks; };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART
        sigaction(SIGALRM, &sa, &old_);
        // The times are seconds and microseconds, interval first and first expiry second: a signal
        // every 10 ms, starting after 10 ms.
        itimerval t{{0, 10000}, {0, 10000}};
        setitimer(ITIMER_REAL, &t, nullptr);
    }
    // The reverse order of the constructor: the timer stops first, so that no tick can reach the
    // restored handler.
    ~InterruptingTimer()
    {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }
    // Static because the signal handler has no object to work on. It is not reset between timers,
    // so readers take a mark and compare differences.
    static inline std::atomic<int> ticks{0};

private:
    struct sigaction old_;
};

TEST(Socket, InterruptedCallsAreRepeated)
{
    ZelSocket pair[2];
    ASSERT_EQ(ZelSocketPairConstruct(pair), ZEL_SOCKETSTATUS_Ok);
    const ZelSocketAddress any = Addr("127.0.0.1:0");
    ZelSocket listener;
    ASSERT_NE(ZelSocketTcpConstructListening(&listener, &any, true), nullptr);
    ZelSocketAddress server{};
    ASSERT_EQ(ZelSocketGetLocalAddress(&listener, &server), ZEL_SOCKETSTATUS_Ok);
    {
        // The inner block limits the signals to the calls under test. The timer is gone before the
        // sockets are closed below.
        InterruptingTimer timer;
        const int before = InterruptingTimer::ticks;
        // The main thread blocks in the calls and takes the signals (the helper blocks them).
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        // Each call is let through only after a few signals hit the main thread blocked in it.
        const auto ticksSince = [](int mark) { return InterruptingTimer::ticks - mark; };
        std::thread helper([&] {
            // The timer signals the process, and any thread that does not block the signal may
            // take it. Blocking it here steers the ticks to the main thread, where they interrupt
            // the calls.
            pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
            EXPECT_TRUE(zeltest::WaitUntil([&] { return ticksSince(before) >= 3; }));
            ZelUint n = 0;
            ZelSocketSend(&pair[1], "late", 4, 0, &n);
            // A new mark, so that the accept also has to sit through three ticks of its own and
            // not profit from those spent on the receive.
            const int sent = InterruptingTimer::ticks;
            EXPECT_TRUE(zeltest::WaitUntil([&] { return ticksSince(sent) >= 3; }));
            ZelSocket client;
            if (ZelSocketTcpConstruct(&client, AF_INET) != nullptr) {
                // Connecting is enough to release the accept. The client may already be closed
                // when the main thread gets the connection.
                ZelSocketConnect(&client, &server);
                ZelSocketClose(&client);
            }
        });
        char buf[8];
        ZelUint got = 0;
        // The checks up to the join are EXPECT, not ASSERT. An early return would destroy a thread
        // that is still joinable, which terminates the program.
        EXPECT_EQ(ZelSocketRecv(&pair[0], buf, sizeof buf, 0, &got), ZEL_SOCKETSTATUS_Ok);
        EXPECT_EQ(std::string(buf, got), "late");
        ZelSocket conn;
        ZelSocketAddress remote{};
        ZelSocketStatus st = ZEL_SOCKETSTATUS_Miscellaneous;
        EXPECT_NE(ZelSocketAccept(&conn, &listener, &remote, &st), nullptr);
        EXPECT_EQ(st, ZEL_SOCKETSTATUS_Ok);
        // The helper uses locals of this block by reference, so it must finish before they go out
        // of scope.
        helper.join();
        if (st == ZEL_SOCKETSTATUS_Ok) ZelSocketClose(&conn);
        // The helper waits for three ticks twice, so at least 6 have passed by now. Fewer would
        // mean that the waits ran out and the test proved nothing.
        EXPECT_GT(InterruptingTimer::ticks - before, 5) << "the calls were not interrupted at all";
    }
    ZelSocketClose(&listener);
    ZelSocketClose(&pair[0]);
    ZelSocketClose(&pair[1]);
}

} // namespace

#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Transport/ZelTransportLog.h"
#include "common/ZelLogCapture.h"

namespace {

// Brings up time, log and log categories for each test and takes the log down afterwards. The two
// helpers build expected texts and search the captured records for them.
class SocketLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on a
        // working log.
        ASSERT_TRUE(ZelTimeInitialize());
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelTransportLogCategoriesInitialize());
        EXPECT_STREQ(ZelLogCategoryGetName(zelTransportLogCategory), "ZelTransport");
        EXPECT_STREQ(ZelLogCategoryGetDescription(zelSocketEngineLogCategory), "The loop that listens for network events");
        EXPECT_STREQ(ZelLogCategoryGetName(zelAsyncSenderLogCategory), "ZelAsyncSender");
        EXPECT_STREQ(ZelLogCategoryGetName(zelNetworkInterfaceLogCategory), "ZelNetworkInterface");
    }
    void TearDown() override { ZelLogUninitialize(); }

    // Formats an address with the library's own function, so that expected records can contain
    // ports known only at run time.
    static std::string Text(const ZelSocketAddress &a)
    {
        char buf[ZEL_SOCKETADDRESS_MAX_TEXT];
        ZelSocketAddressAsStr(&a, buf, sizeof buf);
        return buf;
    }
    // Level and category must match exactly, but the text only in part. Expectations can therefore
    // leave out handle numbers, which change from run to run. The search covers all records since
    // the capture began, not just the latest.
    static bool Has(const ZelLogCapture &cap, ZelUint level, const std::string &text)
    {
        for (const auto &r : cap.records) {
            if (r.level == level && r.category == zelTransportLogCategory && r.message.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(SocketLog, OpenBindConnectAndAcceptRecords)
{
    // Captures every level of this one category, so the DEBUG and INFO records checked below are
    // present.
    ZelLogCapture cap("all@ZelTransport");
    ZelSocket s;
    ASSERT_EQ(ZelSocketConstruct(&s, 12345, SOCK_DGRAM, 0), nullptr);
    EXPECT_TRUE(Has(cap, ZEL_LOGLEVEL_ERROR, "open (family=12345, type=2, proto=0) failed: Family not supported"));

    const ZelSocketAddress any = Addr("127.0.0.1:0");
    ZelSocket listener;
    ASSERT_NE(ZelSocketTcpConstructListening(&listener, &any, false), nullptr);
    ZelSocketAddress server{};
    ASSERT_EQ(ZelSocketGetLocalAddress(&listener, &server), ZEL_SOCKETSTATUS_Ok);
    EXPECT_TRUE(Has(cap, ZEL_LOGLEVEL_DEBUG, "open (family=2, type=1, proto=6) succeeded, handle="));
    EXPECT_TRUE(Has(cap, ZEL_LOGLEVEL_DEBUG, "bind complete"));
    // The bound address shows the port the platform chose.
    EXPECT_TRUE(Has(cap, ZEL_LOGLEVEL_INFO, ") bound to " + Text(server)));

    ZelSocket t;
    ASSERT_NE(ZelSocketConstruct(&t, AF_INET, SOCK_STREAM, IPPROTO_TCP), nullptr);
    // A taken port is INFO (a search for a free port meets them and goes on); other refusals are
    // errors.
    EXPECT_EQ(ZelSocketBind(&t, &server), ZEL_SOCKETSTATUS_AddressInUse);
    EXPECT_TRUE(Has(cap, ZEL_LOGLEVEL_INFO, "for addr " + Text(server) + ": Address in use"));
    // The search goes back to the start of the capture, so this also rules out an error record
    // from any earlier step.
    EXPECT_FALSE(Has(cap, ZEL_LOGLEVEL_ERROR, "Address in use"));
    const ZelSocketAddress elsewhere = Addr("192.0.2.1:0"); // an address this host does not have
    EXPECT_EQ(ZelSocketBind(&t, &elsewhere), ZEL_SOCKETSTATUS_AddressNotAvailable);
    EXPECT_TRUE(Has(cap, ZEL_LOGLEVEL_ERROR, "for addr " + Text(elsewhere) + ": "));

    // Both refused binds left t usable and unbound, so it can still connect. It is a blocking
    // socket, hence Ok and not InProgress, and the listener's queue completes the connection
    // before the accept.
    ASSERT_EQ(ZelSocketConnect(&t, &server), ZEL_SOCKETSTATUS_Ok);
    EXPECT_TRUE(Has(cap, ZEL_LOGLEVEL_INFO, "connecting to " + Text(server) + ". (OK)"));
    ZelSocket conn;
    ZelSocketAddress remote{};
    ASSERT_NE(ZelSocketAccept(&conn, &listener, &remote, nullptr), nullptr);
    EXPECT_TRUE(Has(cap, ZEL_LOGLEVEL_INFO, "received connection from " + Text(remote) + ". New socket:"));

    errno = 9;
    EXPECT_EQ(ZelSocketErrorCodeToStatus(), ZEL_SOCKETSTATUS_Miscellaneous);
    EXPECT_TRUE(Has(cap, ZEL_LOGLEVEL_DEBUG, "Unmapped socket error code 9"));
    for (const auto &r : cap.records) EXPECT_EQ(r.file, "Transport/ZelSocket");
    ZelSocketClose(&conn);
    ZelSocketClose(&t);
    ZelSocketClose(&listener);
}

TEST_F(SocketLog, InfoRecordsOnlyWhenInfoIsEnabled)
{
    // Same calls as above in part, but with the threshold at error: the INFO record that a
    // successful bind writes must not reach the capture.
    ZelLogCapture cap("error@ZelTransport");
    const ZelSocketAddress any = Addr("127.0.0.1:0");
    ZelSocket s;
    ASSERT_NE(ZelSocketConstruct(&s, AF_INET, SOCK_DGRAM, IPPROTO_UDP), nullptr);
    ASSERT_EQ(ZelSocketBind(&s, &any), ZEL_SOCKETSTATUS_Ok);
    ZelSocketAddress dest{};
    ASSERT_EQ(ZelSocketGetLocalAddress(&s, &dest), ZEL_SOCKETSTATUS_Ok);
    ZelUint sent = 0;
    // The socket sends to its own address, which saves a second socket. The datagram is never
    // read, since only the absence of records matters.
    ASSERT_EQ(ZelSocketSendTo(&s, "x", 1, 0, &sent, &dest), ZEL_SOCKETSTATUS_Ok);
    EXPECT_TRUE(cap.records.empty());
    ZelSocketClose(&s);
}

} // namespace
