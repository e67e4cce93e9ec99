// link: zel_h264common
// The SEI scan over an arbitrary RBSP in a data buffer of exactly its size, then every message
// parsed as each type the codec reads, into records that live across messages; the layer map
// is built, and the record assigned, copied and destroyed after each (LeakSanitizer checks that
// every layer record and user-data buffer is freed).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ZelFuzz.h"
#include "Os/ZelMemory.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

// Lets the scan's outcome decide how many message indices are tried and which statuses are
// required, then parses every index as seven types into the same few records. A rejected parse
// therefore leaves its traces for the next one, and the count and capacity bounds must hold after
// every call, whatever it returned.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192) return 0;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelDataBuffer db;
    // An empty input still asks for one octet, while length below stays 0.
    if (ZelDataBufferConstruct(&db, size == 0 ? 1 : size, allocator) == nullptr) return 0;
    if (size != 0) std::memcpy(db.data, data, size);
    db.length = static_cast<ZelUint>(size);

    ZelUint count = 0, types[ZEL_H264_SEI_MAX_MESSAGES];
    const ZelH264Status scanned = ZelH264HighLevelScanSei(&db, &count, types);
    CHECK(count <= ZEL_H264_SEI_MAX_MESSAGES);

    ZelH264ScalabilityInfo si, other;
    // The two records start with different layer counts, so the first assignment has to cope with
    // unequal sizes.
    CHECK(ZelH264ScalabilityInfoConstruct(&si, 1, allocator) != nullptr);
    CHECK(ZelH264ScalabilityInfoConstruct(&other, 3, allocator) != nullptr);
    ZelH264UserDataUnregistered ud;
    ZelH264UserDataUnregisteredConstructDefault(&ud, allocator);
    ZelH264LayersNotPresent lnp{};
    ZelH264ScalableNesting sn{};
    ZelH264TlSwitchingPoint sp{};
    ZelH264DisplayOrientation dor{};
    ZelUint8 tl0[2] = {0, 0};
    const ZelUint types7[] = {5, 24, 28, 30, 34, 35, 47};
    // After a good scan this goes one index past the end. After a failed one it stops at four:
    // count 2 gives 3 rounds, count 9 gives 4.
    const ZelUint messages = scanned == ZEL_H264_STATUS_Success ? count + 1 : (count < 4 ? count + 1 : 4);
    for (ZelUint i = 0; i < messages; ++i) {
        for (ZelUint t : types7) {
            // The reader receives an untyped pointer, so each type number must be paired with its
            // own record.
            void *record = t == 5 ? static_cast<void *>(&ud) : t == 24 ? static_cast<void *>(&si)
                         : t == 28 ? static_cast<void *>(&lnp) : t == 30 ? static_cast<void *>(&sn)
                         : t == 34 ? static_cast<void *>(tl0) : t == 35 ? static_cast<void *>(&sp)
                                   : static_cast<void *>(&dor);
            const ZelH264Status st = ZelH264HighLevelGetSeiMessage(&db, i, t, record);
            // Only the wrong type has a fixed answer; with the right type the payload may still be
            // malformed.
            if (i < count && scanned == ZEL_H264_STATUS_Success && t != types[i]) CHECK(st == ZEL_H264_STATUS_InvalidSei);
            if (i == count && scanned == ZEL_H264_STATUS_Success) CHECK(st == ZEL_H264_STATUS_InvalidSei);
            // Strictly less, so the last layer's index is always within the allocated ones.
            CHECK(si.num_layers_minus1 < si.numAllocatedLayers);
            CHECK(lnp.num_layers < ZEL_H264_SEI_MAX_LAYERS);
            CHECK(ud.size <= ud.capacity);
        }
        ZelVideoDqTable map;
        ZelH264ScalabilityInfoBuildLayerMap(&si, &lnp, &map);
        CHECK(map.numTemporalLayers >= 1 && map.numTemporalLayers <= 8);
        for (int t = 0; t < map.numTemporalLayers; ++t) CHECK(map.layers[t].numDq >= 1);
        CHECK(ZelH264ScalabilityInfoAssign(&other, &si) == &other);
        ZelH264ScalabilityInfo copy;
        CHECK(ZelH264ScalabilityInfoConstructCopy(&copy, &si) == &copy);
        CHECK(copy.num_layers_minus1 == si.num_layers_minus1);
        // si lives on after this, so the copy must own its layer records.
        ZelH264ScalabilityInfoDestruct(&copy);
    }
    ZelH264UserDataUnregisteredDestruct(&ud);
    ZelH264ScalabilityInfoDestruct(&other);
    ZelH264ScalabilityInfoDestruct(&si);
    ZelDataBufferDestruct(&db);
    return 0;
}
