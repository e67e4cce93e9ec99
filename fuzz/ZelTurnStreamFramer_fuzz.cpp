// link: zel_turn zel_stun zel_transport zel_base
// The TURN stream framer on arbitrary streams of STUN and ChannelData messages fed in pieces
// (whole, 1 to 64 bytes, byte by byte; the first input byte picks the mode and seeds the sizes).
// A reference walk says what must come out: every message without its ChannelData padding, a
// ChannelData message only once its padding is there, and a failure exactly where a first byte
// of 0x80 or more stands with a header's worth of bytes present. Sending each ChannelData message
// back through the framer pads it to a multiple of 4.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Os/ZelAllocator.h"
#include "Turn/ZelTurnStreamFramer.h"
#include "ZelFuzz.h"

namespace {

using Bytes = std::string;

void *Allocate(ZelAllocator *, ZelSizeT size) { return std::malloc(size == 0 ? 1 : size); }
void Deallocate(ZelAllocator *, void *p, ZelSizeT) { std::free(p); }
ZelAllocator g_heap = {Allocate, Deallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

void Collect(ZelStreamFramer *, const ZelUint8 *data, ZelUint length, ZelBool complete, const ZelSocketPacketInfo *,
             void *out)
{
    CHECK(complete);
    static_cast<std::vector<Bytes> *>(out)->emplace_back(reinterpret_cast<const char *>(data), length);
}

ZelBool Append(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint count, void *out)
{
    for (ZelUint i = 0; i < count; ++i) static_cast<Bytes *>(out)->append(static_cast<const char *>(buffers[i].data), buffers[i].length);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) return 0;
    const int mode = data[0] % 3;
    std::uint32_t seed = data[0];
    const Bytes stream(reinterpret_cast<const char *>(data + 1), size - 1);

    std::vector<Bytes> expected;
    bool expectFailure = false;
    for (std::size_t pos = 0; stream.size() - pos >= 4;) {
        const unsigned first = static_cast<unsigned char>(stream[pos]);
        if (first >= 0x80) {
            expectFailure = true;
            break;
        }
        const bool channelData = first >= 0x40;
        const std::size_t n = (channelData ? 4 : 20) + (static_cast<unsigned char>(stream[pos + 2]) << 8 |
                                                        static_cast<unsigned char>(stream[pos + 3]));
        const std::size_t padding = channelData ? (4 - n % 4) % 4 : 0;
        if (stream.size() - pos < n + padding) break;
        expected.push_back(stream.substr(pos, n));
        pos += n + padding;
    }

    ZelTurnStreamFramer f;
    CHECK(ZelTurnStreamFramerConstruct(&f, &g_heap) != nullptr);
    std::vector<Bytes> got;
    bool failed = false;
    for (std::size_t pos = 0; pos < stream.size() && !failed;) {
        const std::size_t n = ZelFuzzNextPiece(stream.size() - pos, mode, seed);
        failed = !f.baseFramer.dataReceived(&f.baseFramer, &f, reinterpret_cast<const ZelUint8 *>(stream.data() + pos),
                                            static_cast<ZelUint>(n), true, Collect, &got);
        pos += n;
    }
    CHECK(failed == expectFailure);
    CHECK(got == expected);

    for (const Bytes &m : got) {
        if (m.empty()) continue;
        Bytes sent;
        const ZelGatherBuffer b = {m.data(), static_cast<ZelUint>(m.size())};
        CHECK(f.baseFramer.sendData(&f.baseFramer, &f, &b, 1, true, Append, &sent));
        const bool channelData = (static_cast<unsigned char>(m[0]) & 0xC0) == 0x40;
        CHECK(sent.compare(0, m.size(), m) == 0);
        CHECK(sent.size() == (channelData ? (m.size() + 3) / 4 * 4 : m.size()));
        CHECK(f.sendLength == 0);
    }
    ZelTurnStreamFramerDestruct(&f);
    return 0;
}
