// The program's "lumenhold://" links: the scheme's registration for the
// current user, the links a launch carries, and where each link goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lumenhold::shell {

// The links of an argument list (the program path first): its one argument
// after the path when that is a URL of `scheme`; nothing otherwise.
std::vector<std::string> deep_links_in_args(const std::vector<std::string>& args,
                                            std::string_view scheme);

// `<local>/applications/lumenhold.desktop` naming the running program for
// x-scheme-handler/<scheme>, then `xdg-mime default` (best effort, not
// waited for). Error: the file could not be written.
Status register_url_scheme(std::string_view scheme, const std::filesystem::path& program);

// The desktop entry's text for `program`.
std::string url_scheme_desktop_entry(std::string_view scheme, const std::filesystem::path& program);

// Where every link goes, on the calling thread.
void handle_deep_link_url(const std::string& url);

// The links the program was started with, handed on 2.5 s later on a thread
// of their own (not joined).
void open_startup_deep_links(std::vector<std::string> links);

}  // namespace lumenhold::shell
