/* The gateway object: the connect interface of the connector, whose connect only records its
   arguments on this platform. A shared handle; the library offers no constructor. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_GATEWAY_H
#define TESMO_CLIENT_TESMO_GATEWAY_H

#include "Os/ZelSharedPtr.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelSharedPtr TesmoGateway;

typedef enum TesmoGatewayFailReason {
    TESMO_GATEWAYFAILREASON_ConnectionFailed,
    TESMO_GATEWAYFAILREASON_ConnectionLost,
    TESMO_GATEWAYFAILREASON_ConnectionTimeout,
    TESMO_GATEWAYFAILREASON_NoResponse,
    TESMO_GATEWAYFAILREASON_Terminated,
    TESMO_GATEWAYFAILREASON_InvalidToken,
    TESMO_GATEWAYFAILREASON_UnableToCreateResource,
    TESMO_GATEWAYFAILREASON_NoResponseFromResource,
    TESMO_GATEWAYFAILREASON_InvalidResourceId,
    TESMO_GATEWAYFAILREASON_ResourceFull,
    TESMO_GATEWAYFAILREASON_NotMember,
    TESMO_GATEWAYFAILREASON_Banned,
    TESMO_GATEWAYFAILREASON_MediaNotEnabled,
    TESMO_GATEWAYFAILREASON_MediaFailed,
    TESMO_GATEWAYFAILREASON_MiscLocalError,
    TESMO_GATEWAYFAILREASON_MiscRemoteError,
    TESMO_GATEWAYFAILREASON_MiscError
} TesmoGatewayFailReason;

typedef enum TesmoGatewayDisconnectReason {
    TESMO_GATEWAYDISCONNECTREASON_Disconnected,
    TESMO_GATEWAYDISCONNECTREASON_ConnectionLost,
    TESMO_GATEWAYDISCONNECTREASON_ConnectionTimeout,
    TESMO_GATEWAYDISCONNECTREASON_NoResponse,
    TESMO_GATEWAYDISCONNECTREASON_Terminated,
    TESMO_GATEWAYDISCONNECTREASON_MiscLocalError,
    TESMO_GATEWAYDISCONNECTREASON_MiscRemoteError,
    TESMO_GATEWAYDISCONNECTREASON_MiscError
} TesmoGatewayDisconnectReason;

typedef void (*TesmoGatewayOnSuccess)(TesmoGateway *gateway);
typedef void (*TesmoGatewayOnFailure)(TesmoGateway *gateway, TesmoGatewayFailReason reason);
typedef void (*TesmoGatewayOnDisconnected)(TesmoGateway *gateway, TesmoGatewayDisconnectReason reason);

/* Records the host, the resource and the callbacks; false while a connect is under way, when a
   callback is missing or memory runs out. Nothing is sent and no callback is called. */
ZEL_EXPORT ZelBool TesmoGatewayConnect(TesmoGateway *gateway, const char *host, const char *token, const char *displayName,
                                       const char *resourceId, TesmoGatewayOnSuccess onSuccess,
                                       TesmoGatewayOnFailure onFailure, TesmoGatewayOnDisconnected onDisconnected);
/* Does nothing on this platform. */
ZEL_EXPORT void TesmoGatewayDisconnect(TesmoGateway *gateway);
ZEL_EXPORT void TesmoGatewaySetUserData(TesmoGateway *gateway, void *userData);
ZEL_EXPORT void *TesmoGatewayGetUserData(const TesmoGateway *gateway);

#ifdef __cplusplus
}
#endif

#endif
