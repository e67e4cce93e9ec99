/*
 * Builds, copies and compares descriptions of media sources, their remote controls and their show
 * parameters, and converts them to and from generated protocol values. A source owns its strings,
 * a property list, a list of SSRC maps and a remote control, whose parameters sit in a balanced
 * tree ordered by id. The SSRC and connection id accessors work on the first map, so a source
 * needs at least one. The conversions build temporaries, hand them over and destroy them, and undo
 * their partial result on failure. Module start-up and shutdown run one table of initialisers
 * against a shared count.
 */
#include "Signaling/ZelSource.h"

#include <cstdio>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelOs.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelBalancedTree.h"
#include "Utils/ZelMisc.h"
#include "Utils/ZelUtils.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kFile = "Signaling/ZelSource";
// The name FirstMap reports in its assertion; the vector definitions take kFile instead.
constexpr const char *kInlineFile = "Signaling/ZelSourceInline";

using ParameterNode = ZelRemoteControlParameterNode;

// ---- remote-control parameters and their map ----

ZelRemoteControlParameter *ParameterConstruct(ZelRemoteControlParameter *p, const char *id, ZelUint idLength,
                                              const char *mode, ZelUint modeLength, ZelAllocator *allocator)
{
    // Either both strings exist at the end or neither does. A caller that gets null therefore just
    // gives back the raw node memory and must not call ParameterDestruct on it.
    if (ZelStringConstructCStrLen(&p->id, id, idLength, allocator) == nullptr) return nullptr;
    if (ZelStringConstructCStrLen(&p->mode, mode, modeLength, allocator) == nullptr) {
        ZelStringDestruct(&p->id);
        return nullptr;
    }
    // Starts without a range. The callers that have one, MapInsert and the clone step of
    // MapConstructCopy, write these three fields after this returns.
    p->hasRange = false;
    p->min = 0;
    p->max = 0;
    p->allocator = allocator;
    return p;
}

void ParameterDestruct(ZelRemoteControlParameter *p)
{
    ZelStringDestruct(&p->id);
    ZelStringDestruct(&p->mode);
}

// Takes a node that is fully constructed and already out of use by the tree. The allocator and
// size must match the allocation in MapInsert or MapConstructCopy, so all nodes of a map come from
// that map's allocator.
void ParameterNodeFree(ParameterNode *n, ZelAllocator *allocator)
{
    ParameterDestruct(&n->value);
    ZelAllocatorDeallocate(allocator, n, sizeof(ParameterNode));
}

void MapConstruct(ZelRemoteControlParameterMap *map, ZelAllocator *allocator)
{
    map->root = nullptr;
    map->count = 0;
    map->allocator = allocator;
}

// Leaves an empty map that still knows its allocator, so destroying it twice or inserting into it
// again works.
void MapDestruct(ZelRemoteControlParameterMap *map)
{
    ZelAllocator *allocator = map->allocator;
    zel::tree::Destroy(map->root, [allocator](ParameterNode *n) { ParameterNodeFree(n, allocator); });
    map->root = nullptr;
    map->count = 0;
}

// A copy of the other's tree node by node, of the same shape and heights, on `allocator`.
bool MapConstructCopy(ZelRemoteControlParameterMap *map, const ZelRemoteControlParameterMap *other,
                      ZelAllocator *allocator)
{
    // The target is made empty before the copy starts, so its previous contents are not freed
    // here: the caller passes raw storage or a map it has already destroyed.
    MapConstruct(map, allocator);
    // Clones the payload of one node. The tree's own link fields are not written here; they are
    // left to the tree copy, which receives this function along with the one that frees a node.
    auto clone = [allocator](const ParameterNode *src) -> ParameterNode * {
        auto *n = static_cast<ParameterNode *>(ZelAllocatorAllocate(allocator, sizeof(ParameterNode)));
        if (n == nullptr) return nullptr;
        const ZelRemoteControlParameter &v = src->value;
        if (ParameterConstruct(&n->value, ZelStringCStr(&v.id), ZelStringLength(&v.id), ZelStringCStr(&v.mode),
                               ZelStringLength(&v.mode), allocator) == nullptr) {
            ZelAllocatorDeallocate(allocator, n, sizeof(ParameterNode));
            return nullptr;
        }
        n->value.hasRange = v.hasRange;
        n->value.min = v.min;
        n->value.max = v.max;
        return n;
    };
    if (!zel::tree::Copy(&map->root, other->root, clone, [allocator](ParameterNode *n) { ParameterNodeFree(n, allocator); })) return false;
    // The tree does not carry its size, so the count is taken over separately, and just when the
    // whole copy has succeeded.
    map->count = other->count;
    return true;
}

// Adds a parameter unless its id is already there. True means that the id is in the map
// afterwards, not that this call added it: with "zoom" present in mode A, inserting "zoom" in mode
// B returns true and mode A stays. False means that memory ran out, with the map unchanged.
bool MapInsert(ZelRemoteControlParameterMap *map, const char *id, ZelUint idLength, const char *mode,
               ZelUint modeLength, bool hasRange, ZelFloat64 min, ZelFloat64 max)
{
    const auto place = zel::tree::Locate(&map->root, [id, idLength](const ParameterNode *n) {
        // ZelStringCompare over the key: bytes over the shorter length, then the shorter first.
        const ZelString &key = n->value.id;
        // Gives the sign of the new id against the node's key. For "zo" against "zoom" the first
        // two bytes are equal, so the lengths decide and the result is -1; "zoom" against "pan" is
        // settled by the first byte. The zero check keeps memcmp away from empty keys.
        const ZelUint shorter = idLength < key.size ? idLength : key.size;
        const int c = shorter != 0 ? memcmp(id, ZelStringCStr(&key), shorter) : 0;
        if (c != 0) return c;
        return idLength < key.size ? -1 : (idLength > key.size ? 1 : 0);
    });
    if (place.node != nullptr) return true; // the earlier parameter stays
    auto *n = static_cast<ParameterNode *>(ZelAllocatorAllocate(map->allocator, sizeof(ParameterNode)));
    if (n == nullptr) return false;
    if (ParameterConstruct(&n->value, id, idLength, mode, modeLength, map->allocator) == nullptr) {
        ZelAllocatorDeallocate(map->allocator, n, sizeof(ParameterNode));
        return false;
    }
    n->value.hasRange = hasRange;
    // Without a range the passed limits are ignored and zeros stored, so callers may hand over
    // whatever they hold, as ZelRemoteControlConstructFromProtocol does.
    n->value.min = hasRange ? min : 0;
    n->value.max = hasRange ? max : 0;
    // Linking comes after each step that can fail. Until here the tree has not been touched, which
    // keeps the place found above usable and lets the error paths free the node alone.
    zel::tree::Link(place, n);
    ++map->count;
    return true;
}

// ---- SSRC maps and sources in vectors ----

struct SourceTraits {
    using Type = ZelSource;
    // Adapts the source functions to what the vector template expects, turning their pointer
    // results into success flags. Copy fills a raw slot, while Assign overwrites a source that
    // already exists; swapping them would leak or read unconstructed members.
    static bool Copy(ZelSource *slot, const ZelSource *src) { return ZelSourceConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelSource *x, const ZelSource *src) { return ZelSourceAssign(x, src) != nullptr; }
    static void Destroy(ZelSource *x) { ZelSourceDestruct(x); }
};

// Gives the map that stands for the source as a whole. The list must not be empty:
// ZelSourceConstruct puts one map in, and ZelSourceConstructFromProtocol replaces it just with a
// list that has entries. The caller's name is passed along so that the assertion reports the
// accessor and not this helper.
const ZelSsrcMap *FirstMap(const ZelSource *source, const char *function)
{
    if (ZelVector_ZelSsrcMapEmpty(&source->ssrcMaps)) ZEL_ASSERT_TEXT(false, "ZEL_FALSE", function, kInlineFile);
    return source->ssrcMaps.begin;
}

// Handed by address to both the initialise and the uninitialise call below, so the two must keep
// working on this same variable.
ZelInt gSignalingInitCount = 0;

// This module has nothing of its own to set up, so its row in the table succeeds without doing
// anything.
ZelBool SignalingCoreInitialize() { return true; }
void SignalingCoreUninitialize() {}

// Pairs each initialiser with its undo function. The modules this code builds on stand ahead of
// its own row, so a new dependency belongs before the last entry.
const ZelInitTableEntry kSignalingTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {SignalingCoreInitialize, SignalingCoreUninitialize},
};

// Reading generated values: every constructed handle holds its record.
const ZelProtocolSourceAttrsImpl *Attrs(const ZelProtocolSource *x)
{
    return ZelProtocolSourceAttrsGetImpl_(&ZelProtocolSourceGetImpl_(x)->attributes);
}
// Same two steps as Attrs, from the source handle to its record and from there to the nested one,
// but for the child elements. The result points into the value and lives no longer than it does.
const ZelProtocolSourceS0Impl *Content(const ZelProtocolSource *x)
{
    return ZelProtocolSourceS0GetImpl_(&ZelProtocolSourceGetImpl_(x)->content);
}

// Builds the maps of the source's ssrcMap elements. A map without any ssrc is skipped; a lone
// value is the primary SSRC. A connId that does not fit 16 bits leaves the connection unknown.
bool MapsFromProtocol(const ZelVector_ZelProtocolSsrcMap *elements, ZelVector_ZelSsrcMap *out)
{
    // Appends to out and does not clear it. After a failure out may hold the maps made so far, and
    // destroying it stays with the caller.
    for (const ZelProtocolSsrcMap *e = elements->begin; e != elements->end; ++e) {
        const ZelProtocolSsrcMapImpl *impl = ZelProtocolSsrcMapGetImpl_(e);
        const ZelProtocolSsrcMapS0Impl *content = ZelProtocolSsrcMapS0GetImpl_(&impl->content);
        const ZelProtocolSsrcMapAttrsImpl *attrs = ZelProtocolSsrcMapAttrsGetImpl_(&impl->attributes);
        const ZelSizeT n = ZelVector_ZelUintSize(&content->ssrc);
        if (n == 0) continue;
        ZelSsrcMap map{};
        // For the values 100 and 200 with connId 70000 this gives primary 100 and secondary 200,
        // and since 70000 is above 65535 the connection id is marked absent and stored as 0.
        // Values from the third on are not used.
        map.primarySsrc = content->ssrc.begin[0];
        map.hasSecondarySsrc = n >= 2;
        map.secondarySsrc = n >= 2 ? content->ssrc.begin[1] : 0;
        map.hasConnectionId = attrs->connId <= 0xFFFFu;
        map.connectionId = map.hasConnectionId ? static_cast<ZelUint16>(attrs->connId) : 0;
        if (!ZelVector_ZelSsrcMapPushBack(out, &map)) return false;
    }
    return true;
}

} // namespace

// SSRC maps are plain numbers and flags, so their vector needs no traits. Sources own strings,
// lists and a tree, so theirs goes through SourceTraits to copy and destroy them properly.
ZEL_VECTOR_DEFINE_PLAIN(ZelSsrcMap, kFile)
ZEL_VECTOR_DEFINE(ZelSource, SourceTraits, kFile)

extern "C" {

// ---- sources ----

ZelSource *ZelSourceConstruct(ZelSource *source, ZelSourceType type, const ZelString *id, ZelAllocator *allocator)
{
    // The text id is the one string the caller supplies; name and signal start out empty. The id
    // is copied onto the given allocator, so the caller keeps and destroys its own string.
    if (ZelStringConstructCStrLen(&source->id, ZelStringCStr(id), ZelStringLength(id), allocator) == nullptr) return nullptr;
    ZelStringConstructDefault(&source->name, allocator);
    ZelStringConstructDefault(&source->signal, allocator);
    source->type = type;
    // The remote control is constructed with an empty id, which means that the source has none:
    // ZelProtocolSourceConstructFromGeneric writes a control just when its id has a length.
    ZelString empty;
    ZelStringConstructDefault(&empty, allocator);
    ZelRemoteControlConstruct(&source->remoteControl, &empty, allocator);
    ZelStringDestruct(&empty);
    ZelVector_ZelPropertyConstruct(&source->properties, allocator);
    ZelVector_ZelSsrcMapConstruct(&source->ssrcMaps, allocator);
    // One zeroed map is added from the start so that the accessors based on FirstMap work at once.
    // It reads as primary SSRC 0, with neither a secondary SSRC nor a connection id.
    const ZelSsrcMap zero{};
    if (!ZelVector_ZelSsrcMapReserve(&source->ssrcMaps, 2) || !ZelVector_ZelSsrcMapPushBack(&source->ssrcMaps, &zero)) {
        // The destructor can run here although dynamic and allocator are not set yet, because it
        // reads neither of them.
        ZelSourceDestruct(source);
        return nullptr;
    }
    source->dynamic = true;
    source->allocator = allocator;
    return source;
}

// Copies member by member into raw storage, on the allocators of the other source. The labels undo
// the finished steps in reverse, each falling through to the next: if the remote control fails,
// signal, name and id are destroyed in that order. A new owning member needs its own step and its
// own label in the matching position.
ZelSource *ZelSourceConstructCopy(ZelSource *source, const ZelSource *other)
{
    if (ZelStringConstructCopy(&source->id, &other->id) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&source->name, &other->name) == nullptr) goto failId;
    if (ZelStringConstructCopy(&source->signal, &other->signal) == nullptr) goto failName;
    if (ZelRemoteControlConstructCopy(&source->remoteControl, &other->remoteControl) == nullptr) goto failSignal;
    if (ZelVector_ZelPropertyConstructCopy(&source->properties, &other->properties) == nullptr) goto failControl;
    if (ZelVector_ZelSsrcMapConstructCopy(&source->ssrcMaps, &other->ssrcMaps) == nullptr) goto failProperties;
    // The plain fields cannot fail, so they follow the last step that can.
    source->type = other->type;
    source->dynamic = other->dynamic;
    source->allocator = other->allocator;
    return source;
failProperties:
    ZelVector_ZelPropertyDestruct(&source->properties);
failControl:
    ZelRemoteControlDestruct(&source->remoteControl);
failSignal:
    ZelStringDestruct(&source->signal);
failName:
    ZelStringDestruct(&source->name);
failId:
    ZelStringDestruct(&source->id);
    return nullptr;
}

// Destroys the owning members and nothing else. The memory of the source itself belongs to the
// caller, since sources also live on the stack and inside vectors.
void ZelSourceDestruct(ZelSource *source)
{
    ZelStringDestruct(&source->id);
    ZelStringDestruct(&source->name);
    ZelStringDestruct(&source->signal);
    ZelRemoteControlDestruct(&source->remoteControl);
    ZelVector_ZelPropertyDestruct(&source->properties);
    ZelVector_ZelSsrcMapDestruct(&source->ssrcMaps);
}

// Replaces the contents of an existing source, which keeps its own allocator. Members are replaced
// one after another, so a null result can leave the earlier ones with new values and the later
// ones with the old; the source can still be destroyed or assigned again.
ZelSource *ZelSourceAssign(ZelSource *source, const ZelSource *other)
{
    if (source == other) return source;
    if (ZelStringAssign(&source->id, &other->id) == nullptr) return nullptr;
    if (ZelStringAssign(&source->name, &other->name) == nullptr) return nullptr;
    if (ZelStringAssign(&source->signal, &other->signal) == nullptr) return nullptr;
    if (ZelRemoteControlAssign(&source->remoteControl, &other->remoteControl) == nullptr) return nullptr;
    if (ZelVector_ZelPropertyAssign(&source->properties, &other->properties) == nullptr) return nullptr;
    if (ZelVector_ZelSsrcMapAssign(&source->ssrcMaps, &other->ssrcMaps) == nullptr) return nullptr;
    source->type = other->type;
    source->dynamic = other->dynamic;
    return source;
}

// Names are unique as long as properties are added through here: a known name gets its value
// replaced in place, which keeps its position, and an unknown one is appended. The search is
// linear and stops at the first match.
ZelBool ZelSourceSetProperty(ZelSource *source, const ZelProperty *property)
{
    for (ZelProperty *p = source->properties.begin; p != source->properties.end; ++p) {
        if (ZelStringEqual(&p->name, &property->name)) return ZelStringAssign(&p->value, &property->value) != nullptr;
    }
    ZelProperty copy;
    if (ZelPropertyConstructCStr(&copy, ZelStringCStr(&property->name), ZelStringCStr(&property->value),
                                 source->allocator) == nullptr) {
        return false;
    }
    // The vector keeps a copy of its own, so the local property is destroyed whether or not the
    // push succeeded.
    const bool ok = ZelVector_ZelPropertyPushBack(&source->properties, &copy);
    ZelPropertyDestruct(&copy);
    return ok;
}

// Looks at the first map alone; further maps of the source are reached through ssrcMaps.
ZelUint32 ZelSourceGetPrimarySsrc(const ZelSource *source)
{
    return FirstMap(source, "ZelSourceGetPrimarySsrc")->primarySsrc;
}

ZelBool ZelSourceHasSecondarySsrc(const ZelSource *source)
{
    return FirstMap(source, "ZelSourceHasSecondarySsrc")->hasSecondarySsrc;
}

// Returns the stored number even when no secondary SSRC is set, which is 0 on a new source. Ask
// ZelSourceHasSecondarySsrc to tell an absent one from a real 0.
ZelUint32 ZelSourceGetSecondarySsrc(const ZelSource *source)
{
    return FirstMap(source, "ZelSourceGetSecondarySsrc")->secondarySsrc;
}

void ZelSourceSetSecondarySsrc(ZelSource *source, ZelUint32 ssrc)
{
    // Casting const away is fine here because the source itself came in as non-const; FirstMap is
    // const just so that the getters can share it.
    auto *map = const_cast<ZelSsrcMap *>(FirstMap(source, "ZelSourceSetSecondarySsrc"));
    map->secondarySsrc = ssrc;
    // The number and its flag are written together, so even 0 counts as present once it has been
    // set.
    map->hasSecondarySsrc = true;
}

// Affects the first map alone. The id is already 16 bits wide here, so the range check of
// MapsFromProtocol is not needed.
void ZelSourceSetConnectionId(ZelSource *source, ZelUint16 id)
{
    auto *map = const_cast<ZelSsrcMap *>(FirstMap(source, "ZelSourceSetConnectionId"));
    map->connectionId = id;
    map->hasConnectionId = true;
}

// ---- remote controls ----

ZelRemoteControl *ZelRemoteControlConstruct(ZelRemoteControl *control, const ZelString *id, ZelAllocator *allocator)
{
    // The id is the one step that can fail, and it comes first, so a null result leaves nothing to
    // destroy. The empty map allocates nothing until a parameter is added.
    if (ZelStringConstructCStrLen(&control->id, ZelStringCStr(id), ZelStringLength(id), allocator) == nullptr) return nullptr;
    MapConstruct(&control->parameters, allocator);
    control->allocator = allocator;
    return control;
}

// Copies onto the other control's allocator, for the parameter nodes as well, so the map and the
// control agree on where memory comes from. If the tree copy fails, the id made before it is taken
// back.
ZelRemoteControl *ZelRemoteControlConstructCopy(ZelRemoteControl *control, const ZelRemoteControl *other)
{
    if (ZelStringConstructCopy(&control->id, &other->id) == nullptr) return nullptr;
    if (!MapConstructCopy(&control->parameters, &other->parameters, other->allocator)) {
        ZelStringDestruct(&control->id);
        return nullptr;
    }
    control->allocator = other->allocator;
    return control;
}

void ZelRemoteControlDestruct(ZelRemoteControl *control)
{
    MapDestruct(&control->parameters);
    ZelStringDestruct(&control->id);
}

ZelRemoteControl *ZelRemoteControlAssign(ZelRemoteControl *control, const ZelRemoteControl *other)
{
    // Without this check the copy would still be made and swapped in for nothing.
    if (control == other) return control;
    // The copy is made first: a failure leaves the control as it was.
    ZelRemoteControlParameterMap copy;
    // Uses the allocator of the target and not that of the other control, because the target's map
    // will later free these nodes with the allocator stored beside them.
    if (!MapConstructCopy(&copy, &other->parameters, control->allocator)) return nullptr;
    if (ZelStringAssign(&control->id, &other->id) == nullptr) {
        MapDestruct(&copy);
        return nullptr;
    }
    // The old nodes are freed just after both steps that can fail have succeeded. The struct copy
    // on the next line then takes over the new root, count and allocator, so the local map must
    // not be destroyed any more.
    MapDestruct(&control->parameters);
    control->parameters = copy;
    // The nodes' back links point at the map's root field: the copy moved, so relink the root.
    if (control->parameters.root != nullptr) control->parameters.root->link = &control->parameters.root;
    return control;
}

// Adds a parameter without a range. As MapInsert does, it returns true for an id that is already
// present and leaves that parameter's mode and range alone.
ZelBool ZelRemoteControlAddParameter(ZelRemoteControl *control, const ZelString *id, const ZelString *mode)
{
    return MapInsert(&control->parameters, ZelStringCStr(id), ZelStringLength(id), ZelStringCStr(mode),
                     ZelStringLength(mode), false, 0, 0);
}

// Both strings must be terminated and not null, since their lengths are measured here.
ZelBool ZelRemoteControlAddParameterCStr(ZelRemoteControl *control, const char *id, const char *mode)
{
    return MapInsert(&control->parameters, id, static_cast<ZelUint>(strlen(id)), mode, static_cast<ZelUint>(strlen(mode)),
                     false, 0, 0);
}

// The limits are stored as given: min is not compared with max. For an id that already exists the
// new range is ignored, so a range cannot be added to a parameter afterwards through this call.
ZelBool ZelRemoteControlAddParameterWithRange(ZelRemoteControl *control, const ZelString *id, const ZelString *mode,
                                              ZelFloat64 min, ZelFloat64 max)
{
    return MapInsert(&control->parameters, ZelStringCStr(id), ZelStringLength(id), ZelStringCStr(mode),
                     ZelStringLength(mode), true, min, max);
}

ZelSizeT ZelRemoteControlGetParameterCount(const ZelRemoteControl *control)
{
    return control->parameters.count;
}

// Starts a walk over the parameters, which come in the order of their ids and not in the order
// they were added. Null means that there are none. The pointers refer to the tree's own nodes and
// end with the control or the next assignment to it.
const ZelRemoteControlParameter *ZelRemoteControlFirstParameter(const ZelRemoteControl *control)
{
    const ParameterNode *n = zel::tree::First(control->parameters.root);
    return n != nullptr ? &n->value : nullptr;
}

// Continues a walk from a parameter that lies in a map. A parameter constructed on its own must
// not be passed, because the cast would then read link fields that are not there.
const ZelRemoteControlParameter *ZelRemoteControlNextParameter(const ZelRemoteControlParameter *parameter)
{
    // The parameter is the first member of its node.
    const ParameterNode *n = zel::tree::Next(reinterpret_cast<ParameterNode *>(const_cast<ZelRemoteControlParameter *>(parameter)));
    return n != nullptr ? &n->value : nullptr;
}

const ZelRemoteControlParameter *ZelRemoteControlFindParameter(const ZelRemoteControl *control, const char *id)
{
    const ParameterNode *n = zel::tree::Find(control->parameters.root, [id](const ParameterNode *node) {
        // ZelStringCompareCStr compares the node's key with the id, while the search wants the id
        // against the key, the direction used in MapInsert. The minus sign turns it round; without
        // it the search would go down the wrong side of the tree.
        return -ZelStringCompareCStr(&node->value.id, id);
    });
    return n != nullptr ? &n->value : nullptr;
}

// ---- show parameters ----

ZelBool ZelSourceShowParametersEqual(const ZelSourceShowParameters *a, const ZelSourceShowParameters *b)
{
    // Both sides must name the same fields. A value set explicitly therefore differs from the same
    // value left absent, even where the numbers agree.
    if (a->presence != b->presence) return false;
    const ZelUint32 p = a->presence;
    // A field counts just when its presence bit is set. If Bandwidth is absent on both sides, 0
    // against 500000 does not make them differ. The two halves of a size share one bit and must
    // both match.
    auto same = [p](ZelUint32 bit, bool equal) { return (p & bit) == 0 || equal; };
    return same(ZEL_SHOWPARAMETERS_Preference, a->preference == b->preference) &&
           same(ZEL_SHOWPARAMETERS_WindowSize, a->windowWidth == b->windowWidth && a->windowHeight == b->windowHeight) &&
           same(ZEL_SHOWPARAMETERS_FramesPerSec, a->framesPerSec == b->framesPerSec) &&
           same(ZEL_SHOWPARAMETERS_PixelRate, a->pixelRate == b->pixelRate) &&
           same(ZEL_SHOWPARAMETERS_Bandwidth, a->bandwidth == b->bandwidth) &&
           same(ZEL_SHOWPARAMETERS_MinWindowSize,
                a->minWindowWidth == b->minWindowWidth && a->minWindowHeight == b->minWindowHeight) &&
           same(ZEL_SHOWPARAMETERS_MinFramesPerSec, a->minFramesPerSec == b->minFramesPerSec) &&
           same(ZEL_SHOWPARAMETERS_MinPixelRate, a->minPixelRate == b->minPixelRate) &&
           same(ZEL_SHOWPARAMETERS_MinBandwidth, a->minBandwidth == b->minBandwidth) &&
           same(ZEL_SHOWPARAMETERS_TemporalSpatialTradeoff, a->temporalSpatialTradeoff == b->temporalSpatialTradeoff) &&
           same(ZEL_SHOWPARAMETERS_ConnectionId, a->connectionId == b->connectionId);
}

// Fills the absent fields and leaves the given ones alone. Absent upper limits become the largest
// 32-bit value and absent minimums 0, so neither restricts anything. With just FramesPerSec
// present at 30, it stays 30, while bandwidth becomes 0xFFFFFFFF and minBandwidth 0.
void ZelSourceShowParametersSetDefaults(ZelSourceShowParameters *s)
{
    // The mask is read once, before any change, so each test sees what the caller had set.
    const ZelUint32 p = s->presence;
    if ((p & ZEL_SHOWPARAMETERS_Preference) == 0) s->preference = 7;
    if ((p & ZEL_SHOWPARAMETERS_WindowSize) == 0) s->windowWidth = s->windowHeight = 0xFFFFFFFFu;
    if ((p & ZEL_SHOWPARAMETERS_FramesPerSec) == 0) s->framesPerSec = 0xFFFFFFFFu;
    if ((p & ZEL_SHOWPARAMETERS_PixelRate) == 0) s->pixelRate = 0xFFFFFFFFu;
    if ((p & ZEL_SHOWPARAMETERS_Bandwidth) == 0) s->bandwidth = 0xFFFFFFFFu;
    if ((p & ZEL_SHOWPARAMETERS_MinWindowSize) == 0) s->minWindowWidth = s->minWindowHeight = 0;
    if ((p & ZEL_SHOWPARAMETERS_MinFramesPerSec) == 0) s->minFramesPerSec = 0;
    if ((p & ZEL_SHOWPARAMETERS_MinPixelRate) == 0) s->minPixelRate = 0;
    if ((p & ZEL_SHOWPARAMETERS_MinBandwidth) == 0) s->minBandwidth = 0;
    if ((p & ZEL_SHOWPARAMETERS_TemporalSpatialTradeoff) == 0) s->temporalSpatialTradeoff = 15;
    // Sets the low ten bits and keeps those already there. The connection id gets no default
    // above, so its field is left as the caller had it.
    s->presence = p | 0x3FFu;
}

// ---- conversions ----

ZelSource *ZelSourceConstructFromProtocol(ZelSource *source, const ZelProtocolSource *value, ZelAllocator *allocator)
{
    const ZelProtocolSourceAttrsImpl *attrs = Attrs(value);
    const ZelProtocolSourceS0Impl *content = Content(value);
    ZelSourceType type;
    // An unknown kind is refused before anything has been constructed, so this return has nothing
    // to undo.
    if (!ZelMediaSourceKindFromString(ZelStringCStr(&attrs->type), &type)) return nullptr;

    ZelString id;
    // The text id is preferred. Without one the numeric id is printed in decimal, so id 42 becomes
    // "42"; either way the local string is destroyed once the source has its copy.
    if ((attrs->presence[0] & 1u) != 0) { // idStr
        if (ZelStringConstructCStrLen(&id, ZelStringCStr(&attrs->idStr), ZelStringLength(&attrs->idStr), allocator) == nullptr)
            return nullptr;
    } else if (ZelStringConstructFormatted(&id, allocator, "%u", attrs->id) == nullptr) {
        return nullptr;
    }
    ZelSource *made = ZelSourceConstruct(source, type, &id, allocator);
    ZelStringDestruct(&id);
    if (made == nullptr) return nullptr;

    // The Has functions take these handles, while the values themselves are read through the
    // records attrs and content.
    const ZelProtocolSourceAttrs *a = &ZelProtocolSourceGetImpl_(value)->attributes;
    const ZelProtocolSourceS0 *c = &ZelProtocolSourceGetImpl_(value)->content;
    // From here on the source is constructed. Each step runs just while ok holds, and a failure
    // falls through to the single clean-up near the end, which destroys the source once.
    bool ok = true;
    if (ok && ZelProtocolSourceAttrsHasName(a)) ok = ZelStringAssign(&source->name, &attrs->name) != nullptr;
    if (ok && ZelProtocolSourceAttrsHasSignal(a)) ok = ZelStringAssign(&source->signal, &attrs->signal) != nullptr;
    if (ok && ZelProtocolSourceS0HasRc(c)) {
        // The source already holds an empty control, so the new one is built aside and assigned.
        // Constructing straight into remoteControl would lose what that member owns.
        ZelRemoteControl rc;
        ok = ZelRemoteControlConstructFromProtocol(&rc, &content->rc, allocator) != nullptr;
        if (ok) {
            ok = ZelRemoteControlAssign(&source->remoteControl, &rc) != nullptr;
            ZelRemoteControlDestruct(&rc);
        }
    }
    if (ok && ZelProtocolSourceS0HasProperties(c)) {
        for (const ZelProtocolProperty *p = content->properties.begin; ok && p != content->properties.end; ++p) {
            const ZelProtocolPropertyS0Impl *pc = ZelProtocolPropertyS0GetImpl_(&ZelProtocolPropertyGetImpl_(p)->content);
            ZelProperty property;
            ok = ZelPropertyConstructCStr(&property, ZelStringCStr(&pc->name), ZelStringCStr(&pc->value), allocator) != nullptr;
            if (ok) {
                // Pushed directly and not through ZelSourceSetProperty, so repeated names in the
                // message are kept as separate entries.
                ok = ZelVector_ZelPropertyPushBack(&source->properties, &property);
                ZelPropertyDestruct(&property);
            }
        }
    }
    bool mapped = false;
    if (ok && ZelProtocolSourceS0HasSsrcMap(c)) {
        ZelVector_ZelSsrcMap maps;
        ZelVector_ZelSsrcMapConstruct(&maps, allocator);
        ok = MapsFromProtocol(&content->ssrcMap, &maps);
        // Elements without any ssrc produce no map, so the list can be empty although the message
        // had some. The default map then stays and is filled further down, which keeps the source
        // from ending up without a map.
        if (ok && !ZelVector_ZelSsrcMapEmpty(&maps)) {
            // The swap cannot leave a half-filled list: the source takes the new maps, and the
            // default one moves into the local vector and goes with it.
            ZelVector_ZelSsrcMapSwap(&source->ssrcMaps, &maps);
            mapped = true;
        }
        ZelVector_ZelSsrcMapDestruct(&maps);
    }
    if (ok && !mapped) {
        // ZelSourceConstruct made one map: the numeric id and the secondary id fill it.
        ZelSsrcMap *first = source->ssrcMaps.begin;
        // With id 7, secondaryId 9 and no usable ssrcMap, the first map becomes primary 7 and
        // secondary 9. Where maps were taken from the message, these two attributes do not touch
        // them.
        first->primarySsrc = attrs->id;
        if (ZelProtocolSourceAttrsHasSecondaryId(a)) {
            first->secondarySsrc = attrs->secondaryId;
            first->hasSecondarySsrc = true;
        }
    }
    // When the attribute is absent the source keeps the true set by ZelSourceConstruct.
    if (ok && ZelProtocolSourceAttrsHasDyn(a)) source->dynamic = attrs->dyn;
    if (!ok) {
        ZelSourceDestruct(source);
        return nullptr;
    }
    return source;
}

// Writes one map as an element with a list of numbers. The primary goes in before the secondary
// because MapsFromProtocol tells them apart by position alone.
ZelProtocolSsrcMap *ZelProtocolSsrcMapConstructFromGeneric(ZelProtocolSsrcMap *value, const ZelSsrcMap *map,
                                                           ZelAllocator *allocator)
{
    if (ZelProtocolSsrcMapConstructDefault(value, allocator) == nullptr) return nullptr;
    ZelVector_ZelUint ssrcs;
    ZelVector_ZelUintConstruct(&ssrcs, allocator);
    const ZelUint primary = map->primarySsrc;
    const ZelUint secondary = map->secondarySsrc;
    const bool ok = ZelVector_ZelUintPushBack(&ssrcs, &primary) && ZelVector_ZelUintPushBack(&ssrcs, &secondary) &&
                    ZelProtocolSsrcMapSetSsrc(value, &ssrcs) != nullptr &&
                    ZelProtocolSsrcMapSetConnId(value, map->connectionId) != nullptr;
    // The list is destroyed on both outcomes; on failure the element follows, so null leaves the
    // caller nothing to destroy.
    ZelVector_ZelUintDestruct(&ssrcs);
    if (!ok) {
        ZelProtocolSsrcMapDestruct(value);
        return nullptr;
    }
    return value;
}

// The reverse of ZelSourceConstructFromProtocol. The primary SSRC of the first map becomes the
// numeric id, and the source's own id travels as idStr, which the reading side prefers. The source
// must have at least one map.
ZelProtocolSource *ZelProtocolSourceConstructFromGeneric(ZelProtocolSource *value, const ZelSource *source,
                                                         ZelAllocator *allocator)
{
    const ZelSsrcMap *first = FirstMap(source, "ZelProtocolSourceConstructFromGeneric");
    if (ZelProtocolSourceConstruct(value, first->primarySsrc, ZelMediaSourceKindGetName(source->type), allocator) == nullptr)
        return nullptr;
    bool ok = ZelProtocolSourceSetIdStr(value, ZelStringCStr(&source->id)) != nullptr;
    // Name and signal have no presence flag in a source, so an empty string is what marks them as
    // absent, and they are left out of the message.
    if (ok && ZelStringLength(&source->name) != 0) ok = ZelProtocolSourceSetName(value, &source->name) != nullptr;
    if (ok && ZelStringLength(&source->signal) != 0) ok = ZelProtocolSourceSetSignal(value, &source->signal) != nullptr;
    if (ok && first->hasSecondarySsrc) ok = ZelProtocolSourceSetSecondaryId(value, first->secondarySsrc) != nullptr;
    if (ok && ZelStringLength(&source->remoteControl.id) != 0) {
        // A temporary again: built, handed to the value and destroyed here whatever the setter
        // returned. The property and map loops below follow the same pattern for each element and
        // for their vectors.
        ZelProtocolRemoteControl rc;
        ok = ZelProtocolRemoteControlConstructFromGeneric(&rc, &source->remoteControl, allocator) != nullptr;
        if (ok) {
            ok = ZelProtocolSourceSetRc(value, &rc) != nullptr;
            ZelProtocolRemoteControlDestruct(&rc);
        }
    }
    if (ok) {
        ZelVector_ZelProtocolProperty properties;
        ZelVector_ZelProtocolPropertyConstruct(&properties, allocator);
        for (const ZelProperty *p = source->properties.begin; ok && p != source->properties.end; ++p) {
            ZelProtocolProperty property;
            ok = ZelProtocolPropertyConstruct(&property, ZelStringCStr(&p->name), ZelStringCStr(&p->value), allocator) != nullptr;
            if (ok) {
                ok = ZelVector_ZelProtocolPropertyPushBack(&properties, &property);
                ZelProtocolPropertyDestruct(&property);
            }
        }
        if (ok) ok = ZelProtocolSourceSetProperties(value, &properties) != nullptr;
        ZelVector_ZelProtocolPropertyDestruct(&properties);
    }
    if (ok) {
        ZelVector_ZelProtocolSsrcMap maps;
        ZelVector_ZelProtocolSsrcMapConstruct(&maps, allocator);
        // All maps are written, including the first one whose SSRCs already went out as
        // attributes. A reader that finds usable maps takes these and not the attributes.
        for (const ZelSsrcMap *m = source->ssrcMaps.begin; ok && m != source->ssrcMaps.end; ++m) {
            ZelProtocolSsrcMap map;
            ok = ZelProtocolSsrcMapConstructFromGeneric(&map, m, allocator) != nullptr;
            if (ok) {
                ok = ZelVector_ZelProtocolSsrcMapPushBack(&maps, &map);
                ZelProtocolSsrcMapDestruct(&map);
            }
        }
        if (ok) ok = ZelProtocolSourceSetSsrcMap(value, &maps) != nullptr;
        ZelVector_ZelProtocolSsrcMapDestruct(&maps);
    }
    // Written just when false, since the reading side assumes true for an absent attribute.
    if (ok && !source->dynamic) ok = ZelProtocolSourceSetDyn(value, false) != nullptr;
    if (!ok) {
        ZelProtocolSourceDestruct(value);
        return nullptr;
    }
    return value;
}

// Builds a control from its protocol form. Repeated parameter ids are no error: MapInsert keeps
// the first and reports success, so the control may have fewer parameters than the message.
ZelRemoteControl *ZelRemoteControlConstructFromProtocol(ZelRemoteControl *control, const ZelProtocolRemoteControl *value,
                                                        ZelAllocator *allocator)
{
    const ZelProtocolRemoteControlImpl *impl = ZelProtocolRemoteControlGetImpl_(value);
    const ZelProtocolRemoteControlAttrsImpl *attrs = ZelProtocolRemoteControlAttrsGetImpl_(&impl->attributes);
    const ZelProtocolRemoteControlS0Impl *content = ZelProtocolRemoteControlS0GetImpl_(&impl->content);
    if (ZelRemoteControlConstruct(control, &attrs->id, allocator) == nullptr) return nullptr;
    if (ZelProtocolRemoteControlS0HasParameter(&impl->content)) {
        for (const ZelProtocolRemoteControlParameter *p = content->parameter.begin; p != content->parameter.end; ++p) {
            const ZelProtocolRemoteControlParameterAttrs *pa = &ZelProtocolRemoteControlParameterGetImpl_(p)->attributes;
            const ZelProtocolRemoteControlParameterAttrsImpl *pi = ZelProtocolRemoteControlParameterAttrsGetImpl_(pa);
            // A lone min or max is dropped: a range needs both.
            const bool range = ZelProtocolRemoteControlParameterAttrsHasMin(pa) && ZelProtocolRemoteControlParameterAttrsHasMax(pa);
            if (!MapInsert(&control->parameters, ZelStringCStr(&pi->id), ZelStringLength(&pi->id), ZelStringCStr(&pi->mode),
                           ZelStringLength(&pi->mode), range, pi->min, pi->max)) {
                // The control exists with the parameters added so far, and destroying it frees
                // them all before null is returned.
                ZelRemoteControlDestruct(control);
                return nullptr;
            }
        }
    }
    return control;
}

// The parameters go out in the order of the tree, sorted by id, so the order in which they were
// added or received is not preserved.
ZelProtocolRemoteControl *ZelProtocolRemoteControlConstructFromGeneric(ZelProtocolRemoteControl *value,
                                                                       const ZelRemoteControl *control,
                                                                       ZelAllocator *allocator)
{
    if (ZelProtocolRemoteControlConstruct(value, &control->id, allocator) == nullptr) return nullptr;
    ZelVector_ZelProtocolRemoteControlParameter parameters;
    ZelVector_ZelProtocolRemoteControlParameterConstruct(&parameters, allocator);
    bool ok = true;
    for (const ZelRemoteControlParameter *p = ZelRemoteControlFirstParameter(control); ok && p != nullptr;
         p = ZelRemoteControlNextParameter(p)) {
        ZelProtocolRemoteControlParameter parameter;
        ok = ZelProtocolRemoteControlParameterConstruct(&parameter, &p->id, &p->mode, allocator) != nullptr;
        // Leaves before the destructor at the end of the loop body, because this parameter was
        // never constructed.
        if (!ok) break;
        // Both limits are written or neither, which matches the reading side, where a range needs
        // the two together.
        if (p->hasRange) {
            ok = ZelProtocolRemoteControlParameterSetMin(&parameter, p->min) != nullptr &&
                 ZelProtocolRemoteControlParameterSetMax(&parameter, p->max) != nullptr;
        }
        if (ok) ok = ZelVector_ZelProtocolRemoteControlParameterPushBack(&parameters, &parameter);
        ZelProtocolRemoteControlParameterDestruct(&parameter);
    }
    if (ok) ok = ZelProtocolRemoteControlSetParameter(value, &parameters) != nullptr;
    ZelVector_ZelProtocolRemoteControlParameterDestruct(&parameters);
    if (!ok) {
        ZelProtocolRemoteControlDestruct(value);
        return nullptr;
    }
    return value;
}

// Writes just the fields whose presence bit is set, so an absent one stays absent for the peer.
// Call ZelSourceShowParametersSetDefaults beforehand if the defaults are to be sent explicitly.
ZelProtocolShowParameters *ZelProtocolShowParametersConstructFromGeneric(ZelProtocolShowParameters *value,
                                                                         const ZelSourceShowParameters *s,
                                                                         ZelAllocator *allocator)
{
    if (ZelProtocolShowParametersConstruct(value, allocator) == nullptr) return nullptr;
    const ZelUint32 p = s->presence;
    bool ok = true;
    // Shared by the two size fields, with minimum choosing the setter. The resolution is a
    // temporary that is destroyed even if the setter fails. A WindowSize of 1280 by 720 goes out
    // as one element holding both numbers.
    auto size = [&](ZelUint32 w, ZelUint32 h, bool minimum) {
        ZelProtocolResolution r;
        if (ZelProtocolResolutionConstruct(&r, w, h, allocator) == nullptr) return false;
        const bool set = (minimum ? ZelProtocolShowParametersSetMinWindowSize(value, &r)
                                  : ZelProtocolShowParametersSetWindowSize(value, &r)) != nullptr;
        ZelProtocolResolutionDestruct(&r);
        return set;
    };
    if (ok && (p & ZEL_SHOWPARAMETERS_Preference)) ok = ZelProtocolShowParametersSetPreference(value, s->preference) != nullptr;
    if (ok && (p & ZEL_SHOWPARAMETERS_WindowSize)) ok = size(s->windowWidth, s->windowHeight, false);
    if (ok && (p & ZEL_SHOWPARAMETERS_FramesPerSec)) ok = ZelProtocolShowParametersSetFramesPerSec(value, s->framesPerSec) != nullptr;
    if (ok && (p & ZEL_SHOWPARAMETERS_PixelRate)) ok = ZelProtocolShowParametersSetPixelRate(value, s->pixelRate) != nullptr;
    if (ok && (p & ZEL_SHOWPARAMETERS_Bandwidth)) ok = ZelProtocolShowParametersSetBandwidth(value, s->bandwidth) != nullptr;
    if (ok && (p & ZEL_SHOWPARAMETERS_TemporalSpatialTradeoff))
        ok = ZelProtocolShowParametersSetTemporalSpatialTradeoff(value, s->temporalSpatialTradeoff) != nullptr;
    if (ok && (p & ZEL_SHOWPARAMETERS_MinWindowSize)) ok = size(s->minWindowWidth, s->minWindowHeight, true);
    if (ok && (p & ZEL_SHOWPARAMETERS_MinFramesPerSec))
        ok = ZelProtocolShowParametersSetMinFramesPerSec(value, s->minFramesPerSec) != nullptr;
    if (ok && (p & ZEL_SHOWPARAMETERS_MinPixelRate)) ok = ZelProtocolShowParametersSetMinPixelRate(value, s->minPixelRate) != nullptr;
    if (ok && (p & ZEL_SHOWPARAMETERS_MinBandwidth)) ok = ZelProtocolShowParametersSetMinBandwidth(value, s->minBandwidth) != nullptr;
    if (ok && (p & ZEL_SHOWPARAMETERS_ConnectionId)) ok = ZelProtocolShowParametersSetConnectionId(value, s->connectionId) != nullptr;
    if (!ok) {
        ZelProtocolShowParametersDestruct(value);
        return nullptr;
    }
    return value;
}

ZelSourceShowParameters *ZelSourceShowParametersConstructFromProtocol(ZelSourceShowParameters *s,
                                                                      const ZelProtocolShowParameters *value)
{
    *s = ZelSourceShowParameters{};
    // The handle c answers which fields are present, and the record v holds their values.
    const ZelProtocolShowParametersS0 *c = &ZelProtocolShowParametersGetImpl_(value)->content;
    const ZelProtocolShowParametersS0Impl *v = ZelProtocolShowParametersS0GetImpl_(c);
    // Without a content record the result is the cleared struct with no presence bits. That is not
    // an error, and this function does not return null.
    if (v == nullptr) return s;
    // Keeps field and bit in step: an absent field stays 0 with its bit clear, so a received 0 can
    // be told from no value at all.
    auto take = [s](bool present, ZelUint32 bit, ZelUint32 *field, ZelUint value) {
        if (!present) return;
        *field = value;
        s->presence |= bit;
    };
    auto takeSize = [s](bool present, ZelUint32 bit, ZelUint32 *w, ZelUint32 *h, const ZelProtocolResolution *r) {
        // Must come before the resolution is read, since callers pass the address of the size
        // member whether or not it was received.
        if (!present) return;
        const ZelProtocolResolutionS0Impl *ri = ZelProtocolResolutionS0GetImpl_(&ZelProtocolResolutionGetImpl_(r)->content);
        *w = ri->width;
        *h = ri->height;
        s->presence |= bit;
    };
    take(ZelProtocolShowParametersS0HasPreference(c), ZEL_SHOWPARAMETERS_Preference, &s->preference, v->preference);
    takeSize(ZelProtocolShowParametersS0HasWindowSize(c), ZEL_SHOWPARAMETERS_WindowSize, &s->windowWidth, &s->windowHeight,
             &v->windowSize);
    take(ZelProtocolShowParametersS0HasFramesPerSec(c), ZEL_SHOWPARAMETERS_FramesPerSec, &s->framesPerSec, v->framesPerSec);
    take(ZelProtocolShowParametersS0HasPixelRate(c), ZEL_SHOWPARAMETERS_PixelRate, &s->pixelRate, v->pixelRate);
    take(ZelProtocolShowParametersS0HasBandwidth(c), ZEL_SHOWPARAMETERS_Bandwidth, &s->bandwidth, v->bandwidth);
    takeSize(ZelProtocolShowParametersS0HasMinWindowSize(c), ZEL_SHOWPARAMETERS_MinWindowSize, &s->minWindowWidth,
             &s->minWindowHeight, &v->minWindowSize);
    take(ZelProtocolShowParametersS0HasMinFramesPerSec(c), ZEL_SHOWPARAMETERS_MinFramesPerSec, &s->minFramesPerSec,
         v->minFramesPerSec);
    take(ZelProtocolShowParametersS0HasMinPixelRate(c), ZEL_SHOWPARAMETERS_MinPixelRate, &s->minPixelRate, v->minPixelRate);
    take(ZelProtocolShowParametersS0HasMinBandwidth(c), ZEL_SHOWPARAMETERS_MinBandwidth, &s->minBandwidth, v->minBandwidth);
    take(ZelProtocolShowParametersS0HasTemporalSpatialTradeoff(c), ZEL_SHOWPARAMETERS_TemporalSpatialTradeoff,
         &s->temporalSpatialTradeoff, v->temporalSpatialTradeoff);
    take(ZelProtocolShowParametersS0HasConnectionId(c), ZEL_SHOWPARAMETERS_ConnectionId, &s->connectionId, v->connectionId);
    return s;
}

// ---- identity lists ----

ZelVector_ZelIdentity *ZelVector_ZelIdentityAppendFromProtocol(ZelVector_ZelIdentity *out,
                                                               const ZelVector_ZelProtocolIdentity *identities)
{
    // A null list gives null and leaves out alone; an empty one gives out back unchanged. The
    // entries already in out are kept, as this appends.
    if (identities == nullptr) return nullptr;
    for (const ZelProtocolIdentity *p = identities->begin; p != identities->end; ++p) {
        const ZelProtocolIdentityS0Impl *c = ZelProtocolIdentityS0GetImpl_(&ZelProtocolIdentityGetImpl_(p)->content);
        // An identity that cannot be built is skipped and the rest still go in. A result that is
        // not null therefore does not promise that all entries arrived; compare the sizes if that
        // matters.
        ZelIdentity identity;
        if (ZelIdentityConstruct(&identity, ZelStringCStr(&c->name), ZelStringCStr(&c->version), out->allocator) == nullptr)
            continue;
        (void)ZelVector_ZelIdentityPushBack(out, &identity);
        ZelIdentityDestruct(&identity);
    }
    return out;
}

// The opposite direction with the same rules: null for a null list, entries that fail are left
// out, and memory comes from the allocator of out.
ZelVector_ZelProtocolIdentity *ZelVector_ZelProtocolIdentityAppendFromIdentities(ZelVector_ZelProtocolIdentity *out,
                                                                                 const ZelVector_ZelIdentity *identities)
{
    if (identities == nullptr) return nullptr;
    for (const ZelIdentity *i = identities->begin; i != identities->end; ++i) {
        ZelProtocolIdentity identity;
        if (ZelProtocolIdentityConstruct(&identity, ZelStringCStr(&i->name), ZelStringCStr(&i->version), out->allocator) == nullptr)
            continue;
        (void)ZelVector_ZelProtocolIdentityPushBack(out, &identity);
        ZelProtocolIdentityDestruct(&identity);
    }
    return out;
}

// ---- module ----

ZelBool ZelSignalingInitialize(void)
{
    // Must be given the same table and count as ZelSignalingUninitialize, so change the two
    // together.
    return ZelInitTableInitializeEx(kSignalingTable, ZEL_ARRAY_COUNT(kSignalingTable), &gSignalingInitCount);
}

// Meant to be paired with a ZelSignalingInitialize call that succeeded.
void ZelSignalingUninitialize(void)
{
    ZelInitTableUninitializeEx(kSignalingTable, ZEL_ARRAY_COUNT(kSignalingTable), &gSignalingInitCount);
}

} // extern "C"
