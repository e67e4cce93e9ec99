/*
 * Computes HMAC-SHA1 by keeping two SHA-1 states that have already absorbed the padded key, one
 * for the inner and one for the outer hash. Construction builds both and copies the inner one into
 * work. Message bytes go into work alone, and finishing uses work twice: first for the inner
 * digest, then from the outer state over that digest. The key itself is not kept, so a reset just
 * copies the inner state again. Each message after the first needs a reset before its first
 * update.
 */
#include "Crypto/ZelHmacSha1.h"

#include "Crypto/ZelCryptoSupport.h"
#include "Crypto/ZelDigestStream.h"

#include <cstring>

namespace {

using zel::crypto::DigestIsWiped;

constexpr ZelSizeT kSha1Block = ZEL_SHA1_BLOCK_SIZE;

struct KnownAnswer {
    const ZelUint8 *key;
    ZelSizeT keyLength;
    const ZelUint8 *data;
    ZelSizeT dataLength;
    ZelUint8 mac[20];
};

template <ZelSizeT N>
struct Filled {
    ZelUint8 bytes[N];
    constexpr explicit Filled(ZelUint8 v) : bytes{}
    {
        for (ZelUint8 &b : bytes) b = v;
    }
};

// RFC 2202, section 3.
constexpr Filled<20> kKey0b(0x0b), kKeyAa20(0xaa), kKey0c(0x0c);
constexpr Filled<80> kKeyAa80(0xaa);
constexpr Filled<50> kDataDd(0xdd), kDataCd(0xcd);
constexpr ZelUint8 kKey25[25] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};

// The terminator is not counted anywhere: callers pass the length separately, as in sizeof(kData6)
// - 1.
const ZelUint8 *Text(const char *s)
{
    return reinterpret_cast<const ZelUint8 *>(s);
}

} // namespace

extern "C" {

ZelHmacSha1 *ZelHmacSha1Construct(ZelHmacSha1 *hmac, const void *key, ZelSizeT keyLength)
{
    ZelSha1Construct(&hmac->inner);
    ZelSha1Construct(&hmac->outer);
    // work stays a finished, wiped context until construction succeeds.
    ZelSha1Destruct(&hmac->work);
    // Both later failure paths and the null-key check end here with work already wiped, so a null
    // result leaves all three contexts finished.
    auto fail = [hmac] {
        ZelSha1Destruct(&hmac->outer);
        ZelSha1Destruct(&hmac->inner);
        return nullptr;
    };
    if (key == nullptr && keyLength != 0) return fail();

    // Shorter keys rely on the zero fill: the 4-byte key "Jefe" is followed by 60 zero bytes.
    ZelUint8 keyBlock[kSha1Block] = {};
    // Strictly greater, so a 64-byte key is copied unchanged. An 80-byte key becomes its 20-byte
    // digest followed by 44 zero bytes.
    if (keyLength > kSha1Block) {
        ZelSha1 keyHash;
        ZelSha1Construct(&keyHash);
        const bool hashed = ZelSha1Update(&keyHash, key, keyLength) && ZelSha1Final(&keyHash, keyBlock);
        ZelSha1Destruct(&keyHash);
        if (!hashed) {
            ZelCryptoWipe(keyBlock, sizeof(keyBlock));
            return fail();
        }
    } else if (keyLength != 0) {
        std::memcpy(keyBlock, key, keyLength);
    }

    for (ZelUint8 &b : keyBlock) b ^= 0x36;
    bool ok = ZelSha1Update(&hmac->inner, keyBlock, kSha1Block);
    // One pass takes off the inner pad and puts on the outer one: a key byte 0x0b is 0x3d after
    // the first loop and 0x57 here, which equals 0x0b ^ 0x5c.
    for (ZelUint8 &b : keyBlock) b ^= 0x36 ^ 0x5c;
    ok = ok && ZelSha1Update(&hmac->outer, keyBlock, kSha1Block);
    ZelCryptoWipe(keyBlock, sizeof(keyBlock));
    if (!ok) return fail();
    // A copy, so that message bytes absorbed by work never reach inner, which resets depend on.
    ZelSha1ConstructCopy(&hmac->work, &hmac->inner);
    return hmac;
}

ZelBool ZelHmacSha1Update(ZelHmacSha1 *hmac, const void *bytes, ZelSizeT length)
{
    return ZelSha1Update(&hmac->work, bytes, length);
}

ZelBool ZelHmacSha1Final(ZelHmacSha1 *hmac, ZelUint8 *output, ZelSizeT outputLength)
{
    // Both argument checks come before work is finished, so a refused call leaves the message open
    // for more updates.
    if (outputLength > ZEL_SHA1_DIGEST_SIZE) return false;
    if (output == nullptr && outputLength != 0) return false;
    ZelUint8 innerDigest[ZEL_SHA1_DIGEST_SIZE];
    if (!ZelSha1Final(&hmac->work, innerDigest)) return false;
    ZelUint8 mac[ZEL_SHA1_DIGEST_SIZE];
    // The inner digest is already out of work, so work can carry the outer hash; outer itself
    // stays unchanged for later messages.
    ZelSha1Assign(&hmac->work, &hmac->outer);
    const bool ok = ZelSha1Update(&hmac->work, innerDigest, sizeof(innerDigest)) && ZelSha1Final(&hmac->work, mac);
    ZelCryptoWipe(innerDigest, sizeof(innerDigest));
    // A null output is allowed with length 0, and this test keeps it away from memcpy.
    if (ok && outputLength != 0) std::memcpy(output, mac, outputLength);
    ZelCryptoWipe(mac, sizeof(mac));
    // The finished outer hash in work holds nothing secret beyond the MAC; it stays finished
    // so that updates fail until the next reset.
    return ok;
}

ZelBool ZelHmacSha1Reset(ZelHmacSha1 *hmac)
{
    ZelSha1Assign(&hmac->work, &hmac->inner);
    return true;
}

void ZelHmacSha1Destruct(ZelHmacSha1 *hmac)
{
    ZelSha1Destruct(&hmac->work);
    ZelSha1Destruct(&hmac->outer);
    ZelSha1Destruct(&hmac->inner);
}

ZelBool ZelHmacSha1SelfTest(void)
{
    static const char kData6[] = "Test Using Larger Than Block-Size Key - Hash Key First";
    static const char kData7[] = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
    const KnownAnswer cases[] = {
        {kKey0b.bytes, 20, Text("Hi There"), 8,
         {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
          0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00}},
        {Text("Jefe"), 4, Text("what do ya want for nothing?"), 28,
         {0xef, 0xfc, 0xdf, 0x6a, 0xe5, 0xeb, 0x2f, 0xa2, 0xd2, 0x74,
          0x16, 0xd5, 0xf1, 0x84, 0xdf, 0x9c, 0x25, 0x9a, 0x7c, 0x79}},
        {kKeyAa20.bytes, 20, kDataDd.bytes, 50,
         {0x12, 0x5d, 0x73, 0x42, 0xb9, 0xac, 0x11, 0xcd, 0x91, 0xa3,
          0x9a, 0xf4, 0x8a, 0xa1, 0x7b, 0x4f, 0x63, 0xf1, 0x75, 0xd3}},
        {kKey25, 25, kDataCd.bytes, 50,
         {0x4c, 0x90, 0x07, 0xf4, 0x02, 0x62, 0x50, 0xc6, 0xbc, 0x84,
          0x14, 0xf9, 0xbf, 0x50, 0xc8, 0x6c, 0x2d, 0x72, 0x35, 0xda}},
        {kKey0c.bytes, 20, Text("Test With Truncation"), 20,
         {0x4c, 0x1a, 0x03, 0x42, 0x4b, 0x55, 0xe0, 0x7f, 0xe7, 0xf2,
          0x7b, 0xe1, 0xd5, 0x8b, 0xb9, 0x32, 0x4a, 0x9a, 0x5a, 0x04}},
        {kKeyAa80.bytes, 80, Text(kData6), sizeof(kData6) - 1,
         {0xaa, 0x4a, 0xe5, 0xe1, 0x52, 0x72, 0xd0, 0x0e, 0x95, 0x70,
          0x56, 0x37, 0xce, 0x8a, 0x3b, 0x55, 0xed, 0x40, 0x21, 0x12}},
        {kKeyAa80.bytes, 80, Text(kData7), sizeof(kData7) - 1,
         {0xe8, 0xe9, 0x9d, 0x0f, 0x45, 0x23, 0x7d, 0x78, 0x6d, 0x6b,
          0xba, 0xa7, 0x96, 0x5c, 0x78, 0x08, 0xbb, 0xff, 0x1a, 0x91}},
    };
    for (const KnownAnswer &t : cases) {
        ZelHmacSha1 hmac;
        ZelUint8 mac[ZEL_SHA1_DIGEST_SIZE];
        bool ok = ZelHmacSha1Construct(&hmac, t.key, t.keyLength) != nullptr;
        ok = ok && ZelHmacSha1Update(&hmac, t.data, t.dataLength) && ZelHmacSha1Final(&hmac, mac, sizeof(mac)) &&
             std::memcmp(mac, t.mac, sizeof(mac)) == 0;
        ZelHmacSha1Destruct(&hmac);
        // The record is still in scope after the destruct, so a case also fails when its MAC is
        // right but a context was left unwiped.
        if (!ok || !DigestIsWiped(hmac.work) || !DigestIsWiped(hmac.inner) || !DigestIsWiped(hmac.outer)) return false;
    }
    return true;
}

} // extern "C"
