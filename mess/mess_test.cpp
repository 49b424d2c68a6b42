#include "mess.h"
#include "mess_intern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// A sine in channel 0 of `kanaele` interleaved channels; the other channels
// hold a loud foreign tone so a wrong stride shows.
std::vector<float> sinus(double hz, double amp, uint32_t n, double rate, uint32_t kanaele = 1)
{
    std::vector<float> v((size_t)n * kanaele);
    for (uint32_t i = 0; i < n; ++i) {
        v[(size_t)i * kanaele] = (float)(amp * std::sin(hz * ZWEI_PI * i / rate));
        for (uint32_t c = 1; c < kanaele; ++c)
            v[(size_t)i * kanaele + c] = (float)(0.9 * std::sin(1234.5 * ZWEI_PI * i / rate));
    }
    return v;
}

TEST(MessDft, FindetSinusAufUndNebenDemGrobenRaster)
{
    struct Fall {
        double hz;
        uint32_t n, kanaele;
        double lo, hi, toleranz;
    } faelle[] = {
        {440.0, 6000, 1, 50.0, 2000.0, 0.001},   // on the coarse grid
        {440.0, 6000, 2, 50.0, 2000.0, 0.001},   // first of two channels
        {440.0, 6000, 1, 2000.0, 50.0, 0.001},   // range upside down
        {432.0, 96000, 1, 50.0, 2000.0, 0.01},   // two seconds: coarse pass uses the first
        {1000.3, 48000, 3, 50.0, 2000.0, 0.01},  // off the grid
    };
    for (const Fall &f : faelle) {
        std::vector<float> x = sinus(f.hz, 0.5, f.n, 48000.0, f.kanaele);
        double r = mess_dft(x.data(), f.kanaele, f.n, 48000.0, f.lo, f.hi);
        EXPECT_NEAR(r, f.hz, f.toleranz) << f.hz << " Hz, n " << f.n << ", " << f.kanaele << " channels";
    }
}

TEST(MessDft, BrauchtMindestens1024Werte)
{
    std::vector<float> x = sinus(1000.0, 0.5, 1024, 48000.0);
    EXPECT_EQ(mess_dft(x.data(), 1, 1023, 48000.0, 50.0, 2000.0), -1.0);
    EXPECT_EQ(mess_dft(x.data(), 1, 0, 48000.0, 50.0, 2000.0), -1.0);
    double r = mess_dft(x.data(), 1, 1024, 48000.0, 50.0, 2000.0);
    EXPECT_NEAR(r, 1000.0, 30.0);  // 1024 samples resolve ~47 Hz
}

TEST(MessDft, StilleUndNanLassenDenErstenPunktGewinnen)
{
    // Lower bound - 2 * (s + s/50 + s/2500), s = 1950/400.
    double s = 1950.0 / 400.0;
    double erwartet = 50.0 - 2.0 * (s + s / 50.0 + s / 2500.0);
    std::vector<float> still(4800, 0.0f);
    double r = mess_dft(still.data(), 1, 4800, 48000.0, 50.0, 2000.0);
    EXPECT_NEAR(r, 40.0511, 0.00005);
    EXPECT_NEAR(r, erwartet, 1e-9);

    std::vector<float> nan = sinus(440.0, 0.5, 4800, 48000.0);
    nan[100] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NEAR(mess_dft(nan.data(), 1, 4800, 48000.0, 50.0, 2000.0), erwartet, 1e-9);

    // An empty range returns its bound.
    std::vector<float> x = sinus(440.0, 0.5, 4800, 48000.0);
    EXPECT_EQ(mess_dft(x.data(), 1, 4800, 48000.0, 300.0, 300.0), 300.0);
}

// The vectorised kernel must give exactly the plain loop's bits, for any
// length (around the renormalisation stretch) and any number of points.
TEST(MessDft, VektorkernGleichSchlichterSchleifeBitgenau)
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> wert(-1.0, 1.0);
    std::uniform_real_distribution<double> freq(-3000.0, 30000.0);
    const uint32_t laengen[] = {0, 1, 7, 1023, 1024, 1025, 2048, 5000};
    const uint32_t punkte[] = {1, 7, 8, 9, 201, 401};
    for (uint32_t len : laengen) {
        std::vector<double> y(len + 1);
        for (double &v : y)
            v = wert(gen);
        for (uint32_t m : punkte) {
            std::vector<double> f(m), a(m), b(m);
            for (double &v : f)
                v = freq(gen);
            f[0] = 0.0;
            mess_betraege(y.data(), len, 44100.0, f.data(), m, a.data());
            mess_betraege_einfach(y.data(), len, 44100.0, f.data(), m, b.data());
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), m * sizeof(double)))
                << "len " << len << ", points " << m;
        }
    }
}

TEST(MessDft, GanzerSchaetzerGleichSchlichterSchleife)
{
    // A chord with noise, longer than the one-second coarse pass.
    std::mt19937 gen(3);
    std::normal_distribution<float> rauschen(0.0f, 0.05f);
    std::vector<float> x = sinus(317.3, 0.4, 60000, 48000.0);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += (float)(0.3 * std::sin(951.9 * ZWEI_PI * i / 48000.0)) + rauschen(gen);
    const double bereiche[][2] = {{50, 2000}, {2000, 50}, {600, 1200}, {300, 300}};
    for (const auto &b : bereiche) {
        double v = mess_dft(x.data(), 1, 60000, 48000.0, b[0], b[1]);
        double e = mess_dft_mit_kern(x.data(), 1, 60000, 48000.0, b[0], b[1], mess_betraege_einfach);
        EXPECT_EQ(0, std::memcmp(&v, &e, sizeof v)) << b[0] << ".." << b[1] << ": " << v << " vs " << e;
    }
}

TEST(MessNull, SinusUndStille)
{
    std::vector<float> x = sinus(440.0, 0.5, 6000, 48000.0, 2);
    EXPECT_NEAR(mess_null(x.data(), 2, 6000, 48000.0), 440.0, 0.00001);
    std::vector<float> still(1000, 0.0f);
    EXPECT_EQ(mess_null(still.data(), 1, 1000, 48000.0), -1.0);
    EXPECT_EQ(mess_null(x.data(), 2, 1, 48000.0), -1.0);
    EXPECT_EQ(mess_null(x.data(), 2, 0, 48000.0), -1.0);
}

TEST(MessNull, Durchgangszeitpunkte)
{
    const double rate = 1000.0;
    // Rising crossings between -1 and 1 sit half a sample after the first.
    std::vector<float> zwei = {-1, 1, -1, 1, -1};
    EXPECT_EQ(mess_null(zwei.data(), 1, 5, rate), -1.0);
    // Crossings at 0.5, 2.5 and 6.75 samples.
    std::vector<float> drei = {-1, 1, -1, 1, -1, -1, -3, 1};
    double t1 = 0.5 / rate, t3 = 6.75 / rate;
    EXPECT_DOUBLE_EQ(mess_null(drei.data(), 1, 8, rate), 2.0 / (t3 - t1));
    // 0 then positive crosses at the zero sample; negative then 0 does not.
    std::vector<float> null = {0, 1, -1, 0, 2, -2, 0, 1, -1, 0};
    // Crossings at samples 0, 3 and 6 (the -1 -> 0 steps do not count).
    EXPECT_DOUBLE_EQ(mess_null(null.data(), 1, 10, rate), 2.0 / (6.0 / rate));
    // NaN never crosses.
    float q = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> nan = {-1, q, 1, -1, q, 1, -1, 1};
    EXPECT_EQ(mess_null(nan.data(), 1, 8, rate), -1.0);
}

TEST(MessCent, Tabelle)
{
    struct Fall {
        double a, b, cent;
    } faelle[] = {
        {880, 440, 1200}, {440, 880, -1200}, {440, 440, 0},          {-1, 440, 0},
        {440, 0, 0},      {0, 440, 0},       {std::nan(""), 440, 0},
    };
    for (const Fall &f : faelle)
        EXPECT_DOUBLE_EQ(mess_cent(f.a, f.b), f.cent) << f.a << " vs " << f.b;
    EXPECT_NEAR(mess_cent(432, 440), -31.7667, 0.0001);
}

TEST(MessRms, SinusUndLeer)
{
    std::vector<float> x = sinus(480.0, 1.0, 48000, 48000.0, 2);
    EXPECT_NEAR(mess_rms(x.data(), 2, 48000), std::sqrt(0.5), 1e-6);
    EXPECT_EQ(mess_rms(x.data(), 2, 0), 0.0);
    float eins[] = {-0.25f};
    EXPECT_EQ(mess_rms(eins, 1, 1), 0.25);
}

// The piecewise estimators give the whole-signal functions' results bit for
// bit, whatever the length against the piece size (65536), the renormalising
// stretch (1024) and the coarse pass's one second; a failed read is reported.
struct Speicherleser {
    const float *x;
    uint32_t stride;
    int fehler_ab;  // fail the read that reaches this value (-1: never)
    uint32_t naechster;
};

int aus_speicher(void *k, uint32_t ab, uint32_t anzahl, float *ziel)
{
    Speicherleser *l = static_cast<Speicherleser *>(k);
    EXPECT_TRUE(ab == 0 || ab == l->naechster) << ab;  // in order, each sweep from 0
    l->naechster = ab + anzahl;
    if (l->fehler_ab >= 0 && ab + anzahl > (uint32_t)l->fehler_ab)
        return 1;
    for (uint32_t i = 0; i < anzahl; ++i)
        ziel[i] = l->x[(size_t)(ab + i) * l->stride];
    return 0;
}

TEST(MessStueckweise, GleicheBitsWieDasGanzeSignal)
{
    std::mt19937 zufall(7);
    std::normal_distribution<float> rauschen(0.0f, 0.05f);
    struct Fall {
        double hz, rate;
        uint32_t n, kanaele;
        double lo, hi;
    } faelle[] = {
        {440.0, 48000.0, 1023, 1, 50.0, 2000.0},  // too short for the DFT
        {440.0, 48000.0, 1024, 2, 50.0, 2000.0},
        {440.0, 48000.0, 30000, 1, 50.0, 2000.0},  // shorter than a second
        {437.3, 48000.0, 65536, 1, 50.0, 2000.0},  // exactly one piece
        {437.3, 48000.0, 65537, 3, 50.0, 2000.0},
        {261.6, 44100.0, 200000, 2, 100.0, 900.0},         // several pieces, a partial stretch
        {1234.5, 8000.0, 131072 + 1023, 1, 2000.0, 50.0},  // range upside down
        {0.0, 48000.0, 100000, 1, 50.0, 2000.0},           // silence
    };
    for (const Fall &f : faelle) {
        SCOPED_TRACE(f.n);
        std::vector<float> x = sinus(f.hz, 0.5, f.n, f.rate, f.kanaele);
        for (size_t i = 0; i < x.size() && f.hz > 0.0; ++i)
            x[i] += rauschen(zufall);
        Speicherleser l = {x.data(), f.kanaele, -1, 0};
        mess_werte w;
        ASSERT_EQ(mess_stueckweise(aus_speicher, &l, f.n, f.rate, f.lo, f.hi, &w), 0);
        const double dft = mess_dft(x.data(), f.kanaele, f.n, f.rate, f.lo, f.hi);
        const double null = mess_null(x.data(), f.kanaele, f.n, f.rate);
        const double rms = mess_rms(x.data(), f.kanaele, f.n);
        EXPECT_EQ(std::memcmp(&w.dft, &dft, 8), 0) << w.dft << " " << dft;
        EXPECT_EQ(std::memcmp(&w.null, &null, 8), 0) << w.null << " " << null;
        EXPECT_EQ(std::memcmp(&w.rms, &rms, 8), 0) << w.rms << " " << rms;
    }
    std::vector<float> x = sinus(440.0, 0.5, 200000, 48000.0);
    for (int fehler_ab : {0, 70000, 199999}) {
        Speicherleser l = {x.data(), 1, fehler_ab, 0};
        mess_werte w;
        EXPECT_EQ(mess_stueckweise(aus_speicher, &l, 200000, 48000.0, 50.0, 2000.0, &w), 1) << fehler_ab;
    }
}

// The self-check's signal, bit for bit as the self-check has always formed
// it (angle i * (2pi * hz) / rate in double, one rounding to float), the
// right channel its exact negation, nothing written past the last frame;
// and it is the tone asked for.
TEST(MessSinusGegenphasig, GleicheBitsWieSeineFormel)
{
    struct Fall {
        double hz, rate;
        uint32_t frames;
    } faelle[] = {
        {440.0, 48000.0, 48000}, {1000.0, 44100.0, 4411}, {997.3, 96000.0, 20000},
        {200.5, 8000.0, 1025},   {440.0, 48000.0, 0},
    };
    for (const Fall &f : faelle) {
        SCOPED_TRACE(testing::Message() << f.hz << " Hz at " << f.rate);
        const float waechter = 1234.5f;
        std::vector<float> x(2 * (size_t)f.frames + 2, waechter);
        mess_sinus_gegenphasig(x.data(), f.frames, f.hz, f.rate);
        for (uint32_t i = 0; i < f.frames; ++i) {
            const float links = (float)(0.5 * std::sin((double)i * (6.283185307179586 * f.hz) / f.rate));
            const float rechts = -links;
            ASSERT_EQ(std::memcmp(&x[2 * (size_t)i], &links, 4), 0) << i;
            ASSERT_EQ(std::memcmp(&x[2 * (size_t)i + 1], &rechts, 4), 0) << i;
        }
        EXPECT_EQ(x[2 * (size_t)f.frames], waechter);
        EXPECT_EQ(x[2 * (size_t)f.frames + 1], waechter);
        if (f.frames >= 1024) {
            EXPECT_NEAR(mess_null(x.data(), 2, f.frames, f.rate), f.hz, 0.01);
            EXPECT_NEAR(mess_null(x.data() + 1, 2, f.frames, f.rate), f.hz, 0.01);
        }
    }
}

}  // namespace
