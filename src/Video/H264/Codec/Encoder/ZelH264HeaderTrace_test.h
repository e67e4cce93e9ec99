// ffmpeg's header trace (-bsf:v trace_headers) of an Annex B stream, read back as the fields of
// each parameter set and slice header in its packets. This ffmpeg does not trace the SVC NAL
// unit types (14, 15 and 20).
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_HEADER_TRACE_TEST_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_HEADER_TRACE_TEST_H

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"

namespace zeltest {

using TraceFields = std::vector<std::pair<std::string, long long>>;
using TraceBlocks = std::vector<std::pair<std::string, TraceFields>>;

// The parameter sets and slice headers of the stream's packets (after the extradata), each as
// its heading and its field names (subscripts dropped) with their values.
inline TraceBlocks TraceH264Headers(const ZelTempDir &dir, const std::string &stream)
{
    std::ofstream(dir.Path("s.264"), std::ios::binary) << stream;
    const zeltest::ProgramResult r =
        zeltest::RunProgram({"sh", "-c", "ffmpeg -hide_banner -nostdin -f h264 -i '" + dir.Path("s.264") +
                                             "' -c:v copy -bsf:v trace_headers -f null - 2>&1"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    TraceBlocks out;
    static const std::regex field(R"(\]\s+\d+\s+(\S+)\s+[01]+\s+=\s+(-?\d+)\s*$)");
    static const std::regex heading(R"(\]\s+(Picture Parameter Set|Slice Header|Sequence Parameter Set)\s*$)");
    std::istringstream lines(r.out);
    std::string line;
    bool inPackets = false;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find("[trace_headers");
        if (at == std::string::npos) continue;
        line = line.substr(at);
        std::smatch m;
        if (line.find("] Packet:") != std::string::npos) inPackets = true;
        if (!inPackets) continue;
        if (std::regex_search(line, m, heading)) {
            out.push_back({m[1], {}});
        } else if (std::regex_search(line, m, field) && !out.empty()) {
            std::string name = m[1];
            name = name.substr(0, name.find('['));
            if (name.rfind("rbsp_", 0) == 0 || name.rfind("cabac_alignment", 0) == 0) continue; // not header fields
            out.back().second.push_back({name, std::stoll(m[2])});
        }
    }
    return out;
}

// The value of the first field of that name in a block; -1 when the block has none.
inline long long TraceField(const TraceFields &fields, const std::string &name)
{
    for (const auto &f : fields)
        if (f.first == name) return f.second;
    return -1;
}

} // namespace zeltest

#endif
