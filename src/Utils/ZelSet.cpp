/*
 * Keeps unsigned integers in ascending order, each in a node of its own from the set's allocator.
 * The shared tree routines do the searching, linking and balancing, while this code supplies the
 * order, the node memory and the element count. Those routines report "no node" as null, which the
 * lookups and the iteration turn into the address of the header, the end position.
 */
#include "Utils/ZelSet.h"

#include "Os/ZelAssert.h"
#include "Utils/ZelBalancedTree.h"

namespace {

using Node = ZelSetNode_ZelUint;
constexpr const char *kFile = "Utils/ZelSet";

void InitHeader(ZelSet_ZelUint *x)
{
    x->header.value = 0;
    x->header.left = x->header.right = x->header.parent = nullptr;
    x->header.link = nullptr;
    x->header.height = 0;
}

// The tree's order: negative when `value` comes before the node's value.
auto Before(ZelUint value)
{
    // Comparing avoids a subtraction, which would wrap for unsigned values: 3 - 5 would come out
    // as a large positive number.
    return [value](const Node *n) { return value < n->value ? -1 : value > n->value ? 1 : 0; };
}

auto Release(ZelAllocator *a)
{
    return [a](Node *n) { ZelAllocatorDeallocate(a, n, sizeof(Node)); };
}

} // namespace

extern "C" {

ZelSet_ZelUint *ZelSet_ZelUintConstruct(ZelSet_ZelUint *x, ZelAllocator *allocator)
{
    InitHeader(x);
    x->size = 0;
    x->allocator = allocator;
    return x;
}

ZelSet_ZelUint *ZelSet_ZelUintConstructCopy(ZelSet_ZelUint *x, const ZelSet_ZelUint *other)
{
    ZelSet_ZelUintConstruct(x, other->allocator);
    ZelAllocator *a = x->allocator;
    auto clone = [a](const Node *src) {
        auto *n = static_cast<Node *>(ZelAllocatorAllocate(a, sizeof(Node)));
        // Only the value is set here; the links and height are left to the tree copy. A null
        // result reports a refused allocation.
        if (n != nullptr) n->value = src->value;
        return n;
    };
    if (!zel::tree::Copy(&x->header.left, other->header.left, clone, Release(a))) return nullptr;
    // Set only once the whole tree is copied, so a failed copy keeps the size at 0.
    x->size = other->size;
    return x;
}

void ZelSet_ZelUintDestruct(ZelSet_ZelUint *x)
{
    zel::tree::Destroy(x->header.left, Release(x->allocator));
    // The record is an empty set again and still names its allocator.
    InitHeader(x);
    x->size = 0;
}

// The end lies inside the record, and so does the field the root's link points at, so the record
// must not move while it holds nodes.
ZelSetNode_ZelUint *ZelSet_ZelUintEnd(ZelSet_ZelUint *x) { return &x->header; }

ZelSetNode_ZelUint *ZelSet_ZelUintBegin(ZelSet_ZelUint *x)
{
    Node *first = zel::tree::First(x->header.left);
    return first != nullptr ? first : &x->header;
}

ZelSetNode_ZelUint *ZelSet_ZelUintNext(ZelSet_ZelUint *x, ZelSetNode_ZelUint *node)
{
    // The root's parent is null and not the header, so the walk up from the largest value ends in
    // null.
    Node *next = zel::tree::Next(node);
    return next != nullptr ? next : &x->header;
}

ZelSetNode_ZelUint *ZelSet_ZelUintFind(ZelSet_ZelUint *x, ZelUint value)
{
    Node *n = zel::tree::Find(x->header.left, Before(value));
    return n != nullptr ? n : &x->header;
}

ZelSetNode_ZelUint *ZelSet_ZelUintInsert(ZelSet_ZelUint *x, ZelUint value, ZelBool *inserted)
{
    // Searching first means a value already present needs no memory. The place found stays valid
    // only while the tree is unchanged, so nothing may alter it before Link.
    const zel::tree::Place<Node> place = zel::tree::Locate(&x->header.left, Before(value));
    if (place.node != nullptr) {
        if (inserted != nullptr) *inserted = false;
        return place.node;
    }
    auto *n = static_cast<Node *>(ZelAllocatorAllocate(x->allocator, sizeof(Node)));
    // The tree, the size and *inserted are all left as they were.
    if (n == nullptr) return nullptr;
    n->value = value;
    zel::tree::Link(place, n);
    ++x->size;
    if (inserted != nullptr) *inserted = true;
    return n;
}

void ZelSet_ZelUintErase(ZelSet_ZelUint *x, ZelSetNode_ZelUint *node)
{
    // The header is part of the record and never came from the allocator, so it must not be handed
    // back to it.
    ZEL_ASSERT_TEXT(node != &x->header, "node != ZelSet_ZelUintEnd(x)", "ZelSet_ZelUintErase", kFile);
    // The node has to leave the tree while its links can still be read, so this comes before the
    // deallocation.
    zel::tree::Unlink(node);
    ZelAllocatorDeallocate(x->allocator, node, sizeof(Node));
    --x->size;
}

ZelSizeT ZelSet_ZelUintSize(const ZelSet_ZelUint *x) { return x->size; }

} // extern "C"
