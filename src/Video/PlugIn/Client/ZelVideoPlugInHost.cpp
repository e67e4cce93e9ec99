// Stand-ins for the host calls that only video plug-ins make, until the client media session
// hosts them: no FIR or NACK is sent, nothing is counted. Weak, like the audio plug-ins' ones, so
// that the session's definitions replace them wherever both are linked.
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

extern "C" {

__attribute__((weak)) void ZelClientPlugInHostFrameDisplayed(ZelClientPlugInHost *, ZelBool) {}
__attribute__((weak)) void ZelClientPlugInHostAddPacketStat(ZelClientPlugInHost *, ZelUint32, ZelUint32) {}
__attribute__((weak)) void *ZelClientPlugInHostGetThreadPool(ZelClientPlugInHost *) { return nullptr; }
__attribute__((weak)) void ZelClientPlugInHostSendFir(ZelClientPlugInHost *) {}
__attribute__((weak)) void ZelClientPlugInHostClearFir(ZelClientPlugInHost *) {}
__attribute__((weak)) ZelBool ZelClientPlugInHostSendNack(ZelClientPlugInHost *, ZelUint16) { return false; }
__attribute__((weak)) void ZelClientPlugInHostClearNack(ZelClientPlugInHost *, ZelUint16) {}
__attribute__((weak)) ZelBool ZelClientPlugInHostIsNackRequested(ZelClientPlugInHost *, ZelUint16) { return false; }

} // extern "C"
