/*
 * Asks the user for a folder in a GTK chooser and blocks until the dialog is answered; the caller
 * gets a path only when a choice was confirmed and has a local file name.
 */
#include "platform/linux/gui/folder_picker_gtk.h"

#include <gtk/gtk.h>

#include <memory>

namespace tessary::platform {

std::optional<std::filesystem::path> pick_folder_gtk(const std::string& title, const std::filesystem::path& initial) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "取消", GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
  // gtk_dialog_run leaves the dialog in place, so the guard destroys it on each way out.
  std::unique_ptr<GtkWidget, decltype(&gtk_widget_destroy)> guard(dialog, gtk_widget_destroy);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!initial.empty()) gtk_file_chooser_set_current_folder(chooser, initial.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);

  if (gtk_dialog_run(GTK_DIALOG(dialog)) != GTK_RESPONSE_ACCEPT) return std::nullopt;
  std::unique_ptr<gchar, decltype(&g_free)> chosen(gtk_file_chooser_get_filename(chooser), g_free);
  // Even an accepted dialog can have no local path to give.
  if (!chosen) return std::nullopt;
  return std::filesystem::path(chosen.get());
}

}  // namespace tessary::platform
