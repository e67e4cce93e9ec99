// link: zel_xmpp zel_jingle zel_signaling zel_xml zel_base expat
// MB/s through the stream parser as a connection runs it: a recorded session (the bound stream
// of tests/fixtures/xmpp/session/tcp.2.xml from its header through its features, then the short
// session of tests/fixtures/xmpp/stanza-traffic.txt, both recorded from the fixture server by
// capture.py) read through the root-primed parser in 4 KiB reads, every unit handed to a handler
// that drops it; against libexpat parsing the same text with handlers that copy names,
// attributes and text as a value builder would.
// Run: taskset -c N build/bench/bench/ZelXmppStreams_bench
// (figures measured so far: bench/results/signaling.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppRootXsd.h"
#include "ZelExpatBench.h"
#include "ZelXsdBench.h"

namespace {

std::string Fixture(const char *name) { return zelbench::SourceFile(std::string("tests/fixtures/xmpp/") + name); }

// The session: the bound stream's header and features, the recorded stanzas, the stream's end.
const std::string &Session()
{
    static const std::string text = [] {
        const std::string bound = Fixture("session/tcp.2.xml");
        const std::size_t features = bound.find("</stream:features>");
        if (features == std::string::npos) return std::string();
        std::string out = bound.substr(0, features + 18);
        const std::string traffic = Fixture("stanza-traffic.txt");
        for (std::size_t at = 0; at < traffic.size();) {
            std::size_t end = traffic.find('\n', at);
            if (end == std::string::npos) end = traffic.size();
            out.append(traffic, at, end - at);
            at = end + 1;
        }
        return out + "</stream:stream>";
    }();
    return text;
}

std::string Primer()
{
    ZelXmppRoot root;
    std::string text;
    ZelXmppRootConstruct(&root, zelbench::MallocHeap());
    ZelString out;
    ZelStringConstructDefault(&out, zelbench::MallocHeap());
    if (ZelXmppRootRootEncodeRoot(&root, 0, &out)) text.assign(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    ZelXmppRootDestruct(&root);
    return text.substr(0, text.rfind('<'));
}

ZelBool Drop(ZelXsdParser *parser, const char *, const char *, const char *, void *, ZelBool *keep, void *)
{
    *keep = false;
    ++*static_cast<std::size_t *>(parser->userData);
    return true;
}

ZelBool Open(ZelXsdParser *, const char *, const char *, void *, void *) { return true; }

void BM_StreamParse(benchmark::State &state)
{
    ZelXmlInitialize();
    const std::string &session = Session();
    if (session.empty()) state.SkipWithError("no recorded session");
    const std::string primer = Primer();
    constexpr ZelUint32 kFlags =
        ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;
    ZelXsdParser parser;
    ZelXsdParserConstruct(&parser, &ZelXmppRootSchema, kFlags, zelbench::MallocHeap());
    std::size_t units = 0;
    ZelXsdParserSetUserData(&parser, &units);
    ZelXsdParserRegisterStreamHandler(&parser, "stream", Open);
    for (const char *name : {"features", "error"})
        ZelXsdParserRegisterElementHandler(&parser, name, "http://etherx.jabber.org/streams", Drop);
    for (const char *name : {"iq", "message", "presence"}) ZelXsdParserRegisterElementHandler(&parser, name, "jabber:client", Drop);
    auto feed = [&](const char *data, std::size_t size) {
        ZelXmlBufferSource src;
        ZelXmlBufferSourceConstruct(&src, data, size, false);
        return ZelXsdParserParse(&parser, &src.base);
    };
    for (auto _ : state) {
        ZelXsdParserReset(&parser);
        units = 0;
        bool ok = feed(primer.data(), primer.size());
        for (std::size_t at = 0; ok && at < session.size(); at += 4096)
            ok = feed(session.data() + at, std::min<std::size_t>(4096, session.size() - at));
        if (!ok) {
            state.SkipWithError("parser failed");
            break;
        }
    }
    state.counters["units"] = static_cast<double>(units);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * session.size()));
    ZelXsdParserDestruct(&parser);
}

void BM_StreamExpat(benchmark::State &state)
{
    const std::vector<std::string> docs = {Session()};
    zelbench::ExpatParseCopying(state, docs);
}

BENCHMARK(BM_StreamParse);
BENCHMARK(BM_StreamExpat);

} // namespace
