/* The incremental stream reader: a state machine over the bytes fed, holding
 * at most one record, that checks the stream strictly against its layout. */

#include "diagpipe/reader.h"

#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

enum phase {
    in_signature, /* the 10 signature bytes */
    at_tag,       /* where a record or the end mark begins */
    in_head,      /* a message record's line and column */
    in_name,      /* a file record's name */
    in_text,      /* a message record's text */
    behind_end,   /* counting whatever follows the end mark */
    ended,        /* DIAGPIPE_END returned */
    broken        /* DIAGPIPE_DEFECT returned */
};

static const unsigned char signature[10] = {'Z', 'Q', '#', 'P', 'I', 'P', '#', 'O', 'K', 0};

struct diagpipe_reader {
    const unsigned char* in; /* bytes fed and not used yet */
    size_t in_left;
    int finished; /* diagpipe_reader_finish was called */
    enum phase phase;
    uint64_t offset; /* stream offset of *in */

    size_t signature_seen;
    uint64_t record_at; /* offset of the current record's tag */
    unsigned char head[4];
    size_t head_seen;
    uint16_t line, column;

    /* The string being read.  Its length counts every byte up to the NUL;
     * only the first max + 1 are looked at, as a longer one is a defect. */
    char str[DIAGPIPE_MAX_TEXT + 2];
    uint64_t str_at;
    uint64_t str_length;
    int str_has_break; /* a CR or LF among the bytes looked at */
    uint64_t break_at;
    unsigned char break_byte;

    char file[DIAGPIPE_MAX_NAME + 1]; /* the nearest file record's name */
    size_t file_length;

    uint64_t end_at;   /* offset of the end mark */
    uint64_t trailing; /* bytes behind it */

    diagpipe_defect defect;
    char what[160];
};

unsigned long diagpipe_reader_version(void) {
    return DIAGPIPE_READER_VERSION;
}

diagpipe_reader* diagpipe_reader_new(void) {
    diagpipe_reader* r = calloc(1, sizeof *r);
    if (r != NULL)
        r->phase = in_signature;
    return r;
}

void diagpipe_reader_free(diagpipe_reader* reader) {
    free(reader);
}

int diagpipe_reader_feed(diagpipe_reader* reader, const void* data, size_t size) {
    if (reader->in_left != 0 || reader->finished)
        return DIAGPIPE_MISUSE;
    reader->in = data;
    reader->in_left = size;
    return 0;
}

int diagpipe_reader_finish(diagpipe_reader* reader) {
    if (reader->in_left != 0)
        return DIAGPIPE_MISUSE;
    reader->finished = 1;
    return 0;
}

const diagpipe_defect* diagpipe_reader_defect(const diagpipe_reader* reader) {
    return reader->phase == broken ? &reader->defect : NULL;
}

/* The defect's words are put together piece by piece, without stdio, so
 * that the reader needs nothing of the C library but its memory functions
 * (and builds as a small WebAssembly module that imports nothing). */
static void say(diagpipe_reader* r, const char* text) {
    size_t at = strlen(r->what);
    while (*text != '\0' && at + 1 < sizeof r->what)
        r->what[at++] = *text++;
    r->what[at] = '\0';
}

/* A byte as 0x and two capital hex digits. */
static void say_byte(diagpipe_reader* r, unsigned char byte) {
    static const char hex[] = "0123456789ABCDEF";
    char text[5] = {'0', 'x', hex[byte >> 4], hex[byte & 0xF], '\0'};
    say(r, text);
}

static void say_number(diagpipe_reader* r, uint64_t n) {
    char digits[21];
    size_t at = sizeof digits - 1;
    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' + n % 10);
        n /= 10;
    } while (n != 0);
    say(r, digits + at);
}

/* Records the stream's first defect, whose words begin with what; the
 * caller may add more with say.  The reader stays broken from then on. */
static int fail(diagpipe_reader* r, uint64_t offset, int cut_short, const char* what) {
    r->what[0] = '\0';
    say(r, what);
    r->defect.offset = offset;
    r->defect.cut_short = cut_short;
    r->defect.what = r->what;
    r->phase = broken;
    return DIAGPIPE_DEFECT;
}

static void take(diagpipe_reader* r, size_t n) {
    r->in += n;
    r->in_left -= n;
    r->offset += n;
}

static void begin_string(diagpipe_reader* r, enum phase phase) {
    r->phase = phase;
    r->str_at = r->offset;
    r->str_length = 0;
    r->str_has_break = 0;
}

/* What the input ending here means for the phase the reader is in. */
static int at_input_end(diagpipe_reader* r) {
    switch (r->phase) {
    case in_signature:
        return fail(r, r->offset, 1, "stream cut short inside the signature");
    case at_tag:
        return fail(r, r->offset, 1, "stream cut short: no end mark");
    case in_head:
        return fail(r, r->offset, 1, "stream cut short inside a message record");
    case in_name:
        return fail(r, r->offset, 1, "stream cut short inside a file name (no NUL ends it)");
    case in_text:
        return fail(r, r->offset, 1, "stream cut short inside a message text (no NUL ends it)");
    case behind_end:
        if (r->trailing != 0) {
            (void)fail(r, r->end_at + 1, 0, "found ");
            say_number(r, r->trailing);
            say(r, " bytes behind the end mark, expected none");
            return DIAGPIPE_DEFECT;
        }
        r->phase = ended;
        return DIAGPIPE_END;
    case ended:
        return DIAGPIPE_END;
    case broken:
        break;
    }
    return DIAGPIPE_DEFECT;
}

/* The first NUL, LF or CR among the n bytes at p, or NULL.  One pass finds
 * where a string ends and whether a line break stands in it, as every string
 * of a sound stream ends at a NUL with neither before it. */
static const unsigned char* first_stop(const unsigned char* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i nul = _mm_setzero_si128();
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; n - i >= 16; i += 16) {
        __m128i v = _mm_loadu_si128((const __m128i*)(p + i));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, nul),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        unsigned mask = (unsigned)_mm_movemask_epi8(hit);
        if (mask != 0)
            return p + i + __builtin_ctz(mask);
    }
#else
    /* Eight bytes a step: a word holds one of the three exactly when one of
     * its bytes, or of its bytes XOR LF or XOR CR, is zero.  The byte
     * itself is then found one at a time. */
    const uint64_t ones = 0x0101010101010101ULL;
    const uint64_t highs = 0x8080808080808080ULL;
    for (; n - i >= 8; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        uint64_t l = w ^ ones * '\n';
        uint64_t c = w ^ ones * '\r';
        if ((((w - ones) & ~w) | ((l - ones) & ~l) | ((c - ones) & ~c)) & highs)
            break;
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == 0 || p[i] == '\n' || p[i] == '\r')
            return p + i;
    }
    return NULL;
}

/* Takes string bytes up to and including the NUL, or all there are.
 * Returns 1 when the string is whole and sound, 0 when more is needed, and
 * DIAGPIPE_DEFECT. */
static int take_string(diagpipe_reader* r, size_t max, const char* what) {
    /* A break, when there is one, stands before the NUL: the NUL is then
     * looked for behind it. */
    const unsigned char* stop = first_stop(r->in, r->in_left);
    const unsigned char* brk = stop != NULL && *stop != 0 ? stop : NULL;
    const unsigned char* nul =
        brk != NULL ? memchr(brk, 0, r->in_left - (size_t)(brk - r->in)) : stop;
    size_t span = nul != NULL ? (size_t)(nul - r->in) : r->in_left;

    /* Only the first max + 1 bytes matter: one more than max is a defect
     * already, and its report counts the rest without looking at it. */
    if (r->str_length <= max) {
        size_t room = max + 1 - (size_t)r->str_length;
        size_t look = span < room ? span : room;
        if (!r->str_has_break && brk != NULL && (size_t)(brk - r->in) < look) {
            r->str_has_break = 1;
            r->break_at = r->offset + (uint64_t)(brk - r->in);
            r->break_byte = *brk;
        }
        memcpy(r->str + r->str_length, r->in, look);
    }
    r->str_length += span;
    take(r, span);
    if (nul == NULL)
        return 0;
    take(r, 1);

    /* A NUL ends the string; only then is a defect inside it reported, so
     * that a stream cut short inside a string always says so. */
    if (r->str_has_break) {
        (void)fail(r, r->break_at, 0, "found ");
        say_byte(r, r->break_byte);
        say(r, " in a ");
        say(r, what);
        say(r, ", expected no CR or LF in it");
        return DIAGPIPE_DEFECT;
    }
    if (r->str_length > max) {
        (void)fail(r, r->str_at, 0, "found a ");
        say(r, what);
        say(r, " of ");
        say_number(r, r->str_length);
        say(r, " bytes, expected at most ");
        say_number(r, max);
        return DIAGPIPE_DEFECT;
    }
    r->str[r->str_length] = '\0';
    return 1;
}

/* A message record that lies whole and sound in the bytes fed is taken where
 * it stands: its text is already NUL-terminated there.  Anything else, and
 * every defect, goes the general way. */
static int take_whole_message(diagpipe_reader* r, diagpipe_record* record) {
    const unsigned char* p = r->in;
    if (r->in_left < 6 || p[0] != 0x01)
        return 0;
    uint16_t line = (uint16_t)(p[1] | p[2] << 8);
    uint16_t column = (uint16_t)(p[3] | p[4] << 8);
    size_t look = r->in_left - 5;
    if (look > DIAGPIPE_MAX_TEXT + 1)
        look = DIAGPIPE_MAX_TEXT + 1;
    const unsigned char* end = first_stop(p + 5, look);
    if (line == 0 || column == 0 || end == NULL || *end != 0)
        return 0;
    size_t length = (size_t)(end - (p + 5));
    record->kind = DIAGPIPE_MESSAGE_RECORD;
    record->offset = r->offset;
    record->text = (const char*)(p + 5);
    record->length = length;
    record->line = line;
    record->column = column;
    record->file = r->file;
    record->file_length = r->file_length;
    take(r, length + 6);
    return 1;
}

/* The same for a file record: its name becomes the nearest file's at once. */
static int take_whole_file(diagpipe_reader* r, diagpipe_record* record) {
    const unsigned char* p = r->in;
    if (r->in_left < 2 || p[0] != 0x00)
        return 0;
    size_t look = r->in_left - 1;
    if (look > DIAGPIPE_MAX_NAME + 1)
        look = DIAGPIPE_MAX_NAME + 1;
    const unsigned char* end = first_stop(p + 1, look);
    if (end == NULL || *end != 0)
        return 0;
    size_t length = (size_t)(end - (p + 1));
    memcpy(r->file, p + 1, length + 1);
    r->file_length = length;
    record->kind = DIAGPIPE_FILE_RECORD;
    record->offset = r->offset;
    record->text = r->file;
    record->length = length;
    record->line = 0;
    record->column = 0;
    record->file = r->file;
    record->file_length = length;
    take(r, length + 2);
    return 1;
}

/* Everything but a whole record: the state machine, a step at a time.  Kept
 * out of diagpipe_reader_next, so that the common case saves and restores
 * none of the registers this needs. */
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static int
read_step_by_step(diagpipe_reader* r, diagpipe_record* record) {
    for (;;) {
        if (r->phase == ended)
            return DIAGPIPE_END;
        if (r->phase == broken)
            return DIAGPIPE_DEFECT;
        if (r->in_left == 0)
            return r->finished ? at_input_end(r) : DIAGPIPE_NEED_MORE;

        switch (r->phase) {
        case in_signature: {
            unsigned char c = *r->in;
            size_t i = r->signature_seen;
            if (c != signature[i]) {
                (void)fail(r, r->offset, 0, "found ");
                say_byte(r, c);
                say(r, " in the signature, expected ");
                say_byte(r, signature[i]);
                return DIAGPIPE_DEFECT;
            }
            take(r, 1);
            if (++r->signature_seen == sizeof signature)
                r->phase = at_tag;
            break;
        }
        case at_tag: {
            unsigned char tag = *r->in;
            r->record_at = r->offset;
            if (tag == 0x7F) {
                r->end_at = r->offset;
                r->phase = behind_end;
            } else if (tag == 0x00) {
                take(r, 1);
                begin_string(r, in_name);
                break;
            } else if (tag == 0x01) {
                r->head_seen = 0;
                r->phase = in_head;
            } else {
                (void)fail(r, r->offset, 0, "found record tag ");
                say_byte(r, tag);
                say(r, ", expected 0x00 (file), 0x01 (message) or 0x7F (end)");
                return DIAGPIPE_DEFECT;
            }
            take(r, 1);
            break;
        }
        case in_head: {
            size_t n = sizeof r->head - r->head_seen;
            if (n > r->in_left)
                n = r->in_left;
            memcpy(r->head + r->head_seen, r->in, n);
            r->head_seen += n;
            take(r, n);
            if (r->head_seen < sizeof r->head)
                break;
            r->line = (uint16_t)(r->head[0] | r->head[1] << 8);
            r->column = (uint16_t)(r->head[2] | r->head[3] << 8);
            /* The filter never writes a 0, and no host could place one. */
            if (r->line == 0)
                return fail(r, r->record_at + 1, 0, "found line number 0, expected 1 or more");
            if (r->column == 0)
                return fail(r, r->record_at + 3, 0, "found column 0, expected 1 or more");
            begin_string(r, in_text);
            break;
        }
        case in_name: {
            int rc = take_string(r, DIAGPIPE_MAX_NAME, "file name");
            if (rc != 1)
                break; /* a defect ends the loop at its top */
            r->file_length = (size_t)r->str_length;
            memcpy(r->file, r->str, r->file_length + 1);
            r->phase = at_tag;
            record->kind = DIAGPIPE_FILE_RECORD;
            record->offset = r->record_at;
            record->text = r->file;
            record->length = r->file_length;
            record->line = 0;
            record->column = 0;
            record->file = r->file;
            record->file_length = r->file_length;
            return DIAGPIPE_RECORD;
        }
        case in_text: {
            int rc = take_string(r, DIAGPIPE_MAX_TEXT, "message text");
            if (rc != 1)
                break;
            r->phase = at_tag;
            record->kind = DIAGPIPE_MESSAGE_RECORD;
            record->offset = r->record_at;
            record->text = r->str;
            record->length = (size_t)r->str_length;
            record->line = r->line;
            record->column = r->column;
            record->file = r->file;
            record->file_length = r->file_length;
            return DIAGPIPE_RECORD;
        }
        case behind_end:
            r->trailing += r->in_left;
            take(r, r->in_left);
            break;
        case ended:
        case broken:
            break;
        }
    }
}

int diagpipe_reader_next(diagpipe_reader* r, diagpipe_record* record) {
    if (r->phase == at_tag && (take_whole_message(r, record) || take_whole_file(r, record)))
        return DIAGPIPE_RECORD;
    return read_step_by_step(r, record);
}
