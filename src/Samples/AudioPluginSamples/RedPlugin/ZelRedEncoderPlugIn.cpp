/*
 * Builds RED packets that carry the newest audio together with older intervals as redundancy.
 * ProcessFrame cuts the input into 40 ms frames and keeps as many in history as there are inner
 * encoders. BuildAndSend then fills the packet oldest block first: encoders[0] covers the oldest
 * frame and the last encoder the newest, the primary. Inner encoders deliver through
 * OnEncodedFrame, which appends to current, so their output has to arrive while processFrame is
 * running. The packet sent is kept in previous, whose blocks can be reused instead of encoding
 * again.
 */
#include <strings.h>

#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Samples/AudioPluginSamples/RedPlugin/ZelRedPlugIn.h"
#include "Samples/AudioPluginSamples/ZelAudioPlugInBase.h"
#include "Utils/ZelUtils.h"

extern "C" {
ZelInt zelRedPlugInLogCategory = -1;
ZelInt zelRedEncoderPlugInLogCategory = -1;
ZelInt zelRedDecoderPlugInLogCategory = -1;
}

namespace {

namespace base = zel::audioplugin;

constexpr const char *kFile = "Samples/AudioPluginSamples/RedPlugin/ZelRedEncoderPlugIn";
// Packet length in ms, fixed for the life of the object.
constexpr ZelUint32 kInterval = 40;
#define LOG_CAT zelRedEncoderPlugInLogCategory

const ZelMediaFormat kFl32{ZEL_AUDIO_FORMAT_FL32};

// The cast relies on header being the first member of the encoder struct.
ZelRedEncoderPlugIn *Self(ZelClientPlugInHost *p) { return reinterpret_cast<ZelRedEncoderPlugIn *>(p); }

ZelUint32 BlockCount(const ZelRedRtp *red) { return ZelUint32(red->blocks.end - red->blocks.begin); }

// An inner encoder's packet: a block of the packet in progress, its offset counted from the
// primary's position.
ZelInt32 OnEncodedFrame(ZelClientPlugInHost *inner, ZelDataBuffer *buffer, const ZelClientEncodedPacketInfo *info,
                        ZelUintPtr word)
{
    auto *e = reinterpret_cast<ZelRedEncoderPlugIn *>(word);
    // Counts down as blocks are added: with three encoders the first block gets 2, the second 1
    // and the primary 0. The offset is that many increments, so the primary's is 0.
    const ZelUint32 position = e->encoderCount - 1 - BlockCount(&e->current);
    ZelRedRtpAddBlock(&e->current, ZelClientPlugInHostGetPayloadType(inner), ZelUint16(position * info->timestampIncrement), buffer);
    // Overwritten by each block; the primary comes last, so its marker is the one that goes out.
    e->marker = info->marker;
    return ZelInt32(ZelDataBufferGetLength(buffer));
}

bool AddEncoder(ZelRedEncoderPlugIn *e, const ZelAudioPlugInSource *source, const ZelMedia *binding)
{
    const ZelMediaImpl *b = ZelMediaGetImpl(binding);
    const ZelAudioEncoderPlugIn *table = ZelClientSenderLookupEncoder(e->owner, binding, nullptr);
    if (table == nullptr) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "No encoder plug-in registered for binding %s", ZelStringCStr(&b->name));
        return false;
    }
    // Block offsets and packet increments are counted in the RED stream's clock, so an inner
    // encoder has to share it.
    if (b->clockRate != e->sampleRate) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "RED Sample Rate of %u does not match %u %s encoder", e->sampleRate, b->clockRate,
                      ZelStringCStr(&b->name));
        return false;
    }
    // This object goes in as the inner encoder's word, which OnEncodedFrame casts back to find the
    // packet in progress.
    ZelClientPlugInHost *inner = table->construct(source, binding, e->owner, ZelUintPtr(e), e->allocator);
    if (inner == nullptr) {
        ZEL_LOG_ERROR(LOG_CAT, kFile, "Encoder construct failure for binding %s", ZelStringCStr(&b->name));
        return false;
    }
    // Replaces the normal way out, so that inner packets become blocks here and are not sent by
    // themselves.
    inner->frameCallback = reinterpret_cast<void *>(&OnEncodedFrame);
    e->encoders[e->encoderCount++] = inner;
    return true;
}

// Used by Destruct and by a failed Construct. The repacketizer is left out because on the failure
// path it was not built. It reads the bindings from the header's media, so it must run before the
// instance is deleted.
void ReleaseParts(ZelRedEncoderPlugIn *e)
{
    for (ZelUint32 i = 0; i < e->encoderCount; ++i) base::ReleaseEncoder(e->encoders[i]);
    // The history array is raw memory in which only the first historyCount entries hold
    // constructed frames.
    for (ZelUint32 i = 0; i < e->historyCount; ++i) ZelAudioFrameDestruct(&e->history[i]);
    const ZelSizeT bindings = ZelSizeT(ZelMediaGetImpl(&e->header.media)->associatedMedia.end -
                                       ZelMediaGetImpl(&e->header.media)->associatedMedia.begin);
    if (e->encoders != nullptr) ZelAllocatorDeallocate(e->allocator, e->encoders, sizeof(*e->encoders) * (bindings + 1));
    if (e->history != nullptr) ZelAllocatorDeallocate(e->allocator, e->history, sizeof(*e->history) * (bindings + 1));
    ZelRedRtpDestruct(&e->current);
    ZelRedRtpDestruct(&e->previous);
}

ZelClientPlugInHost *Construct(const ZelAudioPlugInSource *source, const ZelMedia *media, void *owner, ZelUintPtr word,
                               ZelAllocator *allocator)
{
    // Tested before anything is allocated, so there is nothing to undo.
    if (strcasecmp(ZelStringCStr(&ZelMediaGetImpl(media)->name), "red") != 0) return nullptr;
    auto *e = base::NewInstance<ZelRedEncoderPlugIn>(media, ZelRedEncoderPlugInGet(), owner, allocator);
    if (e == nullptr) return nullptr;
    e->historyCount = e->encoderCount = 0;
    e->owner = owner;
    e->word = word;
    e->marker = 0;
    e->skipped = 0;
    e->sampleRate = ZelMediaGetImpl(media)->clockRate;
    ZelRedRtpConstruct(&e->current, allocator);
    ZelRedRtpConstruct(&e->previous, allocator);
    const ZelVector_ZelMedia &bindings = ZelMediaGetImpl(&e->header.media)->associatedMedia;
    const ZelSizeT count = ZelSizeT(bindings.end - bindings.begin);
    e->encoders = static_cast<ZelClientPlugInHost **>(ZelAllocatorAllocate(allocator, sizeof(*e->encoders) * (count + 1)));
    // The extra element is needed: ProcessFrame puts a new frame in front before it drops the
    // oldest, so the history briefly holds one frame more than there are encoders.
    e->history = static_cast<ZelAudioFrame *>(ZelAllocatorAllocate(allocator, sizeof(*e->history) * (count + 1)));
    bool ok = e->encoders != nullptr && e->history != nullptr;
    for (ZelSizeT i = 0; ok && i < count; ++i) ok = AddEncoder(e, source, &bindings.begin[i]);
    e->packetInterval = kInterval;
    // RED works in mono here, so at 16000 Hz a packet is 16000 * 40 / 1000 = 640 samples.
    e->samplesPerPacket = e->sampleRate * kInterval / 1000;
    if (ok && ZelAudioFrameRepacketizerConstruct(&e->repacketizer, &kFl32, e->sampleRate, 1, kInterval, allocator) != nullptr)
        return &e->header;
    ReleaseParts(e);
    base::DeleteInstance(e);
    return nullptr;
}

void Destruct(ZelClientPlugInHost *p)
{
    ZelRedEncoderPlugIn *e = Self(p);
    ZelAudioFrameRepacketizerDestruct(&e->repacketizer);
    ReleaseParts(e);
    base::DeleteInstance(e);
}

// The frame the next packet's audio goes into. A new one each time: the inner encoders may still
// hold the older frames they were given.
bool TakePacketFrame(ZelRedEncoderPlugIn *e, ZelAudioFrame *frame)
{
    return ZelAudioFrameImplConstruct(frame, &kFl32, nullptr, e->samplesPerPacket * 4, e->samplesPerPacket, e->sampleRate, 1,
                                      nullptr, e->allocator) != nullptr;
}

// One RED packet from the history; false when an inner encoder failed or the payload could not
// be written. A packet whose primary the inner encoder withheld is not sent.
bool BuildAndSend(ZelRedEncoderPlugIn *e, ZelInt64 captureTime)
{
    const ZelUint32 n = e->encoderCount;
    bool primaryAdded = false;
    for (ZelUint32 i = 0; i < n; ++i) {
        ZelClientPlugInHost *inner = e->encoders[i];
        const ZelUint32 blocksBefore = BlockCount(&e->current);
        // Slot i + 1 of the last packet holds the audio that slot i needs now, as everything has
        // aged by one interval. With two encoders, the last primary becomes this packet's
        // redundant block. It is copied only if the payload types match; otherwise the inner
        // encoder codes the older frame again. The last slot has no successor in previous, so the
        // primary is always encoded afresh.
        if (BlockCount(&e->previous) > i + 1 &&
            e->previous.blocks.begin[i + 1].payloadType == ZelClientPlugInHostGetPayloadType(inner)) {
            const ZelRedRtpBlock &again = e->previous.blocks.begin[i + 1];
            // The distance from the primary in samples: with two encoders and 640 samples per
            // packet the redundant block gets 640.
            ZelRedRtpAddBlock(&e->current, again.payloadType, ZelUint16((n - 1 - blocksBefore) * e->samplesPerPacket), &again.data);
            e->marker = 0;
        } else if (!static_cast<const ZelAudioEncoderPlugIn *>(inner->operations)->processFrame(inner, &e->history[n - 1 - i].base)) {
            // Both lists are dropped, so the next packet neither inherits half-built blocks nor
            // reuses old ones.
            ZelRedRtpClear(&e->current);
            ZelRedRtpClear(&e->previous);
            return false;
        }
        // An inner encoder can succeed and yet deliver no block, for example during silence, so
        // the block count is compared and not just the result.
        if (i == n - 1) primaryAdded = BlockCount(&e->current) > blocksBefore;
    }
    if (!primaryAdded) {
        // Nothing goes out for this interval: an older block must not stand in for the primary.
        // The next packet starts its redundancy afresh.
        ZelRedRtpClear(&e->current);
        ZelRedRtpClear(&e->previous);
        // Remembered for the timestamp of the next packet sent.
        ++e->skipped;
        return true;
    }
    ZelDataBuffer *payload = ZelRedRtpEncodeToBuf(&e->current, n);
    if (payload == nullptr) {
        ZelRedRtpClear(&e->current);
        return false;
    }
    ZelClientEncodedPacketInfo info{};
    // The intervals not sent still take their time.
    info.timestampIncrement = e->samplesPerPacket * (1 + e->skipped);
    info.marker = e->marker;
    info.captureTime = captureTime;
    info.sendClass = 1;
    ZelClientPlugInHostSendEncodedFrame(&e->header, payload, &info, e->word, 0);
    e->skipped = 0;
    // If the copy fails, previous is emptied, and the next packet has its redundancy encoded anew.
    if (ZelRedRtpAssign(&e->previous, &e->current) == nullptr) ZelRedRtpClear(&e->previous);
    ZelRedRtpClear(&e->current);
    return true;
}

// With two encoders the first interval only fills the history, the second makes a packet, and from
// the third on the oldest frame is dropped before each packet is built.
ZelBool ProcessFrame(ZelClientPlugInHost *p, const ZelMediaFrame *mediaFrame)
{
    ZelRedEncoderPlugIn *e = Self(p);
    ZelAudioFrame frame;
    if (ZelAudioFrameConstructFromMediaFrame(&frame, mediaFrame) == nullptr) return false;
    // Packets completed by this input all carry its capture time.
    const ZelInt64 captureTime = ZelMediaFrameGetTimestamp(mediaFrame);
    // Each packet interval goes into the history; a full history makes a packet. A packet frame
    // that could not be made or filled leaves its interval in the repacketizer, taken before the
    // next input (which the repacketizer refuses until then).
    const bool result = ZelAudioFrameRepacketizerInputAndTake(&e->repacketizer, &frame, [e, captureTime](ZelBool *ready) {
        ZelAudioFrame packetFrame;
        // Without inner encoders no packet could ever be made, so the input fails.
        if (e->encoderCount == 0 || !TakePacketFrame(e, &packetFrame)) return false;
        if (!ZelAudioFrameRepacketizerFillAudioFrame(&e->repacketizer, &packetFrame, ready)) {
            ZelAudioFrameDestruct(&packetFrame);
            return false;
        }
        for (ZelUint32 i = e->historyCount; i > 0; --i) e->history[i] = e->history[i - 1];
        // The frame is moved by plain assignment and now belongs to the history, so the local one
        // must not be destructed on this path.
        e->history[0] = packetFrame;
        ++e->historyCount;
        if (e->historyCount < e->encoderCount) return true; // no packet until the history is full
        // The count is lowered first, so the index names the oldest frame, the one beyond the last
        // encoder's need.
        if (e->historyCount > e->encoderCount) ZelAudioFrameDestruct(&e->history[--e->historyCount]);
        return BuildAndSend(e, captureTime);
    });
    ZelAudioFrameDestruct(&frame);
    return result;
}

// A target for the RED stream is not passed on; the inner encoders keep their own rates.
void SetTargetBitRate(ZelClientPlugInHost *, ZelUint32) {}

// Slot selects a function pointer within the plug-in table, so one body serves both the nominal
// and the preferred rate. The result is the total over the inner encoders, or 0 if there are none.
template <ZelUint32 (*ZelAudioEncoderPlugIn::*Slot)(ZelClientPlugInHost *)>
ZelUint32 Sum(ZelClientPlugInHost *p)
{
    ZelRedEncoderPlugIn *e = Self(p);
    ZelUint32 total = 0;
    for (ZelUint32 i = 0; i < e->encoderCount; ++i)
        total += (static_cast<const ZelAudioEncoderPlugIn *>(e->encoders[i]->operations)->*Slot)(e->encoders[i]);
    return total;
}

void GetBitRateRange(ZelClientPlugInHost *p, ZelUint32 *minimum, ZelUint32 *maximum)
{
    ZelRedEncoderPlugIn *e = Self(p);
    *minimum = *maximum = 0;
    for (ZelUint32 i = 0; i < e->encoderCount; ++i) {
        // Start at 0 so that an inner encoder that leaves them unset adds nothing.
        ZelUint32 lo = 0, hi = 0;
        static_cast<const ZelAudioEncoderPlugIn *>(e->encoders[i]->operations)->getBitRateRange(e->encoders[i], &lo, &hi);
        *minimum += lo;
        *maximum += hi;
    }
}

// The three null slots are those for packet interval, discontinuous transmission and properties,
// which this encoder does not offer.
constexpr ZelAudioEncoderPlugIn kTable = base::EncoderTable(&Construct, &Destruct, &ProcessFrame, &SetTargetBitRate,
                                                               &Sum<&ZelAudioEncoderPlugIn::getNominalBitRate>,
                                                               &Sum<&ZelAudioEncoderPlugIn::getPreferredBitRate>, &GetBitRateRange,
                                                               nullptr, nullptr, nullptr);

// Also covers the decoder, whose category variable is defined in this source; the row count must
// match the 3 passed at registration.
const base::Category kCategories[] = {
    {&zelRedPlugInLogCategory, "ZelRedPlugIn", "Redundant (RED) plug-in"},
    {&zelRedEncoderPlugInLogCategory, "ZelRedEncoderPlugIn", "Redundant (RED) Encoder plug-in"},
    {&zelRedDecoderPlugInLogCategory, "ZelRedDecoderPlugIn", "Redundant (RED) Decoder plug-in"},
};

base::Module gModule = base::MakeModule(ZelRedPlugInRegisterLogCategories);

} // namespace

extern "C" {

ZelBool ZelRedPlugInRegisterLogCategories(void) { return base::RegisterCategories(kCategories, 3); }
ZelBool ZelRedPlugInInitialize(void) { return base::ModuleInitialize(&gModule); }
void ZelRedPlugInUninitialize(void) { base::ModuleUninitialize(&gModule); }
const ZelAudioEncoderPlugIn *ZelRedEncoderPlugInGet(void) { return &kTable; }

} // extern "C"
