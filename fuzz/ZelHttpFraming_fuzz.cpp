// link: zel_web zel_transport zel_utils zel_os
// HTTP connection framing over arbitrary streams, in both directions. The first input byte picks
// the direction (bit 0: server reading requests, else a client reading the response it asked
// for) and seeds the piece sizes; the rest is the stream. The stream is fed whole, in pieces of
// seeded sizes, and byte by byte: every way must deliver the same messages and end in the same
// state. Delivered messages are checked against the limit, and a final round refuses one
// allocation to show that failures leave nothing behind (the leak checker watches).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Os/ZelAllocator.h"
#include "Web/ZelHttpConnection.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

using Bytes = std::string;

std::string Str(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

// An allocator that refuses its n-th request (0: none).
struct Refusing {
    ZelAllocator base;
    std::size_t count = 0, refuse = 0;
    static void *Allocate(ZelAllocator *a, ZelSizeT size)
    {
        auto *self = reinterpret_cast<Refusing *>(a);
        if (++self->count == self->refuse) return nullptr;
        return std::malloc(size == 0 ? 1 : size);
    }
    static void Deallocate(ZelAllocator *, void *p, ZelSizeT) { std::free(p); }
    explicit Refusing(std::size_t n) : base{Allocate, Deallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr}, refuse(n) {}
};

struct Outcome {
    std::vector<Bytes> messages;
    ZelUint32 state = 0;
    Bytes buffer;
    bool operator==(const Outcome &o) const { return messages == o.messages && state == o.state && buffer == o.buffer; }
};

struct Run {
    ZelHttpConnection c;
    Outcome out;
    bool server;
    ZelHttpRequest request;
    ZelHttpResponse response;
    bool pair = false;

    static void Callback(ZelHttpRequest *q, ZelHttpResponse *r, void *owner, ZelHttpConnection *)
    {
        auto *self = static_cast<Run *>(owner);
        Bytes m;
        if (self->server) {
            CHECK(q != nullptr && r != nullptr);
            m = "Q " + Str(&q->method) + " " + Str(&q->target) + " " + Str(&q->version);
            for (const ZelProperty *h = q->headers.begin; h != q->headers.end; ++h)
                m += "|" + Str(&h->name) + ":" + Str(&h->value);
            m += "|" + Str(&q->body);
            CHECK(ZelStringLength(&q->body) < ZEL_HTTP_MAX_MESSAGE_SIZE);
        } else {
            CHECK(q == &self->request && r == &self->response);
            m = "R " + std::to_string(r->statusCode) + " " + std::to_string(r->contentLength) + " ";
            if (r->body.length != 0) m.append(reinterpret_cast<const char *>(r->body.data), r->body.length);
            CHECK(r->body.length < ZEL_HTTP_MAX_MESSAGE_SIZE);
            CHECK(r->statusCode == 503 || r->body.length == r->contentLength);
        }
        self->out.messages.push_back(m);
    }

    Run(bool isServer, ZelAllocator *allocator) : server(isServer)
    {
        CHECK(ZelHttpConnectionConstruct(&c, this, nullptr, nullptr, Callback, allocator, server) != nullptr);
        if (!server) {
            // A client that never connected keeps its pair waiting; the framing is what is tested,
            // so the pair is attached as a sent request would be.
            CHECK(ZelHttpRequestConstruct(&request, "http://h/", "GET", ZelFuzzHeap()) != nullptr);
            CHECK(ZelHttpResponseConstruct(&response, ZelFuzzHeap()) != nullptr);
            pair = true;
            c.request = &request;
            c.response = &response;
            c.state = ZEL_HTTPCONNECTIONSTATE_AwaitingResponse;
        }
    }
    ~Run()
    {
        ZelHttpConnectionDestruct(&c);
        if (pair) {
            ZelHttpRequestDestruct(&request);
            ZelHttpResponseDestruct(&response);
        }
    }
    void Feed(const Bytes &b, std::size_t at, std::size_t n)
    {
        ZelHttpConnectionDataReceived(&c, reinterpret_cast<const ZelUint8 *>(b.data()) + at, n);
    }
    Outcome Finish()
    {
        out.state = c.state;
        out.buffer = Str(&c.buffer);
        CHECK(out.buffer.size() < ZEL_HTTP_MAX_MESSAGE_SIZE);
        return out;
    }
};

Outcome Frame(bool server, const Bytes &stream, std::uint32_t seed, int mode, ZelAllocator *allocator)
{
    Run run(server, allocator);
    std::size_t at = 0;
    while (at < stream.size()) {
        std::size_t n = stream.size() - at;
        if (mode == 1) {
            seed = seed * 1103515245u + 12345u;
            n = std::min<std::size_t>(n, 1 + (seed >> 16) % 64);
        } else if (mode == 2) {
            n = 1;
        }
        run.Feed(stream, at, n);
        at += n;
    }
    return run.Finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) return 0;
    const bool server = (data[0] & 1) != 0;
    const std::uint32_t seed = data[0];
    const Bytes stream(reinterpret_cast<const char *>(data) + 1, size - 1);

    const Outcome whole = Frame(server, stream, seed, 0, ZelFuzzHeap());
    CHECK(Frame(server, stream, seed, 1, ZelFuzzHeap()) == whole);
    if (stream.size() <= 4096) CHECK(Frame(server, stream, seed, 2, ZelFuzzHeap()) == whole);

    // One refused allocation somewhere in the framing: whatever comes of it, nothing leaks.
    Refusing refusing(1 + seed % 16);
    Frame(server, stream, seed, 1, &refusing.base);
    return 0;
}
