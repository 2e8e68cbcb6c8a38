// External-tool discovery: the Windows candidate rules as pure functions, the Linux search on
// fake folders, and the FFmpeg "-version" run with fake scripts and the real FFmpeg.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/discovery/discovery.h"
#include "platform/discovery/system_discovery.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace discovery = corvane::discovery;
namespace windows = corvane::discovery::windows;
using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------------------
// Windows rules.

TEST(WindowsRulesTest, ExecutableName) {
  // Only a lower-case ".exe" at the very end counts as present. So "x.EXE" becomes "x.EXE.exe",
  // "a.exe.b" gets the ending too, and the empty name turns into ".exe".
  const std::pair<const char*, const char*> cases[] = {
      {"ffmpeg", "ffmpeg.exe"}, {"tool.exe", "tool.exe"}, {".exe", ".exe"},      {"exe", "exe.exe"},
      {"x.EXE", "x.EXE.exe"},   {"", ".exe"},             {"a.exe.b", "a.exe.b.exe"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(windows::executable_name(name), expected) << name;
}

TEST(WindowsRulesTest, SplitSearchPath) {
  // A semicolon splits only outside quotes, and the quotes themselves are dropped, even in the
  // middle of an entry. A quote that is never closed runs to the end. Empty entries are kept, so
  // ";" gives two and an empty text gives one.
  const std::pair<const char*, Strings> cases[] = {
      {"", {""}},
      {"C:\\a", {"C:\\a"}},
      {"a;b", {"a", "b"}},
      {"a;;b", {"a", "", "b"}},
      {"a;", {"a", ""}},
      {";", {"", ""}},
      {"\"C:\\x;y\";D", {"C:\\x;y", "D"}},
      {"a\"b\"c", {"abc"}},
      {"\"a;b", {"a;b"}},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(windows::split_search_path(path), expected) << path;
}

TEST(WindowsRulesTest, Join) {
  // No separator is added after an empty folder, after a slash of either kind, or after a single
  // drive letter with its colon, where "C:n.exe" is relative to the drive's current folder. "CC:"
  // is no drive and gets a backslash like any other name.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"", "n.exe", "n.exe"},          {"C:", "n.exe", "C:n.exe"},     {"C:\\", "n.exe", "C:\\n.exe"},
      {"a/", "n.exe", "a/n.exe"},      {"a", "n.exe", "a\\n.exe"},     {"C:\\x", "b\\n", "C:\\x\\b\\n"},
      {"CC:", "n", "CC:\\n"},
  };
  for (const auto& [folder, name, expected] : cases) EXPECT_EQ(windows::join(folder, name), expected) << folder;
}

// An environment with PATH, LOCALAPPDATA and the user profile set to short markers, so that each
// expected candidate shows which variable it came from. The program folder stays unset.
windows::WindowsEnv full_windows_env() {
  windows::WindowsEnv env;
  // Splits into P1, an empty entry and P2. The empty one later yields names without any folder.
  env.path = "P1;;P2";
  env.local_app_data = "L";
  env.user_profile = "U";
  env.list_folder = [](const std::string& folder) -> std::vector<std::pair<std::string, bool>> {
    // The flag tells folders from files. At this level it matters: notes.txt carries false and no
    // candidate is built from it.
    if (folder == "L\\Microsoft\\WinGet\\Packages") return {{"Pkg.A", true}, {"notes.txt", false}};
    // One level further down the flag has no effect: readme carries false too, yet readme\bin is
    // among the expected candidates.
    if (folder == "L\\Microsoft\\WinGet\\Packages\\Pkg.A") return {{"v1", true}, {"readme", false}};
    return {};
  };
  return env;
}

TEST(WindowsRulesTest, ExternalToolCandidatesWithEveryVariableSet) {
  // The order is part of the contract, since comparing vectors compares position by position. PATH
  // comes first, with the bare name before the .exe name in each folder, then the places below
  // LOCALAPPDATA, then Chocolatey, Scoop and the fixed install folders.
  const Strings expected = {
      "P1\\tesseract",
      "P1\\tesseract.exe",
      "tesseract",
      "tesseract.exe",
      "P2\\tesseract",
      "P2\\tesseract.exe",
      "L\\Microsoft\\WinGet\\Links\\tesseract.exe",
      "L\\Microsoft\\WindowsApps\\tesseract.exe",
      "L\\Microsoft\\WinGet\\Packages\\Pkg.A\\tesseract",
      "L\\Microsoft\\WinGet\\Packages\\Pkg.A\\tesseract.exe",
      "L\\Microsoft\\WinGet\\Packages\\Pkg.A\\bin\\tesseract",
      "L\\Microsoft\\WinGet\\Packages\\Pkg.A\\bin\\tesseract.exe",
      "L\\Microsoft\\WinGet\\Packages\\Pkg.A\\v1\\bin\\tesseract",
      "L\\Microsoft\\WinGet\\Packages\\Pkg.A\\v1\\bin\\tesseract.exe",
      "L\\Microsoft\\WinGet\\Packages\\Pkg.A\\readme\\bin\\tesseract",
      "L\\Microsoft\\WinGet\\Packages\\Pkg.A\\readme\\bin\\tesseract.exe",
      "L\\Programs\\tesseract.exe",
      "C:\\ProgramData\\chocolatey\\bin\\tesseract.exe",
      "U\\scoop\\shims\\tesseract.exe",
      "C:\\Program Files\\Tesseract-OCR\\tesseract.exe",
      "C:\\Program Files (x86)\\Tesseract-OCR\\tesseract.exe",
  };
  EXPECT_EQ(windows::external_tool_candidates(full_windows_env(), "tesseract"), expected);
}

TEST(WindowsRulesTest, ExternalToolCandidatesWithoutVariablesAndTheFixedPathsByExactName) {
  // With no variable set, whole groups of candidates fall away and only the paths that need no
  // variable remain: the Chocolatey folder and the fixed ones of the tool.
  const windows::WindowsEnv bare;
  const std::pair<const char*, Strings> cases[] = {
      {"ffmpeg",
       {"C:\\ProgramData\\chocolatey\\bin\\ffmpeg.exe", "C:\\ffmpeg\\bin\\ffmpeg.exe",
        "C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe"}},
      // The comparison is case-sensitive: upper case takes no fixed path.
      {"FFMPEG", {"C:\\ProgramData\\chocolatey\\bin\\FFMPEG.exe"}},
      {"pandoc",
       {"C:\\ProgramData\\chocolatey\\bin\\pandoc.exe", "C:\\Program Files\\Pandoc\\pandoc.exe",
        "C:\\Program Files (x86)\\Pandoc\\pandoc.exe"}},
      {"soffice",
       {"C:\\ProgramData\\chocolatey\\bin\\soffice.exe", "C:\\Program Files\\LibreOffice\\program\\soffice.exe",
        "C:\\Program Files (x86)\\LibreOffice\\program\\soffice.exe"}},
      {"ffprobe", {"C:\\ProgramData\\chocolatey\\bin\\ffprobe.exe"}},
      {"libreoffice", {"C:\\ProgramData\\chocolatey\\bin\\libreoffice.exe"}},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(windows::external_tool_candidates(bare, name), expected) << name;

  // A name that already ends in ".exe" tries the same path twice per PATH folder.
  windows::WindowsEnv with_path;
  // A folder is tried with the name as given and with executable_name of it. For "x.exe" both are
  // the same, and the repeated path is not filtered out.
  with_path.path = "D";
  EXPECT_EQ(windows::external_tool_candidates(with_path, "x.exe"),
            (Strings{"D\\x.exe", "D\\x.exe", "C:\\ProgramData\\chocolatey\\bin\\x.exe"}));
}

TEST(WindowsRulesTest, FfmpegBinaryCandidatesAroundTheExecutableStopAtTheRoot) {
  windows::WindowsEnv env;
  // Each folder from here up to the root gives four candidates: resources\bin, bin, the folder
  // itself and app\resources\bin. That is 3 x 4 = 12, followed by five fixed install paths. Two of
  // those repeat earlier ones and stay in the list.
  env.executable_dir = "C:\\Program Files\\Corvane";
  const Strings expected = {
      "C:\\Program Files\\Corvane\\resources\\bin\\ffmpeg.exe",
      "C:\\Program Files\\Corvane\\bin\\ffmpeg.exe",
      "C:\\Program Files\\Corvane\\ffmpeg.exe",
      "C:\\Program Files\\Corvane\\app\\resources\\bin\\ffmpeg.exe",
      "C:\\Program Files\\resources\\bin\\ffmpeg.exe",
      "C:\\Program Files\\bin\\ffmpeg.exe",
      "C:\\Program Files\\ffmpeg.exe",
      "C:\\Program Files\\app\\resources\\bin\\ffmpeg.exe",
      "C:\\resources\\bin\\ffmpeg.exe",
      "C:\\bin\\ffmpeg.exe",
      "C:\\ffmpeg.exe",
      "C:\\app\\resources\\bin\\ffmpeg.exe",
      // Without LOCALAPPDATA the install list starts with the third entry.
      "C:\\Program Files\\Corvane\\resources\\bin\\ffmpeg.exe",
      "C:\\Program Files\\Corvane\\bin\\ffmpeg.exe",
      "C:\\ffmpeg\\bin\\ffmpeg.exe",
      "C:\\ProgramData\\chocolatey\\bin\\ffmpeg.exe",
      "C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe",
  };
  EXPECT_EQ(windows::ffmpeg_binary_candidates(env, "ffmpeg.exe"), expected);
}

TEST(WindowsRulesTest, FfmpegBinaryCandidatesClimbAtMostFourLevels) {
  windows::WindowsEnv env;
  // The trailing backslash must not count as a level of its own: the first candidate still lies in
  // folder f.
  env.executable_dir = "C:\\a\\b\\c\\d\\e\\f\\";
  const auto list = windows::ffmpeg_binary_candidates(env, "ffprobe.exe");
  // Five folders are visited, f itself and its parents e, d, c and b, with four candidates each,
  // then five install paths: 25 in all. The size is asserted because the checks below index into
  // the list.
  ASSERT_EQ(list.size(), 5u * 4u + 5u);
  EXPECT_EQ(list[0], "C:\\a\\b\\c\\d\\e\\f\\resources\\bin\\ffprobe.exe");
  EXPECT_EQ(list[4], "C:\\a\\b\\c\\d\\e\\resources\\bin\\ffprobe.exe");
  // Index 19 is the last candidate of the fifth folder, C:\a\b. C:\a and the root are not reached,
  // and index 20 already belongs to the install list.
  EXPECT_EQ(list[19], "C:\\a\\b\\app\\resources\\bin\\ffprobe.exe");
  EXPECT_EQ(list[20], "C:\\Program Files\\Corvane\\resources\\bin\\ffprobe.exe");
}

TEST(WindowsRulesTest, FfmpegBinaryCandidatesWithLocalAppDataAndPath) {
  // The program folder is unset here, so the list begins with the install paths, led by two below
  // LOCALAPPDATA. Unlike the general tool search, this one takes the full file name, so each PATH
  // folder gives one candidate instead of two, and PATH comes last.
  auto env = full_windows_env();
  const Strings expected = {
      "L\\Programs\\Corvane\\resources\\bin\\ffmpeg.exe",
      "L\\Programs\\Corvane\\bin\\ffmpeg.exe",
      "C:\\Program Files\\Corvane\\resources\\bin\\ffmpeg.exe",
      "C:\\Program Files\\Corvane\\bin\\ffmpeg.exe",
      "C:\\ffmpeg\\bin\\ffmpeg.exe",
      "C:\\ProgramData\\chocolatey\\bin\\ffmpeg.exe",
      "C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe",
      "L\\Microsoft\\WinGet\\Links\\ffmpeg.exe",
      "L\\Microsoft\\WinGet\\Packages\\Pkg.A\\ffmpeg.exe",
      "L\\Microsoft\\WinGet\\Packages\\Pkg.A\\bin\\ffmpeg.exe",
      "L\\Microsoft\\WinGet\\Packages\\Pkg.A\\v1\\bin\\ffmpeg.exe",
      "L\\Microsoft\\WinGet\\Packages\\Pkg.A\\readme\\bin\\ffmpeg.exe",
      "P1\\ffmpeg.exe",
      "ffmpeg.exe",
      "P2\\ffmpeg.exe",
  };
  EXPECT_EQ(windows::ffmpeg_binary_candidates(env, "ffmpeg.exe"), expected);
}

TEST(WindowsRulesTest, OfficeCandidates) {
  windows::WindowsEnv env;
  // The quoted entry contains a semicolon and must stay one folder, "b;c". The fixed LibreOffice
  // folders are expected ahead of those from PATH.
  env.path = "a;\"b;c\"";
  EXPECT_EQ(windows::soffice_candidates(env),
            (Strings{"C:\\Program Files\\LibreOffice\\program\\soffice.exe",
                     "C:\\Program Files (x86)\\LibreOffice\\program\\soffice.exe", "a\\soffice.exe",
                     "b;c\\soffice.exe"}));

  const Strings fixed = {"C:\\Program Files\\Pandoc\\pandoc.exe", "C:\\Program Files (x86)\\Pandoc\\pandoc.exe"};
  // An optional is needed to tell an unset variable from an empty one; both must lead to the same
  // two fixed paths.
  const std::pair<std::optional<std::string>, Strings> pandoc_cases[] = {
      {std::nullopt, fixed},
      // Empty: skipped, or it would test a name relative to the working folder.
      {"", fixed},
      {"C:\\Users\\u\\AppData\\Local",
       {fixed[0], fixed[1], "C:\\Users\\u\\AppData\\Local\\Pandoc\\pandoc.exe"}},
  };
  for (const auto& [local, expected] : pandoc_cases) {
    windows::WindowsEnv pandoc_env;
    pandoc_env.local_app_data = local;
    EXPECT_EQ(windows::pandoc_candidates(pandoc_env), expected) << local.value_or("(unset)");
  }
  windows::WindowsEnv empty_path;
  // An empty PATH is not the same as an unset one. It splits into one empty entry, and joining
  // that with the name gives plain "pandoc.exe"; in the cases above PATH is unset and adds
  // nothing.
  empty_path.path = "";
  EXPECT_EQ(windows::pandoc_candidates(empty_path).back(), "pandoc.exe");
}

// ---------------------------------------------------------------------------------------
// Linux search.

void make_executable(const fs::path& path, const std::string& body = "#!/bin/sh\nexit 0\n") {
  fs::create_directories(path.parent_path());
  qrv_test::write_file(path, body);
  // Replaces the mode with rwx for the owner and read for the others. A script has to be written
  // before it can be run, and this step gives it the execute bit that the searches test for.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A discovery environment over fake folders: the variables of `vars`, the program folder
// `exe_dir`, and the real file test restricted to `root` so that the machine's own
// /usr/bin cannot answer.
struct FakeMachine {
  // Owns the folder in which all planted tools live, and deletes it with the object.
  qrv_test::TempDir root;
  std::map<std::string, std::string> vars;
  std::optional<fs::path> exe_dir;
  std::vector<fs::path> opt_folders;
  // Collects the programs passed to run_version, in order, so that a test can tell both which
  // program was run and how often.
  std::vector<fs::path> runs;
  // The text a "-version" run gives back; nullopt stands for a program that could not be run.
  std::optional<std::string> version_output = std::string("ffmpeg version 1.0\n");

  // The functions in the result hold a pointer to this object, so it has to outlive them and stay
  // where it is. They read the fields when called: a variable changed afterwards is seen by the
  // next search.
  discovery::DiscoveryEnv env() {
    const auto real = discovery::posix_discovery_env();
    discovery::DiscoveryEnv e;
    e.get_env = [this](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      // Unset and empty stay different here: nullopt for a missing variable, an empty text for one
      // that is set to nothing.
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    e.executable_dir = [this] { return exe_dir; };
    // The real environment is captured by value, because the local variable is gone once env() has
    // returned.
    e.is_executable_file = [this, real](const fs::path& path) {
      const auto text = path.string();
      // The added slash keeps out a neighbouring folder whose name merely begins with the name of
      // the root.
      const auto prefix = root.path().string() + "/";
      // Relative paths are let through on purpose. Were they refused here, the test of relative
      // PATH entries would pass even if the search did try them.
      return (text.starts_with(prefix) || !path.is_absolute()) && real.is_executable_file(path);
    };
    e.opt_libreoffice_folders = [this] { return opt_folders; };
    e.run_version = [this](const fs::path& program) {
      runs.push_back(program);
      return version_output;
    };
    return e;
  }
  fs::path operator/(const std::string& name) const { return root / name; }
};

TEST(LinuxSearchTest, FolderOrder) {
  FakeMachine m;
  // Of these entries only /p1 and /p2 remain. The empty ones, rel/dir and ./x depend on the
  // working folder and are left out. The program folder, the system folders, the ones under /opt
  // and finally the home folder follow.
  m.vars["PATH"] = "/p1::rel/dir:./x:/p2:";
  m.vars["HOME"] = "/h";
  m.exe_dir = "/x";
  m.opt_folders = {"/opt/libreoffice7.4/program", "/opt/libreoffice7.6/program"};
  const std::vector<fs::path> expected = {
      "/p1", "/p2", "/x", "/x/bin", "/x/resources/bin", "/usr/bin", "/usr/local/bin", "/usr/lib/libreoffice/program",
      "/opt/libreoffice7.4/program", "/opt/libreoffice7.6/program", "/h/.local/bin",
  };
  // None of the expected folders has to exist: this list is built from names alone, and testing
  // for files comes later.
  EXPECT_EQ(discovery::search_folders(m.env()), expected);
}

TEST(LinuxSearchTest, HomeFolderOnlyWhenAbsolute) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"", false}, {"relative/home", false}, {"/home/u", true}};
  for (const auto& [home, included] : cases) {
    FakeMachine m;
    if (home) m.vars["HOME"] = *home;
    const auto folders = discovery::search_folders(m.env());
    // The home folder is always last, so looking at the end of the list is enough to see whether
    // it was taken.
    EXPECT_EQ(folders.back() == fs::path("/home/u/.local/bin"), included) << home.value_or("(unset)");
    // Without PATH, program folder and /opt entries just three folders are left: /usr/bin,
    // /usr/local/bin and the LibreOffice one. An absolute HOME makes it four.
    EXPECT_EQ(folders.size(), included ? 4u : 3u) << home.value_or("(unset)");
  }
}

TEST(LinuxSearchTest, FirstExecutableWinsAndOthersArePassedOver) {
  struct Case {
    const char* what;
    std::function<void(FakeMachine&)> plant;  // fills folder a; folder b always holds the tool
    const char* winner;                        // "a" or "b"
  };
  const Case cases[] = {
      {"executable in a", [](FakeMachine& m) { make_executable(m / "a/tool"); }, "a"},
      {"folder named like the tool", [](FakeMachine& m) { fs::create_directories(m / "a/tool"); }, "b"},
      {"no execute bit",
       [](FakeMachine& m) {
         make_executable(m / "a/tool");
         // Every execute bit is removed, not only the owner's, because root passes an execute
         // check as soon as one of them is set.
         fs::permissions(m / "a/tool", fs::perms::owner_read | fs::perms::owner_write);
       },
       "b"},
      {"link to an executable",
       [](FakeMachine& m) {
         // The target lies in neither PATH folder, so it can be found through the link alone.
         make_executable(m / "elsewhere/real-tool");
         fs::create_directories(m / "a");
         fs::create_symlink(m / "elsewhere/real-tool", m / "a/tool");
       },
       "a"},
      {"dangling link",
       [](FakeMachine& m) {
         fs::create_directories(m / "a");
         // create_symlink does not need its target to exist, which makes it easy to plant a link
         // that leads nowhere.
         fs::create_symlink(m / "missing", m / "a/tool");
       },
       "b"},
      {"link to a folder",
       [](FakeMachine& m) {
         fs::create_directories(m / "elsewhere/dir");
         fs::create_directories(m / "a");
         fs::create_directory_symlink(m / "elsewhere/dir", m / "a/tool");
       },
       "b"},
      {"nothing in a", [](FakeMachine& m) { fs::create_directories(m / "a"); }, "b"},
  };
  for (const auto& c : cases) {
    // A machine of its own for each case, so that nothing planted in folder a is left over for the
    // next one.
    FakeMachine m;
    c.plant(m);
    make_executable(m / "b/tool");
    // Folder a is searched first. An answer from b therefore proves that the entry in a was looked
    // at and rejected, or was not there.
    m.vars["PATH"] = (m / "a").string() + ":" + (m / "b").string();
    const auto found = discovery::find_executable(m.env(), "tool");
    ASSERT_TRUE(found) << c.what;
    // The candidate itself is answered, not the target of a link.
    EXPECT_EQ(*found, m / (std::string(c.winner) + "/tool")) << c.what;
  }
}

TEST(LinuxSearchTest, RelativePathEntriesAndHomeAreNotSearched) {
  FakeMachine m;
  make_executable(m / "rel/tool");
  make_executable(m / "relhome/.local/bin/tool");
  // The working folder belongs to the whole process, so it is remembered here and put back before
  // the checks; otherwise later tests could be left standing in a folder that has been deleted.
  const auto previous = fs::current_path();
  // From here both "rel" and "relhome" lead to real executables, so a search that accepted
  // relative folders would find one.
  fs::current_path(m.root.path());
  m.vars["PATH"] = "rel::.";
  m.vars["HOME"] = "relhome";
  const auto relative = discovery::find_executable(m.env(), "tool");
  // The same home folder, now written as an absolute path. Finding the tool this time shows that
  // the first search missed it only because HOME was relative.
  m.vars["HOME"] = m.root.path().string() + "/relhome";
  const auto absolute = discovery::find_executable(m.env(), "tool");
  fs::current_path(previous);
  EXPECT_FALSE(relative);
  ASSERT_TRUE(absolute);
  EXPECT_EQ(*absolute, m / "relhome/.local/bin/tool");
}

TEST(LinuxSearchTest, InstallTreeButNeverTheFoldersAboveIt) {
  // The program folder and its two subfolders are tried one at a time, each holding the only copy
  // of the tool.
  for (const char* place : {"x", "x/bin", "x/resources/bin"}) {
    FakeMachine m;
    make_executable(m / (std::string(place) + "/tool"));
    m.exe_dir = m / "x";
    const auto found = discovery::find_executable(m.env(), "tool");
    ASSERT_TRUE(found) << place;
    EXPECT_EQ(*found, m / (std::string(place) + "/tool"));
  }
  // The tool sits in the parent of the program folder and in the parent's bin. The Windows rules
  // for FFmpeg do climb to parent folders; the Linux search must not.
  FakeMachine above;
  make_executable(above / "bin/tool");
  make_executable(above / "tool");
  above.exe_dir = above / "x";
  EXPECT_FALSE(discovery::find_executable(above.env(), "tool"));
}

TEST(LinuxSearchTest, NamesWithASeparatorFindNothing) {
  FakeMachine m;
  make_executable(m / "tool");
  // Joined to folder a, both "../tool" and "sub/tool" would reach a real executable, so only a
  // check of the name itself can refuse them. The empty name and the dots would name folders.
  make_executable(m / "a/sub/tool");
  m.vars["PATH"] = (m / "a").string();
  for (const char* name : {"../tool", "sub/tool", "", ".", ".."}) {
    EXPECT_FALSE(discovery::find_executable(m.env(), name)) << name;
  }
}

TEST(LinuxSearchTest, PosixFileTest) {
  qrv_test::TempDir dir;
  make_executable(dir / "exe");
  qrv_test::write_file(dir / "plain", "x");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "exe", dir / "link");
  const auto env = discovery::posix_discovery_env();
  EXPECT_TRUE(env.is_executable_file(dir / "exe"));
  // The test follows links, so a link to an executable passes like the executable itself.
  EXPECT_TRUE(env.is_executable_file(dir / "link"));
  EXPECT_FALSE(env.is_executable_file(dir / "plain"));
  // Folders carry execute bits as well, so the permission alone is not enough; the path must also
  // be a regular file.
  EXPECT_FALSE(env.is_executable_file(dir / "folder"));
  EXPECT_FALSE(env.is_executable_file(dir / "missing"));
  // A path that goes on below a regular file is an error for the system, and must come back as a
  // plain no.
  EXPECT_FALSE(env.is_executable_file(dir / "plain/below"));
  ASSERT_TRUE(env.executable_dir());
  EXPECT_TRUE(fs::is_directory(*env.executable_dir()));
}

// ---------------------------------------------------------------------------------------
// Probes over the fake folders.

TEST(ProbeTest, DetectFfmpegRunsOnlyAFoundFfmpeg) {
  {
    FakeMachine m;
    // The two tools lie in different folders, so each must be searched for by itself; ffprobe is
    // not assumed to sit beside ffmpeg.
    make_executable(m / "a/ffmpeg");
    make_executable(m / "b/ffprobe");
    m.vars["PATH"] = (m / "a").string() + ":" + (m / "b").string();
    const auto status = discovery::detect_ffmpeg(m.env());
    EXPECT_EQ(status, (discovery::FfmpegAdapterStatus{true, (m / "a/ffmpeg").string(), true,
                                                      (m / "b/ffprobe").string(), "ffmpeg version 1.0"}));
    // One run, and of ffmpeg: the presence of ffprobe is told without starting it.
    EXPECT_EQ(m.runs, std::vector<fs::path>{m / "a/ffmpeg"});
  }
  {
    // Only ffprobe: nothing is run and no version is told.
    FakeMachine m;
    make_executable(m / "b/ffprobe");
    m.vars["PATH"] = (m / "b").string();
    const auto status = discovery::detect_ffmpeg(m.env());
    EXPECT_EQ(status, (discovery::FfmpegAdapterStatus{false, std::nullopt, true, (m / "b/ffprobe").string(),
                                                      std::nullopt}));
    EXPECT_TRUE(m.runs.empty());
  }
  {
    // Found but not startable: still available, no version.
    FakeMachine m;
    make_executable(m / "a/ffmpeg");
    m.vars["PATH"] = (m / "a").string();
    // Stands for an FFmpeg that is present but gives no version. Being available depends on the
    // file alone.
    m.version_output = std::nullopt;
    const auto status = discovery::detect_ffmpeg(m.env());
    EXPECT_TRUE(status.ffmpeg_available);
    EXPECT_EQ(status.ffmpeg_path, (m / "a/ffmpeg").string());
    EXPECT_EQ(status.version, std::nullopt);
  }
}

TEST(ProbeTest, LocateOfficeTools) {
  FakeMachine m;
  // Nothing is planted yet, so the answer equals a default status. This holds even where the
  // machine has its own office tools, because the fake file test rejects absolute paths outside
  // its root.
  EXPECT_EQ(discovery::locate_office_tools(m.env()), discovery::OfficeAdapterStatus{});
  make_executable(m / "lo/program/soffice");
  make_executable(m / "home/.local/bin/pandoc");
  // An /opt entry is the folder that directly contains soffice, not the top of an installation.
  m.opt_folders = {m / "lo/program"};
  m.vars["HOME"] = (m / "home").string();
  EXPECT_EQ(discovery::locate_office_tools(m.env()),
            (discovery::OfficeAdapterStatus{true, (m / "lo/program/soffice").string(), true,
                                            (m / "home/.local/bin/pandoc").string()}));
}

TEST(ProbeTest, LocateExternalTool) {
  FakeMachine m;
  make_executable(m / "a/ffmpeg");
  make_executable(m / "a/libreoffice");
  make_executable(m / "a/tesseract");
  m.vars["PATH"] = (m / "a").string();
  // One environment serves all the calls below, while m.runs goes on growing through it, so the
  // counts add up over the test.
  const auto env = m.env();

  EXPECT_TRUE(discovery::locate_external_tool(env, "ffmpeg"));
  EXPECT_EQ(m.runs.size(), 1u) << "the ffmpeg probe runs FFmpeg once";
  // Case-sensitive names: FFMPEG takes no FFmpeg probe and is a different file here.
  EXPECT_FALSE(discovery::locate_external_tool(env, "FFMPEG"));
  EXPECT_EQ(m.runs.size(), 1u);
  EXPECT_FALSE(discovery::locate_external_tool(env, "ffprobe"));
  // Asking for ffprobe goes through the same FFmpeg probe, which runs ffmpeg a second time
  // although ffprobe itself is missing.
  EXPECT_EQ(m.runs.size(), 2u);
  // No soffice: the office probe says no, the general search finds the libreoffice launcher.
  EXPECT_TRUE(discovery::locate_external_tool(env, "libreoffice"));
  EXPECT_FALSE(discovery::locate_external_tool(env, "soffice"));
  EXPECT_FALSE(discovery::locate_external_tool(env, "pandoc"));
  // tesseract has no probe of its own here and is found by the general search.
  EXPECT_TRUE(discovery::locate_external_tool(env, "tesseract"));
}

TEST(ProbeTest, VersionLine) {
  // The whole output has to be valid UTF-8: a bad byte on the second line costs the version too.
  // Then the first line is taken and trimmed, wide Unicode spaces included. An output with nothing
  // in it gives no version, but an empty first line gives an empty one.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"ffmpeg version 6.0 Copyright\r\nbuilt with gcc\r\n", "ffmpeg version 6.0 Copyright"},
      {"one line without a break", "one line without a break"},
      {"", std::nullopt},
      {"\nsecond", ""},
      {"\r\n", ""},
      {"  \t padded \v\f\r\nx", "padded"},
      {"\xC2\xA0\xE3\x80\x80wide\xE2\x80\x83\xC2\x85\n", "wide"},
      {"caf\xC3\xA9\n", "caf\xC3\xA9"},
      {"bad \xFF byte\n", std::nullopt},
      {"fine\nbad \xFF later", std::nullopt},
  };
  for (const auto& [output, expected] : cases) EXPECT_EQ(discovery::version_line(output), expected) << output;
}

// ---------------------------------------------------------------------------------------
// The real "-version" run through the platform layer.

struct ScriptCase {
  const char* what;
  const char* body;
  // nullopt means that no version is told. The tool still counts as available in every case, since
  // its file is found.
  std::optional<std::string> version;
};

TEST(SystemDiscoveryTest, VersionRunOfFakeFfmpegScripts) {
  // Standard output alone gives the version, whatever the exit status. The large case writes 3000
  // lines to each pipe, far more than the 64 KiB a Linux pipe holds by default, so a runner that
  // emptied one pipe before turning to the other would block together with the script.
  const ScriptCase cases[] = {
      {"CRLF lines", "#!/bin/sh\nprintf 'ffmpeg version 9.9-test Copyright\\r\\nconfiguration: x\\r\\n'\n",
       "ffmpeg version 9.9-test Copyright"},
      {"error status still gives the line", "#!/bin/sh\necho 'ffmpeg version 1.2'\nexit 3\n", "ffmpeg version 1.2"},
      {"only standard error", "#!/bin/sh\necho 'ffmpeg version 1.2' >&2\n", std::nullopt},
      {"not UTF-8", "#!/bin/sh\nprintf 'ffmpeg \\377\\n'\n", std::nullopt},
      {"never ends", "#!/bin/sh\necho 'ffmpeg version hang'\nexec sleep 1000\n", std::nullopt},
      {"cannot start", "#!/nonexistent/interpreter\n", std::nullopt},
      {"large output on both pipes",
       "#!/bin/sh\necho 'ffmpeg version big'\ni=0\nwhile [ $i -lt 3000 ]; do\n"
       "  echo 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'\n"
       "  echo 'yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy' >&2\n"
       "  i=$((i+1))\ndone\n",
       "ffmpeg version big"},
  };
  for (const auto& c : cases) {
    qrv_test::TempDir dir;
    make_executable(dir / "ffmpeg", c.body);
    // A short limit keeps the hanging case quick; the others end well before it.
    auto env = corvane::platform::discovery::system_discovery_env(std::chrono::milliseconds(2000));
    // Comparing through string_view looks at the characters; == on two char pointers would compare
    // addresses.
    if (std::string_view(c.what) == "never ends") {
      env = corvane::platform::discovery::system_discovery_env(std::chrono::milliseconds(300));
    }
    // Only the variables and the program folder are replaced. The file test and the run stay real,
    // and with HOME hidden the planted script in PATH comes first in the search.
    env.get_env = [&dir](const std::string& name) -> std::optional<std::string> {
      if (name == "PATH") return dir.path().string();
      return std::nullopt;
    };
    env.executable_dir = [] { return std::optional<fs::path>(); };
    const auto status = discovery::detect_ffmpeg(env);
    EXPECT_TRUE(status.ffmpeg_available) << c.what;
    EXPECT_EQ(status.ffmpeg_path, (dir / "ffmpeg").string()) << c.what;
    EXPECT_EQ(status.version, c.version) << c.what;
  }
}

// How many lines `file` holds (one per run of a counting stand-in).
std::size_t lines_in(const fs::path& file) {
  // Each run of a script appends one line ending in a newline, so counting newlines counts the
  // runs.
  const std::string text = qrv_test::read_file(file);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(SystemDiscoveryTest, VersionIsRunOncePerExecutableUntilTheFileChanges) {
  qrv_test::TempDir dir;
  const fs::path ffmpeg = dir / "ffmpeg";
  const fs::path runs = dir / "runs";
  // The script leaves its trace in the file before it prints the version, so a run can be counted
  // from outside the process.
  const std::string body = "#!/bin/sh\necho run >> '" + runs.string() + "'\necho 'ffmpeg version counted'\n";
  make_executable(ffmpeg, body);
  auto env = corvane::platform::discovery::system_discovery_env();
  env.get_env = [&dir](const std::string& name) -> std::optional<std::string> {
    if (name == "PATH") return dir.path().string();
    return std::nullopt;
  };
  env.executable_dir = [] { return std::optional<fs::path>(); };
  // Goes through the whole detection each time, search included, so the counts below show what is
  // remembered between complete calls.
  const auto version = [&] { return discovery::detect_ffmpeg(env).version.value_or("(none)"); };

  EXPECT_EQ(version(), "ffmpeg version counted");
  EXPECT_EQ(version(), "ffmpeg version counted");
  EXPECT_EQ(lines_in(runs), 1U) << "an unchanged FFmpeg was run again";

  // A new modification time, size unchanged.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  // UTIME_OMIT leaves the access time alone, and the second entry sets the modification time to
  // 1'000'000'000 seconds after the epoch. A fixed moment far in the past cannot be mistaken for
  // the time of writing, however coarse the file system's clock is.
  ASSERT_EQ(::utimensat(AT_FDCWD, ffmpeg.c_str(), times, 0), 0);
  EXPECT_EQ(version(), "ffmpeg version counted");
  EXPECT_EQ(lines_in(runs), 2U) << "a touched FFmpeg was not run again";
  // Another size, the modification time put back.
  make_executable(ffmpeg, body + "exit 0\n");
  // Rewriting the script gave it a new time. Setting the old one again leaves the size, seven
  // bytes more than before, as the difference that must be noticed.
  ASSERT_EQ(::utimensat(AT_FDCWD, ffmpeg.c_str(), times, 0), 0);
  EXPECT_EQ(version(), "ffmpeg version counted");
  EXPECT_EQ(lines_in(runs), 3U) << "a grown FFmpeg was not run again";
  // Replaced by another file with the same bytes and times, as a package upgrade does.
  make_executable(dir / "ffmpeg.new", body + "exit 0\n");
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "ffmpeg.new").c_str(), times, 0), 0);
  // The time is set before the rename, which keeps it. Path, size and modification time now equal
  // those of the last run, so something else, such as the inode, has to give the change away.
  fs::rename(dir / "ffmpeg.new", ffmpeg);
  EXPECT_EQ(version(), "ffmpeg version counted");
  EXPECT_EQ(lines_in(runs), 4U) << "a replaced FFmpeg was not run again";
  EXPECT_EQ(version(), "ffmpeg version counted");
  // The result for the replaced file is remembered in its turn: one more call, still four runs.
  EXPECT_EQ(lines_in(runs), 4U);

  // The search itself is not remembered: a removed FFmpeg is gone from the next answer (the
  // system's own folders are searched too, so another one may be found there).
  fs::remove(ffmpeg);
  EXPECT_NE(discovery::detect_ffmpeg(env).ffmpeg_path, ffmpeg.string());
}

TEST(SystemDiscoveryTest, AHangingFfmpegIsWaitedForOnce) {
  qrv_test::TempDir dir;
  const fs::path runs = dir / "runs";
  // The run is recorded before the sleep, so a run that is cut off counts as well. With exec the
  // sleep takes the place of the shell, and ending the started process ends the sleeper too.
  make_executable(dir / "ffmpeg", "#!/bin/sh\necho run >> '" + runs.string() + "'\nexec sleep 600\n");
  auto env = corvane::platform::discovery::system_discovery_env(std::chrono::milliseconds(300));
  env.get_env = [&dir](const std::string& name) -> std::optional<std::string> {
    if (name == "PATH") return dir.path().string();
    return std::nullopt;
  };
  env.executable_dir = [] { return std::optional<fs::path>(); };
  // Three calls and one run: the missing version after a timeout is remembered like a real one.
  // Otherwise every call would wait the full 300 milliseconds again.
  for (int call = 0; call < 3; ++call) {
    const auto status = discovery::detect_ffmpeg(env);
    EXPECT_TRUE(status.ffmpeg_available);
    EXPECT_EQ(status.version, std::nullopt);
  }
  EXPECT_EQ(lines_in(runs), 1U);
}

TEST(SystemDiscoveryTest, RealFfmpegInUsrBin) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "/usr/bin/ffmpeg is not installed (scripts/setup installs it)";
  auto env = corvane::platform::discovery::system_discovery_env();
  // With every variable unset neither PATH nor HOME can supply a folder, so the answer must come
  // from the fixed list, where /usr/bin stands before /usr/local/bin.
  env.get_env = [](const std::string&) { return std::optional<std::string>(); };
  env.executable_dir = [] { return std::optional<fs::path>(); };
  const auto status = discovery::detect_ffmpeg(env);
  EXPECT_TRUE(status.ffmpeg_available);
  EXPECT_EQ(status.ffmpeg_path, "/usr/bin/ffmpeg");
  // The checks below dereference the version, so the test has to stop here when there is none.
  ASSERT_TRUE(status.version);
  EXPECT_TRUE(status.version->starts_with("ffmpeg version ")) << *status.version;
  // A real FFmpeg prints many lines; neither a line feed nor a carriage return may be left in the
  // version.
  EXPECT_EQ(status.version->find_first_of("\r\n"), std::string::npos);
  EXPECT_TRUE(discovery::locate_external_tool(env, "ffmpeg"));
}

}  // namespace
