// link: zel_tesmoclient zel_base
// The conference's selection written into a room's places: any number of entries, each with one of
// a few participants or an unknown one and any slot (negative, within, at or beyond the slot
// count), over any slot count and any places left by the last selection. The places never exceed
// the slot count, nothing is written outside them, and they hold exactly what a plain model of
// the rules gives (a place no entry names stays empty); every participant handle taken is given back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "ZelFuzz.h"

namespace {

constexpr int kParticipants = 4;
int gLive = 0; // participant objects not yet deleted

struct Input {
    const std::uint8_t *data;
    std::size_t size;
    std::uint8_t Byte()
    {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    std::int32_t Slot()
    {
        // Mostly near the slot count, now and then anywhere in the 32 bits.
        const std::uint8_t kind = Byte();
        if (kind % 8 != 0) return std::int32_t(kind % 24) - 4;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return std::int32_t(v);
    }
};

void DeleteObject(void *object, ZelAllocator *) { delete static_cast<int *>(object), --gLive; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    Input in{data, size};
    TesmoParticipant people[kParticipants];
    for (TesmoParticipant &p : people) {
        CHECK(ZelSharedPtrConstruct(&p, new int(0), a, DeleteObject) != nullptr);
        ++gLive;
    }
    // The places the last selection left, and the model of them (participant index per place).
    ZelVector_TesmoParticipant selected;
    ZelVector_TesmoParticipantConstruct(&selected, a);
    std::vector<int> model;
    const std::size_t before = in.Byte() % 20;
    for (std::size_t i = 0; i < before; ++i) {
        const int who = in.Byte() % kParticipants;
        CHECK(ZelVector_TesmoParticipantPushBack(&selected, &people[who]));
        model.push_back(who);
    }
    const std::size_t slots = in.Byte() % 20;
    std::vector<TesmoRoomSelectionSlot_> entries;
    std::vector<int> whose;
    while (in.size > 0 && entries.size() < 64) {
        const int who = in.Byte() % (kParticipants + 1); // the last: unknown to the room
        entries.push_back({who < kParticipants ? &people[who] : nullptr, in.Slot()});
        whose.push_back(who);
    }
    CHECK(TesmoRoomApplySelection_(&selected, entries.data(), entries.size(), slots));

    if (model.size() > slots) model.resize(slots);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::int32_t slot = entries[i].slot;
        if (slot < 0) continue;
        if (whose[i] == kParticipants) break;
        if (std::size_t(slot) >= slots) continue;
        if (model.size() < slots) model.resize(slots, -1); // new places stay empty until named
        model[std::size_t(slot)] = whose[i];
    }
    CHECK(ZelVector_TesmoParticipantSize(&selected) <= slots);
    CHECK(ZelVector_TesmoParticipantSize(&selected) == model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
        const TesmoParticipant *place = ZelVector_TesmoParticipantAt(&selected, i);
        if (model[i] < 0)
            CHECK(ZelSharedPtrIsEmpty(place));
        else
            CHECK(ZelSharedPtrGet(place) == ZelSharedPtrGet(&people[model[i]]));
    }

    ZelVector_TesmoParticipantDestruct(&selected);
    for (TesmoParticipant &p : people) ZelSharedPtrDestruct(&p);
    CHECK(gLive == 0);
    return 0;
}
