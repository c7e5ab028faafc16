/* What the JavaScript binding needs beyond the reader's own functions: one
 * record and an input block that live as long as the reader, and the
 * record's fields by accessor, so that JavaScript never depends on how a C
 * compiler lays a struct out. */

#include "diagpipe/reader.h"

#include <stdlib.h>

#define EXPORT(name) __attribute__((export_name(#name)))

/* The bytes of a chunk are copied here before they are fed: JavaScript's
 * own arrays are outside the module's memory. */
#define BLOCK_SIZE 65536

struct host {
    diagpipe_reader* reader;
    diagpipe_record record;
    unsigned char block[BLOCK_SIZE];
};

EXPORT(host_new) struct host* host_new(void) {
    struct host* h = calloc(1, sizeof *h);
    if (h == NULL)
        return NULL;
    h->reader = diagpipe_reader_new();
    if (h->reader == NULL) {
        free(h);
        return NULL;
    }
    return h;
}

EXPORT(host_free) void host_free(struct host* h) {
    if (h != NULL)
        diagpipe_reader_free(h->reader);
    free(h);
}

EXPORT(host_block) unsigned char* host_block(struct host* h) {
    return h->block;
}

EXPORT(host_block_size) unsigned host_block_size(void) {
    return BLOCK_SIZE;
}

EXPORT(host_feed) int host_feed(struct host* h, unsigned size) {
    return diagpipe_reader_feed(h->reader, h->block, size);
}

EXPORT(host_finish) int host_finish(struct host* h) {
    return diagpipe_reader_finish(h->reader);
}

EXPORT(host_next) int host_next(struct host* h) {
    return diagpipe_reader_next(h->reader, &h->record);
}

EXPORT(record_kind) int record_kind(const struct host* h) {
    return h->record.kind;
}

/* Offsets fit in a double's 53 bits exactly. */
EXPORT(record_offset) double record_offset(const struct host* h) {
    return (double)h->record.offset;
}

EXPORT(record_text) const char* record_text(const struct host* h) {
    return h->record.text;
}

EXPORT(record_length) unsigned record_length(const struct host* h) {
    return (unsigned)h->record.length;
}

EXPORT(record_file) const char* record_file(const struct host* h) {
    return h->record.file;
}

EXPORT(record_file_length) unsigned record_file_length(const struct host* h) {
    return (unsigned)h->record.file_length;
}

EXPORT(record_line) unsigned record_line(const struct host* h) {
    return h->record.line;
}

EXPORT(record_column) unsigned record_column(const struct host* h) {
    return h->record.column;
}

EXPORT(defect_offset) double defect_offset(const struct host* h) {
    const diagpipe_defect* d = diagpipe_reader_defect(h->reader);
    return d != NULL ? (double)d->offset : -1;
}

EXPORT(defect_cut_short) int defect_cut_short(const struct host* h) {
    const diagpipe_defect* d = diagpipe_reader_defect(h->reader);
    return d != NULL && d->cut_short;
}

EXPORT(defect_what) const char* defect_what(const struct host* h) {
    const diagpipe_defect* d = diagpipe_reader_defect(h->reader);
    return d != NULL ? d->what : "";
}

EXPORT(reader_version) unsigned reader_version(void) {
    return (unsigned)diagpipe_reader_version();
}
