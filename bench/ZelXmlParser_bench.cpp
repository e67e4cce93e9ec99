// link: zel_xsdtest zel_xml zel_base expat
// XML throughput against libexpat on the same documents, in one program: a stream of about 1 KB
// (three stanzas), a text-heavy one of 64 KB (long message bodies with entities) and a mixed one
// of 1 MB. Expat's handlers copy every name, attribute and text run into strings. Each side does
// the same work: the tokenizer, which passes names as written, is compared with expat without
// namespace processing, and its handlers do the same copying; the schema-driven parser, which
// resolves every element's namespace and builds the stanzas of the test schema into values
// (running the particles' create and assign callbacks) for its element handlers, is compared with
// expat in namespace mode. Each benchmark times ours (its reported time) and expat in the same
// iterations; the counter vs_expat is expat's time divided by ours (above 1: ours is faster). The
// schema rows' label is a hash of every stanza of the document written back with the generated
// writers (read once, before the timed runs): the parser's output, the same while it is.
// Run: taskset -c N build/bench/bench/ZelXmlParser_bench (a Release tree: docs/benchmarks.md).
#include "Xml/ZelXmlParser.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXsdTestXsd.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Counts its allocations, so that the schema-driven parser's allocations per stanza are reported.
std::int64_t allocations = 0;

ZelAllocator *Heap()
{
    static ZelAllocator heap = {
        [](ZelAllocator *, ZelSizeT n) -> void * {
            ++allocations;
            return std::malloc(n);
        },
        [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); },
        ZEL_ALLOCATOR_NO_LIMIT,
        nullptr,
    };
    return &heap;
}

const char kOpen[] = "<stream xmlns='urn:tesmo:test' to='example.net' version='1.0'>";
const char kClose[] = "</stream>";

std::string Mixed(std::size_t bytes)
{
    std::string out = kOpen;
    for (int i = 0; out.size() + 400 < bytes || i == 0; ++i) {
        out += "<message to='user" + std::to_string(i) + "@example.net/resource' type='red' xml:lang='en'>"
               "<subject>Subject line " + std::to_string(i) + "</subject>"
               "<body>Hello &amp; welcome, this is message number " + std::to_string(i) +
               " with some text &lt;in brackets&gt; to carry.</body></message>"
               "<presence from='peer" + std::to_string(i) + "@example.net'><show>away</show><priority>5</priority></presence>";
    }
    return out + kClose;
}

std::string TextHeavy(std::size_t bytes)
{
    std::string paragraph;
    for (int k = 0; k < 24; ++k)
        paragraph += "The quick brown fox jumps over the lazy dog, and then it rests for a while.\n";
    std::string out = kOpen;
    for (int i = 0; out.size() + paragraph.size() + 200 < bytes || i == 0; ++i) {
        out += "<message to='user" + std::to_string(i) + "@example.net' type='red'><body>" + paragraph +
               "Fish &amp; chips &#x263A; cost &lt;5&gt; today.\n" + paragraph + "</body></message>";
    }
    return out + kClose;
}

const std::string &Small()
{
    static const std::string s = Mixed(1024);
    return s;
}
const std::string &Medium()
{
    static const std::string s = TextHeavy(64 * 1024);
    return s;
}
const std::string &Large()
{
    static const std::string s = Mixed(1024 * 1024);
    return s;
}

// Expat, copying what it reports as a value builder would; in namespace mode it resolves the
// names it reports.
struct Copies {
    std::string name, attrs, text;
};

bool ExpatCopying(const std::string &doc, Copies *c, bool namespaces)
{
    XML_Parser p = namespaces ? XML_ParserCreateNS(nullptr, '#') : XML_ParserCreate(nullptr);
    XML_SetUserData(p, c);
    XML_SetElementHandler(
        p,
        [](void *d, const XML_Char *name, const XML_Char **attrs) {
            auto *c = static_cast<Copies *>(d);
            c->name.assign(name);
            for (; *attrs != nullptr; attrs += 2) {
                c->attrs.assign(attrs[0]);
                c->attrs.assign(attrs[1]);
            }
            c->text.clear();
        },
        [](void *d, const XML_Char *name) { static_cast<Copies *>(d)->name.assign(name); });
    XML_SetCharacterDataHandler(p, [](void *d, const XML_Char *s, int n) { static_cast<Copies *>(d)->text.append(s, n); });
    bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

using Clock = std::chrono::steady_clock;

// The tokenizer with handlers that copy like expat's.
Copies tokenCopies;
ZelBool TokStart(ZelXmlParser *, const ZelString *name)
{
    tokenCopies.name.assign(name->buf, name->size);
    tokenCopies.text.clear();
    return true;
}
ZelBool TokAttr(ZelXmlParser *, const ZelString *name, const ZelString *value)
{
    tokenCopies.attrs.assign(name->buf, name->size);
    tokenCopies.attrs.assign(value->buf, value->size);
    return true;
}
ZelBool TokEnd(ZelXmlParser *, const ZelString *name)
{
    tokenCopies.name.assign(name->buf, name->size);
    return true;
}
ZelBool TokText(ZelXmlParser *, const ZelString *text)
{
    tokenCopies.text.append(text->buf != nullptr ? text->buf : "", text->size);
    return true;
}

void Tokenizer(benchmark::State &state, const std::string &doc)
{
    Copies c;
    double ours = 0, expat = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ZelXmlParser p;
        ZelXmlParserConstruct(&p, 4, nullptr, Heap());
        ZelXmlParserSetStartElementHandler(&p, TokStart);
        ZelXmlParserSetAttributeHandler(&p, TokAttr);
        ZelXmlParserSetEndElementHandler(&p, TokEnd);
        ZelXmlParserSetCharacterDataHandler(&p, TokText);
        ZelXmlBufferSource src;
        ZelXmlBufferSourceConstruct(&src, doc.data(), doc.size(), true);
        bool ok = ZelXmlParserRun(&p, &src.base);
        ZelXmlParserDestruct(&p);
        auto t1 = Clock::now();
        ok = ExpatCopying(doc, &c, false) && ok;
        auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError("parse failed");
            break;
        }
        double mine = std::chrono::duration<double>(t1 - t0).count();
        ours += mine;
        expat += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(mine);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["vs_expat"] = ours > 0 ? expat / ours : 0;
}

ZelBool Drop(ZelXsdParser *, const char *, const char *, const char *, void *, ZelBool *keep, void *data)
{
    ++*static_cast<int64_t *>(data);
    *keep = false;
    return true;
}

// FNV-1a (64 bits) of every stanza written back with the generated writers, carried on from one
// stanza to the next: the label of the schema rows, the same while the parser builds the same
// values.
struct StanzaHash {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    bool written = true;
};

ZelBool WriteBack(ZelXsdParser *, const char *name, const char *, const char *, void *value, ZelBool *keep, void *data)
{
    auto *h = static_cast<StanzaHash *>(data);
    *keep = false;
    ZelString out;
    ZelStringConstructDefault(&out, Heap());
    const bool message = std::strcmp(name, "message") == 0;
    const bool ok = message ? ZelXsdTestMessageEncodeRoot(static_cast<const ZelXsdTestMessageType *>(value), 0, &out)
                            : ZelXsdTestPresenceEncodeRoot(static_cast<const ZelXsdTestPresenceType *>(value), 0, &out);
    h->written = h->written && ok;
    const char *text = ZelStringCStr(&out);
    for (ZelUint i = 0; i < ZelStringLength(&out); ++i) {
        h->hash ^= static_cast<unsigned char>(text[i]);
        h->hash *= 0x100000001b3ull;
    }
    ZelStringDestruct(&out);
    return true;
}

// One parse of the test stream schema's document, each stanza handed to the handler.
bool ParseStanzas(const std::string &doc, void *data, ZelXsdParserElementHandler handler)
{
    ZelXsdParser p;
    ZelXsdParserConstruct(&p, &ZelXsdTestStreamSchema, 0, Heap());
    ZelXsdParserSetUserData(&p, data);
    ZelXsdParserRegisterElementHandler(&p, "message", "urn:tesmo:test", handler);
    ZelXsdParserRegisterElementHandler(&p, "presence", "urn:tesmo:test", handler);
    ZelXmlBufferSource src;
    ZelXmlBufferSourceConstruct(&src, doc.data(), doc.size(), false);
    const bool ok = ZelXsdParserParse(&p, &src.base);
    ZelXsdParserDestruct(&p);
    return ok;
}

// The label: the hash of the document's stanzas, read once before the timed runs.
std::string StanzasHash(const std::string &doc)
{
    StanzaHash h;
    const bool ok = ParseStanzas(doc, &h, WriteBack) && h.written;
    char label[48];
    std::snprintf(label, sizeof label, ok ? "stanzas %016llx" : "stanzas failed", static_cast<unsigned long long>(h.hash));
    return label;
}

void SchemaParser(benchmark::State &state, const std::string &doc)
{
    state.SetLabel(StanzasHash(doc));
    Copies c;
    int64_t stanzas = 0;
    std::int64_t allocated = 0;
    double ours = 0, expat = 0;
    for (auto _ : state) {
        const std::int64_t before = allocations;
        auto t0 = Clock::now();
        bool ok = ParseStanzas(doc, &stanzas, Drop);
        auto t1 = Clock::now();
        allocated += allocations - before;
        ok = ExpatCopying(doc, &c, true) && ok;
        auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError("parse failed");
            break;
        }
        double mine = std::chrono::duration<double>(t1 - t0).count();
        ours += mine;
        expat += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(mine);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["allocs_per_stanza"] = stanzas > 0 ? static_cast<double>(allocated) / static_cast<double>(stanzas) : 0;
    state.counters["vs_expat"] = ours > 0 ? expat / ours : 0;
}

BENCHMARK_CAPTURE(Tokenizer, stream_1k, Small())->UseManualTime();
BENCHMARK_CAPTURE(Tokenizer, text_64k, Medium())->UseManualTime();
BENCHMARK_CAPTURE(Tokenizer, mixed_1m, Large())->UseManualTime();
BENCHMARK_CAPTURE(SchemaParser, stream_1k, Small())->UseManualTime();
BENCHMARK_CAPTURE(SchemaParser, text_64k, Medium())->UseManualTime();
BENCHMARK_CAPTURE(SchemaParser, mixed_1m, Large())->UseManualTime();

} // namespace
