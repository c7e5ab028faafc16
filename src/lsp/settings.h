// diagpipe-lsp's settings: what each one holds, and how a client's JSON
// is read into them, a wrong value leaving the setting as it was.
#pragma once

#include "dump/encoding.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace diagpipe::lsp {

// DiagnosticSeverity, as the protocol numbers it.
enum class severity { error = 1, warning = 2, information = 3 };

struct settings {
    std::vector<std::string> command; // empty: none given
    std::string command_text;         // the command as the user wrote it, for titles
    std::string run_on = "save";      // save, startAndSave or request
    std::vector<std::pair<std::string, std::string>> path_map;
    std::string encoding = "utf-8";
    std::size_t max_per_file = 1000;
    std::size_t max_total = 100000;
    // For messages whose text begins with no severity word.
    severity plain_severity = severity::warning;
};

// Reads the settings a client gives (under "diagpipe", or the members
// themselves) over current.  Each wrong value is said in wrong and leaves
// its setting as it was.  A new encoding is opened into encoding; it is
// left alone when the encoding does not change.
settings read_settings(const nlohmann::json& given, const settings& current,
                       std::unique_ptr<dump::to_utf8>& encoding, std::vector<std::string>& wrong);

} // namespace diagpipe::lsp
