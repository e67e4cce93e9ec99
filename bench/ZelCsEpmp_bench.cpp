// link: zel_csepmp zel_transport zel_xml zel_base expat
// A heartbeat round trip of the message layer: the endpoint's Heartbeat notification built as
// text, and the manager's Heartbeat acknowledgement taken apart (version, sender, id, status).
// The peer does the same work by hand: the same notification text written with snprintf, and
// the same acknowledgement parsed with expat, copying the version, sender, id and status texts
// and reading the id and status as the getters hand them out. Each half is measured alone and
// both together; report the peer's time over ours.
// Run: taskset -c N build/bench/bench/ZelCsEpmp_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ConferenceServer/Epmp/ZelCsEpmp.h"
#include "Os/ZelMemory.h"

namespace {

const bool kInitialized = ZelCsEpmpInitialize();

const std::string kNs = ZELCSEPMPPARSER_NAMESPACE;
const std::string kAck = "<EpmpMessage xmlns=\"" + kNs +
                         "\"><Version>1.6.2</Version><SenderId>manager-1</SenderId><MessageId>4711</MessageId>"
                         "<Acknowledgement><Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus></Heartbeat>"
                         "</Acknowledgement></EpmpMessage>";

struct Sender {
    ZelString id;
    Sender() { ZelStringConstructCStr(&id, "endpoint-0042", ZelAllocatorGetDefault()); }
    ~Sender() { ZelStringDestruct(&id); }
};

// Ours: the notification text.
bool OurBuild(const Sender &sender, ZelUint id)
{
    ZelString xml;
    if (ZelCsEpmpHeartbeatNotificationConstruct(&xml, id, &sender.id) == nullptr) return false;
    benchmark::DoNotOptimize(xml.buf);
    ZelStringDestruct(&xml);
    return true;
}

// Ours: the acknowledgement's base information and status.
bool OurParse()
{
    ZelCsEpmpMessage m;
    if (ZelCsEpmpMessageConstruct(&m, kAck.data(), ZelUint(kAck.size())) == nullptr) return false;
    const ZelString *version, *sender;
    ZelUint id = 0;
    ZelInt type = 0;
    ZelCsEpmpParserHeartbeatStatusType status = 0;
    const bool ok = ZelCsEpmpMessageGetInfo(&m, &version, &sender, &id, &type) && type == 4 &&
                    ZelCsEpmpMessageGetAcknowledgementHeartbeat(&m, &status) && status == 2 && id == 4711;
    ZelCsEpmpMessageDestruct(&m);
    return ok;
}

// The peer: the same text written by hand into a heap string.
bool PeerBuild(const Sender &sender, ZelUint id)
{
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer,
                                "<EpmpMessage xmlns=\"%s\"><Version>%s</Version><SenderId>%s</SenderId><MessageId>%u"
                                "</MessageId><Notification><Heartbeat></Heartbeat></Notification></EpmpMessage>",
                                kNs.c_str(), "1.6.2", ZelStringCStr(&sender.id), id);
    if (n <= 0 || n >= int(sizeof buffer)) return false;
    std::string text(buffer, std::size_t(n));
    benchmark::DoNotOptimize(text.data());
    return true;
}

// The peer: expat with handlers that keep the four texts of the acknowledgement.
struct Fields {
    std::string version, sender, id, status, *into = nullptr;
    int depth = 0;
};

bool PeerParse()
{
    Fields f;
    XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
    XML_SetUserData(p, &f);
    XML_SetElementHandler(
        p,
        [](void *data, const XML_Char *name, const XML_Char **) {
            auto *f = static_cast<Fields *>(data);
            const char *local = std::strrchr(name, ' ');
            local = local != nullptr ? local + 1 : name;
            ++f->depth;
            f->into = nullptr;
            if (f->depth == 2 && std::strcmp(local, "Version") == 0) f->into = &f->version;
            else if (f->depth == 2 && std::strcmp(local, "SenderId") == 0) f->into = &f->sender;
            else if (f->depth == 2 && std::strcmp(local, "MessageId") == 0) f->into = &f->id;
            else if (std::strcmp(local, "HeartbeatStatus") == 0) f->into = &f->status;
        },
        [](void *data, const XML_Char *) {
            auto *f = static_cast<Fields *>(data);
            --f->depth;
            f->into = nullptr;
        });
    XML_SetCharacterDataHandler(p, [](void *data, const XML_Char *s, int n) {
        auto *f = static_cast<Fields *>(data);
        if (f->into != nullptr) f->into->append(s, std::size_t(n));
    });
    const bool parsed = XML_Parse(p, kAck.data(), int(kAck.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    const unsigned long id = std::strtoul(f.id.c_str(), nullptr, 10);
    const int status = f.status == "OK" ? 0 : f.status == "NotAuthorized" ? 1 : f.status == "Rejoin" ? 2 : 3;
    return parsed && id == 4711 && status == 2 && f.version == "1.6.2" && f.sender == "manager-1";
}

void BM_OurHeartbeatBuild(benchmark::State &state)
{
    Sender sender;
    ZelUint id = 0;
    for (auto _ : state)
        if (!OurBuild(sender, id++)) state.SkipWithError("build failed");
}
BENCHMARK(BM_OurHeartbeatBuild);

void BM_SnprintfHeartbeatBuild(benchmark::State &state)
{
    Sender sender;
    ZelUint id = 0;
    for (auto _ : state)
        if (!PeerBuild(sender, id++)) state.SkipWithError("snprintf failed");
}
BENCHMARK(BM_SnprintfHeartbeatBuild);

void BM_OurHeartbeatAckParse(benchmark::State &state)
{
    for (auto _ : state)
        if (!OurParse()) state.SkipWithError("parse failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAck.size()));
}
BENCHMARK(BM_OurHeartbeatAckParse);

void BM_ExpatHeartbeatAckParse(benchmark::State &state)
{
    for (auto _ : state)
        if (!PeerParse()) state.SkipWithError("expat failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAck.size()));
}
BENCHMARK(BM_ExpatHeartbeatAckParse);

void BM_OurHeartbeatRoundTrip(benchmark::State &state)
{
    if (!kInitialized) state.SkipWithError("module not initialised");
    Sender sender;
    ZelUint id = 0;
    for (auto _ : state)
        if (!OurBuild(sender, id++) || !OurParse()) state.SkipWithError("round trip failed");
}
BENCHMARK(BM_OurHeartbeatRoundTrip);

void BM_SnprintfExpatHeartbeatRoundTrip(benchmark::State &state)
{
    Sender sender;
    ZelUint id = 0;
    for (auto _ : state)
        if (!PeerBuild(sender, id++) || !PeerParse()) state.SkipWithError("round trip failed");
}
BENCHMARK(BM_SnprintfExpatHeartbeatRoundTrip);

} // namespace
