// IP addresses: parsing, printing, comparison, hashing, NAT64 synthesis and the address vectors.
#include "Transport/ZelIpAddress.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Transport/ZelAddressTextInternal.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelText.h"
#include "Utils/ZelVectorImpl.h"

namespace {

// Turns text into IPv4 or IPv6 address bytes and back, and builds on that form for copying,
// comparison, hashing and NAT64. An address is a family plus 16 bytes, of which IPv4 uses the
// first four; the family decides how many bytes count, so it has to be set before an address is
// copied, compared, hashed or printed. Parsing tries IPv4 first, then IPv6, and reports where it
// stopped. Printing goes through a bounded writer that also counts the text that did not fit.
constexpr const char *kFile = "Transport/ZelIpAddress";

using zel::text::HexValue;
using zel::transport::At;
using zel::transport::IsDigit;

// Dotted IPv4 text: four decimal components of one to three digits (leading zeros allowed and
// read as decimal), each at most 255. A dot right after the fourth component fails.
bool ParseV4(const char *s, ZelSizeT len, ZelUint8 out[4], ZelSizeT *endPos)
{
    ZelSizeT pos = 0;
    for (int c = 0; c < 4; ++c) {
        if (c > 0) {
            if (At(s, len, pos) != '.') return false;
            ++pos;
        }
        unsigned value = 0;
        int digits = 0;
        while (digits < 3 && IsDigit(At(s, len, pos))) {
            value = value * 10 + static_cast<unsigned>(At(s, len, pos) - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0) return false;
        if (digits == 3 && IsDigit(At(s, len, pos))) return false;
        if (value > 255) return false;
        out[c] = static_cast<ZelUint8>(value);
    }
    if (At(s, len, pos) == '.') return false;
    *endPos = pos;
    return true;
}

// Groups are stored from the front of out as they are read; i counts bytes written and gap is the
// value of i where "::" stood, or -1. Only at the end are the bytes behind the gap moved to the
// back. For "fe80::1", gap is 2 and i ends at 4, so the last two bytes move to 14 and 15 and bytes
// 2 to 13 become zero.
bool ParseV6(const char *s, ZelSizeT len, ZelUint8 out[16], ZelSizeT *endPos)
{
    ZelSizeT pos = 0;
    int i = 0;
    int gap = -1;
    bool lastWasGap = false;
    while (true) {
        if (At(s, len, pos) == ':' && At(s, len, pos + 1) == ':') {
            if (gap >= 0) return false;
            gap = i;
            pos += 2;
            lastWasGap = true;
        } else if (i != 0) {
            if (At(s, len, pos) != ':') break; // the address ends behind the previous group
            ++pos;
            lastWasGap = false;
        }
        if (At(s, len, pos) == '\0') {
            if (lastWasGap) break;
            return false;
        }
        const ZelSizeT groupStart = pos;
        unsigned group = 0;
        int digits = 0;
        while (digits < 4 && HexValue(At(s, len, pos)) >= 0) {
            group = (group << 4) | static_cast<unsigned>(HexValue(At(s, len, pos)));
            ++pos;
            ++digits;
        }
        // Without digits the address can only end here if "::" came just before, as in "::/64",
        // where parsing stops at the slash. After a single ':' it is an error.
        if (digits == 0) {
            if (lastWasGap) break;
            return false;
        }
        if (digits == 4 && HexValue(At(s, len, pos)) >= 0) return false;
        out[i] = static_cast<ZelUint8>(group >> 8);
        out[i + 1] = static_cast<ZelUint8>(group);
        if (At(s, len, pos) == '.') {
            // The group began an embedded IPv4 address; it needs four bytes of room.
            if (!(i == 12 || (i < 12 && gap >= 0))) return false;
            ZelSizeT v4End = 0;
            if (!ParseV4(s + groupStart, len - groupStart, out + i, &v4End)) return false;
            pos = groupStart + v4End;
            i += 4;
            lastWasGap = false;
            break;
        }
        i += 2;
        lastWasGap = false;
        if (i >= 16) break;
    }
    if (gap >= 0 && i == 16) return false; // "::" must stand for at least one zero group
    if (gap < 0 && i < 16) return false;
    const char next = At(s, len, pos);
    // Text that would continue the address fails as a whole, so a ninth group is not silently left
    // to the caller as trailing text.
    if (next == '.' || next == ':' || HexValue(next) >= 0) return false;
    if (gap >= 0) {
        const int tail = i - gap;
        std::memmove(out + 16 - tail, out + gap, static_cast<std::size_t>(tail));
        // The gap is cleared after the move, since its bytes still hold the old copy of the tail.
        // 16 - i is the number of bytes that "::" stands for.
        std::memset(out + gap, 0, static_cast<std::size_t>(16 - i));
    }
    *endPos = pos;
    return true;
}

// A bounded writer that keeps the snprintf contract over several pieces: the text is always
// terminated, the position never passes the end, and the total counts every piece whole.
struct Writer {
    char *buf;
    ZelSizeT buflen;
    ZelSizeT pos = 0;
    ZelSizeT remain;
    ZelSizeT total = 0;

    // A size of zero is allowed: the buffer is then never touched and only total grows.
    Writer(char *b, ZelSizeT n) : buf(b), buflen(n), remain(n)
    {
        if (n != 0) b[0] = '\0';
    }

    __attribute__((format(printf, 2, 3))) void Put(const char *format, ...)
    {
        char piece[16];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        ZEL_ASSERT_TEXT(n >= 0 && static_cast<std::size_t>(n) < sizeof piece, "n >= 0 && n < sizeof(piece)", "PrintV6Address", kFile);
        total += static_cast<ZelSizeT>(n);
        if (remain != 0) {
            const ZelSizeT take = static_cast<ZelSizeT>(n) < remain - 1 ? static_cast<ZelSizeT>(n) : remain - 1;
            std::memcpy(buf + pos, piece, take);
            pos += take;
            remain -= take;
            buf[pos] = '\0';
        }
        ZEL_ASSERT_TEXT(pos + remain == buflen, "pos + remain == buflen", "PrintV6Address", kFile);
    }
};

void PrintV4(Writer &w, const ZelUint8 *b) { w.Put("%u.%u.%u.%u", b[0], b[1], b[2], b[3]); }

void PrintV6Address(Writer &w, const ZelUint8 *b)
{
    // The first longest run of zero groups, a single group included.
    int bestStart = -1, bestLen = 0;
    for (int g = 0; g < 8;) {
        if (b[2 * g] == 0 && b[2 * g + 1] == 0) {
            int e = g;
            while (e < 8 && b[2 * e] == 0 && b[2 * e + 1] == 0) ++e;
            // The strict comparison keeps the earlier of two equal runs: 2001:db8:0:0:1:0:0:1
            // prints as 2001:db8::1:0:0:1.
            if (e - g > bestLen) {
                bestStart = g;
                bestLen = e - g;
            }
            g = e;
        } else {
            ++g;
        }
    }
    // IPv4-compatible (::a.b.c.d) and IPv4-mapped (::ffff:a.b.c.d) addresses end in dotted text.
    const bool v4Tail = bestStart == 0 && (bestLen == 6 || (bestLen == 5 && b[10] == 0xFF && b[11] == 0xFF));
    bool needColon = false;
    for (int g = 0; g < 8;) {
        if (g == bestStart) {
            w.Put("::");
            // "::" already separates the groups on both sides, so the next one must not add its
            // own colon.
            needColon = false;
            g += bestLen;
            continue;
        }
        if (g == 6 && v4Tail) {
            if (needColon) w.Put(":");
            PrintV4(w, b + 12);
            return;
        }
        if (needColon) w.Put(":");
        // Leading zeros of a group are dropped, but the low byte keeps two digits below a nonzero
        // high byte: 0x0105 prints as "105" and 0x0005 as "5".
        if (b[2 * g] != 0) {
            w.Put("%x%02x", b[2 * g], b[2 * g + 1]);
        } else {
            w.Put("%x", b[2 * g + 1]);
        }
        needColon = true;
        ++g;
    }
}

// Addresses hold their bytes inline, so assigning over an element is the same as copying into a
// fresh slot, and there is nothing to release in Destroy.
struct IpAddressTraits {
    using Type = ZelIpAddress;
    static bool Copy(ZelIpAddress *slot, const ZelIpAddress *src)
    {
        ZelIpAddressCopy_(slot, src);
        return true;
    }
    static bool Assign(ZelIpAddress *x, const ZelIpAddress *src) { return Copy(x, src); }
    static void Destroy(ZelIpAddress *) {}
    static bool Equal(const ZelIpAddress *a, const ZelIpAddress *b) { return ZelIpAddressEqual(a, b); }
};

struct IpAddressPrefixTraits {
    using Type = ZelIpAddressPrefix;
    static bool Copy(ZelIpAddressPrefix *slot, const ZelIpAddressPrefix *src)
    {
        ZelIpAddressCopy_(&slot->address, &src->address);
        slot->prefixLength = src->prefixLength;
        return true;
    }
    static bool Assign(ZelIpAddressPrefix *x, const ZelIpAddressPrefix *src) { return Copy(x, src); }
    static void Destroy(ZelIpAddressPrefix *) {}
};

} // namespace

ZEL_VECTOR_DEFINE(ZelIpAddress, IpAddressTraits, "Transport/ZelIpAddress")
ZEL_VECTOR_DEFINE(ZelIpAddressPrefix, IpAddressPrefixTraits, "Transport/ZelIpAddress")

extern "C" {

ZelSizeT ZelIpAddressGetAddrLen_(ZelInt32 af)
{
    ZEL_ASSERT_TEXT(af == ZEL_IPADDRESSFAMILY_IPV4 || af == ZEL_IPADDRESSFAMILY_IPV6,
                    "af == ZEL_IPADDRESSFAMILY_IPV4 || af == ZEL_IPADDRESSFAMILY_IPV6", "ZelIpAddressGetAddrLen_", kFile);
    return af == ZEL_IPADDRESSFAMILY_IPV4 ? 4 : 16;
}

// Only the bytes the family uses are copied. For IPv4, bytes 4 to 15 of dst keep their old
// content, so no code may compare or hash all 16 without looking at the family.
void ZelIpAddressCopy_(ZelIpAddress *dst, const ZelIpAddress *src)
{
    const ZelSizeT n = ZelIpAddressGetAddrLen_(src->family);
    dst->family = src->family;
    std::memmove(dst->address, src->address, n);
}

ZelBool ZelIpAddressParse_(ZelIpAddress *a, const char *text, ZelSizeT length, const char **end)
{
    ZelSizeT endPos = 0;
    if (ParseV4(text, length, a->address, &endPos)) {
        a->family = ZEL_IPADDRESSFAMILY_IPV4;
    } else if (ParseV6(text, length, a->address, &endPos)) {
        a->family = ZEL_IPADDRESSFAMILY_IPV6;
    } else {
        return false;
    }
    if (end != nullptr) *end = text + endPos;
    return true;
}

ZelIpAddress *ZelIpAddressConstructFromStringLen(ZelIpAddress *a, const char *text, ZelSizeT length, const char **end)
{
    return ZelIpAddressParse_(a, text, length, end) ? a : nullptr;
}

ZelIpAddress *ZelIpAddressConstructFromString(ZelIpAddress *a, const char *text)
{
    const char *end = nullptr;
    // The length sets no practical limit here, so the text must be null-terminated.
    if (!ZelIpAddressParse_(a, text, static_cast<ZelSizeT>(-1), &end)) return nullptr;
    if (*end != '\0') {
        // Parsing has already set the family when trailing text is noticed; clearing it keeps the
        // rejected result from passing as an address.
        a->family = 0;
        return nullptr;
    }
    return a;
}

ZelIpAddress *ZelIpAddressConstructNat64(ZelIpAddress *a, const ZelIpAddress *ipv4, const ZelIpAddressPrefix *prefix)
{
    if (ipv4->family != ZEL_IPADDRESSFAMILY_IPV4 || prefix->address.family != ZEL_IPADDRESSFAMILY_IPV6) return nullptr;
    const ZelInt32 bits = prefix->prefixLength;
    if (!(bits == 96 || (bits >= 32 && bits <= 64 && bits % 8 == 0))) return nullptr;
    const ZelUint8 *p = prefix->address.address;
    if (p[8] != 0) return nullptr; // the u octet (bits 64 to 71) is reserved
    // Building in a local array leaves a unchanged on failure and lets it be the same object as
    // ipv4 or the prefix's address.
    ZelUint8 out[16];
    int pos = bits / 8;
    std::memcpy(out, p, static_cast<std::size_t>(pos));
    auto skipU = [&] {
        if (pos == 8) {
            out[8] = 0;
            pos = 9;
        }
    };
    // Needed before the loop for length 64, where the first IPv4 byte would otherwise land on byte
    // 8.
    skipU();
    for (int k = 0; k < 4; ++k) {
        // The prefix must be zero wherever an IPv4 byte goes, so no set bits are lost.
        if (p[pos] != 0) return nullptr;
        out[pos] = ipv4->address[k];
        ++pos;
        skipU();
    }
    // Bytes behind the IPv4 part are taken from the prefix address unchanged; for length 96 there
    // are none.
    std::memcpy(out + pos, p + pos, static_cast<std::size_t>(16 - pos));
    std::memcpy(a->address, out, 16);
    a->family = ZEL_IPADDRESSFAMILY_IPV6;
    return a;
}

// Returns the full text length without the terminator, even if the buffer was too small; a result
// of size or more means the text was cut.
ZelSizeT ZelIpAddressAsStr(const ZelIpAddress *a, char *buf, ZelSizeT size)
{
    ZEL_ASSERT_TEXT(a->family == ZEL_IPADDRESSFAMILY_IPV4 || a->family == ZEL_IPADDRESSFAMILY_IPV6,
                    "a->family == ZEL_IPADDRESSFAMILY_IPV4 || a->family == ZEL_IPADDRESSFAMILY_IPV6", "ZelIpAddressAsStr", kFile);
    Writer w(buf, size);
    if (a->family == ZEL_IPADDRESSFAMILY_IPV4) {
        PrintV4(w, a->address);
    } else {
        PrintV6Address(w, a->address);
    }
    return w.total;
}

ZelBool ZelIpAddressAppendToString(const ZelIpAddress *a, ZelString *s)
{
    char localbuf[ZEL_IPADDRESS_MAX_TEXT];
    const ZelSizeT len = ZelIpAddressAsStr(a, localbuf, sizeof localbuf);
    ZEL_ASSERT_TEXT(len < sizeof(localbuf), "len < sizeof(localbuf)", "ZelIpAddressAppendToString", kFile);
    return ZelStringAppendCStrLen(s, localbuf, static_cast<ZelUint>(len)) != nullptr;
}

ZelBool ZelIpAddressIsUnspecified(const ZelIpAddress *a)
{
    static const ZelUint8 kZero[16] = {};
    if (a->family == ZEL_IPADDRESSFAMILY_IPV6) return std::memcmp(a->address, kZero, 16) == 0;
    if (a->family == ZEL_IPADDRESSFAMILY_IPV4) return std::memcmp(a->address, kZero, 4) == 0;
    return false;
}

ZelBool ZelIpAddressIsLoopback(const ZelIpAddress *a)
{
    static const ZelUint8 kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (a->family == ZEL_IPADDRESSFAMILY_IPV6) return std::memcmp(a->address, kLoopback6, 16) == 0;
    if (a->family == ZEL_IPADDRESSFAMILY_IPV4) return a->address[0] == 127;
    return false;
}

ZelBool ZelIpAddressEqual(const ZelIpAddress *a, const ZelIpAddress *b)
{
    if (a->family != b->family) return false;
    return std::memcmp(a->address, b->address, ZelIpAddressGetAddrLen_(a->family)) == 0;
}

// Reads just the bytes ZelIpAddressEqual compares, so equal addresses hash alike whatever the
// unused IPv4 tail holds. Byte k goes into bits from 8 * (k % 4); bytes 1, 5, 9 and 13 share bits
// 8 to 15.
ZelUint ZelIpAddressHash(const ZelIpAddress *a)
{
    const ZelSizeT n = ZelIpAddressGetAddrLen_(a->family);
    ZelUint h = static_cast<ZelUint>(a->family);
    for (ZelSizeT k = 0; k < n; ++k) h |= static_cast<ZelUint>(a->address[k]) << (8 * (k % 4));
    return h;
}

} // extern "C"
