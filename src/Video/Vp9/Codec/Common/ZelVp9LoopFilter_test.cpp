/*
 * Checks the edge, chroma-pair and piece kernels of the VP9 loop filter on small synthetic planes.
 * LfTable runs the library's setter with a made-up processor record and takes a copy of the global
 * kernel table, so a test can hold several variants side by side while the global one is
 * overwritten. The parameterised tests put hand-worked samples, read-only pages and split calls
 * through each variant. The random comparisons take the portable kernels as the reference and
 * demand the same bytes over the whole plane. Kernels of the AVX2 table are called only after
 * LfLevelRuns has agreed.
 */
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilter.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A plane with room for the widest edge on every side; the edge sits at (Origin, Origin).
constexpr int LfPitch = 64;
constexpr int LfRows = 48;
// The widest filter reads 8 samples on either side of an edge, so an origin of 16 leaves 8 spare
// ones before that reach, and a store slightly too far out lands inside the plane, where a
// comparison sees it.
constexpr int LfOrigin = 16;

// Copying a plane copies its samples, which the tests use to run several kernels on one input.
struct LfPlane {
    std::vector<ZelUint8> bytes = std::vector<ZelUint8>(LfPitch * LfRows, 0);
    ZelUint8 *At(int row, int col) { return bytes.data() + row * LfPitch + col; }
    ZelUint8 *Edge() { return At(LfOrigin, LfOrigin); }
};

// The variants of each slot, filled by the setter from a record with nothing past SSSE3, with
// SSE4.1, and with AVX2 too.
enum class LfLevel { Portable, Sse41, Avx2 };

// Each call refills the global table and returns it by value. SSE2 and SSSE3 are set for every
// level, so only the SSE4.1 and AVX2 flags tell the variants apart.
ZelVp9LoopFilterKernelTable LfTable(LfLevel level)
{
    ZelProcessorInfo info{};
    info.architecture = ZEL_PROCESSOR_ARCH_X86_64;
    info.hasSse2 = 1;
    info.hasSsse3 = 1;
    info.hasSse41 = level != LfLevel::Portable ? 1 : 0;
    info.hasAvx2 = level == LfLevel::Avx2 ? 1 : 0;
    ZelVp9CodecCommonSetSimdFunctions_(&info);
    return ZelVp9LoopFilterKernels;
}

// This processor runs the AVX2 kernels only where it has AVX2.
bool LfLevelRuns(LfLevel level)
{
#if defined(__x86_64__)
    if (level == LfLevel::Avx2) return __builtin_cpu_supports("avx2");
#endif
    return true;
}

class Vp9LoopFilterVariants : public ::testing::TestWithParam<LfLevel> {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so no AVX2 kernel is reached.
        if (!LfLevelRuns(GetParam())) GTEST_SKIP() << "no AVX2 on this processor";
    }
    // Set while the fixture is constructed, before SetUp can skip. That only copies function
    // pointers and calls no kernel.
    ZelVp9LoopFilterKernelTable k = LfTable(GetParam());
};

// Lays the 16 samples p7..p0, q0..q7 across the edge at every one of count positions.
void LayAcross(LfPlane &plane, bool vertical, int count, const std::vector<int> &pq)
{
    for (int pos = 0; pos < count; ++pos) {
        for (int i = 0; i < 16; ++i) {
            // k is the distance from the edge: index 7, p0, lands at -1 and index 8, q0, on the
            // edge pointer itself.
            const int k = i - 8;
            *(vertical ? plane.At(LfOrigin + pos, LfOrigin + k) : plane.At(LfOrigin + k, LfOrigin + pos)) =
                ZelUint8(pq[std::size_t(i)]);
        }
    }
}

std::vector<int> ReadAcross(LfPlane &plane, bool vertical, int pos)
{
    std::vector<int> out;
    for (int k = -8; k < 8; ++k) {
        out.push_back(*(vertical ? plane.At(LfOrigin + pos, LfOrigin + k) : plane.At(LfOrigin + k, LfOrigin + pos)));
    }
    return out;
}

TEST_P(Vp9LoopFilterVariants, WorkedValuesAcrossBothEdgeDirections)
{
    // The step of 4 passes the mask: 4 * 2 + 4 / 2 = 10 is within blimit 60. The narrow filter
    // computes 3 * 4 = 12, takes (12 + 4) >> 3 = 2 from q0, adds (12 + 3) >> 3 = 1 to p0, and
    // moves p1 and q1 by (2 + 1) >> 1 = 1. The eight-sample filter gives p2 = (7 * 60 + 64 + 4) >>
    // 3 = 61.
    const std::vector<int> step = {60, 60, 60, 60, 60, 60, 60, 60, 64, 64, 64, 64, 64, 64, 64, 64};
    struct Case {
        int type;
        std::vector<int> pq; // p7..q7 after the filter
    } cases[] = {
        {1, {60, 60, 60, 60, 60, 60, 61, 61, 62, 63, 64, 64, 64, 64, 64, 64}},
        {2, {60, 60, 60, 60, 60, 61, 61, 62, 63, 63, 64, 64, 64, 64, 64, 64}},
        {3, {60, 60, 61, 61, 61, 61, 62, 62, 62, 63, 63, 63, 63, 64, 64, 64}},
        {7, {60, 60, 61, 61, 61, 61, 62, 62, 62, 63, 63, 63, 63, 64, 64, 64}}, // above 3 acts as 3
    };
    for (const Case &c : cases) {
        for (bool vertical : {false, true}) {
            for (int count : {4, 8, 16}) {
                // The kernels filter in place, so each call needs a newly laid plane.
                LfPlane plane;
                LayAcross(plane, vertical, count, step);
                (vertical ? k.lpfVerEdge : k.lpfHorEdge)(ZelUint32(count), plane.Edge(), LfPitch, c.type, 10, 60, 1,
                                                         10, 60, 1);
                for (int pos = 0; pos < count; ++pos) {
                    EXPECT_EQ(ReadAcross(plane, vertical, pos), c.pq)
                        << "type " << c.type << " vertical " << vertical << " count " << count << " pos " << pos;
                }
            }
        }
    }
}

TEST_P(Vp9LoopFilterVariants, HighEdgeVarianceChangesOnlyTheEdgeSamples)
{
    // p3..p0 = 60, 60, 52, 60: |p1 - p0| = 8 > thresh 1, so p1 and q1 stay and p0 keeps its value.
    std::vector<int> pq = {0, 0, 0, 0, 60, 60, 52, 60, 66, 66, 66, 66, 0, 0, 0, 0};
    for (bool vertical : {false, true}) {
        LfPlane plane;
        LayAcross(plane, vertical, 8, pq);
        (vertical ? k.lpfVerEdge : k.lpfHorEdge)(8, plane.Edge(), LfPitch, 1, 10, 60, 1, 10, 60, 1);
        std::vector<int> expected = pq;
        // High variance brings p1 - q1 into the sum: 52 - 66 + 3 * (66 - 60) = 4. q0 loses (4 + 4)
        // >> 3 = 1, and p0 gains (4 + 3) >> 3 = 0.
        expected[8] = 65;
        for (int pos = 0; pos < 8; ++pos) EXPECT_EQ(ReadAcross(plane, vertical, pos), expected) << vertical;
    }
}

TEST_P(Vp9LoopFilterVariants, FlatnessChoosesTheFilterOfEachType3Position)
{
    struct Case {
        const char *name;
        int changeAt; // the index in p7..q7 given a step of 2, or -1
        int reach;    // how many samples on each side may change
    } cases[] = {{"all flat", -1, 7}, {"p5 off by 2", 2, 3}, {"q6 off by 2", 14, 3}, {"p2 off by 2", 5, 2},
                 {"q3 off by 2", 11, 2}};
    for (const Case &c : cases) {
        std::vector<int> pq = {100, 100, 100, 100, 100, 100, 100, 100, 104, 104, 104, 104, 104, 104, 104, 104};
        // A difference of 2 breaks the flatness tolerance of 1 but stays far below limit 20, so
        // the position is still filtered, only by a shorter filter. Index 2 is p5, outside the
        // inner four samples, so there only the 16-wide filter is lost.
        if (c.changeAt >= 0) pq[std::size_t(c.changeAt)] += c.changeAt < 8 ? -2 : 2;
        for (bool vertical : {false, true}) {
            LfPlane plane;
            LayAcross(plane, vertical, 16, pq);
            (vertical ? k.lpfVerEdge : k.lpfHorEdge)(16, plane.Edge(), LfPitch, 3, 20, 60, 1, 20, 60, 1);
            const std::vector<int> got = ReadAcross(plane, vertical, 5);
            for (int i = 0; i < 16; ++i) {
                // Bounds the changes without asking that each sample inside the reach changes.
                if (i < 8 - c.reach || i >= 8 + c.reach) EXPECT_EQ(got[std::size_t(i)], pq[std::size_t(i)]) << c.name << i;
            }
            // On this step each filter changes a sample the next smaller one leaves: p1 (narrow),
            // p2 (8-tap), p3 (16-wide).
            const std::size_t telling = std::size_t(std::max(8 - c.reach, 4));
            // For reach 7 the index is max(1, 4) = 4, p3, and not the outermost p6: that one comes
            // out as (15 * 100 + 104 + 8) >> 4 = 100, the value it had.
            EXPECT_NE(got[telling], pq[telling]) << c.name;
        }
    }
}

// Pages that refuse every store: a kernel that writes a group failing the mask stops the test.
class ReadOnlyPlane {
public:
    ReadOnlyPlane()
    {
        // Page protection works on whole pages, so the size is a page size, doubled until the
        // plane's 64 * 48 = 3072 bytes fit.
        size = std::size_t(sysconf(_SC_PAGESIZE));
        while (size < std::size_t(LfPitch * LfRows)) size *= 2;
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        base = static_cast<ZelUint8 *>(p);
    }
    ~ReadOnlyPlane() { munmap(base, size); }
    // To be called after the plane is filled. From then on any store faults, even one that writes
    // back the value already there, which a comparison of bytes could not find.
    void Protect() { EXPECT_EQ(mprotect(base, size, PROT_READ), 0); }
    ZelUint8 *At(int row, int col) { return base + row * LfPitch + col; }
    ZelUint8 *base;
    std::size_t size;
};

// The samples give 2 * 255 + 255 / 2 = 637 against a blimit of 254, so no position may be
// filtered, whatever the type.
TEST_P(Vp9LoopFilterVariants, GroupsThatFailTheMaskAreNeverStored)
{
    for (int type : {1, 2, 3}) {
        for (bool vertical : {false, true}) {
            // Zero positions, whole groups of 8, and counts such as 3 and 13 that leave a
            // remainder.
            for (int count : {0, 3, 4, 8, 13, 16, 24}) {
                ReadOnlyPlane plane;
                // 0 against 255: the edge sum exceeds even blimit 254.
                for (int r = 0; r < LfRows; ++r) {
                    for (int c = 0; c < LfPitch; ++c) {
                        *plane.At(r, c) = (vertical ? c >= LfOrigin : r >= LfOrigin) ? 255 : 0;
                    }
                }
                plane.Protect();
                (vertical ? k.lpfVerEdge : k.lpfHorEdge)(ZelUint32(count), plane.At(LfOrigin, LfOrigin), LfPitch,
                                                         type, 63, 254, 127, 63, 254, 127);
            }
        }
        ReadOnlyPlane u;
        std::memset(u.base, 0, u.size);
        for (int c = LfOrigin; c < LfPitch; ++c) {
            for (int r = 0; r < LfRows; ++r) *u.At(r, c) = 255;
        }
        u.Protect();
        // The pair is two 8-row pieces, one right below the other: u from row 16 and v from row
        // 24.
        k.lpfVerEdgeChroma(type, u.At(LfOrigin, LfOrigin), u.At(LfOrigin + 8, LfOrigin), LfPitch, 63, 254, 127);
    }
}

// Random samples that reach every branch: steps across the edge of any size, sides that are flat
// to within 1 or not, and now and then noise.
void FillEdgeSamples(std::mt19937 &rng, LfPlane &plane)
{
    const int base = int(rng() % 256);
    // One call in four may step by any amount, the others by -40 to 40, where more positions pass
    // the mask.
    const int jump = rng() % 4 == 0 ? int(rng() % 256) - base : int(rng() % 81) - 40;
    // Bit 0 picks the direction of the step, independently of the edge the caller filters. Modes 0
    // to 5 add a wobble of -1 to 1, modes 0 to 3 also shift about one sample in eight by up to 10,
    // and modes 6 and 7 are plain steps.
    const int mode = int(rng() % 8);
    // The low bit keeps the seed from being 0, a state that the xorshift below would never leave.
    std::uint32_t seed = rng() | 1;
    for (int r = 0; r < LfRows; ++r) {
        for (int c = 0; c < LfPitch; ++c) {
            const bool after = (mode & 1) ? c >= LfOrigin : r >= LfOrigin;
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5; // cheap per-sample noise
            const std::uint32_t u = seed;
            int v = base + (after ? jump : 0);
            if (mode < 6) v += int(u % 3) - 1;
            if ((u >> 8) % 8 == 0 && mode < 4) v += (int((u >> 12) % 81) - 40) / 4;
            *plane.At(r, c) = ZelUint8(std::clamp(v, 0, 255));
        }
    }
}

struct LfCall {
    bool vertical;
    bool chroma;
    int count;
    int type;
    // Two triples of limit, blimit and threshold; with 16 positions the second serves the last 8.
    // Chroma calls pass only the first and ignore count.
    int sets[6];
};

void RunLf(const ZelVp9LoopFilterKernelTable &k, LfPlane &plane, const LfCall &c)
{
    if (c.chroma) {
        // The two planes side by side: sv 24 samples right of (vertical: below) su.
        ZelUint8 *su = plane.At(LfOrigin - (c.vertical ? 8 : 0), c.vertical ? LfOrigin : 4);
        // For vertical edges su covers rows 8 to 15 and sv rows 24 to 31; for horizontal ones the
        // columns are 4 to 11 and 28 to 35. MayStore repeats these ranges, so the two must change
        // together.
        ZelUint8 *sv = c.vertical ? su + 16 * LfPitch : su + 24;
        (c.vertical ? k.lpfVerEdgeChroma : k.lpfHorEdgeChroma)(c.type, su, sv, LfPitch, c.sets[0], c.sets[1],
                                                               c.sets[2]);
        return;
    }
    // Starts at position 4, so even 24 positions end at 27 and leave samples at both ends that
    // show a kernel running too far along the edge.
    ZelUint8 *s = c.vertical ? plane.At(4, LfOrigin) : plane.At(LfOrigin, 4);
    (c.vertical ? k.lpfVerEdge : k.lpfHorEdge)(ZelUint32(c.count), s, LfPitch, c.type, c.sets[0], c.sets[1],
                                               c.sets[2], c.sets[3], c.sets[4], c.sets[5]);
}

// Whether (row, col) lies in what the call may store: the rows (columns) p6..q6 across the edge
// of a type-3 edge, p3..q3 of a vertical type 2 and so on, over its positions.
bool MayStore(const LfCall &c, int row, int col)
{
    const int t = std::min(c.type, 3);
    // The filters change at most 2, 3 and 7 samples a side; vertical edges are allowed 4 and 8 for
    // types 2 and 3. A horizontal type 3 may thus touch rows 9 to 22.
    const int reach = c.vertical ? (t == 1 ? 2 : t == 2 ? 4 : 8) : (t == 1 ? 2 : t == 2 ? 3 : 7);
    const int across = c.vertical ? col : row;
    const int along = c.vertical ? row : col;
    if (across < LfOrigin - reach || across >= LfOrigin + reach) return false;
    if (!c.chroma) return along >= 4 && along < 4 + c.count;
    if (c.vertical) return (along >= LfOrigin - 8 && along < LfOrigin) || (along >= LfOrigin + 8 && along < LfOrigin + 16);
    return (along >= 4 && along < 12) || (along >= 28 && along < 36);
}

TEST(Vp9LoopFilter, VectorKernelsEqualPortableAndStayInsideTheirExtents)
{
    const ZelVp9LoopFilterKernelTable portable = LfTable(LfLevel::Portable);
    std::vector<ZelVp9LoopFilterKernelTable> vector{LfTable(LfLevel::Sse41)};
    if (LfLevelRuns(LfLevel::Avx2)) vector.push_back(LfTable(LfLevel::Avx2));
    // The fixed seed gives the same inputs on each run, so the iteration number in a message finds
    // the failing case again.
    std::mt19937 rng(152);
    std::uniform_int_distribution<int> limit(0, 126), blimit(0, 254), thresh(0, 127), type(1, 5), coin(0, 3);
    std::uniform_int_distribution<int> count(0, 24);
    int filtered = 0;
    for (int iter = 0; iter < 6000; ++iter) {
        LfCall c{};
        c.vertical = coin(rng) & 1;
        c.chroma = coin(rng) == 0;
        c.count = count(rng);
        c.type = type(rng);
        for (int s = 0; s < 2; ++s) {
            // Strengths as callers derive them most of the time, anywhere in contract otherwise.
            const int l = coin(rng) ? 1 + limit(rng) % 63 : limit(rng);
            c.sets[3 * s] = l;
            // Follows the level formula, limit + 2 * (level + 2), for a level of 0 to 63: limit 20
            // and level 23 give 70. The cap matters only for a limit drawn from the full range, as
            // in 126 + 130 = 256.
            c.sets[3 * s + 1] = coin(rng) ? std::min(254, l + 2 * (2 + limit(rng) % 64)) : blimit(rng);
            c.sets[3 * s + 2] = coin(rng) ? thresh(rng) % 4 : thresh(rng);
        }
        LfPlane plane;
        FillEdgeSamples(rng, plane);
        LfPlane a = plane;
        RunLf(portable, a, c);
        for (std::size_t v = 0; v < vector.size(); ++v) {
            LfPlane b = plane;
            RunLf(vector[v], b, c);
            // Compares the entire plane, so a vector store that changes samples outside the edge's
            // extent fails here too.
            ASSERT_EQ(a.bytes, b.bytes) << (v == 0 ? "SSE4.1" : "AVX2") << " iteration " << iter << " vertical " << c.vertical
                                        << " chroma " << c.chroma << " count " << c.count << " type " << c.type;
        }
        filtered += a.bytes != plane.bytes;
        int strays = 0;
        for (int r = 0; r < LfRows; ++r) {
            // Looks only at the portable result, since the vector results have just been found
            // equal to it.
            for (int col = 0; col < LfPitch; ++col) strays += *a.At(r, col) != *plane.At(r, col) && !MayStore(c, r, col);
        }
        ASSERT_EQ(strays, 0) << "iteration " << iter;
    }
    // The inputs filter often enough that the comparison means something.
    EXPECT_GT(filtered, 2000);
}

// The piece kernels against the portable ones, and those against two 8-position edge calls: one
// piece, two that follow each other along the edge (one 16-position group), two apart on the same
// edge line, and a second one elsewhere on the plane with no step across it.
TEST(Vp9LoopFilter, PieceKernelsEqualPortableForOnePieceAndTwoAnywhere)
{
    const ZelVp9LoopFilterKernelTable portable = LfTable(LfLevel::Portable);
    std::vector<ZelVp9LoopFilterKernelTable> vector{LfTable(LfLevel::Sse41)};
    if (LfLevelRuns(LfLevel::Avx2)) vector.push_back(LfTable(LfLevel::Avx2));
    struct Layout {
        const char *name;
        int alongB, acrossB; // the second piece's first position; alongB < 0: one piece
    };
    // The first piece covers positions 4 to 11 of the edge at 16, so a second one at 12 continues
    // it and one at 28 leaves a gap. The last layout reaches from 32 to 47 across its edge, for a
    // horizontal edge down to the plane's last row, and shares no sample with the first piece.
    const Layout layouts[] = {{"one", -1, 0}, {"following", 12, LfOrigin}, {"apart", 28, LfOrigin}, {"elsewhere", 30, 40}};
    std::mt19937 rng(215);
    int filtered = 0;
    for (const Layout &lay : layouts) {
        for (bool vertical : {false, true}) {
            for (int type = 1; type <= 3; ++type) {
                for (int iter = 0; iter < 150; ++iter) {
                    SCOPED_TRACE(std::string(lay.name) + (vertical ? " vertical" : " horizontal") + " type " + std::to_string(type) +
                                 " iteration " + std::to_string(iter));
                    LfPlane plane;
                    FillEdgeSamples(rng, plane);
                    // Sets as the walkers pack them: limit, blimit, a threshold up to 3.
                    const auto set = [&] {
                        const ZelUint32 l = 1 + rng() % 63;
                        // The same layout as the low 18 bits of an edge word: limit 20, blimit 70
                        // and threshold 2 give 0x24614.
                        return l | std::min<ZelUint32>(254, l + 2 * (2 + rng() % 64)) << 8 | (rng() % 4) << 16;
                    };
                    // Both are drawn even for a single piece, where setB goes with a null second
                    // pointer and has nothing to act on.
                    const ZelUint32 setA = set(), setB = set();
                    const auto at = [&](LfPlane &p, int along, int across) {
                        return vertical ? p.At(along, across) : p.At(across, along);
                    };
                    const auto run = [&](const ZelVp9LoopFilterKernelTable &k, LfPlane &p) {
                        (vertical ? k.lpfVerPieces : k.lpfHorPieces)(type, at(p, 4, LfOrigin),
                                                                     lay.alongB < 0 ? nullptr : at(p, lay.alongB, lay.acrossB), LfPitch,
                                                                     setA, setB);
                    };
                    LfPlane want = plane;
                    // The reference comes from the portable edge functions called directly, not
                    // through a table, so the portable piece kernels are under test as well.
                    const ZelVp9LoopFilterEdgeFn edge = vertical ? ZelVp9LpfVerEdge_ : ZelVp9LpfHorEdge_;
                    // Eight positions use only the first strength set, so the second is passed as
                    // zeros.
                    edge(8, at(want, 4, LfOrigin), LfPitch, type, setA & 255, (setA >> 8) & 255, setA >> 16, 0, 0, 0);
                    if (lay.alongB >= 0)
                        edge(8, at(want, lay.alongB, lay.acrossB), LfPitch, type, setB & 255, (setB >> 8) & 255, setB >> 16, 0, 0, 0);
                    LfPlane got = plane;
                    run(portable, got);
                    ASSERT_EQ(got.bytes, want.bytes) << "portable";
                    for (std::size_t v = 0; v < vector.size(); ++v) {
                        LfPlane vec = plane;
                        run(vector[v], vec);
                        ASSERT_EQ(vec.bytes, want.bytes) << (v == 0 ? "SSE4.1" : "AVX2");
                    }
                    filtered += want.bytes != plane.bytes;
                }
            }
        }
    }
    // 4 layouts, 2 directions, 3 types and 150 iterations make 3600 cases, of which more than 2000
    // have to change something.
    EXPECT_GT(filtered, 2000) << "the inputs filter often enough that the comparison means something";
}

TEST_P(Vp9LoopFilterVariants, CountSplitsMatchSmallerCalls)
{
    std::mt19937 rng(7);
    for (int iter = 0; iter < 200; ++iter) {
        for (bool vertical : {false, true}) {
            const int type = 1 + iter % 3;
            LfPlane plane;
            FillEdgeSamples(rng, plane);
            const ZelVp9LoopFilterEdgeFn fn = vertical ? k.lpfVerEdge : k.lpfHorEdge;
            // The distance between neighbouring positions of the edge: one row for a vertical
            // edge, one sample for a horizontal one.
            const int along = vertical ? LfPitch : 1;
            ZelUint8 *s0 = vertical ? plane.At(4, LfOrigin) : plane.At(LfOrigin, 4);
            // Count 16 with two sets equals two count-8 calls, one per set.
            LfPlane whole = plane, halves = plane;
            // s0 points into plane, so its offset is applied to each copy's own buffer.
            fn(16, whole.bytes.data() + (s0 - plane.bytes.data()), LfPitch, type, 20, 70, 2, 5, 30, 0);
            ZelUint8 *h = halves.bytes.data() + (s0 - plane.bytes.data());
            // The set 1, 1, 1 must go unread: a kernel that used it for these eight positions
            // would make the halves differ from the whole call.
            fn(8, h, LfPitch, type, 20, 70, 2, 1, 1, 1);
            fn(8, h + 8 * along, LfPitch, type, 5, 30, 0, 1, 1, 1);
            ASSERT_EQ(whole.bytes, halves.bytes) << iter;
            // Count 13 equals thirteen single positions; count 24 ignores set 1.
            for (int n : {13, 24}) {
                LfPlane joined = plane, single = plane;
                fn(ZelUint32(n), joined.bytes.data() + (s0 - plane.bytes.data()), LfPitch, type, 20, 70, 2, 1, 1, 1);
                ZelUint8 *p = single.bytes.data() + (s0 - plane.bytes.data());
                // Positions along an edge do not affect one another, so single calls in a row
                // equal one long call. The unused second sets differ, 1 against 9, so that reading
                // them can show.
                for (int i = 0; i < n; ++i) fn(1, p + i * along, LfPitch, type, 20, 70, 2, 9, 9, 9);
                ASSERT_EQ(joined.bytes, single.bytes) << iter << " count " << n;
            }
            // A chroma pair equals two count-8 calls.
            LfPlane pair = plane, apart = plane;
            ZelUint8 *u = pair.bytes.data() + (s0 - plane.bytes.data());
            // Leaves 8 positions between the two pieces, which must stay as they were.
            ZelUint8 *v = u + 16 * along;
            (vertical ? k.lpfVerEdgeChroma : k.lpfHorEdgeChroma)(type, u, v, LfPitch, 20, 70, 2);
            ZelUint8 *u2 = apart.bytes.data() + (s0 - plane.bytes.data());
            fn(8, u2, LfPitch, type, 20, 70, 2, 1, 1, 1);
            fn(8, u2 + 16 * along, LfPitch, type, 20, 70, 2, 1, 1, 1);
            ASSERT_EQ(pair.bytes, apart.bytes) << iter;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Vp9LoopFilterVariants, ::testing::Values(LfLevel::Portable, LfLevel::Sse41, LfLevel::Avx2),
                         [](const ::testing::TestParamInfo<LfLevel> &i) {
                             // GoogleTest needs a distinct name for each value, made of letters,
                             // digits and underscores only.
                             return std::string(i.param == LfLevel::Portable ? "Portable" : i.param == LfLevel::Sse41 ? "Sse41" : "Avx2");
                         });

TEST(Vp9LoopFilter, SetterChoosesBySse41Avx2AndArchitecture)
{
    ZelProcessorInfo info{};
    info.architecture = ZEL_PROCESSOR_ARCH_X86_64;
    // SSE2 and SSSE3 stay 0, so SSE4.1 alone is enough for these slots. The test compares pointers
    // and runs no kernel, so it does not depend on the processor it runs on.
    info.hasSse41 = 1;
    ZelVp9CodecCommonSetSimdFunctions_(&info);
    EXPECT_EQ(ZelVp9LoopFilterKernels.lpfHorEdgeChroma, &ZelVp9LoopFilterHorEdgeUvSse41_);
    EXPECT_EQ(ZelVp9LoopFilterKernels.lpfHorEdge, &ZelVp9LoopFilterHorEdgeSse41_);
    EXPECT_EQ(ZelVp9LoopFilterKernels.lpfVerEdgeChroma, &ZelVp9LoopFilterVerEdgeUvSse41_);
    EXPECT_EQ(ZelVp9LoopFilterKernels.lpfVerEdge, &ZelVp9LoopFilterVerEdgeSse41_);
    // hasSse41 stays set, so this checks that AVX2 goes first when both are there.
    info.hasAvx2 = 1;
    ZelVp9CodecCommonSetSimdFunctions_(&info);
    EXPECT_EQ(ZelVp9LoopFilterKernels.lpfHorEdgeChroma, &ZelVp9LoopFilterHorEdgeUvAvx2_);
    EXPECT_EQ(ZelVp9LoopFilterKernels.lpfHorEdge, &ZelVp9LoopFilterHorEdgeAvx2_);
    EXPECT_EQ(ZelVp9LoopFilterKernels.lpfVerEdgeChroma, &ZelVp9LoopFilterVerEdgeUvAvx2_);
    EXPECT_EQ(ZelVp9LoopFilterKernels.lpfVerEdge, &ZelVp9LoopFilterVerEdgeAvx2_);
    // Called again with a record without SSE4.1 or AVX2, or of another architecture: the portable slots.
    for (ZelUint arch : {ZelUint(ZEL_PROCESSOR_ARCH_X86_64), ZelUint(ZEL_PROCESSOR_ARCH_ARM64)}) {
        info.architecture = arch;
        // For ARM64 both flags are 1, so only the architecture can turn the vector kernels away;
        // for x86-64 the architecture fits and the flags are 0.
        info.hasSse41 = arch == ZEL_PROCESSOR_ARCH_ARM64 ? 1 : 0;
        info.hasAvx2 = info.hasSse41;
        ZelVp9CodecCommonSetSimdFunctions_(&info);
        // The table held the AVX2 kernels before the loop, so the setter has to write the portable
        // pointers back, not just add faster ones.
        EXPECT_EQ(ZelVp9LoopFilterKernels.lpfHorEdgeChroma, &ZelVp9LpfHorEdgeChroma_);
        EXPECT_EQ(ZelVp9LoopFilterKernels.lpfHorEdge, &ZelVp9LpfHorEdge_);
        EXPECT_EQ(ZelVp9LoopFilterKernels.lpfVerEdgeChroma, &ZelVp9LpfVerEdgeChroma_);
        EXPECT_EQ(ZelVp9LoopFilterKernels.lpfVerEdge, &ZelVp9LpfVerEdge_);
    }
}

} // namespace
