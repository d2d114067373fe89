/*
 * Updates the installed programs by one of two ways. Where the package manager owns the target, a
 * package is downloaded, saved and recorded for the user to install. Otherwise install_app_update
 * reads the feed, fetches both programs into memory, verifies both signatures, and only then hands
 * the bytes to install_programs. The instance lock is released just before files are replaced and
 * reclaimed if that fails. Helpers return bare error texts, and install_app_update puts the name
 * of the failed stage in front.
 */
#include "updates/signed_update.h"

#include <limits>
#include <mutex>

#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "net/outside_hosts.h"
#include "platform/file_handle.h"
#include "platform/install_layout.h"
#include "platform/process.h"
#include "updates/internal/transfer.h"
#include "updates/minisign.h"
#include "updates/program_install.h"
#include "updates/saved_update.h"

namespace lumenhold::updates {
namespace {

namespace fs = std::filesystem;

using internal::get_request;
using internal::send_step;

constexpr std::size_t kFeedLimit = 1u << 20;
constexpr std::uint64_t kPayloadLimit = 1ull << 30;  // both files, held in memory until verified

// One signed file of an update.
struct FeedFile {
  std::string url;
  std::string signature;
};

struct FeedUpdate {
  std::string version;
  FeedFile program;  // lumenhold
  FeedFile window;   // lumenhold-window
};

// `entry`'s "url" and "signature", allowed to be fetched. Error: unprefixed.
Result<FeedFile> feed_file(const foundation::Json& entry, const std::string& where) {
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() ||
      !entry.contains("signature") || !entry["signature"].is_string())
    return Err("更新清单的 " + where + " 缺少 url 或 signature");
  FeedFile f{entry["url"].get<std::string>(), entry["signature"].get<std::string>()};
  if (!net::is_allowed_outside_url(f.url)) return Err("更新包地址不被允许: " + f.url);
  return f;
}

// Nothing newer: nullopt. Errors: the feed's fault, unprefixed.
Result<std::optional<FeedUpdate>> check_feed(std::string_view current_version) {
  auto client = net::build_http_client(20);
  if (!client) return std::move(client).take_error();
  internal::BoundedText sink;
  auto head = client->send(
      get_request(net::outside_host_url(net::OutsideHost::kUpdateFeed), kFeedLimit), sink);
  // Asked before `head`, so that a feed over the limit gets its own text even if send reports a
  // failure for it too.
  if (sink.too_big) return Err("更新清单过大");
  if (!head) return head.failure().reworded(net::describe_send_failure(head.failure()));
  if (head->status < 200 || head->status > 299)
    return Err("更新清单返回 " + net::http_status_text(head->status));
  auto feed = foundation::parse_json(sink.body);
  if (!feed) return Err("更新清单无法解析: " + feed.error());
  if (!feed->is_object() || !(*feed)["version"].is_string()) return Err("更新清单缺少 version");
  FeedUpdate update{(*feed)["version"].get<std::string>(), {}, {}};
  // Decided before the platform entry is looked at, so a feed with nothing newer gives nullopt
  // even when it has no files for this machine.
  if (compare_versions(update.version, current_version) <= 0) return std::optional<FeedUpdate>{};
  const auto& platforms = (*feed)["platforms"];
  const std::string key = feed_platform_key();
  if (!platforms.is_object() || !platforms.contains(key) || !platforms[key].is_object())
    return Err("更新清单没有本平台（" + key + "）的安装包");
  const auto& entry = platforms[key];
  auto program = feed_file(entry, key);
  if (!program) return std::move(program).take_error();
  // Both programs update together: an entry without the window program's
  // file cannot be installed.
  auto window =
      feed_file(entry.contains("window") ? entry["window"] : foundation::Json(), key + ".window");
  if (!window) return std::move(window).take_error();
  update.program = std::move(*program);
  update.window = std::move(*window);
  return std::optional<FeedUpdate>(std::move(update));
}

// One file into memory. Its steps run from `first` over `span` when the size
// is declared, else 35.
class MemorySink final : public net::ResponseSink {
 public:
  // `progress` is kept by reference and must outlive the sink. `limit` is not enforced here:
  // fetch_file passes it on to the request.
  MemorySink(const ProgressSink& progress, std::uint32_t first, std::uint64_t span,
             std::uint64_t limit)
      : progress_(progress), first_(first), span_(span), limit_(limit) {}
  bool on_head(const net::HttpResponseHead& head) override {
    status_ = head.status;
    // Refuses the body of an error answer, so it never lands in `body_`; the status kept above
    // lets fetch_file name the reason.
    if (head.status < 200 || head.status > 299) return false;
    declared_ = internal::declared_length(head);
    return true;
  }
  bool on_body(std::string_view chunk) override {
    body_.append(chunk);
    // With first 10, span 40 and 30 of 120 bytes received, the step is 10 + 30 × 40 / 120 = 20. A
    // body longer than declared stays at 50. The test for zero also keeps chunk_step from dividing
    // by it.
    const std::uint32_t step =
        declared_ > 0 ? internal::chunk_step(first_, span_, body_.size(), declared_) : 35;
    send_step(progress_, step, "download");
    return true;
  }
  void on_over_limit() override { too_big_ = true; }
  std::uint64_t limit() const { return limit_; }
  long status_ = 0;
  bool too_big_ = false;
  std::string body_;

 private:
  const ProgressSink& progress_;
  std::uint32_t first_;
  std::uint64_t span_;
  std::uint64_t limit_;
  std::uint64_t declared_ = 0;
};

// Downloads one file of the update. Error: unprefixed.
Result<std::string> fetch_file(net::HttpClient& client, const FeedFile& file, MemorySink& sink) {
  auto head = client.send(get_request(file.url, sink.limit()), sink);
  if (sink.too_big_) return Err("更新包过大");
  // Looked at before `head`, so a refused status is reported as such and not as a general send
  // failure. Zero means that no answer head arrived.
  if (sink.status_ != 0 && (sink.status_ < 200 || sink.status_ > 299))
    return Err("更新包下载返回 " + net::http_status_text(sink.status_));
  if (!head) return head.failure().reworded(net::describe_send_failure(head.failure()));
  return std::move(sink.body_);
}

// Why this install cannot be replaced in place, or nothing.
std::optional<std::string> unwritable_install(const fs::path& program) {
  const fs::path dir = program.parent_path();
  if (!platform::is_writable_folder(dir))
    return "没有写入 " + foundation::path_text(dir) + " 的权限，请用安装程序时的方式更新";
  return std::nullopt;
}

}  // namespace

std::string feed_platform_key() {
  std::string machine = platform::machine_name();
  if (machine.empty()) machine = "x86_64";
  return "linux-" + machine;
}

// Takes the last segment of the path alone: "/dl/a.deb" gives "a.deb". A path ending in "/" leaves
// an empty segment and gets the fallback name, as do an unreadable address and one with an opaque
// path.
std::string update_file_name(std::string_view url) {
  auto parsed = foundation::parse_whatwg_url(url);
  if (!parsed || parsed->opaque_path) return std::string(kFallbackUpdateFileName);
  const std::string& path = parsed->path;
  const std::string segment = path.substr(path.rfind('/') + 1);
  if (foundation::trim(segment).empty()) return std::string(kFallbackUpdateFileName);
  return segment;
}

// The window program stands for the entry program beside it, so an update started from either one
// replaces the same pair. Empty when the running program cannot be determined; callers must test
// for that.
fs::path install_target() {
  auto running = platform::running_program();
  if (!running) return {};
  const fs::path self = *running;
  if (self.filename() == platform::kWindowProgramName)
    return self.parent_path() / platform::kEntryProgram;
  return self;
}

InstallMode install_mode(const UpdaterHooks& h, const Status& key_usable) {
  const fs::path target = h.target.empty() ? install_target() : h.target;
  // Package ownership is asked first, so a packaged install is never reported as signed, even with
  // a usable key. install_app_update chooses in the same order.
  if (!target.empty() && platform::package_owns(target)) return InstallMode::kPackage;
  return key_usable ? InstallMode::kSigned : InstallMode::kDownloadPage;
}

std::string_view install_mode_name(InstallMode mode) {
  switch (mode) {
    case InstallMode::kSigned:
      return "signed";
    case InstallMode::kPackage:
      return "package";
    case InstallMode::kDownloadPage:
      break;
  }
  return "page";
}

Result<UpdateInstallResult> install_app_update(const UpdaterHooks& h, const ProgressSink& progress,
                                               std::string_view public_key,
                                               const Status& key_usable) {
  const std::string_view current_version = h.version;
  const fs::path target = h.target.empty() ? install_target() : h.target;
  // Files the package manager installed are its to replace: the download
  // page's package is saved for the user to install instead. No key is
  // needed for that.
  if (!target.empty() && platform::package_owns(target)) {
    auto saved = download_and_open_update(current_version, progress, std::string(".deb"));
    // Said as the other path says it.
    if (!saved && saved.error() == kAlreadyLatest) return Err("当前已经是最新版本");
    // Kept for the page until it is installed and runs, or is dismissed.
    if (saved) {
      // A failed record is only logged: the package is already on disk, and the caller still gets
      // the result.
      if (Status kept = remember_saved_update(*saved); !kept)
        foundation::log_error("[update] 记录已保存的更新失败: " + kept.error());
    }
    return saved;
  }
  if (!key_usable) return Err(key_usable.error());

  send_step(progress, 5, "prepare");
  // The key, the target and the folder are tested before any request, so an install that cannot
  // succeed fails without downloading.
  if (Status key = check_public_key(public_key); !key)
    return Err("初始化自动更新失败: " + key.error());
  if (target.empty()) return Err("初始化自动更新失败: 无法确定正在运行的程序");
  if (auto why = unwritable_install(target)) return Err("初始化自动更新失败: " + *why);
  const fs::path window_target = target.parent_path() / platform::kWindowProgramName;

  auto update = check_feed(current_version);
  if (!update) return Err("检查自动更新失败: " + update.error());
  if (!*update) return Err("当前已经是最新版本");
  const FeedUpdate& u = **update;
  UpdateInstallResult result{u.version, update_file_name(u.program.url), "", u.program.url};

  send_step(progress, 10, "download");
  auto client = net::build_http_client(120);
  if (!client) return Err("自动安装更新失败: " + client.error());
  // An allowed address may still redirect elsewhere, so each further address has to pass the same
  // test as the one in the feed.
  client->set_redirect_filter(
      [](const std::string& url) { return net::is_allowed_outside_url(url); });
  MemorySink program_sink(progress, 10, 40, kPayloadLimit);
  auto program = fetch_file(*client, u.program, program_sink);
  if (!program) return Err("自动安装更新失败: " + program.error());
  // The second file gets what the first left of the common limit: after a program of 300 MiB, 724
  // MiB remain. Its steps continue from 50, where the first file's end.
  MemorySink window_sink(progress, 50, 40, kPayloadLimit - program->size());
  auto window = fetch_file(*client, u.window, window_sink);
  if (!window) return Err("自动安装更新失败: " + window.error());
  send_step(progress, 92, "install");

  // Nothing downloaded runs, nor touches the program, unless both verified.
  if (Status verified = verify_minisign(public_key, u.program.signature, *program); !verified)
    return Err("自动安装更新失败: " + verified.error());
  if (Status verified = verify_minisign(public_key, u.window.signature, *window); !verified)
    return Err("自动安装更新失败: " + verified.error());

  // A new instance started from here on finds no lock and runs as the first.
  if (h.release_instance_lock) h.release_instance_lock();
  // The entries only view `program` and `window`, which therefore must stay alive until the call
  // returns.
  if (Status installed = install_programs({{target, *program}, {window_target, *window}});
      !installed) {
    if (h.reclaim_instance_lock) h.reclaim_instance_lock();
    return Err("自动安装更新失败: " + installed.error());
  }
  send_step(progress, 100, "done");
  // Comes after the last progress step, so the end of the update is reported before the hook acts.
  // The entry program is passed, even when the window program asked for the update.
  if (h.restart_into) h.restart_into(target);
  return result;
}

}  // namespace lumenhold::updates
