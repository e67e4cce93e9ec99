// One-byte RTP header extensions: the parser's stops and their log records, the elements' sizes
// and bytes, the properties each parse callback sets, and refused allocations.
#include "MediaPayload/ZelRtpExtensionHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MediaPayload/ZelEnergyRanker.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace rtpextension_test {

using Bytes = std::vector<ZelUint8>;

class ExtensionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelMediaPayloadInitialize());
        ASSERT_NE(ZelMediaPayloadConstruct(&payload, ledger), nullptr);
    }
    void TearDown() override
    {
        ZelMediaPayloadDestruct(&payload);
        ZelMediaPayloadUninitialize();
    }
    // A buffer holding the bytes, from the ledger.
    ZelDataBuffer Buffer(const Bytes &bytes, ZelUint capacity = 0)
    {
        ZelDataBuffer b;
        EXPECT_NE(ZelDataBufferConstruct(&b, std::max<std::size_t>(capacity, bytes.size()), ledger), nullptr);
        if (!bytes.empty()) ZelDataBufferWriteBytes(&b, bytes.data(), ZelUint(bytes.size()));
        return b;
    }
    Bytes Property(ZelMediaFormatKey tag)
    {
        const ZelMediaDescription *d = ZelMediaPayloadGetEntry(&payload, tag);
        return d == nullptr ? Bytes{} : Bytes(d->data.data, d->data.data + d->data.length);
    }
    ZelLedgerAllocator ledger;
    ZelMediaPayload payload;
};

Bytes Contents(const ZelDataBuffer &b) { return Bytes(b.data, b.data + b.length); }

// Records every element it is given as "<id>:<bytes>"; accepts all.
struct Recorder {
    std::vector<std::string> seen;
    static ZelBool Callback(ZelRtpExtensionHeaderParser *, const ZelDataBuffer *element, ZelMediaPayload *, void *context)
    {
        auto *slot = static_cast<std::pair<Recorder *, int> *>(context);
        slot->first->seen.push_back(std::to_string(slot->second) + ":" +
                                    std::string(reinterpret_cast<const char *>(element->data), element->length));
        return true;
    }
};

TEST_F(ExtensionTest, ParserStopsAtEachMalformedElementKeepingTheEarlierOnes)
{
    const struct {
        const char *name;
        Bytes block;
        std::vector<std::string> seen;
        bool result;
        const char *debug; // the one DEBUG record, or nullptr for none
    } cases[] = {
        {"padding before and after", {0, 0, 0x12, 'a', 'b', 'c', 0}, {"1:abc"}, true, nullptr},
        {"two elements", {0x20, 'x', 0x11, 'y', 'z'}, {"2:x", "1:yz"}, true, nullptr},
        {"non-padding byte with ID 0", {0x05, 0x12, 'a', 'b', 'c'}, {}, false,
         "Non-padding extension header byte 5 has ID field 0"},
        {"ID 15 ends the block", {0x20, 'x', 0xF0, 0x12, 'a', 'b', 'c'}, {"2:x"}, true,
         "Extension ID 15 encountered; terminating parse"},
        {"element longer than the block", {0x1F, 'a', 'b', 'c'}, {}, false,
         "Extension header length is wrong: field length is 15, only 3 bytes remain in compound header"},
        {"length fault after a good element", {0x20, 'x', 0x13, 'a'}, {"2:x"}, true,
         "Extension header length is wrong: field length is 3, only 1 bytes remain in compound header"},
        {"unknown ID skipped", {0x50, 'q', 0x12, 'a', 'b', 'c'}, {"1:abc"}, true, "Extension header had unknown ID 5"},
        {"empty block", {}, {}, false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLogCapture capture("DEBUG@ZelMediaPayload");
        Recorder recorder;
        std::pair<Recorder *, int> one{&recorder, 1}, two{&recorder, 2};
        ZelRtpExtensionHeaderParser parser;
        ZelRtpExtensionHeaderParserConstruct(&parser);
        ASSERT_TRUE(ZelRtpExtensionHeaderParserSetCallback(&parser, 1, Recorder::Callback, &one));
        ASSERT_TRUE(ZelRtpExtensionHeaderParserSetCallback(&parser, 2, Recorder::Callback, &two));
        ZelDataBuffer block = Buffer(c.block);
        EXPECT_EQ(ZelRtpExtensionHeaderParserParseExtension(&parser, &block, &payload), c.result);
        EXPECT_EQ(recorder.seen, c.seen);
        std::vector<std::string> debug;
        for (const auto &r : capture.records) debug.push_back(r.message);
        EXPECT_EQ(debug, c.debug == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.debug});
        ZelDataBufferDestruct(&block);
    }
    ZelRtpExtensionHeaderParser parser;
    ZelRtpExtensionHeaderParserConstruct(&parser);
    EXPECT_FALSE(ZelRtpExtensionHeaderParserSetCallback(&parser, 0, Recorder::Callback, nullptr));
    EXPECT_FALSE(ZelRtpExtensionHeaderParserSetCallback(&parser, 15, Recorder::Callback, nullptr));
}

TEST_F(ExtensionTest, ParseCallbacksSetTheirPropertiesOnlyForTheRightLength)
{
    auto words = [](std::initializer_list<ZelUint> values) {
        Bytes out;
        for (ZelUint v : values) {
            const auto *p = reinterpret_cast<const ZelUint8 *>(&v);
            out.insert(out.end(), p, p + 4);
        }
        return out;
    };
    Bytes ssi3(20, 0);
    ssi3[0] = 'i';
    ssi3[1] = 'd';
    ssi3[2] = '3';
    ssi3[16] = 3; // the length as a host-order word (little-endian here)
    Bytes ssi16(20, 0);
    for (int i = 0; i < 16; ++i) ssi16[i] = ZelUint8('A' + i);
    ssi16[16] = 16;
    const struct {
        const char *name;
        ZelRtpExtensionHeaderParseCallback callback;
        ZelMediaFormatKey tag;
        Bytes element;
        Bytes property; // empty: not accepted
    } cases[] = {
        {"TFRC", ZelTfrcExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_Tfrc, {0x01, 0x02, 0x03, 0xA0, 0xB0, 0xC0, 0xD0},
         words({0x010203, 0xA0B0C0D0})},
        {"TFRC of 6", ZelTfrcExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_Tfrc, {1, 2, 3, 4, 5, 6}, {}},
        {"TFRC of 8", ZelTfrcExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_Tfrc, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
        {"session sequence", ZelSessionSequenceExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_SessionSequence,
         {0xFF, 0xFE, 0xFD}, words({0xFFFEFD})},
        {"session sequence of 4", ZelSessionSequenceExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_SessionSequence,
         {1, 2, 3, 4}, {}},
        {"generation", ZelSelSourceGenerationExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_SelSourceGeneration, {7, 8, 9},
         {7, 8, 9}},
        {"generation of 2", ZelSelSourceGenerationExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_SelSourceGeneration, {7, 8},
         {}},
        {"identifier of 3", ZelSelSourceIdentifierExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_SelSourceIdentifier,
         {'i', 'd', '3'}, ssi3},
        {"identifier of 16", ZelSelSourceIdentifierExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_SelSourceIdentifier,
         Bytes(ssi16.begin(), ssi16.begin() + 16), ssi16},
        {"energy with the flag at -30 dBFS", ZelEnergyExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_Energy, {0xE2}, {0x62, 1}},
        {"energy without the flag", ZelEnergyExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_Energy, {0x05}, {0x05, 0}},
        {"energy of 2", ZelEnergyExtensionHeaderParse, ZEL_MEDIAPAYLOAD_TAG_Energy, {0xE2, 0}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZelDataBuffer element = Buffer(c.element);
        EXPECT_EQ(c.callback(nullptr, &element, &payload, nullptr), !c.property.empty());
        EXPECT_EQ(Property(c.tag), c.property);
        // A second element of the same kind leaves the first in place.
        if (!c.property.empty()) { EXPECT_FALSE(c.callback(nullptr, &element, &payload, nullptr)); }
        ZelMediaPayloadRemoveEntry(&payload, c.tag);
        ZelDataBufferDestruct(&element);
    }
    ZelDataBuffer energy = Buffer({0xE2});
    ASSERT_TRUE(ZelEnergyExtensionHeaderParse(nullptr, &energy, &payload, nullptr));
    EXPECT_EQ(ZelEnergyPropertyGetLevel(ZelMediaPayloadGetEntry(&payload, ZEL_MEDIAPAYLOAD_TAG_Energy)), -30);
    ZelDataBufferDestruct(&energy);
}

TEST_F(ExtensionTest, WritersGiveTheirSizesAndBytes)
{
    const ZelTfrcExtensionHeader tfrc = {0xFFFFFF, 0x01020304};
    const struct {
        const char *name;
        bool tfrc, ssq, energy;
        ZelUint written, padded;
        Bytes bytes; // after padding
    } cases[] = {
        {"TFRC", true, false, false, 8, 8, {0x36, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}},
        {"session sequence", false, true, false, 4, 4, {0x42, 0xAB, 0xCD, 0xEF}},
        {"TFRC and session sequence", true, true, false, 12, 12,
         {0x36, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0x42, 0xAB, 0xCD, 0xEF}},
        {"energy alone", false, false, true, 2, 4, {0x70, 0xE2, 0, 0}},
        {"the sender's block", true, true, true, 14, 16,
         {0x70, 0xE2, 0x36, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0x42, 0xAB, 0xCD, 0xEF, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZelDataBuffer block = Buffer({}, 32); // the media connection's start
        if (c.energy) { ASSERT_TRUE(ZelEnergyExtensionHeaderWrite(-30, true, &block, 7)); }
        if (c.tfrc) { ASSERT_TRUE(ZelTfrcExtensionHeaderWrite(&tfrc, &block, 3)); }
        if (c.ssq) { ASSERT_TRUE(ZelSessionSequenceExtensionHeaderWrite(0xABCDEF, &block, 4)); }
        EXPECT_EQ(block.length, c.written);
        ASSERT_TRUE(ZelRtpExtensionHeaderPad(&block));
        EXPECT_EQ(block.length, c.padded);
        EXPECT_EQ(Contents(block), c.bytes);
        ZelDataBufferDestruct(&block);
    }

    // Bad IDs and lengths leave the buffer as it was.
    ZelDataBuffer block = Buffer({0x20, 'x'}, 8);
    const Bytes data(17, 0x55);
    EXPECT_FALSE(ZelRtpExtensionHeaderWriteElement(&block, 0, data.data(), 1));
    EXPECT_FALSE(ZelRtpExtensionHeaderWriteElement(&block, 15, data.data(), 1));
    EXPECT_FALSE(ZelRtpExtensionHeaderWriteElement(&block, 1, data.data(), 17));
    EXPECT_FALSE(ZelRtpExtensionHeaderWriteElement(&block, 1, data.data(), 0));
    EXPECT_EQ(Contents(block), (Bytes{0x20, 'x'}));
    EXPECT_TRUE(ZelRtpExtensionHeaderWriteElement(&block, 14, data.data(), 16));
    EXPECT_EQ(block.length, 19u);
    EXPECT_EQ(block.data[2], 0xEF);
    ZelDataBufferDestruct(&block);

    // Padding starts behind what was written, whether the bytes moved the bit position or not.
    {
        ZelDataBuffer placed = Buffer({}, 8);
        placed.data[0] = 0x20;
        placed.data[1] = 'x';
        placed.data[2] = 0x77; // storage behind the length is not content
        placed.length = 2;
        ASSERT_TRUE(ZelRtpExtensionHeaderPad(&placed));
        EXPECT_EQ(Contents(placed), (Bytes{0x20, 'x', 0, 0}));
        ZelDataBuffer bits = Buffer({}, 8);
        ZelDataBufferWriteBits8(&bits, 0x05, 3);
        ASSERT_TRUE(ZelRtpExtensionHeaderPad(&bits));
        EXPECT_EQ(Contents(bits), (Bytes{0xA0, 0, 0, 0}));
        EXPECT_EQ(bits.bitPos, 32u);
        ASSERT_TRUE(ZelRtpExtensionHeaderPad(&bits)); // aligned: nothing more
        EXPECT_EQ(bits.length, 4u);
        ZelDataBufferDestruct(&placed);
        ZelDataBufferDestruct(&bits);
    }

    // The energy byte: the flag in the top bit, the level's low seven bits below it.
    const struct {
        ZelInt8 energy;
        bool voice;
        ZelUint8 byte;
    } energies[] = {{-30, true, 0xE2}, {-30, false, 0x62}, {0, true, 0x80}, {-64, false, 0x40}, {-127, true, 0x81}};
    for (const auto &e : energies) {
        ZelDataBuffer b = Buffer({}, 4);
        ASSERT_TRUE(ZelEnergyExtensionHeaderWrite(e.energy, e.voice, &b, 1));
        EXPECT_EQ(Contents(b), (Bytes{0x10, e.byte})) << int(e.energy);
        ZelDataBufferDestruct(&b);
    }
}

TEST_F(ExtensionTest, WrittenBlocksParseBackIntoTheirProperties)
{
    ZelDataBuffer block = Buffer({}, 32);
    const ZelTfrcExtensionHeader tfrc = {123456, 0xDEADBEEF};
    ASSERT_TRUE(ZelEnergyExtensionHeaderWrite(-12, false, &block, 1));
    ASSERT_TRUE(ZelTfrcExtensionHeaderWrite(&tfrc, &block, 2));
    ASSERT_TRUE(ZelSessionSequenceExtensionHeaderWrite(0xFFFFFF, &block, 3));
    const ZelUint8 identifier[5] = {'s', 'r', 'c', '-', '9'};
    ASSERT_TRUE(ZelRtpExtensionHeaderWriteElement(&block, 4, identifier, 5));
    ASSERT_TRUE(ZelRtpExtensionHeaderPad(&block));

    ZelRtpExtensionHeaderParser parser;
    ZelRtpExtensionHeaderParserConstruct(&parser);
    ZelRtpExtensionHeaderParserSetCallback(&parser, 1, ZelEnergyExtensionHeaderParse, nullptr);
    ZelRtpExtensionHeaderParserSetCallback(&parser, 2, ZelTfrcExtensionHeaderParse, nullptr);
    ZelRtpExtensionHeaderParserSetCallback(&parser, 3, ZelSessionSequenceExtensionHeaderParse, nullptr);
    ZelRtpExtensionHeaderParserSetCallback(&parser, 4, ZelSelSourceIdentifierExtensionHeaderParse, nullptr);
    ASSERT_TRUE(ZelRtpExtensionHeaderParserParseExtension(&parser, &block, &payload));

    ZelUint w[2];
    std::memcpy(w, ZelMediaPayloadGetEntry(&payload, ZEL_MEDIAPAYLOAD_TAG_Tfrc)->data.data, 8);
    EXPECT_EQ(w[0], 123456u);
    EXPECT_EQ(w[1], 0xDEADBEEFu);
    std::memcpy(w, ZelMediaPayloadGetEntry(&payload, ZEL_MEDIAPAYLOAD_TAG_SessionSequence)->data.data, 4);
    EXPECT_EQ(w[0], 0xFFFFFFu);
    const ZelMediaDescription *energy = ZelMediaPayloadGetEntry(&payload, ZEL_MEDIAPAYLOAD_TAG_Energy);
    EXPECT_EQ(ZelEnergyPropertyGetLevel(energy), -12);
    EXPECT_EQ(energy->data.data[1], 0);
    const Bytes ssi = Property(ZEL_MEDIAPAYLOAD_TAG_SelSourceIdentifier);
    EXPECT_EQ(std::string(ssi.begin(), ssi.begin() + 5), "src-9");
    EXPECT_EQ(ssi[16], 5);
    ZelDataBufferDestruct(&block);
}

TEST_F(ExtensionTest, RefusedAllocationsStoreNothingAndLeaveTheBufferAsItWas)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelMediaPayload p;
        if (ZelMediaPayloadConstruct(&p, l) == nullptr) return;
        ZelDataBuffer block;
        if (ZelDataBufferConstruct(&block, 2, l) == nullptr) {
            ZelMediaPayloadDestruct(&p);
            return;
        }
        const ZelTfrcExtensionHeader tfrc = {1, 2};
        // The 2-byte start has no room: the element takes new storage.
        if (!ZelTfrcExtensionHeaderWrite(&tfrc, &block, 2)) { EXPECT_EQ(block.length, 0u); }
        if (ZelSessionSequenceExtensionHeaderWrite(77, &block, 3) && block.length == 12) {
            ZelRtpExtensionHeaderParser parser;
            ZelRtpExtensionHeaderParserConstruct(&parser);
            ZelRtpExtensionHeaderParserSetCallback(&parser, 2, ZelTfrcExtensionHeaderParse, nullptr);
            ZelRtpExtensionHeaderParserSetCallback(&parser, 3, ZelSessionSequenceExtensionHeaderParse, nullptr);
            ZelRtpExtensionHeaderParserParseExtension(&parser, &block, &p);
            for (ZelMediaFormatKey tag : {ZEL_MEDIAPAYLOAD_TAG_Tfrc, ZEL_MEDIAPAYLOAD_TAG_SessionSequence}) {
                const ZelMediaDescription *d = ZelMediaPayloadGetEntry(&p, tag);
                if (d != nullptr) { EXPECT_GT(d->data.length, 0u); }
            }
        }
        ZelDataBufferDestruct(&block);
        ZelMediaPayloadDestruct(&p);
    });
    EXPECT_GE(rounds, 5u);
}

TEST_F(ExtensionTest, UrisShareOneHostSetting)
{
    const std::string host = ZEL_RTP_EXTENSION_DefaultUriHost;
    const struct {
        const char *(*get)(void);
        const char *path;
    } uris[] = {
        {ZelTfrcExtensionHeaderGetUri, "/022009/extheaders.htm#tfrc"},
        {ZelSessionSequenceExtensionHeaderGetUri, "/022009/extheaders.htm#session-seq"},
        {ZelEnergyExtensionHeaderGetUri, "/022009/extheaders.htm#energy"},
        {ZelSelSourceGenerationExtensionHeaderGetUri, "/052012/extheaders.htm#sel-source-generation"},
        {ZelSelSourceIdentifierExtensionHeaderGetUri, "/052012/extheaders.htm#sel-source-identifier"},
    };
    std::vector<const char *> before;
    for (const auto &u : uris) {
        EXPECT_EQ(std::string(u.get()), "http://" + host + u.path);
        before.push_back(u.get());
    }
    ASSERT_TRUE(ZelRtpExtensionHeaderSetUriHost("media.example.test"));
    for (std::size_t i = 0; i < std::size(uris); ++i) {
        EXPECT_EQ(std::string(uris[i].get()), std::string("http://media.example.test") + uris[i].path);
        EXPECT_EQ(std::string(before[i]), "http://" + host + uris[i].path); // earlier pointers keep their text
    }
    EXPECT_FALSE(ZelRtpExtensionHeaderSetUriHost(std::string(201, 'h').c_str()));
    ASSERT_TRUE(ZelRtpExtensionHeaderSetUriHost(host.c_str()));
}

} // namespace rtpextension_test
