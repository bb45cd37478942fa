#pragma once

// The one way the cache's parts name a failure and the file it happened at.

#include "vexilo/analysis/cache/CacheError.h"

#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace vexilo::analysis {

inline CacheError errorAt(CacheErrorKind kind, const std::filesystem::path& path, std::string message)
{
    return makeCacheError(kind, std::filesystem::path(path), std::move(message));
}

// What a thread of the writer threw while it did `step`, as the failure it hands to the writer:
// a shortage of memory is a resource limit, anything else a failed write. Only from a handler.
inline CacheError errorOfCurrentException(const std::filesystem::path& path, std::string_view step)
{
    constexpr std::string_view kOutOfMemory = ": out of memory";
    constexpr std::string_view kUnknownException = ": unknown exception";
    std::string message(step);
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return errorAt(CacheErrorKind::resource_limit, path, message.append(kOutOfMemory));
    } catch (const std::exception& exception) {
        return errorAt(CacheErrorKind::io_error, path, message.append(": ").append(exception.what()));
    } catch (...) {
        return errorAt(CacheErrorKind::io_error, path, message.append(kUnknownException));
    }
}

}  // namespace vexilo::analysis
