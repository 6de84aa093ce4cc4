#include "cli/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace pondrel {

TCommandLine::TCommandLine() {
  app_.set_help_flag();  // each program prints its own help
  app_.allow_extras();   // unknown options are reported by Parse, one at a time
  // CLI11 takes /name for an option on Windows: there a file name may start
  // with a slash too, and the options are the same everywhere.
  app_.allow_windows_style_options(false);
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
  // CLI11 reads "--name=" as "--name" alone, whose value would then be the
  // next argument: it becomes "--name" and an empty value, and a flag given
  // it is refused.
  std::vector<std::string> given;
  bool options_ended = false;
  for (const std::string_view arg : args) {
    options_ended = options_ended || arg == "--";
    if (!options_ended && arg.starts_with("--") && arg.find('=') == arg.size() - 1) {
      const std::string name(arg.substr(0, arg.size() - 1));
      if (const CLI::Option* option = app_.get_option_no_throw(name)) {
        if (!needed_.contains(option)) throw TUsageError(option->get_name() + " takes no value");
        given.insert(given.end(), {name, ""});
        continue;
      }
    }
    given.emplace_back(arg);
  }
  std::vector<std::string> reversed(given.rbegin(), given.rend());  // as CLI11 takes them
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

void FlushStandardOutput() {
  errno = 0;
  std::cout.flush();
  const bool lost = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
  if (lost) {
    throw std::runtime_error(std::string("cannot write standard output: ") +
                             std::strerror(errno != 0 ? errno : EIO));
  }
}

}  // namespace pondrel
