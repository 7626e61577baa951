"""The results of the modern interface (pz_result in pz.h), by the names the package uses.

Written from include/pz.h by cmake/python_results.cmake when the library is built; edit pz.h,
not this file.
"""

OK = 0
E_BAD_ARCHIVE = 3
E_NO_MEMORY = 4
E_NOT_FOUND = 9
E_NO_MATCH = 11
E_BAD_INDEX = 25
E_CREATE = 28
E_OPEN = 29
E_BAD_CRC = 39
E_CANCELLED = 40
E_ENCRYPTED = 41
E_UNSUPPORTED = 42
E_BAD_PASSWORD = 44
E_INVALID = 47
E_SKIPPED = 49
E_DISK_FULL = 50
E_READ = 51
E_BAD_DATA = 2
