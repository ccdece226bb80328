// The viewer choice of normal display mode: by the lower-cased extension of the file name alone,
// never by content.
#pragma once

#include <QString>
#include <optional>

#include "app/viewer.h"

namespace kavelin {

struct DispatchTarget {
  ViewerSlot slot;
  ImageRequest image;  // for ViewerSlot::Image
};

// The extension of the file name (not of a folder above it): from its last "." with the dot,
// lower-cased; empty when the name has no dot. ".htaccess" is its own extension.
QString LowerExtension(const QString& path);

// The viewer an extension selects; nothing for the fallback (plain text, or error 1 when big).
std::optional<DispatchTarget> TargetForExtension(const QString& lower_extension);

// Files of this size or larger with no viewer of their own are not shown as text.
inline constexpr qint64 kUnknownTypeSizeLimit = 5000000;

}  // namespace kavelin
