/*
 * Runs the localisation script on request and hands back its exit code and redacted output as
 * JSON. run_claude_desktop_localization checks the action, finds the resource folder, lets
 * copy_pack prepare the working copy in the data directory, and only then starts `pwsh` on that
 * copy; a failing step returns its error and stops the rest. That path passes an argument vector
 * and needs no quoting. The quoting and command-text functions only build strings of PowerShell
 * source and start nothing.
 */
#include "claude_desktop/localization.h"

#include <array>
#include <chrono>
#include <system_error>

#include "foundation/ascii.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "platform/install_layout.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace lumenhold::claude_desktop {

namespace fs = std::filesystem;
using foundation::Json;

namespace {

constexpr std::string_view kRedacted = "[REDACTED]";
// Long enough for a slow script; a hung one must not hold the command forever.
constexpr std::chrono::minutes kRunLimit{10};

struct PackFile {
  const char* path;
  bool always;  // else only when nothing stands at the destination
};
// The script is refreshed on each run, so the one that runs matches the resource folder; the other
// three keep whatever copy already stands in the data directory.
constexpr std::array<PackFile, 4> kPackFiles = {{
    {kLocalizationScript, true},
    {"translation_memory.json", false},
    {"version.json", false},
    {"LICENSE", false},
}};

// True for U+2018 to U+201B, which PowerShell also takes as single quotes.
bool is_curly_quote_at(std::string_view text, std::size_t i) {
  // In UTF-8 these characters are E2 80 98 to E2 80 9B. The casts matter where char is signed,
  // since the byte E2 would otherwise compare as a negative number.
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
         static_cast<unsigned char>(text[i + 1]) == 0x80 &&
         static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
         static_cast<unsigned char>(text[i + 2]) <= 0x9B;
}

bool is_token_char(char c) {
  return foundation::is_ascii_alnum(c) || c == '+' || c == '/' || c == '=' || c == '_' || c == '-';
}

// Each length check returns early for pieces too short for the tests after it. A gateway token,
// "lhd-" and 36 more, is caught by the last test: 40 characters, all of them letters, digits or
// dashes.
std::string redact_piece(const std::string& piece, bool after_bearer) {
  if (after_bearer) return std::string(kRedacted);
  if (piece.size() < 3) return piece;
  const std::string lower = foundation::ascii_lower(piece);
  if (lower.rfind("sk-", 0) == 0) return std::string(kRedacted);
  if (piece.size() < 7) return piece;
  if (lower.rfind("enc:v1:", 0) == 0) return std::string(kRedacted);
  if (piece.size() < 32) return piece;
  for (char c : piece)
    if (!is_token_char(c)) return piece;
  return std::string(kRedacted);
}

Status copy_pack(const fs::path& pack, const fs::path& project) {
  for (const PackFile& file : kPackFiles) {
    const fs::path source = pack / file.path;
    std::error_code ec;
    // Comes before the skip below, so a pack with a missing file is an error even when the data
    // directory already has a copy.
    if (!fs::is_regular_file(source, ec))
      return Err("汉化资源缺失: " + foundation::path_text(source));
    const fs::path dest = project / file.path;
    if (!file.always && fs::symlink_status(dest, ec).type() != fs::file_type::not_found) continue;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return Err("创建汉化资源目录失败: " + foundation::os_error_text(ec));
    // Through the atomic write: a full disk leaves the script that was there
    // whole, never half of the new one for pwsh to run.
    auto bytes = foundation::read_file(source);
    if (!bytes)
      return Err("初始化汉化资源失败: 读取 " + foundation::path_text(source) +
                 " 失败: " + bytes.error());
    if (Status written = foundation::write_file_atomic(dest, *bytes); !written)
      return Err("初始化汉化资源失败: 写入 " + foundation::path_text(dest) +
                 " 失败: " + written.error());
  }
  return Ok();
}

// The pack folder's parent: LUMENHOLD_RESOURCE_DIR when set, else the
// installed data folder "<program folder>/../share/lumenhold". Error: the
// system's text when the program's own path cannot be read.
Result<fs::path> localization_resource_dir() {
  // An empty value counts as unset.
  if (auto dir = platform::env_var("LUMENHOLD_RESOURCE_DIR"); dir && !dir->empty())
    return fs::path(*dir);
  auto layout = platform::running_install_layout();
  if (!layout) return std::move(layout).take_error();
  return layout->data_dir;
}

}  // namespace

Result<std::string> validate_localization_action(std::string_view action) {
  // The normalized word is what goes on to the script, so " Patch " arrives as "patch" and no
  // other wording reaches its arguments.
  const std::string normalized = foundation::ascii_lower(foundation::trim(action));
  if (normalized == "status" || normalized == "patch" || normalized == "restore") return normalized;
  return Err("汉化操作只允许 status、patch 或 restore");
}

std::string powershell_single_quote(std::string_view text) {
  // For example, it's becomes 'it''s', which PowerShell reads back as it's.
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
    } else if (is_curly_quote_at(text, i)) {
      // Doubled in its own three bytes. With the loop's own step, i += 2 moves past the whole
      // character.
      out.append(text.substr(i, 3));
      out.append(text.substr(i, 3));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out + "'";
}

std::vector<std::string> localization_script_args(const std::string& action) {
  // Index 4 is the slot after -File. quote_localisation_args and the run both fill it by that
  // number, so a change of order here must be carried to them.
  return {"-NoProfile", "-ExecutionPolicy", "Bypass",    "-File", "<script>", "-Action", action,
          "-Yes",       "-SkipUpdateCheck", "-NoElevate"};
}

std::vector<std::string> quote_localisation_args(const std::vector<std::string>& args,
                                                 const fs::path& script) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i)
    out.push_back(powershell_single_quote(i == 4 ? foundation::path_text(script) : args[i]));
  return out;
}

std::string localization_command_text(const std::vector<std::string>& quoted_args,
                                      const fs::path& out_file, const fs::path& err_file) {
  std::string joined;
  // The items must arrive already quoted, as only the two file paths are quoted here. The commas
  // make them a PowerShell list, such as '-NoProfile','-File'.
  for (const auto& a : quoted_args) joined += (joined.empty() ? "" : ",") + a;
  const std::string out = powershell_single_quote(foundation::path_text(out_file));
  const std::string err = powershell_single_quote(foundation::path_text(err_file));
  return "$p = Start-Process -FilePath 'powershell.exe' -ArgumentList " + joined +
         " -WindowStyle Hidden -Verb RunAs -Wait -PassThru -RedirectStandardOutput " + out +
         " -RedirectStandardError " + err + "; $stdoutText = if (Test-Path -LiteralPath " + out +
         ") { Get-Content -LiteralPath " + out +
         " -Raw } else { '' }; $stderrText = if (Test-Path -LiteralPath " + err +
         ") { Get-Content -LiteralPath " + err + " -Raw } else { '' }; Remove-Item -LiteralPath " +
         out + "," + err +
         " -Force -ErrorAction SilentlyContinue; [Console]::Out.Write($stdoutText); "
         "[Console]::Error.Write($stderrText); exit $p.ExitCode";
}

std::string redact_localization_output(std::string_view text) {
  std::string out;
  bool after_bearer = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (std::size_t ws = foundation::whitespace_len(text, i)) {
      i += ws;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && foundation::whitespace_len(text, end) == 0) ++end;
    const std::string piece(text.substr(i, end - i));
    if (!out.empty()) out += ' ';
    out += redact_piece(piece, after_bearer);
    // Taken from the piece as read and only for the exact word: "Authorization: Bearer abc"
    // becomes "Authorization: Bearer [REDACTED]".
    after_bearer = foundation::ascii_lower(piece) == "bearer";
    i = end;
  }
  return out;
}

// Keeps the bits and reads them as signed: 4294967295 becomes -1.
std::int32_t signed_exit_code(std::uint32_t status) { return static_cast<std::int32_t>(status); }

Result<Json> run_claude_desktop_localization(std::string_view requested) {
  auto action = validate_localization_action(requested);
  if (!action) return std::move(action).take_error();
  auto resources = localization_resource_dir();
  if (!resources) return Err("读取应用资源目录失败: " + resources.error());
  const fs::path pack = *resources / kLocalizationPackName;
  const fs::path project = foundation::data_dir() / kLocalizationPackName;
  if (auto s = copy_pack(pack, project); !s) return std::move(s).take_error();

  const fs::path script = project / kLocalizationScript;
  std::vector<std::string> argv = localization_script_args(*action);
  // Filled in before "pwsh" goes to the front, which shifts the script to index 5. The path's own
  // bytes are used, since path_text replaces invalid UTF-8 and could then name another file.
  argv[4] = script.string();
  argv.insert(argv.begin(), "pwsh");
  auto run = platform::run_captured(argv, {}, kRunLimit);
  // Only a run that yields no result is an error; a script that ends with a non-zero code still
  // returns the JSON, with `success` false.
  if (!run) return Err("启动汉化脚本失败: " + run.error());

  const std::int32_t code = signed_exit_code(static_cast<std::uint32_t>(run->exit_status));
  // The line break keeps the last word of stdout from merging with the first of stderr, which
  // would hide that word's prefix from the redaction.
  const std::string output = redact_localization_output(foundation::to_valid_utf8(run->out) + "\n" +
                                                        foundation::to_valid_utf8(run->err));
  return Json{{"action", *action},
              {"exitCode", code},
              {"output", output},
              {"projectPath", foundation::path_text(project)},
              {"success", code == 0}};
}

}  // namespace lumenhold::claude_desktop
