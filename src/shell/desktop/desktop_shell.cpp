#include "shell/desktop/desktop_shell.h"

#include <glib-unix.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "app/startup.h"
#include "shell/desktop/app_icon.h"
#include "shell/desktop/open_link.h"
#include "shell/web_host/content_policy.h"

namespace corvane::desktop {
namespace {

std::filesystem::path icon_folder(const std::string& app_id) {
  return std::filesystem::path(g_get_user_cache_dir()) / app_id / "icons";
}

}  // namespace

DesktopShell::DesktopShell(AppState& app, CommandTable& commands, ShellSettings settings)
    : app_(app), commands_(commands), settings_(std::move(settings)), router_(commands) {
  WindowProcessOptions options;
  options.program = window_program_beside_agent();
  options.content_security_policy = web_host::content_security_policy(app_.backend.origin);
  options.request_exit = [this] { request_exit(); };
  options.allow_export = [this](std::filesystem::path path) {
    app_.export_destinations.allow(std::move(path));
  };
  window_ = std::make_unique<WindowProcess>(router_, app_.log, std::move(options));
}

DesktopShell::~DesktopShell() {
  // Command workers answer into the window process object: none may outlive it.
  commands_.shut_down();
  window_.reset();
  builtins_.reset();
  if (icon_ != nullptr) g_object_unref(icon_);
  if (application_ != nullptr) g_object_unref(application_);
}

int DesktopShell::run(const char* program) {
  // Nothing of the agent draws with OpenGL (the page is drawn without compositing), but GTK's X11
  // backend loads the system's GL driver at start to choose its visuals: with a software driver
  // that maps LLVM, about 20 MiB of each process (the window process inherits the setting).
  // WebKit's compositing, forced on for diagnostics, needs it back.
  if (g_getenv("WEBKIT_FORCE_COMPOSITING_MODE") == nullptr) g_setenv("GDK_GL", "disable", FALSE);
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
  window_->stop();
  if (started_) {
    run_exit_handler(app_, commands_);
  } else {
    commands_.shut_down();
  }
  return exit_code_ != 0 ? exit_code_ : status;
}

void DesktopShell::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<DesktopShell*>(data);
  if (!self->activated_) {
    self->activated_ = true;
    self->start();
  } else if (self->started_) {
    self->window_->show();
  }
}

void DesktopShell::start() {
  // No window of this process keeps the application running: it runs until asked to quit.
  g_application_hold(G_APPLICATION(application_));
  auto icon = load_app_icon();
  if (icon) icon_ = *icon;

  web_host::ShellHooks hooks;
  hooks.request_exit = [this] { request_exit(); };
  hooks.open_externally = [this](const std::string& uri) { open_externally(uri); };
  hooks.bundle_type = "deb";
  // The window's own calls (its state, its dialogs, its page's lifetime, the engine's version)
  // are answered by the window process.
  builtins_ = std::make_unique<web_host::BuiltinCalls>(app_, *window_, std::move(hooks));
  router_.set_builtins(
      [this](std::string_view group, std::string_view op, const nlohmann::json& args) {
        return builtins_->call(group, op, args);
      });
  // The window is shown from the start unless the agent starts with the session; its process
  // starts while the core starts up, and its page loads once the core has started.
  if (!settings_.autostart) window_->show();

  StartupSteps steps;
  steps.register_start_at_logon = true;
  steps.events = window_.get();
  steps.build_tray = [this] { return build_tray(); };
  steps.hide_main_window = [this] { window_->hide(); };
  steps.autostart = settings_.autostart;
  if (auto started = run_startup(app_, steps); !started) {
    show_fatal(started.error());
    return;
  }
  started_ = true;
  window_->set_ready();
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
  return tray_.build(app_.app_id, folder, icon_,
                     TrayHandlers{[this] { window_->show(); }, [this] { request_exit(); }});
}

void DesktopShell::show_fatal(const std::string& message) {
  app_.log.write(LogLevel::Error, "boot", message);
  exit_code_ = 1;
  window_->stop_now();
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                             "Corvane Duzorirod n'a pas pu démarrer.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Corvane Duzorirod");
  // Return closes it whichever of its widgets has the focus.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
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
  if (auto opened = open_link(uri); !opened) {
    app_.log.write(LogLevel::Warn, "shell", opened.error());
  }
}

}  // namespace corvane::desktop
