#include "archive/engine/qrn_shell.h"

namespace kavelin::archive {

bool CopyStreamToClipboard(ArchiveHost& host, TMemoryStream32& Stream, std::int32_t Count) {
  if (Count < 0 || Count > Stream.Size() || (Count > 0 && Stream.Memory() == nullptr)) return false;
  const auto* p = static_cast<const char*>(Stream.Memory());
  return host.SetClipboardData(kCompressedDataFormat, std::string_view(p, static_cast<std::size_t>(Count)));
}

bool CopyStreamFromClipboard(ArchiveHost& host, TMemoryStream32& Stream) {
  const auto data = host.ClipboardData(kCompressedDataFormat);
  if (!data || data->empty() || data->size() > static_cast<std::size_t>(INT32_MAX)) return false;
  // Written at the stream's position, as any other write to it.
  const std::int32_t n = Stream.Write(data->data(), static_cast<std::int32_t>(data->size()));
  Stream.SetPosition(0);
  return n == static_cast<std::int32_t>(data->size());
}

std::int32_t GetImageIndex(ArchiveHost& host, const std::string& FileName) {
  const std::size_t slash = FileName.find_last_of('/');
  return host.SystemImageIndex(slash == std::string::npos ? FileName : FileName.substr(slash + 1));
}

std::string ShortName(const std::function<int(const std::string&)>& measure, int width, const std::string& FileName) {
  const std::size_t slash = FileName.rfind('/');
  if (slash == std::string::npos) return FileName;
  // A shortened form keeps the name up to its first '.' and the last extension.
  const std::string name = FileName.substr(slash + 1);
  const std::size_t first_dot = name.find('.'), last_dot = name.rfind('.');
  const std::string file =
      first_dot == std::string::npos ? name : name.substr(0, first_dot) + name.substr(last_dot);
  std::string folder = FileName.substr(0, slash + 1);  // with its trailing '/'
  std::string result = FileName;
  // Each step replaces one more leading folder by "...", until the name fits or only the
  // file name is left.
  while (!folder.empty() && measure(result) > width) {
    if (folder == ".../" || folder == "/") {
      folder.clear();
    } else {
      const bool rooted = folder.front() == '/';
      std::string rest = rooted ? folder.substr(1) : folder;
      if (rest.rfind(".../", 0) == 0) rest.erase(0, 4);
      const std::size_t next = rest.find('/');
      rest = next == std::string::npos || next + 1 >= rest.size() ? std::string() : rest.substr(next + 1);
      folder = ".../" + rest;
    }
    result = folder + file;
  }
  return result;
}

}  // namespace kavelin::archive
