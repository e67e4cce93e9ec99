// link: zel_base
// The URI parser over arbitrary text: it never fails for lack of anything but memory, its
// `text` is exactly a fresh writing of the parsed parts, and copies, escaped writing and
// lookups work on whatever it produced.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Os/ZelAllocator.h"
#include "Utils/ZelUri.h"
#include "Utils/ZelUriInternal.h"

namespace {

void *Allocate(ZelAllocator *, ZelSizeT size) { return std::malloc(size == 0 ? 1 : size); }
void Deallocate(ZelAllocator *, void *p, ZelSizeT) { std::free(p); }
ZelAllocator g_heap = {Allocate, Deallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

std::string Str(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    ZelUri uri;
    if (ZelUriConstructFromString(&uri, input.c_str(), &g_heap) == nullptr) std::abort();

    ZelString fresh;
    ZelStringConstructDefault(&fresh, &g_heap);
    if (ZelUriToString(&uri, &fresh, false) == nullptr) std::abort();
    if (Str(&fresh) != Str(&uri.text)) std::abort();

    ZelString escaped;
    ZelStringConstructDefault(&escaped, &g_heap);
    if (!UriAppendPathQueryFragment(&uri, 0, &escaped, true)) std::abort();
    for (ZelUint i = 0; i < ZelStringLength(&escaped); ++i) {
        const auto c = static_cast<unsigned char>(ZelStringCStr(&escaped)[i]);
        if (c < 0x21 || c > 0x7E) std::abort(); // escaping leaves only visible ASCII
    }

    ZelUri copy;
    if (ZelUriConstructCopy(&copy, &uri) == nullptr) std::abort();
    if (Str(&copy.text) != Str(&uri.text)) std::abort();
    ZelUriGetHostPort(&copy);
    if (ZelUriAppendPathSegment(&copy, "extra;k=v") != ZelUriGetNumPathSegments(&uri) + 1) std::abort();
    ZelStringAssignCStr(&fresh, "");
    ZelUriToString(&copy, &fresh, false);
    if (Str(&fresh) != Str(&copy.text)) std::abort();
    if (ZelUriAssign(&copy, &uri) == nullptr) std::abort();
    if (Str(&copy.text) != Str(&uri.text)) std::abort();

    const ZelSizeT n = ZelUriGetNumPathSegments(&uri);
    for (ZelSizeT i = 0; i <= n; ++i) {
        if ((ZelUriGetPathSegment(&uri, i) == nullptr) != (i == n)) std::abort();
        ZelUriGetPathSegmentParam(&uri, i, "transport");
    }
    ZelUriGetQueryParamCStr(&uri, "q");

    ZelUriDestruct(&copy);
    ZelStringDestruct(&escaped);
    ZelStringDestruct(&fresh);
    ZelUriDestruct(&uri);
    return 0;
}
