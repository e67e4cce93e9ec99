// link: zel_tesmoclient zel_base
// What the latency test reads from outside: the first byte chooses. Even: the reflector list
// from a download, refused or giving at most two reflectors per pool. Odd: a reflector's STUN
// answer, which is ignored unless it is a Binding success with a mapped address, whose text it
// then gives.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Os/ZelDataBuffer.h"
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
    if (size > 0 && (data[0] & 1) != 0) {
        ZelDataBuffer buffer;
        CHECK(ZelDataBufferConstruct(&buffer, size - 1, ZelMallocAllocatorGetDefault()) != nullptr);
        if (size > 1) std::memcpy(buffer.data, data + 1, size - 1);
        buffer.length = ZelUint(size - 1);
        ZelStunMessage msg;
        ZelBool isError = false;
        if (ZelStunMessageConstructFromBuffer(&msg, &buffer, false, &isError, ZelMallocAllocatorGetDefault()) != nullptr) {
            ZelSocketAddress mapped{};
            ZelString result;
            ZelStringConstructDefault(&result, ZelMallocAllocatorGetDefault());
            if (TesmoLatencyTestReadAnswer(&msg, &mapped, &result)) CHECK(ZelStringLength(&result) > 0);
            else CHECK(ZelStringLength(&result) == 0);
            ZelStringDestruct(&result);
            ZelStunMessageDestruct(&msg);
        }
        ZelDataBufferDestruct(&buffer);
        return 0;
    }
    State state;
    const bool ok = TesmoLatencyTestParseReflectorList(reinterpret_cast<const char *>(data), size, Random, OnTarget, &state,
                                                       ZelMallocAllocatorGetDefault());
    if (!ok) CHECK(state.targets == 0);
    CHECK(state.targets <= 2 * state.pools);
    return 0;
}
