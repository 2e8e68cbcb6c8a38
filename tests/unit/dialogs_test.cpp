// The toolkit-free rules of the file dialogs: patterns as shown, the "All Files" filter, the
// globs given to a case-sensitive toolkit (checked with fnmatch, which reads globs as GTK
// does) and the default extension.
#include <fnmatch.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs/dialogs.h"

namespace {

namespace dialogs = corvane::platform::dialogs;
using dialogs::DialogSettings;
using dialogs::FileFilter;

DialogSettings with_filters(std::vector<FileFilter> filters) {
  DialogSettings settings;
  settings.filters = std::move(filters);
  return settings;
}

TEST(DialogFilters, PatternsJoinEachExtensionAsShown) {
  // Extensions keep the order given. A leading dot is not removed here, so ".json" shows as
  // "*..json", while the default extension further down does drop it.
  struct Case {
    std::vector<std::string> extensions;
    const char* pattern;
  };
  const Case cases[] = {
      {{"json", "xml"}, "*.json;*.xml"},
      {{"xml", "json"}, "*.xml;*.json"},
      {{"*"}, "*.*"},
      {{".json"}, "*..json"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dialogs::display_pattern({"label", c.extensions}), c.pattern);
}

TEST(DialogFilters, NoFilterMeansOneAllFilesFilter) {
  // Default settings have no filters, and the list must still offer one entry that shows every
  // file.
  const auto listed = dialogs::listed_filters(DialogSettings{});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].label, "All Files");
  EXPECT_EQ(dialogs::display_pattern(listed[0]), "*.*");

  const auto given = dialogs::listed_filters(with_filters({{"PDF", {"pdf"}}, {"Text", {"txt"}}}));
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[0].label, "PDF");
  EXPECT_EQ(given[1].label, "Text");
}

// Answers as a dialog would: a name is listed when at least one glob matches, and never when there
// are no globs. Flags of 0 leave fnmatch case-sensitive, so the globs themselves have to accept
// both cases of each letter.
bool glob_matches(const FileFilter& filter, const std::string& name) {
  for (const auto& glob : dialogs::case_insensitive_globs(filter)) {
    if (fnmatch(glob.c_str(), name.c_str(), 0) == 0) return true;
  }
  return false;
}

TEST(DialogFilters, GlobsMatchExtensionsWhateverTheirCase) {
  // The dot belongs to the match: a file called just "pdf" is not listed, and "scan.pdfx" shows
  // that the ending must fit to the last character.
  struct Case {
    std::vector<std::string> extensions;
    const char* name;
    bool listed;
  };
  const Case cases[] = {
      {{"pdf"}, "scan.pdf", true},
      {{"pdf"}, "SCAN.PDF", true},
      {{"PDF"}, "scan.Pdf", true},
      {{"pdf"}, "scan.pdfx", false},
      {{"pdf"}, "pdf", false},
      {{"json", "xml"}, "feed.XML", true},
      {{"json", "xml"}, "notes.txt", false},
      {{"tar.gz"}, "backup.TAR.GZ", true},
      {{"m2ts"}, "clip.M2TS", true},
      {{"7z"}, "a.7Z", true},
      // Every file, those without a dot too (raw images, mail files).
      {{"*"}, "disk", true},
      {{"*.*"}, "disk", true},
      {{"*"}, "photo.JPG", true},
      // Glob characters in an extension are taken literally.
      {{"a[b"}, "x.a[b", true},
      {{"a[b"}, "x.ab", false},
      {{"?"}, "x.q", false},
      {{"?"}, "x.?", true},
      // No extensions: nothing is listed.
      {{}, "anything.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_matches({"label", c.extensions}, c.name), c.listed)
        << c.name << " against " << dialogs::display_pattern({"label", c.extensions});
  }
}

TEST(DialogFilters, TheFirstFiltersFirstExtensionIsTheDefault) {
  // Only the first extension of the first filter counts. An empty filter or "*" in first place
  // gives no default, even when a later filter has one. A leading dot is dropped, and "." alone
  // leaves nothing.
  struct Case {
    std::vector<FileFilter> filters;
    std::optional<std::string> extension;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"Data", {"json", "xml"}}}, "json"},
      {{{"Data", {"xml", "json"}}}, "xml"},
      {{{"Nothing", {}}, {"Data", {"json"}}}, std::nullopt},
      {{{"All Files", {"*"}}, {"Data", {"json"}}}, std::nullopt},
      {{{"Data", {".json"}}}, "json"},
      {{{"Dots", {"."}}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dialogs::default_extension(with_filters(c.filters)), c.extension);
}

TEST(DialogFilters, TheDefaultExtensionIsAddedOnlyToNamesWithoutOne) {
  // An existing extension is kept even when it differs: archive.tar with "gz" stays archive.tar. A
  // name like .profile counts as having none and becomes .profile.json. A dot in a folder name, as
  // in v1.2/report, does not count either.
  struct Case {
    const char* chosen;
    std::optional<std::string> extension;
    const char* answered;
  };
  const Case cases[] = {
      {"/home/me/report", "json", "/home/me/report.json"},
      {"/home/me/report.json", "json", "/home/me/report.json"},
      {"/home/me/report.txt", "json", "/home/me/report.txt"},
      {"/home/me/archive.tar", "gz", "/home/me/archive.tar"},
      {"/home/me/.profile", "json", "/home/me/.profile.json"},
      {"/home/me/report", std::nullopt, "/home/me/report"},
      {"/home/me/v1.2/report", "json", "/home/me/v1.2/report.json"},
  };
  for (const auto& c : cases) {
    // native() compares the exact characters; comparing two paths would go part by part and let
    // doubled separators pass.
    EXPECT_EQ(dialogs::with_default_extension(c.chosen, c.extension).native(), c.answered) << c.chosen;
  }
}

}  // namespace
