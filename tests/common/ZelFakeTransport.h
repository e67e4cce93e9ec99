// An in-memory stream transport for tests of what runs above the transport interface (HTTP,
// websocket). Sockets are bound to ports of one fake network; a connection made to the port of a
// started socket is joined in memory to a connection that the listening socket accepts through
// its receiver's NewConnection. Sent bytes are queued and handed to the peer's receiver
// (ProcessData) by Pump, optionally cut into pieces of a chosen size; closes and pending connects
// are queued the same way. Single-threaded: everything happens inside the test's own calls.
//
// Constructed as a datagram transport (IsDatagram, not reliable), sockets exchange datagrams
// instead: a connection made to any address sends at once; every datagram is recorded (with the
// monotonic time of its send, the virtual clock's under one) and, when a started socket of this
// fake network owns the destination port, queued for that socket's ProcessPacket. InjectPacket
// hands a datagram from any address to a socket at once.
#ifndef ZEL_TESTS_FAKE_TRANSPORT_H
#define ZEL_TESTS_FAKE_TRANSPORT_H

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "Os/ZelTime.h"

#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"

class ZelFakeTransport;

struct ZelFakeTransportHead {
    ZelTransport base; // first: the transport's table
    ZelFakeTransport *owner;
};

struct ZelFakeSocket {
    ZelTransportSocket base; // first: the socket head
    ZelFakeTransport *owner;
    ZelSocketAddress local;
    ZelTransportReceiver *receiver; // set between Start and Stop
    ZelInt32 sendBufferSize, receiveBufferSize, precedence;
};

struct ZelFakeConnection {
    ZelTransportConnection base; // first: the connection's table
    ZelFakeTransport *owner;
    ZelFakeSocket *socket;
    ZelFakeConnection *peer; // NULL once either side is gone
    void *context;
    ZelSocketAddress local, remote;
    ZelTransportConnectionStatus status;
    std::string sent; // every byte sent on this connection
    bool shutDown;
};

// One datagram sent on a datagram fake.
struct ZelFakeDatagram {
    ZelSocketAddress from, to;
    std::string bytes;
    ZelTime time; // monotonic time of the send
};

class ZelFakeTransport {
public:
    explicit ZelFakeTransport(const char *type = "TCP", const char *name = "Fake TCP", bool datagram = false);
    ~ZelFakeTransport(); // destroys what the test left behind
    ZelFakeTransport(const ZelFakeTransport &) = delete;
    ZelFakeTransport &operator=(const ZelFakeTransport &) = delete;

    ZelTransport *transport() { return &head_.base; }
    static ZelFakeTransport *From(ZelTransport *t) { return reinterpret_cast<ZelFakeTransportHead *>(t)->owner; }
    static ZelFakeConnection *Connection(ZelTransportConnection *c) { return reinterpret_cast<ZelFakeConnection *>(c); }

    // A socket on 127.0.0.1 and the port (0: the next free one), made through the table.
    ZelTransportSocket *CreateSocket(ZelUint16 port = 0);
    // Hands every queued event to its receiver, those queued meanwhile included; the number handed.
    std::size_t Pump(std::size_t limit = 1000000);
    std::size_t Queued() const { return events_.size(); }
    // Datagram fakes: hands the bytes to the started socket's receiver (ProcessPacket) now, as a
    // datagram from `from`; false when the socket is not started.
    bool InjectPacket(ZelTransportSocket *socket, const ZelSocketAddress &from, const std::string &bytes);
    // Datagram fakes: every datagram sent, in order.
    std::vector<ZelFakeDatagram> datagrams;
    const bool datagram;

    // Behaviour switches.
    std::size_t maxPiece = 0;      // data is handed over in pieces of at most this many bytes (0: whole sends)
    bool failSends = false;        // Send and SendMsg report failure
    bool connectPending = false;   // CreateConnection reports pending; ConnectComplete comes through Pump
    bool reportImmediateConnect = false; // a connect done at once still gets ConnectComplete through Pump
    bool refuseAllSockets = false; // CreateSocket fails with NotEnoughMemory

    ZelTransportPlugIn plugIn;
    ZelTransportSocketPlugIn socketPlugIn;
    ZelTransportConnectionPlugIn connectionPlugIn;
    std::string type, name;

    std::vector<ZelFakeSocket *> sockets;
    std::vector<ZelFakeConnection *> connections;

    // Internal: used by the table functions.
    enum class Kind { Data, Closed, ConnectComplete, Packet };
    struct Event {
        Kind kind;
        ZelFakeConnection *to;
        std::string bytes;
        ZelFakeSocket *socket = nullptr; // Packet: the receiving socket
        ZelSocketAddress from{};         // Packet: the sender
    };
    void QueuePacket(ZelFakeSocket *to, const ZelSocketAddress &from, std::string bytes);
    void ForgetSocket(ZelFakeSocket *s); // drops the datagrams queued for it
    void Queue(Kind kind, ZelFakeConnection *to, std::string bytes = {});
    void Forget(ZelFakeConnection *c); // drops its queued events and its record
    ZelFakeSocket *Listener(const ZelSocketAddress &remote);
    ZelUint16 nextPort = 40000;

private:
    ZelFakeTransportHead head_;
    std::deque<Event> events_;
};

#endif
