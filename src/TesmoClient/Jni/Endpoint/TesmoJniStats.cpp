// The statistics converters and natives: the endpoint's whole tree to Java, a room's and a
// user's statistics filled into the object Java passes (its elements read in first, so that
// they come back ahead of the library's). One table per class drives both directions.
#include "TesmoClient/Jni/Endpoint/TesmoJniStats.h"

#include "com_tesmo_TesmoClient_Endpoint_TesmoEndpoint.h"
#include "com_tesmo_TesmoClient_Endpoint_TesmoRoom.h"
#include "com_tesmo_TesmoClient_Endpoint_TesmoUser.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/Jni/TesmoJniClassCache.h"

namespace {

// Copies statistics between C records and Java objects by walking tables in which each row gives a
// field's name, kind and byte offset. ToJava and FromJava switch on the kind and recurse into
// nested records, and through ListToJava and ListFromJava into list elements. The tables stand
// leaves first, because a parent row takes the address of its child's Class. The room and user
// natives read Java's object into a local record, let the library add to it and write it back,
// while the endpoint's own record is converted under a mutex chosen by the endpoint's address.
constexpr char kFile[] = "TesmoClient/Jni/Endpoint/TesmoJniStats";
// The JNI descriptor SignatureOf gives for kEnum fields. It must name the declared type of the
// Java field exactly, or the lookup fails and the field is skipped.
constexpr char kFormatSignature[] = "Lcom/tesmo/TesmoClient/Endpoint/TesmoMediaFormat;";

// How a field crosses: string (a library string, "" for none); int (32 bits as Java's int,
// 2^31 and above negative); long (64 bits); long32 (32 unsigned bits widened, and the low 32
// bits of the Java long back); int64 (the low 32 bits of a 64-bit number, both ways); bool;
// the media format by name; a nested record; a list of records.
enum class Kind { kString, kInt, kLong, kLong32, kInt64, kBool, kEnum, kRecord, kList };

// Declared ahead because the two types refer to each other: a Field may point to a Class, and a
// Class points to its array of Field.
struct Class;

// One row of a table. The kind has to fit both sides, the width of the C member and the type of
// the Java field, and nothing checks the C side: kLong on a 32-bit member would also read the four
// bytes that follow it.
struct Field {
    // Serves both as the Java field's name in the lookup and as the label in log lines, so
    // renaming the Java field means changing this text too.
    const char *name;
    Kind kind;
    // Counted in bytes from the start of the record that directly holds the field, not from the
    // root of the tree.
    size_t offset;
    // Null for the scalar kinds. The walkers dereference it without a test for kRecord and kList,
    // so such a row must name its class.
    const Class *nested; // the record's, or the list elements' class
};

// A class of the tree with its record's operations and those of a vector of it.
struct Class {
    // Used in log lines only; the lookup of the class goes through javaClass.
    const char *name;
    // Needed when a record of this class is itself a field of another, where SignatureOf returns
    // it as the field's type.
    const char *signature;
    // A function and not a jclass, since the tables are compile-time constants and a class
    // reference exists only once the VM is running.
    jclass (*javaClass)();
    const Field *fields;
    size_t count;
    // Read by AllFit at compile time, to prove that a record fits the buffer ListFromJava keeps
    // for one element.
    size_t size;
    // Prepares raw memory as an empty record. It has to run before FromJava, which assigns into
    // strings and vectors that must already exist, and be matched by destruct.
    void (*construct)(void *record, ZelAllocator *allocator);
    void (*destruct)(void *record);
    bool (*pushBack)(void *vector, const void *record); // appends a copy
    // This and the two other vector operations are null for classes built with
    // TESMO_JNI_STATS_SINGLE, so such a class must not be named by a kList row.
    size_t (*vectorSize)(const void *vector);
    const void *(*vectorAt)(const void *vector, size_t index);
};

// Room for any record of the tree while one list element is read.
constexpr size_t kRecordRoom = 512;

// Builds a Class from the type's name alone: the Java class, its getter, the destructor and the
// vector type are all pasted together from T, so their names must follow the same pattern. The
// lambdas capture nothing, so they turn into plain function pointers and can stand in a constexpr
// table. Each casts the void pointer back to T unchecked, so it must be given records of that
// type. The size is end minus begin on typed pointers, thus a count of records and not of bytes.
#define TESMO_JNI_STATS_CLASS(T, FIELDS, CONSTRUCT)                                                                            \
    Class                                                                                                                      \
    {                                                                                                                          \
        #T, "Lcom/tesmo/TesmoClient/Stats/" #T ";", TesmoJniGetClass##T, FIELDS, std::size(FIELDS), sizeof(T),                 \
            [](void *r, ZelAllocator *a) { CONSTRUCT(static_cast<T *>(r), a); }, [](void *r) { T##Destruct(static_cast<T *>(r)); }, \
            [](void *v, const void *r) -> bool {                                                                               \
                return ZelVector_##T##PushBack(static_cast<ZelVector_##T *>(v), static_cast<const T *>(r));                    \
            },                                                                                                                 \
            [](const void *v) -> size_t {                                                                                      \
                auto *x = static_cast<const ZelVector_##T *>(v);                                                               \
                return static_cast<size_t>(x->end - x->begin);                                                                 \
            },                                                                                                                 \
            [](const void *v, size_t i) -> const void * { return static_cast<const ZelVector_##T *>(v)->begin + i; }           \
    }

// Brings a constructor with extra parameters into the (record, allocator) shape that the construct
// slot of the table requires.
void ConstructNetworkInterfaceStats(TesmoNetworkInterfaceStats *stats, ZelAllocator *allocator)
{
    TesmoNetworkInterfaceStatsConstruct(stats, "", "", false, allocator);
}

// For types whose own constructor already takes just the record and the allocator, so its name can
// be pasted from T.
#define TESMO_JNI_STATS_PLAIN(T, FIELDS) TESMO_JNI_STATS_CLASS(T, FIELDS, T##Construct)
// A record that is never a list element: a block of numbers held by value in its parent, or the
// root.
#define TESMO_JNI_STATS_SINGLE(T, FIELDS, CONSTRUCT, DESTRUCT)                                                            \
    Class                                                                                                                 \
    {                                                                                                                     \
        #T, "Lcom/tesmo/TesmoClient/Stats/" #T ";", TesmoJniGetClass##T, FIELDS, std::size(FIELDS), sizeof(T), CONSTRUCT, \
            DESTRUCT, nullptr, nullptr, nullptr                                                                           \
    }
// For records that own no memory: construct assigns a value-initialised T, which zeroes the
// numbers, and destruct has nothing to release. A string or vector added to such a record would
// leak, so the class would then have to move to another macro.
#define TESMO_JNI_STATS_NUMBERS(T, FIELDS)                                                                                \
    TESMO_JNI_STATS_SINGLE(T, FIELDS, [](void *r, ZelAllocator *) { *static_cast<T *>(r) = T{}; }, [](void *) {})

// The order of rows sets only the order in which fields are copied; no code finds a row by its
// position, so one can be added anywhere. Width and height are unsigned 32-bit numbers in C and
// long in Java, hence kLong32.
constexpr Field kLocalRendererStreamStatsFields[] = {
    {"bufferDropped", Kind::kInt, offsetof(TesmoLocalRendererStreamStats, bufferDropped), nullptr},
    {"bufferSize", Kind::kInt, offsetof(TesmoLocalRendererStreamStats, bufferSize), nullptr},
    {"height", Kind::kLong32, offsetof(TesmoLocalRendererStreamStats, height), nullptr},
    {"id", Kind::kString, offsetof(TesmoLocalRendererStreamStats, id), nullptr},
    {"name", Kind::kString, offsetof(TesmoLocalRendererStreamStats, name), nullptr},
    {"width", Kind::kLong32, offsetof(TesmoLocalRendererStreamStats, width), nullptr},
};
// The number of rows is taken with std::size, so adding a row to the table needs no second change
// here.
constexpr Class kLocalRendererStreamStats = TESMO_JNI_STATS_PLAIN(TesmoLocalRendererStreamStats, kLocalRendererStreamStatsFields);

// The thresholds, delay and play counters are 64 bits wide and the sample properties 32 bits, so
// the kinds are not interchangeable between neighbouring rows. The format crosses as a Java enum
// constant and not as its number.
constexpr Field kLocalSpeakerStreamStatsFields[] = {
    {"bitsPerSample", Kind::kInt, offsetof(TesmoLocalSpeakerStreamStats, bitsPerSample), nullptr},
    {"delay", Kind::kLong, offsetof(TesmoLocalSpeakerStreamStats, delay), nullptr},
    {"format", Kind::kEnum, offsetof(TesmoLocalSpeakerStreamStats, format), nullptr},
    {"highThreshold", Kind::kLong, offsetof(TesmoLocalSpeakerStreamStats, highThreshold), nullptr},
    {"highestThreshold", Kind::kLong, offsetof(TesmoLocalSpeakerStreamStats, highestThreshold), nullptr},
    {"lastEnergy", Kind::kInt, offsetof(TesmoLocalSpeakerStreamStats, lastEnergy), nullptr},
    {"lastPlayed", Kind::kLong, offsetof(TesmoLocalSpeakerStreamStats, lastPlayed), nullptr},
    {"lowThreshold", Kind::kLong, offsetof(TesmoLocalSpeakerStreamStats, lowThreshold), nullptr},
    {"lowestThreshold", Kind::kLong, offsetof(TesmoLocalSpeakerStreamStats, lowestThreshold), nullptr},
    {"maxThreshold", Kind::kLong, offsetof(TesmoLocalSpeakerStreamStats, maxThreshold), nullptr},
    {"name", Kind::kString, offsetof(TesmoLocalSpeakerStreamStats, name), nullptr},
    {"numberOfChannels", Kind::kInt, offsetof(TesmoLocalSpeakerStreamStats, numberOfChannels), nullptr},
    {"overrun", Kind::kLong, offsetof(TesmoLocalSpeakerStreamStats, overrun), nullptr},
    {"played", Kind::kLong, offsetof(TesmoLocalSpeakerStreamStats, played), nullptr},
    {"sampleRate", Kind::kInt, offsetof(TesmoLocalSpeakerStreamStats, sampleRate), nullptr},
    {"underrun", Kind::kLong, offsetof(TesmoLocalSpeakerStreamStats, underrun), nullptr},
};
constexpr Class kLocalSpeakerStreamStats = TESMO_JNI_STATS_PLAIN(TesmoLocalSpeakerStreamStats, kLocalSpeakerStreamStatsFields);

// The frame sizes and framesDropped are kLong32 while the codec counters are kInt, although both
// are 32 bits in C. The kind follows the Java field's type, long or int, and a wrong choice makes
// the lookup fail so that the field is left out.
constexpr Field kRemoteRendererStreamStatsFields[] = {
    {"codecFir", Kind::kInt, offsetof(TesmoRemoteRendererStreamStats, codecFir), nullptr},
    {"codecIFrames", Kind::kInt, offsetof(TesmoRemoteRendererStreamStats, codecIFrames), nullptr},
    {"codecLayers", Kind::kInt, offsetof(TesmoRemoteRendererStreamStats, codecLayers), nullptr},
    {"codecNacks", Kind::kInt, offsetof(TesmoRemoteRendererStreamStats, codecNacks), nullptr},
    {"codecName", Kind::kString, offsetof(TesmoRemoteRendererStreamStats, codecName), nullptr},
    {"fps", Kind::kInt, offsetof(TesmoRemoteRendererStreamStats, fps), nullptr},
    {"fpsInput", Kind::kInt, offsetof(TesmoRemoteRendererStreamStats, fpsInput), nullptr},
    {"fpsSent", Kind::kInt, offsetof(TesmoRemoteRendererStreamStats, fpsSent), nullptr},
    {"framesDropped", Kind::kLong32, offsetof(TesmoRemoteRendererStreamStats, framesDropped), nullptr},
    {"height", Kind::kLong32, offsetof(TesmoRemoteRendererStreamStats, height), nullptr},
    {"lastHeight", Kind::kLong32, offsetof(TesmoRemoteRendererStreamStats, lastHeight), nullptr},
    {"lastWidth", Kind::kLong32, offsetof(TesmoRemoteRendererStreamStats, lastWidth), nullptr},
    {"name", Kind::kString, offsetof(TesmoRemoteRendererStreamStats, name), nullptr},
    {"sendNetworkBitRate", Kind::kInt, offsetof(TesmoRemoteRendererStreamStats, sendNetworkBitRate), nullptr},
    {"sendNetworkRtt", Kind::kLong, offsetof(TesmoRemoteRendererStreamStats, sendNetworkRtt), nullptr},
    {"width", Kind::kLong32, offsetof(TesmoRemoteRendererStreamStats, width), nullptr},
};
constexpr Class kRemoteRendererStreamStats = TESMO_JNI_STATS_PLAIN(TesmoRemoteRendererStreamStats, kRemoteRendererStreamStatsFields);

// codecDtx crosses as a number and not as a boolean, so Java sees the value the library stored.
constexpr Field kRemoteSpeakerStreamStatsFields[] = {
    {"bitsPerSample", Kind::kInt, offsetof(TesmoRemoteSpeakerStreamStats, bitsPerSample), nullptr},
    {"codecDtx", Kind::kInt, offsetof(TesmoRemoteSpeakerStreamStats, codecDtx), nullptr},
    {"codecName", Kind::kString, offsetof(TesmoRemoteSpeakerStreamStats, codecName), nullptr},
    {"codecQualitySetting", Kind::kInt, offsetof(TesmoRemoteSpeakerStreamStats, codecQualitySetting), nullptr},
    {"name", Kind::kString, offsetof(TesmoRemoteSpeakerStreamStats, name), nullptr},
    {"numberOfChannels", Kind::kInt, offsetof(TesmoRemoteSpeakerStreamStats, numberOfChannels), nullptr},
    {"sampleRate", Kind::kInt, offsetof(TesmoRemoteSpeakerStreamStats, sampleRate), nullptr},
    {"sendNetworkBitRate", Kind::kInt, offsetof(TesmoRemoteSpeakerStreamStats, sendNetworkBitRate), nullptr},
    {"sendNetworkRtt", Kind::kLong, offsetof(TesmoRemoteSpeakerStreamStats, sendNetworkRtt), nullptr},
};
constexpr Class kRemoteSpeakerStreamStats = TESMO_JNI_STATS_PLAIN(TesmoRemoteSpeakerStreamStats, kRemoteSpeakerStreamStatsFields);

// Plain 32-bit numbers throughout, which is what lets the class use the zeroing constructor of
// TESMO_JNI_STATS_NUMBERS.
constexpr Field kBandwidthSummaryStatsFields[] = {
    {"actualEncoderBitRate", Kind::kInt, offsetof(TesmoBandwidthSummaryStats, actualEncoderBitRate), nullptr},
    {"availableBandwidth", Kind::kInt, offsetof(TesmoBandwidthSummaryStats, availableBandwidth), nullptr},
    {"leakyBucketDelay", Kind::kInt, offsetof(TesmoBandwidthSummaryStats, leakyBucketDelay), nullptr},
    {"retransmitBitRate", Kind::kInt, offsetof(TesmoBandwidthSummaryStats, retransmitBitRate), nullptr},
    {"targetEncoderBitRate", Kind::kInt, offsetof(TesmoBandwidthSummaryStats, targetEncoderBitRate), nullptr},
    {"totalTransmitBitRate", Kind::kInt, offsetof(TesmoBandwidthSummaryStats, totalTransmitBitRate), nullptr},
};
// The room holds this record by value three times, for app, audio and video, and each kRecord row
// shares this one description with a different offset.
constexpr Class kBandwidthSummaryStats = TESMO_JNI_STATS_NUMBERS(TesmoBandwidthSummaryStats, kBandwidthSummaryStatsFields);

constexpr Field kRateShaperStatsFields[] = {
    {"delayNormal", Kind::kInt, offsetof(TesmoRateShaperStats, delayNormal), nullptr},
    {"delayRetransmit", Kind::kInt, offsetof(TesmoRateShaperStats, delayRetransmit), nullptr},
    {"dropNormal", Kind::kInt, offsetof(TesmoRateShaperStats, dropNormal), nullptr},
    {"packetsNormal", Kind::kInt, offsetof(TesmoRateShaperStats, packetsNormal), nullptr},
    {"packetsRetransmit", Kind::kInt, offsetof(TesmoRateShaperStats, packetsRetransmit), nullptr},
};
// Shared in the same way by the room's three rate shaper blocks, which differ only in offset.
constexpr Class kRateShaperStats = TESMO_JNI_STATS_NUMBERS(TesmoRateShaperStats, kRateShaperStatsFields);

// Mixes widths: frameInterval and pixelRate are read as 64 bits, while width and height are 32
// bits widened to a Java long.
constexpr Field kParticipantGenerationStatsFields[] = {
    {"cameraId", Kind::kString, offsetof(TesmoParticipantGenerationStats, cameraId), nullptr},
    {"cameraName", Kind::kString, offsetof(TesmoParticipantGenerationStats, cameraName), nullptr},
    {"enabled", Kind::kBool, offsetof(TesmoParticipantGenerationStats, enabled), nullptr},
    {"frameInterval", Kind::kLong, offsetof(TesmoParticipantGenerationStats, frameInterval), nullptr},
    {"height", Kind::kLong32, offsetof(TesmoParticipantGenerationStats, height), nullptr},
    {"id", Kind::kString, offsetof(TesmoParticipantGenerationStats, id), nullptr},
    {"name", Kind::kString, offsetof(TesmoParticipantGenerationStats, name), nullptr},
    {"pixelRate", Kind::kLong, offsetof(TesmoParticipantGenerationStats, pixelRate), nullptr},
    {"width", Kind::kLong32, offsetof(TesmoParticipantGenerationStats, width), nullptr},
};
constexpr Class kParticipantGenerationStats = TESMO_JNI_STATS_PLAIN(TesmoParticipantGenerationStats, kParticipantGenerationStatsFields);

// Addresses and types cross as the text the library wrote, with no parsing on the way;
// connectionId is the one number.
constexpr Field kMediaConnectionTransportInfoFields[] = {
    {"addressType", Kind::kString, offsetof(TesmoMediaConnectionTransportInfo, addressType), nullptr},
    {"componentType", Kind::kString, offsetof(TesmoMediaConnectionTransportInfo, componentType), nullptr},
    {"connectionId", Kind::kInt, offsetof(TesmoMediaConnectionTransportInfo, connectionId), nullptr},
    {"connectionType", Kind::kString, offsetof(TesmoMediaConnectionTransportInfo, connectionType), nullptr},
    {"externalLocalAddr", Kind::kString, offsetof(TesmoMediaConnectionTransportInfo, externalLocalAddr), nullptr},
    {"externalRemoteAddr", Kind::kString, offsetof(TesmoMediaConnectionTransportInfo, externalRemoteAddr), nullptr},
    {"interfaceName", Kind::kString, offsetof(TesmoMediaConnectionTransportInfo, interfaceName), nullptr},
    {"interfaceType", Kind::kString, offsetof(TesmoMediaConnectionTransportInfo, interfaceType), nullptr},
    {"internalLocalAddr", Kind::kString, offsetof(TesmoMediaConnectionTransportInfo, internalLocalAddr), nullptr},
    {"internalRemoteAddr", Kind::kString, offsetof(TesmoMediaConnectionTransportInfo, internalRemoteAddr), nullptr},
    {"transportPlugIn", Kind::kString, offsetof(TesmoMediaConnectionTransportInfo, transportPlugIn), nullptr},
};
constexpr Class kMediaConnectionTransportInfo = TESMO_JNI_STATS_PLAIN(TesmoMediaConnectionTransportInfo, kMediaConnectionTransportInfoFields);

// The kinds differ from those of similar names elsewhere: codecFir is a Java long here but an int
// in the remote renderer stream. Within the table, maxStreamWidth is an int while maxStreamHeight
// is a long. showPixelRate is 64 bits in C and an int in Java, so 5,000,000,000 arrives as
// 705,032,704. Copying rows from another table without checking the Java class would lose fields.
constexpr Field kRemoteVideoSourceStatsFields[] = {
    {"codecFir", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, codecFir), nullptr},
    {"codecIFrames", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, codecIFrames), nullptr},
    {"codecLayers", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, codecLayers), nullptr},
    {"codecNacks", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, codecNacks), nullptr},
    {"codecName", Kind::kString, offsetof(TesmoRemoteVideoSourceStats, codecName), nullptr},
    {"fpsDecoded", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, fpsDecoded), nullptr},
    {"fpsDecoderInput", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, fpsDecoderInput), nullptr},
    {"fpsRendered", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, fpsRendered), nullptr},
    {"height", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, height), nullptr},
    {"id", Kind::kString, offsetof(TesmoRemoteVideoSourceStats, id), nullptr},
    {"localRendererStreams", Kind::kList, offsetof(TesmoRemoteVideoSourceStats, localRendererStreams), &kLocalRendererStreamStats},
    {"maxStreamFrameRate", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, maxStreamFrameRate), nullptr},
    {"maxStreamHeight", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, maxStreamHeight), nullptr},
    {"maxStreamWidth", Kind::kInt, offsetof(TesmoRemoteVideoSourceStats, maxStreamWidth), nullptr},
    {"name", Kind::kString, offsetof(TesmoRemoteVideoSourceStats, name), nullptr},
    {"receiveNetworkBitRate", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, receiveNetworkBitRate), nullptr},
    {"receiveNetworkPacketsConcealed", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, receiveNetworkPacketsConcealed), nullptr},
    {"receiveNetworkPacketsLost", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, receiveNetworkPacketsLost), nullptr},
    {"receiveNetworkPacketsReordered", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, receiveNetworkPacketsReordered), nullptr},
    {"receiveNetworkRecoveredWithFec", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, receiveNetworkRecoveredWithFec), nullptr},
    {"showFrameRate", Kind::kInt, offsetof(TesmoRemoteVideoSourceStats, showFrameRate), nullptr},
    {"showHeight", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, showHeight), nullptr},
    {"showPixelRate", Kind::kInt64, offsetof(TesmoRemoteVideoSourceStats, showPixelRate), nullptr},
    {"showState", Kind::kString, offsetof(TesmoRemoteVideoSourceStats, showState), nullptr},
    {"showWidth", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, showWidth), nullptr},
    {"width", Kind::kLong32, offsetof(TesmoRemoteVideoSourceStats, width), nullptr},
};
constexpr Class kRemoteVideoSourceStats = TESMO_JNI_STATS_PLAIN(TesmoRemoteVideoSourceStats, kRemoteVideoSourceStatsFields);

// The speaker streams use the same class description as those of the local microphone, so a change
// to that table reaches both.
constexpr Field kRemoteMicrophoneStatsFields[] = {
    {"bitsPerSample", Kind::kInt, offsetof(TesmoRemoteMicrophoneStats, bitsPerSample), nullptr},
    {"codecDtx", Kind::kInt, offsetof(TesmoRemoteMicrophoneStats, codecDtx), nullptr},
    {"codecName", Kind::kString, offsetof(TesmoRemoteMicrophoneStats, codecName), nullptr},
    {"codecQualitySetting", Kind::kInt, offsetof(TesmoRemoteMicrophoneStats, codecQualitySetting), nullptr},
    {"id", Kind::kString, offsetof(TesmoRemoteMicrophoneStats, id), nullptr},
    {"localSpeakerStreams", Kind::kList, offsetof(TesmoRemoteMicrophoneStats, localSpeakerStreams), &kLocalSpeakerStreamStats},
    {"name", Kind::kString, offsetof(TesmoRemoteMicrophoneStats, name), nullptr},
    {"numberOfChannels", Kind::kInt, offsetof(TesmoRemoteMicrophoneStats, numberOfChannels), nullptr},
    {"receiveNetworkBitRate", Kind::kLong32, offsetof(TesmoRemoteMicrophoneStats, receiveNetworkBitRate), nullptr},
    {"receiveNetworkDelay", Kind::kLong, offsetof(TesmoRemoteMicrophoneStats, receiveNetworkDelay), nullptr},
    {"receiveNetworkDroppedPackets", Kind::kInt, offsetof(TesmoRemoteMicrophoneStats, receiveNetworkDroppedPackets), nullptr},
    {"receiveNetworkJitter", Kind::kInt, offsetof(TesmoRemoteMicrophoneStats, receiveNetworkJitter), nullptr},
    {"sampleRateMeasured", Kind::kInt, offsetof(TesmoRemoteMicrophoneStats, sampleRateMeasured), nullptr},
    {"sampleRateSet", Kind::kInt, offsetof(TesmoRemoteMicrophoneStats, sampleRateSet), nullptr},
};
constexpr Class kRemoteMicrophoneStats = TESMO_JNI_STATS_PLAIN(TesmoRemoteMicrophoneStats, kRemoteMicrophoneStatsFields);

// Cameras and window shares are separate vectors of the same record type, so both rows point to
// one class and differ in name and offset.
constexpr Field kParticipantStatsFields[] = {
    {"id", Kind::kString, offsetof(TesmoParticipantStats, id), nullptr},
    {"name", Kind::kString, offsetof(TesmoParticipantStats, name), nullptr},
    {"remoteCameraStats", Kind::kList, offsetof(TesmoParticipantStats, remoteCameraStats), &kRemoteVideoSourceStats},
    {"remoteMicrophoneStats", Kind::kList, offsetof(TesmoParticipantStats, remoteMicrophoneStats), &kRemoteMicrophoneStats},
    {"remoteWindowShareStats", Kind::kList, offsetof(TesmoParticipantStats, remoteWindowShareStats), &kRemoteVideoSourceStats},
    {"userId", Kind::kString, offsetof(TesmoParticipantStats, userId), nullptr},
};
constexpr Class kParticipantStats = TESMO_JNI_STATS_PLAIN(TesmoParticipantStats, kParticipantStatsFields);

// The widest branch of the tree: a room holds participants, these hold cameras, window shares and
// microphones, and those hold their own streams. The bandwidth and rate shaper rows are records
// inside the room itself, while the kList rows point at vectors whose elements live elsewhere.
constexpr Field kRoomStatsFields[] = {
    {"bandwidthApp", Kind::kRecord, offsetof(TesmoRoomStats, bandwidthApp), &kBandwidthSummaryStats},
    {"bandwidthAudio", Kind::kRecord, offsetof(TesmoRoomStats, bandwidthAudio), &kBandwidthSummaryStats},
    {"bandwidthVideo", Kind::kRecord, offsetof(TesmoRoomStats, bandwidthVideo), &kBandwidthSummaryStats},
    {"conferenceId", Kind::kString, offsetof(TesmoRoomStats, conferenceId), nullptr},
    {"cpuUsage", Kind::kInt, offsetof(TesmoRoomStats, cpuUsage), nullptr},
    {"currentBandwidthDecodePixelRate", Kind::kLong, offsetof(TesmoRoomStats, currentBandwidthDecodePixelRate), nullptr},
    {"currentBandwidthEncodePixelRate", Kind::kLong, offsetof(TesmoRoomStats, currentBandwidthEncodePixelRate), nullptr},
    {"currentCpuDecodePixelRate", Kind::kLong, offsetof(TesmoRoomStats, currentCpuDecodePixelRate), nullptr},
    {"currentCpuEncodePixelRate", Kind::kLong, offsetof(TesmoRoomStats, currentCpuEncodePixelRate), nullptr},
    {"id", Kind::kString, offsetof(TesmoRoomStats, id), nullptr},
    {"maxDecodePixelRate", Kind::kLong, offsetof(TesmoRoomStats, maxDecodePixelRate), nullptr},
    {"maxEncodePixelRate", Kind::kLong, offsetof(TesmoRoomStats, maxEncodePixelRate), nullptr},
    {"maxVideoSources", Kind::kInt, offsetof(TesmoRoomStats, maxVideoSources), nullptr},
    {"participantGenerationStats", Kind::kList, offsetof(TesmoRoomStats, participantGenerationStats), &kParticipantGenerationStats},
    {"participantStats", Kind::kList, offsetof(TesmoRoomStats, participantStats), &kParticipantStats},
    {"rateShaperApp", Kind::kRecord, offsetof(TesmoRoomStats, rateShaperApp), &kRateShaperStats},
    {"rateShaperAudio", Kind::kRecord, offsetof(TesmoRoomStats, rateShaperAudio), &kRateShaperStats},
    {"rateShaperVideo", Kind::kRecord, offsetof(TesmoRoomStats, rateShaperVideo), &kRateShaperStats},
    {"receiveBitRateAvailable", Kind::kLong, offsetof(TesmoRoomStats, receiveBitRateAvailable), nullptr},
    {"receiveBitRateTotal", Kind::kLong, offsetof(TesmoRoomStats, receiveBitRateTotal), nullptr},
    {"reflectorId", Kind::kString, offsetof(TesmoRoomStats, reflectorId), nullptr},
    {"sendBitRateAvailable", Kind::kLong, offsetof(TesmoRoomStats, sendBitRateAvailable), nullptr},
    {"sendBitRateTotal", Kind::kLong, offsetof(TesmoRoomStats, sendBitRateTotal), nullptr},
    {"staticSources", Kind::kInt, offsetof(TesmoRoomStats, staticSources), nullptr},
    {"transportInformation", Kind::kList, offsetof(TesmoRoomStats, transportInformation), &kMediaConnectionTransportInfo},
};
// A room serves both as the record TesmoRoomStatsToJava_ and TesmoRoomStatsFromJava_ work on and
// as a list element of the user's statistics, so it needs the vector operations.
constexpr Class kRoomStats = TESMO_JNI_STATS_PLAIN(TesmoRoomStats, kRoomStatsFields);

// Calls and rooms are described by the same class, so a new room statistic shows up in both lists.
constexpr Field kUserStatsFields[] = {
    {"callStats", Kind::kList, offsetof(TesmoUserStats, callStats), &kRoomStats},
    {"host", Kind::kString, offsetof(TesmoUserStats, host), nullptr},
    {"id", Kind::kString, offsetof(TesmoUserStats, id), nullptr},
    {"port", Kind::kInt, offsetof(TesmoUserStats, port), nullptr},
    {"roomStats", Kind::kList, offsetof(TesmoUserStats, roomStats), &kRoomStats},
    {"serviceType", Kind::kString, offsetof(TesmoUserStats, serviceType), nullptr},
};
constexpr Class kUserStats = TESMO_JNI_STATS_PLAIN(TesmoUserStats, kUserStatsFields);

// Used for cameras, monitors and window shares of the endpoint. Its two stream lists hold
// different record types, so their nested classes must not be exchanged: the offsets within an
// element would no longer fit.
constexpr Field kLocalVideoSourceStatsFields[] = {
    {"format", Kind::kEnum, offsetof(TesmoLocalVideoSourceStats, format), nullptr},
    {"frameIntervalMeasured", Kind::kLong, offsetof(TesmoLocalVideoSourceStats, frameIntervalMeasured), nullptr},
    {"frameIntervalSet", Kind::kLong, offsetof(TesmoLocalVideoSourceStats, frameIntervalSet), nullptr},
    {"height", Kind::kLong32, offsetof(TesmoLocalVideoSourceStats, height), nullptr},
    {"id", Kind::kString, offsetof(TesmoLocalVideoSourceStats, id), nullptr},
    {"localRendererStreams", Kind::kList, offsetof(TesmoLocalVideoSourceStats, localRendererStreams), &kLocalRendererStreamStats},
    {"name", Kind::kString, offsetof(TesmoLocalVideoSourceStats, name), nullptr},
    {"remoteRendererStreams", Kind::kList, offsetof(TesmoLocalVideoSourceStats, remoteRendererStreams), &kRemoteRendererStreamStats},
    {"totalFrames", Kind::kInt, offsetof(TesmoLocalVideoSourceStats, totalFrames), nullptr},
    {"width", Kind::kLong32, offsetof(TesmoLocalVideoSourceStats, width), nullptr},
};
constexpr Class kLocalVideoSourceStats = TESMO_JNI_STATS_PLAIN(TesmoLocalVideoSourceStats, kLocalVideoSourceStatsFields);

// Holds streams to local speakers and to remote ones, each list with its own element class; the
// local one is shared with remote microphones.
constexpr Field kLocalMicrophoneStatsFields[] = {
    {"aecEchoCoupling", Kind::kInt, offsetof(TesmoLocalMicrophoneStats, aecEchoCoupling), nullptr},
    {"agcAverageGain", Kind::kInt, offsetof(TesmoLocalMicrophoneStats, agcAverageGain), nullptr},
    {"bitsPerSample", Kind::kInt, offsetof(TesmoLocalMicrophoneStats, bitsPerSample), nullptr},
    {"format", Kind::kEnum, offsetof(TesmoLocalMicrophoneStats, format), nullptr},
    {"id", Kind::kString, offsetof(TesmoLocalMicrophoneStats, id), nullptr},
    {"localSpeakerStreams", Kind::kList, offsetof(TesmoLocalMicrophoneStats, localSpeakerStreams), &kLocalSpeakerStreamStats},
    {"name", Kind::kString, offsetof(TesmoLocalMicrophoneStats, name), nullptr},
    {"noiseSuppressionSnr", Kind::kInt, offsetof(TesmoLocalMicrophoneStats, noiseSuppressionSnr), nullptr},
    {"numberOfChannels", Kind::kInt, offsetof(TesmoLocalMicrophoneStats, numberOfChannels), nullptr},
    {"remoteSpeakerStreams", Kind::kList, offsetof(TesmoLocalMicrophoneStats, remoteSpeakerStreams), &kRemoteSpeakerStreamStats},
    {"sampleRateMeasured", Kind::kInt, offsetof(TesmoLocalMicrophoneStats, sampleRateMeasured), nullptr},
    {"sampleRateSet", Kind::kInt, offsetof(TesmoLocalMicrophoneStats, sampleRateSet), nullptr},
};
constexpr Class kLocalMicrophoneStats = TESMO_JNI_STATS_PLAIN(TesmoLocalMicrophoneStats, kLocalMicrophoneStatsFields);

// totalFrames and totalPixels are Java ints, so a count from 2,147,483,648 upwards shows as a
// negative number there, whereas width and height stay positive in a long.
constexpr Field kLocalRendererStatsFields[] = {
    {"format", Kind::kEnum, offsetof(TesmoLocalRendererStats, format), nullptr},
    {"frameIntervalMeasured", Kind::kLong, offsetof(TesmoLocalRendererStats, frameIntervalMeasured), nullptr},
    {"frameIntervalSet", Kind::kLong, offsetof(TesmoLocalRendererStats, frameIntervalSet), nullptr},
    {"height", Kind::kLong32, offsetof(TesmoLocalRendererStats, height), nullptr},
    {"id", Kind::kString, offsetof(TesmoLocalRendererStats, id), nullptr},
    {"name", Kind::kString, offsetof(TesmoLocalRendererStats, name), nullptr},
    {"totalFrames", Kind::kInt, offsetof(TesmoLocalRendererStats, totalFrames), nullptr},
    {"totalPixels", Kind::kInt, offsetof(TesmoLocalRendererStats, totalPixels), nullptr},
    {"width", Kind::kLong32, offsetof(TesmoLocalRendererStats, width), nullptr},
};
constexpr Class kLocalRendererStats = TESMO_JNI_STATS_PLAIN(TesmoLocalRendererStats, kLocalRendererStatsFields);

// A flat record without lists, so converting it does not recurse.
constexpr Field kLocalSpeakerStatsFields[] = {
    {"bitsPerSample", Kind::kInt, offsetof(TesmoLocalSpeakerStats, bitsPerSample), nullptr},
    {"format", Kind::kEnum, offsetof(TesmoLocalSpeakerStats, format), nullptr},
    {"id", Kind::kString, offsetof(TesmoLocalSpeakerStats, id), nullptr},
    {"name", Kind::kString, offsetof(TesmoLocalSpeakerStats, name), nullptr},
    {"numberOfChannels", Kind::kInt, offsetof(TesmoLocalSpeakerStats, numberOfChannels), nullptr},
    {"sampleRateMeasured", Kind::kInt, offsetof(TesmoLocalSpeakerStats, sampleRateMeasured), nullptr},
    {"sampleRateSet", Kind::kInt, offsetof(TesmoLocalSpeakerStats, sampleRateSet), nullptr},
};
constexpr Class kLocalSpeakerStats = TESMO_JNI_STATS_PLAIN(TesmoLocalSpeakerStats, kLocalSpeakerStatsFields);

constexpr Field kNetworkInterfaceStatsFields[] = {
    {"isUp", Kind::kBool, offsetof(TesmoNetworkInterfaceStats, isUp), nullptr},
    {"name", Kind::kString, offsetof(TesmoNetworkInterfaceStats, name), nullptr},
    {"type", Kind::kString, offsetof(TesmoNetworkInterfaceStats, type), nullptr},
};
// Uses the general macro directly, because this type's constructor needs the adapter defined
// above.
constexpr Class kNetworkInterfaceStats = TESMO_JNI_STATS_CLASS(TesmoNetworkInterfaceStats, kNetworkInterfaceStatsFields, ConstructNetworkInterfaceStats);

// The root of the tree. Cameras, monitors and window shares share one element class, and the users
// lead on to the rooms and their participants. GetStatsNative takes this record to Java, and no
// function here reads it back.
constexpr Field kEndpointStatsFields[] = {
    {"applicationTag", Kind::kString, offsetof(TesmoEndpointStats, applicationTag), nullptr},
    {"buildTag", Kind::kString, offsetof(TesmoEndpointStats, buildTag), nullptr},
    {"id", Kind::kString, offsetof(TesmoEndpointStats, id), nullptr},
    {"libraryVersion", Kind::kString, offsetof(TesmoEndpointStats, libraryVersion), nullptr},
    {"localCameraStats", Kind::kList, offsetof(TesmoEndpointStats, localCameraStats), &kLocalVideoSourceStats},
    {"localMicrophoneStats", Kind::kList, offsetof(TesmoEndpointStats, localMicrophoneStats), &kLocalMicrophoneStats},
    {"localMonitorStats", Kind::kList, offsetof(TesmoEndpointStats, localMonitorStats), &kLocalVideoSourceStats},
    {"localRendererStats", Kind::kList, offsetof(TesmoEndpointStats, localRendererStats), &kLocalRendererStats},
    {"localSpeakerStats", Kind::kList, offsetof(TesmoEndpointStats, localSpeakerStats), &kLocalSpeakerStats},
    {"localWindowShareStats", Kind::kList, offsetof(TesmoEndpointStats, localWindowShareStats), &kLocalVideoSourceStats},
    {"networkInterfaceStats", Kind::kList, offsetof(TesmoEndpointStats, networkInterfaceStats), &kNetworkInterfaceStats},
    {"osName", Kind::kString, offsetof(TesmoEndpointStats, osName), nullptr},
    {"osVersion", Kind::kString, offsetof(TesmoEndpointStats, osVersion), nullptr},
    {"processorBrand", Kind::kString, offsetof(TesmoEndpointStats, processorBrand), nullptr},
    {"processorLogicalCores", Kind::kInt, offsetof(TesmoEndpointStats, processorLogicalCores), nullptr},
    {"processorModel", Kind::kString, offsetof(TesmoEndpointStats, processorModel), nullptr},
    {"processorPhysicalCores", Kind::kInt, offsetof(TesmoEndpointStats, processorPhysicalCores), nullptr},
    {"processorSpeed", Kind::kInt, offsetof(TesmoEndpointStats, processorSpeed), nullptr},
    {"timeStamp", Kind::kString, offsetof(TesmoEndpointStats, timeStamp), nullptr},
    {"userStats", Kind::kList, offsetof(TesmoEndpointStats, userStats), &kUserStats},
};
// No list holds an endpoint record, so the vector operations stay null. The two lambdas only
// restore the type from the void pointer.
constexpr Class kEndpointStats = TESMO_JNI_STATS_SINGLE(
    TesmoEndpointStats, kEndpointStatsFields, [](void *r, ZelAllocator *a) { TesmoEndpointStatsConstruct(static_cast<TesmoEndpointStats *>(r), a); },
    [](void *r) { TesmoEndpointStatsDestruct(static_cast<TesmoEndpointStats *>(r)); });

// A reference to the member at a byte offset. T must be the type the member really has, as the
// cast hides a mismatch from the compiler; the kind in the table is what guarantees it.
template <class T>
T &At(void *record, size_t offset)
{
    return *reinterpret_cast<T *>(static_cast<char *>(record) + offset);
}

// Chosen by overload when the record is const, so the walk towards Java cannot write to the
// library's record.
template <class T>
const T &At(const void *record, size_t offset)
{
    return *reinterpret_cast<const T *>(static_cast<const char *>(record) + offset);
}

// The JNI descriptor under which the Java field must be declared. Kinds that differ only on the C
// side share one: kInt and kInt64 are both a Java int, kLong and kLong32 both a Java long.
const char *SignatureOf(const Field &f)
{
    // There is no default branch, so a compiler that warns about unhandled enum values can point
    // here when a kind is added.
    switch (f.kind) {
    case Kind::kString: return kTesmoJniStringSignature;
    case Kind::kInt:
    case Kind::kInt64: return "I";
    case Kind::kLong:
    case Kind::kLong32: return "J";
    case Kind::kBool: return "Z";
    case Kind::kEnum: return kFormatSignature;
    case Kind::kRecord: return f.nested->signature;
    case Kind::kList: return kTesmoJniListSignature;
    }
    // Reached only by a value outside the enum; the cases above cover each named kind.
    return "";
}

// Finds the Java field by name and type, anew on each call. A null result means the class has no
// such field, and both walkers then skip that row and carry on, so a mismatch with the Java class
// costs one field and not the whole conversion.
jfieldID FieldOf(JNIEnv *env, jclass cls, const Field &f)
{
    jfieldID id = env->GetFieldID(cls, f.name, SignatureOf(f));
    // A failed GetFieldID leaves an exception pending, and most JNI functions must not be called
    // until it is cleared.
    if (id == nullptr) TesmoJniClearException(env, f.name);
    return id;
}

// ---- To Java ----

jobject NewJava(JNIEnv *env, const Class &c, const void *record);

// A new java.util.ArrayList of one new object per record of the vector, in order.
jobject ListToJava(JNIEnv *env, const Class &element, const void *vector)
{
    jclass cls = env->FindClass("java/util/ArrayList");
    if (cls == nullptr) {
        TesmoJniClearException(env, "java/util/ArrayList");
        return nullptr;
    }
    jmethodID init = env->GetMethodID(cls, "<init>", "()V"), add = env->GetMethodID(cls, "add", "(Ljava/lang/Object;)Z");
    // The list is made only when both methods were found; the single test below then covers a
    // failed lookup as well as a failed allocation.
    jobject list = init != nullptr && add != nullptr ? env->NewObject(cls, init) : nullptr;
    // The method IDs stay usable without this reference, because the VM does not unload a core
    // class such as ArrayList.
    env->DeleteLocalRef(cls);
    if (list == nullptr) {
        TesmoJniClearException(env, "ArrayList");
        return nullptr;
    }
    // The count and the element's address both come from the class's function pointers, which is
    // how one loop serves each record type.
    const size_t n = element.vectorSize(vector);
    for (size_t i = 0; i < n; ++i) {
        jobject o = NewJava(env, element, element.vectorAt(vector, i));
        // An element the VM could not create is left out, so the Java list may be shorter than the
        // vector and positions after it move up by one.
        if (o == nullptr) continue;
        env->CallBooleanMethod(list, add, o);
        TesmoJniClearException(env, "ArrayList.add");
        // Released on each pass, so the number of live local references does not grow with the
        // length of the list. The VM's table of them is limited.
        env->DeleteLocalRef(o);
    }
    return list;
}

// Takes over the value: after it has been stored, the local reference is deleted, so the caller
// must not use it again. That lets ToJava create and pass a value in one expression.
void SetObject(JNIEnv *env, jobject target, jfieldID id, jobject value)
{
    // A value the VM could not make leaves the field as its constructor set it.
    if (value == nullptr) return;
    env->SetObjectField(target, id, value);
    env->DeleteLocalRef(value);
}

// Sets every field of the target (an object of the class) from the record, in table order.
void ToJava(JNIEnv *env, const Class &c, const void *record, jobject target)
{
    // The target is not checked against this class. NewJava passes an object it has just made, and
    // the room and user natives come here only after FromJava has accepted the same object.
    jclass cls = c.javaClass();
    for (size_t i = 0; i < c.count; ++i) {
        const Field &f = c.fields[i];
        jfieldID id = FieldOf(env, cls, f);
        // The Java field keeps the value it had.
        if (id == nullptr) continue;
        switch (f.kind) {
        case Kind::kString: SetObject(env, target, id, TesmoJniZelString(env, &At<ZelString>(record, f.offset))); break;
        // The bits are kept and the sign changes: 3,000,000,000 reaches Java as -1,294,967,296,
        // from which Integer.toUnsignedLong recovers the count.
        case Kind::kInt: env->SetIntField(target, id, static_cast<jint>(At<ZelUint32>(record, f.offset))); break;
        // The same holds one size up: a number from 2^63 upwards turns negative.
        case Kind::kLong: env->SetLongField(target, id, static_cast<jlong>(At<ZelUint64>(record, f.offset))); break;
        // Reading as unsigned before widening matters: 4,294,967,295 stays that number in the
        // long, where a signed read would give -1.
        case Kind::kLong32: env->SetLongField(target, id, static_cast<jlong>(At<ZelUint32>(record, f.offset))); break;
        case Kind::kInt64:
            // The inner cast drops the upper 32 bits and the outer one reads the rest as signed,
            // so a value below 2^31 crosses unchanged.
            env->SetIntField(target, id, static_cast<jint>(static_cast<ZelUint32>(At<ZelUint64>(record, f.offset))));
            break;
        case Kind::kBool: env->SetBooleanField(target, id, At<ZelBool>(record, f.offset) ? JNI_TRUE : JNI_FALSE); break;
        case Kind::kEnum: SetObject(env, target, id, TesmoMediaFormatToJava_(env, At<TesmoMediaFormat>(record, f.offset))); break;
        // The nested record lies inside its parent, so its address is simply the parent's plus the
        // offset. A new Java object replaces the one the field held.
        case Kind::kRecord: SetObject(env, target, id, NewJava(env, *f.nested, static_cast<const char *>(record) + f.offset)); break;
        // The field receives a new list instead of having its old one extended. Elements Java had
        // in the old list survive only because FromJava copied them into the vector beforehand.
        case Kind::kList: SetObject(env, target, id, ListToJava(env, *f.nested, static_cast<const char *>(record) + f.offset)); break;
        }
    }
}

// Creates an object and fills it from the record, recursing through ToJava. The Java class needs a
// constructor without arguments. The caller owns the local reference returned; null means the
// object could not be made, with the exception cleared.
jobject NewJava(JNIEnv *env, const Class &c, const void *record)
{
    jclass cls = c.javaClass();
    // Each step runs only if the one before succeeded, so a null class or method ID is not handed
    // to the VM, and one test below handles the three failures.
    jmethodID init = cls != nullptr ? env->GetMethodID(cls, "<init>", "()V") : nullptr;
    jobject o = init != nullptr ? env->NewObject(cls, init) : nullptr;
    if (o == nullptr) {
        TesmoJniClearException(env, c.name);
        return nullptr;
    }
    // A row that fails is skipped inside ToJava, so the object is returned even when some of its
    // fields keep their constructor's values.
    ToJava(env, c, record, o);
    return o;
}

// ---- From Java ----

bool FromJava(JNIEnv *env, jobject source, const Class &c, void *record);

// Whether the object is one of the class: anything else (null included) is left out with a
// line saying where.
bool Belongs(JNIEnv *env, jobject o, jclass cls, const char *className, const char *where)
{
    // The null test is needed because IsInstanceOf answers true for a null object. An object of a
    // subclass is accepted.
    if (o != nullptr && cls != nullptr && env->IsInstanceOf(o, cls)) return true;
    ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s: %s %s skipped", where, o == nullptr ? "a null" : "a foreign object for", className);
    return false;
}

// Every element of the list that is an object of the element class read into a record of its
// own and a copy appended to the vector; an element the vector cannot take is dropped.
void ListFromJava(JNIEnv *env, jobject list, const Class &element, void *vector, const char *where)
{
    // The methods are looked up on the class of the actual object, so a list of another kind than
    // ArrayList works as well.
    jclass cls = env->GetObjectClass(list);
    jmethodID get = env->GetMethodID(cls, "get", "(I)Ljava/lang/Object;"), size = env->GetMethodID(cls, "size", "()I");
    env->DeleteLocalRef(cls);
    if (get == nullptr || size == nullptr) {
        TesmoJniClearException(env, where);
        return;
    }
    // The size is read once, before the loop. If the list shrinks meanwhile, from five elements to
    // three say, get(3) throws, the loop ends and the three elements already read are kept.
    const jint n = env->CallIntMethod(list, size);
    // The returned number means nothing when the call threw, so the exception is tested before the
    // number is used.
    if (TesmoJniClearException(env, where)) return;
    jclass elementClass = element.javaClass();
    for (jint i = 0; i < n; ++i) {
        jobject o = env->CallObjectMethod(list, get, i);
        if (TesmoJniClearException(env, where)) break;
        if (Belongs(env, o, elementClass, element.name, where)) {
            // Raw storage, aligned for any ordinary type, in which a record of the element class
            // is built; the static_assert below AllFit keeps records within its size. Each nested
            // list adds another such buffer to the stack. Reading a user down to a renderer stream
            // passes through room, participant, camera and stream, so four buffers of 512 bytes
            // are live at once.
            alignas(std::max_align_t) unsigned char room[kRecordRoom];
            element.construct(room, TesmoJniAllocator());
            // The result can be ignored, since Belongs has already accepted the object. The call
            // fills the record and, through the element's own lists, whatever lies beneath it.
            FromJava(env, o, element, room);
            if (!element.pushBack(vector, room))
                ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s: element %d dropped, no memory", where, static_cast<int>(i));
            // The vector holds a copy, so the local record is destroyed whether or not the append
            // succeeded. Without this its strings and nested vectors would leak on each element.
            element.destruct(room);
        }
        // Runs for skipped elements too, so a long list with foreign objects does not pile up
        // local references.
        TesmoJniDelete(env, o);
    }
}

// Reads every field of an object of the class into the constructed record, in table order.
bool FromJava(JNIEnv *env, jobject source, const Class &c, void *record)
{
    jclass cls = c.javaClass();
    // On false the record has not been touched and is still as constructed, and the caller has to
    // destruct it all the same.
    if (!Belongs(env, source, cls, c.name, c.name)) return false;
    for (size_t i = 0; i < c.count; ++i) {
        const Field &f = c.fields[i];
        jfieldID id = FieldOf(env, cls, f);
        // A field the Java class lacks leaves the record's member at its constructed value.
        if (id == nullptr) continue;
        switch (f.kind) {
        case Kind::kString: {
            auto s = static_cast<jstring>(env->GetObjectField(source, id));
            if (s == nullptr) {
                // The record keeps the text it had; a null does not stop the remaining fields from
                // being read.
                ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s.%s: a null text skipped", c.name, f.name);
                break;
            }
            TesmoJniText text(env, s);
            // ok() is tested first, so a text whose storage was refused is not assigned. The
            // length is passed along, which saves the library from measuring the text. Either
            // failure costs this one field.
            if (!text.ok() ||
                ZelStringAssignCStrLen(&At<ZelString>(record, f.offset), text.c_str(), static_cast<ZelUint>(text.size())) == nullptr)
                ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s.%s: text dropped, no memory", c.name, f.name);
            env->DeleteLocalRef(s);
            break;
        }
        // Undoes the sign change made on the way out: -1,294,967,296 becomes 3,000,000,000 again.
        case Kind::kInt: At<ZelUint32>(record, f.offset) = static_cast<ZelUint32>(env->GetIntField(source, id)); break;
        case Kind::kLong: At<ZelUint64>(record, f.offset) = static_cast<ZelUint64>(env->GetLongField(source, id)); break;
        // Keeps the low 32 bits, which returns any value ToJava wrote unchanged. A larger long set
        // by Java is cut: 4,294,967,296 becomes 0.
        case Kind::kLong32: At<ZelUint32>(record, f.offset) = static_cast<ZelUint32>(env->GetLongField(source, id)); break;
        // Going through the unsigned type first fills the upper half with zeros, so a Java int of
        // -1 becomes 4,294,967,295 and not the largest 64-bit number. Upper bits dropped on the
        // way to Java do not come back.
        case Kind::kInt64: At<ZelUint64>(record, f.offset) = static_cast<ZelUint32>(env->GetIntField(source, id)); break;
        case Kind::kBool: At<ZelBool>(record, f.offset) = env->GetBooleanField(source, id) != JNI_FALSE; break;
        case Kind::kEnum: {
            jobject constant = env->GetObjectField(source, id);
            // Only a placeholder: it is copied into the record solely when the conversion reports
            // success.
            int value = 0;
            // A name no format has leaves the record's format as it was.
            if (Belongs(env, constant, TesmoJniGetClassTesmoMediaFormat(), "TesmoMediaFormat", f.name) &&
                TesmoMediaFormatFromJava_(env, constant, &value))
                At<TesmoMediaFormat>(record, f.offset) = static_cast<TesmoMediaFormat>(value);
            TesmoJniDelete(env, constant);
            break;
        }
        case Kind::kRecord: {
            jobject nested = env->GetObjectField(source, id);
            // Tested here with the field's name, so that the log says which field was null or
            // foreign; FromJava's own test would name just the class. The nested record needs no
            // construct call, since it was prepared together with its parent.
            if (Belongs(env, nested, f.nested->javaClass(), f.nested->name, f.name))
                FromJava(env, nested, *f.nested, static_cast<char *>(record) + f.offset);
            TesmoJniDelete(env, nested);
            break;
        }
        case Kind::kList: {
            jobject list = env->GetObjectField(source, id);
            // A null test is enough, because the lookup already required the Java field to be
            // declared with the list type. What the list contains is checked element by element in
            // ListFromJava.
            if (list == nullptr) ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s.%s: a null list skipped", c.name, f.name);
            else ListFromJava(env, list, *f.nested, static_cast<char *>(record) + f.offset, f.name);
            TesmoJniDelete(env, list);
            break;
        }
        }
    }
    // True says that the object was of the right class, not that each field could be read; skipped
    // fields show up in the log alone.
    return true;
}

// Evaluated by the compiler, so a record that outgrows the buffer stops the build instead of
// overrunning the stack at run time.
template <size_t N>
constexpr bool AllFit(const std::array<const Class *, N> &classes)
{
    for (const Class *c : classes)
        if (c->size > kRecordRoom) return false;
    return true;
}
// The list is kept by hand: a class added to the tree must be added here and the 19 raised, or its
// size goes unchecked. A number larger than the list leaves null pointers at the end, which the
// constant evaluation rejects, and a smaller one does not compile either.
static_assert(AllFit(std::array<const Class *, 19>{
                  &kLocalRendererStreamStats, &kLocalSpeakerStreamStats, &kRemoteRendererStreamStats, &kRemoteSpeakerStreamStats,
                  &kBandwidthSummaryStats, &kRateShaperStats, &kParticipantGenerationStats, &kMediaConnectionTransportInfo,
                  &kRemoteVideoSourceStats, &kRemoteMicrophoneStats, &kParticipantStats, &kRoomStats, &kUserStats,
                  &kLocalVideoSourceStats, &kLocalMicrophoneStats, &kLocalRendererStats, &kLocalSpeakerStats,
                  &kNetworkInterfaceStats, &kEndpointStats}),
              "a record of the tree is larger than the room kept for one list element");

// Striped by the endpoint's object: calls on one endpoint always meet at one lock.
constexpr size_t kStripes = 64;
// A fixed set shared by the whole process, so no mutex has to be created or destroyed with an
// endpoint. Two endpoints may fall on the same stripe and then merely wait for each other. Code
// holding one stripe must not lock a second endpoint's, since it could be the same mutex, and
// std::mutex is not recursive.
std::array<std::mutex, kStripes> gStatsMutexes;

} // namespace

// Picks the lock from the address of the endpoint object and not from that of the handle, so
// different handles to one endpoint still get the same mutex.
std::mutex &TesmoJniEndpointStatsMutex_(const ZelSharedPtr *endpoint)
{
    const auto key = reinterpret_cast<uintptr_t>(ZelSharedPtrGet(endpoint));
    // Dropping the low four bits spreads the objects better. With 16-byte alignment and a hash
    // that returns the number itself, unshifted addresses would reach only stripes 0, 16, 32 and
    // 48. Shifted, 0x1000 gives 256 and stripe 0, and the neighbour 0x1010 gives 257 and stripe 1.
    return gStatsMutexes[std::hash<uintptr_t>{}(key >> 4) % kStripes];
}

// Returns a new object, or null when the VM could not make it. The record must stay unchanged
// during the call, which GetStatsNative ensures with its lock.
jobject TesmoEndpointStatsToJava_(JNIEnv *env, const TesmoEndpointStats *stats) { return NewJava(env, kEndpointStats, stats); }

// Fills an object Java already has and does not check its class, so the caller must have done
// that, as the room's native does through TesmoRoomStatsFromJava_.
void TesmoRoomStatsToJava_(JNIEnv *env, const TesmoRoomStats *stats, jobject target) { ToJava(env, kRoomStats, stats, target); }

// The counterpart for a user, with the same condition on the target.
void TesmoUserStatsToJava_(JNIEnv *env, const TesmoUserStats *stats, jobject target) { ToJava(env, kUserStats, stats, target); }

// The record must be constructed beforehand. Elements are appended to its vectors, so a record
// that already holds some keeps them in front.
bool TesmoRoomStatsFromJava_(JNIEnv *env, jobject source, TesmoRoomStats *stats) { return FromJava(env, source, kRoomStats, stats); }

// Works as the room's version does, going one level deeper because the user's lists hold whole
// rooms.
bool TesmoUserStatsFromJava_(JNIEnv *env, jobject source, TesmoUserStats *stats) { return FromJava(env, source, kUserStats, stats); }

extern "C" {

// The endpoint's kept record is rebuilt and converted under the endpoint's statistics lock.
JNIEXPORT jobject JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_GetStatsNative(JNIEnv *env, jobject, jlong pointer)
{
    const ZelSharedPtr *endpoint = TesmoJniHandle(pointer);
    // The record belongs to the endpoint and not to this call, so a second caller could rebuild it
    // while it is being walked. The guard is released only after the return value has been made,
    // and the Java object shares no memory with the record.
    std::lock_guard<std::mutex> lock(TesmoJniEndpointStatsMutex_(endpoint));
    return TesmoEndpointStatsToJava_(env, TesmoEndpointGetStats(endpoint));
}

// The given object's elements are read first and come back ahead of the room's own; a null or
// foreign object is not filled (false).
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_GetStatsNative(JNIEnv *env, jobject, jlong pointer, jobject target)
{
    TesmoRoomStats stats;
    TesmoRoomStatsConstruct(&stats, TesmoJniAllocator());
    // Both the class check and the read happen here. If the target already holds two participants
    // and the library reports three, the list comes back with five; a new object comes back with
    // the three alone.
    bool done = TesmoRoomStatsFromJava_(env, target, &stats);
    if (done) {
        // From here on the flag carries the library's answer, no longer that of the class check.
        done = TesmoRoomGetStats(TesmoJniHandle(pointer), &stats);
        // Written back whatever the library answered, so after a false the target has new lists
        // with the elements it came with and anything the library managed to add.
        TesmoRoomStatsToJava_(env, &stats, target);
    }
    // Reached on both paths, as there is no early return above; it frees the strings and vectors
    // that were read from Java.
    TesmoRoomStatsDestruct(&stats);
    return done ? JNI_TRUE : JNI_FALSE;
}

// Follows the same steps as the room's native: read the target, let the library add, write back.
// The record is local to the call, so the endpoint's statistics lock is not taken here.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_GetStatsNative(JNIEnv *env, jobject, jlong pointer, jobject target)
{
    TesmoUserStats stats;
    TesmoUserStatsConstruct(&stats, TesmoJniAllocator());
    bool done = TesmoUserStatsFromJava_(env, target, &stats);
    // With a null or foreign target the library is not asked at all, and the object is left as it
    // was.
    if (done) {
        done = TesmoUserGetStats(TesmoJniHandle(pointer), &stats);
        TesmoUserStatsToJava_(env, &stats, target);
    }
    TesmoUserStatsDestruct(&stats);
    return done ? JNI_TRUE : JNI_FALSE;
}

} // extern "C"
