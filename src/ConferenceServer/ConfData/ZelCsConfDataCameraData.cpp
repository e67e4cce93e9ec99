/*
 * Gives the camera table its C interface by binding the shared device table algorithm to the
 * camera types. The traits struct supplies the types, log names and message calls, and the
 * exported functions forward to that one instantiation. A notification enters through RecvdNotify,
 * which applies each item through the same add, remove and change code that the WithResultList
 * functions expose. Entries belong to the table while they are linked, and must be cleared before
 * the table is destructed.
 */
#include "ConferenceServer/ConfData/ZelCsConfDataCameraData.h"

#include "ConferenceServer/ConfData/ZelCsConfDataDeviceTableInternal.h"

namespace {

// The compile-time parameter of DeviceTable. The template calls these members by name, so their
// signatures must stay in step with its calls. Hooks that cameras have no use for are empty
// functions, which keeps the template free of special cases.
struct CameraTraits {
    using Info = ZelCsConfDataCameraInfo;
    using Table = ZelCsConfDataCameraTable;
    using Data = ZelCsConfDataCameraData;
    using List = ZelCsConfDataCameraInfoList;
    using ListNode = ZelCsConfDataCameraInfoListNode;
    using Result = ZelVector_ZelCsConfDataParserCameraType;
    // The template puts this word in place of "@" in its log formats and kLower in place of "#",
    // so "Error creating # object" is logged as "Error creating camera object".
    static constexpr const char *kNoun = "Camera";
    static constexpr const char *kLower = "camera";
    static constexpr const char *kFile = "ConferenceServer/ConfData/ZelCsConfDataCameraData";
    static constexpr const char *kAdd = "ZelCsConfDataCameraDataAddWithResultList";
    static constexpr const char *kRemove = "ZelCsConfDataCameraDataRemoveWithResultList";
    static constexpr const char *kChange = "ZelCsConfDataCameraDataChangeWithResultList";
    static constexpr const char *kClear = "ZelCsConfDataCameraDataClearWithResultList";
    static constexpr const char *kNotify = "ZelCsConfDataCameraDataRecvdNotify";
    // With false, Add links the camera first and appends its Add record afterwards; if the append
    // fails, the link is undone and a replaced camera is put back.
    static constexpr bool kReportFirst = false;
    // The second half of the entry key. The template reaches the field only through this function,
    // because its name differs between entry types.
    static ZelString *Second(Info *e) { return &e->cameraId; }
    static const ZelString *Second(const Info *e) { return &e->cameraId; }
    // Called after the status text is set, for entry types that derive something from it. A camera
    // keeps the text alone.
    static void Parsed(Info *) {}
    // Cameras keep no counters, so Count and Reset do nothing. The template still calls them at
    // each point where an entry starts or stops counting.
    static void Count(Data *, const Info *, int) {}
    static void Reset(Data *) {}
    // kind is 0 for add, 1 for remove and 2 for change. The template passes null for texts that do
    // not belong to the record: a remove carries just the two keys.
    static bool AddInfo(Result *l, ZelCsConfDataParserItemType kind, const ZelString *altId, const ZelString *second,
                        const ZelString *name, const ZelString *type, const ZelString *control, const ZelString *source,
                        const ZelString *status, const ZelString *uri)
    {
        return ZelCsConfDataMessageCameraListAddInfo(l, kind, altId, second, name, type, control, source, status, uri);
    }
    static bool GetInfo(const Result *l, ZelSizeT i, ZelCsConfDataParserItemType *kind, const ZelString **altId,
                        const ZelString **second, const ZelString **name, const ZelString **type,
                        const ZelString **control, const ZelString **source, const ZelString **status,
                        const ZelString **uri)
    {
        return ZelCsConfDataMessageCameraListGetInfo(l, i, kind, altId, second, name, type, control, source, status, uri);
    }
    static ZelSizeT Size(const Result *l) { return ZelCsConfDataMessageCameraListGetSize(l); }
    // The result is dropped because the template uses this only to take back a record it has just
    // appended.
    static void RemoveAt(Result *l, ZelSizeT i) { (void)ZelCsConfDataMessageCameraListRemoveAt(l, i); }
    static void ResultConstruct(Result *l, ZelAllocator *a) { ZelVector_ZelCsConfDataParserCameraTypeConstruct(l, a); }
    static void ResultDestruct(Result *l) { ZelVector_ZelCsConfDataParserCameraTypeDestruct(l); }
    // A false return makes RecvdNotify treat the message as having no camera table, which counts
    // as success and not as an error.
    static bool GetFull(const ZelCsConfDataParserMessage *m, ZelBool *full) { return ZelCsConfDataMessageGetCameraTableFull(m, full); }
    static bool GetList(const ZelCsConfDataParserMessage *m, const Result **l) { return ZelCsConfDataMessageGetCameraTable(m, l); }
    static bool AddTable(ZelCsConfDataParserMessage *m, ZelBool full, const Result *l)
    {
        return ZelCsConfDataMessageAddCameraTable(m, full, l);
    }
};

using Impl = zel::confdata::DeviceTable<CameraTraits>;

} // namespace

extern "C" {

// The new entry belongs to no table. The caller owns it until an insert succeeds, and frees it
// with ZelCsConfDataCameraInfoDelete if none does.
ZelCsConfDataCameraInfo *ZelCsConfDataCameraInfoCreate(const ZelString *altId, const ZelString *participantUri,
                                               const ZelString *focusId, const ZelString *originId,
                                               const ZelString *cameraId, const ZelString *name, const ZelString *type,
                                               const ZelString *control, const ZelString *source,
                                               const ZelString *status, ZelAllocator *allocator)
{
    return Impl::Create(altId, participantUri, focusId, originId, cameraId, name, type, control, source, status, allocator);
}
// Does not unlink: an entry still in a table must be removed from it first, or the indexes keep
// pointers to freed memory.
void ZelCsConfDataCameraInfoDelete(ZelCsConfDataCameraInfo *entry) { Impl::Delete(entry); }
// The fields that have setters are in no index, so they can be changed while the entry is linked.
// AltId, CameraId, participant URI and focus identifier place the entry in the indexes and must
// stay as they are while it is linked. The entry itself must not be NULL.
ZelBool ZelCsConfDataCameraInfoSetName(ZelCsConfDataCameraInfo *e, const ZelString *v) { return ZelStringAssign(&e->name, v) != nullptr; }
ZelBool ZelCsConfDataCameraInfoSetType(ZelCsConfDataCameraInfo *e, const ZelString *v) { return ZelStringAssign(&e->type, v) != nullptr; }
ZelBool ZelCsConfDataCameraInfoSetControl(ZelCsConfDataCameraInfo *e, const ZelString *v) { return ZelStringAssign(&e->control, v) != nullptr; }
ZelBool ZelCsConfDataCameraInfoSetSource(ZelCsConfDataCameraInfo *e, const ZelString *v) { return ZelStringAssign(&e->source, v) != nullptr; }
ZelBool ZelCsConfDataCameraInfoSetStatus(ZelCsConfDataCameraInfo *e, const ZelString *v)
{
    const bool ok = ZelStringAssign(&e->status, v) != nullptr;
    // Runs even if the assignment failed, so anything derived from the status follows the text the
    // field holds now.
    CameraTraits::Parsed(e);
    return ok;
}
// Frees the list nodes only. The entries that were taken remain the caller's to delete.
void ZelCsConfDataCameraInfoListDestruct(ZelCsConfDataCameraInfoList *list) { Impl::ListDestruct(list); }

ZelCsConfDataCameraTable *ZelCsConfDataCameraTableConstruct(ZelCsConfDataCameraTable *table, ZelAllocator *allocator)
{
    return Impl::TableConstruct(table, allocator);
}
void ZelCsConfDataCameraTableDestruct(ZelCsConfDataCameraTable *table) { Impl::TableDestruct(table); }
void ZelCsConfDataCameraTableClear(ZelCsConfDataCameraTable *table) { Impl::TableClear(table); }
// On false the caller still owns the entry. If existing is then set, it points to the linked
// camera that already has this key; if it is NULL, the insert failed for another reason.
ZelBool ZelCsConfDataCameraTableInsert(ZelCsConfDataCameraTable *table, ZelCsConfDataCameraInfo *entry,
                                   ZelCsConfDataCameraInfo **existing)
{
    return Impl::Insert(table, entry, existing);
}
// Unlinks without freeing, so ownership goes back to the caller. An entry that is in no table also
// gives true; one linked in another table gives false.
ZelBool ZelCsConfDataCameraTableRemove(ZelCsConfDataCameraTable *table, ZelCsConfDataCameraInfo *entry) { return Impl::Remove(table, entry); }
ZelUint ZelCsConfDataCameraTableTakeByFocusId(ZelCsConfDataCameraTable *table, const ZelString *focusId,
                                          ZelCsConfDataCameraInfoList *list)
{
    // The address of the index may be formed only from a non-null table. For a null one, Take sets
    // the list empty and returns 0.
    return Impl::Take(table, table != nullptr ? &table->byFocusId : nullptr, focusId, list);
}
// Finds only cameras that came without a focus identifier, because the others are indexed by focus
// alone.
ZelUint ZelCsConfDataCameraTableTakeByParticipantUri(ZelCsConfDataCameraTable *table, const ZelString *participantUri,
                                                 ZelCsConfDataCameraInfoList *list)
{
    return Impl::Take(table, table != nullptr ? &table->byParticipantUri : nullptr, participantUri, list);
}
// The returned entry stays owned by the table and is valid until it is removed, replaced or
// cleared.
ZelCsConfDataCameraInfo *ZelCsConfDataCameraTableFind(const ZelCsConfDataCameraTable *table, const ZelString *altId,
                                               const ZelString *cameraId)
{
    return Impl::Find(table, altId, cameraId);
}

ZelCsConfDataCameraData *ZelCsConfDataCameraDataConstruct(ZelCsConfDataCameraData *data, ZelAllocator *allocator)
{
    if (data == nullptr) return nullptr;
    CameraTraits::Reset(data);
    // Returns the outer object and not the table inside it, so the caller can test the result
    // against its own pointer.
    return Impl::TableConstruct(&data->table, allocator) != nullptr ? data : nullptr;
}
void ZelCsConfDataCameraDataDestruct(ZelCsConfDataCameraData *data)
{
    // Releases the indexes without touching the entries, so ZelCsConfDataCameraDataClear has to
    // run before this.
    if (data != nullptr) Impl::TableDestruct(&data->table);
}
void ZelCsConfDataCameraDataClear(ZelCsConfDataCameraData *data)
{
    if (data == nullptr) return;
    // Clearing deletes entries without counting them down one by one, so the counters are reset as
    // a whole.
    CameraTraits::Reset(data);
    Impl::TableClear(&data->table);
}
ZelBool ZelCsConfDataCameraDataRecvdNotify(ZelCsConfDataCameraData *data, const ZelCsConfDataParserMessage *message,
                                       const ZelString *focusId, const ZelString *originId,
                                       ZelCsConfDataParserMessage *resultMessage, ZelBool *changed)
{
    return Impl::RecvdNotify(data, message, focusId, originId, resultMessage, changed);
}
// Adding a key that exists replaces the whole camera, and the result list then gets one Add record
// with no Remove record before it.
ZelBool ZelCsConfDataCameraDataAddWithResultList(const ZelString *altId, ZelCsConfDataCameraData *data,
                                             const ZelString *participantUri, const ZelString *focusId,
                                             const ZelString *originId, const ZelString *cameraId, const ZelString *name,
                                             const ZelString *type, const ZelString *control, const ZelString *source,
                                             const ZelString *status, ZelVector_ZelCsConfDataParserCameraType *resultList)
{
    return Impl::Add(altId, data, participantUri, focusId, originId, cameraId, name, type, control, source, status, resultList);
}
ZelBool ZelCsConfDataCameraDataRemoveWithResultList(const ZelString *altId, ZelCsConfDataCameraData *data,
                                                const ZelString *cameraId, const ZelString *participantUri,
                                                const ZelString *focusId, ZelVector_ZelCsConfDataParserCameraType *resultList)
{
    return Impl::RemoveOne(altId, data, cameraId, participantUri, focusId, resultList);
}
// A NULL text leaves its field as it is, while an empty one is assigned. The record appended to
// the result list carries the same NULLs.
ZelBool ZelCsConfDataCameraDataChangeWithResultList(const ZelString *altId, ZelCsConfDataCameraData *data,
                                                const ZelString *cameraId, const ZelString *name, const ZelString *type,
                                                const ZelString *control, const ZelString *source,
                                                const ZelString *status, const ZelString *participantUri,
                                                const ZelString *focusId, ZelVector_ZelCsConfDataParserCameraType *resultList)
{
    return Impl::Change(altId, data, cameraId, name, type, control, source, status, participantUri, focusId, resultList);
}
// The two keys select separate groups: the URI reaches cameras without a focus, the focus
// identifier those that have one.
ZelBool ZelCsConfDataCameraDataClearWithResultList(const ZelString *participantUri, ZelCsConfDataCameraData *data,
                                               const ZelString *focusId, ZelVector_ZelCsConfDataParserCameraType *resultList)
{
    return Impl::Clear(participantUri, data, focusId, resultList);
}

} // extern "C"
