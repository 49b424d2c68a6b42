#!/usr/bin/env python3
"""Writes the crafted WAV fixtures of this folder. Each is tens of bytes and
exercises one rule of the reader; wav_datei_test.cpp holds what each must
read as. The same files seed the fuzzer. Run from anywhere:
    python3 wav/testdaten/erzeugen.py"""
import os
import struct

HIER = os.path.dirname(os.path.abspath(__file__))


def chunk(cid, body, groesse=None):
    """A chunk with its size field (the body's length unless given) and the
    pad byte after an odd body."""
    n = len(body) if groesse is None else groesse
    pad = b"\0" if len(body) % 2 else b""
    return cid + struct.pack("<I", n) + body + pad


def fmt(code=1, kanaele=1, rate=48000, bits=16, block=None):
    block = kanaele * bits // 8 if block is None else block
    return chunk(b"fmt ", struct.pack("<HHIIHH", code, kanaele, rate, rate * block, block, bits))


GUID_REST = "000000001000800000aa00389b71"


def fmt_ext(sub, kanaele, bits, laenge=40, gueltig=None, block=None, guid_rest=GUID_REST):
    """Extensible fmt chunk: 18-byte head with cbSize, valid bits, channel
    mask and the sub-format GUID (its first two bytes the plain code)."""
    block = kanaele * bits // 8 if block is None else block
    gueltig = bits if gueltig is None else gueltig
    body = struct.pack("<HHIIHH", 0xFFFE, kanaele, 48000, 48000 * block, block, bits)
    body += struct.pack("<HHI", 22, gueltig, 3)
    body += struct.pack("<H", sub) + bytes.fromhex(guid_rest)
    return chunk(b"fmt ", body[:laenge])


def riff(*chunks, kennung=b"WAVE", riff_groesse=None):
    rumpf = kennung + b"".join(chunks)
    n = len(rumpf) if riff_groesse is None else riff_groesse
    return b"RIFF" + struct.pack("<I", n) + rumpf


def s16(*v):
    return struct.pack("<%dh" % len(v), *v)


def s24(*v):
    return b"".join(struct.pack("<i", x)[:3] for x in v)


def s32(*v):
    return struct.pack("<%di" % len(v), *v)


def f32(*v):
    return struct.pack("<%df" % len(v), *v)


DATA = chunk(b"data", s16(1000, -1000))

FIXTURES = {
    # Sizes and the container
    "zu_klein_43_bytes.wav": riff(fmt(), chunk(b"data", b""))[:43],
    "leer_44_bytes.wav": riff(fmt(), chunk(b"data", b"")),
    "kein_riff.wav": b"RIFX" + riff(fmt(), DATA)[4:],
    "kein_wave.wav": riff(fmt(), DATA, kennung=b"WAVX"),
    "riff_groesse_falsch.wav": riff(fmt(), DATA, riff_groesse=0xFFFFFFF0),
    # Missing or unusable fmt/data
    "ohne_data.wav": riff(fmt(), chunk(b"LIST", b"INFOabcd")),
    "ohne_fmt.wav": riff(chunk(b"data", s16(*range(16)))),
    "fmt_zu_kurz.wav": riff(chunk(b"fmt ", fmt()[8:22]), DATA),
    "kanaele_null.wav": riff(fmt(kanaele=0), DATA),
    "rate_null.wav": riff(fmt(rate=0), DATA),
    # Formats refused, in the order they are tested
    "format_2_ohne_data.wav": riff(fmt(code=2), chunk(b"LIST", b"abcdefgh")),
    "format_2.wav": riff(fmt(code=2), DATA),
    "extensible_18_bytes.wav": riff(fmt_ext(1, 1, 24, laenge=18), DATA),
    "float_64_bit.wav": riff(fmt(code=3, bits=64), chunk(b"data", struct.pack("<d", 0.5))),
    "pcm_8_bit.wav": riff(fmt(bits=8), chunk(b"data", b"\x00\x80\xff\x10")),
    # Conversions
    "pcm16_grenzen.wav": riff(fmt(kanaele=2), chunk(b"data", s16(-32768, 32767, 0, 1))),
    "pcm24_grenzen.wav": riff(fmt(bits=24), chunk(b"data", s24(-0x800000, 0x7FFFFF, -1, 1))),
    "pcm32_grenzen.wav": riff(fmt(bits=32), chunk(b"data", s32(-2**31, 2**31 - 1, 1, -1))),
    "float_bitgenau.wav": riff(fmt(code=3, bits=32),
                               chunk(b"data", f32(2.5, float("-inf"), 1e-30) + b"\x01\x00\xc0\x7f")),
    "extensible_pcm24_stereo.wav": riff(fmt_ext(1, 2, 24), chunk(b"data", s24(-0x800000, 0x400000, 1, -2))),
    "extensible_float.wav": riff(fmt_ext(3, 1, 32), chunk(b"data", f32(0.25, -0.75))),
    # Header fields that disagree with each other: read as other readers
    # read them (block alignment and valid bits are not looked at), except
    # an extensible sub-format that is neither of the known GUID families.
    "block_align_zu_klein.wav": riff(fmt(kanaele=2, block=2), chunk(b"data", s16(1, 2, 3, 4))),
    "block_align_null.wav": riff(fmt(kanaele=2, block=0), chunk(b"data", s16(1, 2, 3, 4))),
    "pcm24_block_align_2.wav": riff(fmt(bits=24, block=2), chunk(b"data", s24(-0x800000, 5, 6))),
    "extensible_gueltig_null.wav": riff(fmt_ext(1, 2, 24, gueltig=0), chunk(b"data", s24(1, 2))),
    "extensible_gueltig_zu_gross.wav": riff(fmt_ext(1, 1, 24, gueltig=32), chunk(b"data", s24(3, -3))),
    "extensible_block_align_null.wav": riff(fmt_ext(1, 1, 16, block=0), chunk(b"data", s16(9, -9))),
    "extensible_ambisonisch.wav": riff(fmt_ext(3, 1, 32, guid_rest="00002107d3118644c8c1ca000000"),
                                       chunk(b"data", f32(0.5, -0.5))),
    "extensible_guid_falsch.wav": riff(fmt_ext(1, 1, 16, guid_rest="12341000800000aa00389b710000"),
                                       chunk(b"data", s16(1, 2))),
    "extensible_guid_letztes_byte.wav": riff(fmt_ext(1, 1, 16, guid_rest=GUID_REST[:-2] + "72"),
                                             chunk(b"data", s16(1, 2))),
    # The chunk walk
    # The data chunk claims 1000 bytes; 7 follow, no pad byte.
    "data_abgeschnitten.wav": riff(fmt(kanaele=2), b"data" + struct.pack("<I", 1000) + s16(100, 200, 300) + b"\x01"),
    "frame_unvollstaendig.wav": riff(fmt(kanaele=2), chunk(b"data", s16(7, 8, 9) + b"\x02")),
    "ungerader_chunk.wav": riff(fmt(), chunk(b"LIST", b"abcde"), DATA),
    "data_vor_fmt.wav": riff(DATA, fmt(rate=22050)),
    "zwei_data.wav": riff(fmt(), chunk(b"data", s16(1, 2, 3)), chunk(b"data", s16(-5))),
    "zwei_fmt.wav": riff(fmt(bits=8, rate=8000), DATA, fmt(bits=16, rate=11025)),
    "kopf_am_ende.wav": riff(fmt(), DATA) + b"junk\x10\x00",
    "fmt_am_ende_abgeschnitten.wav": riff(fmt(), DATA) + b"fmt \x10\x00\x00\x00\x03\x00\x01\x00",
}

if __name__ == "__main__":
    for name, inhalt in FIXTURES.items():
        with open(os.path.join(HIER, name), "wb") as f:
            f.write(inhalt)
    print(len(FIXTURES), "fixtures written")
