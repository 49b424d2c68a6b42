// WAV reader of dravel-wav. It walks the chunks with every size checked
// against the bytes really there, on the whole file in memory (wav_lesen)
// or on a window that follows the walk through the file (wav_quelle, which
// then hands out the samples piece by piece).
#include "wav_datei.h"
#include "test_wav_datei.h"
#include "wav_bytefolge.h"
#include "plattform.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

const char *const WAV_FEHLER_ZU_GROSS = "Datei zu gross (ab 2 GiB nicht unterstuetzt)";

// The file size is a signed 32-bit quantity: larger files are refused before
// a byte is allocated or read.
static const int64_t GROESSTE_DATEI = INT32_MAX;

static uint32_t le16(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

static uint32_t le32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void leeren(wav_daten *wav)
{
    wav->daten = nullptr;
    wav->frames = 0;
    wav->kanaele = 0;
    wav->rate = 0.0;
    wav->ist_float = 0;
    wav->bits = 0;
}

// Bytes of the file the chunk walk looks at: the whole file when it is in
// memory, else a buffer refilled from the stream wherever the walk needs
// bytes it does not hold (the walk only ever moves forward).
struct fenster {
    const unsigned char *bytes;  // the bytes held
    uint64_t start;              // file offset of bytes[0]
    size_t laenge;               // how many
    FILE *datei;                 // null: bytes is the whole file
    unsigned char *puffer;       // refill buffer of LESE_BYTES
};

// The piecewise reader's buffer: the walk's window, then raw samples.
static const size_t LESE_BYTES = 1 << 16;

static int gehe_zu(FILE *f, uint64_t pos)
{
#ifdef _WIN32
    return _fseeki64(f, (__int64)pos, SEEK_SET);
#else
    return std::fseek(f, (long)pos, SEEK_SET);  // pos < 2 GiB: the size was checked
#endif
}

// Bytes [pos, pos + n) of the file, n <= LESE_BYTES, inside the file's size;
// null when they cannot be read.
static const unsigned char *holen(fenster *w, uint64_t pos, size_t n)
{
    if (pos >= w->start && pos - w->start <= w->laenge && n <= w->laenge - (pos - w->start))
        return w->bytes + (pos - w->start);
    if (!w->datei || gehe_zu(w->datei, pos) != 0)
        return nullptr;
    w->laenge = std::fread(w->puffer, 1, LESE_BYTES, w->datei);
    w->bytes = w->puffer;
    w->start = pos;
    return w->laenge >= n ? w->puffer : nullptr;
}

// The 14 bytes after the format code of a sub-format GUID that names a
// plain format: xxxx0000-0000-0010-8000-00AA00389B71 and the B-format
// ambisonic xxxx0000-0721-11D3-8644-C8C1CA000000.
static bool guid_bekannt(const unsigned char *guid)
{
    static const unsigned char NORMAL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    static const unsigned char AMBISONISCH[14] = {0x00, 0x00, 0x21, 0x07, 0xD3, 0x11, 0x86,
                                                  0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};
    return std::memcmp(guid + 2, NORMAL, 14) == 0 || std::memcmp(guid + 2, AMBISONISCH, 14) == 0;
}

struct format_info {
    uint32_t format, kanaele, rate, bits;
    uint64_t data_pos, data_groesse, frames;
};

// The chunk walk: the last "fmt " and "data" chunks before the end of the
// file fill *k (frames not yet). Offsets are 64-bit so offset + 8 + size can
// never wrap; the RIFF size field is ignored in favour of the real byte
// count. 0, or 1 and *fehler set when a chunk cannot be read; *hat_data
// says whether there was a data chunk.
static int chunks_lesen(fenster *w, uint64_t ende, format_info *k, bool *hat_data, const char **fehler)
{
    *hat_data = false;
    uint64_t pos = 12;
    while (pos + 8 <= ende) {
        const unsigned char *kopf = holen(w, pos, 8);
        if (!kopf) {
            *fehler = "unvollstaendig gelesen";
            return 1;
        }
        uint64_t laenge = le32(kopf + 4);
        const uint64_t rumpf = pos + 8;
        if (laenge > ende - rumpf)  // a chunk that claims more than is left is cut
            laenge = ende - rumpf;
        if (std::memcmp(kopf, "fmt ", 4) == 0 && laenge >= 16) {
            const unsigned char *b = holen(w, rumpf, laenge < 40 ? (size_t)laenge : 40);
            if (!b) {
                *fehler = "unvollstaendig gelesen";
                return 1;
            }
            k->format = le16(b);
            k->kanaele = le16(b + 2);
            k->rate = le32(b + 4);
            k->bits = le16(b + 14);
            // Extensible format: the sub-format GUID starts with the plain
            // format code, and the rest of it must be one of the two
            // families that carry plain PCM or float (the usual one and the
            // B-format ambisonic one), as other readers require; any other
            // GUID is a format we do not know. Shorter than 40 bytes it
            // stays 0xFFFE and is refused.
            if (k->format == 0xFFFE && laenge >= 40)
                k->format = guid_bekannt(b + 24) ? le16(b + 24) : 0;
        } else if (std::memcmp(kopf, "data", 4) == 0) {
            k->data_pos = rumpf;
            k->data_groesse = laenge;
            *hat_data = true;
        }
        pos = rumpf + laenge + (laenge & 1);  // RIFF pads odd chunks to even
    }
    return 0;
}

// What is wrong with the format found, or null when we read it.
static const char *format_fehler(const format_info *k, bool hat_data)
{
    if (!hat_data || k->kanaele == 0 || k->rate == 0)
        return "fmt/data fehlt";
    if (k->format != 1 && k->format != 3)
        return "nur PCM oder IEEE-Float";
    if (k->format == 3 && k->bits != 32)
        return "Float nur mit 32 bit";
    if (k->format == 1 && k->bits != 16 && k->bits != 24 && k->bits != 32)
        return "PCM nur mit 16/24/32 bit";
    return nullptr;
}

// The header checks after the size checks: RIFF/WAVE, the chunk walk, the
// format. 0 and *k filled, or 1 and *fehler set.
static int kopf_lesen(fenster *w, uint64_t groesse, format_info *k, const char **fehler)
{
    const unsigned char *anfang = holen(w, 0, 12);
    if (!anfang) {
        *fehler = "unvollstaendig gelesen";
        return 1;
    }
    if (std::memcmp(anfang, "RIFF", 4) != 0 || std::memcmp(anfang + 8, "WAVE", 4) != 0) {
        *fehler = "kein RIFF/WAVE";
        return 1;
    }
    format_info gefunden = {};
    bool hat_data = false;
    if (chunks_lesen(w, groesse, &gefunden, &hat_data, fehler) != 0)
        return 1;
    if (const char *f = format_fehler(&gefunden, hat_data)) {
        *fehler = f;
        return 1;
    }
    const uint64_t frame_bytes = (uint64_t)(gefunden.bits / 8) * gefunden.kanaele;
    gefunden.frames = gefunden.data_groesse / frame_bytes;  // incomplete frame dropped
    *k = gefunden;
    return 0;
}

static void info_setzen(wav_daten *wav, const format_info &k, float *daten)
{
    wav->daten = daten;
    wav->frames = (uint32_t)k.frames;  // <= data bytes / 2 < 2^30
    wav->kanaele = k.kanaele;
    wav->rate = (double)k.rate;
    wav->ist_float = k.format == 3 ? 1 : 0;
    wav->bits = k.bits;
}

// `werte` samples from the data chunk's bytes at p into floats.
static void umwandeln(const unsigned char *p, uint32_t format, uint32_t bits, uint64_t werte, float *daten)
{
    if (format == 3) {
#if WAV_LITTLE_ENDIAN
        std::memcpy(daten, p, (size_t)werte * 4);  // bit for bit: NaN and Inf stay
#else
        for (uint64_t i = 0; i < werte; ++i, p += 4) {
            uint32_t u = le32(p);
            std::memcpy(&daten[i], &u, 4);
        }
#endif
    } else if (bits == 16) {
        // The sign-extended value times 2^-15: exact in float.
#if WAV_LITTLE_ENDIAN
        for (uint64_t i = 0; i < werte; ++i) {
            int16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            daten[i] = (float)v * 0x1p-15f;
        }
#else
        for (uint64_t i = 0; i < werte; ++i, p += 2) {
            int32_t v = (int32_t)le16(p);
            if (v & 0x8000)
                v -= 0x10000;
            daten[i] = (float)v * 0x1p-15f;
        }
#endif
    } else if (bits == 24) {
        for (uint64_t i = 0; i < werte; ++i, p += 3) {
            int32_t v = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16);
            if (v & 0x800000)
                v -= 0x1000000;
            daten[i] = (float)v * 0x1p-23f;
        }
    } else {
        for (uint64_t i = 0; i < werte; ++i, p += 4) {
            uint32_t u = le32(p);
            int64_t v = u >= 0x80000000u ? (int64_t)u - 0x100000000ll : (int64_t)u;
            // In double, then rounded once: 2147483647 becomes exactly 1.0f.
            daten[i] = (float)((double)v * 0x1p-31);
        }
    }
}

int wav_lesen_speicher(const unsigned char *bytes, size_t groesse, wav_daten *wav, const char **fehler)
{
    leeren(wav);
    if (groesse < 44) {
        *fehler = "zu klein fuer WAV";
        return 1;
    }
    if ((uint64_t)groesse > (uint64_t)GROESSTE_DATEI) {
        *fehler = WAV_FEHLER_ZU_GROSS;
        return 1;
    }
    fenster w = {bytes, 0, groesse, nullptr, nullptr};
    format_info k;
    if (kopf_lesen(&w, groesse, &k, fehler) != 0)
        return 1;

    const uint64_t werte = k.frames * k.kanaele;  // <= data bytes / 2 < 2^30
    // One float even for an empty file, so success always hands out a buffer.
    float *daten = static_cast<float *>(std::malloc(sizeof(float) * (werte ? werte : 1)));
    if (!daten) {
        *fehler = "kein Speicher";
        return 1;
    }
    umwandeln(bytes + k.data_pos, k.format, k.bits, werte, daten);
    info_setzen(wav, k, daten);
    return 0;
}

// 64-bit file positions where long is 32 bits wide, so a file of 2 GiB or
// more is recognised as such instead of failing the size query.
static int ans_ende(FILE *f)
{
#ifdef _WIN32
    return _fseeki64(f, 0, SEEK_END);
#else
    return std::fseek(f, 0, SEEK_END);
#endif
}

static int64_t position(FILE *f)
{
#ifdef _WIN32
    return _ftelli64(f);
#else
    return std::ftell(f);
#endif
}

// Opens the file and checks its size: the steps both readers share.
// Returns the open stream and *groesse, or null with *fehler set.
static FILE *datei_oeffnen(const char *pfad, int ungepuffert, int64_t *groesse, const char **fehler)
{
    errno = 0;
    FILE *f = plattform_lesen_oeffnen(pfad);
    if (!f) {
        // (Some systems refuse to open a directory at all.)
        *fehler = errno == ENOMEM   ? "kein Speicher"
                  : errno == EISDIR ? "ist ein Ordner, keine Datei"
                                    : "Datei nicht lesbar";
        return nullptr;
    }
    // Some systems open a directory for reading; its "size" means nothing.
    if (plattform_ist_ordner(f)) {
        std::fclose(f);
        *fehler = "ist ein Ordner, keine Datei";
        return nullptr;
    }
    // Reads go straight into the caller's buffers, which are large.
    if (ungepuffert)
        std::setvbuf(f, nullptr, _IONBF, 0);
    if (ans_ende(f) != 0) {
        std::fclose(f);
        *fehler = "fseek";
        return nullptr;
    }
    *groesse = position(f);
    if (*groesse < 44) {  // also a failed size query (-1)
        std::fclose(f);
        *fehler = "zu klein fuer WAV";
        return nullptr;
    }
    if (*groesse > GROESSTE_DATEI) {
        std::fclose(f);
        *fehler = WAV_FEHLER_ZU_GROSS;
        return nullptr;
    }
    return f;
}

int wav_lesen(const char *pfad, wav_daten *wav, const char **fehler)
{
    leeren(wav);
    int64_t groesse = 0;
    FILE *f = datei_oeffnen(pfad, 0, &groesse, fehler);
    if (!f)
        return 1;
    std::rewind(f);
    unsigned char *bytes = static_cast<unsigned char *>(std::malloc((size_t)groesse));
    if (!bytes) {
        std::fclose(f);
        *fehler = "kein Speicher";
        return 1;
    }
    const size_t gelesen = std::fread(bytes, 1, (size_t)groesse, f);
    std::fclose(f);
    if (gelesen != (size_t)groesse) {
        std::free(bytes);
        *fehler = "unvollstaendig gelesen";
        return 1;
    }
    const int r = wav_lesen_speicher(bytes, (size_t)groesse, wav, fehler);
    std::free(bytes);
    return r;
}

int wav_quelle_oeffnen(const char *pfad, wav_quelle *q, const char **fehler)
{
    *q = wav_quelle{};
    int64_t groesse = 0;
    FILE *f = datei_oeffnen(pfad, 1, &groesse, fehler);
    if (!f)
        return 1;
    unsigned char *puffer = static_cast<unsigned char *>(std::malloc(LESE_BYTES));
    if (!puffer) {
        std::fclose(f);
        *fehler = "kein Speicher";
        return 1;
    }
    fenster w = {nullptr, 0, 0, f, puffer};
    format_info k;
    int r = kopf_lesen(&w, (uint64_t)groesse, &k, fehler);
    if (r == 0 && gehe_zu(f, k.data_pos) != 0) {
        *fehler = "unvollstaendig gelesen";
        r = 1;
    }
    if (r != 0) {
        std::free(puffer);
        std::fclose(f);
        return 1;
    }
    q->datei = f;
    q->puffer = puffer;
    q->rest = k.frames * k.kanaele;
    info_setzen(&q->info, k, nullptr);
    return 0;
}

int wav_quelle_lesen(wav_quelle *q, float *ziel, uint64_t werte, const char **fehler)
{
    const uint32_t breite = q->info.bits / 8;
    const uint32_t format = q->info.ist_float ? 3 : 1;
    const uint64_t pro_stueck = LESE_BYTES / breite;
    if (werte > q->rest) {  // more than the data chunk holds
        *fehler = "unvollstaendig gelesen";
        return 1;
    }
    while (werte > 0) {
        const uint64_t n = werte < pro_stueck ? werte : pro_stueck;
        if (std::fread(q->puffer, breite, (size_t)n, q->datei) != (size_t)n) {
            *fehler = "unvollstaendig gelesen";
            return 1;
        }
        umwandeln(q->puffer, format, q->info.bits, n, ziel);
        ziel += n;
        werte -= n;
        q->rest -= n;
    }
    return 0;
}

void wav_quelle_schliessen(wav_quelle *q)
{
    if (q->datei)
        std::fclose(q->datei);
    std::free(q->puffer);
    q->datei = nullptr;
    q->puffer = nullptr;
}
