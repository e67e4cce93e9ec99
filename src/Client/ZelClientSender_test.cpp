// The sender's encoder: installed from the session's registry for the negotiated codec (the real
// G.711 plug-in here), kept when the same codec is selected again, removed on request, and the
// encode results for a hidden source, paused encoding, no encoder and a refused frame. Overlapping
// selections install the last encoder made and destroy every other one.
#include "Client/ZelClientSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Audio/G711/ZelG711.h"
#include "Client/ZelClientSender_test.h"
#include "Client/ZelCodecRegistry.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Client/ZelResourceManager.h"
#include "audio/ZelAudioTestFrames.h"
#include "client/ZelAudioEncoderDouble.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelVirtualClock.h"

namespace {

using zeltest::SourceList;
using zeltest::AudioFrame;

ZelMedia Codec(ZelMediaType type, const char *name, ZelUint32 clockRate)
{
    ZelMedia m;
    ZelMediaConstruct(&m, type, name, ZelAllocatorGetDefault());
    ZelMediaGetImpl(&m)->clockRate = clockRate;
    return m;
}

zeltest::AudioEncoderDouble &doubles = zeltest::AudioEncoderDouble::Get();

class SenderEncoder : public zeltest::ParticipantTest {
protected:
    void SetUp() override
    {
        ParticipantTest::SetUp();
        ASSERT_NE(ZelCodecRegistryConstruct(&registry, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelCodecRegistrySetEncoder(&registry, "PCMU", ZelG711EncoderPlugInGet(), nullptr));
        for (const char *name : {"A1", "A2", "A3"})
            ASSERT_TRUE(ZelCodecRegistrySetEncoder(&registry, name, zeltest::AudioEncoderDouble::Table(), zeltest::AudioEncoderDouble::Word()));
        session->get()->codecRegistry = &registry;
        sender = ZelClientMediaSessionRegisterLocalSource(session->get(), sources.get()->begin, nullptr, nullptr, nullptr);
        ASSERT_NE(sender, nullptr);
        doubles.Reset();
    }
    void TearDown() override
    {
        ZelString id;
        ZelStringConstructCStr(&id, "mic", ZelAllocatorGetDefault());
        ZelClientMediaSessionUnregisterLocalSource(session->get(), &id);
        ZelStringDestruct(&id);
        ParticipantTest::TearDown();
        ZelCodecRegistryDestruct(&registry);
    }
    std::string EncoderName()
    {
        ZelMedia info = Codec(ZEL_MEDIATYPE_Audio, "", 0);
        const bool ok = ZelClientSenderGetEncoderInfo(sender, &info);
        std::string name = ok ? ZelStringCStr(&ZelMediaGetImpl(&info)->name) : "(none)";
        ZelMediaDestruct(&info);
        return name;
    }

    ZelCodecRegistry registry;
    SourceList sources{{"mic", ZEL_SOURCETYPE_InteractiveAudio, 10, "", 11}};
    ZelClientSender *sender = nullptr;
};

TEST_F(SenderEncoder, TheNegotiatedCodecsPlugInEncodesTheFrames)
{
    ZelLogCapture log("all@ZelClientSender");
    AudioFrame tone = AudioFrame::FromInt16(std::vector<std::int16_t>(160, 1000), 8000, 1, ZelAllocatorGetDefault());
    AudioFrame floats = AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 160, 8000, 1, 0.1f, ZelAllocatorGetDefault());
    EXPECT_EQ(ZelClientSenderEncode(sender, &tone.get()->base), ZEL_CLIENTSENDER_EncodeNotShown);
    sender->enabled = true;
    EXPECT_EQ(ZelClientSenderEncode(sender, &tone.get()->base), ZEL_CLIENTSENDER_EncodeNoEncoder);
    EXPECT_EQ(EncoderName(), "(none)");
    EXPECT_EQ(ZelClientSenderGetNominalBitRate(sender), 0u);

    ZelMedia pcmu = Codec(ZEL_MEDIATYPE_Audio, "pcmu", 8000);
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &pcmu, 0));
    EXPECT_EQ(log.Count("Created encoder for codec pcmu"), 1u);
    EXPECT_EQ(EncoderName(), "pcmu");
    EXPECT_EQ(sender->payloadType, 0);
    EXPECT_EQ(ZelClientSenderGetNominalBitRate(sender), 89600u); // 64 kbit/s with the IP, UDP and RTP headers
    ASSERT_EQ(sender->encoder->host, sender);
    EXPECT_EQ(ZelClientSenderEncode(sender, &tone.get()->base), ZEL_CLIENTSENDER_EncodeOk);
    EXPECT_EQ(ZelClientSenderEncode(sender, &floats.get()->base), ZEL_CLIENTSENDER_EncodeRefused);
    sender->encodingPaused = true;
    EXPECT_EQ(ZelClientSenderEncode(sender, &tone.get()->base), ZEL_CLIENTSENDER_EncodePaused);
    sender->encodingPaused = false;

    // The same codec again keeps the encoder and takes the new payload type.
    ZelMedia same = Codec(ZEL_MEDIATYPE_Audio, "PCMU", 8000);
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &same, 8));
    EXPECT_EQ(log.Count("Created encoder for codec"), 1u);
    EXPECT_EQ(sender->payloadType, 8);

    // Unknown codecs are refused and leave the installed encoder.
    ZelMedia unknown = Codec(ZEL_MEDIATYPE_Audio, "G729", 8000);
    EXPECT_FALSE(ZelClientSenderSelectCodec(sender, &unknown, 18));
    EXPECT_EQ(log.Count("No encoder plug-in registered for codec G729"), 1u);
    EXPECT_EQ(EncoderName(), "pcmu");

    ZelClientSenderClearEncoder(sender);
    EXPECT_EQ(ZelClientSenderEncode(sender, &tone.get()->base), ZEL_CLIENTSENDER_EncodeNoEncoder);
    sender->enabled = false;
    for (ZelMedia *m : {&pcmu, &same, &unknown}) ZelMediaDestruct(m);
}

TEST_F(SenderEncoder, AConstructionFailureIsReported)
{
    ZelLogCapture log("all@ZelClientSender");
    ZelAudioEncoderPlugIn refusing{};
    ASSERT_TRUE(ZelCodecRegistrySetEncoder(&registry, "NOPE", &refusing, nullptr));
    ZelMedia nope = Codec(ZEL_MEDIATYPE_Audio, "NOPE", 8000);
    EXPECT_FALSE(ZelClientSenderSelectCodec(sender, &nope, 99));
    EXPECT_EQ(log.Count("Encoder construct failure for codec NOPE"), 1u);
    EXPECT_EQ(sender->payloadType, 255);
    ZelMediaDestruct(&nope);
}

TEST_F(SenderEncoder, ReplacingAnEncoderDestroysTheOldOneAndTheLastReleaseTheSender)
{
    ZelMedia a1 = Codec(ZEL_MEDIATYPE_Audio, "A1", 8000), a2 = Codec(ZEL_MEDIATYPE_Audio, "A2", 8000);
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &a1, 96));
    ZelClientPlugInHost *held = ZelClientSenderGetEncoder(sender);
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &a2, 97));
    EXPECT_EQ(doubles.destroyed.load(), 0); // a caller still holds the first one
    ZelClientSenderReleaseEncoder(sender, held);
    EXPECT_EQ(doubles.destroyed.load(), 1);
    EXPECT_EQ(EncoderName(), "A2");
    for (ZelMedia *m : {&a1, &a2}) ZelMediaDestruct(m);
    // Unregistering in TearDown releases the sender, which destroys the installed encoder.
}

// The session's encoder pairs hear of each installed encoder and of its end, replaced, removed
// or with the sender, each with the sender's source and the encoder itself.
TEST_F(SenderEncoder, TheSessionsEncoderPairsHearOfEachEncoderAndItsEnd)
{
    struct Heard {
        std::vector<std::string> events;
        std::vector<void *> encoders;
    } heard;
    using Fn = void (*)(ZelClientMediaSession *, const ZelSource *, ZelUint32, void *, void *, void *);
    Fn created = [](ZelClientMediaSession *, const ZelSource *source, ZelUint32 ssrc, void *encoder, void *data, void *) {
        auto *h = static_cast<Heard *>(data);
        h->events.push_back("created " + std::string(ZelStringCStr(&source->id)) + " " + std::to_string(ssrc));
        h->encoders.push_back(encoder);
    };
    Fn destroyed = [](ZelClientMediaSession *, const ZelSource *source, ZelUint32, void *encoder, void *data, void *) {
        auto *h = static_cast<Heard *>(data);
        h->events.push_back("destroyed " + std::string(ZelStringCStr(&source->id)));
        h->encoders.push_back(encoder);
    };
    ZelClientMediaSession *m = session->get();
    const ZelClientMediaSessionListener c{reinterpret_cast<ZelClientMediaSessionRaisedCallback>(created), &heard};
    const ZelClientMediaSessionListener d{reinterpret_cast<ZelClientMediaSessionRaisedCallback>(destroyed), &heard};
    ASSERT_TRUE(ZelVector_ZelClientMediaSessionListenerPushBack(&m->listeners[ZEL_CLIENTMEDIASESSION_EncoderCreated], &c));
    ASSERT_TRUE(ZelVector_ZelClientMediaSessionListenerPushBack(&m->listeners[ZEL_CLIENTMEDIASESSION_EncoderDestroyed], &d));
    ZelMedia a1 = Codec(ZEL_MEDIATYPE_Audio, "A1", 8000), a2 = Codec(ZEL_MEDIATYPE_Audio, "A2", 8000);
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &a1, 96));
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &a1, 96)); // the same codec keeps its encoder
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &a2, 97));
    ZelClientSenderClearEncoder(sender);
    EXPECT_EQ(heard.events, (std::vector<std::string>{"created mic 10", "destroyed mic", "created mic 10", "destroyed mic"}));
    ASSERT_EQ(heard.encoders.size(), 4u);
    EXPECT_EQ(heard.encoders[0], heard.encoders[1]);
    EXPECT_EQ(heard.encoders[2], heard.encoders[3]);
    EXPECT_NE(heard.encoders[0], heard.encoders[2]);
    for (auto kind : {ZEL_CLIENTMEDIASESSION_EncoderCreated, ZEL_CLIENTMEDIASESSION_EncoderDestroyed})
        ZelVector_ZelClientMediaSessionListenerClear(&m->listeners[kind]);
    for (ZelMedia *codec : {&a1, &a2}) ZelMediaDestruct(codec);
}

TEST_F(SenderEncoder, AnEncodeSlowerThanTwoFrameIntervalsIsReported)
{
    zeltest::VirtualClock clock;
    ZelMedia a1 = Codec(ZEL_MEDIATYPE_Audio, "A1", 8000);
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &a1, 96));
    sender->enabled = true;
    ZelTime cost = 0;
    doubles.onFrame = [&] { clock.Advance(cost); };
    AudioFrame tone = AudioFrame::FromInt16(std::vector<std::int16_t>(160, 1000), 8000, 1, ZelAllocatorGetDefault());
    ZelLogCapture log("all@ZelClientSender");
    // Frames every 100 ms that take no time; then one that takes 2.5 s, more than two intervals
    // at any input rate of one frame per second or more.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ZelClientSenderEncode(sender, &tone.get()->base), ZEL_CLIENTSENDER_EncodeOk);
        clock.Advance(100000000);
    }
    EXPECT_EQ(log.Count("Encode of"), 0u);
    cost = 2500000000;
    EXPECT_EQ(ZelClientSenderEncode(sender, &tone.get()->base), ZEL_CLIENTSENDER_EncodeOk);
    EXPECT_EQ(log.Count("Encode of A1 frame for source mic took 2500.000000 ms; input frame rate is "), 1u);
    doubles.onFrame = nullptr;
    sender->enabled = false;
    ZelMediaDestruct(&a1);
}

using ThreadsSenderEncoder = SenderEncoder;

TEST_F(ThreadsSenderEncoder, OverlappingSelectionsInstallTheLast)
{
    ZelMedia a1 = Codec(ZEL_MEDIATYPE_Audio, "A1", 8000), a2 = Codec(ZEL_MEDIATYPE_Audio, "A2", 8000),
             a3 = Codec(ZEL_MEDIATYPE_Audio, "A3", 8000);
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &a1, 96));
    // The next selection holds in retiring A1 while two more are made meanwhile.
    zeltest::Gate release, joining;
    doubles.HoldNextJoin(&joining, &release);
    std::thread first([&] { EXPECT_TRUE(ZelClientSenderSelectCodec(sender, &a2, 97)); });
    ASSERT_TRUE(joining.Wait());
    EXPECT_TRUE(ZelClientSenderSelectCodec(sender, &a3, 98));
    EXPECT_TRUE(ZelClientSenderSelectCodec(sender, &a1, 99)); // replaces A3 as the pending one
    EXPECT_EQ(doubles.destroyed.load(), 1);                   // A3, displaced
    ZelClientSenderClearEncoder(sender);                      // ignored while a selection runs
    release.Open();
    first.join();
    EXPECT_EQ(EncoderName(), "A1");
    EXPECT_EQ(doubles.made.load(), 4);
    EXPECT_EQ(doubles.destroyed.load(), 3); // the first A1, A3 and A2
    EXPECT_EQ(sender->pendingEncoder, nullptr);
    for (ZelMedia *m : {&a1, &a2, &a3}) ZelMediaDestruct(m);
}

// A camera's selection and removal on another thread overlap the announcement of its first encoder
// E1 (held in the session's pair until they have returned): E1 is still ended only after
// its announcement, the pairs hear E1 created, E1 destroyed, E2 created in that order, and the
// resource manager's record names E2 as the started encoder, with E1 gone (never the retired one).
TEST_F(ThreadsSenderEncoder, AnOverlappingSelectionEndsTheAnnouncedEncoderOnlyAfterItsAnnouncement)
{
    using zeltest::VideoEncoderDouble;
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelClientMediaSession *m = session->get();
    ZelResourceManager *rm = &m->resourceManager;
    ASSERT_TRUE(rm->enabled);
    ZelCodecRegistry videos;
    ASSERT_NE(ZelCodecRegistryConstruct(&videos, heap), nullptr);
    for (const char *name : {"VIDX", "VIDY"}) ASSERT_TRUE(ZelCodecRegistrySetEncoder(&videos, name, VideoEncoderDouble::Table(), nullptr));
    m->codecRegistry = &videos;
    SourceList local{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 30}};
    ASSERT_TRUE(local.ok());
    ZelClientSender *cam = ZelClientMediaSessionRegisterLocalSource(m, local.get()->begin, nullptr, nullptr, nullptr);
    ASSERT_NE(cam, nullptr);
    ZelVideoSourceConstraints c;
    ASSERT_NE(ZelVideoSourceConstraintsConstruct(&c, "cam", heap), nullptr);
    ZelVideoSource added{};
    added.sourceId = cam->source.id;
    ASSERT_TRUE(ZelResourceManagerAddVideoSourceConstraints(rm, &c, &added));
    ZelVideoSourceConstraintsDestruct(&c);

    struct Heard {
        zeltest::Gate entered, release;
        std::atomic<int> created{0};
        std::mutex mutex;
        std::vector<std::pair<std::string, void *>> events; // (what, encoder), in the order told
        void Add(const char *what, void *encoder)
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.emplace_back(what, encoder);
        }
    } heard;
    using Fn = void (*)(ZelClientMediaSession *, const ZelSource *, ZelUint32, void *, void *, void *);
    Fn created = [](ZelClientMediaSession *, const ZelSource *, ZelUint32, void *encoder, void *data, void *) {
        auto *h = static_cast<Heard *>(data);
        if (++h->created == 1) {
            h->entered.Open();
            EXPECT_TRUE(h->release.Wait());
        }
        h->Add("created", encoder); // after the hold: the order in which the announcements end
    };
    Fn destroyed = [](ZelClientMediaSession *, const ZelSource *, ZelUint32, void *encoder, void *data, void *) {
        static_cast<Heard *>(data)->Add("destroyed", encoder);
    };
    const ZelClientMediaSessionListener onCreated{reinterpret_cast<ZelClientMediaSessionRaisedCallback>(created), &heard};
    const ZelClientMediaSessionListener onDestroyed{reinterpret_cast<ZelClientMediaSessionRaisedCallback>(destroyed), &heard};
    ASSERT_TRUE(ZelVector_ZelClientMediaSessionListenerPushBack(&m->listeners[ZEL_CLIENTMEDIASESSION_EncoderCreated], &onCreated));
    ASSERT_TRUE(ZelVector_ZelClientMediaSessionListenerPushBack(&m->listeners[ZEL_CLIENTMEDIASESSION_EncoderDestroyed], &onDestroyed));

    ZelMedia vidx = zeltest::Named("VIDX", heap), vidy = zeltest::Named("VIDY", heap);
    std::thread first([&] { EXPECT_TRUE(ZelClientSenderSelectCodec(cam, &vidx, 96)); });
    ASSERT_TRUE(heard.entered.Wait());
    ZelClientPlugInHost *e1 = ZelClientSenderGetEncoder(cam); // the encoder being announced is installed
    ASSERT_NE(e1, nullptr);
    ZelClientSenderClearEncoder(cam); // ignored: it would end E1 under its announcement
    EXPECT_TRUE(ZelClientSenderSelectCodec(cam, &vidy, 98));
    {
        std::lock_guard<std::mutex> lock(heard.mutex);
        EXPECT_TRUE(heard.events.empty()) << "nothing is told of E1's end or of E2 while E1 is announced";
    }
    heard.release.Open();
    first.join();

    ZelClientPlugInHost *e2 = ZelClientSenderGetEncoder(cam);
    ASSERT_NE(e2, nullptr);
    EXPECT_NE(e2, e1);
    EXPECT_STREQ(ZelStringCStr(&ZelMediaGetImpl(&e2->media)->name), "VIDY");
    const std::vector<std::pair<std::string, void *>> order{{"created", e1}, {"destroyed", e1}, {"created", e2}};
    EXPECT_EQ(heard.events, order);
    ZelMutexLock(&rm->mutex);
    const ZelVideoSource *record = *rm->videoSources.begin;
    const void *named = record->pace;
    const ZelUint32 state = record->encoderState;
    const bool createdFlag = record->encoderCreated;
    ZelMutexUnlock(&rm->mutex);
    EXPECT_EQ(named, e2) << (named == e1 ? "the record names the retired encoder" : "the record names no encoder");
    EXPECT_EQ(state, 2u);
    EXPECT_TRUE(createdFlag);
    for (ZelClientPlugInHost *e : {e1, e2}) ZelClientSenderReleaseEncoder(cam, e);

    for (auto kind : {ZEL_CLIENTMEDIASESSION_EncoderCreated, ZEL_CLIENTMEDIASESSION_EncoderDestroyed})
        ZelVector_ZelClientMediaSessionListenerClear(&m->listeners[kind]);
    ZelClientMediaSessionUnregisterLocalSource(m, &cam->source.id);
    (void)ZelResourceManagerRemoveVideoSourceConstraints(rm, &local.get()->begin->id);
    m->codecRegistry = &registry;
    ZelCodecRegistryDestruct(&videos);
    for (ZelMedia *codec : {&vidx, &vidy}) ZelMediaDestruct(codec);
}

} // namespace

namespace {

// The calls a plug-in makes into the sender that hosts it.
TEST_F(SenderEncoder, PlugInsAskTheirSenderForPayloadTypesAndInnerEncoders)
{
    struct Case {
        const char *name;
        ZelUint32 clockRate;
        int payloadType;
    };
    // The audio line negotiated OPUS at 48000 Hz on 96 (names match without regard to case).
    for (const Case &c : {Case{"opus", 48000, 96}, Case{"A1", 8000, 255}}) {
        ZelMedia codec = Codec(ZEL_MEDIATYPE_Audio, c.name, c.clockRate);
        if (std::string(c.name) == "opus") ASSERT_TRUE(ZelCodecRegistrySetEncoder(&registry, "OPUS", zeltest::AudioEncoderDouble::Table(), zeltest::AudioEncoderDouble::Word()));
        ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &codec, 100));
        ZelClientPlugInHost *e = ZelClientSenderGetEncoder(sender);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ZelClientPlugInHostGetPayloadType(e), c.payloadType) << c.name;
        ZelClientSenderReleaseEncoder(sender, e);
        ZelMediaDestruct(&codec);
    }
    ZelUintPtr word = 0;
    ZelMedia a2 = Codec(ZEL_MEDIATYPE_Audio, "a2", 8000), none = Codec(ZEL_MEDIATYPE_Audio, "RED", 8000);
    EXPECT_EQ(ZelClientSenderLookupEncoder(sender, &a2, &word), zeltest::AudioEncoderDouble::Table());
    EXPECT_EQ(word, reinterpret_cast<ZelUintPtr>(zeltest::AudioEncoderDouble::Word()));
    EXPECT_EQ(ZelClientSenderLookupEncoder(sender, &none, &word), nullptr);
    // An inner encoder's packets go to the composing plug-in's callback, not to the sender.
    ZelClientPlugInHost *e = ZelClientSenderGetEncoder(sender);
    ASSERT_NE(e, nullptr);
    static int calls;
    calls = 0; // the test may run again in one program
    e->frameCallback = reinterpret_cast<void *>(+[](ZelClientPlugInHost *, ZelDataBuffer *, const ZelClientEncodedPacketInfo *,
                                                     ZelUintPtr word) -> ZelInt32 {
        ++calls;
        return static_cast<ZelInt32>(word);
    });
    const ZelClientEncodedPacketInfo info{};
    EXPECT_EQ(ZelClientPlugInHostSendEncodedFrame(e, nullptr, &info, 33, 0), 33);
    EXPECT_EQ(calls, 1);
    e->frameCallback = nullptr;
    ZelClientSenderReleaseEncoder(sender, e);
    for (ZelMedia *m : {&a2, &none}) ZelMediaDestruct(m);
}

// Each encoded packet takes the stream's next sequence number and advances its timestamp by the
// packet's increment, with the selected payload type, on the primary SSRC. The source's
// connection has no transport here, so nothing is sent and the count is 0.
TEST_F(SenderEncoder, EncodedPacketsFollowTheStreamTemplate)
{
    ZelLogCapture log("all@ZelClientSender");
    const ZelUint16 seq = sender->rtpHeader.sequenceNumber;
    const ZelUint32 ts = sender->rtpHeader.timestamp;
    EXPECT_LT(seq, 32768);
    EXPECT_EQ(sender->rtpHeader.ssrc, 10u);
    ZelMedia pcmu = Codec(ZEL_MEDIATYPE_Audio, "PCMU", 8000);
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &pcmu, 0));
    sender->enabled = true;
    AudioFrame tone = AudioFrame::FromInt16(std::vector<std::int16_t>(160, 1000), 8000, 1, ZelAllocatorGetDefault());
    AudioFrame half = AudioFrame::FromInt16(std::vector<std::int16_t>(80, 1000), 8000, 1, ZelAllocatorGetDefault());
    ASSERT_EQ(ZelClientSenderEncode(sender, &tone.get()->base), ZEL_CLIENTSENDER_EncodeOk);
    ASSERT_EQ(ZelClientSenderEncode(sender, &half.get()->base), ZEL_CLIENTSENDER_EncodeOk);
    EXPECT_EQ(sender->rtpHeader.sequenceNumber, static_cast<ZelUint16>(seq + 2));
    EXPECT_EQ(sender->rtpHeader.timestamp, ts + 240);
    EXPECT_EQ(sender->rtpHeader.payloadType, 0);
    EXPECT_TRUE(sender->hasSent);
    const std::string first = "Sent 160 byte PCMU payload, ssrc=10, seq=" + std::to_string(static_cast<ZelUint16>(seq + 1)) +
                              ", ts=" + std::to_string(static_cast<ZelUint32>(ts + 160)) + ", isIntra=false, intraStart=false, marker=false";
    EXPECT_EQ(log.Count(first.c_str()), 1u);
    EXPECT_EQ(log.Count("Sent 80 byte PCMU payload"), 1u);

    // Packets the plug-in hands over directly keep the sequence running and set the marker.
    ZelClientPlugInHost *e = ZelClientSenderGetEncoder(sender);
    ASSERT_NE(e, nullptr);
    ZelDataBuffer payload;
    ASSERT_NE(ZelDataBufferConstruct(&payload, 4, ZelAllocatorGetDefault()), nullptr);
    payload.length = 4;
    ZelClientEncodedPacketInfo info{};
    info.marker = 1;
    info.captureTime = ZEL_TIME_INFINITE;
    EXPECT_EQ(ZelClientPlugInHostSendEncodedFrame(e, &payload, &info, 0, 0), 0);
    EXPECT_TRUE(sender->rtpHeader.marker);
    EXPECT_EQ(sender->rtpHeader.sequenceNumber, static_cast<ZelUint16>(seq + 3));
    EXPECT_EQ(sender->rtpHeader.timestamp, ts + 240);
    const std::string unknown = "PCMU packet (ssrc=10, seq=" + std::to_string(static_cast<ZelUint16>(seq + 3)) + ", ts=" +
                                std::to_string(static_cast<ZelUint32>(ts + 240)) +
                                ") has unknown wall-clock time; cannot associate timestamps for RTCP";
    EXPECT_EQ(log.Count(unknown.c_str()), 1u);
    ZelDataBufferDestruct(&payload);
    ZelClientSenderReleaseEncoder(sender, e);
    sender->enabled = false;
    ZelMediaDestruct(&pcmu);
}

// Intra requests reach the encoder once per command sequence number within two round-trip times
// (the estimator knows none yet, so the 50 ms floor holds), never for a hidden source or while
// intra packets wait in the shaper, and never before an encoder is installed.
TEST_F(SenderEncoder, IntraRequestsAreFilteredBeforeTheEncoder)
{
    zeltest::VirtualClock clock;
    ZelLogCapture log("all@ZelClientSender");
    ZelClientSenderProcessFir(sender, 1);
    EXPECT_EQ(log.Count("Received FIR Request prior to encoder selection"), 1u);
    EXPECT_EQ(ZelClientSenderGetFilterRoundTripTime(sender), 50000000);
    ZelMedia a1 = Codec(ZEL_MEDIATYPE_Audio, "A1", 8000);
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &a1, 96));
    ZelClientSenderProcessFir(sender, 1);
    EXPECT_EQ(log.Count("Ignoring FIR Request ssrc:10 seq:1: source is not enabled"), 1u);
    sender->enabled = true;
    sender->queuedIntraCount = 2;
    ZelClientSenderProcessFir(sender, 1);
    EXPECT_EQ(log.Count("Ignoring FIR Request ssrc:10 seq:1: 2 Intra slices already queued for source"), 1u);
    sender->queuedIntraCount = 0;
    EXPECT_EQ(doubles.firs.load(), 0);

    struct Step {
        ZelTime advance;
        ZelUint8 seq;
        bool handed;
    };
    const Step steps[] = {
        {0, 1, true},          // first request
        {100000000, 1, false}, // the same number within 2 x 50 ms: a repetition
        {1, 1, true},          // just past two round-trip times
        {0, 2, true},          // another number at once
        {0, 2, false},
    };
    int expected = 0;
    for (const Step &step : steps) {
        clock.Advance(step.advance);
        ZelClientSenderProcessFir(sender, step.seq);
        expected += step.handed;
        EXPECT_EQ(doubles.firs.load(), expected) << "seq " << int{step.seq} << " after " << step.advance;
    }
    EXPECT_EQ(log.Count("Ignoring retransmission of FIR Request ssrc:10 seq:"), 2u);
    EXPECT_EQ(log.Count("Received FIR Request ssrc:10 seq:"), 3u);
    // A new encoder answers the same number again.
    ZelMedia a2 = Codec(ZEL_MEDIATYPE_Audio, "A2", 8000);
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &a2, 97));
    ZelClientSenderProcessFir(sender, 2);
    EXPECT_EQ(doubles.firs.load(), expected + 1);
    ZelClientSenderStatistics stats{};
    ZelClientSenderGetStatistics(sender, &stats);
    EXPECT_EQ(stats.firsAccepted, ZelUint32(expected + 1)) << "only the requests handed on are counted";
    sender->enabled = false;
    for (ZelMedia *m : {&a1, &a2}) ZelMediaDestruct(m);
}

// An audio encoder keeps no packets for repair: its sender's cache stays off, packets are not
// tracked, and a loss report asks the encoder for an intra frame instead.
TEST_F(SenderEncoder, AnAudioSenderNeverRetransmits)
{
    ZelLogCapture log("all@ZelClientSender");
    ZelMedia a1 = Codec(ZEL_MEDIATYPE_Audio, "A1", 8000);
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &a1, 96));
    EXPECT_EQ(ZelRtpPacketCacheGetSize(&sender->packetCache), 0u);
    ZelDataBuffer b;
    ZelDataBufferConstruct(&b, 20, ZelAllocatorGetDefault());
    ZelClientEncodedPacketInfo info{};
    info.timestampIncrement = 160;
    info.captureTime = 1;
    info.cache = 1;
    ZelClientSenderSendEncodedFrame(sender, &b, &info, 0, false);
    ZelDataBufferDestruct(&b);
    const ZelUint16 seq = sender->rtpHeader.sequenceNumber;
    ZelClientSenderProcessNack(sender, seq);
    EXPECT_EQ(log.Count(("Received NACK for packet " + std::to_string(seq) +
                         " for source mic (ssrc 10): not tracked in sender cache.  Telling encoder to send Intra.")
                            .c_str()),
              1u);
    EXPECT_EQ(doubles.firs.load(), 1);
    ZelMediaDestruct(&a1);
}

} // namespace
