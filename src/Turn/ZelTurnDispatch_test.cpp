// What a real server never sends, from a scripted one: ChannelData of wrong lengths or for
// channels that are not served, DATA and CONNECTION-ATTEMPT indications without their attributes
// or permission, and responses with attributes the client cannot accept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Turn/ZelTurnClient.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTurnScriptedServer.h"
#include "common/ZelVirtualClock.h"

namespace {

using zeltest::TurnScriptedServer;

// The library is initialised before a test body and shut down after it. Servers, clocks and
// ledgers are locals of the test body, so C++ destroys them before TearDown runs; a server kept as
// a fixture member would outlive the shutdown.
class TurnDispatchTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to build a
    // client on a library that did not start.
    void SetUp() override { ASSERT_TRUE(ZelTurnInitialize()); }
    void TearDown() override { ZelTurnUninitialize(); }
};

// Builds a ChannelData message: two bytes of channel number, two bytes of length, both with the
// high byte first, then the data. The length is a parameter of its own and is not taken from the
// data, so a row can make the header lie.
std::string ChannelData(ZelUint16 number, ZelUint16 length, const std::string &data)
{
    // ChannelData(0x4000, 5, "four") gives 40 00 00 05 and four letters: 8 bytes in all, of which
    // 4 are payload although the header claims 5. Braces are needed here, since they pick the
    // constructor that takes a list of characters.
    return std::string{char(number >> 8), char(number & 0xFF), char(length >> 8), char(length & 0xFF)} + data;
}

// Sends one crafted datagram per row into a single allocation and checks both sides of the
// outcome: what the owner hears and what the log says. A packet that is dropped must leave the
// allocation usable, because the later rows run on the same server.
TEST_F(TurnDispatchTest, ReceivedDataReachesTheOwnerOnlyWhenWellFormedAndServed)
{
    // The explicit size keeps the leading zero byte; built from the literal alone, the string
    // would end before it and be empty.
    const std::string indicationHeader("\x00\x17", 2);
    // Wraps attributes in a STUN header of 20 bytes: the type, the length, the magic cookie 21 12
    // A4 42 and a transaction id. The id must be exactly 12 characters, as "indication!!" is, or
    // the attributes would start at the wrong offset. The length field counts the attributes and
    // leaves out the header.
    auto indication = [&](const std::string &attributes) {
        std::string p = indicationHeader;
        p += char(attributes.size() >> 8);
        p += char(attributes.size() & 0xFF);
        p += std::string("\x21\x12\xA4\x42", 4) + "indication!!";
        return p + attributes;
    };
    const std::string data = TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_Data, "payload");
    // An empty delivered text means that the owner must hear nothing, and an empty log text that
    // the log is not checked. The strings are compared in full for events, so a changed wording in
    // the listener breaks these rows.
    const struct Row {
        const char *name;
        std::string packet;
        const char *delivered; // "" when dropped
        const char *log;       // "" when none is asked for
    } rows[] = {
        {"ChannelData with padding behind it", ChannelData(0x4000, 2, "hi\0\0"), "DataReceived(hi, channel)", ""},
        {"three bytes", std::string("\x40\x00\x00", 3), "", "Received non-stun packet has length 3, too short to be ChannelData message."},
        {"length beyond the datagram", ChannelData(0x4000, 5, "four"), "", "Received ChannelData message has length 8, but internal length field specifies 5."},
        {"unknown channel", ChannelData(0x4005, 1, "x"), "", "Received ChannelData for unknown channel 0x4005"},
        {"stopped channel's old number", ChannelData(0x4001, 1, "x"), "", "Received ChannelData for unknown channel 0x4001"},
        {"DATA from a permitted peer", indication(TurnScriptedServer::XorPeer("127.0.0.2", 9) + data), "DataReceived(payload, no channel)", ""},
        {"DATA without DATA", indication(TurnScriptedServer::XorPeer("127.0.0.2", 9)), "", "Received DATA indication did not include DATA attribute."},
        {"DATA without peer", indication(data), "", "Received DATA indication did not include XOR-PEER-ADDRESS attribute."},
        {"DATA from an unpermitted peer", indication(TurnScriptedServer::XorPeer("127.0.0.9", 9) + data), "",
         "Ignoring received DATA indication: no permission installed for XOR-PEER-ADDRESS 127.0.0.9:9"},
        {"DATA with an unknown required attribute", indication(data + TurnScriptedServer::Attribute(0x0030, "")), "",
         "Received DATA indication included unsupported non-optional attribute 0x0030"},
    };
    // One server serves the whole table, so its channels and permission are set up once and the
    // rows differ in the packet alone.
    TurnScriptedServer server;
    ASSERT_TRUE(server.built());
    ASSERT_TRUE(server.Allocate());
    // The rows depend on the order of these two calls: the first channel is the one reached as
    // 0x4000, the second the one known as 0x4001.
    ASSERT_TRUE(server.BindChannel("127.0.0.3:5000"));
    ASSERT_TRUE(server.BindChannel("127.0.0.4:5000"));
    // Stopping the second channel retires its number, so data for 0x4001 must be treated like data
    // for 0x4005, which was never bound. The first channel stays bound and keeps receiving.
    ASSERT_TRUE(ZelTurnChannelStop(&server.channels[1]));
    ZelVector_ZelIpAddress peers;
    ZelVector_ZelIpAddressConstruct(&peers, ZelAllocatorGetDefault());
    ZelIpAddress peer;
    ASSERT_NE(ZelIpAddressConstructFromString(&peer, "127.0.0.2"), nullptr);
    ASSERT_TRUE(ZelVector_ZelIpAddressPushBack(&peers, &peer));
    ASSERT_TRUE(ZelTurnAllocationAddPermissions(&server.allocation, &peers)); // stays Requested: never answered
    ZelVector_ZelIpAddressDestruct(&peers);
    // A check of the starting point: stopping the channel and asking for the permission have
    // reported nothing to the owner. Without it a stray event would be wiped by the clear below
    // and never be noticed.
    ASSERT_EQ(server.heard.events, (std::vector<std::string>{"StartComplete(true, 0)", "ChannelConnectComplete(true, 0)",
                                                             "ChannelConnectComplete(true, 0)"}));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The capture is made anew for each row, so a count of 1 refers to this row's packet and
        // not to a similar message from an earlier one.
        ZelLogCapture log("all@ZelTurn");
        server.heard.events.clear();
        // Inject has to succeed for the dropped packets as well: being dropped is the client's
        // decision about the content, and a failed Inject would make the empty event list below
        // meaningless.
        ASSERT_TRUE(server.Inject(row.packet));
        // An empty text has to become an empty list. A list holding one empty string would not
        // equal the events of a dropped packet.
        EXPECT_EQ(server.heard.events, std::string(row.delivered).empty() ? std::vector<std::string>{}
                                                                          : std::vector<std::string>{row.delivered});
        if (*row.log != '\0') {
            EXPECT_EQ(log.Count(row.log), 1u);
        }
    }
}

// Answers a fresh Allocate once per row and checks the single report that follows. Three answers
// end the start with a failure; the last one, a success that merely lacks its lifetime, is
// accepted with a default and logged.
TEST_F(TurnDispatchTest, ResponsesThatCannotBeAcceptedEndWhatAskedForThem)
{
    const std::string unknown = TurnScriptedServer::Attribute(0x0030, "");
    const std::string noCode = TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_Realm, "r");
    // STUN splits an error code into hundreds and remainder: the bytes 00 00 04 26 mean 4 * 100 +
    // 0x26, which is 438. The size of 4 is given because the string begins with zero bytes.
    const std::string stale = TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_ErrorCode, std::string("\0\0\x04\x26", 4) + "Stale");
    // The status in the report is the server's code where one could be read, as with 438, and 0
    // where the response itself was unusable, as with the missing ERROR-CODE.
    const struct Row {
        const char *name;
        ZelUint16 messageClass;
        std::string attributes;
        const char *reported;
        const char *log;
    } rows[] = {
        {"success with an unknown required attribute", ZEL_STUNMESSAGE_CLASS_SuccessResponse, unknown, "StartComplete(false, 0)",
         "Received allocation response included unsupported non-optional attribute 0x0030"},
        {"error without ERROR-CODE", ZEL_STUNMESSAGE_CLASS_ErrorResponse, noCode, "StartComplete(false, 0)",
         "Received STUN ALLOCATE error response with no error code attribute"},
        {"438 without a nonce", ZEL_STUNMESSAGE_CLASS_ErrorResponse, stale, "StartComplete(false, 438)",
         "Stale Nonce error response did not contain new nonce to use"},
        {"success without LIFETIME", ZEL_STUNMESSAGE_CLASS_SuccessResponse, "", "StartComplete(true, 0)",
         "Received ALLOCATE Success response did not include LIFETIME attribute; assuming 10 minutes."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ZelLogCapture log("all@ZelTurn");
        // The answer settles the start, so the next row needs a server and an allocation of its
        // own.
        TurnScriptedServer server;
        ASSERT_TRUE(server.built());
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(server.Answer(row.messageClass, row.attributes));
        // The comparison covers the whole list, so a second report for the same start would fail
        // the row too.
        EXPECT_EQ(server.heard.events, std::vector<std::string>{row.reported});
        EXPECT_EQ(log.Count(row.log), 1u);
    }
}

// Builds the attributes of a 401, with the code bytes 04 01 read as 4 * 100 + 1. An empty realm or
// nonce leaves that attribute out altogether instead of sending it empty, which is how the scripts
// below express a refusal that names neither.
std::string Unauthorized(const std::string &realm, const std::string &nonce)
{
    std::string a = TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_ErrorCode, std::string("\0\0\x04\x01", 4) + "Unauthorized");
    if (!realm.empty()) a += TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_Realm, realm);
    if (!nonce.empty()) a += TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_Nonce, nonce);
    return a;
}

// Builds the attributes of a 438 with its nonce. Unlike Unauthorized it adds the nonce attribute
// even for an empty string, so the case without a nonce has to be built by hand, as the test above
// does.
std::string StaleNonce(const std::string &nonce)
{
    return TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_ErrorCode, std::string("\0\0\x04\x26", 4) + "Stale Nonce") +
           TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_Nonce, nonce);
}

// A server that refuses every request the client sends, each time with the answer the row's
// script gives for the n-th refusal: the client sends a new request for the first 401 and the
// first 438 of a start only, whatever realm or nonce they name, and the start then ends.
TEST_F(TurnDispatchTest, RefusalsAreAnsweredWithOneNewRequestEachThenEndTheStart)
{
    using Script = std::string (*)(int);
    // The script gets the number of refusals already given, counting from 0. In the last row n = 0
    // is a 401 for realm-0, n = 1 a 438 and n = 2 a 401 for realm-2: the first two each draw a new
    // request, the third ends the start, so 3 requests are sent and realm-2 is reported. The
    // lambdas must not capture, or they would not convert to a function pointer.
    const struct Row {
        const char *name;
        Script refusal;
        std::size_t sent;     // requests in all
        const char *reported; // what the start ends with
    } rows[] = {
        {"a 401 naming a new realm and nonce each time", [](int n) { return Unauthorized("realm-" + std::to_string(n), "n" + std::to_string(n)); },
         2, "CredentialsRequired(realm-1)"},
        {"a 401 naming a new realm without a nonce", [](int n) { return Unauthorized("realm-" + std::to_string(n), ""); }, 2,
         "CredentialsRequired(realm-1)"},
        {"a 401 without a realm, then with one", [](int n) { return n == 0 ? Unauthorized("", "") : Unauthorized("r", "n"); }, 2,
         "CredentialsRequired(r)"},
        {"a 401, then 438s with a new nonce each", [](int n) { return n == 0 ? Unauthorized("r", "n0") : StaleNonce("s" + std::to_string(n)); },
         3, "StartComplete(false, 438)"},
        {"a 401, then a 438 with the same nonce", [](int n) { return n == 0 ? Unauthorized("r", "n0") : StaleNonce("n0"); }, 2,
         "StartComplete(false, 438)"},
        {"a 401, a 438, then 401s naming new realms",
         [](int n) { return n == 1 ? StaleNonce("s1") : Unauthorized("realm-" + std::to_string(n), "n" + std::to_string(n)); }, 3,
         "CredentialsRequired(realm-2)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TurnScriptedServer server;
        ASSERT_TRUE(server.built());
        // The credentials are stored before the start so that the client can answer the first 401
        // by itself. Without them it would ask its owner at once and the later refusals could not
        // be reached.
        ASSERT_TRUE(UpdateAllocationCredentials(&server.destination, "alice", "secret"));
        ASSERT_TRUE(server.Start());
        // Every new request is refused at once, up to far more than any start may send.
        std::size_t answered = 0;
        // The loop goes on while there is a request not yet answered, and stops when a refusal
        // draws no new one. The limit of 1000 turns a client that retries for ever into a failed
        // count instead of a test that hangs.
        while (answered < 1000 && server.SentCount() > answered) {
            ASSERT_TRUE(server.Answer(ZEL_STUNMESSAGE_CLASS_ErrorResponse, row.refusal(int(answered))));
            ++answered;
        }
        // No timers run in this test, so retransmissions do not add to the count, and it equals
        // the number of separate requests.
        EXPECT_EQ(server.SentCount(), row.sent);
        EXPECT_EQ(server.heard.events, std::vector<std::string>{row.reported});
    }
}

// The signed request that follows a 401 is its own transaction with its own 7.9 s: the start as
// a whole still ends 7.9 s after it began, with the timeout's status, and stops that request.
TEST_F(TurnDispatchTest, AStartEndsWithinItsBoundHoweverLateItsRefusalsCame)
{
    // Times are in nanoseconds, so one millisecond is 1000000. This also makes the steps of 1
    // below a single nanosecond, the smallest step the clock can take.
    constexpr ZelTime kMs = 1000000LL;
    // The clock is declared before the server and is therefore destroyed after it, so the server
    // has its clock to the end of its life.
    zeltest::VirtualClock clock;
    ZelLogCapture log("all@ZelTurn");
    TurnScriptedServer server;
    ASSERT_TRUE(server.built());
    ASSERT_TRUE(UpdateAllocationCredentials(&server.destination, "alice", "secret"));
    ASSERT_TRUE(server.Start());
    // The 401 comes after the first Allocate's last retransmission (at 6.3 s).
    clock.RunFor(server.timers(), 6400 * kMs);
    // The count includes the retransmissions sent so far, so later checks compare against this
    // value and not against a fixed number.
    const std::size_t first = server.SentCount();
    ASSERT_TRUE(server.Answer(ZEL_STUNMESSAGE_CLASS_ErrorResponse, Unauthorized("r", "n")));
    // Exactly one new message, the signed Allocate, must follow the 401. The check also proves
    // that a second transaction is running when the bound strikes, which is the situation under
    // test.
    ASSERT_EQ(server.SentCount(), first + 1);
    // 6400 ms and 1500 ms make 7900 ms, less one nanosecond: the last moment at which the start
    // must still be open. The signed request, sent at 6.4 s, would by its own limit run on until
    // 14.3 s.
    clock.RunFor(server.timers(), 1500 * kMs - 1);
    EXPECT_TRUE(server.heard.events.empty());
    EXPECT_EQ(ZelTurnAllocationGetState(&server.allocation), ZEL_TURNALLOCATIONSTATE_Allocating);
    // This nanosecond completes the 7.9 s. Checking directly before and after it pins the bound
    // exactly, where a longer run could not tell it from a slightly later end.
    clock.RunFor(server.timers(), 1);
    EXPECT_EQ(server.heard.events, std::vector<std::string>{"StartComplete(false, 13)"});
    EXPECT_EQ(ZelTurnAllocationGetState(&server.allocation), ZEL_TURNALLOCATIONSTATE_Closed);
    EXPECT_EQ(log.Count("not allocated within 7900 ms of its start: giving up"), 1u);
    // The stopped request is neither retransmitted nor reported again.
    const std::size_t sent = server.SentCount();
    // Ten more seconds lead to 17.9 s, beyond the 14.3 s at which the signed request would have
    // timed out by itself, so a transaction left running would show up here as a message or a
    // second report.
    clock.RunFor(server.timers(), 10000 * kMs);
    EXPECT_EQ(server.SentCount(), sent);
    EXPECT_EQ(server.heard.events.size(), 1u);
}

// Answered in time, the start's bound passes without effect; so does it while the allocation
// waits for the credentials its owner is asked for.
TEST_F(TurnDispatchTest, TheStartBoundLeavesAnAnsweredOrWaitingAllocationAlone)
{
    constexpr ZelTime kSecond = 1000000000LL;
    zeltest::VirtualClock clock;
    // Two servers stand for the two ways in which a start can be settled before its bound: one
    // with a granted Allocate, one waiting for its owner. The timers of each are driven separately
    // below.
    TurnScriptedServer allocated;
    ASSERT_TRUE(allocated.built());
    ASSERT_TRUE(allocated.Allocate());
    TurnScriptedServer waiting;
    ASSERT_TRUE(waiting.built());
    ASSERT_TRUE(waiting.Start());
    // No credentials have been stored for this server, so the 401 cannot be answered with a signed
    // request and becomes a question to the owner.
    ASSERT_TRUE(waiting.Answer(ZEL_STUNMESSAGE_CLASS_ErrorResponse, Unauthorized("r", "n")));
    // 20 s lies well past the bound of 7.9 s, yet far before the allocation's refresh, so no other
    // timer of the allocated server has a reason to change its state.
    clock.RunFor(allocated.timers(), 20 * kSecond);
    clock.RunFor(waiting.timers(), 20 * kSecond);
    EXPECT_EQ(allocated.heard.events, std::vector<std::string>{"StartComplete(true, 0)"});
    EXPECT_EQ(ZelTurnAllocationGetState(&allocated.allocation), ZEL_TURNALLOCATIONSTATE_Allocated);
    EXPECT_EQ(waiting.heard.events, std::vector<std::string>{"CredentialsRequired(r)"});
    EXPECT_EQ(ZelTurnAllocationGetState(&waiting.allocation), ZEL_TURNALLOCATIONSTATE_WaitingForCredentials);
    // Credentials given then start a new bound: an unanswered signed Allocate ends the start.
    ASSERT_TRUE(UpdateAllocationCredentials(&waiting.destination, "alice", "secret"));
    EXPECT_EQ(ZelTurnAllocationGetState(&waiting.allocation), ZEL_TURNALLOCATIONSTATE_Allocating);
    // 8 s is just over the bound counted from the new credentials. A bound still counted from the
    // first start would have ended the allocation during the wait before.
    clock.RunFor(waiting.timers(), 8 * kSecond);
    EXPECT_EQ(waiting.heard.events, (std::vector<std::string>{"CredentialsRequired(r)", "StartComplete(false, 13)"}));
}

// A channel and an explicit request for the same address share one permission entry. When the
// explicit request is refused, the entry must fall back to the state that the channel gives it;
// removing it would cut off a channel which is still in use.
TEST_F(TurnDispatchTest, ARefusedPermissionThatAChannelHoldsGoesBackToTheChannel)
{
    const std::string forbidden = TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_ErrorCode, std::string("\0\0\x04\x03", 4) + "Forbidden");
    const struct Row {
        const char *name;
        bool channelBound;
        ZelTurnPermissionState after;
    } rows[] = {
        {"bound channel", true, ZEL_TURNPERMISSIONSTATE_ChannelInstalled},
        {"channel still binding", false, ZEL_TURNPERMISSIONSTATE_ChannelPending},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TurnScriptedServer server;
        ASSERT_TRUE(server.built());
        ASSERT_TRUE(server.Allocate());
        ZelSocketAddress peer;
        ASSERT_NE(ZelSocketAddressConstructFromString(&peer, "127.0.0.3:5000"), nullptr);
        server.channels.emplace_back();
        // The channel is constructed by hand where other tests call BindChannel, because the
        // second row needs the ChannelBind to stay unanswered. The container's element is added
        // first, so that the channel is constructed in the place where it will stay.
        ASSERT_NE(ZelTurnChannelConstruct(&server.channels.back(), &server.allocation, &peer, nullptr), nullptr);
        if (row.channelBound) {
            ASSERT_TRUE(server.Answer(ZEL_STUNMESSAGE_CLASS_SuccessResponse, ""));
        }
        ZelVector_ZelIpAddress peers;
        ZelVector_ZelIpAddressConstruct(&peers, ZelAllocatorGetDefault());
        // The address comes from the channel's own peer, so that both requests meet in one entry.
        // The port of 5000 plays no part in it.
        ASSERT_TRUE(ZelVector_ZelIpAddressPushBack(&peers, &peer.ip));
        ASSERT_TRUE(ZelTurnAllocationAddPermissions(&server.allocation, &peers));
        ZelVector_ZelIpAddressDestruct(&peers);
        // In the second row two requests are out at this moment. The answer is for the
        // CreatePermission, the one sent last, as the report below confirms.
        ASSERT_TRUE(server.Answer(ZEL_STUNMESSAGE_CLASS_ErrorResponse, forbidden));
        EXPECT_EQ(server.heard.events.back(), "PermissionCreated(1, false)");
        ZelTurnPermissionState state;
        // That the lookup succeeds is half of the test: the refusal has left the entry in place.
        // The state is compared after it.
        ASSERT_TRUE(ZelTurnAllocationGetPermissionState(&server.allocation, &peer.ip, &state));
        EXPECT_EQ(state, row.after);
        // The channel's own release later finds its entry and removes it.
        ZelTurnChannelStop(&server.channels.back());
        // False means that no entry exists for the address. An entry which had kept a claim from
        // the refused request would outlive its channel and still be found here.
        EXPECT_FALSE(ZelTurnAllocationGetPermissionState(&server.allocation, &peer.ip, &state));
    }
}

// Follows two refreshes along one clock and refuses both. The refused ChannelBind ends just the
// channel, while the refused allocation refresh ends the allocation; the counts in between show
// that nothing goes out early or in addition.
TEST_F(TurnDispatchTest, RefreshesGoOutOnTimeAndTheirRefusalsEndWhatTheyRefreshed)
{
    constexpr ZelTime kSecond = 1000000000LL;
    const std::string forbidden = TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_ErrorCode, std::string("\0\0\x04\x03", 4) + "Forbidden");
    zeltest::VirtualClock clock;
    TurnScriptedServer server;
    ASSERT_TRUE(server.built());
    ASSERT_TRUE(server.Allocate());
    ASSERT_TRUE(server.BindChannel("127.0.0.3:5000"));
    // The Allocate and the first ChannelBind are already in this count, so the checks below see
    // the refreshes alone.
    const std::size_t sent = server.SentCount();

    // 240 s after its success the channel binds again; a 403 then closes it and frees its permission.
    clock.RunFor(server.timers(), 240 * kSecond - 1);
    EXPECT_EQ(server.SentCount(), sent);
    clock.RunFor(server.timers(), 1);
    ASSERT_EQ(server.SentCount(), sent + 1);
    // The type of a request has no class bits set, so its low byte is the method itself and can be
    // compared directly. A response would need the mask that SentMethod applies.
    EXPECT_EQ(ZelUint8(server.LastSent()[1]), 0x09); // ChannelBind
    ASSERT_TRUE(server.Answer(ZEL_STUNMESSAGE_CLASS_ErrorResponse, forbidden));
    EXPECT_EQ(server.heard.events.back(), "ChannelClosed(403)");
    EXPECT_EQ(ZelTurnChannelGetState(&server.channels.back()), ZEL_TURNCHANNELSTATE_Stopped);
    ZelIpAddress peer;
    ASSERT_NE(ZelIpAddressConstructFromString(&peer, "127.0.0.3"), nullptr);
    ZelTurnPermissionState state;
    // The permission came into being with the channel and had no other holder, so it has to go
    // when the channel is closed.
    EXPECT_FALSE(ZelTurnAllocationGetPermissionState(&server.allocation, &peer, &state));

    // The allocation's refresh follows its lifetime of 600 s: 540 s after the Allocate.
    clock.RunFor(server.timers(), 300 * kSecond - 1);
    EXPECT_EQ(server.SentCount(), sent + 1);
    clock.RunFor(server.timers(), 1);
    ASSERT_EQ(server.SentCount(), sent + 2);
    EXPECT_EQ(ZelUint8(server.LastSent()[1]), 0x04); // Refresh
    ASSERT_TRUE(server.Answer(ZEL_STUNMESSAGE_CLASS_ErrorResponse, forbidden));
    EXPECT_EQ(server.heard.events.back(), "Closed(403)");
    EXPECT_EQ(ZelTurnAllocationGetState(&server.allocation), ZEL_TURNALLOCATIONSTATE_Closed);
}

// Builds a CONNECTION-ID attribute from a number with the high byte first: 7 becomes 00 00 00 07.
// The rows rely on this order, since the log prints the id as 0x00000007.
std::string ConnectionId(ZelUint32 id)
{
    const char v[4] = {char(id >> 24), char(id >> 16), char(id >> 8), char(id)};
    return TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_ConnectionId, std::string(v, 4));
}

// Gives the method of the last message sent, whatever its class. The mask 0x3EEF clears the two
// class bits, 0x0100 and 0x0010, and the top two bits: a type of 0x010A, for example, gives
// 0x000A. A message must have been sent before.
ZelUint16 SentMethod(const TurnScriptedServer &server)
{
    const std::string &p = server.LastSent();
    // The bytes go through ZelUint8 first because char may be signed: a byte of 0x80 or more would
    // otherwise spread its sign over the upper bits of the result.
    return ZelUint16(((ZelUint8(p[0]) << 8) | ZelUint8(p[1])) & 0x3EEF);
}

// Answers a Connect in five ways. Just the response with exactly one usable CONNECTION-ID leads on
// to a ConnectionBind; the others stop the connection with one report, carrying the server's code
// for a refusal and 0 for an unusable success.
TEST_F(TurnDispatchTest, ConnectAnswersDecideWhetherARelayConnectionIsBound)
{
    const std::string unknown = TurnScriptedServer::Attribute(0x0030, "");
    const std::string forbidden = TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_ErrorCode, std::string("\0\0\x04\x03", 4) + "Forbidden");
    const struct Row {
        const char *name;
        ZelUint16 messageClass;
        std::string attributes;
        std::vector<std::string> reported;
        const char *log;
    } rows[] = {
        {"one CONNECTION-ID", ZEL_STUNMESSAGE_CLASS_SuccessResponse, ConnectionId(7), {"ConnectionConnectComplete(true, 0)"},
         "Successful TURN ConnectionBind for TCP connection 0x00000007"},
        {"no CONNECTION-ID", ZEL_STUNMESSAGE_CLASS_SuccessResponse, "", {"ConnectionConnectComplete(false, 0)"},
         "Received CONNECT response did not include CONNECTION-ID attribute"},
        {"two CONNECTION-IDs", ZEL_STUNMESSAGE_CLASS_SuccessResponse, ConnectionId(7) + ConnectionId(8), {"ConnectionConnectComplete(false, 0)"},
         "Received CONNECT response included duplicate CONNECTION-ID attribute"},
        {"an unknown required attribute", ZEL_STUNMESSAGE_CLASS_SuccessResponse, ConnectionId(7) + unknown,
         {"ConnectionConnectComplete(false, 0)"}, "Received CONNECT response included unsupported non-optional attribute 0x0030"},
        {"a refusal", ZEL_STUNMESSAGE_CLASS_ErrorResponse, forbidden, {"ConnectionConnectComplete(false, 403)"},
         "Received error response to CONNECT: 403 Forbidden"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ZelLogCapture log("all@ZelTurn");
        TurnScriptedServer server(ZelAllocatorGetDefault(), 6);
        ASSERT_TRUE(server.built());
        ASSERT_TRUE(server.Allocate());
        // Drops the report of the finished Allocate, so that the list compared at the end holds
        // the connection's events alone.
        server.heard.events.clear();
        ZelSocketAddress peer;
        ASSERT_NE(ZelSocketAddressConstructFromString(&peer, "127.0.0.7:80"), nullptr);
        server.connections.emplace_back();
        ASSERT_NE(ZelTurnConnectionConstruct(&server.connections.back(), &server.allocation, &peer, nullptr), nullptr);
        ZelTurnConnection *c = &server.connections.back();
        EXPECT_EQ(SentMethod(server), ZEL_STUNMESSAGE_METHOD_Connect);
        EXPECT_EQ(ZelTurnConnectionGetState(c), ZEL_TURNCONNECTIONSTATE_Requesting);
        const ZelGatherBuffer b = {"x", 1};
        // Data offered before the connection is bound must be refused and not queued. The attempt
        // is logged once and must not disturb the Connect which is still out.
        EXPECT_FALSE(ZelTurnConnectionSendMsg(c, &b, 1));
        EXPECT_EQ(log.Count("Not sending data on TURN connection in state 1"), 1u);
        ASSERT_TRUE(server.Answer(row.messageClass, row.attributes));
        // Each row has at least one report, so the first element may be read. Its text decides
        // which path the test follows, and a new row with a successful outcome has to use exactly
        // this string.
        if (row.reported[0] == "ConnectionConnectComplete(true, 0)") {
            // The data connection opened at once and carries the ConnectionBind.
            EXPECT_EQ(SentMethod(server), ZEL_STUNMESSAGE_METHOD_ConnectionBind);
            EXPECT_EQ(ZelTurnConnectionGetState(c), ZEL_TURNCONNECTIONSTATE_Binding);
            // The second answer is for the ConnectionBind, not the Connect. The success is
            // reported after this step, so the owner is never told of a connection that has an id
            // but is not yet bound.
            ASSERT_TRUE(server.Answer(ZEL_STUNMESSAGE_CLASS_SuccessResponse, ""));
            EXPECT_EQ(ZelTurnConnectionGetState(c), ZEL_TURNCONNECTIONSTATE_Connected);
        } else {
            EXPECT_EQ(ZelTurnConnectionGetState(c), ZEL_TURNCONNECTIONSTATE_Stopped);
        }
        EXPECT_EQ(server.heard.events, row.reported);
        EXPECT_EQ(log.Count(row.log), 1u);
    }
}

// A connection may be constructed before its allocation is started; it then waits without sending.
// When the Allocate is refused, the waiting connection has to be failed too, or its owner would
// wait for ever.
TEST_F(TurnDispatchTest, ConnectionsWaitingForTheAllocationFailWithIt)
{
    TurnScriptedServer server(ZelAllocatorGetDefault(), 6);
    ASSERT_TRUE(server.built());
    ZelSocketAddress peer;
    ASSERT_NE(ZelSocketAddressConstructFromString(&peer, "127.0.0.7:80"), nullptr);
    server.connections.emplace_back();
    ASSERT_NE(ZelTurnConnectionConstruct(&server.connections.back(), &server.allocation, &peer, nullptr), nullptr);
    EXPECT_EQ(ZelTurnConnectionGetState(&server.connections.back()), ZEL_TURNCONNECTIONSTATE_Waiting);
    ASSERT_TRUE(server.Start());
    // The code bytes 04 56 mean 4 * 100 + 0x56, which is 486.
    const std::string quota = TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_ErrorCode, std::string("\0\0\x04\x56", 4) + "Quota");
    ASSERT_TRUE(server.Answer(ZEL_STUNMESSAGE_CLASS_ErrorResponse, quota));
    // The order matters: the owner hears of the allocation first and then of the connection. The
    // connection does not repeat the server's 486 but reports 437, since its own request never
    // reached the server.
    EXPECT_EQ(server.heard.events, (std::vector<std::string>{"StartComplete(false, 486)", "ConnectionConnectComplete(false, 437)"}));
    EXPECT_EQ(ZelTurnConnectionGetState(&server.connections.back()), ZEL_TURNCONNECTIONSTATE_Stopped);
}

// Injects ConnectionAttempt indications into an established allocation. A complete one is answered
// with a ConnectionBind, and the owner is asked after that has succeeded; an incomplete one is
// logged and causes no message at all.
TEST_F(TurnDispatchTest, ConnectionAttemptsAreBoundAndOfferedOrDroppedWhenIncomplete)
{
    const std::string header("\x00\x1c", 2); // ConnectionAttempt indication
    // The same layout as a DATA indication with another type. The text "attempt!!!!!" fills the 12
    // bytes of the transaction id and must keep that size.
    auto attempt = [&](const std::string &attributes) {
        std::string p = header;
        p += char(attributes.size() >> 8);
        p += char(attributes.size() & 0xFF);
        p += std::string("\x21\x12\xA4\x42", 4) + "attempt!!!!!";
        return p + attributes;
    };
    // The rejected row still expects the log line of a successful ConnectionBind, because the
    // owner's decision comes after the binding. In the rows with an empty report list the owner is
    // not asked, so their accept value has no effect on the events.
    const struct Row {
        const char *name;
        std::string packet;
        bool accept;
        std::vector<std::string> reported; // after the ConnectionBind's success, when one is sent
        const char *log;
    } rows[] = {
        {"accepted", attempt(TurnScriptedServer::XorPeer("127.0.0.8", 4000) + ConnectionId(9)), true, {"NewConnection(accepted)"},
         "Received CONNECTION-ATTEMPT indication from 127.0.0.8:4000, creating data channel"},
        {"rejected", attempt(TurnScriptedServer::XorPeer("127.0.0.8", 4000) + ConnectionId(9)), false, {"NewConnection(rejected)"},
         "Successful TURN ConnectionBind for TCP connection 0x00000009"},
        {"without attributes", attempt(""), false, {}, "Received CONNECTION-ATTEMPT indication did not include XOR-PEER-ADDRESS attribute."},
        {"without CONNECTION-ID", attempt(TurnScriptedServer::XorPeer("127.0.0.8", 4000)), false, {},
         "Received CONNECTION-ATTEMPT indication did not include CONNECTION-ID attribute."},
        {"with an unknown required attribute", attempt(TurnScriptedServer::XorPeer("127.0.0.8", 4000) + ConnectionId(9) + TurnScriptedServer::Attribute(0x0030, "")),
         false, {}, "Received CONNECTION-ATTEMPT indication included unsupported non-optional attribute 0x0030"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ZelLogCapture log("all@ZelTurn");
        TurnScriptedServer server(ZelAllocatorGetDefault(), 6);
        ASSERT_TRUE(server.built());
        ASSERT_TRUE(server.Allocate());
        server.heard.events.clear();
        // The answer of the owner's callback has to be set before the packet goes in, as the
        // callback runs inside the later Answer call.
        server.heard.acceptConnections = row.accept;
        const std::size_t sent = server.SentCount();
        ASSERT_TRUE(server.Inject(row.packet));
        // An empty list marks the dropped indications. For these the unchanged count is the proof
        // that no ConnectionBind was tried with a missing id or peer.
        if (!row.reported.empty()) {
            ASSERT_EQ(server.SentCount(), sent + 1);
            EXPECT_EQ(SentMethod(server), ZEL_STUNMESSAGE_METHOD_ConnectionBind);
            EXPECT_TRUE(server.heard.events.empty()) << "the owner hears only of a bound connection";
            ASSERT_TRUE(server.Answer(ZEL_STUNMESSAGE_CLASS_SuccessResponse, ""));
        } else {
            EXPECT_EQ(server.SentCount(), sent);
        }
        EXPECT_EQ(server.heard.events, row.reported);
        EXPECT_EQ(log.Count(row.log), 1u);
        if (row.accept) {
            // The listener keeps the accepted connection, which is what makes it outlast the
            // callback. The absence of the warning below shows that the client noticed the kept
            // reference.
            ASSERT_EQ(server.heard.kept.size(), 1u);
            EXPECT_EQ(ZelTurnConnectionGetState(&server.heard.kept[0]), ZEL_TURNCONNECTIONSTATE_Connected);
            EXPECT_EQ(ZelTurnConnectionGetId(&server.heard.kept[0]), 9u);
            EXPECT_EQ(log.Count("Turn newConnection callback did not save reference to accepted connection"), 0u);
        }
    }
}

// Runs the path from building the server to a bound peer connection again and again while the
// ledger refuses allocations, so that the cleanup after a failure is exercised at many different
// points.
TEST_F(TurnDispatchTest, RefusedAllocationsLeaveNoPeerConnectionBehind)
{
    // The length is written out here: 0x0014 is 20, made up of 12 bytes for the peer attribute
    // with its IPv4 address and 8 for the CONNECTION-ID. Changing the attributes means changing
    // this number as well.
    const std::string attempt = std::string("\x00\x1c\x00\x14\x21\x12\xA4\x42", 8) + "attempt!!!!!" +
                                TurnScriptedServer::XorPeer("127.0.0.8", 4000) + ConnectionId(9);
    // Also where the Allocate's answer was lost to memory: the attempt then waits on an allocation
    // that never becomes established, and must still go with it.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TurnScriptedServer server(ledger, 6);
        if (!server.built() || !server.Allocate()) return;
        server.heard.acceptConnections = true;
        const std::size_t sent = server.SentCount();
        // If nothing was sent for the attempt, there is no ConnectionBind to answer, and answering
        // would address an older request. Leaving here still destroys the server with whatever it
        // holds.
        if (!server.Inject(attempt) || server.SentCount() == sent) return;
        server.Answer(ZEL_STUNMESSAGE_CLASS_SuccessResponse, "");
    });
    // A guard against a test that passes without doing its work: had the rounds ended after a
    // handful of refusals, the later steps would hardly have been tried.
    EXPECT_GT(rounds, 8u);
}

// A CONNECTION-ATTEMPT that comes while the Allocate is still out waits for its answer: refused,
// the attempt ends with the allocation; granted, the peer's data connection opens (no Connect is
// sent for it). Either way nothing is left once the allocation goes.
TEST_F(TurnDispatchTest, AConnectionAttemptBeforeTheAllocateIsAnsweredLeavesNothingBehind)
{
    const std::string attempt = std::string("\x00\x1c\x00\x14\x21\x12\xA4\x42", 8) + "attempt!!!!!" +
                                TurnScriptedServer::XorPeer("127.0.0.8", 4000) + ConnectionId(9);
    const std::string forbidden = TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_ErrorCode, std::string("\0\0\x04\x03", 4) + "Forbidden");
    const struct Row {
        const char *name;
        ZelUint16 messageClass;
        std::string attributes;
    } rows[] = {
        {"refused", ZEL_STUNMESSAGE_CLASS_ErrorResponse, forbidden},
        {"granted", ZEL_STUNMESSAGE_CLASS_SuccessResponse, TurnScriptedServer::Lifetime(600)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The ledger lives outside the inner block, so the server and its connections are gone by
        // the time the outstanding memory is counted.
        ZelLedgerAllocator ledger;
        {
            TurnScriptedServer server(ledger, 6);
            ASSERT_TRUE(server.built());
            server.heard.acceptConnections = true;
            ASSERT_TRUE(server.Start());
            // Comparing the full text of the last message, transaction id included, shows below
            // that the attempt has caused no new request, without relying on a count.
            const std::string allocate = server.LastSent();
            ASSERT_TRUE(server.Inject(attempt));
            ASSERT_EQ(server.LastSent(), allocate); // nothing for the attempt before the answer
            ASSERT_TRUE(server.Answer(row.messageClass, row.attributes));
            // No Connect goes out for a connection the peer started.
            EXPECT_NE(static_cast<ZelUint8>(server.LastSent()[1]), 0x0A);
        }
        // Both outcomes must come to zero: the refused attempt has no connection to release, and
        // the granted one leaves with its data connection half bound.
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

// Lets one of the two requests of a connection go unanswered. A timed out Connect is reported with
// the status 13, a timed out ConnectionBind with 0, and in both cases the owner hears of it once
// and the connection stops.
TEST_F(TurnDispatchTest, UnansweredConnectAndConnectionBindEndTheirConnections)
{
    constexpr ZelTime kSecond = 1000000000LL;
    const struct Row {
        const char *name;
        bool answerConnect; /* then the ConnectionBind goes unanswered */
        const char *reported;
    } rows[] = {
        {"Connect", false, "ConnectionConnectComplete(false, 13)"},
        {"ConnectionBind", true, "ConnectionConnectComplete(false, 0)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        zeltest::VirtualClock clock;
        TurnScriptedServer server(ZelAllocatorGetDefault(), 6);
        ASSERT_TRUE(server.built());
        ASSERT_TRUE(server.Allocate());
        server.heard.events.clear();
        ZelSocketAddress peer;
        ASSERT_NE(ZelSocketAddressConstructFromString(&peer, "127.0.0.7:80"), nullptr);
        server.connections.emplace_back();
        ASSERT_NE(ZelTurnConnectionConstruct(&server.connections.back(), &server.allocation, &peer, nullptr), nullptr);
        if (row.answerConnect) {
            ASSERT_TRUE(server.Answer(ZEL_STUNMESSAGE_CLASS_SuccessResponse, ConnectionId(7)));
            // Makes sure that the second row really has moved on to the ConnectionBind; otherwise
            // it would repeat the first row's timeout under another name.
            ASSERT_EQ(ZelTurnConnectionGetState(&server.connections.back()), ZEL_TURNCONNECTIONSTATE_Binding);
        }
        // Past every retransmission of the request.
        clock.RunFor(server.timers(), 60 * kSecond);
        EXPECT_EQ(server.heard.events, std::vector<std::string>{row.reported});
        EXPECT_EQ(ZelTurnConnectionGetState(&server.connections.back()), ZEL_TURNCONNECTIONSTATE_Stopped);
    }
}

// An allocation the server refused has let its client go: a channel asked of it afterwards is
// refused, and nothing of the gone client is touched.
TEST_F(TurnDispatchTest, AChannelAskedOfARefusedAllocationIsRefused)
{
    const std::string forbidden = TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_ErrorCode, std::string("\0\0\x04\x03", 4) + "Forbidden");
    const std::string noCode = TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_Realm, "r");
    const std::string unknown = TurnScriptedServer::Attribute(0x0030, "");
    const struct Row {
        const char *name;
        ZelUint16 messageClass;
        std::string attributes;
    } rows[] = {
        {"403", ZEL_STUNMESSAGE_CLASS_ErrorResponse, forbidden},
        {"error without ERROR-CODE", ZEL_STUNMESSAGE_CLASS_ErrorResponse, noCode},
        {"success with an unknown required attribute", ZEL_STUNMESSAGE_CLASS_SuccessResponse, unknown},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ZelLogCapture log("all@ZelTurn");
        TurnScriptedServer server;
        ASSERT_TRUE(server.built());
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(server.Answer(row.messageClass, row.attributes));
        ASSERT_EQ(server.heard.events.size(), 1u);
        // A search limited to position 0 tests for a prefix. The status after it differs between
        // the rows, 403 for the first and none from the server for the others, so it is left open
        // and printed on failure.
        EXPECT_EQ(server.heard.events.front().rfind("StartComplete(false", 0), 0u) << server.heard.events.front();
        const std::size_t sent = server.SentCount();
        ZelSocketAddress peer;
        ASSERT_NE(ZelSocketAddressConstructFromString(&peer, "127.0.0.2:9"), nullptr);
        // The construction is expected to fail, so this channel never comes to life and must not
        // be destructed.
        ZelTurnChannel channel;
        EXPECT_EQ(ZelTurnChannelConstruct(&channel, &server.allocation, &peer, nullptr), nullptr);
        // The refusal has to come before any message is built: an unchanged count shows that no
        // ChannelBind went out for an allocation that has ended.
        EXPECT_EQ(server.SentCount(), sent);
        EXPECT_EQ(log.Count("Cannot create TURN channel when allocation is stopping/stopped"), 1u);
    }
}

} // namespace

namespace {

// A channel whose ChannelBind is still out when its allocation closes, released only after the
// allocation has let its client go: the request goes with the allocation, so nothing of it is
// retransmitted or reported into the released channel, and nothing is left behind.
TEST_F(TurnDispatchTest, AChannelBindStillOutGoesWithItsClosedAllocation)
{
    constexpr ZelTime kSecond = 1000000000LL;
    const struct Row {
        const char *name;
        bool deallocate; // stopped with a deallocating Refresh, which the server grants
        std::vector<std::string> reported;
    } rows[] = {
        {"stopped at once", false, {"ChannelConnectComplete(false, 17)"}},
        {"deallocated", true, {"ChannelConnectComplete(false, 17)", "Closed(0)"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        zeltest::VirtualClock clock;
        ZelLedgerAllocator ledger;
        {
            TurnScriptedServer server(ledger);
            ASSERT_TRUE(server.built());
            ASSERT_TRUE(server.Allocate());
            server.heard.events.clear();
            ZelSocketAddress peer;
            ASSERT_NE(ZelSocketAddressConstructFromString(&peer, "127.0.0.3:5000"), nullptr);
            // The channel is a local and is not put into the server's list, so the test itself
            // decides when it is released: after the allocation has closed.
            ZelTurnChannel channel;
            ASSERT_NE(ZelTurnChannelConstruct(&channel, &server.allocation, &peer, nullptr), nullptr);
            ASSERT_EQ(SentMethod(server), ZEL_STUNMESSAGE_METHOD_ChannelBind);
            if (row.deallocate) {
                // This stop is not complete on return. The allocation closes when the Refresh with
                // a lifetime of 0 has been answered, and the ChannelBind is still unanswered all
                // that time.
                ZelTurnAllocationStop(&server.allocation);
                ASSERT_EQ(SentMethod(server), ZEL_STUNMESSAGE_METHOD_Refresh);
                ASSERT_TRUE(server.Answer(ZEL_STUNMESSAGE_CLASS_SuccessResponse, TurnScriptedServer::Lifetime(0)));
            } else {
                ZelTurnAllocationStopNow(&server.allocation);
            }
            ASSERT_EQ(ZelTurnAllocationGetState(&server.allocation), ZEL_TURNALLOCATIONSTATE_Closed);
            // The order of closing first and releasing second is the point of the test. From here
            // on, a ChannelBind transaction still alive would hold a reference to a channel that
            // no longer exists.
            ZelTurnChannelDestruct(&channel);
            const std::size_t sent = server.SentCount();
            // 5 s is long enough for a live request to have been retransmitted, so a surviving
            // ChannelBind would already raise the count here.
            clock.RunFor(server.timers(), 5 * kSecond);
            EXPECT_EQ(server.SentCount(), sent); // no retransmission of the ChannelBind
            // Past the request's last retransmission, then the client stops: no report of it.
            clock.RunFor(server.timers(), 60 * kSecond);
            // The client is stopped explicitly while the server's event list can still be read. A
            // report made during the stop would otherwise come in the destructor, too late for the
            // checks below.
            ZelTurnClientStop(&server.client);
            EXPECT_EQ(server.SentCount(), sent);
            EXPECT_EQ(server.heard.events, row.reported);
        }
        // Read after the inner block, when server and client are gone, so whatever remains was
        // left by the closed allocation or the late release.
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

// A relay connection whose ConnectionBind failed keeps its data connection (the owner may still
// release it later). When the allocation closes first, that data connection is closed with it:
// released afterwards, the connection leaves nothing behind.
TEST_F(TurnDispatchTest, AStoppedConnectionsDataConnectionClosesWithItsAllocation)
{
    constexpr ZelTime kSecond = 1000000000LL;
    const std::string forbidden = TurnScriptedServer::Attribute(ZEL_STUNATTRIBUTETYPE_ErrorCode, std::string("\0\0\x04\x03", 4) + "Forbidden");
    const struct Row {
        const char *name;
        bool answerBind; // refused; else left unanswered until it times out
        const char *reported;
    } rows[] = {
        {"ConnectionBind refused", true, "ConnectionConnectComplete(false, 403)"},
        {"ConnectionBind unanswered", false, "ConnectionConnectComplete(false, 0)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        zeltest::VirtualClock clock;
        ZelLedgerAllocator ledger;
        {
            TurnScriptedServer server(ledger, 6);
            ASSERT_TRUE(server.built());
            ASSERT_TRUE(server.Allocate());
            server.heard.events.clear();
            ZelSocketAddress peer;
            ASSERT_NE(ZelSocketAddressConstructFromString(&peer, "127.0.0.7:80"), nullptr);
            // A local connection, so that its release can be placed after the closing of the
            // allocation.
            ZelTurnConnection connection;
            ASSERT_NE(ZelTurnConnectionConstruct(&connection, &server.allocation, &peer, nullptr), nullptr);
            ASSERT_TRUE(server.Answer(ZEL_STUNMESSAGE_CLASS_SuccessResponse, ConnectionId(7)));
            ASSERT_EQ(SentMethod(server), ZEL_STUNMESSAGE_METHOD_ConnectionBind);
            // The else belongs to the outer if, because the gtest macro is already a complete if
            // and else by itself.
            if (row.answerBind) ASSERT_TRUE(server.Answer(ZEL_STUNMESSAGE_CLASS_ErrorResponse, forbidden));
            else clock.RunFor(server.timers(), 60 * kSecond);
            // The connection must have stopped before the allocation is closed. If it were still
            // binding, the close would end it along another path, and this case would not be
            // tested.
            ASSERT_EQ(ZelTurnConnectionGetState(&connection), ZEL_TURNCONNECTIONSTATE_Stopped);
            EXPECT_EQ(server.heard.events, std::vector<std::string>{row.reported});
            // Closing has to reach a connection which is already stopped and has made its report;
            // skipping it as finished would leave its data connection open.
            ZelTurnAllocationStopNow(&server.allocation);
            ASSERT_EQ(ZelTurnAllocationGetState(&server.allocation), ZEL_TURNALLOCATIONSTATE_Closed);
            ZelTurnConnectionDestruct(&connection);
        }
        // Zero here covers the data connection's memory as well as the connection's own, both
        // taken from the ledger handed to the server.
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

} // namespace
