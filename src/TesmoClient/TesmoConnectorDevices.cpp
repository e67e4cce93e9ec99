// The connector's pass-throughs to its endpoint's mode, device selection and views.
#include "TesmoClient/TesmoConnectorDevices.h"

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoConnectorInternal.h"
#include "TesmoClient/TesmoEndpointSettings.h"

namespace {

// The tag written with this code's log lines. It names the connector as a whole, so the mode lines
// logged below are found under the connector's path.
constexpr char kFile[] = "TesmoClient/TesmoConnector";

// Takes a handle to the endpoint that sits inside the connector's record. The result points into
// that record, so it is good only while the record lives and must not be kept past the call. The
// const covers the handle, not the record, which is why a const connector still yields an endpoint
// that can be changed.
TesmoEndpoint *EndpointOf(const TesmoConnector *connector)
{
    // A null handle is sorted out before ZelSharedPtrGet is called, so both a null handle and an
    // empty one end as a null c.
    auto *c = connector == nullptr ? nullptr : static_cast<TesmoConnectorImpl *>(ZelSharedPtrGet(connector));
    // The null test has to come before the member's address is taken: an address computed from a
    // null record need not be null, and the tests in the callers would then let it through.
    return c != nullptr ? &c->endpoint : nullptr;
}

// The endpoint operation's result, false without a connector.
template <class F>
ZelBool Pass(const TesmoConnector *connector, F &&f)
{
    // The connector's state is not looked at here, so the operation reaches the endpoint whether
    // or not a conference is connected, and the endpoint alone decides.
    TesmoEndpoint *endpoint = EndpointOf(connector);
    // The && keeps f from running without an endpoint and turns its answer into plain true or
    // false. A false therefore means either no record or a refusal by the endpoint. f runs before
    // Pass returns and is not stored, which is what lets the callers' lambdas capture their
    // parameters by reference.
    return endpoint != nullptr && f(endpoint);
}

} // namespace

extern "C" {

// The log line is written before the connector is looked up, so it records the request, not a
// change that took place: a null connector with mode 1 logs the Foreground text and still returns
// false.
ZelBool TesmoConnectorSetMode(TesmoConnector *connector, ZelInt32 mode)
{
    // The texts name the mode as the application knows it.
    constexpr const char *kText[] = {"TesmoConnectorSetMode TESMO_CONNECTORMODE_Default", "TesmoConnectorSetMode TESMO_ENDPOINTMODE_Foreground",
                                     "TesmoConnectorSetMode TESMO_ENDPOINTMODE_Background"};
    // The range test protects the index into the three texts and nothing else. Mode 2 logs the
    // Background text; mode 3 or -1 logs nothing but still goes on to the endpoint below. A new
    // mode needs both a text and a wider test.
    if (mode >= 0 && mode <= 2) ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "%s", kText[mode]);
    return Pass(connector, [&](TesmoEndpoint *e) { return TesmoEndpointSetMode(e, TesmoEndpointMode(mode)); });
}

ZelBool TesmoConnectorAssignViewToCompositeRenderer(TesmoConnector *connector, const void *viewId, TesmoConnectorViewStyle viewStyle,
                                                    ZelUint32 remoteParticipants)
{
    return Pass(connector, [&](TesmoEndpoint *e) {
        // The endpoint takes a flag instead of the style: Tiles (1) becomes true, while Default
        // (0) and any other value become false. A further style would be treated as Default until
        // this comparison is changed.
        return TesmoEndpointAssignViewToCompositeRenderer(e, viewId, viewStyle == TESMO_CONNECTORVIEWSTYLE_Tiles, remoteParticipants);
    });
}

ZelBool TesmoConnectorAssignViewToLocalCamera(TesmoConnector *connector, const void *viewId, const TesmoLocalCamera *camera,
                                              ZelBool displayCropped, ZelBool allowZoom)
{
    return Pass(connector, [&](TesmoEndpoint *e) { return TesmoEndpointAssignViewToLocalCamera(e, viewId, camera, displayCropped, allowZoom); });
}

ZelBool TesmoConnectorAssignViewToRemoteCamera(TesmoConnector *connector, const void *viewId, const TesmoRemoteCamera *remoteCamera,
                                               ZelBool displayCropped, ZelBool allowZoom)
{
    return Pass(connector,
                [&](TesmoEndpoint *e) { return TesmoEndpointAssignViewToRemoteCamera(e, viewId, remoteCamera, displayCropped, allowZoom); });
}

ZelBool TesmoConnectorAssignViewToRemoteWindowShare(TesmoConnector *connector, const void *viewId,
                                                    const TesmoRemoteWindowShare *remoteWindowShare, ZelBool displayCropped, ZelBool allowZoom)
{
    return Pass(connector, [&](TesmoEndpoint *e) {
        return TesmoEndpointAssignViewToRemoteWindowShare(e, viewId, remoteWindowShare, displayCropped, allowZoom);
    });
}

ZelBool TesmoConnectorHideView(TesmoConnector *connector, const void *viewId)
{
    return Pass(connector, [&](TesmoEndpoint *e) { return TesmoEndpointHideView(e, viewId); });
}

ZelBool TesmoConnectorShowViewAt(TesmoConnector *connector, const void *viewId, ZelInt32 x, ZelInt32 y, ZelUint32 width, ZelUint32 height)
{
    return Pass(connector, [&](TesmoEndpoint *e) { return TesmoEndpointShowViewAt(e, viewId, x, y, width, height); });
}

ZelBool TesmoConnectorShowViewLabel(TesmoConnector *connector, const void *viewId, ZelBool show)
{
    return Pass(connector, [&](TesmoEndpoint *e) { return TesmoEndpointShowViewLabel(e, viewId, show); });
}

ZelBool TesmoConnectorShowAudioMeters(TesmoConnector *connector, const void *viewId, ZelBool show)
{
    return Pass(connector, [&](TesmoEndpoint *e) { return TesmoEndpointShowAudioMeters(e, viewId, show); });
}

ZelBool TesmoConnectorSetViewBackgroundColor(TesmoConnector *connector, const void *viewId, ZelUint8 red, ZelUint8 green, ZelUint8 blue)
{
    return Pass(connector, [&](TesmoEndpoint *e) { return TesmoEndpointSetViewBackgroundColor(e, viewId, red, green, blue); });
}

ZelBool TesmoConnectorSetViewAnimationSpeed(TesmoConnector *connector, const void *viewId, ZelUint32 speed)
{
    return Pass(connector, [&](TesmoEndpoint *e) { return TesmoEndpointSetViewAnimationSpeed(e, viewId, speed); });
}

ZelBool TesmoConnectorEnableDebug(TesmoConnector *connector, ZelUint16 port, const char *logFilter)
{
    return Pass(connector, [&](TesmoEndpoint *e) { return TesmoEndpointEnableDebug(e, port, logFilter); });
}

// Goes to EndpointOf directly because Pass can only return a ZelBool. NULL comes back for a
// connector without its record as well as when the endpoint has no token to give.
const char *TesmoConnectorGetDebugToken(const TesmoConnector *connector)
{
    const TesmoEndpoint *endpoint = EndpointOf(connector);
    return endpoint != nullptr ? TesmoEndpointGetDebugToken(endpoint) : nullptr;
}

ZelBool TesmoConnectorDisableDebug(TesmoConnector *connector)
{
    // The lambda supplies a fixed true in place of an answer from the endpoint, so false here can
    // only mean that the connector has no record.
    return Pass(connector, [&](TesmoEndpoint *e) {
        TesmoEndpointDisableDebug(e);
        return true;
    });
}

// Writes a whole function for an endpoint operation with one argument. Name is pasted twice, so
// SelectLocalCamera defines TesmoConnectorSelectLocalCamera, which calls
// TesmoEndpointSelectLocalCamera(e, camera). The two names must therefore share their ending, and
// a search for the full name will not find the definition here.
#define TESMO_CONNECTOR_PASS_(Name, T, arg)                                                                        \
    ZelBool TesmoConnector##Name(TesmoConnector *connector, T arg)                                                 \
    {                                                                                                              \
        return Pass(connector, [&](TesmoEndpoint *e) { return TesmoEndpoint##Name(e, arg); });                     \
    }
// No semicolon follows these lines, since each expands to a complete function body. Operations
// that need nothing but the endpoint use the PASS0_ form further down, which works the same way
// without the argument.
TESMO_CONNECTOR_PASS_(SelectLocalCamera, const TesmoLocalCamera *, camera)
TESMO_CONNECTOR_PASS_(SelectLocalMicrophone, const TesmoLocalMicrophone *, microphone)
TESMO_CONNECTOR_PASS_(SelectLocalSpeaker, const TesmoLocalSpeaker *, speaker)
TESMO_CONNECTOR_PASS_(SelectLocalMonitor, const TesmoLocalMonitor *, monitor)
TESMO_CONNECTOR_PASS_(SelectLocalWindowShare, const TesmoLocalWindowShare *, windowShare)
TESMO_CONNECTOR_PASS_(ShowPreview, ZelBool, show)
TESMO_CONNECTOR_PASS_(SetCameraPrivacy, ZelBool, privacy)
TESMO_CONNECTOR_PASS_(SetMicrophonePrivacy, ZelBool, privacy)
TESMO_CONNECTOR_PASS_(SetSpeakerPrivacy, ZelBool, privacy)
#undef TESMO_CONNECTOR_PASS_

#define TESMO_CONNECTOR_PASS0_(Name)                                                                               \
    ZelBool TesmoConnector##Name(TesmoConnector *connector)                                                        \
    {                                                                                                              \
        return Pass(connector, [&](TesmoEndpoint *e) { return TesmoEndpoint##Name(e); });                          \
    }
TESMO_CONNECTOR_PASS0_(SelectDefaultCamera)
TESMO_CONNECTOR_PASS0_(SelectDefaultMicrophone)
TESMO_CONNECTOR_PASS0_(SelectDefaultSpeaker)
TESMO_CONNECTOR_PASS0_(CycleCamera)
TESMO_CONNECTOR_PASS0_(CycleMicrophone)
TESMO_CONNECTOR_PASS0_(CycleSpeaker)
#undef TESMO_CONNECTOR_PASS0_

} // extern "C"
