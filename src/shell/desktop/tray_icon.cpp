#include "shell/desktop/tray_icon.h"

#include <libayatana-appindicator/app-indicator.h>

namespace corvane::desktop {
namespace {

constexpr const char* kTitle = "Corvane Duzorirod";

// AppIndicator with an XEmbed fallback of our own: the library's own fallback has no tooltip and
// no double click.
struct CorvaneIndicator {
  AppIndicator parent;
  GdkPixbuf* icon;  // owned
  TrayHandlers* handlers;
};
struct CorvaneIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(CorvaneIndicator, corvane_indicator, APP_INDICATOR_TYPE)

void popup_menu(GtkStatusIcon*, guint, guint32, gpointer data) {
  auto* indicator = static_cast<CorvaneIndicator*>(data);
  if (GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator))) {
    gtk_menu_popup_at_pointer(menu, nullptr);
  }
}

gboolean status_icon_pressed(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* indicator = static_cast<CorvaneIndicator*>(data);
  if (event->type == GDK_2BUTTON_PRESS) {
    if (indicator->handlers && indicator->handlers->show) indicator->handlers->show();
    return TRUE;
  }
  return FALSE;
}

GtkStatusIcon* make_fallback(AppIndicator* app_indicator) {
  auto* indicator = reinterpret_cast<CorvaneIndicator*>(app_indicator);
  GtkStatusIcon* status = gtk_status_icon_new_from_pixbuf(indicator->icon);
  gtk_status_icon_set_tooltip_text(status, kTitle);
  gtk_status_icon_set_title(status, kTitle);
  gtk_status_icon_set_name(status, "main-tray");
  g_signal_connect(status, "popup-menu", G_CALLBACK(popup_menu), indicator);
  g_signal_connect(status, "button-press-event", G_CALLBACK(status_icon_pressed), indicator);
  gtk_status_icon_set_visible(status, TRUE);
  return status;
}

void drop_fallback(AppIndicator*, GtkStatusIcon* status) {
  gtk_status_icon_set_visible(status, FALSE);
  g_object_unref(status);
}

void corvane_indicator_finalize(GObject* object) {
  auto* indicator = reinterpret_cast<CorvaneIndicator*>(object);
  g_clear_object(&indicator->icon);
  G_OBJECT_CLASS(corvane_indicator_parent_class)->finalize(object);
}

void corvane_indicator_class_init(CorvaneIndicatorClass* klass) {
  klass->parent_class.fallback = make_fallback;
  klass->parent_class.unfallback = drop_fallback;
  G_OBJECT_CLASS(klass)->finalize = corvane_indicator_finalize;
}

void corvane_indicator_init(CorvaneIndicator* indicator) {
  indicator->icon = nullptr;
  indicator->handlers = nullptr;
}

GtkWidget* label_item(const char* text) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  gtk_widget_set_sensitive(item, FALSE);
  return item;
}

GtkWidget* action_item(const char* text, std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     auto* run = static_cast<std::function<void()>*>(data);
                     if (*run) (*run)();
                   }),
                   action);
  return item;
}

}  // namespace

TrayIcon::~TrayIcon() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) g_object_unref(menu_);
}

std::expected<void, std::string> TrayIcon::build(const std::string& icon_name,
                                                 const std::filesystem::path& icon_folder,
                                                 GdkPixbuf* icon, TrayHandlers handlers) {
  if (icon == nullptr) return std::unexpected(std::string("Tray icon: no application icon"));
  handlers_ = std::move(handlers);

  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  GtkMenuShell* shell = GTK_MENU_SHELL(menu_);
  GtkWidget* items[] = {
      label_item(kTitle),
      label_item("Surveillance active"),
      gtk_separator_menu_item_new(),
      action_item("Afficher l'application", &handlers_.show),
      gtk_separator_menu_item_new(),
      action_item("Quitter", &handlers_.quit),
  };
  for (GtkWidget* item : items) {
    if (item == nullptr) return std::unexpected(std::string("Tray menu: cannot create an entry"));
    gtk_menu_shell_append(shell, item);
  }
  gtk_widget_show_all(menu_);

  auto* indicator = static_cast<CorvaneIndicator*>(
      g_object_new(corvane_indicator_get_type(), "id", "main-tray", "category", "ApplicationStatus",
                   "icon-theme-path", icon_folder.c_str(), "icon-name", icon_name.c_str(), "title",
                   kTitle, nullptr));
  if (indicator == nullptr) return std::unexpected(std::string("Tray icon: cannot create it"));
  indicator->icon = GDK_PIXBUF(g_object_ref(icon));
  indicator->handlers = &handlers_;
  indicator_ = G_OBJECT(indicator);
  AppIndicator* app_indicator = APP_INDICATOR(indicator);
  app_indicator_set_icon_full(app_indicator, icon_name.c_str(), kTitle);
  app_indicator_set_menu(app_indicator, GTK_MENU(menu_));
  // The host's activation gesture (SecondaryActivate) shows the window, like the "show" entry.
  app_indicator_set_secondary_activate_target(app_indicator, items[3]);
  app_indicator_set_status(app_indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

}  // namespace corvane::desktop
