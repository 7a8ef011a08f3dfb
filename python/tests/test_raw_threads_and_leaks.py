"""Calls from several threads at once give what serial calls give, and
10,000 calls, refused ones included, leave no memory behind."""

import os
import threading
import tracemalloc

import numpy as np
import pytest

import tarnolim.raw as raw
from conftest import random_wave, voice_like


def stretch_job(seed):
    rng = np.random.default_rng(seed)
    source = voice_like(rng, 16, 2, 40000)
    dest = np.zeros(60000 * 2, np.int16)
    end, index, target = 0, 0, 0.0
    while index + 600 <= 60000:
        end = raw.TimeStretch(source, 40000, dest, 16, 2, 600, end, int(target), index)
        index += 600
        target += 400
    spectrum = np.zeros(48 * 5, np.uint16)
    params = raw.AnalysisParams(frameCount=4096, sampleRate=22050, bitsPerSample=16, channels=2, lowestNote=36,
                                semitoneCount=48, stepsPerSemitone=5)
    levels = raw.ZQ_AnalyzeWaveData2(source, spectrum, params, 440.0, 8.0)
    wave = source[:8192 * 2].copy()
    raw.ShiftWaveFormant(wave, 8192, 16, 2, 0, 1.25)
    return dest, spectrum, levels, wave


def test_threads_give_the_serial_results():
    seeds = list(range(8))
    serial = [stretch_job(s) for s in seeds]
    results = [None] * len(seeds)

    def run(i):
        results[i] = stretch_job(seeds[i])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(seeds))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for ours, theirs in zip(results, serial):
        for a, b in zip(ours, theirs):
            np.testing.assert_array_equal(a, b)


def test_threads_sharing_a_read_only_source():
    rng = np.random.default_rng(5)
    source = random_wave(rng, 16, 1, 200000)
    expected = np.zeros(100000, np.int16)
    raw.PitchShift(source, expected, 16, 1, 0, 0, 0, 100000, 1.5, 1.9)
    outputs = [np.zeros(100000, np.int16) for _ in range(6)]
    threads = [threading.Thread(target=raw.PitchShift, args=(source, o, 16, 1, 0, 0, 0, 100000, 1.5, 1.9))
               for o in outputs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for o in outputs:
        np.testing.assert_array_equal(o, expected)


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def many_calls(count):
    wave = np.zeros(1024, np.int16)
    magnitude, phase = np.zeros(513), np.zeros(513)
    params = raw.AnalysisParams(frameCount=1024, sampleRate=22050, bitsPerSample=16, channels=1, lowestNote=36,
                                semitoneCount=12, stepsPerSemitone=1)
    state = raw.StretchState(sampleRate=8000, bitsPerSample=16, channels=1)
    block = raw.EqBlock()
    settings = raw.EqSettings(22050, 4.0, [1000.0] * 10, [3.0] + [0.0] * 9)
    for i in range(count):
        raw.FFTWave(wave, magnitude, phase, 1024)
        raw.ShiftWaveFormant(wave, 1024, 16, 1, 0, 1.1)
        raw.ZQ_AnalyzeWaveData2(wave, None, params, 440.0, 8.0)
        raw.TimeStretch_ps(np.zeros(8000, np.int16), np.zeros(4400, np.int16), state.copy(), 1.5, 1.0, 2)
        raw.SetEqPrm(settings, block)
        raw.tscnvd_g2n([(0, 0), (100, 200)], 2, i % 150)
        raw.QuickSort(np.arange(50, 0, -1, dtype=np.int32), np.arange(50, dtype=np.int32), 50)
        for refused in (lambda: raw.WndFunc(wave, 2000, 16, 1, 0),
                        lambda: raw.FFTWave(wave, magnitude, phase, 1000),
                        lambda: raw.WndFunc(wave.astype(np.int32), 10, 16, 1, 0)):
            try:
                refused()
            except (ValueError, TypeError):
                pass


def test_ten_thousand_calls_leak_nothing():
    many_calls(200)  # warm up caches and the allocator
    tracemalloc.start()
    rss_before = rss_bytes()
    before = tracemalloc.take_snapshot()
    many_calls(10000)
    after = tracemalloc.take_snapshot()
    rss_after = rss_bytes()
    tracemalloc.stop()
    grown = sum(stat.size_diff for stat in after.compare_to(before, "filename"))
    assert grown < 64 * 1024, f"Python allocations grew by {grown} bytes"
    if not os.environ.get("TARNOLIM_SANITIZED"):  # the sanitizer's quarantine holds freed memory
        assert rss_after - rss_before < 8 * 1024 * 1024, f"RSS grew by {rss_after - rss_before} bytes"
