/* Preloaded into dravel-wav by its out-of-memory test: makes exactly one
 * allocation fail, the Nth one the program makes from the start of main on
 * (DRAVEL_MALLOC_FEHLER=N), and notes in the file DRAVEL_MALLOC_PROTOKOLL
 * that it did. Everything before main (the loader, the runtime libraries'
 * start-up) is left alone: only the program's own paths are under test.
 * Calls neither malloc nor stdio itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);

static int aktiv;          /* main has started */
static unsigned long zahl; /* allocations since */
static unsigned long ziel; /* the one to fail; 0: none */

static int scheitern(void)
{
    if (!aktiv || ziel == 0 || ++zahl != ziel)
        return 0;
    const char *p = getenv("DRAVEL_MALLOC_PROTOKOLL");
    if (p) {
        int fd = open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)!write(fd, "1", 1);
            close(fd);
        }
    }
    errno = ENOMEM;
    return 1;
}

void *malloc(size_t n)
{
    return scheitern() ? NULL : __libc_malloc(n);
}
void *calloc(size_t a, size_t b)
{
    return scheitern() ? NULL : __libc_calloc(a, b);
}
void *realloc(void *p, size_t n)
{
    return scheitern() ? NULL : __libc_realloc(p, n);
}
void *aligned_alloc(size_t a, size_t n)
{
    return scheitern() ? NULL : __libc_memalign(a, n);
}
void *memalign(size_t a, size_t n)
{
    return scheitern() ? NULL : __libc_memalign(a, n);
}
int posix_memalign(void **z, size_t a, size_t n)
{
    if (scheitern())
        return ENOMEM;
    void *p = __libc_memalign(a, n);
    if (!p)
        return ENOMEM;
    *z = p;
    return 0;
}

/* main is reached through __libc_start_main: counting starts there. */
typedef int (*haupt_t)(int, char **, char **);
static haupt_t echtes_main;

static int mein_main(int argc, char **argv, char **envp)
{
    const char *n = getenv("DRAVEL_MALLOC_FEHLER");
    ziel = n ? strtoul(n, NULL, 10) : 0;
    aktiv = 1;
    return echtes_main(argc, argv, envp);
}

int __libc_start_main(haupt_t haupt, int argc, char **argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void *stack)
{
    typedef int (*start_t)(haupt_t, int, char **, void (*)(void), void (*)(void), void (*)(void), void *);
    start_t echt = (start_t)dlsym(RTLD_NEXT, "__libc_start_main");
    echtes_main = haupt;
    return echt(mein_main, argc, argv, init, fini, rtld_fini, stack);
}
