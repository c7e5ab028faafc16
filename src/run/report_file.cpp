// A report staged beside its name and renamed into place.

#include "run/report_file.h"

#include "dump/echo.h"
#include "platform/host_io.h"

namespace diagpipe::run {

// Also runs after a failed or skipped commit, so a report never renamed into place does not leave
// its temporary file behind.
report_file::~report_file() {
    discard();
}

bool report_file::open(const std::string& path, std::string& error) {
    int err = 0;
    if (!stage_file(path, file_, err)) {
        error = dump::echoed(path) + ": " + error_text(err);
        return false;
    }
    return true;
}

io_result report_file::write_output(const unsigned char* buf, std::size_t n) {
    return write_some(file_.fd, buf, n);
}

bool report_file::commit(dump::output* out, std::string& error) {
    std::string name = dump::echoed(file_.path);
    // The blocked output may still hold bytes, which must reach the file before the rename or the
    // name would get a short report.
    if (out != nullptr && !out->flush()) {
        error = name + ": " + error_text(out->error());
        // A report missing its last block is dropped, not renamed, so the earlier file at the name
        // stays.
        discard();
        return false;
    }
    int err = 0;
    if (!commit_file(file_, err)) {
        error = name + ": " + error_text(err);
        return false;
    }
    return true;
}

void report_file::discard() {
    discard_file(file_);
}

} // namespace diagpipe::run
