// HTTP connection framing: buffered messages, sized and chunked bodies, client request exchange.
#include "Web/ZelHttpConnection.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Os/ZelLog.h"
#include "Web/ZelHttpHead.h"
#include "Web/ZelWeb.h"

namespace {

using namespace zel::http;

constexpr const char *kFile = "Web/ZelHttpConnection";
constexpr ZelUint64 kLimit = ZEL_HTTP_MAX_MESSAGE_SIZE;
static_assert(kLimit == kMaxMessageSize);
// A chunk size line may hold at most this many hexadecimal digits, so that its value fits 32 bits.
constexpr std::size_t kMaxChunkSizeDigits = 8;

std::string_view Buffer(const ZelHttpConnection *c) { return {ZelStringCStr(&c->buffer), ZelStringLength(&c->buffer)}; }

ZelUint32 State(const ZelHttpConnection *c) { return __atomic_load_n(&c->state, __ATOMIC_ACQUIRE); }
void SetState(ZelHttpConnection *c, ZelUint32 s) { __atomic_store_n(&c->state, s, __ATOMIC_RELEASE); }

void DropBuffer(ZelHttpConnection *c)
{
    ZelStringDestruct(&c->buffer);
    ZelStringConstructDefault(&c->buffer, c->allocator);
}

void ResetMessage(ZelHttpConnection *c)
{
    c->expectedLength = 0;
    c->bodyReceived = 0;
    c->chunked = 0;
    c->chunkPhase = 0;
    c->chunkPosition = 0;
    c->chunkSize = 0;
    c->headLength = 0;
    c->headScan = 0;
    c->request = nullptr;
    c->response = nullptr;
    SetState(c, ZEL_HTTPCONNECTIONSTATE_Idle);
}

// A server connection owns the request and response of the message it reads.
void FreeServerMessage(ZelHttpConnection *c)
{
    if (!c->server) return;
    if (c->request != nullptr) {
        ZelHttpRequestDestruct(c->request);
        ZelAllocatorDeallocate(c->allocator, c->request, sizeof(ZelHttpRequest));
    }
    if (c->response != nullptr) {
        ZelHttpResponseDestruct(c->response);
        ZelAllocatorDeallocate(c->allocator, c->response, sizeof(ZelHttpResponse));
    }
    c->request = nullptr;
    c->response = nullptr;
}

// The message cannot be delivered and the stream cannot be followed any further: the connection
// closes. A client's waiting request is answered with 503. The callback may end the connection:
// nothing touches it afterwards.
void Fail(ZelHttpConnection *c)
{
    ZelHttpRequest *request = c->request;
    ZelHttpResponse *response = c->response;
    const bool answer = !c->server && (request != nullptr || response != nullptr);
    FreeServerMessage(c);
    // Senders read the pair under the lock.
    ZelMutexLock(&c->mutex);
    DropBuffer(c);
    ResetMessage(c);
    SetState(c, ZEL_HTTPCONNECTIONSTATE_Closing);
    ZelMutexUnlock(&c->mutex);
    ZelTransportConnection *tc = c->transportConnection;
    if (tc != nullptr && tc->plugIn->ShutDown != nullptr) tc->plugIn->ShutDown(tc);
    if (answer) {
        if (response != nullptr) response->statusCode = 503;
        c->callback(request, response, c->owner, c);
    }
}

void WarnLimit(ZelUint64 size)
{
    ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile, "Message of size %zu bytes exceeded maximum size",
                    static_cast<std::size_t>(size));
}

enum class Chunk { Wait, Done, Bad };

int HexValue(char ch)
{
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Removes the chunk framing in place: the decoded data gathers right after the head (its end is
// the head, the blank line and the decoded total), the raw rest follows from the chunk position.
Chunk Decode(ZelHttpConnection *c)
{
    char *buf = c->buffer.buf;
    const ZelUint64 size = ZelStringLength(&c->buffer);
    std::string_view view = Buffer(c);
    ZelUint64 p = c->chunkPosition;
    ZelUint64 total = c->expectedLength;
    const ZelUint64 dataStart = static_cast<ZelUint64>(c->headLength) + 4;
    Chunk result = Chunk::Wait;
    for (;;) {
        if (c->chunkPhase == 0) {
            std::size_t end = view.find_first_of(";\r", p);
            if (end == std::string_view::npos) break;
            ZelUint64 value = 0;
            std::size_t digits = 0;
            for (std::size_t i = p; i < end && HexValue(view[i]) >= 0; ++i, ++digits) {
                if (digits == kMaxChunkSizeDigits) {
                    ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile,
                                    "Chunk size line cannot be parsed. Message of size %zu bytes.",
                                    static_cast<std::size_t>(size));
                    return Chunk::Bad;
                }
                value = value * 16 + static_cast<ZelUint64>(HexValue(view[i]));
            }
            c->chunkSize = static_cast<ZelUint32>(value);
            c->chunkPhase = 1;
        }
        if (c->chunkPhase == 1) {
            if (c->chunkSize == 0) {
                result = Chunk::Done;
                break;
            }
            // The buffer would reach the limit before this chunk is decoded.
            const ZelUint64 reach = dataStart + total + c->chunkSize + 2;
            if (reach >= kLimit) {
                WarnLimit(reach);
                return Chunk::Bad;
            }
            std::size_t crlf = view.find("\r\n", p);
            if (crlf == std::string_view::npos) break;
            p = crlf + 2;
            c->chunkPhase = 2;
        }
        // Phase 2: the data and the two bytes after it.
        if (size < p + c->chunkSize + 2) break;
        std::memmove(buf + dataStart + total, buf + p, c->chunkSize);
        total += c->chunkSize;
        p += static_cast<ZelUint64>(c->chunkSize) + 2;
        c->chunkSize = 0;
        c->chunkPhase = 0;
    }
    c->expectedLength = static_cast<ZelUint32>(total);
    c->bodyReceived = static_cast<ZelUint32>(total);
    // Framing already read goes, so that the buffer holds the head, the decoded data and what is
    // still to be read.
    const ZelUint64 decodedEnd = dataStart + total;
    if (result == Chunk::Wait && p > decodedEnd) {
        ZelStringEraseN(&c->buffer, static_cast<ZelUint>(decodedEnd), static_cast<ZelUint>(p - decodedEnd));
        p = decodedEnd;
    }
    c->chunkPosition = static_cast<ZelUint32>(p);
    return result;
}

// Expected body length from a Content-Length value; false (logged) when the message could never
// be delivered within the limit.
bool Expect(ZelHttpConnection *c, const char *contentLength)
{
    const ZelUint32 length = contentLength != nullptr ? DecimalPrefix(contentLength) : 0;
    if (length == 0) {
        c->expectedLength = 0;
        SetState(c, ZEL_HTTPCONNECTIONSTATE_Complete);
        return true;
    }
    const ZelUint64 total = static_cast<ZelUint64>(c->headLength) + 4 + length;
    if (total >= kLimit) {
        WarnLimit(total);
        return false;
    }
    c->expectedLength = length;
    return true;
}

ZelHttpRequest *NewRequest(ZelHttpConnection *c, const char *text, ZelSizeT length, bool *noMemory)
{
    *noMemory = false;
    auto *r = static_cast<ZelHttpRequest *>(ZelAllocatorAllocate(c->allocator, sizeof(ZelHttpRequest)));
    if (r == nullptr) {
        *noMemory = true;
        return nullptr;
    }
    if (ZelHttpRequestConstructFromText(r, text, length, c->allocator) == nullptr) {
        ZelAllocatorDeallocate(c->allocator, r, sizeof(ZelHttpRequest));
        // A well-formed request line means that memory ran out.
        *noMemory = RequestLineWellFormed(std::string_view(text, length));
        return nullptr;
    }
    return r;
}

// Reads what the buffer holds: heads, bodies and, on a server, one message after another.
// False when the connection must not be touched any more.
bool Process(ZelHttpConnection *c)
{
    for (;;) {
        ZelUint32 state = State(c);
        if (state == ZEL_HTTPCONNECTIONSTATE_Idle && !c->server) {
            // A client reads only the response it waits for.
            DropBuffer(c);
            return true;
        }
        if (state == ZEL_HTTPCONNECTIONSTATE_Idle || state == ZEL_HTTPCONNECTIONSTATE_AwaitingResponse) {
            std::string_view buf = Buffer(c);
            const std::size_t end = FindHeadEnd(buf, c->headScan);
            if (end == std::string_view::npos) {
                c->headScan = static_cast<ZelUint32>(buf.size() >= 3 ? buf.size() - 3 : 0);
                return true;
            }
            c->headLength = static_cast<ZelUint32>(end);
            c->headScan = 0;
            const std::size_t start = end + 4;
            if (state == ZEL_HTTPCONNECTIONSTATE_AwaitingResponse) {
                if (!ZelHttpResponseParseHead(c->response, buf.data(), end)) {
                    ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile,
                                    "Response received cannot be parsed. Message of size %zu bytes.", start);
                    Fail(c);
                    return false;
                }
                SetState(c, ZEL_HTTPCONNECTIONSTATE_ResponseBody);
                const char *coding = ZelHttpResponseGetHeader(c->response, "Transfer-Encoding");
                if (coding != nullptr && EqualNoCase(coding, "chunked")) {
                    c->chunked = 1;
                    c->chunkPosition = static_cast<ZelUint32>(start);
                    c->chunkPhase = 0;
                    c->expectedLength = 0;
                } else if (!Expect(c, ZelHttpResponseGetHeader(c->response, "Content-Length"))) {
                    Fail(c);
                    return false;
                }
            } else {
                if (c->request != nullptr) {
                    DropBuffer(c);
                    ResetMessage(c);
                    return true;
                }
                bool noMemory = false;
                c->response = static_cast<ZelHttpResponse *>(ZelAllocatorAllocate(c->allocator, sizeof(ZelHttpResponse)));
                if (c->response == nullptr || ZelHttpResponseConstruct(c->response, c->allocator) == nullptr) {
                    if (c->response != nullptr) ZelAllocatorDeallocate(c->allocator, c->response, sizeof(ZelHttpResponse));
                    c->response = nullptr;
                    Fail(c);
                    return false;
                }
                c->request = NewRequest(c, buf.data(), start, &noMemory);
                if (c->request == nullptr) {
                    FreeServerMessage(c);
                    if (noMemory) {
                        Fail(c);
                        return false;
                    }
                    // A head that cannot be read is skipped; the next one may follow.
                    ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile,
                                    "Request received message cannot be parsed. Message of size %zu bytes.", start);
                    ZelStringEraseN(&c->buffer, 0, static_cast<ZelUint>(start));
                    ResetMessage(c);
                    continue;
                }
                if (ZelHttpRequestGetHeader(c->request, "Transfer-Encoding") != nullptr) {
                    // Without its coding the body's end is unknown, and what follows could not be read.
                    ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile,
                                    "Request with a transfer coding cannot be framed. Message of size %zu bytes.", start);
                    Fail(c);
                    return false;
                }
                SetState(c, ZEL_HTTPCONNECTIONSTATE_RequestBody);
                if (!Expect(c, ZelHttpRequestGetHeader(c->request, "Content-Length"))) {
                    Fail(c);
                    return false;
                }
            }
        }
        state = State(c);
        const ZelUint64 start = static_cast<ZelUint64>(c->headLength) + 4;
        if (state == ZEL_HTTPCONNECTIONSTATE_RequestBody || state == ZEL_HTTPCONNECTIONSTATE_ResponseBody) {
            if (c->chunked) {
                Chunk r = Decode(c);
                if (r == Chunk::Bad) {
                    Fail(c);
                    return false;
                }
                if (r == Chunk::Done) SetState(c, ZEL_HTTPCONNECTIONSTATE_Complete);
            } else {
                const ZelUint64 received = ZelStringLength(&c->buffer) - start;
                c->bodyReceived = static_cast<ZelUint32>(std::min<ZelUint64>(received, c->expectedLength));
                if (received >= c->expectedLength) SetState(c, ZEL_HTTPCONNECTIONSTATE_Complete);
            }
        }
        if (State(c) != ZEL_HTTPCONNECTIONSTATE_Complete) return true;

        // A complete message: its body is attached, then the owner gets it.
        std::string_view buf = Buffer(c);
        const ZelUint32 bodyLength = c->expectedLength;
        if (c->request == nullptr && c->server) {
            ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile,
                            "Request received message cannot be parsed. Message of size %zu bytes.", buf.size());
            DropBuffer(c);
            ResetMessage(c);
            return true;
        }
        bool attached;
        if (c->server) {
            attached = ZelStringAssignCStrLen(&c->request->body, buf.data() + start, bodyLength) != nullptr;
        } else {
            attached = ZelHttpResponseAppendBodyBytes_(c->response, buf.data() + start, bodyLength);
            if (attached) c->response->contentLength = bodyLength;
        }
        if (!attached) {
            Fail(c);
            return false;
        }
        const ZelUint64 messageEnd = start + bodyLength;
        if (!c->server) {
            // The pair is detached before it goes back, under the lock that senders take, so that
            // the callback (or another thread) may send the next request at once.
            ZelHttpRequest *request = c->request;
            ZelHttpResponse *response = c->response;
            ZelMutexLock(&c->mutex);
            DropBuffer(c);
            ResetMessage(c);
            ZelMutexUnlock(&c->mutex);
            c->callback(request, response, c->owner, c);
            return State(c) != ZEL_HTTPCONNECTIONSTATE_Closing;
        }
        c->callback(c->request, c->response, c->owner, c);
        FreeServerMessage(c);
        if (State(c) == ZEL_HTTPCONNECTIONSTATE_Closing) return false;
        ZelStringEraseN(&c->buffer, 0, static_cast<ZelUint>(messageEnd));
        ResetMessage(c);
        if (ZelStringLength(&c->buffer) == 0) return true;
    }
}

// Sends the attached pair (under the mutex). The state says that a response is awaited before
// the bytes leave, so that a quick answer finds the connection ready for it.
void SendAttached(ZelHttpConnection *c)
{
    ZelString wire;
    ZelStringConstructDefault(&wire, c->allocator);
    SetState(c, ZEL_HTTPCONNECTIONSTATE_AwaitingResponse);
    ZelTransportConnection *tc = c->transportConnection;
    bool ok = ZelHttpRequestSerialize(c->request, &wire) && tc != nullptr &&
              tc->plugIn->Send(tc, ZelStringCStr(&wire), ZelStringLength(&wire));
    ZelStringDestruct(&wire);
    if (ok) return;
    SetState(c, ZEL_HTTPCONNECTIONSTATE_Idle);
    ZelHttpRequest *request = c->request;
    ZelHttpResponse *response = c->response;
    c->request = nullptr;
    c->response = nullptr;
    response->statusCode = 503;
    c->callback(request, response, c->owner, c);
}

} // namespace

extern "C" {

ZelHttpConnection *ZelHttpConnectionConstruct(ZelHttpConnection *c, void *owner, ZelTransportConnection *transportConnection,
                                              ZelTransportSocket *socket, ZelHttpMessageCallback callback,
                                              ZelAllocator *allocator, ZelBool server)
{
    if (ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    c->allocator = allocator;
    c->owner = owner;
    c->callback = callback;
    c->handle = nullptr;
    c->server = server ? 1 : 0;
    c->transportConnection = transportConnection;
    c->socket = socket;
    ZelStringConstructDefault(&c->buffer, allocator);
    ResetMessage(c);
    if (transportConnection == nullptr)
        c->linkStatus = ZEL_TRANSPORTCONNECTIONSTATUS_Connecting;
    else if (transportConnection->plugIn->GetStatus == nullptr)
        c->linkStatus = ZEL_TRANSPORTCONNECTIONSTATUS_Connected;
    else
        c->linkStatus = transportConnection->plugIn->GetStatus(transportConnection);
    return c;
}

void ZelHttpConnectionDestruct(ZelHttpConnection *c)
{
    FreeServerMessage(c);
    ZelStringDestruct(&c->buffer);
    ZelMutexDestruct(&c->mutex);
}

void ZelHttpConnectionDataReceived(ZelHttpConnection *c, const ZelUint8 *bytes, ZelSizeT length)
{
    while (length > 0) {
        if (State(c) == ZEL_HTTPCONNECTIONSTATE_Closing) return;
        // The buffer never grows past the limit: the arrival is taken in pieces that fit.
        const ZelSizeT room = static_cast<ZelSizeT>(kLimit - ZelStringLength(&c->buffer));
        const ZelSizeT take = std::min(length, room);
        if (ZelStringAppendCStrLen(&c->buffer, reinterpret_cast<const char *>(bytes), static_cast<ZelUint>(take)) ==
            nullptr) {
            ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile, "Message of size %zu bytes cannot be buffered",
                            static_cast<std::size_t>(ZelStringLength(&c->buffer) + take));
            Fail(c);
            return;
        }
        bytes += take;
        length -= take;
        if (!Process(c)) return;
        if (ZelStringLength(&c->buffer) >= kLimit) {
            WarnLimit(ZelStringLength(&c->buffer));
            Fail(c);
            return;
        }
    }
}

ZelBool ZelHttpConnectionSendRequest(ZelHttpConnection *c, ZelHttpRequest *request, ZelHttpResponse *response)
{
    ZelMutexLock(&c->mutex);
    bool accepted = false;
    if (c->request == nullptr && c->response == nullptr && request != nullptr && response != nullptr &&
        c->linkStatus != ZEL_TRANSPORTCONNECTIONSTATUS_Closed && State(c) != ZEL_HTTPCONNECTIONSTATE_Closing) {
        c->request = request;
        c->response = response;
        accepted = true;
        if (c->linkStatus == ZEL_TRANSPORTCONNECTIONSTATUS_Connected) SendAttached(c);
    }
    ZelMutexUnlock(&c->mutex);
    return accepted;
}

void ZelHttpConnectionConnectComplete(ZelHttpConnection *c, ZelTransportConnection *transportConnection)
{
    ZelMutexLock(&c->mutex);
    c->transportConnection = transportConnection;
    c->linkStatus = ZEL_TRANSPORTCONNECTIONSTATUS_Connected;
    if (c->request != nullptr && c->response != nullptr && State(c) == ZEL_HTTPCONNECTIONSTATE_Idle) SendAttached(c);
    ZelMutexUnlock(&c->mutex);
}

void ZelHttpConnectionClosed(ZelHttpConnection *c)
{
    ZelMutexLock(&c->mutex);
    const ZelUint32 previousState = State(c);
    const ZelUint32 previousLink = c->linkStatus;
    SetState(c, ZEL_HTTPCONNECTIONSTATE_Closing);
    if (c->response != nullptr) c->response->statusCode = 503;
    c->linkStatus = ZEL_TRANSPORTCONNECTIONSTATUS_Closed;
    ZelHttpRequest *request = c->request;
    ZelHttpResponse *response = c->response;
    if (!c->server) {
        // The pair goes back to its owner with the callback.
        c->request = nullptr;
        c->response = nullptr;
    }
    ZelMutexUnlock(&c->mutex);
    // A client whose response was still being read is answered too.
    const bool awaited = previousState == ZEL_HTTPCONNECTIONSTATE_AwaitingResponse ||
                         (!c->server && previousState == ZEL_HTTPCONNECTIONSTATE_ResponseBody);
    // A connection that closed already has told its owner: a repeated close report says nothing new.
    if (awaited || previousLink == ZEL_TRANSPORTCONNECTIONSTATUS_Connecting) c->callback(request, response, c->owner, c);
}

void ZelHttpConnectionSetTransportConnection(ZelHttpConnection *c, ZelTransportConnection *transportConnection)
{
    ZelMutexLock(&c->mutex);
    c->transportConnection = transportConnection;
    ZelMutexUnlock(&c->mutex);
}

ZelBool ZelHttpConnectionSendResponse(ZelHttpConnection *c)
{
    ZelTransportConnection *tc = c->transportConnection;
    if (c->response == nullptr || tc == nullptr) return false;
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, c->allocator);
    bool ok = ZelHttpResponseSerialize(c->response, &wire) && tc->plugIn->Send(tc, wire.data, wire.length);
    ZelDataBufferDestruct(&wire);
    return ok;
}

void ZelHttpConnectionDestroyTransportConnection(ZelHttpConnection *c)
{
    if (c->transportConnection == nullptr || c->socket == nullptr) return;
    c->socket->plugIn->DestroyConnection(c->socket, c->transportConnection);
    c->transportConnection = nullptr;
}

} // extern "C"
