// krv-tables: encrypts, decrypts, builds and checks the table files of the
// plug-in. Run with --help for the commands.

#include <filesystem>
#include <iostream>
#include <string>

#include "command_line.h"
#include "platform/file_system.h"
#include "plugin/version.h"
#include "tables/table_key.h"
#include "table_commands.h"
#include "table_set_check.h"
#include "tool_files.h"

namespace {

using krv::tables::CommandLine;

int Dispatch(const CommandLine& commandLine) {
  std::string key(krv::kTableKey, sizeof(krv::kTableKey) - 1);
  if (commandLine.keyFile) {
    std::string error;
    if (!krv::tables::ReadKeyFile(*commandLine.keyFile, &key, &error)) {
      return krv::tables::ReportFailure(error);
    }
  }
  const std::vector<std::string>& operands = commandLine.operands;
  // A directory as the first operand means the whole set.
  std::error_code ignored;
  const bool wholeSet = (commandLine.command == "encrypt" || commandLine.command == "decrypt") &&
                        std::filesystem::is_directory(operands[0], ignored);
  if (commandLine.command == "encrypt") {
    return wholeSet ? krv::tables::RunEncryptSet(operands[0], operands[1], key)
                    : krv::tables::RunEncrypt(operands[0], operands[1], key);
  }
  if (commandLine.command == "decrypt") {
    if (wholeSet) {
      if (operands.size() < 2) {
        return krv::tables::ReportFailure("decrypt: \"" + operands[0] +
                                          "\" is a directory: give OUT_DIR to decrypt the whole set into");
      }
      return krv::tables::RunDecryptSet(operands[0], operands[1], key, commandLine.force);
    }
    return krv::tables::RunDecrypt(operands[0], operands.size() > 1 ? operands[1] : std::string(), key,
                                   commandLine.force);
  }
  if (commandLine.command == "build") return krv::tables::RunBuild(operands[0], operands[1], key, commandLine.force);
  krv::tables::TableSetCheck check({operands[0], commandLine.plain, commandLine.strict, key});
  return check.Run(std::cout);
}

}  // namespace

int main(int argc, char** argv) {
  krv::platform::UseBinaryStandardStreams();
  try {
    CommandLine commandLine;
    std::string error;
    if (!krv::tables::ParseCommandLine(argc, argv, &commandLine, &error)) {
      krv::tables::ReportFailure(error);
      std::cerr << "Try \"krv-tables --help\".\n";
      return 2;
    }
    // The parser returns at the first of --help and --version, so at most one of the two flags is
    // set.
    if (commandLine.help) {
      std::cout << krv::tables::UsageText();
      return 0;
    }
    if (commandLine.version) {
      std::cout << "krv-tables " KRV_VERSION_TEXT "\n";
      return 0;
    }
    // Exceptions that the commands let through end in the handlers below, so they too give a
    // message and status 2 instead of terminating the process.
    return Dispatch(commandLine);
  } catch (const std::exception& e) {
    return krv::tables::ReportFailure(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    return krv::tables::ReportFailure("unexpected failure");
  }
}
