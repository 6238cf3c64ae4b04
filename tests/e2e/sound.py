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


def whole_recording(path, seconds, channels):
    """None when `path` is a 16-bit WAV of `channels` channels holding at least `seconds`
    of sound, as its header and its length both say; otherwise what is wrong with it."""
    try:
        f = wave.open(path)
    except (OSError, EOFError, wave.Error) as e:
        return "not a WAV file (%s)" % e
    with f:
        if f.getsampwidth() != 2 or f.getnchannels() != channels:
            return "%d channels of %d bytes, expected %d of 2" % (
                f.getnchannels(), f.getsampwidth(), channels)
        rate, n = f.getframerate(), f.getnframes()
        held = len(f.readframes(n)) // (2 * channels)
    if held < n:
        return "the header says %d frames, the file holds %d" % (n, held)
    # The recorder stops at the first period past the length asked for.
    if n < int(seconds * rate):
        return "%d frames, %.3f s of the %s s asked for" % (n, n / rate, seconds)
    return None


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
