// The download-page updater: reads the maker's download page (an HTML page
// listing installers "Lumenhold_<version>…", or "lumenhold_<version>…" as the
// package build names its .deb), picks the newest installer and
// downloads it into "<data dir>/updates". On this platform installers are
// ".AppImage" or ".deb" files; the download is never made executable nor run:
// its folder is opened for the user, who installs a ".deb" with
// `apt install ./<file>.deb`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/events.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::updates {

// The two spellings of an installer's name start, of one length; each is
// matched case-sensitively.
inline constexpr std::string_view kInstallerPrefix = "Lumenhold_";
inline constexpr std::string_view kPackagePrefix = "lumenhold_";

struct InstallerCandidate {
  std::string version_tag;  // "v" + the version run of the name
  std::string file_name;
  std::string download_url;
  bool operator==(const InstallerCandidate&) const = default;
};

struct UpdateCheckResult {
  std::string current_version;
  std::string latest_version;
  bool has_update = false;
  std::string release_url;
  std::optional<std::string> asset_name;
  // What the update button does here (install_mode_name of signed_update.h):
  // "signed", "package" or "page"; `canAutoUpdate` is false for "page".
  std::string install_mode = "signed";
};
foundation::OrderedJson to_json(const UpdateCheckResult& r);

struct UpdateInstallResult {
  std::string latest_version;
  std::string file_name;
  std::string file_path;
  std::string release_url;
};
foundation::OrderedJson to_json(const UpdateInstallResult& r);

// Receives every progress step (total 100).
using ProgressSink = std::function<void(const foundation::ProgressEvent&)>;

// Less, equal or greater as -1, 0, 1, over the numbers of the dotted parts
// ("v" prefixes and white space dropped; missing parts count as 0).
int compare_versions(std::string_view a, std::string_view b);

// The candidates of every occurrence of either prefix, in page order. A link is used
// only when it resolves to the page's own origin; a name whose link leads to
// another origin is no candidate.
std::vector<InstallerCandidate> collect_installer_candidates(std::string_view page,
                                                             std::string_view page_url);
// False for an installer named for another machine ("_arm64.deb" on an
// x86_64 machine): its package manager would refuse it.
bool installer_fits_machine(std::string_view name, std::string_view machine);

// The newest installer that fits this machine; of equal versions one whose
// name ends with `preferred` (".deb", ".appimage"; no case) wins, then the
// one later on the page.
std::optional<InstallerCandidate> pick_newest_installer(
    const std::vector<InstallerCandidate>& candidates, std::string_view preferred = {});

Result<UpdateCheckResult> check_app_update(std::string_view current_version);

inline constexpr std::string_view kAlreadyLatest = "Already on the latest version";

// Downloads the newest installer into "<data dir>/updates" and opens its
// folder. Error: kAlreadyLatest, or the texts of each step.
Result<UpdateInstallResult> download_and_open_update(
    std::string_view current_version, const ProgressSink& progress,
    const std::optional<std::string>& preferred = std::nullopt);

}  // namespace lumenhold::updates
