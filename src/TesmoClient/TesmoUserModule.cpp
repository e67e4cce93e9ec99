// The user module of the library's table: the client core, which brings up the transports,
// RTP, the rate shaper, the media payloads, the packet cache, audio and the resource manager;
// then the XMPP and portal plug-ins; and the teardown threads of the users whose destruction
// could not run where their last handle went, which the module's end waits for.

#include "Client/ZelClient.h"
#include "Os/ZelInitTableProbe.h"
#include "Portal/PlugIn/ZelPortalPlugInModule.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"

namespace {

constexpr ZelInitTableEntry kTable[] = {
    {ZelClientInitialize, ZelClientUninitialize},
    {ZelXmppInitialize, ZelXmppUninitialize},
    {ZelPortalPlugInInitialize, ZelPortalPlugInUninitialize},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();
ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelBool TesmoUserInitializeModule_(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void TesmoUserUninitializeModule_(void)
{
    // A deferred destruction may still be finishing (its endpoint, and with it the library's
    // count, already gone): nothing of it may run past the module.
    ZelClientWaitForDeferredDestructions_();
    ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

} // extern "C"
