// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base expat
// The room schemas: a burst of 30 occupants' presences, as a newcomer receives them on entering
// a room, read by our schema parser and written again, against libexpat tokenising the same
// bytes with the copying of a value builder; and a new reference to an occupants' x
// (ConstructCopy) against the copy that a setter forces on a shared one (Unshare_).
// Run: taskset -c N build/bench/bench/ZelXmppMuc_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Os/ZelAllocator.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppMucUserXsd.h"
#include "ZelExpatBench.h"
#include "ZelXsdBench.h"

namespace {

constexpr int kOccupants = 30;

// One x per occupant already in the room, then the newcomer's own with its statuses.
const std::vector<std::string> &JoinBurst()
{
    static const std::vector<std::string> docs = [] {
        std::vector<std::string> out;
        for (int i = 0; i < kOccupants - 1; ++i)
            out.push_back("<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='" + std::string(i == 0 ? "owner" : "member") +
                          "' jid='occupant" + std::to_string(i) + "@example.org/desk-" + std::to_string(i) + "' role='" +
                          std::string(i == 0 ? "moderator" : "participant") + "'/></x>");
        out.push_back("<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' role='participant'/>"
                      "<status code='100'/><status code='110'/><status code='210'/></x>");
        return out;
    }();
    return docs;
}

void BM_MucJoinBurstParseAndWrite(benchmark::State &state)
{
    ZelXmlInitialize();
    const std::vector<std::string> &docs = JoinBurst();
    ZelXsdParser parser;
    ZelXsdParserConstruct(&parser, &ZelXmppMucUserXSchema, ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate, zelbench::MallocHeap());
    ZelString out;
    ZelStringConstructDefault(&out, zelbench::MallocHeap());
    for (auto _ : state) {
        for (const std::string &d : docs) {
            void *v = ZelXsdParserSynchronizedParse(&parser, d.data(), d.size());
            if (v == nullptr) {
                state.SkipWithError("parser failed");
                break;
            }
            ZelStringAssignCStr(&out, "");
            ZelXmppMucUserXEncodeRoot(static_cast<const ZelXmppMucUserElement *>(v), 0, &out);
            benchmark::DoNotOptimize(out.buf);
            ZelXmppMucUserXSchema.elements[0]->destroy(v, zelbench::MallocHeap());
        }
    }
    ZelStringDestruct(&out);
    ZelXsdParserDestruct(&parser);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * zelbench::Bytes(docs)));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs.size()));
    ZelXmlUninitialize();
}
BENCHMARK(BM_MucJoinBurstParseAndWrite);

void BM_ExpatJoinBurstParse(benchmark::State &state) { zelbench::ExpatParseCopying(state, JoinBurst()); }
BENCHMARK(BM_ExpatJoinBurstParse);

// The room's whole roster in one x: the record that a copy shares or duplicates.
struct Roster {
    ZelXmppMucUserElement x;
    Roster()
    {
        std::vector<ZelXmppMucUserElementC0> choices(kOccupants);
        for (int i = 0; i < kOccupants; ++i) {
            ZelXmppMucUserItem item;
            ZelXmppMucUserItemConstructWithValues(&item, zelbench::MallocHeap());
            ZelXmppMucUserItemSetAffiliation(&item, ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Member);
            ZelXmppMucUserItemSetRole(&item, ZEL_XMPPMUCUSERITEMATTRSROLE_Participant);
            ZelXmppMucUserItemSetJidCStr(&item, ("occupant" + std::to_string(i) + "@example.org/desk").c_str());
            ZelXmppMucUserElementC0ConstructItem(&choices[i], &item, zelbench::MallocHeap());
            ZelXmppMucUserItemDestruct(&item);
        }
        ZelVector_ZelXmppMucUserElementC0 v;
        ZelVector_ZelXmppMucUserElementC0ConstructRange(&v, choices.data(), choices.data() + kOccupants, zelbench::MallocHeap());
        for (ZelXmppMucUserElementC0 &c : choices) ZelXmppMucUserElementC0Destruct(&c);
        ZelXmppMucUserElementConstructWithValues(&x, zelbench::MallocHeap());
        ZelXmppMucUserElementSetC0(&x, &v);
        ZelVector_ZelXmppMucUserElementC0Destruct(&v);
    }
    ~Roster() { ZelXmppMucUserElementDestruct(&x); }
};

void BM_MucUserConstructCopy(benchmark::State &state)
{
    Roster r;
    for (auto _ : state) {
        ZelXmppMucUserElement copy;
        ZelXmppMucUserElementConstructCopy(&copy, &r.x);
        benchmark::DoNotOptimize(copy.sp.object);
        ZelXmppMucUserElementDestruct(&copy);
    }
}
BENCHMARK(BM_MucUserConstructCopy);

void BM_MucUserForcedUnshare(benchmark::State &state)
{
    Roster r;
    for (auto _ : state) {
        ZelXmppMucUserElement copy;
        ZelXmppMucUserElementConstructCopy(&copy, &r.x);
        if (!ZelXmppMucUserElementUnshare_(&copy)) state.SkipWithError("unshare failed");
        benchmark::DoNotOptimize(copy.sp.object);
        ZelXmppMucUserElementDestruct(&copy);
    }
}
BENCHMARK(BM_MucUserForcedUnshare);

} // namespace
