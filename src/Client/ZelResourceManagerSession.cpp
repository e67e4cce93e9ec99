// What the resource manager asks of the media session that embeds it, answered from the session's
// senders: a local source's type, its encoder (with a use held while it is asked), the pacing
// input handed to that encoder, and the server's show parameters applied to its sender.
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelResourceManager.h"

namespace {

ZelClientMediaSession *SessionOf(void *data) { return static_cast<ZelClientMediaSession *>(data); }

ZelSourceType SenderSourceType(void *data, const ZelString *sourceId)
{
    ZelClientSender *s = ZelClientMediaSessionFindSender(SessionOf(data), sourceId);
    if (s == nullptr) return ZelSourceType(ZEL_SOURCETYPE_MAX);
    const ZelSourceType type = s->source.type;
    ZelClientSenderRelease(s);
    return type;
}

void *GetEncoder(void *data, const ZelString *sourceId)
{
    ZelClientSender *s = ZelClientMediaSessionFindSender(SessionOf(data), sourceId);
    if (s == nullptr) return nullptr;
    ZelClientPlugInHost *e = ZelClientSenderGetEncoder(s);
    ZelClientSenderRelease(s);
    return e;
}

void ReleaseEncoder(void *, void *encoder) { ZelClientSenderReleaseEncoder(nullptr, static_cast<ZelClientPlugInHost *>(encoder)); }

void SetEncoderInput(void *data, const ZelString *sourceId, ZelPaceUpdateCallback callback, void *callbackData,
                     const ZelVideoOperatingPoint *current, const ZelVector_ZelVideoInputConfig *allowed)
{
    auto *e = static_cast<ZelClientPlugInHost *>(GetEncoder(data, sourceId));
    if (e == nullptr) return;
    if (ZelMediaGetImpl(&e->media)->mediaType == ZEL_MEDIATYPE_Video) {
        const auto *ops = static_cast<const ZelVideoEncoderPlugIn *>(e->operations);
        if (ops->setResourceManagerInput != nullptr)
            ops->setResourceManagerInput(reinterpret_cast<ZelVideoEncoderObject *>(e), sourceId, callback, callbackData, current, allowed);
    }
    ReleaseEncoder(data, e);
}

ZelBool ApplySourceShow(void *data, const ZelString *sourceId, const ZelSourceShowParameters *parameters)
{
    return ZelClientMediaSessionApplySourceShow(SessionOf(data), sourceId, parameters);
}

constexpr ZelResourceManagerSessionQueries kQueries = {SenderSourceType, nullptr,    nullptr,        nullptr,         nullptr,        nullptr,
                                                       nullptr,          nullptr,    GetEncoder,     ReleaseEncoder,  SetEncoderInput, ApplySourceShow};

} // namespace

extern "C" const ZelResourceManagerSessionQueries *ZelResourceManagerGetSessionQueries_(void) { return &kQueries; }
