// Writes a sample preview page and prints what it shows, for the browser check to compare with
// what the browser finds: "user CLASS USERS" for the users of each kind of mark, "level LEVEL
// USERS" for the users of each level, and "removed RECORD" for each user a run would remove.
//
//   write-sample-page FILE          the small page that holds every kind of mark
//   write-sample-page FILE USERS    a page of USERS users (1 to 4500) on 40 levels
#include <charconv>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include "preview/html_page.h"
#include "tools/sample/sample_page.h"

namespace {

int usage() {
  std::cerr << "usage: write-sample-page FILE [USERS]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace keldran;
  if (argc < 2 || argc > 3 || argv[1][0] == '-') return usage();
  int users = 0;
  if (argc == 3) {
    const std::string_view text = argv[2];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), users);
    if (error != std::errc{} || end != text.data() + text.size() || users < 1 ||
        users > maxUserRecords) {
      return usage();
    }
  }
  const HtmlPageInput input = users ? sample::largePageInput(users) : sample::smallPageInput();
  const std::string page = htmlPage(input);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << page;
  out.close();
  if (!out) {
    std::cerr << "write-sample-page: cannot write " << argv[1] << "\n";
    return 1;
  }
  VerdictTally tally;
  std::map<uint16_t, int> usersOfLevel;
  for (const PageUser& user : input.users) {
    tally.add(user.verdict);
    ++usersOfLevel[user.level];
  }
  std::cout << "user kept " << tally.kept << "\nuser removed " << tally.removedByRule
            << "\nuser exempt " << tally.exempt << "\nuser marked " << tally.markedForRemoval
            << "\n";
  for (const auto& [level, count] : usersOfLevel)
    std::cout << "level " << level << ' ' << count << "\n";
  for (const PageUser& user : input.users) {
    if (user.verdict == Verdict::removedByRule || user.verdict == Verdict::markedForRemoval) {
      std::cout << "removed " << user.recordNumber << "\n";
    }
  }
  return 0;
}
