/*
 * Builds per-component snapshots of the addresses a media connection uses and appends them to a
 * caller's vector. The getter works out local and remote addresses, from the ICE stream or from
 * the session's sockets under its mutex, then fills a record on the stack. A full record starts as
 * an empty one and gains texts, transport names, IP addresses and an interface; a failure on the
 * way destroys it again. Each record owns its seven strings, reached by index so that
 * construction, copying and destruction share one order. Records move by plain byte copy, after
 * which the source must not be destroyed.
 */
#include "MediaPayload/ZelMediaConnectionTransportInfo.h"

#include <cstring>
#include <initializer_list>

#include "Utils/ZelElementTraits.h"
#include "Utils/ZelVectorImpl.h"

#define ZEL_MEDIACONNECTION_TRANSPORT_INFO_FILE "MediaPayload/ZelMediaConnectionTransportInfo"

namespace {

using Info = ZelMediaConnectionTransportInfo;

// The eight strings of a record, in order.
ZelString *Texts(Info *i, int n)
{
    // Indices 0 to 6 are strings and 7 is null, so loops must stop below kTexts. A new string
    // field needs a slot here and a larger kTexts, or it is neither constructed, copied nor
    // destroyed.
    ZelString *all[8] = {&i->internalLocalAddressText, &i->externalRemoteAddressText, &i->externalLocalAddressText,
                         &i->internalRemoteAddressText, &i->interfaceName, &i->transportName, &i->transportProtocolName, nullptr};
    return all[n];
}
constexpr int kTexts = 7;

// Destroys the first count strings, last one first. With count 3 it takes indices 2, 1 and 0; with
// 0 it does nothing, so it also serves a construction that failed on its first string.
void DestroyTexts(Info *i, int count)
{
    while (count-- > 0) ZelStringDestruct(Texts(i, count));
}

bool ConstructTexts(Info *i, ZelAllocator *allocator)
{
    for (int n = 0; n < kTexts; ++n) {
        if (ZelStringConstructDefault(Texts(i, n), allocator) == nullptr) {
            // When string n fails, only 0 to n-1 exist. A failure at n = 3 destroys 2, 1 and 0 and
            // leaves string 3 alone.
            DestroyTexts(i, n);
            return false;
        }
    }
    return true;
}

// The address as text (at most 255 characters); false when it has none or memory runs out.
bool Format(ZelString *out, const ZelTransportAddress *a)
{
    char text[ZEL_MEDIA_CONNECTION_TRANSPORT_INFO_MaxText + 1];
    ZelTransportAddressAsStr(a, text, sizeof text);
    // An empty text counts as failure, so a caller that needs the address gives up instead of
    // storing a blank.
    return text[0] != '\0' && ZelStringAssignCStr(out, text) != nullptr;
}

// Copies the IP address, when the transport address carries one.
bool TakeIp(ZelSocketAddress *out, const ZelTransportAddress *a)
{
    const ZelSocketAddress *sa = ZelTransportAddressGetAddress(a);
    // On false, out is left as it was, which in a fresh record means all zero; callers keep the
    // result in a has flag.
    if (sa == nullptr || (sa->ip.family != ZEL_IPADDRESSFAMILY_IPV4 && sa->ip.family != ZEL_IPADDRESSFAMILY_IPV6)) return false;
    *out = *sa;
    return true;
}

// The first listed interface holding the address; false only when the list cannot be made.
bool FindInterface(Info *i, ZelAllocator *allocator)
{
    // Reads internalLocalAddress, so that must be filled in first. Ports play no part: only the
    // family and the IP address are compared.
    ZelVector_ZelNetworkInterface interfaces;
    ZelVector_ZelNetworkInterfaceConstruct(&interfaces, allocator);
    bool ok = ZelNetworkInterfaceBuildVector(&interfaces, allocator);
    if (ok) {
        for (const ZelNetworkInterface *n = interfaces.begin; n != interfaces.end; ++n) {
            if (n->address.ip.family != i->internalLocalAddress.ip.family ||
                !ZelIpAddressEqual(&n->address.ip, &i->internalLocalAddress.ip))
                continue;
            // The type is set only once the name is stored. If no interface matches, ok stays
            // true, the name stays empty and the type keeps the NotApplicable it got from the
            // empty record.
            ok = ZelStringAssign(&i->interfaceName, &n->name) != nullptr;
            if (ok) i->interfaceType = n->type;
            break;
        }
    }
    // Reached after a failed build too, so the list is released on every path.
    ZelVector_ZelNetworkInterfaceDestruct(&interfaces);
    return ok;
}

struct InfoTraits {
    using Type = Info;
    static bool Copy(Info *slot, const Info *src) { return ZelMediaConnectionTransportInfoConstructCopy(slot, src) != nullptr; }
    // The copy is made before x is touched, so a refused allocation leaves x with its old
    // contents, and assigning a record to itself works.
    static bool Assign(Info *x, const Info *src)
    {
        Info copy;
        if (ZelMediaConnectionTransportInfoConstructCopy(&copy, src) == nullptr) return false;
        ZelMediaConnectionTransportInfoDestruct(x);
        // The bytes carry ownership of the strings into x. The local copy is therefore not
        // destructed, as that would release the strings x now holds.
        std::memcpy(static_cast<void *>(x), &copy, sizeof copy);
        return true;
    }
    static void Destroy(Info *x) { ZelMediaConnectionTransportInfoDestruct(x); }
};

} // namespace

ZEL_VECTOR_DEFINE(ZelMediaConnectionTransportInfo, InfoTraits, ZEL_MEDIACONNECTION_TRANSPORT_INFO_FILE)

extern "C" {

ZelMediaConnectionTransportInfo *ZelMediaConnectionTransportInfoConstructEmpty(Info *info, ZelUint32 connectionId, ZelUint32 componentType,
                                                                               ZelMediaType mediaType, ZelBool pending,
                                                                               ZelAllocator *allocator)
{
    // Must come before the strings are constructed, since it would wipe them. It also sets valid
    // and the four has flags to false and zeroes the addresses.
    std::memset(static_cast<void *>(info), 0, sizeof *info);
    if (!ConstructTexts(info, allocator)) return nullptr;
    info->connectionId = connectionId;
    info->componentType = componentType;
    info->mediaType = mediaType;
    info->pending = pending;
    info->interfaceType = ZEL_NETWORKINTERFACETYPE_NotApplicable;
    return info;
}

ZelMediaConnectionTransportInfo *ZelMediaConnectionTransportInfoConstruct(Info *info, ZelUint32 connectionId, ZelUint32 componentType,
                                                                          ZelMediaType mediaType, const ZelTransportAddress *local,
                                                                          const ZelTransportAddress *remote, ZelBool pending,
                                                                          ZelAllocator *allocator)
{
    if (ZelMediaConnectionTransportInfoConstructEmpty(info, connectionId, componentType, mediaType, pending, allocator) == nullptr)
        return nullptr;
    // From here on all seven strings are constructed, even those still empty, so any failure can
    // be undone with a full destruct.
    bool ok = Format(&info->internalLocalAddressText, local) && Format(&info->internalRemoteAddressText, remote);
    ZelTransport *t = ZelTransportAddressGetTransport(local);
    // An address without a transport is no error: both names just stay empty.
    if (ok && t != nullptr) {
        ok = ZelStringAssignCStr(&info->transportName, t->plugIn->GetType(t)) != nullptr &&
             ZelStringAssignCStr(&info->transportProtocolName, t->plugIn->GetName(t)) != nullptr;
    }
    if (ok) {
        info->hasInternalLocal = TakeIp(&info->internalLocalAddress, local);
        info->hasInternalRemote = TakeIp(&info->internalRemoteAddress, remote);
        info->valid = true;
        // Without a local IP address there is nothing to look up, and the record still counts as
        // valid.
        if (info->hasInternalLocal) ok = FindInterface(info, allocator);
    }
    if (!ok) {
        ZelMediaConnectionTransportInfoDestruct(info);
        return nullptr;
    }
    return info;
}

ZelMediaConnectionTransportInfo *ZelMediaConnectionTransportInfoConstructCopy(Info *info, const Info *other)
{
    Info copy;
    // Takes the plain fields and addresses in one go. The string bytes still refer to other's
    // contents until the loop replaces each with a copy of its own.
    std::memcpy(static_cast<void *>(&copy), other, sizeof copy);
    for (int n = 0; n < kTexts; ++n) {
        if (ZelStringConstructCopy(Texts(&copy, n), Texts(const_cast<Info *>(other), n)) == nullptr) {
            // Only the first n strings belong to the copy; the rest still alias other and must not
            // be destroyed. info has not been written yet at this point.
            DestroyTexts(&copy, n);
            return nullptr;
        }
    }
    std::memcpy(static_cast<void *>(info), &copy, sizeof copy);
    return info;
}

void ZelMediaConnectionTransportInfoDestruct(Info *info) { DestroyTexts(info, kTexts); }

ZelBool ZelMediaConnectionTransportInfoSetExternalAddresses(Info *info, const ZelTransportAddress *externalLocal,
                                                            const ZelTransportAddress *externalRemote)
{
    // Both texts come before the flags. On false the first text may already be set, but the record
    // is still fully constructed and the caller has to destruct it.
    if (!Format(&info->externalLocalAddressText, externalLocal) || !Format(&info->externalRemoteAddressText, externalRemote)) return false;
    info->hasExternalLocal = TakeIp(&info->externalLocalAddress, externalLocal);
    info->hasExternalRemote = TakeIp(&info->externalRemoteAddress, externalRemote);
    return true;
}

ZelBool ZelMediaConnectionGetTransportInfo(ZelMediaConnection *mc, ZelVector_ZelMediaConnectionTransportInfo *infos)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    ZelRtpSession *s = &impl->rtpSession;
    // This lock covers only the pending state and is released before the session mutex is taken,
    // so the two are not held together here. Both records report the same pending value.
    ZelMutexLock(&impl->mutex);
    const ZelBool pending = impl->gatherPending || ZelMediaConnectionIsConnectPending_(impl);
    ZelMutexUnlock(&impl->mutex);
    for (ZelUint32 type : {ZEL_MEDIA_CONNECTION_TRANSPORT_INFO_Rtp, ZEL_MEDIA_CONNECTION_TRANSPORT_INFO_Rtcp}) {
        const ZelUint component = type + 1; // ICE numbers components from 1
        // Over ICE the getters assign into constructed addresses; the socket slots construct them.
        ZelTransportAddress local, remote;
        bool haveLocal = false, haveRemote = false, constructed = false;
        if (s->useIce) {
            ZelTransportAddressConstruct(&local, nullptr);
            ZelTransportAddressConstruct(&remote, nullptr);
            constructed = true;
            haveLocal = ZelIceMediaStreamGetSelectedBaseLocalAddress(&s->u.ice, component, &impl->iceMediaStream, &local);
            haveRemote = ZelIceMediaStreamGetSelectedBaseRemoteAddress(&s->u.ice, component, &impl->iceMediaStream, &remote);
        } else {
            ZelMutexLock(&s->mutex);
            const bool rtcp = type == ZEL_MEDIA_CONNECTION_TRANSPORT_INFO_Rtcp;
            ZelTransportSocket *socket = rtcp ? s->u.noIce.rtcpSocket : s->u.noIce.rtpSocket;
            ZelTransportConnection *c = rtcp ? s->u.noIce.rtcpConnection : s->u.noIce.rtpConnection;
            // A missing socket or connection leaves its address unconstructed, which the cleanup
            // below has to respect.
            haveLocal = socket != nullptr && socket->plugIn->GetLocalAddress(socket, &local);
            haveRemote = c != nullptr && c->plugIn->GetRemoteAddress(c, &remote);
            ZelMutexUnlock(&s->mutex);
        }
        Info info;
        bool ok;
        if (haveLocal && haveRemote) {
            ok = ZelMediaConnectionTransportInfoConstruct(&info, impl->connectionId, type, impl->mediaType, &local, &remote, pending,
                                                          impl->allocator) != nullptr;
            if (ok && s->useIce) {
                ZelTransportAddress externalLocal, externalRemote;
                ZelTransportAddressConstruct(&externalLocal, nullptr);
                ZelTransportAddressConstruct(&externalRemote, nullptr);
                // If either candidate is unavailable, ok stays true and the record is kept without
                // external addresses.
                if (ZelIceMediaStreamGetSelectedLocalAddress(&s->u.ice, component, &impl->iceMediaStream, &externalLocal) &&
                    ZelIceMediaStreamGetSelectedRemoteAddress(&s->u.ice, component, &impl->iceMediaStream, &externalRemote))
                    ok = ZelMediaConnectionTransportInfoSetExternalAddresses(&info, &externalLocal, &externalRemote);
                ZelTransportAddressDestruct(&externalLocal);
                ZelTransportAddressDestruct(&externalRemote);
                // Needed because the return on !ok further down does not destruct info: after a
                // failed constructor it holds nothing.
                if (!ok) ZelMediaConnectionTransportInfoDestruct(&info);
            }
        } else {
            ok = ZelMediaConnectionTransportInfoConstructEmpty(&info, impl->connectionId, type, impl->mediaType, pending,
                                                               impl->allocator) != nullptr;
        }
        // Destructs just what was constructed. Over ICE that is both addresses, whatever the
        // getters returned; with a socket but no connection it is local alone.
        if (haveLocal || constructed) ZelTransportAddressDestruct(&local);
        if (haveRemote || constructed) ZelTransportAddressDestruct(&remote);
        if (!ok) return false;
        ok = ZelVector_ZelMediaConnectionTransportInfoPushBack(infos, &info);
        // The vector holds its own copy, so the stack record goes whether or not the append
        // worked.
        ZelMediaConnectionTransportInfoDestruct(&info);
        if (!ok) return false;
    }
    return true;
}

} // extern "C"
