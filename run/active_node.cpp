#include "run/active_node.h"

namespace keldran {

bool activeNodePresent(FileSystem& files, const Settings& settings) {
  return files.existsAfresh(settings.maxDir + "ACTIVE*.BBS");
}

}  // namespace keldran
