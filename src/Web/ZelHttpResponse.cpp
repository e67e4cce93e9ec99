// HTTP responses: construction, content and headers, the wire form, and reading a received head.
#include "Web/ZelHttpResponse.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Os/ZelAssert.h"
#include "Web/ZelHttpHead.h"

namespace {

using namespace zel::http;

constexpr const char *kFile = "Web/ZelHttpResponse";

struct Phrase {
    ZelUint32 code;
    const char *text;
};

// Sorted by code.
constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {306, "Switch Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};
// Catches a row lost or added by accident; a deliberate change to the table must change this
// number too.
static_assert(std::size(kPhrases) == 61);

// Demands strictly rising codes, which also rules out duplicates. PhraseOf's binary search depends
// on this, and the static_assert below turns a misplaced row into a compile error.
constexpr bool Sorted()
{
    for (std::size_t i = 1; i < std::size(kPhrases); ++i)
        if (kPhrases[i - 1].code >= kPhrases[i].code) return false;
    return true;
}
static_assert(Sorted());

// Tries the exact code, then its class: 404 gives "Not Found", the unlisted 299 gives "Success",
// and 0 or 600 give nullptr, which the caller must handle.
const char *PhraseOf(ZelUint32 code)
{
    const Phrase *p = std::lower_bound(std::begin(kPhrases), std::end(kPhrases), code,
                                       [](const Phrase &x, ZelUint32 c) { return x.code < c; });
    // lower_bound yields the first row not below the code: 299 lands on 300, hence the equality
    // test, and 600 lands on the end, which must not be read.
    if (p != std::end(kPhrases) && p->code == code) return p->text;
    switch (code / 100) {
    case 1: return "Informational";
    case 2: return "Success";
    case 3: return "Redirection";
    case 4: return "Client Error";
    case 5: return "Server Error";
    default: return nullptr;
    }
}

using zel::text::View;

// The body holds exactly these bytes, in storage of its own.
bool SetBodyBytes(ZelHttpResponse *r, const void *bytes, ZelSizeT length)
{
    // An empty body releases the buffer; bytes is not read, so it may be null.
    if (length == 0) {
        ZelDataBufferDestruct(&r->body);
        return true;
    }
    if (length >= ZEL_DATA_BUFFER_MAX_CAPACITY) return false;
    if (!ZelDataBufferEnsureExclusiveCapacity(&r->body, length, r->allocator)) return false;
    // With both counters at 0 the write starts at the front and replaces the old bytes instead of
    // following them.
    r->body.length = 0;
    r->body.bitPos = 0;
    ZelDataBufferWriteBytes(&r->body, bytes, static_cast<ZelUint>(length));
    return true;
}

} // namespace

extern "C" {

ZelHttpResponse *ZelHttpResponseConstruct(ZelHttpResponse *response, ZelAllocator *allocator)
{
    response->allocator = allocator;
    response->statusCode = 0;
    // The one step here whose failure is checked comes before the other members are built, so a
    // NULL return has nothing to undo.
    if (ZelStringConstructCStr(&response->contentType, "text/html", allocator) == nullptr) return nullptr;
    response->contentLength = 0;
    ZelDataBufferConstruct(&response->body, 0, allocator);
    ZelVector_ZelPropertyConstruct(&response->headers, allocator);
    return response;
}

void ZelHttpResponseDestruct(ZelHttpResponse *response)
{
    ZelVector_ZelPropertyDestruct(&response->headers);
    ZelDataBufferDestruct(&response->body);
    ZelStringDestruct(&response->contentType);
}

void ZelHttpResponseSetStatusCode(ZelHttpResponse *response, ZelUint32 code) { response->statusCode = code; }

ZelUint32 ZelHttpResponseGetStatusCode(const ZelHttpResponse *response) { return response->statusCode; }

// The new type string is built first and takes its place only after the body is stored, so a
// failure leaves the content type as it was. A null body means an empty one. contentLength is not
// touched.
ZelBool ZelHttpResponseSetContent(ZelHttpResponse *response, const char *contentType, const ZelString *body)
{
    // Serialize writes the type into the head as it stands, where a line break would start another
    // header line.
    if (contentType == nullptr || HasLineBreak(contentType)) return false;
    ZelString type;
    if (ZelStringConstructCStr(&type, contentType, response->allocator) == nullptr) return false;
    const ZelSizeT length = body != nullptr ? ZelStringLength(body) : 0;
    if (!SetBodyBytes(response, length != 0 ? ZelStringCStr(body) : nullptr, length)) {
        ZelStringDestruct(&type);
        return false;
    }
    ZelStringDestruct(&response->contentType);
    // The struct moves by plain assignment and its storage now belongs to the response, so type
    // must not be destroyed after this.
    response->contentType = type;
    return true;
}

ZelBool ZelHttpResponseAddHeader(ZelHttpResponse *p, const char *name, const char *value)
{
    ZEL_ASSERT_TEXT(p && name && value, "p && name && value", "ZelHttpResponseAddHeader", kFile);
    if (HasLineBreak(name) || HasLineBreak(value)) return false;
    return AddHeader(&p->headers, name, value, p->allocator);
}

const char *ZelHttpResponseGetHeader(const ZelHttpResponse *response, const char *name)
{
    return FindHeader(&response->headers, name);
}

// The pointer leads into the response's own buffer, which SetContent with an empty body releases,
// so do not keep it across changes to the body.
const ZelUint8 *ZelHttpResponseGetBody(const ZelHttpResponse *response)
{
    return response->body.length != 0 ? response->body.data : nullptr;
}

ZelUint ZelHttpResponseGetBodyLength(const ZelHttpResponse *response) { return response->body.length; }

// Code 404 gives "HTTP/1.1 404 Not Found". A code outside 100 to 599 gives the 500 line, so a
// response whose status is still the initial 0 goes out as a server error.
ZelBool ZelHttpResponseAppendStatusLine_(ZelUint32 code, ZelString *out)
{
    const char *phrase = PhraseOf(code);
    if (phrase == nullptr) return ZelStringAppendCStr(out, "HTTP/1.1 500 Internal Server Error\r\n") != nullptr;
    return ZelStringAppendFormatted(out, "HTTP/1.1 %u %s\r\n", code, phrase) != nullptr;
}

// Replaces what out held, unlike the request's Serialize, which appends. Content-Length is taken
// from the body itself; the contentLength member, which ParseHead fills, is not read.
ZelBool ZelHttpResponseSerialize(const ZelHttpResponse *response, ZelDataBuffer *out)
{
    // The head is written first, then the buffer is made exclusive with room for head and body.
    ZelString head;
    ZelStringConstructDefault(&head, response->allocator);
    // ok carries the first failure past the later steps, so head is destroyed at a single exit.
    bool ok = ZelHttpResponseAppendStatusLine_(response->statusCode, &head);
    for (const ZelProperty *h = response->headers.begin; ok && h != response->headers.end; ++h)
        ok = ZelStringAppendFormatted(&head, "%s: %s\r\n", ZelStringCStr(&h->name), ZelStringCStr(&h->value)) != nullptr;
    // The double line break closes Content-Length and adds the blank line, so these two headers
    // must stay last.
    ok = ok && ZelStringAppendFormatted(&head, "Content-Type: %s\r\nContent-Length: %lu\r\n\r\n",
                                        ZelStringCStr(&response->contentType),
                                        static_cast<unsigned long>(response->body.length)) != nullptr;
    const ZelSizeT total = static_cast<ZelSizeT>(ZelStringLength(&head)) + response->body.length;
    ok = ok && total < ZEL_DATA_BUFFER_MAX_CAPACITY && ZelDataBufferEnsureExclusiveCapacity(out, total, response->allocator);
    if (ok) {
        // The counters are reset only once there is room for all of total, head and body together.
        out->length = 0;
        out->bitPos = 0;
        ZelDataBufferWriteBytes(out, ZelStringCStr(&head), ZelStringLength(&head));
        if (response->body.length != 0) ZelDataBufferWriteBytes(out, response->body.data, response->body.length);
        out->bitPos = 0;
    }
    ZelStringDestruct(&head);
    return ok;
}

// After a false return the response may be partly filled: the status code and the headers read
// before the failure stay. New headers join those already there, contentLength keeps its value
// when the head names none, and text after the blank line is ignored.
ZelBool ZelHttpResponseParseHead(ZelHttpResponse *response, const char *text, ZelSizeT length)
{
    std::string_view all(text != nullptr ? text : "", text != nullptr ? length : 0);
    std::size_t headEnd = FindHeadEnd(all);
    HeadLines lines(headEnd == std::string_view::npos ? all : all.substr(0, headEnd));

    // Status line: version, code, reason; the code is 1 to 9 decimal digits, the reason non-empty.
    std::string_view line;
    if (!lines.Next(&line)) return false;
    // For "HTTP/1.1 200 OK" sp1 is 8 and sp2 is 12, so the code is the 3 characters from offset 9.
    // This line is not read through LineCursor, so a backslash has no special meaning in it.
    std::size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || sp1 == 0) return false;
    std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || sp2 + 1 >= line.size()) return false;
    std::string_view code = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Nine digits give at most 999999999, so DecimalPrefix cannot saturate here.
    if (code.empty() || code.size() > 9 || code.find_first_not_of("0123456789") != std::string_view::npos) return false;
    response->statusCode = DecimalPrefix(code);

    while (lines.Next(&line)) {
        ZelProperty header;
        LineResult r = ParseHeaderLine(line, response->allocator, &header);
        if (r == LineResult::NoMemory) return false;
        if (r == LineResult::Skip) continue;
        bool ok = true;
        // When a header is repeated, the last one sets contentType or contentLength, while
        // GetHeader returns the first, since each is also kept in headers.
        if (EqualNoCase(View(&header.name), "Content-Type")) ok = ZelStringAssign(&response->contentType, &header.value) != nullptr;
        // "12" and "12abc" both give 12, "abc" gives 0, and a number too big for 32 bits gives
        // 4294967295.
        if (EqualNoCase(View(&header.name), "Content-Length")) response->contentLength = DecimalPrefix(View(&header.value));
        ok = ok && ZelVector_ZelPropertyPushBack(&response->headers, &header);
        ZelPropertyDestruct(&header);
        if (!ok) return false;
    }
    return true;
}

// A null text counts as empty: nothing is added and the call succeeds.
ZelBool ZelHttpResponseAppendBody(ZelHttpResponse *response, const char *text)
{
    return ZelHttpResponseAppendBodyBytes_(response, text, text != nullptr ? std::strlen(text) : 0);
}

ZelBool ZelHttpResponseAppendBodyBytes_(ZelHttpResponse *response, const void *bytes, ZelSizeT length)
{
    if (length == 0) return true;
    const ZelSizeT old = response->body.length;
    // Written as a subtraction so that old + length is not computed for a huge length, where the
    // sum could wrap.
    if (length >= ZEL_DATA_BUFFER_MAX_CAPACITY - old) return false;
    if (!ZelDataBufferReserveExclusive(&response->body, old + length, response->allocator)) return false;
    // bitPos counts bits: with 10 old bytes the write starts at bit 80, right after them. It goes
    // back to 0 once the bytes are in.
    response->body.bitPos = static_cast<ZelUint>(8 * old);
    ZelDataBufferWriteBytes(&response->body, bytes, static_cast<ZelUint>(length));
    response->body.bitPos = 0;
    return true;
}

} // extern "C"
