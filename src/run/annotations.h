// GitHub annotations written after the build: the first messages of each
// kind, errors first, as many of each as a step shows, and one notice that
// says how many more there were and where they all are.  Only what is
// shown is kept.
#pragma once

#include "dump/encoding.h"
#include "dump/output.h"
#include "run/kept_message.h"

#include <string>
#include <vector>

namespace diagpipe::run {

class annotations {
  public:
    // per_kind: how many errors, warnings and notes at most.
    explicit annotations(unsigned long long per_kind) : per_kind_(per_kind) {}

    void add(const dump::message_view& m, kind k);

    // Writes the workflow commands.  where says where every message can be
    // read ("build.sarif", "the build's log above").
    void write(dump::output& out, const dump::to_utf8& encoding, dump::plain_level plain,
               const std::string& where) const;

    // How many messages the annotations leave out.
    unsigned long long left_out() const;

  private:
    // The notice that closes the list is a notice too: when some are left
    // out, one fewer note is shown so that it still fits in a step.
    std::size_t notes_shown() const;

    unsigned long long per_kind_;
    std::vector<kept_message> kept_[3];
    unsigned long long seen_[3] = {};
};

} // namespace diagpipe::run
