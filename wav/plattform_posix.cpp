// plattform.h for Linux and other POSIX systems.
#include "plattform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Standard descriptors and signals

// The temporary output file, for the signal handler: a fixed buffer, since
// the handler may neither allocate nor look at a half-written pointer.
static char temp_fuer_signal[8192];
static volatile sig_atomic_t temp_gemerkt = 0;

// Signals after which the temporary file must go: the user's interrupt and
// quit keys, a closed terminal, kill's default, a reader that went away.
static const int ENDSIGNALE[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

static void bei_endsignal(int sig)
{
    if (temp_gemerkt)
        unlink(temp_fuer_signal);
    // The handler was reset on entry and the signal is not blocked in it:
    // raised again, it ends the process with the status the caller expects.
    raise(sig);
}

// Blocks (or unblocks) the end signals while the temporary file comes into
// being or goes, so the handler never misses one it should remove.
static void endsignale_sperren(bool sperren, sigset_t *alt)
{
    if (sperren) {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : ENDSIGNALE)
            sigaddset(&s, sig);
        sigprocmask(SIG_BLOCK, &s, alt);
    } else {
        sigprocmask(SIG_SETMASK, alt, nullptr);
    }
}

static void temp_merken(const char *pfad)
{
    const size_t n = std::strlen(pfad);
    if (n >= sizeof temp_fuer_signal)
        return;  // longer than any path the system accepts
    std::memcpy(temp_fuer_signal, pfad, n + 1);
    temp_gemerkt = 1;
}

int plattform_start(void)
{
    // open() takes the lowest free descriptor, so going up from 0 fills
    // exactly the closed ones.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int neu = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (neu < 0)
            return 1;
        if (neu != fd) {
            const int r = dup2(neu, fd);
            close(neu);
            if (r != fd)
                return 1;
        }
    }
    for (int sig : ENDSIGNALE) {
        struct sigaction alt;
        // A signal the caller chose to ignore (nohup, a background job)
        // stays ignored.
        if (sigaction(sig, nullptr, &alt) != 0 || alt.sa_handler == SIG_IGN)
            continue;
        struct sigaction neu;
        std::memset(&neu, 0, sizeof neu);
        neu.sa_handler = bei_endsignal;
        sigemptyset(&neu.sa_mask);
        neu.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(sig, &neu, nullptr);
    }
    // Beyond the file-size limit a write then fails with EFBIG, which the
    // writer reports like a full disk, instead of the process being killed.
    signal(SIGXFSZ, SIG_IGN);
    return 0;
}

FILE *plattform_lesen_oeffnen(const char *pfad)
{
    return std::fopen(pfad, "rb");
}

bool plattform_ist_ordner(FILE *f)
{
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

bool plattform_ist_terminal(FILE *f)
{
    return isatty(fileno(f)) != 0;
}

// ---------------------------------------------------------------------------
// Output files

bool plattform_ausgabe_ist_standardausgabe(const plattform_ausgabe *a)
{
    if (a->fd < 0 || !a->direkt)
        return false;
    struct stat aus, std_aus;
    if (fstat(a->fd, &aus) != 0 || fstat(STDOUT_FILENO, &std_aus) != 0)
        return false;
    return aus.st_dev == std_aus.st_dev && aus.st_ino == std_aus.st_ino;
}

// The descriptor a path names, or -1: the standard streams by their device
// names and any descriptor under /dev/fd or the process's own /proc entry.
static int deskriptor_von(const char *p)
{
    if (std::strcmp(p, "/dev/stdin") == 0)
        return 0;
    if (std::strcmp(p, "/dev/stdout") == 0)
        return 1;
    if (std::strcmp(p, "/dev/stderr") == 0)
        return 2;
    static const char *const ORDNER[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"};
    for (const char *o : ORDNER) {
        const size_t l = std::strlen(o);
        if (std::strncmp(p, o, l) != 0)
            continue;
        const char *z = p + l;
        int n = 0, stellen = 0;
        for (; *z >= '0' && *z <= '9' && stellen < 9; ++z, ++stellen)
            n = n * 10 + (*z - '0');
        return stellen > 0 && *z == '\0' ? n : -1;
    }
    return -1;
}

// The folder part of a path ("." for a bare name), malloc'd; null when
// memory runs out.
static char *ordner_von(const char *p)
{
    const char *s = std::strrchr(p, '/');
    if (!s)
        return strdup(".");
    const size_t l = s == p ? 1 : (size_t)(s - p);
    char *o = static_cast<char *>(std::malloc(l + 1));
    if (o) {
        std::memcpy(o, p, l);
        o[l] = '\0';
    }
    return o;
}

// The path a symbolic link at `z` (of `groesse` bytes by lstat) points to,
// relative targets taken from the folder the link lies in: malloc'd into
// *weiter. 0 on success, 1 when the link changed under our feet, 2 without
// memory.
static int link_lesen(const char *z, off_t groesse, char **weiter)
{
    const size_t platz = (size_t)(groesse > 0 ? groesse : 255) + 1;
    char *inhalt = static_cast<char *>(std::malloc(platz));
    if (!inhalt)
        return 2;
    const ssize_t l = readlink(z, inhalt, platz);
    if (l < 0 || (size_t)l >= platz) {
        std::free(inhalt);
        return 1;
    }
    inhalt[l] = '\0';
    *weiter = inhalt;
    if (inhalt[0] == '/' || !std::strchr(z, '/'))
        return 0;
    const size_t ol = (size_t)(std::strrchr(z, '/') - z) + 1;
    char *voll = static_cast<char *>(std::malloc(ol + (size_t)l + 1));
    if (voll) {
        std::memcpy(voll, z, ol);
        std::memcpy(voll + ol, inhalt, (size_t)l + 1);
    }
    std::free(inhalt);
    *weiter = voll;
    return voll ? 0 : 2;
}

// Where a write to `pfad` lands: follows symbolic links to the end of their
// chain (also to a file not there yet), stopping at a path that names a
// descriptor. Fills *ziel (malloc'd) or *deskriptor, *gibt_es and *st.
// 0 on success, 1 when the path cannot be followed (a link loop, a name too
// long, a component that is no folder, no permission), 2 without memory.
static int ziel_finden(const char *pfad, char **ziel, int *deskriptor, bool *gibt_es, struct stat *st)
{
    *ziel = nullptr;
    *deskriptor = -1;
    *gibt_es = false;
    char *z = strdup(pfad);
    if (!z)
        return 2;
    for (int schritt = 0;; ++schritt) {
        const int n = deskriptor_von(z);
        if (n >= 0) {
            std::free(z);
            *deskriptor = n;
            return 0;
        }
        struct stat ls;
        if (lstat(z, &ls) != 0) {
            const int e = errno;
            if (e == ENOENT) {  // a new file; a missing folder shows when creating
                *ziel = z;
                return 0;
            }
            std::free(z);
            return e == ENOMEM ? 2 : 1;
        }
        if (!S_ISLNK(ls.st_mode)) {
            *gibt_es = true;
            *st = ls;
            *ziel = z;
            return 0;
        }
        char *weiter = nullptr;
        // 40 links in a row is the system's own limit: a loop.
        const int r = schritt == 40 ? 1 : link_lesen(z, ls.st_size, &weiter);
        std::free(z);
        if (r != 0)
            return r;
        z = weiter;
    }
}

// Output that is written where it is: through a descriptor the caller
// handed us, at its position and with its flags (">>" appends), or to a
// device or pipe, which has nothing to replace and which a rename could not
// reach (a directory fails here, before any work is done).
static int direkt_oeffnen(plattform_ausgabe *a, int deskriptor, const char *ziel)
{
    a->fd =
        deskriptor >= 0 ? fcntl(deskriptor, F_DUPFD_CLOEXEC, 3) : open(ziel, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (a->fd < 0)
        return errno == ENOMEM ? 2 : 1;
    a->direkt = true;
    return 0;
}

// The mode, owner and group the finished file gets: the existing file's,
// which must be writable for us (a file we may not write to is not
// replaced behind its back), or what creating the file itself would give.
static int rechte_merken(plattform_ausgabe *a, const char *ziel, bool gibt_es, const struct stat *st)
{
    if (!gibt_es) {
        const mode_t maske = umask(0);
        umask(maske);
        a->modus = 0666 & ~maske;
        return 0;
    }
    const int probe = open(ziel, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (probe < 0)
        return errno == ENOMEM ? 2 : 1;
    close(probe);
    a->modus = st->st_mode & 07777;
    a->besitzer = st->st_uid;
    a->gruppe = st->st_gid;
    return 0;
}

// Creates the temporary file beside `ziel` and keeps its name in *temp
// (malloc'd). The name has a fixed length, whatever the target's: a name
// that just fits the folder's limit still gets its temporary beside it.
static int temp_anlegen(plattform_ausgabe *a, const char *ziel, char **temp)
{
    char *ordner = ordner_von(ziel);
    const char MUSTER[] = "/.dravel-XXXXXX";
    char *t = ordner ? static_cast<char *>(std::malloc(std::strlen(ordner) + sizeof MUSTER)) : nullptr;
    if (!t) {
        std::free(ordner);
        return 2;
    }
    std::strcpy(t, ordner);
    std::strcat(t, MUSTER);
    std::free(ordner);
    // mkostemp creates the file exclusively with mode 0600: nobody else can
    // read the result before it is complete.
    sigset_t alt;
    endsignale_sperren(true, &alt);
    a->fd = mkostemp(t, O_CLOEXEC);
    const int e = errno;
    if (a->fd >= 0)
        temp_merken(t);
    endsignale_sperren(false, &alt);
    if (a->fd < 0) {
        std::free(t);
        return e == ENOMEM ? 2 : 1;
    }
    *temp = t;
    return 0;
}

int plattform_ausgabe_oeffnen(plattform_ausgabe *a, const char *pfad)
{
    plattform_ausgabe_leeren(a);
    char *ziel = nullptr;
    int deskriptor = -1;
    bool gibt_es = false;
    struct stat st;
    int r = ziel_finden(pfad, &ziel, &deskriptor, &gibt_es, &st);
    if (r != 0)
        return r;
    if (deskriptor >= 0 || (gibt_es && !S_ISREG(st.st_mode))) {
        r = direkt_oeffnen(a, deskriptor, ziel);
        std::free(ziel);
        return r;
    }
    char *temp = nullptr;
    r = rechte_merken(a, ziel, gibt_es, &st);
    if (r == 0)
        r = temp_anlegen(a, ziel, &temp);
    if (r != 0) {
        std::free(ziel);
        return r;
    }
    a->temp = temp;
    a->ziel = ziel;
    a->gibt_es = gibt_es;
    return 0;
}

bool plattform_ausgabe_schreiben(plattform_ausgabe *a, const void *bytes, size_t n)
{
    const char *p = static_cast<const char *>(bytes);
    while (n > 0) {
        const ssize_t w = write(a->fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// Removes the temporary file, with the end signals held off so the handler
// never sees it half-forgotten.
static void temp_entfernen(plattform_ausgabe *a)
{
    if (!a->temp)
        return;
    sigset_t alt;
    endsignale_sperren(true, &alt);
    unlink(a->temp);
    temp_gemerkt = 0;
    endsignale_sperren(false, &alt);
}

int plattform_ausgabe_abschliessen(plattform_ausgabe *a)
{
    int fehler = 0;
    if (!a->direkt && a->fd >= 0) {
        mode_t modus = (mode_t)a->modus;
        // The replaced file keeps its owner and group where the process may
        // give them (the superuser over another user's file, a user over a
        // file of one of his groups); where it may not, the result is ours,
        // and a setuid or setgid bit must not pass to an owner nobody chose.
        if (a->gibt_es && ((uid_t)a->besitzer != geteuid() || (gid_t)a->gruppe != getegid())) {
            bool gegeben = fchown(a->fd, (uid_t)a->besitzer, (gid_t)a->gruppe) == 0;
            if (!gegeben && (uid_t)a->besitzer == geteuid())
                gegeben = fchown(a->fd, (uid_t)-1, (gid_t)a->gruppe) == 0;
            if (!gegeben)
                modus &= ~(mode_t)(S_ISUID | S_ISGID);
        }
        // After the owner: changing it clears the setuid and setgid bits.
        if (fchmod(a->fd, modus) != 0)
            fehler = 1;
    }
    if (a->fd >= 0 && close(a->fd) != 0)
        fehler = 1;
    a->fd = -1;
    if (a->temp) {
        if (!fehler) {
            sigset_t alt;
            endsignale_sperren(true, &alt);
            fehler = rename(a->temp, a->ziel) != 0;
            if (!fehler)
                temp_gemerkt = 0;
            endsignale_sperren(false, &alt);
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
        close(a->fd);
    temp_entfernen(a);
    plattform_ausgabe_freigeben(a);
}
