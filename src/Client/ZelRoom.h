// The client side of one conference room. Here: the ordered set of conference member records
// that wait for their participant, kept by member id.
#ifndef ZEL_CLIENT_ROOM_H
#define ZEL_CLIENT_ROOM_H

#include "Os/ZelAllocator.h"
#include "Signaling/ZelOccupant.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A node holds its own copy of the record; the links are the balanced-tree family's. */
typedef struct ZelSetNode_ZelMemberInfo ZelSetNode_ZelMemberInfo;
struct ZelSetNode_ZelMemberInfo {
    ZelMemberInfo value;
    ZelSetNode_ZelMemberInfo *left;
    ZelSetNode_ZelMemberInfo *right;
    ZelSetNode_ZelMemberInfo *parent; /* NULL for the root */
    ZelSetNode_ZelMemberInfo **link;  /* the field that points at this node */
    ZelInt height;                    /* 1 for a leaf */
};

/* Ordered by id: bytewise over the shorter length, then the shorter first. */
typedef struct ZelSet_ZelMemberInfo {
    ZelSetNode_ZelMemberInfo *root;
    ZelSizeT size;
    ZelAllocator *allocator; /* the nodes' */
} ZelSet_ZelMemberInfo;

ZelSet_ZelMemberInfo *ZelSet_ZelMemberInfoConstruct(ZelSet_ZelMemberInfo *x, ZelAllocator *allocator);
/* Frees every node and its record. */
void ZelSet_ZelMemberInfoDestruct(ZelSet_ZelMemberInfo *x);
/* The smallest id's node, or NULL when empty; then the next in order, or NULL after the last. */
ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoBegin(ZelSet_ZelMemberInfo *x);
ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoNext(ZelSet_ZelMemberInfo *x, ZelSetNode_ZelMemberInfo *node);
ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoFind(ZelSet_ZelMemberInfo *x, const ZelString *id);
/* Copies the record in. When its id is present the present node is returned with *inserted
   false and the set is unchanged; NULL (unchanged) when the node or the copy cannot be made. */
ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoInsert(ZelSet_ZelMemberInfo *x, const ZelMemberInfo *member,
                                                     ZelBool *inserted);
/* Removes the node and destroys its record; returns the next node in order, or NULL. Other
   nodes keep their addresses. */
ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoErase(ZelSet_ZelMemberInfo *x, ZelSetNode_ZelMemberInfo *node);
/* Removes the record with this id; the number removed (0 or 1). */
ZelSizeT ZelSet_ZelMemberInfoEraseKey(ZelSet_ZelMemberInfo *x, const ZelString *id);
ZelSizeT ZelSet_ZelMemberInfoSize(const ZelSet_ZelMemberInfo *x);

#ifdef __cplusplus
}
#endif

#endif
