// What the fuzz targets of STUN and of what rides on it share: arbitrary input as one packet
// decoded with and without the cookie required, and arbitrary input as a stream fed to a stream
// framer in parts.
#ifndef ZEL_STUN_FUZZ_H
#define ZEL_STUN_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelDataBuffer.h"
#include "Transport/ZelStreamFramer.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

// Runs run(packet, requireCookie) on a data buffer holding the input, with the cookie required and
// then not; inputs above 128 KiB are passed over.
template <typename Run>
int ZelFuzzStunPacket(const std::uint8_t *data, std::size_t size, Run run)
{
    if (size > 0x20000) return 0;
    ZelDataBuffer packet;
    CHECK(ZelDataBufferConstruct(&packet, size == 0 ? 1 : size, ZelFuzzHeap()) != nullptr);
    if (size != 0) std::memcpy(packet.data, data, size);
    packet.length = static_cast<ZelUint>(size);
    run(&packet, true);
    run(&packet, false);
    ZelDataBufferDestruct(&packet);
    return 0;
}

// A stream framer's input: the first byte picks how the rest is cut (see ZelFuzzNextPiece) and
// seeds the part sizes; the rest is the stream.
struct ZelFuzzFramerInput {
    int mode;
    std::uint32_t seed;
    std::string stream;
};

inline ZelFuzzFramerInput ZelFuzzFramerInputFrom(const std::uint8_t *data, std::size_t size)
{
    return {data[0] % 3, data[0], std::string(reinterpret_cast<const char *>(data + 1), size - 1)};
}

inline void ZelFuzzCollectMessage(ZelStreamFramer *, const ZelUint8 *data, ZelUint length, ZelBool complete,
                                  const ZelSocketPacketInfo *, void *out)
{
    CHECK(complete);
    static_cast<std::vector<std::string> *>(out)->emplace_back(reinterpret_cast<const char *>(data), length);
}

// Feeds the stream to a framer that embeds its ZelStreamFramer as `baseFramer`, in the parts the
// input asks for, until it ends or the framer fails; the delivered messages go to `got`. True
// when the framer failed.
template <typename Framer>
bool ZelFuzzFeedFramer(Framer *f, ZelFuzzFramerInput &in, std::vector<std::string> *got)
{
    bool failed = false;
    for (std::size_t pos = 0; pos < in.stream.size() && !failed;) {
        const std::size_t n = ZelFuzzNextPiece(in.stream.size() - pos, in.mode, in.seed);
        failed = !f->baseFramer.dataReceived(&f->baseFramer, f, reinterpret_cast<const ZelUint8 *>(in.stream.data() + pos),
                                             static_cast<ZelUint>(n), true, ZelFuzzCollectMessage, got);
        pos += n;
    }
    return failed;
}

#endif
