// link: zel_csconfdata zel_xml zel_base
// A run of received conference data documents fed to one tables object, as the portal
// membership does: the input is split at zero bytes into documents; each is decoded, and a
// Notify is applied (the first byte of a document's slot chooses whether a focus identifier
// goes with it). After each document the tables must hold together: every entry is indexed
// where it should be and nowhere else, each router heap is a max-heap whose nodes know their
// places, the recorder counters count what the entries say. A document that decodes to nothing
// says so in the log and changes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ConferenceServer/ConfData/ZelCsConfData.h"
#include "ConferenceServer/ConfData/ZelCsConfDataMessageInternal.h"
#include "Os/ZelLog.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

// Grows for the whole life of the process and is never reset, so a caller compares it with a value
// saved beforehand, not with zero.
ZelUint gReports = 0;

// Only errors and warnings count, so a lesser log line cannot pass for the report that a failed
// decode owes.
void Count(ZelLogListener *, const ZelLogRecord *r)
{
    if (r->level == ZEL_LOGLEVEL_ERROR || r->level == ZEL_LOGLEVEL_WARNING) ++gReports;
}

bool Initialize()
{
    if (!ZelCsConfDataInitialize()) return false;
    ZelCsConfDataSetAllocator_(ZelFuzzHeap());
    // Static because the log keeps using the listener after this function returns. Its levels are
    // set before it is added, and a failure of either makes the whole set-up fail.
    static ZelLogListener listener;
    ZelLogListenerConstruct(&listener, Count, nullptr, ZelFuzzHeap());
    return ZelLogListenerSetLevelsAndCategories(&listener, "all", false) && ZelLogAddListener(&listener);
}

ZelUint Size(const ZelUnordered_ZelString__ZelVoidPtr *m) { return ZelUnordered_ZelString__ZelVoidPtrSize(m); }

// Calls f with each stored value as an untyped pointer, which f casts to the entry type of that
// map. The end is taken once before the walk, so f must not add or remove entries.
template <class F>
void Each(const ZelUnordered_ZelString__ZelVoidPtr *m, F f)
{
    const auto end = ZelUnordered_ZelString__ZelVoidPtrEnd(m);
    for (auto it = ZelUnordered_ZelString__ZelVoidPtrBegin(m); it.node != end.node;
         it = ZelList_ZelPair_ZelString__ZelVoidPtrIteratorNext(it))
        f(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
}

// Walks the map by router id as the full list of entries and counts what each claims about the
// other structures, then compares the counts with their sizes. An entry missing from an index
// fails in the walk; a leftover in an index fails in the totals.
void CheckRouters(const ZelCsConfDataRouterTable &t)
{
    ZelUint nodes[ZEL_CSCONFDATA_ONJOIN_SETTINGS] = {};
    ZelUint focused = 0;
    Each(&t.byRouterId, [&](void *p) {
        const auto *e = static_cast<const ZelCsConfDataRouterInfo *>(p);
        CHECK(e->owner == &t);
        focused += e->byFocusIdNode != nullptr;
        CHECK((e->byFocusIdNode != nullptr) == (e->focusId.size != 0));
        for (ZelUint k = 0; k < ZEL_CSCONFDATA_ONJOIN_SETTINGS; ++k) {
            const ZelCsConfDataOnJoinState *s = ZelCsConfDataRouterInfoGetOnJoin(e, k);
            // The start time is derived, not independent: with time 100 and age 30, since must be
            // 70.
            CHECK(s->age >= 0 && s->since == s->time - s->age);
            // A DC indication has no heap node and every other indication has one, separately for
            // each setting.
            CHECK((s->indication == ZEL_CSCONFDATA_ONJOIN_DC) == (e->heapNodes[k] == nullptr));
            if (e->heapNodes[k] != nullptr) {
                ++nodes[k];
                // A node stores its own position, so a move within the heap that forgot to update
                // index shows here.
                CHECK(t.heaps[k].begin[e->heapNodes[k]->index] == e->heapNodes[k]);
                // The key repeats since. If since changed without the node being rekeyed, the heap
                // would be ordered by an old time.
                CHECK(e->heapNodes[k]->entry == e && e->heapNodes[k]->key == s->since);
            }
        }
    });
    CHECK(focused == Size(&t.byFocusId));
    for (ZelUint k = 0; k < ZEL_CSCONFDATA_ONJOIN_SETTINGS; ++k) {
        const ZelCsConfDataOnJoinHeap &h = t.heaps[k];
        const std::size_t n = std::size_t(h.end - h.begin);
        CHECK(n == nodes[k]);
        // The parent of i is (i - 1) / 2, so 5 is checked against 2. Starting at 1 skips the root,
        // and heaps of none or one pass untested. Equal keys are allowed; the latest since stands
        // at the front.
        for (std::size_t i = 1; i < n; ++i) CHECK(h.begin[(i - 1) / 2]->key >= h.begin[i]->key);
    }
}

// Each entry must be in the endpoint index and in exactly one of two others: by focus id when it
// has one, by participant URI when it has none. The size comparisons then rule out index records
// that no entry accounts for.
void CheckParticipants(const ZelCsConfDataParticipantTable &t)
{
    ZelUint direct = 0, indirect = 0;
    Each(&t.byAltId, [&](void *p) {
        const auto *e = static_cast<const ZelCsConfDataParticipantInfo *>(p);
        CHECK(e->owner == &t && e->byEndpointIdNode != nullptr);
        CHECK((e->byFocusIdNode != nullptr) == (e->focusId.size != 0));
        CHECK((e->byParticipantUriNode != nullptr) == (e->focusId.size == 0));
        direct += e->byParticipantUriNode != nullptr;
        indirect += e->byFocusIdNode != nullptr;
    });
    CHECK(Size(&t.byEndpointId) == Size(&t.byAltId));
    CHECK(direct == Size(&t.byParticipantUri) && indirect == Size(&t.byFocusId));
}

// Shared by recorders and cameras. The two output counters are added to, not set, so the caller
// must zero them first.
template <class Table, class Info>
void CheckDevices(const Table &t, ZelInt32 *recording, ZelInt32 *webcasting)
{
    ZelUint byUri = 0, byFocus = 0;
    Each(&t.byKey, [&](void *p) {
        const auto *e = static_cast<const Info *>(p);
        CHECK(e->owner == &t);
        // Comparing the two tests with != demands exactly one of the nodes: both present fails,
        // and so does neither.
        CHECK((e->byFocusIdNode != nullptr) != (e->byParticipantUriNode != nullptr));
        byUri += e->byParticipantUriNode != nullptr;
        byFocus += e->byFocusIdNode != nullptr;
        // Decided at compile time: an Info type without statusFlags skips the counting. Each flag
        // adds 0 or 1, so an entry with both flags set counts once in each total.
        if constexpr (requires { e->statusFlags; }) {
            *recording += (e->statusFlags & ZEL_CSCONFDATARECORDERSTATUS_Recording) != 0;
            *webcasting += (e->statusFlags & ZEL_CSCONFDATARECORDERSTATUS_WebCasting) != 0;
        }
    });
    CHECK(byUri == Size(&t.byParticipantUri) && byFocus == Size(&t.byFocusId));
}

void CheckTables(const ZelCsConfDataTables &tables)
{
    CheckRouters(tables.router.table);
    CheckParticipants(tables.participant.table);
    ZelInt32 recording = 0, webcasting = 0;
    CheckDevices<ZelCsConfDataRecorderTable, ZelCsConfDataRecorderInfo>(tables.recorder.table, &recording, &webcasting);
    // Compared before the camera call, which is handed the same two variables and whose additions,
    // if any, are not looked at.
    CHECK(recording == tables.recorder.recordingCount && webcasting == tables.recorder.webcastingCount);
    CheckDevices<ZelCsConfDataCameraTable, ZelCsConfDataCameraInfo>(tables.camera.table, &recording, &webcasting);
}

// The total size of the four primary maps. It notices entries gained or lost, not an entry whose
// contents changed.
ZelUint Entries(const ZelCsConfDataTables &t)
{
    return Size(&t.router.table.byRouterId) + Size(&t.participant.table.byAltId) + Size(&t.recorder.table.byKey) +
           Size(&t.camera.table.byKey);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Set up with the first input rather than at load: the fuzz program holds every target.
    static const bool kInitialized = Initialize();
    CHECK(kInitialized);
    ZelCsConfDataTables tables;
    CHECK(ZelCsConfDataTablesConstruct(&tables) != nullptr);
    ZelString focus;
    ZelStringConstructCStr(&focus, "focus", ZelFuzzHeap());
    const char *text = reinterpret_cast<const char *>(data);
    for (std::size_t at = 0; at < size;) {
        // The input need not end in a zero byte, so the search is bounded by what is left. Five
        // bytes "ab", zero, zero, "c" give documents of length 2, 0 and 1.
        const std::size_t length = strnlen(text + at, size - at);
        // The deciding byte stays part of the document. One that starts with '<' (60, even) goes
        // without a focus identifier, while one that starts with a tab (9) carries it.
        const bool withFocus = length > 0 && (data[at] & 1) != 0 && data[at] != '<';
        const ZelUint before = gReports, held = Entries(tables);
        ZelCsConfDataParserMessage *m = ZelCsConfDataDecodeFromXml(text + at, length);
        if (m == nullptr) {
            CHECK(length == 0 || gReports > before);
            CHECK(Entries(tables) == held);
        } else {
            // Only type 2 is applied to the tables; other types are just decoded and released.
            // Once applied, the call must succeed, so a refused document ends the run.
            if (ZelCsConfDataMessageGetType(m) == 2) {
                ZelCsConfDataParserMessage result;
                CHECK(ZelCsConfDataMessageConstruct(&result, 0, 2) != nullptr);
                ZelBool changed = false;
                CHECK(ZelCsConfDataRecvdNotify(&tables, m, withFocus ? &focus : nullptr, nullptr, &result, &changed));
                ZelCsConfDataParserMessageDestruct(&result);
            }
            // Released before the tables are checked, so an entry still pointing into the message
            // would be read after its release, where a memory checker can see it.
            ZelCsConfDataParserMessageDestroy(m);
        }
        CheckTables(tables);
        // Steps over the document and its zero byte. After a last document without one, at ends
        // one past size, which the loop test also accepts as the end.
        at += length + 1;
    }
    ZelStringDestruct(&focus);
    ZelCsConfDataTablesDestruct(&tables);
    return 0;
}
