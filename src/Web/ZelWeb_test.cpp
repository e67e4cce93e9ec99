#include "Web/ZelWeb.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Os/ZelLog.h"
#include "Web/ZelJson.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

TEST(WebModule, NestedInitialisationsOnlyCountAndRegisterTheCategories)
{
    ASSERT_TRUE(ZelWebInitialize());
    ASSERT_TRUE(ZelWebInitialize());
    EXPECT_EQ(ZelWebInitCount_(), 2);
    ZelWebUninitialize();
    EXPECT_EQ(ZelWebInitCount_(), 1);
    struct {
        const char *name;
        const char *description;
        ZelInt index;
    } categories[] = {
        {"ZelHttpClient", "HTTP Client", zelHttpClientLogCategory},
        {"ZelHttpServer", "HTTP Server", zelHttpServerLogCategory},
        {"ZelJson", "JSON Parser", zelJsonLogCategory},
        {"ZelWebsocket", "Websockets", zelWebsocketLogCategory},
    };
    for (const auto &c : categories) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(c.index, -1);
        EXPECT_EQ(ZelLogCategoryFind(c.name), c.index);
        EXPECT_STREQ(ZelLogCategoryGetDescription(c.index), c.description);
    }
    // The transport module came up with it, and goes down with the last uninitialisation.
    EXPECT_NE(ZelLogCategoryFind("ZelTransport"), -1);
    ZelWebUninitialize();
    EXPECT_EQ(ZelWebInitCount_(), 0);
    EXPECT_EQ(ZelLogCategoryFind("ZelTransport"), -1);
}

// The JSON parser's reports reach the log under its category once the web module is up.
TEST(WebModule, JsonReportsReachTheLog)
{
    ZelLedgerAllocator ledger;
    ASSERT_TRUE(ZelWebInitialize());
    {
        ZelLogCapture log("warning@ZelJson");
        ZelJson json;
        EXPECT_EQ(ZelJsonConstruct(&json, "[1,,2]", ledger), nullptr);
        ASSERT_EQ(log.records.size(), 1u);
        EXPECT_EQ(log.records[0].category, ZelLogCategoryFind("ZelJson"));
        EXPECT_EQ(log.records[0].level, static_cast<ZelUint>(ZEL_LOGLEVEL_WARNING));
        EXPECT_EQ(log.records[0].message, "Parser Failed at ,2]");
    }
    ZelWebUninitialize();
}

} // namespace
