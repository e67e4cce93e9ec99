// HTTP connections: bytes buffered and read through the framing decoder on a client path and a
// server path, and the client's request exchange.
#include "Web/ZelHttpConnection.h"

#include <algorithm>
#include <string_view>

#include "Os/ZelLog.h"
#include "Web/ZelHttpHead.h"
#include "Web/ZelWeb.h"

namespace {

using namespace zel::http;

constexpr const char *kFile = "Web/ZelHttpConnection";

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
    ZelHttpFramingReset(&c->framing);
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

// A body framing result: the state moves on to Complete, or the message fails (logged) and false
// says that the connection must not be touched any more.
bool Framed(ZelHttpConnection *c, ZelHttpFramingResult result)
{
    switch (result) {
    case ZEL_HTTPFRAMING_Complete:
        SetState(c, ZEL_HTTPCONNECTIONSTATE_Complete);
        return true;
    case ZEL_HTTPFRAMING_TooLarge:
        WarnLimit(c->framing.size);
        break;
    case ZEL_HTTPFRAMING_BadChunkSize:
        ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile, "Chunk size line cannot be parsed. Message of size %zu bytes.",
                        static_cast<std::size_t>(c->framing.size));
        break;
    default:
        return true;
    }
    Fail(c);
    return false;
}

// Reads the body that the buffer holds so far; the decoder removes chunk framing in place.
bool ReadBody(ZelHttpConnection *c)
{
    ZelSizeT length = ZelStringLength(&c->buffer);
    const ZelSizeT before = length;
    const ZelHttpFramingResult result = ZelHttpFramingReadBody(&c->framing, c->buffer.buf, &length);
    if (length < before)
        ZelStringEraseN(&c->buffer, static_cast<ZelUint>(length), static_cast<ZelUint>(before - length));
    return Framed(c, result);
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

// A client reads only the response it waits for: its head, then its body, then the pair goes
// back to the owner and the rest of the buffer goes. False when the connection must not be
// touched any more, which is always the case once the pair went back.
bool ProcessResponse(ZelHttpConnection *c)
{
    if (State(c) == ZEL_HTTPCONNECTIONSTATE_Idle) {
        DropBuffer(c);
        return true;
    }
    if (State(c) == ZEL_HTTPCONNECTIONSTATE_AwaitingResponse) {
        const std::string_view buf = Buffer(c);
        if (ZelHttpFramingReadHead(&c->framing, buf.data(), buf.size()) == ZEL_HTTPFRAMING_More) return true;
        const std::size_t start = ZelHttpFramingBodyStart(&c->framing);
        if (!ZelHttpResponseParseHead(c->response, buf.data(), c->framing.headLength)) {
            ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile,
                            "Response received cannot be parsed. Message of size %zu bytes.", start);
            Fail(c);
            return false;
        }
        SetState(c, ZEL_HTTPCONNECTIONSTATE_ResponseBody);
        const char *coding = ZelHttpResponseGetHeader(c->response, "Transfer-Encoding");
        if (coding != nullptr && EqualNoCase(coding, "chunked"))
            ZelHttpFramingExpectChunks(&c->framing);
        else if (!Framed(c, ZelHttpFramingExpectLength(&c->framing, ZelHttpResponseGetHeader(c->response, "Content-Length"))))
            return false;
    }
    if (State(c) == ZEL_HTTPCONNECTIONSTATE_ResponseBody && !ReadBody(c)) return false;
    if (State(c) != ZEL_HTTPCONNECTIONSTATE_Complete) return true;

    // The body is attached, then the pair is detached before it goes back, under the lock that
    // senders take, so that the callback (or another thread) may send the next request at once.
    // From then on the buffer and the framing belong to that next exchange, whose response may
    // be read on another transport thread while this one is still in the callback or on its way
    // out: this thread does not touch them again, and the rest of its arrival is dropped.
    const std::size_t start = ZelHttpFramingBodyStart(&c->framing);
    const ZelUint32 bodyLength = c->framing.bodyLength;
    if (!ZelHttpResponseAppendBodyBytes_(c->response, Buffer(c).data() + start, bodyLength)) {
        Fail(c);
        return false;
    }
    c->response->contentLength = bodyLength;
    ZelHttpRequest *request = c->request;
    ZelHttpResponse *response = c->response;
    ZelMutexLock(&c->mutex);
    DropBuffer(c);
    ResetMessage(c);
    ZelMutexUnlock(&c->mutex);
    c->callback(request, response, c->owner, c);
    return false;
}

// A server's request head: the message's request and response are made from it, and its body's
// framing is set. False when the connection must not be touched any more; *skipped when the
// head could not be read and left the buffer, so that the next one may follow.
bool StartRequest(ZelHttpConnection *c, bool *skipped)
{
    *skipped = false;
    const std::string_view buf = Buffer(c);
    const std::size_t start = ZelHttpFramingBodyStart(&c->framing);
    c->response = static_cast<ZelHttpResponse *>(ZelAllocatorAllocate(c->allocator, sizeof(ZelHttpResponse)));
    if (c->response == nullptr || ZelHttpResponseConstruct(c->response, c->allocator) == nullptr) {
        if (c->response != nullptr) ZelAllocatorDeallocate(c->allocator, c->response, sizeof(ZelHttpResponse));
        c->response = nullptr;
        Fail(c);
        return false;
    }
    bool noMemory = false;
    c->request = NewRequest(c, buf.data(), start, &noMemory);
    if (c->request == nullptr) {
        FreeServerMessage(c);
        if (noMemory) {
            Fail(c);
            return false;
        }
        ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile,
                        "Request received message cannot be parsed. Message of size %zu bytes.", start);
        ZelStringEraseN(&c->buffer, 0, static_cast<ZelUint>(start));
        ResetMessage(c);
        *skipped = true;
        return true;
    }
    if (ZelHttpRequestGetHeader(c->request, "Transfer-Encoding") != nullptr) {
        // Without its coding the body's end is unknown, and what follows could not be read.
        ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile,
                        "Request with a transfer coding cannot be framed. Message of size %zu bytes.", start);
        Fail(c);
        return false;
    }
    SetState(c, ZEL_HTTPCONNECTIONSTATE_RequestBody);
    return Framed(c, ZelHttpFramingExpectLength(&c->framing, ZelHttpRequestGetHeader(c->request, "Content-Length")));
}

// A server reads one request after the other, each handed to the owner with its response once
// whole. False when the connection must not be touched any more.
bool ProcessRequests(ZelHttpConnection *c)
{
    for (;;) {
        if (State(c) == ZEL_HTTPCONNECTIONSTATE_Idle) {
            const std::string_view buf = Buffer(c);
            if (ZelHttpFramingReadHead(&c->framing, buf.data(), buf.size()) == ZEL_HTTPFRAMING_More) return true;
            if (c->request != nullptr) {
                DropBuffer(c);
                ResetMessage(c);
                return true;
            }
            bool skipped = false;
            if (!StartRequest(c, &skipped)) return false;
            if (skipped) continue;
        }
        if (State(c) == ZEL_HTTPCONNECTIONSTATE_RequestBody && !ReadBody(c)) return false;
        if (State(c) != ZEL_HTTPCONNECTIONSTATE_Complete) return true;

        const std::string_view buf = Buffer(c);
        if (c->request == nullptr) {
            ZEL_LOG_WARNING(zelHttpServerLogCategory, kFile,
                            "Request received message cannot be parsed. Message of size %zu bytes.", buf.size());
            DropBuffer(c);
            ResetMessage(c);
            return true;
        }
        const ZelUint64 start = ZelHttpFramingBodyStart(&c->framing);
        const ZelUint32 bodyLength = c->framing.bodyLength;
        if (ZelStringAssignCStrLen(&c->request->body, buf.data() + start, bodyLength) == nullptr) {
            Fail(c);
            return false;
        }
        const ZelUint64 messageEnd = start + bodyLength;
        c->callback(c->request, c->response, c->owner, c);
        FreeServerMessage(c);
        if (State(c) == ZEL_HTTPCONNECTIONSTATE_Closing) return false;
        ZelStringEraseN(&c->buffer, 0, static_cast<ZelUint>(messageEnd));
        ResetMessage(c);
        if (ZelStringLength(&c->buffer) == 0) return true;
    }
}

// A pair that could not be sent, detached and answered 503 under the mutex; it goes back to the
// owner once the mutex is let go.
struct Unsent {
    ZelHttpRequest *request = nullptr;
    ZelHttpResponse *response = nullptr;

    void HandBack(ZelHttpConnection *c) const
    {
        if (response != nullptr) c->callback(request, response, c->owner, c);
    }
};

// Sends the attached pair (under the mutex). The state says that a response is awaited before
// the bytes leave, so that a quick answer finds the connection ready for it. A pair that cannot
// be sent is detached into *unsent.
void SendAttached(ZelHttpConnection *c, Unsent *unsent)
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
    unsent->request = c->request;
    unsent->response = c->response;
    c->request = nullptr;
    c->response = nullptr;
    unsent->response->statusCode = 503;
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
        const ZelSizeT room = static_cast<ZelSizeT>(zel::http::kMaxMessageSize - ZelStringLength(&c->buffer));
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
        if (!(c->server ? ProcessRequests(c) : ProcessResponse(c))) return;
        if (ZelStringLength(&c->buffer) >= zel::http::kMaxMessageSize) {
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
    Unsent unsent;
    if (c->request == nullptr && c->response == nullptr && request != nullptr && response != nullptr &&
        c->linkStatus != ZEL_TRANSPORTCONNECTIONSTATUS_Closed && State(c) != ZEL_HTTPCONNECTIONSTATE_Closing) {
        c->request = request;
        c->response = response;
        accepted = true;
        if (c->linkStatus == ZEL_TRANSPORTCONNECTIONSTATUS_Connected) SendAttached(c, &unsent);
    }
    ZelMutexUnlock(&c->mutex);
    unsent.HandBack(c);
    return accepted;
}

void ZelHttpConnectionConnectComplete(ZelHttpConnection *c, ZelTransportConnection *transportConnection)
{
    ZelMutexLock(&c->mutex);
    c->transportConnection = transportConnection;
    c->linkStatus = ZEL_TRANSPORTCONNECTIONSTATUS_Connected;
    Unsent unsent;
    if (c->request != nullptr && c->response != nullptr && State(c) == ZEL_HTTPCONNECTIONSTATE_Idle)
        SendAttached(c, &unsent);
    ZelMutexUnlock(&c->mutex);
    unsent.HandBack(c);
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
