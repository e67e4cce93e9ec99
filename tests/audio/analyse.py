#!/usr/bin/python3
"""Analyses of mono 32-bit float samples read from standard input, for the audio tests.

  tone RATE FREQ SKIP   the tone's level (dBFS of its amplitude) and the signal-to-noise
                        ratio (dB): the tone's power against everything else, after SKIP
                        samples of start-up, Blackman-Harris windowed.
  level RATE FREQ SKIP  the level (dB relative to a full-scale sine) at FREQ alone.
  match RATE SKIP       reads two signals of equal length, one after the other; prints the
                        largest normalised cross-correlation and the lag where it lies.

Every result is a line "name value". With "files JOB..." each JOB is "command,arg,...,path"
of a file of samples, and each result line starts with the job's index: numpy and scipy
load once for all of them.
"""
import sys

import numpy as np
from scipy import signal


def spectrum(x, rate):
    w = signal.windows.blackmanharris(len(x))
    s = np.abs(np.fft.rfft(x * w)) ** 2
    f = np.fft.rfftfreq(len(x), 1.0 / rate)
    return f, s, np.sum(w) ** 2


def band(f, freq, width):
    return (f >= freq - width) & (f <= freq + width)


def main():
    if sys.argv[1] == "files":
        for i, job in enumerate(sys.argv[2:]):
            parts = job.split(",")
            with open(parts[-1], "rb") as f:
                data = f.read()
            prefix = "%d " % i
            analyse(parts[0], parts[1:-1], data, lambda line: print(prefix + line))
        return
    analyse(sys.argv[1], sys.argv[2:], sys.stdin.buffer.read(), print)


def analyse(command, args, data, emit):
    x = np.frombuffer(data, dtype=np.float32).astype(np.float64)
    if command in ("tone", "level"):
        rate, freq, skip = float(args[0]), float(args[1]), int(args[2])
        x = x[skip:]
        f, s, norm = spectrum(x, rate)
        width = 8 * rate / len(x)  # the window's main lobe and then some
        tone = np.sum(s[band(f, freq, width)])
        # Amplitude of a sine from its windowed power: (A/2)^2 * norm at the bin, spread by the
        # window; summing the lobe gives about (A^2 / 4) * sum(w^2) ... normalise by a reference.
        ref = np.sin(2 * np.pi * freq * np.arange(len(x)) / rate)
        _, sr, _ = spectrum(ref, rate)
        amplitude = np.sqrt(tone / np.sum(sr[band(f, freq, width)]))
        if command == "level":
            emit("level_db %.3f" % (20 * np.log10(max(amplitude, 1e-12))))
            return
        rest = np.sum(s) - tone - np.sum(s[f < 20])
        emit("tone_db %.3f" % (20 * np.log10(max(amplitude, 1e-12))))
        emit("snr_db %.3f" % (10 * np.log10(tone / max(rest, 1e-30))))
    elif command == "match":
        skip = int(args[1])
        half = len(x) // 2
        a, b = x[:half][skip:], x[half:][skip:]
        a = a - a.mean()
        b = b - b.mean()
        c = signal.correlate(a, b, mode="full", method="fft")
        lags = signal.correlation_lags(len(a), len(b), mode="full")
        i = int(np.argmax(np.abs(c)))
        emit("correlation %.6f" % (abs(c[i]) / np.sqrt(np.sum(a * a) * np.sum(b * b))))
        emit("lag %d" % lags[i])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
