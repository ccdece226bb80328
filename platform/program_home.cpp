#include "platform/program_home.h"

#include <cstdlib>
#include <system_error>

namespace kavelin {
namespace {

std::filesystem::path FromEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

std::filesystem::path HomeFolder() {
  auto home = FromEnv("HOME");
  return home.empty() ? std::filesystem::path("/tmp") : home;
}

}  // namespace

std::filesystem::path ProgramHome() {
  if (auto home = FromEnv("KAVELIN_HOME"); !home.empty()) return home;
  if (auto config = FromEnv("XDG_CONFIG_HOME"); !config.empty() && config.is_absolute()) return config / "kavelin";
  return HomeFolder() / ".config" / "kavelin";
}

std::filesystem::path DataHome() {
  if (auto data = FromEnv("XDG_DATA_HOME"); !data.empty() && data.is_absolute()) return data / "kavelin";
  return HomeFolder() / ".local" / "share" / "kavelin";
}

std::filesystem::path ProgramFile(const std::filesystem::path& home, std::string_view relative) {
  std::string path(relative);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  return home / path;
}

std::filesystem::path ProgramFile(std::string_view relative) { return ProgramFile(ProgramHome(), relative); }

bool InstallDefaultFiles(const std::filesystem::path& defaults, const std::filesystem::path& home,
                         std::string* error) {
  std::error_code ec;
  bool ok = true;
  auto it = std::filesystem::recursive_directory_iterator(defaults, ec);
  if (ec) {
    if (error) *error = "Cannot read " + defaults.string() + ": " + ec.message();
    return false;
  }
  // Stepping on with an error code: a folder that cannot be opened ends the walk with a report,
  // never with an exception.
  std::error_code walk;
  std::filesystem::path last = defaults;
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(walk)) {
    const auto& entry = *it;
    last = entry.path();
    if (!entry.is_regular_file(ec)) continue;
    const auto target = home / std::filesystem::relative(entry.path(), defaults, ec);
    if (std::filesystem::exists(target, ec)) continue;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (!std::filesystem::copy_file(entry.path(), target, ec)) {
      ok = false;
      if (error) *error = "Cannot copy " + entry.path().string() + " to " + target.string() + ": " + ec.message();
      // What a full disk or a file-size limit cut is no default file: the next start copies it
      // again. (A file that appeared there meanwhile is someone else's.)
      if (ec != std::errc::file_exists) {
        std::error_code gone;
        std::filesystem::remove(target, gone);
      }
      continue;
    }
    // The copy is the user's own to change, whatever the installed file's permissions.
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ec);
  }
  if (walk) {
    ok = false;
    if (error) *error = "Cannot read " + last.string() + ": " + walk.message();
  }
  return ok;
}

}  // namespace kavelin
