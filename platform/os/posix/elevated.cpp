#include "platform/os/process.hpp"

namespace os {

class ElevatedProcess::Impl {};

ElevatedProcess::ElevatedProcess() = default;
ElevatedProcess::ElevatedProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ElevatedProcess::~ElevatedProcess() = default;
ElevatedProcess::ElevatedProcess(ElevatedProcess&&) noexcept = default;
ElevatedProcess& ElevatedProcess::operator=(ElevatedProcess&&) noexcept = default;

bool ElevatedProcess::valid() const { return false; }
std::int64_t ElevatedProcess::pid() const { return 0; }
std::optional<int> ElevatedProcess::try_wait() { return std::nullopt; }
std::optional<int> ElevatedProcess::wait_for(std::chrono::milliseconds) { return std::nullopt; }
int ElevatedProcess::wait() { die("ElevatedProcess::wait() on an empty record"); }
void ElevatedProcess::terminate() {}

Result<ElevatedProcess> start_elevated(const std::filesystem::path&, const std::vector<std::string>&) {
  return fail("elevation is not supported on this system");
}

}  // namespace os
