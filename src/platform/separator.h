// The path separator of the platform, wherever an item name becomes a path.
#pragma once

namespace platform {

#if defined(_WIN32)
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

}  // namespace platform
