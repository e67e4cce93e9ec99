#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyMsg.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelPacketStreamFramer.h"

namespace {

using Bytes = std::vector<ZelUint8>;

Bytes Of(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes Header(ZelUint32 type, ZelUint32 parameter)
{
    Bytes b(16, 0);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<ZelUint8>(type >> (24 - 8 * i));
        b[4 + i] = static_cast<ZelUint8>(parameter >> (24 - 8 * i));
    }
    return b;
}

Bytes Cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A built message's bytes; the buffer must be exactly as large as the message.
Bytes Take(ZelDataBuffer *b)
{
    EXPECT_EQ(ZelDataBufferGetCapacity(b), ZelDataBufferGetLength(b));
    Bytes out(b->data, b->data + b->length);
    ZelDataBufferDestruct(b);
    return out;
}

struct Text {
    ZelString s;
    explicit Text(const std::string &t) { ZelStringConstructCStrLen(&s, t.data(), static_cast<ZelUint>(t.size()), ZelAllocatorGetDefault()); }
    ~Text() { ZelStringDestruct(&s); }
};

class TesmoProxyMsg : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelCsTesmoProxyInitialize()); }
    void TearDown() override { ZelCsTesmoProxyUninitialize(); }
    ZelDataBuffer b{};
};

TEST_F(TesmoProxyMsg, BuildersWriteTypeParameterZeroesAndBody)
{
    Text dest("conf.example:443"), udpDest("[::1]:5004");
    const ZelUint8 data[] = {1, 2, 3};
    // Each case builds into the one buffer, taken right after.
    auto check = [&](const char *what, ZelDataBuffer *built, Bytes expected) {
        ASSERT_NE(built, nullptr) << what;
        EXPECT_EQ(Take(built), expected) << what;
    };
    check("OpenTcp", TesmoProxyOpenTcpConstruct(&b, &dest.s), Cat(Header(2001, 0), Of("conf.example:443")));
    check("TcpData client", TesmoProxyTcpDataConstruct(&b, data, 3, true), Cat(Header(2002, 0), Bytes{1, 2, 3}));
    check("TcpData proxy", TesmoProxyTcpDataConstruct(&b, data, 3, false), Cat(Header(20020, 0), Bytes{1, 2, 3}));
    check("CreateUdp 0", TesmoProxyCreateUdpConstruct(&b, 0), Cat(Header(2004, 0), Of("0")));
    check("CreateUdp 65535", TesmoProxyCreateUdpConstruct(&b, 65535), Cat(Header(2004, 0), Of("65535")));
    check("StartUdp", TesmoProxyStartUdpConstruct(&b), Header(2005, 0));
    check("ReplaceUdp 5000", TesmoProxyReplaceUdpConstruct(&b, 5000), Header(20042, 5000));
    check("UdpData", TesmoProxyUdpDataConstruct(&b, data, 3, &udpDest.s), Cat(Cat(Header(2007, 10), Of("[::1]:5004")), Bytes{1, 2, 3}));
    check("Ping client", TesmoProxyPingConstruct(&b, 0x01020304, true), Header(20091, 0x01020304));
    check("Ping not client", TesmoProxyPingConstruct(&b, 7, false), Header(20097, 7));
}

TEST_F(TesmoProxyMsg, CreateUdpZeroInItsFrame)
{
    ASSERT_NE(TesmoProxyCreateUdpConstruct(&b, 0), nullptr);
    const Bytes message = Take(&b);
    // As the framer sends it: "QZ", 0, last piece, 32-bit length, then the message.
    ZelPacketStreamFramer framer;
    ASSERT_NE(ZelPacketStreamFramerConstruct(&framer, true, ZelAllocatorGetDefault()), nullptr);
    Bytes wire;
    const ZelGatherBuffer piece{message.data(), static_cast<ZelUint>(message.size())};
    auto writer = [](ZelStreamFramer *, const ZelGatherBuffer *pieces, ZelUint count, void *out) -> ZelBool {
        for (ZelUint i = 0; i < count; ++i) {
            const auto *p = static_cast<const ZelUint8 *>(pieces[i].data);
            static_cast<Bytes *>(out)->insert(static_cast<Bytes *>(out)->end(), p, p + pieces[i].length);
        }
        return true;
    };
    ASSERT_TRUE(ZelPacketStreamFramerSendData(&framer.baseFramer, &framer, &piece, 1, true, writer, &wire));
    ZelPacketStreamFramerDestruct(&framer);
    const Bytes expected = Cat(Bytes{'Q', 'Z', 0, 0, 0, 0, 0, 17}, Cat(Header(2004, 0), Of("0")));
    EXPECT_EQ(wire, expected);
}

TEST_F(TesmoProxyMsg, ReplaceUdpParameterBytesAndPortZeroRefused)
{
    ASSERT_NE(TesmoProxyReplaceUdpConstruct(&b, 5000), nullptr);
    const Bytes m = Take(&b);
    EXPECT_EQ(Bytes(m.begin() + 4, m.begin() + 8), (Bytes{0x00, 0x00, 0x13, 0x88}));
    EXPECT_EQ(TesmoProxyReplaceUdpConstruct(&b, 0), nullptr);
}

TEST_F(TesmoProxyMsg, BuildersRefuseMissingOrEmptyArguments)
{
    Text empty(""), dest("1.2.3.4:5");
    const ZelUint8 data[] = {9};
    EXPECT_EQ(TesmoProxyOpenTcpConstruct(&b, nullptr), nullptr);
    EXPECT_EQ(TesmoProxyOpenTcpConstruct(&b, &empty.s), nullptr);
    EXPECT_EQ(TesmoProxyTcpDataConstruct(&b, nullptr, 1, true), nullptr);
    EXPECT_EQ(TesmoProxyTcpDataConstruct(&b, data, 0, true), nullptr);
    EXPECT_EQ(TesmoProxyUdpDataConstruct(&b, data, 0, &dest.s), nullptr);
    EXPECT_EQ(TesmoProxyUdpDataConstruct(&b, nullptr, 1, &dest.s), nullptr);
    EXPECT_EQ(TesmoProxyUdpDataConstruct(&b, data, 1, &empty.s), nullptr);
    EXPECT_EQ(TesmoProxyUdpDataConstruct(&b, data, 1, nullptr), nullptr);
    const ZelGatherBuffer none[] = {{nullptr, 4}, {data, 0}};
    EXPECT_EQ(TesmoProxyUdpDataConstructFromBufs(&b, none, 2, &dest.s), nullptr);
    EXPECT_EQ(TesmoProxyUdpDataConstructFromBufs(&b, none, 0, &dest.s), nullptr);
    EXPECT_EQ(TesmoProxyUdpDataConstructFromBufs(&b, nullptr, 1, &dest.s), nullptr);
}

TEST_F(TesmoProxyMsg, DatagramGatheredFromPiecesOfThreeZeroAndTwo)
{
    Text dest("10.0.0.1:9");
    const ZelUint8 a[] = {'a', 'b', 'c'}, z[] = {'x'}, c[] = {'d', 'e'};
    const ZelGatherBuffer pieces[] = {{a, 3}, {z, 0}, {c, 2}};
    ASSERT_NE(TesmoProxyUdpDataConstructFromBufs(&b, pieces, 3, &dest.s), nullptr);
    EXPECT_EQ(Take(&b), Cat(Cat(Header(2007, 10), Of("10.0.0.1:9")), Of("abcde")));
    // More pieces than the builder keeps on its stack.
    std::vector<ZelGatherBuffer> many(100, ZelGatherBuffer{c, 2});
    ASSERT_NE(TesmoProxyUdpDataConstructFromBufs(&b, many.data(), 100, &dest.s), nullptr);
    EXPECT_EQ(Take(&b).size(), 16u + 10u + 200u);
}

TEST_F(TesmoProxyMsg, ParsersOfShortMessages)
{
    const Bytes header = Header(20020, 3);
    ZelUint length = 99;
    ZelString s;
    ZelUint32 seq = 0;
    EXPECT_EQ(TesmoProxyGetMessageType(header.data(), 16), 20020u);
    EXPECT_EQ(TesmoProxyGetMessageType(header.data(), 15), 0u);
    EXPECT_EQ(TesmoProxyGetMessageType(nullptr, 16), 0u);
    EXPECT_EQ(TesmoProxyGetTcpData(header.data(), 16, &length), nullptr);
    EXPECT_FALSE(TesmoProxyGetUdpCreateSuccess(header.data(), 16, &s));
    EXPECT_EQ(TesmoProxyGetUdpData(header.data(), 16, &length, &s), nullptr);
    EXPECT_FALSE(TesmoProxyGetPingResponse(header.data(), 15, &seq));
    ASSERT_TRUE(TesmoProxyGetPingResponse(header.data(), 16, &seq));
    EXPECT_EQ(seq, 3u);

    const Bytes data = Cat(Header(20020, 0), Of("xy"));
    const ZelUint8 *body = TesmoProxyGetTcpData(data.data(), static_cast<ZelUint>(data.size()), &length);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(body), length), "xy");

    const Bytes created = Cat(Header(20040, 0), Of("192.0.2.1:40000"));
    ASSERT_TRUE(TesmoProxyGetUdpCreateSuccess(created.data(), static_cast<ZelUint>(created.size()), &s));
    EXPECT_STREQ(ZelStringCStr(&s), "192.0.2.1:40000");
    ZelStringDestruct(&s);
}

TEST_F(TesmoProxyMsg, UdpDataAddressLengthsAndBlank)
{
    struct Case {
        const char *what;
        ZelUint32 textLength;
        std::string body;
        const char *address; // nullptr: refused
        std::string datagram;
    } cases[] = {
        {"address then datagram", 11, "1.2.3.4:567hello", "1.2.3.4:567", "hello"},
        {"address cut at the first blank", 17, "1.2.3.4:567 a b c!", "1.2.3.4:567", "!"},
        {"no datagram byte left", 5, "12345", nullptr, ""},
        {"text longer than the message", 50, "short", nullptr, ""},
        {"length that would wrap in 32 bits", 0xFFFFFFF5u, "0123456789abcdef", nullptr, ""},
        {"length 2^32-1", 0xFFFFFFFFu, "x", nullptr, ""},
        {"empty address", 0, "d", "", "d"},
    };
    for (const Case &c : cases) {
        const Bytes m = Cat(Header(2007, c.textLength), Of(c.body));
        ZelUint length = 0;
        ZelString address;
        const ZelUint8 *datagram = TesmoProxyGetUdpData(m.data(), static_cast<ZelUint>(m.size()), &length, &address);
        if (c.address == nullptr) {
            EXPECT_EQ(datagram, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(datagram, nullptr) << c.what;
        EXPECT_STREQ(ZelStringCStr(&address), c.address) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(datagram), length), c.datagram) << c.what;
        ZelStringDestruct(&address);
    }
}

} // namespace
