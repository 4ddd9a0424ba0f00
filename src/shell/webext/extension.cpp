// Loaded by WebKit into the web process of the main window. It hands raw
// answers (rendered pages) to the page as ArrayBuffers: the shell passes the
// bytes in a sealed memory file, which is far cheaper than any text or
// scheme transfer of several megabytes. It also loads the font configuration
// early, beside WebKit's own start.

#include <fontconfig/fontconfig.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "base/fresh_memory.h"

namespace {

constexpr std::string_view kOrigin = "qv://localhost/";

bool page_is_local(WebKitWebPage* page) {
  const char* uri = webkit_web_page_get_uri(page);
  return uri && std::string_view(uri).substr(0, kOrigin.size()) == kOrigin;
}

// Reads the sealed file into the page's buffer. The buffer's pages are
// fresh: faulted in one call first, and filled by the kernel from the file's
// own pages, instead of a copy between two mappings that faults page by page
// on both sides (25 ms for one page image of 7 MB).
bool read_all(int fd, void* target, guint64 size) {
  qv::fault_in_for_writing(target, static_cast<size_t>(size));
  guint64 done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, static_cast<char*>(target) + done, static_cast<size_t>(size - done), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<guint64>(n);
  }
  return true;
}

void deliver(WebKitWebPage* page, guint64 id, int fd, guint64 size) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || static_cast<guint64>(st.st_size) != size) return;
  // Still the only way to the page's script context from an extension of this API version.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* native = jsc_context_get_value(context, "__qvNative");
  if (jsc_value_is_object(native)) {
    // Array buffers must live in the engine's own heap: one the page is done
    // with, of this size, or a new one there; the bytes are copied in.
    JSCValue* buffer = jsc_value_object_invoke_method(native, "spare", G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
    if (!buffer || !jsc_value_is_array_buffer(buffer) || jsc_value_array_buffer_get_size(buffer) != size) {
      if (buffer) g_object_unref(buffer);
      JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
      buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
      g_object_unref(constructor);
    }
    gsize length = 0;
    void* target = jsc_value_is_array_buffer(buffer) ? jsc_value_array_buffer_get_data(buffer, &length) : nullptr;
    bool filled = size == 0;
    if (target && length == size && size > 0) filled = read_all(fd, target, size);
    if (filled) {
      JSCValue* id_value = jsc_value_new_number(context, static_cast<double>(id));
      JSCValue* result = jsc_value_object_invoke_method(native, "raw", JSC_TYPE_VALUE, id_value, JSC_TYPE_VALUE, buffer,
                                                        G_TYPE_NONE);
      if (result) g_object_unref(result);
      g_object_unref(id_value);
    }
    g_object_unref(buffer);
  }
  g_object_unref(native);
  g_object_unref(context);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != "qv-raw") return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!params || !fds || !g_variant_is_of_type(params, G_VARIANT_TYPE("(tt)")) || g_unix_fd_list_get_length(fds) != 1)
    return TRUE;
  guint64 id = 0, size = 0;
  g_variant_get(params, "(tt)", &id, &size);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return TRUE;
  if (page_is_local(page)) deliver(page, id, fd, size);
  ::close(fd);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("qv-ready", nullptr), nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  // The web process reads the system's font configuration (every file of
  // conf.d, then the caches: some 60 ms) on its main thread, after its GL
  // driver and before the first page's request. Loaded here, on a thread,
  // it is ready by then: fontconfig keeps one current configuration per
  // process, which WebKit then finds.
  g_thread_unref(g_thread_new("qv-fonts", [](gpointer) -> gpointer {
    FcInit();
    return nullptr;
  }, nullptr));
}
