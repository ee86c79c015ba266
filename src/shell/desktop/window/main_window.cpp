#include "shell/desktop/window/main_window.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include "shell/desktop/window/app_page.h"

namespace corvane::desktop {
namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 700;
constexpr int kMinWidth = 400;
constexpr int kMinHeight = 600;
// The page's background (--bg-primary) and text colours.
constexpr GdkRGBA kPageBackground{0x1a / 255.0, 0x23 / 255.0, 0x32 / 255.0, 1.0};
constexpr const char* kPlaceholderStyle =
    "box { background-color: #1a2332; } label { color: #ffffff; font-weight: bold; "
    "font-size: 18px; }";

void style(GtkWidget* widget, GtkCssProvider* css) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// What the window shows until its page has loaded (a new web process takes about half a second):
// the app's icon and name on the page's background rather than an empty window.
GtkWidget* make_placeholder(GdkPixbuf* icon) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kPlaceholderStyle, -1, nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_valign(box, GTK_ALIGN_FILL);
  gtk_widget_set_halign(box, GTK_ALIGN_FILL);
  style(box, css);
  GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_valign(inner, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(inner, TRUE);
  style(inner, css);
  if (icon != nullptr) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, 72, 72, GDK_INTERP_BILINEAR);
    gtk_box_pack_start(GTK_BOX(inner), gtk_image_new_from_pixbuf(scaled), FALSE, FALSE, 0);
    g_object_unref(scaled);
  }
  GtkWidget* name = gtk_label_new("Corvane Duzorirod");
  style(name, css);
  gtk_box_pack_start(GTK_BOX(inner), name, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), inner, TRUE, TRUE, 0);
  g_object_unref(css);
  return box;
}

}  // namespace

MainWindow::MainWindow(MainWindowOptions options) : options_(std::move(options)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, "Corvane Duzorirod");
  gtk_window_set_default_size(window_, kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (options_.icon != nullptr) gtk_window_set_icon(window_, options_.icon);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect_after(window_, "realize", G_CALLBACK(on_realize), this);
  overlay_ = gtk_overlay_new();
  placeholder_ = make_placeholder(options_.icon);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), placeholder_);
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  gtk_widget_show_all(overlay_);
}

MainWindow::~MainWindow() {
  g_signal_handlers_disconnect_by_data(window_, this);
  if (page_) {
    g_signal_handlers_disconnect_by_data(page_->view(), this);
    gtk_container_remove(GTK_CONTAINER(overlay_), GTK_WIDGET(page_->view()));
    page_.reset();
  }
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

void MainWindow::build_page() {
  if (page_) return;
  page_ = std::make_unique<WebPage>(options_.page);
  WebKitWebView* view = page_->view();
  webkit_web_view_set_background_color(view, &kPageBackground);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  if (options_.page_built) options_.page_built(view);
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) gtk_widget_hide(static_cast<MainWindow*>(data)->placeholder_);
}

void MainWindow::load_app() {
  if (!page_) return;
  const std::string entry(kAppEntry);
  webkit_web_view_load_uri(page_->view(), entry.c_str());
}

void MainWindow::show_and_focus() {
  build_page();
  gtk_widget_show(GTK_WIDGET(window_));
  // A real server timestamp lets the window manager give the focus to a window that was hidden.
  guint32 timestamp = GDK_CURRENT_TIME;
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_))) {
    if (GDK_IS_X11_WINDOW(gdk_window)) timestamp = gdk_x11_get_server_time(gdk_window);
  }
  gtk_window_present_with_time(window_, timestamp);
  if (options_.shown) options_.shown();
}

void MainWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  if (options_.hidden) options_.hidden();
}

bool MainWindow::visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

void MainWindow::on_realize(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (self->options_.owner_pid <= 0 || gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) {
    return;
  }
  // GDK named this process; the window manager (closing an unresponsive window) and desktop tools
  // look for the agent the employee started, and this process ends with it anyway.
  const long pid = self->options_.owner_pid;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  XChangeProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_window),
                  gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_PID"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<MainWindow*>(self)->hide();
  return TRUE;  // the window stays, with its page until it is let go
}

}  // namespace corvane::desktop
