#!/usr/bin/env python3
"""The audio benchmarks' ratios against webrtc-audio-processing, peer time over ours.

Runs bench/ZelAudioProcessing_bench, bench/ZelAudioAec_bench and bench/ZelAudioCapturer_bench (those
built) from a build tree's bench folder
with 5 repetitions in random order, each pinned to one core, and prints per row the ratio of the
median and [min-max] over the repetitions paired in order, with our outputs' fingerprints.

    tools/audio_bench_ratios.py build/bench/bench [core]
"""
import json
import os
import subprocess
import sys

ROWS = [
    # row, program, ours, peer
    ("noise suppression alone (peer: NS)", "ZelAudioProcessing_bench", "BM_ZelAudioNoiseSuppressionFrame", "BM_ApmFrame/0"),
    ("suppression, transient detector, AGC (peer: NS)", "ZelAudioProcessing_bench", "BM_ZelAudioProcessingFrame/1/0", "BM_ApmFrame/0"),
    ("suppression, transient detector, AGC (peer: NS + AGC)", "ZelAudioProcessing_bench", "BM_ZelAudioProcessingFrame/1/0", "BM_ApmFrame/1"),
    ("echo canceller with suppression (peer: AEC + NS)", "ZelAudioAec_bench", "BM_ZelAecProcessBlock/16000", "BM_ApmEcho/16000/1"),
    ("capture chain, internal (peer: AEC + NS + AGC)", "ZelAudioProcessing_bench", "BM_ZelAudioProcessingFrame/1/1", "BM_ApmFrame/2"),
    ("capture chain, voice processing (peer: AEC + NS + AGC)", "ZelAudioProcessing_bench", "BM_ZelAudioProcessingFrame/0/1", "BM_ApmFrame/2"),
    ("capture thread, internal (peer: AEC + NS + AGC)", "ZelAudioCapturer_bench", "BM_ZelAudioCapturerFrame", "BM_ApmCapturerFrame"),
]


def run(folder, program, core, filt):
    out = subprocess.run(
        ["taskset", "-c", core, f"{folder}/{program}", f"--benchmark_filter={filt}", "--benchmark_repetitions=5",
         "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    runs = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        runs.setdefault(b["run_name"], []).append(b)
    return runs


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "build/bench/bench"
    core = sys.argv[2] if len(sys.argv) > 2 else "9"
    results = {}
    # A program not built in this tree is left out with its rows.
    rows = [r for r in ROWS if os.path.exists(f"{folder}/{r[1]}")]
    for program in sorted({r[1] for r in rows}):
        names = sorted({n for r in rows if r[1] == program for n in r[2:]})
        filt = "^(" + "|".join(names) + ")$"
        results.update(run(folder, program, core, filt))
    for row, _, ours, peer in rows:
        a, b = results[ours], results[peer]
        ratios = sorted(x["items_per_second"] / y["items_per_second"] for x, y in zip(a, b))
        hashes = sorted({"%08x" % int(x["hash"]) for x in a if "hash" in x})
        median = ratios[len(ratios) // 2]
        print(f"{row:58s} {median:5.2f} [{ratios[0]:.2f}-{ratios[-1]:.2f}]  ours {ours} "
              f"{a[0]['items_per_second'] / 1000:.1f}k/s peer {b[0]['items_per_second'] / 1000:.1f}k/s  hash {' '.join(hashes)}")


if __name__ == "__main__":
    main()
