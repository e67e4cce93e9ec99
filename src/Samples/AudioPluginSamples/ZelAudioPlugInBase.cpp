/*
 * Carries the codec-independent work of the plug-ins. An encoder's audio enters through
 * RepacketizeAndSend, which cuts it into packets with the caller's repacketizer, fills one shared
 * packet frame per packet and hands control back to the codec through encodeAndSend. A change of
 * packet interval is noticed there and passed to ProcessPacketIntervalChange. A decoder goes the
 * other way: PacketBytes finds the received bytes and OutputFrame stamps and delivers the decoded
 * frame. Instances start with the one use HeaderConstruct gives them and end when a release
 * function drops the last.
 */
#include "Samples/AudioPluginSamples/ZelAudioPlugInBase.h"

#include <string_view>

#include "Os/ZelLog.h"
#include "Os/ZelTime.h"

namespace zel::audioplugin {

namespace {

constexpr ZelInt64 kActivityWindow = 500000000; // ns
constexpr ZelUint32 kHeaderBitsPerPacket = 488;
constexpr ZelUint32 kOverheadBeforeFirstPacket = 15000;

} // namespace

ZelBool ModuleInitialize(Module *module) { return ZelInitTableInitializeEx(module->table, 3, &module->initCount); }

void ModuleUninitialize(Module *module) { ZelInitTableUninitializeEx(module->table, 3, &module->initCount); }

ZelBool RegisterCategories(const Category *categories, ZelSizeT count)
{
    // The result is discarded, so a category that cannot be registered does not keep the module
    // from coming up.
    for (ZelSizeT i = 0; i < count; ++i) (void)ZelLogRegisterCategoryInto(categories[i].index, categories[i].name, categories[i].description);
    return true;
}

bool HeaderConstruct(ZelClientPlugInHost *header, const ZelMedia *media, const void *operations, void *owner)
{
    if (ZelMediaConstructCopy(&header->media, media) == nullptr) return false;
    if (ZelMutexConstruct(&header->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelMediaDestruct(&header->media);
        return false;
    }
    header->useCount = 1;
    header->operations = operations;
    header->host = owner;
    header->frameCallback = nullptr;
    return true;
}

void HeaderDestruct(ZelClientPlugInHost *header)
{
    ZelMutexDestruct(&header->mutex);
    ZelMediaDestruct(&header->media);
}

namespace {

bool DropUse(ZelClientPlugInHost *instance)
{
    ZelMutexLock(&instance->mutex);
    // The count is tested in the same locked step that lowers it, so only the caller that reaches
    // zero gets true. Destruction has to wait until after the unlock, because HeaderDestruct
    // destroys this very mutex.
    const bool last = --instance->useCount == 0;
    ZelMutexUnlock(&instance->mutex);
    return last;
}

} // namespace

void ReleaseEncoder(ZelClientPlugInHost *encoder)
{
    // The operations pointer is untyped, so the instance must have been built with an encoder
    // table; a decoder's table has other slots.
    if (DropUse(encoder)) static_cast<const ZelAudioEncoderPlugIn *>(encoder->operations)->destruct(encoder);
}

void ReleaseDecoder(ZelClientPlugInHost *decoder)
{
    if (DropUse(decoder)) static_cast<const ZelAudioDecoderPlugIn *>(decoder->operations)->destruct(decoder);
}

void Nothing(ZelClientPlugInHost *) {}
ZelInt32 Zero(ZelClientPlugInHost *) { return 0; }
ZelInt32 One(ZelClientPlugInHost *) { return 1; }
ZelUint32 NoBitRate(ZelClientPlugInHost *) { return 0; }
void IgnoreReport(ZelClientPlugInHost *, ZelUint32, const ZelRtcpReportBlock *) {}

ZelBool GetInputFormats(ZelClientPlugInHost *, ZelVector_ZelMediaFormat *formats)
{
    ZelMediaFormat in16;
    if (ZelMediaFormatConstructFromUint(&in16, ZEL_AUDIO_FORMAT_IN16) == nullptr) return false;
    const ZelSizeT size = ZelSizeT(formats->end - formats->begin);
    // Only a full vector is grown: a capacity of 0 becomes 2 and 3 becomes 6.
    if (size == ZelSizeT(formats->capEnd - formats->begin) &&
        !ZelVector_ZelMediaFormatReserve(formats, size == 0 ? 2 : 2 * size))
        return false;
    return ZelVector_ZelMediaFormatPushBack(formats, &in16);
}

ZelBool GetSupportedFormats(ZelClientPlugInHost *encoder, ZelVector_ZelMediaFormat *formats)
{
    GetInputFormats(encoder, formats);
    return true;
}

ZelUint32 PacketOverhead(ZelUint32 sampleRate, ZelUint32 lastPacketSamplesPerChannel)
{
    if (lastPacketSamplesPerChannel == 0) return kOverheadBeforeFirstPacket;
    // The integer division comes first and drops any fraction of a packet: 48000 / 1920 gives 25
    // packets a second and 12200 bits, while 16000 / 960 counts as 16 and gives 7808.
    return sampleRate / lastPacketSamplesPerChannel * kHeaderBitsPerPacket;
}

bool IsActive(ZelInt64 lastProcessTime)
{
    return lastProcessTime == kNeverProcessed || ZelTimeGetCurrentMonotonicTime() - lastProcessTime <= kActivityWindow;
}

// Two kinds of failure are kept apart. A refused interval or packet frame sets the invalid flag
// and returns false; a packet that cannot be filled or sent ends the loop with a warning but still
// returns true, so the caller goes on with its new frame.
bool ProcessPacketIntervalChange(const PacketShape &shape, ZelBool *invalid, bool (*encodeAndSend)(void *self), void *self,
                                 ZelInt category, const char *file)
{
    bool failed = false;
    ZelBool pending = false;
    if (!ZelAudioFrameRepacketizerSetFrameInterval(shape.repacketizer, shape.interval, &pending)) {
        ZEL_LOG_ERROR(category, file, "Unable to set repacketizer packet interval.\n");
        *invalid = true;
        failed = true;
    }
    // Skipped once the interval was refused, so the packet frame keeps its old size.
    if (!*invalid && ZelAudioFrameReconstruct(shape.packetFrame, shape.format, shape.samplesPerPacket, shape.sampleRate,
                                              shape.channels) == 2) {
        ZEL_LOG_ERROR(category, file, "unable to reconstruct wire frame mid call after change packetization rate call.");
        *invalid = true;
        failed = true;
    }
    while (!*invalid && pending) {
        if (!ZelAudioFrameRepacketizerFillAudioFrame(shape.repacketizer, shape.packetFrame, &pending)) {
            ZEL_LOG_ERROR(category, file, "unable to fill frame repacketizer.");
            failed = true;
            break;
        }
        if (!encodeAndSend(self)) {
            failed = true;
            break;
        }
    }
    if (failed) ZEL_LOG_WARNING(category, file, "problem processing packet interval change.");
    return !*invalid;
}

bool RepacketizeAndSend(const PacketShape &shape, const ZelAudioFrame *frame, ZelBool *invalid,
                        bool (*encodeAndSend)(void *self), void *self, ZelInt category, const char *file,
                        const PacketTexts &texts)
{
    // Every packet passes through the same packet frame, so it must be encoded before the next
    // fill overwrites it.
    const auto take = [&](ZelBool *ready) {
        if (!ZelAudioFrameRepacketizerFillAudioFrame(shape.repacketizer, shape.packetFrame, ready)) {
            ZEL_LOG_ERROR(category, file, "%s", texts.outputError);
            return false;
        }
        return encodeAndSend(self);
    };
    // Packets that a failure left ready (of the interval they were made for, which the packet
    // frame still has) go first: until they are taken the repacketizer refuses every input and
    // every new interval.
    if (!ZelAudioFrameRepacketizerTakeReady(shape.repacketizer, take)) return false;
    // A setter need only change the shape's numbers; the mismatch shows here at the next frame.
    // Going from 20 to 40 ms at 16000 Hz mono, the frame still has 320 samples against 640. This
    // runs before the input so that the new audio is cut at the new interval.
    if (ZelAudioFrameGetNumberOfSamples(shape.packetFrame) != shape.samplesPerPacket &&
        !ProcessPacketIntervalChange(shape, invalid, encodeAndSend, self, category, file))
        return false;
    // The input call fills this flag, but it is not consulted: TakeReady runs either way.
    ZelBool ready = false;
    if (!ZelAudioFrameRepacketizerInputAudioFrame(shape.repacketizer, frame, &ready)) {
        ZEL_LOG_ERROR(category, file, "%s", texts.inputError);
        return false;
    }
    return ZelAudioFrameRepacketizerTakeReady(shape.repacketizer, take);
}

// The text is written only when the property is a string, recognized or not, so the caller must
// preset it if it reads it after kSignalNone.
SignalType GetSignalType(ZelProperties *properties, ZelInt category, const char *file, const char **text)
{
    ZelPropertyValue *value = ZelPropertiesGetPropertyCStr(properties, "audio-signalType");
    if (value == nullptr) return kSignalNone;
    const ZelString *type = ZelPropertyValueGetString(value);
    if (type == nullptr) {
        ZEL_LOG_ERROR(category, file, "signalType property has to be a string.");
        return kSignalNone;
    }
    *text = ZelStringCStr(type);
    // The comparison is exact and case-sensitive: "Voice" ends in the warning.
    const std::string_view name(*text, type->size);
    if (name == "voice") return kSignalVoice;
    if (name == "other") return kSignalOther;
    ZEL_LOG_WARNING(category, file, "unrecognized signalType property %s", *text);
    return kSignalNone;
}

void OutputFrame(ZelClientPlugInHost *decoder, const ZelAudioFrame *frame, ZelUint32 rtpTimestamp, ZelUint32 sampleRate,
                 ZelBool speechDetected, ZelUintPtr word)
{
    ZelInt64 elapsed = 0;
    // Without a host the time comes from the RTP timestamp alone: 16000 at 8000 Hz gives
    // 2000000000 ns. Widening to 64 bits before multiplying keeps even the largest 32-bit
    // timestamp from overflowing. A zero rate leaves the time at 0.
    if (decoder->host != nullptr) elapsed = ZelClientPlugInHostGetElapsedTime(decoder, rtpTimestamp);
    else if (sampleRate != 0) elapsed = ZelInt64(rtpTimestamp) * 1000000000 / sampleRate;
    const ZelInt64 wallClock = ZelClientPlugInHostHasFrameCallback(decoder)
                                   ? ZelInt64(ZelTimeGetCurrentMonotonicTime())
                                   : ZelClientPlugInHostGetTimeFromRtpTimestamp(decoder, rtpTimestamp);
    ZelMediaFrameSetTimes(&frame->base, elapsed, wallClock);
    ZelMediaFrameSetCodecMimeType(&frame->base, &ZelMediaGetImpl(&decoder->media)->name);
    ZelAudioFrameSetSpeechDetected(frame, speechDetected);
    // Delivery comes last, since the host must find the times, codec type and speech flag already
    // set.
    ZelClientPlugInHostDeliverFrame(decoder, &frame->base, word);
}

const ZelDataBuffer *PacketBytes(const ZelMediaPayload *payload)
{
    const ZelMediaDescription *entry = ZelMediaPayloadGetEntry(payload, ZEL_MEDIAPAYLOAD_TAG_Packet);
    // The buffer belongs to the payload and must not outlive it. An entry with no bytes still
    // gives a non-null result, so callers check the length themselves.
    return entry != nullptr ? &entry->data : nullptr;
}

} // namespace zel::audioplugin
