// link: zel_tesmoclient
// The statistics text of an endpoint in a large conference: one user in 10 rooms of 20
// participants, each participant with a camera shown in one renderer and a microphone played on
// one speaker, each room with its send and receive figures, four shown sources and four media
// connections, the endpoint with three network interfaces. Ours is what TesmoEndpointGetStatsJson
// does once the tree is collected: the JSON tree of the records (TesmoEndpointStatsToJson) and
// its compact text (ZelJsonSerialize), then the tree given back. The peer is RapidJSON's Writer
// writing the same members, with the same values, straight into its string buffer. Both run in
// the same iterations on the same records; the counter vs_rapid is the peer's time divided by
// ours (above 1: ours is faster). Before timing, both texts are parsed back and compared as
// documents (member order aside: ours writes the members in its tree's order): a benchmark of
// two different outputs is refused.
// The counters tree_share, text_share and release_share split our time into the JSON tree of the
// records, its text, and giving the tree back.
// Two heaps: the library's default allocator, which an endpoint made without one uses, and the
// plain malloc heap (zelbench::MallocHeap), RapidJSON's own heap.
// Run: taskset -c N build/bench/bench/TesmoEndpointStatsJson_bench
// (a Release tree: docs/benchmarks.md).
#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "Utils/ZelString.h"
#include "Web/ZelJson.h"
#include "ZelBenchHeap.h"

#include <benchmark/benchmark.h>
// RapidJSON's stacks start without storage and add an offset to their null pointer before they
// first grow, which the undefined-behaviour checker of a sanitized build stops at: that check is
// off for the peer's own functions.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wignored-attributes" // functions the standard headers declared before
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#if defined(__clang__)
#pragma clang attribute pop
#pragma clang diagnostic pop
#endif

#include <chrono>
#include <string>

namespace {

// These two set the size of the tree: 10 rooms of 20 make 200 participant records, and with one
// camera, renderer, microphone and speaker apiece 800 stream records below them. The time of both
// sides grows with their product, so results taken with other values cannot be compared.
constexpr int kRooms = 10, kParticipants = 20;

// Goes through c_str(), so a text holding a NUL character would be cut at it; the fill functions
// build none.
void Set(ZelString *s, const std::string &text) { ZelStringAssignCStr(s, text.c_str()); }

// ---- The records ----

void FillParticipant(TesmoParticipantStats *p, int room, int k, ZelAllocator *a)
{
    // Room and index together make the id distinct over the whole endpoint: room 3, k 7 gives
    // participant3-7, and the camera id below extends it to participant3-7-camera-0. FillRoom
    // composes the same text for its shown sources, so the two places must stay alike for those to
    // name participants that exist.
    const std::string who = "participant" + std::to_string(room) + "-" + std::to_string(k);
    Set(&p->name, "Participant " + std::to_string(k) + " of room " + std::to_string(room));
    Set(&p->id, who);
    Set(&p->userId, who + "@conference.example.com/client");

    // A record is built in a local, its own list is filled, then it goes into its parent's list
    // and the local is destructed. The order is from the inside out: the renderer enters camera
    // before camera enters the participant, since nothing below reaches a record again once it has
    // been pushed.
    TesmoRemoteVideoSourceStats camera;
    TesmoRemoteVideoSourceStatsConstruct(&camera, a);
    Set(&camera.name, "Camera of " + who);
    Set(&camera.id, who + "-camera-0");
    camera.width = 1280, camera.height = 720;
    Set(&camera.showState, "SHOW");
    camera.maxStreamWidth = 1280, camera.maxStreamHeight = 720, camera.maxStreamFrameRate = 30;
    camera.showWidth = 640, camera.showHeight = 360, camera.showFrameRate = 30;
    // The product of the three values on the line above, 640 * 360 * 30 = 6912000; the ull suffix
    // makes the multiplication 64 bits wide.
    camera.showPixelRate = 640ull * 360 * 30;
    camera.fpsDecoderInput = 30, camera.fpsDecoded = 30, camera.fpsRendered = 29;
    Set(&camera.codecName, "H264-SVC");
    // Some figures vary with k, so that the participants of a room do not all give the same
    // digits: codecNacks runs from 12 to 31 and receiveNetworkBitRate from 512000 to 531000.
    camera.codecIFrames = 3, camera.codecFir = 1, camera.codecNacks = 12 + unsigned(k), camera.codecLayers = 2;
    camera.receiveNetworkPacketsLost = unsigned(k), camera.receiveNetworkPacketsConcealed = 2;
    camera.receiveNetworkPacketsReordered = 1, camera.receiveNetworkBitRate = 512000 + unsigned(k) * 1000;
    camera.receiveNetworkRecoveredWithFec = 4;
    TesmoLocalRendererStreamStats shown;
    TesmoLocalRendererStreamStatsConstruct(&shown, a);
    Set(&shown.name, "Tile " + std::to_string(k));
    Set(&shown.id, "renderer-0");
    shown.width = 640, shown.height = 360, shown.bufferSize = 3, shown.bufferDropped = unsigned(k % 3);
    ZelVector_TesmoLocalRendererStreamStatsPushBack(&camera.localRendererStreams, &shown);
    TesmoLocalRendererStreamStatsDestruct(&shown);
    ZelVector_TesmoRemoteVideoSourceStatsPushBack(&p->remoteCameraStats, &camera);
    TesmoRemoteVideoSourceStatsDestruct(&camera);

    TesmoRemoteMicrophoneStats mic;
    TesmoRemoteMicrophoneStatsConstruct(&mic, a);
    Set(&mic.name, "Microphone of " + who);
    Set(&mic.id, who + "-microphone-0");
    mic.sampleRateSet = 48000, mic.sampleRateMeasured = 47998, mic.bitsPerSample = 16, mic.numberOfChannels = 1;
    Set(&mic.codecName, "OPUS");
    mic.codecQualitySetting = 10, mic.codecDtx = 0, mic.receiveNetworkBitRate = 32000, mic.receiveNetworkJitter = 3;
    mic.receiveNetworkDroppedPackets = unsigned(k % 4), mic.receiveNetworkDelay = 45000000;
    TesmoLocalSpeakerStreamStats played;
    TesmoLocalSpeakerStreamStatsConstruct(&played, a);
    Set(&played.name, "Speaker");
    played.sampleRate = 48000, played.bitsPerSample = 16, played.numberOfChannels = 2;
    // Format below knows the names of three media formats, this one among them. For a record with
    // another format the peer would leave the member out, and the comparison in StatsJson would
    // refuse the run.
    played.format = TESMO_MEDIAFORMAT_IN16;
    played.delay = 60000000, played.lowestThreshold = 10000000, played.lowThreshold = 20000000;
    played.highThreshold = 80000000, played.highestThreshold = 120000000, played.maxThreshold = 200000000;
    // lastPlayed is above 2^53, in a range where neighbouring doubles lie 256 apart, and it is not
    // a multiple of 256, so a double cannot hold it exactly. It has to travel as a 64-bit integer,
    // which is how U passes it to the peer.
    played.played = 4800000 + ZelUint64(k), played.underrun = 2, played.overrun = 0, played.lastPlayed = 1798496109729619000ull;
    // Negative throughout, from -42 for k 0 to -61 for k 19.
    played.lastEnergy = -42 - k;
    ZelVector_TesmoLocalSpeakerStreamStatsPushBack(&mic.localSpeakerStreams, &played);
    TesmoLocalSpeakerStreamStatsDestruct(&played);
    ZelVector_TesmoRemoteMicrophoneStatsPushBack(&p->remoteMicrophoneStats, &mic);
    TesmoRemoteMicrophoneStatsDestruct(&mic);
}

// Multiplies one set of figures by scale, so the audio, video and app summaries of a room differ
// in digits but keep their proportions. With scale 20, the video case, availableBandwidth is
// 40000, targetEncoderBitRate 30000 and totalTransmitBitRate 29000; leakyBucketDelay stays 12
// whatever the scale.
void FillBandwidth(TesmoBandwidthSummaryStats *b, ZelUint32 scale)
{
    b->availableBandwidth = 2000 * scale, b->targetEncoderBitRate = 1500 * scale, b->actualEncoderBitRate = 1400 * scale;
    b->retransmitBitRate = 20 * scale, b->totalTransmitBitRate = 1450 * scale, b->leakyBucketDelay = 12;
}

// Scaled in the same way, with delayRetransmit fixed at 5. Scale 10 gives a delayNormal of 30, a
// packetsNormal of 12000, a dropNormal of 10 and a packetsRetransmit of 70.
void FillShaper(TesmoRateShaperStats *s, ZelUint32 scale)
{
    s->delayNormal = 3 * scale, s->packetsNormal = 1200 * scale, s->dropNormal = scale, s->delayRetransmit = 5;
    s->packetsRetransmit = 7 * scale;
}

// Expects r to be constructed already, as its strings are assigned and its lists pushed to without
// being constructed here. The embedded bandwidth and shaper records are filled in place, while
// list elements are built as locals with the allocator a.
void FillRoom(TesmoRoomStats *r, int room, ZelAllocator *a)
{
    Set(&r->id, "room" + std::to_string(room) + "@conference.example.com");
    r->cpuUsage = 37;
    // Pixel rates are products like showPixelRate: an encoding maximum of 1280 * 720 * 30 =
    // 27648000 against a current 6912000, and a decoding maximum of 1920 * 1080 * 60 = 124416000.
    r->maxEncodePixelRate = 1280ull * 720 * 30, r->currentCpuEncodePixelRate = 640ull * 360 * 30;
    r->currentBandwidthEncodePixelRate = 640ull * 360 * 30;
    r->maxDecodePixelRate = 1920ull * 1080 * 60, r->currentCpuDecodePixelRate = 1280ull * 720 * 30;
    r->currentBandwidthDecodePixelRate = 1280ull * 720 * 30;
    r->sendBitRateTotal = 1800000, r->sendBitRateAvailable = 2500000;
    // Both values exceed 4294967295, the largest 32-bit unsigned number, so a side that narrowed
    // them would print other digits and fail the comparison before timing.
    r->receiveBitRateTotal = 12000000000ull, r->receiveBitRateAvailable = 20000000000ull; // 64-bit rates
    r->maxVideoSources = 9, r->staticSources = 1;
    FillBandwidth(&r->bandwidthAudio, 1), FillBandwidth(&r->bandwidthVideo, 20), FillBandwidth(&r->bandwidthApp, 2);
    FillShaper(&r->rateShaperAudio, 1), FillShaper(&r->rateShaperVideo, 10), FillShaper(&r->rateShaperApp, 2);
    // FillParticipant appends to the camera and microphone lists and does not clear them, so it
    // needs a freshly constructed p in every turn.
    for (int k = 0; k < kParticipants; ++k) {
        TesmoParticipantStats p;
        TesmoParticipantStatsConstruct(&p, a);
        FillParticipant(&p, room, k, a);
        ZelVector_TesmoParticipantStatsPushBack(&r->participantStats, &p);
        TesmoParticipantStatsDestruct(&p);
    }
    // The four shown sources belong to participants 0 to 3 and repeat the ids that FillParticipant
    // gave them and their cameras, so kParticipants must be at least 4 for them to point at
    // existing records.
    for (int k = 0; k < 4; ++k) {
        TesmoParticipantGenerationStats g;
        TesmoParticipantGenerationStatsConstruct(&g, a);
        const std::string who = "participant" + std::to_string(room) + "-" + std::to_string(k);
        Set(&g.name, "Participant " + std::to_string(k));
        Set(&g.id, who);
        Set(&g.cameraName, "Camera of " + who);
        Set(&g.cameraId, who + "-camera-0");
        // Source 3 is the disabled one, so the text of a room holds the boolean both as true and
        // as false.
        g.width = 640, g.height = 360, g.frameInterval = 33333333, g.pixelRate = 640ull * 360 * 30, g.enabled = k != 3;
        ZelVector_TesmoParticipantGenerationStatsPushBack(&r->participantGenerationStats, &g);
        TesmoParticipantGenerationStatsDestruct(&g);
    }
    // The rooms share three reflectors: 0, 3, 6 and 9 name reflector-0. The conference ids stay
    // distinct, conference-1000 to conference-1009.
    Set(&r->reflectorId, "reflector-" + std::to_string(room % 3));
    Set(&r->conferenceId, "conference-" + std::to_string(1000 + room));
    const char *components[] = {"RTP", "RTCP"}, *media[] = {"audio", "video"};
    // The four connections pair two media with two components: k % 2 picks RTP or RTCP and k / 2
    // audio or video, so k 2 is RTP for video. connectionId counts on over the rooms, from 0 to
    // 39; its factor 4 has to follow the loop's bound for the ids to stay distinct.
    for (int k = 0; k < 4; ++k) {
        TesmoMediaConnectionTransportInfo t;
        TesmoMediaConnectionTransportInfoConstruct(&t, a);
        t.connectionId = ZelUint32(room * 4 + k);
        Set(&t.componentType, components[k % 2]);
        Set(&t.connectionType, media[k / 2]);
        Set(&t.internalLocalAddr, "192.0.2.2:" + std::to_string(50000 + k));
        Set(&t.internalRemoteAddr, "198.51.100.7:" + std::to_string(443));
        Set(&t.externalLocalAddr, "203.0.113.9:" + std::to_string(61000 + k));
        Set(&t.externalRemoteAddr, "198.51.100.7:443");
        Set(&t.interfaceName, "eth0");
        Set(&t.interfaceType, "WIRED");
        Set(&t.addressType, "IPv4");
        Set(&t.transportPlugIn, "UDP");
        ZelVector_TesmoMediaConnectionTransportInfoPushBack(&r->transportInformation, &t);
        TesmoMediaConnectionTransportInfoDestruct(&t);
    }
}

// Takes a constructed e and attaches the tree from the bottom up: rooms enter the user, and the
// user enters the endpoint last. The lists of local devices are left as the constructor made them,
// which the peer's EmptyArray calls rely on.
void FillEndpoint(TesmoEndpointStats *e, ZelAllocator *a)
{
    Set(&e->id, "02FC00000001-7e5a0c1d-4b2f-4a9e-8c3d5f6a7b8c");
    Set(&e->timeStamp, "2026-12-28 22:14:54.667");
    // The quotation marks inside the tag must be escaped in JSON, so the text that is checked and
    // timed takes both writers through escaping as well as plain copying.
    Set(&e->applicationTag, "bench \"conference\" client");
    Set(&e->libraryVersion, "4.1.14.10");
    Set(&e->buildTag, "RELEASE_4_1_14_10");
    Set(&e->osName, "Android");
    Set(&e->osVersion, "14");
    Set(&e->processorBrand, "AMD EPYC");
    Set(&e->processorModel, "Unknown");
    e->processorSpeed = 2445, e->processorPhysicalCores = 8, e->processorLogicalCores = 16;
    const char *names[] = {"lo", "eth0", "wlan0"}, *types[] = {"LOOPBACK", "WIRED", "WIFI"};
    // This record takes its values in the constructor, where the others are constructed first and
    // assigned afterwards. k != 2 marks lo and eth0 as up and wlan0 as down.
    for (int k = 0; k < 3; ++k) {
        TesmoNetworkInterfaceStats n;
        TesmoNetworkInterfaceStatsConstruct(&n, names[k], types[k], k != 2, a);
        ZelVector_TesmoNetworkInterfaceStatsPushBack(&e->networkInterfaceStats, &n);
        TesmoNetworkInterfaceStatsDestruct(&n);
    }
    TesmoUserStats user;
    TesmoUserStatsConstruct(&user, a);
    Set(&user.id, "alice@example.com/client");
    Set(&user.serviceType, "XMPP");
    Set(&user.host, "xmpp.example.com");
    user.port = 5222;
    for (int room = 0; room < kRooms; ++room) {
        TesmoRoomStats r;
        TesmoRoomStatsConstruct(&r, a);
        FillRoom(&r, room, a);
        ZelVector_TesmoRoomStatsPushBack(&user.roomStats, &r);
        TesmoRoomStatsDestruct(&r);
    }
    ZelVector_TesmoUserStatsPushBack(&e->userStats, &user);
    TesmoUserStatsDestruct(&user);
}

// ---- The peer: RapidJSON's Writer over the same records, members in alphabetical order ----

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// S, U and B write a key and its value as one step. The Writer places colons and commas by
// counting what it has been given in the open object, so a key left without a value would spoil
// the members after it. S hands over the stored length, which spares the writer a scan for the
// terminator.
void S(Writer &w, const char *name, const ZelString &value)
{
    w.Key(name);
    w.String(ZelStringCStr(&value), rapidjson::SizeType(ZelStringLength(&value)));
}
// Narrower unsigned fields widen to ZelUint64 without a change of value, so one function serves
// them. A negative number would not survive the conversion: -42 would come out as
// 18446744073709551574.
void U(Writer &w, const char *name, ZelUint64 value) { w.Key(name), w.Uint64(value); }
void B(Writer &w, const char *name, bool value) { w.Key(name), w.Bool(value); }
void Format(Writer &w, const char *name, TesmoMediaFormat format)
{
    // The names of the formats this tree holds; ours writes every format by its name.
    static const char *const names[] = {"TESMO_MEDIAFORMAT_IN16", "TESMO_MEDIAFORMAT_FL32", "TESMO_MEDIAFORMAT_NULL"};
    // The cast turns a negative enumerator into a large number, so one comparison guards both ends
    // of the table. The comma operator keeps key and value under the same if: for a format outside
    // the table neither is written and the object stays well formed. The table is indexed by the
    // enumerator's value, so its order must follow the enumeration.
    if (unsigned(format) < 3) w.Key(name), w.String(names[format]);
}
// Opens and closes the object around every element, so the callback writes members alone. That is
// why the Write overloads for list elements have no StartObject. An empty list runs no callback
// and gives [].
template <class V, class Fn> void Array(Writer &w, const char *name, const V &vector, Fn &&each)
{
    w.Key(name);
    w.StartArray();
    for (const auto *e = vector.begin; e != vector.end; ++e) {
        w.StartObject();
        each(*e);
        w.EndObject();
    }
    w.EndArray();
}
// A list this tree leaves empty (the endpoint's local devices): written as [].
template <class V> void EmptyArray(Writer &w, const char *name, const V &) { w.Key(name), w.StartArray(), w.EndArray(); }

// The overloads go from the leaves of the tree to its root. They are plain functions, so one must
// be declared before another whose callback calls it: a new record type belongs above its parent.
void Write(Writer &w, const TesmoLocalRendererStreamStats &s)
{
    U(w, "bufferDropped", s.bufferDropped), U(w, "bufferSize", s.bufferSize), U(w, "height", s.height), S(w, "id", s.id);
    S(w, "name", s.name), U(w, "width", s.width);
}

void Write(Writer &w, const TesmoLocalSpeakerStreamStats &s)
{
    U(w, "bitsPerSample", s.bitsPerSample), U(w, "delay", s.delay), Format(w, "format", s.format);
    U(w, "highThreshold", s.highThreshold), U(w, "highestThreshold", s.highestThreshold);
    // Int in place of U, as this value has to keep its sign.
    w.Key("lastEnergy"), w.Int(s.lastEnergy);
    U(w, "lastPlayed", s.lastPlayed), U(w, "lowThreshold", s.lowThreshold), U(w, "lowestThreshold", s.lowestThreshold);
    U(w, "maxThreshold", s.maxThreshold), S(w, "name", s.name), U(w, "numberOfChannels", s.numberOfChannels);
    U(w, "overrun", s.overrun), U(w, "played", s.played), U(w, "sampleRate", s.sampleRate), U(w, "underrun", s.underrun);
}

void Write(Writer &w, const TesmoRemoteVideoSourceStats &s)
{
    U(w, "codecFir", s.codecFir), U(w, "codecIFrames", s.codecIFrames), U(w, "codecLayers", s.codecLayers);
    U(w, "codecNacks", s.codecNacks), S(w, "codecName", s.codecName), U(w, "fpsDecoded", s.fpsDecoded);
    U(w, "fpsDecoderInput", s.fpsDecoderInput), U(w, "fpsRendered", s.fpsRendered), U(w, "height", s.height);
    S(w, "id", s.id);
    // The lambda captures the writer by reference, so the renderer's members land in the same
    // buffer at the point the text has reached, inside the object that Array has just opened.
    Array(w, "localRendererStreams", s.localRendererStreams, [&](const TesmoLocalRendererStreamStats &e) { Write(w, e); });
    U(w, "maxStreamFrameRate", s.maxStreamFrameRate), U(w, "maxStreamHeight", s.maxStreamHeight);
    U(w, "maxStreamWidth", s.maxStreamWidth), S(w, "name", s.name), U(w, "receiveNetworkBitRate", s.receiveNetworkBitRate);
    U(w, "receiveNetworkPacketsConcealed", s.receiveNetworkPacketsConcealed);
    U(w, "receiveNetworkPacketsLost", s.receiveNetworkPacketsLost);
    U(w, "receiveNetworkPacketsReordered", s.receiveNetworkPacketsReordered);
    U(w, "receiveNetworkRecoveredWithFec", s.receiveNetworkRecoveredWithFec), U(w, "showFrameRate", s.showFrameRate);
    U(w, "showHeight", s.showHeight), U(w, "showPixelRate", s.showPixelRate), S(w, "showState", s.showState);
    U(w, "showWidth", s.showWidth), U(w, "width", s.width);
}

void Write(Writer &w, const TesmoRemoteMicrophoneStats &s)
{
    U(w, "bitsPerSample", s.bitsPerSample), U(w, "codecDtx", s.codecDtx), S(w, "codecName", s.codecName);
    U(w, "codecQualitySetting", s.codecQualitySetting), S(w, "id", s.id);
    Array(w, "localSpeakerStreams", s.localSpeakerStreams, [&](const TesmoLocalSpeakerStreamStats &e) { Write(w, e); });
    S(w, "name", s.name), U(w, "numberOfChannels", s.numberOfChannels), U(w, "receiveNetworkBitRate", s.receiveNetworkBitRate);
    U(w, "receiveNetworkDelay", s.receiveNetworkDelay), U(w, "receiveNetworkDroppedPackets", s.receiveNetworkDroppedPackets);
    U(w, "receiveNetworkJitter", s.receiveNetworkJitter), U(w, "sampleRateMeasured", s.sampleRateMeasured);
    U(w, "sampleRateSet", s.sampleRateSet);
}

void Write(Writer &w, const TesmoParticipantStats &s)
{
    S(w, "id", s.id), S(w, "name", s.name);
    Array(w, "remoteCameraStats", s.remoteCameraStats, [&](const TesmoRemoteVideoSourceStats &e) { Write(w, e); });
    Array(w, "remoteMicrophoneStats", s.remoteMicrophoneStats, [&](const TesmoRemoteMicrophoneStats &e) { Write(w, e); });
    // Window shares have the record type of cameras and so use the same overload. FillParticipant
    // adds none, so this comes out as [].
    Array(w, "remoteWindowShareStats", s.remoteWindowShareStats, [&](const TesmoRemoteVideoSourceStats &e) { Write(w, e); });
    S(w, "userId", s.userId);
}

void Write(Writer &w, const TesmoParticipantGenerationStats &s)
{
    S(w, "cameraId", s.cameraId), S(w, "cameraName", s.cameraName), B(w, "enabled", s.enabled);
    U(w, "frameInterval", s.frameInterval), U(w, "height", s.height), S(w, "id", s.id), S(w, "name", s.name);
    U(w, "pixelRate", s.pixelRate), U(w, "width", s.width);
}

void Write(Writer &w, const TesmoMediaConnectionTransportInfo &s)
{
    S(w, "addressType", s.addressType), S(w, "componentType", s.componentType), U(w, "connectionId", s.connectionId);
    S(w, "connectionType", s.connectionType), S(w, "externalLocalAddr", s.externalLocalAddr);
    S(w, "externalRemoteAddr", s.externalRemoteAddr), S(w, "interfaceName", s.interfaceName);
    S(w, "interfaceType", s.interfaceType), S(w, "internalLocalAddr", s.internalLocalAddr);
    S(w, "internalRemoteAddr", s.internalRemoteAddr), S(w, "transportPlugIn", s.transportPlugIn);
}

// The overloads with a name are for records embedded in their parent. No Array call surrounds
// them, so they write the key and the braces themselves.
void Write(Writer &w, const char *name, const TesmoBandwidthSummaryStats &s)
{
    w.Key(name);
    w.StartObject();
    U(w, "actualEncoderBitRate", s.actualEncoderBitRate), U(w, "availableBandwidth", s.availableBandwidth);
    U(w, "leakyBucketDelay", s.leakyBucketDelay), U(w, "retransmitBitRate", s.retransmitBitRate);
    U(w, "targetEncoderBitRate", s.targetEncoderBitRate), U(w, "totalTransmitBitRate", s.totalTransmitBitRate);
    w.EndObject();
}

void Write(Writer &w, const char *name, const TesmoRateShaperStats &s)
{
    w.Key(name);
    w.StartObject();
    U(w, "delayNormal", s.delayNormal), U(w, "delayRetransmit", s.delayRetransmit), U(w, "dropNormal", s.dropNormal);
    U(w, "packetsNormal", s.packetsNormal), U(w, "packetsRetransmit", s.packetsRetransmit);
    w.EndObject();
}

void Write(Writer &w, const TesmoRoomStats &s)
{
    Write(w, "bandwidthApp", s.bandwidthApp), Write(w, "bandwidthAudio", s.bandwidthAudio);
    Write(w, "bandwidthVideo", s.bandwidthVideo), S(w, "conferenceId", s.conferenceId), U(w, "cpuUsage", s.cpuUsage);
    U(w, "currentBandwidthDecodePixelRate", s.currentBandwidthDecodePixelRate);
    U(w, "currentBandwidthEncodePixelRate", s.currentBandwidthEncodePixelRate);
    U(w, "currentCpuDecodePixelRate", s.currentCpuDecodePixelRate), U(w, "currentCpuEncodePixelRate", s.currentCpuEncodePixelRate);
    S(w, "id", s.id), U(w, "maxDecodePixelRate", s.maxDecodePixelRate), U(w, "maxEncodePixelRate", s.maxEncodePixelRate);
    U(w, "maxVideoSources", s.maxVideoSources);
    Array(w, "participantGenerationStats", s.participantGenerationStats,
          [&](const TesmoParticipantGenerationStats &e) { Write(w, e); });
    Array(w, "participantStats", s.participantStats, [&](const TesmoParticipantStats &e) { Write(w, e); });
    Write(w, "rateShaperApp", s.rateShaperApp), Write(w, "rateShaperAudio", s.rateShaperAudio);
    Write(w, "rateShaperVideo", s.rateShaperVideo), U(w, "receiveBitRateAvailable", s.receiveBitRateAvailable);
    U(w, "receiveBitRateTotal", s.receiveBitRateTotal), S(w, "reflectorId", s.reflectorId);
    U(w, "sendBitRateAvailable", s.sendBitRateAvailable), U(w, "sendBitRateTotal", s.sendBitRateTotal);
    U(w, "staticSources", s.staticSources);
    Array(w, "transportInformation", s.transportInformation, [&](const TesmoMediaConnectionTransportInfo &e) { Write(w, e); });
}

void Write(Writer &w, const TesmoUserStats &s)
{
    // Calls have the record type of rooms. FillEndpoint adds none, so the list costs a key and two
    // brackets.
    Array(w, "callStats", s.callStats, [&](const TesmoRoomStats &e) { Write(w, e); });
    S(w, "host", s.host), S(w, "id", s.id), U(w, "port", s.port);
    Array(w, "roomStats", s.roomStats, [&](const TesmoRoomStats &e) { Write(w, e); });
    S(w, "serviceType", s.serviceType);
}

// The root of the peer's text: it has no key and opens its object directly, and after its
// EndObject the document in the buffer is complete. A member added to the output of
// TesmoEndpointStatsToJson has to be added here or in an overload above, or the comparison fails.
void Write(Writer &w, const TesmoEndpointStats &s)
{
    w.StartObject();
    S(w, "applicationTag", s.applicationTag), S(w, "buildTag", s.buildTag), S(w, "id", s.id);
    S(w, "libraryVersion", s.libraryVersion);
    // EmptyArray does not look at the list it is given. Should FillEndpoint come to add a local
    // camera, this would still write [], so that list would then need an Array call and a Write
    // overload for its elements.
    EmptyArray(w, "localCameraStats", s.localCameraStats), EmptyArray(w, "localMicrophoneStats", s.localMicrophoneStats);
    EmptyArray(w, "localMonitorStats", s.localMonitorStats), EmptyArray(w, "localRendererStats", s.localRendererStats);
    EmptyArray(w, "localSpeakerStats", s.localSpeakerStats), EmptyArray(w, "localWindowShareStats", s.localWindowShareStats);
    Array(w, "networkInterfaceStats", s.networkInterfaceStats, [&](const TesmoNetworkInterfaceStats &e) {
        B(w, "isUp", e.isUp), S(w, "name", e.name), S(w, "type", e.type);
    });
    S(w, "osName", s.osName), S(w, "osVersion", s.osVersion), S(w, "processorBrand", s.processorBrand);
    U(w, "processorLogicalCores", s.processorLogicalCores), S(w, "processorModel", s.processorModel);
    U(w, "processorPhysicalCores", s.processorPhysicalCores), U(w, "processorSpeed", s.processorSpeed);
    S(w, "timeStamp", s.timeStamp);
    Array(w, "userStats", s.userStats, [&](const TesmoUserStats &e) { Write(w, e); });
    w.EndObject();
}

// ---- The two sides ----

using Clock = std::chrono::steady_clock;

// Where our time goes: the JSON tree of the records, its text, and giving the tree back.
struct Phases {
    // Sums in seconds over the iterations: Ours adds to them and does not reset them, and
    // StatsJson divides them by its own total.
    double tree = 0, text = 0, release = 0;
};

// What TesmoEndpointGetStatsJson does with the collected tree; false when a step failed.
bool Ours(const TesmoEndpointStats &stats, ZelString *text, ZelAllocator *allocator, Phases *phases = nullptr)
{
    // Read before the assignment to text, so that this assignment and the construction of json
    // count towards the tree phase.
    const auto t0 = Clock::now();
    ZelStringAssignCStr(text, "");
    ZelJson json;
    // Without an object there is nothing to serialize or destruct, so this leaves before any phase
    // is added to.
    if (ZelJsonConstructObject(&json, allocator) == nullptr) return false;
    TesmoEndpointStatsToJson(&stats, &json, allocator);
    const auto t1 = Clock::now();
    const bool written = ZelJsonSerialize(&json, text);
    const auto t2 = Clock::now();
    // The tree is given back whether or not the text was written, which is why the serializer's
    // result waits in written until the end.
    ZelJsonDestruct(&json);
    // phases is null for the check before the loop, which keeps that first run out of the shares.
    if (phases != nullptr) {
        phases->tree += std::chrono::duration<double>(t1 - t0).count();
        phases->text += std::chrono::duration<double>(t2 - t1).count();
        phases->release += std::chrono::duration<double>(Clock::now() - t2).count();
    }
    return written;
}

// Owns the records for the length of a run, so both ways out of StatsJson release them through the
// destructor. text is a plain ZelString there and has to be destructed by hand on either way.
struct Tree {
    TesmoEndpointStats stats;
    explicit Tree(ZelAllocator *a)
    {
        TesmoEndpointStatsConstruct(&stats, a);
        FillEndpoint(&stats, a);
    }
    ~Tree() { TesmoEndpointStatsDestruct(&stats); }
};

void StatsJson(benchmark::State &state, ZelAllocator *allocator)
{
    // The allocator under test serves the records, the text and the JSON tree alike. The records
    // are built once, outside the timed part, and both sides take them as const.
    Tree tree(allocator);
    ZelString text;
    ZelStringConstructDefault(&text, allocator);
    rapidjson::StringBuffer peerText;
    {
        // The scope ends the writer once the text is complete; peerText outlives it and is parsed
        // below.
        Writer w(peerText);
        Write(w, tree.stats);
    }
    rapidjson::Document mine, peer;
    // The order of the conditions matters: Ours fills text before mine parses it, and the
    // documents are compared once both have parsed. RapidJSON's equality ignores the order of
    // object members but not that of array elements, so the peer must walk the lists in the order
    // ours does.
    if (!Ours(tree.stats, &text, allocator) || mine.Parse(ZelStringCStr(&text)).HasParseError() ||
        peer.Parse(peerText.GetString()).HasParseError() || !(mine == peer)) {
        state.SkipWithError("the two texts are not the same document");
        ZelStringDestruct(&text);
        return;
    }
    const std::size_t bytes = ZelStringLength(&text);
    double ours = 0, rapid = 0;
    Phases phases;
    for (auto _ : state) {
        // The two sides take turns within an iteration, so a change of clock frequency or load
        // during the run tends to fall on both and disturbs their quotient less than two separate
        // runs would.
        const auto t0 = Clock::now();
        Ours(tree.stats, &text, allocator, &phases);
        benchmark::DoNotOptimize(ZelStringCStr(&text));
        const auto t1 = Clock::now();
        // A new buffer for each iteration, so the peer's time includes growing it from nothing. It
        // is destroyed at the end of the loop body, after t2, so its release is in neither sum.
        rapidjson::StringBuffer b;
        Writer w(b);
        Write(w, tree.stats);
        benchmark::DoNotOptimize(b.GetString());
        const auto t2 = Clock::now();
        const double mineSeconds = std::chrono::duration<double>(t1 - t0).count();
        ours += mineSeconds;
        rapid += std::chrono::duration<double>(t2 - t1).count();
        // Reports our side alone as the iteration's time, and the bytes per second are reckoned on
        // that same time. The peer shows up through the counter.
        state.SetIterationTime(mineSeconds);
    }
    ZelStringDestruct(&text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = double(bytes);
    // A quotient of the sums and not a mean of quotients: 1.2 s for the peer against 0.8 s for
    // ours gives 1.5. With no measured time the guard reports 0 in place of dividing by zero.
    state.counters["vs_rapid"] = ours > 0 ? rapid / ours : 0;
    // Shares of our time (the clock reads between the phases are in none of them).
    state.counters["tree_share"] = ours > 0 ? phases.tree / ours : 0;
    // 0.2 s of text out of 0.8 s in all gives 0.25. The three shares add up to slightly less than
    // 1, as the total is taken around the call of Ours and the phases inside it.
    state.counters["text_share"] = ours > 0 ? phases.text / ours : 0;
    state.counters["release_share"] = ours > 0 ? phases.release / ours : 0;
}

void BM_StatsJson_DefaultHeap(benchmark::State &state) { StatsJson(state, ZelAllocatorGetDefault()); }
void BM_StatsJson_MallocHeap(benchmark::State &state) { StatsJson(state, zelbench::MallocHeap()); }

// UseManualTime belongs with the SetIterationTime call in StatsJson: without it the report would
// show the whole iteration, RapidJSON's half included.
BENCHMARK(BM_StatsJson_DefaultHeap)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatsJson_MallocHeap)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
