// rtf text FILE: the text the RTF reader takes from FILE, a paragraph a line, table cells
// separated by tabs. rtf roundtrip FILE: reads FILE, writes it, reads that again and exits 0 when
// both reads give the same document (1 when not, 2 when FILE cannot be read). rtf write IN OUT:
// writes to OUT what a save of the document read from IN writes once it is edited (the writer's
// RTF of it), and names on standard error what that save would drop, as the save's question does.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/rtf/rtf_reader.h"
#include "app/rtf/rtf_writer.h"
#include "platform/text_file.h"

int main(int argc, char** argv) {
  const bool write = argc == 4 && std::strcmp(argv[1], "write") == 0;
  if (!write && (argc != 3 || (std::strcmp(argv[1], "text") != 0 && std::strcmp(argv[1], "roundtrip") != 0))) {
    std::fprintf(stderr, "usage: rtf text|roundtrip FILE\n       rtf write IN OUT\n");
    return 2;
  }
  std::string error;
  const auto data = kavelin::ReadWholeFile(argv[2], 1ull << 31, &error);
  if (!data) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const kavelin::rtf::Document document = kavelin::rtf::ReadRtf(*data);
  if (std::strcmp(argv[1], "text") == 0) {
    const std::string text = kavelin::rtf::PlainText(document);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  const std::string written = kavelin::rtf::WriteRtf(document);
  if (write) {
    if (!kavelin::WriteFileAtomically(argv[3], written, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
    if (document.lost) std::fprintf(stderr, "the save drops: %s\n", kavelin::rtf::LossNames(document.lost).c_str());
    return 0;
  }
  const kavelin::rtf::Document again = kavelin::rtf::ReadRtf(written);
  if (kavelin::rtf::SameContent(document, again)) return 0;
  std::fprintf(stderr, "the document read back differs\n");
  return 1;
}
