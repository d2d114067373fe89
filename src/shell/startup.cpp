#include "shell/startup.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatch.h"
#include "commands/worker_pool.h"
#include "foundation/app_state.h"
#include "foundation/events.h"
#include "foundation/log.h"
#include "platform/known_folders.h"
#include "shell/app_context.h"
#include "shell/setup.h"

namespace lumenhold::shell {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<ApplicationContext> context;
  std::string failure;
};

void* create_context(void* arg) {
  pthread_setname_np(pthread_self(), "gen-context");
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context.emplace(build_application_context());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, and joined.
std::optional<ApplicationContext> build_context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, create_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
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

 private:
  PageHost& host_;
};

struct BuiltHost {
  std::unique_ptr<PageHost> host;
  std::string note;
};

BuiltHost make_page_host(const HostChoice& choice, const ApplicationContext& context) {
  if (choice.kind == HostChoice::Kind::kWindow) {
    // This build has no window host yet: serve the page instead.
    return {std::make_unique<ServeHost>(ServeAddress{"127.0.0.1", 0},
                                        serve_token_from_environment(), context),
            "本构建没有窗口宿主，已改用无界面模式"};
  }
  return {std::make_unique<ServeHost>(choice.address, serve_token_from_environment(), context),
          {}};
}

}  // namespace

Result<HostChoice> choose_host() {
  if (auto serve = platform::env_var("LUMENHOLD_SERVE"); serve && !serve->empty()) {
    auto address = parse_serve_address(*serve);
    if (!address) return std::move(address).take_error();
    return HostChoice{HostChoice::Kind::kServe, *address};
  }
  if (has_display()) return HostChoice{HostChoice::Kind::kWindow, {}};
  return HostChoice{};
}

int run() {
  // The one AppState of the process, shared with every command body.
  foundation::AppState state;

  std::optional<ApplicationContext> context = build_context_on_thread();
  if (!context) return kFatalExitCode;

  auto choice = choose_host();
  if (!choice) {
    fatal(choice.error());
    return kFatalExitCode;
  }
  BuiltHost built = make_page_host(*choice, *context);
  PageHost& host = *built.host;

  ShellApp app(host);
  commands::WorkerPool pool;
  commands::Dispatcher dispatcher(app, state, pool);
  host.set_command_handler([&dispatcher](commands::CommandCall& call) {
    if (!dispatcher.dispatch_command(call)) call.reply.reject(commands::command_not_found(call.name));
  });
  foundation::set_event_sink([&host](std::string_view event, std::string payload) {
    host.emit_event(event, std::move(payload));
  });

  if (Status loaded = host.load_page(); !loaded) {
    foundation::set_event_sink(nullptr);
    fatal(loaded.error());
    return kFatalExitCode;
  }
  host.run_on_ui_thread([&] {
    if (Status setup = setup_app(host, *context, built.note); !setup) {
      fatal(setup.error());
      host.quit(kFatalExitCode);
      return;
    }
    host.page_ready();
  });

  const int exit_code = host.run_event_loop();
  foundation::log_info("[startup] 事件循环结束，正在退出");
  foundation::set_event_sink(nullptr);
  // Background commands still running finish (their replies still reach the
  // page) before the host stops serving.
  pool.shutdown();
  host.shutdown();
  return exit_code;
}

}  // namespace lumenhold::shell
