// link: zel_ui zel_base
// Operation sequences on the scene's pointer map against std::map. Each input byte pair is one
// step: the first byte's low bit chooses insert or erase, the second byte is the key (spread
// out so that keys differ above 32 bits too). After every step the tree must be sound, the
// insert or erase result must be what the reference says, and the contents must match.
#include <cstdint>
#include <map>

#include "Os/ZelMemory.h"
#include "Ui/ZelVoidPtrMap.h"
#include "ZelFuzz.h"

namespace {

void *ToKey(std::uint8_t b)
{
    const std::uintptr_t k = (static_cast<std::uintptr_t>(b & 0x0F) << 36) | (static_cast<std::uintptr_t>(b >> 4) << 4);
    return reinterpret_cast<void *>(k);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelMap_ZelVoidPtr__ZelUint map;
    ZelMap_ZelVoidPtr__ZelUintConstruct(&map, ZelMallocAllocatorGetDefault());
    std::map<std::uintptr_t, ZelUint> ref;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        void *key = ToKey(data[i + 1]);
        const auto k = reinterpret_cast<std::uintptr_t>(key);
        if ((data[i] & 1) == 0) {
            const ZelMapPair_ZelVoidPtr__ZelUint pair{key, data[i]};
            const auto r = ZelMap_ZelVoidPtr__ZelUintInsert(&map, &pair);
            const bool fresh = ref.emplace(k, data[i]).second;
            CHECK((r.inserted != 0) == fresh);
            CHECK(r.node->value == ref[k]);
        } else {
            ZelMapNode_ZelVoidPtr__ZelUint *n = ZelMap_ZelVoidPtr__ZelUintFind(&map, key);
            auto it = ref.find(k);
            CHECK((n == ZelMap_ZelVoidPtr__ZelUintEnd(&map)) == (it == ref.end()));
            if (it != ref.end()) {
                ZelMapNode_ZelVoidPtr__ZelUint *next = ZelMap_ZelVoidPtr__ZelUintErase(&map, n);
                it = ref.erase(it);
                CHECK(it == ref.end() ? next == ZelMap_ZelVoidPtr__ZelUintEnd(&map)
                                      : reinterpret_cast<std::uintptr_t>(next->key) == it->first);
            }
        }
        CHECK(ZelMap_ZelVoidPtr__ZelUintIsValid_(&map));
        CHECK(map.count == ref.size());
    }
    auto it = ref.begin();
    for (auto *n = ZelMap_ZelVoidPtr__ZelUintBegin(&map); n != ZelMap_ZelVoidPtr__ZelUintEnd(&map);
         n = ZelMap_ZelVoidPtr__ZelUintNext(&map, n), ++it) {
        CHECK(it != ref.end() && reinterpret_cast<std::uintptr_t>(n->key) == it->first && n->value == it->second);
    }
    CHECK(it == ref.end());
    ZelMap_ZelVoidPtr__ZelUintDestruct(&map);
    return 0;
}
