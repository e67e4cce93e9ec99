// Local source registration on a gathered session: senders filed by id and by each SSRC with a
// use per entry, duplicates refused with their ERROR texts, unregistration one by one and all
// at once giving every use back, and refused allocations leaving nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "Client/ZelClientSender.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

using zeltest::SourceList;
using LocalSources = zeltest::ParticipantTest;

int releases = 0;
void CountRelease(void *, ZelAllocator *) { ++releases; }

ZelString Text(const char *s)
{
    ZelString t;
    ZelStringConstructCStr(&t, s, ZelAllocatorGetDefault());
    return t;
}

TEST_F(LocalSources, SendersAreFiledByIdAndEachSsrcAndDuplicatesRefused)
{
    ZelLogCapture log("all@ZelClient");
    releases = 0;
    SourceList sources{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100, "Front", 101},
                       {"cam", ZEL_SOURCETYPE_InteractiveVideo, 200},
                       {"cam-b", ZEL_SOURCETYPE_InteractiveVideo, 100},
                       {"share", ZEL_SOURCETYPE_NoninteractiveVideo, 300, "", 101},
                       {"mic", ZEL_SOURCETYPE_InteractiveAudio, 400}};
    ASSERT_TRUE(sources.ok());
    const ZelSource *s = sources.get()->begin;
    ZelClientMediaSession *m = session->get();
    ZelInt result = -1;
    ZelClientSender *cam = ZelClientMediaSessionRegisterLocalSource(m, &s[0], &releases, CountRelease, &result);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(result, ZEL_CLIENTMEDIASESSION_RegisterOk);
    EXPECT_EQ(cam->useCount, 3); // the id entry and two SSRC entries
    EXPECT_EQ(cam->shaperCategory, 1);
    EXPECT_FALSE(cam->enabled);
    EXPECT_EQ(cam->preferredBitRate, -1);
    EXPECT_EQ(log.Count("Local source id cam registered."), 1u);
    EXPECT_EQ(log.Count("Local primary ssrc 100 registered."), 1u);
    EXPECT_EQ(log.Count("Local secondary ssrc 101 registered."), 1u);
    struct Refusal {
        const ZelSource *source;
        const char *error;
    };
    const Refusal refusals[] = {
        {&s[1], "Register of local source 'cam' failed. Source with primary ssrc 200 already exists."},
        {&s[2], "Register of local source 'cam-b' failed. Source with primary ssrc 100 already exists."},
        {&s[3], "Register of local source 'share' failed. Source with primary ssrc 300 and/or secondary ssrc 101 already exists."},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.error);
        EXPECT_EQ(ZelClientMediaSessionRegisterLocalSource(m, r.source, nullptr, CountRelease, &result), nullptr);
        EXPECT_EQ(result, ZEL_CLIENTMEDIASESSION_RegisterDuplicate);
        EXPECT_EQ(log.Count(r.error), 1u);
    }
    ASSERT_NE(ZelClientMediaSessionRegisterLocalSource(m, &s[4], &releases, CountRelease, &result), nullptr);

    // Lookups give a use each; the SSRC lookup tells the secondary SSRC apart.
    ZelBool secondary = true;
    ZelClientSender *found = ZelClientMediaSessionFindSenderBySsrc(m, 100, &secondary);
    EXPECT_EQ(found, cam);
    EXPECT_FALSE(secondary);
    ZelClientSenderRelease(found);
    found = ZelClientMediaSessionFindSenderBySsrc(m, 101, &secondary);
    EXPECT_EQ(found, cam);
    EXPECT_TRUE(secondary);
    ZelClientSenderRelease(found);
    EXPECT_EQ(ZelClientMediaSessionFindSenderBySsrc(m, 999, &secondary), nullptr);
    EXPECT_FALSE(secondary);
    ZelString id = Text("cam");
    found = ZelClientMediaSessionFindSender(m, &id);
    EXPECT_EQ(found, cam);
    EXPECT_EQ(cam->useCount, 4);
    ZelClientSenderRelease(found);

    // One by one: every entry goes, the owner's word is given back once at the last use.
    ZelClientMediaSessionUnregisterLocalSource(m, &id);
    EXPECT_EQ(log.Count("Local source cam unregistered."), 1u);
    EXPECT_EQ(log.Count("Local secondary ssrc 101 unregistered."), 1u);
    EXPECT_EQ(log.Count("Local ssrc 100 unregistered."), 1u);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(ZelClientMediaSessionFindSender(m, &id), nullptr);
    EXPECT_EQ(ZelClientMediaSessionFindSenderBySsrc(m, 101, nullptr), nullptr);
    ZelClientMediaSessionUnregisterLocalSource(m, &id);
    EXPECT_EQ(log.Count("Cannot unregister local source cam. Not found."), 1u);
    // The SSRCs are free again.
    ZelClientSender *again = ZelClientMediaSessionRegisterLocalSource(m, &s[2], nullptr, nullptr, &result);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(result, ZEL_CLIENTMEDIASESSION_RegisterOk);
    // All at once.
    ZelClientMediaSessionUnregisterAllLocalSources(m);
    EXPECT_EQ(releases, 2);
    EXPECT_EQ(ZelClientMediaSessionFindSenderBySsrc(m, 400, nullptr), nullptr);
    EXPECT_EQ(ZelClientMediaSessionFindSenderBySsrc(m, 100, nullptr), nullptr);
    ZelStringDestruct(&id);
}

TEST_F(LocalSources, ASourceNoConnectionCarriesIsRefusedQuietly)
{
    ZelClientMediaSession bare;
    ASSERT_NE(ZelClientMediaSessionConstruct(&bare, "me", "Me", false, nullptr, nullptr, nullptr, bed->timerManager(), false, nullptr, 0,
                                             ZelAllocatorGetDefault(), nullptr),
              nullptr);
    SourceList sources{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100}};
    ZelLogCapture log("error@ZelClient");
    ZelInt result = -1;
    EXPECT_EQ(ZelClientMediaSessionRegisterLocalSource(&bare, sources.get()->begin, nullptr, nullptr, &result), nullptr);
    EXPECT_EQ(result, ZEL_CLIENTMEDIASESSION_RegisterNoConnection);
    EXPECT_TRUE(log.records.empty());
    ZelClientMediaSessionDestruct(&bare);
}

TEST_F(LocalSources, HidingAllLeavesEverySenderDisabled)
{
    SourceList sources{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100}, {"mic", ZEL_SOURCETYPE_InteractiveAudio, 200}};
    ZelClientMediaSession *m = session->get();
    ZelClientSender *cam = ZelClientMediaSessionRegisterLocalSource(m, sources.get()->begin, nullptr, nullptr, nullptr);
    ZelClientSender *mic = ZelClientMediaSessionRegisterLocalSource(m, sources.get()->begin + 1, nullptr, nullptr, nullptr);
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(mic, nullptr);
    cam->enabled = mic->enabled = true;
    ZelClientMediaSessionHideAllLocalSources(m);
    EXPECT_FALSE(cam->enabled);
    EXPECT_FALSE(mic->enabled);
}

TEST(LocalSourceRefusals, RegistrationGivesEverythingBack)
{
    zeltest::InitializeClientOnce();
    zeltest::MediaConnectionBed bed;
    ASSERT_TRUE(bed.ok());
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        zeltest::GatheredSession gathered(bed, ledger.get());
        if (!gathered.ok()) return;
        SourceList sources{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100, "Front", 101}};
        ZelInt result = -1;
        releases = 0;
        ZelClientSender *s = ZelClientMediaSessionRegisterLocalSource(gathered.get(), sources.get()->begin, &releases, CountRelease, &result);
        if (s == nullptr) {
            EXPECT_TRUE(result == ZEL_CLIENTMEDIASESSION_RegisterDuplicate || result == ZEL_CLIENTMEDIASESSION_RegisterNoSender ||
                        result == ZEL_CLIENTMEDIASESSION_RegisterNoMemory)
                << result;
            EXPECT_EQ(releases, 0); // the word stays the caller's
            EXPECT_EQ(ZelClientMediaSessionFindSenderBySsrc(gathered.get(), 100, nullptr), nullptr);
        } else {
            EXPECT_EQ(result, ZEL_CLIENTMEDIASESSION_RegisterOk);
        }
    });
    EXPECT_GT(rounds, 5u);
}

} // namespace
