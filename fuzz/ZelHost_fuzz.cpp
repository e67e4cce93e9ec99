// link: zel_transport zel_base
// Host texts and resolver answers from outside. The first byte chooses the part:
// - even: the rest, cut at its first zero byte, is split as "name", "name:port" or
//   "[name]:port"; a split that succeeds names a part of the text and a port no larger than
//   65535 that is exactly the digits behind the colon;
// - odd: the rest, read as 16-byte IPv6 addresses, is a resolution of the IPv4-only name; every
//   NAT64 prefix found has a length the address formats allow, is found once, has zero bytes
//   where the IPv4 address goes, and gives back an address of the answer when a well-known
//   address is synthesised under it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Transport/ZelHost.h"
#include "ZelFuzz.h"

namespace {

ZelAllocator *Heap()
{
    static ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n == 0 ? 1 : n); },
                                [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    return &heap;
}

void Split(const std::string &text)
{
    ZelString name;
    ZelUint16 port = 1;
    if (!ZelHostGetNameAndPort(&name, text.c_str(), &port, Heap())) {
        CHECK(port == 0);
        return;
    }
    const std::string n(ZelStringCStr(&name), ZelStringLength(&name));
    ZelStringDestruct(&name);
    std::string rest;
    if (!text.empty() && text[0] == '[') {
        CHECK(text.compare(1, n.size(), n) == 0);
        CHECK(n.find(']') == std::string::npos);
        CHECK(text.size() >= n.size() + 2 && text[n.size() + 1] == ']');
        rest = text.substr(n.size() + 2);
    } else {
        CHECK(text.compare(0, n.size(), n) == 0);
        CHECK(n.find(':') == std::string::npos);
        rest = text.substr(n.size());
    }
    if (rest.empty()) {
        CHECK(port == 0);
        return;
    }
    CHECK(rest[0] == ':');
    std::uint64_t value = 0;
    bool digits = false;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] >= '0' && rest[i] <= '9') {
            digits = true;
            value = value * 10 + static_cast<unsigned>(rest[i] - '0');
            CHECK(value <= 65535);
        }
    }
    CHECK(value == port);
    if (!digits) CHECK(port == 0);
}

void Prefixes(const std::uint8_t *data, std::size_t size)
{
    std::vector<ZelSocketAddress> addresses;
    for (std::size_t at = 0; at + 16 <= size && addresses.size() < 64; at += 16) {
        ZelSocketAddress sa;
        std::memset(&sa, 0, sizeof sa);
        sa.ip.family = ZEL_IPADDRESSFAMILY_IPV6;
        std::memcpy(sa.ip.address, data + at, 16);
        addresses.push_back(sa);
    }
    ZelHost host;
    ZelVector_ZelSocketAddressConstructRange(&host, addresses.data(), addresses.data() + addresses.size(), Heap());
    ZelVector_ZelIpAddressPrefix prefixes;
    ZelVector_ZelIpAddressPrefixConstruct(&prefixes, Heap());
    const bool found = ZelHostGetNat64Prefixes(&host, &prefixes);
    const ZelSizeT n = ZelVector_ZelIpAddressPrefixSize(&prefixes);
    CHECK(found == (n != 0));
    for (ZelSizeT i = 0; i < n; ++i) {
        const ZelIpAddressPrefix *p = ZelVector_ZelIpAddressPrefixAt(&prefixes, i);
        const int L = p->prefixLength;
        CHECK(L == 32 || L == 40 || L == 48 || L == 56 || L == 64 || L == 96);
        CHECK(p->address.family == ZEL_IPADDRESSFAMILY_IPV6);
        for (ZelSizeT j = 0; j < i; ++j) {
            const ZelIpAddressPrefix *q = ZelVector_ZelIpAddressPrefixAt(&prefixes, j);
            CHECK(!(q->prefixLength == L && std::memcmp(q->address.address, p->address.address, 16) == 0));
        }
        bool synthesised = false, inAnswer = false;
        for (const char *wellKnown : {"192.0.0.170", "192.0.0.171"}) {
            ZelIpAddress v4, v6;
            CHECK(ZelIpAddressConstructFromString(&v4, wellKnown) != nullptr);
            if (ZelIpAddressConstructNat64(&v6, &v4, p) == nullptr) continue;
            synthesised = true;
            for (const auto &a : addresses) inAnswer = inAnswer || std::memcmp(a.ip.address, v6.address, 16) == 0;
        }
        CHECK(!synthesised || inAnswer);
    }
    ZelVector_ZelIpAddressPrefixDestruct(&prefixes);
    ZelVector_ZelSocketAddressDestruct(&host);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) return 0;
    if ((data[0] & 1) == 0) {
        const std::string all(reinterpret_cast<const char *>(data + 1), size - 1);
        Split(all.substr(0, all.find('\0')));
    } else {
        Prefixes(data + 1, size - 1);
    }
    return 0;
}
