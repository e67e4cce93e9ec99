// link: zel_xmpp zel_base
// "xmpp:" addresses over arbitrary text: what reads has a port that fits 16 bits; its parts build
// an address again, and when they hold nothing the generic URI would split or decode, that
// address reads back to the same parts.
#include <cstdint>
#include <cstring>
#include <string>

#include "Xmpp/ZelXmppUri.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

std::string Text(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

bool Plain(const std::string &s) { return s.find_first_of("@:/?#;&%+") == std::string::npos; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelAllocator *a = ZelFuzzHeap();
    const std::string text(reinterpret_cast<const char *>(data), size);
    ZelXmppUri u;
    if (ZelXmppUriConstructFromString(&u, text.c_str(), a) == nullptr) return 0;
    CHECK(u.port <= 65535u);
    const std::string node = Text(&u.node), host = Text(&u.host), resource = Text(&u.resource);
    ZelXmppUri built;
    CHECK(ZelXmppUriConstruct(&built, node.c_str(), host.c_str(), u.port, resource.c_str(), a) != nullptr);
    if (Plain(node) && Plain(host) && resource.empty() && !host.empty() && std::strlen(host.c_str()) == host.size() &&
        std::strlen(node.c_str()) == node.size()) {
        ZelXmppUri back;
        CHECK(ZelXmppUriConstructFromString(&back, ZelUriGetCStr(&built.uri), a) != nullptr);
        CHECK(Text(&back.node) == node && Text(&back.host) == host && Text(&back.resource).empty());
        CHECK(back.port == (u.port == 0 ? 5222u : u.port));
        ZelXmppUriDestruct(&back);
    }
    ZelXmppUriDestruct(&built);
    ZelXmppUriDestruct(&u);
    return 0;
}
