// mkdtemp for the shared test helpers on Windows: the template's X characters replaced and
// the directory created.
#pragma once
#ifdef __cplusplus
#include <cstring>
#include <io.h>
#include <direct.h>
inline char *mkdtemp(char *pattern) {
    if (_mktemp_s(pattern, std::strlen(pattern) + 1) != 0) return nullptr;
    return _mkdir(pattern) == 0 ? pattern : nullptr;
}
#endif
