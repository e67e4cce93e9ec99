// The media session's maps of senders and receivers by source id and by SSRC (C++ only): ordered
// maps on the balanced-tree family (Utils/ZelBalancedTree.h) over the node records that
// Client/ZelClientMediaSession.h declares. A node holds its key (a `ZelString` copy or an SSRC)
// and a pointer to the counted object; the maps neither count nor release the objects, their
// callers do.
#ifndef ZEL_CLIENT_CLIENT_SOURCE_MAP_H
#define ZEL_CLIENT_CLIENT_SOURCE_MAP_H

#include "Client/ZelClientMediaSession.h"
#include <type_traits>

#include "Utils/ZelBalancedTree.h"

namespace zel::sourcemap {

inline int Compare(const ZelString &a, const ZelString &b)
{
    return ZelStringCompare(&a, &b);
}
inline int Compare(ZelUint32 a, ZelUint32 b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

inline bool CopyKey(ZelString *to, const ZelString &from, ZelAllocator *allocator)
{
    return ZelStringConstructCStrLen(to, ZelStringCStr(&from), from.size, allocator) != nullptr;
}
inline bool CopyKey(ZelUint32 *to, ZelUint32 from, ZelAllocator *)
{
    *to = from;
    return true;
}
inline void DropKey(ZelString *key)
{
    ZelStringDestruct(key);
}
inline void DropKey(ZelUint32 *) {}

template <class Map>
using NodeOf = std::remove_pointer_t<decltype(Map::root)>;

template <class Map>
void Construct(Map *map, ZelAllocator *allocator)
{
    map->root = nullptr;
    map->size = 0;
    map->allocator = allocator;
}

template <class Map, class Key>
NodeOf<Map> *Find(const Map *map, const Key &key)
{
    using Node = NodeOf<Map>;
    return zel::tree::Find(map->root, [&key](const Node *n) { return Compare(key, n->key); });
}

// False, the map unchanged, when the key is present or a node or the key's copy cannot be made.
template <class Map, class Key, class Value>
bool Insert(Map *map, const Key &key, Value *value)
{
    using Node = NodeOf<Map>;
    const auto place = zel::tree::Locate(&map->root, [&key](const Node *n) { return Compare(key, n->key); });
    if (place.node != nullptr) return false;
    auto *n = static_cast<Node *>(ZelAllocatorAllocate(map->allocator, sizeof(Node)));
    if (n == nullptr) return false;
    if (!CopyKey(&n->key, key, map->allocator)) {
        ZelAllocatorDeallocate(map->allocator, n, sizeof(Node));
        return false;
    }
    n->value = value;
    zel::tree::Link(place, n);
    ++map->size;
    return true;
}

template <class Map>
void Erase(Map *map, NodeOf<Map> *n)
{
    zel::tree::Unlink(n);
    DropKey(&n->key);
    ZelAllocatorDeallocate(map->allocator, n, sizeof(*n));
    --map->size;
}

// Empties the map, calling take(value) for each value.
template <class Map, class Take>
void Clear(Map *map, Take &&take)
{
    using Node = NodeOf<Map>;
    zel::tree::Destroy(map->root, [map, &take](Node *n) {
        take(n->value);
        DropKey(&n->key);
        ZelAllocatorDeallocate(map->allocator, n, sizeof(Node));
    });
    map->root = nullptr;
    map->size = 0;
}

} // namespace zel::sourcemap

#endif
