// Audio frames: construction checks, reconstruction in place or over a new buffer, the audio
// properties, and the FIFO, ring, pool and factory that pass and recycle frames, each leaving
// nothing behind when an allocation is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// Checks audio frames by themselves and then in the containers that pass them on: FIFO, ring,
// factory and pool. The use count of a frame's shared implementation runs through it all: storing
// or copying a handle adds a use, and a frame can be reshaped or recycled only when nobody else
// holds it. Sample counts often serve as a frame's identity. Ledger allocators show that steady
// use allocates nothing, and the refusal loops repeat a scenario with one allocation after another
// failing to show that nothing stays behind.
const ZelMediaFormat kIn16{ZEL_AUDIO_FORMAT_IN16};
const ZelMediaFormat kFl32{ZEL_AUDIO_FORMAT_FL32};
const ZelMediaFormat kNull{ZEL_AUDIO_FORMAT_NULL};

class ZelAudioFrameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
};

// Counts the handles that share the frame's implementation, so 1 means that the handle asked is
// the sole holder.
ZelInt32 Uses(const ZelAudioFrame &f) { return ZelSharedPtrGetUseCount(&f.base.sp); }

// Sample counts cover all channels together: 480 stereo in16 samples need 480 * 2 = 960 bytes.
// Refused shapes must log one message and leave nothing allocated.
TEST_F(ZelAudioFrameTest, ConstructionChecksTheShapeAgainstTheBuffer)
{
    ZelMediaFormat bogus;
    ZelMediaFormatConstructFromString(&bogus, "xyzw");
    struct Case {
        const char *name;
        const ZelMediaFormat *format;
        ZelUint32 size, samples, rate, channels;
        bool built;
        const char *message; // logged at error level, or nullptr
    };
    // The short buffers miss by a single byte: 959 against 480 * 2, and 1919 against 480 * 4. An
    // unknown format has no known sample size to check against, so it is logged as an error yet
    // still built. The NULL format is the one that may come with all counts at 0.
    const Case cases[] = {
        {"480 stereo in16 in 960 bytes", &kIn16, 960, 480, 48000, 2, true, nullptr},
        {"481 samples on 2 channels", &kIn16, 962, 481, 48000, 2, false,
         "number of samples should be a multiple of number of channels.\n"},
        {"in16 buffer one byte short", &kIn16, 959, 480, 48000, 2, false, "size is too small for the given format."},
        {"fl32 needs 4 bytes a sample", &kFl32, 1919, 480, 48000, 1, false, "size is too small for the given format."},
        {"fl32 in a larger buffer", &kFl32, 4000, 480, 16000, 1, true, nullptr},
        {"unknown format is logged and kept", &bogus, 10, 5, 8000, 1, true, "invalid format for an audio frame: xyzw."},
        {"sample rate 0", &kIn16, 320, 160, 0, 1, false, "sample rate and number of channels must not be 0."},
        {"no channels", &kFl32, 640, 160, 16000, 0, false, "sample rate and number of channels must not be 0."},
        {"NULL without counts", &kNull, 0, 0, 0, 0, true, nullptr},
    };
    for (const Case &c : cases) {
        // A ledger of its own for each row lets the final outstanding check blame the right row,
        // whether its frame was built and destructed or refused.
        ZelLedgerAllocator ledger;
        ZelLogCapture log("error");
        ZelAudioFrame f;
        const bool built = ZelAudioFrameImplConstruct(&f, c.format, nullptr, c.size, c.samples, c.rate, c.channels, nullptr,
                                                      ledger) != nullptr;
        EXPECT_EQ(built, c.built) << c.name;
        if (c.message != nullptr) {
            // Fatal, since the next lines read records[0].
            ASSERT_EQ(log.records.size(), 1u) << c.name;
            EXPECT_EQ(log.records[0].message, c.message) << c.name;
            EXPECT_EQ(log.records[0].category, zelAudioFrameLogCategory);
        } else {
            EXPECT_TRUE(log.records.empty()) << c.name;
        }
        if (built) {
            EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(&f), c.samples);
            EXPECT_EQ(ZelAudioFrameGetSampleRate(&f), c.rate);
            EXPECT_EQ(ZelAudioFrameGetNumberOfChannels(&f), c.channels);
            // The frame reports the size it was given, not the size its samples need: 4000 stays
            // 4000 although 480 fl32 samples fill 1920 bytes. Reconstruction relies on this to
            // reuse spare room.
            EXPECT_EQ(ZelAudioFrameGetBufferSize(&f), c.size);
            EXPECT_EQ(ZelMediaFrameGetType(&f.base), ZEL_MEDIATYPE_Audio);
            ZelAudioFrameDestruct(&f);
        }
        EXPECT_EQ(ledger.outstanding(), 0u) << c.name;
    }
}

TEST(ZelAudioFrameDeathTest, AFrameOfAnotherTypeIsABrokenInvariant)
{
    ZelLedgerAllocator ledger;
    // The audio accessors reach the implementation by a static cast that is valid only for media
    // frames of the audio type. The assertion in front of that cast is what this test triggers.
    ZelMediaFrame video;
    ASSERT_NE(ZelMediaFrameConstruct(&video, nullptr, 0, &kNull, ZEL_MEDIATYPE_Video, nullptr, ledger), nullptr);
    // A video frame reached through an audio handle, as a wrong cast would.
    const auto *asAudio = reinterpret_cast<const ZelAudioFrame *>(&video);
    EXPECT_DEATH(ZelAudioFrameGetNumberOfSamples(asAudio),
                 ZelAssertionRegex("ZelMediaFrameGetType(&f->base) == ZEL_MEDIATYPE_Audio", "ZelAudioFrameGetImpl",
                                   "Audio/Common/ZelAudioFrameInline.h"));
    // The death happens in a child process, so this process still owns the video frame and has to
    // release it.
    ZelMediaFrameDestruct(&video);
}

TEST_F(ZelAudioFrameTest, ConstructionWithPropertiesGivesBackEverythingWhenRefused)
{
    // The properties live on the plain heap and not on the refusing allocator, so the refusals hit
    // the frame's own allocations: implementation, buffer and copied properties.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelProperties props;
        ASSERT_NE(ZelPropertiesConstruct(&props, ZelLogCapture::Heap()), nullptr);
        ASSERT_TRUE(ZelPropertiesSetIntCStr(&props, "energy", -12, true));
        const std::vector<ZelInt16> samples(320, 3);
        ZelAudioFrame f;
        if (ZelAudioFrameImplConstruct(&f, &kIn16, samples.data(), 640, 320, 16000, 2, &props, l) != nullptr) {
            EXPECT_EQ(ZelAudioFrameGetEnergy(&f), -12);
            ZelAudioFrameDestruct(&f);
        }
        // Runs whether or not the frame was built, because construction takes the properties'
        // content and leaves the object with the caller.
        ZelPropertiesDestruct(&props);
    });
}

TEST_F(ZelAudioFrameTest, DurationCopiesAndMediaFrameConversion)
{
    ZelLedgerAllocator ledger;
    ZelAudioFrame f;
    const std::vector<ZelInt16> samples = {1, -2, 3, -4, 5, -6};
    ASSERT_NE(ZelAudioFrameImplConstruct(&f, &kIn16, samples.data(), 12, 6, 44100, 2, nullptr, ledger), nullptr);
    // Six samples on two channels last three sample periods: 3 * 1000000000 / 44100 in integer
    // arithmetic is 68027 ns, with the fraction dropped.
    EXPECT_EQ(ZelAudioFrameGetDuration(&f), 3 * 1000000000LL / 44100);
    EXPECT_EQ(std::memcmp(ZelAudioFrameGetData(&f), samples.data(), 12), 0);

    const std::vector<ZelInt16> other = {9, 8, 7, 6, 5, 4};
    // Format and sample count must both match the frame. A refused copy may not touch the buffer,
    // which the comparison with the old samples confirms before the matching copy replaces them.
    EXPECT_FALSE(ZelAudioFrameCopySamples(&f, other.data(), 6, &kFl32)) << "other format";
    EXPECT_FALSE(ZelAudioFrameCopySamples(&f, other.data(), 4, &kIn16)) << "other count";
    EXPECT_EQ(std::memcmp(ZelAudioFrameGetData(&f), samples.data(), 12), 0);
    EXPECT_TRUE(ZelAudioFrameCopySamples(&f, other.data(), 6, &kIn16));
    EXPECT_EQ(std::memcmp(ZelAudioFrameGetData(&f), other.data(), 12), 0);

    ZelAudioFrame back;
    ASSERT_NE(ZelAudioFrameConstructFromMediaFrame(&back, &f.base), nullptr);
    // The conversion shares the implementation and copies no samples, hence the second use, which
    // back must give up.
    EXPECT_EQ(Uses(f), 2);
    ZelAudioFrameDestruct(&back);
    ZelMediaFrame video;
    ASSERT_NE(ZelMediaFrameConstruct(&video, nullptr, 0, &kNull, ZEL_MEDIATYPE_Video, nullptr, ledger), nullptr);
    // A media frame of another type is refused with nullptr and takes no use, so back is not
    // destructed this time.
    EXPECT_EQ(ZelAudioFrameConstructFromMediaFrame(&back, &video), nullptr);
    ZelMediaFrameDestruct(&video);
    ZelAudioFrameDestruct(&f);

    ZelAudioFrame empty;
    ASSERT_NE(ZelAudioFrameConstructDefault(&empty, ledger), nullptr);
    // With no sample rate to divide by, the duration is 0, and with no buffer the data pointer is
    // null.
    EXPECT_EQ(ZelAudioFrameGetDuration(&empty), 0);
    EXPECT_EQ(ZelAudioFrameGetData(&empty), nullptr);
    ZelAudioFrameDestruct(&empty);
}

TEST_F(ZelAudioFrameTest, PropertiesReadTheirDefaultsWhenAbsent)
{
    ZelLedgerAllocator ledger;
    ZelLogCapture log("debug@ZelAudioFrame");
    ZelAudioFrame f;
    ASSERT_NE(ZelAudioFrameConstructDefault(&f, ledger), nullptr);
    // -96 is what an absent energy reads as, so a stored -96 can't be told from none by value;
    // HasEnergy makes the difference.
    EXPECT_EQ(ZelAudioFrameGetEnergy(&f), -96);
    EXPECT_FALSE(ZelAudioFrameHasEnergy(&f));
    // Both start as true to expose how the two getters differ when the property is absent: speech
    // is overwritten with false, while the marker keeps its old value, so a caller has to
    // initialize it.
    ZelBool speech = true, marker = true;
    EXPECT_FALSE(ZelAudioFrameGetSpeechDetected(&f, &speech));
    EXPECT_FALSE(speech);
    EXPECT_FALSE(ZelAudioFrameGetDiscontinuityBit(&f, &marker));
    EXPECT_TRUE(marker) << "left untouched";
    EXPECT_EQ(log.Count("can't get speech detected property."), 1u);
    EXPECT_EQ(log.Count("can't get marker bit property."), 1u);

    ASSERT_TRUE(ZelAudioFrameSetEnergy(&f, -31));
    ASSERT_TRUE(ZelAudioFrameSetSpeechDetected(&f, true));
    // Stores false on purpose: afterwards the getter returns true and delivers false, which is
    // distinct from the absent property above.
    ASSERT_TRUE(ZelAudioFrameSetDiscontinuous(&f, false));
    EXPECT_EQ(ZelAudioFrameGetEnergy(&f), -31);
    EXPECT_TRUE(ZelAudioFrameHasEnergy(&f));
    EXPECT_TRUE(ZelAudioFrameGetSpeechDetected(&f, &speech));
    EXPECT_TRUE(speech);
    EXPECT_TRUE(ZelAudioFrameGetDiscontinuityBit(&f, &marker));
    EXPECT_FALSE(marker);
    ZelAudioFrameDestruct(&f);

    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioFrame g;
        if (ZelAudioFrameConstructDefault(&g, l) == nullptr) return;
        // A setter that fails must leave no half-stored property behind, so the energy is either
        // readable as 3 or still reported absent.
        if (ZelAudioFrameSetEnergy(&g, 3)) {
            EXPECT_EQ(ZelAudioFrameGetEnergy(&g), 3);
        } else {
            EXPECT_FALSE(ZelAudioFrameHasEnergy(&g));
        }
        ZelBool v = false;
        if (ZelAudioFrameSetSpeechDetected(&g, true)) {
            EXPECT_TRUE(ZelAudioFrameGetSpeechDetected(&g, &v) && v);
        }
        ZelAudioFrameDestruct(&g);
    });
}

// Reconstruct answers 0 when it allocated a new buffer, 1 when the old one was reused and 2 when
// it refused and left the frame as it was. These three results are what the checks below compare
// with.
TEST_F(ZelAudioFrameTest, ReconstructionReusesALargeEnoughBufferAndNeedsTheOnlyUse)
{
    ZelLedgerAllocator ledger;
    ZelLogCapture log("all@ZelAudioFrame");

    ZelAudioFrame f;
    ASSERT_NE(ZelAudioFrameConstructDefault(&f, ledger), nullptr);
    EXPECT_EQ(ZelAudioFrameReconstruct(&f, &kIn16, 160, 16000, 1), 0);
    EXPECT_EQ(ZelAudioFrameGetBufferSize(&f), 320u);
    EXPECT_EQ(log.Count("reconstruct frame has no buffer, allocating new buffer."), 1u);
    ZelAudioFrameDestruct(&f);

    ASSERT_NE(ZelAudioFrameImplConstruct(&f, &kFl32, nullptr, 3840, 960, 48000, 2, nullptr, ledger), nullptr);
    // 960 fl32 samples take 3840 bytes and the new shape needs 480 * 2 = 960, so the same address
    // must come back, still with its full size of 3840.
    void *buffer = ZelAudioFrameGetData(&f);
    ASSERT_TRUE(ZelMediaFrameSetTimes(&f.base, 5, 7));
    ASSERT_TRUE(ZelAudioFrameSetEnergy(&f, -20));
    ASSERT_TRUE(ZelAudioFrameSetSpeechDetected(&f, true));
    ASSERT_TRUE(ZelAudioFrameSetDiscontinuous(&f, true));
    EXPECT_EQ(ZelAudioFrameReconstruct(&f, &kIn16, 480, 16000, 1), 1);
    EXPECT_EQ(ZelAudioFrameGetData(&f), buffer);
    EXPECT_EQ(ZelAudioFrameGetBufferSize(&f), 3840u);
    EXPECT_EQ(ZelAudioFrameGetFormat(&f).code, kIn16.code);
    EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(&f), 480u);
    EXPECT_EQ(ZelAudioFrameGetSampleRate(&f), 16000u);
    EXPECT_EQ(ZelAudioFrameGetNumberOfChannels(&f), 1u);
    // Energy, speech and marker described the old samples and are cleared along with the shape.
    // The times are not tied to the audio content in this way and stay.
    EXPECT_FALSE(ZelAudioFrameHasEnergy(&f));
    ZelBool v = false;
    EXPECT_FALSE(ZelAudioFrameGetSpeechDetected(&f, &v));
    EXPECT_FALSE(ZelAudioFrameGetDiscontinuityBit(&f, &v));
    EXPECT_EQ(ZelMediaFrameGetTimestamp(&f.base), 7) << "other properties stay";

    ZelAudioFrame second;
    // A second handle shares the implementation, so reshaping would change the frame under its
    // holder. The request is refused with 2 and the old 480 samples remain.
    ZelAudioFrameConstructCopy(&second, &f);
    log.records.clear();
    EXPECT_EQ(ZelAudioFrameReconstruct(&f, &kFl32, 4800, 48000, 1), 2);
    EXPECT_EQ(log.Count("Audio frames with multiple references can't be reconstructed."), 1u);
    EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(&f), 480u);
    ZelAudioFrameDestruct(&second);
    // The sole use is back, so these refusals come from the shape: a rate of 0, and 3 samples that
    // can't be split over 2 channels.
    EXPECT_EQ(ZelAudioFrameReconstruct(&f, &kIn16, 160, 0, 1), 2) << "rate 0";
    EXPECT_EQ(ZelAudioFrameReconstruct(&f, &kIn16, 3, 8000, 2), 2) << "odd stereo";
    ZelAudioFrameDestruct(&f);

    // A hundred reallocations of real buffers raise the warning once.
    log.records.clear();
    ASSERT_NE(ZelAudioFrameImplConstruct(&f, &kIn16, nullptr, 2, 1, 8000, 1, nullptr, ledger), nullptr);
    // Buffers are made to the exact size, so asking for one sample more each time never fits: n =
    // 2 needs 4 bytes where 2 exist. The loop makes 200 reallocations and so two warnings.
    for (ZelUint32 n = 2; n <= 201; ++n) ASSERT_EQ(ZelAudioFrameReconstruct(&f, &kIn16, n, 8000, 1), 0);
    EXPECT_EQ(log.Count("allocating new buffer in audio frame reconstruct 100 times."), 2u);
    ZelAudioFrameDestruct(&f);

    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioFrame g;
        if (ZelAudioFrameImplConstruct(&g, &kIn16, nullptr, 320, 160, 16000, 1, nullptr, l) == nullptr) return;
        const int r = ZelAudioFrameReconstruct(&g, &kFl32, 480, 48000, 1);
        // 480 fl32 samples need 1920 bytes and the buffer has 320, so reuse is impossible. Either
        // the new buffer was had, with the new shape, or it was refused, and then the 160 samples
        // of the old shape must still be in place.
        EXPECT_NE(r, 1);
        EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(&g), r == 0 ? 480u : 160u);
        ZelAudioFrameDestruct(&g);
    });
}

// The sample count given here doubles as the frame's identity in the FIFO and ring tests. The
// caller receives the single use.
ZelAudioFrame MakeFrame(ZelAllocator *a, ZelUint32 samples)
{
    ZelAudioFrame f;
    EXPECT_NE(ZelAudioFrameImplConstruct(&f, &kIn16, nullptr, samples * 2, samples, 8000, 1, nullptr, a), nullptr);
    return f;
}

TEST_F(ZelAudioFrameTest, FifoRefusesBeyondItsCapacityAndDrainsAfterStop)
{
    ZelLedgerAllocator ledger;
    ZelLogCapture log("debug@ZelFifo");
    ZelFifo_ZelAudioFrame fifo;
    ZelFifo_ZelAudioFrame *none = ZelFifo_ZelAudioFrameConstruct(&fifo, 0, ledger);
    EXPECT_EQ(none, nullptr);
    ASSERT_NE(ZelFifo_ZelAudioFrameConstruct(&fifo, 3, ledger), nullptr);
    ZelAudioFrame frames[4] = {MakeFrame(ledger, 1), MakeFrame(ledger, 2), MakeFrame(ledger, 3), MakeFrame(ledger, 4)};
    // Taken after the frames are made, so the count that follows covers the pushes alone. A push
    // adds a use and fills a slot reserved at construction.
    const std::size_t before = ledger.requests();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ZelFifo_ZelAudioFrameTryPush(&fifo, &frames[i]));
    EXPECT_FALSE(ZelFifo_ZelAudioFrameTryPush(&fifo, &frames[3]));
    EXPECT_EQ(ledger.requests(), before) << "the ring was reserved for its capacity";
    EXPECT_EQ(Uses(frames[0]), 2);
    EXPECT_EQ(log.Count(": success"), 3u);
    EXPECT_EQ(log.Count(": error"), 1u);

    ZelAudioFrame out;
    ASSERT_NE(ZelAudioFrameConstructDefault(&out, ledger), nullptr);
    // Pop replaces what out held, so one handle can receive frame after frame; the earlier frame
    // loses its use at that moment.
    EXPECT_EQ(ZelFifo_ZelAudioFramePop(&fifo, &out), ZEL_FIFO_STATUS_OK);
    EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(&out), 1u);
    EXPECT_TRUE(ZelFifo_ZelAudioFrameTryPush(&fifo, &frames[3]));
    ZelFifo_ZelAudioFrameStop(&fifo);
    // Refused although the test could not tell by room alone: frame 4 has just filled the queue
    // again, and the stop now also shuts out new frames.
    EXPECT_FALSE(ZelFifo_ZelAudioFrameTryPush(&fifo, &frames[0])) << "stopped";
    for (ZelUint32 n : {2u, 3u, 4u}) {
        // After the stop the held frames still come out in order, each with STOPPED as its status.
        // Only an empty queue gives STOPPED_AND_EMPTY, so a consumer must use the item for STOPPED
        // and quit on the other.
        EXPECT_EQ(ZelFifo_ZelAudioFramePop(&fifo, &out), ZEL_FIFO_STATUS_STOPPED);
        EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(&out), n);
    }
    EXPECT_EQ(ZelFifo_ZelAudioFramePop(&fifo, &out), ZEL_FIFO_STATUS_STOPPED_AND_EMPTY);
    EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(&out), 4u) << "untouched";
    // One pop before the stop, three that drain and one that finds nothing make five.
    EXPECT_EQ(log.Count("Popping item from queue"), 5u);
    // How a null pointer is printed depends on the C library, so both spellings are counted and
    // their sum must be 1.
    EXPECT_EQ(log.Count(": Stopped and empty; *item=(nil)") + log.Count(": Stopped and empty; *item=0x0"), 1u);
    EXPECT_EQ(log.Count("Stopping queue"), 1u);
    // out has moved on to frame 4, so frame 2 is back to the test's single use.
    EXPECT_EQ(Uses(frames[1]), 1);
    ZelAudioFrameDestruct(&out);

    // Frames still held go with the FIFO.
    ZelFifo_ZelAudioFrame held;
    ASSERT_NE(ZelFifo_ZelAudioFrameConstruct(&held, 2, ledger), nullptr);
    EXPECT_TRUE(ZelFifo_ZelAudioFrameTryPush(&held, &frames[0]));
    ZelFifo_ZelAudioFrameDestruct(&held);
    ZelFifo_ZelAudioFrameDestruct(&fifo);
    for (ZelAudioFrame &f : frames) {
        EXPECT_EQ(Uses(f), 1);
        ZelAudioFrameDestruct(&f);
    }

    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelFifo_ZelAudioFrame x;
        if (ZelFifo_ZelAudioFrameConstruct(&x, 5, l) == nullptr) return;
        ZelFifo_ZelAudioFrameDestruct(&x);
    });
}

// A growing FIFO holds no slot until its first push, grows as it fills up to its capacity (and
// no further), keeps what it holds when a growth is refused (that push answers false as a full
// queue does, its status telling the two apart) and gives its ring back with the FIFO.
TEST_F(ZelAudioFrameTest, AGrowingFifoTakesItsSlotsAsItFillsUpToItsCapacity)
{
    ZelLedgerAllocator ledger;
    ZelFifo_ZelAudioFrame none;
    EXPECT_EQ(ZelFifo_ZelAudioFrameConstructGrowing(&none, 0, ledger), nullptr);
    ZelAudioFrame frame = MakeFrame(ledger, 1);
    // The baseline contains the frame's own allocations; what exceeds it from here on belongs to
    // the FIFO.
    const std::size_t frameOnly = ledger.outstanding();
    ZelFifo_ZelAudioFrame fifo;
    ASSERT_NE(ZelFifo_ZelAudioFrameConstructGrowing(&fifo, 250, ledger), nullptr);
    EXPECT_EQ(ledger.outstanding(), frameOnly) << "no slot before the first push";
    EXPECT_EQ(fifo.ring.begin, nullptr);

    ASSERT_TRUE(ZelFifo_ZelAudioFrameTryPush(&fifo, &frame));
    // The slots are one block, so the first push adds exactly one outstanding allocation.
    EXPECT_EQ(ledger.outstanding(), frameOnly + 1);
    EXPECT_LE(std::size_t(fifo.ring.end - fifo.ring.begin), 8u) << "a queue that holds one frame holds a few slots";
    ZelAudioFrame out;
    ASSERT_NE(ZelAudioFrameConstructDefault(&out, ledger), nullptr);
    // Steady use (one in, one out) never grows it.
    const std::size_t slots = std::size_t(fifo.ring.end - fifo.ring.begin);
    // A thousand rounds pass many times over the end of the few slots, so reuse of freed slots has
    // to work for the count to stay the same.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(ZelFifo_ZelAudioFramePop(&fifo, &out), ZEL_FIFO_STATUS_OK);
        ASSERT_TRUE(ZelFifo_ZelAudioFrameTryPush(&fifo, &frame));
    }
    EXPECT_EQ(std::size_t(fifo.ring.end - fifo.ring.begin), slots);
    ZelAudioFrameDestruct(&out);

    // A growth refused: the push answers false and what is held stays.
    while (ZelDeque_ZelAudioFrameSize(&fifo.ring) + 1 < slots) ASSERT_TRUE(ZelFifo_ZelAudioFrameTryPush(&fifo, &frame));
    const std::size_t held = ZelDeque_ZelAudioFrameSize(&fifo.ring);
    ledger.refuseAll();
    EXPECT_FALSE(ZelFifo_ZelAudioFrameTryPush(&fifo, &frame));
    // The plain push answers false for a full, a stopped and a memory-starved queue alike; the
    // status form names the reason. Memory refusal isn't final, as the same push succeeds once
    // allocations work again.
    EXPECT_EQ(ZelFifo_ZelAudioFrameTryPushStatus(&fifo, &frame), ZEL_FIFO_PUSH_NO_MEMORY);
    ledger.refuseNone();
    EXPECT_EQ(ZelDeque_ZelAudioFrameSize(&fifo.ring), held);
    EXPECT_EQ(ZelFifo_ZelAudioFrameTryPushStatus(&fifo, &frame), ZEL_FIFO_PUSH_STORED);

    // Backed up: it fills to its capacity and refuses the next.
    while (ZelFifo_ZelAudioFrameTryPush(&fifo, &frame)) {
    }
    EXPECT_EQ(ZelDeque_ZelAudioFrameSize(&fifo.ring), 250u);
    EXPECT_EQ(ZelFifo_ZelAudioFrameTryPushStatus(&fifo, &frame), ZEL_FIFO_PUSH_FULL);
    // One frame pushed repeatedly gets a use for each slot it occupies: 250 in the queue and 1
    // held by the test.
    EXPECT_EQ(Uses(frame), 251);
    ZelFifo_ZelAudioFrameStop(&fifo);
    // The queue is both full and stopped at this point, and the stop is what gets reported.
    EXPECT_EQ(ZelFifo_ZelAudioFrameTryPushStatus(&fifo, &frame), ZEL_FIFO_PUSH_STOPPED);
    ZelFifo_ZelAudioFrameDestruct(&fifo);
    EXPECT_EQ(Uses(frame), 1);
    ZelAudioFrameDestruct(&frame);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(ZelAudioFrameTest, RingHoldsOneFrameLessThanItsSlots)
{
    ZelLedgerAllocator ledger;
    ZelAudioFrameRing ring;
    EXPECT_EQ(ZelAudioFrameRingConstruct(&ring, 0, "none", ledger), nullptr);
    ASSERT_NE(ZelAudioFrameRingConstruct(&ring, 4, "capture", ledger), nullptr);
    EXPECT_STREQ(ZelStringCStr(&ring.name), "capture");
    // Both flags start with the opposite of the value expected next, so a call that forgot to
    // write them would be noticed.
    ZelBool full = true, empty = false;
    EXPECT_EQ(ZelAudioFrameRingPop(&ring, &empty), nullptr);
    EXPECT_TRUE(empty);
    EXPECT_EQ(ZelAudioFrameRingPeekBack(&ring, &empty), nullptr);

    ZelAudioFrame frames[4] = {MakeFrame(ledger, 1), MakeFrame(ledger, 2), MakeFrame(ledger, 3), MakeFrame(ledger, 4)};
    const std::size_t before = ledger.requests();
    // Of 4 slots 3 can be filled; the free one keeps a full ring distinguishable from an empty
    // one.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ZelAudioFrameRingPush(&ring, &frames[i], &full));
        EXPECT_FALSE(full);
    }
    // A full ring is not a failure: the push returns true and tells through the flag that nothing
    // was stored. Callers must look at the flag and not at the result alone.
    ASSERT_TRUE(ZelAudioFrameRingPush(&ring, &frames[3], &full));
    EXPECT_TRUE(full);
    EXPECT_EQ(Uses(frames[3]), 1) << "nothing stored";
    EXPECT_EQ(ZelAudioFrameRingSize(&ring), 3u);

    // The returned pointer refers to a handle kept by the ring, not to one owned by the caller. It
    // holds its frame until the next pop, so a caller that needs the frame longer has to copy the
    // handle.
    ZelAudioFrame *oldest = ZelAudioFrameRingPop(&ring, &empty);
    ASSERT_NE(oldest, nullptr);
    EXPECT_FALSE(empty);
    EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(oldest), 1u);
    EXPECT_EQ(Uses(frames[0]), 2) << "the last-popped handle holds it";
    // After one pop the ring holds frames 2 and 3: back is the newest, front the one the next pop
    // will deliver. Peeking leaves both in place.
    EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(ZelAudioFrameRingPeekBack(&ring, &empty)), 3u);
    EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(ZelAudioFrameRingPeekFront(&ring, &empty)), 2u);
    // Across the wrap.
    ASSERT_TRUE(ZelAudioFrameRingPush(&ring, &frames[3], &full));
    EXPECT_FALSE(full);
    EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(ZelAudioFrameRingPeekBack(&ring, &empty)), 4u);
    EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(ZelAudioFrameRingPop(&ring, &empty)), 2u);
    EXPECT_EQ(Uses(frames[0]), 1) << "the next pop releases the previous frame";
    EXPECT_EQ(ledger.requests(), before) << "passing frames allocates nothing";
    EXPECT_FALSE(ZelAudioFrameRingIsEmpty(&ring));
    // Releases frames 3 and 4 still in their slots as well as frame 2 in the last-popped handle,
    // which is why all use counts below are 1.
    ZelAudioFrameRingDestruct(&ring);
    for (ZelAudioFrame &f : frames) {
        EXPECT_EQ(Uses(f), 1);
        ZelAudioFrameDestruct(&f);
    }

    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioFrameRing r;
        if (ZelAudioFrameRingConstruct(&r, 8, "r", l) == nullptr) return;
        ZelAudioFrameRingDestruct(&r);
    });
}

TEST_F(ZelAudioFrameTest, FactoryGrowsOnlyWhileItsOldestFrameIsHeld)
{
    ZelLedgerAllocator ledger;
    ZelLogCapture log("info@ZelAudioFrame");
    ZelAudioFrameFactory factory;
    ZelMediaFormat bogus{ZEL_AUDIO_FORMAT_NULL};
    // A factory has to know the size of a sample to allocate its buffers, so the NULL format is
    // refused, and without a log record.
    EXPECT_EQ(ZelAudioFrameFactoryConstruct(&factory, 16000, 1, &bogus, 160, "mic", ledger), nullptr);
    EXPECT_TRUE(log.records.empty());
    // Construction already allocates the first frame, hence a total of 1 before one is requested.
    ASSERT_NE(ZelAudioFrameFactoryConstruct(&factory, 16000, 1, &kIn16, 160, "mic", ledger), nullptr);
    EXPECT_EQ(log.Count("Audio Frame Factory mic allocated a new frame, total allocated: 1"), 1u);

    ZelAudioFrame *first = ZelAudioFrameFactoryGetFrame(&factory);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ZelAudioFrameGetBufferSize(first), 320u);
    // The pointer from the factory refers to its own handle and adds no use. Copying the handle is
    // what marks the frame as held, and with it the factory must allocate a second frame.
    ZelAudioFrame kept;
    ZelAudioFrameConstructCopy(&kept, first);
    ZelAudioFrame *second = ZelAudioFrameFactoryGetFrame(&factory);
    EXPECT_NE(second, first);
    EXPECT_EQ(factory.allocated, 2u);
    ZelAudioFrameDestruct(&kept);
    // Left on the frame so that the later check can show recycling clears it.
    ASSERT_TRUE(ZelAudioFrameSetEnergy(first, -10));

    // Both free: they alternate, recycled with fresh properties, and nothing is allocated.
    const std::size_t before = ledger.requests();
    ZelAudioFrame *seen[4];
    // The factory hands out the frame it gave out longest ago, provided nobody holds it. With two
    // free frames that means first, second, first, second.
    for (ZelAudioFrame *&s : seen) s = ZelAudioFrameFactoryGetFrame(&factory);
    EXPECT_EQ(seen[0], first);
    EXPECT_EQ(seen[1], second);
    EXPECT_EQ(seen[2], first);
    EXPECT_EQ(seen[3], second);
    EXPECT_FALSE(ZelAudioFrameHasEnergy(first));
    EXPECT_EQ(factory.allocated, 2u);
    EXPECT_EQ(ledger.requests(), before);

    EXPECT_TRUE(ZelAudioFrameFactorySetNumberOfSamples(&factory, 160));
    // The fifth request follows the same alternation and lands on first again; setting an
    // unchanged count must not discard the frames.
    EXPECT_EQ(ZelAudioFrameFactoryGetFrame(&factory), first) << "the same value keeps the frames";
    ZelAudioFrameConstructCopy(&kept, first);
    // A new count drops the factory's frames and makes new ones of 320 * 2 = 640 bytes. The copy
    // in kept is then the last use of the old frame, which lives on until the test destructs it.
    EXPECT_TRUE(ZelAudioFrameFactorySetNumberOfSamples(&factory, 320));
    EXPECT_EQ(Uses(kept), 1) << "the holder keeps its frame";
    EXPECT_EQ(ZelAudioFrameGetBufferSize(ZelAudioFrameFactoryGetFrame(&factory)), 640u);
    ZelAudioFrameDestruct(&kept);
    ZelAudioFrameFactoryDestruct(&factory);
    EXPECT_EQ(ledger.outstanding(), 0u);

    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioFrameFactory x;
        if (ZelAudioFrameFactoryConstruct(&x, 48000, 2, &kFl32, 960, "f", l) == nullptr) return;
        ZelAudioFrame hold;
        // The frame made at construction is still free, so this request needs no allocation and
        // the copy has a frame to refer to even under refusal.
        ZelAudioFrameConstructCopy(&hold, ZelAudioFrameFactoryGetFrame(&x));
        // With the first frame held, this request has to allocate and may return nullptr. If it
        // succeeds, the two must have different implementations.
        ZelAudioFrame *grown = ZelAudioFrameFactoryGetFrame(&x);
        if (grown != nullptr) {
            EXPECT_NE(grown->base.sp.object, hold.base.sp.object);
        }
        ZelAudioFrameDestruct(&hold);
        // The result is ignored on purpose: whether or not the change got its memory, the factory
        // must remain in a state its destruct can clean up.
        ZelAudioFrameFactorySetNumberOfSamples(&x, 480);
        ZelAudioFrameFactoryDestruct(&x);
    });
}

TEST_F(ZelAudioFrameTest, PoolRecyclesAndReplacesAHeldFrameAtCapacity)
{
    ZelLedgerAllocator ledger;
    ZelLogCapture log("debug@ZelAudioFrame");
    ZelAudioFramePool pool;
    ASSERT_NE(ZelAudioFramePoolConstruct(&pool, 1, ledger), nullptr);
    ZelAudioFrame out;
    // Unlike the factory, the pool fills in a handle the caller owns. One use is the pool's and
    // one the caller's, so the caller has to destruct it for the frame to become free.
    ASSERT_NE(ZelAudioFramePoolConstructEmptyFrame(&pool, &out, 160, 16000, 1, &kIn16), nullptr);
    EXPECT_EQ(log.Count("Empty frame constructed for "), 1u);
    EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(&out), 160u);
    EXPECT_EQ(Uses(out), 2);
    const void *firstImpl = out.base.sp.object;

    // Held elsewhere at capacity 1: the pool lets go of it and makes a new one.
    ZelAudioFrame next;
    // The one pooled frame is held by out and can't be reshaped, and there is no room for another.
    // The pool gives up its use of the old frame and keeps the new one in its place, so the count
    // stays 1 and the request still succeeds.
    ASSERT_NE(ZelAudioFramePoolConstructEmptyFrame(&pool, &next, 320, 32000, 2, &kFl32), nullptr);
    EXPECT_NE(next.base.sp.object, firstImpl);
    EXPECT_EQ(Uses(out), 1) << "the holder keeps the old frame";
    EXPECT_EQ(log.Count("Maximum capacity of 1 reached for , making a full copy of the frame."), 1u);
    EXPECT_EQ(pool.count, 1u);
    ZelAudioFrameDestruct(&out);
    ZelAudioFrameDestruct(&next);

    // Free again: the same frame comes back without an allocation.
    const void *kept = nullptr;
    {
        ZelAudioFrame warm;
        // Both earlier handles are gone, so the pool's own frame is free and is handed out here.
        // Its implementation address is the one to expect from now on.
        ASSERT_NE(ZelAudioFramePoolConstructEmptyFrame(&pool, &warm, 320, 32000, 2, &kFl32), nullptr);
        kept = warm.base.sp.object;
        ZelAudioFrameDestruct(&warm);
    }
    const std::size_t before = ledger.requests();
    for (int i = 0; i < 10; ++i) {
        ZelAudioFrame f;
        // 160 in16 samples need 320 bytes, which fit the 1280 of the 320 fl32 samples made
        // earlier. The frame is reshaped in place, and the request count stays the same over all
        // ten rounds.
        ASSERT_NE(ZelAudioFramePoolConstructEmptyFrame(&pool, &f, 160, 16000, 1, &kIn16), nullptr);
        EXPECT_EQ(f.base.sp.object, kept);
        ZelAudioFrameDestruct(&f);
    }
    EXPECT_EQ(ledger.requests(), before);
    ZelAudioFramePoolDestruct(&pool);
    EXPECT_EQ(ledger.outstanding(), 0u);

    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioFramePool p;
        if (ZelAudioFramePoolConstruct(&p, 4, l) == nullptr) return;
        ZelAudioFrame a, b;
        const bool gotA = ZelAudioFramePoolConstructEmptyFrame(&p, &a, 160, 16000, 1, &kIn16) != nullptr;
        // a is still held if it was built, so the pool can't recycle it and has to make a second
        // frame within its capacity of 4. Each flag guards its own destruct, because a refused
        // frame left its handle unusable.
        const bool gotB = ZelAudioFramePoolConstructEmptyFrame(&p, &b, 480, 48000, 1, &kFl32) != nullptr;
        if (gotA) ZelAudioFrameDestruct(&a);
        if (gotB) ZelAudioFrameDestruct(&b);
        ZelAudioFramePoolDestruct(&p);
    });
}

} // namespace
