// link: zel_turn zel_stun zel_fuzztransport zel_transport zel_base GTest::gtest
// The TURN transports (UDP and TCP kinds) as their user sees them, fed by a hostile server on
// the in-memory datagram transport, on the virtual clock. The first byte picks the kind and how
// the socket's Allocate is answered; then each step is one of: answer the last request the
// transport sent (success or error, the attributes chosen: LIFETIME, XOR-RELAYED-ADDRESS,
// XOR-MAPPED-ADDRESS, ERROR-CODE, CONNECTION-ID, any bytes), relayed data from the server
// (ChannelData on any channel number and length, DATA indications from a peer, CONNECTION-ATTEMPT,
// raw bytes), a connection to a peer made, used for sending or destroyed, time passing. Whatever
// arrives, a connection's data reaches only the receiver of a live connection, and sockets and
// connections are released without a leak.
//
// With the stream bit (TCP kind only) the transport runs over the in-memory stream transport
// instead, as a TCP allocation does: the server listens on the fake, its side reads the STUN
// framing of every connection the client makes (the control connection first, then a data
// connection for each CONNECTION-ATTEMPT or successful Connect), answers go on the connection of
// the last request (so a ConnectionBind is answered on its data connection), indications and
// ChannelData on the control connection, raw bytes on the newest connection (after a successful
// ConnectionBind: the peer's data), and the server may drop its newest connection.
#include <cstdint>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Turn/ZelTurnTransport.h"
#include "ZelFuzz.h"
#include "ZelFuzzScript.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelTurnScriptedServer.h"
#include "common/ZelVirtualClock.h"

namespace {

using Server = zeltest::TurnScriptedServer;
constexpr ZelTime kMs = 1000000;
const char *const kPeers[] = {"198.51.100.7", "198.51.100.8", "203.0.113.9"};

// The transport's user: which connections live, and what reached it.
struct User {
    ZelTransportReceiver table = &kTable;
    std::vector<ZelTransportConnection *> live;
    bool started = false;
    bool creating = false; // inside CreateConnection: its completion may be reported at once
    static User *Of(ZelTransportReceiver *r) { return reinterpret_cast<User *>(r); }
    bool Live(ZelTransportConnection *c) const
    {
        if (creating) return true;
        for (ZelTransportConnection *l : live)
            if (l == c) return true;
        return false;
    }
    bool accept = false; // a peer's connection to the relayed address is taken
    static void *NewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        if (!Of(r)->accept) return nullptr;
        Of(r)->live.push_back(c);
        return Of(r);
    }
    static void StartComplete(ZelTransportReceiver *r, ZelTransportSocket *, ZelBool success, ZelSocketStatus)
    {
        CHECK(!Of(r)->started);
        Of(r)->started = success;
    }
    static void SocketClosed(ZelTransportReceiver *, ZelTransportSocket *, ZelSocketStatus) {}
    static void ConnectComplete(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelBool, ZelSocketStatus)
    {
        CHECK(Of(r)->Live(c));
    }
    static void ConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelSocketStatus) { CHECK(Of(r)->Live(c)); }
    static void ProcessData(ZelTransportReceiver *r, ZelTransportConnection *c, void *, const ZelUint8 *bytes, ZelUint length, ZelBool,
                            const ZelSocketPacketInfo *)
    {
        CHECK(Of(r)->Live(c));
        CHECK(bytes != nullptr || length == 0);
    }
    static void ProcessPacket(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *bytes, ZelUint length, ZelTransport *,
                              const ZelTransportAddress *remote, const ZelSocketPacketInfo *)
    {
        CHECK(remote != nullptr && (bytes != nullptr || length == 0));
    }
    static constexpr ZelTransportReceiverPlugIn kTable = {NewConnection, StartComplete,    SocketClosed, ConnectComplete,
                                                          ConnectionClosed, ProcessData, ProcessPacket};
};

// The server's side of the stream fake: every connection the client made to it, oldest first,
// with the bytes not yet framed, and the last request read (and its connection).
struct StreamServer {
    ZelTransportReceiver table = &kTable;
    struct Conn {
        ZelTransportConnection *c;
        std::string pending;
    };
    std::vector<Conn> live;
    std::string lastRequest;
    ZelTransportConnection *lastRequestOn = nullptr;
    static StreamServer *Of(ZelTransportReceiver *r) { return reinterpret_cast<StreamServer *>(r); }
    void Forget(ZelTransportConnection *c)
    {
        for (auto at = live.begin(); at != live.end(); ++at)
            if (at->c == c) {
                live.erase(at);
                break;
            }
        if (lastRequestOn == c) lastRequestOn = nullptr;
    }
    static void *NewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        Of(r)->live.push_back({c, {}});
        return Of(r);
    }
    static void ConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelSocketStatus) { Of(r)->Forget(c); }
    // STUN messages and ChannelData (padded to 4 over a stream) one after the other.
    static void ProcessData(ZelTransportReceiver *r, ZelTransportConnection *c, void *, const ZelUint8 *bytes, ZelUint length, ZelBool,
                            const ZelSocketPacketInfo *)
    {
        StreamServer *self = Of(r);
        for (Conn &k : self->live) {
            if (k.c != c) continue;
            k.pending.append(reinterpret_cast<const char *>(bytes), length);
            while (k.pending.size() >= 4) {
                const auto b0 = static_cast<ZelUint8>(k.pending[0]);
                const std::size_t n = static_cast<ZelUint8>(k.pending[2]) << 8 | static_cast<ZelUint8>(k.pending[3]);
                const bool stun = (b0 & 0xC0) == 0;
                const std::size_t whole = stun ? 20 + n : (4 + n + 3) / 4 * 4;
                if (k.pending.size() < whole) break;
                if (stun && (static_cast<ZelUint8>(k.pending[0]) & 0x01) == 0 && (static_cast<ZelUint8>(k.pending[1]) & 0x10) == 0) {
                    self->lastRequest = k.pending.substr(0, whole);
                    self->lastRequestOn = c;
                }
                k.pending.erase(0, whole);
            }
            if (k.pending.size() > 1 << 16) k.pending.clear(); // out of step: the rest is no framing
            return;
        }
    }
    static const ZelTransportReceiverPlugIn kTable;
};
const ZelTransportReceiverPlugIn StreamServer::kTable = {&StreamServer::NewConnection, nullptr, nullptr, nullptr,
                                                         &StreamServer::ConnectionClosed, &StreamServer::ProcessData, nullptr};

std::string Be32(ZelUint32 v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string XorAddress(ZelUint16 type, const std::string &ip4, ZelUint16 port)
{
    const ZelUint16 xport = ZelUint16(port ^ 0x2112);
    std::string v = {'\0', '\x01', char(xport >> 8), char(xport & 0xFF)};
    const char cookie[4] = {0x21, 0x12, char(0xA4), 0x42};
    for (int i = 0; i < 4; ++i) v += char((i < int(ip4.size()) ? ip4[i] : 0) ^ cookie[i]);
    return Server::Attribute(type, v);
}

// The attributes of an answer, as the script chooses them.
std::string Attributes(zelfuzz::Script &s, bool success)
{
    const unsigned what = s.byte();
    std::string a;
    if (what & 1) a += Server::Lifetime((what & 0x80) ? static_cast<ZelUint32>(s.length16()) : 600);
    if (what & 2) a += XorAddress(ZEL_STUNATTRIBUTETYPE_XorRelayedAddress, (what & 0x40) ? s.bytes(4) : std::string("\xC0\x00\x02\x01", 4),
                                  static_cast<ZelUint16>(50000 + (what >> 4)));
    if (what & 4) a += XorAddress(ZEL_STUNATTRIBUTETYPE_XorMappedAddress, std::string("\xCB\x00\x71\x05", 4), 40000);
    if (!success) {
        const unsigned code = (what & 8) ? 300 + s.byte() * 2 % 400 : 400 + (s.byte() % 4 == 0 ? 37 : 1);
        a += Server::Attribute(ZEL_STUNATTRIBUTETYPE_ErrorCode, std::string("\0\0", 2) + char(code / 100) + char(code % 100) + "fuzz");
    }
    if (what & 16) a += Server::Attribute(ZEL_STUNATTRIBUTETYPE_ConnectionId, Be32(s.byte()));
    if (what & 32) a += Server::Attribute(static_cast<ZelUint16>(s.length16()), s.bytes(s.byte() % 24));
    return a;
}

// A DATA or CONNECTION-ATTEMPT indication from the server, or ChannelData.
std::string Relayed(zelfuzz::Script &s)
{
    const unsigned what = s.byte();
    const std::string payload = s.bytes(s.byte());
    const char *peer = kPeers[(what >> 2) % 3];
    if ((what & 3) == 0) { // ChannelData: a number near the first ones bound, a length right or not
        const ZelUint16 channel = static_cast<ZelUint16>(0x4000 + (what >> 4));
        const std::size_t length = (what & 0x80) ? s.byte() : payload.size();
        std::string p = {char(channel >> 8), char(channel & 0xFF), char(length >> 8), char(length & 0xFF)};
        return p + payload + std::string((4 - payload.size() % 4) % 4, '\0');
    }
    std::string attrs = Server::XorPeer(peer, static_cast<ZelUint16>(6000 + (what >> 5)));
    ZelUint16 type = 0x0017; // a DATA indication of Send
    if ((what & 3) == 1) attrs += Server::Attribute(ZEL_STUNATTRIBUTETYPE_Data, payload);
    if ((what & 3) == 2) {
        type = 0x001C; // a CONNECTION-ATTEMPT indication
        attrs += Server::Attribute(ZEL_STUNATTRIBUTETYPE_ConnectionId, Be32(what));
    }
    if ((what & 3) == 3) attrs += payload;
    std::string p = {char(type >> 8), char(type & 0xFF), char(attrs.size() >> 8), char(attrs.size() & 0xFF), 0x21, 0x12, char(0xA4), 0x42};
    p += s.bytes(12);
    p.resize(20, '\x5A');
    return p + attrs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelTurnInitialize();
    CHECK(up);
    if (size < 1) return 0;
    zelfuzz::Script s(data, size);
    const unsigned mode = s.byte();
    const bool tcp = (mode & 1) != 0;
    const bool stream = tcp && (mode & 0x80) != 0;
    ZelAllocator *heap = ZelAllocatorGetDefault();
    zeltest::VirtualClock clock;
    ZelTimerManager tm;
    CHECK(ZelTimerManagerConstruct(&tm, 16, 1, heap) != nullptr);
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    {
        ZelFakeTransport net(stream ? "TCP" : "UDP", stream ? "Fake TCP" : "Fake UDP", !stream);
        StreamServer streamServer;
        ZelTransportSocket *listener = nullptr;
        if (stream) {
            listener = net.CreateSocket(3478);
            CHECK(listener != nullptr);
            ZelSocketStatus listening = ZEL_SOCKETSTATUS_Ok;
            CHECK(listener->plugIn->Start(listener, &streamServer.table, &listening));
        }
        const auto pump = [&] {
            if (!stream) return;
            while (net.Pump() != 0) {
            }
        };
        // Bytes from the server: a datagram, or on a stream connection (the control one unless
        // `newest`).
        const auto fromServer = [&](const std::string &bytes, bool newest, const ZelSocketAddress &from) {
            if (!stream) {
                if (!net.sockets.empty()) (void)net.InjectPacket(&net.sockets.front()->base, from, bytes);
                return;
            }
            if (streamServer.live.empty()) return;
            ZelTransportConnection *c = newest ? streamServer.live.back().c : streamServer.live.front().c;
            (void)c->plugIn->Send(c, bytes.data(), static_cast<ZelUint>(bytes.size()));
        };
        ZelSocketAddress serverAddress;
        CHECK(ZelSocketAddressConstructFromString(&serverAddress, "127.0.0.1:3478") != nullptr);
        ZelTransportAddress server;
        CHECK(ZelTransportAddressConstructFromSocketAddress(&server, net.transport(), &serverAddress) != nullptr);
        ZelTurnUdpTransport turn;
        const char *user = (mode & 2) ? "alice" : nullptr;
        const char *password = (mode & 2) ? "secret" : nullptr;
        CHECK((tcp ? ZelTurnTcpTransportConstruct(&turn, net.transport(), nullptr, &server, user, password, &tm, heap)
                   : ZelTurnUdpTransportConstruct(&turn, net.transport(), nullptr, &server, user, password, &tm, heap)) != nullptr);
        ZelTransportAddressDestruct(&server);
        ZelTransport *t = tcp ? ZelTurnTcpTransportGetTransport(&turn) : ZelTurnUdpTransportGetTransport(&turn);
        ZelTransportAddress local;
        CHECK(ZelTransportAddressConstruct(&local, t) != nullptr);
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Miscellaneous;
        ZelTransportSocket *socket = t->plugIn->CreateSocket(t, &local, &status);
        ZelTransportAddressDestruct(&local);
        User receiver;
        receiver.accept = (mode & 0x40) != 0;
        if (socket != nullptr) {
            ZelInt completed = ZEL_TRANSPORT_COMPLETED_Failed;
            (void)socket->plugIn->StartAsync(socket, &receiver.table, &completed, &status);
            pump();
            const auto answer = [&](bool success) {
                if (stream ? streamServer.lastRequest.empty() : net.datagrams.empty() || net.datagrams.back().bytes.size() < 20) return;
                const std::string request = stream ? streamServer.lastRequest : net.datagrams.back().bytes;
                const ZelUint16 method = ZelUint16(((ZelUint8(request[0]) << 8) | ZelUint8(request[1])) & 0x3EEF);
                const ZelUint16 type = ZelUint16(method | (success ? ZEL_STUNMESSAGE_CLASS_SuccessResponse : ZEL_STUNMESSAGE_CLASS_ErrorResponse));
                const std::string attrs = Attributes(s, success);
                std::string p = {char(type >> 8), char(type & 0xFF), char(attrs.size() >> 8), char(attrs.size() & 0xFF)};
                p += request.substr(4, 16) + attrs;
                if (!stream) {
                    if (!net.sockets.empty()) (void)net.InjectPacket(&net.sockets.front()->base, serverAddress, p);
                } else if (streamServer.lastRequestOn != nullptr) {
                    ZelTransportConnection *on = streamServer.lastRequestOn;
                    (void)on->plugIn->Send(on, p.data(), static_cast<ZelUint>(p.size()));
                }
            };
            for (int steps = 0; !s.done() && steps < 48; ++steps) {
                const unsigned op = s.byte();
                switch (op % 8) {
                case 0:
                case 1: answer((op & 8) == 0); break;
                case 2: fromServer(Relayed(s), false, serverAddress); break;
                case 3: {
                    if (stream && (op & 0x80) != 0) { // the server drops its newest connection
                        if (!streamServer.live.empty()) {
                            ZelTransportConnection *c = streamServer.live.back().c;
                            streamServer.Forget(c);
                            listener->plugIn->DestroyConnection(listener, c);
                        }
                        break;
                    }
                    fromServer(s.bytes(s.byte()), true, serverAddress);
                    break;
                }
                case 4: { // a connection to a peer
                    ZelSocketAddress sa;
                    CHECK(ZelSocketAddressConstructFromString(&sa, (std::string(kPeers[(op >> 3) % 3]) + ":6000").c_str()) != nullptr);
                    sa.port = static_cast<ZelUint16>(6000 + (op >> 5));
                    ZelTransportAddress remote;
                    CHECK(ZelTransportAddressConstructFromSocketAddress(&remote, net.transport(), &sa) != nullptr);
                    ZelInt state = ZEL_TRANSPORT_COMPLETED_Failed;
                    receiver.creating = true;
                    ZelTransportConnection *c = socket->plugIn->CreateConnection(socket, &remote, &receiver, &state, &status);
                    receiver.creating = false;
                    if (c != nullptr) receiver.live.push_back(c);
                    ZelTransportAddressDestruct(&remote);
                    break;
                }
                case 5:
                    if (!receiver.live.empty()) {
                        ZelTransportConnection *c = receiver.live[(op >> 3) % receiver.live.size()];
                        const std::string bytes = s.bytes(s.byte());
                        (void)c->plugIn->Send(c, bytes.data(), static_cast<ZelUint>(bytes.size()));
                    }
                    break;
                case 6:
                    if (!receiver.live.empty()) {
                        const std::size_t i = (op >> 3) % receiver.live.size();
                        ZelTransportConnection *c = receiver.live[i];
                        if (op & 0x80) c->plugIn->ShutDown(c);
                        socket->plugIn->DestroyConnection(socket, c);
                        receiver.live.erase(receiver.live.begin() + static_cast<std::ptrdiff_t>(i));
                    }
                    break;
                default: clock.RunFor(&tm, (1 + s.byte()) * 100 * kMs); break;
                }
                pump();
            }
            while (!receiver.live.empty()) {
                socket->plugIn->DestroyConnection(socket, receiver.live.back());
                receiver.live.pop_back();
            }
            socket->plugIn->Stop(socket);
            t->plugIn->DestroySocket(t, socket);
        }
        pump();
        clock.RunFor(&tm, 10000 * kMs);
        pump();
        if (tcp) ZelTurnTcpTransportDestruct(&turn);
        else ZelTurnUdpTransportDestruct(&turn);
    }
    ZelTimerManagerDestruct(&tm);
    return 0;
}
