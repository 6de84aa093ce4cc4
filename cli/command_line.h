// The command-line layer pondrel-demo, pondrel-render and pondrel-soak share:
// CLI11 set up to parse as the programs document, with its errors turned into
// their own one-line messages, and the check that what they print reached
// standard output.
//
// Options may be given as "--name VALUE", "--name=VALUE", "-n VALUE" or
// "-nVALUE", in any order and among the arguments; "--" ends them, so that
// what follows is an argument even if it starts with "-". "--name=" gives the
// option an empty value (never the next argument). When an option that takes
// one value is repeated, the last one counts. Numbers are whole and decimal:
// digits only, no sign, no spaces, no "0x".
#pragma once

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "picture/quoted_name.h"

namespace pondrel {

// A command line that cannot be followed; what() is one line for the user,
// without the program's name.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `text` as a whole decimal number within [low, high], or none when it is
// anything else (empty, signed, spaced, hexadecimal, too large).
template <typename Int>
std::optional<Int> WholeNumber(std::string_view text, Int low, Int high) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  // Decimal, so 010 is ten; a number past Int's range is out of range, not
  // Int's largest value (as CLI11's own conversion would have it).
  Int value{};
  const std::from_chars_result read =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (read.ec != std::errc() || value < low || value > high) return std::nullopt;
  return value;
}

// `text` as WholeNumber reads it; otherwise throws TUsageError saying
// "WHAT must be a whole number from LOW to HIGH, not 'TEXT'".
template <typename Int>
Int CheckedNumber(std::string_view text, Int low, Int high, std::string_view what) {
  if (const std::optional<Int> value = WholeNumber(text, low, high)) return *value;
  throw TUsageError(std::string(what) + " must be a whole number from " + std::to_string(low) +
                    " to " + std::to_string(high) + ", not " + QuotedName(text));
}

// The options of one program, bound to the variables that receive them.
class TCommandLine {
 public:
  TCommandLine();

  // A flag, such as "-h,--help"; it takes no value.
  void Flag(const std::string& names, bool& flag);
  // An option taking a whole number within [low, high]; `what` names it in
  // the message about a bad one ("the frame count must be a whole number...").
  template <typename Int>
  void Number(const std::string& names, Int& value, Int low, Int high, std::string what) {
    // What CLI11 converts is the number's own decimal digits.
    Add(app_.add_option(names, value)
            ->transform(
                [=](const std::string& text) {
                  return std::to_string(CheckedNumber(text, low, high, what));
                },
                "NUMBER"),
        "a value");
  }
  // An option taking text, which may not be empty; `needed` says what the
  // option needs ("a file name").
  void Text(const std::string& names, std::string& value, const std::string& needed);
  // An option taking one value each time it is given, kept in order.
  void Repeated(const std::string& names, std::vector<std::string>& values);
  // The arguments that are not options, in order.
  void Arguments(std::vector<std::string>& arguments);

  // Parses `args`, the arguments after the program's name, into the bound
  // variables. Throws TUsageError: "unknown option '--x'", "--x needs a
  // value", "--x takes no value" (a flag given one, even an empty one, as
  // "--x="), or the message of a bad value (an empty one among them).
  void Parse(std::span<const std::string_view> args);
  // After Parse: whether the option `name` (one of its names) was given.
  bool Given(const std::string& name) const { return app_.count(name) > 0; }

 private:
  void Add(CLI::Option* option, const std::string& needed);

  CLI::App app_;
  std::map<const CLI::Option*, std::string> needed_;  // what each option needs, for its message
};

// Flushes standard output (std::cout and stdout alike). Throws
// std::runtime_error "cannot write standard output: REASON" when it, or
// anything written to it before, could not be written (a full disk, a
// reader that went away), so that lost output is never taken for success.
void FlushStandardOutput();

}  // namespace pondrel
