// The words of a command line read against a program's table of options:
// --name VALUE, --name=VALUE, a letter's -x VALUE and -xVALUE, operands,
// and the -- that ends the options.  A word that cannot be read is refused
// in one line, with a hint when a misspelt option is near a known one.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace diagpipe::cli {

// One option of a program's table.
struct option_spec {
    std::string_view name; // "--format": what refusals call it, -f included
    bool takes_value;
    char letter = 0; // 'f' for -f, or 0 for none
};

enum class word_kind { option, operand, refused, end };

struct scanned_word {
    word_kind kind = word_kind::end;
    const option_spec* option = nullptr; // option: its entry in the table
    std::string_view value;              // option: its value; operand: the word
    std::size_t index = 0;               // operand: where it stands among the words
    std::string refusal;                 // refused: ends in " (see --help)" or a hint
};

// Reads words one at a time; after end or a refusal, reads on no further.
// The words and the table must outlive the scan and what it hands out.
class option_scan {
  public:
    option_scan(std::span<const std::string> words, std::span<const option_spec> options)
        : words_(words), options_(options) {}

    scanned_word next();

  private:
    const option_spec* named(std::string_view name) const;
    const option_spec* lettered(char letter) const;
    scanned_word refuse(std::string what);

    std::span<const std::string> words_;
    std::span<const option_spec> options_;
    std::size_t at_ = 0;
    bool options_ended_ = false;
};

} // namespace diagpipe::cli
