// link: zel_xsdtest zel_xml zel_base expat
// XML throughput on the same documents: the tokenizer against libexpat with handlers that do
// nothing, and the schema-driven parser (stanzas of the test schema built into values and
// handed to an element handler) against libexpat with handlers that copy names, attributes and
// text, as a value builder would.
#include "Xml/ZelXmlParser.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXsdTestXsd.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdlib>
#include <string>

namespace {

ZelAllocator *Heap()
{
    static ZelAllocator heap = {
        [](ZelAllocator *, ZelSizeT n) -> void * { return std::malloc(n); },
        [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); },
        ZEL_ALLOCATOR_NO_LIMIT,
        nullptr,
    };
    return &heap;
}

const char kOpen[] = "<stream xmlns='urn:tesmo:test' to='example.net' version='1.0'>";

// About 1 MiB of stanzas: attributes, entities, nested elements and text.
const std::string &Stanzas()
{
    static const std::string s = [] {
        std::string out;
        for (int i = 0; out.size() < (1u << 20); ++i) {
            out += "<message to='user" + std::to_string(i) + "@example.net/resource' type='red' xml:lang='en'>"
                   "<subject>Subject line " + std::to_string(i) + "</subject>"
                   "<body>Hello &amp; welcome, this is message number " + std::to_string(i) +
                   " with some text &lt;in brackets&gt; to carry.</body></message>"
                   "<presence from='peer" + std::to_string(i) + "@example.net'><show>away</show><priority>5</priority></presence>";
        }
        return out;
    }();
    return s;
}

std::string Document() { return std::string(kOpen) + Stanzas() + "</stream>"; }

void BM_Tokenizer(benchmark::State &state)
{
    const std::string doc = Document();
    ZelXmlParser p;
    ZelXmlParserConstruct(&p, 4, nullptr, Heap());
    for (auto _ : state) {
        ZelXmlBufferSource src;
        ZelXmlBufferSourceConstruct(&src, doc.data(), doc.size(), true);
        if (!ZelXmlParserRun(&p, &src.base)) state.SkipWithError("tokenizer failed");
    }
    ZelXmlParserDestruct(&p);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Tokenizer);

void BM_ExpatTokenizer(benchmark::State &state)
{
    const std::string doc = Document();
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetElementHandler(p, [](void *, const XML_Char *, const XML_Char **) {}, [](void *, const XML_Char *) {});
        XML_SetCharacterDataHandler(p, [](void *, const XML_Char *, int) {});
        if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK) state.SkipWithError("expat failed");
        XML_ParserFree(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ExpatTokenizer);

ZelBool Drop(ZelXsdParser *, const char *, const char *, const char *, void *, ZelBool *keep, void *data)
{
    ++*static_cast<int64_t *>(data);
    *keep = false;
    return true;
}

void BM_SchemaParser(benchmark::State &state)
{
    const std::string doc = Document();
    int64_t stanzas = 0;
    for (auto _ : state) {
        ZelXsdParser p;
        ZelXsdParserConstruct(&p, &ZelXsdTestStreamSchema, 0, Heap());
        ZelXsdParserSetUserData(&p, &stanzas);
        ZelXsdParserRegisterElementHandler(&p, "message", "urn:tesmo:test", Drop);
        ZelXsdParserRegisterElementHandler(&p, "presence", "urn:tesmo:test", Drop);
        ZelXmlBufferSource src;
        ZelXmlBufferSourceConstruct(&src, doc.data(), doc.size(), false);
        if (!ZelXsdParserParse(&p, &src.base)) state.SkipWithError("parser failed");
        ZelXsdParserDestruct(&p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["stanzas"] = benchmark::Counter(static_cast<double>(stanzas), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SchemaParser);

// Expat with the copying a value builder does at least: every name, attribute and text run
// into strings.
struct Copies {
    std::string name, attrs, text;
};

void BM_ExpatCopying(benchmark::State &state)
{
    const std::string doc = Document();
    Copies c;
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetUserData(p, &c);
        XML_SetElementHandler(
            p,
            [](void *d, const XML_Char *name, const XML_Char **attrs) {
                auto *c = static_cast<Copies *>(d);
                c->name.assign(name);
                for (; *attrs != nullptr; attrs += 2) c->attrs.assign(attrs[1]);
                c->text.clear();
            },
            [](void *d, const XML_Char *name) { static_cast<Copies *>(d)->name.assign(name); });
        XML_SetCharacterDataHandler(p, [](void *d, const XML_Char *s, int n) { static_cast<Copies *>(d)->text.append(s, n); });
        if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK) state.SkipWithError("expat failed");
        XML_ParserFree(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ExpatCopying);

} // namespace
