/*
 * Implements the pointer-to-count map on top of the balanced-tree helpers. Those helpers report
 * "nothing" as null, which the public calls turn into the address of the head node, the end
 * position. Insertion allocates a node, lets the tree find its place and frees it again when the
 * key is taken; erasure unlinks first and frees afterwards. Nodes are relinked and their contents
 * are not copied, so pointers to the other nodes survive both operations.
 */
#include "Ui/ZelVoidPtrMap.h"

#include <cstdint>
#include <cstring>

#include "Utils/ZelBalancedTree.h"

namespace {

using Node = ZelMapNode_ZelVoidPtr__ZelUint;
using VoidPtrMap = ZelMap_ZelVoidPtr__ZelUint;
using Result = ZelMapInsertResult_ZelVoidPtr__ZelUint;

// Keys are ordered as full-width addresses: two objects never share a key however far apart
// they lie.
int CompareKeys(const void *a, const void *b)
{
    // Compared rather than subtracted: a difference of 2^32 cut down to an int would read as 0,
    // that is, as equal.
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

Node *OrEnd(VoidPtrMap *x, Node *n) { return n != nullptr ? n : &x->head; }

Node *Rightmost(Node *n)
{
    while (n->right != nullptr) n = n->right;
    return n;
}

// A node with two children gives its place to the largest key of its left subtree, whose own
// left child takes that node's former place; the walk up starts where the tree got shorter.
void UnlinkWithPredecessor(Node *n)
{
    using zel::tree::SetChild;
    Node *p = Rightmost(n->left);
    // When the predecessor is n's own left child, its parent is n, which is leaving, so the walk
    // starts at p itself. Otherwise it starts at the parent that lost p: erasing 4 above 2 with
    // children 1 and 3 moves 3 up and starts at 2.
    Node *start = p->parent == n ? p : p->parent;
    // Must come first: if p is n's left child, this puts p's left child into n->left, and the
    // later line hands it back to p instead of linking p to itself.
    SetChild(p->parent, p->link, p->left);
    SetChild(n->parent, n->link, p);
    SetChild(p, &p->left, n->left);
    SetChild(p, &p->right, n->right);
    p->height = n->height;
    zel::tree::Rebalance(start);
}

// Height of the subtree, or -1 when something in it is broken; `count` adds its nodes and
// `last` carries the previous key in order.
int CheckSubtree(const Node *n, const Node *parent, Node *const *link, ZelSizeT &count, const void *&last, bool &any)
{
    if (n == nullptr) return 0;
    if (n->parent != parent || n->link != link || *link != n) return -1;
    const int hl = CheckSubtree(n->left, n, &n->left, count, last, any);
    if (hl < 0) return -1;
    // `any` marks the first key, since a null `last` could also be a real key.
    if (any && CompareKeys(last, n->key) >= 0) return -1;
    last = n->key;
    any = true;
    ++count;
    const int hr = CheckSubtree(n->right, n, &n->right, count, last, any);
    if (hr < 0) return -1;
    if (hl - hr > 1 || hr - hl > 1) return -1;
    const int h = 1 + (hl > hr ? hl : hr);
    return n->height == h ? h : -1;
}

} // namespace

extern "C" {

ZelBool ZelMap_ZelVoidPtr__ZelUintIsValid_(const VoidPtrMap *x)
{
    ZelSizeT count = 0;
    const void *last = nullptr;
    bool any = false;
    if (CheckSubtree(x->head.left, nullptr, &x->head.left, count, last, any) < 0) return false;
    return count == x->count;
}

// Once a root exists, its link holds the address of x->head.left, so the record must not be moved
// or copied bytewise.
VoidPtrMap *ZelMap_ZelVoidPtr__ZelUintConstruct(VoidPtrMap *x, ZelAllocator *allocator)
{
    std::memset(&x->head, 0, sizeof x->head);
    x->count = 0;
    x->allocator = allocator;
    return x;
}

void ZelMap_ZelVoidPtr__ZelUintDestruct(VoidPtrMap *x)
{
    if (x->head.left != nullptr) ZelMap_ZelVoidPtr__ZelUintDestructNodes_(x->head.left, x->allocator);
    x->head.left = nullptr;
    x->count = 0;
}

Node *ZelMap_ZelVoidPtr__ZelUintEnd(VoidPtrMap *x) { return &x->head; }

Node *ZelMap_ZelVoidPtr__ZelUintBegin(VoidPtrMap *x) { return OrEnd(x, zel::tree::First(x->head.left)); }

Node *ZelMap_ZelVoidPtr__ZelUintNext(VoidPtrMap *x, Node *node) { return OrEnd(x, zel::tree::Next(node)); }

Node *ZelMap_ZelVoidPtr__ZelUintFind(VoidPtrMap *x, const void *key)
{
    return OrEnd(x, zel::tree::Find(x->head.left, [key](const Node *n) { return CompareKeys(key, n->key); }));
}

Result ZelMap_ZelVoidPtr__ZelUintInsert(VoidPtrMap *x, const ZelMapPair_ZelVoidPtr__ZelUint *pair)
{
    // Allocation precedes the search, so a refused allocation gives the end even for a key that is
    // present.
    auto *n = static_cast<Node *>(ZelAllocatorAllocate(x->allocator, sizeof(Node)));
    if (n == nullptr) return {&x->head, false};
    std::memset(n, 0, sizeof *n);
    n->key = pair->key;
    n->value = pair->value;
    n->height = 1;
    // InsertNode_ starts from an existing root's link field, which an empty tree cannot offer.
    if (x->head.left == nullptr) {
        zel::tree::SetChild(static_cast<Node *>(nullptr), &x->head.left, n);
        ++x->count;
        return {n, true};
    }
    const Result r = ZelMap_ZelVoidPtr__ZelUintInsertNode_(x->head.left, n);
    if (r.inserted) {
        ++x->count;
    } else {
        ZelMap_ZelVoidPtr__ZelUintDestructNodes_(n, x->allocator);
    }
    return r;
}

Result ZelMap_ZelVoidPtr__ZelUintInsertNode_(Node *subtreeRoot, Node *node)
{
    const void *key = node->key;
    const zel::tree::Place<Node> place =
        zel::tree::Locate(subtreeRoot->link, [key](const Node *n) { return CompareKeys(key, n->key); });
    if (place.node != nullptr) return {place.node, false};
    zel::tree::Link(place, node);
    return {node, true};
}

Node *ZelMap_ZelVoidPtr__ZelUintErase(VoidPtrMap *x, Node *node)
{
    // Taken while the node is still linked; afterwards its neighbours can no longer be found from
    // it.
    Node *follower = OrEnd(x, zel::tree::Next(node));
    if (node->left != nullptr && node->right != nullptr) {
        UnlinkWithPredecessor(node);
    } else {
        // One child at most: that child (a leaf in a balanced tree) takes the node's place.
        zel::tree::Unlink(node);
    }
    ZelAllocatorDeallocate(x->allocator, node, sizeof(Node));
    --x->count;
    return follower;
}

ZelInt ZelMap_ZelVoidPtr__ZelUintRebalance_(Node *node, ZelBool erasing)
{
    (void)erasing;
    if (node == nullptr) return 0;
    Node *top = node;
    while (top->parent != nullptr) top = top->parent;
    // Rotations may put another node on top, but the field that holds the root stays the same, so
    // the height is read through it afterwards.
    Node **rootField = top->link;
    zel::tree::Rebalance(node);
    return zel::tree::Height(*rootField);
}

void ZelMap_ZelVoidPtr__ZelUintDestructNodes_(Node *node, ZelAllocator *allocator)
{
    zel::tree::Destroy(node, [allocator](Node *n) { ZelAllocatorDeallocate(allocator, n, sizeof(Node)); });
}

} // extern "C"
