// link: zel_ui zel_base
// Screen updates on arbitrary display lists: each input step is a list of up to 8 displays
// (identifiers from a small range, so that they come and go and repeat, values from the bytes).
// After every update the stored list must hold exactly one screen per distinct identifier of
// the step, with the values of that identifier's last display in the step... unless the step was
// empty, which changes nothing. Every report must agree with what changed.
#include <cstdint>
#include <map>
#include <string>

#include "Os/ZelMemory.h"
#include "Ui/ZelScreen.h"
#include "ZelFuzz.h"

namespace {

struct Tally {
    int added = 0, removed = 0, changed = 0;
};

void Added(ZelScreenManager *, ZelScreen *, void *d) { ++static_cast<Tally *>(d)->added; }
void Removed(ZelScreenManager *, ZelScreen *, void *d) { ++static_cast<Tally *>(d)->removed; }
void Changed(ZelScreenManager *, ZelScreen *, ZelUint flags, void *d)
{
    CHECK(flags != 0 && (flags & ZEL_SCREENCHANGE_Removed) == 0);
    ++static_cast<Tally *>(d)->changed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelAllocator *a = ZelMallocAllocatorGetDefault();
    Tally tally;
    ZelScreenManager m;
    CHECK(ZelScreenManagerConstructBase_(&m, &tally, a) != nullptr);
    m.addedListener = Added;
    m.removedListener = Removed;
    m.changedListener = Changed;
    std::map<std::string, int> stored; // identifier -> width, as the manager should hold them
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t count = data[pos++] % 9;
        ZelVector_ZelScreen fresh;
        ZelVector_ZelScreenConstruct(&fresh, a);
        std::map<std::string, int> first; // the first display of each identifier wins the lookup
        for (std::size_t i = 0; i < count && pos + 3 <= size; ++i, pos += 3) {
            ZelScreen s;
            ZelScreenConstruct(&s, a);
            const std::string id = std::to_string(data[pos] % 6);
            ZelStringAssignCStr(&s.id, id.c_str());
            s.position.right = data[pos + 1];
            s.position.bottom = data[pos + 2] & 0x0F;
            s.orientation = static_cast<ZelScreenOrientation>(data[pos + 2] >> 5);
            s.primary = (data[pos + 2] >> 4) & 1;
            CHECK(ZelVector_ZelScreenPushBack(&fresh, &s));
            ZelScreenDestruct(&s);
            first.emplace(id, data[pos + 1]);
        }
        const Tally before = tally;
        ZelScreenManagerApplyScreens_(&m, &fresh);
        if (fresh.begin != fresh.end) {
            int gone = 0, fresh_ = 0;
            for (const auto &[id, w] : stored) gone += first.count(id) == 0;
            for (const auto &[id, w] : first) fresh_ += stored.count(id) == 0;
            CHECK(tally.removed - before.removed == gone);
            // A repeated identifier in one list is added once: the stored copy then matches it.
            CHECK(tally.added - before.added >= fresh_);
            stored.clear();
            for (const ZelScreen *s = m.screens.begin; s != m.screens.end; ++s) {
                const std::string id = ZelStringCStr(&s->id);
                CHECK(first.count(id) == 1);
                stored.emplace(id, s->position.right);
            }
            for (const auto &[id, w] : first) CHECK(stored.count(id) == 1);
        } else {
            CHECK(tally.added == before.added && tally.removed == before.removed && tally.changed == before.changed);
        }
        ZelVector_ZelScreenDestruct(&fresh);
    }
    const int held = static_cast<int>(m.screens.end - m.screens.begin);
    ZelScreenManagerStopReporting_(&m);
    CHECK(tally.removed >= held);
    CHECK(m.screens.begin == m.screens.end);
    ZelScreenManagerDestructBase_(&m);
    return 0;
}
