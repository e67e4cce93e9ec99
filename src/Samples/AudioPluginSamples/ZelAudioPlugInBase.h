// What the sample audio plug-ins (Speex, Opus, RED) have in common: their modules' tables and log
// categories, the instance header they begin with, the table slots that carry no codec logic,
// the packet-overhead estimate and activity window behind the bit-rate operations, and how a
// decoder hands a finished frame to the host. Internal to the plug-ins.
#ifndef ZEL_SAMPLES_AUDIO_PLUGIN_SAMPLES_AUDIO_PLUG_IN_BASE_H
#define ZEL_SAMPLES_AUDIO_PLUGIN_SAMPLES_AUDIO_PLUG_IN_BASE_H

#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioFrameConverter.h"
#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "Os/ZelOs.h"
#include "Utils/ZelMisc.h"
#include "Utils/ZelUtils.h"

namespace zel::audioplugin {

struct Category {
    ZelInt *index; // -1 until registered
    const char *name;
    const char *description;
};

// A module: the utilities, the operating-system module and the category registration, walked on
// the module's own init count.
struct Module {
    ZelInitTableEntry table[3];
    ZelInt initCount;
};
ZelBool ModuleInitialize(Module *module);
void ModuleUninitialize(Module *module);
// Registers each category whose index is still -1; never fails.
ZelBool RegisterCategories(const Category *categories, ZelSizeT count);
constexpr Module MakeModule(ZelBool (*registerCategories)(void))
{
    return {{{ZelUtilsInitialize, ZelUtilsUninitialize}, {ZelOsInitialize, ZelOsUninitialize}, {registerCategories, nullptr}}, 0};
}

// The header: a copy of the media, a recursive mutex, use count 1, the table, the owner, no frame
// callback. False, nothing held, when the copy or the mutex fails.
bool HeaderConstruct(ZelClientPlugInHost *header, const ZelMedia *media, const void *operations, void *owner);
void HeaderDestruct(ZelClientPlugInHost *header);
// Drops one use of an instance under its mutex; the last use destroys it through its table.
void ReleaseEncoder(ZelClientPlugInHost *encoder);
void ReleaseDecoder(ZelClientPlugInHost *decoder);

// An instance object of type T (the header first, then its allocator), allocated with its
// header filled; nullptr, nothing held, on failure. DeleteInstance undoes it.
template <class T>
T *NewInstance(const ZelMedia *media, const void *operations, void *owner, ZelAllocator *allocator)
{
    auto *t = static_cast<T *>(ZelAllocatorAllocate(allocator, sizeof(T)));
    if (t == nullptr) return nullptr;
    if (!HeaderConstruct(&t->header, media, operations, owner)) {
        ZelAllocatorDeallocate(allocator, t, sizeof(T));
        return nullptr;
    }
    t->allocator = allocator;
    return t;
}
template <class T>
void DeleteInstance(T *t)
{
    HeaderDestruct(&t->header);
    ZelAllocatorDeallocate(t->allocator, t, sizeof(T));
}
// The same for a decoder, which also holds a name (the default one: the receiver's name is not
// reachable from the plug-ins).
template <class T>
T *NewDecoder(const ZelMedia *media, const void *operations, void *owner, const char *name, ZelAllocator *allocator)
{
    T *t = NewInstance<T>(media, operations, owner, allocator);
    if (t != nullptr && ZelStringConstructCStr(&t->name, name, allocator) == nullptr) {
        DeleteInstance(t);
        return nullptr;
    }
    return t;
}
template <class T>
void DeleteDecoder(T *t)
{
    ZelStringDestruct(&t->name);
    DeleteInstance(t);
}

// Slots without codec logic.
void Nothing(ZelClientPlugInHost *);
ZelInt32 Zero(ZelClientPlugInHost *);
ZelInt32 One(ZelClientPlugInHost *);
ZelUint32 NoBitRate(ZelClientPlugInHost *);
void IgnoreReport(ZelClientPlugInHost *, ZelUint32, const ZelRtcpReportBlock *);
ZelBool GetInputFormats(ZelClientPlugInHost *, ZelVector_ZelMediaFormat *formats);
ZelBool GetSupportedFormats(ZelClientPlugInHost *, ZelVector_ZelMediaFormat *formats);

// An encoder table: the codec's slots, the others as every sample plug-in fills them.
constexpr ZelAudioEncoderPlugIn EncoderTable(ZelAudioPlugInConstructFn construct, ZelAudioPlugInVoidFn destruct,
                                             decltype(ZelAudioEncoderPlugIn::processFrame) processFrame,
                                             decltype(ZelAudioEncoderPlugIn::setTargetBitRate) setTargetBitRate,
                                             decltype(ZelAudioEncoderPlugIn::getNominalBitRate) nominal,
                                             decltype(ZelAudioEncoderPlugIn::getPreferredBitRate) preferred,
                                             decltype(ZelAudioEncoderPlugIn::getBitRateRange) range,
                                             decltype(ZelAudioEncoderPlugIn::setPacketInterval) setPacketInterval,
                                             decltype(ZelAudioEncoderPlugIn::setDiscontinuousTransmission) setDtx,
                                             decltype(ZelAudioEncoderPlugIn::setProperties) setProperties,
                                             decltype(ZelAudioEncoderPlugIn::processReceiverReport) processReceiverReport = &IgnoreReport,
                                             decltype(ZelAudioEncoderPlugIn::getDiscontinuousTransmission) getDtx = nullptr)
{
    return {construct, destruct, processFrame, &GetInputFormats, &GetSupportedFormats,
            &Nothing,  &Nothing, // 5, 6
            setTargetBitRate, &NoBitRate, nominal, preferred, range,
            &Nothing,                    // 12
            &Zero,     &Zero,    &Zero,    // 13 to 15
            &Nothing,  processReceiverReport, &Nothing, // 16 to 18
            nullptr,                     // 19
            &Nothing,                    // 20
            &One,                        // 21
            &Nothing,  &Nothing, &Nothing, // 22 to 24
            &Zero,     &Zero,            // 25, 26
            setPacketInterval, setDtx, setProperties, getDtx};
}
// A decoder table; slot 6 differs between the plug-ins.
constexpr ZelAudioDecoderPlugIn DecoderTable(ZelAudioPlugInConstructFn construct, ZelAudioPlugInVoidFn destruct,
                                             decltype(ZelAudioDecoderPlugIn::receiveFrame) receiveFrame,
                                             ZelAudioPlugInIntFn slot6 = nullptr)
{
    return {construct, destruct, receiveFrame, nullptr, &One, &Nothing, slot6};
}

constexpr ZelInt64 kNeverProcessed = INT64_MAX;
// 488 bits of packet headers per packet at the current packet rate; 15000 before a packet.
ZelUint32 PacketOverhead(ZelUint32 sampleRate, ZelUint32 lastPacketSamplesPerChannel);
// Whether an encoder counts as active: never processed a frame, or the last one at most 0.5 s ago.
bool IsActive(ZelInt64 lastProcessTime);

// The packet frame follows a new packet interval (or channel count): the repacketizer takes the
// interval, the frame its new size, and audio already cut at the old interval goes out through
// encodeAndSend. False when the invalid flag is now set.
struct PacketShape {
    ZelAudioFrameRepacketizer *repacketizer;
    ZelAudioFrame *packetFrame;
    const ZelMediaFormat *format;
    ZelUint32 interval, samplesPerPacket, sampleRate, channels;
};
bool ProcessPacketIntervalChange(const PacketShape &shape, ZelBool *invalid, bool (*encodeAndSend)(void *self), void *self,
                                 ZelInt category, const char *file);

// An encoder's frame path after its own checks: the interval change when the packet frame's size
// no longer matches, then the frame into the repacketizer (inputError when refused) and every
// packet it completes out through encodeAndSend (outputError when one cannot be filled). False
// when anything failed.
struct PacketTexts {
    const char *inputError;
    const char *outputError;
};
bool RepacketizeAndSend(const PacketShape &shape, const ZelAudioFrame *frame, ZelBool *invalid,
                        bool (*encodeAndSend)(void *self), void *self, ZelInt category, const char *file,
                        const PacketTexts &texts);

// The "audio-signalType" property: 1 "voice", 2 "other", 0 absent or not understood (logged).
enum SignalType { kSignalNone = 0, kSignalVoice = 1, kSignalOther = 2 };
SignalType GetSignalType(ZelProperties *properties, ZelInt category, const char *file, const char **text);

// Timestamps of a decoded frame, its codec type and speech flag set, handed to the host.
void OutputFrame(ZelClientPlugInHost *decoder, const ZelAudioFrame *frame, ZelUint32 rtpTimestamp, ZelUint32 sampleRate,
                 ZelBool speechDetected, ZelUintPtr word);

// The packet bytes of a received payload; nullptr without a "#PKT" entry.
const ZelDataBuffer *PacketBytes(const ZelMediaPayload *payload);

} // namespace zel::audioplugin

#endif
