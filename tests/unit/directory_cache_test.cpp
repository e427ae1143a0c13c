#include "io/directory_cache.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "io/dos_names.h"

namespace keldran {
namespace {

std::optional<std::string> found(const DirectoryListing& listing, std::string_view written) {
  const std::optional<size_t> index = listing.find(written);
  if (!index) return std::nullopt;
  return listing.name(*index);
}

// Names that differ only in case: the exact spelling wins, else the first in byte order, and the
// listing keeps that true as names come and go.
TEST(DirectoryListing, FindsTheSameNameAsItChanges) {
  DirectoryListing listing({"user.bbs", "Notes", "USER.bbs"}, std::vector<EntryKind>(3));
  EXPECT_EQ(found(listing, "User.Bbs"), "USER.bbs");
  EXPECT_EQ(found(listing, "user.bbs"), "user.bbs");
  EXPECT_EQ(found(listing, "USER"), std::nullopt);

  listing.add("USER.BBS", EntryKind::regular);
  listing.add("a.txt", EntryKind::regular);
  listing.add("Z.TXT", EntryKind::regular);
  EXPECT_EQ(found(listing, "User.Bbs"), "USER.BBS");
  EXPECT_EQ(found(listing, "NOTES"), "Notes");
  EXPECT_EQ(found(listing, "A.TXT"), "a.txt");
  EXPECT_EQ(found(listing, "z.txt"), "Z.TXT");

  listing.remove("USER.BBS");
  EXPECT_EQ(found(listing, "User.Bbs"), "USER.bbs");
  listing.remove("USER.bbs");
  listing.remove("missing");
  EXPECT_EQ(found(listing, "User.Bbs"), "user.bbs");
  EXPECT_EQ(listing.names(), (std::vector<std::string>{"Notes", "Z.TXT", "a.txt", "user.bbs"}));
  EXPECT_EQ(listing.kind(*listing.find("a.txt")), EntryKind::regular);
}

// What the names' letter case says of a new name follows the names as they come and go.
TEST(DirectoryListing, TheCaseOfItsNamesFollowsTheNames) {
  DirectoryListing listing({"user.bbs", "123"});
  EXPECT_EQ(newEntryName("User.$$$", listing), "user.$$$");
  listing.add("CALLERS.BBS", EntryKind::regular);
  EXPECT_EQ(newEntryName("User.$$$", listing), "User.$$$");
  listing.remove("user.bbs");
  EXPECT_EQ(newEntryName("User.$$$", listing), "USER.$$$");
  listing.remove("missing");
  listing.remove("CALLERS.BBS");
  EXPECT_EQ(newEntryName("User.$$$", listing), "User.$$$");
}

TEST(MatchingName, ExactSpellingWinsElseFirstInByteOrder) {
  const DirectoryListing names({"user.bbs", "User.Bbs", "USER.bbs", "USERS.BBS", "\xC4SER.BBS"});
  EXPECT_EQ(found(names, "User.Bbs"), "User.Bbs");
  EXPECT_EQ(found(names, "USER.BBS"), "USER.bbs");
  EXPECT_EQ(found(names, "uSeR.bBs"), "USER.bbs");
  // Only ASCII letters fold: a byte above 127 must match exactly.
  EXPECT_EQ(found(names, "\xE4SER.BBS"), std::nullopt);
  EXPECT_EQ(found(names, "USER"), std::nullopt);
}

}  // namespace
}  // namespace keldran
