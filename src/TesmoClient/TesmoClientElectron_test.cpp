/*
 * Checks the conversion of textual view identifiers to four handle bytes, the cache directory
 * query without a Java VM, and the connect rules of a gateway. The conversion is driven by a table
 * in which each refusal is paired with the exact error text it must log. The gateway test is one
 * sequence on a single object, so its steps depend on their order: a refused connect, an accepted
 * one, a second refused one, then disconnect. It ends by repeating construction and connect while
 * allocations are refused.
 */
#include "TesmoClient/TesmoClientElectron.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoGatewayInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

class TesmoClientElectronTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(TesmoEndpointInitialize()); }
    static void TearDownTestSuite() { TesmoEndpointUninitialize(); }
};

TEST_F(TesmoClientElectronTest, ViewIdentifiersAreConvertedMostSignificantByteFirstOrRefusedWithTheirRecord)
{
    EXPECT_FALSE(TesmoClientElectronIsActive());
    // The first underscore ends the digits, and shorter texts are filled with zeros on the left:
    // "7_" is read as 00000007, and "_all zeros" has no digits, so it becomes eight zeros. "12
    // 4_x" and "-1_x" are short enough but fail on the space and the minus sign, since no number
    // parser is there to skip or accept them.
    const struct {
        const char *text;
        bool accepted;
        std::array<ZelUint8, 4> handle;
        const char *error; // the record a refusal logs
    } cases[] = {
        {"1a2b_view", true, {0, 0, 0x1a, 0x2b}, nullptr},
        {"DEADbeef_x_y", true, {0xde, 0xad, 0xbe, 0xef}, nullptr},
        {"7_", true, {0, 0, 0, 7}, nullptr},
        {"_all zeros", true, {0, 0, 0, 0}, nullptr},
        {"123456789_x", false, {}, "TesmoClientElectronViewIdConvert ViewID Invalid Window Handle: 123456789_x"},
        {"abc", false, {}, "TesmoClientElectronViewIdConvert ViewID Invalid Format: abc"},
        {"", false, {}, "TesmoClientElectronViewIdConvert ViewID Invalid Format: "},
        {"12 4_x", false, {}, "TesmoClientElectronViewIdConvert ViewID Invalid Window Handle: 12 4_x"},
        {"zz_x", false, {}, "TesmoClientElectronViewIdConvert ViewID Invalid Window Handle: zz_x"},
        {"-1_x", false, {}, "TesmoClientElectronViewIdConvert ViewID Invalid Window Handle: -1_x"},
    };
    for (const auto &c : cases) {
        // A new capture for each case keeps the record counts below from including an earlier
        // case's refusal.
        ZelLogCapture log("error@TesmoClient");
        // The nines occur in no expected handle, so a partial write by a refused conversion would
        // show.
        std::array<ZelUint8, 4> handle = {9, 9, 9, 9};
        EXPECT_EQ(TesmoClientElectronViewIdConvert(c.text, handle.data()), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(handle, c.handle) << c.text;
            EXPECT_EQ(log.records.size(), 0u);
        } else {
            EXPECT_EQ(handle, (std::array<ZelUint8, 4>{9, 9, 9, 9})) << "a refusal touched the handle: " << c.text;
            ASSERT_EQ(log.records.size(), 1u) << c.text;
            EXPECT_EQ(log.records[0].message, c.error);
        }
    }
    // Can stay uninitialised: a null text is refused before the handle is written.
    ZelUint8 handle[4];
    EXPECT_FALSE(TesmoClientElectronViewIdConvert(nullptr, handle));
}

TEST_F(TesmoClientElectronTest, WithoutAJavaVmThereIsNoCacheDirectory)
{
    char buffer[4096];
    // The fill makes a write to the buffer visible, even that of a lone terminator.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(TesmoAndroidGetCacheDirectory(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(TesmoAndroidGetCacheDirectory(buffer, 0), nullptr);
}

TEST_F(TesmoClientElectronTest, AGatewayRecordsOneConnectAndRefusesTheNext)
{
    TesmoGateway g;
    ASSERT_NE(TesmoGatewayConstruct_(&g, nullptr), nullptr);
    auto *impl = static_cast<TesmoGatewayImpl *>(ZelSharedPtrGet(&g));
    const auto success = [](TesmoGateway *) {};
    const auto failure = [](TesmoGateway *, TesmoGatewayFailReason) {};
    const auto disconnected = [](TesmoGateway *, TesmoGatewayDisconnectReason) {};
    {
        ZelLogCapture log("error@TesmoClient");
        // Only the failure callback is null here, which is enough for a refusal.
        EXPECT_FALSE(TesmoGatewayConnect(&g, "gw.example", "token", "name", "room", success, nullptr, disconnected));
        EXPECT_EQ(log.Count("Invalid callback pointers."), 1u);
        EXPECT_EQ(impl->state, 0u); // left idle
    }
    EXPECT_TRUE(TesmoGatewayConnect(&g, "gw.example", "token", "name", "room", success, failure, disconnected));
    EXPECT_STREQ(ZelStringCStr(&impl->host), "gw.example");
    EXPECT_STREQ(ZelStringCStr(&impl->resourceId), "room");
    {
        ZelLogCapture log("error@TesmoClient");
        EXPECT_FALSE(TesmoGatewayConnect(&g, "other", "t", "n", "r", success, failure, disconnected));
        EXPECT_EQ(log.Count("Gateway state is not idle when trying to establish new conneciton."), 1u);
    }
    TesmoGatewayDisconnect(&g);
    EXPECT_EQ(impl->state, 1u); // disconnect does nothing
    // Still the first host: the refused second connect must not have replaced it with "other".
    EXPECT_STREQ(ZelStringCStr(&impl->host), "gw.example");
    int word = 0;
    TesmoGatewaySetUserData(&g, &word);
    EXPECT_EQ(TesmoGatewayGetUserData(&g), &word);
    ZelSharedPtrDestruct(&g);
    // Whatever allocation is refused, construction and connect leave nothing behind, and a
    // connect that could not keep its texts leaves the gateway idle.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoGateway h;
        // A failed construction is not destructed here, so it must have given back by itself
        // whatever it took.
        if (TesmoGatewayConstruct_(&h, ledger) == nullptr) return;
        if (!TesmoGatewayConnect(&h, "gw.example", "t", "n", "room", success, failure, disconnected))
            EXPECT_EQ(static_cast<TesmoGatewayImpl *>(ZelSharedPtrGet(&h))->state, 0u);
        ZelSharedPtrDestruct(&h);
    });
}

} // namespace
