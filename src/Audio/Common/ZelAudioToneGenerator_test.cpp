// DTMF tones: lengths and blocks, pauses, channels, the queue's growth, the fixed-point sine,
// and every key decoded by a real receiver with the row and column at their levels.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioToneGenerator.h"
#include "audio/ZelAudioSignals.h"
#include "common/ZelLedgerAllocator.h"

namespace {

namespace za = zeltest::audio;

// Both calls run around each test. A failed ASSERT in SetUp skips the test body, so the bodies may
// take the audio module as initialized.
class ZelAudioToneGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
};

// Pulls blocks until the generator has nothing; the frames of each block that carried the tone.
std::vector<std::vector<float>> Pull(ZelAudioToneGenerator *g, ZelUint32 frames, ZelUint32 rate, ZelUint32 channels)
{
    std::vector<std::vector<float>> blocks;
    // 7.0 is a marker far outside the range of tone samples. The block is refilled with it after
    // each copy, so the call that ends the loop can be checked for leaving its output untouched.
    std::vector<float> block(std::size_t{frames} * channels, 7.0f);
    while (ZelAudioToneGeneratorGetSamples(g, block.data(), frames, rate, channels)) {
        blocks.push_back(block);
        std::fill(block.begin(), block.end(), 7.0f);
        // Stops the loop if the generator keeps returning blocks, so a broken end condition shows
        // up as a wrong block count rather than a hang.
        if (blocks.size() > 10000) break;
    }
    EXPECT_EQ(block, std::vector<float>(block.size(), 7.0f)) << "a call without tones writes nothing";
    return blocks;
}

TEST_F(ZelAudioToneGeneratorTest, TonesLastTheirDurationAcrossBlocks)
{
    ZelLedgerAllocator ledger;
    struct Case {
        const char *name;
        char key;
        ZelUint32 ms, rate, frames, channels;
        std::size_t blocks;
        ZelUint32 toneFramesInLast; // frames of the last block that carry the tone
    };
    // The frames of a tone are ms times the whole samples per millisecond. 100 ms at 16 kHz is
    // 1600 frames: five blocks of 320, or one of 1024 and 576 more. At 44.1 kHz the factor is 44,
    // so 600 ms gives 26400 frames, and the sixth block of 4410 carries the last 4350.
    const Case cases[] = {
        {"5 for 100 ms at 16 kHz in blocks of 320", '5', 100, 16000, 320, 1, 5, 320},
        {"100 ms at 16 kHz in blocks of 1024", '5', 100, 16000, 1024, 1, 2, 576},
        {"a pause of 50 ms at 8 kHz", 'x', 50, 8000, 160, 1, 3, 80},
        {"stereo repeats every sample", 'd', 20, 8000, 160, 2, 1, 160},
        {"44.1 kHz: 600 ms is 600 x 44 samples", '#', 600, 44100, 4410, 1, 6, 26400 - 5 * 4410},
    };
    for (const Case &c : cases) {
        ZelAudioToneGenerator g;
        ASSERT_NE(ZelAudioToneGeneratorConstruct(&g, ledger), nullptr);
        EXPECT_FALSE(ZelAudioToneGeneratorIsPlaying(&g));
        ZelAudioToneGeneratorAddTone(&g, c.key, c.ms, c.rate);
        EXPECT_TRUE(ZelAudioToneGeneratorIsPlaying(&g));
        const auto blocks = Pull(&g, c.frames, c.rate, c.channels);
        ASSERT_EQ(blocks.size(), c.blocks) << c.name;
        EXPECT_FALSE(ZelAudioToneGeneratorIsPlaying(&g));
        const auto &last = blocks.back();
        // The rest of the last block must read 0 and not the 7.0 marker, which shows that the
        // generator fills a block it has begun up to its end.
        for (ZelUint32 f = c.toneFramesInLast; f < c.frames; ++f)
            ASSERT_EQ(last[std::size_t{f} * c.channels], 0.0f) << c.name << ": zeros after the tone, frame " << f;
        bool sound = false;
        for (const auto &b : blocks)
            for (std::size_t i = 0; i < b.size(); i += c.channels) {
                // One non-zero sample in the first channel is enough to count as sound. A key that
                // is not on the pad, here 'x', must give none and still take up its time.
                sound |= b[i] != 0.0f;
                for (ZelUint32 ch = 1; ch < c.channels; ++ch) ASSERT_EQ(b[i + ch], b[i]) << c.name;
            }
        EXPECT_EQ(sound, c.key != 'x') << c.name;
        ZelAudioToneGeneratorDestruct(&g);
    }
}

TEST_F(ZelAudioToneGeneratorTest, TheQueueGrowsAndKeepsItsOrder)
{
    ZelLedgerAllocator ledger;
    ZelAudioToneGenerator g;
    ASSERT_NE(ZelAudioToneGeneratorConstruct(&g, ledger), nullptr);
    const std::string keys = "0123456789ABCD*#abcd0123456789ABCD*#xyzw";
    ASSERT_EQ(keys.size(), 40u);
    // At 8 kHz a tone of 10 ms is 80 frames, so pulling blocks of 80 further down yields one block
    // per key, 40 in all.
    for (char k : keys) ZelAudioToneGeneratorAddTone(&g, k, 10, 8000);
    // The difference is the room in the queue's storage, not its length: 40 waiting tones sit in
    // space for 64.
    EXPECT_EQ(g.queue.end - g.queue.begin, 64);
    std::string order;
    // The entries hold the key characters as they were added, so lower case and the pause letters
    // must come back unchanged and in order.
    for (ZelSizeT i = 0; i < ZelDeque_ZelAudioToneSize(&g.queue); ++i) order += static_cast<char>(ZelDeque_ZelAudioToneAt(&g.queue, i)->tone);
    EXPECT_EQ(order, keys);
    EXPECT_EQ(Pull(&g, 80, 8000, 1).size(), 40u);
    ZelAudioToneGeneratorDestruct(&g);

    ZelLedgerAllocator refusing;
    ASSERT_NE(ZelAudioToneGeneratorConstruct(&g, refusing), nullptr);
    // Refusal starts after construction, so what fails is the storage needed to add a tone. The
    // tone is then lost and the generator stays idle.
    refusing.refuseAll();
    ZelAudioToneGeneratorAddTone(&g, '1', 10, 8000);
    EXPECT_FALSE(ZelAudioToneGeneratorIsPlaying(&g)) << "dropped for lack of memory";
    ZelAudioToneGeneratorDestruct(&g);
}

TEST_F(ZelAudioToneGeneratorTest, FixedPointSineStaysWithinThreeUnits)
{
    EXPECT_EQ(ZelAudioToneGeneratorSine(0), 0);
    // The phase is a 32-bit fraction of a turn: 2^30 is a quarter turn, 2^31 a half and 3 x 2^30
    // three quarters.
    EXPECT_NEAR(ZelAudioToneGeneratorSine(1u << 30), 32767, 3);
    EXPECT_EQ(ZelAudioToneGeneratorSine(1u << 31), 0);
    EXPECT_NEAR(ZelAudioToneGeneratorSine(3u << 30), -32767, 3);
    int worst = 0;
    // Every angle the sine resolves: the top 16 bits of the phase.
    for (ZelUint64 p = 0; p < (1ull << 32); p += 65536) {
        const double exact = 32768 * std::sin(static_cast<double>(p) * 2 * M_PI / 4294967296.0);
        // The difference is rounded before it is compared, so an error just under 3.5 still counts
        // as 3.
        worst = std::max(worst, static_cast<int>(std::lround(std::fabs(ZelAudioToneGeneratorSine(static_cast<ZelUint32>(p)) - exact))));
    }
    EXPECT_LE(worst, 3);
}

TEST_F(ZelAudioToneGeneratorTest, ARealReceiverDecodesEveryKeyAtThePartLevels)
{
    ZelLedgerAllocator ledger;
    ZelAudioToneGenerator g;
    ASSERT_NE(ZelAudioToneGeneratorConstruct(&g, ledger), nullptr);
    const std::string keys = "123A456B789C*0#D";
    for (char k : keys) {
        ZelAudioToneGeneratorAddTone(&g, k, 100, 8000);
        // A space is queued as a pause, which separates neighbouring keys for the receiver.
        ZelAudioToneGeneratorAddTone(&g, ' ', 100, 8000);
    }
    std::vector<float> all;
    for (const auto &b : Pull(&g, 160, 8000, 1)) all.insert(all.end(), b.begin(), b.end());
    // Tone and pause are 800 frames each, five whole blocks of 160, so no padding gets in and key
    // k starts at frame 1600 k.
    ASSERT_EQ(all.size(), 16u * 1600);

    std::vector<int16_t> pcm(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) pcm[i] = static_cast<int16_t>(std::lround(all[i] * 32768.0f));
    // Without a callback the receiver stores the digits it detects until dtmf_rx_get fetches them.
    // A null first argument makes it allocate its own state, which dtmf_rx_free releases.
    dtmf_rx_state_t *rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    ASSERT_NE(rx, nullptr);
    dtmf_rx(rx, pcm.data(), static_cast<int>(pcm.size()));
    char digits[64] = {};
    const std::size_t n = dtmf_rx_get(rx, digits, sizeof digits - 1);
    dtmf_rx_free(rx);
    EXPECT_EQ(std::string(digits, n), keys);

    // Row at -14.1 dBFS, column 2 dB above it, measured over each tone.
    const std::vector<double> signal = za::ToDouble(all);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        ZelUint32 row = 0, column = 0;
        ASSERT_TRUE(ZelAudioToneGetFrequencies(keys[k], &row, &column));
        // The range from..to covers the 800 tone frames of key k, and the 800 after it are its
        // pause. For key 2 the tone is 3200 to 4000.
        const std::size_t from = k * 1600, to = from + 800;
        EXPECT_NEAR(za::Db(za::GoertzelAmplitude(signal, row, 8000, from, to)), -14.1, 0.15) << keys[k];
        EXPECT_NEAR(za::Db(za::GoertzelAmplitude(signal, column, 8000, from, to)), -12.1, 0.15) << keys[k];
        EXPECT_LT(za::GoertzelAmplitude(signal, row, 8000, to, to + 800), 1e-6) << keys[k] << ": the pause is silent";
    }
    ZelAudioToneGeneratorDestruct(&g);
}

} // namespace
