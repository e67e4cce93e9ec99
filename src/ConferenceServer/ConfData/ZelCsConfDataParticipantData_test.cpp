// The participant table following Notify messages: its unique keys (AltId, EndpointId, the URI
// of a direct participant), indirect participants of a focus, the direct-only check, the fields
// a result reports, a decoded 1,000-participant Full notify written by xml.etree, and refused
// allocations that must leave the table and the result in agreement.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ConferenceServer/ConfData/ZelCsConfDataMessageInternal.h"
#include "ConferenceServer/ConfData/ZelCsConfDataParticipantData.h"
#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"

namespace csconfdata_participant_test {
namespace {

// Drives the participant table with Notify messages, built in memory or decoded from XML, and
// checks that what each result reports agrees with what the table holds. Notify turns a list of
// updates into a message, Fixture applies it to its table, and Reported renders the result as text
// such as "[] Add:a Remove:b". The parser's allocator is state shared by all of them: Fixture
// points it at the test's ledger, and Notify switches it away while building and then puts it
// back. Some tests call the table functions directly instead, and the random test compares the
// table with a simple map.
class Module : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ZelCsConfDataInitialize()); }
    void TearDown() override { ZelCsConfDataUninitialize(); }
};
// Registering in a static initialiser puts the environment in place before the tests run. The
// framework takes ownership of the object, so nothing here deletes it.
const auto *const kModule = ::testing::AddGlobalTestEnvironment(new Module);

// Keeps a missing string apart from an empty one: a null pointer gives "(absent)", while a string
// without a buffer gives "".
std::string Str(const ZelString *s)
{
    if (s == nullptr) return "(absent)";
    return s->buf != nullptr ? std::string(s->buf, s->size) : std::string();
}

// Holds a ZelString for one scope, made with the default allocator so that its memory does not
// come from a test's ledger. Copying is deleted because two owners would destruct the same string.
// Pointers to s must not outlive the object.
struct Text {
    ZelString s;
    explicit Text(const std::string &t) { ZelStringConstructCStrLen(&s, t.data(), ZelUint(t.size()), ZelAllocatorGetDefault()); }
    ~Text() { ZelStringDestruct(&s); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
};

// One participant update; an empty text leaves that element out.
struct Update {
    // 0 adds, 1 removes and 2 changes, the same numbers Reported turns back into words.
    ZelCsConfDataParserItemType kind;
    std::string alt, endpoint, uri, user;
    int clearance = -1; // -1: absent
};

struct Notify {
    ZelCsConfDataParserMessage m;
    Notify(bool full, const std::vector<Update> &updates)
    {
        // Building must not draw on the fixture's allocator: a refusal meant for the table would
        // otherwise fail the expectations in this constructor. The previous setting is kept and
        // put back at the end.
        ZelAllocator *const before = ZelCsConfDataSetAllocator_(nullptr);
        EXPECT_NE(ZelCsConfDataMessageConstruct(&m, 1, 2), nullptr);
        ZelVector_ZelCsConfDataParserParticipantType list;
        ZelVector_ZelCsConfDataParserParticipantTypeConstruct(&list, ZelAllocatorGetDefault());
        const ZelCsConfDataParticipantType type = ZEL_CSCONFDATAPARTICIPANTTYPE_Guest;
        const ZelCsConfDataParticipantJob job = ZEL_CSCONFDATAPARTICIPANTJOB_None;
        const ZelBool no = false;
        for (const Update &u : updates) {
            Text alt(u.alt), endpoint(u.endpoint), uri(u.uri), user(u.user);
            // An addition carries every value (clearance None unless given), a change the given ones.
            const auto role = ZelCsConfDataParticipantRole(u.clearance >= 0 ? u.clearance : 0);
            const bool add = u.kind == 0;
            // A null pointer leaves the element out. The update {2, "b", "", "", "", 3} therefore
            // sends just the AltId and clearance 3, while an addition without a clearance still
            // sends type, job, the three flags and role 0.
            EXPECT_TRUE(ZelCsConfDataMessageParticipantListAddInfo(
                &list, u.kind, &alt.s, u.endpoint.empty() ? nullptr : &endpoint.s, u.user.empty() ? nullptr : &user.s,
                add ? &type : nullptr, add || u.clearance >= 0 ? &role : nullptr, add ? &job : nullptr, add ? &no : nullptr,
                add ? &no : nullptr, add ? &no : nullptr, u.uri.empty() ? nullptr : &uri.s));
        }
        // The table is attached even when the list is empty, so Notify(true, {}) is a full update
        // with no participants, which clears those of a focus.
        EXPECT_TRUE(ZelCsConfDataMessageAddParticipantTable(&m, full, &list));
        ZelVector_ZelCsConfDataParserParticipantTypeDestruct(&list);
        ZelCsConfDataSetAllocator_(before);
    }
    ~Notify() { ZelCsConfDataParserMessageDestruct(&m); }
    Notify(const Notify &) = delete;
    Notify &operator=(const Notify &) = delete;
};

// Gives "" when the result has no participant table, which differs from a table with an empty
// list, "[]". Items follow in list order, so expectations that name several participants also
// check their order.
std::string Reported(const ZelCsConfDataParserMessage *result)
{
    ZelBool full = false;
    if (!ZelCsConfDataMessageGetParticipantTableFull(result, &full)) return "";
    const ZelVector_ZelCsConfDataParserParticipantType *list = nullptr;
    EXPECT_TRUE(ZelCsConfDataMessageGetParticipantTable(result, &list));
    std::string out = full ? "[full]" : "[]";
    for (ZelSizeT i = 0; i < ZelCsConfDataMessageParticipantListGetSize(list); ++i) {
        ZelCsConfDataParserItemType kind;
        const ZelString *alt = nullptr;
        EXPECT_TRUE(ZelCsConfDataMessageParticipantListGetInfo(list, i, &kind, &alt, nullptr, nullptr, nullptr, nullptr,
                                                               nullptr, nullptr, nullptr, nullptr, nullptr));
        out += std::string(" ") + (kind == 0 ? "Add" : kind == 1 ? "Remove" : "Change") + ":" + Str(alt);
    }
    return out;
}

// Owns the participant data and redirects the parser's allocator for its lifetime. The destructor
// resets that allocator to null instead of restoring an earlier one, so fixtures must not be
// nested. Declare the ledger first, so that it outlives the fixture using it.
struct Fixture {
    ZelCsConfDataParticipantData data;
    // False when construction was refused. The destructor then leaves data alone, and a test that
    // expects refusals must check this before using the table.
    bool constructed;
    explicit Fixture(ZelAllocator *a) : constructed(ZelCsConfDataParticipantDataConstruct(&data, a) != nullptr)
    {
        ZelCsConfDataSetAllocator_(a);
    }
    ~Fixture()
    {
        if (constructed) {
            ZelCsConfDataParticipantDataClear(&data);
            ZelCsConfDataParticipantDataDestruct(&data);
        }
        ZelCsConfDataSetAllocator_(nullptr);
    }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    std::string Apply(const Notify &n, const ZelString *focus = nullptr) { return Apply(&n.m, focus); }
    // Three outcomes: "failed" when the result cannot be constructed or the notification is
    // rejected, "" when it succeeded without changing anything, otherwise the report. A skipped
    // participant therefore gives "", not "failed".
    std::string Apply(const ZelCsConfDataParserMessage *m, const ZelString *focus = nullptr)
    {
        ZelCsConfDataParserMessage result;
        if (ZelCsConfDataMessageConstruct(&result, 0, 2) == nullptr) return "failed";
        ZelBool changed = false;
        const bool ok = ZelCsConfDataParticipantDataRecvdNotify(&data, m, focus, nullptr, &result, &changed);
        const std::string report = ok ? Reported(&result) : "failed";
        // The changed flag must match the report each time: true for "[] Add:a", false both for an
        // update that had no effect and for a failed one.
        EXPECT_EQ(bool(changed), !report.empty() && report != "failed");
        ZelCsConfDataParserMessageDestruct(&result);
        return report;
    }
    // Counts through the AltId index because direct and indirect participants are both in it; the
    // URI and focus indexes each hold one kind.
    std::size_t Size() const { return ZelUnordered_ZelString__ZelVoidPtrSize(&data.table.byAltId); }
    // Returns the table's own entry, or null when unknown. Look it up again after each Apply,
    // since the entry may have been removed or replaced.
    const ZelCsConfDataParticipantInfo *Find(const std::string &alt)
    {
        Text t(alt);
        return ZelCsConfDataParticipantTableFind(&data.table, &t.s);
    }
};

// The level and the whole message must match, so a changed wording in the table's logging shows up
// here as a count of 0.
std::size_t Count(const ZelLogCapture &log, ZelUint level, const std::string &text)
{
    std::size_t n = 0;
    for (const auto &r : log.records) n += r.level == level && r.message == text;
    return n;
}

TEST(ConfDataParticipants, KeysAreUniqueWhereTheyMustBe)
{
    ZelLedgerAllocator ledger;
    Fixture f(ledger);
    ASSERT_TRUE(f.constructed);
    Text focus("focus");
    ZelLogCapture log("all");
    EXPECT_EQ(f.Apply(Notify(false, {{0, "a", "ep-a", "uri-1", ""}})), "[] Add:a");
    EXPECT_EQ(Str(&f.Find("a")->userId), ""); // no UserId: stored empty
    // The same URI for a second direct participant, the same EndpointId, or none: refused.
    EXPECT_EQ(f.Apply(Notify(false, {{0, "b", "ep-b", "uri-1", "u"}, {0, "c", "ep-a", "uri-3", "u"},
                                      {0, "d", "", "uri-4", "u"}})),
              "");
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_ERROR, "ZelCsConfDataParticipantDataAddWithResultList: Error adding participant: b."), 1u);
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_ERROR, "ZelCsConfDataParticipantDataAddWithResultList: Error adding participant: c."), 1u);
    // This warning names the participant by its position in the message, counted from zero, so
    // "d", the third update, is number 2.
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_WARNING, "ConfDataParticipantDataRecvdNotify: Could not add participant 2 to table, skipping."), 1u);
    EXPECT_EQ(f.Size(), 1u);
    // The refused "c" asked for this EndpointId; its failure must not have disturbed the holder.
    EXPECT_EQ(Str(&f.Find("a")->endpointId), "ep-a");
    // Indirect participants of one focus may share a URI, also with a direct one.
    EXPECT_EQ(f.Apply(Notify(false, {{0, "x", "ep-x", "uri-1", "u"}, {0, "y", "ep-y", "uri-1", "u"}}), &focus.s),
              "[] Add:x Add:y");
    EXPECT_EQ(f.Size(), 3u);
    // A replacement that would take another's EndpointId fails and keeps the old entry.
    EXPECT_EQ(f.Apply(Notify(false, {{0, "x", "ep-a", "uri-1", "u"}}), &focus.s), "");
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_ERROR,
                    "ZelCsConfDataParticipantDataAddWithResultList: Error replacing participant: x,, restoring old info"),
              1u);
    EXPECT_EQ(Str(&f.Find("x")->endpointId), "ep-x");
    // A full update of the focus takes its participants only, each reported.
    const std::string report = f.Apply(Notify(true, {}), &focus.s);
    // Either order is accepted, as both entries sit under one key of the focus index. Participant
    // "a" stays although it shares uri-1, because it is direct.
    EXPECT_TRUE(report == "[] Remove:x Remove:y" || report == "[] Remove:y Remove:x") << report;
    EXPECT_EQ(f.Size(), 1u);
}

TEST(ConfDataParticipants, DirectOnlyGuardsIndirectParticipants)
{
    ZelLedgerAllocator ledger;
    Fixture f(ledger);
    Text focus("focus"), other("other");
    EXPECT_EQ(f.Apply(Notify(false, {{0, "x", "ep-x", "uri", "u"}}), &focus.s), "[] Add:x");
    ZelVector_ZelCsConfDataParserParticipantType result;
    ZelVector_ZelCsConfDataParserParticipantTypeConstruct(&result, ZelAllocatorGetDefault());
    Text x("x");
    const ZelCsConfDataParticipantRole admin = ZEL_CSCONFDATAPARTICIPANTROLE_Admin;
    ZelLogCapture log("all");
    const char *indirect[] = {"ConfDataParticipantDataRemoveWithResultList: Participant remove request for indrect participant: x.",
                              "ConfDataParticipantDataChangeWithResultList: Participant change request for indrect participant: x."};
    EXPECT_FALSE(ZelCsConfDataParticipantDataChangeWithResultList(&x.s, &f.data, &admin, nullptr, nullptr, nullptr, nullptr,
                                                                   nullptr, true, &result));
    EXPECT_FALSE(ZelCsConfDataParticipantDataRemoveWithResultList(&x.s, &f.data, nullptr, true, &result));
    // A focus that is given must be the participant's own, even without direct-only: x belongs to
    // "focus", so "other" is refused.
    EXPECT_FALSE(ZelCsConfDataParticipantDataRemoveWithResultList(&x.s, &f.data, &other.s, false, &result));
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_WARNING, indirect[0]), 1u);
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_WARNING, indirect[1]), 1u);
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_WARNING,
                    "ConfDataParticipantDataRemoveWithResultList: Participant remove request from wrong focusId: x."),
              1u);
    EXPECT_EQ(ZelCsConfDataMessageParticipantListGetSize(&result), 0u);
    // Without direct-only (as notifications ask) no focus is needed.
    EXPECT_TRUE(ZelCsConfDataParticipantDataChangeWithResultList(&x.s, &f.data, &admin, nullptr, nullptr, nullptr, nullptr,
                                                                  nullptr, false, &result));
    EXPECT_EQ(f.Find("x")->clearance, ZEL_CSCONFDATAPARTICIPANTROLE_Admin);
    EXPECT_EQ(f.Apply(Notify(false, {{1, "x", "", "", ""}, {1, "gone", "", "", ""}})), "[] Remove:x");
    // The capture still holds the earlier warning, so a count of 1 shows that removal by
    // notification did not trigger the direct-only check. The unknown "gone" was passed over
    // without failing the message.
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_WARNING, indirect[0]), 1u);
    EXPECT_EQ(f.Size(), 0u);
    ZelVector_ZelCsConfDataParserParticipantTypeDestruct(&result);
}

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, not
// an error.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ConfDataParticipants, AFullNotifyOfAThousandParticipantsWrittenByAnotherWriter)
{
    ZelTempDir dir("csconfdata-participants");
    // A separate Python process writes the document, so a mistake shared by this library's own
    // writer and reader could not cancel itself out.
    const auto made = zeltest::RunProgram({"python3", ZEL_CSCONFDATA_FIXTURES, ZELCSCONFDATAPARSER_NAMESPACE, dir.Path("docs")});
    ASSERT_EQ(made.exitCode, 0);
    const std::string text = ReadFile(dir.Path("docs/participants-1000.xml"));
    ZelCsConfDataParserMessage *m = ZelCsConfDataDecodeFromXml(text.data(), text.size());
    ASSERT_NE(m, nullptr);
    ZelLedgerAllocator ledger;
    {
        Fixture f(ledger);
        // Direct and absent from the document, so the full notification has to drop it: 1 + 1000 -
        // 1 leaves 1000.
        EXPECT_EQ(f.Apply(Notify(false, {{0, "stale", "ep-stale", "uri-stale", ""}})), "[] Add:stale");
        ZelCsConfDataParserMessage result;
        ASSERT_NE(ZelCsConfDataMessageConstruct(&result, 0, 2), nullptr);
        ZelBool changed = false;
        ASSERT_TRUE(ZelCsConfDataParticipantDataRecvdNotify(&f.data, m, nullptr, nullptr, &result, &changed));
        EXPECT_TRUE(changed);
        EXPECT_EQ(f.Size(), 1000u); // the stale one went without a report
        EXPECT_EQ(f.Find("stale"), nullptr);
        const ZelVector_ZelCsConfDataParserParticipantType *list = nullptr;
        ASSERT_TRUE(ZelCsConfDataMessageGetParticipantTable(&result, &list));
        ASSERT_EQ(ZelCsConfDataMessageParticipantListGetSize(list), 1000u);
        ZelBool full = false;
        EXPECT_TRUE(ZelCsConfDataMessageGetParticipantTableFull(&result, &full));
        EXPECT_TRUE(full);
        // Steps of 111 check ten items, 0, 111 and so on up to 999, so both ends are covered.
        // Among them only 0 is a Moderator, and only 0 and 777 have audio blocked.
        for (ZelSizeT i = 0; i < 1000; i += 111) {
            ZelCsConfDataParserItemType kind;
            const ZelString *alt = nullptr, *ep = nullptr, *user = nullptr, *uri = nullptr;
            const ZelCsConfDataParticipantType *type = nullptr;
            const ZelCsConfDataParticipantRole *role = nullptr;
            const ZelBool *audio = nullptr;
            ASSERT_TRUE(ZelCsConfDataMessageParticipantListGetInfo(list, i, &kind, &alt, &ep, &user, &type, &role, nullptr,
                                                                   nullptr, &audio, nullptr, &uri));
            EXPECT_EQ(kind, 0u);
            EXPECT_EQ(Str(alt), "alt-" + std::to_string(i));
            EXPECT_EQ(Str(user), "user" + std::to_string(i));
            ASSERT_NE(type, nullptr);
            EXPECT_EQ(*type, ZEL_CSCONFDATAPARTICIPANTTYPE_None); // "Android" and "Desktop" name no type
            EXPECT_EQ(*role, i % 10 ? ZEL_CSCONFDATAPARTICIPANTROLE_None : ZEL_CSCONFDATAPARTICIPANTROLE_Moderator);
            EXPECT_EQ(*audio, i % 7 == 0);
            EXPECT_EQ(Str(uri), "member-" + std::to_string(i) + "@conference.example");
            const ZelCsConfDataParticipantInfo *e = f.Find("alt-" + std::to_string(i));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(Str(&e->endpointId), Str(ep));
        }
        ZelCsConfDataParserMessageDestruct(&result);
    }
    // Destroyed after the inner scope, once the fixture has reset the parser's allocator, because
    // the message was decoded before the ledger was in use.
    ZelCsConfDataParserMessageDestroy(m);
}

// A model of the table for random sequences: AltId -> (EndpointId, URI, focus, clearance).
struct ModelEntry {
    std::string endpoint, uri, focus;
    int clearance;
};

TEST(ConfDataParticipants, RandomSequencesFollowAModel)
{
    ZelLedgerAllocator ledger;
    Fixture f(ledger);
    std::map<std::string, ModelEntry> model;
    // The fixed seed makes a failing round repeatable. Results are reduced with % because the
    // standard fixes this generator's output but not that of its distributions. The small pools,
    // such as 8 AltIds and 4 URIs, force frequent collisions and replacements.
    std::mt19937 random(150);
    const char *focuses[] = {"", "", "f1", "f2"};
    for (int round = 0; round < 500; ++round) {
        const std::string alt = "a" + std::to_string(random() % 8), endpoint = "e" + std::to_string(random() % 8),
                          uri = "u" + std::to_string(random() % 4), focus = focuses[random() % 4];
        const ZelCsConfDataParserItemType kind = random() % 3;
        const int clearance = int(random() % 4);
        Text focusText(focus);
        const std::string report = f.Apply(Notify(false, {{kind, alt, endpoint, uri, "user", clearance}}),
                                           focus.empty() ? nullptr : &focusText.s);
        std::string expected;
        auto at = model.find(alt);
        // A removal or change needs a known participant and either no focus or the matching one.
        // For a participant of f1, "" and "f1" pass and "f2" is refused.
        const bool focusOk = at != model.end() && (focus.empty() || at->second.focus == focus);
        if (kind == 0) {
            // Another participant's EndpointId, or (direct) another direct participant's URI, is taken.
            bool taken = false;
            // The participant's own entry is skipped, so a replacement may keep its EndpointId and
            // URI. A URI conflicts only when both sides are direct: u1 held under f1 is still free
            // for a direct participant.
            for (const auto &[a, e] : model)
                if (a != alt && (e.endpoint == endpoint || (focus.empty() && e.focus.empty() && e.uri == uri))) taken = true;
            if (!taken) {
                // An addition does not compare focuses: re-adding a direct a3 with f1 makes it
                // indirect.
                model[alt] = {endpoint, uri, focus, clearance};
                expected = "[] Add:" + alt;
            }
        } else if (kind == 1 && focusOk) {
            model.erase(at);
            expected = "[] Remove:" + alt;
        } else if (kind == 2 && focusOk) {
            // The message also carries a random EndpointId and URI, but a change must leave the
            // stored EndpointId as it was. It is reported even when the clearance stays the same.
            at->second.clearance = clearance;
            expected = "[] Change:" + alt;
        }
        ASSERT_EQ(report, expected) << "round " << round;
        ASSERT_EQ(f.Size(), model.size()) << "round " << round;
        for (const auto &[a, e] : model) {
            const ZelCsConfDataParticipantInfo *got = f.Find(a);
            ASSERT_NE(got, nullptr) << a;
            EXPECT_EQ(Str(&got->endpointId), e.endpoint);
            EXPECT_EQ(Str(&got->focusId), e.focus);
            EXPECT_EQ(got->clearance, e.clearance);
        }
        // Equal sizes here show that replacing or removing left no old link behind in the
        // EndpointId index, which the AltId count alone would not reveal.
        ASSERT_EQ(ZelUnordered_ZelString__ZelVoidPtrSize(&f.data.table.byEndpointId), model.size());
    }
}

// Adds three participants, replaces one, changes one and removes one; whatever a refusal stops,
// what a result reports is what the table holds.
void AddReplaceChangeRemove(ZelLedgerAllocator &ledger)
{
    Fixture f(ledger);
    if (!f.constructed) return;
    const std::string first = f.Apply(Notify(false, {{0, "a", "ep-a", "uri-a", "ua"}, {0, "b", "ep-b", "uri-b", "ub"},
                                                      {0, "c", "ep-c", "uri-c", "uc"}}));
    // A result message that could not take the list says nothing of it (the notification fails).
    if (first == "failed") return;
    // Each participant is checked by itself, since a refusal may stop one addition while the
    // others succeed.
    for (const std::string alt : {"a", "b", "c"})
        ASSERT_EQ(f.Find(alt) != nullptr, first.find("Add:" + alt) != std::string::npos) << first;
    // The second message relies on all three being present, so a partial first step ends the run
    // here.
    if (first != "[] Add:a Add:b Add:c") return;
    const std::string second = f.Apply(Notify(false, {{0, "a", "ep-a2", "uri-a", "ua2"}, {2, "b", "", "", "", 3},
                                                       {1, "c", "", "", ""}}));
    if (second == "failed") return;
    ASSERT_NE(f.Find("a"), nullptr) << second; // replaced or kept, never lost
    EXPECT_EQ(Str(&f.Find("a")->endpointId), second.find("Add:a") != std::string::npos ? "ep-a2" : "ep-a") << second;
    // Without a reported change the clearance must still be 0, the role Notify sends for an
    // addition that gives none.
    EXPECT_EQ(f.Find("b")->clearance, second.find("Change:b") != std::string::npos ? 3 : 0) << second;
    EXPECT_EQ(f.Find("c") == nullptr, second.find("Remove:c") != std::string::npos) << second;
}

TEST(ConfDataParticipants, RefusedAllocationsLeaveTheTableAndTheResultConsistent)
{
    // The lower bound keeps the test from passing when hardly any allocation was reached.
    EXPECT_GT(ZelForEachRefusal(AddReplaceChangeRemove), 30u);
}

} // namespace
} // namespace csconfdata_participant_test
