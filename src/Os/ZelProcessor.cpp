/*
 * Builds a record of the machine's processor from CPUID, sysfs and "/proc/cpuinfo", and measures
 * CPU load from "/proc/stat". ZelProcessorConstructOn first settles vendor and model by CPUID,
 * because ReadSystemInfo then copies them into the core records it creates while collecting counts
 * and clocks. Hardware access goes through a ZelProcessorPlatform, a set of callbacks plus a root
 * prefix for file paths, so the same code can run against a substitute processor and file tree. A
 * process-wide record, held by a reference count, serves ZelProcessorInitialize,
 * ZelProcessorUninitialize and ZelProcessorGetInfo. The CPU time functions only read raw counters;
 * ZelProcessorGetCpuUsage turns two samples of them into a percentage.
 */
#include "Os/ZelProcessor.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "Os/ZelAllocatorInternal.h"
#include "Os/ZelLog.h"
#include "Os/ZelProcessorPlatform.h"
#include "Utils/ZelVectorImpl.h"

ZEL_VECTOR_DEFINE_PLAIN(ZelProcessorCore, "Os/ZelProcessor")

namespace {

// Indexed by the vendor value. Entry 0 is also what ZelProcessorVendorGetName returns for a value
// past the end.
constexpr std::array<const char *, 6> kVendorNames = {"Unknown", "Intel", "AMD", "ARM", "Qualcomm", "Apple"};

// Indexed by model number, so the position of a name is what the `number` column of the tables
// below refers to; inserting a name in the middle shifts the ones after it. Surplus names fail to
// compile, but missing ones would leave null pointers at the end, which ZelProcessorModelGetName
// would hand out.
constexpr std::array<const char *, ZEL_PROCESSOR_MODEL_COUNT> kModelNames = {
    "Unknown", "Intel 486DX", "Intel 486SX", "Intel DX2", "Intel 486SL", "Intel SX2", "Intel DX4",
    "Intel Pentium", "Intel Pentium MMX", "Intel PentiumPro", "Intel PentiumII", "Intel Celeron",
    "Intel EP80579", "Intel PentiumIII", "Intel PentiumM", "Intel Core", "Intel Core2", "Intel Pentium4",
    "Intel Atom", "Intel Nehalem", "Intel Westmere", "Intel Sandy Bridge", "Intel Ivy Bridge",
    "Intel Haswell", "Intel Broadwell", "Intel Skylake", "Intel Kaby Lake", "AMD K5", "AMD K6", "AMD K7",
    "AMD K8", "AMD K10", "AMD Fusion", "AMD Bulldozer", "AMD Piledriver", "AMD Steamroller",
    "AMD Excavator", "AMD Bobcat", "AMD Jaguar", "AMD Puma", "ARM Cortex-A5", "ARM Cortex-A7",
    "ARM Cortex-A8", "ARM Cortex-A9", "ARM Cortex-A15", "ARM Cortex-A17", "ARM Cortex-A53",
    "ARM Cortex-A57", "ARM Cortex-A72", "ARM Cortex-A73", "Qualcomm Snapdragon S1",
    "Qualcomm Snapdragon S3", "Qualcomm Snapdragon S4 Plus", "Qualcomm Snapdragon S4 Pro",
    "Qualcomm Snapdragon 820/821, little core", "Qualcomm Snapdragon 820/821, big core", "Apple A6",
    "Apple A7", "Apple A8", "Apple A9", "Apple A10"};

// One signature of a model table: the four CPUID leaf-1 fields and the model number they mean.
// `model` is written as extended model x 16 + model.
struct ModelRow {
    ZelUint8 family;
    ZelUint8 extFamily;
    ZelUint8 model;
    // Index into kModelNames.
    ZelUint8 number;
};

// Searched from the top, so the first matching row wins. Signature 0x000906EA has family 6,
// extended model 9 and model 0xE, which gives {6, 0, 0x9E} and number 26, "Intel Kaby Lake".
constexpr ModelRow kIntelModels[] = {
    {4, 0, 0x00, 1}, {4, 0, 0x01, 1}, {4, 0, 0x02, 2}, {4, 0, 0x03, 3}, {4, 0, 0x07, 3}, {4, 0, 0x04, 4},
    {4, 0, 0x05, 5}, {4, 0, 0x08, 6},
    {5, 0, 0x01, 7}, {5, 0, 0x02, 7}, {5, 0, 0x03, 7}, {5, 0, 0x04, 8},
    {6, 0, 0x01, 9}, {6, 0, 0x03, 10}, {6, 0, 0x05, 10}, {6, 0, 0x15, 12}, {6, 0, 0x06, 11},
    {6, 0, 0x16, 11}, {6, 0, 0x37, 11}, {6, 0, 0x4C, 11}, {6, 0, 0x07, 13}, {6, 0, 0x08, 13},
    {6, 0, 0x0A, 13}, {6, 0, 0x0B, 13}, {6, 0, 0x09, 14}, {6, 0, 0x0D, 14}, {6, 0, 0x0E, 15},
    {6, 0, 0x0F, 16}, {6, 0, 0x17, 16}, {6, 0, 0x1C, 18}, {6, 0, 0x26, 18}, {6, 0, 0x36, 18},
    {6, 0, 0x4D, 18}, {6, 0, 0x1A, 19}, {6, 0, 0x1D, 19}, {6, 0, 0x1E, 19}, {6, 0, 0x2E, 19},
    {6, 0, 0x25, 20}, {6, 0, 0x2C, 20}, {6, 0, 0x2F, 20}, {6, 0, 0x2A, 21}, {6, 0, 0x2D, 21},
    {6, 0, 0x3A, 22}, {6, 0, 0x3E, 22}, {6, 0, 0x3C, 23}, {6, 0, 0x3F, 23}, {6, 0, 0x45, 23},
    {6, 0, 0x46, 23}, {6, 0, 0x3D, 24}, {6, 0, 0x47, 24}, {6, 0, 0x4E, 25}, {6, 0, 0x4F, 25},
    {6, 0, 0x5E, 25}, {6, 0, 0x8E, 26}, {6, 0, 0x9E, 26}, {6, 0, 0x5C, 7},
    {15, 0, 0x00, 17}, {15, 0, 0x01, 17}, {15, 0, 0x02, 17}, {15, 0, 0x03, 17}, {15, 0, 0x04, 17},
    {15, 0, 0x06, 17},
};
static_assert(std::size(kIntelModels) == 62);

// Family 15 rows are told apart by the extended family. Signature 0x00610F01 has family 15,
// extended family 6, extended model 1 and model 0, which gives {15, 6, 0x10} and number 34, "AMD
// Piledriver".
constexpr ModelRow kAmdModels[] = {
    {5, 0, 0x00, 27}, {5, 0, 0x01, 27}, {5, 0, 0x02, 27}, {5, 0, 0x06, 28}, {5, 0, 0x07, 28},
    {5, 0, 0x08, 28}, {5, 0, 0x09, 28}, {5, 0, 0x0D, 28},
    {6, 0, 0x02, 29}, {6, 0, 0x03, 29}, {6, 0, 0x04, 29}, {6, 0, 0x06, 29}, {6, 0, 0x08, 29},
    {15, 0, 0x04, 30}, {15, 0, 0x05, 30}, {15, 0, 0x2B, 30}, {15, 0, 0x2C, 30}, {15, 0, 0x2F, 30},
    {15, 0, 0x43, 30}, {15, 0, 0x6B, 30},
    {15, 1, 0x02, 31}, {15, 1, 0x04, 31}, {15, 1, 0x06, 31}, {15, 1, 0x08, 31}, {15, 1, 0x0A, 31},
    {15, 3, 0x01, 32},
    {15, 5, 0x01, 37},
    {15, 6, 0x01, 33}, {15, 6, 0x02, 34}, {15, 6, 0x10, 34}, {15, 6, 0x13, 34}, {15, 6, 0x30, 35},
    {15, 6, 0x60, 36}, {15, 6, 0x65, 36},
    {15, 7, 0x00, 38}, {15, 7, 0x30, 39},
};
static_assert(std::size(kAmdModels) == 36);

// Takes EAX of CPUID leaf 1 and matches its raw fields against a table; the stepping in the low
// four bits plays no part. Unlike ReadCpuidFacts, it does not add the extended family to the
// family, so table rows must keep the two apart. A signature without a row gives 0, "Unknown".
template <std::size_t N>
ZelUint LookUpModel(const ModelRow (&rows)[N], ZelUint eax)
{
    const ZelUint extFamily = (eax >> 20) & 0xFF;
    const ZelUint extModel = (eax >> 16) & 0xF;
    const ZelUint family = (eax >> 8) & 0xF;
    const ZelUint model = (eax >> 4) & 0xF;
    for (const ModelRow &row : rows) {
        if (row.family == family && row.extFamily == extFamily && row.model == ((extModel << 4) | model))
            return row.number;
    }
    return 0;
}

// Files are read in lines of at most 1023 characters; the rest of a longer line (the "flags"
// line of a modern processor runs to several kilobytes) is skipped, so that a piece of it is
// never taken for a line of its own.
constexpr std::size_t kLineSize = 1024;
// Core ids are marked in a table of this many entries; larger ids are not counted.
constexpr ZelUint kCoreIdLimit = 1024;
// CPU numbers at or beyond this bound make a CPU list unusable and select no core: a hostile or
// broken file must not make us build millions of core records.
constexpr unsigned long kCpuNumberLimit = 1u << 16;

// Owns one open text file and hands it out line by line. Copying is deleted because two owners
// would close the same stream twice.
class LineFile {
public:
    LineFile(const char *root, const char *path)
    {
        char full[4096];
        const int n = std::snprintf(full, sizeof full, "%s%s", root, path);
        // A path too long for the buffer is not opened in truncated form; it counts as a file that
        // is not there.
        if (n > 0 && static_cast<std::size_t>(n) < sizeof full) file_ = std::fopen(full, "r");
    }
    ~LineFile()
    {
        if (file_ != nullptr) std::fclose(file_);
    }
    LineFile(const LineFile &) = delete;
    LineFile &operator=(const LineFile &) = delete;

    bool isOpen() const { return file_ != nullptr; }

    // The next line without its line feed; false at the end.
    bool next(std::string_view &line)
    {
        if (file_ == nullptr || std::fgets(buffer_, sizeof buffer_, file_) == nullptr) return false;
        std::size_t len = std::strlen(buffer_);
        if (len > 0 && buffer_[len - 1] == '\n') {
            // The last line of a file may lack a line feed; it then keeps its full length.
            --len;
        } else if (len == sizeof buffer_ - 1) {
            int c;
            // The buffer is full and no line feed was seen, so the rest of the line is consumed
            // here. For a line of exactly 1023 characters this removes just its line feed.
            while ((c = std::fgetc(file_)) != EOF && c != '\n') {
            }
        }
        line = std::string_view(buffer_, len);
        return true;
    }

private:
    std::FILE *file_ = nullptr;
    char buffer_[kLineSize];
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A leading decimal number (at least one digit), saturating at ULONG_MAX; `rest` gets what follows.
bool LeadingNumber(std::string_view text, unsigned long &value, std::string_view *rest = nullptr)
{
    std::size_t i = 0;
    unsigned long v = 0;
    while (i < text.size() && IsDigit(text[i])) {
        const unsigned long d = static_cast<unsigned long>(text[i] - '0');
        // The test comes before the multiplication because an unsigned overflow would wrap
        // silently to a small number. Once saturated, the value stays at the maximum however many
        // digits follow.
        v = v > (~0ul - d) / 10 ? ~0ul : v * 10 + d;
        ++i;
    }
    if (i == 0) return false;
    // Whatever follows the number is ignored, so a value read here need not fill its line.
    value = v;
    if (rest != nullptr) *rest = text.substr(i);
    return true;
}

// The first line of a file as a number, or false.
bool ReadNumberFile(const char *root, const char *path, unsigned long &value)
{
    LineFile file(root, path);
    std::string_view line;
    return file.next(line) && LeadingNumber(line, value);
}

// The CPU numbers of a list such as "0,2-3": false when it holds anything else.
template <typename F>
bool ForEachListedCpu(std::string_view list, F &&visit)
{
    bool any = false;
    for (;;) {
        unsigned long first, last;
        // Also rejects an empty list and a trailing comma, since a number must follow each time
        // round.
        if (!LeadingNumber(list, first, &list)) return false;
        last = first;
        if (!list.empty() && list[0] == '-') {
            if (!LeadingNumber(list.substr(1), last, &list)) return false;
        }
        // The upper bound is checked before the loop, so a saturated number never starts a huge
        // run of visits.
        if (first > last || last >= kCpuNumberLimit) return false;
        for (unsigned long n = first; n <= last; ++n) visit(static_cast<ZelUint>(n));
        any = true;
        if (list.empty() || list[0] == '\n') break;
        if (list[0] != ',') return false;
        list.remove_prefix(1);
    }
    return any;
}

// The value of a cpuinfo line for `key`: the line starts with the key (letter case ignored),
// then any tabs, then ": ".
bool CpuinfoValue(std::string_view line, std::string_view key, std::string_view &value)
{
    if (line.size() < key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        char a = line[i], b = key[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    std::size_t i = key.size();
    while (i < line.size() && line[i] == '\t') ++i;
    if (line.substr(i, 2) != ": ") return false;
    value = line.substr(i + 2);
    return true;
}

// Copies vendor and model from the record as they stand now, so both must be set before any core
// is created.
ZelProcessorCore MakeCore(const ZelProcessorInfo *x, ZelUint mhz, ZelUint index)
{
    ZelProcessorCore core{};
    core.architecture = x->architecture;
    core.vendor = x->vendor;
    core.model = x->model;
    core.mhz = mhz;
    core.index = index;
    return core;
}

// Counts distinct core ids. Logical CPUs that share a physical core report the same id, so a
// repeated id adds nothing.
struct CoreIdTable {
    std::array<ZelUint8, kCoreIdLimit> seen{};
    ZelUint distinct = 0;
    void mark(unsigned long id)
    {
        if (id < kCoreIdLimit && !seen[id]) {
            seen[id] = 1;
            ++distinct;
        }
    }
};

bool Cpuid(const ZelProcessorPlatform *p, ZelUint leaf, ZelUint subleaf, ZelUint regs[4])
{
    // Cleared first, so a callback that writes nothing reads as a processor with no features.
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    p->cpuid(p->context, leaf, subleaf, regs);
    return true;
}

// Relies on the vendor being set already and on the record having been zeroed, since some fields
// are written only under a condition.
void ReadCpuidFacts(ZelProcessorInfo *x, const ZelProcessorPlatform *p)
{
    ZelUint r[4];
    Cpuid(p, 1, 0, r);
    const ZelUint eax = r[0], ecx = r[2], edx = r[3];
    const ZelUint family = (eax >> 8) & 0xF;
    const ZelUint extFamily = (eax >> 20) & 0xFF;
    const ZelUint model = (eax >> 4) & 0xF;
    const ZelUint extModel = (eax >> 16) & 0xF;
    // AMD defines the extended fields for family 15 only.
    const bool extendedCounts = !(x->vendor == ZEL_PROCESSOR_VENDOR_AMD && family != 15);
    x->stepping = eax & 0xF;
    // For AMD signature 0x00800F11 the family is 15 + 8 = 23, the model 0x01 and the stepping 1.
    x->familyId = family + (extendedCounts ? extFamily : 0);
    x->modelId = model | (extendedCounts ? extModel << 4 : 0);

    x->hasHtt = (edx >> 28) & 1;
    x->hasSse = (edx >> 25) & 1;
    x->hasSse2 = (edx >> 26) & 1;
    x->hasSse3 = ecx & 1;
    x->hasSsse3 = (ecx >> 9) & 1;
    x->hasSse41 = (ecx >> 19) & 1;
    x->hasSse42 = (ecx >> 20) & 1;
    x->hasAesNi = (ecx >> 25) & 1;
    // AVX state is usable only when the operating system saves the XMM and YMM registers.
    if (((ecx >> 27) & 1) && (p->xgetbv0(p->context) & 0x6) == 0x6) {
        x->hasAvx = (ecx >> 28) & 1;
        ZelUint r7[4];
        // Leaf 7 is asked only inside this branch, so hasAvx2 stays 0 whenever the operating
        // system does not save the registers.
        Cpuid(p, 7, 0, r7);
        x->hasAvx2 = (r7[1] >> 5) & 1;
    }

    Cpuid(p, 0, 0, r);
    // CPUID returns the vendor text in the order EBX, EDX, ECX, hence registers 1, 3, 2.
    std::memcpy(x->vendorId, &r[1], 4);
    std::memcpy(x->vendorId + 4, &r[3], 4);
    std::memcpy(x->vendorId + 8, &r[2], 4);
    x->vendorId[12] = '\0';

    Cpuid(p, 0x80000000u, 0, r);
    x->brand[0] = '\0';
    // Leaf 0x80000000 reports the highest extended leaf. The brand text needs 0x80000002 to
    // 0x80000004, 16 bytes each; without them it stays empty.
    if (r[0] >= 0x80000004u) {
        char raw[49];
        for (ZelUint i = 0; i < 3; ++i) {
            Cpuid(p, 0x80000002u + i, 0, r);
            std::memcpy(raw + 16 * i, r, 16);
        }
        // The 48 bytes need not contain a terminator, so one is added before the text is scanned
        // and copied.
        raw[48] = '\0';
        const char *start = raw;
        while (*start == ' ') ++start;
        std::strcpy(x->brand, start);
    }
}

// The counts, clocks and cores from "/sys/devices/system/cpu" and "/proc/cpuinfo".
bool ReadSystemInfo(ZelProcessorInfo *x, const ZelProcessorPlatform *p, bool cpuidUsable)
{
    const char *root = p->root != nullptr ? p->root : "";
    LineFile cpuinfo(root, "/proc/cpuinfo");
    if (!cpuinfo.isOpen()) return false;
    x->logicalCores = 0;

    CoreIdTable ids;
    ZelUint withCoreId = 0;
    bool listUsable = false;
    {
        LineFile present(root, "/sys/devices/system/cpu/present");
        std::string_view list;
        // The list is checked whole before any CPU of it counts.
        if (present.next(list) && ForEachListedCpu(list, [](ZelUint) {})) {
            listUsable = true;
            ForEachListedCpu(list, [&](ZelUint n) {
                ++x->logicalCores;
                char path[96];
                unsigned long value;
                std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%u/topology/core_id", n);
                // An id too large for the table is left out of withCoreId as well as of the table,
                // so withCoreId above 0 guarantees at least one distinct id for the division
                // below.
                if (ReadNumberFile(root, path, value) && value < kCoreIdLimit) {
                    ++withCoreId;
                    ids.mark(value);
                }
                ZelUint mhz = 0;
                std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%u/cpufreq/scaling_max_freq", n);
                bool opened;
                {
                    LineFile f(root, path);
                    opened = f.isOpen();
                }
                // The second file is tried only when the first cannot be opened, not when its
                // content is unusable.
                if (!opened)
                    std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%u/cpufreq/cpuinfo_max_freq", n);
                // The cpufreq files hold kHz: 3400000 becomes 3400 MHz. The cap keeps a saturated
                // number within 32 bits.
                if (ReadNumberFile(root, path, value)) mhz = static_cast<ZelUint>(std::min(value / 1000, 0xFFFFFFFFul));
                // The record's clock is the highest of its cores.
                if (mhz > x->mhz) x->mhz = mhz;
                const ZelProcessorCore core = MakeCore(x, mhz, n);
                (void)ZelVector_ZelProcessorCorePushBack(&x->cores, &core); // a failed growth drops the core
            });
        }
    }
    if (listUsable) {
        const ZelUint logical = x->logicalCores;
        if (withCoreId == logical) {
            x->physicalCores = ids.distinct;
        } else if (withCoreId == 0) {
            x->physicalCores = logical;
        } else {
            const ZelUint d = ids.distinct;
            // Only some CPUs gave a core id, so the threads per core seen there are applied to the
            // rest. With 8 logical CPUs, 4 ids read and 2 of them distinct, t is 2 and the result
            // 8 / 2 = 4. If the numbers do not divide evenly, the distinct count itself is used.
            const ZelUint t = withCoreId / d;
            x->physicalCores = (withCoreId % d == 0 && logical % t == 0) ? logical / t : d;
        }
    }

    if ((x->architecture == ZEL_PROCESSOR_ARCH_X86 || x->architecture == ZEL_PROCESSOR_ARCH_X86_64) && cpuidUsable)
        ReadCpuidFacts(x, p);

    // Remembers whether sysfs supplied a clock, because x->mhz changes in the loop below.
    const ZelUint listMhz = x->mhz;
    bool firstClockTaken = false;
    ZelProcessorCore *current = nullptr;
    std::string_view line, value;
    while (cpuinfo.next(line)) {
        if (CpuinfoValue(line, "processor", value)) {
            unsigned long n;
            std::string_view rest;
            // Cleared before parsing, so the clock that follows an unusable "processor" entry is
            // not credited to the previous core.
            current = nullptr;
            if (!LeadingNumber(value, n, &rest) || !rest.empty()) continue;
            if (!listUsable) ++x->logicalCores;
            if (n >= kCpuNumberLimit) continue;
            ZelSizeT size = ZelVector_ZelProcessorCoreSize(&x->cores);
            // When cpuinfo is the only source, the records are created here, and gaps are filled
            // so that slot k holds index k: a first entry for processor 3 creates records 0 to 3.
            while (size < n + 1) {
                const ZelProcessorCore core = MakeCore(x, x->mhz, static_cast<ZelUint>(size));
                if (!ZelVector_ZelProcessorCorePushBack(&x->cores, &core)) break;
                ++size;
            }
            // No record could be created, so there is no last slot to search from.
            if (size == 0) continue;
            // The start is limited to the last slot because growth may have stopped early.
            for (ZelSizeT i = std::min<ZelSizeT>(n, size - 1) + 1; i-- > 0;) {
                ZelProcessorCore *core = ZelVector_ZelProcessorCoreAt(&x->cores, i);
                if (core->index == n) {
                    current = core;
                    break;
                }
            }
        } else if (CpuinfoValue(line, "core id", value)) {
            unsigned long id;
            // With a usable list the physical count is already settled, so ids from here matter
            // only without one.
            if (!listUsable && LeadingNumber(value, id)) ids.mark(id);
        } else if (CpuinfoValue(line, "cpu mhz", value)) {
            unsigned long mhz;
            if (!LeadingNumber(value, mhz)) continue;
            const ZelUint m = static_cast<ZelUint>(std::min(mhz, 0xFFFFFFFFul));
            // A clock from sysfs is kept; the cpuinfo value only fills a core that has none.
            if (current != nullptr && current->mhz == 0) current->mhz = m;
            // Without a sysfs clock the first value read becomes the record's clock. Later values
            // can raise it only when there was no usable list either.
            if (listMhz == 0 && !firstClockTaken) {
                x->mhz = m;
                firstClockTaken = true;
            } else if (!listUsable && m > x->mhz) {
                x->mhz = m;
            }
        }
    }

    if (!listUsable) {
        x->physicalCores = ids.distinct;
        // At least one processor is running this code, so a cpuinfo without "processor" entries
        // still counts as one.
        if (x->logicalCores == 0) x->logicalCores = 1;
        if (x->physicalCores == 0) x->physicalCores = x->logicalCores;
        for (ZelSizeT i = 0; i < ZelVector_ZelProcessorCoreSize(&x->cores); ++i) {
            ZelProcessorCore *core = ZelVector_ZelProcessorCoreAt(&x->cores, i);
            // Cores that had no clock of their own take the record's final one, which is known
            // only after the whole file is read.
            if (core->mhz == 0) core->mhz = x->mhz;
        }
    }
    return true;
}

#if defined(__x86_64__) || defined(__i386__)
ZelBool NativeCpuidUsable(void *)
{
#if defined(__x86_64__)
    // Every 64-bit x86 processor has CPUID; the flag test below is for 32-bit ones.
    return true;
#else
    unsigned long before, after;
    // Tries to flip the ID bit (0x200000) of EFLAGS; the processor has CPUID if the change sticks.
    // The first push saves the original flags, and the final popfl restores them.
    __asm__ volatile("pushfl\n\t"
                     "pushfl\n\t"
                     "popl %0\n\t"
                     "movl %0, %1\n\t"
                     "xorl $0x200000, %0\n\t"
                     "pushl %0\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "popl %0\n\t"
                     "popfl"
                     : "=&r"(after), "=&r"(before));
    return ((before ^ after) & 0x200000) != 0;
#endif
}

void NativeCpuid(void *, ZelUint leaf, ZelUint subleaf, ZelUint regs[4])
{
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
}

ZelUint64 NativeXgetbv0(void *)
{
    ZelUint r[4];
    __cpuid_count(1, 0, r[0], r[1], r[2], r[3]);
    // The caller checks this bit as well, but through the platform's callback; here the real
    // processor is asked.
    if (((r[2] >> 27) & 1) == 0) return 0; // XGETBV would fault
    ZelUint lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<ZelUint64>(hi) << 32) | lo;
}
#else
ZelBool NativeCpuidUsable(void *) { return false; }
void NativeCpuid(void *, ZelUint, ZelUint, ZelUint regs[4]) { regs[0] = regs[1] = regs[2] = regs[3] = 0; }
ZelUint64 NativeXgetbv0(void *) { return 0; }
#endif

// The null root becomes an empty prefix, so the real "/proc" and "/sys" are read.
constexpr ZelProcessorPlatform kNative = {nullptr, NativeCpuidUsable, NativeCpuid, NativeXgetbv0, nullptr};

// The context is the address of a root string carried as an integer, with 0 meaning no prefix.
const char *RootOf(ZelUintPtr context)
{
    return context != 0 ? reinterpret_cast<const char *>(context) : "";
}

// Sums the numbers after a "cpu" line's name; the fourth is the idle time.
void SumCpuLine(std::string_view numbers, ZelProcessorCpuTimes *sample)
{
    ZelUint64 total = 0, idle = 0;
    int index = 0;
    for (;;) {
        while (!numbers.empty() && (numbers[0] == ' ' || numbers[0] == '\t')) numbers.remove_prefix(1);
        unsigned long v;
        if (!LeadingNumber(numbers, v, &numbers)) break;
        total += v;
        if (++index == 4) idle = v;
    }
    sample->idle = idle;
    sample->total = total;
}

// The process-wide record and the heap allocator it lives on.
ZelAllocator gHeap = {HeapAllocate, HeapDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
ZelProcessorInfo gInfo;
// Successful initialisations not yet released; gInfo is built at the first and torn down at the
// last. No lock guards it, so these calls need to be made one at a time.
int gInitCount = 0;
ZelInt gLogCategory = -1;
constexpr const char *kFile = "Os/ZelProcessor";

bool IsX86(const ZelProcessorInfo *x)
{
    return x->architecture == ZEL_PROCESSOR_ARCH_X86 || x->architecture == ZEL_PROCESSOR_ARCH_X86_64;
}

void LogProcessorWarnings(ZelProcessorInfo *x)
{
    // The flag is set only after the level was found enabled, so a record first fetched with
    // logging off can still be reported later.
    if (x->warningsLogged || !ZelLogIsEnabled(ZEL_LOGLEVEL_WARNING, gLogCategory)) return;
    if (IsX86(x)) {
        if (x->vendor == ZEL_PROCESSOR_VENDOR_UNKNOWN)
            ZelLogPrintf(ZEL_LOGLEVEL_WARNING, gLogCategory, kFile, __LINE__, "LogProcessorWarnings",
                         "Unknown x86 processor vendor: vendor ID \"%s\"", x->vendorId);
        // A model the table does not know yet is a newer processor, not a fault: the features
        // come from the processor itself.
        if (x->model == 0)
            ZelLogPrintf(ZEL_LOGLEVEL_INFO, gLogCategory, kFile, __LINE__, "LogProcessorWarnings",
                         "Unknown x86 processor model: vendor ID \"%s\" (%s), family ID %#x, model ID %#x, brand "
                         "string \"%s\"",
                         x->vendorId, ZelProcessorVendorGetName(x->vendor), x->familyId, x->modelId, x->brand);
    }
    x->warningsLogged = 1;
}

void LogProcessorInfo(ZelProcessorInfo *x)
{
    if (x->infoLogged || !ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, gLogCategory)) return;
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, gLogCategory, kFile, __LINE__, "LogProcessorInfo",
                 "Processor: %s, %u logical cores (%u phys), %u MHz", ZelProcessorModelGetName(x->model),
                 x->logicalCores, x->physicalCores, x->mhz);
    bool differs = false;
    for (const ZelProcessorCore *c = x->cores.begin; c != x->cores.end; ++c)
        differs = differs || (c->mhz != 0 && c->mhz != x->mhz) || (c->model != 0 && c->model != x->model);
    if (differs) {
        for (const ZelProcessorCore *c = x->cores.begin; c != x->cores.end; ++c)
            ZelLogPrintf(ZEL_LOGLEVEL_INFO, gLogCategory, kFile, __LINE__, "LogProcessorInfo", "Core %u: %s, %u MHz",
                         c->index, ZelProcessorModelGetName(c->model), c->mhz);
    }
    x->infoLogged = 1;
}

} // namespace

extern "C" {

const ZelProcessorPlatform *ZelProcessorPlatformNative(void) { return &kNative; }

// Returns `x`, or null when the system files cannot be read. In both cases `cores` is left
// constructed, so ZelProcessorDestruct may follow. `allocator` is kept in the record and must
// outlive it.
ZelProcessorInfo *ZelProcessorConstructOn(ZelProcessorInfo *x, ZelAllocator *allocator,
                                          const ZelProcessorPlatform *platform)
{
    std::memset(x, 0, sizeof *x);
    x->architecture = ZEL_PROCESSOR_ARCH_X86;
    x->allocator = allocator;
    ZelVector_ZelProcessorCoreConstruct(&x->cores, allocator);

    const bool cpuidUsable = platform->cpuidUsable(platform->context);
    if (cpuidUsable) {
        ZelUint r[4];
        Cpuid(platform, 0, 0, r);
        char id[12];
        std::memcpy(id, &r[1], 4);
        std::memcpy(id + 4, &r[3], 4);
        std::memcpy(id + 8, &r[2], 4);
        // The 12 bytes have no terminator, so the length is given explicitly.
        const std::string_view vendorId(id, sizeof id);
        if (vendorId == "GenuineIntel") x->vendor = ZEL_PROCESSOR_VENDOR_INTEL;
        else if (vendorId == "AuthenticAMD") x->vendor = ZEL_PROCESSOR_VENDOR_AMD;
        // Other vendors have no model table, and their model stays 0.
        if (x->vendor != ZEL_PROCESSOR_VENDOR_UNKNOWN) {
            Cpuid(platform, 1, 0, r);
            x->model = x->vendor == ZEL_PROCESSOR_VENDOR_INTEL ? LookUpModel(kIntelModels, r[0])
                                                                : LookUpModel(kAmdModels, r[0]);
        }
    }

    if (!ReadSystemInfo(x, platform, cpuidUsable)) {
        ZelVector_ZelProcessorCoreDestruct(&x->cores);
        ZelVector_ZelProcessorCoreConstruct(&x->cores, allocator);
        return nullptr;
    }
    x->getCpuTimes = ZelProcessorGetCpuTimes;
    x->getCoreCpuTimes = ZelProcessorGetCoreCpuTimes;
    // Only the address of the root string is stored, so that string must live as long as the
    // record is used for reading CPU times.
    x->timesContext =
        platform->root != nullptr && platform->root[0] != '\0' ? reinterpret_cast<ZelUintPtr>(platform->root) : 0;
    return x;
}

ZelProcessorInfo *ZelProcessorConstruct(ZelProcessorInfo *x, ZelAllocator *allocator)
{
    return ZelProcessorConstructOn(x, allocator, &kNative);
}

void ZelProcessorDestruct(ZelProcessorInfo *x)
{
    ZelVector_ZelProcessorCoreDestruct(&x->cores);
    // Constructed again right away, so the vector is empty but valid and a second destruct finds
    // nothing to free.
    ZelVector_ZelProcessorCoreConstruct(&x->cores, x->allocator);
}

ZelBool ZelProcessorInitialize(void)
{
    // Nested calls only count; each successful call needs its own ZelProcessorUninitialize.
    if (gInitCount > 0) {
        ++gInitCount;
        return true;
    }
    gLogCategory = ZelLogRegisterCategory("ZelProcessor", "Processor and CPU information");
    if (gLogCategory == -1) return false;
    // The record lives on the process heap until the default allocator module is in place.
    if (ZelProcessorConstruct(&gInfo, &gHeap) == nullptr) return false;
    ++gInitCount;
    return true;
}

void ZelProcessorUninitialize(void)
{
    if (gInitCount <= 0) return; // released more often than initialised: nothing is held
    if (--gInitCount == 0) ZelProcessorDestruct(&gInfo);
}

// Returns the address of the static record, never null and not owned by the caller. Logging
// happens here, at the first fetch with the level enabled, rather than during initialisation.
ZelProcessorInfo *ZelProcessorGetInfo(void)
{
    return ZelProcessorGetInfoOf_(&gInfo);
}

ZelProcessorInfo *ZelProcessorGetInfoOf_(ZelProcessorInfo *x)
{
    LogProcessorWarnings(x);
    LogProcessorInfo(x);
    return x;
}

const char *ZelProcessorModelGetName(ZelUint model)
{
    return model < kModelNames.size() ? kModelNames[model] : kModelNames[0];
}

const char *ZelProcessorVendorGetName(ZelUint vendor)
{
    return vendor < kVendorNames.size() ? kVendorNames[vendor] : kVendorNames[0];
}

ZelBool ZelProcessorGetCpuTimes(const ZelProcessorInfo *, ZelProcessorCpuTimes *sample, ZelUintPtr context)
{
    // Cleared first, so a file that cannot be opened, or has no "cpu " line, leaves zeros; only
    // the former returns false.
    sample->idle = 0;
    sample->total = 0;
    LineFile stat(RootOf(context), "/proc/stat");
    if (!stat.isOpen()) return false;
    std::string_view line;
    while (stat.next(line)) {
        // The blank after "cpu" picks the sum over all processors and excludes "cpu0", "cpu1" and
        // so on.
        if (line.substr(0, 4) == "cpu ") {
            SumCpuLine(line.substr(4), sample);
            break;
        }
    }
    return true;
}

// On entry `count` is the room in `samples`; on return it is the highest CPU number stored plus
// one. With room for 8 and lines for cpu0 and cpu2, it becomes 3 and samples[1] stays zero, so a
// zero total marks a CPU without data.
ZelBool ZelProcessorGetCoreCpuTimes(const ZelProcessorInfo *info, ZelProcessorCpuTimes *samples, ZelSizeT *count)
{
    const ZelSizeT room = *count;
    for (ZelSizeT i = 0; i < room; ++i) samples[i] = ZelProcessorCpuTimes{0, 0};
    *count = 0;
    LineFile stat(RootOf(info != nullptr ? info->timesContext : 0), "/proc/stat");
    if (!stat.isOpen()) return false;
    std::string_view line;
    while (stat.next(line)) {
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || !IsDigit(line[3])) continue;
        unsigned long n = 0;
        std::string_view rest;
        // CPUs beyond the caller's room are skipped, so a short array gives a partial result and
        // still succeeds.
        if (!LeadingNumber(line.substr(3), n, &rest) || n >= kCoreIdLimit || n >= room) continue;
        SumCpuLine(rest, &samples[n]);
        if (n + 1 > *count) *count = n + 1;
    }
    return true;
}

// Returns the load between two samples, 0 to 100. From idle 800, total 1000 to idle 850, total
// 1200, the differences are 50 and 200, idle rounds to 25 percent and the result is 75. Equal
// totals also fall back to the current sample, which gives the average since its counters began.
ZelUint ZelProcessorGetCpuUsage(const ZelProcessorCpuTimes *previous, const ZelProcessorCpuTimes *current)
{
    ZelUint64 idle = current->idle, total = current->total;
    // Counters that went backwards (a reset, or samples passed in the wrong order) leave only
    // the current sample to judge by.
    if (previous->total != current->total && previous->total < current->total && previous->idle <= current->idle) {
        idle = current->idle - previous->idle;
        total = current->total - previous->total;
    }
    if (total == 0) return 0;
    // An idle count above the total (inconsistent samples) reads as no load.
    if (idle >= total) return 0;
    // Adding half the total rounds to the nearest percent, and 128 bits keep the product from
    // overflowing. As idle is below total here, the quotient is at most 100 and the subtraction
    // cannot wrap.
    const unsigned __int128 idlePercent = (static_cast<unsigned __int128>(idle) * 100 + total / 2) / total;
    return 100 - static_cast<ZelUint>(idlePercent);
}

} // extern "C"
