// Stand-in for libdravel_dsp.so, used only by the report tests: the real
// library's sources compiled together with this file, where a few exported
// functions are wrapped so that a test can make them fail or misbehave. The
// build renames the real functions to echt_<name>; this file defines the
// exported names on top of them.
//
// Faults are chosen by the test through DRAVEL_ATTRAPPE, a comma-separated
// list (read once, at the first wrapped call):
//   engine_null=N        the N-th dv_engine_create returns null (repeatable)
//   fifo_null            dv_fifo_create returns null
//   switch_null          dv_switch_create returns null
//   faktor_float         dv_engine_get_factor rounds through float
//   frames_je_kanal      dv_engine_frames_processed counts every channel call
//   pegel_halb           dv_engine_process_channel halves its output
//   schreiber_zaehlt     dv_fifo_overflows also counts what the writer overran
//   kein_wechsel         dv_switch_begin_block never reports or makes a change
//   latenz_falsch        dv_engine_latency_seconds is one frame too long
//   spitze_bleibt        dv_engine_peak_reset does not clear the peak
//   fifo_kippt           dv_fifo_read changes the sign of the last sample it copies
//   keine_blende         dv_switch_apply_fade leaves the samples alone
#include <cstdlib>
#include <cstring>

#include "dravel_dsp.h"
#include "attrappe_wahl.h"

#undef dv_engine_create
#undef dv_engine_get_factor
#undef dv_engine_process_channel
#undef dv_engine_frames_processed
#undef dv_fifo_create
#undef dv_fifo_write
#undef dv_fifo_read
#undef dv_fifo_overflows
#undef dv_switch_create
#undef dv_switch_begin_block
#undef dv_engine_latency_seconds
#undef dv_engine_peak_reset
#undef dv_switch_apply_fade

namespace {

struct fehlerwahl {
    int gelesen;
    int engine_null[8];
    int engine_null_anzahl;
    int fifo_null, switch_null, faktor_float, frames_je_kanal, pegel_halb, schreiber_zaehlt, kein_wechsel,
        latenz_falsch, spitze_bleibt, fifo_kippt, keine_blende;
};

fehlerwahl wahl;
int engine_aufrufe;
float letzte_spitze;
unsigned long long fifo_geschrieben, fifo_gelesen, fifo_schreiber_verlust;

const fehlerwahl &fehler()
{
    if (wahl.gelesen)
        return wahl;
    wahl.gelesen = 1;
    const char *liste = getenv("DRAVEL_ATTRAPPE");
    if (!liste)
        return wahl;
    wahl.engine_null_anzahl = attrappe_zahlen(liste, "engine_null", wahl.engine_null, 8);
    wahl.fifo_null = attrappe_hat(liste, "fifo_null");
    wahl.switch_null = attrappe_hat(liste, "switch_null");
    wahl.faktor_float = attrappe_hat(liste, "faktor_float");
    wahl.frames_je_kanal = attrappe_hat(liste, "frames_je_kanal");
    wahl.pegel_halb = attrappe_hat(liste, "pegel_halb");
    wahl.schreiber_zaehlt = attrappe_hat(liste, "schreiber_zaehlt");
    wahl.kein_wechsel = attrappe_hat(liste, "kein_wechsel");
    wahl.latenz_falsch = attrappe_hat(liste, "latenz_falsch");
    wahl.spitze_bleibt = attrappe_hat(liste, "spitze_bleibt");
    wahl.fifo_kippt = attrappe_hat(liste, "fifo_kippt");
    wahl.keine_blende = attrappe_hat(liste, "keine_blende");
    return wahl;
}

}  // namespace

extern "C" {

DV_DSP_API dv_engine *dv_engine_create(double rate, uint32_t delayFrames)
{
    const fehlerwahl &f = fehler();
    if (attrappe_aufruf_dabei(f.engine_null, f.engine_null_anzahl, ++engine_aufrufe))
        return nullptr;
    return echt_dv_engine_create(rate, delayFrames);
}

DV_DSP_API double dv_engine_get_factor(const dv_engine *engine)
{
    const double faktor = echt_dv_engine_get_factor(engine);
    return fehler().faktor_float ? (double)(float)faktor : faktor;
}

DV_DSP_API void dv_engine_process_channel(dv_engine *engine, uint32_t channel, const float *in,
                                          uint32_t inStride, float *out, uint32_t outStride, uint32_t frames)
{
    echt_dv_engine_process_channel(engine, channel, in, inStride, out, outStride, frames);
    if (fehler().pegel_halb && out)
        for (uint32_t k = 0; k < frames; ++k)
            out[(size_t)k * outStride] *= 0.5f;
}

DV_DSP_API double dv_engine_latency_seconds(const dv_engine *engine)
{
    const double sekunden = echt_dv_engine_latency_seconds(engine);
    return fehler().latenz_falsch ? sekunden + 1.0 / 48000.0 : sekunden;
}

DV_DSP_API float dv_engine_peak_reset(dv_engine *engine)
{
    const float spitze = echt_dv_engine_peak_reset(engine);
    if (!fehler().spitze_bleibt)
        return spitze;
    if (spitze > letzte_spitze)
        letzte_spitze = spitze;
    return letzte_spitze;
}

DV_DSP_API uint64_t dv_engine_frames_processed(const dv_engine *engine)
{
    const uint64_t frames = echt_dv_engine_frames_processed(engine);
    return fehler().frames_je_kanal ? 2 * frames : frames;
}

DV_DSP_API dv_fifo *dv_fifo_create(uint32_t minFrames)
{
    if (fehler().fifo_null)
        return nullptr;
    fifo_geschrieben = fifo_gelesen = fifo_schreiber_verlust = 0;
    return echt_dv_fifo_create(minFrames);
}

DV_DSP_API void dv_fifo_write(dv_fifo *fifo, const float *src, uint32_t stride, uint32_t frames)
{
    echt_dv_fifo_write(fifo, src, stride, frames);
    // What a writer that watched the reader would count: every frame beyond
    // the 1024 places that are still unread.
    fifo_geschrieben += frames;
    const unsigned long long offen = fifo_geschrieben - fifo_gelesen;
    if (offen > 1024) {
        fifo_schreiber_verlust += offen - 1024;
        fifo_gelesen += offen - 1024;
    }
}

DV_DSP_API uint32_t dv_fifo_read(dv_fifo *fifo, float *dst, uint32_t maxFrames)
{
    const uint32_t n = echt_dv_fifo_read(fifo, dst, maxFrames);
    fifo_gelesen += n;
    if (fehler().fifo_kippt && n > 0)
        dst[n - 1] = -dst[n - 1];
    return n;
}

DV_DSP_API uint64_t dv_fifo_overflows(const dv_fifo *fifo)
{
    const uint64_t echt = echt_dv_fifo_overflows(fifo);
    return fehler().schreiber_zaehlt ? echt + fifo_schreiber_verlust : echt;
}

DV_DSP_API dv_switch *dv_switch_create(double rate)
{
    return fehler().switch_null ? nullptr : echt_dv_switch_create(rate);
}

DV_DSP_API int32_t dv_switch_begin_block(dv_switch *sw, uint32_t frames, int32_t *changed)
{
    if (!fehler().kein_wechsel)
        return echt_dv_switch_begin_block(sw, frames, changed);
    // Keep the real one counting frames and fading, but hide the change.
    echt_dv_switch_begin_block(sw, frames, changed);
    if (changed)
        *changed = 0;
    return 0;
}

DV_DSP_API void dv_switch_apply_fade(dv_switch *sw, float *samples, uint32_t stride, uint32_t frames,
                                     int32_t store)
{
    if (!fehler().keine_blende)
        echt_dv_switch_apply_fade(sw, samples, stride, frames, store);
}

}  // extern "C"
