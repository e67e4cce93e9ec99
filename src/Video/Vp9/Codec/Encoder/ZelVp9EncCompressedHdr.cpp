/*
 * Codes the adaptive part of a VP9 frame header: it weighs the bits a new probability saves on the
 * frame's counted symbols against the bits needed to send it. ZelVp9HdrWriteCompressedHdr_ walks
 * the probabilities in the order a decoder reads them, turns tree symbols into per-node branch
 * counts and hands each node to a test that prices candidates in 1/512 bit. A winning value goes
 * to the coder and into fc together, which keeps the encoder's context equal to the decoder's.
 * Coefficient updates are first judged as a whole for each transform size, while motion-vector
 * updates test a single candidate.
 */
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCompressedHdr.h"

#include "Os/ZelAssert.h"
#include "Video/Vp9/Codec/Common/ZelVp9TokenTables.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecCompressedHdr.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecSyntax.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Adapt.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCost.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Encoder/ZelVp9EncCabac";
constexpr ZelInt32 kMinGain = 2560; // 5 bits
constexpr ZelUint32 kCoefMinBlocks = 20;
constexpr ZelUint32 kPivotStep = 4;

// Cost in 1/512 bit of a 0 whose probability is p/256; a 1 has the remaining 256 - p. p must be 1
// to 255, because 0 would make Cost1 index one past the table. At p = 252 a 0 costs 12 and a 1
// costs 3072.
inline ZelInt64 Cost0(ZelUint32 p) { return ZelVp9ProbCost[p]; }
inline ZelInt64 Cost1(ZelUint32 p) { return ZelVp9ProbCost[256 - p]; }
// The products are 64-bit because one symbol can cost 4096, so 2^20 of them would already overflow
// 32 bits.
inline ZelInt64 Branch(ZelUint32 c0, ZelUint32 c1, ZelUint32 p) { return ZelInt64(c0) * Cost0(p) + ZelInt64(c1) * Cost1(p); }

void Flag0(ZelVp9Cabac *x) { ZelVp9CabacPut_(x, 0, ZEL_VP9_DIFF_UPDATE_PROB); }

// N comes from the probability array and must equal the tree's number of inner nodes, since branch
// has one row per node. Probabilities go out in node order.
template <ZelSizeT N>
void TreeUpdates(const ZelInt8 *tree, const ZelUint32 *leafCounts, ZelUint8 (&probs)[N], ZelVp9Cabac *x, ZelBool noCount, bool mv)
{
    ZelUint32 branch[N][2] = {};
    ZelVp9TreeBranchCounts_(0, tree, leafCounts, branch);
    for (ZelSizeT i = 0; i < N; ++i) {
        if (mv) ZelVp9CondMvProbUpdate_(branch[i][0], branch[i][1], x, &probs[i], noCount);
        else ZelVp9CondProbDiffUpdate_(branch[i][0], branch[i][1], x, &probs[i], noCount);
    }
}

// Branch counts of the 11 coefficient nodes of one context, node 0's right side being the
// more-coefficients decisions that did not end the block.
void CoefBranches(const ZelVp9EncCounts *c, int t, int p, int r, int b, int k, ZelUint32 out[11][2])
{
    for (int i = 0; i < 11; ++i) out[i][0] = out[i][1] = 0;
    ZelVp9TreeBranchCounts_(0, ZelVp9CoefTokenTree, c->coefTokens[t][p][r][b][k], out);
    // A token that follows a zero token is coded without an end-of-block check, so the tree sum
    // would overstate this side. With 10 checks and 3 block ends the right side is 7. The
    // subtraction is unsigned and needs eobBranch to be at least the end count.
    out[0][1] = c->c.eobBranch[t][p][r][b][k] - out[0][0];
}

// One node's search: nodes 0 and 1 by their own counts, node 2 by the model.
ZelInt32 NodeSearch(const ZelUint32 br[11][2], int node, ZelUint8 old, ZelUint8 *best, ZelUint32 *delP)
{
    *best = ZelVp9EmpiricalProb_(br[node][0], br[node][1]);
    // best goes in as the starting point of the search and comes back as its result. Node 2's
    // probability also selects the probabilities of nodes 3 to 10, so its own two counts would not
    // show the whole effect of changing it.
    if (node == 2) return ZelVp9GetBestCoefProbWithStep_(br, kPivotStep, old, ZEL_VP9_DIFF_UPDATE_PROB, best, delP);
    return ZelVp9ProbDiffUpdateSavingsSearch_(br[node][0], br[node][1], old, ZEL_VP9_DIFF_UPDATE_PROB, best, delP);
}

void CoefUpdates(ZelUint32 tx, ZelVp9FrameContext *fc, const ZelVp9EncCounts *c, ZelVp9Cabac *x, ZelBool noCount)
{
    // A size with 20 blocks or fewer sends one 0 bit in place of all its per-probability flags.
    if (noCount || c->txTotals[tx] <= kCoefMinBlocks) {
        ZelVp9CabacPutBypass_(x, 0);
        return;
    }
    // Dry run: is the whole update worth its flags?
    ZelInt64 total = 0;
    ZelUint32 updated = 0;
    const ZelInt64 flagCost = Cost0(ZEL_VP9_DIFF_UPDATE_PROB);
    // Band 0 has three contexts and the others six, so a size holds 2 * 2 * (3 + 5 * 6) * 3 = 396
    // probabilities. Nothing is written and fc is untouched in this pass.
    for (int p = 0; p < 2; ++p)
        for (int r = 0; r < 2; ++r)
            for (int b = 0; b < 6; ++b)
                for (int k = 0; k < (b == 0 ? 3 : 6); ++k) {
                    ZelUint32 br[11][2];
                    CoefBranches(c, int(tx), p, r, b, k, br);
                    for (int n = 0; n < 3; ++n) {
                        const ZelUint8 old = fc->coef_probs[tx][p][r][b][k][n];
                        ZelUint8 best;
                        ZelUint32 delP;
                        const ZelInt32 s = NodeSearch(br, n, old, &best, &delP);
                        if (s > 0 && best != old) {
                            total += s;
                            ++updated;
                        }
                        // Each saving is already net of the extra price of a 1 flag over a 0 flag,
                        // so the price of a 0 is charged for every probability, updated or not.
                        // That is 396 * 12 = 4752, a little over 9 bits, which the updates must
                        // earn back.
                        total -= flagCost;
                    }
                }
    if (updated == 0 || total < 0) {
        ZelVp9CabacPutBypass_(x, 0);
        return;
    }
    ZelVp9CabacPutBypass_(x, 1);
    // The choices match the dry run because each search depends on the counts and on its own old
    // value alone; replacing one probability here cannot change a later decision.
    for (int p = 0; p < 2; ++p)
        for (int r = 0; r < 2; ++r)
            for (int b = 0; b < 6; ++b)
                for (int k = 0; k < (b == 0 ? 3 : 6); ++k) {
                    ZelUint32 br[11][2];
                    CoefBranches(c, int(tx), p, r, b, k, br);
                    for (int n = 0; n < 3; ++n) {
                        ZelUint8 &prob = fc->coef_probs[tx][p][r][b][k][n];
                        ZelUint8 best;
                        ZelUint32 delP = 0;
                        const ZelInt32 s = NodeSearch(br, n, prob, &best, &delP);
                        const bool u = s > 0 && best != prob;
                        // Flag first, then the delta, as the decoder needs the flag to know
                        // whether a delta follows.
                        ZelVp9CabacPut_(x, u ? 1u : 0u, ZEL_VP9_DIFF_UPDATE_PROB);
                        if (u) {
                            ZelVp9WriteDiffUpdateProb_(x, delP);
                            prob = best;
                        }
                    }
                }
}

} // namespace

extern "C" {

// Entries come in pairs, for a 0 and a 1 bit. A positive entry is the index of the next pair; zero
// or a negative one is a leaf holding the negated token. Token 2 is reached through indices 0, 2,
// 4, 6 and 8, giving bits 1 1 1 0 0.
const ZelInt8 ZelVp9CoefTokenTree[22] = {-11, 2, 0, 4, -1, 6, 8, 12, -2, 10, -3, -4, 14, 16, -5, -6, 18, 20, -7, -8, -9, -10};

// Indexed by delP. The lengths must agree with the branches of ZelVp9WriteDiffUpdateProb_, or the
// searches would weigh updates at a price that is not the one paid.
const ZelUint8 ZelVp9ProbUpdateBits[255] = {
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
    10, 10, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11,
    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11,
    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11,
    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11,
    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11,
    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11,
    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 0};

// Entry inv_map_table[i] - 1 holds i.
const ZelUint8 ZelVp9ProbMapTable[254] = {
    20, 21, 22, 23, 24, 25, 0, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 1,
    38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 2, 50, 51, 52, 53, 54, 55, 56,
    57, 58, 59, 60, 61, 3, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 4, 74,
    75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 5, 86, 87, 88, 89, 90, 91, 92, 93,
    94, 95, 96, 97, 6, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 7, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 8, 122, 123, 124, 125, 126, 127, 128, 129, 130,
    131, 132, 133, 9, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 10, 146, 147, 148,
    149, 150, 151, 152, 153, 154, 155, 156, 157, 11, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167,
    168, 169, 12, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 13, 182, 183, 184, 185,
    186, 187, 188, 189, 190, 191, 192, 193, 14, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204,
    205, 15, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 16, 218, 219, 220, 221, 222,
    223, 224, 225, 226, 227, 228, 229, 17, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241,
    18, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 19};

ZelUint8 ZelVp9EmpiricalProb_(ZelUint32 c0, ZelUint32 c1)
{
    const ZelUint64 den = ZelUint64(c0) + c1;
    if (den == 0) return 128;
    // Rounded to nearest, then held to 1..255 so that neither symbol becomes impossible to code.
    // Counts 3 and 1 give (768 + 2) / 4 = 192; counts 10 and 0 give 256, cut to 255. 64-bit
    // arithmetic keeps 256 * c0 from overflowing.
    const ZelUint64 p = (256 * ZelUint64(c0) + den / 2) / den;
    return ZelUint8(p < 1 ? 1 : (p > 255 ? 255 : p));
}

ZelUint32 ZelVp9TreeBranchCounts_(ZelUint32 nodeIndex, const ZelInt8 *tree, const ZelUint32 *leafCounts, ZelUint32 (*branch)[2])
{
    const ZelInt8 l = tree[nodeIndex], r = tree[nodeIndex + 1];
    // Zero counts as a leaf, which is unambiguous because the root at index 0 is never a child.
    // Each subtree's sum becomes one side of its parent's branch.
    const ZelUint32 left = l <= 0 ? leafCounts[-l] : ZelVp9TreeBranchCounts_(ZelUint32(l), tree, leafCounts, branch);
    const ZelUint32 right = r <= 0 ? leafCounts[-r] : ZelVp9TreeBranchCounts_(ZelUint32(r), tree, leafCounts, branch);
    branch[nodeIndex / 2][0] = left;
    branch[nodeIndex / 2][1] = right;
    return left + right;
}

// v and m must be in 1..255 and differ: equal values give r = 0 and an index of -1.
ZelUint32 ZelVp9ProbDelP_(ZelUint32 v, ZelUint32 m)
{
    ZelInt32 a, b;
    if (m <= 128) {
        a = ZelInt32(v) - 1;
        b = ZelInt32(m) - 1;
    } else {
        // Above the middle both values are mirrored, so b is at most 127 and the nearer end of the
        // range is always at 0.
        a = 255 - ZelInt32(v);
        b = 255 - ZelInt32(m);
    }
    // Distances on the two sides of m interleave, even upwards and odd downwards, until one side
    // runs out and a is used directly. For m = 128, v = 130 gives r = 4 and v = 127 gives r = 1.
    const ZelInt32 r = a > 2 * b ? a : (a >= b ? 2 * (a - b) : 2 * (b - a) - 1);
    return ZelVp9ProbMapTable[r - 1];
}

void ZelVp9WriteDiffUpdateProb_(ZelVp9Cabac *x, ZelUint32 delP)
{
    // 254 is the largest delta the last form can hold: v = 190 gives 65 + 62 = 127, which just
    // fills 7 bits.
    if (!(delP <= 254)) ZelAssertionFailed("delP <= 254", "ZelVp9WriteDiffUpdateProb_", kFile, __LINE__);
    if (delP < 16) {
        ZelVp9CabacPutBypass_(x, 0);
        ZelVp9CabacPutLiteral_(x, delP, 4);
    } else if (delP < 32) {
        ZelVp9CabacPutBypass_(x, 1);
        ZelVp9CabacPutBypass_(x, 0);
        ZelVp9CabacPutLiteral_(x, delP - 16, 4);
    } else if (delP < 64) {
        ZelVp9CabacPutLiteral_(x, 6, 3);
        ZelVp9CabacPutLiteral_(x, delP - 32, 5);
    } else {
        ZelVp9CabacPutLiteral_(x, 7, 3);
        const ZelUint32 v = delP - 64;
        if (v < 65) {
            ZelVp9CabacPutLiteral_(x, v, 7);
        } else {
            // A 7-bit value of 65 or more tells the reader that one more bit follows. For delP =
            // 200, v is 136, the literal is 65 + 35 = 100 and the extra bit is 1.
            ZelVp9CabacPutLiteral_(x, 65 + ((v - 65) >> 1), 7);
            ZelVp9CabacPutBypass_(x, (v - 65) & 1u);
        }
    }
}

ZelInt32 ZelVp9ProbDiffUpdateSavingsSearch_(ZelUint32 c0, ZelUint32 c1, ZelUint8 oldP, ZelUint8 updP, ZelUint8 *bestP, ZelUint32 *delP)
{
    const ZelInt64 oldCost = Branch(c0, c1, oldP);
    const ZelInt64 overhead = Cost1(updP) - Cost0(updP);
    const ZelUint8 start = *bestP;
    ZelInt64 best = 0;
    ZelUint8 bestProb = oldP;
    // The shortest delta takes 5 bits, so unless the old cost exceeds the flag overhead by more
    // than that, even a perfect new probability could not save anything.
    if (oldCost > overhead + kMinGain && start != oldP) {
        const ZelInt32 step = start > oldP ? -1 : 1;
        // The empirical probability is not always the best buy, because nearby values can have
        // much shorter deltas. With counts 30 and 30 and oldP = 200, p = 128 needs 11 bits and
        // loses 262, while p = 131 needs 5 bits and saves 2780.
        for (ZelInt32 p = start; p != oldP; p += step) {
            const ZelInt64 s = oldCost - Branch(c0, c1, ZelUint32(p)) - overhead - 512 * ZelInt64(ZelVp9ProbUpdateBits[ZelVp9ProbDelP_(ZelUint32(p), oldP)]);
            // A strict comparison keeps the candidate met first, the one nearer the start, when
            // savings tie.
            if (s > best) {
                best = s;
                bestProb = ZelUint8(p);
            }
        }
    }
    *bestP = bestProb;
    *delP = bestProb != oldP ? ZelVp9ProbDelP_(bestProb, oldP) : 0u;
    return ZelInt32(best > 0x7FFFFFFF ? 0x7FFFFFFF : best);
}

ZelInt32 ZelVp9GetBestCoefProbWithStep_(const ZelUint32 branch[11][2], ZelUint32 stepSize, ZelUint8 oldP, ZelUint8 updP,
                                        ZelUint8 *bestP, ZelUint32 *delP)
{
    if (!(stepSize > 0)) ZelAssertionFailed("stepSize > 0", "ZelVp9GetBestCoefProbWithStep_", kFile, __LINE__);
    // Prices nodes 2 to 10 together for one pivot, whose table row supplies the eight tail
    // probabilities. The pivot must be at least 1, as row pivot - 1 is read.
    const auto modelCost = [branch](ZelUint32 pivot) {
        ZelInt64 cost = Branch(branch[2][0], branch[2][1], pivot);
        const ZelUint8 *tail = ZelVp9Pareto8Full[pivot - 1];
        for (int i = 3; i < 11; ++i) cost += Branch(branch[i][0], branch[i][1], tail[i - 3]);
        return cost;
    };
    const ZelInt64 oldCost = modelCost(oldP);
    const ZelInt64 overhead = Cost1(updP) - Cost0(updP);
    const ZelInt32 start = *bestP;
    ZelInt64 best = 0;
    ZelUint8 bestProb = oldP;
    if (oldCost > overhead + kMinGain && start != oldP) {
        const ZelInt32 sign = start > oldP ? -1 : 1, step = sign * ZelInt32(stepSize);
        // Multiplying by sign lets one test serve both directions and ends the walk even when a
        // step jumps over oldP. From 100 towards 110 in steps of 4 it tries 100, 104 and 108. A
        // zero step would never end.
        for (ZelInt32 p = start; (p - ZelInt32(oldP)) * sign < 0; p += step) {
            if (p < 1 || p > 255) continue;
            const ZelInt64 s = oldCost - modelCost(ZelUint32(p)) - overhead - 512 * ZelInt64(ZelVp9ProbUpdateBits[ZelVp9ProbDelP_(ZelUint32(p), oldP)]);
            if (s > best) {
                best = s;
                bestProb = ZelUint8(p);
            }
        }
    }
    *bestP = bestProb;
    *delP = bestProb != oldP ? ZelVp9ProbDelP_(bestProb, oldP) : 0u;
    return ZelInt32(best > 0x7FFFFFFF ? 0x7FFFFFFF : best);
}

void ZelVp9CondProbDiffUpdate_(ZelUint32 c0, ZelUint32 c1, ZelVp9Cabac *x, ZelUint8 *prob, ZelBool noCountUpdate)
{
    ZelUint8 best = ZelVp9EmpiricalProb_(c0, c1);
    ZelUint32 delP = 0;
    // The search compares against the probability still in *prob, the one the decoder also holds,
    // so the delta is relative to a value both sides know.
    const ZelInt32 s = ZelVp9ProbDiffUpdateSavingsSearch_(c0, c1, *prob, ZEL_VP9_DIFF_UPDATE_PROB, &best, &delP);
    if (!noCountUpdate && s > 0) {
        ZelVp9CabacPut_(x, 1, ZEL_VP9_DIFF_UPDATE_PROB);
        ZelVp9WriteDiffUpdateProb_(x, delP);
        *prob = best;
    } else {
        Flag0(x);
    }
}

ZelBool ZelVp9MvProbUpdatePays_(ZelUint32 c0, ZelUint32 c1, ZelUint8 oldP, ZelUint8 updP, ZelUint8 newP)
{
    // 3584 is 7 * 512, the seven literal bits. A tie does not pay, and neither does a node without
    // counts.
    return Branch(c0, c1, oldP) + Cost0(updP) > Branch(c0, c1, newP) + Cost1(updP) + 3584;
}

void ZelVp9CondMvProbUpdate_(ZelUint32 c0, ZelUint32 c1, ZelVp9Cabac *x, ZelUint8 *prob, ZelBool noCountUpdate)
{
    // Forcing the low bit to 1 lets seven bits carry the value: 128 becomes 129, is sent as 64 and
    // is rebuilt as 64 * 2 + 1. The cost test uses this odd value, the one that will really be in
    // force.
    const ZelUint8 newP = ZelUint8(ZelVp9EmpiricalProb_(c0, c1) | 1u);
    if (!noCountUpdate && ZelVp9MvProbUpdatePays_(c0, c1, *prob, ZEL_VP9_DIFF_UPDATE_PROB, newP)) {
        ZelVp9CabacPut_(x, 1, ZEL_VP9_DIFF_UPDATE_PROB);
        ZelVp9CabacPutLiteral_(x, newP >> 1, 7);
        *prob = newP;
    } else {
        Flag0(x);
    }
}

ZelUint32 ZelVp9CompressedHdrBound_(const ZelVp9Hdr *hdr)
{
    // Every probability at most one flag (7 bits at worst) and an 11-bit delta (bypass bits, one
    // each); the update bits of the coefficient sizes, the transform mode and the finish.
    const ZelUint32 maxTx = hdr->tx_mode < 3 ? hdr->tx_mode : 3u;
    // 3 skip and 12 transform-size probabilities, plus for inter frames 21 + 8 + 4 + 10 + 36 + 48
    // + 3 + 44 + 18 + 4 = 196. An inter frame with all four sizes has 1795, which makes 32317 bits
    // and a bound of 4048 bytes. Any new probability written must be added here.
    const ZelUint32 probs = (maxTx + 1) * 396 + 3 + 12 + (hdr->frameIsIntra ? 0u : 196u);
    const ZelUint32 bits = probs * 18 + (maxTx + 1) + 3;
    return (bits + 7) / 8 + 8;
}

ZelInt32 ZelVp9HdrWriteCompressedHdr_(const ZelVp9Hdr *hdr, ZelVp9FrameContext *fc, const ZelVp9EncCounts *counts, ZelVp9Cabac *x,
                                      ZelBool noCountUpdate)
{
    const ZelVp9Counts &c = counts->c;
    // Checked before the first bit, so a failure leaves both the coder and fc unchanged.
    if (ZelVp9EncCabacRoomLeft(x) < ZelVp9CompressedHdrBound_(hdr) + ZEL_VP9_BITWRITER_SLACK) return ZEL_VP9_STATUS_DataBufferTooSmall;
    // A lossless frame carries no transform mode, since the decoder derives 4x4 from the same four
    // quantizer fields.
    const bool lossless = hdr->base_q_idx == 0 && hdr->delta_q_y_dc == 0 && hdr->delta_q_uv_dc == 0 && hdr->delta_q_uv_ac == 0;
    if (lossless) {
        if (hdr->tx_mode != ZEL_VP9_TX_MODE_ONLY_4x4)
            ZelAssertionFailed("x->tx_mode == ZEL_VP9_TX_MODE_ONLY_4x4", "ZelVp9HdrWriteCompressedHdr_", kFile, __LINE__);
    } else {
        const ZelUint32 m = hdr->tx_mode < 3 ? hdr->tx_mode : 3u;
        ZelVp9CabacPutLiteral_(x, m, 2);
        // The two-bit value 3 covers two modes, and this extra bit tells them apart.
        if (m == 3) ZelVp9CabacPutBypass_(x, hdr->tx_mode == ZEL_VP9_TX_MODE_SELECT ? 1u : 0u);
        // The 12 flags are 2 contexts times 1 + 2 + 3 nodes for the three larger block limits.
        // They must be present even though all are 0, or the decoder would take coefficient bits
        // for them.
        if (hdr->tx_mode == ZEL_VP9_TX_MODE_SELECT)
            for (int i = 0; i < 12; ++i) Flag0(x);
    }
    const ZelUint32 maxTx = hdr->tx_mode < 3 ? hdr->tx_mode : 3u;
    for (ZelUint32 tx = 0; tx <= maxTx; ++tx) CoefUpdates(tx, fc, counts, x, noCountUpdate);
    for (int i = 0; i < 3; ++i) ZelVp9CondProbDiffUpdate_(c.skip[i][0], c.skip[i][1], x, &fc->skip_prob[i], noCountUpdate);
    // Intra frames end here; what follows concerns symbols that only inter frames adapt.
    if (hdr->frameIsIntra) return ZEL_VP9_STATUS_Ok;
    for (int i = 0; i < 7; ++i) TreeUpdates(ZelVp9InterModeTree, c.interMode[i], fc->inter_mode_probs[i], x, noCountUpdate, false);
    if (hdr->interpolation_filter == ZEL_VP9_INTER_FILT_SWITCHABLE)
        for (int i = 0; i < 4; ++i)
            TreeUpdates(ZelVp9SwitchableInterpTree, c.interpFilter[i], fc->interp_filter_probs[i], x, noCountUpdate, false);
    for (int i = 0; i < 4; ++i) ZelVp9CondProbDiffUpdate_(c.isInter[i][0], c.isInter[i][1], x, &fc->is_inter_prob[i], noCountUpdate);
    // Without compound prediction the format has no reference-mode bits at this point, so none are
    // written. Were it allowed, the decoder would expect them and lose its place.
    if (hdr->compoundReferenceAllowed != ZEL_FALSE)
        ZelAssertionFailed("x->compoundReferenceAllowed == ZEL_FALSE", "ZelVp9HdrWriteCompressedHdr_", kFile, __LINE__);
    if (hdr->reference_mode != ZEL_VP9_SINGLE_REFERENCE)
        ZelAssertionFailed("x->reference_mode == ZEL_VP9_SINGLE_REFERENCE", "ZelVp9HdrWriteCompressedHdr_", kFile, __LINE__);
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 2; ++k)
            ZelVp9CondProbDiffUpdate_(c.singleRef[i][k][0], c.singleRef[i][k][1], x, &fc->single_ref_prob[i][k], noCountUpdate);
    for (int i = 0; i < 4; ++i) TreeUpdates(ZelVp9IntraModeTree, c.yMode[i], fc->y_mode_probs[i], x, noCountUpdate, false);
    for (int i = 0; i < 16; ++i) TreeUpdates(ZelVp9PartitionTree, c.partition[i], fc->partition_probs[i], x, noCountUpdate, false);
    TreeUpdates(ZelVp9MvJointTree, c.mvJoint, fc->mv_joint_probs, x, noCountUpdate, true);
    for (int i = 0; i < 2; ++i) {
        ZelVp9CondMvProbUpdate_(c.mvSign[i][0], c.mvSign[i][1], x, &fc->mv_sign_prob[i], noCountUpdate);
        TreeUpdates(ZelVp9MvClassTree, c.mvClass[i], fc->mv_class_probs[i], x, noCountUpdate, true);
        ZelVp9CondMvProbUpdate_(c.mvClass0[i][0], c.mvClass0[i][1], x, &fc->mv_class0_bit_prob[i], noCountUpdate);
        for (int b = 0; b < 10; ++b)
            ZelVp9CondMvProbUpdate_(c.mvBits[i][b][0], c.mvBits[i][b][1], x, &fc->mv_bits_prob[i][b], noCountUpdate);
    }
    // A second loop over the two components, because the format sends sign, class and integer bits
    // for both before the fraction probabilities of either. Merging the loops would break the
    // order.
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 2; ++k) TreeUpdates(ZelVp9MvFrTree, c.mvClass0Fr[i][k], fc->mv_class0_fr_probs[i][k], x, noCountUpdate, true);
        TreeUpdates(ZelVp9MvFrTree, c.mvFr[i], fc->mv_fr_probs[i], x, noCountUpdate, true);
    }
    // The decoder applies the same header test, so these flags must be absent when high precision
    // is off.
    if (hdr->allow_high_precision_mv)
        for (int i = 0; i < 2; ++i) {
            ZelVp9CondMvProbUpdate_(c.mvClass0Hp[i][0], c.mvClass0Hp[i][1], x, &fc->mv_class0_hp_prob[i], noCountUpdate);
            ZelVp9CondMvProbUpdate_(c.mvHp[i][0], c.mvHp[i][1], x, &fc->mv_hp_prob[i], noCountUpdate);
        }
    return ZEL_VP9_STATUS_Ok;
}

} // extern "C"
