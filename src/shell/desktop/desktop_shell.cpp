#include "shell/desktop/desktop_shell.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "app/startup.h"
#include "shell/desktop/app_icon.h"
#include "shell/desktop/gtk_builtins.h"
#include "shell/desktop/save_dialog.h"
#include "shell/web_host/content_policy.h"

namespace corvane::desktop {
namespace {

std::filesystem::path icon_folder(const std::string& app_id) {
  return std::filesystem::path(g_get_user_cache_dir()) / app_id / "icons";
}

}  // namespace

DesktopShell::DesktopShell(AppState& app, CommandTable& commands, ShellSettings settings)
    : app_(app), commands_(commands), settings_(std::move(settings)), channel_(commands, app.log) {}

DesktopShell::~DesktopShell() {
  builtins_.reset();
  window_.reset();
  if (icon_ != nullptr) g_object_unref(icon_);
  if (application_ != nullptr) g_object_unref(application_);
}

int DesktopShell::run(const char* program) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "fatal: Failed to build the application: cannot open the display\n");
    return 1;
  }
  application_ = gtk_application_new(app_.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  // Lets the desktop session's end (logout, shutdown) quit the agent through the exit handler.
  g_object_set(application_, "register-session", TRUE, nullptr);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    std::fprintf(stderr, "fatal: Failed to build the application: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  // A second launch: the running instance shows its window; this process ends here, before
  // anything of the start-up routine. Its arguments are not passed on.
  char* argv[] = {const_cast<char*>(program), nullptr};
  if (g_application_get_is_remote(G_APPLICATION(application_))) {
    return g_application_run(G_APPLICATION(application_), 1, argv);
  }
  // Without a session bus every process registers as the primary one; the per-user lock keeps
  // the single instance then (the running one cannot be asked to show itself).
  if (auto acquired = app_.platform.single_instance.acquire(app_.app_id); acquired && !*acquired) {
    return 0;
  }

  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer self) -> gboolean {
          static_cast<DesktopShell*>(self)->request_exit();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  const int status = g_application_run(G_APPLICATION(application_), 1, argv);
  if (started_) run_exit_handler(app_);
  return exit_code_ != 0 ? exit_code_ : status;
}

void DesktopShell::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<DesktopShell*>(data);
  if (!self->activated_) {
    self->activated_ = true;
    self->start();
  } else if (self->window_ && self->started_) {
    self->window_->show_and_focus();
  }
}

void DesktopShell::start() {
  auto icon = load_app_icon();
  if (icon) icon_ = *icon;

  MainWindowOptions options;
  options.content_security_policy = web_host::content_security_policy(app_.backend.origin);
  options.icon = icon_;
  options.automation = settings_.automation;
  options.extra_navigation_origin = settings_.extra_navigation_origin;
  options.open_externally = [this](const std::string& uri) { open_externally(uri); };
  options.on_automation_closed = [this] { request_exit(); };
  window_ = std::make_unique<MainWindow>(application_, std::move(options));
  channel_.attach(window_->view());
  web_host::ShellHooks hooks;
  hooks.request_exit = [this] { request_exit(); };
  hooks.open_externally = [this](const std::string& uri) { open_externally(uri); };
  hooks.window_call = [this](std::string_view op) { return gtk_window_call(*window_, op); };
  hooks.os_call = gtk_os_call;
  hooks.save_dialog = [this](const auto& request) {
    return run_save_dialog(window_->window(), request);
  };
  hooks.shell_version = webkit_version_text();
  hooks.bundle_type = "deb";
  builtins_ = std::make_unique<web_host::BuiltinCalls>(app_, channel_, std::move(hooks));
  channel_.set_builtins(
      [this](std::string_view group, std::string_view op, const nlohmann::json& args) {
        return builtins_->call(group, op, args);
      });
  // The window is visible from the start unless the agent starts with the session, where it
  // would only flash before start-up hides it.
  if (!settings_.autostart) gtk_widget_show(GTK_WIDGET(window_->window()));

  StartupSteps steps;
  steps.register_start_at_logon = true;
  steps.events = &channel_;
  steps.build_tray = [this] { return build_tray(); };
  steps.hide_main_window = [this] { window_->hide(); };
  steps.autostart = settings_.autostart;
  if (auto started = run_startup(app_, steps); !started) {
    show_fatal(started.error());
    return;
  }
  started_ = true;
  // Commands reach the core only once start-up has finished.
  window_->load_app();
}

std::expected<void, std::string> DesktopShell::build_tray() {
  if (icon_ == nullptr) {
    auto icon = load_app_icon();
    if (!icon) return std::unexpected(icon.error());
    icon_ = *icon;
  }
  const auto folder = icon_folder(app_.app_id);
  // Without its copy in the cache folder a StatusNotifier host may show a generic image, but the
  // icon, its menu and the XEmbed fallback still work: no reason to stop the agent.
  if (auto written = write_icon_file(icon_, folder, app_.app_id); !written) {
    app_.log.write(LogLevel::Warn, "shell", written.error());
  }
  return tray_.build(
      app_.app_id, folder, icon_,
      TrayHandlers{[this] { window_->show_and_focus(); }, [this] { request_exit(); }});
}

void DesktopShell::show_fatal(const std::string& message) {
  app_.log.write(LogLevel::Error, "boot", message);
  exit_code_ = 1;
  if (window_) window_->hide();
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                             "Corvane Duzorirod n'a pas pu démarrer.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Corvane Duzorirod");
  if (icon_ != nullptr) gtk_window_set_icon(GTK_WINDOW(dialog), icon_);
  gtk_application_add_window(application_, GTK_WINDOW(dialog));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer app) {
                     gtk_widget_destroy(GTK_WIDGET(d));
                     g_application_quit(G_APPLICATION(app));
                   }),
                   application_);
  gtk_widget_show(dialog);
}

void DesktopShell::request_exit() {
  g_application_quit(G_APPLICATION(application_));
}

void DesktopShell::open_externally(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    app_.log.write(LogLevel::Warn, "shell", "Cannot open link: " + std::string(error->message));
    g_error_free(error);
  }
}

}  // namespace corvane::desktop
