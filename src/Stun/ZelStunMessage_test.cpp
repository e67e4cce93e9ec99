// STUN messages: the RFC 5769 samples, every check of the decoder with its text, error responses
// made from malformed requests, building and encoding every attribute kind, MESSAGE-INTEGRITY and
// FINGERPRINT, and clean failure when memory runs out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Crypto/ZelMd5.h"
#include "Os/ZelLog.h"
#include "Stun/ZelStunMessage.h"
#include "Stun/ZelStunModule.h"
#include "Transport/ZelSocketAddress.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelStunVectors.h"

namespace {

using zeltest::stun::Bytes;
using zeltest::stun::Hex;

// The module is brought up and taken down around each test. ASSERT in SetUp skips the test body
// when initialization fails, but gtest still calls TearDown.
class StunMessageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelStunInitialize()); }
    void TearDown() override { ZelStunUninitialize(); }
};

// A packet decoded for the length of a test; everything checked against the ledger at the end.
struct Decoded {
    // Declared first so that it is destroyed last, after the destructor below has released the
    // message and the packet. It converts to the ZelAllocator pointer that the library calls take.
    ZelLedgerAllocator ledger;
    ZelDataBuffer packet{};
    ZelStunMessage msg{};
    // Null when the packet was dropped; in that case msg holds nothing to destruct. Otherwise it
    // is non-null, even when what was built is an error response and not the decoded packet, so
    // tests look at isErrorResponse as well.
    ZelStunMessage *result = nullptr;
    ZelBool isErrorResponse = false;

    // EXPECT is used because gtest's fatal assertions cannot be used in a constructor. Tests
    // therefore check result themselves before they read msg.
    Decoded(const Bytes &bytes, bool requireCookie = true)
    {
        EXPECT_TRUE(zeltest::stun::FillBuffer(&packet, bytes, ledger));
        result = ZelStunMessageConstructFromBuffer(&msg, &packet, requireCookie, &isErrorResponse, ledger);
    }
    ~Decoded()
    {
        if (result != nullptr) ZelStunMessageDestruct(&msg);
        ZelDataBufferDestruct(&packet);
    }
    const ZelStunAttribute *Find(ZelStunAttributeType t) const { return ZelStunMessageFindAttribute(&msg, t); }
    std::string Value(ZelStunAttributeType t) const
    {
        const ZelStunAttribute *a = Find(t);
        return a == nullptr ? "<none>" : std::string(reinterpret_cast<const char *>(a->value.data), a->value.length);
    }
};

std::string Reason(const ZelStunErrorCode *e)
{
    return std::string(reinterpret_cast<const char *>(e->reason.data), e->reason.length);
}

std::string AddressText(const ZelSocketAddress *sa)
{
    char text[ZEL_SOCKETADDRESS_MAX_TEXT];
    ZelSocketAddressAsStr(sa, text, sizeof text);
    return text;
}

// Long-term credentials sign with the 16-byte MD5 of "username:realm:password", whereas short-term
// ones use the password bytes directly. Only the 2.4 sample needs this key.
Bytes LongTermKey()
{
    const std::string input = std::string(zeltest::stun::kLongTermUsername) + ":" + zeltest::stun::kLongTermRealm + ":" +
                              zeltest::stun::kLongTermPassword;
    ZelMd5 md5;
    ZelMd5Construct(&md5);
    ZelMd5Update(&md5, input.data(), input.size());
    Bytes key(ZEL_MD5_DIGEST_SIZE);
    ZelMd5Final(&md5, key.data());
    ZelMd5Destruct(&md5);
    return key;
}

// Each sample is decoded as it stands and then once more with a single bit changed. The 2.4 sample
// has no FINGERPRINT, so both fingerprint calls are expected to return false for it.
TEST_F(StunMessageTest, Rfc5769SamplesDecodeWithTheCookieRequiredAndTheirIntegrityAndFingerprintVerify)
{
    const Bytes longTermKey = LongTermKey();
    const std::string shortTerm = zeltest::stun::kRequestPassword;
    struct Row {
        const char *name;
        Bytes bytes;
        Bytes key;
        ZelUint16 cls;
        bool fingerprint;
        // Null for the requests, which skips the address comparison below.
        const char *mapped;
    } rows[] = {
        {"2.1 request", zeltest::stun::Rfc5769Request(), Bytes(shortTerm.begin(), shortTerm.end()),
         ZEL_STUNMESSAGE_CLASS_Request, true, nullptr},
        {"2.2 IPv4 response", zeltest::stun::Rfc5769ResponseIpv4(), Bytes(shortTerm.begin(), shortTerm.end()),
         ZEL_STUNMESSAGE_CLASS_SuccessResponse, true, "192.0.2.1:32853"},
        {"2.3 IPv6 response", zeltest::stun::Rfc5769ResponseIpv6(), Bytes(shortTerm.begin(), shortTerm.end()),
         ZEL_STUNMESSAGE_CLASS_SuccessResponse, true, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"},
        {"2.4 long-term request", zeltest::stun::Rfc5769LongTermRequest(), longTermKey, ZEL_STUNMESSAGE_CLASS_Request,
         false, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Decoded d(row.bytes);
        ASSERT_NE(d.result, nullptr);
        EXPECT_FALSE(d.isErrorResponse);
        EXPECT_EQ(ZelStunMessageGetClass(&d.msg), row.cls);
        EXPECT_EQ(ZelStunMessageGetMethod(&d.msg), ZEL_STUNMESSAGE_METHOD_Binding);
        EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(&d.msg, &d.packet, row.key.data(), row.key.size(), false));
        const Bytes wrong = Hex("00 11 22");
        // The last argument accepts unsigned error responses. It is true here to show that it does
        // not excuse a signature that is present and wrong.
        EXPECT_FALSE(ZelStunMessageCheckMessageIntegrity(&d.msg, &d.packet, wrong.data(), wrong.size(), true));
        EXPECT_EQ(ZelStunMessageHasFingerprint(&d.msg), row.fingerprint);
        EXPECT_EQ(ZelStunMessageCheckFingerprint(&d.msg, &d.packet), row.fingerprint);
        if (row.mapped != nullptr) {
            const ZelStunAttribute *a = d.Find(ZEL_STUNATTRIBUTETYPE_XorMappedAddress);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(AddressText(ZelStunAttributeGetAddress(a)), row.mapped);
        }
        // Every byte counts: one flipped bit in the body fails both checks.
        Bytes bent = row.bytes;
        // Byte 24 is the first value byte of the first attribute: 20 bytes of message header, then
        // 4 of attribute header. Types and lengths stay intact, so the packet still decodes and
        // only the checks can notice the change.
        bent[24] ^= 0x01;
        Decoded b(bent);
        ASSERT_NE(b.result, nullptr);
        EXPECT_FALSE(ZelStunMessageCheckMessageIntegrity(&b.msg, &b.packet, row.key.data(), row.key.size(), false));
        EXPECT_FALSE(ZelStunMessageCheckFingerprint(&b.msg, &b.packet));
    }
    Decoded request(zeltest::stun::Rfc5769Request());
    EXPECT_EQ(request.Value(ZEL_STUNATTRIBUTETYPE_Username), "evtj:h6vY");
    EXPECT_EQ(request.Value(ZEL_STUNATTRIBUTETYPE_Software), "STUN test client");
    EXPECT_EQ(*ZelStunAttributeGetUint32(request.Find(ZEL_STUNATTRIBUTETYPE_Priority)), 0x6e0001ffu);
    EXPECT_EQ(*ZelStunAttributeGetUint64(request.Find(ZEL_STUNATTRIBUTETYPE_IceControlled)), 0x932ff9b151263b36ull);
    char id[ZEL_STUN_TRANSACTION_ID_TEXT_SIZE];
    // The 16 bytes print as four groups of 8 hex digits with three dashes: 4 * 8 + 3 = 35
    // characters, terminator not counted. The first group is the cookie.
    EXPECT_EQ(ZelStunMessagePrintTransactionId(&request.msg.transactionId, id, sizeof id), 35u);
    EXPECT_STREQ(id, "2112a442-b7e7a701-bc34d686-fa87dfae");
    char shortText[9];
    // A short buffer gets what fits, here 8 digits and the terminator, while the return value is
    // still the full length of 35. A caller can detect truncation by comparing it with the buffer
    // size.
    EXPECT_EQ(ZelStunMessagePrintTransactionId(&request.msg.transactionId, shortText, sizeof shortText), 35u);
    EXPECT_STREQ(shortText, "2112a442");
}

// A Binding request or success response carrying one attribute (type, value) after the header.
Bytes WithAttribute(ZelUint16 messageType, ZelUint16 type, const Bytes &value, bool pad = true)
{
    // The 20-byte header: type and length, both filled in below, then the cookie and a fixed
    // 12-byte id that the tests can compare against.
    Bytes b = Hex("00 00 00 00 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c");
    b[0] = static_cast<ZelUint8>(messageType >> 8);
    b[1] = static_cast<ZelUint8>(messageType);
    b.push_back(static_cast<ZelUint8>(type >> 8));
    b.push_back(static_cast<ZelUint8>(type));
    // The attribute's own length counts the value without its padding, so a 3-byte value is
    // written as 3 even though it takes up 4 bytes.
    b.push_back(static_cast<ZelUint8>(value.size() >> 8));
    b.push_back(static_cast<ZelUint8>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    while (pad && b.size() % 4 != 0) b.push_back(0);
    // The message length leaves out the header but includes attribute headers and padding. A
    // 3-byte value gives 4 + 3 + 1 = 8; a 5-byte one with pad set to false gives 9.
    const size_t length = b.size() - 20;
    b[2] = static_cast<ZelUint8>(length >> 8);
    b[3] = static_cast<ZelUint8>(length);
    return b;
}

// The same bad attribute is sent twice, as a Binding request (0x0001) and as a Binding success
// response (0x0101). A request is answered with a 400 carrying the decoder's text; a response must
// not be answered, so nothing is built for it.
TEST_F(StunMessageTest, EveryDecoderCheckTurnsAMalformedRequestIntoAnErrorResponseAndDropsAMalformedResponse)
{
    // Each value breaks one rule. In ERROR-CODE the third byte is the class and the fourth the
    // number: classes 7 and 2 lie outside 3 to 6, and 0x64 is 100, one above the largest number,
    // 99. CHANNEL-NUMBER, REQUESTED-TRANSPORT and EVEN-PORT are refused at 2, 1 and 2 bytes
    // although their numbers would fit.
    struct Row {
        ZelUint16 type;
        const char *value;
        const char *text;
    } rows[] = {
        {ZEL_STUNATTRIBUTETYPE_MappedAddress, "00 01 00", "Address attribute too short"},
        {ZEL_STUNATTRIBUTETYPE_XorMappedAddress, "00 01 12 34 01 02 03 04 05 06 07 08", "Wrong length for IPv4 address"},
        {ZEL_STUNATTRIBUTETYPE_XorPeerAddress, "00 02 12 34 01 02 03 04", "Wrong length for IPv6 address"},
        {ZEL_STUNATTRIBUTETYPE_AlternateServer, "00 03 12 34 01 02 03 04", "Unknown address family"},
        {ZEL_STUNATTRIBUTETYPE_ErrorCode, "00 00 04", "Error-code attribute too short"},
        {ZEL_STUNATTRIBUTETYPE_ErrorCode, "00 00 07 00", "Error code class out of range"},
        {ZEL_STUNATTRIBUTETYPE_ErrorCode, "00 00 02 00", "Error code class out of range"},
        {ZEL_STUNATTRIBUTETYPE_ErrorCode, "00 00 04 64", "Error code number out of range"},
        {ZEL_STUNATTRIBUTETYPE_UnknownAttributes, "00 01 00", "Bad attribute type list"},
        {ZEL_STUNATTRIBUTETYPE_ChannelNumber, "40 00", "Unsigned 16-bit integer attribute has wrong length"},
        {ZEL_STUNATTRIBUTETYPE_Lifetime, "00 00 02", "Unsigned 32-bit integer attribute has wrong length"},
        {ZEL_STUNATTRIBUTETYPE_RequestedTransport, "11", "Unsigned 8-bit integer attribute has wrong length"},
        {ZEL_STUNATTRIBUTETYPE_EvenPort, "80 00", "Boolean attribute has wrong length"},
        {ZEL_STUNATTRIBUTETYPE_UseCandidate, "00", "Contentless attribute has content"},
        {ZEL_STUNATTRIBUTETYPE_IceControlling, "00 00 00 00", "Unsigned 64-bit integer attribute has wrong length"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // A new capture for each row, since two rows share the text "Error code class out of
        // range" and a common capture would count their lines together. It spans both decodes
        // below, whose log lines differ only in their endings.
        ZelLogCapture log("debug@ZelStun");
        {
            Decoded d(WithAttribute(0x0001, row.type, Hex(row.value)));
            ASSERT_NE(d.result, nullptr);
            EXPECT_TRUE(d.isErrorResponse);
            // msg now holds the reply and not the request: the class is replaced, while method and
            // transaction id are kept so that the sender can match it to what it sent.
            EXPECT_EQ(ZelStunMessageGetClass(&d.msg), ZEL_STUNMESSAGE_CLASS_ErrorResponse);
            EXPECT_EQ(ZelStunMessageGetMethod(&d.msg), ZEL_STUNMESSAGE_METHOD_Binding);
            EXPECT_EQ(zeltest::stun::BufferBytes(&d.msg.transactionId), Hex("21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c"));
            // The ERROR-CODE is the only attribute; nothing of the malformed request is carried
            // over. This is also what allows begin to be read as the error code.
            ASSERT_EQ(ZelVector_ZelStunAttributeSize(&d.msg.attributes), 1u);
            const ZelStunErrorCode *e = ZelStunAttributeGetErrorCode(d.msg.attributes.begin);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->code, 400);
            EXPECT_EQ(Reason(e), row.text);
        }
        EXPECT_EQ(log.Count(std::string("Error parsing STUN message: 400 ") + row.text + ".  Constructing error response."), 1u);
        {
            Decoded d(WithAttribute(0x0101, row.type, Hex(row.value)));
            EXPECT_EQ(d.result, nullptr);
        }
        EXPECT_EQ(log.Count(std::string("Error parsing STUN message: 400 ") + row.text + ".  Not constructing error response."), 1u);
    }
    // The framing checks of the attribute walk.
    struct Framing {
        // In both packets the header length matches the bytes present, 2 and 6, so the fault is
        // found in the attribute walk and not earlier. The first ends inside the 4-byte attribute
        // header; the second announces a 4-byte value and has only 2.
        Bytes bytes;
        const char *text;
    } framing[] = {
        {Hex("00 01 00 02 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c 00 06"), "Packet too short"},
        {Hex("00 01 00 06 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c 00 06 00 04 61 62"),
         "Packet too short for message length"},
    };
    for (const Framing &f : framing) {
        SCOPED_TRACE(f.text);
        Decoded d(f.bytes);
        ASSERT_NE(d.result, nullptr);
        ASSERT_TRUE(d.isErrorResponse);
        EXPECT_EQ(Reason(ZelStunAttributeGetErrorCode(d.msg.attributes.begin)), f.text);
    }
}

// Packets that fail the first header checks give a null result with no error response, because
// there is no reason to believe the sender speaks STUN. The later blocks hold input that looks
// unusual but must decode.
TEST_F(StunMessageTest, WhatIsNotStunGivesNothingAndTheEdgesOfTheLengthDecode)
{
    const Bytes binding = Hex("00 01 00 00 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c");
    {
        Decoded d(binding);
        ASSERT_NE(d.result, nullptr);
        EXPECT_EQ(ZelVector_ZelStunAttributeSize(&d.msg.attributes), 0u);
    }
    // 19 bytes, one short of the fixed header.
    EXPECT_EQ(Decoded(Bytes(binding.begin(), binding.end() - 1)).result, nullptr);
    Bytes rtp = binding;
    // STUN needs the two top bits of the first byte to be zero. 0x80 sets the upper one, as RTP
    // version 2 does, and 0x40 below sets the other, so each bit is tested by itself.
    rtp[0] = 0x80;
    EXPECT_EQ(Decoded(rtp).result, nullptr);
    rtp[0] = 0x40;
    EXPECT_EQ(Decoded(rtp).result, nullptr);
    // Declared one byte longer than present: not STUN.
    const Bytes username = WithAttribute(0x0001, ZEL_STUNATTRIBUTETYPE_Username, Hex("61 62 63 64"));
    EXPECT_EQ(Decoded(Bytes(username.begin(), username.end() - 1)).result, nullptr);
    {
        ZelLogCapture log("warning@ZelStun");
        Bytes junk = username;
        // The header still declares 8 bytes, so these three lie beyond the message. They cost a
        // warning, not the packet, in contrast to the truncated case above.
        junk.insert(junk.end(), {1, 2, 3});
        Decoded d(junk);
        ASSERT_NE(d.result, nullptr);
        EXPECT_EQ(d.Value(ZEL_STUNATTRIBUTETYPE_Username), "abcd");
        EXPECT_EQ(log.Count("Ignoring 3 bytes of trailing junk at end of STUN message."), 1u);
    }
    // Without the cookie: refused when it is required, decoded otherwise, the XOR still against the
    // constant cookie.
    Bytes old = WithAttribute(0x0101, ZEL_STUNATTRIBUTETYPE_XorMappedAddress, Hex("00 01 a1 47 e1 12 a6 43"));
    old[4] = 0;
    EXPECT_EQ(Decoded(old, true).result, nullptr);
    {
        Decoded d(old, false);
        ASSERT_NE(d.result, nullptr);
        EXPECT_EQ(AddressText(ZelStunAttributeGetAddress(d.Find(ZEL_STUNATTRIBUTETYPE_XorMappedAddress))), "192.0.2.1:32853");
    }
    // A last attribute of 5 bytes without its padding.
    {
        // The message is 29 bytes long and its length field says 9, not a multiple of four. The
        // walk must not demand padding after the last value.
        Decoded d(WithAttribute(0x0001, ZEL_STUNATTRIBUTETYPE_Software, Hex("61 62 63 64 65"), false));
        ASSERT_NE(d.result, nullptr);
        EXPECT_FALSE(d.isErrorResponse);
        EXPECT_EQ(d.Value(ZEL_STUNATTRIBUTETYPE_Software), "abcde");
    }
    // Decoded values: error class from the low 3 bits, an empty type list, a type list, unknown
    // comprehension-required types kept raw.
    {
        // 0x0b is binary 1011 and its low three bits are 3; 0x14 is 20; together they make 320.
        // The upper bits are reserved and must not cause a refusal.
        Decoded d(WithAttribute(0x0111, ZEL_STUNATTRIBUTETYPE_ErrorCode, Hex("00 00 0b 14 4e 6f")));
        ASSERT_NE(d.result, nullptr);
        const ZelStunErrorCode *e = ZelStunAttributeGetErrorCode(d.Find(ZEL_STUNATTRIBUTETYPE_ErrorCode));
        EXPECT_EQ(e->code, 320);
        EXPECT_EQ(Reason(e), "No");
    }
    {
        // Zero bytes is an even length, so it counts as a valid list with no entries, unlike the
        // 3-byte list refused in the test above.
        Decoded d(WithAttribute(0x0111, ZEL_STUNATTRIBUTETYPE_UnknownAttributes, Bytes()));
        ASSERT_NE(d.result, nullptr);
        EXPECT_EQ(ZelVector_ZelStunAttributeTypeSize(&d.Find(ZEL_STUNATTRIBUTETYPE_UnknownAttributes)->decoded.types), 0u);
    }
    {
        // Types below 0x8000 are comprehension-required. Rejecting one that is not understood is
        // left to the caller: the decoder keeps it findable by its number, with the unpadded
        // length of 3. A request is used so that a refusal would show up as an error response.
        Decoded d(WithAttribute(0x0001, 0x0031, Hex("01 02 03")));
        ASSERT_NE(d.result, nullptr);
        EXPECT_FALSE(d.isErrorResponse);
        EXPECT_EQ(d.Find(0x0031)->value.length, 3u);
    }
}

// Covers what the constructors accept and derive before anything is encoded: error codes 300 to
// 699 with their default texts, and lifetimes converted from nanoseconds to whole seconds.
TEST_F(StunMessageTest, DefaultReasonsAndTheRangesOfBuiltValues)
{
    // A code without a text of its own takes the general one of its hundred: 499 reads as 400, 550
    // and 599 as 500, 699 as 600, and 350 as 300.
    struct Row {
        ZelUint code;
        const char *reason;
    } rows[] = {{300, "Try Alternate"}, {400, "Bad Request"},    {401, "Unauthorized"},  {420, "Unknown Attribute"},
                {431, "Integrity Check Failure"},               {436, "Unknown Username"}, {438, "Stale Nonce"},
                {442, "Unsupported Transport Protocol"},        {487, "Role Conflict"},  {499, "Bad Request"},
                {500, "Server Error"},   {508, "Insufficient Capacity"},                 {550, "Server Error"},
                {599, "Server Error"},   {600, "Global Failure"}, {699, "Global Failure"}, {350, "Try Alternate"}};
    ZelLedgerAllocator ledger;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_STREQ(ZelStunErrorGetDefaultReason(row.code), row.reason);
        ZelStunAttribute a;
        // A null reason asks for the default text, which must then be the same as the one returned
        // by the lookup.
        ASSERT_NE(ZelStunAttributeConstructErrorCode(&a, row.code, nullptr, 0, ledger), nullptr);
        EXPECT_EQ(ZelStunAttributeGetErrorCode(&a)->code, row.code);
        EXPECT_EQ(Reason(ZelStunAttributeGetErrorCode(&a)), row.reason);
        ZelStunAttributeDestruct(&a);
    }
    ZelStunAttribute a;
    // 299 and 700 are the nearest codes outside the range on either side. A refused construction
    // leaves nothing to destruct, so the same variable is used again below.
    EXPECT_EQ(ZelStunAttributeConstructErrorCode(&a, 299, nullptr, 0, ledger), nullptr);
    EXPECT_EQ(ZelStunAttributeConstructErrorCode(&a, 700, "x", 1, ledger), nullptr);
    EXPECT_EQ(ZelStunErrorGetDefaultReason(299), nullptr);
    // A length of -1 means that the reason is a terminated string to be measured. The value then
    // holds two zero bytes, class 4 and number 1 for 401, and the four characters without a
    // terminator.
    ASSERT_NE(ZelStunAttributeConstructErrorCode(&a, 401, "Who?", static_cast<ZelSizeT>(-1), ledger), nullptr);
    EXPECT_EQ(zeltest::stun::BufferBytes(&a.value), Hex("00 00 04 01 57 68 6f 3f"));
    ZelStunAttributeDestruct(&a);

    struct Lifetime {
        // Durations round up, so a started second counts in full: 1 ns becomes 1 s and 600 s plus
        // 1 ns becomes 601. The largest that fits is 0xFFFFFFFF seconds; one nanosecond more would
        // round to 2^32 and is refused. Plain truncation to 32 bits would turn that into a
        // lifetime of 0.
        ZelUint64 ns;
        bool ok;
        ZelUint32 seconds;
    } lifetimes[] = {{1, true, 1},
                     {600000000000ull, true, 600},
                     {600000000001ull, true, 601},
                     {0, true, 0},
                     {0xFFFFFFFFull * 1000000000ull, true, 0xFFFFFFFFu},
                     {0xFFFFFFFFull * 1000000000ull + 1, false, 0},
                     {1000000000ull << 32, false, 0}};
    for (const Lifetime &l : lifetimes) {
        SCOPED_TRACE(l.ns);
        ZelStunAttribute lt;
        ZelStunAttribute *r = ZelStunAttributeConstructLifetime(&lt, l.ns, ledger);
        ASSERT_EQ(r != nullptr, l.ok);
        // Nothing was built for a refused duration, so there is neither a value to compare nor an
        // attribute to destruct.
        if (r == nullptr) continue;
        EXPECT_EQ(*ZelStunAttributeGetUint32(&lt), l.seconds);
        // The encoded value is big-endian: 601 is 00 00 02 59.
        EXPECT_EQ(zeltest::stun::BufferBytes(&lt.value),
                  (Bytes{ZelUint8(l.seconds >> 24), ZelUint8(l.seconds >> 16), ZelUint8(l.seconds >> 8), ZelUint8(l.seconds)}));
        ZelStunAttributeDestruct(&lt);
    }
}

ZelSocketAddress Address(const char *text)
{
    ZelSocketAddress sa;
    // EXPECT and not ASSERT, because a fatal assertion cannot leave a function that returns a
    // value. The text is added so that the failure names the address.
    EXPECT_NE(ZelSocketAddressConstructFromString(&sa, text), nullptr) << text;
    return sa;
}

// Builds a request with one attribute of every constructor, signs and fingerprints it.
bool BuildFullRequest(ZelStunMessage *msg, ZelAllocator *a, const std::string &key)
{
    // On false the caller owns nothing: either construction failed here, or msg is destructed at
    // the end. Callers destruct msg only after true.
    if (ZelStunMessageConstruct(msg, ZEL_STUNMESSAGE_METHOD_Allocate, ZEL_STUNMESSAGE_CLASS_Request, a) == nullptr) return false;
    const ZelSocketAddress v4 = Address("192.0.2.1:32853");
    const ZelSocketAddress v6 = Address("[2001:db8::7]:3478");
    // Sized once, with 16 places for the 15 attributes below, so the addresses handed to the
    // constructors never move.
    std::vector<ZelStunAttribute> attrs(16);
    ZelVector_ZelStunAttributeType types;
    ZelVector_ZelStunAttributeTypeConstruct(&types, a);
    const ZelStunAttributeType list[] = {0x0031, 0x8001, 0x0002};
    bool ok = ZelVector_ZelStunAttributeTypeInsertRange(&types, types.end, list, list + 3);
    size_t n = 0;
    // n moves on only after a success. A failed constructor leaves its slot to the next one, and
    // the first n entries are exactly those that need a destruct. ok stays false after the first
    // failure, though the remaining constructors still run.
    auto add = [&](ZelStunAttribute *made) {
        if (made == nullptr) ok = false;
        else ++n;
    };
    if (ok) {
        add(ZelStunAttributeConstructUsername(&attrs[n], "user", 4, a));
        add(ZelStunAttributeConstructMappedAddress(&attrs[n], &v4, a));
        // The XOR forms take the transaction id because an IPv6 address is XORed with the cookie
        // and the rest of the id, not with the cookie alone. The decoder reads the same id back
        // from the header.
        add(ZelStunAttributeConstructXorMappedAddress(&attrs[n], &v6, &msg->transactionId, a));
        add(ZelStunAttributeConstructXorAddress_(&attrs[n], ZEL_STUNATTRIBUTETYPE_XorPeerAddress, &v4, &msg->transactionId, a));
        add(ZelStunAttributeConstructUnknownAttributes(&attrs[n], &types, a));
        add(ZelStunAttributeConstructErrorCode(&attrs[n], 438, nullptr, 0, a));
        add(ZelStunAttributeConstructPriority(&attrs[n], 0x6e0001ff, a));
        add(ZelStunAttributeConstructIceControlling(&attrs[n], 0x0102030405060708ull, a));
        add(ZelStunAttributeConstructChannelNumber(&attrs[n], 0x4001, a));
        add(ZelStunAttributeConstructLifetime(&attrs[n], 600000000000ull, a));
        add(ZelStunAttributeConstructEvenPort(&attrs[n], true, a));
        add(ZelStunAttributeConstructRequestedTransport(&attrs[n], 17, a));
        add(ZelStunAttributeConstructReservationToken(&attrs[n], 0xAABBCCDDEEFF0011ull, a));
        add(ZelStunAttributeConstructConnectionId(&attrs[n], 77, a));
        add(ZelStunAttributeConstructGeneric_(&attrs[n], ZEL_STUNATTRIBUTETYPE_UseCandidate, nullptr, 0, a));
    }
    // Runs after a failure too, so that everything built is released. An attribute is destructed
    // here even once it has been appended, since appending does not take over the caller's copy.
    for (size_t i = 0; i < n; ++i) {
        if (ok && !ZelStunMessageAppendAttribute(msg, &attrs[i])) ok = false;
        ZelStunAttributeDestruct(&attrs[i]);
    }
    ZelVector_ZelStunAttributeTypeDestruct(&types);
    // Integrity has to come first: it covers the attributes before it, and FINGERPRINT must be
    // last and covers the integrity as well. The chain stops at the first failure, so nothing is
    // signed after a failed append.
    ok = ok && ZelStunMessageAddMessageIntegrity(msg, key.data(), key.size(), a) && ZelStunMessageAddFingerprint(msg, a);
    if (!ok) ZelStunMessageDestruct(msg);
    return ok;
}

// One message goes through building, encoding and decoding, and each value is read back from the
// decoded side. The decoded request then serves as the base for the rules about responses.
TEST_F(StunMessageTest, EveryAttributeKindSurvivesEncodeAndDecodeAndTheSignaturesVerify)
{
    ZelLedgerAllocator ledger;
    ZelStunMessage msg;
    ASSERT_TRUE(BuildFullRequest(&msg, ledger, "secret"));
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, ledger);
    ASSERT_TRUE(ZelStunMessageEncode(&msg, &wire, ledger));
    // The values have mixed lengths, so a total that is a multiple of four shows that padding was
    // written.
    EXPECT_EQ(wire.length % 4, 0u);
    Decoded d(zeltest::stun::BufferBytes(&wire));
    ASSERT_NE(d.result, nullptr);
    ASSERT_FALSE(d.isErrorResponse);
    EXPECT_TRUE(ZelDataBufferEqual(&d.msg.transactionId, &msg.transactionId));
    // The class bits of a request are all zero, so its type is equal to its method.
    EXPECT_EQ(d.msg.type, ZEL_STUNMESSAGE_METHOD_Allocate);
    EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(&d.msg, &d.packet, "secret", 6, false));
    EXPECT_FALSE(ZelStunMessageCheckMessageIntegrity(&d.msg, &d.packet, "secreT", 6, false));
    EXPECT_TRUE(ZelStunMessageCheckFingerprint(&d.msg, &d.packet));
    EXPECT_EQ(d.Value(ZEL_STUNATTRIBUTETYPE_Username), "user");
    EXPECT_EQ(AddressText(ZelStunAttributeGetAddress(d.Find(ZEL_STUNATTRIBUTETYPE_MappedAddress))), "192.0.2.1:32853");
    EXPECT_EQ(AddressText(ZelStunAttributeGetAddress(d.Find(ZEL_STUNATTRIBUTETYPE_XorMappedAddress))), "[2001:db8::7]:3478");
    EXPECT_EQ(AddressText(ZelStunAttributeGetAddress(d.Find(ZEL_STUNATTRIBUTETYPE_XorPeerAddress))), "192.0.2.1:32853");
    // The XOR form on the wire differs from the plain one.
    EXPECT_NE(d.Find(ZEL_STUNATTRIBUTETYPE_XorPeerAddress)->value.data[2], d.Find(ZEL_STUNATTRIBUTETYPE_MappedAddress)->value.data[2]);
    const ZelVector_ZelStunAttributeType *types = &d.Find(ZEL_STUNATTRIBUTETYPE_UnknownAttributes)->decoded.types;
    ASSERT_EQ(ZelVector_ZelStunAttributeTypeSize(types), 3u);
    // The middle entry of the list 0x0031, 0x8001, 0x0002: order is kept and the high bit
    // survives.
    EXPECT_EQ(types->begin[1], 0x8001);
    EXPECT_EQ(Reason(ZelStunAttributeGetErrorCode(d.Find(ZEL_STUNATTRIBUTETYPE_ErrorCode))), "Stale Nonce");
    EXPECT_EQ(*ZelStunAttributeGetUint32(d.Find(ZEL_STUNATTRIBUTETYPE_Priority)), 0x6e0001ffu);
    EXPECT_EQ(*ZelStunAttributeGetUint64(d.Find(ZEL_STUNATTRIBUTETYPE_IceControlling)), 0x0102030405060708ull);
    EXPECT_EQ(d.Find(ZEL_STUNATTRIBUTETYPE_ChannelNumber)->decoded.uint16, 0x4001);
    EXPECT_EQ(*ZelStunAttributeGetUint32(d.Find(ZEL_STUNATTRIBUTETYPE_Lifetime)), 600u);
    EXPECT_TRUE(d.Find(ZEL_STUNATTRIBUTETYPE_EvenPort)->decoded.boolean);
    EXPECT_EQ(d.Find(ZEL_STUNATTRIBUTETYPE_RequestedTransport)->decoded.uint8, 17);
    EXPECT_EQ(*ZelStunAttributeGetUint64(d.Find(ZEL_STUNATTRIBUTETYPE_ReservationToken)), 0xAABBCCDDEEFF0011ull);
    EXPECT_EQ(*ZelStunAttributeGetUint32(d.Find(ZEL_STUNATTRIBUTETYPE_ConnectionId)), 77u);
    EXPECT_NE(d.Find(ZEL_STUNATTRIBUTETYPE_UseCandidate), nullptr);
    // Typed getters return null when the attribute is of another kind, so a caller has to test the
    // pointer before reading through it.
    EXPECT_EQ(ZelStunAttributeGetUint32(d.Find(ZEL_STUNATTRIBUTETYPE_Username)), nullptr);
    EXPECT_EQ(ZelStunAttributeGetAddress(d.Find(ZEL_STUNATTRIBUTETYPE_Priority)), nullptr);

    // A response shares the request's id and takes its method.
    ZelStunMessage response;
    ASSERT_NE(ZelStunMessageConstructResponse(&response, ZEL_STUNMESSAGE_CLASS_ErrorResponse, &d.msg, ledger), nullptr);
    // The pointers are compared, not the bytes: the response refers to the same id storage as the
    // request.
    EXPECT_EQ(response.transactionId.data, d.msg.transactionId.data);
    EXPECT_EQ(ZelStunMessageGetMethod(&response), ZEL_STUNMESSAGE_METHOD_Allocate);
    ZelStunMessage refused;
    // Two refusals: an indication is not a class that answers anything, and a response cannot
    // itself be answered. Neither leaves anything in refused to destruct.
    EXPECT_EQ(ZelStunMessageConstructResponse(&refused, ZEL_STUNMESSAGE_CLASS_Indication, &d.msg, ledger), nullptr);
    EXPECT_EQ(ZelStunMessageConstructResponse(&refused, ZEL_STUNMESSAGE_CLASS_SuccessResponse, &response, ledger), nullptr);
    // A built id: the cookie, then three random groups of 8 hex digits.
    char built[ZEL_STUN_TRANSACTION_ID_TEXT_SIZE];
    EXPECT_EQ(ZelStunMessagePrintTransactionId(&msg.transactionId, built, sizeof built), 35u);
    EXPECT_EQ(std::string(built).substr(0, 9), "2112a442-");
    EXPECT_EQ(std::strlen(built), 35u);
    // The groups take 8 characters each, so the dashes fall at 8, 8 + 1 + 8 = 17 and 17 + 1 + 8 =
    // 26.
    for (int dash : {8, 17, 26}) EXPECT_EQ(built[dash], '-');

    // Unsigned error responses pass only when accepted; unsigned success responses never.
    EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(&response, &wire, "k", 1, true));
    EXPECT_FALSE(ZelStunMessageCheckMessageIntegrity(&response, &wire, "k", 1, false));
    ZelStunMessageDestruct(&response);
    ASSERT_NE(ZelStunMessageConstructResponse(&response, ZEL_STUNMESSAGE_CLASS_SuccessResponse, &d.msg, ledger), nullptr);
    EXPECT_FALSE(ZelStunMessageCheckMessageIntegrity(&response, &wire, "k", 1, true));
    ZelStunMessageDestruct(&response);

    // Arguments that would not fit the type field: 0x0010 is one of the two class bits and so
    // cannot be part of a method, 0x4001 sets one of the top bits that must stay zero, and 0x0001
    // lies outside the class bits.
    EXPECT_EQ(ZelStunMessageConstruct(&refused, 0x0010, ZEL_STUNMESSAGE_CLASS_Request, ledger), nullptr);
    EXPECT_EQ(ZelStunMessageConstruct(&refused, 0x4001, ZEL_STUNMESSAGE_CLASS_Request, ledger), nullptr);
    EXPECT_EQ(ZelStunMessageConstruct(&refused, ZEL_STUNMESSAGE_METHOD_Binding, 0x0001, ledger), nullptr);
    ZelDataBufferDestruct(&wire);
    ZelStunMessageDestruct(&msg);
}

// The message carries integrity, fingerprint and then a late Software attribute. Integrity must
// ignore what follows it, while the fingerprint is valid only as the last attribute, until the
// late one is removed.
TEST_F(StunMessageTest, IntegrityCountsOnlyUpToItselfAndTheRemovalKeepsTheFingerprint)
{
    ZelLedgerAllocator ledger;
    ZelStunMessage msg;
    ASSERT_NE(ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_SuccessResponse, ledger), nullptr);
    ASSERT_TRUE(ZelStunMessageAddMessageIntegrity(&msg, "pw", 2, ledger));
    ASSERT_TRUE(ZelStunMessageAddFingerprint(&msg, ledger));
    ZelStunAttribute extra;
    ASSERT_NE(ZelStunAttributeConstructGeneric_(&extra, ZEL_STUNATTRIBUTETYPE_Software, "late", 4, ledger), nullptr);
    // Appending after signing is allowed and does not refresh either signature, which is what puts
    // the attribute in the wrong place for this test.
    ASSERT_TRUE(ZelStunMessageAppendAttribute(&msg, &extra));
    ZelStunAttributeDestruct(&extra);
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, ledger);
    ASSERT_TRUE(ZelStunMessageEncode(&msg, &wire, ledger));
    ZelStunMessageDestruct(&msg);
    Decoded d(zeltest::stun::BufferBytes(&wire));
    ZelDataBufferDestruct(&wire);
    ASSERT_NE(d.result, nullptr);
    EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(&d.msg, &d.packet, "pw", 2, false));
    // The fingerprint is not the last attribute any more.
    EXPECT_FALSE(ZelStunMessageCheckFingerprint(&d.msg, &d.packet));
    // Drops Software but leaves the fingerprint, although that follows the integrity as well. Such
    // late attributes are not covered by the key, so they go once the integrity has been verified.
    ZelStunMessageRemoveAttributesAfterIntegrity(&d.msg);
    ASSERT_EQ(ZelVector_ZelStunAttributeSize(&d.msg.attributes), 2u);
    EXPECT_EQ(d.msg.attributes.begin[0].type, ZEL_STUNATTRIBUTETYPE_MessageIntegrity);
    EXPECT_EQ(d.msg.attributes.begin[1].type, ZEL_STUNATTRIBUTETYPE_Fingerprint);
    // Only the attribute list has changed. The packet still has the Software bytes and a length of
    // 24 + 8 + 8 = 40, whereas the fingerprint was made for 32, so the check has to work with the
    // length up to the fingerprint's end.
    EXPECT_TRUE(ZelStunMessageCheckFingerprint(&d.msg, &d.packet));
}

TEST_F(StunMessageTest, EncodingRefusesALengthBeyondSixteenBits)
{
    ZelLedgerAllocator ledger;
    ZelStunMessage msg;
    ASSERT_NE(ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_Indication, ledger), nullptr);
    // 65,512 bytes of attributes: 65,508 of value behind one 4-byte header.
    ZelStunAttribute big;
    // Null data with a length reserves the space and leaves the filling to the caller, which is
    // done before the append.
    ASSERT_NE(ZelStunAttributeConstructGeneric_(&big, ZEL_STUNATTRIBUTETYPE_Data, nullptr, 65508, ledger), nullptr);
    std::memset(big.value.data, 0x5a, 65508);
    ASSERT_TRUE(ZelStunMessageAppendAttribute(&msg, &big));
    ZelStunAttributeDestruct(&big);
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, ledger);
    EXPECT_TRUE(ZelStunMessageEncode(&msg, &wire, ledger));
    // 20 bytes of header and 65,512 of attributes. The 16-bit length field counts only the latter.
    EXPECT_EQ(wire.length, 65532u);
    // The integrity attribute takes 4 + 20 = 24 bytes, and 65,512 + 24 = 65,536 is one more than
    // the field can hold. The refusal must leave the message as it was, hence the unchanged
    // attribute count below.
    EXPECT_FALSE(ZelStunMessageAddMessageIntegrity(&msg, "k", 1, ledger));
    EXPECT_EQ(ZelVector_ZelStunAttributeSize(&msg.attributes), 1u);
    // The fingerprint takes only 4 + 4 = 8 bytes, and 65,520 still fits. This also shows that the
    // message remains usable after the refusal.
    EXPECT_TRUE(ZelStunMessageAddFingerprint(&msg, ledger));
    ZelDataBufferDestruct(&wire);
    ZelStunMessageDestruct(&msg);
}

// Each call in the body may fail, so each result is tested and only what was really built is
// destructed. A missing or doubled release on one of these paths is what the ledger is there to
// reveal.
TEST_F(StunMessageTest, EveryStepFailsCleanlyWhenMemoryRunsOut)
{
    const std::string key = "key";
    const Bytes sample = zeltest::stun::Rfc5769Request();
    const Bytes malformed = WithAttribute(0x0001, ZEL_STUNATTRIBUTETYPE_UnknownAttributes, Hex("00 01 00 02"));
    const size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelStunMessage msg;
        // Leaving here needs no cleanup, because a failed build has already destructed the
        // message.
        if (!BuildFullRequest(&msg, ledger, key)) return;
        ZelDataBuffer wire;
        ZelDataBufferConstruct(&wire, 0, ledger);
        if (ZelStunMessageEncode(&msg, &wire, ledger)) {
            ZelStunMessage back;
            ZelBool isError = false;
            // A non-null result has two meanings: the decoded request, or a 500 response when
            // memory failed during the decode. Both must be destructed; only the first can be
            // checked for integrity.
            if (ZelStunMessageConstructFromBuffer(&back, &wire, true, &isError, ledger) != nullptr) {
                // Memory failures of a request's decode become a 500 response.
                if (isError) EXPECT_EQ(ZelStunAttributeGetErrorCode(back.attributes.begin)->code, 500);
                else EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(&back, &wire, key.data(), key.size(), false));
                ZelStunMessage copy;
                // Null also when back is the 500 response, as a response cannot be answered. The
                // copy and swap below therefore run only for a request that was really decoded.
                if (ZelStunMessageConstructResponse(&copy, ZEL_STUNMESSAGE_CLASS_SuccessResponse, &back, ledger) != nullptr) {
                    ZelVector_ZelStunAttribute attrs;
                    if (ZelVector_ZelStunAttributeConstructCopy(&attrs, &back.attributes) != nullptr) {
                        // After the swap the response owns the copied attributes and attrs holds
                        // the response's former list, so each is released once by its own
                        // destruct.
                        ZelVector_ZelStunAttributeSwap(&attrs, &copy.attributes);
                        ZelVector_ZelStunAttributeDestruct(&attrs);
                    }
                    ZelStunMessageDestruct(&copy);
                }
                ZelStunMessageDestruct(&back);
            }
        }
        ZelDataBufferDestruct(&wire);
        ZelStunMessageDestruct(&msg);
        for (const Bytes *bytes : {&sample, &malformed}) {
            ZelDataBuffer packet;
            if (!zeltest::stun::FillBuffer(&packet, *bytes, ledger)) return;
            ZelStunMessage d;
            ZelBool isError = false;
            if (ZelStunMessageConstructFromBuffer(&d, &packet, true, &isError, ledger) != nullptr) ZelStunMessageDestruct(&d);
            ZelDataBufferDestruct(&packet);
        }
    });
    // Guards against an empty success: were the body to give up early or hardly allocate, few
    // rounds would run and the test would prove little.
    EXPECT_GT(rounds, 20u);
}

} // namespace
