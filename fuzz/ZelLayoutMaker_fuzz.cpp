// link: zel_base
// Layout requests of 0 to 40 tiles in areas up to 65535 pixels a side, on the system's maker and
// on makers of other ratios, allowances and flags: counts without a template list are refused
// with nothing written; otherwise every tile lies inside the area, no two overlap, and the size
// classes count the changes of size. Also the rectangle fit and union on arbitrary rectangles.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Utils/ZelLayoutMaker.h"

#include "ZelFuzz.h"

namespace {

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint32_t Take(unsigned bytes)
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | (pos_ < size_ ? data_[pos_++] : 0);
        return v;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

void CheckRectangles(Reader &in)
{
    ZelRect r{static_cast<ZelInt>(in.Take(4)), static_cast<ZelInt>(in.Take(4)), static_cast<ZelInt>(in.Take(4)),
              static_cast<ZelInt>(in.Take(4))};
    const ZelUint aw = in.Take(2), ah = in.Take(2);
    const ZelRect before = r;
    ZelRect u;
    ZelRectUnion(&before, &r, &u);
    CHECK(std::memcmp(&u, &before, sizeof u) == 0);

    // Inside fits of ordinary rectangles stay within them and keep one side.
    ZelRect small{static_cast<ZelInt>(in.Take(2)), static_cast<ZelInt>(in.Take(2)), 0, 0};
    small.right = small.left + static_cast<ZelInt>(in.Take(2));
    small.bottom = small.top + static_cast<ZelInt>(in.Take(2));
    ZelRect fitted = small;
    ZelRectFitAspect(&fitted, aw, ah, true);
    CHECK(fitted.left >= small.left && fitted.right <= small.right && fitted.top >= small.top &&
          fitted.bottom <= small.bottom);
    CHECK(aw == 0 || ah == 0 || (fitted.left == small.left && fitted.right == small.right) ||
          (fitted.top == small.top && fitted.bottom == small.bottom));
    // Fits around, and fits of any rectangle: defined behaviour only (the sanitizers watch).
    ZelRect around = small;
    ZelRectFitAspect(&around, aw, ah, false);
    ZelRectFitAspect(&r, aw, ah, in.Take(1) & 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in(data, size);
    const uint32_t kind = in.Take(1);
    ZelLayoutMaker maker;
    if (kind % 4 == 0) {
        ZelLayoutMakerConstruct(&maker, in.Take(1), in.Take(1), in.Take(1), in.Take(1), in.Take(1) & 1, in.Take(1) & 1,
                                in.Take(1) & 1, nullptr);
        if (maker.aspectWidth == 0 || maker.aspectHeight == 0) ZelLayoutMakerConstruct(&maker, 16, 9, 25, 0, true, false, true, nullptr);
    } else {
        ZelLayoutMakerConstruct(&maker, 16, 9, 25, 0, true, false, true, nullptr);
    }

    const ZelUint n = in.Take(1) % 41;
    const ZelUint featured = in.Take(1);
    const ZelUint width = in.Take(2), height = in.Take(2);
    ZelRect rects[40];
    ZelUint classes[40];
    std::memset(rects, 0x5A, sizeof rects);
    std::memset(classes, 0x5A, sizeof classes);
    const bool ok = ZelLayoutMakerGetLayout(&maker, n, featured, width, height, rects, classes);
    if (n == 0 || n > 32) {
        CHECK(!ok);
        for (ZelUint i = 0; i < 40; ++i) CHECK(classes[i] == 0x5A5A5A5Au);
    } else {
        // Every template may be tried upright, so a layout is always found.
        CHECK(ok);
        CHECK(classes[0] == 0);
        for (ZelUint i = 0; i < n; ++i) {
            const ZelRect &r = rects[i];
            CHECK(r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom);
            CHECK(r.right <= static_cast<ZelInt>(width) && r.bottom <= static_cast<ZelInt>(height));
            if (i > 0) CHECK(classes[i] == classes[i - 1] || classes[i] == classes[i - 1] + 1);
            for (ZelUint j = 0; j < i; ++j) {
                const ZelRect &o = rects[j];
                CHECK(r.right <= o.left || o.right <= r.left || r.bottom <= o.top || o.bottom <= r.top);
            }
        }
        for (ZelUint i = n; i < 40; ++i) CHECK(classes[i] == 0x5A5A5A5Au);
    }
    ZelLayoutMakerDestruct(&maker);

    CheckRectangles(in);
    return 0;
}
