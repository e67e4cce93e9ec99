// The fixed tables of coefficient tokens that the token reader and writer share: the probabilities
// of the token tree below its TWO node, chosen by the node's own probability; the probabilities of
// the extra bits of the six categories; and the bands of the coefficient positions in coding order.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_TOKEN_TABLES_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_TOKEN_TABLES_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Row p - 1 for a TWO-node probability p (1..255): the eight probabilities of the rest of the tree. */
extern const ZelUint8 ZelVp9Pareto8Full[255][8];
/* Extra bits of CAT1 (1 bit) .. CAT6 (14 bits), most significant first; unused entries 0. */
extern const ZelUint8 ZelVp9CatProbs[6][14];
/* Band of each coding position: the 4x4 transform's, and the one the larger sizes share. */
extern const ZelUint8 ZelVp9CoefBand4x4[16];
extern const ZelUint8 ZelVp9CoefBand8x8Plus[1024];

#ifdef __cplusplus
}

#include <cstring>

// The token contexts of the reader and the writer alike (a block's first token looks at the
// transform-size run of flags above and left of it):
// Whether any of the n (1, 2, 4 or 8) context flags at f is set: the n bytes read as one number.
inline bool ZelVp9AnyContextFlag(const ZelUint8 *f, ZelUint32 n)
{
    switch (n) {
    case 1: return f[0] != 0;
    case 2: {
        ZelUint16 v;
        std::memcpy(&v, f, 2);
        return v != 0;
    }
    case 4: {
        ZelUint32 v;
        std::memcpy(&v, f, 4);
        return v != 0;
    }
    default: {
        ZelUint64 v;
        std::memcpy(&v, f, 8);
        return v != 0;
    }
    }
}
#endif

#endif
