/*
 * Brings up everything RTP stands on and then RTP's own log categories, as one table run under a
 * shared count. ZelRtpInitialize and ZelRtpUninitialize use the same table and counter, so their
 * calls must pair. The category indexes are globals that the table's last entry fills.
 */
#include "Rtp/ZelRtpModule.h"

#include "Ice/ZelIceModule.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Os/ZelOsInternal.h"
#include "RateShaper/ZelRateShaperModule.h"
#include "Stun/ZelStunModule.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelUtils.h"

namespace {

// The order is the dependency order: entries come up from first to last and go down the other way.
// The categories come last, once the layers below are up, and have no function to take them down.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelStunInitialize, ZelStunUninitialize},
    {ZelIceInitialize, ZelIceUninitialize},
    {ZelRateShaperInitialize, ZelRateShaperUninitialize},
    {ZelMediaTransportInitialize, ZelMediaTransportUninitialize},
    {ZelRtpLogCategoriesInitialize, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelInt zelRtpLogCategory = -1;
ZelInt zelRtcpLogCategory = -1;
ZelInt zelRtcpFeedbackLogCategory = -1;
ZelInt zelRtpNackLogCategory = -1;

ZelBool ZelRtpLogCategoriesInitialize(void)
{
    const struct {
        ZelInt *index;
        const char *name;
        const char *description;
    } categories[] = {
        {&zelRtpLogCategory, "ZelRtp", "The Real-Time Transport Protocol (RTP)"},
        {&zelRtcpLogCategory, "ZelRtcp", "The Real-Time Transport Control Protocol (RTCP), ordinary traffic"},
        {&zelRtcpFeedbackLogCategory, "ZelRtcpFeedback", "Real-Time Transport Control Protocol (RTCP) feedback (AVPF) traffic"},
        {&zelRtpNackLogCategory, "ZelRtpNack", "Real-Time Transport Control Protocol (RTCP) NACK feedback traffic"},
    };
    for (const auto &c : categories) {
        *c.index = ZelLogRegisterCategory(c.name, c.description);
        // Indexes stored before the refusal keep their values; false makes the table entry fail.
        if (*c.index == -1) return false;
    }
    return true;
}

ZelBool ZelRtpInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void ZelRtpUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

} // extern "C"
