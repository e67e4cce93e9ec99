/*
 * Stretches a password into a key of the requested length. ZelPbkdf2Sha1 keys one HMAC context
 * with the password, has ZelPbkdf2Sha1Block compute each 20-byte block with it, and joins the
 * blocks in the output. When a step fails the whole output is zeroed, including blocks already
 * finished.
 */
#include "Crypto/ZelPbkdf2.h"

#include <cstring>

ZelBool ZelPbkdf2Sha1Block(ZelHmacSha1 *hmac, const void *salt, ZelSizeT saltLength, ZelUint32 iterations,
                           ZelUint32 index, ZelUint8 block[ZEL_SHA1_DIGEST_SIZE])
{
    // Returns before `block` is written, whereas a failed hash step zeroes it.
    if (iterations == 0) return false;
    // Big-endian block number: index 258 becomes 00 00 01 02.
    const ZelUint8 count[4] = {static_cast<ZelUint8>(index >> 24), static_cast<ZelUint8>(index >> 16),
                               static_cast<ZelUint8>(index >> 8), static_cast<ZelUint8>(index)};
    ZelUint8 u[ZEL_SHA1_DIGEST_SIZE];
    bool ok = ZelHmacSha1Reset(hmac) && ZelHmacSha1Update(hmac, salt, saltLength) &&
              ZelHmacSha1Update(hmac, count, sizeof count) && ZelHmacSha1Final(hmac, u, sizeof u);
    std::memcpy(block, u, sizeof u);
    // The keyed context restarts from the password's inner block, so each step hashes 20 bytes.
    for (ZelUint32 j = 1; ok && j < iterations; ++j) {
        ok = ZelHmacSha1Reset(hmac) && ZelHmacSha1Update(hmac, u, sizeof u) && ZelHmacSha1Final(hmac, u, sizeof u);
        for (size_t k = 0; k < sizeof u; ++k) block[k] ^= u[k];
    }
    std::memset(u, 0, sizeof u);
    if (!ok) std::memset(block, 0, ZEL_SHA1_DIGEST_SIZE);
    return ok;
}

ZelBool ZelPbkdf2Sha1(const void *password, ZelSizeT passwordLength, const void *salt, ZelSizeT saltLength,
                      ZelUint32 iterations, ZelUint8 *output, ZelSizeT outputLength)
{
    // Rounds up: 25 bytes give 44 / 20 = 2 blocks, and 0 bytes give none.
    const ZelUint64 blocks = (static_cast<ZelUint64>(outputLength) + ZEL_SHA1_DIGEST_SIZE - 1) / ZEL_SHA1_DIGEST_SIZE;
    ZelHmacSha1 hmac;
    // The context is constructed last, so the early return has nothing to destruct.
    bool ok = iterations != 0 && blocks <= 0xFFFFFFFFu && ZelHmacSha1Construct(&hmac, password, passwordLength) != nullptr;
    if (!ok) {
        if (output != nullptr) std::memset(output, 0, outputLength);
        return false;
    }
    ZelUint8 block[ZEL_SHA1_DIGEST_SIZE];
    // `i` is 64 bits wide because a 32-bit counter could never pass a limit of 0xFFFFFFFF.
    for (ZelUint64 i = 1; ok && i <= blocks; ++i) {
        ok = ZelPbkdf2Sha1Block(&hmac, salt, saltLength, iterations, static_cast<ZelUint32>(i), block);
        const ZelSizeT at = static_cast<ZelSizeT>((i - 1) * ZEL_SHA1_DIGEST_SIZE);
        // For 25 bytes, block 2 starts at 20 and gives 5.
        const ZelSizeT take = outputLength - at < sizeof block ? outputLength - at : sizeof block;
        std::memcpy(output + at, block, take);
    }
    std::memset(block, 0, sizeof block);
    ZelHmacSha1Destruct(&hmac);
    if (!ok) std::memset(output, 0, outputLength);
    return ok;
}
