// link: zel_os zel_utils
// The readers of the kernel's processor files over arbitrary contents: the input is split at
// zero bytes into the CPU list, cpuinfo and stat, written into a directory that stands for the
// file-system root. Construction must succeed with sane counts, and sampling must stay in bounds.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "Os/ZelProcessorPlatform.h"
#include "ZelFuzz.h"

namespace {

void *HeapAllocate(ZelAllocator *, ZelSizeT size) { return std::malloc(size); }
void HeapDeallocate(ZelAllocator *, void *p, ZelSizeT) { std::free(p); }
ZelAllocator gHeap = {HeapAllocate, HeapDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

ZelBool NoCpuid(void *) { return false; }
void Cpuid(void *, ZelUint, ZelUint, ZelUint regs[4]) { regs[0] = regs[1] = regs[2] = regs[3] = 0; }
ZelUint64 Xgetbv(void *) { return 0; }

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

void Write(const char *path, std::string_view content)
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    Write("/sys/devices/system/cpu/present", Take(rest));
    Write("/proc/cpuinfo", Take(rest));
    Write("/proc/stat", Take(rest));

    const ZelProcessorPlatform platform = {Root().c_str(), NoCpuid, Cpuid, Xgetbv, nullptr};
    ZelProcessorInfo info;
    CHECK(ZelProcessorConstructOn(&info, &gHeap, &platform) == &info);
    CHECK(info.logicalCores >= 1);
    CHECK(info.physicalCores >= 1);
    for (const ZelProcessorCore *c = info.cores.begin; c != info.cores.end; ++c) CHECK(c->index < (1u << 16));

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
