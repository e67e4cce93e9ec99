// Captured RTP streams as the decoder plug-in tests replay them: each packet of a capture file
// read back into its sequence number, timestamp, marker and payload.
#ifndef ZEL_TESTS_COMMON_RTP_CAPTURE_H
#define ZEL_TESTS_COMMON_RTP_CAPTURE_H

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Utils/ZelTypes.h"

namespace zeltest {

struct RtpPacket {
    ZelUint16 seq;
    ZelUint32 ts;
    bool marker;
    std::vector<ZelUint8> payload; // payload descriptor and codec data
};

// One whole RTP packet (header with CSRCs and extension skipped); false when it is too short.
inline bool ParseRtpPacket(const ZelUint8 *p, std::size_t n, RtpPacket *out)
{
    if (n < 12) return false;
    std::size_t header = 12 + 4 * (p[0] & 0x0F);
    if ((p[0] & 0x10) && header + 4 <= n) header += 4 + 4 * std::size_t(p[header + 2] << 8 | p[header + 3]);
    if (header > n) return false;
    *out = {ZelUint16(p[2] << 8 | p[3]), ZelUint32(p[4]) << 24 | ZelUint32(p[5]) << 16 | ZelUint32(p[6]) << 8 | p[7],
            (p[1] & 0x80) != 0, std::vector<ZelUint8>(p + header, p + n)};
    return true;
}

// A capture file: each packet a 2-byte big-endian length and the whole RTP packet.
inline std::vector<RtpPacket> LoadRtpCapture(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<ZelUint8> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<RtpPacket> out;
    for (std::size_t i = 0; i + 2 <= b.size();) {
        const std::size_t n = std::size_t(b[i] << 8 | b[i + 1]);
        const ZelUint8 *p = b.data() + i + 2;
        i += 2 + n;
        RtpPacket packet;
        if (i > b.size() || !ParseRtpPacket(p, n, &packet)) break;
        out.push_back(std::move(packet));
    }
    return out;
}

} // namespace zeltest

#endif
