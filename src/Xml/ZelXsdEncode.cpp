/*
 * Appends XML elements to a caller's output string, one writer per value type. A single-value
 * writer goes through Element, which writes the start tag, runs a body that appends the text, then
 * writes the end tag; the vector writers loop over the single ones. A false result travels
 * straight back up and nothing is rolled back, so after a failure the output may end in the middle
 * of an element. Text passes through one escaping loop, and namespace values get a second pass for
 * whitespace. Raw XML skips escaping and is either copied as it is or tokenised first. The writers
 * share no state; the one global is a setting that is merely stored and returned here.
 */
#include "Xml/ZelXsdEncode.h"


#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Utils/ZelBase64.h"
#include "Xml/ZelXmlParser.h"
#include "Xml/ZelXsd.h"
#include "Xml/ZelXsdNumberInternal.h"

namespace {

// NULL and "" mean the same to the tag functions, so callers may pass either for an absent name,
// prefix or namespace.
inline bool Empty(const char *s) { return s == nullptr || *s == '\0'; }

// Atomic so that one thread may set it while others read it. None of the writers below consults
// it.
std::atomic<bool> gLocalNameElementsInSchemaNamespace{false};

inline bool Append(ZelString *out, const char *s) { return ZelStringAppendCStr(out, s) != nullptr; }

// Bytes that XML 1.0 does not allow anywhere in a document.
inline bool Forbidden(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Runs the body between the two tags and stops at the first failure. With an empty name both tag
// calls succeed without writing, so the body's text stands alone: a Uint of 7 gives "7" instead of
// "<x>7</x>". The body runs before this returns, so lambdas may capture the caller's locals by
// reference.
template <class Body>
bool Element(const char *name, const char *prefix, const char *ns, ZelString *out, Body body)
{
    if (!ZelXsdEncodeStartTag(name, prefix, ns, out)) return false;
    if (!body()) return false;
    return ZelXsdEncodeEndTag(name, prefix, out);
}

// The format has to fit T exactly, since the dereferenced value is handed to a printf-style call.
// Callers with narrower or platform-dependent types first copy the value into an int, unsigned or
// long long.
template <class T>
bool Number(const T *value, const char *format, const char *name, const char *prefix, const char *ns, ZelString *out)
{
    return Element(name, prefix, ns, out, [&] { return ZelStringAppendFormatted(out, format, *value) != nullptr; });
}

} // namespace

extern "C" {

// Leaves the tag open so that a caller can append attributes before adding the '>' itself.
ZelBool ZelXsdEncodeStartTagBegin(const char *name, const char *prefix, const char *ns, ZelString *out)
{
    if (Empty(name)) return true;
    if (ZelStringAppendChar(out, '<') == nullptr) return false;
    if (!Empty(prefix) && !Empty(ns)) {
        if (!Append(out, prefix) || ZelStringAppendChar(out, ':') == nullptr) return false;
    }
    if (!Append(out, name)) return false;
    if (!Empty(ns)) {
        if (!Append(out, " xmlns")) return false;
        if (!Empty(prefix) && (ZelStringAppendChar(out, ':') == nullptr || !Append(out, prefix))) return false;
        if (!Append(out, "=\"")) return false;
        // Marks where the namespace value begins, so that the whitespace pass rewrites this value
        // alone and leaves the markup already in the output untouched.
        const ZelUint from = ZelStringLength(out);
        if (ZelXsdAppendEscapedCStrLen(ns, static_cast<ZelUint>(std::strlen(ns)), out) == nullptr ||
            !ZelXsdEscapeAttributeTail(out, from) || ZelStringAppendChar(out, '"') == nullptr)
            return false;
    }
    return true;
}

ZelBool ZelXsdEncodeStartTag(const char *name, const char *prefix, const char *ns, ZelString *out)
{
    // Begin also reports success for an empty name, so without this test a lone '>' would be
    // appended.
    if (Empty(name)) return true;
    return ZelXsdEncodeStartTagBegin(name, prefix, ns, out) && ZelStringAppendChar(out, '>') != nullptr;
}

ZelBool ZelXsdEncodeEndTag(const char *name, const char *prefix, ZelString *out)
{
    if (Empty(name)) return true;
    if (!Append(out, "</")) return false;
    if (!Empty(prefix) && (!Append(out, prefix) || ZelStringAppendChar(out, ':') == nullptr)) return false;
    return Append(out, name) && ZelStringAppendChar(out, '>') != nullptr;
}

// Copies the text in runs: ordinary characters are only stepped over, and when one needs an entity
// the run before it is appended, then the entity, and the next run starts behind it. For "a&b"
// that appends "a", "&amp;" and, after the loop, "b". Length decides where the text ends, so a
// zero byte inside it counts as a forbidden character and not as the end.
ZelString *ZelXsdAppendEscapedCStrLen(const char *text, ZelUint length, ZelString *out)
{
    ZelUint from = 0; // start of the run not yet copied
    for (ZelUint i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        const char *entity;
        if (c == '"') {
            entity = "&quot;";
        } else if (c == '&') {
            entity = "&amp;";
        } else if (c == '<') {
            // A '>' is escaped only after "]]", because XML forbids the sequence "]]>" in
            // character data. In "z]]]>" the two characters before it are brackets, so it becomes
            // "z]]]&gt;", while the '>' in "y]>" stays.
            entity = "&lt;";
        } else if (c == '>' && i >= 2 && text[i - 1] == ']' && text[i - 2] == ']') {
            entity = "&gt;";
        } else if (c == '\r') {
            // A reader turns a carriage return into a line feed unless it comes as a reference.
            entity = "&#13;";
        } else if (Forbidden(c)) {
            // The run before the bad character is still written, so "ok\x01no" leaves "ok". The
            // result of this append does not matter, as the call fails either way.
            if (i > from) ZelStringAppendCStrLen(out, text + from, i - from);
            return nullptr;
        } else {
            continue;
        }
        if (i > from && ZelStringAppendCStrLen(out, text + from, i - from) == nullptr) return nullptr;
        if (ZelStringAppendCStr(out, entity) == nullptr) return nullptr;
        from = i + 1;
    }
    if (length > from && ZelStringAppendCStrLen(out, text + from, length - from) == nullptr) return nullptr;
    return out;
}

// Works on a value that is already in the output. With ` a="a\tb` and from = 4, the tail "a\tb" is
// copied out and erased, then "a", "&#9;" and "b" are appended. Text that came through the
// escaping loop has its carriage returns replaced already, so only tabs and line feeds are left to
// find.
ZelBool ZelXsdEscapeAttributeTail(ZelString *out, ZelUint from)
{
    const ZelUint length = ZelStringLength(out);
    ZelUint specials = 0;
    // Looking first means that a value without such whitespace costs no scratch string.
    for (ZelUint i = from; i < length; ++i) {
        const char c = ZelStringCStr(out)[i];
        specials += c == '\t' || c == '\n' || c == '\r';
    }
    if (specials == 0) return true;
    // The tail moves to a scratch string and comes back with the references in place.
    ZelString tail;
    if (ZelStringConstructSubstring(&tail, out, from, ZEL_NPOS, out->allocator) == nullptr) return false;
    // From here on a failure must not return early: the scratch string has to be destroyed below,
    // so errors are carried in ok, which also ends the loop.
    bool ok = ZelStringEraseN(out, from, ZEL_NPOS) != nullptr;
    const char *t = ZelStringCStr(&tail);
    ZelUint run = 0;
    for (ZelUint i = 0; ok && i < ZelStringLength(&tail); ++i) {
        const char c = t[i];
        const char *ref = c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : c == '\r' ? "&#13;" : nullptr;
        if (ref == nullptr) continue;
        // When two special characters are adjacent, i equals run and there is nothing to copy
        // between them.
        ok = (i == run || ZelStringAppendCStrLen(out, t + run, i - run) != nullptr) && Append(out, ref);
        run = i + 1;
    }
    if (ok && ZelStringLength(&tail) > run) ok = ZelStringAppendCStrLen(out, t + run, ZelStringLength(&tail) - run) != nullptr;
    ZelStringDestruct(&tail);
    return ok;
}

ZelString *ZelXsdAppendEscaped(const ZelString *text, ZelString *out)
{
    return ZelXsdAppendEscapedCStrLen(ZelStringCStr(text), ZelStringLength(text), out);
}

// Neither escapes nor checks the value, so the caller answers for its being valid XML at this
// place.
ZelBool ZelXsdEncodeRawString(const ZelString *value, const char *name, const char *prefix, const char *ns,
                              const char *, ZelUint32, ZelString *out)
{
    return Element(name, prefix, ns, out, [&] { return ZelStringAppend(out, value) != nullptr; });
}

namespace {

// The content is tokenised between the start and end tags of a wrapper: an end tag that would
// close the wrapper before its own end (content that closes what it did not open) is refused.
struct WellFormedCheck {
    // Counts open elements including the wrapper: 1 directly inside it, 2 inside a child such as
    // "<b>".
    ZelUint32 depth = 0;
    // Set just before the wrapper's own end tag is fed; until then an end tag at depth 1 comes
    // from the content.
    bool closing = false;
};

ZelBool WellFormedStart(ZelXmlParser *parser, const ZelString *)
{
    ++static_cast<WellFormedCheck *>(parser->owner)->depth;
    return true;
}

ZelBool WellFormedEnd(ZelXmlParser *parser, const ZelString *)
{
    auto *check = static_cast<WellFormedCheck *>(parser->owner);
    // For content such as "</w><w>" the depth would be back at 1 afterwards, so comparing depths
    // at the end could not detect it. It has to be refused at the moment the end tag arrives.
    if (check->depth == 1 && !check->closing) return false;
    --check->depth;
    return true;
}

// Feeds one parser three pieces in turn: the opening tag, the content and the closing tag. The
// parser and the check keep their state between the runs, so the order is fixed. The output string
// is not involved.
bool WellFormedContent(const ZelString *value, ZelAllocator *allocator)
{
    WellFormedCheck check;
    ZelXmlParser parser;
    if (ZelXmlParserConstruct(&parser, 1, &check, allocator) == nullptr) return false;
    ZelXmlParserSetStartElementHandler(&parser, WellFormedStart);
    ZelXmlParserSetEndElementHandler(&parser, WellFormedEnd);
    static const char kOpen[] = "<w>";
    static const char kClose[] = "</w>";
    ZelXmlBufferSource source;
    ZelXmlBufferSourceConstruct(&source, kOpen, sizeof kOpen - 1, false);
    bool ok = ZelXmlParserRun(&parser, &source.base);
    if (ok) {
        ZelXmlBufferSourceFeed(&source, ZelStringCStr(value), ZelStringLength(value), false);
        // A depth other than 1 means the content left an element open, as "<b>" does with depth 2.
        ok = ZelXmlParserRun(&parser, &source.base) && check.depth == 1;
    }
    if (ok) {
        // Must come before the closing tag is parsed, or WellFormedEnd would refuse it too.
        check.closing = true;
        ZelXmlBufferSourceFeed(&source, kClose, sizeof kClose - 1, true);
        // Depth 0 proves that the closing tag was read as a tag. Content ending in an unfinished
        // "<!--" would swallow it as part of the comment.
        ok = ZelXmlParserRun(&parser, &source.base) && check.depth == 0;
    }
    ZelXmlParserDestruct(&parser);
    return ok;
}

} // namespace

ZelBool ZelXsdEncodeWellFormedRawString(const ZelString *value, const char *name, const char *prefix, const char *ns,
                                        const char *nsInScope, ZelUint32 flag, ZelString *out)
{
    // The check comes before any writing, so refused content leaves the output as it was, without
    // even a start tag.
    if (!WellFormedContent(value, out->allocator)) return false;
    return ZelXsdEncodeRawString(value, name, prefix, ns, nsInScope, flag, out);
}

ZelBool ZelXsdEncodeString(const ZelString *value, const char *name, const char *prefix, const char *ns, const char *,
                           ZelUint32, ZelString *out)
{
    return Element(name, prefix, ns, out, [&] { return ZelXsdAppendEscaped(value, out) != nullptr; });
}

ZelBool ZelXsdEncodeRawStringVector(const ZelVector_ZelString *value, const char *name, const char *prefix,
                                    const char *ns, const char *nsInScope, ZelUint32 flag, ZelString *out)
{
    // Each item becomes an element of its own with its own namespace declaration. An empty vector
    // writes nothing and succeeds, and a failing item leaves the earlier ones in the output.
    for (const ZelString *s = value->begin; s != value->end; ++s)
        if (!ZelXsdEncodeRawString(s, name, prefix, ns, nsInScope, flag, out)) return false;
    return true;
}

ZelBool ZelXsdEncodeStringVector(const ZelVector_ZelString *value, const char *name, const char *prefix, const char *ns,
                                 const char *nsInScope, ZelUint32 flag, ZelString *out)
{
    for (const ZelString *s = value->begin; s != value->end; ++s)
        if (!ZelXsdEncodeString(s, name, prefix, ns, nsInScope, flag, out)) return false;
    return true;
}

ZelBool ZelXsdEncodeInt(const ZelInt *value, const char *name, const char *prefix, const char *ns, const char *,
                        ZelUint32, ZelString *out)
{
    return Number(value, "%d", name, prefix, ns, out);
}

ZelBool ZelXsdEncodeUint(const ZelUint *value, const char *name, const char *prefix, const char *ns, const char *,
                         ZelUint32, ZelString *out)
{
    return Number(value, "%u", name, prefix, ns, out);
}

ZelBool ZelXsdEncodeUintVector(const ZelVector_ZelUint *value, const char *name, const char *prefix, const char *ns,
                               const char *nsInScope, ZelUint32 flag, ZelString *out)
{
    for (const ZelUint *u = value->begin; u != value->end; ++u)
        if (!ZelXsdEncodeUint(u, name, prefix, ns, nsInScope, flag, out)) return false;
    return true;
}

ZelBool ZelXsdEncodeInt8(const ZelInt8 *value, const char *name, const char *prefix, const char *ns, const char *,
                         ZelUint32, ZelString *out)
{
    int v = *value;
    return Number(&v, "%d", name, prefix, ns, out);
}

ZelBool ZelXsdEncodeUint8(const ZelUint8 *value, const char *name, const char *prefix, const char *ns, const char *,
                          ZelUint32, ZelString *out)
{
    unsigned v = *value;
    return Number(&v, "%u", name, prefix, ns, out);
}

ZelBool ZelXsdEncodeUint16(const ZelUint16 *value, const char *name, const char *prefix, const char *ns, const char *,
                           ZelUint32, ZelString *out)
{
    unsigned v = *value;
    return Number(&v, "%u", name, prefix, ns, out);
}

ZelBool ZelXsdEncodeInt64(const ZelInt64 *value, const char *name, const char *prefix, const char *ns, const char *,
                          ZelUint32, ZelString *out)
{
    // ZelInt64 may be long on some platforms, while "%lld" takes a long long.
    long long v = *value;
    return Number(&v, "%lld", name, prefix, ns, out);
}

ZelBool ZelXsdEncodeUint64(const ZelUint64 *value, const char *name, const char *prefix, const char *ns, const char *,
                           ZelUint32, ZelString *out)
{
    unsigned long long v = *value;
    return Number(&v, "%llu", name, prefix, ns, out);
}

ZelBool ZelXsdEncodeFloat64(const ZelFloat64 *value, const char *name, const char *prefix, const char *ns, const char *,
                            ZelUint32, ZelString *out)
{
    // With "%f" the value gets six decimals, so 1.5 becomes "1.500000" and finer digits are lost.
    return Element(name, prefix, ns, out, [&] { return ZelXsdAppendDouble(out, "%f", *value) != nullptr; });
}

ZelBool ZelXsdEncodeBool(const ZelBool *value, const char *name, const char *prefix, const char *ns, const char *,
                         ZelUint32, ZelString *out)
{
    return Element(name, prefix, ns, out, [&] { return Append(out, *value ? "true" : "false"); });
}

ZelBool ZelXsdEncodeDataBuffer(const ZelDataBuffer *value, const char *name, const char *prefix, const char *ns,
                               const char *, ZelUint32, ZelString *out)
{
    ZelSizeT length = ZelDataBufferGetLength(value);
    ZelSizeT size = ZEL_BASE64_ENCODED_SIZE(length);
    // Allocated before the start tag, so that a refused allocation leaves the output unchanged.
    // Four bytes of data need 4 x 2 + 1 = 9 bytes.
    char *scratch = static_cast<char *>(ZelAllocatorAllocate(out->allocator, size));
    if (scratch == nullptr) return false;
    ZelSizeT written = length == 0 ? 0 : ZelBase64Encode(ZelDataBufferGetDataConst(value), length, scratch, false);
    // The bound keeps the cast to ZelUint below from cutting the length. The scratch buffer is
    // released on failure as well, and with the same size it was allocated with.
    bool ok = written < 0xFFFFFFFFu && Element(name, prefix, ns, out, [&] {
        return ZelStringAppendCStrLen(out, scratch, static_cast<ZelUint>(written)) != nullptr;
    });
    ZelAllocatorDeallocate(out->allocator, scratch, size);
    return ok;
}

void ZelXsdSetLocalNameElementsInSchemaNamespace(ZelBool inSchemaNamespace)
{
    // Relaxed order is enough because the flag announces no other data; it does not order other
    // writes between threads.
    gLocalNameElementsInSchemaNamespace.store(inSchemaNamespace != 0, std::memory_order_relaxed);
}

ZelBool ZelXsdGetLocalNameElementsInSchemaNamespace(void)
{
    return gLocalNameElementsInSchemaNamespace.load(std::memory_order_relaxed);
}

} // extern "C"
