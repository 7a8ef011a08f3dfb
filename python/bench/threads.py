"""How much faster Python threads get through independent operations than
one thread does, the GIL being released inside every call.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/threads.py

Prints, for each operation, audio seconds processed per second with one
thread and with N threads working on separate copies of a 60 s signal.
"""

import os
import threading
import time

import numpy as np

import tarnolim

RATE = 44100
SECONDS = 60


def signal():
    rng = np.random.default_rng(1)
    t = np.arange(SECONDS * RATE) / RATE
    x = 0.3 * np.sin(2 * np.pi * 180 * t) + 0.2 * np.sin(2 * np.pi * 360 * t) + rng.normal(0, 0.01, t.size)
    return np.clip(np.round(x * 32767), -32768, 32767).astype(np.int16)


OPERATIONS = {
    "stretch 1.25": lambda x: tarnolim.stretch(x, RATE, 1.25),
    "pitch +3": lambda x: tarnolim.pitch_shift(x, RATE, 3),
    "formant 1.2": lambda x: tarnolim.formant_shift(x, RATE, 1.2),
    "analyze": lambda x: tarnolim.analyze(x, RATE),
}


def timed(function, inputs):
    threads = [threading.Thread(target=function, args=(x,)) for x in inputs]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.perf_counter() - start


def main():
    n = min(os.cpu_count() or 1, 4)
    x = signal()
    print(f"{SECONDS} s of 44.1 kHz 16-bit mono; audio seconds per second, 1 thread and {n} threads")
    for name, function in OPERATIONS.items():
        one = timed(function, [x])
        many = timed(function, [x.copy() for _ in range(n)])
        print(f"{name:14s} {SECONDS / one:8.1f}  {n * SECONDS / many:8.1f}  ({one * n / many:.2f}x)")


if __name__ == "__main__":
    main()
