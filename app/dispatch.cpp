/*
 * Turns a file's path into a choice of viewer in two steps. LowerExtension cuts the extension out
 * of the path, and TargetForExtension looks it up in a fixed table. The lookup is exact, so a
 * caller has to pass the form LowerExtension returns: lower case, with the leading dot.
 */
#include "app/dispatch.h"

#include <QHash>

namespace kavelin {

QString LowerExtension(const QString& path) {
  // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole string. Cutting the folders
  // off first keeps their dots out: "/a.b/readme" gives "readme" and so an empty result, while
  // "/a/x.tar.GZ" gives ".gz".
  const qsizetype slash = path.lastIndexOf('/');
  const QString name = path.mid(slash + 1);
  const qsizetype dot = name.lastIndexOf('.');
  return dot < 0 ? QString() : name.mid(dot).toLower();
}

std::optional<DispatchTarget> TargetForExtension(const QString& ext) {
  // Built once, on the first call, and only read afterwards. insert replaces an earlier value, so
  // an extension listed twice would take the later target.
  static const QHash<QString, DispatchTarget> table = [] {
    QHash<QString, DispatchTarget> t;
    auto add = [&t](std::initializer_list<const char*> exts, DispatchTarget target) {
      for (const char* e : exts) t.insert(QString::fromLatin1(e), target);
    };
    add({".htm", ".html", ".shtm", ".mht", ".shtml"}, {ViewerSlot::WebPage, {}});
    add({".gif"}, {ViewerSlot::Image, {1, 0, 0}});
    add({".ico"}, {ViewerSlot::Image, {5, 0, 0}});
    add({".wmf", ".emf"}, {ViewerSlot::Image, {6, 0, 0}});
    add({".bmp"}, {ViewerSlot::Image, {3, 0, 0}});
    add({".jpg", ".jpeg"}, {ViewerSlot::Image, {2, 0, 0}});
    add({".tif", ".tiff"}, {ViewerSlot::Image, {8, 0, 6}});
    add({".png"}, {ViewerSlot::Image, {9, 0, 4}});
    add({".tga"}, {ViewerSlot::Image, {9, 0, 7}});
    add({".pcx"}, {ViewerSlot::Image, {9, 0, 8}});
    add({".wbmp"}, {ViewerSlot::Image, {9, 0, 9}});
    add({".jp2", ".j2k"}, {ViewerSlot::Image, {9, 0, 11}});
    add({".jpc"}, {ViewerSlot::Image, {9, 0, 12}});
    add({".pgx"}, {ViewerSlot::Image, {9, 0, 13}});
    add({".pnm"}, {ViewerSlot::Image, {9, 0, 14}});
    add({".ras"}, {ViewerSlot::Image, {9, 0, 15}});
    add({".psd"}, {ViewerSlot::Image, {10, 0, 0}});
    add({".rtf"}, {ViewerSlot::RichText, {}});
    add({".exe", ".dll", ".ocx", ".ax"}, {ViewerSlot::PeReport, {}});
    add({".zip", ".rar", ".arc", ".ace", ".arj", ".bh", ".cab", ".tgz", ".gz", ".z", ".jar", ".lzh", ".lha",
         ".sfx", ".tar", ".zoo"},
        {ViewerSlot::Archive, {}});
    add({".rm", ".ram", ".ra", ".rmvb", ".rp", ".rpm", ".rt", ".dat", ".mid", ".midi", ".mp3", ".wav",
         ".avi", ".wma", ".mpeg", ".mpg", ".wm", ".asf", ".asx", ".wpl", ".wmx", ".wmd", ".wmz", ".wax",
         ".wmv", ".wvx", ".cda", ".rmi", ".aif", ".aifc", ".aiff", ".au", ".snd", ".dvr-ms", ".mpe",
         ".m1v", ".mp2", ".mpv2", ".mp2v", ".mpa", ".mov", ".qt"},
        {ViewerSlot::Media, {}});
    return t;
  }();
  // An empty extension is not in the table either, so a name without a dot gets nullopt.
  auto it = table.find(ext);
  if (it == table.end()) return std::nullopt;
  return *it;
}

}  // namespace kavelin
