// link: zel_cscontactmgr zel_base
// The transaction table of a contact as a contact uses it: 64 requests outstanding at once (the
// owner numbers them upwards), each found once when its answer arrives and then removed, against
// std::unordered_map<uint32_t, void *> doing the same on the same numbers. The transactions
// themselves (records and timers) are made once, outside the loop. Report the map's time over ours.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ConferenceServer/ContactMgr/ZelCsContactMgrTransactionTable.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"

namespace {

constexpr int kOutstanding = 64;

void Ignore(ZelCsContactMgrTransaction *, ZelCsContactMgrContact *) {}

struct Requests {
    ZelTimerManager tm;
    std::vector<ZelCsContactMgrTransaction *> transactions;
    Requests()
    {
        ZelUtilsInitialize();
        ZelOsInitialize();
        ZelTimerManagerConstruct(&tm, kOutstanding, 1, ZelAllocatorGetDefault());
        // Nobody runs this manager: its timers never fall due within the run.
        ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        for (ZelUint32 n = 0; n < kOutstanding; ++n)
            transactions.push_back(ZelCsContactMgrTransactionCreate(1000 + n, 0, nullptr, 3600 * 1000000000LL, Ignore, &tm,
                                                                    nullptr, ZelAllocatorGetDefault()));
    }
    ~Requests()
    {
        for (ZelCsContactMgrTransaction *t : transactions) ZelCsContactMgrTransactionDestroy(t);
        ZelTimerManagerDestruct(&tm);
    }
};

void BM_TransactionTableAddFindRemove(benchmark::State &state)
{
    Requests r;
    ZelCsContactMgrTransactionTable table;
    ZelCsContactMgrTransactionTableConstruct(&table, ZelAllocatorGetDefault());
    for (auto _ : state) {
        for (ZelCsContactMgrTransaction *t : r.transactions)
            if (!ZelCsContactMgrTransactionTableAdd(&table, t)) state.SkipWithError("add failed");
        for (ZelCsContactMgrTransaction *t : r.transactions) {
            ZelCsContactMgrTransaction *found = ZelCsContactMgrTransactionTableFind(&table, t->requestNum);
            if (found == nullptr || !ZelCsContactMgrTransactionTableRemove(&table, found)) state.SkipWithError("find failed");
        }
    }
    ZelCsContactMgrTransactionTableDestruct(&table);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kOutstanding));
}
BENCHMARK(BM_TransactionTableAddFindRemove);

void BM_StdUnorderedMapAddFindRemove(benchmark::State &state)
{
    Requests r;
    std::unordered_map<std::uint32_t, void *> table(17);
    for (auto _ : state) {
        for (ZelCsContactMgrTransaction *t : r.transactions)
            if (!table.emplace(t->requestNum, t).second) state.SkipWithError("add failed");
        for (ZelCsContactMgrTransaction *t : r.transactions) {
            auto it = table.find(t->requestNum);
            if (it == table.end()) state.SkipWithError("find failed");
            else table.erase(it);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kOutstanding));
}
BENCHMARK(BM_StdUnorderedMapAddFindRemove);

} // namespace
