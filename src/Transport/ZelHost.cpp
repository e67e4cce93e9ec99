// Host name resolution: synchronous lookups, the resolver service with its cancellable requests,
// and NAT64 prefix discovery.
#include "Transport/ZelHost.h"

#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstring>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelHostInternal.h"
#include "Transport/ZelTransportLog.h"
#include "Utils/ZelNumberParse.h"

namespace {

// Resolves host names with a blocking look-up, and wraps it in a service whose pool threads run
// the look-ups and report through callbacks. A request is created, initiated onto the service's
// list, answered by Deliver or cancelled, and finally destroyed. Its caller, the list and its job
// each hold a reference, and the last one dropped frees it. The service mutex guards the lists,
// the job count and the sharing of look-ups; each request's mutex guards its state and flags.
// Where both are held, the service's is taken first. Addresses already resolved can also be
// searched for NAT64 prefixes.
constexpr const char *kFile = "Transport/ZelHost";

// A status value indexes this table directly in ZelHostStatusGetString, so the names must stay in
// the order of the status enumeration, and a new status needs an entry at its own place.
constexpr const char *kStatusNames[] = {"OK",           "BadResult",   "NoAddrInFamily",
                                        "ServerTempFail", "ServerFail", "BadFamily",
                                        "NoAddresses",  "UnknownHost", "OtherFailure"};

// The look-up and the function that frees its result list form a pair: ZelHostConstruct hands the
// list made by the first to the second.
std::atomic<ZelHostLookupFn> gLookup{getaddrinfo};
std::atomic<ZelHostLookupFreeFn> gLookupFree{freeaddrinfo};

// Only 0 maps to OK, so a failed look-up can never be reported as a success. Codes without a case
// of their own, such as EAI_MEMORY or EAI_SYSTEM, end as OtherFailure.
ZelHostStatus StatusOfError(int error)
{
    switch (error) {
    case 0: return ZEL_HOSTSTATUS_OK;
    case EAI_ADDRFAMILY: return ZEL_HOSTSTATUS_NoAddrInFamily;
    case EAI_AGAIN: return ZEL_HOSTSTATUS_ServerTempFail;
    case EAI_FAIL: return ZEL_HOSTSTATUS_ServerFail;
    case EAI_FAMILY: return ZEL_HOSTSTATUS_BadFamily;
    case EAI_NODATA: return ZEL_HOSTSTATUS_NoAddresses;
    case EAI_NONAME: return ZEL_HOSTSTATUS_UnknownHost;
    default: return ZEL_HOSTSTATUS_OtherFailure;
    }
}

const char *FamilyName(ZelInt32 family)
{
    if (family == ZEL_IPADDRESSFAMILY_IPV4) return "IPv4";
    if (family == ZEL_IPADDRESSFAMILY_IPV6) return "IPv6";
    return "unknown";
}

// The address of an IP literal as a socket address, into an empty host with room for two.
void PutLiteral(ZelHost *host, const ZelIpAddress *ip, ZelUint16 port)
{
    // A failed reservation leaves the host empty and the caller is not told, which is why
    // ZelHostServiceCreateRequest tests for an empty result before it reads element 0.
    if (!ZelVector_ZelSocketAddressReserve(host, 2)) return;
    ZelSocketAddress sa;
    std::memset(&sa, 0, sizeof sa);
    ZelIpAddressCopy_(&sa.ip, ip);
    sa.port = port;
    sa.scopeId = 0;
    ZelVector_ZelSocketAddressPushBack(host, &sa);
}

// ---- NAT64 prefixes ----

constexpr std::array<int, 6> kNat64Lengths = {32, 40, 48, 56, 64, 96};

// The four bytes that hold the IPv4 address under a prefix of L bits (byte 8 is skipped).
std::array<int, 4> Nat64Positions(int length)
{
    std::array<int, 4> positions{};
    // The address starts right after the prefix and steps over byte 8: length 48 gives 6, 7, 9,
    // 10; length 64 would start at 8 and so gives 9, 10, 11, 12; length 96 gives 12 to 15.
    int pos = length / 8;
    for (int &p : positions) {
        if (pos == 8) ++pos;
        p = pos++;
    }
    return positions;
}

// At length 32 the IPv4 address ends at byte 7, and at 96 byte 8 is part of the prefix itself. For
// the lengths between, byte 8 lies outside both and has to be zero.
bool SkipsByte8(int length)
{
    return length >= 40 && length <= 64;
}

// 170 or 171 when the address holds 192.0.0.170 or 192.0.0.171 at the positions of L, else 0.
int WellKnownAt(const ZelUint8 *a, int length)
{
    // A nonzero byte 8 rules the length out even when the four IPv4 bytes would match.
    if (SkipsByte8(length) && a[8] != 0) return 0;
    const auto pos = Nat64Positions(length);
    if (a[pos[0]] != 192 || a[pos[1]] != 0 || a[pos[2]] != 0) return 0;
    // The last byte is returned rather than a flag, because the caller needs to know which of the
    // two addresses it saw in order to look for the other one.
    return a[pos[3]] == 170 || a[pos[3]] == 171 ? a[pos[3]] : 0;
}

// Clears the embedded IPv4 bytes, so that the 170 and the 171 address of one network give the same
// prefix: 64:ff9b::c000:aa and 64:ff9b::c000:ab at length 96 both give 64:ff9b::/96. Bytes behind
// the IPv4 positions keep the values they have in the address.
ZelIpAddressPrefix Candidate(const ZelIpAddress &a, int length)
{
    ZelIpAddressPrefix prefix;
    std::memset(&prefix, 0, sizeof prefix);
    prefix.address.family = ZEL_IPADDRESSFAMILY_IPV6;
    std::memcpy(prefix.address.address, a.address, 16);
    for (int p : Nat64Positions(length)) prefix.address.address[p] = 0;
    if (SkipsByte8(length)) prefix.address.address[8] = 0;
    prefix.prefixLength = length;
    return prefix;
}

// A later address confirms a candidate when it equals it outside the IPv4 positions and holds
// the other well-known address there.
bool Confirms(const ZelIpAddress &later, const ZelIpAddressPrefix &candidate, int otherWellKnown)
{
    const auto pos = Nat64Positions(candidate.prefixLength);
    // All twelve other bytes count, those behind the IPv4 address included, so two addresses that
    // differ only in their suffix do not confirm each other.
    for (int b = 0; b < 16; ++b) {
        if (b == pos[0] || b == pos[1] || b == pos[2] || b == pos[3]) continue;
        if (later.address[b] != candidate.address.address[b]) return false;
    }
    const ZelUint8 *l = later.address;
    return l[pos[0]] == 192 && l[pos[1]] == 0 && l[pos[2]] == 0 && l[pos[3]] == otherWellKnown;
}

void AddNat64Prefix(ZelVector_ZelIpAddressPrefix *prefixes, const ZelIpAddressPrefix &prefix)
{
    if (prefix.prefixLength >= 128) return;
    // The 170 and 171 addresses of one network usually arrive together and give equal candidates,
    // so an equal prefix is stored only once. Length and all 16 address bytes must match.
    for (ZelSizeT i = 0; i < ZelVector_ZelIpAddressPrefixSize(prefixes); ++i) {
        const ZelIpAddressPrefix *p = ZelVector_ZelIpAddressPrefixAt(prefixes, i);
        if (p->address.family == ZEL_IPADDRESSFAMILY_IPV6 && p->prefixLength == prefix.prefixLength &&
            std::memcmp(p->address.address, prefix.address.address, 16) == 0) {
            return;
        }
    }
    ZelVector_ZelIpAddressPrefixPushBack(prefixes, &prefix); // a prefix without room is dropped
}

// ---- the service's request list ----

void DropReference(ZelHostRequest *request);

// Takes a request off the service's list and drops the list's reference. The caller needs a
// reference of its own if it touches the request afterwards, and must not hold the request's
// mutex, since the service's mutex is taken first.
void ZelHostServiceRemoveRequest(ZelHostService *service, ZelHostRequest *request)
{
    if (service == nullptr || request == nullptr) return;
    ZelMutexLock(&service->mutex);
    // A null node means that the request is not listed or was already removed. Deliver,
    // cancellation and a failed initiation can all come here, and this test keeps the list's
    // reference from being dropped twice.
    if (request->listNode == nullptr) {
        ZelMutexUnlock(&service->mutex);
        return;
    }
    ZelList_ZelVoidPtrErase(&service->requests, ZelListIterator_ZelVoidPtr{request->listNode});
    request->listNode = nullptr;
    // ZelHostServiceStop waits for this release. No request is listed once stopping is set, so the
    // list becomes empty only once and the semaphore is released once.
    if (service->stopping && ZelList_ZelVoidPtrEmpty(&service->requests)) ZelSemaphoreRelease_(&service->stopSemaphore);
    ZelMutexUnlock(&service->mutex);
    // Dropped after the unlock, because this may destroy the request and needs nothing from the
    // service.
    DropReference(request);
}

// The caller must already be sure that the request lives, through a reference of its own or by
// holding the service's mutex while the request is listed.
void AddReference(ZelHostRequest *request)
{
    ZelMutexLock(&request->mutex);
    ++request->refCount;
    ZelMutexUnlock(&request->mutex);
}

void DropReference(ZelHostRequest *request)
{
    ZelMutexLock(&request->mutex);
    // The count is copied under the lock, and only the thread that brings it to zero goes on.
    // Nobody else holds a reference then, so the mutex can be unlocked and destroyed below.
    const ZelInt32 left = --request->refCount;
    ZelMutexUnlock(&request->mutex);
    if (left != 0) return;
    ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Host request %p (%s) being destroyed", static_cast<void *>(request),
                  ZelStringCStr(&request->name));
    ZelSemaphoreDestruct(&request->done);
    ZelStringDestruct(&request->name);
    ZelVector_ZelSocketAddressDestruct(&request->result);
    ZelMutexDestruct(&request->mutex);
    // Memory goes back through the request's own allocator pointer, so dropping the last reference
    // does not touch the service.
    ZelAllocatorDeallocate(request->allocator, request, sizeof *request);
}

// The answer of a resolution to one request that shares it: stored, and delivered unless the
// request was cancelled (a request cancelled before any worker began hears nothing more).
void Deliver(ZelHostRequest *request, ZelHostStatus status, const ZelHost *found)
{
    ZelMutexLock(&request->mutex);
    if (request->cancelPending) {
        ZelMutexUnlock(&request->mutex);
        return;
    }
    // Tells ZelHostRequestCancel that a worker has taken up this request. Every path from here on
    // reaches the release of done at the end, so a canceller that sees this flag with state DONE
    // can wait for it.
    request->running = true;
    ZelMutexUnlock(&request->mutex);
    // The result is filled before the state becomes DONE below. If the copy fails, the callback
    // gets BadResult and a null host instead of a partial list.
    if (found != nullptr && ZelVector_ZelSocketAddressAssign(&request->result, found) == nullptr) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostRequest for %s failed - could not copy ZelHostConstruct results",
                      ZelStringCStr(&request->name));
        status = ZEL_HOSTSTATUS_BadResult;
    }
    request->status = status;
    ZelMutexLock(&request->mutex);
    // Cancellation may have come since the first check. This test and the change to DONE happen
    // under one lock, so either the cancel sees DONE and waits for the callback, or this sees
    // cancelled and makes no callback.
    if (!request->cancelled) {
        request->state = ZEL_HOSTREQUEST_STATE_DONE;
        request->delivering = true;
        // Recorded before the callback starts, so that a cancel made from inside it recognises its
        // own thread and does not wait for itself.
        request->deliveringThread = ZelThreadIdGetCurrent();
        ZelMutexUnlock(&request->mutex);
        ZEL_LOG_INFO(zelTransportLogCategory, kFile, "Host request %p (%s) callback triggered: status=%d",
                     static_cast<void *>(request), ZelStringCStr(&request->name), static_cast<int>(status));
        // Called with no lock held, so the callback may cancel or destroy its request. The host
        // passed is the request's own result vector and lives only as long as the request.
        request->callback(request, request->callbackData, status,
                          status == ZEL_HOSTSTATUS_OK ? &request->result : nullptr, 0);
        // Comes after the callback, so a stopping service, which waits for an empty list, also
        // waits for callbacks under way. A cancelled request is taken off by the cancel instead.
        ZelHostServiceRemoveRequest(request->service, request);
    } else {
        ZelMutexUnlock(&request->mutex);
    }
    // The request is still alive here, although its list reference is gone and the callback may
    // have dropped the caller's: the worker's reference is given back only after Deliver returns.
    ZelSemaphoreRelease_(&request->done);
}

bool Wanted(ZelHostRequest *request)
{
    // Called with the service's mutex held, which fixes the lock order: service first, then
    // request. Code holding a request's mutex must therefore not take the service's.
    ZelMutexLock(&request->mutex);
    const bool wanted = !request->cancelPending;
    ZelMutexUnlock(&request->mutex);
    return wanted;
}

void ZelHostRequestResultCallback(void *data);

// A job ended: the oldest request waiting for a worker takes its place in the pool's queue.
void JobEnded(ZelHostService *service)
{
    ZelMutexLock(&service->mutex);
    // The counter covers jobs accepted by the pool, queued or running. It goes down before the
    // hand-over loop, which counts each job it adds.
    --service->jobs;
    while (!ZelList_ZelVoidPtrEmpty(&service->waiting)) {
        const ZelListIterator_ZelVoidPtr first = ZelList_ZelVoidPtrBegin(&service->waiting);
        auto *next = static_cast<ZelHostRequest *>(*ZelList_ZelVoidPtrIteratorContentOf(first));
        // The new job may start on another thread at once, but its first step takes the service's
        // mutex held here. It therefore cannot end before its entry is erased and it has been
        // counted.
        if (!ZelThreadPoolTryExecute(&service->pool, ZelHostRequestResultCallback, next)) break; // still full: the next end tries
        ZelList_ZelVoidPtrErase(&service->waiting, first);
        ++service->jobs;
    }
    ZelMutexUnlock(&service->mutex);
}

// The job of one initiated request and of those it took along, on a pool thread.
void ZelHostRequestResultCallback(void *data)
{
    auto *request = static_cast<ZelHostRequest *>(data);
    // Kept in a local, because JobEnded needs the service after the request's last reference may
    // have gone.
    ZelHostService *service = request->service;
    // From here on nothing joins it: the requests it took along are all there are.
    ZelMutexLock(&service->mutex);
    // ZelHostRequestInitiate joins only requests that have this flag set, and does so under the
    // same mutex. Clearing the flag and detaching the chain together means that no follower can be
    // left without an answer.
    request->leading = false;
    ZelHostRequest *followers = request->followers;
    request->followers = nullptr;
    bool wanted = Wanted(request);
    // The look-up is skipped only when the leader and all its followers are cancelled. A cancelled
    // leader with one follower still waiting is resolved for that follower.
    for (ZelHostRequest *f = followers; f != nullptr && !wanted; f = f->nextFollower) wanted = Wanted(f);
    ZelMutexUnlock(&service->mutex);

    if (wanted) {
        ZelHost found;
        ZelHostStatus status = ZEL_HOSTSTATUS_OK;
        // On failure no host was constructed, so found must be neither read nor destructed. Status
        // then holds the reason, which is never OK.
        const bool any = ZelHostConstruct(&found, ZelStringCStr(&request->name), request->port, request->family, request->allocator,
                                          &status) != nullptr;
        Deliver(request, status, any ? &found : nullptr);
        // The answers go out one after another on this thread, so a callback that takes long
        // delays those of the followers behind it.
        for (ZelHostRequest *f = followers; f != nullptr; f = f->nextFollower) Deliver(f, status, any ? &found : nullptr);
        if (any) ZelVector_ZelSocketAddressDestruct(&found);
    }
    for (ZelHostRequest *f = followers; f != nullptr;) {
        // The link is read before the drop, since the drop may free the follower.
        ZelHostRequest *next = f->nextFollower;
        DropReference(f); // its worker's
        f = next;
    }
    DropReference(request);
    // Comes last, so that the job counts as running until its references are given back, and only
    // then does a waiting request get its place.
    JobEnded(service);
}

// A stopping service's requests still waiting for a worker (all cancelled by then) give back
// their workers' references, and those of the requests they took along.
void DropWaiting(ZelHostService *service)
{
    for (;;) {
        // The mutex is taken anew for each entry, because jobs still ending on pool threads may be
        // taking requests off the same list. The references are dropped outside it.
        ZelMutexLock(&service->mutex);
        if (ZelList_ZelVoidPtrEmpty(&service->waiting)) {
            ZelMutexUnlock(&service->mutex);
            return;
        }
        const ZelListIterator_ZelVoidPtr first = ZelList_ZelVoidPtrBegin(&service->waiting);
        auto *r = static_cast<ZelHostRequest *>(*ZelList_ZelVoidPtrIteratorContentOf(first));
        ZelList_ZelVoidPtrErase(&service->waiting, first);
        ZelHostRequest *followers = r->followers;
        // Once it is off the waiting list no job will run for this request, so it is closed to new
        // followers under the same lock that detaches the present ones.
        r->followers = nullptr;
        r->leading = false;
        ZelMutexUnlock(&service->mutex);
        for (ZelHostRequest *f = followers; f != nullptr;) {
            ZelHostRequest *next = f->nextFollower;
            DropReference(f);
            f = next;
        }
        DropReference(r);
    }
}

// ---- module state ----

struct HostModule {
    ZelMutex mutex; // recursive; guards the default service
    // Static storage for the default service. It holds a constructed service only while
    // defaultService points to it, or briefly during construction and destruction.
    ZelHostService storage;
    ZelHostService *defaultService = nullptr;
};
HostModule gModule;
// True only while gModule.mutex exists. It is atomic because it has to be read before that mutex
// may be touched.
std::atomic<bool> gModuleReady{false};

} // namespace

extern "C" {

void ZelHostSetLookup_(ZelHostLookupFn lookup, ZelHostLookupFreeFn release)
{
    // One null argument is enough to restore both system functions, so a custom look-up is never
    // stored beside the system's release function.
    if (lookup == nullptr || release == nullptr) {
        lookup = getaddrinfo;
        release = freeaddrinfo;
    }
    gLookup.store(lookup);
    gLookupFree.store(release);
}

const char *ZelHostStatusGetString(ZelInt status)
{
    if (status < 0 || status > ZEL_HOSTSTATUS_OtherFailure) return "Undefined";
    return kStatusNames[status];
}

ZelHost *ZelHostConstruct(ZelHost *host, const char *name, ZelUint16 port, ZelInt32 family, ZelAllocator *allocator,
                          ZelHostStatus *status)
{
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // With no family asked for, AI_ADDRCONFIG limits the answers to families configured on this
    // machine. A family named by the caller is looked up regardless of that.
    hints.ai_flags = family == 0 ? AI_ADDRCONFIG : 0;
    // The family is passed on unchanged, so its values must be those of the system's AF_
    // constants; 0 is AF_UNSPEC and asks for any family.
    hints.ai_family = family;
    // A fixed socket type makes getaddrinfo return one entry per address; with 0 it could repeat
    // each address for stream, datagram and raw sockets.
    hints.ai_socktype = SOCK_RAW;
    hints.ai_protocol = 0;
    struct addrinfo *results = nullptr;
    const int error = gLookup.load()(name, nullptr, &hints, &results);
    if (status != nullptr) *status = StatusOfError(error);
    if (error != 0) {
        ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "ZelHostConstruct failed. (%s) name: %s family: %s (%d)",
                      gai_strerror(error), name, FamilyName(family), family);
        // The host is still unconstructed here, so a caller that gets null must not destruct it.
        // There is no result list to free after an error either.
        return nullptr;
    }
    ZelVector_ZelSocketAddressConstruct(host, allocator);
    for (const struct addrinfo *ai = results; ai != nullptr; ai = ai->ai_next) {
        ZelSocketAddress sa;
        if (ai->ai_addr == nullptr || ZelSocketAddressConstructFromSockaddr(&sa, ai->ai_addr) == nullptr) continue;
        // The look-up was given no service name, so the entries carry no port and the caller's is
        // set on each one.
        sa.port = port;
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, zelTransportLogCategory)) {
            char text[128];
            ZelSocketAddressAsStr(&sa, text, sizeof text);
            ZEL_LOG_INFO(zelTransportLogCategory, kFile, "ZelHostConstruct: %s -> %s", name, text);
        }
        ZelVector_ZelSocketAddressPushBack(host, &sa); // an address without room is skipped
    }
    gLookupFree.load()(results);
    // A success does not promise an address: when every entry was skipped, the host comes back
    // empty with status OK.
    return host;
}

ZelBool ZelHostGetNameAndPort(ZelString *name, const char *text, ZelUint16 *port, ZelAllocator *allocator)
{
    *port = 0;
    const char *nameBegin = text;
    const char *nameEnd = nullptr;
    const char *portText = nullptr;
    // An IPv6 literal needs brackets to be accepted with its own colons, as in "[::1]:80", which
    // gives the name "::1" and port 80. Without brackets the first colon starts the port.
    if (text[0] == '[') {
        const char *close = std::strchr(text, ']');
        if (close == nullptr) return false;
        nameBegin = text + 1;
        nameEnd = close;
        // Behind the bracket only a colon or the end of the text is allowed, so "[::1]80" is
        // refused.
        if (close[1] == ':') {
            portText = close + 2;
        } else if (close[1] != '\0') {
            return false;
        }
    } else {
        const char *colon = std::strchr(text, ':');
        nameEnd = colon != nullptr ? colon : text + std::strlen(text);
        if (colon != nullptr) portText = colon + 1;
    }
    ZelUint value = 0;
    if (portText != nullptr) {
        const char *end = nullptr;
        value = zel::StrToUint32(portText, &end);
        // The number must run to the end of the text, so "host:80x" is refused rather than read as
        // port 80.
        if (*end != '\0') return false;
        if (value > 65535) return false; // a port out of range names no port at all
    }
    const ZelSizeT length = static_cast<ZelSizeT>(nameEnd - nameBegin);
    // The length is checked before it is narrowed by the cast. The name is constructed only when
    // this function returns true, so callers must not destruct it after a false.
    if (length >= 0xFFFFFFFFu ||
        ZelStringConstructCStrLen(name, nameBegin, static_cast<ZelUint>(length), allocator) == nullptr) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostGetNameAndPort failed - construct host name string failed.");
        return false;
    }
    *port = static_cast<ZelUint16>(value);
    return true;
}

ZelHost *ZelHostConstructFromString(ZelHost *host, const char *text, ZelAllocator *allocator, ZelHostStatus *status)
{
    if (host == nullptr || text == nullptr || allocator == nullptr) return nullptr;
    ZelString name;
    ZelUint16 port = 0;
    // Null arguments and text that does not parse return null without writing status, so a caller
    // should not read it then unless it was set beforehand.
    if (!ZelHostGetNameAndPort(&name, text, &port, allocator)) return nullptr;
    ZelHost *result = nullptr;
    ZelIpAddress ip;
    // A literal needs no look-up and succeeds at once; other names go through the blocking look-up
    // for any family.
    if (ZelIpAddressConstructFromString(&ip, ZelStringCStr(&name)) != nullptr) {
        ZelVector_ZelSocketAddressConstruct(host, allocator);
        PutLiteral(host, &ip, port);
        if (status != nullptr) *status = ZEL_HOSTSTATUS_OK;
        result = host;
    } else {
        result = ZelHostConstruct(host, ZelStringCStr(&name), port, 0, allocator, status);
    }
    ZelStringDestruct(&name);
    return result;
}

ZelBool ZelHostGetNat64Prefixes(const ZelHost *host, ZelVector_ZelIpAddressPrefix *prefixes)
{
    // Earlier contents are discarded first, so the return value speaks for this host alone.
    ZelVector_ZelIpAddressPrefixClear(prefixes);
    const ZelSizeT count = ZelVector_ZelSocketAddressSize(host);
    for (ZelSizeT i = 0; i < count; ++i) {
        const ZelIpAddress &a = ZelVector_ZelSocketAddressAt(host, i)->ip;
        if (a.family != ZEL_IPADDRESSFAMILY_IPV6) continue;
        std::array<int, kNat64Lengths.size()> found{};
        int matches = 0;
        for (std::size_t k = 0; k < kNat64Lengths.size(); ++k) {
            found[k] = WellKnownAt(a.address, kNat64Lengths[k]);
            // Counts the lengths at which a well-known address appears. For 64:ff9b::c000:aa only
            // bytes 12 to 15 read 192, 0, 0, 170, so length 96 is the single match and the prefix
            // is 64:ff9b::/96.
            matches += found[k] != 0;
        }
        for (std::size_t k = 0; k < kNat64Lengths.size(); ++k) {
            if (found[k] == 0) continue;
            const ZelIpAddressPrefix candidate = Candidate(a, kNat64Lengths[k]);
            if (matches == 1) {
                AddNat64Prefix(prefixes, candidate);
                break;
            }
            // Ambiguous: only a later address with the other well-known address in the same
            // place tells which length is the network's.
            const int other = found[k] == 170 ? 171 : 170;
            // Only addresses behind this one are compared. Say bytes 4 to 7 and bytes 12 to 15
            // both read 192, 0, 0, 170: length 32 is accepted if a later address differs only by
            // 171 in byte 7, length 96 if it differs only by 171 in byte 15.
            for (ZelSizeT j = i + 1; j < count; ++j) {
                const ZelIpAddress &later = ZelVector_ZelSocketAddressAt(host, j)->ip;
                if (later.family == ZEL_IPADDRESSFAMILY_IPV6 && Confirms(later, candidate, other)) {
                    AddNat64Prefix(prefixes, candidate);
                    // Leaves only the search for a confirmation; the remaining matching lengths
                    // are still tried.
                    break;
                }
            }
        }
    }
    return !ZelVector_ZelIpAddressPrefixEmpty(prefixes);
}

// ---- service ----

ZelHostService *ZelHostServiceConstruct(ZelHostService *service, ZelUint simultaneousRequests, ZelAllocator *allocator)
{
    // Each step that fails destructs what was built before it, in reverse order, so after a null
    // return the caller has nothing to clean up.
    if (service == nullptr || allocator == nullptr) return nullptr;
    service->allocator = allocator;
    if (ZelMutexConstruct(&service->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostServiceConstruct failed - could not construct mutex");
        return nullptr;
    }
    ZelList_ZelVoidPtrConstruct(&service->requests, allocator);
    ZelList_ZelVoidPtrConstruct(&service->waiting, allocator);
    service->jobs = 0;
    if (ZelSemaphoreConstruct(&service->stopSemaphore, 0) == nullptr) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostServiceConstruct failed - could not construct semaphore");
        ZelList_ZelVoidPtrDestruct(&service->waiting);
        ZelList_ZelVoidPtrDestruct(&service->requests);
        ZelMutexDestruct(&service->mutex);
        return nullptr;
    }
    service->started = false;
    service->stopping = false;
    // Zero selects 10. The pool below is given ten times this number, 100 for the default, and
    // ZelHostServiceStart later sets the number of threads from it.
    service->simultaneousRequests = simultaneousRequests != 0 ? simultaneousRequests : 10;
    if (ZelThreadPoolConstruct(&service->pool, "HostServiceThreadPool", ZelThreadGetPriorityNormal(), 0, 0,
                               static_cast<ZelSizeT>(service->simultaneousRequests) * 10, allocator) == nullptr) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostServiceConstruct failed - platform speicific construct failed");
        ZelSemaphoreDestruct(&service->stopSemaphore);
        ZelList_ZelVoidPtrDestruct(&service->waiting);
        ZelList_ZelVoidPtrDestruct(&service->requests);
        ZelMutexDestruct(&service->mutex);
        return nullptr;
    }
    ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "HostServiceConstruct complete for %p with simultaneousRequests = %lu",
                  static_cast<void *>(service), static_cast<unsigned long>(simultaneousRequests));
    return service;
}

ZelBool ZelHostServiceStart(ZelHostService *service)
{
    if (service == nullptr) return false;
    bool started = false;
    ZelMutexLock(&service->mutex);
    // Stopping is never cleared, so a stopped service cannot be started again; it has to be
    // destructed and constructed anew. Starting a running service returns false as well.
    if (!service->started && !service->stopping) {
        ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Starting HostService %p", static_cast<void *>(service));
        if (ZelThreadPoolSetNumThreads(&service->pool, service->simultaneousRequests)) {
            service->started = true;
            started = true;
        } else {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostServiceStart failed - platform speicific start failed");
        }
    }
    ZelMutexUnlock(&service->mutex);
    return started;
}

ZelBool ZelHostServiceStop(ZelHostService *service)
{
    // Cancels the listed requests and waits until the list is empty. It must not be called from a
    // request's callback: that request leaves the list only after its callback returns, so the
    // wait would not end.
    if (service == nullptr) return false;
    ZelMutexLock(&service->mutex);
    if (!service->started) {
        ZelMutexUnlock(&service->mutex);
        return true;
    }
    if (service->stopping) {
        ZEL_LOG_WARNING(zelTransportLogCategory, kFile, "HostServiceStop - host service already stopped");
        ZelMutexUnlock(&service->mutex);
        return false;
    }
    // Set under the mutex that ZelHostRequestInitiate holds while it lists a request, so the list
    // can only shrink from here on.
    service->stopping = true;
    ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Stopping HostService %p", static_cast<void *>(service));
    // With nothing listed, no removal will release the semaphore, so this path must return without
    // waiting for it.
    if (ZelList_ZelVoidPtrEmpty(&service->requests)) {
        ZelMutexUnlock(&service->mutex);
        DropWaiting(service);
        return true;
    }
    // A snapshot with a reference on each request, so that the cancellations run without the
    // service's mutex (they wait for callbacks that remove their requests under it).
    const ZelSizeT count = ZelList_ZelVoidPtrSize(&service->requests);
    const ZelSizeT bytes = count * sizeof(ZelHostRequest *);
    auto **snapshot = static_cast<ZelHostRequest **>(ZelAllocatorAllocate(service->allocator, bytes));
    // Without memory for the snapshot nothing is cancelled, and the wait below lasts until the
    // requests have completed by themselves.
    if (snapshot != nullptr) {
        ZelSizeT i = 0;
        const ZelListIterator_ZelVoidPtr end = ZelList_ZelVoidPtrEnd(&service->requests);
        for (ZelListIterator_ZelVoidPtr it = ZelList_ZelVoidPtrBegin(&service->requests);
             !ZelList_ZelVoidPtrIteratorEqual(it, end); it = ZelList_ZelVoidPtrIteratorNext(it)) {
            snapshot[i] = static_cast<ZelHostRequest *>(*ZelList_ZelVoidPtrIteratorContentOf(it));
            AddReference(snapshot[i]);
            ++i;
        }
    }
    ZelMutexUnlock(&service->mutex);
    if (snapshot != nullptr) {
        for (ZelSizeT i = 0; i < count; ++i) {
            ZelHostRequestCancel(snapshot[i], nullptr);
            // Gives back the snapshot's reference; the caller's own reference to the request is
            // untouched.
            ZelHostRequestDestroy(snapshot[i]);
        }
        ZelAllocatorDeallocate(service->allocator, snapshot, bytes);
    }
    // Cancelling a request from a list is not enough: one whose callback is running leaves the
    // list when that callback is done, and this waits for the last of them.
    ZelSemaphoreAcquire_(&service->stopSemaphore);
    DropWaiting(service);
    ZelThreadPoolSetNumThreads(&service->pool, 0);
    return true;
}

void ZelHostServiceDestruct(ZelHostService *service)
{
    if (service == nullptr) return;
    ZelMutexLock(&service->mutex);
    // Read under the mutex but acted on after the unlock, because the stop waits for workers that
    // need this mutex. A service never started, or already stopped, goes straight to the teardown.
    const bool stop = service->started && !service->stopping;
    ZelMutexUnlock(&service->mutex);
    if (stop) ZelHostServiceStop(service);
    ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Destructing HostService %p", static_cast<void *>(service));
    // Jobs of requests cancelled while queued may still wait in the pool's queue, each holding a
    // reference to its request: let the workers drop them before the pool goes.
    ZelThreadPoolSetNumThreads(&service->pool, 0);
    ZelThreadPoolDestruct(&service->pool);
    ZelSemaphoreDestruct(&service->stopSemaphore);
    ZelList_ZelVoidPtrDestruct(&service->waiting);
    ZelList_ZelVoidPtrDestruct(&service->requests);
    ZelMutexDestruct(&service->mutex);
}

ZelHostService *ZelHostServiceGetDefault(void)
{
    // Null until ZelHostInitialize has run. The acquire pairs with its release store, so the mutex
    // is seen fully constructed.
    if (!gModuleReady.load(std::memory_order_acquire)) return nullptr;
    ZelMutexLock(&gModule.mutex);
    // The service is built on first use, under the mutex, so that two callers cannot both
    // construct it in the same storage. After a failure the pointer stays null and the next call
    // tries again.
    if (gModule.defaultService == nullptr) {
        ZelHostService *service = &gModule.storage;
        if (ZelHostServiceConstruct(service, 10, ZelAllocatorGetDefault()) == nullptr) {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "ZelHostServiceConstruct failed creating default service");
        } else if (!ZelHostServiceStart(service)) {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "ZelHostServiceStart failed for default service");
            ZelHostServiceDestruct(service);
        } else {
            gModule.defaultService = service;
        }
    }
    ZelHostService *service = gModule.defaultService;
    ZelMutexUnlock(&gModule.mutex);
    return service;
}

ZelBool ZelHostInitialize(void)
{
    gModule.defaultService = nullptr;
    if (ZelMutexConstruct(&gModule.mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    // Set last, so that no thread passes the readiness check before the mutex exists.
    gModuleReady.store(true, std::memory_order_release);
    return true;
}

void ZelHostUninitialize(void)
{
    if (!gModuleReady.load(std::memory_order_acquire)) return;
    ZelMutexLock(&gModule.mutex);
    if (gModule.defaultService != nullptr) {
        ZelHostServiceStop(gModule.defaultService);
        ZelHostServiceDestruct(gModule.defaultService);
        gModule.defaultService = nullptr;
    }
    ZelMutexUnlock(&gModule.mutex);
    // Cleared before the mutex is destructed, so that later calls turn back at the readiness
    // check.
    gModuleReady.store(false, std::memory_order_release);
    ZelMutexDestruct(&gModule.mutex);
}

// ---- requests ----

ZelHostRequest *ZelHostServiceCreateRequest(ZelHostService *service, const char *name, ZelUint16 port, ZelInt32 family,
                                            ZelHostRequestCallback callback, void *callbackData, ZelHost **host)
{
    // The request returned carries one reference for the caller, given back with
    // ZelHostRequestDestroy. A non-null host on return means that the name was a literal: the
    // answer is complete and no callback will come.
    if (service == nullptr || name == nullptr || callback == nullptr || host == nullptr) return nullptr;
    *host = nullptr;
    ZelAllocator *allocator = service->allocator;
    auto *request = static_cast<ZelHostRequest *>(ZelAllocatorAllocate(allocator, sizeof(ZelHostRequest)));
    if (request == nullptr) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostRequestCreate failed - could not allocate request");
        return nullptr;
    }
    bool built = false;
    if (ZelMutexConstruct(&request->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostRequestConstruct failed - could not construct mutex");
    } else {
        ZelVector_ZelSocketAddressConstruct(&request->result, allocator);
        if (ZelStringConstructCStr(&request->name, name, allocator) == nullptr) {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostRequestConstruct failed - could not construct address string");
        } else if (ZelSemaphoreConstruct(&request->done, 0) == nullptr) {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostRequestSpecificConstruct failed - could not construct semaphore");
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostRequestConstruct failed - platform specific construct failed");
            ZelStringDestruct(&request->name);
        } else {
            built = true;
        }
        if (!built) {
            ZelVector_ZelSocketAddressDestruct(&request->result);
            ZelMutexDestruct(&request->mutex);
        }
    }
    if (!built) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostServiceCreateRequest failed - HostRequestConstruct failed");
        ZelAllocatorDeallocate(allocator, request, sizeof(ZelHostRequest));
        return nullptr;
    }
    request->port = port;
    request->family = family;
    request->service = service;
    request->callback = callback;
    request->allocator = allocator;
    // The allocation is not cleared, so every field a worker or a cancel may read has to be set
    // here, before the request is shared.
    request->state = ZEL_HOSTREQUEST_STATE_CREATED;
    request->cancelled = false;
    request->refCount = 1;
    request->callbackData = callbackData;
    request->status = ZEL_HOSTSTATUS_OK;
    request->listNode = nullptr;
    request->running = false;
    request->cancelPending = false;
    request->delivering = false;
    request->deliveringThread = ZelThreadId();
    request->leading = false;
    request->followers = nullptr;
    request->nextFollower = nullptr;
    ZEL_LOG_INFO(zelTransportLogCategory, kFile, "Host request %p created for %s:%u", static_cast<void *>(request), name,
                 static_cast<unsigned>(port));

    ZelIpAddress ip;
    if (ZelIpAddressConstructFromString(&ip, name) != nullptr) {
        PutLiteral(&request->result, &ip, port);
        // DONE with running still false marks a request that completed without a worker.
        // ZelHostRequestInitiate refuses it, and a cancel returns without waiting for a callback.
        request->state = ZEL_HOSTREQUEST_STATE_DONE;
        request->status = ZEL_HOSTSTATUS_OK;
        *host = &request->result;
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, zelTransportLogCategory)) {
            char text[48] = "";
            if (!ZelVector_ZelSocketAddressEmpty(&request->result)) {
                ZelSocketAddressAsStr(ZelVector_ZelSocketAddressAt(&request->result, 0), text, sizeof text);
            }
            ZEL_LOG_INFO(zelTransportLogCategory, kFile, "Host request completed immediately for %s", text);
        }
    }
    return request;
}

ZelBool ZelHostRequestCanInitiate(ZelHostRequest *request, ZelBool completedAtOnce)
{
    // Besides the caller's word that the answer was immediate, the state decides: a request
    // initiated, finished or cancelled is no longer CREATED.
    if (request == nullptr || completedAtOnce) return false;
    ZelMutexLock(&request->mutex);
    const bool created = request->state == ZEL_HOSTREQUEST_STATE_CREATED;
    ZelMutexUnlock(&request->mutex);
    return created;
}

ZelBool ZelHostRequestInitiate(ZelHostRequest *request)
{
    if (request == nullptr) return false;
    ZelHostService *service = request->service;
    if (service == nullptr) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostRequestInitiate failed - could not add request to request list");
        return false;
    }
    AddReference(request); // the list's

    ZelMutexLock(&service->mutex);
    bool listed = false;
    // Checked under the mutex that ZelHostServiceStop takes to set stopping, so a request is
    // either listed in time to be cancelled by the stop or refused here.
    if (!service->started || service->stopping) {
        ZEL_LOG_WARNING(zelTransportLogCategory, kFile,
                        "HostServiceNewRequest - host service not started or stopped, no new requests allowed");
    } else {
        const ZelVoidPtr element = request;
        if (!ZelList_ZelVoidPtrPushFront(&service->requests, &element)) {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostServiceNewRequest failed - could not add request to request list");
        } else {
            // The request was pushed at the front, so the first node is its own. It is kept so
            // that removal needs no search.
            request->listNode = ZelList_ZelVoidPtrBegin(&service->requests).node;
            listed = true;
        }
    }
    ZelMutexUnlock(&service->mutex);
    if (!listed) {
        DropReference(request);
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostRequestInitiate failed - could not add request to request list");
        return false;
    }

    ZelMutexLock(&request->mutex);
    // A cancel between the listing and this lock has already set DONE. The request is then only
    // taken off the list, and no worker's reference exists yet.
    if (request->state != ZEL_HOSTREQUEST_STATE_CREATED) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile,
                      "HostRequestInitiate failed - initiate already done or not required for this request");
        ZelMutexUnlock(&request->mutex);
        ZelHostServiceRemoveRequest(service, request);
        return false;
    }
    request->state = ZEL_HOSTREQUEST_STATE_IN_PROGRESS;
    ZEL_LOG_INFO(zelTransportLogCategory, kFile, "Host request %p (%s) being initiated", static_cast<void *>(request),
                 ZelStringCStr(&request->name));
    // Taken before the pool or a leader can get hold of the request; otherwise a fast job could
    // give back a reference that was not yet counted.
    ++request->refCount; // the worker's
    ZelMutexUnlock(&request->mutex);

    // A resolution of the same name, port and family under way (or waiting for a worker) takes
    // this one along: many calls that ask at once cost one look-up. Otherwise the request gets a
    // job of its own; when the pool's queue has no room, it waits its turn behind the jobs
    // queued (the next one to end hands it on), never refused while any job runs.
    ZelMutexLock(&service->mutex);
    ZelHostRequest *leader = nullptr;
    const ZelListIterator_ZelVoidPtr end = ZelList_ZelVoidPtrEnd(&service->requests);
    for (ZelListIterator_ZelVoidPtr it = ZelList_ZelVoidPtrBegin(&service->requests); leader == nullptr && !ZelList_ZelVoidPtrIteratorEqual(it, end);
         it = ZelList_ZelVoidPtrIteratorNext(it)) {
        auto *other = static_cast<ZelHostRequest *>(*ZelList_ZelVoidPtrIteratorContentOf(it));
        // Only requests still on the service's list are looked at, so a cancelled leader gains no
        // new followers even though its job is still to run.
        if (other != request && other->leading && other->port == request->port && other->family == request->family &&
            ZelStringEqual(&other->name, &request->name))
            leader = other;
    }
    bool queued = false;
    if (leader != nullptr) {
        // New followers go to the front of the chain. When B and then C join A, the answers go out
        // in the order A, C, B.
        request->nextFollower = leader->followers;
        leader->followers = request;
        queued = true;
        ZEL_LOG_INFO(zelTransportLogCategory, kFile, "Host request %p (%s) shares the resolution of %p", static_cast<void *>(request),
                     ZelStringCStr(&request->name), static_cast<void *>(leader));
    } else {
        request->leading = true;
        if (ZelThreadPoolTryExecute(&service->pool, ZelHostRequestResultCallback, request)) {
            ++service->jobs;
            queued = true;
        } else if (service->jobs > 0) {
            const ZelVoidPtr element = request;
            queued = ZelList_ZelVoidPtrPushBack(&service->waiting, &element);
            if (queued)
                ZEL_LOG_INFO(zelTransportLogCategory, kFile, "Host request %p (%s) waits for a resolver", static_cast<void *>(request),
                             ZelStringCStr(&request->name));
        }
        // No job will run for it, so nothing may join it. None has joined yet, because the mutex
        // has been held since the flag was set.
        if (!queued) request->leading = false;
    }
    ZelMutexUnlock(&service->mutex);
    if (queued) return true;
    ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostRequestSpecificInitiate failed - ZelThreadPoolExecute failed");
    ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "HostRequestInitiate failed - platform specific initiate failed");
    ZelMutexLock(&request->mutex);
    --request->refCount;
    // Back to CREATED, so the caller may initiate it again; a request cancelled in the meantime
    // stays DONE. The caller's reference keeps it alive through the bare decrement above.
    if (!request->cancelled) request->state = ZEL_HOSTREQUEST_STATE_CREATED;
    ZelMutexUnlock(&request->mutex);
    ZelHostServiceRemoveRequest(service, request);
    return false;
}

ZelBool ZelHostRequestCancel(ZelHostRequest *request, ZelBool *delivered)
{
    // False means a null request or one cancelled before. The caller must hold a reference
    // throughout, and no lock that the callback needs, since a callback under way on another
    // thread is waited for.
    if (request == nullptr) return false;
    if (delivered != nullptr) *delivered = false;
    ZelMutexLock(&request->mutex);
    if (request->cancelled) {
        ZelMutexUnlock(&request->mutex);
        return false;
    }
    request->cancelled = true;
    ZEL_LOG_INFO(zelTransportLogCategory, kFile, "Host request %p (%s) being canceled", static_cast<void *>(request),
                 ZelStringCStr(&request->name));
    // Never handed to a worker, so there is no callback to stop. If an initiation is just between
    // its listing and its state check, it finds DONE there and takes the request off the list.
    if (request->state == ZEL_HOSTREQUEST_STATE_CREATED) {
        request->state = ZEL_HOSTREQUEST_STATE_DONE;
        ZelMutexUnlock(&request->mutex);
        return true;
    }
    if (request->state == ZEL_HOSTREQUEST_STATE_DONE) {
        // Done without a worker ever running: it completed at creation, and no callback comes.
        const bool worker = request->running;
        // A cancel from inside the callback itself (its caller letting go of what the callback
        // reaches) must not wait for the callback to end: nothing of it runs after this returns
        // but the rest of the caller's own stack.
        const bool fromCallback = request->delivering && ZelThreadIdIsCurrent(&request->deliveringThread);
        ZelMutexUnlock(&request->mutex);
        if (!worker || fromCallback) return true;
        // A worker releases this once per request, and only the first cancel gets this far, so the
        // one release cannot be taken twice.
        ZelSemaphoreAcquire_(&request->done); // the callback is under way or delivered
    } else {
        // Queued or resolving: the worker checks the flags under this mutex before it delivers,
        // so no callback can come from now on. A resolution under way is not waited for: it may
        // take the resolver's whole timeout, and the caller is often a socket or timer thread.
        // The worker holds its own reference and drops the answer.
        request->cancelPending = true;
        ZelMutexUnlock(&request->mutex);
    }
    ZelMutexLock(&request->mutex);
    // Only the path that waited for the callback finds DONE here. Once cancelled is set, neither
    // Deliver nor a failed initiation changes the state, so a request cancelled in progress goes
    // on below.
    if (request->state == ZEL_HOSTREQUEST_STATE_DONE) {
        ZelMutexUnlock(&request->mutex);
        if (delivered != nullptr) *delivered = true;
        return true;
    }
    request->state = ZEL_HOSTREQUEST_STATE_DONE;
    ZelMutexUnlock(&request->mutex);
    // Deliver does not unlist a cancelled request, so it is done here; without it a stopping
    // service would wait for ever. The request's mutex is released first to keep the lock order.
    ZelHostServiceRemoveRequest(request->service, request);
    return true;
}

void ZelHostRequestDestroy(ZelHostRequest *request)
{
    // Gives back the caller's reference and cancels nothing: a request in progress lives on
    // through its other references, and its callback still comes unless it was cancelled.
    if (request == nullptr) return;
    DropReference(request);
}

} // extern "C"
