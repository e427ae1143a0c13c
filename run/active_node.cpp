#include "run/active_node.h"

namespace keldran {

bool activeNodePresent(RunState& state) {
  return state.host.files.existsAfresh(state.maxDir + "ACTIVE*.BBS");
}

}  // namespace keldran
