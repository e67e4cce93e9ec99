// The recorder and camera tables are one algorithm over two entry types: entries keyed by AltId
// and a second key, indexed by participant URI or focus identifier, with five text fields. The
// traits of each (ZelCsConfDataRecorderData.cpp, ZelCsConfDataCameraData.cpp) give its types, the
// message-layer calls of its list, its names in log texts and what a recorder adds (its status
// counters, and appending its Add entry before it is linked).
#ifndef ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATADEVICETABLEINTERNAL_H
#define ZEL_CONFERENCESERVER_CONFDATA_ZELCSCONFDATADEVICETABLEINTERNAL_H

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "ConferenceServer/ConfData/ZelCsConfDataMessageInternal.h"
#include "ConferenceServer/ConfData/ZelCsConfDataTableInternal.h"
#include "Os/ZelLog.h"

namespace zel::confdata {

// Static functions only, with all state in the Table and Data passed in. Each linked entry is in
// byKey and in exactly one of the two other indexes, and it stores its own index nodes so that it
// can be unlinked without a search. An entry has one owner at a time: the table while owner is
// set, otherwise the code holding the pointer. The operations that take a Result keep table,
// counters and records in step, which is why their steps are ordered and undone with care.
template <class T>
struct DeviceTable {
    using Info = typename T::Info;
    using Table = typename T::Table;
    using Data = typename T::Data;
    using List = typename T::List;
    using ListNode = typename T::ListNode;
    using Result = typename T::Result;

    // A log record under the operation's name; "@" in the format stands for the noun ("Camera"),
    // "#" for it in lower case.
    template <class... A>
    static void Log(ZelUint level, const char *operation, const char *format, A... args)
    {
        // Tested first so that a disabled level costs no string building.
        if (!ZelLogQuickTest_(level, ZelCsConfDataGetLogCategory())) return;
        std::string f;
        // Only the format is expanded, not the arguments, so an "@" inside a logged URI is kept.
        // "ZelCsConfData@DataAddWithResultList: @ added" becomes
        // "ZelCsConfDataCameraDataAddWithResultList: Camera added" for cameras.
        for (const char *c = format; *c != '\0'; ++c) {
            if (*c == '@') f += T::kNoun;
            else if (*c == '#') f += T::kLower;
            else f += *c;
        }
        // Without arguments the text is printed through "%s", so it is not read as a format
        // itself.
        if constexpr (sizeof...(A) == 0)
            ZelLogPrintf(level, ZelCsConfDataGetLogCategory(), T::kFile, __LINE__, operation, "%s", f.c_str());
        else
            ZelLogPrintf(level, ZelCsConfDataGetLogCategory(), T::kFile, __LINE__, operation, f.c_str(), args...);
    }

    // The key of AltId and the second key, length-prefixed so that no two pairs share one.
    static bool MakeKey(ZelString *key, const ZelString *altId, const ZelString *second, ZelAllocator *a)
    {
        // The prefix is the length of AltId. "ab" with "c" gives "2:abc" and "a" with "bc" gives
        // "1:abc", where plain joining would give "abc" for both.
        const std::size_t n = Empty(altId) ? 0 : altId->size;
        std::string k = std::to_string(n) + ":";
        k.append(S(altId), n);
        k.append(S(second), Empty(second) ? 0 : second->size);
        return ZelStringConstructCStrLen(key, k.data(), ZelUint(k.size()), a) != nullptr;
    }

    // Takes the entry out of the indexes but does not free it. One of the two multi-key nodes is
    // null, since an entry is linked by focus or by URI and not by both. It also serves Insert
    // when only the byKey link has been made.
    static void Unlink(Table *t, Info *e)
    {
        IndexErase(&t->byFocusId, &e->byFocusIdNode);
        IndexErase(&t->byParticipantUri, &e->byParticipantUriNode);
        IndexErase(&t->byKey, &e->byKeyNode);
        e->owner = nullptr;
    }

    static Info *Create(const ZelString *altId, const ZelString *uri, const ZelString *focusId, const ZelString *originId,
                        const ZelString *second, const ZelString *name, const ZelString *type, const ZelString *control,
                        const ZelString *source, const ZelString *status, ZelAllocator *a)
    {
        // Only focusId and originId may be null, and they become empty texts. Insert relies on
        // this when it tests focusId to choose an index.
        if (altId == nullptr || uri == nullptr || second == nullptr || name == nullptr || type == nullptr ||
            control == nullptr || source == nullptr || status == nullptr || a == nullptr)
            return nullptr;
        auto *e = static_cast<Info *>(ZelAllocatorAllocate(a, sizeof(Info)));
        if (e == nullptr) return nullptr;
        // Zeroing leaves owner and the three nodes null, which marks the entry as unlinked; Insert
        // refuses an entry whose owner is set.
        std::memset(static_cast<void *>(e), 0, sizeof(*e));
        e->allocator = a;
        ZelString *texts[] = {&e->altId, &e->participantUri, &e->focusId, &e->originId, T::Second(e),
                              &e->name,  &e->type,           &e->control, &e->source,   &e->status};
        // Must list the sources in the order of texts, because the two arrays are walked with one
        // index.
        const ZelString *from[] = {altId, uri, focusId, originId, second, name, type, control, source, status};
        for (std::size_t i = 0; i < 10; ++i) {
            // On failure only the texts already copied are destructed, in reverse: if index 3
            // fails, 2, 1 and 0 are released and then the entry itself.
            if (!CopyText(texts[i], from[i], a)) {
                while (i-- > 0) ZelStringDestruct(texts[i]);
                ZelAllocatorDeallocate(a, e, sizeof(*e));
                return nullptr;
            }
        }
        // Runs once the texts are in place, so that a type that derives data from its status
        // starts out consistent with it.
        T::Parsed(e);
        return e;
    }

    static void Delete(Info *e)
    {
        // Null is accepted, and Add depends on that when there was no old entry to delete.
        if (e == nullptr) return;
        for (ZelString *s : {&e->altId, &e->participantUri, &e->focusId, &e->originId, T::Second(e), &e->name, &e->type,
                             &e->control, &e->source, &e->status})
            ZelStringDestruct(s);
        // The entry remembers its allocator, so it can be freed after it has left its table.
        ZelAllocatorDeallocate(e->allocator, e, sizeof(*e));
    }

    // Appends at the end, which keeps the entries in the order the index yields them. On false the
    // list is unchanged.
    static bool ListAppend(List *list, Info *e)
    {
        auto *node = static_cast<ListNode *>(ZelAllocatorAllocate(list->allocator, sizeof(ListNode)));
        if (node == nullptr) return false;
        *node = {list->last, nullptr, e};
        if (list->last != nullptr) list->last->next = node;
        else list->first = node;
        list->last = node;
        return true;
    }

    // Frees nodes only, since the entries belong to whoever took them. The list is left empty and
    // can be destructed again.
    static void ListDestruct(List *list)
    {
        for (ListNode *n = list->first; n != nullptr;) {
            ListNode *next = n->next;
            ZelAllocatorDeallocate(list->allocator, n, sizeof(*n));
            n = next;
        }
        list->first = list->last = nullptr;
    }

    static Table *TableConstruct(Table *t, ZelAllocator *a)
    {
        if (t == nullptr || a == nullptr) return nullptr;
        Map *maps[] = {&t->byKey, &t->byParticipantUri, &t->byFocusId};
        for (std::size_t i = 0; i < 3; ++i) {
            // A failure releases the maps built before this one, so a null return leaves nothing
            // to clean up.
            if (!IndexConstruct(maps[i], a)) {
                while (i-- > 0) ZelUnordered_ZelString__ZelVoidPtrDestruct(maps[i]);
                return nullptr;
            }
        }
        t->allocator = a;
        return t;
    }

    // Entries are not freed here; TableClear must have run before, or they are lost along with the
    // last pointers to them.
    static void TableDestruct(Table *t)
    {
        if (t == nullptr) return;
        for (Map *m : {&t->byFocusId, &t->byParticipantUri, &t->byKey}) ZelUnordered_ZelString__ZelVoidPtrDestruct(m);
    }

    static void TableClear(Table *t)
    {
        if (t == nullptr || ZelUnordered_ZelString__ZelVoidPtrEmpty(&t->byKey)) return;
        // Entries are deleted through byKey because each one is there exactly once. Walking the
        // other two indexes as well would delete them twice.
        IndexEach(&t->byKey, [](void *e) { Delete(static_cast<Info *>(e)); });
        // The indexes still hold pointers to the deleted entries at this moment, so all three are
        // emptied before anything can look them up.
        for (Map *m : {&t->byKey, &t->byParticipantUri, &t->byFocusId}) ZelUnordered_ZelString__ZelVoidPtrClear(m);
    }

    // Links an unlinked entry and takes ownership only on success. The existing output tells the
    // two kinds of failure apart: set for a key already in use, null for anything else.
    static bool Insert(Table *t, Info *e, Info **existing)
    {
        if (existing != nullptr) *existing = nullptr;
        if (t == nullptr || e == nullptr || e->owner != nullptr) return false;
        ZelString key;
        if (!MakeKey(&key, &e->altId, T::Second(e), t->allocator)) return false;
        void *found = nullptr;
        // A null node with found set means that the key is taken. The entry holding it is left
        // linked, and the caller decides whether to replace it.
        e->byKeyNode = IndexInsert(&t->byKey, &key, e, &found);
        ZelStringDestruct(&key);
        if (e->byKeyNode == nullptr) {
            if (existing != nullptr) *existing = static_cast<Info *>(found);
            return false;
        }
        // An entry with a focus is indexed by that focus and not by its URI. A camera of URI "u"
        // with focus "f" is therefore found by taking "f", but not by taking "u".
        const bool ok = !Empty(&e->focusId)
                            ? (e->byFocusIdNode = IndexInsertMulti(&t->byFocusId, &e->focusId, e)) != nullptr
                            : (e->byParticipantUriNode = IndexInsertMulti(&t->byParticipantUri, &e->participantUri, e)) != nullptr;
        if (!ok) {
            // The byKey link already exists here and has to go, or the table would point to an
            // entry the caller still owns and may delete.
            Unlink(t, e);
            return false;
        }
        e->owner = t;
        return true;
    }

    static bool Remove(Table *t, Info *e)
    {
        if (e == nullptr) return false;
        // An entry that is in no table counts as removed. One that belongs to another table is
        // refused, because its nodes are in that table's maps.
        if (e->owner != t) return e->owner == nullptr;
        Unlink(t, e);
        return true;
    }

    static ZelUint Take(Table *t, Map *index, const ZelString *key, List *list)
    {
        // The list is set up before the other checks, so the caller may walk and destruct it even
        // when nothing was taken.
        if (list != nullptr) *list = {nullptr, nullptr, t != nullptr ? t->allocator : nullptr};
        if (t == nullptr || key == nullptr || list == nullptr) return 0;
        ZelUint count = 0;
        // Entries are only collected during the walk and unlinked afterwards, since erasing from
        // the index being walked would disturb it. An entry whose list node cannot be allocated is
        // not counted and stays linked.
        IndexEachOf(index, key, [&](void *e) { count += ListAppend(list, static_cast<Info *>(e)); });
        for (ListNode *n = list->first; n != nullptr; n = n->next) Unlink(t, n->entry);
        return count;
    }

    // Null means a missing argument, an unknown entry or a key that could not be built; callers
    // treat all three as not found.
    static Info *Find(const Table *t, const ZelString *altId, const ZelString *second)
    {
        if (t == nullptr || altId == nullptr || second == nullptr) return nullptr;
        ZelString key;
        if (!MakeKey(&key, altId, second, t->allocator)) return nullptr;
        auto *e = static_cast<Info *>(IndexFind(&t->byKey, &key));
        ZelStringDestruct(&key);
        return e;
    }

    // The kinds match the switch in RecvdNotify: 0 adds, 1 removes and 2 changes. A null text says
    // that the field is not part of the record.
    static bool AppendEntry(Result *list, ZelCsConfDataParserItemType kind, const ZelString *altId, const ZelString *second,
                            const ZelString *name, const ZelString *type, const ZelString *control,
                            const ZelString *source, const ZelString *status, const ZelString *uri)
    {
        return T::AddInfo(list, kind, altId, second, name, type, control, source, status, uri);
    }

    // Valid only straight after a successful append, because it takes the last record to be the
    // one to undo. The list must not be empty, as the index is its size minus one.
    static void EraseLast(Result *list) { T::RemoveAt(list, T::Size(list) - 1); }

    static bool Add(const ZelString *altId, Data *data, const ZelString *uri, const ZelString *focusId,
                    const ZelString *originId, const ZelString *second, const ZelString *name, const ZelString *type,
                    const ZelString *control, const ZelString *source, const ZelString *status, Result *result)
    {
        if (data == nullptr || result == nullptr) return false;
        Table *t = &data->table;
        // Create also checks the required texts, so beyond this point altId and second are known
        // to be non-null, and only the log call just below has to test them.
        Info *e = Create(altId, uri, focusId, originId, second, name, type, control, source, status, t->allocator);
        if (e == nullptr) {
            Log(ZEL_LOGLEVEL_ERROR, T::kAdd, "ZelCsConfData@DataAddWithResultList: Error creating # object for: %s, %s.",
                altId != nullptr ? S(altId) : "NULL", second != nullptr ? S(second) : "NULL");
            return false;
        }
        // A recorder's Add entry goes first, and is taken back when the recorder is not linked.
        if (T::kReportFirst && !AppendEntry(result, 0, altId, second, name, type, control, source, status, uri)) {
            Log(ZEL_LOGLEVEL_ERROR, T::kAdd, "ZelCsConfData@DataAddWithResultList: Error adding # to result list: %s, %s", S(altId),
                S(second));
            Delete(e);
            return false;
        }
        Info *old = nullptr;
        // On a key clash the old entry is unlinked but kept alive until the new one is in place
        // and reported, so that each later failure can put it back.
        if (!Insert(t, e, &old)) {
            bool failed = true;
            if (old == nullptr) {
                Log(ZEL_LOGLEVEL_ERROR, T::kAdd, "ZelCsConfData@DataAddWithResultList: Error adding #: %s, %s.", S(altId), S(second));
            } else {
                Log(ZEL_LOGLEVEL_INFO, T::kAdd, "ZelCsConfData@DataAddWithResultList: @ already exists, replacing: %s, %s.", S(altId),
                    S(second));
                // The old entry has to leave first, because byKey holds a key only once and would
                // reject the new entry again.
                if (!Remove(t, old)) {
                    Log(ZEL_LOGLEVEL_ERROR, T::kAdd,
                        "ZelCsConfData@DataAddWithResultList: Error removing conflicting # from table: %s, %s", S(altId), S(second));
                } else if (Insert(t, e, nullptr)) {
                    failed = false;
                } else {
                    Log(ZEL_LOGLEVEL_ERROR, T::kAdd, "ZelCsConfData@DataAddWithResultList: Error replacing #: %s, %s, restoring old info",
                        S(altId), S(second));
                    if (!Insert(t, old, nullptr)) {
                        Log(ZEL_LOGLEVEL_ERROR, T::kAdd,
                            "ZelCsConfData@DataAddWithResultList: Error undoing replaced #: %s, %s, old # lost.", S(altId), S(second));
                        // The old entry was still counted and cannot be put back, so it is counted
                        // down before it is deleted. The new one has not been counted yet and
                        // needs no correction.
                        T::Count(data, old, -1);
                        Delete(old);
                    }
                }
            }
            if (failed) {
                // Takes back the Add record written before linking, so the result list does not
                // report an entry that is not in the table.
                if (T::kReportFirst) EraseLast(result);
                Delete(e);
                return false;
            }
        }
        if (!T::kReportFirst && !AppendEntry(result, 0, altId, second, name, type, control, source, status, uri)) {
            Log(ZEL_LOGLEVEL_ERROR, T::kAdd, "ZelCsConfData@DataAddWithResultList: Error adding # to result list: %s, %s", S(altId),
                S(second));
            // The new entry must be out before the old one is inserted again, since both have the
            // same key. If it cannot be removed it is not deleted, because the table would still
            // point to it.
            if (Remove(t, e)) Delete(e);
            else Log(ZEL_LOGLEVEL_ERROR, T::kAdd, "ZelCsConfData@DataAddWithResultList: Error undoing # add: %s, %s", S(altId), S(second));
            if (old != nullptr && !Insert(t, old, nullptr)) {
                Log(ZEL_LOGLEVEL_ERROR, T::kAdd, "ZelCsConfData@DataAddWithResultList: Error undoing replaced #: %s, %s, old # lost.",
                    S(altId), S(second));
                T::Count(data, old, -1);
                Delete(old);
            }
            return false;
        }
        // Counters change only now that nothing more can fail. On the failure paths above, an old
        // entry that was put back is still counted and needs no adjustment.
        if (old != nullptr) T::Count(data, old, -1);
        T::Count(data, e, +1);
        Delete(old);
        Log(ZEL_LOGLEVEL_DEBUG, T::kAdd, "ZelCsConfData@DataAddWithResultList: @ added: %s, %s, %s, %s, %s, %s, %s, %s", S(altId),
            S(second), S(name), S(type), S(control), S(source), S(status), S(uri));
        return true;
    }

    // The checks of Remove and Change: a given URI or focus must be the entry's.
    static bool Allows(const Info *e, const ZelString *uri, const ZelString *focusId, const char *operation,
                       const char *wrongUri, const char *wrongFocus, const ZelString *altId, const ZelString *second)
    {
        // A null uri or focusId skips its check. A focus that is given must match exactly: a
        // request from focus "f" is refused for an entry that has no focus, while a request
        // without a focus may touch any entry.
        if (uri != nullptr && !ZelStringEqual(uri, &e->participantUri)) {
            Log(ZEL_LOGLEVEL_WARNING, operation, wrongUri, S(altId), S(second));
            return false;
        }
        if (focusId != nullptr && !ZelStringEqual(focusId, &e->focusId)) {
            Log(ZEL_LOGLEVEL_WARNING, operation, wrongFocus, S(altId), S(second));
            return false;
        }
        return true;
    }

    static bool RemoveOne(const ZelString *altId, Data *data, const ZelString *second, const ZelString *uri,
                          const ZelString *focusId, Result *result)
    {
        if (altId == nullptr || second == nullptr || data == nullptr || result == nullptr) {
            Log(ZEL_LOGLEVEL_ERROR, T::kRemove, "ConfData@DataRemoveWithResultList: @ can not be removed due to invalid information.");
            return false;
        }
        Table *t = &data->table;
        Info *e = Find(t, altId, second);
        // Removing an unknown entry succeeds without a record, so a repeated remove request does
        // no harm and reports no change.
        if (e == nullptr) {
            Log(ZEL_LOGLEVEL_DEBUG, T::kRemove, "ConfData@DataRemoveWithResultList: @ already doesn't exist: %s, %s.", S(altId), S(second));
            return true;
        }
        if (!Allows(e, uri, focusId, T::kRemove, "ConfData@DataRemoveWithResultList: @ remove request from wrong participantId: %s, %s.",
                    "ConfData@DataRemoveWithResultList: @ remove request from wrong focusId: %s, %s.", altId, second))
            return false;
        // The record is appended before the table is touched. If that fails nothing has changed,
        // and if the removal fails one record is taken back.
        if (!AppendEntry(result, 1, altId, second, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
            Log(ZEL_LOGLEVEL_ERROR, T::kRemove, "ConfData@DataRemoveWithResultList: Error adding # remove to result list: %s, %s", S(altId),
                S(second));
            return false;
        }
        if (!Remove(t, e)) {
            Log(ZEL_LOGLEVEL_ERROR, T::kRemove, "ConfData@DataRemoveWithResultList: Error removing #: %s, %s", S(altId), S(second));
            EraseLast(result);
            return false;
        }
        T::Count(data, e, -1);
        // altId and second are read once more for the log after this, so they must not be the
        // entry's own strings.
        Delete(e);
        Log(ZEL_LOGLEVEL_DEBUG, T::kRemove, "ConfData@DataRemoveWithResultList: @ removed: %s, %s", S(altId), S(second));
        return true;
    }

    static bool Change(const ZelString *altId, Data *data, const ZelString *second, const ZelString *name,
                       const ZelString *type, const ZelString *control, const ZelString *source, const ZelString *status,
                       const ZelString *uri, const ZelString *focusId, Result *result)
    {
        if (altId == nullptr || second == nullptr || data == nullptr || result == nullptr) {
            Log(ZEL_LOGLEVEL_ERROR, T::kChange, "ConfData@DataChangeWithResultList: @ info can not be changed due to invalid information.");
            return false;
        }
        Info *e = Find(&data->table, altId, second);
        // Unlike a removal, changing an unknown entry is a failure, since there is nothing to
        // apply the fields to.
        if (e == nullptr) {
            Log(ZEL_LOGLEVEL_DEBUG, T::kChange,
                "ConfData@DataChangeWithResultList: @ info can not be changed because it doesn't exist: %s, %s.", S(altId), S(second));
            return false;
        }
        if (!Allows(e, uri, focusId, T::kChange, "ConfData@DataChangeWithResultList: @ change request from wrong participantId: %s, %s.",
                    "ConfData@DataChangeWithResultList: @ change request from wrong focusId: %s, %s.", altId, second))
            return false;
        // Reported before any field is assigned, so a failed append leaves the entry as it was.
        // The URI is passed as null because a change cannot move an entry to another participant.
        if (!AppendEntry(result, 2, altId, second, name, type, control, source, status, nullptr)) {
            Log(ZEL_LOGLEVEL_ERROR, T::kChange, "ConfData@DataChangeWithResultList: Error adding # to result list: %s, %s", S(altId),
                S(second));
            return false;
        }
        const struct {
            const ZelString *value;
            ZelString *field;
            const char *updated, *failed;
        } fields[] = {
            {name, &e->name, "ConfData@DataChangeWithResultList: @ name updated: %s, %s - %s",
             "ConfData@DataChangeWithResultList: @ name failed to update: %s, %s."},
            {type, &e->type, "ConfData@DataChangeWithResultList: @ type updated: %s, %s - %s",
             "ConfData@DataChangeWithResultList: @ type failed to update: %s, %s."},
            {control, &e->control, "ConfData@DataChangeWithResultList: @ control updated: %s, %s - %s",
             "ConfData@DataChangeWithResultList: @ control failed to update: %s, %s."},
            {source, &e->source, "ConfData@DataChangeWithResultList: @ source updated: %s, %s - %s",
             "ConfData@DataChangeWithResultList: @ source failed to update: %s, %s."},
            {status, &e->status, "ConfData@DataChangeWithResultList: @ status updated: %s, %s - %s",
             "ConfData@DataChangeWithResultList: @ status failed to update: %s, %s."},
        };
        for (const auto &f : fields) {
            // Null means not given, so the field keeps its value. With only a name and a status
            // given, the loop assigns two fields and skips three.
            if (f.value == nullptr) continue;
            const bool isStatus = f.field == &e->status;
            // The entry is counted down under its old status and up again under the new one.
            // Counting down after the assignment would use the wrong status.
            if (isStatus) T::Count(data, e, -1);
            const bool ok = ZelStringAssign(f.field, f.value) != nullptr;
            if (isStatus) {
                T::Parsed(e);
                T::Count(data, e, +1);
            }
            // A failed assignment is logged and the loop goes on; the return value stays true.
            if (ok) Log(ZEL_LOGLEVEL_DEBUG, T::kChange, f.updated, S(altId), S(second), S(f.value));
            else Log(ZEL_LOGLEVEL_WARNING, T::kChange, f.failed, S(altId), S(second));
        }
        return true;
    }

    static bool Clear(const ZelString *uri, Data *data, const ZelString *focusId, Result *result)
    {
        if (data == nullptr || result == nullptr) return false;
        Table *t = &data->table;
        // The two passes cannot meet the same entry, since an entry is in only one of these
        // indexes. A null key skips its pass, so two null keys change nothing and still return
        // true.
        for (const auto &[index, key] : {std::pair{&t->byParticipantUri, uri}, std::pair{&t->byFocusId, focusId}}) {
            if (key == nullptr) continue;
            List taken;
            // Take has unlinked the entries, which from here belong to this loop: each is
            // reported, counted down and deleted. A record that cannot be appended is logged and
            // does not stop the removal.
            Take(t, index, key, &taken);
            for (ListNode *n = taken.first; n != nullptr; n = n->next) {
                Info *e = n->entry;
                if (!AppendEntry(result, 1, &e->altId, T::Second(e), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
                    Log(ZEL_LOGLEVEL_ERROR, T::kClear, "ConfData@DataClearWithResultList: Error adding # remove to result list: %s, %s",
                        S(&e->altId), S(T::Second(e)));
                Log(ZEL_LOGLEVEL_DEBUG, T::kClear, "ConfData@DataClearWithResultList: @ removed: %s, %s", S(&e->altId), S(T::Second(e)));
                T::Count(data, e, -1);
                Delete(e);
            }
            // The entries are gone by now, so only the list nodes remain to be freed.
            ListDestruct(&taken);
        }
        return true;
    }

    static bool RecvdNotify(Data *data, const ZelCsConfDataParserMessage *message, const ZelString *focusId,
                            const ZelString *originId, ZelCsConfDataParserMessage *resultMessage, ZelBool *changed)
    {
        if (data == nullptr || message == nullptr || resultMessage == nullptr || changed == nullptr) return false;
        ZelBool full = false;
        // No table of this kind in the message means nothing to do: the call succeeds and leaves
        // changed as it was.
        if (!T::GetFull(message, &full)) return true;
        const Result *updates = nullptr;
        if (!T::GetList(message, &updates)) {
            Log(ZEL_LOGLEVEL_ERROR, T::kNotify, "ConfData@DataRecvdNotify: Error getting # information from message.");
            return false;
        }
        Result result;
        T::ResultConstruct(&result, ZelCsConfDataGetAllocator_());
        ZelBool resultFull = false;
        // A full update replaces what is known. With a focus, only the entries of that focus go,
        // each with a Remove record; without one the whole table goes, and the full flag stands in
        // for the records. If focus "f" has two entries and the message lists one, the result
        // holds two removes and one add and is not marked full. Without a focus it holds just the
        // add and is marked full.
        if (full) {
            if (focusId != nullptr) {
                if (!Clear(nullptr, data, focusId, &result)) {
                    Log(ZEL_LOGLEVEL_ERROR, T::kNotify,
                        "ConfData@DataRecvdNotify: Error removing exsting #s with specified focusId, aborting update.");
                    T::ResultDestruct(&result);
                    return false;
                }
            } else {
                // TableClear deletes without counting down, so the counters are reset along with
                // it.
                T::Reset(data);
                TableClear(&data->table);
                resultFull = true;
            }
        }
        const ZelSizeT size = T::Size(updates);
        Log(ZEL_LOGLEVEL_INFO, T::kNotify, "ConfData@DataRecvdNotify: Updating %lu #s in table (fullUpdate = %d).",
            static_cast<unsigned long>(size), full ? 1 : 0);
        for (ZelSizeT i = 0; i < size; ++i) {
            // Starts at a value outside the three known kinds, so an item whose kind was not
            // filled in ends in the default branch.
            ZelCsConfDataParserItemType kind = 3;
            const ZelString *altId = nullptr, *second = nullptr, *name = nullptr, *type = nullptr, *control = nullptr,
                            *source = nullptr, *status = nullptr, *uri = nullptr;
            if (!T::GetInfo(updates, i, &kind, &altId, &second, &name, &type, &control, &source, &status, &uri)) {
                Log(ZEL_LOGLEVEL_ERROR, T::kNotify, "ConfData@DataRecvdNotify: Error getting # %lu information from added list, skipping.",
                    static_cast<unsigned long>(i));
                continue;
            }
            switch (kind) {
            case 0:
                // A rejected item is logged and skipped, so one bad item does not hold back those
                // after it or make the call fail.
                if (!Add(altId, data, uri, focusId, originId, second, name, type, control, source, status, &result))
                    Log(ZEL_LOGLEVEL_WARNING, T::kNotify, "ConfData@DataRecvdNotify: Could not add # %lu to table, skipping.",
                        static_cast<unsigned long>(i));
                break;
            case 1:
                // The URI is passed as null for removes and changes, so only the focus of the
                // notification is compared with the entry.
                if (!RemoveOne(altId, data, second, nullptr, focusId, &result))
                    Log(ZEL_LOGLEVEL_WARNING, T::kNotify, "ConfData@DataRecvdNotify: Could not remove # %lu from table, skipping.",
                        static_cast<unsigned long>(i));
                break;
            case 2:
                if (!Change(altId, data, second, name, type, control, source, status, nullptr, focusId, &result))
                    Log(ZEL_LOGLEVEL_WARNING, T::kNotify, "ConfData@DataRecvdNotify: Could not change # %lu information in table, skipping.",
                        static_cast<unsigned long>(i));
                break;
            default:
                Log(ZEL_LOGLEVEL_ERROR, T::kNotify, "ConfData@DataRecvdNotify: Unknown item type in # %lu information, skipping.",
                    static_cast<unsigned long>(i));
            }
        }
        bool ok = true;
        // A full replacement is reported even when it leaves no records, as otherwise emptying the
        // table would go unnoticed. A partial update that changed nothing adds no table.
        if (resultFull || T::Size(&result) != 0) {
            // changed is only raised here and not cleared, because the caller passes the same flag
            // to several tables in turn.
            if (T::AddTable(resultMessage, resultFull, &result)) {
                *changed = true;
            } else {
                Log(ZEL_LOGLEVEL_ERROR, T::kNotify, "ConfData@DataRecvdNotify: Error adding # info to resultMessage.");
                ok = false;
            }
        }
        T::ResultDestruct(&result);
        return ok;
    }
};

} // namespace zel::confdata

#endif
