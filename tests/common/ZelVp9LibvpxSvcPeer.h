// Scalable VP9 streams made by libvpx's real-time encoder in process (vpxenc cannot make them):
// 1-3 spatial layers scaled 1/4, 1/2, 1/1 of the picture, 1-3 temporal layers (0101 or 0212),
// error resilience on or off, an adaptive-quantisation mode, and on request a spatial-layer sync
// whose base layer is an intra-only frame. Each superframe comes with its temporal layer and the
// byte ranges of its frames (lowest spatial layer first); WriteIvf stores a stream for vpxdec.
#ifndef ZEL_TESTS_COMMON_VP9_LIBVPX_SVC_PEER_H
#define ZEL_TESTS_COMMON_VP9_LIBVPX_SVC_PEER_H

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace zeltest {

struct Vp9SvcStreamCfg {
    unsigned width = 320, height = 192;
    unsigned spatial = 2, temporal = 1;
    unsigned frames = 10;
    unsigned kbps = 600; // the whole stream; split over the layers
    bool errorResilient = false;
    int aqMode = 0;
    int intraOnlySyncAt = -1; // frame at which the upper layers resync on an intra-only base
    int keyAt = -1;           // frame forced to be a key frame
    int cpuUsed = 7;
};

struct Vp9SvcUnit {
    std::vector<uint8_t> bytes;         // the superframe as the encoder gave it
    std::vector<std::size_t> start;     // frame k is bytes [start[k], start[k + 1])
    unsigned temporalLayer = 0;
    unsigned frame = 0;                 // input picture number
    std::size_t Frames() const { return start.size() - 1; }
    std::vector<uint8_t> Frame(std::size_t k) const
    {
        return {bytes.begin() + long(start[k]), bytes.begin() + long(start[k + 1])};
    }
};

// The frames' byte ranges of a unit: its superframe index, or the whole unit as one frame.
inline std::vector<std::size_t> Vp9FrameStarts(const std::vector<uint8_t> &u)
{
    const std::size_t n = u.size();
    if (n > 0 && (u[n - 1] & 0xe0) == 0xc0) {
        const unsigned frames = (u[n - 1] & 7) + 1, mag = ((u[n - 1] >> 3) & 3) + 1;
        const std::size_t indexBytes = 2 + mag * frames;
        if (n >= indexBytes && u[n - indexBytes] == u[n - 1]) {
            std::vector<std::size_t> start{0};
            for (unsigned f = 0; f < frames; ++f) {
                std::size_t size = 0;
                for (unsigned b = 0; b < mag; ++b) size |= std::size_t(u[n - indexBytes + 1 + f * mag + b]) << (8 * b);
                start.push_back(start.back() + size);
            }
            return start;
        }
    }
    return {0, n};
}

using Vp9FillPicture = std::function<void(vpx_image_t &img, unsigned w, unsigned h, unsigned frame)>;

inline std::vector<Vp9SvcUnit> EncodeVp9Svc(const Vp9SvcStreamCfg &s, const Vp9FillPicture &fill)
{
    vpx_codec_enc_cfg_t cfg;
    std::vector<Vp9SvcUnit> units;
    if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) return units;
    cfg.g_w = s.width;
    cfg.g_h = s.height;
    cfg.g_threads = 1;
    cfg.g_lag_in_frames = 0;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = s.kbps;
    cfg.kf_max_dist = 9999;
    cfg.g_error_resilient = s.errorResilient ? VPX_ERROR_RESILIENT_DEFAULT : 0;
    cfg.ss_number_layers = s.spatial;
    cfg.ts_number_layers = s.temporal;
    static const unsigned k0101[] = {0, 1}, k0212[] = {0, 2, 1, 2};
    const unsigned *pattern = s.temporal == 3 ? k0212 : k0101;
    const unsigned period = s.temporal == 3 ? 4 : s.temporal;
    cfg.temporal_layering_mode = s.temporal == 1   ? VP9E_TEMPORAL_LAYERING_MODE_NOLAYERING
                                 : s.temporal == 2 ? VP9E_TEMPORAL_LAYERING_MODE_0101
                                                   : VP9E_TEMPORAL_LAYERING_MODE_0212;
    if (s.temporal > 1) {
        cfg.ts_periodicity = period;
        for (unsigned t = 0; t < period; ++t) cfg.ts_layer_id[t] = pattern[t];
        for (unsigned t = 0; t < s.temporal; ++t) cfg.ts_rate_decimator[t] = 1u << (s.temporal - 1 - t);
    }
    // Spatial shares 1 : 2 : 4 of the rate, each temporal layer's target cumulative.
    unsigned weights = 0;
    for (unsigned sl = 0; sl < s.spatial; ++sl) weights += 1u << sl;
    for (unsigned sl = 0; sl < s.spatial; ++sl)
        for (unsigned tl = 0; tl < s.temporal; ++tl)
            cfg.layer_target_bitrate[sl * s.temporal + tl] = s.kbps * (1u << sl) / weights * (tl + 1) / s.temporal;
    vpx_codec_ctx_t enc;
    if (vpx_codec_enc_init(&enc, vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) return units;
    vpx_codec_control(&enc, VP8E_SET_CPUUSED, s.cpuUsed);
    vpx_codec_control(&enc, VP9E_SET_SVC, 1);
    vpx_codec_control(&enc, VP9E_SET_AQ_MODE, s.aqMode);
    vpx_svc_extra_cfg_t svc{};
    for (unsigned sl = 0; sl < s.spatial; ++sl) {
        svc.scaling_factor_num[sl] = 1;
        svc.scaling_factor_den[sl] = 1u << (s.spatial - 1 - sl);
    }
    // The quantiser ranges are per layer, spatial and temporal (a range left 0 codes near lossless).
    for (unsigned i = 0; i < s.spatial * s.temporal; ++i) {
        svc.max_quantizers[i] = 56;
        svc.min_quantizers[i] = 2;
    }
    vpx_codec_control(&enc, VP9E_SET_SVC_PARAMETERS, &svc);
    vpx_image_t img;
    vpx_img_alloc(&img, VPX_IMG_FMT_I420, s.width, s.height, 1);
    for (unsigned f = 0; f < s.frames; ++f) {
        if (int(f) == s.intraOnlySyncAt) {
            vpx_svc_spatial_layer_sync_t sync{};
            sync.base_layer_intra_only = 1;
            for (unsigned sl = 1; sl < s.spatial; ++sl) sync.spatial_layer_sync[sl] = 1;
            vpx_codec_control(&enc, VP9E_SET_SVC_SPATIAL_LAYER_SYNC, &sync);
        }
        fill(img, s.width, s.height, f);
        const vpx_enc_frame_flags_t flags = int(f) == s.keyAt ? VPX_EFLAG_FORCE_KF : 0;
        if (vpx_codec_encode(&enc, &img, f, 1, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) break;
        vpx_codec_iter_t it = nullptr;
        while (const vpx_codec_cx_pkt_t *pkt = vpx_codec_get_cx_data(&enc, &it)) {
            if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
            Vp9SvcUnit u;
            const uint8_t *d = static_cast<const uint8_t *>(pkt->data.frame.buf);
            u.bytes.assign(d, d + pkt->data.frame.sz);
            u.start = Vp9FrameStarts(u.bytes);
            u.temporalLayer = s.temporal > 1 ? pattern[f % period] : 0;
            u.frame = f;
            units.push_back(std::move(u));
        }
    }
    vpx_img_free(&img);
    vpx_codec_destroy(&enc);
    return units;
}

// An IVF file of the units (32-byte file header, 12-byte frame headers).
inline bool WriteIvf(const std::string &path, unsigned w, unsigned h, const std::vector<std::vector<uint8_t>> &units)
{
    std::ofstream out(path, std::ios::binary);
    auto le = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(char((v >> (8 * i)) & 255));
    };
    out.write("DKIF", 4);
    le(0, 2);
    le(32, 2);
    out.write("VP90", 4);
    le(w, 2);
    le(h, 2);
    le(30, 4);
    le(1, 4);
    le(units.size(), 4);
    le(0, 4);
    for (std::size_t i = 0; i < units.size(); ++i) {
        le(units[i].size(), 4);
        le(i, 8);
        out.write(reinterpret_cast<const char *>(units[i].data()), std::streamsize(units[i].size()));
    }
    return bool(out);
}

} // namespace zeltest

#endif
