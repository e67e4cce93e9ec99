// Bjontegaard delta rate between two rate-distortion curves: the average difference in bit rate,
// in percent, that the test curve needs for the same quality as the reference curve over the
// quality range both cover. Negative means the test curve needs fewer bits.
//
// log10(rate) is interpolated as a function of PSNR with a piecewise cubic Hermite curve whose
// slopes keep it monotone (the form current video-coding practice uses): it works from three
// points, where the classic least-squares cubic needs four and can swing between them.
#ifndef ZEL_BENCH_BD_RATE_H
#define ZEL_BENCH_BD_RATE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

struct ZelRdPoint {
    double kbps;
    double psnr;
};

namespace zel_bd_rate {

struct Curve {
    std::vector<double> x; // psnr, increasing
    std::vector<double> y; // log10(kbps)
    std::vector<double> d; // slopes dy/dx at the points
};

inline Curve MakeCurve(std::vector<ZelRdPoint> points)
{
    std::sort(points.begin(), points.end(), [](const ZelRdPoint &a, const ZelRdPoint &b) { return a.psnr < b.psnr; });
    Curve c;
    for (const ZelRdPoint &p : points) {
        if (!c.x.empty() && p.psnr <= c.x.back()) continue; // equal qualities give no slope
        c.x.push_back(p.psnr);
        c.y.push_back(std::log10(p.kbps));
    }
    const std::size_t n = c.x.size();
    c.d.assign(n, 0.0);
    if (n < 2) return c;
    std::vector<double> h(n - 1), s(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        h[i] = c.x[i + 1] - c.x[i];
        s[i] = (c.y[i + 1] - c.y[i]) / h[i];
    }
    if (n == 2) {
        c.d[0] = c.d[1] = s[0];
        return c;
    }
    // Inner slopes: weighted harmonic mean where the neighbouring secants agree in sign, else 0.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        if (s[i - 1] * s[i] <= 0) continue;
        const double w1 = 2 * h[i] + h[i - 1], w2 = h[i] + 2 * h[i - 1];
        c.d[i] = (w1 + w2) / (w1 / s[i - 1] + w2 / s[i]);
    }
    // End slopes: three-point estimate, held to the secant's sign and to three times its size.
    auto end = [](double h0, double h1, double s0, double s1) {
        double d = ((2 * h0 + h1) * s0 - h0 * s1) / (h0 + h1);
        if (d * s0 <= 0) return 0.0;
        if (s0 * s1 <= 0 && std::fabs(d) > std::fabs(3 * s0)) return 3 * s0;
        return d;
    };
    c.d[0] = end(h[0], h[1], s[0], s[1]);
    c.d[n - 1] = end(h[n - 2], h[n - 3], s[n - 2], s[n - 3]);
    return c;
}

inline double Eval(const Curve &c, double x)
{
    std::size_t i = 0;
    while (i + 2 < c.x.size() && x > c.x[i + 1]) ++i;
    const double h = c.x[i + 1] - c.x[i], t = (x - c.x[i]) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * c.y[i] + (t3 - 2 * t2 + t) * h * c.d[i] + (-2 * t3 + 3 * t2) * c.y[i + 1] +
           (t3 - t2) * h * c.d[i + 1];
}

inline double Integral(const Curve &c, double lo, double hi)
{
    // Simpson's rule on a fine grid; the pieces are cubics, so this is exact up to rounding
    // wherever a grid cell does not straddle a knot, and far below a tenth of a percent anyway.
    const int n = 2000;
    const double step = (hi - lo) / n;
    double sum = Eval(c, lo) + Eval(c, hi);
    for (int k = 1; k < n; ++k) sum += (k % 2 ? 4 : 2) * Eval(c, lo + k * step);
    return sum * step / 3;
}

} // namespace zel_bd_rate

// NaN when the curves have fewer than two distinct qualities each or no quality range in common.
inline double ZelBdRatePercent(const std::vector<ZelRdPoint> &reference, const std::vector<ZelRdPoint> &test)
{
    const zel_bd_rate::Curve a = zel_bd_rate::MakeCurve(reference), b = zel_bd_rate::MakeCurve(test);
    if (a.x.size() < 2 || b.x.size() < 2) return NAN;
    const double lo = std::max(a.x.front(), b.x.front()), hi = std::min(a.x.back(), b.x.back());
    if (!(hi > lo)) return NAN;
    const double avg = (zel_bd_rate::Integral(b, lo, hi) - zel_bd_rate::Integral(a, lo, hi)) / (hi - lo);
    return (std::pow(10.0, avg) - 1) * 100;
}

#endif
