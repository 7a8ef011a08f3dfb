"""The README's Python examples run as written."""

import pathlib
import re
import shutil

import numpy as np
import soundfile

from test_operations_equal_tool import CLIP

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def python_blocks():
    text = README.read_text()
    section = text[text.index("## Python\n"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def test_examples_run(tmp_path, monkeypatch, capsys):
    blocks = python_blocks()
    assert len(blocks) == 2
    shutil.copy(CLIP, tmp_path / "voice.wav")
    monkeypatch.chdir(tmp_path)
    for block in blocks:
        exec(compile(block, str(README), "exec"), {})
    printed = capsys.readouterr().out
    assert "voiced, median" in printed and "261.6" in printed
    slow, rate = soundfile.read(tmp_path / "slow.wav", dtype="int16")
    original, _ = soundfile.read(CLIP, dtype="int16")
    assert slow.shape == (round(len(original) * 1.25),) and rate == 22050
    assert np.abs(slow).max() > 1000
