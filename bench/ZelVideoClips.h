// The real clips of the picture benchmarks (scaler, colour conversion): ffmpeg's lavfi contents
// of the encoder comparisons (testsrc2, here with temporal noise; mandelbrot; the blurred game of
// life), 300 frames at 1280 x 720, made on first use into a cache folder next to the benchmark
// programs (build/<tree>/bench/clip-cache, kept between runs) and mapped read-only, so that the
// frames are shared through the page cache instead of copied. I420 and packed YUY2 forms.
#ifndef ZEL_BENCH_VIDEO_CLIPS_H
#define ZEL_BENCH_VIDEO_CLIPS_H

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "ZelVideoRdBench.h"

namespace zelbench {

inline constexpr unsigned kClipWidth = 1280, kClipHeight = 720;
inline constexpr int kClipFrames = 300;
inline constexpr const char *kClipNames[] = {"testsrc2-noise", "mandelbrot", "life-blurred"};

struct Clip {
    const std::uint8_t *data = nullptr;
    std::size_t frameBytes = 0;
    int frames = 0;
    const std::uint8_t *Frame(std::int64_t i) const { return data + std::size_t(i % frames) * frameBytes; }
};

inline std::string ClipCacheDir()
{
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    return (exe.parent_path() / "clip-cache").string();
}

// The lavfi graph of content index c at the clip size and 30 frames a second.
inline std::string ClipLavfi(int c)
{
    const RdVideo v{kClipWidth, kClipHeight, 30, kClipFrames};
    if (c == 0) return RdLavfi(kRdContents[0], v) + ",noise=alls=12:allf=t";
    return RdLavfi(kRdContents[c], v);
}

// Content c (an index of kClipNames) in ffmpeg pixel format pixFmt ("yuv420p" or "yuyv422"),
// frameBytes a frame; a clip of no frames when ffmpeg or the cache folder fails.
inline const Clip &MappedClip(int c, const std::string &pixFmt, std::size_t frameBytes)
{
    static std::map<std::string, Clip> clips;
    const std::string key = std::string(kClipNames[c]) + "-" + pixFmt;
    auto found = clips.find(key);
    if (found != clips.end()) return found->second;
    Clip &clip = clips[key];
    const std::string dir = ClipCacheDir(), path = dir + "/" + key + ".raw";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::uintmax_t want = std::uintmax_t(frameBytes) * kClipFrames;
    if (std::filesystem::file_size(path, ec) != want) {
        const std::string part = path + ".part";
        if (!RdShell("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i \"" + ClipLavfi(c) + "\" -frames:v " +
                     std::to_string(kClipFrames) + " -pix_fmt " + pixFmt + " -f rawvideo -y " + part) ||
            std::filesystem::file_size(part, ec) != want)
            return clip;
        std::filesystem::rename(part, path, ec);
        if (ec) return clip;
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return clip;
    // Read in at once, so that no frame faults inside a timed loop.
    void *p = ::mmap(nullptr, want, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return clip;
    clip.data = static_cast<const std::uint8_t *>(p);
    clip.frameBytes = frameBytes;
    clip.frames = kClipFrames;
    return clip;
}

// FNV-1a over bytes, to print what a kernel wrote.
inline std::uint64_t Fnv1a(const std::uint8_t *p, std::size_t n, std::uint64_t h = 1469598103934665603ull)
{
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

inline std::string Hex(std::uint64_t h)
{
    char s[17];
    std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h));
    return s;
}

} // namespace zelbench

#endif
