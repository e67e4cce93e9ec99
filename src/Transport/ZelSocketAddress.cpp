// Socket addresses: parsing, printing, platform records, comparison, hashing and their vector.
#include "Transport/ZelSocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Transport/ZelAddressTextInternal.h"
#include "Utils/ZelVectorImpl.h"

namespace {

using zel::transport::At;
using zel::transport::IsDigit;

// The range from tab to carriage return also covers line feed, vertical tab and form feed. The
// test is written out so that the current locale has no say in it.
constexpr bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The scope text read as an unsigned decimal number the way a 32-bit strtoul reads it: leading
// white space and a sign are accepted, non-digits end the number, no digits give 0, a value
// beyond 32 bits saturates, and a minus sign negates modulo 2^32.
ZelUint32 ScopeNumber(const char *text)
{
    const char *p = text;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Before each step the value is at most 0xFFFFFFFF, so times ten plus nine always fits 64
    // bits. Clamping inside the loop keeps this true for a digit string of any length.
    ZelUint64 value = 0;
    bool overflow = false;
    for (; IsDigit(*p); ++p) {
        value = value * 10 + static_cast<ZelUint64>(*p - '0');
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    // Saturation wins over the sign: "-99999999999" gives 0xFFFFFFFF and is not negated to 1,
    // while "-1" reaches the last line and gives 0xFFFFFFFF by wrapping.
    if (overflow) return 0xFFFFFFFFu;
    const ZelUint32 v = static_cast<ZelUint32>(value);
    return negative ? static_cast<ZelUint32>(0u - v) : v;
}

// What the vector needs to know of its element. The record is copied field by field and owns
// nothing, so a copy cannot fail and destroying an element has nothing to do.
struct SocketAddressTraits {
    using Type = ZelSocketAddress;
    static bool Copy(ZelSocketAddress *slot, const ZelSocketAddress *src)
    {
        ZelIpAddressCopy_(&slot->ip, &src->ip);
        slot->port = src->port;
        slot->scopeId = src->scopeId;
        return true;
    }
    static bool Assign(ZelSocketAddress *x, const ZelSocketAddress *src) { return Copy(x, src); }
    static void Destroy(ZelSocketAddress *) {}
    static bool Equal(const ZelSocketAddress *a, const ZelSocketAddress *b) { return ZelSocketAddressEqual(a, b); }
};

} // namespace

ZEL_VECTOR_DEFINE(ZelSocketAddress, SocketAddressTraits, "Transport/ZelSocketAddress")
ZEL_VECTOR_DEFINE_EQUAL(ZelSocketAddress, SocketAddressTraits)

extern "C" {

ZelBool ZelSocketAddressParse_(ZelSocketAddress *sa, const char *text, ZelSizeT length, const char **end)
{
    // The scope is cleared first so that a reused record does not keep an old one. A failed parse
    // may still leave the address or the scope overwritten; only a true result makes the record
    // meaningful.
    sa->scopeId = 0;
    if (length == 0) return false;
    ZelSizeT pos = 0;
    const char *ipEnd = nullptr;
    if (text[0] == '[') {
        if (!ZelIpAddressParse_(&sa->ip, text + 1, length - 1, &ipEnd)) return false;
        // The position counts from the start of the text, so the opening bracket is included
        // although the address parser was started behind it.
        pos = static_cast<ZelSizeT>(ipEnd - text);
        if (At(text, length, pos) == '%') {
            ++pos;
            // The scope text runs to the closing bracket; one that does not fit the buffer, or a
            // missing bracket within the length, fails the parse.
            char scope[ZEL_SOCKETADDRESS_MAX_SCOPE_TEXT + 1];
            ZelSizeT n = 0;
            while (true) {
                const char c = At(text, length, pos);
                if (c == ']' || c == '\0') break;
                // The limit is tested before the character is stored: 31 characters fit, the 32nd
                // fails the parse, and one place remains for the terminator.
                if (n == ZEL_SOCKETADDRESS_MAX_SCOPE_TEXT) return false;
                scope[n++] = c;
                ++pos;
            }
            scope[n] = '\0';
            if (At(text, length, pos) != ']') return false;
            // Interface names are not looked up: "%3" gives 3, while "%eth0" has no leading digits
            // and gives 0, the same as no scope.
            sa->scopeId = ScopeNumber(scope);
        } else if (At(text, length, pos) != ']') {
            return false;
        }
        ++pos; // the closing bracket
    } else {
        if (!ZelIpAddressParse_(&sa->ip, text, length, &ipEnd)) return false;
        pos = static_cast<ZelSizeT>(ipEnd - text);
    }
    const char sep = At(text, length, pos);
    if (sep != ':' && sep != ' ') return false;
    ++pos;
    if (!IsDigit(At(text, length, pos))) return false;
    ZelUint32 port = 0;
    while (IsDigit(At(text, length, pos))) {
        port = port * 10 + static_cast<ZelUint32>(At(text, length, pos) - '0');
        // Testing after every digit keeps the number at 655359 or less, so it cannot wrap however
        // many digits follow. Leading zeros do no harm: "00080" is port 80.
        if (port > 65535) return false;
        ++pos;
    }
    sa->port = static_cast<ZelUint16>(port);
    if (end != nullptr) *end = text + pos;
    return true;
}

ZelSocketAddress *ZelSocketAddressConstructFromString(ZelSocketAddress *sa, const char *text)
{
    const char *end = nullptr;
    if (!ZelSocketAddressParse_(sa, text, static_cast<ZelSizeT>(-1), &end)) return nullptr;
    return *end == '\0' ? sa : nullptr;
}

ZelSocketAddress *ZelSocketAddressConstructFromStringLen(ZelSocketAddress *sa, const char *text, ZelSizeT length)
{
    const char *end = nullptr;
    if (!ZelSocketAddressParse_(sa, text, length, &end)) return nullptr;
    return end == text + length ? sa : nullptr;
}

ZelSocketAddress *ZelSocketAddressConstructFromSockaddr(ZelSocketAddress *sa, const struct sockaddr *addr)
{
    sa_family_t family;
    // The family is copied out bytewise, and the full record only after the family is known. The
    // caller must therefore supply as many bytes as that family's record has.
    std::memcpy(&family, &addr->sa_family, sizeof family);
    if (family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, addr, sizeof in6);
        sa->ip.family = ZEL_IPADDRESSFAMILY_IPV6;
        std::memcpy(sa->ip.address, &in6.sin6_addr, 16);
        sa->port = ntohs(in6.sin6_port);
        sa->scopeId = in6.sin6_scope_id;
        return sa;
    }
    if (family == AF_INET) {
        sockaddr_in in4;
        std::memcpy(&in4, addr, sizeof in4);
        sa->ip.family = ZEL_IPADDRESSFAMILY_IPV4;
        std::memcpy(sa->ip.address, &in4.sin_addr, 4);
        sa->port = ntohs(in4.sin_port);
        sa->scopeId = 0;
        return sa;
    }
    return nullptr;
}

struct sockaddr *ZelSocketAddressGetSockaddr(const ZelSocketAddress *sa, struct sockaddr *addr, ZelInt32 *len)
{
    static_assert(sizeof(sockaddr_in6) == 28 && sizeof(sockaddr_in) == 16, "platform address records");
    if (sa->ip.family == ZEL_IPADDRESSFAMILY_IPV6) {
        if (*len < static_cast<ZelInt32>(sizeof(sockaddr_in6))) return nullptr;
        sockaddr_in6 in6;
        // Zeroing first leaves no stack bytes in fields or padding that are not set below.
        std::memset(&in6, 0, sizeof in6);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(sa->port);
        in6.sin6_flowinfo = 0;
        std::memcpy(&in6.sin6_addr, sa->ip.address, 16);
        in6.sin6_scope_id = sa->scopeId;
        std::memcpy(addr, &in6, sizeof in6);
        *len = static_cast<ZelInt32>(sizeof in6);
        return addr;
    }
    if (sa->ip.family == ZEL_IPADDRESSFAMILY_IPV4) {
        if (*len < static_cast<ZelInt32>(sizeof(sockaddr_in))) return nullptr;
        sockaddr_in in4;
        std::memset(&in4, 0, sizeof in4);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(sa->port);
        std::memcpy(&in4.sin_addr, sa->ip.address, 4);
        std::memcpy(addr, &in4, sizeof in4);
        *len = static_cast<ZelInt32>(sizeof in4);
        return addr;
    }
    return nullptr;
}

ZelSizeT ZelSocketAddressAsStr(const ZelSocketAddress *sa, char *buf, ZelSizeT size)
{
    char ip[ZEL_IPADDRESS_MAX_TEXT];
    ZelIpAddressAsStr(&sa->ip, ip, sizeof ip);
    // Every family but IPv4 gets brackets, since the colons of an IPv6 address would otherwise run
    // into the port's.
    const char *format = sa->ip.family == ZEL_IPADDRESSFAMILY_IPV4 ? "%s:%u" : "[%s]:%u";
    char local[ZEL_SOCKETADDRESS_MAX_TEXT];
    const int n = std::snprintf(local, sizeof local, format, ip, static_cast<unsigned>(sa->port));
    ZEL_ASSERT_TEXT(n >= 0 && static_cast<std::size_t>(n) < sizeof local, "len < sizeof(localbuf)", "ZelSocketAddressAsStr",
                    "Transport/ZelSocketAddress");
    if (size != 0) {
        // One byte is kept for the terminator: 17 characters into a buffer of 6 copy 5. The result
        // is still 17, so a result not below the size tells the caller of truncation. With size 0
        // the buffer is not touched and may be null.
        const ZelSizeT take = static_cast<ZelSizeT>(n) < size - 1 ? static_cast<ZelSizeT>(n) : size - 1;
        std::memcpy(buf, local, take);
        buf[take] = '\0';
    }
    return static_cast<ZelSizeT>(n);
}

ZelBool ZelSocketAddressAppendToString(const ZelSocketAddress *sa, ZelString *s)
{
    char localbuf[ZEL_SOCKETADDRESS_MAX_TEXT];
    const ZelSizeT len = ZelSocketAddressAsStr(sa, localbuf, sizeof localbuf);
    ZEL_ASSERT_TEXT(len < sizeof(localbuf), "len < sizeof(localbuf)", "ZelSocketAddressAppendToString", "Transport/ZelSocketAddress");
    return ZelStringAppendCStrLen(s, localbuf, static_cast<ZelUint>(len)) != nullptr;
}

ZelBool ZelSocketAddressEqual(const ZelSocketAddress *a, const ZelSocketAddress *b)
{
    return a->port == b->port && ZelIpAddressEqual(&a->ip, &b->ip);
}

// The scope is left out here as in the equality, so equal addresses have equal hashes. The port
// can only set bits among the low 16.
ZelUint ZelSocketAddressHash(const ZelSocketAddress *sa) { return ZelIpAddressHash(&sa->ip) | sa->port; }

} // extern "C"
