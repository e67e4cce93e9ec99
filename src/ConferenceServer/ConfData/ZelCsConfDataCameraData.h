// The client's copy of the conference's cameras: entries keyed by AltId and CameraId together, each
// indexed by its participant URI or, when it arrived with one, by its focus identifier.
// Received Notify messages add, replace, change and remove them; each change that took effect is
// reported in a result list that becomes the camera table of a result message. No locks.
#ifndef ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATACAMERADATA_H
#define ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATACAMERADATA_H

#include "ConferenceServer/ConfData/ZelCsConfDataMessage.h"
#include "Utils/ZelUnorderedStringVoidPtrMap.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelCsConfDataCameraTable;

typedef struct ZelCsConfDataCameraInfo {
    ZelString altId;
    ZelString participantUri;
    ZelString focusId;  /* empty when none */
    ZelString originId; /* empty when none; kept only */
    ZelString cameraId;
    ZelAllocator *allocator;
    ZelString name;
    ZelString type;
    ZelString control;
    ZelString source;
    ZelString status;
    struct ZelCsConfDataCameraTable *owner; /* NULL while unlinked */
    ZelListLink *byKeyNode;
    ZelListLink *byParticipantUriNode;
    ZelListLink *byFocusIdNode;
} ZelCsConfDataCameraInfo;

typedef struct ZelCsConfDataCameraTable {
    ZelUnordered_ZelString__ZelVoidPtr byKey;            /* unique: AltId and CameraId */
    ZelUnordered_ZelString__ZelVoidPtr byParticipantUri; /* repeated keys: entries without focus */
    ZelUnordered_ZelString__ZelVoidPtr byFocusId;        /* repeated keys: entries with one */
    ZelAllocator *allocator;
} ZelCsConfDataCameraTable;

typedef struct ZelCsConfDataCameraData {
    ZelCsConfDataCameraTable table;
} ZelCsConfDataCameraData;

/* Entries taken out of a table together; nodes from the table's allocator. */
typedef struct ZelCsConfDataCameraInfoListNode {
    struct ZelCsConfDataCameraInfoListNode *previous;
    struct ZelCsConfDataCameraInfoListNode *next;
    ZelCsConfDataCameraInfo *entry;
} ZelCsConfDataCameraInfoListNode;

typedef struct ZelCsConfDataCameraInfoList {
    ZelCsConfDataCameraInfoListNode *first;
    ZelCsConfDataCameraInfoListNode *last;
    ZelAllocator *allocator;
} ZelCsConfDataCameraInfoList;

ZelCsConfDataCameraData *ZelCsConfDataCameraDataConstruct(ZelCsConfDataCameraData *data, ZelAllocator *allocator);
/* The entries must have been cleared first. */
void ZelCsConfDataCameraDataDestruct(ZelCsConfDataCameraData *data);
void ZelCsConfDataCameraDataClear(ZelCsConfDataCameraData *data);
/* As the router table's: applies the message's camera table. */
ZelBool ZelCsConfDataCameraDataRecvdNotify(ZelCsConfDataCameraData *data, const ZelCsConfDataParserMessage *message,
                                       const ZelString *focusId, const ZelString *originId,
                                       ZelCsConfDataParserMessage *resultMessage, ZelBool *changed);
/* Adds or replaces an entry: everything but focusId and originId is required. */
ZelBool ZelCsConfDataCameraDataAddWithResultList(const ZelString *altId, ZelCsConfDataCameraData *data,
                                             const ZelString *participantUri, const ZelString *focusId,
                                             const ZelString *originId, const ZelString *cameraId, const ZelString *name,
                                             const ZelString *type, const ZelString *control, const ZelString *source,
                                             const ZelString *status, ZelVector_ZelCsConfDataParserCameraType *resultList);
/* True also for an unknown entry; a given participantUri or focusId must be the entry's. */
ZelBool ZelCsConfDataCameraDataRemoveWithResultList(const ZelString *altId, ZelCsConfDataCameraData *data,
                                                const ZelString *cameraId, const ZelString *participantUri,
                                                const ZelString *focusId, ZelVector_ZelCsConfDataParserCameraType *resultList);
/* Assigns the fields given; false for an unknown entry. */
ZelBool ZelCsConfDataCameraDataChangeWithResultList(const ZelString *altId, ZelCsConfDataCameraData *data,
                                                const ZelString *cameraId, const ZelString *name, const ZelString *type,
                                                const ZelString *control, const ZelString *source,
                                                const ZelString *status, const ZelString *participantUri,
                                                const ZelString *focusId, ZelVector_ZelCsConfDataParserCameraType *resultList);
/* Removes every entry of the URI and of the focus (either may be NULL), each reported. */
ZelBool ZelCsConfDataCameraDataClearWithResultList(const ZelString *participantUri, ZelCsConfDataCameraData *data,
                                               const ZelString *focusId, ZelVector_ZelCsConfDataParserCameraType *resultList);

ZelCsConfDataCameraTable *ZelCsConfDataCameraTableConstruct(ZelCsConfDataCameraTable *table, ZelAllocator *allocator);
void ZelCsConfDataCameraTableDestruct(ZelCsConfDataCameraTable *table);
void ZelCsConfDataCameraTableClear(ZelCsConfDataCameraTable *table);
ZelBool ZelCsConfDataCameraTableInsert(ZelCsConfDataCameraTable *table, ZelCsConfDataCameraInfo *entry,
                                   ZelCsConfDataCameraInfo **existing);
ZelBool ZelCsConfDataCameraTableRemove(ZelCsConfDataCameraTable *table, ZelCsConfDataCameraInfo *entry);
ZelUint ZelCsConfDataCameraTableTakeByFocusId(ZelCsConfDataCameraTable *table, const ZelString *focusId,
                                          ZelCsConfDataCameraInfoList *list);
ZelUint ZelCsConfDataCameraTableTakeByParticipantUri(ZelCsConfDataCameraTable *table, const ZelString *participantUri,
                                                 ZelCsConfDataCameraInfoList *list);
ZelCsConfDataCameraInfo *ZelCsConfDataCameraTableFind(const ZelCsConfDataCameraTable *table, const ZelString *altId,
                                               const ZelString *cameraId);
void ZelCsConfDataCameraInfoListDestruct(ZelCsConfDataCameraInfoList *list);

/* NULL when a text but focusId and originId, or the allocator, is NULL. */
ZelCsConfDataCameraInfo *ZelCsConfDataCameraInfoCreate(const ZelString *altId, const ZelString *participantUri,
                                               const ZelString *focusId, const ZelString *originId,
                                               const ZelString *cameraId, const ZelString *name, const ZelString *type,
                                               const ZelString *control, const ZelString *source,
                                               const ZelString *status, ZelAllocator *allocator);
void ZelCsConfDataCameraInfoDelete(ZelCsConfDataCameraInfo *entry);
ZelBool ZelCsConfDataCameraInfoSetName(ZelCsConfDataCameraInfo *entry, const ZelString *value);
ZelBool ZelCsConfDataCameraInfoSetType(ZelCsConfDataCameraInfo *entry, const ZelString *value);
ZelBool ZelCsConfDataCameraInfoSetControl(ZelCsConfDataCameraInfo *entry, const ZelString *value);
ZelBool ZelCsConfDataCameraInfoSetSource(ZelCsConfDataCameraInfo *entry, const ZelString *value);
/* A plain assignment, as the other setters. */
ZelBool ZelCsConfDataCameraInfoSetStatus(ZelCsConfDataCameraInfo *entry, const ZelString *value);

#ifdef __cplusplus
}
#endif

#endif
