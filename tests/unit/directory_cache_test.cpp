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

// Many deletions from a kept listing, names made again, and the case a new name takes: every
// look-up after a change sees the listing as the directory now is.
TEST(DirectoryListing, SeesEachDeletionAndNameMadeAgain) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("f" + std::to_string(1000 + i) + ".dat");
  names.push_back("NOTES");
  DirectoryListing listing(names);
  for (int i = 0; i < 300; i += 2) listing.remove("f" + std::to_string(1000 + i) + ".dat");
  for (int i = 0; i < 300; ++i) {
    const std::string name = "F" + std::to_string(1000 + i) + ".DAT";
    EXPECT_EQ(found(listing, name).has_value(), i % 2 == 1) << name;
  }
  EXPECT_EQ(listing.names().size(), 151u);
  EXPECT_EQ(newEntryName("New.Dat", listing), "New.Dat");  // lower and upper names: mixed

  // The deleted name comes back in its old place; a case twin no longer hides behind it.
  listing.add("F1000.DAT", EntryKind::regular);
  listing.add("f1000.dat", EntryKind::regular);
  EXPECT_EQ(found(listing, "F1000.dat"), "F1000.DAT");
  listing.remove("F1000.DAT");
  EXPECT_EQ(found(listing, "F1000.dat"), "f1000.dat");
  EXPECT_EQ(listing.kind(*listing.find("f1000.dat")), EntryKind::regular);

  for (int i = 1; i < 300; i += 2) listing.remove("f" + std::to_string(1000 + i) + ".dat");
  listing.remove("f1000.dat");
  listing.remove("f1000.dat");  // twice: no count goes wrong
  EXPECT_EQ(listing.names(), std::vector<std::string>{"NOTES"});
  EXPECT_EQ(newEntryName("New.Dat", listing), "NEW.DAT");  // only upper-case names are left
  listing.remove("NOTES");
  EXPECT_EQ(newEntryName("New.Dat", listing), "New.Dat");
  EXPECT_EQ(found(listing, "notes"), std::nullopt);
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

// Names made anywhere among the others keep both orders: the listing in byte order, and among
// names that fold alike the first in byte order found.
TEST(DirectoryListing, NamesMadeAmongTheOthersKeepBothOrders) {
  DirectoryListing listing({"m.dat", "Z.DAT"}, std::vector<EntryKind>(2));
  for (const char* name : {"b.dat", "zz.dat", "B.DAT", "a.dat"}) {
    listing.add(name, EntryKind::regular);
  }
  EXPECT_EQ(listing.names(),
            (std::vector<std::string>{"B.DAT", "Z.DAT", "a.dat", "b.dat", "m.dat", "zz.dat"}));
  EXPECT_EQ(found(listing, "b.Dat"), "B.DAT");
  listing.remove("B.DAT");
  EXPECT_EQ(found(listing, "b.Dat"), "b.dat");
  std::vector<std::string> inOrder;
  for (uint32_t index : listing.inByteOrder()) {
    if (listing.present(index)) inOrder.push_back(listing.name(index));
  }
  EXPECT_EQ(inOrder, listing.names());
}

// The read of a directory kept across steps outlasts forget(); the others do not.
TEST(DirectoryCache, KeepsTheReadsOfTheRunsOwnDirectoriesAcrossSteps) {
  DirectoryCache cache;
  cache.keep("/bbs", DirectoryRead{true, true, DirectoryListing({"USER.BBS"})});
  cache.keep("/bbs/UNDO", DirectoryRead{true, true, DirectoryListing({"A"})});
  cache.keepAcrossSteps("/bbs/UNDO");
  cache.forget();
  EXPECT_EQ(cache.kept("/bbs"), nullptr);
  ASSERT_NE(cache.kept("/bbs/UNDO"), nullptr);
  EXPECT_EQ(cache.kept("/bbs/UNDO")->listing.names(), std::vector<std::string>{"A"});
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
