// The remote speaker's streams over local sources of a gathered media session: the paused state
// and the signal type as the source and the encoder see them, sending while the speaker is
// enabled, stopping the source with the stream, and refused memory.
#include "TesmoClient/TesmoRemoteSpeaker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Client/ZelRemoteParticipant_test.h"
#include "TesmoClient/Internal/TesmoRemoteSpeakerInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "common/ZelLedgerAllocator.h"

namespace tesmo_remote_speaker_test {
namespace {

// Declared ahead of its definition because Owner's initializer takes its address, while the
// table's first function needs Owner to be complete.
extern const ZelLocalSourceOps kOwnerOps;
// The ops pointer has to stay the first member: sources are given the address of ops, and the
// table's first function casts that address straight back to an Owner.
struct Owner {
    const ZelLocalSourceOps *ops = &kOwnerOps;
    // fetch_add returns the value before the addition, so the first source gets id 1 and the next
    // one 2.
    std::atomic<ZelUint32> nextId{1};
};
// The entries are matched by position. The first hands out ids, the three after it ignore their
// source, and the last answers with the number of payloads in the offer.
const ZelLocalSourceOps kOwnerOps = {
    [](const ZelLocalSourceOps **o) { return reinterpret_cast<Owner *>(o)->nextId.fetch_add(1); },
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *) {},
    [](const ZelLocalSourceOps **, const ZelLocalSource *, const ZelVector_ZelPayload *offer) { return ZelVector_ZelPayloadSize(offer); },
};

// Stands in for the real frame sender: data must point to an int that outlives the stream's use of
// it, and each frame handed over adds one.
ZelInt Count(void *data, const ZelLocalSource *, const ZelMediaFrame *)
{
    ++*static_cast<int *>(data);
    return 0;
}

// The values of the source's description properties of that name.
std::vector<std::string> PropertyValues(const ZelLocalSource *s, const char *name)
{
    std::vector<std::string> values;
    const ZelVector_ZelProperty &p = ZelLocalSourceGetSource(s)->properties;
    // Duplicates are kept on purpose: a property announced twice gives two values, and the
    // comparison with a one-element vector then fails.
    for (const ZelProperty *e = p.begin; e != p.end; ++e)
        if (std::string(ZelStringCStr(&e->name)) == name) values.emplace_back(ZelStringCStr(&e->value));
    return values;
}

class TesmoRemoteSpeakerTest : public zeltest::ParticipantTest {
protected:
    static void SetUpTestSuite()
    {
        zeltest::ParticipantTest::SetUpTestSuite();
        ASSERT_TRUE(TesmoEndpointInitialize());
    }
    static void TearDownTestSuite() { TesmoEndpointUninitialize(); }
    void SetUp() override
    {
        zeltest::ParticipantTest::SetUp();
        ZelString id;
        ZelStringConstructCStr(&id, "call-3", ZelAllocatorGetDefault());
        ASSERT_NE(TesmoRemoteSpeakerConstruct_(&speaker, &id, ZelAllocatorGetDefault()), nullptr);
        // The speaker outlives this string, so a test that later reads "call-3" from it also shows
        // that the speaker does not depend on the caller's id.
        ZelStringDestruct(&id);
    }
    void TearDown() override
    {
        // The speaker goes first, while the session that the base class set up is still there.
        ZelSharedPtrDestruct(&speaker);
        zeltest::ParticipantTest::TearDown();
    }
    bool MakeSource(ZelLocalSource *source, ZelAllocator *heap = ZelAllocatorGetDefault())
    {
        *source = ZelLocalSource{};
        return ZelLocalSourceImplConstruct(source, ZEL_SOURCETYPE_InteractiveAudio, nullptr, "Microphone", 0, session->get(), &owner.ops,
                                           heap) != nullptr;
    }
    // Only the stream is built on the given heap. The source comes from the default one, so a
    // refusal by the heap passed in concerns the stream alone.
    bool MakeStream(TesmoRemoteSpeakerStream *stream, ZelAllocator *heap = ZelAllocatorGetDefault())
    {
        ZelLocalSource source;
        if (!MakeSource(&source)) return false;
        const bool ok = TesmoRemoteSpeakerStreamConstruct_(stream, &speaker, "Microphone", &source, heap) != nullptr;
        // The local handle is given up whether or not the stream was built; a stream that was
        // built has to keep the source usable through a hold of its own.
        ZelLocalSourceDestruct(&source);
        return ok;
    }

    Owner owner;
    TesmoRemoteSpeaker speaker{};
};

// Paused and the signal type are announced once each however often they are set; voice takes
// the encoder's property back.
TEST_F(TesmoRemoteSpeakerTest, PausedAndTheSignalTypeAreAnnouncedOnceEach)
{
    TesmoRemoteSpeakerStream s;
    ASSERT_TRUE(MakeStream(&s));
    // Borrowed from the stream, so it is not destructed here and must not be used once the
    // stream's handle is gone.
    const ZelLocalSource *source = TesmoRemoteSpeakerStreamGetLocalSource_(&s);
    EXPECT_TRUE(TesmoRemoteSpeakerStreamSetPaused(&s, true));
    EXPECT_TRUE(TesmoRemoteSpeakerStreamSetPaused(&s, true));
    EXPECT_EQ(PropertyValues(source, "paused"), std::vector<std::string>{"true"});
    EXPECT_TRUE(TesmoRemoteSpeakerStreamSetPaused(&s, false));
    // The new value replaces "true"; had it been added as a second property, the vector would hold
    // two values.
    EXPECT_EQ(PropertyValues(source, "paused"), std::vector<std::string>{"false"});

    ZelProperties *properties = TesmoRemoteSpeakerStreamGetProperties(&s);
    // The second round repeats a setting that is already in place and must find exactly the same
    // state as the first.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(TesmoRemoteSpeakerStreamSetSignalType(&s, true));
        const ZelPropertyValue *v = ZelPropertiesGetPropertyConstCStr(properties, "audio-signalType");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::string(ZelStringCStr(ZelPropertyValueGetString(const_cast<ZelPropertyValue *>(v)))), "other");
        EXPECT_EQ(std::string(ZelStringCStr(&ZelLocalSourceGetSource(source)->signal)), "unprocessed");
        EXPECT_FALSE(ZelLocalSourceGetSource(source)->dynamic);
    }
    ZelVector_ZelString names;
    ZelVector_ZelStringConstruct(&names, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelPropertiesGetNames(properties, &names));
    // One name after two rounds: the second setting added no other entry, and the paused state set
    // earlier did not land among these properties.
    EXPECT_EQ(ZelVector_ZelStringSize(&names), 1u);
    ZelVector_ZelStringDestruct(&names);
    EXPECT_TRUE(TesmoRemoteSpeakerStreamSetSignalType(&s, false));
    EXPECT_EQ(ZelPropertiesGetPropertyConstCStr(properties, "audio-signalType"), nullptr);
    EXPECT_EQ(std::string(ZelStringCStr(&ZelLocalSourceGetSource(source)->signal)), "");
    EXPECT_TRUE(ZelLocalSourceGetSource(source)->dynamic);
    ZelSharedPtrDestruct(&s);
}

// The format starts at the defaults and reaches the statistics; frames go on while the speaker
// is enabled; a stream's last handle stops its source unless the speaker was disabled.
TEST_F(TesmoRemoteSpeakerTest, FramesGoOnWhileEnabledAndTheLastHandleStopsTheSource)
{
    TesmoRemoteSpeakerStream a, b;
    ASSERT_TRUE(MakeStream(&a));
    ASSERT_TRUE(MakeStream(&b));
    EXPECT_TRUE(TesmoRemoteSpeakerStreamIsForSpeaker(&a, &speaker));
    EXPECT_EQ(std::string(ZelStringCStr(TesmoRemoteSpeakerGetId(&speaker))), "call-3");
    TesmoAudioFormat format;
    TesmoRemoteSpeakerStreamGetFormat(&a, &format);
    EXPECT_EQ(format.sampleRate, 32000u);
    EXPECT_EQ(format.numberOfChannels, 1u);
    EXPECT_EQ(format.bitsPerSample, 32u);
    ZelMediaFormat in16;
    ZelMediaFormatConstructFromString(&in16, "in16");
    // No bit depth is passed in; the 16 bits expected in the statistics follow from the in16 media
    // format.
    TesmoAudioFormatConstruct(&format, &in16, 48000, 2, 20000000);
    TesmoRemoteSpeakerStreamSetFormat(&a, &format);
    TesmoRemoteSpeakerStreamStats stats;
    TesmoRemoteSpeakerStreamStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_TRUE(TesmoRemoteSpeakerGetStreamStats(&a, &stats));
    EXPECT_EQ(stats.sampleRate, 48000u);
    EXPECT_EQ(stats.bitsPerSample, 16u);
    EXPECT_EQ(stats.numberOfChannels, 2u);
    TesmoRemoteSpeakerStreamStatsDestruct(&stats);

    ASSERT_TRUE(TesmoRemoteSpeakerStreamRegister(&a));
    ASSERT_TRUE(TesmoRemoteSpeakerStreamRegister(&b));
    ZelLocalSource sourceA, sourceB;
    // These copies keep both sources reachable after their streams are gone, so that the
    // registration state can still be read.
    ZelLocalSourceConstructCopy(&sourceA, TesmoRemoteSpeakerStreamGetLocalSource_(&a));
    ZelLocalSourceConstructCopy(&sourceB, TesmoRemoteSpeakerStreamGetLocalSource_(&b));
    int handed = 0;
    TesmoRemoteSpeakerStreamSetSendFrame_(&a, Count, &handed);
    ZelMediaFrame frame{};
    TesmoRemoteSpeakerStreamSendFrame(&a, &frame);
    EXPECT_EQ(handed, 1);

    // This is the only handle to the stream, so it ends here and its source has to leave the
    // registered state.
    ZelSharedPtrDestruct(&a);
    EXPECT_NE(ZelLocalSourceGetRegistrationState(&sourceA), ZEL_LOCALSOURCE_STATE_Registered);

    TesmoRemoteSpeakerStreamSetSendFrame_(&b, Count, &handed);
    EXPECT_FALSE(TesmoRemoteSpeakerDisable(&speaker));
    TesmoRemoteSpeakerStreamSendFrame(&b, &frame);
    // Still 1: the second stream has a sender attached too, but the disabled speaker keeps the
    // frame from reaching it.
    EXPECT_EQ(handed, 1);
    ZelSharedPtrDestruct(&b);
    EXPECT_EQ(ZelLocalSourceGetRegistrationState(&sourceB), ZEL_LOCALSOURCE_STATE_Registered);
    // The stream left its source registered, so the test has to stop it itself before dropping the
    // last copies.
    ZelLocalSourceStop(&sourceB);
    ZelLocalSourceDestruct(&sourceA);
    ZelLocalSourceDestruct(&sourceB);

    // A disabled speaker takes no new stream.
    TesmoRemoteSpeakerStream late;
    // Nothing was built, so there is no handle to destruct afterwards.
    EXPECT_FALSE(MakeStream(&late));
}

TEST_F(TesmoRemoteSpeakerTest, RefusedMemoryLeavesNoSpeakerOrStreamBehind)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelString id;
        // Without the id there is nothing to test and nothing to give back, so this round ends
        // here.
        if (ZelStringConstructCStr(&id, "room-9", ledger) == nullptr) return;
        TesmoRemoteSpeaker p;
        if (TesmoRemoteSpeakerConstruct_(&p, &id, ledger) != nullptr) {
            // The speaker was given no name of its own; the name it reports is the id.
            EXPECT_EQ(std::string(ZelStringCStr(TesmoRemoteSpeakerGetName(&p))), "room-9");
            ZelSharedPtrDestruct(&p);
        }
        ZelStringDestruct(&id);
    });
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoRemoteSpeakerStream s;
        if (MakeStream(&s, ledger)) {
            // Once a stream exists, setting the signal type is expected to succeed in each round
            // that gets this far.
            EXPECT_TRUE(TesmoRemoteSpeakerStreamSetSignalType(&s, true));
            ZelSharedPtrDestruct(&s);
        }
    });
}

} // namespace
} // namespace tesmo_remote_speaker_test
