#include "shell/desktop/window/save_dialog.h"

namespace corvane::desktop {

std::optional<std::filesystem::path> run_save_dialog(GtkWindow* parent,
                                                     const web_host::SaveDialogRequest& request) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Enregistrer mes données", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Enregistrer", "_Annuler");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!request.default_name.empty()) {
    gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
  }
  GtkFileFilter* filter = gtk_file_filter_new();
  if (request.format == "zip") {
    gtk_file_filter_set_name(filter, "Archive ZIP (fichiers CSV)");
    gtk_file_filter_add_pattern(filter, "*.zip");
  } else {
    gtk_file_filter_set_name(filter, "Document JSON");
    gtk_file_filter_add_pattern(filter, "*.json");
  }
  gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter

  std::optional<std::filesystem::path> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser); name != nullptr) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

}  // namespace corvane::desktop
