#include "Crypto/ZelCrypto.h"

#include "Crypto/ZelAes.h"
#include "Crypto/ZelCryptoSupport.h"
#include "Crypto/ZelCtrDrbg.h"
#include "Crypto/ZelCtrDrbgInternal.h"

#include <gtest/gtest.h>

namespace {

bool AesSelected() { return ZelAesGetImplementation()->encryptBlock != nullptr; }

// Every feature restriction gives a module whose primitives pass their known answers.
TEST(ZelCrypto, InitialisationSelectsAndProvesOnEveryPath)
{
    for (ZelUint allowed : {ZelUint(ZEL_CRYPTO_CPU_ALL), ZelUint(0), ZelUint(ZEL_CRYPTO_CPU_AESNI)}) {
        SCOPED_TRACE(allowed);
        ASSERT_TRUE(ZelCryptoCpuRestrict(allowed));
        ASSERT_FALSE(AesSelected());
        ASSERT_TRUE(ZelCryptoInitialize());
        EXPECT_TRUE(AesSelected());
        EXPECT_EQ(ZelAesUsesAesNi(), (ZelCryptoCpuFeatures() & ZEL_CRYPTO_CPU_AESNI) != 0);
        ZelCtrDrbg g;
        EXPECT_EQ(ZelCtrDrbgConstruct(&g, nullptr, 0), &g); // device and nonces are there
        ZelCtrDrbgDestruct(&g);
        ZelCryptoUninitialize();
        EXPECT_FALSE(AesSelected());
    }
    ASSERT_TRUE(ZelCryptoCpuRestrict(ZEL_CRYPTO_CPU_ALL));
}

TEST(ZelCrypto, CountedInitialisation)
{
    ZelCryptoUninitialize(); // nothing to release: no effect
    ASSERT_TRUE(ZelCryptoInitialize());
    ASSERT_TRUE(ZelCryptoInitialize());
    ZelCryptoUninitialize();
    EXPECT_TRUE(AesSelected());
    ZelCtrDrbg g;
    EXPECT_EQ(ZelCtrDrbgConstruct(&g, nullptr, 0), &g);
    ZelCtrDrbgDestruct(&g);
    ZelCryptoUninitialize();
    EXPECT_FALSE(AesSelected());
    // After the last release the nonce mutex and the device are gone too.
    EXPECT_EQ(ZelCtrDrbgConstruct(&g, nullptr, 0), nullptr);
    ZelUint8 entropy[125];
    EXPECT_EQ(zel::crypto::CtrDrbgGetEntropy(entropy, sizeof(entropy)), 0u);
    ZelCryptoUninitialize();
    EXPECT_FALSE(AesSelected());
}

// The library's load takes one reference and its unload gives back that one only.
TEST(ZelCrypto, LoadAndUnload)
{
    ZelCryptoLoad();
    EXPECT_TRUE(AesSelected());
    ZelCryptoLoad(); // already loaded: no second reference
    ASSERT_TRUE(ZelCryptoInitialize());
    ZelCryptoUnload();
    EXPECT_TRUE(AesSelected()); // the other user's reference stays
    ZelCryptoUnload();          // nothing more to give back
    EXPECT_TRUE(AesSelected());
    ZelCryptoUninitialize();
    EXPECT_FALSE(AesSelected());
}

} // namespace
