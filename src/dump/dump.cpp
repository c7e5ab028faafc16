// diagpipe-dump's work: decode a stream, show its messages, report a defect.

#include "dump/dump.h"

#include "reader/stream_reader.h"

namespace diagpipe::dump {

int run_dump(const dump_options& options, std::span<const unsigned char> stream, std::string& out,
             std::string& err) {
    std::string error;
    auto encoding = to_utf8::open(options.encoding, error);
    if (!encoding) {
        err = error;
        return exit_usage;
    }
    auto form = make_formatter(options.format, *encoding);

    std::string file; // the name of the nearest file record so far
    auto defect = reader::read_stream(stream, [&](const reader::record& r) {
        if (r.kind == reader::record_kind::file)
            file = r.text;
        else if (!options.check_only)
            form->message(out, file, r);
    });
    if (!options.check_only)
        form->finish(out);
    if (defect) {
        err = "bad stream: " + reader::describe(*defect);
        return exit_bad_stream;
    }
    return exit_sound;
}

} // namespace diagpipe::dump
