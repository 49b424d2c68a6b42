// WAV writer of dravel-wav. It encodes into a buffer and hands the output
// large pieces, producing exactly the bytes of one little-endian write per
// header field and per sample.
#include "wav_datei.h"
#include "wav_bytefolge.h"
#include "plattform.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define WAV_SSE2 1
#else
#define WAV_SSE2 0
#endif

static unsigned char *setze16(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)(v >> 8 & 0xFF);
    return p + 2;
}

static unsigned char *setze32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)(v >> 8 & 0xFF);
    p[2] = (unsigned char)(v >> 16 & 0xFF);
    p[3] = (unsigned char)(v >> 24 & 0xFF);
    return p + 4;
}

// 16-bit PCM of one sample: scale 32767 so +1.0 and -1.0 are symmetric,
// round to nearest with ties to even, NaN to the most negative value.
static int16_t als_pcm16(float x)
{
    const float skaliert = x > 1.0f ? 32767.0f : (x < -1.0f ? -1.0f : x) * 32767.0f;
    if (skaliert != skaliert)
        return -32768;
    long v = std::lrintf(skaliert);
    if (v > 32767)
        v = 32767;
    if (v < -32768)
        v = -32768;
    return (int16_t)v;
}

// n samples as 16-bit PCM into q. Eight at a time where SSE2 is there,
// with the scalar path's results: max(-1, x) and min(1, .) return their
// second operand when it is NaN, so x is clamped to [-1, 1] and a NaN stays
// one (1 * 32767 is exactly the 32767 the scalar path takes above 1); the
// conversion rounds in the current rounding mode as lrintf does and turns a
// NaN into the integer 0x80000000, which the saturating pack makes -32768.
static unsigned char *als_pcm16_kodieren(const float *x, size_t n, unsigned char *q)
{
    size_t k = 0;
#if WAV_SSE2 && WAV_LITTLE_ENDIAN
    const __m128 eins = _mm_set1_ps(1.0f), minus_eins = _mm_set1_ps(-1.0f);
    const __m128 skala = _mm_set1_ps(32767.0f);
    const auto kodiert = [&](__m128 v) {
        const __m128 s = _mm_min_ps(eins, _mm_max_ps(minus_eins, v));
        return _mm_cvtps_epi32(_mm_mul_ps(s, skala));
    };
    for (; k + 8 <= n; k += 8, q += 16) {
        const __m128i a = kodiert(_mm_loadu_ps(x + k));
        const __m128i b = kodiert(_mm_loadu_ps(x + k + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q), _mm_packs_epi32(a, b));
    }
#endif
    for (; k < n; ++k)
        q = setze16(q, (uint16_t)als_pcm16(x[k]));
    return q;
}

// n samples as little-endian 32-bit floats (bit for bit) or 16-bit PCM.
static unsigned char *kodieren(const float *x, size_t n, int als_float, unsigned char *q)
{
    if (!als_float)
        return als_pcm16_kodieren(x, n, q);
#if WAV_LITTLE_ENDIAN
    std::memcpy(q, x, n * 4);
    return q + n * 4;
#else
    for (size_t k = 0; k < n; ++k) {
        uint32_t u;
        std::memcpy(&u, &x[k], 4);
        q = setze32(q, u);
    }
    return q;
#endif
}

// The file is assembled in pieces of this many bytes, header included, and
// each piece goes out in one unbuffered write at an offset that is a
// multiple of its size: fewer calls, and the page cache gets whole runs.
static const size_t SCHREIB_BYTES = 1 << 18;

// The 44-byte header. `block` is checked to fit 16 bits, `data_groesse`
// to fit beside the header in 32.
static void kopf_kodieren(unsigned char *kopf, uint32_t kanaele, uint32_t rate_int, int als_float,
                          uint32_t frames)
{
    const uint32_t format = als_float ? 3 : 1;
    const uint32_t bits = als_float ? 32 : 16;
    const uint32_t block = bits * kanaele / 8;
    const uint32_t data_groesse = frames * block;
    unsigned char *p = kopf;
    std::memcpy(p, "RIFF", 4);
    p = setze32(p + 4, data_groesse + 36);
    std::memcpy(p, "WAVEfmt ", 8);
    p = setze32(p + 8, 16);
    p = setze16(p, format);
    p = setze16(p, kanaele);
    p = setze32(p, rate_int);
    p = setze32(p, rate_int * block);
    p = setze16(p, block);
    p = setze16(p, bits);
    std::memcpy(p, "data", 4);
    setze32(p + 4, data_groesse);
}

int wav_ziel_oeffnen(wav_ziel *z, const char *pfad, uint32_t frames, uint32_t kanaele, double rate,
                     int als_float)
{
    z->aus.fd = -1;
    z->aus.temp = nullptr;
    z->aus.ziel = nullptr;
    z->puffer = nullptr;
    z->belegt = 0;
    z->als_float = als_float;
    z->fehler = 1;  // until the file is ready
    const uint32_t bits = als_float ? 32 : 16;
    const uint64_t block = (uint64_t)bits * kanaele / 8;
    const uint64_t data_groesse = (uint64_t)frames * block;
    // Refuse what the header's fields cannot describe instead of writing a
    // file whose sizes wrapped around: a block alignment beyond 16 bits, a
    // RIFF size or a byte rate beyond 32 bits, a rate that is no unsigned
    // 32-bit number.
    if (block > 0xFFFF || data_groesse + 36 > 0xFFFFFFFFu || !(rate >= 0.0) || !(rate < 4294967296.0) ||
        (uint64_t)(uint32_t)rate * block > 0xFFFFFFFFu)
        return 1;
    const uint32_t rate_int = (uint32_t)rate;  // truncated toward zero

    z->puffer = static_cast<unsigned char *>(std::malloc(SCHREIB_BYTES));
    if (!z->puffer)
        return 2;
    const int r = plattform_ausgabe_oeffnen(&z->aus, pfad);
    if (r != 0)
        return r;
    kopf_kodieren(z->puffer, kanaele, rate_int, als_float, frames);
    z->belegt = 44;
    z->fehler = 0;
    return 0;
}

// Writes what the buffer holds; false (and the record failed) when the
// write fell short.
static bool ziel_leeren(wav_ziel *z)
{
    // Text the program printed before these bytes goes out before them,
    // should both reach the same file.
    if (z->aus.direkt)
        std::fflush(stdout);
    if (!plattform_ausgabe_schreiben(&z->aus, z->puffer, z->belegt))
        z->fehler = 1;
    z->belegt = 0;
    return !z->fehler;
}

void wav_ziel_schreiben(wav_ziel *z, const float *daten, size_t werte)
{
    if (z->fehler)
        return;
    // The header's 44 bytes are a whole number of samples of either width,
    // so the buffer fills exactly.
    const size_t breite = z->als_float ? 4 : 2;
    while (werte > 0) {
        const size_t frei = (SCHREIB_BYTES - z->belegt) / breite;
        const size_t n = werte < frei ? werte : frei;
        kodieren(daten, n, z->als_float, z->puffer + z->belegt);
        z->belegt += n * breite;
        daten += n;
        werte -= n;
        if (z->belegt == SCHREIB_BYTES && !ziel_leeren(z))
            return;  // a full disk: the rest is not even encoded
    }
}

int wav_ziel_schliessen(wav_ziel *z)
{
    if (!z->fehler && z->belegt > 0)
        ziel_leeren(z);
    int fehler = z->fehler;
    if (fehler)
        plattform_ausgabe_verwerfen(&z->aus);
    else
        fehler = plattform_ausgabe_abschliessen(&z->aus);
    std::free(z->puffer);
    z->puffer = nullptr;
    return fehler;
}

void wav_ziel_verwerfen(wav_ziel *z)
{
    plattform_ausgabe_verwerfen(&z->aus);
    std::free(z->puffer);
    z->puffer = nullptr;
}

int wav_schreiben(const char *pfad, const float *daten, uint32_t frames, uint32_t kanaele, double rate,
                  int als_float)
{
    wav_ziel z;
    if (wav_ziel_oeffnen(&z, pfad, frames, kanaele, rate, als_float) != 0) {
        wav_ziel_verwerfen(&z);
        return 1;
    }
    wav_ziel_schreiben(&z, daten, (size_t)frames * kanaele);
    return wav_ziel_schliessen(&z);
}
