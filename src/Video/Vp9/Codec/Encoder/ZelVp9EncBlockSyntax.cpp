/*
 * Turns the blocks of a superblock into VP9 syntax. One templated walk serves three passes:
 * counting symbols, writing them with the arithmetic coder, and adding up an upper bound of the
 * bytes. It goes from partitions through block heads and modes to the residual, updating the
 * tile's above and left contexts on the way, so superblocks must come in coding order. A count
 * pass can leave block contexts in a cache and coefficient tokens in a store; the writer then
 * reads them instead of deriving them, which needs the same blocks in the same order.
 */
#include "Video/Vp9/Codec/Encoder/ZelVp9EncBlockSyntax.h"

#include <cstring>

#include "Os/ZelAssert.h"
#include "Video/Vp9/Codec/Common/ZelVp9CabacInLine.h"
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonInter_.h"
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterLevels.h"
#include "Video/Vp9/Codec/Common/ZelVp9TokenTables.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncTables.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Encoder/ZelVp9EncSyntax";

// The do/while makes the macro a single statement, so it can stand alone after an `if` or `else`,
// as it does in Cu and TxSize.
#define CHECK_TEXT(cond, text, fn)                                                                                     \
    do {                                                                                                               \
        if (!(cond)) ZelAssertionFailed(text, fn, kFile, __LINE__);                                                    \
    } while (0)

// ---- Trees -------------------------------------------------------------------------------------

// The code of leaf `leaf` of a tree (pairs; an entry of 0 or below is a leaf, its negation the
// value): bits with the first decision highest, and their number.
struct Code {
    // A length of 0 means that the tree has no such leaf.
    ZelUint32 bits = 0, len = 0;
};
// Searches depth first from the pair at `node`, appending a 0 or 1 for each branch taken. An entry
// of 0 can mean leaf 0 because the root, at index 0, is nobody's child. `c` changes only on
// success, so a failed branch leaves no bits behind. In the token tree below, leaf 3 is reached by
// 0, 1, 0: bits 2, length 3.
constexpr bool FindLeaf(const ZelInt8 *tree, int node, int leaf, Code &c)
{
    for (int b = 0; b < 2; ++b) {
        const int e = tree[node + b];
        Code next{(c.bits << 1) | ZelUint32(b), c.len + 1};
        if (e <= 0 ? -e == leaf : FindLeaf(tree, e, leaf, next)) {
            c = next;
            return true;
        }
    }
    return false;
}
// The code of a leaf (below 16) of one of the format's trees, its leaves' codes found once.
template <const ZelInt8 *kTree>
Code LeafCode(int leaf)
{
    struct Codes {
        Code c[16];
    };
    // One table for each tree the template is used with, filled on the first call; C++ runs the
    // initialiser of a local static once even if several threads arrive together. Leaves the tree
    // lacks keep length 0.
    static const Codes codes = [] {
        Codes t{};
        for (int l = 0; l < 16; ++l) FindLeaf(kTree, 0, l, t.c[l]);
        return t;
    }();
    return codes.c[leaf & 15];
}

// Codes of tokens 2 to 10 below the "more than one" decision, built at compile time. Entries 0 and
// 1 stay empty, because those tokens end at earlier decisions. Token 2 is 00, tokens 3 and 4 are
// 010 and 011, token 7 is 1100 and token 10 is 1111.
struct TokenCodes {
    Code c[11];
    constexpr TokenCodes() : c()
    {
        constexpr ZelInt8 tree[16] = {2, 6, -2, 4, -3, -4, 8, 10, -5, -6, 12, 14, -7, -8, -9, -10};
        for (int t = 2; t <= 10; ++t) FindLeaf(tree, 0, t, c[t]);
    }
};
constexpr TokenCodes kTokenCodes;

// Tokens 5 to 10 each cover a range, and the level is sent as its distance from the base: token 7
// starts at 11 and has three extra bits, so it covers 11 to 18. Each base is the previous one plus
// 2 to the power of its bits (11 + 8 = 19). The limits in TokenOf must stay equal to these bases.
constexpr ZelInt32 kCatBase[6] = {5, 7, 11, 19, 35, 67};
constexpr ZelUint32 kCatBits[6] = {1, 2, 3, 4, 5, 14};
// The weight of a token, by its number, in the contexts of later coefficients. No entry exceeds 5,
// so the rounded mean of two neighbours, (1 + a + b) >> 1, stays in 0..5, the range of the context
// index.
constexpr ZelUint8 kEnergy[11] = {0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 5};

// Token of a magnitude above 1: TWO .. CAT6 (2..10).
inline ZelUint32 TokenOf(ZelUint32 a)
{
    // Magnitudes 2 to 4 are their own token numbers and have no extra bits.
    if (a <= 4) return a;
    if (a < 7) return 5;
    if (a < 11) return 6;
    if (a < 19) return 7;
    if (a < 35) return 8;
    if (a < 67) return 9;
    return 10;
}

// Feature flags count only while segmentation is on, so flags left set in a header with
// segmentation off have no effect.
bool SegFeature(const ZelVp9Hdr *h, ZelUint32 seg, ZelUint32 feature)
{
    return h->segmentation_enabled && h->feature_enabled[seg][feature];
}
bool IsInterMi(const ZelVp9MiInter *m) { return m->ref_frame[0] > ZEL_VP9_NONE; }

// ---- Token loop shared by the writer and the count pass ---------------------------------------

// The token store's words (see ZelVp9EncTokenStore): bits 0..5 band * 6 + context, 6..9 the
// token (kEob for the end of block), then the flags.
constexpr ZelUint32 kEob = 11;
// Band and context reach at most 5 * 6 + 5 = 35, which fits six bits, and the token number at most
// 11, which fits four. A token of 5 to 10 is followed by a second word holding its extra bits as a
// plain number, so words cannot be read without following the tokens.
constexpr ZelUint32 kTokenShift = 6;
constexpr ZelUint32 kSignBit = 1u << 10;
constexpr ZelUint32 kNoMoreCoefs = 1u << 11; // the token follows a ZERO: no more_coefs before it
constexpr ZelUint32 kLastWord = 1u << 12;    // the transform block's last token

// The first token's context of a transform block (tx 0..3): whether any of its above and any of
// its left non-zero flags (bytes of 0 or 1) is set, read as one word each.
inline ZelUint32 Token0Ctx(const ZelUint8 *above, const ZelUint8 *left, ZelUint32 tx)
{
    // Each side covers 1 << tx flags, 8 for a 32x32 transform, and gives 0 or 1, so the context is
    // 0, 1 or 2.
    return ZelUint32(ZelVp9AnyContextFlag(above, 1u << tx)) + ZelUint32(ZelVp9AnyContextFlag(left, 1u << tx));
}

// kStore (count pass only): each token's word, and its extra bits, appended at *out.
// kTx 0..3 and kStride above 0 fix the transform size and the levels' stride at compile time.
template <bool kWrite, bool kStore = false, int kTx = -1, ZelUint32 kStride = 0>
void Tokens(const ZelInt16 *coefs, ZelUint32 strideArg, ZelUint32 nonzero, ZelUint8 *tokenCache, const ZelUint8 *above,
            const ZelUint8 *left, ZelUint32 txArg, ZelUint32 planeType, ZelUint32 isInter, ZelUint32 mode,
            const ZelVp9FrameContext *fc, ZelVp9Cabac *coder, ZelVp9EncCounts *counts, ZelUint16 **out = nullptr)
{
    static_assert(!(kWrite && kStore), "the store is the count pass's");
    const ZelUint32 tx = kTx >= 0 ? ZelUint32(kTx) : txArg, stride = kStride != 0 ? kStride : strideArg;
    if (nonzero == 0) {
        // Most transform blocks: one more_coefs of 0 in band 0 at the first token's context, no
        // scan needed and no token cache written.
        const ZelUint32 ctx0 = Token0Ctx(above, left, tx);
        if constexpr (kWrite) {
            ZelVp9CabacPut_(coder, 0, fc->coef_probs[tx][planeType][isInter][0][ctx0][0]);
        } else {
            ++counts->c.eobBranch[tx][planeType][isInter][0][ctx0];
            ++counts->coefTokens[tx][planeType][isInter][0][ctx0][11];
            // The storing pass leaves the four-way model counts alone, here and further down:
            // ZelVp9EncCountsModelCoefs_ derives them later from coefTokens, in which entry 11 is
            // the end of block.
            if constexpr (!kStore) ++counts->c.coef[tx][planeType][isInter][0][ctx0][3];
            if constexpr (kStore) *(*out)++ = ZelUint16(ctx0 | (kEob << kTokenShift) | kLastWord);
        }
        return;
    }
    // A local write position. Each return after this line has to store it back through `out`, or
    // the next block would overwrite this block's words.
    ZelUint16 *o = kStore ? *out : nullptr;
    ZelUint32 noMore = 0;
    (void)noMore;
    const ZelUint16 *scan, *nb;
    // The scan follows the transform type, which follows the intra mode; 32x32 has one type only.
    // Plane passes mode 0 for chroma, inter and lossless blocks.
    ZelVp9GetScanOrder_(tx, tx == 3 ? 0u : ZelVp9IntraModeTxType[mode], &scan, &nb);
    const ZelUint8 *bands = tx == 0 ? ZelVp9CoefBand4x4 : ZelVp9CoefBand8x8Plus;
    const ZelUint32 sideLog2 = tx + 2, maxEob = 16u << (2 * tx);
    ZelUint32 ctx = Token0Ctx(above, left, tx);
    // Counts down the non-zero levels still to come, which shows the end of the block without a
    // search for the last one. `nonzero` must therefore be exact: with a smaller number the
    // remaining levels would be dropped.
    ZelUint32 remaining = nonzero;
    const ZelUint8(*probs)[6][3] = kWrite ? fc->coef_probs[tx][planeType][isInter] : nullptr;
    // The count tables of this size, plane type and reference type.
    ZelUint32(*moreCoefs)[6] = kWrite ? nullptr : counts->c.eobBranch[tx][planeType][isInter];
    ZelUint32(*model)[6][4] = kWrite ? nullptr : counts->c.coef[tx][planeType][isInter];
    ZelUint32(*tokens)[6][12] = kWrite ? nullptr : counts->coefTokens[tx][planeType][isInter];
    // Each turn codes one more_coefs and then runs over zeros to the next non-zero level. With 3,
    // 0, 1 in scan order and zeros after them, the tokens are THREE, ZERO, ONE and end of block;
    // more_coefs is coded before THREE, before ZERO and as the final 0, but not before ONE. A
    // block whose last scan position holds a level has no end-of-block token, because c reaches
    // maxEob first.
    for (ZelUint32 c = 0; c < maxEob;) {
        ZelUint32 band = bands[c];
        // more_coefs
        if constexpr (kWrite) {
            ZelVp9CabacPut_(coder, remaining != 0, probs[band][ctx][0]);
        } else {
            ++moreCoefs[band][ctx];
            if (remaining == 0) {
                ++tokens[band][ctx][11];
                if constexpr (!kStore) ++model[band][ctx][3];
                if constexpr (kStore) {
                    *o++ = ZelUint16((band * 6 + ctx) | (kEob << kTokenShift) | kLastWord);
                    *out = o;
                }
            }
        }
        if (remaining == 0) return;
        // Zeros up to the next non-zero level, without more_coefs between them.
        ZelUint32 a, pos;
        ZelInt32 v;
        for (;;) {
            // A scan entry has the row in its high byte and the column in its low byte. In a 4x4
            // block, 0x0102 is position 1 * 4 + 2 = 6 of the token cache, and with a stride of 64
            // it is level 66.
            const ZelUint16 s = scan[c];
            pos = (ZelUint32(s >> 8) << sideLog2) + (s & 0xFFu);
            v = coefs[ZelUint32(s >> 8) * stride + (s & 0xFFu)];
            a = ZelUint32(v < 0 ? -v : v);
            if (a != 0) break;
            if constexpr (kWrite) {
                ZelVp9CabacPut_(coder, 0, probs[band][ctx][1]);
            } else {
                ++tokens[band][ctx][0];
                if constexpr (!kStore) ++model[band][ctx][0];
                if constexpr (kStore) *o++ = ZelUint16((band * 6 + ctx) | noMore);
            }
            // A ZERO already implies that a non-zero level follows, so the next token comes
            // without more_coefs.
            noMore = kNoMoreCoefs;
            tokenCache[pos] = 0;
            if (++c >= maxEob) {
                if constexpr (kStore) {
                    // The ZERO just appended is the block's last word here; without the flag a
                    // replay would run on into the next block.
                    o[-1] = ZelUint16(o[-1] | kLastWord);
                    *out = o;
                }
                return;
            }
            const ZelUint32 next = (ZelUint32(scan[c] >> 8) << sideLog2) + (scan[c] & 0xFFu);
            // The neighbour table is indexed by the raster position of the next coefficient, not
            // by its place in the scan. Both neighbours come earlier in the scan, so their cache
            // entries are already set.
            ctx = (1u + tokenCache[nb[2 * next]] + tokenCache[nb[2 * next + 1]]) >> 1;
            band = bands[c];
        }
        ZelUint32 token = 1;
        ZelUint16 *word = o;
        (void)word;
        // Stored before the token number is known, because the extra bits may take the slot after
        // it. `word` remembers the place, so that the token and the last-word flag can be added
        // further down.
        if constexpr (kStore) *o++ = ZelUint16((band * 6 + ctx) | noMore | (v < 0 ? kSignBit : 0u));
        noMore = 0;
        if (a == 1) {
            if constexpr (kWrite) {
                ZelVp9CabacPut_(coder, 1, probs[band][ctx][1]);
                ZelVp9CabacPut_(coder, 0, probs[band][ctx][2]);
            } else {
                ++tokens[band][ctx][1];
                if constexpr (!kStore) ++model[band][ctx][1];
            }
        } else {
            CHECK_TEXT(a > 1, "theCoefAbs > 1", kWrite ? "ZelVp9WriteTuCoefs_" : "ZelVp9UpdateCountsTuCoefs_");
            token = TokenOf(a);
            if constexpr (kWrite) {
                ZelVp9CabacPut_(coder, 1, probs[band][ctx][1]);
                ZelVp9CabacPut_(coder, 1, probs[band][ctx][2]);
                // Probabilities of the deeper decisions are not kept for each context: the third
                // probability picks a row of the Pareto table. Row 0 belongs to probability 1, so
                // a probability of 0 must not occur.
                ZelVp9CabacWriteTree_(coder, ZelVp9TokenTreeAboveTwo, ZelVp9Pareto8Full[probs[band][ctx][2] - 1],
                                      kTokenCodes.c[token].bits, kTokenCodes.c[token].len);
                if (token >= 5) {
                    const ZelUint32 cat = token - 5;
                    // A level of 25 is token 8, category 3: 25 - 19 = 6, sent in four bits,
                    // highest first, as 0110.
                    const ZelUint32 extra = a - ZelUint32(kCatBase[cat]);
                    if (cat == 5) CHECK_TEXT(a >= 67, "theCoefAbs >= 67", "ZelVp9WriteCoefTokenGreaterThan4_");
                    for (ZelUint32 i = 0; i < kCatBits[cat]; ++i)
                        ZelVp9CabacPut_(coder, (extra >> (kCatBits[cat] - 1 - i)) & 1u, ZelVp9CatProbs[cat][i]);
                }
            } else {
                ++tokens[band][ctx][token];
                if constexpr (!kStore) ++model[band][ctx][2];
                if constexpr (kStore) {
                    if (token >= 5) {
                        const ZelUint32 cat = token - 5;
                        if (cat == 5) CHECK_TEXT(a >= 67, "theCoefAbs >= 67", "ZelVp9UpdateCountsTuCoefs_");
                        *o++ = ZelUint16(a - ZelUint32(kCatBase[cat]));
                    }
                }
            }
        }
        if constexpr (kStore) *word = ZelUint16(*word | (token << kTokenShift));
        // The sign comes after the extra bits. The store keeps it in the token's word, and
        // ReplayTokens puts it back in this place.
        if constexpr (kWrite) ZelVp9CabacPutBypass_(coder, v < 0 ? 1u : 0u);
        tokenCache[pos] = kEnergy[token];
        --remaining;
        if (++c >= maxEob) {
            if constexpr (kStore) {
                *word = ZelUint16(*word | kLastWord);
                *out = o;
            }
            return;
        }
        const ZelUint32 next = (ZelUint32(scan[c] >> 8) << sideLog2) + (scan[c] & 0xFFu);
        ctx = (1u + tokenCache[nb[2 * next]] + tokenCache[nb[2 * next + 1]]) >> 1;
    }
}

// The bits of each token above ONE in the tree under the third probability, first decision
// first, with the node's index into the token's Pareto row.
struct TokenSteps {
    // Token numbers index the three tables directly; rows 0 and 1 stay zero, as those tokens have
    // no steps here.
    ZelUint8 len[11];
    ZelUint8 bit[11][4];
    ZelUint8 node[11][4];
    constexpr TokenSteps() : len(), bit(), node()
    {
        constexpr ZelInt8 tree[16] = {2, 6, -2, 4, -3, -4, 8, 10, -5, -6, 12, 14, -7, -8, -9, -10};
        for (int t = 2; t <= 10; ++t) {
            const Code c = kTokenCodes.c[t];
            int i = 0;
            for (ZelUint32 k = 0; k < c.len; ++k) {
                const int b = int((c.bits >> (c.len - 1 - k)) & 1u);
                bit[t][k] = ZelUint8(b);
                // Two tree entries share one probability, hence the halving. Token 8, code 1101,
                // passes the pairs at entries 0, 6, 10 and 12, so its nodes are 0, 3, 5 and 6.
                node[t][k] = ZelUint8(i >> 1);
                i = tree[i + b];
            }
            len[t] = ZelUint8(c.len);
        }
    }
};
constexpr TokenSteps kTokenSteps;

// One transform block's tokens from the store at p with the probabilities of its size, plane type
// and reference type (36 triples); returns the word after the block's last.
inline const ZelUint16 *ReplayTokens(const ZelUint16 *p, const ZelUint8 *probs, ZelVp9CabacRun *coder)
{
    // Has to give the same symbols in the same order as the writing form of Tokens; a change in
    // one needs the same change in the other, or the output would depend on whether a store was
    // used.
    for (;;) {
        const ZelUint32 w = *p++;
        // The six low bits index the band and context table laid out flat: band 1, context 2 is 8,
        // so its three probabilities start at byte 24.
        const ZelUint8 *pr = probs + 3 * (w & 63u);
        const ZelUint32 token = (w >> kTokenShift) & 15u;
        if ((w & kNoMoreCoefs) == 0) ZelVp9CabacRunPut_(coder, token != kEob, pr[0]);
        // The end-of-block word leaves here, before the zero decision, which must not be coded for
        // it.
        if (token == kEob) break;
        if (token == 0) {
            ZelVp9CabacRunPut_(coder, 0, pr[1]);
        } else {
            ZelVp9CabacRunPut_(coder, 1, pr[1]);
            if (token == 1) {
                ZelVp9CabacRunPut_(coder, 0, pr[2]);
            } else {
                ZelVp9CabacRunPut_(coder, 1, pr[2]);
                const ZelUint8 *pareto = ZelVp9Pareto8Full[pr[2] - 1];
                for (ZelUint32 k = 0; k < kTokenSteps.len[token]; ++k)
                    ZelVp9CabacRunPut_(coder, kTokenSteps.bit[token][k], pareto[kTokenSteps.node[token][k]]);
                if (token >= 5) {
                    // Reading the extra word here also moves p on to the next token.
                    const ZelUint32 cat = token - 5, n = kCatBits[cat], extra = *p++;
                    for (ZelUint32 i = 0; i < n; ++i) ZelVp9CabacRunPut_(coder, (extra >> (n - 1 - i)) & 1u, ZelVp9CatProbs[cat][i]);
                }
            }
            ZelVp9CabacRunPutBypass_(coder, (w & kSignBit) != 0 ? 1u : 0u);
        }
        if ((w & kLastWord) != 0) break;
    }
    return p;
}

// ---- Motion vectors ------------------------------------------------------------------------------

struct MvdParts {
    // A vector difference in eighths of a sample, split as VP9 codes it: sign, magnitude class,
    // whole samples and the quarter-sample fraction.
    ZelUint32 sign, cls, n, f;
};
// Splits one non-zero component. Without high precision the smallest step is 2, and a zero
// component is expressed by the joint instead, so it must not come here. For -44 the magnitude is
// 44, z is 42, n is 42 >> 3 = 5, the class is 2 and the fraction is (42 >> 1) & 3 = 1.
MvdParts Decompose(ZelInt32 d, const char *fn)
{
    const ZelUint32 m = ZelUint32(d < 0 ? -d : d);
    CHECK_TEXT(m >= 2, "mvdComp >= 2", fn);
    const ZelUint32 z = m - 2, n = z >> 3;
    ZelUint32 cls = 0;
    // Whole parts 0 and 1 share class 0; above them the class is the position of the highest set
    // bit: 2 and 3 give 1, 4 to 7 give 2.
    if (n >= 2) {
        while ((n >> (cls + 1)) != 0) ++cls;
    }
    return {d < 0 ? 1u : 0u, cls, n, (z >> 1) & 3u};
}

// ---- The superblock walk -------------------------------------------------------------------------

enum class Pass { Count, Write, Bound };

// The walk over one superblock. Setup fills the pointers and sizes, and the caller then sets fc,
// coder and counts for its pass. Count and Bound must add the same amounts to `symbols`, because
// the count pass stores its sum as the bound that the writer checks. fc has to point to a real
// context in those passes too: some calls read a probability as an argument that is then not used.
template <Pass P>
struct Walk {
    const ZelVp9EncSLyrData *lyr;
    const ZelVp9Hdr *hdr;
    ZelVp9EncTile *tile;
    const ZelVp9FrameContext *fc;
    ZelVp9Cabac *coder;
    ZelVp9EncCounts *counts;
    ZelVp9Mi *mi;
    ZelVp9MiInter *inter;
    ZelVp9BlockCtxCache *cache;
    bool useCache;
    ZelUint32 stride, miCols, miRows;
    const ZelInt16 *store;
    ZelVp9LoopFilterCtx *lf = nullptr;
    bool lossless;
    ZelInt32 status = 0;
    ZelUint64 symbols = 0;
    // The token store: the count pass's next word to fill, the writer's next to replay (NULL:
    // none, the tokens coded from the levels).
    ZelUint16 *tokensOut = nullptr;
    const ZelUint16 *tokensIn = nullptr;
    // One entry for each position of a 32x32 transform. It is not cleared between blocks, since a
    // context looks only at positions already coded in the same block.
    ZelUint8 tokenCache[1024];

    static constexpr bool kWrite = P == Pass::Write;
    static constexpr bool kCount = P == Pass::Count;

    // Outside the write pass a decision is just one more symbol. Callers that guard Put with
    // kWrite have to add the symbol themselves.
    void Put(ZelUint32 bit, ZelUint32 prob)
    {
        if constexpr (kWrite) ZelVp9CabacPut_(coder, bit, prob);
        else ++symbols;
    }
    // The other passes charge 10 symbols whatever the leaf, so no tree used here may have a longer
    // code, or the bound would come out too small.
    template <const ZelInt8 *kTree>
    void Tree(const ZelUint8 *probs, int leaf)
    {
        if constexpr (kWrite) {
            const Code c = LeafCode<kTree>(leaf);
            ZelVp9CabacWriteTree_(coder, kTree, probs, c.bits, c.len);
        }
        if constexpr (!kWrite) symbols += 10;
    }

    ZelVp9Mi *MiAt(ZelUint32 col, ZelUint32 row) { return &mi[row * stride + col]; }
    ZelVp9MiInter *InterAt(ZelUint32 col, ZelUint32 row) { return &inter[row * stride + col]; }

    // ---- Contexts ----
    const ZelVp9Mi *Above(ZelUint32 col, ZelUint32 row) { return row > 0 ? MiAt(col, row - 1) : nullptr; }
    // Tile columns are independent in VP9, so nothing left of the tile's first column may be used.
    // The row above stays available even when it belongs to another tile row.
    const ZelVp9Mi *Left(ZelUint32 col, ZelUint32 row) { return col > tile->miColStart ? MiAt(col - 1, row) : nullptr; }

    // A missing neighbour counts as not skipped, and the sum is 0, 1 or 2.
    ZelUint32 SkipCtx(ZelUint32 col, ZelUint32 row)
    {
        const ZelVp9Mi *a = Above(col, row), *l = Left(col, row);
        return (a ? a->skip : 0u) + (l ? l->skip : 0u);
    }
    // A skipped neighbour counts as the largest size, and a missing side copies the other. With
    // largest 3, a skipped block above and a 4x4 block on the left give 3 + 0, which is not above
    // 3, so the context is 0. Without neighbours it is 3 + 3, context 1.
    ZelUint32 TxCtx(ZelUint32 col, ZelUint32 row, ZelUint32 largest)
    {
        const ZelVp9Mi *a = Above(col, row), *l = Left(col, row);
        ZelUint32 av = a && !a->skip ? a->tx_size : largest;
        ZelUint32 lv = l && !l->skip ? l->tx_size : largest;
        if (!l) lv = av;
        if (!a) av = lv;
        return av + lv > largest ? 1u : 0u;
    }
    // Two intra neighbours give 3, one of two gives 1, a lone intra neighbour gives 2, and the
    // remaining cases give 0.
    ZelUint32 IsInterCtx(ZelUint32 col, ZelUint32 row)
    {
        const ZelVp9MiInter *a = row > 0 ? InterAt(col, row - 1) : nullptr;
        const ZelVp9MiInter *l = col > tile->miColStart ? InterAt(col - 1, row) : nullptr;
        if (a && l) {
            const bool ai = !IsInterMi(a), li = !IsInterMi(l);
            return ai && li ? 3u : (ai || li ? 1u : 0u);
        }
        if (a || l) return IsInterMi(a ? a : l) ? 0u : 2u;
        return 0;
    }
    // single_ref_p1 of neighbours that use one reference each (the only kind this writer makes).
    ZelUint32 SingleRefP1Ctx(ZelUint32 col, ZelUint32 row)
    {
        const ZelVp9MiInter *a = row > 0 ? InterAt(col, row - 1) : nullptr;
        const ZelVp9MiInter *l = col > tile->miColStart ? InterAt(col - 1, row) : nullptr;
        constexpr ZelInt8 kLast = ZEL_VP9_LAST_FRAME;
        // The result runs from 0 to 4 and grows with the neighbours' use of the last frame: two
        // inter neighbours add 2 each for it, a single inter one gives 4 or 0, and 2 is the middle
        // value when no neighbour is inter.
        if (a && l) {
            const bool ai = !IsInterMi(a), li = !IsInterMi(l);
            if (ai && li) return 2;
            if (ai || li) return 4u * ((ai ? l : a)->ref_frame[0] == kLast);
            return 2u * (a->ref_frame[0] == kLast) + 2u * (l->ref_frame[0] == kLast);
        }
        if (a || l) {
            const ZelVp9MiInter *e = a ? a : l;
            return IsInterMi(e) ? 4u * (e->ref_frame[0] == kLast) : 2u;
        }
        return 2;
    }
    // 3 stands for a neighbour that is missing or intra. Equal values pass through, one usable
    // value wins over a 3, and two different filters give 3 again.
    ZelUint32 FilterCtx(ZelUint32 col, ZelUint32 row)
    {
        const auto type = [&](const ZelVp9Mi *m, const ZelVp9MiInter *mi2) -> ZelUint32 {
            return m && IsInterMi(mi2) ? ZelVp9InterFilterToSwitchable(m->interp_filter) : 3u;
        };
        const ZelUint32 a = row > 0 ? type(MiAt(col, row - 1), InterAt(col, row - 1)) : 3u;
        const ZelUint32 l = col > tile->miColStart ? type(MiAt(col - 1, row), InterAt(col - 1, row)) : 3u;
        return l == a ? l : (l == 3 ? a : (a == 3 ? l : 3u));
    }
    // Derives the reference vector and mode context of the block from its neighbours and the
    // previous frame, keeping only the results for the first reference. ref_frame[0] of the block
    // must be set. The row and the distance from the tile's first column are passed on capped at
    // 3.
    void Candidates(ZelUint32 col, ZelUint32 row, ZelUint32 wLog2, ZelUint32 hLog2, ZelVp9Mv &best, ZelUint8 &ctx)
    {
        ZelVp9Mv nearest[2] = {}, near[2] = {}, bestMv[2] = {};
        ZelUint8 modeCtx[2] = {};
        const ZelVp9MiInter *m = InterAt(col, row);
        const ZelInt8 refs[2] = {m->ref_frame[0], 0};
        ZelVp9FindBestRefMvs_(hdr, MiAt(col, row), m, PrevAt(col, row), stride, refs, col, row, wLog2, hLog2, miCols, miRows,
                              row < 3 ? row : 3u, col - tile->miColStart < 3 ? col - tile->miColStart : 3u, nearest, near, bestMv,
                              modeCtx);
        best = bestMv[0];
        ctx = modeCtx[0];
    }
    // The same kind of search for quadrant q of an 8x8 unit. Only the mode context is kept; the
    // vectors found are dropped.
    ZelUint8 SubCtx(ZelUint32 col, ZelUint32 row, ZelUint32 q)
    {
        ZelVp9Mv nearest[2] = {}, near[2] = {};
        ZelUint8 modeCtx[2] = {};
        const ZelVp9MiInter *m = InterAt(col, row);
        const ZelInt8 refs[2] = {m->ref_frame[0], 0};
        ZelVp9AppendSub8x8Mvs_(hdr, MiAt(col, row), m, PrevAt(col, row), stride, refs, col, row, miCols, miRows, row < 3 ? row : 3u,
                               col - tile->miColStart < 3 ? col - tile->miColStart : 3u, q, nearest, near, modeCtx);
        return modeCtx[0];
    }
    // The previous frame's grid is read with the current stride, so both must have the same
    // layout; null means that there are no previous vectors.
    const ZelVp9MiInter *PrevAt(ZelUint32 col, ZelUint32 row)
    {
        return tile->prevMiInter != nullptr ? &tile->prevMiInter[row * stride + col] : nullptr;
    }

    // ---- Symbols ----
    void SegmentId(const ZelVp9Mi *m) { Tree<ZelVp9SegmentTree>(hdr->segmentation_tree_probs, m->segment_id); }

    void Skip(const ZelVp9Mi *m, ZelVp9BlockCtxCache *e, ZelUint32 col, ZelUint32 row)
    {
        // A segment with the skip feature implies skip, so nothing is coded or counted and the
        // cached context stays at the 0 that Cu set.
        if (SegFeature(hdr, m->segment_id, ZEL_VP9_SEG_LVL_SKIP)) return;
        ZelUint32 ctx;
        // The count pass leaves each context in the block's cache entry and the writer picks it up
        // here. Both passes must take the same early returns, or the writer would use an entry
        // that was never filled.
        if (kWrite && useCache) ctx = e->skipCtx;
        else ctx = SkipCtx(col, row);
        if constexpr (kCount) {
            e->skipCtx = ZelUint8(ctx);
            ++counts->c.skip[ctx][m->skip ? 1 : 0];
        }
        if (kWrite) Put(m->skip ? 1u : 0u, fc->skip_prob[ctx]);
        if constexpr (!kWrite) ++symbols;
    }

    void TxSize(const ZelVp9Mi *m, ZelVp9BlockCtxCache *e, ZelUint32 col, ZelUint32 row, ZelUint32 minLog2, bool allowSelect)
    {
        // The log2 of the shorter side minus 2, capped: 8 gives 1 (8x8), 16 gives 2, and 32 or 64
        // gives 3.
        const ZelUint32 largest = minLog2 >= 5 ? 3u : minLog2 - 2;
        if (largest == 1)
            CHECK_TEXT(m->tx_size == ZEL_VP9_TX_MODE_ONLY_4x4 || m->tx_size == ZEL_VP9_TX_MODE_ALLOW_8x8,
                       "txSz == ZEL_VP9_TX_MODE_ONLY_4x4 || txSz == ZEL_VP9_TX_MODE_ALLOW_8x8", "ZelVp9WriteTxSize_");
        // With another transform mode the frame header settles the size, so the block sends none.
        if (!allowSelect || hdr->tx_mode != ZEL_VP9_TX_MODE_SELECT) return;
        ZelUint32 ctx;
        if (kWrite && useCache) ctx = e->txCtx;
        else ctx = TxCtx(col, row, largest);
        const ZelUint32 tx = m->tx_size;
        if constexpr (kCount) {
            e->txCtx = ZelUint8(ctx);
            if (largest == 1) ++counts->c.tx8x8[ctx][tx];
            else if (largest == 2) ++counts->c.tx16x16[ctx][tx];
            else ++counts->c.tx32x32[ctx][tx];
        }
        if constexpr (kWrite) {
            if (largest == 1) Put(tx, fc->tx_probs_8x8[ctx][0]);
            else if (largest == 2) ZelVp9WriteSimpleTreeWith3Leaves_(tx, coder, fc->tx_probs_16x16[ctx]);
            else ZelVp9WriteSimpleTreeWith4Leaves_(tx, coder, fc->tx_probs_32x32[ctx]);
        }
        // 3 is the longest code, that of the 32x32 tree; the shorter trees are charged the same.
        if constexpr (!kWrite) symbols += 3;
    }

    // Intra-frame head: segment, skip, transform size.
    void PreIntraFrame(const ZelVp9Mi *m, ZelVp9BlockCtxCache *e, ZelUint32 col, ZelUint32 row, ZelUint32 minLog2)
    {
        CHECK_TEXT(m->segment_id < ZEL_VP9_MAX_SEGMENTS, "mi->segment_id < ZEL_VP9_MAX_SEGMENTS", "ZelVp9WritePreIntraFrameMode_");
        // Segment, skip, transform size is the order of the bitstream. A sub-8x8 unit arrives with
        // minLog2 2 and sends no transform size, as it can only use 4x4.
        if (hdr->segmentation_enabled && hdr->segmentation_update_map) SegmentId(m);
        if (SegFeature(hdr, m->segment_id, ZEL_VP9_SEG_LVL_SKIP)) CHECK_TEXT(m->skip == 1, "mi->skip == 1", "ZelVp9WritePreIntraFrameMode_");
        Skip(m, e, col, row);
        if (minLog2 >= 3) TxSize(m, e, col, row, minLog2, true);
    }

    // Predicts a block's segment as the smallest id that the previous map holds under it, looking
    // only at units inside both the frame and that map. Ids of 3, 1 and 2 give 1. The search
    // starts from 7, the highest id, and without a previous map the prediction is 0.
    ZelUint32 PredictedSegId(ZelUint32 col, ZelUint32 row, ZelUint32 bw, ZelUint32 bh)
    {
        if (tile->prevSegmentIds == nullptr) return 0;
        ZelUint32 seg = 7;
        for (ZelUint32 y = 0; y < bh; ++y) {
            const ZelUint32 r = row + y;
            if (r >= miRows || r >= ZelUint32(tile->prevSegmentIdHeightInMis)) break;
            for (ZelUint32 x = 0; x < bw; ++x) {
                const ZelUint32 c = col + x;
                if (c >= miCols || c >= ZelUint32(tile->prevSegmentIdWidthInMis)) break;
                const ZelUint32 v = tile->prevSegmentIds[r * ZelUint32(tile->pitchPrevSegmentIds) + c];
                if (v < seg) seg = v;
            }
        }
        return seg;
    }

    // Inter-frame head: segment, skip, is_inter, transform size.
    void PreInterFrame(const ZelVp9Mi *m, const ZelVp9MiInter *mInter, ZelVp9BlockCtxCache *e, ZelUint32 col, ZelUint32 row,
                       ZelUint32 wLog2, ZelUint32 hLog2, bool sub8x8)
    {
        const ZelUint32 seg = m->segment_id;
        CHECK_TEXT(seg < ZEL_VP9_MAX_SEGMENTS, "mi->segment_id < ZEL_VP9_MAX_SEGMENTS", "ZelVp9WritePreInterFrameMode_");
        const ZelUint32 bw = wLog2 > 3 ? 1u << (wLog2 - 3) : 1u, bh = hLog2 > 3 ? 1u << (hLog2 - 3) : 1u;
        if (hdr->segmentation_enabled) {
            if (hdr->segmentation_update_map && hdr->segmentation_temporal_update) {
                // The context is the above flag plus the left flag, 0 to 2. A flag of 1 says that
                // the id equals the predicted one, and the id itself is then not sent. The flag is
                // copied over the block's width and height for later neighbours; the above side
                // stops at the tile's last column.
                ZelUint8 *aboveSeg = tile->aboveContexts[1] + col;
                ZelUint8 *leftSeg = tile->leftSegPredCtx + (row & 7);
                const ZelUint32 ctx = (row > 0 ? aboveSeg[0] : 0u) + (col > tile->miColStart ? leftSeg[0] : 0u);
                CHECK_TEXT(ctx < 3, "ctx < 3", "ZelVp9WritePreInterFrameMode_");
                const ZelUint8 flag = seg == PredictedSegId(col, row, bw, bh) ? 1 : 0;
                Put(flag, hdr->segmentation_pred_prob[ctx]);
                if (!flag) SegmentId(m);
                for (ZelUint32 i = 0; i < bw && col + i < ZelUint32(tile->miColEnd); ++i) aboveSeg[i] = flag;
                for (ZelUint32 i = 0; i < bh; ++i) leftSeg[i] = flag;
            } else if (hdr->segmentation_update_map) {
                SegmentId(m);
            } else {
                // Without a map update nothing is sent and a decoder takes the predicted id, so
                // the block must already carry that id.
                CHECK_TEXT(seg == PredictedSegId(col, row, bw, bh),
                           "mi->segment_id == ZelVp9GetPredictedSegId_( tile->prevSegmentIds, tile->prevSegmentIdWidthInMis, "
                           "tile->prevSegmentIdHeightInMis, tile->pitchPrevSegmentIds, miAddrX, miAddrY, widthInMis, heightInMis, "
                           "miCols, miRows)",
                           "ZelVp9WritePreInterFrameMode_");
            }
        }
        if (SegFeature(hdr, seg, ZEL_VP9_SEG_LVL_SKIP)) CHECK_TEXT(m->skip == 1, "mi->skip == 1", "ZelVp9WritePreInterFrameMode_");
        Skip(m, e, col, row);
        const bool isInter = IsInterMi(mInter);
        // The segment's reference feature fixes the reference frame, and is_inter with it, so
        // neither is coded.
        if (SegFeature(hdr, seg, ZEL_VP9_SEG_LVL_REF_FRAME)) {
            CHECK_TEXT(mInter->ref_frame[0] == hdr->feature_value[seg][ZEL_VP9_SEG_LVL_REF_FRAME],
                       "miInter->ref_frame[0] == hdr->feature_value[mi->segment_id][ZEL_VP9_SEG_LVL_REF_FRAME]",
                       "ZelVp9WritePreInterFrameMode_");
            CHECK_TEXT(mInter->ref_frame[1] == ZEL_VP9_NONE, "miInter->ref_frame[1] == ZEL_VP9_NONE", "ZelVp9WritePreInterFrameMode_");
        } else {
            ZelUint32 ctx;
            if (kWrite && useCache) ctx = e->isInterCtx;
            else ctx = IsInterCtx(col, row);
            if constexpr (kCount) {
                e->isInterCtx = ZelUint8(ctx);
                ++counts->c.isInter[ctx][isInter ? 1 : 0];
            }
            if (kWrite) Put(isInter ? 1u : 0u, fc->is_inter_prob[ctx]);
            if constexpr (!kWrite) ++symbols;
        }
        const ZelUint32 minLog2 = wLog2 < hLog2 ? wLog2 : hLog2;
        // A skipped inter block has no residual, so its transform size is not sent. Sub-8x8 units
        // are fixed at 4x4.
        if (!sub8x8) TxSize(m, e, col, row, minLog2, !m->skip || !isInter);
    }

    void RefFrames(const ZelVp9Mi *m, const ZelVp9MiInter *mInter, ZelUint32 col, ZelUint32 row)
    {
        // This writer uses one reference, the last frame, so the whole choice is a single decision
        // of 0. With the segment's reference feature on, even that is left out.
        CHECK_TEXT(mInter->ref_frame[1] == ZEL_VP9_NONE, "miInter->ref_frame[1] == ZEL_VP9_NONE", "ZelVp9WriteRefFrames");
        if (SegFeature(hdr, m->segment_id, ZEL_VP9_SEG_LVL_REF_FRAME)) return;
        CHECK_TEXT(hdr->reference_mode == ZEL_VP9_SINGLE_REFERENCE, "hdr->reference_mode == ZEL_VP9_SINGLE_REFERENCE",
                   "ZelVp9WriteRefFrames");
        CHECK_TEXT(mInter->ref_frame[0] == ZEL_VP9_LAST_FRAME, "miInter->ref_frame[0] == ZEL_VP9_LAST_FRAME", "ZelVp9WriteRefFrames");
        if constexpr (kWrite) Put(0, fc->single_ref_prob[SingleRefP1Ctx(col, row)][0]);
        if constexpr (!kWrite) ++symbols;
    }

    void Filter(const ZelVp9Mi *m, ZelVp9BlockCtxCache *e, ZelUint32 col, ZelUint32 row)
    {
        // A filter fixed for the frame is in the header, so the block sends nothing and has to
        // agree with it.
        if (hdr->interpolation_filter != ZEL_VP9_INTER_FILT_SWITCHABLE) {
            CHECK_TEXT(m->interp_filter == hdr->interpolation_filter, "mi->interp_filter == hdr->interpolation_filter",
                       "ZelVp9WriteInterpFilter_");
            return;
        }
        CHECK_TEXT(m->interp_filter < ZEL_VP9_INTER_FILT_BILINEAR, "mi->interp_filter <= ZEL_VP9_INTER_FILT_BILINEAR",
                   "ZelVp9WriteInterpFilter_");
        ZelUint32 ctx;
        if (kWrite && useCache) ctx = e->interpFilterCtx;
        else ctx = FilterCtx(col, row);
        const ZelUint32 type = ZelVp9InterFilterToSwitchable(m->interp_filter);
        if constexpr (kCount) {
            e->interpFilterCtx = ZelUint8(ctx);
            ++counts->c.interpFilter[ctx][type];
        }
        if constexpr (kWrite) ZelVp9WriteSimpleTreeWith3Leaves_(type, coder, fc->interp_filter_probs[ctx]);
        if constexpr (!kWrite) symbols += 2;
    }

    // Tree leaves and counters are numbered from ZEL_VP9_NEARESTMV. Four modes take at most three
    // decisions, hence the 3 symbols.
    void InterMode(ZelUint32 mode, ZelUint32 ctx)
    {
        CHECK_TEXT(mode >= ZEL_VP9_NEARESTMV && mode <= ZEL_VP9_NEWMV,
                   "mi->y_modes[0] >= ZEL_VP9_NEARESTMV && mi->y_modes[0] <= ZEL_VP9_NEWMV", "ZelVp9WriteInterMode_");
        if constexpr (kCount) ++counts->c.interMode[ctx][mode - ZEL_VP9_NEARESTMV];
        if constexpr (kWrite) ZelVp9CabacWriteTree_(coder, ZelVp9InterModeTree, fc->inter_mode_probs[ctx],
                                                    LeafCode<ZelVp9InterModeTree>(int(mode - ZEL_VP9_NEARESTMV)).bits,
                                                    LeafCode<ZelVp9InterModeTree>(int(mode - ZEL_VP9_NEARESTMV)).len);
        if constexpr (!kWrite) symbols += 3;
    }

    // 60 symbols cover the largest vector: a joint of up to 3 decisions and, for each of two
    // components, 1 sign, up to 10 for the class, 10 bits and 3 for the fraction, which makes 3 +
    // 2 * 24 = 51.
    void Mv(const ZelVp9Mv &best, const ZelVp9Mv &mv)
    {
        CHECK_TEXT(!hdr->allow_high_precision_mv, "hdr->allow_high_precision_mv == 0", "ZelVp9WriteMv_");
        if constexpr (kCount) ZelVp9CountMv_(&mv, &best, &counts->c);
        if constexpr (kWrite) ZelVp9WriteMv_(&best, &mv, fc, coder);
        if constexpr (!kWrite) symbols += 60;
    }

    // ---- Residual ----
    void ClearNonzero(ZelUint32 col, ZelUint32 row, ZelUint32 wLog2, ZelUint32 hLog2)
    {
        // Luma has two flags for each 8x8 unit and each chroma plane has one: a 64x64 block clears
        // 16 luma flags and 8 for U and V on each side.
        const ZelUint32 n4w = 1u << (wLog2 - 2), n4h = 1u << (hLog2 - 2);
        std::memset(tile->aboveContexts[2] + 2 * col, 0, n4w);
        std::memset(tile->leftNonzeroY + 2 * (row & 7), 0, n4h);
        std::memset(tile->aboveContexts[3] + col, 0, n4w / 2);
        std::memset(tile->aboveContexts[4] + col, 0, n4w / 2);
        std::memset(tile->leftNonzeroU + (row & 7), 0, n4h / 2);
        std::memset(tile->leftNonzeroV + (row & 7), 0, n4h / 2);
    }

    // Codes or counts the transform blocks of one plane of a block in raster order. Each block's
    // first context comes from the above and left flags, which are then rewritten for the blocks
    // after it. n4w and n4h are in the plane's own 4x4 units, and transform blocks that start
    // outside the frame are left out.
    void Plane(ZelUint32 plane, const ZelVp9Mi *m, ZelUint32 col, ZelUint32 row, ZelUint32 n4w, ZelUint32 n4h, ZelUint32 tx,
               bool isInter)
    {
        const ZelUint32 ss = plane ? 1u : 0u;
        ZelUint8 *above = plane == 0 ? tile->aboveContexts[2] + 2 * col : tile->aboveContexts[2 + plane] + col;
        ZelUint8 *left = plane == 0 ? tile->leftNonzeroY + 2 * (row & 7) : (plane == 1 ? tile->leftNonzeroU : tile->leftNonzeroV) + (row & 7);
        // The 4x4 columns and rows of the plane inside the mode-information grid.
        const ZelUint32 limW = (miCols - col) * (2u >> ss), limH = (miRows - row) * (2u >> ss);
        // With three units left in the frame, a 64-wide luma block has limW 6 and n4w 16, so maxW
        // is 6. A 16x16 transform then runs at c = 0 and c = 4, the second one reaching over the
        // edge.
        const ZelUint32 maxW = n4w < limW ? n4w : limW, maxH = n4h < limH ? n4h : limH;
        const ZelUint32 step = 1u << tx;
        if constexpr (kWrite) {
            // This branch does not update the non-zero flags. The choice between stored tokens and
            // levels must therefore hold for the whole tile: a superblock coded from levels after
            // a replayed one would read old flags.
            if (tokensIn != nullptr) {
                // Stored tokens need neither the levels nor the non-zero contexts: the transform
                // blocks inside the grid, in order.
                // The coder's state in a run of its own, which the stream's bytes cannot alias.
                const ZelUint8 *probs = &fc->coef_probs[tx][ss][isInter ? 1 : 0][0][0][0];
                ZelVp9CabacRun run;
                // From here to ZelVp9CabacRunEnd_ the state is in `run`, so nothing may be written
                // through `coder` in between.
                ZelVp9CabacRunBegin_(&run, coder);
                const ZelUint16 *in = tokensIn;
                for (ZelUint32 r = 0; r < maxH; r += step)
                    for (ZelUint32 c = 0; c < maxW; c += step) in = ReplayTokens(in, probs, &run);
                tokensIn = in;
                ZelVp9CabacRunEnd_(&run, coder);
                return;
            }
        }
        // Position of the block inside the superblock, in the plane's 4x4 units.
        const ZelUint32 x0 = (col & 7) * (2u >> ss), y0 = (row & 7) * (2u >> ss);
        // Levels lie in rows of 64 luma or 32 chroma values. The numbers of non-zero levels have
        // one entry for each 4x4 position, 16 or 8 to a row, and a transform block's number is
        // read at its top-left position.
        const ZelUint32 planeSide = 64u >> ss, countSide = 16u >> ss;
        const ZelInt16 *levels = store + (plane == 0 ? ZEL_VP9_SB_COEF_Y : plane == 1 ? ZEL_VP9_SB_COEF_U : ZEL_VP9_SB_COEF_V);
        const ZelInt16 *nz = store + (plane == 0 ? ZEL_VP9_SB_COUNT_Y : plane == 1 ? ZEL_VP9_SB_COUNT_U : ZEL_VP9_SB_COUNT_V);
        // Blocks without levels, by their first token's context: counted once the plane is done
        // (nothing reads the counts in between), not one increment after another on the same
        // two counters.
        ZelUint32 empty[3] = {0, 0, 0};
        for (ZelUint32 r = 0; r < maxH; r += step)
            for (ZelUint32 c = 0; c < maxW; c += step) {
                const ZelUint32 bx = x0 + c, by = y0 + r;
                const ZelUint32 n = ZelUint32(nz[by * countSide + bx]);
                if constexpr (kCount) {
                    // A shortcut for empty blocks while storing. It must leave the same word,
                    // flags and symbol count as the general path below gives for n = 0.
                    if (n == 0 && tokensOut != nullptr) {
                        const ZelUint32 ctx0 = Token0Ctx(above + c, left + r, tx);
                        ++empty[ctx0];
                        *tokensOut++ = ZelUint16(ctx0 | (kEob << kTokenShift) | kLastWord);
                        ++symbols;
                        for (ZelUint32 i = 0; i < step; ++i) {
                            above[c + i] = 0;
                            left[r + i] = 0;
                        }
                        continue;
                    }
                }
                ZelUint32 mode = 0;
                // Only the scan of intra luma depends on the mode. With 4x4 transforms the low
                // bits of r and c pick the quadrant's mode; larger ones use quadrant 3, which
                // holds the mode of a whole block.
                if (plane == 0 && !isInter && !lossless) mode = tx == 0 ? m->y_modes[(r & 1) * 2 + (c & 1)] : m->y_modes[3];
                const ZelInt16 *coefs = levels + by * 4 * planeSide + bx * 4;
                if constexpr (kWrite)
                    ZelVp9WriteTuCoefs_(coefs, planeSide, n, tokenCache, above + c, left + r, tx, ss, isInter ? 1 : 0, mode, fc, coder);
                if constexpr (kCount) {
                    if (tokensOut != nullptr)
                        CountAndStore(coefs, n, above + c, left + r, tx, ss, isInter ? 1 : 0, mode);
                    else
                        ZelVp9UpdateCountsTuCoefs_(coefs, planeSide, n, tokenCache, above + c, left + r, tx, ss, isInter ? 1 : 0, mode,
                                                   counts);
                }
                // An upper bound: one symbol for each position, 27 for each level and one for the
                // end. The longest level takes 22: more_coefs, two decisions, four for the token,
                // 14 extra bits and the sign.
                if constexpr (!kWrite) symbols += n ? (16u << (2 * tx)) + 27u * n + 1u : 1u;
                for (ZelUint32 i = 0; i < step; ++i) {
                    // Flags past the frame edge are cleared even when the block has levels, as VP9
                    // takes the area outside for empty. With maxW 6 and a 16x16 transform at c =
                    // 4, entries 4 and 5 are set and 6 and 7 get 0.
                    above[c + i] = ZelUint8(n != 0 && c + i < maxW);
                    left[r + i] = ZelUint8(n != 0 && r + i < maxH);
                }
            }
        if constexpr (kCount) {
            // Empty blocks fall into band 0, and entry 11 is the end of block. Without a store
            // `empty` stays zero and nothing is added, because the blocks were counted one by one.
            const ZelUint32 ref = isInter ? 1 : 0;
            for (ZelUint32 k = 0; k < 3; ++k) {
                counts->c.eobBranch[tx][ss][ref][0][k] += empty[k];
                counts->coefTokens[tx][ss][ref][0][k][11] += empty[k];
            }
        }
    }

    // One transform block's tokens counted and stored, by its size and plane's stride.
    void CountAndStore(const ZelInt16 *coefs, ZelUint32 n, const ZelUint8 *above, const ZelUint8 *left, ZelUint32 tx, ZelUint32 ss,
                       ZelUint32 isInter, ZelUint32 mode)
    {
#define ZEL_VP9_COUNT_STORE(T, S)                                                                                                \
    Tokens<false, true, T, S>(coefs, S, n, tokenCache, above, left, T, ss, isInter, mode, nullptr, nullptr, counts, &tokensOut)
        // Picks one of eight instantiations with the size and stride fixed at compile time: an 8x8
        // chroma transform is 1 * 2 + 1 = 3, which uses a stride of 32.
        switch (tx * 2 + ss) {
        case 0: ZEL_VP9_COUNT_STORE(0, 64); break;
        case 1: ZEL_VP9_COUNT_STORE(0, 32); break;
        case 2: ZEL_VP9_COUNT_STORE(1, 64); break;
        case 3: ZEL_VP9_COUNT_STORE(1, 32); break;
        case 4: ZEL_VP9_COUNT_STORE(2, 64); break;
        case 5: ZEL_VP9_COUNT_STORE(2, 32); break;
        case 6: ZEL_VP9_COUNT_STORE(3, 64); break;
        default: ZEL_VP9_COUNT_STORE(3, 32); break;
        }
#undef ZEL_VP9_COUNT_STORE
    }

    void Residual(const ZelVp9Mi *m, ZelUint32 col, ZelUint32 row, ZelUint32 wLog2, ZelUint32 hLog2, bool isInter)
    {
        // The residual of a sub-8x8 unit covers the whole 8x8, so its sides are raised to 8.
        const ZelUint32 pw = wLog2 < 3 ? 3 : wLog2, ph = hLog2 < 3 ? 3 : hLog2;
        if (m->skip) {
            // Later blocks read the flags of a skipped block, so they have to be cleared; only a
            // replaying writer can leave them alone, because it reads none.
            if (!kWrite || tokensIn == nullptr) ClearNonzero(col, row, pw, ph);
            return;
        }
        const ZelUint32 n4w = 1u << (pw - 2), n4h = 1u << (ph - 2);
        const ZelUint32 tx = (wLog2 < 3 || hLog2 < 3) ? 0u : m->tx_size;
        Plane(0, m, col, row, n4w, n4h, tx, isInter);
        const ZelUint32 uvSide = (pw < ph ? pw : ph) - 1;
        // Chroma has half the side, and its transform may not be larger than that. A 32x32 block
        // with a 32x32 luma transform has uvSide 4 and uvLargest 2, so chroma uses 16x16; an 8x8
        // block always gets 4x4.
        const ZelUint32 uvLargest = uvSide >= 5 ? 3 : uvSide - 2;
        const ZelUint32 uvTx = tx < uvLargest ? tx : uvLargest;
        Plane(1, m, col, row, n4w / 2, n4h / 2, uvTx, isInter);
        Plane(2, m, col, row, n4w / 2, n4h / 2, uvTx, isInter);
    }

    // ---- Coding units ----
    ZelUint32 AboveMode(const ZelVp9Mi *m, ZelUint32 col, ZelUint32 row, ZelUint32 q)
    {
        // Quadrants 0 and 1 are the upper ones, 2 and 3 the lower. A lower one finds its neighbour
        // inside the unit, an upper one in the lower row of the unit above. A missing neighbour,
        // or one with an inter mode, counts as DC_PRED.
        if (q >= 2) return m->y_modes[q - 2];
        const ZelVp9Mi *a = Above(col, row);
        return a && a->y_modes[0] < ZEL_VP9_MAX_PRED ? ZelUint32(a->y_modes[q + 2]) : ZelUint32(ZEL_VP9_DC_PRED);
    }
    ZelUint32 LeftMode(const ZelVp9Mi *m, ZelUint32 col, ZelUint32 row, ZelUint32 q)
    {
        // Odd quadrants look left inside the unit, even ones at the right column of the left unit:
        // quadrant 2 reads quadrant 3 there.
        if (q & 1) return m->y_modes[q - 1];
        const ZelVp9Mi *l = Left(col, row);
        return l && l->y_modes[0] < ZEL_VP9_MAX_PRED ? ZelUint32(l->y_modes[q + 1]) : ZelUint32(ZEL_VP9_DC_PRED);
    }

    void IntraModes(const ZelVp9Mi *m, ZelUint32 col, ZelUint32 row, ZelUint32 wLog2, ZelUint32 hLog2, bool interFrame, ZelUint32 group)
    {
        // A block of 8x8 or more runs the loops once and takes its mode from quadrant 3. In a unit
        // of 4x8 blocks the modes of quadrants 0 and 1 are coded, with 8x4 blocks 0 and 2, and
        // with 4x4 blocks all four.
        const ZelUint32 stepX = wLog2 >= 3 ? 2u : 1u, stepY = hLog2 >= 3 ? 2u : 1u;
        for (ZelUint32 y = 0; y < 2; y += stepY)
            for (ZelUint32 x = 0; x < 2; x += stepX) {
                const ZelUint32 q = (wLog2 >= 3 && hLog2 >= 3) ? 3u : y * 2 + x;
                const ZelUint32 mode = m->y_modes[q];
                CHECK_TEXT(mode < ZEL_VP9_MAX_PRED, "mode < ZEL_VP9_MAX_PRED", "ZelVp9WriteCu_");
                // Intra frames take fixed probabilities chosen by the above and left modes, so
                // nothing is counted. Inter frames use the context's probabilities for the size
                // group, and their modes are counted.
                if (!interFrame) {
                    const ZelUint32 qa = (wLog2 >= 3 && hLog2 >= 3) ? 0u : q;
                    Tree<ZelVp9IntraModeTree>(ZelVp9KfYModeProbs[AboveMode(m, col, row, qa)][LeftMode(m, col, row, qa)], int(mode));
                } else {
                    if constexpr (kCount) ++counts->c.yMode[group][mode];
                    Tree<ZelVp9IntraModeTree>(fc->y_mode_probs[group], int(mode));
                }
            }
        // The luma mode of quadrant 3 selects the chroma probabilities, so y_modes[3] must be
        // filled for every block shape.
        const ZelUint32 y3 = m->y_modes[3];
        CHECK_TEXT(m->uv_mode < ZEL_VP9_MAX_PRED, "mi->uv_mode < ZEL_VP9_MAX_PRED", "ZelVp9WriteCu_");
        if (!interFrame) {
            Tree<ZelVp9IntraModeTree>(ZelVp9KfUvModeProbs[y3], m->uv_mode);
        } else {
            if constexpr (kCount) ++counts->c.uvMode[y3][m->uv_mode];
            Tree<ZelVp9IntraModeTree>(fc->uv_mode_probs[y3], m->uv_mode);
        }
    }

    // One coding unit (8x8 or more) or one 8x8 unit of sub-8x8 blocks.
    void Cu(ZelUint32 col, ZelUint32 row, ZelUint32 wLog2, ZelUint32 hLog2)
    {
        ZelVp9Mi *m = MiAt(col, row);
        ZelVp9MiInter *mInter = InterAt(col, row);
        // Without a cache array the count pass puts its contexts here, where they are dropped at
        // the end of the call.
        ZelVp9BlockCtxCache scratch{};
        ZelVp9BlockCtxCache *e = cache != nullptr ? &cache[row * stride + col] : &scratch;
        // Cleared first, so that a context this block does not code reads as 0 and not as the
        // value of an earlier walk.
        if constexpr (kCount) *e = ZelVp9BlockCtxCache{};
        const bool sub8x8 = wLog2 < 3 || hLog2 < 3;
        if (sub8x8) CHECK_TEXT(m->tx_size == ZEL_VP9_TX_MODE_ONLY_4x4, "mi->tx_size == ZEL_VP9_TX_MODE_ONLY_4x4", "ZelVp9WritePartitionedScu_");
        const ZelUint32 minLog2 = wLog2 < hLog2 ? wLog2 : hLog2;
        // The size group for luma mode probabilities: 0 for sub-8x8, 1 for a shorter side of 8, 2
        // for 16 and 3 from 32 up.
        const ZelUint32 group = sub8x8 ? 0u : (minLog2 - 2 > 3 ? 3u : minLog2 - 2);
        bool isInter = false;
        const ZelUint32 seg = m->segment_id;
        if (hdr->frameIsIntra) {
            PreIntraFrame(m, e, col, row, sub8x8 ? 2u : minLog2);
            IntraModes(m, col, row, wLog2, hLog2, false, group);
        } else {
            isInter = IsInterMi(mInter);
            if (SegFeature(hdr, seg, ZEL_VP9_SEG_LVL_SKIP) &&
                (!isInter || m->y_modes[0] != ZEL_VP9_ZEROMV || !m->skip || sub8x8)) {
                // The segment implies skip and zero motion, so another kind of block cannot be
                // expressed. The status ends the walk in Sb, and a count pass then gives up its
                // token store.
                status = ZEL_VP9_STATUS_GeneralError; // a background block that is not a skipped ZEROMV block
                return;
            }
            PreInterFrame(m, mInter, e, col, row, sub8x8 ? 3u : wLog2, sub8x8 ? 3u : hLog2, sub8x8);
            if (!isInter) {
                IntraModes(m, col, row, wLog2, hLog2, true, group);
            } else if (!sub8x8) {
                RefFrames(m, mInter, col, row);
                // A whole block sends one mode, so its four entries must agree; the vector sent
                // below is that of quadrant 3.
                for (int q = 0; q < 3; ++q) CHECK_TEXT(m->y_modes[q] == m->y_modes[3], "mi->y_modes[1] == mi->y_modes[0]", "ZelVp9WriteCu_");
                ZelUint32 ctx = 0;
                ZelVp9Mv best{};
                // The writer takes context and reference vector from the count pass when it may.
                // The bound pass leaves both at zero, as its symbol sum does not depend on them.
                if (kWrite && useCache) {
                    ctx = e->interModeCtx;
                    best = e->bestMv;
                } else if (P != Pass::Bound) {
                    ZelUint8 c8;
                    Candidates(col, row, wLog2, hLog2, best, c8);
                    ctx = c8;
                    if constexpr (kCount) {
                        e->interModeCtx = c8;
                        e->bestMv = best;
                    }
                }
                const ZelUint32 mode = m->y_modes[0];
                if (!SegFeature(hdr, seg, ZEL_VP9_SEG_LVL_SKIP)) InterMode(mode, ctx);
                else CHECK_TEXT(mode == ZEL_VP9_ZEROMV, "mi->y_modes[0] == ZEL_VP9_ZEROMV", "ZelVp9WriteCu_");
                Filter(m, e, col, row);
                if (mode == ZEL_VP9_NEWMV) Mv(best, mInter->mv[3][0]);
            } else {
                RefFrames(m, mInter, col, row);
                // For sub-8x8 units the filter comes before the modes, whereas a whole block sends
                // its mode first. The order is the bitstream's.
                Filter(m, e, col, row);
                ZelUint8 ctx1 = 0, ctx2 = 0, ctx3 = 0;
                ZelVp9Mv best{};
                const bool cached = kWrite && useCache;
                if (cached) {
                    ctx1 = e->interModeCtx;
                    ctx2 = e->interModeCtx2;
                    ctx3 = e->interModeCtx3;
                    best = e->bestMv;
                } else if (P != Pass::Bound) {
                    // The first part's context comes from a search for the full 8x8 unit and is
                    // also the starting value of the other two. The reference vector of this
                    // search serves the NEWMV parts as well.
                    Candidates(col, row, 3, 3, best, ctx1);
                    ctx2 = ctx3 = ctx1;
                }
                const ZelUint32 stepX = wLog2 == 3 ? 2u : 1u, stepY = hLog2 == 3 ? 2u : 1u;
                ZelUint32 k = 0;
                for (ZelUint32 y = 0; y < 2; y += stepY)
                    for (ZelUint32 x = 0; x < 2; x += stepX, ++k) {
                        const ZelUint32 q = y * 2 + x;
                        const ZelUint32 mode = m->y_modes[q];
                        // The first part uses ctx1, quadrant 3 of a 4x4 split uses ctx3 and the
                        // others use ctx2: in 4x8 or 8x4 units the second part therefore has ctx2.
                        const ZelUint32 ctx = k == 0 ? ctx1 : (q == 3 ? ctx3 : ctx2);
                        InterMode(mode, ctx);
                        // After a NEARESTMV or NEARMV part the search is repeated for that
                        // quadrant: the first part can change ctx2, and the third, which exists
                        // only in a 4x4 split, can change ctx3. This has to run after InterMode
                        // has used the current context and before the next part needs its own.
                        if (!cached && P != Pass::Bound && (mode == ZEL_VP9_NEARESTMV || mode == ZEL_VP9_NEARMV)) {
                            if (q == 0) ctx2 = SubCtx(col, row, q);
                            else if (k == 2) ctx3 = SubCtx(col, row, q);
                        }
                        if (mode == ZEL_VP9_NEWMV) Mv(best, mInter->mv[q][0]);
                    }
                if constexpr (kCount) {
                    e->interModeCtx = ctx1;
                    e->interModeCtx2 = ctx2;
                    e->interModeCtx3 = ctx3;
                    e->bestMv = best;
                }
            }
        }
        if constexpr (kCount) {
            // Sub-8x8 units have no choice of transform size and are left out of the totals.
            if (!sub8x8) ++counts->txTotals[m->tx_size];
        }
        Residual(m, col, row, wLog2, hLog2, isInter);
        if constexpr (kWrite) {
            // The filter's edges of the block, for the frame's loop filter after reconstruction.
            if (lf != nullptr) {
                // Sides and transform sizes are derived as in Residual and must stay the same, so
                // that the filter works on the edges of the transforms really used.
                const ZelUint32 pw = wLog2 < 3 ? 3 : wLog2, ph = hLog2 < 3 ? 3 : hLog2;
                const ZelUint32 tx = sub8x8 ? 0u : m->tx_size;
                const ZelUint32 uvSide = (pw < ph ? pw : ph) - 1, uvLargest = uvSide >= 5 ? 3 : uvSide - 2;
                ZelVp9LoopFilterSetBlockEdges_(lf, col, row, pw, ph, miCols, miRows, tx, tx < uvLargest ? tx : uvLargest, m->segment_id,
                                               ZelUint32(mInter->ref_frame[0] > 0 ? mInter->ref_frame[0] : 0), m->y_modes[3],
                                               m->skip && isInter ? 3 : -1);
            }
            const ZelUint32 units = (sub8x8 ? 1u : (1u << (wLog2 - 3)) * (1u << (hLog2 - 3)));
            // Weighted by area in 8x8 units: a 64x64 block counts 64 times and a sub-8x8 unit
            // once. Parts of a block beyond the frame edge are included.
            tile->qIdxSum += ZelUint32(m->qindex) * units;
        }
    }

    // ---- Partitions ----
    void Partition(ZelUint32 level, ZelUint32 col, ZelUint32 row, ZelUint32 part)
    {
        // Level 0 is 64x64 and level 3 is 8x8, with four contexts for each: 12 to 15 at level 0
        // and 0 to 3 at level 3. `half` is in 8x8 units and is 0 at level 3, where the full tree
        // is used in any case.
        const ZelUint32 bsl = 3 - level, half = (8u >> level) / 2;
        const ZelUint8 a = tile->aboveContexts[0][col], l = tile->leftPartitionCtx[row & 7];
        const ZelUint32 ctx = bsl * 4 + ((l >> bsl) & 1u) * 2 + ((a >> bsl) & 1u);
        CHECK_TEXT(part <= ZEL_VP9_PART_SPLIT, "partition <= ZEL_VP9_PART_SPLIT", "ZelVp9WritePartition_");
        // Counted even where the frame edge leaves one decision, or none, to code.
        if constexpr (kCount) ++counts->c.partition[ctx][part];
        const ZelUint8 *p = hdr->frameIsIntra ? ZelVp9KfPartitionProbs[ctx] : fc->partition_probs[ctx];
        // With miRows 10, a 64x64 block at row 8 has its middle at row 12, outside the frame, so
        // only a split or a horizontal partition is possible and one decision is enough. The right
        // edge does the same with vertical partitions, and in the corner a split is implied.
        const bool hasRows = row + half < miRows, hasCols = col + half < miCols;
        if (level == 3 || (hasRows && hasCols)) {
            if constexpr (kWrite) ZelVp9WriteSimpleTreeWith4Leaves_(part, coder, p);
            if constexpr (!kWrite) symbols += 3;
        } else if (hasCols) {
            CHECK_TEXT(part == ZEL_VP9_PART_SPLIT || part == ZEL_VP9_PART_HORZ,
                       "partition == ZEL_VP9_PART_SPLIT || partition == ZEL_VP9_PART_HORZ", "ZelVp9WritePartition_");
            Put(part == ZEL_VP9_PART_SPLIT, p[1]);
        } else if (hasRows) {
            CHECK_TEXT(part == ZEL_VP9_PART_SPLIT || part == ZEL_VP9_PART_VERT,
                       "partition == ZEL_VP9_PART_SPLIT || partition == ZEL_VP9_PART_VERT", "ZelVp9WritePartition_");
            Put(part == ZEL_VP9_PART_SPLIT, p[2]);
        } else {
            CHECK_TEXT(part == ZEL_VP9_PART_SPLIT, "partition == ZEL_VP9_PART_SPLIT", "ZelVp9WritePartition_");
        }
    }

    // Walks the superblock's 8x8 units in z-order and codes the partitions and blocks that start
    // at each. The depth and partition of a block are read at its first unit, so they must be
    // filled there.
    void Sb()
    {
        const ZelUint32 sbCol = ZelUint32(tile->sbCol) * 8, sbRow = ZelUint32(tile->sbRow) * 8;
        ZelUint32 step = 64;
        for (ZelUint32 idx = 0; idx < 64 && status == 0;) {
            const ZelUint32 col = sbCol + (ZelVp9ZOrder8x8[idx] & 7u), row = sbRow + (ZelVp9ZOrder8x8[idx] >> 3);
            // idx is aligned to the last step, so the units from here on form a square of that
            // size; if its top-left corner is outside the frame, so is the rest.
            if (col >= miCols || row >= miRows) {
                idx += step;
                continue;
            }
            const ZelVp9Mi *cu = MiAt(col, row);
            const ZelUint32 depth = cu->depth > 3 ? 3u : cu->depth;
            // The largest square that starts at this unit gives the first level to code; splits of
            // bigger squares were written at their own first unit. At idx 16 with depth 3, levels
            // 1 and 2 are sent as splits and level 3 with the block's own partition.
            const ZelUint32 first = idx == 0 ? 0u : (idx % 16 == 0 ? 1u : (idx % 4 == 0 ? 2u : 3u));
            for (ZelUint32 level = first; level < depth; ++level) Partition(level, col, row, ZEL_VP9_PART_SPLIT);
            const ZelUint32 part = cu->partition;
            Partition(depth, col, row, part);
            const ZelUint32 log2 = 6 - depth, n8 = 8u >> depth, half = n8 / 2;
            ZelUint32 wLog2 = log2, hLog2 = log2;
            // At 8x8 the partition shapes the parts inside the unit, and one call of Cu covers
            // them all. At larger sizes a horizontal or vertical partition makes two blocks.
            if (depth == 3) {
                if (part == ZEL_VP9_PART_HORZ) hLog2 = 2;
                else if (part == ZEL_VP9_PART_VERT) wLog2 = 2;
                else if (part == ZEL_VP9_PART_SPLIT) wLog2 = hLog2 = 2;
                Cu(col, row, wLog2, hLog2);
            } else if (part == ZEL_VP9_PART_NONE) {
                Cu(col, row, log2, log2);
            } else if (part == ZEL_VP9_PART_HORZ) {
                hLog2 = log2 - 1;
                Cu(col, row, wLog2, hLog2);
                // The second half is coded only if it starts inside the frame; its partition was
                // sent with the first half.
                if (status == 0 && row + half < miRows) {
                    CHECK_TEXT(MiAt(col, row + half)->partition == ZEL_VP9_PART_HORZ, "cuMi->partition == ZEL_VP9_PART_HORZ", "ZelVp9WriteSb_");
                    Cu(col, row + half, wLog2, hLog2);
                }
            } else {
                CHECK_TEXT(part == ZEL_VP9_PART_VERT, "cuMi->partition == ZEL_VP9_PART_VERT", "ZelVp9WriteSb_");
                wLog2 = log2 - 1;
                Cu(col, row, wLog2, hLog2);
                if (status == 0 && col + half < miCols) Cu(col + half, row, wLog2, hLog2);
            }
            // The partition contexts record the width above and the height on the left over the
            // whole square, for both halves at once. They must be set before the next call of
            // Partition reads them.
            std::memset(tile->aboveContexts[0] + col, ZelVp9PartitionCtxAbove_(wLog2), n8);
            std::memset(tile->leftPartitionCtx + (row & 7), ZelVp9PartitionCtxAbove_(hLog2), n8);
            // The number of 8x8 units in the square just coded: 64, 16, 4 or 1 for depths 0 to 3.
            step = 64u >> (2 * depth);
            idx += step;
        }
    }
};

// Fills what the passes share. fc, coder and counts have no defaults, so a caller must set them
// before Sb; the loop filter and the token pointers stay null unless set.
template <Pass P>
void Setup(Walk<P> &w, const ZelVp9EncSLyrData *lyr, ZelVp9EncTile *tile)
{
    w.lyr = lyr;
    w.hdr = &lyr->hdr;
    w.tile = tile;
    w.mi = lyr->mi;
    w.inter = lyr->miInter[0];
    w.stride = lyr->aboveLen;
    w.miCols = lyr->miCols;
    w.miRows = lyr->miRows;
    w.cache = static_cast<ZelVp9BlockCtxCache *>(tile->miWork);
    // The writer may read cached contexts only if a count pass has filled them for the same
    // blocks. At speed level 3, or without the array, it derives them again.
    w.useCache = lyr->speedLevel != 3 && w.cache != nullptr;
    // Each superblock has its own stretch of ZEL_VP9_SB_COEF_VALUES values, chosen by its index in
    // the tile.
    w.store = static_cast<const ZelInt16 *>(tile->sbWork) + ZelSizeT(tile->sbIdx) * ZEL_VP9_SB_COEF_VALUES;
    const ZelVp9Hdr *h = &lyr->hdr;
    // VP9 codes without loss when the base index and all its deltas are 0; Plane then passes mode
    // 0 to the scan choice.
    w.lossless = h->base_q_idx == 0 && h->delta_q_y_dc == 0 && h->delta_q_uv_dc == 0 && h->delta_q_uv_ac == 0;
}

} // namespace

extern "C" {

void ZelVp9EncCountsClear_(ZelVp9EncCounts *counts) { std::memset(counts, 0, sizeof *counts); }

// Fills the four-way model counts from the token counts: zero, one, larger (tokens 2 to 10 added
// up) and end of block. It is needed after a storing count pass, which leaves the model counts
// incomplete. After a pass without a store it gives the values already there.
void ZelVp9EncCountsModelCoefs_(ZelVp9EncCounts *counts)
{
    for (int t = 0; t < 4; ++t)
        for (int p = 0; p < 2; ++p)
            for (int r = 0; r < 2; ++r)
                for (int b = 0; b < 6; ++b)
                    for (int k = 0; k < 6; ++k) {
                        const ZelUint32 *tokens = counts->coefTokens[t][p][r][b][k];
                        ZelUint32 *model = counts->c.coef[t][p][r][b][k];
                        ZelUint32 larger = 0;
                        for (int i = 2; i <= 10; ++i) larger += tokens[i];
                        model[0] = tokens[0];
                        model[1] = tokens[1];
                        model[2] = larger;
                        model[3] = tokens[11];
                    }
}

// Adds one set of counts to another by treating both as flat arrays of 32-bit values. The
// assertion checks the size only, so a member of another type would be added wrongly.
void ZelVp9EncCountsAdd_(ZelVp9EncCounts *dst, const ZelVp9EncCounts *src)
{
    static_assert(sizeof(ZelVp9EncCounts) % sizeof(ZelUint32) == 0, "counts are 32-bit values");
    ZelUint32 *d = reinterpret_cast<ZelUint32 *>(dst);
    const ZelUint32 *s = reinterpret_cast<const ZelUint32 *>(src);
    for (ZelSizeT i = 0; i < sizeof *dst / sizeof(ZelUint32); ++i) d[i] += s[i];
}

void ZelVp9WriteTuCoefs_(const ZelInt16 *coefs, ZelUint32 stride, ZelUint32 nonzero, ZelUint8 *tokenCache, const ZelUint8 *above,
                         const ZelUint8 *left, ZelUint32 txSize, ZelUint32 planeType, ZelUint32 isInter, ZelUint32 mode,
                         const ZelVp9FrameContext *fc, ZelVp9Cabac *coder)
{
    Tokens<true>(coefs, stride, nonzero, tokenCache, above, left, txSize, planeType, isInter, mode, fc, coder, nullptr);
}

void ZelVp9UpdateCountsTuCoefs_(const ZelInt16 *coefs, ZelUint32 stride, ZelUint32 nonzero, ZelUint8 *tokenCache,
                                const ZelUint8 *above, const ZelUint8 *left, ZelUint32 txSize, ZelUint32 planeType,
                                ZelUint32 isInter, ZelUint32 mode, ZelVp9EncCounts *counts)
{
    Tokens<false>(coefs, stride, nonzero, tokenCache, above, left, txSize, planeType, isInter, mode, nullptr, nullptr, counts);
}

// A chain of up to three decisions: 0 is coded as 0, 1 as 10, 2 as 110 and 3 as 111. The last
// value needs no closing 0.
void ZelVp9WriteSimpleTreeWith4Leaves_(ZelUint32 v, ZelVp9Cabac *coder, const ZelUint8 *p)
{
    for (ZelUint32 i = 0; i < 3; ++i) {
        ZelVp9CabacPut_(coder, v > i ? 1u : 0u, p[i]);
        if (v <= i) return;
    }
}

// The chain for three values: 0, 10 and 11.
void ZelVp9WriteSimpleTreeWith3Leaves_(ZelUint32 v, ZelVp9Cabac *coder, const ZelUint8 *p)
{
    for (ZelUint32 i = 0; i < 2; ++i) {
        ZelVp9CabacPut_(coder, v > i ? 1u : 0u, p[i]);
        if (v <= i) return;
    }
}

// Writes sign, class, whole samples and fraction, in the bitstream's order. There is no
// high-precision bit, because Mv refuses frames that allow it.
void ZelVp9WriteMvdComponent_(ZelUint32 component, ZelInt32 diff, const ZelVp9FrameContext *fc, ZelVp9Cabac *coder)
{
    const MvdParts d = Decompose(diff, "ZelVp9WriteMvdComponent_");
    ZelVp9CabacPut_(coder, d.sign, fc->mv_sign_prob[component]);
    const Code cls = LeafCode<ZelVp9MvClassTree>(int(d.cls));
    ZelVp9CabacWriteTree_(coder, ZelVp9MvClassTree, fc->mv_class_probs[component], cls.bits, cls.len);
    const Code fr = LeafCode<ZelVp9MvFrTree>(int(d.f));
    if (d.cls == 0) {
        CHECK_TEXT(d.n < 2, "d < 2", "ZelVp9WriteMvdComponent_");
        ZelVp9CabacPut_(coder, d.n, fc->mv_class0_bit_prob[component]);
        ZelVp9CabacWriteTree_(coder, ZelVp9MvFrTree, fc->mv_class0_fr_probs[component][d.n], fr.bits, fr.len);
    } else {
        // The class implies the highest bit of n, so only the bits below it are sent, lowest
        // first: n = 5 in class 2 sends 1, then 0.
        for (ZelUint32 i = 0; i < d.cls; ++i) ZelVp9CabacPut_(coder, (d.n >> i) & 1u, fc->mv_bits_prob[component][i]);
        ZelVp9CabacWriteTree_(coder, ZelVp9MvFrTree, fc->mv_fr_probs[component], fr.bits, fr.len);
    }
}

// Sends which components differ, then those differences, vertical first. The joint is 2 for a
// vertical difference alone, 1 for a horizontal one and 3 for both; a vector equal to `best` sends
// joint 0 and nothing more.
void ZelVp9WriteMv_(const ZelVp9Mv *best, const ZelVp9Mv *mv, const ZelVp9FrameContext *fc, ZelVp9Cabac *coder)
{
    const ZelInt32 dy = ZelInt32(mv->y) - best->y, dx = ZelInt32(mv->x) - best->x;
    const ZelUint32 joint = (dy != 0 ? 2u : 0u) | (dx != 0 ? 1u : 0u);
    const Code j = LeafCode<ZelVp9MvJointTree>(int(joint));
    ZelVp9CabacWriteTree_(coder, ZelVp9MvJointTree, fc->mv_joint_probs, j.bits, j.len);
    if (dy != 0) ZelVp9WriteMvdComponent_(0, dy, fc, coder);
    if (dx != 0) ZelVp9WriteMvdComponent_(1, dx, fc, coder);
}

// Counts what ZelVp9WriteMvdComponent_ writes for the same difference; the two must stay in step.
// The arguments come in the opposite order here, difference first.
void ZelVp9CountMvdComponent_(ZelInt32 diff, ZelUint32 c, ZelVp9Counts *counts)
{
    const MvdParts d = Decompose(diff, "ZelVp9CountMvdComponent_");
    ++counts->mvSign[c][d.sign];
    ++counts->mvClass[c][d.cls];
    if (d.cls == 0) {
        CHECK_TEXT(d.n < 2, "d < 2", "ZelVp9CountMvdComponent_");
        ++counts->mvClass0[c][d.n];
        ++counts->mvClass0Fr[c][d.n][d.f];
        // The high-precision bit is not coded, yet it is counted as 1, here and in the other
        // branch.
        ++counts->mvClass0Hp[c][1];
    } else {
        for (ZelUint32 i = 0; i < d.cls; ++i) ++counts->mvBits[c][i][(d.n >> i) & 1u];
        ++counts->mvFr[c][d.f];
        ++counts->mvHp[c][1];
    }
}

// Takes the vector before the reference, the reverse of ZelVp9WriteMv_. Both have the same type,
// so the compiler would not notice a swap.
void ZelVp9CountMv_(const ZelVp9Mv *mv, const ZelVp9Mv *best, ZelVp9Counts *counts)
{
    const ZelInt32 dy = ZelInt32(mv->y) - best->y, dx = ZelInt32(mv->x) - best->x;
    ++counts->mvJoint[(dy != 0 ? 2u : 0u) | (dx != 0 ? 1u : 0u)];
    if (dy != 0) ZelVp9CountMvdComponent_(dy, 0, counts);
    if (dx != 0) ZelVp9CountMvdComponent_(dx, 1, counts);
}

// Gives an upper bound of the bytes that writing this superblock can take, without changing the
// tile. 100 symbols give (700 + 7) / 8 + 8 = 96 bytes.
ZelUint32 ZelVp9SbWriteBound_(const ZelVp9EncSLyrData *sLyrData, const ZelVp9EncTile *tile)
{
    // A walk that only adds up symbols; the contexts it touches are restored after it.
    ZelVp9EncTile copy = *tile;
    ZelUint8 saved[5][80];
    const ZelUint32 col0 = ZelUint32(tile->sbCol) * 8;
    // One superblock's width in each above array: 8 entries, or 16 for luma flags, which have two
    // for each unit.
    const ZelSizeT spans[5] = {8, 8, 16, 8, 8}, offsets[5] = {col0, col0, 2 * col0, col0, col0};
    for (int i = 0; i < 5; ++i) std::memcpy(saved[i], tile->aboveContexts[i] + offsets[i], spans[i]);
    Walk<Pass::Bound> w;
    // The walk works on the copy, so values held in the tile itself stay as they are. The above
    // arrays are reached through pointers and are shared with the original, which is why they are
    // saved and restored by hand.
    Setup(w, sLyrData, &copy);
    w.fc = &ZelVp9DefaultFrameContext;
    w.coder = nullptr;
    w.counts = nullptr;
    w.Sb();
    for (int i = 0; i < 5; ++i) std::memcpy(tile->aboveContexts[i] + offsets[i], saved[i], spans[i]);
    // Every symbol renormalises by at most 7 bits; the coder's finish adds 4 bytes.
    return ZelUint32((w.symbols * 7 + 7) / 8 + 8);
}

// Writes one superblock, after making sure that its worst case fits the coder's buffer. Tokens
// come from the store if it is filled, otherwise from the levels; the store must hold the
// superblocks in the order in which they are written.
ZelInt32 ZelVp9WriteSb_(ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, const ZelVp9FrameContext *fc, ZelVp9Cabac *coder)
{
    ZelVp9EncTokenStore *store = static_cast<ZelVp9EncTokenStore *>(tile->tokenStore);
    const ZelUint16 *tokens = nullptr;
    ZelUint32 bound;
    if (store != nullptr && store->filled) {
        CHECK_TEXT(store->readPos + 3 <= store->length && store->words[store->readPos] == ZelUint16(tile->sbIdx),
                   "the token store holds this superblock next", "ZelVp9WriteSb_");
        tokens = store->words + store->readPos;
        // Each superblock in the store starts with three words: its index and the low and high
        // half of its byte bound. Having the bound there saves the extra walk.
        bound = ZelUint32(tokens[1]) | ZelUint32(tokens[2]) << 16;
        tokens += 3;
    } else {
        bound = ZelVp9SbWriteBound_(sLyrData, tile);
    }
    // Checked before the first symbol, so on failure the coder, the contexts and the read position
    // are unchanged and only the tile's status is set.
    if (ZelVp9EncCabacRoomLeft(coder) < bound + ZEL_VP9_BITWRITER_SLACK) {
        tile->status = ZEL_VP9_STATUS_DataBufferTooSmall;
        return tile->status;
    }
    Walk<Pass::Write> w;
    Setup(w, sLyrData, tile);
    // The masks are filled only when the picture will be filtered and they have been prepared; a
    // level of 0 means no filtering.
    if (sLyrData->loopFilterPicture && sLyrData->lfMasksBuilt && sLyrData->hdr.loop_filter_level != 0) w.lf = &sLyrData->lfMasks;
    w.fc = fc;
    w.coder = coder;
    w.counts = nullptr;
    w.tokensIn = tokens;
    w.Sb();
    if (tokens != nullptr) {
        if (w.status == 0)
            CHECK_TEXT(w.tokensIn <= store->words + store->length, "the superblock's tokens end inside the store", "ZelVp9WriteSb_");
        // Moves on to the head of the next superblock; the walk has advanced tokensIn past each
        // block's words.
        store->readPos = ZelSizeT(w.tokensIn - store->words);
    }
    tile->status = w.status;
    return w.status;
}

// Counts one superblock's symbols and, if the store is filled, appends its tokens for the writer.
// Losing the store is not an error: the counts are still complete, apart from the model counts
// that ZelVp9EncCountsModelCoefs_ derives.
ZelInt32 ZelVp9UpdateCountsSb_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9EncCounts *counts)
{
    ZelVp9EncTokenStore *store = static_cast<ZelVp9EncTokenStore *>(tile->tokenStore);
    // Room is made before the walk, because the token loop does not check it.
    // ZEL_VP9_TOKEN_STORE_SB_WORDS must therefore cover the three head words as well as the tokens
    // and extra words.
    if (store != nullptr && store->filled && store->capacity - store->length < ZEL_VP9_TOKEN_STORE_SB_WORDS) {
        // Doubled (from 64 superblocks' worth) while a superblock's worst case does not fit.
        ZelSizeT capacity = store->capacity != 0 ? store->capacity : ZelSizeT(64) * ZEL_VP9_TOKEN_STORE_SB_WORDS / 8;
        while (capacity - store->length < ZEL_VP9_TOKEN_STORE_SB_WORDS) capacity *= 2;
        // The first size works out at 64 / 8 = 8 times the worst case of one superblock.
        ZelUint16 *words = static_cast<ZelUint16 *>(ZelAllocatorAllocate(store->allocator, capacity * sizeof(ZelUint16)));
        if (words == nullptr) {
            // The old words stay with the store and are released by ZelVp9EncTokenStoreDestruct_.
            store->filled = 0; // the writer codes this tile from the levels
        } else {
            if (store->length != 0) std::memcpy(words, store->words, store->length * sizeof(ZelUint16));
            // The allocator is given the size on release, so this has to come before `capacity`
            // takes the new value.
            if (store->words != nullptr) ZelAllocatorDeallocate(store->allocator, store->words, store->capacity * sizeof(ZelUint16));
            store->words = words;
            store->capacity = capacity;
        }
    }
    Walk<Pass::Count> w;
    Setup(w, sLyrData, tile);
    w.fc = &ZelVp9DefaultFrameContext;
    w.coder = nullptr;
    w.counts = counts;
    ZelUint16 *head = nullptr;
    if (store != nullptr && store->filled) {
        head = store->words + store->length;
        // Leaves room for the head, which can be filled only after the walk, when the bound is
        // known.
        w.tokensOut = head + 3;
    }
    w.Sb();
    if (head != nullptr) {
        if (w.status != 0) {
            // An incomplete superblock must not be replayed, so the whole store is given up.
            store->filled = 0;
        } else {
            // The bound ZelVp9SbWriteBound_ gives: the walk added up the same symbols.
            const ZelUint32 bound = ZelUint32((w.symbols * 7 + 7) / 8 + 8);
            // WriteSb compares this index, cut to 16 bits on both sides, to find out that it reads
            // the right superblock.
            head[0] = ZelUint16(tile->sbIdx);
            head[1] = ZelUint16(bound);
            head[2] = ZelUint16(bound >> 16);
            // Only now do the new words belong to the store; until here `length` still marked the
            // end of the previous superblock.
            store->length = ZelSizeT(w.tokensOut - store->words);
        }
    }
    return w.status;
}

// Starts empty and not filled, so a count pass stores nothing until ZelVp9EncTokenStoreStartCount_
// is called. The allocator is not owned and must outlive the store.
void ZelVp9EncTokenStoreConstruct_(ZelVp9EncTokenStore *store, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(store), 0, sizeof *store);
    store->allocator = allocator;
}

// Releases the words and leaves an empty store that keeps its allocator, so a second call does
// nothing and the store can be filled again.
void ZelVp9EncTokenStoreDestruct_(ZelVp9EncTokenStore *store)
{
    if (store->words != nullptr) ZelAllocatorDeallocate(store->allocator, store->words, store->capacity * sizeof(ZelUint16));
    store->words = nullptr;
    store->capacity = store->length = store->readPos = 0;
    store->filled = 0;
}

// Begins a new recording. The words already allocated are kept for reuse, so only a larger tile
// makes the store grow again.
void ZelVp9EncTokenStoreStartCount_(ZelVp9EncTokenStore *store)
{
    store->length = store->readPos = 0;
    store->filled = 1;
}

// Rewinds to the first superblock; call it after the last one has been counted and before the
// first is written.
void ZelVp9EncTokenStoreStartWrite_(ZelVp9EncTokenStore *store) { store->readPos = 0; }

// Ends the replay: without the mark a later write goes back to the levels, until a new count is
// started.
void ZelVp9EncTokenStoreEndWrite_(ZelVp9EncTokenStore *store) { store->filled = 0; }

} // extern "C"
