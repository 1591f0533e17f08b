/*
 * Gives each settings record its own newly allocated external-flash image buffer.
 */
#include "controller/download_settings.h"

namespace qx {

DownloadSettings::DownloadSettings() : outer_buffer(std::make_shared<ImageBuffer>()) {}

}  // namespace qx
