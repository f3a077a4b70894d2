// The checks before installing: disk space, the carried installer's
// integrity, permissions, a running Tavo and an existing install.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavo-setup/app/payload.hpp"
#include "tavo-setup/app/system.hpp"

namespace tavo_setup {

inline constexpr std::uint64_t REQUIRED_FREE_BYTES = 484'609'532;

struct PrereqCheck {
  std::string id;
  bool pass = true;
  std::string severity;  // "error", "warn" or "info"
  std::string detail;
};

// "1.5 GB": bytes in units of 2^30 with one decimal.
std::string gigabytes(std::uint64_t bytes);

std::vector<PrereqCheck> prereq_checks(SetupSystem& system, const Payload& payload, const std::string& scope);
// {"checks": [...], "ok": …}; each check's members in key order.
nlohmann::json prereqs_answer(const std::vector<PrereqCheck>& checks);

}  // namespace tavo_setup
