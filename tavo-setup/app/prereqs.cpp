/*
 * Collects what a user should know before installing, as rows that each carry a pass flag, a
 * severity and a text. The rows are gathered from the file system, the task list, the uninstall
 * entry and the payload itself, then folded into one JSON answer. Only too little disk space, a
 * wrong fingerprint or an install in the other scope can fail a row; the rest inform or warn. What
 * cannot be found out does not block the install.
 */
#include "tavo-setup/app/prereqs.hpp"

#include <cstdio>

#include "platform/os/display_text.hpp"
#include "platform/os/sha256.hpp"
#include "platform/os/utf8.hpp"
#include "tavo-setup/app/installer.hpp"
#include "tavo-setup/app/registry.hpp"

namespace tavo_setup {

// The required 484,609,532 bytes are 0.451 units and print as "0.5 GB". The text is for reading
// only; disk_check compares the exact bytes.
std::string gigabytes(std::uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1073741824.0);
  return text;
}

namespace {

PrereqCheck disk_check(SetupSystem& system, const std::string& scope) {
  std::filesystem::path path = default_install_dir(system, scope);
  // A folder that is not there yet is measured on its nearest existing parent.
  while (!path.empty() && !system.exists(path)) {
    auto parent = path.parent_path();
    // A root is its own parent, so without this stop a missing drive would loop for ever. The
    // relative "Tavo" of an unknown base ends as an empty path instead.
    if (parent == path) break;
    path = parent;
  }
  if (!path.empty() && system.exists(path)) {
    if (auto free = system.free_bytes(path)) {
      return PrereqCheck{"Disk space", free.value() >= REQUIRED_FREE_BYTES, "error",
                         gigabytes(free.value()) + " free on the install drive, about " +
                             gigabytes(REQUIRED_FREE_BYTES) + " needed"};
    }
  }
  // Reached when no existing folder was found or its free space could not be read; the row passes
  // with a warning.
  return PrereqCheck{"Disk space", true, "warn", "Couldn't read the free space; continuing."};
}

// `listed` tells "not running" from "could not ask", as both return false.
bool tavo_running(SetupSystem& system, bool& listed) {
  // The filter limits the list to the one image name and /NH drops the header. The output is still
  // searched for the name, since tasklist prints a notice when nothing matches.
  auto out = system.run_system_program(SystemProgram::Tasklist, {"/FI", "IMAGENAME eq Tavo.exe", "/NH"});
  listed = out.ok();
  if (!out) return false;
  std::string text = os::sanitize_utf8(out->stdout_bytes);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text.find("tavo.exe") != std::string::npos;
}

}  // namespace

std::vector<PrereqCheck> prereq_checks(SetupSystem& system, const Payload& payload, const std::string& scope) {
  const std::string version(PAYLOAD_VERSION);
  std::vector<PrereqCheck> checks;
  checks.push_back({"This PC", true, "error", "64-bit Windows"});
  checks.push_back(disk_check(system, scope));
  // Hashes the carried bytes in memory on each call; the copy on disk gets its own check in
  // prepare_installer.
  checks.push_back({"Installer integrity", os::sha256_hex(payload.bytes) == payload.sha256, "error",
                    "Tavo " + version + " installer, SHA-256 " + std::string(payload.sha256.substr(0, 16)) +
                        "\u2026"});
  if (scope == "allUsers") {
    checks.push_back({"Administrator permission", true, "warn",
                      "Installing for everyone on this PC: Windows will ask for permission."});
  }
  bool listed = false;
  if (tavo_running(system, listed) && listed) {
    checks.push_back({"Tavo is open", true, "warn", "Tavo will be closed during the install. Your chats are saved."});
  }
  if (auto entry = find_existing_install(system)) {
    const std::string mode = install_mode(entry->version);
    // Whatever wrote the uninstall entry wrote this text too.
    const std::string installed = os::display_text(entry->version);
    std::string detail;
    if (mode == "reinstall") {
      detail = "Tavo " + installed + " is already installed: this repairs it.";
    } else if (mode == "upgrade") {
      detail = "Tavo " + installed + " is installed: it will be upgraded to " + version +
               ". Your chats and settings stay.";
    } else {
      detail = "A newer Tavo (" + installed + ") is installed. Installing " + version +
               " replaces it with an older version.";
    }
    checks.push_back({"Existing install", true, mode == "downgrade" ? "warn" : "info", detail});
    // An entry in the other scope fails the checks whatever the version comparison said.
    if (entry->scope != scope) {
      const char* where = entry->scope == "allUsers" ? "for everyone on this PC" : "for your account only";
      checks.push_back({"Install scope", false, "error",
                        std::string("Tavo is installed ") + where + ". Choose the same option, or uninstall it first."});
    }
  }
  return checks;
}

// "ok" depends on the pass flags alone, not on severity; an empty list gives true.
nlohmann::json prereqs_answer(const std::vector<PrereqCheck>& checks) {
  nlohmann::json list = nlohmann::json::array();
  bool ok = true;
  for (const auto& c : checks) {
    list.push_back({{"id", c.id}, {"pass", c.pass}, {"severity", c.severity}, {"detail", c.detail}});
    ok = ok && c.pass;
  }
  return nlohmann::json{{"checks", std::move(list)}, {"ok", ok}};
}

}  // namespace tavo_setup
