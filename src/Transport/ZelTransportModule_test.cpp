// The network layer's module table, and the open-file limit it raises, against the real kernel's
// limits in forked children (each case sets the limits it starts from).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Transport/ZelHost.h"
#include "Transport/ZelNetworkInterface.h"
#include "Transport/ZelNetworkInterfaceManager.h"
#include "Transport/ZelSocket.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportLog.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelUtils.h"

namespace {

TEST(ZelTransportModule, TableOrder)
{
    const std::vector<ZelInitTableEntry> expected = {
        {ZelUtilsInitialize, ZelUtilsUninitialize},
        {ZelOsInitialize, ZelOsUninitialize},
        {ZelTransportLogCategoriesInitialize, nullptr},
        {ZelTransportOpenFileCountInit, nullptr},
        {ZelNetworkInterfaceInitialize, ZelNetworkInterfaceUninitialize},
        {ZelNetworkInterfaceManagerInitialize, ZelNetworkInterfaceManagerUninitialize},
        {ZelTransportManagerInitialize, ZelTransportManagerUninitialize},
        {ZelSocketInitialize, ZelSocketUninitialize},
        {ZelHostInitialize, ZelHostUninitialize},
    };
    ZelUint count = 0;
    const ZelInitTableEntry *table = ZelTransportGetInitTable_(&count);
    ASSERT_EQ(count, expected.size());
    for (ZelUint i = 0; i < count; ++i) {
        EXPECT_EQ(table[i].initialize, expected[i].initialize) << "entry " << i + 1;
        EXPECT_EQ(table[i].uninitialize, expected[i].uninitialize) << "entry " << i + 1;
    }
}

TEST(ZelTransportModule, OnlyTheLastUninitializeTakesTheLayerDown)
{
    ASSERT_TRUE(ZelTransportInitialize());
    ASSERT_TRUE(ZelTransportInitialize());
    ZelTransportUninitialize();
    for (const char *category : {"ZelTransport", "ZelSocketEngine", "ZelAsyncSender", "ZelNetworkInterface"})
        EXPECT_NE(ZelLogCategoryFind(category), -1) << category;
    // The registry is up: a lookup of an unregistered type answers instead of stopping the process.
    EXPECT_EQ(ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "NONE"), nullptr);
    ZelTransportUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelTransport"), -1);
}

struct LimitCase {
    rlim_t soft, hard;
    rlim_t expectedSoft;
};

// Runs the limit step in a child that starts from the given limits; the child's exit status says
// whether the step succeeded and the soft limit is the one expected.
int RunLimitCase(const LimitCase &c)
{
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit start = {c.soft, c.hard};
        if (setrlimit(RLIMIT_NOFILE, &start) != 0) _exit(2);
        if (!ZelTransportOpenFileCountInit()) _exit(3);
        struct rlimit now;
        if (getrlimit(RLIMIT_NOFILE, &now) != 0) _exit(4);
        _exit(now.rlim_cur == c.expectedSoft && now.rlim_max == c.hard ? 0 : 5);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(ZelTransportModule, OpenFileLimitIsRaisedToTwoHundredFiftySixOrTheHardLimit)
{
    struct rlimit current;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &current), 0);
    const std::vector<LimitCase> cases = {
        {50, 100, 100},           // the hard limit is below the target
        {1024, 4096, 1024},       // already above: left alone
        {256, 4096, 256},         // exactly the target: left alone
        {64, 4096, 256},          // raised to the target
        {64, RLIM_INFINITY, 256}, // an unlimited hard limit counts as above the target
        {8, 8, 8},                // nothing to raise to
        {64, 1u << 20, 256},      // a large hard limit
    };
    for (const LimitCase &c : cases) {
        const int result = RunLimitCase(c);
        // A hard limit above this process's own needs the privilege to raise it, and Linux caps
        // open files at fs.nr_open (no unlimited value): such a start is skipped where refused.
        if (c.hard > current.rlim_max && result == 2) continue;
        EXPECT_EQ(result, 0) << "soft " << c.soft << ", hard " << c.hard;
    }
}

} // namespace
