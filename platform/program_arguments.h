// The program's command-line arguments as UTF-8, after the program's name.
// On Windows they are read again from the wide command line, since main()'s
// narrow ones lose the characters that the code page lacks; elsewhere they
// are main()'s as they are.
#pragma once

#include <string>
#include <vector>

namespace pondrel {

std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace pondrel
