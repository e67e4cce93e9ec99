// link: zel_web zel_fuzztransport zel_transport zel_base
// The websocket transport as its user (the XMPP stack) drives it, over the in-memory stream
// transport, towards a hostile websocket server: the upgrade answer and every frame after it are
// the input's, so that message parts reach the transport's data callback and its user's
// ProcessData. The first byte picks the fake's piece size and whether connects complete later;
// then each step is one of: the server sends bytes on its newest connection (in those bytes, the
// value of a "Sec-WebSocket-Accept: " header is replaced by the one that answers the connection's
// key, so that recorded handshakes open the connection), the server closes, the user connects,
// sends (one buffer or a list), destroys its connection (also from inside its ProcessData), asks
// for its addresses, or stops the socket. Whatever the server sends, the user hears only about
// live connections, data only after a successful connect, never two connect outcomes, and every
// record is released without a leak.
#include <sys/uio.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Web/ZelWsTransport.h"
#include "ZelFuzzScript.h"
#include "ZelWebsocketFuzz.h"

namespace {

constexpr const char *kUri = "ws://127.0.0.1:5000/xmpp-websocket";

struct User {
    ZelTransportReceiver table = &kTable;
    struct Record {
        int completes = 0;
        bool open = false;
        std::string message;
    };
    std::map<ZelTransportConnection *, Record> records;
    bool inCreate = false;
    bool destroyInData = false;
    ZelTransportSocket *socket = nullptr;
    ZelTransportConnection *destroyed = nullptr; // by the user inside ProcessData

    static User *Of(ZelTransportReceiver *r) { return reinterpret_cast<User *>(r); }
    Record &Find(ZelTransportConnection *c)
    {
        if (inCreate) return records[c];
        auto at = records.find(c);
        CHECK(at != records.end()); // only live connections hear anything
        return at->second;
    }
    static void *NewConnection(ZelTransportReceiver *, ZelTransportSocket *, ZelTransportConnection *, ZelTransport *) { return nullptr; }
    static void ConnectComplete(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelBool success, ZelSocketStatus)
    {
        Record &k = Of(r)->Find(c);
        CHECK(k.completes == 0);
        ++k.completes;
        k.open = success != 0;
    }
    static void ConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelSocketStatus)
    {
        Record &k = Of(r)->Find(c);
        k.open = false;
    }
    static void ProcessData(ZelTransportReceiver *r, ZelTransportConnection *c, void *, const ZelUint8 *bytes, ZelUint length,
                            ZelBool complete, const ZelSocketPacketInfo *)
    {
        User *self = Of(r);
        Record &k = self->Find(c);
        CHECK(k.open);
        CHECK(bytes != nullptr || length == 0);
        if (k.message.size() < 1 << 20) k.message.append(reinterpret_cast<const char *>(bytes), length);
        if (complete) k.message.clear();
        if (self->destroyInData && self->destroyed == nullptr) {
            self->destroyInData = false;
            self->destroyed = c;
            self->records.erase(c);
            self->socket->plugIn->DestroyConnection(self->socket, c);
        }
    }
    static const ZelTransportReceiverPlugIn kTable;
};
const ZelTransportReceiverPlugIn User::kTable = {&User::NewConnection, nullptr, nullptr, &User::ConnectComplete,
                                                 &User::ConnectionClosed, &User::ProcessData, nullptr};

// The server: its connections newest last, and what each received (to find the client's key).
struct Server {
    ZelTransportReceiver table = &kTable;
    struct Conn {
        ZelTransportConnection *c;
        std::string in;
    };
    std::vector<Conn> live;
    static Server *Of(ZelTransportReceiver *r) { return reinterpret_cast<Server *>(r); }
    Conn *Find(ZelTransportConnection *c)
    {
        for (Conn &k : live)
            if (k.c == c) return &k;
        return nullptr;
    }
    void Forget(ZelTransportConnection *c)
    {
        for (auto at = live.begin(); at != live.end(); ++at)
            if (at->c == c) {
                live.erase(at);
                return;
            }
    }
    static void *NewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        Of(r)->live.push_back({c, {}});
        return Of(r);
    }
    static void ConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelSocketStatus) { Of(r)->Forget(c); }
    static void ProcessData(ZelTransportReceiver *r, ZelTransportConnection *c, void *, const ZelUint8 *bytes, ZelUint length, ZelBool,
                            const ZelSocketPacketInfo *)
    {
        Conn *k = Of(r)->Find(c);
        if (k != nullptr && k->in.size() < 1 << 16) k->in.append(reinterpret_cast<const char *>(bytes), length);
    }
    static const ZelTransportReceiverPlugIn kTable;
};
const ZelTransportReceiverPlugIn Server::kTable = {&Server::NewConnection, nullptr, nullptr, nullptr,
                                                   &Server::ConnectionClosed, &Server::ProcessData, nullptr};

// The accept header's value answers the key the client sent on this connection.
void AnswerKey(const std::string &received, std::string *bytes)
{
    const std::string keyName = "\r\nSec-Websocket-Key: ", acceptName = "Sec-WebSocket-Accept: ";
    const std::size_t keyAt = received.find(keyName);
    const std::size_t acceptAt = bytes->find(acceptName);
    if (keyAt == std::string::npos || acceptAt == std::string::npos || received.size() < keyAt + keyName.size() + 24) return;
    const std::string accept = zelfuzz::Accept(received.substr(keyAt + keyName.size(), 24));
    const std::size_t valueAt = acceptAt + acceptName.size();
    if (bytes->size() >= valueAt + accept.size()) bytes->replace(valueAt, accept.size(), accept);
}

void Pump(ZelFakeTransport &fake)
{
    while (fake.Pump() != 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelWebInitialize();
    CHECK(up);
    if (size < 1 || size > 200000) return 0;
    zelfuzz::Script in(data, size);
    const std::uint8_t flags = in.byte();
    ZelFakeTransport fake;
    fake.connectPending = (flags & 0x01) != 0;
    fake.maxPiece = (flags & 0x0e) == 0 ? 0 : std::size_t{1} << ((flags >> 1) & 7);

    Server server;
    ZelTransportSocket *listener = fake.CreateSocket(5000);
    CHECK(listener != nullptr);
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    CHECK(listener->plugIn->Start(listener, &server.table, &status));

    ZelWsTransport ws{};
    CHECK(ZelWsTransportConstruct(&ws, fake.transport(), nullptr, (flags & 0x10) != 0 ? nullptr : "xmpp", (flags & 0x20) != 0,
                                  ZelAllocatorGetDefault()) != nullptr);
    ZelTransport *t = ZelWsTransportGetTransport(&ws);
    User user;
    ZelTransportAddress local;
    CHECK(ZelTransportAddressConstruct(&local, t) != nullptr);
    ZelTransportSocket *socket = t->plugIn->CreateSocket(t, &local, &status);
    ZelTransportAddressDestruct(&local);
    CHECK(socket != nullptr);
    user.socket = socket;
    bool started = ZelTransportSocketStart(socket, &user.table, nullptr) != 0;
    CHECK(started);

    std::vector<ZelTransportConnection *> mine;
    auto forget = [&](ZelTransportConnection *c) {
        for (auto at = mine.begin(); at != mine.end(); ++at)
            if (*at == c) {
                mine.erase(at);
                return;
            }
    };
    auto open = [&] {
        if (!started || mine.size() >= 3) return;
        ZelTransportAddress remote;
        CHECK(ZelTransportAddressConstructFromString(&remote, t, kUri, std::strlen(kUri)) != nullptr);
        ZelInt completed = 0;
        user.inCreate = true;
        ZelTransportConnection *c = socket->plugIn->CreateConnection(socket, &remote, nullptr, &completed, &status);
        user.inCreate = false;
        ZelTransportAddressDestruct(&remote);
        if (c != nullptr) {
            user.records[c];
            mine.push_back(c);
        }
        user.records.erase(nullptr);
    };
    auto destroy = [&](ZelTransportConnection *c) {
        user.records.erase(c);
        forget(c);
        socket->plugIn->DestroyConnection(socket, c);
    };

    open();
    Pump(fake);
    for (int steps = 0; !in.done() && steps < 256; ++steps) {
        const std::uint8_t op = in.byte();
        switch (op % 9) {
        case 0:
        case 1:
        case 2: { // the server sends on its newest connection
            std::string bytes = in.bytes(in.length16());
            if (server.live.empty()) break;
            Server::Conn &k = server.live.back();
            AnswerKey(k.in, &bytes);
            k.c->plugIn->Send(k.c, bytes.data(), static_cast<ZelUint>(bytes.size()));
            break;
        }
        case 3: // the server drops its newest connection
            if (!server.live.empty()) {
                ZelTransportConnection *c = server.live.back().c;
                server.live.pop_back();
                if ((op & 0x10) != 0) c->plugIn->ShutDown(c);
                listener->plugIn->DestroyConnection(listener, c);
            }
            break;
        case 4: { // the user sends
            const std::string bytes = in.bytes(in.byte());
            if (mine.empty()) break;
            ZelTransportConnection *c = mine.back();
            if ((op & 0x10) != 0) {
                std::string a = bytes.substr(0, bytes.size() / 2), b = bytes.substr(bytes.size() / 2);
                const struct iovec pieces[] = {{a.data(), a.size()}, {b.data(), b.size()}};
                c->plugIn->SendMsg(c, pieces, 2);
            } else {
                c->plugIn->Send(c, bytes.data(), static_cast<ZelUint>(bytes.size()));
            }
            break;
        }
        case 5:
            open();
            break;
        case 6:
            if (!mine.empty()) destroy(mine[(op >> 4) % mine.size()]);
            break;
        case 7:
            if ((op & 0x10) != 0) {
                user.destroyInData = true;
            } else if (!mine.empty()) { // what the user may ask at any time
                ZelTransportConnection *c = mine.back();
                ZelTransportAddress a;
                if (c->plugIn->GetRemoteAddress(c, &a)) ZelTransportAddressDestruct(&a);
                if (c->plugIn->GetLocalAddress(c, &a)) ZelTransportAddressDestruct(&a);
                char text[24];
                c->plugIn->GetRemoteAddressStr(c, text, sizeof text);
                if (c->plugIn->GetStatus != nullptr) c->plugIn->GetStatus(c);
            }
            break;
        case 8:
            if ((op & 0xf0) == 0xf0 && started) {
                socket->plugIn->Stop(socket);
                started = false;
            }
            break;
        }
        Pump(fake);
        if (user.destroyed != nullptr) {
            forget(user.destroyed);
            user.destroyed = nullptr;
        }
    }
    while (!mine.empty()) destroy(mine.back());
    Pump(fake);
    if (started) socket->plugIn->Stop(socket);
    t->plugIn->DestroySocket(t, socket);
    Pump(fake);
    CHECK(ZelWsTransportGetConnectionCount(&ws) == 0);
    ZelWsTransportDestruct(&ws);
    return 0;
}
