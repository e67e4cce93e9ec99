// The network layer's module table (a failing entry leaves nothing up; each module comes up after
// and goes down before what it stands on; counting), and the open-file limit it raises, against
// the real kernel's limits in forked children (each case sets the limits it starts from).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Transport/ZelHost.h"
#include "Transport/ZelNetworkInterface.h"
#include "Transport/ZelNetworkInterfaceManager.h"
#include "Transport/ZelSocket.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportLog.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelUtils.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelProcessFootprint.h"
#include "common/ZelRequirePeer.h"

namespace {

TEST(ZelTransportModule, AFailingEntryLeavesNothingUpAndALaterInitialiseWorks)
{
    const zeltest::LayerDownForTheTest base(ZelTransportInitialize, ZelTransportUninitialize);
    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();

    const int refused = zeltest::ForEachRefusedEntry(ZelTransportInitialize, ZelTransportUninitialize, [&](int n) {
        EXPECT_EQ(zeltest::ProcessFootprint::Now(), down) << "entry " << n << " refused";
    });
    EXPECT_GT(refused, 1);

    ASSERT_TRUE(ZelTransportInitialize());
    EXPECT_EQ(ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "NONE"), nullptr);
    EXPECT_NE(ZelLogCategoryFind("ZelNetworkInterface"), -1);
    ZelTransportUninitialize();
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), down);
}

// What stands when each module of the layer initialises.
struct Watch : zeltest::InitWatch {
    void Check(ZelBool (*initialize)(void)) override
    {
        std::string name = "?";
        for (const auto &[module, text] : kModules)
            if (module == initialize) name = text;
        if (initialize == ZelTransportLogCategoriesInitialize) {
            if (ZelLogCategoryGetUnknown() == -1) failures.push_back(name + ": the log is not up");
            if (!DefaultAllocatorServes()) failures.push_back(name + ": the default allocator is not up");
        }
        if (name != "?" && ZelLogCategoryFind("ZelTransport") == -1)
            failures.push_back(name + ": the layer's log categories are not registered");
        if (name != "?" && ZelLogCategoryFind("ZelMutex") == -1) failures.push_back(name + ": mutexes are not up");
        if (initialize == ZelTransportManagerInitialize && !DefaultAllocatorServes())
            failures.push_back(name + ": the default allocator is not up");
    }
    // The modules that log under the layer's categories.
    static constexpr std::pair<ZelBool (*)(void), const char *> kModules[] = {
        {ZelNetworkInterfaceInitialize, "interfaces"},
        {ZelNetworkInterfaceManagerInitialize, "interface monitor"},
        {ZelTransportManagerInitialize, "transport manager"},
        {ZelHostInitialize, "host resolution"},
    };
};

TEST(ZelTransportModule, ModulesComeUpAfterWhatTheyStandOnAndGoDownBeforeIt)
{
    const zeltest::LayerDownForTheTest base(ZelTransportInitialize, ZelTransportUninitialize);
    Watch watch;
    ASSERT_TRUE(watch.Run(ZelTransportInitialize, ZelTransportUninitialize));
    EXPECT_EQ(watch.failures, std::vector<std::string>{});

    // (what goes down first, what it stands on)
    const std::vector<std::pair<void (*)(void), void (*)(void)>> before = {
        {ZelNetworkInterfaceManagerUninitialize, ZelNetworkInterfaceUninitialize},
        {ZelNetworkInterfaceUninitialize, ZelOsUninitialize},
        {ZelTransportManagerUninitialize, ZelOsUninitialize},
        {ZelSocketUninitialize, ZelOsUninitialize},
        {ZelHostUninitialize, ZelOsUninitialize},
    };
    watch.ExpectDownBefore(before);
}

TEST(ZelTransportModule, OnlyTheLastUninitializeTakesTheLayerDown)
{
    const zeltest::LayerDownForTheTest base(ZelTransportInitialize, ZelTransportUninitialize);
    // A module of the layer that an earlier test brought up on its own keeps the layer's
    // categories: the last uninitialise leaves them as they were before the first.
    const bool categoriesBefore = ZelLogCategoryFind("ZelTransport") != -1;
    ASSERT_TRUE(ZelTransportInitialize());
    ASSERT_TRUE(ZelTransportInitialize());
    ZelTransportUninitialize();
    for (const char *category : {"ZelTransport", "ZelSocketEngine", "ZelAsyncSender", "ZelNetworkInterface"})
        EXPECT_NE(ZelLogCategoryFind(category), -1) << category;
    // The registry is up: a lookup of an unregistered type answers instead of stopping the process.
    EXPECT_EQ(ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "NONE"), nullptr);
    ZelTransportUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelTransport") != -1, categoriesBefore);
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
        // a large hard limit: the process's own, which needs no privilege to keep
        {64, current.rlim_max, current.rlim_max < 256 ? current.rlim_max : 256},
    };
    // Linux caps open files at fs.nr_open (no unlimited value): a start above it is refused to
    // anyone and skipped. Below it, a hard limit above this process's own needs the privilege.
    rlim_t kernelCap = RLIM_INFINITY;
    if (std::FILE *f = std::fopen("/proc/sys/fs/nr_open", "r")) {
        unsigned long long cap = 0;
        if (std::fscanf(f, "%llu", &cap) == 1) kernelCap = cap;
        std::fclose(f);
    }
    std::string unprivileged;
    for (const LimitCase &c : cases) {
        const int result = RunLimitCase(c);
        if (c.hard > current.rlim_max && result == 2) {
            if (c.hard <= kernelCap) unprivileged += " " + std::to_string(c.hard);
            continue;
        }
        EXPECT_EQ(result, 0) << "soft " << c.soft << ", hard " << c.hard;
    }
    ZEL_REQUIRE_PEER(unprivileged.empty(),
                     "the privilege (root) to raise the hard limit of open files to" << unprivileged);
}

} // namespace
