// What the sample audio plug-ins (Speex, Opus, RED) have in common: their modules' tables and log
// categories, the instance header they begin with, the table slots that carry no codec logic,
// the packet-overhead estimate and activity window behind the bit-rate operations, and how a
// decoder hands a finished frame to the host. Internal to the plug-ins.
#ifndef ZEL_SAMPLES_AUDIO_PLUGIN_SAMPLES_AUDIO_PLUG_IN_BASE_H
#define ZEL_SAMPLES_AUDIO_PLUGIN_SAMPLES_AUDIO_PLUG_IN_BASE_H

#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioFrameConverter.h"
#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "Utils/ZelMisc.h"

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

// The header: a copy of the media, a recursive mutex, use count 1, the table, the owner, no frame
// callback. False, nothing held, when the copy or the mutex fails.
bool HeaderConstruct(ZelClientPlugInHost *header, const ZelMedia *media, const void *operations, void *owner);
void HeaderDestruct(ZelClientPlugInHost *header);
// Drops one use of an instance under its mutex; the last use destroys it through its table.
void ReleaseEncoder(ZelClientPlugInHost *encoder);
void ReleaseDecoder(ZelClientPlugInHost *decoder);

// Slots without codec logic.
void Nothing(ZelClientPlugInHost *);
ZelInt32 Zero(ZelClientPlugInHost *);
ZelInt32 One(ZelClientPlugInHost *);
ZelUint32 NoBitRate(ZelClientPlugInHost *);
ZelBool GetInputFormats(ZelClientPlugInHost *, ZelVector_ZelMediaFormat *formats);
ZelBool GetSupportedFormats(ZelClientPlugInHost *, ZelVector_ZelMediaFormat *formats);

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

// Timestamps of a decoded frame, its codec type and speech flag set, handed to the host.
void OutputFrame(ZelClientPlugInHost *decoder, const ZelAudioFrame *frame, ZelUint32 rtpTimestamp, ZelUint32 sampleRate,
                 ZelBool speechDetected, ZelUintPtr word);

// The packet bytes of a received payload; nullptr without a "#PKT" entry.
const ZelDataBuffer *PacketBytes(const ZelMediaPayload *payload);

} // namespace zel::audioplugin

#endif
