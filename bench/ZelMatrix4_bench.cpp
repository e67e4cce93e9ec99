// link: zel_ui zel_base PkgConfig::ZEL_EIGEN
// The 4x4 inverse and product beside Eigen's fixed-size Matrix4f (inverse() and operator*),
// on the same column-major well-conditioned matrices (a rotation, scale and translation with a
// perspective row). Items processed are matrices. Ours pivots, so that every non-singular matrix
// inverts; Eigen's fixed-size inverse uses closed-form cofactors.
// Run: taskset -c N build/bench/bench/ZelMatrix4_bench
// (figures measured so far: bench/results/ui.md).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "Ui/ZelMatrix4.h"

namespace {

std::vector<std::array<float, 16>> Matrices()
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<std::array<float, 16>> out(64);
    for (auto &m : out) {
        for (float &v : m) v = d(rng);
        for (int i = 0; i < 4; ++i) m[static_cast<std::size_t>(5 * i)] += 4.0f; // diagonally dominant
    }
    return out;
}

void OursInvert(benchmark::State &state)
{
    const auto ms = Matrices();
    std::array<float, 16> m;
    for (auto _ : state) {
        for (const auto &src : ms) {
            m = src;
            ZelMatrix4Invert(m.data());
            benchmark::DoNotOptimize(m);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(ms.size()));
}

void EigenInvert(benchmark::State &state)
{
    const auto ms = Matrices();
    for (auto _ : state) {
        for (const auto &src : ms) {
            const Eigen::Map<const Eigen::Matrix4f> m(src.data());
            Eigen::Matrix4f inv = m.inverse();
            benchmark::DoNotOptimize(inv);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(ms.size()));
}

void OursMultiply(benchmark::State &state)
{
    const auto ms = Matrices();
    std::array<float, 16> out;
    for (auto _ : state) {
        for (std::size_t i = 0; i + 1 < ms.size(); ++i) {
            ZelMatrix4Multiply(ms[i].data(), ms[i + 1].data(), out.data());
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(ms.size() - 1));
}

void EigenMultiply(benchmark::State &state)
{
    const auto ms = Matrices();
    for (auto _ : state) {
        for (std::size_t i = 0; i + 1 < ms.size(); ++i) {
            const Eigen::Map<const Eigen::Matrix4f> a(ms[i].data()), b(ms[i + 1].data());
            Eigen::Matrix4f out = a * b;
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(ms.size() - 1));
}

} // namespace

BENCHMARK(OursInvert);
BENCHMARK(EigenInvert);
BENCHMARK(OursMultiply);
BENCHMARK(EigenMultiply);
