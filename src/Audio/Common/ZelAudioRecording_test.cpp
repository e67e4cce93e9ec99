// WAV debug recordings read back by outside readers (soxi, Python's wave module and
// scipy.io.wavfile under Debian's python3): header fields, samples, names from prefix, unique id
// and suffix, the refusals, a full ring, and construction under every refused allocation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioRecording.h"
#include "audio/ZelAudioTestFrames.h"
#include "audio/ZelAudioTools.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTempDir.h"

namespace {


// The stream is opened in binary mode and read to its end, so the bytes arrive unchanged. A path
// that cannot be opened gives an empty string, which the callers' size checks then report.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies four bytes in the host's own order, which matches the file's little-endian fields on a
// little-endian machine. Nothing checks the bounds: b must hold at least at + 4 bytes.
std::uint32_t Le32(const std::string &b, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

class ZelAudioRecordingTest : public ::testing::Test {
protected:
    // The module's use count starts from 0 in each test, so the unique-id registry starts empty.
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
    // The name parts are joined with an underscore, so a prefix that carries the directory puts
    // the recordings inside dir_, for example as ".../TESMO_audio_bad.wav".
    std::string Prefix() const { return dir_.path() + "/TESMO_audio"; }
    ZelTempDir dir_{"zelrecording"};
    ZelLedgerAllocator ledger_;
};

// One recording and the header values expected of it. For in16, 16000 mono frames of 2 bytes make
// 32000 data bytes, and riffSize adds the 36 header bytes behind its own field: 32036. For fl32,
// blockAlign is 2 channels x 4 bytes = 8, and byteRate is 48000 x 8 = 384000.
struct HeaderCase {
    const char *format;
    ZelUint32 rate;
    ZelUint32 channels;
    ZelUint32 frames;     // sample frames written (per channel), in 10 ms blocks
    ZelUint32 tag;
    ZelUint32 bits;
    ZelUint32 blockAlign;
    ZelUint32 byteRate;
    ZelUint32 riffSize;
};

TEST_F(ZelAudioRecordingTest, HeaderAndSamplesAsOutsideReadersSeeThem)
{
    const HeaderCase cases[] = {
        {"in16", 16000, 1, 16000, 1, 16, 2, 32000, 32036},
        {"fl32", 48000, 2, 24000, 3, 32, 8, 384000, 24000 * 8 + 36},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.format);
        ZelMediaFormat format;
        ZelMediaFormatConstructFromString(&format, c.format);
        // The format goes into the suffix so that the two cases write separate files in the one
        // directory.
        const std::string suffix = std::string("stage_") + c.format;
        ZelAudioRecording rec;
        ASSERT_NE(ZelAudioRecordingConstruct(&rec, Prefix().c_str(), suffix.c_str(), c.rate, c.channels, &format, ledger_),
                  nullptr);
        // Copied out now, because the string belongs to rec and the file is read after rec is
        // destroyed.
        const std::string path = ZelStringCStr(&rec.fileName);
        // A ramp that a reader can check sample by sample; 10 ms per insert, frames and raw samples
        // taking turns.
        const ZelUint32 block = c.rate / 100 * c.channels;
        // Counts samples over all channels: 24000 stereo frames are 48000 samples. With blocks of
        // 160 and 960 samples the totals divide into exactly 100 and 50 inserts, so at + block
        // never passes the end of the vectors.
        const ZelUint32 total = c.frames * c.channels;
        std::vector<std::int16_t> ints(total);
        std::vector<float> floats(total);
        for (ZelUint32 i = 0; i < total; ++i) {
            ints[i] = std::int16_t(int(i % 2000) - 1000);
            // Dividing by a power of two keeps every value exact in a float, so the file can be
            // compared byte for byte. The ramp runs from -1000 to 999 and repeats after 2000
            // samples.
            floats[i] = float(int(i % 2000) - 1000) / 1024.0f;
        }
        for (ZelUint32 at = 0, n = 0; at < total; at += block, ++n) {
            if (n % 2 == 0) {
                zeltest::AudioFrame f = c.bits == 16
                                            ? zeltest::AudioFrame::FromInt16({ints.begin() + at, ints.begin() + at + block},
                                                                             c.rate, c.channels, ledger_)
                                            : zeltest::AudioFrame::Filled(format.code, block, c.rate, c.channels, 0, ledger_);
                // The float frame is created filled with 0 and gets its share of the ramp here;
                // block already includes all channels, so block * 4 bytes fill it.
                if (c.bits == 32) std::memcpy(ZelAudioFrameGetData(f), floats.data() + at, block * 4);
                ASSERT_TRUE(ZelAudioRecordingInsertAudioFrame(&rec, f));
            } else {
                // One arm is cast to const void * so that the conditional has a common type for
                // its two pointer types.
                const void *p = c.bits == 16 ? static_cast<const void *>(ints.data() + at) : floats.data() + at;
                ASSERT_TRUE(ZelAudioRecordingInsertSamples(&rec, p, block));
            }
        }
        EXPECT_EQ(rec.samplesWritten, total);
        // The file can be judged only after this call, which completes the header.
        ZelAudioRecordingDestruct(&rec);

        const std::string bytes = ReadFile(path);
        // A fatal check, since the reads below at offsets up to 43 need the whole header. The
        // expected sizes are 44 + 32000 and 44 + 192000 bytes.
        ASSERT_EQ(bytes.size(), 44u + total * c.bits / 8);
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        EXPECT_EQ(Le32(bytes, 4), c.riffSize);
        EXPECT_EQ(Le32(bytes, 40), total * c.bits / 8);
        const std::string body = c.bits == 16 ? std::string(reinterpret_cast<const char *>(ints.data()), total * 2)
                                              : std::string(reinterpret_cast<const char *>(floats.data()), total * 4);
        // Compared inside EXPECT_TRUE, so a mismatch prints a plain false instead of up to 192000
        // bytes of samples.
        EXPECT_TRUE(bytes.compare(44, std::string::npos, body) == 0);

        // The script unpacks header bytes 20 to 35 itself: "<HHIIHH" is little-endian without
        // padding, 2+2+4+4+2+2 = 16 bytes. The wave module is asked only for tag 1, integer PCM,
        // as it does not read float data; scipy reads both cases.
        const std::string script =
            "import sys, struct, scipy.io.wavfile\n"
            "p = sys.argv[1]\n"
            "h = open(p, 'rb').read(44)\n"
            "tag, ch, rate, byterate, align, bits = struct.unpack('<HHIIHH', h[20:36])\n"
            "print('tag', tag, 'channels', ch, 'rate', rate, 'byterate', byterate, 'align', align, 'bits', bits)\n"
            "if tag == 1:\n"
            "    import wave\n"
            "    w = wave.open(p, 'rb')\n"
            "    print('wave', w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes())\n"
            "r, d = scipy.io.wavfile.read(p)\n"
            "print('scipy', r, d.shape[0], d.dtype)\n";
        const auto py = zeltest::audio::Run(zeltest::audio::Python(), {"-c", script, path});
        ASSERT_EQ(py.exitCode, 0) << py.out;
        std::string expect = "tag " + std::to_string(c.tag) + " channels " + std::to_string(c.channels) + " rate " +
                             std::to_string(c.rate) + " byterate " + std::to_string(c.byteRate) + " align " +
                             std::to_string(c.blockAlign) + " bits " + std::to_string(c.bits) + "\n";
        if (c.tag == 1) expect += "wave " + std::to_string(c.channels) + " " + std::to_string(c.rate) + " 2 " + std::to_string(c.frames) + "\n";
        // shape[0] counts sample frames, not samples, so the stereo case expects "scipy 48000
        // 24000 float32".
        expect += "scipy " + std::to_string(c.rate) + " " + std::to_string(c.frames) + (c.bits == 16 ? " int16\n" : " float32\n");
        EXPECT_EQ(py.out, expect);

        const auto soxi = zeltest::audio::Run("/usr/bin/soxi", {"-r", path});
        EXPECT_EQ(soxi.out, std::to_string(c.rate) + "\n");
        const auto soxiChannels = zeltest::audio::Run("/usr/bin/soxi", {"-c", path});
        EXPECT_EQ(soxiChannels.out, std::to_string(c.channels) + "\n");
        // soxi -s gives samples per channel, hence the comparison with frames and not with total.
        const auto soxiSamples = zeltest::audio::Run("/usr/bin/soxi", {"-s", path});
        EXPECT_EQ(soxiSamples.out, std::to_string(c.frames) + "\n");
    }
}

// Names join the non-empty parts among prefix, the calling thread's unique id and suffix.
TEST_F(ZelAudioRecordingTest, NamesFromPrefixUniqueIdAndSuffix)
{
    ZelMediaFormat in16;
    ZelMediaFormatConstructFromString(&in16, "in16");
    // Builds and destroys a recording with these name parts and returns the file name it chose.
    // The name is copied before the destructor releases it, and the file must still exist
    // afterwards.
    auto nameOf = [&](const char *prefix, const char *suffix) {
        ZelAudioRecording rec;
        if (ZelAudioRecordingConstruct(&rec, prefix, suffix, 8000, 1, &in16, ledger_) == nullptr) return std::string("(failed)");
        std::string name = ZelStringCStr(&rec.fileName);
        ZelAudioRecordingDestruct(&rec);
        EXPECT_TRUE(std::filesystem::exists(name)) << name;
        return name;
    };
    // The module's pair starts the registry afresh, whatever ran before in this process.
    ZelAudioRecordingUninitialize();
    ASSERT_TRUE(ZelAudioRecordingInitialize());
    ZelString id;
    ZelStringConstructDefault(&id, ledger_);
    // A thread without an id is no error: the call succeeds and assigns an empty string.
    ASSERT_TRUE(ZelAudioRecordingGetUniqueID(&id));
    EXPECT_STREQ(ZelStringCStr(&id), "");
    // The absent id takes its separator with it: a single underscore stands between prefix and
    // suffix.
    EXPECT_EQ(nameOf(Prefix().c_str(), "capture_1_input"), Prefix() + "_capture_1_input.wav");

    // A null prefix and suffix with no unique id leave the bare extension.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The names below carry no directory, so the process moves into the temporary one for their
    // sake. The checks in between are non-fatal, so the way back is reached even when one of them
    // fails.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    EXPECT_EQ(nameOf(nullptr, nullptr), ".wav");
    EXPECT_EQ(nameOf("", "only"), "only.wav");
    ASSERT_EQ(chdir(cwd), 0);

    ASSERT_TRUE(ZelAudioRecordingSetUniqueID());
    ASSERT_TRUE(ZelAudioRecordingGetUniqueID(&id));
    const std::string uid = ZelStringCStr(&id);
    // Six digits, an underscore and six digits make 13 characters.
    ASSERT_EQ(uid.size(), 13u) << uid; // yymmdd_hhmmss
    EXPECT_EQ(nameOf(Prefix().c_str(), "capture_1_input"), Prefix() + "_" + uid + "_capture_1_input.wav");

    // Ids belong to threads: another thread has none of its own.
    std::string other = "unset";
    std::thread t([&] {
        ZelString s;
        ZelStringConstructDefault(&s, ZelLogCapture::Heap());
        if (ZelAudioRecordingGetUniqueID(&s)) other = ZelStringCStr(&s);
        ZelStringDestruct(&s);
    });
    // The join orders the thread's write to other before the read that follows.
    t.join();
    EXPECT_EQ(other, "");
    ZelStringDestruct(&id);
}

TEST_F(ZelAudioRecordingTest, RefusesOtherFormatsAndFramesThatDoNotMatch)
{
    ZelLogCapture log("all");
    ZelMediaFormat bad;
    ZelMediaFormatConstructFromString(&bad, "ulaw");
    ZelAudioRecording rec;
    EXPECT_EQ(ZelAudioRecordingConstruct(&rec, Prefix().c_str(), "bad", 16000, 1, &bad, ledger_), nullptr);
    EXPECT_EQ(log.Count("invalid media format ulaw."), 1u);
    // The format is refused without leaving a file behind under the name it would have had.
    EXPECT_FALSE(std::filesystem::exists(Prefix() + "_bad.wav"));

    ZelMediaFormat in16;
    ZelMediaFormatConstructFromString(&in16, "in16");
    ASSERT_NE(ZelAudioRecordingConstruct(&rec, Prefix().c_str(), "good", 16000, 1, &in16, ledger_), nullptr);
    struct FrameCase {
        ZelUint code;
        ZelUint32 rate;
        ZelUint32 channels;
        const char *error;
    };
    // Each case departs from the recording (in16, 16000, 1 channel) in exactly one property, so it
    // can fail one check alone, whatever the order in which the checks are made.
    const FrameCase cases[] = {
        {ZEL_AUDIO_FORMAT_FL32, 16000, 1, "audio formats do not match with recording's.\n"},
        {ZEL_AUDIO_FORMAT_IN16, 48000, 1, "audio frame sampling rate doesn't match with recording's.\n"},
        {ZEL_AUDIO_FORMAT_IN16, 16000, 2, "audio frame number of channels doesn't match with recording's.\n"},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.error);
        zeltest::AudioFrame f = zeltest::AudioFrame::Filled(c.code, 320, c.rate, c.channels, 0.5f, ledger_);
        EXPECT_FALSE(ZelAudioRecordingInsertAudioFrame(&rec, f));
        // The log collects over the whole loop, but the three messages differ, so each must turn
        // up once.
        EXPECT_EQ(log.Count(c.error), 1u);
        EXPECT_EQ(rec.samplesWritten, 0u);
    }
    const std::string path = ZelStringCStr(&rec.fileName);
    ZelAudioRecordingDestruct(&rec);
    // Refused frames leave no data: the file is the bare 44-byte header.
    EXPECT_EQ(ReadFile(path).size(), 44u);
}

// A write larger than the ring keeps what fits in whole samples; the header counts exactly those.
TEST_F(ZelAudioRecordingTest, FullRingKeepsHeaderAndDataInStep)
{
    ZelLogCapture log("all");
    ZelMediaFormat in16;
    ZelMediaFormatConstructFromString(&in16, "in16");
    ZelAudioRecording rec;
    ASSERT_NE(ZelAudioRecordingConstruct(&rec, Prefix().c_str(), "full", 8000, 1, &in16, ledger_), nullptr);
    // Five seconds are 40000 samples or 80000 bytes, offered in one call to a ring of 64000 bytes.
    // Of the 63999 usable bytes, 63998 hold the 31999 whole samples that are kept. The insert
    // still returns true; the loss shows in samplesWritten and in the log.
    std::vector<std::int16_t> five(5 * 8000, 1234);
    EXPECT_TRUE(ZelAudioRecordingInsertSamples(&rec, five.data(), ZelUint32(five.size())));
    // 4 s of ring, one byte of which always stays free.
    EXPECT_EQ(rec.samplesWritten, 4u * 8000 - 1);
    EXPECT_EQ(log.Count("problem writing data into audio data buffer."), 1u);
    const std::string path = ZelStringCStr(&rec.fileName);
    ZelAudioRecordingDestruct(&rec);
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.size(), 44u + 2 * (4u * 8000 - 1));
    EXPECT_EQ(Le32(bytes, 40), bytes.size() - 44);
    EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
}

TEST_F(ZelAudioRecordingTest, ConstructionGivesBackEverythingItTook)
{
    ZelMediaFormat fl32;
    ZelMediaFormatConstructFromString(&fl32, "fl32");
    // With an id set, the file name is built from all three parts while allocations are refused.
    ASSERT_TRUE(ZelAudioRecordingSetUniqueID());
    int built = 0;
    // A null result is an accepted outcome of a refusal. Where construction succeeds, the
    // recording must also work and be destroyed normally.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelAudioRecording rec;
        if (ZelAudioRecordingConstruct(&rec, Prefix().c_str(), "refusal", 16000, 2, &fl32, l) == nullptr) return;
        ++built;
        std::vector<float> s(320, 0.25f);
        EXPECT_TRUE(ZelAudioRecordingInsertSamples(&rec, s.data(), 320));
        ZelAudioRecordingDestruct(&rec);
    });
    // Without at least one success the loop would have tested failures alone.
    EXPECT_GT(built, 0);
}

// Two audio threads share one recording: their writes are serialised and nothing is lost.
TEST(ThreadsZelAudioRecording, WritersShareOneRecording)
{
    ASSERT_TRUE(ZelAudioInitialize());
    ZelTempDir dir("zelrecording");
    ZelMediaFormat in16;
    ZelMediaFormatConstructFromString(&in16, "in16");
    ZelAudioRecording rec;
    ASSERT_NE(ZelAudioRecordingConstruct(&rec, (dir.path() + "/shared").c_str(), nullptr, 16000, 1, &in16,
                                         ZelLogCapture::Heap()),
              nullptr);
    // Two threads insert 100 blocks of 160 samples each, together 32000 samples or 2 s of audio.
    // The size check further down holds only if none of them is dropped.
    constexpr int kBlocks = 100;
    constexpr ZelUint32 kBlock = 160;
    auto writer = [&](std::int16_t value) {
        std::vector<std::int16_t> block(kBlock, value);
        // The result is ignored here because a lost block would show in the file size.
        for (int i = 0; i < kBlocks; ++i) ZelAudioRecordingInsertSamples(&rec, block.data(), kBlock);
    };
    std::thread a(writer, std::int16_t(1)), b(writer, std::int16_t(2));
    a.join();
    b.join();
    const std::string path = ZelStringCStr(&rec.fileName);
    // Both writers have been joined by now; no insert may still be running when the recording
    // goes.
    ZelAudioRecordingDestruct(&rec);
    const std::string bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), 44u + 2u * kBlock * kBlocks * 2);
    EXPECT_EQ(Le32(bytes, 40), bytes.size() - 44);
    // Each write entered whole: the file is made of whole blocks of one value each.
    std::vector<int> counts(3, 0);
    for (std::size_t at = 44; at < bytes.size(); at += kBlock * 2) {
        std::int16_t first;
        std::memcpy(&first, bytes.data() + at, 2);
        // Fatal because first is used as an index into counts, whose slot 0 stays unused.
        ASSERT_TRUE(first == 1 || first == 2);
        for (ZelUint32 i = 0; i < kBlock; ++i) {
            std::int16_t s;
            std::memcpy(&s, bytes.data() + at + 2 * i, 2);
            ASSERT_EQ(s, first);
        }
        ++counts[first];
    }
    EXPECT_EQ(counts[1], kBlocks);
    EXPECT_EQ(counts[2], kBlocks);
    ZelAudioUninitialize();
}

} // namespace
