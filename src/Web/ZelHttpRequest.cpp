// HTTP requests: construction, parsing of a received request, copy, headers and the wire form.
#include "Web/ZelHttpRequest.h"

#include <cstring>
#include <string_view>

#include "Os/ZelAssert.h"
#include "Utils/ZelUriInternal.h"
#include "Web/ZelHttpHead.h"

namespace {

using namespace zel::http;

constexpr const char *kFile = "Web/ZelHttpRequest";

using zel::text::View;

// Members built so far, destroyed newest first when a construction fails.
struct Partial {
    ZelHttpRequest *r;
    // The numbers follow the build order. With built at 3 the destructor releases version, target
    // and method and leaves the rest alone, so a plain return nullptr is enough cleanup in the
    // constructors below.
    int built = 0; // 1 method, 2 target, 3 version, 4 headers, 5 body, 6 uri
    ~Partial()
    {
        if (built > 5) ZelUriDestruct(&r->uri);
        if (built > 4) ZelStringDestruct(&r->body);
        if (built > 3) ZelVector_ZelPropertyDestruct(&r->headers);
        if (built > 2) ZelStringDestruct(&r->version);
        if (built > 1) ZelStringDestruct(&r->target);
        if (built > 0) ZelStringDestruct(&r->method);
    }
    // Called once every member stands: zeroing built turns the destructor into a no-op, and the
    // caller keeps the members.
    ZelHttpRequest *Done()
    {
        built = 0;
        return r;
    }
};

// A string holding a piece of text; false when memory runs out.
bool Make(ZelString *s, std::string_view text, ZelAllocator *allocator)
{
    return ZelStringConstructCStrLen(s, text.data(), static_cast<ZelUint>(text.size()), allocator) != nullptr;
}

// Scratch strings destroyed at the end of a parse.
struct Scratch {
    ZelString s;
    bool live = false;
    // Use once per object: a second Set would overwrite s without destroying the first string.
    bool Set(std::string_view text, ZelAllocator *allocator) { return live = Make(&s, text, allocator); }
    const char *CStr() const { return live ? ZelStringCStr(&s) : ""; }
    ~Scratch()
    {
        if (live) ZelStringDestruct(&s);
    }
};

// The request line: method, target and version, each non-empty.
enum class LineResultEx { Ok, Bad, NoMemory };
// Raises built before each read, so the caller's Partial also destroys a half-read member. "GET /a
// HTTP/1.1" gives "GET", "/a" and "HTTP/1.1"; text after a further space is ignored. Keep the
// steps matched with RequestLineWellFormed, which applies the same tests without building strings.
LineResultEx ParseRequestLine(std::string_view line, ZelHttpRequest *r, Partial &partial)
{
    ZelAllocator *a = r->allocator;
    LineCursor cursor(line);
    ZelStringConstructDefault(&r->method, a);
    partial.built = 1;
    if (!cursor.ReadUntil(" ", &r->method)) return LineResultEx::NoMemory;
    if (ZelStringLength(&r->method) == 0 || cursor.AtEnd()) return LineResultEx::Bad;
    cursor.Skip();
    ZelStringConstructDefault(&r->target, a);
    partial.built = 2;
    if (!cursor.ReadUntil(" ", &r->target)) return LineResultEx::NoMemory;
    if (ZelStringLength(&r->target) == 0) return LineResultEx::Bad;
    // Several spaces may stand before the version, whereas after the method just one is skipped.
    cursor.SkipAll(" ");
    ZelStringConstructDefault(&r->version, a);
    partial.built = 3;
    if (!cursor.ReadUntil(" ", &r->version)) return LineResultEx::NoMemory;
    if (ZelStringLength(&r->version) == 0) return LineResultEx::Bad;
    return LineResultEx::Ok;
}

// Host and port of a Host header value: "host", "host:port", "[v6]" or "[v6]:port".
void SplitHost(std::string_view value, std::string_view *host, ZelUint *port)
{
    *port = 0;
    // Brackets come first because the colons inside them belong to the address: in "[::1]:8080"
    // close is 4, the host is "::1" and the port is read from offset 6. Without a colon after the
    // bracket the port stays 0.
    if (!value.empty() && value[0] == '[') {
        std::size_t close = value.find(']');
        if (close != std::string_view::npos) {
            *host = value.substr(1, close - 1);
            if (close + 1 < value.size() && value[close + 1] == ':') *port = DecimalPrefix(value.substr(close + 2));
            return;
        }
    }
    // For "myhost:8080" the colon is at 6, giving "myhost" and 8080. Without a colon, substr(0,
    // npos) takes the whole value.
    std::size_t colon = value.find(':');
    *host = value.substr(0, colon);
    if (colon != std::string_view::npos) *port = DecimalPrefix(value.substr(colon + 1));
}

ZelUint DefaultPort(std::string_view scheme)
{
    if (EqualNoCase(scheme, "http") || EqualNoCase(scheme, "ws")) return 80;
    if (EqualNoCase(scheme, "https") || EqualNoCase(scheme, "wss")) return 443;
    // 0 stands for a scheme without a known default, so Serialize then writes any port but 0.
    return 0;
}

bool Append(ZelString *out, std::string_view text)
{
    // An empty view may have a null data pointer, so it is not passed on and counts as appended.
    return text.empty() || ZelStringAppendCStrLen(out, text.data(), static_cast<ZelUint>(text.size())) != nullptr;
}

} // namespace

extern "C" {

ZelHttpRequest *ZelHttpRequestConstruct(ZelHttpRequest *request, const char *uriText, const char *method,
                                        ZelAllocator *allocator)
{
    request->allocator = allocator;
    Partial partial{request};
    if (ZelStringConstructCStr(&request->method, method != nullptr ? method : "", allocator) == nullptr) return nullptr;
    partial.built = 1;
    if (ZelStringConstructCStr(&request->target, uriText != nullptr ? uriText : "", allocator) == nullptr) return nullptr;
    partial.built = 2;
    if (ZelStringConstructCStr(&request->version, "1.1", allocator) == nullptr) return nullptr;
    partial.built = 3;
    ZelVector_ZelPropertyConstruct(&request->headers, allocator);
    partial.built = 4;
    ZelStringConstructDefault(&request->body, allocator);
    partial.built = 5;
    // The URI comes last, so Done can follow at once; if it fails, built is 5 and the members
    // before it are destroyed.
    if (ZelUriConstructFromString(&request->uri, uriText != nullptr ? uriText : "", allocator) == nullptr) return nullptr;
    return partial.Done();
}

// A malformed request line and a lack of memory both return NULL; RequestLineWellFormed can tell a
// caller which it was. Everything past the blank line becomes the body, whatever the headers say
// about its length.
ZelHttpRequest *ZelHttpRequestConstructFromText(ZelHttpRequest *request, const char *text, ZelSizeT length,
                                                ZelAllocator *allocator)
{
    request->allocator = allocator;
    std::string_view all(text != nullptr ? text : "", text != nullptr ? length : 0);
    // Without a blank line the whole text is head and the body is empty; otherwise the 4 bytes of
    // the separator belong to neither.
    std::size_t headEnd = FindHeadEnd(all);
    std::string_view head = headEnd == std::string_view::npos ? all : all.substr(0, headEnd);
    std::string_view body = headEnd == std::string_view::npos ? std::string_view() : all.substr(headEnd + 4);

    Partial partial{request};
    HeadLines lines(head);
    std::string_view line;
    if (!lines.Next(&line) || ParseRequestLine(line, request, partial) != LineResultEx::Ok) return nullptr;
    ZelVector_ZelPropertyConstruct(&request->headers, allocator);
    partial.built = 4;
    while (lines.Next(&line)) {
        ZelProperty header;
        LineResult r = ParseHeaderLine(line, allocator, &header);
        if (r == LineResult::NoMemory) return nullptr;
        if (r == LineResult::Skip) continue;
        bool ok = ZelVector_ZelPropertyPushBack(&request->headers, &header);
        ZelPropertyDestruct(&header);
        if (!ok) return nullptr;
    }
    if (!Make(&request->body, body, allocator)) return nullptr;
    partial.built = 5;

    // The target: fragment after the first '#', then query after the first '?', then the path.
    std::string_view target = View(&request->target), fragment, query;
    // Cutting the fragment first keeps a '?' inside it out of the query: "/a?x#y?z" gives path
    // "/a", query "x" and fragment "y?z". Just the local view shrinks; request->target keeps the
    // full text.
    if (std::size_t hash = target.find('#'); hash != std::string_view::npos) {
        fragment = target.substr(hash + 1);
        target = target.substr(0, hash);
    }
    if (std::size_t q = target.find('?'); q != std::string_view::npos) {
        query = target.substr(q + 1);
        target = target.substr(0, q);
    }
    // Without a Host header the URI has no host and no port.
    std::string_view host;
    ZelUint port = 0;
    if (const char *hostValue = FindHeader(&request->headers, "host")) SplitHost(hostValue, &host, &port);
    // The pieces are views with no terminator of their own, while ZelUriConstruct is given C
    // strings, so each piece gets a temporary string that is released on every return.
    Scratch hostS, pathS, queryS, fragmentS;
    if (!hostS.Set(host, allocator) || !pathS.Set(target, allocator) || !queryS.Set(query, allocator) ||
        !fragmentS.Set(fragment, allocator))
        return nullptr;
    if (ZelUriConstruct(&request->uri, "http", "", hostS.CStr(), port, "", pathS.CStr(), queryS.CStr(), fragmentS.CStr(),
                        allocator) == nullptr)
        return nullptr;
    return partial.Done();
}

ZelHttpRequest *ZelHttpRequestConstructCopy(ZelHttpRequest *request, const ZelHttpRequest *other)
{
    request->allocator = other->allocator;
    Partial partial{request};
    if (ZelStringConstructCopy(&request->method, &other->method) == nullptr) return nullptr;
    partial.built = 1;
    if (ZelStringConstructCopy(&request->target, &other->target) == nullptr) return nullptr;
    partial.built = 2;
    if (ZelStringConstructCopy(&request->version, &other->version) == nullptr) return nullptr;
    partial.built = 3;
    if (ZelVector_ZelPropertyConstructCopy(&request->headers, &other->headers) == nullptr) return nullptr;
    partial.built = 4;
    if (ZelStringConstructCopy(&request->body, &other->body) == nullptr) return nullptr;
    partial.built = 5;
    if (ZelUriConstructCopy(&request->uri, &other->uri) == nullptr) return nullptr;
    return partial.Done();
}

// The copy is made before the old members go, so a failure leaves request as it was. On success
// request also takes over other's allocator, which must then outlive it.
ZelHttpRequest *ZelHttpRequestAssign(ZelHttpRequest *request, const ZelHttpRequest *other)
{
    if (request == other) return request;
    ZelHttpRequest copy;
    if (ZelHttpRequestConstructCopy(&copy, other) == nullptr) return nullptr;
    ZelHttpRequestDestruct(request);
    // No member points into the record: it moves by its bytes.
    std::memcpy(static_cast<void *>(request), &copy, sizeof copy);
    return request;
}

// Takes a fully built request: after a constructor has returned NULL, Partial has already
// destroyed the members.
void ZelHttpRequestDestruct(ZelHttpRequest *request)
{
    ZelUriDestruct(&request->uri);
    ZelStringDestruct(&request->body);
    ZelVector_ZelPropertyDestruct(&request->headers);
    ZelStringDestruct(&request->version);
    ZelStringDestruct(&request->target);
    ZelStringDestruct(&request->method);
}

ZelHttpRequest *ZelHttpRequestAddHeader(ZelHttpRequest *p, const char *name, const char *value)
{
    ZEL_ASSERT_TEXT(p && name && value, "p && name && value", "ZelHttpRequestAddHeader", kFile);
    // A line break would let the text end the header and start another.
    if (HasLineBreak(name) || HasLineBreak(value)) return nullptr;
    return AddHeader(&p->headers, name, value, p->allocator) ? p : nullptr;
}

const char *ZelHttpRequestGetHeader(const ZelHttpRequest *request, const char *name)
{
    return FindHeader(&request->headers, name);
}

ZelHttpRequest *ZelHttpRequestSetBody(ZelHttpRequest *request, const ZelString *body)
{
    return ZelStringAssign(&request->body, body) != nullptr ? request : nullptr;
}

// Edits through this pointer reach the wire, because Serialize reads uri and not target.
ZelUri *ZelHttpRequestGetUri(ZelHttpRequest *request) { return &request->uri; }

ZelAllocator *ZelHttpRequestGetAllocator(const ZelHttpRequest *request) { return request->allocator; }

ZelBool ZelHttpRequestSerialize(const ZelHttpRequest *request, ZelString *out)
{
    std::string_view method = View(&request->method), host = View(&request->uri.host);
    // These tests run before anything is appended, so they can return false directly. A parsed
    // method can hold a space, because ReadUntil keeps an escaped one.
    if (method.find_first_of("\r\n ") != std::string_view::npos || HasLineBreak(host)) return false;
    for (const ZelProperty *h = request->headers.begin; h != request->headers.end; ++h)
        if (HasLineBreak(View(&h->name)) || HasLineBreak(View(&h->value))) return false;

    // Appending can fail halfway; fail then cuts out back to this length, keeping the text it held
    // before the call.
    const ZelUint before = ZelStringLength(out);
    auto fail = [&] {
        ZelStringEraseN(out, before, ZelStringLength(out) - before);
        return false;
    };
    if (!Append(out, method) || !Append(out, " /") || !UriAppendPathQueryFragment(&request->uri, 0, out, true) ||
        !Append(out, " HTTP/1.1\r\nHost: "))
        return fail();
    // An IPv6 literal goes in brackets, so that its colons are not read as the port's.
    const bool literal = host.find(':') != std::string_view::npos;
    // Host "::1" with port 8080 becomes "[::1]:8080".
    if ((literal && !Append(out, "[")) || !Append(out, host) || (literal && !Append(out, "]"))) return fail();
    const ZelUint port = request->uri.port;
    // With scheme "http", port 80 is left out and 8080 is written; 0 is what SplitHost leaves when
    // no port is given.
    if (port != 0 && port != DefaultPort(View(&request->uri.scheme)) &&
        ZelStringAppendFormatted(out, ":%u", port) == nullptr)
        return fail();
    // Each header begins with the break that ends the line before it, Host included, so the final
    // "\r\n\r\n" closes the last line and makes the blank one, with or without headers.
    for (const ZelProperty *h = request->headers.begin; h != request->headers.end; ++h)
        if (!Append(out, "\r\n") || !Append(out, View(&h->name)) || !Append(out, ": ") || !Append(out, View(&h->value)))
            return fail();
    if (!Append(out, "\r\n\r\n") || !Append(out, View(&request->body))) return fail();
    return true;
}

} // extern "C"
