// link: zel_xml zel_base
// Tokenises arbitrary bytes whole, again in pieces (the first input byte chooses the piece size)
// and again through a source of single bytes (the state machine without the scanning of runs),
// and checks that all three give the same events, result, error and position; that names stay within
// their limits, open elements within the depth limit, text deliveries within a chunk; and that
// the next run after the end starts a new document.
#include "Xml/ZelXmlParser.h"

#include <cstdio>
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Log {
    std::string events;
};

std::string Str(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

Log *Of(ZelXmlParser *p) { return static_cast<Log *>(ZelXmlParserGetOwner(p)); }

void Install(ZelXmlParser *p)
{
    ZelXmlParserSetStartElementHandler(p, [](ZelXmlParser *x, const ZelString *n) {
        CHECK(ZelStringLength(n) >= 1 && ZelStringLength(n) <= ZEL_XMLPARSER_MAX_NAME);
        CHECK(x->stackDepth <= ZEL_XMLPARSER_MAX_DEPTH);
        Of(x)->events += "<" + Str(n) + "\n";
        return true;
    });
    ZelXmlParserSetAttributeHandler(p, [](ZelXmlParser *x, const ZelString *n, const ZelString *v) {
        CHECK(ZelStringLength(n) <= ZEL_XMLPARSER_MAX_NAME);
        CHECK(ZelStringLength(v) <= ZEL_XMLPARSER_MAX_ATTRIBUTE_VALUE);
        Of(x)->events += "@" + Str(n) + "=" + Str(v) + "\n";
        return true;
    });
    ZelXmlParserSetEndOfStartElementHandler(p, [](ZelXmlParser *x, const ZelString *n) {
        Of(x)->events += ">" + Str(n) + "\n";
        return true;
    });
    ZelXmlParserSetEndElementHandler(p, [](ZelXmlParser *x, const ZelString *n) {
        Of(x)->events += "/" + Str(n) + "\n";
        return true;
    });
    ZelXmlParserSetCharacterDataHandler(p, [](ZelXmlParser *x, const ZelString *t) {
        CHECK(ZelStringLength(t) <= ZEL_XMLPARSER_TEXT_CHUNK);
        Of(x)->events += "T" + Str(t) + "\n";
        return true;
    });
}

struct Outcome {
    bool ok;
    std::string error;
    ZelUint line, column;
};

Outcome Run(ZelXmlParser *p, const uint8_t *data, size_t size, size_t piece)
{
    ZelXmlBufferSource src;
    size_t at = 0;
    bool ok = true;
    while (piece != 0 && size - at > piece && ok) {
        ZelXmlBufferSourceConstruct(&src, data + at, piece, false);
        ok = ZelXmlParserRun(p, &src.base);
        CHECK(!ok || src.position == piece);
        at += piece;
    }
    if (ok) {
        ZelXmlBufferSourceConstruct(&src, data + at, size - at, true);
        ok = ZelXmlParserRun(p, &src.base);
    }
    return {ok, Str(ZelXmlParserGetError(p)), ZelXmlParserGetLine(p), ZelXmlParserGetColumn(p)};
}

// The same through a source that has no runs: one get-byte call per byte.
Outcome RunBytes(ZelXmlParser *p, const uint8_t *data, size_t size)
{
    struct Bytes {
        ZelXmlByteSource base;
        const uint8_t *data;
        size_t size, at;
    } src{{}, data, size, 0};
    ZelXmlByteSourceConstruct(&src.base, [](ZelXmlByteSource *s, ZelUint8 *byte) {
        auto *b = reinterpret_cast<Bytes *>(s);
        if (b->at == b->size) return ZEL_XMLBYTESOURCE_END;
        *byte = b->data[b->at++];
        return ZEL_XMLBYTESOURCE_BYTE;
    }, nullptr);
    bool ok = ZelXmlParserRun(p, &src.base);
    return {ok, Str(ZelXmlParserGetError(p)), ZelXmlParserGetLine(p), ZelXmlParserGetColumn(p)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    size_t piece = data[0] % 17;
    ++data;
    --size;
    Log whole, split, single;
    ZelXmlParser a, b, c;
    CHECK(ZelXmlParserConstruct(&a, 4, &whole, ZelFuzzHeap()) != nullptr);
    CHECK(ZelXmlParserConstruct(&b, 4, &split, ZelFuzzHeap()) != nullptr);
    CHECK(ZelXmlParserConstruct(&c, 4, &single, ZelFuzzHeap()) != nullptr);
    Install(&a);
    Install(&b);
    Install(&c);
    Outcome x = Run(&a, data, size, 0);
    Outcome y = Run(&b, data, size, piece);
    Outcome z = RunBytes(&c, data, size);
    CHECK(x.ok == y.ok && x.ok == z.ok);
    CHECK(x.error == y.error && x.error == z.error);
    CHECK(x.line == y.line && x.column == y.column);
    CHECK(x.line == z.line && x.column == z.column);
    CHECK(whole.events == split.events);
    CHECK(whole.events == single.events);
    CHECK(x.ok == x.error.empty());
    // The next run starts afresh.
    whole.events.clear();
    static const char kDoc[] = "<a b='c'>d</a>";
    ZelXmlBufferSource src;
    ZelXmlBufferSourceConstruct(&src, kDoc, sizeof kDoc - 1, true);
    CHECK(ZelXmlParserRun(&a, &src.base));
    CHECK(whole.events == "T\n<a\n@b=c\n>a\nTd\n/a\n");
    ZelXmlParserDestruct(&a);
    ZelXmlParserDestruct(&b);
    ZelXmlParserDestruct(&c);
    return 0;
}
