// link: zel_csconfdata zel_xml zel_base
// The participant table following a conference: the Full notify of 1,000 participants (written
// by python's xml.etree, the tests' fixture script, and decoded once) applied to fresh tables,
// then 1,000 notifies that each change one participant's clearance, every change reported in a
// result message; against a std::unordered_map model applying the same updates from the same
// fields (copying every text) and keeping a result record per change. Report the model's time
// over ours.
// Run: taskset -c N build/bench/bench/ZelCsConfDataTables_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "ConferenceServer/ConfData/ZelCsConfData.h"
#include "Os/ZelMemory.h"

namespace {

// Runs the fixture script in a temporary directory of its own and returns the file for 1,000
// participants whole. The text is empty when the directory cannot be made, the script exits with
// an error or the file cannot be read; the caller sees no other sign of failure.
std::string FullNotifyText()
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/zelconfdata-tables-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return std::string();
    const std::string command = std::string("python3 " ZEL_SOURCE_DIR "/tests/confdata/confdata_fixtures.py ") +
                                ZELCSCONFDATAPARSER_NAMESPACE + " " + dir;
    std::string text;
    // The directory is removed after this block whether the script succeeded or not.
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(std::string(dir) + "/participants-1000.xml", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        text = s.str();
    }
    (void)std::system((std::string("rm -rf ") + dir).c_str());
    return text;
}

// The inputs of both sides, made once.
struct Inputs {
    ZelCsConfDataParserMessage *full = nullptr;
    std::vector<ZelCsConfDataParserMessage> changes;
    // Copies of the texts and values, so the map model runs without touching the library's message
    // types.
    struct Row {
        std::string alt, endpoint, uri, user;
        ZelCsConfDataParticipantType type;
        ZelCsConfDataParticipantRole role;
    };
    std::vector<Row> rows;
    Inputs()
    {
        ZelCsConfDataInitialize();
        const std::string text = FullNotifyText();
        full = ZelCsConfDataDecodeFromXml(text.data(), text.size());
        const ZelVector_ZelCsConfDataParserParticipantType *list = nullptr;
        // Leaves changes and rows empty; the library benchmark recognises this by the row count
        // and skips.
        if (full == nullptr || !ZelCsConfDataMessageGetParticipantTable(full, &list)) return;
        const ZelCsConfDataParticipantRole admin = ZEL_CSCONFDATAPARTICIPANTROLE_Admin;
        // Sized once before the loop, so the messages are constructed in place and never move
        // afterwards.
        changes.resize(ZelCsConfDataMessageParticipantListGetSize(list));
        for (ZelSizeT i = 0; i < changes.size(); ++i) {
            ZelCsConfDataParserItemType kind;
            const ZelString *alt = nullptr, *ep = nullptr, *user = nullptr, *uri = nullptr;
            const ZelCsConfDataParticipantType *type = nullptr;
            const ZelCsConfDataParticipantRole *role = nullptr;
            ZelCsConfDataMessageParticipantListGetInfo(list, i, &kind, &alt, &ep, &user, &type, &role, nullptr, nullptr,
                                                       nullptr, nullptr, &uri);
            // Each pointer is dereferenced without a check, so every participant in the fixture
            // has to carry all six fields.
            rows.push_back({std::string(alt->buf, alt->size), std::string(ep->buf, ep->size), std::string(uri->buf, uri->size),
                            std::string(user->buf, user->size), *type, *role});
            ZelCsConfDataMessageConstruct(&changes[i], ZelUint(i + 1), 2);
            ZelVector_ZelCsConfDataParserParticipantType one;
            ZelVector_ZelCsConfDataParserParticipantTypeConstruct(&one, ZelAllocatorGetDefault());
            // Only the alt text, which names the participant, and the new role are given; null
            // stands for each field the notify leaves out.
            ZelCsConfDataMessageParticipantListAddInfo(&one, 2, alt, nullptr, nullptr, nullptr, &admin, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr);
            ZelCsConfDataMessageAddParticipantTable(&changes[i], false, &one);
            ZelVector_ZelCsConfDataParserParticipantTypeDestruct(&one);
        }
    }
};

// The first call builds the inputs and later calls return the same object, so the script runs once
// per process. Call it before the timing loop, or its cost is measured too.
const Inputs &Made()
{
    static const Inputs inputs;
    return inputs;
}

void BM_ConfDataTablesFullThenChanges(benchmark::State &state)
{
    const Inputs &in = Made();
    if (in.full == nullptr || in.rows.size() != 1000) {
        state.SkipWithError("no fixture (python3)");
        return;
    }
    // Tables are constructed and destructed inside the timed loop, so each iteration applies the
    // full notify to empty tables and the clean-up counts as well.
    for (auto _ : state) {
        ZelCsConfDataTables tables;
        ZelCsConfDataTablesConstruct(&tables);
        ZelCsConfDataParserMessage result;
        ZelCsConfDataMessageConstruct(&result, 0, 2);
        ZelBool changed = false;
        ZelCsConfDataRecvdNotify(&tables, in.full, nullptr, nullptr, &result, &changed);
        ZelCsConfDataParserMessageDestruct(&result);
        for (const ZelCsConfDataParserMessage &change : in.changes) {
            // Each notify gets a fresh result message, so building and freeing it is part of the
            // cost per change.
            ZelCsConfDataMessageConstruct(&result, 0, 2);
            ZelCsConfDataRecvdNotify(&tables, &change, nullptr, nullptr, &result, &changed);
            benchmark::DoNotOptimize(changed);
            ZelCsConfDataParserMessageDestruct(&result);
        }
        ZelCsConfDataTablesDestruct(&tables);
    }
    // 1,000 participants from the full notify plus 1,000 single changes; this relies on the row
    // count checked above.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2000));
}
BENCHMARK(BM_ConfDataTablesFullThenChanges)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapModel(benchmark::State &state)
{
    const Inputs &in = Made();
    struct Participant {
        std::string endpoint, uri, user;
        int type, role;
    };
    struct Report {
        int kind;
        std::string alt, endpoint, uri, user;
        int type, role;
    };
    for (auto _ : state) {
        // Each map holds its own copy of every participant, so 1,000 rows make 3,000 entries,
        // rebuilt in each iteration.
        std::unordered_map<std::string, Participant> byAlt, byEndpoint, byUri;
        std::vector<Report> reports;
        for (const auto &r : in.rows) {
            byAlt[r.alt] = {r.endpoint, r.uri, r.user, r.type, r.role};
            byEndpoint[r.endpoint] = {r.endpoint, r.uri, r.user, r.type, r.role};
            byUri[r.uri] = {r.endpoint, r.uri, r.user, r.type, r.role};
            reports.push_back({0, r.alt, r.endpoint, r.uri, r.user, r.type, r.role});
        }
        // clear keeps the vector's capacity, so the pushes in the change loop do not allocate for
        // the vector again.
        reports.clear();
        for (const auto &r : in.rows) {
            auto at = byAlt.find(r.alt);
            if (at != byAlt.end()) {
                at->second.role = ZEL_CSCONFDATAPARTICIPANTROLE_Admin;
                // Carries just the alt text and the new role, as the change notify does; the other
                // texts stay empty.
                reports.push_back({2, r.alt, {}, {}, {}, 0, at->second.role});
                benchmark::DoNotOptimize(reports.back());
                // Emptied after every change, to match the library side's one result message per
                // notify.
                reports.clear();
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2000));
}
BENCHMARK(BM_UnorderedMapModel)->Unit(benchmark::kMillisecond);

} // namespace
