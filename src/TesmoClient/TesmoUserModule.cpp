// The user module of the library's table: the client core, which brings up the transports,
// RTP, the rate shaper, the media payloads, the packet cache, audio and the resource manager;
// then the XMPP plug-in.
#include "Client/ZelClient.h"
#include "Os/ZelInitTableProbe.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"

namespace {

constexpr ZelInitTableEntry kTable[] = {
    {ZelClientInitialize, ZelClientUninitialize},
    {ZelXmppInitialize, ZelXmppUninitialize},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();
ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelBool TesmoUserInitializeModule_(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void TesmoUserUninitializeModule_(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

} // extern "C"
