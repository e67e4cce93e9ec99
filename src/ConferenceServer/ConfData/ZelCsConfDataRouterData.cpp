/*
 * Keeps a table of routers, each with five on-join settings, and applies router updates from
 * received messages to it. ZelCsConfDataRouterDataRecvdNotify hands each update to the add, remove
 * or change function, which edits the table and appends what it did to a result list that ends up
 * in the result message. The table indexes an entry by routerId (unique), by focusId (many entries
 * per focus) and, per setting, in a heap whose root has the largest since. The entry keeps its own
 * map and heap nodes, so unlinking needs no search. A changed setting must be refiled in its heap,
 * and an entry is unlinked before it is deleted.
 */
#include "ConferenceServer/ConfData/ZelCsConfDataRouterData.h"

#include <cstring>

#include "ConferenceServer/ConfData/ZelCsConfDataMessageInternal.h"
#include "ConferenceServer/ConfData/ZelCsConfDataTableInternal.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"

namespace {

constexpr const char *kFile = "ConferenceServer/ConfData/ZelCsConfDataRouterData";

#define ROUTER_LOG(level, ...) ZEL_LOG(level, ZelCsConfDataGetLogCategory(), kFile, __VA_ARGS__)

using zel::confdata::CopyText;
using zel::confdata::Empty;
using zel::confdata::Iterator;
using zel::confdata::S;

// Maps a setting number to its state in the entry. The order 0 to 4 is shared by the table's
// heaps, the entry's heapNodes, kSettingNames, the ind and age arrays and the five Update
// functions, so a reordering has to be made in all of them. k is not range-checked here.
ZelCsConfDataOnJoinState *StateOf(ZelCsConfDataRouterInfo *e, ZelUint k)
{
    ZelCsConfDataOnJoinState *states[] = {&e->videoBlockOnJoin, &e->audioBlockOnJoin, &e->shareBlockOnJoin,
                                          &e->videoOffOnJoin, &e->audioOffOnJoin};
    return states[k];
}

// Same order as StateOf. The change function puts a name after "ZelCsConfDataRouterTableUpdate" in
// its log text, so the spelling has to match those functions.
constexpr const char *kSettingNames[] = {"VideoBlockOnJoin", "AudioBlockOnJoin", "ShareBlockOnJoin", "VideoOffOnJoin",
                                         "AudioOffOnJoin"};

// Sets the state and derives since, the moment the setting took effect, as time minus age: time
// 1000 with age 300 gives since 700. Negative ages and times count as 0, but since itself can be
// negative, as time 100 with age 300 gives -200. The heaps are keyed by since, so an entry already
// in a table needs UpdateSetting afterwards.
void StoreState(ZelCsConfDataOnJoinState *s, ZelInt32 indication, ZelInt64 age, ZelInt64 time)
{
    s->indication = indication;
    s->age = age < 0 ? 0 : age;
    s->time = time < 0 ? 0 : time;
    s->since = s->time - s->age;
}

// The heap: positions are 0-based in the vector, the climbs count them from 1.
void HeapConstruct(ZelCsConfDataOnJoinHeap *h, ZelAllocator *a) { *h = {a, nullptr, nullptr, nullptr}; }

ZelUint32 HeapSize(const ZelCsConfDataOnJoinHeap *h) { return ZelUint32(h->end - h->begin); }

// Frees the pointer array but not the nodes it points to. The size passed back is the capacity,
// not the number of nodes in use. Ends with an empty heap that keeps its allocator and can be
// pushed to again.
void HeapDestruct(ZelCsConfDataOnJoinHeap *h)
{
    if (h->begin != nullptr)
        ZelAllocatorDeallocate(h->allocator, h->begin, ZelSizeT(h->capEnd - h->begin) * sizeof(ZelCsConfDataOnJoinHeapNode *));
    HeapConstruct(h, h->allocator);
}

// Exchanges two nodes and rewrites their index fields. Unfile finds a node in the heap by that
// index alone, so moves within the heap have to go through here.
void HeapSwap(ZelCsConfDataOnJoinHeap *h, ZelUint32 i, ZelUint32 j)
{
    ZelCsConfDataOnJoinHeapNode *a = h->begin[i];
    h->begin[i] = h->begin[j];
    h->begin[j] = a;
    h->begin[i]->index = i;
    h->begin[j]->index = j;
}

// Adds a node to a max-heap on key. Returns false, with the heap unchanged and the node still the
// caller's, when the array cannot grow.
bool HeapPush(ZelCsConfDataOnJoinHeap *h, ZelCsConfDataOnJoinHeapNode *node)
{
    if (h->end == h->capEnd) {
        // Capacity goes 0, 2, 4, 8 and so on, doubling when the array is full.
        const ZelSizeT count = HeapSize(h), grown = count == 0 ? 2 : 2 * count;
        auto **storage = static_cast<ZelCsConfDataOnJoinHeapNode **>(
            ZelAllocatorAllocate(h->allocator, grown * sizeof(ZelCsConfDataOnJoinHeapNode *)));
        if (storage == nullptr) return false;
        // The new array is filled before the old one is freed, and the members are switched over
        // last. A first allocation has no old array, so both the copy and the free are skipped.
        if (count != 0) std::memcpy(storage, h->begin, count * sizeof(ZelCsConfDataOnJoinHeapNode *));
        if (h->begin != nullptr)
            ZelAllocatorDeallocate(h->allocator, h->begin, ZelSizeT(h->capEnd - h->begin) * sizeof(ZelCsConfDataOnJoinHeapNode *));
        h->begin = storage;
        h->end = storage + count;
        h->capEnd = storage + grown;
    }
    ZelUint32 at = HeapSize(h);
    node->index = at;
    *h->end++ = node;
    // Climb while the parent's key is smaller: an equal key stays below the earlier one.
    for (ZelUint32 pos = at + 1; pos > 1 && h->begin[pos / 2 - 1]->key < h->begin[pos - 1]->key; pos /= 2)
        HeapSwap(h, pos - 1, pos / 2 - 1);
    return true;
}

// Takes the node at index out of the heap without freeing it. The last node fills the gap and is
// then put in place. With keys 9 5 8 3 4, erasing index 1 puts 4 there, lifts it to the root (4 9
// 8 3) and sinks it again (9 4 8 3). An index past the end does nothing.
void HeapErase(ZelCsConfDataOnJoinHeap *h, ZelUint32 index)
{
    const ZelUint32 size = HeapSize(h);
    if (index >= size) return;
    // The last node has nothing below it and no replacement is needed, so shrinking the heap is
    // enough.
    if (index == size - 1) {
        --h->end;
        return;
    }
    HeapSwap(h, index, size - 1);
    // Shrinks before the moves, so that the erased node, now in the last slot, takes no part in
    // them.
    --h->end;
    // The moved node goes up to the root, each ancestor one level down, then sinks to its place.
    for (ZelUint32 pos = index + 1; pos > 1; pos /= 2) HeapSwap(h, pos - 1, pos / 2 - 1);
    const ZelUint32 n = size - 1;
    // Children of position pos are 2*pos and 2*pos+1, counted from 1. The right child is chosen
    // when its key is strictly larger, and the loop stops only when the chosen child is strictly
    // smaller, so the moved node also sinks below nodes with an equal key.
    for (ZelUint32 pos = 1; 2 * pos <= n;) {
        ZelUint32 child = 2 * pos;
        if (child + 1 <= n && h->begin[child - 1]->key < h->begin[child]->key) ++child;
        if (h->begin[child - 1]->key < h->begin[pos - 1]->key) break;
        HeapSwap(h, pos - 1, child - 1);
        pos = child;
    }
}

void FreeNode(ZelCsConfDataOnJoinHeapNode *node) { ZelAllocatorDeallocate(node->allocator, node, sizeof(*node)); }

// Takes the entry's node out of heap k, if it has one.
void Unfile(ZelCsConfDataRouterTable *t, ZelCsConfDataRouterInfo *e, ZelUint k)
{
    // A null node means the setting is not filed in this heap, either because its indication is
    // ZEL_CSCONFDATA_ONJOIN_DC or because filing it failed.
    ZelCsConfDataOnJoinHeapNode *node = e->heapNodes[k];
    if (node == nullptr) return;
    // The erase reads the node's index, so the node is freed only afterwards. Clearing the entry's
    // pointer then makes a second call harmless.
    HeapErase(&t->heaps[k], node->index);
    FreeNode(node);
    e->heapNodes[k] = nullptr;
}

// Files the entry in heap k under its setting's since; false when no node can be made.
bool File(ZelCsConfDataRouterTable *t, ZelCsConfDataRouterInfo *e, ZelUint k)
{
    // Does not look for a node the entry may already have in this heap: it would be overwritten in
    // heapNodes and could no longer be unfiled. UpdateSetting therefore calls Unfile first.
    auto *node = static_cast<ZelCsConfDataOnJoinHeapNode *>(ZelAllocatorAllocate(t->allocator, sizeof(ZelCsConfDataOnJoinHeapNode)));
    if (node == nullptr) return false;
    *node = {HeapSize(&t->heaps[k]), StateOf(e, k)->since, e, t->allocator};
    // On failure the heap has not taken the node, so it is freed here and the entry's pointer
    // stays null.
    if (!HeapPush(&t->heaps[k], node)) {
        FreeNode(node);
        return false;
    }
    e->heapNodes[k] = node;
    return true;
}

// Unlinks everything the entry has in the table.
void Unlink(ZelCsConfDataRouterTable *t, ZelCsConfDataRouterInfo *e)
{
    // Copes with an entry that is only partly linked, because each link is checked for null first.
    // ZelCsConfDataRouterTableInsert relies on this to roll back. The entry itself is not deleted
    // and belongs to the caller afterwards.
    for (ZelUint k = 0; k < ZEL_CSCONFDATA_ONJOIN_SETTINGS; ++k) Unfile(t, e, k);
    if (e->byFocusIdNode != nullptr) ZelUnordered_ZelString__ZelVoidPtrErase(&t->byFocusId, Iterator{e->byFocusIdNode});
    if (e->byRouterIdNode != nullptr) ZelUnordered_ZelString__ZelVoidPtrErase(&t->byRouterId, Iterator{e->byRouterIdNode});
    e->byFocusIdNode = nullptr;
    e->byRouterIdNode = nullptr;
    // A null owner marks the entry as free to be inserted again, which the add function uses to
    // restore a replaced router.
    e->owner = nullptr;
}

// Refiles one setting after its state has changed. The heap node holds a copy of since taken when
// it was filed, so the old node is dropped and a new one made. Returns false for an entry that is
// not in this table, or when filing fails; in the latter case the entry stays in the table but is
// absent from this heap.
bool UpdateSetting(ZelCsConfDataRouterTable *t, ZelCsConfDataRouterInfo *e, ZelUint k)
{
    if (t == nullptr || e == nullptr || e->owner != t) return false;
    Unfile(t, e, k);
    // Such a setting is kept out of the heap, so it can never be returned as the latest.
    if (StateOf(e, k)->indication == ZEL_CSCONFDATA_ONJOIN_DC) return true;
    return File(t, e, k);
}

// A Remove entry (no settings) of the router in the result list.
bool AppendRemove(ZelVector_ZelCsConfDataParserRouterType *list, const ZelString *routerId)
{
    // Kind 1 is the value ZelCsConfDataRouterDataRecvdNotify dispatches to removal; 0 is an add
    // and 2 a change.
    return ZelCsConfDataMessageRouterListAddInfo(list, 1, routerId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// Appends in order, so the list is later walked in the order entries were found. The list node
// refers to the entry without owning it. On failure the list is unchanged.
bool ListAppend(ZelCsConfDataRouterInfoList *list, ZelCsConfDataRouterInfo *e)
{
    auto *node = static_cast<ZelCsConfDataRouterInfoListNode *>(
        ZelAllocatorAllocate(list->allocator, sizeof(ZelCsConfDataRouterInfoListNode)));
    if (node == nullptr) return false;
    *node = {list->last, nullptr, e};
    if (list->last != nullptr) list->last->next = node;
    else list->first = node;
    list->last = node;
    return true;
}

} // namespace

extern "C" {

// Builds an entry that belongs to no table yet. routerId and the allocator are required. Returns
// null on failure, after releasing the strings copied so far and the entry.
ZelCsConfDataRouterInfo *ZelCsConfDataRouterInfoCreate(
    const ZelString *routerId, const ZelString *focusId, const ZelString *originId, ZelInt32 videoBlockIndication,
    ZelInt64 videoBlockAge, ZelInt64 videoBlockTime, ZelInt32 audioBlockIndication, ZelInt64 audioBlockAge,
    ZelInt64 audioBlockTime, ZelInt32 shareBlockIndication, ZelInt64 shareBlockAge, ZelInt64 shareBlockTime,
    ZelInt32 videoOffIndication, ZelInt64 videoOffAge, ZelInt64 videoOffTime, ZelInt32 audioOffIndication,
    ZelInt64 audioOffAge, ZelInt64 audioOffTime, ZelAllocator *allocator)
{
    if (routerId == nullptr || allocator == nullptr) return nullptr;
    auto *e = static_cast<ZelCsConfDataRouterInfo *>(ZelAllocatorAllocate(allocator, sizeof(ZelCsConfDataRouterInfo)));
    if (e == nullptr) return nullptr;
    // The zeroing leaves owner, both map nodes and the heap nodes null, which Insert and Unlink
    // read as "not linked". It has to come before the allocator is stored.
    std::memset(static_cast<void *>(e), 0, sizeof(*e));
    e->allocator = allocator;
    if (!CopyText(&e->routerId, routerId, allocator)) {
        ZelAllocatorDeallocate(allocator, e, sizeof(*e));
        return nullptr;
    }
    if (!CopyText(&e->focusId, focusId, allocator)) {
        ZelStringDestruct(&e->routerId);
        ZelAllocatorDeallocate(allocator, e, sizeof(*e));
        return nullptr;
    }
    if (!CopyText(&e->originId, originId, allocator)) {
        ZelStringDestruct(&e->focusId);
        ZelStringDestruct(&e->routerId);
        ZelAllocatorDeallocate(allocator, e, sizeof(*e));
        return nullptr;
    }
    StoreState(&e->videoBlockOnJoin, videoBlockIndication, videoBlockAge, videoBlockTime);
    StoreState(&e->audioBlockOnJoin, audioBlockIndication, audioBlockAge, audioBlockTime);
    StoreState(&e->shareBlockOnJoin, shareBlockIndication, shareBlockAge, shareBlockTime);
    StoreState(&e->videoOffOnJoin, videoOffIndication, videoOffAge, videoOffTime);
    StoreState(&e->audioOffOnJoin, audioOffIndication, audioOffAge, audioOffTime);
    return e;
}

// This and the four setters below change the entry alone. When the entry is in a table, the
// matching Update function must be called next, or the heap keeps ordering it by its former since.
// The entry must not be null.
void ZelCsConfDataRouterInfoSetVideoBlockOnJoin(ZelCsConfDataRouterInfo *e, ZelInt32 indication, ZelInt64 age, ZelInt64 time)
{
    StoreState(&e->videoBlockOnJoin, indication, age, time);
}
void ZelCsConfDataRouterInfoSetAudioBlockOnJoin(ZelCsConfDataRouterInfo *e, ZelInt32 indication, ZelInt64 age, ZelInt64 time)
{
    StoreState(&e->audioBlockOnJoin, indication, age, time);
}
void ZelCsConfDataRouterInfoSetShareBlockOnJoin(ZelCsConfDataRouterInfo *e, ZelInt32 indication, ZelInt64 age, ZelInt64 time)
{
    StoreState(&e->shareBlockOnJoin, indication, age, time);
}
void ZelCsConfDataRouterInfoSetVideoOffOnJoin(ZelCsConfDataRouterInfo *e, ZelInt32 indication, ZelInt64 age, ZelInt64 time)
{
    StoreState(&e->videoOffOnJoin, indication, age, time);
}
void ZelCsConfDataRouterInfoSetAudioOffOnJoin(ZelCsConfDataRouterInfo *e, ZelInt32 indication, ZelInt64 age, ZelInt64 time)
{
    StoreState(&e->audioOffOnJoin, indication, age, time);
}

// Does not touch a table, so a linked entry has to be removed first; otherwise the maps and heaps
// would still point to freed memory. ZelCsConfDataRouterTableClear is the exception, as it empties
// them right after. Null is accepted.
void ZelCsConfDataRouterInfoDelete(ZelCsConfDataRouterInfo *e)
{
    if (e == nullptr) return;
    ZelStringDestruct(&e->routerId);
    ZelStringDestruct(&e->focusId);
    ZelStringDestruct(&e->originId);
    ZelAllocatorDeallocate(e->allocator, e, sizeof(*e));
}

// Returns a pointer into the entry, valid as long as the entry lives, or null for a null entry or
// a setting number out of range.
const ZelCsConfDataOnJoinState *ZelCsConfDataRouterInfoGetOnJoin(const ZelCsConfDataRouterInfo *e, ZelUint setting)
{
    if (e == nullptr || setting >= ZEL_CSCONFDATA_ONJOIN_SETTINGS) return nullptr;
    // The cast is there because StateOf takes a mutable entry; the result is const again for the
    // caller.
    return StateOf(const_cast<ZelCsConfDataRouterInfo *>(e), setting);
}

// Frees the list nodes but not the entries, which the caller deletes or keeps. The next pointer is
// read before its node is freed.
void ZelCsConfDataRouterInfoListDestruct(ZelCsConfDataRouterInfoList *list)
{
    for (ZelCsConfDataRouterInfoListNode *n = list->first; n != nullptr;) {
        ZelCsConfDataRouterInfoListNode *next = n->next;
        ZelAllocatorDeallocate(list->allocator, n, sizeof(*n));
        n = next;
    }
    list->first = list->last = nullptr;
}

// Returns null when an argument is null or a map cannot be built, with nothing left allocated by
// the first map. The heaps start without storage, so setting them up cannot fail.
ZelCsConfDataRouterTable *ZelCsConfDataRouterTableConstruct(ZelCsConfDataRouterTable *t, ZelAllocator *allocator)
{
    if (t == nullptr || allocator == nullptr) return nullptr;
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&t->byRouterId, ZelStringHash, 10, allocator, allocator) == nullptr)
        return nullptr;
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&t->byFocusId, ZelStringHash, 10, allocator, allocator) == nullptr) {
        ZelUnordered_ZelString__ZelVoidPtrDestruct(&t->byRouterId);
        return nullptr;
    }
    for (ZelCsConfDataOnJoinHeap &h : t->heaps) HeapConstruct(&h, allocator);
    t->allocator = allocator;
    return t;
}

// Frees the heap arrays and the maps, not the entries or heap nodes still filed. Call
// ZelCsConfDataRouterTableClear first when the table is to release those as well.
void ZelCsConfDataRouterTableDestruct(ZelCsConfDataRouterTable *t)
{
    if (t == nullptr) return;
    for (ZelCsConfDataOnJoinHeap &h : t->heaps) HeapDestruct(&h);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&t->byFocusId);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&t->byRouterId);
}

// Deletes the entries and empties the indexes. Entries inserted successfully are in byRouterId, so
// if that map is empty there is nothing in the others either.
void ZelCsConfDataRouterTableClear(ZelCsConfDataRouterTable *t)
{
    if (t == nullptr || ZelUnordered_ZelString__ZelVoidPtrEmpty(&t->byRouterId)) return;
    const Iterator end = ZelUnordered_ZelString__ZelVoidPtrEnd(&t->byRouterId);
    for (Iterator it = ZelUnordered_ZelString__ZelVoidPtrBegin(&t->byRouterId); it.node != end.node;
         it = ZelList_ZelPair_ZelString__ZelVoidPtrIteratorNext(it))
        ZelCsConfDataRouterInfoDelete(static_cast<ZelCsConfDataRouterInfo *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second));
    // The entries are already gone at this point. Erasing compares the keys stored in the heap
    // nodes and does not follow their entry pointers.
    for (ZelCsConfDataOnJoinHeap &h : t->heaps) {
        while (HeapSize(&h) != 0) {
            // The root is remembered before the erase, which puts another node in slot 0.
            ZelCsConfDataOnJoinHeapNode *root = h.begin[0];
            HeapErase(&h, 0);
            FreeNode(root);
        }
    }
    ZelUnordered_ZelString__ZelVoidPtrClear(&t->byRouterId);
    ZelUnordered_ZelString__ZelVoidPtrClear(&t->byFocusId);
}

// Links the entry into the maps and heaps and makes the table its owner. On failure the partial
// links are undone and the entry stays the caller's. If the routerId is taken, existing receives
// the entry holding it; for other failures it is set to null, which is how the add function tells
// the two apart.
ZelBool ZelCsConfDataRouterTableInsert(ZelCsConfDataRouterTable *t, ZelCsConfDataRouterInfo *e,
                                       ZelCsConfDataRouterInfo **existing)
{
    if (existing != nullptr) *existing = nullptr;
    // An entry can be in one table at a time, since it has room for one set of node pointers.
    if (t == nullptr || e == nullptr || e->owner != nullptr) return false;
    ZelPair_ZelString__ZelVoidPtr pair = {e->routerId, e};
    const ZelUnorderedInsertResult_ZelString__ZelVoidPtr r = ZelUnordered_ZelString__ZelVoidPtrInsert(&t->byRouterId, &pair);
    if (!r.inserted) {
        if (r.iterator.node != nullptr && existing != nullptr)
            *existing = static_cast<ZelCsConfDataRouterInfo *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&r.iterator)->second);
        return false;
    }
    e->byRouterIdNode = r.iterator.node;
    // An entry with an empty focusId is not indexed by focus, so
    // ZelCsConfDataRouterTableTakeByFocusId does not find it.
    if (!Empty(&e->focusId)) {
        ZelPair_ZelString__ZelVoidPtr focus = {e->focusId, e};
        const Iterator it = ZelUnordered_ZelString__ZelVoidPtrInsertMulti(&t->byFocusId, &focus);
        if (it.node == nullptr) {
            Unlink(t, e);
            return false;
        }
        e->byFocusIdNode = it.node;
    }
    bool ok = true;
    for (ZelUint k = 0; k < ZEL_CSCONFDATA_ONJOIN_SETTINGS; ++k)
        if (StateOf(e, k)->indication != ZEL_CSCONFDATA_ONJOIN_DC && !File(t, e, k)) ok = false;
    if (!ok) {
        Unlink(t, e);
        return false;
    }
    // Set last, once the links are complete; until then UpdateSetting and Remove do not treat the
    // entry as part of this table.
    e->owner = t;
    return true;
}

// Unlinks the entry and leaves it to the caller to delete or reinsert. An entry without an owner
// counts as removed and gives true, while one owned by another table gives false and is left
// alone.
ZelBool ZelCsConfDataRouterTableRemove(ZelCsConfDataRouterTable *t, ZelCsConfDataRouterInfo *e)
{
    if (e == nullptr) return false;
    if (e->owner != t) return e->owner == nullptr;
    Unlink(t, e);
    return true;
}

// Moves the entries of one focus out of the table into list and returns how many were taken. The
// caller then owns those entries and must also destruct the list.
ZelUint ZelCsConfDataRouterTableTakeByFocusId(ZelCsConfDataRouterTable *t, const ZelString *focusId,
                                              ZelCsConfDataRouterInfoList *list)
{
    // The list is initialised before the other arguments are checked, so the caller can walk and
    // destruct it after a return of 0 too.
    if (list != nullptr) *list = {nullptr, nullptr, t != nullptr ? t->allocator : nullptr};
    if (t == nullptr || focusId == nullptr || list == nullptr) return 0;
    // List the focus's entries in map order first (one whose list node cannot be made is passed
    // over and stays in the table), then unlink the listed ones.
    ZelUint count = 0;
    const ZelUnorderedRange_ZelString__ZelVoidPtr range = ZelUnordered_ZelString__ZelVoidPtrEqualRange(&t->byFocusId, focusId);
    for (Iterator it = range.first; it.node != range.last.node; it = ZelList_ZelPair_ZelString__ZelVoidPtrIteratorNext(it))
        count += ListAppend(list, static_cast<ZelCsConfDataRouterInfo *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second));
    // A separate pass, because Unlink erases the map node that the loop above needs to step to the
    // next one.
    for (ZelCsConfDataRouterInfoListNode *n = list->first; n != nullptr; n = n->next) Unlink(t, n->entry);
    return count;
}

// The returned entry still belongs to the table. Null means not found or a null argument.
ZelCsConfDataRouterInfo *ZelCsConfDataRouterTableFind(const ZelCsConfDataRouterTable *t, const ZelString *routerId)
{
    if (t == nullptr || routerId == nullptr) return nullptr;
    Iterator it = ZelUnordered_ZelString__ZelVoidPtrFind(&t->byRouterId, routerId);
    if (it.node == ZelUnordered_ZelString__ZelVoidPtrEnd(&t->byRouterId).node) return nullptr;
    return static_cast<ZelCsConfDataRouterInfo *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
}

// The number passed here and in the next four functions is the setting's position in StateOf. Call
// it after the matching Set function; false means the entry is not in this table or could not be
// filed.
ZelBool ZelCsConfDataRouterTableUpdateVideoBlockOnJoin(ZelCsConfDataRouterTable *t, ZelCsConfDataRouterInfo *e)
{
    return UpdateSetting(t, e, 0);
}
ZelBool ZelCsConfDataRouterTableUpdateAudioBlockOnJoin(ZelCsConfDataRouterTable *t, ZelCsConfDataRouterInfo *e)
{
    return UpdateSetting(t, e, 1);
}
ZelBool ZelCsConfDataRouterTableUpdateShareBlockOnJoin(ZelCsConfDataRouterTable *t, ZelCsConfDataRouterInfo *e)
{
    return UpdateSetting(t, e, 2);
}
ZelBool ZelCsConfDataRouterTableUpdateVideoOffOnJoin(ZelCsConfDataRouterTable *t, ZelCsConfDataRouterInfo *e)
{
    return UpdateSetting(t, e, 3);
}
ZelBool ZelCsConfDataRouterTableUpdateAudioOffOnJoin(ZelCsConfDataRouterTable *t, ZelCsConfDataRouterInfo *e)
{
    return UpdateSetting(t, e, 4);
}

// Returns the entry whose setting has the largest since, not the one stored last. An entry stored
// at 900 with age 50 (since 850) comes before one stored at 1000 with age 300 (since 700). Null
// when no entry is filed for this setting.
ZelCsConfDataRouterInfo *ZelCsConfDataRouterTableGetLatest(const ZelCsConfDataRouterTable *t, ZelUint setting)
{
    if (t == nullptr || setting >= ZEL_CSCONFDATA_ONJOIN_SETTINGS || HeapSize(&t->heaps[setting]) == 0) return nullptr;
    return t->heaps[setting].begin[0]->entry;
}

ZelCsConfDataRouterData *ZelCsConfDataRouterDataConstruct(ZelCsConfDataRouterData *data, ZelAllocator *allocator)
{
    if (data == nullptr) return nullptr;
    return ZelCsConfDataRouterTableConstruct(&data->table, allocator) != nullptr ? data : nullptr;
}

void ZelCsConfDataRouterDataDestruct(ZelCsConfDataRouterData *data)
{
    if (data != nullptr) ZelCsConfDataRouterTableDestruct(&data->table);
}

void ZelCsConfDataRouterDataClear(ZelCsConfDataRouterData *data)
{
    if (data != nullptr) ZelCsConfDataRouterTableClear(&data->table);
}

// Adds a router, replacing one with the same routerId whatever its focusId, and appends an entry
// of kind 0 in both cases. All five indications and ages are required, unlike in a change. The
// replaced entry is kept until the result list has accepted the new one, so that each failure can
// try to put it back.
ZelBool ZelCsConfDataRouterDataAddWithResultList(
    const ZelString *routerId, ZelCsConfDataRouterData *data, const ZelString *focusId, const ZelString *originId,
    const ZelCsConfDataParserOnJoinType *videoBlockIndication, const ZelInt64 *videoBlockAge,
    const ZelCsConfDataParserOnJoinType *audioBlockIndication, const ZelInt64 *audioBlockAge,
    const ZelCsConfDataParserOnJoinType *shareBlockIndication, const ZelInt64 *shareBlockAge,
    const ZelCsConfDataParserOnJoinType *videoOffIndication, const ZelInt64 *videoOffAge,
    const ZelCsConfDataParserOnJoinType *audioOffIndication, const ZelInt64 *audioOffAge,
    ZelVector_ZelCsConfDataParserRouterType *resultList)
{
    const ZelCsConfDataParserOnJoinType *ind[] = {videoBlockIndication, audioBlockIndication, shareBlockIndication,
                                                  videoOffIndication, audioOffIndication};
    const ZelInt64 *age[] = {videoBlockAge, audioBlockAge, shareBlockAge, videoOffAge, audioOffAge};
    if (routerId == nullptr || data == nullptr || resultList == nullptr) return false;
    for (ZelUint k = 0; k < ZEL_CSCONFDATA_ONJOIN_SETTINGS; ++k)
        if (ind[k] == nullptr || age[k] == nullptr) return false;
    ZelCsConfDataRouterTable *t = &data->table;
    // One reading serves all five settings, so their since values differ only by age.
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelCsConfDataRouterInfo *e = ZelCsConfDataRouterInfoCreate(
        routerId, focusId, originId, ZelInt32(*ind[0]), *age[0], now, ZelInt32(*ind[1]), *age[1], now, ZelInt32(*ind[2]),
        *age[2], now, ZelInt32(*ind[3]), *age[3], now, ZelInt32(*ind[4]), *age[4], now, t->allocator);
    if (e == nullptr) {
        ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ZelCsConfDataRouterDataAddWithResultList: Error creating router object for: %s.", S(routerId));
        return false;
    }
    ZelCsConfDataRouterInfo *old = nullptr;
    if (!ZelCsConfDataRouterTableInsert(t, e, &old)) {
        // No conflicting entry was reported, so the insert failed for another reason and there is
        // nothing to replace.
        if (old == nullptr) {
            ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ZelCsConfDataRouterDataAddWithResultList: Error adding router: %s.", S(routerId));
            ZelCsConfDataRouterInfoDelete(e);
            return false;
        }
        ROUTER_LOG(ZEL_LOGLEVEL_INFO, "ZelCsConfDataRouterDataAddWithResultList: Router already exists, replacing: %s.", S(routerId));
        // The old entry has to leave the table first, as byRouterId accepts one entry per
        // routerId. It is unlinked but not deleted.
        if (!ZelCsConfDataRouterTableRemove(t, old)) {
            ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ZelCsConfDataRouterDataAddWithResultList: Error removing conflicting router from table: %s",
                       S(routerId));
            ZelCsConfDataRouterInfoDelete(e);
            return false;
        }
        if (!ZelCsConfDataRouterTableInsert(t, e, nullptr)) {
            ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ZelCsConfDataRouterDataAddWithResultList: Error replacing router: %s, restoring old info",
                       S(routerId));
            // If even the old entry cannot be relinked it is in no table, so it is deleted rather
            // than leaked.
            if (!ZelCsConfDataRouterTableInsert(t, old, nullptr)) {
                ROUTER_LOG(ZEL_LOGLEVEL_ERROR,
                           "ZelCsConfDataRouterDataAddWithResultList: Error undoing replaced router: %s, old router lost.",
                           S(routerId));
                ZelCsConfDataRouterInfoDelete(old);
            }
            ZelCsConfDataRouterInfoDelete(e);
            return false;
        }
    }
    if (ZelCsConfDataMessageRouterListAddInfo(resultList, 0, routerId, ind[0], age[0], ind[1], age[1], ind[2], age[2],
                                              ind[3], age[3], ind[4], age[4])) {
        // From here no rollback is needed, so the replaced entry can go. For a router that is new,
        // old is null and the delete does nothing.
        ZelCsConfDataRouterInfoDelete(old);
        ROUTER_LOG(ZEL_LOGLEVEL_DEBUG, "ZelCsConfDataRouterDataAddWithResultList: Router added: %s at %lld", S(routerId),
                   static_cast<long long>(now));
        return true;
    }
    ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ZelCsConfDataRouterDataAddWithResultList: Error adding router to result list: %s", S(routerId));
    // The new entry is taken out before the old one returns, because both have the same routerId.
    if (ZelCsConfDataRouterTableRemove(t, e)) ZelCsConfDataRouterInfoDelete(e);
    else ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ZelCsConfDataRouterDataAddWithResultList: Error undoing router add: %s", S(routerId));
    if (old != nullptr && !ZelCsConfDataRouterTableInsert(t, old, nullptr)) {
        ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ZelCsConfDataRouterDataAddWithResultList: Error undoing replaced router: %s, old router lost.",
                   S(routerId));
        ZelCsConfDataRouterInfoDelete(old);
    }
    return false;
}

// Removes one router if the request comes from its own focus. An unknown routerId is a success
// that adds nothing to the result list. routerId is still read by the log after the entry is
// deleted, so it must not point into that entry.
ZelBool ZelCsConfDataRouterDataRemoveWithResultList(const ZelString *routerId, ZelCsConfDataRouterData *data,
                                                    const ZelString *focusId,
                                                    ZelVector_ZelCsConfDataParserRouterType *resultList)
{
    if (routerId == nullptr || data == nullptr || resultList == nullptr) {
        ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ConfDataRouterDataRemoveWithResultList: Router can not be removed due to invalid information.");
        return false;
    }
    ZelCsConfDataRouterTable *t = &data->table;
    ZelCsConfDataRouterInfo *e = ZelCsConfDataRouterTableFind(t, routerId);
    if (e == nullptr) {
        ROUTER_LOG(ZEL_LOGLEVEL_DEBUG, "ConfDataRouterDataRemoveWithResultList: Router already doesn't exist: %s.", S(routerId));
        return true;
    }
    if (focusId != nullptr && !ZelStringEqual(focusId, &e->focusId)) {
        ROUTER_LOG(ZEL_LOGLEVEL_WARNING, "ConfDataRouterDataRemoveWithResultList: Router remove request from wrong focusId: %s.",
                   S(routerId));
        return false;
    }
    // Without a focusId, a request can touch only routers that were stored with an empty one.
    if (focusId == nullptr && !Empty(&e->focusId)) {
        ROUTER_LOG(ZEL_LOGLEVEL_WARNING, "ConfDataRouterDataRemoveWithResultList: Router remove request with NULL focusId: %s.",
                   S(routerId));
        return false;
    }
    // Reported before the removal: if the append fails the table is still untouched, and if the
    // removal fails the appended entry is simply dropped from the end of the list.
    if (!AppendRemove(resultList, routerId)) {
        ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ConfDataRouterDataRemoveWithResultList: Error adding router remove to result list: %s",
                   S(routerId));
        return false;
    }
    if (!ZelCsConfDataRouterTableRemove(t, e)) {
        ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ConfDataRouterDataRemoveWithResultList: Error removing router: %s", S(routerId));
        ZelCsConfDataMessageRouterListRemoveAt(resultList, ZelCsConfDataMessageRouterListGetSize(resultList) - 1);
        return false;
    }
    ZelCsConfDataRouterInfoDelete(e);
    ROUTER_LOG(ZEL_LOGLEVEL_DEBUG, "ConfDataRouterDataRemoveWithResultList: Router removed: %s", S(routerId));
    return true;
}

// Changes the settings that have an indication and leaves those with a null one as they are. The
// focus rules are those of removal, but an unknown routerId is a failure here.
ZelBool ZelCsConfDataRouterDataChangeWithResultList(
    const ZelString *routerId, ZelCsConfDataRouterData *data, const ZelCsConfDataParserOnJoinType *videoBlockIndication,
    const ZelInt64 *videoBlockAge, const ZelCsConfDataParserOnJoinType *audioBlockIndication,
    const ZelInt64 *audioBlockAge, const ZelCsConfDataParserOnJoinType *shareBlockIndication,
    const ZelInt64 *shareBlockAge, const ZelCsConfDataParserOnJoinType *videoOffIndication, const ZelInt64 *videoOffAge,
    const ZelCsConfDataParserOnJoinType *audioOffIndication, const ZelInt64 *audioOffAge, const ZelString *focusId,
    ZelVector_ZelCsConfDataParserRouterType *resultList)
{
    const ZelCsConfDataParserOnJoinType *ind[] = {videoBlockIndication, audioBlockIndication, shareBlockIndication,
                                                  videoOffIndication, audioOffIndication};
    const ZelInt64 *age[] = {videoBlockAge, audioBlockAge, shareBlockAge, videoOffAge, audioOffAge};
    if (routerId == nullptr || data == nullptr || resultList == nullptr) {
        ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ConfDataRouterDataChangeWithResultList: Router info can not be changed due to invalid information.");
        return false;
    }
    ZelCsConfDataRouterTable *t = &data->table;
    ZelCsConfDataRouterInfo *e = ZelCsConfDataRouterTableFind(t, routerId);
    if (e == nullptr) {
        ROUTER_LOG(ZEL_LOGLEVEL_DEBUG, "ConfDataRouterDataChangeWithResultList: Router info can not be changed because it doesn't exist: %s.",
                   S(routerId));
        return false;
    }
    if (focusId != nullptr && !ZelStringEqual(focusId, &e->focusId)) {
        ROUTER_LOG(ZEL_LOGLEVEL_WARNING, "ConfDataRouterDataChangeWithResultList: Router change request from wrong focusId: %s.",
                   S(routerId));
        return false;
    }
    if (focusId == nullptr && !Empty(&e->focusId)) {
        ROUTER_LOG(ZEL_LOGLEVEL_WARNING, "ConfDataRouterDataChangeWithResultList: Router change request with NULL focusId: %s.",
                   S(routerId));
        return false;
    }
    // Appended before the entry is modified, so a failure leaves the router as it was. Null
    // indications and ages are passed on as they came.
    if (!ZelCsConfDataMessageRouterListAddInfo(resultList, 2, routerId, ind[0], age[0], ind[1], age[1], ind[2], age[2],
                                               ind[3], age[3], ind[4], age[4])) {
        ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ConfDataRouterDataChangeWithResultList: Error adding router to result list: %s", S(routerId));
        return false;
    }
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    for (ZelUint k = 0; k < ZEL_CSCONFDATA_ONJOIN_SETTINGS; ++k) {
        if (ind[k] == nullptr) continue;
        // A missing age counts as 0, which makes since equal to now. The state is stored first
        // because UpdateSetting files the entry under the new since.
        StoreState(StateOf(e, k), ZelInt32(*ind[k]), age[k] != nullptr ? *age[k] : 0, now);
        // A failure is logged and the call still succeeds: the new state is stored, but the entry
        // is absent from that setting's heap until a later update files it.
        if (!UpdateSetting(t, e, k))
            ROUTER_LOG(ZEL_LOGLEVEL_ERROR,
                       "ConfDataRouterDataChangeWithResultList: ZelCsConfDataRouterTableUpdate%s failed, %s may be incorrect",
                       kSettingNames[k], kSettingNames[k]);
        ROUTER_LOG(ZEL_LOGLEVEL_DEBUG, "ConfDataRouterDataChangeWithResultList: Router %s updated: %s to %d at %lld",
                   kSettingNames[k], S(routerId), int(*ind[k]), static_cast<long long>(now));
    }
    return true;
}

// Removes and deletes the routers of one focus, appending a removal for each. Returns true when
// the focus has none. A removal that cannot be appended is logged, and the router is deleted all
// the same.
ZelBool ZelCsConfDataRouterDataClearWithResultList(const ZelString *focusId, ZelCsConfDataRouterData *data,
                                                   ZelVector_ZelCsConfDataParserRouterType *resultList)
{
    if (focusId == nullptr || data == nullptr || resultList == nullptr) return false;
    ZelCsConfDataRouterInfoList taken;
    ZelCsConfDataRouterTableTakeByFocusId(&data->table, focusId, &taken);
    for (ZelCsConfDataRouterInfoListNode *n = taken.first; n != nullptr; n = n->next) {
        if (!AppendRemove(resultList, &n->entry->routerId))
            ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ConfDataRouterDataClearWithResultList: Error adding router remove to result list: %s",
                       S(&n->entry->routerId));
        ROUTER_LOG(ZEL_LOGLEVEL_DEBUG, "ConfDataRouterDataClearWithResultList: Router removed: %s", S(&n->entry->routerId));
        // Comes after the append and the log, which read the entry's routerId. The walk goes on
        // through the list node, which outlives the entry.
        ZelCsConfDataRouterInfoDelete(n->entry);
    }
    ZelCsConfDataRouterInfoListDestruct(&taken);
    return true;
}

// Applies the router part of a message and puts the resulting updates into resultMessage. changed
// is set to true when something was added and is otherwise not written, so the caller must
// initialise it. Updates that fail are logged and skipped without affecting the return value.
ZelBool ZelCsConfDataRouterDataRecvdNotify(ZelCsConfDataRouterData *data, const ZelCsConfDataParserMessage *message,
                                           const ZelString *focusId, const ZelString *originId,
                                           ZelCsConfDataParserMessage *resultMessage, ZelBool *changed)
{
    if (data == nullptr || message == nullptr || resultMessage == nullptr || changed == nullptr) return false;
    ZelBool full = false;
    // A message for which this flag cannot be read is treated as having no router part, which is
    // not an error.
    if (!ZelCsConfDataMessageGetRouterTableFull(message, &full)) return true;
    const ZelVector_ZelCsConfDataParserRouterType *updates = nullptr;
    if (!ZelCsConfDataMessageGetRouterTable(message, &updates)) {
        ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ConfDataRouterDataRecvdNotify: Error getting router information from message.");
        return false;
    }
    ZelVector_ZelCsConfDataParserRouterType result;
    ZelVector_ZelCsConfDataParserRouterTypeConstruct(&result, ZelCsConfDataGetAllocator_());
    ZelBool resultFull = false;
    // A full update replaces what was there before. With a focusId it covers that focus alone: if
    // the table has r1 and r2 for it and the message adds r2, the result lists removals of r1 and
    // r2 and then the add of r2.
    if (full) {
        if (focusId != nullptr) {
            if (!ZelCsConfDataRouterDataClearWithResultList(focusId, data, &result)) {
                ROUTER_LOG(ZEL_LOGLEVEL_ERROR,
                           "ConfDataRouterDataRecvdNotify: Error removing exsting routers with specified focusId, aborting update.");
                ZelVector_ZelCsConfDataParserRouterTypeDestruct(&result);
                return false;
            }
        } else {
            // Without a focusId the whole table is emptied and no removals are listed; the result
            // is marked full instead.
            ZelCsConfDataRouterTableClear(&data->table);
            resultFull = true;
        }
    }
    const ZelSizeT size = ZelCsConfDataMessageRouterListGetSize(updates);
    ROUTER_LOG(ZEL_LOGLEVEL_INFO, "ConfDataRouterDataRecvdNotify: Updating %lu routers in table (fullUpdate = %d).",
               static_cast<unsigned long>(size), full ? 1 : 0);
    for (ZelSizeT i = 0; i < size; ++i) {
        // Starts at a value that no case below handles, so an update whose kind is not filled in
        // ends in the default branch.
        ZelCsConfDataParserItemType kind = 3;
        const ZelString *routerId = nullptr;
        const ZelCsConfDataParserOnJoinType *ind[ZEL_CSCONFDATA_ONJOIN_SETTINGS];
        const ZelInt64 *age[ZEL_CSCONFDATA_ONJOIN_SETTINGS];
        if (!ZelCsConfDataMessageRouterListGetInfo(updates, i, &kind, &routerId, &ind[0], &age[0], &ind[1], &age[1],
                                                   &ind[2], &age[2], &ind[3], &age[3], &ind[4], &age[4])) {
            ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ConfDataRouterDataRecvdNotify: Error getting router %lu information from added list, skipping.",
                       static_cast<unsigned long>(i));
            continue;
        }
        switch (kind) {
        case 0:
            if (!ZelCsConfDataRouterDataAddWithResultList(routerId, data, focusId, originId, ind[0], age[0], ind[1], age[1],
                                                          ind[2], age[2], ind[3], age[3], ind[4], age[4], &result))
                ROUTER_LOG(ZEL_LOGLEVEL_WARNING, "ConfDataRouterDataRecvdNotify: Could not add router %lu to table, skipping.",
                           static_cast<unsigned long>(i));
            break;
        case 1:
            if (!ZelCsConfDataRouterDataRemoveWithResultList(routerId, data, focusId, &result))
                ROUTER_LOG(ZEL_LOGLEVEL_WARNING, "ConfDataRouterDataRecvdNotify: Could not remove router %lu from table, skipping.",
                           static_cast<unsigned long>(i));
            break;
        case 2:
            if (!ZelCsConfDataRouterDataChangeWithResultList(routerId, data, ind[0], age[0], ind[1], age[1], ind[2], age[2],
                                                             ind[3], age[3], ind[4], age[4], focusId, &result))
                ROUTER_LOG(ZEL_LOGLEVEL_WARNING,
                           "ConfDataRouterDataRecvdNotify: Could not change router %lu information in table, skipping.",
                           static_cast<unsigned long>(i));
            break;
        default:
            ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ConfDataRouterDataRecvdNotify: Unknown item type in router %lu information, skipping.",
                       static_cast<unsigned long>(i));
        }
    }
    ZelBool ok = true;
    // A full result is passed on even when its list is empty, since it then says that the table
    // has been emptied.
    if (resultFull || ZelCsConfDataMessageRouterListGetSize(&result) != 0) {
        if (ZelCsConfDataMessageAddRouterTable(resultMessage, resultFull, &result)) {
            *changed = true;
        } else {
            ROUTER_LOG(ZEL_LOGLEVEL_ERROR, "ConfDataRouterDataRecvdNotify: Error adding router info to resultMessage.");
            // The table keeps the updates already applied; only the report of them failed.
            ok = false;
        }
    }
    ZelVector_ZelCsConfDataParserRouterTypeDestruct(&result);
    return ok;
}

} // extern "C"
