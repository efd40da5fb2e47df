#include "converter/Marker.h"

// Allocated and kept, so the linker places it among the notes at the start of the file.
[[gnu::section(".note.ozmira"), gnu::used, gnu::aligned(4)]] const MarkerNote ConverterMarker =
    makeMarkerNote();
