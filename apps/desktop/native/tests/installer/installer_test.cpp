// The installer: path joining, the bundle search, the project-directory lookup and
// the macOS administrator shell's texts, against a stand-in osascript.
#include "installer/installer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "framework/paths.hpp"
#include "os/process.hpp"
#include "support/scratch.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::Scratch;
using testing::StandInOsascript;

// The fixed text around the shell-quoted bundle: remove any earlier bundle, copy the new one into
// the HAL plug-in folder, give it to root:wheel with mode 755, then force-stop coreaudiod.
const std::string kScriptHead = R"(do shell script "rm -rf /Library/Audio/Plug-Ins/HAL/PlimoMic.driver && cp -R )";
const std::string kScriptTail =
    R"( /Library/Audio/Plug-Ins/HAL/ && chown -R root:wheel /Library/Audio/Plug-Ins/HAL/PlimoMic.driver)"
    R"( && chmod -R 755 /Library/Audio/Plug-Ins/HAL/PlimoMic.driver && killall -9 coreaudiod")"
    R"( with administrator privileges)";

// join adds a slash only when the left part does not already end in one, and an empty left part
// gives the piece alone. Dots and doubled slashes are kept exactly as given.
TEST(InstallerPaths, JoinAddsOneSeparatorAndNormalisesNothing) {
  struct Case {
    std::string left, piece, joined;
  } cases[] = {
      {"", "target", "target"},
      {"/", "target", "/target"},
      {"/p", "target", "/p/target"},
      {"/p/", "target", "/p/target"},
      {"/p//", "target", "/p//target"},
      {"/p/./q", "../../../scripts", "/p/./q/../../../scripts"},
      {"bin", "../Resources/driver/PlimoMic.driver", "bin/../Resources/driver/PlimoMic.driver"},
  };
  for (const auto& c : cases) EXPECT_EQ(installer::join(c.left, c.piece), c.joined) << c.left << " + " << c.piece;
  // display replaces each byte sequence that is not valid UTF-8 with one replacement sequence and
  // passes valid UTF-8 through unchanged.
  EXPECT_EQ(installer::display("/a\xff\xfe/b\xe2\x82"), "/a\xEF\xBF\xBD\xEF\xBF\xBD/b\xEF\xBF\xBD");
  EXPECT_EQ(installer::display("/caf\xc3\xa9"), "/caf\xc3\xa9");
}

// Two layers of quoting. The bundle is single-quoted for the shell, with each ' written as '\''.
// The whole command is then escaped for an AppleScript string, which doubles backslashes and puts
// a backslash before each double quote. Traced on the third case: a"b becomes a\"b, c\d becomes
// c\\d, and d'e becomes d'\\''e. $( ) and backticks pass through untouched because the shell sees
// them inside single quotes.
TEST(InstallerScript, ExactTextsQuoteTheBundleForTheShellThenEscapeForAppleScript) {
  struct Case {
    std::string bundle, quoted;  // `quoted`: as it stands in the AppleScript string
  } cases[] = {
      {"/opt/plimo/driver/PlimoMic.driver", "'/opt/plimo/driver/PlimoMic.driver'"},
      {"/home/me/My Projects/target/driver/PlimoMic.driver", "'/home/me/My Projects/target/driver/PlimoMic.driver'"},
      {R"(/x/a"b$(id)`id`c\d'e/PlimoMic.driver)", R"('/x/a\"b$(id)`id`c\\d'\\''e/PlimoMic.driver')"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installer::administrator_script(installer::install_command(c.bundle)),
              kScriptHead + c.quoted + kScriptTail);
  }
  // The uninstall command has no bundle and so no quoting; only the removal and the coreaudiod
  // stop remain.
  EXPECT_EQ(installer::administrator_script(installer::kUninstallCommand),
            R"(do shell script "rm -rf /Library/Audio/Plug-Ins/HAL/PlimoMic.driver && killall -9 coreaudiod")"
            R"( with administrator privileges)");
  // Backslashes are doubled first, so the ones added before quotes stay single.
  EXPECT_EQ(installer::administrator_script(R"(a\"b)"), R"(do shell script "a\\\"b" with administrator privileges)");
}

// What the administrator's shell would receive: the AppleScript string undone.
std::string shell_text_of(const std::string& script) {
  // These are the exact head and tail that administrator_script wraps around the command.
  const std::string head = "do shell script \"", tail = "\" with administrator privileges";
  EXPECT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script;
  // Everything between the head and the tail is the escaped command.
  const std::string escaped = script.substr(head.size(), script.size() - head.size() - tail.size());
  std::string text;
  // Each backslash is dropped and the character after it is kept literally, which reverses the
  // AppleScript escaping. For example, a\\\"b reads back as a\"b.
  for (std::size_t i = 0; i < escaped.size(); ++i) text += escaped[i] == '\\' ? escaped[++i] : escaped[i];
  return text;
}

// The search resumes after the inserted text, so a replacement that itself contains the searched
// text is not matched again and the loop ends.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST(InstallerScript, ShellCopiesUnusualBundlePathsAsThemselvesAndRunsNothingElse) {
  for (const std::string folder : {"plain", "with  blanks", R"(q"$(touch pwned1)`touch pwned2`\n'x)"}) {
    SCOPED_TRACE(folder);
    Scratch root;
    const fs::path resources = root.path() / folder;
    testing::write_file(resources / "driver/PlimoMic.driver/Contents/Info.plist", "bundle of " + folder);
    // A stale file from an earlier installation sits at the target, so the effect of the rm -rf
    // step can be seen.
    testing::write_file(root.path() / "Library/Audio/Plug-Ins/HAL/PlimoMic.driver/stale", "earlier installation");
    StandInOsascript osascript;

    // Only the resource folder is given, so the bundle found is its driver/ candidate.
    ASSERT_TRUE(installer::administrator_install({resources.string(), std::nullopt, std::nullopt}));
    // osascript must be called exactly once, with -e and the script as its two arguments.
    ASSERT_EQ(osascript.calls(), 1);
    ASSERT_EQ(osascript.argc(), 2);
    EXPECT_EQ(osascript.arg(1), "-e");

    // Run it as the administrator's shell would, with /Library inside the scratch
    // root and chown/killall recording instead of acting.
    const std::string text = replace_all(shell_text_of(osascript.arg(2)), " /Library/", " " + root / "Library/");
    testing::write_file(root.path() / "bin/chown", "#!/bin/sh\necho \"chown $*\" >>\"$LOG\"\n");
    testing::write_file(root.path() / "bin/killall", "#!/bin/sh\necho \"killall $*\" >>\"$LOG\"\n");
    fs::permissions(root.path() / "bin/chown", fs::perms::owner_all);
    fs::permissions(root.path() / "bin/killall", fs::perms::owner_all);
    ScopedEnv path("PATH", root / "bin" + ":/usr/bin:/bin");
    ScopedEnv log("LOG", root / "log");
    // The shell first changes into the root, so any file the third folder name tried to create
    // would land where the checks below look for it.
    auto shell = os::run_to_end("sh", {"-c", "cd " + installer::shell_quote(root.path().string()) + " && " + text});
    ASSERT_TRUE(shell);
    EXPECT_TRUE(shell->succeeded()) << shell->standard_error;

    const fs::path installed = root.path() / "Library/Audio/Plug-Ins/HAL/PlimoMic.driver";
    EXPECT_EQ(testing::read_file(installed / "Contents/Info.plist"), "bundle of " + folder);
    EXPECT_FALSE(fs::exists(installed / "stale"));
    EXPECT_FALSE(fs::exists(root.path() / "pwned1"));
    EXPECT_FALSE(fs::exists(root.path() / "pwned2"));
    // The log shows that chown and killall each ran once, in the script's order and with its
    // arguments.
    EXPECT_EQ(testing::read_file(root.path() / "log"),
              "chown -R root:wheel " + installed.string() + "\nkillall -9 coreaudiod\n");
  }
}

// A failure puts a fixed prefix for the operation before the standard error, which is trimmed at
// both ends and has invalid bytes replaced as display does. With exit code 0, the standard error
// is ignored. An empty standard error still keeps the ": " after the prefix.
TEST(InstallerShell, FailuresCarryThePrefixAndTheTrimmedStandardError) {
  Scratch root;
  // A regular file at the bundle path satisfies the search, so the install goes on to osascript.
  testing::write_file(root / "driver/PlimoMic.driver", "a plain file counts");
  const installer::BundleSearch search{root.path().string(), std::nullopt, std::nullopt};
  struct Case {
    bool install;
    int exit_code;
    std::string standard_error;
    std::optional<std::string> error;  // none: success
  } cases[] = {
      {true, 1, "execution error: User canceled. (-128)\n",
       "System authorization failed: execution error: User canceled. (-128)"},
      {false, 1, "execution error: User canceled. (-128)\n",
       "Driver uninstallation failed: execution error: User canceled. (-128)"},
      {true, 1,
       " \t\xc2\xa0"
       "cp: bad \xff byte\xe2\x80\x83\n\n",
       "System authorization failed: cp: bad \xEF\xBF\xBD byte"},
      {false, 127, "", "Driver uninstallation failed: "},
      {true, 0, "warnings on success are dropped\n", std::nullopt},
      {false, 0, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard_error);
    StandInOsascript osascript;
    osascript.answer(c.exit_code, c.standard_error);
    const Status result = c.install ? installer::administrator_install(search) : installer::administrator_uninstall();
    EXPECT_EQ(osascript.calls(), 1);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error().display();
    }
  }
}

// Without a bundle, both entry points return kBundleNotFound before any prompt. The process's own
// search through install_driver_natively does the same, and osascript is never called across all
// three.
TEST(InstallerShell, NoBundleGivesTheNotFoundTextAndNoPrompt) {
  Scratch empty;
  StandInOsascript osascript;
  for (const auto install : {installer::administrator_install, installer::install_bundle}) {
    // All three folders lie inside the empty scratch folder and do not exist.
    const auto missing = install({empty / "res", empty / "project", empty / "bin"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), installer::kBundleNotFound);
  }

  // The real search of this test process: no resource folder, the project
  // directory of the variable, and the build folder, which holds no bundle.
  ScopedEnv project(installer::kProjectDirVariable, empty.path().string());
  const auto natively = installer::install_driver_natively(nullptr);
  ASSERT_FALSE(natively);
  EXPECT_EQ(natively.error().display(), installer::kBundleNotFound);
  EXPECT_EQ(osascript.calls(), 0);
}

// With PATH pointing to a missing folder, osascript cannot be started, and both operations return
// the system's ENOENT text without an operation prefix.
TEST(InstallerShell, WithoutOsascriptBothAnswerTheSystemsError) {
  Scratch root;
  // The bundle sits directly in the resource folder, so the install gets past the search and
  // reaches the launch.
  fs::create_directories(root.path() / "PlimoMic.driver");
  ScopedEnv path("PATH", root / "nowhere");
  const auto install = installer::administrator_install({root.path().string(), std::nullopt, std::nullopt});
  const auto uninstall = installer::administrator_uninstall();
  ASSERT_FALSE(install);
  ASSERT_FALSE(uninstall);
  EXPECT_EQ(install.error().display(), os_error_text(ENOENT));
  EXPECT_EQ(uninstall.error().display(), os_error_text(ENOENT));
}

// Candidate order: the resource folder's driver/, then its top level, then the project's
// target/driver, then driver/ beside the executable, then ../Resources/driver from it. An empty
// project directory gives a relative candidate, and an absent folder contributes nothing.
TEST(InstallerSearch, CandidatesInOrder) {
  EXPECT_EQ(
      installer::bundle_candidates({"/r", "", "/e/bin"}),
      (std::vector<std::string>{"/r/driver/PlimoMic.driver", "/r/PlimoMic.driver", "target/driver/PlimoMic.driver",
                                "/e/bin/driver/PlimoMic.driver", "/e/bin/../Resources/driver/PlimoMic.driver"}));
  EXPECT_EQ(installer::bundle_candidates({std::nullopt, "/p/", std::nullopt}),
            (std::vector<std::string>{"/p/target/driver/PlimoMic.driver"}));
}

// find_bundle returns the first existing candidate, following links, as the joined string without
// normalising it.
TEST(InstallerSearch, FirstExistingCandidateWins) {
  enum Kind { Folder, File, DanglingLink };
  struct Entry {
    std::string path;
    Kind kind;
  };
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    bool with_resources;
    std::optional<std::string> found;
  } cases[] = {
      {"nothing anywhere", {}, true, std::nullopt},
      {"resource folder beats project directory",
       {{"proj/target/driver/PlimoMic.driver", Folder}, {"res/driver/PlimoMic.driver", Folder}},
       true,
       "res/driver/PlimoMic.driver"},
      {"bundle right in the resource folder",
       {{"proj/target/driver/PlimoMic.driver", Folder}, {"res/PlimoMic.driver", Folder}},
       true,
       "res/PlimoMic.driver"},
      {"no resource folder: its bundles are skipped",
       {{"res/driver/PlimoMic.driver", Folder}, {"proj/target/driver/PlimoMic.driver", Folder}},
       false,
       "proj/target/driver/PlimoMic.driver"},
      {"a plain file counts",
       {{"proj/target/driver/PlimoMic.driver", File}},
       true,
       "proj/target/driver/PlimoMic.driver"},
      {"a dangling link does not",
       {{"res/driver/PlimoMic.driver", DanglingLink}, {"exe/bin/driver/PlimoMic.driver", Folder}},
       true,
       "exe/bin/driver/PlimoMic.driver"},
      {"beside the executable, not normalised",
       {{"exe/Resources/driver/PlimoMic.driver", Folder}},
       true,
       "exe/bin/../Resources/driver/PlimoMic.driver"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch tree;
    // exe/bin always exists, so the path exe/bin/../Resources can be resolved through it.
    fs::create_directories(tree.path() / "exe/bin");
    for (const auto& entry : c.entries) {
      const fs::path at = tree.path() / entry.path;
      fs::create_directories(at.parent_path());
      if (entry.kind == Folder) fs::create_directories(at);
      if (entry.kind == File) testing::write_file(at, "x");
      // The link points at a path that is never created, so it dangles.
      if (entry.kind == DanglingLink) fs::create_symlink(tree.path() / "missing", at);
    }
    const installer::BundleSearch search{c.with_resources ? std::optional(tree / "res") : std::nullopt, tree / "proj",
                                         tree / "exe/bin"};
    const auto found = installer::find_bundle(search);
    EXPECT_EQ(found, c.found ? std::optional(tree / *c.found) : std::nullopt);
  }
}

// The variable is returned as given, even when empty. The working directory is used only when the
// variable is unset or is not valid UTF-8.
TEST(InstallerSearch, ProjectDirectoryLookup) {
  Scratch tree;
  const std::string working = fs::current_path().string();
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {std::nullopt, working},
      {"", ""},
      {"/some/where", "/some/where"},
      {"/not\xffunicode", working},
  };
  for (const auto& c : cases) {
    ScopedEnv project(installer::kProjectDirVariable, c.value);
    EXPECT_EQ(installer::project_directory(), c.expected);
  }

  // The empty value: the bundle relative to the working directory.
  testing::write_file(tree / "target/driver/PlimoMic.driver/README", "x");
  // The working directory changes to the scratch tree so that the relative candidate resolves
  // there.
  ASSERT_EQ(::chdir(tree.path().c_str()), 0);
  ScopedEnv empty(installer::kProjectDirVariable, "");
  // An empty project directory yields a relative candidate, which is found against the working
  // directory and returned relative.
  EXPECT_EQ(installer::find_bundle({std::nullopt, installer::project_directory().value(), std::nullopt}),
            "target/driver/PlimoMic.driver");
  ASSERT_EQ(::chdir(working.c_str()), 0);
}

TEST(InstallerSearch, DeletedWorkingDirectorySkipsTheProjectCandidate) {
  Scratch tree;
  testing::write_file(tree / "project/target/driver/PlimoMic.driver/README", "x");
  const std::string working = fs::current_path().string();
  fs::create_directories(tree.path() / "gone");
  ASSERT_EQ(::chdir((tree / "gone").c_str()), 0);
  fs::remove(tree.path() / "gone");
  ScopedEnv project(installer::kProjectDirVariable, tree / "project");

  // Both are read before the working directory is restored, while it is still deleted.
  const auto lookup = installer::project_directory();
  const auto search = installer::current_bundle_search();
  ASSERT_EQ(::chdir(working.c_str()), 0);

  ASSERT_FALSE(lookup);
  EXPECT_EQ(lookup.error().display(), os_error_text(ENOENT));
  // current_bundle_search drops only the project candidate on that error and keeps the executable
  // folder.
  EXPECT_FALSE(search.project_dir.has_value());
  EXPECT_TRUE(search.executable_dir.has_value());
}

TEST(InstallerSearch, ResourceFolderIsTheInstalledDataFolderOrAnError) {
  // A test runs from the build folder, where no share/plimo-desktop sits beside it.
  const auto resources = framework::PathResolver::resource_dir();
  ASSERT_FALSE(resources);
  EXPECT_TRUE(resources.error().display().starts_with("resource folder ")) << resources.error().display();
  EXPECT_TRUE(resources.error().display().find("/share/plimo-desktop not found") != std::string::npos);
  // current_bundle_search turns that error into an absent resource folder rather than failing.
  EXPECT_FALSE(installer::current_bundle_search().resource_dir.has_value());
}

}  // namespace
}  // namespace plimo
