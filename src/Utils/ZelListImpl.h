// The list family's working code (C++ only). Include it only in the one source file that
// defines an instance:
//
//   ZEL_LIST_DEFINE(ZelVoidPtr, zel::PlainTraits<ZelVoidPtr>, "Utils/ZelBasicTypesContainer")
//
// The traits give Copy and Destroy of the element (Utils/ZelElementTraits.h). Linking and
// unlinking do not depend on the element type and are shared by every instance.
#ifndef ZEL_UTILS_LIST_IMPL_H
#define ZEL_UTILS_LIST_IMPL_H

#include "Os/ZelAssert.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelList.h"

namespace zel::list {

// Makes the list empty by closing the ring on the sentinel itself. It frees nothing, so nodes
// still linked would be lost; use it on a fresh sentinel or once the nodes are gone.
inline void Init(ZelListLink *sentinel) { sentinel->prev = sentinel->next = sentinel; }

// Needs no case for an empty list or for either end, because the sentinel is an ordinary
// neighbour. With pos at the sentinel the node becomes the last one; in an empty list pos->prev is
// the sentinel too, so both links of the new node lead there.
inline void LinkBefore(ZelListLink *pos, ZelListLink *n)
{
    // The new node gets its links first, while pos->prev still names the old neighbour. The last
    // two steps must keep their order as well: with pos->prev already set to n, pos->prev->next =
    // n would make the node point at itself and cut off the chain.
    n->prev = pos->prev;
    n->next = pos;
    pos->prev->next = n;
    pos->prev = n;
}

// Closes the gap around the node but leaves the node's own links as they were and frees nothing.
// The caller still owns the node and has to release or relink it.
inline void Unlink(ZelListLink *n)
{
    n->prev->next = n->next;
    n->next->prev = n->prev;
}

// Moves [first, last) directly before pos; pos must not lie inside the range.
inline void SpliceLinks(ZelListLink *pos, ZelListLink *first, ZelListLink *last)
{
    // An empty range has no last node: last->prev would be a node before the range, and relinking
    // it would damage the chain. With pos == last the range already stands where it should go.
    if (first == last || pos == last) return;
    // The last node of the range has to be remembered now, as last->prev is overwritten two lines
    // below.
    ZelListLink *lastIn = last->prev;
    // These two steps close the source ring. Taking B and C out of A, B, C with last at the
    // sentinel leaves A and the sentinel pointing at each other.
    first->prev->next = last;
    last->prev = first->prev;
    // The range is now tied in between pos and its old predecessor. pos->prev must be replaced
    // last, because the two steps that attach first still read it. However long the range is, only
    // its outer links change.
    first->prev = pos->prev;
    lastIn->next = pos;
    pos->prev->next = first;
    pos->prev = lastIn;
}

// A node holding a copy of *value, or null when the node or the copy fails (nothing kept).
template <class Node, class Traits>
Node *NewNode(ZelAllocator *allocator, const typename Traits::Type *value)
{
    // The memory is raw: the links stay unset until LinkBefore fills them, and the element exists
    // only after Traits::Copy has succeeded.
    Node *node = static_cast<Node *>(ZelAllocatorAllocate(allocator, sizeof(Node)));
    if (node == nullptr) return nullptr;
    if (!Traits::Copy(&node->element, value)) {
        // The element was not made, so Destroy is not called and only the memory goes back, with
        // the size it was requested with. A Copy that fails must therefore leave nothing held in
        // the element.
        ZelAllocatorDeallocate(allocator, node, sizeof(Node));
        return nullptr;
    }
    return node;
}

// Leaves the neighbours alone: Erase unlinks the node beforehand, while FreeAll resets the
// sentinel afterwards. Never pass the sentinel, which has no element behind it and did not come
// from the allocator as a node.
template <class Node, class Traits>
void FreeNode(ZelAllocator *allocator, ZelListLink *link)
{
    // The cast relies on the link being the first member of the node, so that both have the same
    // address. Moving it in ZEL_LIST_DECLARE would break this and the other casts from link to
    // node.
    Node *node = reinterpret_cast<Node *>(link);
    Traits::Destroy(&node->element);
    ZelAllocatorDeallocate(allocator, node, sizeof(Node));
}

// Destroys and gives back every node, first to last; the list is then empty.
template <class Node, class Traits>
void FreeAll(ZelListLink *sentinel, ZelAllocator *allocator)
{
    ZelListLink *p = sentinel->next;
    while (p != sentinel) {
        // Read before the node is freed, since its links are gone afterwards.
        ZelListLink *next = p->next;
        FreeNode<Node, Traits>(allocator, p);
        p = next;
    }
    // Until this point the sentinel still points at freed nodes, so an element's Destroy must not
    // use the list it belongs to. Afterwards a second call finds nothing to do, which lets
    // Destruct follow Clear.
    Init(sentinel);
}

// Appends copies of src's nodes to the empty list at sentinel; on failure gives back what it
// made and returns false.
template <class Node, class Traits>
bool CopyAll(ZelListLink *sentinel, ZelAllocator *allocator, const ZelListLink *srcSentinel)
{
    // The source is only read. Its own sentinel ends the walk, so an empty source copies nothing
    // and succeeds.
    for (const ZelListLink *p = srcSentinel->next; p != srcSentinel; p = p->next) {
        Node *node = NewNode<Node, Traits>(allocator, &reinterpret_cast<const Node *>(p)->element);
        if (node == nullptr) {
            // If the third of three copies fails, the two nodes already linked are destroyed here
            // and the target is empty again, so the caller has nothing to clean up.
            FreeAll<Node, Traits>(sentinel, allocator);
            return false;
        }
        // Linking before the sentinel appends at the end, which keeps the source's order.
        LinkBefore(sentinel, &node->link);
    }
    return true;
}

} // namespace zel::list

// Expects the instance's types and declarations to be in view already; T is pasted into the names
// and must be a single identifier. Assign fills a local sentinel first and frees the old nodes
// only once all copies exist. Splicing then empties the local ring, so nothing keeps pointing at
// the stack; for an empty source the splice does nothing and the list stays cleared. PushFront and
// PushBack go through Insert, and in an empty list both insert before the sentinel. Erase saves
// the next link before the node is freed.
#define ZEL_LIST_DEFINE(T, Traits, file)                                                                     \
    ZelList_##T *ZelList_##T##Construct(ZelList_##T *l, ZelAllocator *allocator)                             \
    {                                                                                                        \
        ::zel::list::Init(&l->sentinel);                                                                     \
        l->allocator = allocator;                                                                            \
        return l;                                                                                            \
    }                                                                                                        \
    ZelList_##T *ZelList_##T##ConstructCopy(ZelList_##T *l, const ZelList_##T *src)                          \
    {                                                                                                        \
        ::zel::list::Init(&l->sentinel);                                                                     \
        l->allocator = src->allocator;                                                                       \
        if (!::zel::list::CopyAll<ZelListNode_##T, Traits>(&l->sentinel, l->allocator, &src->sentinel))      \
            return nullptr;                                                                                  \
        return l;                                                                                            \
    }                                                                                                        \
    ZelList_##T *ZelList_##T##Assign(ZelList_##T *l, const ZelList_##T *src)                                 \
    {                                                                                                        \
        if (l == src) return l;                                                                              \
        ZelListLink copy;                                                                                    \
        ::zel::list::Init(&copy);                                                                            \
        if (!::zel::list::CopyAll<ZelListNode_##T, Traits>(&copy, l->allocator, &src->sentinel))             \
            return nullptr;                                                                                  \
        ::zel::list::FreeAll<ZelListNode_##T, Traits>(&l->sentinel, l->allocator);                           \
        ::zel::list::SpliceLinks(&l->sentinel, copy.next, &copy);                                            \
        return l;                                                                                            \
    }                                                                                                        \
    void ZelList_##T##Destruct(ZelList_##T *l)                                                               \
    {                                                                                                        \
        ::zel::list::FreeAll<ZelListNode_##T, Traits>(&l->sentinel, l->allocator);                           \
    }                                                                                                        \
    void ZelList_##T##Clear(ZelList_##T *l)                                                                  \
    {                                                                                                        \
        ::zel::list::FreeAll<ZelListNode_##T, Traits>(&l->sentinel, l->allocator);                           \
    }                                                                                                        \
    ZelListIterator_##T ZelList_##T##Insert(ZelList_##T *l, ZelListIterator_##T pos, const T *value)         \
    {                                                                                                        \
        ZelListNode_##T *node = ::zel::list::NewNode<ZelListNode_##T, Traits>(l->allocator, value);          \
        if (node == nullptr) return ZelListIterator_##T{nullptr};                                            \
        ::zel::list::LinkBefore(pos.node, &node->link);                                                      \
        return ZelListIterator_##T{&node->link};                                                             \
    }                                                                                                        \
    ZelBool ZelList_##T##PushFront(ZelList_##T *l, const T *value)                                           \
    {                                                                                                        \
        return ZelList_##T##Insert(l, ZelListIterator_##T{l->sentinel.next}, value).node != nullptr;         \
    }                                                                                                        \
    ZelBool ZelList_##T##PushBack(ZelList_##T *l, const T *value)                                            \
    {                                                                                                        \
        return ZelList_##T##Insert(l, ZelListIterator_##T{&l->sentinel}, value).node != nullptr;             \
    }                                                                                                        \
    ZelListIterator_##T ZelList_##T##Erase(ZelList_##T *l, ZelListIterator_##T pos)                          \
    {                                                                                                        \
        ZEL_ASSERT_TEXT(pos.node != &l->sentinel, "pos.node != &l->sentinel", "ZelList_" #T "Erase", file);  \
        ZelListLink *next = pos.node->next;                                                                  \
        ::zel::list::Unlink(pos.node);                                                                       \
        ::zel::list::FreeNode<ZelListNode_##T, Traits>(l->allocator, pos.node);                              \
        return ZelListIterator_##T{next};                                                                    \
    }                                                                                                        \
    void ZelList_##T##Splice(ZelList_##T *l_, ZelListIterator_##T pos, ZelList_##T *src_,                    \
                             ZelListIterator_##T first, ZelListIterator_##T last)                            \
    {                                                                                                        \
        ZEL_ASSERT_TEXT(l_->allocator == src_->allocator, "l_->allocator == src_->allocator",                \
                        "ZelList_" #T "Splice", file);                                                       \
        ::zel::list::SpliceLinks(pos.node, first.node, last.node);                                           \
    }

#endif
