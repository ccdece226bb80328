// The viewers of the main window's content pane, one line each.
#include "app/archive_viewer.h"
#include "app/hex_viewer.h"
#include "app/pe_viewer.h"
#include "app/image_viewer.h"
#include "app/text_viewer.h"
#include "app/viewer.h"

namespace kavelin {

// Builds the viewers for one main window, handing each the same host and parent widget, and
// returns them in push order in a vector of unique_ptrs, so the caller owns them and destroying
// the vector destroys them.
std::vector<std::unique_ptr<ContentViewer>> CreateViewers(ViewerHost& host, QWidget* parent) {
  std::vector<std::unique_ptr<ContentViewer>> viewers;
  viewers.push_back(std::make_unique<TextViewer>(host, parent));
  viewers.push_back(std::make_unique<PeViewer>(host, parent));
  viewers.push_back(std::make_unique<HexViewer>(host, parent));
  viewers.push_back(std::make_unique<TImageViewer>(host, parent));
  viewers.push_back(std::make_unique<TArchiveViewer>(host, parent));
  return viewers;
}

}  // namespace kavelin
