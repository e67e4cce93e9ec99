// link: zel_vp9plugin zel_base
// The VP9 decoder plug-in on random RTP packets and payload descriptor sequences, on a virtual
// clock, with a stub decoder (any unit decodes to a small grey picture unless its first octet is
// 0xFF). Each record is one packet: a control octet (sequence-number step in its low 3 bits, the
// marker in bit 3, the timestamp step in bits 4-5, the clock step in bits 6-7), a length octet and
// that many payload octets (descriptor and data). The receiver's behaviour is kept: a packet's
// NACK is cleared before the packet is handed on. No assertion may fire, every task ends before
// the next packet, and destruction leaves no NACK outstanding.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>

#include "MediaTransport/ZelMedia.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimeInternal.h"
#include "Signaling/ZelSource.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelString.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcDecoderPlugIn.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn.h"
#include "ZelFuzz.h"

namespace {

std::atomic<ZelTime> gNow{ZelTime(1000) * 1000000000};
ZelTime Now() { return gNow.load(); }

std::set<ZelUint16> gNacks; // touched only under the plug-in's mutex or from the fuzzing thread
int gFirs = 0;
int gShown = 0;

constexpr ZelUint32 kPictureSize = 16;

} // namespace

// The host calls and the decoder calls of this program.
extern "C" {

void *ZelClientPlugInHostGetThreadPool(ZelClientPlugInHost *) { return nullptr; }
void ZelClientPlugInHostSendFir(ZelClientPlugInHost *) { ++gFirs; }
void ZelClientPlugInHostClearFir(ZelClientPlugInHost *) {}
ZelBool ZelClientPlugInHostSendNack(ZelClientPlugInHost *, ZelUint16 seq)
{
    gNacks.insert(seq);
    return true;
}
void ZelClientPlugInHostClearNack(ZelClientPlugInHost *, ZelUint16 seq) { gNacks.erase(seq); }
ZelBool ZelClientPlugInHostIsNackRequested(ZelClientPlugInHost *, ZelUint16 seq) { return gNacks.count(seq) != 0; }
void ZelClientPlugInHostDeliverFrame(ZelClientPlugInHost *, const ZelMediaFrame *, ZelUintPtr) { ++gShown; }

ZelVp9Decoder *ZelVp9DecoderConstruct(ZelVp9Decoder *decoder, const ZelVp9DecCfg *cfg, ZelThreadPool *pool,
                                      ZelAllocator *allocator)
{
    decoder->cfg = *cfg;
    decoder->pool = pool;
    decoder->allocator = allocator;
    decoder->impl = nullptr; // non-null: a picture waits
    return decoder;
}
void ZelVp9DecoderDestruct(ZelVp9Decoder *) {}
ZelInt32 ZelVp9DecoderDecode(ZelVp9Decoder *decoder, const ZelDataBuffer *unit, ZelUint32, ZelUint8, ZelUint8,
                             ZelDecodedImageInfo *)
{
    CHECK(ZelDataBufferGetCapacity(unit) >= unit->length + 512);
    for (ZelUint i = 0; i < 512; ++i) CHECK(unit->data[unit->length + i] == 0);
    if (unit->length > 0 && unit->data[0] == 0xFF) return ZEL_VP9_STATUS_InvalidBitstream;
    decoder->impl = decoder;
    return ZEL_VP9_STATUS_Ok;
}
void ZelVp9DecoderFrameReset(ZelVp9Decoder *decoder) { decoder->impl = nullptr; }
ZelInt32 ZelVp9DecoderGetVideoFrame(ZelVp9Decoder *decoder, ZelUint32, ZelVideoFrame *frame, ZelDecodedImageInfo *,
                                    ZelBool *more)
{
    *more = false;
    if (decoder->impl == nullptr) return ZEL_VP9_STATUS_NoReconImage;
    decoder->impl = nullptr;
    ZelMediaFormat format;
    ZelMediaFormatConstructFromString(&format, "I420");
    ZelVideoFrame made;
    if (ZelVideoFrameConstructWithFormat(&made, &format, kPictureSize, kPictureSize, nullptr, 0, nullptr,
                                         decoder->allocator) == nullptr)
        return ZEL_VP9_STATUS_MemoryAllocation;
    ZelVideoFrameAssign(frame, &made);
    ZelVideoFrameDestruct(&made);
    return ZEL_VP9_STATUS_Ok;
}
ZelUint32 ZelVp9DecoderGetSLyrWidth(ZelVp9Decoder *, ZelUint32) { return kPictureSize; }
ZelUint32 ZelVp9DecoderGetSLyrHeight(ZelVp9Decoder *, ZelUint32) { return kPictureSize; }

} // extern "C"

namespace {

bool Idle(ZelVideoDecoder *x)
{
    ZelMutexLock(&x->decoderMutex);
    const bool idle = x->outstandingTasks == 0 && x->packetsDecoding == 0;
    ZelMutexUnlock(&x->decoderMutex);
    return idle;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool init = [] {
        ZelTimeSetMonotonicSource_(&Now);
        return ZelVp9SvcPlugInInitialize();
    }();
    CHECK(init);
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelSource source;
    ZelString id;
    ZelStringConstructCStr(&id, "camera", allocator);
    CHECK(ZelSourceConstruct(&source, ZEL_SOURCETYPE_InteractiveVideo, &id, allocator) != nullptr);
    ZelStringDestruct(&id);
    source.ssrcMaps.begin[0].primarySsrc = 0x4D2;
    ZelMedia media;
    CHECK(ZelMediaConstruct(&media, ZEL_MEDIATYPE_Video, "preVP9", allocator) != nullptr);
    ZelMediaGetImpl(&media)->clockRate = 90000;
    const ZelVideoDecoderPlugIn *table = ZelVp9SvcDecoderPlugInGet();
    ZelVideoDecoder *x = table->construct(&source, &media, nullptr, 1, allocator);
    CHECK(x != nullptr);

    ZelUint16 seq = 1000;
    ZelUint32 ts = 90000;
    for (std::size_t i = 0; i + 2 <= size;) {
        const std::uint8_t control = data[i];
        const std::size_t n = std::min<std::size_t>(data[i + 1], size - i - 2);
        const std::uint8_t *payload = data + i + 2;
        i += 2 + n;
        const int step = control & 7;
        seq = ZelUint16(seq + (step == 7 ? -3 : step));
        static const ZelUint32 kTsSteps[4] = {0, 3000, 0xFFFFF448u /* -3000 */, 5400001};
        ts += kTsSteps[(control >> 4) & 3];
        static const ZelTime kClockSteps[4] = {0, 10000000, 160000000, 1100000000};
        gNow.fetch_add(kClockSteps[control >> 6]);

        ZelMutexLock(&x->decoderMutex);
        gNacks.erase(seq);
        ZelMutexUnlock(&x->decoderMutex);
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, allocator);
        header.sequenceNumber = seq;
        header.timestamp = ts;
        header.marker = (control >> 3) & 1;
        ZelDataBuffer b;
        CHECK(ZelDataBufferConstruct(&b, n + 1, allocator) != nullptr);
        if (n != 0) std::memcpy(b.data, payload, n);
        b.length = ZelUint(n);
        table->decode(x, &header, &b);
        ZelDataBufferDestruct(&b);
        ZelRtpHeaderDestruct(&header);
        // Every task ends before the next packet (the plug-in's own pool has one thread).
        for (long spins = 0; !Idle(x); ++spins) {
            CHECK(spins < 100000000);
            std::this_thread::yield();
        }
    }
    table->destruct(x);
    CHECK(gNacks.empty());
    ZelMediaDestruct(&media);
    ZelSourceDestruct(&source);
    return 0;
}
