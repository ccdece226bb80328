// Where the program keeps its files.
//
// The program's home (the folder its settings and lists live in) is $KAVELIN_HOME when set, else
// $XDG_CONFIG_HOME/kavelin, else ~/.config/kavelin. Files below it are named by relative paths
// such as "ini/config.ini" ("ini\config.ini" is taken as the same path). The data folder, for
// files the program makes for the desktop (the wallpaper bitmap), is $XDG_DATA_HOME/kavelin, else
// ~/.local/share/kavelin.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kavelin {

std::filesystem::path ProgramHome();
std::filesystem::path DataHome();

// home / relative, with '\' in `relative` read as a separator.
std::filesystem::path ProgramFile(std::string_view relative);
std::filesystem::path ProgramFile(const std::filesystem::path& home, std::string_view relative);

// Copies every file below `defaults` that is missing below `home` (folders created as needed);
// files already present are left alone. Returns false when a copy failed (`error` says which).
bool InstallDefaultFiles(const std::filesystem::path& defaults, const std::filesystem::path& home,
                         std::string* error = nullptr);

// The relative paths of the program's files.
namespace files {
inline constexpr std::string_view kConfig = "ini/config.ini";
inline constexpr std::string_view kRecent = "ini/recent.txt";
inline constexpr std::string_view kFileFilter = "ini/filefilter.txt";
inline constexpr std::string_view kAsciiTable = "ini/ascii.txt";
inline constexpr std::string_view kFavoriteFolders = "ffolders/folders.txt";
inline constexpr std::string_view kFavoriteFiles = "ffolders/files.txt";
inline constexpr std::string_view kHelp = "help/help.html";
}  // namespace files

}  // namespace kavelin
