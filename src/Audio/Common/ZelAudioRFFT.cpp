#include "Audio/Common/ZelAudioRFFT.h"

#include <cmath>
#include <bit>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioRFFT";
// The work array lives on the stack; this bounds it.
constexpr ZelUint32 kMaxLength = 4192;

bool IsPowerOfTwo(ZelUint32 n) { return n != 0 && (n & (n - 1)) == 0; }

bool AllocateComplexArrayData(ZelAudioComplexArray *a)
{
    a->data = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(a->allocator, std::size_t{a->capacity} * sizeof(ZelFloat32)));
    if (a->data == nullptr) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "can't allocate complex array data.");
        return false;
    }
    return true;
}

void FreeTables(ZelAudioRFFT *f, ZelAudioComplexArray *&tables)
{
    if (tables == nullptr) return;
    for (ZelUint32 s = 0; s < f->stageCount; ++s) ZelAudioComplexArrayDestruct(&tables[s]);
    ZelAllocatorDeallocate(f->allocator, tables, std::size_t{f->stageCount} * sizeof(ZelAudioComplexArray));
    tables = nullptr;
}

void FreeAll(ZelAudioRFFT *f)
{
    FreeTables(f, f->forwardTables);
    FreeTables(f, f->inverseTables);
    if (f->bitReversal != nullptr) ZelAllocatorDeallocate(f->allocator, f->bitReversal, std::size_t{f->length} * sizeof(ZelUint32));
    if (f->gather != nullptr) ZelAllocatorDeallocate(f->allocator, f->gather, std::size_t{f->length} * sizeof(ZelUint32));
    f->bitReversal = f->gather = nullptr;
}

bool AllocateObjects(ZelAudioRFFT *f)
{
    ZelAllocator *a = f->allocator;
    const std::size_t tables = std::size_t{f->stageCount} * sizeof(ZelAudioComplexArray);
    f->bitReversal = static_cast<ZelUint32 *>(ZelAllocatorAllocate(a, std::size_t{f->length} * sizeof(ZelUint32)));
    if (f->bitReversal != nullptr)
        f->gather = static_cast<ZelUint32 *>(ZelAllocatorAllocate(a, std::size_t{f->length} * sizeof(ZelUint32)));
    if (f->gather != nullptr && tables != 0) {
        f->forwardTables = static_cast<ZelAudioComplexArray *>(ZelAllocatorAllocate(a, tables));
        if (f->forwardTables != nullptr) {
            std::memset(static_cast<void *>(f->forwardTables), 0, tables);
            f->inverseTables = static_cast<ZelAudioComplexArray *>(ZelAllocatorAllocate(a, tables));
            if (f->inverseTables != nullptr) std::memset(static_cast<void *>(f->inverseTables), 0, tables);
        }
    }
    if (f->gather == nullptr || (tables != 0 && f->inverseTables == nullptr)) {
        if (f->forwardTables != nullptr) ZelAllocatorDeallocate(a, f->forwardTables, tables);
        f->forwardTables = nullptr;
        FreeAll(f);
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "problem with allocate objects function inside fft object.\n");
        return false;
    }
    return true;
}

// One table per stage size c = 2, 4, ..., N of c/2 values. The forward table holds
// (cos, sin) of 2 pi k / c below c/4 and (|cos|, sin) above; the inverse one (cos, -sin).
bool ConstructWknArray(ZelAudioRFFT *f, ZelAudioComplexArray *tables, bool inverse)
{
    ZelUint32 built = 0;
    ZelFloat32 scratch[kMaxLength]; // c/2 pairs at most N floats
    for (ZelUint32 s = 0; s < f->stageCount; ++s) {
        const ZelUint32 c = 2u << s;
        for (ZelUint32 k = 0; k < c / 2; ++k) {
            const float angle = static_cast<float>(k) * 6.2831855f / static_cast<float>(c);
            const double co = std::cos(static_cast<double>(angle)), si = std::sin(static_cast<double>(angle));
            scratch[2 * k] = static_cast<ZelFloat32>(inverse || k < c / 4 ? co : std::fabs(co));
            scratch[2 * k + 1] = static_cast<ZelFloat32>(inverse ? -si : si);
        }
        if (ZelAudioComplexArrayConstruct(&tables[s], c / 2, f->allocator) == nullptr) {
            ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "problem with building wkn array");
            ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "problem with allocating inside construct wkn array");
            return false;
        }
        if (!ZelAudioComplexArrayInsertComplexInput(&tables[s], scratch, c / 2)) {
            ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "problem with filling up wkn array");
            return false;
        }
        ++built;
    }
    if (built != f->stageCount) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "something went wrong with creating wkn's the numbers don't add up.");
        return false;
    }
    return true;
}

// In-place complex radix-2 transform of the bit-reversed work array w (n points); sign -1 is
// the forward direction.
bool Butterflies(const ZelAudioRFFT *f, ZelFloat32 *w, bool forward)
{
    const ZelUint32 n = f->length;
    for (ZelUint32 s = 0; s < f->stageCount; ++s) {
        const ZelUint32 c = 2u << s, half = c / 2;
        const ZelAudioComplexArray &t = forward ? f->forwardTables[s] : f->inverseTables[s];
        if (t.count != half) {
            ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "problem with wkn length");
            return false;
        }
        for (ZelUint32 k = 0; k < half; ++k) {
            // Forward e^(-j theta): the stored cosine is |cos| past c/4, where cos < 0. Inverse
            // e^(+j theta): the conjugate of the stored (cos, -sin).
            ZelFloat32 wr = t.data[2 * k];
            const ZelFloat32 wi = -t.data[2 * k + 1];
            if (forward && 4 * k > c) wr = -wr;
            for (ZelUint32 g = k; g < n; g += c) {
                ZelFloat32 *a = w + 2 * g, *b = w + 2 * (g + half);
                const ZelFloat32 br = b[0] * wr - b[1] * wi, bi = b[0] * wi + b[1] * wr;
                b[0] = a[0] - br;
                b[1] = a[1] - bi;
                a[0] += br;
                a[1] += bi;
            }
        }
    }
    return true;
}

} // namespace

extern "C" {

ZelAudioComplexArray *ZelAudioComplexArrayConstruct(ZelAudioComplexArray *a, ZelUint32 count, ZelAllocator *allocator)
{
    *a = ZelAudioComplexArray{nullptr, count, 2 * count, allocator};
    if (!AllocateComplexArrayData(a)) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "can't allocate complex array objects.");
        *a = ZelAudioComplexArray{};
        return nullptr;
    }
    std::memset(a->data, 0, std::size_t{a->capacity} * sizeof(ZelFloat32));
    return a;
}

void ZelAudioComplexArrayDestruct(ZelAudioComplexArray *a)
{
    if (a->data != nullptr) ZelAllocatorDeallocate(a->allocator, a->data, std::size_t{a->capacity} * sizeof(ZelFloat32));
    *a = ZelAudioComplexArray{};
}

ZelBool ZelAudioComplexArrayInsertComplexInput(ZelAudioComplexArray *a, const ZelFloat32 *values, ZelUint32 count)
{
    if (count != a->count) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "complex array input length doesn't match.");
        return false;
    }
    std::memcpy(a->data, values, std::size_t{count} * 2 * sizeof(ZelFloat32));
    return true;
}

ZelAudioRFFT *ZelAudioRFFTConstruct(ZelAudioRFFT *f, ZelUint32 length, ZelAllocator *allocator)
{
    *f = ZelAudioRFFT{};
    if (!IsPowerOfTwo(length)) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "input length should be a power of 2");
        return nullptr;
    }
    if (length > kMaxLength) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "input length should be less than or equal to %u", kMaxLength);
        return nullptr;
    }
    f->length = length;
    f->allocator = allocator;
    f->scale = 1.0f / static_cast<ZelFloat32>(length);
    f->scaleInForward = false;
    f->stageCount = static_cast<ZelUint32>(std::countr_zero(length));
    if (!AllocateObjects(f)) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "can't allocate fft objects");
        *f = ZelAudioRFFT{};
        return nullptr;
    }
    if (!ConstructWknArray(f, f->forwardTables, false) || !ConstructWknArray(f, f->inverseTables, true)) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "can't construct wkn array.");
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "can't construct fft objects.");
        FreeAll(f);
        *f = ZelAudioRFFT{};
        return nullptr;
    }
    f->bitReversal[0] = 0;
    for (ZelUint32 h = 1; h < length; h *= 2)
        for (ZelUint32 i = 0; i < h; ++i) {
            f->bitReversal[i] *= 2;
            f->bitReversal[h + i] = f->bitReversal[i] + 1;
        }
    for (ZelUint32 i = 0; i < length; ++i)
        f->gather[i] = (i % 2 == 0) ? 2 * f->bitReversal[i] : 2 * length - 2 * f->bitReversal[i];
    f->forwardCount = f->inverseCount = 0;
    return f;
}

void ZelAudioRFFTDestruct(ZelAudioRFFT *f)
{
    if (f->length != 0)
        ZEL_LOG_INFO(zelAudioRfftLogCategory, kFile, "%llu forward, %llu inverse transforms.\n",
                     static_cast<unsigned long long>(f->forwardCount), static_cast<unsigned long long>(f->inverseCount));
    FreeAll(f);
    *f = ZelAudioRFFT{};
}

void ZelAudioRFFTSetScaleInForward(ZelAudioRFFT *f, ZelBool flag) { f->scaleInForward = flag; }

ZelBool ZelAudioRFFTForwardTransform(ZelAudioRFFT *f, const ZelFloat32 *input, ZelUint32 count, ZelFloat32 *output)
{
    if (count != f->length || f->length == 0) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "input length and fft length don't match.");
        return false;
    }
    ++f->forwardCount;
    const ZelUint32 n = f->length;
    ZelFloat32 w[2 * kMaxLength];
    const ZelFloat32 scale = f->scaleInForward ? f->scale : 1.0f;
    for (ZelUint32 i = 0; i < n; ++i) {
        w[2 * i] = input[f->bitReversal[i]] * scale;
        w[2 * i + 1] = 0.0f;
    }
    if (!Butterflies(f, w, true)) return false;
    output[0] = w[0];
    if (n == 1) return true;
    for (ZelUint32 k = 1; k < n / 2; ++k) {
        output[2 * k - 1] = w[2 * k];
        output[2 * k] = w[2 * k + 1];
    }
    output[n - 1] = w[n];
    return true;
}

ZelBool ZelAudioRFFTInverseTransform(ZelAudioRFFT *f, const ZelFloat32 *spectrum, ZelUint32 count, ZelFloat32 *output)
{
    if (count != f->length || f->length == 0) {
        ZEL_LOG_ERROR(zelAudioRfftLogCategory, kFile, "input length and fft length don't match.");
        return false;
    }
    ++f->inverseCount;
    const ZelUint32 n = f->length;
    const ZelFloat32 scale = f->scaleInForward ? 1.0f : f->scale;
    if (n == 1) {
        output[0] = spectrum[0] * scale;
        return true;
    }
    // X(k) from the packed spectrum, X(N - k) = conj X(k), loaded in bit-reversed order.
    ZelFloat32 w[2 * kMaxLength];
    for (ZelUint32 i = 0; i < n; ++i) {
        const ZelUint32 k = f->bitReversal[i];
        ZelFloat32 re, im;
        if (k == 0) {
            re = spectrum[0];
            im = 0.0f;
        } else if (k == n / 2) {
            re = spectrum[n - 1];
            im = 0.0f;
        } else if (k < n / 2) {
            re = spectrum[2 * k - 1];
            im = spectrum[2 * k];
        } else {
            re = spectrum[2 * (n - k) - 1];
            im = -spectrum[2 * (n - k)];
        }
        w[2 * i] = re;
        w[2 * i + 1] = im;
    }
    if (!Butterflies(f, w, false)) return false;
    for (ZelUint32 i = 0; i < n; ++i) output[i] = w[2 * i] * scale;
    return true;
}

} // extern "C"
