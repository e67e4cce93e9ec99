/*
 * Puts plain function names over the generated string vector and adds what the vector lacks: a
 * linear byte-exact search that serves both duplicate-free adding and removal by value. Text given
 * as a C string first becomes a temporary string, then takes the same path as any other. The
 * bounded formatter keeps its position in the caller's buffer record between calls. The set
 * functions only prepare an empty tree and tear one down.
 */
#include "Utils/ZelStringVector.h"

#include "Utils/ZelVectorImpl.h"
#include "Utils/ZelStdCLib.h"

ZEL_VECTOR_DEFINE(ZelString, ::zel::ZelStringTraits, "Utils/ZelStringVector")
ZEL_VECTOR_DEFINE_EQUAL(ZelString, ::zel::ZelStringTraits)

namespace {

ZelString *FindEqual(const ZelVector_ZelString *v, const ZelString *s)
{
    for (ZelString *p = v->begin; p != v->end; ++p)
        if (ZelStringEqual(p, s)) return p;
    return nullptr;
}

} // namespace

extern "C" {

ZelVector_ZelString *ZelStringVectorConstruct(ZelVector_ZelString *v, ZelAllocator *allocator)
{
    return ZelVector_ZelStringConstruct(v, allocator);
}

void ZelStringVectorDestruct(ZelVector_ZelString *v) { ZelVector_ZelStringDestruct(v); }

ZelSizeT ZelStringVectorSize(const ZelVector_ZelString *v) { return ZelVector_ZelStringSize(v); }

ZelBool ZelStringVectorReserve(ZelVector_ZelString *v, ZelSizeT n) { return ZelVector_ZelStringReserve(v, n); }

ZelBool ZelStringVectorPushBack(ZelVector_ZelString *v, const ZelString *s) { return ZelVector_ZelStringPushBack(v, s); }

void ZelStringVectorPopBack(ZelVector_ZelString *v) { ZelVector_ZelStringPopBack(v); }

ZelString *ZelStringVectorBack(const ZelVector_ZelString *v) { return ZelVector_ZelStringBack(v); }

void ZelStringVectorClear(ZelVector_ZelString *v) { ZelVector_ZelStringClear(v); }

ZelBool ZelStringVectorAdd(ZelVector_ZelString *v, const ZelString *s, ZelBool unique)
{
    if (unique && FindEqual(v, s) != nullptr) return true;
    return ZelVector_ZelStringPushBack(v, s);
}

ZelBool ZelStringVectorAddCStr(ZelVector_ZelString *v, const char *text, ZelBool unique)
{
    ZelString temporary;
    // An element's copy lives on the allocator of the string it copies, so building the temporary
    // on the vector's allocator puts the stored element there too.
    if (ZelStringConstructCStr(&temporary, text, v->allocator) == nullptr) return false;
    const ZelBool added = ZelStringVectorAdd(v, &temporary, unique);
    // The vector holds its own copy, so the temporary goes whether or not the add succeeded.
    ZelStringDestruct(&temporary);
    return added;
}

ZelBool ZelStringVectorRemove(ZelVector_ZelString *v, const ZelString *s)
{
    ZelString *found = FindEqual(v, s);
    if (found == nullptr) return false;
    ZelVector_ZelStringErase(v, found);
    return true;
}

ZelInt ZelStringBufferPrintf(ZelStringBuffer *b, const char *format, ...)
{
    // Once output has overflowed, used exceeds capacity and a bare unsigned subtraction would
    // wrap: capacity 16 with used 30 must give 0.
    const ZelSizeT room = b->used < b->capacity ? b->capacity - b->used : 0;
    va_list args;
    va_start(args, format);
    // With no room nothing is written, and no address beyond the array is formed.
    const ZelInt n = ZelVSNPrintf(room != 0 ? b->buffer + b->used : nullptr, room, format, args);
    va_end(args);
    // A negative result is an error and leaves the position alone.
    if (n > 0) b->used += static_cast<ZelSizeT>(n);
    return n;
}

ZelStringSet *ZelStringSetConstruct(ZelStringSet *set, ZelAllocator *allocator)
{
    set->header.child[0] = nullptr;
    set->header.child[1] = nullptr;
    set->header.parent = nullptr;
    set->header.link = nullptr;
    set->count = 0;
    set->allocator = allocator;
    return set;
}

void ZelStringSetDestruct(ZelStringSet *set)
{
    // Starts at the root, since the header is part of the set and its key was never constructed.
    // The fields keep their old values, so construct the set again before reusing it.
    if (set->header.child[0] != nullptr) ZelStringSetDestroyNode_(set->header.child[0], set->allocator);
}

void ZelStringSetDestroyNode_(ZelStringSetNode *node, ZelAllocator *allocator)
{
    // Post order; the tree is height-balanced, so the recursion is as deep as the tree.
    if (node->child[0] != nullptr) ZelStringSetDestroyNode_(node->child[0], allocator);
    if (node->child[1] != nullptr) ZelStringSetDestroyNode_(node->child[1], allocator);
    // The key lies inside the node's block, so it must be destructed before the block is given
    // back.
    ZelStringDestruct(&node->key);
    ZelAllocatorDeallocate(allocator, node, sizeof(ZelStringSetNode));
}

} // extern "C"
