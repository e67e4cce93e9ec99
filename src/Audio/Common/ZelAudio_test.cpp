// The audio module's table and categories, and the circular data buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioDataBuffer.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelProcessFootprint.h"

namespace {

// Checks that the audio module registers its log categories in table order, counts nested
// initialisations and leaves no trace when the last one ends, and that the circular data buffer
// keeps bytes in order across its wrap. The category rows hold pointers to the module's index
// variables, since the values exist only once initialisation has run. The module test therefore
// reads them between Initialize and Uninitialize, while the buffer tests get the same bracket from
// their fixture.
struct CategoryCase {
    const ZelInt *index;
    const char *name;
    const char *description;
};

// Row order is part of the test: each index must be greater than the one before, so a new category
// belongs at its place in the registration order. Descriptions are compared exactly, down to the
// final full stop that only some of them have.
const CategoryCase kAudioCategories[] = {
    {&zelAudioLogCategory, "ZelAudio", "Common Audio logging"},
    {&zelAudioBufferLogCategory, "ZelAudioBuffer", "Audio Buffer logging"},
    {&zelAudioAecLogCategory, "ZelAudioAec", "Acoustic Echo Cancellation Audio logging"},
    {&zelAudioNewAecLogCategory, "ZelAudioNewAec", "New Acoustic Echo Cancellation Audio logging"},
    {&zelAudioAgcLogCategory, "ZelAudioAgc", "Audio auto gain control logging"},
    {&zelAudioAutoGainLogCategory, "ZelAudioAutoGain", "System audio auto gain control logging"},
    {&zelAudioStreamLogCategory, "ZelAudioStream", "Audio stream logging"},
    {&zelAudioMixerLogCategory, "ZelAudioMixer", "Audio mixer logging"},
    {&zelAudioFileLogCategory, "ZelAudioFile", "Audio File logging"},
    {&zelAudioFrameLogCategory, "ZelAudioFrame", "Audio Frame logging"},
    {&zelAudioProcessingLogCategory, "ZelAudioProcessing", "Audio Processing logging"},
    {&zelAudioRecordingLogCategory, "ZelAudioRecording", "Audio Recording logging"},
    {&zelAudioUtilsLogCategory, "ZelAudioUtils", "Audio utility functions logging."},
    {&zelAudioBgnTrackerLogCategory, "ZelAudioBgnTracker", "Audio background noise tracker logging."},
    {&zelAudioVadLogCategory, "ZelAudioVad", "Voice activity detection logging."},
    {&zelAudioRfftLogCategory, "ZelAudioRfft", "Real fast fourier transform module logging."},
    {&zelAudioWaveFileReaderLogCategory, "ZelAudioWaveFileReader", "Audio wave file reader logging"},
    {&zelAudioDataBufferLogCategory, "ZelAudioDataBuffer", "Audio circular data buffer logging"},
    {&zelAudioSegmentLogCategory, "ZelAudioSegment", "Audio segment module logging"},
    {&zelAudioVadInternalLogCategory, "ZelAudioVadInternal", "Logging for the VAD algorithm"},
    {&zelAudioNoiseSuppressionLogCategory, "ZelAudioNoiseSuppression", "Noise suppression module logging."},
    {&zelAudioInterpolatorLogCategory, "ZelAudioInterpolator", "audio data interpolation/resampling logging."},
    {&zelAudioVoiceProcessingLogCategory, "ZelAudioVoiceProcessing", "audio voice processing logging"},
    {&zelAudioFDAFLogCategory, "ZelAudioFDAF", "audio frequency dependent adaptive filter logging"},
    {&zelAudioEchoDelayDetectorLogCategory, "ZelAudioEchoDelayDetector", "audio echo delay detector logging"},
};

// The footprint is taken before anything is up and compared after each failed start and after the
// last stop, so both paths must undo all they did.
TEST(ZelAudioModule, RegistersItsCategoriesInOrderOnceAndKeepsThemWhileCounted)
{
    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();
    // Refuses the entries of the initialisation table one after another; a start that fails
    // part-way must take down the entries that had already come up.
    const int refused = zeltest::ForEachRefusedEntry(ZelAudioInitialize, ZelAudioUninitialize, [&](int n) {
        EXPECT_EQ(zeltest::ProcessFootprint::Now(), down) << "entry " << n << " refused";
    });
    EXPECT_GE(refused, 4);

    ASSERT_TRUE(ZelAudioInitialize());
    const ZelInt before = ZelLogCategoryGetCount();
    ASSERT_TRUE(ZelAudioInitialize());
    EXPECT_EQ(ZelLogCategoryGetCount(), before) << "a nested initialisation registers nothing";
    // Ends only the nested initialisation. One count is left, so the loop below must still find
    // all categories registered.
    ZelAudioUninitialize();
    // Starts at -1, the value of an unregistered category, so that an index of 0 is accepted for
    // the first row.
    ZelInt previous = -1;
    for (const CategoryCase &c : kAudioCategories) {
        // (no SCOPED_TRACE: its stack keeps its capacity, which the footprint would count)
        ASSERT_NE(*c.index, -1) << c.name;
        EXPECT_EQ(ZelLogCategoryFind(c.name), *c.index) << c.name;
        EXPECT_STREQ(ZelLogCategoryGetName(*c.index), c.name);
        EXPECT_STREQ(ZelLogCategoryGetDescription(*c.index), c.description);
        EXPECT_GT(*c.index, previous) << c.name << " registered in table order";
        previous = *c.index;
    }
    // The last count goes, and with it the categories: the lookup gives -1 and the footprint is
    // back at its starting value.
    ZelAudioUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelAudioFrame"), -1);
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), down);

    // Up again after a full stop: the indices are those of the fresh log.
    ASSERT_TRUE(ZelAudioInitialize());
    // The variable must have been written anew by the second start; an index kept from the first
    // run could point at another category.
    EXPECT_EQ(ZelLogCategoryFind("ZelAudioDataBuffer"), zelAudioDataBufferLogCategory);
    ZelAudioUninitialize();
}

class ZelAudioDataBufferTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
};

// Makes a run of consecutive values, so a lost, repeated or misplaced byte shows up in a
// comparison. Values wrap at 256.
std::vector<ZelUint8> Bytes(ZelUint8 first, std::size_t n)
{
    std::vector<ZelUint8> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<ZelUint8>(first + i);
    return v;
}

// Follows one 16-byte buffer through an empty read, a wrapped write, a wrapped read and an
// overfull write. The positions carry over from step to step, so the expected numbers depend on
// the order of the calls.
TEST_F(ZelAudioDataBufferTest, WrapsReadsAndZeroesWhatWasRead)
{
    ZelLedgerAllocator ledger;
    ZelLogCapture log("all");
    ZelAudioDataBuffer b;
    ASSERT_NE(ZelAudioDataBufferConstruct(&b, 16, ledger), nullptr);
    EXPECT_EQ(log.Count("constructed circular data buffer, length: 16 bytes"), 1u);
    for (ZelUint32 i = 0; i < 16; ++i) EXPECT_EQ(b.data[i], 0);

    std::vector<ZelUint8> out(32, 0xEE);
    EXPECT_EQ(ZelAudioDataBufferRead(&b, out.data(), 4), 0u) << "empty";
    EXPECT_EQ(ZelAudioDataBufferWrite(&b, out.data(), 0), 0u);

    const auto first = Bytes(1, 10), second = Bytes(101, 10);
    EXPECT_EQ(ZelAudioDataBufferWrite(&b, first.data(), 10), 10u);
    EXPECT_EQ(ZelAudioDataBufferRead(&b, out.data(), 6), 6u);
    EXPECT_EQ(std::memcmp(out.data(), first.data(), 6), 0);
    // Six bytes were read, so 4 are held and 16 - 1 - 4 = 11 are free. Writing starts at 10: six
    // bytes go to the end and four to the front, which leaves the write position at (10 + 10) % 16
    // = 4.
    EXPECT_EQ(ZelAudioDataBufferWrite(&b, second.data(), 10), 10u) << "4 held, all 10 fit";
    EXPECT_EQ(b.writePosition, 4u);
    EXPECT_EQ(ZelAudioDataBufferGetReadable(&b), 14u);
    // Asking for more than is held returns what there is. The 14 bytes come from 6 to 15 and then
    // 0 to 3, the older four first.
    EXPECT_EQ(ZelAudioDataBufferRead(&b, out.data(), 20), 14u);
    EXPECT_EQ(std::memcmp(out.data(), first.data() + 6, 4), 0);
    EXPECT_EQ(std::memcmp(out.data() + 4, second.data(), 10), 0);
    // Reading clears the storage behind it, on both sides of the wrap, so no old audio stays in
    // the buffer.
    for (ZelUint32 i = 0; i < 16; ++i) EXPECT_EQ(b.data[i], 0) << i;

    // At most size - 1 bytes: a full buffer never reads as empty, and the surplus is refused.
    const auto big = Bytes(7, 20);
    // An oversized write is cut, not refused outright: the first 15 of the 20 bytes are stored,
    // and the next write gets 0.
    EXPECT_EQ(ZelAudioDataBufferWrite(&b, big.data(), 20), 15u);
    EXPECT_EQ(ZelAudioDataBufferWrite(&b, big.data(), 1), 0u);
    EXPECT_EQ(ZelAudioDataBufferGetReadable(&b), 15u);
    EXPECT_EQ(ZelAudioDataBufferRead(&b, out.data(), 32), 15u);
    EXPECT_EQ(std::memcmp(out.data(), big.data(), 15), 0);
    ZelAudioDataBufferDestruct(&b);
    // The ledger is checked after Destruct, which must have returned the storage to it.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(ZelAudioDataBufferTest, ARefusedAllocationClearsTheRecordAndSaysSo)
{
    ZelLogCapture log("all");
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelAudioDataBuffer b;
        // Fills the record with non-zero bytes, so the null pointer and zero size found after a
        // failure must have been written by Construct.
        std::memset(&b, 0x5A, sizeof b);
        if (ZelAudioDataBufferConstruct(&b, 480, ledger) == nullptr) {
            EXPECT_EQ(b.data, nullptr);
            EXPECT_EQ(b.size, 0u);
            return;
        }
        ZelAudioDataBufferDestruct(&b);
    });
    // One refused round means that Construct makes a single allocation, and the message is logged
    // once for it.
    EXPECT_EQ(rounds, 1u);
    EXPECT_EQ(log.Count("Can't allocate audio data buffer data."), 1u);
}

} // namespace
