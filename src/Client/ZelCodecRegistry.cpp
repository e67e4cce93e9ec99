/*
 * Keeps one tree node per encoding name, ordered by a case-folding comparison, with an encoder
 * pair and a decoder pair in each node. The public setters and getters differ only in the member
 * pointer they hand to the shared Set and Get, which pick the pair through it. Set, Get and the
 * count take the registry's mutex, while construction and destruction do not, so those two must
 * not overlap with any other use. Searching and inserting must go on using the same comparison, or
 * existing nodes would no longer be found.
 */
#include "Client/ZelCodecRegistry.h"

#include <cstring>
#include <new>

#include "Utils/ZelBalancedTree.h"

namespace {

// Works on unsigned values, so bytes above 127 order after ASCII instead of turning negative. 'A'
// (65) becomes 'a' (97), while '[' (91) stays as it is.
unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c; }

using Locked = zel::MutexLock;

ZelCodecRegistryNode *FindNode(ZelCodecRegistry *r, const char *name, ZelSizeT length)
{
    return zel::tree::Find(r->root, [&](const ZelCodecRegistryNode *n) {
        return ZelCodecRegistryCompareNames(name, length, ZelStringCStr(&n->entry.name), ZelStringLength(&n->entry.name));
    });
}

void FreeNode(ZelCodecRegistry *r, ZelCodecRegistryNode *n)
{
    // The name lives inside the node, so it has to go before the node's memory does.
    ZelStringDestruct(&n->entry.name);
    ZelAllocatorDeallocate(r->nodeAllocator, n, sizeof *n);
}

using Slot = ZelCodecRegistryPlugIn ZelCodecRegistryEntry::*;

ZelBool Set(ZelCodecRegistry *r, const char *name, Slot slot, const void *operations, void *data)
{
    // The key is made before the lock, so a refusal changes nothing.
    ZelString key;
    if (ZelStringConstructCStr(&key, name, r->keyAllocator) == nullptr) return false;
    Locked lock(&r->mutex);
    const ZelSizeT length = ZelStringLength(&key);
    // Yields either the node that has this name or the spot where a new one belongs. The lock is
    // held from here until the link, so the spot cannot go stale in between.
    const auto place = zel::tree::Locate(&r->root, [&](const ZelCodecRegistryNode *n) {
        return ZelCodecRegistryCompareNames(ZelStringCStr(&key), length, ZelStringCStr(&n->entry.name),
                                            ZelStringLength(&n->entry.name));
    });
    ZelCodecRegistryNode *node = place.node;
    if (node != nullptr) {
        // The name is already there: the new key is dropped and the node keeps its first spelling.
        ZelStringDestruct(&key);
    } else {
        void *block = ZelAllocatorAllocate(r->nodeAllocator, sizeof(ZelCodecRegistryNode));
        if (block == nullptr) {
            ZelStringDestruct(&key);
            return false;
        }
        // Value initialisation leaves both pairs null, so the pair not being set reads as none
        // registered.
        node = new (block) ZelCodecRegistryNode{};
        // The string is handed over to the node as it stands, which is why this path does not
        // destruct the key.
        node->entry.name = key;
        zel::tree::Link(place, node);
        ++r->count;
    }
    (node->entry.*slot).operations = operations;
    (node->entry.*slot).data = data;
    return true;
}

ZelBool Get(ZelCodecRegistry *r, const char *name, Slot slot, ZelCodecRegistryPlugIn *out)
{
    Locked lock(&r->mutex);
    const ZelCodecRegistryNode *n = FindNode(r, name, std::strlen(name));
    // Null operations count as none registered, so setting a pair to null hides it from lookups
    // while the node and the count stay.
    if (n == nullptr || (n->entry.*slot).operations == nullptr) return false;
    *out = n->entry.*slot;
    return true;
}

} // namespace

extern "C" {

int ZelCodecRegistryCompareNames(const char *a, ZelSizeT aLength, const char *b, ZelSizeT bLength)
{
    const ZelSizeT n = aLength < bLength ? aLength : bLength;
    // For "OPU" and "OPUS" the loop compares three equal letters, then the lengths 3 and 4 decide
    // and the result is -1.
    for (ZelSizeT i = 0; i < n; ++i) {
        const unsigned char x = Fold(static_cast<unsigned char>(a[i]));
        const unsigned char y = Fold(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

ZelCodecRegistry *ZelCodecRegistryConstruct(ZelCodecRegistry *r, ZelAllocator *allocator)
{
    // The mutex is the only step that can fail, and it comes first, so a failure leaves nothing to
    // undo.
    if (ZelMutexConstruct(&r->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    r->root = nullptr;
    r->count = 0;
    r->nodeAllocator = allocator;
    r->keyAllocator = allocator;
    return r;
}

void ZelCodecRegistryDestruct(ZelCodecRegistry *r)
{
    zel::tree::Destroy(r->root, [r](ZelCodecRegistryNode *n) { FreeNode(r, n); });
    r->root = nullptr;
    r->count = 0;
    ZelMutexDestruct(&r->mutex);
}

ZelBool ZelCodecRegistrySetEncoder(ZelCodecRegistry *r, const char *name, const void *operations, void *data)
{
    return Set(r, name, &ZelCodecRegistryEntry::encoder, operations, data);
}

ZelBool ZelCodecRegistrySetDecoder(ZelCodecRegistry *r, const char *name, const void *operations, void *data)
{
    return Set(r, name, &ZelCodecRegistryEntry::decoder, operations, data);
}

ZelBool ZelCodecRegistryGetEncoder(ZelCodecRegistry *r, const char *name, ZelCodecRegistryPlugIn *out)
{
    return Get(r, name, &ZelCodecRegistryEntry::encoder, out);
}

ZelBool ZelCodecRegistryGetDecoder(ZelCodecRegistry *r, const char *name, ZelCodecRegistryPlugIn *out)
{
    return Get(r, name, &ZelCodecRegistryEntry::decoder, out);
}

ZelSizeT ZelCodecRegistryGetCount(ZelCodecRegistry *r)
{
    Locked lock(&r->mutex);
    return r->count;
}

} // extern "C"
