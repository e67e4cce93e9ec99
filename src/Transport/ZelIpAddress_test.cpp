/*
 * Checks the IP address functions by running text through the parser and printer and comparing the
 * results with glibc's inet_pton and inet_ntop or with fixed tables. Small helpers turn text into
 * records and records back into text, adding their own expectations on the way, so a test body can
 * work with finished values. NAT64 synthesis is compared byte by byte with addresses that glibc
 * parses. The string and vector tests switch an allocator to refusing memory and check that the
 * data survives, while the death tests expect the process to stop on a bad family. Tests share no
 * state, so their order does not matter.
 */
#include "Transport/ZelIpAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "Utils/ZelString.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"

namespace {

// The returned length is that of the whole text, even when it was cut. Comparing it with strlen
// therefore also proves that the text fitted into ZEL_IPADDRESS_MAX_TEXT bytes.
std::string Print(const ZelIpAddress &a)
{
    char buf[ZEL_IPADDRESS_MAX_TEXT];
    const ZelSizeT n = ZelIpAddressAsStr(&a, buf, sizeof buf);
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

// The address of a temporary, for one call.
const ZelIpAddress *Ptr(const ZelIpAddress &a) { return &a; }

// Judges the result pointer alone; a caller that cares which family was found must look at the
// record.
bool Parse(const char *text, ZelIpAddress *a) { return ZelIpAddressConstructFromString(a, text) != nullptr; }

// Uses EXPECT rather than ASSERT because gtest's fatal assertions can only return from void
// functions. After a failure the caller still gets a record, zeroed at the start, and the test
// goes on.
ZelIpAddress V6(const char *text)
{
    ZelIpAddress a{};
    EXPECT_TRUE(Parse(text, &a)) << text;
    EXPECT_EQ(a.family, ZEL_IPADDRESSFAMILY_IPV6) << text;
    return a;
}

ZelIpAddress V4(const char *text)
{
    ZelIpAddress a{};
    EXPECT_TRUE(Parse(text, &a)) << text;
    EXPECT_EQ(a.family, ZEL_IPADDRESSFAMILY_IPV4) << text;
    return a;
}

// Whole-text parsing: the result and, where it parses, the address bytes that glibc's
// inet_pton finds for the same text (or for the text given as the reference where leading
// zeros make glibc refuse what is accepted here).
TEST(IpAddressParse, AgreesWithInetPtonOnTable)
{
    struct Case {
        const char *text;
        bool ok;
        const char *reference; // nullptr: the text itself
    };
    const Case cases[] = {
        {"1.2.3.4", true, nullptr},
        {"0.0.0.0", true, nullptr},
        {"255.255.255.255", true, nullptr},
        {"01.02.03.004", true, "1.2.3.4"},
        {"010.0.0.1", true, "10.0.0.1"},
        {"1.2.3", false, nullptr},
        {"1.2.3.4.5", false, nullptr},
        {"256.1.1.1", false, nullptr},
        {"1.2.3.0004", false, nullptr},
        {"1.2.3.4.", false, nullptr},
        {".1.2.3.4", false, nullptr},
        {"1..2.3", false, nullptr},
        {"", false, nullptr},
        {"::", true, nullptr},
        {"::1", true, nullptr},
        {"1::", true, nullptr},
        {"1:0:2:3:4:5:6:7", true, nullptr},
        {"1:2:3:4:5:6:7:8", true, nullptr},
        {"1:2:3:4:5:6:7:8:9", false, nullptr},
        {"1:2:3:4:5:6:7", false, nullptr},
        {"1:2:3:4:5:6:7::", true, nullptr},
        {"::2:3:4:5:6:7:8", true, nullptr},
        {"1::2:3:4:5:6:7:8", false, nullptr},
        {"1::2::3", false, nullptr},
        {":::", false, nullptr},
        {":1::", false, nullptr},
        {"1:", false, nullptr},
        {"1::2:", false, nullptr},
        {"12345::", false, nullptr},
        {"FfFf::AbCd", true, nullptr},
        {"::ffff:1.2.3.4", true, nullptr},
        {"::1.2.3.4", true, nullptr},
        {"1:2:3:4:5:6:1.2.3.4", true, nullptr},
        {"1:2:3:4:5:1.2.3.4", false, nullptr},
        {"1::5:1.2.3.4", true, nullptr},
        {"1:2:3:4:5:6:7:1.2.3.4", false, nullptr},
        {"::1.2.3", false, nullptr},
        {"::1.2.3.256", false, nullptr},
        {"::a.2.3.4", false, nullptr},
        {"::1.2.3.4:5", false, nullptr},
        {"::01.2.3.4", true, "::1.2.3.4"},
        {"1.2.3.4::", false, nullptr},
        {"fe80::1%eth0", false, nullptr},
        {"g::", false, nullptr},
    };
    for (const Case &c : cases) {
        ZelIpAddress a;
        // The fill makes bytes that the parser forgot to write visible. For "::" all sixteen bytes
        // must turn from 0xAB to zero, which a zeroed record would not prove.
        std::memset(&a, 0xAB, sizeof a);
        EXPECT_EQ(Parse(c.text, &a), c.ok) << c.text;
        const char *ref = c.reference != nullptr ? c.reference : c.text;
        unsigned char bytes[16];
        // IPv4 is tried first, and IPv6 only when that fails, so bytes holds the result of
        // whichever call succeeded.
        const bool v4 = inet_pton(AF_INET, ref, bytes) == 1;
        const bool v6 = !v4 && inet_pton(AF_INET6, ref, bytes) == 1;
        if (c.reference == nullptr) {
            EXPECT_EQ(c.ok, v4 || v6) << "reference disagrees on " << c.text;
        }
        // A rejected text leaves the record without a valid value, so there is nothing more to
        // compare.
        if (!c.ok) continue;
        ASSERT_TRUE(v4 || v6) << c.text;
        EXPECT_EQ(a.family, v4 ? ZEL_IPADDRESSFAMILY_IPV4 : ZEL_IPADDRESSFAMILY_IPV6) << c.text;
        // For IPv4 only 4 bytes count; the other 12 may still hold the 0xAB fill.
        EXPECT_EQ(0, std::memcmp(a.address, bytes, v4 ? 4 : 16)) << c.text;
    }
}

TEST(IpAddressParse, TrailingCharactersAndCountedForm)
{
    ZelIpAddress a;
    // 99 is neither a family nor 0, so the 0 expected below can only have been written by the
    // call.
    a.family = 99;
    EXPECT_EQ(ZelIpAddressConstructFromString(&a, "1.2.3.4x"), nullptr);
    EXPECT_EQ(a.family, 0);

    const char *text = "1.2.3.4x";
    const char *end = nullptr;
    ASSERT_EQ(ZelIpAddressConstructFromStringLen(&a, text, std::strlen(text), &end), &a);
    EXPECT_EQ(end, text + 7);
    EXPECT_EQ(Print(a), "1.2.3.4");

    // The length bounds every read: no terminator is needed, and a cut address is judged on
    // what lies within the length.
    const char raw[] = {'1', '0', '.', '0', '.', '0', '.', '1', '2', '3'};
    ASSERT_NE(ZelIpAddressConstructFromStringLen(&a, raw, 8, &end), nullptr);
    EXPECT_EQ(Print(a), "10.0.0.1");
    EXPECT_EQ(end, raw + 8);
    // Six characters leave "10.0.0", which has three numbers and is no address, although the
    // missing part follows directly in memory.
    EXPECT_EQ(ZelIpAddressConstructFromStringLen(&a, raw, 6, &end), nullptr);

    const char raw6[] = {'f', 'e', '8', '0', ':', ':', '1', '2', '3', '4', '5'};
    // The cut at 8 leaves "fe80::12". With all 11 characters the last group is "12345", and the
    // call fails instead of stopping after four digits.
    ASSERT_NE(ZelIpAddressConstructFromStringLen(&a, raw6, 8, &end), nullptr);
    EXPECT_EQ(Print(a), "fe80::12");
    EXPECT_EQ(ZelIpAddressConstructFromStringLen(&a, raw6, sizeof raw6, &end), nullptr); // five digits

    // Within a longer text the address stops where its syntax does.
    text = "[::1]:80";
    // Starting behind the '[' leaves 7 characters, "::1]:80". The bracket cannot continue an
    // address, so parsing ends there with success.
    ASSERT_NE(ZelIpAddressConstructFromStringLen(&a, text + 1, 7, &end), nullptr);
    EXPECT_EQ(*end, ']');
    text = "1::2 rest";
    ASSERT_NE(ZelIpAddressConstructFromStringLen(&a, text, std::strlen(text), &end), nullptr);
    EXPECT_STREQ(end, " rest");
    text = "::x";
    // "::" is complete by itself, so the 'x' ends the address rather than spoiling it.
    ASSERT_NE(ZelIpAddressConstructFromStringLen(&a, text, 3, &end), nullptr);
    EXPECT_EQ(end, text + 2);
    EXPECT_EQ(Print(a), "::");
}

// Printing: glibc's inet_ntop for every text where both forms agree, and the two places
// where they differ on purpose (a single zero group is compressed; ::0.0.0.x keeps hex).
TEST(IpAddressPrint, TableAgainstInetNtop)
{
    struct Case {
        const char *text;
        const char *expected; // nullptr: whatever inet_ntop prints
    };
    // Rows with a fixed text pin the choice of the compressed run. In 1:0:0:2:0:0:0:3 the run of
    // three beats the earlier run of two; in 1:0:0:2:0:0:3:4 both runs have two groups and the
    // first wins.
    const Case cases[] = {
        {"1.2.3.4", nullptr},
        {"0.0.0.0", nullptr},
        {"::", "::"},
        {"::1", "::1"},
        {"1:0:2:3:4:5:6:7", "1::2:3:4:5:6:7"},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
        {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
        {"::1.2.3.4", "::1.2.3.4"},
        {"::2", "::2"},
        {"::ffff:0:1.2.3.4", nullptr},
        {"1::ffff:1.2.3.4", nullptr},
        {"::fffe:1.2.3.4", nullptr},
        {"2001:db8::1", nullptr},
        {"2001:DB8:0:0:1:0:0:1", nullptr},
        {"fe80::abcd:ef01:2345:6789", nullptr},
        {"1:2:3:4:5:6:7:8", nullptr},
        {"100:2000:300:4000:5:60:700:8000", nullptr},
        {"0:0:1::", nullptr},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7::"},
    };
    for (const Case &c : cases) {
        ZelIpAddress a{};
        ASSERT_TRUE(Parse(c.text, &a)) << c.text;
        char ref[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(a.family == ZEL_IPADDRESSFAMILY_IPV4 ? AF_INET : AF_INET6, a.address, ref, sizeof ref), nullptr);
        EXPECT_EQ(Print(a), c.expected != nullptr ? c.expected : ref) << c.text;
        // Whatever is printed reads back to the same address.
        ZelIpAddress back{};
        ASSERT_TRUE(Parse(Print(a).c_str(), &back)) << c.text;
        EXPECT_TRUE(ZelIpAddressEqual(&a, &back)) << c.text;
    }
}

// Where the printed forms may differ: a lone zero group that is the longest run, and
// ::0.0.0.x which inet_ntop writes dotted.
bool NtopMayDiffer(const unsigned char *b)
{
    // best is the length of the longest run of zero groups found so far, and bestStart is the
    // group where it begins, -1 while there is none.
    int best = 0;
    int bestStart = -1;
    // The header has no increment because the step varies: one group after a nonzero group, a
    // whole run after a zero one.
    for (int g = 0; g < 8;) {
        if (b[2 * g] == 0 && b[2 * g + 1] == 0) {
            // e ends one past the last zero group of the run, so e - g is the run's length.
            int e = g;
            while (e < 8 && b[2 * e] == 0 && b[2 * e + 1] == 0) ++e;
            // The strict comparison keeps the first of several equally long runs, the same choice
            // the printer makes.
            if (e - g > best) {
                best = e - g;
                bestStart = g;
            }
            g = e;
        } else {
            ++g;
        }
    }
    // 1:0:2:3:4:5:6:7 gives best 1 and is exempt, while 1:0:0:2:3:4:5:6 gives best 2 and must
    // match. The second condition holds when groups 0 to 6 are zero and the last is not, as in
    // ::2.
    return best == 1 || (bestStart == 0 && best == 7);
}

// Random addresses with many zero groups, printed and parsed: the text matches inet_ntop
// except where the forms differ on purpose, and both directions round-trip through glibc.
TEST(IpAddressPrint, RandomAddressesAgainstGlibc)
{
    // The fixed seed yields the same addresses on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int n = 0; n < 20000; ++n) {
        ZelIpAddress a{};
        a.family = ZEL_IPADDRESSFAMILY_IPV6;
        for (int g = 0; g < 8; ++g) {
            // Four equally likely kinds of group: zero, a value below 0x100, 0xFFFF, and any 16
            // bits. They produce zero runs, groups with leading zeros to drop, and the ffff of
            // mapped addresses far more often than uniform values would.
            const unsigned kind = rng() % 4;
            const unsigned v = kind == 0 ? 0 : kind == 1 ? (rng() & 0xFF) : kind == 2 ? 0xFFFF : (rng() & 0xFFFF);
            // The high byte goes first because the record is in network byte order: 0x1234 is
            // stored as 0x12, 0x34.
            a.address[2 * g] = static_cast<ZelUint8>(v >> 8);
            a.address[2 * g + 1] = static_cast<ZelUint8>(v);
        }
        // Clears groups 0 to 4 in about a third of the rounds. The dotted forms ::a.b.c.d and
        // ::ffff:a.b.c.d need these zeros, and independent groups would give five in a row only
        // about once in a thousand.
        if (rng() % 3 == 0) std::memset(a.address, 0, 10);
        const std::string text = Print(a);
        char ref[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, a.address, ref, sizeof ref), nullptr);
        // Only the comparison of the texts is skipped for exempt addresses; the round trips below
        // run for all of them.
        if (!NtopMayDiffer(a.address)) {
            EXPECT_EQ(text, ref);
        }
        unsigned char back[16];
        ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), back), 1) << text;
        EXPECT_EQ(0, std::memcmp(back, a.address, 16)) << text;
        ZelIpAddress mine{};
        // The opposite direction: text written by glibc goes through the parser under test,
        // including spellings its own printer does not produce.
        ASSERT_TRUE(Parse(ref, &mine)) << ref;
        EXPECT_TRUE(ZelIpAddressEqual(&mine, &a)) << ref;
    }
}

TEST(IpAddressPrint, TruncatesLikeSnprintf)
{
    const ZelIpAddress a = V6("2001:db8::1:2");
    const std::string full = Print(a);
    // The full text has 13 characters, so sizes run from 0 to 15. That covers the exact fit at 14,
    // where the terminator takes the last byte, and one size with room to spare.
    for (ZelSizeT size = 0; size <= full.size() + 2; ++size) {
        char buf[64];
        // 'Z' occurs in no address text, so a surviving 'Z' shows that the byte was not written.
        std::memset(buf, 'Z', sizeof buf);
        // Size 0 with a null buffer only measures. The result is the full length at each size,
        // which lets a caller detect a cut text by comparing it with size.
        EXPECT_EQ(ZelIpAddressAsStr(&a, size == 0 ? nullptr : buf, size), full.size());
        if (size == 0) continue;
        // One byte is reserved for the terminator. Size 5 keeps 4 characters, "2001", puts the
        // zero at index 4 and must leave index 5 alone.
        const ZelSizeT kept = std::min<ZelSizeT>(size - 1, full.size());
        EXPECT_EQ(std::string(buf, kept), full.substr(0, kept));
        EXPECT_EQ(buf[kept], '\0');
        EXPECT_EQ(buf[size], 'Z') << "wrote past the buffer";
    }
    char small[4];
    const ZelIpAddress v4 = V4("192.168.100.200");
    EXPECT_EQ(ZelIpAddressAsStr(&v4, small, sizeof small), 15u);
    EXPECT_STREQ(small, "192");
}

TEST(IpAddressPrint, AppendToString)
{
    ZelLedgerAllocator ledger;
    ZelString s;
    ASSERT_NE(ZelStringConstructCStr(&s, "at ", ledger), nullptr);
    // Without a zero group nothing is compressed and no dotted tail is written: 39 characters.
    const ZelIpAddress longest = V6("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255");
    EXPECT_EQ(Print(longest).size(), 39u);
    ASSERT_TRUE(ZelIpAddressAppendToString(&longest, &s));
    EXPECT_STREQ(ZelStringCStr(&s), "at ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    const ZelIpAddress mapped = V6("::ffff:255.255.255.255");
    // The append would take the string from 42 to 64 characters. Without memory it must return
    // false and leave the old text whole, with no partial address behind it.
    ledger.refuseAll();
    EXPECT_FALSE(ZelIpAddressAppendToString(&mapped, &s));
    EXPECT_STREQ(ZelStringCStr(&s), "at ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    ledger.refuseNone();
    ZelStringDestruct(&s);
}

TEST(IpAddress, PredicatesEqualityAndHash)
{
    EXPECT_TRUE(ZelIpAddressIsUnspecified(Ptr(V4("0.0.0.0"))));
    EXPECT_TRUE(ZelIpAddressIsUnspecified(Ptr(V6("::"))));
    EXPECT_FALSE(ZelIpAddressIsUnspecified(Ptr(V6("::1"))));
    EXPECT_TRUE(ZelIpAddressIsLoopback(Ptr(V4("127.8.9.10"))));
    EXPECT_TRUE(ZelIpAddressIsLoopback(Ptr(V6("::1"))));
    EXPECT_FALSE(ZelIpAddressIsLoopback(Ptr(V6("::127.0.0.1"))));
    EXPECT_FALSE(ZelIpAddressIsLoopback(Ptr(V4("128.0.0.1"))));
    ZelIpAddress empty{};
    EXPECT_FALSE(ZelIpAddressIsUnspecified(&empty));
    EXPECT_FALSE(ZelIpAddressIsLoopback(&empty));

    // Bytes beyond an IPv4 address take no part.
    ZelIpAddress a = V4("10.1.2.3");
    ZelIpAddress b = a;
    std::memset(b.address + 4, 0x5A, 12);
    EXPECT_TRUE(ZelIpAddressEqual(&a, &b));
    EXPECT_EQ(ZelIpAddressHash(&a), ZelIpAddressHash(&b));
    // Family 2 is ORed with the word made of bytes 10, 1, 2, 3, lowest first. Bit 2 is already set
    // in 10, so the result is 0x0302010A.
    EXPECT_EQ(ZelIpAddressHash(&a), (2u | 10u | (1u << 8) | (2u << 16) | (3u << 24)));
    // Ends in the same four bytes, 0a 01 02 03, but has another family, which alone must make the
    // two unequal.
    const ZelIpAddress v6 = V6("::a01:203");
    EXPECT_FALSE(ZelIpAddressEqual(&a, &v6));
    // OR, not exclusive OR, over the little-endian words.
    const ZelIpAddress h = V6("100:0:100::");
    EXPECT_EQ(ZelIpAddressHash(&h), 10u | 1u);
}

// gtest runs each EXPECT_DEATH statement in a child process, so the test itself goes on after the
// stop. Suites whose names end in DeathTest are run before the others.
TEST(IpAddressDeathTest, FamilyAssertions)
{
    ZelIpAddress bad{};
    bad.family = 7;
    char buf[64];
    EXPECT_DEATH(ZelIpAddressAsStr(&bad, buf, sizeof buf),
                 ZelAssertionRegex("a->family == ZEL_IPADDRESSFAMILY_IPV4 || a->family == ZEL_IPADDRESSFAMILY_IPV6",
                                   "ZelIpAddressAsStr", "Transport/ZelIpAddress"));
    EXPECT_DEATH(ZelIpAddressGetAddrLen_(0), ZelAssertionRegex("af == ZEL_IPADDRESSFAMILY_IPV4 || af == ZEL_IPADDRESSFAMILY_IPV6",
                                                               "ZelIpAddressGetAddrLen_", "Transport/ZelIpAddress"));
    ZelIpAddress copy;
    // The expected message names af, not a field of the record: the copy stops in the same family
    // check as ZelIpAddressGetAddrLen_.
    EXPECT_DEATH(ZelIpAddressCopy_(&copy, &bad), "af == ZEL_IPADDRESSFAMILY_IPV4");
}

// RFC 6052 section 2.4: 192.0.2.33 under 2001:db8::/32 ... /96, and the well-known prefix.
TEST(IpAddressNat64, EmbedsTheIpv4AddressAtEveryPrefixLength)
{
    struct Case {
        const char *prefix;
        int length;
        const char *expected;
    };
    // The IPv4 bytes are c0 00 02 21. They follow the prefix but skip byte 8, which stays zero. At
    // length 40, c0 00 02 fill bytes 5 to 7 and 21 goes to byte 9, giving 2001:db8:1c0:2:21::. At
    // 64 all four move to bytes 9 to 12, and at 96 they take the last four.
    const Case cases[] = {
        {"2001:db8::", 32, "2001:db8:c000:221::"},
        {"2001:db8:100::", 40, "2001:db8:1c0:2:21::"},
        {"2001:db8:122::", 48, "2001:db8:122:c000:2:2100::"},
        {"2001:db8:122:300::", 56, "2001:db8:122:3c0:0:221::"},
        {"2001:db8:122:344::", 64, "2001:db8:122:344:c0:2:2100:0"},
        {"2001:db8:122:344::", 96, "2001:db8:122:344::192.0.2.33"},
        {"64:ff9b::", 96, "64:ff9b::192.0.2.33"},
    };
    const ZelIpAddress v4 = V4("192.0.2.33");
    for (const Case &c : cases) {
        ZelIpAddressPrefix prefix{V6(c.prefix), c.length};
        ZelIpAddress out{};
        ASSERT_EQ(ZelIpAddressConstructNat64(&out, &v4, &prefix), &out) << c.prefix << "/" << c.length;
        unsigned char expected[16];
        ASSERT_EQ(inet_pton(AF_INET6, c.expected, expected), 1);
        EXPECT_EQ(out.family, ZEL_IPADDRESSFAMILY_IPV6);
        EXPECT_EQ(0, std::memcmp(out.address, expected, 16)) << c.expected << " got " << Print(out);
    }
    ZelIpAddressPrefix wellKnown{V6("64:ff9b::"), 96};
    ZelIpAddress out{};
    ASSERT_NE(ZelIpAddressConstructNat64(&out, &v4, &wellKnown), nullptr);
    // Printed in hex, since the dotted tail is not used behind this prefix; the table above
    // compares bytes and would not show that.
    EXPECT_EQ(Print(out), "64:ff9b::c000:221");

    // The suffix behind the IPv4 bytes comes from the prefix address.
    ZelIpAddressPrefix withSuffix{V6("2001:db8::ab:cd"), 64};
    ASSERT_NE(ZelIpAddressConstructNat64(&out, &v4, &withSuffix), nullptr);
    EXPECT_EQ(Print(out), "2001:db8::c0:2:21ab:cd");
}

TEST(IpAddressNat64, Refusals)
{
    const ZelIpAddress v4 = V4("192.0.2.33");
    const ZelIpAddress v6 = V6("64:ff9b::");
    ZelIpAddress out{};
    // Whole bytes are not enough: 24, 72 and 80 are refused as well as the neighbours of valid
    // lengths, zero and a negative value.
    for (int length : {0, 24, 31, 33, 72, 80, 95, 97, 128, -8}) {
        ZelIpAddressPrefix p{v6, length};
        EXPECT_EQ(ZelIpAddressConstructNat64(&out, &v4, &p), nullptr) << length;
    }
    ZelIpAddressPrefix ok{v6, 96};
    EXPECT_EQ(ZelIpAddressConstructNat64(&out, &v6, &ok), nullptr); // IPv6 where IPv4 belongs
    ZelIpAddressPrefix v4Prefix{v4, 96};
    EXPECT_EQ(ZelIpAddressConstructNat64(&out, &v4, &v4Prefix), nullptr);
    // Group 4 is 00ff, so byte 9 is ff. At length 40 the last IPv4 byte belongs there, and a place
    // already in use is refused rather than overwritten.
    ZelIpAddressPrefix uOctet{V6("2001:db8:0:0:ff::"), 40};
    EXPECT_EQ(ZelIpAddressConstructNat64(&out, &v4, &uOctet), nullptr);
    // Group 6 is 0001, so byte 13 is occupied, inside the bytes 12 to 15 that length 96 needs.
    ZelIpAddressPrefix occupied{V6("2001:db8:0:0:0:0:1::"), 96};
    EXPECT_EQ(ZelIpAddressConstructNat64(&out, &v4, &occupied), nullptr);
    // Here byte 7 holds 1, the place of the third IPv4 byte at length 40.
    ZelIpAddressPrefix occupied40{V6("2001:db8:0:1::"), 40};
    EXPECT_EQ(ZelIpAddressConstructNat64(&out, &v4, &occupied40), nullptr);
}

TEST(IpAddressVector, ReserveCopyClearWithRefusals)
{
    // Both families are mixed so that element copies of 4 and of 16 bytes occur in one vector.
    const ZelIpAddress items[] = {V4("1.2.3.4"), V6("2001:db8::7"), V4("5.6.7.8")};
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVector_ZelIpAddress v;
        ZelVector_ZelIpAddressConstruct(&v, ledger);
        // Asserted without a way out for refusal: reserving nothing must succeed even when no
        // memory is granted.
        ASSERT_TRUE(ZelVector_ZelIpAddressReserve(&v, 0));
        for (const ZelIpAddress &a : items) {
            // A refused allocation is an accepted outcome, but the vector still has to be
            // destructed before leaving.
            if (!ZelVector_ZelIpAddressPushBack(&v, &a)) {
                ZelVector_ZelIpAddressDestruct(&v);
                return;
            }
        }
        ZelVector_ZelIpAddress copy;
        // When the copy fails only v is destructed; copy was never constructed.
        if (ZelVector_ZelIpAddressConstructCopy(&copy, &v) == nullptr) {
            ZelVector_ZelIpAddressDestruct(&v);
            return;
        }
        // The copy's capacity is the element count, 3, whatever capacity v has grown to.
        EXPECT_EQ(ZelVector_ZelIpAddressCapacity(&copy), 3u);
        for (ZelSizeT i = 0; i < 3; ++i) EXPECT_TRUE(ZelIpAddressEqual(ZelVector_ZelIpAddressAt(&copy, i), &items[i]));
        const ZelSizeT before = ZelVector_ZelIpAddressCapacity(&v);
        // A granted reserve gives exactly 100, without rounding up. A refused one must keep the
        // old capacity, and the elements checked below must survive either way.
        if (ZelVector_ZelIpAddressReserve(&v, 100)) {
            EXPECT_EQ(ZelVector_ZelIpAddressCapacity(&v), 100u);
        } else {
            EXPECT_EQ(ZelVector_ZelIpAddressCapacity(&v), before);
        }
        EXPECT_EQ(ZelVector_ZelIpAddressSize(&v), 3u);
        EXPECT_TRUE(ZelIpAddressEqual(ZelVector_ZelIpAddressAt(&v, 1), &items[1]));
        ZelVector_ZelIpAddressClear(&v);
        EXPECT_EQ(ZelVector_ZelIpAddressSize(&v), 0u);
        ZelVector_ZelIpAddressDestruct(&v);
        ZelVector_ZelIpAddressDestruct(&copy);
    });

    ZelLedgerAllocator ledger;
    ZelVector_ZelIpAddressPrefix prefixes;
    ZelVector_ZelIpAddressPrefixConstruct(&prefixes, ledger);
    const ZelIpAddressPrefix p{V6("64:ff9b::"), 96};
    ASSERT_TRUE(ZelVector_ZelIpAddressPrefixPushBack(&prefixes, &p));
    ledger.refuseAll();
    EXPECT_FALSE(ZelVector_ZelIpAddressPrefixReserve(&prefixes, 50));
    ledger.refuseNone();
    // The same request on the same vector now succeeds, which shows that the refusal left it
    // usable. The element must arrive with its prefix length as well as its address.
    ASSERT_TRUE(ZelVector_ZelIpAddressPrefixReserve(&prefixes, 50));
    EXPECT_EQ(ZelVector_ZelIpAddressPrefixAt(&prefixes, 0)->prefixLength, 96);
    EXPECT_TRUE(ZelIpAddressEqual(&ZelVector_ZelIpAddressPrefixAt(&prefixes, 0)->address, &p.address));
    ZelVector_ZelIpAddressPrefixClear(&prefixes);
    ZelVector_ZelIpAddressPrefixDestruct(&prefixes);
}

TEST(IpAddressVectorDeathTest, ElementWithoutFamilyIsNotCopied)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelIpAddress v;
    ZelVector_ZelIpAddressConstruct(&v, ledger);
    ZelIpAddress empty{};
    // The push happens in the child process, so in this one v is still empty and is destructed
    // normally.
    EXPECT_DEATH(ZelVector_ZelIpAddressPushBack(&v, &empty), "af == ZEL_IPADDRESSFAMILY_IPV4");
    ZelVector_ZelIpAddressDestruct(&v);
}

} // namespace
