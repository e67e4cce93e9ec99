// Packet texts in the log: a packet longer than one record goes out whole, in records of the
// log's own size, none of them cut (and so no truncation warning), never splitting a UTF-8
// sequence.
#include <gtest/gtest.h>

#include <string>

#include "Os/ZelLog.h"
#include "ProtocolStack/ZelPacketLog.h"
#include "common/ZelLogCapture.h"

namespace {

TEST(ZelPacketLog, ALongPacketGoesOutWholeInRecordsOfTheLogsSize)
{
    ASSERT_TRUE(ZelLogInitialize());
    const ZelInt category = ZelLogRegisterCategory("ZelPacketLogTest", "packet log test");
    constexpr std::size_t kPiece = ZEL_LOG_MESSAGE_SIZE - 1;
    // "é" is two bytes: one falls across the first record's end.
    std::string accented(kPiece - 1, 'a');
    accented += "\xC3\xA9";
    accented += std::string(20, 'b');
    const struct {
        const char *name;
        std::string text;
        std::size_t records;
    } cases[] = {
        {"short", "<iq type='get'/>", 1},
        {"empty", "", 1},
        {"exactly one record", std::string(kPiece, 'x'), 1},
        {"one byte more", std::string(kPiece + 1, 'y'), 2},
        {"three records", std::string(2 * kPiece + 5, 'z'), 3},
        {"a sequence across the cut", accented, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLogCapture log("all@ZelPacketLogTest");
        ZelLogCapture warnings("warning");
        ZEL_LOG_PACKET(ZEL_LOGLEVEL_SENT, category, "ProtocolStack/ZelPacketLog_test", c.text);
        ASSERT_EQ(log.records.size(), c.records);
        std::string joined;
        for (const ZelCapturedRecord &r : log.records) {
            EXPECT_EQ(r.level, ZEL_LOGLEVEL_SENT);
            EXPECT_LE(r.message.size(), kPiece);
            // Each record starts on a character, not inside one.
            if (!r.message.empty()) EXPECT_NE(static_cast<unsigned char>(r.message[0]) & 0xC0u, 0x80u);
            joined += r.message;
        }
        EXPECT_EQ(joined, c.text);
        EXPECT_EQ(warnings.Count("Formatted log message truncated"), 0u);
    }
    ZelLogUninitialize();
}

} // namespace
