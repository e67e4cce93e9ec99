// What every portal request of the session's own files shares: one HTTP request and its
// response on the session's service URL, the response's body as text, the alternative a SOAP
// Body holds, and a body made of one request value.
#ifndef ZEL_PORTAL_ZELPORTALSOAPEXCHANGE_H
#define ZEL_PORTAL_ZELPORTALSOAPEXCHANGE_H

#include <string>

#include "Os/ZelLog.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Portal/ZelPortalSoapRequest.h"

namespace zelportal {

inline std::string CopyField(ZelPortalSessionImpl *x, const ZelString *field)
{
    ZelMutexLock(&x->stateMutex);
    std::string v(ZelStringCStr(field), ZelStringLength(field));
    ZelMutexUnlock(&x->stateMutex);
    return v;
}

inline std::string BodyText(const ZelHttpResponse *response)
{
    const ZelUint8 *bytes = ZelHttpResponseGetBody(response);
    const ZelUint n = ZelHttpResponseGetBodyLength(response);
    return bytes != nullptr && n != 0 ? std::string(reinterpret_cast<const char *>(bytes), n) : std::string();
}

// The choice the Body of an envelope holds; NULL without one.
inline const ZelPortalSoapBodyTypeC0Impl *BodyChoice(const ZelPortalSoapEnvelopeType *envelope)
{
    if (envelope == nullptr) return nullptr;
    const ZelPortalSoapEnvelopeTypeImpl *e = ZelPortalSoapEnvelopeTypeGetImpl_(envelope);
    const ZelPortalSoapEnvelopeTypeS0Impl *s0 = e != nullptr ? ZelPortalSoapEnvelopeTypeS0GetImpl_(&e->content) : nullptr;
    const ZelPortalSoapBodyTypeImpl *b = s0 != nullptr ? ZelPortalSoapBodyTypeGetImpl_(&s0->Body) : nullptr;
    return b != nullptr ? ZelPortalSoapBodyTypeC0GetImpl_(&b->content) : nullptr;
}

// One HTTP request on the session's service URL (or the URL given) and its response, on the
// session's allocator. The construction failures are logged with the texts `file` names.
struct Exchange {
    ZelHttpRequest request{};
    ZelHttpResponse response{};
    bool requestUp = false, responseUp = false;
    Exchange(ZelPortalSessionImpl *x, const char *method, const char *file, const char *url = nullptr)
    {
        const std::string service = url != nullptr ? std::string(url) : CopyField(x, &x->serviceUrl);
        const ZelInt cat = ZelPortalSessionGetLogCategory();
        requestUp = ZelHttpRequestConstruct(&request, service.c_str(), method, x->allocator) != nullptr;
        if (!requestUp) ZEL_LOG_ERROR(cat, file, "HttpRequestConstruct returned error!");
        responseUp = requestUp && ZelHttpResponseConstruct(&response, x->allocator) != nullptr;
        if (requestUp && !responseUp) ZEL_LOG_ERROR(cat, file, "HttpResponseConstruct returned error!");
    }
    ~Exchange()
    {
        if (responseUp) ZelHttpResponseDestruct(&response);
        if (requestUp) ZelHttpRequestDestruct(&request);
    }
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;
    bool ok() const { return requestUp && responseUp; }
    // A new empty response for the next send of the same request.
    bool Renew(ZelAllocator *allocator)
    {
        ZelHttpResponseDestruct(&response);
        responseUp = ZelHttpResponseConstruct(&response, allocator) != nullptr;
        return responseUp;
    }
    ZelUint32 Status() const { return ZelHttpResponseGetStatusCode(&response); }
};

// Sets the request's body to the envelope around the value `set` stores in the Body choice.
template <class T>
bool SetBodyValue(ZelHttpRequest *request, const T *value, T *(*set)(ZelPortalSoapBodyTypeC0 *, const T *))
{
    ZelPortalSoapBodyTypeC0 choice;
    if (ZelPortalSoapBodyTypeC0ConstructDefault(&choice, ZelHttpRequestGetAllocator(request)) == nullptr) return false;
    const bool ok = set(&choice, value) != nullptr && GenerateAndSetHttpRequestBody(request, &choice);
    ZelPortalSoapBodyTypeC0Destruct(&choice);
    return ok;
}

} // namespace zelportal

#endif
