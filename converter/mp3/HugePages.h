#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

// An allocator for the segments' samples, megabytes each: their memory is asked for in huge
// pages, so that filling a fresh segment costs a few page faults instead of thousands (each a
// trip into the kernel, dear under a hypervisor). Where the kernel gives none, it is the
// memory malloc would have mapped; smaller blocks come from malloc.
template <typename T> struct HugePages
{
    using value_type = T;
    static constexpr std::size_t PageBytes = std::size_t(2) << 20;

    HugePages() = default;
    template <typename U> constexpr HugePages(const HugePages<U>&) noexcept {}

    T* allocate(std::size_t count)
    {
        if (count > (SIZE_MAX - 2 * PageBytes) / sizeof(T))
            throw std::bad_alloc();
        const std::size_t bytes = count * sizeof(T);
        if (bytes < PageBytes) {
            if (void* memory = std::malloc(bytes))
                return static_cast<T*>(memory);
            throw std::bad_alloc();
        }
        // Mapped one huge page longer, then cut to start on a huge page's edge: every whole
        // 2 MiB of it can be one page, and no more address room is kept than is used.
        const std::size_t length = rounded(bytes);
        void* mapped = ::mmap(nullptr, length + PageBytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        const auto from = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t start = (from + PageBytes - 1) & ~std::uintptr_t(PageBytes - 1);
        if (start > from)
            ::munmap(mapped, start - from);
        if (const std::size_t after = from + PageBytes - start; after > 0)
            ::munmap(reinterpret_cast<void*>(start + length), after);
        // Only a hint: without it, the same memory in small pages.
        ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
        return reinterpret_cast<T*>(start);
    }
    void deallocate(T* memory, std::size_t count) noexcept
    {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < PageBytes)
            std::free(memory);
        else
            ::munmap(memory, rounded(bytes));
    }

    template <typename U> constexpr bool operator==(const HugePages<U>&) const noexcept
    {
        return true;
    }

private:
    static std::size_t rounded(std::size_t bytes)
    {
        static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return (bytes + page - 1) / page * page;
    }
};
