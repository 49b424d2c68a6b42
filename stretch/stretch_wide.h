// Loops over consecutive elements get an AVX2 version beside the plain one,
// chosen once when the library loads. With GCC on Linux that is an ifunc
// (target_clones). Windows has no ifunc: there the function's body is
// inlined into an AVX2 copy and a plain copy, and a flag set at load time
// picks one at each call. Either way the AVX2 code is the same code. Not
// under ThreadSanitizer, whose runtime is not up when a resolver runs.
//   STRETCH_WIDE_FN static void STRETCH_WIDE_NAME(f)(params) { ... }
//   STRETCH_WIDE_PICK(f)
// A template is picked through the plain function that calls it, marked
// STRETCH_WIDE_INLINE along with everything between (on Windows they are
// then inlined into that function's two copies).
#pragma once

// Where the compiler's own vectors will not do, a loop written with AVX2
// intrinsics goes in a function marked STRETCH_AVX2, called only when
// stretch_avx2 (set when the library loads) is true. Defined where the
// copies below are made; on Windows the same flag picks the copy.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__) &&      \
    (defined(__linux__) || defined(_WIN32))
#define STRETCH_AVX2 __attribute__((target("avx2")))
static const bool stretch_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__) &&      \
    defined(__linux__)
#define STRETCH_WIDE_FN __attribute__((target_clones("avx2", "default")))
#define STRETCH_WIDE_NAME(f) f
#define STRETCH_WIDE_PICK(f)
#define STRETCH_WIDE_INLINE
#elif defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__) &&    \
    defined(_WIN32)
#define STRETCH_WIDE_FN __attribute__((always_inline)) inline
#define STRETCH_WIDE_NAME(f) f##_body
#define STRETCH_WIDE_INLINE __attribute__((always_inline)) inline
#define STRETCH_WIDE_PICK(f)                                                                                 \
    template <typename... A>                                                                                 \
    __attribute__((target("avx2"))) static auto f##_avx2(A... a)                                             \
    {                                                                                                        \
        return f##_body(a...);                                                                               \
    }                                                                                                        \
    template <typename... A>                                                                                 \
    static auto f##_plain(A... a)                                                                            \
    {                                                                                                        \
        return f##_body(a...);                                                                               \
    }                                                                                                        \
    template <typename... A>                                                                                 \
    static auto f(A... a)                                                                                    \
    {                                                                                                        \
        return stretch_avx2 ? f##_avx2(a...) : f##_plain(a...);                                              \
    }
#else
#define STRETCH_WIDE_FN
#define STRETCH_WIDE_NAME(f) f
#define STRETCH_WIDE_PICK(f)
#define STRETCH_WIDE_INLINE
#endif
