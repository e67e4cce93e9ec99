// link: zel_csconfmsg zel_xml zel_base expat
// A chat message as the portal membership sends and receives it: built, written, decoded and its
// text read (the message id and a 120-character text with markup characters), against libexpat
// parsing the same document with handlers that copy every name and text. Report expat's time
// over ours per document.
// Run: taskset -c N build/bench/bench/ZelCsConfMsg_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ConferenceServer/ConfMsg/ZelCsConfMsg.h"
#include "Os/ZelMemory.h"
#include "ZelExpatBench.h"

namespace {

const std::string kChat =
    "Meeting moved to room 4 <east wing> & the slides are \"final\" - see you at 10:30, bring the demo kit! 0123456789";

std::string Document()
{
    ZelCsConfMsgInitialize();
    ZelString text;
    ZelStringConstructCStr(&text, kChat.c_str(), ZelAllocatorGetDefault());
    ZelCsConfMsgParserMessage m;
    ZelCsConfMsgConstructText(&m, 4711, &text, true);
    ZelString out;
    std::string doc;
    if (ZelCsConfMsgEncodeToXml(&out, &m) != nullptr) {
        doc.assign(ZelStringCStr(&out), ZelStringLength(&out));
        ZelStringDestruct(&out);
    }
    ZelCsConfMsgParserMessageDestruct(&m);
    ZelStringDestruct(&text);
    return doc;
}

void BM_ConfMsgEncodeDecode(benchmark::State &state)
{
    const std::string doc = Document();
    ZelString text;
    ZelStringConstructCStr(&text, kChat.c_str(), ZelAllocatorGetDefault());
    ZelUint id = 0;
    for (auto _ : state) {
        ZelCsConfMsgParserMessage m;
        if (ZelCsConfMsgConstructText(&m, ++id, &text, true) == nullptr) state.SkipWithError("construct failed");
        ZelString out;
        if (ZelCsConfMsgEncodeToXml(&out, &m) == nullptr) state.SkipWithError("encode failed");
        ZelCsConfMsgParserMessageDestruct(&m);
        ZelCsConfMsgParserMessage *back = ZelCsConfMsgDecodeFromXml(ZelStringCStr(&out), ZelStringLength(&out));
        const ZelString *chat = nullptr;
        ZelBool broadcast = false;
        if (back == nullptr || !ZelCsConfMsgGetText(back, &chat, &broadcast)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(chat);
        ZelCsConfMsgParserMessageDestroy(back);
        ZelStringDestruct(&out);
    }
    ZelStringDestruct(&text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ConfMsgEncodeDecode);

void BM_ExpatParseCopying(benchmark::State &state) { zelbench::ExpatParseCopying(state, {Document()}); }
BENCHMARK(BM_ExpatParseCopying);

} // namespace
