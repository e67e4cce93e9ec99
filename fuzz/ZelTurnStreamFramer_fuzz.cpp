// link: zel_turn zel_stun zel_transport zel_base
// The TURN stream framer on arbitrary streams of STUN and ChannelData messages fed in pieces
// (whole, 1 to 64 bytes, byte by byte; the first input byte picks the mode and seeds the sizes).
// A reference walk says what must come out: every message without its ChannelData padding, a
// ChannelData message only once its padding is there, and a failure exactly where a first byte
// of 0x80 or more stands with a header's worth of bytes present. Sending each ChannelData message
// back through the framer pads it to a multiple of 4.
#include <cstdint>
#include <string>
#include <vector>

#include "Turn/ZelTurnStreamFramer.h"
#include "ZelStunFuzz.h"

namespace {

using Bytes = std::string;

ZelBool Append(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint count, void *out)
{
    for (ZelUint i = 0; i < count; ++i) static_cast<Bytes *>(out)->append(static_cast<const char *>(buffers[i].data), buffers[i].length);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) return 0;
    ZelFuzzFramerInput in = ZelFuzzFramerInputFrom(data, size);
    const Bytes &stream = in.stream;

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
    CHECK(ZelTurnStreamFramerConstruct(&f, ZelFuzzHeap()) != nullptr);
    std::vector<Bytes> got;
    const bool failed = ZelFuzzFeedFramer(&f, in, &got);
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
