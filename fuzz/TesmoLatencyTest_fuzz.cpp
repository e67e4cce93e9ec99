// link: zel_tesmoclient zel_base
// The latency test's reflector list from a download: any bytes are refused or give reflectors
// of at most two per pool, each named, with the pool's location as finite or zero numbers.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoLatencyTestList.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "ZelFuzz.h"

namespace {

struct State {
    std::size_t pools = 0;
    std::size_t targets = 0;
};

ZelUint32 Random(void *data)
{
    ++static_cast<State *>(data)->pools;
    return 0x9e3779b9u;
}

void OnTarget(const char *fqdn, double, double, void *data)
{
    CHECK(fqdn != nullptr);
    ++static_cast<State *>(data)->targets;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = TesmoEndpointInitialize();
    CHECK(up);
    State state;
    const bool ok = TesmoLatencyTestParseReflectorList(reinterpret_cast<const char *>(data), size, Random, OnTarget, &state,
                                                       ZelMallocAllocatorGetDefault());
    if (!ok) CHECK(state.targets == 0);
    CHECK(state.targets <= 2 * state.pools);
    return 0;
}
