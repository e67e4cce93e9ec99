// The audio test kit's outside programs: sox (tones, sweeps, noise and its own resampler),
// espeak-ng (speech) and analyses in Debian's own python3 with numpy and scipy. Programs run
// with the data on standard input and their output read from standard output, bounded in time:
// a program that does not finish in time is killed and the run fails.
#ifndef ZEL_TESTS_AUDIO_TOOLS_H
#define ZEL_TESTS_AUDIO_TOOLS_H

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/ZelPeerProcess.h"

namespace zeltest::audio {

struct RunResult {
    int exitCode = -1; // -1: could not start or was killed
    std::string out;
};

// Runs program with args, writes input to its standard input and collects its standard output.
inline RunResult Run(const std::string &program, const std::vector<std::string> &args, const std::string &input = {},
                     std::chrono::milliseconds patience = std::chrono::seconds(60))
{
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramResult r = RunProgram(std::move(argv), input, patience);
    return {r.exitCode, std::move(r.out)};
}

inline bool Installed(const std::string &program) { return access(program.c_str(), X_OK) == 0; }

// Debian's own interpreter: its numpy and scipy load only there.
inline const std::string &Python() { static const std::string p = "/usr/bin/python3"; return p; }
inline const std::string &Sox() { static const std::string p = "/usr/bin/sox"; return p; }
inline const std::string &Espeak() { static const std::string p = "/usr/bin/espeak-ng"; return p; }

inline bool PythonHasNumpyAndScipy()
{
    return Installed(Python()) && Run(Python(), {"-c", "import numpy, scipy.signal"}).exitCode == 0;
}

// Raw 32-bit float samples as bytes and back.
inline std::string Bytes(const std::vector<float> &v)
{
    return std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(float));
}

inline std::vector<float> Floats(const std::string &bytes)
{
    std::vector<float> v(bytes.size() / sizeof(float));
    // A peer that wrote nothing (it failed or was killed) gives no samples, not a copy to NULL.
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

// A mono float signal at the rate from sox's synthesiser: synth is what follows "synth"
// (e.g. {"1", "sine", "1000"}), then effects (e.g. {"vol", "0.5"}). sox runs in its repeatable
// mode (-R): its noises come from a fixed seed, so a measure taken on them is the same every run.
inline std::vector<float> SoxSynth(unsigned rate, const std::vector<std::string> &synth, const std::vector<std::string> &effects = {})
{
    std::vector<std::string> args = {"-R", "-n", "-r", std::to_string(rate), "-b", "32", "-e", "floating-point", "-c", "1", "-t", "raw", "-", "synth"};
    args.insert(args.end(), synth.begin(), synth.end());
    args.insert(args.end(), effects.begin(), effects.end());
    return Floats(Run(Sox(), args).out);
}

// sox's own high-quality resampler ("rate -v") over mono float samples.
inline std::vector<float> SoxRate(const std::vector<float> &in, unsigned from, unsigned to)
{
    const std::vector<std::string> raw = {"-b", "32", "-e", "floating-point", "-c", "1", "-t", "raw"};
    std::vector<std::string> args = {"-r", std::to_string(from)};
    args.insert(args.end(), raw.begin(), raw.end());
    args.push_back("-");
    args.insert(args.end(), {"-r", std::to_string(to)});
    args.insert(args.end(), raw.begin(), raw.end());
    args.insert(args.end(), {"-", "rate", "-v"});
    return Floats(Run(Sox(), args, Bytes(in)).out);
}

// Speech from espeak-ng as mono float samples at its own rate (22050 Hz).
inline std::vector<float> EspeakSpeech(const std::string &text, unsigned *rate)
{
    *rate = 22050;
    const std::string wav = Run(Espeak(), {"--stdout", text}).out;
    // A canonical header of 44 bytes, then 16-bit samples.
    if (wav.size() <= 44) return {};
    std::vector<float> v((wav.size() - 44) / 2);
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::int16_t s;
        std::memcpy(&s, wav.data() + 44 + 2 * i, 2);
        v[i] = static_cast<float>(s) / 32768.0f;
    }
    return v;
}

// Runs tests/audio/analyse.py with a command and its arguments on mono float samples; its
// "name value" lines come back as a map.
inline std::map<std::string, double> Analyse(const std::vector<std::string> &command, const std::vector<float> &samples)
{
    std::vector<std::string> args = {ZEL_AUDIO_KIT_DIR "/analyse.py"};
    args.insert(args.end(), command.begin(), command.end());
    const RunResult r = Run(Python(), args, Bytes(samples));
    std::map<std::string, double> values;
    std::istringstream lines(r.out);
    std::string name;
    double value;
    while (lines >> name >> value) values[name] = value;
    if (r.exitCode != 0) values["failed"] = 1;
    return values;
}

// Many analyses in one run of python: each job's samples go to a file in dir; the results come
// back in the jobs' order.
struct AnalysisJob {
    std::vector<std::string> command;
    std::vector<float> samples;
};

inline std::vector<std::map<std::string, double>> AnalyseMany(const std::vector<AnalysisJob> &jobs, const std::string &dir)
{
    std::vector<std::string> args = {ZEL_AUDIO_KIT_DIR "/analyse.py", "files"};
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::string path = dir + "/job" + std::to_string(i) + ".f32";
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return {};
        std::fwrite(jobs[i].samples.data(), sizeof(float), jobs[i].samples.size(), f);
        std::fclose(f);
        std::string job;
        for (const auto &c : jobs[i].command) job += c + ",";
        args.push_back(job + path);
    }
    const RunResult r = Run(Python(), args);
    std::vector<std::map<std::string, double>> results(jobs.size());
    std::istringstream lines(r.out);
    std::size_t index;
    std::string name;
    double value;
    while (lines >> index >> name >> value)
        if (index < results.size()) results[index][name] = value;
    if (r.exitCode != 0)
        for (auto &m : results) m["failed"] = 1;
    return results;
}

} // namespace zeltest::audio

#endif
