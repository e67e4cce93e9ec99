// link: zel_web zel_fuzztransport zel_transport zel_base
// An HTTP connection driven by a script over a connection of the in-memory stream transport, in
// both directions. The first input byte sets up the run (bit 0: a server reading requests, else a
// client; bit 1: a client whose transport connection is still being made; bit 2: the owner answers
// its messages, a server with a response from inside its callback, a client with its next request
// once the arriving bytes are read; bit 3: the client posts instead of getting), the second seeds
// the piece sizes; the rest is a list of operations: bytes arrive, the client sends a request, the
// connect completes, the peer closes the connection, a response is sent outside the callback, the
// transport connection is destroyed. Every script runs with the arriving bytes fed whole, in
// pieces of seeded sizes and byte by byte: every way must deliver the same messages, write the
// same bytes and end in the same state. Delivered messages are checked against the limit, a
// client gets back exactly the pair it attached, once, and a final round refuses one allocation
// to show that failures leave nothing behind (the leak checker watches).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Os/ZelAllocator.h"
#include "Web/ZelHttpConnection.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"
#include "ZelFuzzScript.h"
#include "common/ZelFakeTransport.h"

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

enum Op : std::uint8_t {
    kReceive,         // length (2 bytes), bytes
    kSendRequest,     // a client attaches a new request and response
    kConnectComplete, // the transport connection is up
    kPeerClosed,      // the transport reports the connection closed
    kSendResponse,    // a server sends its response outside the callback
    kDestroyTransport,
    kOpCount
};

struct Outcome {
    std::vector<Bytes> events;
    ZelUint32 state = 0;
    Bytes buffer;
    Bytes wire; // what the connection wrote
    bool shutDown = false;
    bool operator==(const Outcome &o) const
    {
        return events == o.events && state == o.state && buffer == o.buffer && wire == o.wire && shutDown == o.shutDown;
    }
};

struct Pair {
    ZelHttpRequest request;
    ZelHttpResponse response;
    bool returned = false;
};

struct Run {
    ZelHttpConnection c;
    Outcome out;
    bool server, reacts, post;
    ZelFakeTransport fake;
    ZelTransportSocket *socket = nullptr;
    ZelTransportConnection *ours = nullptr;
    std::vector<std::unique_ptr<Pair>> pairs;
    Pair *attached = nullptr;
    bool made = false;
    bool receiving = false, sendNext = false;

    Run(std::uint8_t setup, ZelAllocator *allocator)
        : server((setup & 1) != 0), reacts((setup & 4) != 0), post((setup & 8) != 0)
    {
        ZelTransportSocket *peer = fake.CreateSocket(5000);
        static ZelTransportReceiverPlugIn sink = [] {
            ZelTransportReceiverPlugIn t{};
            t.NewConnection = [](ZelTransportReceiver *, ZelTransportSocket *, ZelTransportConnection *,
                                 ZelTransport *) -> void * {
                static int accepted;
                return &accepted;
            };
            t.ConnectionClosed = [](ZelTransportReceiver *, ZelTransportConnection *, void *, ZelSocketStatus) {};
            t.ProcessData = [](ZelTransportReceiver *, ZelTransportConnection *, void *, const ZelUint8 *, ZelUint,
                               ZelBool, const ZelSocketPacketInfo *) {};
            return t;
        }();
        static ZelTransportReceiver sinkReceiver = &sink;
        ZelSocketStatus status;
        CHECK(peer->plugIn->Start(peer, &sinkReceiver, &status));
        socket = fake.CreateSocket();
        CHECK(socket->plugIn->Start(socket, &sinkReceiver, &status));
        ZelTransportAddress remote;
        CHECK(ZelTransportAddressConstructFromString(&remote, fake.transport(), "127.0.0.1:5000", 14) != nullptr);
        ZelInt completed;
        ours = socket->plugIn->CreateConnection(socket, &remote, nullptr, &completed, &status);
        ZelTransportAddressDestruct(&remote);
        CHECK(ours != nullptr);
        const bool pending = !server && (setup & 2) != 0;
        made = ZelHttpConnectionConstruct(&c, this, pending ? nullptr : ours, socket, Callback, allocator, server) != nullptr;
    }
    ~Run()
    {
        if (made) ZelHttpConnectionDestruct(&c);
        for (auto &p : pairs) {
            ZelHttpRequestDestruct(&p->request);
            ZelHttpResponseDestruct(&p->response);
        }
    }

    static void Callback(ZelHttpRequest *q, ZelHttpResponse *r, void *owner, ZelHttpConnection *c)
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
            if (self->reacts) {
                r->statusCode = 200;
                // The response lives on the connection's allocator, which may refuse.
                if (ZelHttpResponseAppendBody(r, "ok")) m += ZelHttpConnectionSendResponse(c) ? " answered" : " answer failed";
            }
        } else if (q == nullptr && r == nullptr) {
            // A client that never had a pair learns that its connection closed.
            m = "closed";
        } else {
            Pair *pair = self->attached;
            CHECK(pair != nullptr && q == &pair->request && r == &pair->response && !pair->returned);
            pair->returned = true;
            self->attached = nullptr;
            m = "R " + std::to_string(r->statusCode) + " " + std::to_string(r->contentLength) + " ";
            if (r->body.length != 0) m.append(reinterpret_cast<const char *>(r->body.data), r->body.length);
            CHECK(r->body.length < ZEL_HTTP_MAX_MESSAGE_SIZE);
            CHECK(r->statusCode == 503 || r->body.length == r->contentLength);
            // Bytes that follow a response in the same arrival are dropped, and those of a later
            // arrival start the next response: a request sent while the bytes of one arrival are
            // being read would make the outcome depend on the cuts. It goes once they are read.
            if (self->reacts && r->statusCode != 503) {
                if (self->receiving) {
                    self->sendNext = true;
                } else {
                    m += self->SendRequest() ? " next sent" : " next refused";
                }
            }
        }
        self->out.events.push_back(m);
    }

    bool SendRequest()
    {
        auto pair = std::make_unique<Pair>();
        CHECK(ZelHttpRequestConstruct(&pair->request, "http://h/", post ? "POST" : "GET", ZelFuzzHeap()) != nullptr);
        CHECK(ZelHttpResponseConstruct(&pair->response, ZelFuzzHeap()) != nullptr);
        if (post) CHECK(ZelHttpRequestAddHeader(&pair->request, "Content-Length", "0") != nullptr);
        Pair *p = pair.get();
        pairs.push_back(std::move(pair));
        const bool before = attached == nullptr;
        if (before) attached = p;
        const bool accepted = ZelHttpConnectionSendRequest(&c, &p->request, &p->response);
        // A pair is taken only while none is attached; a refused one stays the caller's.
        if (!accepted && attached == p) attached = nullptr;
        CHECK(!accepted || before);
        return accepted;
    }

    void Feed(const Bytes &b, std::uint32_t &seed, int mode)
    {
        std::size_t at = 0;
        while (at < b.size()) {
            const std::size_t n = ZelFuzzNextPiece(b.size() - at, mode, seed);
            ZelHttpConnectionDataReceived(&c, reinterpret_cast<const ZelUint8 *>(b.data()) + at, n);
            at += n;
        }
    }

    void TakeWire()
    {
        if (ours == nullptr) return;
        out.wire += ZelFakeTransport::Connection(ours)->sent;
        out.shutDown = out.shutDown || ZelFakeTransport::Connection(ours)->shutDown;
        ZelFakeTransport::Connection(ours)->sent.clear();
    }

    Outcome Play(zelfuzz::Script in, std::uint32_t seed, int mode)
    {
        if (!made) return out;
        while (!in.done()) {
            switch (in.byte() % kOpCount) {
            case kReceive: {
                const std::size_t n = in.length16();
                receiving = true;
                Feed(in.bytes(n), seed, mode);
                receiving = false;
                if (sendNext) out.events.push_back(SendRequest() ? "next sent" : "next refused");
                sendNext = false;
                break;
            }
            case kSendRequest:
                if (!server) out.events.push_back(SendRequest() ? "request" : "request refused");
                break;
            case kConnectComplete:
                if (!server && ours != nullptr) ZelHttpConnectionConnectComplete(&c, ours);
                break;
            case kPeerClosed:
                ZelHttpConnectionClosed(&c);
                CHECK(c.state == ZEL_HTTPCONNECTIONSTATE_Closing);
                break;
            case kSendResponse:
                out.events.push_back(ZelHttpConnectionSendResponse(&c) ? "response sent" : "no response");
                break;
            case kDestroyTransport:
                TakeWire();
                ZelHttpConnectionDestroyTransportConnection(&c);
                CHECK(c.transportConnection == nullptr);
                ours = nullptr;
                break;
            default:
                break;
            }
        }
        TakeWire();
        out.state = c.state;
        out.buffer = Str(&c.buffer);
        CHECK(out.buffer.size() < ZEL_HTTP_MAX_MESSAGE_SIZE);
        return out;
    }
};

Outcome Frame(const std::uint8_t *data, std::size_t size, int mode, ZelAllocator *allocator)
{
    Run run(data[0], allocator);
    return run.Play(zelfuzz::Script(data + 2, size - 2), data[1], mode);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2) return 0;
    const Outcome whole = Frame(data, size, 0, ZelFuzzHeap());
    CHECK(Frame(data, size, 1, ZelFuzzHeap()) == whole);
    if (size <= 4096) CHECK(Frame(data, size, 2, ZelFuzzHeap()) == whole);

    // One refused allocation somewhere in the framing: whatever comes of it, nothing leaks.
    Refusing refusing(1 + data[1] % 16);
    Frame(data, size, 1, &refusing.base);
    return 0;
}
