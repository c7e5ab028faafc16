// GitHub annotations written after the build: the first messages of each
// kind, errors first, as many of each as a step shows, and one notice that
// says how many more there were and where they all are.  Under a baseline,
// the new messages come first and take the room before the unchanged
// ones.  Only what is shown is kept.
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
    // How many of a kind are shown, new and unchanged together.  The
    // notice that closes the list is a notice too: when some are left out,
    // one fewer note is shown so that it still fits in a step.
    std::size_t shown(std::size_t k) const;
    std::size_t kept(std::size_t k) const { return kept_[0][k].size() + kept_[1][k].size(); }

    unsigned long long per_kind_;
    // By group (0: new, or no baseline; 1: unchanged), then by kind.
    std::vector<kept_message> kept_[2][3];
    unsigned long long seen_[3] = {};
};

} // namespace diagpipe::run
