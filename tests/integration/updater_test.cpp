// The updater against the HTTPS test feed server: check, download, verify,
// each way the server can misbehave, where the feed's cookie goes, and the
// install step starting the test installer. On Windows the server runs
// beside wine (tests/wine/feed_server.sh), its CA in the prefix's root store.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/os/environment.hpp"
#include "platform/os/process.hpp"
#include "platform/os/random.hpp"
#include "platform/updater/updater.hpp"

namespace fs = std::filesystem;
using updater::Update;
using updater::Updater;
using updater::UpdaterConfig;

namespace {

// The feed server is told to announce this version, and the tests expect it in each offer. It has
// to be newer than the current version set in config().
const std::string VERSION = TEST_VERSION;
const std::string USER_AGENT = "updater-test/1.0";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the suite shares: the server's process, the addresses and key it reported, and the bytes it
// serves as the installer. On Windows the child stays empty, since the server was started outside
// the test program.
struct Server {
  fs::path dir;
  os::Child child;
  std::string base_a, base_b, base_c;  // "https://host:port" of each server
  fs::path ca, requests;
  std::string pubkey;
  std::string payload;
};

// Null until the suite's setup has succeeded in full. SetUp checks it, so after a failed setup
// each test fails there instead of reading a half-filled Server.
Server* SERVER = nullptr;

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto* s = new Server;
    // A Windows death test runs the test program again from the start: its
    // child takes the folder of the run that started it.
    auto inherited = os::get_env("UPDATER_TEST_DIR");
    s->dir = inherited ? fs::path(*inherited) : fs::temp_directory_path() / ("updater-it-" + os::random_hex(6));
    os::set_env("UPDATER_TEST_DIR", s->dir.string());
    fs::create_directories(s->dir);
#if defined(_WIN32)
    auto line = os::get_env("TAVO_FEED_SERVER");
    ASSERT_TRUE(line) << "run under tests/wine/feed_server.sh, which starts the feed server";
#else
    os::ProcessOptions opts;
    opts.program = PYTHON3_PROGRAM;
    // The slow answers take 4 seconds: longer than the 1.5 second limits of the misbehaviour test,
    // shorter than the 10 seconds that config() allows.
    opts.args = {TAVO_SOURCE_DIR "/tests/fixtures/feed_server.py", "--dir", (s->dir / "server").string(),
                 "--payload", TEST_INSTALLER_PROGRAM, "--version", VERSION, "--platform",
                 std::string(updater::PLATFORM_KEY), "--slow-seconds", "4"};
    auto child = os::Child::start(opts);
    ASSERT_TRUE(child) << child.error().message;
    s->child = std::move(*child);
    auto out = s->child.take_stdout();
    ASSERT_TRUE(out);
    auto line = out->read_line();  // the server's one line, or end of file if it failed
    ASSERT_TRUE(line) << "the feed server did not start";
#endif
    // The line is a JSON object with the servers' addresses, the public key and the paths of the
    // CA and the request log.
    auto info = nlohmann::json::parse(*line);
    s->base_a = info["base_a"];
    s->base_b = info["base_b"];
    s->base_c = info["base_c"];
    s->ca = info["ca"].get<std::string>();
    s->requests = info["requests"].get<std::string>();
    s->pubkey = info["pubkey"];
    s->payload = slurp(TEST_INSTALLER_PROGRAM);
    // Set last, so that a failed assertion above leaves it null.
    SERVER = s;
  }
  static void TearDownTestSuite() {
    if (!SERVER) return;
    // Ends the server before its folder is removed. The child is not valid where the server was
    // started from outside.
    if (SERVER->child.valid()) SERVER->child.kill_and_wait();
    std::error_code ignored;
    fs::remove_all(SERVER->dir, ignored);
    delete SERVER;
    SERVER = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(SERVER);
    // The request log grows over the whole suite. Its length now marks where this test's own
    // requests begin.
    seen_requests_ = request_log().size();
    // A staging folder for each test, named after it, so that the folders counted in one test are
    // not another's leftovers.
    work_ = SERVER->dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(work_);
  }

  static const std::string& base(char host) {
    return host == 'a' ? SERVER->base_a : host == 'b' ? SERVER->base_b : SERVER->base_c;
  }

  // Settings for an update that succeeds unless the case says otherwise. The last part of the
  // address picks the server's behaviour: config("slow") asks server a for /feed/slow. Tests
  // change the returned copy before passing it to make().
  UpdaterConfig config(const std::string& feed_case, const std::string& route = "feed") const {
    UpdaterConfig c;
    c.endpoints = {base('a') + "/" + route + "/" + feed_case};
    c.pubkey = SERVER->pubkey;
    c.current_version = "18.0.0";
    c.user_agent = USER_AGENT;
#if !defined(_WIN32)
    c.ca_file = SERVER->ca;  // on Windows the prefix's root store has it
#endif
    c.feed_timeout = std::chrono::seconds(10);
    c.download_timeout = std::chrono::seconds(10);
    // Tests look for the staged file under this name, as in folder / "installer".
    c.installer_file_name = "installer";
    c.staging_parent = work_;
    c.passive_args = {"/passive"};
    // Passed after the passive arguments when the update asks for a relaunch, giving "/passive",
    // "/relaunch".
    c.relaunch_args = {"/relaunch"};
    return c;
  }

  static Updater make(UpdaterConfig c) {
    auto u = Updater::create(std::move(c));
    if (!u) ADD_FAILURE() << u.error().message;
    return std::move(u).value();
  }

  // A check has three outcomes: an error, success with nothing offered, and an offer. The first
  // two are recorded as failures and give an empty Update, so the caller needs no check of its
  // own.
  static Update offered(const Updater& u) {
    auto update = u.check();
    if (!update) ADD_FAILURE() << update.error().message;
    if (update && !*update) ADD_FAILURE() << "no update offered";
    return update && *update ? **update : Update{};
  }

  // The server logs one JSON object per line. The file is read afresh on each call, so the result
  // includes the latest requests.
  static std::vector<nlohmann::json> request_log() {
    std::vector<nlohmann::json> out;
    std::ifstream in(SERVER->requests);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // Requests since this test began, as "server path" → their headers.
  std::vector<std::pair<std::string, nlohmann::json>> new_requests() const {
    // With 5 entries logged before the test and 7 now, entries 5 and 6 are returned, in the order
    // they were logged.
    auto all = request_log();
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (std::size_t i = seen_requests_; i < all.size(); ++i)
      out.emplace_back(all[i]["server"].get<std::string>() + " " + all[i]["path"].get<std::string>(),
                       all[i]["headers"]);
    return out;
  }

  std::size_t seen_requests_ = 0;
  fs::path work_;
};

// Whether no one but this user may change the folder or what is in it, and
// no one but the user, the system and administrators may look into it.
::testing::AssertionResult only_this_user_may_write(const fs::path& folder) {
#if defined(_WIN32)
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
    return ::testing::AssertionFailure() << "cannot read the folder's access list";
  // The access list points into the security descriptor, so the descriptor is freed on leaving the
  // function and not before.
  struct Free { PSECURITY_DESCRIPTOR d; ~Free() { ::LocalFree(d); } } free_sd{sd};
  if (!dacl) return ::testing::AssertionFailure() << "no access list: everyone may write";
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  char user_buffer[256];
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, user_buffer, sizeof user_buffer, &size);
  ::CloseHandle(token);
  // Points into user_buffer, which must therefore live as long as the comparisons below.
  PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid;
  // Any one of these bits counts as writing. Deleting children and changing the access list or the
  // owner are included, because each lets the holder replace the content or grant itself the rest.
  const ACCESS_MASK writes = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                             FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  bool user_writes = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return ::testing::AssertionFailure() << "bad ACE";
    // Entries of other types, such as denials, are passed over: the question is who has been
    // granted access.
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID is stored inside the entry itself, beginning at SidStart.
    PSID who = reinterpret_cast<PSID>(&allowed->SidStart);
    if (::EqualSid(who, user)) {
      // The user's rights may be spread over several entries, so one that allows writing is
      // enough.
      user_writes = user_writes || (allowed->Mask & writes);
      continue;
    }
    char* text = nullptr;
    ::ConvertSidToStringSidA(who, &text);
    // A SID that cannot be turned into text becomes "?", which matches neither accepted account
    // and so fails the check.
    const std::string sid = text ? text : "?";
    ::LocalFree(text);
    // wine reports full access for the system on every file it did not
    // store an access list for; on Windows the list grants it reading only.
    const bool system = sid == "S-1-5-18", admins = sid == "S-1-5-32-544";
    if (!system && !admins) return ::testing::AssertionFailure() << sid << " may enter";
    if (admins && (allowed->Mask & writes))
      return ::testing::AssertionFailure() << sid << " may write (mask " << std::hex << allowed->Mask << ")";
  }
  if (!user_writes) return ::testing::AssertionFailure() << "not even the user may write";
  return ::testing::AssertionSuccess();
#else
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return ::testing::AssertionFailure() << "cannot stat " << folder;
  // The mask leaves the permission bits alone, without the file type. They must be exactly 0700:
  // 0750 fails although the group could not write.
  if ((st.st_mode & 0777) != 0700) return ::testing::AssertionFailure() << "mode " << std::oct << (st.st_mode & 0777);
  return ::testing::AssertionSuccess();
#endif
}

// Polls 500 times at 20 ms, about 10 seconds in all. The installer runs as a separate process, so
// its record appears some time after install() has returned.
bool wait_for_file(const fs::path& p) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A newline at the end adds no empty line: "a\nb\n" gives two entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace

TEST_F(UpdaterTest, ChecksDownloadsAndVerifies) {
  // Different forms of feed and transfer that must all lead to the same offer and the same bytes.
  for (std::string feed_case : {"good", "flat", "legacy", "chunked"}) {
    SCOPED_TRACE(feed_case);
    Updater u = make(config(feed_case));
    Update update = offered(u);
    EXPECT_EQ(update.version, VERSION);
    EXPECT_EQ(update.notes, "Fixes.");
    EXPECT_EQ(update.url, base('a') + "/download/" + feed_case);
    EXPECT_TRUE(update.relaunch) << "an offered update starts the program again unless told otherwise";
    auto bytes = u.download(update);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, SERVER->payload);
    EXPECT_TRUE(u.verify(update, *bytes));
    // A single byte added to the end must be enough to break the signature.
    EXPECT_FALSE(u.verify(update, *bytes + "x"));
  }
  // The log holds feed and download requests alike, so both are shown to send the configured user
  // agent.
  for (auto& [path, headers] : new_requests()) EXPECT_EQ(headers["user-agent"], USER_AGENT) << path;
}

TEST_F(UpdaterTest, OffersNothingUnlessNewer) {
  for (std::string current : {"18.1.0", "v18.1.0", "19.0.0"}) {
    UpdaterConfig c = config("good");
    c.current_version = current;
    auto update = make(c).check();
    // Having nothing to offer is a success that holds an empty optional, not an error.
    ASSERT_TRUE(update) << update.error().message;
    EXPECT_FALSE(*update) << current;
  }
}

TEST_F(UpdaterTest, EachMisbehaviourHasItsError) {
  // One row per failure. The limits default to 1 GiB for a download and 1 MiB for a feed, so a row
  // names them just where the limit itself is tested.
  struct Case {
    const char* feed_case;
    bool at_check;  // else at download
    std::string error;
    std::size_t max_download = std::size_t{1} << 30;
    std::size_t max_feed = std::size_t{1} << 20;
  };
  // The signature rows are download rows as well: download() verifies what it fetched, so a bad
  // signature is reported there and no bytes are returned.
  const Case cases[] = {
      {"500", true, "answered with HTTP status 500"},
      {"slow", true, "timed out"},
      {"other-platform", true, "no entry for " + std::string(updater::PLATFORM_KEY)},
      {"truncated", false, "failed"},
      {"slow-download", false, "timed out"},
      {"missing", false, "answered with HTTP status 404"},
      {"good", true, "larger than the limit of 200 bytes", std::size_t{1} << 30, 200},
      {"good", false, "larger than the limit of 1000 bytes", 1000},
      {"chunked", false, "larger than the limit of 1000 bytes", 1000},  // no length to refuse up front
      {"redirect-to-http", false, "only https addresses are allowed"},
      {"edited-comment", false, "trusted comment does not match"},
      {"badsig", false, "does not match its contents"},
      {"wrongkey", false, "not with the configured key"},
      {"mismatch", false,
       "The update was signed for version 0.0.1 but the update endpoint announced version " + VERSION +
           ". The endpoint response may have been tampered with to force installing a different release."},
      {"noversion", false, "does not specify the version it was signed for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.feed_case);
    UpdaterConfig cfg = config(c.feed_case);
    // Shorter than the 4 seconds the server takes for its slow answers, so those rows run into the
    // timeout without waiting for the whole answer.
    cfg.feed_timeout = std::chrono::milliseconds(1500);
    cfg.download_timeout = std::chrono::milliseconds(1500);
    cfg.max_download_bytes = c.max_download;
    cfg.max_feed_bytes = c.max_feed;
    Updater u = make(cfg);
    auto update = u.check();
    if (c.at_check) {
      ASSERT_FALSE(update);
      EXPECT_NE(update.error().message.find(c.error), std::string::npos) << update.error().message;
      continue;
    }
    // A download row must first get its offer, which shows that the error comes from the download
    // and not from the check.
    ASSERT_TRUE(update && *update) << (update ? "nothing offered" : update.error().message);
    auto bytes = u.download(**update);
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().message.find(c.error), std::string::npos) << bytes.error().message;
  }
}

TEST_F(UpdaterTest, TlsIsVerifiedAndOnlyHttpsIsAccepted) {
  struct Case {
    const char* what;
    char server;
    bool drop_ca_file;
    const char* error;
  };
  const Case cases[] = {
      {"a certificate no one trusts", 'c', false, "certificate"},
#if defined(_WIN32)
      // WinHTTP checks against the system's store only.
      {"a CA file of our own", 'a', false, "a separate CA file is not supported"},
#else
      {"the test CA unknown to the system store", 'a', true, "certificate"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdaterConfig cfg = config("good");
    cfg.endpoints = {base(c.server) + "/feed/good"};
    // Without the CA file the system's store decides, and the test CA is not expected there.
    if (c.drop_ca_file) cfg.ca_file.reset();
#if defined(_WIN32)
    // config() sets no CA file on Windows. One is given here to provoke the refusal.
    if (c.server == 'a') cfg.ca_file = SERVER->ca;
#endif
    auto check = make(cfg).check();
    ASSERT_FALSE(check);
    EXPECT_NE(check.error().message.find(c.error), std::string::npos) << check.error().message;
  }

  UpdaterConfig plain = config("good");
  const std::string plain_base = "http" + base('a').substr(5);
  plain.endpoints = {plain_base + "/feed/good"};
  // Refused while the updater is created, before there is anything to send a request with.
  auto created = Updater::create(plain);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "The configured updater endpoint must use a secure protocol like `https`.");

  // A feed may not send the download to a plain-http address.
  Updater u = make(config("good"));
  Update update = offered(u);
  // Stands for a feed that announced such an address. The check of the endpoint cannot catch this,
  // so download() has to test the address again.
  update.url = plain_base + "/download/good";
  auto bytes = u.download(update);
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().message.find("only https"), std::string::npos);
}

TEST_F(UpdaterTest, CookieGoesToTheFeedOriginOnly) {
  const std::string cookie = "CF_Authorization=secret-token; other=1";
  struct Case {
    const char* feed_case;
    const char* route;
    // The requests in the order they must reach the servers. The leading letter names the server,
    // so the same path on a and b can be told apart.
    std::vector<std::pair<std::string, bool>> requests;  // "server path", carries the cookie
  };
  // The origin that counts is the configured feed's. In the last row the feed itself is redirected
  // to server b, and the download from b still goes without the cookie.
  const Case cases[] = {
      {"good", "feed", {{"a /feed/good", true}, {"a /download/good", true}}},
      {"cross-origin", "feed", {{"a /feed/cross-origin", true}, {"b /download/good", false}}},
      {"redirect", "feed", {{"a /feed/redirect", true}, {"a /redirect/good", true}, {"b /download/good", false}}},
      // Not even to the same origin once redirected.
      {"relative-redirect", "feed",
       {{"a /feed/relative-redirect", true}, {"a /redirect-relative/good", true}, {"a /download/good", false}}},
      {"good", "feed-redirect", {{"a /feed-redirect/good", true}, {"b /feed/good", false}, {"b /download/good", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + "/" + c.feed_case);
    // Moves the mark for each row, since one test makes several rounds of requests.
    seen_requests_ = request_log().size();
    Updater u = make(config(c.feed_case, c.route));
    ASSERT_TRUE(u.add_header("Cookie", cookie));
    Update update = offered(u);
    auto bytes = u.download(update);
    ASSERT_TRUE(bytes) << bytes.error().message;
    auto seen = new_requests();
    // Catches a missing or extra request, and keeps the indexing below within the expected list.
    ASSERT_EQ(seen.size(), c.requests.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].first, c.requests[i].first);
      EXPECT_EQ(seen[i].second.contains("cookie"), c.requests[i].second) << seen[i].first;
      if (c.requests[i].second) {
        EXPECT_EQ(seen[i].second["cookie"], cookie);
      }
    }
  }

  // Errors never quote the cookie.
  Updater failing = make(config("500"));
  ASSERT_TRUE(failing.add_header("Cookie", cookie));
  auto check = failing.check();
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message.find("secret"), std::string::npos);
  // The line break would end the Cookie header and start a second one. The value is refused whole,
  // and the message must not repeat it.
  auto refused = failing.add_header("Cookie", "CF_Authorization=secret\r\nX-Injected: 1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.find("secret"), std::string::npos) << refused.error().message;
  // A header name may not contain a space.
  EXPECT_FALSE(failing.add_header("Bad Name", "v"));
}

// The folders an install makes in the staging folder.
std::vector<fs::path> staged_folders(const fs::path& parent) {
  // The match is on the beginning of the name: "update-ab12" counts, "my-update-1" does not. Other
  // programs' folders with the same prefix are returned too.
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(parent))
    if (entry.path().filename().string().rfind("update-", 0) == 0) out.push_back(entry.path());
  return out;
}

// Whether a check (which tidies the staging folder) leaves nothing of an
// install there; an installer that still runs keeps its file a moment.
bool staging_empty_after_checks(const Updater& u, const fs::path& parent) {
  // Up to 100 rounds, each with a check and a pause of 100 ms. It looks before checking, so a
  // folder that is already empty needs no request.
  for (int i = 0; i < 100; ++i) {
    if (staged_folders(parent).empty()) return true;
    (void)u.check();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Looks once more, because the last round ends with a check whose effect has not been seen yet.
  return staged_folders(parent).empty();
}

TEST_F(UpdaterTest, InstallStartsTheVerifiedBytes) {
  for (bool relaunch : {false, true}) {
    SCOPED_TRACE(relaunch ? "relaunch" : "no relaunch");
    // Each round has its own files. With a shared record the second round's wait would end at once
    // on the first round's file.
    fs::path record = work_ / (relaunch ? "record-relaunch" : "record");
    fs::path image = work_ / (relaunch ? "image-relaunch" : "image");
    // The test installer finds its output paths in the environment, so they are set before
    // install() starts it.
    os::set_env("TEST_INSTALLER_RECORD", record.string());
    os::set_env("TEST_INSTALLER_IMAGE_COPY", image.string());
    Updater u = make(config("good"));
    Update update = offered(u);
    update.relaunch = relaunch;
    auto bytes = u.download(update);
    ASSERT_TRUE(bytes) << bytes.error().message;

    std::vector<std::string> steps;
    updater::InstallHooks hooks;
    hooks.before_exit = [&] {
      steps.push_back("before-exit");
      // Written and not yet started: in a folder of its own that only this
      // user may change.
      auto folders = staged_folders(work_);
      ASSERT_EQ(folders.size(), 1u);
      EXPECT_EQ(slurp(folders[0] / "installer"), *bytes);
      EXPECT_TRUE(only_this_user_may_write(folders[0]));
    };
    // Takes the place of ending the process, so install() returns here and its outcome can be
    // examined.
    hooks.exit = [&] { steps.push_back("exit"); };
#if !defined(_WIN32)
    // As a library may leave one: the installer must not be given it.
    const int stray = ::open("/dev/null", O_RDONLY);
#endif
    auto status = u.install(update, *bytes, hooks);
#if !defined(_WIN32)
    ::close(stray);
#endif
    ASSERT_TRUE(status) << status.error().message;
    // Each hook must run exactly once, with before_exit first.
    EXPECT_EQ(steps, (std::vector<std::string>{"before-exit", "exit"}));

    ASSERT_TRUE(wait_for_file(record)) << "the installer did not run";
    auto args = lines_of(slurp(record));
    // The first line is read below as the installer's own path, so there must be at least one.
    ASSERT_FALSE(args.empty());
    std::vector<std::string> expected = {"/passive"};
    if (relaunch) expected.push_back("/relaunch");
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), expected);
    fs::path installer = args[0];
    EXPECT_EQ(installer.filename(), "installer");
    // The installer runs from <staging folder>/<own folder>/installer, so going up two levels
    // gives the staging folder.
    EXPECT_EQ(installer.parent_path().parent_path(), work_);
    // The image is the installer's copy of the program that ran, compared here with the downloaded
    // bytes.
    EXPECT_EQ(slurp(image), *bytes) << "what ran is not what was verified";
    EXPECT_TRUE(staging_empty_after_checks(u, work_)) << "the installed update left its folder";
  }
  os::unset_env("TEST_INSTALLER_IMAGE_COPY");
}

// An update that ends any other way leaves nothing of ours either: what it
// removes itself (a start that fails, a full disk), and what it cannot (it
// was killed while writing), which the next check removes. What is not an
// update's own (another program's folder, one still being written) stays.
TEST_F(UpdaterTest, NothingOfAnUpdateStaysInTheStagingFolder) {
  {
    SCOPED_TRACE("the installer cannot start");
    // These bytes are signed correctly, so download() accepts them and the failure comes at the
    // start itself.
    Updater u = make(config("not-a-program"));
    Update update = offered(u);
    auto bytes = u.download(update);
    ASSERT_TRUE(bytes) << bytes.error().message;
    updater::InstallHooks hooks;
    // Must not run: ending this process after a failed start would leave the user with neither
    // program.
    hooks.exit = [] { ADD_FAILURE() << "ended as if started"; };
    auto status = u.install(update, *bytes, hooks);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message.find("the installer could not be started"), std::string::npos)
        << status.error().message;
    EXPECT_TRUE(staged_folders(work_).empty());
  }
  // Writes a staged installer in a separate process, which can be killed or limited without
  // harming the test. Its arguments are the staging folder, the file name, the size in bytes and
  // an optional limit. The piped stdin lets the test decide when a finished writer may end.
  auto writer = [&](const std::string& size, std::optional<std::string> limit = {}) {
    os::ProcessOptions opts;
    opts.program = PRIVATE_FILE_WRITER;
    opts.args = {work_.string(), "installer", size};
    if (limit) opts.args.push_back(*limit);
    opts.stdin_mode = os::StdinMode::Pipe;
    auto child = os::Child::start(opts);
    if (!child) ADD_FAILURE() << child.error().message;
    return child;
  };
#if !defined(_WIN32)
  {
    SCOPED_TRACE("the disk fills up");
    // Writes 4 MiB under a limit of 1 MiB, so the write fails part of the way through.
    auto child = writer(std::to_string(4 << 20), std::to_string(1 << 20));
    ASSERT_TRUE(child);
    auto out = child->take_stdout();
    auto line = out->read_line();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("could not write the installer file: ", 0), 0u) << *line;
    // The writer has reported its failure but is still waiting on stdin. Closing it lets the
    // process end.
    child->close_stdin();
    EXPECT_EQ(child->wait().code, 1);
    EXPECT_TRUE(staged_folders(work_).empty());
  }
#endif
  {
    SCOPED_TRACE("killed while writing");
    // Neither an update's folder nor empty: another program's, kept.
    fs::create_directories(work_ / "update-foreign");
    std::ofstream(work_ / "update-foreign" / "notes.txt") << "not ours";
    // 256 MiB takes long enough to write that the kill can land in the middle.
    auto killed = writer(std::to_string(256 << 20));
    ASSERT_TRUE(killed);
    // Waits for the file and not just the folder. The foreign folder holds only notes.txt, so it
    // cannot satisfy this.
    auto writing = [&] {
      for (const auto& folder : staged_folders(work_))
        if (fs::exists(folder / "installer")) return true;
      return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!writing() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    killed->kill_and_wait();
    const auto left = staged_folders(work_);
    std::string names;
    for (const auto& f : left) names += f.filename().string() + " ";
    // The foreign folder and the one of the killed writer.
    ASSERT_EQ(left.size(), 2u) << "nothing was left to tidy: " << names;
    // One being written now is in use, and stays.
    auto busy = writer("1000");
    ASSERT_TRUE(busy);
    auto out = busy->take_stdout();
    // Once this line has come, the folder exists with its file and its writer is still running,
    // which is the state the check must respect.
    ASSERT_EQ(out->read_line(), std::optional<std::string>("written"));

    Updater u = make(config("good"));
    ASSERT_TRUE(u.check());
    auto after = staged_folders(work_);
    std::sort(after.begin(), after.end());
    // Again two, but not the same two: the foreign folder stayed, the killed writer's went, and
    // the busy writer's was added.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(std::find(after.begin(), after.end(), work_ / "update-foreign") != after.end());
    for (const auto& folder : left) {
      if (folder.filename() != "update-foreign") {
        EXPECT_FALSE(fs::exists(folder)) << folder;
      }
    }
    // Its own record takes it away when it ends.
    busy->close_stdin();
    // Ending normally, the writer removes its own folder, with no further check needed.
    EXPECT_EQ(busy->wait().code, 0);
    fs::remove_all(work_ / "update-foreign");
    EXPECT_TRUE(staged_folders(work_).empty());
  }
}

// However long the answer, the body is refused before it grows past the
// limit, and the process's memory peaks near the limit, not at twice it.
TEST_F(UpdaterTest, AnEndlessAnswerStaysWithinTheDownloadLimit) {
  UpdaterConfig cfg = config("endless");
  // 512 << 20 is 536870912, the number expected in the message below.
  cfg.max_download_bytes = std::size_t{512} << 20;
  // Long enough that the size limit, and not the time limit, ends the download.
  cfg.download_timeout = std::chrono::seconds(120);
  Updater u = make(cfg);
  Update update = offered(u);
#if defined(_WIN32)
  auto peak = [] {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<std::uint64_t>(counters.PeakWorkingSetSize);
  };
#else
  // The kernel's high-water mark of this process, reset before the download.
  std::ofstream("/proc/self/clear_refs") << "5";
  // The line reads like "VmHWM: 1234 kB". The first 6 characters are the label, the number
  // conversion skips the blanks, and multiplying by 1024 gives bytes.
  auto peak = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0ull;
  };
#endif
  auto bytes = u.download(update);
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().message.find("larger than the limit of 536870912 bytes"), std::string::npos)
      << bytes.error().message;
  const std::uint64_t mib = peak() >> 20;
  std::printf("peak while refusing a 2 GiB answer against a 512 MiB limit: %llu MiB\n",
              static_cast<unsigned long long>(mib));
  // Leaves 88 MiB above the 512 MiB limit for the rest of the process. A body copied into a buffer
  // of twice the size while growing would go well past it.
  EXPECT_LT(mib, 600u);
}

TEST_F(UpdaterTest, InstallRunsWhatWasVerifiedThoughTheFileIsSwapped) {
  fs::path record = work_ / "record";
  os::set_env("TEST_INSTALLER_RECORD", record.string());
  fs::path impostor = work_ / "impostor";
  // The impostor writes to the same record as the real installer, so the content of the record
  // tells which of them ran.
  std::ofstream(impostor, std::ios::binary) << "#!/bin/sh\necho impostor > \"$TEST_INSTALLER_RECORD\"\n";
  fs::permissions(impostor, fs::perms::owner_all);

  Updater u = make(config("good"));
  Update update = offered(u);
  auto bytes = u.download(update);
  ASSERT_TRUE(bytes) << bytes.error().message;
  // Keeps the outcome of the swap for after the install. On Windows the rename must fail;
  // elsewhere it may succeed, and the verified bytes must run all the same.
  std::error_code swapped;
  updater::InstallHooks hooks;
  // Between the check and the start: put another program where the
  // installer was written.
  hooks.before_exit = [&] {
    fs::path staged;
    // The record and the impostor are plain files directly in work_, so the one folder found there
    // is the staged one.
    for (const auto& folder : fs::directory_iterator(work_))
      if (folder.is_directory()) staged = folder.path() / "installer";
    ASSERT_FALSE(staged.empty());
    fs::rename(impostor, staged, swapped);
#if defined(_WIN32)
    // Held with writing and deleting shared with no one.
    HANDLE w = ::CreateFileW(staged.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(w, INVALID_HANDLE_VALUE) << "the staged installer could be opened for writing";
    if (w != INVALID_HANDLE_VALUE) ::CloseHandle(w);
    EXPECT_FALSE(::DeleteFileW(staged.c_str())) << "the staged installer could be deleted";
#endif
  };
  hooks.exit = [] {};
  auto status = u.install(update, *bytes, hooks);
  ASSERT_TRUE(status) << status.error().message;
#if defined(_WIN32)
  EXPECT_TRUE(swapped) << "the staged installer could be replaced";
#endif
  ASSERT_TRUE(wait_for_file(record)) << "nothing ran";
  auto lines = lines_of(slurp(record));
  // The first line is dropped as the installer's path. The impostor's single line would leave an
  // empty list. "/relaunch" is expected because an offered update has relaunch set.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), (std::vector<std::string>{"/passive", "/relaunch"}))
      << slurp(record);
}

// Right before the start another program of this user moves the staged
// folder away and puts its own program under the installer's name in a new
// folder of the same name. Only the verified installer may run: from where
// it went, or not at all (wine keeps telling a moved file's old name, so
// there the start is refused).
TEST_F(UpdaterTest, InstallNeverRunsAProgramInAFolderSwappedIn) {
  // Here the impostor has a log of its own, so a run of either program shows separately.
  fs::path record = work_ / "record", impostor_log = work_ / "impostor.log";
  os::set_env("TEST_INSTALLER_RECORD", record.string());
  fs::path impostor = work_ / "impostor";
#if defined(_WIN32)
  // On Windows the swapped-in file has to be a real program, and it is told through the
  // environment where to log.
  fs::copy_file(IMPOSTOR_PROGRAM, impostor);
  os::set_env("SETUP_TEST_LOG", impostor_log.string());
#else
  std::ofstream(impostor, std::ios::binary) << "#!/bin/sh\necho impostor > \"" << impostor_log.string() << "\"\n";
  fs::permissions(impostor, fs::perms::owner_all);
#endif
  Updater u = make(config("good"));
  Update update = offered(u);
  auto bytes = u.download(update);
  ASSERT_TRUE(bytes) << bytes.error().message;
  bool moved = false;
  updater::InstallHooks hooks;
  hooks.before_exit = [&] {
    auto folders = staged_folders(work_);
    ASSERT_EQ(folders.size(), 1u);
    std::error_code ec;
    fs::rename(folders[0], work_ / "moved", ec);
    moved = !ec;
    if (!moved) return;  // a held folder on NTFS; the test then reports that nothing was tried
    // The path that install() used now leads to a different folder. copy_file keeps the
    // permissions, so on POSIX the impostor there is executable.
    fs::create_directory(folders[0]);
    fs::copy_file(impostor, folders[0] / "installer");
  };
  hooks.exit = [] {};
  auto status = u.install(update, *bytes, hooks);
  EXPECT_TRUE(moved) << "the folder could not be moved, so nothing was tried";
  // Whatever started has written its record by the time one of them shows.
  for (int i = 0; status && i < 500 && !fs::exists(record) && !fs::exists(impostor_log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(impostor_log)) << "the impostor ran";
  // Both outcomes are accepted: the verified installer ran from the moved folder, or the start was
  // refused with the reason checked below.
  if (status) {
    ASSERT_TRUE(fs::exists(record)) << "nothing ran";
    EXPECT_EQ(lines_of(slurp(record)).at(1), "/passive");
  } else {
    EXPECT_NE(status.error().message.find("the program that started is not the file that was checked"),
              std::string::npos)
        << status.error().message;
  }
  os::unset_env("SETUP_TEST_LOG");
  std::error_code ignored;
  // Removes the swapped-in folder by hand, since it is not one that an install made.
  for (const auto& folder : staged_folders(work_)) fs::remove_all(folder, ignored);
}

TEST_F(UpdaterTest, InstallRefusesUnverifiedBytes) {
  fs::path record = work_ / "record";
  os::set_env("TEST_INSTALLER_RECORD", record.string());
  bool hook_ran = false;
  updater::InstallHooks hooks;
  // Both hooks set the same flag. Neither may run, because verification comes before any step of
  // the install.
  hooks.before_exit = [&] { hook_ran = true; };
  hooks.exit = [&] { hook_ran = true; };

  Updater u = make(config("good"));
  Update update = offered(u);
  // install() verifies the bytes itself and does not rely on download() having done so: here the
  // good payload is passed with one byte added.
  auto tampered = u.install(update, SERVER->payload + "x", hooks);
  ASSERT_FALSE(tampered);
  EXPECT_NE(tampered.error().message.find("does not match its contents"), std::string::npos);

  Updater mismatch = make(config("mismatch"));
  // The same refusal through the combined call, this time for a signature made for another
  // version.
  auto failed = mismatch.download_and_install(offered(mismatch), hooks);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("signed for version 0.0.1"), std::string::npos);

  EXPECT_FALSE(hook_ran);
  // The record would be in this folder too, so its being empty also shows that no installer ran.
  EXPECT_TRUE(fs::is_empty(work_)) << "nothing may be written for an unverified installer";
}

TEST_F(UpdaterTest, InstallEndsTheProcessWithCodeZero) {
  fs::path record = work_ / "record";
  os::set_env("TEST_INSTALLER_RECORD", record.string());
  Updater u = make(config("good"));
  Update update = offered(u);
  ::testing::FLAGS_gtest_death_test_style = "fast";
  // The statement runs in a child process. With empty hooks install() ends that process itself,
  // with code 0. Should it return instead, the code 7 makes the test fail and the message says
  // why.
  EXPECT_EXIT(
      {
        // The installer records only once this process is gone.
        os::set_env("TEST_INSTALLER_AFTER_PID", std::to_string(os::current_pid()));
        auto status = u.download_and_install(update, updater::InstallHooks{});
        std::fprintf(stderr, "install returned: %s\n", status ? "success" : status.error().message.c_str());
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(0), "");
  // The installer was told to wait for the child's end, so a record shows that it went on running
  // after its parent was gone.
  ASSERT_TRUE(wait_for_file(record)) << "the installer did not outlive the process that started it";
  EXPECT_EQ(lines_of(slurp(record)).at(1), "/passive");
}
