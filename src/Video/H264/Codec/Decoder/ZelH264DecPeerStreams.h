// Test helper: streams coded by the x264 program and their pictures as decoded by the ffmpeg
// program, the two peers every decoder test compares with, and the comparison of one of our
// pictures (cropped as its SPS says) with one of ffmpeg's. A missing program skips the test.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/H264/Codec/Decoder/ZelH264DecPeerNalUnits.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace zeltest {

#define ZEL_REQUIRE_H264_PEERS()                                                                                  \
    do {                                                                                                           \
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("x264"), "x264 (tools/install-deps.sh)");                          \
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");                      \
    } while (0)

// frames of a moving checker texture with noise, fading to dark every seven frames (weighted
// prediction has work), I420, written to path.
inline void WriteFadingTexture(const std::string &path, int frames, int width = 640, int height = 360)
{
    std::ofstream yuv(path, std::ios::binary);
    std::mt19937 rng(11);
    for (int f = 0; f < frames; ++f) {
        const int gain = 256 - 32 * (f % 7);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int v = ((x / 8 + y / 8) % 2 ? 180 : 60) + int(rng() % 32) + (x + 3 * f) % 40;
                yuv.put(static_cast<char>(v * gain / 256));
            }
        for (int k = 0; k < 2 * (width / 2) * (height / 2); ++k)
            yuv.put(static_cast<char>(128 + (k % (width / 2)) / 8 - 20 + f));
    }
}

// frames of an ffmpeg source filter (lavfi, such as "testsrc2=size=96x64:rate=25") as raw I420
// written to path; the bytes, empty on failure.
inline std::string FfmpegSource(const std::string &lavfi, int frames, const std::string &path)
{
    if (RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i", lavfi,
                    "-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y", path})
            .exitCode != 0)
        return {};
    return ZelTempDir::Contents(path);
}

// The lavfi source of uniform noise over the whole sample range in every plane (size "WxH").
inline std::string FullRangeNoise(const std::string &size)
{
    return "nullsrc=size=" + size + ":rate=25,format=yuv420p,geq=lum='random(1)*255':cb='random(2)*255':cr='random(3)*255'";
}

// Codes frames of input (I420 at size "WxH") into out with x264: no B frames, one thread, 25 fps,
// then options. Empty on failure.
inline std::string X264Encode(const std::string &input, const std::string &size, int frames, const std::string &out,
                              const std::vector<std::string> &options)
{
    std::vector<std::string> cmd = {"x264",      "--quiet", "--input-res", size, "--fps", "25",
                                    "--bframes", "0",       "--threads",   "1",  "--frames", std::to_string(frames),
                                    "-o",        out};
    cmd.insert(cmd.end(), options.begin(), options.end());
    cmd.push_back(input);
    if (RunProgram(cmd).exitCode != 0) return {};
    return ZelTempDir::Contents(out);
}

// ffmpeg's decode of a stream file as raw I420 (one thread); empty on failure.
inline std::string FfmpegDecode(const std::string &stream, const std::string &yuv)
{
    if (RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-threads", "1", "-i", stream, "-f",
                    "rawvideo", "-pix_fmt", "yuv420p", "-y", yuv})
            .exitCode != 0)
        return {};
    return ZelTempDir::Contents(yuv);
}

// ffmpeg's decode, in one run, of several streams that each start with an IDR picture: their
// concatenation written to path and decoded as raw I420 (one thread, every picture kept,
// -err_detect explode), the streams' pictures one after the other; empty on failure. One run
// spares the start-up of a process per stream.
inline std::string FfmpegDecodeJoined(const std::vector<std::string> &streams, const std::string &path)
{
    {
        std::ofstream joined(path, std::ios::binary);
        for (const std::string &s : streams) joined << s;
    }
    if (RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-threads", "1", "-err_detect",
                    "explode", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", path + ".yuv"})
            .exitCode != 0)
        return {};
    return ZelTempDir::Contents(path + ".yuv");
}

// A NAL unit as it goes on the wire: an emulation prevention byte before any byte of 0-3 that
// follows two zero bytes.
inline std::string H264EscapeUnit(const std::string &unit)
{
    std::string out;
    int zeros = 0;
    for (std::size_t k = 0; k < unit.size(); ++k) {
        const auto b = static_cast<unsigned char>(unit[k]);
        if (zeros >= 2 && b <= 3) {
            out += '\3';
            zeros = 0;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out += char(b);
    }
    return out;
}

// Samples of our picture (its visible area from left/top, width x height) that differ from
// picture index of ffmpeg's raw output.
inline int PictureDiffs(const ZelVideoCodecImage &img, const std::string &theirs, int index, int width, int height,
                        int left = 0, int top = 0)
{
    const std::size_t frame = std::size_t(width) * std::size_t(height) * 3 / 2;
    const std::size_t base = std::size_t(index) * frame;
    if (theirs.size() < base + frame) return width * height * 3 / 2;
    int diffs = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            diffs += img.lumaOrigin[(y + top) * ZelInt32(img.lumaPitch) + x + left] !=
                     ZelUint8(theirs[base + std::size_t(y * width + x)]);
    const int cw = width / 2, ch = height / 2;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const ZelInt32 at = (y + top / 2) * ZelInt32(img.chromaPitch) + x + left / 2;
            diffs += img.uOrigin[at] != ZelUint8(theirs[base + std::size_t(width * height + y * cw + x)]);
            diffs += img.vOrigin[at] != ZelUint8(theirs[base + std::size_t(width * height * 5 / 4 + y * cw + x)]);
        }
    return diffs;
}

} // namespace zeltest
