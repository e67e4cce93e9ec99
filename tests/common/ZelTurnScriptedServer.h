// A TURN client on the in-memory datagram transport whose server is the test itself: what the
// client sends is recorded, and the test answers with any bytes it likes from the server's
// address, handed to the client at once on the calling thread. Timers run only when the test
// executes the bare timer manager. For what a real server never sends: malformed responses and
// indications, ChannelData of wrong lengths, responses with arbitrary attributes.
#ifndef ZEL_TESTS_COMMON_TURN_SCRIPTED_SERVER_H
#define ZEL_TESTS_COMMON_TURN_SCRIPTED_SERVER_H

#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelTimer.h"
#include "Stun/ZelStunMessage.h"
#include "Transport/ZelTransportAddress.h"
#include "Turn/ZelTurnClient.h"
#include "common/ZelFakeTransport.h"

namespace zeltest {

class TurnScriptedServer {
public:
    // What the allocation's listener heard, as text.
    struct Heard {
        ZelTurnAllocationListenerPlugIn table{};
        std::vector<std::string> events;
        bool acceptConnections = false; // NewConnection keeps a handle and accepts
        std::vector<ZelTurnConnection> kept;
    };

    // protocol 17 makes a UDP allocation, 6 a TCP one (whose connections then ride the same
    // in-memory datagrams: the test answers their requests like any other).
    explicit TurnScriptedServer(ZelAllocator *allocator = ZelAllocatorGetDefault(), ZelUint8 protocol = 17)
        : net_("UDP", "Fake UDP", true)
    {
        ZelTurnAllocationListenerPlugInConstruct(&heard.table, StartComplete, CredentialsRequired, Closed, PermissionCreated,
                                                 ChannelConnectComplete, ChannelClosed, DataReceived, NewConnection,
                                                 ConnectionConnectComplete, ConnectionClosed, ConnectionDataReceived);
        ZelSocketAddressConstructFromString(&server_, "127.0.0.1:3478");
        built_ = timersBuilt_ = ZelTimerManagerConstruct(&timers_, 16, 1, allocator) != nullptr;
        if (!built_) return;
        ZelTimerManagerRegisterFirstExpiryCallback(&timers_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        socket_ = net_.CreateSocket();
        ZelTransportAddress address;
        built_ = socket_ != nullptr && ZelTransportAddressConstructFromSocketAddress(&address, net_.transport(), &server_) != nullptr;
        if (!built_) return;
        haveClient_ = ZelTurnClientConstruct(&client, net_.transport(), socket_, &timers_, nullptr, allocator) != nullptr;
        haveDestination_ = ZelTurnDestinationConstruct(&destination, &address, allocator) != nullptr;
        ZelTransportAddressDestruct(&address);
        haveAllocation_ = haveClient_ && haveDestination_ &&
                          ZelTurnAllocationConstruct(&allocation, &client, 1, protocol, false, nullptr, &destination, &heard.table) != nullptr;
        built_ = haveAllocation_;
    }
    ~TurnScriptedServer()
    {
        for (ZelTurnChannel &c : channels) ZelTurnChannelDestruct(&c);
        for (ZelTurnConnection &c : connections) ZelTurnConnectionDestruct(&c);
        for (ZelTurnConnection &c : heard.kept) ZelTurnConnectionDestruct(&c);
        if (haveAllocation_) {
            ZelTurnAllocationStopNow(&allocation);
            ZelTurnAllocationDestruct(&allocation);
        }
        if (haveClient_) {
            ZelTurnClientStop(&client);
            ZelTurnClientDestruct(&client);
        }
        if (haveDestination_) ZelTurnDestinationDestruct(&destination);
        if (timersBuilt_) ZelTimerManagerDestruct(&timers_);
    }
    TurnScriptedServer(const TurnScriptedServer &) = delete;
    TurnScriptedServer &operator=(const TurnScriptedServer &) = delete;

    bool built() const { return built_; }
    ZelTimerManager *timers() { return &timers_; }

    // Starts the client and the allocation: the Allocate goes out.
    bool Start()
    {
        ZelSocketStatus status;
        return ZelTurnClientStart(&client, &status) && ZelTurnAllocationStart(&allocation, &status) && !net_.datagrams.empty();
    }

    // The last datagram the client sent.
    const std::string &LastSent() const { return net_.datagrams.back().bytes; }
    std::size_t SentCount() const { return net_.datagrams.size(); }

    // Answers the client's last request: its method and id, the class given, the attribute bytes
    // as they are (the header's length counts them).
    bool Answer(ZelUint16 messageClass, const std::string &attributes)
    {
        const std::string &request = LastSent();
        if (request.size() < 20) return false;
        const ZelUint16 method = ZelUint16(((ZelUint8(request[0]) << 8) | ZelUint8(request[1])) & 0x3EEF);
        const ZelUint16 type = ZelUint16(method | messageClass);
        std::string packet;
        packet += char(type >> 8);
        packet += char(type & 0xFF);
        packet += char((attributes.size() >> 8) & 0xFF);
        packet += char(attributes.size() & 0xFF);
        packet += request.substr(4, 16);
        packet += attributes;
        return Inject(packet);
    }

    // Bytes from the server's address, handed to the client now.
    bool Inject(const std::string &bytes) { return net_.InjectPacket(socket_, server_, bytes); }

    // An attribute in wire form, padded.
    static std::string Attribute(ZelUint16 type, const std::string &value)
    {
        std::string a;
        a += char(type >> 8);
        a += char(type & 0xFF);
        a += char((value.size() >> 8) & 0xFF);
        a += char(value.size() & 0xFF);
        a += value;
        a.append((4 - value.size() % 4) % 4, '\0');
        return a;
    }
    static std::string Lifetime(ZelUint32 seconds)
    {
        const char v[4] = {char(seconds >> 24), char(seconds >> 16), char(seconds >> 8), char(seconds)};
        return Attribute(ZEL_STUNATTRIBUTETYPE_Lifetime, std::string(v, 4));
    }
    // XOR-PEER-ADDRESS of an IPv4 address and port (against the cookie).
    static std::string XorPeer(const char *ip, ZelUint16 port)
    {
        ZelSocketAddress sa;
        ZelSocketAddressConstructFromString(&sa, (std::string(ip) + ":" + std::to_string(port)).c_str());
        const ZelUint16 xport = ZelUint16(port ^ 0x2112);
        std::string v = {'\0', '\x01', char(xport >> 8), char(xport & 0xFF)};
        const ZelUint8 cookie[4] = {0x21, 0x12, 0xA4, 0x42};
        for (int i = 0; i < 4; ++i) v += char(sa.ip.address[i] ^ cookie[i]);
        return Attribute(ZEL_STUNATTRIBUTETYPE_XorPeerAddress, v);
    }

    // Starts and answers the Allocate with success: the allocation is then Allocated.
    bool Allocate() { return Start() && Answer(ZEL_STUNMESSAGE_CLASS_SuccessResponse, Lifetime(600)); }

    // A channel for the peer, its ChannelBind answered with success.
    bool BindChannel(const char *peer)
    {
        ZelSocketAddress sa;
        if (ZelSocketAddressConstructFromString(&sa, peer) == nullptr) return false;
        channels.emplace_back();
        if (ZelTurnChannelConstruct(&channels.back(), &allocation, &sa, nullptr) == nullptr) {
            channels.pop_back();
            return false;
        }
        return Answer(ZEL_STUNMESSAGE_CLASS_SuccessResponse, "");
    }

    ZelTurnClient client{};
    ZelTurnDestination destination{};
    ZelTurnAllocation allocation{};
    std::vector<ZelTurnChannel> channels;
    std::vector<ZelTurnConnection> connections;
    Heard heard;

private:
    static Heard *Of(ZelTurnAllocationListenerPlugIn *l) { return reinterpret_cast<Heard *>(l); }
    static void StartComplete(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelBool success, ZelInt status)
    {
        Of(l)->events.push_back("StartComplete(" + std::string(success ? "true" : "false") + ", " + std::to_string(status) + ")");
    }
    static void CredentialsRequired(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnDestination *, const char *realm)
    {
        Of(l)->events.push_back("CredentialsRequired(" + std::string(realm) + ")");
    }
    static void Closed(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelInt status)
    {
        Of(l)->events.push_back("Closed(" + std::to_string(status) + ")");
    }
    static void PermissionCreated(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, const ZelVector_ZelIpAddress *addresses,
                                  ZelBool success)
    {
        Of(l)->events.push_back("PermissionCreated(" + std::to_string(ZelVector_ZelIpAddressSize(addresses)) + ", " +
                                (success ? "true" : "false") + ")");
    }
    static void ChannelConnectComplete(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnChannel *, ZelBool success,
                                       ZelInt status)
    {
        Of(l)->events.push_back("ChannelConnectComplete(" + std::string(success ? "true" : "false") + ", " + std::to_string(status) +
                                ")");
    }
    static void ChannelClosed(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnChannel *, ZelInt status)
    {
        Of(l)->events.push_back("ChannelClosed(" + std::to_string(status) + ")");
    }
    static void DataReceived(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, const ZelUint8 *data, ZelUint length,
                             ZelTurnChannel *channel, const ZelSocketAddress *, void *)
    {
        Of(l)->events.push_back("DataReceived(" + std::string(reinterpret_cast<const char *>(data), length) + ", " +
                                (channel != nullptr ? "channel" : "no channel") + ")");
    }

    static void *NewConnection(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnConnection *connection)
    {
        Of(l)->events.push_back(Of(l)->acceptConnections ? "NewConnection(accepted)" : "NewConnection(rejected)");
        if (!Of(l)->acceptConnections) return nullptr;
        Of(l)->kept.emplace_back();
        ZelTurnConnectionConstructCopy(&Of(l)->kept.back(), connection);
        return Of(l);
    }
    static void ConnectionConnectComplete(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnConnection *, ZelBool success,
                                          ZelInt status)
    {
        Of(l)->events.push_back("ConnectionConnectComplete(" + std::string(success ? "true" : "false") + ", " + std::to_string(status) +
                                ")");
    }
    static void ConnectionClosed(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnConnection *, ZelInt status)
    {
        Of(l)->events.push_back("ConnectionClosed(" + std::to_string(status) + ")");
    }
    static void ConnectionDataReceived(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, const ZelUint8 *data, ZelUint length,
                                       ZelTurnConnection *)
    {
        Of(l)->events.push_back("ConnectionDataReceived(" + std::string(reinterpret_cast<const char *>(data), length) + ")");
    }

    ZelFakeTransport net_;
    ZelTimerManager timers_{};
    ZelSocketAddress server_{};
    ZelTransportSocket *socket_ = nullptr;
    bool timersBuilt_ = false;
    bool built_ = false, haveClient_ = false, haveDestination_ = false, haveAllocation_ = false;
};

} // namespace zeltest

#endif
