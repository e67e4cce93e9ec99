// What the TesmoProxy TCP and UDP transports share: the construction steps of their records
// (which hold the same members under the same names), the TLS settings of an inner address,
// and the sending of one message as one "QZ" frame on a proxy connection.
#ifndef ZEL_CONFERENCESERVER_TESMOPROXY_CS_TESMO_PROXY_SHARED_H
#define ZEL_CONFERENCESERVER_TESMOPROXY_CS_TESMO_PROXY_SHARED_H

#include <sys/uio.h>

#include <cstring>

#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyMsg.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Os/ZelLog.h"
#include "Transport/ZelPacketStreamFramer.h"
#include "Transport/ZelTransportAddress.h"

namespace zelcsproxy {

inline constexpr char kCipherList[] = "HIGH+AES:eNULL:!aNULL";

// The writer the framer calls once with its header and the message: one gather write.
inline ZelBool WriteFrame(ZelStreamFramer *, const ZelGatherBuffer *pieces, ZelUint count, void *connection)
{
    auto *c = static_cast<ZelTransportConnection *>(connection);
    if (c == nullptr || count == 0 || count > 4) return false;
    struct iovec v[4];
    for (ZelUint i = 0; i < count; ++i) {
        v[i].iov_base = const_cast<void *>(pieces[i].data);
        v[i].iov_len = pieces[i].length;
    }
    return c->plugIn->SendMsg(c, v, count);
}

// Sends a built message as one frame and drops the buffer whatever the outcome.
inline bool SendMessage(ZelPacketStreamFramer *framer, ZelTransportConnection *connection, ZelDataBuffer *message)
{
    const ZelGatherBuffer piece{message->data, message->length};
    const bool sent = connection != nullptr &&
                      ZelPacketStreamFramerSendData(&framer->baseFramer, framer, &piece, 1, true, &WriteFrame, connection);
    ZelDataBufferDestruct(message);
    return sent;
}

// TLS settings of an inner address: with a CA list the server is verified against it, host
// name included; without one the TLS transport checks against the system's trust store.
template <typename T> bool SetInnerTls(const T *t, ZelTransportAddress *inner)
{
    if (!t->useTls) return true;
    bool ok;
    if (t->caListGiven) {
        ok = ZelCsTlsTransportAddressSetTlsInfo(inner, nullptr, nullptr, nullptr, &t->caList, nullptr, false, true);
        if (ok) ZelCsTlsTransportAddressSetTlsFlag(inner);
    } else {
        ok = ZelCsTlsTransportAddressSetTlsInfo(inner, nullptr, nullptr, nullptr, nullptr, nullptr, false, false) &&
             ZelCsTlsTransportAddressSetTlsCipherList(inner, &t->cipherList);
    }
    if (ok) ZelCsTlsTransportAddressSetTls12Only(inner, t->tls12Only);
    return ok;
}

struct ConstructTexts {
    const char *file;
    const char *defaultType;
    const char *namePrefix;
    const char *tlsFailed, *caListFailed, *ciphersFailed, *addressFailed, *typeFailed, *nameFailed;
};

// Steps 1 to 7 of a transport's construction (the tables are filled by the caller); a failure
// logs its text and leaves nothing behind.
template <typename T>
bool ConstructCommon(T *t, const ConstructTexts &x, const char *typeName, ZelTransport *base, ZelBool useTls,
                     ZelBool tls12Only, const char *caList, const char *proxyAddress, ZelAllocator *allocator)
{
    const ZelInt cat = ZelCsTesmoProxyGetLogCategory();
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    t->allocator = allocator;
    t->baseTransport = base;
    t->innerTransport = base;
    t->useTls = useTls;
    t->tls12Only = tls12Only;
    t->caListGiven = caList != nullptr;
    int done = 0;
    const auto fail = [&](const char *text) {
        ZelLogPrintf(ZEL_LOGLEVEL_ERROR, cat, x.file, __LINE__, __func__, "%s", text);
        if (done >= 6) ZelStringDestruct(&t->addressType);
        if (done >= 5) ZelTransportAddressDestruct(&t->proxyAddress);
        if (done >= 4) ZelStringDestruct(&t->cipherList);
        if (done >= 3) ZelStringDestruct(&t->caList);
        if (done >= 2) ZelCsTlsTransportDestruct(&t->tlsTransport);
        return false;
    };
    if (useTls) {
        if (ZelCsTlsTransportConstruct(&t->tlsTransport, nullptr, base, nullptr, allocator) == nullptr) return fail(x.tlsFailed);
        t->innerTransport = ZelCsTlsTransportGetTransport(&t->tlsTransport);
        done = 2;
    }
    if (ZelStringConstructCStr(&t->caList, caList != nullptr ? caList : "", allocator) == nullptr) return fail(x.caListFailed);
    done = 3;
    if (ZelStringConstructCStr(&t->cipherList, kCipherList, allocator) == nullptr) return fail(x.ciphersFailed);
    done = 4;
    if (ZelTransportAddressConstructFromString(&t->proxyAddress, t->innerTransport, proxyAddress, std::strlen(proxyAddress)) == nullptr)
        return fail(x.addressFailed);
    done = 5;
    if (ZelStringConstructCStr(&t->addressType, typeName != nullptr ? typeName : x.defaultType, allocator) == nullptr)
        return fail(x.typeFailed);
    done = 6;
    if (ZelStringConstructFormatted(&t->plugInName, allocator, "%s/%s", x.namePrefix,
                                    t->innerTransport->plugIn->GetName(t->innerTransport)) == nullptr) {
        ZelStringDestruct(&t->plugInName);
        return fail(x.nameFailed);
    }
    return true;
}

template <typename T> void DestructCommon(T *t)
{
    ZelStringDestruct(&t->plugInName);
    ZelStringDestruct(&t->addressType);
    ZelTransportAddressDestruct(&t->proxyAddress);
    ZelStringDestruct(&t->caList);
    ZelStringDestruct(&t->cipherList);
    if (t->useTls) ZelCsTlsTransportDestruct(&t->tlsTransport);
}

} // namespace zelcsproxy

#endif
