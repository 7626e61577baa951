/*
 * punzip: ZIP archive listing, testing and extraction.
 *
 * One call of punzip() performs one operation, chosen by the command record's Function
 * field, on one archive, and returns a result code (UZ_...). The records below cross the
 * library's boundary in binary form; their layouts are fixed.
 */
#ifndef PUNZIP_H
#define PUNZIP_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define PUNZIP_API __stdcall
#else
#define PUNZIP_API
#endif

#if defined(_WIN32)
#if defined(PUNZIP_BUILDING_LIBRARY)
#define PUNZIP_EXPORT __declspec(dllexport)
#else
#define PUNZIP_EXPORT
#endif
#else
#define PUNZIP_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. The text of code c is message c + 15 of the message table. */
#define UZ_OK 0
#define UZ_UNEXPECTED_END 2
#define UZ_BAD_STRUCTURE 3
#define UZ_NO_MEMORY 4
#define UZ_NO_MEMORY2 5
#define UZ_FILE_NOT_FOUND 9
#define UZ_NO_FILES 11
#define UZ_SAME_VOLUME 12
#define UZ_BAD_INDEX 25
#define UZ_CREATE_FAILED 28
#define UZ_OPEN_FAILED 29
#define UZ_BAD_CRC 39
#define UZ_APP_CANCELLED 40
#define UZ_SKIPPED_ENCRYPTED 41
#define UZ_UNKNOWN_METHOD 42
#define UZ_BAD_KEY 44
#define UZ_BUSY 45
#define UZ_VOLUME_ID_ITEM 46
#define UZ_SYNTAX_ERROR 47
#define UZ_USER_CANCELLED 48
#define UZ_USER_SKIPPED 49
#define UZ_DISK_FULL 50
#define UZ_READ_FAILED 51

/* Function codes (UNZIPCMDSTRUCT.Function). */
#define UZF_COUNT_ITEMS 1
#define UZF_NEXT_ITEM 2
#define UZF_COUNT_MATCHES 3
#define UZF_NEXT_MATCH 4
#define UZF_COMMENT_LENGTH 5
#define UZF_GET_COMMENT 6
#define UZF_ITEM_INFO 7
#define UZF_EXTRACT 8

/* Bits of UNZIPCMDSTRUCT.wUnzipSubOptions. */
#define UZ_SUBOPTION_READONLY_RETRY 0x0001 /* make a read-only output file writable and retry */
#define UZ_SUBOPTION_MINOR_CANCEL 0x0002   /* a non-zero minor status result cancels */

/* Message-box styles (low four bits) and answers, as passed to the message callback. */
#define UZ_MB_OK 0
#define UZ_MB_OKCANCEL 1
#define UZ_MB_ABORTRETRYIGNORE 2
#define UZ_MB_YESNOCANCEL 3
#define UZ_MB_YESNO 4
#define UZ_MB_RETRYCANCEL 5
#define UZ_ID_OK 1
#define UZ_ID_CANCEL 2
#define UZ_ID_ABORT 3
#define UZ_ID_RETRY 4
#define UZ_ID_IGNORE 5
#define UZ_ID_YES 6
#define UZ_ID_NO 7

/* The item-information record: 168 bytes, packed, little-endian. */
#pragma pack(push, 1)
typedef struct ZINFOSTRUCT {
    uint16_t wIndex;
    uint32_t dwUncompressedSize;
    uint32_t dwCompressedSize;
    uint16_t wMethod;
    uint16_t wHasPath;
    uint32_t dwCrc32;
    char szDateTime[18];
    char szFileName[128];
    uint32_t dwAttributes;
} ZINFOSTRUCT;
#pragma pack(pop)

/* Status callback: text, percentage, user data. Its result may ask for a stop. */
typedef int32_t(PUNZIP_API *UnzipStatusCallback)(const char *text, int32_t percent,
                                                 uintptr_t userData);
/* Message display: kind, style, first number, second number, text, title, user data.
 * Returns the answer (UZ_ID_...), or 0 to leave the message to the library. */
typedef int32_t(PUNZIP_API *UnzipMessageCallback)(int32_t kind, uint32_t style, int32_t first,
                                                  int32_t second, const char *text,
                                                  const char *title, uintptr_t userData);

/* The command record, laid out by the caller, with natural alignment. Its structSize is
 * UNZIPCMDSTRUCT_SIZE_SHORT (fields up to lpszDecryptCode) or UNZIPCMDSTRUCT_SIZE_FULL. */
typedef struct UNZIPCMDSTRUCT {
    int32_t structSize;
    int32_t Function;
    const char *lpszZIPFile;
    ZINFOSTRUCT *zInfo;
    const char *lpszFilespec;
    int32_t index;
    const char *lpszDestination;
    int32_t freshenFlag;
    int32_t updateFlag;
    int32_t overWriteFlag;
    int32_t quietFlag;
    int32_t testFlag;
    int32_t noDirectoryNamesFlag;
    int32_t recurseFlag;
    int32_t noDirectoryItemsFlag;
    UnzipStatusCallback lpMinorStatus;
    uintptr_t lpMinorUserData;
    UnzipStatusCallback lpMajorStatus;
    uintptr_t lpMajorUserData;
    int32_t returnCount;
    char *lpszReturnString;
    int32_t diagnosticLogFlag;
    int32_t textModeFlag;
    int32_t decryptFlag;
    const char *lpszDecryptCode;
    UnzipMessageCallback lpMessageDisplay;
    uintptr_t lpMessageDisplayData;
    uint16_t wUnzipSubOptions;
} UNZIPCMDSTRUCT;

#define UNZIPCMDSTRUCT_SIZE_SHORT ((int32_t)offsetof(UNZIPCMDSTRUCT, lpMessageDisplay))
#define UNZIPCMDSTRUCT_SIZE_FULL ((int32_t)(offsetof(UNZIPCMDSTRUCT, wUnzipSubOptions) + 2))

/* Blank-padded texts of Visual Basic callers: 2882 bytes. */
typedef struct UNZIPVBSTRINGS {
    char szZIPFile[256];
    char szFilespec[256];
    char szDestination[256];
    char szReturnString[2048];
    char szDecryptCode[66];
} UNZIPVBSTRINGS;

/* A window handle: pointer-sized. */
typedef void *PUNZIP_HWND;

/* The status controls of a Visual Basic form. */
typedef struct VBSTATUSCONTROLS {
    PUNZIP_HWND hMinorStatusWnd;
    PUNZIP_HWND hMajorStatusWnd;
} VBSTATUSCONTROLS;

PUNZIP_EXPORT int32_t PUNZIP_API punzip(UNZIPCMDSTRUCT *cmd);
PUNZIP_EXPORT int32_t PUNZIP_API punzipVB(UNZIPCMDSTRUCT *cmd, UNZIPVBSTRINGS *texts,
                                          ZINFOSTRUCT *info, VBSTATUSCONTROLS *controls);

/* Layout checks, in C11 and C++. */
#if defined(__cplusplus)
#define PUNZIP_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define PUNZIP_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
PUNZIP_STATIC_ASSERT(sizeof(ZINFOSTRUCT) == 168, "ZINFOSTRUCT is 168 bytes");
PUNZIP_STATIC_ASSERT(offsetof(ZINFOSTRUCT, dwUncompressedSize) == 2, "ZINFOSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(ZINFOSTRUCT, dwCompressedSize) == 6, "ZINFOSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(ZINFOSTRUCT, wMethod) == 10, "ZINFOSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(ZINFOSTRUCT, wHasPath) == 12, "ZINFOSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(ZINFOSTRUCT, dwCrc32) == 14, "ZINFOSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(ZINFOSTRUCT, szDateTime) == 18, "ZINFOSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(ZINFOSTRUCT, szFileName) == 36, "ZINFOSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(ZINFOSTRUCT, dwAttributes) == 164, "ZINFOSTRUCT layout");
PUNZIP_STATIC_ASSERT(sizeof(UNZIPVBSTRINGS) == 2882, "UNZIPVBSTRINGS is 2882 bytes");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPVBSTRINGS, szFilespec) == 256, "UNZIPVBSTRINGS layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPVBSTRINGS, szDestination) == 512, "UNZIPVBSTRINGS layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPVBSTRINGS, szReturnString) == 768, "UNZIPVBSTRINGS layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPVBSTRINGS, szDecryptCode) == 2816, "UNZIPVBSTRINGS layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, Function) == 4, "UNZIPCMDSTRUCT layout");
#if UINTPTR_MAX == 0xFFFFFFFFu
/* On a 32-bit ABI every offset is the documented one. */
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, lpszZIPFile) == 8, "UNZIPCMDSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, index) == 20, "UNZIPCMDSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, lpMinorStatus) == 60, "UNZIPCMDSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, returnCount) == 76, "UNZIPCMDSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, lpszDecryptCode) == 96, "UNZIPCMDSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, lpMessageDisplay) == 100, "UNZIPCMDSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, lpMessageDisplayData) == 104,
                     "UNZIPCMDSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, wUnzipSubOptions) == 108, "UNZIPCMDSTRUCT layout");
PUNZIP_STATIC_ASSERT(sizeof(VBSTATUSCONTROLS) == 8, "VBSTATUSCONTROLS layout");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, lpszZIPFile) == 8, "UNZIPCMDSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, index) == 32, "UNZIPCMDSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, lpMinorStatus) == 80, "UNZIPCMDSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, returnCount) == 112, "UNZIPCMDSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, lpszDecryptCode) == 144, "UNZIPCMDSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, lpMessageDisplay) == 152, "UNZIPCMDSTRUCT layout");
PUNZIP_STATIC_ASSERT(offsetof(UNZIPCMDSTRUCT, wUnzipSubOptions) == 168, "UNZIPCMDSTRUCT layout");
#endif

#ifdef __cplusplus
}
#endif

#endif /* PUNZIP_H */
