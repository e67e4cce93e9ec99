// The ordered set of unsigned integers: a height-balanced (AVL) binary search tree. Each node
// holds its value, two children, its parent, the address of the link that points at it (the
// parent's child field, or the set's root field) and its height. The set record begins with a
// header node whose left link is the root, so the set itself is the end position. The tree's
// linking and balancing are the balanced-tree family's (Utils/ZelBalancedTree.h).
#ifndef ZEL_UTILS_SET_H
#define ZEL_UTILS_SET_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelSetNode_ZelUint ZelSetNode_ZelUint;
struct ZelSetNode_ZelUint {
    ZelUint value;
    ZelSetNode_ZelUint *left;
    ZelSetNode_ZelUint *right;
    ZelSetNode_ZelUint *parent;  /* NULL for the root */
    ZelSetNode_ZelUint **link;   /* the field that points at this node */
    ZelInt height;               /* 1 for a leaf */
};

typedef struct ZelSet_ZelUint {
    ZelSetNode_ZelUint header; /* header.left is the root; &header is the end position */
    ZelSizeT size;
    ZelAllocator *allocator;
} ZelSet_ZelUint;

ZelSet_ZelUint *ZelSet_ZelUintConstruct(ZelSet_ZelUint *x, ZelAllocator *allocator);
/* A copy node by node on the other's allocator; NULL (nothing held) when a node cannot be
   allocated. */
ZelSet_ZelUint *ZelSet_ZelUintConstructCopy(ZelSet_ZelUint *x, const ZelSet_ZelUint *other);
void ZelSet_ZelUintDestruct(ZelSet_ZelUint *x);
ZelSetNode_ZelUint *ZelSet_ZelUintEnd(ZelSet_ZelUint *x);
/* The smallest value's node, or the end. */
ZelSetNode_ZelUint *ZelSet_ZelUintBegin(ZelSet_ZelUint *x);
/* The node of the next larger value, or the end. */
ZelSetNode_ZelUint *ZelSet_ZelUintNext(ZelSet_ZelUint *x, ZelSetNode_ZelUint *node);
/* The value's node, or the end. */
ZelSetNode_ZelUint *ZelSet_ZelUintFind(ZelSet_ZelUint *x, ZelUint value);
/* The value's node; *inserted tells whether it is new. NULL (unchanged) when no node can be
   allocated. */
ZelSetNode_ZelUint *ZelSet_ZelUintInsert(ZelSet_ZelUint *x, ZelUint value, ZelBool *inserted);
/* Removes the node (not the end); other nodes keep their addresses. */
void ZelSet_ZelUintErase(ZelSet_ZelUint *x, ZelSetNode_ZelUint *node);
ZelSizeT ZelSet_ZelUintSize(const ZelSet_ZelUint *x);

#ifdef __cplusplus
}
#endif

#endif
