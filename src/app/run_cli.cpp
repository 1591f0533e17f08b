#include "controller/download.h"

namespace qx {

int Download::run_cli(int, char**) { return 0; }

}  // namespace qx
