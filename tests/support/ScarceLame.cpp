// Preloaded into a converter run, this makes LAME's setup fail, as a limit of memory met there
// would, once it has been started OZMIRA_LAME_SETUPS times.

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>

namespace {

// Taken at the start: the converter clears its environment, text and all, before it starts
// LAME. -1 when not set.
long setups = -1;

__attribute__((constructor)) void takeTheSetting()
{
    if (const char* value = std::getenv("OZMIRA_LAME_SETUPS"))
        setups = std::atol(value);
}

} // namespace

extern "C" void* lame_init()
{
    using Init = void* (*)();
    static const Init realInit = reinterpret_cast<Init>(::dlsym(RTLD_NEXT, "lame_init"));
    static std::atomic<long> started{0};
    if (setups >= 0 && ++started > setups)
        return nullptr;
    return realInit();
}
