// krv-man-page: writes a manual page of the tools from its template, with
// each option list generated from the tool's own option declarations, the
// ones its command line is read with and its --help is written from, so
// that the page lists exactly the options the tool takes. Run by the build
// for the package's pages; not installed.
//
//   krv-man-page TEMPLATE OUTPUT
//
// A line of TEMPLATE that is exactly "@OPTIONS COMMAND@" is replaced by the
// option list of COMMAND ("krv-group", "krv-group explain", "krv-group
// compare", "krv-group coverage", "krv-tables", "krv-serve"); every other line is copied as it is.
// Exit status 0 written, 2 a usage error, an unknown command in a marker, or
// a file that cannot be read or written.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "krv-group/command_line.h"
#include "krv-group/compare_options.h"
#include "krv-group/coverage_options.h"
#include "krv-group/explain_options.h"
#include "krv-tables/command_line.h"
#include "krv-serve/serve_options.h"

namespace {

// The option list of `command`, or false when no tool has that command.
bool OptionsOf(std::string_view command, std::string* list) {
  if (command == "krv-group") {
    *list = krv::group::CommandLine::ManualOptions();
  } else if (command == "krv-group explain") {
    *list = krv::group::ExplainOptions::ManualOptions();
  } else if (command == "krv-group compare") {
    *list = krv::group::CompareOptions::ManualOptions();
  } else if (command == "krv-group coverage") {
    *list = krv::group::CoverageOptions::ManualOptions();
  } else if (command == "krv-tables") {
    *list = krv::tables::ManualOptions();
  } else if (command == "krv-serve") {
    *list = krv::serve::ServeOptions::ManualOptions();
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: krv-man-page TEMPLATE OUTPUT\n");
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  if (!input) {
    std::fprintf(stderr, "krv-man-page: cannot read \"%s\"\n", argv[1]);
    return 2;
  }
  constexpr std::string_view kOpen = "@OPTIONS ";
  std::ostringstream page;
  std::string line;
  while (std::getline(input, line)) {
    if (line.starts_with(kOpen) && line.ends_with("@") && line.size() > kOpen.size()) {
      const std::string command = line.substr(kOpen.size(), line.size() - kOpen.size() - 1);
      std::string list;
      if (!OptionsOf(command, &list)) {
        std::fprintf(stderr, "krv-man-page: %s: no command \"%s\"\n", argv[1], command.c_str());
        return 2;
      }
      page << list;
    } else {
      page << line << '\n';
    }
  }
  std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
  output << page.str();
  output.close();
  if (!output) {
    std::fprintf(stderr, "krv-man-page: cannot write \"%s\"\n", argv[2]);
    return 2;
  }
  return 0;
}
