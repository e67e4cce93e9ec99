// Receivers on a gathered session whose audio line offers PCMU (0), a recording codec "TEST" (96)
// and its RTX format (97): the first primary packet makes the decoder of its payload type (the
// real G.711 decoder decodes into frames for the owner), another negotiated type replaces it
// with the owner's destroyed and created pairs in that order, unknown types and secondary
// packets before any primary are refused with their texts, and RTX packets reach the decoder as
// the original packet.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Audio/G711/ZelG711.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelCodecRegistry.h"
#include "MediaPayload/ZelUlpFecPacket.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"
#include "Client/ZelUser_test.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "audio/ZelAudioTestFrames.h"

namespace {

constexpr ZelUint32 kReceivePrimary = 100, kReceiveSecondary = 101;

// A decoder that records what reached it: (sequence number, payload type, first payload byte).
struct Seen {
    ZelUint16 sequence;
    ZelUint8 payloadType;
    int firstByte;
};
std::mutex seenMutex;
std::vector<Seen> seen;

// The recorder's instance: the plug-in base, then the allocator it came from.
struct RecorderInstance {
    ZelClientPlugInHost base;
    ZelAllocator *allocator;
};
ZelClientPlugInHost *RecorderConstruct(const ZelAudioPlugInSource *, const ZelMedia *media, void *host, ZelUintPtr, ZelAllocator *allocator)
{
    auto *r = static_cast<RecorderInstance *>(ZelAllocatorAllocate(allocator, sizeof(RecorderInstance)));
    if (r == nullptr) return nullptr;
    ZelClientPlugInHost *d = &r->base;
    ZelMediaConstructCopy(&d->media, media);
    ZelMutexConstruct(&d->mutex, ZEL_MUTEX_TYPE_RECURSIVE);
    d->useCount = 1;
    d->operations = nullptr; // set by the table below
    d->host = host;
    d->frameCallback = nullptr;
    r->allocator = allocator;
    return d;
}
void RecorderDestruct(ZelClientPlugInHost *d)
{
    auto *r = reinterpret_cast<RecorderInstance *>(d);
    ZelMediaDestruct(&d->media);
    ZelMutexDestruct(&d->mutex);
    ZelAllocatorDeallocate(r->allocator, r, sizeof(RecorderInstance));
}
ZelBool RecorderReceive(ZelClientPlugInHost *, const ZelRtpHeader *h, const ZelMediaPayload *payload)
{
    const ZelMediaDescription *e = ZelMediaPayloadGetEntry(payload, ZEL_MEDIAPAYLOAD_TAG_Packet);
    std::lock_guard<std::mutex> lock(seenMutex);
    seen.push_back({h->sequenceNumber, h->payloadType,
                    e != nullptr && ZelDataBufferGetLength(&e->data) > 0 ? ZelDataBufferGetDataConst(&e->data)[0] : -1});
    return true;
}
extern const ZelAudioDecoderPlugIn kRecorder;
ZelClientPlugInHost *RecorderMake(const ZelAudioPlugInSource *s, const ZelMedia *m, void *host, ZelUintPtr w, ZelAllocator *a)
{
    ZelClientPlugInHost *d = RecorderConstruct(s, m, host, w, a);
    if (d != nullptr) d->operations = &kRecorder;
    return d;
}
const ZelAudioDecoderPlugIn kRecorder = {&RecorderMake, &RecorderDestruct, &RecorderReceive, nullptr, nullptr, nullptr, nullptr};

struct DecoderEvents {
    std::mutex mutex;
    std::vector<std::string> events; // "created TEST", "destroyed PCMU", "frame 0 160"
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(e));
    }
};

void OnDecoder(const char *what, ZelClientPlugInHost *decoder, void *data)
{
    static_cast<DecoderEvents *>(data)->Add(std::string(what) + " " + ZelStringCStr(&ZelMediaGetImpl(&decoder->media)->name));
}

class Receivers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zeltest::InitializeClientOnce(); }
    void SetUp() override
    {
        ASSERT_TRUE(bed.ok());
        ASSERT_NE(ZelCodecRegistryConstruct(&registry, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelCodecRegistrySetDecoder(&registry, "PCMU", ZelG711DecoderPlugInGet(), nullptr));
        ASSERT_TRUE(ZelCodecRegistrySetDecoder(&registry, "test", &kRecorder, nullptr)); // names match without case
        ASSERT_NE(ZelClientMediaSessionConstruct(&session, "me", "Me", false, nullptr, &registry, nullptr, bed.timerManager(), false,
                                                 nullptr, 0, ZelAllocatorGetDefault(), &owner),
                  nullptr);
        made = true;
        gatherer.Install(&session); // the owner's word is the gatherer's until the addresses are in
        session.processMediaCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(
            +[](ZelClientMediaSession *, const ZelSource *, ZelUint32 ssrc, void *ownerData, void *, ZelInt32 type, const ZelMediaFrame *) {
                static_cast<DecoderEvents *>(ownerData)->Add("frame " + std::to_string(type) + " " + std::to_string(ssrc));
            });
        using PairFn = void (*)(ZelClientMediaSession *, const ZelSource *, ZelUint32, ZelClientPlugInHost *, void *, void *);
        PairFn created = [](ZelClientMediaSession *, const ZelSource *, ZelUint32, ZelClientPlugInHost *d, void *u, void *) {
            OnDecoder("created", d, u);
        };
        PairFn destroyed = [](ZelClientMediaSession *, const ZelSource *, ZelUint32, ZelClientPlugInHost *d, void *u, void *) {
            OnDecoder("destroyed", d, u);
        };
        ZelClientMediaSessionListener c{reinterpret_cast<ZelClientMediaSessionRaisedCallback>(created), &owner};
        ZelClientMediaSessionListener d{reinterpret_cast<ZelClientMediaSessionRaisedCallback>(destroyed), &owner};
        ASSERT_TRUE(ZelVector_ZelClientMediaSessionListenerPushBack(&session.listeners[ZEL_CLIENTMEDIASESSION_DecoderCreated], &c));
        ASSERT_TRUE(ZelVector_ZelClientMediaSessionListenerPushBack(&session.listeners[ZEL_CLIENTMEDIASESSION_DecoderDestroyed], &d));

        ZelAllocator *heap = ZelAllocatorGetDefault();
        ZelMedia pcmu, test, rtx, fec;
        ASSERT_NE(ZelMediaConstructUlpFec(&fec, ZEL_MEDIATYPE_Audio, 8000, heap), nullptr);
        ASSERT_NE(ZelMediaConstruct(&pcmu, ZEL_MEDIATYPE_Audio, "PCMU", heap), nullptr);
        ASSERT_NE(ZelMediaConstruct(&test, ZEL_MEDIATYPE_Audio, "TEST", heap), nullptr);
        ASSERT_NE(ZelMediaConstruct(&rtx, ZEL_MEDIATYPE_Audio, "rtx", heap), nullptr);
        for (ZelMedia *m : {&pcmu, &test, &rtx}) ZelMediaGetImpl(m)->clockRate = 8000;
        ASSERT_TRUE(ZelVector_ZelMediaPushBack(&ZelMediaGetImpl(&rtx)->associatedMedia, &test));
        ZelConnection line;
        ASSERT_TRUE(bed.Describe(&line, ZEL_CONNECTION_PROFILE_AVPF, {{0, pcmu}, {96, test}, {97, rtx}, {98, fec}}));
        line.id = 1;
        line.mediaType = ZEL_MEDIATYPE_Audio;
        for (ZelMedia *m : {&pcmu, &test, &rtx, &fec}) ZelMediaDestruct(m);
        ZelVector_ZelConnection lines;
        ZelVector_ZelConnectionConstruct(&lines, heap);
        ASSERT_TRUE(ZelVector_ZelConnectionPushBack(&lines, &line));
        ZelConnectionDestruct(&line);
        const bool ok = ZelClientMediaSessionCreateConnections(&session, &lines) && ZelClientMediaSessionGatherAddresses(&session);
        ZelVector_ZelConnectionDestruct(&lines);
        ASSERT_TRUE(ok);
        ASSERT_EQ(gatherer.gathered.Get(), 1);
        session.ownerData = &owner;

        zeltest::SourceList sources({{"7", ZEL_SOURCETYPE_InteractiveAudio, kReceivePrimary, "mic", kReceiveSecondary}});
        ASSERT_TRUE(sources.ok());
        receiver = ZelClientMediaSessionRegisterRemoteSource(&session, sources.get()->begin, nullptr, nullptr);
        ASSERT_NE(receiver, nullptr);
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.clear();
    }
    void TearDown() override
    {
        if (made) ZelClientMediaSessionDestruct(&session);
        ZelCodecRegistryDestruct(&registry);
    }

    // The header of a packet of the source.
    // The timestamp is 160 per sequence number unless given.
    static void Header(ZelRtpHeader *h, ZelUint32 ssrc, ZelUint8 type, ZelUint16 sequence, ZelInt64 timestamp = -1)
    {
        ZelRtpHeaderConstruct(h, ZelAllocatorGetDefault());
        h->ssrc = ssrc;
        h->payloadType = type;
        h->sequenceNumber = sequence;
        h->timestamp = timestamp >= 0 ? ZelUint32(timestamp) : 160u * sequence;
    }
    static void Bytes(ZelDataBuffer *b, const std::vector<ZelUint8> &bytes)
    {
        ASSERT_NE(ZelDataBufferConstruct(b, bytes.size(), ZelAllocatorGetDefault()), nullptr);
        if (!bytes.empty()) std::memcpy(b->data, bytes.data(), bytes.size());
        b->length = ZelUint(bytes.size());
    }
    // One packet of the source, its payload the given bytes, through the session's wrapping.
    void Receive(ZelUint32 ssrc, ZelUint8 type, ZelUint16 sequence, std::vector<ZelUint8> bytes, bool withPacket = true,
                 ZelClientReceiver *to = nullptr, ZelInt64 timestamp = -1)
    {
        ZelRtpHeader h;
        Header(&h, ssrc, type, sequence, timestamp);
        ZelDataBuffer b;
        Bytes(&b, bytes);
        ZelMediaConnection connection;
        ZelMediaConnectionConstructDefault(&connection);
        ASSERT_NE(ZelClientMediaSessionFindConnectionForSourceType(&session, ZEL_SOURCETYPE_InteractiveAudio, &connection), nullptr);
        ZelMediaPayload payload;
        ASSERT_TRUE(ZelMediaPayloadConstructFromPayload(&payload, &h, &b, &connection, ZelAllocatorGetDefault()));
        if (!withPacket) ZelMediaPayloadRemoveEntry(&payload, ZEL_MEDIAPAYLOAD_TAG_Packet);
        ZelClientReceiverReceivePacket(to != nullptr ? to : receiver, &connection, &h, &payload);
        ZelMediaPayloadDestruct(&payload);
        ZelMediaConnectionDestruct(&connection);
        ZelDataBufferDestruct(&b);
        ZelRtpHeaderDestruct(&h);
    }
    // The decoder's encoding name: of the fixture's source as the session describes it to its
    // owner, or of another receiver.
    std::string DecoderName(ZelClientReceiver *of = nullptr)
    {
        ZelMedia m;
        ZelString id;
        ZelStringConstructCStr(&id, "7", ZelAllocatorGetDefault());
        const bool described = of != nullptr ? ZelClientReceiverGetDecoderInfo(of, &m) != 0 : ZelClientMediaSessionGetDecoderStats(&session, &id, &m) != 0;
        ZelStringDestruct(&id);
        if (!described) return "(none)";
        std::string name = ZelStringCStr(&ZelMediaGetImpl(&m)->name);
        ZelMediaDestruct(&m);
        return name;
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(owner.mutex);
        return owner.events;
    }

    zeltest::MediaConnectionBed bed;
    ZelCodecRegistry registry;
    ZelClientMediaSession session;
    zeltest::MediaSessionOwner gatherer;
    DecoderEvents owner;
    bool made = false;
    ZelClientReceiver *receiver = nullptr; // the session's use
};

// The primary SSRC's packets are counted, and those beyond every earlier sequence number (across
// the 16-bit wrap) as in order: one that comes after a later one, or again, counts as late. The
// secondary SSRC's (repairs) are not sequenced.
TEST_F(Receivers, LateAndRepeatedPacketsAreCountedApartAcrossTheSequenceWrap)
{
    const ZelUint16 sequences[] = {65533, 65534, 0, 65535, 1, 1, 3, 2};
    for (const ZelUint16 n : sequences) Receive(kReceivePrimary, 0, n, std::vector<ZelUint8>(160, 0xFF));
    Receive(kReceiveSecondary, 0, 7, std::vector<ZelUint8>(160, 0xFF));
    ZelClientReceiverStatistics stats;
    ZelClientReceiverGetStatistics(receiver, &stats);
    EXPECT_EQ(stats.sequencedPackets, 8u);
    EXPECT_EQ(stats.inOrderPackets, 5u) << "65535 after 0, the second 1 and 2 after 3 came late";
    EXPECT_EQ(stats.packetsReceived, 9u);
}

// Whether the sender pauses in silence, from the primary SSRC's packets alone: two consecutive
// numbers further apart in RTP time than twice the stream's packet step are a pause; a sequence
// gap (loss), a packet that comes late, or a longer or shorter packet step within twice the last
// is not. A pause read stays for the window, then the stream that flowed on reads none.
TEST_F(Receivers, APauseBetweenConsecutivePacketsReadsAsDiscontinuousTransmissionForAWhile)
{
    struct Packet {
        ZelUint16 sequence;
        ZelUint32 timestamp;
    };
    struct Case {
        const char *name;
        std::vector<Packet> packets;
        ZelUint32 dtx;
    } cases[] = {
        {"continuous 20-ms packets", {{10, 1600}, {11, 2560}, {12, 3520}, {13, 4480}}, 0},
        {"silence withheld between consecutive numbers",
         {{10, 1600}, {11, 2560}, {12, 3520}, {13, 3520 + 20 * 960}, {14, 3520 + 21 * 960}},
         1},
        {"a comfort packet every 400 ms", {{10, 1600}, {11, 2560}, {12, 2560 + 20 * 960}, {13, 2560 + 40 * 960}}, 1},
        {"a pause across the sequence and timestamp wraps",
         {{65534, 0xFFFFF000u}, {65535, 0xFFFFF000u + 960}, {0, 0xFFFFF000u + 960 + 30 * 960}},
         1},
        {"packets lost: the timestamp jumps with the sequence", {{10, 1600}, {11, 2560}, {15, 2560 + 4 * 960}, {16, 2560 + 5 * 960}}, 0},
        {"a long loss is no pause either", {{10, 1600}, {11, 2560}, {40, 2560 + 29 * 960}, {41, 2560 + 30 * 960}}, 0},
        {"reordered packets", {{10, 1600}, {11, 2560}, {13, 4480}, {12, 3520}, {14, 5440}, {15, 6400}}, 0},
        {"a repeated packet", {{10, 1600}, {11, 2560}, {11, 2560}, {12, 3520}}, 0},
        {"longer packets (40 ms after 20 ms)", {{10, 1600}, {11, 2560}, {12, 4480}, {13, 6400}, {14, 8320}}, 0},
        {"shorter packets, then a pause", {{10, 1600}, {11, 3520}, {12, 4480}, {13, 4480 + 3 * 960}}, 1},
        {"the first step alone is no pause", {{10, 1600}, {11, 1600 + 20 * 960}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zeltest::SourceList sources({{"8", ZEL_SOURCETYPE_InteractiveAudio, 200, "mic", 201}});
        ASSERT_TRUE(sources.ok());
        ZelClientReceiver *r = ZelClientMediaSessionRegisterRemoteSource(&session, sources.get()->begin, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        for (const Packet &p : c.packets) Receive(200, 0, p.sequence, std::vector<ZelUint8>(160, 0xFF), true, r, p.timestamp);
        // A packet on the secondary SSRC, far ahead in RTP time, is not the stream's (and is
        // refused there: no repair format).
        ZelLogCapture log;
        Receive(201, 0, ZelUint16(c.packets.back().sequence + 1), std::vector<ZelUint8>(160, 0xFF), true, r,
                c.packets.back().timestamp + 100 * 960);
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZelClientReceiverStatistics stats;
        ZelClientReceiverGetStatisticsWithTime_(r, &stats, now);
        EXPECT_EQ(stats.discontinuousTransmission, c.dtx);
        ZelClientReceiverGetStatisticsWithTime_(r, &stats, now + ZEL_CLIENTRECEIVER_DtxWindow);
        EXPECT_EQ(stats.discontinuousTransmission, 0u) << "once the window has passed without a pause";
        ZelClientReceiverGetStatistics(r, &stats);
        EXPECT_EQ(stats.discontinuousTransmission, c.dtx) << "as read now";
        ZelString id;
        ZelStringConstructCStr(&id, "8", ZelAllocatorGetDefault());
        ZelClientMediaSessionUnregisterRemoteSource(&session, &id); // the session's use, the last
        ZelStringDestruct(&id);
    }
}

TEST_F(Receivers, PayloadTypesMakeAndReplaceDecodersAndUnknownOnesLeaveTheDecoder)
{
    ZelLogCapture log;
    Receive(kReceivePrimary, 0, 10, std::vector<ZelUint8>(160, 0xFF)); // μ-law silence
    EXPECT_EQ(DecoderName(), "PCMU");
    EXPECT_EQ(log.Count("Creating PCMU decoder for source 7 (ssrc 100)"), 1u);

    Receive(kReceivePrimary, 50, 11, {1, 2, 3});
    EXPECT_EQ(log.Count("Received unexpected payload type 50 from source 7 (ssrc 100)"), 1u);
    EXPECT_EQ(DecoderName(), "PCMU");

    Receive(kReceivePrimary, 96, 12, {42});
    EXPECT_EQ(DecoderName(), "TEST");
    EXPECT_EQ(log.Count("Creating TEST decoder for source 7 (ssrc 100), replacing PCMU decoder"), 1u);
    Receive(kReceivePrimary, 96, 13, {43});

    const std::vector<std::string> expected = {"created PCMU", "frame 0 100", "destroyed PCMU", "created TEST"};
    EXPECT_EQ(Events(), expected);
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].sequence, 13);
        EXPECT_EQ(seen[1].firstByte, 43);
    }
    ZelClientReceiverStatistics stats;
    ZelClientReceiverGetStatistics(receiver, &stats);
    EXPECT_EQ(stats.packetsReceived, 4u);
    EXPECT_EQ(stats.payloadBytesReceived, 160u + 3 + 1 + 1);

    ZelClientReceiverClearDecoder(receiver);
    EXPECT_EQ(DecoderName(), "(none)");
    EXPECT_EQ(log.Count("Destroying TEST decoder for source 7 (ssrc 100)"), 1u);
    EXPECT_EQ(Events().back(), "destroyed TEST");
}

// A source removed while another thread holds a use of its receiver (a receive thread's packet,
// the resource manager's measurement): the removal ends the decoder there and then, and takes
// the receiver out of the session's energy ranking; a packet through the held use makes no
// decoder any more, also when the removal came while that packet's decoder was being made; the
// held use's release then frees the receiver alone.
TEST_F(Receivers, ARemovedSourcesReceiverEndsItsDecoderWhileAUseIsHeldElsewhere)
{
    struct Case {
        const char *name;
        bool decoderBefore;     // a packet made the decoder before the removal
        bool removeWhileMaking; // the removal comes while the held use's packet makes one
        std::vector<std::string> events;
    } cases[] = {
        {"removed after its decoder was made", true, false, {"created PCMU", "frame 0 100", "destroyed PCMU"}},
        {"removed while its decoder is being made", false, true, {"created PCMU", "destroyed PCMU"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (receiver == nullptr) {
            zeltest::SourceList sources({{"7", ZEL_SOURCETYPE_InteractiveAudio, kReceivePrimary, "mic", kReceiveSecondary}});
            ASSERT_TRUE(sources.ok());
            receiver = ZelClientMediaSessionRegisterRemoteSource(&session, sources.get()->begin, nullptr, nullptr);
            ASSERT_NE(receiver, nullptr);
        }
        {
            std::lock_guard<std::mutex> lock(owner.mutex);
            owner.events.clear();
        }
        if (c.decoderBefore) {
            Receive(kReceivePrimary, 0, 10, std::vector<ZelUint8>(160, 0x80)); // a loud μ-law packet
            ASSERT_EQ(DecoderName(), "PCMU");
            ASSERT_GE(__atomic_load_n(&receiver->energyCandidate.rank, __ATOMIC_RELAXED), 1) << "its frames rank it";
        }
        ZelClientReceiver *held = ZelClientMediaSessionFindReceiverBySsrc(&session, kReceivePrimary);
        ASSERT_EQ(held, receiver);
        ZelString id;
        ZelStringConstructCStr(&id, "7", ZelAllocatorGetDefault());
        const auto remove = [&] { ZelClientMediaSessionUnregisterRemoteSource(&session, &id); };
        receiver = nullptr;
        if (c.removeWhileMaking) {
            // The owner's created pair runs between the decoder's construction and its install.
            static std::function<void()> *removal = nullptr;
            std::function<void()> once = [&] {
                removal = nullptr;
                remove();
            };
            removal = &once;
            using PairFn = void (*)(ZelClientMediaSession *, const ZelSource *, ZelUint32, ZelClientPlugInHost *, void *, void *);
            PairFn created = [](ZelClientMediaSession *, const ZelSource *, ZelUint32, ZelClientPlugInHost *d, void *u, void *) {
                OnDecoder("created", d, u);
                if (removal != nullptr) (*removal)();
            };
            session.listeners[ZEL_CLIENTMEDIASESSION_DecoderCreated].begin->callback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(created);
            Receive(kReceivePrimary, 0, 20, std::vector<ZelUint8>(160, 0x80), true, held);
            EXPECT_EQ(removal, nullptr) << "the removal ran";
        } else {
            remove();
        }
        EXPECT_EQ(Events(), c.events) << "the decoder ended with the removal";
        EXPECT_EQ(__atomic_load_n(&held->energyCandidate.rank, __ATOMIC_RELAXED), -1) << "out of the ranking";
        Receive(kReceivePrimary, 0, 30, std::vector<ZelUint8>(160, 0x80), true, held);
        EXPECT_EQ(DecoderName(held), "(none)") << "a packet through the held use makes no decoder";
        EXPECT_EQ(Events(), c.events);
        ZelClientReceiverRelease(held);
        EXPECT_EQ(Events(), c.events);
        ZelStringDestruct(&id);
    }
}

// The session's figures by source and by line: a source it has no receiver for has no decoder
// description; the line's transport records come RTP first, then RTCP, with its id and media.
TEST_F(Receivers, DecoderDescriptionsAndTransportRecordsComeFromTheSession)
{
    ZelString unknown;
    ZelStringConstructCStr(&unknown, "8", ZelAllocatorGetDefault());
    ZelMedia m;
    EXPECT_FALSE(ZelClientMediaSessionGetDecoderStats(&session, &unknown, &m));
    ZelStringDestruct(&unknown);
    EXPECT_EQ(DecoderName(), "(none)") << "no packet yet: no decoder";
    Receive(kReceivePrimary, 0, 10, std::vector<ZelUint8>(160, 0xFF));
    ZelString id;
    ZelStringConstructCStr(&id, "7", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelClientMediaSessionGetDecoderStats(&session, &id, &m));
    EXPECT_STREQ(ZelStringCStr(&ZelMediaGetImpl(&m)->name), "PCMU");
    EXPECT_EQ(ZelMediaGetImpl(&m)->clockRate, 8000u);
    ZelMediaDestruct(&m);
    ZelStringDestruct(&id);

    ZelVector_ZelMediaConnectionTransportInfo infos;
    ZelVector_ZelMediaConnectionTransportInfoConstruct(&infos, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelClientMediaSessionGetMediaConnectionStats(&session, &infos));
    ASSERT_EQ(ZelVector_ZelMediaConnectionTransportInfoSize(&infos), 2u);
    for (ZelUint32 k = 0; k < 2; ++k) {
        const ZelMediaConnectionTransportInfo &info = infos.begin[k];
        EXPECT_EQ(info.connectionId, 1u);
        EXPECT_EQ(info.componentType, k == 0 ? ZEL_MEDIA_CONNECTION_TRANSPORT_INFO_Rtp : ZEL_MEDIA_CONNECTION_TRANSPORT_INFO_Rtcp);
        EXPECT_EQ(info.mediaType, ZEL_MEDIATYPE_Audio);
    }
    ZelVector_ZelMediaConnectionTransportInfoDestruct(&infos);
}

TEST_F(Receivers, RtxPacketsReachTheDecoderAsTheOriginalAndBadSecondaryPacketsAreDropped)
{
    ZelLogCapture log;
    // Before any primary packet the secondary SSRC has nothing to repair, and no RTX format is
    // known yet: the packet is refused both ways.
    Receive(kReceiveSecondary, 97, 500, {0, 20, 9});
    EXPECT_EQ(log.Count("Received secondary packets before primary packets (payload type 97 from source 7 (ssrc 100))"), 1u);
    EXPECT_EQ(log.Count("has unsupported payload type 97 for secondary ssrc 101 (primary ssrc 100)"), 1u);

    Receive(kReceivePrimary, 96, 19, {1});
    Receive(kReceiveSecondary, 97, 501, {0x12, 0x34, 77, 78}); // original sequence 0x1234, then its bytes
    Receive(kReceiveSecondary, 97, 502, {5});                   // too short to carry a sequence number
    EXPECT_EQ(log.Count("Unable to parse RTX packet seq 502"), 1u);
    Receive(kReceiveSecondary, 55, 503, {1, 2});
    EXPECT_EQ(log.Count("has unsupported payload type 55 for secondary ssrc 101 (primary ssrc 100)"), 1u);
    Receive(kReceivePrimary, 96, 20, {}, false);
    EXPECT_EQ(log.Count("No packet payload entry in media payload."), 1u);

    std::lock_guard<std::mutex> lock(seenMutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].sequence, 0x1234);
    EXPECT_EQ(seen[1].payloadType, 96);
    EXPECT_EQ(seen[1].firstByte, 77);
}

// A FEC packet on the secondary SSRC that protects three media packets rebuilds the one lost
// among them once the other two are in, whichever comes first: the rebuilt packet reaches the
// decoder of its payload type and is counted; the secondary stream's own packets never do.
TEST_F(Receivers, ForwardErrorCorrectionRebuildsALostPacketForTheDecoder)
{
    ZelLogCapture log;
    ZelAllocator *heap = ZelAllocatorGetDefault();
    struct Media {
        ZelUint16 sequence;
        std::vector<ZelUint8> bytes;
    };
    // The FEC payload protecting three packets from `first` on, as the far end's FEC writer makes it.
    auto protect = [&](ZelUint16 first, const std::vector<std::vector<ZelUint8>> &bytes) {
        ZelUlpFecPacket fec;
        EXPECT_NE(ZelUlpFecPacketConstruct(&fec, heap), nullptr);
        for (ZelSizeT i = 0; i < bytes.size(); ++i) {
            ZelRtpHeader h;
            Header(&h, kReceivePrimary, 96, static_cast<ZelUint16>(first + i));
            ZelDataBuffer b;
            Bytes(&b, bytes[i]);
            EXPECT_TRUE(ZelUlpFecPacketAddMediaPacket(&fec, &h, &b));
            ZelDataBufferDestruct(&b);
            ZelRtpHeaderDestruct(&h);
        }
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, heap);
        EXPECT_TRUE(ZelUlpFecPacketEncodePayload(&fec, &out, heap));
        ZelUlpFecPacketDestruct(&fec);
        std::vector<ZelUint8> v(ZelDataBufferGetDataConst(&out), ZelDataBufferGetDataConst(&out) + out.length);
        ZelDataBufferDestruct(&out);
        return v;
    };
    const std::vector<std::vector<ZelUint8>> bytes = {{1, 2, 3}, {40, 41}, {7, 8, 9, 10}};
    struct Round {
        ZelUint16 first;
        bool fecFirst;
    };
    for (const Round round : {Round{30, false}, Round{60, true}}) {
        const std::vector<ZelUint8> fec = protect(round.first, bytes);
        if (round.fecFirst) Receive(kReceiveSecondary, 98, static_cast<ZelUint16>(900 + round.first), fec);
        Receive(kReceivePrimary, 96, round.first, bytes[0]);
        Receive(kReceivePrimary, 96, static_cast<ZelUint16>(round.first + 2), bytes[2]);
        if (!round.fecFirst) Receive(kReceiveSecondary, 98, static_cast<ZelUint16>(900 + round.first), fec);
        std::lock_guard<std::mutex> lock(seenMutex);
        ASSERT_EQ(seen.size(), 3u) << round.first;
        EXPECT_EQ(seen.back().sequence, round.first + 1) << round.first;
        EXPECT_EQ(seen.back().payloadType, 96);
        EXPECT_EQ(seen.back().firstByte, 40);
        seen.clear();
    }
    ZelClientReceiverStatistics stats;
    ZelClientReceiverGetStatistics(receiver, &stats);
    EXPECT_EQ(stats.fecRecoveredPackets, 2u);
    EXPECT_EQ(log.Count("has unsupported payload type 98"), 0u);
}

// Every allocation of reception refused in turn, from the receiver's construction through an
// RTX packet and a FEC packet that rebuilds a lost one: whatever cannot be made is dropped and
// nothing is left behind.
TEST(ReceiverRefusals, ReceptionWithRetransmissionAndFecGivesEverythingBack)
{
    zeltest::InitializeClientOnce();
    zeltest::MediaConnectionBed bed;
    ASSERT_TRUE(bed.ok());
    ZelCodecRegistry registry;
    ASSERT_NE(ZelCodecRegistryConstruct(&registry, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelCodecRegistrySetDecoder(&registry, "TEST", &kRecorder, nullptr));
    // The FEC payload protecting packets 40 to 42 (42 is lost), written with the default heap.
    std::vector<ZelUint8> fecBytes;
    {
        ZelUlpFecPacket fec;
        ASSERT_NE(ZelUlpFecPacketConstruct(&fec, ZelAllocatorGetDefault()), nullptr);
        for (ZelUint16 seq = 40; seq <= 42; ++seq) {
            ZelRtpHeader h;
            ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
            h.ssrc = kReceivePrimary;
            h.payloadType = 96;
            h.sequenceNumber = seq;
            ZelDataBuffer b;
            ZelDataBufferConstruct(&b, 2, ZelAllocatorGetDefault());
            b.data[0] = ZelUint8(seq);
            b.data[1] = 1;
            b.length = 2;
            EXPECT_TRUE(ZelUlpFecPacketAddMediaPacket(&fec, &h, &b));
            ZelDataBufferDestruct(&b);
            ZelRtpHeaderDestruct(&h);
        }
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelUlpFecPacketEncodePayload(&fec, &out, ZelAllocatorGetDefault()));
        fecBytes.assign(ZelDataBufferGetDataConst(&out), ZelDataBufferGetDataConst(&out) + out.length);
        ZelDataBufferDestruct(&out);
        ZelUlpFecPacketDestruct(&fec);
    }
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelAllocator *heap = ledger.get();
        ZelClientMediaSession session;
        if (ZelClientMediaSessionConstruct(&session, "me", "Me", false, nullptr, &registry, nullptr, bed.timerManager(), false, nullptr, 0, heap,
                                           nullptr) == nullptr)
            return;
        zeltest::MediaSessionOwner gatherer;
        gatherer.Install(&session);
        ZelMedia test, rtx, fec;
        bool ok = ZelMediaConstruct(&test, ZEL_MEDIATYPE_Audio, "TEST", heap) != nullptr;
        if (ok && ZelMediaConstruct(&rtx, ZEL_MEDIATYPE_Audio, "rtx", heap) == nullptr) {
            ZelMediaDestruct(&test);
            ok = false;
        }
        if (ok && ZelMediaConstructUlpFec(&fec, ZEL_MEDIATYPE_Audio, 8000, heap) == nullptr) {
            ZelMediaDestruct(&test);
            ZelMediaDestruct(&rtx);
            ok = false;
        }
        ZelVector_ZelConnection lines;
        ZelVector_ZelConnectionConstruct(&lines, heap);
        if (ok) {
            ZelMediaGetImpl(&test)->clockRate = ZelMediaGetImpl(&rtx)->clockRate = 8000;
            ZelConnection line;
            ok = ZelVector_ZelMediaPushBack(&ZelMediaGetImpl(&rtx)->associatedMedia, &test) &&
                 bed.Describe(&line, ZEL_CONNECTION_PROFILE_AVPF, {{96, test}, {97, rtx}, {98, fec}});
            for (ZelMedia *m : {&test, &rtx, &fec}) ZelMediaDestruct(m);
            if (ok) {
                line.id = 1;
                line.mediaType = ZEL_MEDIATYPE_Audio;
                ok = ZelVector_ZelConnectionPushBack(&lines, &line);
                ZelConnectionDestruct(&line);
            }
        }
        ok = ok && ZelClientMediaSessionCreateConnections(&session, &lines) && ZelClientMediaSessionGatherAddresses(&session) &&
             gatherer.gathered.Get() == 1;
        ZelVector_ZelConnectionDestruct(&lines);
        zeltest::SourceList sources({{"7", ZEL_SOURCETYPE_InteractiveAudio, kReceivePrimary, "mic", kReceiveSecondary}}, heap);
        ZelClientReceiver *receiver =
            ok && sources.ok() ? ZelClientMediaSessionRegisterRemoteSource(&session, sources.get()->begin, nullptr, nullptr) : nullptr;
        ZelMediaConnection connection;
        ZelMediaConnectionConstructDefault(&connection);
        if (receiver != nullptr && ZelClientMediaSessionFindConnectionForSourceType(&session, ZEL_SOURCETYPE_InteractiveAudio, &connection)) {
            struct Packet {
                ZelUint32 ssrc;
                ZelUint8 type;
                ZelUint16 seq;
                std::vector<ZelUint8> bytes;
            };
            const std::vector<Packet> packets = {{kReceivePrimary, 96, 40, {40, 1}}, {kReceiveSecondary, 97, 7, {0, 41, 41, 1}}, {kReceiveSecondary, 98, 8, fecBytes}};
            for (const Packet &p : packets) {
                ZelRtpHeader h;
                if (ZelRtpHeaderConstruct(&h, heap) == nullptr) continue;
                h.ssrc = p.ssrc;
                h.payloadType = p.type;
                h.sequenceNumber = p.seq;
                ZelDataBuffer b;
                if (ZelDataBufferConstruct(&b, p.bytes.size(), heap) != nullptr) {
                    std::memcpy(b.data, p.bytes.data(), p.bytes.size());
                    b.length = ZelUint(p.bytes.size());
                    ZelMediaPayload payload;
                    if (ZelMediaPayloadConstructFromPayload(&payload, &h, &b, &connection, heap)) {
                        ZelClientReceiverReceivePacket(receiver, &connection, &h, &payload);
                        ZelMediaPayloadDestruct(&payload);
                    }
                    ZelDataBufferDestruct(&b);
                }
                ZelRtpHeaderDestruct(&h);
            }
        }
        ZelMediaConnectionDestruct(&connection);
        ZelClientMediaSessionDestruct(&session);
    });
    EXPECT_GT(rounds, 20u);
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        EXPECT_FALSE(seen.empty()) << "the last round decoded";
        EXPECT_EQ(seen.back().sequence, 42) << "the rebuilt packet";
        seen.clear();
    }
    ZelCodecRegistryDestruct(&registry);
}

// Sender reports map RTP timestamps to wall-clock time at the decoder's clock rate (8 kHz here):
// NTP 0 forgets the reference; differences are signed 32-bit, so a timestamp wrap between the
// report and the packet still counts forward.
TEST_F(Receivers, SenderReportsGiveRtpTimestampsTheirWallClockTime)
{
    constexpr ZelUint64 kUnix1000 = (2208988800ULL + 1000) << 32; // 1000 s after the Unix epoch
    const ZelClientReceiverSenderReport atHalf{kUnix1000 | 0x80000000u, 5000};
    EXPECT_EQ(ZelClientReceiverGetTimeFromRtpTimestamp(receiver, 5000), ZEL_TIME_INFINITE) << "no report yet";
    ZelClientReceiverProcessSenderReport(receiver, &atHalf);
    EXPECT_EQ(ZelClientReceiverGetTimeFromRtpTimestamp(receiver, 5000), ZEL_TIME_INFINITE) << "no decoder, no clock rate";
    Receive(kReceivePrimary, 0, 1, std::vector<ZelUint8>(160, 0xFF));
    struct Case {
        ZelUint32 srRtp, ts;
        ZelTime expected;
    } cases[] = {
        {5000, 5000, 1000500000000LL},
        {5000, 13000, 1001500000000LL},              // one second of 8 kHz ticks later
        {5000, 1000, 1000000000000LL},               // half a second earlier
        {0xFFFFFF00u, 0x100u, 1000500000000LL + 64000000LL}, // 512 ticks across the wrap
    };
    for (const Case &c : cases) {
        const ZelClientReceiverSenderReport report{atHalf.ntpTime, c.srRtp};
        ZelClientReceiverProcessSenderReport(receiver, &report);
        EXPECT_EQ(ZelClientReceiverGetTimeFromRtpTimestamp(receiver, c.ts), c.expected) << c.srRtp << " " << c.ts;
    }
    const ZelClientReceiverSenderReport none{0, 123};
    ZelClientReceiverProcessSenderReport(receiver, &none);
    EXPECT_EQ(ZelClientReceiverGetTimeFromRtpTimestamp(receiver, 123), ZEL_TIME_INFINITE);
    // A sender report that arrives on the session reaches the receiver of its source.
    ZelRtcpSubpacket sr{};
    sr.sr.type = ZEL_RTCPSUBPACKET_TYPE_SR;
    sr.sr.ssrc = kReceivePrimary;
    sr.sr.ntpTimestamp = atHalf.ntpTime;
    sr.sr.rtpTimestamp = 5000;
    ZelClientMediaSessionOnRtcpReceived(&receiver->connection->impl->rtpSession, &sr);
    EXPECT_EQ(ZelClientReceiverGetTimeFromRtpTimestamp(receiver, 13000), 1001500000000LL);
}

// A decoded frame without an energy gets the energy of its loudest channel, over every channel's
// samples and no further (a stereo decoder's frames were read past their end before).
TEST_F(Receivers, DecodedFramesGetTheEnergyOfTheirLoudestChannel)
{
    struct Case {
        bool fl32;
        ZelUint32 channels;
        float left, right; // amplitudes, full scale 1
        ZelInt expected;   // the level of the format's routine (16-bit samples have a scale of their own)
    } cases[] = {
        {false, 1, 0.5f, 0.5f, -12}, {false, 2, 0.5f, 0.5f, -12}, {false, 2, 0.05f, 0.5f, -12}, {false, 2, 0.1f, 0.01f, -26},
        {true, 1, 0.5f, 0.5f, -6},  {true, 2, 0.5f, 0.5f, -6},  {true, 2, 0.5f, 0.05f, -6}, {true, 2, 0.0f, 0.0f, -127},
    };
    ZelAllocator *heap = ZelAllocatorGetDefault();
    for (const Case &c : cases) {
        constexpr ZelUint32 kPerChannel = 960; // 20 ms at 48 kHz
        std::vector<float> f;
        std::vector<std::int16_t> i;
        for (ZelUint32 n = 0; n < kPerChannel; ++n) {
            for (ZelUint32 ch = 0; ch < c.channels; ++ch) {
                const float sign = n % 2 == 0 ? 1.0f : -1.0f;
                const float v = sign * (ch == 0 ? c.left : c.right);
                f.push_back(v);
                i.push_back(static_cast<std::int16_t>(v * 32767.0f));
            }
        }
        zeltest::AudioFrame frame = c.fl32 ? zeltest::AudioFrame::FromFloat(f, 48000, c.channels, heap)
                                           : zeltest::AudioFrame::FromInt16(i, 48000, c.channels, heap);
        ASSERT_TRUE(frame.built());
        ZelClientReceiverProcessMedia(receiver, &frame.get()->base);
        ASSERT_TRUE(ZelAudioFrameHasEnergy(frame.get()));
        EXPECT_EQ(ZelAudioFrameGetEnergy(frame.get()), c.expected) << c.fl32 << " " << c.channels << " " << c.left << " " << c.right;
    }
}

// Elapsed media time runs from 0 at the first timestamp; a step back of more than two seconds is
// a wrap of the 32-bit timestamp; a clock rate of 0 is taken as 90 kHz with a warning.
TEST_F(Receivers, ElapsedTimeFollowsTimestampStepsAndWraps)
{
    constexpr ZelInt64 kWrap = (ZelInt64(1) << 32) * 1000000000LL / 90000;
    struct Step {
        ZelUint32 ts;
        ZelUint32 clockRate;
        ZelTime expected;
    } steps[] = {
        {0, 90000, 0},
        {90000, 90000, 1000000000LL},
        {180000, 0, 2000000000LL},
        {90000, 90000, 1000000000LL},                                // one second back
        {90000u - 270000u, 90000, 1000000000LL - 3000000000LL + kWrap}, // three seconds back: a wrap
    };
    ZelLogCapture log;
    for (const Step &s : steps) EXPECT_EQ(ZelClientReceiverGetElapsedTime(receiver, s.ts, s.clockRate), s.expected) << s.ts;
    EXPECT_EQ(log.Count("Clock rate is 0 in calculation of elapsed time for RTP timestamp 180000 for source 100"), 1u);
}

// What a decoder plug-in asks of its host reaches the receiver that made it: the real G.711
// decoder's frames carry the receiver's running media time and, once a sender report came, its
// wall-clock time; a video decoder's requests and counts land in the receiver's statistics.
TEST_F(Receivers, ADecodersHostCallsReachItsReceiver)
{
    zeltest::VirtualClock clock; // the rates count over a second that does not pass
    struct Times {
        std::mutex mutex;
        std::vector<std::pair<ZelInt64, ZelInt64>> frames; // elapsed, timestamp
    } times;
    session.ownerData = &times;
    session.processMediaCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(
        +[](ZelClientMediaSession *, const ZelSource *, ZelUint32, void *ownerData, void *, ZelInt32, const ZelMediaFrame *frame) {
            auto *t = static_cast<Times *>(ownerData);
            std::lock_guard<std::mutex> lock(t->mutex);
            t->frames.emplace_back(ZelMediaFrameGetElapsedTime(frame), ZelMediaFrameGetTimestamp(frame));
        });
    // Packets 1 to 3 (timestamps 160, 320, 480 at 8 kHz), then a sender report that puts
    // timestamp 160 at 1000 s after the Unix epoch, then packet 4.
    for (ZelUint16 seq = 1; seq <= 3; ++seq) Receive(kReceivePrimary, 0, seq, std::vector<ZelUint8>(160, 0xFF));
    const ZelClientReceiverSenderReport report{(2208988800ULL + 1000) << 32, 160};
    ZelClientReceiverProcessSenderReport(receiver, &report);
    Receive(kReceivePrimary, 0, 4, std::vector<ZelUint8>(160, 0xFF));
    {
        std::lock_guard<std::mutex> lock(times.mutex);
        const std::vector<std::pair<ZelInt64, ZelInt64>> want = {
            {0, ZEL_TIME_INFINITE}, {20000000, ZEL_TIME_INFINITE}, {40000000, ZEL_TIME_INFINITE}, {60000000, 1000060000000LL}};
        EXPECT_EQ(times.frames, want);
    }
    session.ownerData = &owner;

    // The decoder's video calls, made through the plug-in layer with the decoder as the caller.
    ZelClientPlugInHost *decoder = ZelClientReceiverGetDecoder(receiver, 0, false);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->host, receiver);
    ZelLogCapture log;
    ZelClientPlugInHostSendFir(decoder);
    ZelClientPlugInHostClearFir(decoder);
    EXPECT_EQ(log.Count("Sending Intra request for ssrc 100"), 1u);
    EXPECT_EQ(log.Count("Clearing Intra request for source 100"), 1u);
    ZelMediaConnection connection;
    ZelMediaConnectionConstructDefault(&connection);
    ASSERT_NE(ZelClientMediaSessionFindConnectionForSourceType(&session, ZEL_SOURCETYPE_InteractiveAudio, &connection), nullptr);
    ASSERT_TRUE(ZelMediaConnectionSetNackTracking(&connection, kReceivePrimary, 64));
    ZelMediaConnectionDestruct(&connection);
    const bool sent = ZelClientPlugInHostSendNack(decoder, 9);
    EXPECT_EQ(ZelClientPlugInHostIsNackRequested(decoder, 9), sent);
    EXPECT_EQ(ZelClientReceiverIsNackRequested(receiver, 9), sent);
    ZelClientPlugInHostClearNack(decoder, 9);
    EXPECT_FALSE(ZelClientReceiverIsNackRequested(receiver, 9));
    ZelClientPlugInHostAddPacketStat(decoder, 1, 30);
    ZelClientPlugInHostAddPacketStat(decoder, 3, 1000); // no such class
    ZelClientPlugInHostFrameDisplayed(decoder, false);
    EXPECT_EQ(ZelClientPlugInHostGetThreadPool(decoder), nullptr) << "no decoding pool unless the owner gives one";
    ZelThreadPool pool;
    ASSERT_NE(ZelThreadPoolConstruct(&pool, "Receiver decoding", 0, 0, 1, 16, ZelAllocatorGetDefault()), nullptr);
    ZelClientMediaSessionSetDecoderThreadPool(&session, &pool);
    EXPECT_EQ(ZelClientPlugInHostGetThreadPool(decoder), &pool);
    ZelClientMediaSessionSetDecoderThreadPool(&session, nullptr);
    EXPECT_EQ(ZelClientPlugInHostGetThreadPool(decoder), nullptr);
    ZelThreadPoolDestruct(&pool);
    ZelClientPlugInHostAddLostPackets(decoder, 2);
    ZelClientReceiverStatistics stats;
    ZelClientReceiverGetStatistics(receiver, &stats);
    EXPECT_EQ(stats.firsSent, 1u);
    EXPECT_EQ(stats.nacksSent, sent ? 1u : 0u);
    EXPECT_EQ(stats.packetClassBytes[1], 30u);
    EXPECT_EQ(stats.packetClassBytes[0] + stats.packetClassBytes[2], 0u);
    EXPECT_EQ(stats.displayRate, 5u) << "the four delivered frames and the one shown";
    EXPECT_EQ(stats.lostPackets, 2u);
    // The time calls answer as the receiver does.
    EXPECT_EQ(ZelClientPlugInHostGetTimeFromRtpTimestamp(decoder, 8160), 1001000000000LL);
    EXPECT_EQ(ZelClientPlugInHostGetElapsedTime(decoder, 800), 80000000);
    ZelClientReceiverReleaseDecoder(receiver, decoder);
}

TEST_F(Receivers, RequestsAreCountedOnceWhilePendingAndPacketClassesStayInRange)
{
    ZelLogCapture log;
    Receive(kReceivePrimary, 0, 1, std::vector<ZelUint8>(160, 0xFF));
    ZelClientReceiverSendFir(receiver);
    ZelClientReceiverSendFir(receiver); // pending: nothing sent, nothing counted
    EXPECT_EQ(log.Count("Sending Intra request for ssrc 100"), 1u);
    ZelClientReceiverClearFir(receiver);
    EXPECT_EQ(log.Count("Clearing Intra request for source 100"), 1u);
    ZelClientReceiverClearFir(receiver); // none pending
    EXPECT_EQ(log.Count("Clearing Intra request for source 100"), 1u);

    ZelMediaConnection connection;
    ZelMediaConnectionConstructDefault(&connection);
    ASSERT_NE(ZelClientMediaSessionFindConnectionForSourceType(&session, ZEL_SOURCETYPE_InteractiveAudio, &connection), nullptr);
    ASSERT_TRUE(ZelMediaConnectionSetNackTracking(&connection, kReceivePrimary, 64));
    ZelMediaConnectionDestruct(&connection);
    const bool first = ZelClientReceiverSendNack(receiver, 7);
    const bool again = ZelClientReceiverSendNack(receiver, 7);
    ZelClientReceiverStatistics stats;
    ZelClientReceiverGetStatistics(receiver, &stats);
    if (first && again) {
        EXPECT_TRUE(ZelClientReceiverIsNackRequested(receiver, 7));
        EXPECT_EQ(stats.nacksSent, 2u);
        EXPECT_EQ(stats.newNacksSent, 1u);
        EXPECT_EQ(log.Count("Requested new NACK request for packet 7 of source 100"), 1u);
        EXPECT_EQ(log.Count("Sending repeated NACK request for packet 7 of source 100"), 1u);
        EXPECT_TRUE(ZelClientReceiverClearNack(receiver, 7));
        EXPECT_EQ(log.Count("Cleared NACK request for packet 7 of source 100"), 1u);
        EXPECT_FALSE(ZelClientReceiverIsNackRequested(receiver, 7));
    } else {
        EXPECT_EQ(log.Count("Failure sending NACK request for packet 7 of source 100"), 2u);
    }
    EXPECT_EQ(stats.firsSent, 1u);

    ZelClientReceiverAddPacketStat(receiver, 2, 40);
    ZelClientReceiverAddPacketStat(receiver, 3, 1000); // no such class
    ZelClientReceiverGetStatistics(receiver, &stats);
    EXPECT_EQ(stats.packetClassBytes[0] + stats.packetClassBytes[1], 0u);
    EXPECT_EQ(stats.packetClassBytes[2], 40u);
    EXPECT_EQ(stats.packetRate, 1u);
    EXPECT_EQ(stats.bitRate, (12u + 160u) * 8 + 224);
    EXPECT_EQ(stats.deliveredRate, 1u) << "the G.711 frame of the packet";
}

// The decoder cache at given packet times: the source that stops sending loses its decoder once
// another's packet comes more than 5 s after its last one; with a size, the least recently used
// goes; the source whose packet it is always keeps its own.
TEST_F(Receivers, TheDecoderCacheDropsSilentAndLeastRecentlyUsedDecoders)
{
    zeltest::SourceList more({{"8", ZEL_SOURCETYPE_InteractiveAudio, 200, "b"}, {"9", ZEL_SOURCETYPE_InteractiveAudio, 300, "c"}});
    ASSERT_TRUE(more.ok());
    ZelClientReceiver *rs[3] = {receiver, nullptr, nullptr};
    for (int i = 1; i < 3; ++i) {
        rs[i] = ZelClientMediaSessionRegisterRemoteSource(&session, more.get()->begin + (i - 1), nullptr, nullptr);
        ASSERT_NE(rs[i], nullptr);
    }
    constexpr ZelTime s = 1000000000LL;
    struct Step {
        int source;
        ZelTime time;
        const char *decoders; // which of the three hold one afterwards
    };
    struct Case {
        const char *name;
        ZelSizeT cacheSize;
        std::vector<Step> steps;
    } cases[] = {
        {"silent source expires", 0, {{0, 0, "yyy"}, {1, 1 * s, "yyy"}, {1, 5 * s, "yyy"}, {1, 5 * s + 1, "nyy"}}},
        {"alternating sources keep theirs", 0, {{0, 0, "yyy"}, {1, 4 * s, "yyy"}, {0, 8 * s, "yyy"}, {1, 12 * s, "yyy"}}},
        {"an older time never expires", 0, {{0, 10 * s, "yyy"}, {1, 2 * s, "yyy"}}},
        {"size two evicts the least recent", 2, {{0, 0, "yyy"}, {1, 1, "yyy"}, {2, 2, "nyy"}, {0, 3, "yny"}, {1, 4, "yyn"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session.decoderCacheSize = c.cacheSize;
        for (int i = 0; i < 3; ++i) {
            ZelClientMediaSessionLeaveDecoderCache_(&session, rs[i]);
            Receive(ZelSourceGetPrimarySsrc(&rs[i]->source), 0, 1, std::vector<ZelUint8>(160, 0xFF), true, rs[i]);
        }
        ZelLogCapture log;
        for (const Step &step : c.steps) {
            // As on the receive road: the cache first, then the packet (which remakes a cleared decoder).
            ZelClientMediaSessionUpdateDecoderLruCache(&session, rs[step.source], step.time);
            Receive(ZelSourceGetPrimarySsrc(&rs[step.source]->source), 0, 2, std::vector<ZelUint8>(160, 0xFF), true, rs[step.source]);
            std::string have;
            for (ZelClientReceiver *r : rs) have += DecoderName(r) == "(none)" ? 'n' : 'y';
            EXPECT_EQ(have, step.decoders) << "after source " << step.source << " at " << step.time;
        }
        if (c.cacheSize != 0) {
            EXPECT_GE(log.Count("decoder cache size of 2 exceeded."), 1u);
        }
    }
    EXPECT_LE(session.numDecoders, 3u);
}

// Packets through the session's receive road: an unknown SSRC is offered to the owner, then
// logged, its bits counted in the audio category; audio packets never enter the decoder cache.
TEST_F(Receivers, UnknownSourcesAreOfferedToTheOwnerAndCountedAsAudio)
{
    static int offered = 0;
    offered = 0;
    session.unknownSourceCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(
        +[](ZelClientMediaSession *, ZelUint32 ssrc, ZelMediaConnection *, ZelUint, void *) -> ZelBool {
            offered = int(ssrc);
            return false;
        });
    ZelMediaConnection connection;
    ZelMediaConnectionConstructDefault(&connection);
    ASSERT_NE(ZelClientMediaSessionFindConnectionForSourceType(&session, ZEL_SOURCETYPE_InteractiveAudio, &connection), nullptr);
    auto send = [&](ZelUint32 ssrc) {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
        h.ssrc = ssrc;
        h.payloadType = 0;
        h.sequenceNumber = 3;
        ZelDataBuffer b;
        ASSERT_NE(ZelDataBufferConstruct(&b, 160, ZelAllocatorGetDefault()), nullptr);
        std::memset(b.data, 0xFF, 160);
        b.length = 160;
        ZelClientMediaSessionOnRtpReceived(&connection.impl->rtpSession, &h, &b, false, nullptr, nullptr);
        ZelDataBufferDestruct(&b);
        ZelRtpHeaderDestruct(&h);
    };
    ZelLogCapture log;
    send(4242);
    EXPECT_EQ(offered, 4242);
    EXPECT_EQ(log.Count("Packet received for unknown source ID 4242"), 1u);
    EXPECT_EQ(log.Count("RTP packet seq=3 ts=0 from source 4242: no extension header."), 1u);
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    EXPECT_EQ(ZelRateTrackerGetRateWithTime(&session.rateShapers.categories[0].trackers[0], now), (12u + 160u) * 8 + 224);
    send(kReceivePrimary);
    EXPECT_EQ(DecoderName(), "PCMU");
    EXPECT_EQ(session.numDecoders, 0u) << "audio never enters the cache";
    EXPECT_EQ(ZelRateTrackerGetRateWithTime(&connection.impl->receiveRateTracker, now), 2 * ((12u + 160u) * 8 + 224));
    ZelMediaConnectionDestruct(&connection);
}

} // namespace
