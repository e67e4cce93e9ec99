// The encoder object: construction from a configuration of every operating mode and
// destruction leave nothing behind, also with any one allocation refused (the texts of the
// failures logged); destruction frees the scalability information's layer records, however far
// they were built; the rebuild's layer sizes and top grid; an unsupported spatial mode fails the
// construction with nothing kept; the setters that need no layers.
#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"

#include <gtest/gtest.h>

#include <thread>

#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace h264_encoder_object_test {
namespace {

// Builds encoders from configurations and reads their fields directly to check what construction,
// the setters and destruction leave behind. The fixture initializes the encoder module before each
// test and uninitializes it afterwards, so every encoder lives between the two. Memory is followed
// through ledger allocators: with a ledger of its own the encoder must end at zero outstanding
// blocks, and where it shares one with the configuration the leak checks compare against a count
// taken beforehand. Each test destructs an encoder that was built before it destructs the
// configuration it came from, while a failed construction is followed by no destruct at all.
class H264EncoderObject : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelH264EncoderInitialize()); }
    void TearDown() override { ZelH264EncoderUninitialize(); }
};

// Goes down two wrapped levels, the configuration's content and then the layer's own, to reach the
// fields of dependency layer d. The index is used unchecked, so d must be below the
// configuration's layer count, and the pointer returned points into that configuration and is
// valid no longer than its content.
const ZelVideoEncoderDependencyLayerConfigS0Impl *Layer(const ZelH264EncoderConfig *cfg, ZelUint d)
{
    const auto *x = ZelH264EncoderConfigS0GetImpl_(&ZelH264EncoderConfigGetImpl_(cfg)->content);
    return ZelVideoEncoderDependencyLayerConfigS0GetImpl_(
        &ZelVideoEncoderDependencyLayerConfigGetImpl_(&x->dependencyLayerConfigs.begin[d])->content);
}

TEST_F(H264EncoderObject, EveryOperatingModeBuildsAndGivesEverythingBack)
{
    const ZelUint L = ZelVideoOperatingModeLevelLow, M = ZelVideoOperatingModeLevelMed, H = ZelVideoOperatingModeLevelHigh;
    const ZelUint levels[] = {L, M, H};
    // Three levels for each of four settings give 81 configurations. The constructor below takes
    // them as complexity, rate, scalability and frame rate, which is not the order of the loops.
    for (ZelUint s : levels)
        for (ZelUint c : levels)
            for (ZelUint r : levels)
                for (ZelUint f : levels) {
                SCOPED_TRACE(testing::Message() << "scalability " << s << " complexity " << c << " rate " << r
                                                << " frame rate " << f);
                // The configuration has its own ledger so that the encoder's can be required to
                // reach zero while cfg is still alive.
                ZelLedgerAllocator configLedger, ledger;
                ZelVideoOperatingMode mode;
                ASSERT_NE(ZelVideoOperatingModeConstruct(&mode, c, r, s, f, configLedger),
                          nullptr);
                ZelH264EncoderConfig cfg{};
                ASSERT_NE(ZelH264EncoderConfigConstructFromOperatingMode_(&cfg, &mode, configLedger), nullptr);
                // The mode goes before the encoder is built, so nothing in the configuration may
                // still depend on it.
                ZelVideoOperatingModeDestruct(&mode);
                ZelH264Encoder encoder;
                ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
                EXPECT_EQ(encoder.status, 0u);
                EXPECT_EQ(encoder.forceIdr, 1);
                EXPECT_EQ(encoder.totalTargetBitRate, 600u);
                // Nanoseconds per frame, truncated: 1000000000 / 30 = 33333333.
                EXPECT_EQ(encoder.frameInterval, 33333333);
                // This is the last entry that the overhead setter accepts (first index up to 5,
                // second up to 3), so the default has to reach the far corner of the table.
                EXPECT_EQ(encoder.packetOverhead[5][3], 416u);
                // The encoder works on a configuration object of its own, held in the first of its
                // slots, and not on the caller's.
                EXPECT_NE(encoder.config, &cfg);
                EXPECT_EQ(encoder.config, encoder.configs[0]);
                EXPECT_NE(encoder.workImages[2], nullptr);
                ZelH264EncoderDestruct(&encoder);
                EXPECT_EQ(ledger.outstanding(), 0u);
                ZelH264EncoderConfigDestruct(&cfg);
            }
    // Destructing a null encoder must be harmless.
    ZelH264EncoderDestruct(nullptr);
}

TEST_F(H264EncoderObject, TheRebuildSizesTheLayersAndTheTopGrid)
{
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig cfg{};
    ZelH264EncoderConfigConstructDefault_(&cfg, ledger);
    ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, 6), 0u); // three dependency layers
    ZelH264EncoderConfigSetWidth(&cfg, 1280);
    ZelH264EncoderConfigSetHeight(&cfg, 720);
    ZelH264EncoderConfigSetActiveCodecVersion(&cfg, 2);
    ASSERT_EQ(ZelH264EncoderConfigGetDyadicLayerMask(&cfg, 3), 3u) << "both upper layers halve";
    ZelH264Encoder encoder;
    ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
    EXPECT_EQ(encoder.numSLyrs, 3u);
    // 1280 / 16 gives 80 columns. 720 / 16 gives 45 rows, but the grid has to halve evenly twice
    // for the two layers below, so it grows to 48 (then 24 and 12). The work image follows the
    // grid and not the picture: 48 x 16 = 768 rows.
    EXPECT_EQ(encoder.topWidthInMbs, 80u);
    EXPECT_EQ(encoder.topHeightInMbs, 48u);
    EXPECT_EQ(encoder.workImages[0]->width, 1280u);
    EXPECT_EQ(encoder.workImages[0]->height, 768u);
    // The base size is the configured size halved twice, 1280x720 to 640x360 to 320x180. The
    // rebuild writes it into the encoder's own configuration, which is why the caller's layer
    // still reads 0 below.
    EXPECT_EQ(Layer(encoder.config, 0)->width, 320u);
    EXPECT_EQ(Layer(encoder.config, 0)->height, 180u);
    EXPECT_EQ(Layer(&cfg, 0)->width, 0u) << "the caller's configuration is not written";
    EXPECT_EQ(encoder.targetBitRate[2][1], 200u);
    // One SQ layer per dependency layer here, base first: each grid halves the one above it
    // rounding up, each picture halves rounding down.
    ASSERT_EQ(encoder.numSQLyrs, 3u);
    struct SqCase {
        ZelUint widthInMbs, heightInMbs, picWidth, picHeight, layerId, refLayerId, interLayerMode, sourceMode;
    };
    // Layer ids go up by 16 for each dependency layer, and refLayerId names the id of the layer
    // directly below, with 255 for the base, which has none. Only the base has interLayerMode 1,
    // and only the top layer has sourceMode 0.
    const SqCase sq[] = {{20, 12, 320, 180, 0, 255, 1, 1}, {40, 24, 640, 360, 16, 0, 2, 1}, {80, 48, 1280, 720, 32, 16, 2, 0}};
    for (ZelUint i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const sLyrData *l = encoder.sqLyrs[i];
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->widthInMbs, sq[i].widthInMbs);
        EXPECT_EQ(l->heightInMbs, sq[i].heightInMbs);
        EXPECT_EQ(l->numMbs, sq[i].widthInMbs * sq[i].heightInMbs);
        EXPECT_EQ(l->picWidth, sq[i].picWidth);
        EXPECT_EQ(l->picHeight, sq[i].picHeight);
        EXPECT_EQ(l->layerId, sq[i].layerId);
        EXPECT_EQ(l->refLayerId, sq[i].refLayerId);
        EXPECT_EQ(l->interLayerMode, sq[i].interLayerMode);
        // The layers and their rate control objects form two parallel chains, each linked to the
        // entry one index lower and ending in null at the base.
        EXPECT_EQ(l->lowerLayer, i == 0 ? nullptr : encoder.sqLyrs[i - 1]);
        EXPECT_EQ(l->rc, encoder.rcs[i]);
        EXPECT_EQ(l->rc->lowerLayer, i == 0 ? nullptr : encoder.rcs[i - 1]);
        // The starting value is not fixed here, so only its bound and its equality across the
        // layers are checked; the one-bit case further down pins it to 1.
        EXPECT_EQ(l->idrPicId, encoder.sqLyrs[0]->idrPicId) << "one idr_pic_id for all layers";
        EXPECT_LT(l->idrPicId, 8192u);
        EXPECT_NE(l->refList, nullptr) << "the working state is built";
        EXPECT_EQ(l->sourceMode, sq[i].sourceMode);
        EXPECT_EQ(l->inputImage != nullptr, sq[i].sourceMode == 1) << "a reduced layer has its own source picture";
        EXPECT_EQ(l->config, encoder.config);
    }
    // The per-layer getters read the layer records; 0 past the layers or without an encoder.
    encoder.sqLyrs[2]->temporalLayer = 3;
    // Layer 2 gets different values in its fields so that a getter reading the wrong field or the
    // wrong layer shows up. Layer 1 stays as construction left it and supplies the zero row.
    encoder.sqLyrs[2]->idrFlag = 1;
    encoder.sqLyrs[2]->tl0PicIdx = 200;
    encoder.sqLyrs[2]->frameQp = 31;
    struct GetterCase {
        const ZelH264Encoder *encoder;
        ZelUint sqLyr;
        ZelUint dependencyId, temporalId, intra, tl0PicIdx, idrPicId, qp;
    };
    // Index 3 is the first one past the three layers built, and 6 lies further out; both must read
    // as 0, just as a null encoder does.
    const GetterCase getters[] = {
        {&encoder, 2, 2, 3, 1, 200, encoder.sqLyrs[0]->idrPicId, 31},
        {&encoder, 1, 1, 0, 0, 0, encoder.sqLyrs[0]->idrPicId, 0},
        {&encoder, 3, 0, 0, 0, 0, 0, 0},
        {&encoder, 6, 0, 0, 0, 0, 0, 0},
        {nullptr, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const GetterCase &g : getters) {
        SCOPED_TRACE(testing::Message() << "layer " << g.sqLyr << (g.encoder == nullptr ? " no encoder" : ""));
        EXPECT_EQ(ZelH264EncoderGetLayerDependencyId(g.encoder, g.sqLyr), g.dependencyId);
        // Each dependency layer has a single SQ layer here, so the quality id is 0 in every row.
        EXPECT_EQ(ZelH264EncoderGetLayerQualityId(g.encoder, g.sqLyr), 0u);
        EXPECT_EQ(ZelH264EncoderGetLayerTemporalId(g.encoder, g.sqLyr), g.temporalId);
        EXPECT_EQ(ZelH264EncoderIsLayerIntra(g.encoder, g.sqLyr), g.intra != 0);
        EXPECT_EQ(ZelH264EncoderGetLayerTl0PicIdx(g.encoder, g.sqLyr), g.tl0PicIdx);
        EXPECT_EQ(ZelH264EncoderGetLayerIdrPicId(g.encoder, g.sqLyr), g.idrPicId);
        EXPECT_EQ(ZelH264EncoderGetLayerQp(g.encoder, g.sqLyr), g.qp);
    }
    // The same object is constructed again in the cases below, so it has to be released first.
    ZelH264EncoderDestruct(&encoder);

    // The TL0 reference count (1 to 15, at least 2 kept; the uncovered-region handler's own from
    // codec version 5 on) and the frame list's size from it, the temporal mode and allRef. With
    // one-bit precision the first idr_pic_id is 1.
    struct RefCase {
        ZelUint tl0, temporalMode;
        bool allRef, handler;
        ZelUint codecVersion;
        ZelUint tl0Kept, listSize; // 0: the construction fails
    };
    // Counts of 0 and 16 fall just outside the range and fail, while 1 is raised to 2. In the
    // allRef rows the list is the kept count plus the temporal mode less one: 3 references with
    // mode 4 give 3 + 3 = 6. In the last two rows the handler's 5 replaces the configured 3 at
    // version 5 but is ignored at version 4.
    const RefCase refCases[] = {
        {0, 1, false, false, 2, 0, 0},  {16, 1, false, false, 2, 0, 0}, {1, 1, false, false, 2, 2, 2},
        {3, 2, true, false, 2, 3, 4},   {3, 3, true, false, 2, 3, 5},   {3, 4, true, false, 2, 3, 6},
        {3, 1, false, true, 5, 5, 5},   {3, 1, false, true, 4, 3, 3},
    };
    for (const RefCase &c : refCases) {
        SCOPED_TRACE(testing::Message() << "tl0 " << c.tl0 << " temporal mode " << c.temporalMode << " allRef "
                                        << c.allRef << " handler " << c.handler << " version " << c.codecVersion);
        ZelH264EncoderConfig edited{};
        ASSERT_NE(ZelH264EncoderConfigClone(&edited, &cfg), nullptr);
        auto *fields = const_cast<ZelH264EncoderConfigS0Impl *>(
            ZelH264EncoderConfigS0GetImpl_(&ZelH264EncoderConfigGetImpl_(&edited)->content));
        // The fields are written straight into the content and not through setters, so 0 and 16
        // arrive at the construction unchanged. Every row writes all the fields it depends on, so
        // none relies on what an earlier row left.
        fields->numberOfTl0RefFrames = c.tl0;
        fields->temporalMode = c.temporalMode;
        fields->allRef = c.allRef;
        fields->activeCodecVersion = c.codecVersion;
        fields->idrPicId1BitPrec = true;
        // The handler sits inside the first quality layer of the base dependency layer, and each
        // level has to be unwrapped in turn.
        const auto *quality = ZelVideoEncoderQualityLayerConfigS0GetImpl_(
            &ZelVideoEncoderQualityLayerConfigGetImpl_(&Layer(&edited, 0)->qualityLayerConfigs.begin[0])->content);
        auto *handler = const_cast<ZelVideoUncoveredRegionHandlerS0Impl *>(ZelVideoUncoveredRegionHandlerS0GetImpl_(
            &ZelVideoUncoveredRegionHandlerGetImpl_(&quality->uncoveredRegionHandler)->content));
        handler->enable = c.handler;
        // Set in every row, also where the handler is off or the version too low, so a count of 5
        // kept there would show that the handler was wrongly consulted.
        handler->numberRefFrames = 5;
        ZelLogCapture log("debug@ZelH264EncoderSettings");
        if (c.tl0Kept == 0) {
            EXPECT_EQ(ZelH264EncoderConstruct(&encoder, &edited, ledger), nullptr);
            // The text ends in a colon and a space because the log goes on with a detail; counting
            // the common beginning leaves that detail open.
            EXPECT_EQ(log.Count("Encoder failed to construct SQ layers: "), 1u);
        } else {
            ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &edited, ledger), &encoder);
            const sLyrData *base = encoder.sqLyrs[0];
            EXPECT_EQ(base->idrPicId, 1u);
            EXPECT_EQ(base->uncoveredRegionHandler, c.handler && c.codecVersion > 4);
            EXPECT_EQ(base->refList->numberOfTL0RefFrames, c.tl0Kept);
            EXPECT_EQ(base->refList->numRefFrames, c.listSize);
            ZelH264EncoderDestruct(&encoder);
        }
        ZelH264EncoderConfigDestruct(&edited);
    }

    // An upper layer that scales by two to three: the construction fails, nothing kept.
    ZelH264EncoderConfigDetach_(&cfg);
    auto *impl = static_cast<ZelH264EncoderConfigImpl *>(ZelSharedPtrGet(&cfg.sp));
    // The content is a shared object inside the shared configuration, so the outer object is
    // detached first and the content second, and only then is the layer written to.
    ASSERT_TRUE(ZelH264EncoderConfigImplDetach_(impl));
    auto *x = static_cast<ZelH264EncoderConfigS0Impl *>(ZelSharedPtrGet(&impl->content.sp));
    ZelVideoEncoderDependencyLayerConfigSetSpatialMode(&x->dependencyLayerConfigs.begin[2], ZelVideoSpatialModeTwoToThree);
    // Configuration and encoder share this ledger, so the failed construction must return to this
    // count and not to zero. It is taken after the detaching, which may itself allocate.
    const std::size_t before = ledger.outstanding();
    {
        ZelLogCapture log("debug@ZelH264EncoderSettings");
        EXPECT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), nullptr);
        EXPECT_EQ(log.Count("Encoder failed to set dependency layer resolution in config."), 1u);
    }
    EXPECT_EQ(ledger.outstanding(), before);
    ZelH264EncoderConfigDestruct(&cfg);
}

TEST_F(H264EncoderObject, ARefusedAllocationAtAnyStepLeavesNothingAndSaysWhatFailed)
{
    ZelLedgerAllocator configLedger;
    ZelH264EncoderConfig cfg{};
    ZelH264EncoderConfigConstructDefault_(&cfg, configLedger);
    std::size_t failures = 0;
    // Runs the body again and again with a different allocation refused. The configuration was
    // built from another ledger, so each refusal lands in the encoder's construction.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelLogCapture log("debug@ZelH264EncoderSettings");
        ZelH264Encoder encoder;
        if (ZelH264EncoderConstruct(&encoder, &cfg, ledger) == nullptr) {
            ++failures;
            EXPECT_EQ(ledger.outstanding(), 0u);
            // Adding up the counts of all six texts catches both a failure that logs nothing (0)
            // and one that is reported again by an outer step (2 or more).
            std::size_t texts = 0;
            for (const char *text : {"Encoder failed to construct GD.", "Encoder failed to construct AFR.",
                                     "Encoder failed to construct config object.",
                                     "Encoder failed to allocate/construct image buffers.",
                                     "Encoder failed to construct SQ layers: ",
                                     "Encoder failed to allocate/construct thread data."})
                texts += log.Count(text);
            EXPECT_EQ(texts, 1u) << "one failure, one text";
            return;
        }
        ZelH264EncoderDestruct(&encoder);
    });
    // A run that constructs adds nothing to failures, so the two agree only if every refused
    // allocation made the construction fail and none was silently passed over.
    EXPECT_EQ(failures, rounds);
    EXPECT_GT(rounds, 10u);
    ZelH264EncoderConfigDestruct(&cfg);
}

TEST_F(H264EncoderObject, DestructionFreesTheScalabilityInformationsLayerRecords)
{
    ZelLedgerAllocator configLedger;
    ZelH264EncoderConfig cfg{};
    ZelH264EncoderConfigConstructDefault_(&cfg, configLedger);
    ASSERT_EQ(ZelH264EncoderConfigConfigureDependencyMode(&cfg, 6), 0u); // three dependency layers
    std::size_t built = 0;
    // Refusals reach two stages: the encoder's construction, where the body returns early, and
    // then the building of the layer records. When the second is refused the flag stays 0, and the
    // ledger must still be empty after destruction.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelH264Encoder encoder;
        if (ZelH264EncoderConstruct(&encoder, &cfg, ledger) == nullptr) {
            EXPECT_EQ(ledger.outstanding(), 0u);
            return;
        }
        EXPECT_EQ(encoder.scalabilityInfoBuilt, 0) << "none before an SEI asks for it";
        // As the SEI writer builds it: one record per layer, from the encoder's allocator.
        if (ZelH264ScalabilityInfoConstruct(&encoder.scalabilityInfo, 12, encoder.allocator) != nullptr) {
            // The flag is set only after the records were constructed, as destruction relies on it
            // matching the state of scalabilityInfo.
            encoder.scalabilityInfoBuilt = 1;
            ++built;
        }
        ZelH264EncoderDestruct(&encoder);
        EXPECT_EQ(ledger.outstanding(), 0u);
    });
    // Without these two checks the test could pass without ever building the records or without
    // ever having an allocation refused.
    EXPECT_GT(built, 0u);
    EXPECT_GT(rounds, built);
    ZelH264EncoderConfigDestruct(&cfg);
}

TEST_F(H264EncoderObject, TheConfigurationIsLentUnderTheLock)
{
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig cfg{};
    ZelH264EncoderConfigConstructDefault_(&cfg, ledger);
    // The blocks of the configuration alone, which is what must remain once the encoder and the
    // lent copy are gone.
    const std::size_t configBlocks = ledger.outstanding();
    ZelH264Encoder encoder;
    ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
    ZelH264EncoderConfig lent{};
    EXPECT_EQ(ZelH264EncoderGetEncoderConfigAndLock(nullptr, &lent), 6u);
    ASSERT_EQ(ZelH264EncoderGetEncoderConfigAndLock(&encoder, &lent), 0u);
    EXPECT_EQ(ZelSharedPtrGet(&lent.sp), ZelSharedPtrGet(&encoder.config->sp)) << "a shared reference";
    // The lock is tried from a second thread, because a try by the thread that already holds it
    // would prove nothing. The flag starts as true so that the thread has to write false, and the
    // join makes that write visible before it is read.
    bool otherGotIt = true;
    std::thread other([&] {
        otherGotIt = ZelMutexTryLock(&encoder.configMutex);
        // Whoever gets the mutex gives it back on the same thread, otherwise later users would
        // block.
        if (otherGotIt) ZelMutexUnlock(&encoder.configMutex);
    });
    other.join();
    EXPECT_FALSE(otherGotIt) << "held until the unlock";
    // Editing the copy leaves the encoder's own configuration as it was.
    ZelH264EncoderConfigSetMaxThreads(&lent, 7);
    // The two pointers were equal before the edit. Writing through a shared reference first gives
    // the writer its own object, so the encoder's stays untouched.
    EXPECT_NE(ZelSharedPtrGet(&lent.sp), ZelSharedPtrGet(&encoder.config->sp));
    ZelH264EncoderUnlock(&encoder);
    std::thread after([&] {
        otherGotIt = ZelMutexTryLock(&encoder.configMutex);
        if (otherGotIt) ZelMutexUnlock(&encoder.configMutex);
    });
    after.join();
    EXPECT_TRUE(otherGotIt);
    // The lent reference outlives the lock and is released separately; left alive, it would keep
    // its blocks in the count below.
    ZelH264EncoderConfigDestruct(&lent);
    ZelH264EncoderDestruct(&encoder);
    EXPECT_EQ(ledger.outstanding(), configBlocks);
    ZelH264EncoderConfigDestruct(&cfg);
}

TEST_F(H264EncoderObject, RateAndOverheadSetters)
{
    ZelLedgerAllocator ledger;
    ZelH264EncoderConfig cfg{};
    ZelH264EncoderConfigConstructDefault_(&cfg, ledger);
    ZelH264Encoder encoder;
    ASSERT_EQ(ZelH264EncoderConstruct(&encoder, &cfg, ledger), &encoder);
    struct FpsCase {
        ZelUint32 fps;
        ZelUint result;
        ZelUint32 rate;
        ZelInt64 interval;
    };
    // The rows run in order on one encoder, so a refused rate shows the values of the row before
    // it. 0 returns an error, whereas 150 returns success and still leaves 15 in place. Intervals
    // are truncated nanoseconds: 1000000000 / 122 = 8196721.
    const FpsCase fpsCases[] = {{15, 0, 15, 66666666}, {0, 2, 15, 66666666}, {150, 0, 15, 66666666},
                                {122, 0, 122, 8196721}, {1, 0, 1, 1000000000}};
    for (const FpsCase &c : fpsCases) {
        EXPECT_EQ(ZelH264EncoderSetFrameRate(&encoder, c.fps), c.result) << c.fps;
        EXPECT_EQ(encoder.frameRate, c.rate) << c.fps;
        EXPECT_EQ(encoder.frameInterval, c.interval) << c.fps;
    }
    EXPECT_EQ(ZelH264EncoderSetFrameRate(nullptr, 30), 2u);
    EXPECT_EQ(ZelH264EncoderSetTargetBitRate(&encoder, 0), 2u);
    EXPECT_EQ(ZelH264EncoderSetTargetBitRate(nullptr, 100), 2u);
    EXPECT_EQ(ZelH264EncoderSetTargetBitRate(&encoder, 1500), 0u);
    EXPECT_EQ(encoder.totalTargetBitRate, 1500u);
    // The first index is checked up to 5 and the second up to 3, with a separate error code for
    // each. The accepted call changes its own entry only, as the neighbour still reads 416.
    EXPECT_EQ(ZelH264EncoderSetNominalPacketOverhead(&encoder, 6, 0, 1), 9u);
    EXPECT_EQ(ZelH264EncoderSetNominalPacketOverhead(&encoder, 5, 4, 1), 10u);
    EXPECT_EQ(ZelH264EncoderSetNominalPacketOverhead(&encoder, 5, 3, 77), 0u);
    EXPECT_EQ(encoder.packetOverhead[5][3], 77u);
    EXPECT_EQ(encoder.packetOverhead[5][2], 416u);
    // A lambda without captures converts to the plain function pointer the setter takes. The data
    // pointer is stored beside it, and whoever calls the callback has to pass it along.
    ZelH264EncoderSetSentBitsCallback(&encoder, [](void *) -> ZelUint32 { return 5; }, &encoder);
    ASSERT_NE(encoder.sentBits, nullptr);
    EXPECT_EQ(encoder.sentBits(encoder.sentBitsData), 5u);
    EXPECT_EQ(ZelH264EncoderGetMaxNumSQLyrs(), 5u);
    // The getter takes frames per second and the common function an interval, so 30 must turn into
    // 33333333. A rate of 0 has no interval, and the result is then 0.
    EXPECT_EQ(ZelH264EncoderGetNominalBitRate(1280, 720, 30, 2),
              ZelVideoCodecCommonGetBitRate(0, 0, 1280, 720, 33333333, 2, 0));
    EXPECT_EQ(ZelH264EncoderGetNominalBitRate(1280, 720, 0, 2), 0u);
    ZelH264EncoderDestruct(&encoder);
    ZelH264EncoderConfigDestruct(&cfg);
}

} // namespace
} // namespace h264_encoder_object_test
