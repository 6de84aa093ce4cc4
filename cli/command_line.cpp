#include "cli/command_line.h"

namespace pondrel {

namespace {

// The escape $'...' gives a control character, as GNU ls writes it.
std::string Escaped(unsigned char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default: {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                            static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7))};
      return std::string(octal, sizeof octal);
    }
  }
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string QuotedName(std::string_view name) {
  bool control = false;
  for (const char c : name) control = control || IsControl(static_cast<unsigned char>(c));
  if (!control) return "'" + std::string(name) + "'";
  // Inside '...' everything stands for itself but the quote, written '\'';
  // a control character closes the quotes for a $'\n' of its own.
  std::string quoted = "'";
  bool ends_in_control = false;
  for (const char c : name) {
    ends_in_control = IsControl(static_cast<unsigned char>(c));
    if (c == '\'') {
      quoted += "'\\''";
    } else if (ends_in_control) {
      quoted += "'$'" + Escaped(static_cast<unsigned char>(c)) + "''";
    } else {
      quoted += c;
    }
  }
  // After a last control character the $'...' ends the name: no empty '' after it.
  if (ends_in_control) {
    quoted.pop_back();
  } else {
    quoted += "'";
  }
  return quoted;
}

TCommandLine::TCommandLine() {
  app_.set_help_flag();  // each program prints its own help
  app_.allow_extras();   // unknown options are reported by Parse, one at a time
  app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void TCommandLine::Add(CLI::Option* option, const std::string& needed) { needed_[option] = needed; }

void TCommandLine::Flag(const std::string& names, bool& flag) {
  CLI::Option* option = app_.add_flag(names, flag);
  // "--flag=true" is the flag itself; any other value is refused.
  const std::string name = option->get_name();
  option->check(
      [name](const std::string& value) {
        if (value != "true") throw TUsageError(name + " takes no value");
        return std::string();
      },
      "");
}

void TCommandLine::Text(const std::string& names, std::string& value, const std::string& needed) {
  CLI::Option* option = app_.add_option(names, value);
  const std::string message = option->get_name() + " needs " + needed;
  option->check(
      [message](const std::string& text) {
        if (text.empty()) throw TUsageError(message);
        return std::string();
      },
      "TEXT");
  Add(option, needed);
}

void TCommandLine::Repeated(const std::string& names, std::vector<std::string>& values) {
  Add(app_.add_option(names, values)
          ->expected(1)
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll),
      "a value");
}

void TCommandLine::Arguments(std::vector<std::string>& arguments) {
  app_.add_option("arguments", arguments)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void TCommandLine::Parse(std::span<const std::string_view> args) {
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
  try {
    app_.parse(reversed);
  } catch (const CLI::ArgumentMismatch& e) {
    // An option given last with no value after it; CLI11 names it first.
    const std::string_view message = e.what();
    for (const auto& [option, needed] : needed_) {
      if (message.starts_with(option->get_name() + ":")) {
        throw TUsageError(option->get_name() + " needs " + needed);
      }
    }
    throw TUsageError(e.what());
  } catch (const CLI::ParseError& e) {
    throw TUsageError(e.what());
  }
  // What CLI11 leaves over are the unknown options, and the "--" that ended them.
  for (const std::string& unknown : app_.remaining()) {
    if (unknown != "--") throw TUsageError("unknown option " + QuotedName(unknown));
  }
}

}  // namespace pondrel
