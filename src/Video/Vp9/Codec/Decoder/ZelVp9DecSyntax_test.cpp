// Block syntax readers on symbol streams written by the test boolean encoder: vector components up
// to the largest class and the high-precision rule for large best vectors, coefficient tokens up
// to CAT6 with their signs, positions and counted contexts, partitions at the frame's edges,
// transform sizes by neighbour context, references by sign bias and segment feature, intra modes
// by their neighbours, a sub-8x8 block of a skipping segment refused, and every mode tree read as
// its branches giving what its table's path wrote.
#include "Video/Vp9/Codec/Decoder/ZelVp9DecSyntax.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "Os/ZelLog.h"
#include "Video/Vp9/Codec/Common/ZelVp9CabacInLine.h"
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Common/ZelVp9TokenTables.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecHdr.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVp9BoolEncoder.h"

namespace vp9_dec_syntax_test {
namespace {

using zeltest::BoolEncoder;

// Writes leaf of a pair tree: the path found by search, each branch with its pair's probability.
bool PutTree(BoolEncoder &enc, const ZelInt8 *tree, const ZelUint8 *probs, unsigned leaf, int i = 0)
{
    // The branches of the current descent, as bit and probability. A failed branch is popped
    // again, so on success it holds exactly the route from the start pair to the leaf, in coding
    // order.
    std::vector<std::pair<unsigned, unsigned>> path;
    // Depth-first search over the pairs. An entry of zero or less is a leaf holding its negated
    // number, a positive one is the index of the next pair. Pairs start at even indices, so at >>
    // 1 numbers them and picks the probability: the pair at 4 uses probs[2].
    std::function<bool(int)> find = [&](int at) {
        for (unsigned b = 0; b < 2; ++b) {
            const int next = tree[at + int(b)];
            path.push_back({b, probs[at >> 1]});
            // The comparison is <= 0 because leaf 0 is stored as plain 0. That leaves index 0
            // unusable as a link, which costs nothing since it is the root pair.
            if (next <= 0 ? unsigned(-next) == leaf : find(next)) return true;
            path.pop_back();
        }
        return false;
    };
    // A leaf the tree does not hold leaves the encoder untouched, since symbols go out only after
    // the whole path is known.
    if (!find(i)) return false;
    for (auto [bit, p] : path) enc.Put(bit, p);
    return true;
}

// A finished stream and a boolean decoder over it.
struct Stream {
    // bs is constructed over this vector's storage, so the buffer is kept in the same object and
    // declared ahead of the members built from it.
    std::vector<uint8_t> bytes;
    ZelBitstream bs{};
    ZelVp9DecCabac cabac{};
    // Finishes the encoder, so every symbol has to be written before a Stream is made from it.
    explicit Stream(BoolEncoder &enc) : Stream(enc.Finish()) {}
    // Taking the bytes by value lets a test open a second, independent decoder at the start of the
    // same data, to compare decoder states or to read it again another way.
    explicit Stream(std::vector<uint8_t> coded) : bytes(std::move(coded))
    {
        ZelBitstreamConstruct(&bs, bytes.data(), ZelUint(bytes.size()), 0);
        bs.size = ZelUint(bytes.size());
        // EXPECT, not ASSERT: the fatal form returns from the enclosing function with a void
        // expression, which does not compile in a constructor.
        EXPECT_TRUE(ZelVp9CabacInit_(&cabac, &bs, ZelUint32(bytes.size())));
    }
};

// A 2x2-unit grid of mode information for block readers, the block at unit (1, 1) with its
// above and left neighbours.
struct Grid {
    // b is filled with pointers to the other members, so a Grid has to stay where it was
    // constructed. Tests change hdr, mi or inter directly, and the reader sees the change through
    // b.
    ZelVp9Hdr hdr{};
    ZelVp9FrameContext fc = ZelVp9DefaultFrameContext;
    ZelVp9Counts counts{};
    // Row by row, two units a row: 1 lies above the block, 2 to its left and 3 is the block
    // itself. The entries are zeroed, so a test sets only the fields its contexts depend on.
    ZelVp9Mi mi[4]{};
    ZelVp9MiInter inter[4]{};
    ZelUint8 aboveSeg[8]{}, leftSeg[8]{};
    ZelVp9BlockCtx b{};

    Grid(bool above, bool left, ZelUint32 wLog2 = 3, ZelUint32 hLog2 = 3)
    {
        // Transform size and filter start out fixed by the frame header. A test that wants them
        // coded in the block switches to the select or the switchable mode before calling Read.
        hdr.tx_mode = ZEL_VP9_TX_MODE_ALLOW_32x32;
        hdr.maxTxSize = 3;
        hdr.interpolation_filter = ZEL_VP9_INTER_FILT_EIGHTTAP;
        b.hdr = &hdr;
        b.fc = &fc;
        b.counts = &counts;
        b.mi = &mi[3];
        b.miInter = &inter[3];
        b.miStride = 2;
        // A missing neighbour is a null pointer, although its entry in mi still exists. Values a
        // test stores there are then out of the reader's reach through b.
        b.above = above ? &mi[1] : nullptr;
        b.aboveInter = above ? &inter[1] : nullptr;
        b.left = left ? &mi[2] : nullptr;
        b.leftInter = left ? &inter[2] : nullptr;
        b.miCol = b.miRow = 1;
        b.miCols = b.miRows = 2;
        b.widthLog2 = wLog2;
        b.heightLog2 = hLog2;
        b.aboveSegPred = aboveSeg;
        b.leftSegPred = leftSeg;
        b.colLimit = b.rowLimit = 2;
        b.aAvailNum = above ? 1 : 0;
        b.lAvailNum = left ? 1 : 0;
    }
    // Finishes the encoder, opens a decoder on the result and hands the block context to the
    // reader. Until this call b.cabac is null.
    void Read(BoolEncoder &enc, const std::function<void(ZelVp9BlockCtx *)> &read)
    {
        stream = std::make_unique<Stream>(enc);
        b.cabac = &stream->cabac;
        read(&b);
    }
    // Kept after Read returns, so that a test can inspect the decoder's final state or open
    // another decoder over the same bytes.
    std::unique_ptr<Stream> stream;
};

class Vp9DecSyntax : public testing::Test {
protected:
    // Logging comes up first and the decoder's category after it. The refusal test further down
    // counts a logged message, so it depends on both.
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelVp9DecoderInitializeLogCategory_());
    }
    void TearDown() override { ZelLogUninitialize(); }
};

// Writes one component's difference the way the format codes it.
void PutMvComponent(BoolEncoder &enc, const ZelVp9FrameContext &fc, unsigned c, bool negative, unsigned cls, unsigned d,
                    unsigned fr, unsigned hp, bool useHp)
{
    // The order is sign, class, integer bits, fraction, high-precision bit. The magnitude is base
    // + 8 * d + 2 * fr + hp + 1, with base 0 for class 0 and 8 << cls otherwise. Class 2 with d 3,
    // fr 1 and hp 1 gives 32 + 24 + 2 + 1 + 1 = 60.
    enc.Put(negative, fc.mv_sign_prob[c]);
    PutTree(enc, ZelVp9MvClassTree, fc.mv_class_probs[c], cls);
    if (cls == 0) {
        enc.Put(d, fc.mv_class0_bit_prob[c]);
        // In class 0 the fraction's probabilities also depend on the integer bit just written, so
        // d has to go out first. The larger classes share one set for each component.
        PutTree(enc, ZelVp9MvFrTree, fc.mv_class0_fr_probs[c][d], fr);
        // Without useHp nothing is written, and the reader takes the bit as 1. A caller then has
        // to expect the magnitude that hp 1 would give, whatever it passes as hp.
        if (useHp) enc.Put(hp, fc.mv_class0_hp_prob[c]);
    } else {
        // One bit for each step of the class, lowest first, each with a probability of its own.
        // Class 10 has ten bits, so d reaches 1023 there.
        for (unsigned i = 0; i < cls; ++i) enc.Put((d >> i) & 1, fc.mv_bits_prob[c][i]);
        PutTree(enc, ZelVp9MvFrTree, fc.mv_fr_probs[c], fr);
        if (useHp) enc.Put(hp, fc.mv_hp_prob[c]);
    }
}

TEST_F(Vp9DecSyntax, VectorComponentsFromTheSmallestToTheLargestClass)
{
    // d is the integer part in units of 8 and fr the fraction in units of 2. The last two rows are
    // the ends of class 10: d 1023 with everything set gives 8192 + 8184 + 6 + 1 + 1 = 16384, d 0
    // with nothing set gives 8193.
    struct Case {
        bool negative;
        unsigned cls, d, fr, hp;
        ZelInt32 value;
    } cases[] = {
        {false, 0, 0, 0, 0, 1},        {true, 0, 1, 3, 1, -16},      {false, 1, 1, 2, 0, 16 + 8 + 4 + 1},
        {true, 2, 3, 1, 1, -(32 + 24 + 2 + 1 + 1)}, {false, 10, 1023, 3, 1, 16384}, {true, 10, 0, 0, 0, -(8192 + 1)},
    };
    const ZelVp9FrameContext &fc = ZelVp9DefaultFrameContext;
    for (const Case &k : cases) {
        // Component 0 is the vertical one, 1 the horizontal one. Each has its own probabilities
        // and counters, so every case runs on both.
        for (unsigned c = 0; c < 2; ++c) {
            BoolEncoder enc;
            PutMvComponent(enc, fc, c, k.negative, k.cls, k.d, k.fr, k.hp, true);
            Stream s(enc);
            // Fresh counters for each case, so that a count of exactly 1 shows the symbol was
            // counted once and under the right index.
            ZelVp9Counts counts{};
            EXPECT_EQ(ZelVp9ReadMvComponent_(&s.cabac, &fc, &counts, c, true), k.value) << "class " << k.cls;
            EXPECT_EQ(counts.mvClass[c][k.cls], 1u);
            EXPECT_EQ(counts.mvSign[c][k.negative], 1u);
            // Class 0 keeps its high-precision counts apart from the other classes, just as it has
            // a probability of its own for the bit.
            EXPECT_EQ(k.cls == 0 ? counts.mvClass0Hp[c][k.hp] : counts.mvHp[c][k.hp], 1u);
        }
    }
}

TEST_F(Vp9DecSyntax, HighPrecisionBitIsCodedOnlyBesideSmallBestVectors)
{
    // The bit is coded only if the frame allows it and both components of the best vector are
    // below 64 in magnitude. 63 and -63 still pass, while a single 64 or -64 drops the bit for
    // both components of the difference.
    struct Case {
        ZelVp9Mv best;
        bool allowHp;
        bool coded;
    } cases[] = {
        {{63, -63}, true, true}, {{64, 0}, true, false}, {{0, -64}, true, false}, {{0, 0}, false, false},
    };
    const ZelVp9FrameContext &fc = ZelVp9DefaultFrameContext;
    for (const Case &k : cases) {
        BoolEncoder enc;
        // Joint 3 says both components are nonzero. The vertical one then follows first, the
        // horizontal one second.
        PutTree(enc, ZelVp9MvJointTree, fc.mv_joint_probs, 3);
        PutMvComponent(enc, fc, 0, false, 1, 0, 1, 0, k.coded); // vertical: 16 + 2 + (coded ? 0 : 1) + 1
        PutMvComponent(enc, fc, 1, true, 0, 1, 2, 0, k.coded);  // horizontal: -(8 + 4 + (coded ? 0 : 1) + 1)
        enc.Put(1, 3);                                         // a symbol after the vector stays in step
        Stream s(enc);
        ZelVp9Counts counts{};
        ZelVp9Mv mv{};
        ZelVp9ReadMv_(&s.cabac, &fc, &counts, k.allowHp, &k.best, &mv);
        // The writer passes hp 0 in either case, so the results differ by one: the vertical
        // difference is 19 when the bit is coded and 20 when it is implied, the horizontal one -13
        // and -14.
        const int hp = k.coded ? 0 : 1;
        EXPECT_EQ(mv.y, k.best.y + 16 + 2 + hp + 1) << k.best.x << "," << k.best.y;
        EXPECT_EQ(mv.x, k.best.x - (8 + 4 + hp + 1));
        EXPECT_EQ(ZelVp9CabacGetBit_(&s.cabac, 3), 1u);
        // uncoded, the bit still counts as 1
        EXPECT_EQ(counts.mvHp[0][hp], 1u);
        EXPECT_EQ(counts.mvClass0Hp[1][hp], 1u);
        EXPECT_EQ(counts.mvJoint[3], 1u);
    }
}

// Coefficient probabilities that are the same in every band and context, so that the writer
// need not follow the contexts; the counts show which contexts the reader took.
ZelVp9FrameContext FlatCoefProbs(ZelUint8 more, ZelUint8 zero, ZelUint8 one)
{
    // Only the coefficient entries are overwritten; the rest of the context keeps its defaults.
    ZelVp9FrameContext fc = ZelVp9DefaultFrameContext;
    for (auto &a : fc.coef_probs)
        for (auto &b : a)
            for (auto &c : b)
                for (auto &band : c)
                    for (auto &ctx : band) {
                        // The first probability belongs to the end-of-block check, the second to
                        // zero or not, the third to one or more than one. The third also selects
                        // the row of probabilities for the larger tokens, so it must not be 0.
                        ctx[0] = more;
                        ctx[1] = zero;
                        ctx[2] = one;
                    }
    return fc;
}

// token: 0 ZERO, 1 ONE, 2..10 TWO..CAT6 with value; 11 end of block.
void PutToken(BoolEncoder &enc, const ZelVp9FrameContext &fc, unsigned token, unsigned extra, bool negative, bool afterZero)
{
    // Reading the first entry is enough only because FlatCoefProbs made them all equal. With other
    // tables the writer would have to follow band and context, as TokenWriter does.
    const ZelUint8 *p = fc.coef_probs[0][0][0][0][0];
    // After a zero token the format has no end-of-block check, so the caller has to say what came
    // before. It follows that a block cannot end directly behind a zero.
    if (!afterZero) enc.Put(token != 11, p[0]);
    if (token == 11) return;
    enc.Put(token != 0, p[1]);
    if (token == 0) return;
    enc.Put(token != 1, p[2]);
    if (token >= 2) {
        // The probabilities of the larger tokens are not stored in the context but looked up by
        // its third probability. That runs from 1, hence the - 1: a value of 60 takes row 59.
        PutTree(enc, ZelVp9TokenTreeAboveTwo, ZelVp9Pareto8Full[p[2] - 1], token);
        static const unsigned kBits[6] = {1, 2, 3, 4, 5, 14};
        // Tokens 5 to 10 are CAT1 to CAT6 and carry extra bits, highest first, with the category's
        // first probability for the highest bit. Token 7 has three: bit 2 uses entry 0, bit 0 uses
        // entry 2.
        if (token >= 5)
            for (unsigned i = kBits[token - 5]; i-- > 0;) enc.Put((extra >> i) & 1, ZelVp9CatProbs[token - 5][kBits[token - 5] - 1 - i]);
    }
    // Every nonzero token ends with its sign at even odds, and a ONE reaches this line too.
    enc.Put(negative, 128);
}

// Room for the largest transform, with rows 32 apart whatever the size read. The edge arrays hold
// one flag for each 4 samples, so 32 samples need 8.
struct TokenBlock {
    std::vector<ZelInt16> coef = std::vector<ZelInt16>(32 * 32, 0);
    std::vector<ZelUint8> cache = std::vector<ZelUint8>(32 * 32, 0);
    ZelUint8 above[8] = {}, left[8] = {};
    ZelVp9Counts counts{};
    ZelUint32 eob = 0;
    void Read(Stream &s, const ZelVp9FrameContext &fc, ZelUint32 txLog2, ZelUint32 intraMode = 0)
    {
        // Plane 0 and not inter are fixed here, which is why the random test calls the reader
        // itself. Despite its name the reader also takes 4x4 blocks, passed as txLog2 2.
        eob = ZelVp9ReadCoefTokenGreaterThan4_(coef.data(), 32, cache.data(), above, left, txLog2, 0, 0, intraMode, &fc, &counts,
                                               &s.cabac);
    }
    ZelInt16 At(ZelUint32 row, ZelUint32 col) const { return coef[row * 32 + col]; }
};

TEST_F(Vp9DecSyntax, TokenValuesUpToTheLargestCategory)
{
    // The value is the category's base plus extra, with bases 5, 7, 11, 19, 35 and 67. The rows
    // from token 5 to 9 use the top of each category, such as 11 + 7 = 18, and CAT6 is tried at
    // both ends, 67 and 67 + 16383 = 16450.
    struct Case {
        unsigned token, extra;
        ZelInt16 value;
    } cases[] = {
        {1, 0, 1},   {2, 0, 2},   {3, 0, 3},   {4, 0, 4},    {5, 1, 6},    {6, 3, 10},
        {7, 7, 18},  {8, 15, 34}, {9, 31, 66}, {10, 0, 67}, {10, 16383, 16450},
    };
    const ZelVp9FrameContext fc = FlatCoefProbs(200, 100, 60);
    for (const Case &k : cases) {
        for (bool negative : {false, true}) {
            BoolEncoder enc;
            PutToken(enc, fc, k.token, k.extra, negative, false);
            PutToken(enc, fc, 11, 0, false, false);
            Stream s(enc);
            TokenBlock t;
            t.Read(s, fc, 3);
            EXPECT_EQ(t.eob, 1u);
            // Negating a 16-bit value promotes it to int; the cast brings both arms back to the
            // type At returns.
            EXPECT_EQ(t.At(0, 0), negative ? ZelInt16(-k.value) : k.value) << "token " << k.token;
        }
    }
}

TEST_F(Vp9DecSyntax, TokensLandAtTheirScanPositionsWithCountedContexts)
{
    const ZelVp9FrameContext fc = FlatCoefProbs(180, 120, 90);
    // 4x4 default scan: positions 0 (0,0), 1 (1,0), 2 (0,1), 3 (1,1).
    BoolEncoder enc;
    PutToken(enc, fc, 0, 0, false, false); // (0,0) zero
    PutToken(enc, fc, 0, 0, false, true);  // (1,0) zero, no end-of-block check after a zero
    PutToken(enc, fc, 2, 0, true, true);   // (0,1) -2
    PutToken(enc, fc, 1, 0, false, false); // (1,1) 1
    PutToken(enc, fc, 11, 0, false, false);
    Stream s(enc);
    TokenBlock t;
    t.above[0] = 1; // one of the two neighbours has coefficients: first context 1
    t.Read(s, fc, 2);
    EXPECT_EQ(t.eob, 4u);
    EXPECT_EQ(t.At(0, 0), 0);
    EXPECT_EQ(t.At(1, 0), 0);
    EXPECT_EQ(t.At(0, 1), -2);
    EXPECT_EQ(t.At(1, 1), 1);
    // Indexed by band, context and token class: 0 zero, 1 one, 2 anything larger, 3 end of block.
    // eobBranch counts beside it how often the end-of-block check was read in each band and
    // context.
    const auto &c = t.counts.coef[0][0][0];
    const auto &e = t.counts.eobBranch[0][0][0];
    // position 0: band 0, context 1; then band 1 at positions 1 and 2 (contexts from zero tokens: 0),
    // position 3 band 2 after the TWO token (energy 2) and a zero: (1 + 0 + 2) >> 1 = 1.
    EXPECT_EQ(e[0][1], 1u);
    EXPECT_EQ(c[0][1][0], 1u);
    EXPECT_EQ(c[1][0][0], 1u);
    EXPECT_EQ(c[1][0][2], 1u);
    EXPECT_EQ(e[1][0], 0u) << "no end-of-block read after a zero";
    ZelUint32 totalEob = 0;
    for (auto &band : e)
        for (ZelUint32 v : band) totalEob += v;
    EXPECT_EQ(totalEob, 3u) << "at positions 0, 3 and 4";
    EXPECT_EQ(c[ZelVp9CoefBand4x4[4]][0][3], 1u) << "the end of block at position 4, whose neighbour holds a zero";
}

TEST_F(Vp9DecSyntax, FullBlockEndsWithoutAnEndOfBlockSymbol)
{
    const ZelVp9FrameContext fc = FlatCoefProbs(200, 100, 60);
    BoolEncoder enc;
    // Sixteen ones of alternating sign, each behind its own end-of-block check, fill a 4x4 block.
    // The writer adds no end symbol, as the reader must stop by itself at the last position.
    for (int i = 0; i < 16; ++i) PutToken(enc, fc, 1, 0, i & 1, false);
    enc.Put(1, 2); // not read as an end of block
    Stream s(enc);
    TokenBlock t;
    t.Read(s, fc, 2);
    EXPECT_EQ(t.eob, 16u);
    for (ZelUint32 r = 0; r < 4; ++r)
        for (ZelUint32 col = 0; col < 4; ++col) EXPECT_NE(t.At(r, col), 0);
    EXPECT_EQ(ZelVp9CabacGetBit_(&s.cabac, 2), 1u);
}

// A writer of the token process: the same scans, bands and neighbour contexts, in the writing
// direction, with the default probabilities (which differ by band and context).
struct TokenWriter {
    // Held by reference, so the context has to outlive the writer. Write needs the first context
    // from the caller, since that one comes from the neighbouring blocks and not from tokens.
    const ZelVp9FrameContext &fc;
    ZelUint32 txLog2, plane, isInter, mode;
    // inScan holds the coefficients in scan order, not by row and column. If eob lies between 0
    // and the block's size, the coefficient before it must be nonzero, because behind a zero no
    // end-of-block symbol is written and the reader would run on.
    void Write(BoolEncoder &enc, const std::vector<ZelInt32> &inScan, ZelUint32 eob, ZelUint32 ctx0) const
    {
        const ZelUint32 tx = txLog2 - 2, side = 1u << txLog2, maxEob = side * side;
        const ZelUint16 *scan, *nb;
        // The mode picks the scan through its transform type, except at 32x32, where type 0 is
        // passed. The reading side of the test has to make the same choice to find the positions
        // again.
        ZelVp9GetScanOrder_(tx, tx == 3 ? 0u : ZelVp9IntraModeTxType[mode], &scan, &nb);
        const ZelUint8 *bands = tx == 0 ? ZelVp9CoefBand4x4 : ZelVp9CoefBand8x8Plus;
        // Energies by raster position with rows side apart, matching how the neighbour table is
        // indexed. All entries start at 0 and are filled as the scan advances.
        std::vector<ZelUint8> cache(maxEob, 0);
        ZelUint32 ctx = ctx0;
        bool afterZero = false;
        for (ZelUint32 c = 0; c < maxEob; ++c) {
            const ZelUint8 *p = fc.coef_probs[tx][plane][isInter][bands[c]][ctx];
            // At c == eob this writes the closing 0 and the next line leaves. A full block never
            // gets there: the loop runs out first and no end symbol is written.
            if (!afterZero) enc.Put(c < eob, p[0]);
            if (c == eob) return;
            const ZelInt32 v = inScan[c], a = v < 0 ? -v : v;
            // A scan entry packs the row in its high byte and the column in its low byte. 0x0102
            // is row 1, column 2, so position 10 in an 8x8 block.
            const ZelUint32 pos = ZelUint32(scan[c] >> 8) * side + (scan[c] & 0xFF);
            enc.Put(a != 0, p[1]);
            afterZero = a == 0;
            unsigned energy = 0;
            if (a != 0) {
                enc.Put(a != 1, p[2]);
                energy = 1;
                if (a >= 2) {
                    static const int kBase[6] = {5, 7, 11, 19, 35, 67}, kBits[6] = {1, 2, 3, 4, 5, 14};
                    // The token's weight for later contexts, by token number: THREE and FOUR share
                    // 3, CAT1 and CAT2 share 4, everything above stays at 5.
                    static const unsigned kEnergy[11] = {0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 5};
                    unsigned token = a <= 4 ? unsigned(a) : 10;
                    // Finds the first category whose successor starts above a, and keeps 10, CAT6,
                    // if there is none. For a = 20 the bases 7, 11 and 19 fail and 35 succeeds, so
                    // the token is 8 with extra 20 - 19 = 1 in four bits.
                    for (unsigned k = 0; k < 5 && a > 4; ++k)
                        if (a < kBase[k + 1]) {
                            token = 5 + k;
                            break;
                        }
                    PutTree(enc, ZelVp9TokenTreeAboveTwo, ZelVp9Pareto8Full[p[2] - 1], token);
                    if (token >= 5) {
                        const int n = kBits[token - 5], extra = a - kBase[token - 5];
                        for (int i = 0; i < n; ++i) enc.Put((extra >> (n - 1 - i)) & 1, ZelVp9CatProbs[token - 5][i]);
                    }
                    energy = kEnergy[token];
                }
                enc.Put(v < 0, 128);
            }
            // Zeros are stored as well, and this has to precede the next context, whose neighbours
            // may include the position just written.
            cache[pos] = ZelUint8(energy);
            // Behind the last position the scan has no entry, so the lookup must stop one short.
            if (c + 1 < maxEob) {
                const ZelUint32 next = ZelUint32(scan[c + 1] >> 8) * side + (scan[c + 1] & 0xFF);
                // The rounded mean of the energies at the two neighbours listed for the next
                // position. Energies 2 and 0 give (1 + 2 + 0) >> 1 = 1, and 5 and 4 give 5.
                ctx = (1u + cache[nb[2 * next]] + cache[nb[2 * next + 1]]) >> 1;
            }
        }
    }
};

TEST_F(Vp9DecSyntax, RandomBlocksRoundTripThroughTheirContexts)
{
    // The fixed seed makes every run draw the same blocks, so the trial number in a failure
    // message identifies the block.
    std::mt19937 rng(21);
    const ZelVp9FrameContext &fc = ZelVp9DefaultFrameContext;
    for (int trial = 0; trial < 400; ++trial) {
        // The transform sizes take turns from 4x4 to 32x32, a hundred trials each. The draws stand
        // in a braced list, which is evaluated from left to right, so their order is fixed.
        const TokenWriter w{fc, 2 + ZelUint32(trial % 4), ZelUint32(rng() % 2), ZelUint32(rng() % 2), ZelUint32(rng() % 10)};
        const ZelUint32 side = 1u << w.txLog2, maxEob = side * side;
        // About a third of the blocks are full, to exercise the end without a symbol. The others
        // draw any length, the empty block included.
        const ZelUint32 eob = rng() % 3 == 0 ? maxEob : ZelUint32(rng() % (maxEob + 1));
        std::vector<ZelInt32> inScan(maxEob, 0);
        for (ZelUint32 c = 0; c < eob; ++c) {
            const unsigned kind = rng() % 8;
            // Three in eight are zeros and two in eight ones, the rest 2 to 41 or, one time in
            // eight, 67 to 16450, the whole range of CAT6.
            const ZelInt32 mag = kind < 3 ? 0 : kind < 5 ? 1 : kind < 7 ? ZelInt32(2 + rng() % 40) : ZelInt32(67 + rng() % 16384);
            inScan[c] = rng() % 2 ? -mag : mag;
        }
        // Keeps the writer's precondition: a block's last coded coefficient is nonzero. Without it
        // a drawn zero would leave the stream with no end marker.
        if (eob > 0 && inScan[eob - 1] == 0) inScan[eob - 1] = 3;
        TokenBlock t;
        t.above[0] = ZelUint8(trial & 1);
        // The last 4-sample unit of the left edge, entry 7 for 32x32 and entry 0 for 4x4. The
        // context has to take in the whole edge and not just its first unit.
        t.left[side / 4 - 1] = ZelUint8((trial >> 1) & 1);
        BoolEncoder enc;
        // The first context comes from the decoder's own helper, so writer and reader start alike.
        // The later ones are worked out independently by the writer.
        w.Write(enc, inScan, eob, ZelVp9GetToken0Ctx_(t.above, t.left, w.txLog2));
        Stream s(enc);
        t.eob = ZelVp9ReadCoefTokenGreaterThan4_(t.coef.data(), 32, t.cache.data(), t.above, t.left, w.txLog2, w.plane, w.isInter,
                                                 w.mode, &fc, &t.counts, &s.cabac);
        ASSERT_EQ(t.eob, eob) << "trial " << trial;
        const ZelUint16 *scan, *nb;
        ZelVp9GetScanOrder_(w.txLog2 - 2, w.txLog2 == 5 ? 0u : ZelVp9IntraModeTxType[w.mode], &scan, &nb);
        // Runs over the whole block and not just to eob, so that a stray value behind the end is
        // noticed too.
        for (ZelUint32 c = 0; c < maxEob; ++c)
            ASSERT_EQ(t.At(scan[c] >> 8, scan[c] & 0xFF), inScan[c]) << "trial " << trial << " position " << c;
        // Without counts, in blocks of the decoder's two coefficient strides (each transform size
        // has its own reader for them) and of another one (the general reader): the same
        // coefficients at the same rows and columns, nothing written outside them, the same token
        // cache and the same end of the read.
        for (const ZelUint32 stride : {32u, 64u, 40u}) {
            // Zero-filled and as wide as the stride, so that at strides 64 and 40 a write into the
            // columns from 32 on shows up in the comparison.
            std::vector<ZelInt16> coef(std::size_t(stride) * 32, 0);
            std::vector<ZelUint8> cache(32 * 32, 0);
            ZelUint8 above[8], left[8];
            // The copies are taken after the first read, so this relies on that read leaving the
            // edge flags as it found them. Changed flags could select another first context.
            std::memcpy(above, t.above, sizeof above);
            std::memcpy(left, t.left, sizeof left);
            Stream s2(s.bytes);
            const ZelUint32 eobPlain = ZelVp9ReadCoefTokenGreaterThan4_(coef.data(), stride, cache.data(), above, left, w.txLog2,
                                                                        w.plane, w.isInter, w.mode, &fc, nullptr, &s2.cabac);
            ASSERT_EQ(eobPlain, t.eob) << "trial " << trial << " stride " << stride;
            for (ZelUint32 r = 0; r < 32; ++r)
                for (ZelUint32 col = 0; col < stride; ++col)
                    ASSERT_EQ(coef[r * stride + col], col < 32 ? t.At(r, col) : 0)
                        << "trial " << trial << " stride " << stride << " at " << r << "," << col;
            ASSERT_EQ(cache, t.cache) << "trial " << trial << " stride " << stride;
            // Equal value, bits and range mean that both readers consumed the same symbols and the
            // decoder could go on identically from here.
            ASSERT_EQ(s2.cabac.value, s.cabac.value) << "trial " << trial << " stride " << stride;
            ASSERT_EQ(s2.cabac.bits, s.cabac.bits) << "trial " << trial << " stride " << stride;
            ASSERT_EQ(s2.cabac.range, s.cabac.range) << "trial " << trial << " stride " << stride;
        }
    }
}

TEST_F(Vp9DecSyntax, PartitionsInsideAndAtTheFrameEdges)
{
    // The context is 4 * (wLog2 - 3) + 2 * left + above, where a side counts 1 if its edge mark
    // shows a neighbour smaller than the block. A 32 wide block under mark 12 gives 8 + 0 + 1 = 9;
    // a 16 wide one with 14 on both sides gives 4 + 2 + 1 = 7.
    struct Case {
        bool hasRows, hasCols;
        ZelUint8 above, left;
        ZelUint32 wLog2;
        unsigned written; // the tree leaf, or the one bit
        ZelUint32 part, ctx;
    } cases[] = {
        {true, true, 0, 0, 6, ZEL_VP9_PART_VERT, ZEL_VP9_PART_VERT, 12},
        {true, true, 12, 0, 5, ZEL_VP9_PART_NONE, ZEL_VP9_PART_NONE, 8 + 0 + 1},
        {true, true, 0, 15, 3, ZEL_VP9_PART_SPLIT, ZEL_VP9_PART_SPLIT, 0 + 2},
        {false, true, 0, 0, 4, 0, ZEL_VP9_PART_HORZ, 4},
        {false, true, 0, 0, 4, 1, ZEL_VP9_PART_SPLIT, 4},
        {true, false, 14, 14, 4, 0, ZEL_VP9_PART_VERT, 4 + 3},
        {true, false, 0, 0, 4, 1, ZEL_VP9_PART_SPLIT, 4},
        {false, false, 0, 0, 6, 9, ZEL_VP9_PART_SPLIT, 12},
    };
    const ZelVp9FrameContext &fc = ZelVp9DefaultFrameContext;
    for (const Case &k : cases) {
        const ZelUint8 *p = fc.partition_probs[k.ctx];
        BoolEncoder enc;
        // Inside the frame the full tree is coded. With rows missing one bit chooses between HORZ
        // and SPLIT, with columns missing one between VERT and SPLIT. With both missing nothing is
        // written and SPLIT is implied, so the 9 in the last case goes unused.
        if (k.hasRows && k.hasCols) PutTree(enc, ZelVp9PartitionTree, p, k.written);
        else if (k.hasCols) enc.Put(k.written, p[1]);
        else if (k.hasRows) enc.Put(k.written, p[2]);
        Stream s(enc);
        ZelVp9Counts counts{};
        EXPECT_EQ(ZelVp9ReadPartition_(&s.cabac, &fc, &counts, k.above, k.left, k.wLog2, k.hasRows, k.hasCols), k.part)
            << "case ctx " << k.ctx;
        // The partition is counted in every case, even where it was implied and no symbol was
        // read.
        EXPECT_EQ(counts.partition[k.ctx][k.part], 1u);
    }
    // The marks a block leaves for later contexts: the wider the block, the fewer low bits stay
    // set, from 15 at 4 samples to 0 at 64.
    EXPECT_EQ(ZelVp9PartitionCtxAbove_(2), 15);
    EXPECT_EQ(ZelVp9PartitionCtxAbove_(3), 14);
    EXPECT_EQ(ZelVp9PartitionCtxAbove_(5), 8);
    EXPECT_EQ(ZelVp9PartitionCtxAbove_(6), 0);
}

TEST_F(Vp9DecSyntax, SelectedTransformSizeByNeighbourContext)
{
    // The context is 1 if the two neighbours' sizes add up to more than the block's largest. A
    // missing side copies the other one. In the 8x8 row 1 + 0 is not above 1, so it is 0; in the
    // 16 wide row the copied 2 + 2 is above 2, so it is 1.
    struct Case {
        ZelUint32 wLog2, hLog2;
        bool above, left;
        ZelUint8 aboveTx, leftTx, aboveSkip;
        ZelUint8 tx;
        ZelUint32 ctx;
    } cases[] = {
        {5, 5, false, false, 0, 0, 0, 3, 1}, // both missing count as the largest: 3 + 3 > 3
        {5, 5, true, true, 0, 1, 0, 2, 0},
        {5, 5, true, true, 0, 1, 1, 1, 1},   // a skipped neighbour counts as the largest
        {4, 5, true, false, 2, 0, 0, 0, 1},  // 16 wide: largest 16x16, the missing left takes the above's
        {3, 3, true, true, 1, 0, 0, 1, 0},
    };
    for (const Case &k : cases) {
        Grid g(k.above, k.left, k.wLog2, k.hLog2);
        g.hdr.tx_mode = ZEL_VP9_TX_MODE_SELECT;
        g.mi[1].tx_size = k.aboveTx;
        g.mi[1].skip = k.aboveSkip;
        g.mi[2].tx_size = k.leftTx;
        // The shorter side decides, as a transform must fit both ways: 16x32 gives 4 - 2 = 2, that
        // is 16x16. This also selects the probability table and the counter.
        const ZelUint32 largest = (k.wLog2 < k.hLog2 ? k.wLog2 : k.hLog2) - 2;
        const ZelUint8 *p = largest == 1 ? g.fc.tx_probs_8x8[k.ctx] : largest == 2 ? g.fc.tx_probs_16x16[k.ctx] : g.fc.tx_probs_32x32[k.ctx];
        BoolEncoder enc;
        // The size is coded as a run of ones ended by a zero, and the zero is left out at the
        // largest size. With 32x32 possible, size 2 is 1, 1, 0 and size 3 is 1, 1, 1.
        enc.Put(k.tx > 0, p[0]);
        if (k.tx > 0 && largest >= 2) {
            enc.Put(k.tx > 1, p[1]);
            if (k.tx > 1 && largest >= 3) enc.Put(k.tx > 2, p[2]);
        }
        // No transform size has this value, so a reader that was never run or returned nothing
        // useful cannot pass.
        ZelUint8 tx = 255;
        g.Read(enc, [&](ZelVp9BlockCtx *b) { tx = ZelVp9ReadTxSize_(b, true); });
        EXPECT_EQ(tx, k.tx);
        const ZelUint32 counted = largest == 1 ? g.counts.tx8x8[k.ctx][k.tx] : largest == 2 ? g.counts.tx16x16[k.ctx][k.tx] : g.counts.tx32x32[k.ctx][k.tx];
        EXPECT_EQ(counted, 1u);
    }
    // Without selection: the block's largest size bounded by the frame's.
    Grid g(true, true, 6, 6);
    g.hdr.tx_mode = ZEL_VP9_TX_MODE_ALLOW_16x16;
    g.hdr.maxTxSize = 2;
    BoolEncoder enc;
    ZelUint8 tx = 255;
    g.Read(enc, [&](ZelVp9BlockCtx *b) { tx = ZelVp9ReadTxSize_(b, true); });
    EXPECT_EQ(tx, 2);
}

TEST_F(Vp9DecSyntax, ReferenceFramesBySignBiasAndSegmentFeature)
{
    // Compound: the fixed reference goes to the entry its sign bias names.
    for (ZelUint8 altBias : {0, 1}) {
        Grid g(false, false);
        g.hdr.reference_mode = ZEL_VP9_COMPOUND_REFERENCE;
        g.hdr.ref_frame_sign_bias[ZEL_VP9_ALTREF_FRAME] = altBias;
        g.hdr.comp_fixed_ref = ZEL_VP9_ALTREF_FRAME;
        g.hdr.comp_var_ref[0] = ZEL_VP9_LAST_FRAME;
        g.hdr.comp_var_ref[1] = ZEL_VP9_GOLDEN_FRAME;
        BoolEncoder enc;
        // The bit picks between the two variable references, here the second one, GOLDEN. It lands
        // in the entry the fixed reference leaves free: with altBias 0 the pair is ALTREF, GOLDEN,
        // with altBias 1 GOLDEN, ALTREF.
        enc.Put(1, g.fc.comp_ref_prob[2]); // no neighbours: context 2
        g.Read(enc, ZelVp9ReadRefFrames_);
        EXPECT_EQ(g.inter[3].ref_frame[altBias], ZEL_VP9_ALTREF_FRAME);
        EXPECT_EQ(g.inter[3].ref_frame[!altBias], ZEL_VP9_GOLDEN_FRAME);
        EXPECT_EQ(g.counts.compRef[2][1], 1u);
    }
    // Single: LAST, GOLDEN, ALTREF; both neighbours LAST give the first context 4.
    struct Single {
        unsigned bit1, bit2;
        ZelInt8 ref;
    } singles[] = {{0, 0, ZEL_VP9_LAST_FRAME}, {1, 0, ZEL_VP9_GOLDEN_FRAME}, {1, 1, ZEL_VP9_ALTREF_FRAME}};
    for (const Single &k : singles) {
        Grid g(true, true);
        g.inter[1].ref_frame[0] = g.inter[2].ref_frame[0] = ZEL_VP9_LAST_FRAME;
        // The neighbours get an inter mode along with their reference, so that they are consistent
        // inter blocks for the context derivation.
        g.mi[1].y_modes[0] = g.mi[2].y_modes[0] = ZEL_VP9_ZEROMV;
        BoolEncoder enc;
        enc.Put(k.bit1, g.fc.single_ref_prob[4][0]);
        // The second bit separates GOLDEN from ALTREF and exists only after a 1. For LAST the
        // stream ends after the first bit.
        if (k.bit1) enc.Put(k.bit2, g.fc.single_ref_prob[3][1]); // both LAST: second context 3
        g.Read(enc, ZelVp9ReadRefFrames_);
        EXPECT_EQ(g.inter[3].ref_frame[0], k.ref);
        EXPECT_EQ(g.inter[3].ref_frame[1], ZEL_VP9_NONE);
        EXPECT_EQ(g.counts.singleRef[4][0][k.bit1], 1u);
        if (k.bit1) {
            EXPECT_EQ(g.counts.singleRef[3][1][k.bit2], 1u);
        }
    }
    // The segment's reference feature reads nothing.
    Grid g(false, false);
    g.hdr.segmentation_enabled = 1;
    // The feature is looked up by the block's segment, so the identifier has to be in place before
    // the references are read.
    g.mi[3].segment_id = 5;
    g.hdr.feature_enabled[5][ZEL_VP9_SEG_LVL_REF_FRAME] = 1;
    g.hdr.feature_value[5][ZEL_VP9_SEG_LVL_REF_FRAME] = ZEL_VP9_GOLDEN_FRAME;
    BoolEncoder enc;
    g.Read(enc, ZelVp9ReadRefFrames_);
    EXPECT_EQ(g.inter[3].ref_frame[0], ZEL_VP9_GOLDEN_FRAME);
    // A decoder just opened over the same bytes gives the state before any symbol. Matching it in
    // all three fields shows the reader consumed nothing.
    const Stream fresh(g.stream->bytes);
    EXPECT_EQ(g.stream->cabac.value, fresh.cabac.value) << "nothing read";
    EXPECT_EQ(g.stream->cabac.bits, fresh.cabac.bits) << "nothing read";
    EXPECT_EQ(g.stream->cabac.range, fresh.cabac.range) << "nothing read";
}

TEST_F(Vp9DecSyntax, IntraFrameModesTakeTheirNeighboursAsContext)
{
    // The above block is V_PRED, the left one is missing (DC_PRED): the luma mode is read with
    // the key-frame probabilities of [V][DC], the chroma mode with those of the luma mode.
    Grid g(true, false, 4, 4);
    for (ZelUint8 &m : g.mi[1].y_modes) m = ZEL_VP9_V_PRED;
    BoolEncoder enc;
    PutTree(enc, ZelVp9IntraModeTree, ZelVp9KfYModeProbs[ZEL_VP9_V_PRED][ZEL_VP9_DC_PRED], ZEL_VP9_D63_PRED);
    PutTree(enc, ZelVp9IntraModeTree, ZelVp9KfUvModeProbs[ZEL_VP9_D63_PRED], ZEL_VP9_H_PRED);
    g.Read(enc, ZelVp9ReadIntraModes_);
    // The one mode of a whole block is stored in all four quarters, so that a later neighbour can
    // take its context from whichever quarter it touches.
    for (ZelUint8 m : g.mi[3].y_modes) EXPECT_EQ(m, ZEL_VP9_D63_PRED);
    EXPECT_EQ(g.mi[3].uv_mode, ZEL_VP9_H_PRED);

    // 4x4 sub-blocks: each one's context is the sub-block above and left of it.
    Grid s(true, true, 2, 2);
    // Quarters are numbered row by row. The above block gets modes 1 to 4 and the left one 5 to 8,
    // all different, so that a context taken from the wrong quarter selects other probabilities.
    for (int q = 0; q < 4; ++q) {
        s.mi[1].y_modes[q] = ZelUint8(q + 1); // the above block's lower row: quarters 2, 3
        s.mi[2].y_modes[q] = ZelUint8(q + 5); // the left block's right column: quarters 1, 3
    }
    const ZelUint8 want[4] = {ZEL_VP9_TM_PRED, ZEL_VP9_D45_PRED, ZEL_VP9_D207_PRED, ZEL_VP9_V_PRED};
    BoolEncoder e2;
    // Quarter 0 looks up at the above block's quarter 2, mode 3, and left at the left block's
    // quarter 1, mode 6. Quarter 1 takes 4 and the mode just read, quarter 2 that mode and 8,
    // quarter 3 only modes of its own block.
    PutTree(e2, ZelVp9IntraModeTree, ZelVp9KfYModeProbs[3][6], want[0]);
    PutTree(e2, ZelVp9IntraModeTree, ZelVp9KfYModeProbs[4][want[0]], want[1]);
    PutTree(e2, ZelVp9IntraModeTree, ZelVp9KfYModeProbs[want[0]][8], want[2]);
    PutTree(e2, ZelVp9IntraModeTree, ZelVp9KfYModeProbs[want[1]][want[2]], want[3]);
    // The single chroma mode depends on the last quarter's luma mode, so it can only be read after
    // all four.
    PutTree(e2, ZelVp9IntraModeTree, ZelVp9KfUvModeProbs[want[3]], ZEL_VP9_DC_PRED);
    s.Read(e2, ZelVp9ReadIntraSubModes_);
    for (int q = 0; q < 4; ++q) EXPECT_EQ(s.mi[3].y_modes[q], want[q]) << q;
}

TEST_F(Vp9DecSyntax, SubBlocksOfASkippingSegmentAreRefused)
{
    // Has to exist before the read, as it collects the message counted at the end.
    ZelLogCapture log;
    Grid g(false, false, 2, 3);
    g.hdr.segmentation_enabled = 1;
    // The grid's mode information is zeroed, so the block belongs to segment 0 without setting it.
    g.hdr.feature_enabled[0][ZEL_VP9_SEG_LVL_SKIP] = 1;
    BoolEncoder enc;
    // Supplies the reference as LAST, with context 2 for missing neighbours. No mode symbols
    // follow, since the block is to be refused.
    enc.Put(0, g.fc.single_ref_prob[2][0]);
    // Starts at 0, the value the header test below expects on success, so the error code can only
    // come from the reader.
    ZelInt32 status = 0;
    g.Read(enc, [&](ZelVp9BlockCtx *b) { status = ZelVp9ReadInterSubModes_(b); });
    EXPECT_EQ(status, ZEL_VP9_STATUS_InvalidBitstream);
    // Compares the literal text, so rewording the decoder's message means changing it here as
    // well.
    EXPECT_EQ(log.Count("Error in the bitstream: cannot skip if the block is < 8x8"), 1u);
}

TEST_F(Vp9DecSyntax, InterFrameBlockHeaderWithSegmentPrediction)
{
    // Temporal segment prediction: the flag read with the neighbours' context, the predicted
    // identifier the smallest of the previous map over the block, and the flags set over it.
    Grid g(true, true, 4, 4);
    // Moves the block to the frame's corner, where its 16x16 samples cover all four units of the
    // previous map. The neighbour pointers from the constructor stay set, so the contexts still
    // see two neighbours.
    g.b.miCol = g.b.miRow = 0;
    g.b.miCols = g.b.miRows = 2;
    // Two units a row. The smallest is 4, deliberately not the first entry, so that taking only
    // the block's corner would give 6 and fail.
    const ZelUint8 prev[4] = {6, 4, 5, 7};
    g.b.prevSegmentIds = prev;
    g.b.prevSegmentIdStride = 2;
    g.b.prevSegmentIdMiCols = g.b.prevSegmentIdMiRows = 2;
    g.hdr.segmentation_enabled = g.hdr.segmentation_update_map = g.hdr.segmentation_temporal_update = 1;
    g.hdr.segmentation_pred_prob[0] = 30;
    g.hdr.segmentation_pred_prob[1] = 140;
    // The context is the sum of the above and left flags, 1 + 0, which selects the second
    // probability, 140.
    g.aboveSeg[0] = 1;
    BoolEncoder enc;
    // With the prediction flag set no segment identifier is coded, so the skip flag follows at
    // once. The transform size is not coded either, because the grid's frame mode is not the
    // selecting one.
    enc.Put(1, 140);                         // predicted, context 1
    enc.Put(0, g.fc.skip_prob[0]);           // not skipped
    enc.Put(1, g.fc.is_inter_prob[0]);       // both neighbours inter (zeroed as inter units below)
    for (ZelUint8 &m : g.mi[1].y_modes) m = ZEL_VP9_ZEROMV;
    for (ZelUint8 &m : g.mi[2].y_modes) m = ZEL_VP9_ZEROMV;
    g.inter[1].ref_frame[0] = g.inter[2].ref_frame[0] = ZEL_VP9_LAST_FRAME;
    ZelBool isInter = false;
    ZelInt32 status = -1;
    g.Read(enc, [&](ZelVp9BlockCtx *b) { status = ZelVp9ReadPreInterFrameMode_(b, &isInter); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g.mi[3].segment_id, 4);
    EXPECT_TRUE(isInter);
    // The 16x16 block spans two units each way, so two flags above and two to the left must now be
    // 1.
    EXPECT_EQ(g.aboveSeg[0] + g.aboveSeg[1] + g.leftSeg[0] + g.leftSeg[1], 4);
    EXPECT_EQ(g.counts.isInter[0][1], 1u);
    EXPECT_EQ(g.mi[3].tx_size, 2) << "16x16 block, frame up to 32x32";
}

TEST_F(Vp9DecSyntax, NewVectorOfAnInterBlockWithoutCandidates)
{
    // No neighbour and no previous frame: every candidate is zero and the mode context 2 (both
    // predicted); the
    // switchable filter's context is 3 with both neighbours missing.
    Grid g(false, false, 4, 3);
    g.b.aAvailNum = g.b.lAvailNum = 0;
    g.hdr.interpolation_filter = ZEL_VP9_INTER_FILT_SWITCHABLE;
    g.hdr.allow_high_precision_mv = 1;
    BoolEncoder enc;
    enc.Put(0, g.fc.single_ref_prob[2][0]); // LAST
    // Leaf 3 of the mode tree is NEWMV. Filter and vector follow in this order, and writing them
    // in another one would put every later symbol out of step.
    PutTree(enc, ZelVp9InterModeTree, g.fc.inter_mode_probs[2], 3);
    PutTree(enc, ZelVp9SwitchableInterpTree, g.fc.interp_filter_probs[3], 2); // sharp
    PutTree(enc, ZelVp9MvJointTree, g.fc.mv_joint_probs, 1);                   // horizontal only
    // The high-precision bit is present because the frame allows it and the best vector is zero.
    // The magnitude is 0 + 4 + 1 + 1 = 6, and with a zero prediction the difference is the vector
    // itself.
    PutMvComponent(enc, g.fc, 1, true, 0, 0, 2, 1, true);                      // -(4 + 1 + 1)
    g.Read(enc, ZelVp9ReadInterMode_);
    for (ZelUint8 m : g.mi[3].y_modes) EXPECT_EQ(m, ZEL_VP9_NEWMV);
    EXPECT_EQ(g.mi[3].interp_filter, ZEL_VP9_INTER_FILT_EIGHTTAP_SHARP);
    EXPECT_EQ(g.inter[3].ref_frame[0], ZEL_VP9_LAST_FRAME);
    // A block with one vector still fills every entry, so a reader of any sub-block finds it.
    for (const auto &q : g.inter[3].mv) {
        EXPECT_EQ(q[0].x, -6);
        EXPECT_EQ(q[0].y, 0);
    }
    EXPECT_EQ(g.counts.interMode[2][3], 1u);
    EXPECT_EQ(g.counts.interpFilter[3][2], 1u);
}

// Each tree read as its branches gives the leaf that was written down its table's path, for every
// leaf under random probabilities, and leaves the decoder where the table walk leaves it.
TEST_F(Vp9DecSyntax, BranchReadersReadWhatTheTreeTablesWrite)
{
    using Reader = ZelUint32 (*)(ZelVp9DecCabac *, const ZelUint8 *);
    struct Case {
        const char *name;
        const ZelInt8 *tree;
        unsigned leaves, probs;
        Reader read;
    };
    // A tree with n leaves has n - 1 branches and as many probabilities. Partition, vector joint
    // and fraction share one reader, which works only while their tables keep the same chain
    // shape.
    const Case cases[] = {
        {"segment", ZelVp9SegmentTree, 8, 7, [](ZelVp9DecCabac *c, const ZelUint8 *p) { return ZelVp9ReadSegmentTreeInline(c, p); }},
        {"intra mode", ZelVp9IntraModeTree, 10, 9, [](ZelVp9DecCabac *c, const ZelUint8 *p) { return ZelVp9ReadIntraModeTreeInline(c, p); }},
        {"partition", ZelVp9PartitionTree, 4, 3, [](ZelVp9DecCabac *c, const ZelUint8 *p) { return ZelVp9ReadChainOf4Inline(c, p); }},
        {"mv joint", ZelVp9MvJointTree, 4, 3, [](ZelVp9DecCabac *c, const ZelUint8 *p) { return ZelVp9ReadChainOf4Inline(c, p); }},
        {"mv fraction", ZelVp9MvFrTree, 4, 3, [](ZelVp9DecCabac *c, const ZelUint8 *p) { return ZelVp9ReadChainOf4Inline(c, p); }},
        {"inter mode", ZelVp9InterModeTree, 4, 3, [](ZelVp9DecCabac *c, const ZelUint8 *p) { return ZelVp9ReadInterModeTreeInline(c, p); }},
        {"filter", ZelVp9SwitchableInterpTree, 3, 2, [](ZelVp9DecCabac *c, const ZelUint8 *p) { return ZelVp9ReadInterpTreeInline(c, p); }},
        {"mv class", ZelVp9MvClassTree, 11, 10, [](ZelVp9DecCabac *c, const ZelUint8 *p) { return ZelVp9ReadMvClassTreeInline(c, p); }},
    };
    std::mt19937 rng(215);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        for (int round = 0; round < 40; ++round) {
            std::vector<std::vector<ZelUint8>> probs;
            std::vector<unsigned> leaves;
            BoolEncoder enc;
            for (int i = 0; i < 200; ++i) {
                std::vector<ZelUint8> p(k.probs);
                // Probabilities run from 1 to 255; 0 is not a valid one. Each symbol gets a new
                // set, so a branch using the wrong entry soon decodes something else.
                for (ZelUint8 &v : p) v = ZelUint8(1 + rng() % 255);
                // Every leaf in turn first, then random ones.
                const unsigned leaf = i < int(k.leaves) ? unsigned(i) : unsigned(rng() % k.leaves);
                ASSERT_TRUE(PutTree(enc, k.tree, p.data(), leaf));
                probs.push_back(p);
                leaves.push_back(leaf);
            }
            // Finish is called once and the second decoder copies the first one's bytes. This
            // relies on the declarators being initialised from left to right.
            Stream branches(enc.Finish()), walk(branches.bytes);
            for (std::size_t i = 0; i < leaves.size(); ++i) {
                ASSERT_EQ(k.read(&branches.cabac, probs[i].data()), leaves[i]) << "symbol " << i;
                ASSERT_EQ(ZelVp9CabacGetTree_(&walk.cabac, k.tree, probs[i].data()), leaves[i]) << "symbol " << i;
                // The state is compared after every symbol and not just at the end, so a failure
                // points at the first symbol where the two readers part, even if both still
                // returned the right leaf.
                ASSERT_EQ(branches.cabac.value, walk.cabac.value);
                ASSERT_EQ(branches.cabac.range, walk.cabac.range);
                ASSERT_EQ(branches.cabac.bits, walk.cabac.bits);
            }
        }
    }
}

} // namespace
} // namespace vp9_dec_syntax_test
