// What loading the library into a process does. The platform's load hook calls it (DllMain on
// Windows); the library's entry layer defines it, with the reset of its process-wide state.
#pragma once

namespace platform {

void libraryLoaded();

}  // namespace platform
