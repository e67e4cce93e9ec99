// Test helper: the NAL units of an Annex B byte stream written by a peer encoder, each as its
// header byte followed by its payload with the emulation prevention bytes removed. The product's
// own reader takes the stream apart, so the walks see exactly the bytes a decoder would.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "Video/H264/Common/ZelH264HighLevel.h"

namespace zeltest {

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
