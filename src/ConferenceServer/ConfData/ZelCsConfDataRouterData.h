// The client's copy of the conference's media routers: the entries by router and by focus
// identifier, and for each of the five on-join settings a max-heap of the entries whose setting
// is not DC, ordered by the monotonic time since which it holds. Received Notify messages add,
// replace, change and remove entries; each change that took effect is reported in a result list
// that becomes the router table of a result message. No locks: the owner serialises.
#ifndef ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATAROUTERDATA_H
#define ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATAROUTERDATA_H

#include "ConferenceServer/ConfData/ZelCsConfDataMessage.h"
#include "Utils/ZelUnorderedStringVoidPtrMap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The settings in their order: VideoBlockOnJoin, AudioBlockOnJoin, ShareBlockOnJoin,
   VideoOffOnJoin, AudioOffOnJoin. */
#define ZEL_CSCONFDATA_ONJOIN_SETTINGS 5
/* The indication of a setting that is in force nowhere ("don't care"): it has no heap node. */
#define ZEL_CSCONFDATA_ONJOIN_DC 2

/* One setting: indication (Active 0, Cleared 1, DC 2), age (never negative), the monotonic time
   at which it was stored (never negative) and since = time - age. */
typedef struct ZelCsConfDataOnJoinState {
    ZelInt32 indication;
    ZelInt64 age;
    ZelInt64 time;
    ZelInt64 since;
} ZelCsConfDataOnJoinState;

struct ZelCsConfDataRouterInfo;
struct ZelCsConfDataRouterTable;

typedef struct ZelCsConfDataOnJoinHeapNode {
    ZelUint32 index; /* its position in the heap's vector, kept on every move */
    ZelInt64 key;    /* the setting's since when it was filed */
    struct ZelCsConfDataRouterInfo *entry;
    ZelAllocator *allocator;
} ZelCsConfDataOnJoinHeapNode;

/* A max-heap on the nodes' keys, stored as an implicit tree in a vector of node pointers that
   grows to twice its count (2 when empty). */
typedef struct ZelCsConfDataOnJoinHeap {
    ZelAllocator *allocator;
    ZelCsConfDataOnJoinHeapNode **begin;
    ZelCsConfDataOnJoinHeapNode **end;
    ZelCsConfDataOnJoinHeapNode **capEnd;
} ZelCsConfDataOnJoinHeap;

typedef struct ZelCsConfDataRouterTable {
    ZelUnordered_ZelString__ZelVoidPtr byRouterId; /* unique: every linked entry */
    ZelUnordered_ZelString__ZelVoidPtr byFocusId;  /* repeated keys: the entries with a focus identifier */
    ZelCsConfDataOnJoinHeap heaps[ZEL_CSCONFDATA_ONJOIN_SETTINGS];
    ZelAllocator *allocator; /* entries, nodes, heap storage and map nodes */
} ZelCsConfDataRouterTable;

typedef struct ZelCsConfDataRouterInfo {
    ZelString routerId;
    ZelString focusId;  /* of the notification that added it; empty when none */
    ZelString originId; /* of the notification that added it; empty when none; kept only */
    ZelAllocator *allocator;
    ZelCsConfDataOnJoinState videoBlockOnJoin;
    ZelCsConfDataOnJoinState audioBlockOnJoin;
    ZelCsConfDataOnJoinState shareBlockOnJoin;
    ZelCsConfDataOnJoinState videoOffOnJoin;
    ZelCsConfDataOnJoinState audioOffOnJoin;
    struct ZelCsConfDataRouterTable *owner; /* NULL while unlinked */
    ZelListLink *byRouterIdNode;
    ZelListLink *byFocusIdNode;
    ZelCsConfDataOnJoinHeapNode *heapNodes[ZEL_CSCONFDATA_ONJOIN_SETTINGS];
} ZelCsConfDataRouterInfo;

typedef struct ZelCsConfDataRouterData {
    ZelCsConfDataRouterTable table;
} ZelCsConfDataRouterData;

/* Entries taken out of a table together, in a list whose nodes come from the table's allocator. */
typedef struct ZelCsConfDataRouterInfoListNode {
    struct ZelCsConfDataRouterInfoListNode *previous;
    struct ZelCsConfDataRouterInfoListNode *next;
    ZelCsConfDataRouterInfo *entry;
} ZelCsConfDataRouterInfoListNode;

typedef struct ZelCsConfDataRouterInfoList {
    ZelCsConfDataRouterInfoListNode *first;
    ZelCsConfDataRouterInfoListNode *last;
    ZelAllocator *allocator;
} ZelCsConfDataRouterInfoList;

ZelCsConfDataRouterData *ZelCsConfDataRouterDataConstruct(ZelCsConfDataRouterData *data, ZelAllocator *allocator);
/* The entries must have been cleared first. */
void ZelCsConfDataRouterDataDestruct(ZelCsConfDataRouterData *data);
void ZelCsConfDataRouterDataClear(ZelCsConfDataRouterData *data);
/* Applies the message's router table; changed becomes true when a router table was attached to
   the result message (it is never set false). True also for a message without router table. */
ZelBool ZelCsConfDataRouterDataRecvdNotify(ZelCsConfDataRouterData *data, const ZelCsConfDataParserMessage *message,
                                           const ZelString *focusId, const ZelString *originId,
                                           ZelCsConfDataParserMessage *resultMessage, ZelBool *changed);
/* Adds or replaces a router; all five settings are required. */
ZelBool ZelCsConfDataRouterDataAddWithResultList(
    const ZelString *routerId, ZelCsConfDataRouterData *data, const ZelString *focusId, const ZelString *originId,
    const ZelCsConfDataParserOnJoinType *videoBlockIndication, const ZelInt64 *videoBlockAge,
    const ZelCsConfDataParserOnJoinType *audioBlockIndication, const ZelInt64 *audioBlockAge,
    const ZelCsConfDataParserOnJoinType *shareBlockIndication, const ZelInt64 *shareBlockAge,
    const ZelCsConfDataParserOnJoinType *videoOffIndication, const ZelInt64 *videoOffAge,
    const ZelCsConfDataParserOnJoinType *audioOffIndication, const ZelInt64 *audioOffAge,
    ZelVector_ZelCsConfDataParserRouterType *resultList);
/* True also when the router is unknown (nothing reported). */
ZelBool ZelCsConfDataRouterDataRemoveWithResultList(const ZelString *routerId, ZelCsConfDataRouterData *data,
                                                    const ZelString *focusId,
                                                    ZelVector_ZelCsConfDataParserRouterType *resultList);
/* Changes the settings whose indication is given; false for an unknown router. */
ZelBool ZelCsConfDataRouterDataChangeWithResultList(
    const ZelString *routerId, ZelCsConfDataRouterData *data, const ZelCsConfDataParserOnJoinType *videoBlockIndication,
    const ZelInt64 *videoBlockAge, const ZelCsConfDataParserOnJoinType *audioBlockIndication,
    const ZelInt64 *audioBlockAge, const ZelCsConfDataParserOnJoinType *shareBlockIndication,
    const ZelInt64 *shareBlockAge, const ZelCsConfDataParserOnJoinType *videoOffIndication, const ZelInt64 *videoOffAge,
    const ZelCsConfDataParserOnJoinType *audioOffIndication, const ZelInt64 *audioOffAge, const ZelString *focusId,
    ZelVector_ZelCsConfDataParserRouterType *resultList);
/* Removes every router of the focus identifier, each reported; false for a NULL one. */
ZelBool ZelCsConfDataRouterDataClearWithResultList(const ZelString *focusId, ZelCsConfDataRouterData *data,
                                                   ZelVector_ZelCsConfDataParserRouterType *resultList);

ZelCsConfDataRouterTable *ZelCsConfDataRouterTableConstruct(ZelCsConfDataRouterTable *table, ZelAllocator *allocator);
void ZelCsConfDataRouterTableDestruct(ZelCsConfDataRouterTable *table);
/* Frees every entry and node. */
void ZelCsConfDataRouterTableClear(ZelCsConfDataRouterTable *table);
/* Links the entry; false, nothing linked, when its router identifier is there already (that
   entry through existing) or a node cannot be made. */
ZelBool ZelCsConfDataRouterTableInsert(ZelCsConfDataRouterTable *table, ZelCsConfDataRouterInfo *entry,
                                       ZelCsConfDataRouterInfo **existing);
/* Unlinks the entry (not freed); true also for one linked nowhere, false for another table's. */
ZelBool ZelCsConfDataRouterTableRemove(ZelCsConfDataRouterTable *table, ZelCsConfDataRouterInfo *entry);
/* Unlinks the entries of the focus identifier into list (constructed empty here); their count. */
ZelUint ZelCsConfDataRouterTableTakeByFocusId(ZelCsConfDataRouterTable *table, const ZelString *focusId,
                                              ZelCsConfDataRouterInfoList *list);
ZelCsConfDataRouterInfo *ZelCsConfDataRouterTableFind(const ZelCsConfDataRouterTable *table, const ZelString *routerId);
/* Re-file the entry in a setting's heap after the setting was stored. */
ZelBool ZelCsConfDataRouterTableUpdateVideoBlockOnJoin(ZelCsConfDataRouterTable *table, ZelCsConfDataRouterInfo *entry);
ZelBool ZelCsConfDataRouterTableUpdateAudioBlockOnJoin(ZelCsConfDataRouterTable *table, ZelCsConfDataRouterInfo *entry);
ZelBool ZelCsConfDataRouterTableUpdateShareBlockOnJoin(ZelCsConfDataRouterTable *table, ZelCsConfDataRouterInfo *entry);
ZelBool ZelCsConfDataRouterTableUpdateVideoOffOnJoin(ZelCsConfDataRouterTable *table, ZelCsConfDataRouterInfo *entry);
ZelBool ZelCsConfDataRouterTableUpdateAudioOffOnJoin(ZelCsConfDataRouterTable *table, ZelCsConfDataRouterInfo *entry);
/* The entry whose setting took effect most recently (the heap's root), or NULL. */
ZelCsConfDataRouterInfo *ZelCsConfDataRouterTableGetLatest(const ZelCsConfDataRouterTable *table, ZelUint setting);

/* Frees the nodes of a list of taken entries (not the entries). */
void ZelCsConfDataRouterInfoListDestruct(ZelCsConfDataRouterInfoList *list);

ZelCsConfDataRouterInfo *ZelCsConfDataRouterInfoCreate(
    const ZelString *routerId, const ZelString *focusId, const ZelString *originId, ZelInt32 videoBlockIndication,
    ZelInt64 videoBlockAge, ZelInt64 videoBlockTime, ZelInt32 audioBlockIndication, ZelInt64 audioBlockAge,
    ZelInt64 audioBlockTime, ZelInt32 shareBlockIndication, ZelInt64 shareBlockAge, ZelInt64 shareBlockTime,
    ZelInt32 videoOffIndication, ZelInt64 videoOffAge, ZelInt64 videoOffTime, ZelInt32 audioOffIndication,
    ZelInt64 audioOffAge, ZelInt64 audioOffTime, ZelAllocator *allocator);
void ZelCsConfDataRouterInfoSetVideoBlockOnJoin(ZelCsConfDataRouterInfo *entry, ZelInt32 indication, ZelInt64 age, ZelInt64 time);
void ZelCsConfDataRouterInfoSetAudioBlockOnJoin(ZelCsConfDataRouterInfo *entry, ZelInt32 indication, ZelInt64 age, ZelInt64 time);
void ZelCsConfDataRouterInfoSetShareBlockOnJoin(ZelCsConfDataRouterInfo *entry, ZelInt32 indication, ZelInt64 age, ZelInt64 time);
void ZelCsConfDataRouterInfoSetVideoOffOnJoin(ZelCsConfDataRouterInfo *entry, ZelInt32 indication, ZelInt64 age, ZelInt64 time);
void ZelCsConfDataRouterInfoSetAudioOffOnJoin(ZelCsConfDataRouterInfo *entry, ZelInt32 indication, ZelInt64 age, ZelInt64 time);
void ZelCsConfDataRouterInfoDelete(ZelCsConfDataRouterInfo *entry);

/* The setting of an entry by number (0 to 4, in the order above). */
const ZelCsConfDataOnJoinState *ZelCsConfDataRouterInfoGetOnJoin(const ZelCsConfDataRouterInfo *entry, ZelUint setting);

#ifdef __cplusplus
}
#endif

#endif
