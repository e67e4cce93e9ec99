// link: zel_portal zel_xml zel_base LibXml2::LibXml2
// A binding request as the portal session handles it, against libxml2 in one program: the
// request document read by KALP20RootCreateFromXml, its reply built (response, selection and
// message as the session builds them) and written by KALP20RootElementEncode, everything
// released; against libxml2's xmlReadMemory of the same request into a tree, freed. The ratio to
// report is libxml2's time over ours.
// Run: taskset -c N build/bench/bench/KALP20_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xsd/KALP20Xsd.h"
#include "ZelBenchHeap.h"

namespace {

const std::string kRequest =
    "<Root xmlns=\"" KALP20_NAMESPACE "\"><Request><RequestID>17</RequestID><BindUser><Username>ann@example.invalid</Username>"
    "<Challenge>0123456789abcdef0123456789abcdef</Challenge><UserProfile><DisplayName>Ann Example</DisplayName>"
    "<Language>en</Language><BitrateLimits><BitrateLimit><MediaChannel><MediaType>Audio</MediaType>"
    "<MediaSource>Local</MediaSource></MediaChannel><Bitrate>64000</Bitrate></BitrateLimit><BitrateLimit><MediaChannel>"
    "<MediaType>Video</MediaType><MediaSource>Local</MediaSource></MediaChannel><Bitrate>1024000</Bitrate></BitrateLimit>"
    "</BitrateLimits><DSCPValues><Signaling>24</Signaling><MediaVideo>34</MediaVideo><MediaAudio>46</MediaAudio>"
    "<MediaData>18</MediaData><OAM>16</OAM></DSCPValues></UserProfile></BindUser></Request></Root>";

// The request read, its reply written; false when either fails.
bool Answer(ZelAllocator *heap, std::size_t *written)
{
    KALP20Message *request = KALP20RootCreateFromXml(kRequest.data(), kRequest.size(), heap);
    if (request == nullptr) return false;
    const auto *kind = KALP20MessageSelectionGetImpl_(&KALP20MessageGetImpl_(request)->content);
    const ZelUint id = KALP20RequestMessageS0GetImpl_(&KALP20RequestMessageGetImpl_(&kind->value.Request)->content)->RequestID;
    KALP20ResponseMessage response;
    KALP20BindUserResponse bind;
    KALP20ResponseSelection body;
    KALP20MessageSelection wrap;
    KALP20Message reply;
    bool ok = KALP20ResponseMessageConstruct(&response, id, 0, heap) != nullptr;
    ok = ok && KALP20BindUserResponseConstructDefault(&bind, heap) != nullptr &&
         KALP20BindUserResponseSetChallengeResponse(&bind, "fedcba9876543210fedcba9876543210") != nullptr &&
         KALP20ResponseSelectionConstructBindUser(&body, &bind, heap) != nullptr &&
         KALP20ResponseMessageSetResponseSelection(&response, &body) != nullptr &&
         KALP20MessageSelectionConstructResponse(&wrap, &response, heap) != nullptr &&
         KALP20MessageConstruct(&reply, &wrap, heap) != nullptr;
    ZelString out;
    ZelStringConstructDefault(&out, heap);
    ok = ok && KALP20RootElementEncode(&reply, 0, &out);
    *written = ZelStringLength(&out);
    ZelStringDestruct(&out);
    KALP20MessageDestruct(&reply);
    KALP20MessageSelectionDestruct(&wrap);
    KALP20ResponseSelectionDestruct(&body);
    KALP20BindUserResponseDestruct(&bind);
    KALP20ResponseMessageDestruct(&response);
    KALP20RootElementDestroy_(request, heap);
    return ok;
}

void BM_KALP20BindUserReadAndAnswer(benchmark::State &state)
{
    if (!ZelXmlInitialize()) {
        state.SkipWithError("XML runtime did not start");
        return;
    }
    std::size_t written = 0;
    for (auto _ : state) {
        if (!Answer(zelbench::MallocHeap(), &written)) {
            state.SkipWithError("answer failed");
            break;
        }
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRequest.size()));
    ZelXmlUninitialize();
}
BENCHMARK(BM_KALP20BindUserReadAndAnswer);

void BM_LibXml2ReadMemoryBindUser(benchmark::State &state)
{
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(kRequest.data(), static_cast<int>(kRequest.size()), "bind.xml", nullptr, XML_PARSE_NONET);
        if (doc == nullptr) {
            state.SkipWithError("libxml2 failed");
            break;
        }
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRequest.size()));
}
BENCHMARK(BM_LibXml2ReadMemoryBindUser);

} // namespace
