// TavoSetup's handling of the carried installer: the fingerprint of the
// bytes it carries, and the extraction (write, read back, fingerprint)
// against the command-line tools doing the same work on the same bytes.
// The carried installer of this build is a small stand-in, so the bytes are
// the real product's size: 42,509,183.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "platform/os/file_io.hpp"
#include "platform/os/process.hpp"
#include "platform/os/random.hpp"
#include "platform/os/sha256.hpp"
#include "tavo-setup/app/installer.hpp"
#include "tavo-setup/app/system_standin.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t PAYLOAD_BYTES = 42509183;

struct Fixture {
  Fixture() : folder(fs::temp_directory_path() / ("tavo-setup-bench-" + os::random_hex(6))) {
    fs::create_directories(folder);
    bytes.resize(PAYLOAD_BYTES);
    // Incompressible enough that no layer can take a short cut.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    sha256 = os::sha256_hex(bytes);
    source = folder / "carried.exe";
    if (!os::write_whole_file(source, bytes)) std::abort();
    std::ofstream(folder / "standin.json") << R"({"temp": ")" << folder.string() << R"("})";
    system = std::make_unique<tavo_setup::StandinSystem>(folder / "standin.json");
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder, source;
  std::string bytes, sha256;
  std::unique_ptr<tavo_setup::StandinSystem> system;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Runs a tool to its end; its output is read and dropped.
void run_tool(const char* program, std::vector<std::string> args) {
  os::ProcessOptions options;
  options.program = program;
  options.args = std::move(args);
  auto child = os::Child::start(options);
  if (!child) std::abort();
  auto out = child->take_stdout();
  while (out && out->read_line()) {
  }
  if (child->wait().code != 0) std::abort();
}

void BM_SetupFingerprint(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(os::sha256_hex(f.bytes));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(PAYLOAD_BYTES));
}

void BM_BaselineSha256sum(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) run_tool("/usr/bin/sha256sum", {f.source.string()});
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(PAYLOAD_BYTES));
}

void BM_SetupExtraction(benchmark::State& state) {
  auto& f = fixture();
  const tavo_setup::Payload payload{f.bytes, f.sha256};
  for (auto _ : state) {
    auto prepared = tavo_setup::prepare_installer(*f.system, payload);
    if (!prepared) std::abort();
    // Each run makes its folder anew.
    state.PauseTiming();
    prepared->file.release();
    tavo_setup::remove_installer_folder(prepared->path.parent_path());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(PAYLOAD_BYTES));
}

// The same work by the tools: copy out, then fingerprint the copy.
void BM_BaselineCpSha256sum(benchmark::State& state) {
  auto& f = fixture();
  const std::string target = (f.folder / "copy.exe").string();
  for (auto _ : state) {
    run_tool("/usr/bin/cp", {f.source.string(), target});
    run_tool("/usr/bin/sha256sum", {target});
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(PAYLOAD_BYTES));
}

BENCHMARK(BM_SetupFingerprint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselineSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetupExtraction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselineCpSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
