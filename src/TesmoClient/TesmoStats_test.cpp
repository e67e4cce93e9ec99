/*
 * Checks the life cycle and the JSON output of the statistics records, using an allocator that
 * keeps count of its blocks and the external program jq. Fill builds one tree that three of the
 * tests share: one reads its JSON, one copies it by assignment, and one copies its users while
 * allocations are refused. Json turns an endpoint into text, and Sorted passes that text through
 * jq, which both proves that it parses and puts it in a form that can be compared with literals.
 * Tests that call Sorted first require jq; the others run without it.
 */
#include "TesmoClient/Internal/TesmoStats.h"

#include <gtest/gtest.h>

#include <string>

#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"

namespace {

// Built from pointer and length, so the result has the string's full recorded length even if a
// zero byte were to lie inside it.
std::string Text(const ZelString &s) { return std::string(ZelStringCStr(&s), ZelStringLength(&s)); }

std::string Json(const TesmoEndpointStats &stats, ZelAllocator *allocator)
{
    ZelJson json;
    // An EXPECT and not an ASSERT, because a failing ASSERT returns without a value and cannot be
    // used in a function that returns a string.
    EXPECT_NE(ZelJsonConstructObject(&json, allocator), nullptr);
    TesmoEndpointStatsToJson(&stats, &json, allocator);
    ZelString out;
    ZelStringConstructDefault(&out, allocator);
    EXPECT_TRUE(ZelJsonSerialize(&json, &out));
    // The characters are copied out before the ZelString is destructed. Both local objects are
    // released before the return, so a call should leave the ledger's count where it was.
    std::string text = Text(out);
    ZelStringDestruct(&out);
    ZelJsonDestruct(&json);
    return text;
}

// The text as jq reads it, compact with its members sorted: the members the writer added, in
// the alphabetical order it added them, whatever order the JSON object keeps them in.
std::string Sorted(const std::string &json)
{
    // The -S option sorts the keys at each level, -c drops the white space, and the filter "."
    // passes the value through. Text that is not valid JSON makes jq exit with an error, and the
    // message then shows the text.
    const zeltest::ProgramResult r = zeltest::RunProgram({"jq", "-S", "-c", "."}, json);
    EXPECT_EQ(r.exitCode, 0) << json;
    // jq ends its output with a newline, which is removed so that the result can equal a literal.
    std::string text = r.out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A tree with something at every depth: a user with a room, a participant with a camera shown
// by a renderer, generations, a local camera with two previews and one sent stream, a
// microphone with a speaker stream, and renderers with a known and an unknown format.
void Fill(TesmoEndpointStats *e, ZelAllocator *a)
{
    // The caller must have constructed the endpoint already, with the same allocator. A failing
    // ASSERT in here leaves only this function, not the test that called it, so the test goes on
    // with a partly filled tree.
    ZelStringAssignCStr(&e->id, "ID");
    ZelStringAssignCStr(&e->osName, "Linux");
    e->processorLogicalCores = 8;
    TesmoNetworkInterfaceStats ni;
    TesmoNetworkInterfaceStatsConstruct(&ni, "eth0", "WIRED", true, a);
    ZelStringAssignCStr(&ni.address, "192.0.2.7:0");
    ASSERT_TRUE(ZelVector_TesmoNetworkInterfaceStatsPushBack(&e->networkInterfaceStats, &ni));
    // The vector holds a copy of its own, so the local is destructed straight after the push. The
    // same pair of steps recurs for each record below.
    TesmoNetworkInterfaceStatsDestruct(&ni);

    TesmoRoomStats room;
    TesmoRoomStatsConstruct(&room, a);
    ZelStringAssignCStr(&room.id, "room-1");
    room.bandwidthVideo.availableBandwidth = 1000000;
    room.rateShaperAudio.dropNormal = 3;
    TesmoParticipantGenerationStats g;
    TesmoParticipantGenerationStatsConstruct(&g, a);
    // This is 4294967297. Cut to 32 bits it would read 1, so a narrowing anywhere on the way to
    // the text would show.
    g.pixelRate = 0x100000001ull; // beyond 32 bits
    g.enabled = true;
    ASSERT_TRUE(ZelVector_TesmoParticipantGenerationStatsPushBack(&room.participantGenerationStats, &g));
    TesmoParticipantGenerationStatsDestruct(&g);
    TesmoParticipantStats p;
    TesmoParticipantStatsConstruct(&p, a);
    // The quotation marks must come out escaped, or jq could not parse the text.
    ZelStringAssignCStr(&p.name, "Bob \"B\"");
    TesmoRemoteVideoSourceStats camera;
    TesmoRemoteVideoSourceStatsConstruct(&camera, a);
    TesmoLocalRendererStreamStats shown;
    TesmoLocalRendererStreamStatsConstruct(&shown, a);
    shown.width = 640;
    // The tree is built from the innermost record outwards: stream, camera, participant, room,
    // user. Each push copies the record as it stands at that moment, so a child added to a local
    // after its push would not reach the tree.
    ASSERT_TRUE(ZelVector_TesmoLocalRendererStreamStatsPushBack(&camera.localRendererStreams, &shown));
    ASSERT_TRUE(ZelVector_TesmoRemoteVideoSourceStatsPushBack(&p.remoteCameraStats, &camera));
    TesmoRemoteVideoSourceStatsDestruct(&camera);
    ASSERT_TRUE(ZelVector_TesmoParticipantStatsPushBack(&room.participantStats, &p));
    TesmoParticipantStatsDestruct(&p);
    TesmoUserStats user;
    TesmoUserStatsConstruct(&user, a);
    ZelStringAssignCStr(&user.host, "chat.example");
    ASSERT_TRUE(ZelVector_TesmoRoomStatsPushBack(&user.roomStats, &room));
    TesmoRoomStatsDestruct(&room);
    ASSERT_TRUE(ZelVector_TesmoUserStatsPushBack(&e->userStats, &user));
    TesmoUserStatsDestruct(&user);

    TesmoLocalVideoSourceStats local;
    TesmoLocalVideoSourceStatsConstruct(&local, a);
    local.format = TESMO_MEDIAFORMAT_I420;
    // The same record goes in twice, which makes an array of two equal elements. It was also used
    // for the remote camera above, which is why it is destructed only after this block.
    ASSERT_TRUE(ZelVector_TesmoLocalRendererStreamStatsPushBack(&local.localRendererStreams, &shown));
    ASSERT_TRUE(ZelVector_TesmoLocalRendererStreamStatsPushBack(&local.localRendererStreams, &shown));
    TesmoRemoteRendererStreamStats sent;
    TesmoRemoteRendererStreamStatsConstruct(&sent, a);
    ZelStringAssignCStr(&sent.codecName, "VP8");
    ASSERT_TRUE(ZelVector_TesmoRemoteRendererStreamStatsPushBack(&local.remoteRendererStreams, &sent));
    TesmoRemoteRendererStreamStatsDestruct(&sent);
    ASSERT_TRUE(ZelVector_TesmoLocalVideoSourceStatsPushBack(&e->localCameraStats, &local));
    TesmoLocalVideoSourceStatsDestruct(&local);
    TesmoLocalRendererStreamStatsDestruct(&shown);

    TesmoLocalMicrophoneStats mic;
    TesmoLocalMicrophoneStatsConstruct(&mic, a);
    TesmoLocalSpeakerStreamStats played;
    TesmoLocalSpeakerStreamStatsConstruct(&played, a);
    // A negative value shows whether the field is written as signed.
    played.lastEnergy = -5;
    ASSERT_TRUE(ZelVector_TesmoLocalSpeakerStreamStatsPushBack(&mic.localSpeakerStreams, &played));
    TesmoLocalSpeakerStreamStatsDestruct(&played);
    ASSERT_TRUE(ZelVector_TesmoLocalMicrophoneStatsPushBack(&e->localMicrophoneStats, &mic));
    TesmoLocalMicrophoneStatsDestruct(&mic);

    // 37 is one past the last named format, TESMO_MEDIAFORMAT_Y8 at 36. The enumerator is cast to
    // int because a braced list in a range loop needs elements of one type.
    for (int format : {int(TESMO_MEDIAFORMAT_NULL), 37}) {
        TesmoLocalRendererStats r;
        TesmoLocalRendererStatsConstruct(&r, a);
        r.format = static_cast<TesmoMediaFormat>(format);
        ASSERT_TRUE(ZelVector_TesmoLocalRendererStatsPushBack(&e->localRendererStats, &r));
        TesmoLocalRendererStatsDestruct(&r);
    }
}

TEST(TesmoStats, AnEmptyEndpointWritesItsTwentyMembersInOrderWithEmptyArrays)
{
    ZelLedgerAllocator ledger;
    TesmoEndpointStats e;
    TesmoEndpointStatsConstruct(&e, ledger);
    EXPECT_EQ(ledger.outstanding(), 0u); // an empty record takes nothing
    // Only the checks below need jq; the allocation count above has been checked by now.
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("jq"), "jq (tools/install-deps.sh)");
    const std::string json = Json(e, ledger);
    // Twenty members, no more: each key once.
    std::size_t keys = 0;
    // The count is taken on the raw text because jq keeps only the last of two equal keys and
    // would hide a duplicate. It works here because the string values are all empty, so a quote
    // followed by a colon can only end a key.
    for (std::size_t at = json.find("\":"); at != std::string::npos; at = json.find("\":", at + 1)) ++keys;
    EXPECT_EQ(keys, 20u);
    // Each kind of field shows its empty form: an empty string, a zero, and an array with nothing
    // in it, never a missing member.
    EXPECT_EQ(Sorted(json),
              "{\"applicationTag\":\"\",\"buildTag\":\"\",\"id\":\"\",\"libraryVersion\":\"\",\"localCameraStats\":[],"
              "\"localMicrophoneStats\":[],\"localMonitorStats\":[],\"localRendererStats\":[],\"localSpeakerStats\":[],"
              "\"localWindowShareStats\":[],\"networkInterfaceStats\":[],\"osName\":\"\",\"osVersion\":\"\","
              "\"processorBrand\":\"\",\"processorLogicalCores\":0,\"processorModel\":\"\",\"processorPhysicalCores\":0,"
              "\"processorSpeed\":0,\"timeStamp\":\"\",\"userStats\":[]}");
    TesmoEndpointStatsDestruct(&e);
}

TEST(TesmoStats, FreshRecordsStartEmptyWithTheNullFormatAndRenderersWithTheLargestInterval)
{
    TesmoLocalRendererStats r;
    TesmoLocalRendererStatsConstruct(&r, ZelAllocatorGetDefault());
    EXPECT_EQ(r.frameIntervalSet, 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(r.frameIntervalMeasured, 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(r.format, TESMO_MEDIAFORMAT_NULL);
    EXPECT_EQ(r.totalFrames, 0u);
    TesmoLocalRendererStatsDestruct(&r);
    TesmoLocalVideoSourceStats v;
    TesmoLocalVideoSourceStatsConstruct(&v, ZelAllocatorGetDefault());
    // The video source has interval fields of the same names, but these start at 0: the largest
    // value belongs to the renderer's constructor alone.
    EXPECT_EQ(v.frameIntervalSet, 0u);
    EXPECT_EQ(v.format, TESMO_MEDIAFORMAT_NULL);
    EXPECT_EQ(ZelVector_TesmoLocalRendererStreamStatsSize(&v.localRendererStreams), 0u);
    TesmoLocalVideoSourceStatsDestruct(&v);
    TesmoMediaConnectionTransportInfo t;
    TesmoMediaConnectionTransportInfoConstruct(&t, ZelAllocatorGetDefault());
    // A value other than 0 is set first, so that the zero read below can only come from the
    // destruction. Reading the field afterwards works because it is an integer in a local that is
    // still in scope.
    t.connectionId = 9;
    TesmoMediaConnectionTransportInfoDestruct(&t);
    EXPECT_EQ(t.connectionId, 0u);
}

TEST(TesmoStats, ATreeIsWrittenAtEveryDepthWithItsSignsFormatsAndWideNumbers)
{
    ZelLedgerAllocator ledger;
    TesmoEndpointStats e;
    TesmoEndpointStatsConstruct(&e, ledger);
    Fill(&e, ledger);
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("jq"), "jq (tools/install-deps.sh)");
    const std::string raw = Json(e, ledger);
    // All 63 bits of the largest interval (jq would round it).
    EXPECT_NE(raw.find("\"frameIntervalSet\":9223372036854775807"), std::string::npos);
    const std::string json = Sorted(raw);
    // The fragments are in jq's sorted, compact form. A comma at the end of one closes the number,
    // so that -5 could not match -50, and the closing bracket after the two streams shows that
    // there is no third.
    for (const char *part : {
             "\"networkInterfaceStats\":[{\"address\":\"192.0.2.7:0\",\"isUp\":true,\"name\":\"eth0\",\"type\":\"WIRED\"}]",
             "\"lastEnergy\":-5,",
             "\"pixelRate\":4294967297,",
             "\"bandwidthVideo\":{\"actualEncoderBitRate\":0,\"availableBandwidth\":1000000,\"leakyBucketDelay\":0,"
             "\"retransmitBitRate\":0,\"targetEncoderBitRate\":0,\"totalTransmitBitRate\":0}",
             "\"rateShaperAudio\":{\"delayNormal\":0,\"delayRetransmit\":0,\"dropNormal\":3,\"packetsNormal\":0,\"packetsRetransmit\":0}",
             "\"localRendererStreams\":[{\"bufferDropped\":0,\"bufferSize\":0,\"height\":0,\"id\":\"\",\"name\":\"\",\"width\":640},"
             "{\"bufferDropped\":0,\"bufferSize\":0,\"height\":0,\"id\":\"\",\"name\":\"\",\"width\":640}],",
             "\"remoteRendererStreams\":[{\"codecFir\":0,\"codecIFrames\":0,\"codecLayers\":0,\"codecNacks\":0,\"codecName\":\"VP8\",",
             "\"format\":\"TESMO_MEDIAFORMAT_I420\"",
             "\"localRendererStats\":[{\"format\":\"TESMO_MEDIAFORMAT_NULL\",\"frameIntervalMeasured\":",
             // The renderer of format 37 has no format member at all.
             "},{\"frameIntervalMeasured\":",
             "\"name\":\"Bob \\\"B\\\"\"",
             "\"host\":\"chat.example\",\"id\":\"\",\"port\":0,\"roomStats\":[{\"bandwidthApp\":",
             "\"enabled\":true,",
         })
        EXPECT_NE(json.find(part), std::string::npos) << part << "\nin " << json;
    TesmoEndpointStatsDestruct(&e);
}

TEST(TesmoStats, CopiesAndAssignmentsReproduceTheTreeAndGiveBackWhatTheyReplace)
{
    ZelLedgerAllocator ledger;
    TesmoEndpointStats source, target;
    TesmoEndpointStatsConstruct(&source, ledger);
    Fill(&source, ledger);
    TesmoEndpointStatsConstruct(&target, ledger);
    // These two texts give the target blocks of its own to give back. The source has a value for
    // osName and none for processorModel, so one is replaced by other text and the other by an
    // empty string.
    ZelStringAssignCStr(&target.osName, "a text long enough to need its own block");
    ZelStringAssignCStr(&target.processorModel, "another text with a block of its own");
    TesmoEndpointStatsAssign(&target, &source);
    // Both texts come from the same writer, so they can be compared as they are, without jq.
    EXPECT_EQ(Json(target, ledger), Json(source, ledger));
    // A field that is empty in the source must be emptied in the target, not skipped as having
    // nothing to copy.
    EXPECT_EQ(Text(target.processorModel), "");
    // Vector assignment in place: two elements in room for five take three, then one.
    ZelVector_TesmoLocalRendererStreamStats small, three, one;
    ZelVector_TesmoLocalRendererStreamStatsConstruct(&small, ledger);
    ZelVector_TesmoLocalRendererStreamStatsConstruct(&three, ledger);
    ZelVector_TesmoLocalRendererStreamStatsConstruct(&one, ledger);
    ASSERT_TRUE(ZelVector_TesmoLocalRendererStreamStatsReserve(&small, 5));
    TesmoLocalRendererStreamStats s;
    TesmoLocalRendererStreamStatsConstruct(&s, ledger);
    // Each element gets its own width and name, so a lost or misplaced one can be told apart.
    // After the loop small holds streams 0 and 1, three holds 0 to 2, and one holds stream 0.
    for (ZelUint32 i = 0; i < 3; ++i) {
        s.width = i;
        ZelStringAssignCStr(&s.name, ("stream " + std::to_string(i)).c_str());
        if (i < 2) ASSERT_TRUE(ZelVector_TesmoLocalRendererStreamStatsPushBack(&small, &s));
        ASSERT_TRUE(ZelVector_TesmoLocalRendererStreamStatsPushBack(&three, &s));
        if (i == 0) ASSERT_TRUE(ZelVector_TesmoLocalRendererStreamStatsPushBack(&one, &s));
    }
    TesmoLocalRendererStreamStatsDestruct(&s);
    ASSERT_NE(ZelVector_TesmoLocalRendererStreamStatsAssign(&small, &three), nullptr);
    EXPECT_EQ(ZelVector_TesmoLocalRendererStreamStatsSize(&small), 3u);
    // The room for five is unchanged: three elements fit, so the vector had no need to grow.
    EXPECT_EQ(small.capEnd - small.begin, 5);
    for (std::size_t i = 0; i < 3; ++i) {
        const TesmoLocalRendererStreamStats *e = ZelVector_TesmoLocalRendererStreamStatsAt(&small, i);
        EXPECT_EQ(e->width, i);
        EXPECT_EQ(Text(e->name), "stream " + std::to_string(i));
    }
    // Now the source is shorter than the target, so the two surplus elements, each with a name
    // string, have to go.
    ASSERT_NE(ZelVector_TesmoLocalRendererStreamStatsAssign(&small, &one), nullptr);
    EXPECT_EQ(ZelVector_TesmoLocalRendererStreamStatsSize(&small), 1u);
    for (auto *v : {&small, &three, &one}) ZelVector_TesmoLocalRendererStreamStatsDestruct(v);
    TesmoEndpointStatsDestruct(&target);
    TesmoEndpointStatsDestruct(&source);
}

// A deep copy that runs out of memory anywhere leaves no half-built element and nothing behind:
// the source is built whole, then each allocation of the copy is refused in turn.
TEST(TesmoStats, EveryRefusedAllocationOfADeepVectorCopyLeavesNothing)
{
    std::size_t refused = 0;
    // There is no upper bound because the number of allocations is not known beforehand: the loop
    // ends with the first pass in which nothing was refused. If the copy made three allocations,
    // passes 1 to 3 would each lose one and pass 4 would finish.
    for (std::size_t k = 1;; ++k) {
        ZelLedgerAllocator ledger;
        TesmoEndpointStats source;
        TesmoEndpointStatsConstruct(&source, ledger);
        Fill(&source, ledger);
        ZelVector_TesmoUserStats copy;
        ZelVector_TesmoUserStatsConstruct(&copy, ledger);
        // Taken with the source complete and the copy still empty, so this is the count a failed
        // assignment must return to.
        const std::size_t held = ledger.outstanding();
        // Armed only after Fill, so that the source is built without a refusal.
        ledger.refuseNth(k);
        const bool made = ZelVector_TesmoUserStatsAssign(&copy, &source.userStats) != nullptr;
        // Read before refusals are switched off, and they are switched off before the checks and
        // the clean-up.
        const bool hit = ledger.refusals() != 0;
        ledger.refuseNone();
        if (made) {
            EXPECT_EQ(ZelVector_TesmoUserStatsSize(&copy), 1u);
        } else {
            // An assignment may fail only because an allocation was refused; a failure without one
            // is an error of its own.
            EXPECT_TRUE(hit);
            EXPECT_EQ(ZelVector_TesmoUserStatsSize(&copy), 0u);
            EXPECT_EQ(ledger.outstanding(), held) << k;
        }
        ZelVector_TesmoUserStatsDestruct(&copy);
        TesmoEndpointStatsDestruct(&source);
        refused += hit;
        // Without this exit the loop would run for ever, since later values of k would refuse
        // nothing either.
        if (!hit) break;
    }
    // Guards against an empty success: a copy that never allocated would end the loop on its first
    // pass with no refusal tried.
    EXPECT_GT(refused, 0u);
}

// A stream's codec reads as its payload format's own name: the "pre" of a name a pre-standard
// format is offered under on the wire is left out; every other name stays as it is.
TEST(TesmoStats, ACodecNameIsThePayloadFormatsOwn)
{
    // Besides the ordinary names, the cases cover the edges of the rule: "pre" with nothing after
    // it, "prefix" with a lower-case letter after it, and an empty name shorter than the prefix.
    const struct {
        const char *encoding, *codec;
    } cases[] = {{"preVP9", "VP9"}, {"preH265", "H265"}, {"VP8", "VP8"}, {"H264-SVC", "H264-SVC"},
                 {"OPUS", "OPUS"},  {"pre", "pre"},      {"prefix", "prefix"}, {"", ""}};
    for (const auto &c : cases) {
        ZelString encoding, codec;
        ZelStringConstructCStr(&encoding, c.encoding, ZelAllocatorGetDefault());
        // The target starts with other text, so the empty case passes only if the call really
        // replaces what was there.
        ZelStringConstructCStr(&codec, "stale", ZelAllocatorGetDefault());
        ASSERT_NE(TesmoStatsAssignCodecName_(&codec, &encoding), nullptr) << c.encoding;
        EXPECT_STREQ(ZelStringCStr(&codec), c.codec) << c.encoding;
        ZelStringDestruct(&codec);
        ZelStringDestruct(&encoding);
    }
}

} // namespace
