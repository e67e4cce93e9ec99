#include "Crypto/ZelCryptoSupport.h"

#include "Crypto/ZelAes.h"
#include "Crypto/ZelSha1.h"

#include <atomic>
#include <cpuid.h>
#include <cstring>

namespace {

// The register-state bits the operating system enabled; only asked once OSXSAVE says XGETBV exists.
unsigned ReadXcr0()
{
    unsigned lo = 0, hi = 0;
    __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    (void)hi;
    return lo;
}

ZelUint DetectFeatures()
{
    // __get_cpuid checks the highest supported leaf first, and on 32-bit targets also that
    // CPUID exists at all (the EFLAGS ID bit can be toggled); without it every answer is no.
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
    const bool osSavesYmm = (ecx & (1u << 27)) != 0 && (ReadXcr0() & 6u) == 6u; // OSXSAVE, then XCR0
    ZelUint features = 0;
    if (ecx & (1u << 25)) features |= ZEL_CRYPTO_CPU_AESNI;
    if (ecx & (1u << 9)) features |= ZEL_CRYPTO_CPU_SSSE3;
    if (ecx & (1u << 19)) features |= ZEL_CRYPTO_CPU_SSE41;
    // Leaf 7 exists only when the highest leaf reaches it; __get_cpuid_count checks that too.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        if (ebx & (1u << 29)) features |= ZEL_CRYPTO_CPU_SHA;
        if (osSavesYmm && (ebx & (1u << 5)) && (ecx & (1u << 9))) features |= ZEL_CRYPTO_CPU_VAES;
    }
    return features;
}

std::atomic<ZelUint> g_allowed{ZEL_CRYPTO_CPU_ALL};

} // namespace

extern "C" {

ZelUint ZelCryptoCpuDetectedFeatures(void)
{
    static const ZelUint detected = DetectFeatures();
    return detected;
}

ZelUint ZelCryptoCpuFeatures(void)
{
    return ZelCryptoCpuDetectedFeatures() & g_allowed.load(std::memory_order_relaxed);
}

ZelBool ZelCryptoCpuRestrict(ZelUint allowed)
{
    g_allowed.store(allowed & ZEL_CRYPTO_CPU_ALL, std::memory_order_relaxed);
    ZelSha1SelectTransform();
    if (ZelAesGetImplementation()->encryptBlock != nullptr) return ZelAesSelectImplementation();
    return true;
}

ZelBool ZelCryptoForcePortable(ZelBool force)
{
    return ZelCryptoCpuRestrict(force ? 0u : ZelUint(ZEL_CRYPTO_CPU_ALL));
}

void ZelCryptoWipe(void *data, ZelSizeT length)
{
    if (data == nullptr || length == 0) return;
    std::memset(data, 0, length);
    // The barrier makes the zeroed memory observable, so the stores above stay.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

} // extern "C"
