/* Modem lines for pseudo-terminals, preloaded (LD_PRELOAD) into Wine when the Windows tests
 * run: a pty has no DTR, RTS, CTS, DSR or DCD, so the four modem-line ioctls fail on it, and
 * Wine passes the failure on (EscapeCommFunction's SETDTR fails with error 50). A real COM
 * port has the lines; here the test environment supplies them, the program under test is
 * unchanged. Only a call that fails with ENOTTY or EINVAL on a pty is answered; every other
 * call is the system's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

static int lines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;

/* Unix98 pty slaves (/dev/pts/N) have majors 136 to 143. */
static int IsPty(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, ...);
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (!real) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    const int r = real(fd, request, arg);
    if (r == 0 || (errno != ENOTTY && errno != EINVAL)) return r;
    if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC)
        return r;
    const int err = errno;
    if (!arg || !IsPty(fd)) {
        errno = err;
        return r;
    }
    const int bits = *(int*)arg;
    switch (request) {
        case TIOCMGET: *(int*)arg = __atomic_load_n(&lines, __ATOMIC_SEQ_CST); break;
        case TIOCMSET: __atomic_store_n(&lines, bits, __ATOMIC_SEQ_CST); break;
        case TIOCMBIS: __atomic_fetch_or(&lines, bits, __ATOMIC_SEQ_CST); break;
        default: __atomic_fetch_and(&lines, ~bits, __ATOMIC_SEQ_CST); break;
    }
    return 0;
}
