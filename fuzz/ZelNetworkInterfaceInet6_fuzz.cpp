// link: zel_transport zel_base
// The IPv6 address table reader over arbitrary file contents: the enumeration's IPv6 records
// (those after the kernel's IPv4 list) match a plain model of the table's format line by line,
// and a table the model rejects fails the whole enumeration with an empty vector.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelNetworkInterface.h"
#include "Transport/ZelTransportLog.h"
#include "ZelFuzz.h"

namespace {

// Feeds one input both to a line-by-line model and, through an in-memory file, to the real
// enumeration, then compares the two. The model turns each accepted row into one of these records,
// in table order, while the setup object redirects the reader to the file and remembers how many
// records precede the IPv6 ones. That count is taken while the file is still empty and serves as
// the offset for every later comparison.
struct Expected {
    bool enabled;
    std::string name;
    std::uint8_t address[16];
    std::uint32_t scopeId;
};

bool Hex(std::string_view t, std::uint32_t *v)
{
    // Eight digits fill 32 bits exactly, so the accumulation below cannot overflow; "fe" gives 15
    // * 16 + 14 = 254.
    if (t.empty() || t.size() > 8) return false;
    std::uint32_t x = 0;
    for (char c : t) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        x = x * 16 + static_cast<std::uint32_t>(d);
    }
    *v = x;
    return true;
}

// Lines as a reader with a 1024-byte buffer sees them (each cut at its first zero byte).
bool Model(const std::uint8_t *data, std::size_t size, std::vector<Expected> *out)
{
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t end = pos;
        while (end < size && end - pos < 1023 && data[end] != '\n') ++end;
        // The newline belongs to its line only if it fits in the 1023 bytes. After 1023 other
        // bytes it starts a line of its own, which has no tokens and so rejects the table.
        if (end < size && end - pos < 1023 && data[end] == '\n') ++end;
        std::string line(reinterpret_cast<const char *>(data) + pos, end - pos);
        pos = end;
        line = line.substr(0, std::strlen(line.c_str()));
        std::vector<std::string_view> tokens;
        std::string_view rest(line);
        while (tokens.size() < 6) {
            const std::size_t b = rest.find_first_not_of(" \t\n");
            if (b == std::string_view::npos) break;
            rest.remove_prefix(b);
            const std::size_t e = std::min(rest.find_first_of(" \t\n"), rest.size());
            tokens.push_back(rest.substr(0, e));
            rest.remove_prefix(e);
        }
        // Blank lines fail here too, while an empty file never enters the loop and is accepted
        // with no records. The third token may hold anything, and text after the sixth is ignored.
        if (tokens.size() < 6 || tokens[0].size() != 32) return false;
        Expected x{};
        for (int i = 0; i < 16; ++i) {
            std::uint32_t b;
            if (!Hex(tokens[0].substr(static_cast<std::size_t>(i) * 2, 2), &b)) return false;
            x.address[i] = static_cast<std::uint8_t>(b);
        }
        std::uint32_t index, scope, flags;
        if (!Hex(tokens[1], &index) || !Hex(tokens[3], &scope) || !Hex(tokens[4], &flags)) return false;
        // Tested after the parsing, so a malformed row rejects the table even if its flags would
        // have skipped it. Flags c0 skip the row (c0 & 68 = 40); flags 80 keep it.
        if ((flags & 0x68) != 0) continue;
        static const std::uint8_t kZero[16] = {};
        x.enabled = std::memcmp(x.address, kZero, 16) != 0;
        if (!x.enabled) std::memset(x.address, 0, 16);
        // Index 02 with scope 20 gives 2; with scope 00, or an all-zero address, it gives 0.
        x.scopeId = x.enabled && scope == 0x20 ? index : 0;
        x.name = std::string(tokens[5]);
        out->push_back(x);
    }
    return true;
}

struct Setup {
    int fd = -1;
    std::size_t ipv4Count = 0;
    Setup()
    {
        CHECK(ZelMallocAllocatorInitialize() && ZelLogInitialize() && ZelTransportLogCategoriesInitialize());
        CHECK(ZelNetworkInterfaceInitialize());
        fd = memfd_create("if_inet6", 0);
        CHECK(fd >= 0);
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        ZelNetworkInterfaceSetInet6Path_(path);
        // The kernel's IPv4 list, which comes first in every enumeration.
        ZelVector_ZelNetworkInterface v;
        ZelVector_ZelNetworkInterfaceConstruct(&v, ZelAllocatorGetDefault());
        CHECK(ZelNetworkInterfaceBuildVector(&v, ZelAllocatorGetDefault()));
        // Stays valid only while the host's IPv4 list does not change during the run.
        ipv4Count = ZelVector_ZelNetworkInterfaceSize(&v);
        ZelVector_ZelNetworkInterfaceDestruct(&v);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Setup setup;
    // Without the truncation, the tail of a longer earlier input would remain after this one.
    CHECK(ftruncate(setup.fd, 0) == 0);
    CHECK(pwrite(setup.fd, data, size, 0) == static_cast<ssize_t>(size));
    std::vector<Expected> expected;
    const bool accepted = Model(data, size, &expected);

    ZelVector_ZelNetworkInterface v;
    ZelVector_ZelNetworkInterfaceConstruct(&v, ZelAllocatorGetDefault());
    const bool ok = ZelNetworkInterfaceBuildVector(&v, ZelAllocatorGetDefault());
    CHECK(ok == accepted);
    if (!ok) {
        // The IPv4 records must be gone as well, not just the IPv6 ones.
        CHECK(ZelVector_ZelNetworkInterfaceEmpty(&v));
    } else {
        CHECK(ZelVector_ZelNetworkInterfaceSize(&v) == setup.ipv4Count + expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // With two IPv4 records, expected[0] is compared with element 2.
            const ZelNetworkInterface *x = ZelVector_ZelNetworkInterfaceAt(&v, setup.ipv4Count + i);
            const Expected &e = expected[i];
            CHECK((x->enabled != 0) == e.enabled);
            CHECK(ZelStringEqualCStrLen(&x->name, e.name.data(), static_cast<ZelUint>(e.name.size())));
            // An all-zero address is expected back as a disabled IPv4 one, so only its first four
            // bytes are compared below.
            CHECK(x->address.ip.family == (e.enabled ? ZEL_IPADDRESSFAMILY_IPV6 : ZEL_IPADDRESSFAMILY_IPV4));
            CHECK(std::memcmp(x->address.ip.address, e.address, e.enabled ? 16 : 4) == 0);
            CHECK(x->address.scopeId == e.scopeId);
            CHECK(x->address.port == 0);
            CHECK(x->hardwareAddressLength <= 8);
        }
    }
    ZelVector_ZelNetworkInterfaceDestruct(&v);
    return 0;
}
