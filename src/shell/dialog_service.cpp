// Native dialogs: GTK file choosers for opening and saving, and message
// dialogs. Each answers when the user closes it; the event loop keeps running
// meanwhile.

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "shell/dialogs.h"
#include "shell/shell.h"

namespace qv::shell {

// Builds a glob that matches the extension in either case: "pdf" becomes "*.[pP][dD][fF]" and "7z"
// becomes "*.7[zZ]". A lone "*" stays a pattern for every file.
std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    // std::isalpha is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes.
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Turns the `buttons` argument into labels in display order, plus the label answered when the
// dialog is closed without a button. A bad value comes back as error text, and nothing is shown or
// sent from here.
std::expected<MessageButtons, std::string> parse_message_buttons(const Json* value) {
  auto invalid = [](const std::string& detail) {
    return std::unexpected("invalid args `buttons` for command `message`: " + detail);
  };
  if (!value || (value->is_string() && value->get<std::string>() == "Ok")) return MessageButtons{{"Ok"}, "Ok"};
  if (value->is_string()) {
    const std::string& kind = value->get_ref<const std::string&>();
    if (kind == "OkCancel") return MessageButtons{{"Ok", "Cancel"}, "Cancel"};
    if (kind == "YesNo") return MessageButtons{{"Yes", "No"}, "No"};
    return invalid("unknown variant `" + kind + "`, expected one of `Ok`, `OkCancel`, `YesNo`");
  }
  // The only key names the variant and its value lists the labels: {"OkCancelCustom": ["Save",
  // "Back"]} gives two buttons, with "Back" as the dismissed answer.
  if (value->is_object() && value->size() == 1) {
    const std::string kind = value->begin().key();
    const Json& labels = value->begin().value();
    // Zero doubles as the mark of an unknown variant.
    size_t count = kind == "YesNoCancelCustom" ? 3 : kind == "OkCancelCustom" ? 2 : 0;
    if (count == 0) return invalid("unknown variant `" + kind + "`, expected `YesNoCancelCustom` or `OkCancelCustom`");
    if (!labels.is_array() || labels.size() != count)
      return invalid("`" + kind + "` expects " + std::to_string(count) + " labels");
    MessageButtons buttons;
    for (const Json& label : labels) {
      if (!label.is_string()) return invalid("button labels must be strings");
      buttons.labels.push_back(label.get<std::string>());
    }
    // The count check above guarantees two or three labels, so back() is valid.
    buttons.dismissed = buttons.labels.back();
    return buttons;
  }
  return invalid("expected a string or an object");
}

namespace {

// What a response handler needs once the function that opened the dialog has returned. It travels
// as the signal's raw data pointer, and the handler takes ownership. File choosers use `multiple`;
// message dialogs use the labels.
struct PendingDialog {
  std::shared_ptr<PageReply> reply;
  bool multiple = false;
  std::vector<std::string> labels;
  std::string dismissed;
};

// An explicit JSON null counts as absent. The pointer refers into `options`, so it must not
// outlive that object.
const Json* option(const Json& options, const char* key) {
  if (!options.is_object()) return nullptr;
  auto it = options.find(key);
  return it == options.end() || it->is_null() ? nullptr : &*it;
}

// A missing value and one of the wrong type both read as empty, so callers can't tell them apart.
std::string string_option(const Json& options, const char* key) {
  const Json* value = option(options, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool bool_option(const Json& options, const char* key) {
  const Json* value = option(options, key);
  return value && value->is_boolean() && value->get<bool>();
}

void add_filters(GtkFileChooser* chooser, const Json& options) {
  const Json* filters = option(options, "filters");
  if (!filters || !filters->is_array()) return;
  for (const Json& filter : *filters) {
    if (!filter.is_object()) continue;
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    std::string name = string_option(filter, "name");
    gtk_file_filter_set_name(gtk_filter, name.c_str());
    const Json* extensions = option(filter, "extensions");
    if (extensions && extensions->is_array()) {
      for (const Json& ext : *extensions)
        if (ext.is_string()) gtk_file_filter_add_pattern(gtk_filter, extension_pattern(ext.get<std::string>()).c_str());
    }
    // The chooser takes over the new filter's floating reference, so it is not unreferenced here.
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// Picks the starting folder and name. When saving, "/home/docs/a.pdf" opens /home/docs with
// "a.pdf" typed in, whether or not the file exists; when opening, the file is selected only if it
// exists.
void set_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  // With an error code the filesystem checks don't throw; a path that can't be examined counts as
  // not found.
  std::error_code ec;
  std::filesystem::path target(path);
  if (std::filesystem::is_directory(target, ec)) {
    gtk_file_chooser_set_current_folder(chooser, target.c_str());
    return;
  }
  if (target.has_parent_path() && std::filesystem::is_directory(target.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, target.parent_path().c_str());
  // GTK accepts a suggested name only in the save action; opening needs a real file to select.
  if (saving && target.has_filename()) gtk_file_chooser_set_current_name(chooser, target.filename().c_str());
  else if (std::filesystem::exists(target, ec)) gtk_file_chooser_set_filename(chooser, target.c_str());
}

// Answers null when the user cancels, an array when `multiple` was set, even for one file, and
// otherwise a single path string.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    Json paths = Json::array();
    // The caller owns both the list and its strings: each string is freed once copied into JSON,
    // then the list nodes.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) {
      paths.push_back(static_cast<const char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
    if (pending->multiple) answer = paths;
    else if (!paths.empty()) answer = paths[0];
  }
  pending->reply->ok(answer);
  // Drops the reference that file_dialog got from creating the chooser; no parent or container
  // owns a native dialog.
  g_object_unref(dialog);
}

// Sets up the chooser and returns at once; the reply is sent later by on_chooser_response.
// `directory` and `multiple` are ignored when saving.
void file_dialog(Shell& shell, ServiceRequest& request, bool saving) {
  // Static, because `options` may be bound to it by reference.
  static const Json kNoOptions = Json::object();
  const Json* given = optional_arg(request, "options");
  const Json& options = given && given->is_object() ? *given : kNoOptions;
  bool directory = !saving && bool_option(options, "directory");
  GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = string_option(options, "title");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), shell.main_window().window(), action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_local_only(file_chooser, TRUE);
  bool multiple = !saving && bool_option(options, "multiple");
  gtk_file_chooser_set_select_multiple(file_chooser, multiple);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  add_filters(file_chooser, options);
  set_default_path(file_chooser, string_option(options, "defaultPath"), saving);
  // Holds its own share of the reply, so the answer doesn't depend on `request` still existing.
  auto* pending = new PendingDialog{request.reply, multiple, {}, {}};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  std::string label = pending->dismissed;
  // Button responses are label indexes from 0 up, while GTK's own, such as closing the window, are
  // negative and keep the dismissed label.
  if (response >= 0 && static_cast<size_t>(response) < pending->labels.size()) label = pending->labels[response];
  pending->reply->ok(label);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void message_dialog(Shell& shell, ServiceRequest& request) {
  auto message = string_arg(request, "message");
  if (!message) return;
  auto buttons = parse_message_buttons(optional_arg(request, "buttons"));
  // Bad buttons are answered with an error before any dialog is created.
  if (!buttons) {
    request.reply->err(buttons.error());
    return;
  }
  const Json* kind = optional_arg(request, "kind");
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (kind && kind->is_string()) {
    if (kind->get<std::string>() == "warning") type = GTK_MESSAGE_WARNING;
    else if (kind->get<std::string>() == "error") type = GTK_MESSAGE_ERROR;
  }
  // The text goes through "%s", so a percent sign in the message isn't read as a format. GTK adds
  // no buttons of its own, as they come from the labels below.
  GtkWidget* dialog = gtk_message_dialog_new(shell.main_window().window(),
                                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", message->c_str());
  const Json* title = optional_arg(request, "title");
  if (title && title->is_string()) gtk_window_set_title(GTK_WINDOW(dialog), title->get<std::string>().c_str());
  // The index is the response id that on_message_response looks up, so the order must match the
  // labels stored in `pending`.
  for (size_t i = 0; i < buttons->labels.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons->labels[i].c_str(), static_cast<gint>(i));
  // Makes the first button the one that Enter activates.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  auto* pending = new PendingDialog{request.reply, false, buttons->labels, buttons->dismissed};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show(dialog);
}

}  // namespace

// Opening and saving share file_dialog and differ only in its last argument. Assigning replaces a
// service already registered under the same name.
void add_dialog_services(ServiceMap& services) {
  services["plugin:dialog|open"] = [](Shell& shell, ServiceRequest& request) { file_dialog(shell, request, false); };
  services["plugin:dialog|save"] = [](Shell& shell, ServiceRequest& request) { file_dialog(shell, request, true); };
  services["plugin:dialog|message"] = message_dialog;
}

}  // namespace qv::shell
