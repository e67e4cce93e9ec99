#include "Crypto/ZelCrypto.h"

#include "Crypto/ZelAes.h"
#include "Crypto/ZelCtrDrbg.h"
#include "Crypto/ZelHmacSha1.h"
#include "Crypto/ZelSha1.h"
#include "Utils/ZelMisc.h"

namespace {

ZelInt g_initCount = 0;
bool g_loaded = false;

// The order matters: the generator's self-test runs on the selected AES, and its nonce
// counter is only needed once the entropy device is open.
const ZelInitTableEntry kTable[] = {
    {ZelAesSelectImplementation, ZelAesClearImplementation},
    {ZelSha1SelfTest, nullptr},
    {ZelHmacSha1SelfTest, nullptr},
    {ZelRandomOpenDevice, ZelRandomCloseDevice},
    {ZelCtrDrbgInitialize, ZelCtrDrbgUninitialize},
};

} // namespace

extern "C" {

ZelBool ZelCryptoInitialize(void)
{
    return ZelInitTableInitializeEx(kTable, ZEL_ARRAY_COUNT(kTable), &g_initCount);
}

void ZelCryptoUninitialize(void)
{
    if (g_initCount <= 0) return;
    ZelInitTableUninitializeEx(kTable, ZEL_ARRAY_COUNT(kTable), &g_initCount);
}

void ZelCryptoLoad(void)
{
    if (!g_loaded) g_loaded = ZelCryptoInitialize();
}

void ZelCryptoUnload(void)
{
    if (!g_loaded) return;
    g_loaded = false;
    ZelCryptoUninitialize();
}

} // extern "C"
