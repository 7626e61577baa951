// Placeholder until this module is written; keeps the tree linking.
#include "punzip.h"

extern "C" PUNZIP_EXPORT int32_t PUNZIP_API punzipVB(UNZIPCMDSTRUCT *, UNZIPVBSTRINGS *, ZINFOSTRUCT *,
                                                   VBSTATUSCONTROLS *) {
    return 3;
}
