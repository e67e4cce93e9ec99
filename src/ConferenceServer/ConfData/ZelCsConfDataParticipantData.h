// The client's copy of the conference's participants. A participant that arrived with a focus
// identifier is indirect (indexed by its focus), one without is direct (indexed by its
// participant URI, which is then unique among the direct ones); every participant is indexed by
// its AltId and by its EndpointId, both unique. Received Notify messages add, replace, change
// and remove participants; each change that took effect is reported in a result list that
// becomes the participant table of a result message. No locks: the owner serialises.
#ifndef ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATAPARTICIPANTDATA_H
#define ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATAPARTICIPANTDATA_H

#include "ConferenceServer/ConfData/ZelCsConfDataMessage.h"
#include "Utils/ZelUnorderedStringVoidPtrMap.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelCsConfDataParticipantTable;

typedef struct ZelCsConfDataParticipantInfo {
    ZelString altId;
    ZelString endpointId;
    ZelString participantUri;
    ZelString userId; /* empty when not given */
    ZelInt32 clientType; /* ZelCsConfDataParticipantType */
    ZelString focusId;   /* empty for a direct participant */
    ZelString originId;  /* empty when none; kept only */
    ZelAllocator *allocator;
    ZelInt32 clearance; /* ZelCsConfDataParticipantRole */
    ZelInt32 job;       /* ZelCsConfDataParticipantJob */
    ZelUint8 videoBlocked;
    ZelUint8 audioBlocked;
    ZelUint8 shareBlocked;
    struct ZelCsConfDataParticipantTable *owner; /* NULL while unlinked */
    ZelListLink *byAltIdNode;
    ZelListLink *byEndpointIdNode;
    ZelListLink *byParticipantUriNode;
    ZelListLink *byFocusIdNode;
} ZelCsConfDataParticipantInfo;

typedef struct ZelCsConfDataParticipantTable {
    ZelUnordered_ZelString__ZelVoidPtr byAltId;          /* unique */
    ZelUnordered_ZelString__ZelVoidPtr byEndpointId;     /* unique */
    ZelUnordered_ZelString__ZelVoidPtr byParticipantUri; /* unique, direct participants */
    ZelUnordered_ZelString__ZelVoidPtr byFocusId;        /* repeated keys, indirect participants */
    ZelAllocator *allocator;
} ZelCsConfDataParticipantTable;

typedef struct ZelCsConfDataParticipantData {
    ZelCsConfDataParticipantTable table;
} ZelCsConfDataParticipantData;

/* Participants taken out of a table together; nodes from the table's allocator. */
typedef struct ZelCsConfDataParticipantInfoListNode {
    struct ZelCsConfDataParticipantInfoListNode *previous;
    struct ZelCsConfDataParticipantInfoListNode *next;
    ZelCsConfDataParticipantInfo *entry;
} ZelCsConfDataParticipantInfoListNode;

typedef struct ZelCsConfDataParticipantInfoList {
    ZelCsConfDataParticipantInfoListNode *first;
    ZelCsConfDataParticipantInfoListNode *last;
    ZelAllocator *allocator;
} ZelCsConfDataParticipantInfoList;

ZelCsConfDataParticipantData *ZelCsConfDataParticipantDataConstruct(ZelCsConfDataParticipantData *data,
                                                                    ZelAllocator *allocator);
/* The entries must have been cleared first. */
void ZelCsConfDataParticipantDataDestruct(ZelCsConfDataParticipantData *data);
void ZelCsConfDataParticipantDataClear(ZelCsConfDataParticipantData *data);
/* As the router table's: applies the message's participant table. */
ZelBool ZelCsConfDataParticipantDataRecvdNotify(ZelCsConfDataParticipantData *data,
                                                const ZelCsConfDataParserMessage *message, const ZelString *focusId,
                                                const ZelString *originId, ZelCsConfDataParserMessage *resultMessage,
                                                ZelBool *changed);
/* Adds or replaces a participant: altId, participantUri, endpointId and the six values are
   required; userId, focusId and originId may be NULL. */
ZelBool ZelCsConfDataParticipantDataAddWithResultList(
    const ZelString *altId, ZelCsConfDataParticipantData *data, const ZelString *participantUri,
    const ZelString *focusId, const ZelString *originId, const ZelString *endpointId, const ZelString *userId,
    const ZelCsConfDataParticipantType *clientType, const ZelCsConfDataParticipantRole *clearance,
    const ZelCsConfDataParticipantJob *job, const ZelBool *videoBlocked, const ZelBool *audioBlocked,
    const ZelBool *shareBlocked, ZelVector_ZelCsConfDataParserParticipantType *resultList);
/* True also for an unknown participant. With directOnly, a request without focus identifier may
   not remove an indirect participant. */
ZelBool ZelCsConfDataParticipantDataRemoveWithResultList(const ZelString *altId, ZelCsConfDataParticipantData *data,
                                                         const ZelString *focusId, ZelBool directOnly,
                                                         ZelVector_ZelCsConfDataParserParticipantType *resultList);
/* Stores the values given; false for an unknown participant. */
ZelBool ZelCsConfDataParticipantDataChangeWithResultList(
    const ZelString *altId, ZelCsConfDataParticipantData *data, const ZelCsConfDataParticipantRole *clearance,
    const ZelCsConfDataParticipantJob *job, const ZelBool *videoBlocked, const ZelBool *audioBlocked,
    const ZelBool *shareBlocked, const ZelString *focusId, ZelBool directOnly,
    ZelVector_ZelCsConfDataParserParticipantType *resultList);
/* Removes the direct participant of the URI and every participant of the focus (either may be
   NULL), each reported; true whatever was found. */
ZelBool ZelCsConfDataParticipantDataClearWithResultList(const ZelString *participantUri,
                                                        ZelCsConfDataParticipantData *data, const ZelString *focusId,
                                                        ZelVector_ZelCsConfDataParserParticipantType *resultList);

ZelCsConfDataParticipantTable *ZelCsConfDataParticipantTableConstruct(ZelCsConfDataParticipantTable *table,
                                                                      ZelAllocator *allocator);
void ZelCsConfDataParticipantTableDestruct(ZelCsConfDataParticipantTable *table);
void ZelCsConfDataParticipantTableClear(ZelCsConfDataParticipantTable *table);
/* Links the entry; false, nothing linked, when its AltId is there already (that entry through
   existing), its EndpointId or (direct) its participant URI is taken, or a node cannot be made. */
ZelBool ZelCsConfDataParticipantTableInsert(ZelCsConfDataParticipantTable *table, ZelCsConfDataParticipantInfo *entry,
                                            ZelCsConfDataParticipantInfo **existing);
ZelBool ZelCsConfDataParticipantTableRemove(ZelCsConfDataParticipantTable *table, ZelCsConfDataParticipantInfo *entry);
ZelUint ZelCsConfDataParticipantTableTakeByFocusId(ZelCsConfDataParticipantTable *table, const ZelString *focusId,
                                                   ZelCsConfDataParticipantInfoList *list);
/* Unlinks and returns the direct participant of the URI, or NULL. */
ZelCsConfDataParticipantInfo *ZelCsConfDataParticipantTableTakeByParticipantUri(ZelCsConfDataParticipantTable *table,
                                                                                const ZelString *participantUri);
ZelCsConfDataParticipantInfo *ZelCsConfDataParticipantTableFind(const ZelCsConfDataParticipantTable *table,
                                                                 const ZelString *altId);
void ZelCsConfDataParticipantInfoListDestruct(ZelCsConfDataParticipantInfoList *list);

/* NULL when a required text (altId, endpointId, participantUri) or the allocator is NULL. */
ZelCsConfDataParticipantInfo *ZelCsConfDataParticipantInfoCreate(
    const ZelString *altId, const ZelString *endpointId, const ZelString *participantUri, const ZelString *userId,
    ZelInt32 clientType, const ZelString *focusId, const ZelString *originId, ZelInt32 clearance, ZelInt32 job,
    ZelBool videoBlocked, ZelBool audioBlocked, ZelBool shareBlocked, ZelAllocator *allocator);
void ZelCsConfDataParticipantInfoDelete(ZelCsConfDataParticipantInfo *entry);

#ifdef __cplusplus
}
#endif

#endif
