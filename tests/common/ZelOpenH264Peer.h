// Test helper: the OpenH264 library as a second H.264 peer. Its encoder codes I420 clips into
// Annex B access units (one per coded frame) and its decoder gives the pictures of a stream. The
// library is loaded at run time, so test programs build and link without it; Available() is
// false when its headers or its shared library are missing and the tests then skip.
#pragma once

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#if defined(__has_include)
#if __has_include(<wels/codec_api.h>)
#include <wels/codec_api.h>
#define ZEL_OPENH264_HEADERS 1
#endif
#endif

#include <dlfcn.h>

namespace zeltest {

// How the encoder codes a clip.
struct OpenH264Options {
    bool cabac = false;
    int slices = 1;         // fixed number of slices a picture
    int refs = 1;           // reference frames
    int loopFilterIdc = 0;  // 0 on, 1 off, 2 on except across slice edges
    int temporalLayers = 1; // hierarchical temporal layers
    int intraPeriod = 0;    // frames between IDR pictures, 0 for the first only
    int bitrate = 400000;   // bits a second at 25 fps
    // Spatial layers: with 2, the clip's size is the layer above's and the base layer has half
    // its width and height; the layer above goes in scalable slices (NAL type 20, the base
    // layer's slices after prefix units), not as a second independent stream. The encoder codes
    // the layer above without inter-layer prediction and has no setting for it.
    int spatialLayers = 1;
    int threads = 1;     // the encoder's threads
    float fps = 25.0f;   // the frame rate the rate control works at
    // When set, receives the seconds the encoder's frame calls took (the clip's copies and the
    // set-up left out), for benchmarks.
    double *encodeSeconds = nullptr;
    // The same for the process's processor time in the frame calls (what the encoder's threads
    // spent, however busy the machine is).
    double *encodeCpuSeconds = nullptr;
};

class OpenH264Peer {
public:
    OpenH264Peer()
    {
#ifdef ZEL_OPENH264_HEADERS
        lib_ = dlopen("libopenh264.so.7", RTLD_NOW | RTLD_LOCAL);
        if (!lib_) lib_ = dlopen("libopenh264.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib_) return;
        createEnc_ = reinterpret_cast<CreateEnc>(dlsym(lib_, "WelsCreateSVCEncoder"));
        destroyEnc_ = reinterpret_cast<DestroyEnc>(dlsym(lib_, "WelsDestroySVCEncoder"));
        createDec_ = reinterpret_cast<CreateDec>(dlsym(lib_, "WelsCreateDecoder"));
        destroyDec_ = reinterpret_cast<DestroyDec>(dlsym(lib_, "WelsDestroyDecoder"));
#endif
    }
    ~OpenH264Peer()
    {
        if (lib_) dlclose(lib_);
    }
    OpenH264Peer(const OpenH264Peer &) = delete;
    OpenH264Peer &operator=(const OpenH264Peer &) = delete;

    bool Available() const { return createEnc_ && destroyEnc_ && createDec_ && destroyDec_; }

    // Codes frames of the I420 clip yuv (width x height) into access units; empty on failure.
    std::vector<std::string> Encode(const std::string &yuv, int width, int height, int frames,
                                    const OpenH264Options &o) const
    {
        std::vector<std::string> aus;
#ifdef ZEL_OPENH264_HEADERS
        const std::size_t frameSize = std::size_t(width) * std::size_t(height) * 3 / 2;
        if (!Available() || yuv.size() < frameSize * std::size_t(frames)) return aus;
        ISVCEncoder *enc = nullptr;
        if (createEnc_(&enc) != 0 || !enc) return aus;
        SEncParamExt p;
        std::memset(&p, 0, sizeof p);
        enc->GetDefaultParams(&p);
        p.iUsageType = CAMERA_VIDEO_REAL_TIME;
        p.iPicWidth = width;
        p.iPicHeight = height;
        p.fMaxFrameRate = o.fps;
        p.iTargetBitrate = o.bitrate;
        p.iRCMode = RC_QUALITY_MODE;
        p.bEnableFrameSkip = false;
        p.iMultipleThreadIdc = static_cast<unsigned short>(o.threads);
        p.iSpatialLayerNum = o.spatialLayers;
        p.bSimulcastAVC = false;
        p.iTemporalLayerNum = o.temporalLayers;
        p.iNumRefFrame = o.refs;
        p.iEntropyCodingModeFlag = o.cabac ? 1 : 0;
        p.iLoopFilterDisableIdc = o.loopFilterIdc;
        p.uiIntraPeriod = unsigned(o.intraPeriod);
        for (int l = 0; l < o.spatialLayers; ++l) {
            SSpatialLayerConfig &layer = p.sSpatialLayers[l];
            const int shift = o.spatialLayers - 1 - l;
            layer.iVideoWidth = width >> shift;
            layer.iVideoHeight = height >> shift;
            layer.fFrameRate = o.fps;
            layer.iSpatialBitrate = o.bitrate;
            layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
            layer.uiProfileIdc = l == 0 ? (o.cabac ? PRO_HIGH : PRO_BASELINE)
                                        : (o.cabac ? PRO_SCALABLE_HIGH : PRO_SCALABLE_BASELINE);
            layer.sSliceArgument.uiSliceMode = o.slices > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
            layer.sSliceArgument.uiSliceNum = unsigned(o.slices);
        }
        p.iTargetBitrate = o.bitrate * o.spatialLayers;
        int quiet = WELS_LOG_ERROR;
        enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
        bool ok = enc->InitializeExt(&p) == 0;
        int videoFormat = videoFormatI420;
        ok = ok && enc->SetOption(ENCODER_OPTION_DATAFORMAT, &videoFormat) == 0;
        for (int f = 0; ok && f < frames; ++f) {
            std::string frame = yuv.substr(std::size_t(f) * frameSize, frameSize);
            SSourcePicture pic;
            std::memset(&pic, 0, sizeof pic);
            pic.iColorFormat = videoFormatI420;
            pic.iPicWidth = width;
            pic.iPicHeight = height;
            pic.iStride[0] = width;
            pic.iStride[1] = pic.iStride[2] = width / 2;
            auto *base = reinterpret_cast<unsigned char *>(frame.data());
            pic.pData[0] = base;
            pic.pData[1] = base + width * height;
            pic.pData[2] = base + width * height * 5 / 4;
            pic.uiTimeStamp = f * 40;
            SFrameBSInfo info;
            std::memset(&info, 0, sizeof info);
            timespec c0{}, c1{};
            if (o.encodeCpuSeconds != nullptr) clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
            const auto t0 = std::chrono::steady_clock::now();
            ok = enc->EncodeFrame(&pic, &info) == cmResultSuccess;
            if (o.encodeSeconds != nullptr)
                *o.encodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (o.encodeCpuSeconds != nullptr) {
                clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
                *o.encodeCpuSeconds += double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) * 1e-9;
            }
            if (!ok || info.eFrameType == videoFrameTypeSkip) continue;
            std::string au;
            for (int l = 0; l < info.iLayerNum; ++l) {
                const SLayerBSInfo &layer = info.sLayerInfo[l];
                std::size_t size = 0;
                for (int n = 0; n < layer.iNalCount; ++n) size += std::size_t(layer.pNalLengthInByte[n]);
                au.append(reinterpret_cast<const char *>(layer.pBsBuf), size);
            }
            aus.push_back(au);
        }
        enc->Uninitialize();
        destroyEnc_(enc);
        if (!ok) aus.clear();
#else
        (void)yuv, (void)width, (void)height, (void)frames, (void)o;
#endif
        return aus;
    }

    // OpenH264's pictures of a stream fed one access unit at a time, as raw I420 (visible area);
    // empty on failure. A scalable stream gives the pictures of its highest layer.
    std::string Decode(const std::vector<std::string> &aus, bool scalable = false) const
    {
        std::string out;
#ifdef ZEL_OPENH264_HEADERS
        if (!Available()) return out;
        ISVCDecoder *dec = nullptr;
        if (createDec_(&dec) != 0 || !dec) return out;
        SDecodingParam p;
        std::memset(&p, 0, sizeof p);
        p.eEcActiveIdc = ERROR_CON_DISABLE;
        p.sVideoProperty.eVideoBsType = scalable ? VIDEO_BITSTREAM_SVC : VIDEO_BITSTREAM_AVC;
        if (scalable) p.uiTargetDqLayer = 0xFF; // the highest layer
        int quiet = WELS_LOG_ERROR;
        dec->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
        bool ok = dec->Initialize(&p) == 0;
        const auto append = [&out](unsigned char *const planes[3], const SBufferInfo &info) {
            if (info.iBufferStatus != 1) return;
            const SSysMEMBuffer &b = info.UsrData.sSystemBuffer;
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane ? b.iWidth / 2 : b.iWidth, h = plane ? b.iHeight / 2 : b.iHeight;
                const int stride = b.iStride[plane ? 1 : 0];
                for (int y = 0; y < h; ++y) out.append(reinterpret_cast<const char *>(planes[plane] + y * stride), w);
            }
        };
        for (std::size_t k = 0; ok && k < aus.size(); ++k) {
            unsigned char *planes[3] = {nullptr, nullptr, nullptr};
            SBufferInfo info;
            std::memset(&info, 0, sizeof info);
            ok = dec->DecodeFrameNoDelay(reinterpret_cast<const unsigned char *>(aus[k].data()),
                                         int(aus[k].size()), planes, &info) == dsErrorFree;
            if (ok) append(planes, info);
        }
        // Pictures held back for reordering come out at the end of the stream.
        int remaining = 0;
        if (ok) dec->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
        for (int k = 0; ok && k < remaining; ++k) {
            unsigned char *planes[3] = {nullptr, nullptr, nullptr};
            SBufferInfo info;
            std::memset(&info, 0, sizeof info);
            ok = dec->FlushFrame(planes, &info) == dsErrorFree;
            if (ok) append(planes, info);
        }
        dec->Uninitialize();
        destroyDec_(dec);
        if (!ok) out.clear();
#else
        (void)aus, (void)scalable;
#endif
        return out;
    }

private:
#ifdef ZEL_OPENH264_HEADERS
    using CreateEnc = int (*)(ISVCEncoder **);
    using DestroyEnc = void (*)(ISVCEncoder *);
    using CreateDec = long (*)(ISVCDecoder **);
    using DestroyDec = void (*)(ISVCDecoder *);
#else
    using CreateEnc = void *;
    using DestroyEnc = void *;
    using CreateDec = void *;
    using DestroyDec = void *;
#endif
    void *lib_ = nullptr;
    CreateEnc createEnc_ = nullptr;
    DestroyEnc destroyEnc_ = nullptr;
    CreateDec createDec_ = nullptr;
    DestroyDec destroyDec_ = nullptr;
};

} // namespace zeltest
