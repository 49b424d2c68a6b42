/* A minimal host in plain C: it must compile and link against the installed
 * headers and libraries of dravel, and both engines must answer. */
#include <dravel_dsp.h>
#include <dravel_stretch.h>
#include <stdio.h>

int main(void)
{
    float in[512], out[512];
    /* A square wave of period 64 samples (32 at +0.25, 32 at -0.25), so the 512 frames hold 8
       periods. */
    for (int i = 0; i < 512; ++i)
        in[i] = (i % 64) < 32 ? 0.25f : -0.25f;

    dv_engine *e = dv_engine_create(48000.0, 2048);
    dv_stretch *s = dv_stretch_create(48000.0, 1, 512, 0);
    dv_fifo *f = dv_fifo_create(1024);
    /* If any of the three creations fails, the program exits with status 1. */
    if (!e || !s || !f) {
        printf("create failed\n");
        return 1;
    }

    /* 432/440 is about 0.9818. */
    dv_engine_set_factor(e, 432.0 / 440.0);
    dv_engine_reset(e);
    dv_engine_process_channel(e, 0, in, 1, out, 1, 512);
    /* The 512 output frames fit in the 1024-frame FIFO, which is what the check below expects. */
    dv_fifo_write(f, out, 1, 512);

    dv_stretch_set_factor(s, 432.0 / 440.0);
    dv_stretch_reset(s);
    dv_stretch_set_channel(s, 0, in, 1, out, 1);
    dv_stretch_process(s, 512);

    printf("engine latency %.6f s, hq latency %.6f s, fifo %u, frames %llu\n", dv_engine_latency_seconds(e),
           dv_stretch_latency_seconds(s), dv_fifo_available(f),
           (unsigned long long)dv_engine_frames_processed(e));
    /* Passes only if the FIFO holds exactly 512 frames, the engine counted 512 processed frames,
       and the stretcher reports positive latency. */
    int ok = dv_fifo_available(f) == 512 && dv_engine_frames_processed(e) == 512 &&
             dv_stretch_latency_seconds(s) > 0.0;
    dv_fifo_destroy(f);
    dv_stretch_destroy(s);
    dv_engine_destroy(e);
    return ok ? 0 : 1;
}
