# The program's sound in the end-to-end scripts: a JACK recording read back, and the share
# of a stretch's energy that lies at one frequency.
import math
import struct
import wave


def left_channel(path):
    """The sample rate and the left channel of a 16-bit WAV file, as floats in -1..1."""
    f = wave.open(path)
    rate, channels, n = f.getframerate(), f.getnchannels(), f.getnframes()
    raw = f.readframes(n)
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw)
    return rate, [s / 32768.0 for s in samples[::channels]]


def share(part, hz, rate):
    """The part of the stretch's energy at `hz` (Goertzel), 0..1; 0 for silence."""
    w = 2 * math.pi * hz / rate
    c = 2 * math.cos(w)
    s1 = s2 = 0.0
    for x in part:
        s1, s2 = x + c * s1 - s2, s1
    power = (s1 * s1 + s2 * s2 - c * s1 * s2) / len(part) ** 2
    total = sum(x * x for x in part) / len(part)
    return 4 * power / (2 * total) if total > 0 else 0.0


def within_db(value, target, db):
    """Fails unless the peak `value` lies within `db` decibels of `target`; the distance."""
    value, target, db = float(value), float(target), float(db)
    assert value > 0, "silent"
    change = 20 * math.log10(value / target)
    assert abs(change) <= db, "%.4f is %.2f dB from %s" % (value, change, target)
    return "%.2f dB" % change
