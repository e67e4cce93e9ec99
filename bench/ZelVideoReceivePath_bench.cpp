// link: zel_videoplugin zel_vp9payload zel_vp8payload zel_videopayload zel_videocodeccommon zel_videocommon zel_signaling zel_g711 zel_rateshaper zel_mediatransport zel_base
// What a VP9 receiver does per RTP packet before decoding, at 720p packet rates (26 packets of
// about 1200 bytes per frame, three temporal layers): the payload descriptor read, the VP9
// packet tracker, the purge and fill of the decoder base's cache entry, and the admission checks
// that let the packet on. BM_Vp8Tracker does the VP8 descriptor read and tracker for comparison.
// Run: taskset -c N build/bench/bench/ZelVideoReceivePath_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "MediaTransport/ZelMedia.h"
#include "Os/ZelMemory.h"
#include "Signaling/ZelSource.h"
#include "Utils/ZelString.h"
#include "Video/PlugIn/Client/ZelVideoDecoderPlugIn.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"
#include "Video/Vp8/Payload/ZelVp8Rtp.h"
#include "Video/Vp9/Payload/ZelVp9PacketTracker.h"

namespace {

constexpr int kPacketsPerFrame = 26;
constexpr ZelUint kPacketBytes = 1200;

// The descriptor octets of packet i of frame f (non-flexible, layer indices, picture ID).
std::vector<ZelUint8> Vp9Packet(int f, int i)
{
    const ZelUint8 tId = ZelUint8(f % 4 == 0 ? 0 : (f % 2 == 0 ? 1 : 2));
    const ZelUint8 flags = ZelUint8(0xA0 | (f == 0 ? 0 : 0x40) | (i == 0 ? 0x08 : 0) | (i == kPacketsPerFrame - 1 ? 0x04 : 0));
    std::vector<ZelUint8> p = {flags, ZelUint8(0x80 | ((f >> 8) & 0x7F)), ZelUint8(f), ZelUint8(tId << 5),
                               ZelUint8(f / 4)};
    if (i == 0) {
        p.push_back(0x82); // frame marker 2, profile 0
        p.push_back(f == 0 ? 0x49 : 0x4D);
    }
    p.resize(kPacketBytes, 0x5A);
    return p;
}

void Needed(ZelVideoPacketTracker *, ZelUint16) {}
void NotNeeded(ZelVideoPacketTracker *, ZelUint16, ZelUint32) {}

void BM_Vp9ReceivePerPacket(benchmark::State &state)
{
    ZelVideoPlugInInitialize();
    ZelVp9PayloadInitialize();
    ZelString id;
    ZelStringConstructCStr(&id, "camera", ZelAllocatorGetDefault());
    ZelSource source;
    ZelSourceConstruct(&source, ZEL_SOURCETYPE_InteractiveVideo, &id, ZelAllocatorGetDefault());
    ZelStringDestruct(&id);
    source.ssrcMaps.begin[0].primarySsrc = 1234;
    ZelMedia media;
    ZelMediaConstruct(&media, ZEL_MEDIATYPE_Video, "preVP9", ZelAllocatorGetDefault());
    ZelMediaGetImpl(&media)->clockRate = 90000;
    static const ZelVideoDecoderPlugIn table{};
    ZelVideoDecoder decoder;
    std::memset(static_cast<void *>(&decoder), 0, sizeof decoder);
    if (ZelVideoDecoderConstruct(&decoder, &source, &media, nullptr, &table, 0, ZelAllocatorGetDefault()) == nullptr) {
        state.SkipWithError("decoder");
        return;
    }
    decoder.neededTLevel = ZEL_VIDEODECODER_NEED_NOTHING;
    ZelVideoPacketTracker tracker;
    ZelVp9PacketTrackerConstruct(&tracker, 1024, Needed, NotNeeded, nullptr, ZelAllocatorGetDefault());
    // 120 frames of packets, each in a buffer of its own as the network gives them.
    std::vector<ZelDataBuffer> packets;
    for (int f = 0; f < 120; ++f)
        for (int i = 0; i < kPacketsPerFrame; ++i) {
            const std::vector<ZelUint8> bytes = Vp9Packet(f, i);
            ZelDataBuffer b;
            ZelDataBufferConstruct(&b, bytes.size(), ZelAllocatorGetDefault());
            ZelDataBufferWriteBytes(&b, bytes.data(), ZelUint(bytes.size()));
            b.length = ZelUint(bytes.size());
            b.bitPos = 0;
            packets.push_back(b);
        }
    ZelUint16 seq = 0;
    ZelUint32 ts = 0;
    std::size_t k = 0;
    for (auto _ : state) {
        const ZelDataBuffer &b = packets[k];
        const int i = int(k % kPacketsPerFrame);
        if (i == 0) ts += 3000;
        ZelVp9RtpPayloadDescriptor d;
        if (ZelVp9RtpPayloadDescriptorReadFromDataBuffer(&d, &b, 0, b.length) == nullptr) {
            state.SkipWithError("descriptor");
            break;
        }
        ZelBool ignored = false;
        const bool marker = i == kPacketsPerFrame - 1;
        benchmark::DoNotOptimize(ZelVp9PacketTrackerProcessPacket(&tracker, seq, marker, &d, &ignored));
        ZelVideoDecoderCacheEntry *e = ZelVideoDecoderGetCacheEntry(&decoder, seq);
        ZelVideoDecoderCheckAndPurgeCacheEntry(&decoder, e, seq);
        ZelVideoDecoderCacheEntrySet(e, &b, ts, seq, d.interPicturePredicted ? 0 : 1, 0, d.tl0PicIdx, 1, 0, d.tId,
                                     d.sId, 0, 1, 0, d.interLayerDependency, marker, d.startOfFrame, d.endOfFrame, 1,
                                     ZEL_VIDEODECODER_NO_SS_INDEX, 1, 1, 0);
        decoder.latestReceivedSeq = seq;
        decoder.latestReceivedTimestamp = ts;
        benchmark::DoNotOptimize(ZelVideoDecoderCheckTLayer(&decoder, e) && ZelVideoDecoderCheckIntra(&decoder, e));
        ++seq;
        if (++k == packets.size()) k = 0;
    }
    state.SetItemsProcessed(state.iterations());
    ZelVp9PacketTrackerDestruct(&tracker);
    ZelVideoDecoderDestruct(&decoder);
    for (ZelDataBuffer &b : packets) ZelDataBufferDestruct(&b);
    ZelMediaDestruct(&media);
    ZelSourceDestruct(&source);
    ZelVp9PayloadUninitialize();
    ZelVideoPlugInUninitialize();
}
BENCHMARK(BM_Vp9ReceivePerPacket);

void BM_Vp8Tracker(benchmark::State &state)
{
    ZelVp8PayloadInitialize();
    ZelVideoPacketTracker tracker;
    ZelVideoPacketTrackerConstruct(&tracker, 1024, Needed, NotNeeded, nullptr, ZelAllocatorGetDefault());
    ZelVideoPacketTrackerReset(&tracker, false, false);
    ZelUint8 bytes[8] = {0x90, 0x70, 0, 0, 0x10, 0x02, 0x00, 0};
    ZelUint16 seq = 0;
    for (auto _ : state) {
        const int i = seq % kPacketsPerFrame;
        bytes[0] = i == 0 ? 0x90 : 0x80;
        bytes[2] = ZelUint8(seq / kPacketsPerFrame);
        ZelDataBuffer view = {nullptr, bytes, 8, 0};
        ZelVp8RtpPayloadDescriptor d;
        if (ZelVp8RtpPayloadDescriptorReadFromDataBuffer(&d, &view) == nullptr) {
            state.SkipWithError("descriptor");
            break;
        }
        d.p = seq != 0;
        ZelBool dup = false;
        benchmark::DoNotOptimize(ZelVp8PacketTrackerProcessPacket(&tracker, seq, &d, i == kPacketsPerFrame - 1, &dup));
        ++seq;
    }
    state.SetItemsProcessed(state.iterations());
    ZelVideoPacketTrackerDestruct(&tracker);
    ZelVp8PayloadUninitialize();
}
BENCHMARK(BM_Vp8Tracker);

} // namespace
