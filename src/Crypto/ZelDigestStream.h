// The streaming part that MD5 and SHA-1 share: absorbing pieces into 64-byte blocks and the
// final padding. Internal to the crypto folder (C++).
#ifndef ZEL_CRYPTO_DIGEST_STREAM_H
#define ZEL_CRYPTO_DIGEST_STREAM_H

#include "Crypto/ZelCryptoSupport.h"
#include "Utils/ZelTypes.h"

#include <cstring>
#include <limits>

namespace zel::crypto {

// Context: a record with bitCount, state, block[64] and blockUsed. Transform compresses
// length / 64 whole blocks of its buffer into the state.
template <typename Context, typename Transform>
bool DigestUpdate(Context *c, const void *bytes, ZelSizeT length, Transform transform)
{
    constexpr ZelSizeT kBlock = sizeof(c->block);
    static_assert(kBlock == 64);
    if (c->blockUsed < 0) return false;
    if (length == 0) return true;
    if (bytes == nullptr) return false;
    constexpr ZelUint64 kMax = std::numeric_limits<ZelUint64>::max();
    if (length > (kMax - c->bitCount) / 8) return false;
    c->bitCount += ZelUint64(length) * 8;

    auto *in = static_cast<const ZelUint8 *>(bytes);
    if (c->blockUsed > 0) {
        const ZelSizeT used = ZelSizeT(c->blockUsed);
        if (used + length < kBlock) {
            std::memcpy(c->block + used, in, length);
            c->blockUsed = ZelInt32(used + length);
            return true;
        }
        const ZelSizeT fill = kBlock - used;
        std::memcpy(c->block + used, in, fill);
        transform(c->state, c->block, kBlock);
        c->blockUsed = 0;
        in += fill;
        length -= fill;
    }
    const ZelSizeT whole = length - length % kBlock;
    if (whole != 0) transform(c->state, in, whole);
    const ZelSizeT rest = length % kBlock;
    if (rest != 0) std::memcpy(c->block, in + whole, rest);
    c->blockUsed = ZelInt32(rest);
    return true;
}

// Pads the message, compresses the last block(s) and leaves the context finished. The length
// goes into the last eight bytes, least significant byte first when littleEndian.
template <typename Context, typename Transform>
bool DigestFinish(Context *c, bool littleEndian, Transform transform)
{
    constexpr ZelSizeT kBlock = sizeof(c->block);
    if (c->blockUsed < 0) return false;
    ZelSizeT used = ZelSizeT(c->blockUsed);
    c->block[used++] = 0x80;
    if (used > kBlock - 8) {
        std::memset(c->block + used, 0, kBlock - used);
        transform(c->state, c->block, kBlock);
        used = 0;
    }
    std::memset(c->block + used, 0, kBlock - 8 - used);
    for (int i = 0; i < 8; ++i) {
        const int shift = littleEndian ? 8 * i : 8 * (7 - i);
        c->block[kBlock - 8 + ZelSizeT(i)] = ZelUint8(c->bitCount >> shift);
    }
    transform(c->state, c->block, kBlock);
    c->blockUsed = -1;
    return true;
}

template <typename Context>
void DigestWipe(Context *c)
{
    ZelCryptoWipe(&c->bitCount, sizeof(c->bitCount));
    ZelCryptoWipe(c->state, sizeof(c->state));
    ZelCryptoWipe(c->block, sizeof(c->block));
    c->blockUsed = -1;
}

// Whether the context reads as DigestWipe leaves it: no bit counted, state and block all zero,
// and finished. The self-tests and the tests check with it that nothing of a message is left.
template <typename Context>
bool DigestIsWiped(const Context &c)
{
    if (c.bitCount != 0 || c.blockUsed != -1) return false;
    for (auto s : c.state)
        if (s != 0) return false;
    for (auto b : c.block)
        if (b != 0) return false;
    return true;
}

inline ZelUint32 LoadLe32(const ZelUint8 *p)
{
    return ZelUint32(p[0]) | ZelUint32(p[1]) << 8 | ZelUint32(p[2]) << 16 | ZelUint32(p[3]) << 24;
}

inline ZelUint32 LoadBe32(const ZelUint8 *p)
{
    return ZelUint32(p[0]) << 24 | ZelUint32(p[1]) << 16 | ZelUint32(p[2]) << 8 | ZelUint32(p[3]);
}

inline void StoreLe32(ZelUint8 *p, ZelUint32 v)
{
    p[0] = ZelUint8(v);
    p[1] = ZelUint8(v >> 8);
    p[2] = ZelUint8(v >> 16);
    p[3] = ZelUint8(v >> 24);
}

inline void StoreBe32(ZelUint8 *p, ZelUint32 v)
{
    p[0] = ZelUint8(v >> 24);
    p[1] = ZelUint8(v >> 16);
    p[2] = ZelUint8(v >> 8);
    p[3] = ZelUint8(v);
}

} // namespace zel::crypto

#endif
