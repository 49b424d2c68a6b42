// The analysis FIFO's record, shared by dv_fifo.cpp and the test that
// places the indices just below their wrap. Not installed.
#ifndef DRAVEL_DV_FIFO_INTERNAL_H
#define DRAVEL_DV_FIFO_INTERNAL_H

#include "dravel_dsp.h"

#include <atomic>
#include <cstdint>

struct dv_fifo {
    float *buffer;  // capacity slots; only ever touched as whole atomic words
    uint32_t capacity;
    uint32_t mask;
    // Producer side: samples written so far, published (release) after the
    // samples themselves.
    std::atomic<uint32_t> writeIndex;
    // Producer side: the end of the range the producer is about to overwrite,
    // announced before its first slot store. Between the two stores the slots
    // of samples writeIndex - capacity .. writeClaim - capacity - 1 are being
    // replaced; a read checks its copy against this, not against writeIndex,
    // which still vouches for those slots until the write is done.
    std::atomic<uint32_t> writeClaim;
    // Keeps the consumer's index off the producer's cache line: both are
    // stored once per call from different cores.
    char padProducer[64];
    std::atomic<uint32_t> readIndex;  // consumer side
    std::atomic<uint64_t> overflows;  // added to by both sides
};

#endif
