// The host calls that only video plug-ins make. Until the client media session hosts them no FIR
// or NACK is sent and nothing is counted; the session, or a test double, installs its own calls
// through ZelClientVideoPlugInHostSetCalls_.
#include <atomic>

#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

namespace {

// Null until a table is installed. Just the address is kept, so a table must stay alive and
// unchanged while any thread may still call through it.
std::atomic<const ZelClientVideoPlugInHostCalls *> gCalls{nullptr};

// Loads the table once and picks one entry from it. A missing table and a null entry both come
// back as null, which each host call tests before calling. The acquire load pairs with the
// exchange below, so a thread that sees the pointer also sees the table's contents.
template <class F>
F Installed(F ZelClientVideoPlugInHostCalls::*member)
{
    const ZelClientVideoPlugInHostCalls *calls = gCalls.load(std::memory_order_acquire);
    return calls != nullptr ? calls->*member : nullptr;
}

} // namespace

extern "C" {

// Passing null uninstalls. The previous table is returned so that a test double can put it back
// afterwards; a call that loaded the old table before the exchange may still be running through
// it.
const ZelClientVideoPlugInHostCalls *ZelClientVideoPlugInHostSetCalls_(const ZelClientVideoPlugInHostCalls *calls)
{
    return gCalls.exchange(calls, std::memory_order_acq_rel);
}

void ZelClientPlugInHostFrameDisplayed(ZelClientPlugInHost *context, ZelBool interpolated)
{
    if (auto f = Installed(&ZelClientVideoPlugInHostCalls::frameDisplayed)) f(context, interpolated);
}

void ZelClientPlugInHostAddPacketStat(ZelClientPlugInHost *context, ZelUint32 packetClass, ZelUint32 bytes)
{
    if (auto f = Installed(&ZelClientVideoPlugInHostCalls::addPacketStat)) f(context, packetClass, bytes);
}

void *ZelClientPlugInHostGetThreadPool(ZelClientPlugInHost *context)
{
    // Without an installed call the caller gets a null pool and must cope with it.
    if (auto f = Installed(&ZelClientVideoPlugInHostCalls::getThreadPool)) return f(context);
    return nullptr;
}

void ZelClientPlugInHostSendFir(ZelClientPlugInHost *context)
{
    if (auto f = Installed(&ZelClientVideoPlugInHostCalls::sendFir)) f(context);
}

void ZelClientPlugInHostClearFir(ZelClientPlugInHost *context)
{
    if (auto f = Installed(&ZelClientVideoPlugInHostCalls::clearFir)) f(context);
}

ZelBool ZelClientPlugInHostSendNack(ZelClientPlugInHost *context, ZelUint16 sequenceNumber)
{
    // False here also covers the case where no call is installed.
    if (auto f = Installed(&ZelClientVideoPlugInHostCalls::sendNack)) return f(context, sequenceNumber);
    return false;
}

void ZelClientPlugInHostClearNack(ZelClientPlugInHost *context, ZelUint16 sequenceNumber)
{
    if (auto f = Installed(&ZelClientVideoPlugInHostCalls::clearNack)) f(context, sequenceNumber);
}

ZelBool ZelClientPlugInHostIsNackRequested(ZelClientPlugInHost *context, ZelUint16 sequenceNumber)
{
    if (auto f = Installed(&ZelClientVideoPlugInHostCalls::isNackRequested)) return f(context, sequenceNumber);
    return false;
}

} // extern "C"
