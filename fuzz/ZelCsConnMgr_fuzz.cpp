// link: zel_csconnmgr zel_cstesmoproxy zel_cswebproxy zel_cstls zel_csutils zel_transport zel_base
// A framed connection's receive path over a peer's bytes. The first two input bytes choose the
// connection's message bound (1 .. 65536), the next byte the split seed; the rest is the stream,
// handed to ZelCsConnMgrConnRecvMsg in pieces of pseudo-random sizes. The messages delivered must
// be exactly those a plain reading of the stream gives ("QZ", 0, continuation flag 0 or 1, a
// 32-bit big-endian length, the body; pieces joined; empty messages dropped; a bad header or a
// message above the bound ends the stream), and the receive must fail exactly when the stream
// holds such an error.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ConferenceServer/ConnMgr/ZelCsConnMgr.h"
#include "Os/ZelMemory.h"
#include "ZelFuzz.h"

namespace {

std::vector<std::string> *gDelivered = nullptr;

void OnEstablished(ZelCsConnMgrConn *, void *) {}
void OnClosed(ZelCsConnMgrConn *, void *) {}
void OnMessage(ZelCsConnMgrConn *, void *, const ZelUint8 *b, ZelUint n)
{
    gDelivered->emplace_back(reinterpret_cast<const char *>(b), n);
}
const ZelCsConnMgrConnCallbacks kCallbacks = {OnEstablished, OnClosed, OnMessage};

void NoDestroy(ZelTransportSocket *, ZelTransportConnection *) {}

// The reading of the whole stream: its messages, and whether it breaks.
bool Reference(const std::uint8_t *d, std::size_t n, std::uint32_t bound, std::vector<std::string> *out)
{
    std::size_t pos = 0;
    std::string packet;
    std::uint64_t total = 0;
    while (n - pos >= 8) {
        const std::uint8_t *h = d + pos;
        if (h[0] != 'Q' || h[1] != 'Z' || h[2] != 0 || h[3] > 1) return false;
        const std::uint32_t len = (std::uint32_t(h[4]) << 24) | (std::uint32_t(h[5]) << 16) | (std::uint32_t(h[6]) << 8) | h[7];
        total += len;
        if (total > bound) return false;
        if (n - pos - 8 < len) return true; // incomplete: nothing more
        packet.append(reinterpret_cast<const char *>(h + 8), len);
        pos += 8 + len;
        if (h[3] == 0) {
            if (!packet.empty()) out->push_back(packet);
            packet.clear();
            total = 0;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Set up with the first input rather than at load: the fuzz program holds every target.
    static const bool kInitialized = ZelCsConnMgrInitialize();
    CHECK(kInitialized);
    if (size < 3) return 0;
    const std::uint32_t bound = ((std::uint32_t(data[0]) << 8) | data[1]) + 1;
    std::uint32_t seed = data[2] | 1u;
    data += 3;
    size -= 3;

    std::vector<std::string> expected;
    const bool sound = Reference(data, size, bound, &expected);

    ZelTimerManager tm;
    CHECK(ZelTimerManagerConstruct(&tm, 1, 1, ZelAllocatorGetDefault()) != nullptr);
    ZelTransportSocketPlugIn socketTable;
    std::memset(&socketTable, 0, sizeof(socketTable));
    socketTable.DestroyConnection = NoDestroy;
    ZelTransportSocket socket;
    std::memset(&socket, 0, sizeof(socket));
    socket.plugIn = &socketTable;
    ZelTransportConnectionPlugIn connTable;
    std::memset(&connTable, 0, sizeof(connTable));
    ZelTransportConnection transConn = {&connTable};

    std::vector<std::string> delivered;
    gDelivered = &delivered;
    ZelCsConnMgrConn *c = ZelCsConnMgrConnCreate(1, &tm, false, true, nullptr, nullptr, &kCallbacks, ZelAllocatorGetDefault());
    CHECK(c != nullptr);
    ZelCsConnMgrConnSetMaxMessage(c, bound);
    CHECK(ZelCsConnMgrConnAccepted(c, &transConn, &socket, 0));
    bool failed = false;
    std::size_t pos = 0;
    while (pos < size && !failed) {
        seed = seed * 1103515245u + 12345u;
        std::size_t piece = 1 + (seed >> 16) % 64;
        if (piece > size - pos) piece = size - pos;
        failed = !ZelCsConnMgrConnRecvMsg(c, data + pos, ZelUint(piece));
        pos += piece;
    }
    CHECK(failed == !sound);
    CHECK(delivered == expected);
    for (const std::string &m : delivered) CHECK(m.size() <= bound && !m.empty());
    CHECK(ZelCsConnMgrConnDelete(c));
    CHECK(ZelCsConnMgrConnDestroy(c));
    gDelivered = nullptr;
    ZelTimerManagerDestruct(&tm);
    return 0;
}
