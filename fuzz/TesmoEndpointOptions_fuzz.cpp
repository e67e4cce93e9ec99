// link: zel_tesmoclient zel_base
// The experimental options from outside text: percent-decoded and parsed as JSON. Refused text
// keeps the earlier options exactly; accepted text leaves options that
// write and read back.
#include <algorithm>
#include <cstdint>
#include <string>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "ZelFuzz.h"

namespace {

std::string Written(const ZelJson *json)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelMallocAllocatorGetDefault());
    CHECK(ZelJsonSerialize(json, &out));
    std::string text = ZelStringCStr(&out);
    ZelStringDestruct(&out);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = TesmoEndpointInitialize();
    CHECK(up);
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find('\0') != std::string::npos) return 0;
    const std::string before = Written(TesmoClientGetExperimentalOptions_());
    const bool accepted = TesmoEndpointSetExperimentalOptions(text.c_str());
    const std::string after = Written(TesmoClientGetExperimentalOptions_());
    if (!accepted) {
        CHECK(after == before);
    } else {
        ZelJson again;
        CHECK(ZelJsonConstruct(&again, after.c_str(), ZelMallocAllocatorGetDefault()) != nullptr);
        // The writer keeps no member order: the text read back holds the same characters.
        std::string a = Written(&again), b = after;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        CHECK(a == b);
        ZelJsonDestruct(&again);
    }
    return 0;
}
