// The delay-line pitch shifter of dravel_dsp.
//
// Per channel a ring of past input; two read taps, half a delay length
// apart, sweep through it at the pitch factor and a raised-cosine table
// crossfades them so that each tap jumps while its weight is 0.
//
// The arithmetic below is deliberately literal: which values are doubles and
// which floats, the order of every multiply and add (the build forbids fused
// multiply-add), floor toward minus infinity and 32-bit wrapping indices are
// all part of the result, and a golden test pins the output bits. Change
// none of it without re-running that test.

#include "dravel_dsp.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>  // memset
#include <new>

namespace {

constexpr uint32_t kChannels = 8;
constexpr uint32_t kMinDelay = 64;
constexpr uint32_t kMaxDelay = 65536;
// 4096 steps across the tap cycle, plus one entry so that interpolating
// between entries k and k + 1 never leaves the table.
constexpr uint32_t kTableSteps = 4096;
constexpr double kDefaultRate = 48000.0;
constexpr double kPi = 3.141592653589793;

}  // namespace

struct dv_channel {
  float *ring;          // ringSize floats, owned by the engine
  uint32_t ringSize;    // power of two, at least 2 * delayFrames
  uint32_t ringMask;    // ringSize - 1
  uint32_t writePos;    // samples written since reset, wraps at 2^32
  double phase;         // delay of tap 1 in samples, in [0, delayFrames)
  double smoothedFactor;
};

struct dv_engine {
  dv_channel channels[kChannels];
  float crossfadeTable[kTableSteps + 1];
  uint32_t delayFrames;
  double sampleRate;
  double smoothingCoeff;
  // Written by a control thread, read by the audio thread once per block:
  // whole aligned words, no read-modify-write.
  std::atomic<double> factor;
  std::atomic<int32_t> bypass;
  // Monitoring.
  std::atomic<uint64_t> underruns;
  std::atomic<uint64_t> framesProcessed;
  // Bit pattern of a non-negative float. Such floats order like their bit
  // patterns as unsigned integers, so an integer compare-and-swap keeps the
  // maximum.
  std::atomic<uint32_t> peakBits;
};

// A lock would break the real-time promise of the audio path.
static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

static uint64_t double_bits(double v) { return std::bit_cast<uint64_t>(v); }
static uint32_t float_bits(float v) { return std::bit_cast<uint32_t>(v); }
static float bits_float(uint32_t bits) { return std::bit_cast<float>(bits); }

// An exponent of all ones is NaN or an infinity. Tested on the bits so that
// no compiler setting can fold it away.
static bool is_nan_or_inf(double v) {
  return (double_bits(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

static bool is_nan(double v) {
  return (double_bits(v) & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
}

// Zero, negative, NaN and both infinities are taken as 48000 Hz. +Inf would
// otherwise leave a smoothing coefficient of 0 (a new factor would never be
// approached) and a latency of 0.
static double valid_rate(double rate) {
  if (!(rate > 0.0) || is_nan_or_inf(rate)) return kDefaultRate;
  return rate;
}

// One-pole smoother with a 40 ms time constant. The divisor is formed first
// so that the coefficient is the same on every platform.
static double smoothing_coeff(double sampleRate) {
  double samples = 0.04 * sampleRate;
  return 1.0 - std::exp(-1.0 / samples);
}

// Weight of tap 1 over the tap cycle: 0 around x = 0 and x = 1, where tap 1
// jumps, a raised-cosine rise centred on 0.25, 1 in the middle, a fall
// centred on 0.75. Tap 2 gets 1 - weight.
static void fill_crossfade_table(float *table, double crossfade) {
  // NaN would make every comparison below false and leave a table of zeros,
  // that is no crossfade at all; it gets the default width instead.
  double w = is_nan(crossfade) ? 0.5 : crossfade;
  if (w < 0.05) w = 0.05;
  if (w > 0.5) w = 0.5;
  const double a = 0.25 - 0.5 * w;
  const double b = 0.75 - 0.5 * w;
  for (uint32_t i = 0; i <= kTableSteps; ++i) {
    const double x = static_cast<double>(i) * (1.0 / 4096.0);  // exact
    double entry;
    if (x < a) {
      entry = 0.0;
    } else if (x < a + w) {
      entry = (1.0 - std::cos(((x - a) / w) * kPi)) * 0.5;
    } else if (x < b) {
      entry = 1.0;
    } else if (x < b + w) {
      entry = (std::cos(((x - b) / w) * kPi) + 1.0) * 0.5;
    } else {
      entry = 0.0;
    }
    table[i] = static_cast<float>(entry);
  }
}

// Frees every ring that exists and clears its slot; slots without a ring
// are skipped, so this also unwinds a half-finished creation.
static void release_rings(dv_engine *engine) {
  for (uint32_t c = 0; c < kChannels; ++c) {
    dv_channel &ch = engine->channels[c];
    if (ch.ring) std::free(ch.ring);
    ch.ring = nullptr;
    ch.ringSize = 0;
    ch.ringMask = 0;
  }
}

static void release_record(dv_engine *engine) {
  engine->~dv_engine();
  std::free(engine);
}

extern "C" {

DV_DSP_API dv_engine *dv_engine_create(double rate, uint32_t delayFrames) {
  return dv_engine_create_custom(rate, delayFrames, 0.5);
}

DV_DSP_API dv_engine *dv_engine_create_custom(double rate, uint32_t delayFrames,
                                              double crossfade) {
  if (delayFrames > kMaxDelay) delayFrames = kMaxDelay;
  if (delayFrames < kMinDelay) delayFrames = kMinDelay;

  void *memory = std::calloc(1, sizeof(dv_engine));
  if (!memory) return nullptr;
  // Value-initialisation starts the atomics' lifetimes; the block is zero
  // already, so nothing else changes.
  dv_engine *engine = new (memory) dv_engine{};

  engine->delayFrames = delayFrames;
  engine->sampleRate = valid_rate(rate);
  engine->smoothingCoeff = smoothing_coeff(engine->sampleRate);
  engine->factor.store(1.0, std::memory_order_relaxed);
  engine->bypass.store(0, std::memory_order_relaxed);
  engine->underruns.store(0, std::memory_order_relaxed);
  engine->framesProcessed.store(0, std::memory_order_relaxed);
  engine->peakBits.store(0, std::memory_order_relaxed);
  fill_crossfade_table(engine->crossfadeTable, crossfade);

  // Twice the delay keeps every tap (at most delayFrames + 2 behind the
  // newest sample) clear of the sample being written.
  uint32_t ringSize = 1;
  while (ringSize < 2 * delayFrames) ringSize *= 2;

  for (uint32_t c = 0; c < kChannels; ++c) {
    float *ring = static_cast<float *>(std::calloc(ringSize, sizeof(float)));
    if (!ring) {
      release_rings(engine);
      release_record(engine);
      return nullptr;
    }
    dv_channel &ch = engine->channels[c];
    ch.ring = ring;
    ch.ringSize = ringSize;
    ch.ringMask = ringSize - 1;
    ch.writePos = 0;
    ch.phase = 0.0;
    ch.smoothedFactor = 1.0;
  }
  return engine;
}

DV_DSP_API void dv_engine_destroy(dv_engine *engine) {
  if (!engine) return;
  release_rings(engine);
  release_record(engine);
}

DV_DSP_API void dv_engine_reset(dv_engine *engine) {
  if (!engine) return;
  // The stored factor, also in bypass: a factor set before the reset then
  // starts at once, without a glide.
  const double factor = engine->factor.load(std::memory_order_relaxed);
  for (uint32_t c = 0; c < kChannels; ++c) {
    dv_channel &ch = engine->channels[c];
    if (ch.ring) std::memset(ch.ring, 0, ch.ringSize * sizeof(float));
    ch.writePos = 0;
    ch.phase = 0.0;
    ch.smoothedFactor = factor;
  }
  engine->peakBits.store(0, std::memory_order_relaxed);
}

DV_DSP_API void dv_engine_prepare(dv_engine *engine, double rate) {
  if (!engine) return;
  engine->sampleRate = valid_rate(rate);
  engine->smoothingCoeff = smoothing_coeff(engine->sampleRate);
  dv_engine_reset(engine);
}

DV_DSP_API void dv_engine_set_factor(dv_engine *engine, double factor) {
  if (!engine) return;
  double stored;
  const uint64_t bits = double_bits(factor);
  const bool negative = (bits >> 63) != 0;
  const bool zero = (bits & 0x7FFFFFFFFFFFFFFFull) == 0;
  if (negative || zero || is_nan_or_inf(factor)) {
    stored = 1.0;  // no meaningful pitch: leave the pitch alone
  } else if (factor < 0.25) {
    stored = 0.25;  // subnormals land here too
  } else if (factor > 4.0) {
    stored = 4.0;
  } else {
    stored = factor;  // bit for bit
  }
  engine->factor.store(stored, std::memory_order_relaxed);
}

DV_DSP_API double dv_engine_get_factor(const dv_engine *engine) {
  if (!engine) return 1.0;
  return engine->factor.load(std::memory_order_relaxed);
}

DV_DSP_API void dv_engine_set_bypass(dv_engine *engine, int32_t on) {
  if (!engine) return;
  engine->bypass.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
}

DV_DSP_API int32_t dv_engine_get_bypass(const dv_engine *engine) {
  if (!engine) return 1;
  return engine->bypass.load(std::memory_order_relaxed);
}

DV_DSP_API void dv_engine_process_channel(dv_engine *engine, uint32_t channel,
                                          const float *in, uint32_t inStride,
                                          float *out, uint32_t outStride,
                                          uint32_t frames) {
  if (!engine || channel >= kChannels || !in || !out) return;
  dv_channel &ch = engine->channels[channel];
  if (!ch.ring) return;

  // Everything another thread may change is read once here; a new factor or
  // bypass lands at the next block.
  const double L = static_cast<double>(engine->delayFrames);
  const double invL = 1.0 / L;
  const double halfL = 0.5 * L;
  const double alpha = engine->smoothingCoeff;
  const double target = engine->bypass.load(std::memory_order_relaxed) != 0
                            ? 1.0
                            : engine->factor.load(std::memory_order_relaxed);
  const float *T = engine->crossfadeTable;
  float *ring = ch.ring;
  const uint32_t mask = ch.ringMask;
  uint32_t w = ch.writePos;
  double phi = ch.phase;
  double s = ch.smoothedFactor;
  float peak = 0.0f;

  for (uint32_t k = 0; k < frames; ++k) {
    // The input is read before the output of the same frame is written, so
    // out may be in.
    ring[w & mask] = in[static_cast<size_t>(k) * inStride];

    double phi2 = phi + halfL;
    if (phi2 >= L) phi2 = phi2 - L;

    s = s + (target - s) * alpha;

    // Tap positions go negative right after a reset and after writePos
    // wraps, hence floor and not truncation; the 32-bit index arithmetic
    // wraps them to the end of the ring.
    const double wd = static_cast<double>(w);
    const double q1 = (wd - phi) - 1.0;
    const double fl1 = std::floor(q1);
    const uint32_t j1 = static_cast<uint32_t>(static_cast<int64_t>(fl1));
    const float f1 = static_cast<float>(q1 - fl1);
    const float a1 = ring[j1 & mask];
    const float b1 = ring[(j1 + 1u) & mask];
    const float y1 = (b1 - a1) * f1 + a1;

    const double q2 = (wd - phi2) - 1.0;
    const double fl2 = std::floor(q2);
    const uint32_t j2 = static_cast<uint32_t>(static_cast<int64_t>(fl2));
    const float f2 = static_cast<float>(q2 - fl2);
    const float a2 = ring[j2 & mask];
    const float b2 = ring[(j2 + 1u) & mask];
    const float y2 = (b2 - a2) * f2 + a2;

    // (1 / L) * phi may round up to 1 when phi is just below L; the last
    // entry covers that.
    const double D = (invL * phi) * 4096.0;
    const int64_t i = static_cast<int64_t>(D);
    float E;
    if (static_cast<uint32_t>(i) > kTableSteps - 1) {
      E = T[kTableSteps];
    } else {
      E = (T[i + 1] - T[i]) * static_cast<float>(D - static_cast<double>(i)) + T[i];
    }

    const float y = (1.0f - E) * y2 + E * y1;
    out[static_cast<size_t>(k) * outStride] = y;

    // |1 - s| <= 3 and L >= 64, so one correction keeps phi in range.
    phi = phi + (1.0 - s);
    if (phi >= L) {
      phi = phi - L;
    } else if (phi < 0.0) {
      phi = phi + L;
    }

    w = w + 1u;
    const float magnitude = std::fabs(y);
    if (magnitude > peak) peak = magnitude;  // NaN never raises it
  }

  ch.writePos = w;
  ch.phase = phi;
  ch.smoothedFactor = s;

  // Frames are counted on channel 0 only: once per block, not per channel.
  if (channel == 0) engine->framesProcessed.fetch_add(frames, std::memory_order_relaxed);

  // Merge the block's peak once. A failed swap reloads the current pattern
  // (0 after a concurrent peak_reset) and compares again, so no peak is lost.
  const uint32_t peakPattern = float_bits(peak);
  uint32_t current = engine->peakBits.load(std::memory_order_relaxed);
  while (current < peakPattern &&
         !engine->peakBits.compare_exchange_weak(current, peakPattern,
                                                 std::memory_order_relaxed,
                                                 std::memory_order_relaxed)) {
  }
}

DV_DSP_API void dv_engine_note_underrun(dv_engine *engine) {
  if (!engine) return;
  engine->underruns.fetch_add(1, std::memory_order_relaxed);
}

DV_DSP_API uint64_t dv_engine_underruns(const dv_engine *engine) {
  if (!engine) return 0;
  return engine->underruns.load(std::memory_order_relaxed);
}

DV_DSP_API uint64_t dv_engine_frames_processed(const dv_engine *engine) {
  if (!engine) return 0;
  return engine->framesProcessed.load(std::memory_order_relaxed);
}

DV_DSP_API float dv_engine_peak_reset(dv_engine *engine) {
  if (!engine) return 0.0f;
  return bits_float(engine->peakBits.exchange(0, std::memory_order_relaxed));
}

DV_DSP_API double dv_engine_latency_seconds(const dv_engine *engine) {
  if (!engine) return 0.0;
  if (!(engine->sampleRate > 0.0)) return 0.0;  // creation never leaves it so
  return (static_cast<double>(engine->delayFrames) * 0.5) / engine->sampleRate;
}

}  // extern "C"
