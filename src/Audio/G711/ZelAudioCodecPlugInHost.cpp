// Stand-ins for the host calls until the client media session hosts the plug-ins: nothing is
// sent or delivered, times are unknown, losses are not counted. They are weak definitions, so
// that the session's own definitions replace them wherever both are linked.
#include <cstdint>

#include "Audio/G711/ZelAudioCodecPlugIn.h"

extern "C" {

__attribute__((weak)) ZelInt32 ZelClientPlugInHostSendEncodedFrame(ZelClientPlugInHost *, ZelDataBuffer *,
                                                                   const ZelClientEncodedPacketInfo *, ZelUintPtr, ZelUint8)
{
    return 0;
}

__attribute__((weak)) void ZelClientPlugInHostDeliverFrame(ZelClientPlugInHost *, const ZelMediaFrame *, ZelUintPtr) {}

__attribute__((weak)) ZelInt64 ZelClientPlugInHostGetTimeFromRtpTimestamp(ZelClientPlugInHost *, ZelUint32)
{
    return INT64_MAX;
}

__attribute__((weak)) ZelInt64 ZelClientPlugInHostGetElapsedTime(ZelClientPlugInHost *, ZelUint32) { return 0; }

__attribute__((weak)) void ZelClientPlugInHostAddLostPackets(ZelClientPlugInHost *, ZelInt32) {}

} // extern "C"
