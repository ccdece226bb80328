// The libarchive calls this library makes, bound to libarchive when the first RAR archive is
// opened rather than when the program starts: a program that reads no RAR archive never loads
// libarchive and the libraries it pulls in (a few milliseconds of every start otherwise).
// Each call resolves its function once; when libarchive cannot be loaded, `archive_read_new`
// gives nothing and the caller reports the archive as unreadable.
#include <archive.h>
#include <archive_entry.h>

#include <cstdarg>
#include <cstdio>

#include "platform/lazy_library.h"

namespace {

void* Library() {
  static void* const library = kavelin::platform::OpenLibrary("libarchive.so.13", "libarchive.so");
  return library;
}

template <class Fn>
Fn Resolve(const char* name) {
  return kavelin::platform::ResolveIn<Fn>(Library(), name);
}

}  // namespace

#define KAVELIN_FORWARD(ret, name, params, args, failed) \
  extern "C" ret name params {                            \
    static const auto fn = Resolve<ret(*) params>(#name); \
    return fn ? fn args : failed;                         \
  }

KAVELIN_FORWARD(struct archive*, archive_read_new, (void), (), nullptr)
KAVELIN_FORWARD(int, archive_read_free, (struct archive * a), (a), ARCHIVE_FATAL)
KAVELIN_FORWARD(int, archive_read_support_format_rar, (struct archive * a), (a), ARCHIVE_FATAL)
KAVELIN_FORWARD(int, archive_read_support_format_rar5, (struct archive * a), (a), ARCHIVE_FATAL)
KAVELIN_FORWARD(int, archive_read_set_open_callback, (struct archive * a, archive_open_callback* cb), (a, cb),
                ARCHIVE_FATAL)
KAVELIN_FORWARD(int, archive_read_set_read_callback, (struct archive * a, archive_read_callback* cb), (a, cb),
                ARCHIVE_FATAL)
KAVELIN_FORWARD(int, archive_read_set_seek_callback, (struct archive * a, archive_seek_callback* cb), (a, cb),
                ARCHIVE_FATAL)
KAVELIN_FORWARD(int, archive_read_set_skip_callback, (struct archive * a, archive_skip_callback* cb), (a, cb),
                ARCHIVE_FATAL)
KAVELIN_FORWARD(int, archive_read_set_close_callback, (struct archive * a, archive_close_callback* cb), (a, cb),
                ARCHIVE_FATAL)
KAVELIN_FORWARD(int, archive_read_set_switch_callback, (struct archive * a, archive_switch_callback* cb),
                (a, cb), ARCHIVE_FATAL)
KAVELIN_FORWARD(int, archive_read_set_callback_data, (struct archive * a, void* data), (a, data), ARCHIVE_FATAL)
KAVELIN_FORWARD(int, archive_read_append_callback_data, (struct archive * a, void* data), (a, data),
                ARCHIVE_FATAL)
KAVELIN_FORWARD(int, archive_read_open1, (struct archive * a), (a), ARCHIVE_FATAL)
KAVELIN_FORWARD(int, archive_read_next_header, (struct archive * a, struct archive_entry** e), (a, e),
                ARCHIVE_FATAL)
KAVELIN_FORWARD(la_ssize_t, archive_read_data, (struct archive * a, void* buf, size_t n), (a, buf, n),
                ARCHIVE_FATAL)
KAVELIN_FORWARD(int, archive_read_data_skip, (struct archive * a), (a), ARCHIVE_FATAL)
KAVELIN_FORWARD(int, archive_errno, (struct archive * a), (a), 0)
KAVELIN_FORWARD(const char*, archive_error_string, (struct archive * a), (a), nullptr)
KAVELIN_FORWARD(__LA_MODE_T, archive_entry_filetype, (struct archive_entry * e), (e), 0)
KAVELIN_FORWARD(time_t, archive_entry_mtime, (struct archive_entry * e), (e), 0)
KAVELIN_FORWARD(const char*, archive_entry_pathname_utf8, (struct archive_entry * e), (e), nullptr)
KAVELIN_FORWARD(const char*, archive_entry_symlink, (struct archive_entry * e), (e), nullptr)
KAVELIN_FORWARD(const char*, archive_entry_symlink_utf8, (struct archive_entry * e), (e), nullptr)
KAVELIN_FORWARD(const char*, archive_entry_hardlink, (struct archive_entry * e), (e), nullptr)
KAVELIN_FORWARD(const char*, archive_entry_hardlink_utf8, (struct archive_entry * e), (e), nullptr)

#undef KAVELIN_FORWARD

// The one call with a format: the text is made here and handed on whole.
extern "C" void archive_set_error(struct archive* a, int err, const char* fmt, ...) {
  using Fn = void (*)(struct archive*, int, const char*, ...);
  static const auto fn = Resolve<Fn>("archive_set_error");
  if (!fn) return;
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  fn(a, err, "%s", text);
}
