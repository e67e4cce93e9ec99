// link: zel_xsdtest zel_xml zel_base
// Feeds arbitrary bytes to the schema-driven parser on the test schema: as the stanzas of an
// open stream, in pieces chosen by the first byte, with element handlers that keep or drop the
// values; and as one whole document. Nothing may crash, leak or read out of bounds; a stream
// keeps nothing of completed stanzas; after a reset the parser reads a fresh stream. Both are read
// twice, with the parser's short paths for sequence members and choice alternatives and through
// its rules alone: the stanzas written back, their counts, the parser's state and the document
// written back must be the same.
#include "Xml/ZelXsdParser.h"
#include "Xml/ZelXsdParserInternal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Xsd/ZelXsdTestXsd.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

struct Counts {
    int messages = 0;
    int presences = 0;
    bool keep = false;
    std::string written; // every message, written back
};

ZelBool OnMessage(ZelXsdParser *, const char *, const char *, const char *, void *value, ZelBool *keep, void *data)
{
    auto *c = static_cast<Counts *>(data);
    auto *m = static_cast<ZelXsdTestMessageType *>(value);
    CHECK(ZelXsdTestMessageTypeGetImpl_(m) != nullptr);
    ZelString out;
    ZelStringConstructDefault(&out, ZelFuzzHeap());
    if (ZelXsdTestMessageTypeEncode(m, "message", "", "", "urn:tesmo:test", 0, &out))
        c->written.append(ZelStringCStr(&out), ZelStringLength(&out));
    else
        c->written += "(not written)";
    ZelStringDestruct(&out);
    ++c->messages;
    *keep = c->keep;
    return true;
}

ZelBool OnPresence(ZelXsdParser *, const char *, const char *, const char *, void *, ZelBool *, void *data)
{
    ++static_cast<Counts *>(data)->presences;
    return true;
}

bool Feed(ZelXsdParser *p, const char *bytes, size_t n)
{
    ZelXmlBufferSource src;
    ZelXmlBufferSourceConstruct(&src, bytes, n, false);
    return ZelXsdParserParse(p, &src.base);
}

// The stream's part: what the handlers saw, and the parser's state at the end.
struct StreamRead {
    Counts counts;
    ZelUint32 state = 0;
};

StreamRead ReadStream(const uint8_t *data, size_t size)
{
    StreamRead r;
    size_t piece = 1 + data[0] % 13;
    const char *text = reinterpret_cast<const char *>(data + 1);
    size_t n = size - 1;
    ZelAllocator *heap = ZelFuzzHeap();

    Counts &counts = r.counts;
    counts.keep = (data[0] & 0x80) != 0;
    ZelXsdParser p;
    CHECK(ZelXsdParserConstruct(&p, &ZelXsdTestStreamSchema, (data[0] & 0x40) ? ZEL_XSDPARSERFLAG_TreatSeqAsAll : 0,
                                heap) != nullptr);
    ZelXsdParserSetUserData(&p, &counts);
    ZelXsdParserSetNonStrict(&p, (data[0] & 0x20) != 0);
    CHECK(ZelXsdParserRegisterElementHandler(&p, "message", "urn:tesmo:test", OnMessage));
    CHECK(ZelXsdParserRegisterElementHandler(&p, "presence", "urn:tesmo:test", OnPresence));
    static const char kOpen[] = "<stream xmlns='urn:tesmo:test' to='x'>";
    CHECK(Feed(&p, kOpen, sizeof kOpen - 1));
    for (size_t at = 0; at < n; at += piece) {
        size_t len = n - at < piece ? n - at : piece;
        if (!Feed(&p, text + at, len)) break;
    }
    // After a reset the same parser reads a fresh stream.
    ZelXsdParserReset(&p);
    int before = counts.messages;
    static const char kFresh[] = "<stream xmlns='urn:tesmo:test'><message><body>b</body></message>";
    CHECK(Feed(&p, kFresh, sizeof kFresh - 1));
    CHECK(counts.messages == before + 1);
    r.state = p.state;
    ZelXsdParserDestruct(&p);
    return r;
}

// The same bytes as one document, written back ("(refused)" when it does not parse).
std::string ReadDocument(const char *text, size_t n)
{
    ZelAllocator *heap = ZelFuzzHeap();
    void *doc = ZelXsdParseBuffer(text, n, &ZelXsdTestDocSchema, heap);
    if (doc == nullptr) return "(refused)";
    ZelString out;
    ZelStringConstructDefault(&out, heap);
    const bool written = ZelXsdTestDocEncodeRoot(static_cast<ZelXsdTestDocType *>(doc), 0, &out);
    std::string s = written ? std::string(ZelStringCStr(&out), ZelStringLength(&out)) : "(not written)";
    ZelStringDestruct(&out);
    ZelXsdTestDocElementParticle.destroy(doc, heap);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;
    zel::xsdparser::SetDirectMembers(false);
    const StreamRead byRules = ReadStream(data, size);
    const std::string docByRules = ReadDocument(text, n);
    zel::xsdparser::SetDirectMembers(true);
    const StreamRead direct = ReadStream(data, size);
    CHECK(direct.counts.messages == byRules.counts.messages);
    CHECK(direct.counts.presences == byRules.counts.presences);
    CHECK(direct.counts.written == byRules.counts.written);
    CHECK(direct.state == byRules.state);
    CHECK(ReadDocument(text, n) == docByRules);
    return 0;
}
