// Local sources on a gathered session: construction as an unregistered description, registration
// taking two owner ids each time with the owner told in order, refusals leaving state 3, frames
// and show requests by id, the description's setters, and the codec chosen from the far end's
// offer with its log line, FEC hand-over and every fallback to clearing.
#include "Client/ZelLocalSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Client/ZelCodecRegistry.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "client/ZelAudioEncoderDouble.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelStringOf.h"

namespace {

using zeltest::StringOf;

// The owner's table with a counter of ids from 1 and a journal of what it was told.
extern const ZelLocalSourceOps kOwnerOps;
// The sources keep the address of ops for as long as they live, so an Owner has to outlive each
// source built on it and must not move. In the fixture it is a member, and each test destroys its
// handles before the fixture goes.
struct Owner {
    const ZelLocalSourceOps *ops = &kOwnerOps; // first: the table's address is the owner's
    // One registration draws two numbers: the first becomes both the id text and the primary SSRC,
    // the second the secondary SSRC. Counting from 1 keeps those ids apart from the "0" an
    // unregistered description carries.
    std::atomic<ZelUint32> nextId{1};
    std::vector<std::string> journal;
    ZelSizeT choice = SIZE_MAX; // SIZE_MAX: the number of entries, as without an application callback
    // Holds the codec names of the latest codecChoice call only. If the source never asks its
    // owner, the names of the call before stay here.
    std::vector<std::string> offered;

    static Owner *Of(const ZelLocalSourceOps **o) { return reinterpret_cast<Owner *>(o); }
    // Reads the id at the moment of the callback. The journal therefore keeps the id under which
    // the owner was told, even though a later registration gives the same source a new one.
    static std::string Id(const ZelLocalSource *s) { return ZelStringCStr(&ZelLocalSourceGetSource(s)->id); }
};
// Of turns the address of the ops field back into the Owner around it. The language allows that
// cast only for the first member of a standard-layout type, so a virtual function or a base class
// with data added here has to break the build rather than the callbacks.
static_assert(std::is_standard_layout_v<Owner>);

// Lambdas without captures convert to the plain function pointers of the table. They are matched
// by position, so their order must follow the declaration of ZelLocalSourceOps; added, removed and
// updated share one signature, and swapping them would still compile.
const ZelLocalSourceOps kOwnerOps = {
    [](const ZelLocalSourceOps **o) { return Owner::Of(o)->nextId.fetch_add(1); },
    [](const ZelLocalSourceOps **o, const ZelLocalSource *s) { Owner::Of(o)->journal.push_back("added " + Owner::Id(s)); },
    [](const ZelLocalSourceOps **o, const ZelLocalSource *s) { Owner::Of(o)->journal.push_back("removed " + Owner::Id(s)); },
    [](const ZelLocalSourceOps **o, const ZelLocalSource *s) { Owner::Of(o)->journal.push_back("updated " + Owner::Id(s)); },
    [](const ZelLocalSourceOps **o, const ZelLocalSource *, const ZelVector_ZelPayload *offer) {
        Owner *self = Owner::Of(o);
        self->offered.clear();
        for (const ZelPayload *p = offer->begin; p != offer->end; ++p)
            self->offered.emplace_back(ZelStringCStr(&ZelMediaGetImpl(&p->media)->name));
        // By default the answer is the number of entries, one past the last index, which picks
        // nothing and leaves the choice to the source. An offer of opus and PCMU gives 2, while a
        // set choice of 1 names PCMU.
        return self->choice == SIZE_MAX ? ZelVector_ZelPayloadSize(offer) : self->choice;
    },
};

class LocalSourceTest : public zeltest::ParticipantTest {
protected:
    // Null constraints let the source derive their kind from its type. The returned handle owns
    // one reference, and the caller has to destruct it, after a stop if the source was registered.
    ZelLocalSource Make(ZelSourceType type, const char *name, uintptr_t userData = 0, ZelClientMediaSession *on = nullptr,
                        ZelAllocator *heap = ZelAllocatorGetDefault())
    {
        ZelLocalSource s{};
        // ASSERT_NE cannot be used here, because it returns without a value and this function has
        // to return a handle. A failed construction is therefore recorded and the test goes on.
        EXPECT_NE(ZelLocalSourceImplConstruct(&s, type, nullptr, name, userData, on != nullptr ? on : session->get(), &owner.ops, heap),
                  nullptr);
        return s;
    }
    // Looks the sender up by the id the source has now, which changes with each registration. The
    // result carries a reference that the caller gives back with ZelClientSenderRelease.
    ZelClientSender *Sender(const ZelLocalSource *s)
    {
        ZelString id;
        ZelStringConstructCopy(&id, &ZelLocalSourceGetSource(s)->id);
        ZelClientSender *sender = ZelClientMediaSessionFindSender(session->get(), &id);
        ZelStringDestruct(&id);
        return sender;
    }
    ZelUint32 ConnectionIdOf(const ZelLocalSource *s)
    {
        ZelClientSender *sender = Sender(s);
        // The number is read before the release, since the reference is what keeps the sender
        // alive. There is no null check, so the source must be registered when this helper is
        // called.
        const ZelUint32 id = sender->connection->impl->connectionId;
        ZelClientSenderRelease(sender);
        return id;
    }
    int PayloadTypeOf(const ZelLocalSource *s)
    {
        ZelClientSender *sender = Sender(s);
        const int type = sender->payloadType;
        ZelClientSenderRelease(sender);
        return type;
    }
    // Sets only the flag, on all connections of the session and under their mutex. That is enough
    // to move ZelLocalSourceSendFrame past its result 2; the tests pass null frames that get no
    // further than the missing encoder.
    void SetDestination(bool set)
    {
        ZelClientMediaSession *m = session->get();
        ZelMutexLock(&m->connectionsMutex);
        for (ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e) e->destinationSet = set;
        ZelMutexUnlock(&m->connectionsMutex);
    }
    // Lists the codecs noted on one connection's description, which is where a source leaves the
    // FEC entries of an offer. The result is empty both when no connection has this id and when
    // the description has no media list.
    std::vector<std::string> FecOf(ZelUint32 connectionId)
    {
        std::vector<std::string> names;
        ZelClientMediaSession *m = session->get();
        ZelMutexLock(&m->connectionsMutex);
        for (const ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e)
            if (e->connection.impl->connectionId == connectionId && e->media != nullptr)
                for (const ZelMedia *x = e->media->begin; x != e->media->end; ++x)
                    names.emplace_back(ZelStringCStr(&ZelMediaGetImpl(x)->name));
        ZelMutexUnlock(&m->connectionsMutex);
        return names;
    }

    Owner owner;
};

// One payload of an offer in short form. The position in the vector matters as well as the fields:
// it is the order of preference, and carries refers to it.
struct Offered {
    ZelUint32 payloadType;
    ZelMediaType type;
    const char *name;
    ZelUint32 channels, clockRate;
    std::vector<int> carries; // for "red": indexes into the same offer
};

// One far-end connection description with the offer's payloads, in order.
bool Describe(ZelConnection *c, ZelUint32 id, const std::vector<Offered> &offer)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    if (ZelConnectionConstruct(c, id, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVPF, heap) == nullptr) return false;
    // All media are built and filled in before any payload is, because an entry may carry later
    // ones. In the RED test entry 0 carries entries 1 and 2, which must already have their
    // channels and clock rate.
    std::vector<ZelMedia> media(offer.size());
    for (std::size_t i = 0; i < offer.size(); ++i) {
        if (ZelMediaConstruct(&media[i], offer[i].type, offer[i].name, heap) == nullptr) return false;
        ZelMediaGetImpl(&media[i])->channels = offer[i].channels;
        ZelMediaGetImpl(&media[i])->clockRate = offer[i].clockRate;
    }
    ZelVector_ZelPayload payloads;
    ZelVector_ZelPayloadConstruct(&payloads, heap);
    bool ok = true;
    for (std::size_t i = 0; i < offer.size(); ++i) {
        // After the first failure ok stays false and the remaining pushes are skipped, but control
        // still reaches the destructs below, so a failed push leaves none of the local records
        // behind.
        for (int k : offer[i].carries) ok = ok && ZelVector_ZelMediaPushBack(&ZelMediaGetImpl(&media[i])->associatedMedia, &media[k]);
        // The payload is a plain copy of the struct and takes no reference of its own. It must not
        // be destructed; media[i] remains the owner until the loop at the end.
        const ZelPayload p{offer[i].payloadType, media[i]};
        ok = ok && ZelVector_ZelPayloadPushBack(&payloads, &p);
    }
    ok = ok && ZelConnectionSetPayloads(c, &payloads);
    ZelVector_ZelPayloadDestruct(&payloads);
    for (ZelMedia &m : media) ZelMediaDestruct(&m);
    return ok;
}

// Hands the source a far end with exactly one connection description. The choice is finished when
// the call returns, so tests look at the sender directly afterwards. A failed ASSERT in here
// leaves only this helper, not the test that called it.
void Offer(const ZelLocalSource *s, ZelUint32 connectionId, const std::vector<Offered> &offer)
{
    ZelVector_ZelConnection connections;
    ZelVector_ZelConnectionConstruct(&connections, ZelAllocatorGetDefault());
    ZelConnection c;
    ASSERT_TRUE(Describe(&c, connectionId, offer));
    ASSERT_TRUE(ZelVector_ZelConnectionPushBack(&connections, &c));
    // The list has its own element by now, so the local description can go before the source reads
    // the list.
    ZelConnectionDestruct(&c);
    ZelLocalSourceSetRemoteConnections(s, &connections);
    ZelVector_ZelConnectionDestruct(&connections);
}

TEST_F(LocalSourceTest, ANewSourceIsAnUnregisteredDescription)
{
    ZelLogCapture log("all@ZelClient");
    ZelLocalSource mic = Make(ZEL_SOURCETYPE_InteractiveAudio, "mic", 0x1234);
    ZelLocalSource cam = Make(ZEL_SOURCETYPE_InteractiveVideo, "cam", 7);
    const ZelSource *d = ZelLocalSourceGetSource(&mic);
    // Before registration the description already has one SSRC entry, with primary 0 and no
    // secondary. The owner is asked for numbers only by ZelLocalSourceRegister, so building a
    // source uses none up.
    EXPECT_STREQ(ZelStringCStr(&d->id), "0");
    EXPECT_STREQ(ZelStringCStr(&d->name), "mic");
    EXPECT_EQ(ZelVector_ZelSsrcMapSize(&d->ssrcMaps), 1u);
    EXPECT_EQ(d->ssrcMaps.begin->primarySsrc, 0u);
    EXPECT_FALSE(d->ssrcMaps.begin->hasSecondarySsrc);
    EXPECT_TRUE(d->dynamic);
    EXPECT_EQ(ZelLocalSourceGetRegistrationState(&mic), ZEL_LOCALSOURCE_STATE_Unregistered);
    EXPECT_EQ(ZelLocalSourceGetUserData(&mic), 0x1234u);
    EXPECT_EQ(ZelLocalSourceGetConstraints(&mic)->kind, ZEL_LOCALSOURCECONSTRAINTS_Audio);
    // With no constraints given, the source handle is taken from the user data, here 0x1234, and
    // the kind from the type: audio for the microphone, video for the camera.
    EXPECT_EQ(ZelLocalSourceGetConstraints(&mic)->sourceHandle, 0x1234u);
    EXPECT_EQ(ZelLocalSourceGetConstraints(&cam)->kind, ZEL_LOCALSOURCECONSTRAINTS_Video);
    // The missing sender is noticed before the frame is looked at, which is why a null frame does
    // here. Show fails for the same reason, yet its log line is written all the same, as the count
    // below expects.
    EXPECT_EQ(ZelLocalSourceSendFrame(&mic, nullptr), 1);
    EXPECT_FALSE(ZelLocalSourceShow_(&mic, nullptr));
    EXPECT_EQ(log.Count("Created local source \"mic\""), 1u);
    EXPECT_EQ(log.Count("Showing local source \"mic\"."), 1u);
    // Given constraints are copied, their source word replaced by the creator's.
    ZelLocalSource share{};
    // The handle 99 must not survive: the creator's word 5 takes its place, so that the resource
    // manager and the owner name the source by the same value.
    const ZelLocalSourceConstraints given{ZEL_LOCALSOURCECONSTRAINTS_Video, 99};
    ASSERT_NE(ZelLocalSourceImplConstruct(&share, ZEL_SOURCETYPE_NoninteractiveVideo, &given, "share", 5, session->get(), &owner.ops,
                                          ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(ZelLocalSourceGetConstraints(&share)->sourceHandle, 5u);
    for (ZelLocalSource *s : {&mic, &cam, &share}) ZelLocalSourceDestruct(s);
    EXPECT_EQ(log.Count("Destroying local source \"mic\""), 1u);
    // The owner hears of registrations, not of handles: building and destroying three sources that
    // were never registered leaves the journal empty.
    EXPECT_TRUE(owner.journal.empty());
}

TEST_F(LocalSourceTest, EveryRegistrationTakesTwoIdsAndTheOwnerHearsInOrder)
{
    ZelLocalSource mic = Make(ZEL_SOURCETYPE_InteractiveAudio, "mic");
    ZelLocalSource cam = Make(ZEL_SOURCETYPE_InteractiveVideo, "cam");
    // The microphone registers first and draws 1 and 2, the camera then draws 3 and 4. The numbers
    // checked below depend on this order.
    ASSERT_EQ(ZelLocalSourceRegister(&mic), ZEL_CLIENTMEDIASESSION_RegisterOk);
    ASSERT_EQ(ZelLocalSourceRegister(&cam), ZEL_CLIENTMEDIASESSION_RegisterOk);
    struct Expect {
        const ZelLocalSource *source;
        const char *id;
        ZelUint32 primary, secondary;
    };
    auto check = [&](const Expect &e) {
        const ZelSource *d = ZelLocalSourceGetSource(e.source);
        EXPECT_STREQ(ZelStringCStr(&d->id), e.id);
        EXPECT_EQ(ZelSourceGetPrimarySsrc(d), e.primary);
        EXPECT_TRUE(ZelSourceHasSecondarySsrc(d));
        EXPECT_EQ(ZelSourceGetSecondarySsrc(d), e.secondary);
        EXPECT_EQ(ZelLocalSourceGetRegistrationState(e.source), ZEL_LOCALSOURCE_STATE_Registered);
        ZelBool secondary = false;
        // Searching by the secondary SSRC shows that the session's sender answers to both numbers.
        // The flag starts false and has to be turned true by the lookup, which tells the two
        // apart.
        ZelClientSender *s = ZelClientMediaSessionFindSenderBySsrc(session->get(), e.secondary, &secondary);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(secondary);
        ZelClientSenderRelease(s);
    };
    check({&mic, "1", 1, 2});
    check({&cam, "3", 3, 4});
    // A second registration without a stop changes nothing.
    EXPECT_EQ(ZelLocalSourceRegister(&mic), ZEL_CLIENTMEDIASESSION_RegisterNoMemory);
    // The refused call must not draw numbers either. The microphone keeps 1 and 2 here, and its
    // next registration gets 5 and 6; had the refusal drawn a pair, that would be 7 and 8.
    check({&mic, "1", 1, 2});
    // The sender holds a use of the source of its own until it goes.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&mic.sp), 2);
    ZelLocalSourceStop(&mic);
    EXPECT_EQ(ZelLocalSourceGetRegistrationState(&mic), ZEL_LOCALSOURCE_STATE_Unregistered);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&mic.sp), 1);
    ZelLocalSourceStop(&mic); // not registered: nothing
    ASSERT_EQ(ZelLocalSourceRegister(&mic), ZEL_CLIENTMEDIASESSION_RegisterOk);
    check({&mic, "5", 5, 6});
    ZelLocalSourceUpdate(&cam);
    // The removal is told with the old id "1", so it happens before the source takes a new one.
    // Neither the refused registration nor the second stop leaves an entry.
    EXPECT_EQ(owner.journal, (std::vector<std::string>{"added 1", "added 3", "removed 1", "added 5", "updated 3"}));
    // The stop comes first because the sender holds a reference. Destructing the handle of a
    // registered source would only lower the count from 2 to 1 and leave the record alive.
    for (ZelLocalSource *s : {&mic, &cam}) {
        ZelLocalSourceStop(s);
        ZelLocalSourceDestruct(s);
    }
}

TEST_F(LocalSourceTest, ARefusedRegistrationLeavesTheSourceUnregistered)
{
    ZelClientMediaSession bare;
    // This session has not gathered any connection, unlike the fixture's, so registration finds
    // nothing to put a sender on.
    ASSERT_NE(ZelClientMediaSessionConstruct(&bare, "me", "Me", false, nullptr, nullptr, nullptr, bed->timerManager(), false, nullptr, 0,
                                             ZelAllocatorGetDefault(), nullptr),
              nullptr);
    ZelLocalSource mic = Make(ZEL_SOURCETYPE_InteractiveAudio, "mic", 0, &bare);
    EXPECT_EQ(ZelLocalSourceRegister(&mic), ZEL_CLIENTMEDIASESSION_RegisterNoConnection);
    EXPECT_EQ(ZelLocalSourceGetRegistrationState(&mic), ZEL_LOCALSOURCE_STATE_Unregistered);
    EXPECT_STREQ(ZelStringCStr(&ZelLocalSourceGetSource(&mic)->id), "1"); // the new id stays
    EXPECT_EQ(ZelSharedPtrGetUseCount(&mic.sp), 1);                          // the sender's copy given back
    EXPECT_TRUE(owner.journal.empty());
    ZelLocalSourceDestruct(&mic);
    // The source keeps a plain pointer to its session, so the session goes last.
    ZelClientMediaSessionDestruct(&bare);
}

// Each step removes one obstacle and so shows the order of the checks: sender, destination, shown,
// encoder. No codec was ever chosen, so the missing encoder is as far as a frame gets, and a null
// one is enough.
TEST_F(LocalSourceTest, FramesGoToTheSenderOnceTheDestinationIsSet)
{
    ZelLocalSource mic = Make(ZEL_SOURCETYPE_InteractiveAudio, "mic");
    ASSERT_EQ(ZelLocalSourceRegister(&mic), ZEL_CLIENTMEDIASESSION_RegisterOk);
    EXPECT_EQ(ZelLocalSourceSendFrame(&mic, nullptr), 2);
    SetDestination(true);
    EXPECT_EQ(ZelLocalSourceSendFrame(&mic, nullptr), ZEL_CLIENTSENDER_EncodeNotShown);
    ZelLogCapture log("all@ZelClient");
    EXPECT_TRUE(ZelLocalSourceShow_(&mic, nullptr));
    EXPECT_EQ(ZelLocalSourceSendFrame(&mic, nullptr), ZEL_CLIENTSENDER_EncodeNoEncoder);
    ZelLocalSourceHide_(&mic);
    EXPECT_EQ(log.Count("Hiding local source \"mic\"."), 1u);
    EXPECT_EQ(ZelLocalSourceSendFrame(&mic, nullptr), ZEL_CLIENTSENDER_EncodeNotShown);
    SetDestination(false);
    ZelLocalSourceStop(&mic);
    ZelLocalSourceDestruct(&mic);
}

TEST_F(LocalSourceTest, SettersChangeTheDescription)
{
    ZelLocalSource mic = Make(ZEL_SOURCETYPE_InteractiveAudio, "mic");
    const ZelSource *d = ZelLocalSourceGetSource(&mic);
    ZelProperty paused{StringOf("paused"), StringOf("true")};
    EXPECT_TRUE(ZelLocalSourceSetProperty(&mic, &paused));
    ZelStringAssignCStr(&paused.value, "false");
    // Setting a name a second time replaces its value. The list must still have one entry, now
    // "false", rather than two entries called "paused".
    EXPECT_TRUE(ZelLocalSourceSetProperty(&mic, &paused));
    ASSERT_EQ(ZelVector_ZelPropertySize(&d->properties), 1u);
    EXPECT_STREQ(ZelStringCStr(&d->properties.begin->value), "false");
    ZelStringDestruct(&paused.name);
    ZelStringDestruct(&paused.value);

    ZelLocalSourceSetState(&mic, 0);
    ZelLocalSourceSetSignal(&mic, "unprocessed");
    EXPECT_FALSE(d->dynamic);
    EXPECT_STREQ(ZelStringCStr(&d->signal), "unprocessed");

    ZelString controlId = StringOf("ptz");
    ZelRemoteControl control;
    ASSERT_NE(ZelRemoteControlConstruct(&control, &controlId, ZelAllocatorGetDefault()), nullptr);
    for (const char *p : {"pan", "tilt", "zoom"}) ASSERT_TRUE(ZelRemoteControlAddParameterCStr(&control, p, "nudge"));
    ZelLocalSourceSetRemoteControl(&mic, &control);
    EXPECT_STREQ(ZelStringCStr(&d->remoteControl.id), "ptz");
    // Null clears the id alone, which makes the source not controllable. The three parameters
    // remain, so a later control id would find them in place.
    ZelLocalSourceSetRemoteControl(&mic, nullptr);
    EXPECT_STREQ(ZelStringCStr(&d->remoteControl.id), "");
    EXPECT_EQ(ZelRemoteControlGetParameterCount(&d->remoteControl), 3u);
    ZelRemoteControlDestruct(&control);
    ZelStringDestruct(&controlId);

    const ZelLocalSourceConstraints first{ZEL_LOCALSOURCECONSTRAINTS_Video, 1}, second{ZEL_LOCALSOURCECONSTRAINTS_Audio, 2};
    ZelLocalSourceSetConstraints(&mic, &first);
    // The second record replaces the first completely, kind included, although the source is a
    // microphone. Here the source handle is taken as given, 2, whereas construction would
    // overwrite it with the user data.
    ZelLocalSourceSetConstraints(&mic, &second);
    EXPECT_EQ(ZelLocalSourceGetConstraints(&mic)->kind, ZEL_LOCALSOURCECONSTRAINTS_Audio);
    EXPECT_EQ(ZelLocalSourceGetConstraints(&mic)->sourceHandle, 2u);

    ZelVector_ZelSource sources;
    ZelVector_ZelSourceConstruct(&sources, ZelAllocatorGetDefault());
    for (int i = 0; i < 3; ++i) ZelLocalSourceAppendSource(&mic, &sources);
    ASSERT_EQ(ZelVector_ZelSourceSize(&sources), 3u);
    EXPECT_STREQ(ZelStringCStr(&sources.begin[2].name), "mic");
    ZelVector_ZelSourceDestruct(&sources);
    ZelLocalSourceDestruct(&mic);
}

// The order decides the outcome: opus is the first usable entry, PCMU the alternative at index 1,
// and ulpfec is no codec to choose but has to reach the connection's FEC list.
const std::vector<Offered> kOpusPcmuFec = {{111, ZEL_MEDIATYPE_Audio, "opus", 2, 48000, {}},
                                           {0, ZEL_MEDIATYPE_Audio, "PCMU", 1, 8000, {}},
                                           {100, ZEL_MEDIATYPE_Audio, "ulpfec", 1, 8000, {}}};

class CodecChoice : public LocalSourceTest {
protected:
    // The base comes first because it makes the session that the registry is attached to. The
    // encoders are registered in capitals while the offers say "opus", so these tests also rely on
    // codec names matching without regard to case.
    void SetUp() override
    {
        LocalSourceTest::SetUp();
        ASSERT_NE(ZelCodecRegistryConstruct(&registry, ZelAllocatorGetDefault()), nullptr);
        for (const char *name : {"OPUS", "PCMU"})
            ASSERT_TRUE(ZelCodecRegistrySetEncoder(&registry, name, zeltest::AudioEncoderDouble::Table(), zeltest::AudioEncoderDouble::Word()));
        session->get()->codecRegistry = &registry;
    }
    // The session points at the registry without owning it, so the base takes the session down
    // before the registry is destroyed.
    void TearDown() override
    {
        LocalSourceTest::TearDown();
        ZelCodecRegistryDestruct(&registry);
    }
    ZelCodecRegistry registry;
};

TEST_F(CodecChoice, TheFirstUsableEntryIsSelectedAndFecGoesToTheSession)
{
    ZelLocalSource mic = Make(ZEL_SOURCETYPE_InteractiveAudio, "mic");
    ZelClientSenderStatistics stats{};
    EXPECT_FALSE(ZelLocalSourceGetSendStats(&mic, &stats)) << "no sender before the registration";
    ASSERT_EQ(ZelLocalSourceRegister(&mic), ZEL_CLIENTMEDIASESSION_RegisterOk);
    ASSERT_TRUE(ZelLocalSourceGetSendStats(&mic, &stats));
    EXPECT_EQ(stats.packetsSent, 0u);
    const ZelUint32 audio = ConnectionIdOf(&mic);
    ZelLogCapture log("all@ZelCodecNegotiation");
    ZelMedia info;
    // The record must be constructed before ZelLocalSourceGetEncoderInfo may write to it, and it
    // is destructed whether or not the call succeeds.
    ASSERT_NE(ZelMediaConstruct(&info, ZEL_MEDIATYPE_Audio, "", ZelAllocatorGetDefault()), nullptr);
    EXPECT_FALSE(ZelLocalSourceGetEncoderInfo(&mic, &info));
    Offer(&mic, audio, kOpusPcmuFec);
    EXPECT_EQ(PayloadTypeOf(&mic), 111);
    ASSERT_TRUE(ZelLocalSourceGetEncoderInfo(&mic, &info));
    EXPECT_STREQ(ZelStringCStr(&ZelMediaGetImpl(&info)->name), "opus");
    ZelMediaDestruct(&info);
    // The owner sees the offer without its ulpfec entry, so the index it returns counts in this
    // shorter list and not in the far end's.
    EXPECT_EQ(owner.offered, (std::vector<std::string>{"opus", "PCMU"}));
    EXPECT_EQ(FecOf(audio), (std::vector<std::string>{"ulpfec"}));
    ASSERT_EQ(log.records.size(), 1u);
    // The log shows the offer as received, before filtering, in a single record. Each entry reads
    // payload type, name, channels and clock rate, and the separator also follows the last one.
    EXPECT_EQ(log.records[0].message, "List of interactive audio codecs received: 111/opus/2/48000Hz, 0/PCMU/1/8000Hz, 100/ulpfec/1/8000Hz, ");
    EXPECT_EQ(log.records[0].function, "LogMediaList_");
    ZelLocalSourceStop(&mic);
    ZelLocalSourceDestruct(&mic);
}

TEST_F(CodecChoice, TheOwnersIndexIsTakenWhenInRange)
{
    ZelLocalSource mic = Make(ZEL_SOURCETYPE_InteractiveAudio, "mic");
    ASSERT_EQ(ZelLocalSourceRegister(&mic), ZEL_CLIENTMEDIASESSION_RegisterOk);
    const struct {
        ZelSizeT choice;
        int payloadType;
    } cases[] = {{1, 0}, {2, 111}, {SIZE_MAX - 1, 111}, {1, 0}};
    for (const auto &c : cases) {
        owner.choice = c.choice;
        Offer(&mic, ConnectionIdOf(&mic), kOpusPcmuFec);
        EXPECT_EQ(PayloadTypeOf(&mic), c.payloadType) << c.choice;
    }
    ZelLocalSourceStop(&mic);
    ZelLocalSourceDestruct(&mic);
}

// Every row must end with no encoder, whatever stopped the choice: only repair codecs, a
// description for a different connection, the wrong media type, or a codec nobody registered.
TEST_F(CodecChoice, NothingUsableSelectsNothing)
{
    ZelLocalSource mic = Make(ZEL_SOURCETYPE_InteractiveAudio, "mic");
    ZelLocalSource cam = Make(ZEL_SOURCETYPE_InteractiveVideo, "cam");
    // Not registered yet: only the encoder is cleared.
    Offer(&mic, 1, kOpusPcmuFec);
    ASSERT_EQ(ZelLocalSourceRegister(&mic), ZEL_CLIENTMEDIASESSION_RegisterOk);
    ASSERT_EQ(ZelLocalSourceRegister(&cam), ZEL_CLIENTMEDIASESSION_RegisterOk);
    const ZelUint32 audio = ConnectionIdOf(&mic);
    const struct {
        const char *what;
        const ZelLocalSource *source;
        ZelUint32 connection;
        std::vector<Offered> offer;
        const char *error;
    } cases[] = {
        {"rtx and ulpfec only", &mic, audio, {{97, ZEL_MEDIATYPE_Audio, "RTX", 1, 8000, {}}, {100, ZEL_MEDIATYPE_Audio, "ULPFEC", 1, 8000, {}}}, nullptr},
        {"another connection", &mic, audio + 100, kOpusPcmuFec, nullptr},
        {"audio for video", &cam, ConnectionIdOf(&cam), kOpusPcmuFec, nullptr},
        {"no encoder plug-in", &mic, audio, {{9, ZEL_MEDIATYPE_Audio, "G722", 1, 8000, {}}}, "No encoder plug-in registered for codec G722"},
    };
    ZelMedia opus;
    ASSERT_NE(ZelMediaConstruct(&opus, ZEL_MEDIATYPE_Audio, "OPUS", ZelAllocatorGetDefault()), nullptr);
    // Asks for the encoder's description just to learn whether there is one. The record is made
    // afresh each time, so nothing from an earlier answer is left in it.
    auto installed = [](const ZelLocalSource *s) {
        ZelMedia info;
        ZelMediaConstruct(&info, ZEL_MEDIATYPE_Audio, "", ZelAllocatorGetDefault());
        const bool has = ZelLocalSourceGetEncoderInfo(s, &info);
        ZelMediaDestruct(&info);
        return has;
    };
    for (const auto &c : cases) {
        // An encoder installed beforehand is taken out by the offer.
        ASSERT_TRUE(ZelClientMediaSessionSelectCodec(session->get(), &ZelLocalSourceGetSource(c.source)->id, &opus, 111)) << c.what;
        // Without an encoder in place beforehand the check after the offer would hold trivially.
        // Going through the session bypasses negotiation, which is how even the video source gets
        // the audio codec.
        ASSERT_TRUE(installed(c.source)) << c.what;
        ZelLogCapture log("all@ZelClientSender");
        Offer(c.source, c.connection, c.offer);
        EXPECT_FALSE(installed(c.source)) << c.what;
        // Only the G722 row expects an error: there an entry is chosen and the sender then finds
        // no encoder for it.
        if (c.error != nullptr) EXPECT_EQ(log.Count(c.error), 1u) << c.what;
    }
    ZelMediaDestruct(&opus);
    for (ZelLocalSource *s : {&mic, &cam}) {
        ZelLocalSourceStop(s);
        ZelLocalSourceDestruct(s);
    }
}

TEST_F(CodecChoice, RedNamesWhatItCarriesInTheLog)
{
    ZelLocalSource mic = Make(ZEL_SOURCETYPE_InteractiveAudio, "mic");
    ASSERT_EQ(ZelLocalSourceRegister(&mic), ZEL_CLIENTMEDIASESSION_RegisterOk);
    ZelLogCapture log("all@ZelCodecNegotiation");
    Offer(&mic, ConnectionIdOf(&mic),
          {{96, ZEL_MEDIATYPE_Audio, "RED", 1, 48000, {1, 2}}, {111, ZEL_MEDIATYPE_Audio, "opus", 2, 48000, {}},
           {0, ZEL_MEDIATYPE_Audio, "PCMU", 1, 8000, {}}});
    ASSERT_EQ(log.records.size(), 1u);
    // The part after "b:" lists payload types, not the indexes of the test table: carries {1, 2}
    // names opus and PCMU and is therefore printed as 111/0.
    EXPECT_EQ(log.records[0].message,
              "List of interactive audio codecs received: 96/RED/1/48000Hz b:111/0, 111/opus/2/48000Hz, 0/PCMU/1/8000Hz, ");
    ZelLocalSourceStop(&mic);
    ZelLocalSourceDestruct(&mic);
}

TEST(LocalSourceRefusals, ConstructionAndRegistrationGiveEverythingBack)
{
    zeltest::InitializeClientOnce();
    zeltest::MediaConnectionBed bed;
    ASSERT_TRUE(bed.ok());
    zeltest::GatheredSession gathered(bed);
    ASSERT_TRUE(gathered.ok());
    Owner owner;
    // Each round runs the whole life of a source on an allocator that may refuse a request.
    // Success and failure are both accepted at each step; what counts is that the source ends
    // unregistered with a single use left.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // The owner is shared by all rounds, so its journal must start empty for the counts below.
        // Its id counter simply runs on.
        owner.journal.clear();
        ZelLocalSource s{};
        if (ZelLocalSourceImplConstruct(&s, ZEL_SOURCETYPE_InteractiveVideo, nullptr, "a camera with a long name", 0, gathered.get(),
                                        &owner.ops, ledger.get()) == nullptr)
            return;
        // What the camera asks of its stream: a refused copy keeps the record it had.
        ZelVideoSourceConstraints asked;
        // The request is built on the default allocator, so refusals strike the copy the source
        // makes, not the original. The long id makes that copy allocate for its text as well.
        if (ZelVideoSourceConstraintsConstruct(&asked, "a source id long enough to be allocated", ZelAllocatorGetDefault()) != nullptr) {
            asked.preference.fixed = 7;
            if (ZelBitSetSet(&asked.presence, ZEL_VSC_Preference)) {
                auto *impl = static_cast<ZelLocalSourceImpl *>(ZelSharedPtrGet(&s.sp));
                // The first pass sets a record where there was none, the second replaces one. In
                // both a refusal must leave the very pointer that was there before.
                for (int i = 0; i < 2; ++i) {
                    const ZelVideoSourceConstraints *before = impl->videoConstraints;
                    if (!ZelLocalSourceSetVideoConstraints(&s, &asked)) EXPECT_EQ(impl->videoConstraints, before);
                }
            }
            ZelVideoSourceConstraintsDestruct(&asked);
        }
        const ZelInt result = ZelLocalSourceRegister(&s);
        if (result == ZEL_CLIENTMEDIASESSION_RegisterOk) {
            EXPECT_EQ(owner.journal.size(), 1u);
            ZelLocalSourceStop(&s);
        } else {
            EXPECT_TRUE(result == ZEL_CLIENTMEDIASESSION_RegisterNoSender || result == ZEL_CLIENTMEDIASESSION_RegisterNoMemory) << result;
            EXPECT_TRUE(owner.journal.empty());
        }
        EXPECT_EQ(ZelLocalSourceGetRegistrationState(&s), ZEL_LOCALSOURCE_STATE_Unregistered);
        // Also after a failed registration: the sender's reference to the source has been given
        // back, so the destruct below frees the record.
        EXPECT_EQ(ZelSharedPtrGetUseCount(&s.sp), 1);
        ZelLocalSourceDestruct(&s);
    });
    EXPECT_GT(rounds, 3u);
}

using ThreadsLocalSource = LocalSourceTest;

TEST_F(ThreadsLocalSource, RegistrationRacesFramesShowAndHide)
{
    ZelLocalSource mic = Make(ZEL_SOURCETYPE_InteractiveAudio, "mic");
    // The destination is set before the thread starts and cleared after it has ended. Result 2 can
    // therefore not occur while the race runs, which is why the thread does not accept it.
    SetDestination(true);
    std::atomic<bool> stop{false};
    std::thread user([&] {
        while (!stop.load()) {
            ZelLocalSourceShow_(&mic, nullptr);
            const ZelInt r = ZelLocalSourceSendFrame(&mic, nullptr);
            // 1 means no sender at that moment. A fresh sender that came between the show and the
            // frame gives not shown, and one that was shown gives no encoder. Anything else would
            // mean a half-registered source was seen.
            EXPECT_TRUE(r == 1 || r == ZEL_CLIENTSENDER_EncodeNotShown || r == ZEL_CLIENTSENDER_EncodeNoEncoder) << r;
            ZelLocalSourceHide_(&mic);
        }
    });
    for (int round = 0; round < 100; ++round) {
        // Only this thread registers and stops, so each round starts from the unregistered state
        // and registration has to succeed in spite of the other thread.
        EXPECT_EQ(ZelLocalSourceRegister(&mic), ZEL_CLIENTMEDIASESSION_RegisterOk);
        ZelLocalSourceStop(&mic);
    }
    stop = true;
    // The thread uses the handle by reference, so it must have ended before the use count is
    // compared and the handle destructed.
    user.join();
    SetDestination(false);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&mic.sp), 1);
    ZelLocalSourceDestruct(&mic);
}

} // namespace
