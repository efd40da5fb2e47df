# The converter writes MP3 through libavcodec's LAME encoder; a libavcodec built without it
# would only show at the first conversion. Ask it now.
include(CheckCXXSourceRuns)
set(CMAKE_REQUIRED_INCLUDES ${FFMPEG_INCLUDE_DIRS})
set(CMAKE_REQUIRED_LIBRARIES PkgConfig::FFMPEG)
check_cxx_source_runs([[
extern "C" {
#include <libavcodec/avcodec.h>
}
int main() { return avcodec_find_encoder_by_name("libmp3lame") ? 0 : 1; }
]] OZMIRA_HAVE_LAME_ENCODER)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)
if(NOT OZMIRA_HAVE_LAME_ENCODER)
  message(FATAL_ERROR "libavcodec has no MP3 encoder (libmp3lame): the converter cannot write "
                      "MP3. Install a libavcodec built with LAME (Debian's libavcodec59 is).")
endif()
