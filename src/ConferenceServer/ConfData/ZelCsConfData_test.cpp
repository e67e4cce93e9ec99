// The recorder and camera tables (their two-part keys, status words and counters, the
// participant check) and the tables object that applies one Notify to all four tables, with a
// failing table that must not stop the others, and refused allocations across the whole dispatch.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <unordered_map>
#include <string>
#include <vector>

#include "ConferenceServer/ConfData/ZelCsConfData.h"
#include "ConferenceServer/ConfData/ZelCsConfDataMessageInternal.h"
#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"

namespace csconfdata_tables_test {
namespace {

// Brings the module up once before the first test and down after the last. A failed start is a
// fatal failure in SetUp, so the tests do not go on to use tables on a module that never started.
class Module : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ZelCsConfDataInitialize()); }
    void TearDown() override { ZelCsConfDataUninitialize(); }
};
// Registration has to happen before the tests run, and initializing a namespace-scope constant
// does that. The pointer is not used again and must not be deleted, because gtest takes ownership
// of the environment.
const auto *const kModule = ::testing::AddGlobalTestEnvironment(new Module);

// Owns a ZelString on the default allocator for as long as the object lives, so a test can pass
// &t.s wherever a const ZelString pointer is wanted. Copying is deleted because two objects would
// otherwise destruct the same buffer.
struct Text {
    ZelString s;
    explicit Text(const std::string &t) { ZelStringConstructCStrLen(&s, t.data(), ZelUint(t.size()), ZelAllocatorGetDefault()); }
    ~Text() { ZelStringDestruct(&s); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
};

// Counts the captured records whose level and whole message both match. A text that is merely
// contained in a longer message does not count, so the expected strings in the tests must be
// complete, down to the final period.
std::size_t Count(const ZelLogCapture &log, ZelUint level, const std::string &text)
{
    std::size_t n = 0;
    for (const auto &r : log.records) n += r.level == level && r.message == text;
    return n;
}

// Known words set one low bit each and combine with OR, while an unknown word contributes
// 0xFFFFFFF0, which leaves the four low bits free. "Paused Idle" is therefore 0x8 | 0xFFFFFFF0 =
// 0xFFFFFFF8, and the known word stays readable beside the unknown one.
TEST(ConfDataRecorders, StatusWordsAreWholeTokens)
{
    // The rows pin the edges of the tokenizer: leading, trailing and repeated spaces are skipped
    // (0x1 | 0x8 = 0x9), a word with a known word at its end or a known word cut short is unknown,
    // and case matters.
    const struct {
        const char *status;
        ZelUint32 flags;
    } cases[] = {
        {"", 0},
        {"Recording", 0x2},
        {"Recording WebCasting", 0x6},
        {"  Error   Paused ", 0x9},
        {"Idle", 0xFFFFFFF0u},
        {"NotRecording", 0xFFFFFFF0u},
        {"Rec", 0xFFFFFFF0u},
        {"recording", 0xFFFFFFF0u},
        {"Paused Idle", 0xFFFFFFF8u},
    };
    for (const auto &c : cases) {
        Text t(c.status);
        EXPECT_EQ(ZelCsConfDataRecorderStatusParse(&t.s), c.flags) << '"' << c.status << '"';
    }
    // NULL parses like the empty text, so a recorder without a status has no flags.
    EXPECT_EQ(ZelCsConfDataRecorderStatusParse(nullptr), 0u);
}

// Follows two recorders through add, a refused change, accepted changes and a clear, with one
// result list that collects the reports of the whole sequence.
TEST(ConfDataRecorders, KeysCountersAndChecks)
{
    ZelLedgerAllocator ledger;
    ZelCsConfDataRecorderData data;
    ASSERT_NE(ZelCsConfDataRecorderDataConstruct(&data, ledger), nullptr);
    ZelVector_ZelCsConfDataParserRecorderType result;
    ZelVector_ZelCsConfDataParserRecorderTypeConstruct(&result, ZelAllocatorGetDefault());
    Text ab("a-b"), c("c"), a("a"), bc("b-c"), uri("member"), other("other"), empty(""), both("Recording WebCasting"),
        paused("Paused"), name("Rec 1");
    // "a-b" with "c" and "a" with "b-c" are two recorders.
    ASSERT_TRUE(ZelCsConfDataRecorderDataAddWithResultList(&ab.s, &data, &uri.s, nullptr, nullptr, &c.s, &name.s, &empty.s,
                                                           &empty.s, &empty.s, &both.s, &result));
    // Joined with a plain dash, both pairs would read "a-b-c". The second add must therefore make
    // a new entry and not replace the first.
    ASSERT_TRUE(ZelCsConfDataRecorderDataAddWithResultList(&a.s, &data, &uri.s, nullptr, nullptr, &bc.s, &name.s, &empty.s,
                                                           &empty.s, &empty.s, &paused.s, &result));
    EXPECT_EQ(ZelUnordered_ZelString__ZelVoidPtrSize(&data.table.byKey), 2u);
    // The first recorder, "Recording WebCasting", counts once in each counter, and the paused one
    // in neither.
    EXPECT_EQ(data.recordingCount, 1);
    EXPECT_EQ(data.webcastingCount, 1);
    EXPECT_NE(ZelCsConfDataRecorderTableFind(&data.table, &ab.s, &c.s), nullptr);
    // A mix of the two pairs, "a-b" with "b-c", was never added and must not be found.
    EXPECT_EQ(ZelCsConfDataRecorderTableFind(&data.table, &ab.s, &bc.s), nullptr);
    // A change of status moves the counters; another participant may not change it.
    ZelLogCapture log("all");
    // The participant to check is the argument after the status. "other" differs from the stored
    // "member", so the call fails, and the size of six checked at the end shows that it left no
    // report.
    EXPECT_FALSE(ZelCsConfDataRecorderDataChangeWithResultList(&ab.s, &data, &c.s, nullptr, nullptr, nullptr, nullptr,
                                                                &paused.s, &other.s, nullptr, &result));
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_WARNING,
                    "ConfDataRecorderDataChangeWithResultList: Recorder change request from wrong participantId: a-b, c."),
              1u);
    // The same change with the stored participant goes through. The other optional fields are NULL
    // here, as just the status is to change.
    ASSERT_TRUE(ZelCsConfDataRecorderDataChangeWithResultList(&ab.s, &data, &c.s, nullptr, nullptr, nullptr, nullptr,
                                                               &paused.s, &uri.s, nullptr, &result));
    // Going from 0x6 to 0x8 clears both counted bits, so each counter drops by one, from 1 to 0.
    EXPECT_EQ(data.recordingCount, 0);
    EXPECT_EQ(data.webcastingCount, 0);
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_DEBUG, "ConfDataRecorderDataChangeWithResultList: Recorder status updated: a-b, c - Paused"), 1u);
    // The new flags replace the old ones. Were they merged, the value would be 0x6 | 0x8 = 0xE.
    EXPECT_EQ(ZelCsConfDataRecorderTableFind(&data.table, &ab.s, &c.s)->statusFlags, 0x8u);
    // Back to recording, then removed: the counters follow.
    ASSERT_TRUE(ZelCsConfDataRecorderDataChangeWithResultList(&ab.s, &data, &c.s, nullptr, nullptr, nullptr, nullptr, &both.s,
                                                               nullptr, nullptr, &result));
    // The change above passed NULL for the participant, which skips that check.
    EXPECT_EQ(data.recordingCount, 1);
    // Both recorders were added for "member" without a focus, so one clear takes both out and has
    // to subtract the recording one from the counters.
    ASSERT_TRUE(ZelCsConfDataRecorderDataClearWithResultList(&uri.s, &data, nullptr, &result));
    EXPECT_EQ(data.recordingCount, 0);
    EXPECT_EQ(data.webcastingCount, 0);
    EXPECT_EQ(ZelUnordered_ZelString__ZelVoidPtrSize(&data.table.byKey), 0u);
    // Add Add Change Change Remove Remove, in order.
    ASSERT_EQ(ZelCsConfDataMessageRecorderListGetSize(&result), 6u);
    // Here 0 stands for Add, 2 for Change and 1 for Remove. Two adds, two accepted changes and two
    // removals from the single clear make six reports.
    const ZelCsConfDataParserItemType kinds[] = {0, 0, 2, 2, 1, 1};
    for (ZelSizeT i = 0; i < 6; ++i) {
        ZelCsConfDataParserItemType kind;
        const ZelString *alt = nullptr, *id = nullptr;
        ASSERT_TRUE(ZelCsConfDataMessageRecorderListGetInfo(&result, i, &kind, &alt, &id, nullptr, nullptr, nullptr, nullptr,
                                                            nullptr, nullptr));
        EXPECT_EQ(kind, kinds[i]) << i;
    }
    ZelVector_ZelCsConfDataParserRecorderTypeDestruct(&result);
    ZelCsConfDataRecorderDataClear(&data);
    ZelCsConfDataRecorderDataDestruct(&data);
}

// Runs random operations against both the table and a plain map that restates the rules. After
// each round the success of the call, the number of entries and the two counters must agree.
TEST(ConfDataRecorders, RandomSequencesFollowAModelAndTheCountersCount)
{
    ZelLedgerAllocator ledger;
    ZelCsConfDataRecorderData data;
    ASSERT_NE(ZelCsConfDataRecorderDataConstruct(&data, ledger), nullptr);
    // What the rules depend on: the participant and focus that later requests are checked against,
    // and the status text the counters are derived from.
    struct Entry {
        std::string uri, focus, status;
    };
    // The newline cannot occur in the ids drawn below, so "a-b" with "c" and "a" with "b-c" keep
    // separate model keys.
    std::unordered_map<std::string, Entry> model; // key: altId + "\n" + recorderId
    // A fixed seed makes a failing round repeatable. The draws use % and not a standard
    // distribution, since the engine's sequence is fixed by the standard while the results of a
    // distribution may differ between libraries.
    std::mt19937 random(1501);
    // Three alternate ids and two distinct recorder ids give six possible keys, so 400 rounds hit
    // existing entries often. "c" is listed twice and is drawn two times out of three.
    const char *alts[] = {"a", "a-b", "b"}, *ids[] = {"c", "b-c", "c"};
    const char *statuses[] = {"Recording", "WebCasting Recording", "Paused", "Idle", "Error Recording", ""};
    const char *uris[] = {"m1", "m2"}, *focuses[] = {"", "f"};
    Text v("v");
    for (int round = 0; round < 400; ++round) {
        const std::size_t k = random() % 3;
        // The draws are made in each round whether or not the operation needs them, so a change to
        // one branch does not shift the random sequence of later rounds.
        const std::string status = statuses[random() % 6], uri = uris[random() % 2], focus = focuses[random() % 2];
        const int op = int(random() % 4);
        Text alt(alts[k]), id(ids[random() % 3]), st(status), u(uri), fo(focus);
        const std::string key = std::string(alts[k]) + "\n" + std::string(id.s.buf, id.s.size);
        ZelVector_ZelCsConfDataParserRecorderType result;
        ZelVector_ZelCsConfDataParserRecorderTypeConstruct(&result, ZelAllocatorGetDefault());
        // An empty focus is passed as NULL, which means no focus was given. The model stores it as
        // the empty string.
        const ZelString *focusArg = focus.empty() ? nullptr : &fo.s;
        // Looked up before the operation. The iterator stays usable in the remove and change
        // branches because nothing alters the model in between.
        auto at = model.find(key);
        bool ok = false, expectOk = false;
        if (op == 0) {
            ok = ZelCsConfDataRecorderDataAddWithResultList(&alt.s, &data, &u.s, focusArg, nullptr, &id.s, &v.s, &v.s, &v.s,
                                                            &v.s, &st.s, &result);
            // Adding under a key that exists replaces the entry, even when it belongs to the other
            // participant, so the model overwrites it without any check. The old status must leave
            // the counters as the new one enters them.
            model[key] = {uri, focus, status};
            expectOk = true;
        } else if (op == 1) {
            // Remove with the URI to check; a focus must be the entry's.
            ok = ZelCsConfDataRecorderDataRemoveWithResultList(&alt.s, &data, &id.s, &u.s, focusArg, &result);
            // Removing an unknown recorder succeeds and changes nothing. For a known one the
            // participant must match, and the focus too if one is given: an entry of "m1" with
            // focus "f" may be removed by "m1" without a focus, but one stored without a focus is
            // refused when "f" is given.
            expectOk = at == model.end() || (at->second.uri == uri && (focus.empty() || at->second.focus == focus));
            if (at != model.end() && expectOk) model.erase(at);
        } else if (op == 2) {
            ok = ZelCsConfDataRecorderDataChangeWithResultList(&alt.s, &data, &id.s, nullptr, nullptr, nullptr, nullptr,
                                                               &st.s, nullptr, focusArg, &result);
            // Unlike a removal, a change needs an existing entry. The participant is passed as
            // NULL, which leaves the focus as the one thing to check.
            expectOk = at != model.end() && (focus.empty() || at->second.focus == focus);
            if (expectOk) at->second.status = status;
        } else {
            ok = ZelCsConfDataRecorderDataClearWithResultList(&u.s, &data, focusArg, &result);
            // Clearing succeeds even if nothing matches.
            expectOk = true;
            // Two groups go: entries without a focus that belong to the participant, and entries
            // with the given focus whoever they belong to. Clearing "m1" without a focus therefore
            // keeps an entry of "m1" that has focus "f". Erasing yields the next iterator, so the
            // loop has no step of its own.
            for (auto it = model.begin(); it != model.end();)
                it = (it->second.focus.empty() && it->second.uri == uri) || (!focus.empty() && it->second.focus == focus)
                         ? model.erase(it)
                         : std::next(it);
        }
        ZelVector_ZelCsConfDataParserRecorderTypeDestruct(&result);
        ASSERT_EQ(bool(ok), expectOk) << "round " << round << " op " << op;
        ASSERT_EQ(ZelUnordered_ZelString__ZelVoidPtrSize(&data.table.byKey), model.size()) << "round " << round;
        // The expected counters are recounted from the model's texts in each round, so an error in
        // the table's running counts shows in the round that caused it. "Idle" parses to
        // 0xFFFFFFF0 and counts for neither, as its low four bits are clear.
        ZelInt32 recording = 0, webcasting = 0;
        for (const auto &[k2, e] : model) {
            Text st2(e.status);
            const ZelUint32 flags = ZelCsConfDataRecorderStatusParse(&st2.s);
            recording += (flags & ZEL_CSCONFDATARECORDERSTATUS_Recording) != 0;
            webcasting += (flags & ZEL_CSCONFDATARECORDERSTATUS_WebCasting) != 0;
        }
        ASSERT_EQ(data.recordingCount, recording) << "round " << round;
        ASSERT_EQ(data.webcastingCount, webcasting) << "round " << round;
    }
    ZelCsConfDataRecorderDataClear(&data);
    // Clearing the whole table must also bring the counters back to zero, not just drop the
    // entries.
    EXPECT_EQ(data.recordingCount, 0);
    ZelCsConfDataRecorderDataDestruct(&data);
}

// Covers a refused add for a missing field and for a missing key, then the two ownership checks of
// a removal, each with the log text it must leave.
TEST(ConfDataCameras, EveryFieldIsRequiredToAddAndTheParticipantIsChecked)
{
    ZelLedgerAllocator ledger;
    ZelCsConfDataCameraData data;
    ASSERT_NE(ZelCsConfDataCameraDataConstruct(&data, ledger), nullptr);
    ZelVector_ZelCsConfDataParserCameraType result;
    ZelVector_ZelCsConfDataParserCameraTypeConstruct(&result, ZelAllocatorGetDefault());
    Text alt("alt"), cam("cam"), uri("member"), other("other"), focus("focus"), v("v");
    ZelLogCapture log("all");
    // The last camera field is NULL and the rest are given, so this one gap is what makes the add
    // fail.
    EXPECT_FALSE(ZelCsConfDataCameraDataAddWithResultList(&alt.s, &data, &uri.s, nullptr, nullptr, &cam.s, &v.s, &v.s, &v.s,
                                                          &v.s, nullptr, &result));
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_ERROR, "ZelCsConfDataCameraDataAddWithResultList: Error creating camera object for: alt, cam."), 1u);
    // Now the camera id itself is missing. The log must still be written and shows the word NULL
    // in its place.
    EXPECT_FALSE(ZelCsConfDataCameraDataAddWithResultList(&alt.s, &data, &uri.s, nullptr, nullptr, nullptr, &v.s, &v.s, &v.s,
                                                          &v.s, &v.s, &result));
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_ERROR, "ZelCsConfDataCameraDataAddWithResultList: Error creating camera object for: alt, NULL."), 1u);
    ASSERT_TRUE(ZelCsConfDataCameraDataAddWithResultList(&alt.s, &data, &uri.s, &focus.s, nullptr, &cam.s, &v.s, &v.s, &v.s,
                                                         &v.s, &v.s, &result));
    // Here the participant is wrong and no focus is given. In the next call the focus is wrong and
    // the participant is NULL, so each refusal can come from one check alone, and each warning is
    // expected once.
    EXPECT_FALSE(ZelCsConfDataCameraDataRemoveWithResultList(&alt.s, &data, &cam.s, &other.s, nullptr, &result));
    EXPECT_FALSE(ZelCsConfDataCameraDataRemoveWithResultList(&alt.s, &data, &cam.s, nullptr, &other.s, &result));
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_WARNING,
                    "ConfDataCameraDataRemoveWithResultList: Camera remove request from wrong participantId: alt, cam."),
              1u);
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_WARNING, "ConfDataCameraDataRemoveWithResultList: Camera remove request from wrong focusId: alt, cam."),
              1u);
    // Without a focus nothing is refused (unlike routers).
    EXPECT_TRUE(ZelCsConfDataCameraDataRemoveWithResultList(&alt.s, &data, &cam.s, nullptr, nullptr, &result));
    // One accepted add and one accepted removal. The two failed adds and two refused removals must
    // not appear in the list.
    EXPECT_EQ(ZelCsConfDataMessageCameraListGetSize(&result), 2u);
    ZelVector_ZelCsConfDataParserCameraTypeDestruct(&result);
    ZelCsConfDataCameraDataClear(&data);
    ZelCsConfDataCameraDataDestruct(&data);
}

// A Notify with a camera, a recorder, a router and a participant to add.
struct Everything {
    // Constructed in place by the constructor and destructed with the object. Copying is deleted
    // below, as a copy would destruct the same message twice.
    ZelCsConfDataParserMessage m;
    Everything()
    {
        // The allocator set for the module is swapped out while the message is built and put back
        // at the end, so a caller that has set its own finds it unchanged.
        ZelAllocator *const before = ZelCsConfDataSetAllocator_(nullptr);
        EXPECT_NE(ZelCsConfDataMessageConstruct(&m, 5, 2), nullptr);
        // The text "Recording" fills the camera and recorder fields alike. As the recorder's
        // status it makes that recorder count in recordingCount, which the tests rely on.
        Text alt("alt"), id("id"), v("Recording"), uri("member"), ep("ep");
        ZelVector_ZelCsConfDataParserCameraType cams;
        ZelVector_ZelCsConfDataParserRecorderType recs;
        ZelVector_ZelCsConfDataParserRouterType routers;
        ZelVector_ZelCsConfDataParserParticipantType people;
        ZelVector_ZelCsConfDataParserCameraTypeConstruct(&cams, ZelAllocatorGetDefault());
        ZelVector_ZelCsConfDataParserRecorderTypeConstruct(&recs, ZelAllocatorGetDefault());
        ZelVector_ZelCsConfDataParserRouterTypeConstruct(&routers, ZelAllocatorGetDefault());
        ZelVector_ZelCsConfDataParserParticipantTypeConstruct(&people, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelCsConfDataMessageCameraListAddInfo(&cams, 0, &alt.s, &id.s, &v.s, &v.s, &v.s, &v.s, &v.s, &uri.s));
        EXPECT_TRUE(ZelCsConfDataMessageRecorderListAddInfo(&recs, 0, &alt.s, &id.s, &v.s, &v.s, &v.s, &v.s, &v.s, &uri.s));
        // One value and one age serve all five pairs of the router call, as the tests look at the
        // number of routers and not at these settings.
        const ZelCsConfDataParserOnJoinType dc = 2;
        const ZelInt64 age = 0;
        EXPECT_TRUE(ZelCsConfDataMessageRouterListAddInfo(&routers, 0, &id.s, &dc, &age, &dc, &age, &dc, &age, &dc, &age, &dc, &age));
        const ZelCsConfDataParticipantType type = ZEL_CSCONFDATAPARTICIPANTTYPE_Guest;
        const ZelCsConfDataParticipantRole role = ZEL_CSCONFDATAPARTICIPANTROLE_None;
        const ZelCsConfDataParticipantJob job = ZEL_CSCONFDATAPARTICIPANTJOB_None;
        const ZelBool no = false;
        EXPECT_TRUE(ZelCsConfDataMessageParticipantListAddInfo(&people, 0, &alt.s, &ep.s, nullptr, &type, &role, &job, &no,
                                                               &no, &no, &uri.s));
        // The false marks each list as a partial one, to be merged into the table. A list marked
        // true replaces the table's content, as the routers-only message in the next test does.
        EXPECT_TRUE(ZelCsConfDataMessageAddCameraTable(&m, false, &cams));
        EXPECT_TRUE(ZelCsConfDataMessageAddRecorderTable(&m, false, &recs));
        EXPECT_TRUE(ZelCsConfDataMessageAddRouterTable(&m, false, &routers));
        EXPECT_TRUE(ZelCsConfDataMessageAddParticipantTable(&m, false, &people));
        // The message is used long after these lists are gone, so it must not depend on them once
        // they have been added.
        ZelVector_ZelCsConfDataParserCameraTypeDestruct(&cams);
        ZelVector_ZelCsConfDataParserRecorderTypeDestruct(&recs);
        ZelVector_ZelCsConfDataParserRouterTypeDestruct(&routers);
        ZelVector_ZelCsConfDataParserParticipantTypeDestruct(&people);
        ZelCsConfDataSetAllocator_(before);
    }
    ~Everything() { ZelCsConfDataParserMessageDestruct(&m); }
    Everything(const Everything &) = delete;
    Everything &operator=(const Everything &) = delete;
};

// Order matters here: argument checks and the empty message come first, then a Notify for all four
// tables with a camera step made to fail, and last a routers-only Notify that works on what the
// second left behind.
TEST(ConfDataTables, ANotifyReachesEveryTableAndAFailingOneStopsNone)
{
    ZelCsConfDataTables tables;
    ASSERT_NE(ZelCsConfDataTablesConstruct(&tables), nullptr);
    ZelCsConfDataParserMessage result, bare;
    ASSERT_NE(ZelCsConfDataMessageConstruct(&bare, 1, 2), nullptr);
    ASSERT_NE(ZelCsConfDataMessageConstruct(&result, 0, 2), nullptr);
    // Starts as true so that both later checks mean something: the refused calls must leave it
    // alone, and the accepted call without tables must set it to false.
    ZelBool changed = true;
    EXPECT_FALSE(ZelCsConfDataRecvdNotify(nullptr, &bare, nullptr, nullptr, &result, &changed));
    EXPECT_FALSE(ZelCsConfDataRecvdNotify(&tables, &bare, nullptr, nullptr, &result, nullptr));
    EXPECT_TRUE(changed);
    // No table in the message: true, nothing changed.
    EXPECT_TRUE(ZelCsConfDataRecvdNotify(&tables, &bare, nullptr, nullptr, &result, &changed));
    EXPECT_FALSE(changed);
    // A result message that holds a camera table already: the camera step fails, the rest run.
    const ZelVector_ZelCsConfDataParserCameraType none = {ZelAllocatorGetDefault(), nullptr, nullptr, nullptr};
    ASSERT_TRUE(ZelCsConfDataMessageAddCameraTable(&result, false, &none));
    Everything everything;
    ZelLogCapture log("all");
    // The call reports success although one table failed. The failure is seen in the log, once
    // from the camera step and once from the dispatch.
    EXPECT_TRUE(ZelCsConfDataRecvdNotify(&tables, &everything.m, nullptr, nullptr, &result, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_ERROR, "ConfDataRecvdNotify: CameraDataRecvdNotify failed."), 1u);
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_ERROR, "ConfDataCameraDataRecvdNotify: Error adding camera info to resultMessage."), 1u);
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_ERROR, "ConfDataRecvdNotify: RecorderDataRecvdNotify failed."), 0u);
    // This and the recorder pointer below are borrowed from the result message, so they are read
    // before it is destructed.
    const ZelVector_ZelCsConfDataParserParticipantType *people = nullptr;
    ASSERT_TRUE(ZelCsConfDataMessageGetParticipantTable(&result, &people));
    EXPECT_EQ(ZelCsConfDataMessageParticipantListGetSize(people), 1u);
    const ZelVector_ZelCsConfDataParserRecorderType *recs = nullptr;
    ASSERT_TRUE(ZelCsConfDataMessageGetRecorderTable(&result, &recs));
    EXPECT_EQ(ZelCsConfDataMessageRecorderListGetSize(recs), 1u);
    EXPECT_EQ(tables.recorder.recordingCount, 1);
    // Router, recorder and participant each hold or report one entry, which shows that the failed
    // camera step did not end the dispatch.
    EXPECT_EQ(ZelUnordered_ZelString__ZelVoidPtrSize(&tables.router.table.byRouterId), 1u);
    // A Notify of routers only: changed, though the result has no participant table to read.
    ZelCsConfDataParserMessage routersOnly, fresh;
    ASSERT_NE(ZelCsConfDataMessageConstruct(&routersOnly, 2, 2), nullptr);
    ASSERT_NE(ZelCsConfDataMessageConstruct(&fresh, 0, 2), nullptr);
    const ZelVector_ZelCsConfDataParserRouterType noRouters = {ZelAllocatorGetDefault(), nullptr, nullptr, nullptr};
    // An empty list marked as full says that there are no routers any more. The one added before
    // must go, which is why the table is expected to be empty and changed to be true.
    ASSERT_TRUE(ZelCsConfDataMessageAddRouterTable(&routersOnly, true, &noRouters));
    EXPECT_TRUE(ZelCsConfDataRecvdNotify(&tables, &routersOnly, nullptr, nullptr, &fresh, &changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(ZelCsConfDataMessageGetParticipantTable(&fresh, &people));
    // The count of one belongs to the direct call above. The dispatch itself must not log this
    // error when a Notify simply has no participants.
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_ERROR, "ConfDataMessageGetParticipantTable failed - no participant table in message."), 1u);
    EXPECT_EQ(ZelUnordered_ZelString__ZelVoidPtrSize(&tables.router.table.byRouterId), 0u);
    ZelCsConfDataParserMessageDestruct(&routersOnly);
    ZelCsConfDataParserMessageDestruct(&fresh);
    // The camera itself was applied; only its report could not be attached.
    EXPECT_EQ(ZelUnordered_ZelString__ZelVoidPtrSize(&tables.camera.table.byKey), 1u);
    ZelCsConfDataParserMessageDestruct(&result);
    ZelCsConfDataParserMessageDestruct(&bare);
    ZelCsConfDataTablesDestruct(&tables);
}

// Reads in binary mode, so the bytes reach the decoder without line-end conversion. A file that
// cannot be opened gives an empty string and no error here.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the result message reports per table: the number of entries of each kind.
std::string Kinds(const ZelCsConfDataParserMessage *result)
{
    std::string out;
    // Kinds are numbered Add 0, Remove 1, Change 2, but printed as Add/Change/Remove, hence the
    // index order 0, 2, 1. Three removed cameras give counts[1] = 3 and the text "cameras:0/0/3 ",
    // with a trailing space that the expected strings need too.
    auto add = [&](const char *table, ZelSizeT n, auto kindOf) {
        std::size_t counts[3] = {};
        for (ZelSizeT i = 0; i < n; ++i) ++counts[kindOf(i) % 3];
        out += std::string(table) + ":" + std::to_string(counts[0]) + "/" + std::to_string(counts[2]) + "/" +
               std::to_string(counts[1]) + " ";
    };
    const ZelVector_ZelCsConfDataParserCameraType *c = nullptr;
    // A table that the message does not have is left out of the text altogether. The first getter
    // is asked beforehand because fetching a missing table logs an error.
    if (ZelCsConfDataMessageGetCameraTableFull(result, nullptr) && ZelCsConfDataMessageGetCameraTable(result, &c))
        add("cameras", ZelCsConfDataMessageCameraListGetSize(c), [&](ZelSizeT i) {
            ZelCsConfDataParserItemType k = 3;
            const ZelString *a, *b;
            ZelCsConfDataMessageCameraListGetInfo(c, i, &k, &a, &b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            return k;
        });
    const ZelVector_ZelCsConfDataParserRecorderType *r = nullptr;
    if (ZelCsConfDataMessageGetRecorderTableFull(result, nullptr) && ZelCsConfDataMessageGetRecorderTable(result, &r))
        add("recorders", ZelCsConfDataMessageRecorderListGetSize(r), [&](ZelSizeT i) {
            ZelCsConfDataParserItemType k = 3;
            const ZelString *a, *b;
            ZelCsConfDataMessageRecorderListGetInfo(r, i, &k, &a, &b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            return k;
        });
    const ZelVector_ZelCsConfDataParserRouterType *o = nullptr;
    // Routers are keyed by one id, so their reader takes a single key where cameras and recorders
    // take two.
    if (ZelCsConfDataMessageGetRouterTableFull(result, nullptr) && ZelCsConfDataMessageGetRouterTable(result, &o))
        add("routers", ZelCsConfDataMessageRouterListGetSize(o), [&](ZelSizeT i) {
            ZelCsConfDataParserItemType k = 3;
            const ZelString *a;
            ZelCsConfDataMessageRouterListGetInfo(o, i, &k, &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr);
            return k;
        });
    const ZelVector_ZelCsConfDataParserParticipantType *p = nullptr;
    if (ZelCsConfDataMessageGetParticipantTableFull(result, nullptr) && ZelCsConfDataMessageGetParticipantTable(result, &p))
        add("participants", ZelCsConfDataMessageParticipantListGetSize(p), [&](ZelSizeT i) {
            ZelCsConfDataParserItemType k = 3;
            const ZelString *a;
            ZelCsConfDataMessageParticipantListGetInfo(p, i, &k, &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr);
            return k;
        });
    return out;
}

// Feeds documents written by a separate Python program through decoding and dispatch, so the
// reader is not tested merely against this code's own writer.
TEST(ConfDataTables, DocumentsOfAnotherWriterAddChangeAndRemoveEverything)
{
    ZelTempDir dir("csconfdata-tables");
    // The program gets the namespace and the output folder as arguments and writes the documents
    // that are read below. Without a clean exit there is nothing to test, so the check is fatal.
    const auto made = zeltest::RunProgram({"python3", ZEL_CSCONFDATA_FIXTURES, ZELCSCONFDATAPARSER_NAMESPACE, dir.Path("docs")});
    ASSERT_EQ(made.exitCode, 0);
    ZelCsConfDataTables tables;
    ASSERT_NE(ZelCsConfDataTablesConstruct(&tables), nullptr);
    // Counts are Add/Change/Remove per table. Routers: the third of each sets every setting DC.
    const struct {
        const char *name;
        std::string reported;
        ZelUint entries;
        ZelInt32 recording, webcasting;
    } steps[] = {
        {"complete-add", "cameras:3/0/0 recorders:3/0/0 routers:3/0/0 participants:3/0/0 ", 12, 2, 1},
        {"complete-change", "cameras:0/3/0 recorders:0/3/0 routers:0/3/0 participants:0/3/0 ", 12, 0, 0},
        {"complete-remove", "cameras:0/0/3 recorders:0/0/3 routers:0/0/3 participants:0/0/3 ", 0, 0, 0},
    };
    // The tables live across the steps, so their order is fixed: the change and the removal act on
    // what the add left. Three entries in each of four tables make 12, which a change keeps and a
    // removal brings to 0.
    for (const auto &step : steps) {
        const std::string text = ReadFile(dir.Path(std::string("docs/") + step.name + ".xml"));
        ZelCsConfDataParserMessage *m = ZelCsConfDataDecodeFromXml(text.data(), text.size());
        ASSERT_NE(m, nullptr) << step.name;
        ASSERT_EQ(ZelCsConfDataMessageGetType(m), 2u);
        ZelCsConfDataParserMessage result;
        // A new result for each step keeps the reports apart. Reusing one would make the dispatch
        // fail to attach its tables, as a result that already holds a table refuses another.
        ASSERT_NE(ZelCsConfDataMessageConstruct(&result, 0, 2), nullptr);
        ZelBool changed = false;
        EXPECT_TRUE(ZelCsConfDataRecvdNotify(&tables, m, nullptr, nullptr, &result, &changed));
        EXPECT_TRUE(changed);
        EXPECT_EQ(Kinds(&result), step.reported) << step.name;
        EXPECT_EQ(ZelUnordered_ZelString__ZelVoidPtrSize(&tables.camera.table.byKey) +
                      ZelUnordered_ZelString__ZelVoidPtrSize(&tables.recorder.table.byKey) +
                      ZelUnordered_ZelString__ZelVoidPtrSize(&tables.router.table.byRouterId) +
                      ZelUnordered_ZelString__ZelVoidPtrSize(&tables.participant.table.byAltId),
                  step.entries)
            << step.name;
        EXPECT_EQ(tables.recorder.recordingCount, step.recording) << step.name;
        EXPECT_EQ(tables.recorder.webcastingCount, step.webcasting) << step.name;
        // The result lives on the stack and is destructed in place, while the decoded message was
        // handed over as a pointer and is destroyed, which also frees it.
        ZelCsConfDataParserMessageDestruct(&result);
        ZelCsConfDataParserMessageDestroy(m);
    }
    ZelCsConfDataTablesDestruct(&tables);
}

// The dispatch of one Notify to tables on the ledger: whatever a refusal stops, every reported
// Add is in its table.
void Dispatch(ZelLedgerAllocator &ledger)
{
    // Built before the ledger is set, so refusals strike the dispatch and not the making of its
    // input.
    Everything everything;
    ZelCsConfDataSetAllocator_(ledger);
    ZelCsConfDataTables tables;
    // A refusal may already stop the tables or the result message. What was not constructed must
    // not be destructed, so each cleanup sits inside the check of its own construction.
    if (ZelCsConfDataTablesConstruct(&tables) != nullptr) {
        ZelCsConfDataParserMessage result;
        if (ZelCsConfDataMessageConstruct(&result, 0, 2) != nullptr) {
            ZelBool changed = false;
            // Must hold under any refusal, because a table that fails is logged and does not make
            // the dispatch fail.
            EXPECT_TRUE(ZelCsConfDataRecvdNotify(&tables, &everything.m, nullptr, nullptr, &result, &changed));
            const ZelVector_ZelCsConfDataParserParticipantType *people = nullptr;
            // The report may be missing after a refusal, and then there is nothing to compare. If
            // it is there, its size must equal the table's, so no participant is reported that was
            // not stored, or the reverse.
            if (ZelCsConfDataMessageGetParticipantTable(&result, &people))
                EXPECT_EQ(ZelCsConfDataMessageParticipantListGetSize(people),
                          ZelUnordered_ZelString__ZelVoidPtrSize(&tables.participant.table.byAltId));
            const ZelVector_ZelCsConfDataParserRecorderType *recs = nullptr;
            if (ZelCsConfDataMessageGetRecorderTable(&result, &recs))
                EXPECT_EQ(ZelCsConfDataMessageRecorderListGetSize(recs), ZelUnordered_ZelString__ZelVoidPtrSize(&tables.recorder.table.byKey));
            // The single recorder has the status "Recording", so the counter equals the number of
            // entries: 1 if it was stored, 0 if a refusal stopped it. This is checked even when no
            // report could be attached.
            EXPECT_EQ(tables.recorder.recordingCount, ZelInt32(ZelUnordered_ZelString__ZelVoidPtrSize(&tables.recorder.table.byKey)));
            ZelCsConfDataParserMessageDestruct(&result);
        }
        ZelCsConfDataTablesDestruct(&tables);
    }
    // Comes after the tables and the result are gone, so what they took from the ledger is given
    // back first.
    ZelCsConfDataSetAllocator_(nullptr);
}

TEST(ConfDataTables, RefusedAllocationsInTheDispatchLeaveNothingBehind)
{
    // The lower bound guards the test itself: if the dispatch hardly used the ledger, there would
    // be few refusals and the checks would prove little.
    EXPECT_GT(ZelForEachRefusal(Dispatch), 30u);
}

} // namespace
} // namespace csconfdata_tables_test
