// The list family: doubly linked lists declared once per element type.
//
// A list is a circular chain closed by a sentinel that lives inside the list's record: the
// sentinel's next is the first node, its prev the last, both the sentinel itself when the list
// is empty. Every node comes from the list's allocator with the node's own size and goes back
// to it with that size. Because nodes point at the sentinel, a constructed list stays at its
// address: it is never moved or copied byte for byte.
//
// ZEL_LIST_DECLARE(T) declares ZelListNode_T {prev, next, element}, ZelList_T {sentinel,
// allocator}, the iterator ZelListIterator_T and the operations under the instance's name.
// Exactly one source file defines an instance with Utils/ZelListImpl.h.
#ifndef ZEL_UTILS_LIST_H
#define ZEL_UTILS_LIST_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The links of a node, and the sentinel. */
typedef struct ZelListLink {
    struct ZelListLink *prev;
    struct ZelListLink *next;
} ZelListLink;

#ifdef __cplusplus
}
#endif

/* Use inside an extern "C" block of the instance's header. ZEL_LIST_DECLARE_API puts API
   (ZEL_EXPORT for the instances of installed headers, or nothing) before every operation. */
#define ZEL_LIST_DECLARE(T) ZEL_LIST_DECLARE_API(T, )
#define ZEL_LIST_DECLARE_API(T, API)                                                                         \
    typedef struct ZelListNode_##T {                                                                         \
        ZelListLink link; /* prev, next */                                                                   \
        T element;                                                                                           \
    } ZelListNode_##T;                                                                                       \
    typedef struct ZelList_##T {                                                                             \
        ZelListLink sentinel;                                                                                \
        ZelAllocator *allocator;                                                                             \
    } ZelList_##T;                                                                                           \
    /* The address of one node; the end iterator holds the address of the sentinel. */                      \
    typedef struct ZelListIterator_##T {                                                                     \
        ZelListLink *node;                                                                                   \
    } ZelListIterator_##T;                                                                                   \
                                                                                                             \
    /* Empty. */                                                                                             \
    API ZelList_##T *ZelList_##T##Construct(ZelList_##T *l, ZelAllocator *allocator);                        \
    /* Copies of src's elements in src's order, on src's allocator; NULL (nothing held) on failure. */       \
    API ZelList_##T *ZelList_##T##ConstructCopy(ZelList_##T *l, const ZelList_##T *src);                     \
    /* Makes l a copy of src on l's allocator; the copy is made before l changes, so NULL leaves l           \
       as it was. */                                                                                         \
    API ZelList_##T *ZelList_##T##Assign(ZelList_##T *l, const ZelList_##T *src);                            \
    /* Destroys every element and gives every node back. */                                                  \
    API void ZelList_##T##Destruct(ZelList_##T *l);                                                          \
    API void ZelList_##T##Clear(ZelList_##T *l);                                                             \
    /* A copy of *value as the new first (last) node; false, l unchanged, on failure. */                     \
    API ZelBool ZelList_##T##PushFront(ZelList_##T *l, const T *value);                                      \
    API ZelBool ZelList_##T##PushBack(ZelList_##T *l, const T *value);                                       \
    /* A copy of *value directly before pos; the new node, or a NULL node on failure. */                     \
    API ZelListIterator_##T ZelList_##T##Insert(ZelList_##T *l, ZelListIterator_##T pos, const T *value);    \
    /* Unlinks the node at pos (not the end), destroys its element, gives it back; returns the next. */      \
    API ZelListIterator_##T ZelList_##T##Erase(ZelList_##T *l, ZelListIterator_##T pos);                     \
    /* Moves the nodes [first, last) of src, in order, directly before pos in l. Nodes are relinked,         \
       never copied; both lists must share one allocator. */                                                 \
    API void ZelList_##T##Splice(ZelList_##T *l, ZelListIterator_##T pos, ZelList_##T *src,                  \
                             ZelListIterator_##T first, ZelListIterator_##T last);                           \
                                                                                                             \
    static inline ZelListIterator_##T ZelList_##T##Begin(const ZelList_##T *l)                               \
    {                                                                                                        \
        ZelListIterator_##T it = {l->sentinel.next};                                                         \
        return it;                                                                                           \
    }                                                                                                        \
    static inline ZelListIterator_##T ZelList_##T##End(const ZelList_##T *l)                                 \
    {                                                                                                        \
        ZelListIterator_##T it = {(ZelListLink *)&l->sentinel};                                              \
        return it;                                                                                           \
    }                                                                                                        \
    static inline ZelBool ZelList_##T##Empty(const ZelList_##T *l) { return l->sentinel.next == &l->sentinel; } \
    /* Counts the nodes. */                                                                                  \
    static inline ZelSizeT ZelList_##T##Size(const ZelList_##T *l)                                           \
    {                                                                                                        \
        ZelSizeT n = 0;                                                                                      \
        const ZelListLink *p;                                                                                \
        for (p = l->sentinel.next; p != &l->sentinel; p = p->next) ++n;                                      \
        return n;                                                                                            \
    }                                                                                                        \
    static inline ZelListIterator_##T ZelList_##T##IteratorNext(ZelListIterator_##T it)                      \
    {                                                                                                        \
        ZelListIterator_##T next = {it.node->next};                                                          \
        return next;                                                                                         \
    }                                                                                                        \
    static inline ZelListIterator_##T ZelList_##T##IteratorPrev(ZelListIterator_##T it)                      \
    {                                                                                                        \
        ZelListIterator_##T prev = {it.node->prev};                                                          \
        return prev;                                                                                         \
    }                                                                                                        \
    static inline ZelBool ZelList_##T##IteratorEqual(ZelListIterator_##T a, ZelListIterator_##T b)           \
    {                                                                                                        \
        return a.node == b.node;                                                                             \
    }                                                                                                        \
    /* The element of a node (not of the end iterator). */                                                   \
    static inline T *ZelList_##T##IteratorContentOf(ZelListIterator_##T it)                                  \
    {                                                                                                        \
        return &((ZelListNode_##T *)it.node)->element;                                                       \
    }

#endif
