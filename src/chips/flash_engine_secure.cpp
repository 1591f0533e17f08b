// Secure-boot mode around packed secure images: not built yet, so every caller
// fails instead of writing an image the loader would not accept.
#include "chips/flash_engine_internal.h"

namespace qx {

bool enterSecureBootMode(Download& d, const FileEntry&) {
    d.log(kLogWarning, "enterSecureBootMode is not built yet");
    return false;
}

bool exitSecureBootMode(Download& d, const FileEntry&) {
    d.log(kLogWarning, "exitSecureBootMode is not built yet");
    return false;
}

}  // namespace qx
