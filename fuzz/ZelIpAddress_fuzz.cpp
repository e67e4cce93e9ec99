// link: zel_transport zel_base
// The IP and socket address parsers over arbitrary bytes, read only within the given length
// (the input sits in a block of exactly its size): whatever glibc's inet_pton accepts parses to
// the same bytes; whatever parses prints to a text that glibc and the parser read back as the
// same address; socket addresses print and parse back alike; NAT64 synthesis keeps the IPv4
// bytes it was given.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Transport/ZelIpAddress.h"
#include "ZelFuzz.h"
#include "Transport/ZelSocketAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Exactly the input, no terminator: reading past the length is an overflow.
    std::vector<char> exact(data, data + size);
    const char *text = size != 0 ? exact.data() : "";
    const std::string terminated(reinterpret_cast<const char *>(data), size);

    ZelIpAddress a;
    const char *end = nullptr;
    if (ZelIpAddressConstructFromStringLen(&a, text, size, &end) != nullptr) {
        CHECK(end > text && end <= text + size);
        char printed[ZEL_IPADDRESS_MAX_TEXT];
        const ZelSizeT n = ZelIpAddressAsStr(&a, printed, sizeof printed);
        CHECK(n == std::strlen(printed));
        unsigned char bytes[16];
        const int af = a.family == ZEL_IPADDRESSFAMILY_IPV4 ? AF_INET : AF_INET6;
        CHECK(inet_pton(af, printed, bytes) == 1);
        CHECK(std::memcmp(bytes, a.address, ZelIpAddressGetAddrLen_(a.family)) == 0);
        ZelIpAddress back;
        CHECK(ZelIpAddressConstructFromString(&back, printed) != nullptr);
        CHECK(ZelIpAddressEqual(&a, &back));
    }

    // Whole texts that glibc accepts are accepted here with the same bytes.
    if (std::strlen(terminated.c_str()) == size) {
        unsigned char bytes[16];
        ZelIpAddress whole;
        if (inet_pton(AF_INET, terminated.c_str(), bytes) == 1) {
            CHECK(ZelIpAddressConstructFromString(&whole, terminated.c_str()) != nullptr);
            CHECK(whole.family == ZEL_IPADDRESSFAMILY_IPV4 && std::memcmp(whole.address, bytes, 4) == 0);
        } else if (inet_pton(AF_INET6, terminated.c_str(), bytes) == 1) {
            CHECK(ZelIpAddressConstructFromString(&whole, terminated.c_str()) != nullptr);
            CHECK(whole.family == ZEL_IPADDRESSFAMILY_IPV6 && std::memcmp(whole.address, bytes, 16) == 0);
        }
    }

    ZelSocketAddress sa;
    if (ZelSocketAddressConstructFromStringLen(&sa, text, size) != nullptr) {
        char printed[ZEL_SOCKETADDRESS_MAX_TEXT];
        const ZelSizeT n = ZelSocketAddressAsStr(&sa, printed, sizeof printed);
        CHECK(n < sizeof printed);
        ZelSocketAddress back;
        CHECK(ZelSocketAddressConstructFromString(&back, printed) != nullptr);
        CHECK(ZelSocketAddressEqual(&sa, &back));
        CHECK(ZelSocketAddressHash(&sa) == ZelSocketAddressHash(&back));
    }
    if (size != 0) {
        const char *sEnd = nullptr;
        if (ZelSocketAddressParse_(&sa, text, size, &sEnd)) CHECK(sEnd > text && sEnd <= text + size);
    }

    // NAT64: the first 21 bytes are a prefix address, a length and an IPv4 address.
    if (size >= 21) {
        ZelIpAddressPrefix prefix;
        prefix.address.family = ZEL_IPADDRESSFAMILY_IPV6;
        std::memcpy(prefix.address.address, data, 16);
        prefix.prefixLength = data[16];
        ZelIpAddress v4;
        v4.family = ZEL_IPADDRESSFAMILY_IPV4;
        std::memcpy(v4.address, data + 17, 4);
        ZelIpAddress out;
        if (ZelIpAddressConstructNat64(&out, &v4, &prefix) != nullptr) {
            CHECK(out.family == ZEL_IPADDRESSFAMILY_IPV6 && out.address[8] == 0);
            const int start = prefix.prefixLength / 8;
            int k = 0;
            for (int p = start; k < 4; ++p) {
                if (p == 8) continue;
                CHECK(out.address[p] == v4.address[k++]);
            }
            CHECK(std::memcmp(out.address, prefix.address.address, static_cast<std::size_t>(start)) == 0);
        }
    }
    return 0;
}
