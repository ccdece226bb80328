// The two tests that decide whether an archive entry is selected by a component's masks.
// Both compare with MatchesMask (qrn_mask.h): without regard to letter case, '*' and '?'.
#pragma once

#include <string>
#include <vector>

namespace kavelin::archive {

class TZipCommon;

// The catalogue's test for every kind but the ZIP central directory: the first FileSpec mask
// that matches selects the name (a mask with a dot tries a name without one with a dot
// appended, so "*.*" also selects "README"); an ExcludeSpec mask that matches then drops it,
// raising the owner's OnExcludeFile. An empty name or an empty FileSpec selects nothing.
bool CheckWildCard1(TZipCommon& Owner, const std::string& Name, const std::vector<std::string>& FileSpec,
                    const std::vector<std::string>& ExcludeSpec);

// The test of the ZIP central walk and the extractors. Per non-empty FileSpec line: an
// ExcludeSpec match drops the entry (OnExcludeFile); a line equal to the whole name (any letter
// case) selects it; with RecurseDirs a line without a folder is matched against the name's file
// part and a line with a folder against the whole name ("*" and "*.*" select every name); without
// RecurseDirs a line applies only when its folder equals the entry's folder ("*" and "*.*" too),
// and is matched against the whole name. A failed
// match is tried once more with a dot appended to a name without one and to a line without one.
// The folder of a name is everything up to its last '\', '/' or ':'.
bool CheckWildCard2(TZipCommon& Owner, const std::string& Name, const std::vector<std::string>& FileSpec,
                    bool RecurseDirs, const std::vector<std::string>& ExcludeSpec);

// The same test without an owner to tell of excluded names.
bool MatchesFileSpec(const std::string& Name, const std::vector<std::string>& FileSpec, bool RecurseDirs,
                     const std::vector<std::string>& ExcludeSpec);

}  // namespace kavelin::archive
