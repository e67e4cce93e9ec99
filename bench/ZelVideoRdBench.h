// What the rate-distortion benchmarks of the video encoders share: raw I420 sources made by
// ffmpeg's lavfi (the three contents the encoder comparisons use) and scaled by ffmpeg, PSNR Y of
// decoded pictures against a source by ffmpeg -lavfi psnr (a dropped frame shows the picture
// before it, as a receiver would), x264 run as a peer encoder with its frame sizes (ffprobe) and
// its own frames-per-second figure, and rates of per-frame byte counts. Every program goes
// through the program runner of tests/common.
#ifndef ZEL_BENCH_VIDEO_RD_BENCH_H
#define ZEL_BENCH_VIDEO_RD_BENCH_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"

namespace zelbench {

// A raw I420 video: picture size, frame rate and length.
struct RdVideo {
    unsigned width = 0, height = 0;
    int fps = 30;
    int frames = 0;
    std::size_t FrameBytes() const { return std::size_t(width) * height * 3 / 2; }
    std::string Size() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// sh -c command to its end (five minutes at most); its standard output in *out. True on exit 0.
inline bool RdShell(const std::string &command, std::string *out = nullptr)
{
    const zeltest::ProgramResult r = zeltest::RunProgram({"sh", "-c", command}, {}, std::chrono::minutes(5));
    if (out != nullptr) *out = r.out;
    return r.exitCode == 0;
}

inline void RdWriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// ffmpeg's input options for a raw I420 file of the video.
inline std::string RdRawInput(const std::string &path, const RdVideo &v)
{
    return "-f rawvideo -pix_fmt yuv420p -s " + v.Size() + " -r " + std::to_string(v.fps) + " -i " + path;
}

// The contents: ffmpeg's testsrc2, mandelbrot, and a natural-looking one (the game of life with
// a fixed seed, scaled up and blurred).
struct RdContent {
    const char *name;
    const char *filter; // lavfi source, "%s" standing for its size and rate
    bool quarterSize;   // the source is made at a quarter of the size and scaled up
};
inline constexpr RdContent kRdContents[] = {
    {"testsrc2", "testsrc2=s=%s:r=%d", false},
    {"mandelbrot", "mandelbrot=s=%s:r=%d", false},
    {"life-blurred",
     "life=s=%s:r=%d:seed=7:mold=10:ratio=0.3:life_color=#e0b070:death_color=#304060:mold_color=#806040", true},
};

// The lavfi graph of content c at the video's size and rate.
inline std::string RdLavfi(const RdContent &c, const RdVideo &v)
{
    const RdVideo made{c.quarterSize ? v.width / 4 : v.width, c.quarterSize ? v.height / 4 : v.height, v.fps, 0};
    char graph[512];
    std::snprintf(graph, sizeof graph, c.filter, made.Size().c_str(), v.fps);
    std::string out = graph;
    if (c.quarterSize)
        out += ",scale=" + std::to_string(v.width) + ":" + std::to_string(v.height) + ":flags=neighbor,gblur=sigma=4";
    return out;
}

// Writes the video's frames of content c to path; false when ffmpeg fails.
inline bool RdMakeSource(const RdContent &c, const RdVideo &v, const std::string &path)
{
    return RdShell("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i \"" + RdLavfi(c, v) + "\" -frames:v " +
                   std::to_string(v.frames) + " -pix_fmt yuv420p -f rawvideo -y " + path);
}

// Writes the source at from's size scaled to to's size (ffmpeg's default scaler) to path.
inline bool RdScaleSource(const std::string &source, const RdVideo &from, const std::string &path, const RdVideo &to)
{
    return RdShell("ffmpeg -hide_banner -loglevel error -nostdin " + RdRawInput(source, from) + " -vf scale=" +
                   std::to_string(to.width) + ":" + std::to_string(to.height) + " -pix_fmt yuv420p -f rawvideo -y " +
                   path);
}

// PSNR Y of decoded pictures (I420 of the video's size, one per coded frame) against the source
// file's first as many frames (a source may hold more, when only its first frames are coded): the
// picture of a dropped frame (coded[k] false) repeats the one before it. NAN when the pictures do
// not line up with the frames.
inline double RdPsnrY(const ZelTempDir &dir, const std::string &pictures, const std::vector<bool> &coded,
                      const RdVideo &v, const std::string &source)
{
    const std::size_t frameBytes = v.FrameBytes();
    std::size_t count = 0;
    for (bool c : coded) count += c ? 1 : 0;
    if (pictures.size() != count * frameBytes || count == 0 || !coded[0]) return NAN;
    std::string out;
    out.reserve(coded.size() * frameBytes);
    std::size_t next = 0;
    for (bool c : coded) {
        if (c) ++next;
        out.append(pictures, (next - 1) * frameBytes, frameBytes);
    }
    const std::string shown = dir.Path("shown.yuv");
    RdWriteFile(shown, out);
    std::string log;
    if (!RdShell("ffmpeg -hide_banner -nostdin " + RdRawInput(shown, v) + " " + RdRawInput(source, v) +
                     " -lavfi psnr=shortest=1 -f null - 2>&1",
                 &log))
        return NAN;
    const std::size_t at = log.rfind("PSNR y:");
    return at == std::string::npos ? NAN : std::atof(log.c_str() + at + 7);
}

// ffmpeg's decode of the stream file as I420; empty on failure.
inline std::string RdFfmpegDecode(const ZelTempDir &dir, const std::string &stream)
{
    const std::string decoded = dir.Path("decoded.yuv");
    std::remove(decoded.c_str());
    if (!RdShell("ffmpeg -hide_banner -loglevel error -nostdin -i " + stream + " -f rawvideo -pix_fmt yuv420p -y " +
                 decoded))
        return {};
    return ZelTempDir::Contents(decoded);
}

// PSNR Y of the stream file as ffmpeg decodes it (see RdPsnrY).
inline double RdFfmpegPsnrY(const ZelTempDir &dir, const std::string &stream, const std::vector<bool> &coded,
                            const RdVideo &v, const std::string &source)
{
    return RdPsnrY(dir, RdFfmpegDecode(dir, stream), coded, v, source);
}

// kbit/s of per-frame byte counts at fps.
inline double RdKbps(const std::vector<std::size_t> &frameBytes, int fps)
{
    double bytes = 0;
    for (std::size_t b : frameBytes) bytes += double(b);
    return frameBytes.empty() ? 0 : bytes * 8 * fps / double(frameBytes.size()) / 1000;
}

// The largest rate over fps consecutive frames, kbit/s.
inline double RdPeakSecondKbps(const std::vector<std::size_t> &frameBytes, int fps)
{
    double best = 0, window = 0;
    for (std::size_t k = 0; k < frameBytes.size(); ++k) {
        window += double(frameBytes[k]);
        if (k >= std::size_t(fps)) window -= double(frameBytes[k - std::size_t(fps)]);
        best = std::max(best, window);
    }
    return best * 8 / 1000;
}

// One x264 run: its frame sizes in coding order and its own frames-per-second figure (the
// encode alone, process start and file reading left out).
struct RdX264Result {
    std::vector<std::size_t> frameBytes;
    double fps = NAN;
    bool ok = false;
};

inline bool RdX264Exists()
{
    return RdShell("x264 --version >/dev/null 2>&1");
}

// x264 with the options (everything but input and output) on the raw source of the video,
// written to out; ok when it gave one frame per source frame.
inline RdX264Result RdRunX264(const std::string &options, const RdVideo &v, const std::string &source,
                              const std::string &out)
{
    RdX264Result r;
    std::string log;
    if (!RdShell("x264 --quiet --no-progress " + options + " --input-res " + v.Size() + " --fps " +
                     std::to_string(v.fps) + " -o " + out + " " + source + " 2>&1",
                 &log))
        return r;
    // Its last line: "encoded 300 frames, 412.34 fps, 601.20 kb/s".
    const std::size_t at = log.rfind("encoded ");
    if (at != std::string::npos) {
        const std::size_t comma = log.find(", ", at);
        if (comma != std::string::npos) r.fps = std::atof(log.c_str() + comma + 2);
    }
    std::string sizes;
    if (!RdShell("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " + out, &sizes)) return r;
    for (std::size_t from = 0; from < sizes.size();) {
        const std::size_t end = sizes.find('\n', from);
        const std::string line = sizes.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!line.empty()) r.frameBytes.push_back(std::size_t(std::atol(line.c_str())));
        from = end == std::string::npos ? sizes.size() : end + 1;
    }
    r.ok = r.frameBytes.size() == std::size_t(v.frames);
    return r;
}

} // namespace zelbench

#endif
