// libx264 in the benchmark's own process, the encoder benchmarks' second peer: I420 pictures in,
// the Annex B stream out with each coded picture's size, and the time of the encode calls alone
// (the pictures are copied into x264's before the first call). Preset veryfast, zerolatency
// (no B pictures, no look-ahead: one picture out for one in), the baseline profile, average
// rate control at the target, and optionally a one-second VBV buffer at the target.
#ifndef ZEL_BENCH_H264_X264_PEER_H
#define ZEL_BENCH_H264_X264_PEER_H

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// x264.h and OpenH264's headers name the same NAL unit enumerators: x264's go in a namespace of
// their own (its functions are still the library's C symbols).
namespace x264 {
extern "C" {
#include <x264.h>
}
} // namespace x264

namespace zelbench {

struct X264Options {
    int threads = 1;
    int kbps = 0;     // the average rate's target
    bool vbv = false; // a VBV buffer of one second at the target, its maximum rate the target
    int fps = 30;
};

struct X264Result {
    bool ok = false;
    std::string stream;
    std::vector<std::size_t> frameBytes; // one entry per source picture
    double seconds = 0;                  // in x264_encoder_encode
};

// Encodes `frames` I420 pictures of width x height from `source`.
inline X264Result X264Encode(const std::string &source, unsigned width, unsigned height, int frames,
                             const X264Options &o)
{
    X264Result r;
    const std::size_t frameBytes = std::size_t(width) * height * 3 / 2;
    if (source.size() < frameBytes * std::size_t(frames)) return r;
    x264::x264_param_t param;
    if (x264::x264_param_default_preset(&param, "veryfast", "zerolatency") != 0) return r;
    param.i_width = int(width);
    param.i_height = int(height);
    param.i_csp = X264_CSP_I420;
    param.i_fps_num = unsigned(o.fps);
    param.i_fps_den = 1;
    param.i_threads = o.threads;
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = o.kbps;
    if (o.vbv) {
        param.rc.i_vbv_max_bitrate = o.kbps;
        param.rc.i_vbv_buffer_size = o.kbps;
    }
    param.b_repeat_headers = 1;
    param.b_annexb = 1;
    param.i_log_level = X264_LOG_NONE;
    if (x264::x264_param_apply_profile(&param, "baseline") != 0) return r;
    x264::x264_t *encoder = x264::x264_encoder_open(&param);
    if (encoder == nullptr) return r;
    std::vector<x264::x264_picture_t> pictures(static_cast<std::size_t>(frames));
    int made = 0;
    bool ok = true;
    for (; made < frames; ++made) {
        x264::x264_picture_t &pic = pictures[std::size_t(made)];
        if (x264::x264_picture_alloc(&pic, X264_CSP_I420, int(width), int(height)) != 0) {
            ok = false;
            break;
        }
        const char *frame = source.data() + std::size_t(made) * frameBytes;
        for (int plane = 0; plane < 3; ++plane) {
            const unsigned pw = plane ? width / 2 : width, ph = plane ? height / 2 : height;
            const char *from = frame + (plane == 0 ? 0 : plane == 1 ? width * height : width * height * 5 / 4);
            for (unsigned y = 0; y < ph; ++y)
                std::memcpy(pic.img.plane[plane] + std::size_t(y) * unsigned(pic.img.i_stride[plane]), from + y * pw, pw);
        }
        pic.i_pts = made;
    }
    auto take = [&](x264::x264_picture_t *in) {
        x264::x264_nal_t *nals = nullptr;
        int count = 0;
        x264::x264_picture_t out;
        const auto t0 = std::chrono::steady_clock::now();
        const int bytes = x264::x264_encoder_encode(encoder, &nals, &count, in, &out);
        r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (bytes < 0) ok = false;
        if (bytes > 0) {
            r.stream.append(reinterpret_cast<const char *>(nals[0].p_payload), std::size_t(bytes));
            r.frameBytes.push_back(std::size_t(bytes));
        }
    };
    for (int f = 0; ok && f < made; ++f) take(&pictures[std::size_t(f)]);
    while (ok && x264::x264_encoder_delayed_frames(encoder) > 0) take(nullptr);
    for (int k = 0; k < made; ++k) x264::x264_picture_clean(&pictures[std::size_t(k)]);
    x264::x264_encoder_close(encoder);
    r.ok = ok && made == frames && r.frameBytes.size() == std::size_t(frames);
    return r;
}

} // namespace zelbench

#endif
