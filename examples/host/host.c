/* A small host program: reads a diagpipe message stream from a file (or
 * standard input) and prints its messages as file:line:column: text. */

#include <diagpipe/reader.h>

#include <stdio.h>

/* Opens the file named by the first argument in binary mode, or uses standard input when there is
   none; perror is reached only when fopen failed, so argv[1] exists there. */
int main(int argc, char** argv) {
    FILE* in = argc > 1 ? fopen(argv[1], "rb") : stdin;
    if (in == NULL) {
        perror(argv[1]);
        return 1;
    }
    diagpipe_reader* reader = diagpipe_reader_new();
    if (reader == NULL) {
        fputs("host: out of memory\n", stderr);
        return 1;
    }

    unsigned char buf[4096];
    diagpipe_record rec;
    int status = DIAGPIPE_NEED_MORE;
    /* Each pass feeds one read's bytes, or calls finish once fread returns nothing, then drains
       records until the reader wants more; after finish, next yields DIAGPIPE_END or
       DIAGPIPE_DEFECT, which ends the loop. */
    while (status == DIAGPIPE_NEED_MORE) {
        size_t n = fread(buf, 1, sizeof buf, in);
        /* The feed result is not checked because the inner loop always drains to
           DIAGPIPE_NEED_MORE first, so no fed bytes are left unused and buf may be overwritten. */
        if (n > 0)
            diagpipe_reader_feed(reader, buf, n);
        else if (ferror(in))
            break;
        else
            diagpipe_reader_finish(reader);
        while ((status = diagpipe_reader_next(reader, &rec)) == DIAGPIPE_RECORD) {
            if (rec.kind == DIAGPIPE_MESSAGE_RECORD)
                printf("%s:%u:%u: %s\n", rec.file, (unsigned)rec.line, (unsigned)rec.column,
                       rec.text);
        }
    }

    int exit_status = 0;
    if (status == DIAGPIPE_DEFECT) {
        const diagpipe_defect* d = diagpipe_reader_defect(reader);
        fprintf(stderr, "host: bad stream: offset %llu: %s\n", (unsigned long long)d->offset,
                d->what);
        exit_status = 2;
    } else if (status != DIAGPIPE_END) {
        perror("host: read error");
        exit_status = 1;
    }
    diagpipe_reader_free(reader);
    /* A failed flush means buffered output was lost, so it counts as failure. */
    if (fflush(stdout) != 0)
        exit_status = 1;
    return exit_status;
}
