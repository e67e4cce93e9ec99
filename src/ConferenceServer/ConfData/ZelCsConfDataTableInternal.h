// Steps the conference data tables share: texts for the log, copies of texts on a table's
// allocator and the string-keyed indexes of entries.
#ifndef ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATATABLEINTERNAL_H
#define ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATATABLEINTERNAL_H

#include "Utils/ZelString.h"
#include "Utils/ZelUnorderedStringVoidPtrMap.h"

namespace zel::confdata {

using Map = ZelUnordered_ZelString__ZelVoidPtr;
using Iterator = ZelUnorderedIterator_ZelString__ZelVoidPtr;

// A text for the log: a NULL string or one without buffer prints as the empty text.
inline const char *S(const ZelString *s) { return s != nullptr && s->buf != nullptr ? s->buf : ""; }

inline bool Empty(const ZelString *s) { return s == nullptr || s->buf == nullptr || s->size == 0; }

// A copy of the text on the allocator (empty for NULL); false when it cannot be made.
inline bool CopyText(ZelString *x, const ZelString *text, ZelAllocator *a)
{
    if (Empty(text)) return ZelStringConstructDefault(x, a) != nullptr;
    return ZelStringConstructCStrLen(x, text->buf, text->size, a) != nullptr;
}

inline bool IndexConstruct(Map *m, ZelAllocator *a) { return ZelUnordered_ZelString__ZelVoidPtrConstruct(m, ZelStringHash, 10, a, a) != nullptr; }

// Indexes the entry under a copy of the key. Unique: the node, or NULL with *existing the entry
// that holds the key already (NULL when no node could be made).
inline ZelListLink *IndexInsert(Map *m, const ZelString *key, void *entry, void **existing)
{
    ZelPair_ZelString__ZelVoidPtr pair = {*key, entry};
    const ZelUnorderedInsertResult_ZelString__ZelVoidPtr r = ZelUnordered_ZelString__ZelVoidPtrInsert(m, &pair);
    if (r.inserted) return r.iterator.node;
    if (existing != nullptr)
        *existing = r.iterator.node != nullptr ? ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&r.iterator)->second : nullptr;
    return nullptr;
}

inline ZelListLink *IndexInsertMulti(Map *m, const ZelString *key, void *entry)
{
    ZelPair_ZelString__ZelVoidPtr pair = {*key, entry};
    return ZelUnordered_ZelString__ZelVoidPtrInsertMulti(m, &pair).node;
}

// Takes the node out (nothing for NULL) and clears the link.
inline void IndexErase(Map *m, ZelListLink **node)
{
    if (*node != nullptr) ZelUnordered_ZelString__ZelVoidPtrErase(m, Iterator{*node});
    *node = nullptr;
}

inline void *IndexFind(const Map *m, const ZelString *key)
{
    Iterator it = ZelUnordered_ZelString__ZelVoidPtrFind(m, key);
    if (it.node == ZelUnordered_ZelString__ZelVoidPtrEnd(m).node) return nullptr;
    return ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second;
}

// Calls f(entry) for every entry of the index in its order (f may not change the index).
template <class F>
void IndexEach(const Map *m, F f)
{
    const Iterator end = ZelUnordered_ZelString__ZelVoidPtrEnd(m);
    for (Iterator it = ZelUnordered_ZelString__ZelVoidPtrBegin(m); it.node != end.node;
         it = ZelList_ZelPair_ZelString__ZelVoidPtrIteratorNext(it))
        f(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
}

// Calls f(entry) for every entry under the key, in the index's order.
template <class F>
void IndexEachOf(const Map *m, const ZelString *key, F f)
{
    const ZelUnorderedRange_ZelString__ZelVoidPtr range = ZelUnordered_ZelString__ZelVoidPtrEqualRange(m, key);
    for (Iterator it = range.first; it.node != range.last.node; it = ZelList_ZelPair_ZelString__ZelVoidPtrIteratorNext(it))
        f(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
}

} // namespace zel::confdata

#endif
