// Preloaded into a converter run, this makes LAME's setup fail, as a limit of memory met there
// would, once it has been started OZMIRA_LAME_SETUPS times.

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>

namespace {

// Taken at the start: the converter clears its environment before it starts LAME.
const char* setups = nullptr;

__attribute__((constructor)) void takeTheSetting()
{
    setups = std::getenv("OZMIRA_LAME_SETUPS");
}

} // namespace

extern "C" void* lame_init()
{
    using Init = void* (*)();
    static const Init realInit = reinterpret_cast<Init>(::dlsym(RTLD_NEXT, "lame_init"));
    static std::atomic<long> started{0};
    if (setups && ++started > std::atol(setups))
        return nullptr;
    return realInit();
}
