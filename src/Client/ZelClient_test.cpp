// The client module: every refused entry of its table (nested ones included) leaves nothing up,
// counting keeps it up, and its categories and the resource manager's read as registered.
#include "Client/ZelClient.h"

#include <gtest/gtest.h>

#include "Client/ZelResourceManager.h"
#include "Os/ZelLog.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelProcessFootprint.h"

namespace client_test {

TEST(ZelClientModule, AFailingEntryLeavesNothingUpAndTheCategoriesAreRegistered)
{
    // Taken before the module first comes up, this footprint is the baseline for each refused
    // start and for the final shutdown.
    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();
    // For each refused entry n the callback looks at the process right after the failed start. The
    // footprint must equal the baseline, and both the client's own category and the resource
    // manager's must be back at -1.
    const int refused = zeltest::ForEachRefusedEntry(ZelClientInitialize, ZelClientUninitialize, [&](int n) {
        EXPECT_EQ(zeltest::ProcessFootprint::Now(), down) << "entry " << n << " refused";
        EXPECT_EQ(zelClientLogCategory, -1) << "entry " << n << " refused";
        EXPECT_EQ(zelResourceManagerLogCategory, -1) << "entry " << n << " refused";
    });
    // The expectations inside the callback run only when an entry is refused, so this lower bound
    // keeps the sweep from passing without having tested anything.
    EXPECT_GE(refused, 11);

    ASSERT_TRUE(ZelClientInitialize());
    // Two starts and one stop leave one use outstanding, so the categories checked below must
    // still be registered.
    ASSERT_TRUE(ZelClientInitialize());
    ZelClientUninitialize();
    const struct {
        ZelInt index;
        const char *name, *description;
    } categories[] = {
        {zelClientLogCategory, "ZelClient", "General client library logging"},
        {zelClientSenderLogCategory, "ZelClientSender", "Codec-independent aspects of media transmission"},
        {zelClientReceiverLogCategory, "ZelClientReceiver", "Codec-independent aspects of media reception"},
        {zelClientBwLogCategory, "ZelClientBw", "Bandwidth allocation for different connections"},
        {zelClientBitRateLogCategory, "ZelClientBitRate", "Bit rate setting for individual sources"},
        {zelClientBitRateDebugLogCategory, "ZelClientBitRateDebug", "Debug info about bit rate setting for individual sources"},
        {zelCodecNegotiationLogCategory, "ZelCodecNegotiation", "Codec negotiation"},
        {zelResourceManagerLogCategory, "ZelResourceManager", "Resource manager logging"},
        {zelResourceManagerUpdatesLogCategory, "ZelResourceManagerUpdates", "Resource Manager Updates"},
        {zelResourceManagerInputsLogCategory, "ZelResourceManagerInputs", "Resource Manager Inputs"},
    };
    for (const auto &c : categories) {
        // An assertion rather than an expectation, because the index is passed to the description
        // lookup two lines further on.
        ASSERT_NE(c.index, -1) << c.name;
        EXPECT_EQ(ZelLogCategoryFind(c.name), c.index) << c.name;
        EXPECT_STREQ(ZelLogCategoryGetDescription(c.index), c.description) << c.name;
    }
    ZelClientUninitialize();
    EXPECT_EQ(zelClientLogCategory, -1);
    EXPECT_EQ(zelResourceManagerInputsLogCategory, -1);
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), down);
}

TEST(ZelResourceManagerParameters, DefaultsAndTheBlocksTheManagerCannotRunOn)
{
    ZelResourceManagerParameters p;
    ZelResourceManagerParametersConstructDefault(&p);
    // Reading the block as 32-bit words checks where each default sits as well as its value, so a
    // field that is moved or inserted shows up here.
    const ZelUint32 *w = reinterpret_cast<const ZelUint32 *>(&p);
    const ZelUint32 words[] = {17, 2970, 8910, 1000, 150000, 150000};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(w[i], words[i]) << "word " << i;
    EXPECT_EQ(p.videoSinkPixelRate, 1944000u);
    // These 22 values cover words 8 to 29. Three floats follow at words 30 to 32, then two runs of
    // nine words at 33 to 41 and 42 to 50.
    const ZelUint32 from8[] = {10000, 180000, 30000, 180, 90, 2160, 7, 1, 30, 16, 9, 1, 1, 1000, 50, 20, 10000, 90, 70, 80, 10, 5};
    for (int i = 0; i < 22; ++i) EXPECT_EQ(w[8 + i], from8[i]) << "word " << 8 + i;
    const float *f = reinterpret_cast<const float *>(w + 30);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], 0.8f);
    EXPECT_EQ(f[2], 1.1f);
    const ZelUint32 monitor[] = {250, 250, 500, 5000, 5000, 500, 2000, 10000, 90000000};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(w[33 + i], monitor[i]) << "word " << 33 + i;
        // The second run of nine has the same defaults as the first, so one table serves both.
        EXPECT_EQ(w[42 + i], monitor[i]) << "word " << 42 + i;
    }
    EXPECT_TRUE(ZelResourceManagerParametersAreUsable(&p));

    // Each word the manager divides by, set to 0.
    const int zeroes[] = {14, 20, 21, 33, 34, 42, 43};
    // Every round starts from a fresh copy of the usable defaults, so exactly one word is 0 and a
    // failure names the word responsible.
    for (int word : zeroes) {
        ZelResourceManagerParameters q = p;
        reinterpret_cast<ZelUint32 *>(&q)[word] = 0;
        EXPECT_FALSE(ZelResourceManagerParametersAreUsable(&q)) << "word " << word;
    }
    // Words nobody reads may be anything.
    ZelResourceManagerParameters q = p;
    // Both fields are cleared together in one copy, and the block must still be accepted.
    q.reserved3 = 0;
    q.cpuWindow = 0;
    EXPECT_TRUE(ZelResourceManagerParametersAreUsable(&q));
}

} // namespace client_test
