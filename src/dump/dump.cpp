// diagpipe-dump's work: read, decode and show a stream as it arrives.

#include "dump/dump.h"

#include "diagpipe/reader.h"
#include "platform/host_io.h"

#include <memory>
#include <new>

namespace diagpipe::dump {

namespace {

struct reader_deleter {
    void operator()(diagpipe_reader* r) const { diagpipe_reader_free(r); }
};

// The reader's version is the project's (the build checks it).
std::string tool_version() {
    return std::to_string(DIAGPIPE_READER_VERSION_MAJOR) + "." +
           std::to_string(DIAGPIPE_READER_VERSION_MINOR) + "." +
           std::to_string(DIAGPIPE_READER_VERSION_PATCH);
}

} // namespace

int run_dump(const dump_options& options, dump_streams& io, std::string& err) {
    std::string error;
    auto encoding = to_utf8::open(options.encoding, error);
    if (!encoding) {
        err = error;
        return exit_usage;
    }
    std::unique_ptr<diagpipe_reader, reader_deleter> reader(diagpipe_reader_new());
    if (!reader) {
        err = "out of memory";
        return exit_usage;
    }
    auto form = make_formatter(options.format, *encoding, tool_version());
    output out(io);
    std::unique_ptr<unsigned char[]> block(new unsigned char[input_block_size]);

    if (!options.check_only)
        form->begin(out);
    int status = DIAGPIPE_NEED_MORE;
    while (status == DIAGPIPE_NEED_MORE) {
        io_result rd = io.read_input(block.get(), input_block_size);
        if (rd.status == io_status::interrupted)
            continue;
        if (rd.status == io_status::failed) {
            // The output so far is finished as a failed run, so that a SARIF
            // log stays whole.
            err = options.input_name + ": " + error_text(rd.error);
            if (!options.check_only)
                form->finish(out, &err);
            (void)out.flush();
            return exit_usage;
        }
        if (rd.count == 0)
            (void)diagpipe_reader_finish(reader.get());
        else
            (void)diagpipe_reader_feed(reader.get(), block.get(), rd.count);

        diagpipe_record r;
        while ((status = diagpipe_reader_next(reader.get(), &r)) == DIAGPIPE_RECORD) {
            if (r.kind == DIAGPIPE_MESSAGE_RECORD && !options.check_only)
                form->message(out, r);
        }
        // A host watching a build sees each block's messages at once.
        if (status == DIAGPIPE_NEED_MORE && !out.flush())
            break;
    }

    const diagpipe_defect* defect = diagpipe_reader_defect(reader.get());
    if (defect != nullptr)
        err = "bad stream: offset " + std::to_string(defect->offset) + ": " + defect->what;
    if (!options.check_only && status != DIAGPIPE_NEED_MORE)
        form->finish(out, defect != nullptr ? &err : nullptr);
    if (!out.flush()) {
        err = "standard output: " + error_text(out.error());
        return exit_usage;
    }
    return defect != nullptr ? exit_bad_stream : exit_sound;
}

} // namespace diagpipe::dump
