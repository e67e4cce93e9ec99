#include "Transport/ZelTransportModule.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Transport/ZelHost.h"
#include "Transport/ZelNetworkInterface.h"
#include "Transport/ZelNetworkInterfaceManager.h"
#include "Transport/ZelSocket.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportLog.h"
#include "Utils/ZelUtils.h"

namespace {

constexpr const char *kFile = "Transport/ZelTransportModule";

// Every socket is a file: calls, their media streams and the signalling connections need more
// than the small default soft limit some systems start processes with.
constexpr rlim_t kOpenFileTarget = 256;

constexpr ZelInitTableEntry kTable[] = {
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
// What runs: the same entries, each passing through the tests' probe when one is set.
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelBool ZelTransportInitialize(void)
{
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelTransportUninitialize(void)
{
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

ZelBool ZelTransportOpenFileCountInit(void)
{
    struct rlimit limits;
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0) {
        const int error = errno;
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "getrlimit(RLIMIT_NOFILE) failed: %s (errno=%d).", std::strerror(error), error);
        return false;
    }
    // RLIM_INFINITY is the largest value, so an unlimited hard limit counts as above the target.
    const rlim_t target = limits.rlim_max < kOpenFileTarget ? limits.rlim_max : kOpenFileTarget;
    if (target <= limits.rlim_cur) return true;
    const rlim_t hard = limits.rlim_max;
    limits.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &limits) != 0) {
        const int error = errno;
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile,
                      "setrlimit(RLIMIT_NOFILE, {cur=%llu, max=%llu} failed: %s (errno=%d)",
                    static_cast<unsigned long long>(target), static_cast<unsigned long long>(hard),
                    std::strerror(error), error);
        return false;
    }
    return true;
}

} // extern "C"
