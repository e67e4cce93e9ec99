// The client's copy of the conference's recorders: entries keyed by AltId and RecorderId together, each
// indexed by its participant URI or, when it arrived with one, by its focus identifier.
// Each recorder's status words are kept as flags, and two counters say how many record and
// how many webcast.
// Received Notify messages add, replace, change and remove them; each change that took effect is
// reported in a result list that becomes the recorder table of a result message. No locks.
#ifndef ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATARECORDERDATA_H
#define ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATARECORDERDATA_H

#include "ConferenceServer/ConfData/ZelCsConfDataMessage.h"
#include "Utils/ZelUnorderedStringVoidPtrMap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status words as flags (whole space-separated tokens): Error 0x1, Recording 0x2, WebCasting
   0x4, Paused 0x8; a token that names none of them sets 0xFFFFFFF0. */
typedef ZelUint32 ZelCsConfDataRecorderStatusFlags;
#define ZEL_CSCONFDATARECORDERSTATUS_Error 0x1u
#define ZEL_CSCONFDATARECORDERSTATUS_Recording 0x2u
#define ZEL_CSCONFDATARECORDERSTATUS_WebCasting 0x4u
#define ZEL_CSCONFDATARECORDERSTATUS_Paused 0x8u
#define ZEL_CSCONFDATARECORDERSTATUS_Unknown 0xFFFFFFF0u
ZelCsConfDataRecorderStatusFlags ZelCsConfDataRecorderStatusParse(const ZelString *status);

struct ZelCsConfDataRecorderTable;

typedef struct ZelCsConfDataRecorderInfo {
    ZelString altId;
    ZelString participantUri;
    ZelString focusId;  /* empty when none */
    ZelString originId; /* empty when none; kept only */
    ZelString recorderId;
    ZelAllocator *allocator;
    ZelString name;
    ZelString type;
    ZelString control;
    ZelString source;
    ZelString status;
    ZelCsConfDataRecorderStatusFlags statusFlags;
    struct ZelCsConfDataRecorderTable *owner; /* NULL while unlinked */
    ZelListLink *byKeyNode;
    ZelListLink *byParticipantUriNode;
    ZelListLink *byFocusIdNode;
} ZelCsConfDataRecorderInfo;

typedef struct ZelCsConfDataRecorderTable {
    ZelUnordered_ZelString__ZelVoidPtr byKey;            /* unique: AltId and RecorderId */
    ZelUnordered_ZelString__ZelVoidPtr byParticipantUri; /* repeated keys: entries without focus */
    ZelUnordered_ZelString__ZelVoidPtr byFocusId;        /* repeated keys: entries with one */
    ZelAllocator *allocator;
} ZelCsConfDataRecorderTable;

typedef struct ZelCsConfDataRecorderData {
    ZelCsConfDataRecorderTable table;
    ZelInt32 recordingCount;  /* entries whose status has Recording */
    ZelInt32 webcastingCount; /* entries whose status has WebCasting */
} ZelCsConfDataRecorderData;

/* Entries taken out of a table together; nodes from the table's allocator. */
typedef struct ZelCsConfDataRecorderInfoListNode {
    struct ZelCsConfDataRecorderInfoListNode *previous;
    struct ZelCsConfDataRecorderInfoListNode *next;
    ZelCsConfDataRecorderInfo *entry;
} ZelCsConfDataRecorderInfoListNode;

typedef struct ZelCsConfDataRecorderInfoList {
    ZelCsConfDataRecorderInfoListNode *first;
    ZelCsConfDataRecorderInfoListNode *last;
    ZelAllocator *allocator;
} ZelCsConfDataRecorderInfoList;

ZelCsConfDataRecorderData *ZelCsConfDataRecorderDataConstruct(ZelCsConfDataRecorderData *data, ZelAllocator *allocator);
/* The entries must have been cleared first. */
void ZelCsConfDataRecorderDataDestruct(ZelCsConfDataRecorderData *data);
void ZelCsConfDataRecorderDataClear(ZelCsConfDataRecorderData *data);
/* As the router table's: applies the message's recorder table. */
ZelBool ZelCsConfDataRecorderDataRecvdNotify(ZelCsConfDataRecorderData *data, const ZelCsConfDataParserMessage *message,
                                       const ZelString *focusId, const ZelString *originId,
                                       ZelCsConfDataParserMessage *resultMessage, ZelBool *changed);
/* Adds or replaces an entry: everything but focusId and originId is required. */
ZelBool ZelCsConfDataRecorderDataAddWithResultList(const ZelString *altId, ZelCsConfDataRecorderData *data,
                                             const ZelString *participantUri, const ZelString *focusId,
                                             const ZelString *originId, const ZelString *recorderId, const ZelString *name,
                                             const ZelString *type, const ZelString *control, const ZelString *source,
                                             const ZelString *status, ZelVector_ZelCsConfDataParserRecorderType *resultList);
/* True also for an unknown entry; a given participantUri or focusId must be the entry's. */
ZelBool ZelCsConfDataRecorderDataRemoveWithResultList(const ZelString *altId, ZelCsConfDataRecorderData *data,
                                                const ZelString *recorderId, const ZelString *participantUri,
                                                const ZelString *focusId, ZelVector_ZelCsConfDataParserRecorderType *resultList);
/* Assigns the fields given; false for an unknown entry. */
ZelBool ZelCsConfDataRecorderDataChangeWithResultList(const ZelString *altId, ZelCsConfDataRecorderData *data,
                                                const ZelString *recorderId, const ZelString *name, const ZelString *type,
                                                const ZelString *control, const ZelString *source,
                                                const ZelString *status, const ZelString *participantUri,
                                                const ZelString *focusId, ZelVector_ZelCsConfDataParserRecorderType *resultList);
/* Removes every entry of the URI and of the focus (either may be NULL), each reported. */
ZelBool ZelCsConfDataRecorderDataClearWithResultList(const ZelString *participantUri, ZelCsConfDataRecorderData *data,
                                               const ZelString *focusId, ZelVector_ZelCsConfDataParserRecorderType *resultList);

ZelCsConfDataRecorderTable *ZelCsConfDataRecorderTableConstruct(ZelCsConfDataRecorderTable *table, ZelAllocator *allocator);
void ZelCsConfDataRecorderTableDestruct(ZelCsConfDataRecorderTable *table);
void ZelCsConfDataRecorderTableClear(ZelCsConfDataRecorderTable *table);
ZelBool ZelCsConfDataRecorderTableInsert(ZelCsConfDataRecorderTable *table, ZelCsConfDataRecorderInfo *entry,
                                   ZelCsConfDataRecorderInfo **existing);
ZelBool ZelCsConfDataRecorderTableRemove(ZelCsConfDataRecorderTable *table, ZelCsConfDataRecorderInfo *entry);
ZelUint ZelCsConfDataRecorderTableTakeByFocusId(ZelCsConfDataRecorderTable *table, const ZelString *focusId,
                                          ZelCsConfDataRecorderInfoList *list);
ZelUint ZelCsConfDataRecorderTableTakeByParticipantUri(ZelCsConfDataRecorderTable *table, const ZelString *participantUri,
                                                 ZelCsConfDataRecorderInfoList *list);
ZelCsConfDataRecorderInfo *ZelCsConfDataRecorderTableFind(const ZelCsConfDataRecorderTable *table, const ZelString *altId,
                                               const ZelString *recorderId);
void ZelCsConfDataRecorderInfoListDestruct(ZelCsConfDataRecorderInfoList *list);

/* NULL when a text but focusId and originId, or the allocator, is NULL. */
ZelCsConfDataRecorderInfo *ZelCsConfDataRecorderInfoCreate(const ZelString *altId, const ZelString *participantUri,
                                               const ZelString *focusId, const ZelString *originId,
                                               const ZelString *recorderId, const ZelString *name, const ZelString *type,
                                               const ZelString *control, const ZelString *source,
                                               const ZelString *status, ZelAllocator *allocator);
void ZelCsConfDataRecorderInfoDelete(ZelCsConfDataRecorderInfo *entry);
ZelBool ZelCsConfDataRecorderInfoSetName(ZelCsConfDataRecorderInfo *entry, const ZelString *value);
ZelBool ZelCsConfDataRecorderInfoSetType(ZelCsConfDataRecorderInfo *entry, const ZelString *value);
ZelBool ZelCsConfDataRecorderInfoSetControl(ZelCsConfDataRecorderInfo *entry, const ZelString *value);
ZelBool ZelCsConfDataRecorderInfoSetSource(ZelCsConfDataRecorderInfo *entry, const ZelString *value);
/* Also parses the status flags again. */
ZelBool ZelCsConfDataRecorderInfoSetStatus(ZelCsConfDataRecorderInfo *entry, const ZelString *value);

#ifdef __cplusplus
}
#endif

#endif
