// link: zel_csepmp zel_xml zel_base
// A JoinConf command as the manager sends it (names, a router address, raw router information
// and 1 KB of application data): a copy of it with one member changed, made by sharing
// (ConstructCopy, then a setter that makes private only the level it changes), against the deep
// copy that a value model without sharing makes (every member copied, the data too, then the
// same change). Report the deep copy's time over the shared one's.
#include <benchmark/benchmark.h>

#include <string>

#include "Os/ZelDataBuffer.h"
#include "Os/ZelMemory.h"
#include "Xsd/ZelCsEpmpParserXsd.h"

namespace {

struct JoinConf {
    ZelCsEpmpParserJoinConfCom value;
    JoinConf()
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelCsEpmpParserJoinConfComConstructDefault(&value, a);
        ZelCsEpmpParserJoinConfComSetConferenceIdCStr(&value, "conference-4711@manager.example.com");
        ZelCsEpmpParserJoinConfComSetDisplayNameCStr(&value, "Weekly engineering review");
        ZelCsEpmpParserJoinConfComSetResume(&value, 1);
        ZelCsEpmpParserJoinConfComSetRouterIdCStr(&value, "router-17");
        ZelCsEpmpParserJoinConfComSetRouterAddressCStr(&value, "192.0.2.10:17992");
        ZelCsEpmpParserJoinConfComSetRouterInfoCStr(&value, "<r:Hop xmlns:r=\"urn:example:router\">edge-3</r:Hop>");
        ZelDataBuffer data;
        ZelDataBufferConstruct(&data, 1024, a);
        const std::string bytes(1024, 'x');
        ZelDataBufferWriteBytes(&data, bytes.data(), ZelUint(bytes.size()));
        ZelCsEpmpParserJoinConfComSetAppInfo(&value, &data);
        ZelDataBufferDestruct(&data);
    }
    ~JoinConf() { ZelCsEpmpParserJoinConfComDestruct(&value); }
};

void BM_JoinConfSharedCopyAndSet(benchmark::State &state)
{
    JoinConf source;
    for (auto _ : state) {
        ZelCsEpmpParserJoinConfCom copy;
        ZelCsEpmpParserJoinConfComConstructCopy(&copy, &source.value);
        if (ZelCsEpmpParserJoinConfComSetDisplayNameCStr(&copy, "Renamed review") == nullptr) state.SkipWithError("set failed");
        benchmark::DoNotOptimize(copy.sp.object);
        ZelCsEpmpParserJoinConfComDestruct(&copy);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_JoinConfSharedCopyAndSet);

void BM_JoinConfDeepCopyAndSet(benchmark::State &state)
{
    JoinConf source;
    ZelAllocator *a = ZelAllocatorGetDefault();
    const ZelCsEpmpParserJoinConfCom *s = &source.value;
    for (auto _ : state) {
        ZelCsEpmpParserJoinConfCom copy;
        ZelCsEpmpParserJoinConfComConstructDefault(&copy, a);
        ZelCsEpmpParserJoinConfComSetConferenceId(&copy, ZelCsEpmpParserJoinConfComGetConferenceId(s));
        ZelCsEpmpParserJoinConfComSetDisplayName(&copy, ZelCsEpmpParserJoinConfComGetDisplayName(s));
        ZelCsEpmpParserJoinConfComSetResume(&copy, *ZelCsEpmpParserJoinConfComGetResume(s));
        ZelCsEpmpParserJoinConfComSetRouterId(&copy, ZelCsEpmpParserJoinConfComGetRouterId(s));
        ZelCsEpmpParserJoinConfComSetRouterAddress(&copy, ZelCsEpmpParserJoinConfComGetRouterAddress(s));
        ZelCsEpmpParserJoinConfComSetRouterInfo(&copy, ZelCsEpmpParserJoinConfComGetRouterInfo(s));
        // The data's own copy, as a model without shared buffers keeps it.
        const ZelDataBuffer *info = ZelCsEpmpParserJoinConfComGetAppInfo(s);
        ZelDataBuffer data;
        ZelDataBufferConstruct(&data, ZelDataBufferGetLength(info), a);
        ZelDataBufferWriteBytes(&data, ZelDataBufferGetDataConst(info), ZelDataBufferGetLength(info));
        ZelCsEpmpParserJoinConfComSetAppInfo(&copy, &data);
        ZelDataBufferDestruct(&data);
        if (ZelCsEpmpParserJoinConfComSetDisplayNameCStr(&copy, "Renamed review") == nullptr) state.SkipWithError("set failed");
        benchmark::DoNotOptimize(copy.sp.object);
        ZelCsEpmpParserJoinConfComDestruct(&copy);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_JoinConfDeepCopyAndSet);

} // namespace
