// link: zel_cstesmoproxy zel_base
// The TesmoProxy parsers on any message: each reads only within the message, the bodies they
// return lie inside it, and the address of a datagram never holds a blank.
#include <cstdint>
#include <cstring>

#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyMsg.h"
#include "ZelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelCsTesmoProxyInitialize();
    CHECK(up);
    if (size > 1u << 20) return 0;
    // An exact-size copy, so that a read past the end is caught.
    auto *message = new ZelUint8[size == 0 ? 1 : size];
    if (size != 0) std::memcpy(message, data, size);
    const ZelUint length = static_cast<ZelUint>(size);

    const ZelUint32 type = TesmoProxyGetMessageType(message, length);
    CHECK(size >= 16 || type == 0);

    ZelUint body = 0;
    const ZelUint8 *tcp = TesmoProxyGetTcpData(message, length, &body);
    CHECK((tcp != nullptr) == (size > 16));
    if (tcp != nullptr) CHECK(tcp == message + 16 && body == length - 16);

    ZelString created;
    if (TesmoProxyGetUdpCreateSuccess(message, length, &created)) {
        CHECK(ZelStringLength(&created) == length - 16);
        ZelStringDestruct(&created);
    }

    ZelUint datagram = 0;
    ZelString address;
    const ZelUint8 *udp = TesmoProxyGetUdpData(message, length, &datagram, &address);
    if (udp != nullptr) {
        CHECK(datagram >= 1 && udp + datagram == message + size);
        CHECK(std::memchr(ZelStringCStr(&address), ' ', ZelStringLength(&address)) == nullptr);
        ZelStringDestruct(&address);
    }

    ZelUint32 sequence = 0;
    CHECK(TesmoProxyGetPingResponse(message, length, &sequence) == (size >= 16));
    delete[] message;
    return 0;
}
