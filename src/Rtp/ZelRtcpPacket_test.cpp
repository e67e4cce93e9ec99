// The RTCP packet model: every kind written and parsed octet for octet, what the parser refuses,
// Unknown packet types and FMTs kept, packets reused across parses, partial network packets within
// a size limit, rereads that change kind, and every allocation given back when one is refused.
#include "Rtp/ZelRtcpPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Rtp/ZelNackTracker.h"
#include "Rtp/ZelRtpModule.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace rtcppacket_test {

// "80 C9 00 01" -> octets; spaces are ignored.
std::string Hex(const char *text)
{
    // Two hex digits make one octet: `nibble` holds the first digit of a pair, and -1 means that
    // no digit is waiting. For "80" it becomes 8, then 8 << 4 | 0 gives 0x80. A digit left without
    // a partner at the end adds nothing to the result.
    std::string out;
    int nibble = -1;
    for (const char *p = text; *p != '\0'; ++p) {
        int v;
        if (*p >= '0' && *p <= '9') v = *p - '0';
        else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
        else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
        else continue;
        // Since other characters are skipped before this point, a space may even stand between the
        // two digits of one octet without breaking the pair.
        if (nibble < 0) nibble = v;
        else {
            out.push_back(static_cast<char>(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

// A ZelString of octets on an allocator.
struct Octets {
    ZelString s;
    // The length is passed along with the pointer because wire octets contain zeros; a copy that
    // stopped at the first zero would cut nearly every message used here.
    Octets(const std::string &bytes, ZelAllocator *a) { ZelStringConstructCStrLen(&s, bytes.data(), ZelUint(bytes.size()), a); }
    ~Octets() { ZelStringDestruct(&s); }
};

// Owns a ZelRtcpPacket for the length of a scope, so its subpackets are destroyed even when a
// failed ASSERT returns early from a test. The allocator handed in must outlive it.
struct Packet {
    ZelRtcpPacket p;
    explicit Packet(ZelAllocator *a) { ZelRtcpPacketConstruct(&p, a); }
    ~Packet() { ZelRtcpPacketDestruct(&p); }
    // Gives a pointer into the packet, not a copy. Take it again after the packet is parsed into,
    // since elements can then be rebuilt as another kind or cut off.
    ZelRtcpSubpacket *operator[](ZelSizeT i) { return ZelRtcpPacketAt(&p, i); }
    ZelSizeT size() const { return ZelRtcpPacketSize(&p); }
};

// Writes the whole packet as one datagram.
std::string WriteAll(const ZelRtcpPacket *p, ZelAllocator *a)
{
    // The limit of 1 << 20 octets (1048576) is far above the test packets, so one call starting at
    // index 0 takes in every subpacket and `next` can be ignored.
    ZelString out;
    ZelStringConstructDefault(&out, a);
    ZelSizeT next = 0;
    std::string result;
    // An empty packet is caught before the call, because a start index equal to the size is
    // refused. An empty result therefore stands for both "no subpackets" and "write failed", and a
    // comparison with real octets fails in either case.
    if (ZelRtcpPacketSize(p) != 0 && ZelRtcpPacketGetPartialNetworkPacket(p, &out, 0, 1u << 20, nullptr, &next))
        result.assign(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return result;
}

// Writes a single record without the padding bit and checks on the way that the length computed by
// ZelRtcpSubpacketGetPacketLength equals the octets really written. The two come from separate
// calls, so a layout change made in just one of them shows up in every test that uses this helper.
std::string WriteOne(const ZelRtcpSubpacket *s, ZelAllocator *a)
{
    ZelString out;
    ZelStringConstructDefault(&out, a);
    // EXPECT is used because the ASSERT macros need a function returning void. After a failed
    // write the function goes on and returns whatever `out` holds.
    EXPECT_TRUE(ZelRtcpSubpacketWritePacket(s, &out, false));
    std::string result(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    EXPECT_EQ(result.size(), ZelRtcpSubpacketGetPacketLength(s));
    return result;
}

// Brackets every test with the module's initialize and uninitialize, and gives each test a ledger
// of its own. `ledger` is passed directly where a ZelAllocator pointer is wanted, through its
// conversion.
class ZelRtcpPacketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelRtpInitialize()); }
    void TearDown() override { ZelRtpUninitialize(); }
    ZelLedgerAllocator ledger;
};

// One round trip: `octets` is hex text for Hex, and `types` serves both as the expected kinds and,
// by its length, as the expected number of subpackets.
struct WireCase {
    const char *name;
    const char *octets;
    std::vector<ZelUint> types; // packet type of each subpacket parsed
};

// Every kind as another implementation (or we) would send it: parsed, then written back octet
// for octet, then parsed again into the same packet.
TEST_F(ZelRtcpPacketTest, EveryKindParsesAndIsWrittenBackOctetForOctet)
{
    // In each header the low five bits of the first octet are the count or FMT, the second octet
    // is the packet type, and the last two hold the length in 32-bit words minus one. For the SR,
    // 81 C8 000C means one block, type 200 and 13 words, or 52 octets: 4 of header, 24 of sender
    // fields and 24 for the block. A new row must keep this length right, and must be in the form
    // the writer produces, for example with zero padding, or the comparison of octets fails.
    const WireCase cases[] = {
        {"RR without blocks", "80C90001 11223344", {201}},
        {"SR with one block",
         "81C8000C 11223344 E1234567 89ABCDEF 00001000 00000010 00000800"
         " 55667788 40FFFFFE 0001FFFF 00000020 12345678 00010000",
         {200}},
        {"RR with extension", "80C90002 11223344 CAFEBABE", {201}},
        {"SDES CNAME of 5", "81CA0003 11223344 0105 6162636465 00", {202}},
        {"SDES CNAME of 6 and NAME", "81CA0004 11223344 0106 616263646566 0201 78 00", {202}},
        {"SDES chunk without items", "81CA0002 11223344 00000000", {202}},
        {"SDES without chunks", "80CA0000", {202}},
        {"BYE with reason of 3", "81CB0002 11223344 03627965", {203}},
        {"BYE with reason of 4", "81CB0003 11223344 04627965 21000000", {203}},
        {"BYE of two sources", "82CB0002 11223344 55667788", {203}},
        {"APP", "80CC0004 11223344 61626364 0102030405000000", {204}},
        {"generic NACK", "81CD0003 11223344 55667788 0064 8002", {205}},
        {"TMMBR", "82CD0004 11223344 00000000 55667788 0A0B0C0D", {205}},
        {"TMMBN", "83CD0003 11223344 55667788 0A0B0C0D", {205}},
        {"old bandwidth feedback", "9ECD0007 11223344 00000000 00000001 00000002 00000003 00000004 00000005", {205}},
        {"RTPFB unknown FMT 15", "8FCD0003 11223344 55667788 DEADBEEF", {205}},
        {"RTPFB FMT 0 without FCI", "80CD0002 11223344 55667788", {205}},
        {"RTPFB FMT 31", "9FCD0004 11223344 55667788 01020304 05060708", {205}},
        {"TMMBN with 8-octet entry (unknown FMT row)", "84CD0004 11223344 55667788 01020304 05060708", {205}},
        {"PLI", "81CE0002 11223344 55667788", {206}},
        {"SLI", "82CE0003 11223344 55667788 FFFFFFFF", {206}},
        {"RPSI with 3-octet bit string", "83CE0004 11223344 55667788 1C61 ABCDEF 000000", {206}},
        {"RPSI with empty bit string", "83CE0003 11223344 55667788 1061 0000", {206}},
        {"FIR", "84CE0004 11223344 00000000 55667788 07000000", {206}},
        {"TSTR", "85CE0004 11223344 00000000 55667788 07000011", {206}},
        {"TSTA", "86CE0004 11223344 00000007 55667788 07000011", {206}},
        {"PSFB FMT 9", "89CE0003 11223344 55667788 01020304", {206}},
        {"AFB ABAFB", "8FCE000A 11223344 00000000 58710001 00000001 00000002 00000003 00000004 00000005 FFFFFFFA 000F4240", {206}},
        {"AFB kind 257", "8FCE0003 11223344 00000000 58710101", {206}},
        {"AFB other letters", "8FCE0003 11223344 00000000 41420001", {206}},
        {"AFB short FCI", "8FCE0002 11223344 00000000", {206}},
        {"AFB kind 0", "8FCE0003 11223344 00000000 58710000", {206}},
        {"AFB kind 6", "8FCE0004 11223344 00000000 58710006 01020304", {206}},
        {"ALBR", "8FCE0004 11223344 00000000 58710002 0001E240", {206}},
        {"SHOW without parameters", "8FCE0004 11223344 55667788 58710003 05000000", {206}},
        {"SHOW with two parameters", "8FCE0005 11223344 55667788 58710003 0509012C 10000000", {206}},
        {"SHOW whose parameters end the packet", "8FCE0004 11223344 55667788 58710003 0509012C", {206}},
        {"SHOWACK", "8FCE0005 11223344 00000000 58710004 55667788 07000000", {206}},
        {"LIR of two entries", "8FCE0008 11223344 00000000 58710005 55667788 017F0002 68690000 01020304 00000000", {206}},
        {"LIR of one entry with 5 data octets", "8FCE0007 11223344 00000000 58710005 55667788 02610005 68656C6C 6F000000", {206}},
        {"kept raw: LIR without entries", "8FCE0003 11223344 00000000 58710005", {206}},
        {"kept raw: SHOW parameter passing the end", "8FCE0004 11223344 00000000 58710003 01020304", {206}},
        {"kept raw: SHOW without its sequence number", "8FCE0003 11223344 00000000 58710003", {206}},
        {"kept raw: SHOW with a nonzero octet behind the end of its list", "8FCE0005 11223344 55667788 58710003 05100000 00000100", {206}},
        {"kept raw: LIR entry cut short", "8FCE0004 11223344 00000000 58710005 01020304", {206}},
        {"kept raw: LIR payload type 128", "8FCE0005 11223344 00000000 58710005 55667788 01800000", {206}},
        {"kept raw: LIR data whose padding passes the end", "8FCE0006 11223344 00000000 58710005 55667788 01020005 68656C6C", {206}},
        {"kept raw: SHOWACK without its sequence number", "8FCE0004 11223344 00000000 58710004 55667788", {206}},
        {"kept raw: ALBR without its bit rate", "8FCE0003 11223344 00000000 58710002", {206}},
        {"kept raw: old bandwidth feedback with 24 octets of FCI", "9ECD0008 11223344 00000000 00000001 00000002 00000003 00000004 00000005 00000006", {205}},
        {"kept raw: TMMBR with a ragged FCI", "82CD0003 11223344 00000000 55667788", {205}},
        {"kept raw: FIR without entries", "84CE0002 11223344 00000000", {206}},
        {"kept raw: RPSI shorter than its padding", "83CE0003 11223344 55667788 2061 0000", {206}},
        {"kept raw: AFB ABAFB of 28 octets of FCI", "8FCE0009 11223344 00000000 58710001 00000001 00000002 00000003 00000004 00000005 00000006", {206}},
        {"packet type 199", "9FC70001 01020304", {199}},
        {"packet type 207 without body", "83CF0000", {207}},
        {"compound SR SDES NACK NACK",
         "80C80006 11223344 E1234567 89ABCDEF 00001000 00000010 00000800"
         " 81CA0003 11223344 0105 6162636465 00"
         " 81CD0003 11223344 55667788 0064 8002 81CD0003 11223344 55667788 0080 0000",
         {200, 202, 205, 205}},
    };
    // The packet lives outside the loop on purpose: each datagram is parsed over the elements left
    // by the case before, so changes of kind inside one element are exercised as well as parsing
    // itself.
    Packet packet(ledger);
    for (const WireCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wire = Hex(c.octets);
        Octets in(wire, ledger);
        ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &in.s));
        // This has to be an ASSERT, because the next loop indexes the packet by the expected count
        // and would reach past its end if fewer subpackets came out.
        ASSERT_EQ(packet.size(), c.types.size());
        for (ZelSizeT i = 0; i < c.types.size(); ++i) EXPECT_EQ(ZelRtcpSubpacketGetType(packet[i]), c.types[i]);
        const std::string written = WriteAll(&packet.p, ledger);
        EXPECT_EQ(Hex("") + written, wire);
        // `written` is a string separate from the packet, so parsing it back cannot read from
        // storage that the parse is overwriting. This second pass meets elements of the same
        // kinds, where the first one usually met those of the previous case.
        Octets again(written, ledger);
        ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &again.s));
        EXPECT_EQ(WriteAll(&packet.p, ledger), wire);
    }
}

// What the records hold after parsing, where the wire packs fields.
TEST_F(ZelRtcpPacketTest, FieldsReadFromTheWire)
{
    Packet packet(ledger);
    // The four subpackets follow each other without separators; each length field alone tells
    // where the next begins. The values are mostly all ones, so a mask or shift that is off by one
    // bit changes a result.
    Octets in(Hex("81C8000C 11223344 E1234567 89ABCDEF 00001000 00000010 00000800"
                  " 55667788 40FFFFFF 0001FFFF 00000020 12345678 00010000"
                  " 82CE0003 11223344 55667788 FFFFFFFF"
                  " 83CE0004 11223344 55667788 1C61 ABCDEF 000000"
                  " 86CE0004 11223344 00000007 55667788 070000FF"),
              ledger);
    ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &in.s));
    ASSERT_EQ(packet.size(), 4u);
    ZelRtcpSr *sr = ZelRtcpSubpacketGetSr(packet[0]);
    EXPECT_EQ(sr->ntpTimestamp, 0xE123456789ABCDEFull);
    ASSERT_EQ(ZelVectorSize(ZelRtcpReportBlock)(&sr->reportBlocks), 1u);
    // The word 40FFFFFF carries two fields: the top octet 0x40 is the fraction, and the low 24
    // bits are the cumulative loss, read as the unsigned 0xFFFFFF = 16777215.
    EXPECT_EQ(sr->reportBlocks.begin->fractionLost, 0x40);
    EXPECT_EQ(sr->reportBlocks.begin->cumulativeLost, 16777215u); // no sign extension
    ZelRtcpPsfbSli *sli = ZelRtcpPsfbGetSli(ZelRtcpSubpacketGetPsfb(packet[1]));
    // The 32 ones of the SLI item split into 13, 13 and 6 bits, which gives the largest value of
    // each field: 8191, 8191 and 63.
    EXPECT_EQ(sli->items.begin->first, 8191);
    EXPECT_EQ(sli->items.begin->number, 8191);
    EXPECT_EQ(sli->items.begin->pictureId, 63);
    ZelRtcpPsfbRpsi *rpsi = ZelRtcpPsfbGetRpsi(ZelRtcpSubpacketGetPsfb(packet[2]));
    // The wire says 0x1C = 28 padding bits, but three whole zero octets account for 24 of them.
    // The record drops those octets from the bit string and keeps the remaining 4 bits, so the
    // string is the three octets AB CD EF.
    EXPECT_EQ(rpsi->paddingBits, 4);
    EXPECT_EQ(rpsi->payloadType, 0x61);
    EXPECT_EQ(rpsi->bitString.size, 3u);
    ZelRtcpPsfbTsta *tsta = ZelRtcpPsfbGetTsta(ZelRtcpSubpacketGetPsfb(packet[3]));
    // The last octet of the entry is 0xFF, and 0xFF & 0x1F leaves 0x1F.
    EXPECT_EQ(tsta->entries.begin->index, 0x1F); // low five bits kept
    EXPECT_EQ(tsta->mediaSsrc, 7u);
}

// Records built by the session are written as their layouts say.
TEST_F(ZelRtcpPacketTest, BuiltRecordsWrittenAsTheirLayouts)
{
    // One record's storage serves all the steps below. A kind constructed with an allocator is
    // destroyed before the storage is used again; the NACK and the ABAFB, constructed without one,
    // are simply left behind.
    ZelRtcpSubpacket s;
    ZelRtcpRrConstruct(&s, ledger);
    s.rr.ssrc = 0x11223344;
    EXPECT_EQ(WriteOne(&s, ledger), Hex("80C90001 11223344"));
    ZelRtcpSubpacketDestruct(&s);

    // The constructor gets just the nested member, yet the write goes through the whole subpacket.
    // It must therefore also set the packet type and FMT by which the write is dispatched. The pid
    // 108 appears as 006C.
    ZelRtcpRtpfbNackConstruct(&s.rtpfb.nack, 1, 2, 108, 0);
    EXPECT_EQ(WriteOne(&s, ledger), Hex("81CD0003 00000001 00000002 006C 0000"));

    ZelRtcpSdesConstruct(&s, ledger);
    ZelRtcpSdesChunk chunk;
    ZelRtcpSdesChunkConstruct(&chunk, 5, ledger);
    ASSERT_TRUE(ZelVector_ZelRtcpSdesChunkPushBack(&s.sdes.chunks, &chunk));
    // A chunk without items still takes 8 octets, its source and a zero word that ends the item
    // list. With the header that is 12 octets, or 3 words, hence the length 2.
    EXPECT_EQ(WriteOne(&s, ledger), Hex("81CA0002 00000005 00000000"));
    ZelRtcpSdesChunkDestruct(&chunk);
    ZelRtcpSubpacketDestruct(&s);

    // APP data is padded to a whole word with zero octets.
    ZelRtcpAppConstruct(&s, ledger);
    s.app.ssrc = 1;
    ZelStringAssignCStr(&s.app.name, "abcd");
    ZelStringAssignCStrLen(&s.app.data, "\x01\x02\x03\x04\x05", 5);
    // The 5 data octets grow to 8, so the message has 4 + 4 + 4 + 8 = 20 octets, which is 5 words
    // and a length field of 4. The length field does not tell the padding from the data, so a
    // reader gets 8 octets back.
    EXPECT_EQ(WriteOne(&s, ledger), Hex("80CC0004 00000001 61626364 0102030405000000"));
    ZelRtcpSubpacketDestruct(&s);

    // TSTR is written with a zero media source; TSTA keeps its own.
    ZelRtcpPsfbTstrConstruct(&s, ledger);
    s.psfb.tstr.mediaSsrc = 7;
    // The same entry serves both messages, since TSTA keeps its entries in a vector of the TSTR
    // entry type. On the wire it is the source, the sequence number 07, two zero octets and the
    // index 0x11.
    ZelRtcpPsfbTstrEntry e = {0x55667788, 7, 0x11};
    ASSERT_TRUE(ZelVector_ZelRtcpPsfbTstrEntryPushBack(&s.psfb.tstr.entries, &e));
    EXPECT_EQ(WriteOne(&s, ledger), Hex("85CE0004 00000000 00000000 55667788 07000011"));
    ZelRtcpSubpacketDestruct(&s);
    ZelRtcpPsfbTstaConstruct(&s, ledger);
    s.psfb.tsta.mediaSsrc = 7;
    ASSERT_TRUE(ZelVector_ZelRtcpPsfbTstrEntryPushBack(&s.psfb.tsta.entries, &e));
    EXPECT_EQ(WriteOne(&s, ledger), Hex("86CE0004 00000000 00000007 55667788 07000011"));
    ZelRtcpSubpacketDestruct(&s);

    // SLI values above their widths lose their high bits.
    ZelRtcpPsfbSliConstruct(&s, ledger);
    ZelRtcpPsfbSliItem item = {0xFFFF, 0xFFFF, 0xFF};
    ASSERT_TRUE(ZelVector_ZelRtcpPsfbSliItemPushBack(&s.psfb.sli.items, &item));
    // The first 12 octets, the header and the two sources, are cut off so that just the packed
    // item is compared: 0xFFFF keeps 13 bits twice and 0xFF keeps 6, which fills the word with
    // ones.
    EXPECT_EQ(WriteOne(&s, ledger).substr(12), Hex("FFFFFFFF"));
    ZelRtcpSubpacketDestruct(&s);

    // RPSI: PB counts the padding octets; an empty bit string keeps PB whole.
    ZelRtcpPsfbRpsiConstruct(&s, ledger);
    // 16 padding bits are the two zero octets after the payload type, so 2 + 0 + 2 octets of FCI
    // fill a word. The payload type has 7 bits, so 0xE1 is written as 0x61.
    s.psfb.rpsi.paddingBits = 16;
    s.psfb.rpsi.payloadType = 0xE1;
    EXPECT_EQ(WriteOne(&s, ledger), Hex("83CE0003 00000000 00000000 1061 0000"));
    ZelRtcpSubpacketDestruct(&s);

    // An AFB ABAFB with an average arrival difference of 0 is written after a warning.
    ZelLogCapture log;
    // The arguments appear on the wire in order, with two additions after the sender's source: a
    // zero media source and the word whose low half 0001 names the kind. The -1 is written as
    // FFFFFFFF, and the final 0 is what triggers the warning.
    ZelRtcpPsfbAfbAbafbConstruct(&s.psfb.afb.abafb, 1, 2, 3, 4, 5, 6, -1, 0);
    EXPECT_EQ(WriteOne(&s, ledger),
              Hex("8FCE000A 00000001 00000000 58710001 00000002 00000003 00000004 00000005 00000006 FFFFFFFF 00000000"));
    EXPECT_EQ(log.Count("Average arrival difference is 0 when encoding a PSFB AFB ABAFB packet."), 1u);
}

// The system's own messages (ALBR, SHOW, SHOWACK, LIR): their fields as read, and records built
// from the constructors written as the same octets.
TEST_F(ZelRtcpPacketTest, SystemFeedbackMessagesReadAndBuilt)
{
    // The low half of the fourth word selects the kind: 2 for ALBR, 3 for SHOW, 4 for SHOWACK and
    // 5 for LIR. The bit rate 000F4240 is 1000000.
    const std::string albr = Hex("8FCE0004 00000005 00000000 58710002 000F4240");
    // After the sequence number 05, each parameter starts with an octet holding the id in its high
    // five bits and the number of value octets minus one in its low three. So 09 is id 1 with two
    // octets, 012C = 300, and 10 is id 2 with one octet, 00. The zeros behind them end the list
    // and fill the word.
    const std::string show = Hex("8FCE0005 00000001 55667788 58710003 0509012C 10000000");
    const std::string showAck = Hex("8FCE0005 00000001 00000000 58710004 55667788 07000000");
    // Each entry is a source, a layer octet, a payload type octet, a 16-bit data length and the
    // data padded to a word. The first holds 2 octets of data and 2 of padding; the second has
    // length 0 and ends after 8 octets.
    const std::string lir = Hex("8FCE0008 00000001 00000000 58710005 55667788 017F0002 68690000 01020304 00000000");
    Packet packet(ledger);
    Octets in(albr + show + showAck + lir, ledger);
    ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &in.s));
    ASSERT_EQ(packet.size(), 4u);
    EXPECT_EQ(ZelRtcpPsfbAfbGetAlbr(&packet[0]->psfb.afb)->bitrate, 1000000u);
    const ZelRtcpPsfbAfbShow *sh = ZelRtcpPsfbAfbGetShow(&packet[1]->psfb.afb);
    EXPECT_EQ(sh->mediaSsrc, 0x55667788u);
    EXPECT_EQ(sh->sequenceNumber, 5);
    ASSERT_EQ(sh->parameters.end - sh->parameters.begin, 2);
    EXPECT_EQ(sh->parameters.begin[0].id, 1u);
    EXPECT_EQ(sh->parameters.begin[0].value, 300u);
    EXPECT_EQ(sh->parameters.begin[1].id, 2u);
    EXPECT_EQ(sh->parameters.begin[1].value, 0u);
    const ZelRtcpPsfbAfbShowAck *ack = ZelRtcpPsfbAfbGetShowAck(&packet[2]->psfb.afb);
    // A SHOWACK has zero in the media source word and names the sender of the SHOW in its body, so
    // the two must not be read from the same place.
    EXPECT_EQ(ack->sequenceNumber, 7);
    EXPECT_EQ(ack->showSender, 0x55667788u);
    const ZelRtcpPsfbAfbLir *l = ZelRtcpPsfbAfbGetLir(&packet[3]->psfb.afb);
    ASSERT_EQ(l->entries.end - l->entries.begin, 2);
    EXPECT_EQ(l->entries.begin[0].ssrc, 0x55667788u);
    EXPECT_EQ(l->entries.begin[0].layerIndex, 1);
    EXPECT_EQ(l->entries.begin[0].payloadType, 0x7F);
    // The string is built with the stored size, so padding octets wrongly counted as data would
    // make it longer than "hi".
    EXPECT_EQ(std::string(ZelStringCStr(&l->entries.begin[0].data), l->entries.begin[0].data.size), "hi");

    ZelRtcpSubpacket s;
    ZelRtcpPsfbAfbAlbrConstruct(&s.psfb.afb.albr, 5, 1000000);
    EXPECT_EQ(WriteOne(&s, ledger), albr);
    ZelString padded;
    ZelStringConstructDefault(&padded, ledger);
    ASSERT_TRUE(ZelRtcpSubpacketWritePacket(&s, &padded, true));
    // The flag just sets the bit 0x20 in the first octet, 0x8F to 0xAF. The call adds no padding
    // octets and leaves the length field alone, so whoever asks for the bit has to supply the
    // padding.
    EXPECT_EQ(std::string(ZelStringCStr(&padded), padded.size), "\xAF" + albr.substr(1));
    ZelStringDestruct(&padded);
    ZelRtcpPsfbAfbShowAckConstruct(&s.psfb.afb.showAck, 1, 0, 7, 0x55667788);
    EXPECT_EQ(WriteOne(&s, ledger), showAck);
    // Unlike ALBR and SHOWACK, a SHOW owns a vector. Its constructor therefore takes the whole
    // subpacket and an allocator, and the record must be destroyed before `s` is used again.
    ZelRtcpPsfbAfbShowConstruct(&s, 1, 0x55667788, 5, ledger);
    const ZelRtcpPsfbAfbShowParameter params[] = {{1, 300}, {2, 0}};
    for (const ZelRtcpPsfbAfbShowParameter &p : params)
        ASSERT_TRUE(ZelVector_ZelRtcpPsfbAfbShowParameterPushBack(&s.psfb.afb.show.parameters, &p));
    EXPECT_EQ(WriteOne(&s, ledger), show);
    ZelRtcpSubpacketDestruct(&s);
    ZelRtcpPsfbAfbLirConstruct(&s, 1, ledger);
    ZelRtcpPsfbAfbLirEntry e;
    ASSERT_NE(ZelRtcpPsfbAfbLirEntryConstruct(&e, 0x55667788, 1, 0x7F, "hi", 2, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelRtcpPsfbAfbLirEntryPushBack(&s.psfb.afb.lir.entries, &e));
    // The entry is destroyed right after the push and its storage is then used for the second one,
    // while the write further down still expects "hi". The vector's element must own its data
    // separately from `e`.
    ZelRtcpPsfbAfbLirEntryDestruct(&e);
    ASSERT_NE(ZelRtcpPsfbAfbLirEntryConstruct(&e, 0x01020304, 0, 0, "", 0, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelRtcpPsfbAfbLirEntryPushBack(&s.psfb.afb.lir.entries, &e));
    ZelRtcpPsfbAfbLirEntryDestruct(&e);
    EXPECT_EQ(WriteOne(&s, ledger), lir);
    ZelRtcpSubpacketDestruct(&s);
}

// A SHOW parameter takes one header octet and the fewest value octets that hold the value; an id
// of 0 with a one-octet value writes a zero header, which reads back as the end of the list.
TEST_F(ZelRtcpPacketTest, ShowParameterValuesTakeTheFewestOctets)
{
    // One parameter, its octets on the wire and how many parameters a parse of those octets gives
    // back. The count is 0 in the last row, where the id cannot be told from the end of the list.
    struct Case {
        ZelRtcpPsfbAfbShowParameter parameter;
        const char *octets; // the parameter, then the zeros to the boundary
        ZelSizeT readBack;
    } const cases[] = {
        {{1, 300}, "09012C", 1},
        {{1, 0}, "0800 00", 1},
        {{31, 255}, "F8FF 00", 1},
        {{3, 0x10000}, "1A010000 000000", 1},
        {{2, 0x100000000ull}, "140100000000 00", 1},
        {{5, 0xFFFFFFFFFFFFFFFFull}, "2FFFFFFFFFFFFFFFFF 0000", 1},
        {{0, 0}, "0000 00", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.octets);
        ZelRtcpSubpacket s;
        ZelRtcpPsfbAfbShowConstruct(&s, 1, 2, 7, ledger);
        ASSERT_TRUE(ZelVector_ZelRtcpPsfbAfbShowParameterPushBack(&s.psfb.afb.show.parameters, &c.parameter));
        // The length field stays 0000 here because it depends on how many octets the parameter
        // takes. The sequence number 07 shares its word with the start of the parameter, which is
        // why the rows pad to a boundary counted from one octet earlier.
        const std::string expected = Hex("8FCE0000 00000001 00000002 58710003 07") + Hex(c.octets);
        if (c.parameter.id == 0) {
            // Id 0 cannot be carried: the write fails and leaves nothing; a peer's zero header ends the list.
            ZelString out;
            ZelStringConstructDefault(&out, ledger);
            EXPECT_FALSE(ZelRtcpSubpacketWritePacket(&s, &out, false));
            EXPECT_EQ(out.size, 0u);
            ZelStringDestruct(&out);
        } else {
            std::string written = WriteOne(&s, ledger);
            ASSERT_EQ(written.size(), expected.size());
            // The first four octets are left out because `expected` has no real length yet; the
            // next check recomputes the size from the length field instead. For {1, 300} there are
            // 16 octets before the FCI body and 4 in it, so 20 octets and a length of 4. The casts
            // to ZelUint8 keep a signed char from spoiling the sum.
            EXPECT_EQ(written.substr(4), expected.substr(4));
            EXPECT_EQ(std::size_t((ZelUint8(written[2]) << 8 | ZelUint8(written[3])) + 1) * 4, written.size());
        }
        ZelRtcpSubpacketDestruct(&s);
        std::string wire = expected;
        // Fills in the length for the parse. Setting the low octet is enough: the longest row
        // gives 28 octets, so the value is at most 6.
        wire[3] = static_cast<char>(wire.size() / 4 - 1);
        Packet packet(ledger);
        Octets in(wire, ledger);
        ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &in.s));
        // Holds for the id 0 row too: a list that ends at once is a valid SHOW without parameters,
        // not a message kept raw.
        ASSERT_EQ(ZelRtcpPsfbAfbGetType(&packet[0]->psfb.afb), ZEL_RTCPPSFBAFB_TYPE_SHOW);
        const ZelRtcpPsfbAfbShow *read = ZelRtcpPsfbAfbGetShow(&packet[0]->psfb.afb);
        ASSERT_EQ(ZelSizeT(read->parameters.end - read->parameters.begin), c.readBack);
        if (c.readBack == 1) {
            EXPECT_EQ(read->parameters.begin[0].id, c.parameter.id);
            EXPECT_EQ(read->parameters.begin[0].value, c.parameter.value);
        }
    }
}

// The lookup: kinds 1 to 5 reach their own rows, every other kind the row of kind 0; the rows of
// the system's kinds are the named operations.
TEST_F(ZelRtcpPacketTest, ApplicationFeedbackKindsReachTheirRows)
{
    // The values sit on both sides of the known range, with 0xFFFF as the largest kind that the
    // 16-bit field can carry.
    for (ZelUint kind : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 255u, 0xFFFFu}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(ZelRtcpPsfbAfbTypeIsUnknown(kind), kind < 1 || kind > 5);
    }
    ZelRtcpSubpacket s;
    ZelRtcpPsfbAfbShowConstruct(&s, 1, 2, 3, ledger);
    const ZelRtcpPsfbAfbShowParameter p = {4, 5};
    ASSERT_TRUE(ZelVector_ZelRtcpPsfbAfbShowParameterPushBack(&s.psfb.afb.show.parameters, &p));
    // 16 octets come before the sequence number, which takes 1, and the parameter takes 2, one for
    // its header and one for the value 5. The 19 octets round up to 20.
    EXPECT_EQ(ZelRtcpPsfbAfbShowGetPacketLength(&s), 20u);
    EXPECT_EQ(ZelRtcpPsfbAfbShowGetAllocatorWrap(&s), static_cast<ZelAllocator *>(ledger));
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    ASSERT_TRUE(ZelRtcpPsfbAfbShowWritePacket(&s, &out, false));
    ZelRtcpSubpacket back;
    // Calling the row directly skips the general parser, so the test passes what that would have
    // found: a start of 4, just behind the common header, the end of the message, the packet type
    // 206 and the FMT 15.
    ASSERT_TRUE(ZelRtcpPsfbAfbShowConstructFromBuffer(&back, &out, 4, out.size, 206, 15, ledger));
    EXPECT_EQ(back.psfb.afb.show.sequenceNumber, 3);
    EXPECT_EQ(back.psfb.afb.show.senderSsrc, 1u);
    EXPECT_EQ(back.psfb.afb.show.mediaSsrc, 2u);
    ASSERT_EQ(ZelVector_ZelRtcpPsfbAfbShowParameterSize(&back.psfb.afb.show.parameters), 1u);
    EXPECT_EQ(back.psfb.afb.show.parameters.begin[0].value, 5u);
    ZelRtcpPsfbAfbShowDestructWrap(&back);
    ZelRtcpSubpacket albr;
    ZelRtcpPsfbAfbAlbrConstruct(&albr.psfb.afb.albr, 9, 77);
    // An ALBR holds plain numbers and no storage, so it has no allocator to report. Callers must
    // expect null here, even though the copy below accepts an allocator like the other kinds.
    EXPECT_EQ(ZelRtcpPsfbAfbAlbrGetAllocatorWrap(&albr), nullptr);
    ZelRtcpSubpacket albrCopy;
    ASSERT_NE(ZelRtcpPsfbAfbAlbrConstructCopyAllocator(&albrCopy, &albr, ledger), nullptr);
    EXPECT_EQ(albrCopy.psfb.afb.albr.bitrate, 77u);
    EXPECT_EQ(albrCopy.psfb.afb.albr.afbType, ZEL_RTCPPSFBAFB_TYPE_ALBR);
    ZelStringDestruct(&out);
    ZelRtcpSubpacketDestruct(&s);
    // For a source of 9 the hash is the value itself.
    EXPECT_EQ(ZelRtpSourceIdHash(&albr.psfb.afb.albr.senderSsrc), 9u);
}

// Kinds that cannot be written: a BYE without sources, FIR/TSTR/TSTA/TMMBR without entries.
TEST_F(ZelRtcpPacketTest, RecordsThatCannotBeWritten)
{
    ZelLogCapture log;
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    ZelRtcpSubpacket s;
    ZelRtcpByeConstruct(&s, ledger);
    // A length of 0 is how a record that cannot be written reports itself, so code that sums
    // lengths has to check for it.
    EXPECT_EQ(ZelRtcpSubpacketGetPacketLength(&s), 0u);
    EXPECT_FALSE(ZelRtcpSubpacketWritePacket(&s, &out, false));
    // The length query and the refused write have both run by now, so the test asks for at least
    // one warning, not an exact number.
    EXPECT_GE(log.Count("Number of sources for bye subpacket is not in the range 1 -- 31."), 1u);
    std::string reason(255, 'r');
    // The reason's length is a single octet on the wire, so 255 is the longest that fits and 256
    // is the first refused. The size check below shows that the refused call left the earlier
    // reason in place.
    Octets r255(reason, ledger), r256(reason + "r", ledger);
    EXPECT_TRUE(ZelRtcpByeSetReason(&s.bye, &r255.s));
    EXPECT_FALSE(ZelRtcpByeSetReason(&s.bye, &r256.s));
    EXPECT_EQ(log.Count("Length of bye subpacket reason is greater than 255"), 1u);
    EXPECT_EQ(s.bye.reason.size, 255u);
    ZelRtcpSubpacketDestruct(&s);

    // A LIR entry's payload type takes 7 bits; a SHOW parameter id 1 to 31. Nothing is written.
    ZelRtcpPsfbAfbLirConstruct(&s, 1, ledger);
    ZelRtcpPsfbAfbLirEntry e;
    // The payload type 128 is accepted when the entry is built and when it is pushed. The range is
    // checked by the write, so a caller learns of a bad value just there.
    ASSERT_NE(ZelRtcpPsfbAfbLirEntryConstruct(&e, 2, 0, 128, "", 0, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelRtcpPsfbAfbLirEntryPushBack(&s.psfb.afb.lir.entries, &e));
    ZelRtcpPsfbAfbLirEntryDestruct(&e);
    EXPECT_FALSE(ZelRtcpSubpacketWritePacket(&s, &out, false));
    ZelRtcpSubpacketDestruct(&s);
    for (ZelUint32 id : {0u, 32u, 0xFFFFFFFFu}) {
        ZelRtcpPsfbAfbShowConstruct(&s, 1, 2, 3, ledger);
        // The id has five bits, so 32 would lose its only set bit and look like the end of the
        // list. The valid parameter comes first, so the refusal happens with good data ahead of it
        // and must still leave no octets behind.
        const ZelRtcpPsfbAfbShowParameter ok = {1, 1}, bad = {id, 1};
        ASSERT_TRUE(ZelVector_ZelRtcpPsfbAfbShowParameterPushBack(&s.psfb.afb.show.parameters, &ok));
        ASSERT_TRUE(ZelVector_ZelRtcpPsfbAfbShowParameterPushBack(&s.psfb.afb.show.parameters, &bad));
        EXPECT_FALSE(ZelRtcpSubpacketWritePacket(&s, &out, false));
        ZelRtcpSubpacketDestruct(&s);
    }
    // `out` was shared by every refused write so far, so octets left behind by any one of them
    // would show here.
    EXPECT_EQ(out.size, 0u);

    // These four constructors have the same signature and leave the list of entries empty. The
    // parser can keep such a message raw, for example an FIR without entries, but a record of the
    // proper kind refuses to be written like that.
    ZelRtcpSubpacket *(*const empties[])(ZelRtcpSubpacket *, ZelAllocator *) = {
        ZelRtcpRtpfbTmmbrConstruct, ZelRtcpPsfbFirConstruct, ZelRtcpPsfbTstrConstruct, ZelRtcpPsfbTstaConstruct};
    for (auto construct : empties) {
        construct(&s, ledger);
        EXPECT_FALSE(ZelRtcpSubpacketWritePacket(&s, &out, false));
        ZelRtcpSubpacketDestruct(&s);
    }
    ZelStringDestruct(&out);
}

// Holds decoded octets instead of hex text, in a std::string because its size covers embedded
// zeros and lengths that are not whole words.
struct BadCase {
    const char *name;
    std::string octets;
};

// Malformed datagrams fail as a whole; the packet stays destructible and parses again.
TEST_F(ZelRtcpPacketTest, MalformedDatagramsAreRefused)
{
    // Most rows break one rule by a small step. Length 0002 promises 12 octets where 8 are
    // present. A count of 1 in an RR calls for a 24-octet block that is not there. The BYE reason
    // announces 4 octets with 3 left. In the padding rows the last octet must count the padding
    // including itself, so 2 does not match the 3 octets that follow.
    const BadCase cases[] = {
        {"empty", ""},
        {"one octet", Hex("80")},
        {"three octets", Hex("80C900")},
        {"version 1", Hex("40C90001 11223344")},
        {"length past the end", Hex("80C90002 11223344")},
        {"one octet after a subpacket", Hex("80C90001 11223344 80")},
        {"three octets after a subpacket", Hex("80C90001 11223344 80C900")},
        {"trailing word not version 2", Hex("80C90001 11223344 00C90000")},
        {"APP without body", Hex("80C90001 11223344 80CC0000")},
        {"padding count 2 for 3 octets", Hex("A0C90001 11223344 000002")},
        {"padding not on the last subpacket", Hex("A0C90001 11223344 80C90001 11223344 00000004")},
        {"padding count larger than the body", Hex("A0C90001 11223344")},
        {"RR too short for its block", Hex("81C90001 11223344")},
        {"SDES item type 9", Hex("81CA0003 11223344 0905 6162636465 00")},
        {"SDES item running into the end", Hex("81CA0002 11223344 0102 6162")},
        {"SDES count 0 with a body", Hex("80CA0001 11223344")},
        {"SDES with fewer chunks than counted", Hex("82CA0002 11223344 00000000")},
        {"BYE count 0", Hex("80CB0001 11223344")},
        {"BYE reason one octet short", Hex("81CB0002 11223344 04627965")},
    };
    Packet packet(ledger);
    Octets good(Hex("80C90001 11223344"), ledger);
    ZelLogCapture log;
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        Octets in(c.octets, ledger);
        EXPECT_FALSE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &in.s));
        // A good datagram goes into the same packet right after each refusal. What the packet
        // holds after a failure is not checked, so callers should not use it; it just has to
        // accept the next parse.
        ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &good.s));
        // Several bad rows start with a valid RR, so a size of exactly 1 also shows that nothing
        // of the refused datagram stayed in front of the new one.
        EXPECT_EQ(packet.size(), 1u);
    }
}

// A generic NACK of several entries reads as one NACK subpacket per entry; a message whose FCI
// its kind cannot hold keeps its FMT with the kept-raw mark.
TEST_F(ZelRtcpPacketTest, OddFeedbackIsKeptInsteadOfFailingThePacket)
{
    Packet packet(ledger);
    // The NACK has a length of 5, so 24 octets: 12 of header and sources and three entries of 4.
    // With the RR before it and the feedback message after it, 1 + 3 + 1 gives the 5 subpackets
    // expected below.
    Octets in(Hex("80C90001 11223344 81CD0005 11223344 55667788 00640000 00800003 00FF0000 83CD0004 11223344 55667788 01020304 05060708"),
              ledger);
    ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &in.s));
    ASSERT_EQ(packet.size(), 5u);
    const int pids[] = {100, 128, 255};
    for (int k = 0; k < 3; ++k) {
        ZelRtcpRtpfbNack *n = ZelRtcpRtpfbGetNack(ZelRtcpSubpacketGetRtpfb(packet[ZelSizeT(k + 1)]));
        EXPECT_EQ(n->senderSsrc, 0x11223344u);
        EXPECT_EQ(n->mediaSsrc, 0x55667788u);
        EXPECT_EQ(n->pid, pids[k]);
    }
    EXPECT_EQ(packet[2]->rtpfb.nack.blp, 3);
    // The mark is kept in the same field as the FMT, so code that compares the field with a plain
    // FMT will not match. When written, the message has its FMT 3 again, as the 83 in the expected
    // octets shows.
    EXPECT_EQ(packet[4]->rtpfb.unk.fmt, 3 | ZEL_RTCP_FEEDBACK_KeptRaw); // a TMMBN of 8-octet entries
    // This is a case where parsing and writing do not give the same octets: one NACK of 24 octets
    // becomes three of 16, each with its own header and sources. The total size can therefore
    // grow.
    EXPECT_EQ(WriteAll(&packet.p, ledger), Hex("80C90001 11223344 81CD0003 11223344 55667788 00640000 81CD0003 11223344 55667788 "
                                               "00800003 81CD0003 11223344 55667788 00FF0000 83CD0004 11223344 55667788 01020304 "
                                               "05060708"));
    Octets fir(Hex("84CE0002 11223344 00000000"), ledger);
    ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &fir.s));
    EXPECT_EQ(packet[0]->psfb.unk.fmt, 4 | ZEL_RTCP_FEEDBACK_KeptRaw);
    // The lookup sees the mark as well and reports the message as unknown, although FMT 4 alone
    // would mean FIR. That keeps the raw octets from being read as FIR entries.
    EXPECT_TRUE(ZelRtcpPsfbFeedbackMessageIsUnknown(ZelRtcpPsfbGetFeedbackMessageType(&packet[0]->psfb)));
}

// Padding after the subpacket's own length, and padding counted in the length field.
TEST_F(ZelRtcpPacketTest, PaddedLastSubpacketParsesInBothForms)
{
    Packet packet(ledger);
    // The second RR's length covers its 8 octets, and 3 more octets follow with the last one
    // holding 3. The datagram's size is thus not a multiple of four, which is accepted just for
    // this form of padding.
    Octets own(Hex("80C90001 11223344 A0C90001 55667788 000003"), ledger);
    ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &own.s));
    ASSERT_EQ(packet.size(), 2u);
    EXPECT_EQ(ZelRtcpSubpacketGetRr(packet[1])->ssrc, 0x55667788u);
    // Here the length 2 covers 12 octets, of which the last 4 are padding. They have to be taken
    // off before the RR is read, or they would end up in its profile extension, whose size is
    // checked below.
    Octets counted(Hex("A0C90002 55667788 00000004"), ledger);
    ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &counted.s));
    ASSERT_EQ(packet.size(), 1u);
    EXPECT_EQ(ZelRtcpSubpacketGetRr(packet[0])->ssrc, 0x55667788u);
    EXPECT_EQ(ZelRtcpSubpacketGetRr(packet[0])->profileExtension.size, 0u);
}

// A packet of five is cut to the two of the next datagram; an element keeps its storage only
// when its kind stays.
TEST_F(ZelRtcpPacketTest, ParsingReusesAndCutsThePacket)
{
    Packet packet(ledger);
    // The space inside "1 1223344" is skipped by Hex, so the source is still 11223344. The five
    // subpackets are an SR, two RRs, an SDES and an RR.
    Octets five(Hex("81C8000C 11223344 E1234567 89ABCDEF 00001000 00000010 00000800"
                    " 55667788 40FFFFFE 0001FFFF 00000020 12345678 00010000"
                    " 80C90001 1 1223344 80C90001 11223344 81CA0003 11223344 0105 6162636465 00 80C90001 11223344"),
                ledger);
    ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &five.s));
    ASSERT_EQ(packet.size(), 5u);
    // Kept to compare addresses after the next parse. It must not be read through then, since the
    // vector may have moved.
    const ZelRtcpReportBlock *blocks = packet[0]->sr.reportBlocks.begin;
    Octets two(Hex("81C8000C 99999999 E1234567 89ABCDEF 00001000 00000010 00000800"
                   " 55667788 40FFFFFE 0001FFFF 00000020 12345678 00010000 80C90001 11223344"),
               ledger);
    ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &two.s));
    ASSERT_EQ(packet.size(), 2u);
    EXPECT_EQ(packet[0]->sr.reportBlocks.begin, blocks); // the SR was assigned in place
    EXPECT_EQ(packet[0]->sr.ssrc, 0x99999999u);
    EXPECT_EQ(ZelRtcpSubpacketGetType(packet[1]), 201u);
}

// Rereading a feedback record of another message destroys and rebuilds it; two unknown FMTs
// reread in place.
TEST_F(ZelRtcpPacketTest, FeedbackRereadChangesMessage)
{
    Packet packet(ledger);
    // The order of the rows is part of the test, as each is parsed over the one before. FMT 7 and
    // FMT 9 have to stay neighbours to cover two unknown messages in a row. The last three rows
    // share FMT 15 and differ in the kind inside, 1, 3 and 257, so the change happens one level
    // deeper.
    const char *sequence[][2] = {
        {"81CD0003 11223344 55667788 0064 8002", "1"},
        {"82CD0004 11223344 00000005 55667788 0A0B0C0D", "2"},
        {"87CD0003 11223344 55667788 01020304", "7"},
        {"89CD0003 11223344 55667788 01020304", "9"},
        {"8FCE000A 11223344 00000000 58710001 00000001 00000002 00000003 00000004 00000005 FFFFFFFA 000F4240", "15"},
        {"8FCE0004 11223344 55667788 58710003 05000000", "15"},
        {"8FCE0003 11223344 00000000 58710101", "15"},
    };
    ZelLogCapture log;
    for (const auto &step : sequence) {
        SCOPED_TRACE(step[0]);
        const std::string wire = Hex(step[0]);
        Octets in(wire, ledger);
        ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &in.s));
        // The FMT is read through the RTPFB view even for the PSFB rows. This relies on every
        // feedback record having the field at the same place.
        EXPECT_EQ(packet[0]->rtpfb.unk.fmt, std::stoi(step[1]));
        if (std::string(step[1]) == "2") {
            EXPECT_EQ(packet[0]->rtpfb.tmmbr.mediaSsrc, 5u);
            // The media source 5 is kept in the record but written as zero, so this one row cannot
            // be compared with its own input.
            EXPECT_EQ(WriteAll(&packet.p, ledger), Hex("82CD0004 11223344 00000000 55667788 0A0B0C0D"));
        } else {
            EXPECT_EQ(WriteAll(&packet.p, ledger), wire);
        }
    }
    EXPECT_EQ(log.Count("Non-zero SSRC of media source in RTCP TMMBR message"), 1u);
    EXPECT_EQ(packet[0]->psfb.afb.unk.afbType, ZEL_RTCPPSFBAFB_TYPE_Unknown);
}

// Assigning subpackets across kinds and FMTs.
TEST_F(ZelRtcpPacketTest, SetSubpacketAssignsAcrossKinds)
{
    Packet packet(ledger), source(ledger);
    Octets in(Hex("81C8000C 11223344 E1234567 89ABCDEF 00001000 00000010 00000800"
                  " 55667788 40FFFFFE 0001FFFF 00000020 12345678 00010000"
                  " 81CD0003 11223344 55667788 0064 8002 8FCE0003 11223344 00000000 58710101 9FC70001 01020304"),
              ledger);
    ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&source.p, &in.s));
    const std::string wire = WriteAll(&source.p, ledger);
    ZelRtcpSubpacket rr;
    ZelRtcpRrConstruct(&rr, ledger);
    // Setting at an index equal to the size appends, so the loop grows the packet from empty to
    // four RRs.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ZelRtcpPacketSetSubpacket(&packet.p, ZelSizeT(i), &rr));
    // The packet has four elements, so index 9 would leave a gap and is refused.
    EXPECT_FALSE(ZelRtcpPacketSetSubpacket(&packet.p, 9, &rr));
    ZelRtcpSubpacketDestruct(&rr);
    for (ZelSizeT i = 0; i < 4; ++i) ASSERT_TRUE(ZelRtcpPacketSetSubpacket(&packet.p, i, source[i]));
    EXPECT_EQ(WriteAll(&packet.p, ledger), wire);
    // Onto a subpacket of the same kind: every field of the SR, its blocks and extension are taken.
    Packet other(ledger);
    Octets sr(Hex("80C80006 99887766 01020304 05060708 0000AAAA 0000BBBB 0000CCCC"), ledger);
    ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&other.p, &sr.s));
    ASSERT_TRUE(ZelRtcpPacketSetSubpacket(&packet.p, 0, other[0]));
    // The first SR takes (0x0C + 1) * 4 = 52 octets. Cutting them off leaves the other three
    // subpackets, which must be unchanged behind the new 28-octet SR.
    EXPECT_EQ(WriteAll(&packet.p, ledger), WriteAll(&other.p, ledger) + wire.substr(52));
    ASSERT_TRUE(ZelRtcpPacketSetSubpacket(&packet.p, 0, source[0]));
    ASSERT_TRUE(ZelRtcpPacketAppendPacket(&packet.p, &source.p));
    EXPECT_EQ(WriteAll(&packet.p, ledger), wire + wire);
    // Despite its name the call also cuts: the packet has 8 subpackets after the append and 3
    // after this.
    ASSERT_TRUE(ZelRtcpPacketReserveSubpackets(&packet.p, 3));
    EXPECT_EQ(packet.size(), 3u);
}

// Writing in pieces within maxSize: the prefix is not measured; a first subpacket that does not
// fit goes alone, with the warning.
TEST_F(ZelRtcpPacketTest, PartialNetworkPacketsWithinMaxSize)
{
    Packet prefix(ledger), packet(ledger);
    Octets pre(Hex("81C90001 11223344 80C90001 11223344"), ledger); // 16 octets: 8 + 8
    Octets pre12(Hex("80C90002 11223344 AABBCCDD"), ledger);         // 12 octets
    ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&prefix.p, &pre12.s));
    // Subpackets of 40, 48 and 8 octets: RRs with extensions.
    std::string body = Hex("80C90009 11223344") + std::string(32, '\x01') + Hex("80C9000B 11223344") + std::string(40, '\x02') +
                       Hex("80C90001 11223344");
    Octets in(body, ledger);
    ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &in.s));
    ASSERT_EQ(packet.size(), 3u);
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    ZelSizeT next = 99;
    ZelLogCapture log;
    // The prefix counts toward the limit: 12 + 40 + 48 is exactly 100. The three subpackets alone
    // would be 96 and fit together, so it is the prefix that pushes the last one into the next
    // datagram. `next` is the index of the first subpacket not yet written.
    ASSERT_TRUE(ZelRtcpPacketGetPartialNetworkPacket(&packet.p, &out, 0, 100, &prefix.p, &next));
    EXPECT_EQ(out.size, 100u);
    EXPECT_EQ(next, 2u);
    // `out` is replaced, not extended: it now holds the prefix again and the last subpacket, 12 +
    // 8 = 20 octets. A sender can thus loop with the same string and the same `next`.
    ASSERT_TRUE(ZelRtcpPacketGetPartialNetworkPacket(&packet.p, &out, next, 100, &prefix.p, &next));
    EXPECT_EQ(out.size, 20u);
    EXPECT_EQ(next, 3u);
    // A start index equal to the size returns false, which ends such a loop.
    EXPECT_FALSE(ZelRtcpPacketGetPartialNetworkPacket(&packet.p, &out, 3, 100, &prefix.p, &next));
    EXPECT_EQ(log.Count("Partial network packet must violate maxSize"), 0u);
    // maxSize smaller than the first subpacket: written alone.
    ASSERT_TRUE(ZelRtcpPacketGetPartialNetworkPacket(&packet.p, &out, 1, 30, nullptr, &next));
    EXPECT_EQ(out.size, 48u);
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(log.Count("Partial network packet must violate maxSize 30: first subpacket 1 (type 201) is 48 bytes (after 0 "
                        "byte prefix)"),
              1u);
    ZelStringDestruct(&out);
}

// An ABAFB built on the clock carries the time it waited; a received one carries its own delay.
TEST_F(ZelRtcpPacketTest, BandwidthFeedbackDelayFromTheClock)
{
    zeltest::VirtualClock clock;
    ZelRtcpSubpacket s;
    // Both records store the time given to them and work out the delay at the moment of writing,
    // so the same record gives different octets when it is written later.
    ZelRtcpRtpfbAbafbConstructWithStartTime(&s.rtpfb.abafb, 1, 2, clock.Now(), 3, 4, 5);
    ZelRtcpSubpacket a;
    ZelRtcpPsfbAfbAbafbConstructWithStartTime(&a.psfb.afb.abafb, 1, 2, clock.Now(), 3, 4, 5, 6, 7);
    clock.Advance(2500000);
    // 0x09C4 is 2500, a thousandth of the 2500000 by which the clock moved. The delay is at offset
    // 16 here and at offset 20 in the AFB, which has one more word ahead of it to name its kind.
    EXPECT_EQ(WriteOne(&s, ledger).substr(16, 4), Hex("000009C4"));
    EXPECT_EQ(WriteOne(&a, ledger).substr(20, 4), Hex("000009C4"));
    Packet packet(ledger);
    Octets in(WriteOne(&s, ledger), ledger);
    // The clock moves on before the parse. If the received record measured from a start time of
    // its own, the delay written below would no longer be the 2500 it arrived with.
    clock.Advance(1000000);
    ASSERT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &in.s));
    EXPECT_EQ(WriteAll(&packet.p, ledger), std::string(ZelStringCStr(&in.s), in.s.size));
}

// Under each refused allocation, parsing into a reused packet and copying every kind leave the
// objects destructible and give everything back.
TEST_F(ZelRtcpPacketTest, RefusedAllocationsLeaveNothingBehind)
{
    // Fills the packet with four small subpackets first, so that the large datagram has elements
    // to overwrite and a refusal can come in the middle of changing their kinds.
    const std::string reused = Hex("80C90001 11223344 80C90001 11223344 80CA0000 80CC0002 11223344 61626364");
    const std::string all = Hex(
        "81C8000D 11223344 E1234567 89ABCDEF 00001000 00000010 00000800 55667788 40FFFFFE 0001FFFF 00000020 12345678 00010000 CAFEBABE"
        " 82CA0006 11223344 0105 6162636465 00 55667788 0106 616263646566 0201 78 0000"
        " 81CB0003 11223344 04627965 21000000 80CC0004 11223344 61626364 0102030405000000"
        " 81CD0003 11223344 55667788 0064 8002 82CD0004 11223344 00000000 55667788 0A0B0C0D"
        " 8FCD0003 11223344 55667788 DEADBEEF 81CE0003 11223344 55667788 01020304 82CE0003 11223344 55667788 FFFFFFFF"
        " 83CE0004 11223344 55667788 1C61 ABCDEF 000000 84CE0004 11223344 00000000 55667788 07000000"
        " 85CE0004 11223344 00000000 55667788 07000011 86CE0004 11223344 00000007 55667788 07000011"
        " 89CE0003 11223344 55667788 01020304 8FCE0003 11223344 00000000 58710101 9FC70001 01020304"
        " 8FCE0005 11223344 55667788 58710003 0509012C 10000000 8FCE0005 11223344 00000000 58710004 55667788 07000000"
        " 8FCE0004 11223344 00000000 58710002 0001E240"
        " 8FCE0008 11223344 00000000 58710005 55667788 017F0002 68690000 01020304 00000000");
    // Each step runs just when the one before succeeded, and nothing here expects success: a
    // refusal may come at any point. What counts is that the destructors can still run on whatever
    // state was reached.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        Packet packet(l);
        Octets first(reused, l), second(all, l);
        if (ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &first.s) &&
            ZelRtcpPacketAssignFromNetworkPacket(&packet.p, &second.s)) {
            Packet copy(l);
            if (ZelRtcpPacketAppendPacket(&copy.p, &packet.p)) {
                ZelRtcpSubpacket one;
                for (ZelSizeT i = 0; i < packet.size(); ++i)
                    if (ZelRtcpSubpacketConstructCopy(&one, packet[i]) != nullptr) ZelRtcpSubpacketDestruct(&one);
                // The second ledger makes the copy cross allocators, where storage has to be built
                // on the target's own. It is declared before `elsewhere` so that it outlives the
                // packet using it.
                ZelLedgerAllocator other;
                Packet elsewhere(other);
                if (ZelRtcpPacketAppendPacket(&elsewhere.p, &packet.p)) {
                    EXPECT_EQ(WriteAll(&elsewhere.p, other), all);
                }
            }
        }
    });
    // Guards the test itself: with very few rounds the refusals would hardly have got past the
    // first steps.
    EXPECT_GT(rounds, 5u);
}

// Broken invariants of callers stop the process with the texts that name them.
TEST(ZelRtcpPacketDeathTest, BrokenInvariantsStopTheProcess)
{
    ZelLedgerAllocator ledger;
    ZelRtcpSubpacket rr;
    ZelRtcpRrConstruct(&rr, ledger);
    // EXPECT_DEATH runs its statement in a child process. The objects here stay as they were,
    // which is why `rr` is used again and destroyed normally further down.
    EXPECT_DEATH(ZelRtcpSubpacketGetSr(&rr),
                 ZelAssertionRegex("ZelRtcpSubpacketGetType(p) == ZEL_RTCPSUBPACKET_TYPE_SR", "ZelRtcpSubpacketGetSr", "Rtp/ZelRtcpPacket"));
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    // An extension of 3 octets gives a length of 8 + 3 = 11, which the header's count of whole
    // words cannot express.
    ZelStringAssignCStr(&rr.rr.profileExtension, "abc");
    EXPECT_DEATH(ZelRtcpSubpacketWritePacket(&rr, &out, false),
                 ZelAssertionRegex("length >= 4 && length <= 0x40000 && length % 4 == 0", "WriteSubpacketHeader", "Rtp/ZelRtcpPacket"));
    ZelRtcpSubpacketDestruct(&rr);
    ZelRtcpSubpacket sdes;
    ZelRtcpSdesConstruct(&sdes, ledger);
    ZelRtcpSdesChunk chunk;
    ZelRtcpSdesChunkConstruct(&chunk, 1, ledger);
    // The header has five bits for the count, so 31 chunks would be the most; 32 is the first
    // number to trip the check.
    for (int k = 0; k < 32; ++k) ASSERT_TRUE(ZelVector_ZelRtcpSdesChunkPushBack(&sdes.sdes.chunks, &chunk));
    EXPECT_DEATH(ZelRtcpSubpacketWritePacket(&sdes, &out, false), ZelAssertionRegex("count < 32", "WriteSubpacketHeader", "Rtp/ZelRtcpPacket"));
    ZelRtcpSdesChunkDestruct(&chunk);
    ZelRtcpSubpacketDestruct(&sdes);
    ZelRtcpSubpacket tmmbn;
    ZelRtcpRtpfbTmmbnConstruct(&tmmbn.rtpfb.tmmbn, 1, 2, 3);
    EXPECT_DEATH(ZelRtcpRtpfbGetNack(&tmmbn.rtpfb),
                 ZelAssertionRegex("CheckRtpfbType(pb, ZEL_RTCPRTPFB_TYPE_NACK)", "ZelRtcpRtpfbGetNack", "Rtp/ZelRtcpPacket"));
    ZelStringDestruct(&out);
    ZelNackTracker t;
    ASSERT_NE(ZelNackTrackerConstruct(&t, 8, ledger), nullptr);
    EXPECT_DEATH(ZelNackTrackerResize(&t, 0), ZelAssertionRegex("newSize != 0", "ZelNackTrackerResize", "Rtp/ZelNackTracker"));
    ZelNackTrackerDestruct(&t);
    // The rows of the system's feedback kinds take only their own records and AFB buffers.
    ZelRtcpSubpacket albr;
    ZelRtcpPsfbAfbAlbrConstruct(&albr.psfb.afb.albr, 1, 2);
    // The text names the function in which the check stands. The row operations go through the
    // shared CheckPsfbAfbType, while the getter below checks in its own body and so appears under
    // its own name.
    EXPECT_DEATH(ZelRtcpPsfbAfbShowGetPacketLength(&albr),
                 ZelAssertionRegex("CheckPsfbAfbType(pb, ZEL_RTCPPSFBAFB_TYPE_SHOW)", "CheckPsfbAfbType", "Rtp/ZelRtcpPacket"));
    EXPECT_DEATH(ZelRtcpPsfbAfbGetLir(&albr.psfb.afb),
                 ZelAssertionRegex("CheckPsfbAfbType(pb, ZEL_RTCPPSFBAFB_TYPE_LIR)", "ZelRtcpPsfbAfbGetLir", "Rtp/ZelRtcpPacket"));
    ZelString wire;
    ZelStringConstructDefault(&wire, ledger);
    // A well-formed ALBR message is the input for the three calls below, so each dies for the one
    // argument that is wrong and not for bad octets.
    ASSERT_TRUE(ZelRtcpSubpacketWritePacket(&albr, &wire, false));
    ZelRtcpSubpacket x;
    EXPECT_DEATH(ZelRtcpPsfbAfbAlbrConstructFromBuffer(&x, &wire, 4, wire.size, 205, 15, ledger),
                 ZelAssertionRegex("pt == ZEL_RTCPSUBPACKET_TYPE_PSFB", "CheckAfbBuffer", "Rtp/ZelRtcpPacket"));
    EXPECT_DEATH(ZelRtcpPsfbAfbAlbrConstructFromBuffer(&x, &wire, 4, wire.size, 206, 1, ledger),
                 ZelAssertionRegex("count == ZEL_RTCPPSFB_TYPE_AFB", "CheckAfbBuffer", "Rtp/ZelRtcpPacket"));
    // The packet type and FMT are right this time, so the call gets past the first two checks and
    // stops at the kind: the buffer says 2 for ALBR where a LIR needs 5.
    EXPECT_DEATH(ZelRtcpPsfbAfbLirConstructFromBuffer(&x, &wire, 4, wire.size, 206, 15, ledger),
                 ZelAssertionRegex("afbType == kind", "ReadAfbId", "Rtp/ZelRtcpPacket"));
    ZelStringDestruct(&wire);
}

} // namespace rtcppacket_test
