// The vocabulary of directory searches: search services and what they accept, simple and
// advanced queries with their process-wide ids, the answers that come back; and the contact
// map, the ordered set of contacts keyed by address with the rule that folds a newly learnt
// contact into the one already known.
#ifndef ZEL_SIGNALING_SEARCH_MANAGEMENT_H
#define ZEL_SIGNALING_SEARCH_MANAGEMENT_H

#include "Signaling/ZelContact.h"
#include "Signaling/ZelSearchQuery.h"
#include "Utils/ZelBitSet.h"
#include "Utils/ZelUnorderedStringStringMap.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelSearchType { ZEL_SEARCHTYPE_User = 0, ZEL_SEARCHTYPE_Room = 1, ZEL_SEARCHTYPE_Message = 2 } ZelSearchType;

ZEL_VECTOR_DECLARE(ZelPair_ZelString__ZelString)

/* One input field of a search form. */
typedef struct ZelSearchField {
    ZelString name;
    ZelString label;
    ZelVector_ZelString values;
    ZelUint32 type; /* chosen by the plug-in that learnt the field; 0 for the fixed directory fields */
} ZelSearchField;

ZelSearchField *ZelSearchFieldConstruct(ZelSearchField *field, const char *name, const char *label, ZelAllocator *allocator);
ZelSearchField *ZelSearchFieldConstructCopy(ZelSearchField *field, const ZelSearchField *other);
ZelSearchField *ZelSearchFieldAssign(ZelSearchField *field, const ZelSearchField *other);
void ZelSearchFieldDestruct(ZelSearchField *field);

ZEL_VECTOR_DECLARE(ZelSearchField)

enum { ZEL_SEARCHSERVICE_Simple = 0, ZEL_SEARCHSERVICE_Advanced = 1 }; /* bits of supported */

typedef struct ZelSearchServiceInfo {
    ZelAllocator *allocator;
    ZelString name;
    ZelVector_ZelSearchField fields;
    ZelVector_ZelSearchField advancedFields;
    ZelVector_ZelSearchFieldDescription returnFields;
    ZelVector_ZelSearchFieldDescription orderByFields;
    ZelBitSet supported;
} ZelSearchServiceInfo;

ZelSearchServiceInfo *ZelSearchServiceInfoConstruct(ZelSearchServiceInfo *info, const char *name, ZelAllocator *allocator);
ZelSearchServiceInfo *ZelSearchServiceInfoConstructCopy(ZelSearchServiceInfo *info, const ZelSearchServiceInfo *other);
ZelSearchServiceInfo *ZelSearchServiceInfoAssign(ZelSearchServiceInfo *info, const ZelSearchServiceInfo *other);
void ZelSearchServiceInfoDestruct(ZelSearchServiceInfo *info);

ZEL_VECTOR_DECLARE(ZelSearchServiceInfo)

/* The answer to a request for a service's advanced search form. */
typedef struct ZelSearchFields {
    ZelVector_ZelSearchField searchFields;
    ZelVector_ZelSearchFieldDescription returnFields;
    ZelVector_ZelSearchFieldDescription orderByFields;
    ZelUint32 result; /* 0 success */
} ZelSearchFields;

ZelSearchFields *ZelSearchFieldsConstruct(ZelSearchFields *answer, ZelAllocator *allocator);
/* NULL vectors give empty ones. */
ZelSearchFields *ZelSearchFieldsConstructWithValues(ZelSearchFields *answer, const ZelVector_ZelSearchField *searchFields,
                                                    const ZelVector_ZelSearchFieldDescription *returnFields,
                                                    const ZelVector_ZelSearchFieldDescription *orderByFields, ZelUint32 result,
                                                    ZelAllocator *allocator);
void ZelSearchFieldsDestruct(ZelSearchFields *answer);

typedef struct ZelSearchResult {
    ZelVector_ZelSearchFieldDescription descriptions;
    ZelVector_ZelSearchRecord records;
    ZelUint32 count;  /* matches the service reports; may exceed the records carried */
    ZelUint32 result; /* 0 records found, 1 no records, others the plug-in's failures */
} ZelSearchResult;

ZelSearchResult *ZelSearchResultConstruct(ZelSearchResult *result, ZelAllocator *allocator);
void ZelSearchResultDestruct(ZelSearchResult *result);

typedef struct ZelSearchQuery ZelSearchQuery;
typedef void (*ZelSearchQueryCallback)(const ZelSearchQuery *query, const ZelSearchResult *result, void *userData);

struct ZelSearchQuery {
    ZelUint32 id;
    ZelString service;
    ZelBool hasService;
    ZelVector_ZelPair_ZelString__ZelString fields;
    ZelSearchType type;
    ZelSearchQueryCallback callback;
    void *userData;
};

/* Copies service and fields, takes a new id. NULL on failure. */
ZelSearchQuery *ZelSearchQueryConstruct(ZelSearchQuery *query, const ZelString *service,
                                        const ZelVector_ZelPair_ZelString__ZelString *fields, ZelSearchType type,
                                        ZelSearchQueryCallback callback, void *userData);
ZelSearchQuery *ZelSearchQueryConstructCopy(ZelSearchQuery *query, const ZelSearchQuery *other);
void ZelSearchQueryDestruct(ZelSearchQuery *query);
/* The process-wide id counter: 1, 2, ..., 0xFFFFFFFE, 1, ...; one atomic step, any thread. */
ZelUint32 ZelSearchQueryGetNextId(void);

typedef struct ZelAdvancedSearchQuery ZelAdvancedSearchQuery;
typedef void (*ZelAdvancedSearchQueryCallback)(const ZelAdvancedSearchQuery *query, const ZelSearchResult *result, void *userData);

struct ZelAdvancedSearchQuery {
    ZelUint32 id;
    ZelString service;
    ZelBool hasService;
    ZelAdvancedSearchFind find;
    ZelVector_ZelAdvancedSearchReturnField returnFields;
    ZelVector_ZelAdvancedSearchOrderby orderBy;
    ZelSearchType type;
    ZelAdvancedSearchQueryCallback callback;
    void *userData;
};

/* service may be NULL (empty, hasService false), the vectors NULL (empty); an id of -1 takes a
   new one from the counter. The find clause and the vectors' elements are shared. */
ZelAdvancedSearchQuery *ZelAdvancedSearchQueryConstructWithId(ZelAdvancedSearchQuery *query, const ZelString *service, ZelInt64 id,
                                                              const ZelAdvancedSearchFind *find,
                                                              const ZelVector_ZelAdvancedSearchReturnField *returnFields,
                                                              const ZelVector_ZelAdvancedSearchOrderby *orderBy, ZelSearchType type,
                                                              ZelAdvancedSearchQueryCallback callback, void *userData,
                                                              ZelAllocator *allocator);
ZelAdvancedSearchQuery *ZelAdvancedSearchQueryConstruct(ZelAdvancedSearchQuery *query, const ZelString *service,
                                                        const ZelAdvancedSearchFind *find,
                                                        const ZelVector_ZelAdvancedSearchReturnField *returnFields,
                                                        const ZelVector_ZelAdvancedSearchOrderby *orderBy, ZelSearchType type,
                                                        ZelAdvancedSearchQueryCallback callback, void *userData, ZelAllocator *allocator);
ZelAdvancedSearchQuery *ZelAdvancedSearchQueryConstructCopy(ZelAdvancedSearchQuery *query, const ZelAdvancedSearchQuery *other);
void ZelAdvancedSearchQueryDestruct(ZelAdvancedSearchQuery *query);

/* A node of the contact map: the balanced-tree family's layout (Utils/ZelBalancedTree.h). */
typedef struct ZelContactMapNode ZelContactMapNode;
struct ZelContactMapNode {
    ZelContact value;
    ZelContactMapNode *left;
    ZelContactMapNode *right;
    ZelContactMapNode *parent;
    ZelContactMapNode **link;
    ZelInt height;
};

/* Contacts keyed by id, ascending by ZelStringCompare, unique ids. */
typedef struct ZelContactMap {
    ZelContactMapNode *root;
    ZelSizeT count;
    ZelAllocator *allocator;
} ZelContactMap;

typedef struct ZelContactMapInsertResult {
    ZelContactMapNode *node; /* NULL when no node could be made */
    ZelBool inserted;
} ZelContactMapInsertResult;

ZelContactMap *ZelContactMapConstruct(ZelContactMap *map, ZelAllocator *allocator);
void ZelContactMapDestruct(ZelContactMap *map);
/* A copy unless the address is present. */
ZelContactMapInsertResult ZelContactMapInsert(ZelContactMap *map, const ZelContact *contact);
ZelContact *ZelContactMapFind(const ZelContactMap *map, const ZelString *address);
ZelSizeT ZelContactMapErase(ZelContactMap *map, const ZelString *address);
/* Inserts a copy, or folds the contact into the known one; the given contact may change too.
   False when memory ran out (a failed insertion changes nothing). */
ZelBool ZelContactMapMerge(ZelContactMap *map, ZelContact *contact);
/* In ascending address order. */
const ZelContact *ZelContactMapFirst(const ZelContactMap *map);
const ZelContact *ZelContactMapNext(const ZelContact *contact);

#ifdef __cplusplus
}
#endif

#endif
