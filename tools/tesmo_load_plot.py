#!/usr/bin/python3
# The soak's plot (tools/tesmo-load.sh): resident memory, open descriptors and threads over the
# run's time, from the table bench/tesmo-load writes (--out), as a PNG file; each call's start is
# marked. Debian's matplotlib (python3-matplotlib), under Debian's own interpreter.
#   tesmo_load_plot.py soak.tsv soak.png
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

table, png = sys.argv[1], sys.argv[2]
with open(table, newline="") as f:
    rows = list(csv.DictReader(f, delimiter="\t"))
if not rows:
    sys.exit("no samples in " + table)
minutes = [float(r["seconds"]) / 60 for r in rows]
calls = [int(r["calls"]) for r in rows]
# Each panel: its label and its lines (name, values); memory shows the allocator's heap in use
# beside the resident size, so that a leak (both grow) stands apart from kept free pages.
series = [("memory (MB)", [("resident", [int(r["rss_kb"]) / 1024 for r in rows]),
                           ("heap in use", [int(r["heap_kb"]) / 1024 for r in rows])]),
          ("open file descriptors", [("", [int(r["fds"]) for r in rows])]),
          ("threads", [("", [int(r["threads"]) for r in rows])])]
fig, axes = plt.subplots(len(series), 1, sharex=True, figsize=(8, 6), dpi=80)
for ax, (label, lines) in zip(axes, series):
    for name, values in lines:
        ax.plot(minutes, values, marker=".", linewidth=1, label=name or None)
    if len(lines) > 1:
        ax.legend(fontsize=7, loc="lower right")
    ax.set_ylabel(label, fontsize=8)
    values = [v for _, vs in lines for v in vs]
    low, high = min(values), max(values)
    pad = max((high - low) * 0.2, high * 0.02, 1)
    ax.set_ylim(max(0, low - pad), high + pad)
    ax.grid(True, alpha=0.3)
    for i in range(1, len(calls)):
        if calls[i] != calls[i - 1]:
            ax.axvline(minutes[i], color="grey", alpha=0.3, linewidth=0.8)
axes[0].set_title("soak: one call hung up and made anew, logins renewed (grey: a sample in a new call)", fontsize=9)
axes[-1].set_xlabel("minutes")
fig.tight_layout()
fig.savefig(png)
