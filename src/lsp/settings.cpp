// Reading diagpipe-lsp's settings from a client's JSON.

#include "lsp/settings.h"

#include "dump/path_map.h"
#include "platform/process.h"

#include <algorithm>
#include <limits>

namespace diagpipe::lsp {

namespace {

using nlohmann::json;

// A whole number from 1 on, as a count; false for anything else.
bool read_count(const json& value, std::size_t& count) {
    // The value must be stored as a non-negative integer, so 5 passes while -1, 5.5 and "5" all
    // fail.
    if (!value.is_number_unsigned())
        return false;
    unsigned long long n = value.get<unsigned long long>();
    // Zero is refused as a count, and a value wider than std::size_t is refused rather than cut
    // short.
    if (n == 0 || n > std::numeric_limits<std::size_t>::max())
        return false;
    // The count is written only on success, so a refused value leaves the caller's setting as it
    // was.
    count = static_cast<std::size_t>(n);
    return true;
}

} // namespace

settings read_settings(const json& given, const settings& current,
                       std::unique_ptr<dump::to_utf8>& encoding, std::vector<std::string>& wrong) {
    // Everything starts as a copy of current, so a member that is absent or wrong keeps its old
    // value.
    settings next = current;
    if (!given.is_object())
        return next;
    auto diagpipe = given.find("diagpipe");
    // A "diagpipe" object, when present, is where the members are read; otherwise they are read
    // from given itself, so {"diagpipe":{"runOn":"save"}} and {"runOn":"save"} read alike.
    const json& s = diagpipe != given.end() && diagpipe->is_object() ? *diagpipe : given;
    if (auto c = s.find("command"); c != s.end()) {
        if (c->is_string() && !c->get<std::string>().empty()) {
            // A string command is handed to shell_command, while command_text keeps it exactly as
            // written.
            next.command = shell_command(c->get<std::string>());
            next.command_text = c->get<std::string>();
        } else if (c->is_array() && !c->empty() &&
                   std::all_of(c->begin(), c->end(), [](const json& a) { return a.is_string(); }) &&
                   !(*c)[0].get<std::string>().empty()) {
            // Both are cleared because next began as a copy of current, and the list form rebuilds
            // them word by word.
            next.command.clear();
            next.command_text.clear();
            for (const json& a : *c) {
                next.command.push_back(a);
                if (!next.command_text.empty())
                    next.command_text += ' ';
                // The words are joined by single spaces, so ["make","-j4"] gives the text "make
                // -j4".
                next.command_text += a.get_ref<const std::string&>();
            }
        } else {
            wrong.push_back("command must be a list of words or a string, not empty");
        }
    }
    if (auto r = s.find("runOn"); r != s.end()) {
        // A value that is not a string is read as empty, which falls through to the wrong message.
        std::string run_on = r->is_string() ? r->get<std::string>() : "";
        if (run_on == "save" || run_on == "startAndSave" || run_on == "request")
            next.run_on = run_on;
        else
            wrong.push_back("runOn must be save, startAndSave or request");
    }
    if (auto maps = s.find("pathMap"); maps != s.end()) {
        std::vector<std::pair<std::string, std::string>> given_maps;
        // One bad entry stops the loop, and the whole list is refused; the previous path_map stays
        // as a whole and is never partly replaced.
        bool ok = maps->is_array();
        for (std::size_t i = 0; ok && i < maps->size(); ++i) {
            std::pair<std::string, std::string> map;
            ok = (*maps)[i].is_string() && dump::parse_path_map((*maps)[i].get<std::string>(), map);
            if (ok)
                given_maps.push_back(map);
        }
        if (ok)
            next.path_map = std::move(given_maps);
        else
            wrong.push_back("pathMap must be a list of \"FROM=TO\"");
    }
    if (auto e = s.find("encoding"); e != s.end()) {
        std::string error;
        if (!e->is_string()) {
            wrong.push_back("encoding must be the name of a code page");
        } else if (auto opened = dump::to_utf8::open(e->get<std::string>(), error)) {
            next.encoding = e->get<std::string>();
            encoding = std::move(opened);
        } else {
            // On failure the text that open put into error is passed on, and the old encoding
            // stays in use.
            wrong.push_back("encoding: " + error);
        }
    }
    if (auto m = s.find("maxPerFile"); m != s.end() && !read_count(*m, next.max_per_file))
        wrong.push_back("maxPerFile must be a whole number from 1 on");
    if (auto m = s.find("maxTotal"); m != s.end() && !read_count(*m, next.max_total))
        wrong.push_back("maxTotal must be a whole number from 1 on");
    if (auto p = s.find("plainSeverity"); p != s.end()) {
        std::string level = p->is_string() ? p->get<std::string>() : "";
        if (level == "error")
            next.plain_severity = severity::error;
        else if (level == "warning")
            next.plain_severity = severity::warning;
        else if (level == "information")
            next.plain_severity = severity::information;
        else
            wrong.push_back("plainSeverity must be error, warning or information");
    }
    return next;
}

} // namespace diagpipe::lsp
