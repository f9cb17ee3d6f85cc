/*
 * Records which table files a folder holds, with their sizes and times, and later writes that
 * record as JSON. Capture asks the file system about each file by path and keeps the results;
 * ToJson works from those stored fields alone and does not go back to the disk.
 */
#include "table_set_info.h"

#include <sys/stat.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/json.h"

namespace krv::serve {

namespace {

// The six files that CS_Prepare reads, in the order it loads them.
constexpr std::array<std::string_view, 6> kTableFiles = {
    "ValidationLists.csv.enc",      "Lists.csv.enc",
    "RuleDefs.csv.enc",             "TriggerAndRulesToHrg.csv.enc",
    "ServiceLineToNPoC.csv.enc",    "ServiceLineToOutputCode.csv.enc",
};

// Gives UTC text, so that 0 becomes "1970-01-01T00:00:00Z", or an empty string when the time
// cannot be converted.
std::string UtcTime(time_t seconds) {
  std::tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) return {};
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) return {};
  return text;
}

}  // namespace

TableSetInfo TableSetInfo::Capture(const std::string& folder, std::vector<std::string> prepareMessages) {
  TableSetInfo info;
  info.folder_ = folder;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  // Normalising works on the text alone and resolves no symbolic links: "/srv/./old/../new"
  // becomes "/srv/new". If no absolute path can be formed, the folder stays as given.
  info.absoluteFolder_ = error ? folder : absolute.lexically_normal().string();
  info.prepareMessages_ = std::move(prepareMessages);
  for (std::string_view name : kTableFiles) {
    TableFile file;
    file.name = std::string(name);
    const std::string path = (std::filesystem::path(folder) / name).string();
    struct stat status {};
    // On failure the size stays unset and the time empty, but the entry is still added below, so
    // files_ keeps the order of kTableFiles.
    if (::stat(path.c_str(), &status) == 0) {
      file.size = static_cast<uint64_t>(status.st_size);
      file.modified = UtcTime(status.st_mtime);
    }
    info.files_.push_back(std::move(file));
  }
  return info;
}

std::string TableSetInfo::ToJson(const std::string& plugin, bool explainAvailable) const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("Plugin");
  writer.String(plugin);
  writer.Key("Folder");
  writer.String(folder_);
  writer.Key("AbsoluteFolder");
  writer.String(absoluteFolder_);
  writer.Key("Files");
  writer.StartArray();
  for (const TableFile& file : files_) {
    writer.StartObject();
    writer.Key("Name");
    writer.String(file.name);
    writer.Key("Size");
    // Null marks a file whose status could not be read; an empty file gives 0.
    if (file.size) {
      writer.Uint64(*file.size);
    } else {
      writer.Null();
    }
    writer.Key("Modified");
    writer.String(file.modified);
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("PrepareMessages");
  writer.StartArray();
  for (const std::string& message : prepareMessages_) writer.String(message);
  writer.EndArray();
  writer.Key("Explain");
  writer.Bool(explainAvailable);
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace krv::serve
