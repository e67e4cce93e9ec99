#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInRules.h"

extern "C" {

ZelBool ZelH264SvcEncoderPlugInIsAvcName(const char *payloadName)
{
    if (!payloadName) return false;
    const char avc[] = "h264";
    for (int i = 0; i < 4; ++i) {
        char c = payloadName[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != avc[i]) return false;
    }
    return payloadName[4] == '\0';
}

ZelUint32 ZelH264SvcEncoderPlugInRtpIncrement_(ZelInt64 previousNs, ZelInt64 elapsedNs, ZelUint32 clockRate,
                                               ZelBool *outOfOrder)
{
    *outOfOrder = false;
    if (previousNs == ZEL_H264SVC_NO_PREVIOUS_SAMPLE) return 1;
    if (elapsedNs <= previousNs) {
        *outOfOrder = true;
        return 1;
    }
    // In 128 bits: an hour between frames at 90 kHz still fits, and nothing wraps before the clamp.
    const unsigned __int128 ticks =
        ((unsigned __int128)(ZelUint64(elapsedNs) - ZelUint64(previousNs)) * clockRate + 500000000u) / 1000000000u;
    if (ticks < 1) return 1;
    if (ticks > 0xffffffffu) return 0xffffffffu;
    return ZelUint32(ticks);
}

ZelInt32 ZelH264SvcEncoderPlugInPacketizationMode_(ZelInt32 setting, ZelBool avc)
{
    const ZelInt32 mode = setting == -1 ? (avc ? 0 : 1) : setting;
    if (mode == 0 && !avc) return -1;
    return mode;
}

ZelUint32 ZelH264SvcEncoderPlugInQualityOfQp_(ZelUint32 qp)
{
    if (qp < 18) return 4;
    if (qp < 23) return 3;
    if (qp <= 32) return 2;
    return 1;
}

} // extern "C"
