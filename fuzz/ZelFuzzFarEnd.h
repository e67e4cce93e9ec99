// The far end a fuzz target plays on the tests' in-memory transport (a server, a router): a
// receiver that keeps the one connection the client opens to it and the bytes the client writes.
// A target's own record of that end derives from ZelFuzzFarEnd; FarEndReceiver<&end>() gives the
// receiver handle to start the listening socket with (`end` a global of the target).
#ifndef ZEL_FUZZ_FAR_END_H
#define ZEL_FUZZ_FAR_END_H

#include <string>

#include "common/ZelFakeTransport.h"

namespace zelfuzz {

struct ZelFuzzFarEnd {
    ZelFakeConnection *connection = nullptr;
    std::string received; // the stream as the client wrote it
};

template <auto *End>
struct FarEndPlugIn {
    static void *NewConnection(ZelTransportReceiver *, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        End->connection = ZelFakeTransport::Connection(c);
        return End;
    }
    static void StartComplete(ZelTransportReceiver *, ZelTransportSocket *, ZelBool, ZelSocketStatus) {}
    static void ConnectComplete(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelBool, ZelSocketStatus) {}
    static void ConnectionClosed(ZelTransportReceiver *, ZelTransportConnection *c, void *, ZelSocketStatus)
    {
        if (End->connection == ZelFakeTransport::Connection(c)) End->connection = nullptr;
    }
    static void ProcessData(ZelTransportReceiver *, ZelTransportConnection *, void *, const ZelUint8 *bytes, ZelUint length, ZelBool,
                            const ZelSocketPacketInfo *)
    {
        End->received.append(reinterpret_cast<const char *>(bytes), length);
    }
    static void ProcessPacket(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint, ZelTransport *,
                              const ZelTransportAddress *, const ZelSocketPacketInfo *)
    {
    }
    static constexpr ZelTransportReceiverPlugIn kPlugIn = {NewConnection,    StartComplete, nullptr,      ConnectComplete,
                                                           ConnectionClosed, ProcessData,   ProcessPacket};
    static inline ZelTransportReceiver receiver = &kPlugIn;
};

// The receiver handle of `End` (a pointer to a handle, as a socket's Start takes it).
template <auto *End>
ZelTransportReceiver *FarEndReceiver()
{
    return &FarEndPlugIn<End>::receiver;
}

} // namespace zelfuzz

#endif
