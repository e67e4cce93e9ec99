// The EPMP message layer: the protocol version and compatibility mode every message carries, the
// builders of the endpoint's outgoing messages (responses to the manager's commands, the
// endpoint's notifications, error messages) and the record of a received message with the getters
// of its command or acknowledgement. It is the only code above the generated EPMP types; its users
// speak texts, numbers and ZelCsEpmpMessage.
//
// Builders construct *xml (the caller destructs it after sending) and return it, or return NULL,
// with xml not constructed, after logging the failing step at ERROR in the category "ZelCsEpmp".
// Optional numbers of 0 and optional strings that are NULL or empty are not written. Strings go
// through the XML writers: a character XML cannot hold makes the builder fail rather than write a
// broken document.
//
// The mode and version are process-wide and not locked: the mode is switched before the endpoint
// client starts and only read while it runs. Builders may run on several threads at once.
#ifndef ZEL_CONFERENCESERVER_EPMP_ZELCSEPMP_H
#define ZEL_CONFERENCESERVER_EPMP_ZELCSEPMP_H

#include "Os/ZelDataBuffer.h"
#include "Utils/ZelString.h"
#include "Xsd/ZelCsEpmpParserXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Message types of a received message (the content's kind). */
enum {
    ZELCSEPMP_MessageType_Command = 1,
    ZELCSEPMP_MessageType_Response = 2,
    ZELCSEPMP_MessageType_Notification = 3,
    ZELCSEPMP_MessageType_Acknowledgement = 4,
    ZELCSEPMP_MessageType_MessageError = 5,
};

/* Module: brings up the runtime base, the transport module and the XML runtime; the first
   initialisation registers "ZelCsEpmp", sets the version "1.6.2" and mode 0. Counted. */
ZelBool ZelCsEpmpInitialize(void);
void ZelCsEpmpUninitialize(void);
ZelInt ZelCsEpmpGetLogCategory(void);
const ZelString *ZelCsEpmpGetVersionStr(void);

/* Splits a version at its dots into up to four numbers (missing ones 0); false for NULL, an
   empty text or one that starts with a dot. Every output may be NULL. */
ZelBool ZelCsEpmpParseVersion(const ZelString *version, ZelUint *major, ZelUint *minor, ZelUint *patch, ZelUint *build);
/* True when the version parses and its major and minor numbers equal the module's. */
ZelBool ZelCsEpmpIsVersionCompatible(const ZelString *version);
/* 0 ("1.6.2"), 204 ("1.05") or 214 ("1.06"); false, nothing changed, for any other mode. */
ZelBool ZelCsEpmpSetCompatibilityMode(ZelUint mode);
ZelUint ZelCsEpmpGetCompatibilityMode(void);

/* Responses. */
ZelString *ZelCsEpmpConnectResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId, ZelBool connectOk);
ZelString *ZelCsEpmpStartUpdatesResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                                  ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpJoinConfResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                              ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpLeaveConfResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                               ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpStartRingResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                               ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpStopRingResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                              ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpStartAlertResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                                ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpStopAlertResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                               ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpEndpointStatusResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                                    const ZelString *conferenceId, const ZelString *routerId,
                                                    ZelBool ringing, ZelCsEpmpParserLastRingReasonType lastRing,
                                                    ZelBool alerting, ZelCsEpmpParserLastAlertReasonType lastAlert);
ZelString *ZelCsEpmpAppMsgResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                            ZelCsEpmpParserResultCodeType resultCode, const ZelDataBuffer *resultData);
ZelString *ZelCsEpmpResetResponseConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                           ZelCsEpmpParserResultCodeType resultCode);

/* Notifications. In any mode but 0 the Join carries the module's version and neither the
   external address nor the heartbeat time-out; a time-out of 1 to 19 is written as 20. In mode
   204 the ConnCheck builds nothing and logs nothing (NULL). */
ZelString *ZelCsEpmpJoinNotificationConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                              const ZelString *sysVersion, const ZelString *localAddress,
                                              const ZelString *sessionId, const ZelString *endpointName,
                                              const ZelString *locationTag, const ZelString *externalAddress,
                                              ZelUint heartbeatTimeout);
ZelString *ZelCsEpmpExitNotificationConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId);
ZelString *ZelCsEpmpHeartbeatNotificationConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId);
ZelString *ZelCsEpmpEndpointChangedNotificationConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                                         const ZelString *conferenceId, const ZelString *routerId,
                                                         ZelBool ringing, ZelCsEpmpParserLastRingReasonType lastRing,
                                                         ZelBool alerting, ZelCsEpmpParserLastAlertReasonType lastAlert);
ZelString *ZelCsEpmpAppEventNotificationConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                                  const ZelDataBuffer *eventData);
ZelString *ZelCsEpmpConnCheckNotificationConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId);

/* A "MessageError" holding errVal's text (the command's id as idNum). */
ZelString *ZelCsEpmpErrorConstruct(ZelString *xml, ZelUint idNum, const ZelString *senderId,
                                   ZelCsEpmpParserMessageErrorType errVal);

/* A received message taken apart. Every pointer in it, and every pointer a getter hands out,
   points into the parsed document and stays valid until ZelCsEpmpMessageDestruct. */
typedef struct ZelCsEpmpMessage {
    ZelCsEpmpParserMessage *parsed; /* owned; NULL when there is none */
    const ZelCsEpmpParserContent *content;
    const ZelString *version;
    const ZelString *senderId;
    const ZelUint *messageId;
    ZelInt messageType; /* ZELCSEPMP_MessageType_... */
    ZelInt subType;     /* types 1 to 4: the inner choice's kind; type 5: the error number */
    const void *body;   /* types 1 to 4: the inner choice (Command, Response, Notification, Acknowledgement) */
} ZelCsEpmpMessage;

/* Parses length bytes of xml; msg, or NULL (logged) with msg owning nothing. */
ZelCsEpmpMessage *ZelCsEpmpMessageConstruct(ZelCsEpmpMessage *msg, const char *xml, ZelUint length);
/* Releases the parsed document; a second call does nothing. */
void ZelCsEpmpMessageDestruct(ZelCsEpmpMessage *msg);
ZelBool ZelCsEpmpMessageGetInfo(const ZelCsEpmpMessage *msg, const ZelString **version, const ZelString **senderId,
                                ZelUint *messageId, ZelInt *messageType);

/* Command getters (type 1): false (logged) for another kind, a NULL output or a missing
   required member. Optional members come out NULL or 0 when absent. */
ZelBool ZelCsEpmpMessageGetCommandConnect(const ZelCsEpmpMessage *msg, const ZelString **endpointId);
ZelBool ZelCsEpmpMessageGetCommandStartUpdates(const ZelCsEpmpMessage *msg);
ZelBool ZelCsEpmpMessageGetCommandJoinConf(const ZelCsEpmpMessage *msg, const ZelString **conferenceId,
                                           const ZelString **displayName, ZelBool *resume, const ZelString **routerId,
                                           const ZelString **routerAddress, const ZelString **routerInfo,
                                           const ZelDataBuffer **appInfo);
ZelBool ZelCsEpmpMessageGetCommandLeaveConf(const ZelCsEpmpMessage *msg);
ZelBool ZelCsEpmpMessageGetCommandStartRing(const ZelCsEpmpMessage *msg, const ZelString **source, ZelUint *duration,
                                            const ZelDataBuffer **ringInfo);
ZelBool ZelCsEpmpMessageGetCommandStopRing(const ZelCsEpmpMessage *msg);
ZelBool ZelCsEpmpMessageGetCommandStartAlert(const ZelCsEpmpMessage *msg, const ZelString **target,
                                             const ZelDataBuffer **alertInfo);
ZelBool ZelCsEpmpMessageGetCommandStopAlert(const ZelCsEpmpMessage *msg, ZelCsEpmpParserStopAlertReasonType *reason);
ZelBool ZelCsEpmpMessageGetCommandEndpointStatus(const ZelCsEpmpMessage *msg);
ZelBool ZelCsEpmpMessageGetCommandAppMsg(const ZelCsEpmpMessage *msg, const ZelDataBuffer **appMsg);
ZelBool ZelCsEpmpMessageGetCommandReset(const ZelCsEpmpMessage *msg, ZelCsEpmpParserResetReasonType *resetType);

/* Acknowledgement getters (type 4). */
ZelBool ZelCsEpmpMessageGetAcknowledgementJoin(const ZelCsEpmpMessage *msg, ZelCsEpmpParserRejectCodeType *rejectCode,
                                               const ZelString **version, const ZelString **sessionId,
                                               const ZelString **participantId);
ZelBool ZelCsEpmpMessageGetAcknowledgementExit(const ZelCsEpmpMessage *msg);
ZelBool ZelCsEpmpMessageGetAcknowledgementHeartbeat(const ZelCsEpmpMessage *msg,
                                                    ZelCsEpmpParserHeartbeatStatusType *status);
ZelBool ZelCsEpmpMessageGetAcknowledgementEndpointChanged(const ZelCsEpmpMessage *msg,
                                                          ZelCsEpmpParserResultCodeType *resultCode);
ZelBool ZelCsEpmpMessageGetAcknowledgementAppEvent(const ZelCsEpmpMessage *msg, ZelCsEpmpParserResultCodeType *resultCode);
ZelBool ZelCsEpmpMessageGetAcknowledgementConnCheck(const ZelCsEpmpMessage *msg);

#ifdef __cplusplus
}
#endif

#endif
