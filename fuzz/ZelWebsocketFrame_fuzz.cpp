// link: zel_web zel_fuzztransport zel_base zel_transport
// A websocket client connection driven by a script, against a server on the in-memory stream
// transport. The first input byte sets up the run (bit 0: the connect stays pending until the
// transport reports it; bit 1: a connect done at once is reported all the same; bit 2: the server
// refuses the connection; bit 3: the user answers from inside its callbacks: a greeting once open,
// an echo of a message that starts with 'e', a close on one that starts with 'c', and a close of
// its own to the peer's close with status 4000), the second picks a piece size; the rest is a list
// of operations: the server sends bytes, a well-formed frame or its handshake answer, the user
// sends a message or closes, the server drops or shuts down its connection, the transport reports
// the connect done or failed, and queued events are handed on. Every script runs three times, the
// server's bytes arriving whole, in pieces and byte by byte: every way must end alike. Throughout,
// the connect callback runs at most once, data reaches the user only while the connection is open,
// every frame the client writes is whole and masked, and the inner connection is gone exactly when
// the server saw it go.
#include <cstdint>
#include <string>

#include "ZelFuzzScript.h"
#include "ZelWebsocketFuzz.h"

namespace {

using zelfuzz::Outcome;
using zelfuzz::Server;
using zelfuzz::ServerOf;

enum Op : std::uint8_t {
    kServerBytes,   // length (2 bytes), bytes
    kServerAccept,  // the server's correct handshake answer, while no head has ended
    kServerFrame,   // first byte (FIN, opcode), length (1 byte), payload: one unmasked frame
    kUserSend,      // flags (bit 0 text, bit 1 final), length (1 byte), bytes
    kUserClose,     // status (2 bytes), reason length (1 byte), reason, then bit 0: the reason is passed
    kServerDrop,    // the server destroys its connection
    kServerShutDown,
    kPump,          // queued events (data, closes, a pending connect) are handed on
    kConnectFailed, // the transport reports that a pending connect failed
    kOpCount
};

struct User {
    Outcome *outcome;
    bool reacts = false;
    bool connected = false;
    int closes = 0;
};

void OnConnect(ZelWebsocketConnection *h, ZelBool success, const ZelHttpResponse *response, void *u)
{
    auto *user = static_cast<User *>(u);
    CHECK(!user->connected); // reported once
    user->connected = true;
    CHECK(!success || (response != nullptr && ZelWebsocketConnectionGetState_(h) == ZEL_WEBSOCKETSTATE_Open));
    user->outcome->events.push_back(std::string("connect ") + (success ? "ok" : "failed") +
                                    (response != nullptr ? " " + std::to_string(response->statusCode) : ""));
    // The server may be gone already: the send may fail, but it is tried the same way every run.
    if (success && user->reacts)
        user->outcome->events.push_back(ZelWebsocketConnectionSend(h, "hello", 5, true, true) ? "hello" : "no hello");
}

// Reactions depend on whole messages only, never on how their parts arrived.
void OnData(ZelWebsocketConnection *h, const ZelDataBuffer *data, ZelBool text, ZelBool complete, void *u)
{
    auto *user = static_cast<User *>(u);
    CHECK(ZelWebsocketConnectionGetState_(h) == ZEL_WEBSOCKETSTATE_Open);
    std::string &partial = user->outcome->partial;
    partial.append(reinterpret_cast<const char *>(data->data), data->length);
    if (!complete) return;
    const std::string message = partial;
    partial.clear();
    user->outcome->events.push_back(std::string(text ? "text:" : "binary:") + message);
    if (!user->reacts || message.empty()) return;
    if (message[0] == 'e') {
        const bool sent = ZelWebsocketConnectionSend(h, message.data(), message.size(), text, true);
        user->outcome->events.push_back(sent ? "echoed" : "echo refused");
    } else if (message[0] == 'c') {
        // The close frame cannot go when the server is gone already; the connection closes all the same.
        user->outcome->events.push_back(ZelWebsocketConnectionClose(h, 1000, "done") ? "closed" : "close not sent");
        CHECK(ZelWebsocketConnectionGetState_(h) == ZEL_WEBSOCKETSTATE_Closed);
        CHECK(ZelWebsocketConnectionGetTransportConnection(h) == nullptr);
    }
}

void OnClose(ZelWebsocketConnection *h, ZelUint16 status, const char *reason, void *u)
{
    auto *user = static_cast<User *>(u);
    CHECK(++user->closes == 1);
    user->outcome->events.push_back("close " + std::to_string(status) + " " + (reason != nullptr ? reason : "(none)"));
    if (user->reacts && status == 4000) {
        user->outcome->events.push_back(ZelWebsocketConnectionClose(h, 4001, "answered") ? "closed" : "close not sent");
        CHECK(ZelWebsocketConnectionGetTransportConnection(h) == nullptr);
    }
}

std::string Frame(std::uint8_t first, const std::string &payload)
{
    std::string f(1, static_cast<char>(first));
    const std::size_t n = payload.size();
    if (n <= 125) {
        f += static_cast<char>(n);
    } else {
        f += static_cast<char>(126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xff);
    }
    return f + payload;
}

Outcome RunScript(const std::uint8_t *data, std::size_t size, std::size_t piece)
{
    static bool initialised = ZelWebInitialize();
    CHECK(initialised);
    const std::uint8_t setup = data[0];
    Outcome outcome;
    ZelFakeTransport fake;
    fake.connectPending = (setup & 1) != 0;
    fake.reportImmediateConnect = (setup & 2) != 0;
    const bool refuse = (setup & 4) != 0;
    Server server;
    server.refuse = refuse;
    server.table.NewConnection = [](ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c,
                                    ZelTransport *) -> void * {
        if (ServerOf(r)->refuse) return nullptr;
        ServerOf(r)->connection = c;
        return ServerOf(r);
    };
    server.table.ConnectionClosed = [](ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelSocketStatus) {
        ServerOf(r)->closed = true;
    };
    server.table.ProcessData = [](ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *bytes,
                                  ZelUint length, ZelBool, const ZelSocketPacketInfo *) {
        ServerOf(r)->in.append(reinterpret_cast<const char *>(bytes), length);
    };
    server.hook.receiver = &server.table;
    server.hook.server = &server;
    ZelTransportSocket *listening = fake.CreateSocket(5000);
    ZelSocketStatus status;
    CHECK(listening->plugIn->Start(listening, &server.hook.receiver, &status));

    ZelWebsocketClient client;
    CHECK(ZelWebsocketClientConstruct(&client, fake.transport(), nullptr, ZelFuzzHeap()) != nullptr);
    ZelHttpRequest request;
    CHECK(ZelHttpRequestConstruct(&request, "ws://127.0.0.1:5000/fuzz", "GET", ZelFuzzHeap()) != nullptr);
    User user{&outcome};
    user.reacts = (setup & 8) != 0;
    ZelWebsocketConnection handle;
    const bool made =
        ZelWebsocketConnectionConstruct(&handle, &client, &request, OnConnect, OnData, OnClose, &user) != nullptr;
    ZelHttpRequestDestruct(&request);
    // Only a refused connection, found out while sending the handshake at once, fails here.
    CHECK(made || (refuse && !fake.connectPending));
    if (!made) {
        fake.Pump();
        outcome.events.push_back("not made");
        ZelWebsocketClientDestruct(&client);
        return outcome;
    }
    auto *impl = static_cast<ZelWebsocketConnectionImpl *>(ZelSharedPtrGet(&handle));
    const std::string accept = zelfuzz::Accept(std::string(ZelStringCStr(&impl->key), ZelStringLength(&impl->key)));
    std::string stream; // what the server sent
    auto serverSend = [&](const std::string &bytes) {
        if (server.connection == nullptr || bytes.empty()) return;
        fake.maxPiece = piece;
        const bool sent =
            server.connection->plugIn->Send(server.connection, bytes.data(), static_cast<ZelUint>(bytes.size()));
        fake.maxPiece = 0;
        if (sent) stream += bytes;
        outcome.events.push_back(sent ? "server sent" : "server send failed");
    };

    zelfuzz::Script in(data + 2, size - 2);
    while (!in.done()) {
        switch (in.byte() % kOpCount) {
        case kServerBytes: {
            const std::size_t n = in.length16();
            serverSend(in.bytes(n));
            break;
        }
        case kServerAccept:
            // The accept value differs from run to run with the key: it may only stand in the
            // head, where all that counts is whether it is right. Once a head has ended, the
            // answer would be frame bytes (or a body), and the runs would see different streams.
            if (stream.find("\r\n\r\n") == std::string::npos)
                serverSend("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
            break;
        case kServerFrame: {
            const std::uint8_t first = in.byte();
            serverSend(Frame(first, in.bytes(in.byte())));
            break;
        }
        case kUserSend: {
            const std::uint8_t flags = in.byte();
            const std::string bytes = in.bytes(in.byte());
            const ZelWebsocketState before = ZelWebsocketConnectionGetState_(&handle);
            const bool sent = ZelWebsocketConnectionSend(&handle, bytes.data(), bytes.size(), flags & 1, (flags & 2) != 0);
            CHECK(!sent || before == ZEL_WEBSOCKETSTATE_Open);
            outcome.events.push_back(sent ? "sent" : "send refused");
            break;
        }
        case kUserClose: {
            const ZelUint16 code = static_cast<ZelUint16>(in.length16());
            const std::string reason = in.bytes(in.byte());
            const bool closed = ZelWebsocketConnectionClose(&handle, code, (in.byte() & 1) ? reason.c_str() : nullptr);
            CHECK(ZelWebsocketConnectionGetState_(&handle) == ZEL_WEBSOCKETSTATE_Closed);
            CHECK(ZelWebsocketConnectionGetTransportConnection(&handle) == nullptr);
            outcome.events.push_back(closed ? "closed" : "close failed");
            break;
        }
        case kServerDrop:
            if (server.connection != nullptr) {
                listening->plugIn->DestroyConnection(listening, server.connection);
                server.connection = nullptr;
                server.dropped = true;
                outcome.events.push_back("server dropped");
            }
            break;
        case kServerShutDown:
            if (server.connection != nullptr) server.connection->plugIn->ShutDown(server.connection);
            break;
        case kPump:
            fake.Pump();
            break;
        case kConnectFailed:
            // A transport reports a pending connect once: its failure stands for that report.
            if (ZelWebsocketConnectionGetState_(&handle) == ZEL_WEBSOCKETSTATE_Connecting && impl->connection != nullptr) {
                ZelWebsocketConnectionConnectComplete_(&client.receiver, impl->connection, &impl->self, false,
                                                       ZEL_SOCKETSTATUS_ConnectionRefused);
                CHECK(ZelWebsocketConnectionGetState_(&handle) == ZEL_WEBSOCKETSTATE_Closed);
                CHECK(ZelWebsocketConnectionGetTransportConnection(&handle) == nullptr);
            }
            break;
        default:
            break;
        }
    }
    fake.Pump();
    const std::size_t headEnd = server.in.find("\r\n\r\n");
    outcome.sentFrames = zelfuzz::DecodeClientFrames(headEnd == std::string::npos ? "" : server.in.substr(headEnd + 4));
    outcome.state = ZelWebsocketConnectionGetState_(&handle);
    outcome.dropped = ZelWebsocketConnectionGetTransportConnection(&handle) == nullptr;
    CHECK(outcome.dropped == (refuse || server.closed || server.dropped));
    ZelWebsocketConnectionDestruct(&handle);
    ZelWebsocketClientDestruct(&client);
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2 || size > 20000) return 0;
    const std::size_t piece = 1 + data[1] % 64;
    const Outcome whole = RunScript(data, size, 0);
    CHECK(RunScript(data, size, piece) == whole);
    if (size < 4096) CHECK(RunScript(data, size, 1) == whole);
    return 0;
}
