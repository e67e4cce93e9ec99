// What the fuzz targets of video decoder plug-ins share: a monotonic clock that the input moves,
// the host calls of a receiver without a decoding pool (FIRs counted, NACKs kept as a set, every
// delivered picture read sample by sample), a camera source with one SSRC and a codec description
// of a payload name at 90 kHz, and the run of an input as RTP packet records through the
// plug-in's table. A record is a control octet (sequence-number step in its low 3 bits, 7 going
// 3 back; the marker in bit 3; the timestamp step in bits 4-5: 0, one frame, one frame back or a
// jump of more than 60 s; the clock step in bits 6-7: 0, 10 ms, 160 ms or 1.1 s), a big-endian
// length of lengthOctets octets (one or two) and that many payload octets. The receiver's behaviour is kept: a packet's NACK
// is withdrawn before the packet is handed on. Every task ends before the next packet, and
// destruction leaves no NACK outstanding. A target may look at the plug-in before each packet
// and once everything it queued for the packet has run.
//
// Include it in one translation unit per program: it defines the host calls.
#ifndef ZEL_FUZZ_DECODER_PLUG_IN_FUZZ_H
#define ZEL_FUZZ_DECODER_PLUG_IN_FUZZ_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "MediaTransport/ZelMedia.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimeInternal.h"
#include "Signaling/ZelSource.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"
#include "Utils/ZelString.h"
#include "Video/Common/ZelVideoFrame.h"
#include "Video/PlugIn/Client/ZelVideoDecoderPlugIn.h"
#include "ZelFuzz.h"

namespace {
// The host calls of ZelClientPlugInHost (below), which a target installs with its first input.
bool InstallDecoderFuzzHostCalls();
} // namespace

namespace zelfuzz {

struct DecoderPlugInFuzzHost {
    std::atomic<ZelTime> now{ZelTime(1000) * 1000000000};
    std::set<ZelUint16> nacks; // touched only under the plug-in's mutex or from the fuzzing thread
    int firs = 0;
    int shown = 0;
};

inline DecoderPlugInFuzzHost &DecoderFuzzHost()
{
    static DecoderPlugInFuzzHost host;
    return host;
}

inline ZelTime DecoderFuzzNow() { return DecoderFuzzHost().now.load(); }

inline bool DecoderFuzzIdle(ZelVideoDecoder *x)
{
    ZelMutexLock(&x->decoderMutex);
    const bool idle = x->outstandingTasks == 0 && x->packetsDecoding == 0;
    ZelMutexUnlock(&x->decoderMutex);
    return idle;
}

// One packet as a target's check sees it; taken is Decode's result (false before the call).
struct DecoderFuzzPacket {
    ZelUint16 seq;
    ZelUint32 ts;
    const std::uint8_t *payload;
    std::size_t size;
    bool taken;
};
// Called with after = false just before Decode, and with after = true once the plug-in is idle.
using DecoderFuzzCheck = std::function<void(ZelVideoDecoder *, const DecoderFuzzPacket &, bool after)>;

// The records of data through a plug-in of `table` for `payloadName`, from sequence number
// firstSeq and timestamp 90000 on; frameStep is the timestamp step of one frame.
inline void RunDecoderPlugInRecords(const ZelVideoDecoderPlugIn *table, const char *payloadName, const std::uint8_t *data,
                                    std::size_t size, std::size_t lengthOctets = 2, ZelUint16 firstSeq = 1000,
                                    ZelUint32 frameStep = 3000, const DecoderFuzzCheck &check = {})
{
    CHECK(lengthOctets == 1 || lengthOctets == 2);
    static const bool clock = [] {
        ZelTimeSetMonotonicSource_(&DecoderFuzzNow);
        return true;
    }();
    CHECK(clock);
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelSource source;
    ZelString id;
    ZelStringConstructCStr(&id, "camera", allocator);
    CHECK(ZelSourceConstruct(&source, ZEL_SOURCETYPE_InteractiveVideo, &id, allocator) != nullptr);
    ZelStringDestruct(&id);
    source.ssrcMaps.begin[0].primarySsrc = 0x4D2;
    ZelMedia media;
    CHECK(ZelMediaConstruct(&media, ZEL_MEDIATYPE_Video, payloadName, allocator) != nullptr);
    ZelMediaGetImpl(&media)->clockRate = 90000;
    ZelVideoDecoder *x = table->construct(&source, &media, nullptr, 1, allocator);
    CHECK(x != nullptr);

    DecoderPlugInFuzzHost &host = DecoderFuzzHost();
    ZelUint16 seq = firstSeq;
    ZelUint32 ts = 90000;
    const std::size_t head = 1 + lengthOctets;
    for (std::size_t i = 0; i + head <= size;) {
        const std::uint8_t control = data[i];
        const std::size_t length = lengthOctets == 2 ? std::size_t(data[i + 1]) << 8 | data[i + 2] : data[i + 1];
        const std::size_t n = std::min<std::size_t>(length, size - i - head);
        const std::uint8_t *payload = data + i + head;
        i += head + n;
        const int step = control & 7;
        seq = ZelUint16(seq + (step == 7 ? -3 : step));
        const ZelUint32 tsSteps[4] = {0, frameStep, ZelUint32(0) - frameStep, 5400001};
        ts += tsSteps[(control >> 4) & 3];
        static const ZelTime kClockSteps[4] = {0, 10000000, 160000000, 1100000000};
        host.now.fetch_add(kClockSteps[control >> 6]);

        ZelMutexLock(&x->decoderMutex);
        host.nacks.erase(seq);
        ZelMutexUnlock(&x->decoderMutex);
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, allocator);
        header.sequenceNumber = seq;
        header.timestamp = ts;
        header.marker = (control >> 3) & 1;
        header.ssrc = 0x4D2;
        ZelDataBuffer b;
        CHECK(ZelDataBufferConstruct(&b, n + 1, allocator) != nullptr);
        if (n != 0) std::memcpy(b.data, payload, n);
        b.length = ZelUint(n);
        DecoderFuzzPacket packet{seq, ts, payload, n, false};
        if (check) check(x, packet, false);
        packet.taken = table->decode(x, &header, &b) != 0;
        ZelDataBufferDestruct(&b);
        ZelRtpHeaderDestruct(&header);
        // Every task ends before the next packet (the plug-in's own pool has one thread).
        for (long spins = 0; !DecoderFuzzIdle(x); ++spins) {
            CHECK(spins < 100000000);
            std::this_thread::yield();
        }
        if (check) check(x, packet, true);
    }
    table->destruct(x);
    CHECK(host.nacks.empty());
    ZelMediaDestruct(&media);
    ZelSourceDestruct(&source);
}

} // namespace zelfuzz

// The host calls of this program: a receiver without a decoding pool.
namespace {

static void *FakeZelClientPlugInHostGetThreadPool(ZelClientPlugInHost *) { return nullptr; }
static void FakeZelClientPlugInHostSendFir(ZelClientPlugInHost *) { ++zelfuzz::DecoderFuzzHost().firs; }
static void FakeZelClientPlugInHostClearFir(ZelClientPlugInHost *) {}
static ZelBool FakeZelClientPlugInHostSendNack(ZelClientPlugInHost *, ZelUint16 seq)
{
    zelfuzz::DecoderFuzzHost().nacks.insert(seq);
    return true;
}
static void FakeZelClientPlugInHostClearNack(ZelClientPlugInHost *, ZelUint16 seq) { zelfuzz::DecoderFuzzHost().nacks.erase(seq); }
static ZelBool FakeZelClientPlugInHostIsNackRequested(ZelClientPlugInHost *, ZelUint16 seq)
{
    return zelfuzz::DecoderFuzzHost().nacks.count(seq) != 0;
}
// Every visible sample of a delivered picture is read, so that a picture handed out with too
// little memory behind it shows.
static void FakeZelClientPlugInHostDeliverFrame(ZelClientPlugInHost *, const ZelMediaFrame *frame, ZelUintPtr)
{
    ++zelfuzz::DecoderFuzzHost().shown;
    ZelVideoFrame video;
    CHECK(ZelVideoFrameConstructFromMediaFrame(&video, frame) != nullptr);
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&video);
    unsigned sum = 0;
    for (ZelUint32 p = 0; p < impl->numPlanes; ++p) {
        const ZelVideoPlane &pl = impl->planes[p];
        for (ZelUint32 y = 0; y < pl.height; ++y)
            for (ZelUint32 x = 0; x < pl.width; ++x) sum += pl.buffer[pl.offset + std::size_t(y) * pl.pitch + x];
    }
    const ZelUint32 planes = impl->numPlanes;
    ZelVideoFrameDestruct(&video);
    CHECK(sum != ~0u || planes != 0); // keeps the reads
}

bool InstallDecoderFuzzHostCalls()
{
    static ZelClientPlugInHostCalls calls = {};
    calls.deliverFrame = FakeZelClientPlugInHostDeliverFrame;
    ZelClientPlugInHostSetCalls_(&calls);
    static ZelClientVideoPlugInHostCalls videoCalls = {};
    videoCalls.getThreadPool = FakeZelClientPlugInHostGetThreadPool;
    videoCalls.sendFir = FakeZelClientPlugInHostSendFir;
    videoCalls.clearFir = FakeZelClientPlugInHostClearFir;
    videoCalls.sendNack = FakeZelClientPlugInHostSendNack;
    videoCalls.clearNack = FakeZelClientPlugInHostClearNack;
    videoCalls.isNackRequested = FakeZelClientPlugInHostIsNackRequested;
    ZelClientVideoPlugInHostSetCalls_(&videoCalls);
    return true;
}

} // namespace

#endif
