// link: zel_xsdtest zel_xml zel_base
// Feeds arbitrary bytes to the schema-driven parser on the test schema: as the stanzas of an
// open stream, in pieces chosen by the first byte, with element handlers that keep or drop the
// values; and as one whole document. Nothing may crash, leak or read out of bounds; a stream
// keeps nothing of completed stanzas; after a reset the parser reads a fresh stream.
#include "Xml/ZelXsdParser.h"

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
};

ZelBool OnMessage(ZelXsdParser *, const char *, const char *, const char *, void *value, ZelBool *keep, void *data)
{
    auto *c = static_cast<Counts *>(data);
    auto *m = static_cast<ZelXsdTestMessageType *>(value);
    CHECK(ZelXsdTestMessageTypeGetImpl_(m) != nullptr);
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    size_t piece = 1 + data[0] % 13;
    const char *text = reinterpret_cast<const char *>(data + 1);
    size_t n = size - 1;
    ZelAllocator *heap = ZelFuzzHeap();

    Counts counts;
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
    ZelXsdParserDestruct(&p);

    // The same bytes as one document.
    void *doc = ZelXsdParseBuffer(text, n, &ZelXsdTestDocSchema, heap);
    if (doc != nullptr) {
        ZelString out;
        ZelStringConstructDefault(&out, heap);
        ZelXsdTestDocEncodeRoot(static_cast<ZelXsdTestDocType *>(doc), 0, &out);
        ZelStringDestruct(&out);
        ZelXsdTestDocElementParticle.destroy(doc, heap);
    }
    return 0;
}
