// Test helper: the NAL units of an Annex B byte stream, as they are on the wire, or each as its
// header byte followed by its payload with the emulation prevention bytes removed (the product's
// own reader takes the stream apart, so the walks see exactly the bytes a decoder would).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "Video/H264/Common/ZelH264HighLevel.h"

namespace zeltest {

// The units of an Annex B stream as they are on the wire (emulation prevention kept), without
// their start codes.
inline std::vector<std::string> SplitAnnexB(const std::string &s)
{
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k + 3 <= s.size(); ++k)
        if (s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1) starts.push_back(k + 3);
    std::vector<std::string> out;
    for (std::size_t n = 0; n < starts.size(); ++n) {
        std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : s.size();
        while (end > starts[n] && s[end - 1] == 0) --end;
        out.push_back(s.substr(starts[n], end - starts[n]));
    }
    return out;
}

// The units as a decoder reads them: the header byte, then the payload without its emulation
// prevention bytes.
inline std::vector<std::vector<ZelUint8>> H264PeerNalUnits(const std::string &stream)
{
    std::vector<ZelUint8> in(stream.begin(), stream.end());
    std::vector<ZelUint8> payload(in.size());
    ZelBitstream src;
    ZelBitstreamConstruct(&src, in.data(), ZelUint(in.size()), 0);
    std::vector<std::vector<ZelUint8>> out;
    for (ZelUint8 more = 1; more != 0;) {
        ZelBitstream dst;
        ZelBitstreamConstruct(&dst, payload.data(), ZelUint(payload.size()), 0);
        ZelUint8 refIdc = 0, type = 0;
        if (ZelH264HighLevelGetRbsp(&src, &dst, &refIdc, &type, &more, true) != ZEL_H264_STATUS_Success) break;
        std::vector<ZelUint8> nal(std::size_t(dst.size) + 1);
        nal[0] = ZelUint8(refIdc << 5 | type);
        std::copy(payload.begin(), payload.begin() + dst.size, nal.begin() + 1);
        out.push_back(std::move(nal));
    }
    return out;
}

} // namespace zeltest
