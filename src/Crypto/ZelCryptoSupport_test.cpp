/*
 * Checks processor feature detection, the hook that restricts it, and the memory wipe. Detection
 * is compared with what the kernel reports, and then serves as the yardstick for which SHA-1 and
 * AES paths must be active under each restriction. The restriction and the selected AES
 * implementation are process-wide, so the hook test expects to start with full features and no AES
 * selected, and ends in that state.
 */
#include "Crypto/ZelCryptoSupport.h"

#include "Crypto/ZelAes.h"
#include "Crypto/ZelSha1.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The kernel's view of the processor: the flags of the first "flags" line of /proc/cpuinfo.
std::set<std::string> KernelCpuFlags()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // With position 0, rfind can match only at the start of the line, so it is a prefix test.
        if (line.rfind("flags", 0) != 0) continue;
        // Splitting into whole words keeps "vaes" from counting as "aes".
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string> flags;
        for (std::string w; words >> w;) flags.insert(w);
        return flags;
    }
    return {};
}

TEST(ZelCryptoSupport, DetectedFeaturesAgreeWithTheKernel)
{
    const std::set<std::string> flags = KernelCpuFlags();
    if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
    const ZelUint detected = ZelCryptoCpuDetectedFeatures();
    EXPECT_EQ((detected & ZEL_CRYPTO_CPU_AESNI) != 0, flags.count("aes") == 1);
    EXPECT_EQ((detected & ZEL_CRYPTO_CPU_SSSE3) != 0, flags.count("ssse3") == 1);
    EXPECT_EQ((detected & ZEL_CRYPTO_CPU_SSE41) != 0, flags.count("sse4_1") == 1);
    EXPECT_EQ((detected & ZEL_CRYPTO_CPU_SHA) != 0, flags.count("sha_ni") == 1);
    // The kernel lists vaes and avx2 only when it saves the 256-bit registers.
    EXPECT_EQ((detected & ZEL_CRYPTO_CPU_VAES) != 0, flags.count("vaes") == 1 && flags.count("avx2") == 1);
}

// The hook withholds features from every choice at once and gives them back; an AES
// implementation in use is selected again, one not selected stays unselected.
TEST(ZelCryptoSupport, HookRestrictsAndRestoresEveryChoice)
{
    const ZelUint detected = ZelCryptoCpuDetectedFeatures();
    EXPECT_EQ(ZelCryptoCpuFeatures(), detected);

    EXPECT_TRUE(ZelCryptoForcePortable(true));
    EXPECT_EQ(ZelCryptoCpuFeatures(), 0u);
    EXPECT_FALSE(ZelSha1UsesSsse3());
    EXPECT_FALSE(ZelSha1UsesShaExtensions());
    EXPECT_EQ(ZelAesGetImplementation()->encryptBlock, nullptr);
    ASSERT_TRUE(ZelAesSelectImplementation());
    EXPECT_FALSE(ZelAesUsesAesNi());
    EXPECT_FALSE(ZelAesCtrUsesAesNi());

    // AES was selected above, so the hook must select it again by itself; no select call comes
    // before the checks.
    EXPECT_TRUE(ZelCryptoCpuRestrict(ZEL_CRYPTO_CPU_AESNI));
    EXPECT_EQ(ZelCryptoCpuFeatures(), detected & ZEL_CRYPTO_CPU_AESNI);
    EXPECT_EQ(ZelAesUsesAesNi(), (detected & ZEL_CRYPTO_CPU_AESNI) != 0);
    EXPECT_FALSE(ZelAesCtrUsesAesNi());
    EXPECT_FALSE(ZelAesCtrUsesVaes());
    EXPECT_FALSE(ZelSha1UsesSsse3());
    EXPECT_FALSE(ZelSha1UsesShaExtensions());

    EXPECT_TRUE(ZelCryptoForcePortable(false));
    EXPECT_EQ(ZelCryptoCpuFeatures(), detected);
    constexpr ZelUint kShaPath = ZEL_CRYPTO_CPU_SHA | ZEL_CRYPTO_CPU_SSSE3;
    constexpr ZelUint kCounterPath = ZEL_CRYPTO_CPU_AESNI | ZEL_CRYPTO_CPU_SSSE3 | ZEL_CRYPTO_CPU_SSE41;
    EXPECT_EQ(ZelSha1UsesShaExtensions(), (detected & kShaPath) == kShaPath);
    // The SSSE3 path is expected only where the SHA extensions are absent: with both bits set the
    // masked value is kShaPath, not SSSE3 alone.
    EXPECT_EQ(ZelSha1UsesSsse3(), (detected & kShaPath) == ZEL_CRYPTO_CPU_SSSE3);
    EXPECT_EQ(ZelAesUsesAesNi(), (detected & ZEL_CRYPTO_CPU_AESNI) != 0);
    EXPECT_EQ(ZelAesCtrUsesAesNi(), (detected & kCounterPath) == kCounterPath);
    EXPECT_EQ(ZelAesCtrUsesVaes(), (detected & (kCounterPath | ZEL_CRYPTO_CPU_VAES)) == (kCounterPath | ZEL_CRYPTO_CPU_VAES));
    EXPECT_TRUE(ZelSha1SelfTest());
    // Leaves AES unselected again, as the encryptBlock check above needs if the test is repeated.
    ZelAesClearImplementation();
}

TEST(ZelCryptoSupport, WipeZeroes)
{
    unsigned char secret[37];
    for (unsigned char &b : secret) b = 0xa5;
    // Starts at an odd offset with an odd length; bytes 0 and 36 stay as guards against writes
    // outside the range.
    ZelCryptoWipe(secret + 1, 35);
    EXPECT_EQ(secret[0], 0xa5);
    for (int i = 1; i < 36; ++i) EXPECT_EQ(secret[i], 0) << i;
    EXPECT_EQ(secret[36], 0xa5);
    ZelCryptoWipe(nullptr, 0);
}

} // namespace
