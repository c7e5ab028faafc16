/* Counts the LFs of standard input, as wc -l does: the floor that the
 * aarch64 filter is held against under the same emulator, where no
 * aarch64 wc is at hand. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(void) {
    static char buf[1 << 16];
    unsigned long long lines = 0;
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0) {
        const char* p = buf;
        const char* end = buf + n;
        while ((p = memchr(p, '\n', (size_t)(end - p))) != NULL) {
            ++lines;
            ++p;
        }
    }
    if (n < 0)
        return 1;
    return printf("%llu\n", lines) < 0;
}
