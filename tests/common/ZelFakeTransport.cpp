/*
 * An in-memory transport that fills the library's transport, socket and connection tables with
 * functions working on plain lists. A stream connection is a pair of halves linked through peer; a
 * datagram connection has no peer and finds its target by port at each send. Sends, closes and
 * connect reports go into one queue, and Pump hands them to the receivers in order, so a test
 * decides when things arrive; accepting a connection is the exception and happens inside the
 * connect call. Nothing here locks, so calls must not overlap between threads.
 */
#include "common/ZelFakeTransport.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstring>

namespace {

ZelFakeTransport *Owner(ZelTransport *t) { return ZelFakeTransport::From(t); }
// The library passes around pointers to the base member; casting them back works as long as base
// is the first member of the fake's struct.
ZelFakeSocket *Sock(ZelTransportSocket *s) { return reinterpret_cast<ZelFakeSocket *>(s); }
ZelFakeConnection *Conn(ZelTransportConnection *c) { return reinterpret_cast<ZelFakeConnection *>(c); }

// Zeroed first so that the bytes not set here, in the address as well, have a known value. Port 0
// asks FakeCreateSocket to choose one.
ZelSocketAddress Loopback(ZelUint16 port)
{
    ZelSocketAddress sa;
    std::memset(&sa, 0, sizeof sa);
    sa.ip.family = ZEL_IPADDRESSFAMILY_IPV4;
    sa.ip.address[0] = 127;
    sa.ip.address[3] = 1;
    sa.port = port;
    return sa;
}

// ---- transport table ----
ZelTransportSocket *FakeCreateSocket(ZelTransport *t, const ZelTransportAddress *local, ZelSocketStatus *status)
{
    ZelFakeTransport *f = Owner(t);
    // Lets a test drive the failure path of its caller; checked before a port is used up.
    if (f->refuseAllSockets) {
        *status = ZEL_SOCKETSTATUS_NotEnoughMemory;
        return nullptr;
    }
    const ZelSocketAddress *want = local != nullptr ? ZelTransportAddressGetAddress(local) : nullptr;
    ZelSocketAddress sa = want != nullptr ? *want : Loopback(0);
    // nextPort moves on even if the socket is then refused, so after a clash a second try with
    // port 0 gets a different port.
    if (sa.port == 0) sa.port = f->nextPort++;
    // Ports alone are compared, since Listener also finds sockets by port alone: two sockets with
    // one port but different hosts would be indistinguishable there.
    for (ZelFakeSocket *other : f->sockets) {
        if (other->local.port == sa.port) {
            *status = ZEL_SOCKETSTATUS_AddressInUse;
            return nullptr;
        }
    }
    auto *s = new ZelFakeSocket{};
    // On failure the socket is not yet in the list, so deleting it here is all the cleanup needed.
    if (ZelTransportSocketConstructBase(&s->base, &f->socketPlugIn) == nullptr) {
        delete s;
        *status = ZEL_SOCKETSTATUS_Miscellaneous;
        return nullptr;
    }
    s->owner = f;
    s->local = sa;
    s->sendBufferSize = s->receiveBufferSize = 65536;
    s->precedence = 0;
    // From here the transport owns the socket, until DestroySocket or the transport's destructor
    // frees it.
    f->sockets.push_back(s);
    *status = ZEL_SOCKETSTATUS_Ok;
    return &s->base;
}

// Queued packets for the socket go first, as they hold a bare pointer to it. Connections made on
// it are left alone and keep their socket pointer, which Pump follows, so they must be destroyed
// before their socket.
void DestroySocket(ZelTransport *t, ZelTransportSocket *socket)
{
    ZelFakeTransport *f = Owner(t);
    ZelFakeSocket *s = Sock(socket);
    f->ForgetSocket(s);
    f->sockets.erase(std::remove(f->sockets.begin(), f->sockets.end(), s), f->sockets.end());
    ZelTransportSocketDestructBase(&s->base);
    delete s;
}

ZelBool CopyData(ZelTransport *, ZelTransportAddress *, const ZelTransportAddress *, void *) { return false; }
void DestructData(ZelTransport *, ZelTransportAddress *, void *) {}
// The pointer belongs to the transport's own string and is valid while the transport lives and the
// string is unchanged.
const char *GetType(ZelTransport *t) { return Owner(t)->type.c_str(); }
const char *GetName(ZelTransport *t) { return Owner(t)->name.c_str(); }

// ---- socket table ----
ZelBool Start(ZelTransportSocket *s, ZelTransportReceiver *receiver, ZelSocketStatus *status)
{
    // Setting the receiver is what makes the socket reachable: Listener passes over sockets that
    // have none.
    Sock(s)->receiver = receiver;
    *status = ZEL_SOCKETSTATUS_Ok;
    return true;
}

// Events still queued for this socket or its connections are not removed; Pump takes them out and
// drops them while no receiver is set.
void Stop(ZelTransportSocket *s) { Sock(s)->receiver = nullptr; }

// Makes one half, already Connected and without a peer, and puts it in the transport's list, which
// owns it until Forget. CreateConnection links the halves and changes the status where needed.
ZelFakeConnection *NewConnection(ZelFakeSocket *s, const ZelSocketAddress &remote, void *context)
{
    auto *c = new ZelFakeConnection{};
    c->base.plugIn = &s->owner->connectionPlugIn;
    c->owner = s->owner;
    c->socket = s;
    c->context = context;
    c->local = s->local;
    c->remote = remote;
    c->status = ZEL_TRANSPORTCONNECTIONSTATUS_Connected;
    s->owner->connections.push_back(c);
    return c;
}

// Connects in datagram or stream mode. In stream mode the listener's receiver is asked to accept
// before this returns, while the client hears of later events through Pump.
ZelTransportConnection *CreateConnection(ZelTransportSocket *socket, const ZelTransportAddress *remote, void *context,
                                         ZelInt *completed, ZelSocketStatus *status)
{
    ZelFakeSocket *s = Sock(socket);
    ZelFakeTransport *f = s->owner;
    const ZelSocketAddress *to = remote != nullptr ? ZelTransportAddressGetAddress(remote) : nullptr;
    if (f->datagram) {
        // Any address will do: a datagram connection only names where sends go.
        if (to == nullptr) {
            *completed = ZEL_TRANSPORT_COMPLETED_Failed;
            *status = ZEL_SOCKETSTATUS_AddressNotAvailable;
            return nullptr;
        }
        *completed = ZEL_TRANSPORT_COMPLETED_Done;
        *status = ZEL_SOCKETSTATUS_Ok;
        return &NewConnection(s, *to, context)->base;
    }
    // Refused at once when no started socket has the port; nothing is created or queued in that
    // case.
    ZelFakeSocket *listener = to != nullptr ? f->Listener(*to) : nullptr;
    if (listener == nullptr) {
        *completed = ZEL_TRANSPORT_COMPLETED_Failed;
        *status = ZEL_SOCKETSTATUS_ConnectionRefused;
        return nullptr;
    }
    ZelFakeConnection *client = NewConnection(s, *to, context);
    // The server half belongs to the listening socket and has the client's local address as its
    // remote. Its context stays null until the receiver has accepted.
    ZelFakeConnection *server = NewConnection(listener, s->local, nullptr);
    // Linked before the receiver is called, so that it can already send on the new connection from
    // inside its callback.
    client->peer = server;
    server->peer = client;
    void *accepted = (*listener->receiver)->NewConnection(listener->receiver, &listener->base, &server->base,
                                                          f->transport());
    if (accepted == nullptr) {
        // Refused: the transport destroys the accepted half; the client learns of the close.
        client->peer = nullptr;
        // Also removes events queued for the server half, so Pump cannot reach it after it is
        // freed.
        f->Forget(server);
        // The connect itself still succeeds for the client; the refusal reaches it as a close when
        // the queue is pumped.
        f->Queue(ZelFakeTransport::Kind::Closed, client);
    } else {
        // The receiver's own value for the connection, which Pump passes back with each later
        // event for this half.
        server->context = accepted;
    }
    *status = ZEL_SOCKETSTATUS_Ok;
    // Pending mode holds the client at Connecting until Pump reaches the queued ConnectComplete,
    // which sets it to Connected.
    if (f->connectPending) {
        client->status = ZEL_TRANSPORTCONNECTIONSTATUS_Connecting;
        f->Queue(ZelFakeTransport::Kind::ConnectComplete, client);
        *completed = ZEL_TRANSPORT_COMPLETED_Pending;
    } else {
        // An immediate connect needs no event, but a test can ask for one to see how its receiver
        // copes with a report after Done.
        if (f->reportImmediateConnect) f->Queue(ZelFakeTransport::Kind::ConnectComplete, client);
        *completed = ZEL_TRANSPORT_COMPLETED_Done;
    }
    return &client->base;
}

void DestroyConnection(ZelTransportSocket *, ZelTransportConnection *connection)
{
    ZelFakeConnection *c = Conn(connection);
    // The peer loses its link first, so its sends fail from now on, and then gets a Closed event.
    // Data sent earlier stands before that event in the queue and still arrives. The peer half
    // itself lives on until it is destroyed in turn.
    if (c->peer != nullptr) {
        c->peer->peer = nullptr;
        c->owner->Queue(ZelFakeTransport::Kind::Closed, c->peer);
    }
    c->owner->Forget(c);
}

ZelBool SocketLocalAddress(ZelTransportSocket *s, ZelTransportAddress *out)
{
    return ZelTransportAddressConstructFromSocketAddress(out, Sock(s)->owner->transport(), &Sock(s)->local) != nullptr;
}
// The buffer sizes and the precedence are stored and read back without influence on how data
// flows; the comma expression does the assignment and then yields true.
ZelBool GetSendBuf(ZelTransportSocket *s, ZelInt32 *v) { return *v = Sock(s)->sendBufferSize, true; }
ZelBool SetSendBuf(ZelTransportSocket *s, ZelInt32 v) { return Sock(s)->sendBufferSize = v, true; }
ZelBool GetRecvBuf(ZelTransportSocket *s, ZelInt32 *v) { return *v = Sock(s)->receiveBufferSize, true; }
ZelBool SetRecvBuf(ZelTransportSocket *s, ZelInt32 v) { return Sock(s)->receiveBufferSize = v, true; }
ZelBool GetPrec(ZelTransportSocket *s, ZelInt32 *v) { return *v = Sock(s)->precedence, true; }
ZelBool SetPrec(ZelTransportSocket *s, ZelInt32 v) { return Sock(s)->precedence = v, true; }

// ---- connection table ----
ZelTransportConnectionStatus GetStatus(ZelTransportConnection *c) { return Conn(c)->status; }

void ShutDown(ZelTransportConnection *connection)
{
    ZelFakeConnection *c = Conn(connection);
    // Stops sends from this half alone. The link to the peer stays, so the peer can go on sending
    // to it.
    c->shutDown = true;
    if (c->peer != nullptr) c->owner->Queue(ZelFakeTransport::Kind::Closed, c->peer);
}

// Shared end of Send and SendMsg. It looks at the peer and the shutDown flag but not at the
// status, so data can be sent while a connect is still pending.
ZelBool SendBytes(ZelFakeConnection *c, std::string bytes)
{
    ZelFakeTransport *f = c->owner;
    if (f->datagram) {
        if (f->failSends) return false;
        c->sent += bytes;
        // Logged with its send time before a target is looked up, so a test also sees datagrams
        // nobody receives.
        f->datagrams.push_back(ZelFakeDatagram{c->local, c->remote, bytes, ZelTimeGetCurrentMonotonicTime()});
        ZelFakeSocket *to = f->Listener(c->remote);
        // With no listener the datagram is lost and the send still succeeds, as with UDP. The
        // bytes may be moved here because both records above hold copies.
        if (to != nullptr) f->QueuePacket(to, c->local, std::move(bytes));
        return true;
    }
    if (c->owner->failSends || c->peer == nullptr || c->shutDown) return false;
    c->sent += bytes;
    // maxPiece cuts a send into several Data events to exercise reassembly: 10 bytes with maxPiece
    // 4 arrive as 4, 4 and 2. With 0 the send stays whole. An empty send queues nothing and
    // succeeds, as the loop does not run.
    std::size_t piece = c->owner->maxPiece == 0 ? bytes.size() : c->owner->maxPiece;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        c->owner->Queue(ZelFakeTransport::Kind::Data, c->peer, bytes.substr(at, piece));
    return true;
}

ZelBool Send(ZelTransportConnection *c, const void *bytes, ZelUint length)
{
    return SendBytes(Conn(c), std::string(static_cast<const char *>(bytes), length));
}

ZelBool SendMsg(ZelTransportConnection *c, const struct iovec *pieces, ZelUint count)
{
    // Joined first, so the boundaries of the iovec do not show at the receiver; maxPiece alone
    // decides how a stream is cut.
    std::string all;
    for (ZelUint i = 0; i < count; ++i) all.append(static_cast<const char *>(pieces[i].iov_base), pieces[i].iov_len);
    return SendBytes(Conn(c), all);
}

ZelBool LocalAddress(ZelTransportConnection *c, ZelTransportAddress *out)
{
    return ZelTransportAddressConstructFromSocketAddress(out, Conn(c)->owner->transport(), &Conn(c)->local) != nullptr;
}
ZelBool RemoteAddress(ZelTransportConnection *c, ZelTransportAddress *out)
{
    return ZelTransportAddressConstructFromSocketAddress(out, Conn(c)->owner->transport(), &Conn(c)->remote) != nullptr;
}
ZelSizeT RemoteAddressStr(ZelTransportConnection *c, char *buffer, ZelSizeT size)
{
    return ZelSocketAddressAsStr(&Conn(c)->remote, buffer, size);
}

} // namespace

ZelFakeTransport::ZelFakeTransport(const char *type_, const char *name_, bool datagram_)
    : datagram(datagram_), type(type_), name(name_)
{
    // The head ties the library's C view of the transport to this object: base carries the table
    // and owner points back here.
    head_.base.plugIn = &plugIn;
    head_.owner = this;
    // Tables are filled by position and null marks an operation this transport does not provide.
    // The datagram flag swaps two of the fixed yes/no answers, so the library sees either a stream
    // or a datagram transport.
    ZelTransportPlugInConstruct(&plugIn, FakeCreateSocket, nullptr, DestroySocket, nullptr, nullptr, nullptr, CopyData,
                                DestructData, nullptr, GetType, GetName,
                                datagram ? ZelTransportAnswerFalse : ZelTransportAnswerTrue,
                                datagram ? ZelTransportAnswerTrue : ZelTransportAnswerFalse, ZelTransportAnswerFalse,
                                ZelTransportAnswerFalse);
    ZelTransportSocketPlugInConstruct(&socketPlugIn, Start, nullptr, Stop, CreateConnection, DestroyConnection,
                                      SocketLocalAddress, GetSendBuf, SetSendBuf, GetRecvBuf, SetRecvBuf, GetPrec, SetPrec,
                                      nullptr);
    ZelTransportConnectionPlugInConstruct(&connectionPlugIn, GetStatus, ShutDown, Send, SendMsg, LocalAddress,
                                          RemoteAddress, RemoteAddressStr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Connections go before sockets because each holds a pointer to its socket. Both loops end because
// the called function takes the entry out of its list. Receivers get no Closed callback for what
// is freed here.
ZelFakeTransport::~ZelFakeTransport()
{
    while (!connections.empty()) Forget(connections.back());
    while (!sockets.empty()) DestroySocket(transport(), &sockets.back()->base);
}

// Goes through the table as the library would, so refuseAllSockets and port clashes apply here
// too. The status is dropped; a caller sees failure as null.
ZelTransportSocket *ZelFakeTransport::CreateSocket(ZelUint16 port)
{
    ZelTransportAddress local;
    ZelSocketAddress sa = Loopback(port);
    ZelTransportAddressConstructFromSocketAddress(&local, transport(), &sa);
    ZelSocketStatus status;
    ZelTransportSocket *s = plugIn.CreateSocket(transport(), &local, &status);
    // The socket has taken its own copy of the address, so this one can go right away.
    ZelTransportAddressDestruct(&local);
    return s;
}

// Adds a connection event at the back. The pointer is not owned, which is why Forget must clear
// the queue before it deletes a connection.
void ZelFakeTransport::Queue(Kind kind, ZelFakeConnection *to, std::string bytes)
{
    events_.push_back(Event{kind, to, std::move(bytes)});
}

void ZelFakeTransport::QueuePacket(ZelFakeSocket *to, const ZelSocketAddress &from, std::string bytes)
{
    // Packet events name a socket instead of a connection, so ForgetSocket finds them by socket,
    // while Forget matches on the connection.
    Event e{Kind::Packet, nullptr, std::move(bytes)};
    e.socket = to;
    e.from = from;
    events_.push_back(std::move(e));
}

void ZelFakeTransport::ForgetSocket(ZelFakeSocket *s)
{
    events_.erase(std::remove_if(events_.begin(), events_.end(), [s](const Event &e) { return e.socket == s; }), events_.end());
}

// Hands a packet over at once, past the queue; Pump uses it for queued packets too. False means
// the socket has no receiver or the address could not be made. The address is destructed after the
// callback, so a receiver must not keep the pointer.
bool ZelFakeTransport::InjectPacket(ZelTransportSocket *socket, const ZelSocketAddress &from, const std::string &bytes)
{
    auto *s = Sock(socket);
    ZelTransportReceiver *r = s->receiver;
    if (r == nullptr) return false;
    ZelTransportAddress address;
    if (ZelTransportAddressConstructFromSocketAddress(&address, transport(), &from) == nullptr) return false;
    (*r)->ProcessPacket(r, socket, reinterpret_cast<const ZelUint8 *>(bytes.data()), static_cast<ZelUint>(bytes.size()),
                        transport(), &address, nullptr);
    ZelTransportAddressDestruct(&address);
    return true;
}

// Frees a connection without telling anyone: queued events for it are removed, the peer's link is
// cut and the list entry goes before the delete, so nothing in the transport still points to it. A
// caller that wants the peer told queues Closed itself.
void ZelFakeTransport::Forget(ZelFakeConnection *c)
{
    events_.erase(std::remove_if(events_.begin(), events_.end(), [c](const Event &e) { return e.to == c; }), events_.end());
    if (c->peer != nullptr) c->peer->peer = nullptr;
    connections.erase(std::remove(connections.begin(), connections.end(), c), connections.end());
    delete c;
}

ZelFakeSocket *ZelFakeTransport::Listener(const ZelSocketAddress &remote)
{
    // The host part of the address is ignored, so a port reaches its socket under whatever host it
    // is named.
    for (ZelFakeSocket *s : sockets)
        if (s->local.port == remote.port && s->receiver != nullptr) return s;
    return nullptr;
}

// Hands over up to limit events and returns how many it took, including those dropped for want of
// a receiver. Events queued by the callbacks are handled in the same call, so two receivers that
// keep answering each other run until the limit.
std::size_t ZelFakeTransport::Pump(std::size_t limit)
{
    std::size_t handed = 0;
    // The limit is checked first: a pump of one event touches the queue no more once it was handed.
    while (handed < limit && !events_.empty()) {
        // Moved out and popped before the callback runs, because a callback may queue events or
        // destroy connections, and both change the queue.
        Event e = std::move(events_.front());
        events_.pop_front();
        ++handed;
        if (e.kind == Kind::Packet) {
            if (e.socket->receiver != nullptr) InjectPacket(&e.socket->base, e.from, e.bytes);
            continue;
        }
        ZelFakeConnection *c = e.to;
        // Read afresh for each event, since an earlier callback may have stopped or restarted the
        // socket.
        ZelTransportReceiver *r = c->socket->receiver;
        if (r == nullptr) continue;
        switch (e.kind) {
        case Kind::Data:
            (*r)->ProcessData(r, &c->base, c->context, reinterpret_cast<const ZelUint8 *>(e.bytes.data()),
                              static_cast<ZelUint>(e.bytes.size()), false, nullptr);
            break;
        case Kind::Closed:
            // Set before the callback, so a receiver asking for the status inside it already reads
            // Closed. The connection is not touched afterwards, so the callback may destroy it.
            c->status = ZEL_TRANSPORTCONNECTIONSTATUS_Closed;
            (*r)->ConnectionClosed(r, &c->base, c->context, ZEL_SOCKETSTATUS_ConnectionReset);
            break;
        case Kind::ConnectComplete:
            // Ends the Connecting state of a pending connect, again before the receiver is told.
            c->status = ZEL_TRANSPORTCONNECTIONSTATUS_Connected;
            (*r)->ConnectComplete(r, &c->base, c->context, true, ZEL_SOCKETSTATUS_Ok);
            break;
        // Packets were dealt with above the switch; the case is there to cover the whole
        // enumeration.
        case Kind::Packet:
            break;
        }
    }
    return handed;
}
