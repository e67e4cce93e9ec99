#include "Os/ZelProcessor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelProcessorPlatform.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTempDir.h"
#include "common/ZelLogCapture.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// A directory standing for the file-system root, filled from a table of path -> content.
class FixtureRoot {
public:
    explicit FixtureRoot(const std::map<std::string, std::string> &files)
    {
        for (const auto &[path, content] : files) {
            const fs::path full = fs::path(root_.path() + path);
            fs::create_directories(full.parent_path());
            std::ofstream(full, std::ios::binary) << content;
        }
    }
    const char *c_str() const { return root_.path().c_str(); }

private:
    ZelTempDir root_{"zelproc"};
};

// A processor that answers CPUID from a table (leaves not in it answer zeros).
struct FakeCpu {
    bool usable = true;
    std::map<ZelUint, std::array<ZelUint, 4>> leaves;
    ZelUint64 xcr0 = 0x7;

    static ZelBool Usable(void *c) { return static_cast<FakeCpu *>(c)->usable; }
    static void Cpuid(void *c, ZelUint leaf, ZelUint, ZelUint regs[4])
    {
        auto *self = static_cast<FakeCpu *>(c);
        auto it = self->leaves.find(leaf);
        for (int i = 0; i < 4; ++i) regs[i] = it == self->leaves.end() ? 0 : it->second[i];
    }
    static ZelUint64 Xgetbv(void *c) { return static_cast<FakeCpu *>(c)->xcr0; }

    // Leaf 0 with a 12-character vendor string (EBX, EDX, ECX).
    void vendor(const char *id)
    {
        std::array<ZelUint, 4> r{0x16, 0, 0, 0};
        std::memcpy(&r[1], id, 4);
        std::memcpy(&r[3], id + 4, 4);
        std::memcpy(&r[2], id + 8, 4);
        leaves[0] = r;
    }
    void signature(ZelUint eax, ZelUint ecx = 0, ZelUint edx = 0) { leaves[1] = {eax, 0, ecx, edx}; }
    // Leaves 0x80000002..4 from a brand of up to 48 bytes (zero-padded).
    void brandString(const std::string &brand)
    {
        leaves[0x80000000u] = {0x80000008u, 0, 0, 0};
        char raw[48] = {};
        std::memcpy(raw, brand.data(), std::min<std::size_t>(brand.size(), 48));
        for (ZelUint i = 0; i < 3; ++i) {
            std::array<ZelUint, 4> r;
            std::memcpy(r.data(), raw + 16 * i, 16);
            leaves[0x80000002u + i] = r;
        }
    }

    ZelProcessorPlatform platform(const char *root)
    {
        return ZelProcessorPlatform{root, Usable, Cpuid, Xgetbv, this};
    }
};

// A fake Intel Skylake (family 6, model 0x5E, stepping 3) unless told otherwise.
FakeCpu SkylakeCpu()
{
    FakeCpu cpu;
    cpu.vendor("GenuineIntel");
    cpu.signature(0x000506E3);
    return cpu;
}

std::string PresentCpu(ZelUint n, const char *leaf) { return "/sys/devices/system/cpu/cpu" + std::to_string(n) + "/" + leaf; }

std::string CpuinfoOf(std::initializer_list<std::pair<int, int>> processorAndCoreId)
{
    std::string text;
    for (auto [p, c] : processorAndCoreId) {
        text += "processor\t: " + std::to_string(p) + "\nvendor_id\t: GenuineIntel\n";
        if (c >= 0) text += "core id\t\t: " + std::to_string(c) + "\n";
        text += "\n";
    }
    return text;
}

struct Built {
    ZelLedgerAllocator ledger;
    ZelProcessorInfo info{};
    ZelProcessorInfo *result = nullptr;
    std::vector<ZelUint> indexes() const
    {
        std::vector<ZelUint> v;
        for (const ZelProcessorCore *c = info.cores.begin; c != info.cores.end; ++c) v.push_back(c->index);
        return v;
    }
    std::vector<ZelUint> clocks() const
    {
        std::vector<ZelUint> v;
        for (const ZelProcessorCore *c = info.cores.begin; c != info.cores.end; ++c) v.push_back(c->mhz);
        return v;
    }
    ~Built() { ZelProcessorDestruct(&info); }
};

void Build(Built &b, const FixtureRoot &root, FakeCpu cpu = SkylakeCpu())
{
    const ZelProcessorPlatform p = cpu.platform(root.c_str());
    b.result = ZelProcessorConstructOn(&b.info, b.ledger, &p);
}

struct TopologyCase {
    const char *what;
    std::map<std::string, std::string> files;
    ZelUint logical;
    ZelUint physical;
    std::vector<ZelUint> indexes;
};

TEST(ZelProcessorTopology, CountsAndCoresFromTheCpuListOrCpuinfo)
{
    const std::string cpu0 = PresentCpu(0, "topology/core_id"), cpu1 = PresentCpu(1, "topology/core_id"),
                      cpu2 = PresentCpu(2, "topology/core_id"), cpu3 = PresentCpu(3, "topology/core_id");
    const std::string fourProcessors = CpuinfoOf({{0, -1}, {1, -1}, {2, -1}, {3, -1}});
    const std::vector<TopologyCase> cases = {
        {"hyper-threaded pairs",
         {{"/sys/devices/system/cpu/present", "0-3\n"}, {cpu0, "0\n"}, {cpu1, "1\n"}, {cpu2, "0\n"}, {cpu3, "1\n"},
          {"/proc/cpuinfo", fourProcessors}},
         4, 2, {0, 1, 2, 3}},
        {"one CPU per core",
         {{"/sys/devices/system/cpu/present", "0-3\n"}, {cpu0, "0\n"}, {cpu1, "1\n"}, {cpu2, "2\n"}, {cpu3, "3\n"},
          {"/proc/cpuinfo", fourProcessors}},
         4, 4, {0, 1, 2, 3}},
        {"no core ids", {{"/sys/devices/system/cpu/present", "0-3\n"}, {"/proc/cpuinfo", fourProcessors}}, 4, 4,
         {0, 1, 2, 3}},
        {"gaps in the list", {{"/sys/devices/system/cpu/present", "0,2-3\n"}, {"/proc/cpuinfo", ""}}, 3, 3, {0, 2, 3}},
        {"list without a line feed", {{"/sys/devices/system/cpu/present", "0-1"}, {"/proc/cpuinfo", ""}}, 2, 2, {0, 1}},
        {"some CPUs without a core id: threads per core scale the count",
         {{"/sys/devices/system/cpu/present", "0-7\n"},
          {cpu0, "0\n"}, {cpu1, "0\n"}, {cpu2, "1\n"}, {cpu3, "1\n"},
          {PresentCpu(4, "topology/core_id"), "2\n"}, {PresentCpu(5, "topology/core_id"), "2\n"},
          {"/proc/cpuinfo", ""}},
         8, 4, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"some CPUs without a core id, uneven: the distinct ids",
         {{"/sys/devices/system/cpu/present", "0-4\n"}, {cpu0, "0\n"}, {cpu1, "0\n"}, {cpu2, "1\n"},
          {"/proc/cpuinfo", ""}},
         5, 2, {0, 1, 2, 3, 4}},
        {"core ids of 1024 and more are not counted",
         {{"/sys/devices/system/cpu/present", "0-1\n"}, {cpu0, "1024\n"}, {cpu1, "5\n"}, {"/proc/cpuinfo", ""}},
         2, 2, {0, 1}},
        {"no list: processors and core ids of cpuinfo",
         {{"/proc/cpuinfo", CpuinfoOf({{0, 0}, {1, 0}})}}, 2, 1, {0, 1}},
        {"malformed list falls back to cpuinfo",
         {{"/sys/devices/system/cpu/present", "0-3x\n"}, {"/proc/cpuinfo", CpuinfoOf({{0, 0}, {1, 1}, {2, 0}})}}, 3, 2,
         {0, 1, 2}},
        {"descending range falls back to cpuinfo",
         {{"/sys/devices/system/cpu/present", "3-0\n"}, {"/proc/cpuinfo", CpuinfoOf({{0, 0}})}}, 1, 1, {0}},
        {"empty list falls back to cpuinfo",
         {{"/sys/devices/system/cpu/present", "\n"}, {"/proc/cpuinfo", CpuinfoOf({{0, -1}, {1, -1}})}}, 2, 2, {0, 1}},
        {"absurd CPU numbers fall back to cpuinfo",
         {{"/sys/devices/system/cpu/present", "0-4000000000\n"}, {"/proc/cpuinfo", CpuinfoOf({{0, -1}})}}, 1, 1, {0}},
        {"no list and no processor lines: one CPU", {{"/proc/cpuinfo", "model name\t: x\n"}}, 1, 1, {}},
        {"a later processor number fills the cores before it",
         {{"/proc/cpuinfo", CpuinfoOf({{3, -1}, {1, -1}})}}, 2, 2, {0, 1, 2, 3}},
        {"processor values that are not whole numbers select nothing and count nothing",
         {{"/proc/cpuinfo", "processor\t: 1a\nprocessor\t: \nprocessor\t: 0\nProcessor\t: 1\nprocessor : 7\n"}}, 2, 2,
         {0, 1}},
        {"the tail of an over-long line is not a line of its own",
         {{"/proc/cpuinfo", "processor\t: 0\nflags\t\t: " + std::string(1024 - 10, 'x') + "processor\t: 9\n"}}, 1, 1,
         {0}},
    };
    for (const TopologyCase &c : cases) {
        SCOPED_TRACE(c.what);
        FixtureRoot root(c.files);
        Built b;
        Build(b, root);
        ASSERT_EQ(b.result, &b.info);
        EXPECT_EQ(b.info.logicalCores, c.logical);
        EXPECT_EQ(b.info.physicalCores, c.physical);
        EXPECT_EQ(b.indexes(), c.indexes);
    }
}

struct ClockCase {
    const char *what;
    std::map<std::string, std::string> files;
    ZelUint mhz;
    std::vector<ZelUint> coreMhz;
};

TEST(ZelProcessorTopology, ClocksFromFrequencyFilesAndCpuinfo)
{
    const std::string present = "/sys/devices/system/cpu/present";
    const std::vector<ClockCase> cases = {
        {"scaling maximum in kHz", {{present, "0\n"}, {PresentCpu(0, "cpufreq/scaling_max_freq"), "1800000\n"},
                                    {PresentCpu(0, "cpufreq/cpuinfo_max_freq"), "2400000\n"}, {"/proc/cpuinfo", ""}},
         1800, {1800}},
        {"hardware maximum when there is no scaling maximum",
         {{present, "0-1\n"}, {PresentCpu(0, "cpufreq/scaling_max_freq"), "1800999\n"},
          {PresentCpu(1, "cpufreq/cpuinfo_max_freq"), "2400000\n"}, {"/proc/cpuinfo", ""}},
         2400, {1800, 2400}},
        {"an unreadable scaling maximum is not replaced",
         {{present, "0\n"}, {PresentCpu(0, "cpufreq/scaling_max_freq"), "n/a\n"},
          {PresentCpu(0, "cpufreq/cpuinfo_max_freq"), "2400000\n"}, {"/proc/cpuinfo", ""}},
         0, {0}},
        {"list without clocks: the first cpuinfo clock, cores keep their own",
         {{present, "0-1\n"},
          {"/proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 2394.454\nprocessor\t: 1\ncpu MHz\t\t: 3000.000\n"}},
         2394, {2394, 3000}},
        {"list with clocks: cpuinfo clocks fill only the cores without one",
         {{present, "0-1\n"}, {PresentCpu(0, "cpufreq/scaling_max_freq"), "1000000\n"},
          {"/proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 2394.454\nprocessor\t: 1\ncpu MHz\t\t: 3000.000\n"}},
         1000, {1000, 3000}},
        {"no list: the highest cpuinfo clock, and it fills cores without one",
         {{"/proc/cpuinfo", "cpu MHz\t\t: 800.0\nprocessor\t: 0\ncpu MHz\t\t: 1200.5\nprocessor\t: 1\ncpu MHz\t\t: "
                            "3400.1\nprocessor\t: 2\n"}},
         // cores that cpuinfo adds start at the record's clock so far, and keep it
         3400, {800, 1200, 3400}},
        {"no clock anywhere", {{"/proc/cpuinfo", CpuinfoOf({{0, 0}})}}, 0, {0}},
    };
    for (const ClockCase &c : cases) {
        SCOPED_TRACE(c.what);
        FixtureRoot root(c.files);
        Built b;
        Build(b, root);
        ASSERT_EQ(b.result, &b.info);
        EXPECT_EQ(b.info.mhz, c.mhz);
        EXPECT_EQ(b.clocks(), c.coreMhz);
    }
}

TEST(ZelProcessorTopology, CoresCarryTheRecordsIdentity)
{
    FixtureRoot root(Files{{"/sys/devices/system/cpu/present", "0-1\n"}, {"/proc/cpuinfo", ""}});
    Built b;
    Build(b, root);
    ASSERT_EQ(b.result, &b.info);
    ASSERT_EQ(b.info.cores.end - b.info.cores.begin, 2);
    for (const ZelProcessorCore *c = b.info.cores.begin; c != b.info.cores.end; ++c) {
        EXPECT_EQ(c->architecture, 1u);
        EXPECT_EQ(c->vendor, 1u);
        EXPECT_EQ(c->model, 25u);
        EXPECT_EQ(c->armImplementer + c->armVariant + c->armArchitecture + c->armPart + c->armRevision, 0u);
    }
}

TEST(ZelProcessorTopology, WithoutCpuinfoConstructionFailsAndHoldsNothing)
{
    FixtureRoot root(Files{{"/sys/devices/system/cpu/present", "0-3\n"}});
    Built b;
    Build(b, root);
    EXPECT_EQ(b.result, nullptr);
    EXPECT_EQ(b.info.cores.begin, nullptr);
    EXPECT_EQ(b.ledger.outstanding(), 0u);
}

TEST(ZelProcessorTopology, RefusedGrowthDropsCoresButNotTheRecord)
{
    FixtureRoot root(Files{{"/sys/devices/system/cpu/present", "0-4\n"}, {"/proc/cpuinfo", CpuinfoOf({{0, -1}, {6, -1}})}});
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelProcessorInfo info;
        FakeCpu cpu = SkylakeCpu();
        const ZelProcessorPlatform p = cpu.platform(root.c_str());
        ASSERT_EQ(ZelProcessorConstructOn(&info, ledger, &p), &info);
        EXPECT_EQ(info.logicalCores, 5u);
        EXPECT_LE(info.cores.end - info.cores.begin, 7);
        ZelProcessorDestruct(&info);
    });
    ZelLedgerAllocator ledger;
    ledger.refuseAll();
    ZelProcessorInfo info;
    FakeCpu cpu = SkylakeCpu();
    const ZelProcessorPlatform p = cpu.platform(root.c_str());
    ASSERT_EQ(ZelProcessorConstructOn(&info, ledger, &p), &info);
    EXPECT_EQ(info.cores.begin, info.cores.end);
    EXPECT_EQ(info.logicalCores, 5u);
    ZelProcessorDestruct(&info);
}

struct SignatureCase {
    const char *vendorId;
    ZelUint eax;
    ZelUint vendor;
    ZelUint model;
    ZelUint familyId;
    ZelUint modelId;
    ZelUint stepping;
};

TEST(ZelProcessorCpuid, SignaturesMapToVendorsAndModels)
{
    const SignatureCase cases[] = {
        {"GenuineIntel", 0x000506E3, 1, 25, 6, 0x5E, 3},   // Skylake
        {"GenuineIntel", 0x000906EA, 1, 26, 6, 0x9E, 10},  // Kaby Lake
        {"GenuineIntel", 0x000306C3, 1, 23, 6, 0x3C, 3},   // Haswell
        {"GenuineIntel", 0x00050654, 1, 0, 6, 0x55, 4},    // not in the table
        {"GenuineIntel", 0x00000F29, 1, 17, 15, 0x02, 9},  // Pentium 4
        {"GenuineIntel", 0x00000480, 1, 6, 4, 0x08, 0},    // DX4
        {"AuthenticAMD", 0x00610F01, 2, 34, 0x15, 0x10, 1}, // Piledriver: extended fields count for family 15
        {"AuthenticAMD", 0x00300F10, 2, 32, 0x12, 0x01, 0}, // Fusion
        {"AuthenticAMD", 0x00700F01, 2, 38, 0x16, 0x00, 1}, // Jaguar
        {"AuthenticAMD", 0x00000681, 2, 29, 6, 0x08, 1},    // K7
        {"AuthenticAMD", 0x00010622, 2, 0, 6, 0x02, 2},     // family 6 with an extended model: not counted, no row
        {"AuthenticAMD", 0x00A00F10, 2, 0, 0x19, 0x01, 0},  // Zen 3: not in the table
        {"CentaurHauls", 0x000006F2, 0, 0, 6, 0x0F, 2},     // another vendor: no model
    };
    for (const SignatureCase &c : cases) {
        SCOPED_TRACE(std::string(c.vendorId) + " " + std::to_string(c.eax));
        FixtureRoot root(Files{{"/proc/cpuinfo", ""}});
        FakeCpu cpu;
        cpu.vendor(c.vendorId);
        cpu.signature(c.eax);
        Built b;
        Build(b, root, cpu);
        ASSERT_EQ(b.result, &b.info);
        EXPECT_EQ(b.info.architecture, 1u);
        EXPECT_EQ(b.info.vendor, c.vendor);
        EXPECT_EQ(b.info.model, c.model);
        EXPECT_EQ(b.info.familyId, c.familyId);
        EXPECT_EQ(b.info.modelId, c.modelId);
        EXPECT_EQ(b.info.stepping, c.stepping);
        EXPECT_STREQ(b.info.vendorId, c.vendorId);
    }
}

TEST(ZelProcessorCpuid, FeatureBitsAndTheOperatingSystemsYmmState)
{
    constexpr ZelUint kEdx = (1u << 28) | (1u << 25) | (1u << 26);
    constexpr ZelUint kEcxBase = 1u | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 25) | (1u << 28);
    constexpr ZelUint kOsxsave = 1u << 27;
    struct {
        const char *what;
        ZelUint ecx;
        ZelUint64 xcr0;
        ZelUint8 avx, avx2;
    } cases[] = {
        {"YMM state enabled", kEcxBase | kOsxsave, 0x7, 1, 1},
        {"YMM state not saved", kEcxBase | kOsxsave, 0x3, 0, 0},
        {"XMM state not saved", kEcxBase | kOsxsave, 0x5, 0, 0},
        {"no OSXSAVE, whatever XCR0 says", kEcxBase, 0x7, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FixtureRoot root(Files{{"/proc/cpuinfo", ""}});
        FakeCpu cpu = SkylakeCpu();
        cpu.signature(0x000506E3, c.ecx, kEdx);
        cpu.leaves[7] = {0, 1u << 5, 0, 0};
        cpu.xcr0 = c.xcr0;
        Built b;
        Build(b, root, cpu);
        ASSERT_EQ(b.result, &b.info);
        const ZelUint8 got[] = {b.info.hasHtt,  b.info.hasSse,   b.info.hasSse2,  b.info.hasSse3, b.info.hasSsse3,
                                b.info.hasSse41, b.info.hasSse42, b.info.hasAesNi, b.info.hasAvx,  b.info.hasAvx2};
        const ZelUint8 want[] = {1, 1, 1, 1, 1, 1, 1, 1, c.avx, c.avx2};
        EXPECT_EQ(std::vector<ZelUint8>(got, got + 10), std::vector<ZelUint8>(want, want + 10));
    }
    // Each bit on its own, so that no two features are read from the same bit.
    const struct {
        ZelUint ecx, edx;
        std::size_t feature;
    } single[] = {{0, 1u << 28, 0},       {0, 1u << 25, 1},       {0, 1u << 26, 2},       {1u, 0, 3},
                  {1u << 9, 0, 4},        {1u << 19, 0, 5},       {1u << 20, 0, 6},       {1u << 25, 0, 7},
                  {(1u << 28) | kOsxsave, 0, 8}};
    for (const auto &s : single) {
        FixtureRoot root(Files{{"/proc/cpuinfo", ""}});
        FakeCpu cpu = SkylakeCpu();
        cpu.signature(0x000506E3, s.ecx, s.edx);
        Built b;
        Build(b, root, cpu);
        const ZelUint8 *features = &b.info.hasHtt;
        for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(features[i], i == s.feature ? 1 : 0) << "feature " << i;
    }
}

TEST(ZelProcessorCpuid, BrandString)
{
    const struct {
        const char *what;
        std::string raw; // empty: no brand leaves
        const char *brand;
    } cases[] = {
        {"plain", "Fancy CPU @ 3.00GHz", "Fancy CPU @ 3.00GHz"},
        {"leading blanks dropped", "        Intel(R) Xeon(R) CPU", "Intel(R) Xeon(R) CPU"},
        {"all 48 characters", std::string(47, 'b') + "e", nullptr},
        {"no brand leaves", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FixtureRoot root(Files{{"/proc/cpuinfo", ""}});
        FakeCpu cpu = SkylakeCpu();
        if (!c.raw.empty()) cpu.brandString(c.raw);
        else cpu.leaves[0x80000000u] = {0x80000001u, 0, 0, 0};
        Built b;
        Build(b, root, cpu);
        EXPECT_STREQ(b.info.brand, c.brand != nullptr ? c.brand : c.raw.c_str());
    }
}

TEST(ZelProcessorCpuid, WithoutCpuidEverythingCpuidGivesIsZero)
{
    FixtureRoot root(Files{{"/proc/cpuinfo", CpuinfoOf({{0, 0}})}});
    FakeCpu cpu = SkylakeCpu();
    cpu.signature(0x000506E3, ~0u, ~0u);
    cpu.brandString("Brand");
    cpu.usable = false;
    Built b;
    Build(b, root, cpu);
    ASSERT_EQ(b.result, &b.info);
    EXPECT_EQ(b.info.vendor, 0u);
    EXPECT_EQ(b.info.model, 0u);
    EXPECT_EQ(b.info.familyId + b.info.modelId + b.info.stepping, 0u);
    EXPECT_STREQ(b.info.vendorId, "");
    EXPECT_STREQ(b.info.brand, "");
    const ZelUint8 *features = &b.info.hasHtt;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(features[i], 0);
    EXPECT_EQ(b.info.logicalCores, 1u);
}

TEST(ZelProcessorNames, ModelAndVendorTables)
{
    const std::pair<ZelUint, const char *> models[] = {
        {0, "Unknown"},         {1, "Intel 486DX"}, {25, "Intel Skylake"},  {26, "Intel Kaby Lake"},
        {32, "AMD Fusion"},     {39, "AMD Puma"},   {40, "ARM Cortex-A5"},  {54, "Qualcomm Snapdragon 820/821, little core"},
        {60, "Apple A10"},      {61, "Unknown"},    {0xFFFFFFFFu, "Unknown"}};
    for (auto [n, name] : models) EXPECT_STREQ(ZelProcessorModelGetName(n), name) << n;
    const std::pair<ZelUint, const char *> vendors[] = {{0, "Unknown"}, {1, "Intel"}, {2, "AMD"}, {3, "ARM"},
                                                        {4, "Qualcomm"}, {5, "Apple"}, {6, "Unknown"}};
    for (auto [n, name] : vendors) EXPECT_STREQ(ZelProcessorVendorGetName(n), name) << n;
}

TEST(ZelProcessorTimes, SamplesFromStatFixture)
{
    FixtureRoot root(Files{{"/proc/cpuinfo", ""},
                      {"/proc/stat", "cpu  10 20 30 40 50 60 70 0 0 0\n"
                                     "cpu0 1 2 3 4\n"
                                     "cpu2 5 6 7 8 9\n"
                                     "cpu1024 1 1 1 1\n"
                                     "intr 12345 1 2\n"
                                     "cpux 1 2 3 4\n"}});
    Built b;
    Build(b, root);
    ASSERT_EQ(b.result, &b.info);
    ZelProcessorCpuTimes all{99, 99};
    ASSERT_TRUE(b.info.getCpuTimes(&b.info, &all, b.info.timesContext));
    EXPECT_EQ(all.total, 280u);
    EXPECT_EQ(all.idle, 40u);

    ZelProcessorCpuTimes cores[4];
    std::memset(cores, 0xFF, sizeof cores);
    ZelSizeT count = 4;
    ASSERT_TRUE(b.info.getCoreCpuTimes(&b.info, cores, &count));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(cores[0].total, 10u);
    EXPECT_EQ(cores[0].idle, 4u);
    EXPECT_EQ(cores[1].total, 0u) << "CPUs missing from the file read as zero";
    EXPECT_EQ(cores[2].total, 35u);
    EXPECT_EQ(cores[2].idle, 8u);
    EXPECT_EQ(cores[3].total, 0u);

    count = 2; // room for two: CPU 2 is left out
    ASSERT_TRUE(b.info.getCoreCpuTimes(&b.info, cores, &count));
    EXPECT_EQ(count, 1u);
}

TEST(ZelProcessorTimes, MissingOrOddStatFiles)
{
    FixtureRoot noStat(Files{{"/proc/cpuinfo", ""}});
    Built b;
    Build(b, noStat);
    ZelProcessorCpuTimes s{5, 5};
    EXPECT_FALSE(ZelProcessorGetCpuTimes(&b.info, &s, b.info.timesContext));
    EXPECT_EQ(s.total + s.idle, 0u);
    ZelProcessorCpuTimes cores[2];
    ZelSizeT count = 2;
    EXPECT_FALSE(ZelProcessorGetCoreCpuTimes(&b.info, cores, &count));
    EXPECT_EQ(count, 0u);

    FixtureRoot noCpuLine(Files{{"/proc/cpuinfo", ""}, {"/proc/stat", "cpu0 1 2 3 4\ncpu\t1 2\ncpus 3 4\n"}});
    Built c;
    Build(c, noCpuLine);
    s = {5, 5};
    EXPECT_TRUE(ZelProcessorGetCpuTimes(&c.info, &s, c.info.timesContext));
    EXPECT_EQ(s.total + s.idle, 0u) << "\"cpu\" needs the blank after it";
}

TEST(ZelProcessorTimes, UsageBetweenSamples)
{
    const struct {
        ZelProcessorCpuTimes previous, current;
        ZelUint usage;
    } cases[] = {
        {{100, 200}, {150, 300}, 50},  // half of the new ticks idle
        {{100, 200}, {100, 300}, 100}, // none idle
        {{100, 200}, {200, 300}, 0},   // all idle
        {{0, 0}, {1, 3}, 67},          // 33.3 % idle rounds to 33
        {{0, 0}, {2, 3}, 33},          // 66.7 % idle rounds to 67
        {{10, 100}, {25, 100}, 75},    // equal totals: load since boot
        {{0, 0}, {0, 0}, 0},           // nothing counted yet
        {{500, 1000}, {25, 100}, 75},  // counters went backwards: load since boot
        {{100, 200}, {300, 300}, 0},   // more idle than total ticks: no load, not a wrap-around
        {{0, 0}, {~0ull / 50, ~0ull / 25}, 50}, // large counters do not overflow
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ZelProcessorGetCpuUsage(&c.previous, &c.current), c.usage)
            << c.previous.idle << "/" << c.previous.total << " -> " << c.current.idle << "/" << c.current.total;
    }
}

// The machine this runs on: the counts and features must agree with what the C library and
// the compiler's own CPU detection see.
TEST(ZelProcessorThisMachine, AgreesWithTheSystem)
{
    ZelLedgerAllocator ledger;
    ZelProcessorInfo info;
    ASSERT_EQ(ZelProcessorConstruct(&info, ledger), &info);
    EXPECT_EQ(info.architecture, 1u);
    EXPECT_GE(info.logicalCores, 1u);
    EXPECT_GE(info.physicalCores, 1u);
    EXPECT_LE(info.physicalCores, info.logicalCores);
    EXPECT_EQ(info.logicalCores, static_cast<ZelUint>(sysconf(_SC_NPROCESSORS_CONF)));
    EXPECT_EQ(static_cast<ZelUint>(info.cores.end - info.cores.begin), info.logicalCores);
    EXPECT_EQ(info.timesContext, 0u);
#if defined(__x86_64__)
    EXPECT_EQ(std::strlen(info.vendorId), 12u);
    EXPECT_NE(info.brand[0], ' ');
    __builtin_cpu_init();
    EXPECT_EQ(info.hasSse2, __builtin_cpu_supports("sse2") ? 1 : 0);
    EXPECT_EQ(info.hasSsse3, __builtin_cpu_supports("ssse3") ? 1 : 0);
    EXPECT_EQ(info.hasSse42, __builtin_cpu_supports("sse4.2") ? 1 : 0);
    EXPECT_EQ(info.hasAvx, __builtin_cpu_supports("avx") ? 1 : 0);
    EXPECT_EQ(info.hasAvx2, __builtin_cpu_supports("avx2") ? 1 : 0);
    if (std::strcmp(info.vendorId, "GenuineIntel") == 0) {
        EXPECT_EQ(info.vendor, 1u);
    }
    if (std::strcmp(info.vendorId, "AuthenticAMD") == 0) {
        EXPECT_EQ(info.vendor, 2u);
    }
#endif

    ZelProcessorCpuTimes a, b2;
    ASSERT_TRUE(info.getCpuTimes(&info, &a, info.timesContext));
    EXPECT_GT(a.total, 0u);
    EXPECT_LE(a.idle, a.total);
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < spinUntil) {
    }
    ASSERT_TRUE(info.getCpuTimes(&info, &b2, info.timesContext));
    EXPECT_GE(b2.total, a.total);
    EXPECT_LE(ZelProcessorGetCpuUsage(&a, &b2), 100u);

    std::vector<ZelProcessorCpuTimes> cores(info.logicalCores + 4);
    ZelSizeT count = cores.size();
    ASSERT_TRUE(info.getCoreCpuTimes(&info, cores.data(), &count));
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, info.logicalCores);
    ZelProcessorDestruct(&info);
}

TEST(ZelProcessorModule, InitialiseBuildsTheProcessWideRecordOnce)
{
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelProcessorInitialize());
    ZelProcessorInfo *info = ZelProcessorGetInfo();
    EXPECT_GE(info->logicalCores, 1u);
    ASSERT_TRUE(ZelProcessorInitialize());
    EXPECT_EQ(ZelProcessorGetInfo(), info);
    const ZelProcessorCore *cores = info->cores.begin;
    ZelProcessorUninitialize();
    EXPECT_EQ(info->cores.begin, cores) << "released only by the last uninitialisation";
    ZelProcessorUninitialize();
    EXPECT_EQ(info->cores.begin, nullptr);
    ZelProcessorUninitialize(); // one too many: nothing held, nothing happens
    ZelLogUninitialize();
}

TEST(ZelProcessorModule, FirstUseReportsWhatWasFoundOnce)
{
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelProcessorInitialize());
    FixtureRoot root(Files{{"/sys/devices/system/cpu/present", "0-1\n"},
                           {PresentCpu(0, "cpufreq/scaling_max_freq"), "1800000\n"},
                           {PresentCpu(1, "cpufreq/scaling_max_freq"), "2400000\n"},
                           {"/proc/cpuinfo", ""}});
    FakeCpu cpu;
    cpu.vendor("CentaurHauls");
    cpu.signature(0x000006F2);
    cpu.brandString("  Some CPU");
    Built b;
    Build(b, root, cpu);
    ASSERT_EQ(b.result, &b.info);
    {
        ZelLogCapture quiet("error@ZelProcessor");
        ZelProcessorGetInfoOf_(&b.info);
        EXPECT_TRUE(quiet.records.empty());
        EXPECT_EQ(b.info.warningsLogged, 0) << "not reported while the level is off";
    }
    ZelLogCapture capture("info@ZelProcessor");
    ZelProcessorGetInfoOf_(&b.info);
    ZelProcessorGetInfoOf_(&b.info);
    std::vector<std::string> messages;
    for (const auto &r : capture.records) messages.push_back(r.function + ": " + r.message);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "LogProcessorWarnings: Unknown x86 processor vendor: vendor ID \"CentaurHauls\"",
                            "LogProcessorWarnings: Unknown x86 processor model: vendor ID \"CentaurHauls\" (Unknown), "
                            "family ID 0x6, model ID 0xf, brand string \"Some CPU\"",
                            "LogProcessorInfo: Processor: Unknown, 2 logical cores (2 phys), 2400 MHz",
                            "LogProcessorInfo: Core 0: Unknown, 1800 MHz",
                            "LogProcessorInfo: Core 1: Unknown, 2400 MHz",
                        }));
    ZelProcessorUninitialize();
    ZelLogUninitialize();
}

} // namespace
