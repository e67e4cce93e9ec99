// The library's load initialises the crypto module: AES is chosen and every known-answer test
// has passed before the program's first line runs (the test program carries the library's load).
#include "Crypto/ZelAes.h"
#include "Crypto/ZelCrypto.h"
#include "Crypto/ZelRandomSource.h"

#include <gtest/gtest.h>

namespace {

bool AesSelected() { return ZelAesGetImplementation()->encryptBlock != nullptr; }

TEST(TesmoLibraryLoad, CryptoIsReadyOnceLoaded)
{
    EXPECT_TRUE(AesSelected());
    // The random module counts on top of the load's reference; its release leaves that be.
    ASSERT_TRUE(ZelRandomInitialize());
    ZelUint8 b[16];
    EXPECT_TRUE(ZelRandomGetBytes(b, sizeof(b)));
    ZelRandomUninitialize();
    EXPECT_TRUE(AesSelected());
    // The unload gives back the load's reference once only; a later load takes it again.
    ZelCryptoUnload();
    EXPECT_FALSE(AesSelected());
    ZelCryptoUnload();
    ZelCryptoLoad();
    EXPECT_TRUE(AesSelected());
}

} // namespace
