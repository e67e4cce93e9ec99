/*
 * Exercises synchronous name resolution, NAT64 prefix discovery and the resolver service, with
 * FakeLookup standing in for the platform's resolver. HostFixture brings up the modules the code
 * needs and points gResolver at its own Resolver, which holds fed answers, a log of the names
 * asked for and a gate. A name beginning with "block" holds its worker at that gate, so a service
 * test can cancel, stop or fill the queue while a resolution is provably under way, then open the
 * gate and look at what Deliver collected. Service tests must end the service themselves and
 * destroy each request they created. Most allocations go through the fixture's ledger, which can
 * also be told to refuse them.
 */
#include "Transport/ZelHost.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Transport/ZelHostInternal.h"
#include "Transport/ZelTransportLog.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"
#include "common/ZelLogCapture.h"
#include "common/ZelWaitUntil.h"

namespace {

using zeltest::Counter;
using zeltest::Gate;
using zeltest::kPatience;

ZelSocketAddress Address(const char *text)
{
    ZelSocketAddress sa;
    // A text that does not parse only records a failure, because a fatal assertion cannot be used
    // in a function that returns a value. The test then goes on with whatever sa holds.
    EXPECT_NE(ZelSocketAddressConstructFromString(&sa, text), nullptr) << text;
    return sa;
}

std::string Text(const ZelSocketAddress &sa)
{
    char buf[ZEL_SOCKETADDRESS_MAX_TEXT];
    ZelSocketAddressAsStr(&sa, buf, sizeof buf);
    return buf;
}

std::vector<std::string> Texts(const ZelHost *host)
{
    std::vector<std::string> out;
    for (ZelSizeT i = 0; i < ZelVector_ZelSocketAddressSize(host); ++i) out.push_back(Text(*ZelVector_ZelSocketAddressAt(host, i)));
    return out;
}

// ---- the resolver seam: fed answers, blocking names, and the real resolver for the rest ----

struct FakeNode {
    // Must stay the first member: FakeFree gets only the addrinfo pointer and casts it back to the
    // node. The address that ai_addr points to sits in the same block, so one delete releases
    // both.
    struct addrinfo info;
    struct sockaddr_storage storage;
};

struct Answer {
    // A value other than 0 wins: FakeLookup then returns it and ignores the records.
    int error = 0;
    std::vector<struct sockaddr_storage> records;
};

// The mutex guards answers, looked and lastHints, which worker threads write while the test thread
// reads them. The gate and the counter are used without it, since a lookup waiting at the gate
// must not keep others from recording themselves.
struct Resolver {
    std::mutex mutex;
    std::map<std::string, Answer> answers;
    // One entry per lookup, added as it begins, so a lookup still held at the gate is already
    // listed.
    std::vector<std::string> looked;
    struct addrinfo lastHints {};
    Gate gate;      // names beginning with "block" wait here
    Counter entered; // blocking lookups that began
};
// The lookup functions have the shape of getaddrinfo and freeaddrinfo, which leaves no room for a
// context pointer, so the running fixture's resolver is reached through this global. FakeLookup
// uses it unchecked; it has to be set for as long as a resolution can run.
Resolver *gResolver = nullptr;

struct sockaddr_storage Record(const char *socketAddressText)
{
    struct sockaddr_storage storage;
    std::memset(&storage, 0, sizeof storage);
    const ZelSocketAddress sa = Address(socketAddressText);
    ZelInt32 len = sizeof storage;
    EXPECT_NE(ZelSocketAddressGetSockaddr(&sa, reinterpret_cast<struct sockaddr *>(&storage), &len), nullptr);
    return storage;
}

// Builds a linked list in the order of the records; no records give a null list. The family is
// taken from each record, so one of a family the code cannot use, such as AF_UNIX, reaches it
// unchanged.
struct addrinfo *Chain(const std::vector<struct sockaddr_storage> &records)
{
    struct addrinfo *head = nullptr;
    // Holds the address of the pointer to fill next: first head, then each node's ai_next. The
    // first node therefore needs no special case.
    struct addrinfo **tail = &head;
    for (const auto &r : records) {
        auto *node = new FakeNode{};
        node->storage = r;
        node->info.ai_family = r.ss_family;
        node->info.ai_socktype = SOCK_RAW;
        node->info.ai_addr = reinterpret_cast<struct sockaddr *>(&node->storage);
        // The length is that of the whole storage, not of the record's own family. Code that reads
        // the list has to go by the family.
        node->info.ai_addrlen = sizeof node->storage;
        *tail = &node->info;
        tail = &node->info.ai_next;
    }
    return head;
}

// Runs on the calling thread or a pool worker. The name is recorded first, then the cases are
// tried in a fixed order: a blocking name, a fed answer, a name under "invalid", and last the
// machine's resolver. Whatever succeeds comes back as a list made by Chain, because FakeFree can
// release nothing else.
int FakeLookup(const char *name, const char *service, const struct addrinfo *hints, struct addrinfo **result)
{
    Answer answer;
    bool fed = false;
    {
        // The answer is copied out and the lock dropped before anything can block. If it were held
        // at the gate, a second blocking lookup could not even enter, and Lookups on the test
        // thread would hang.
        std::lock_guard<std::mutex> lock(gResolver->mutex);
        gResolver->looked.push_back(name);
        gResolver->lastHints = *hints;
        auto it = gResolver->answers.find(name);
        if (it != gResolver->answers.end()) {
            answer = it->second;
            fed = true;
        }
    }
    if (std::strncmp(name, "block", 5) == 0) {
        // Counted before the wait. A test that has seen entered reach n knows that n lookups have
        // begun and are held until it opens the gate.
        gResolver->entered.Add();
        EXPECT_TRUE(gResolver->gate.Wait());
        *result = Chain({Record("192.0.2.7:0")});
        return 0;
    }
    if (fed) {
        if (answer.error != 0) return answer.error;
        *result = Chain(answer.records);
        return 0;
    }
    // A name under "invalid" never resolves: answered here as a resolver would, since asking the
    // machine's resolver needs a network this machine may not reach (it then times out instead).
    const std::size_t length = std::strlen(name);
    // The length test keeps the pointer from starting before the text. "nosuchhost.invalid" has 18
    // characters, so the comparison begins at offset 10, while "invalid" alone has 7 and goes on
    // to the real resolver.
    if (length >= 8 && std::strcmp(name + length - 8, ".invalid") == 0) return EAI_NONAME;
    struct addrinfo *real = nullptr;
    const int error = getaddrinfo(name, service, hints, &real);
    if (error != 0) return error;
    // The platform's list has to go back to freeaddrinfo, whereas the code under test releases
    // with FakeFree. The addresses are therefore copied into nodes of our own and the original
    // list is freed here.
    std::vector<struct sockaddr_storage> copies;
    for (const struct addrinfo *ai = real; ai != nullptr; ai = ai->ai_next) {
        struct sockaddr_storage s;
        std::memset(&s, 0, sizeof s);
        std::memcpy(&s, ai->ai_addr, ai->ai_addrlen);
        copies.push_back(s);
    }
    freeaddrinfo(real);
    *result = Chain(copies);
    return 0;
}

void FakeFree(struct addrinfo *list)
{
    while (list != nullptr) {
        // Read before the delete, since the link lies in the node that is about to go.
        struct addrinfo *next = list->ai_next;
        delete reinterpret_cast<FakeNode *>(list);
        list = next;
    }
}

// Brings up what resolution stands on and installs the seam.
class HostFixture : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, but TearDown still runs. gResolver
    // is set before the seam is installed, so FakeLookup can never be called without it.
    void SetUp() override
    {
        ASSERT_TRUE(ZelTimeInitialize());
        ASSERT_TRUE(ZelThreadInitialize());
        ASSERT_TRUE(ZelMallocAllocatorInitialize());
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelTransportLogCategoriesInitialize());
        ASSERT_TRUE(ZelHostInitialize());
        gResolver = &resolver;
        ZelHostSetLookup_(FakeLookup, FakeFree);
    }
    void TearDown() override
    {
        resolver.gate.Open(); // nothing may stay blocked
        // Comes before the seam is restored because the lookup may be exchanged only while no
        // resolution runs, and the default service may still have workers until the module ends.
        // gResolver is cleared last of the three, when FakeLookup can no longer be reached.
        ZelHostUninitialize();
        ZelHostSetLookup_(nullptr, nullptr);
        gResolver = nullptr;
        ZelLogUninitialize();
        ZelMallocAllocatorUninitialize();
        ZelThreadUninitialize();
    }
    // Sets what FakeLookup answers for a name, replacing an earlier answer;
    // ResolverErrorsMapToStatuses relies on that to reuse one name for each error. With an error
    // given, the records play no part.
    void Feed(const std::string &name, std::vector<struct sockaddr_storage> records, int error = 0)
    {
        std::lock_guard<std::mutex> lock(resolver.mutex);
        resolver.answers[name] = Answer{error, std::move(records)};
    }
    // Counts the lookups begun for exactly this name; each comparison adds 0 or 1. A result of 0
    // is how tests show that a cancelled request or an IP literal never reached the resolver.
    int Lookups(const std::string &name)
    {
        std::lock_guard<std::mutex> lock(resolver.mutex);
        int n = 0;
        for (const auto &l : resolver.looked) n += l == name;
        return n;
    }
    Resolver resolver;
    ZelLedgerAllocator ledger;
};

// ---- synchronous resolution ----

using ZelHostResolve = HostFixture;

TEST(ZelHostStatus, TextsOfEveryStatusAndUndefinedBeyond)
{
    const char *expected[] = {"OK",         "BadResult", "NoAddrInFamily", "ServerTempFail", "ServerFail",
                              "BadFamily",  "NoAddresses", "UnknownHost",  "OtherFailure"};
    // Ties each text to the numeric value as well as to the name, so reordering the enumeration
    // shows up here. The checks below take the values just outside the range, 9 and -1, and one
    // far beyond it.
    for (int s = 0; s <= 8; ++s) EXPECT_STREQ(ZelHostStatusGetString(s), expected[s]) << s;
    EXPECT_STREQ(ZelHostStatusGetString(9), "Undefined");
    EXPECT_STREQ(ZelHostStatusGetString(-1), "Undefined");
    EXPECT_STREQ(ZelHostStatusGetString(1000), "Undefined");
}

TEST_F(ZelHostResolve, LocalhostGivesWhatTheSystemResolverGivesWithThePortAndAnInfoRecordEach)
{
    for (ZelInt32 family : {0, static_cast<ZelInt32>(ZEL_IPADDRESSFAMILY_IPV4)}) {
        struct addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        // The reference query must use the same hints that ZelHostConstruct passes on, which the
        // end of the loop verifies. Other flags or another socket type could give a different
        // number or order of records, and the lists would not compare.
        hints.ai_flags = family == 0 ? AI_ADDRCONFIG : 0;
        hints.ai_family = family;
        hints.ai_socktype = SOCK_RAW;
        struct addrinfo *reference = nullptr;
        ASSERT_EQ(getaddrinfo("localhost", nullptr, &hints, &reference), 0);
        std::vector<std::string> expected;
        for (const struct addrinfo *ai = reference; ai != nullptr; ai = ai->ai_next) {
            ZelSocketAddress sa;
            ASSERT_NE(ZelSocketAddressConstructFromSockaddr(&sa, ai->ai_addr), nullptr);
            // The reference query names no service, so its addresses carry port 0. The port is put
            // in by hand to match what ZelHostConstruct is expected to do.
            sa.port = 5060;
            expected.push_back(Text(sa));
        }
        freeaddrinfo(reference);

        ZelLogCapture cap("all@ZelTransport");
        ZelHost host;
        // Starts with a value the call must overwrite, so a status that is never written fails the
        // check. Failing cases start from OK for the same reason.
        ZelHostStatus status = ZEL_HOSTSTATUS_OtherFailure;
        ASSERT_EQ(ZelHostConstruct(&host, "localhost", 5060, family, ledger, &status), &host);
        EXPECT_EQ(status, ZEL_HOSTSTATUS_OK);
        EXPECT_EQ(Texts(&host), expected);
        EXPECT_NE(std::find(expected.begin(), expected.end(), "127.0.0.1:5060"), expected.end());
        EXPECT_EQ(cap.Count("ZelHostConstruct: localhost -> 127.0.0.1:5060"), 1u);
        ZelVector_ZelSocketAddressDestruct(&host);
        // The hints the resolver got.
        std::lock_guard<std::mutex> lock(resolver.mutex);
        EXPECT_EQ(resolver.lastHints.ai_flags, family == 0 ? AI_ADDRCONFIG : 0);
        EXPECT_EQ(resolver.lastHints.ai_family, family);
        EXPECT_EQ(resolver.lastHints.ai_socktype, SOCK_RAW);
    }
}

TEST_F(ZelHostResolve, AnUnknownNameGivesNullUnknownHostAndOnlyADebugRecord)
{
    ZelLogCapture cap("all@ZelTransport");
    ZelHost host;
    ZelHostStatus status = ZEL_HOSTSTATUS_OK;
    EXPECT_EQ(ZelHostConstruct(&host, "nosuchhost.invalid", 0, 0, ledger, &status), nullptr);
    EXPECT_EQ(status, ZEL_HOSTSTATUS_UnknownHost);
    // An unknown name is an ordinary outcome, so exactly one record is allowed and it must be of
    // debug level. Family 0, which asks for any family, is printed as "unknown (0)".
    ASSERT_EQ(cap.records.size(), 1u);
    EXPECT_EQ(cap.records[0].level, static_cast<ZelUint>(ZEL_LOGLEVEL_DEBUG));
    EXPECT_EQ(cap.records[0].message, std::string("ZelHostConstruct failed. (") + gai_strerror(EAI_NONAME) +
                                          ") name: nosuchhost.invalid family: unknown (0)");
    EXPECT_EQ(ZelHostConstruct(&host, "nosuchhost.invalid", 0, 0, ledger, nullptr), nullptr) << "status is optional";
}

TEST_F(ZelHostResolve, ResolverErrorsMapToStatuses)
{
    const struct {
        int error;
        ZelHostStatus status;
    } cases[] = {{EAI_ADDRFAMILY, ZEL_HOSTSTATUS_NoAddrInFamily}, {EAI_AGAIN, ZEL_HOSTSTATUS_ServerTempFail},
                 {EAI_FAIL, ZEL_HOSTSTATUS_ServerFail},           {EAI_FAMILY, ZEL_HOSTSTATUS_BadFamily},
                 {EAI_NODATA, ZEL_HOSTSTATUS_NoAddresses},        {EAI_NONAME, ZEL_HOSTSTATUS_UnknownHost},
                 {EAI_BADFLAGS, ZEL_HOSTSTATUS_OtherFailure},     {EAI_MEMORY, ZEL_HOSTSTATUS_OtherFailure},
                 {EAI_SERVICE, ZEL_HOSTSTATUS_OtherFailure},      {EAI_SYSTEM, ZEL_HOSTSTATUS_OtherFailure}};
    for (const auto &c : cases) {
        // No records are needed, as the error is returned first. The last four errors in the table
        // have no status of their own and share OtherFailure. The message prints the family's
        // number too, and 10 is the value of AF_INET6 on Linux.
        Feed("failing.test", {}, c.error);
        ZelLogCapture cap("all@ZelTransport");
        ZelHost host;
        ZelHostStatus status = ZEL_HOSTSTATUS_OK;
        EXPECT_EQ(ZelHostConstruct(&host, "failing.test", 0, ZEL_IPADDRESSFAMILY_IPV6, ledger, &status), nullptr);
        EXPECT_EQ(status, c.status) << c.error;
        EXPECT_EQ(cap.Count(std::string("ZelHostConstruct failed. (") + gai_strerror(c.error) +
                            ") name: failing.test family: IPv6 (10)"),
                  1u);
    }
}

TEST_F(ZelHostResolve, KeepsTheResolverOrderSkipsUnusableRecordsAndMayBeEmpty)
{
    struct sockaddr_storage unixRecord;
    std::memset(&unixRecord, 0, sizeof unixRecord);
    unixRecord.ss_family = AF_UNIX;
    // The records carry port 9 and the call asks for 80, so the expected texts show that the
    // caller's port replaces the resolver's. The AF_UNIX record stands in the middle to show that
    // skipping it neither ends the walk nor disturbs the order of the rest.
    Feed("mixed.test", {Record("[2001:db8::1]:9"), unixRecord, Record("192.0.2.1:9"), Record("[::1]:9")});
    ZelHost host;
    ZelHostStatus status = ZEL_HOSTSTATUS_OtherFailure;
    ASSERT_EQ(ZelHostConstruct(&host, "mixed.test", 80, 0, ledger, &status), &host);
    EXPECT_EQ(Texts(&host), (std::vector<std::string>{"[2001:db8::1]:80", "192.0.2.1:80", "[::1]:80"}));
    ZelVector_ZelSocketAddressDestruct(&host);

    Feed("unusable.test", {unixRecord});
    ASSERT_EQ(ZelHostConstruct(&host, "unusable.test", 80, 0, ledger, &status), &host);
    // Having no usable address is not an error: the caller gets a valid, empty host that it still
    // has to destruct.
    EXPECT_EQ(status, ZEL_HOSTSTATUS_OK);
    EXPECT_TRUE(ZelVector_ZelSocketAddressEmpty(&host));
    ZelVector_ZelSocketAddressDestruct(&host);
}

TEST_F(ZelHostResolve, AnAddressWithoutRoomIsSkippedAndNothingLeaks)
{
    Feed("three.test", {Record("192.0.2.1:0"), Record("192.0.2.2:0"), Record("192.0.2.3:0")});
    // The body runs again with a different allocation refused, and refusals() tells whether this
    // round had one. A refused allocation costs addresses but never the call, so the host is
    // always returned with status OK.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelHost host;
        ZelHostStatus status = ZEL_HOSTSTATUS_OtherFailure;
        ASSERT_EQ(ZelHostConstruct(&host, "three.test", 1, 0, l, &status), &host);
        EXPECT_EQ(status, ZEL_HOSTSTATUS_OK);
        const auto texts = Texts(&host);
        if (l.refusals() == 0) {
            EXPECT_EQ(texts, (std::vector<std::string>{"192.0.2.1:1", "192.0.2.2:1", "192.0.2.3:1"}));
        } else {
            // Only the upper bound is checked, since how many addresses are lost depends on which
            // growth of the vector was refused.
            EXPECT_LT(texts.size(), 3u);
        }
        ZelVector_ZelSocketAddressDestruct(&host);
    });
}

// Covers both forms of the text. A bare "fe80::1" is refused: split at its first colon it would
// leave ":1" as the port, which is not a number, so IPv6 addresses need brackets. 4294967297 is 2
// to the power of 32 plus 1 and would turn into port 1 if it were cut to 32 bits. An empty text
// still splits, into an empty name and port 0.
TEST_F(ZelHostResolve, SplitsNameAndPort)
{
    const struct {
        const char *text;
        bool ok;
        const char *name;
        ZelUint16 port;
    } cases[] = {
        {"[::1]:443", true, "::1", 443},
        {"[::1]", true, "::1", 0},
        {"[::1]:", true, "::1", 0},
        {"[::1", false, "", 0},
        {"[::1]x", false, "", 0},
        {"[::1]443", false, "", 0},
        {"fe80::1", false, "", 0},
        {"1.2.3.4:", true, "1.2.3.4", 0},
        {"1.2.3.4:5060", true, "1.2.3.4", 5060},
        {"example.test", true, "example.test", 0},
        {"example.test:65535", true, "example.test", 65535},
        {"example.test:65536", false, "", 0},  // refused, not reduced modulo 65536
        {"example.test:4294967297", false, "", 0},
        {"example.test:-1", false, "", 0},
        {"example.test:80x", false, "", 0},
        {"example.test:0", true, "example.test", 0},
        {"[example.test]:7", true, "example.test", 7},
        {"", true, "", 0},
    };
    for (const auto &c : cases) {
        ZelString name;
        // Neither 0 nor a port from the table, so a port that is left unwritten shows on success
        // and on failure alike.
        ZelUint16 port = 12345;
        const bool ok = ZelHostGetNameAndPort(&name, c.text, &port, ledger);
        EXPECT_EQ(ok, c.ok) << c.text;
        // The name is a constructed string only when the call succeeded. After a failure it must
        // be neither read nor destructed, while the port is still set to 0.
        if (ok) {
            EXPECT_STREQ(ZelStringCStr(&name), c.name) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
            ZelStringDestruct(&name);
        } else {
            EXPECT_EQ(port, 0) << c.text;
        }
    }
    ZelLogCapture cap("all@ZelTransport");
    // The text is well formed, so the only thing left to fail is the copy of the name.
    ledger.refuseAll();
    ZelString name;
    ZelUint16 port = 0;
    EXPECT_FALSE(ZelHostGetNameAndPort(&name, "example.test:80", &port, ledger));
    EXPECT_EQ(cap.Count("HostGetNameAndPort failed - construct host name string failed."), 1u);
}

TEST_F(ZelHostResolve, FromStringTakesIpLiteralsWithoutTheResolver)
{
    const struct {
        const char *text;
        const char *address;
    } cases[] = {{"10.0.0.1:5060", "10.0.0.1:5060"}, {"[2001:db8::1]:443", "[2001:db8::1]:443"}, {"::1", nullptr},
                 {"[::1]", "[::1]:0"}, {"192.0.2.9", "192.0.2.9:0"}};
    for (const auto &c : cases) {
        ZelHost host;
        ZelHostStatus status = ZEL_HOSTSTATUS_OtherFailure;
        ZelHost *result = ZelHostConstructFromString(&host, c.text, ledger, &status);
        if (c.address == nullptr) {
            EXPECT_EQ(result, nullptr) << c.text;
            // The status tells about resolver outcomes only, so a caller has to test the returned
            // pointer before it reads the status.
            EXPECT_EQ(status, ZEL_HOSTSTATUS_OtherFailure) << "a text that does not split leaves the status alone";
            continue;
        }
        ASSERT_EQ(result, &host) << c.text;
        EXPECT_EQ(status, ZEL_HOSTSTATUS_OK);
        EXPECT_EQ(Texts(&host), std::vector<std::string>{c.address});
        EXPECT_EQ(ZelVector_ZelSocketAddressAt(&host, 0)->scopeId, 0u);
        ZelVector_ZelSocketAddressDestruct(&host);
    }
    // Covers every case of the table at once: not one literal, with or without port or brackets,
    // caused a lookup. The "localhost:80" text below then shows that an ordinary name does take
    // that way.
    EXPECT_TRUE(resolver.looked.empty());

    ZelHost host;
    ZelHostStatus status = ZEL_HOSTSTATUS_OtherFailure;
    ASSERT_EQ(ZelHostConstructFromString(&host, "localhost:80", ledger, &status), &host);
    EXPECT_EQ(Lookups("localhost"), 1);
    EXPECT_EQ(Texts(&host), std::vector<std::string>{"127.0.0.1:80"});
    ZelVector_ZelSocketAddressDestruct(&host);
    EXPECT_EQ(ZelHostConstructFromString(&host, "nosuchhost.invalid", ledger, &status), nullptr);
    EXPECT_EQ(status, ZEL_HOSTSTATUS_UnknownHost);

    EXPECT_EQ(ZelHostConstructFromString(nullptr, "1.2.3.4", ledger, &status), nullptr);
    EXPECT_EQ(ZelHostConstructFromString(&host, nullptr, ledger, &status), nullptr);
    EXPECT_EQ(ZelHostConstructFromString(&host, "1.2.3.4", nullptr, &status), nullptr);
}

TEST_F(ZelHostResolve, ALiteralWithoutRoomGivesAnEmptyHostAndNothingLeaks)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelHost host;
        ZelHostStatus status = ZEL_HOSTSTATUS_OtherFailure;
        ZelHost *result = ZelHostConstructFromString(&host, "10.0.0.1:5060", l, &status);
        // Two allocations can be refused, with different results. Without the copy of the name
        // there is no host and the status is untouched; without room for the address the host
        // exists, is empty and has status OK.
        if (result == nullptr) {
            EXPECT_EQ(status, ZEL_HOSTSTATUS_OtherFailure); // the name copy was refused
            return;
        }
        EXPECT_EQ(status, ZEL_HOSTSTATUS_OK);
        EXPECT_LE(ZelVector_ZelSocketAddressSize(&host), 1u);
        ZelVector_ZelSocketAddressDestruct(&host);
    });
}

// ---- NAT64 prefixes ----

ZelIpAddressPrefix Prefix(const char *address, int length)
{
    ZelIpAddressPrefix p;
    std::memset(&p, 0, sizeof p);
    EXPECT_NE(ZelIpAddressConstructFromString(&p.address, address), nullptr) << address;
    p.prefixLength = length;
    return p;
}

std::string PrefixText(const ZelIpAddressPrefix &p)
{
    char buf[ZEL_IPADDRESS_MAX_TEXT];
    ZelIpAddressAsStr(&p.address, buf, sizeof buf);
    return std::string(buf) + "/" + std::to_string(p.prefixLength);
}

// The address the network's DNS64 synthesises for a well-known IPv4 address under a prefix.
ZelSocketAddress Synthesised(const ZelIpAddressPrefix &prefix, const char *ipv4)
{
    ZelIpAddress v4;
    EXPECT_NE(ZelIpAddressConstructFromString(&v4, ipv4), nullptr);
    ZelSocketAddress sa;
    std::memset(&sa, 0, sizeof sa);
    EXPECT_NE(ZelIpAddressConstructNat64(&sa.ip, &v4, &prefix), nullptr) << PrefixText(prefix);
    return sa;
}

// Runs the discovery on a host made of the given addresses and returns the prefixes as text. Each
// call also checks that the returned flag agrees with the vector being filled or empty.
std::vector<std::string> Nat64(const std::vector<ZelSocketAddress> &addresses, ZelAllocator *allocator, bool *found = nullptr)
{
    ZelHost host;
    ZelVector_ZelSocketAddressConstructRange(&host, addresses.data(), addresses.data() + addresses.size(), allocator);
    ZelVector_ZelIpAddressPrefix prefixes;
    ZelVector_ZelIpAddressPrefixConstruct(&prefixes, allocator);
    // Put into the output beforehand. If the function only appended, this entry would turn up in
    // the result and fail every caller's comparison.
    const ZelIpAddressPrefix stale = Prefix("2001:db8:dead::", 48);
    ZelVector_ZelIpAddressPrefixPushBack(&prefixes, &stale); // cleared first
    const bool any = ZelHostGetNat64Prefixes(&host, &prefixes);
    std::vector<std::string> out;
    for (ZelSizeT i = 0; i < ZelVector_ZelIpAddressPrefixSize(&prefixes); ++i) {
        out.push_back(PrefixText(*ZelVector_ZelIpAddressPrefixAt(&prefixes, i)));
    }
    EXPECT_EQ(any, !out.empty());
    if (found != nullptr) *found = any;
    ZelVector_ZelIpAddressPrefixDestruct(&prefixes);
    ZelVector_ZelSocketAddressDestruct(&host);
    return out;
}

// The network-specific prefixes of RFC 6052's examples and the well-known prefix.
const struct {
    const char *address;
    // The table has each prefix length RFC 6052 allows: 32, 40, 48, 56, 64 and 96. Two entries
    // share an address text and differ only in length, so a wrong length cannot pass unnoticed.
    int length;
} kPrefixes[] = {{"2001:db8::", 32},         {"2001:db8:100::", 40},      {"2001:db8:122::", 48},
                 {"2001:db8:122:300::", 56}, {"2001:db8:122:344::", 64}, {"2001:db8:122:344::", 96},
                 {"64:ff9b::", 96}};

TEST_F(ZelHostResolve, EachPrefixLengthIsFoundFromEitherWellKnownAddress)
{
    for (const auto &p : kPrefixes) {
        const ZelIpAddressPrefix prefix = Prefix(p.address, p.length);
        const std::string expected = PrefixText(prefix);
        const ZelSocketAddress a170 = Synthesised(prefix, "192.0.0.170");
        const ZelSocketAddress a171 = Synthesised(prefix, "192.0.0.171");
        EXPECT_EQ(Nat64({a170}, ledger), std::vector<std::string>{expected});
        EXPECT_EQ(Nat64({a171}, ledger), std::vector<std::string>{expected});
        EXPECT_EQ(Nat64({a170, a171}, ledger), std::vector<std::string>{expected}) << "one prefix, not two";
    }
    // Written out by hand: c000:aa is the bytes 192, 0, 0, 170, and c000:ab ends in 171. These
    // cases hold even if the helper that synthesises addresses changes.
    EXPECT_EQ(Nat64({Address("[64:ff9b::c000:aa]:0")}, ledger), std::vector<std::string>{"64:ff9b::/96"});
    EXPECT_EQ(Nat64({Address("[64:ff9b::c000:aa]:0"), Address("[64:ff9b::c000:ab]:0")}, ledger),
              std::vector<std::string>{"64:ff9b::/96"});
}

TEST_F(ZelHostResolve, AddressesWithoutAWellKnownAddressGiveNoPrefix)
{
    bool found = true;
    // Three near misses: the well-known address as plain IPv4, an IPv6 address without it, and one
    // that ends in c000:ac, which is 192.0.0.172.
    EXPECT_TRUE(Nat64({Address("192.0.0.170:0"), Address("[2001:db8::1]:0"), Address("[64:ff9b::c000:ac]:0")}, ledger, &found)
                    .empty());
    EXPECT_FALSE(found);
    // Under a 64-bit prefix the byte behind it must be 0.
    EXPECT_TRUE(Nat64({Address("[2001:db8:122:344:ffc0:0:aa00:0]:0")}, ledger).empty());
    EXPECT_TRUE(Nat64({}, ledger).empty());
}

TEST_F(ZelHostResolve, AnAmbiguousAddressGivesOnlyTheLengthALaterAddressConfirms)
{
    // 192.0.0.170 under /32 and 192.0.0.171 under /96 in one address.
    const ZelSocketAddress both = Address("[2001:db8:c000:aa::c000:ab]:0");
    EXPECT_TRUE(Nat64({both}, ledger).empty());
    // The /96 reading is confirmed by the same address with 192.0.0.170 in its last four bytes.
    EXPECT_EQ(Nat64({both, Address("[2001:db8:c000:aa::c000:aa]:0")}, ledger),
              std::vector<std::string>{"2001:db8:c000:aa::/96"});
    // The /32 reading by 192.0.0.171 in bytes 4 to 7 (the rest kept as it was).
    EXPECT_EQ(Nat64({both, Address("[2001:db8:c000:ab::c000:ab]:0")}, ledger),
              std::vector<std::string>{"2001:db8::c000:ab/32"});
    // Confirmation goes both ways: an ambiguous address confirmed by a later ambiguous one.
    EXPECT_EQ(Nat64({Address("[2001:db8:c000:aa::c000:aa]:0"), both}, ledger),
              std::vector<std::string>{"2001:db8:c000:aa::/96"});
    // The /32 case with the order reversed. The bytes behind the embedded address are part of what
    // is reported, which is why the prefix reads 2001:db8::c000:ab and not 2001:db8::.
    EXPECT_EQ(Nat64({Address("[2001:db8:c000:ab::c000:ab]:0"), both}, ledger),
              std::vector<std::string>{"2001:db8::c000:ab/32"});
}

TEST_F(ZelHostResolve, APrefixWithoutRoomIsDropped)
{
    const ZelIpAddressPrefix prefix = Prefix("64:ff9b::", 96);
    ZelHost host;
    ZelVector_ZelSocketAddressConstruct(&host, ledger);
    const ZelSocketAddress a = Synthesised(prefix, "192.0.0.170");
    ASSERT_TRUE(ZelVector_ZelSocketAddressPushBack(&host, &a));
    ZelVector_ZelIpAddressPrefix prefixes;
    ZelVector_ZelIpAddressPrefixConstruct(&prefixes, ledger);
    // Set only after the host has its address, so the next allocation is the one for the prefix.
    // With nothing stored the function must report false, and the same vector has to work again
    // once allocations succeed.
    ledger.refuseNth(1);
    EXPECT_FALSE(ZelHostGetNat64Prefixes(&host, &prefixes));
    EXPECT_TRUE(ZelVector_ZelIpAddressPrefixEmpty(&prefixes));
    ledger.refuseNone();
    EXPECT_TRUE(ZelHostGetNat64Prefixes(&host, &prefixes));
    ZelVector_ZelIpAddressPrefixDestruct(&prefixes);
    ZelVector_ZelSocketAddressDestruct(&host);
}

// ---- the resolver service ----

struct Delivery {
    // A copy of what one callback was given. The addresses are kept as text because the host lives
    // only as long as its request, which a test may destroy before it looks. reserved starts at
    // -1, so a 0 seen later must come from the callback.
    ZelHostRequest *request = nullptr;
    ZelHostStatus status = ZEL_HOSTSTATUS_OtherFailure;
    const ZelHost *host = nullptr;
    std::vector<std::string> addresses;
    std::string thread;
    ZelInt reserved = -1;
};

struct Deliveries {
    std::mutex mutex;
    std::vector<Delivery> list;
    Counter count;
    // Returns a copy made under the lock, so a test can walk it while workers may still be adding.
    std::vector<Delivery> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }
};

// The callback of all service tests, run on a worker thread. data points to a Deliveries on the
// test's stack, so a test must not return while a callback can still come; it ends the service
// first.
void Deliver(ZelHostRequest *request, void *data, ZelHostStatus status, ZelHost *host, ZelInt reserved)
{
    auto *d = static_cast<Deliveries *>(data);
    Delivery one;
    one.request = request;
    one.status = status;
    one.host = host;
    if (host != nullptr) one.addresses = Texts(host);
    one.thread = ZelThreadGetNameOrUnknown(ZelThreadGetCurrent());
    one.reserved = reserved;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->list.push_back(one);
    }
    // Raised after the entry is in the list. A test that has waited for a count of n finds at
    // least n entries.
    d->count.Add();
}

// Waits (bounded) until a cancellation has marked the request: from then on no callback of it
// can start, so a blocked resolution may be let go.
bool WaitCancelled(ZelHostRequest *r)
{
    // The flag is set by the cancelling thread, so it is read under the request's mutex. The
    // caller must still hold its reference, or the request could be gone between two polls.
    return zeltest::WaitUntil([r] {
        ZelMutexLock(&r->mutex);
        const bool cancelled = r->cancelled;
        ZelMutexUnlock(&r->mutex);
        return cancelled;
    });
}

class ThreadsZelHostService : public HostFixture {
protected:
    // TearDown does not end this service. A test that calls Started must destruct it itself, or
    // its workers would outlive the resolver they use.
    ZelHostService *Started(ZelUint workers)
    {
        EXPECT_EQ(ZelHostServiceConstruct(&service, workers, ledger), &service);
        EXPECT_TRUE(ZelHostServiceStart(&service));
        return &service;
    }
    ZelHostRequest *Initiated(const char *name, Deliveries *d, ZelInt32 family = ZEL_IPADDRESSFAMILY_IPV4)
    {
        // An invalid pointer that is never followed. Finding nullptr afterwards proves that the
        // creation wrote the output and did not merely leave it alone.
        ZelHost *host = reinterpret_cast<ZelHost *>(1);
        ZelHostRequest *r = ZelHostServiceCreateRequest(&service, name, 443, family, Deliver, d, &host);
        EXPECT_NE(r, nullptr);
        EXPECT_EQ(host, nullptr);
        EXPECT_TRUE(ZelHostRequestCanInitiate(r, false));
        // Some callers pass the text of a temporary string that is gone when this function
        // returns, while the resolution may begin much later. The request therefore cannot lean on
        // the caller's text.
        EXPECT_TRUE(ZelHostRequestInitiate(r));
        return r;
    }
    ZelHostService service;
};

TEST_F(ThreadsZelHostService, ResolvesOnAPoolWorkerAndCallsBackOnce)
{
    Started(2);
    Deliveries d;
    ZelHostRequest *ok = Initiated("localhost", &d);
    // Waiting here before the second request is made fixes the order of the list. With two
    // workers, both at once could finish either way round.
    ASSERT_TRUE(d.count.WaitFor(1));
    ZelHostRequest *unknown = Initiated("nosuchhost.invalid", &d);
    ASSERT_TRUE(d.count.WaitFor(2));
    // Ends the workers before the results are read. The requests outlive the service because the
    // test still holds the creator's reference, so ok->result can be looked at below.
    ZelHostServiceDestruct(&service);
    const auto list = d.Get();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].request, ok);
    EXPECT_EQ(list[0].status, ZEL_HOSTSTATUS_OK);
    EXPECT_EQ(list[0].host, &ok->result);
    EXPECT_EQ(list[0].addresses, std::vector<std::string>{"127.0.0.1:443"});
    // rfind with position 0 is a test for the beginning of the text. Which worker took the job is
    // left open, so only the pool's part of the thread name is compared.
    EXPECT_EQ(list[0].thread.rfind("HostServiceThreadPool-", 0), 0u) << list[0].thread;
    EXPECT_EQ(list[0].reserved, 0);
    EXPECT_EQ(list[1].request, unknown);
    EXPECT_EQ(list[1].status, ZEL_HOSTSTATUS_UnknownHost);
    EXPECT_EQ(list[1].host, nullptr);
    EXPECT_FALSE(ZelHostRequestCanInitiate(ok, false));
    ZelHostRequestDestroy(ok);
    ZelHostRequestDestroy(unknown);
}

TEST_F(ThreadsZelHostService, AnIpLiteralCompletesAtCreation)
{
    Started(1);
    ZelLogCapture cap("all@ZelTransport");
    Deliveries d;
    ZelHost *host = nullptr;
    // Asks for IPv6 with an IPv4 literal: the text alone decides and the family is not applied.
    // Such a request never calls back, which is why the cancellation below succeeds but reports
    // nothing delivered.
    ZelHostRequest *r = ZelHostServiceCreateRequest(&service, "10.0.0.1", 5060, ZEL_IPADDRESSFAMILY_IPV6, Deliver, &d, &host);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(host, &r->result);
    EXPECT_EQ(Texts(host), std::vector<std::string>{"10.0.0.1:5060"}) << "whatever the family asked for";
    EXPECT_EQ(cap.Count("Host request completed immediately for 10.0.0.1:5060"), 1u);
    EXPECT_FALSE(ZelHostRequestCanInitiate(r, true));
    EXPECT_FALSE(ZelHostRequestInitiate(r));
    EXPECT_EQ(cap.Count("HostRequestInitiate failed - initiate already done or not required for this request"), 1u);
    ZelBool delivered = true;
    EXPECT_TRUE(ZelHostRequestCancel(r, &delivered)); // nothing to wait for
    EXPECT_FALSE(delivered);
    ZelHostRequestDestroy(r);
    EXPECT_EQ(Lookups("10.0.0.1"), 0);
    EXPECT_EQ(d.count.Get(), 0);
    ZelHostServiceDestruct(&service);
}

TEST_F(ThreadsZelHostService, ARequestCancelledBeforeInitiateNeverCallsBack)
{
    Started(1);
    Deliveries d;
    ZelHost *host = nullptr;
    ZelHostRequest *r = ZelHostServiceCreateRequest(&service, "localhost", 1, 0, Deliver, &d, &host);
    ASSERT_NE(r, nullptr);
    ZelBool delivered = true;
    EXPECT_TRUE(ZelHostRequestCancel(r, &delivered));
    EXPECT_FALSE(delivered);
    EXPECT_FALSE(ZelHostRequestInitiate(r));
    // Only the first cancellation returns true, so a caller can tell whether it was the one that
    // gave the request up.
    EXPECT_FALSE(ZelHostRequestCancel(r, nullptr));
    ZelHostRequestDestroy(r);
    ZelHostServiceDestruct(&service);
    EXPECT_EQ(d.count.Get(), 0);
    EXPECT_EQ(Lookups("localhost"), 0);
}

TEST_F(ThreadsZelHostService, ARequestCancelledWhileQueuedIsDroppedByItsWorker)
{
    Started(1);
    Deliveries d;
    ZelHostRequest *blocking = Initiated("block-1", &d);
    // Makes sure the only worker is held in block-1 before the next request is queued, so that one
    // cannot have begun when it is cancelled.
    ASSERT_TRUE(resolver.entered.WaitFor(1));
    // A collector of its own, so the callback of the blocking request cannot be mistaken for one
    // of the cancelled request.
    Deliveries dq;
    ZelHostRequest *queued = Initiated("localhost", &dq);
    ZelBool delivered = true;
    EXPECT_TRUE(ZelHostRequestCancel(queued, &delivered)); // returns at once: the worker is busy
    EXPECT_FALSE(delivered);
    ZelHostRequestDestroy(queued); // the queued job still holds a reference
    resolver.gate.Open();
    ASSERT_TRUE(d.count.WaitFor(1));
    ZelHostServiceDestruct(&service); // the worker has taken and dropped the queued job by now
    EXPECT_EQ(dq.count.Get(), 0);
    EXPECT_EQ(Lookups("localhost"), 0) << "the cancelled request was never resolved";
    ZelHostRequestDestroy(blocking);
}

TEST_F(ThreadsZelHostService, ARequestCancelledWhileResolvingReturnsAtOnceAndNeverCallsBack)
{
    // A resolver that never answers (a name server that drops queries) must not hold up the
    // thread that gives the request up: it is often a socket or timer thread.
    Started(1);
    Deliveries d;
    ZelHostRequest *r = Initiated("block-1", &d);
    ASSERT_TRUE(resolver.entered.WaitFor(1));
    ZelBool delivered = true;
    EXPECT_TRUE(ZelHostRequestCancel(r, &delivered)) << "while the resolution is still blocked";
    EXPECT_FALSE(delivered);
    EXPECT_FALSE(ZelHostRequestCancel(r, nullptr));
    ZelHostRequestDestroy(r); // the worker still holds its reference
    // Opened only after the cancellation has returned. If cancelling waited for the resolution, it
    // would be waiting for a gate that nobody opens.
    resolver.gate.Open();
    ZelHostServiceDestruct(&service); // waits for the worker, which drops the answer
    EXPECT_EQ(d.count.Get(), 0);
    EXPECT_EQ(Lookups("block-1"), 1);
}

TEST_F(ThreadsZelHostService, ACancelAfterTheCallbackReportsItDelivered)
{
    Started(1);
    Deliveries d;
    ZelHostRequest *r = Initiated("localhost", &d);
    ASSERT_TRUE(d.count.WaitFor(1));
    ZelBool delivered = false;
    // The count is raised from inside the callback, so that callback may not have returned yet.
    // Cancel then waits for its end, and both ways it reports the request as delivered.
    EXPECT_TRUE(ZelHostRequestCancel(r, &delivered));
    EXPECT_TRUE(delivered);
    EXPECT_FALSE(ZelHostRequestCancel(r, &delivered));
    ZelHostRequestDestroy(r);
    ZelHostServiceDestruct(&service);
    EXPECT_EQ(d.count.Get(), 1);
}

TEST_F(ThreadsZelHostService, StopCancelsOutstandingRequestsAndRefusesNewOnes)
{
    Started(1);
    Deliveries d;
    std::vector<ZelHostRequest *> requests = {Initiated("block-1", &d)};
    ASSERT_TRUE(resolver.entered.WaitFor(1));
    requests.push_back(Initiated("localhost", &d));
    requests.push_back(Initiated("block-2", &d));

    std::atomic<int> stopped{-1};
    // Stop returns only when the workers have ended, and one of them is held at the gate. It needs
    // a thread of its own so that this one can open the gate.
    std::thread stopper([&] { stopped = ZelHostServiceStop(&service); });
    // Opening the gate earlier would let the first resolution finish and call back before Stop had
    // cancelled it.
    ASSERT_TRUE(WaitCancelled(requests[0]));
    resolver.gate.Open(); // the running resolution ends; its callback is suppressed
    stopper.join();
    EXPECT_EQ(stopped.load(), 1);
    EXPECT_EQ(d.count.Get(), 0);
    EXPECT_EQ(ZelThreadPoolGetNumThreads(&service.pool), 0u);
    for (ZelHostRequest *r : requests) EXPECT_FALSE(ZelHostRequestCancel(r, nullptr)) << "already cancelled by Stop";

    ZelLogCapture cap("all@ZelTransport");
    EXPECT_FALSE(ZelHostServiceStop(&service));
    EXPECT_EQ(cap.Count("HostServiceStop - host service already stopped"), 1u);
    EXPECT_FALSE(ZelHostServiceStart(&service));
    ZelHost *host = nullptr;
    // A stopped service still creates requests and refuses only to initiate them. The refused
    // request keeps its state, so it counts as one that could be initiated and still has to be
    // destroyed.
    ZelHostRequest *late = ZelHostServiceCreateRequest(&service, "localhost", 1, 0, Deliver, &d, &host);
    EXPECT_FALSE(ZelHostRequestInitiate(late));
    EXPECT_EQ(cap.Count("HostServiceNewRequest - host service not started or stopped, no new requests allowed"), 1u);
    EXPECT_EQ(cap.Count("HostRequestInitiate failed - could not add request to request list"), 1u);
    EXPECT_TRUE(ZelHostRequestCanInitiate(late, false));
    ZelHostRequestDestroy(late);
    for (ZelHostRequest *r : requests) ZelHostRequestDestroy(r);
    ZelHostServiceDestruct(&service);
    EXPECT_EQ(Lookups("localhost"), 0);
}

TEST_F(ThreadsZelHostService, AServiceNotStartedRefusesRequestsAndStopsTrivially)
{
    ASSERT_EQ(ZelHostServiceConstruct(&service, 0, ledger), &service);
    EXPECT_EQ(service.simultaneousRequests, 10u);
    ZelLogCapture cap("all@ZelTransport");
    Deliveries d;
    ZelHost *host = nullptr;
    ZelHostRequest *r = ZelHostServiceCreateRequest(&service, "localhost", 1, 0, Deliver, &d, &host);
    EXPECT_FALSE(ZelHostRequestInitiate(r));
    EXPECT_EQ(cap.Count("HostServiceNewRequest - host service not started or stopped, no new requests allowed"), 1u);
    ZelHostRequestDestroy(r);
    // With no workers and no requests there is nothing to wait for, and stopping succeeds even
    // though the service was never started.
    EXPECT_TRUE(ZelHostServiceStop(&service));
    ZelHostServiceDestruct(&service);

    // From here on the service is destructed. The calls below must be turned down on their
    // arguments alone, before they use anything in it.
    EXPECT_EQ(ZelHostServiceConstruct(nullptr, 1, ledger), nullptr);
    EXPECT_EQ(ZelHostServiceConstruct(&service, 1, nullptr), nullptr);
    EXPECT_FALSE(ZelHostServiceStart(nullptr));
    EXPECT_FALSE(ZelHostServiceStop(nullptr));
    ZelHostServiceDestruct(nullptr);
    EXPECT_EQ(ZelHostServiceCreateRequest(nullptr, "a", 1, 0, Deliver, &d, &host), nullptr);
    EXPECT_EQ(ZelHostServiceCreateRequest(&service, nullptr, 1, 0, Deliver, &d, &host), nullptr);
    EXPECT_EQ(ZelHostServiceCreateRequest(&service, "a", 1, 0, nullptr, &d, &host), nullptr);
    EXPECT_EQ(ZelHostServiceCreateRequest(&service, "a", 1, 0, Deliver, &d, nullptr), nullptr);
    EXPECT_FALSE(ZelHostRequestInitiate(nullptr));
    EXPECT_FALSE(ZelHostRequestCancel(nullptr, nullptr));
    EXPECT_FALSE(ZelHostRequestCanInitiate(nullptr, false));
    ZelHostRequestDestroy(nullptr);
}

// A request the pool's queue has no room for waits its turn instead of being refused: the
// initiation neither blocks nor fails, and once the workers are free every request is resolved,
// each name once. Requests for a name (port and family) whose resolution is under way or
// waiting share it: one look-up, each of them answered once.
TEST_F(ThreadsZelHostService, AFullQueueKeepsANewRequestWaitingAndLookUpsOfOneNameAreShared)
{
    Started(10);
    Deliveries d;
    std::vector<ZelHostRequest *> requests;
    for (int i = 0; i < 10; ++i) requests.push_back(Initiated(("block-run-" + std::to_string(i)).c_str(), &d));
    // All ten jobs must have left the queue before the next hundred are added. Any that still sat
    // there would take up places, and more requests than expected would have to wait.
    ASSERT_TRUE(resolver.entered.WaitFor(10));
    for (int i = 0; i < 100; ++i) requests.push_back(Initiated(("block-wait-" + std::to_string(i)).c_str(), &d));

    ZelLogCapture cap("all@ZelTransport");
    // Past the queue: each waits (no error), and the same name asked many times is one look-up.
    for (int i = 0; i < 5; ++i) requests.push_back(Initiated(("block-late-" + std::to_string(i)).c_str(), &d));
    for (int i = 0; i < 20; ++i) requests.push_back(Initiated("block-shared", &d));
    // The ten running and the hundred queued leave no room. Each of the five block-late names
    // waits, and so does the first block-shared, which makes six; the other 19 follow that one and
    // need no place of their own.
    EXPECT_EQ(cap.Count("waits for a resolver"), 6u);
    EXPECT_EQ(cap.Count("shares the resolution of"), 19u);
    EXPECT_EQ(cap.MessagesAtOrAbove(ZEL_LOGLEVEL_WARNING), "");
    EXPECT_EQ(d.count.Get(), 0);

    resolver.gate.Open();
    ASSERT_TRUE(d.count.WaitFor(int(requests.size())));
    EXPECT_EQ(d.count.Get(), int(requests.size()));
    // The count alone would also fit one request answered twice and another not at all. 135
    // deliveries for 135 different requests rule that out, although only 116 lookups were made.
    std::set<ZelHostRequest *> answered;
    for (const Delivery &one : d.Get()) answered.insert(one.request);
    EXPECT_EQ(answered.size(), requests.size()) << "each request answered once";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Lookups("block-late-" + std::to_string(i)), 1);
    EXPECT_EQ(Lookups("block-shared"), 1);
    for (ZelHostRequest *r : requests) ZelHostRequestDestroy(r);
    EXPECT_TRUE(ZelHostServiceStop(&service));
    ZelHostServiceDestruct(&service);
}

// Requests still waiting for a worker when the service stops are cancelled with the others:
// no callback comes of any, and nothing of them stays behind (the ledger checks the blocks).
TEST_F(ThreadsZelHostService, StopCancelsTheRequestsWaitingForAWorker)
{
    Started(10);
    Deliveries d;
    std::vector<ZelHostRequest *> requests;
    for (int i = 0; i < 10; ++i) requests.push_back(Initiated(("block-run-" + std::to_string(i)).c_str(), &d));
    ASSERT_TRUE(resolver.entered.WaitFor(10));
    for (int i = 0; i < 100; ++i) requests.push_back(Initiated(("block-wait-" + std::to_string(i)).c_str(), &d));
    // Beyond the full queue the first of these waits for a worker and the other two follow it, so
    // Stop has to reach requests that have no job in the pool.
    for (int i = 0; i < 3; ++i) requests.push_back(Initiated("block-late", &d));

    // Stop cancels every request at once, the running ones too, then waits for the workers: it
    // returns only after the resolutions end, and no callback comes of any of them.
    std::thread stopper([&] { EXPECT_TRUE(ZelHostServiceStop(&service)); });
    // Each request has to be marked while the gate is still closed. If Stop waited for one running
    // resolution before it went on to the next request, the later ones would never be marked and
    // this wait would run out.
    for (ZelHostRequest *r : requests) EXPECT_TRUE(WaitCancelled(r));
    resolver.gate.Open();
    stopper.join();
    EXPECT_EQ(d.count.Get(), 0);
    EXPECT_EQ(Lookups("block-late"), 0);
    for (ZelHostRequest *r : requests) ZelHostRequestDestroy(r);
    ZelHostServiceDestruct(&service);
}

// Feeds the DNS64 answer for the IPv4-only name and discovers the prefix through the service.
TEST_F(ThreadsZelHostService, Nat64PrefixesAreDiscoveredFromTheIpv4OnlyName)
{
    const ZelIpAddressPrefix prefix = Prefix("2001:db8:122:300::", 56);
    char a170[64], a171[64];
    const ZelSocketAddress s170 = Synthesised(prefix, "192.0.0.170");
    const ZelSocketAddress s171 = Synthesised(prefix, "192.0.0.171");
    ZelSocketAddressAsStr(&s170, a170, sizeof a170);
    ZelSocketAddressAsStr(&s171, a171, sizeof a171);
    Feed("ipv4only.arpa", {Record(a170), Record(a171)});

    Started(1);
    Deliveries d;
    ZelHostRequest *r = Initiated("ipv4only.arpa", &d, ZEL_IPADDRESSFAMILY_IPV6);
    ASSERT_TRUE(d.count.WaitFor(1));
    ASSERT_EQ(d.Get()[0].status, ZEL_HOSTSTATUS_OK);
    ZelVector_ZelIpAddressPrefix prefixes;
    ZelVector_ZelIpAddressPrefixConstruct(&prefixes, ledger);
    // Reads the result on the test's thread. The callback has already been made and the request is
    // not yet destroyed, so the host is complete and still there.
    EXPECT_TRUE(ZelHostGetNat64Prefixes(&r->result, &prefixes));
    ASSERT_EQ(ZelVector_ZelIpAddressPrefixSize(&prefixes), 1u);
    EXPECT_EQ(PrefixText(*ZelVector_ZelIpAddressPrefixAt(&prefixes, 0)), "2001:db8:122:300::/56");
    ZelVector_ZelIpAddressPrefixDestruct(&prefixes);
    {
        std::lock_guard<std::mutex> lock(resolver.mutex);
        EXPECT_EQ(resolver.lastHints.ai_family, AF_INET6);
        EXPECT_EQ(resolver.lastHints.ai_flags, 0);
    }
    ZelHostRequestDestroy(r);
    ZelHostServiceDestruct(&service);
}

// Every allocation from service construction to the callback refused in turn: each step fails
// cleanly, and once the request is out nothing stays behind.
TEST_F(ThreadsZelHostService, RefusedAllocationsLeaveNothingBehind)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        // Made anew in each round, unlike the fixture's member. The collector below is declared
        // after it but destroyed only when the body ends, after the service is destructed, so a
        // late callback still finds it.
        ZelHostService s;
        if (ZelHostServiceConstruct(&s, 1, l) == nullptr) return;
        Deliveries d;
        if (ZelHostServiceStart(&s)) {
            ZelHost *host = nullptr;
            ZelHostRequest *r = ZelHostServiceCreateRequest(&s, "localhost", 7, ZEL_IPADDRESSFAMILY_IPV4, Deliver, &d, &host);
            if (r != nullptr) {
                if (ZelHostRequestInitiate(r)) {
                    // Once a request was accepted its callback has to come, even when an
                    // allocation is refused afterwards. The status may then be a failure or
                    // addresses may be missing, so the content is compared only in a round without
                    // refusals.
                    EXPECT_TRUE(d.count.WaitFor(1));
                    const auto list = d.Get();
                    if (list.size() == 1 && list[0].status == ZEL_HOSTSTATUS_OK && l.refusals() == 0) {
                        EXPECT_EQ(list[0].addresses, std::vector<std::string>{"127.0.0.1:7"});
                    }
                }
                ZelHostRequestDestroy(r);
            }
        }
        ZelHostServiceDestruct(&s);
    });
}

TEST_F(ThreadsZelHostService, TheDefaultServiceIsMadeOnceAndEndsWithTheModule)
{
    ZelHostService *first = ZelHostServiceGetDefault();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ZelHostServiceGetDefault(), first);
    EXPECT_EQ(ZelThreadPoolGetNumThreads(&first->pool), 10u);
    EXPECT_EQ(first->allocator, ZelAllocatorGetDefault());
    Deliveries d;
    ZelHost *host = nullptr;
    ZelHostRequest *r = ZelHostServiceCreateRequest(first, "localhost", 80, ZEL_IPADDRESSFAMILY_IPV4, Deliver, &d, &host);
    ASSERT_TRUE(ZelHostRequestInitiate(r));
    ASSERT_TRUE(d.count.WaitFor(1));
    // Destroyed before the module ends, because the request was made by the service that ends with
    // it.
    ZelHostRequestDestroy(r);
    ZelHostUninitialize();
    EXPECT_EQ(ZelHostServiceGetDefault(), nullptr) << "no module, no service";
    // Brings the module back so that TearDown has something to end, and shows that a new default
    // service can be made after the first one is gone.
    ASSERT_TRUE(ZelHostInitialize());
    ASSERT_NE(ZelHostServiceGetDefault(), nullptr);
}

} // namespace
