// The SEI message records: scalability information with its separately allocated layer records,
// layers not present, display orientation and user data, and the layer map built from them.
#include <cstring>

#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

// Every record is allocated and freed with this one size, since the allocator is told the block
// size on release as well.
constexpr ZelSizeT kLayerBytes = sizeof(ZelH264ScalabilityLayer);

// Returns a zeroed record, so a field that nobody sets later reads as 0, or null when there is no
// allocator or it refuses.
ZelH264ScalabilityLayer *NewLayer(ZelAllocator *allocator)
{
    if (allocator == nullptr) return nullptr;
    void *block = ZelAllocatorAllocate(allocator, kLayerBytes);
    if (block != nullptr) std::memset(block, 0, kLayerBytes);
    return static_cast<ZelH264ScalabilityLayer *>(block);
}

// Frees the half-open range from..to-1 and clears those slots. numAllocatedLayers is left alone,
// so a caller that frees counted records must lower it itself.
void FreeLayers(ZelH264ScalabilityInfo *si, ZelUint from, ZelUint to)
{
    for (ZelUint i = from; i < to; ++i) {
        ZelAllocatorDeallocate(si->allocator, si->layers[i], kLayerBytes);
        si->layers[i] = nullptr;
    }
}

void CopyPriorityInfo(ZelH264ScalabilityInfo *si, const ZelH264ScalabilityInfo *other)
{
    si->pr_num_dIds_minus1 = other->pr_num_dIds_minus1;
    // The raw count is kept as it came, but the loop bound is held to index 2, and below to index
    // 15. A count field of 5 therefore still copies entries 0 to 2.
    const ZelUint dIds = other->pr_num_dIds_minus1 < 2 ? other->pr_num_dIds_minus1 : 2u;
    for (ZelUint j = 0; j <= dIds; ++j) {
        si->pr_dependency_id[j] = other->pr_dependency_id[j];
        si->pr_num_minus1[j] = other->pr_num_minus1[j];
        const ZelUint n = other->pr_num_minus1[j] < 15 ? other->pr_num_minus1[j] : 15u;
        for (ZelUint k = 0; k <= n; ++k) {
            si->pr_id[j][k] = other->pr_id[j][k];
            si->pr_profile_level_idc[j][k] = other->pr_profile_level_idc[j][k];
            si->pr_avg_bitrate[j][k] = other->pr_avg_bitrate[j][k];
            si->pr_max_bitrate[j][k] = other->pr_max_bitrate[j][k];
        }
    }
    // The URI is copied up to and including its terminating zero, or in full when there is none.
    // Bytes after the zero keep what the target had, and with the flag clear the target's URI is
    // not touched at all.
    if (other->priority_id_setting_flag) {
        for (ZelUint i = 0; i < ZEL_H264_SEI_URI_BYTES; ++i) {
            si->priority_id_setting_uri[i] = other->priority_id_setting_uri[i];
            if (other->priority_id_setting_uri[i] == 0) break;
        }
    }
}

} // namespace

extern "C" {

// Takes raw memory: whatever si held before is overwritten without being freed. Arguments are
// checked before the first write, so a refused call for a bad argument leaves si as it was.
ZelH264ScalabilityInfo *ZelH264ScalabilityInfoConstruct(ZelH264ScalabilityInfo *si, ZelUint16 numLayers, ZelAllocator *allocator)
{
    if (si == nullptr || numLayers == 0 || numLayers > ZEL_H264_SEI_MAX_LAYERS || allocator == nullptr) return nullptr;
    std::memset(si, 0, sizeof *si);
    si->allocator = allocator;
    for (ZelUint i = 0; i < numLayers; ++i) {
        ZelH264ScalabilityLayer *l = NewLayer(allocator);
        if (l == nullptr) {
            // Only slots 0 to i-1 were filled. numAllocatedLayers is still 0 here, so a later
            // destruct of the failed record frees nothing a second time.
            FreeLayers(si, 0, i);
            return nullptr;
        }
        l->layer_id = static_cast<ZelUint16>(i);
        // The default ids are cut from the bits of the index: three for temporal, three for
        // dependency, the rest for quality. Layer 75 = 64 + 8 + 3 gets temporal 3, dependency 1,
        // quality 1.
        l->temporal_id = static_cast<ZelUint8>(i & 7u);
        l->dependency_id = static_cast<ZelUint8>((i >> 3) & 7u);
        l->quality_id = static_cast<ZelUint8>((i >> 6) & 15u);
        si->layers[i] = l;
    }
    // Set only once all records exist, because destruct trusts this count.
    si->numAllocatedLayers = numLayers;
    si->num_layers_minus1 = static_cast<ZelUint16>(numLayers - 1u);
    si->temporal_id_nesting_flag = 1;
    return si;
}

ZelH264ScalabilityLayer *ZelH264ScalabilityLayerCopy(ZelH264ScalabilityLayer *layer, const ZelH264ScalabilityLayer *other)
{
    if (layer == nullptr || other == nullptr) return nullptr;
    // memcpy on overlapping memory is undefined, so copying a layer onto itself must stop here.
    if (layer == other) return layer;
    // Every field but the derived dependency ids, which the reader computes for each message.
    ZelUint16 derived[ZEL_H264_SEI_MAX_LAYERS];
    // The target's own derived ids are saved, survive the whole-record copy and are put back. The
    // local array must keep the same size as the field.
    std::memcpy(derived, layer->directlyDependentLayerId, sizeof derived);
    std::memcpy(layer, other, sizeof *layer);
    std::memcpy(layer->directlyDependentLayerId, derived, sizeof derived);
    return layer;
}

// Copies only the layers the source declares, not all the records it owns: 8 records with
// num_layers_minus1 at 4 give a copy with 5. The new records come from the source's allocator.
ZelH264ScalabilityInfo *ZelH264ScalabilityInfoConstructCopy(ZelH264ScalabilityInfo *si, const ZelH264ScalabilityInfo *other)
{
    if (si == nullptr || other == nullptr || other->num_layers_minus1 >= ZEL_H264_SEI_MAX_LAYERS) return nullptr;
    std::memset(si, 0, sizeof *si);
    si->allocator = other->allocator;
    si->temporal_id_nesting_flag = other->temporal_id_nesting_flag;
    si->priority_layer_info_present_flag = other->priority_layer_info_present_flag;
    si->priority_id_setting_flag = other->priority_id_setting_flag;
    const ZelUint n = ZelUint{other->num_layers_minus1} + 1u;
    for (ZelUint i = 0; i < n; ++i) {
        ZelH264ScalabilityLayer *l = NewLayer(si->allocator);
        if (l == nullptr) {
            FreeLayers(si, 0, i);
            return nullptr;
        }
        si->layers[i] = l;
        // A source that declares more layers than it has records for is refused. Record i is
        // already stored by then, so the release runs to i + 1.
        if (i >= other->numAllocatedLayers || ZelH264ScalabilityLayerCopy(l, other->layers[i]) == nullptr) {
            FreeLayers(si, 0, i + 1);
            return nullptr;
        }
    }
    si->num_layers_minus1 = other->num_layers_minus1;
    si->numAllocatedLayers = static_cast<ZelUint16>(n);
    CopyPriorityInfo(si, other);
    return si;
}

// Reuses the target's records and allocates just the shortfall. It does not shrink: after a
// smaller source the extra records stay owned for a later, larger one.
ZelH264ScalabilityInfo *ZelH264ScalabilityInfoAssign(ZelH264ScalabilityInfo *si, const ZelH264ScalabilityInfo *other)
{
    if (si == nullptr || other == nullptr || other->num_layers_minus1 >= ZEL_H264_SEI_MAX_LAYERS) return nullptr;
    if (si == other) return si;
    // The whole source is checked before the target changes, so the copies further down cannot
    // meet a missing source layer.
    for (ZelUint i = 0; i <= other->num_layers_minus1; ++i)
        if (i >= other->numAllocatedLayers || other->layers[i] == nullptr) return nullptr;
    // Records go back to the allocator they came from: a target that owns records keeps its own.
    if (si->numAllocatedLayers == 0) si->allocator = other->allocator;
    // With 2 records owned and 5 needed, slots 2, 3 and 4 are allocated.
    const ZelUint have = si->numAllocatedLayers, need = ZelUint{other->num_layers_minus1} + 1u;
    for (ZelUint i = have; i < need; ++i) {
        ZelH264ScalabilityLayer *l = NewLayer(si->allocator);
        if (l == nullptr) {
            // Gives back only this call's records. The target keeps its old ones, and its count
            // and layer contents are unchanged.
            FreeLayers(si, have, i);
            return nullptr;
        }
        si->layers[i] = l;
    }
    if (need > have) si->numAllocatedLayers = static_cast<ZelUint16>(need);
    si->temporal_id_nesting_flag = other->temporal_id_nesting_flag;
    si->priority_layer_info_present_flag = other->priority_layer_info_present_flag;
    si->priority_id_setting_flag = other->priority_id_setting_flag;
    si->num_layers_minus1 = other->num_layers_minus1;
    // Each target layer keeps its own derived dependency ids, as in any layer copy.
    for (ZelUint i = 0; i < need; ++i) ZelH264ScalabilityLayerCopy(si->layers[i], other->layers[i]);
    CopyPriorityInfo(si, other);
    return si;
}

void ZelH264ScalabilityInfoDestruct(ZelH264ScalabilityInfo *si)
{
    if (si == nullptr) return;
    FreeLayers(si, 0, si->numAllocatedLayers);
    // Clearing the count makes a second destruct a no-op and lets a later assignment adopt another
    // allocator.
    si->numAllocatedLayers = 0;
    si->num_layers_minus1 = 0;
}

ZelUint16 ZelH264ScalabilityInfoGetNumLayers(const ZelH264ScalabilityInfo *si)
{
    return si == nullptr ? 0 : static_cast<ZelUint16>(si->num_layers_minus1 + 1u);
}

ZelH264ScalabilityLayer *ZelH264ScalabilityInfoGetLayer(const ZelH264ScalabilityInfo *si, ZelUint16 index)
{
    // Both limits matter. After assigning a smaller source more records are owned than declared,
    // and those extra ones must stay hidden.
    if (si == nullptr || index > si->num_layers_minus1 || index >= si->numAllocatedLayers) return nullptr;
    return si->layers[index];
}

// The four id getters accept null and answer 255. The frame rate and frame size getters after them
// read the layer directly and need a valid pointer.
ZelUint16 ZelH264ScalabilityLayerGetLayerId(const ZelH264ScalabilityLayer *layer) { return layer == nullptr ? 255 : layer->layer_id; }
ZelUint8 ZelH264ScalabilityLayerGetTemporalId(const ZelH264ScalabilityLayer *layer) { return layer == nullptr ? 255 : layer->temporal_id; }
ZelUint8 ZelH264ScalabilityLayerGetDependencyId(const ZelH264ScalabilityLayer *layer) { return layer == nullptr ? 255 : layer->dependency_id; }
ZelUint8 ZelH264ScalabilityLayerGetQualityId(const ZelH264ScalabilityLayer *layer) { return layer == nullptr ? 255 : layer->quality_id; }
ZelUint8 ZelH264ScalabilityLayerHasFrameRate(const ZelH264ScalabilityLayer *layer) { return layer->frm_rate_info_present_flag; }
ZelUint8 ZelH264ScalabilityLayerHasFrameSize(const ZelH264ScalabilityLayer *layer) { return layer->frm_size_info_present_flag; }
// The rate is stored in units of 1/256 frame per second: 7680 gives 30.0.
double ZelH264ScalabilityLayerGetFrameRate(const ZelH264ScalabilityLayer *layer) { return layer->avg_frm_rate / 256.0; }

ZelUint16 ZelH264ScalabilityLayerGetWidthInMbs(const ZelH264ScalabilityLayer *layer)
{
    return layer == nullptr ? 0 : static_cast<ZelUint16>(layer->frm_width_in_mbs_minus1 + 1u);
}

ZelUint16 ZelH264ScalabilityLayerGetHeightInMbs(const ZelH264ScalabilityLayer *layer)
{
    return layer == nullptr ? 0 : static_cast<ZelUint16>(layer->frm_height_in_mbs_minus1 + 1u);
}

// Works in two passes: the first marks each present layer in the slot equal to its DQ id, the
// second packs the marked slots together and counts them.
void ZelH264ScalabilityInfoBuildLayerMap(const ZelH264ScalabilityInfo *si, const ZelH264LayersNotPresent *notPresent,
                                         ZelVideoDqTable *map)
{
    if (si == nullptr || map == nullptr) return;
    // Both passes rely on unused slots and the two trailing counters starting at 0.
    ZelVideoDqTableConstruct(map);
    map->numTemporalLayers = 1;
    const ZelUint last = si->num_layers_minus1 < si->numAllocatedLayers ? si->num_layers_minus1 + 1u : si->numAllocatedLayers;
    for (ZelUint k = 0; k < last && k < ZEL_H264_SEI_MAX_LAYERS; ++k) {
        const ZelH264ScalabilityLayer *l = si->layers[k];
        if (l == nullptr) break;
        const ZelUint t = l->temporal_id;
        // Dependency 1 with quality 0 gives 16. The largest pair, dependency 7 and quality 15,
        // gives 127, which still fits the signed byte stored in the slot.
        const ZelUint idx = l->quality_id + 16u * l->dependency_id;
        // An id out of range ends the walk, so later layers are not mapped even if their own ids
        // are fine.
        if (t > 7 || idx > 127) break;
        bool absent = false;
        if (notPresent != nullptr) {
            const ZelUint n = notPresent->num_layers < ZEL_H264_SEI_MAX_LAYERS ? notPresent->num_layers : ZEL_H264_SEI_MAX_LAYERS;
            for (ZelUint j = 0; j < n && !absent; ++j) absent = notPresent->layer_id[j] == l->layer_id;
        }
        if (absent) continue;
        ZelVideoDqLayer &level = map->layers[t];
        level.dq[idx] = static_cast<ZelInt8>(idx);
        // The count rises by one per layer at most, so temporal ids 0, 1, 2 in that order bring it
        // from 1 to 3.
        if (static_cast<ZelInt>(t) >= map->numTemporalLayers) ++map->numTemporalLayers;
        // The two trailing bytes count the dependency and the quality layers of the level.
        if (l->dependency_id >= level.reserved[0]) ++level.reserved[0];
        // Quality 0 lifts the counter from 0 to 1, and another layer of quality 0 leaves it there,
        // so repeats are not counted twice.
        if (l->quality_id >= level.reserved[1]) ++level.reserved[1];
    }
    for (ZelInt t = 0; t < map->numTemporalLayers && t < 8; ++t) {
        ZelVideoDqLayer &level = map->layers[t];
        // DQ id 0 looks the same as an empty slot, so slot 0 cannot be tested and is counted
        // unconditionally.
        ZelUint n = 1; // slot 0, the base layer, always counts
        for (ZelUint s = 1; s < 128; ++s) {
            if (level.dq[s] == 0) continue;
            const ZelInt8 v = level.dq[s];
            // The slot is cleared before the write because n may equal s. As n never passes s, no
            // unread slot is overwritten, and the ids stay in rising order.
            level.dq[s] = 0;
            level.dq[n++] = v;
        }
        // A full level has 128 entries, one more than a signed byte holds, so the count stops at
        // 127.
        level.numDq = static_cast<ZelInt8>(n > 127 ? 127 : n);
    }
}

/* Layers not present. */

ZelH264LayersNotPresent *ZelH264LayersNotPresentSet(ZelH264LayersNotPresent *lnp, ZelUint16 numLayers, const ZelUint16 *layerIds)
{
    // A null id list is accepted only with a count of 0. A refused call leaves the record
    // unchanged.
    if (lnp == nullptr || numLayers > ZEL_H264_SEI_MAX_LAYERS || (numLayers != 0 && layerIds == nullptr)) return nullptr;
    lnp->num_layers = numLayers;
    if (numLayers != 0) std::memcpy(lnp->layer_id, layerIds, numLayers * sizeof(ZelUint16));
    return lnp;
}

ZelH264LayersNotPresent *ZelH264LayersNotPresentCopy(ZelH264LayersNotPresent *lnp, const ZelH264LayersNotPresent *other)
{
    if (lnp == nullptr || other == nullptr) return nullptr;
    if (lnp != other) std::memcpy(lnp, other, sizeof *lnp);
    return lnp;
}

// The ids live inside the record, so there is nothing to free.
void ZelH264LayersNotPresentDestruct(ZelH264LayersNotPresent *) {}

// Null answers 0xFFFF, which cannot be confused with a valid empty list of 0.
ZelUint16 ZelH264LayersNotPresentGetNumLayers(const ZelH264LayersNotPresent *lnp) { return lnp == nullptr ? 0xFFFF : lnp->num_layers; }

ZelUint16 ZelH264LayersNotPresentGetLayerId(const ZelH264LayersNotPresent *lnp, ZelUint16 index)
{
    if (lnp == nullptr || index >= lnp->num_layers || index >= ZEL_H264_SEI_MAX_LAYERS) return 255;
    return lnp->layer_id[index];
}

void ZelH264LayersNotPresentSetNumLayers(ZelH264LayersNotPresent *lnp, ZelUint16 value)
{
    // Changes only the count. Lowering it hides entries without erasing them, and a value over the
    // limit is ignored.
    if (lnp != nullptr && value <= ZEL_H264_SEI_MAX_LAYERS) lnp->num_layers = value;
}

/* Display orientation. */

ZelUint ZelH264DisplayOrientationGetRotation(const ZelH264DisplayOrientation *dor)
{
    // A full turn is 65536 units, and the shift rounds down: 16384 gives 90, 65535 gives 359. The
    // largest product, 65535 * 360, fits in 32 bits.
    return (ZelUint{dor->anticlockwise_rotation} * 360u) >> 16;
}

ZelUint8 ZelH264DisplayOrientationHasRepetition(const ZelH264DisplayOrientation *dor)
{
    return dor->display_orientation_repetition_period != 0 ? 1 : 0;
}

/* User data unregistered. */

void ZelH264UserDataUnregisteredConstructDefault(ZelH264UserDataUnregistered *ud, ZelAllocator *allocator)
{
    // With capacity at 0 the record owns nothing, so it can be destructed right away or handed to
    // the reader to fill.
    std::memset(ud, 0, sizeof *ud);
    ud->allocator = allocator;
}

ZelH264UserDataUnregistered *ZelH264UserDataUnregisteredConstruct(ZelH264UserDataUnregistered *ud, const ZelUint8 *uuid,
                                                                  const ZelUint8 *data, ZelUint32 length,
                                                                  ZelAllocator *allocator)
{
    ZelH264UserDataUnregisteredConstructDefault(ud, allocator);
    if (uuid != nullptr) std::memcpy(ud->uuid_iso_iec_11578, uuid, 16);
    if (length == 0) return ud;
    // A null return from here or from the allocation below still leaves a record that can be
    // destructed, with the UUID already set.
    if (allocator == nullptr) return nullptr;
    ud->data = static_cast<ZelUint8 *>(ZelAllocatorAllocate(allocator, length));
    if (ud->data == nullptr) return nullptr;
    ud->capacity = length;
    // Without data the block is only reserved: capacity is length and size stays 0.
    if (data != nullptr) {
        std::memcpy(ud->data, data, length);
        ud->size = length;
    }
    return ud;
}

void ZelH264UserDataUnregisteredDestruct(ZelH264UserDataUnregistered *ud)
{
    // Capacity, not size, tells whether a block is owned, and it is also the size the block was
    // allocated with.
    if (ud->capacity != 0) ZelAllocatorDeallocate(ud->allocator, ud->data, ud->capacity);
    ud->data = nullptr;
    ud->size = 0;
    ud->capacity = 0;
}

} // extern "C"
