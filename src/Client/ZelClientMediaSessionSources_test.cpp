// Local source registration on a gathered session: senders filed by id and by each SSRC with a
// use per entry, duplicates refused with their ERROR texts, unregistration one by one and all
// at once giving every use back, and refused allocations leaving nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Client/ZelClientSender.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelStringOf.h"

namespace {

using zeltest::SourceList;
using LocalSources = zeltest::ParticipantTest;

// One counter for the whole file, so a test that reads it sets it to 0 first; otherwise releases
// from an earlier test would be counted too.
int releases = 0;
// The word it is handed is ignored and the global is raised instead, so a release counts even for
// a source registered with a null word.
void CountRelease(void *, ZelAllocator *) { ++releases; }

using zeltest::StringOf;

TEST_F(LocalSources, SendersAreFiledByIdAndEachSsrcAndDuplicatesRefused)
{
    ZelLogCapture log("all@ZelClient");
    releases = 0;
    // The last number, where given, is the secondary SSRC. Against the first entry, the second
    // repeats only the id, the third only the primary SSRC 100 and the fourth only the secondary
    // SSRC 101, so each refusal has a single cause. The last entry clashes with nothing.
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
    // All three uses belong to entries, so the returned pointer carries none of its own. The test
    // does not release it, and must not read through cam once the source is unregistered.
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
    // Each text quotes the SSRCs of the refused source, not those of the one already filed: s[1]
    // clashes by id, yet its text names 200. The "and/or secondary" wording comes only with a
    // source that has a secondary SSRC.
    const Refusal refusals[] = {
        {&s[1], "Register of local source 'cam' failed. Source with primary ssrc 200 already exists."},
        {&s[2], "Register of local source 'cam-b' failed. Source with primary ssrc 100 already exists."},
        {&s[3], "Register of local source 'share' failed. Source with primary ssrc 300 and/or secondary ssrc 101 already exists."},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.error);
        // CountRelease is passed here as well, so a refusal that wrongly released its word would
        // push the count past the 1 expected after cam goes.
        EXPECT_EQ(ZelClientMediaSessionRegisterLocalSource(m, r.source, nullptr, CountRelease, &result), nullptr);
        EXPECT_EQ(result, ZEL_CLIENTMEDIASESSION_RegisterDuplicate);
        EXPECT_EQ(log.Count(r.error), 1u);
    }
    // This source is registered with the counting release too; it accounts for the second release
    // at the end of the test.
    ASSERT_NE(ZelClientMediaSessionRegisterLocalSource(m, &s[4], &releases, CountRelease, &result), nullptr);

    // Lookups give a use each; the SSRC lookup tells the secondary SSRC apart.
    ZelBool secondary = true;
    ZelClientSender *found = ZelClientMediaSessionFindSenderBySsrc(m, 100, &secondary);
    EXPECT_EQ(found, cam);
    // The flag was set to true beforehand, so false here shows that the lookup wrote it.
    EXPECT_FALSE(secondary);
    // Every successful lookup has to be paired with a release. A use left over here would spoil
    // the count of 4 below and keep cam alive past its unregistration, leaving the release count
    // at 0.
    ZelClientSenderRelease(found);
    found = ZelClientMediaSessionFindSenderBySsrc(m, 101, &secondary);
    EXPECT_EQ(found, cam);
    EXPECT_TRUE(secondary);
    ZelClientSenderRelease(found);
    EXPECT_EQ(ZelClientMediaSessionFindSenderBySsrc(m, 999, &secondary), nullptr);
    // The flag was still true from the lookup of 101, so a miss resets it as well.
    EXPECT_FALSE(secondary);
    ZelString id = StringOf("cam");
    found = ZelClientMediaSessionFindSender(m, &id);
    EXPECT_EQ(found, cam);
    // The three entries plus the one lookup not yet released.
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
    // Unregistering an id that is already gone is harmless: it only logs that the source was not
    // found.
    ZelClientMediaSessionUnregisterLocalSource(m, &id);
    EXPECT_EQ(log.Count("Cannot unregister local source cam. Not found."), 1u);
    // The SSRCs are free again.
    ZelClientSender *again = ZelClientMediaSessionRegisterLocalSource(m, &s[2], nullptr, nullptr, &result);
    // This is s[2], refused earlier because cam held SSRC 100. Its success shows that cam's SSRC
    // entry really went.
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(result, ZEL_CLIENTMEDIASESSION_RegisterOk);
    // All at once.
    ZelClientMediaSessionUnregisterAllLocalSources(m);
    // One release from cam earlier and one from mic now; cam-b was registered without a release
    // function and adds nothing.
    EXPECT_EQ(releases, 2);
    EXPECT_EQ(ZelClientMediaSessionFindSenderBySsrc(m, 400, nullptr), nullptr);
    EXPECT_EQ(ZelClientMediaSessionFindSenderBySsrc(m, 100, nullptr), nullptr);
    ZelStringDestruct(&id);
}

TEST_F(LocalSources, ASourceNoConnectionCarriesIsRefusedQuietly)
{
    // This session is built by hand instead of being taken gathered from the fixture, so it has no
    // connection that could carry a video source.
    ZelClientMediaSession bare;
    ASSERT_NE(ZelClientMediaSessionConstruct(&bare, "me", "Me", false, nullptr, nullptr, nullptr, bed->timerManager(), false, nullptr, 0,
                                             ZelAllocatorGetDefault(), nullptr),
              nullptr);
    SourceList sources{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100}};
    // The capture starts after construction, so the check for no records covers the registration
    // alone.
    ZelLogCapture log("error@ZelClient");
    ZelInt result = -1;
    EXPECT_EQ(ZelClientMediaSessionRegisterLocalSource(&bare, sources.get()->begin, nullptr, nullptr, &result), nullptr);
    EXPECT_EQ(result, ZEL_CLIENTMEDIASESSION_RegisterNoConnection);
    EXPECT_TRUE(log.records.empty());
    ZelClientMediaSessionDestruct(&bare);
}

// How many shown sources the sender's connection carries.
int Shown(ZelClientMediaSession *m, const ZelClientSender *s)
{
    ZelMutexLock(&m->connectionsMutex);
    // Stays -1 when no connection matches, which keeps "not found" apart from a connection that
    // shows 0 sources.
    int shown = -1;
    for (const ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e)
        if (e->connection.impl == s->connection->impl) shown = e->numShownSources;
    ZelMutexUnlock(&m->connectionsMutex);
    return shown;
}

TEST_F(LocalSources, ShowingUsesTheConnectionOnceAndDisablingOrHidingGivesItBack)
{
    SourceList sources{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100}, {"cam2", ZEL_SOURCETYPE_InteractiveVideo, 200},
                       {"mic", ZEL_SOURCETYPE_InteractiveAudio, 300}};
    ZelClientMediaSession *m = session->get();
    ZelClientSender *senders[3];
    // The order of senders follows the source list, and the unpacking below relies on it. The null
    // last argument shows that a caller may leave out the result.
    for (int i = 0; i < 3; ++i) ASSERT_NE(senders[i] = ZelClientMediaSessionRegisterLocalSource(m, sources.get()->begin + i, nullptr, nullptr, nullptr), nullptr);
    ZelClientSender *cam = senders[0], *cam2 = senders[1], *mic = senders[2];
    ZelString camId = StringOf("cam"), cam2Id = StringOf("cam2"), micId = StringOf("mic"), nope = StringOf("nope");
    ZelSourceShowParameters parameters{};
    parameters.presence = ZEL_SHOWPARAMETERS_WindowSize;
    parameters.windowWidth = 640;
    parameters.windowHeight = 360;
    // Parameters alone: stored, not shown.
    EXPECT_TRUE(ZelClientMediaSessionApplySourceShow(m, &camId, &parameters));
    EXPECT_EQ(cam->showParameters.windowWidth, 640u);
    EXPECT_FALSE(cam->enabled);
    EXPECT_EQ(Shown(m, cam), 0);
    // Each newly shown source, and each hidden one whose connection stays in use, has the
    // bandwidth divided again: every round logs its figures or that there is nothing to divide.
    ZelLogCapture bw("all@ZelClientBw"), rm("all@ZelResourceManager");
    // A round is counted by whichever of the two texts it logs. The expected totals run 1 after
    // cam, still 1 after cam is asked for again, 3 after cam2 and mic, and 4 after cam is
    // disabled.
    const auto rounds = [&] { return bw.Count("Total       : tx-br") + bw.Count("No bandwidth is available for reallocation"); };
    // The resource manager knows cam2: its show parameters reach its decisions.
    ZelVideoSourceConstraints asked;
    ASSERT_NE(ZelVideoSourceConstraintsConstruct(&asked, "cam2", ZelAllocatorGetDefault()), nullptr);
    ZelVideoSource filed{};
    // A plain struct assignment, so filed shares the string of cam2Id. Only cam2Id is destructed,
    // at the end of the test; destructing filed's id as well would free it twice.
    filed.sourceId = cam2Id;
    ASSERT_TRUE(ZelClientMediaSessionAddVideoSourceConstraints(m, &asked, &filed));
    ZelVideoSourceConstraintsDestruct(&asked);
    // Shown once per source, whatever the number of requests.
    EXPECT_TRUE(ZelClientMediaSessionShowLocalSource(m, &camId, nullptr));
    EXPECT_EQ(rounds(), 1u);
    EXPECT_TRUE(ZelClientMediaSessionShowLocalSource(m, &camId, nullptr));
    EXPECT_EQ(rounds(), 1u) << "a shown source is not shown again";
    EXPECT_TRUE(ZelClientMediaSessionShowLocalSource(m, &cam2Id, &parameters));
    EXPECT_EQ(rm.Count("Reporting show param change for source: cam2"), 1u);
    EXPECT_TRUE(ZelClientMediaSessionShowLocalSource(m, &micId, nullptr));
    EXPECT_EQ(rounds(), 3u);
    EXPECT_TRUE(cam->enabled && cam2->enabled && mic->enabled);
    // cam and cam2 share one connection while mic is on another, hence 2 and 1 for three shown
    // sources.
    EXPECT_EQ(Shown(m, cam), 2);
    EXPECT_EQ(Shown(m, mic), 1);
    EXPECT_FALSE(ZelClientMediaSessionShowLocalSource(m, &nope, nullptr));
    // Disabled: the use goes back, once; cam2 still uses the connection.
    ZelLogCapture log("warning@ZelClient");
    ZelClientMediaSessionDisableEncoder(m, &camId);
    ZelClientMediaSessionDisableEncoder(m, &camId);
    // Only the first of the two calls changes anything. It starts a round because cam2 keeps the
    // connection in use.
    EXPECT_EQ(rounds(), 4u);
    EXPECT_FALSE(cam->enabled);
    EXPECT_EQ(Shown(m, cam), 1);
    EXPECT_TRUE(ZelClientMediaSessionRemoveVideoSourceConstraints(m, &cam2Id));
    ZelClientMediaSessionDisableEncoder(m, &nope);
    EXPECT_EQ(log.Count("Cannot find a sender for source: nope"), 1u);
    // Hidden all at once: nothing is shown any more.
    ZelClientMediaSessionHideAllLocalSources(m);
    EXPECT_FALSE(cam2->enabled || mic->enabled);
    // cam was already disabled, so hiding all may take only cam2's use from the shared connection:
    // 1 becomes 0. Giving cam's use back a second time would make it -1.
    EXPECT_EQ(Shown(m, cam2), 0);
    EXPECT_EQ(Shown(m, mic), 0);
    // Unregistering a shown source gives its use back as well.
    EXPECT_TRUE(ZelClientMediaSessionShowLocalSource(m, &micId, nullptr));
    EXPECT_EQ(Shown(m, mic), 1);
    // Taken afresh because hiding all and showing mic again may have added rounds that the test
    // does not count.
    const size_t before = rounds();
    ZelClientMediaSessionUnregisterLocalSource(m, &micId);
    EXPECT_EQ(rounds(), before) << "the last source of its connection goes without a round";
    ZelMutexLock(&m->connectionsMutex);
    // Shown() needs a live sender and mic has just been unregistered, so the connections are
    // checked directly.
    for (const ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e) EXPECT_EQ(e->numShownSources, 0);
    ZelMutexUnlock(&m->connectionsMutex);
    for (ZelString *t : {&camId, &cam2Id, &micId, &nope}) ZelStringDestruct(t);
}

// Registration and unregistration on one thread race showing, disabling, hiding and lookups on
// another; once everything is unregistered no connection carries a shown source.
using ThreadsLocalSources = zeltest::ParticipantTest;

TEST_F(ThreadsLocalSources, RegistrationRacesShowingAndHiding)
{
    SourceList sources{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100, "", 101}, {"mic", ZEL_SOURCETYPE_InteractiveAudio, 200}};
    ZelClientMediaSession *m = session->get();
    ZelString ids[2] = {StringOf("cam"), StringOf("mic")};
    std::atomic<bool> stop{false};
    std::thread shower([&] {
        // The counter mixes the calls. At i = 0 it shows cam, disables mic and hides all; at i = 3
        // it shows mic and disables cam. Results are ignored, since a source may or may not be
        // registered at that moment.
        for (int i = 0; !stop.load(); ++i) {
            ZelClientMediaSessionShowLocalSource(m, &ids[i % 2], nullptr);
            if (i % 3 == 0) ZelClientMediaSessionDisableEncoder(m, &ids[(i + 1) % 2]);
            if (i % 7 == 0) ZelClientMediaSessionHideAllLocalSources(m);
            // The use from the lookup keeps the sender valid even if the other thread unregisters
            // it in between, so it has to be released here.
            if (ZelClientSender *s = ZelClientMediaSessionFindSenderBySsrc(m, 101, nullptr)) ZelClientSenderRelease(s);
        }
    });
    // Rounds leave different sources behind. Round 0 clears both; round 1 files both and drops
    // mic; round 2 has cam refused as a duplicate, files mic and drops cam. Every fifth round
    // clears everything.
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 2; ++i) ZelClientMediaSessionRegisterLocalSource(m, sources.get()->begin + i, nullptr, nullptr, nullptr);
        ZelClientMediaSessionUnregisterLocalSource(m, &ids[round % 2]);
        if (round % 5 == 0) ZelClientMediaSessionUnregisterAllLocalSources(m);
    }
    // Both sources are registered again while the other thread still runs, so either may be shown
    // when it stops.
    for (int i = 0; i < 2; ++i) ZelClientMediaSessionRegisterLocalSource(m, sources.get()->begin + i, nullptr, nullptr, nullptr);
    stop = true;
    // Joined before the last unregistration, so that no show or hide is still under way when the
    // counts are read, and before ids and sources go out of scope.
    shower.join();
    // Every source unregistered one by one: each shown one gives its use back itself.
    for (ZelString &id : ids) ZelClientMediaSessionUnregisterLocalSource(m, &id);
    EXPECT_EQ(ZelClientMediaSessionFindSenderBySsrc(m, 100, nullptr), nullptr);
    ZelMutexLock(&m->connectionsMutex);
    for (const ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e) EXPECT_EQ(e->numShownSources, 0);
    ZelMutexUnlock(&m->connectionsMutex);
    for (ZelString &id : ids) ZelStringDestruct(&id);
}

TEST(LocalSourceRefusals, RegistrationGivesEverythingBack)
{
    zeltest::InitializeClientOnce();
    zeltest::MediaConnectionBed bed;
    ASSERT_TRUE(bed.ok());
    // The bed is built once outside the body and shared by the rounds, while each round makes its
    // own session on the ledger's allocator.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        zeltest::GatheredSession gathered(bed, ledger.get());
        // The refused allocation may fall in the setup of the session itself; then there is
        // nothing to register in that round.
        if (!gathered.ok()) return;
        SourceList sources{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100, "Front", 101}};
        ZelInt result = -1;
        releases = 0;
        ZelClientSender *s = ZelClientMediaSessionRegisterLocalSource(gathered.get(), sources.get()->begin, &releases, CountRelease, &result);
        if (s == nullptr) {
            // Which code comes back depends on the allocation that was refused. RegisterDuplicate
            // is accepted although this new session holds no other source, so the code alone does
            // not prove that an entry exists.
            EXPECT_TRUE(result == ZEL_CLIENTMEDIASESSION_RegisterDuplicate || result == ZEL_CLIENTMEDIASESSION_RegisterNoSender ||
                        result == ZEL_CLIENTMEDIASESSION_RegisterNoMemory)
                << result;
            EXPECT_EQ(releases, 0); // the word stays the caller's
            // No half-filed source may remain: a registration that failed midway must not be found
            // by its primary SSRC.
            EXPECT_EQ(ZelClientMediaSessionFindSenderBySsrc(gathered.get(), 100, nullptr), nullptr);
        } else {
            EXPECT_EQ(result, ZEL_CLIENTMEDIASESSION_RegisterOk);
        }
    });
    // Guards against an empty pass: the body returns early when the session is not ready, so at
    // least six rounds are demanded.
    EXPECT_GT(rounds, 5u);
}

} // namespace
