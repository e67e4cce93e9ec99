/*
 * Runs one blocking HTTP exchange over a ZelHttpClient and turns its asynchronous outcome into a
 * single result code. The exchange puts a wait record into the request map, sends, and sleeps on
 * the record's semaphore; the response callback or the timer callback removes the record, sets its
 * flags and releases the semaphore. Removal happens under mapMutex, so one side wins and the other
 * finds nothing. connectionMutex is taken before mapMutex and held for the whole exchange, while
 * the callbacks take only mapMutex and can therefore run while the caller sleeps.
 */
#include "Portal/ZelPortalHttpClient.h"

#include <cstring>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Os/ZelLog.h"
#include "Portal/ZelPortalLogMask.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUnorderedImpl.h"

// Values are stored as plain ZelVoidPtr, which is why TakeEntry casts them back. The records
// belong to the exchange that allocated them, not to the map.
ZEL_UNORDERED_DEFINE(ZelUintPtr, ZelVoidPtr, ::zel::PlainTraits<ZelUintPtr>, ::zel::PlainTraits<ZelVoidPtr>,
                     "Portal/ZelPortalHttpClient")

namespace {

constexpr const char *kHttpFile = "Portal/ZelPortalHttpClient";

// The key is the request's address; its value is its own hash (folded to the family's width).
ZelUint RequestHash(const ZelUintPtr *key)
{
    // The upper half is mixed in so that addresses differing only there still hash apart:
    // 0x0000000100000002 folds to 1 ^ 2 = 3.
    const ZelUint64 v = static_cast<ZelUint64>(*key);
    return static_cast<ZelUint>(v ^ (v >> 32));
}

ZelTransport *LookUpTransport(ZelBool useTls)
{
    // NULL, from a missing manager or an unknown transport, makes BuildHttpClient give up, and
    // exchanges then end with 1002.
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    return manager != nullptr ? ZelTransportManagerGetTransport(manager, useTls ? "TLS" : "TCP") : nullptr;
}

// Builds the HTTP client over the transport of `useTls`. The parameter goes to the transport it
// belongs to; a TLS socket always verifies the peer's host name (and its chain, against the
// parameter's authorities or the system's).
bool BuildHttpClient(ZelPortalHttpClient *c)
{
    c->httpClientBuilt = false;
    ZelTransport *transport = LookUpTransport(c->useTls);
    if (transport == nullptr) return false;
    ZelTransportAddress local;
    bool haveLocal = false;
    // With a TLS parameter and useTls off, the transports differ, so the parameter is ignored and
    // the client is built without a local address. Switching TLS on again makes them match and
    // brings its settings back.
    if (c->transportParameter != nullptr && c->transportParameter->transport == transport) {
        haveLocal = ZelTransportAddressConstructCopy(&local, c->transportParameter) != nullptr;
        if (!haveLocal) return false;
    } else if (c->useTls) {
        haveLocal = ZelTransportAddressConstruct(&local, transport) != nullptr;
        if (!haveLocal) return false;
    }
    // With useTls set, one of the two branches above has constructed local or the function has
    // returned, so the address is valid here.
    if (c->useTls) ZelCsTlsTransportAddressSetTlsFlag(&local);
    c->httpClientBuilt = ZelHttpClientConstruct(&c->httpClient, transport, haveLocal ? &local : nullptr,
                                                &ZelPortalHttpClientResponseRecieved, c, c->allocator) != nullptr;
    if (haveLocal) ZelTransportAddressDestruct(&local);
    // Counts successful builds only.
    if (c->httpClientBuilt) ++c->httpClientBuilds;
    return c->httpClientBuilt;
}

// The masked text of a message body (empty when there is none or it cannot be made).
struct MaskedText {
    ZelString text;
    explicit MaskedText(const ZelString *body, ZelAllocator *allocator)
    {
        // The string is constructed even without a body, so CStr and the destructor work in every
        // case. If masking fails part way, the partial text is erased and the log line shows an
        // empty body.
        ZelStringConstructDefault(&text, allocator);
        if (body != nullptr && ZelStringLength(body) != 0 &&
            !ZelPortalLogMaskAppend(ZelStringCStr(body), ZelStringLength(body), &text))
            ZelStringEraseN(&text, 0, ZelStringLength(&text));
    }
    ~MaskedText() { ZelStringDestruct(&text); }
    MaskedText(const MaskedText &) = delete;
    MaskedText &operator=(const MaskedText &) = delete;
    const char *CStr() const { return ZelStringCStr(&text); }
};

void EmitReceived(const char *piece, ZelSizeT, void *)
{
    // The length is ignored because the piece is printed as a terminated string. A body of 2500
    // bytes arrives here as pieces of 1023, 1023 and 454.
    ZEL_LOG_RECEIVED(ZelPortalSessionGetLogCategory(), kHttpFile, "%s", piece);
}

// Takes the request's entry out of the map; its wait record, or NULL when it is not there.
ZelPortalHttpRequestWait *TakeEntry(ZelPortalHttpClient *c, ZelHttpRequest *request)
{
    // The caller must hold mapMutex across the whole call: finding and erasing in one step is what
    // lets only one side obtain the record.
    if (!c->mapBuilt) return nullptr;
    const ZelUintPtr key = reinterpret_cast<ZelUintPtr>(request);
    ZelUnorderedIterator_ZelUintPtr__ZelVoidPtr it = ZelUnordered_ZelUintPtr__ZelVoidPtrFind(&c->requestMap, &key);
    const ZelUnorderedIterator_ZelUintPtr__ZelVoidPtr end = ZelUnordered_ZelUintPtr__ZelVoidPtrEnd(&c->requestMap);
    if (ZelUnorderedMapIteratorEqual(ZelUintPtr, ZelVoidPtr)(&it, &end)) return nullptr;
    // The pointer is read out before the erase, which ends the iterator's use.
    auto *wait = static_cast<ZelPortalHttpRequestWait *>(ZelUnorderedMapIteratorContentOf(ZelUintPtr, ZelVoidPtr)(&it)->second);
    ZelUnordered_ZelUintPtr__ZelVoidPtrErase(&c->requestMap, it);
    return wait;
}

// Must be the last use of the record by whoever took it, since the woken caller destroys the
// semaphore and frees the memory.
void ReleaseWait(ZelPortalHttpRequestWait *wait) { ZelSemaphoreRelease_(&wait->semaphore); }

// An exchange the HTTP client ended itself: the connection could not be made (TLS check
// included), or it closed before any response came. Such a pair comes back as status 503 with
// nothing read into it.
bool IsUnanswered(const ZelHttpResponse *response)
{
    // A 503 that the portal sent itself has headers or a body and counts as an answer: "portal
    // busy" with status 503 gives result 200, while a connection closed without a reply gives
    // 1002.
    return response->statusCode == 503 && ZelVector_ZelPropertySize(&response->headers) == 0 &&
           response->body.length == 0;
}

} // namespace

extern "C" {

void ZelPortalHttpClientConstruct(ZelPortalHttpClient *client, ZelTimerManager *timerManager,
                                  ZelTransportAddress *transportParameter, ZelBool useTls, ZelAllocator *allocator)
{
    // Zeroing leaves both built flags false and the build counter at 0 before any part is
    // constructed.
    std::memset(static_cast<void *>(client), 0, sizeof *client);
    client->allocator = allocator;
    client->transportParameter = transportParameter;
    // Reduced to 0 or 1 so that the comparison in ZelPortalHttpClientSetUseTls sees a change of
    // meaning, not of representation.
    client->useTls = useTls ? 1 : 0;
    client->timerManager = timerManager;
    // Recursive mutexes cannot fail to be made on this platform; a failure is fatal elsewhere too.
    ZelMutexConstruct(&client->connectionMutex, ZEL_MUTEX_TYPE_RECURSIVE);
    BuildHttpClient(client);
    ZelMutexConstruct(&client->mapMutex, ZEL_MUTEX_TYPE_RECURSIVE);
    // When this fails, mapBuilt stays false; the exchange refuses to start, and TakeEntry and the
    // destructor leave the map alone.
    client->mapBuilt = ZelUnordered_ZelUintPtr__ZelVoidPtrConstruct(&client->requestMap, &RequestHash, 16, allocator,
                                                                     allocator) != nullptr;
}

void ZelPortalHttpClientSetUseTls(ZelPortalHttpClient *client, ZelBool useTls)
{
    const ZelBool value = useTls ? 1 : 0;
    ZelMutexLock(&client->connectionMutex);
    if (value != client->useTls) {
        client->useTls = value;
        // The old client is destroyed first because the new one is built in the same storage. If
        // that build fails, useTls keeps the new value and exchanges return 1002.
        if (client->httpClientBuilt) ZelHttpClientDestruct(&client->httpClient);
        BuildHttpClient(client);
    }
    ZelMutexUnlock(&client->connectionMutex);
}

ZelBool ZelPortalHttpClientGetUseTls(ZelPortalHttpClient *client)
{
    // Waits for a running exchange too, because that holds the same mutex until it ends.
    ZelMutexLock(&client->connectionMutex);
    const ZelBool value = client->useTls;
    ZelMutexUnlock(&client->connectionMutex);
    return value;
}

void ZelPortalHttpClientDestruct(ZelPortalHttpClient *client)
{
    // The HTTP client goes first, since its response callback uses the map and mapMutex. No lock
    // is taken here, so no exchange may be running.
    if (client->httpClientBuilt) ZelHttpClientDestruct(&client->httpClient);
    client->httpClientBuilt = false;
    if (client->mapBuilt) ZelUnordered_ZelUintPtr__ZelVoidPtrDestruct(&client->requestMap);
    client->mapBuilt = false;
    ZelMutexDestruct(&client->mapMutex);
    ZelMutexDestruct(&client->connectionMutex);
}

ZelInt ZelPortalHttpClientExchange(ZelPortalHttpClient *client, const char *host, ZelInt port,
                                   ZelHttpRequest *request, ZelHttpResponse *response, ZelAllocator *allocator)
{
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    if (client->timerManager == nullptr) {
        ZEL_LOG_ERROR(cat, kHttpFile, "SOAP request failed: no timer manager");
        return ZEL_PORTALHTTP_RESULT_NoConnection;
    }
    auto *wait = static_cast<ZelPortalHttpRequestWait *>(ZelAllocatorAllocate(allocator, sizeof(ZelPortalHttpRequestWait)));
    if (wait == nullptr) return ZEL_PORTALHTTP_RESULT_NoMemory;
    // Clears timedOut and noResponse, which the callbacks only ever set on the way to waking the
    // caller.
    std::memset(static_cast<void *>(wait), 0, sizeof *wait);
    wait->client = client;
    wait->request = request;
    // Starting at 0 makes the caller block, and a release that comes before the acquire is
    // remembered, so an early answer is not lost.
    if (ZelSemaphoreConstruct(&wait->semaphore, 0) == nullptr) {
        ZelAllocatorDeallocate(allocator, wait, sizeof *wait);
        return ZEL_PORTALHTTP_RESULT_NoMemory;
    }
    ZelTimerConstruct(&wait->timer, &ZelPortalHttpClientRequestTimedout, wait, client->timerManager);

    ZelMutexLock(&client->connectionMutex);
    // This default stands for every path below that does not set a result: bad port, failed
    // connect, refused send and an unanswered request.
    ZelInt result = ZEL_PORTALHTTP_RESULT_NoConnection;
    ZelHttpClientHandle handle = nullptr;
    bool connected = false;
    const char *hostText = host != nullptr ? host : "";
    // The port range is checked before the cast to 16 bits, where 65537 would turn into port 1.
    if (!client->httpClientBuilt || !client->mapBuilt || port <= 0 || port > 65535) {
        ZEL_LOG_ERROR(cat, kHttpFile, "SOAP request to %s:%d failed: no HTTP client", hostText, static_cast<int>(port));
    } else if (!ZelHttpClientConnect(&client->httpClient, hostText, static_cast<ZelUint16>(port), &handle)) {
        ZEL_LOG_ERROR(cat, kHttpFile, "SOAP request to %s:%d failed: no connection", hostText, static_cast<int>(port));
    } else {
        connected = true;
        // Masking builds a copy of the body, so it is done only when the level is enabled.
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_SENT, cat)) {
            MaskedText body(&request->body, allocator);
            ZEL_LOG_SENT(cat, kHttpFile, "SOAP request URI: %s", ZelStringCStr(&request->target));
            ZEL_LOG_SENT(cat, kHttpFile, "SOAP request Message:\n%s", body.CStr());
        }
        // The entry goes in before the request leaves: a response (or the HTTP client's own
        // answer to a pair it could not send) may come back before the send call returns.
        const ZelPair_ZelUintPtr__ZelVoidPtr entry{reinterpret_cast<ZelUintPtr>(request), wait};
        ZelMutexLock(&client->mapMutex);
        const bool inserted = ZelUnordered_ZelUintPtr__ZelVoidPtrInsert(&client->requestMap, &entry).inserted != 0;
        ZelMutexUnlock(&client->mapMutex);
        if (!inserted) {
            result = ZEL_PORTALHTTP_RESULT_NoMemory;
        } else if (!ZelHttpClientSendRequest(&client->httpClient, handle, request, response)) {
            // Not accepted: the pair never reached the connection, so nobody else took the entry.
            ZelMutexLock(&client->mapMutex);
            (void)TakeEntry(client, request);
            ZelMutexUnlock(&client->mapMutex);
            ZEL_LOG_ERROR(cat, kHttpFile, "SOAP request to %s:%d failed: could not send", hostText, static_cast<int>(port));
        } else {
            // True means that a callback has released the semaphore or will do so.
            bool wake = true;
            if (!ZelTimerStart(&wait->timer, ZEL_PORTALHTTP_TIMEOUT)) {
                // Without a timer nothing would end the wait: give up unless the answer is in.
                ZelMutexLock(&client->mapMutex);
                // NULL means the response callback already holds the record, so the caller must
                // still wait for its release before freeing it. Otherwise the entry is ours,
                // nobody will release the semaphore, and waiting would never end.
                wake = TakeEntry(client, request) == nullptr;
                ZelMutexUnlock(&client->mapMutex);
                // Only a fallback: if the answer had already been taken in, the code below
                // replaces it with 200.
                result = ZEL_PORTALHTTP_RESULT_NoMemory;
            }
            if (wake) {
                ZelSemaphoreAcquire_(&wait->semaphore);
                // The flags can be read without mapMutex because the callback writes them before
                // its release.
                if (wait->timedOut)
                    result = ZEL_PORTALHTTP_RESULT_TimedOut;
                else if (wait->noResponse)
                    ZEL_LOG_ERROR(cat, kHttpFile, "SOAP request to %s:%d failed: no response (connection or TLS check failed)",
                                  hostText, static_cast<int>(port));
                else
                    result = ZEL_PORTALHTTP_RESULT_Ok;
            }
        }
    }
    // The timer goes before the semaphore and the record, because its callback uses both.
    ZelTimerDestruct(&wait->timer);
    ZelSemaphoreDestruct(&wait->semaphore);
    // Done under connectionMutex, so a TLS switch cannot replace the HTTP client while the handle
    // is still open.
    if (connected) ZelHttpClientDisconnect(&client->httpClient, handle);
    ZelMutexUnlock(&client->connectionMutex);
    ZelAllocatorDeallocate(allocator, wait, sizeof *wait);
    return result;
}

void ZelPortalHttpClientResponseRecieved(ZelHttpClient *, ZelHttpRequest *request, ZelHttpResponse *response,
                                         ZelHttpClientHandle, void *data)
{
    auto *client = static_cast<ZelPortalHttpClient *>(data);
    if (client == nullptr || request == nullptr || response == nullptr) return;
    ZelMutexLock(&client->mapMutex);
    ZelPortalHttpRequestWait *wait = TakeEntry(client, request);
    ZelMutexUnlock(&client->mapMutex);
    if (wait == nullptr) return; // timed out already, or none of ours: dropped
    // The record may be used without the mutex: its entry is gone, so the time-out cannot claim
    // it, and the caller sleeps until ReleaseWait.
    wait->noResponse = IsUnanswered(response);
    // The body is logged before the release, as the response is the caller's to destroy once it
    // wakes.
    if (!wait->noResponse && response->body.length != 0) {
        (void)ZelPortalLogMaskPieces(reinterpret_cast<const char *>(ZelHttpResponseGetBody(response)),
                                     response->body.length, client->allocator, &EmitReceived, nullptr);
    }
    // Stopped before the release, because the woken caller destructs the timer.
    ZelTimerStop(&wait->timer);
    ReleaseWait(wait);
}

ZelBool ZelPortalHttpClientRequestTimedout(ZelTimer *, void *data)
{
    auto *wait = static_cast<ZelPortalHttpRequestWait *>(data);
    ZelPortalHttpClient *client = wait->client;
    {
        MaskedText body(&wait->request->body, client->allocator);
        ZEL_LOG_WARNING(ZelPortalSessionGetLogCategory(), kHttpFile, "SOAP request timedout: %s", body.CStr());
    }
    ZelMutexLock(&client->mapMutex);
    ZelPortalHttpRequestWait *taken = TakeEntry(client, wait->request);
    // NULL means the answer took the entry first; the caller is then woken by that side, and a
    // second release here would be one too many.
    if (taken != nullptr) {
        taken->timedOut = true;
        ReleaseWait(taken);
    }
    ZelMutexUnlock(&client->mapMutex);
    return true;
}

ZelUint ZelPortalHttpClientPendingCount_(ZelPortalHttpClient *client)
{
    ZelMutexLock(&client->mapMutex);
    // A map that could not be built counts as empty.
    const ZelUint n = client->mapBuilt ? client->requestMap.size : 0;
    ZelMutexUnlock(&client->mapMutex);
    return n;
}

} // extern "C"
