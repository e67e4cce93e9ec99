// What a running receive call of a framer shares with the framer's destructor and reset (C++
// only, for the framers' own sources). The framer's `destructed` field points at the first
// member while the call runs: the destructor sets it, so the call ends without touching the
// freed framer; a reset sets the second and clears `destructed`, so the call stops delivering
// bytes that were discarded and leaves the framer alone from then on.
#ifndef ZEL_TRANSPORT_STREAM_FRAMER_RECEIVE_H
#define ZEL_TRANSPORT_STREAM_FRAMER_RECEIVE_H

#include <cstdint>
#include <type_traits>

#include "Utils/ZelTypes.h"

namespace zel::framer {

struct ReceiveState {
    ZelBool destructed = false; // first member: `destructed` points here
    ZelBool reset = false;

    // Whether delivery must end after a callback.
    bool Interrupted() const { return destructed || reset; }
};
static_assert(std::is_standard_layout_v<ReceiveState>);

// Marks a running receive call as reset; nothing when none runs.
inline void MarkReset(ZelBool *destructed)
{
    if (destructed != nullptr) reinterpret_cast<ReceiveState *>(destructed)->reset = true;
}

inline ZelUint ReadBe16(const ZelUint8 *p) { return static_cast<ZelUint>(p[0]) << 8 | p[1]; }

inline ZelUint ReadBe32(const ZelUint8 *p)
{
    return static_cast<ZelUint>(p[0]) << 24 | static_cast<ZelUint>(p[1]) << 16 | static_cast<ZelUint>(p[2]) << 8 | p[3];
}

} // namespace zel::framer

#endif
