// The statistics records, their vectors and their JSON form. Each record is described once, by
// the list of its fields in declared order; construction, copy, assignment, destruction and the
// JSON writer walk that list, so that no field can be forgotten by one of them.
#include "TesmoClient/Internal/TesmoStats.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "TesmoClient/Internal/TesmoRecordFields.h"
#include "Utils/ZelVectorImpl.h"

// A media format starts as "none".
template <> struct tesmo::fields::InitialValue<TesmoMediaFormat> {
    // The enumerator is not the zero value: the name table below puts TESMO_MEDIAFORMAT_IN16 at 0
    // and TESMO_MEDIAFORMAT_NULL at 2. A format that merely started zeroed would therefore be
    // written as a real audio format.
    static constexpr TesmoMediaFormat value = TESMO_MEDIAFORMAT_NULL;
};

namespace {

using namespace tesmo::fields;

// ---- The JSON form ----

constexpr const char *kFormats[] = {
    "TESMO_MEDIAFORMAT_IN16", "TESMO_MEDIAFORMAT_FL32", "TESMO_MEDIAFORMAT_NULL", "TESMO_MEDIAFORMAT_WPCM",
    "TESMO_MEDIAFORMAT_I420", "TESMO_MEDIAFORMAT_YU12", "TESMO_MEDIAFORMAT_YUYV", "TESMO_MEDIAFORMAT_YUY2",
    "TESMO_MEDIAFORMAT_yuvs", "TESMO_MEDIAFORMAT_2vuy", "TESMO_MEDIAFORMAT_UYVY", "TESMO_MEDIAFORMAT_HDYC",
    "TESMO_MEDIAFORMAT_yuv2", "TESMO_MEDIAFORMAT_yuvu", "TESMO_MEDIAFORMAT_NV12", "TESMO_MEDIAFORMAT_NV21",
    "TESMO_MEDIAFORMAT_24BG", "TESMO_MEDIAFORMAT_raw",  "TESMO_MEDIAFORMAT_BGRA", "TESMO_MEDIAFORMAT_RGBA",
    "TESMO_MEDIAFORMAT_ARGB", "TESMO_MEDIAFORMAT_BYR1", "TESMO_MEDIAFORMAT_BYR2", "TESMO_MEDIAFORMAT_JPEG",
    "TESMO_MEDIAFORMAT_MJPG", "TESMO_MEDIAFORMAT_dmb1", "TESMO_MEDIAFORMAT_dvsd", "TESMO_MEDIAFORMAT_dvhd",
    "TESMO_MEDIAFORMAT_dvsl", "TESMO_MEDIAFORMAT_dv25", "TESMO_MEDIAFORMAT_dv50", "TESMO_MEDIAFORMAT_dvh1",
    "TESMO_MEDIAFORMAT_dv",   "TESMO_MEDIAFORMAT_M420", "TESMO_MEDIAFORMAT_420f", "TESMO_MEDIAFORMAT_420v",
    "TESMO_MEDIAFORMAT_Y8",
};
// The table is indexed by the enum's value, so its order must be that of the enum. This check only
// ties the lengths together: 37 names for the values 0 to TESMO_MEDIAFORMAT_Y8, which is 36. Two
// names swapped by mistake would still compile and would be written for each other.
static_assert(std::size(kFormats) == TESMO_MEDIAFORMAT_Y8 + 1);

// Write and WriteAll call each other, once per level of nesting, so this one has to be declared
// before Write uses it.
template <class R> void WriteAll(const R &r, ZelJson *json, ZelAllocator *allocator);

// Adds one field to the object under its name, with the branch chosen at compile time from the
// field's type. ZelBool is tested ahead of the unsigned branch because std::is_unsigned also holds
// for bool, and a flag taken there would come out as a number instead of true or false. The
// allocator is used only by the branches that build an array or a nested object.
template <class M> void Write(const char *name, const M &m, ZelJson *json, ZelAllocator *allocator)
{
    if constexpr (std::is_same_v<M, ZelString>) {
        ZelJsonObjectAddString(json, name, ZelStringCStr(&m));
    } else if constexpr (std::is_same_v<M, TesmoMediaFormat>) {
        // Converting to unsigned lets one comparison cover both ends: a negative value becomes a
        // very large one and fails the bound below.
        const auto value = static_cast<unsigned>(m);
        // A value past the table gets no member at all, neither an empty string nor a number. With
        // 37 names, 36 is written as TESMO_MEDIAFORMAT_Y8 and 37 is left out.
        if (value < std::size(kFormats)) ZelJsonObjectAddString(json, name, kFormats[value]);
    } else if constexpr (std::is_same_v<M, ZelBool>) {
        ZelJsonObjectAddBool(json, name, m);
    } else if constexpr (std::is_same_v<M, ZelInt32>) {
        // Signed fields are widened as signed, so -5 stays -5. Sent through the unsigned branch it
        // would become a number near 2 to the 64th.
        ZelJsonObjectAddInt64(json, name, ZelInt64(m));
    } else if constexpr (std::is_unsigned_v<M>) {
        // Unsigned fields of each width share the 64-bit call, so a value such as 4294967297 keeps
        // its bits above the 32nd.
        ZelJsonObjectAddUint64(json, name, ZelUint64(m));
    } else if constexpr (IsVector<M>::value) {
        ZelJson array;
        // If the array cannot be made, only this member is missing; the caller goes on with the
        // record's remaining fields.
        if (ZelJsonConstructArray(&array, allocator) == nullptr) return;
        // An empty vector has begin equal to end, so the loop does not run and the member is
        // written as an empty array, not omitted.
        for (const auto *e = m.begin; e != m.end; ++e) {
            ZelJson element;
            // An element whose object cannot be made is passed over, so the array can be shorter
            // than the vector, and a position in it need not match the vector's index.
            if (ZelJsonConstructObject(&element, allocator) == nullptr) continue;
            // The recursion happens here: the element's own vectors and nested records are written
            // before the element joins the array.
            WriteAll(*e, &element, allocator);
            ZelJsonArrayAppend(&array, &element);
            ZelJsonDestruct(&element);
        }
        ZelJsonObjectAddMember(json, name, &array);
        ZelJsonDestruct(&array);
    } else {
        // The condition depends on M, so it is checked only for a type that reaches this branch. A
        // field of a kind that no branch handles stops the build instead of disappearing from the
        // output.
        static_assert(IsRecord<M>::value);
        ZelJson nested;
        if (ZelJsonConstructObject(&nested, allocator) == nullptr) return;
        WriteAll(m, &nested, allocator);
        // A record held by value becomes an object under the field's name, as bandwidthVideo does
        // inside a room. It is attached only once all its members have been added.
        ZelJsonObjectAddMember(json, name, &nested);
        ZelJsonDestruct(&nested);
    }
}

// The members go in alphabetically (by byte), whatever order the record declares them in.
template <class R> void WriteAll(const R &r, ZelJson *json, ZelAllocator *allocator)
{
    // The fields differ in type, so their descriptions cannot be put in one array and sorted.
    // Their names can, each with the field's position in the declared list, which is enough to
    // find the field again.
    struct Entry {
        const char *name;
        std::size_t index;
    };
    // The number of fields is known at compile time, so the sorted table is a fixed array and
    // needs no allocation.
    constexpr std::size_t n = std::tuple_size_v<decltype(Fields<R>::list())>;
    // Sorted once for each record type, on the first write of such a record, and then shared by
    // later calls; the language makes the initialization of a local static safe between threads.
    // TesmoNetworkInterfaceStats declares name, type, isUp, address, so its table holds the
    // positions 3, 2, 0, 1: address, isUp, name, type.
    static const auto order = [] {
        std::array<Entry, n> entries{};
        std::size_t i = 0;
        ForEachField<R>([&](auto f) { entries[i] = {f.name, i}, ++i; });
        // The comparison is of bytes, with no regard to locale: codecFir, codecIFrames,
        // codecLayers, codecNacks, codecName. Member names within one record are distinct, so
        // there are no ties for the sort to settle.
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return std::strcmp(a.name, b.name) < 0; });
        return entries;
    }();
    for (const Entry &e : order) {
        // The count restarts for each entry, and the whole field list is walked again to find the
        // one at that position. A record of 20 fields thus takes 400 visits, of which 20 write
        // something. The positions agree with the table because both come from ForEachField.
        std::size_t i = 0;
        ForEachField<R>([&](auto f) {
            // The increment sits inside the comparison so that it happens for each field visited,
            // matching or not. Moved into the taken branch, the count would stay at 0 and only the
            // first declared field could ever match.
            if (i++ == e.index) Write(f.name, r.*f.member, json, allocator);
        });
    }
}

} // namespace

// These sixteen types are the ones given a vector, and the same sixteen appear in the table
// definitions further down; a new record kept in a vector has to be added to both lists. The
// endpoint record is the root of the tree and is not among them, nor are the bandwidth and rate
// shaper records, which a room holds by value.
TESMO_VECTOR_OF(TesmoNetworkInterfaceStats)
TESMO_VECTOR_OF(TesmoLocalRendererStreamStats)
TESMO_VECTOR_OF(TesmoRemoteRendererStreamStats)
TESMO_VECTOR_OF(TesmoLocalSpeakerStreamStats)
TESMO_VECTOR_OF(TesmoRemoteSpeakerStreamStats)
TESMO_VECTOR_OF(TesmoParticipantGenerationStats)
TESMO_VECTOR_OF(TesmoMediaConnectionTransportInfo)
TESMO_VECTOR_OF(TesmoLocalSpeakerStats)
TESMO_VECTOR_OF(TesmoLocalRendererStats)
TESMO_VECTOR_OF(TesmoRemoteVideoSourceStats)
TESMO_VECTOR_OF(TesmoRemoteMicrophoneStats)
TESMO_VECTOR_OF(TesmoLocalVideoSourceStats)
TESMO_VECTOR_OF(TesmoLocalMicrophoneStats)
TESMO_VECTOR_OF(TesmoParticipantStats)
TESMO_VECTOR_OF(TesmoRoomStats)
TESMO_VECTOR_OF(TesmoUserStats)

#define F(m) TESMO_FIELD(R, m)

TESMO_FIELDS(TesmoNetworkInterfaceStats, F(name), F(type), F(isUp), F(address))
TESMO_FIELDS(TesmoLocalRendererStreamStats, F(name), F(id), F(width), F(height), F(bufferSize), F(bufferDropped))
TESMO_FIELDS(TesmoRemoteRendererStreamStats, F(name), F(width), F(height), F(fps), F(fpsInput), F(fpsSent), F(framesDropped),
             F(lastWidth), F(lastHeight), F(codecName), F(codecIFrames), F(codecFir), F(codecNacks), F(codecLayers),
             F(sendNetworkBitRate), F(sendNetworkRtt))
TESMO_FIELDS(TesmoLocalSpeakerStreamStats, F(name), F(sampleRate), F(bitsPerSample), F(numberOfChannels), F(format), F(delay),
             F(lowestThreshold), F(lowThreshold), F(highThreshold), F(highestThreshold), F(maxThreshold), F(played),
             F(underrun), F(overrun), F(lastPlayed), F(lastEnergy))
TESMO_FIELDS(TesmoRemoteSpeakerStreamStats, F(name), F(sampleRate), F(bitsPerSample), F(numberOfChannels), F(codecName),
             F(codecQualitySetting), F(codecDtx), F(sendNetworkBitRate), F(sendNetworkRtt))
TESMO_FIELDS(TesmoBandwidthSummaryStats, F(availableBandwidth), F(targetEncoderBitRate), F(actualEncoderBitRate),
             F(retransmitBitRate), F(totalTransmitBitRate), F(leakyBucketDelay))
TESMO_FIELDS(TesmoRateShaperStats, F(delayNormal), F(packetsNormal), F(dropNormal), F(delayRetransmit), F(packetsRetransmit))
TESMO_FIELDS(TesmoParticipantGenerationStats, F(name), F(id), F(cameraName), F(cameraId), F(width), F(height), F(frameInterval),
             F(pixelRate), F(enabled))
TESMO_FIELDS(TesmoMediaConnectionTransportInfo, F(connectionId), F(componentType), F(connectionType), F(internalLocalAddr),
             F(internalRemoteAddr), F(externalLocalAddr), F(externalRemoteAddr), F(interfaceName), F(interfaceType),
             F(addressType), F(transportPlugIn))
TESMO_FIELDS(TesmoLocalSpeakerStats, F(name), F(id), F(sampleRateSet), F(sampleRateMeasured), F(bitsPerSample),
             F(numberOfChannels), F(format))
TESMO_FIELDS(TesmoLocalRendererStats, F(name), F(id), F(width), F(height), F(frameIntervalSet), F(frameIntervalMeasured),
             F(totalFrames), F(totalPixels), F(format))
TESMO_FIELDS(TesmoRemoteVideoSourceStats, F(name), F(id), F(width), F(height), F(showState), F(maxStreamWidth),
             F(maxStreamHeight), F(maxStreamFrameRate), F(showWidth), F(showHeight), F(showFrameRate), F(showPixelRate),
             F(fpsDecoderInput), F(fpsDecoded), F(fpsRendered), F(codecName), F(codecIFrames), F(codecFir), F(codecNacks),
             F(codecLayers), F(receiveNetworkPacketsLost), F(receiveNetworkPacketsConcealed),
             F(receiveNetworkPacketsReordered), F(receiveNetworkBitRate), F(receiveNetworkRecoveredWithFec),
             F(localRendererStreams))
TESMO_FIELDS(TesmoRemoteMicrophoneStats, F(name), F(id), F(sampleRateSet), F(sampleRateMeasured), F(bitsPerSample),
             F(numberOfChannels), F(codecName), F(codecQualitySetting), F(codecDtx), F(receiveNetworkBitRate),
             F(receiveNetworkJitter), F(receiveNetworkDroppedPackets), F(receiveNetworkDelay), F(localSpeakerStreams))
TESMO_FIELDS(TesmoLocalVideoSourceStats, F(name), F(id), F(width), F(height), F(frameIntervalSet), F(frameIntervalMeasured),
             F(totalFrames), F(format), F(localRendererStreams), F(remoteRendererStreams))
TESMO_FIELDS(TesmoLocalMicrophoneStats, F(name), F(id), F(sampleRateSet), F(sampleRateMeasured), F(bitsPerSample),
             F(numberOfChannels), F(format), F(aecEchoCoupling), F(agcAverageGain), F(noiseSuppressionSnr),
             F(localSpeakerStreams), F(remoteSpeakerStreams))
TESMO_FIELDS(TesmoParticipantStats, F(name), F(id), F(userId), F(remoteCameraStats), F(remoteMicrophoneStats),
             F(remoteWindowShareStats))
TESMO_FIELDS(TesmoRoomStats, F(id), F(cpuUsage), F(maxEncodePixelRate), F(currentCpuEncodePixelRate),
             F(currentBandwidthEncodePixelRate), F(maxDecodePixelRate), F(currentCpuDecodePixelRate),
             F(currentBandwidthDecodePixelRate), F(sendBitRateTotal), F(sendBitRateAvailable), F(receiveBitRateTotal),
             F(receiveBitRateAvailable), F(maxVideoSources), F(staticSources), F(bandwidthAudio), F(bandwidthVideo),
             F(bandwidthApp), F(rateShaperAudio), F(rateShaperVideo), F(rateShaperApp), F(participantStats),
             F(participantGenerationStats), F(reflectorId), F(conferenceId), F(transportInformation))
TESMO_FIELDS(TesmoUserStats, F(id), F(serviceType), F(host), F(port), F(roomStats), F(callStats))
TESMO_FIELDS(TesmoEndpointStats, F(id), F(timeStamp), F(applicationTag), F(libraryVersion), F(buildTag), F(osName),
             F(osVersion), F(processorBrand), F(processorModel), F(processorSpeed), F(processorPhysicalCores),
             F(processorLogicalCores), F(networkInterfaceStats), F(userStats), F(localCameraStats), F(localMicrophoneStats),
             F(localSpeakerStats), F(localRendererStats), F(localWindowShareStats), F(localMonitorStats))

#undef F

// The statistics' vectors share the vector routines through a table of their element calls: none
// is on a hot path, and compiling the routines for each of sixteen record types took a third of
// this file's compile time.
extern "C" {
// These lines provide the C functions of each vector, such as ZelVector_TesmoUserStatsPushBack.
// Elements are handled through RecordTraits, not through the named functions defined below, so a
// step added to one of those functions does not become part of the vector's element calls by
// itself.
ZEL_VECTOR_DEFINE_TABLE(TesmoNetworkInterfaceStats, tesmo::fields::RecordTraits<TesmoNetworkInterfaceStats>, "TesmoClient/TesmoStats")
ZEL_VECTOR_DEFINE_TABLE(TesmoLocalRendererStreamStats, tesmo::fields::RecordTraits<TesmoLocalRendererStreamStats>, "TesmoClient/TesmoStats")
ZEL_VECTOR_DEFINE_TABLE(TesmoRemoteRendererStreamStats, tesmo::fields::RecordTraits<TesmoRemoteRendererStreamStats>, "TesmoClient/TesmoStats")
ZEL_VECTOR_DEFINE_TABLE(TesmoLocalSpeakerStreamStats, tesmo::fields::RecordTraits<TesmoLocalSpeakerStreamStats>, "TesmoClient/TesmoStats")
ZEL_VECTOR_DEFINE_TABLE(TesmoRemoteSpeakerStreamStats, tesmo::fields::RecordTraits<TesmoRemoteSpeakerStreamStats>, "TesmoClient/TesmoStats")
ZEL_VECTOR_DEFINE_TABLE(TesmoParticipantGenerationStats, tesmo::fields::RecordTraits<TesmoParticipantGenerationStats>, "TesmoClient/TesmoStats")
ZEL_VECTOR_DEFINE_TABLE(TesmoMediaConnectionTransportInfo, tesmo::fields::RecordTraits<TesmoMediaConnectionTransportInfo>, "TesmoClient/TesmoStats")
ZEL_VECTOR_DEFINE_TABLE(TesmoLocalSpeakerStats, tesmo::fields::RecordTraits<TesmoLocalSpeakerStats>, "TesmoClient/TesmoStats")
ZEL_VECTOR_DEFINE_TABLE(TesmoLocalRendererStats, tesmo::fields::RecordTraits<TesmoLocalRendererStats>, "TesmoClient/TesmoStats")
ZEL_VECTOR_DEFINE_TABLE(TesmoRemoteVideoSourceStats, tesmo::fields::RecordTraits<TesmoRemoteVideoSourceStats>, "TesmoClient/TesmoStats")
ZEL_VECTOR_DEFINE_TABLE(TesmoRemoteMicrophoneStats, tesmo::fields::RecordTraits<TesmoRemoteMicrophoneStats>, "TesmoClient/TesmoStats")
ZEL_VECTOR_DEFINE_TABLE(TesmoLocalVideoSourceStats, tesmo::fields::RecordTraits<TesmoLocalVideoSourceStats>, "TesmoClient/TesmoStats")
ZEL_VECTOR_DEFINE_TABLE(TesmoLocalMicrophoneStats, tesmo::fields::RecordTraits<TesmoLocalMicrophoneStats>, "TesmoClient/TesmoStats")
ZEL_VECTOR_DEFINE_TABLE(TesmoParticipantStats, tesmo::fields::RecordTraits<TesmoParticipantStats>, "TesmoClient/TesmoStats")
ZEL_VECTOR_DEFINE_TABLE(TesmoRoomStats, tesmo::fields::RecordTraits<TesmoRoomStats>, "TesmoClient/TesmoStats")
ZEL_VECTOR_DEFINE_TABLE(TesmoUserStats, tesmo::fields::RecordTraits<TesmoUserStats>, "TesmoClient/TesmoStats")
}

// Defines the four life cycle functions of a record as walks over its field list. Construct and
// ConstructCopy expect raw storage, and used on a live record they would lose the blocks it holds;
// Assign expects a target that is already constructed. The comma operator runs the walk first and
// then yields stats, so the pointer returned is the one passed in. Neither pointer is tested, so
// both must point to a record.
#define TESMO_STATS_DEFINE(T)                                                                  \
    T *T##Construct(T *stats, ZelAllocator *allocator) { return InitAll(*stats, allocator), stats; } \
    T *T##ConstructCopy(T *stats, const T *other) { return CopyAll(*stats, *other), stats; } \
    T *T##Assign(T *stats, const T *other) { return AssignAll(*stats, *other), stats; }       \
    void T##Destruct(T *stats) { DestroyAll(*stats); }

// These fourteen records need nothing beyond the walk. The three written out after them each
// differ in one function: one resets a field when destructed, one starts two fields at a special
// value, and one takes its first values as arguments.
TESMO_STATS_DEFINE(TesmoLocalRendererStreamStats)
TESMO_STATS_DEFINE(TesmoRemoteRendererStreamStats)
TESMO_STATS_DEFINE(TesmoLocalSpeakerStreamStats)
TESMO_STATS_DEFINE(TesmoRemoteSpeakerStreamStats)
TESMO_STATS_DEFINE(TesmoParticipantGenerationStats)
TESMO_STATS_DEFINE(TesmoLocalSpeakerStats)
TESMO_STATS_DEFINE(TesmoRemoteVideoSourceStats)
TESMO_STATS_DEFINE(TesmoRemoteMicrophoneStats)
TESMO_STATS_DEFINE(TesmoLocalVideoSourceStats)
TESMO_STATS_DEFINE(TesmoLocalMicrophoneStats)
TESMO_STATS_DEFINE(TesmoParticipantStats)
TESMO_STATS_DEFINE(TesmoRoomStats)
TESMO_STATS_DEFINE(TesmoUserStats)
TESMO_STATS_DEFINE(TesmoEndpointStats)

TesmoMediaConnectionTransportInfo *TesmoMediaConnectionTransportInfoConstruct(TesmoMediaConnectionTransportInfo *stats,
                                                                              ZelAllocator *allocator)
{
    return InitAll(*stats, allocator), stats;
}
TesmoMediaConnectionTransportInfo *TesmoMediaConnectionTransportInfoConstructCopy(TesmoMediaConnectionTransportInfo *stats,
                                                                                  const TesmoMediaConnectionTransportInfo *other)
{
    return CopyAll(*stats, *other), stats;
}
TesmoMediaConnectionTransportInfo *TesmoMediaConnectionTransportInfoAssign(TesmoMediaConnectionTransportInfo *stats,
                                                                           const TesmoMediaConnectionTransportInfo *other)
{
    return AssignAll(*stats, *other), stats;
}
void TesmoMediaConnectionTransportInfoDestruct(TesmoMediaConnectionTransportInfo *stats)
{
    DestroyAll(*stats);
    // The id is a plain integer, so it can still be written after the walk has released the other
    // fields. A record that held connection 9 reads 0 once destructed.
    stats->connectionId = 0;
}

// A renderer has measured no frame interval yet: the largest one stands for "none".
TesmoLocalRendererStats *TesmoLocalRendererStatsConstruct(TesmoLocalRendererStats *stats, ZelAllocator *allocator)
{
    // The walk has to come first: it gives each field its initial value and would overwrite the
    // intervals if they were set before it.
    InitAll(*stats, allocator);
    // This is 9223372036854775807, the largest signed 64-bit value, although the JSON writer emits
    // it as an unsigned number. TesmoLocalVideoSourceStats has two fields of the same names, and
    // those start at 0, so a reader cannot use one test for "none" on both records.
    stats->frameIntervalSet = stats->frameIntervalMeasured = 0x7FFFFFFFFFFFFFFFull;
    return stats;
}
TesmoLocalRendererStats *TesmoLocalRendererStatsConstructCopy(TesmoLocalRendererStats *stats, const TesmoLocalRendererStats *other)
{
    // The intervals are fields like the others and come from the source, so the special value is
    // not set again here: a copy of a renderer that has measured 40 holds 40.
    return CopyAll(*stats, *other), stats;
}
TesmoLocalRendererStats *TesmoLocalRendererStatsAssign(TesmoLocalRendererStats *stats, const TesmoLocalRendererStats *other)
{
    return AssignAll(*stats, *other), stats;
}
void TesmoLocalRendererStatsDestruct(TesmoLocalRendererStats *stats) { DestroyAll(*stats); }

// Unlike the other records, this one takes its first values at construction. The address is not
// among them: it starts empty and is filled in by the caller afterwards.
TesmoNetworkInterfaceStats *TesmoNetworkInterfaceStatsConstruct(TesmoNetworkInterfaceStats *stats, const char *name,
                                                                const char *type, ZelBool isUp, ZelAllocator *allocator)
{
    // The strings must exist, with their allocator, before text can be assigned to them, so the
    // walk runs ahead of the assignments.
    InitAll(*stats, allocator);
    // A null name or type is stored as an empty string, so the JSON form still has the member,
    // with an empty value.
    ZelStringAssignCStr(&stats->name, name != nullptr ? name : "");
    ZelStringAssignCStr(&stats->type, type != nullptr ? type : "");
    stats->isUp = isUp;
    return stats;
}
TesmoNetworkInterfaceStats *TesmoNetworkInterfaceStatsConstructCopy(TesmoNetworkInterfaceStats *stats,
                                                                    const TesmoNetworkInterfaceStats *other)
{
    return CopyAll(*stats, *other), stats;
}
void TesmoNetworkInterfaceStatsDestruct(TesmoNetworkInterfaceStats *stats) { DestroyAll(*stats); }

// The json passed in must already be constructed as an object; the members are added to it and it
// is handed back. The caller's allocator serves the arrays and nested objects built on the way, at
// whatever depth they occur.
#define TESMO_STATS_JSON(T)                                                                                   \
    ZelJson *T##ToJson(const T *stats, ZelJson *json, ZelAllocator *allocator) { return WriteAll(*stats, json, allocator), json; }
// This form has no allocator parameter and takes the one that json itself uses. WriteAll needs an
// allocator argument even for a record whose fields are all numbers, flags and strings, where no
// branch of Write makes use of it.
#define TESMO_STATS_JSON_FLAT(T)                                                                              \
    ZelJson *T##ToJson(const T *stats, ZelJson *json) { return WriteAll(*stats, json, ZelJsonGetAllocator(json)), json; }

// These functions are entry points for writing a record on its own. When a record sits inside
// another, Write goes straight to WriteAll and passes them by, so a member added in one of them
// would appear only when that function is called directly.
TESMO_STATS_JSON(TesmoEndpointStats)
TESMO_STATS_JSON(TesmoUserStats)
TESMO_STATS_JSON(TesmoRoomStats)
TESMO_STATS_JSON(TesmoParticipantStats)
TESMO_STATS_JSON(TesmoRemoteVideoSourceStats)
TESMO_STATS_JSON(TesmoRemoteMicrophoneStats)
TESMO_STATS_JSON(TesmoLocalVideoSourceStats)
TESMO_STATS_JSON(TesmoLocalMicrophoneStats)

TESMO_STATS_JSON_FLAT(TesmoParticipantGenerationStats)
TESMO_STATS_JSON_FLAT(TesmoMediaConnectionTransportInfo)
TESMO_STATS_JSON_FLAT(TesmoRemoteRendererStreamStats)
TESMO_STATS_JSON_FLAT(TesmoLocalSpeakerStreamStats)
TESMO_STATS_JSON_FLAT(TesmoRemoteSpeakerStreamStats)
TESMO_STATS_JSON_FLAT(TesmoLocalSpeakerStats)
TESMO_STATS_JSON_FLAT(TesmoLocalRendererStats)

ZelString *TesmoStatsAssignCodecName_(ZelString *codecName, const ZelString *encodingName)
{
    // A view of the source's characters, so encodingName must stay unchanged until the assignment
    // below has read it.
    const char *name = ZelStringCStr(encodingName);
    // The prefix counts only when an upper-case letter or a digit follows. In "preVP9" the fourth
    // character is V, so it does; in "prefix" it is a lower-case f, and in "pre" it is the
    // terminator, so neither does. name[3] is read only after the first three characters have
    // matched, which keeps an empty or two-letter name from being read past its end.
    const bool preStandard = std::strncmp(name, "pre", 3) == 0 && ((name[3] >= 'A' && name[3] <= 'Z') || (name[3] >= '0' && name[3] <= '9'));
    // Skipping three characters turns "preVP9" into "VP9"; other names are assigned whole. The
    // result is whatever the string assignment returns, so the caller can test it in the same way.
    return preStandard ? ZelStringAssignCStr(codecName, name + 3) : ZelStringAssign(codecName, encodingName);
}
