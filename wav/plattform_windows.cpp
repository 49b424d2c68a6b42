// plattform.h for 64-bit Windows. Paths are UTF-8 inside the programs and
// UTF-16 towards the system, so any file name the system accepts can be
// read and written whatever the ANSI code page.
#include "plattform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

// ---------------------------------------------------------------------------
// Text conversion

// The UTF-8 text as UTF-16 (malloc'd), or null (no memory, or bytes that
// are no UTF-8; *kein_speicher tells which).
static wchar_t *breit(const char *text, bool *kein_speicher)
{
    *kein_speicher = false;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (n <= 0)
        return nullptr;
    wchar_t *w = static_cast<wchar_t *>(std::malloc((size_t)n * sizeof(wchar_t)));
    if (!w) {
        *kein_speicher = true;
        return nullptr;
    }
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, w, n);
    return w;
}

// The UTF-16 text as UTF-8 (malloc'd), or null.
static char *schmal(const wchar_t *text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return nullptr;
    char *s = static_cast<char *>(std::malloc((size_t)n));
    if (s)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, s, n, nullptr, nullptr);
    return s;
}

char **plattform_argumente(int argc, wchar_t **argv)
{
    char **a = static_cast<char **>(std::calloc((size_t)argc + 1, sizeof(char *)));
    if (!a)
        return nullptr;
    for (int i = 0; i < argc; ++i) {
        a[i] = schmal(argv[i]);
        if (!a[i])
            return nullptr;  // the program ends at once; nothing to give back
    }
    return a;
}

FILE *plattform_lesen_oeffnen(const char *pfad)
{
    bool kein_speicher;
    wchar_t *w = breit(pfad, &kein_speicher);
    if (!w) {
        errno = kein_speicher ? ENOMEM : ENOENT;
        return nullptr;
    }
    FILE *f = _wfopen(w, L"rb");
    if (!f) {
        // Windows opens no directory; say which it was.
        const DWORD attribute = GetFileAttributesW(w);
        if (attribute != INVALID_FILE_ATTRIBUTES && (attribute & FILE_ATTRIBUTE_DIRECTORY))
            errno = EISDIR;
    }
    std::free(w);
    return f;
}

// ---------------------------------------------------------------------------
// Standard handles and the console

// The temporary output file, for the console's control handler, which runs
// on a thread of its own: the lock keeps it from seeing the file half
// created or half gone.
// An SRW lock needs no set-up: the file's writer also runs in programs and
// tests that never call plattform_start.
static SRWLOCK temp_sperre = SRWLOCK_INIT;
static wchar_t *temp_fuer_abbruch = nullptr;

static BOOL WINAPI bei_abbruch(DWORD ereignis)
{
    (void)ereignis;  // Ctrl+C, Ctrl+Break, a closed console, logoff, shutdown
    AcquireSRWLockExclusive(&temp_sperre);
    if (temp_fuer_abbruch)
        DeleteFileW(temp_fuer_abbruch);
    // The lock stays held: the process ends now, and the main thread must
    // not create another temporary file meanwhile. FALSE hands the event on
    // to the default handler, which ends the process as it would have.
    return FALSE;
}

static UINT console_cp_vorher = 0;

static void console_cp_zurueck(void)
{
    if (console_cp_vorher)
        SetConsoleOutputCP(console_cp_vorher);
}

static bool ist_konsole(HANDLE h)
{
    DWORD modus;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &modus) != 0;
}

int plattform_start(void)
{
    // A standard stream without a handle (a program started without a
    // console and without redirection) goes to the null device, so that no
    // file the program opens can take its place.
    FILE *const stroeme[] = {stdin, stdout, stderr};
    for (int i = 0; i < 3; ++i) {
        const int fd = _fileno(stroeme[i]);
        if (fd >= 0 && _get_osfhandle(fd) != (intptr_t)INVALID_HANDLE_VALUE && _get_osfhandle(fd) != -2)
            continue;
        if (!std::freopen("NUL", i == 0 ? "r" : "w", stroeme[i]))
            return 1;
    }
    SetConsoleCtrlHandler(bei_abbruch, TRUE);
    // Text is UTF-8 (the dash of the usage text, German file names): a
    // console shows it as such while the program runs; files and pipes get
    // the same bytes anyway.
    if (ist_konsole((HANDLE)_get_osfhandle(_fileno(stdout))) ||
        ist_konsole((HANDLE)_get_osfhandle(_fileno(stderr)))) {
        const UINT cp = GetConsoleOutputCP();
        if (cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            console_cp_vorher = cp;
            std::atexit(console_cp_zurueck);
        }
    }
    return 0;
}

bool plattform_ist_ordner(FILE *f)
{
    BY_HANDLE_FILE_INFORMATION info;
    const HANDLE h = (HANDLE)_get_osfhandle(_fileno(f));
    return GetFileInformationByHandle(h, &info) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool plattform_ist_terminal(FILE *f)
{
    // _isatty also says yes for NUL and other character devices.
    return ist_konsole((HANDLE)_get_osfhandle(_fileno(f)));
}

// ---------------------------------------------------------------------------
// Output files

static HANDLE griff(int fd)
{
    return (HANDLE)_get_osfhandle(fd);
}

bool plattform_ausgabe_ist_standardausgabe(const plattform_ausgabe *a)
{
    if (a->fd < 0 || !a->direkt)
        return false;
    if (a->stdaus)
        return true;
    const HANDLE aus = griff(a->fd), std_aus = griff(1);
    const DWORD typ = GetFileType(aus);
    if (typ != GetFileType(std_aus))
        return false;
    if (typ == FILE_TYPE_CHAR)  // the console, if both are one
        return ist_konsole(aus) && ist_konsole(std_aus);
    BY_HANDLE_FILE_INFORMATION i1, i2;
    if (typ != FILE_TYPE_DISK || !GetFileInformationByHandle(aus, &i1) ||
        !GetFileInformationByHandle(std_aus, &i2))
        return false;
    return i1.dwVolumeSerialNumber == i2.dwVolumeSerialNumber && i1.nFileIndexHigh == i2.nFileIndexHigh &&
           i1.nFileIndexLow == i2.nFileIndexLow;
}

// The standard stream a path names, or -1: the names scripts use for them
// on every system.
static int deskriptor_von(const char *p)
{
    if (std::strcmp(p, "/dev/stdout") == 0)
        return 1;
    if (std::strcmp(p, "/dev/stderr") == 0)
        return 2;
    return -1;
}

static int fehler_code(DWORD e)
{
    return e == ERROR_NOT_ENOUGH_MEMORY || e == ERROR_OUTOFMEMORY ? 2 : 1;
}

// A descriptor over the handle, binary (no line-end translation); closes
// the handle when that fails.
static int deskriptor_fuer(HANDLE h)
{
    const int fd = _open_osfhandle((intptr_t)h, _O_BINARY | _O_WRONLY);
    if (fd < 0)
        CloseHandle(h);
    return fd;
}

// A standard stream that a path names: the stream's own handle,
// duplicated. A WAV written there needs binary mode, or every byte 10 would
// gain a 13 before it.
static int standardstrom_oeffnen(plattform_ausgabe *a, int n)
{
    std::fflush(n == 1 ? stdout : stderr);
    a->fd = _dup(n);
    if (a->fd < 0)
        return 1;
    _setmode(a->fd, _O_BINARY);
    a->direkt = true;
    a->stdaus = n == 1;
    return 0;
}

// What ziel_pruefen returns when it opened a device for direct writing.
static const int DIREKT_GEOEFFNET = -1;

// What the name is now: a device (NUL, CON, COM1, a pipe) is opened for
// direct writing (DIREKT_GEOEFFNET); a file we may not write to is not
// replaced behind its back (1); else 0, and a->gibt_es says whether a file
// of that name is there to be replaced.
static int ziel_pruefen(plattform_ausgabe *a, const wchar_t *ziel)
{
    const HANDLE h = CreateFileW(ziel, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e != ERROR_FILE_NOT_FOUND)  // a directory, a read-only file, a missing folder
            return fehler_code(e);
        a->gibt_es = false;
        return 0;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        a->fd = deskriptor_fuer(h);
        if (a->fd < 0)
            return 1;
        a->direkt = true;
        return DIREKT_GEOEFFNET;
    }
    CloseHandle(h);
    // The read-only attribute refuses writes even to those whom the
    // file's ACL would allow them (and Wine run as root opens it anyway).
    const DWORD attribute = GetFileAttributesW(ziel);
    if (attribute == INVALID_FILE_ATTRIBUTES || (attribute & FILE_ATTRIBUTE_READONLY))
        return 1;
    a->gibt_es = true;
    return 0;
}

// Creates the temporary file beside `ziel`, with a name of fixed length, and
// keeps its name in *temp_name (malloc'd) and its descriptor in a->fd.
static int temp_anlegen(plattform_ausgabe *a, const wchar_t *ziel, wchar_t **temp_name)
{
    const wchar_t *schluss = ziel;
    for (const wchar_t *z = ziel; *z; ++z)
        if (*z == L'\\' || *z == L'/' || (*z == L':' && z == ziel + 1))
            schluss = z + 1;
    const size_t ol = (size_t)(schluss - ziel);
    // A name longer than any Windows file system takes (255 UTF-16 units)
    // is refused now, before any work, not when the finished file is
    // renamed to it.
    if (wcslen(schluss) > 255)
        return 1;
    const size_t laenge = ol + 16;  // ".dravel-" and 8 hex digits
    wchar_t *temp = static_cast<wchar_t *>(std::malloc((laenge + 1) * sizeof(wchar_t)));
    if (!temp)
        return 2;
    std::memcpy(temp, ziel, ol * sizeof(wchar_t));
    std::memcpy(temp + ol, L".dravel-", 8 * sizeof(wchar_t));
    // CREATE_NEW creates the file or fails: an existing file of that name,
    // whoever's, is never opened. Without any sharing, nobody else can open
    // the result before it is complete; deleting is shared so that the
    // control handler can remove it while it is open.
    uint32_t zufall = GetCurrentProcessId() * 2654435761u ^ (uint32_t)GetTickCount();
    HANDLE t = INVALID_HANDLE_VALUE;
    DWORD e = ERROR_FILE_EXISTS;
    AcquireSRWLockExclusive(&temp_sperre);
    for (int versuch = 0; versuch < 100 && t == INVALID_HANDLE_VALUE && e == ERROR_FILE_EXISTS; ++versuch) {
        zufall = zufall * 1664525u + 1013904223u;
        for (int i = 0; i < 8; ++i)
            temp[ol + 8 + i] = L"0123456789abcdef"[(zufall >> (28 - 4 * i)) & 15];
        temp[laenge] = L'\0';
        t = CreateFileW(temp, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (t == INVALID_HANDLE_VALUE)
            e = GetLastError();
    }
    if (t != INVALID_HANDLE_VALUE)
        temp_fuer_abbruch = temp;
    ReleaseSRWLockExclusive(&temp_sperre);
    if (t == INVALID_HANDLE_VALUE) {
        std::free(temp);
        return fehler_code(e);
    }
    a->fd = deskriptor_fuer(t);
    if (a->fd < 0) {
        AcquireSRWLockExclusive(&temp_sperre);
        DeleteFileW(temp);
        temp_fuer_abbruch = nullptr;
        ReleaseSRWLockExclusive(&temp_sperre);
        std::free(temp);
        return 1;
    }
    *temp_name = temp;
    return 0;
}

int plattform_ausgabe_oeffnen(plattform_ausgabe *a, const char *pfad)
{
    plattform_ausgabe_leeren(a);
    const int n = deskriptor_von(pfad);
    if (n >= 0)
        return standardstrom_oeffnen(a, n);
    bool kein_speicher;
    wchar_t *ziel = breit(pfad, &kein_speicher);
    if (!ziel)
        return kein_speicher ? 2 : 1;
    wchar_t *temp = nullptr;
    int r = ziel_pruefen(a, ziel);
    if (r == 0)
        r = temp_anlegen(a, ziel, &temp);
    if (r != 0) {
        std::free(ziel);
        return r == DIREKT_GEOEFFNET ? 0 : r;
    }
    // The record holds the names as the system's UTF-16, in its char
    // pointers: nobody but this file looks at them.
    a->temp = reinterpret_cast<char *>(temp);
    a->ziel = reinterpret_cast<char *>(ziel);
    return 0;
}

bool plattform_ausgabe_schreiben(plattform_ausgabe *a, const void *bytes, size_t n)
{
    const char *p = static_cast<const char *>(bytes);
    const HANDLE h = griff(a->fd);
    while (n > 0) {
        const DWORD stueck = n > (1u << 30) ? (1u << 30) : (DWORD)n;
        DWORD w = 0;
        if (!WriteFile(h, p, stueck, &w, nullptr) || w == 0)
            return false;
        p += w;
        n -= w;
    }
    return true;
}

static void temp_entfernen(plattform_ausgabe *a)
{
    if (!a->temp)
        return;
    AcquireSRWLockExclusive(&temp_sperre);
    DeleteFileW(reinterpret_cast<wchar_t *>(a->temp));
    temp_fuer_abbruch = nullptr;
    ReleaseSRWLockExclusive(&temp_sperre);
}

int plattform_ausgabe_abschliessen(plattform_ausgabe *a)
{
    int fehler = 0;
    if (a->fd >= 0 && _close(a->fd) != 0)
        fehler = 1;
    a->fd = -1;
    if (a->temp) {
        if (!fehler) {
            AcquireSRWLockExclusive(&temp_sperre);
            fehler = !MoveFileExW(reinterpret_cast<wchar_t *>(a->temp), reinterpret_cast<wchar_t *>(a->ziel),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
            if (!fehler)
                temp_fuer_abbruch = nullptr;
            ReleaseSRWLockExclusive(&temp_sperre);
        }
        if (fehler)
            temp_entfernen(a);
    }
    plattform_ausgabe_freigeben(a);
    return fehler;
}

void plattform_ausgabe_verwerfen(plattform_ausgabe *a)
{
    if (a->fd >= 0)
        _close(a->fd);
    a->fd = -1;
    temp_entfernen(a);
    plattform_ausgabe_freigeben(a);
}
