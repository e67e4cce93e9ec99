// What an MRSP packet may hold and what it may not: the wildcards of command bodies, reply
// bodies and packet items take an element of any namespace, the MRSP one and none included, and
// keep it as its text (written back as it came); a required child that is missing, or a prefix
// bound nowhere, fails the packet.
#include <gtest/gtest.h>

#include <string>

#include "Mrsp/ZelMrsp.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestText.h"
#include "mrsp/ZelMrspTestKit.h"

namespace mrsp_content_test {
namespace {

using zeltest::mrsp::PacketText;

const std::string kNs = std::string(" xmlns=\"") + ZELMRSP_NAMESPACE + "\"";
const std::string kZp = std::string(" xmlns=\"") + ZELPROTOCOL_NAMESPACE + "\"";
const std::string kHead = "<packet" + kNs + " srcUri=\"mrsp:a@h\" dstUri=\"mrsp:b@h\" version=\"2\">";
const std::string kDialog = "<dialogId" + kZp + "><local>1</local></dialogId>";

std::string Request(const std::string &commands)
{
    return kHead + "<request transactionId=\"7\">" + commands + "</request></packet>";
}

std::string Commands(const std::string &command)
{
    return "<commands version=\"1\"><from>a@h</from>" + command + "</commands>";
}

std::string Response(const std::string &reply)
{
    return kHead + "<response transactionId=\"6\"><replies version=\"1\"><from>b@h</from>" + reply +
           "</replies></response></packet>";
}

class MrspContent : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelMrspInitialize()); }
    void TearDown() override { ZelMrspUninitialize(); }
};

// Kept: each document reads, the unknown element is kept as its text (which declares the
// namespace it stands in), and what is written reads back and is written the same.
TEST_F(MrspContent, WildcardsKeepElementsOfEveryNamespace)
{
    const struct {
        std::string text;
        const char *keptText; // the kept element as written
    } kept[] = {
        // An unknown command body in the MRSP namespace, in no namespace, in another one.
        {Request(Commands("<command>" + kDialog + "<odd a=\"1\"><c></c></odd></command>")), "<odd a=\"1\" xmlns=\""},
        {Request(Commands("<command>" + kDialog + "<odd xmlns=\"\"></odd></command>")), "<odd xmlns=\"\"></odd>"},
        {Request(Commands("<command>" + kDialog + "<y:odd xmlns:y=\"urn:tesmo:test\"></y:odd></command>")),
         "<y:odd xmlns:y=\"urn:tesmo:test\"></y:odd>"},
        // An unknown reply body, and an unknown packet item, in the MRSP namespace.
        {Response("<reply result=\"200\">" + kDialog + "<oddAck></oddAck></reply>"), "<oddAck xmlns=\""},
        {kHead + "<item></item></packet>", "<item xmlns=\""},
        {kHead + "<item xmlns=\"\"></item><ack>3</ack></packet>", "<item xmlns=\"\"></item><ack>3</ack>"},
        // Unknown children after the declared ones of a request.
        {Request(Commands("<command>" + kDialog + "<sessionReject></sessionReject></command>") + "<later></later>"), "<later xmlns=\""},
    };
    for (const auto &c : kept) {
        SCOPED_TRACE(c.text);
        ZelLogCapture log("warning@ZelXsdParser");
        ZelMrspPacket *p = ZelMrspPacketCreateFromXml(c.text.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(p, nullptr);
        const std::string written = PacketText(p, false);
        EXPECT_NE(written.find(c.keptText), std::string::npos) << written;
        EXPECT_EQ(log.Count("Skipping element"), 0u); // kept, not dropped
        ZelMrspPacketDestroy(p);
        ZelMrspPacket *again = ZelMrspPacketCreateFromXml(written.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(again, nullptr) << written;
        EXPECT_EQ(PacketText(again, false), written);
        ZelMrspPacketDestroy(again);
    }
}

// Refused: the packet does not parse.
TEST_F(MrspContent, MissingRequiredChildrenAndUnboundPrefixesFailThePacket)
{
    const struct {
        const char *what;
        std::string text;
    } refused[] = {
        {"a request without its commands", Request("")},
        {"a request whose commands come after other content", Request("<later></later>" + Commands(""))},
        {"commands without a command", Request(Commands(""))},
        {"commands without their from", Request("<commands version=\"1\"><command>" + kDialog + "</command></commands>")},
        {"replies without a reply", Response("")},
        {"an unknown body with a prefix bound nowhere", Request(Commands("<command>" + kDialog + "<q:odd></q:odd></command>"))},
        {"a packet item with a prefix bound nowhere", kHead + "<q:item></q:item></packet>"},
        {"an attribute with a prefix bound nowhere", kHead + "<ack q:a=\"1\">3</ack></packet>"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        ZelMrspPacket *p = ZelMrspPacketCreateFromXml(c.text.c_str(), 0, ZelAllocatorGetDefault());
        EXPECT_EQ(p, nullptr) << c.text;
        if (p != nullptr) ZelMrspPacketDestroy(p);
    }
}

// A notification's content is built from its four texts by its own constructor, like the one
// that takes C strings; a refused allocation leaves nothing behind.
TEST_F(MrspContent, NotifyContentConstructTakesTheFourTexts)
{
    ZelMrspNotifyS0 s;
    ASSERT_NE(ZelMrspNotifyS0Construct(&s, "r", "p", "e", "t", ZelAllocatorGetDefault()), nullptr);
    const ZelMrspNotifyS0Impl *impl = ZelMrspNotifyS0GetImpl_(&s);
    EXPECT_EQ(zeltest::Str(&impl->resource), "r");
    EXPECT_EQ(zeltest::Str(&impl->package), "p");
    EXPECT_EQ(zeltest::Str(&impl->event), "e");
    EXPECT_EQ(zeltest::Str(&impl->eTag), "t");
    ZelMrspNotifyS0Destruct(&s);
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelMrspNotifyS0 n;
        if (ZelMrspNotifyS0Construct(&n, "resource", "package", "event", "tag", ledger) != nullptr) ZelMrspNotifyS0Destruct(&n);
    });
}

} // namespace
} // namespace mrsp_content_test
