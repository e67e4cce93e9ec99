// The resampler against references: signals from sox, analyses in python (numpy, scipy), the
// same signals through libsamplerate, speexdsp and sox's "rate -v", every result reported in
// one table beside ours. Ours must keep a tone clean and suppress what would alias.
#include <gtest/gtest.h>

#include <samplerate.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioFrameConverter.h"
#include "Audio/Common/ZelAudioResampler.h"
#include "audio/ZelAudioSignals.h"
#include "audio/ZelAudioTools.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace {

namespace za = zeltest::audio;

using Resample = std::function<std::vector<float>(const std::vector<float> &, unsigned, unsigned)>;

// Gives five resamplers one shape, mono floats in and mono floats out between two rates, so that
// one loop can drive them. The first test sends sines through each of them, queues every output as
// an analysis job, analyses the batch in one go and files the results by resampler and column.
// Only our own rows are held to limits; the others are printed and recorded for comparison. The
// second test sends synthesised speech through the frame converter and matches it against sox. The
// fixture asks for sox and the python packages before it starts the audio module.
std::vector<float> Ours(const std::vector<float> &in, unsigned from, unsigned to)
{
    ZelLedgerAllocator ledger;
    const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
    ZelAudioInterpolator x;
    EXPECT_NE(ZelAudioInterpolatorConstruct(&x, 1, &fl32, ledger), nullptr);
    const auto j = static_cast<ZelUint16>(from / 100), k = static_cast<ZelUint16>(to / 100); // 10 ms calls
    std::vector<float> out, block(k);
    // One interpolator serves the whole signal, because its filter history has to run on from call
    // to call. Only full blocks are fed, so an end shorter than j would be dropped; the one-second
    // signals used here divide evenly (48000 / 480 and 44100 / 441 are both 100 calls).
    for (std::size_t at = 0; at + j <= in.size(); at += j) {
        EXPECT_TRUE(ZelAudioInterpolatorResample(&x, in.data() + at, j, block.data(), k, 1, &fl32));
        out.insert(out.end(), block.begin(), block.end());
    }
    ZelAudioInterpolatorDestruct(&x);
    return out;
}

std::vector<float> OursInt16(const std::vector<float> &in, unsigned from, unsigned to)
{
    ZelLedgerAllocator ledger;
    const ZelMediaFormat in16{ZEL_AUDIO_FORMAT_IN16};
    ZelAudioInterpolator x;
    EXPECT_NE(ZelAudioInterpolatorConstruct(&x, 1, &in16, ledger), nullptr);
    // Input and output are both 16 bits on this path, so it carries quantisation noise that the
    // float path does not; the SNR check at the end asks 10 dB less of it.
    const auto samples = za::ToInt16(in);
    const auto j = static_cast<ZelUint16>(from / 100), k = static_cast<ZelUint16>(to / 100);
    std::vector<float> out;
    std::vector<ZelInt16> block(k);
    for (std::size_t at = 0; at + j <= samples.size(); at += j) {
        EXPECT_TRUE(ZelAudioInterpolatorResample(&x, samples.data() + at, j, block.data(), k, 1, &in16));
        // Dividing by 32768 puts -32768 at -1.0, the scale of the float resamplers, so that the dB
        // figures can be compared.
        for (ZelInt16 v : block) out.push_back(static_cast<float>(v) / 32768.0f);
    }
    ZelAudioInterpolatorDestruct(&x);
    return out;
}

std::vector<float> LibSamplerate(const std::vector<float> &in, unsigned from, unsigned to)
{
    // 64 floats more than the exact ratio gives (16000 + 64 for one second from 48 to 16 kHz), as
    // the output length is known only afterwards. The resize below cuts off what was not written,
    // which would otherwise be analysed as silence.
    std::vector<float> out(in.size() * to / from + 64);
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = static_cast<long>(in.size());
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size());
    // Output over input, with the cast before the division: in unsigned arithmetic 16000 / 48000
    // would be 0.
    d.src_ratio = static_cast<double>(to) / from;
    EXPECT_EQ(src_simple(&d, SRC_SINC_BEST_QUALITY, 1), 0);
    out.resize(static_cast<std::size_t>(d.output_frames_gen));
    return out;
}

std::vector<float> Speex(const std::vector<float> &in, unsigned from, unsigned to)
{
    int err = 0;
    SpeexResamplerState *s = speex_resampler_init(1, from, to, SPEEX_RESAMPLER_QUALITY_VOIP, &err);
    EXPECT_NE(s, nullptr);
    std::vector<float> out(in.size() * to / from + 64);
    spx_uint32_t inLen = static_cast<spx_uint32_t>(in.size()), outLen = static_cast<spx_uint32_t>(out.size());
    // Both lengths work in two directions: they go in as the samples offered and the room for
    // output, and come back as the samples consumed and written. That is why outLen can trim the
    // vector.
    speex_resampler_process_float(s, 0, in.data(), &inLen, out.data(), &outLen);
    speex_resampler_destroy(s);
    out.resize(outLen);
    return out;
}

std::vector<float> Sox(const std::vector<float> &in, unsigned from, unsigned to) { return za::SoxRate(in, from, to); }

class ZelAudioResamplerQualityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZEL_REQUIRE_PEER(za::Installed(za::Sox()), "sox (tools/install-deps.sh)");
        ZEL_REQUIRE_PEER(za::PythonHasNumpyAndScipy(), "python3-numpy and python3-scipy under /usr/bin/python3");
        ASSERT_TRUE(ZelAudioInitialize());
        up_ = true;
    }
    void TearDown() override
    {
        if (up_) ZelAudioUninitialize();
    }
    // TearDown runs even when SetUp ended early, so this flag keeps ZelAudioUninitialize from
    // being called without a successful ZelAudioInitialize before it.
    bool up_ = false;
};

TEST_F(ZelAudioResamplerQualityTest, ToneCleanlinessAndAliasBesideTheReferences)
{
    const std::vector<std::pair<const char *, Resample>> resamplers = {
        {"ours (fl32)", Ours}, {"ours (in16)", OursInt16}, {"libsamplerate best", LibSamplerate},
        {"speexdsp voip", Speex}, {"sox rate -v", Sox},
    };
    struct Case {
        unsigned from, to;
    };
    const Case pairs[] = {{48000, 16000}, {44100, 48000}};
    std::map<std::string, std::map<std::string, double>> table;
    // Job i belongs to cells[i], and the results are read by the same index, so every push to one
    // list needs its push to the other.
    std::vector<za::AnalysisJob> jobs;
    std::vector<std::pair<std::string, std::string>> cells; // (resampler, column) of each job
    for (const Case &p : pairs) {
        const auto tone = za::SoxSynth(p.from, {"1", "sine", "1000"}, {"vol", "0.5"});
        const auto high = za::SoxSynth(p.from, {"1", "sine", "10000"}, {"vol", "0.5"});
        ASSERT_EQ(tone.size(), p.from);
        // Integer division makes 44100 read as 44, and the checks at the end look up exactly these
        // labels ("44->48 kHz"), so the two places must change together.
        const std::string pair = std::to_string(p.from / 1000) + "->" + std::to_string(p.to / 1000) + " kHz";
        for (const auto &[name, resample] : resamplers) {
            jobs.push_back({{"tone", std::to_string(p.to), "1000", std::to_string(p.to / 10)}, resample(tone, p.from, p.to)});
            cells.emplace_back(name, pair + " tone");
            // Only the 48 to 16 kHz pair comes in here, since 16000 is below 20000 and 48000 is
            // not. The tone folds to 16000 - 10000 = 6000 Hz, and the level is measured at that
            // frequency.
            if (p.to < 2 * 10000) {
                // 10 kHz lies above the output's Nyquist frequency: whatever remains is an alias.
                const double alias = p.to > 10000 ? p.to - 10000.0 : 10000.0 - p.to;
                jobs.push_back({{"level", std::to_string(p.to), std::to_string(alias), std::to_string(p.to / 10)}, resample(high, p.from, p.to)});
                cells.emplace_back(name, pair + " alias");
            }
        }
    }
    ZelTempDir dir("zelaudio");
    const auto results = za::AnalyseMany(jobs, dir.path());
    ASSERT_EQ(results.size(), jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto &[name, cell] = cells[i];
        ASSERT_EQ(results[i].count("failed"), 0u) << name << " " << cell;
        // The presence of tone_db tells the two kinds of job apart. The substr calls take the
        // suffix off the cell name again: 5 characters for " tone", 6 for " alias".
        if (results[i].count("tone_db") != 0) {
            const std::string pair = cell.substr(0, cell.size() - 5);
            table[name][pair + " tone dB"] = results[i].at("tone_db");
            table[name][pair + " SNR dB"] = results[i].at("snr_db");
        } else {
            const std::string pair = cell.substr(0, cell.size() - 6);
            // An amplitude of 0.5 is -6.0206 dB, so adding that amount makes the input tone the
            // zero point: a measured -70 dB is reported as about -64.
            table[name][pair + " alias of 10 kHz dB"] = results[i].at("level_db") + 6.0206; // relative to the 0.5 tone
        }
    }
    std::printf("\n%-20s", "resampler");
    // The first row can supply the headings for all, because each resampler ran the same pairs and
    // the maps sort their columns alike.
    for (const auto &[column, _] : table.begin()->second) std::printf(" | %26s", column.c_str());
    std::printf("\n");
    for (const auto &[name, row] : table) {
        std::printf("%-20s", name.c_str());
        for (const auto &[column, value] : row) {
            std::printf(" | %26.1f", value);
            RecordProperty(name + ": " + column, std::to_string(value));
        }
        std::printf("\n");
    }
    for (const char *ours : {"ours (fl32)", "ours (in16)"}) {
        for (const char *pair : {"48->16 kHz", "44->48 kHz"}) {
            // The tone went in at 0.5, which is -6.02 dB, and must come out at that level. A cell
            // missing under one of these names reads as 0 through operator[], which fails each of
            // the checks in this loop.
            EXPECT_NEAR(table[ours][std::string(pair) + " tone dB"], -6.02, 0.1) << ours << " " << pair;
            EXPECT_GT(table[ours][std::string(pair) + " SNR dB"], std::string(ours) == "ours (fl32)" ? 70.0 : 60.0) << ours << " " << pair;
        }
        EXPECT_LT(table[ours]["48->16 kHz alias of 10 kHz dB"], -60.0) << ours;
    }
}

TEST_F(ZelAudioResamplerQualityTest, SpeechThroughTheConverterMatchesSoxAtTheNewRate)
{
    ZEL_REQUIRE_PEER(za::Installed(za::Espeak()), "espeak-ng (tools/install-deps.sh)");
    unsigned rate = 0;
    const auto speech = za::EspeakSpeech("The quick brown fox jumps over the lazy dog.", &rate);
    ASSERT_GT(speech.size(), rate / 2);
    // 22.05 kHz speech in 10 ms frames to 16 kHz "in16" through the frame converter.
    ZelLedgerAllocator ledger;
    const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32}, in16{ZEL_AUDIO_FORMAT_IN16};
    ZelAudioFrameConverter c;
    ASSERT_NE(ZelAudioFrameConverterConstruct(&c, &in16, 16000, 1, ledger), nullptr);
    ZelAudioFrame out;
    ASSERT_NE(ZelAudioFrameImplConstruct(&out, &in16, nullptr, 320, 160, 16000, 1, nullptr, ledger), nullptr);
    std::vector<float> ours;
    // 2205 samples at 22050 Hz and 1600 at 16000 Hz both last 100 ms, so a full input frame fills
    // one output frame exactly; a shorter end of the speech is left out. The converter is built
    // outside the loop so that its state carries over the frame borders.
    for (std::size_t at = 0; at + 2205 <= speech.size(); at += 2205) {
        ZelAudioFrame in;
        ASSERT_NE(ZelAudioFrameImplConstruct(&in, &fl32, speech.data() + at, 2205 * 4, 2205, 22050, 1, nullptr, ledger), nullptr);
        ZelAudioFrame outs;
        ASSERT_NE(ZelAudioFrameImplConstruct(&outs, &in16, nullptr, 3200, 1600, 16000, 1, nullptr, ledger), nullptr);
        ASSERT_TRUE(ZelAudioFrameConverterConvertFrame(&c, &outs, &in));
        const auto *s = static_cast<const ZelInt16 *>(ZelAudioFrameGetData(&outs));
        for (int i = 0; i < 1600; ++i) ours.push_back(static_cast<float>(s[i]) / 32768.0f);
        ZelAudioFrameDestruct(&outs);
        ZelAudioFrameDestruct(&in);
    }
    ZelAudioFrameDestruct(&out);
    ZelAudioFrameConverterDestruct(&c);
    auto reference = za::SoxRate(speech, 22050, 16000);
    // The analysis gets both signals in one vector, ours first, so the two halves must be equally
    // long: sox's output is cut, or padded with zeros, to our length.
    reference.resize(ours.size());
    std::vector<float> both = ours;
    both.insert(both.end(), reference.begin(), reference.end());
    const auto m = za::Analyse({"match", "16000", "0"}, both);
    ASSERT_EQ(m.count("failed"), 0u);
    // Our passband ends at 0.83 of the Nyquist frequency (6.6 kHz), sox's higher: the speech
    // between them is all that may differ.
    EXPECT_GT(m.at("correlation"), 0.99);
    EXPECT_LE(std::fabs(m.at("lag")), 64) << "the filter's delay, no more";
}

} // namespace
