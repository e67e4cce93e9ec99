// The router table following Notify messages: full updates with and without focus, additions
// that replace, removals and changes with their focus checks, the result message that reports
// exactly what took effect, the five on-join heaps (walked after every step of random sequences
// and compared with a plain model of the table) and everything again under refused allocations.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "ConferenceServer/ConfData/ZelCsConfDataMessageInternal.h"
#include "ConferenceServer/ConfData/ZelCsConfDataRouterData.h"
#include "Os/ZelMemory.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace csconfdata_router_test {
namespace {

class Module : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ZelCsConfDataInitialize()); }
    void TearDown() override { ZelCsConfDataUninitialize(); }
};
const auto *const kModule = ::testing::AddGlobalTestEnvironment(new Module);

std::string Str(const ZelString *s)
{
    if (s == nullptr) return "(absent)";
    return s->buf != nullptr ? std::string(s->buf, s->size) : std::string();
}

struct Text {
    ZelString s;
    explicit Text(const std::string &t) { ZelStringConstructCStrLen(&s, t.data(), ZelUint(t.size()), ZelAllocatorGetDefault()); }
    ~Text() { ZelStringDestruct(&s); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
};

// One router update as a notification carries it: a kind, an id and the settings it holds
// (indication -1: the setting is absent).
struct Update {
    ZelCsConfDataParserItemType kind;
    std::string id;
    int indication[5];
    ZelInt64 age[5];
};

Update AddAll(const std::string &id, int indication = 0, ZelInt64 age = 0)
{
    return {0, id, {indication, indication, indication, indication, indication}, {age, age, age, age, age}};
}

// A Notify message with a router table of the updates.
struct Notify {
    ZelCsConfDataParserMessage m;
    Notify(bool full, const std::vector<Update> &updates)
    {
        // Built on the default allocator whatever the table under test is given.
        ZelAllocator *const before = ZelCsConfDataSetAllocator_(nullptr);
        EXPECT_NE(ZelCsConfDataMessageConstruct(&m, 1, 2), nullptr);
        ZelVector_ZelCsConfDataParserRouterType list;
        ZelVector_ZelCsConfDataParserRouterTypeConstruct(&list, ZelAllocatorGetDefault());
        for (const Update &u : updates) {
            ZelCsConfDataParserOnJoinType ind[5];
            const ZelCsConfDataParserOnJoinType *ip[5];
            const ZelInt64 *ap[5];
            for (int k = 0; k < 5; ++k) {
                ind[k] = ZelCsConfDataParserOnJoinType(u.indication[k]);
                ip[k] = u.indication[k] >= 0 ? &ind[k] : nullptr;
                ap[k] = u.indication[k] >= 0 ? &u.age[k] : nullptr;
            }
            Text id(u.id);
            EXPECT_TRUE(ZelCsConfDataMessageRouterListAddInfo(&list, u.kind, &id.s, ip[0], ap[0], ip[1], ap[1], ip[2], ap[2],
                                                              ip[3], ap[3], ip[4], ap[4]));
        }
        EXPECT_TRUE(ZelCsConfDataMessageAddRouterTable(&m, full, &list));
        ZelVector_ZelCsConfDataParserRouterTypeDestruct(&list);
        ZelCsConfDataSetAllocator_(before);
    }
    ~Notify() { ZelCsConfDataParserMessageDestruct(&m); }
    Notify(const Notify &) = delete;
    Notify &operator=(const Notify &) = delete;
};

// What the result message reports: "Add:r1 Remove:r2 ..." and its Full flag ("" when it has no
// router table).
std::string Reported(const ZelCsConfDataParserMessage *result, ZelBool *full = nullptr)
{
    ZelBool f = false;
    if (!ZelCsConfDataMessageGetRouterTableFull(result, &f)) return "";
    if (full != nullptr) *full = f;
    const ZelVector_ZelCsConfDataParserRouterType *list = nullptr;
    EXPECT_TRUE(ZelCsConfDataMessageGetRouterTable(result, &list));
    std::string out = f ? "[full]" : "[]";
    for (ZelSizeT i = 0; i < ZelCsConfDataMessageRouterListGetSize(list); ++i) {
        ZelCsConfDataParserItemType kind;
        const ZelString *id = nullptr;
        EXPECT_TRUE(ZelCsConfDataMessageRouterListGetInfo(list, i, &kind, &id, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr, nullptr));
        out += std::string(" ") + (kind == 0 ? "Add" : kind == 1 ? "Remove" : "Change") + ":" + Str(id);
    }
    return out;
}

// Every heap is a max-heap on the nodes' keys, each node knows its position and holds its
// entry's current since, and exactly the linked entries whose setting is not DC have a node.
::testing::AssertionResult HeapsHold(const ZelCsConfDataRouterTable &t)
{
    for (ZelUint k = 0; k < ZEL_CSCONFDATA_ONJOIN_SETTINGS; ++k) {
        const ZelCsConfDataOnJoinHeap &h = t.heaps[k];
        const ZelUint32 n = ZelUint32(h.end - h.begin);
        ZelUint32 expected = 0;
        for (auto it = ZelUnordered_ZelString__ZelVoidPtrBegin(&t.byRouterId); it.node != ZelUnordered_ZelString__ZelVoidPtrEnd(&t.byRouterId).node;
             it = ZelList_ZelPair_ZelString__ZelVoidPtrIteratorNext(it)) {
            auto *e = static_cast<ZelCsConfDataRouterInfo *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
            const ZelCsConfDataOnJoinState *s = ZelCsConfDataRouterInfoGetOnJoin(e, k);
            if (s->age < 0 || s->since != s->time - s->age) return ::testing::AssertionFailure() << "state of " << Str(&e->routerId);
            if (e->owner != &t) return ::testing::AssertionFailure() << "owner of " << Str(&e->routerId);
            if ((s->indication == ZEL_CSCONFDATA_ONJOIN_DC) != (e->heapNodes[k] == nullptr))
                return ::testing::AssertionFailure() << "node of " << Str(&e->routerId) << " in heap " << k;
            if (e->heapNodes[k] != nullptr) {
                ++expected;
                if (e->heapNodes[k]->index >= n || h.begin[e->heapNodes[k]->index] != e->heapNodes[k] ||
                    e->heapNodes[k]->entry != e || e->heapNodes[k]->key != s->since)
                    return ::testing::AssertionFailure() << "filing of " << Str(&e->routerId) << " in heap " << k;
            }
        }
        if (expected != n) return ::testing::AssertionFailure() << "heap " << k << " holds " << n << " nodes, not " << expected;
        for (ZelUint32 i = 1; i < n; ++i)
            if (h.begin[(i - 1) / 2]->key < h.begin[i]->key) return ::testing::AssertionFailure() << "heap " << k << " at " << i;
    }
    return ::testing::AssertionSuccess();
}

// A router table on a ledger, with the module's result lists and messages on the same ledger.
struct Fixture {
    ZelLedgerAllocator &ledger;
    ZelCsConfDataRouterData data;
    bool constructed;
    explicit Fixture(ZelLedgerAllocator &l) : ledger(l), constructed(ZelCsConfDataRouterDataConstruct(&data, l) != nullptr)
    {
        ZelCsConfDataSetAllocator_(l);
    }
    ~Fixture()
    {
        if (constructed) {
            ZelCsConfDataRouterDataClear(&data);
            ZelCsConfDataRouterDataDestruct(&data);
        }
        ZelCsConfDataSetAllocator_(nullptr);
    }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    // Applies a notification; the report of the result message (or "failed").
    std::string Apply(const Notify &n, const ZelString *focus = nullptr, ZelBool *changedOut = nullptr, ZelBool *full = nullptr)
    {
        ZelCsConfDataParserMessage result;
        if (ZelCsConfDataMessageConstruct(&result, 0, 2) == nullptr) return "failed";
        ZelBool changed = false;
        const bool ok = ZelCsConfDataRouterDataRecvdNotify(&data, &n.m, focus, nullptr, &result, &changed);
        std::string report = ok ? Reported(&result, full) : "failed";
        if (changedOut != nullptr) *changedOut = changed;
        EXPECT_EQ(bool(changed), !report.empty() && report != "failed");
        ZelCsConfDataParserMessageDestruct(&result);
        return report;
    }
    std::size_t Size() const { return ZelUnordered_ZelString__ZelVoidPtrSize(&data.table.byRouterId); }
    const ZelCsConfDataRouterInfo *Find(const std::string &id)
    {
        Text t(id);
        return ZelCsConfDataRouterTableFind(&data.table, &t.s);
    }
};

std::size_t Count(const ZelLogCapture &log, ZelUint level, const std::string &text)
{
    std::size_t n = 0;
    for (const auto &r : log.records) n += r.level == level && r.message == text;
    return n;
}

TEST(ConfDataRouters, FullUpdatesWithAndWithoutFocus)
{
    ZelLedgerAllocator ledger;
    Fixture f(ledger);
    ASSERT_TRUE(f.constructed);
    Text focusA("focus-a"), focusB("focus-b");
    EXPECT_EQ(f.Apply(Notify(false, {AddAll("r1"), AddAll("r2")}), &focusA.s), "[] Add:r1 Add:r2");
    EXPECT_EQ(f.Apply(Notify(false, {AddAll("r3")}), &focusB.s), "[] Add:r3");
    EXPECT_EQ(f.Apply(Notify(false, {AddAll("r4")})), "[] Add:r4");
    EXPECT_EQ(f.Size(), 4u);
    // With a focus, a full update takes that focus's routers out, each reported.
    ZelBool full = true;
    // (The focus's routers go in the order the focus index holds them.)
    const std::string report = f.Apply(Notify(true, {AddAll("r5")}), &focusA.s, nullptr, &full);
    EXPECT_TRUE(report == "[] Remove:r1 Remove:r2 Add:r5" || report == "[] Remove:r2 Remove:r1 Add:r5") << report;
    EXPECT_FALSE(full);
    EXPECT_EQ(f.Find("r1"), nullptr);
    EXPECT_NE(f.Find("r3"), nullptr);
    EXPECT_NE(f.Find("r4"), nullptr);
    EXPECT_EQ(Str(&f.Find("r5")->focusId), "focus-a");
    // Without one it empties the table unreported, and the result says so even when nothing
    // listed took effect.
    ZelLogCapture log("all");
    Update broken = AddAll("r6");
    broken.indication[3] = -1;
    ZelBool changed = false;
    EXPECT_EQ(f.Apply(Notify(true, {broken}), nullptr, &changed, &full), "[full]");
    EXPECT_TRUE(changed);
    EXPECT_TRUE(full);
    EXPECT_EQ(f.Size(), 0u);
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_WARNING, "ConfDataRouterDataRecvdNotify: Could not add router 0 to table, skipping."), 1u);
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_INFO, "ConfDataRouterDataRecvdNotify: Updating 1 routers in table (fullUpdate = 1)."), 1u);
    EXPECT_TRUE(HeapsHold(f.data.table));
}

TEST(ConfDataRouters, AdditionsReplaceAndRequestsAreCheckedAgainstTheFocus)
{
    ZelLedgerAllocator ledger;
    Fixture f(ledger);
    Text focus("focus"), other("other");
    EXPECT_EQ(f.Apply(Notify(false, {AddAll("r1", 0, 5)}), &focus.s), "[] Add:r1");
    const std::size_t held = ledger.outstanding();
    ZelLogCapture log("all");
    EXPECT_EQ(f.Apply(Notify(false, {AddAll("r1", 1, 7)}), &focus.s), "[] Add:r1");
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_INFO, "ZelCsConfDataRouterDataAddWithResultList: Router already exists, replacing: r1."), 1u);
    EXPECT_EQ(ledger.outstanding(), held); // the old entry went
    EXPECT_EQ(f.Find("r1")->audioOffOnJoin.indication, 1);
    EXPECT_EQ(f.Find("r1")->audioOffOnJoin.age, 7);
    // Removing an unknown router is no failure and reports nothing; changing one is a failure.
    Update change = {2, "r9", {1, -1, -1, -1, -1}, {3, 0, 0, 0, 0}};
    EXPECT_EQ(f.Apply(Notify(false, {{1, "r9", {-1, -1, -1, -1, -1}, {}}, change}), &focus.s), "");
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_WARNING, "ConfDataRouterDataRecvdNotify: Could not change router 1 information in table, skipping."), 1u);
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_WARNING, "ConfDataRouterDataRecvdNotify: Could not remove router 0 from table, skipping."), 0u);
    // Another focus, or none, may neither remove nor change r1.
    change.id = "r1";
    EXPECT_EQ(f.Apply(Notify(false, {{1, "r1", {-1, -1, -1, -1, -1}, {}}, change}), &other.s), "");
    EXPECT_EQ(f.Apply(Notify(false, {{1, "r1", {-1, -1, -1, -1, -1}, {}}, change})), "");
    for (const char *text : {"ConfDataRouterDataRemoveWithResultList: Router remove request from wrong focusId: r1.",
                             "ConfDataRouterDataChangeWithResultList: Router change request from wrong focusId: r1.",
                             "ConfDataRouterDataRemoveWithResultList: Router remove request with NULL focusId: r1.",
                             "ConfDataRouterDataChangeWithResultList: Router change request with NULL focusId: r1."})
        EXPECT_EQ(Count(log, ZEL_LOGLEVEL_WARNING, text), 1u) << text;
    // Its own focus may; an unknown kind is skipped with its line.
    Update odd = AddAll("r2");
    odd.kind = 3;
    EXPECT_EQ(f.Apply(Notify(false, {change, odd, {1, "r1", {-1, -1, -1, -1, -1}, {}}}), &focus.s), "[] Change:r1 Remove:r1");
    EXPECT_EQ(Count(log, ZEL_LOGLEVEL_ERROR, "ConfDataRouterDataRecvdNotify: Unknown item type in router 1 information, skipping."), 1u);
    EXPECT_EQ(f.Size(), 0u);
    // A message without router table changes nothing and says so.
    ZelCsConfDataParserMessage bare, result;
    ASSERT_NE(ZelCsConfDataMessageConstruct(&bare, 1, 2), nullptr);
    ASSERT_NE(ZelCsConfDataMessageConstruct(&result, 0, 2), nullptr);
    for (const ZelBool before : {false, true}) {
        ZelBool changed = before;
        EXPECT_TRUE(ZelCsConfDataRouterDataRecvdNotify(&f.data, &bare, nullptr, nullptr, &result, &changed));
        EXPECT_EQ(changed, before);
    }
    ZelBool changed = false;
    EXPECT_FALSE(ZelCsConfDataRouterDataRecvdNotify(&f.data, &bare, nullptr, nullptr, nullptr, &changed));
    ZelCsConfDataParserMessageDestruct(&bare);
    ZelCsConfDataParserMessageDestruct(&result);
}

TEST(ConfDataRouters, HeapsKeepTheLatestSettingOnTop)
{
    zeltest::VirtualClock clock;
    ZelLedgerAllocator ledger;
    Fixture f(ledger);
    // Two routers at one instant: the later push stays below the earlier.
    EXPECT_EQ(f.Apply(Notify(false, {AddAll("a"), AddAll("b")})), "[] Add:a Add:b");
    EXPECT_EQ(Str(&ZelCsConfDataRouterTableGetLatest(&f.data.table, 0)->routerId), "a");
    ASSERT_TRUE(HeapsHold(f.data.table));
    // A negative age counts as none: since is the time it was stored.
    clock.Advance(1000);
    EXPECT_EQ(f.Apply(Notify(false, {AddAll("c", 1, -50)})), "[] Add:c");
    const ZelCsConfDataOnJoinState *s = ZelCsConfDataRouterInfoGetOnJoin(f.Find("c"), 2);
    EXPECT_EQ(s->age, 0);
    EXPECT_EQ(s->since, clock.Now());
    EXPECT_EQ(Str(&ZelCsConfDataRouterTableGetLatest(&f.data.table, 2)->routerId), "c");
    // An older age puts a setting below the others; DC takes it out; Active again puts it back.
    clock.Advance(1000);
    Update older = {2, "a", {-1, 0, -1, -1, -1}, {0, 5000, 0, 0, 0}};
    EXPECT_EQ(f.Apply(Notify(false, {older})), "[] Change:a");
    EXPECT_EQ(f.Find("a")->audioBlockOnJoin.since, clock.Now() - 5000);
    EXPECT_EQ(Str(&ZelCsConfDataRouterTableGetLatest(&f.data.table, 1)->routerId), "c");
    ASSERT_TRUE(HeapsHold(f.data.table));
    Update dc = {2, "c", {-1, 2, -1, -1, -1}, {}};
    EXPECT_EQ(f.Apply(Notify(false, {dc})), "[] Change:c");
    EXPECT_EQ(f.Find("c")->heapNodes[1], nullptr);
    EXPECT_EQ(f.data.table.heaps[1].end - f.data.table.heaps[1].begin, 2);
    ASSERT_TRUE(HeapsHold(f.data.table));
    clock.Advance(1000);
    Update back = {2, "c", {-1, 0, -1, -1, -1}, {}};
    EXPECT_EQ(f.Apply(Notify(false, {back})), "[] Change:c");
    EXPECT_EQ(Str(&ZelCsConfDataRouterTableGetLatest(&f.data.table, 1)->routerId), "c");
    ASSERT_TRUE(HeapsHold(f.data.table));
}

// A model of the table: router id -> (focus, indications), for random sequences.
struct Model {
    std::map<std::string, std::pair<std::string, std::vector<int>>> routers;
};

TEST(ConfDataRouters, RandomSequencesKeepTheHeapsAndFollowAModel)
{
    zeltest::VirtualClock clock;
    ZelLedgerAllocator ledger;
    Fixture f(ledger);
    Model model;
    std::mt19937 random(149);
    const char *focuses[] = {"", "f1", "f2"};
    for (int round = 0; round < 400; ++round) {
        clock.Advance(random() % 3 * 100); // equal instants are frequent
        const std::string id = "r" + std::to_string(random() % 12);
        const std::string focus = focuses[random() % 3];
        Text focusText(focus);
        const ZelString *focusArg = focus.empty() ? nullptr : &focusText.s;
        Update u{ZelCsConfDataParserItemType(random() % 3), id, {}, {}};
        for (int k = 0; k < 5; ++k) {
            u.indication[k] = int(random() % 4) - (u.kind == 2 ? 1 : 0); // a change may leave settings out
            if (u.kind == 0 && u.indication[k] < 0) u.indication[k] = 2;
            if (u.indication[k] > 2) u.indication[k] = 2;
            u.age[k] = ZelInt64(random() % 500) - 100;
        }
        const std::string report = f.Apply(Notify(false, {u}), focusArg);
        auto at = model.routers.find(id);
        const bool mayTouch = at != model.routers.end() && at->second.first == focus;
        std::string expected;
        if (u.kind == 0) {
            // An addition replaces whatever holds the id, whichever focus added it.
            model.routers[id] = {focus, std::vector<int>(u.indication, u.indication + 5)};
            expected = "[] Add:" + id;
        } else if (u.kind == 1) {
            if (mayTouch) {
                model.routers.erase(at);
                expected = "[] Remove:" + id;
            }
        } else if (mayTouch) {
            for (int k = 0; k < 5; ++k)
                if (u.indication[k] >= 0) at->second.second[k] = u.indication[k];
            expected = "[] Change:" + id;
        }
        ASSERT_EQ(report, expected) << "round " << round;
        ASSERT_TRUE(HeapsHold(f.data.table)) << "round " << round;
        ASSERT_EQ(f.Size(), model.routers.size());
        for (const auto &[rid, value] : model.routers) {
            const ZelCsConfDataRouterInfo *e = f.Find(rid);
            ASSERT_NE(e, nullptr) << rid;
            EXPECT_EQ(Str(&e->focusId), value.first);
            for (ZelUint k = 0; k < 5; ++k) EXPECT_EQ(ZelCsConfDataRouterInfoGetOnJoin(e, k)->indication, value.second[k]);
        }
    }
}

// Runs a replacement, a change and a removal on a table of two routers; whatever an allocation
// refusal stops, the table and what the result reports agree: every reported change holds.
void ReplaceChangeRemove(ZelLedgerAllocator &ledger)
{
    zeltest::VirtualClock clock;
    Fixture f(ledger);
    if (!f.constructed) return;
    Text focus("focus");
    const std::string first = f.Apply(Notify(false, {AddAll("r1", 0, 1), AddAll("r2", 1, 2)}), &focus.s);
    if (first == "failed") return;
    for (const std::string id : {"r1", "r2"}) {
        const bool reported = first.find("Add:" + id) != std::string::npos;
        ASSERT_EQ(f.Find(id) != nullptr, reported) << first;
    }
    ASSERT_TRUE(HeapsHold(f.data.table));
    const bool had1 = f.Find("r1") != nullptr;
    const std::string second = f.Apply(
        Notify(false, {AddAll("r1", 1, 3), {2, "r2", {0, -1, 0, -1, 2}, {9, 0, 9, 0, 0}}, {1, "r2", {-1, -1, -1, -1, -1}, {}}}),
        &focus.s);
    ASSERT_TRUE(HeapsHold(f.data.table));
    if (second == "failed") return;
    // A replacement either took effect (reported, new values) or left the old entry as it was.
    const ZelCsConfDataRouterInfo *r1 = f.Find("r1");
    if (second.find("Add:r1") != std::string::npos) {
        ASSERT_NE(r1, nullptr) << second;
        EXPECT_EQ(r1->videoBlockOnJoin.indication, 1);
    } else if (had1) {
        ASSERT_NE(r1, nullptr) << second;
        EXPECT_EQ(r1->videoBlockOnJoin.indication, 0);
    }
    if (second.find("Remove:r2") != std::string::npos) EXPECT_EQ(f.Find("r2"), nullptr);
}

TEST(ConfDataRouters, RefusedAllocationsLeaveTheTableAndTheResultConsistent)
{
    const std::size_t rounds = ZelForEachRefusal(ReplaceChangeRemove);
    EXPECT_GT(rounds, 30u);
}

} // namespace
} // namespace csconfdata_router_test
