// Platform sockets behind ZelSocket: opening, options, datagram and stream calls, and the
// mapping of platform errors to ZelSocketStatus.
#include "Transport/ZelSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Transport/ZelTransportLog.h"

namespace {

// Wraps the system's socket calls in functions that work on a ZelSocket record and report a
// ZelSocketStatus. Addresses are converted by ToSockaddr on the way in and by
// ZelSocketAddressConstructFromSockaddr on the way out; one that cannot be converted ends as
// FamilyNotSupported. A failed system call leaves its reason in errno, which has to be turned into
// a status before another call can overwrite it. A closed socket holds handle -1, and the
// constructors that fail after opening close the handle again. Timing of sends and some address
// lookups are done only while INFO logging is on.
constexpr const char *kFile = "Transport/ZelSocket";
constexpr ZelTime kSlowSend = 50000000; // 50 ms

// The address as text for a log record.
struct AddressText {
    char text[ZEL_SOCKETADDRESS_MAX_TEXT];
    explicit AddressText(const ZelSocketAddress *a)
    {
        // Any other family gives empty text instead of being formatted. The text lives inside the
        // object, so a temporary written in a log call lasts until that full expression ends.
        if (a->ip.family == ZEL_IPADDRESSFAMILY_IPV4 || a->ip.family == ZEL_IPADDRESSFAMILY_IPV6) {
            ZelSocketAddressAsStr(a, text, sizeof text);
        } else {
            text[0] = '\0';
        }
    }
};

// Asked before work that serves only an INFO record, such as reading the clock around a send or
// looking up the bound address.
bool InfoEnabled() { return ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, zelTransportLogCategory); }

// A send that took strictly more than 50 ms is reported with its duration.
// The amount is bytes for a single buffer, else the number of buffers.
void ReportSlowSend(bool buffers, ZelSizeT amount, const ZelSocketAddress *destination, long ret, ZelTime start, const char *function)
{
    const ZelTime elapsed = ZelTimeGetCurrentMonotonicTime() - start;
    if (elapsed <= kSlowSend) return;
    // The address is formatted only once the send is known to be slow, so a fast send costs no
    // more than the clock readings.
    const AddressText to(destination);
    // Times are in nanoseconds. 73250125 splits into 73 whole milliseconds and a rest of 250125,
    // which the six-digit field prints as 73.250125 ms; the zero padding keeps a small rest such
    // as 42 as .000042.
    const auto ms = static_cast<long long>(elapsed / 1000000);
    const auto us = static_cast<long>(elapsed % 1000000);
    if (buffers) {
        ZelLogPrintf(ZEL_LOGLEVEL_INFO, zelTransportLogCategory, kFile, __LINE__, function,
                     "SendMsg of %zu bufs to %s (status %ld) took %lld.%06ld ms", amount, to.text, ret, ms, us);
    } else {
        ZelLogPrintf(ZEL_LOGLEVEL_INFO, zelTransportLogCategory, kFile, __LINE__, function,
                     "SendMsg of %zu bytes to %s (status %ld) took %lld.%06ld ms", amount, to.text, ret, ms, us);
    }
}

// Indexed by the numeric value of ZelSocketStatus, so the order must follow the enumeration:
// status 2 is "Family not supported". A new status needs its text at the same position.
constexpr const char *kStatusText[] = {
    "OK",
    "Not initialized",
    "Family not supported",
    "Socket type not supported",
    "Protocol not supported",
    "Address in use",
    "Address not available",
    "Would block",
    "In progress",
    "Network down",
    "Network unreachable",
    "Host down",
    "Host unreachable",
    "Connection timed out",
    "Connection refused",
    "Not connected",
    "Invalid socket",
    "Socket shut down",
    "Message too big",
    "Connection reset",
    "Connection aborted",
    "Not enough memory",
    "Interrupted",
    "No buffer space",
    "Permission denied",
    "Too many open sockets",
    "No such socket exists",
    "Protocol option not supported",
};
// Catches a missing or extra text, but not two texts in the wrong order. Miscellaneous has no
// entry because it is the first value past the table.
static_assert(sizeof kStatusText / sizeof kStatusText[0] == ZEL_SOCKETSTATUS_Miscellaneous);

// Room for any platform socket address the system converts.
constexpr ZelInt32 kSockaddrRoom = 128;

// One piece of memory seen as the generic type the system calls take, with the size and alignment
// that the larger address types need.
union SockaddrBuffer {
    sockaddr sa;
    sockaddr_storage storage;
    char bytes[kSockaddrRoom];
};

// The address as a platform record; false when it cannot be converted (status 2).
bool ToSockaddr(const ZelSocketAddress *address, SockaddrBuffer *buf, socklen_t *len)
{
    // n goes in as the room available, and its value after the call becomes the length given to
    // the system.
    ZelInt32 n = kSockaddrRoom;
    if (ZelSocketAddressGetSockaddr(address, &buf->sa, &n) == nullptr) return false;
    *len = static_cast<socklen_t>(n);
    return true;
}

ZelSocketStatus SetIntOption(const ZelSocket *s, int level, int name, int value)
{
    // The size passed is that of an int, so this helper fits only options whose value is an int.
    if (setsockopt(s->handle, level, name, &value, sizeof value) != 0) return ZelSocketErrorCodeToStatus();
    return ZEL_SOCKETSTATUS_Ok;
}

ZelSocketStatus GetIntOption(const ZelSocket *s, int level, int name, ZelInt32 *value)
{
    // The system writes into a local int, and the caller's value changes only on success.
    int v = 0;
    socklen_t len = sizeof v;
    if (getsockopt(s->handle, level, name, &v, &len) != 0) return ZelSocketErrorCodeToStatus();
    *value = v;
    return ZEL_SOCKETSTATUS_Ok;
}

void CloseHandle(ZelSocket *s)
{
    // Resetting the handle to -1 makes a second close do nothing. Without it, the second call
    // could close an unrelated descriptor that had been given the same number in the meantime.
    if (s->handle >= 0) close(s->handle);
    s->handle = -1;
}

} // namespace

extern "C" {

ZelBool ZelSocketInitialize(void) { return true; }

void ZelSocketUninitialize(void) {}

const char *ZelSocketStatusGetString(ZelSocketStatus status)
{
    // As unsigned, a negative status becomes a very large number, so one comparison sends it,
    // Miscellaneous and anything above to the fallback text.
    const unsigned v = static_cast<unsigned>(status);
    return v < ZEL_SOCKETSTATUS_Miscellaneous ? kStatusText[v] : "Miscellaneous error";
}

// Takes the number as a parameter because errors come from two places: errno after a failed call,
// and the pending error that ZelSocketGetPendingError reads from the socket.
ZelSocketStatus ZelSocketErrorNumberToStatus_(int error)
{
    switch (error) {
    case 0: return ZEL_SOCKETSTATUS_Ok;
    case EPFNOSUPPORT:
    case EAFNOSUPPORT: return ZEL_SOCKETSTATUS_FamilyNotSupported;
    case ESOCKTNOSUPPORT: return ZEL_SOCKETSTATUS_SocketTypeNotSupported;
    case EPROTONOSUPPORT: return ZEL_SOCKETSTATUS_ProtocolNotSupported;
    case EADDRINUSE: return ZEL_SOCKETSTATUS_AddressInUse;
    case EADDRNOTAVAIL: return ZEL_SOCKETSTATUS_AddressNotAvailable;
    // On Linux EWOULDBLOCK is the same number as EAGAIN, so this label covers both and a second
    // one would be a duplicate case.
    case EAGAIN: return ZEL_SOCKETSTATUS_WouldBlock;
    case EINPROGRESS: return ZEL_SOCKETSTATUS_InProgress;
    case ENETDOWN: return ZEL_SOCKETSTATUS_NetworkDown;
    case ENETUNREACH: return ZEL_SOCKETSTATUS_NetworkUnreachable;
    case EHOSTDOWN: return ZEL_SOCKETSTATUS_HostDown;
    case EHOSTUNREACH: return ZEL_SOCKETSTATUS_HostUnreachable;
    case ETIMEDOUT: return ZEL_SOCKETSTATUS_ConnectionTimedOut;
    case ECONNREFUSED: return ZEL_SOCKETSTATUS_ConnectionRefused;
    case ENOTCONN: return ZEL_SOCKETSTATUS_NotConnected;
    case ENOTSOCK: return ZEL_SOCKETSTATUS_InvalidSocket;
    case ESHUTDOWN: return ZEL_SOCKETSTATUS_SocketShutDown;
    case EMSGSIZE: return ZEL_SOCKETSTATUS_MessageTooBig;
    case ECONNRESET: return ZEL_SOCKETSTATUS_ConnectionReset;
    case ECONNABORTED: return ZEL_SOCKETSTATUS_ConnectionAborted;
    case ENOMEM: return ZEL_SOCKETSTATUS_NotEnoughMemory;
    case EINTR: return ZEL_SOCKETSTATUS_Interrupted;
    case ENOBUFS: return ZEL_SOCKETSTATUS_NoBufferSpace;
    case EPERM:
    case EACCES: return ZEL_SOCKETSTATUS_PermissionDenied;
    case ENFILE:
    case EMFILE: return ZEL_SOCKETSTATUS_TooManyOpenSockets;
    case ENOENT: return ZEL_SOCKETSTATUS_NoSuchSocket;
    case ENOPROTOOPT: return ZEL_SOCKETSTATUS_ProtocolOptionNotSupported;
    default:
        // The status no longer tells which error it was, so the number is kept in the log.
        ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Unmapped socket error code %d", error);
        return ZEL_SOCKETSTATUS_Miscellaneous;
    }
}

// Must be called directly after the failing call: logging or closing in between may change errno.
ZelSocketStatus ZelSocketErrorCodeToStatus(void) { return ZelSocketErrorNumberToStatus_(errno); }

// Opens the handle and records the family but leaves precedence unset; ZelSocketConstruct adds
// that. On failure it returns null with handle -1.
ZelSocket *ZelSocketConstructInternal(ZelSocket *s, ZelInt32 family, ZelInt32 type, ZelInt32 protocol)
{
    // Close-on-exec: a program the application starts must not inherit the library's sockets
    // (a child would keep their ports bound and their connections open after the library closed
    // them).
    s->handle = socket(family, type | SOCK_CLOEXEC, protocol);
    if (s->handle < 0) {
        // The status is taken before logging, since the log call may change errno.
        const ZelSocketStatus st = ZelSocketErrorCodeToStatus();
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Socket %p open (family=%u, type=%u, proto=%u) failed: %s",
                      static_cast<void *>(s), static_cast<unsigned>(family), static_cast<unsigned>(type),
                      static_cast<unsigned>(protocol), ZelSocketStatusGetString(st));
        s->handle = -1;
        return nullptr;
    }
    ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Socket %p open (family=%u, type=%u, proto=%u) succeeded, handle=%d",
                  static_cast<void *>(s), static_cast<unsigned>(family), static_cast<unsigned>(type),
                  static_cast<unsigned>(protocol), s->handle);
    s->family = family;
    if (family == AF_INET6) {
        // IPv6 sockets never carry IPv4 traffic; a platform without the option is fine.
        const ZelSocketStatus st = SetIntOption(s, IPPROTO_IPV6, IPV6_V6ONLY, 1);
        if (st != ZEL_SOCKETSTATUS_Ok && st != ZEL_SOCKETSTATUS_ProtocolOptionNotSupported) {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile,
                          "Socket %p (family=%u, type=%u, proto=%u; handle %d) set IPV6_V6ONLY failed: %s",
                          static_cast<void *>(s), static_cast<unsigned>(family), static_cast<unsigned>(type),
                          static_cast<unsigned>(protocol), s->handle, ZelSocketStatusGetString(st));
            // The socket is already open here, so returning without closing it would leak the
            // descriptor.
            CloseHandle(s);
            return nullptr;
        }
    }
    return s;
}

ZelSocket *ZelSocketConstruct(ZelSocket *s, ZelInt32 family, ZelInt32 type, ZelInt32 protocol)
{
    if (ZelSocketConstructInternal(s, family, type, protocol) == nullptr) return nullptr;
    // -1 stands for no precedence set yet. ZelSocketSetPrecedence skips a value equal to the
    // stored one, so a first request for 0 is still carried out.
    s->precedence = -1;
    return s;
}

void ZelSocketClose(ZelSocket *s) { CloseHandle(s); }

ZelSocketStatus ZelSocketPairConstruct(ZelSocket pair[2])
{
    int fds[2];
    // Makes two stream sockets already connected to each other, both close-on-exec. If this fails,
    // pair is left untouched.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return ZelSocketErrorCodeToStatus();
    for (int i = 0; i < 2; ++i) {
        pair[i].handle = fds[i];
        pair[i].family = AF_UNIX;
        pair[i].precedence = -1;
    }
    return ZEL_SOCKETSTATUS_Ok;
}

ZelSocketStatus ZelSocketBind(ZelSocket *s, const ZelSocketAddress *address)
{
    SockaddrBuffer buf;
    socklen_t len = 0;
    if (!ToSockaddr(address, &buf, &len)) return ZEL_SOCKETSTATUS_FamilyNotSupported;
    if (bind(s->handle, &buf.sa, len) != 0) {
        // The status is saved first because it decides the log level below and is also the result.
        const ZelSocketStatus st = ZelSocketErrorCodeToStatus();
        // A port that another socket holds is what a search for a free port meets on a busy
        // machine, and the search goes on to the next; whoever finds no port at all says so at
        // ERROR. Every other refusal (an address the host does not have, a privileged port) is one.
        if (st == ZEL_SOCKETSTATUS_AddressInUse) {
            ZEL_LOG_INFO(zelTransportLogCategory, kFile, "Bind error on socket %p for addr %s: %s", static_cast<void *>(s),
                         AddressText(address).text, ZelSocketStatusGetString(st));
        } else {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Bind error on socket %p for addr %s: %s", static_cast<void *>(s),
                          AddressText(address).text, ZelSocketStatusGetString(st));
        }
        return st;
    }
    ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Socket %p (handle %d) bind complete", static_cast<void *>(s), s->handle);
    if (InfoEnabled()) {
        // The address actually bound: a port 0 shows the one the platform chose.
        ZelSocketAddress bound;
        // A failed lookup only drops the log record; the bind itself has succeeded.
        if (ZelSocketGetLocalAddress(s, &bound) == ZEL_SOCKETSTATUS_Ok) {
            ZEL_LOG_INFO(zelTransportLogCategory, kFile, "Socket %p (handle %d) bound to %s", static_cast<void *>(s), s->handle,
                         AddressText(&bound).text);
        }
    }
    return ZEL_SOCKETSTATUS_Ok;
}

ZelSocketStatus ZelSocketGetLocalAddress(const ZelSocket *s, ZelSocketAddress *address)
{
    SockaddrBuffer buf;
    // getsockname reads len as the room in the buffer and writes back the length of the address,
    // so it must be set before the call.
    socklen_t len = sizeof buf;
    if (getsockname(s->handle, &buf.sa, &len) != 0) return ZelSocketErrorCodeToStatus();
    if (ZelSocketAddressConstructFromSockaddr(address, &buf.sa) == nullptr) return ZEL_SOCKETSTATUS_FamilyNotSupported;
    return ZEL_SOCKETSTATUS_Ok;
}

// Ends one or both directions of the connection but keeps the handle open, so ZelSocketClose is
// still needed afterwards.
ZelSocketStatus ZelSocketShutdown(ZelSocket *s, ZelInt32 how)
{
    if (shutdown(s->handle, how) != 0) return ZelSocketErrorCodeToStatus();
    return ZEL_SOCKETSTATUS_Ok;
}

// Linux doubles the requested size to cover its own bookkeeping and limits it by a system setting,
// so the matching getter may return a different number than was set here.
ZelSocketStatus ZelSocketSetSendBufferSize(ZelSocket *s, ZelInt32 size) { return SetIntOption(s, SOL_SOCKET, SO_SNDBUF, size); }

ZelSocketStatus ZelSocketSetReceiveBufferSize(ZelSocket *s, ZelInt32 size) { return SetIntOption(s, SOL_SOCKET, SO_RCVBUF, size); }

ZelSocketStatus ZelSocketGetSendBufferSize(const ZelSocket *s, ZelInt32 *size) { return GetIntOption(s, SOL_SOCKET, SO_SNDBUF, size); }

ZelSocketStatus ZelSocketGetReceiveBufferSize(const ZelSocket *s, ZelInt32 *size)
{
    return GetIntOption(s, SOL_SOCKET, SO_RCVBUF, size);
}

ZelSocketStatus ZelSocketSetPrecedence(ZelSocket *s, ZelInt32 precedence)
{
    // Repeating the stored value costs no system call.
    if (precedence == s->precedence) return ZEL_SOCKETSTATUS_Ok;
    ZelSocketStatus st = ZEL_SOCKETSTATUS_FamilyNotSupported;
    // The low six bits move to the upper six bits of the TOS byte: 46 becomes 46 << 2 = 184.
    // Sockets of other families keep the FamilyNotSupported set above.
    if (s->family == AF_INET) st = SetIntOption(s, IPPROTO_IP, IP_TOS, (precedence & 0x3F) << 2);
    s->precedence = precedence;
    return st;
}

ZelSocketStatus ZelSocketGetPrecedence(const ZelSocket *s, ZelInt32 *value) { return GetIntOption(s, IPPROTO_IP, IP_TOS, value); }

ZelSocketStatus ZelSocketSetNonBlocking(ZelSocket *s)
{
    // The present flags are read first and written back with O_NONBLOCK added; setting O_NONBLOCK
    // alone would clear the others.
    const int flags = fcntl(s->handle, F_GETFL, 0);
    if (flags < 0) return ZelSocketErrorCodeToStatus();
    if (fcntl(s->handle, F_SETFL, flags | O_NONBLOCK) != 0) return ZelSocketErrorCodeToStatus();
    return ZEL_SOCKETSTATUS_Ok;
}

// With noDelay true, small writes go out at once instead of waiting for earlier data to be
// acknowledged.
ZelSocketStatus ZelSocketSetNoDelay(ZelSocket *s, ZelBool noDelay) { return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, noDelay ? 1 : 0); }

// Two failures can be reported: the query itself failing, or the error the socket had stored, for
// example from a connect that was still in progress. Reading SO_ERROR also clears it, so a second
// call does not return the same error again.
ZelSocketStatus ZelSocketGetPendingError(ZelSocket *s)
{
    ZelInt32 error = 0;
    const ZelSocketStatus st = GetIntOption(s, SOL_SOCKET, SO_ERROR, &error);
    if (st != ZEL_SOCKETSTATUS_Ok) return st;
    return ZelSocketErrorNumberToStatus_(error);
}

ZelSocketStatus ZelSocketGetFlag(const ZelSocket *, ZelBool *flag)
{
    *flag = true;
    return ZEL_SOCKETSTATUS_Ok;
}

ZelSocketStatus ZelSocketSetFlag(ZelSocket *, ZelBool) { return ZEL_SOCKETSTATUS_Ok; }

ZelSocketStatus ZelSocketSendTo(ZelSocket *s, const void *data, ZelUint length, ZelUint, ZelUint *sent,
                                const ZelSocketAddress *destination)
{
    // ZEL_TIME_INFINITE marks a send that is not timed, so the clock is left alone when INFO is
    // off.
    const ZelTime start = InfoEnabled() ? ZelTimeGetCurrentMonotonicTime() : ZEL_TIME_INFINITE;
    SockaddrBuffer buf;
    socklen_t len = 0;
    if (!ToSockaddr(destination, &buf, &len)) return ZEL_SOCKETSTATUS_FamilyNotSupported;
    ssize_t n;
    do {
        n = sendto(s->handle, data, length, 0, &buf.sa, len);
    } while (n < 0 && errno == EINTR);
    // The slow-send report may log and so change errno. The value is saved before it and put back
    // after it, so that the status describes the send.
    const int error = errno;
    if (start != ZEL_TIME_INFINITE) {
        ReportSlowSend(false, length, destination, static_cast<long>(n), start, "ZelSocketSendTo");
    }
    errno = error;
    if (n < 0) {
        *sent = 0;
        return ZelSocketErrorCodeToStatus();
    }
    *sent = static_cast<ZelUint>(n);
    return ZEL_SOCKETSTATUS_Ok;
}

// Gathers all buffers into one message to the destination, so a header and its payload can go out
// as a single datagram without being copied together first.
ZelSocketStatus ZelSocketSendMsg(ZelSocket *s, const struct iovec *buffers, ZelUint count, ZelUint, ZelUint *sent,
                                 const ZelSocketAddress *destination)
{
    const ZelTime start = InfoEnabled() ? ZelTimeGetCurrentMonotonicTime() : ZEL_TIME_INFINITE;
    SockaddrBuffer buf;
    socklen_t len = 0;
    if (!ToSockaddr(destination, &buf, &len)) return ZEL_SOCKETSTATUS_FamilyNotSupported;
    msghdr msg;
    // Clearing the record leaves the control data and flags empty, as only the address and buffers
    // are filled in.
    std::memset(&msg, 0, sizeof msg);
    msg.msg_name = &buf.sa;
    msg.msg_namelen = len;
    // The system's field is not const, but sendmsg only reads the buffer list.
    msg.msg_iov = const_cast<iovec *>(buffers);
    msg.msg_iovlen = count;
    ssize_t n;
    do {
        n = sendmsg(s->handle, &msg, 0);
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    if (start != ZEL_TIME_INFINITE) {
        ReportSlowSend(true, count, destination, static_cast<long>(n), start, "ZelSocketSendMsg");
    }
    errno = error;
    if (n < 0) {
        *sent = 0;
        return ZelSocketErrorCodeToStatus();
    }
    *sent = static_cast<ZelUint>(n);
    return ZEL_SOCKETSTATUS_Ok;
}

ZelSocket *ZelSocketTcpConstruct(ZelSocket *s, ZelInt32 family) { return ZelSocketConstruct(s, family, SOCK_STREAM, IPPROTO_TCP); }

ZelSocket *ZelSocketTcpConstructBound(ZelSocket *s, const ZelSocketAddress *local)
{
    if (ZelSocketTcpConstruct(s, local->ip.family) == nullptr) return nullptr;
    // A socket that could not be bound is closed here, so a null result leaves the caller nothing
    // to release.
    if (ZelSocketBind(s, local) != ZEL_SOCKETSTATUS_Ok) {
        CloseHandle(s);
        return nullptr;
    }
    return s;
}

ZelSocket *ZelSocketTcpConstructListening(ZelSocket *s, const ZelSocketAddress *local, ZelBool reuseAddress)
{
    if (ZelSocketTcpConstruct(s, local->ip.family) == nullptr) return nullptr;
    // The order matters: SO_REUSEADDR has to be set before bind to have an effect on it, and
    // listen needs the bound address. The first step that fails stops the chain. 64 is the
    // requested length of the queue of connections waiting to be accepted.
    if ((reuseAddress && SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1) != ZEL_SOCKETSTATUS_Ok) ||
        ZelSocketBind(s, local) != ZEL_SOCKETSTATUS_Ok || listen(s->handle, 64) != 0) {
        CloseHandle(s);
        return nullptr;
    }
    return s;
}

ZelSocket *ZelSocketAccept(ZelSocket *newSocket, ZelSocket *listening, ZelSocketAddress *remote, ZelSocketStatus *status)
{
    SockaddrBuffer buf;
    socklen_t len;
    int fd;
    do {
        // Each attempt sets len again, because accept4 uses it both as the room available and as
        // the returned length.
        len = sizeof buf;
        // Close-on-exec is not inherited from the listening socket, so it is asked for again. On
        // Linux non-blocking mode is not inherited either, and the new socket starts out blocking.
        fd = accept4(listening->handle, &buf.sa, &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        newSocket->handle = -1;
        // status may be null for callers that need only success or failure. With a non-blocking
        // listener, WouldBlock here means that no connection is waiting.
        if (status != nullptr) *status = ZelSocketErrorCodeToStatus();
        return nullptr;
    }
    newSocket->handle = fd;
    newSocket->family = listening->family;
    newSocket->precedence = -1;
    if (ZelSocketAddressConstructFromSockaddr(remote, &buf.sa) == nullptr) {
        if (status != nullptr) *status = ZEL_SOCKETSTATUS_FamilyNotSupported;
        // The connection was already accepted, so it is dropped when the peer's address cannot be
        // represented.
        CloseHandle(newSocket);
        return nullptr;
    }
    if (status != nullptr) *status = ZEL_SOCKETSTATUS_Ok;
    if (InfoEnabled()) {
        ZEL_LOG_INFO(zelTransportLogCategory, kFile, "Socket %p received connection from %s. New socket:%p",
                     static_cast<void *>(listening), AddressText(remote).text, static_cast<void *>(newSocket));
    }
    return newSocket;
}

ZelSocketStatus ZelSocketConnect(ZelSocket *s, const ZelSocketAddress *remote)
{
    SockaddrBuffer buf;
    socklen_t len = 0;
    if (!ToSockaddr(remote, &buf, &len)) return ZEL_SOCKETSTATUS_FamilyNotSupported;
    int r;
    do {
        r = connect(s->handle, &buf.sa, len);
    } while (r != 0 && errno == EINTR);
    // The status is fixed before the log call can change errno. On a non-blocking socket
    // InProgress is the usual result; the outcome is read later with ZelSocketGetPendingError.
    const ZelSocketStatus st = r == 0 ? ZEL_SOCKETSTATUS_Ok : ZelSocketErrorCodeToStatus();
    if (InfoEnabled()) {
        ZEL_LOG_INFO(zelTransportLogCategory, kFile, "Socket %p connecting to %s. (%s)", static_cast<void *>(s),
                     AddressText(remote).text, ZelSocketStatusGetString(st));
    }
    return st;
}

// On a stream, Ok with 0 bytes received means the peer has closed its sending side, so callers
// have to check the count as well as the status.
ZelSocketStatus ZelSocketRecv(ZelSocket *s, void *buffer, ZelUint size, ZelUint, ZelUint *received)
{
    ssize_t n;
    do {
        n = recv(s->handle, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *received = 0;
        return ZelSocketErrorCodeToStatus();
    }
    *received = static_cast<ZelUint>(n);
    return ZEL_SOCKETSTATUS_Ok;
}

// May take fewer bytes than given and still return Ok; the caller sends the rest, starting at data
// plus sent.
ZelSocketStatus ZelSocketSend(ZelSocket *s, const void *data, ZelUint length, ZelUint, ZelUint *sent)
{
    ssize_t n;
    do {
        // A peer that went away must not stop the process with SIGPIPE.
        n = send(s->handle, data, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *sent = 0;
        return ZelSocketErrorCodeToStatus();
    }
    *sent = static_cast<ZelUint>(n);
    return ZEL_SOCKETSTATUS_Ok;
}

} // extern "C"
