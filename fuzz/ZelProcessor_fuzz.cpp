// link: zel_base
// The processor description over arbitrary facts, through the platform seam: the CPUID and XGETBV
// answers and the kernel's processor files all come from the input. Its first 121 bytes are the
// instructions (a flags byte whose bit 0 says CPUID is usable, the XGETBV value, then EAX, EBX, ECX
// and EDX, little-endian, of leaves 0, 1, 7, 0x80000000 and 0x80000002 to 0x80000004); the rest is
// split at zero bytes into the CPU list, cpuinfo, stat and, for CPUs 0 to 7, the core id and the two
// maximum-clock files (an empty part leaves the file out), written into a directory that stands for
// the file-system root. Construction must succeed with sane counts, the CPUID facts must be what
// the answers say, and sampling must stay in bounds.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "Os/ZelProcessorPlatform.h"
#include "ZelFuzz.h"

namespace {

void *HeapAllocate(ZelAllocator *, ZelSizeT size) { return std::malloc(size); }
void HeapDeallocate(ZelAllocator *, void *p, ZelSizeT) { std::free(p); }
ZelAllocator gHeap = {HeapAllocate, HeapDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

constexpr ZelUint kLeaves[] = {0, 1, 7, 0x80000000u, 0x80000002u, 0x80000003u, 0x80000004u};
constexpr std::size_t kLeafCount = sizeof kLeaves / sizeof kLeaves[0];
constexpr std::size_t kInstructionBytes = 1 + 8 + kLeafCount * 16;
constexpr unsigned kCpuFiles = 8;

struct Instructions {
    bool usable = false;
    ZelUint64 xcr0 = 0;
    ZelUint regs[kLeafCount][4] = {};
    unsigned calls = 0;
};

ZelBool CpuidUsable(void *context) { return static_cast<Instructions *>(context)->usable; }
void Cpuid(void *context, ZelUint leaf, ZelUint subleaf, ZelUint regs[4])
{
    auto *in = static_cast<Instructions *>(context);
    CHECK(in->usable); // never asked for when CPUID cannot run
    CHECK(subleaf == 0);
    ++in->calls;
    for (std::size_t i = 0; i < kLeafCount; ++i) {
        if (kLeaves[i] == leaf) {
            std::memcpy(regs, in->regs[i], sizeof in->regs[i]);
            return;
        }
    }
    CHECK(false); // a leaf that the reader has no business with
}
ZelUint64 Xgetbv(void *context) { return static_cast<Instructions *>(context)->xcr0; }

ZelUint Word(const std::uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<ZelUint>(p[3]) << 24; }

// Kept for the whole run (never destroyed, so that the exit handler can still remove it).
const std::string &Root()
{
    static const std::string *root = [] {
        char tmpl[] = "/tmp/zelproc-fuzz-XXXXXX";
        CHECK(mkdtemp(tmpl) != nullptr);
        auto *r = new std::string(tmpl);
        for (const char *dir : {"/proc", "/sys", "/sys/devices", "/sys/devices/system", "/sys/devices/system/cpu"})
            CHECK(mkdir((*r + dir).c_str(), 0700) == 0);
        std::atexit([] { std::filesystem::remove_all(Root()); });
        return r;
    }();
    return *root;
}

void Write(const std::string &path, std::string_view content)
{
    std::FILE *f = std::fopen((Root() + path).c_str(), "wb");
    CHECK(f != nullptr);
    CHECK(std::fwrite(content.data(), 1, content.size(), f) == content.size());
    std::fclose(f);
}

std::string_view Take(std::string_view &rest)
{
    const std::size_t zero = rest.find('\0');
    const std::string_view part = rest.substr(0, zero);
    rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
    return part;
}

// The per-CPU files of the last input go; those of this one are written where it has them.
void WriteCpuFiles(std::string_view &rest)
{
    static bool written[kCpuFiles] = {};
    for (unsigned n = 0; n < kCpuFiles; ++n) {
        const std::string cpu = "/sys/devices/system/cpu/cpu" + std::to_string(n);
        if (written[n]) std::filesystem::remove_all(Root() + cpu);
        const std::string_view coreId = Take(rest), scaling = Take(rest), maximum = Take(rest);
        written[n] = !(coreId.empty() && scaling.empty() && maximum.empty());
        if (!written[n]) continue;
        CHECK(mkdir((Root() + cpu).c_str(), 0700) == 0);
        CHECK(mkdir((Root() + cpu + "/topology").c_str(), 0700) == 0);
        CHECK(mkdir((Root() + cpu + "/cpufreq").c_str(), 0700) == 0);
        if (!coreId.empty()) Write(cpu + "/topology/core_id", coreId);
        if (!scaling.empty()) Write(cpu + "/cpufreq/scaling_max_freq", scaling);
        if (!maximum.empty()) Write(cpu + "/cpufreq/cpuinfo_max_freq", maximum);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Instructions in;
    std::uint8_t block[kInstructionBytes] = {};
    std::memcpy(block, data, std::min(size, kInstructionBytes));
    in.usable = (block[0] & 1) != 0;
    in.xcr0 = Word(block + 1) | static_cast<ZelUint64>(Word(block + 5)) << 32;
    for (std::size_t i = 0; i < kLeafCount; ++i)
        for (std::size_t r = 0; r < 4; ++r) in.regs[i][r] = Word(block + 9 + 16 * i + 4 * r);

    std::string_view rest(reinterpret_cast<const char *>(data), size);
    rest.remove_prefix(std::min(size, kInstructionBytes));
    Write("/sys/devices/system/cpu/present", Take(rest));
    Write("/proc/cpuinfo", Take(rest));
    Write("/proc/stat", Take(rest));
    WriteCpuFiles(rest);

    const ZelProcessorPlatform platform = {Root().c_str(), CpuidUsable, Cpuid, Xgetbv, &in};
    ZelProcessorInfo info;
    CHECK(ZelProcessorConstructOn(&info, &gHeap, &platform) == &info);
    CHECK(info.logicalCores >= 1);
    CHECK(info.physicalCores >= 1);
    for (const ZelProcessorCore *c = info.cores.begin; c != info.cores.end; ++c) CHECK(c->index < (1u << 16));

    // The CPUID facts are the answers' and nothing else.
    char vendorId[12];
    std::memcpy(vendorId, &in.regs[0][1], 4);
    std::memcpy(vendorId + 4, &in.regs[0][3], 4);
    std::memcpy(vendorId + 8, &in.regs[0][2], 4);
    const std::string_view vendor(vendorId, 12);
    const ZelUint expectedVendor = !in.usable                 ? ZEL_PROCESSOR_VENDOR_UNKNOWN
                                   : vendor == "GenuineIntel" ? ZEL_PROCESSOR_VENDOR_INTEL
                                   : vendor == "AuthenticAMD" ? ZEL_PROCESSOR_VENDOR_AMD
                                                              : ZEL_PROCESSOR_VENDOR_UNKNOWN;
    CHECK(info.vendor == expectedVendor);
    CHECK(info.model < ZEL_PROCESSOR_MODEL_COUNT);
    CHECK(std::strlen(ZelProcessorModelGetName(info.model)) > 0);
    CHECK(std::memchr(info.vendorId, '\0', sizeof info.vendorId) != nullptr);
    CHECK(std::memchr(info.brand, '\0', sizeof info.brand) != nullptr);
    CHECK(info.brand[0] != ' ');
    if (!in.usable) {
        CHECK(in.calls == 0);
        CHECK(info.vendorId[0] == '\0' && info.brand[0] == '\0' && !info.hasSse2 && !info.hasAvx);
    } else {
        CHECK(std::memcmp(info.vendorId, vendorId, std::strlen(info.vendorId)) == 0);
        const ZelUint ecx = in.regs[1][2], edx = in.regs[1][3];
        CHECK(info.hasSse2 == ((edx >> 26) & 1) && info.hasSse42 == ((ecx >> 20) & 1));
        CHECK(info.stepping == (in.regs[1][0] & 0xF));
        // AVX counts only when the operating system saves its registers.
        if (info.hasAvx || info.hasAvx2) CHECK(((ecx >> 27) & 1) && (in.xcr0 & 6) == 6);
        if (in.regs[3][0] < 0x80000004u) CHECK(info.brand[0] == '\0');
    }

    ZelProcessorCpuTimes previous, current;
    CHECK(info.getCpuTimes(&info, &previous, info.timesContext));
    CHECK(info.getCpuTimes(&info, &current, info.timesContext));
    CHECK(ZelProcessorGetCpuUsage(&previous, &current) <= 100);
    ZelProcessorCpuTimes samples[8];
    ZelSizeT count = 8;
    CHECK(info.getCoreCpuTimes(&info, samples, &count));
    CHECK(count <= 8);
    ZelProcessorDestruct(&info);
    return 0;
}
