// The two arms of the retune's engine (motor.h).
#include "motor.h"

// Entry 0 serves the delay line and entry 1 the high-quality engine; motor_texte_von relies on
// this order. The latency on the report's block line gets 3 decimals for the delay line and 1 for
// the high-quality engine.
static const motor_texte TEXTE[] = {
    {"Low Latency (Delay-Line)", "Delay-Line    ", 3, "Engine liess sich nicht erzeugen\n"},
    {"High Quality (Signalsmith Stretch)", "Blocklaenge   ", 1, "HQ-Engine liess sich nicht erzeugen\n"},
};

const motor_texte *motor_texte_von(motor_art art)
{
    // Any kind other than MOTOR_HQ falls to the delay-line entry.
    return &TEXTE[art == MOTOR_HQ ? 1 : 0];
}

bool motor_erzeugen(motor *m, const motor_wahl *w)
{
    *m = motor{};
    m->art = w->art;
    m->kanaele = w->kanaele;
    m->delay = w->delay;
    if (w->art == MOTOR_HQ) {
        m->hq = dv_stretch_create(w->rate, (int)w->kanaele, (int)w->block, 0);
        if (!m->hq)
            return false;
        dv_stretch_set_factor(m->hq, w->faktor);
        // Reset comes after the factor, so the engine starts with clear signal state at the factor
        // in effect.
        dv_stretch_reset(m->hq);
    } else {
        // A crossfade of zero or below leaves the engine's default.
        m->engine = w->crossfade > 0.0 ? dv_engine_create_custom(w->rate, w->delay, w->crossfade)
                                       : dv_engine_create(w->rate, w->delay);
        if (!m->engine)
            return false;
        dv_engine_set_factor(m->engine, w->faktor);
        dv_engine_reset(m->engine);
    }
    return true;
}

double motor_latenz(const motor *m)
{
    return m->art == MOTOR_HQ ? dv_stretch_latency_seconds(m->hq) : dv_engine_latency_seconds(m->engine);
}

double motor_faktor(const motor *m)
{
    return m->art == MOTOR_HQ ? dv_stretch_get_factor(m->hq) : dv_engine_get_factor(m->engine);
}

uint64_t motor_block(const motor *m)
{
    // The delay line reports the length asked for, not the one the engine settled on.
    return m->art == MOTOR_HQ ? dv_stretch_block_frames(m->hq) : m->delay;
}

bool motor_am_ort(const motor *m)
{
    // The delay line reads each input sample before it writes its frame's
    // output and so works in the input buffer; the high-quality engine
    // writes into a buffer of its own.
    return m->art != MOTOR_HQ;
}

void motor_verarbeiten(motor *m, const float *ein, float *aus, uint32_t frames)
{
    const uint32_t ch = m->kanaele;
    if (m->art == MOTOR_HQ) {
        // Each channel is handed its first sample and a stride of ch. For example, with 2
        // channels, channel 1 of frame 3 is ein[7].
        for (uint32_t c = 0; c < ch; ++c)
            dv_stretch_set_channel(m->hq, (int)c, ein + c, (int)ch, aus + c, (int)ch);
        // One call processes every channel registered above.
        dv_stretch_process(m->hq, (int)frames);
    } else {
        for (uint32_t c = 0; c < ch; ++c)
            dv_engine_process_channel(m->engine, c, ein + c, ch, aus + c, ch, frames);
    }
}

float motor_spitze(motor *m)
{
    return m->art == MOTOR_HQ ? dv_stretch_peak_reset(m->hq) : dv_engine_peak_reset(m->engine);
}

bool motor_zaehler(const motor *m, uint64_t *frames, uint64_t *aussetzer)
{
    // The high-quality engine keeps no counters, so frames and aussetzer stay untouched.
    if (m->art == MOTOR_HQ)
        return false;
    *frames = dv_engine_frames_processed(m->engine);
    *aussetzer = dv_engine_underruns(m->engine);
    return true;
}

void motor_zerstoeren(motor *m)
{
    // Both destroy calls run whatever the kind, and clearing both handles afterwards leaves a
    // record that holds no engine.
    dv_stretch_destroy(m->hq);
    dv_engine_destroy(m->engine);
    m->hq = nullptr;
    m->engine = nullptr;
}
