// How the picture loader's messages, and the programs' own, show a name.
// Not installed: what the loader's messages say is in picture_file.h.
#pragma once

#include <string>
#include <string_view>

namespace pondrel {

// A file name or argument as the messages show it: in single quotes, as
// 'name'. A name holding control characters (a newline, a tab, an escape) is
// quoted as `ls --quoting-style=shell-escape` does, so that the message stays
// on one line and the name can be pasted into a shell: 'a'$'\n''b'.
std::string QuotedName(std::string_view name);

}  // namespace pondrel
