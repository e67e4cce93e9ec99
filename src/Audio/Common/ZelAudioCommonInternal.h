// Internal to the audio library: the format checks and float buffer helpers its files share.
#ifndef ZEL_AUDIO_COMMON_AUDIO_COMMON_INTERNAL_H
#define ZEL_AUDIO_COMMON_AUDIO_COMMON_INTERNAL_H

#include <algorithm>
#include <cstddef>

#include "Audio/Common/ZelAudioFrame.h"
#include "Os/ZelAllocator.h"
#include "Utils/ZelMediaFormat.h"

namespace zel::audio {

// The largest finite float, the start of a running minimum.
constexpr ZelFloat32 kLargest = 3.4028235e38f;

inline bool IsSampleFormat(ZelUint code) { return code == ZEL_AUDIO_FORMAT_IN16 || code == ZEL_AUDIO_FORMAT_FL32; }
inline bool IsSampleFormat(const ZelMediaFormat *f) { return IsSampleFormat(f->code); }

inline bool IsPowerOfTwo(ZelUint32 n) { return n != 0 && (n & (n - 1)) == 0; }

// n floats set to zero, or null when the allocator refuses.
inline ZelFloat32 *AllocateFloats(ZelAllocator *a, ZelUint32 n)
{
    auto *p = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(a, std::size_t{n} * sizeof(ZelFloat32)));
    if (p != nullptr) std::fill_n(p, n, 0.0f);
    return p;
}

inline void FreeFloats(ZelAllocator *a, ZelFloat32 *&p, ZelUint32 n)
{
    if (p != nullptr) ZelAllocatorDeallocate(a, p, std::size_t{n} * sizeof(ZelFloat32));
    p = nullptr;
}

} // namespace zel::audio

#endif
