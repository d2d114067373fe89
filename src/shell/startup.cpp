#include "shell/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "channels/channels.h"
#include "channels/connector_runtime.h"
#include "claude_proxy/proxy_server.h"
#include "commands/app_services.h"
#include "commands/dispatch.h"
#include "commands/worker_pool.h"
#include "foundation/app_state.h"
#include "foundation/data_dir.h"
#include "foundation/events.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "mobile/bridge.h"
#include "mobile/channel_status.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "shell/app_context.h"
#include "shell/command_line.h"
#include "shell/data_guard.h"
#include "shell/deep_links.h"
#include "shell/hotkey.h"
#include "shell/serve_port.h"
#include "shell/setup.h"
#include "shell/tools.h"
#include "shell/tray.h"
#include "smart_control/smart_control.h"
#include "updates/signed_update.h"

namespace lumenhold::shell {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<ApplicationContext> context;
  std::string failure;
};

// The context is built on a thread of its own with an 8 MiB stack, and joined.
std::optional<ApplicationContext> build_context_on_thread() {
  ContextJob job;
  const bool ran = platform::run_on_thread_with_stack(kContextStackBytes, "gen-context", [&job] {
    try {
      job.context.emplace(build_application_context());
    } catch (const std::exception& e) {
      job.failure = e.what();
    } catch (...) {
      job.failure = "unknown failure";
    }
  });
  if (!ran) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return std::nullopt;
  }
  if (!job.context) {
    std::fprintf(stderr, "the generated context failed during its creation: %s\n",
                 job.failure.c_str());
  }
  return std::move(job.context);
}

void fatal(const std::string& what) {
  std::fprintf(stderr, "error while running the application: %s\n", what.c_str());
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (auto v = platform::env_var(name); v && !v->empty()) return true;
  }
  return false;
}

// The application handle the command bodies get.
class ShellApp final : public commands::AppHandle {
 public:
  explicit ShellApp(PageHost& host) : host_(host) {}
  void emit(std::string_view event, const foundation::OrderedJson& payload) override {
    host_.emit_event(event, foundation::to_compact_json(payload));
  }
  Result<std::optional<std::string>> pick_path(const commands::PathRequest& request) override {
    return host_.pick_path(request);
  }

 private:
  PageHost& host_;
};

// The pages' events and the tray refresh as the shell hands them down: each
// goes nowhere until its target is attached and again once it is detached at
// exit. Never destroyed: a tray switch thread may outlive run() with a copy.
class HandedSignals {
 public:
  void attach_pages(PageHost* host) {
    std::lock_guard lock(mutex_);
    host_ = host;
  }
  void attach_tray(Tray* tray) {
    std::lock_guard lock(mutex_);
    tray_ = tray;
  }

  foundation::EventSink sink() {
    return [this](std::string_view event, std::string payload) {
      PageHost* host = nullptr;
      {
        std::lock_guard lock(mutex_);
        host = host_;
      }
      // Outside the lock: a slow delivery never holds up another emit or a detach.
      if (host) host->emit_event(event, std::move(payload));
    };
  }
  std::function<void()> tray_refresh() {
    return [this] {
      Tray* tray = nullptr;
      {
        std::lock_guard lock(mutex_);
        tray = tray_;
      }
      // Outside the lock: the refresh reads every store, whose saves end here.
      if (tray) tray->refresh();
    };
  }

 private:
  std::mutex mutex_;
  PageHost* host_ = nullptr;
  Tray* tray_ = nullptr;
};

struct BuiltHost {
  std::unique_ptr<PageHost> host;
  std::string note;
};

BuiltHost make_page_host(const HostChoice& choice, const ApplicationContext& context,
                         const WindowHostFactory& make_window,
                         const std::optional<std::string>& fixed_token) {
  if (choice.kind == HostChoice::Kind::kWindow) {
    if (make_window) {
      if (auto window = make_window(context)) return {std::move(window), {}};
    }
    return {std::make_unique<ServeHost>(
                with_remembered_port(ServeAddress{"127.0.0.1", 0}, foundation::data_dir()),
                serve_token_or_new(fixed_token), context),
            "无法打开显示器，已改用无界面模式"};
  }
  return {std::make_unique<ServeHost>(with_remembered_port(choice.address, foundation::data_dir()),
                                      serve_token_or_new(fixed_token), context),
          {}};
}

}  // namespace

// Made here, where the whole type is needed anyway; tools.cpp only names it.
smart_control::SmartControl& program_smart_control() {
  static smart_control::SmartControl& control = *new smart_control::SmartControl();
  return control;
}

Result<HostChoice> choose_host() {
  if (auto serve = platform::env_var("LUMENHOLD_SERVE"); serve && !serve->empty()) {
    auto address = parse_serve_address(*serve);
    if (!address) return std::move(address).take_error();
    return HostChoice{HostChoice::Kind::kServe, *address};
  }
  if (has_display()) return HostChoice{HostChoice::Kind::kWindow, {}};
  return HostChoice{};
}

namespace {

std::string working_directory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// Replaces this process with the window program beside it, with the same
// arguments and environment; returns only when that cannot be done.
void exec_window_program(const std::vector<std::string>& args) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  const std::filesystem::path program = self.parent_path() / kWindowProgram;
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin() + (args.empty() ? 0 : 1), args.end());
  const std::string failed = platform::exec_program(program, argv);
  std::fprintf(stderr, "[startup] cannot start %s: %s\n", program.c_str(), failed.c_str());
}

// In the first instance, on the UI thread: a later launch's arguments.
void handle_second_instance(DesktopShell& desktop, const ApplicationContext& context,
                            const foundation::EventSink& events,
                            const platform::InstanceMessage& message) {
  for (const std::string& link : deep_links_in_args(message.args, context.deep_link_scheme)) {
    handle_deep_link_url(link, events);
  }
  foundation::log_info("[single-instance] 检测到重复启动，聚焦已有窗口");
  desktop.focus_main_window();
}

}  // namespace

int run(const std::vector<std::string>& args, const WindowHostFactory& make_window) {
  // The one AppState of the process, shared with every command body and the
  // tray's switch threads, which may outlive this frame by a little at exit.
  static foundation::AppState state;

  // --help, -h, --version and an unknown option are answered before anything starts.
  if (const int answered = answer_command_line(args); answered >= 0) return answered;

  auto choice = choose_host();
  if (!choice) {
    fatal(choice.error());
    return kFatalExitCode;
  }
  if (choice->kind == HostChoice::Kind::kWindow && !make_window) exec_window_program(args);
  // The token opens every command, keys included: it stays with this process,
  // and what it starts (xdg-mime, the CLIs, npm, a terminal, WebKit's
  // processes) never inherits it. Read before any thread starts.
  const std::optional<std::string> fixed_token = take_serve_token_from_environment();

  std::optional<ApplicationContext> context = build_context_on_thread();
  if (!context) return kFatalExitCode;

  // The window host runs once per user: a later launch hands its arguments to
  // the first and ends before it shows anything. The marker's handler waits
  // for the host, which exists only further down.
  std::unique_ptr<platform::InstanceMarker> marker;
  std::mutex second_mutex;
  std::function<void(platform::InstanceMessage)> on_second;
  const platform::InstanceHandler hand_over = [&](platform::InstanceMessage message) {
    std::lock_guard lock(second_mutex);
    if (on_second) on_second(std::move(message));
  };
  if (choice->kind == HostChoice::Kind::kWindow) {
    auto claim = platform::claim_single_instance(context->identity.identifier, hand_over);
    if (!claim) {
      std::fprintf(stderr, "[single-instance] %s\n", claim.error().c_str());
    } else if (!claim->marker) {
      Status sent = platform::send_to_first_instance(
          context->identity.identifier, platform::InstanceMessage{args, working_directory()});
      if (!sent) {
        std::fprintf(stderr, "[single-instance] %s\n", sent.error().c_str());
        return 1;
      }
      return 0;
    } else {
      marker = std::move(claim->marker);
    }
  }

  // A folder that cannot be made is no sign of another program: said apart.
  if (Status usable = foundation::prepare_data_dir(); !usable) {
    fatal(usable.error());
    return kDataDirExitCode;
  }
  // One program per data directory, window or headless; a second window
  // start has handed over above and never gets here.
  // A later launch on the same folder reaches the running program through
  // the lock's listener too, window or headless.
  auto data_lock = guard_data_dir(hand_over);
  if (!data_lock) {
    if (!deep_links_in_args(args, context->deep_link_scheme).empty()) {
      Status sent = foundation::hand_over_to_data_dir_holder(
          platform::InstanceMessage{args, working_directory()});
      if (sent) {
        std::fputs(
            "[deep-link] 链接已交给正在运行的 Lumenhold / The link was handed to the "
            "Lumenhold already running\n",
            stderr);
        return 0;
      }
      std::fprintf(stderr,
                   "[deep-link] 无法把链接交给正在运行的 Lumenhold / Could not hand the link to "
                   "the Lumenhold already running: %s\n",
                   sent.error().c_str());
    }
    fatal(data_lock.error());
    return kFatalExitCode;
  }

  // What the areas tell the pages and the tray, handed to every store, the
  // tray and the commands.
  HandedSignals& signals = *new HandedSignals();
  // Every tool's registrations before any command can reach a store.
  install_tools(signals.tray_refresh());
  // The program's smart control: the shell owns it and lends it to the
  // commands and the mobile remote.
  smart_control::SmartControl& control = program_smart_control();
  // The mobile remote's bridge, with the chat channels in it: made once and
  // never destroyed (its queue workers, the remote's watchdog and the rooms'
  // readers may still use it as the process ends).
  mobile::MobileBridge& bridge = *new mobile::MobileBridge();
  channels::register_chat_channels(bridge);
  // A switch a killed program left half done is rolled back before anything
  // else reads the tools' files.
  recover_interrupted_switches();

  BuiltHost built = make_page_host(*choice, *context, make_window, fixed_token);
  PageHost& host = *built.host;
  DesktopShell* desktop = host.desktop();
  const foundation::EventSink to_pages = [&host](std::string_view event, std::string payload) {
    host.emit_event(event, std::move(payload));
  };
  // A start-up link brings the window forward once it goes out.
  std::function<void()> focus_window;
  if (desktop) focus_window = [desktop] { desktop->focus_main_window(); };
  DeepLinkRouter links(to_pages, std::move(focus_window));
  std::unique_ptr<Tray> tray;
  if (desktop) {
    tray = std::make_unique<Tray>(host, *desktop, state, tray_tools(), signals.sink());
    signals.attach_tray(tray.get());
    std::lock_guard lock(second_mutex);
    on_second = [&host, desktop, &context, &to_pages](platform::InstanceMessage message) {
      host.run_on_ui_thread([desktop, &context, &to_pages, message = std::move(message)] {
        handle_second_instance(*desktop, *context, to_pages, message);
      });
    };
  } else {
    std::lock_guard lock(second_mutex);
    on_second = [&context, &links](platform::InstanceMessage message) {
      links.open_later(deep_links_in_args(message.args, context->deep_link_scheme));
    };
  }

  // The signed updater gives the lock up only right before it replaces the
  // program, takes it back when that fails, and restarts once all is closed.
  std::mutex marker_mutex;
  std::optional<std::filesystem::path> restart_program;
  updates::UpdaterHooks updater{
      .version = std::string(context->identity.version),
      .target = {},
      .release_instance_lock =
          [&] {
            std::lock_guard lock(marker_mutex);
            if (marker) marker->release();
          },
      .reclaim_instance_lock =
          [&] {
            std::lock_guard lock(marker_mutex);
            if (!marker) return;
            auto claim = platform::claim_single_instance(context->identity.identifier, hand_over);
            if (claim && claim->marker) marker = std::move(claim->marker);
          },
      .restart_into =
          [&](const std::filesystem::path& program) {
            {
              std::lock_guard lock(marker_mutex);
              restart_program = program;
            }
            host.run_on_ui_thread([&host] { host.quit(0); });
          },
  };
  // The window host's global hotkey; a host without one saves settings
  // without the hotkey steps.
  foundation::HotkeyHook hotkey;
  if (desktop) {
    hotkey.check = [](const std::string& shortcut) -> Status {
      const std::string text = foundation::trim(shortcut);
      if (text.empty()) return Ok();
      if (auto parsed = parse_hotkey(text); !parsed) {
        return Err("快捷键格式无效（" + text + "）: " + parsed.error());
      }
      return Ok();
    };
    hotkey.apply = [desktop](const std::string& shortcut) {
      return desktop->apply_global_shortcut(shortcut);
    };
  }
  // What every command is lent, in place of process-wide slots.
  commands::AppServices services{.smart_control = &control,
                                 .mobile = &bridge,
                                 .proxy = &proxy_server(),
                                 .events = signals.sink(),
                                 .refresh_tray = signals.tray_refresh(),
                                 .updater = std::move(updater),
                                 .hotkey = std::move(hotkey)};

  ShellApp app(host);
  commands::WorkerPool pool;
  commands::Dispatcher dispatcher(app, state, pool, commands::command_table(), tool_descriptors(),
                                  std::move(services));
  // Start-up links wait for a page that listens for them.
  host.set_listen_handler([&links](std::string_view event) { links.page_listens(event); });
  host.set_command_handler([&dispatcher](commands::CommandCall& call) {
    if (!dispatcher.dispatch_command(call))
      call.reply.reject(commands::command_not_found(call.name));
  });
  signals.attach_pages(&host);
  bridge.report_status_to({to_pages, control.remote_probe()});

  if (Status loaded = host.load_page(); !loaded) {
    signals.attach_pages(nullptr);
    bridge.report_status_to({});
    fatal(loaded.error());
    return kFatalExitCode;
  }
  host.run_on_ui_thread([&] {
    if (Status setup = setup_app(
            host, *context,
            SetupInputs{built.note, args, tray.get(), &links, &control, &bridge,
                        [&pool](std::function<void()> steps) { pool.spawn(std::move(steps)); }});
        !setup) {
      fatal(setup.error());
      host.quit(kFatalExitCode);
      return;
    }
    host.page_ready();
    // After the ready line: what only a later start needs.
    if (auto* served = dynamic_cast<ServeHost*>(&host)) {
      if (Status kept = remember_serve_port(served->port(), foundation::data_dir()); !kept) {
        foundation::log_warn("[serve] 无法记住端口: " + kept.error());
      }
    }
  });

  const int exit_code = host.run_event_loop();
  foundation::log_info("[startup] 事件循环结束，正在退出");
  {
    std::lock_guard lock(second_mutex);
    on_second = nullptr;
  }
  {
    std::lock_guard lock(marker_mutex);
    if (marker) marker->release();
  }
  signals.attach_tray(nullptr);
  control.service().stop();
  // No connector runner outlives the program.
  channels::stop_all_connector_runners();
  signals.attach_pages(nullptr);
  bridge.report_status_to({});
  // Background commands still running finish (their replies still reach the
  // page) before the host stops serving; one held past the limit (in a read
  // that does not return, a keyring prompt nobody answers) does not keep the
  // program from ending. Its worker still uses what this frame holds, so the
  // process ends here; a switch it cuts short is undone by the next start.
  constexpr std::chrono::seconds kCommandsAtExit(5);
  if (!pool.shutdown_within(kCommandsAtExit)) {
    foundation::log_warn("[startup] 仍有后台命令在 5 秒内未结束，程序直接退出");
    std::fflush(nullptr);
    std::_Exit(exit_code);
  }
  // After the commands: one still finishing may have started it again.
  proxy_server().stop();
  host.shutdown();
  if (tray && tray->switches().running() > 0) {
    // A tray switch that outlived the wait at quit still refers to these;
    // the process ends in a moment anyway.
    (void)tray.release();
    (void)built.host.release();
  }
  if (restart_program) {
    // The new program starts once this one holds nothing it would claim.
    data_lock->reset();
    // The new program serves with the same fixed token.
    if (fixed_token) platform::set_env_var(kServeTokenVariable, *fixed_token);
    std::vector<std::string> argv{foundation::path_text(*restart_program)};
    argv.insert(argv.end(), args.begin() + (args.empty() ? 0 : 1), args.end());
    if (Status started = platform::spawn_detached(argv); !started)
      std::fprintf(stderr, "[update] %s\n", started.error().c_str());
    return 0;
  }
  return exit_code;
}

}  // namespace lumenhold::shell
