// The Windows services behind SetupSystem, reached through the OS layer.
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/os/display_text.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/message_box.hpp"
#include "platform/os/process.hpp"
#include "platform/os/program.hpp"
#include "platform/os/registry.hpp"
#include "platform/os/utf8.hpp"
#include "tavo-setup/app/system.hpp"

namespace tavo_setup {

namespace {

// reg and tasklist answer at once; one that hangs is stopped.
constexpr auto SYSTEM_PROGRAM_LIMIT = std::chrono::seconds(30);

// Passes the exit code through unchanged, as Windows codes need no mapping.
class WinProgram final : public RunningProgram {
 public:
  explicit WinProgram(os::Program program) : program_(std::move(program)) {}
  std::optional<std::uint32_t> poll_exit() override { return program_.try_wait(); }
  void terminate() override { program_.terminate(); }
  os::Result<std::uint32_t, os::OsError> wait() override { return program_.wait(); }

 private:
  os::Program program_;
};

// Gives an elevated process the same interface as WinProgram, so callers need not know which kind
// they hold. The casts bring its exit code to the shared unsigned type.
class ElevatedProgram final : public RunningProgram {
 public:
  explicit ElevatedProgram(os::ElevatedProcess process) : process_(std::move(process)) {}
  std::optional<std::uint32_t> poll_exit() override {
    auto code = process_.try_wait();
    if (!code) return std::nullopt;
    return static_cast<std::uint32_t>(*code);
  }
  void terminate() override { process_.terminate(); }
  // Unlike WinProgram::wait, this never returns an error.
  os::Result<std::uint32_t, os::OsError> wait() override { return static_cast<std::uint32_t>(process_.wait()); }

 private:
  os::ElevatedProcess process_;
};

// Holds no state of its own: each call goes to the OS layer or the standard library, and failures
// come back as results, not exceptions.
class WinSystem final : public SetupSystem {
 public:
  os::Result<ProgramOutput, os::OsError> run_system_program(SystemProgram program,
                                                            const std::vector<std::string>& args) override {
    // By full path from the system folder, so that nothing on the search
    // path or in our own folder can stand in for it.
    os::ProcessOptions options;
    options.program = os::system_programs_dir() / (program == SystemProgram::Reg ? L"reg.exe" : L"tasklist.exe");
    options.args = args;
    // With no input to read, a program that asks a question cannot sit waiting for an answer from
    // the console.
    options.stdin_mode = os::StdinMode::Null;
    options.capture_stdout = true;
    auto child = os::Child::start(options);
    if (!child) return os::OsError{0, child.error().message};
    std::string output;
    // Drains the pipe while this thread waits for the exit. Otherwise a child with more output
    // than the pipe can hold would block on writing and run into the time limit. The thread writes
    // to output by reference, so output must not be touched until the join.
    std::thread reader([pipe = child->take_stdout(), &output]() mutable {
      if (!pipe) return;
      while (auto line = pipe->read_line()) output += *line + "\n";
    });
    auto status = child->wait_for(SYSTEM_PROGRAM_LIMIT);
    if (!status) child->kill_and_wait();  // ends the pipe, so the reader ends too
    // Must come before either return below: destroying a thread that is still joinable ends the
    // whole process, and output is complete only now.
    reader.join();
    if (!status) return os::OsError{0, "the system program did not finish"};
    // A non-zero exit code is still a successful result; only a failed start or a timeout is an
    // error. The text is converted as a whole, once all of it has arrived.
    return ProgramOutput{static_cast<std::uint32_t>(status->code), os::console_output_to_utf8(output)};
  }

  std::optional<std::string> registry_text(const std::string& key, const std::string& value) override {
    auto text = os::read_registry_text(key, value);
    // Any failure becomes nullopt, so callers cannot tell a missing value from one that could not
    // be read.
    if (!text) return std::nullopt;
    return text.value();
  }

  os::Result<std::uint64_t, os::OsError> free_bytes(const std::filesystem::path& path) override {
    auto free = os::free_disk_space(path);
    // The code is set to 0, so only the message tells what went wrong.
    if (!free) return os::OsError{0, free.error().message};
    return free.value();
  }

  bool exists(const std::filesystem::path& path) override {
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as absent instead of
    // throwing.
    return std::filesystem::exists(path, ec);
  }

  bool is_file(const std::filesystem::path& path) override { return os::is_regular_file(path); }

  os::Result<std::unique_ptr<RunningProgram>, os::OsError> start(const StartRequest& request) override {
    // The false stands where run_and_wait passes wait_for_descendants, so that request field has
    // no effect here.
    auto started =
        os::Program::start(os::ProgramOptions{request.program, request.args, request.env_add, false, request.image});
    if (!started) return started.error();
    return std::unique_ptr<RunningProgram>(std::make_unique<WinProgram>(std::move(started.value())));
  }

  os::Result<std::unique_ptr<RunningProgram>, os::OsError> start_elevated(const std::filesystem::path& program,
                                                                          const std::string& parameters,
                                                                          const os::HeldFile* image) override {
    // The switches hold no spaces, so splitting and re-joining them gives
    // the same parameter text.
    std::vector<std::string> args;
    // For "/A /B", the first pass takes 0 to 2 and moves to 3, the second takes 3 to 5 and moves
    // to 6, which ends the loop. Between doubled spaces end equals at, so no empty argument is
    // added.
    for (std::size_t at = 0; at < parameters.size();) {
      const std::size_t space = parameters.find(' ', at);
      const std::size_t end = space == std::string::npos ? parameters.size() : space;
      if (end > at) args.push_back(parameters.substr(at, end - at));
      at = end + 1;
    }
    auto started = os::start_elevated(program, args, image);
    if (!started) return started.error();
    return std::unique_ptr<RunningProgram>(std::make_unique<ElevatedProgram>(std::move(started.value())));
  }

  os::Result<std::uint32_t, os::OsError> run_and_wait(const StartRequest& request) override {
    // Here the request decides whether the wait also covers the program's descendants.
    auto started = os::Program::start(
        os::ProgramOptions{request.program, request.args, request.env_add, request.wait_for_descendants});
    if (!started) return started.error();
    return started->wait();
  }

  std::filesystem::path temp_dir() override { return os::temp_dir(); }
  std::optional<std::string> get_env(const std::string& name) override { return os::get_env(name); }
  std::int64_t process_id() override { return os::current_pid(); }

  void show_error(const std::string& title, const std::string& message) override {
    // A path or the system's text inside may hold anything.
    const std::string text = os::display_text(message, os::DISPLAY_PATH_LIMIT);
    // Written and flushed before the box opens, so the text is already out while the box waits for
    // the user.
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    os::show_error_box(title, text);
  }

  // This build's only window backend is the headless one, whose windows
  // have no frame; os::set_window_border_colour is the call a backend with
  // native windows makes with its handle.
  os::Status set_border_colour(shell::Window&, std::uint32_t) override {
    // Fails on every call, so callers have to manage without a coloured border.
    return os::fail("this build's windows have no native frame");
  }
};

}  // namespace

// Every call makes a new object, which is harmless as WinSystem has no members to share.
std::shared_ptr<SetupSystem> make_system() { return std::make_shared<WinSystem>(); }

}  // namespace tavo_setup
