/*
 * Splits URI text into scheme, user, host, port, parameters, path segments, query and fragment,
 * and writes those parts back as text. Parsing cuts a private copy at the delimiters first and
 * percent-decodes the pieces afterwards, so an encoded delimiter stays data inside its piece. Each
 * constructed URI keeps its unescaped text beside its parts, and code that changes the parts has
 * to renew that text. The host-and-port string is made on first request and kept under a validity
 * flag. Objects live in storage given by the caller, memory failures come back as null, false or
 * 0, and a constructor that fails undoes what it had built.
 */
#include "Utils/ZelUri.h"

#include <cstring>

#include "Utils/ZelElementTraits.h"
#include "Utils/ZelNumberParse.h"
#include "Utils/ZelText.h"
#include "Utils/ZelTokenizer.h"
#include "Utils/ZelUriInternal.h"
#include "Utils/ZelVectorImpl.h"

namespace {

// ---- element operations of the module's vector instances ----

struct UriParamTraits {
    using Type = ZelUriParam;
    // The slot is raw storage: on success both strings are constructed, on failure neither is, so
    // a failed slot must not be destroyed.
    static bool Copy(ZelUriParam *slot, const ZelUriParam *src)
    {
        if (ZelStringConstructCopy(&slot->name, &src->name) == nullptr) return false;
        if (ZelStringConstructCopy(&slot->value, &src->value) == nullptr) {
            // The name is already built here and nobody else would release it once false is
            // returned.
            ZelStringDestruct(&slot->name);
            return false;
        }
        return true;
    }
    // Works on an element that is already constructed. If the value fails after the name was taken
    // over, the element holds the new name with the old value; it can still be destroyed.
    static bool Assign(ZelUriParam *x, const ZelUriParam *src)
    {
        return ZelStringAssign(&x->name, &src->name) != nullptr && ZelStringAssign(&x->value, &src->value) != nullptr;
    }
    static void Destroy(ZelUriParam *x)
    {
        ZelStringDestruct(&x->value);
        ZelStringDestruct(&x->name);
    }
};

// Same contract as for parameters, one level deeper: a segment owns a vector of parameters, so
// copying it copies the whole list, and a failure there has to release the name built before it.
struct UriPathTraits {
    using Type = ZelUriPath;
    static bool Copy(ZelUriPath *slot, const ZelUriPath *src)
    {
        if (ZelStringConstructCopy(&slot->name, &src->name) == nullptr) return false;
        if (ZelVector_ZelUriParamConstructCopy(&slot->params, &src->params) == nullptr) {
            ZelStringDestruct(&slot->name);
            return false;
        }
        slot->allocator = src->allocator;
        return true;
    }
    // Stops at the first failure, which can leave the new name beside the old parameters.
    static bool Assign(ZelUriPath *x, const ZelUriPath *src)
    {
        if (ZelStringAssign(&x->name, &src->name) == nullptr) return false;
        if (ZelVector_ZelUriParamAssign(&x->params, &src->params) == nullptr) return false;
        x->allocator = src->allocator;
        return true;
    }
    static void Destroy(ZelUriPath *x)
    {
        ZelVector_ZelUriParamDestruct(&x->params);
        ZelStringDestruct(&x->name);
    }
};

// Forwards to the public functions, so a vector of URIs follows their rules for failure and
// cleanup.
struct UriTraits {
    using Type = ZelUri;
    static bool Copy(ZelUri *slot, const ZelUri *src) { return ZelUriConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelUri *x, const ZelUri *src) { return ZelUriAssign(x, src) != nullptr; }
    static void Destroy(ZelUri *x) { ZelUriDestruct(x); }
};

// ---- small helpers ----

bool AppendCStr(ZelString *out, const char *s) { return ZelStringAppendCStr(out, s) != nullptr; }
bool AppendChar(ZelString *out, char c) { return ZelStringAppendChar(out, c) != nullptr; }
bool Empty(const ZelString *s) { return ZelStringLength(s) == 0; }

using zel::text::HexValue;

// The unreserved set of RFC 3986, tested by plain ranges so that the result doesn't depend on the
// locale. Bytes from 0x80 up fall outside and get encoded.
constexpr bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Appends the bytes of s, percent-encoding all but the unreserved ones (and those in `keep`).
bool AppendPart(ZelString *out, const ZelString *s, bool escape, const char *keep = "")
{
    // Without escaping the bytes go out exactly as stored, including any delimiter that decoding
    // produced.
    if (!escape) return ZelStringAppend(out, s) != nullptr;
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char *p = ZelStringCStr(s);
    const ZelUint n = ZelStringLength(s);
    ZelUint run = 0; // start of the pending run of bytes written as they are
    for (ZelUint i = 0; i < n; ++i) {
        // Plain char may be signed; as unsigned, byte 0xC3 gives the table indexes 12 and 3 and is
        // written as "%C3", where a negative value would index outside the table.
        const auto c = static_cast<unsigned char>(p[i]);
        // The test for 0 is needed because strchr also finds the terminator: without it a zero
        // byte would count as a kept character and go out unencoded.
        if (IsUnreserved(c) || (c != 0 && std::strchr(keep, c) != nullptr)) continue;
        // Flushes the untouched bytes before the one to encode. For "a b" the run "a" is written
        // at i = 1, then "%20", and run moves to 2; the final return writes the remaining "b".
        if (i > run && ZelStringAppendCStrLen(out, p + run, i - run) == nullptr) return false;
        const char enc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
        if (ZelStringAppendCStrLen(out, enc, 3) == nullptr) return false;
        run = i + 1;
    }
    return n <= run || ZelStringAppendCStrLen(out, p + run, n - run) != nullptr;
}

// An IP literal (RFC 3986) is written inside brackets; a host holds a ':' only then.
bool IsIpLiteral(const ZelString *host) { return std::memchr(ZelStringCStr(host), ':', ZelStringLength(host)) != nullptr; }

// A host is stored without its brackets, so they are put back here: "::1" becomes "[::1]". The
// colon is kept from escaping because it is part of the address.
bool AppendHost(ZelString *out, const ZelString *host, bool escape)
{
    if (!IsIpLiteral(host)) return AppendPart(out, host, escape);
    return AppendChar(out, '[') && AppendPart(out, host, escape, ":") && AppendChar(out, ']');
}

// Writes parameters in the ";name=value" form used after the authority and after a segment name.
// An empty value drops the '=', so "a" and "a=" both come out as ";a". The overload further down
// does the reverse and fills a vector from text.
bool AppendParams(ZelString *out, const ZelVector_ZelUriParam *params, bool escape)
{
    for (const ZelUriParam *p = params->begin; p != params->end; ++p) {
        if (!AppendChar(out, ';') || !AppendPart(out, &p->name, escape)) return false;
        if (!Empty(&p->value) && (!AppendChar(out, '=') || !AppendPart(out, &p->value, escape))) return false;
    }
    return true;
}

// The whole URI into out (cleared first); false when memory ran out.
bool UriDoToString(const ZelUri *uri, ZelString *out, bool escape)
{
    // Whatever out held is dropped, and after a failure it may hold only the beginning of the URI.
    ZelStringEraseN(out, 0, ZelStringLength(out));
    const bool hasHost = !Empty(&uri->host);
    if (!Empty(&uri->scheme) && (!AppendPart(out, &uri->scheme, escape) || !AppendChar(out, ':'))) return false;
    if (hasHost && !AppendCStr(out, "//")) return false;
    if (!Empty(&uri->user) && (!AppendPart(out, &uri->user, escape) || !AppendChar(out, '@'))) return false;
    if (!AppendHost(out, &uri->host, escape)) return false;
    // Port 0 stands for no port and is not written.
    if (uri->port != 0 && ZelStringAppendFormatted(out, ":%u", uri->port) == nullptr) return false;
    if (!AppendParams(out, &uri->params, escape)) return false;
    // Only the slash between authority and path is written here; the call below puts slashes
    // between segments but none before the first.
    if (hasHost && !ZelVector_ZelUriPathEmpty(&uri->pathSegments) && !AppendChar(out, '/')) return false;
    return UriAppendPathQueryFragment(uri, 0, out, escape);
}

// A working copy of a text that the tokenizer may write terminators into.
struct WorkText {
    ZelString s;
    bool ok;
    // The flag records whether the string was constructed; when it is false there is no text to
    // use and the destructor has nothing to release.
    WorkText(const char *text, ZelAllocator *allocator) : ok(ZelStringConstructCStr(&s, text, allocator) != nullptr) {}
    ~WorkText()
    {
        if (ok) ZelStringDestruct(&s);
    }
    // The empty string's shared text is never written: the tokenizer writes only over
    // delimiters, and an empty text has none.
    char *Data() { return const_cast<char *>(ZelStringCStr(&s)); }
    // The string is constructed and destroyed by hand, so a memberwise copy would have two objects
    // release the same one.
    WorkText(const WorkText &) = delete;
    WorkText &operator=(const WorkText &) = delete;
};

// A string made on the allocator holding the decoded text; false when memory ran out.
bool ConstructDecoded(ZelString *s, const char *text, ZelAllocator *allocator)
{
    // The string is raw storage on entry. It is constructed only if true is returned; a partly
    // decoded text is destroyed here, so callers clean up only what they built earlier.
    if (ZelStringConstructDefault(s, allocator) == nullptr) return false;
    if (UriPercentDecodeAppend(s, text)) return true;
    ZelStringDestruct(s);
    return false;
}

// Cuts a piece at its first '=' into a decoded pair and appends a copy of it to v; false when
// memory ran out. A pair lost for lack of memory must fail the whole parse: a URI missing one of
// its parameters (or, below, one of its path segments) names another resource.
bool AppendParam(ZelVector_ZelUriParam *v, char *piece, ZelAllocator *allocator)
{
    // The cut comes before decoding and only at the first '=': "a=b=c" gives name "a" and value
    // "b=c", while an encoded "%3D" in the name doesn't split it.
    char *eq = std::strchr(piece, '=');
    const char *value = "";
    if (eq != nullptr) {
        *eq = '\0';
        value = eq + 1;
    }
    ZelUriParam p;
    if (!ConstructDecoded(&p.name, piece, allocator)) return false;
    if (!ConstructDecoded(&p.value, value, allocator)) {
        ZelStringDestruct(&p.name);
        return false;
    }
    const bool pushed = ZelVector_ZelUriParamPushBack(v, &p);
    // The vector holds its own copy, so the local pair is released whether or not the push
    // succeeded.
    UriParamTraits::Destroy(&p);
    return pushed;
}

// Splits text at the separators and appends every piece as a parameter; false when memory ran
// out.
bool AppendParams(ZelVector_ZelUriParam *v, const char *text, const char *separators, ZelAllocator *allocator)
{
    // The pieces point into this copy, which therefore has to outlive the loop.
    WorkText work(text, allocator);
    if (!work.ok) return false;
    ZelTokenizer t;
    ZelTokenizerConstruct(&t, work.Data());
    while (char *piece = ZelTokenizerNext(&t, separators, true, false))
        if (!AppendParam(v, piece, allocator)) return false;
    return true;
}

// One segment parsed from text; *noPiece tells a text without any piece (only ';' and '&') from
// a failure for lack of memory.
ZelUriPath *ParseSegment(ZelUriPath *segment, const char *text, ZelAllocator *allocator, bool *noPiece)
{
    *noPiece = false;
    // The parameter vector is made before anything that can fail, so each failure path below has
    // to destroy it, and the name as well once that exists.
    ZelVector_ZelUriParamConstruct(&segment->params, allocator);
    WorkText work(text, allocator);
    if (!work.ok) {
        ZelVector_ZelUriParamDestruct(&segment->params);
        return nullptr;
    }
    ZelTokenizer t;
    ZelTokenizerConstruct(&t, work.Data());
    // The first piece is the segment's name and the later ones are its parameters: "v;x=1&y" gives
    // name "v", parameter x with value "1" and parameter y with an empty value.
    const char *first = ZelTokenizerNext(&t, ";&", true, false);
    *noPiece = first == nullptr;
    if (first == nullptr || !ConstructDecoded(&segment->name, first, allocator)) {
        ZelVector_ZelUriParamDestruct(&segment->params);
        return nullptr;
    }
    while (char *piece = ZelTokenizerNext(&t, ";&", true, false)) {
        if (!AppendParam(&segment->params, piece, allocator)) {
            ZelStringDestruct(&segment->name);
            ZelVector_ZelUriParamDestruct(&segment->params);
            return nullptr;
        }
    }
    segment->allocator = allocator;
    return segment;
}

// Returns nullptr both for a text without a name and for lack of memory; callers who must tell
// these apart use ParseSegment directly.
ZelUriPath *ZelUriPathConstructFromString(ZelUriPath *segment, const char *text, ZelAllocator *allocator)
{
    bool noPiece;
    return ParseSegment(segment, text, allocator, &noPiece);
}

// Splits the path at '/' and appends every segment; a piece without a name (only ';' and '&')
// is left out. False when memory ran out.
bool AppendSegments(ZelVector_ZelUriPath *v, const char *path, ZelAllocator *allocator)
{
    WorkText work(path, allocator);
    if (!work.ok) return false;
    ZelTokenizer t;
    ZelTokenizerConstruct(&t, work.Data());
    while (const char *piece = ZelTokenizerNext(&t, "/", true, false)) {
        ZelUriPath segment;
        bool noPiece;
        if (ParseSegment(&segment, piece, allocator, &noPiece) == nullptr) {
            // After a null result the segment is unconstructed, so neither branch may destroy it.
            if (noPiece) continue;
            return false;
        }
        const bool pushed = ZelVector_ZelUriPathPushBack(v, &segment);
        UriPathTraits::Destroy(&segment);
        if (!pushed) return false;
    }
    return true;
}

// Cutting a piece at its first c: the piece ends before c, and what follows is returned (the
// empty text when c is absent).
char *CutAt(char *piece, char c)
{
    char *at = std::strchr(piece, c);
    if (at == nullptr) return const_cast<char *>("");
    *at = '\0';
    return at + 1;
}

// Compares against decoded names in stored order, so the first of several equal names wins: in
// "a=1&a=2" the lookup of "a" finds "1".
const ZelUriParam *FindParam(const ZelVector_ZelUriParam *v, const char *name)
{
    for (const ZelUriParam *p = v->begin; p != v->end; ++p)
        if (ZelStringEqualCStr(&p->name, name)) return p;
    return nullptr;
}

} // namespace

// These instances take their element operations from the traits above. Segments contain parameter
// vectors themselves, which is why UriPathTraits calls functions of the ZelUriParam instance.
ZEL_VECTOR_DEFINE(ZelUriParam, UriParamTraits, "Utils/ZelUri")
ZEL_VECTOR_DEFINE(ZelUriPath, UriPathTraits, "Utils/ZelUri")
ZEL_VECTOR_DEFINE(ZelUri, UriTraits, "Utils/ZelUri")

extern "C" {

// Appends the decoded text: "a%2Fb+c" adds "a/b c", since 2 * 16 + 15 = 47 is '/' and a plus sign
// stands for a space. A '%' without two hex digits after it is copied as it is. On failure the
// scan still runs to the end, so out may hold text with gaps and has to be discarded.
ZelBool UriPercentDecodeAppend(ZelString *out, const char *text)
{
    bool ok = true;
    const char *run = text; // start of the pending run of bytes copied as they are
    const char *p = text;
    auto flush = [&](const char *upTo) {
        if (upTo > run && ZelStringAppendCStrLen(out, run, static_cast<ZelUint>(upTo - run)) == nullptr) ok = false;
    };
    while (*p != '\0') {
        // The order of the tests matters near the end of the text: the second digit is looked at
        // only after the first has proved to be a hex digit.
        if (*p == '%' && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
            flush(p);
            if (ZelStringAppendChar(out, static_cast<char>(HexValue(p[1]) * 16 + HexValue(p[2]))) == nullptr) ok = false;
            p += 3;
            run = p;
        } else if (*p == '+') {
            flush(p);
            if (ZelStringAppendChar(out, ' ') == nullptr) ok = false;
            run = ++p;
        } else {
            ++p;
        }
    }
    flush(p);
    return ok;
}

// Writes the segments from index first on, then query and fragment. With segments a, b, c and
// first = 1 the path part is "b/c"; a first at or past the end leaves only query and fragment.
ZelBool UriAppendPathQueryFragment(const ZelUri *uri, ZelSizeT first, ZelString *out, ZelBool escape)
{
    const ZelVector_ZelUriPath *segments = &uri->pathSegments;
    for (ZelSizeT i = first; i < ZelVector_ZelUriPathSize(segments); ++i) {
        const ZelUriPath *s = ZelVector_ZelUriPathAt(segments, i);
        if (i != first && !AppendChar(out, '/')) return false;
        if (!AppendPart(out, &s->name, escape) || !AppendParams(out, &s->params, escape)) return false;
    }
    const ZelVector_ZelUriParam *query = &uri->queryParams;
    for (const ZelUriParam *p = query->begin; p != query->end; ++p) {
        // Parameters are always joined by '&', even if they were parsed from a query separated by
        // ';': "a=1;b=2" comes back as "?a=1&b=2".
        if (!AppendChar(out, p == query->begin ? '?' : '&') || !AppendPart(out, &p->name, escape)) return false;
        if (!Empty(&p->value) && (!AppendChar(out, '=') || !AppendPart(out, &p->value, escape))) return false;
    }
    if (!Empty(&uri->fragment) && (!AppendChar(out, '#') || !AppendPart(out, &uri->fragment, escape))) return false;
    return true;
}

// Takes the route of the full constructor, so all strings, vectors and the text exist afterwards;
// like that one it can return nullptr.
ZelUri *ZelUriConstructDefault(ZelUri *uri, ZelAllocator *allocator)
{
    return ZelUriConstruct(uri, "", "", "", 0, "", "", "", "", allocator);
}

// The text arguments are expected still encoded: path, parameters and query are split first, then
// each piece is decoded once. After a nullptr result uri is raw storage again and must not be
// destructed.
ZelUri *ZelUriConstruct(ZelUri *uri, const char *scheme, const char *user, const char *host, ZelUint port,
                        const char *uriParams, const char *path, const char *query, const char *fragment,
                        ZelAllocator *allocator)
{
    // Built up in this order; on failure everything built so far is destroyed, newest first.
    int built = 0;
    auto fail = [&]() -> ZelUri * {
        if (built > 6) ZelStringDestruct(&uri->fragment);
        if (built > 5) ZelVector_ZelUriParamDestruct(&uri->queryParams);
        if (built > 5) ZelVector_ZelUriParamDestruct(&uri->params);
        if (built > 5) ZelVector_ZelUriPathDestruct(&uri->pathSegments);
        if (built > 3) ZelStringDestruct(&uri->hostPort);
        if (built > 2) ZelStringDestruct(&uri->host);
        if (built > 1) ZelStringDestruct(&uri->user);
        if (built > 0) ZelStringDestruct(&uri->scheme);
        return nullptr;
    };
    if (!ConstructDecoded(&uri->scheme, scheme, allocator)) return fail();
    built = 1;
    if (!ConstructDecoded(&uri->user, user, allocator)) return fail();
    built = 2;
    if (!ConstructDecoded(&uri->host, host, allocator)) return fail();
    built = 3;
    uri->port = port;
    if (ZelStringConstructDefault(&uri->hostPort, allocator) == nullptr) return fail();
    // An invalid host-and-port string has to be empty, because ZelUriGetHostPort appends to it.
    uri->hostPortValid = false;
    built = 4;
    ZelVector_ZelUriPathConstruct(&uri->pathSegments, allocator);
    ZelVector_ZelUriParamConstruct(&uri->params, allocator);
    ZelVector_ZelUriParamConstruct(&uri->queryParams, allocator);
    // The three vectors count as one step because nothing between them can fail; the tests for
    // more than 5 in fail() cover them together.
    built = 6;
    if (!AppendSegments(&uri->pathSegments, path, allocator) || !AppendParams(&uri->params, uriParams, "&;", allocator) ||
        !AppendParams(&uri->queryParams, query, "&;", allocator))
        return fail();
    if (!ConstructDecoded(&uri->fragment, fragment, allocator)) return fail();
    built = 7;
    // The text is not covered by the count, so if writing it fails it is destroyed separately
    // before fail() releases the rest.
    if (ZelStringConstructDefault(&uri->text, allocator) == nullptr) return fail();
    uri->allocator = allocator;
    if (!UriDoToString(uri, &uri->text, false)) {
        ZelStringDestruct(&uri->text);
        return fail();
    }
    return uri;
}

// Cuts a working copy in place; the pointers below all refer to that copy or to an empty literal.
// The order of the cuts decides which part a delimiter belongs to.
ZelUri *ZelUriConstructFromString(ZelUri *uri, const char *text, ZelAllocator *allocator)
{
    WorkText work(text, allocator);
    if (!work.ok) return nullptr;
    char *rest = work.Data();
    // The fragment goes first because it may contain '?': "x?q#y?z" has query "q" and fragment
    // "y?z". With both removed, a "://" inside either one can't be taken for the end of the
    // scheme.
    char *fragment = CutAt(rest, '#');
    char *query = CutAt(rest, '?');
    char *scheme = rest;
    char *authority = const_cast<char *>("");
    if (char *sep = std::strstr(rest, "://")) {
        *sep = '\0';
        authority = sep + 3;
    }
    char *user = const_cast<char *>("");
    char *host = const_cast<char *>("");
    char *portText = const_cast<char *>("");
    char *params = const_cast<char *>("");
    char *path = const_cast<char *>("");
    if (*authority != '\0') {
        // The path is cut before the parameters so that a ';' behind the first '/' stays with its
        // segment. From "h:80;p=1/a;q=2" the path is "a;q=2", the URI parameters are "p=1", and
        // "h:80" remains for host and port.
        path = CutAt(authority, '/');
        params = CutAt(authority, ';');
        char *afterAt = CutAt(authority, '@');
        if (*afterAt != '\0') {
            user = authority;
            host = afterAt;
        } else {
            host = authority;
        }
        // Brackets are looked for before the port, since the address contains colons itself:
        // "[::1]:8080" gives host "::1" and port text "8080", whereas a cut at the first ':' would
        // leave "[" as the host.
        char *close = host[0] == '[' ? std::strchr(host, ']') : nullptr;
        if (close != nullptr) {
            // An IP literal: the host is what the brackets hold, the port follows "]:".
            *close = '\0';
            if (close[1] == ':') portText = close + 2;
            ++host;
        } else {
            portText = CutAt(host, ':');
        }
        CutAt(user, ':'); // a password is never kept
    } else {
        // Without an authority the first colon ends the scheme: "mailto:a@b" gives scheme "mailto"
        // and path "a@b", and the '@' has no special meaning.
        path = CutAt(scheme, ':');
    }
    const ZelUint port = zel::StrToUint32(portText, nullptr);
    // The new URI stores decoded copies of the pieces, so the working copy may go away on return.
    return ZelUriConstruct(uri, scheme, user, host, port, params, path, query, fragment, allocator);
}

// Copies part by part onto the source's allocator. The text is copied rather than written anew,
// relying on the source's text matching its parts. After nullptr nothing is left constructed.
ZelUri *ZelUriConstructCopy(ZelUri *uri, const ZelUri *source)
{
    int built = 0;
    auto fail = [&]() -> ZelUri * {
        if (built > 9) ZelStringDestruct(&uri->fragment);
        if (built > 8) ZelVector_ZelUriParamDestruct(&uri->queryParams);
        if (built > 7) ZelVector_ZelUriParamDestruct(&uri->params);
        if (built > 6) ZelVector_ZelUriPathDestruct(&uri->pathSegments);
        if (built > 3) ZelStringDestruct(&uri->hostPort);
        if (built > 2) ZelStringDestruct(&uri->host);
        if (built > 1) ZelStringDestruct(&uri->user);
        if (built > 0) ZelStringDestruct(&uri->scheme);
        return nullptr;
    };
    if (ZelStringConstructCopy(&uri->scheme, &source->scheme) == nullptr) return fail();
    built = 1;
    if (ZelStringConstructCopy(&uri->user, &source->user) == nullptr) return fail();
    built = 2;
    if (ZelStringConstructCopy(&uri->host, &source->host) == nullptr) return fail();
    built = 3;
    uri->port = source->port;
    // A host-and-port string the source hasn't made yet isn't made here either; the copy starts
    // with an empty one and builds it on demand.
    const bool hostPortDone = source->hostPortValid ? ZelStringConstructCopy(&uri->hostPort, &source->hostPort) != nullptr
                                                    : ZelStringConstructDefault(&uri->hostPort, source->allocator) != nullptr;
    if (!hostPortDone) return fail();
    uri->hostPortValid = source->hostPortValid;
    // The count skips 4 and 5; what matters is that it exceeds 3, so fail() releases hostPort, and
    // stays below 7 until the segments exist.
    built = 6;
    if (ZelVector_ZelUriPathConstructCopy(&uri->pathSegments, &source->pathSegments) == nullptr) return fail();
    built = 7;
    if (ZelVector_ZelUriParamConstructCopy(&uri->params, &source->params) == nullptr) return fail();
    built = 8;
    if (ZelVector_ZelUriParamConstructCopy(&uri->queryParams, &source->queryParams) == nullptr) return fail();
    built = 9;
    if (ZelStringConstructCopy(&uri->fragment, &source->fragment) == nullptr) return fail();
    built = 10;
    if (ZelStringConstructCopy(&uri->text, &source->text) == nullptr) return fail();
    uri->allocator = source->allocator;
    return uri;
}

// Needs a constructed target, which keeps its own allocator. A nullptr result still leaves a URI
// that has to be destructed.
ZelUri *ZelUriAssign(ZelUri *uri, const ZelUri *source)
{
    if (uri == source) return uri;
    bool ok = ZelStringAssign(&uri->scheme, &source->scheme) != nullptr;
    // The assignment stands left of "&& ok" so that it runs even after an earlier part failed;
    // swapped, the short circuit would skip it.
    ok = ZelStringAssign(&uri->user, &source->user) != nullptr && ok;
    ok = ZelStringAssign(&uri->host, &source->host) != nullptr && ok;
    uri->port = source->port;
    if (source->hostPortValid && ZelStringAssign(&uri->hostPort, &source->hostPort) != nullptr) {
        uri->hostPortValid = true;
    } else {
        // This branch is reached for two reasons: the source has no host-and-port string, which is
        // no failure, or copying it failed, which is. Either way the old string belongs to the
        // previous host and is emptied.
        ok = ok && !source->hostPortValid;
        ZelStringEraseN(&uri->hostPort, 0, ZelStringLength(&uri->hostPort));
        uri->hostPortValid = false;
    }
    ok = ZelVector_ZelUriParamAssign(&uri->queryParams, &source->queryParams) != nullptr && ok;
    ok = ZelVector_ZelUriParamAssign(&uri->params, &source->params) != nullptr && ok;
    ok = ZelVector_ZelUriPathAssign(&uri->pathSegments, &source->pathSegments) != nullptr && ok;
    ok = ZelStringAssign(&uri->fragment, &source->fragment) != nullptr && ok;
    if (ok && ZelStringAssign(&uri->text, &source->text) != nullptr) return uri;
    // Some part could not be taken over: the URI holds a mix, and its text is rewritten from
    // what it holds so that text and parts still agree.
    UriDoToString(uri, &uri->text, false);
    return nullptr;
}

// Requires a completely constructed URI, since every owned member is released without a check.
void ZelUriDestruct(ZelUri *uri)
{
    ZelStringDestruct(&uri->scheme);
    ZelStringDestruct(&uri->user);
    ZelStringDestruct(&uri->host);
    ZelStringDestruct(&uri->hostPort);
    ZelVector_ZelUriPathDestruct(&uri->pathSegments);
    ZelVector_ZelUriParamDestruct(&uri->params);
    ZelVector_ZelUriParamDestruct(&uri->queryParams);
    ZelStringDestruct(&uri->fragment);
    ZelStringDestruct(&uri->text);
}

ZelSizeT ZelUriGetNumPathSegments(const ZelUri *uri) { return ZelVector_ZelUriPathSize(&uri->pathSegments); }

// The result points into the URI and must not be kept beyond changes to its path. An index past
// the end gives nullptr.
const ZelString *ZelUriGetPathSegment(const ZelUri *uri, ZelSizeT index)
{
    if (index >= ZelVector_ZelUriPathSize(&uri->pathSegments)) return nullptr;
    return &ZelVector_ZelUriPathAt(&uri->pathSegments, index)->name;
}

const char *ZelUriGetPathSegmentCStr(const ZelUri *uri, ZelSizeT index)
{
    const ZelString *s = ZelUriGetPathSegment(uri, index);
    return s != nullptr ? ZelStringCStr(s) : nullptr;
}

// A parameter that is present without a value yields an empty string, while nullptr means that the
// segment or the name doesn't exist.
const ZelString *ZelUriGetPathSegmentParam(const ZelUri *uri, ZelSizeT index, const char *name)
{
    if (index >= ZelVector_ZelUriPathSize(&uri->pathSegments)) return nullptr;
    const ZelUriParam *p = FindParam(&ZelVector_ZelUriPathAt(&uri->pathSegments, index)->params, name);
    return p != nullptr ? &p->value : nullptr;
}

const ZelString *ZelUriGetQueryParam(const ZelUri *uri, const char *name)
{
    const ZelUriParam *p = FindParam(&uri->queryParams, name);
    return p != nullptr ? &p->value : nullptr;
}

const char *ZelUriGetQueryParamCStr(const ZelUri *uri, const char *name)
{
    const ZelString *s = ZelUriGetQueryParam(uri, name);
    return s != nullptr ? ZelStringCStr(s) : nullptr;
}

// Not const, because the first call fills the stored string. The port is written even when it is
// 0, so host "h" without a port gives "h:0", unlike in the full text.
const ZelString *ZelUriGetHostPort(ZelUri *uri)
{
    if (uri->hostPortValid) return &uri->hostPort;
    if (!AppendHost(&uri->hostPort, &uri->host, false) || ZelStringAppendFormatted(&uri->hostPort, ":%u", uri->port) == nullptr) {
        // Removes a half-written string, so that the next call starts from empty instead of
        // appending to the remains.
        ZelStringEraseN(&uri->hostPort, 0, ZelStringLength(&uri->hostPort));
        return nullptr;
    }
    uri->hostPortValid = true;
    return &uri->hostPort;
}

const ZelString *ZelUriGetString(const ZelUri *uri) { return &uri->text; }

const char *ZelUriGetCStr(const ZelUri *uri) { return ZelStringCStr(&uri->text); }

// Returns the new number of segments, which is at least 1, so 0 is free to mean failure, including
// a text without a name. The text is taken as one segment: a '/' in it is not a separator and
// becomes part of the name.
ZelSizeT ZelUriAppendPathSegment(ZelUri *uri, const char *segmentText)
{
    ZelUriPath segment;
    if (ZelUriPathConstructFromString(&segment, segmentText, uri->allocator) == nullptr) return 0;
    const bool pushed = ZelVector_ZelUriPathPushBack(&uri->pathSegments, &segment);
    UriPathTraits::Destroy(&segment);
    if (!pushed) return 0;
    // The new text is written aside and taken only when complete, so that a failure leaves the
    // URI exactly as it was.
    ZelString text;
    bool written = ZelStringConstructDefault(&text, uri->allocator) != nullptr;
    if (written && UriDoToString(uri, &text, false)) {
        // After the swap the local holds the old text, which the next line releases.
        ZelStringSwap(&uri->text, &text);
        ZelStringDestruct(&text);
        return ZelVector_ZelUriPathSize(&uri->pathSegments);
    }
    if (written) ZelStringDestruct(&text);
    // Takes the pushed segment back out, because the stored text doesn't contain it.
    ZelVector_ZelUriPathPopBack(&uri->pathSegments);
    return 0;
}

// Replaces the content of out either with the stored text or with one written anew from the parts.
// Since out is cleared first, it must not be the URI's own text.
ZelString *ZelUriToString(const ZelUri *uri, ZelString *out, ZelBool useText)
{
    if (!useText) return UriDoToString(uri, out, false) ? out : nullptr;
    ZelStringEraseN(out, 0, ZelStringLength(out));
    return ZelStringAppend(out, &uri->text);
}

ZelBool ZelUriAppendToString(const ZelUri *uri, ZelString *out, ZelBool useText)
{
    if (useText) return ZelStringAppend(out, &uri->text) != nullptr;
    return UriDoToString(uri, out, false);
}

} // extern "C"
