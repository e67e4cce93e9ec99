// A test seam of the module tables. A table passed through Probed runs the same entries in the
// same order; while a probe is set, each entry asks it first, so that a test can make any entry
// fail and look at the modules around every step. Internal (C++ only): not part of the
// library's interface.
#ifndef ZEL_OS_INIT_TABLE_PROBE_H
#define ZEL_OS_INIT_TABLE_PROBE_H

#include <array>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <utility>

#include "Utils/ZelMisc.h"

namespace zel::inittable {

// Called before an entry of a probed table runs, with the entry as its table wrote it and
// whether it is coming up (true) or going down (false; only entries with an uninitialise go
// down). Returning false when it comes up makes the entry fail as if its initialise had
// returned false (the initialise is not called); going down, the result is ignored.
using Probe = bool (*)(const ZelInitTableEntry &entry, bool up, void *data);

struct ProbeSlot {
    std::atomic<Probe> probe{nullptr};
    std::atomic<void *> data{nullptr};
};
inline ProbeSlot gProbe;

// One probe for every probed table, nested ones included; nullptr removes it. Set it only while
// no other thread initialises a module.
inline void SetProbe(Probe probe, void *data)
{
    gProbe.data.store(data);
    gProbe.probe.store(probe);
}

template <const auto &Table, std::size_t I>
ZelBool ProbedInitialize(void)
{
    const ZelInitTableEntry &entry = Table[I];
    const Probe probe = gProbe.probe.load();
    if (probe != nullptr && !probe(entry, true, gProbe.data.load())) return false;
    return entry.initialize == nullptr || entry.initialize();
}

template <const auto &Table, std::size_t I>
void ProbedUninitialize(void)
{
    const ZelInitTableEntry &entry = Table[I];
    const Probe probe = gProbe.probe.load();
    if (probe != nullptr) probe(entry, false, gProbe.data.load());
    entry.uninitialize();
}

template <const auto &Table, std::size_t... I>
constexpr std::array<ZelInitTableEntry, sizeof...(I)> MakeProbed(std::index_sequence<I...>)
{
    return {{{&ProbedInitialize<Table, I>, Table[I].uninitialize != nullptr ? &ProbedUninitialize<Table, I> : nullptr}...}};
}

// The table with every entry passing through the probe; Table is a constexpr array.
template <const auto &Table>
constexpr auto Probed()
{
    return MakeProbed<Table>(std::make_index_sequence<std::size(Table)>());
}

} // namespace zel::inittable

#endif
