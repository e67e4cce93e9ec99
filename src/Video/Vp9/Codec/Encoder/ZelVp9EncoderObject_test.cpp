// The encoder object: configurations refused with their statuses and texts and nothing held; the
// spatial layers halved from the top with their sizes in every unit, the hierarchical layer of a
// single-layer encoder, odd sizes, tile columns and worker bands following maxThreads; every refused allocation of a construction leaving nothing behind; the
// key-frame luma mode costs against the tree walked by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "Os/ZelMemory.h"
#include "Video/CodecCommon/ZelVideoConfigRecords.h"
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecSyntax.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCost.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace vp9_encoder_object_test {
namespace {

// The defaults describe one spatial layer of 1280x720 on one thread, which constructs without
// error. A test changes only the members its case is about.
struct Settings {
    ZelVideoOperatingModeLevel scalability = ZelVideoOperatingModeLevelLow; // one spatial layer
    ZelInt width = 1280, height = 720;
    ZelInt maxThreads = 1;
    ZelUint temporalMode = 3;
    int dependencyLayers = -1; // as the operating mode gives
    bool twoQualityLayers = false;
    bool fastIntraMode = true; // hierarchical motion with one spatial layer
};

// Builds an encoder configuration from Settings and owns it for the length of a scope. ok_ records
// whether cfg_ was constructed, so the destructor releases nothing that was never built. Copying
// is deleted because two objects would destruct the same configuration.
class Config {
public:
    explicit Config(const Settings &s)
    {
        ZelVideoOperatingMode mode;
        ok_ = ZelVideoOperatingModeConstruct(&mode, ZelVideoOperatingModeLevelMed, ZelVideoOperatingModeLevelMed, s.scalability,
                                             ZelVideoOperatingModeLevelMed, ZelAllocatorGetDefault()) != nullptr;
        ok_ = ok_ && ZelVp9EncoderConfigConstructFromOperatingMode_(&cfg_, &mode, ZelAllocatorGetDefault()) != nullptr;
        if (ok_) ZelVideoOperatingModeDestruct(&mode);
        if (!ok_) return;
        EXPECT_EQ(ZelVp9EncoderConfigSetResolution(&cfg_, s.width, s.height), ZEL_VP9_STATUS_Ok);
        EXPECT_NE(ZelVp9EncoderConfigSetMaxThreads(&cfg_, s.maxThreads), nullptr);
        EXPECT_NE(ZelVp9EncoderConfigSetTemporalMode(&cfg_, ZelVideoTemporalMode(s.temporalMode)), nullptr);
        if (s.dependencyLayers >= 0) EXPECT_NE(ZelVp9EncoderConfigSetNumDependencyLayers(&cfg_, ZelUint16(s.dependencyLayers)), nullptr);
        // The remaining settings are written straight into the first dependency layer's record
        // instead of through a setter, and only that layer is changed.
        auto *x = ZEL_WRITE(ZelVp9EncoderConfig, &cfg_);
        auto *dl = ZEL_WRITE(ZelVp9EncoderDependencyLayerConfig, &x->dependencyLayerConfigs.begin[0]);
        dl->fastIntraMode = s.fastIntraMode;
        if (s.twoQualityLayers) {
            auto *basic = ZEL_WRITE(ZelVideoEncoderDependencyLayerConfig, &dl->basicDLyrCfg);
            basic->numQualityLayers = 2;
        }
    }
    ~Config()
    {
        if (ok_) ZelVp9EncoderConfigDestruct(&cfg_);
    }
    Config(const Config &) = delete;
    Config &operator=(const Config &) = delete;
    const ZelVp9EncoderConfig *get() const { return &cfg_; }
    bool ok() const { return ok_; }

private:
    ZelVp9EncoderConfig cfg_;
    bool ok_ = false;
};

// Keeps the module up around each test body. Configurations and encoders are locals of the body,
// so they are gone before TearDown takes the module down.
class ZelVp9EncoderObject : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelVp9EncoderInitialize()); }
    void TearDown() override { ZelVp9EncoderUninitialize(); }
};

// Each case spoils one aspect of a configuration and expects construction to return null with a
// given status, exact error texts and no block left in the ledger.
TEST_F(ZelVp9EncoderObject, RefusedConfigurationsHoldNothing)
{
    struct Case {
        const char *name;
        Settings settings;
        ZelInt32 status;
        std::vector<std::string> texts;
    };
    Settings mode4, layers4, quality2, threads17, threads0, tiny3, narrow1;
    tiny3.scalability = ZelVideoOperatingModeLevelHigh; // the lowest of three layers would be 0x0
    tiny3.width = tiny3.height = 2;
    narrow1.width = 1; // the hierarchical search's half-size picture would be 0 wide
    narrow1.height = 64;
    mode4.temporalMode = 4;
    layers4.dependencyLayers = 4;
    quality2.twoQualityLayers = true;
    // 17 and 0 lie just outside the accepted range; 1 and 16 are both constructed successfully in
    // the layer test.
    threads17.maxThreads = 17;
    threads0.maxThreads = 0;
    // Texts are compared whole and in order. A thread count out of range logs two lines, the cause
    // and then the step that failed, and ends in the memory allocation status instead of one of
    // its own.
    const Case cases[] = {
        {"temporal mode 4", mode4, ZEL_VP9_STATUS_UnsupportedTemporalMode, {"Invalid temporal structure mode."}},
        {"four spatial layers", layers4, ZEL_VP9_STATUS_InvalidLayer, {"Encoder config has invalid number of S layers."}},
        {"two quality layers", quality2, ZEL_VP9_STATUS_InvalidQualityLayer, {"Encoder confign has invalid number of Q layers."}},
        {"17 threads", threads17, ZEL_VP9_STATUS_MemoryAllocation,
         {"Num threads value not valid: 17, max supported 16", "Encoder failed to allocate/construct thread data."}},
        {"three layers of 2x2", tiny3, ZEL_VP9_STATUS_InvalidResolution, {"Encoder config resolution 2x2 is too small for 3 S layers."}},
        {"one layer 1 wide", narrow1, ZEL_VP9_STATUS_InvalidResolution, {"Encoder config resolution 1x64 is too small for 1 S layers."}},
        {"no thread", threads0, ZEL_VP9_STATUS_MemoryAllocation,
         {"Num threads value not valid: 0, max supported 16", "Encoder failed to allocate/construct thread data."}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Config cfg(k.settings);
        ASSERT_TRUE(cfg.ok());
        // The configuration lives on the default allocator, so the ledger counts only what the
        // encoder takes.
        ZelLedgerAllocator ledger;
        ZelLogCapture log("error@ZelVp9EncoderSettings");
        ZelVp9Encoder e;
        EXPECT_EQ(ZelVp9EncoderConstruct(&e, cfg.get(), ledger), nullptr);
        // The encoder is an uninitialized local, so construction has to write status and
        // configured even when it fails; callers read the reason from there.
        EXPECT_EQ(e.status, k.status);
        EXPECT_FALSE(e.configured);
        EXPECT_EQ(ledger.outstanding(), 0u);
        // Fatal on a mismatch, because the loop below indexes the records by the expected count.
        ASSERT_EQ(log.records.size(), k.texts.size());
        for (std::size_t i = 0; i < k.texts.size(); ++i) {
            EXPECT_EQ(log.records[i].message, k.texts[i]);
            EXPECT_EQ(log.records[i].level, ZEL_LOGLEVEL_ERROR);
        }
    }
    // With a null encoder there is nowhere to store a status, so the log line is the only report.
    // The configuration is null too, yet only the encoder pointer is complained about.
    ZelLogCapture log("error@ZelVp9EncoderSettings");
    EXPECT_EQ(ZelVp9EncoderConstruct(nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].message, "Invalid encoder pointer.");
    // Destructing null must be harmless.
    ZelVp9EncoderDestruct(nullptr);
}

// Constructs one encoder for each case and checks it from the outside in: the spatial layers, the
// hierarchical layer, the tile split, then the worker bands and the pool.
TEST_F(ZelVp9EncoderObject, LayersTilesAndBands)
{
    // One picture size in each unit the encoder counts in: 8 pixels for mi, 64 for sb64 and 16 for
    // mb, all rounded up. A width of 1281 gives 161, 21 and 81.
    struct Size {
        ZelUint32 width, height, miCols, miRows, sb64Cols, sb64Rows, mbCols, mbRows;
    };
    struct Case {
        const char *name;
        Settings settings;
        std::vector<Size> layers; // lowest first
        Size hier;                // width 0: none
        // One entry for each slot: the hierarchical layer and the single spatial layer when
        // hierarchical motion is in use, otherwise the spatial layers from the lowest up.
        std::vector<ZelUint8> tileColsLog2;
        ZelUint32 bands;
        // False exactly where one band and one tile leave nothing to share out.
        bool pool;
    };
    Settings three, odd, single, threads4narrow, tiny, sixteen, noHier;
    three.scalability = ZelVideoOperatingModeLevelHigh;
    three.maxThreads = 4;
    odd.width = 1281;
    odd.height = 721;
    single.maxThreads = 2;
    threads4narrow.width = 320;
    threads4narrow.height = 180;
    threads4narrow.maxThreads = 4;
    tiny.width = 64;
    tiny.height = 30; // the hierarchical layer is 15 high: one band
    tiny.maxThreads = 8;
    sixteen.width = 4096;
    sixteen.height = 2160;
    sixteen.maxThreads = 16;
    noHier.maxThreads = 8;
    noHier.fastIntraMode = false;
    // The tile counts follow two limits. A VP9 tile is at least four superblocks wide, and there
    // are no more tiles than threads. Layers 5, 10 and 20 superblocks wide on four threads
    // therefore get 1, 2 and 4 tiles, written as logarithms 0, 1 and 2. Eight threads on 20
    // columns still get 4, since 8 tiles would need 32 columns. Sixteen threads reach 8 tiles on
    // 32 columns and 16 on 64.
    const Case cases[] = {
        {"three layers of 1280x720",
         three,
         {{320, 180, 40, 23, 5, 3, 20, 12}, {640, 360, 80, 45, 10, 6, 40, 23}, {1280, 720, 160, 90, 20, 12, 80, 45}},
         {},
         {0, 1, 2},
         4,
         true},
        {"one layer of 1281x721", odd, {{1281, 721, 161, 91, 21, 12, 81, 46}}, {640, 360, 80, 45, 10, 6, 40, 23}, {0, 0}, 1, false},
        {"one layer, two threads", single, {{1280, 720, 160, 90, 20, 12, 80, 45}}, {640, 360, 80, 45, 10, 6, 40, 23}, {1, 1}, 2, true},
        // Four threads want four tiles; five superblock columns allow one.
        {"320 wide, four threads", threads4narrow, {{320, 180, 40, 23, 5, 3, 20, 12}}, {160, 90, 20, 12, 3, 2, 10, 6}, {0, 0}, 4, true},
        {"15 rows at slot 0", tiny, {{64, 30, 8, 4, 1, 1, 4, 2}}, {32, 15, 4, 2, 1, 1, 2, 1}, {0, 0}, 1, false},
        // The hierarchical layer is built but not used: the single layer is the only slot.
        {"one layer without hierarchical motion", noHier, {{1280, 720, 160, 90, 20, 12, 80, 45}}, {640, 360, 80, 45, 10, 6, 40, 23}, {2}, 8, true},
        {"sixteen threads", sixteen, {{4096, 2160, 512, 270, 64, 34, 256, 135}}, {2048, 1080, 256, 135, 32, 17, 128, 68}, {3, 4}, 16, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Config cfg(k.settings);
        ASSERT_TRUE(cfg.ok());
        ZelLedgerAllocator ledger;
        ZelVp9Encoder e;
        ASSERT_EQ(ZelVp9EncoderConstruct(&e, cfg.get(), ledger), &e);
        EXPECT_EQ(e.status, ZEL_VP9_STATUS_Ok);
        EXPECT_TRUE(e.configured);
        EXPECT_EQ(e.forceIntra, 1);
        EXPECT_EQ(e.tempMode, 3);
        ASSERT_EQ(e.numSLyrs, k.layers.size());
        auto expectSize = [](const ZelVp9EncSLyrData *l, const Size &s) {
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(l->frameWidth, s.width);
            EXPECT_EQ(l->frameHeight, s.height);
            EXPECT_EQ(l->renderWidth, s.width);
            EXPECT_EQ(l->renderHeight, s.height);
            EXPECT_EQ(l->miCols, s.miCols);
            EXPECT_EQ(l->miRows, s.miRows);
            EXPECT_EQ(l->sb64Cols, s.sb64Cols);
            EXPECT_EQ(l->sb64Rows, s.sb64Rows);
            EXPECT_EQ(l->mbCols, s.mbCols);
            EXPECT_EQ(l->mbRows, s.mbRows);
            // Storage is counted in whole superblocks of 8x8 mi units, so it can exceed the
            // picture. 1280x720 has 160 x 90 = 14400 units but 64 x 20 x 12 = 15360 entries, and 8
            // x 20 = 160 along the row above.
            EXPECT_EQ(l->numSbMis, 64u * s.sb64Cols * s.sb64Rows);
            EXPECT_EQ(l->aboveLen, 8u * s.sb64Cols);
            // The layer's header starts as the stream's fixed choices.
            EXPECT_EQ(l->hdr.profile, 0);
            EXPECT_EQ(l->hdr.error_resilient_mode, 1);
            EXPECT_EQ(l->hdr.refresh_frame_context, 0);
            EXPECT_EQ(l->hdr.frame_parallel_decoding_mode, 1);
            EXPECT_EQ(l->hdr.frame_context_idx, 0);
            EXPECT_EQ(l->hdr.base_q_idx, 150);
        };
        for (std::size_t i = 0; i < k.layers.size(); ++i) {
            SCOPED_TRACE(i);
            expectSize(e.sLyrData[i], k.layers[i]);
            EXPECT_EQ(e.sLyrData[i]->sId, i);
            EXPECT_EQ(e.widths[i], k.layers[i].width);
            EXPECT_EQ(e.heights[i], k.layers[i].height);
            EXPECT_EQ(e.sLyrData[i]->rc, e.rc[i]);
            // Every layer below the top is fed by the encoder's own downsampling. The top layer
            // has nothing above it to be reduced from and holds 0.
            EXPECT_EQ(e.sLyrData[i]->inputFrom, i + 1 < k.layers.size() ? ZelUint32(ZEL_INPUTIMAGE_OwnDownsampled) : 0u);
            // Among the spatial layers only the lowest has hme and intraAllowed set, also when a
            // hierarchical layer with its own hme sits beneath it.
            EXPECT_EQ(e.sLyrData[i]->hme != nullptr, i == 0);
            EXPECT_EQ(e.sLyrData[i]->intraAllowed, i == 0 ? 1 : 0);
            if (i > 0) {
                // Layer data points only downwards, while the rate controls of neighbouring layers
                // are linked in both directions.
                EXPECT_EQ(e.sLyrData[i]->sLyrDataRl, e.sLyrData[i - 1]);
                EXPECT_EQ(e.rc[i]->lowerLayer, e.rc[i - 1]);
                EXPECT_EQ(e.rc[i - 1]->upperLayer, e.rc[i]);
            }
        }
        // The encoder's own dimensions are those of the top layer. miWorkCols is rounded up to
        // whole superblocks: 1281 pixels give 8 x 21 = 168, not 161.
        const Size &top = k.layers.back();
        EXPECT_EQ(ZelUint32(e.mbCols), top.mbCols);
        EXPECT_EQ(ZelUint32(e.mbRows), top.mbRows);
        EXPECT_EQ(ZelUint32(e.miWorkCols), 8 * top.sb64Cols);
        // A hierarchical layer exists only with a single spatial layer. Whether it is used is a
        // separate matter: switching fastIntraMode off leaves it built but clears useHier.
        if (k.hier.width == 0) {
            EXPECT_EQ(e.hierLyr, nullptr);
            EXPECT_EQ(e.useHier, 0u);
        } else {
            EXPECT_EQ(e.useHier, k.settings.fastIntraMode ? 1u : 0u);
            expectSize(e.hierLyr, k.hier);
            EXPECT_EQ(e.hierLyr->upper, e.sLyrData[0]);
            EXPECT_EQ(e.hierLyr->inputFrom, ZelUint32(ZEL_INPUTIMAGE_OwnDownsampled));
            EXPECT_EQ(e.hierLyr->intraAllowed, 1);
            EXPECT_NE(e.hierLyr->hme, nullptr);
        }
        // The slots of the split: the hierarchical layer when in use, then the spatial layers.
        std::vector<const ZelVp9EncSLyrData *> slots;
        if (e.useHier) slots = {e.hierLyr, e.sLyrData[0]};
        else
            for (std::size_t i = 0; i < k.layers.size(); ++i) slots.push_back(e.sLyrData[i]);
        // Fatal on a mismatch, since both lists are walked with the same index below.
        ASSERT_EQ(slots.size(), k.tileColsLog2.size());
        for (std::size_t l = 0; l < slots.size(); ++l) {
            EXPECT_EQ(slots[l]->tile_cols_log2, k.tileColsLog2[l]) << "slot " << l;
            EXPECT_EQ(e.numTiles[l], 1u << k.tileColsLog2[l]);
        }
        // The last slot is the largest picture and has the most tiles, so its count is the number
        // of tile objects. With 1, 2 and 4 tiles in three slots, four objects exist.
        const ZelUint32 tiles = e.numTiles[slots.size() - 1];
        for (ZelUint32 t = 0; t < tiles; ++t) {
            ASSERT_NE(e.tiles[t], nullptr);
            EXPECT_EQ(e.tileTasks[t].tile, e.tiles[t]);
            // The first tile has no buffer of its own. Each other tile's is sized for the whole
            // picture at 1024 a superblock, for example 20 x 12 x 1024 = 245760 at 1280x720.
            EXPECT_EQ(e.tiles[t]->allocatedBsBufSize, t == 0 ? 0u : ZelUint32(slots.back()->sb64Cols) * slots.back()->sb64Rows * 1024);
        }
        // The entry after the last tile must be null. With 16 tiles there is no such entry to look
        // at, so the index stops at 15, and that entry must be set.
        EXPECT_EQ(e.tiles[tiles < 16 ? tiles : 15] != nullptr, tiles == 16);
        EXPECT_EQ(e.numThreads, k.bands);
        EXPECT_EQ(e.poolBuilt, k.pool);
        // Four bands and one tile give three workers, and sixteen of each give fifteen. One band
        // and one tile would give none, which is when no pool is built.
        if (e.poolBuilt) EXPECT_EQ(ZelThreadPoolGetNumThreads(&e.pool), std::max(e.numThreads, tiles) - 1);
        // The bands cover every 16x16 block and every row of slot 0 once.
        ZelUint32 next = 0, nextRow = 0;
        for (ZelUint32 b = 0; b < e.numThreads; ++b) {
            // blkLast is inclusive, hence the 1 added before the next band's start is compared.
            // rowStart and rows are a start and a length, so they add up directly.
            EXPECT_EQ(e.bands[b].blkFirst[0], next);
            next = e.bands[b].blkLast[0] + 1;
            EXPECT_EQ(e.bands[b].rowStart[0], nextRow);
            nextRow += e.bands[b].rows[0];
            // Despite its name, first is 0 for band 0 and 1 for each band after it.
            EXPECT_EQ(e.bands[b].first, b != 0);
        }
        EXPECT_EQ(next, slots[0]->numMbs);
        // There are four rows to each mi row: a slot 0 of 640x360 has 45 mi rows and 180 rows to
        // share out.
        EXPECT_EQ(nextRow, 4u * slots[0]->miRows);
        ZelVp9EncoderDestruct(&e);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

// Runs construction repeatedly with allocations refused, on two configurations that take different
// paths: a single layer with its hierarchical layer, and three spatial layers. Each failed run
// must leave the ledger empty.
TEST_F(ZelVp9EncoderObject, RefusedAllocationsLeaveNothing)
{
    Settings one, three;
    one.maxThreads = 4;
    three.scalability = ZelVideoOperatingModeLevelHigh;
    three.width = 640;
    three.height = 360;
    three.maxThreads = 2;
    // What a refused allocation may be reported with; the last line of each refusal.
    const std::set<std::string> last = {"Encoder failed to construct GD.", "Encoder failed to construct AFR.",
                                        "Encoder failed to construct S layers: Memory allocation error",
                                        "Encoder failed to allocate/construct thread data."};
    for (const Settings &s : {one, three}) {
        Config cfg(s);
        ASSERT_TRUE(cfg.ok());
        std::set<std::string> seen;
        // The callback handles both outcomes, because a run in which nothing is refused constructs
        // the encoder and has to destruct it itself.
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ZelLogCapture log("error@ZelVp9EncoderSettings");
            ZelVp9Encoder e;
            if (ZelVp9EncoderConstruct(&e, cfg.get(), ledger) == nullptr) {
                EXPECT_EQ(e.status, ZEL_VP9_STATUS_MemoryAllocation);
                EXPECT_EQ(ledger.outstanding(), 0u);
                EXPECT_FALSE(log.records.empty());
                // Only the last line is checked against the set, as inner steps log their own text
                // first. The message naming a spatial layer, for instance, is followed by the one
                // for the S layers as a whole.
                if (!log.records.empty()) EXPECT_EQ(last.count(log.records.back().message), 1u) << log.records.back().message;
                // Collected over all runs, to show afterwards that refusals really reached the
                // individual steps.
                for (const auto &r : log.records) seen.insert(r.message);
                return;
            }
            // A construction that succeeds must not log any error on the way.
            EXPECT_TRUE(log.records.empty());
            ZelVp9EncoderDestruct(&e);
        });
        // Guards against a sweep that ends after a few allocations and so proves little.
        EXPECT_GT(rounds, 20u);
        if (s.scalability == ZelVideoOperatingModeLevelHigh) {
            // The highest and the lowest layer must both have failed in some run, so the clean-up
            // was exercised with the layers in different states of completion.
            for (const char *text : {"Encoder failed to construct spatial layer data for layer 2.",
                                     "Encoder failed to construct spatial layer data for layer 0."})
                EXPECT_EQ(seen.count(text), 1u) << text;
        } else {
            // With one spatial layer the hierarchical layer is built as well, and its own failure
            // must have come up.
            EXPECT_EQ(seen.count("Encoder failed to construct hiearchical layer data for layer"), 1u);
        }
        EXPECT_EQ(seen.count("Encoder failed to allocate/construct thread data."), 1u);
    }
}

// A configuration handed back with another layer count and size (the setters keep the layers
// built at construction) still leaves destruction giving back every block as it was taken.
TEST_F(ZelVp9EncoderObject, DestructionAfterALayerCountChangeGivesEverythingBack)
{
    Settings three;
    three.scalability = ZelVideoOperatingModeLevelHigh;
    three.width = 640;
    three.height = 360;
    Settings one;
    one.width = 320;
    one.height = 180;
    Config first(three), second(one);
    ASSERT_TRUE(first.ok() && second.ok());
    ZelLedgerAllocator ledger;
    ZelVp9Encoder e;
    ASSERT_EQ(ZelVp9EncoderConstruct(&e, first.get(), ledger), &e);
    ASSERT_EQ(e.numSLyrs, 3u);
    ZelVp9EncoderConfig copy;
    // This call takes the lock that the setter below gives back, so the two belong together. The
    // copy it fills is the caller's to destruct.
    ZelVp9EncoderGetEncoderConfigAndLock(&e, &copy);
    ZelVp9EncoderConfigDestruct(&copy);
    EXPECT_EQ(ZelVp9EncoderSetEncoderConfigAndUnlock(&e, second.get()), ZEL_VP9_STATUS_Ok);
    // The count now reads 1 although three layers were built, so destruction cannot rely on
    // numSLyrs to find what it must release. The empty ledger below shows that the other two
    // layers were given back too.
    EXPECT_EQ(e.numSLyrs, 1u);
    ZelVp9EncoderDestruct(&e);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// The luma mode costs of a key frame: for every pair of neighbouring modes, each mode's cost is
// its path through the tree, a 0 branch costing ProbCost[p] and a 1 branch ProbCost[256 - p].
TEST_F(ZelVp9EncoderObject, KeyFrameLumaModeCosts)
{
    // The encoder's tree must match the common one byte for byte, because the expected costs below
    // are walked on the common tree.
    EXPECT_EQ(0, std::memcmp(ZelVp9EncIntraModeTree, ZelVp9IntraModeTree, sizeof ZelVp9EncIntraModeTree));
    // Costs are in units of 1/512 bit for a probability of p / 256. 128 is one bit or 512, 64 is
    // two bits or 1024, and 1 is eight bits or 4096.
    EXPECT_EQ(ZelVp9ProbCost[128], 512);
    EXPECT_EQ(ZelVp9ProbCost[64], 1024);
    EXPECT_EQ(ZelVp9ProbCost[1], 4096);
    EXPECT_EQ(ZelVp9ProbCost[255], 3); // 512 x log2(256 / 255) = 2.9
    Settings s;
    Config cfg(s);
    ASSERT_TRUE(cfg.ok());
    ZelVp9Encoder e;
    ASSERT_EQ(ZelVp9EncoderConstruct(&e, cfg.get(), ZelAllocatorGetDefault()), &e);
    // Code bits of each mode (first decision highest) from the tree.
    for (int a = 0; a < 10; ++a)
        for (int l = 0; l < 10; ++l) {
            // The probabilities for one pair of neighbouring modes, one for each inner node of the
            // tree.
            const ZelUint8 *p = ZelVp9KfYModeProbs[a][l];
            for (int mode = 0; mode < 10; ++mode) {
                // Find the mode's path by walking every node.
                ZelInt32 cost = -1;
                // A std::function, since the lambda has to call itself. A positive entry is the
                // index of the next node; zero or a negative one is a leaf holding the negated
                // mode. Zero can safely mean mode 0, because index 0 is the root and no branch
                // leads back to it.
                std::function<void(int, ZelInt32)> walk = [&](int node, ZelInt32 c) {
                    for (int b = 0; b < 2; ++b) {
                        const ZelInt32 next = ZelVp9IntraModeTree[node + b];
                        // Each node takes two neighbouring entries, so node / 2 is the index of
                        // its probability: nodes 0, 2 and 4 use p[0], p[1] and p[2].
                        const ZelInt32 cc = c + ZelVp9ProbCost[b ? 256 - p[node / 2] : p[node / 2]];
                        if (next > 0) walk(next, cc);
                        else if (-next == mode) cost = cc;
                    }
                };
                walk(0, 0);
                // A mode missing from the tree would leave cost at -1 and fail here too. The
                // assertion is fatal, so one wrong table does not report up to a thousand
                // mismatches.
                ASSERT_EQ(e.kfYModeCost[a][l][mode], cost) << a << " " << l << " " << mode;
            }
        }
    // The layer refers to the encoder's table through a flat pointer to its first element instead
    // of holding a copy, so it depends on the encoder staying in place.
    EXPECT_EQ(e.sLyrData[0]->kfYModeCost, &e.kfYModeCost[0][0][0]);
    ZelVp9EncoderDestruct(&e);
}

} // namespace
} // namespace vp9_encoder_object_test
