/*
 * Makes a user and three groups with the host's own commands, then looks up the numeric ids that
 * tests use. The constructor stops at the first command that fails and reports it through failure_
 * instead of throwing. Ids not looked up by then stay 0, which is root's, so failure() has to be
 * checked before they are used. The destructor asks the system which names exist, so it also
 * clears up an account that was only half made.
 */
#include "tests/support/throwaway_account_posix.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

namespace keldran::testing {

namespace {

// Runs `command` quietly; true when it ended with 0. The account files are locked while another
// process changes them, so a refusal is tried again a few times.
bool runQuietly(const std::string& command) {
  // Twenty tries with a quarter second after each one make a command that keeps failing cost at
  // least five seconds.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    if (status == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

}  // namespace

ThrowawayAccount::ThrowawayAccount() {
  std::random_device random;
  const std::string stem =
      "kt" + std::to_string(::getpid()) + "x" + std::to_string(random() % 1000000);
  name_ = stem + "u";
  groups_ = {stem + "p", stem + "m", stem + "o"};
  for (const std::string& group : groups_) {
    if (!make("groupadd " + group)) return;
  }
  if (!make("useradd -M -N -d /nonexistent -s /usr/sbin/nologin -g " + groups_[0] + " -G " +
            groups_[1] + " " + name_)) {
    return;
  }
  // Each look-up's answer lasts only until the next one.
  const struct passwd* account = ::getpwnam(name_.c_str());
  if (account != nullptr) user = account->pw_uid, primaryGroup = account->pw_gid;
  const struct group* member = ::getgrnam(groups_[1].c_str());
  if (member != nullptr) memberGroup = member->gr_gid;
  const struct group* other = ::getgrnam(groups_[2].c_str());
  if (other != nullptr) otherGroup = other->gr_gid;
  if (account == nullptr || member == nullptr || other == nullptr) {
    failure_ = "the new account " + name_ + " or its groups cannot be found";
  }
}

bool ThrowawayAccount::make(const std::string& command) {
  if (runQuietly(command)) return true;
  failure_ = "'" + command + "' failed";
  return false;
}

ThrowawayAccount::~ThrowawayAccount() {
  // The user goes before the groups, as groupdel refuses a group that is still some user's primary
  // one.
  if (::getpwnam(name_.c_str()) != nullptr) runQuietly("userdel " + name_);
  for (const std::string& group : groups_) {
    if (::getgrnam(group.c_str()) != nullptr) runQuietly("groupdel " + group);
  }
}

uid_t userWithoutAccount() {
  uid_t user = 54321;
  while (::getpwuid(user) != nullptr) ++user;
  return user;
}

}  // namespace keldran::testing
