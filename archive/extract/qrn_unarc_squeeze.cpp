#include <vector>

#include "archive/extract/qrn_arc_io.h"
#include "archive/extract/qrn_unarc.h"

namespace kavelin::archive {

TDecodeResult ArcUnsqueeze(const TDecodeIo& Io, std::int64_t PackedSize, std::int64_t UnpackedSize, int* Damage) {
  constexpr int kEnd = 256;  // the symbol that ends the data
  arc::Input in(Io, PackedSize);
  arc::Output out(Io, in, UnpackedSize);
  auto bad_tree = [&] {
    if (Damage) *Damage = msg::InvalidDecodeTree;
    return out.Damaged();
  };
  if (Damage) *Damage = msg::BadBlock;
  const int lo = in.Get(), hi = in.Get();
  if (lo < 0 || hi < 0) return out.Damaged();
  const auto count = static_cast<std::int16_t>(lo | (hi << 8));
  if (count < 0 || count > 256) return bad_tree();
  if (count == 0) return out.Finished();  // an empty tree: no symbol, not even the end
  // Two signed 16-bit children a node: a child of 0 or more is a node, c < 0 the leaf -(c + 1).
  std::vector<std::int16_t> child(2 * static_cast<std::size_t>(std::max<int>(count, 1)), -(kEnd + 1));
  for (int i = 0; i < 2 * count; ++i) {
    const int a = in.Get(), b = in.Get();
    if (a < 0 || b < 0) return out.Damaged();
    child[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(a | (b << 8));
  }
  const int nodes = std::max<int>(count, 1);
  int byte = 0, bits = 0;
  for (;;) {
    int node = 0;
    // Every step goes to a child inside the nodes read, so a walk takes at most `nodes` steps
    // before it meets a leaf or a node seen before, which is damage.
    for (int steps = 0; node >= 0; ++steps) {
      if (steps > nodes) return bad_tree();
      if (bits == 0) {
        byte = in.Get();
        if (byte < 0) return out.Finished(true);  // no end symbol: complete only at the declared size
        bits = 8;
      }
      node = child[static_cast<std::size_t>(2 * node + (byte & 1))];
      byte >>= 1;
      --bits;
      if (node >= nodes) return bad_tree();
    }
    const int symbol = -(node + 1);
    if (symbol == kEnd) return out.Finished();
    if (symbol > kEnd) return bad_tree();
    if (!out.PutRle(static_cast<std::uint8_t>(symbol))) return out.Halt();
  }
}

}  // namespace kavelin::archive
