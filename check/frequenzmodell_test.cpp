// The frequency model against the values worked out by hand for every case
// of the report's signal-path series (four decimals; the bound in cents to
// two), plus the fold of the phase step at exactly half a cycle.
#include <gtest/gtest.h>

#include <cmath>

#include "frequenzmodell.h"

namespace {

struct zeile {
    const char *fall;
    uint32_t laenge;
    double ton;
    double faktor;
    int bypass;
    double ideal;        // the ideal the report passes in
    double w;            // phase step, 5 decimals (ignored in bypass)
    double modell;       // Hz, 4 decimals
    double grenze;       // g in Hz, 4 decimals
    double grenze_cent;  // negative: not listed for that row
};

const double f432 = 432.0 / 440.0;
const double f444 = 444.0 / 440.0;
const double f528 = 528.0 / 440.0;

const zeile tabelle[] = {
    {"2 bypass", 2048, 440, 1.0, 1, 440.0, 0.0, 440.0, 0.0, 0.00},
    {"2 432/440", 2048, 440, f432, 0, 440 * f432, 0.38667, 432.3295, 0.4261, 1.71},
    {"2 444/440", 2048, 440, f444, 0, 440 * f444, 0.38667, 443.8352, 0.2131, 0.83},
    {"2 528/440", 2048, 440, f528, 0, 440 * f528, 0.38667, 524.3750, 4.6875, 15.30},
    {"2 0.5", 2048, 440, 0.5, 0, 440 * 0.5, 0.38667, 229.0625, 11.7188, 89.85},
    {"2 2.0", 2048, 440, 2.0, 0, 440 * 2.0, 0.38667, 861.8750, 23.4375, 45.51},
    {"2b 220", 2048, 220, f432, 0, 220 * f432, -0.30667, 215.7386, 0.4261, -1},
    {"2b 330", 2048, 330, f432, 0, 330 * f432, 0.04000, 324.0341, 0.4261, -1},
    {"2b 440", 2048, 440, f432, 0, 440 * f432, 0.38667, 432.3295, 0.4261, -1},
    {"2b 441", 2048, 441, f432, 0, 441 * f432, 0.40800, 433.3295, 0.4261, -1},
    {"2b 442", 2048, 442, f432, 0, 442 * f432, 0.42933, 434.3295, 0.4261, -1},
    {"2b 445", 2048, 445, f432, 0, 445 * f432, 0.49333, 437.3295, 0.4261, -1},
    {"2b 460", 2048, 460, f432, 0, 460 * f432, -0.18667, 451.4773, 0.4261, -1},
    {"2b 880", 2048, 880, f432, 0, 880 * f432, -0.22667, 863.8068, 0.4261, -1},
    {"2c 512", 512, 440, f432, 0, 432.0, 0.34667, 433.1818, 1.7045, 6.82},
    {"2c 1024", 1024, 440, f432, 0, 432.0, -0.30667, 431.4773, 0.8523, 3.41},
    {"2c 2048", 2048, 440, f432, 0, 432.0, 0.38667, 432.3295, 0.4261, 1.71},
    {"2c 4096", 4096, 440, f432, 0, 432.0, -0.22667, 431.9034, 0.2131, 0.85},
};

TEST(Frequenzmodell, TabelleDerSignalpfadFaelle)
{
    for (const zeile &z : tabelle) {
        SCOPED_TRACE(z.fall);
        const frequenz_modell m = modell_rechnen(48000.0, z.laenge, z.ton, z.faktor, z.bypass, z.ideal);
        EXPECT_EQ(m.ideal, z.bypass ? z.ton : z.ideal);
        if (!z.bypass) {
            EXPECT_NEAR(m.phasenschritt, z.w, 0.5e-5);
        }
        EXPECT_NEAR(m.modell, z.modell, 0.5e-4);
        EXPECT_NEAR(m.grenze, z.grenze, 0.5e-4);
        if (z.grenze_cent >= 0) {
            EXPECT_NEAR(m.grenze_cent, z.grenze_cent, 0.005);
        }
        // The bound is half the pump rate, and the model never leaves it.
        EXPECT_DOUBLE_EQ(m.grenze, std::fabs(m.pumprate) / 2.0);
        EXPECT_LE(std::fabs(m.modell - m.ideal), m.grenze + 1e-12);
    }
}

TEST(Frequenzmodell, PumpRateNegativUeberFaktorEins)
{
    // Above factor 1 the taps jump the other way: with a positive phase step
    // the model lies below the ideal.
    const frequenz_modell m = modell_rechnen(48000.0, 2048, 440.0, f444, 0, 440.0 * f444);
    EXPECT_LT(m.pumprate, 0.0);
    EXPECT_GT(m.phasenschritt, 0.0);
    EXPECT_LT(m.modell, m.ideal);
    // 2c, L = 2048: 0.85 Hz of pumping.
    EXPECT_NEAR(modell_rechnen(48000.0, 2048, 440.0, f432, 0, 432.0).pumprate, 0.8523, 0.5e-4);
    EXPECT_NEAR(modell_rechnen(48000.0, 512, 440.0, f432, 0, 432.0).pumprate, 3.4091, 0.5e-4);
}

TEST(Frequenzmodell, HalberZyklusBleibtPlusEinHalb)
{
    // 445.3125 Hz moves exactly 9.5 cycles in 1024 frames at 48000 Hz.
    const frequenz_modell halb = modell_rechnen(48000.0, 2048, 445.3125, f432, 0, 445.3125 * f432);
    EXPECT_EQ(halb.phasenschritt, 0.5);
    EXPECT_NEAR(halb.modell - halb.ideal, halb.grenze, 1e-9);
    // Just above half a cycle the step folds to just above -0.5.
    const frequenz_modell drueber = modell_rechnen(48000.0, 2048, 445.4, f432, 0, 445.4 * f432);
    EXPECT_LT(drueber.phasenschritt, -0.49);
    EXPECT_GT(drueber.phasenschritt, -0.5);
}

TEST(Frequenzmodell, BypassOhneVersatz)
{
    const frequenz_modell m = modell_rechnen(48000.0, 2048, 440.0, 0.5, 1, 220.0);
    EXPECT_EQ(m.ideal, 440.0);
    EXPECT_EQ(m.modell, 440.0);
    EXPECT_EQ(m.grenze, 0.0);
    EXPECT_EQ(m.grenze_cent, 0.0);
}

const double nan_wert = std::nan("");

TEST(Urteile, ModellUndGrenze)
{
    // 432/440 at L = 2048: model 432.3295 Hz, bound 0.4261 Hz around 432.
    const frequenz_modell m = modell_rechnen(48000.0, 2048, 440.0, f432, 0, 432.0);
    struct fall {
        double gemessen;
        bool getroffen;
        bool unter_grenze;
    } const faelle[] = {
        {m.modell, true, true},
        {m.modell + 0.0199, true, true},
        {m.modell - 0.0201, false, true},
        {432.0 + m.grenze, false, true},             // exactly on the bound
        {432.0 - m.grenze - 0.00001, false, false},  // beyond the micro-hertz
        {-1.0, false, false},                        // failed estimate
        {nan_wert, false, false},
    };
    for (const fall &f : faelle) {
        SCOPED_TRACE(f.gemessen);
        EXPECT_EQ(modell_getroffen(f.gemessen, m), f.getroffen);
        EXPECT_EQ(unter_modellgrenze(f.gemessen, m), f.unter_grenze);
    }
    // In bypass the bound is 0: only 440 Hz within a micro-hertz passes.
    const frequenz_modell b = modell_rechnen(48000.0, 2048, 440.0, 1.0, 1, 440.0);
    EXPECT_TRUE(unter_modellgrenze(440.0000009, b));
    EXPECT_FALSE(unter_modellgrenze(440.000002, b));
}

TEST(Urteile, SchaetzerPegelSchranke)
{
    EXPECT_TRUE(schaetzer_einig(1.32, 1.40));
    EXPECT_TRUE(schaetzer_einig(-1.4, 1.5));
    EXPECT_FALSE(schaetzer_einig(1.0, 4.0));
    EXPECT_FALSE(schaetzer_einig(0.0, nan_wert));

    EXPECT_TRUE(pegel_gehalten(0.3536, 0.2616));
    EXPECT_FALSE(pegel_gehalten(0.5, 0.35));  // 0.7 exactly is outside
    EXPECT_FALSE(pegel_gehalten(0.5, 0.65));  // 1.3 exactly is outside
    EXPECT_FALSE(pegel_gehalten(0.3536, 0.1768));
    EXPECT_FALSE(pegel_gehalten(0.0, 0.0));  // silence in, silence out
    EXPECT_FALSE(pegel_gehalten(0.3536, nan_wert));

    EXPECT_TRUE(innerhalb_schranke(1.2, 1.2));
    EXPECT_TRUE(innerhalb_schranke(-2.5, 2.5));
    EXPECT_FALSE(innerhalb_schranke(1.21, 1.2));
    EXPECT_FALSE(innerhalb_schranke(nan_wert, 1.2));
}

}  // namespace
