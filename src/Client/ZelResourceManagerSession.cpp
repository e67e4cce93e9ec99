// What the resource manager asks of the media session that embeds it, answered from the session's
// senders, receivers and estimator: a local source's type, rates and encoder (with a use held
// while it is asked), the codecs' pixel-rate factors, the senders' rate sums, the send estimate,
// the pacing input handed to an encoder, and the server's show parameters applied to its sender.
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelResourceManager.h"

namespace {

ZelClientMediaSession *SessionOf(void *data) { return static_cast<ZelClientMediaSession *>(data); }

ZelSourceType SenderSourceType(void *data, const ZelString *sourceId)
{
    return ZelClientMediaSessionGetSenderSourceType(SessionOf(data), sourceId);
}

ZelUint32 EncodePpsFactor(void *data) { return ZelClientMediaSessionGetEncodePpsFactor(SessionOf(data)); }
ZelUint32 DecodePpsFactor(void *data) { return ZelClientMediaSessionGetDecodePpsFactor(SessionOf(data)); }

ZelUint32 NominalBitRateSum(void *data, ZelSourceType type) { return ZelClientMediaSessionGetNominalBitRateSum(SessionOf(data), type); }
ZelUint32 PreferredBitRateSum(void *data, ZelSourceType type)
{
    return ZelClientMediaSessionGetPreferredBitRateSum(SessionOf(data), type);
}

ZelUint32 SenderTargetBitRate(void *data, const ZelString *sourceId)
{
    return ZelClientMediaSessionGetSenderTargetBitRate(SessionOf(data), sourceId);
}
ZelUint32 SenderNominalBitRate(void *data, const ZelString *sourceId)
{
    return ZelClientMediaSessionGetSenderNominalBitRate(SessionOf(data), sourceId);
}

// The estimator's available-send-bandwidth estimate, -1 while it has none.
ZelInt32 AbaEstimate(void *data) { return ZelClientMediaSessionGetAvailableSendBandwidth(SessionOf(data)); }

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
    ZelClientMediaSessionSetEncoderResourceManagerInput(SessionOf(data), sourceId, callback, callbackData, current, allowed);
}

ZelBool ApplySourceShow(void *data, const ZelString *sourceId, const ZelSourceShowParameters *parameters)
{
    return ZelClientMediaSessionApplySourceShow(SessionOf(data), sourceId, parameters);
}

constexpr ZelResourceManagerSessionQueries kQueries = {SenderSourceType,    EncodePpsFactor,     DecodePpsFactor, NominalBitRateSum,
                                                       PreferredBitRateSum, SenderTargetBitRate, SenderNominalBitRate, AbaEstimate,
                                                       GetEncoder,          ReleaseEncoder,      SetEncoderInput, ApplySourceShow};

} // namespace

extern "C" const ZelResourceManagerSessionQueries *ZelResourceManagerGetSessionQueries_(void) { return &kQueries; }
