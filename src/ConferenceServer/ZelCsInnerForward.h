// The connection slots that a conference-server transport layered over another connection (TLS
// over TCP, a TesmoProxy tunnel over its proxy connection) hands on to that inner connection
// while it is not closed: the buffer sizes, the precedence and the flag. The connection record
// has a recursive `mutex`, a `state` and the inner connection in the member given.
#ifndef ZEL_CONFERENCESERVER_CS_INNER_FORWARD_H
#define ZEL_CONFERENCESERVER_CS_INNER_FORWARD_H

#include "Os/ZelMutex.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"

namespace zelcs {

template <typename C, ZelTransportConnection *C::*Inner, ZelInt32 Closed> struct InnerForward {
    static C *Of(ZelTransportConnection *h) { return reinterpret_cast<C *>(h); }

    // The inner connection's answer while the connection is open; false without the slot.
    template <typename Fn, typename... A> static ZelBool Slot(ZelTransportConnection *h, Fn ZelTransportConnectionPlugIn::*slot, A... args)
    {
        C *c = Of(h);
        ZelMutexLock(&c->mutex);
        ZelBool ok = false;
        ZelTransportConnection *inner = c->*Inner;
        if (c->state != Closed && inner != nullptr && inner->plugIn->*slot != nullptr) ok = (inner->plugIn->*slot)(inner, args...);
        ZelMutexUnlock(&c->mutex);
        return ok;
    }
    static ZelBool GetSendBufferSize(ZelTransportConnection *h, ZelInt32 *v) { return Slot(h, &ZelTransportConnectionPlugIn::GetSendBufferSize, v); }
    static ZelBool SetSendBufferSize(ZelTransportConnection *h, ZelInt32 v) { return Slot(h, &ZelTransportConnectionPlugIn::SetSendBufferSize, v); }
    static ZelBool GetReceiveBufferSize(ZelTransportConnection *h, ZelInt32 *v) { return Slot(h, &ZelTransportConnectionPlugIn::GetReceiveBufferSize, v); }
    static ZelBool SetReceiveBufferSize(ZelTransportConnection *h, ZelInt32 v) { return Slot(h, &ZelTransportConnectionPlugIn::SetReceiveBufferSize, v); }
    static ZelBool GetPrecedence(ZelTransportConnection *h, ZelInt32 *v) { return Slot(h, &ZelTransportConnectionPlugIn::GetPrecedence, v); }
    static ZelBool SetPrecedence(ZelTransportConnection *h, ZelInt32 v) { return Slot(h, &ZelTransportConnectionPlugIn::SetPrecedence, v); }

    // An inner connection without the flag slots reads as true and takes any value.
    static ZelBool GetFlag(ZelTransportConnection *h, ZelBool *value)
    {
        C *c = Of(h);
        ZelMutexLock(&c->mutex);
        ZelBool ok = false;
        ZelTransportConnection *inner = c->*Inner;
        if (c->state != Closed && inner != nullptr) {
            if (inner->plugIn->GetFlag == nullptr) {
                *value = true;
                ok = true;
            } else {
                ok = inner->plugIn->GetFlag(inner, value);
            }
        }
        ZelMutexUnlock(&c->mutex);
        return ok;
    }
    static ZelBool SetFlag(ZelTransportConnection *h, ZelBool value)
    {
        C *c = Of(h);
        ZelMutexLock(&c->mutex);
        ZelBool ok = false;
        ZelTransportConnection *inner = c->*Inner;
        if (c->state != Closed && inner != nullptr) ok = inner->plugIn->SetFlag == nullptr || inner->plugIn->SetFlag(inner, value);
        ZelMutexUnlock(&c->mutex);
        return ok;
    }
};

// The slots that a layered connection answers from its inner connection only once it is open:
// the addresses (the inner one wrapped as an address of the outer transport by `wrap`) and the
// remote address text.
template <typename C, ZelTransportConnection *C::*Inner, ZelInt32 Open> struct OpenForward {
    static C *Of(ZelTransportConnection *h) { return reinterpret_cast<C *>(h); }

    template <typename Wrap> static ZelBool GetAddress(ZelTransportConnection *h, ZelTransportAddress *address, bool local, Wrap wrap)
    {
        C *c = Of(h);
        ZelMutexLock(&c->mutex);
        ZelBool ok = false;
        ZelTransportConnection *inner = c->*Inner;
        if (c->state == Open && inner != nullptr) {
            ZelTransportConnectionGetAddressFn get = local ? inner->plugIn->GetLocalAddress : inner->plugIn->GetRemoteAddress;
            ZelTransportAddress innerAddress;
            if (get != nullptr && get(inner, &innerAddress)) {
                ok = wrap(c->transport, address, &innerAddress);
                ZelTransportAddressDestruct(&innerAddress);
            }
        }
        ZelMutexUnlock(&c->mutex);
        return ok;
    }
    // Open: the inner connection's status (connected without the slot); Closed: closed; else connecting.
    template <ZelInt32 Closed> static ZelTransportConnectionStatus GetStatus(ZelTransportConnection *h)
    {
        C *c = Of(h);
        ZelMutexLock(&c->mutex);
        ZelTransportConnectionStatus st = ZEL_TRANSPORTCONNECTIONSTATUS_Connecting;
        ZelTransportConnection *inner = c->*Inner;
        if (c->state == Closed)
            st = ZEL_TRANSPORTCONNECTIONSTATUS_Closed;
        else if (c->state == Open)
            st = inner != nullptr && inner->plugIn->GetStatus != nullptr ? inner->plugIn->GetStatus(inner) : ZEL_TRANSPORTCONNECTIONSTATUS_Connected;
        ZelMutexUnlock(&c->mutex);
        return st;
    }
    static ZelSizeT GetRemoteAddressStr(ZelTransportConnection *h, char *text, ZelSizeT size)
    {
        C *c = Of(h);
        ZelMutexLock(&c->mutex);
        ZelSizeT n = 0;
        ZelTransportConnection *inner = c->*Inner;
        if (c->state == Open && inner != nullptr && inner->plugIn->GetRemoteAddressStr != nullptr)
            n = inner->plugIn->GetRemoteAddressStr(inner, text, size);
        else if (size != 0)
            text[0] = '\0';
        ZelMutexUnlock(&c->mutex);
        return n;
    }
};

// The socket slots a layered socket hands to its inner socket (the member `innerSocket`).
template <typename S> struct InnerSocketForward {
    static ZelBool GetPrecedence(ZelTransportSocket *socket, ZelInt32 *value)
    {
        ZelTransportSocket *is = reinterpret_cast<S *>(socket)->innerSocket;
        return is->plugIn->GetPrecedence != nullptr && is->plugIn->GetPrecedence(is, value);
    }
    static ZelBool SetPrecedence(ZelTransportSocket *socket, ZelInt32 value)
    {
        ZelTransportSocket *is = reinterpret_cast<S *>(socket)->innerSocket;
        return is->plugIn->SetPrecedence != nullptr && is->plugIn->SetPrecedence(is, value);
    }
};

} // namespace zelcs

#endif
