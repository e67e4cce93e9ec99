// link: zel_toyprotocol zel_protocolstack zel_signaling zel_transport zel_xml zel_base
// A protocol stream over bytes a peer sends on a stream connection: the "QZ" framer, the
// streaming parser fed piece by piece, the binding of the connection to the remote its first
// message names, and the remote's handling of the requests, responses and acknowledgements in
// it. The first byte picks how the rest is cut (whole, random pieces, single bytes). Nothing may
// crash, leak or read out of bounds; everything sent back is framed.
#include <cstdint>
#include <mutex>

#include "ZelTesmoProtocolFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) return 0;
    zelfuzz::Stand &s = zelfuzz::Stand::Get();
    const int mode = data[0] % 3;
    std::uint32_t seed = data[0];
    auto *c = static_cast<ZelStackConnection *>(ZelAllocatorAllocate(s.stack.allocator, sizeof(ZelStackConnection)));
    CHECK(c != nullptr);
    ZelTransportConnection *connection = s.Connect();
    CHECK(ZelStackConnectionConstructInbound(c, &s.stack, &s.transport, &s.socket, connection) != nullptr);
    bool ours;
    {
        // Delivering as the transport's callback does: the connection's destruction by its remote
        // on the deletion thread waits until the input is delivered.
        std::lock_guard<std::recursive_mutex> inside(zelfuzz::Stand::CallbackOf(connection));
        std::size_t at = 1;
        while (at < size) {
            ZelMutexLock(&s.stack.mutex);
            const bool open = c->state != ZEL_STACKCONNECTION_Released && c->state != ZEL_STACKCONNECTION_Closed;
            ZelMutexUnlock(&s.stack.mutex);
            if (!open) break; // the transport delivers nothing more to a connection let go of
            const std::size_t n = ZelFuzzNextPiece(size - at, mode, seed);
            ZelStackConnectionProcessData(c, data + at, static_cast<ZelUint>(n));
            at += n;
        }
        // A connection never bound to a remote is the test's to end; a bound one ends with its remote.
        ZelMutexLock(&s.stack.mutex);
        ours = c->state == ZEL_STACKCONNECTION_New || (c->state == ZEL_STACKCONNECTION_Closed && c->remote == nullptr);
        if (c->state == ZEL_STACKCONNECTION_New) {
            // Still on the stack's list of new connections: taken off it as the stack's stop would.
            if (c->older != nullptr) c->older->newer = c->newer;
            if (c->newer != nullptr) c->newer->older = c->older;
            if (s.stack.oldestNew == c) s.stack.oldestNew = c->newer;
            if (s.stack.newestNew == c) s.stack.newestNew = c->older;
        }
        ZelMutexUnlock(&s.stack.mutex);
    }
    if (ours) {
        ZelStackConnectionDestruct(c);
        ZelAllocatorDeallocate(s.stack.allocator, c, sizeof(ZelStackConnection));
    }
    s.Settle();
    return 0;
}
