#!/usr/bin/env python3
"""Draws the comparison charts from the results.json that bench/compare writes.

    charts.py RESULTS.json OUTDIR

Writes throughput-by-library.png (W1, W2 and the pinned 16 and 32 threads),
throughput-by-threads.png and cost-by-length.png. Every bar and point is a
median; the thin lines on the bars span the fastest and slowest repetition.
The floor is the same line formatted by hand and written with fwrite.
"""
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

LIBS = ["talvik", "spdlog", "floor", "Boost.Log", "log4cplus"]
COLORS = {"talvik": "#1b7837", "spdlog": "#2166ac", "floor": "#999999", "Boost.Log": "#b2182b",
          "log4cplus": "#e08214"}
MARKERS = {"talvik": "o", "spdlog": "s", "floor": "x", "Boost.Log": "^", "log4cplus": "D"}


def find(results, case, lib):
    for e in results:
        if e["case"] == case and e["library"] == lib:
            return e
    return None


def subtitle(doc):
    m = doc["machine"]
    reps = doc["repetitions"]
    quick = ", quick run" if doc["quick"] else ""
    return f'{m["cpus"]} CPUs, {m["model"]}; median of {reps} runs{quick}'


def throughput_by_library(doc, out):
    results = doc["results"]
    cases = [("w1", "W1: 1 thread"), ("w2", "W2: 8 threads"), ("pinned-16", "16 threads\non 8 CPUs"),
             ("pinned-32", "32 threads\non 8 CPUs")]
    cases = [c for c in cases if find(results, c[0], "talvik") is not None]
    libs = [lib for lib in LIBS if find(results, "w1", lib) is not None]
    fig, ax = plt.subplots(figsize=(10, 4.8))
    width = 0.8 / len(libs)
    for k, lib in enumerate(libs):
        xs, ys, lo, hi = [], [], [], []
        for c, (case, _) in enumerate(cases):
            e = find(results, case, lib)
            if e is None:
                continue
            rate = 1e3 / e["median_ns"]  # million messages per second
            xs.append(c + (k - (len(libs) - 1) / 2) * width)
            ys.append(rate)
            lo.append(rate - 1e3 / e["max_ns"])
            hi.append(1e3 / e["min_ns"] - rate)
        bars = ax.bar(xs, ys, width, yerr=[lo, hi], capsize=3, color=COLORS[lib], label=lib,
                      error_kw={"elinewidth": 0.8})
        # Labels sit above the error bar, where they stay readable.
        for b, y, up in zip(bars, ys, hi):
            ax.annotate(f"{y:.2f}", (b.get_x() + b.get_width() / 2, y + up), ha="center",
                        va="bottom", fontsize=7, xytext=(0, 2), textcoords="offset points")
    ax.set_xticks(range(len(cases)))
    ax.set_xticklabels([label for _, label in cases])
    ax.set_ylabel("million messages per second (higher is better)")
    ax.set_title("Synchronous logging to one file\n" + subtitle(doc), fontsize=10)
    ax.legend()
    ax.grid(axis="y", alpha=0.3)
    fig.tight_layout()
    fig.savefig(os.path.join(out, "throughput-by-library.png"), dpi=110)
    plt.close(fig)


def throughput_by_threads(doc, out):
    results = doc["results"]
    threads = [1, 2, 4, 8, 16]
    fig, ax = plt.subplots(figsize=(8, 4.5))
    for lib in LIBS:
        xs, ys = [], []
        for t in threads:
            e = find(results, f"threads-{t}", lib)
            if e is not None:
                xs.append(t)
                ys.append(1e3 / e["median_ns"])
        ax.plot(xs, ys, marker=MARKERS[lib], color=COLORS[lib], label=lib)
    ax.set_xscale("log", base=2)
    ax.set_xticks(threads)
    ax.set_xticklabels([str(t) for t in threads])
    ax.set_xlabel("threads logging into one file")
    ax.set_ylabel("million messages per second (higher is better)")
    ax.set_ylim(bottom=0)
    ax.set_title("Throughput by thread count\n" + subtitle(doc), fontsize=10)
    ax.legend()
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(os.path.join(out, "throughput-by-threads.png"), dpi=110)
    plt.close(fig)


def cost_by_length(doc, out):
    results = doc["results"]
    lengths = [16, 128, 1024, 8192]
    fig, ax = plt.subplots(figsize=(8, 4.5))
    for lib in LIBS:
        xs, ys = [], []
        for n in lengths:
            e = find(results, f"length-{n}", lib)
            if e is not None:
                xs.append(n)
                ys.append(e["median_ns"])
        ax.plot(xs, ys, marker=MARKERS[lib], color=COLORS[lib], label=lib)
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    ax.set_xticks(lengths)
    ax.set_xticklabels([str(n) for n in lengths])
    ax.set_xlabel("message text length in bytes (one thread)")
    ax.set_ylabel("ns per message (lower is better)")
    ax.set_title("Cost by message length\n" + subtitle(doc), fontsize=10)
    ax.legend()
    ax.grid(alpha=0.3, which="both")
    fig.tight_layout()
    fig.savefig(os.path.join(out, "cost-by-length.png"), dpi=110)
    plt.close(fig)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        doc = json.load(f)
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    throughput_by_library(doc, out)
    throughput_by_threads(doc, out)
    cost_by_length(doc, out)


if __name__ == "__main__":
    main()
