#pragma once
// The server's command line.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "api.h"

namespace tessary::server {

struct Options {
  std::filesystem::path data_dir;
  int port = -1;
  std::string listen = "127.0.0.1";
  std::string database;  // PostgreSQL connection string; empty = SQLite in data_dir
  std::string tls_cert, tls_key;
  std::filesystem::path plugins_dir;  // static files of the plug-in centre; empty = none
  std::size_t max_upload_bytes = 32u << 20;
  std::size_t threads = 64;
  std::size_t db_connections = 8;
  Settings settings;
  bool access_log = true;
  bool help = false;
};

extern const char* const kUsage;

// Answers the options, or throws std::invalid_argument with the reason.
Options parse_options(const std::vector<std::string>& args);

// The SQLite file inside the data folder, or the PostgreSQL connection string.
std::string database_target(const Options& options);

}  // namespace tessary::server
