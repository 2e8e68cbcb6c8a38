// GtkFileChooserNative behind the dialog service; see gtk_dialogs.h.
#include "platform/shell/gtk_dialogs.h"

#include <exception>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtk/gtk.h>

#include "platform/shell/main_loop.h"
#include "platform/shell/window.h"

namespace corvane::platform::shell {
namespace {

namespace fs = std::filesystem;
using dialogs::DialogSettings;
using Paths = std::vector<fs::path>;

enum class Kind { open_one, open_many, folder, save };

// One dialog from the worker's request to its answer. Lives on the main thread once posted;
// the worker only holds the future.
struct PendingDialog {
  Kind kind;
  DialogSettings settings;
  // Set when the save dialog is shown again for a name with the default extension added.
  std::optional<fs::path> start_folder;
  std::promise<std::optional<Paths>> answer;
  bool answered = false;

  void finish(std::optional<Paths> result) {
    if (answered) return;
    answered = true;
    answer.set_value(std::move(result));
  }
};

// The window whose page made the call: the active one among the windows with that label,
// else the newest. Automation sessions can open several windows under the same label.
GtkWindow* find_owner(const std::string& label) {
  if (label.empty()) return nullptr;
  GtkWindow* owner = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const auto* window_label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), kWindowLabelKey));
    if (window_label == nullptr || label != window_label) continue;
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    if (owner == nullptr || gtk_window_is_active(window)) owner = window;
    if (gtk_window_is_active(window)) break;
  }
  g_list_free(toplevels);
  return owner;
}

// The chosen items' local paths; nothing when the list is empty or any item has no path.
std::optional<Paths> chosen_paths(GtkFileChooser* chooser) {
  GSList* files = gtk_file_chooser_get_files(chooser);
  Paths paths;
  bool complete = files != nullptr;
  for (GSList* item = files; item != nullptr; item = item->next) {
    char* path = g_file_get_path(G_FILE(item->data));
    if (path == nullptr) {
      complete = false;
    } else {
      paths.emplace_back(std::string(path));
      g_free(path);
    }
  }
  g_slist_free_full(files, g_object_unref);
  if (!complete) return std::nullopt;
  return paths;
}

void show_dialog(const std::shared_ptr<PendingDialog>& pending);

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  // A copy: disconnecting below frees the handler's own reference.
  const std::shared_ptr<PendingDialog> pending = *static_cast<std::shared_ptr<PendingDialog>*>(data);
  std::optional<Paths> result;
  if (response == GTK_RESPONSE_ACCEPT) result = chosen_paths(GTK_FILE_CHOOSER(native));
  g_signal_handlers_disconnect_by_func(native, reinterpret_cast<gpointer>(on_response), data);
  g_object_unref(native);

  if (result && pending->kind == Kind::save && result->size() == 1) {
    const fs::path chosen = result->front();
    const fs::path extended = dialogs::with_default_extension(chosen, dialogs::default_extension(pending->settings));
    std::error_code ignored;
    if (extended != chosen && fs::symlink_status(extended, ignored).type() != fs::file_type::not_found) {
      // The fuller name exists: let the dialog ask before it is replaced.
      pending->settings.proposed_name = extended.filename().native();
      pending->start_folder = extended.parent_path();
      show_dialog(pending);
      return;
    }
    result = Paths{extended};
  }
  if (result && pending->kind != Kind::open_many && result->size() != 1) result.reset();
  pending->finish(std::move(result));
}

void free_handler_data(gpointer data, GClosure* /*closure*/) {
  delete static_cast<std::shared_ptr<PendingDialog>*>(data);
}

GtkFileChooserAction action_of(Kind kind) {
  switch (kind) {
    case Kind::folder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case Kind::save:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    default:
      return GTK_FILE_CHOOSER_ACTION_OPEN;
  }
}

void show_dialog(const std::shared_ptr<PendingDialog>& pending) {
  const DialogSettings& settings = pending->settings;
  GtkWindow* owner = find_owner(settings.owner_window);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      settings.title ? settings.title->c_str() : nullptr, owner, action_of(pending->kind), nullptr, nullptr);
  if (native == nullptr) {
    pending->finish(std::nullopt);
    return;
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), owner != nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (pending->kind != Kind::folder) {
    for (const auto& filter : dialogs::listed_filters(settings)) {
      gtk_file_chooser_add_filter(chooser, make_gtk_file_filter(filter));
    }
  }
  gtk_file_chooser_set_select_multiple(chooser, pending->kind == Kind::open_many);
  if (pending->kind == Kind::save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (pending->start_folder) gtk_file_chooser_set_current_folder(chooser, pending->start_folder->c_str());
    if (settings.proposed_name) gtk_file_chooser_set_current_name(chooser, settings.proposed_name->c_str());
  }
  g_signal_connect_data(native, "response", G_CALLBACK(on_response), new std::shared_ptr<PendingDialog>(pending),
                        free_handler_data, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

std::optional<Paths> run_dialog(Kind kind, const DialogSettings& settings) {
  // The dialog needs the main loop that this call would block.
  if (on_main_thread()) return std::nullopt;
  auto pending = std::make_shared<PendingDialog>();
  pending->kind = kind;
  pending->settings = settings;
  auto future = pending->answer.get_future();
  post_to_main([pending]() mutable {
    show_dialog(pending);
    pending.reset();
  });
  pending.reset();  // from here on only the main loop owns it
  try {
    return future.get();
  } catch (const std::exception&) {
    // The main loop dropped the request unanswered (it ended first).
    return std::nullopt;
  }
}

std::optional<fs::path> single(std::optional<Paths> paths) {
  if (!paths || paths->size() != 1) return std::nullopt;
  return std::move(paths->front());
}

class GtkDialogService final : public dialogs::DialogService {
 public:
  std::optional<fs::path> open_file(const DialogSettings& settings) override {
    return single(run_dialog(Kind::open_one, settings));
  }
  std::optional<Paths> open_files(const DialogSettings& settings) override {
    return run_dialog(Kind::open_many, settings);
  }
  std::optional<fs::path> pick_folder(const DialogSettings& settings) override {
    return single(run_dialog(Kind::folder, settings));
  }
  std::optional<fs::path> save_file(const DialogSettings& settings) override {
    return single(run_dialog(Kind::save, settings));
  }
};

}  // namespace

GtkFileFilter* make_gtk_file_filter(const dialogs::FileFilter& filter) {
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter, filter.label.c_str());
  for (const auto& glob : dialogs::case_insensitive_globs(filter)) {
    gtk_file_filter_add_pattern(gtk_filter, glob.c_str());
  }
  return gtk_filter;
}

std::shared_ptr<dialogs::DialogService> make_gtk_dialog_service() { return std::make_shared<GtkDialogService>(); }

}  // namespace corvane::platform::shell
