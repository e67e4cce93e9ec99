// Gathering: the local host, relayed, server-reflexive and static-mapping candidates of an
// instance, their states and the progress of gathering.
#include "Ice/ZelIceMediaStreamInternal.h"

// Log lines and assertions of gathering carry the media stream's module name, so that is the name
// to search the logs for.
#define ZEL_MODULE "Ice/ZelIceMediaStream"

using namespace zel::icestream;

namespace {

// The candidate's STUN endpoint on its socket: every STUN message, packet and connection of the
// candidate goes through it, and its callbacks come to the instance with the candidate as data.
bool ConstructCandidateEndpoint(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c,
                                ZelTransport *t, ZelTransportSocket *socket)
{
    // The password is read from the instance, so ZelIceMediaStreamStartAddressGathering has to
    // copy the session's credentials there before it starts the first interface. The candidate is
    // handed over as callback data, which is why DestroyLocalCandidate ends the endpoint before it
    // gives the candidate's memory back.
    if (ZelStunEndpointConstruct(&c->host.endpoint, t, socket, true, ZelStringCStr(&impl->localPassword),
                                 ZelStringLength(&impl->localPassword), IceOnMessage, IceOnNonStun, IceOnRequestFailed,
                                 IceOnStartComplete, IceOnSocketClosed, IceOnNewConnection, IceOnConnectComplete,
                                 IceOnConnectionClosed, ZelIceMultimediaSessionGetImpl(&stream->session)->timerManager, c,
                                 impl->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct STUN endpoint for ICE host candidate");
        return false;
    }
    // Set after construction has succeeded. DestroyLocalCandidate reads it to decide whether there
    // is an endpoint to stop, so a candidate whose endpoint failed can still be destroyed together
    // with its socket.
    c->host.haveEndpoint = true;
    return true;
}

// IsRelayed is optional in a plug-in; one that lacks it counts as not relaying.
bool IsRelaying(ZelTransport *t)
{
    return t->plugIn->IsRelayed != nullptr && t->plugIn->IsRelayed(t);
}

// Chooses the counter a candidate is counted in. Pending splits in two: waiting for a gathering
// step, or in progress once its request or socket start is under way. Other states, such as
// Invalid or Duplicate, have no counter, and callers must handle the null.
ZelUint *StateCounter(ZelIceLocalCandidateList *l, ZelTransportAddressState state, ZelBool inProgress)
{
    if (state == ZEL_TRANSPORTADDRESS_STATE_Valid) return &l->numCandidatesValid;
    if (state == ZEL_TRANSPORTADDRESS_STATE_Pending) return inProgress ? &l->numCandidatesInProgress : &l->numCandidatesWaiting;
    return nullptr;
}

// The default candidate of a component: a server-reflexive one over a host one, else the one on
// the default interface, else the higher priority of one type.
void ApplyDefaultCandidateRule(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c)
{
    ZelIceComponent *comp = ComponentOf(impl, c->componentNum);
    // A default is no longer moved once checking has completed or a pair has been selected for the
    // component, because media may already depend on the earlier choice. Candidates that are not
    // Valid have no usable address and are passed over.
    if (ZelTransportAddressGetState(&c->address) != ZEL_TRANSPORTADDRESS_STATE_Valid ||
        impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_Complete || comp->selected != nullptr) {
        return;
    }
    ZelIceLocalCandidate *d = comp->localCandidateList.defaultCandidate;
    bool take = false;
    if (d == nullptr) {
        take = true;
    } else if (TypeOf(d) == ZEL_TRANSPORTADDRESS_TYPE_Host && TypeOf(c) == ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive) {
        // The opposite case has no branch: a host candidate that turns Valid later does not
        // displace a server-reflexive default, whatever its priority.
        take = true;
    } else if (TypeOf(d) == TypeOf(c)) {
        // The default interface outweighs priority. Of two host candidates, one on the default
        // interface replaces a default off it even with a lower priority; priority counts when
        // both are on it or both are off it. An equal priority keeps the earlier candidate.
        take = (c->onDefaultInterface && !d->onDefaultInterface) ||
               (c->onDefaultInterface == d->onDefaultInterface && PriorityOf(c) > PriorityOf(d));
    }
    if (!take) return;
    // The flag on the address and the list's pointer move together, so that at most one candidate
    // of the component is marked as the default.
    if (d != nullptr) ZelTransportAddressSetDefault(&d->address, false);
    ZelTransportAddressSetDefault(&c->address, true);
    comp->localCandidateList.defaultCandidate = c;
}

// Takes the last added candidate of the component out again and destroys it.
void RemoveLastLocalCandidate(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c)
{
    ZelIceLocalCandidateList *l = &ComponentOf(impl, c->componentNum)->localCandidateList;
    // The list is shortened from its back, so the candidate must still be the last one. A host
    // candidate is removed after a failed step that added no later candidate, which keeps this
    // true.
    ZEL_ASSERT(*ZelVector_ZelIceLocalCandidatePtrBack(&l->candidates) == c, ZEL_MODULE);
    // Moving to BadState first takes the candidate out of the valid or waiting counter. Without it
    // CheckGatherProgress would count a candidate that no longer exists.
    ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_BadState, false);
    // The candidate may have become the default when it was added as Valid; the pointer must not
    // outlive it.
    if (l->defaultCandidate == c) l->defaultCandidate = nullptr;
    ZelVector_ZelIceLocalCandidatePtrPopBack(&l->candidates);
    --l->numCandidates;
    DestroyLocalCandidate(c, impl->allocator);
}

// The candidate the STUN server will tell the host candidate's mapped address, when the instance
// has a server of the host address's family. Waits for a gathering step.
bool AddLocalServerReflexiveCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host)
{
    const ZelSocketAddress *base = ZelTransportAddressGetAddress(&host->address);
    const bool haveServer = base->ip.family == ZEL_IPADDRESSFAMILY_IPV4 ? impl->haveV4StunServer
                            : base->ip.family == ZEL_IPADDRESSFAMILY_IPV6 ? impl->haveV6StunServer
                                                                           : false;
    // Having no server for this family is not an error: the host candidate simply stands without a
    // server-reflexive companion.
    if (!haveServer) return true;
    ZelTransport *t = host->address.transport;
    ZelTransportAddress a;
    if (ZelTransportAddressConstruct(&a, t) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct ICE address for ICE server-reflexive candidate");
        return false;
    }
    char foundation[24];
    // The foundation uses the host's address index, so the candidates of one local address share
    // it across components: index 2 gives "S2" beside the host's "H2". The buffer holds the
    // letter, up to 20 digits and the terminator.
    std::snprintf(foundation, sizeof foundation, "S%lu", static_cast<unsigned long>(host->host.addressIndex));
    bool ok = ZelTransportAddressSetFoundation(&a, foundation, impl->allocator);
    if (!ok) ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not set foundation for ICE server-reflexive candidate");
    ZelIceLocalCandidate *c = nullptr;
    if (ok) {
        // No TCP type is passed, because AddLocalHostCandidate calls this for datagram sockets
        // only.
        ZelTransportAddressSetPriority(&a, ZelIceCalculateCandidatePriority(ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive, stream,
                                                                            host->host.addressIndex, 0, host->componentNum,
                                                                            t->plugIn->IsDatagram(t), nullptr, 0));
        ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive);
        // Pending without progress puts the candidate in the waiting counter, where
        // FindWaitingLocalCandidate picks it up. The address itself stays unset until the server's
        // answer arrives.
        ZelTransportAddressSetState(&a, ZEL_TRANSPORTADDRESS_STATE_Pending);
        ZelTransportAddressSetRelatedAddress(&a, base);
        c = AddLocalCandidate(&a, impl, host->componentNum, host->onDefaultInterface);
        ok = c != nullptr;
        if (!ok) ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not insert ICE server-reflexive candidate into candidate list");
    }
    ZelTransportAddressDestruct(&a);
    if (!ok) return false;
    // The base lends its endpoint for the request to the server, so it has to stay alive as long
    // as this candidate holds a connection.
    c->srflx.base = host;
    c->constructing = false;
    return true;
}

// Sub-indexes run from 0 to 7, the range ZelIceCalculateCandidatePriority asserts. An eighth index
// would borrow from the neighbouring bits of the priority.
constexpr ZelUint kMaxStaticMappings = 8; // the sub-index of a candidate priority has three bits

// Static mapping n of host candidate h: a server-reflexive candidate on the mapped address, Valid
// from the start, ranked a little below a server-reflexive candidate the STUN server would give.
bool AddLocalStaticMappingCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *h,
                                    const ZelTransportAddress *address, ZelUint n)
{
    // Refusing here keeps the assertion in the priority calculation from being reached. Numbers 0
    // to 7 pass; 8 is logged and left out, and the host candidate itself is unaffected.
    if (n >= kMaxStaticMappings) {
        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Static mapping %lu of ICE host candidate %s left out: at most %lu per candidate",
                        static_cast<unsigned long>(n), AddressText(h).c_str(), static_cast<unsigned long>(kMaxStaticMappings));
        return false;
    }
    ZelString foundation;
    ZelStringConstructDefault(&foundation, impl->allocator);
    if (ZelIceFormatStaticMappingFoundation(&foundation, h->host.addressIndex, n) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct foundation for ICE static mapping candidate");
        ZelStringDestruct(&foundation);
        return false;
    }
    ZelTransportAddress a;
    // Works on a copy, because the foundation, priority, type and state written below belong to
    // the candidate and not to the caller's address.
    if (ZelTransportAddressConstructCopy(&a, address) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct ICE address for ICE static mapping candidate");
        ZelStringDestruct(&foundation);
        return false;
    }
    bool ok = ZelTransportAddressSetFoundation(&a, ZelStringCStr(&foundation), impl->allocator);
    ZelStringDestruct(&foundation);
    ZelIceLocalCandidate *c = nullptr;
    if (!ok) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not set foundation for ICE static mapping candidate");
    } else {
        ZelTransport *t = h->address.transport;
        // The adjustment of -10 lowers the type value from 100 to 90. For datagram component 1
        // with address index 0 and mapping 0 this gives 1526726655, against 1694498815 for the
        // answer of a STUN server, when the address index does not lead the priority.
        ZelTransportAddressSetPriority(&a, ZelIceCalculateCandidatePriority(ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive, stream,
                                                                            h->host.addressIndex, n, h->componentNum,
                                                                            t->plugIn->IsDatagram(t), TcpTypeOf(&h->address), -10));
        ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive);
        // No request is needed for a mapped address that is given, so it adds nothing for
        // gathering to wait for. Being Valid and server-reflexive, it can also replace a host
        // default as soon as it is added.
        ZelTransportAddressSetState(&a, ZEL_TRANSPORTADDRESS_STATE_Valid);
        ZelTransportAddressSetRelatedAddress(&a, ZelTransportAddressGetAddress(&h->address));
        c = AddLocalCandidate(&a, impl, h->componentNum, h->onDefaultInterface);
        ok = c != nullptr;
        if (!ok) ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not insert ICE static mapping candidate into candidate list");
    }
    ZelTransportAddressDestruct(&a);
    if (!ok) return false;
    // Checks and media for the mapped address go through the host candidate's socket, since this
    // candidate has neither a socket nor an endpoint.
    c->srflx.base = h;
    c->constructing = false;
    return true;
}

// The static-mapping candidates of a host candidate: those the application's callback gives,
// numbered from 0, then one per configured mapping of the host's address, all numbered after
// the callback's.
void AddStaticMappingCandidates(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *h)
{
    ZelIceMultimediaSessionImpl *session = ZelIceMultimediaSessionGetImpl(&stream->session);
    ZelUint n = 0;
    if (session->staticMappingCallback != nullptr) {
        ZelVector_ZelTransportAddress mapped;
        ZelVector_ZelTransportAddressConstruct(&mapped, impl->allocator);
        // The callback sees the host address in its final form and fills the vector. If it reports
        // failure, whatever it put there is ignored and the configured mappings below are still
        // applied.
        if (!session->staticMappingCallback(session->staticMappingData, &h->address, &mapped)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Application callback for static mapping addresses returned failure.");
        } else {
            for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(&mapped); ++i, ++n) {
                // A mapping that cannot be added is logged and the loop goes on; static mappings
                // are extras, and their failure does not fail the host candidate. The number
                // advances for a failed one as well.
                if (!AddLocalStaticMappingCandidate(stream, impl, h, ZelVector_ZelTransportAddressAt(&mapped, i), n)) {
                    ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add ICE local static mapping candidate");
                }
            }
        }
        ZelVector_ZelTransportAddressDestruct(&mapped);
    }
    const ZelSocketAddress *hostAddress = ZelTransportAddressGetAddress(&h->address);
    ZelTransport *t = h->address.transport;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceStaticMappingSize(&session->staticMappings); ++i) {
        const ZelIceStaticMapping *m = ZelVector_ZelIceStaticMappingAt(&session->staticMappings, i);
        const ZelSocketAddress *local = ZelTransportAddressGetAddress(&m->local);
        const ZelSocketAddress *to = ZelTransportAddressGetAddress(&m->mapped);
        // A mapping applies when transport, family and address agree with the host candidate; the
        // local port is not compared. The family is checked before the bytes, because equal bytes
        // of different families mean different addresses.
        if (local == nullptr || to == nullptr || !SameTransport(m->local.transport, t) || local->ip.family != hostAddress->ip.family ||
            std::memcmp(local->ip.address, hostAddress->ip.address, sizeof local->ip.address) != 0) {
            continue;
        }
        ZelSocketAddress sa = *to;
        // The host's own port replaces the one in the mapping: a host on port 5000 is advertised
        // as the mapped address with port 5000. This assumes a static mapping that keeps ports.
        sa.port = hostAddress->port;
        ZelTransportAddress a;
        bool ok = ZelTransportAddressConstructFromSocketAddress(&a, m->mapped.transport, &sa) != nullptr;
        if (ok) {
            ok = AddLocalStaticMappingCandidate(stream, impl, h, &a, n);
            ZelTransportAddressDestruct(&a);
        }
        if (!ok) ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add ICE local static mapping candidate");
    }
}

constexpr char kNat64Name[] = "ipv4only.arpa"; // the well-known name only NAT64 resolvers answer with AAAA

}  // namespace

// What the network's resolver said of the NAT64 prefixes, by local IPv6 address (an interface's
// address: a new network gives new ones, and a network change forgets them all). Every call of
// every user reads it; only an address not yet asked about costs a look-up. Bounded: the oldest
// address goes first.
namespace zel::ice::nat64 {
// Bounds the memory of a process that keeps meeting new addresses, and with it the linear search
// in Find.
constexpr std::size_t kKnownAddresses = 64;
struct Known {
    ZelIpAddress ip;
    std::vector<ZelIpAddressPrefix> prefixes; // empty: the network has no NAT64
};
// Guards gKnown. The look-up, the learning and the forgetting take it for themselves, so none of
// them may be called with it held.
std::mutex gMutex;
std::vector<Known> gKnown; // oldest first

// Copies the known prefixes into out and returns true, also when the list is empty. A true with
// nothing in it means that the network is known to have no NAT64; a false means that nobody has an
// answer yet, and out is left as it was.
bool Find(const ZelIpAddress *ip, ZelVector_ZelIpAddressPrefix *out)
{
    std::lock_guard<std::mutex> lock(gMutex);
    for (const Known &k : gKnown) {
        if (!ZelIpAddressEqual(&k.ip, ip)) continue;
        ZelVector_ZelIpAddressPrefixClear(out);
        for (const ZelIpAddressPrefix &p : k.prefixes) ZelVector_ZelIpAddressPrefixPushBack(out, &p); // a prefix without room is dropped
        return true;
    }
    return false;
}

void Learn(const ZelIpAddress *ip, const ZelVector_ZelIpAddressPrefix *prefixes)
{
    try {
        // The copy is made before the mutex is taken, so the allocation for the prefixes does not
        // hold up other calls.
        Known k{*ip, {}};
        if (prefixes != nullptr) k.prefixes.assign(prefixes->begin, prefixes->end);
        std::lock_guard<std::mutex> lock(gMutex);
        for (Known &old : gKnown) {
            if (!ZelIpAddressEqual(&old.ip, ip)) continue;
            // Swapping cannot throw, and the replaced prefixes are freed with k after the lock is
            // released. A refreshed address keeps its place in the order, so age counts from when
            // it was first learned.
            old.prefixes.swap(k.prefixes);
            return;
        }
        // Runs only for an address that is not yet in the list. With 64 entries the front one
        // goes, and the new one then becomes the 64th.
        if (gKnown.size() == kKnownAddresses) gKnown.erase(gKnown.begin());
        gKnown.push_back(std::move(k));
    } catch (const std::bad_alloc &) {
        // Not kept: the next call asks again.
    }
}
} // namespace zel::ice::nat64

extern "C" void ZelIceForgetNat64Prefixes(void)
{
    std::lock_guard<std::mutex> lock(zel::ice::nat64::gMutex);
    // Candidates hold their own copy of the prefixes, so clearing the list does not take them away
    // from running calls.
    zel::ice::nat64::gKnown.clear();
}

// What a finished look-up said for the candidate's address: an answer (prefixes or none) is kept
// for every later call; a resolver that could not answer (no server, a time-out) is asked again.
void zel::icestream::ZelIceLearnNat64Prefixes_(const ZelIceLocalCandidate *c, ZelHostStatus status)
{
    const ZelSocketAddress *sa = ZelTransportAddressGetAddress(&c->address);
    if (sa == nullptr) return;
    if (status == ZEL_HOSTSTATUS_OK)
        zel::ice::nat64::Learn(&sa->ip, &c->host.nat64Prefixes);
    else if (status == ZEL_HOSTSTATUS_NoAddrInFamily || status == ZEL_HOSTSTATUS_NoAddresses || status == ZEL_HOSTSTATUS_UnknownHost)
        zel::ice::nat64::Learn(&sa->ip, nullptr);
}

namespace {

// An IPv6 host candidate outside loopback and link-local asks the resolver for the NAT64
// prefixes through which it could reach IPv4 peers. Gathering waits for the answer.
void StartNat64Discovery(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c)
{
    const ZelSocketAddress *sa = ZelTransportAddressGetAddress(&c->address);
    // The bytes test for fe80::/10: the mask 0xc0 keeps the top two bits of the second byte, so
    // 0x80 to 0xbf match. Such addresses do not lead out of the local link, and a NAT64 gateway is
    // of no use to them.
    if (!ZelIceMultimediaSessionGetImpl(&stream->session)->nat64Discovery || sa->ip.family != ZEL_IPADDRESSFAMILY_IPV6 ||
        ZelIpAddressIsLoopback(&sa->ip) || (sa->ip.address[0] == 0xfe && (sa->ip.address[1] & 0xc0) == 0x80)) {
        return;
    }
    // Known for this address already (another call, another user): no look-up.
    if (zel::ice::nat64::Find(&sa->ip, &c->host.nat64Prefixes)) return;
    ZelIceLocalCandidateList *l = &ComponentOf(impl, c->componentNum)->localCandidateList;
    // Counted before the request is made. CheckGatherProgress does not call gathering complete
    // while this is above zero, so the paths below that leave no look-up running take the count
    // back.
    ++l->numCandidatesResolving;
    ZelHost *atOnce = nullptr;
    ZelHostRequest *request = ZelHostServiceCreateRequest(ZelHostServiceGetDefault(), kNat64Name, 0, ZEL_IPADDRESSFAMILY_IPV6,
                                                          Nat64ResolutionCompleted, c, &atOnce);
    // Failing to create the request costs the candidate its prefixes and nothing else; gathering
    // goes on.
    if (request == nullptr) {
        --l->numCandidatesResolving;
        return;
    }
    if (atOnce != nullptr) {
        // The answer was there already, so the request is not initiated. It still has to be
        // destroyed, because creating it handed it to this function.
        ZelHostGetNat64Prefixes(atOnce, &c->host.nat64Prefixes);
        ZelHostRequestDestroy(request);
        --l->numCandidatesResolving;
        return;
    }
    // Stored before the request is initiated, so that DestroyLocalCandidate can cancel it from the
    // moment its callback may run.
    c->host.nat64Request = request;
    if (!ZelHostRequestInitiate(request)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to initiate DNS lookup for %s", kNat64Name);
        // Cleared before the request is destroyed, otherwise DestroyLocalCandidate would cancel
        // and destroy it again.
        c->host.nat64Request = nullptr;
        ZelHostRequestDestroy(request);
        --l->numCandidatesResolving;
    }
}

// A host candidate on a bound socket of a plug-in that does not relay. *socketTaken tells
// whether the socket now belongs to the candidate.
bool AddLocalHostCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum,
                           ZelTransport *t, ZelTransportSocket *socket, const ZelTransportAddressConnectionMode *tcpType,
                           ZelBool onDefault, bool *socketTaken)
{
    *socketTaken = false;
    ZelTransportAddress local;
    // The socket is already bound, so this yields the real port where the interface asked for port
    // 0.
    if (!socket->plugIn->GetLocalAddress(socket, &local)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not get local address for ICE local candidate");
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add ICE local host candidate");
        return false;
    }
    bool ok = false;
    ZelIceLocalCandidate *c = nullptr;
    do {
        if (ZelTransportAddressGetAddress(&local) == nullptr) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not get local socket address for ICE local candidate");
            break;
        }
        ZelUint index = 0;
        // The index stands for the local address and goes into foundation and priority. An address
        // met before gets its earlier index, so its components end up with equal foundations.
        ZelIceMultimediaSessionGetHostAddressIndex(&stream->session, &local, &index);
        char foundation[24];
        std::snprintf(foundation, sizeof foundation, "H%lu", static_cast<unsigned long>(index));
        if (!ZelTransportAddressSetFoundation(&local, foundation, impl->allocator)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not set foundation for ICE host candidate");
            break;
        }
        ZelTransportAddressSetPriority(&local, ZelIceCalculateCandidatePriority(ZEL_TRANSPORTADDRESS_TYPE_Host, stream, index,
                                                                                0, componentNum, t->plugIn->IsDatagram(t),
                                                                                tcpType, 0));
        ZelTransportAddressSetType(&local, ZEL_TRANSPORTADDRESS_TYPE_Host);
        // A bound socket's address is usable at once, so AddLocalCandidate counts it as valid and
        // may make it the default immediately.
        ZelTransportAddressSetState(&local, ZEL_TRANSPORTADDRESS_STATE_Valid);
        if (tcpType != nullptr) {
            // An active TCP candidate only connects out: it is advertised with the discard port.
            if (*tcpType == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active) local.address.port = 9;
            // Done before the candidate is added, because AddLocalCandidate copies the address; a
            // later change to local would not reach the candidate.
            ZelTransportAddressSetConnectionMode(&local, *tcpType);
        }
        c = AddLocalCandidate(&local, impl, componentNum, onDefault);
        if (c == nullptr) break;
        // From here the candidate owns the socket and DestroyLocalCandidate destroys it. The
        // caller learns this through socketTaken and must not destroy it too.
        c->host.transportSocket = socket;
        c->host.addressIndex = index;
        *socketTaken = true;
        if (!ConstructCandidateEndpoint(stream, impl, c, t, socket)) break;
        c->constructing = false;
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        // Started last, after the endpoint is in place and the candidate is no longer marked as
        // under construction, since callbacks may arrive from the start on.
        if (!ZelStunEndpointStart(&c->host.endpoint, nullptr, &status)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not start STUN endpoint for ICE host candidate: status code %d",
                          int(status));
            break;
        }
        ok = true;
    } while (false);
    ZelTransportAddressDestruct(&local);
    if (!ok) {
        // Null when the failure came before the candidate was added; the socket then still belongs
        // to the caller.
        if (c != nullptr) RemoveLastLocalCandidate(impl, c);
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add ICE local host candidate");
        return false;
    }
    // Without a TCP type the socket is a datagram one, and only those ask the STUN server. It runs
    // after the host's address index is set, since foundation and priority of the new candidate
    // derive from it.
    if (tcpType == nullptr && !AddLocalServerReflexiveCandidate(stream, impl, c)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add ICE local server reflexive candidate");
        RemoveLastLocalCandidate(impl, c);
        return false;
    }
    AddStaticMappingCandidates(stream, impl, c);
    // Last, so that the candidate is complete when the look-up takes it as callback data. Its
    // outcome does not change the return value.
    StartNat64Discovery(stream, impl, c);
    return true;
}

// A host candidate on a relaying plug-in's socket: its address is known only once the socket has
// started, which a gathering step begins. *socketTaken tells whether the socket now belongs to
// the candidate.
bool AddRelayedLocalHostCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum,
                                  ZelTransport *t, ZelTransportSocket *socket, const ZelTransportAddressConnectionMode *tcpType,
                                  ZelBool onDefault, bool *socketTaken)
{
    *socketTaken = false;
    ZelTransportAddress a;
    if (ZelTransportAddressConstruct(&a, t) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct transport address for pending ICE host candidate");
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add ICE relayed local host candidate");
        return false;
    }
    ZelIceLocalCandidate *c = nullptr;
    // Foundation and priority depend on the relayed address, which does not exist yet. The
    // placeholder text and priority 0 stand until FinishRelayedHostCandidate replaces them.
    bool ok = ZelTransportAddressSetFoundation(&a, "-pending-", impl->allocator);
    if (!ok) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not set foundation for ICE host candidate");
    } else {
        ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_Host);
        ZelTransportAddressSetPriority(&a, 0);
        // Counted as waiting, so the candidate queues for a gathering step in the same way as a
        // server-reflexive one, and gathering cannot complete before it is settled.
        ZelTransportAddressSetState(&a, ZEL_TRANSPORTADDRESS_STATE_Pending);
        if (tcpType != nullptr) ZelTransportAddressSetConnectionMode(&a, *tcpType);
        c = AddLocalCandidate(&a, impl, componentNum, onDefault);
        ok = c != nullptr;
    }
    ZelTransportAddressDestruct(&a);
    if (ok) {
        c->host.transportSocket = socket;
        // StartServerReflexiveCandidate tells by this flag that a waiting host candidate needs its
        // socket started and not a request to the STUN server.
        c->host.relayed = true;
        *socketTaken = true;
        ok = ConstructCandidateEndpoint(stream, impl, c, t, socket);
        if (!ok) RemoveLastLocalCandidate(impl, c);
    }
    if (!ok) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add ICE relayed local host candidate");
        return false;
    }
    c->constructing = false;
    return true;
}

// A gathering step for a waiting relayed host candidate: its socket starts, at once or later
// through the start-complete callback. Session lock held.
void StartRelayedHostCandidate(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c)
{
    ZelBool started = false;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    // Two kinds of success: started is true when the socket was ready at once, and false when the
    // start-complete callback will bring the result.
    if (!ZelStunEndpointStart(&c->host.endpoint, &started, &status)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not start STUN endpoint for ICE relayed host candidate: status code %d",
                      int(status));
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
        return;
    }
    if (started) {
        FinishRelayedHostCandidate(impl, c, true, ZEL_SOCKETSTATUS_Ok);
    } else {
        // Moves the candidate from waiting to in progress, so the next gathering step takes
        // another one while gathering still waits for this one.
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Pending, true);
    }
}

// Returns the first waiting candidate, by component and then by order of addition, or null when
// there is none. Components with a waiting count of zero are skipped without a search.
ZelIceLocalCandidate *FindWaitingLocalCandidate(ZelIceMediaStreamInstanceImpl *impl)
{
    for (ZelSizeT i = 0; i < ZelVector_ZelIceComponentSize(&impl->components); ++i) {
        ZelIceLocalCandidateList *l = &ZelVector_ZelIceComponentAt(&impl->components, i)->localCandidateList;
        if (l->numCandidatesWaiting == 0) continue;
        for (ZelSizeT k = 0; k < ZelVector_ZelIceLocalCandidatePtrSize(&l->candidates); ++k) {
            ZelIceLocalCandidate *c = *ZelVector_ZelIceLocalCandidatePtrAt(&l->candidates, k);
            if (ZelTransportAddressGetState(&c->address) == ZEL_TRANSPORTADDRESS_STATE_Pending && !c->inProgress) return c;
        }
        // Reached when the counter and the candidates' states disagree, which would mean that a
        // state was changed without ChangeLocalCandidateState.
        ZEL_ASSERT_TEXT(false, "waiting candidate counted but not found", __func__, ZEL_MODULE);
    }
    return nullptr;
}

// Sockets for components 1 .. numComponents on one interface, two at a time, each with its host
// candidate. Stops at the first failure.
bool ConstructLocalCandidatesForInterface(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                          const ZelTransportAddress *iface, ZelSizeT ifaceIndex, ZelBool isDefault,
                                          const ZelTransportAddressConnectionMode *tcpType)
{
    ZelTransport *t = iface->transport;
    char text[ZEL_SOCKETADDRESS_MAX_TEXT + 8] = "";
    if (const ZelSocketAddress *sa = ZelTransportAddressGetAddress(iface)) ZelSocketAddressAsStr(sa, text, sizeof text);
    const ZelUint n = impl->numComponents;
    // Components go in pairs so that a plug-in can bind related sockets together. With three
    // components the rounds are 1 and 2 as a pair, then 3 alone.
    for (ZelUint comp = 1; comp <= n; comp += 2) {
        ZelTransportSocket *sockets[2] = {nullptr, nullptr};
        // The second status keeps this initial value when the first socket of a pair fails and the
        // second is not tried, so the two cases differ in the log.
        ZelSocketStatus status[2] = {ZEL_SOCKETSTATUS_Ok, ZelSocketStatus(-1)};
        const bool pair = comp + 1 <= n;
        if (pair) {
            bool bound;
            if (t->plugIn->CreateSocketPair != nullptr) {
                bound = t->plugIn->CreateSocketPair(t, iface, iface, &sockets[0], &sockets[1], &status[0], &status[1]);
            } else {
                sockets[0] = t->plugIn->CreateSocket(t, iface, &status[0]);
                if (sockets[0] != nullptr) {
                    sockets[1] = t->plugIn->CreateSocket(t, iface, &status[1]);
                    if (sockets[1] == nullptr) {
                        // Half a pair is of no use to the caller, so the first socket is given
                        // back. Testing sockets[1] below is then enough for both.
                        t->plugIn->DestroySocket(t, sockets[0]);
                        sockets[0] = nullptr;
                    }
                }
                bound = sockets[1] != nullptr;
            }
            if (!bound) {
                ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE,
                              "ICE media stream %p, instance %zu: could not bind sockets for interface %zu (%s/%s) ICE "
                              "components %zu and %zu: status codes %d / %d",
                              static_cast<void *>(stream), ZelSizeT(impl->index), ifaceIndex, PlugInName(t), text,
                              ZelSizeT(comp), ZelSizeT(comp + 1), int(status[0]), int(status[1]));
                return false;
            }
        } else {
            sockets[0] = t->plugIn->CreateSocket(t, iface, &status[0]);
            if (sockets[0] == nullptr) {
                ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE,
                              "ICE media stream %p, instance %zu: could not bind socket for interface %zu (%s/%s) ICE "
                              "component %zu: status code %d",
                              static_cast<void *>(stream), ZelSizeT(impl->index), ifaceIndex, PlugInName(t), text,
                              ZelSizeT(comp), int(status[0]));
                return false;
            }
        }
        for (int k = 0; k < (pair ? 2 : 1); ++k) {
            // Applied to the socket before the endpoint is built on it, so its first packets
            // already carry the component's precedence.
            ApplyPrecedence(ComponentOf(impl, comp + ZelUint(k)), sockets[k]);
            bool taken = false;
            const bool ok = IsRelaying(t) ? AddRelayedLocalHostCandidate(stream, impl, comp + ZelUint(k), t, sockets[k], tcpType,
                                                                         isDefault, &taken)
                                          : AddLocalHostCandidate(stream, impl, comp + ZelUint(k), t, sockets[k], tcpType, isDefault,
                                                                  &taken);
            if (!ok) {
                // The taken flag keeps the socket from being destroyed twice: a candidate that had
                // taken it has already destroyed it on its way out.
                if (!taken) t->plugIn->DestroySocket(t, sockets[k]);
                // The second socket has no candidate yet when the first one fails, so nobody else
                // would release it.
                if (k == 0 && pair) t->plugIn->DestroySocket(t, sockets[1]);
                return false;
            }
        }
    }
    return true;
}

// Turns one interface into its candidate sets. Datagram transports give one set without a TCP
// type. A TCP interface with a connection mode gives that one; without a mode it gives an active
// and then a passive set.
bool StartInterface(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, const ZelTransportAddress *iface,
                    ZelSizeT ifaceIndex, ZelBool isDefault)
{
    ZelTransport *t = iface->transport;
    if (t->plugIn->IsDatagram(t)) return ConstructLocalCandidatesForInterface(stream, impl, iface, ifaceIndex, isDefault, nullptr);
    if (const ZelTransportAddressConnectionMode *mode = ZelTransportAddressGetConnectionMode(iface)) {
        return ConstructLocalCandidatesForInterface(stream, impl, iface, ifaceIndex, isDefault, mode);
    }
    const ZelTransportAddressConnectionMode active = ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active;
    const ZelTransportAddressConnectionMode passive = ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive;
    // The active set is not marked as being on the default interface, so where the interface is
    // the default the passive candidate becomes the component's default. A failure of the active
    // set leaves the passive one untried.
    return ConstructLocalCandidatesForInterface(stream, impl, iface, ifaceIndex, false, &active) &&
           ConstructLocalCandidatesForInterface(stream, impl, iface, ifaceIndex, isDefault, &passive);
}

} // namespace

namespace zel::icestream {

bool IsRemoteLearned(const ZelIceRemoteCandidate *c)
{
    return (c->flags & ZEL_ICE_REMOTE_LEARNED_FROM_REQUEST) != 0;
}

// Component numbers start at 1 and the vector at 0, so component 1 is element 0. Zero or a number
// beyond the last component is a caller's error and is caught by the assertion; callers with
// outside input check the range first.
ZelIceComponent *ComponentOf(ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum)
{
    ZEL_ASSERT(componentNum != 0 && componentNum <= ZelVector_ZelIceComponentSize(&impl->components), ZEL_MODULE);
    return ZelVector_ZelIceComponentAt(&impl->components, componentNum - 1);
}

// Does nothing when no precedence was set, the socket is null or the plug-in has no such function,
// so callers need not test for these.
void ApplyPrecedence(const ZelIceComponent *comp, ZelTransportSocket *socket)
{
    if (comp->precedenceSet && socket != nullptr && socket->plugIn->SetPrecedence != nullptr) {
        socket->plugIn->SetPrecedence(socket, comp->precedence);
    }
}

void ApplyPrecedence(const ZelIceComponent *comp, ZelStunConnection *connection)
{
    // A STUN connection need not have a transport connection under it, in which case there is
    // nothing to mark.
    ZelTransportConnection *c = connection != nullptr ? connection->connection : nullptr;
    if (comp->precedenceSet && c != nullptr && c->plugIn->SetPrecedence != nullptr) c->plugIn->SetPrecedence(c, comp->precedence);
}

// An address without a type counts as a host candidate.
ZelTransportAddressType TypeOf(const ZelIceLocalCandidate *c)
{
    const ZelTransportAddressType *t = ZelTransportAddressGetType(&c->address);
    return t != nullptr ? *t : ZEL_TRANSPORTADDRESS_TYPE_Host;
}

// A missing priority ranks as 0, the lowest, which loses the comparisons in the default rule.
ZelUint32 PriorityOf(const ZelIceLocalCandidate *c)
{
    const ZelUint32 *p = ZelTransportAddressGetPriority(&c->address);
    return p != nullptr ? *p : 0;
}

// The one way to change a listed candidate's state. It moves the candidate between the list's
// counters along with its state, and CheckGatherProgress judges completion by these counters
// alone. Setting the state directly would leave gathering waiting for ever or ending early.
void ChangeLocalCandidateState(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c,
                               ZelTransportAddressState state, ZelBool inProgress)
{
    const ZelTransportAddressState old = ZelTransportAddressGetState(&c->address);
    // An unchanged state returns early, so repeating a change does not count twice or run the
    // default rule again.
    if (old == state && c->inProgress == inProgress) return;
    ZelIceLocalCandidateList *l = &ComponentOf(impl, c->componentNum)->localCandidateList;
    // The old counter is chosen with the old inProgress flag, so this has to come before both are
    // overwritten. A server-reflexive candidate that gets its answer goes from in progress to
    // valid: one counter falls and the other rises.
    if (ZelUint *from = StateCounter(l, old, c->inProgress)) {
        ZEL_ASSERT(*from > 0, ZEL_MODULE);
        --*from;
    }
    if (ZelUint *to = StateCounter(l, state, inProgress)) ++*to;
    ZelTransportAddressSetState(&c->address, state);
    c->inProgress = inProgress;
    // Runs after the state is stored, because the rule itself tests that the candidate is Valid.
    if (state == ZEL_TRANSPORTADDRESS_STATE_Valid) ApplyDefaultCandidateRule(impl, c);
}

// Takes the candidate apart in the order of dependence: what can call back with the candidate as
// data goes first, then the endpoint, then the socket under it, and the memory last. The caller
// has already taken it out of its list. If it is server-reflexive and holds a connection, its base
// must still exist.
void DestroyLocalCandidate(ZelIceLocalCandidate *c, ZelAllocator *allocator)
{
    if (c->host.nat64Request != nullptr) {
        ZelHostRequestCancel(c->host.nat64Request, nullptr); // no callback runs after it
        ZelHostRequestDestroy(c->host.nat64Request);
    }
    if (c->srflx.stunServerConnection != nullptr) {
        // The connection was opened on the base's endpoint, so it has to be closed there.
        ZelStunEndpointCloseConnection(&c->srflx.base->host.endpoint, c->srflx.stunServerConnection);
    }
    // Called without a test, also for host candidates whose record is still zeroed from
    // AddLocalCandidate.
    EndRequest(&c->srflx.requestInfo);
    if (c->srflx.haveKeepaliveTimer) ZelTimerDestruct(&c->srflx.keepaliveTimer);
    if (c->host.haveEndpoint) {
        // The endpoint uses the socket, so it is stopped and destructed before the socket is
        // destroyed below.
        ZelStunEndpointStop(&c->host.endpoint);
        ZelStunEndpointDestruct(&c->host.endpoint);
    }
    if (c->host.transportSocket != nullptr) {
        // Destroying a socket waits for its callbacks; one that takes long holds up whoever closes.
        ZelTransport *t = c->address.transport;
        // A monotonic clock, so that setting the system time does not distort the measured wait.
        // The division by 1e6 turns nanoseconds into milliseconds.
        const ZelTime start = ZelTimeGetCurrentMonotonicTime();
        t->plugIn->DestroySocket(t, c->host.transportSocket);
        const double ms = double(ZelTimeGetCurrentMonotonicTime() - start) / 1e6;
        const ZelString *f = ZelTransportAddressGetFoundation(&c->address);
        const char *name = t->plugIn->GetName != nullptr ? t->plugIn->GetName(t) : "";
        // The wait is for the socket thread to finish the callback it runs: at a hang-up that
        // thread is closing the call's other sockets too (both ends, when they share a
        // process), so tens of milliseconds are its queue, not a fault. Only a callback that
        // holds the socket a second or more says something is stuck.
        if (ms >= 1000.0) {
            ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Destruct of %s ICE host socket %s on %s took %f ms", name,
                            f != nullptr ? ZelStringCStr(f) : "[no foundation]", AddressText(c).c_str(), ms);
        } else if (ms > 10.0) {
            ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE, "Destruct of %s ICE host socket %s on %s took %f ms", name,
                         f != nullptr ? ZelStringCStr(f) : "[no foundation]", AddressText(c).c_str(), ms);
        } else {
            ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "Destruct of %s ICE host socket %s on %s took %f ms", name,
                          f != nullptr ? ZelStringCStr(f) : "[no foundation]", AddressText(c).c_str(), ms);
        }
    }
    ZelVector_ZelIpAddressPrefixDestruct(&c->host.nat64Prefixes);
    ZelTransportAddressDestruct(&c->address);
    ZelWeakPtr_ZelIceMediaStreamInstanceImplDestruct(&c->instance);
    ZelAllocatorDeallocate(allocator, c, sizeof *c);
}

void DestroyRemoteCandidate(ZelIceRemoteCandidate *c, ZelAllocator *allocator)
{
    ZelTransportAddressDestruct(&c->address);
    ZelWeakPtr_ZelIceMediaStreamInstanceImplDestruct(&c->instance);
    ZelAllocatorDeallocate(allocator, c, sizeof *c);
}

// Copies the address into a new candidate, appends it to the component's list and counts it by its
// state. The list owns the result. Null means that nothing was added and the caller's address is
// untouched. A candidate added as Valid may be the component's default on return.
ZelIceLocalCandidate *AddLocalCandidate(const ZelTransportAddress *address, ZelIceMediaStreamInstanceImpl *impl,
                                        ZelUint componentNum, ZelBool onDefaultInterface)
{
    ZelIceLocalCandidateList *l = &ComponentOf(impl, componentNum)->localCandidateList;
    auto *c = static_cast<ZelIceLocalCandidate *>(ZelAllocatorAllocate(impl->allocator, sizeof(ZelIceLocalCandidate)));
    if (c == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not insert ICE host candidate into candidate list");
        return nullptr;
    }
    // Zeroing matters: the null pointers and false flags tell DestroyLocalCandidate which parts
    // were never built.
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    if (ZelTransportAddressConstructCopy(&c->address, address) == nullptr) {
        ZelAllocatorDeallocate(impl->allocator, c, sizeof *c);
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct ICE local candidate");
        return nullptr;
    }
    // The copied flag may stem from the interface address. Whether the candidate is the default is
    // decided by ApplyDefaultCandidateRule below.
    ZelTransportAddressSetDefault(&c->address, false);
    if (!ZelVector_ZelIceLocalCandidatePtrPushBack(&l->candidates, &c)) {
        ZelTransportAddressDestruct(&c->address);
        ZelAllocatorDeallocate(impl->allocator, c, sizeof *c);
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not insert ICE host candidate into candidate list");
        return nullptr;
    }
    // A weak reference, so a candidate does not keep alive the instance that owns it.
    ZelWeakPtr_ZelIceMediaStreamInstanceImplConstructCopy(&c->instance, &impl->weakSelf);
    ZelVector_ZelIpAddressPrefixConstruct(&c->host.nat64Prefixes, impl->allocator);
    c->componentNum = componentNum;
    // Stays set until the caller has filled in the fields for its kind of candidate and clears it.
    c->constructing = true;
    c->onDefaultInterface = onDefaultInterface;
    // Marks the index as not assigned yet; ZelIceMediaStreamFindAddressIndex passes over such
    // candidates.
    c->host.addressIndex = ~ZelUint(0);
    ++l->numCandidates;
    // The zeroed inProgress flag and the false given here agree, so the first state change will
    // find the same counter to take down.
    if (ZelUint *n = StateCounter(l, ZelTransportAddressGetState(&c->address), false)) ++*n;
    ApplyDefaultCandidateRule(impl, c);
    return c;
}

const char *PlugInName(ZelTransport *t)
{
    return t->plugIn->GetName != nullptr ? t->plugIn->GetName(t) : "";
}

// Settles a relayed host candidate once its socket has started or failed, be it at once from
// StartRelayedHostCandidate or later. On success the placeholders give way to the real address,
// index, foundation and priority before the state turns Valid. Each failure ends in Invalid, so
// gathering does not wait for it.
void FinishRelayedHostCandidate(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c, bool success, ZelSocketStatus status)
{
    ZelIceMediaStream *stream = impl->stream;
    ZelTransport *t = c->address.transport;
    if (!success) {
        ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE, "ICE stream %p instance %zu: relayed %s host candidate failed: status %d",
                     static_cast<void *>(stream), ZelSizeT(impl->index), PlugInName(t), int(status));
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
        ZelTransportAddressSetFoundation(&c->address, "-failed-", impl->allocator); // the old text stays when this fails
        return;
    }
    ZelTransportSocket *socket = c->host.transportSocket;
    ZelTransportAddress local;
    if (!socket->plugIn->GetLocalAddress(socket, &local)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not get local address for relayed ICE host candidate");
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
        return;
    }
    bool ok = false;
    do {
        const ZelSocketAddress *relayed = ZelTransportAddressGetAddress(&local);
        if (relayed == nullptr) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not get local socket address for relayed ICE host candidate");
            break;
        }
        ZelSocketAddress sa = *relayed;
        const ZelTransportAddressConnectionMode *mode = TcpTypeOf(&c->address);
        // As with an ordinary active TCP candidate, the advertised port is 9, since nobody can
        // connect to it.
        if (mode != nullptr && *mode == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active) sa.port = 9;
        ZelTransportAddressSetAddress(&c->address, &sa);
        ZelUint index = 0;
        ZelIceMultimediaSessionGetHostAddressIndex(&stream->session, &c->address, &index);
        c->host.addressIndex = index;
        char foundation[24];
        std::snprintf(foundation, sizeof foundation, "H%lu", static_cast<unsigned long>(index));
        if (!ZelTransportAddressSetFoundation(&c->address, foundation, impl->allocator)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not update local candidate address for ICE local candidate");
            break;
        }
        // The priority is that of a relayed candidate although the stored type remains Host. For
        // datagram component 1 with index 0 it is 16777215, far below the 2130706431 of a real
        // host candidate, so the default rule prefers the latter unless the default interface
        // decides otherwise.
        ZelTransportAddressSetPriority(&c->address, ZelIceCalculateCandidatePriority(ZEL_TRANSPORTADDRESS_TYPE_Relayed, stream, index,
                                                                                     0, c->componentNum, t->plugIn->IsDatagram(t),
                                                                                     mode, 0));
        ok = true;
    } while (false);
    ZelTransportAddressDestruct(&local);
    if (!ok) {
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
        return;
    }
    // Only now, because turning Valid runs the default rule, which reads the priority set above.
    ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Valid, false);
    if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
        // Checking may have begun while the relay was still starting; the pairs with this
        // candidate are then added late.
        ConstructCheckListForLocalCandidate(stream, impl, c, false);
    }
}

// One gathering step: it takes a single waiting candidate and gets it going. Despite the name, a
// relayed host candidate may be the one, and then its socket is started. For a server-reflexive
// candidate a binding request goes to the STUN server through the base's endpoint. With nothing
// waiting it returns without effect.
void StartServerReflexiveCandidate(ZelIceMediaStreamInstanceImpl *impl)
{
    ZelIceLocalCandidate *c = FindWaitingLocalCandidate(impl);
    if (c != nullptr && TypeOf(c) == ZEL_TRANSPORTADDRESS_TYPE_Host && c->host.relayed) {
        StartRelayedHostCandidate(impl, c);
        return;
    }
    if (c == nullptr || TypeOf(c) != ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive) return;
    ZelIceLocalCandidate *base = c->srflx.base;
    const ZelSocketAddress *baseAddress = ZelTransportAddressGetAddress(&base->address);
    const ZelSocketAddress *server = nullptr;
    if (baseAddress->ip.family == ZEL_IPADDRESSFAMILY_IPV6) {
        // AddLocalServerReflexiveCandidate creates a candidate only where a server of the base's
        // family exists, so a missing server here means broken state.
        ZEL_ASSERT(impl->haveV6StunServer, ZEL_MODULE);
        server = &impl->stunServerV6;
    } else {
        ZEL_ASSERT(baseAddress->ip.family == ZEL_IPADDRESSFAMILY_IPV4, ZEL_MODULE);
        ZEL_ASSERT(impl->haveV4StunServer, ZEL_MODULE);
        server = &impl->stunServerV4;
    }
    ZelTransportAddress to;
    if (ZelTransportAddressConstructFromSocketAddress(&to, base->address.transport, server) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct transport address for STUN server");
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
        return;
    }
    ZelInt connectState = 0;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    c->srflx.stunServerConnection =
        ZelStunEndpointOpenConnection(&base->host.endpoint, &to, nullptr, nullptr, &connectState, &status);
    ZelTransportAddressDestruct(&to);
    if (c->srflx.stunServerConnection == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not open connection to STUN server: status code %d", int(status));
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
        return;
    }
    // Set before the request goes out, so that the request too is sent with the component's
    // precedence.
    ApplyPrecedence(ComponentOf(impl, c->componentNum), c->srflx.stunServerConnection);
    ZelStunMessage request;
    ZelStunEndpointRequestStatus sent = ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent;
    bool ok = false;
    if (ZelIceBuildBindingRequest(&request, nullptr, 0, nullptr, 0, 0, false, false, false, false, 0, impl->allocator) != nullptr) {
        // The record is filled before sending, because the answer may arrive on another thread
        // before the send call has returned.
        BeginRequest(&c->srflx.requestInfo, ZEL_ICE_STUN_BindingRequest, &request);
        c->srflx.requestInfo.cand = c;
        ok = ZelStunEndpointSendRequest(&base->host.endpoint, &request, c->srflx.stunServerConnection, nullptr, 0, false,
                                        &c->srflx.requestInfo, &sent);
        ZelStunMessageDestruct(&request);
    }
    if (!ok) {
        // Also reached when the message could not be built, in which case sent still says NotSent
        // and the error branch logs it.
        EndRequest(&c->srflx.requestInfo);
        if (sent == ZEL_STUNENDPOINT_REQUESTSTATUS_SendFailed) {
            ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE, "Could not send binding request to STUN server: network error");
        } else {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not send binding request to STUN server: status %d", int(sent));
        }
        c->srflx.connectionClosed = true;
        // A failed send settles the candidate, which leaves the waiting counter. Left waiting, it
        // would be picked again by each following step.
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
        return;
    }
    // The answer or the failure callback finishes it from here. Both assert that the candidate is
    // Pending and in progress, unless it was closed or given up meanwhile.
    ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Pending, true);
}

// Adds up the counters of the components, ends gathering when nothing is waiting, in progress or
// resolving, and reports to the application. Success needs at least one Valid candidate in each
// component: with two components, one of them without any, gathering completes without success.
// The result tells whether this call completed it.
bool CheckGatherProgress(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance, bool initial)
{
    ZelIceMediaStreamInstanceImpl *impl = Impl(instance);
    ZelIceMediaStreamAddressGatheringProgressCallback callback = nullptr;
    void *data = nullptr;
    bool complete = true, success = true, haveWaiting = false;
    {
        SessionLock lock(stream);
        // After completion the state is no longer InProgress, so a late call neither reports again
        // nor touches the timer.
        if (impl->addressGatheringState != ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) return false;
        ZelSizeT waiting = 0, inProgress = 0, resolving = 0, valid = 0, total = 0;
        for (ZelUint i = 1; i <= impl->numComponents; ++i) {
            const ZelIceLocalCandidateList *l = &ComponentOf(impl, i)->localCandidateList;
            waiting += l->numCandidatesWaiting;
            inProgress += l->numCandidatesInProgress;
            resolving += l->numCandidatesResolving;
            valid += l->numCandidatesValid;
            total += l->numCandidates;
            if (l->numCandidatesWaiting + l->numCandidatesInProgress + l->numCandidatesResolving != 0) complete = false;
            if (l->numCandidatesValid == 0) success = false;
            if (l->numCandidatesWaiting != 0) haveWaiting = true;
        }
        // Callback and data are copied under the lock and used after it is released, so the
        // application can call back into the stream from its callback.
        callback = impl->addressGatheringProgressCallback;
        data = impl->addressGatheringProgressData;
        if (complete) {
            ZEL_ASSERT(!haveWaiting, ZEL_MODULE);
            // Cleared with completion, so the application hears of the end once.
            impl->addressGatheringProgressCallback = nullptr;
            impl->addressGatheringProgressData = nullptr;
            impl->addressGatheringState = ZEL_ICEMEDIASTREAM_PHASESTATE_Complete;
        }
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "Address gathering for ICE stream %p instance %zu %s%s: %zu candidates waiting, %zu in progress, "
                      "%zu resolving, %zu valid, %zu total",
                      static_cast<void *>(stream), ZelSizeT(impl->index), complete ? "complete" : "incomplete",
                      success ? " (success)" : "", waiting, inProgress, resolving, valid, total);
    }
    // The timer for further steps is wanted while candidates wait for their turn. Those in
    // progress or resolving are finished by their own callbacks and need no step.
    ZelIceMultimediaSessionSetWantAddressGatheringTimer(&stream->session, stream, haveWaiting);
    // The initial check comes from ZelIceMediaStreamStartAddressGathering, which hands the result
    // to its caller; the callback is left out for it.
    if (!initial && callback != nullptr) callback(stream, complete, success, instance, data);
    return complete;
}

// Marks the candidates closed and moves them to the closed list, without stopping or freeing
// anything. DestroyClosedInstanceState does that later, recognising them by BadState.
void CloseLocalCandidates(ZelIceMediaStreamInstanceImpl *impl)
{
    for (ZelSizeT i = 0; i < ZelVector_ZelIceComponentSize(&impl->components); ++i) {
        ZelIceLocalCandidateList *l = &ZelVector_ZelIceComponentAt(&impl->components, i)->localCandidateList;
        for (ZelSizeT k = 0; k < ZelVector_ZelIceLocalCandidatePtrSize(&l->candidates);) {
            ZelIceLocalCandidate *c = *ZelVector_ZelIceLocalCandidatePtrAt(&l->candidates, k);
            // Takes the candidate out of the valid, waiting or in-progress counter before it
            // leaves the list.
            ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_BadState, false);
            if (!ZelVector_ZelIceLocalCandidatePtrPushBack(&l->closedCandidates, &c)) {
                ++k; // no room in the closed list: closed where it stands, ended with the closed ones
                continue;
            }
            // The next candidate slides into place k, so k is not advanced here. Adding to the
            // closed list came first, so the candidate is in at least one list at each moment.
            ZelVector_ZelIceLocalCandidatePtrErase(&l->candidates, ZelVector_ZelIceLocalCandidatePtrAt(&l->candidates, k));
            --l->numCandidates;
        }
        l->defaultCandidate = nullptr;
    }
}

void ReleaseFailedConnections(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl)
{
    // Connections are gathered under the session lock and closed after it, so the endpoint calls
    // do not run with the lock held.
    std::vector<std::pair<ZelStunEndpoint *, ZelStunConnection *>> closing;
    {
        SessionLock lock(stream);
        for (ZelSizeT i = 0; i < ZelVector_ZelIceComponentSize(&impl->components); ++i) {
            const ZelVector_ZelIceCandidatePairPtr *v = &ZelVector_ZelIceComponentAt(&impl->components, i)->checkList.checks;
            for (ZelSizeT k = 0; k < ZelVector_ZelIceCandidatePairPtrSize(v); ++k) {
                ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(v, k);
                if (!HoldsFailedConnection(p)) continue;
                closing.emplace_back(&p->localCandidate->host.endpoint, p->remotePeerConnection);
                // Clearing the pointer under the lock passes the connection to this function;
                // nobody else can find it there and close it twice.
                p->remotePeerConnection = nullptr;
            }
        }
    }
    for (const auto &[endpoint, connection] : closing) ZelStunEndpointCloseConnection(endpoint, connection);
}

// Ends closed candidates and pairs in two rounds. The first stops endpoints, requests, timers and
// connections, component by component; the second destroys the candidates that hold an endpoint or
// a socket. In both, the work is chosen under the session lock and done without it, since stopping
// and destroying may wait for callbacks.
void DestroyClosedInstanceState(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl)
{
    struct Stop {
        ZelStunEndpoint *endpoint;   // used only for a request or a connection
        ZelDataBuffer transactionId; // a request to stop, when not empty
        ZelStunConnection *connection; // a connection to close, or NULL
        ZelTimer *timer;               // a keepalive timer to stop, or NULL
    };
    const auto closed = [](const ZelIceCandidatePair *p) { return p->state == ZEL_ICE_CHECK_InvalidState; };
    for (ZelSizeT i = 0;; ++i) {
        std::vector<ZelStunEndpoint *> endpoints;
        std::vector<Stop> stops;
        {
            SessionLock lock(stream);
            if (i >= ZelVector_ZelIceComponentSize(&impl->components)) break;
            ZelIceComponent *comp = ZelVector_ZelIceComponentAt(&impl->components, i);
            // Both lists are searched, because CloseLocalCandidates leaves a candidate in the open
            // list when the closed one has no room.
            for (const ZelVector_ZelIceLocalCandidatePtr *v : {&comp->localCandidateList.closedCandidates, &comp->localCandidateList.candidates})
            for (ZelSizeT k = 0; k < ZelVector_ZelIceLocalCandidatePtrSize(v); ++k) {
                ZelIceLocalCandidate *c = *ZelVector_ZelIceLocalCandidatePtrAt(v, k);
                if (ZelTransportAddressGetState(&c->address) != ZEL_TRANSPORTADDRESS_STATE_BadState) continue;
                if (c->host.haveEndpoint) endpoints.push_back(&c->host.endpoint);
                // Candidates without a base have no request, server connection or keepalive timer
                // of their own to stop.
                if (c->srflx.base == nullptr) continue;
                Stop stop{nullptr, {}, c->srflx.stunServerConnection, c->srflx.haveKeepaliveTimer ? &c->srflx.keepaliveTimer : nullptr};
                c->srflx.doingKeepAlive = false;
                // Moves the transaction id out of the record, so the stop below has it although
                // the record is already empty. The copy kept in stops is the one destructed there.
                TakeRequest(&c->srflx.requestInfo, &stop.transactionId);
                if (stop.transactionId.impl != nullptr || stop.connection != nullptr) stop.endpoint = &c->srflx.base->host.endpoint;
                // With the pointer gone, a later DestroyLocalCandidate does not reach for the
                // endpoint of a base that may have been destroyed before it.
                c->srflx.stunServerConnection = nullptr;
                c->srflx.connectionClosed = true;
                if (stop.transactionId.impl != nullptr || stop.connection != nullptr || stop.timer != nullptr) stops.push_back(stop);
            }
            for (const ZelVector_ZelIceCandidatePairPtr *pairs : {&comp->checkList.closedChecks, &comp->checkList.checks}) {
                for (ZelSizeT k = 0; k < ZelVector_ZelIceCandidatePairPtrSize(pairs); ++k) {
                    ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(pairs, k);
                    if (!closed(p)) continue;
                    Stop stop{nullptr, {}, p->remotePeerConnection, &p->keepaliveTimer};
                    TakeRequest(&p->requestInfo, &stop.transactionId);
                    if (stop.transactionId.impl != nullptr || stop.connection != nullptr) stop.endpoint = &p->localCandidate->host.endpoint;
                    p->remotePeerConnection = nullptr;
                    p->connectionType = ZEL_ICE_CONNECTION_ClosedConnection;
                    p->inUse = false;
                    // Pushed without a test, unlike the candidates above, because a pair has its
                    // keepalive timer to stop in each case.
                    stops.push_back(stop);
                }
            }
        }
        // The endpoints are stopped before the single requests and connections on them are ended.
        for (ZelStunEndpoint *ep : endpoints) ZelStunEndpointStop(ep);
        for (Stop &stop : stops) {
            if (stop.timer != nullptr) ZelTimerStop(stop.timer);
            if (stop.transactionId.impl != nullptr) {
                ZelStunEndpointStopRequest(stop.endpoint, &stop.transactionId); // its record holds no request any more
                ZelDataBufferDestruct(&stop.transactionId);
            }
            if (stop.connection != nullptr) ZelStunEndpointCloseConnection(stop.endpoint, stop.connection);
        }
    }
    for (ZelSizeT i = 0;; ++i) {
        ZelIceLocalCandidate *c = nullptr;
        {
            SessionLock lock(stream);
            if (i >= ZelVector_ZelIceComponentSize(&impl->components)) return;
            ZelIceLocalCandidateList *l = &ZelVector_ZelIceComponentAt(&impl->components, i)->localCandidateList;
            for (ZelVector_ZelIceLocalCandidatePtr *v : {&l->closedCandidates, &l->candidates}) {
                // Last first: a server-reflexive candidate leans on its base.
                for (ZelSizeT k = ZelVector_ZelIceLocalCandidatePtrSize(v); k-- > 0 && c == nullptr;) {
                    ZelIceLocalCandidate *x = *ZelVector_ZelIceLocalCandidatePtrAt(v, k);
                    // Server-reflexive and static-mapping candidates have neither endpoint nor
                    // socket, so they stay in the list. Open candidates are left alone too.
                    if (ZelTransportAddressGetState(&x->address) != ZEL_TRANSPORTADDRESS_STATE_BadState ||
                        (!x->host.haveEndpoint && x->host.transportSocket == nullptr)) {
                        continue;
                    }
                    c = x;
                    // Taken out of the list under the lock, so that no other thread can find the
                    // candidate while it is destroyed after the lock is released.
                    ZelVector_ZelIceLocalCandidatePtrErase(v, ZelVector_ZelIceLocalCandidatePtrAt(v, k));
                    if (v == &l->candidates) --l->numCandidates;
                }
            }
        }
        if (c != nullptr) {
            DestroyLocalCandidate(c, impl->allocator);
            // The loop's increment undoes this, so the component is searched until nothing is
            // found. For component 0 the unsigned index wraps to its largest value and back to 0,
            // which is well defined.
            --i; // the same component again
        }
    }
}

// The STUN server's answer to a server-reflexive candidate's request. Session lock held.

void BindingRequestResponseReceived(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c, const ZelStunMessage *msg)
{
    EndRequest(&c->srflx.requestInfo);
    const ZelTransportAddressState now = ZelTransportAddressGetState(&c->address);
    // The request was ended above in either case, and a settled candidate keeps its state.
    if (now == ZEL_TRANSPORTADDRESS_STATE_Invalid || now == ZEL_TRANSPORTADDRESS_STATE_BadState) return; // given up, or closed
    ZEL_ASSERT(now == ZEL_TRANSPORTADDRESS_STATE_Pending && c->inProgress, ZEL_MODULE);
    ZelSocketAddress mapped;
    // Invalid is the starting point, so an answer without a usable mapped address ends the
    // candidate.
    ZelTransportAddressState state = ZEL_TRANSPORTADDRESS_STATE_Invalid;
    if (ZelIceParseBindingResponse(msg, &mapped)) {
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "STUN binding request successful");
        ZelTransportAddressSetAddress(&c->address, &mapped);
        const ZelSocketAddress *base = ZelTransportAddressGetAddress(&c->srflx.base->address);
        ZelIceLocalCandidate *same = FindLocalCandidate(c->address.transport, impl, &mapped, c->componentNum);
        // Address and port both count: a base on port 5000 that the server sees on port 6000 is
        // not a duplicate, even with the same address.
        if (base->ip.family == mapped.ip.family && ZelSocketAddressEqual(base, &mapped)) {
            state = ZEL_TRANSPORTADDRESS_STATE_Duplicate; // no NAT between us and the server
        } else if (same != nullptr && PriorityOf(same) >= PriorityOf(c)) {
            // The mapped address is already offered by a candidate of at least the same priority,
            // so a second one would add pairs without adding a path.
            state = ZEL_TRANSPORTADDRESS_STATE_Duplicate;
        } else {
            state = ZEL_TRANSPORTADDRESS_STATE_Valid;
        }
    }
    const std::string text = AddressText(c);
    if (state == ZEL_TRANSPORTADDRESS_STATE_Valid) {
        // The mapping at the server is kept alive from now on.
        ZelIceMultimediaSessionImpl *session = ZelIceMultimediaSessionGetImpl(&impl->stream->session);
        // The flag records that the timer exists, for DestroyLocalCandidate to destruct it;
        // doingKeepAlive records whether it runs.
        if (!c->srflx.haveKeepaliveTimer) {
            ZelTimerConstruct(&c->srflx.keepaliveTimer, StunKeepaliveExpiry, c, session->timerManager);
            c->srflx.haveKeepaliveTimer = true;
        }
        c->srflx.doingKeepAlive = ZelTimerStart(&c->srflx.keepaliveTimer, session->keepaliveInterval);
        // Without the keepalive the mapping could expire unnoticed, so a candidate whose timer
        // cannot start is not offered.
        if (!c->srflx.doingKeepAlive) state = ZEL_TRANSPORTADDRESS_STATE_Invalid;
    }
    // One change for the three outcomes. It takes the candidate out of progress, which lets
    // CheckGatherProgress complete, and on Valid it may make it the component's default.
    ChangeLocalCandidateState(impl, c, state, false);
    if (state == ZEL_TRANSPORTADDRESS_STATE_Valid) {
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "ICE binding request for candidate %s of component %lu of stream %p, instance %zu successful",
                      text.c_str(), static_cast<unsigned long>(c->componentNum), static_cast<void *>(impl->stream),
                      ZelSizeT(impl->index));
        return;
    }
    c->srflx.connectionClosed = true;
    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "ICE binding request for candidate %s of component %lu of stream %p, instance %zu failed",
                  text.c_str(), static_cast<unsigned long>(c->componentNum), static_cast<void *>(impl->stream),
                  ZelSizeT(impl->index));
}

// The counterpart to BindingRequestResponseReceived for a request that ended without an answer.
// The candidate becomes Invalid, which frees gathering from waiting for it; one that was closed
// meanwhile keeps BadState, by which DestroyClosedInstanceState finds it.
void BindingRequestFailed(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c, ZelStunEndpointRequestStatus status)
{
    const ZelTransportAddressState state = ZelTransportAddressGetState(&c->address);
    ZEL_ASSERT((state == ZEL_TRANSPORTADDRESS_STATE_Pending && c->inProgress) ||
                   state == ZEL_TRANSPORTADDRESS_STATE_BadState, // closed: its request may end any way meanwhile
               ZEL_MODULE);
    EndRequest(&c->srflx.requestInfo);
    if (state != ZEL_TRANSPORTADDRESS_STATE_BadState) ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
    c->srflx.connectionClosed = true;
    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "ICE binding request for candidate %s of component %lu of stream %p, instance %zu %s",
                  AddressText(c).c_str(), static_cast<unsigned long>(c->componentNum), static_cast<void *>(impl->stream),
                  ZelSizeT(impl->index), status == ZEL_STUNENDPOINT_REQUESTSTATUS_Stopped ? "stopped" : "failed");
}

} // namespace zel::icestream

extern "C" {

// Packs the ranking into one number whose higher bits decide first. Datagram host, component 1,
// indexes 0: type 126, transport 15, direction 7, sub-index 7, address 63 and component 255 give
// 2130706431. The asserted ranges keep each part within its own bits.
ZelUint32 ZelIceCalculateCandidatePriority(ZelTransportAddressType type, const ZelIceMediaStream *stream,
                                           ZelUint addressIndex, ZelUint subIndex, ZelUint componentNum,
                                           ZelBool isDatagram, const ZelTransportAddressConnectionMode *tcpType,
                                           ZelInt adjustment)
{
    ZEL_ASSERT(componentNum != 0, ZEL_MODULE);
    ZEL_ASSERT(componentNum <= 256, ZEL_MODULE);
    ZEL_ASSERT(addressIndex <= 63, ZEL_MODULE);
    ZEL_ASSERT(subIndex <= 7, ZEL_MODULE);
    ZelInt t = 0;
    switch (type) {
    case ZEL_TRANSPORTADDRESS_TYPE_Host: t = 126; break;
    case ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive: t = 100; break;
    case ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive: t = 110; break;
    case ZEL_TRANSPORTADDRESS_TYPE_Relayed: t = 0; break;
    default: ZEL_ASSERT_TEXT(false, "candidate type", __func__, ZEL_MODULE);
    }
    t += adjustment;
    // Keeps the type within its seven bits after the adjustment; a relayed candidate with -10
    // stays at 0 and does not wrap into a huge value.
    t = t < 0 ? 0 : (t > 127 ? 127 : t);
    const ZelUint32 e = isDatagram ? 15 : 6;
    ZelUint32 f = 7;
    if (!isDatagram && tcpType != nullptr) {
        switch (*tcpType) {
        case ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active: f = 5; break;
        case ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive: f = 2; break;
        case ZEL_TRANSPORTADDRESS_CONNECTIONMODE_SimultaneousOpen: f = 7; break;
        default: ZEL_ASSERT_TEXT(false, "TCP candidate type", __func__, ZEL_MODULE);
        }
    }
    // Low numbers rank high, so indexes and component are subtracted: address index 0 gives 63 and
    // index 1 gives 62. Component 1 gives 255 and component 256 gives 0.
    const ZelUint32 a = 63 - addressIndex;
    const ZelUint32 b = 7 - subIndex;
    const ZelUint32 c = 256 - componentNum;
    const ZelBool indexFirst = ZelIceMultimediaSessionGetImpl(&stream->session)->addressIndexFirst;
    // Here the local address outranks the type, so a server-reflexive candidate of address 0 comes
    // before a host candidate of address 1. The largest datagram host value is 2147221503, still
    // below two to the power of 31.
    if (indexFirst) return (a << 25) + (ZelUint32(t) << 18) + (e << 14) + (f << 11) + (b << 8) + c;
    return (ZelUint32(t) << 24) + (e << 20) + (f << 17) + (b << 14) + (a << 8) + c;
}

// The smaller priority fills the upper half, so a pair ranks by its weaker side, and the last term
// breaks the tie between mirrored pairs. For 2 and 1 the result is 4294967296 + 4 + 1 =
// 4294967301; for 1 and 2 it is 4294967300. Both agents compute the same value when they agree on
// the roles.
ZelUint64 ZelIceCalcPairPriority(ZelUint32 controlling, ZelUint32 controlled)
{
    const ZelUint64 g = controlling;
    // Widened to 64 bits before the arithmetic, since doubling a 32-bit priority could overflow.
    const ZelUint64 d = controlled;
    return (ZelUint64(1) << 32) * (g < d ? g : d) + 2 * (g > d ? g : d) + (g > d ? 1 : 0);
}

ZelString *ZelIceFormatHostFoundation(ZelString *x, ZelUint addressIndex)
{
    return ZelStringAssignFormatted(x, "H%lu", static_cast<unsigned long>(addressIndex));
}

ZelString *ZelIceFormatServerReflexiveFoundation(ZelString *x, ZelUint addressIndex)
{
    return ZelStringAssignFormatted(x, "S%lu", static_cast<unsigned long>(addressIndex));
}

// The first mapping has no suffix and later ones count from 2: for address index 3, mapping 0
// gives "St3" and mapping 1 gives "St3-2". The letters keep these foundations apart from "S3" of
// the STUN server's candidate.
ZelString *ZelIceFormatStaticMappingFoundation(ZelString *x, ZelUint addressIndex, ZelUint mapping)
{
    if (mapping == 0) return ZelStringAssignFormatted(x, "St%lu", static_cast<unsigned long>(addressIndex));
    return ZelStringAssignFormatted(x, "St%lu-%lu", static_cast<unsigned long>(addressIndex),
                                    static_cast<unsigned long>(mapping + 1));
}

// Builds the candidates on the stream's interfaces and takes the first gathering step. A null
// instance means the stream's present one, while an empty handle asks for a restart and receives
// the new instance. One working interface is enough for success. When gathering ends within the
// call, complete says so and the progress callback is not used.
ZelBool ZelIceMediaStreamStartAddressGathering(ZelIceMediaStream *stream, ZelIceMediaStreamInstance *instance,
                                               ZelIceMediaStreamAddressGatheringProgressCallback callback,
                                               void *data, ZelBool *complete)
{
    if (complete != nullptr) *complete = false;
    ZelIceMediaStreamInstance chosen;
    ZelBool result = false;
    Restart restart;
    {
        SessionLock lock(stream);
        if (instance != nullptr && ZelSharedPtrIsEmpty(instance)) {
            if (!RestartActiveInstance(stream, &restart)) return false;
            ZelSharedPtrAssign(instance, &stream->activeInstance);
        }
        ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
        if (impl == nullptr) return false;
        // An instance gathers once; gathering anew takes a restart.
        if (impl->addressGatheringState != ZEL_ICEMEDIASTREAM_PHASESTATE_Startup) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Start address gathering called when instance not in startup state");
            return false;
        }
        // Without any word from the remote side this side goes first, and so takes the controlling
        // role.
        if (!impl->gotRemoteIceState) impl->controlling = true;
        ZelIceMultimediaSessionImpl *session = ZelIceMultimediaSessionGetImpl(&stream->session);
        // Copied before the interfaces are started, because the endpoints take the password from
        // the instance.
        if (ZelStringAssign(&impl->localUfrag, &session->localUfrag) == nullptr ||
            ZelStringAssign(&impl->localPassword, &session->localPassword) == nullptr) {
            return false;
        }
        impl->tieBreaker = session->tieBreaker;
        ZEL_ASSERT(impl->addressGatheringProgressCallback == nullptr, ZEL_MODULE);
        impl->addressGatheringProgressCallback = callback;
        impl->addressGatheringProgressData = data;
        bool defaultTaken = false;
        for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(&stream->interfaces); ++i) {
            const ZelTransportAddress *iface = ZelVector_ZelTransportAddressAt(&stream->interfaces, i);
            // Only the first interface marked as default counts, so two marked ones do not
            // compete.
            const bool isDefault = !defaultTaken && ZelTransportAddressIsDefault(iface);
            defaultTaken = defaultTaken || isDefault;
            if (StartInterface(stream, impl, iface, i, isDefault)) result = true;
        }
        if (result) {
            // Set before the first step and before CheckGatherProgress, which returns at once in
            // another state.
            impl->addressGatheringState = ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
            StartServerReflexiveCandidate(impl);
        } else {
            // Nothing was started, so the callback is dropped and the state stays at Startup.
            impl->addressGatheringProgressCallback = nullptr;
            impl->addressGatheringProgressData = nullptr;
        }
        const ZelIceMediaStreamInstance *handle = &stream->activeInstance;
        if (instance != nullptr) {
            handle = instance;
        } else if (impl != Impl(&stream->activeInstance)) {
            handle = &stream->completedInstance;
        }
        // A shared reference of its own keeps the instance alive for the check that runs after the
        // lock is released.
        ZelSharedPtrConstructCopy(&chosen, handle);
    }
    const bool done = CheckGatherProgress(stream, &chosen, true);
    if (complete != nullptr) *complete = done;
    ZelSharedPtrDestruct(&chosen);
    // The replaced instance's phases end as failed; it lingers for a while with its sockets.
    if (restart.progress != nullptr) restart.progress(stream, true, false, &restart.old, restart.progressData);
    if (restart.complete != nullptr) restart.complete(stream, false, &restart.old, restart.completeData);
    if (!ZelSharedPtrIsEmpty(&restart.old)) {
        // The replaced instance stays alive until this timer ends it, so media on its old path is
        // not cut off at the restart.
        ZelTimerStart(&Impl(&restart.old)->lingerTimer, ZelIceMultimediaSessionGetImpl(&stream->session)->lingerInterval);
    }
    return result;
}

// Replaces the interface list. While gathering runs, interfaces that are new to the stream start
// at once; otherwise the list is stored and serves the next gathering. The gathered flag tells the
// caller which of the two happened.
ZelBool ZelIceMediaStreamSetInterfaces(ZelIceMediaStream *stream, const ZelVector_ZelTransportAddress *interfaces,
                                       ZelBool *gathered)
{
    SessionLock lock(stream);
    ZelIceMediaStreamInstanceImpl *impl = Impl(&stream->activeInstance);
    const bool running = impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
    if (gathered != nullptr) *gathered = running;
    if (running) {
        const ZelSizeT current = ZelVector_ZelTransportAddressSize(&stream->interfaces);
        ZelSizeT next = current;
        for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(interfaces); ++i) {
            const ZelTransportAddress *a = ZelVector_ZelTransportAddressAt(interfaces, i);
            bool known = false;
            for (ZelSizeT k = 0; k < current && !known; ++k) {
                const ZelTransportAddress *b = ZelVector_ZelTransportAddressAt(&stream->interfaces, k);
                const ZelSocketAddress *sa = ZelTransportAddressGetAddress(a);
                const ZelSocketAddress *sb = ZelTransportAddressGetAddress(b);
                const ZelTransportAddressConnectionMode *ma = TcpTypeOf(a);
                const ZelTransportAddressConnectionMode *mb = TcpTypeOf(b);
                // Known means the same transport object, address with port, and connection mode,
                // where a missing mode equals only a missing mode. An interface without an address
                // matches nothing and is started as new.
                known = a->transport == b->transport && sa != nullptr && sb != nullptr && sa->ip.family == sb->ip.family &&
                        ZelSocketAddressEqual(sa, sb) && ((ma == nullptr && mb == nullptr) || (ma != nullptr && mb != nullptr && *ma == *mb));
            }
            // Late interfaces are not treated as the default one, whatever their flag. The running
            // number goes only into log messages. On failure the stored list stays as it was.
            if (!known && !StartInterface(stream, impl, a, next++, false)) return false;
        }
    }
    return ZelVector_ZelTransportAddressAssign(&stream->interfaces, interfaces) != nullptr;
}

// Copies the component's candidates into out, which is cleared first, so results do not mix with
// earlier contents. Closed candidates have left this list. With validOnly the waiting, failed and
// duplicate ones are left out as well.
ZelBool ZelIceMediaStreamGetLocalCandidates(ZelIceMediaStream *stream, ZelUint componentNum,
                                            const ZelIceMediaStreamInstance *instance,
                                            ZelVector_ZelTransportAddress *out, ZelBool validOnly)
{
    SessionLock lock(stream);
    ZelVector_ZelTransportAddressClear(out);
    ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
    if (impl == nullptr || componentNum == 0 || componentNum > ZelVector_ZelIceComponentSize(&impl->components)) {
        return false;
    }
    const ZelVector_ZelIceLocalCandidatePtr *v = &ComponentOf(impl, componentNum)->localCandidateList.candidates;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceLocalCandidatePtrSize(v); ++i) {
        const ZelIceLocalCandidate *c = *ZelVector_ZelIceLocalCandidatePtrAt(v, i);
        if (validOnly && ZelTransportAddressGetState(&c->address) != ZEL_TRANSPORTADDRESS_STATE_Valid) continue;
        if (!ZelVector_ZelTransportAddressPushBack(out, &c->address)) return false;
        ZelTransport *t = c->address.transport;
        if (t != nullptr && t->plugIn->IsRelayed != nullptr && t->plugIn->IsRelayed(t)) {
            // Relayed candidates are kept internally as Host with a relayed priority; the true
            // type is written into the copy, and the candidate itself is unchanged.
            ZelTransportAddressSetType(ZelVector_ZelTransportAddressBack(out), ZEL_TRANSPORTADDRESS_TYPE_Relayed);
        }
    }
    return true;
}

// Looks for a Valid host candidate with the same transport, address and scope, ignoring the port,
// and returns its index. Otherwise it raises index to one above the highest in use: with 0 and 1
// taken and a start of 0 it becomes 2. The caller must set index beforehand, since it is read
// here.
ZelBool ZelIceMediaStreamFindAddressIndex(ZelIceMediaStream *stream, const ZelTransportAddress *address,
                                          ZelUint *index)
{
    ZelIceMultimediaSessionImpl *session = ZelIceMultimediaSessionGetImpl(&stream->session);
    ZelIceMediaStreamInstanceImpl *impl = Impl(&stream->activeInstance);
    // An instance with other credentials than the session's is passed over, and index stays as it
    // was.
    if (!ZelStringEqual(&impl->localUfrag, &session->localUfrag) ||
        !ZelStringEqual(&impl->localPassword, &session->localPassword)) {
        return false;
    }
    const ZelSocketAddress *want = ZelTransportAddressGetAddress(address);
    for (ZelSizeT i = 0; i < ZelVector_ZelIceComponentSize(&impl->components); ++i) {
        const ZelVector_ZelIceLocalCandidatePtr *v = &ZelVector_ZelIceComponentAt(&impl->components, i)->localCandidateList.candidates;
        for (ZelSizeT k = 0; k < ZelVector_ZelIceLocalCandidatePtrSize(v); ++k) {
            const ZelIceLocalCandidate *c = *ZelVector_ZelIceLocalCandidatePtrAt(v, k);
            if (TypeOf(c) != ZEL_TRANSPORTADDRESS_TYPE_Host ||
                ZelTransportAddressGetState(&c->address) != ZEL_TRANSPORTADDRESS_STATE_Valid ||
                c->host.addressIndex == ~ZelUint(0)) {
                continue;
            }
            const ZelSocketAddress *have = ZelTransportAddressGetAddress(&c->address);
            if (c->address.transport == address->transport && want != nullptr && have != nullptr &&
                have->ip.family == want->ip.family &&
                std::memcmp(have->ip.address, want->ip.address, sizeof have->ip.address) == 0 &&
                have->scopeId == want->scopeId) {
                *index = c->host.addressIndex;
                return true;
            }
            if (c->host.addressIndex + 1 > *index) *index = c->host.addressIndex + 1;
        }
    }
    return false;
}

// Replaces the candidate's prefixes as a whole; false means that the assignment failed.
ZelBool ZelIceMediaStreamSetNat64Prefixes_(ZelIceLocalCandidate *candidate, const ZelVector_ZelIpAddressPrefix *prefixes)
{
    return ZelVector_ZelIpAddressPrefixAssign(&candidate->host.nat64Prefixes, prefixes) != nullptr;
}

} // extern "C"
