/* A program of a library user, built against the installed tree: it calls the entry point
 * through the public header only. */
#include <punzip.h>
#include <stdio.h>
#include <string.h>

/* Calls the two public entry points and counts wrong answers. One command record goes through
   three calls, each changing just the fields its case needs, so their order matters; expect turns
   each mismatch into 1, and the sum decides the exit code. */
static int expect(const char *what, int32_t got, int32_t wanted) {
    if (got == wanted) return 0;
    fprintf(stderr, "%s: result %d, expected %d\n", what, (int)got, (int)wanted);
    return 1;
}

int main(void) {
    UNZIPCMDSTRUCT cmd;
    int failures = 0;
    int32_t (PUNZIP_API *vb)(UNZIPCMDSTRUCT *, UNZIPVBSTRINGS *, ZINFOSTRUCT *,
                             VBSTATUSCONTROLS *) = punzipVB;

    memset(&cmd, 0, sizeof cmd);
    cmd.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
    cmd.Function = 0;
    cmd.lpszZIPFile = "none.zip";
    cmd.quietFlag = 1;
    failures += expect("unknown function", punzip(&cmd), UZ_SYNTAX_ERROR);

    cmd.structSize = UNZIPCMDSTRUCT_SIZE_SHORT;
    cmd.lpszZIPFile = NULL;
    failures += expect("short record without archive name", punzip(&cmd), UZ_SYNTAX_ERROR);

    /* The archive name is still NULL here, so the expected answer shows that the size is judged
       before it. */
    cmd.structSize = 4;
    failures += expect("record of a wrong size", punzip(&cmd), UZ_BAD_STRUCTURE);

    if (vb == NULL) failures += 1;
    if (failures == 0) printf("punzip answered as expected\n");
    return failures == 0 ? 0 : 1;
}
