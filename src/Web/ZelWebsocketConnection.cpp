// Websocket client connections: upgrade handshake, frames read through the frame decoder and written
// with its head writer, close handshake.
#include "Web/ZelWebsocketConnection.h"

#include <cstddef>
#include <cstring>
#include <string_view>

#include "Crypto/ZelRandomSource.h"
#include "Crypto/ZelSha1.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Utils/ZelBase64.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelText.h"
#include "Web/ZelWeb.h"

namespace {

constexpr const char *kFile = "Web/ZelWebsocketConnection";
#define ZEL_FILE_ "Web/ZelWebsocketConnection"

// The GUID that a server appends to the key before hashing it into its accept value.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t kKeyBytes = 16;

// A strong handle is copied into the list's node and released from it.
struct HandleTraits {
    using Type = ZelWebsocketConnection;
    static bool Copy(ZelWebsocketConnection *slot, const ZelWebsocketConnection *src)
    {
        ZelSharedPtrConstructCopy(slot, src);
        return true;
    }
    static bool Assign(ZelWebsocketConnection *x, const ZelWebsocketConnection *src)
    {
        ZelSharedPtrAssign(x, src);
        return true;
    }
    static void Destroy(ZelWebsocketConnection *x) { ZelSharedPtrDestruct(x); }
};

} // namespace

ZEL_LIST_DEFINE(ZelWebsocketConnection, HandleTraits, ZEL_FILE_)

namespace {

using Impl = ZelWebsocketConnectionImpl;

using zel::text::EqualNoCase;
using zel::text::View;

Impl *Body(ZelWebsocketConnection *handle) { return static_cast<Impl *>(ZelSharedPtrGet(handle)); }

ZelInt32 State(const Impl *impl) { return __atomic_load_n(&impl->state, __ATOMIC_ACQUIRE); }
void SetState(Impl *impl, ZelInt32 state) { __atomic_store_n(&impl->state, state, __ATOMIC_RELEASE); }

// The body's lock, held in a scope and released around the user's callbacks.
class Locked {
public:
    explicit Locked(Impl *impl) : mutex_(&impl->mutex) { ZelMutexLock(mutex_); }
    ~Locked() { ZelMutexUnlock(mutex_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

    template <class F>
    static void Unlocked(Impl *impl, F &&f)
    {
        ZelMutexUnlock(&impl->mutex);
        f();
        ZelMutexLock(&impl->mutex);
    }

private:
    ZelMutex *mutex_;
};

// A strong handle made from the body's weak self reference; empty once the body is going.
class Strong {
public:
    explicit Strong(const ZelWeakPtr_ZelWebsocketConnectionImpl *weak)
    {
        ZelWeakPtr_ZelWebsocketConnectionImplLock(weak, &handle_);
    }
    ~Strong() { ZelSharedPtrDestruct(&handle_); }
    Strong(const Strong &) = delete;
    Strong &operator=(const Strong &) = delete;
    ZelWebsocketConnection *get() { return &handle_; }
    Impl *body() { return Body(&handle_); }

private:
    ZelSharedPtr handle_;
};

// What unlisting takes from a body: its inner connection with the socket it belongs to, and the
// client list's strong handle. Detach takes them under the body's lock; Retire destroys and
// releases them. An inner connection's destruction waits for its callbacks that run on other
// threads, and those wait for the body's lock: a thread that is not inside such a callback
// (a user closing, the client going) retires only after letting go of the body's lock.
struct Retired {
    ZelTransportSocket *socket = nullptr;
    ZelTransportConnection *connection = nullptr;
    ZelWebsocketConnection held;
    Retired() { ZelSharedPtrConstructEmpty(&held); }
    ~Retired() { ZelSharedPtrDestruct(&held); }
    Retired(const Retired &) = delete;
    Retired &operator=(const Retired &) = delete;
};

// The caller holds the body's lock.
void Detach(Impl *impl, Retired *retired)
{
    ZelWebsocketClient *client = impl->client;
    ZelListNode_ZelWebsocketConnection *node = impl->node;
    retired->connection = impl->connection;
    impl->client = nullptr;
    impl->connection = nullptr;
    impl->node = nullptr;
    if (client == nullptr) {
        retired->connection = nullptr;
        return;
    }
    retired->socket = client->socket;
    ZelMutexLock(&client->mutex);
    // The list's handle is taken out before the node goes, and released only after the body's
    // lock: it may be the last one.
    ZelSharedPtrDestruct(&retired->held);
    retired->held = node->element;
    ZelSharedPtrConstructEmpty(&node->element);
    ZelListIterator_ZelWebsocketConnection it = {&node->link};
    ZelList_ZelWebsocketConnectionErase(&client->connections, it);
    ZelMutexUnlock(&client->mutex);
}

void Retire(Retired *retired)
{
    if (retired->connection != nullptr) retired->socket->plugIn->DestroyConnection(retired->socket, retired->connection);
    retired->connection = nullptr;
    ZelSharedPtrReset(&retired->held);
}

void DropPending(Impl *impl)
{
    if (!impl->havePendingHandshake) return;
    impl->havePendingHandshake = false;
    ZelHttpRequestDestruct(&impl->pendingRequest);
}

void ConnectFailed(Impl *impl, ZelWebsocketConnection *handle, const ZelHttpResponse *response)
{
    if (impl->connectCallback == nullptr) return;
    Locked::Unlocked(impl, [&] { impl->connectCallback(handle, false, response, impl->userData); });
}

void CloseCallback(Impl *impl, ZelWebsocketConnection *handle, ZelUint16 status, const char *reason)
{
    if (impl->closeCallback == nullptr) return;
    Locked::Unlocked(impl, [&] { impl->closeCallback(handle, status, reason, impl->userData); });
}

const char *TypeText(bool text) { return text ? "text" : "binary"; }
const char *CompleteText(bool complete) { return complete ? "complete" : "incomplete"; }

void ProcessDataFrame(Impl *impl, ZelWebsocketConnection *handle, ZelUint8 *payload, std::size_t n, bool text,
                      bool complete)
{
    const ZelInt32 state = State(impl);
    if (state != ZEL_WEBSOCKETSTATE_Open) {
        ZEL_LOG_DEBUG(zelWebsocketLogCategory, kFile, "Received %zu byte %s %s frame on websocket impl %p when in state %d",
                      n, CompleteText(complete), TypeText(text), static_cast<void *>(impl), static_cast<int>(state));
        return;
    }
    ZEL_LOG_RECEIVED(zelWebsocketLogCategory, kFile, "Received %zu byte %s %s frame on websocket impl %p", n,
                     CompleteText(complete), TypeText(text), static_cast<void *>(impl));
    if (impl->dataCallback == nullptr) return;
    // The part is handed over where it lies in the receive buffer, without a copy.
    ZelDataBuffer view;
    view.impl = nullptr;
    view.data = payload;
    view.length = static_cast<ZelUint>(n);
    view.bitPos = 0;
    Locked::Unlocked(impl, [&] { impl->dataCallback(handle, &view, text, complete, impl->userData); });
}

void ProcessCloseFrame(Impl *impl, ZelWebsocketConnection *handle, const ZelUint8 *payload, std::size_t n)
{
    if (State(impl) == ZEL_WEBSOCKETSTATE_Open) {
        ZelUint16 status = 0;
        char reason[ZEL_WEBSOCKET_MAX_CONTROL_PAYLOAD + 1];
        reason[0] = '\0';
        bool haveReason = false;
        if (n >= 2) status = static_cast<ZelUint16>((payload[0] << 8) | payload[1]);
        if (status != 0) {
            // Control payloads are at most 125 bytes: the reason fits.
            std::memcpy(reason, payload + 2, n - 2);
            reason[n - 2] = '\0';
            haveReason = true;
        }
        ZEL_LOG_RECEIVED(zelWebsocketLogCategory, kFile, "Received close frame on websocket impl %p, status %d, reason %s",
                         static_cast<void *>(impl), static_cast<int>(status), reason);
        SetState(impl, ZEL_WEBSOCKETSTATE_CloseReceived);
        CloseCallback(impl, handle, status, haveReason ? reason : nullptr);
        // The reply echoes the peer's payload, unless the callback closed the connection itself.
        if (State(impl) == ZEL_WEBSOCKETSTATE_CloseReceived)
            ZelWebsocketConnectionSendFrame_(impl, payload, n, ZEL_WEBSOCKET_OPCODE_Close, true);
    } else {
        ZEL_LOG_RECEIVED(zelWebsocketLogCategory, kFile, "Received close frame on websocket impl %p",
                         static_cast<void *>(impl));
    }
    SetState(impl, ZEL_WEBSOCKETSTATE_Closed);
    ZelWebsocketClientRemoveConnection_(impl);
}

// The peer broke the framing in a way that cannot be followed (a control frame that is fragmented
// or too long to buffer): the connection fails and the stream is not read any further.
void FailAndDrop(Impl *impl, const char *reason)
{
    ZelWebsocketConnectionFail_(impl, reason);
    SetState(impl, ZEL_WEBSOCKETSTATE_Closed);
    ZelWebsocketClientRemoveConnection_(impl);
    impl->frames.inFrame = false;
    ZelStringEraseN(&impl->receiveBuffer, 0, ZelStringLength(&impl->receiveBuffer));
}

// A head that the stream can be followed past, but that fails the connection.
void CheckHead(Impl *impl, ZelUint32 issues)
{
    if ((issues & ZEL_WEBSOCKETFRAME_ISSUE_Length16) != 0) ZelWebsocketConnectionFail_(impl, "Value < 126 encoded in 2 bytes");
    if ((issues & ZEL_WEBSOCKETFRAME_ISSUE_Length64) != 0) ZelWebsocketConnectionFail_(impl, "Value <= 0xfff encoded in 8 bytes");
    if ((issues & ZEL_WEBSOCKETFRAME_ISSUE_UnknownOpcode) != 0) {
        ZEL_LOG_WARNING(zelWebsocketLogCategory, kFile, "Websocket frame received with unknown opcode %d",
                        static_cast<int>(impl->frames.head.opcode));
        ZelWebsocketConnectionFail_(impl, "Unknown opcode");
    }
}

// Reads the frames in the receive buffer through the frame decoder: data frames part by part as
// their bytes arrive, control frames once whole. Consumed bytes leave the front of the buffer.
void ReadFrames(Impl *impl, ZelWebsocketConnection *handle)
{
    std::size_t pos = 0;
    for (;;) {
        // The buffer does not move while frames are read: callbacks never append to it.
        ZelUint8 *buf = reinterpret_cast<ZelUint8 *>(impl->receiveBuffer.buf);
        const std::size_t size = ZelStringLength(&impl->receiveBuffer);
        ZelWebsocketFrameStep step;
        const ZelWebsocketFrameResult result = ZelWebsocketFrameDecode(&impl->frames, buf + pos, size - pos, &step);
        if (result == ZEL_WEBSOCKETFRAME_More) break;
        if (result == ZEL_WEBSOCKETFRAME_FragmentedControl) {
            FailAndDrop(impl, "Fragmented control frame");
            return;
        }
        if (result == ZEL_WEBSOCKETFRAME_ControlTooLong) {
            FailAndDrop(impl, "Control frame too long");
            return;
        }
        pos += step.consumed;
        if (result == ZEL_WEBSOCKETFRAME_Head) {
            // Reserved bits are not looked at: no extension is negotiated, and a peer that sets
            // them anyway is still followed.
            CheckHead(impl, step.issues);
            continue;
        }
        ZelUint8 *payload = step.payload;
        const std::size_t n = step.length;
        switch (impl->frames.head.opcode) {
        case ZEL_WEBSOCKET_OPCODE_Continuation:
        case ZEL_WEBSOCKET_OPCODE_Text:
        case ZEL_WEBSOCKET_OPCODE_Binary:
            ProcessDataFrame(impl, handle, payload, n, step.text, step.complete);
            break;
        case ZEL_WEBSOCKET_OPCODE_Close:
            ProcessCloseFrame(impl, handle, payload, n);
            break;
        case ZEL_WEBSOCKET_OPCODE_Ping:
            ZelWebsocketConnectionSendFrame_(impl, payload, n, ZEL_WEBSOCKET_OPCODE_Pong, true);
            break;
        default: // pongs, and the payload of frames with an unknown opcode
            break;
        }
        if (!step.end) break;
    }
    ZelStringEraseN(&impl->receiveBuffer, 0, static_cast<ZelUint>(pos));
}

// The handshake response: waits for its whole head, then opens the connection or refuses it.
void ReadHandshakeResponse(Impl *impl, ZelWebsocketConnection *handle)
{
    const std::string_view buffer = View(&impl->receiveBuffer);
    const std::size_t blank = buffer.find("\r\n\r\n");
    const std::size_t headLength = blank == std::string_view::npos ? buffer.size() : blank + 4;
    auto fail = [&] {
        SetState(impl, ZEL_WEBSOCKETSTATE_Closed);
        ZelWebsocketClientRemoveConnection_(impl);
        ConnectFailed(impl, handle, nullptr);
    };
    if (headLength > ZEL_WEBSOCKET_MAX_HANDSHAKE_SIZE) {
        ZEL_LOG_WARNING(zelWebsocketLogCategory, kFile, "Handshake response head longer than %d bytes",
                        ZEL_WEBSOCKET_MAX_HANDSHAKE_SIZE);
        fail();
        return;
    }
    if (blank == std::string_view::npos) return;

    ZelHttpResponse response;
    if (ZelHttpResponseConstruct(&response, impl->allocator) == nullptr) {
        fail();
        return;
    }
    if (!ZelHttpResponseParseHead(&response, buffer.data(), headLength)) {
        ZEL_LOG_WARNING(zelWebsocketLogCategory, kFile, "Handshake response cannot be read");
        ZelHttpResponseDestruct(&response);
        fail();
        return;
    }
    // A body that the response announces (a refusal's explanation) belongs to the response: it is
    // awaited and handed over with it. Bytes after head and body are the start of the frame stream.
    const std::size_t bodyLength = response.contentLength;
    if (bodyLength > ZEL_WEBSOCKET_MAX_HANDSHAKE_BODY) {
        ZEL_LOG_WARNING(zelWebsocketLogCategory, kFile, "Handshake response body longer than %d bytes",
                        ZEL_WEBSOCKET_MAX_HANDSHAKE_BODY);
        ZelHttpResponseDestruct(&response);
        fail();
        return;
    }
    if (buffer.size() - headLength < bodyLength) {
        ZelHttpResponseDestruct(&response);
        return;
    }
    if (bodyLength != 0 && !ZelHttpResponseAppendBodyBytes_(&response, buffer.data() + headLength, bodyLength)) {
        ZelHttpResponseDestruct(&response);
        fail();
        return;
    }
    ZelStringEraseN(&impl->receiveBuffer, 0, static_cast<ZelUint>(headLength + bodyLength));

    ZelString expected;
    ZelStringConstructDefault(&expected, impl->allocator);
    if (!ZelWebsocketComputeAccept_(ZelStringCStr(&impl->key), ZelStringLength(&impl->key), &expected)) {
        ZelStringDestruct(&expected);
        ZelHttpResponseDestruct(&response);
        fail();
        return;
    }
    auto header = [&](const char *name) {
        const char *v = ZelHttpResponseGetHeader(&response, name);
        return v != nullptr ? std::string_view(v) : std::string_view();
    };
    const bool present = ZelHttpResponseGetHeader(&response, "Sec-Websocket-Accept") != nullptr;
    // A handshake response carries no body; one that announces a body is not a websocket upgrade.
    const bool accepted = response.statusCode == 101 && response.contentLength == 0 &&
                          EqualNoCase(header("Connection"), "Upgrade") && EqualNoCase(header("Upgrade"), "websocket") &&
                          present && header("Sec-Websocket-Accept") == View(&expected);
    ZelStringDestruct(&expected);
    if (accepted) {
        SetState(impl, ZEL_WEBSOCKETSTATE_Open);
        if (impl->connectCallback != nullptr)
            Locked::Unlocked(impl, [&] { impl->connectCallback(handle, true, &response, impl->userData); });
    } else {
        ZEL_LOG_WARNING(zelWebsocketLogCategory, kFile, "Websocket handshake refused with status %u",
                        static_cast<unsigned>(response.statusCode));
        SetState(impl, ZEL_WEBSOCKETSTATE_HandshakeFailed);
        // Nothing more can be done on this inner connection.
        ZelWebsocketClientRemoveConnection_(impl);
        ConnectFailed(impl, handle, &response);
    }
    ZelHttpResponseDestruct(&response);
}

void *ClientNewConnection(ZelTransportReceiver *receiver, ZelTransportSocket *, ZelTransportConnection *c,
                          ZelTransport *)
{
    auto *client = reinterpret_cast<ZelWebsocketClient *>(reinterpret_cast<char *>(receiver) -
                                                          offsetof(ZelWebsocketClient, receiver));
    char remote[ZEL_SOCKETADDRESS_MAX_TEXT + 64];
    remote[0] = '\0';
    if (c != nullptr && c->plugIn->GetRemoteAddressStr != nullptr) c->plugIn->GetRemoteAddressStr(c, remote, sizeof remote);
    ZEL_LOG_ERROR(zelWebsocketLogCategory, kFile, "Not implemented: new connection received on websocket %s transport from %s",
                  client->transport->plugIn->GetName(client->transport), remote);
    return nullptr;
}

void ClientProcessPacket(ZelTransportReceiver *receiver, ZelTransportSocket *, const ZelUint8 *, ZelUint, ZelTransport *t,
                         const ZelTransportAddress *remote, const ZelSocketPacketInfo *)
{
    auto *client = reinterpret_cast<ZelWebsocketClient *>(reinterpret_cast<char *>(receiver) -
                                                          offsetof(ZelWebsocketClient, receiver));
    char text[256];
    text[0] = '\0';
    if (remote != nullptr) {
        if (t != nullptr && t->plugIn->GetAddressString != nullptr) {
            t->plugIn->GetAddressString(t, remote, text, sizeof text);
        } else if (const ZelSocketAddress *sa = ZelTransportAddressGetAddress(remote); sa != nullptr) {
            ZelSocketAddressAsStr(sa, text, sizeof text);
        }
    }
    ZEL_LOG_ERROR(zelWebsocketLogCategory, kFile, "Unexpected datagram data received on websocket %s transport from %s",
                  client->transport->plugIn->GetName(client->transport), text);
}

const ZelWeakPtr_ZelWebsocketConnectionImpl *Self(void *context)
{
    return static_cast<const ZelWeakPtr_ZelWebsocketConnectionImpl *>(context);
}

// With the inner connection up: refuses a "wss" URI over an inner connection that is not secure,
// then sends the upgrade request. False (state HandshakeFailed) when the handshake cannot begin.
bool BeginHandshake(Impl *impl, ZelTransportConnection *transportConnection)
{
    if (EqualNoCase(View(&impl->pendingRequest.uri.scheme), "wss")) {
        ZelBool secure = false;
        const auto isSecure = transportConnection->plugIn->IsSecure;
        if (isSecure == nullptr || !isSecure(transportConnection, &secure) || !secure) {
            ZEL_LOG_WARNING(zelWebsocketLogCategory, kFile,
                            "Connection failed: transport connection for secure URI %s not marked as secure",
                            ZelStringCStr(&impl->pendingRequest.target));
            SetState(impl, ZEL_WEBSOCKETSTATE_HandshakeFailed);
            return false;
        }
    }
    if (!ZelWebsocketConnectionSendHandshake_(impl, &impl->pendingRequest)) {
        SetState(impl, ZEL_WEBSOCKETSTATE_HandshakeFailed);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

void ZelWebsocketConnectionConnectComplete_(ZelTransportReceiver *, ZelTransportConnection *transportConnection,
                                            void *context, ZelBool success, ZelSocketStatus)
{
    Strong strong(Self(context));
    Impl *ci = strong.body();
    if (ci == nullptr) return;
    Locked lock(ci);
    // A transport may report a connect that completed at once (TCP does, from its engine thread):
    // the handshake went out already, so a success says nothing new.
    if (success && !ci->havePendingHandshake && State(ci) >= ZEL_WEBSOCKETSTATE_HandshakeSent) return;
    // Unlisted while this report waited for the lock (the construction failed, or the user closed
    // the connection): nobody waits for it any more.
    if (ci->connection == nullptr) return;
    ZEL_ASSERT_TEXT(ci->havePendingHandshake, "ci->havePendingHandshake", "ZelWebsocketConnectionConnectComplete_", kFile);
    ZEL_ASSERT_TEXT(ci->connection == transportConnection, "ci->connection == transportConnection",
                    "ZelWebsocketConnectionConnectComplete_", kFile);
    if (!success) {
        SetState(ci, ZEL_WEBSOCKETSTATE_Closed);
    } else {
        SetState(ci, ZEL_WEBSOCKETSTATE_Connected);
        if (BeginHandshake(ci, transportConnection)) {
            DropPending(ci);
            return;
        }
    }
    DropPending(ci);
    ZelWebsocketClientRemoveConnection_(ci);
    ConnectFailed(ci, strong.get(), nullptr);
}

void ZelWebsocketConnectionConnectionClosed_(ZelTransportReceiver *, ZelTransportConnection *transportConnection,
                                             void *context, ZelSocketStatus)
{
    Strong strong(Self(context));
    Impl *impl = strong.body();
    if (impl == nullptr) return;
    Locked lock(impl);
    if (impl->connection != transportConnection) return; // already let go
    const ZelInt32 before = State(impl);
    SetState(impl, ZEL_WEBSOCKETSTATE_Closed);
    ZelWebsocketClientRemoveConnection_(impl);
    if (before == ZEL_WEBSOCKETSTATE_Connected || before == ZEL_WEBSOCKETSTATE_HandshakeSent)
        ConnectFailed(impl, strong.get(), nullptr);
    else if (before == ZEL_WEBSOCKETSTATE_Open)
        CloseCallback(impl, strong.get(), 0, nullptr);
}

void ZelWebsocketConnectionDataReceived_(ZelTransportReceiver *, ZelTransportConnection *, void *context,
                                         const ZelUint8 *bytes, ZelUint length, ZelBool, const ZelSocketPacketInfo *)
{
    Strong strong(Self(context));
    Impl *impl = strong.body();
    if (impl == nullptr) return;
    Locked lock(impl);
    const ZelInt32 state = State(impl);
    const bool expected = state == ZEL_WEBSOCKETSTATE_HandshakeSent || state >= ZEL_WEBSOCKETSTATE_Open;
    if (!expected) {
        ZEL_LOG_WARNING(zelWebsocketLogCategory, kFile, "Data received in surprising websocket connection state %d",
                        static_cast<int>(state));
    }
    if (!expected ||
        ZelStringAppendCStrLen(&impl->receiveBuffer, reinterpret_cast<const char *>(bytes), length) == nullptr) {
        ZelWebsocketConnectionFail_(impl, "Data received in bad state");
        SetState(impl, ZEL_WEBSOCKETSTATE_Closed);
        ZelWebsocketClientRemoveConnection_(impl);
        // A user still waiting for the handshake learns that it will not come.
        if (state <= ZEL_WEBSOCKETSTATE_HandshakeSent) ConnectFailed(impl, strong.get(), nullptr);
        return;
    }
    if (State(impl) == ZEL_WEBSOCKETSTATE_HandshakeSent) ReadHandshakeResponse(impl, strong.get());
    // Frames that came with the response are read at once.
    if (State(impl) >= ZEL_WEBSOCKETSTATE_Open) ReadFrames(impl, strong.get());
}

ZelBool ZelWebsocketComputeAccept_(const char *key, ZelSizeT length, ZelString *out)
{
    ZelSha1 sha1;
    ZelSha1Construct(&sha1);
    ZelUint8 digest[ZEL_SHA1_DIGEST_SIZE];
    const bool ok = ZelSha1Update(&sha1, key, length) && ZelSha1Update(&sha1, kAcceptGuid.data(), kAcceptGuid.size()) &&
                    ZelSha1Final(&sha1, digest);
    ZelSha1Destruct(&sha1);
    return ok && ZelStringAppendBase64(digest, sizeof digest, out, false);
}

// ---- Client ----

ZelWebsocketClient *ZelWebsocketClientConstruct(ZelWebsocketClient *client, ZelTransport *transport,
                                                const ZelTransportAddress *local, ZelAllocator *allocator)
{
    static const ZelTransportReceiverPlugIn kReceiver = {
        ClientNewConnection,
        nullptr,
        nullptr,
        ZelWebsocketConnectionConnectComplete_,
        ZelWebsocketConnectionConnectionClosed_,
        ZelWebsocketConnectionDataReceived_,
        ClientProcessPacket,
    };
    client->allocator = allocator;
    client->receiver = &kReceiver;
    client->transport = transport;
    client->socket = nullptr;
    if (ZelMutexConstruct(&client->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    ZelList_ZelWebsocketConnectionConstruct(&client->connections, allocator);
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    if (local != nullptr) {
        client->socket = transport->plugIn->CreateSocket(transport, local, &status);
    } else {
        ZelTransportAddress fallback;
        if (ZelTransportAddressConstruct(&fallback, transport) != nullptr) {
            client->socket = transport->plugIn->CreateSocket(transport, &fallback, &status);
            ZelTransportAddressDestruct(&fallback);
        }
    }
    if (client->socket != nullptr && !ZelTransportSocketStart(client->socket, &client->receiver, &status)) {
        transport->plugIn->DestroySocket(transport, client->socket);
        client->socket = nullptr;
    }
    if (client->socket == nullptr) {
        ZelList_ZelWebsocketConnectionDestruct(&client->connections);
        ZelMutexDestruct(&client->mutex);
        return nullptr;
    }
    return client;
}

void ZelWebsocketClientDestruct(ZelWebsocketClient *client)
{
    client->socket->plugIn->Stop(client->socket);
    // The socket's connections go before the socket: a connection still listed is closed without a
    // word on the wire, so that it never sends on an inner connection that is gone.
    for (;;) {
        ZelWebsocketConnection handle;
        ZelSharedPtrConstructEmpty(&handle);
        ZelMutexLock(&client->mutex);
        const bool any = !ZelList_ZelWebsocketConnectionEmpty(&client->connections);
        if (any) {
            auto *first = reinterpret_cast<ZelListNode_ZelWebsocketConnection *>(client->connections.sentinel.next);
            ZelSharedPtrConstructCopy(&handle, &first->element);
        }
        ZelMutexUnlock(&client->mutex);
        if (!any) break;
        Impl *impl = Body(&handle);
        Retired retired;
        {
            Locked lock(impl);
            SetState(impl, ZEL_WEBSOCKETSTATE_Closed);
            Detach(impl, &retired);
        }
        Retire(&retired);
        ZelSharedPtrDestruct(&handle);
    }
    client->transport->plugIn->DestroySocket(client->transport, client->socket);
    client->socket = nullptr;
    ZelList_ZelWebsocketConnectionDestruct(&client->connections);
    ZelMutexDestruct(&client->mutex);
}

ZelBool ZelWebsocketClientConnect_(ZelWebsocketClient *client, Impl *impl, const char *host, ZelUint port,
                                   ZelTransportConnection **orphan)
{
    ZelString text;
    const bool literal = std::strchr(host, ':') != nullptr;
    if (ZelStringConstructFormatted(&text, impl->allocator, literal ? "[%s]:%u" : "%s:%u", host, port) == nullptr)
        return false;
    ZelTransportAddress remote;
    const bool haveAddress = ZelTransportAddressConstructFromString(&remote, client->transport, ZelStringCStr(&text),
                                                                    ZelStringLength(&text)) != nullptr;
    ZelStringDestruct(&text);
    if (!haveAddress) return false;
    ZelInt completed = ZEL_TRANSPORT_COMPLETED_Failed;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *socket = client->socket;
    ZelTransportConnection *c =
        socket->plugIn->CreateConnection(socket, &remote, &impl->self, &completed, &status);
    ZelTransportAddressDestruct(&remote);
    if (c == nullptr) return false;
    if (completed == ZEL_TRANSPORT_COMPLETED_Failed) {
        *orphan = c;
        return false;
    }
    Locked lock(impl);
    ZelMutexLock(&client->mutex);
    ZelWebsocketConnection handle;
    ZelWeakPtr_ZelWebsocketConnectionImplLock(&impl->self, &handle);
    const bool listed = ZelList_ZelWebsocketConnectionPushBack(&client->connections, &handle);
    ZelSharedPtrDestruct(&handle);
    if (listed) {
        impl->connection = c;
        impl->client = client;
        impl->node = reinterpret_cast<ZelListNode_ZelWebsocketConnection *>(client->connections.sentinel.prev);
    }
    ZelMutexUnlock(&client->mutex);
    if (!listed) {
        *orphan = c;
        return false;
    }
    if (State(impl) == ZEL_WEBSOCKETSTATE_Constructed)
        SetState(impl, completed == ZEL_TRANSPORT_COMPLETED_Pending ? ZEL_WEBSOCKETSTATE_Connecting
                                                                    : ZEL_WEBSOCKETSTATE_Connected);
    return true;
}

void ZelWebsocketClientRemoveConnection_(Impl *impl)
{
    Retired retired;
    {
        Locked lock(impl);
        Detach(impl, &retired);
    }
    Retire(&retired);
}

// ---- Connection ----

ZelWebsocketConnection *ZelWebsocketConnectionConstruct(ZelWebsocketConnection *handle, ZelWebsocketClient *client,
                                                        const ZelHttpRequest *request,
                                                        ZelWebsocketConnectCallback connectCallback,
                                                        ZelWebsocketDataCallback dataCallback,
                                                        ZelWebsocketCloseCallback closeCallback, void *userData)
{
    ZelSharedPtrConstructEmpty(handle);
    const std::string_view scheme = View(&request->uri.scheme);
    const bool secure = EqualNoCase(scheme, "wss");
    if (!secure && !EqualNoCase(scheme, "ws")) return nullptr;
    const ZelUint port = request->uri.port != 0 ? request->uri.port : secure ? 443 : 80;

    ZelAllocator *allocator = client->allocator;
    auto *impl = static_cast<Impl *>(ZelAllocatorAllocate(allocator, sizeof(Impl)));
    if (impl == nullptr) return nullptr;
    std::memset(static_cast<void *>(impl), 0, sizeof *impl);
    impl->state = ZEL_WEBSOCKETSTATE_Constructed;
    impl->connectCallback = connectCallback;
    impl->closeCallback = closeCallback;
    impl->dataCallback = dataCallback;
    ZelWebsocketFrameDecoderInit(&impl->frames);
    impl->maskOutgoing = true;
    impl->userData = userData;
    impl->allocator = allocator;
    ZelWeakPtr_ZelWebsocketConnectionImplConstructEmpty(&impl->self);
    ZelStringConstructDefault(&impl->key, allocator);
    ZelStringConstructDefault(&impl->receiveBuffer, allocator);
    ZelUint8 nonce[kKeyBytes];
    bool ok = ZelRandomGetBytes(nonce, sizeof nonce) && ZelStringAppendBase64(nonce, sizeof nonce, &impl->key, false);
    bool haveMutex = ok && ZelMutexConstruct(&impl->mutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
    // The request is kept before the inner connection exists, so that a completion arriving at once
    // finds it.
    if (haveMutex && ZelHttpRequestConstructCopy(&impl->pendingRequest, request) != nullptr)
        impl->havePendingHandshake = true;
    if (!impl->havePendingHandshake ||
        ZelSharedPtrConstruct(handle, impl, allocator, ZelWebsocketConnectionImplDelete_) == nullptr) {
        DropPending(impl);
        if (haveMutex) ZelMutexDestruct(&impl->mutex);
        ZelStringDestruct(&impl->receiveBuffer);
        ZelStringDestruct(&impl->key);
        ZelAllocatorDeallocate(allocator, impl, sizeof(Impl));
        ZelSharedPtrConstructEmpty(handle);
        return nullptr;
    }
    ZelWeakPtr_ZelWebsocketConnectionImplConstruct(&impl->self, handle);

    {
        Retired retired;
        ZelTransportConnection *orphan = nullptr;
        {
            Locked lock(impl);
            ok = ZelWebsocketClientConnect_(client, impl, ZelStringCStr(&request->uri.host), port, &orphan);
            if (ok && State(impl) == ZEL_WEBSOCKETSTATE_Connected) {
                // Connected at once: the same checks as after a pending connect.
                ok = BeginHandshake(impl, impl->connection);
                DropPending(impl);
            }
            if (!ok) {
                SetState(impl, ZEL_WEBSOCKETSTATE_Closed);
                Detach(impl, &retired);
            }
        }
        if (orphan != nullptr) client->socket->plugIn->DestroyConnection(client->socket, orphan);
        Retire(&retired);
    }
    if (!ok) {
        ZelSharedPtrReset(handle);
        return nullptr;
    }
    return handle;
}

void ZelWebsocketConnectionDestruct(ZelWebsocketConnection *handle) { ZelSharedPtrDestruct(handle); }

void ZelWebsocketConnectionImplDelete_(void *object, ZelAllocator *allocator)
{
    ZelWebsocketConnectionImplDestruct_(static_cast<Impl *>(object));
    ZelAllocatorDeallocate(allocator, object, sizeof(Impl));
}

void ZelWebsocketConnectionImplDestruct_(Impl *impl)
{
    const ZelInt32 state = State(impl);
    if (state != ZEL_WEBSOCKETSTATE_Constructed && state != ZEL_WEBSOCKETSTATE_Closed)
        ZelWebsocketConnectionSendClose_(impl, 1001, nullptr);
    DropPending(impl);
    ZelStringDestruct(&impl->key);
    ZelWeakPtr_ZelWebsocketConnectionImplDestruct(&impl->self);
    ZelMutexDestruct(&impl->mutex);
    ZelStringDestruct(&impl->receiveBuffer);
}

ZelBool ZelWebsocketConnectionSendHandshake_(Impl *impl, const ZelHttpRequest *request)
{
    if (State(impl) != ZEL_WEBSOCKETSTATE_Connected || impl->connection == nullptr) return false;
    ZelHttpRequest copy;
    if (ZelHttpRequestConstructCopy(&copy, request) == nullptr) return false;
    ZelString wire;
    ZelStringConstructDefault(&wire, impl->allocator);
    const bool built = ZelHttpRequestAddHeader(&copy, "Upgrade", "websocket") != nullptr &&
                       ZelHttpRequestAddHeader(&copy, "Connection", "Upgrade") != nullptr &&
                       ZelHttpRequestAddHeader(&copy, "Sec-Websocket-Key", ZelStringCStr(&impl->key)) != nullptr &&
                       ZelHttpRequestAddHeader(&copy, "Sec-Websocket-Version", "13") != nullptr &&
                       ZelHttpRequestSerialize(&copy, &wire);
    ZelHttpRequestDestruct(&copy);
    bool sent = false;
    if (built) {
        ZEL_LOG_SENT(zelWebsocketLogCategory, kFile, "Sending websocket handshake on websocket impl %p",
                     static_cast<void *>(impl));
        sent = impl->connection->plugIn->Send(impl->connection, ZelStringCStr(&wire), ZelStringLength(&wire));
    }
    ZelStringDestruct(&wire);
    if (sent) SetState(impl, ZEL_WEBSOCKETSTATE_HandshakeSent);
    return sent;
}

ZelBool ZelWebsocketConnectionSendFrame_(Impl *impl, const void *payload, ZelSizeT length, ZelUint8 opcode, ZelBool fin)
{
    ZelTransportConnection *c = impl->connection;
    if (c == nullptr) return false;
    const std::size_t head = ZelWebsocketFrameHeadSize(length, impl->maskOutgoing);
    // One Send carries the frame: its size must fit the transport's length.
    if (length > 0xffffffffu - head) return false;
    const std::size_t total = head + length;
    auto *frame = static_cast<ZelUint8 *>(ZelAllocatorAllocate(impl->allocator, total));
    if (frame == nullptr) return false;
    ZelWebsocketFrameHead h{};
    h.opcode = opcode;
    h.fin = fin;
    h.masked = impl->maskOutgoing;
    h.length = length;
    ZelUint8 *out = frame + head;
    const auto *in = static_cast<const ZelUint8 *>(payload);
    bool ok = true;
    if (h.masked) {
        ok = ZelRandomGetBytes(h.maskingKey, 4);
        if (ok) ZelWebsocketFrameMask(out, in, length, h.maskingKey, 0);
    } else if (length != 0) {
        std::memcpy(out, in, length);
    }
    ZelWebsocketFrameWriteHead(&h, frame);
    ok = ok && c->plugIn->Send(c, frame, static_cast<ZelUint>(total));
    ZelAllocatorDeallocate(impl->allocator, frame, total);
    return ok;
}

// The callers hold the body's lock (or, in the body's destruction, are its last user).
ZelBool ZelWebsocketConnectionSendClose_(Impl *impl, ZelUint16 status, const char *reason)
{
    const ZelInt32 state = State(impl);
    if (state == ZEL_WEBSOCKETSTATE_CloseSent) return true;
    if (state != ZEL_WEBSOCKETSTATE_Open) {
        SetState(impl, ZEL_WEBSOCKETSTATE_Closed);
        ZelWebsocketClientRemoveConnection_(impl);
        return true;
    }
    ZelUint8 payload[ZEL_WEBSOCKET_MAX_CONTROL_PAYLOAD];
    payload[0] = static_cast<ZelUint8>(status >> 8);
    payload[1] = static_cast<ZelUint8>(status);
    std::size_t n = reason != nullptr ? std::strlen(reason) : 0;
    // A control frame holds at most 125 bytes: a longer reason is cut, on a UTF-8 character boundary.
    if (n > sizeof payload - 2) {
        n = sizeof payload - 2;
        while (n > 0 && (static_cast<ZelUint8>(reason[n]) & 0xc0) == 0x80) --n;
    }
    if (n != 0) std::memcpy(payload + 2, reason, n);
    SetState(impl, ZEL_WEBSOCKETSTATE_CloseSent);
    return ZelWebsocketConnectionSendFrame_(impl, payload, n + 2, ZEL_WEBSOCKET_OPCODE_Close, true);
}

// Called with the body's lock held once, so that the close callback runs without it.
void ZelWebsocketConnectionFail_(Impl *impl, const char *reason)
{
    const bool wasOpen = State(impl) == ZEL_WEBSOCKETSTATE_Open;
    ZelWebsocketConnectionSendClose_(impl, 1002, reason);
    if (!wasOpen) return;
    Strong strong(&impl->self);
    if (strong.body() != nullptr) CloseCallback(impl, strong.get(), 1002, reason);
}

ZelBool ZelWebsocketConnectionSend(ZelWebsocketConnection *handle, const void *bytes, ZelSizeT length, ZelBool text,
                                   ZelBool final)
{
    Impl *impl = Body(handle);
    Locked lock(impl);
    if (State(impl) != ZEL_WEBSOCKETSTATE_Open) return false;
    const ZelUint8 opcode = impl->sendingFragments ? ZEL_WEBSOCKET_OPCODE_Continuation
                            : text                 ? ZEL_WEBSOCKET_OPCODE_Text
                                                   : ZEL_WEBSOCKET_OPCODE_Binary;
    if (!ZelWebsocketConnectionSendFrame_(impl, bytes, length, opcode, final)) return false;
    impl->sendingFragments = !final;
    return true;
}

ZelBool ZelWebsocketConnectionClose(ZelWebsocketConnection *handle, ZelUint16 status, const char *reason)
{
    Impl *impl = Body(handle);
    ZelBool result = true;
    Retired retired;
    {
        Locked lock(impl);
        if (State(impl) == ZEL_WEBSOCKETSTATE_Open) result = ZelWebsocketConnectionSendClose_(impl, status, reason);
        SetState(impl, ZEL_WEBSOCKETSTATE_Closed);
        Detach(impl, &retired);
    }
    // The inner connection goes outside the body's lock: its data may be arriving on the engine's
    // thread right now, waiting for that lock.
    Retire(&retired);
    return result;
}

ZelTransportConnection *ZelWebsocketConnectionGetTransportConnection(ZelWebsocketConnection *handle)
{
    Impl *impl = Body(handle);
    Locked lock(impl);
    return impl->connection;
}

ZelBool ZelWebsocketConnectionUseTransportConnection(ZelWebsocketConnection *handle,
                                                     void (*use)(ZelTransportConnection *inner, void *data), void *data)
{
    Impl *impl = Body(handle);
    // Dropping the inner connection takes it out under this lock first, so it stays valid here.
    Locked lock(impl);
    if (impl->connection == nullptr) return false;
    use(impl->connection, data);
    return true;
}

ZelWebsocketState ZelWebsocketConnectionGetState_(ZelWebsocketConnection *handle)
{
    return static_cast<ZelWebsocketState>(State(Body(handle)));
}

} // extern "C"
