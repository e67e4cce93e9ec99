/*
 * Gives the log a string hasher keyed with fresh random bytes, kept in one shared HMAC context
 * that is reset after each string.
 */
#include "Crypto/ZelLogHash.h"

#include "Crypto/ZelCryptoSupport.h"
#include "Crypto/ZelHmacSha1.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Utils/ZelMisc.h"

namespace {

constexpr ZelSizeT kKeyLength = 20;

// Shared by both entry points; the table's steps run against this count.
ZelInt g_initCount = 0;
ZelHmacSha1 g_context;

// Called by the log under its lock, so the shared context's steps never interleave.
ZelBool KeyedCode(void *context, const void *bytes, ZelSizeT length, ZelUint8 code[20])
{
    auto *hmac = static_cast<ZelHmacSha1 *>(context);
    const bool ok = ZelHmacSha1Update(hmac, bytes, length) && ZelHmacSha1Final(hmac, code, 20);
    // Runs after a failure too, so the next string starts from the keyed state and not from a
    // finished or half-filled one.
    ZelHmacSha1Reset(hmac);
    return ok;
}

ZelBool KeyInitialize(void)
{
    ZelUint8 key[kKeyLength];
    bool ok = ZelRandomGetBytes(key, sizeof(key)) && ZelHmacSha1Construct(&g_context, key, sizeof(key)) != nullptr;
    ZelCryptoWipe(key, sizeof(key));
    if (!ok) return false;
    ZelLogSetStringHasher(KeyedCode, &g_context);
    return true;
}

void KeyUninitialize(void)
{
    ZelLogSetStringHasher(nullptr, nullptr);
    ZelHmacSha1Destruct(&g_context);
}

// Order matters: the key step draws from the random module and installs its hasher into the log,
// so both must be up first.
const ZelInitTableEntry kTable[] = {
    {ZelRandomInitialize, ZelRandomUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {KeyInitialize, KeyUninitialize},
};

} // namespace

extern "C" {

ZelBool ZelLogHashInitialize(void)
{
    return ZelInitTableInitializeEx(kTable, ZEL_ARRAY_COUNT(kTable), &g_initCount);
}

void ZelLogHashUninitialize(void)
{
    ZelInitTableUninitializeEx(kTable, ZEL_ARRAY_COUNT(kTable), &g_initCount);
}

} // extern "C"
