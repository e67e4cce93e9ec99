/*
 * Holds the plug-in's decisions that need only numbers or a name, together with the start-up of
 * the modules it depends on. Per frame, the sample time function gets the RTP increment from the
 * rule below it, logs both times, adds to the caller's pending total and stores the new time; the
 * quality report likewise logs and then asks its rule. The timing state belongs to the caller,
 * while the log categories and the initialisation count are shared by the whole process.
 * Initialisation comes before logging, because it registers the category the messages use.
 */
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInRules.h"

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "Video/H264/Payload/ZelH264Rtp.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

#define FILE_ "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInRules"

namespace {

// The categories hold -1 until the last entry of the table below has run.
ZelInt gEncoderCategory = -1;
ZelInt gDecoderCategory = -1;
ZelInt gDecoderNackCategory = -1;
ZelInt gInitCount = 0;

#define LOG_(level, ...) ZEL_LOG((level), gEncoderCategory, FILE_, __VA_ARGS__)

// Registered while unset (or when the log forgot it, after the last module went down).

ZelBool ZelH264SvcPlugInRegisterLogCategories_()
{
    ZelLogRegisterCategoryInto(&gEncoderCategory, "ZelH264SvcEncoderPlugIn", "Plug-in for encoding H.264 SVC video");
    ZelLogRegisterCategoryInto(&gDecoderCategory, "ZelH264SvcDecoderPlugIn", "Plug-in for decoding H.264 SVC video");
    ZelLogRegisterCategoryInto(&gDecoderNackCategory, "ZelH264SvcDecoderPlugInNack",
             "NACK messages send by the plug-in for decoding H.264 SVC video");
    // Registration reports success regardless, so it cannot make the initialisation fail.
    return true;
}

// The categories come last, after the modules this plug-in builds on. They have no counterpart for
// shutting down, hence the null entry.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelH264EncoderInitialize, ZelH264EncoderUninitialize},
    {ZelH264DecoderInitialize, ZelH264DecoderUninitialize},
    {ZelH264PayloadInitialize, ZelH264PayloadUninitialize},
    {ZelVideoPlugInInitialize, ZelVideoPlugInUninitialize},
    {ZelH264SvcPlugInRegisterLogCategories_, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

// Seconds and nanoseconds of a time, the nanoseconds never negative.
struct SecondsOf {
    // Division truncates toward zero, so a negative time leaves a negative remainder, which would
    // put a minus sign inside the printed fraction. For -1500000000 the parts start as -1 and
    // -500000000 and become -2 and 500000000, which still add up to -1.5 seconds.
    explicit SecondsOf(ZelInt64 ns) : s(ns / 1000000000), n(ns % 1000000000)
    {
        if (n < 0) {
            n += 1000000000;
            --s;
        }
    }
    long long s;
    long n;
};

} // namespace

extern "C" {

// Both calls must get the same table and the same counter, since the counter is what links them.
ZelBool ZelH264SvcPlugInInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }
void ZelH264SvcPlugInUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }
ZelInt ZelH264SvcEncoderPlugInGetLogCategory(void) { return gEncoderCategory; }
ZelInt ZelH264SvcDecoderPlugInGetLogCategory(void) { return gDecoderCategory; }
ZelInt ZelH264SvcDecoderPlugInGetNackLogCategory(void) { return gDecoderNackCategory; }

ZelUint32 ZelH264SvcEncoderPlugInAdvanceSampleTime_(ZelInt64 *previousNs, ZelInt64 elapsedNs, ZelUint32 clockRate,
                                                    ZelUint32 *pendingIncrement)
{
    ZelBool outOfOrder = false;
    // Must run before *previousNs is replaced below. The new time is stored even when it lies
    // earlier, so the next frame is measured from the step back and not from the latest time seen.
    const ZelUint32 increment = ZelH264SvcEncoderPlugInRtpIncrement_(*previousNs, elapsedNs, clockRate, &outOfOrder);
    const SecondsOf current(elapsedNs), previous(*previousNs);
    if (outOfOrder)
        LOG_(ZEL_LOGLEVEL_WARNING,
             "Current sample time %lld.%09ld sec relative <= previous sample time %lld.%09ld sec relative", current.s,
             current.n, previous.s, previous.n);
    *pendingIncrement += increment;
    // Logged after the addition, so the number in brackets already includes this frame. On the
    // first frame the previous time shows as 9223372036.854775807, the marker for no sample.
    LOG_(ZEL_LOGLEVEL_DEBUG,
         "Encoding sample: previous sample time %lld.%09ld sec relative, current sample time %lld.%09ld sec "
         "relative, rtp timestamp delta %lu (%lu)",
         previous.s, previous.n, current.s, current.n, (unsigned long)increment, (unsigned long)*pendingIncrement);
    *previousNs = elapsedNs;
    return increment;
}

ZelBool ZelH264SvcEncoderPlugInIsAvcName(const char *payloadName)
{
    if (!payloadName) return false;
    const char avc[] = "h264";
    for (int i = 0; i < 4; ++i) {
        char c = payloadName[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        // A name that ends early fails here on its terminator, so nothing past the end is read:
        // "H26" stops at the fourth character. The check after the loop then turns down longer
        // names such as "H264-SVC".
        if (c != avc[i]) return false;
    }
    return payloadName[4] == '\0';
}

ZelUint32 ZelH264SvcEncoderPlugInRtpIncrement_(ZelInt64 previousNs, ZelInt64 elapsedNs, ZelUint32 clockRate,
                                               ZelBool *outOfOrder)
{
    *outOfOrder = false;
    // Tested before the comparison, because the marker is the largest time there is and the first
    // frame would otherwise count as out of order.
    if (previousNs == ZEL_H264SVC_NO_PREVIOUS_SAMPLE) return 1;
    // Past this check the difference is positive, so the unsigned subtraction below is exact even
    // for times of opposite sign. Adding half a second's worth of nanoseconds rounds to nearest:
    // 33333333 ns at 90000 gives 3000499970000 / 1000000000 = 3000.
    if (elapsedNs <= previousNs) {
        *outOfOrder = true;
        return 1;
    }
    // In 128 bits: an hour between frames at 90 kHz still fits, and nothing wraps before the clamp.
    const unsigned __int128 ticks =
        ((unsigned __int128)(ZelUint64(elapsedNs) - ZelUint64(previousNs)) * clockRate + 500000000u) / 1000000000u;
    // A gap of 1 ns rounds to 0 ticks, yet two frames must not share a timestamp.
    if (ticks < 1) return 1;
    // Without the clamp the cast would keep just the low 32 bits, and a huge gap could come out as
    // a small one.
    if (ticks > 0xffffffffu) return 0xffffffffu;
    return ZelUint32(ticks);
}

ZelInt32 ZelH264SvcEncoderPlugInPacketizationMode_(ZelInt32 setting, ZelBool avc)
{
    const ZelInt32 mode = setting == -1 ? (avc ? 0 : 1) : setting;
    // As a result -1 means refusal, not unset. Callers have to test for it, since the payload
    // sender compares the mode with 0 only and would go on to build STAP-As.
    if (mode == 0 && !avc) return -1;
    return mode;
}

ZelUint32 ZelH264SvcEncoderPlugInQualityOfQp_(ZelUint32 qp)
{
    // The bounds rise, so each test needs its upper limit only: 18 to 22 give 3, and 23 to 32 give
    // 2.
    if (qp < 18) return 4;
    if (qp < 23) return 3;
    if (qp <= 32) return 2;
    return 1;
}

ZelUint32 ZelH264SvcEncoderPlugInReportQuality_(ZelUint32 baseLayerQp)
{
    LOG_(ZEL_LOGLEVEL_INFO, "EncodeQP: %u", baseLayerQp);
    return ZelH264SvcEncoderPlugInQualityOfQp_(baseLayerQp);
}

} // extern "C"
