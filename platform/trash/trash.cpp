/*
 * Wraps the path in a GFile, lets GIO trash it and turns the outcome into an expected value.
 */
#include "platform/trash/trash.h"

#include <gio/gio.h>

namespace corvane::platform::trash {

std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return {};
  // Copied into a string because freeing the error also frees its text.
  std::string message = error != nullptr && error->message != nullptr ? error->message : "the trash refused the item";
  if (error != nullptr) g_error_free(error);
  return std::unexpected(std::move(message));
}

}  // namespace corvane::platform::trash
