/*
 * Keeps a table of conference recorders by supplying the recorder-specific parts to the shared
 * DeviceTable template and wrapping the result in C functions. RecorderTraits names the types, the
 * second key field, the message calls and the counter handling; Impl is the template built on it,
 * and the exported functions mostly hand their arguments straight to Impl. The code specific to
 * recorders is the parsing of status text into flags and the two counters derived from those
 * flags. An entry's flags therefore have to be parsed before it is counted, and a table must be
 * constructed before the other calls use it.
 */
#include "ConferenceServer/ConfData/ZelCsConfDataRecorderData.h"

#include "ConferenceServer/ConfData/ZelCsConfDataDeviceTableInternal.h"

#include <cstring>

namespace {

// The position in this array is the bit number: index 1, "Recording", gives 1u << 1 = 0x2, which
// is ZEL_CSCONFDATARECORDERSTATUS_Recording. Reordering or inserting words without changing the
// header's constants would give entries the wrong flags.
constexpr const char *kStatusWords[] = {"Error", "Recording", "WebCasting", "Paused"};

// Splits the text at spaces and ORs together one value per token, so order and repeats make no
// difference: "Recording Paused" gives 0x2 | 0x8 = 0xA. Matching is case-sensitive, and only the
// space character separates; a tab would become part of a token.
ZelUint32 StatusFlags(const ZelString *status)
{
    // A missing text yields 0, the same as an empty one, so 0 means that no status word was
    // present rather than that one was unknown.
    if (status == nullptr || status->buf == nullptr) return 0;
    ZelUint32 flags = 0;
    // The scan is bounded by size, so it does not rely on a terminating zero.
    const char *p = status->buf, *end = status->buf + status->size;
    while (p < end) {
        while (p < end && *p == ' ') ++p;
        const char *start = p;
        while (p < end && *p != ' ') ++p;
        // Reached with trailing spaces, as in "Paused ". Without this break the empty token would
        // match no word and add the Unknown bits to the result.
        if (p == start) break;
        // Whole tokens only: "NotRecording" is no "Recording".
        const std::size_t n = std::size_t(p - start);
        // Stays in place if the loop below finds no match. Its low four bits are clear, so known
        // words remain readable beside an unknown one: "Recording Foo" gives 0xFFFFFFF2.
        ZelUint32 bit = ZEL_CSCONFDATARECORDERSTATUS_Unknown;
        for (std::size_t k = 0; k < 4; ++k)
            if (std::strlen(kStatusWords[k]) == n && std::memcmp(kStatusWords[k], start, n) == 0) {
                bit = 1u << k;
                break;
            }
        flags |= bit;
    }
    return flags;
}

// The policy class for DeviceTable: static members only, no state of its own. Counter functions
// take the Data struct, while parsing works on a single entry.
struct RecorderTraits {
    using Info = ZelCsConfDataRecorderInfo;
    using Table = ZelCsConfDataRecorderTable;
    using Data = ZelCsConfDataRecorderData;
    using List = ZelCsConfDataRecorderInfoList;
    using ListNode = ZelCsConfDataRecorderInfoListNode;
    using Result = ZelVector_ZelCsConfDataParserRecorderType;
    static constexpr const char *kNoun = "Recorder";
    static constexpr const char *kLower = "recorder";
    static constexpr const char *kFile = "ConferenceServer/ConfData/ZelCsConfDataRecorderData";
    // This string and the four after it repeat the names of exported functions below; the compiler
    // does not tie them together, so a rename has to be made in both places.
    static constexpr const char *kAdd = "ZelCsConfDataRecorderDataAddWithResultList";
    static constexpr const char *kRemove = "ZelCsConfDataRecorderDataRemoveWithResultList";
    static constexpr const char *kChange = "ZelCsConfDataRecorderDataChangeWithResultList";
    static constexpr const char *kClear = "ZelCsConfDataRecorderDataClearWithResultList";
    static constexpr const char *kNotify = "ZelCsConfDataRecorderDataRecvdNotify";
    static constexpr bool kReportFirst = true;
    // The recorder identifier is the part of the key that goes with altId. Two overloads let const
    // entries be read without a cast.
    static ZelString *Second(Info *e) { return &e->recorderId; }
    static const ZelString *Second(const Info *e) { return &e->recorderId; }
    // Derives statusFlags from the stored status text, so it has to run again whenever that text
    // is assigned.
    static void Parsed(Info *e) { e->statusFlags = StatusFlags(&e->status); }
    // The counters follow an entry going in (+1) or out (-1) of the table.
    static void Count(Data *d, const Info *e, int sign)
    {
        // The flags must be the same when an entry is counted out as when it was counted in, or
        // the counters drift. An entry with both words changes both counters; one whose only token
        // is unknown changes neither, because 0xFFFFFFF0 has bits 0x2 and 0x4 clear.
        if (e->statusFlags & ZEL_CSCONFDATARECORDERSTATUS_Recording) d->recordingCount += sign;
        if (e->statusFlags & ZEL_CSCONFDATARECORDERSTATUS_WebCasting) d->webcastingCount += sign;
    }
    static void Reset(Data *d)
    {
        d->recordingCount = 0;
        d->webcastingCount = 0;
    }
    static bool AddInfo(Result *l, ZelCsConfDataParserItemType kind, const ZelString *altId, const ZelString *second,
                        const ZelString *name, const ZelString *type, const ZelString *control, const ZelString *source,
                        const ZelString *status, const ZelString *uri)
    {
        return ZelCsConfDataMessageRecorderListAddInfo(l, kind, altId, second, name, type, control, source, status, uri);
    }
    static bool GetInfo(const Result *l, ZelSizeT i, ZelCsConfDataParserItemType *kind, const ZelString **altId,
                        const ZelString **second, const ZelString **name, const ZelString **type,
                        const ZelString **control, const ZelString **source, const ZelString **status,
                        const ZelString **uri)
    {
        return ZelCsConfDataMessageRecorderListGetInfo(l, i, kind, altId, second, name, type, control, source, status, uri);
    }
    static ZelSizeT Size(const Result *l) { return ZelCsConfDataMessageRecorderListGetSize(l); }
    static void RemoveAt(Result *l, ZelSizeT i) { (void)ZelCsConfDataMessageRecorderListRemoveAt(l, i); }
    static void ResultConstruct(Result *l, ZelAllocator *a) { ZelVector_ZelCsConfDataParserRecorderTypeConstruct(l, a); }
    static void ResultDestruct(Result *l) { ZelVector_ZelCsConfDataParserRecorderTypeDestruct(l); }
    static bool GetFull(const ZelCsConfDataParserMessage *m, ZelBool *full) { return ZelCsConfDataMessageGetRecorderTableFull(m, full); }
    static bool GetList(const ZelCsConfDataParserMessage *m, const Result **l) { return ZelCsConfDataMessageGetRecorderTable(m, l); }
    static bool AddTable(ZelCsConfDataParserMessage *m, ZelBool full, const Result *l)
    {
        return ZelCsConfDataMessageAddRecorderTable(m, full, l);
    }
};

using Impl = zel::confdata::DeviceTable<RecorderTraits>;

} // namespace

extern "C" {

ZelCsConfDataRecorderStatusFlags ZelCsConfDataRecorderStatusParse(const ZelString *status) { return StatusFlags(status); }

ZelCsConfDataRecorderInfo *ZelCsConfDataRecorderInfoCreate(const ZelString *altId, const ZelString *participantUri,
                                               const ZelString *focusId, const ZelString *originId,
                                               const ZelString *recorderId, const ZelString *name, const ZelString *type,
                                               const ZelString *control, const ZelString *source,
                                               const ZelString *status, ZelAllocator *allocator)
{
    return Impl::Create(altId, participantUri, focusId, originId, recorderId, name, type, control, source, status, allocator);
}
void ZelCsConfDataRecorderInfoDelete(ZelCsConfDataRecorderInfo *entry) { Impl::Delete(entry); }
// Name, type, control and source are not part of any index, so these four setters can be used on
// an entry that is linked in a table without indexing it again. The entry must not be null; false
// means that the assignment failed.
ZelBool ZelCsConfDataRecorderInfoSetName(ZelCsConfDataRecorderInfo *e, const ZelString *v) { return ZelStringAssign(&e->name, v) != nullptr; }
ZelBool ZelCsConfDataRecorderInfoSetType(ZelCsConfDataRecorderInfo *e, const ZelString *v) { return ZelStringAssign(&e->type, v) != nullptr; }
ZelBool ZelCsConfDataRecorderInfoSetControl(ZelCsConfDataRecorderInfo *e, const ZelString *v) { return ZelStringAssign(&e->control, v) != nullptr; }
ZelBool ZelCsConfDataRecorderInfoSetSource(ZelCsConfDataRecorderInfo *e, const ZelString *v) { return ZelStringAssign(&e->source, v) != nullptr; }
ZelBool ZelCsConfDataRecorderInfoSetStatus(ZelCsConfDataRecorderInfo *e, const ZelString *v)
{
    const bool ok = ZelStringAssign(&e->status, v) != nullptr;
    // Runs even when the assignment failed, so the flags describe whatever text the entry now
    // holds. The counters are not adjusted here, since only the entry is at hand.
    RecorderTraits::Parsed(e);
    return ok;
}
void ZelCsConfDataRecorderInfoListDestruct(ZelCsConfDataRecorderInfoList *list) { Impl::ListDestruct(list); }

ZelCsConfDataRecorderTable *ZelCsConfDataRecorderTableConstruct(ZelCsConfDataRecorderTable *table, ZelAllocator *allocator)
{
    return Impl::TableConstruct(table, allocator);
}
void ZelCsConfDataRecorderTableDestruct(ZelCsConfDataRecorderTable *table) { Impl::TableDestruct(table); }
void ZelCsConfDataRecorderTableClear(ZelCsConfDataRecorderTable *table) { Impl::TableClear(table); }
// Works on the bare table, as do the removing and taking functions below: none of them is handed
// the ZelCsConfDataRecorderData that holds the counters.
ZelBool ZelCsConfDataRecorderTableInsert(ZelCsConfDataRecorderTable *table, ZelCsConfDataRecorderInfo *entry,
                                   ZelCsConfDataRecorderInfo **existing)
{
    return Impl::Insert(table, entry, existing);
}
ZelBool ZelCsConfDataRecorderTableRemove(ZelCsConfDataRecorderTable *table, ZelCsConfDataRecorderInfo *entry) { return Impl::Remove(table, entry); }
ZelUint ZelCsConfDataRecorderTableTakeByFocusId(ZelCsConfDataRecorderTable *table, const ZelString *focusId,
                                          ZelCsConfDataRecorderInfoList *list)
{
    // The null test avoids forming the address of a member through a null table; Impl::Take then
    // receives null for both the table and the index.
    return Impl::Take(table, table != nullptr ? &table->byFocusId : nullptr, focusId, list);
}
ZelUint ZelCsConfDataRecorderTableTakeByParticipantUri(ZelCsConfDataRecorderTable *table, const ZelString *participantUri,
                                                 ZelCsConfDataRecorderInfoList *list)
{
    // This index holds just the entries that came without a focus identifier, so recorders of the
    // same participant that have one are not found here.
    return Impl::Take(table, table != nullptr ? &table->byParticipantUri : nullptr, participantUri, list);
}
ZelCsConfDataRecorderInfo *ZelCsConfDataRecorderTableFind(const ZelCsConfDataRecorderTable *table, const ZelString *altId,
                                               const ZelString *recorderId)
{
    return Impl::Find(table, altId, recorderId);
}

ZelCsConfDataRecorderData *ZelCsConfDataRecorderDataConstruct(ZelCsConfDataRecorderData *data, ZelAllocator *allocator)
{
    if (data == nullptr) return nullptr;
    // The counters are zeroed before the table is built, so they are defined even when
    // construction fails and null is returned.
    RecorderTraits::Reset(data);
    return Impl::TableConstruct(&data->table, allocator) != nullptr ? data : nullptr;
}
void ZelCsConfDataRecorderDataDestruct(ZelCsConfDataRecorderData *data)
{
    if (data != nullptr) Impl::TableDestruct(&data->table);
}
void ZelCsConfDataRecorderDataClear(ZelCsConfDataRecorderData *data)
{
    if (data == nullptr) return;
    // TableClear is given the table alone, so the counters are reset here to agree with a table
    // that has no entries.
    RecorderTraits::Reset(data);
    Impl::TableClear(&data->table);
}
ZelBool ZelCsConfDataRecorderDataRecvdNotify(ZelCsConfDataRecorderData *data, const ZelCsConfDataParserMessage *message,
                                       const ZelString *focusId, const ZelString *originId,
                                       ZelCsConfDataParserMessage *resultMessage, ZelBool *changed)
{
    return Impl::RecvdNotify(data, message, focusId, originId, resultMessage, changed);
}
ZelBool ZelCsConfDataRecorderDataAddWithResultList(const ZelString *altId, ZelCsConfDataRecorderData *data,
                                             const ZelString *participantUri, const ZelString *focusId,
                                             const ZelString *originId, const ZelString *recorderId, const ZelString *name,
                                             const ZelString *type, const ZelString *control, const ZelString *source,
                                             const ZelString *status, ZelVector_ZelCsConfDataParserRecorderType *resultList)
{
    // The identifiers are neighbouring arguments of one type, so a swapped pair would still
    // compile. The order also differs between calls: here participantUri and focusId precede
    // recorderId, in the remove call they follow it, and in the change call they come after
    // status.
    return Impl::Add(altId, data, participantUri, focusId, originId, recorderId, name, type, control, source, status, resultList);
}
ZelBool ZelCsConfDataRecorderDataRemoveWithResultList(const ZelString *altId, ZelCsConfDataRecorderData *data,
                                                const ZelString *recorderId, const ZelString *participantUri,
                                                const ZelString *focusId, ZelVector_ZelCsConfDataParserRecorderType *resultList)
{
    return Impl::RemoveOne(altId, data, recorderId, participantUri, focusId, resultList);
}
ZelBool ZelCsConfDataRecorderDataChangeWithResultList(const ZelString *altId, ZelCsConfDataRecorderData *data,
                                                const ZelString *recorderId, const ZelString *name, const ZelString *type,
                                                const ZelString *control, const ZelString *source,
                                                const ZelString *status, const ZelString *participantUri,
                                                const ZelString *focusId, ZelVector_ZelCsConfDataParserRecorderType *resultList)
{
    return Impl::Change(altId, data, recorderId, name, type, control, source, status, participantUri, focusId, resultList);
}
ZelBool ZelCsConfDataRecorderDataClearWithResultList(const ZelString *participantUri, ZelCsConfDataRecorderData *data,
                                               const ZelString *focusId, ZelVector_ZelCsConfDataParserRecorderType *resultList)
{
    // The participant URI comes before data and the focus identifier after it, unlike in the calls
    // above, where altId leads.
    return Impl::Clear(participantUri, data, focusId, resultList);
}

} // extern "C"
