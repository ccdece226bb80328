/*
 * Decides whether an archive name is picked by a list of masks and not dropped by a second list.
 * The two public tests differ in order: CheckWildCard1 first finds a mask that selects the name
 * and only then tries the excludes, while WildCard2, which serves CheckWildCard2 and
 * MatchesFileSpec, tries the excludes before it looks at a line. So CheckWildCard2 can raise
 * OnExcludeFile for a name that no line would have selected, and CheckWildCard1 can't. No state is
 * kept between calls.
 */
#include "archive/engine/qrn_wildcard.h"

#include <algorithm>
#include <string_view>

#include "archive/engine/qrn_base.h"
#include "archive/engine/qrn_mask.h"

namespace kavelin::archive {

namespace {

// Folds ASCII letters to upper case and '/' to '\', so "docs/a" and "DOCS\A" compare equal; other
// bytes stay as they are.
char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c == '/' ? '\\' : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// Everything up to and including the last '\', '/' or ':' ("" for a name at the root).
std::string_view FolderPart(std::string_view s) {
  const std::size_t p = s.find_last_of("\\/:");
  return p == std::string_view::npos ? std::string_view{} : s.substr(0, p + 1);
}

std::string_view FilePart(std::string_view s) {
  const std::size_t p = s.find_last_of("\\/:");
  return p == std::string_view::npos ? s : s.substr(p + 1);
}

bool HasDot(std::string_view s) { return s.find('.') != std::string_view::npos; }

// "*" and "*.*" select every name (a name without a dot is tried with one appended).
bool SelectsAll(std::string_view mask) { return mask == "*" || mask == "*.*"; }

// Masks are tried on `tested`, which may carry an appended dot, but the event gets the unchanged
// `Name`. The first match returns, so the event is raised at most once per call.
bool Excluded(TZipCommon& Owner, const std::string& Name, std::string_view tested,
              const std::vector<std::string>& ExcludeSpec) {
  for (const std::string& ex : ExcludeSpec) {
    if (ex.empty() || !MatchesMask(tested, ex)) continue;
    if (Owner.OnExcludeFile) Owner.OnExcludeFile(Owner, Name);
    return true;
  }
  return false;
}

}  // namespace

bool CheckWildCard1(TZipCommon& Owner, const std::string& Name, const std::vector<std::string>& FileSpec,
                    const std::vector<std::string>& ExcludeSpec) {
  if (Name.empty() || FileSpec.empty()) return false;
  const std::string dotted = HasDot(Name) ? Name : Name + '.';
  for (const std::string& mask : FileSpec) {
    if (mask.empty()) continue;
    if (SelectsAll(mask)) return !Excluded(Owner, Name, HasDot(Name) ? Name : dotted, ExcludeSpec);
    // The mask that selects also fixes the form the excludes see: "README" picked by "READ*" is
    // tested as "README", but picked by "*.*" as "README.".
    const std::string& tested = HasDot(mask) ? dotted : Name;
    if (!MatchesMask(tested, mask)) continue;
    return !Excluded(Owner, Name, tested, ExcludeSpec);
  }
  return false;
}

namespace {

template <typename OnExcluded>
bool WildCard2(const std::string& Name, const std::vector<std::string>& FileSpec, bool RecurseDirs,
               const std::vector<std::string>& ExcludeSpec, OnExcluded excluded) {
  if (Name.empty()) return false;
  const std::string_view name_dir = FolderPart(Name);
  for (const std::string& line : FileSpec) {
    if (line.empty()) continue;
    // The outcome doesn't depend on `line`, so the first non-empty line settles it. Inside the
    // loop, a FileSpec without such a line raises no event.
    if (std::any_of(ExcludeSpec.begin(), ExcludeSpec.end(),
                    [&](const std::string& ex) { return !ex.empty() && MatchesMask(Name, ex); })) {
      excluded();
      return false;
    }
    if (SameNoCase(line, Name)) return true;
    // Without RecurseDirs "*" and "*.*" stay in their folder (the root), as every line does.
    if (RecurseDirs && SelectsAll(line)) return true;
    const std::string_view line_dir = FolderPart(line);
    std::string_view target;
    if (RecurseDirs) {
      // For "docs\a.txt", the line "*.txt" is tried on "a.txt", but "docs\*.txt" on the whole
      // name.
      target = line_dir.empty() ? FilePart(Name) : std::string_view(Name);
    } else {
      if (!SameNoCase(line_dir, name_dir)) continue;
      target = Name;
    }
    if (MatchesMask(target, line)) return true;
    // Once more with a dot after a name or a mask that has none ("*.*" selects "README").
    const bool add_to_name = !HasDot(target), add_to_line = !HasDot(line);
    // With no dot to add, the retry would only repeat the comparison that just failed.
    if (!add_to_name && !add_to_line) continue;
    const std::string t2 = std::string(target) + (add_to_name ? "." : "");
    const std::string l2 = line + (add_to_line ? "." : "");
    if (MatchesMask(t2, l2)) return true;
  }
  return false;
}

}  // namespace

bool CheckWildCard2(TZipCommon& Owner, const std::string& Name, const std::vector<std::string>& FileSpec,
                    bool RecurseDirs, const std::vector<std::string>& ExcludeSpec) {
  return WildCard2(Name, FileSpec, RecurseDirs, ExcludeSpec, [&] {
    if (Owner.OnExcludeFile) Owner.OnExcludeFile(Owner, Name);
  });
}

bool MatchesFileSpec(const std::string& Name, const std::vector<std::string>& FileSpec, bool RecurseDirs,
                     const std::vector<std::string>& ExcludeSpec) {
  return WildCard2(Name, FileSpec, RecurseDirs, ExcludeSpec, [] {});
}

}  // namespace kavelin::archive
