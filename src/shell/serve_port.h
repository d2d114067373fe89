// The serve host's last port, kept in the data directory, so that a page
// address the user bookmarked (and what the page stored for that origin)
// keeps working after a restart.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/result.h"
#include "shell/serve_host.h"

namespace lumenhold::shell {

// "serve_port.txt" in `data_dir`.
std::filesystem::path serve_port_file(const std::filesystem::path& data_dir);

// `address` itself unless it asks for any port (0); then the remembered port
// when one is kept and can be bound now, else 0.
ServeAddress with_remembered_port(ServeAddress address, const std::filesystem::path& data_dir);

// Keeps `port` for the next start.
Status remember_serve_port(std::uint16_t port, const std::filesystem::path& data_dir);

}  // namespace lumenhold::shell
