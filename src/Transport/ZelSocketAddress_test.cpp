/*
 * Checks the text forms, platform records, comparison, hashing and vector of socket addresses.
 * Most cases build their addresses from text through one helper and compare the printed form,
 * which leaves out the scope, so the scope identifier is checked separately wherever it matters.
 * Failure cases cover malformed text, buffers one byte too small, foreign families and refused
 * allocations. The allocation cases use a ledger allocator that can be told to refuse.
 */
#include "Transport/ZelSocketAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "common/ZelLedgerAllocator.h"

namespace {

// The buffer holds the longest form, so the returned length must equal the length of what was
// written. A difference is reported, but the text is still returned.
std::string Print(const ZelSocketAddress &sa)
{
    char buf[ZEL_SOCKETADDRESS_MAX_TEXT];
    const ZelSizeT n = ZelSocketAddressAsStr(&sa, buf, sizeof buf);
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

// A text that does not parse is reported with the text itself and the test goes on, so the record
// returned then is not meaningful.
ZelSocketAddress Make(const char *text)
{
    ZelSocketAddress sa{};
    EXPECT_EQ(ZelSocketAddressConstructFromString(&sa, text), &sa) << text;
    return sa;
}

TEST(SocketAddressParse, Table)
{
    struct Case {
        const char *text;
        bool ok;
        const char *printed;
        ZelUint32 scope;
    };
    // The rows pair each accepted form with its nearest refused neighbour: port 65535 and 65536, a
    // scope of 31 digits and one of 32, a closing bracket present and missing. The scope rows also
    // show the number rules: "12abc" gives 12, a leading blank is skipped and too large a value
    // saturates.
    const Case cases[] = {
        {"192.0.2.1:5060", true, "192.0.2.1:5060", 0},
        {"1.2.3.4 80", true, "1.2.3.4:80", 0},
        {"1.2.3.4:0", true, "1.2.3.4:0", 0},
        {"1.2.3.4:65535", true, "1.2.3.4:65535", 0},
        {"1.2.3.4:00080", true, "1.2.3.4:80", 0},
        {"1.2.3.4:65536", false, nullptr, 0},
        {"1.2.3.4:99999999999999999999", false, nullptr, 0},
        {"1.2.3.4:", false, nullptr, 0},
        {"1.2.3.4", false, nullptr, 0},
        {"1.2.3.4:x", false, nullptr, 0},
        {"1.2.3.4:80x", false, nullptr, 0},
        {"1.2.3.4;80", false, nullptr, 0},
        {"[1.2.3.4]:80", true, "1.2.3.4:80", 0},
        {"[2001:db8::1]:443", true, "[2001:db8::1]:443", 0},
        {"[fe80::1%3]:5000", true, "[fe80::1]:5000", 3},
        {"[fe80::1%eth0]:5000", true, "[fe80::1]:5000", 0},
        {"[fe80::1%12abc]:1", true, "[fe80::1]:1", 12},
        {"[fe80::1%]:1", true, "[fe80::1]:1", 0},
        {"[fe80::1% 7]:1", true, "[fe80::1]:1", 7},
        {"[fe80::1%-1]:1", true, "[fe80::1]:1", 0xFFFFFFFFu},
        {"[fe80::1%4294967295]:1", true, "[fe80::1]:1", 0xFFFFFFFFu},
        {"[fe80::1%99999999999]:1", true, "[fe80::1]:1", 0xFFFFFFFFu},
        {"[fe80::1%1234567890123456789012345678901]:1", true, "[fe80::1]:1", 0xFFFFFFFFu},
        {"[fe80::1%12345678901234567890123456789012]:1", false, nullptr, 0},
        {"[fe80::1%3:5000", false, nullptr, 0},
        {"[fe80::1%3", false, nullptr, 0},
        {"[fe80::1]5000", false, nullptr, 0},
        {"[fe80::1:5000", false, nullptr, 0},
        {"[fe80::1]", false, nullptr, 0},
        {"fe80::1:80", false, nullptr, 0},
        {"[::]:0", true, "[::]:0", 0},
        {"[::ffff:1.2.3.4]:9", true, "[::ffff:1.2.3.4]:9", 0},
        {"[", false, nullptr, 0},
        {"", false, nullptr, 0},
        {":80", false, nullptr, 0},
    };
    for (const Case &c : cases) {
        ZelSocketAddress sa{};
        // A value that no row expects, so that a parse which forgot to set the scope would show.
        sa.scopeId = 77;
        const bool ok = ZelSocketAddressConstructFromString(&sa, c.text) != nullptr;
        EXPECT_EQ(ok, c.ok) << c.text;
        // Nothing more can be compared for a refused text, nor for one whose outcome was already
        // reported as wrong.
        if (!ok || !c.ok) continue;
        EXPECT_EQ(Print(sa), c.printed) << c.text;
        EXPECT_EQ(sa.scopeId, c.scope) << c.text;
        // The counted form agrees when given exactly the text.
        ZelSocketAddress counted{};
        EXPECT_NE(ZelSocketAddressConstructFromStringLen(&counted, c.text, std::strlen(c.text)), nullptr) << c.text;
        EXPECT_TRUE(ZelSocketAddressEqual(&counted, &sa));
        EXPECT_EQ(counted.scopeId, sa.scopeId);
    }
}

TEST(SocketAddressParse, CountedFormStaysWithinItsLength)
{
    ZelSocketAddress sa{};
    // Exactly the length is consumed, or nothing parses.
    const char *text = "10.0.0.1:8080/path";
    ASSERT_NE(ZelSocketAddressConstructFromStringLen(&sa, text, 13), nullptr);
    EXPECT_EQ(sa.port, 8080);
    EXPECT_EQ(ZelSocketAddressConstructFromStringLen(&sa, text, 12), &sa); // port 808
    EXPECT_EQ(sa.port, 808);
    EXPECT_EQ(ZelSocketAddressConstructFromStringLen(&sa, text, 14), nullptr);
    EXPECT_EQ(ZelSocketAddressConstructFromStringLen(&sa, text, 0), nullptr);
    const char *end = nullptr;
    ASSERT_TRUE(ZelSocketAddressParse_(&sa, text, std::strlen(text), &end));
    EXPECT_STREQ(end, "/path");

    // Unterminated buffers: a closing bracket or the scope's end beyond the length is not seen.
    const char bracket[] = {'[', ':', ':', '1', '%', '2', ']', ':', '9'};
    // Each proper prefix must fail. The longest, "[::1%2]:", has everything but a port digit. The
    // array has no terminator, so the length is the only thing that ends the text.
    for (ZelSizeT len = 0; len < sizeof bracket; ++len) {
        EXPECT_EQ(ZelSocketAddressConstructFromStringLen(&sa, bracket, len), nullptr) << len;
    }
    ASSERT_NE(ZelSocketAddressConstructFromStringLen(&sa, bracket, sizeof bracket), nullptr);
    EXPECT_EQ(sa.scopeId, 2u);
    EXPECT_EQ(sa.port, 9);
}

TEST(SocketAddress, EqualityAndHashIgnoreTheScope)
{
    ZelSocketAddress a = Make("[fe80::1%3]:5000");
    ZelSocketAddress b = Make("[fe80::1]:5000");
    EXPECT_EQ(a.scopeId, 3u);
    EXPECT_TRUE(ZelSocketAddressEqual(&a, &b));
    // Addresses that compare equal must hash alike, so the scope has to be absent from both.
    EXPECT_EQ(ZelSocketAddressHash(&a), ZelSocketAddressHash(&b));
    EXPECT_EQ(Print(a), "[fe80::1]:5000");
    const ZelSocketAddress c = Make("[fe80::1]:5001");
    EXPECT_FALSE(ZelSocketAddressEqual(&a, &c));
    const ZelSocketAddress d = Make("1.2.3.4:256");
    // Port 256 is a single bit above the low byte, so the expectation also shows that the port
    // enters in host byte order.
    EXPECT_EQ(ZelSocketAddressHash(&d), ZelIpAddressHash(&d.ip) | 256u);
}

TEST(SocketAddress, PlatformRecordsRoundTrip)
{
    for (const char *text : {"192.0.2.1:5060", "[2001:db8::1%9]:443", "[::]:0", "127.0.0.1:65535"}) {
        const ZelSocketAddress sa = Make(text);
        sockaddr_storage storage;
        // A non-zero fill makes bytes that the conversion leaves unwritten visible in the checks
        // of the padding and the flow information.
        std::memset(&storage, 0xCC, sizeof storage);
        ZelInt32 len = sizeof storage;
        ASSERT_NE(ZelSocketAddressGetSockaddr(&sa, reinterpret_cast<sockaddr *>(&storage), &len), nullptr);
        if (sa.ip.family == ZEL_IPADDRESSFAMILY_IPV4) {
            ASSERT_EQ(len, 16);
            const auto *in = reinterpret_cast<const sockaddr_in *>(&storage);
            EXPECT_EQ(in->sin_family, AF_INET);
            EXPECT_EQ(ntohs(in->sin_port), sa.port);
            EXPECT_EQ(0, std::memcmp(&in->sin_addr, sa.ip.address, 4));
            EXPECT_EQ(0, std::memcmp(in->sin_zero, "\0\0\0\0\0\0\0\0", 8));
        } else {
            ASSERT_EQ(len, 28);
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&storage);
            EXPECT_EQ(in6->sin6_family, AF_INET6);
            EXPECT_EQ(ntohs(in6->sin6_port), sa.port);
            EXPECT_EQ(in6->sin6_flowinfo, 0u);
            EXPECT_EQ(in6->sin6_scope_id, sa.scopeId);
        }
        ZelSocketAddress back{};
        ASSERT_NE(ZelSocketAddressConstructFromSockaddr(&back, reinterpret_cast<sockaddr *>(&storage)), nullptr);
        EXPECT_TRUE(ZelSocketAddressEqual(&back, &sa));
        // Equality ignores the scope, so its way there and back needs a check of its own.
        EXPECT_EQ(back.scopeId, sa.scopeId);
    }

    // Too small a buffer or no family: NULL, length unchanged.
    const ZelSocketAddress v6 = Make("[::1]:1");
    sockaddr_storage storage;
    // One byte below the 28 of an IPv6 record; the IPv4 case below uses 15 against 16.
    ZelInt32 len = 27;
    EXPECT_EQ(ZelSocketAddressGetSockaddr(&v6, reinterpret_cast<sockaddr *>(&storage), &len), nullptr);
    EXPECT_EQ(len, 27);
    const ZelSocketAddress v4 = Make("1.1.1.1:1");
    len = 15;
    EXPECT_EQ(ZelSocketAddressGetSockaddr(&v4, reinterpret_cast<sockaddr *>(&storage), &len), nullptr);
    EXPECT_EQ(len, 15);
    // A zero-initialized address belongs to neither family, so even a buffer with ample room gives
    // NULL.
    ZelSocketAddress none{};
    len = sizeof storage;
    EXPECT_EQ(ZelSocketAddressGetSockaddr(&none, reinterpret_cast<sockaddr *>(&storage), &len), nullptr);
    EXPECT_EQ(len, static_cast<ZelInt32>(sizeof storage));

    {
        sockaddr other{};
        other.sa_family = AF_UNIX;
        ZelSocketAddress out{};
        EXPECT_EQ(ZelSocketAddressConstructFromSockaddr(&out, &other), nullptr);
    }
}

TEST(SocketAddress, TruncationAndAppend)
{
    const ZelSocketAddress sa = Make("[2001:db8::1]:443");
    char buf[6];
    // The full text has 17 characters: 13 for the bracketed address and 4 for ":443". Six bytes of
    // buffer hold five of them and the terminator, yet the result stays 17.
    EXPECT_EQ(ZelSocketAddressAsStr(&sa, buf, sizeof buf), 17u);
    EXPECT_STREQ(buf, "[2001");
    EXPECT_EQ(ZelSocketAddressAsStr(&sa, nullptr, 0), 17u);

    ZelLedgerAllocator ledger;
    ZelString s;
    ASSERT_NE(ZelStringConstructDefault(&s, ledger), nullptr);
    // The dotted tail is only an input form here; the address prints as eight groups of four
    // digits. That makes 39 characters, two brackets, a colon and five port digits: 47, the length
    // that must survive the refused append below.
    const ZelSocketAddress longest = Make("[ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255]:65535");
    ASSERT_TRUE(ZelSocketAddressAppendToString(&longest, &s));
    EXPECT_STREQ(ZelStringCStr(&s), "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535");
    ledger.refuseAll();
    EXPECT_FALSE(ZelSocketAddressAppendToString(&sa, &s));
    ledger.refuseNone();
    EXPECT_EQ(ZelStringLength(&s), 47u);
    ZelStringDestruct(&s);
}

TEST(SocketAddressVector, CopiesWithRefusals)
{
    const ZelSocketAddress items[] = {Make("1.2.3.4:1"), Make("[fe80::2%4]:2"), Make("5.6.7.8:3")};
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVector_ZelSocketAddress v;
        ZelVector_ZelSocketAddressConstruct(&v, ledger);
        // After a refused reservation the vector must still be empty and destructible.
        if (!ZelVector_ZelSocketAddressReserve(&v, 3)) {
            EXPECT_EQ(ZelVector_ZelSocketAddressCapacity(&v), 0u);
            ZelVector_ZelSocketAddressDestruct(&v);
            return;
        }
        // The reservation covers all three elements, so these insertions need no further memory
        // and may be asserted even while the allocator refuses.
        for (const ZelSocketAddress &a : items) ASSERT_TRUE(ZelVector_ZelSocketAddressPushBack(&v, &a));
        ZelVector_ZelSocketAddress copy;
        if (ZelVector_ZelSocketAddressConstructCopy(&copy, &v) != nullptr) {
            EXPECT_TRUE(ZelVector_ZelSocketAddressEqual(&copy, &v));
            // The vector's equality does not see the scope, so the copy's scope is checked by
            // hand. A copy whose construction was refused is not destructed; the source is
            // destructed on either path.
            EXPECT_EQ(ZelVector_ZelSocketAddressAt(&copy, 1)->scopeId, 4u);
            ZelVector_ZelSocketAddressDestruct(&copy);
        }
        ZelVector_ZelSocketAddressDestruct(&v);
    });
}

} // namespace
