// Remote participants and sources over a real media session on loopback (each source registers a
// receiver there), and the life tokens that pair every added with one removed: once only, held
// copies deferring the release, children before parents, nothing on an owner that is gone.
#include "Client/ZelRemoteParticipant.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Client/ZelClientMediaSession_test.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelRemoteParticipant_test.h"
#include "Client/ZelUser_test.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace remoteparticipant_test {

using zeltest::LifeOwner;
using zeltest::SourceList;

// Checks a participant's name and flags, how its source list is matched against the receivers
// registered on the session, and how life tokens order their events. Making a participant
// registers its sources and an update registers or unregisters the difference, so tests that give
// it sources take them off again before releasing it. Two tests repeat their whole sequence with
// allocations refused. The LifeTokens tests add an owner, a call life and a participant with one
// source, and compare the owner's log as one string, which fixes both the events and their order.
class RemoteParticipant : public zeltest::ParticipantTest {};

// Keeps the vector's order, so comparing the result checks the order of the sources as well as
// which they are. The ids are copied and stay valid after the vector is destroyed.
std::vector<std::string> Ids(const ZelVector_ZelRemoteSource &v)
{
    std::vector<std::string> ids;
    for (const ZelRemoteSource *s = v.begin; s != v.end; ++s) ids.emplace_back(ZelStringCStr(&ZelRemoteSourceGetSourceConst(s)->id));
    return ids;
}

TEST_F(RemoteParticipant, ANameIsTheGivenOneElseTheContactsDisplayNameElseTheId)
{
    ZelContact contact;
    ZelString contactId;
    ZelStringConstructCStr(&contactId, "bob@example.org", ZelAllocatorGetDefault());
    ASSERT_NE(ZelContactConstruct(&contact, &contactId, ZelAllocatorGetDefault()), nullptr);
    ZelStringAssignCStr(&contact.nickname, "Bobby");
    // An empty name counts as none given: with the contact it gives way to the nickname Bobby, and
    // without one to the id p1.
    struct Case {
        const char *name;
        bool withContact;
        const char *expected;
    } cases[] = {{"Robert", true, "Robert"}, {"", true, "Bobby"}, {"", false, "p1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        ZelRemoteParticipant p;
        ASSERT_TRUE(Make(&p, "p1", SourceList{}, c.name, ZelAllocatorGetDefault(), c.withContact ? &contact : nullptr));
        EXPECT_STREQ(ZelRemoteParticipantGetNameCStr(&p), c.expected);
        EXPECT_EQ(ZelRemoteParticipantGetUserId(&p), nullptr); // none given
        EXPECT_EQ(ZelRemoteParticipantGetContact(&p) != nullptr, c.withContact);
        ZelRemoteParticipantRelease(&p);
    }
    // Destroyed only now, after the participants made with it have been released.
    ZelContactDestruct(&contact);
    ZelStringDestruct(&contactId);
}

TEST_F(RemoteParticipant, SetFlagsTellsWhetherAnyOfTheThreeChanged)
{
    ZelRemoteParticipant p;
    ASSERT_TRUE(Make(&p, "p1", SourceList{}));
    EXPECT_FALSE(ZelRemoteParticipantSetFlags(&p, false, false, true)); // the initial values
    // The arguments are recording, hidden and selectable, in that order. Each of these three calls
    // flips just one of them, so a flag left out of the comparison would show; the fourth call
    // repeats the last values and reports no change.
    EXPECT_TRUE(ZelRemoteParticipantSetFlags(&p, true, false, true));
    EXPECT_TRUE(ZelRemoteParticipantSetFlags(&p, true, true, true));
    EXPECT_TRUE(ZelRemoteParticipantSetFlags(&p, true, true, false));
    EXPECT_FALSE(ZelRemoteParticipantSetFlags(&p, true, true, false));
    EXPECT_TRUE(ZelRemoteParticipantIsRecording(&p) && ZelRemoteParticipantIsHidden(&p) && !ZelRemoteParticipantIsSelectable(&p));
    ZelRemoteParticipantRelease(&p);
}

TEST_F(RemoteParticipant, SourcesAreReconciledByIdAndTheMissingOnesUnregistered)
{
    ZelRemoteParticipant p;
    ASSERT_TRUE(Make(&p, "p1", SourceList{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 100}, {"mic", ZEL_SOURCETYPE_InteractiveAudio, 200}}));
    // Making the participant is enough to register its first sources; no update is needed.
    ASSERT_TRUE(Registered("cam") && Registered("mic"));
    ZelVector_ZelRemoteSource before, added, removed, updated;
    for (auto *v : {&before, &added, &removed, &updated}) ZelVector_ZelRemoteSourceConstruct(v, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRemoteParticipantGetSources(&p, &before));
    ASSERT_EQ(Ids(before), (std::vector<std::string>{"cam", "mic"}));
    ZelClientReceiver *cam = Receiver("cam");
    ASSERT_NE(cam, nullptr);
    EXPECT_STREQ(ZelStringCStr(&cam->name), "p1"); // the participant's name
    // 40 bytes are booked under class 2, to be read back below as packetClassBytes[2]. The
    // receiver is a counted reference and is released once the figure is in.
    ZelClientReceiverAddPacketStat(cam, 2, 40);
    ZelClientReceiverRelease(cam);
    ZelClientReceiverStatistics stats{};
    // The session's receiver of the source by its id holds the figures (the source's own getter
    // needs a started life, which these sources have not).
    ASSERT_TRUE(ZelClientMediaSessionGetReceiverStats(session->get(), &ZelRemoteSourceGetSourceConst(before.begin)->id, &stats));
    EXPECT_FALSE(ZelRemoteSourceGetReceiverStats(before.begin, &stats)) << "no life, no session to read";
    // Read after the refused getter, so this also shows that the failed call left the figures from
    // the session's lookup untouched.
    EXPECT_EQ(stats.packetClassBytes[2], 40u);

    // cam kept with a new name, mic gone, share new; the new list's order wins.
    // The kept object takes the new description whole, its flag word with it.
    EXPECT_TRUE(ZelRemoteSourceIsActive(before.begin)) << "a description is dynamic unless it says otherwise";
    SourceList next{{"share", ZEL_SOURCETYPE_NoninteractiveVideo, 300}, {"cam", ZEL_SOURCETYPE_InteractiveVideo, 100, "Front"}};
    // Element 1 is cam. The list is handed out as const, hence the cast, and the flag has to be
    // changed before the update reads it.
    const_cast<ZelSource *>(next.get()->begin + 1)->dynamic = false;
    ZelRemoteParticipantUpdateSources(&p, next.get(), &added, &removed, &updated);
    // before was filled ahead of the update and still sees the change, because its handles refer
    // to the participant's own source objects and not to snapshots of them.
    EXPECT_FALSE(ZelRemoteSourceIsActive(before.begin));
    EXPECT_EQ(Ids(added), std::vector<std::string>{"share"});
    EXPECT_EQ(Ids(removed), std::vector<std::string>{"mic"});
    ASSERT_EQ(Ids(updated), std::vector<std::string>{"cam"});
    // Keeping the object matters to whoever holds a handle or a life of it: a replacement with the
    // same id would leave them on a stale source.
    EXPECT_EQ(updated.begin->core.object, before.begin->core.object); // the same object
    EXPECT_STREQ(ZelStringCStr(&ZelRemoteSourceGetSourceConst(updated.begin)->name), "Front");
    EXPECT_FALSE(Registered("mic"));
    EXPECT_TRUE(Registered("share") && Registered("cam"));
    ZelVector_ZelRemoteSource now;
    ZelVector_ZelRemoteSourceConstruct(&now, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRemoteParticipantGetSources(&p, &now));
    EXPECT_EQ(Ids(now), (std::vector<std::string>{"share", "cam"}));

    // The same list again: everything updated, nothing added or removed.
    for (auto *v : {&added, &removed, &updated}) ZelVector_ZelRemoteSourceClear(v);
    // The result vectors were cleared first, so what they hold now comes from this update alone.
    ZelRemoteParticipantUpdateSources(&p, next.get(), &added, &removed, &updated);
    EXPECT_TRUE(Ids(added).empty());
    EXPECT_TRUE(Ids(removed).empty());
    EXPECT_EQ(Ids(updated), (std::vector<std::string>{"share", "cam"}));

    ZelVector_ZelRemoteSourceClear(&now);
    // now was emptied to receive the removed sources, which come out in the order of the
    // participant's current list.
    ZelRemoteParticipantRemoveSources(&p, &now);
    EXPECT_EQ(Ids(now), (std::vector<std::string>{"share", "cam"}));
    EXPECT_FALSE(Registered("share") || Registered("cam"));
    // The vector's handles keep the removed sources alive, so the id of cam can still be read to
    // ask for a receiver that has gone.
    EXPECT_FALSE(ZelClientMediaSessionGetReceiverStats(session->get(), &ZelRemoteSourceGetSourceConst(now.begin + 1)->id, &stats))
        << "no receiver is left";
    for (auto *v : {&before, &added, &removed, &updated, &now}) ZelVector_ZelRemoteSourceDestruct(v);
    ZelRemoteParticipantRelease(&p);
}

// A peer that re-describes its microphone as a camera under the same id: the client's device of
// the source was made for its first kind (a camera's handling of a microphone device read another
// object's fields), so the source is kept as it was, neither updated nor replaced, while the
// sources beside it follow the list.
TEST_F(RemoteParticipant, ASourceReDescribedAsAnotherKindIsKeptAsItWas)
{
    ZelRemoteParticipant p;
    ASSERT_TRUE(Make(&p, "p1", SourceList{{"mic", ZEL_SOURCETYPE_InteractiveAudio, 200}, {"cam", ZEL_SOURCETYPE_InteractiveVideo, 100}}));
    ZelVector_ZelRemoteSource before, added, removed, updated, now;
    for (auto *v : {&before, &added, &removed, &updated, &now}) ZelVector_ZelRemoteSourceConstruct(v, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRemoteParticipantGetSources(&p, &before));
    ZelLogCapture log;
    // The new mic entry changes both the kind and the SSRC, from 200 to 201, so taking over even
    // part of it would show. The new name for cam shows that the rest of the list is still
    // applied.
    SourceList next{{"mic", ZEL_SOURCETYPE_InteractiveVideo, 201}, {"cam", ZEL_SOURCETYPE_InteractiveVideo, 100, "Front"}};
    ZelRemoteParticipantUpdateSources(&p, next.get(), &added, &removed, &updated);
    EXPECT_TRUE(Ids(added).empty());
    EXPECT_TRUE(Ids(removed).empty());
    // mic is in none of the three vectors although the list names it, so a caller acting on them
    // neither ends its life nor starts another.
    EXPECT_EQ(Ids(updated), std::vector<std::string>{"cam"});
    EXPECT_EQ(ZelRemoteSourceGetType(before.begin), ZEL_SOURCETYPE_InteractiveAudio) << "the microphone is still one";
    EXPECT_EQ(ZelSourceGetPrimarySsrc(ZelRemoteSourceGetSourceConst(before.begin)), 200u) << "and described as before";
    EXPECT_TRUE(Registered("mic") && Registered("cam"));
    ASSERT_TRUE(ZelRemoteParticipantGetSources(&p, &now));
    EXPECT_EQ(Ids(now), (std::vector<std::string>{"mic", "cam"}));
    // Same id and same object: the source was not removed and made again behind the caller's back.
    EXPECT_EQ(now.begin->core.object, before.begin->core.object);
    EXPECT_EQ(log.Count("Source mic of p1 re-described as another kind (2, was 0): kept as it was"), 1u);
    ZelVector_ZelRemoteSourceClear(&now);
    ZelRemoteParticipantRemoveSources(&p, &now);
    for (auto *v : {&before, &added, &removed, &updated, &now}) ZelVector_ZelRemoteSourceDestruct(v);
    ZelRemoteParticipantRelease(&p);
}

TEST_F(RemoteParticipant, ASecondSourceWithARegisteredPrimarySsrcIsRefused)
{
    ZelLogCapture log("all@ZelClient");
    ZelRemoteParticipant a, b;
    ASSERT_TRUE(Make(&a, "a", SourceList{{"cam-a", ZEL_SOURCETYPE_InteractiveVideo, 100}}));
    // Its second source clashes: the whole participant is refused and its first source unregistered.
    EXPECT_FALSE(Make(&b, "b", SourceList{{"mic-b", ZEL_SOURCETYPE_InteractiveAudio, 500}, {"cam-b", ZEL_SOURCETYPE_InteractiveVideo, 100}}));
    EXPECT_EQ(log.Count("Register of remote source 'cam-b' failed. Source with primary ssrc 100 already exists."), 1u);
    // The first source had registered before the second failed, so the refusal has to undo it.
    // After a failed Make there is no b to release.
    EXPECT_FALSE(Registered("mic-b") || Registered("cam-b"));
    // A secondary SSRC already filed as a primary is refused with the other text.
    ZelVector_ZelRemoteSource added, removed, updated;
    for (auto *v : {&added, &removed, &updated}) ZelVector_ZelRemoteSourceConstruct(v, ZelAllocatorGetDefault());
    // For share-a the primary 700 is free, but its secondary 100 is already the primary of cam-a.
    // cam-a itself is in the list again and does not clash with its own registration.
    SourceList clash{{"cam-a", ZEL_SOURCETYPE_InteractiveVideo, 100}, {"share-a", ZEL_SOURCETYPE_NoninteractiveVideo, 700, "", 100}};
    ZelRemoteParticipantUpdateSources(&a, clash.get(), &added, &removed, &updated);
    // A clash during an update costs only the source concerned, whereas a clash while the
    // participant is being made refuses the whole participant.
    EXPECT_TRUE(Ids(added).empty()); // skipped
    EXPECT_EQ(log.Count("Register of remote source 'share-a' failed. Source with primary ssrc 700 and/or secondary ssrc 100 already exists."), 1u);
    for (const auto &r : log.records)
        if (r.message.find("Register of remote source") != std::string::npos) EXPECT_EQ(r.level, ZEL_LOGLEVEL_ERROR);
    // After both refusals SSRC 100 must still lead to its first holder: a failed registration may
    // neither overwrite the entry nor take it away while cleaning up.
    ZelClientReceiver *byPrimary = ZelClientMediaSessionFindReceiverBySsrc(session->get(), 100);
    ASSERT_NE(byPrimary, nullptr);
    EXPECT_STREQ(ZelStringCStr(&byPrimary->source.id), "cam-a");
    ZelClientReceiverRelease(byPrimary);
    for (auto *v : {&added, &removed, &updated}) ZelVector_ZelRemoteSourceDestruct(v);
    DropSources(&a);
    ZelRemoteParticipantRelease(&a);
    // Unknown ids are only logged.
    ZelString unknown;
    ZelStringConstructCStr(&unknown, "nobody", ZelAllocatorGetDefault());
    // The call gives this test no result to check, so the log line is the evidence that the
    // unknown id was noticed.
    ZelClientMediaSessionUnregisterRemoteSource(session->get(), &unknown);
    ZelStringDestruct(&unknown);
    EXPECT_EQ(log.Count("Cannot unregister remote source nobody. Not found."), 1u);
}

TEST_F(RemoteParticipant, ASourceTypeWithNoConnectionIsNotCreated)
{
    // This bed only lends its timer manager. The session made from it is never given a media
    // connection, so no source type can find a match.
    zeltest::MediaConnectionBed otherBed;
    ASSERT_TRUE(otherBed.ok());
    ZelClientMediaSession bare;
    ASSERT_NE(ZelClientMediaSessionConstruct(&bare, "x", "x", false, nullptr, nullptr, nullptr, otherBed.timerManager(), true, nullptr, 0,
                                             ZelAllocatorGetDefault(), nullptr),
              nullptr);
    ZelLogCapture log("all@ZelClient");
    ZelString id;
    ZelStringConstructCStr(&id, "p", ZelAllocatorGetDefault());
    SourceList one{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 1}};
    ZelRemoteParticipant p;
    // With no connection for the one source, the constructor as a whole fails and returns null, so
    // p must not be released afterwards.
    EXPECT_EQ(ZelRemoteParticipantImplConstruct(&p, &id, &id, nullptr, nullptr, false, one.get(), &bare, &opsField, ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(log.Count("Cannot find a matching media connection for sourceType: "), 1u);
    ZelStringDestruct(&id);
    // Destroyed by hand while otherBed, whose timer manager it was given, is still in scope.
    ZelClientMediaSessionDestruct(&bare);
}

TEST_F(RemoteParticipant, RefusedAllocationsGiveEverythingBack)
{
    // Each round runs the sequence on an allocator that may refuse at some step, so the body has
    // to cope with a failure anywhere and still give back what was built up to then.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        LifeOwner owner;
        ZelCallLife call;
        if (!owner.Make() || ZelCallLifeConstruct(&call, &owner.handle, LifeOwner::Connect, LifeOwner::Disconnect, ledger) == nullptr) return;
        ZelMediaLife media;
        ZelRemoteParticipant p;
        // The order of the two conditions matters: if the media life cannot be made, Make is never
        // called and there is no participant to take down.
        if (ZelMediaLifeConstruct(&media, &call, LifeOwner::MediaOn, LifeOwner::MediaOff, ledger) != nullptr &&
            Make(&p, "p1", SourceList{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 10}, {"mic", ZEL_SOURCETYPE_InteractiveAudio, 20}}, "", ledger)) {
            ZelRemoteParticipantStartLife(&p, &call, LifeOwner::Added, LifeOwner::Removed, ledger);
            ZelRemoteParticipantLife life;
            // Starting a life reports no failure itself. A refused start shows only here, as null,
            // and the media and source lives are then skipped.
            if (ZelRemoteParticipantGetLife(&p, &life) != nullptr) {
                ZelRemoteParticipantStartMediaLife(&p, &life, &media, LifeOwner::RemoteOn, LifeOwner::RemoteOff, false, false, true, ledger);
                ZelRemoteParticipantMediaLife mediaLife;
                // The result is not checked: after a refused start mediaLife is empty, and both
                // starting a source life with it and releasing it have to accept that.
                ZelRemoteParticipantGetMediaLife(&p, &mediaLife);
                ZelVector_ZelRemoteSource sources;
                ZelVector_ZelRemoteSourceConstruct(&sources, ledger);
                (void)ZelRemoteParticipantGetSources(&p, &sources);
                // Fetching the sources may have been refused as well, so the loops run over
                // whatever arrived, possibly nothing.
                for (const ZelRemoteSource *s = sources.begin; s != sources.end; ++s)
                    ZelRemoteSourceStartLife(s, &life, &mediaLife, LifeOwner::SourceAdded, LifeOwner::SourceRemoved, ledger);
                // Ended before the local participant and media tokens are released, so that
                // children go before their parents in these rounds too.
                for (const ZelRemoteSource *s = sources.begin; s != sources.end; ++s) ZelRemoteSourceEndLife(s);
                ZelVector_ZelRemoteSourceDestruct(&sources);
                ZelRemoteParticipantMediaLifeRelease(&mediaLife);
                ZelRemoteParticipantLifeRelease(&life);
            }
            // Called whether or not a media life was started, and before the participant's life
            // ends, so that remoteOff is logged ahead of removed.
            ZelRemoteParticipantEndMediaLife(&p);
            ZelRemoteParticipantEndLife(&p);
            ZelVector_ZelRemoteSource gone;
            ZelVector_ZelRemoteSourceConstruct(&gone, ledger);
            // gone is on the refusing allocator too, so filling it may fail. The check at the end
            // of the round still demands that both receivers are unregistered.
            ZelRemoteParticipantRemoveSources(&p, &gone);
            ZelVector_ZelRemoteSourceDestruct(&gone);
            ZelRemoteParticipantRelease(&p);
        }
        // Also reached when ZelMediaLifeConstruct failed, so a failed construct has to leave media
        // in a state that can be released.
        ZelMediaLifeRelease(&media);
        ZelCallLifeRelease(&call);
        owner.Drop();
        // A start that was refused must log neither event, and one that succeeded must log both,
        // whatever failed after it.
        EXPECT_TRUE(owner.Paired()) << owner.Joined();
        EXPECT_FALSE(Registered("cam") || Registered("mic"));
    });
    // A lower bound on the rounds keeps the test from passing when the body gives up early and
    // hardly allocates.
    EXPECT_GT(rounds, 10u);
}

TEST_F(RemoteParticipant, RefusedAllocationsInRegistrationGiveEverythingBack)
{
    // The session on the refusing allocator too: receivers, map nodes and key copies are refused.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // A separate session on the shared bed, since the fixture's own was not built on this
        // allocator. When its construction is the step refused, there is nothing more to try in
        // this round.
        zeltest::GatheredSession refusing(*bed, ledger);
        if (!refusing.ok()) return;
        // cam also carries the secondary SSRC 11, so its registration has to handle two SSRCs
        // while mic's handles one.
        SourceList sources{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 10, "", 11}, {"mic", ZEL_SOURCETYPE_InteractiveAudio, 20}};
        ZelRemoteParticipant p;
        if (!Make(&p, "p1", sources, "", ledger, nullptr, refusing.get())) return;
        ZelVector_ZelRemoteSource gone;
        // On the default allocator, unlike the vector in the test above, so reporting the removed
        // sources cannot be refused and the count of exactly 2 can be demanded.
        ZelVector_ZelRemoteSourceConstruct(&gone, ZelAllocatorGetDefault());
        ZelRemoteParticipantRemoveSources(&p, &gone);
        EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&gone), 2u);
        ZelVector_ZelRemoteSourceDestruct(&gone);
        ZelRemoteParticipantRelease(&p);
    });
    EXPECT_GT(rounds, 20u);
}

// ---- Life tokens ----

class LifeTokens : public RemoteParticipant {
protected:
    // Leaves p with one source and no life started. Each test starts the lives itself, so every
    // log begins with connect and shows only what that test did.
    void SetUp() override
    {
        RemoteParticipant::SetUp();
        ASSERT_TRUE(owner.Make());
        ASSERT_NE(ZelCallLifeConstruct(&call, &owner.handle, LifeOwner::Connect, LifeOwner::Disconnect, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(Make(&p, "p1", SourceList{{"cam", ZEL_SOURCETYPE_InteractiveVideo, 10}}));
    }
    void TearDown() override
    {
        DropSources(&p);
        ZelRemoteParticipantRelease(&p);
        // A test may have released call or dropped owner already, so this step and the next have
        // to accept being repeated.
        ZelCallLifeRelease(&call);
        owner.Drop();
        RemoteParticipant::TearDown();
    }
    // Returns a handle of its own to p's only source. The copy is taken before the vector gives up
    // its references, and the caller has to release it.
    ZelRemoteSource Cam()
    {
        ZelVector_ZelRemoteSource v;
        ZelVector_ZelRemoteSourceConstruct(&v, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelRemoteParticipantGetSources(&p, &v));
        ZelRemoteSource s;
        ZelRemoteSourceCopy(&s, v.begin);
        ZelVector_ZelRemoteSourceDestruct(&v);
        return s;
    }
    LifeOwner owner;
    ZelCallLife call;
    ZelRemoteParticipant p;
};

TEST_F(LifeTokens, AParticipantLifeStartsOnceAndEndsOnce)
{
    ZelRemoteParticipantStartLife(&p, &call, LifeOwner::Added, LifeOwner::Removed, ZelAllocatorGetDefault());
    // The second start finds a life already there and logs nothing, hence a single added(p1)
    // below.
    ZelRemoteParticipantStartLife(&p, &call, LifeOwner::Added, LifeOwner::Removed, ZelAllocatorGetDefault());
    EXPECT_EQ(owner.Joined(), "connect added(p1)");
    ZelRemoteParticipantEndLife(&p);
    ZelRemoteParticipantEndLife(&p);
    ZelRemoteParticipantStartLife(&p, &call, LifeOwner::Added, LifeOwner::Removed, ZelAllocatorGetDefault()); // ended: stays so
    EXPECT_EQ(owner.Joined(), "connect added(p1) removed(p1)");
    ZelRemoteParticipantLife none;
    // An ended life gives out no new tokens, so none needs no release.
    EXPECT_EQ(ZelRemoteParticipantGetLife(&p, &none), nullptr);
}

TEST_F(LifeTokens, AMediaLifeCanStartAgainWithNewFlags)
{
    ZelMediaLife media;
    // Made before the participant's life starts, which is why mediaOn comes ahead of added(p1) in
    // the log at the end.
    ASSERT_NE(ZelMediaLifeConstruct(&media, &call, LifeOwner::MediaOn, LifeOwner::MediaOff, ZelAllocatorGetDefault()), nullptr);
    ZelRemoteParticipantStartLife(&p, &call, LifeOwner::Added, LifeOwner::Removed, ZelAllocatorGetDefault());
    ZelRemoteParticipantLife life;
    ASSERT_NE(ZelRemoteParticipantGetLife(&p, &life), nullptr);
    // The three flags are recording, hidden and selectable, and starting the media life applies
    // them to the participant.
    ZelRemoteParticipantStartMediaLife(&p, &life, &media, LifeOwner::RemoteOn, LifeOwner::RemoteOff, true, false, true, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelRemoteParticipantIsRecording(&p));
    ZelRemoteParticipantEndMediaLife(&p);
    // Unlike the participant's own life, this one starts again after it has ended. Its flags
    // replace the former ones: recording goes from true to false, hidden to true and selectable to
    // false.
    ZelRemoteParticipantStartMediaLife(&p, &life, &media, LifeOwner::RemoteOn, LifeOwner::RemoteOff, false, true, false, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelRemoteParticipantIsRecording(&p));
    EXPECT_TRUE(ZelRemoteParticipantIsHidden(&p));
    EXPECT_FALSE(ZelRemoteParticipantIsSelectable(&p));
    ZelRemoteParticipantEndMediaLife(&p);
    // Released before the life is ended: while this copy was held, removed(p1) would be put off,
    // and could then come after mediaOff.
    ZelRemoteParticipantLifeRelease(&life);
    ZelRemoteParticipantEndLife(&p);
    ZelMediaLifeRelease(&media);
    EXPECT_EQ(owner.Joined(), "connect mediaOn added(p1) remoteOn(p1) remoteOff(p1) remoteOn(p1) remoteOff(p1) removed(p1) mediaOff");
}

TEST_F(LifeTokens, AHeldSourceLifeDefersItsReleaseAndChildrenGoBeforeParents)
{
    ZelRemoteSource cam = Cam();
    ZelRemoteParticipantStartLife(&p, &call, LifeOwner::Added, LifeOwner::Removed, ZelAllocatorGetDefault());
    ZelRemoteParticipantLife life;
    ASSERT_NE(ZelRemoteParticipantGetLife(&p, &life), nullptr);
    ZelRemoteSourceStartLife(&cam, &life, nullptr, LifeOwner::SourceAdded, LifeOwner::SourceRemoved, ZelAllocatorGetDefault());
    // From here on the source's life alone stands in for this token and keeps the participant's
    // life open.
    ZelRemoteParticipantLifeRelease(&life);
    ZelRemoteSourceLife inFlight; // a callback on another thread still holds it
    ASSERT_NE(ZelRemoteSourceGetLife(&cam, &inFlight), nullptr);
    // The owner's side now lets go of the source, the participant and the call in turn, yet
    // nothing is logged: inFlight holds the source's life, and that holds the other two up the
    // chain.
    ZelRemoteSourceEndLife(&cam);
    ZelRemoteParticipantEndLife(&p);
    ZelCallLifeRelease(&call);
    EXPECT_EQ(owner.Joined(), "connect added(p1) sourceAdded(cam)");
    // One release brings down the whole chain, and the log must show it from the child upward: the
    // source, the participant, then the call.
    ZelRemoteSourceLifeRelease(&inFlight);
    EXPECT_EQ(owner.Joined(), "connect added(p1) sourceAdded(cam) sourceRemoved(cam) removed(p1) disconnect");
    ZelRemoteSourceRelease(&cam);
}

TEST_F(LifeTokens, NothingRunsOnAnOwnerThatIsGone)
{
    ZelRemoteSource cam = Cam();
    ZelRemoteParticipantStartLife(&p, &call, LifeOwner::Added, LifeOwner::Removed, ZelAllocatorGetDefault());
    ZelRemoteParticipantLife life;
    ASSERT_NE(ZelRemoteParticipantGetLife(&p, &life), nullptr);
    // The owner goes while the call's and the participant's tokens are still held, so holding a
    // token does not keep the owner reachable.
    owner.Drop();
    // Built for a gone owner: no token, no acquire.
    ZelRemoteSourceStartLife(&cam, &life, nullptr, LifeOwner::SourceAdded, LifeOwner::SourceRemoved, ZelAllocatorGetDefault());
    ZelRemoteSourceLife none;
    // The refused start above is silent, so the missing token is the proof of it. No sourceAdded
    // is logged either, as the last check shows.
    EXPECT_EQ(ZelRemoteSourceGetLife(&cam, &none), nullptr);
    ZelMediaLife media;
    // The call's life has not been released here; it is the owner's absence that makes the
    // constructor return null, so media needs no release.
    EXPECT_EQ(ZelMediaLifeConstruct(&media, &call, LifeOwner::MediaOn, LifeOwner::MediaOff, ZelAllocatorGetDefault()), nullptr);
    ZelRemoteParticipantLifeRelease(&life);
    // This lets go of the participant's life after the local token has gone, yet removed(p1) must
    // not appear, since its callback would have to run on the owner.
    ZelRemoteParticipantEndLife(&p);
    EXPECT_EQ(owner.Joined(), "connect added(p1)"); // the releases found no owner
    ZelRemoteSourceRelease(&cam);
}

} // namespace remoteparticipant_test
