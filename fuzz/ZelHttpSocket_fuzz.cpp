// link: zel_web zel_fuzztransport zel_transport zel_base
// The HTTP client and server as their users drive them over the in-memory stream transport, with
// the far side's bytes chosen by the input: the socket's receiver slots, the connections' framing
// and the client's and server's message callbacks all run as they do on a real transport. The
// first byte picks the side, the fake's piece size and whether connects complete later.
//   - Client: the user connects to a hostile server, sends a request, reconnects, disconnects; the
//     server sends any bytes (responses, bodies, chunks, garbage) and closes.
//   - Server: hostile clients connect, send any bytes (requests, pipelined, bodies) and close; the
//     user's callback answers each request, with keep-alive or not, with a body or not.
// Whatever arrives, the client's callback gets back only the pair it sent, once, with a status, a
// connection's handle stays valid until its user disconnects it, the server's callback gets only
// complete requests, and everything is released without a leak.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Web/ZelHttpClient.h"
#include "Web/ZelHttpServer.h"
#include "Web/ZelWeb.h"
#include "ZelFuzz.h"
#include "ZelFuzzScript.h"
#include "common/ZelFakeTransport.h"

namespace {

constexpr ZelUint16 kPort = 8080;

// A raw peer of the fake: a listener (client mode) or a socket making connections (server mode),
// its live connections newest last.
struct Peer {
    ZelTransportReceiver table = &kTable;
    std::vector<ZelTransportConnection *> live;
    std::string received;
    static Peer *Of(ZelTransportReceiver *r) { return reinterpret_cast<Peer *>(r); }
    void Forget(ZelTransportConnection *c)
    {
        for (auto at = live.begin(); at != live.end(); ++at)
            if (*at == c) {
                live.erase(at);
                return;
            }
    }
    static void *NewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        Of(r)->live.push_back(c);
        return Of(r);
    }
    static void ConnectComplete(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelBool success, ZelSocketStatus)
    {
        if (!success) Of(r)->Forget(c);
    }
    static void ConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelSocketStatus) { Of(r)->Forget(c); }
    static void ProcessData(ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *bytes, ZelUint length, ZelBool,
                            const ZelSocketPacketInfo *)
    {
        if (Of(r)->received.size() < 1 << 20) Of(r)->received.append(reinterpret_cast<const char *>(bytes), length);
    }
    static const ZelTransportReceiverPlugIn kTable;
};
const ZelTransportReceiverPlugIn Peer::kTable = {&Peer::NewConnection, nullptr, nullptr, &Peer::ConnectComplete,
                                                 &Peer::ConnectionClosed, &Peer::ProcessData, nullptr};

// The client's user: one request and response pair per connection handle, outstanding or not.
struct ClientUser {
    struct Pair {
        ZelHttpClientHandle handle;
        ZelHttpRequest request;
        ZelHttpResponse response;
        bool outstanding = false;
    };
    std::vector<Pair *> pairs;
    bool disconnectInCallback = false;
    ZelHttpClientHandle disconnected = nullptr;

    Pair *Of(ZelHttpClientHandle h)
    {
        for (Pair *p : pairs)
            if (p->handle == h) return p;
        return nullptr;
    }
    static void Callback(ZelHttpClient *client, ZelHttpRequest *request, ZelHttpResponse *response, ZelHttpClientHandle handle, void *u)
    {
        auto *self = static_cast<ClientUser *>(u);
        Pair *p = self->Of(handle);
        CHECK(p != nullptr);
        if (request == nullptr) { // closed before it ever connected, nothing waiting
            CHECK(response == nullptr && !p->outstanding);
            return;
        }
        CHECK(p->outstanding && request == &p->request && response == &p->response);
        p->outstanding = false;
        const ZelUint32 code = ZelHttpResponseGetStatusCode(response);
        CHECK(code <= 999999999); // the reader takes 1 to 9 digits
        const ZelUint8 *body = ZelHttpResponseGetBody(response);
        const ZelSizeT length = ZelHttpResponseGetBodyLength(response);
        CHECK(body != nullptr || length == 0);
        if (length != 0) { // the whole body is readable
            volatile ZelUint8 sink = 0;
            for (ZelSizeT i = 0; i < length; i += 64) sink = sink ^ body[i];
            sink = sink ^ body[length - 1];
        }
        ZelHttpResponseGetHeader(response, "Content-Type");
        if (self->disconnectInCallback) {
            self->disconnectInCallback = false;
            ZelHttpClientDisconnect(client, handle);
            self->disconnected = handle;
        }
    }
};

// The server's user: answers every request; how is chosen by the input beforehand.
struct ServerUser {
    std::uint8_t how = 0;
    int requests = 0;
    static void Callback(ZelHttpServer *, const ZelHttpRequest *request, ZelHttpResponse *response, void *u)
    {
        auto *self = static_cast<ServerUser *>(u);
        ++self->requests;
        CHECK(request != nullptr && response != nullptr);
        ZelHttpRequestGetHeader(request, "Host");
        ZelHttpResponseSetStatusCode(response, (self->how & 1) != 0 ? 200 : 404);
        if ((self->how & 2) != 0) {
            ZelString body;
            CHECK(ZelStringConstructCStr(&body, "<p>answer</p>", ZelAllocatorGetDefault()) != nullptr);
            ZelHttpResponseSetContent(response, "text/plain", &body);
            ZelStringDestruct(&body);
        }
    }
};

void Pump(ZelFakeTransport &fake)
{
    while (fake.Pump() != 0) {
    }
}

void RunClient(zelfuzz::Script &in, ZelFakeTransport &fake)
{
    Peer server;
    ZelTransportSocket *listener = fake.CreateSocket(kPort);
    CHECK(listener != nullptr);
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    CHECK(listener->plugIn->Start(listener, &server.table, &status));
    ClientUser user;
    ZelHttpClient client;
    CHECK(ZelHttpClientConstruct(&client, fake.transport(), nullptr, &ClientUser::Callback, &user, ZelAllocatorGetDefault()) != nullptr);
    auto drop = [&](ClientUser::Pair *p) {
        for (auto at = user.pairs.begin(); at != user.pairs.end(); ++at)
            if (*at == p) {
                user.pairs.erase(at);
                break;
            }
        ZelHttpRequestDestruct(&p->request);
        ZelHttpResponseDestruct(&p->response);
        delete p;
    };
    auto connect = [&] {
        if (user.pairs.size() >= 4) return;
        auto *p = new ClientUser::Pair;
        CHECK(ZelHttpRequestConstruct(&p->request, "http://127.0.0.1:8080/portal/x?y=1", "GET", ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelHttpResponseConstruct(&p->response, ZelAllocatorGetDefault()) != nullptr);
        p->handle = nullptr;
        user.pairs.push_back(p);
        if (!ZelHttpClientConnect(&client, "127.0.0.1", kPort, &p->handle)) drop(p);
    };
    connect();
    Pump(fake);
    for (int steps = 0; !in.done() && steps < 256; ++steps) {
        const std::uint8_t op = in.byte();
        switch (op % 8) {
        case 0:
        case 1:
        case 2: { // the server sends on its newest (or an older) connection
            const std::string bytes = in.bytes(in.length16());
            if (server.live.empty()) break;
            ZelTransportConnection *c = server.live[server.live.size() - 1 - (op >> 4) % server.live.size()];
            c->plugIn->Send(c, bytes.data(), static_cast<ZelUint>(bytes.size()));
            break;
        }
        case 3: // the server closes its newest connection
            if (!server.live.empty()) {
                ZelTransportConnection *c = server.live.back();
                server.live.pop_back();
                if ((op & 0x10) != 0) c->plugIn->ShutDown(c);
                listener->plugIn->DestroyConnection(listener, c);
            }
            break;
        case 4: { // the user sends a request on one of its connections
            if (user.pairs.empty()) break;
            ClientUser::Pair *p = user.pairs[(op >> 4) % user.pairs.size()];
            if (p->outstanding) {
                CHECK(!ZelHttpClientSendRequest(&client, p->handle, &p->request, &p->response));
                break;
            }
            if ((op & 0x08) != 0) {
                ZelString body;
                CHECK(ZelStringConstructCStr(&body, "a=1&b=2", ZelAllocatorGetDefault()) != nullptr);
                ZelHttpRequestSetBody(&p->request, &body);
                ZelStringDestruct(&body);
            }
            p->outstanding = true; // the callback may run inside the call
            if (!ZelHttpClientSendRequest(&client, p->handle, &p->request, &p->response)) {
                // Refused (another pair attached or closed): the callback may have answered it 503.
                p->outstanding = false;
            }
            break;
        }
        case 5: // a new connection
            connect();
            break;
        case 6: { // the user disconnects one
            if (user.pairs.empty()) break;
            ClientUser::Pair *p = user.pairs[(op >> 4) % user.pairs.size()];
            ZelHttpClientDisconnect(&client, p->handle);
            drop(p);
            break;
        }
        case 7: // the next answer's callback disconnects its own connection
            user.disconnectInCallback = true;
            break;
        }
        Pump(fake);
        if (user.disconnected != nullptr) {
            if (ClientUser::Pair *p = user.Of(user.disconnected)) drop(p);
            user.disconnected = nullptr;
        }
    }
    ZelHttpClientDestruct(&client);
    while (!user.pairs.empty()) drop(user.pairs.back());
    Pump(fake);
}

void RunServer(zelfuzz::Script &in, ZelFakeTransport &fake)
{
    ServerUser user;
    user.how = in.byte();
    ZelHttpServer server;
    ZelTransportAddress local;
    CHECK(ZelTransportAddressConstructFromString(&local, fake.transport(), "127.0.0.1:8080", 14) != nullptr);
    CHECK(ZelHttpServerConstruct(&server, fake.transport(), &local, &ServerUser::Callback, &user, ZelAllocatorGetDefault()) != nullptr);
    ZelTransportAddressDestruct(&local);
    Peer clients;
    ZelTransportSocket *socket = fake.CreateSocket();
    CHECK(socket != nullptr);
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    CHECK(socket->plugIn->Start(socket, &clients.table, &status));
    auto connect = [&] {
        if (clients.live.size() >= 4) return;
        ZelTransportAddress to;
        CHECK(ZelTransportAddressConstructFromString(&to, fake.transport(), "127.0.0.1:8080", 14) != nullptr);
        ZelInt completed = 0;
        ZelTransportConnection *c = socket->plugIn->CreateConnection(socket, &to, &clients, &completed, &status);
        ZelTransportAddressDestruct(&to);
        if (c != nullptr) clients.live.push_back(c);
    };
    connect();
    Pump(fake);
    for (int steps = 0; !in.done() && steps < 256; ++steps) {
        const std::uint8_t op = in.byte();
        switch (op % 6) {
        case 0:
        case 1:
        case 2: { // a client sends
            const std::string bytes = in.bytes(in.length16());
            if (clients.live.empty()) break;
            ZelTransportConnection *c = clients.live[clients.live.size() - 1 - (op >> 4) % clients.live.size()];
            c->plugIn->Send(c, bytes.data(), static_cast<ZelUint>(bytes.size()));
            break;
        }
        case 3: // a client leaves
            if (!clients.live.empty()) {
                ZelTransportConnection *c = clients.live.back();
                clients.live.pop_back();
                if ((op & 0x10) != 0) c->plugIn->ShutDown(c);
                socket->plugIn->DestroyConnection(socket, c);
            }
            break;
        case 4:
            connect();
            break;
        case 5: // how the next answers are made
            user.how = op >> 4;
            break;
        }
        Pump(fake);
    }
    ZelHttpServerDestruct(&server);
    Pump(fake);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelWebInitialize();
    CHECK(up);
    if (size < 1 || size > 100000) return 0;
    zelfuzz::Script in(data, size);
    const std::uint8_t flags = in.byte();
    ZelFakeTransport fake;
    fake.connectPending = (flags & 0x02) != 0;
    fake.maxPiece = (flags & 0x1c) == 0 ? 0 : std::size_t{1} << ((flags >> 2) & 7);
    if ((flags & 1) == 0) {
        RunClient(in, fake);
    } else {
        RunServer(in, fake);
    }
    return 0;
}
