// The C++ view of the stream reader, over its C interface.

#include "reader/stream_reader.h"

#include "diagpipe/reader.h"

#include <memory>
#include <new>

namespace diagpipe::reader {

namespace {

// Frees the reader through diagpipe_reader_free on every way out of read_stream, a throw from
// on_record included.
struct reader_deleter {
    void operator()(diagpipe_reader* r) const { diagpipe_reader_free(r); }
};

// Copies the reader's defect into owned strings and values; cut_short's int becomes a bool.
stream_defect defect_of(const diagpipe_reader* r) {
    const diagpipe_defect* d = diagpipe_reader_defect(r);
    return {d->offset, d->cut_short != 0, d->what};
}

} // namespace

std::optional<stream_defect> read_stream(std::span<const unsigned char> data,
                                         const std::function<void(const record&)>& on_record) {
    std::unique_ptr<diagpipe_reader, reader_deleter> r(diagpipe_reader_new());
    // A null reader from diagpipe_reader_new is reported as bad_alloc.
    if (!r)
        throw std::bad_alloc();
    (void)diagpipe_reader_feed(r.get(), data.data(), data.size());
    diagpipe_record rec;
    int status;
    for (;;) {
        // Drains every record; when the reader asks for more, the whole span is already fed, so
        // finish is called and the loop drains again.
        while ((status = diagpipe_reader_next(r.get(), &rec)) == DIAGPIPE_RECORD) {
            // The text is copied by length, so NUL bytes inside it are kept.
            on_record({rec.kind == DIAGPIPE_FILE_RECORD ? record_kind::file : record_kind::message,
                       rec.offset, std::string(rec.text, rec.length), rec.line, rec.column});
        }
        if (status != DIAGPIPE_NEED_MORE)
            break;
        (void)diagpipe_reader_finish(r.get()); // every byte is used: the stream ends
    }
    // Only a defect status gives a result; any other final status gives none.
    if (status == DIAGPIPE_DEFECT)
        return defect_of(r.get());
    return std::nullopt;
}

decoded_stream decode_stream(std::span<const unsigned char> data) {
    decoded_stream out;
    out.defect = read_stream(data, [&](const record& r) { out.records.push_back(r); });
    return out;
}

std::string describe(const stream_defect& d) {
    // An offset of 12 with what "bad tag" gives "offset 12: bad tag".
    return "offset " + std::to_string(d.offset) + ": " + d.what;
}

} // namespace diagpipe::reader
