// The reader against libsndfile, the reader most tools of the field use, on
// every crafted fixture: where libsndfile reads a file, ours reads the same
// frames and the same samples bit for bit; where it refuses one, ours
// refuses it too, with one of its German texts. The few files on which the
// two differ by design are listed with the reason.
#include "wav_datei.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Files our reader treats otherwise on purpose: its chunk walk and its
// formats are its own rules.
const std::map<std::string, const char *> &abweichungen()
{
    static const std::map<std::string, const char *> a = {
        {"zu_klein_43_bytes.wav", "below the 44 bytes of a header: refused"},
        {"data_vor_fmt.wav", "chunks in any order: read"},
        {"zwei_data.wav", "the later data chunk counts: read"},
        {"zwei_fmt.wav", "the later fmt chunk counts (16 bit, not 8)"},
        {"pcm_8_bit.wav", "8-bit PCM is not read"},
        {"float_64_bit.wav", "64-bit float is not read"},
    };
    return a;
}

const std::set<std::string> &texte()
{
    static const std::set<std::string> t = {
        "zu klein fuer WAV",       "kein RIFF/WAVE",       "fmt/data fehlt",
        "nur PCM oder IEEE-Float", "Float nur mit 32 bit", "PCM nur mit 16/24/32 bit",
    };
    return t;
}

TEST(WavSndfile, GleicheWerteOderGleicheAblehnung)
{
    int geprueft = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(WAV_TESTDATEN)) {
        if (e.path().extension() != ".wav")
            continue;
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        SF_INFO info;
        std::memset(&info, 0, sizeof info);
        SNDFILE *sf = sf_open(e.path().c_str(), SFM_READ, &info);
        std::vector<float> referenz;
        if (sf) {
            referenz.resize((size_t)info.frames * (size_t)info.channels);
            EXPECT_EQ(sf_readf_float(sf, referenz.data(), info.frames), info.frames);
            sf_close(sf);
        }
        wav_daten w;
        const char *fehler = "";
        const bool gelesen = wav_lesen(e.path().c_str(), &w, &fehler) == 0;
        if (abweichungen().count(name)) {
            if (gelesen)
                std::free(w.daten);
            continue;
        }
        ++geprueft;
        if (!sf) {
            EXPECT_FALSE(gelesen) << "libsndfile refuses: " << sf_strerror(nullptr);
            if (gelesen)
                std::free(w.daten);
            else
                EXPECT_TRUE(texte().count(fehler)) << fehler;
            continue;
        }
        ASSERT_TRUE(gelesen) << fehler;
        EXPECT_EQ((sf_count_t)w.frames, info.frames);
        EXPECT_EQ((int)w.kanaele, info.channels);
        EXPECT_EQ(w.rate, (double)info.samplerate);
        ASSERT_EQ((size_t)w.frames * w.kanaele, referenz.size());
        for (size_t i = 0; i < referenz.size(); ++i)
            EXPECT_EQ(std::memcmp(&w.daten[i], &referenz[i], 4), 0)
                << "sample " << i << ": " << w.daten[i] << " vs " << referenz[i];
        std::free(w.daten);
    }
    EXPECT_GE(geprueft, 30);  // the folder was there and full
}

}  // namespace
