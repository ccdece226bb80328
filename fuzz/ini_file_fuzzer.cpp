// The settings file as a user may have left it: any bytes must load, read and write back
// without harm, and a value written must read back as written.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ini_file.h"

namespace {

std::filesystem::path InputFile() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "ini-fuzz-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
    return std::filesystem::path(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(InputFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  kavelin::IniFile ini(InputFile());
  for (const std::string& key : ini.ReadSection("IniParas")) {
    (void)ini.ReadString("IniParas", key, "");
    (void)ini.ReadInteger("IniParas", key, 0);
  }
  ini.WriteInteger("iniparas", "Layout", 3);
  ini.WriteString("IniParas", "IniDir", "/home/user/a=b;c");
  if (ini.ReadInteger("IniParas", "layout", -1) != 3) std::abort();
  if (ini.ReadString("INIPARAS", "inidir", "") != "/home/user/a=b;c") std::abort();
  // A key written twice by hand stays twice; a delete takes the first one, as a write sets it.
  ini.DeleteKey("IniParas", "Layout");
  (void)ini.Text();
  return 0;
}
