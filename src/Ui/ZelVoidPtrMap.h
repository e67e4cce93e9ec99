// The ordered map from a pointer to an unsigned count that a scene keeps per scene object. It is
// an AVL tree with parent links: the map record begins with a head node whose left field holds
// the root, so the head is the end position. Keys compare as full-width addresses. Linking and
// balancing are the balanced-tree family's (Utils/ZelBalancedTree.h); the map owns the nodes.
#ifndef ZEL_UI_VOID_PTR_MAP_H
#define ZEL_UI_VOID_PTR_MAP_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelMapNode_ZelVoidPtr__ZelUint ZelMapNode_ZelVoidPtr__ZelUint;
struct ZelMapNode_ZelVoidPtr__ZelUint {
    void *key;
    ZelUint value;
    ZelMapNode_ZelVoidPtr__ZelUint *left;
    ZelMapNode_ZelVoidPtr__ZelUint *right;
    ZelMapNode_ZelVoidPtr__ZelUint *parent; /* NULL for the root, as everywhere in the tree family */
    ZelMapNode_ZelVoidPtr__ZelUint **link;  /* the field that points at this node */
    ZelInt height;                          /* 1 for a leaf */
};

typedef struct ZelMap_ZelVoidPtr__ZelUint {
    ZelMapNode_ZelVoidPtr__ZelUint head; /* head.left is the root; &head is the end position */
    ZelSizeT count;
    ZelAllocator *allocator;
} ZelMap_ZelVoidPtr__ZelUint;

typedef struct ZelMapPair_ZelVoidPtr__ZelUint {
    void *key;
    ZelUint value;
} ZelMapPair_ZelVoidPtr__ZelUint;

typedef struct ZelMapInsertResult_ZelVoidPtr__ZelUint {
    ZelMapNode_ZelVoidPtr__ZelUint *node;
    ZelBool inserted;
} ZelMapInsertResult_ZelVoidPtr__ZelUint;

ZelMap_ZelVoidPtr__ZelUint *ZelMap_ZelVoidPtr__ZelUintConstruct(ZelMap_ZelVoidPtr__ZelUint *x, ZelAllocator *allocator);
void ZelMap_ZelVoidPtr__ZelUintDestruct(ZelMap_ZelVoidPtr__ZelUint *x);
ZelMapNode_ZelVoidPtr__ZelUint *ZelMap_ZelVoidPtr__ZelUintEnd(ZelMap_ZelVoidPtr__ZelUint *x);
/* The smallest key's node, or the end. */
ZelMapNode_ZelVoidPtr__ZelUint *ZelMap_ZelVoidPtr__ZelUintBegin(ZelMap_ZelVoidPtr__ZelUint *x);
/* The node of the next larger key, or the end. */
ZelMapNode_ZelVoidPtr__ZelUint *ZelMap_ZelVoidPtr__ZelUintNext(ZelMap_ZelVoidPtr__ZelUint *x, ZelMapNode_ZelVoidPtr__ZelUint *node);
/* The key's node, or the end. */
ZelMapNode_ZelVoidPtr__ZelUint *ZelMap_ZelVoidPtr__ZelUintFind(ZelMap_ZelVoidPtr__ZelUint *x, const void *key);

/* (new node, true); (the existing node, false) when the key is there already; (the end, false)
   when no node can be allocated. */
ZelMapInsertResult_ZelVoidPtr__ZelUint ZelMap_ZelVoidPtr__ZelUintInsert(ZelMap_ZelVoidPtr__ZelUint *x,
                                                                      const ZelMapPair_ZelVoidPtr__ZelUint *pair);
/* Links `node` (no children) below `subtreeRoot` and rebalances; (the node of an equal key, false)
   leaves `node` unlinked. The map's count is the caller's. */
ZelMapInsertResult_ZelVoidPtr__ZelUint ZelMap_ZelVoidPtr__ZelUintInsertNode_(ZelMapNode_ZelVoidPtr__ZelUint *subtreeRoot,
                                                                           ZelMapNode_ZelVoidPtr__ZelUint *node);
/* Removes the node (not the end) and gives the node that followed it in key order, or the end. */
ZelMapNode_ZelVoidPtr__ZelUint *ZelMap_ZelVoidPtr__ZelUintErase(ZelMap_ZelVoidPtr__ZelUint *x,
                                                              ZelMapNode_ZelVoidPtr__ZelUint *node);
/* Walks up from the node (NULL: nothing) restoring heights and balance; gives the height of the
   last node it reached (the root). `erasing` tells an erasure from an insertion; both walks keep
   the same shape, since above the first rotation of an insertion no height changes. */
ZelInt ZelMap_ZelVoidPtr__ZelUintRebalance_(ZelMapNode_ZelVoidPtr__ZelUint *node, ZelBool erasing);
/* Frees the node's left subtree, right subtree, then the node. */
void ZelMap_ZelVoidPtr__ZelUintDestructNodes_(ZelMapNode_ZelVoidPtr__ZelUint *node, ZelAllocator *allocator);
/* True when the tree is sound: keys strictly ascending, every parent and link field pointing at
   the node's real parent and field, heights exact, no balance beyond 1, the count right. For
   checks after arbitrary operation sequences. */
ZelBool ZelMap_ZelVoidPtr__ZelUintIsValid_(const ZelMap_ZelVoidPtr__ZelUint *x);

#ifdef __cplusplus
}
#endif

#endif
