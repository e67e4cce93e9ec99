// A room's local sources and media delivery: sources added while the room's media is offered
// send the capabilities again (and only then), the membership's show and hide requests reach the
// source and the application in their order, and decoded frames reach mediaReceived only while
// their remote source lives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client/ZelClientReceiver.h"
#include "Client/ZelRoom_test.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace {

using zeltest::Lines;
using zeltest::Members;
using zeltest::Occupants;
using RoomLocalSources = zeltest::RoomWithConnections;

// Starts-with test: searching backwards from position 0 can match only at the start of a recorded
// call. The prefix "UpdateLocalCapabilities" therefore counts calls with whatever argument, while
// "UpdateLocalCapabilities(set)" leaves out those recorded with null.
size_t CountOf(const std::vector<std::string> &calls, const std::string &prefix)
{
    size_t n = 0;
    for (const std::string &c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
}

TEST_F(RoomLocalSources, SourcesAddedWhileMediaIsOfferedSendTheCapabilitiesAgain)
{
    ZelLocalSource before, during;
    // Media not started: the source is listed, nothing is sent.
    ASSERT_NE(ZelRoomCreateLocalSource(&room, &before, ZEL_SOURCETYPE_InteractiveAudio, nullptr, "mic", 0, nullptr), nullptr);
    ASSERT_EQ(ZelLocalSourceRegister(&before), ZEL_CLIENTMEDIASESSION_RegisterOk);
    EXPECT_STREQ(ZelStringCStr(&ZelLocalSourceGetSource(&before)->id), "1");
    EXPECT_EQ(CountOf(Calls(), "UpdateLocalCapabilities"), 0u);
    Join();
    // The recorded calls are not cleared after Join, so the count of one below also shows that
    // joining itself sent no capabilities with a value.
    ASSERT_NE(ZelRoomCreateLocalSource(&room, &during, ZEL_SOURCETYPE_InteractiveVideo, nullptr, "cam", 0, nullptr), nullptr);
    ASSERT_EQ(ZelLocalSourceRegister(&during), ZEL_CLIENTMEDIASESSION_RegisterOk);
    EXPECT_STREQ(ZelStringCStr(&ZelLocalSourceGetSource(&during)->id), "3") << "each registration takes two ids";
    EXPECT_EQ(CountOf(Calls(), "UpdateLocalCapabilities(set)"), 1u);
    // Left unconstructed on purpose: the getter fills it as a new value. Each successful get needs
    // its own destruct before the variable is used again.
    ZelCapabilities offered;
    ASSERT_NE(ZelRoomImplGetLocalCapabilities(impl, &offered), nullptr);
    EXPECT_EQ(ZelVector_ZelSourceSize(&offered.sources), 2u);
    ZelCapabilitiesDestruct(&offered);
    ZelVector_ZelLocalSource listed;
    ZelVector_ZelLocalSourceConstruct(&listed, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRoomGetLocalSources(&room, &listed));
    ASSERT_EQ(ZelVector_ZelLocalSourceSize(&listed), 2u);
    // Comparing the object pointers shows that the list holds handles on the very same sources, in
    // the order they were registered, not merely sources with equal contents.
    EXPECT_EQ(listed.begin[0].sp.object, before.sp.object);
    EXPECT_EQ(listed.begin[1].sp.object, during.sp.object);
    ZelVector_ZelLocalSourceDestruct(&listed);
    // Taking a source away while media is offered sends too: one send for adding the camera and
    // one for stopping it make two, and the set offered afterwards is down to the microphone
    // alone.
    ZelLocalSourceStop(&during);
    EXPECT_EQ(CountOf(Calls(), "UpdateLocalCapabilities(set)"), 2u);
    ASSERT_NE(ZelRoomImplGetLocalCapabilities(impl, &offered), nullptr);
    EXPECT_EQ(ZelVector_ZelSourceSize(&offered.sources), 1u);
    ZelCapabilitiesDestruct(&offered);
    ZelLocalSourceStop(&before);
    ZelLocalSourceDestruct(&during);
    ZelLocalSourceDestruct(&before);
}

// The room's rate figures read its shapers by the source type's category: audio 0, interactive
// video 1, non-interactive video 2; a type without a category reads the figure of all.
TEST_F(RoomLocalSources, RateFiguresReadTheShapersByTheCategoryOfTheSourceType)
{
    // Must stand before the time is read. The updates below are all stamped with that one reading,
    // so no time passes between one rate and the next.
    zeltest::VirtualClock clock;
    ZelBandwidthManager *shapers = &impl->session.rateShapers;
    const ZelTime now = clock.Now();
    // The third argument picks the figure and the factor marks the category. For category 1 this
    // stores 2000 received, 20000 sent, 200 resent and 40000 offered, the numbers the send
    // statistics are checked against further down.
    for (ZelUint c = 0; c < 3; ++c) {
        ZelBandwidthManagerUpdateRate(shapers, c, 0, 1000 * (c + 1), now);  // received
        ZelBandwidthManagerUpdateRate(shapers, c, 1, 10000 * (c + 1), now); // sent
        ZelBandwidthManagerUpdateRate(shapers, c, 2, 100 * (c + 1), now);   // resent
        ZelBandwidthManagerUpdateRate(shapers, c, 5, 20000 * (c + 1), now); // offered
    }
    // Index 3 stands beside the three categories, and 60000 is their sent rates added up: 10000 +
    // 20000 + 30000. No received rate is stored here, which is why the types without a category
    // expect 60000 sent but 0 received.
    ZelBandwidthManagerUpdateRate(shapers, 3, 1, 60000, now); // all categories' sent bits
    const struct {
        ZelSourceType type;
        ZelUint32 sent, received;
    } cases[] = {{ZEL_SOURCETYPE_InteractiveAudio, 10000, 1000},    {ZEL_SOURCETYPE_InteractiveVideo, 20000, 2000},
                 {ZEL_SOURCETYPE_NoninteractiveVideo, 30000, 3000}, {ZEL_SOURCETYPE_NoninteractiveAudio, 60000, 0},
                 {static_cast<ZelSourceType>(6), 60000, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(ZelRoomGetSendBitRate(&room, c.type), c.sent) << c.type;
        EXPECT_EQ(ZelRoomGetReceiveBitRate(&room, c.type), c.received) << c.type;
    }
    EXPECT_EQ(ZelRoomGetTotalSendBitRate(&room), 60000u);
    // Nothing was stored as received under index 3, so 6000 has to come from the categories
    // themselves: 1000 + 2000 + 3000.
    EXPECT_EQ(ZelRoomGetTotalReceiveBitRate(&room), 6000u);
    ZelBandwidthManagerSetAvailableBandwidth(shapers, 1, 512000);
    impl->session.targetEncodeBitRate[1] = 400000;
    // Starting from 1 makes the 0 expected in the last place meaningful: it must have been written
    // by the call, not left over.
    ZelUint32 v[6] = {1, 1, 1, 1, 1, 1};
    ZelRoomGetSendStats(&room, ZEL_SOURCETYPE_InteractiveVideo, 0, 0, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    EXPECT_EQ(std::vector<ZelUint32>(v, v + 6), (std::vector<ZelUint32>{512000, 400000, 40000, 200, 20000, 0}));
    // Sevens match none of the stored rates, so finding six of them afterwards shows that the
    // outputs were left untouched.
    ZelUint32 w[6] = {7, 7, 7, 7, 7, 7};
    ZelRoomGetSendStats(&room, ZEL_SOURCETYPE_NoninteractiveAudio, 0, 0, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5]);
    EXPECT_EQ(std::vector<ZelUint32>(w, w + 6), std::vector<ZelUint32>(6, 7)) << "a type without a category fills nothing";
}

// Lives outside the test because the callbacks are plain function pointers and cannot capture a
// local. It outlasts a test run, so the test clears it first.
std::vector<std::string> heard;

TEST_F(RoomLocalSources, ShowAndHideRequestsReachTheSourceAndTheApplication)
{
    heard.clear();
    // The unary plus turns the lambda into a function pointer, which the cast to the general
    // callback type needs. The cast also switches off type checking, so the parameter list must be
    // kept equal to what the room passes for this callback.
    user.callbacks.localSourceShow = reinterpret_cast<ZelUserRaisedCallback>(
        +[](ZelUser *, ZelRoom *, const ZelLocalSource *s, const ZelSourceShowParameters *, uintptr_t) {
            heard.push_back(std::string("show ") + ZelStringCStr(&ZelLocalSourceGetSource(s)->id));
        });
    user.callbacks.localSourceHide = reinterpret_cast<ZelUserRaisedCallback>(+[](ZelUser *, ZelRoom *, const ZelLocalSource *s, uintptr_t) {
        heard.push_back(std::string("hide ") + ZelStringCStr(&ZelLocalSourceGetSource(s)->id));
    });
    Join();
    ZelLocalSource mic;
    ASSERT_NE(ZelRoomCreateLocalSource(&room, &mic, ZEL_SOURCETYPE_InteractiveAudio, nullptr, "mic", 0, nullptr), nullptr);
    ASSERT_EQ(ZelLocalSourceRegister(&mic), ZEL_CLIENTMEDIASESSION_RegisterOk);
    // The room's own record serves as the membership's listener. Calling its table directly runs
    // the handlers on the test's thread, so the results can be checked without waiting for the
    // double.
    auto *l = reinterpret_cast<ZelRoomMembershipListener *>(impl);
    ZelString id, unknown;
    ZelStringConstructCStr(&id, "1", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&unknown, "77", ZelAllocatorGetDefault());
    // A request for an identifier that no source has must be harmless. It goes first, so a wrongly
    // raised report would appear ahead of "show 1" in the list compared at the end.
    impl->listenerOps->SourceShowRequested(l, membership.membership(), &unknown, nullptr);
    impl->listenerOps->SourceShowRequested(l, membership.membership(), &id, nullptr);
    // The sender found comes with a use that the test gives back below. Holding it across the hide
    // keeps the pointer valid while its enabled flag is read a second time.
    ZelClientSender *s = ZelClientMediaSessionFindSender(&impl->session, &id);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->enabled) << "shown before the application hears of it";
    impl->listenerOps->SourceHideRequested(l, membership.membership(), &id);
    EXPECT_FALSE(s->enabled);
    ZelClientSenderRelease(s);
    EXPECT_EQ(heard, (std::vector<std::string>{"show 1", "hide 1"}));
    ZelStringDestruct(&unknown);
    ZelStringDestruct(&id);
    ZelLocalSourceStop(&mic);
    ZelLocalSourceDestruct(&mic);
}

// Global for the same reason as the list above: the frame callback captures nothing.
int framesHeard = 0;

TEST_F(RoomLocalSources, FramesReachTheApplicationOnlyWhileTheirSourceLives)
{
    framesHeard = 0;
    user.callbacks.mediaReceived = reinterpret_cast<ZelUserRaisedCallback>(
        +[](ZelUser *, ZelRoom *, const ZelRemoteSource *, const ZelMediaFrame *, uintptr_t) { ++framesHeard; });
    Join();
    Arrive(Occupants{"bob"}, Members{{"bob", {{"mic", ZEL_SOURCETYPE_InteractiveAudio, 200}}}});
    ZelString id;
    ZelStringConstructCStr(&id, "mic", ZelAllocatorGetDefault());
    // This use must be kept until the end. Clearing bob's sources ends the source's life for the
    // room, yet the second delivery still reads the receiver's source and user data.
    ZelClientReceiver *r = ZelClientMediaSessionFindReceiverById(&impl->session, &id);
    ASSERT_NE(r, nullptr);
    ZelMediaFrame frame;
    ZelMediaFormat format{0};
    ASSERT_NE(ZelMediaFrameConstruct(&frame, nullptr, 0, &format, ZEL_MEDIATYPE_Audio, nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelLogCapture log;
    // Stands in for the session handing over a decoded frame: it calls the callback the room
    // installed, with the owner and receiver data as they are at that moment. Both deliveries take
    // the same path, so only the source's state differs between them.
    auto deliver = [&] {
        reinterpret_cast<ZelClientMediaSessionProcessMediaCallback>(impl->session.processMediaCallback)(
            &impl->session, &r->source, 200, impl->session.ownerData, r->userData, 0, &frame);
    };
    deliver();
    EXPECT_EQ(framesHeard, 1);
    EXPECT_EQ(log.Count(std::string("Enter MediaReceived callback for ") + ZelMediaTypeGetName(ZEL_MEDIATYPE_Audio) + " for source mic, pt 0"), 1u);
    ZelString bob;
    ZelStringConstructCStr(&bob, "bob", ZelAllocatorGetDefault());
    ZelRoomImplClearSources(impl, &bob); // the member left the conference
    ZelStringDestruct(&bob);
    deliver(); // the source's life has ended
    EXPECT_EQ(framesHeard, 1);
    ZelMediaFrameDestruct(&frame);
    ZelClientReceiverRelease(r);
    ZelStringDestruct(&id);
}

} // namespace
