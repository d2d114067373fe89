#include "shell/startup.h"

#include <algorithm>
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
#include "shell/page_calls.h"
#include "shell/serve_port.h"
#include "shell/setup.h"
#include "shell/tools.h"
#include "shell/tray.h"
#include "smart_control/smart_control.h"
#include "updates/saved_update.h"
#include "updates/signed_update.h"

namespace lumenhold::shell {
namespace {

struct HostChoice {
  enum class Kind { kWindow, kServe };
  Kind kind = Kind::kServe;
  ServeAddress address{"127.0.0.1", 0};
};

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

namespace {

// The serve host when LUMENHOLD_SERVE is set (its address) or when there is no
// display (DISPLAY and WAYLAND_DISPLAY unset or empty; 127.0.0.1:0); the
// window host otherwise. Error: a malformed LUMENHOLD_SERVE.
Result<HostChoice> choose_host() {
  if (auto serve = platform::env_var("LUMENHOLD_SERVE"); serve && !serve->empty()) {
    auto address = parse_serve_address(*serve);
    if (!address) return std::move(address).take_error();
    return HostChoice{HostChoice::Kind::kServe, *address};
  }
  if (has_display()) return HostChoice{HostChoice::Kind::kWindow, {}};
  return HostChoice{};
}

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

// Where a later launch's arguments go, from the instance marker's and the
// data folder lock's listeners: nowhere until the host is there to take
// them, and nowhere again once its event loop has ended.
class LaterLaunches {
 public:
  platform::InstanceHandler handler() {
    return [this](platform::InstanceMessage message) {
      std::lock_guard lock(mutex_);
      if (target_) target_(std::move(message));
    };
  }
  void send_to(std::function<void(platform::InstanceMessage)> target) {
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
  }

 private:
  std::mutex mutex_;
  std::function<void(platform::InstanceMessage)> target_;
};

// The window host runs once per user. The signed updater gives the marker up
// only right before it replaces the program and takes it back when that
// fails.
class InstanceLock {
 public:
  InstanceLock(std::string_view app_id, platform::InstanceHandler on_launch)
      : app_id_(app_id), on_launch_(std::move(on_launch)) {}

  // A later launch hands its arguments to the first and ends before it shows
  // anything: its exit code. Nothing for the first (which keeps the marker)
  // and when there is no marker to be had (it runs without).
  std::optional<int> claim_or_hand_over(const std::vector<std::string>& args) {
    auto claim = platform::claim_single_instance(app_id_, on_launch_);
    if (!claim) {
      std::fprintf(stderr, "[single-instance] %s\n", claim.error().c_str());
      return std::nullopt;
    }
    if (!claim->marker) {
      Status sent = platform::send_to_first_instance(
          app_id_, platform::InstanceMessage{args, working_directory()});
      if (!sent) {
        std::fprintf(stderr, "[single-instance] %s\n", sent.error().c_str());
        return 1;
      }
      return 0;
    }
    std::lock_guard lock(mutex_);
    marker_ = std::move(claim->marker);
    return std::nullopt;
  }
  void release() {
    std::lock_guard lock(mutex_);
    if (marker_) marker_->release();
  }
  void reclaim() {
    std::lock_guard lock(mutex_);
    if (!marker_) return;
    auto claim = platform::claim_single_instance(app_id_, on_launch_);
    if (claim && claim->marker) marker_ = std::move(claim->marker);
  }

 private:
  const std::string_view app_id_;
  const platform::InstanceHandler on_launch_;
  std::mutex mutex_;
  std::unique_ptr<platform::InstanceMarker> marker_;
};

// One program per data directory, window or headless; a second window start
// has handed over before and never gets here. A later launch on the same
// folder reaches the running program through the lock's listener too. The
// exit code when the start ends here.
std::optional<int> hold_data_dir(const std::vector<std::string>& args,
                                 const ApplicationContext& context,
                                 platform::InstanceHandler on_launch,
                                 std::unique_ptr<foundation::DataDirLock>& held) {
  // A folder that cannot be made is no sign of another program: said apart.
  if (Status usable = foundation::prepare_data_dir(); !usable) {
    fatal(usable.error());
    return kDataDirExitCode;
  }
  auto data_lock = guard_data_dir(std::move(on_launch));
  if (data_lock) {
    held = std::move(*data_lock);
    return std::nullopt;
  }
  if (!deep_links_in_args(args, context.deep_link_scheme).empty()) {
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

// The services the shell owns and lends to the commands, none ever
// destroyed: the tray's switch threads, the mobile remote's queue workers and
// watchdog and the rooms' readers may still use them as the process ends.
struct ProgramServices {
  // What the areas tell the pages and the tray.
  HandedSignals& signals;
  smart_control::SmartControl& control;
  // The mobile remote's bridge, with the chat channels in it.
  mobile::MobileBridge& bridge;
};

ProgramServices start_services() {
  HandedSignals& signals = *new HandedSignals();
  // Every tool's registrations before any command can reach a store.
  install_tools(signals.tray_refresh());
  smart_control::SmartControl& control = program_smart_control();
  mobile::MobileBridge& bridge = *new mobile::MobileBridge();
  channels::register_chat_channels(bridge);
  return {signals, control, bridge};
}

// The host and what hangs on it: where the start-up links go and, in a host
// with a window, the tray.
struct Frontend {
  Frontend(const HostChoice& choice, const ApplicationContext& context,
           const WindowHostFactory& make_window, const std::optional<std::string>& fixed_token,
           foundation::AppState& state, HandedSignals& signals)
      : built(make_page_host(choice, context, make_window, fixed_token)),
        host(*built.host),
        desktop(host.desktop()),
        to_pages([&host = host](std::string_view event, std::string payload) {
          host.emit_event(event, std::move(payload));
        }),
        // A start-up link brings the window forward once it goes out.
        links(to_pages,
              desktop ? std::function<void()>([desktop = desktop] { desktop->focus_main_window(); })
                      : std::function<void()>()) {
    if (!desktop) return;
    tray = std::make_unique<Tray>(host, *desktop, state, tray_tools(), signals.sink());
    signals.attach_tray(tray.get());
  }
  Frontend(const Frontend&) = delete;
  Frontend& operator=(const Frontend&) = delete;

  BuiltHost built;
  PageHost& host;
  DesktopShell* const desktop;
  const foundation::EventSink to_pages;
  DeepLinkRouter links;
  std::unique_ptr<Tray> tray;
};

// A later launch's arguments: its links and the focus for the window, on the
// UI thread; its links to the pages of a host without one.
void route_later_launches(LaterLaunches& later, Frontend& front,
                          const ApplicationContext& context) {
  if (front.desktop) {
    later.send_to([&host = front.host, desktop = front.desktop, &context,
                   &to_pages = front.to_pages](platform::InstanceMessage message) {
      host.run_on_ui_thread([desktop, &context, &to_pages, message = std::move(message)] {
        handle_second_instance(*desktop, context, to_pages, message);
      });
    });
  } else {
    later.send_to([&context, &links = front.links](platform::InstanceMessage message) {
      links.open_later(deep_links_in_args(message.args, context.deep_link_scheme));
    });
  }
}

// The program the updater asks to restart into once all is closed.
class RestartRequest {
 public:
  void set(const std::filesystem::path& program) {
    std::lock_guard lock(mutex_);
    program_ = program;
  }
  std::optional<std::filesystem::path> get() {
    std::lock_guard lock(mutex_);
    return program_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> program_;
};

updates::UpdaterHooks updater_hooks(const ApplicationContext& context, InstanceLock& instance,
                                    RestartRequest& restart, PageHost& host) {
  return {
      .version = std::string(context.identity.version),
      .target = {},
      .release_instance_lock = [&instance] { instance.release(); },
      .reclaim_instance_lock = [&instance] { instance.reclaim(); },
      .restart_into =
          [&restart, &host](const std::filesystem::path& program) {
            restart.set(program);
            host.run_on_ui_thread([&host] { host.quit(0); });
          },
  };
}

// The window host's global hotkey. Every host checks the notation, so a
// hotkey no window could register is refused when it is saved, also where
// there is no window to register it yet; a host without one skips the
// registration.
foundation::HotkeyHook hotkey_hook(DesktopShell* desktop) {
  foundation::HotkeyHook hotkey;
  hotkey.check = [](const std::string& shortcut) -> Status {
    const std::string text = foundation::trim(shortcut);
    if (text.empty()) return Ok();
    if (auto parsed = parse_hotkey(text); !parsed) {
      return Err("快捷键格式无效（" + text + "）: " + parsed.error());
    }
    return Ok();
  };
  if (!desktop) return hotkey;
  hotkey.apply = [desktop](const std::string& shortcut) {
    return desktop->apply_global_shortcut(shortcut);
  };
  return hotkey;
}

// What every command is lent, in place of process-wide slots.
commands::AppServices lent_services(const ProgramServices& services, updates::UpdaterHooks updater,
                                    foundation::HotkeyHook hotkey) {
  return {.smart_control = &services.control,
          .mobile = &services.bridge,
          .proxy = &proxy_server(),
          .events = services.signals.sink(),
          .refresh_tray = services.signals.tray_refresh(),
          .updater = std::move(updater),
          .hotkey = std::move(hotkey)};
}

// What the commands run on: the handle their bodies get, the pool the
// background ones run in, the dispatcher over the command table, and the
// thread the page's calls reach it on (the immediate ones run there).
struct CommandSide {
  CommandSide(PageHost& host, foundation::AppState& state, commands::AppServices services)
      : app(host),
        dispatcher(app, state, pool, commands::command_table(), tool_descriptors(),
                   std::move(services)),
        calls([this](commands::CommandCall& call) {
          if (!dispatcher.dispatch_command(call))
            call.reply.reject(commands::command_not_found(call.name));
        }) {}

  ShellApp app;
  commands::WorkerPool pool;
  commands::Dispatcher dispatcher;
  PageCalls calls;
};

// The page's calls go to the dispatcher, its listens to the start-up links,
// and the areas' events and the remote's status reach it from now on.
void connect_pages(Frontend& front, PageCalls& calls, const ProgramServices& services) {
  front.host.set_listen_handler(
      [&links = front.links](std::string_view event) { links.page_listens(event); });
  front.host.set_command_handler([&calls](commands::CommandCall& call) { calls.take(call); });
  services.signals.attach_pages(&front.host);
  services.bridge.report_status_to({front.to_pages, services.control.remote_probe()});
}

void disconnect_pages(const ProgramServices& services) {
  services.signals.attach_pages(nullptr);
  services.bridge.report_status_to({});
}

// The first task of the event loop: the setup step, then the page is ready.
void post_setup(Frontend& front, const ApplicationContext& context,
                const std::vector<std::string>& args, const ProgramServices& services,
                commands::WorkerPool& pool) {
  front.host.run_on_ui_thread([&front, &context, &args, &control = services.control,
                               &bridge = services.bridge, &pool] {
    PageHost& host = front.host;
    if (Status setup = setup_app(
            host, context,
            SetupInputs{front.built.note, args, front.tray.get(), &front.links, &control, &bridge,
                        [&pool](std::function<void()> steps) { pool.spawn(std::move(steps)); }});
        !setup) {
      fatal(setup.error());
      host.quit(kFatalExitCode);
      return;
    }
    host.page_ready();
    // The package update saved for this version is no longer needed once it runs.
    pool.spawn([version = std::string(context.identity.version)] {
      updates::forget_update_once_running(version);
    });
    // After the ready line: what only a later start needs.
    if (auto* served = dynamic_cast<ServeHost*>(&host)) {
      if (Status kept = remember_serve_port(served->port(), foundation::data_dir()); !kept) {
        foundation::log_warn("[serve] 无法记住端口: " + kept.error());
      }
    }
  });
}

// After the event loop: no later launch, marker, tray refresh, smart
// control, connector runner (none outlives the program), page event or
// remote status goes on.
void stop_services(LaterLaunches& later, InstanceLock& instance, const ProgramServices& services) {
  later.send_to(nullptr);
  instance.release();
  services.signals.attach_tray(nullptr);
  services.control.service().stop();
  channels::stop_all_connector_runners();
  disconnect_pages(services);
}

// Commands still running finish (their replies still reach the page) before
// the host stops serving; one held past the limit (in a read that does not
// return, a keyring prompt nobody answers) does not keep the program from
// ending. Its thread still uses what run() holds, so the process ends here;
// a switch it cuts short is undone by the next start. The page's calls go
// first: one of them may still hand a command to the pool.
void finish_commands(CommandSide& side, int exit_code) {
  constexpr std::chrono::milliseconds kCommandsAtExit(5000);
  const auto until = std::chrono::steady_clock::now() + kCommandsAtExit;
  const auto left = [until] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now()));
  };
  if (!side.calls.finish_within(kCommandsAtExit) || !side.pool.shutdown_within(left())) {
    foundation::log_warn("[startup] 仍有后台命令在 5 秒内未结束，程序直接退出");
    std::fflush(nullptr);
    std::_Exit(exit_code);
  }
}

void close_host(Frontend& front) {
  front.host.shutdown();
  if (front.tray && front.tray->switches().running() > 0) {
    // A tray switch that outlived the wait at quit still refers to these;
    // the process ends in a moment anyway.
    (void)front.tray.release();
    (void)front.built.host.release();
  }
}

// The new program starts once this one holds nothing it would claim, and
// serves with the same fixed token.
int restart_into(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::optional<std::string>& fixed_token,
                 std::unique_ptr<foundation::DataDirLock>& data_lock) {
  data_lock.reset();
  if (fixed_token) platform::set_env_var(kServeTokenVariable, *fixed_token);
  std::vector<std::string> argv{foundation::path_text(program)};
  argv.insert(argv.end(), args.begin() + (args.empty() ? 0 : 1), args.end());
  if (Status started = platform::spawn_detached(argv); !started)
    std::fprintf(stderr, "[update] %s\n", started.error().c_str());
  return 0;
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
  const bool window = choice->kind == HostChoice::Kind::kWindow;
  if (window && !make_window) exec_window_program(args);
  // The token opens every command, keys included: it stays with this process,
  // and what it starts (xdg-mime, the CLIs, npm, a terminal, WebKit's
  // processes) never inherits it. Read before any thread starts.
  const std::optional<std::string> fixed_token = take_serve_token_from_environment();
  std::optional<ApplicationContext> context = build_context_on_thread();
  if (!context) return kFatalExitCode;

  LaterLaunches later;
  InstanceLock instance(context->identity.identifier, later.handler());
  if (window) {
    if (auto handed = instance.claim_or_hand_over(args)) return *handed;
  }
  std::unique_ptr<foundation::DataDirLock> data_lock;
  if (auto ended = hold_data_dir(args, *context, later.handler(), data_lock)) return *ended;

  const ProgramServices services = start_services();
  // A switch a killed program left half done is rolled back before anything
  // else reads the tools' files.
  recover_interrupted_switches();
  Frontend front(*choice, *context, make_window, fixed_token, state, services.signals);
  route_later_launches(later, front, *context);
  RestartRequest restart;
  CommandSide command_side(
      front.host, state,
      lent_services(services, updater_hooks(*context, instance, restart, front.host),
                    hotkey_hook(front.desktop)));
  connect_pages(front, command_side.calls, services);
  if (Status loaded = front.host.load_page(); !loaded) {
    disconnect_pages(services);
    fatal(loaded.error());
    return kFatalExitCode;
  }
  post_setup(front, *context, args, services, command_side.pool);

  const int exit_code = front.host.run_event_loop();
  foundation::log_info("[startup] 事件循环结束，正在退出");
  stop_services(later, instance, services);
  finish_commands(command_side, exit_code);
  // After the commands: one still finishing may have started it again.
  proxy_server().stop();
  close_host(front);
  if (auto program = restart.get()) return restart_into(*program, args, fixed_token, data_lock);
  return exit_code;
}

}  // namespace lumenhold::shell
