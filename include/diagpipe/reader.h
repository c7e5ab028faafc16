/* diagpipe/reader.h: reads a diagpipe message stream as it arrives, for
 * host programs in C, C++ or any language with a C foreign-function call. */
#ifndef DIAGPIPE_READER_H
#define DIAGPIPE_READER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface.  Within one major version, programs built
 * against an older minor version keep working unchanged. */
#define DIAGPIPE_READER_VERSION_MAJOR 0
#define DIAGPIPE_READER_VERSION_MINOR 2
#define DIAGPIPE_READER_VERSION_PATCH 0
#define DIAGPIPE_READER_VERSION                                                                    \
    (DIAGPIPE_READER_VERSION_MAJOR * 10000 + DIAGPIPE_READER_VERSION_MINOR * 100 +                 \
     DIAGPIPE_READER_VERSION_PATCH)

/* The longest file name and message text that the stream's layout allows,
 * in bytes, without their terminating NUL. */
#define DIAGPIPE_MAX_NAME 79
#define DIAGPIPE_MAX_TEXT 128

/* What diagpipe_reader_next returns; diagpipe_reader_feed and
 * diagpipe_reader_finish return 0 or DIAGPIPE_MISUSE. */
enum diagpipe_status {
    DIAGPIPE_NEED_MORE = 0, /* every byte fed so far is used: feed more, or finish */
    DIAGPIPE_RECORD = 1,    /* *record holds the next record */
    DIAGPIPE_END = 2,       /* the stream was whole and sound, and has ended */
    DIAGPIPE_DEFECT = -1,   /* the stream breaks its layout: see diagpipe_reader_defect */
    DIAGPIPE_MISUSE = -2    /* a call out of order (see each function) */
};

enum diagpipe_record_kind {
    DIAGPIPE_FILE_RECORD = 0,   /* names the file that the messages behind it belong to */
    DIAGPIPE_MESSAGE_RECORD = 1 /* one diagnostic */
};

/* One record.  The strings are 8-bit bytes exactly as the stream holds them
 * (no character set is implied), NUL-terminated, and never hold CR or LF.
 * They stay valid until the next call on the reader (a text may point into
 * the bytes fed, which stay valid that long). */
typedef struct diagpipe_record {
    int kind;           /* enum diagpipe_record_kind */
    uint64_t offset;    /* byte offset of the record's tag in the stream */
    const char* text;   /* the file name, or the message text */
    size_t length;      /* bytes in text, at most DIAGPIPE_MAX_NAME or _TEXT */
    uint16_t line;      /* messages: 1 or more */
    uint16_t column;    /* messages: 1 or more */
    const char* file;   /* messages: the name of the nearest file record before
                           it, or "" when there is none; for a file record, text */
    size_t file_length; /* bytes in file */
} diagpipe_record;

/* The first defect of a stream: where it is and what was found there. */
typedef struct diagpipe_defect {
    uint64_t offset;  /* byte offset in the stream */
    int cut_short;    /* 1 when the stream ended before its end mark */
    const char* what; /* one line of English, e.g. "found column 0, expected 1 or more" */
} diagpipe_defect;

typedef struct diagpipe_reader diagpipe_reader;

/* The DIAGPIPE_READER_VERSION of the library that is linked in. */
unsigned long diagpipe_reader_version(void);

/* A new reader at the start of a stream, or NULL when out of memory.  Its
 * memory is fixed: it does not grow with the stream. */
diagpipe_reader* diagpipe_reader_new(void);

/* Releases a reader; NULL is allowed. */
void diagpipe_reader_free(diagpipe_reader* reader);

/* Hands the reader the next size bytes of the stream, in any split.  The
 * bytes are not copied: they must stay valid until diagpipe_reader_next has
 * returned DIAGPIPE_NEED_MORE.  DIAGPIPE_MISUSE when bytes fed before are not
 * used up yet, or after diagpipe_reader_finish. */
int diagpipe_reader_feed(diagpipe_reader* reader, const void* data, size_t size);

/* Tells the reader that the stream has no more bytes.  DIAGPIPE_MISUSE when
 * bytes fed before are not used up yet. */
int diagpipe_reader_finish(diagpipe_reader* reader);

/* Decodes the next record from the bytes fed.  Returns DIAGPIPE_RECORD and
 * fills *record; DIAGPIPE_NEED_MORE when the bytes are used up before the
 * next record is whole; DIAGPIPE_END after the end mark, once the stream is
 * finished with nothing behind it; DIAGPIPE_DEFECT at the first defect.
 * After DIAGPIPE_END or DIAGPIPE_DEFECT it returns the same again. */
int diagpipe_reader_next(diagpipe_reader* reader, diagpipe_record* record);

/* The defect, once diagpipe_reader_next has returned DIAGPIPE_DEFECT; NULL
 * before.  It belongs to the reader. */
const diagpipe_defect* diagpipe_reader_defect(const diagpipe_reader* reader);

#ifdef __cplusplus
}
#endif

#endif /* DIAGPIPE_READER_H */
