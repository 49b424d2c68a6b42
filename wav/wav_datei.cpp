// WAV reader and writer of dravel-wav. The reader takes the whole file into
// memory and walks its chunks with every size checked against the bytes
// really there; the writer encodes into a buffer and hands stdio large
// pieces, producing exactly the bytes of one little-endian write per header
// field and per sample.
#include "wav_datei.h"
#include "wav_datei_intern.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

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
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
           (uint32_t)p[3] << 24;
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

// ---------------------------------------------------------------------------
// Reading

int wav_lesen_speicher(const unsigned char *bytes, size_t groesse,
                       wav_daten *wav, const char **fehler)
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
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        *fehler = "kein RIFF/WAVE";
        return 1;
    }

    // The chunk walk. Offsets are 64-bit so offset + 8 + size can never wrap;
    // the RIFF size field is ignored in favour of the real byte count.
    uint32_t format = 0, kanaele = 0, rate = 0, bits = 0;
    uint64_t data_pos = 0, data_groesse = 0;
    bool hat_data = false;
    const uint64_t ende = groesse;
    uint64_t pos = 12;
    while (pos + 8 <= ende) {
        const unsigned char *kopf = bytes + pos;
        uint64_t laenge = le32(kopf + 4);
        const uint64_t rumpf = pos + 8;
        if (laenge > ende - rumpf) // a chunk that claims more than is left is cut
            laenge = ende - rumpf;
        const unsigned char *b = bytes + rumpf;
        if (std::memcmp(kopf, "fmt ", 4) == 0 && laenge >= 16) {
            format = le16(b);
            kanaele = le16(b + 2);
            rate = le32(b + 4);
            bits = le16(b + 14);
            // Extensible format: the sub-format GUID starts with the plain
            // format code. Shorter than 40 bytes it stays 0xFFFE and is refused.
            if (format == 0xFFFE && laenge >= 40)
                format = le16(b + 24);
        } else if (std::memcmp(kopf, "data", 4) == 0) {
            data_pos = rumpf;
            data_groesse = laenge;
            hat_data = true;
        }
        pos = rumpf + laenge + (laenge & 1); // RIFF pads odd chunks to even
    }

    if (!hat_data || kanaele == 0 || rate == 0) {
        *fehler = "fmt/data fehlt";
        return 1;
    }
    if (format != 1 && format != 3) {
        *fehler = "nur PCM oder IEEE-Float";
        return 1;
    }
    if (format == 3 && bits != 32) {
        *fehler = "Float nur mit 32 bit";
        return 1;
    }
    if (format == 1 && bits != 16 && bits != 24 && bits != 32) {
        *fehler = "PCM nur mit 16/24/32 bit";
        return 1;
    }

    const uint32_t bps = bits / 8;
    const uint64_t frame_bytes = (uint64_t)bps * kanaele;
    const uint64_t frames = data_groesse / frame_bytes; // incomplete frame dropped
    const uint64_t werte = frames * kanaele;            // <= data bytes / 2 < 2^30
    // One float even for an empty file, so success always hands out a buffer.
    float *daten = static_cast<float *>(std::malloc(sizeof(float) * (werte ? werte : 1)));
    if (!daten) {
        *fehler = "kein Speicher";
        return 1;
    }

    const unsigned char *p = bytes + data_pos;
    if (format == 3) {
        for (uint64_t i = 0; i < werte; ++i, p += 4) {
            uint32_t u = le32(p);
            std::memcpy(&daten[i], &u, 4); // bit for bit: NaN and Inf stay
        }
    } else if (bits == 16) {
        for (uint64_t i = 0; i < werte; ++i, p += 2) {
            int32_t v = (int32_t)le16(p);
            if (v & 0x8000)
                v -= 0x10000;
            daten[i] = (float)v * 0x1p-15f;
        }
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

    wav->daten = daten;
    wav->frames = (uint32_t)frames;
    wav->kanaele = kanaele;
    wav->rate = (double)rate;
    wav->ist_float = format == 3 ? 1 : 0;
    wav->bits = bits;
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

int wav_lesen(const char *pfad, wav_daten *wav, const char **fehler)
{
    leeren(wav);
    FILE *f = std::fopen(pfad, "rb");
    if (!f) {
        *fehler = "Datei nicht lesbar";
        return 1;
    }
    if (ans_ende(f) != 0) {
        std::fclose(f);
        *fehler = "fseek";
        return 1;
    }
    const int64_t groesse = position(f);
    if (groesse < 44) { // also a failed size query (-1)
        std::fclose(f);
        *fehler = "zu klein fuer WAV";
        return 1;
    }
    if (groesse > GROESSTE_DATEI) {
        std::fclose(f);
        *fehler = WAV_FEHLER_ZU_GROSS;
        return 1;
    }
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

// ---------------------------------------------------------------------------
// Writing

size_t wav_put16(FILE *f, int v)
{
    const unsigned u = (unsigned)v;
    const unsigned char b[2] = {(unsigned char)(u & 0xFF), (unsigned char)(u >> 8 & 0xFF)};
    return std::fwrite(b, 1, 2, f);
}

size_t wav_put32(FILE *f, int v)
{
    const unsigned u = (unsigned)v;
    const unsigned char b[4] = {(unsigned char)(u & 0xFF), (unsigned char)(u >> 8 & 0xFF),
                                (unsigned char)(u >> 16 & 0xFF), (unsigned char)(u >> 24 & 0xFF)};
    return std::fwrite(b, 1, 4, f);
}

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

// Samples are encoded into this many bytes before each write.
static const size_t PUFFER_BYTES = 1 << 16;

// The whole file into an open stream: header, samples, then the flush.
// Closes the stream; 1 when any write, the flush or the close failed.
static int strom_schreiben(FILE *f, const float *daten, uint32_t frames, uint32_t kanaele,
                           uint32_t rate_int, int als_float)
{
    const uint32_t format = als_float ? 3 : 1;
    const uint32_t bits = als_float ? 32 : 16;
    const uint32_t block = bits * kanaele / 8;     // checked to fit 16 bits
    const uint32_t data_groesse = frames * block; // checked to fit with the header

    unsigned char kopf[44];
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
    std::fwrite(kopf, 1, sizeof kopf, f);

    unsigned char *puffer = static_cast<unsigned char *>(std::malloc(PUFFER_BYTES));
    if (!puffer) {
        std::fclose(f);
        return 1;
    }
    const uint64_t werte = (uint64_t)frames * kanaele;
    const size_t breite = als_float ? 4 : 2;
    const size_t pro_stueck = PUFFER_BYTES / breite;
    for (uint64_t i = 0; i < werte;) {
        const size_t n = werte - i < pro_stueck ? (size_t)(werte - i) : pro_stueck;
        unsigned char *q = puffer;
        if (als_float) {
            for (size_t k = 0; k < n; ++k) {
                uint32_t u;
                std::memcpy(&u, &daten[i + k], 4);
                q = setze32(q, u);
            }
        } else {
            for (size_t k = 0; k < n; ++k)
                q = setze16(q, (uint16_t)als_pcm16(daten[i + k]));
        }
        std::fwrite(puffer, 1, n * breite, f);
        i += n;
    }
    std::free(puffer);

    // stdio may hold the last bytes until the flush or close: a full disk
    // shows there, not in the error indicator of the last write.
    int fehler = std::fflush(f) != 0;
    fehler |= std::ferror(f) != 0;
    fehler |= std::fclose(f) != 0;
    return fehler;
}

// The file a write to `p` really lands in: for a symbolic link, the file at
// the end of its chain (also when that file does not exist yet), so the
// replacement goes there and the link stays a link.
static fs::path endziel(const fs::path &p)
{
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec)))
        return p;
    fs::path z = fs::canonical(p, ec);
    if (!ec)
        return z;
    // A dangling link: followed by hand, as far as the links go.
    z = p;
    for (int i = 0; i < 40 && fs::is_symlink(fs::symlink_status(z, ec)); ++i) {
        const fs::path weiter = fs::read_symlink(z, ec);
        if (ec)
            break;
        z = weiter.is_absolute() ? weiter : z.parent_path() / weiter;
    }
    return z;
}

// A new file beside `ziel`, created exclusively under a name no other file
// has, so parallel runs never share one. Null when the folder refuses it.
static FILE *neue_temp_datei(const fs::path &ziel, fs::path *temp)
{
    for (unsigned n = 0; n < 10000; ++n) {
        std::string name(".");
        name += ziel.filename().string();
        name += '.';
        name += std::to_string(n);
        name += ".tmp";
        *temp = ziel.parent_path() / name;
        errno = 0;
        FILE *f = std::fopen(temp->string().c_str(), "wbx");
        if (f)
            return f;
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

int wav_schreiben(const char *pfad, const float *daten, uint32_t frames,
                  uint32_t kanaele, double rate, int als_float)
{
    const uint32_t bits = als_float ? 32 : 16;
    const uint64_t block = (uint64_t)bits * kanaele / 8;
    const uint64_t data_groesse = (uint64_t)frames * block;
    // Refuse what the header's fields cannot describe instead of writing a
    // file whose sizes wrapped around: a block alignment beyond 16 bits, a
    // RIFF size beyond 32 bits, a rate that is no unsigned 32-bit number.
    if (block > 0xFFFF || data_groesse + 36 > 0xFFFFFFFFu || !(rate >= 0.0) ||
        !(rate < 4294967296.0))
        return 1;
    const uint32_t rate_int = (uint32_t)rate; // truncated toward zero

    // A device, a pipe or the standard output is written straight through:
    // there is nothing to replace, and a rename could not reach it.
    std::error_code ec;
    const fs::path angegeben(pfad);
    const fs::file_status st = fs::status(angegeben, ec);
    const bool gibt_es = !ec && fs::exists(st);
    if ((gibt_es && !fs::is_regular_file(st)) ||
        (ec && st.type() != fs::file_type::not_found)) {
        FILE *f = std::fopen(pfad, "wb");
        if (!f)
            return 1;
        return strom_schreiben(f, daten, frames, kanaele, rate_int, als_float);
    }

    // A file is written under a temporary name beside its target and takes
    // the target's place only once it is complete, so a failed write leaves
    // an existing file as it was, also when the input is the output.
    const fs::path ziel = endziel(angegeben);
    if (gibt_es) {
        // A file we may not write to is not replaced behind its back.
        FILE *probe = std::fopen(ziel.string().c_str(), "r+b");
        if (!probe)
            return 1;
        std::fclose(probe);
    }
    fs::path temp;
    FILE *f = neue_temp_datei(ziel, &temp);
    if (!f)
        return 1;
    int fehler = strom_schreiben(f, daten, frames, kanaele, rate_int, als_float);
    if (!fehler && gibt_es) {
        // The replacement keeps the old file's permissions; failing to copy
        // them leaves the new file with the usual ones, still written.
        const fs::file_status alt = fs::status(ziel, ec);
        if (!ec)
            fs::permissions(temp, alt.permissions(), ec);
    }
    if (!fehler) {
        fs::rename(temp, ziel, ec);
        fehler = ec ? 1 : 0;
    }
    if (fehler)
        fs::remove(temp, ec);
    return fehler;
}
