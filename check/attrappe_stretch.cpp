// Stand-in for libdravel_stretch.so, used only by the report tests. It is
// no pitch shifter: it assumes its input is one steady sine, estimates the
// sine's angular step per block from the recurrence x[n-1] + x[n+1] =
// 2 cos(w) x[n], and synthesises a sine of factor x that step. That is
// enough to run the high-quality section of the report quickly and to make
// each of its checks fail on purpose.
//
// Faults, chosen through DRAVEL_ATTRAPPE (comma-separated, read at create):
//   stretch_null=N     the N-th dv_stretch_create returns null (repeatable)
//   latenz_200         reports a latency of exactly 0.2 s
//   kanaele_1          dv_stretch_channels reports 1
//   inf_bleibt         +Inf stays in effect as the factor
//   nan_bleibt         NaN stays in effect as the factor
//   negativ_begrenzt   negative factors are limited to 0.25 like tiny ones
//   verstimmt_cent=X   the output is X cents off (as a double, e.g. 3.0)
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dravel_stretch.h"
#include "attrappe_wahl.h"
#include "mess.h"

namespace {

struct fehlerwahl {
    int stretch_null[8];
    int stretch_null_anzahl;
    int latenz_200, kanaele_1, inf_bleibt, nan_bleibt, negativ_begrenzt;
    double verstimmt_cent;
};

int erzeugt;

fehlerwahl fehler_lesen()
{
    fehlerwahl f = {};
    const char *liste = getenv("DRAVEL_ATTRAPPE");
    if (!liste)
        return f;
    f.stretch_null_anzahl = attrappe_zahlen(liste, "stretch_null", f.stretch_null, 8);
    f.latenz_200 = attrappe_hat(liste, "latenz_200");
    f.kanaele_1 = attrappe_hat(liste, "kanaele_1");
    f.inf_bleibt = attrappe_hat(liste, "inf_bleibt");
    f.nan_bleibt = attrappe_hat(liste, "nan_bleibt");
    f.negativ_begrenzt = attrappe_hat(liste, "negativ_begrenzt");
    if (const char *p = strstr(liste, "verstimmt_cent="))
        f.verstimmt_cent = atof(p + strlen("verstimmt_cent="));
    return f;
}

struct kanal {
    const float *ein;
    int ein_stride;
    float *aus;
    int aus_stride;
    double letzte[2];  // the two input samples before the current block
    double phase;
};

}  // namespace

struct dv_stretch {
    fehlerwahl fehler;
    int kanaele;
    double faktor;
    kanal k[8];
};

extern "C" {

DV_STRETCH_API dv_stretch *dv_stretch_create(double rate, int channels, int block, int config)
{
    const fehlerwahl f = fehler_lesen();
    if (attrappe_aufruf_dabei(f.stretch_null, f.stretch_null_anzahl, ++erzeugt))
        return nullptr;
    if (!(rate > 0.0) || channels < 1 || channels > 8 || block < 1 || config != 0)
        return nullptr;
    dv_stretch *s = (dv_stretch *)calloc(1, sizeof(dv_stretch));
    if (!s)
        return nullptr;
    s->fehler = f;
    s->kanaele = channels;
    s->faktor = 1.0;
    return s;
}

DV_STRETCH_API void dv_stretch_destroy(dv_stretch *s)
{
    free(s);
}

DV_STRETCH_API void dv_stretch_set_factor(dv_stretch *s, double factor)
{
    if (!s)
        return;
    if (std::isinf(factor) && factor > 0)
        s->faktor = s->fehler.inf_bleibt ? factor : 1.0;
    else if (std::isnan(factor))
        s->faktor = s->fehler.nan_bleibt ? factor : 1.0;
    else if (factor <= 0.0)
        s->faktor = s->fehler.negativ_begrenzt ? 0.25 : 1.0;
    else
        s->faktor = factor < 0.25 ? 0.25 : factor > 4.0 ? 4.0 : factor;
}

DV_STRETCH_API double dv_stretch_get_factor(const dv_stretch *s)
{
    return s ? s->faktor : 1.0;
}

DV_STRETCH_API void dv_stretch_reset(dv_stretch *s)
{
    if (!s)
        return;
    for (kanal &k : s->k)
        k = kanal{};
}

DV_STRETCH_API double dv_stretch_latency_seconds(const dv_stretch *s)
{
    if (!s)
        return 0.0;
    return s->fehler.latenz_200 ? 0.2 : 11520.0 / 48000.0;
}

DV_STRETCH_API uint32_t dv_stretch_block_frames(const dv_stretch *s)
{
    return s ? 4096 : 0;
}

DV_STRETCH_API uint32_t dv_stretch_interval_frames(const dv_stretch *s)
{
    return s ? 512 : 0;
}

DV_STRETCH_API int dv_stretch_channels(const dv_stretch *s)
{
    if (!s)
        return 0;
    return s->fehler.kanaele_1 ? 1 : s->kanaele;
}

DV_STRETCH_API void dv_stretch_set_channel(dv_stretch *s, int channel, const float *in, int inStride,
                                           float *out, int outStride)
{
    if (!s || channel < 0 || channel >= s->kanaele)
        return;
    s->k[channel] = kanal{in,
                          inStride,
                          out,
                          outStride,
                          {s->k[channel].letzte[0], s->k[channel].letzte[1]},
                          s->k[channel].phase};
}

DV_STRETCH_API void dv_stretch_process(dv_stretch *s, int frames)
{
    if (!s || frames <= 0)
        return;
    const double verstimmung = std::exp2(s->fehler.verstimmt_cent / 1200.0);
    for (int c = 0; c < s->kanaele; ++c) {
        kanal &k = s->k[c];
        if (!k.ein || !k.aus) {
            k.ein = nullptr;
            k.aus = nullptr;
            continue;
        }
        // Least squares over the block for cos(w), and the block's power.
        double vorvor = k.letzte[0], vor = k.letzte[1];
        double zaehler = 0.0, nenner = 0.0, energie = 0.0;
        for (int n = 0; n < frames; ++n) {
            const double x = k.ein[(size_t)n * k.ein_stride];
            zaehler += vor * (vorvor + x);
            nenner += 2.0 * vor * vor;
            energie += x * x;
            vorvor = vor;
            vor = x;
        }
        k.letzte[0] = vorvor;
        k.letzte[1] = vor;
        double cosinus = nenner > 0.0 ? zaehler / nenner : 1.0;
        cosinus = cosinus > 1.0 ? 1.0 : cosinus < -1.0 ? -1.0 : cosinus;
        const double schritt = std::acos(cosinus) * s->faktor * verstimmung;
        const double amplitude = std::sqrt(2.0 * energie / frames);
        for (int n = 0; n < frames; ++n) {
            k.phase += schritt;
            k.aus[(size_t)n * k.aus_stride] = (float)(amplitude * std::sin(k.phase));
        }
        k.phase = std::fmod(k.phase, ZWEI_PI);
        k.ein = nullptr;
        k.aus = nullptr;
    }
}

DV_STRETCH_API float dv_stretch_peak_reset(dv_stretch *s)
{
    (void)s;
    return 0.0f;
}

}  // extern "C"
