// One report as diagpipe-run writes it: under a temporary name beside its
// own, through the dump's blocked output, renamed into place when whole.
#pragma once

#include "dump/output.h"
#include "platform/output_files.h"

#include <string>

namespace diagpipe::run {

class report_file final : public dump::output_sink {
  public:
    report_file() = default;
    ~report_file() override;
    report_file(const report_file&) = delete;
    report_file& operator=(const report_file&) = delete;

    // Creates the temporary file; false with "NAME: reason" in error.
    bool open(const std::string& path, std::string& error);

    io_result write_output(const unsigned char* buf, std::size_t n) override;

    // Renames the complete file into place; false with "NAME: reason" in
    // error, the earlier file at the name left as it was.  out, when given,
    // is flushed first and its failure counts.
    bool commit(dump::output* out, std::string& error);

    // Removes the temporary file.
    void discard();

    const std::string& path() const { return file_.path; }

  private:
    staged_file file_;
};

} // namespace diagpipe::run
