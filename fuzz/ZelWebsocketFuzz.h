// What the websocket fuzz targets share: a websocket client connection to a server on the
// in-memory stream transport, the server's bytes fed in pieces of a chosen size, and a record of
// everything the connection's user saw and the client wrote, to compare runs that cut the same
// stream differently.
#ifndef ZEL_FUZZ_WEBSOCKET_FUZZ_H
#define ZEL_FUZZ_WEBSOCKET_FUZZ_H

#include <cstdint>
#include <string>
#include <vector>

#include "Web/ZelWeb.h"
#include "Web/ZelWebsocketConnection.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"
#include "common/ZelFakeTransport.h"

namespace zelfuzz {

struct Outcome {
    std::vector<std::string> events; // connect, complete messages, closes, in order
    std::string partial;             // a message not yet complete
    std::string sentFrames;          // what the client wrote after its handshake: opcode and payload of each frame
    int state = -1;
    bool dropped = false;
    bool operator==(const Outcome &o) const
    {
        return events == o.events && partial == o.partial && sentFrames == o.sentFrames && state == o.state &&
               dropped == o.dropped;
    }
};

struct ServerHook {
    ZelTransportReceiver receiver; // first: the hook's address is the receiver
    struct Server *server;
};

struct Server {
    ZelTransportReceiverPlugIn table{};
    ServerHook hook{};
    ZelTransportConnection *connection = nullptr;
    std::string in;
    bool closed = false;  // the client's side went away
    bool refuse = false;  // new connections are refused
    bool dropped = false; // the server destroyed its side
};

inline Server *ServerOf(ZelTransportReceiver *r) { return reinterpret_cast<ServerHook *>(r)->server; }

// The client's frames, unmasked; every frame a client writes is whole and masked.
inline std::string DecodeClientFrames(const std::string &s)
{
    std::string out;
    std::size_t p = 0;
    while (p < s.size()) {
        CHECK(s.size() - p >= 2);
        const auto b0 = static_cast<unsigned char>(s[p]), b1 = static_cast<unsigned char>(s[p + 1]);
        CHECK((b1 & 0x80) != 0);
        std::uint64_t length = b1 & 0x7f;
        std::size_t at = p + 2;
        const std::size_t ext = length == 126 ? 2 : length == 127 ? 8 : 0;
        CHECK(s.size() - at >= ext);
        if (ext != 0) {
            length = 0;
            for (std::size_t i = 0; i < ext; ++i) length = (length << 8) | static_cast<unsigned char>(s[at + i]);
            at += ext;
            CHECK(ext == 2 ? length >= 126 && length <= 0xffff : length > 0xffff);
        }
        CHECK(s.size() - at >= 4 + length);
        const std::string key = s.substr(at, 4);
        at += 4;
        out += static_cast<char>(b0);
        for (std::size_t i = 0; i < length; ++i) out += static_cast<char>(s[at + i] ^ key[i % 4]);
        out += '|';
        p = at + length;
    }
    return out;
}

// Opens a connection, then hands it the bytes that make(key) gives, in pieces of `piece` bytes
// (0: at once).
template <class Make>
Outcome Run(Make make, std::size_t piece)
{
    static bool initialised = ZelWebInitialize();
    CHECK(initialised);
    Outcome outcome;
    ZelFakeTransport fake;
    Server server;
    server.table.NewConnection = [](ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c,
                                    ZelTransport *) -> void * {
        ServerOf(r)->connection = c;
        return ServerOf(r);
    };
    server.table.ConnectionClosed = [](ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelSocketStatus) {
        ServerOf(r)->closed = true;
        ServerOf(r)->connection = nullptr;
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
    struct User {
        Outcome *outcome;
        bool connected = false;
    } user{&outcome};
    auto onConnect = [](ZelWebsocketConnection *, ZelBool success, const ZelHttpResponse *response, void *u) {
        auto *user = static_cast<User *>(u);
        CHECK(!user->connected); // reported once
        user->connected = true;
        CHECK(!success || response != nullptr);
        user->outcome->events.push_back(std::string("connect ") + (success ? "ok" : "failed") +
                                        (response != nullptr ? " " + std::to_string(response->statusCode) : ""));
    };
    auto onData = [](ZelWebsocketConnection *h, const ZelDataBuffer *data, ZelBool text, ZelBool complete, void *u) {
        auto *user = static_cast<User *>(u);
        CHECK(ZelWebsocketConnectionGetState_(h) == ZEL_WEBSOCKETSTATE_Open);
        user->outcome->partial.append(reinterpret_cast<const char *>(data->data), data->length);
        if (complete) {
            user->outcome->events.push_back(std::string(text ? "text:" : "binary:") + user->outcome->partial);
            user->outcome->partial.clear();
        }
    };
    auto onClose = [](ZelWebsocketConnection *, ZelUint16 status, const char *reason, void *u) {
        static_cast<User *>(u)->outcome->events.push_back("close " + std::to_string(status) + " " +
                                                          (reason != nullptr ? reason : "(none)"));
    };
    ZelWebsocketConnection handle;
    CHECK(ZelWebsocketConnectionConstruct(&handle, &client, &request, onConnect, onData, onClose, &user) != nullptr);
    ZelHttpRequestDestruct(&request);
    fake.Pump();
    const std::size_t headEnd = server.in.find("\r\n\r\n");
    CHECK(headEnd != std::string::npos);
    const std::string head = server.in.substr(0, headEnd + 4);
    const std::string keyName = "\r\nSec-Websocket-Key: ";
    const std::size_t keyAt = head.find(keyName) + keyName.size();
    const std::string key = head.substr(keyAt, 24);

    const std::string stream = make(key);
    fake.maxPiece = piece;
    if (!stream.empty()) {
        CHECK(server.connection->plugIn->Send(server.connection, stream.data(), static_cast<ZelUint>(stream.size())));
    }
    fake.Pump();
    outcome.sentFrames = DecodeClientFrames(server.in.substr(head.size()));
    outcome.state = ZelWebsocketConnectionGetState_(&handle);
    outcome.dropped = ZelWebsocketConnectionGetTransportConnection(&handle) == nullptr;
    CHECK(outcome.dropped == server.closed);
    ZelWebsocketConnectionDestruct(&handle);
    ZelWebsocketClientDestruct(&client);
    return outcome;
}

// The accept value a correct server answers the key with.
inline std::string Accept(const std::string &key)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelFuzzHeap());
    CHECK(ZelWebsocketComputeAccept_(key.data(), key.size(), &out));
    std::string value(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    return value;
}

} // namespace zelfuzz

#endif
