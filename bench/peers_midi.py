#!/usr/bin/env python3
"""Writes a 60-second General MIDI piece (piano, bass, strings, flute, drums)
to stdout: a reproducible stand-in for real music, rendered by fluidsynth."""
import struct
import sys

TICKS = 480          # per quarter note
BPM = 96             # 60 s = 96 quarter notes = 24 bars of 4/4


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def track(events):
    """events: (tick, bytes) in any order -> MTrk chunk."""
    events.sort(key=lambda e: (e[0], e[1][0] & 0xF0 == 0x90))
    data, now = b"", 0
    for tick, msg in events:
        data += vlq(tick - now) + msg
        now = tick
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def note(ev, ch, start, length, key, vel):
    ev.append((start, bytes([0x90 | ch, key, vel])))
    ev.append((start + length, bytes([0x80 | ch, key, 0])))


# I - vi - IV - V in C major, two bars each chord pair, repeated
chords = [(48, [60, 64, 67]), (45, [57, 60, 64]), (41, [57, 60, 65]), (43, [59, 62, 67])]
bar = 4 * TICKS
bars = 24

tempo = [(0, b"\xff\x51\x03" + struct.pack(">I", 60_000_000 // BPM)[1:])]
piano, bass, strings, flute, drums = [], [], [], [], []
piano.append((0, bytes([0xC0, 0])))     # acoustic grand
bass.append((0, bytes([0xC1, 32])))     # acoustic bass
strings.append((0, bytes([0xC2, 48])))  # string ensemble
flute.append((0, bytes([0xC3, 73])))    # flute

melody = [72, 74, 76, 79, 76, 74, 72, 69, 71, 72, 74, 71]
for b in range(bars):
    root, triad = chords[b % 4]
    t0 = b * bar
    for beat in range(4):
        for k in triad:
            note(piano, 0, t0 + beat * TICKS, TICKS - 40, k, 70 + 8 * (beat == 0))
    note(bass, 1, t0, 2 * TICKS - 20, root - 12, 90)
    note(bass, 1, t0 + 2 * TICKS, 2 * TICKS - 20, root - 5, 80)
    for k in triad:
        note(strings, 2, t0, bar - 10, k - 12, 50)
    if b >= 4:
        for i in range(4):
            key = melody[(b * 4 + i) % len(melody)]
            note(flute, 3, t0 + i * TICKS, TICKS - 30, key, 85)
    for beat in range(4):
        note(drums, 9, t0 + beat * TICKS, 60, 36 if beat % 2 == 0 else 38, 100)
        note(drums, 9, t0 + beat * TICKS, 60, 42, 60)
        note(drums, 9, t0 + beat * TICKS + TICKS // 2, 60, 42, 50)

tracks = [track(tempo), track(piano), track(bass), track(strings), track(flute), track(drums)]
head = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), TICKS)
sys.stdout.buffer.write(head + b"".join(tracks))
