// Conference data messages as the tables and the portal membership use them: build or decode a
// message and ask its kind; per table (camera, recorder, participant, router) read its Full flag
// and its update list, read list entries field by field, build entries into a result list, erase
// one, and attach a finished list to a result message. Also the text forms of the participant
// type, clearance and job. Only getting and attaching a table log (ERROR, category
// "ZelCsConfData"); everything else answers false on null arguments or indexes out of range.
#ifndef ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATAMESSAGE_H
#define ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATAMESSAGE_H

#include "Utils/ZelString.h"
#include "Xsd/ZelCsConfDataParserXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The version written into every message built here. */
#define ZEL_CSCONFDATA_VERSION "1.0.1.0"

/* Participant client type, clearance and job, as their texts name them. */
typedef enum ZelCsConfDataParticipantType {
    ZEL_CSCONFDATAPARTICIPANTTYPE_None = 0,
    ZEL_CSCONFDATAPARTICIPANTTYPE_Guest = 1,
    ZEL_CSCONFDATAPARTICIPANTTYPE_Recorder = 2,
    ZEL_CSCONFDATAPARTICIPANTTYPE_Legacy = 3,
    ZEL_CSCONFDATAPARTICIPANTTYPE_Control = 4
} ZelCsConfDataParticipantType;

typedef enum ZelCsConfDataParticipantRole {
    ZEL_CSCONFDATAPARTICIPANTROLE_None = 0,
    ZEL_CSCONFDATAPARTICIPANTROLE_Owner = 1,
    ZEL_CSCONFDATAPARTICIPANTROLE_Admin = 2,
    ZEL_CSCONFDATAPARTICIPANTROLE_Moderator = 3,
    ZEL_CSCONFDATAPARTICIPANTROLE_Operator = 4
} ZelCsConfDataParticipantRole;

typedef enum ZelCsConfDataParticipantJob {
    ZEL_CSCONFDATAPARTICIPANTJOB_None = 0,
    ZEL_CSCONFDATAPARTICIPANTJOB_Lecturer = 1
} ZelCsConfDataParticipantJob;

/* Registers the log category "ZelCsConfData" (and brings up what the module stands on). */
ZelBool ZelCsConfDataInitialize(void);
void ZelCsConfDataUninitialize(void);
/* The category's number; all bits one before the module was first initialised. */
ZelInt ZelCsConfDataGetLogCategory(void);

/* A message of version ZEL_CSCONFDATA_VERSION on the default allocator, without tables; NULL
   when message is NULL or construction fails. */
ZelCsConfDataParserMessage *ZelCsConfDataMessageConstruct(ZelCsConfDataParserMessage *message, ZelUint messageId,
                                                          ZelCsConfDataParserMessageTypes messageType);
/* The message of a document on the default allocator (release with
   ZelCsConfDataParserMessageDestroy); NULL for NULL text, length 0 or no message. */
ZelCsConfDataParserMessage *ZelCsConfDataDecodeFromXml(const char *text, ZelSizeT length);
/* Sub 0, Pub 1, Notify 2, Other 3; 3 for NULL or a message without content. */
ZelCsConfDataParserMessageTypes ZelCsConfDataMessageGetType(const ZelCsConfDataParserMessage *message);

/* Participant enumerations in text: "Unknown" for a value outside the names. */
const char *ZelCsConfDataParticipantTypeGetName(ZelUint type);
const char *ZelCsConfDataParticipantRoleGetName(ZelUint clearance);
const char *ZelCsConfDataParticipantJobGetName(ZelInt job);
/* Exact match of the type names; any other text (NULL counts as empty) is None. */
ZelCsConfDataParticipantType ZelCsConfDataParticipantTypeFromString(const ZelString *text);

/* Per table:
   Get<Table>Full: false (nothing logged) for NULL, no content or no such table; else stores
     Full (when full is not NULL) and returns true.
   Get<Table>: the entries of the table's Updates (NULL when it holds none); false for NULL (not
     logged) and for a message without that table (logged).
   <Table>ListGetSize: the number of entries, 0 for NULL.
   <Table>ListGetInfo: the entry at index: its kind and keys (required outs), and pointers to its
     optional members (NULL when absent; a NULL out is skipped). The pointers live as long as the
     message or list, unchanged. False for NULL, a NULL required out or an index out of range.
   <Table>ListAddInfo: appends an entry built from the kind, keys and the given optional members
     (NULL leaves one out; an empty ParticipantUri or EndpointId too); false with the list as it
     was when a key is NULL or building or appending fails.
   <Table>ListRemoveAt: erases the entry at index; false for NULL or an index out of range.
   Add<Table>Table: attaches the list (its entries shared) as the message's table with the Full
     flag; false with the message as it was for NULL, a message that has the table already
     (neither logged) or a failed step (logged). */
ZelBool ZelCsConfDataMessageGetCameraTableFull(const ZelCsConfDataParserMessage *message, ZelBool *full);
ZelBool ZelCsConfDataMessageGetCameraTable(const ZelCsConfDataParserMessage *message,
                                           const ZelVector_ZelCsConfDataParserCameraType **list);
ZelSizeT ZelCsConfDataMessageCameraListGetSize(const ZelVector_ZelCsConfDataParserCameraType *list);
ZelBool ZelCsConfDataMessageCameraListGetInfo(const ZelVector_ZelCsConfDataParserCameraType *list, ZelSizeT index,
                                              ZelCsConfDataParserItemType *itemType, const ZelString **altId,
                                              const ZelString **cameraId, const ZelString **cameraName,
                                              const ZelString **cameraType, const ZelString **cameraControl,
                                              const ZelString **cameraSource, const ZelString **cameraStatus,
                                              const ZelString **participantUri);
ZelBool ZelCsConfDataMessageCameraListAddInfo(ZelVector_ZelCsConfDataParserCameraType *list,
                                              ZelCsConfDataParserItemType itemType, const ZelString *altId,
                                              const ZelString *cameraId, const ZelString *cameraName,
                                              const ZelString *cameraType, const ZelString *cameraControl,
                                              const ZelString *cameraSource, const ZelString *cameraStatus,
                                              const ZelString *participantUri);
ZelBool ZelCsConfDataMessageCameraListRemoveAt(ZelVector_ZelCsConfDataParserCameraType *list, ZelSizeT index);
ZelBool ZelCsConfDataMessageAddCameraTable(ZelCsConfDataParserMessage *message, ZelBool full,
                                           const ZelVector_ZelCsConfDataParserCameraType *list);

ZelBool ZelCsConfDataMessageGetRecorderTableFull(const ZelCsConfDataParserMessage *message, ZelBool *full);
ZelBool ZelCsConfDataMessageGetRecorderTable(const ZelCsConfDataParserMessage *message,
                                             const ZelVector_ZelCsConfDataParserRecorderType **list);
ZelSizeT ZelCsConfDataMessageRecorderListGetSize(const ZelVector_ZelCsConfDataParserRecorderType *list);
ZelBool ZelCsConfDataMessageRecorderListGetInfo(const ZelVector_ZelCsConfDataParserRecorderType *list, ZelSizeT index,
                                                ZelCsConfDataParserItemType *itemType, const ZelString **altId,
                                                const ZelString **recorderId, const ZelString **recorderName,
                                                const ZelString **recorderType, const ZelString **recorderControl,
                                                const ZelString **recorderSource, const ZelString **recorderStatus,
                                                const ZelString **participantUri);
ZelBool ZelCsConfDataMessageRecorderListAddInfo(ZelVector_ZelCsConfDataParserRecorderType *list,
                                                ZelCsConfDataParserItemType itemType, const ZelString *altId,
                                                const ZelString *recorderId, const ZelString *recorderName,
                                                const ZelString *recorderType, const ZelString *recorderControl,
                                                const ZelString *recorderSource, const ZelString *recorderStatus,
                                                const ZelString *participantUri);
ZelBool ZelCsConfDataMessageRecorderListRemoveAt(ZelVector_ZelCsConfDataParserRecorderType *list, ZelSizeT index);
ZelBool ZelCsConfDataMessageAddRecorderTable(ZelCsConfDataParserMessage *message, ZelBool full,
                                             const ZelVector_ZelCsConfDataParserRecorderType *list);

ZelBool ZelCsConfDataMessageGetParticipantTableFull(const ZelCsConfDataParserMessage *message, ZelBool *full);
ZelBool ZelCsConfDataMessageGetParticipantTable(const ZelCsConfDataParserMessage *message,
                                                const ZelVector_ZelCsConfDataParserParticipantType **list);
ZelSizeT ZelCsConfDataMessageParticipantListGetSize(const ZelVector_ZelCsConfDataParserParticipantType *list);
ZelBool ZelCsConfDataMessageParticipantListGetInfo(const ZelVector_ZelCsConfDataParserParticipantType *list,
                                                   ZelSizeT index, ZelCsConfDataParserItemType *itemType,
                                                   const ZelString **altId, const ZelString **endpointId,
                                                   const ZelString **userId,
                                                   const ZelCsConfDataParticipantType **clientType,
                                                   const ZelCsConfDataParticipantRole **clearance,
                                                   const ZelCsConfDataParticipantJob **job,
                                                   const ZelBool **videoBlocked, const ZelBool **audioBlocked,
                                                   const ZelBool **shareBlocked, const ZelString **participantUri);
ZelBool ZelCsConfDataMessageParticipantListAddInfo(ZelVector_ZelCsConfDataParserParticipantType *list,
                                                   ZelCsConfDataParserItemType itemType, const ZelString *altId,
                                                   const ZelString *endpointId, const ZelString *userId,
                                                   const ZelCsConfDataParticipantType *clientType,
                                                   const ZelCsConfDataParticipantRole *clearance,
                                                   const ZelCsConfDataParticipantJob *job, const ZelBool *videoBlocked,
                                                   const ZelBool *audioBlocked, const ZelBool *shareBlocked,
                                                   const ZelString *participantUri);
ZelBool ZelCsConfDataMessageParticipantListRemoveAt(ZelVector_ZelCsConfDataParserParticipantType *list, ZelSizeT index);
ZelBool ZelCsConfDataMessageAddParticipantTable(ZelCsConfDataParserMessage *message, ZelBool full,
                                                const ZelVector_ZelCsConfDataParserParticipantType *list);

/* Router settings in the order VideoBlockOnJoin, AudioBlockOnJoin, ShareBlockOnJoin,
   VideoOffOnJoin, AudioOffOnJoin, each as (indication, age); on writing, a NULL indication
   leaves the setting out and a NULL age beside an indication writes Age 0. */
ZelBool ZelCsConfDataMessageGetRouterTableFull(const ZelCsConfDataParserMessage *message, ZelBool *full);
ZelBool ZelCsConfDataMessageGetRouterTable(const ZelCsConfDataParserMessage *message,
                                           const ZelVector_ZelCsConfDataParserRouterType **list);
ZelSizeT ZelCsConfDataMessageRouterListGetSize(const ZelVector_ZelCsConfDataParserRouterType *list);
ZelBool ZelCsConfDataMessageRouterListGetInfo(
    const ZelVector_ZelCsConfDataParserRouterType *list, ZelSizeT index, ZelCsConfDataParserItemType *itemType,
    const ZelString **routerId, const ZelCsConfDataParserOnJoinType **videoBlockIndication,
    const ZelInt64 **videoBlockAge, const ZelCsConfDataParserOnJoinType **audioBlockIndication,
    const ZelInt64 **audioBlockAge, const ZelCsConfDataParserOnJoinType **shareBlockIndication,
    const ZelInt64 **shareBlockAge, const ZelCsConfDataParserOnJoinType **videoOffIndication,
    const ZelInt64 **videoOffAge, const ZelCsConfDataParserOnJoinType **audioOffIndication,
    const ZelInt64 **audioOffAge);
ZelBool ZelCsConfDataMessageRouterListAddInfo(
    ZelVector_ZelCsConfDataParserRouterType *list, ZelCsConfDataParserItemType itemType, const ZelString *routerId,
    const ZelCsConfDataParserOnJoinType *videoBlockIndication, const ZelInt64 *videoBlockAge,
    const ZelCsConfDataParserOnJoinType *audioBlockIndication, const ZelInt64 *audioBlockAge,
    const ZelCsConfDataParserOnJoinType *shareBlockIndication, const ZelInt64 *shareBlockAge,
    const ZelCsConfDataParserOnJoinType *videoOffIndication, const ZelInt64 *videoOffAge,
    const ZelCsConfDataParserOnJoinType *audioOffIndication, const ZelInt64 *audioOffAge);
ZelBool ZelCsConfDataMessageRouterListRemoveAt(ZelVector_ZelCsConfDataParserRouterType *list, ZelSizeT index);
ZelBool ZelCsConfDataMessageAddRouterTable(ZelCsConfDataParserMessage *message, ZelBool full,
                                           const ZelVector_ZelCsConfDataParserRouterType *list);

#ifdef __cplusplus
}
#endif

#endif
