#!/usr/bin/python3
"""Makes the built-in sound effects beside this file anew. Needs the program `lame`."""

import math
import struct
import subprocess
from pathlib import Path

RATE = 44100

# Length in seconds, and the notes as (start, hertz, seconds to fade to about a third).
SOUNDS = {
    "decision3": (1.5, [(0, 880, 0.15), (0.12, 1318.5, 0.25)]),
    "decision4": (2.9, [(0, 523.3, 0.4), (0.18, 659.3, 0.4), (0.36, 784, 0.4), (0.54, 1046.5, 0.45)]),
    "warning1": (1.5, [(0, 988, 0.12), (0.3, 740, 0.12), (0.6, 988, 0.12), (0.9, 740, 0.12)]),
    "warning2": (1.2, [(start, pitch, 0.08) for start in (0, 0.25, 0.5) for pitch in (440, 466.2)]),
}


def bell(time, pitch, fade):
    if time < 0:
        return 0
    phase = 2 * math.pi * pitch * time
    return min(time / 0.005, 1) * math.exp(-time / fade) * (math.sin(phase) + math.sin(2 * phase) / 3)


for name, (length, notes) in SOUNDS.items():
    wave = [sum(bell(index / RATE - start, pitch, fade) for start, pitch, fade in notes)
            for index in range(int(length * RATE))]
    scale = 26000 / max(map(abs, wave))
    frames = b"".join(struct.pack("<2h", *[round(sample * scale)] * 2) for sample in wave)
    subprocess.run(["lame", "--quiet", "-r", "-s", "44.1", "-m", "j", "-V", "4", "-",
                    Path(__file__).with_name(f"{name}.mp3")], input=frames, check=True)
