/* Injects faults into the real read(2), write(2) and lseek(2) of standard
 * input and output, for the fault runs: LD_PRELOAD this library and name the
 * fault in DIAGPIPE_FAULT:
 *   short        every transfer moves at most 3 bytes
 *   eintr        every transfer fails with EINTR once before it goes through
 *   eagain       likewise with EAGAIN, as a non-blocking descriptor would
 *   read-eio:N   the Nth read of standard input and all later ones fail (EIO)
 *   write-enospc:N  the Nth write of standard output and all later fail (ENOSPC)
 *   seek-fail    every lseek of standard input or output fails (ESPIPE)
 *   seek-eio:N   the Nth lseek of standard input and all later ones fail (EIO)
 *   fork-eagain:N  the Nth fork of the process and all later ones fail
 *                (EAGAIN), as at the limit of processes
 *   fork-parent-late  every fork returns in the parent only after 300 ms, so
 *                that the child runs ahead as a busy machine may let it */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int reads, writes, input_seeks, forks, pending_read, pending_write;

static const char* fault(void) {
    const char* f = getenv("DIAGPIPE_FAULT");
    return f != NULL ? f : "";
}

static int fault_count(const char* name) {
    size_t n = strlen(name);
    return strncmp(fault(), name, n) == 0 && fault()[n] == ':' ? atoi(fault() + n + 1) : 0;
}

/* Fails this call once with err when the fault asks for it. */
static int fails_once(int* pending, int err) {
    *pending = !*pending;
    if (*pending) {
        errno = err;
        return 1;
    }
    return 0;
}

ssize_t read(int fd, void* buf, size_t n) {
    static ssize_t (*real)(int, void*, size_t);
    if (real == NULL)
        real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    if (fd != 0)
        return real(fd, buf, n);
    ++reads;
    int eio_at = fault_count("read-eio");
    if (eio_at > 0 && reads >= eio_at) {
        errno = EIO;
        return -1;
    }
    if (strcmp(fault(), "eintr") == 0 && fails_once(&pending_read, EINTR))
        return -1;
    if (strcmp(fault(), "eagain") == 0 && fails_once(&pending_read, EAGAIN))
        return -1;
    if (strcmp(fault(), "short") == 0 && n > 3)
        n = 3;
    return real(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n) {
    static ssize_t (*real)(int, const void*, size_t);
    if (real == NULL)
        real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (fd != 1)
        return real(fd, buf, n);
    ++writes;
    int enospc_at = fault_count("write-enospc");
    if (enospc_at > 0 && writes >= enospc_at) {
        errno = ENOSPC;
        return -1;
    }
    if (strcmp(fault(), "eintr") == 0 && fails_once(&pending_write, EINTR))
        return -1;
    if (strcmp(fault(), "eagain") == 0 && fails_once(&pending_write, EAGAIN))
        return -1;
    if (strcmp(fault(), "short") == 0 && n > 3)
        n = 3;
    return real(fd, buf, n);
}

off_t lseek(int fd, off_t offset, int whence) {
    static off_t (*real)(int, off_t, int);
    if (real == NULL)
        real = (off_t(*)(int, off_t, int))dlsym(RTLD_NEXT, "lseek");
    if ((fd == 0 || fd == 1) && strcmp(fault(), "seek-fail") == 0) {
        errno = ESPIPE;
        return -1;
    }
    int eio_at = fault_count("seek-eio");
    if (fd == 0 && eio_at > 0 && ++input_seeks >= eio_at) {
        errno = EIO;
        return -1;
    }
    return real(fd, offset, whence);
}

pid_t fork(void) {
    static pid_t (*real)(void);
    if (real == NULL)
        real = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
    int eagain_at = fault_count("fork-eagain");
    if (eagain_at > 0 && ++forks >= eagain_at) {
        errno = EAGAIN;
        return -1;
    }
    pid_t pid = real();
    if (pid > 0 && strcmp(fault(), "fork-parent-late") == 0)
        (void)usleep(300000);
    return pid;
}
