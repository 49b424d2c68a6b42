// Test helper: runs the built dravel-wav from a test, one folder per test, the
// command line run by the shell in that folder, its exit code, standard
// output and error stream collected.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <process.h>
#include <vector>
#include <windows.h>
#define getpid _getpid
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testlauf {

namespace fs = std::filesystem;

struct Lauf {
    int code;  // the exit code; 128 + n when a signal ended the program
    std::string aus, fehler;
};

inline std::string lies_text(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

#ifdef _WIN32
// Text the program wrote in text mode, with Windows line ends, as the
// tests expect it: "\r\n" becomes "\n".
inline std::string ohne_cr(const std::string &t)
{
    std::string r;
    r.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i)
        if (!(t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n'))
            r += t[i];
    return r;
}

inline std::wstring breit(const std::string &s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w((size_t)(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
    w.resize(w.size() - 1);
    return w;
}

// The tests' shell word list (blanks between words, '...' and "..." quote,
// a backslash escapes the next character) as separate words.
inline std::vector<std::string> woerter(const std::string &s)
{
    std::vector<std::string> w;
    std::string wort;
    bool in_wort = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ' ' || c == '\t') {
            if (in_wort)
                w.push_back(wort);
            wort.clear();
            in_wort = false;
        } else if (c == '\'' || c == '"') {
            const size_t e = s.find(c, i + 1);
            wort += s.substr(i + 1, e - i - 1);
            i = e == std::string::npos ? s.size() : e;
            in_wort = true;
        } else if (c == '\\' && i + 1 < s.size()) {
            wort += s[++i];
            in_wort = true;
        } else {
            wort += c;
            in_wort = true;
        }
    }
    if (in_wort)
        w.push_back(wort);
    return w;
}

// One word of a Windows command line, quoted so that the C runtime's
// parser gives it back unchanged.
inline std::wstring quote(const std::wstring &w)
{
    if (!w.empty() && w.find_first_of(L" \t\"") == std::wstring::npos)
        return w;
    std::wstring r = L"\"";
    size_t schraeg = 0;
    for (wchar_t c : w) {
        if (c == L'\\') {
            ++schraeg;
            continue;
        }
        r.append(c == L'"' ? 2 * schraeg + 1 : schraeg, L'\\');
        schraeg = 0;
        r += c;
    }
    r.append(2 * schraeg, L'\\');
    return r + L"\"";
}
#endif

class Ordner : public ::testing::Test {
protected:
    fs::path d;

    void SetUp() override
    {
        const testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
        d = fs::path(testing::TempDir()) /
            (std::string(t->test_suite_name()) + "_" + std::to_string(getpid()) + "_" + t->name());
        fs::remove_all(d);
        fs::create_directories(d);
    }
    void TearDown() override { fs::remove_all(d); }

    // Runs dravel-wav with the arguments (a shell word list) in the test's
    // folder; `vorne` may put a pipe or shell settings in front. Standard
    // output and error go to files beside, so the program sees no terminal.
    Lauf lauf(const std::string &argumente, const std::string &vorne = "")
    {
#ifdef _WIN32
        // No POSIX shell here: the program is started directly, its streams
        // redirected to files. A test that needs shell settings in front
        // (`vorne`) skips those cases on Windows.
        Lauf l{-1, "", ""};
        if (!vorne.empty()) {
            ADD_FAILURE() << "no POSIX shell on Windows for: " << vorne;
            return l;
        }
        std::wstring zeile = quote(breit(DRAVEL_WAV_PROGRAMM));
        for (const std::string &w : woerter(argumente))
            zeile += L" " + quote(breit(w));
        const fs::path aus = d.parent_path() / (d.filename().string() + ".out");
        const fs::path fehler = d.parent_path() / (d.filename().string() + ".err");
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE h_aus = CreateFileW(aus.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE h_fehler = CreateFileW(fehler.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE h_ein = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = h_ein;
        si.hStdOutput = h_aus;
        si.hStdError = h_fehler;
        PROCESS_INFORMATION pi{};
        const std::wstring ordner = d.wstring();
        if (CreateProcessW(nullptr, &zeile[0], nullptr, nullptr, TRUE, 0, nullptr, ordner.c_str(), &si,
                           &pi)) {
            WaitForSingleObject(pi.hProcess, INFINITE);
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            l.code = (int)code;
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        CloseHandle(h_aus);
        CloseHandle(h_fehler);
        CloseHandle(h_ein);
        // A WAV written to the standard output stays as it is.
        l.aus = lies_text(aus);
        if (l.aus.compare(0, 4, "RIFF") != 0)
            l.aus = ohne_cr(l.aus);
        l.fehler = ohne_cr(lies_text(fehler));
        fs::remove(aus);
        fs::remove(fehler);
        return l;
#else
        const std::string befehl = "cd '" + d.string() + "' && " + vorne + "'" + DRAVEL_WAV_PROGRAMM + "' " +
                                   argumente + " >../" + d.filename().string() + ".out 2>../" +
                                   d.filename().string() + ".err";
        const int r = std::system(befehl.c_str());
        Lauf l;
        l.code = r == -1 ? -1 : WEXITSTATUS(r);
        l.aus = lies_text(d.parent_path() / (d.filename().string() + ".out"));
        l.fehler = lies_text(d.parent_path() / (d.filename().string() + ".err"));
        fs::remove(d.parent_path() / (d.filename().string() + ".out"));
        fs::remove(d.parent_path() / (d.filename().string() + ".err"));
        return l;
#endif
    }

    std::string pfad(const char *name) const
    {
        return (d / name).string();
    }
};

}  // namespace testlauf
