/*
 * Keeps tagged, reference-counted buffers in a generated hash map, and starts and stops the
 * modules the payload layer stands on. Storing, copying and assigning an entry take a further
 * reference on its buffer, and erasing or destroying the entry gives that reference back.
 * Insertion and assignment look a tag up first, so a tag has at most one entry. The module half
 * runs one table of initialise and uninitialise functions under a shared counter; one of its
 * entries fills the global log category indices.
 */
#include "MediaPayload/ZelMediaPayload.h"

#include "MediaPayload/ZelMediaConnectionModule.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Rtp/ZelRtpModule.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelUnorderedImpl.h"
#include "Utils/ZelUtils.h"

namespace {

// A stored description shares its buffer; its bit position starts at 0.
struct DescriptionTraits {
    using Type = ZelMediaDescription;
    // Expects a slot that holds no buffer yet, because the copy overwrites data without releasing
    // what was there; Assign is the variant for a live entry. True is the only result, as taking a
    // reference allocates nothing.
    static bool Copy(ZelMediaDescription *slot, const ZelMediaDescription *src)
    {
        slot->tag = src->tag;
        ZelDataBufferConstructCopy(&slot->data, &src->data);
        return true;
    }
    // Releases the entry's former buffer through ZelMediaDescriptionAssign, so the node can be
    // reused for new contents.
    static bool Assign(ZelMediaDescription *x, const ZelMediaDescription *src)
    {
        ZelMediaDescriptionAssign(x, src);
        return true;
    }
    static void Destroy(ZelMediaDescription *x) { ZelDataBufferDestruct(&x->data); }
};

} // namespace

ZEL_UNORDERED_DEFINE(ZelMediaFormatKey, ZelMediaDescription, ::zel::PlainTraits<ZelMediaFormatKey>, DescriptionTraits,
                     "MediaPayload/ZelMediaPayload")

namespace {

using Iterator = ZelUnorderedIterator_ZelMediaFormatKey__ZelMediaDescription;

ZelPair_ZelMediaFormatKey__ZelMediaDescription *PairOf(const Iterator &it)
{
    return ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionIteratorContentOf(&it);
}

// The end is fetched anew on each call, so a loop that erases entries never compares with an end
// taken before the erase. The iterator must belong to x.
bool IsEnd(const ZelMediaPayload *x, const Iterator &it)
{
    const Iterator end = ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionEnd(x);
    return ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionIteratorEqual(&it, &end);
}

ZelBool NothingToDo(void) { return true; }

// Listed from the lowest layer up: a module may rely on the entries above it, so RTP is running
// when the categories are registered and connection state goes down before RTP and the transports.
// An entry with a null second function has no undo step of its own.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelRtpInitialize, ZelRtpUninitialize},
    {ZelMediaPayloadLogCategoriesInitialize, nullptr},
    {ZelMediaConnectionModuleInitialize, ZelMediaConnectionModuleUninitialize},
    {NothingToDo, nullptr},
};
// Initialise and uninitialise must both run this same array with the same counter, or the steps
// taken down would not match those brought up.
constexpr auto kRun = zel::inittable::Probed<kTable>();

// Counts nested starts: a second initialise does not run the entries again, and the module stays
// up until the matching last uninitialise.
ZelInt gInitCount = 0;

} // namespace

extern "C" {

ZelInt zelMediaPayloadLogCategory = -1;
ZelInt zelMediaConnectionLogCategory = -1;
ZelInt zelDelayDiffTrackerLogCategory = -1;
ZelInt zelAbaLogCategory = -1;
ZelInt zelAbaAlgorithmLogCategory = -1;
ZelInt zelTfrcLossLogCategory = -1;
ZelInt zelRedRtpLogCategory = -1;
ZelInt zelEnergyRankerLogCategory = -1;
ZelInt zelFecLogCategory = -1;

ZelUint ZelMediaFormatKeyHash(const ZelMediaFormatKey *key)
{
    const ZelUint k = *key;
    // The weights make the order of characters count: "#SSG" gives 35 + 166 + 249 + 284 = 734,
    // while "#SGS" gives 35 + 166 + 213 + 332 = 746. The sum is at most 10 * 255 = 2550, so it
    // cannot overflow.
    return (k & 0xFF) + 2 * ((k >> 8) & 0xFF) + 3 * ((k >> 16) & 0xFF) + 4 * (k >> 24);
}

ZelMediaPayload *ZelMediaPayloadConstruct(ZelMediaPayload *x, ZelAllocator *allocator)
{
    return ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionConstruct(x, ZelMediaFormatKeyHash, 2, allocator,
                                                                         allocator);
}

ZelMediaPayload *ZelMediaPayloadConstructCopy(ZelMediaPayload *x, const ZelMediaPayload *other)
{
    return ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionConstructCopy(x, other, nullptr, nullptr);
}

// Works in two passes. With x holding #SSQ and #ENG and other holding #PKT and #ENG, the first
// pass erases #SSQ; the second reassigns #ENG in its node and inserts #PKT.
ZelMediaPayload *ZelMediaPayloadAssign(ZelMediaPayload *x, const ZelMediaPayload *other)
{
    if (x == other) return x;
    // Entries of tags that other lacks go first, so that growth never counts them.
    for (Iterator it = ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionBegin(x); !IsEnd(x, it);) {
        // Erase returns the following position, so the iterator is advanced by hand only when the
        // entry stays; stepping from an erased node would be invalid.
        if (ZelMediaPayloadGetEntry(other, PairOf(it)->first) == nullptr)
            it = ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionErase(x, it);
        else
            it = ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionIteratorNext(&it);
    }
    for (Iterator it = ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionBegin(other); !IsEnd(other, it);
         it = ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionIteratorNext(&it)) {
        const ZelPair_ZelMediaFormatKey__ZelMediaDescription *pair = PairOf(it);
        ZelMediaDescription *mine = ZelMediaPayloadGetEntry(x, pair->first);
        if (mine != nullptr) {
            ZelMediaDescriptionAssign(mine, &pair->second);
        } else if (!ZelMediaPayloadSetEntry(x, pair->first, &pair->second)) {
            // The tag was just found absent, so a refusal here means memory ran out. Entries
            // already taken over stay in x for its destructor.
            return nullptr;
        }
    }
    return x;
}

void ZelMediaPayloadDestruct(ZelMediaPayload *x) { ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionDestruct(x); }

void ZelMediaPayloadClear(ZelMediaPayload *x) { ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionClear(x); }

// The map is const but the result is writable and points into the stored node, so changes made
// through it are changes to the map's entry.
ZelMediaDescription *ZelMediaPayloadGetEntry(const ZelMediaPayload *x, ZelMediaFormatKey tag)
{
    if (x == nullptr) return nullptr;
    const Iterator it = ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionFind(x, &tag);
    return IsEnd(x, it) ? nullptr : &PairOf(it)->second;
}

ZelBool ZelMediaPayloadSetEntry(ZelMediaPayload *x, ZelMediaFormatKey tag, const ZelMediaDescription *description)
{
    if (ZelMediaPayloadGetEntry(x, tag) != nullptr) return false;
    ZelPair_ZelMediaFormatKey__ZelMediaDescription pair;
    pair.first = tag;
    pair.second.tag = tag;
    // A plain struct copy that borrows the caller's buffer without counting it. The insert takes
    // the map's own reference when it copies the pair, so pair must not be destructed here. The
    // tag argument also wins over description->tag, keeping key and stored tag equal.
    pair.second.data = description->data;
    const ZelUnorderedInsertResult_ZelMediaFormatKey__ZelMediaDescription r =
        ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionInsert(x, &pair);
    return r.inserted;
}

ZelBool ZelMediaPayloadRemoveEntry(ZelMediaPayload *x, ZelMediaFormatKey tag)
{
    const Iterator it = ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionFind(x, &tag);
    if (IsEnd(x, it)) return false;
    // Drops the map's reference only; the bytes live on while another description or payload
    // shares them.
    ZelUnordered_ZelMediaFormatKey__ZelMediaDescriptionErase(x, it);
    return true;
}

ZelAllocator *ZelMediaPayloadGetAllocator(const ZelMediaPayload *x) { return x->list.allocator; }

ZelMediaDescription *ZelMediaDescriptionConstruct(ZelMediaDescription *x, ZelMediaFormatKey tag, ZelSizeT capacity,
                                                  ZelAllocator *allocator)
{
    if (ZelDataBufferConstruct(&x->data, capacity, allocator) == nullptr) return nullptr;
    // The length is raised to the full capacity because callers fill the bytes directly through
    // data.data, not through the buffer's write functions, which would advance it.
    x->data.length = static_cast<ZelUint>(capacity);
    x->tag = tag;
    return x;
}

ZelMediaDescription *ZelMediaDescriptionConstructFromDataBuffer(ZelMediaDescription *x, ZelMediaFormatKey tag,
                                                                const ZelDataBuffer *buffer)
{
    x->tag = tag;
    ZelDataBufferConstructCopy(&x->data, buffer);
    return x;
}

ZelMediaDescription *ZelMediaDescriptionAssign(ZelMediaDescription *x, const ZelMediaDescription *other)
{
    if (x == other) return x;
    x->tag = other->tag;
    // old takes over x's existing reference and is not an additional one. It is released after the
    // new reference is taken, so a buffer that both sides share never drops to zero in between.
    ZelDataBuffer old = x->data;
    ZelDataBufferConstructCopy(&x->data, &other->data);
    ZelDataBufferDestruct(&old);
    return x;
}

void ZelMediaDescriptionDestruct(ZelMediaDescription *x) { ZelDataBufferDestruct(&x->data); }

ZelBool ZelMediaPayloadLogCategoriesInitialize(void)
{
    // The module test expects consecutive indices in this order, with the same names and
    // descriptions, so a change here has to be made there too.
    const struct {
        ZelInt *index;
        const char *name;
        const char *description;
    } categories[] = {
        {&zelMediaPayloadLogCategory, "ZelMediaPayload", "RTP Payload Formatting"},
        {&zelMediaConnectionLogCategory, "ZelMediaConnection", "Media Connection Management"},
        {&zelDelayDiffTrackerLogCategory, "ZelDelayDiffTracker", "Delay Difference Calculation"},
        {&zelAbaLogCategory, "ZelAba", "Automatic Bandwidth Adjustment Framework"},
        {&zelAbaAlgorithmLogCategory, "ZelAbaAlgorithm", "Automatic Bandwidth Adjustment Algorithm"},
        {&zelTfrcLossLogCategory, "ZelTfrcLoss", "TCP-Friendly Rate Control Loss Event Rate Calculation"},
        {&zelRedRtpLogCategory, "ZelRedRtp", "RED Rtp logging"},
        {&zelEnergyRankerLogCategory, "ZelEnergyRanker", "Energy Ranker logging"},
        {&zelFecLogCategory, "ZelFec", "Forward Error Correction"},
    };
    bool ok = true;
    // The loop goes on after a refusal, so each index is written, with -1 for a category that was
    // refused; one refusal is enough to make the whole step fail.
    for (const auto &c : categories) {
        *c.index = ZelLogRegisterCategory(c.name, c.description);
        ok = ok && *c.index != -1;
    }
    return ok;
}

ZelBool ZelMediaPayloadInitialize(void)
{
    return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount);
}

void ZelMediaPayloadUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

} // extern "C"
