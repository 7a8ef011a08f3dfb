#!/usr/bin/python3
"""Pitch correction judged on the generated sung melody and the speech clip,
by aubio's yinfft and by the library's own analysis (tarnolim analyze).

    scripts/tune_quality.py TOOL MELODY_WRITER WORKDIR

Prints one table: landing, expression, cleanliness, timing, speech, speed.
"""
import csv
import os
import subprocess
import sys
import time

import numpy as np
import soundfile as sf

tool, writer, work = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(work, exist_ok=True)
P = lambda name: os.path.join(work, name)
for f in os.listdir(work):
    os.remove(P(f))

NOTES = [57, 60, 62, 64, 67, 64, 62, 60]
LEAD, NOTE = 0.2, 1.5


def run(*args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def library_curve(path):
    run("analyze", path, "--csv", path + ".csv", "--summary")
    t, c = [], []
    with open(path + ".csv") as f:
        for row in csv.DictReader(f):
            t.append(float(row["time_s"]))
            c.append(float(row["cents"]) if row["voiced"] == "1" else np.nan)
    os.remove(path + ".csv")
    return np.array(t), np.array(c)


def aubio_curve(path):
    out = subprocess.run(["aubiopitch", "-i", path, "-p", "yinfft", "-H", "441", "-B", "2048"],
                         check=True, capture_output=True, text=True).stdout
    t, c = [], []
    for line in out.split("\n"):
        parts = line.split()
        if len(parts) != 2:
            continue
        hz = float(parts[1])
        t.append(float(parts[0]))
        c.append(1200 * np.log2(hz / 440.0) + 6900 if hz > 40 else np.nan)
    return np.array(t), np.array(c)


def held_mask(t, n):
    return (t > LEAD + n * NOTE + 0.2) & (t < LEAD + (n + 1) * NOTE - 0.2)


def held_mean(t, c, n):
    m = held_mask(t, n) & np.isfinite(c)
    lo, hi = LEAD + n * NOTE + 0.2, LEAD + (n + 1) * NOTE - 0.2
    w = 0.5 - 0.5 * np.cos(2 * np.pi * (t[m] - lo) / (hi - lo))
    return np.sum(w * c[m]) / np.sum(w)


def swing(t, c, n):
    period, start, ranges = 1 / 5.5, LEAD + n * NOTE + 0.2, []
    a = start
    while a + period < LEAD + (n + 1) * NOTE - 0.2:
        m = (t >= a) & (t < a + period) & np.isfinite(c)
        ranges.append(np.max(c[m]) - np.min(c[m]))
        a += period
    return np.mean(ranges)


def semitone_distance(c):
    c = c[np.isfinite(c)]
    return np.abs(c - 100 * np.round(c / 100))


def glide_shape(t, c, b, before, after):
    """The glide into note b, normalised from the level before to the level after."""
    m = (t > LEAD + b * NOTE - 0.06) & (t < LEAD + b * NOTE + 0.06) & np.isfinite(c)
    return t[m], (c[m] - before) / (after - before)


def hnr_db(x, rate, t, c):
    n = 4096
    u = 2 * np.pi * np.arange(n) / (n - 1)
    w = 0.35875 - 0.48829 * np.cos(u) + 0.14128 * np.cos(2 * u) - 0.01168 * np.cos(3 * u)
    bins = np.arange(n // 2 + 1)
    harmonic = rest = 0.0
    for start in range(0, len(x) - n, n // 2):
        mid = (start + n / 2) / rate
        note = int((mid - LEAD) / NOTE)
        if mid < LEAD or note > 7 or not (held_mask(np.array([mid - 0.05]), note)[0] and
                                         held_mask(np.array([mid + 0.05]), note)[0]):
            continue
        near_points = np.isfinite(c) & (np.abs(t - mid) < 0.046)
        hz0 = 440 * 2 ** ((np.mean(c[near_points]) - 6900) / 1200)
        X = np.abs(np.fft.rfft(x[start:start + n] * w)) ** 2
        best = None
        for cents in np.arange(-5, 5.01, 0.25):
            hz = hz0 * 2 ** (cents / 1200)
            k = bins * rate / n / hz
            near = (np.abs(k - np.round(k)) * hz / (rate / n) <= 4) & (np.round(k) >= 1) & (bins >= 5)
            h = X[near].sum()
            if best is None or h > best[0]:
                best = (h, X[(~near) & (bins >= 5)].sum())
        harmonic += best[0]
        rest += best[1]
    return 10 * np.log10(harmonic / rest)


subprocess.run([writer, P("melody.wav"), P("truth.csv")], check=True)
start = time.perf_counter()
subprocess.run(["taskset", "-c", "0", tool, "tune", P("melody.wav"), P("tuned.wav")], check=True,
               capture_output=True)
one_core = time.perf_counter() - start
start = time.perf_counter()
run("tune", P("melody.wav"), P("tuned-all.wav"))
all_cores = time.perf_counter() - start
run("tune", P("melody.wav"), P("half.wav"), "--strength", "0.5")
x, rate = sf.read(P("melody.wav"), dtype="int16")
y, _ = sf.read(P("tuned.wav"), dtype="int16")
duration = len(x) / rate

rows = []
for judge, curve in (("library", library_curve), ("aubio yinfft", aubio_curve)):
    ti, ci = curve(P("melody.wav"))
    to, co = curve(P("tuned.wav"))
    th, ch = curve(P("half.wav"))
    landing = max(abs(held_mean(to, co, n) - 100 * NOTES[n]) for n in range(8))
    voiced_after = co[(to > LEAD + 0.05)]
    voiced_before = ci[(ti > LEAD + 0.05)]
    wrong = 0
    for n in range(8):
        m = held_mask(to, n) & np.isfinite(co)
        wrong += int(np.sum(np.round(co[m] / 100) != NOTES[n]))
    kept = min(swing(to, co, n) / swing(ti, ci, n) for n in (1, 3, 5, 7))
    halves = [(held_mean(th, ch, n) - held_mean(ti, ci, n)) / (100 * NOTES[n] - held_mean(ti, ci, n))
              for n in range(8)]
    shapes = []
    for b in range(1, 8):
        a0, a1 = held_mean(ti, ci, b - 1), held_mean(ti, ci, b)
        o0, o1 = held_mean(to, co, b - 1), held_mean(to, co, b)
        tin, sin_ = glide_shape(ti, ci, b, a0, a1)
        tout, sout = glide_shape(to, co, b, o0, o1)
        common = np.intersect1d(np.round(tin, 3), np.round(tout, 3))
        si = np.array([sin_[np.argmin(np.abs(tin - v))] for v in common])
        so = np.array([sout[np.argmin(np.abs(tout - v))] for v in common])
        shapes.append(1 - np.sqrt(np.mean((so - si) ** 2)))
    rows.append((judge, landing, np.median(semitone_distance(voiced_before)),
                 np.median(semitone_distance(voiced_after)), wrong, kept, min(halves), max(halves),
                 min(shapes)))

print("melody: %.1f s, tuned in %.3f s on one core (%.0fx real time), %.3f s on all cores (%.0fx)"
      % (duration, one_core, duration / one_core, all_cores, duration / all_cores))
print("%-13s %8s %15s %6s %9s %12s %7s" % ("judge", "landing", "semitone dist", "wrong", "vibrato",
                                           "strength 0.5", "glides"))
for r in rows:
    print("%-13s %6.2f c %6.1f -> %4.1f c %6d %8.0f %% %5.2f ... %4.2f %6.0f %%" %
          (r[0], r[1], r[2], r[3], r[4], 100 * r[5], r[6], r[7], 100 * r[8]))
tl, cl = library_curve(P("melody.wav"))
tt, ct = library_curve(P("tuned.wav"))
print("harmonic / rest: input %.1f dB, corrected %.1f dB; length %d -> %d frames"
      % (hnr_db(x.astype(float), rate, tl, cl), hnr_db(y.astype(float), rate, tt, ct), len(x), len(y)))

run("clip", P("speech.wav"))
run("tune", P("speech.wav"), P("speech-tuned.wav"))
for judge, curve in (("library", library_curve), ("aubio yinfft", aubio_curve)):
    _, a = curve(P("speech.wav"))
    _, b = curve(P("speech-tuned.wav"))
    da, db = np.median(semitone_distance(a)), np.median(semitone_distance(b))
    print("speech (%s): median distance from the nearest semitone %.1f -> %.1f cents (%.0f %% less)"
          % (judge, da, db, 100 * (1 - db / da)))
