// link: zel_portal zel_xml zel_base zel_testsupport LibXml2::LibXml2 expat
// The portal user-service values against the reference libraries in one program:
// - sharing a value: ConstructCopy and Destruct of a participant list (one atomic increment and
//   one decrement) against a copy and release of a std::shared_ptr to the same kind of record;
// - writing: a GetParticipantsResponse of 200 entries with every member present written as XML
//   into a fresh string, against libxml2's xmlNodeDump of the same tree (read back from our own
//   text) into a fresh buffer;
// - copying on write: Unshare_ of a directory entry's group with every member present (its texts
//   and open content copied, its room state shared), released again, against copying the same
//   texts into a record of std::string members (with a std::shared_ptr to the room state) and
//   releasing it;
// - parsing: a SearchResponse of 200 entries with every member present, read into its value
//   through the generated records, against expat's XML_Parse (namespace mode, no handlers) and
//   libxml2's xmlReadMemory (a tree, freed) on the same bytes.
// Run: taskset -c N build/bench/bench/ZelPortalUserProtocol_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <expat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "common/ZelPortalUserText.h"
#include "ZelBenchHeap.h"

namespace {

// A participant list of n entries, each with every member and one open-content element.
struct Participants {
    ZelPortalUserProtocolGetParticipantsResponse response;
    explicit Participants(int n)
    {
        ZelPortalUserProtocolGetParticipantsResponseConstruct(&response, n, zelbench::MallocHeap());
        ZelPortalUserProtocolGetParticipantsResponseSetRecorderID(&response, 7);
        ZelPortalUserProtocolGetParticipantsResponseSetRecorderName(&response, "recorder-7");
        ZelPortalUserProtocolGetParticipantsResponseSetPaused(&response, 0);
        ZelPortalUserProtocolGetParticipantsResponseSetWebcast(&response, 1);
        ZelVector_ZelPortalUserProtocolEntity list;
        ZelVector_ZelPortalUserProtocolEntityConstruct(&list, zelbench::MallocHeap());
        for (int i = 0; i < n; ++i) {
            ZelPortalUserProtocolEntity e;
            if (!zeltest::PortalFullEntity(&e, i, zelbench::MallocHeap())) std::abort();
            ZelVector_ZelPortalUserProtocolEntityPushBack(&list, &e);
            ZelPortalUserProtocolEntityDestruct(&e);
        }
        ZelPortalUserProtocolGetParticipantsResponseSetEntity(&response, &list);
        ZelVector_ZelPortalUserProtocolEntityDestruct(&list);
    }
    ~Participants() { ZelPortalUserProtocolGetParticipantsResponseDestruct(&response); }
    std::string Text() const
    {
        return zeltest::PortalMessage(ZelPortalUserProtocolGetParticipantsResponseEncode, &response, "GetParticipantsResponse");
    }
};

void BM_ValueConstructCopyDestruct(benchmark::State &state)
{
    Participants p(1);
    for (auto _ : state) {
        ZelPortalUserProtocolGetParticipantsResponse copy;
        ZelPortalUserProtocolGetParticipantsResponseConstructCopy(&copy, &p.response);
        benchmark::DoNotOptimize(copy.sp.object);
        ZelPortalUserProtocolGetParticipantsResponseDestruct(&copy);
    }
}
BENCHMARK(BM_ValueConstructCopyDestruct);

void BM_StdSharedPtrCopyDestruct(benchmark::State &state)
{
    struct Record {
        int total = 1;
        std::string recorderName = "recorder-7";
    };
    const auto original = std::make_shared<Record>();
    for (auto _ : state) {
        std::shared_ptr<Record> copy = original;
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_StdSharedPtrCopyDestruct);

// The group of a directory entry with every member present, shared by a second handle that is
// then made its own (the first write through a shared handle) and released.
void BM_UnshareFullEntityGroup(benchmark::State &state)
{
    ZelPortalUserProtocolEntity e;
    if (!zeltest::PortalFullEntity(&e, 7, zelbench::MallocHeap())) {
        state.SkipWithError("entry");
        return;
    }
    const ZelPortalUserProtocolEntityS0 *group = &ZelPortalUserProtocolEntityGetImpl_(&e)->content;
    for (auto _ : state) {
        ZelPortalUserProtocolEntityS0 mine;
        ZelPortalUserProtocolEntityS0ConstructCopy(&mine, group);
        if (!ZelPortalUserProtocolEntityS0Unshare_(&mine)) state.SkipWithError("unshare");
        benchmark::DoNotOptimize(mine.sp.object);
        ZelPortalUserProtocolEntityS0Destruct(&mine);
    }
    ZelPortalUserProtocolEntityDestruct(&e);
}
BENCHMARK(BM_UnshareFullEntityGroup);

// The same entry as a record of standard strings: a deep copy of its texts and open content.
struct StdRoomMode {
    std::string roomURL, roomPIN, moderatorPIN;
    bool isLocked = false, hasPIN = false, hasModeratorPIN = false;
};
struct StdEntity {
    std::string entityID, participantID, ownerID, displayName, extension, emailAddress, tenant, description;
    unsigned entityType = 0, language = 0, memberStatus = 0, memberMode = 0, roomStatus = 0;
    bool canCallDirect = false, canJoinMeeting = false, canRecordMeeting = false, isInMyContacts = false, canControl = false,
         audio = false, video = false, appshare = false;
    std::shared_ptr<StdRoomMode> roomMode;
    std::vector<std::string> any;
    unsigned presence = 0;
};

void BM_StdStringCopyFullEntity(benchmark::State &state)
{
    ZelPortalUserProtocolEntity e;
    if (!zeltest::PortalFullEntity(&e, 7, zelbench::MallocHeap())) {
        state.SkipWithError("entry");
        return;
    }
    const ZelPortalUserProtocolEntityS0Impl *r = ZelPortalUserProtocolEntityS0GetImpl_(&ZelPortalUserProtocolEntityGetImpl_(&e)->content);
    const ZelPortalUserProtocolRoomModeS0Impl *m =
        ZelPortalUserProtocolRoomModeS0GetImpl_(&ZelPortalUserProtocolRoomModeGetImpl_(&r->RoomMode)->content);
    const auto str = [](const ZelString &s) { return std::string(ZelStringCStr(&s)); };
    StdEntity source;
    source.entityID = str(r->entityID), source.participantID = str(r->participantID), source.ownerID = str(r->ownerID);
    source.displayName = str(r->displayName), source.extension = str(r->extension), source.emailAddress = str(r->emailAddress);
    source.tenant = str(r->tenant), source.description = str(r->description);
    source.roomMode = std::make_shared<StdRoomMode>(StdRoomMode{str(m->roomURL), str(m->roomPIN), str(m->moderatorPIN), true, false, true});
    for (const ZelString *a = r->any.begin; a != r->any.end; ++a) source.any.push_back(str(*a));
    for (auto _ : state) {
        StdEntity copy(source);
        benchmark::DoNotOptimize(copy.description.data());
    }
    ZelPortalUserProtocolEntityDestruct(&e);
}
BENCHMARK(BM_StdStringCopyFullEntity);

void BM_WriteParticipants200(benchmark::State &state)
{
    Participants p(200);
    const char *ns = ZELPORTALUSERPROTOCOL_NAMESPACE;
    std::size_t bytes = 0;
    for (auto _ : state) {
        ZelString out;
        ZelStringConstructDefault(&out, zelbench::MallocHeap());
        if (!ZelPortalUserProtocolGetParticipantsResponseEncode(&p.response, "GetParticipantsResponse", "", ns, ns, 0, &out))
            state.SkipWithError("write failed");
        bytes = ZelStringLength(&out);
        ZelStringDestruct(&out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteParticipants200);

void BM_LibXml2NodeDumpParticipants200(benchmark::State &state)
{
    const std::string text = Participants(200).Text();
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "participants.xml", nullptr, XML_PARSE_NONET);
    if (doc == nullptr) {
        state.SkipWithError("libxml2 could not read the text");
        return;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    std::size_t bytes = 0;
    for (auto _ : state) {
        xmlBufferPtr buffer = xmlBufferCreate();
        if (xmlNodeDump(buffer, doc, root, 0, 0) < 0) state.SkipWithError("xmlNodeDump failed");
        bytes = static_cast<std::size_t>(xmlBufferLength(buffer));
        xmlBufferFree(buffer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    xmlFreeDoc(doc);
}
BENCHMARK(BM_LibXml2NodeDumpParticipants200);

std::string SearchResponse200() { return zeltest::PortalSearchResponseText(200, zelbench::MallocHeap()); }

void BM_ParseSearchResponse200(benchmark::State &state)
{
    if (!ZelXmlInitialize()) {
        state.SkipWithError("XML runtime did not start");
        return;
    }
    const std::string text = SearchResponse200();
    for (auto _ : state) {
        void *value = ZelXsdParseBuffer(text.data(), text.size(), &ZelPortalUserProtocolSearchResponseSchema, zelbench::MallocHeap());
        if (value == nullptr) state.SkipWithError("parse failed");
        else ZelPortalUserProtocolSearchResponseSchema.elements[0]->destroy(value, zelbench::MallocHeap());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    ZelXmlUninitialize();
}
BENCHMARK(BM_ParseSearchResponse200);

void BM_ExpatParseSearchResponse200(benchmark::State &state)
{
    const std::string text = SearchResponse200();
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreateNS(nullptr, '#');
        if (XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) state.SkipWithError("expat failed");
        XML_ParserFree(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExpatParseSearchResponse200);

void BM_LibXml2ReadMemorySearchResponse200(benchmark::State &state)
{
    const std::string text = SearchResponse200();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "search.xml", nullptr, XML_PARSE_NONET);
        if (doc == nullptr) state.SkipWithError("libxml2 failed");
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibXml2ReadMemorySearchResponse200);

} // namespace
