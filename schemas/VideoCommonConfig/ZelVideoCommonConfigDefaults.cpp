// The built-in settings of the temporal filter and the dynamic range, which the encoders start
// from before they tune single thresholds.
#include "Xsd/ZelVideoCommonConfigAutoXsd.h"

extern "C" ZelTemporalFilter *ZelTemporalFilterConstructDefault_(ZelTemporalFilter *x, ZelAllocator *allocator)
{
    return ZelTemporalFilterConstruct(x, true, 1, 1, 1, 256, 64, 10, 10, 2, 2, 10, 2, 1024, 20, 64, 128, allocator);
}

extern "C" ZelDynamicRange *ZelDynamicRangeConstructDefault_(ZelDynamicRange *x, ZelAllocator *allocator)
{
    return ZelDynamicRangeConstruct(x, 0, 0, 0, 0, allocator);
}
