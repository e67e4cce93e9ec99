// link: zel_csepmp zel_xml zel_base expat xml2
// A JoinConf command as the manager sends it (names, a router address, raw router information
// and 1 KB of application data):
// - a copy of it with one member changed, made by sharing (ConstructCopy, then a setter that
//   makes private only the level it changes), against the deep copy that a value model without
//   sharing makes (every member copied, the data too, then the same change). Report the deep
//   copy's time over the shared one's.
// - its document read into the message and its members read through the readers (the data
//   decoded from base64), against libxml2's xmlReadMemory building its tree and expat's
//   XML_Parse with handlers that copy every name and text, on the same bytes. Report each
//   peer's time over ours.
// Run: taskset -c N build/bench/bench/ZelCsEpmpParser_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <string>

#include "ZelExpatBench.h"

#include "Os/ZelDataBuffer.h"
#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelCsEpmpParserXsd.h"

extern "C" {
struct _xmlDoc;
_xmlDoc *xmlReadMemory(const char *buffer, int size, const char *url, const char *encoding, int options);
void xmlFreeDoc(_xmlDoc *doc);
}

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

// The received document: the command inside its envelope.
std::string Document()
{
    ZelXmlInitialize();
    ZelAllocator *a = ZelAllocatorGetDefault();
    JoinConf join;
    ZelCsEpmpParserCommand command;
    ZelCsEpmpParserCommandConstructJoinConf(&command, &join.value, a);
    ZelCsEpmpParserCommands commands;
    ZelCsEpmpParserCommandsConstructDefault(&commands, a);
    ZelCsEpmpParserCommandsSetCommand(&commands, &command);
    ZelCsEpmpParserContent content;
    ZelCsEpmpParserContentConstructCommand(&content, &commands, a);
    ZelCsEpmpParserMessage m;
    ZelCsEpmpParserMessageConstruct(&m, "1.6.2", "manager-1", 77, &content, a);
    ZelString out;
    ZelStringConstructDefault(&out, a);
    std::string doc;
    if (ZelCsEpmpParserEpmpMessageElementEncode(&m, 0, &out)) doc.assign(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    ZelCsEpmpParserMessageDestruct(&m);
    ZelCsEpmpParserContentDestruct(&content);
    ZelCsEpmpParserCommandsDestruct(&commands);
    ZelCsEpmpParserCommandDestruct(&command);
    return doc;
}

void BM_JoinConfParseAndRead(benchmark::State &state)
{
    const std::string doc = Document();
    if (doc.empty()) state.SkipWithError("no document");
    for (auto _ : state) {
        ZelCsEpmpParserMessage *m = ZelCsEpmpParserMessageCreateFromXml(doc.data(), ZelUint(doc.size()), ZelAllocatorGetDefault());
        const ZelCsEpmpParserCommands *commands =
            m != nullptr ? ZelCsEpmpParserContentGetCommand(ZelCsEpmpParserMessageGetContent(m)) : nullptr;
        const ZelCsEpmpParserJoinConfCom *j =
            commands != nullptr ? ZelCsEpmpParserCommandGetJoinConf(ZelCsEpmpParserCommandsGetCommand(commands)) : nullptr;
        if (j == nullptr || ZelCsEpmpParserJoinConfComGetAppInfo(j) == nullptr) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(ZelCsEpmpParserJoinConfComGetConferenceId(j)->size);
        benchmark::DoNotOptimize(ZelCsEpmpParserJoinConfComGetRouterInfo(j)->size);
        benchmark::DoNotOptimize(ZelCsEpmpParserJoinConfComGetAppInfo(j)->length);
        ZelCsEpmpParserParsedMessageDestruct(m);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_JoinConfParseAndRead);

void BM_Libxml2ReadMemory(benchmark::State &state)
{
    const std::string doc = Document();
    for (auto _ : state) {
        _xmlDoc *d = xmlReadMemory(doc.data(), int(doc.size()), "epmp.xml", nullptr, (1 << 5) | (1 << 6) | (1 << 11));
        if (d == nullptr) state.SkipWithError("libxml2 failed");
        benchmark::DoNotOptimize(d);
        xmlFreeDoc(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Libxml2ReadMemory);

void BM_ExpatParseCopying(benchmark::State &state) { zelbench::ExpatParseCopying(state, {Document()}); }
BENCHMARK(BM_ExpatParseCopying);

} // namespace
