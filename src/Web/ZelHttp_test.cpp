/*
 * Checks the HTTP request and response types and the connection that frames them, from single wire
 * strings up to whole exchanges. The first tests compare serialised text and parsed heads with
 * literal tables. The framing tests use the Framing class, which pushes bytes straight into one
 * connection and records each callback as a line of text. The exchange tests put a Server and a
 * Client on one fake transport, where Pump moves the traffic, so a test must pump before it looks
 * at answers that have to travel. In both setups the test side owns the request and response
 * objects a client sends, and the connection works on them until its callback has run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Os/ZelLog.h"
#include "Web/ZelHttpConnection.h"
#include "Web/ZelHttpRequest.h"
#include "Web/ZelHttpResponse.h"
#include "Web/ZelWeb.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestText.h"

namespace {

using zeltest::Str;

// Gives the exact text of a request. ZelHttpRequestSerialize appends to its target, so the string
// has to start empty for the result to be the request alone.
std::string Wire(const ZelHttpRequest *r)
{
    ZelString s;
    ZelStringConstructDefault(&s, ZelLogCapture::Heap());
    EXPECT_TRUE(ZelHttpRequestSerialize(r, &s));
    std::string out = Str(&s);
    ZelStringDestruct(&s);
    return out;
}

// The response overload writes into a data buffer instead of a string. The copy is made by length,
// so a body with a NUL byte in it would still be compared in full.
std::string Wire(const ZelHttpResponse *r)
{
    ZelDataBuffer b;
    ZelDataBufferConstruct(&b, 0, ZelLogCapture::Heap());
    EXPECT_TRUE(ZelHttpResponseSerialize(r, &b));
    std::string out(reinterpret_cast<const char *>(b.data), b.length);
    ZelDataBufferDestruct(&b);
    return out;
}

std::string Body(const ZelHttpResponse *r)
{
    // A response without a body returns a null pointer, which must not reach the std::string
    // constructor. Absent and empty bodies therefore look the same to the comparisons that use
    // this helper.
    const ZelUint8 *p = ZelHttpResponseGetBody(r);
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(p), ZelHttpResponseGetBodyLength(r));
}

// Fixture for the tests below: each one runs between log start and log shutdown, with the web log
// categories registered. The tests that count warnings through ZelLogCapture rely on these
// categories.
class Http : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log comes up before the categories are registered with it. ASSERT rather than EXPECT
        // ends the setup at the first failure, so no test body runs on a half-made log.
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelWebRegisterLogCategories_());
    }
    void TearDown() override { ZelLogUninitialize(); }
};

// ---- Wire forms ----

TEST_F(Http, StatusLinesAndResponseWireForm)
{
    struct Case {
        ZelUint32 code;
        const char *line;
    };
    const Case cases[] = {
        {100, "HTTP/1.1 100 Continue\r\n"},
        {101, "HTTP/1.1 101 Switching Protocols\r\n"},
        {200, "HTTP/1.1 200 OK\r\n"},
        {203, "HTTP/1.1 203 Non-Authoritative Information\r\n"},
        {226, "HTTP/1.1 226 IM Used\r\n"},
        {306, "HTTP/1.1 306 Switch Proxy\r\n"},
        {418, "HTTP/1.1 418 I'm a teapot\r\n"},
        {451, "HTTP/1.1 451 Unavailable For Legal Reasons\r\n"},
        {511, "HTTP/1.1 511 Network Authentication Required\r\n"},
        // Codes without a phrase take their class's.
        {199, "HTTP/1.1 199 Informational\r\n"},
        {299, "HTTP/1.1 299 Success\r\n"},
        {399, "HTTP/1.1 399 Redirection\r\n"},
        {420, "HTTP/1.1 420 Client Error\r\n"},
        {509, "HTTP/1.1 509 Server Error\r\n"},
        // Outside the classes the code itself is not written.
        {0, "HTTP/1.1 500 Internal Server Error\r\n"},
        {99, "HTTP/1.1 500 Internal Server Error\r\n"},
        {600, "HTTP/1.1 500 Internal Server Error\r\n"},
        {4294967295u, "HTTP/1.1 500 Internal Server Error\r\n"},
    };
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) {
        ZelHttpResponse r;
        ASSERT_NE(ZelHttpResponseConstruct(&r, ledger), nullptr);
        ZelHttpResponseSetStatusCode(&r, c.code);
        // Even a response with no content set carries a content type, text/html by default, and a
        // Content-Length of 0. The code is streamed after the check so that a failure names its
        // row.
        EXPECT_EQ(Wire(&r), std::string(c.line) + "Content-Type: text/html\r\nContent-Length: 0\r\n\r\n") << c.code;
        ZelHttpResponseDestruct(&r);
    }

    ZelHttpResponse r;
    ASSERT_NE(ZelHttpResponseConstruct(&r, ledger), nullptr);
    // A fresh response has status 0, not 200. Written out like that it would give the 500 line, as
    // the row for 0 in the table shows, so a callback has to set the code itself.
    EXPECT_EQ(ZelHttpResponseGetStatusCode(&r), 0u);
    EXPECT_EQ(ZelHttpResponseGetBody(&r), nullptr);
    ZelHttpResponseSetStatusCode(&r, 404);
    ZelString body;
    ZelStringConstructCStr(&body, "<p>gone</p>", ledger);
    ASSERT_TRUE(ZelHttpResponseSetContent(&r, "text/plain; charset=utf-8", &body));
    ASSERT_TRUE(ZelHttpResponseAddHeader(&r, "Cache-Control", "no-cache"));
    ASSERT_TRUE(ZelHttpResponseAddHeader(&r, "Content-Length", "3")); // the caller's own; the real one follows
    // Added headers come first, in the order of their adding, and the content type and real length
    // close the head. The last length is 11 because the body counts 3 bytes for the opening tag, 4
    // for the word and 4 for the closing tag.
    EXPECT_EQ(Wire(&r), "HTTP/1.1 404 Not Found\r\nCache-Control: no-cache\r\nContent-Length: 3\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 11\r\n\r\n<p>gone</p>");
    // Lookup ignores case but compares the whole name: cache-control finds Cache-Control, while
    // the prefix Cache finds nothing.
    EXPECT_STREQ(ZelHttpResponseGetHeader(&r, "cache-control"), "no-cache");
    EXPECT_EQ(ZelHttpResponseGetHeader(&r, "Cache"), nullptr);
    // Line breaks never reach the head: such headers and content types are refused.
    EXPECT_FALSE(ZelHttpResponseAddHeader(&r, "X", "a\r\nSet-Cookie: b"));
    EXPECT_FALSE(ZelHttpResponseAddHeader(&r, "X\n", "a"));
    EXPECT_FALSE(ZelHttpResponseSetContent(&r, "text/html\r\nX: y", &body));
    EXPECT_EQ(Body(&r), "<p>gone</p>");
    // Serialising drops what the buffer held.
    ZelDataBuffer out;
    // The buffer is given room up front because the next lines write into its data directly,
    // without going through a call that would grow it.
    ZelDataBufferConstruct(&out, 4096, ledger);
    std::memcpy(out.data, "junk", 4);
    out.length = 4;
    ASSERT_TRUE(ZelHttpResponseSerialize(&r, &out));
    // Nine is the length of the version and the space after it. Had the writer appended, these
    // nine bytes would read junkHTTP/ instead.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data), 9), "HTTP/1.1 ");
    ZelDataBufferDestruct(&out);
    ZelStringDestruct(&body);
    ZelHttpResponseDestruct(&r);
}

TEST_F(Http, RequestWireForm)
{
    struct Case {
        const char *uri;
        const char *method;
        const char *head; // up to the headers
    };
    // The rows fix how the URI turns into the request line and Host. A port is left out when it is
    // the scheme's own, 80 for http and 443 for https, so https on port 80 keeps it. IPv6 hosts
    // get their brackets back, escapes such as %20 stay encoded in the path, and the fragment is
    // sent along.
    const Case cases[] = {
        {"http://h:8080/a/b;p=1?x=1&y=2#frag", "POST", "POST /a/b;p=1?x=1&y=2#frag HTTP/1.1\r\nHost: h:8080"},
        {"http://h/", "GET", "GET / HTTP/1.1\r\nHost: h"},
        {"http://h:80/x", "GET", "GET /x HTTP/1.1\r\nHost: h"},
        {"https://h:443/x", "GET", "GET /x HTTP/1.1\r\nHost: h"},
        {"https://h:80/x", "GET", "GET /x HTTP/1.1\r\nHost: h:80"},
        {"wss://h:8443/ws", "GET", "GET /ws HTTP/1.1\r\nHost: h:8443"},
        {"http://[2001:db8::1]:8080/v", "GET", "GET /v HTTP/1.1\r\nHost: [2001:db8::1]:8080"},
        {"http://h/a%20b/c", "PUT", "PUT /a%20b/c HTTP/1.1\r\nHost: h"},
    };
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) {
        ZelHttpRequest r;
        ASSERT_NE(ZelHttpRequestConstruct(&r, c.uri, c.method, ledger), nullptr) << c.uri;
        // A request built from a URI stores the bare number 1.1, while one parsed from received
        // text stores HTTP/1.1, as the parsing test below shows. Code that compares versions has
        // to know where the request came from.
        EXPECT_EQ(Str(&r.version), "1.1");
        EXPECT_EQ(Str(&r.target), c.uri);
        // The rows have no header beyond Host, so a line end and the blank line complete each of
        // them. No Content-Length is written for these requests.
        EXPECT_EQ(Wire(&r), std::string(c.head) + "\r\n\r\n") << c.uri;
        ZelHttpRequestDestruct(&r);
    }

    ZelHttpRequest r;
    ASSERT_NE(ZelHttpRequestConstruct(&r, "http://portal.example:8080/soap/service", "POST", ledger), nullptr);
    ASSERT_NE(ZelHttpRequestAddHeader(&r, "Content-Type", "text/xml"), nullptr);
    // For requests the length is the caller's duty: the expected text below holds this one header
    // and no second length from the writer, unlike the response form above.
    ASSERT_NE(ZelHttpRequestAddHeader(&r, "Content-Length", "6"), nullptr);
    ZelString body;
    // The text is read as a C string, so it ends at the first NUL. That leaves four bytes of
    // markup plus CR LF, the 6 announced in the header.
    ZelStringConstructCStr(&body, "<a/>\r\n\0", ledger);
    ASSERT_NE(ZelHttpRequestSetBody(&r, &body), nullptr);
    EXPECT_EQ(Wire(&r), "POST /soap/service HTTP/1.1\r\nHost: portal.example:8080\r\nContent-Type: text/xml\r\n"
                        "Content-Length: 6\r\n\r\n<a/>\r\n");
    EXPECT_STREQ(ZelHttpRequestGetHeader(&r, "content-length"), "6");
    EXPECT_EQ(ZelHttpRequestGetAllocator(&r), ledger.get());
    EXPECT_EQ(Str(&ZelHttpRequestGetUri(&r)->host), "portal.example");
    EXPECT_EQ(ZelHttpRequestAddHeader(&r, "X-Evil", "a\rb"), nullptr);
    EXPECT_EQ(ZelHttpRequestAddHeader(&r, "X-Evil\n", "a"), nullptr);

    // The writer appends and never clears; a refused append leaves the string as it was.
    ZelString out;
    ZelStringConstructCStr(&out, "prefix|", ledger);
    ASSERT_TRUE(ZelHttpRequestSerialize(&r, &out));
    EXPECT_EQ(Str(&out).rfind("prefix|POST /soap/service", 0), 0u);
    ZelStringAssignCStr(&out, "prefix|");
    // Refuses the first allocation, then the second, and so on, until a run needs fewer
    // allocations than k and succeeds. The loop has no upper bound because it ends by that
    // success.
    for (std::size_t k = 1;; ++k) {
        ledger.refuseNth(k);
        bool ok = ZelHttpRequestSerialize(&r, &out);
        ledger.refuseNone();
        if (ok) break;
        // A failed run must take back what it had already appended. The next round depends on this
        // too, since it starts from the same string.
        EXPECT_EQ(Str(&out), "prefix|");
    }
    // A host whose decoded text holds a line break is not written.
    ZelHttpRequest evil;
    // The escapes decode to CR LF, so the host becomes h, a line break and then X: y. Construction
    // accepts that, and it is the serialiser that must refuse, or the host would add a header line
    // of its own.
    ASSERT_NE(ZelHttpRequestConstruct(&evil, "http://h%0d%0aX:%20y/", "GET", ledger), nullptr);
    EXPECT_FALSE(ZelHttpRequestSerialize(&evil, &out));
    ZelHttpRequestDestruct(&evil);

    ZelHttpRequest copy;
    ASSERT_NE(ZelHttpRequestConstructCopy(&copy, &r), nullptr);
    // The source goes before the copy is written out, so a copy that still shared strings with it
    // would read freed memory in the next check.
    ZelHttpRequestDestruct(&r);
    EXPECT_EQ(Wire(&copy), "POST /soap/service HTTP/1.1\r\nHost: portal.example:8080\r\nContent-Type: text/xml\r\n"
                           "Content-Length: 6\r\n\r\n<a/>\r\n");
    ZelHttpRequestDestruct(&copy);
    ZelStringDestruct(&out);
    ZelStringDestruct(&body);
}

TEST_F(Http, AddHeaderWithNullStopsTheProcess)
{
    // EXPECT_DEATH runs its statement in a child process. The request in this process is never
    // touched by the failing calls, which is why it can be used for both checks and still be
    // destructed normally.
    ZelHttpRequest r;
    ASSERT_NE(ZelHttpRequestConstruct(&r, "http://h/", "GET", ZelLogCapture::Heap()), nullptr);
    EXPECT_DEATH(ZelHttpRequestAddHeader(&r, nullptr, "v"),
                 ZelAssertionRegex("p && name && value", "ZelHttpRequestAddHeader", "Web/ZelHttpRequest"));
    EXPECT_DEATH(ZelHttpRequestAddHeader(&r, "n", nullptr),
                 ZelAssertionRegex("p && name && value", "ZelHttpRequestAddHeader", "Web/ZelHttpRequest"));
    ZelHttpRequestDestruct(&r);
    ZelHttpResponse s;
    ASSERT_NE(ZelHttpResponseConstruct(&s, ZelLogCapture::Heap()), nullptr);
    EXPECT_DEATH(ZelHttpResponseAddHeader(&s, "n", nullptr),
                 ZelAssertionRegex("p && name && value", "ZelHttpResponseAddHeader", "Web/ZelHttpResponse"));
    ZelHttpResponseDestruct(&s);
}

// ---- Reading received heads ----

TEST_F(Http, ReceivedRequestIsParsedIntoItsParts)
{
    ZelLedgerAllocator ledger;
    // Each header line tests one rule: separators before a name are skipped, a name with no value
    // is dropped, blanks before a value go while inner ones stay, and a backslash makes the next
    // character plain text.
    const std::string text = "GET /a/b?x=1#frag HTTP/1.1\r\nHost: h:8080\r\n:: Leading: colons\r\nNoValue:\r\n"
                             "Spaced:    v  w\r\n\\:Esc\\ aped: x\\\\y\r\n\r\nbody bytes";
    ZelHttpRequest r;
    ASSERT_NE(ZelHttpRequestConstructFromText(&r, text.data(), text.size(), ledger), nullptr);
    EXPECT_EQ(Str(&r.method), "GET");
    EXPECT_EQ(Str(&r.target), "/a/b?x=1#frag");
    EXPECT_EQ(Str(&r.version), "HTTP/1.1");
    EXPECT_EQ(Str(&r.body), "body bytes");
    // Five header lines go in and four come out, since the one without a value is not stored. The
    // indexes used below follow the order of arrival with that line left out.
    ASSERT_EQ(ZelVector_ZelPropertySize(&r.headers), 4u);
    auto header = [&](std::size_t i) {
        const ZelProperty *p = ZelVector_ZelPropertyAt(&r.headers, i);
        return Str(&p->name) + "=" + Str(&p->value);
    };
    EXPECT_EQ(header(0), "Host=h:8080");
    EXPECT_EQ(header(1), "Leading=colons");
    EXPECT_EQ(header(2), "Spaced=v  w");
    EXPECT_EQ(header(3), ":Esc aped=x\\y"); // escaped characters separate nothing
    // The target of a received request names no host, so the URI is put together from two places:
    // host and port come from the Host header, and path, query and fragment from the request line.
    const ZelUri *uri = ZelHttpRequestGetUri(&r);
    EXPECT_EQ(Str(&uri->host), "h");
    EXPECT_EQ(uri->port, 8080u);
    ASSERT_EQ(ZelUriGetNumPathSegments(uri), 2u);
    EXPECT_STREQ(ZelUriGetPathSegmentCStr(uri, 0), "a");
    EXPECT_STREQ(ZelUriGetPathSegmentCStr(uri, 1), "b");
    EXPECT_STREQ(ZelUriGetQueryParamCStr(uri, "x"), "1");
    EXPECT_EQ(Str(&uri->fragment), "frag");
    ZelHttpRequestDestruct(&r);

    struct Case {
        std::string text;
        bool ok;
        std::string host;
        ZelUint port;
    };
    // The accepted rows show how loose the reader is: the Host name matches in any case and IPv6
    // brackets are stripped from the stored host. The refused rows each lack a method, a target or
    // a version, or have an empty head.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true, "", 0},                     // no Host: no host, no port
        {"GET /  \t HTTP/1.1\r\nhOST: [::1]:99\r\n\r\n", true, "::1", 99}, // the version is "\t"
        {"GET / HTTP/1.1\n\n\rHost: x\r\n\r\n", true, "x", 0},    // empty lines vanish
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", false, "", 0},           // the head ends at the first blank line
        {"GET /\r\n\r\n", false, "", 0},
        {"GET / \r\n\r\n", false, "", 0},
        {"GET\r\n\r\n", false, "", 0},
        {" / HTTP/1.1\r\n\r\n", false, "", 0},
        {"GET  HTTP/1.1\r\n\r\n", false, "", 0},
        {"", false, "", 0},
        {"\r\n\r\n", false, "", 0},
    };
    for (const Case &c : cases) {
        ZelHttpRequest q;
        // The returned pointer is kept apart from the object because a failed construction leaves
        // nothing to destruct. The loop skips the destructor for such rows.
        ZelHttpRequest *got = ZelHttpRequestConstructFromText(&q, c.text.data(), c.text.size(), ledger);
        EXPECT_EQ(got != nullptr, c.ok) << c.text;
        if (got == nullptr) continue;
        EXPECT_EQ(Str(&q.uri.host), c.host) << c.text;
        EXPECT_EQ(q.uri.port, c.port) << c.text;
        ZelHttpRequestDestruct(&q);
    }
}

TEST_F(Http, ReceivedResponseHead)
{
    ZelLedgerAllocator ledger;
    struct Case {
        std::string head;
        bool ok;
        // Both numbers are 32 bits wide, which is why an oversized length in the table has to be
        // pinned to a limit. For refused rows these fields and the type are not compared.
        ZelUint32 code, length;
        std::string type;
    };
    // A length is read up to its first non-digit, so 12abc gives 12, and a value too large for 32
    // bits becomes 4294967295 instead of wrapping to a small number. A status line needs a numeric
    // code after a single space, and a reason after that, so the rows ending right after 200 fail.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\ncontent-type: application/json", true, 200, 12, "application/json"},
        {"HTTP/1.1 404 Not Found", true, 404, 0, "text/html"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999", true, 200, 4294967295u, "text/html"},
        {"HTTP/1.1 200", false, 0, 0, ""},
        {"HTTP/1.1 200 ", false, 0, 0, ""},
        {"HTTP/1.1  200 OK", false, 0, 0, ""},
        {"HTTP/1.1 2x0 OK", false, 0, 0, ""},
        {"HTTP/1.1 1234567890 OK", false, 0, 0, ""},
        {"", false, 0, 0, ""},
    };
    for (const Case &c : cases) {
        ZelHttpResponse r;
        ASSERT_NE(ZelHttpResponseConstruct(&r, ledger), nullptr);
        // The head is passed without its closing blank line. Finding that line is the work of the
        // connection, and the parser sees just the lines before it.
        EXPECT_EQ(ZelHttpResponseParseHead(&r, c.head.data(), c.head.size()), c.ok) << c.head;
        if (c.ok) {
            EXPECT_EQ(r.statusCode, c.code) << c.head;
            EXPECT_EQ(r.contentLength, c.length) << c.head;
            EXPECT_EQ(Str(&r.contentType), c.type) << c.head;
        }
        ZelHttpResponseDestruct(&r);
    }
    ZelHttpResponse r;
    ASSERT_NE(ZelHttpResponseConstruct(&r, ledger), nullptr);
    ASSERT_TRUE(ZelHttpResponseAppendBody(&r, "abc"));
    ASSERT_TRUE(ZelHttpResponseAppendBody(&r, "de"));
    EXPECT_EQ(Body(&r), "abcde");
    ZelHttpResponseDestruct(&r);
}

// ---- Framing ----

// One connection, fed directly; what it delivers is written down in one line per message.
class Framing {
public:
    // A server connection needs no transport here, since the callback below never answers, so tc_
    // and socket_ stay null. A client has to send its request somewhere: for it a listener on port
    // 80 is set up in the fake transport and a connection is made to it. The listener's first slot
    // returns the receiver just to give a non-null context, because null would refuse the
    // connection, and its data slot discards what arrives.
    Framing(bool server, ZelAllocator *allocator) : allocator_(allocator), server_(server)
    {
        if (!server) {
            listener_ = fake.CreateSocket(80);
            // The table is static and shared by all Framing objects. Filling it again for each
            // client is harmless because the lambdas capture nothing, so the same functions are
            // stored each time.
            static ZelTransportReceiverPlugIn accept;
            ZelTransportReceiverPlugInConstruct(
                &accept, [](ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *, ZelTransport *) -> void * { return r; },
                nullptr, nullptr, nullptr, [](ZelTransportReceiver *, ZelTransportConnection *, void *, ZelSocketStatus) {},
                [](ZelTransportReceiver *, ZelTransportConnection *, void *, const ZelUint8 *, ZelUint, ZelBool,
                   const ZelSocketPacketInfo *) {},
                nullptr);
            receiver_ = &accept;
            ZelTransportSocketStart(listener_, &receiver_, nullptr);
            socket_ = fake.CreateSocket();
            ZelTransportAddress to;
            // The last argument is the length of the address text: nine characters for the host,
            // one colon and two digits make 12. It must change together with the text.
            ZelTransportAddressConstructFromString(&to, fake.transport(), "127.0.0.1:80", 12);
            ZelInt completed;
            ZelSocketStatus status;
            tc_ = socket_->plugIn->CreateConnection(socket_, &to, this, &completed, &status);
            ZelTransportAddressDestruct(&to);
        }
        EXPECT_NE(ZelHttpConnectionConstruct(&c, this, tc_, socket_, Callback, allocator, server), nullptr);
    }
    ~Framing()
    {
        // The connection is destructed in the body, while fake, a member, still exists. Members go
        // only after the body has ended, so the transport outlives the connection that uses it.
        DropPair();
        ZelHttpConnectionDestruct(&c);
    }

    // A client asks for a response: a fresh pair is sent.
    bool Ask()
    {
        // Frees the previous pair first. When Ask is called from onMessage, that is the very pair
        // the running callback was given, so the connection must have let go of both objects
        // before it calls back.
        DropPair();
        request_ = new ZelHttpRequest;
        response_ = new ZelHttpResponse;
        EXPECT_NE(ZelHttpRequestConstruct(request_, "http://h/x", "GET", allocator_), nullptr);
        EXPECT_NE(ZelHttpResponseConstruct(response_, allocator_), nullptr);
        return ZelHttpConnectionSendRequest(&c, request_, response_);
    }
    void Feed(const std::string &bytes)
    {
        // Goes past the transport and straight into the connection, so the test alone decides
        // where one arrival ends and the next begins.
        ZelHttpConnectionDataReceived(&c, reinterpret_cast<const ZelUint8 *>(bytes.data()), bytes.size());
    }

    ZelHttpConnection c;
    ZelFakeTransport fake;
    std::vector<std::string> messages;
    // Runs inside the message callback, after the message has been recorded. It may call back into
    // the object, for example to send the next request.
    std::function<void(Framing &)> onMessage;
    ZelTransportConnection *tc_ = nullptr;

private:
    static void Callback(ZelHttpRequest *request, ZelHttpResponse *response, void *owner, ZelHttpConnection *)
    {
        // The owner pointer given at construction leads back to the object. Both roles use this
        // one callback: a server records the request it was handed, and a client the response it
        // waited for. The server branch leaves the response alone, so nothing is sent.
        auto *self = static_cast<Framing *>(owner);
        if (self->server_) {
            std::string line = "REQ " + Str(&request->method) + " " + Str(&request->target);
            for (const ZelProperty *h = request->headers.begin; h != request->headers.end; ++h)
                line += " [" + Str(&h->name) + ":" + Str(&h->value) + "]";
            self->messages.push_back(line + " body=" + Str(&request->body));
        } else {
            self->messages.push_back("RESP " + std::to_string(response->statusCode) + " len=" +
                                     std::to_string(response->contentLength) + " body=" + Body(response));
        }
        // This has to stay the last step. The hook may call Ask, which destroys the request and
        // response, so neither may be read after it.
        if (self->onMessage) self->onMessage(*self);
    }
    void DropPair()
    {
        if (request_ != nullptr) {
            ZelHttpRequestDestruct(request_);
            delete request_;
        }
        if (response_ != nullptr) {
            ZelHttpResponseDestruct(response_);
            delete response_;
        }
        // Clearing both pointers makes a second call harmless, which matters because Ask and the
        // destructor each call this without checking whether a pair exists.
        request_ = nullptr;
        response_ = nullptr;
    }

    ZelAllocator *allocator_;
    bool server_;
    ZelTransportSocket *listener_ = nullptr, *socket_ = nullptr;
    ZelTransportReceiver receiver_ = nullptr;
    ZelHttpRequest *request_ = nullptr;
    ZelHttpResponse *response_ = nullptr;
};

// What a stream gives when fed in the given pieces (sizes cycle; 0 means whole).
std::vector<std::string> Frame(bool server, const std::string &stream, const std::vector<std::size_t> &pieces,
                               std::size_t asks = 1)
{
    ZelLedgerAllocator ledger;
    Framing f(server, ledger);
    std::size_t asked = 0;
    if (!server) {
        // A client connection reads a response only while one is awaited, so the first request
        // goes out before any byte is fed.
        EXPECT_TRUE(f.Ask());
        ++asked;
        f.onMessage = [&](Framing &) {};
    }
    std::size_t at = 0, i = 0;
    while (at < stream.size()) {
        // For a stream of 20 bytes and pieces 5 and 0, the first round feeds 5 bytes. The second
        // asks for 20, which substr cuts to the 15 left, and the position then passes the end and
        // stops the loop.
        std::size_t n = pieces.empty() || pieces[i % pieces.size()] == 0 ? stream.size() : pieces[i % pieces.size()];
        ++i;
        f.Feed(stream.substr(at, n));
        at += n;
        // The next request is sent between two arrivals, once the last one has been answered, and
        // not from within the callback. Bytes after a response in the same arrival are therefore
        // dropped, and a second response must begin a new piece.
        if (!server && asked < asks && f.messages.size() == asked) {
            EXPECT_TRUE(f.Ask());
            ++asked;
        }
    }
    return f.messages;
}

// Every way of cutting the stream once, and byte by byte, gives what the whole stream gives.
void ExpectSplitInvariant(bool server, const std::string &stream, const std::vector<std::string> &expected)
{
    EXPECT_EQ(Frame(server, stream, {}), expected) << stream;
    EXPECT_EQ(Frame(server, stream, {1}), expected) << stream;
    // Puts the border between two arrivals at each inner position, so it falls within line ends,
    // chunk sizes, lengths and bodies. A stream of 50 bytes gives 49 runs here, each on a new
    // connection, so streams passed to this function should stay short.
    for (std::size_t cut = 1; cut < stream.size(); ++cut)
        EXPECT_EQ(Frame(server, stream, {cut, 0}), expected) << "cut at " << cut << ": " << stream;
}

TEST_F(Http, ServerFramesSizedAndPipelinedRequestsAlike)
{
    const std::string a = "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
    const std::string b = "GET /b?q=1 HTTP/1.1\r\nHost: h\r\n\r\n";
    // The length 3x is read as 3, and the header is still delivered as it was received. The
    // request has no Host header and is delivered all the same.
    const std::string c = "PUT /c HTTP/1.1\r\ncontent-length: 3x\r\n\r\nxyz";
    const std::vector<std::string> expected = {
        "REQ POST /a [Host:h] [Content-Length:5] body=hello",
        "REQ GET /b?q=1 [Host:h] body=",
        "REQ PUT /c [content-length:3x] body=xyz",
    };
    ExpectSplitInvariant(true, a + b + c, expected);
    // A head that cannot be read is skipped; what follows is read.
    ExpectSplitInvariant(true, "NONSENSE\r\n\r\n" + b, {expected[1]});
    // Content-Length 0 completes with the head.
    ExpectSplitInvariant(true, "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
                         {"REQ GET / [Content-Length:0] body="});
}

TEST_F(Http, ClientFramesSizedAndChunkedResponsesAlike)
{
    struct Case {
        std::string stream;
        std::string message;
    };
    // Chunk sizes are hexadecimal and what follows a semicolon is ignored: a means 10 and 1A means
    // 26. With chunked coding the decoded total replaces any Content-Length, so chunks of 3 and 26
    // bytes are reported as 29 although the header said 3.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "RESP 200 len=5 body=hello"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12xy\r\n\r\nhello world!", "RESP 200 len=12 body=hello world!"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "RESP 200 len=5 body=hello"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "RESP 200 len=0 body="},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na;name=value\r\n0123456789\r\n0\r\n\r\n",
         "RESP 200 len=10 body=0123456789"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n1A\r\n"
         "abcdefghijklmnopqrstuvwxyz\r\n00000000\r\n\r\n",
         "RESP 200 len=29 body=abcabcdefghijklmnopqrstuvwxyz"},
        // Trailers after the last chunk are not read; the data of a chunk may hold CR LF.
        {"HTTP/1.1 206 Partial Content\r\nTransfer-Encoding: CHUNKED\r\n\r\n4\r\n\r\n\r\n\r\n0\r\nX-Trailer: t\r\n\r\n",
         "RESP 206 len=4 body=\r\n\r\n"},
        // A coding other than chunked alone leaves the body to Content-Length.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 2\r\n\r\nok", "RESP 200 len=2 body=ok"},
        // Without Content-Length the response ends with its head.
        {"HTTP/1.1 204 No Content\r\n\r\n", "RESP 204 len=0 body="},
    };
    for (const Case &c : cases) ExpectSplitInvariant(false, c.stream, {c.message});

    // A client reads only the response it awaits: what follows it is dropped.
    EXPECT_EQ(Frame(false, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nAHTTP/1.1 201 Created\r\n\r\n", {}),
              std::vector<std::string>{"RESP 200 len=1 body=A"});
    // Two exchanges on one connection.
    const std::string two = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nA";
    // The first piece is exactly as long as the first response, so the second request is sent
    // before the second response arrives. Fed as one piece, the 201 would be dropped like the one
    // in the check above.
    EXPECT_EQ(Frame(false, two + "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nBB", {static_cast<std::size_t>(two.size()), 0}, 2),
              (std::vector<std::string>{"RESP 200 len=1 body=A", "RESP 201 len=2 body=BB"}));
}

TEST_F(Http, TheArrivalThatHandsTheResponseBackEndsThere)
{
    // The callback sends the next request at once. The arrival that completed the response holds
    // more than the buffer takes in one piece, and a response after the limit: that belongs to
    // the arrival, not to the next request, which still waits for its own.
    const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nA";
    const std::string stray = "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nBB";
    ZelLedgerAllocator ledger;
    Framing f(false, ledger);
    ASSERT_TRUE(f.Ask());
    bool asked = false;
    f.onMessage = [&](Framing &self) {
        // The flag lets just the first callback send a request. The answer to that second request
        // calls back as well, and a third one there would replace the pair again and leave the
        // connection waiting.
        if (!asked) asked = self.Ask();
    };
    // The first response and its filler come to exactly the limit, so the stray response starts
    // right after a full buffer's worth. A connection that kept reading once the buffer was
    // emptied would take the 201 as the answer to the request just sent.
    f.Feed(first + std::string(ZEL_HTTP_MAX_MESSAGE_SIZE - first.size(), 'x') + stray);
    EXPECT_TRUE(asked);
    EXPECT_EQ(f.messages, std::vector<std::string>{"RESP 200 len=1 body=A"});
    EXPECT_EQ(f.c.state, ZEL_HTTPCONNECTIONSTATE_AwaitingResponse);
    // The filler must not be left in the buffer either, or the 202 fed next would be read as the
    // tail of that junk.
    EXPECT_EQ(ZelStringLength(&f.c.buffer), 0u);
    f.Feed("HTTP/1.1 202 Accepted\r\nContent-Length: 1\r\n\r\nC");
    EXPECT_EQ(f.messages, (std::vector<std::string>{"RESP 200 len=1 body=A", "RESP 202 len=1 body=C"}));
}

TEST_F(Http, FailedMessagesCloseTheConnection)
{
    struct Case {
        bool server;
        std::string stream;
        std::string warning;
    };
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The limit of 1024000 covers head and body together: the first head has 44 bytes, and 1023956
    // more reach it. The huge length is held at 4294967295, and its 48 byte head gives 4294967343,
    // so the sum is not cut to 32 bits. A chunk size may have eight digits at most: 000000001
    // fails although its value is 1, while FFFFFFFF is read and fails for its size.
    const Case cases[] = {
        {true, "POST / HTTP/1.1\r\nContent-Length: 1023956\r\n\r\n", "Message of size 1024000 bytes exceeded maximum size"},
        {true, "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
         "Message of size 4294967343 bytes exceeded maximum size"},
        {true, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "Request with a transfer coding cannot be framed."},
        {false, "HTTP/1.1 200\r\n\r\n", "Response received cannot be parsed. Message of size 16 bytes."},
        {false, head + "100000000\r\n", "Chunk size line cannot be parsed."},
        {false, head + "000000001\r\n", "Chunk size line cannot be parsed."},
        {false, head + "FFFFFFFF\r\n", "exceeded maximum size"},
        {false, head + "F9FCF\r\n", "Message of size 1024000 bytes exceeded maximum size"},
    };
    for (const Case &c : cases) {
        // Zero feeds the stream whole and 1 feeds it byte by byte. In the second case bytes may
        // still arrive after the failure, which tests that a closed connection ignores them.
        for (std::size_t piece : {std::size_t(0), std::size_t(1)}) {
            ZelLogCapture cap("all@ZelHttpServer");
            ZelLedgerAllocator ledger;
            {
                Framing f(c.server, ledger);
                if (!c.server) { ASSERT_TRUE(f.Ask()); }
                for (std::size_t at = 0; at < c.stream.size(); at += piece == 0 ? c.stream.size() : piece)
                    f.Feed(c.stream.substr(at, piece == 0 ? c.stream.size() : piece));
                EXPECT_EQ(f.c.state, ZEL_HTTPCONNECTIONSTATE_Closing) << c.stream;
                // Exactly one warning is expected. Bytes that come after the failure must not be
                // parsed again and reported a second time.
                EXPECT_EQ(cap.Count(c.warning), 1u) << c.stream;
                // The client's request is answered; a server owner hears nothing.
                EXPECT_EQ(f.messages, c.server ? std::vector<std::string>{} : std::vector<std::string>{"RESP 503 len=0 body="});
                // Nothing more is read, and the peer learns of the close.
                f.Feed("GET / HTTP/1.1\r\n\r\n");
                EXPECT_EQ(f.messages.size(), c.server ? 0u : 1u);
                // A server in this setup has no transport connection, so the shutdown can be
                // checked for clients alone.
                if (f.tc_ != nullptr) { EXPECT_TRUE(ZelFakeTransport::Connection(f.tc_)->shutDown); }
                EXPECT_EQ(ZelStringLength(&f.c.buffer), 0u);
            }
        }
    }
}

TEST_F(Http, MessagesUpToTheLimitAreDeliveredAndNoFurther)
{
    const std::string head = "POST / HTTP/1.1\r\nContent-Length: ";
    // Head, blank line and body together one byte short of the limit: delivered.
    auto stream = [&](std::size_t total) {
        // Works back from the total size to the body. With a total of 1023999, the 33 bytes of
        // head text, 7 digits and 4 bytes of line ends leave a body of 1023955. The formula holds
        // just for totals whose body length has seven digits.
        std::size_t bodyLength = total - head.size() - 7 - 4; // 7 digits
        return head + std::to_string(bodyLength) + "\r\n\r\n" + std::string(bodyLength, 'b');
    };
    for (std::size_t piece : {std::size_t(0), std::size_t(65536), std::size_t(1000)}) {
        ZelLogCapture cap("all@ZelHttpServer");
        ZelLedgerAllocator ledger;
        Framing f(true, ledger);
        // Two messages follow each other without a gap, so their border falls inside an arrival.
        // The second one passes only if the first no longer counts towards the limit.
        std::string s = stream(ZEL_HTTP_MAX_MESSAGE_SIZE - 1) + stream(ZEL_HTTP_MAX_MESSAGE_SIZE - 1);
        for (std::size_t at = 0; at < s.size(); at += piece == 0 ? s.size() : piece)
            f.Feed(s.substr(at, piece == 0 ? s.size() : piece));
        EXPECT_EQ(f.messages.size(), 2u);
        // The whole feed is about two megabytes in a single arrival for piece 0. This shows that
        // the connection takes it in parts and does not grow its buffer to the size of what
        // arrives.
        EXPECT_LT(ledger.largestRequest(), 2 * ZEL_HTTP_MAX_MESSAGE_SIZE);
        // One byte more than the messages before reaches the limit itself, and that already fails:
        // the largest message delivered is one byte below it.
        f.Feed(stream(ZEL_HTTP_MAX_MESSAGE_SIZE));
        EXPECT_EQ(f.messages.size(), 2u);
        EXPECT_EQ(cap.Count("Message of size 1024000 bytes exceeded maximum size"), 1u);
    }
    // A head that never ends fails as soon as the buffer holds the limit.
    ZelLogCapture cap("all@ZelHttpServer");
    ZelLedgerAllocator ledger;
    Framing f(true, ledger);
    // There is no blank line and no length to go by, so the buffered size is all that can stop
    // this head. The warning names 1024000 and not the full amount fed, which shows that reading
    // ended at the limit.
    f.Feed("GET / HTTP/1.1\r\nX: " + std::string(2 * ZEL_HTTP_MAX_MESSAGE_SIZE, 'x'));
    EXPECT_EQ(cap.Count("Message of size 1024000 bytes exceeded maximum size"), 1u);
    EXPECT_EQ(f.c.state, ZEL_HTTPCONNECTIONSTATE_Closing);
}

TEST_F(Http, RefusedAllocationsLeaveNothingBehind)
{
    const std::string requests = "POST /a;p=1/b?x=1&y=2#f HTTP/1.1\r\nHost: h:81\r\nContent-Length: 5\r\n\r\nhello"
                                 "GET / HTTP/1.1\r\nX: y\r\n\r\n";
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        Framing f(true, ledger);
        f.Feed(requests);
        // Either both arrive, or the connection closed at the refusal.
        if (f.c.state != ZEL_HTTPCONNECTIONSTATE_Closing) { EXPECT_EQ(f.messages.size(), 2u); }
    });
    const std::string response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX: y\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    // Each request of the client's framing refused in turn: the request is answered either way.
    for (std::size_t k = 1;; ++k) {
        ZelLedgerAllocator ledger;
        Framing f(false, ledger);
        ASSERT_TRUE(f.Ask());
        // Armed after Ask, so k counts the allocations made while the response is read, and not
        // those for building and sending the request.
        ledger.refuseNth(k);
        f.Feed(response);
        // Whatever was refused, the client hears back exactly once, with the real response or with
        // a 503. A missing answer would leave the owner waiting, and a second one would reach it
        // after the pair was given back.
        ASSERT_EQ(f.messages.size(), 1u);
        // No refusal means that reading the response took fewer than k allocations. Each of them
        // has then been refused once, so the loop can end after checking the normal result.
        if (ledger.refusals() == 0) {
            EXPECT_EQ(f.messages[0], "RESP 200 len=3 body=abc");
            break;
        }
        EXPECT_EQ(f.messages[0], "RESP 503 len=0 body=") << k;
    }
    // Construction, copy and parsing.
    const std::string text = "GET /a/b?x=1#frag HTTP/1.1\r\nHost: h:8080\r\nA: b\r\n\r\nbody";
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelHttpRequest r, copy;
        // A failed construction cleans up after itself, so the lambda returns without a destructor
        // call. Calling it here would work on an object that was never made.
        if (ZelHttpRequestConstructFromText(&r, text.data(), text.size(), ledger) == nullptr) return;
        if (ZelHttpRequestConstructCopy(&copy, &r) != nullptr) {
            // A refused assignment must leave the target a complete request. Its method is still
            // readable, and it is destructed below in either case.
            if (ZelHttpRequestAssign(&copy, &r) == nullptr) { EXPECT_EQ(Str(&copy.method), "GET"); }
            ZelHttpRequestDestruct(&copy);
        }
        ZelHttpRequestDestruct(&r);
    });
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelHttpRequest r;
        if (ZelHttpRequestConstruct(&r, "http://h:1/a/b?c=d#e", "POST", ledger) == nullptr) return;
        // The result is ignored on purpose of the loop: the header may be stored or refused, and
        // the request has to be destructible after both.
        ZelHttpRequestAddHeader(&r, "A", "b");
        ZelHttpRequestDestruct(&r);
    });
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelHttpResponse r;
        if (ZelHttpResponseConstruct(&r, ledger) == nullptr) return;
        ZelString body;
        // The body text comes from the heap and not from the ledger, so refusals hit the
        // response's own allocations and never the input of the test.
        ZelStringConstructCStr(&body, "<html/>", ZelLogCapture::Heap());
        // When the new content cannot be stored, the type set at construction is still in place,
        // so the response never has a half-changed type.
        if (!ZelHttpResponseSetContent(&r, "text/xml", &body)) { EXPECT_EQ(Str(&r.contentType), "text/html"); }
        ZelHttpResponseAddHeader(&r, "A", "b");
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, ledger);
        ZelHttpResponseSerialize(&r, &out);
        ZelDataBufferDestruct(&out);
        ZelStringDestruct(&body);
        ZelHttpResponseDestruct(&r);
    });
}

// ---- Exchanges over a transport ----

// A server on the fake transport: each accepted connection gets an HTTP connection that answers
// with the request's target as body.
struct Server {
    // Must stay the first member. The transport hands back the address of this field, and Of casts
    // it to a Server without any offset, so a member placed before it would make each callback
    // work on a wrong address.
    ZelTransportReceiver receiver;
    ZelTransportReceiverPlugIn table;
    ZelFakeTransport *fake;
    ZelTransportSocket *socket;
    std::vector<ZelHttpConnection *> connections;
    bool closeAfterAnswer = false;

    static Server *Of(ZelTransportReceiver *r) { return reinterpret_cast<Server *>(r); }
    static void *NewConnection(ZelTransportReceiver *r, ZelTransportSocket *s, ZelTransportConnection *c, ZelTransport *)
    {
        // The returned pointer is the context the transport passes to Data and Closed. The server
        // keeps the record until its own destructor, also after the peer has closed, so a late
        // callback still finds it.
        auto *h = new ZelHttpConnection;
        EXPECT_NE(ZelHttpConnectionConstruct(h, Of(r), c, s, Answer, ZelLogCapture::Heap(), true), nullptr);
        Of(r)->connections.push_back(h);
        return h;
    }
    static void Answer(ZelHttpRequest *request, ZelHttpResponse *response, void *owner, ZelHttpConnection *c)
    {
        // Runs while the connection is still reading the arrival that held the request. The
        // response belongs to the connection: this fills it in, and ZelHttpConnectionSendResponse
        // then sends it on the same connection.
        ZelHttpResponseSetStatusCode(response, 200);
        ZelString body;
        ZelStringConstructCopy(&body, &request->target);
        EXPECT_TRUE(ZelHttpResponseSetContent(response, "text/plain", &body));
        ZelStringDestruct(&body);
        EXPECT_TRUE(ZelHttpConnectionSendResponse(c));
        // Set after the response has been sent, so the answer still goes out. Nothing here closes
        // the transport connection; a test does that itself when it wants the client to see the
        // close.
        if (static_cast<Server *>(owner)->closeAfterAnswer) c->state = ZEL_HTTPCONNECTIONSTATE_Closing;
    }
    static void Data(ZelTransportReceiver *, ZelTransportConnection *, void *context, const ZelUint8 *bytes, ZelUint length,
                     ZelBool, const ZelSocketPacketInfo *)
    {
        ZelHttpConnectionDataReceived(static_cast<ZelHttpConnection *>(context), bytes, length);
    }
    static void Closed(ZelTransportReceiver *, ZelTransportConnection *, void *context, ZelSocketStatus)
    {
        ZelHttpConnectionClosed(static_cast<ZelHttpConnection *>(context));
    }
    explicit Server(ZelFakeTransport &f) : fake(&f)
    {
        ZelTransportReceiverPlugInConstruct(&table, NewConnection, nullptr, nullptr, nullptr, Closed, Data, nullptr);
        // The receiver is a pointer to the table, so the table must be filled before the socket
        // starts and must stay where it is. A Server therefore cannot be copied or moved once it
        // is running.
        receiver = &table;
        socket = f.CreateSocket(8080);
        EXPECT_TRUE(ZelTransportSocketStart(socket, &receiver, nullptr));
    }
    ~Server()
    {
        for (ZelHttpConnection *c : connections) {
            // The transport connection goes first, while the record that its callbacks use still
            // exists. For a connection that a test has already closed by itself this is a second
            // call.
            ZelHttpConnectionDestroyTransportConnection(c);
            ZelHttpConnectionDestruct(c);
            delete c;
        }
    }
};

// A client: one HTTP connection over a connection of the fake transport.
struct Client {
    ZelTransportReceiver receiver;
    ZelTransportReceiverPlugIn table;
    ZelTransportSocket *socket;
    ZelHttpConnection http;
    std::vector<std::string> answers;

    static void Done(ZelHttpRequest *request, ZelHttpResponse *response, void *owner, ZelHttpConnection *)
    {
        // Both pointers are checked because a connection that closes with no request under way
        // calls back with null for each. A 503 has no body, so its line ends with a space after
        // the code.
        static_cast<Client *>(owner)->answers.push_back(
            (request != nullptr ? Str(&request->target) : std::string("-")) + " -> " +
            (response != nullptr ? std::to_string(response->statusCode) + " " + Body(response) : std::string("-")));
    }
    static void Data(ZelTransportReceiver *, ZelTransportConnection *, void *context, const ZelUint8 *bytes, ZelUint length,
                     ZelBool, const ZelSocketPacketInfo *)
    {
        ZelHttpConnectionDataReceived(&static_cast<Client *>(context)->http, bytes, length);
    }
    static void Connected(ZelTransportReceiver *, ZelTransportConnection *c, void *context, ZelBool, ZelSocketStatus)
    {
        ZelHttpConnectionConnectComplete(&static_cast<Client *>(context)->http, c);
    }
    static void Closed(ZelTransportReceiver *, ZelTransportConnection *, void *context, ZelSocketStatus)
    {
        ZelHttpConnectionClosed(&static_cast<Client *>(context)->http);
    }
    explicit Client(ZelFakeTransport &f)
    {
        // The first slot is null since nobody connects to this socket. Unlike the server, the
        // callbacks reach their object through the context, which is the Client passed to
        // CreateConnection, so the member order is free here.
        ZelTransportReceiverPlugInConstruct(&table, nullptr, nullptr, nullptr, Connected, Closed, Data, nullptr);
        receiver = &table;
        socket = f.CreateSocket();
        EXPECT_TRUE(ZelTransportSocketStart(socket, &receiver, nullptr));
        EXPECT_NE(ZelHttpConnectionConstruct(&http, this, nullptr, socket, Done, ZelLogCapture::Heap(), false), nullptr);
        // Built without a transport connection, the HTTP connection counts as connecting. Requests
        // are accepted in this state and wait for the connection to be made.
        EXPECT_EQ(http.linkStatus, ZEL_TRANSPORTCONNECTIONSTATUS_Connecting);
        ZelTransportAddress to;
        ZelTransportAddressConstructFromString(&to, f.transport(), "127.0.0.1:8080", 14);
        ZelInt completed = 0;
        ZelSocketStatus status;
        ZelTransportConnection *c = socket->plugIn->CreateConnection(socket, &to, this, &completed, &status);
        ZelTransportAddressDestruct(&to);
        EXPECT_NE(c, nullptr);
        // When the transport connects at once, Connected is not called, so the connection is
        // handed over here. With a pending connect that happens later, through Connected, while
        // the test pumps.
        if (completed == ZEL_TRANSPORT_COMPLETED_Done) ZelHttpConnectionConnectComplete(&http, c);
    }
    ~Client()
    {
        ZelHttpConnectionDestroyTransportConnection(&http);
        ZelHttpConnectionDestruct(&http);
    }
};

// One request with its response, owned by the test. The connection fills in the response in place,
// so a pair has to outlive its exchange, and the test can read the response afterwards.
struct Pair {
    ZelHttpRequest request;
    ZelHttpResponse response;
    explicit Pair(const char *uri)
    {
        EXPECT_NE(ZelHttpRequestConstruct(&request, uri, "GET", ZelLogCapture::Heap()), nullptr);
        EXPECT_NE(ZelHttpResponseConstruct(&response, ZelLogCapture::Heap()), nullptr);
    }
    ~Pair()
    {
        ZelHttpRequestDestruct(&request);
        ZelHttpResponseDestruct(&response);
    }
};

TEST_F(Http, RequestsAndResponsesTravelOverAStreamTransport)
{
    // Covers a connection made at once and one still pending when the first request is sent, each
    // with three settings for the size of the pieces the fake transport delivers.
    for (bool pending : {false, true}) {
        for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
            ZelFakeTransport fake;
            fake.connectPending = pending;
            fake.maxPiece = piece;
            Server server(fake);
            Client client(fake);
            Pair first("http://h:8080/first?x=1"), second("http://h:8080/second");
            EXPECT_TRUE(ZelHttpConnectionSendRequest(&client.http, &first.request, &first.response));
            // One request at a time.
            EXPECT_FALSE(ZelHttpConnectionSendRequest(&client.http, &second.request, &second.response));
            fake.Pump();
            // The client's request keeps the full URI, while the server saw path and query alone
            // and sent them back as the body. That body has 10 bytes, the length checked next.
            ASSERT_EQ(client.answers, std::vector<std::string>{"http://h:8080/first?x=1 -> 200 /first?x=1"});
            EXPECT_EQ(first.response.contentLength, 10u);
            EXPECT_STREQ(ZelHttpResponseGetHeader(&first.response, "content-type"), "text/plain");
            // The same pair was refused above while the first request was under way. It can be
            // sent now, so the refusal neither used it up nor called back for it.
            EXPECT_TRUE(ZelHttpConnectionSendRequest(&client.http, &second.request, &second.response));
            fake.Pump();
            EXPECT_EQ(client.answers.back(), "http://h:8080/second -> 200 /second");
        }
    }
}

TEST_F(Http, ClientRequestsThatCannotBeAnsweredGet503)
{
    {
        // The send fails: answered at once.
        ZelFakeTransport fake;
        Server server(fake);
        Client client(fake);
        fake.failSends = true;
        Pair p("http://h:8080/x");
        // The call returns true although the send fails, since the failure is reported by the
        // callback, which has run before the call returns. An owner must be ready for its callback
        // inside ZelHttpConnectionSendRequest.
        EXPECT_TRUE(ZelHttpConnectionSendRequest(&client.http, &p.request, &p.response));
        EXPECT_EQ(client.answers, std::vector<std::string>{"http://h:8080/x -> 503 "});
        // The connection has let go of the pair, so it is free for the next request. The lines
        // below show that a failed send does not close it.
        EXPECT_EQ(client.http.request, nullptr);
        fake.failSends = false;
        Pair q("http://h:8080/y");
        EXPECT_TRUE(ZelHttpConnectionSendRequest(&client.http, &q.request, &q.response));
        fake.Pump();
        EXPECT_EQ(client.answers.back(), "http://h:8080/y -> 200 /y");
    }
    {
        // The server closes after answering: the client's next request meets a closed connection.
        ZelFakeTransport fake;
        Server server(fake);
        server.closeAfterAnswer = true;
        Client client(fake);
        Pair p("http://h:8080/x");
        EXPECT_TRUE(ZelHttpConnectionSendRequest(&client.http, &p.request, &p.response));
        fake.Pump();
        ASSERT_EQ(client.answers.size(), 1u);
        // Destroys the server's end by hand, and the following Pump brings the close to the
        // client. Without that pump the client would not know of it yet.
        ZelHttpConnectionDestroyTransportConnection(server.connections[0]);
        fake.Pump();
        Pair q("http://h:8080/y");
        // A request on a closed connection is refused by the return value, and the callback stays
        // silent, as the unchanged count shows. An owner gets either false or a callback, not
        // both.
        EXPECT_FALSE(ZelHttpConnectionSendRequest(&client.http, &q.request, &q.response));
        EXPECT_EQ(client.answers.size(), 1u);
    }
    {
        // The connection closes while the response is awaited, or while its body is read.
        for (const std::string &partial : {std::string(), std::string("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc")}) {
            ZelFakeTransport fake;
            Server server(fake);
            Client client(fake);
            Pair p("http://h:8080/x");
            EXPECT_TRUE(ZelHttpConnectionSendRequest(&client.http, &p.request, &p.response));
            // The first round feeds zero bytes, which must change nothing. The second gives 3 of
            // the 9 announced body bytes, so the close comes in the middle of the body.
            ZelHttpConnectionDataReceived(&client.http, reinterpret_cast<const ZelUint8 *>(partial.data()), partial.size());
            ZelHttpConnectionClosed(&client.http);
            // The 200 and the three bytes already read do not reach the owner: the response is
            // reset to an empty 503 before it is handed back.
            EXPECT_EQ(client.answers, std::vector<std::string>{"http://h:8080/x -> 503 "});
            EXPECT_EQ(client.http.state, ZEL_HTTPCONNECTIONSTATE_Closing);
        }
    }
    {
        // A connection that never connected tells its owner when it closes, pair or not.
        ZelFakeTransport fake;
        ZelHttpConnection c;
        std::vector<std::string> calls;
        ZelHttpMessageCallback record = [](ZelHttpRequest *q, ZelHttpResponse *r, void *owner, ZelHttpConnection *) {
            // With no pair both pointers are null and the text is none. The status code is read
            // just in the other case, where the response exists.
            static_cast<std::vector<std::string> *>(owner)->push_back(
                q == nullptr && r == nullptr ? "none" : std::to_string(r->statusCode));
        };
        ASSERT_NE(ZelHttpConnectionConstruct(&c, &calls, nullptr, nullptr, record, ZelLogCapture::Heap(), false), nullptr);
        Pair p("http://h/x");
        // There is neither a socket nor a transport connection, yet the request is taken, because
        // the connection still counts as connecting. The close then answers it with 503.
        EXPECT_TRUE(ZelHttpConnectionSendRequest(&c, &p.request, &p.response));
        ZelHttpConnectionClosed(&c);
        EXPECT_EQ(calls, std::vector<std::string>{"503"});
        ZelHttpConnectionDestruct(&c);
        // The same storage is used for a new connection, which is allowed once the first has been
        // destructed. This time no request is sent before the close.
        ASSERT_NE(ZelHttpConnectionConstruct(&c, &calls, nullptr, nullptr, record, ZelLogCapture::Heap(), false), nullptr);
        ZelHttpConnectionClosed(&c);
        EXPECT_EQ(calls.back(), "none");
        ZelHttpConnectionDestruct(&c);
    }
}

} // namespace
