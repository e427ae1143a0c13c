// A user account made for one test and removed after it, with three groups of its own: its
// primary group, a group it is also a member of, and a group it is not in. The names are unique
// to the test process, so tests running at the same time never share one. Made with the host's
// groupadd and useradd; only root can make it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace keldran::testing {

class ThrowawayAccount {
 public:
  ThrowawayAccount();
  ~ThrowawayAccount();
  ThrowawayAccount(const ThrowawayAccount&) = delete;
  ThrowawayAccount& operator=(const ThrowawayAccount&) = delete;

  // Why the account could not be made; empty when it was.
  const std::string& failure() const { return failure_; }

  uid_t user = 0;
  gid_t primaryGroup = 0;
  gid_t memberGroup = 0;  // a supplementary group of the account
  gid_t otherGroup = 0;   // a group the account is not in

 private:
  bool make(const std::string& command);

  std::string name_;
  std::vector<std::string> groups_;
  std::string failure_;
};

// A user id without an account entry.
uid_t userWithoutAccount();

}  // namespace keldran::testing
