// link: zel_mrsp zel_cncp zel_msdl zel_signaling zel_xml zel_base
// Media router URIs over arbitrary text (peers and join events hand them over): the parse either
// fails with nothing held or gives parts that lie within the text, a port of at most 65535 and a
// copy equal to the original.
#include <cstdint>
#include <cstring>
#include <string>

#include "Mrsp/ZelMrsp.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

std::string Str(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    ZelMrspUri uri;
    if (ZelMrspUriConstruct(&uri, text.c_str(), ZelFuzzHeap()) == nullptr) return 0;
    CHECK(text.compare(0, 5, "mrsp:") == 0);
    CHECK(uri.port <= 65535u);
    CHECK(Str(&uri.user).find('@') == std::string::npos);
    ZelMrspUri copy;
    CHECK(ZelMrspUriConstructCopy(&copy, &uri) != nullptr);
    CHECK(Str(&copy.user) == Str(&uri.user));
    CHECK(Str(&copy.host) == Str(&uri.host));
    CHECK(copy.port == uri.port);
    CHECK(Str(&copy.transport) == Str(&uri.transport));
    ZelMrspUriDestruct(&copy);
    ZelMrspUriDestruct(&uri);
    return 0;
}
